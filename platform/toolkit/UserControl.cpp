/*
 * Keeps saved property values under lower-cased names, applies a user control's background colour
 * through its palette, and passes resizes to an overridable handler through Raise.
 */
#include "platform/toolkit/UserControl.h"

#include <QPalette>

namespace platform::toolkit {

QVariant PropertyBag::ReadProperty(const QString& name, const QVariant& defaultValue) const {
    auto it = values_.find(name.toLower());
    return it == values_.end() ? defaultValue : it.value();
}

void PropertyBag::WriteProperty(const QString& name, const QVariant& value,
                                const QVariant& defaultValue) {
    const QString key = name.toLower();
    if (defaultValue.isValid() && value == defaultValue) {
        // An earlier non-default value has to go, or the next read would return it instead of the
        // default.
        values_.remove(key);
        return;
    }
    values_.insert(key, value);
}

UserControl::UserControl(QWidget* parent) : Control(parent) {
    setFocusPolicy(Qt::NoFocus);
    SetBackColor(backColor_);
}

HRESULT UserControl::SetBackColor(std::uint32_t color) {
    // System colours run from index 0 to 24; other high-bit values name no colour.
    if ((color & 0x80000000u) && (color & 0x7FFFFFFFu) > 24u) return E_INVALIDARG;
    // 0x80000018 (index 24) gets this far; 0x80000019 has already returned with the palette
    // untouched.
    backColor_ = color;
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ColorFromOle(color));
    setPalette(palette);
    // Without this a child widget lets its parent show through, whatever its Window colour.
    setAutoFillBackground(true);
    return S_OK;
}

void UserControl::TwipsResized() {
    Raise([this] { UserControl_Resize(); });
}

}  // namespace platform::toolkit
