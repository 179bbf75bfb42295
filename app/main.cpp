// Reelsmith: the slideshow maker's window.
#include <sys/socket.h>
#include <unistd.h>
#include <QApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <csignal>

#include "app/DesktopIdentity.h"
#include "app/OpenArguments.h"
#include "app/frmMain.h"
#include "app/modGlobalData.h"
#include "platform/ffmpeg/LogBridge.h"
#include "platform/system/LocalPath.h"
#include "platform/toolkit/Form.h"
#include "platform/toolkit/Screen.h"

namespace {

int g_terminationPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_terminationPipe[1], &byte, 1);
}

// A request from the system to end the program (SIGTERM, as a task manager sends it; SIGINT,
// SIGHUP and SIGQUIT, from the terminal it was started from) closes the forms with the
// task-manager reason, on the window's thread, as the terminal tool ends on them: an export
// under way is abandoned and leaves no file behind.
void InstallTerminationHandler(QApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_terminationPipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_terminationPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(g_terminationPipe[0], &byte, 1);
        for (platform::toolkit::Form* form : platform::toolkit::Forms()) {
            platform::toolkit::CloseForm(*form, platform::toolkit::vbAppTaskManager);
        }
        QCoreApplication::exit(0);
    });
    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaction(sig, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    platform::ffmpeg::InstallLogBridge();
    if (!desktop::PresentProgram(app))
        qWarning(
            "reelsmith: Qt's Italian translations are missing (qt6-translations-l10n); "
            "Qt's own texts stay English");
    // The program ends when its forms are unloaded, not when a window closes.
    QApplication::setQuitOnLastWindowClosed(false);
    platform::toolkit::InitializeToolkit();
    InstallTerminationHandler(app);
    // The session ends (shutdown, log off): the forms close with that reason.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [](QSessionManager&) {
        for (platform::toolkit::Form* form : platform::toolkit::Forms()) {
            platform::toolkit::CloseForm(*form, platform::toolkit::vbAppWindows);
        }
    });
    modGlobalData::Main();
    if (platform::toolkit::Forms().isEmpty()) return 0;
    // Files from the desktop ("Open with", the desktop entry's %F) go into the slots.
    if (frmMain* form = modGlobalData::MainForm())
        modGlobalData::OpenArguments(*form, platform::sys::LocalPathArguments(argc, argv));
    return app.exec();
}
