/*
 * Places controls in twips and translates Qt mouse and drag events into the controls'
 * notifications. RouteEvent sends an event to RouteMouse or RouteDrag, whose result tells the
 * widget whether to handle it, swallow it or leave it to the container. An automatic drag starts
 * in RouteMouse, carries the control's serial number as mime data and comes back through RouteDrag
 * of the control under the pointer. File drags share that entrance but keep one data object from
 * enter to drop. The drag state is global to the process and unlocked, so everything here belongs
 * on the window's thread.
 */
#include "platform/toolkit/Control.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPalette>
#include <cmath>
#include <map>
#include <memory>

namespace platform::toolkit {

namespace {

// Live controls by serial number, so drag data names a control safely: a control destroyed
// during its drag simply stops being found.
std::map<quint64, ControlBase*>& LiveControls() {
    static std::map<quint64, ControlBase*> controls;
    return controls;
}
// The reverse of LiveControls. The constructor fills both maps and the destructor empties both, so
// they must change together. Serials count upwards and are not handed out again, whereas a new
// control may get the address of a destroyed one.
std::map<const ControlBase*, quint64>& SerialOf() {
    static std::map<const ControlBase*, quint64> serials;
    return serials;
}
quint64 g_nextSerial = 1;
// The control being dragged between controls, by serial; 0 when none.
quint64 g_controlDragSerial = 0;

// Serial 0 stands for no control: numbering starts at 1, so it matches no entry.
ControlBase* LiveControl(quint64 serial) {
    auto it = LiveControls().find(serial);
    return serial == 0 || it == LiveControls().end() ? nullptr : it->second;
}

// The file drag over a control: its data object and the control it belongs to, from the drag's
// enter to its drop, its leave or the control's refusal. Never keyed on the QMimeData: Qt's X11
// backend hands every incoming drag the same object, so a pointer names no drag.
QPointer<QWidget> g_fileDragOwner;
// Shared so a handler that lets events run cannot pull the object from under itself.
std::shared_ptr<DataObject> g_fileDragData;

DataObject& BeginFileDrag(QWidget* owner, const QMimeData* mime) {
    g_fileDragData = std::make_shared<DataObject>(DataObject::FromMimeData(mime));
    g_fileDragOwner = owner;
    return *g_fileDragData;
}

void EndFileDrag() {
    g_fileDragData.reset();
    g_fileDragOwner = nullptr;
}

// The owner is a QPointer, so once the owning widget is destroyed this is false for every live
// widget, even if the data object still exists.
bool FileDragOf(QWidget* owner) { return g_fileDragData && g_fileDragOwner == owner; }

// The bits add up: left and right held together give 1 + 2 = 3.
std::int32_t ButtonsOf(Qt::MouseButtons buttons) {
    std::int32_t result = 0;
    if (buttons & Qt::LeftButton) result |= vbLeftButton;
    if (buttons & Qt::RightButton) result |= vbRightButton;
    if (buttons & Qt::MiddleButton) result |= vbMiddleButton;
    return result;
}

std::int32_t ShiftOf(Qt::KeyboardModifiers modifiers) {
    std::int32_t result = 0;
    if (modifiers & Qt::ShiftModifier) result |= 1;
    if (modifiers & Qt::ControlModifier) result |= 2;
    if (modifiers & Qt::AltModifier) result |= 4;
    return result;
}

bool Finite(float value) { return std::isfinite(value); }

}  // namespace

QColor ColorFromOle(std::uint32_t color) {
    if (color & 0x80000000u) {
        // System colours: only the few this program uses need a palette role.
        const QPalette palette = QApplication::palette();
        switch (color & 0xFFu) {
            case 5:
                return palette.color(QPalette::Base);  // window background
            case 8:
                return palette.color(QPalette::Text);  // window text
            case 15:
                return palette.color(QPalette::Button);  // button face
            case 18:
                return palette.color(QPalette::ButtonText);  // button text
            default:
                return palette.color(QPalette::Window);
        }
    }
    // Red sits in the lowest byte, the reverse of the usual RGB order: 0x00FF8000 gives red 0,
    // green 128, blue 255.
    return QColor(static_cast<int>(color & 0xFFu), static_cast<int>((color >> 8) & 0xFFu),
                  static_cast<int>((color >> 16) & 0xFFu));
}

// Control<T> lists its Qt base first, so the widget behind self is already constructed and can be
// configured here. Mouse tracking delivers moves with no button held. Drops are accepted whatever
// the OLE drop mode, because drags between controls arrive by the same events; RouteDrag refuses
// unwanted file drags.
ControlBase::ControlBase(QWidget* self) : self_(self) {
    const quint64 serial = g_nextSerial++;
    LiveControls()[serial] = this;
    SerialOf()[this] = serial;
    self_->setMouseTracking(true);
    self_->setAcceptDrops(true);
}

// Once the serial is gone, a drag still naming this control resolves to null. The serial map entry
// is erased last because the iterator supplies the key for the other map.
ControlBase::~ControlBase() {
    auto it = SerialOf().find(this);
    if (it != SerialOf().end()) {
        LiveControls().erase(it->second);
        SerialOf().erase(it);
    }
}

// The checks come before the first assignment, so a refused call leaves both the stored placement
// and the widget as they were. The setters pass the stored values for whatever they do not change.
HRESULT ControlBase::Place(float left, float top, float width, float height) {
    if (!Finite(left) || !Finite(top) || !Finite(width) || !Finite(height)) return E_INVALIDARG;
    if (width < 0.0f || height < 0.0f) return E_INVALIDARG;
    const bool resized = width != width_ || height != height_;
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    // Pixel edges are rounded from twips edges, so neighbours placed edge to edge in twips
    // stay edge to edge in pixels.
    const double tx = Screen::TwipsPerPixelX();
    const double ty = Screen::TwipsPerPixelY();
    // With 15 twips per pixel, a control at 10 with width 10 has edges 0.67 and 1.33, both
    // rounding to 1, so it is 0 pixels wide and its neighbour at 20 starts at pixel 1. Rounding
    // the width by itself would give 1 pixel and an overlap.
    const long x0 = std::lround(left / tx), x1 = std::lround((double(left) + width) / tx);
    const long y0 = std::lround(top / ty), y1 = std::lround((double(top) + height) / ty);
    // For a top-level window, move places the outer frame, while setGeometry would place the area
    // inside it and push the title bar above the requested top.
    if (self_->isWindow()) {
        self_->move(int(x0), int(y0));
        self_->resize(int(x1 - x0), int(y1 - y0));
    } else {
        self_->setGeometry(int(x0), int(y0), int(x1 - x0), int(y1 - y0));
    }
    // This runs last so that an override sees the new twips size and the new widget geometry. The
    // comparison is in twips: a pure move does not trigger it, but a change too small to alter the
    // pixel size does.
    if (resized) TwipsResized();
    return S_OK;
}

HRESULT ControlBase::SetLeft(float left) { return Place(left, top_, width_, height_); }
HRESULT ControlBase::SetTop(float top) { return Place(left_, top, width_, height_); }
HRESULT ControlBase::SetWidth(float width) { return Place(left_, top_, width, height_); }
HRESULT ControlBase::SetHeight(float height) { return Place(left_, top_, width_, height); }
HRESULT ControlBase::Move(float left, float top, float width, float height) {
    return Place(left, top, width, height);
}
HRESULT ControlBase::Move(float left, float top) { return Place(left, top, width_, height_); }

bool ControlBase::Enabled() const { return self_->isEnabled(); }
void ControlBase::SetEnabled(bool enabled) { self_->setEnabled(enabled); }
bool ControlBase::Visible() const { return !self_->isHidden(); }
void ControlBase::SetVisible(bool visible) { self_->setVisible(visible); }
QString ControlBase::ToolTipText() const { return self_->toolTip(); }
void ControlBase::SetToolTipText(const QString& text) { self_->setToolTip(text); }

void ControlBase::SetTabStop(bool tabStop) {
    tabStop_ = tabStop;
    if (!tabStop) {
        self_->setFocusPolicy(Qt::NoFocus);
    }
}

// This is scaling alone, with no origin added, so it serves for offsets between widgets as well as
// for positions.
QPointF ControlBase::TwipsAt(const QPointF& pixels) const {
    return {pixels.x() * Screen::TwipsPerPixelX(), pixels.y() * Screen::TwipsPerPixelY()};
}

ControlBase::Routing ControlBase::RouteEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
            return RouteMouse(event);
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::DragLeave:
        case QEvent::Drop:
            return RouteDrag(event);
        default:
            return Routing::Pass;
    }
}

