// "SAVE AVI" after the window has worked ahead. The reference grid of bench/compare goes into
// the slots as a drop puts it (MediaFile), the window runs its events for 5 s, then SAVE AVI is
// clicked and a scripted save dialog names the file. Measured: from the dialog closing to the
// file renamed into place. Also: the memory the prepared items hold, and whether the file is
// byte for byte what reelsmith-render writes cold for the same grid.
//
//   bench/compare 1    (makes the reference set once)
//   QT_QPA_PLATFORM=offscreen build/bench/reelsmith_saveavi_bench [RUNS] [FRAMES_PER_IMAGE]
//   REELSMITH_BENCH_CACHE=folder  (default: ~/.cache/reelsmith-bench)
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/frmMain.h"
#include "app/modGlobalData.h"
#include "platform/editing/engine/PreparedStore.h"
#include "platform/toolkit/Screen.h"
#include "tests/app/ScriptedDialog.h"

namespace {

using Clock = std::chrono::steady_clock;

// The slots of bench/compare, in order.
QStringList ReferenceGrid(const QString& cache) {
    // Yields 25 files, one for each slot that main fills: 20 photos, 3 clips and 2 stills. The
    // same list feeds the cold render, so both exports see the files in this order.
    QStringList files;
    auto photo = [&](int i) {
        // The number is padded to two digits with zeros: photo(7) ends in /photo07.jpg.
        return cache + QStringLiteral("/photo%1.jpg").arg(i, 2, 10, QChar('0'));
    };
    for (int i = 1; i <= 6; ++i) files << photo(i);
    files << cache + "/clip1.mp4";
    for (int i = 7; i <= 12; ++i) files << photo(i);
    files << cache + "/still1.png" << cache + "/clip2.mp4";
    for (int i = 13; i <= 18; ++i) files << photo(i);
    files << cache + "/still2.png" << cache + "/clip3.mp4" << photo(19) << photo(20);
    return files;
}

// Keeps the window's events running on this thread, with 5 ms naps so that the wait itself does
// not occupy a core. The time is checked between passes only, so a long event can make it overrun.
void RunEventsFor(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        platform::toolkit::DoEvents();
        QThread::msleep(5);
    }
}

// Sorts its own copy, so the caller's order stays. An even count averages the two middle values:
// 1, 2, 4, 9 gives 3. The list must not be empty, which main ensures by making at least one run.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList args = QApplication::arguments();
    // Text that is no number converts to 0 and so becomes 1 run; without the argument there are 5.
    const int runs = args.size() > 1 ? std::max(1, args[1].toInt()) : 5;
    const int frames = args.size() > 2 ? std::clamp(args[2].toInt(), 1, 125) : 25;
    QString cache = qEnvironmentVariable("REELSMITH_BENCH_CACHE");
    if (cache.isEmpty()) cache = QDir::homePath() + "/.cache/reelsmith-bench";
    if (!QFile::exists(cache + "/.complete")) {
        std::fprintf(stderr, "no reference set in %s: run bench/compare 1 first\n",
                     qPrintable(cache));
        return 1;
    }
    const QStringList grid = ReferenceGrid(cache);
    QTemporaryDir work;
    const QString cold = work.filePath("cold.avi");
    const QString warm = work.filePath("warm.avi");
    // Set before the render process starts, since a child inherits the environment as it is at
    // that moment.
    qputenv("TMPDIR", QFile::encodeName(work.path()));  // the thumbnail folder

    QProcess render;
    // The cold file is finished before the window exists, so the two do not compete for the cores.
    render.start(QStringLiteral(REELSMITH_RENDER_TOOL),
                 QStringList{"--frames", QString::number(frames), "-o", cold} + grid);
    if (!render.waitForFinished(600000) || render.exitCode() != 0) {
        std::fprintf(stderr, "reelsmith-render failed\n");
        return 1;
    }

    ScriptedDialog::Register();
    platform::toolkit::InitializeToolkit();
    modGlobalData::Main();
    frmMain* form = modGlobalData::MainForm();
    if (!form || !form->SlotWorkAhead()) return 1;
    form->ExportPauseMilliseconds = 0;
    // The same count the cold render got through --frames; the byte comparison needs both sides
    // alike.
    form->HScroll->SetValue(frames);

    std::vector<double> delays;
    bool identical = true;
    std::size_t held = 0;
    int notReady = 0;
    for (int run = 0; run < runs; ++run) {
        // All slots are emptied before the first is filled, so a later run assigns each file anew
        // instead of finding it in place.
        for (int i = 0; i < 25; ++i) form->ctrlSourceClip(i)->SetMediaFile(QString());
        for (int i = 0; i < 25; ++i) form->ctrlSourceClip(i)->SetMediaFile(grid.value(i));
        RunEventsFor(5000);
        // A run that is not ready is counted but still measured.
        if (!form->SlotWorkAhead()->WaitIdle(0)) ++notReady;
        held = std::max(held, form->SlotWorkAhead()->Bytes());

        // The previous run's file would satisfy the watcher's first stat and give a time before
        // the export.
        QFile::remove(warm);
        ScriptedDialog::answer = warm;
        std::atomic<bool> watching{true};
        // The default value means "not seen". Only the watcher writes it afterwards, and main
        // reads it after the join, so it needs no lock.
        Clock::time_point renamed{};
        const QByteArray target = QFile::encodeName(warm);
        std::thread watcher([&] {
            struct stat st {};
            while (watching) {
                if (::stat(target.constData(), &st) == 0) {
                    renamed = Clock::now();
                    return;
                }
                // This nap limits how finely the moment is caught: to about 0.1 ms at best.
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
        // The watcher has to be started before this: click() calls its handlers on this thread,
        // and the watch is ended as soon as it returns.
        form->cmdWriteAVI->click();
        watching = false;
        watcher.join();
        if (renamed == Clock::time_point{}) {
            std::fprintf(stderr, "run %d: no file\n", run + 1);
            return 1;
        }
        const double delay =
            std::chrono::duration<double>(renamed - ScriptedDialog::closed).count();
        delays.push_back(delay);
        QFile a(cold), b(warm);
        a.open(QIODevice::ReadOnly);
        b.open(QIODevice::ReadOnly);
        const bool same = a.readAll() == b.readAll();
        // One differing run keeps this false to the end and makes the exit status 1.
        identical = identical && same;
        std::printf("run %d: dialog closed to file in place %.3f s, %s the cold export\n", run + 1,
                    delay, same ? "identical to" : "DIFFERENT from");
    }
    std::printf("\ncores: %d, frames per image: %d, runs: %d\n", QThread::idealThreadCount(),
                frames, runs);
    std::printf(
        "SAVE AVI, dropped 5 s before: median %.3f s from the dialog closing to the file "
        "in place (min %.3f, max %.3f)\n",
        Median(delays), *std::min_element(delays.begin(), delays.end()),
        *std::max_element(delays.begin(), delays.end()));
    std::printf("prepared items held: %.1f MB; runs not fully prepared after 5 s: %d\n", held / 1e6,
                notReady);
    std::printf("warm files identical to the cold export: %s\n", identical ? "yes" : "NO");
    return identical ? 0 : 1;
}
