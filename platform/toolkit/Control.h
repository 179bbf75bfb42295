// The common part of every control of the toolkit: twips placement, the standard properties
// (Enabled, Visible, ToolTipText, TabIndex, Index) and the event routing that turns Qt events
// into the control's notifications (mouse move, automatic drag, drag-over and drag-drop between
// controls, file drags as OLE drag-over and drop).
//
// A control is a Qt widget deriving from Control<QtWidget>; it lives on the window's thread.
// Every notification runs through Raise, so nothing a handler throws escapes into Qt.
#pragma once

#include <QColor>
#include <QEvent>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "platform/Com.h"
#include "platform/toolkit/DataObject.h"
#include "platform/toolkit/Screen.h"

class QEvent;
class QDropEvent;

namespace platform::toolkit {

// Mouse buttons and shift keys as the notifications report them.
constexpr std::int32_t vbLeftButton = 1;
constexpr std::int32_t vbRightButton = 2;
constexpr std::int32_t vbMiddleButton = 4;

// Drag modes.
constexpr std::int32_t vbManual = 0;
constexpr std::int32_t vbAutomatic = 1;

// OLE drop modes.
constexpr std::int32_t vbOLEDropNone = 0;
constexpr std::int32_t vbOLEDropManual = 1;

// The in-process format of an automatic drag: the dragged control is the drag's source widget.
inline const char* const kControlDragMimeType = "application/x-reelsmith-control";

// 32-bit colour value: 0x00BBGGRR, or the high bit set and a system-colour index in the low byte.
QColor ColorFromOle(std::uint32_t color);
constexpr std::uint32_t vbWindowBackground = 0x80000005u;

class ControlBase {
  public:
    explicit ControlBase(QWidget* self);
    virtual ~ControlBase();
    ControlBase(const ControlBase&) = delete;
    ControlBase& operator=(const ControlBase&) = delete;

    QWidget* Widget() const { return self_; }

    QString Name() const { return name_; }
    void SetName(const QString& name) { name_ = name; }
    // Index within a control array; -1 when the control is not an element of one.
    std::int32_t Index() const { return index_; }
    void SetIndex(std::int32_t index) {
        index_ = index;
        IndexChanged();
    }

    // Placement in twips, relative to the container's client area. Width and height must be
    // non-negative and every value finite; anything else fails with E_INVALIDARG and changes
    // nothing.
    float Left() const { return left_; }
    float Top() const { return top_; }
    float Width() const { return width_; }
    float Height() const { return height_; }
    HRESULT SetLeft(float left);
    HRESULT SetTop(float top);
    HRESULT SetWidth(float width);
    HRESULT SetHeight(float height);
    HRESULT Move(float left, float top, float width, float height);
    HRESULT Move(float left, float top);  // keeps width and height

    bool Enabled() const;
    void SetEnabled(bool enabled);
    // The control's own visibility setting (its container may still be hidden).
    bool Visible() const;
    void SetVisible(bool visible);
    QString ToolTipText() const;
    void SetToolTipText(const QString& text);
    std::int32_t TabIndex() const { return tabIndex_; }
    void SetTabIndex(std::int32_t tabIndex) { tabIndex_ = tabIndex; }
    // False for controls that never take focus by Tab.
    bool TabStop() const { return tabStop_; }
    void SetTabStop(bool tabStop);

    std::int32_t DragMode() const { return dragMode_; }
    void SetDragMode(std::int32_t mode) { dragMode_ = mode; }
    std::int32_t OLEDropMode() const { return oleDropMode_; }
    void SetOLEDropMode(std::int32_t mode) { oleDropMode_ = mode; }

    // Notifications. Coordinates are twips in the control's own client area.
    std::function<void(std::int32_t button, std::int32_t shift, float x, float y)> MouseMove;
    std::function<void(ControlBase* source, float x, float y, std::int32_t state)> DragOver;
    std::function<void(ControlBase* source, float x, float y)> DragDrop;
    std::function<void(DataObject& data, std::int32_t& effect, std::int32_t button,
                       std::int32_t shift, float x, float y, std::int32_t state)>
        OLEDragOver;
    std::function<void(DataObject& data, std::int32_t& effect, std::int32_t button,
                       std::int32_t shift, float x, float y)>
        OLEDragDrop;

  protected:
    enum class Routing { Pass, Consumed, Reported, ToContainer };
    // Called by Control<T>::event before the widget's own handling. Consumed: the widget must
    // not see the event. Reported: the control raised its notification, so after the widget's
    // own handling the event must not travel on to the container. ToContainer: the widget must
    // not see the event and the container gets it.
    Routing RouteEvent(QEvent* event);
    // Runs after the twips size changed (user controls lay themselves out here).
    virtual void TwipsResized() {}
    // Runs after the control became an element of a control array, or another one.
    virtual void IndexChanged() {}
    // A user control is one control to its host: drags between controls address it, not the
    // constituent controls inside it.
    virtual bool IsUserControl() const { return false; }

  private:
    HRESULT Place(float left, float top, float width, float height);
    Routing RouteMouse(QEvent* event);
    Routing RouteDrag(QEvent* event);
    ControlBase* DragOwner();
    void StartAutomaticDrag();
    QPointF TwipsAt(const QPointF& pixels) const;

    QWidget* self_;
    QString name_;
    std::int32_t index_ = -1;
    float left_ = 0.0f, top_ = 0.0f, width_ = 0.0f, height_ = 0.0f;
    std::int32_t tabIndex_ = 0;
    bool tabStop_ = true;
    std::int32_t dragMode_ = vbManual;
    std::int32_t oleDropMode_ = vbOLEDropNone;
    bool pressed_ = false;
    QPoint pressPos_;
    std::int32_t lastEffect_ = vbDropEffectNone;
};

// A control of the toolkit over the Qt widget QtBase.
template <class QtBase>
class Control : public QtBase, public ControlBase {
  public:
    explicit Control(QWidget* parent) : QtBase(parent), ControlBase(this) {}

  protected:
    bool event(QEvent* event) override {
        const Routing routing = RouteEvent(event);
        if (routing == Routing::Consumed) return true;
        if (routing == Routing::ToContainer) {
            event->ignore();
            return false;
        }
        const bool handled = QtBase::event(event);
        if (routing == Routing::Reported) {
            event->accept();
            return true;
        }
        return handled;
    }
};

// The control behind a widget, or null.
ControlBase* ControlOf(QObject* object);

// The data an automatic drag of `source` carries: the in-process format naming the control.
// Drag events carrying it report `source` as the dragged control for as long as it exists.
QMimeData* CreateControlDragData(ControlBase* source);
// The dragged control named by drag data, or null (not a control drag, or the control is gone).
ControlBase* ControlDragSource(const QMimeData* mime);

}  // namespace platform::toolkit
