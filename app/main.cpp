// Reelsmith: the slideshow maker's window.
#include <sys/socket.h>
#include <unistd.h>
#include <QApplication>
#include <QCommandLineParser>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QUndoStack>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/DesktopIdentity.h"
#include "app/OpenArguments.h"
#include "app/frmMain.h"
#include "app/modGlobalData.h"
#include "platform/ffmpeg/LogBridge.h"
#include "platform/system/LocalPath.h"
#include "platform/toolkit/Form.h"
#include "platform/toolkit/Screen.h"

namespace {

void Usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: reelsmith [FILE...]\n"
                 "       reelsmith SHOW.xtl\n"
                 "       reelsmith --help | --version\n"
                 "  opens the window with the files (paths or file:// URLs) in slots 1, 2, ...\n"
                 "  in order, \"\" for an empty slot, or the slots of a project file;\n"
                 "  after \"--\" every argument is a file\n");
}

struct CommandLine {
    bool parsed = false;  // false: an unknown option, named in error
    bool help = false, version = false;
    QStringList files;
    QString error;
};

// `arguments` keep their bytes (LocalPathArguments), the program's name first.
CommandLine ReadCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({"h", "help"}, "");
    const QCommandLineOption version("version", "");
    parser.addOptions({help, version});
    CommandLine line;
    line.parsed = parser.parse(arguments);
    line.help = parser.isSet(help);
    line.version = parser.isSet(version);
    line.files = parser.positionalArguments();
    if (!line.parsed) line.error = parser.errorText();
    return line;
}

// Qt's platform start-up ends the process through qFatal when there is no display to connect
// to. While QApplication starts, its messages are held back: on that fatal one the program says
// so in one line and exits with status 1; otherwise they are handed on as they came.
struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};
std::vector<HeldMessage> g_heldMessages;

void HoldStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        g_heldMessages.push_back({type, QByteArray(context.category), text});
        return;
    }
    // The platform plugin's own warning says what went wrong ("could not connect to display
    // :1"); the fatal message only that no plugin could start.
    QString reason;
    for (const HeldMessage& held : g_heldMessages) {
        if (held.type == QtWarningMsg && held.category.startsWith("qt.qpa")) {
            reason = held.text.trimmed();
            break;
        }
    }
    if (reason.isEmpty()) reason = text.section('\n', 0, 0).trimmed();
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        reason += QStringLiteral(" (DISPLAY is not set)");
    std::fprintf(stderr, "reelsmith: no display: %s\n", reason.toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(1);
}

void HandOnStartMessages() {
    for (const HeldMessage& held : g_heldMessages) {
        const QMessageLogger log(nullptr, 0, nullptr, held.category.constData());
        switch (held.type) {
            case QtDebugMsg:
                log.debug("%s", qUtf8Printable(held.text));
                break;
            case QtInfoMsg:
                log.info("%s", qUtf8Printable(held.text));
                break;
            case QtWarningMsg:
                log.warning("%s", qUtf8Printable(held.text));
                break;
            default:
                log.critical("%s", qUtf8Printable(held.text));
                break;
        }
    }
    g_heldMessages.clear();
}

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
    // --help and --version need no display: they are answered before Qt looks for one. Qt's own
    // options (-platform, -display, ...) are not known here, so nothing else is judged yet.
    const CommandLine early =
        ReadCommandLine(QStringList{QString()} + platform::sys::LocalPathArguments(argc, argv));
    if (early.help) {
        Usage(stdout);
        return 0;
    }
    if (early.version) {
        std::printf("reelsmith %s\n", REELSMITH_VERSION);
        return 0;
    }
    const QtMessageHandler previousHandler = qInstallMessageHandler(HoldStartMessage);
    QApplication app(argc, argv);
    qInstallMessageHandler(previousHandler);
    HandOnStartMessages();
    QApplication::setApplicationVersion(QStringLiteral(REELSMITH_VERSION));
    // What QApplication left of the arguments: the files, unless an option is unknown.
    const CommandLine line =
        ReadCommandLine(QStringList{QString()} + platform::sys::LocalPathArguments(argc, argv));
    if (!line.parsed) {
        std::fprintf(stderr, "reelsmith: %s\n", line.error.toLocal8Bit().constData());
        Usage(stderr);
        return 2;
    }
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
    if (frmMain* form = modGlobalData::MainForm()) {
        modGlobalData::OpenArguments(*form, line.files);
        // What the window was opened with is where undo stops.
        if (form->GridEdits()) form->GridEdits()->clear();
    }
    return app.exec();
}