ControlBase* ControlBase::DragOwner() {
    // Pressing anywhere on a user control drags the user control itself.
    ControlBase* owner = this;
    // The walk goes on after a match, so the outermost user control wins when they are nested. The
    // window itself is tested before the loop stops, unlike in RouteDrag, which leaves it out.
    for (QWidget* w = self_->parentWidget(); w; w = w->parentWidget()) {
        ControlBase* control = ControlOf(w);
        if (control && control->IsUserControl()) owner = control;
        if (w->isWindow()) break;
    }
    return owner;
}

ControlBase::Routing ControlBase::RouteMouse(QEvent* event) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    // A disabled or hidden control reports nothing: the container gets the event (Qt's
    // disabled buttons would swallow it).
    if (!self_->isEnabled() || !self_->isVisible()) return Routing::ToContainer;

    ControlBase* owner = DragOwner();
    // The press state lives in the owner, and positions are global, so the distance does not
    // depend on which constituent control received the events. A left press and any release are
    // consumed, so the widget sees no click in this mode; moves without a pending press fall
    // through and are reported.
    if (owner->dragMode_ == vbAutomatic) {
        if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
            owner->pressed_ = true;
            owner->pressPos_ = mouse->globalPosition().toPoint();
            return Routing::Consumed;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            owner->pressed_ = false;
            return Routing::Consumed;
        }
        if (owner->pressed_ && (mouse->buttons() & Qt::LeftButton)) {
            const QPoint moved = mouse->globalPosition().toPoint() - owner->pressPos_;
            if (moved.manhattanLength() >= QApplication::startDragDistance()) {
                // Cleared before the drag starts, because the drag runs its own event handling and
                // a later move must not start a second one.
                owner->pressed_ = false;
                owner->StartAutomaticDrag();
            }
            return Routing::Consumed;
        }
    }
    if (event->type() != QEvent::MouseMove) return Routing::Pass;
    // Without a handler the move still counts as reported, so the container does not take it for a
    // move over itself.
    if (!MouseMove) return Routing::Reported;
    const QPointF at = TwipsAt(mouse->position());
    const std::int32_t button = ButtonsOf(mouse->buttons());
    const std::int32_t shift = ShiftOf(mouse->modifiers());
    Raise([&] { MouseMove(button, shift, float(at.x()), float(at.y())); });
    return Routing::Reported;
}

