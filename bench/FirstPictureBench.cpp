// From the click on "Play AVI" to the first picture painted in the video window, through the
// real main window (offscreen platform) with a 12 MP JPEG in slot 0 and four more after it.
// Each run clicks, waits for the video window's first painted frame, notes the time and closes
// the video window (which ends the preview). Prints the median, least and most of the runs.
//   QT_QPA_PLATFORM=offscreen reelsmith_first_picture_bench [runs]
//   taskset -c 0,1 ... for two cores
#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/frmMain.h"
#include "app/modGlobalData.h"
#include "clipslot/SourceClip.h"
#include "output/PreviewPlayer.h"
#include "platform/renderers/VideoRenderer.h"
#include "platform/toolkit/Form.h"
#include "platform/toolkit/Screen.h"

namespace {

using Clock = std::chrono::steady_clock;

bool Ffmpeg(const QStringList& args) {
    QProcess p;
    p.start("ffmpeg", QStringList{"-y", "-loglevel", "error", "-nostdin"} + args);
    return p.waitForFinished(300000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QWidget* VideoWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == QString::fromUtf16(modDexter::kPreviewCaption) && w->isVisible())
            return w;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    platform::toolkit::InitializeToolkit();
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;

    QTemporaryDir dir;
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    // Noise makes the photos weigh what 12 MP camera photos do (about 2.6 MB each).
    QStringList photos;
    for (int i = 0; i < 5; ++i) {
        photos << dir.filePath(QStringLiteral("photo%1.jpg").arg(i));
        if (!Ffmpeg({"-f", "lavfi", "-i",
                     QStringLiteral("testsrc2=s=4000x3000:r=1:d=%1").arg(i + 1), "-vf",
                     "noise=alls=12", "-update", "1", "-q:v", "4", photos.back()})) {
            std::fprintf(stderr, "cannot make the test photos with ffmpeg\n");
            return 1;
        }
    }

    modGlobalData::Main();
    frmMain* form = modGlobalData::MainForm();
    for (int i = 0; i < photos.size(); ++i) form->ctrlSourceClip(i)->SetMediaFile(photos[i]);
    QApplication::processEvents();

    std::vector<double> ms;
    for (int run = 0; run < runs; ++run) {
        Clock::time_point clicked{};
        double taken = -1;
        // Polls from inside the preview's loop, which processes events every pass.
        QTimer poll;
        poll.setInterval(1);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* window = VideoWindow();
            if (!window) return;
            const QVariant painted =
                window->property(platform::renderers::VideoRenderer::kFirstPresentedProperty);
            if (!painted.isValid()) return;
            const Clock::time_point at{std::chrono::nanoseconds(painted.toLongLong())};
            taken = std::chrono::duration<double, std::milli>(at - clicked).count();
            poll.stop();
            window->close();  // ends the preview
        });
        poll.start();
        clicked = Clock::now();
        QTest::mouseClick(form->cmdPlay, Qt::LeftButton);
        poll.stop();
        if (taken < 0) {
            std::fprintf(stderr, "run %d: no picture\n", run);
            return 1;
        }
        ms.push_back(taken);
        QApplication::processEvents();
    }
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    std::printf(
        "click to first picture, 12 MP JPEG in slot 0, %d runs: median %.1f ms, least "
        "%.1f ms, most %.1f ms\n",
        runs, sorted[sorted.size() / 2], sorted.front(), sorted.back());
    platform::toolkit::Unload(*form);
    return 0;
}
