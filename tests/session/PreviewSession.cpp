// The real window for a session test: frmMain as the program starts it, with its slots filled
// from the command line (as a drop would fill them) and the frames-per-image control set. It
// prints where "Play AVI" is on the screen, so the harness clicks it through the X server like
// a user, and ends when its window is closed.
//
// Usage: reelsmith-session-window FRAMES FILE...   (an empty FILE leaves its slot empty)
#include <QApplication>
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
        const QPoint at = form->cmdPlay->mapToGlobal(form->cmdPlay->rect().center());
        std::printf("play %d %d\n", at.x(), at.y());
        std::fflush(stdout);
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [] {
        if (platform::toolkit::Forms().isEmpty()) QCoreApplication::exit(0);
    });
    poll.start(100);
    return app.exec();
}