void ControlBase::StartAutomaticDrag() {
    // Handlers run while exec is under way and may destroy this control. After exec the code
    // therefore touches no member until the guard has been tested. The QDrag is a child of the
    // widget and goes with it, so it is deleted here only if the widget survived.
    QPointer<QWidget> guard(self_);
    auto* drag = new QDrag(self_);
    drag->setMimeData(CreateControlDragData(this));
    const QPixmap image = self_->grab().scaled(self_->size() / 2, Qt::KeepAspectRatio);
    if (!image.isNull()) drag->setPixmap(image);
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    // A drag can end away from any control of the toolkit, with no drop event to reset the serial.
    g_controlDragSerial = 0;
    if (guard) drag->deleteLater();
}

// Handles three cases in order: a leave, a drag between controls, and any other drag, treated as a
// file drag. Control drags notify the outermost user control around this one, while file drags
// notify this control itself.
ControlBase::Routing ControlBase::RouteDrag(QEvent* event) {
    // Drags between controls address the user control that holds the pointer.
    ControlBase* target = this;
    for (QWidget* w = self_->parentWidget(); w && !w->isWindow(); w = w->parentWidget()) {
        ControlBase* control = ControlOf(w);
        if (control && control->IsUserControl()) target = control;
    }
    if (event->type() == QEvent::DragLeave) {
        // A leave carries no data: it belongs to whichever drag last entered this control.
        if (ControlBase* source = LiveControl(g_controlDragSerial)) {
            if (target->DragOver) Raise([&] { target->DragOver(source, 0.0f, 0.0f, vbLeave); });
        } else if (FileDragOf(self_) && oleDropMode_ == vbOLEDropManual && OLEDragOver) {
            // The local copy keeps the object alive for the handler after the global state has
            // been cleared. The effect the handler sets is not used, since nothing can be dropped
            // after a leave.
            const std::shared_ptr<DataObject> data = g_fileDragData;
            EndFileDrag();
            std::int32_t effect = vbDropEffectNone;
            Raise([&] { OLEDragOver(*data, effect, 0, 0, 0.0f, 0.0f, vbLeave); });
        }
        lastEffect_ = vbDropEffectNone;
        EndFileDrag();
        return Routing::Consumed;
    }

    auto* drop = static_cast<QDropEvent*>(event);
    const QMimeData* mime = drop->mimeData();
    const QPointF at = TwipsAt(drop->position());

    if (mime && mime->hasFormat(QString::fromLatin1(kControlDragMimeType))) {
        ControlBase* source = ControlDragSource(mime);
        if (!source) {
            drop->ignore();
            return Routing::Consumed;
        }
        // Remembered on enter and move so that a later leave, which has no mime data, can still
        // name its source. The source was just found among the live controls, so the lookup finds
        // its entry and adds none.
        g_controlDragSerial = event->type() == QEvent::Drop ? 0 : SerialOf()[source];
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        // Shifts the point from this control to the target. At 15 twips per pixel, a pointer at
        // pixel (4, 2) in a control placed at (10, 20) inside the target gives (210, 330). The
        // offset is zero when the target is this control.
        const QPointF targetAt = at + TwipsAt(self_->mapTo(target->self_, QPoint(0, 0)).toPointF());
        if (event->type() == QEvent::Drop) {
            if (target->DragDrop) {
                Raise([&] { target->DragDrop(source, float(targetAt.x()), float(targetAt.y())); });
            }
        } else if (target->DragOver) {
            const std::int32_t state = event->type() == QEvent::DragEnter ? vbEnter : vbOver;
            Raise(
                [&] { target->DragOver(source, float(targetAt.x()), float(targetAt.y()), state); });
        }
        return Routing::Consumed;
    }

    // Forgets an earlier control drag, so the leave of this one is not reported as coming from a
    // control.
    g_controlDragSerial = 0;
    if (oleDropMode_ != vbOLEDropManual) {
        drop->ignore();
        return Routing::Consumed;
    }
    const std::int32_t button = ButtonsOf(drop->buttons());
    const std::int32_t shift = ShiftOf(drop->modifiers());
    if (event->type() == QEvent::Drop) {
        // No drop after a drag-over that answered none.
        if (lastEffect_ == vbDropEffectNone || !FileDragOf(self_)) {
            drop->ignore();
            lastEffect_ = vbDropEffectNone;
            EndFileDrag();
            return Routing::Consumed;
        }
        // The drag ends with its drop, before the handler runs.
        const std::shared_ptr<DataObject> data = g_fileDragData;
        std::int32_t effect = lastEffect_;
        lastEffect_ = vbDropEffectNone;
        EndFileDrag();
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        if (OLEDragDrop) {
            Raise([&] { OLEDragDrop(*data, effect, button, shift, float(at.x()), float(at.y())); });
        }
        return Routing::Consumed;
    }
    // Every enter starts a data object of its own; a move after a refusal starts one again.
    if (event->type() == QEvent::DragEnter || !FileDragOf(self_)) BeginFileDrag(self_, mime);
    const std::shared_ptr<DataObject> data = g_fileDragData;
    // The handler starts from copy, so one that leaves the effect alone accepts the drag. With no
    // handler the drag is refused.
    std::int32_t effect = vbDropEffectCopy;
    const std::int32_t state = event->type() == QEvent::DragEnter ? vbEnter : vbOver;
    if (OLEDragOver) {
        Raise([&] {
            OLEDragOver(*data, effect, button, shift, float(at.x()), float(at.y()), state);
        });
    } else {
        effect = vbDropEffectNone;
    }
    lastEffect_ = effect;
    if (effect & vbDropEffectCopy) {
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
    } else {
        drop->ignore();
        // Ending the drag on a refusal makes the next move build a new data object and ask the
        // handler again, so the answer can change while the pointer stays over the control.
        EndFileDrag();
    }
    return Routing::Consumed;
}

// A cross-cast between the two bases of Control<T>: plain Qt widgets and a null pointer give null.
ControlBase* ControlOf(QObject* object) { return dynamic_cast<ControlBase*>(object); }

QMimeData* CreateControlDragData(ControlBase* source) {
    auto* mime = new QMimeData;
    auto it = SerialOf().find(source);
    // A source that is not registered is written as 0, which ControlDragSource turns into null.
    const quint64 serial = it == SerialOf().end() ? 0 : it->second;
    mime->setData(QString::fromLatin1(kControlDragMimeType), QByteArray::number(serial));
    return mime;
}

ControlBase* ControlDragSource(const QMimeData* mime) {
    if (!mime) return nullptr;
    bool ok = false;
    const quint64 serial = mime->data(QString::fromLatin1(kControlDragMimeType)).toULongLong(&ok);
    // Data without the control format reads as an empty array, which fails to parse as a number
    // and ends here.
    if (!ok) return nullptr;
    return LiveControl(serial);
}

}  // namespace platform::toolkit
