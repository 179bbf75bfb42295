// User controls: composite controls with their own surface, constituent controls, the host's
// ambient properties and persistence through a property bag. Window thread only.
#pragma once

#include <QMap>
#include <QString>
#include <QVariant>
#include <QWidget>

#include "platform/toolkit/Control.h"

namespace platform::toolkit {

// Saved properties of one control instance. Keys are matched without regard to case; a value
// equal to the default given with it is not stored; reading a key that is not stored gives the
// default given with the read.
class PropertyBag {
  public:
    QVariant ReadProperty(const QString& name, const QVariant& defaultValue = {}) const;
    void WriteProperty(const QString& name, const QVariant& value,
                       const QVariant& defaultValue = {});
    bool Contains(const QString& name) const { return values_.contains(name.toLower()); }
    int Count() const { return static_cast<int>(values_.size()); }

  private:
    QMap<QString, QVariant> values_;  // keyed by the lower-cased name
};

// The host's ambient properties as a user control sees them.
struct AmbientProperties {
    // False while the control sits in a form designer; a host without a designer is always in
    // user (run) mode.
    bool UserMode = true;
};

class UserControl : public Control<QWidget> {
    Q_OBJECT

  public:
    explicit UserControl(QWidget* parent);

    AmbientProperties& Ambient() { return ambient_; }
    const AmbientProperties& Ambient() const { return ambient_; }

    // The surface's inner rectangle, twips.
    float ScaleLeft() const { return 0.0f; }
    float ScaleTop() const { return 0.0f; }
    float ScaleWidth() const { return Width(); }
    float ScaleHeight() const { return Height(); }

    std::uint32_t BackColor() const { return backColor_; }
    // Fails (leaving the colour) for a system colour the toolkit cannot show.
    HRESULT SetBackColor(std::uint32_t color);

    // Called by the host: a new instance without saved state, an instance restored from saved
    // state, and saving an instance.
    void InitNew() {
        Raise([this] { UserControl_InitProperties(); });
    }
    void Load(const PropertyBag& bag) {
        Raise([&] { UserControl_ReadProperties(bag); });
    }
    void Save(PropertyBag& bag) {
        Raise([&] { UserControl_WriteProperties(bag); });
    }

  protected:
    virtual void UserControl_InitProperties() {}
    virtual void UserControl_ReadProperties(const PropertyBag& bag) {}
    virtual void UserControl_WriteProperties(PropertyBag& bag) {}
    virtual void UserControl_Resize() {}

    bool IsUserControl() const override { return true; }
    void TwipsResized() override;

  private:
    AmbientProperties ambient_;
    std::uint32_t backColor_ = 0x00FFFFFFu;
};

}  // namespace platform::toolkit
