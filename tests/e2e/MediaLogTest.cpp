// What a bad file costs in the log: the slot's probes, its thumbnail and the export, in one
// process as in the window, with the Qt messages caught as they are sent.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <mutex>

#include "composition/modDexter.h"
#include "platform/editing/media/MediaDet.h"
#include "platform/ffmpeg/LogBridge.h"
#include "tests/e2e/ExportMedia.h"
#include "tests/support/MediaInputMedia.h"

using namespace platform;

namespace {

struct Caught {
    QString category, text;
};

std::mutex gCaughtMutex;
std::vector<Caught> gCaught;

// Warnings and above, from every thread (the export's workers log too).
void Catch(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtDebugMsg || type == QtInfoMsg) return;
    std::lock_guard lock(gCaughtMutex);
    gCaught.push_back({QString::fromUtf8(context.category ? context.category : ""), text});
}

// The JPEG with one byte of the segment that starts with `marker` changed: its header stays
// whole, and what it says cannot be decoded.
QByteArray Altered(QByteArray jpeg, const char* marker, int offset, char value) {
    const qsizetype at = jpeg.indexOf(marker);
    if (at < 0 || at + offset >= jpeg.size()) return {};
    jpeg[at + offset] = value;
    return jpeg;
}

TEST(MediaLog, ABadFileSaysSoInOneLineNamingIt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString faststart = dir.filePath("faststart.mp4");
    ASSERT_TRUE(testmedia::FromFixture("faststart-sound.mp4", faststart));
    const QString headerLast = dir.filePath("header-last.mp4");
    ASSERT_TRUE(testmedia::FromFixture("yellow-green-sound.mp4", headerLast));
    const QString photo = dir.filePath("photo.jpg");
    ASSERT_TRUE(testmedia::SaveJpeg(testmedia::TwoColour(160, 120, Qt::red, Qt::blue), photo));

    const QByteArray cutShort = testmedia::ReadBytes(faststart);
    const QByteArray cutHeader = testmedia::ReadBytes(headerLast);
    const QByteArray jpeg = testmedia::ReadBytes(photo);
    // 13 bits a sample, which TurboJPEG refuses and libavcodec passes over without a word.
    const QByteArray precision = Altered(jpeg, "\xFF\xC0", 4, 13);
    // More codes than a Huffman table can hold, which both refuse with a word of their own.
    const QByteArray table = Altered(jpeg, "\xFF\xC4", 5, '\xFF');
    ASSERT_FALSE(precision.isEmpty() || table.isEmpty());
    const struct {
        const char* name;
        const QByteArray& whole;
        int percent;  // of it kept
    } cases[] = {
        // Cut where the demuxer and the decoder both meet the cut: at 30 % the stream parser
        // complains too, through a context of the demuxer's own.
        {"cut at 20 %.mp4", cutShort, 20}, {"cut at 30 %.mp4", cutShort, 30},
        {"cut at 40 %.mp4", cutShort, 40}, {"cut at 70 %.mp4", cutShort, 70},
        {"no header.mp4", cutHeader, 50},  {"odd precision.jpg", precision, 100},
        {"bogus table.jpg", table, 100},
    };
    ffmpeg::InstallLogBridge();
    const QtMessageHandler previous = qInstallMessageHandler(Catch);
    for (const auto& c : cases) {
        const QString path = dir.filePath(QString::fromUtf8(c.name));
        ASSERT_TRUE(testmedia::WriteBytes(path, c.whole.left(c.whole.size() * c.percent / 100)));
        {
            std::lock_guard lock(gCaughtMutex);
            gCaught.clear();
        }
        // The slot: its probes and its thumbnail; then an export with the file in two slots.
        modDexter::IsMediaFile(path);
        modDexter::HasVideoStream(path);
        modDexter::HasAudioStream(path);
        auto det = editing::CreateMediaDet();
        if (SUCCEEDED(det->put_Filename(path)))
            det->WriteBitmapBits(0.0, 138, 98, dir.filePath("thumbnail.bmp"));
        QVariantList clipList{path, photo, path};
        while (clipList.size() < 25) clipList.append(QString());
        exportcheck::ExportWithEngine(clipList, 0.4, dir.filePath("show.avi"));

        std::lock_guard lock(gCaughtMutex);
        QStringList lines;
        for (const Caught& caught : gCaught) lines << caught.category + ": " + caught.text;
        EXPECT_EQ(gCaught.size(), 1u) << c.name << ":\n" << lines.join('\n').toStdString();
        if (gCaught.empty()) continue;
        EXPECT_EQ(gCaught[0].category, "reelsmith.media") << c.name;
        EXPECT_TRUE(gCaught[0].text.startsWith(path + ": ")) << gCaught[0].text.toStdString();
    }
    qInstallMessageHandler(previous);
}

}  // namespace
