// The real window for a session test: frmMain as the program starts it, with its slots filled
// from the command line (as a drop would fill them) and the frames-per-image control set. It
// prints where "Play AVI" is on the screen, so the harness clicks it through the X server like
// a user, and ends when its window is closed.
//
// It also prints "commands on" / "commands off" as "Play AVI" is enabled and disabled, which
// tells the harness when a preview has started and when it is over.
//
// Usage: reelsmith-session-window FRAMES FILE...   (an empty FILE leaves its slot empty)
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <cstdio>

#include "app/frmMain.h"
#include "app/modGlobalData.h"
#include "clipslot/SourceClip.h"
#include "platform/toolkit/Form.h"
#include "platform/toolkit/Screen.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    platform::toolkit::InitializeToolkit();
    const QStringList args = QApplication::arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: %s FRAMES FILE...\n", argv[0]);
        return 2;
    }
    modGlobalData::Main();
    frmMain* form = modGlobalData::MainForm();
    if (!form) return 1;
    form->HScroll->SetValue(args[1].toInt());
    for (int i = 2; i < args.size() && i - 2 < 25; ++i)
        if (!args[i].isEmpty()) form->ctrlSourceClip(i - 2)->SetMediaFile(args[i]);
    // Once the window is on the screen: where the button's middle is, in root coordinates.
    QTimer::singleShot(300, [form] {
        const QPoint play = form->cmdPlay->mapToGlobal(form->cmdPlay->rect().center());
        const QPoint exit = form->cmdExit->mapToGlobal(form->cmdExit->rect().center());
        std::printf("play %d %d exit %d %d\n", play.x(), play.y(), exit.x(), exit.y());
        std::fflush(stdout);
    });
    // Runs inside the preview's loop too, which processes events on every pass.
    QTimer commands;
    QPointer<platform::toolkit::CommandButton> play = form->cmdPlay;
    int shown = -1;
    QObject::connect(&commands, &QTimer::timeout, [&] {
        const int on = play && play->isEnabled() ? 1 : 0;
        if (on == shown) return;
        shown = on;
        std::printf("commands %s\n", on ? "on" : "off");
        std::fflush(stdout);
    });
    commands.start(5);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [] {
        if (platform::toolkit::Forms().isEmpty()) QCoreApplication::exit(0);
    });
    poll.start(100);
    return app.exec();
}
