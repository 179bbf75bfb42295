#include "platform/toolkit/Form.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <vector>

namespace platform::toolkit {

namespace {
QList<Form*>& OpenForms() {
    static QList<Form*> forms;
    return forms;
}
}  // namespace

Form::Form() : Control(nullptr) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    setMouseTracking(true);
}

Form::~Form() { OpenForms().removeAll(this); }

void Form::SetClientSize(float width, float height) {
    const long w = std::lround(width / Screen::TwipsPerPixelX());
    const long h = std::lround(height / Screen::TwipsPerPixelY());
    Move(Left(), Top(), width, height);
    // The layout is fixed: the window keeps its client area.
    setFixedSize(int(w), int(h));
}

void Form::FitToScreen() {
    Screen::FitClientArea(Width(), Height());
    SetClientSize(Width(), Height());
}

void Form::ApplyTabOrder() {
    std::vector<ControlBase*> stops;
    for (QWidget* child : findChildren<QWidget*>()) {
        ControlBase* control = ControlOf(child);
        if (!control || control->Widget()->window() != this) continue;
        if (!control->TabStop() || child->focusPolicy() == Qt::NoFocus) continue;
        stops.push_back(control);
    }
    std::stable_sort(stops.begin(), stops.end(),
                     [](ControlBase* a, ControlBase* b) { return a->TabIndex() < b->TabIndex(); });
    for (size_t i = 1; i < stops.size(); ++i) {
        QWidget::setTabOrder(stops[i - 1]->Widget(), stops[i]->Widget());
    }
}

void Form::Refresh() {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // repaint, not update: an update would wait for the event loop the caller is about to
    // block. The dialog's unmapping went to the server before this, so the painted picture
    // lands over its area too.
    repaint();
}

bool Load(Form& form) {
    if (form.loaded_) return true;
    if (!form.initialized_) {
        form.initialized_ = true;
        Raise([&] { form.Form_Initialize(); });
    }
    form.loaded_ = true;
    OpenForms().append(&form);
    Raise([&] { form.CreateControls(); });
    form.ApplyTabOrder();
    Raise([&] { form.Form_Load(); });
    return form.loaded_;
}

bool Form::UnloadFor(std::int32_t reason) {
    if (!loaded_ || unloading_) return !loaded_;
    std::int32_t cancel = 0;
    Raise([&] { Form_QueryUnload(cancel, reason); });
    // The handler may have unloaded the form itself (nested, with vbFormCode).
    if (!loaded_) return true;
    if (cancel != 0) return false;
    unloading_ = true;
    Raise([&] { Form_Unload(cancel); });
    if (cancel != 0) {
        unloading_ = false;
        return false;
    }
    loaded_ = false;
    OpenForms().removeAll(this);
    hide();
    // An unloaded form keeps its object but not its controls. They go once control is back in
    // the event loop, since the handler that unloaded the form may belong to one of them.
    const QList<QWidget*> children = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        child->hide();
        child->deleteLater();
    }
    unloading_ = false;
    // The program ends when no form is loaded.
    if (OpenForms().isEmpty()) QCoreApplication::exit(0);
    return true;
}

bool Unload(Form& form) { return form.UnloadFor(vbFormCode); }

bool CloseForm(Form& form, std::int32_t reason) { return form.UnloadFor(reason); }

void Form::closeEvent(QCloseEvent* event) {
    if (!loaded_ || UnloadFor(vbFormControlMenu)) {
        event->accept();
    } else {
        event->ignore();
    }
}

QList<Form*> Forms() { return OpenForms(); }

}  // namespace platform::toolkit
