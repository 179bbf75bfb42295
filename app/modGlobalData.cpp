#include "app/modGlobalData.h"

#include "app/frmMain.h"

namespace modGlobalData {

namespace {
frmMain* g_mainForm = nullptr;
}

void Main() {
    if (!g_mainForm) g_mainForm = new frmMain;
    // On a screen too small for the designed window, all of it is made smaller.
    g_mainForm->FitToScreen();
    platform::toolkit::Load(*g_mainForm);
    g_mainForm->Move(0.0f, 0.0f);
    g_mainForm->SetVisible(true);
}

frmMain* MainForm() { return g_mainForm; }

}  // namespace modGlobalData
