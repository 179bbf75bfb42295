// reelsmith-screenshot OUTPUT.png [FILE...]: opens the main window as the program does, assigns
// the given files to the slots in order (an empty argument leaves a slot empty), and saves a
// picture of the window. For checking the layout without a display (QT_QPA_PLATFORM=offscreen).
#include <QApplication>
#include <QPixmap>
#include <cstdio>

#include "app/frmMain.h"
#include "app/modGlobalData.h"
#include "platform/ffmpeg/LogBridge.h"
#include "platform/system/LocalPath.h"
#include "platform/toolkit/Screen.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    platform::ffmpeg::InstallLogBridge();
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList args = QApplication::arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: reelsmith-screenshot OUTPUT.png [FILE...]\n");
        return 2;
    }
    platform::toolkit::InitializeToolkit();
    modGlobalData::Main();
    frmMain* form = modGlobalData::MainForm();
    for (int i = 2; i < argc && i - 2 < 25; ++i) {
        // A drop from a file manager always brings a full path; the name's bytes are kept.
        const QString file = platform::sys::LocalPathFromArgument(
            platform::sys::LocalPathFromBytes(QByteArray(argv[i])));
        if (SourceClip* slot = form->ctrlSourceClip(i - 2)) slot->SetMediaFile(file);
    }
    for (int i = 0; i < 10; ++i) platform::toolkit::DoEvents();
    if (!form->grab().save(args[1], "PNG")) {
        std::fprintf(stderr, "reelsmith-screenshot: cannot write %s\n", qPrintable(args[1]));
        return 1;
    }
    return 0;
}
