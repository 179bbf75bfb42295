// Forms: top-level windows with a load / query-unload / unload lifecycle, the collection of open
// forms, and the ways a form closes (reason codes). Window thread only.
#pragma once

#include <QIcon>
#include <QList>
#include <QString>
#include <QWidget>

#include "platform/toolkit/Control.h"

class QCloseEvent;

namespace platform::toolkit {

// Why a form is about to close, as Form_QueryUnload receives it.
constexpr std::int32_t vbFormControlMenu = 0;  // caption-bar close or system menu
constexpr std::int32_t vbFormCode = 1;         // unloaded by the program
constexpr std::int32_t vbAppWindows = 2;       // session ends (shutdown, log off)
constexpr std::int32_t vbAppTaskManager = 3;   // the system asks the program to end
constexpr std::int32_t vbFormMDIForm = 4;      // the multiple-document parent closes
constexpr std::int32_t vbFormOwner = 5;        // the owner window closes

class Form : public Control<QWidget> {
    Q_OBJECT

  public:
    Form();
    ~Form() override;

    QString Caption() const { return windowTitle(); }
    void SetCaption(const QString& caption) { setWindowTitle(caption); }
    void SetIcon(const QIcon& icon) { setWindowIcon(icon); }
    // Fixes the client area, twips.
    void SetClientSize(float width, float height);
    // Keeps the client area's twips but shrinks the toolkit's scale where the window would not
    // fit the screen (Screen::FitClientArea), and sizes the window at that scale. Before Load,
    // so that the controls are placed at it.
    void FitToScreen();

    bool Loaded() const { return loaded_; }
    // Paints the whole form as it is now and sends it to the display, before the caller blocks
    // the thread: pending window-system events are taken first (no user input, so no handler
    // of a click or key runs), and the area a closed dialog uncovered is painted with the rest.
    void Refresh();
    // Orders Tab through the form's controls by TabIndex; controls that are not tab stops are
    // left out of the chain.
    void ApplyTabOrder();

  protected:
    // Events of the form. Initialize runs once per form object, before its controls exist;
    // CreateControls builds the controls of the layout; Load runs after them.
    virtual void Form_Initialize() {}
    virtual void CreateControls() {}
    virtual void Form_Load() {}
    virtual void Form_QueryUnload(std::int32_t& cancel, std::int32_t unloadMode) {}
    virtual void Form_Unload(std::int32_t& cancel) {}

    void closeEvent(QCloseEvent* event) override;

  private:
    friend bool Load(Form& form);
    friend bool Unload(Form& form);
    friend bool CloseForm(Form& form, std::int32_t reason);
    bool UnloadFor(std::int32_t reason);

    bool initialized_ = false;
    bool loaded_ = false;
    bool unloading_ = false;
};

// Loads a form (Initialize the first time, its controls, Load) and adds it to the open forms.
// True when it is loaded afterwards.
bool Load(Form& form);
// Unloads a form in code: Form_QueryUnload with vbFormCode, then Form_Unload, then its
// controls are destroyed and it leaves the open forms. False when a handler cancelled.
bool Unload(Form& form);
// The close path for a reason from outside the program (caption bar, session end, ...).
bool CloseForm(Form& form, std::int32_t reason);
// The open forms, in the order they were loaded.
QList<Form*> Forms();

}  // namespace platform::toolkit
