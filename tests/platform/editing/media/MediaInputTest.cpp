// Opening media as literal local files and decoding fitted, upright pictures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/editing/media/JpegDecode.h"
#include "platform/editing/media/MediaInput.h"
#include "platform/editing/media/PictureFitter.h"
#include "tests/support/MediaInputMedia.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
}

using namespace platform;
using namespace platform::editing::media;
using testmedia::Near;

namespace {

// One folder of samples, built once, feeds tests at three levels: opening a file (OpenInput),
// decoding a JPEG or fitting a frame by itself (DecodeJpegScaled, PictureFitter), and the whole
// path from a name to a picture of a given size (DecodeFittedPicture, reached mostly through
// Fitted). Results are checked by reading single pixels with Pixel or YuvPixel, so the samples are
// flat colours or two halves and the points stay away from the edges between them. Later samples
// are cut or patched from earlier ones, so the order of the set-up matters.
class MediaInputTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(dir_->isValid());
        const QImage red = testmedia::TwoColour(160, 90, Qt::red, Qt::red);
        const QImage tall = testmedia::TwoColour(90, 160, Qt::green, Qt::green);
        const QImage square = testmedia::TwoColour(100, 100, Qt::blue, Qt::blue);
        ASSERT_TRUE(testmedia::SaveJpeg(red, Path("wide.jpg")));
        ASSERT_TRUE(tall.save(Path("tall.png")));
        ASSERT_TRUE(square.save(Path("square.bmp")));
        ASSERT_TRUE(testmedia::FromFixture("wide.gif", Path("wide.gif")));  // 160 x 90 red
        // Stored 200 x 100, left red, right blue; orientation 6 shows it turned clockwise.
        ASSERT_TRUE(testmedia::SaveJpeg(testmedia::TwoColour(200, 100, Qt::red, Qt::blue),
                                        Path("turned.jpg"), 6));
        // Orientation 2 mirrors left and right without turning, so the size stays 200 x 100.
        ASSERT_TRUE(testmedia::SaveJpeg(testmedia::TwoColour(200, 100, Qt::red, Qt::blue),
                                        Path("mirrored.jpg"), 2));
        // Large enough for a reduced decode to pay: an eighth of it, 500 x 375, still covers a
        // small thumbnail.
        ASSERT_TRUE(testmedia::SaveJpeg(testmedia::TwoColour(4000, 3000, Qt::red, Qt::blue),
                                        Path("photo.jpg"), 0, 75));
        // Coded otherwise than 4:2:0: full-resolution chroma (320 x 240, left red, right
        // blue), and luma alone.
        ASSERT_TRUE(testmedia::FromFixture("full-chroma.jpg", Path("full-chroma.jpg")));
        ASSERT_TRUE(testmedia::SaveJpeg(testmedia::TwoColour(320, 240, Qt::white, Qt::black)
                                            .convertToFormat(QImage::Format_Grayscale8),
                                        Path("grey.jpg")));
        // 1 s red then 1 s blue, 64 x 48.
        ASSERT_TRUE(testmedia::FromFixture("clip-64x48.mp4", Path("clip.mp4")));
        ASSERT_TRUE(testmedia::FromFixture("clip-64x48-silent.mkv", Path("silent.mkv")));
        ASSERT_TRUE(testmedia::FromFixture("clip-64x48.vob", Path("program.mpg")));
        // Stored 64 x 32, left red, right blue, shown a quarter turn round; the command line's
        // own turning of the first frame is the oracle.
        ASSERT_TRUE(testmedia::FromFixture("rotated.mp4", Path("rotated.mp4")));
        ASSERT_TRUE(testmedia::FromFixture("rotated-oracle.png", Path("rotated-oracle.png")));
        // 32 x 32 stored, pixels twice as wide as high: shown 64 x 32.
        ASSERT_TRUE(testmedia::FromFixture("anamorphic.mp4", Path("anamorphic.mp4")));
        ASSERT_TRUE(testmedia::FromFixture("tone-1s.m4a", Path("tone.m4a")));
        ASSERT_TRUE(testmedia::WriteBytes(Path("notes.txt"), "just some words\nand more\n"));
        ASSERT_TRUE(testmedia::WriteBytes(Path("empty.avi"), {}));
        const QByteArray jpeg = testmedia::ReadBytes(Path("wide.jpg"));
        ASSERT_TRUE(testmedia::WriteBytes(Path("cut-header.jpg"), jpeg.left(100)));
        ASSERT_TRUE(QDir(dir_->path()).mkdir("folder.avi"));
        // A pipe nobody writes to: an ordinary blocking open for reading would hang here, so it
        // has to be refused by its kind and not by its contents.
        ASSERT_EQ(::mkfifo(QFile::encodeName(Path("x.avi")).constData(), 0600), 0);
        // Names a protocol or a sequence pattern would read differently.
        ASSERT_TRUE(testmedia::SaveJpeg(testmedia::TwoColour(40, 40, Qt::green, Qt::green),
                                        Path("concat:x.jpg")));
        ASSERT_TRUE(testmedia::SaveJpeg(testmedia::TwoColour(40, 40, Qt::blue, Qt::blue),
                                        Path("http:x.jpg")));
        // The decoy for the next file: a reader that took frame%d.jpg as a numbered sequence would
        // find this one and show red instead of blue.
        ASSERT_TRUE(testmedia::SaveJpeg(testmedia::TwoColour(40, 40, Qt::red, Qt::red),
                                        Path("frame1.jpg")));
        ASSERT_TRUE(testmedia::SaveJpeg(testmedia::TwoColour(40, 40, Qt::blue, Qt::blue),
                                        Path("frame%d.jpg")));
        // A link to a photo; OpensMediaAndCountsStreams expects it to open like the photo itself.
        ASSERT_TRUE(QFile::link(Path("wide.jpg"), Path("link.jpg")));
        // Camera previews: the main picture red, the 160 x 120 preview green and blue halves.
        const QImage main43 = testmedia::TwoColour(640, 480, Qt::red, Qt::red);
        // The preview shares no colour with the red main picture, so one pixel tells which of the
        // two was decoded.
        const QImage preview = testmedia::TwoColour(160, 120, Qt::green, Qt::blue);
        ASSERT_TRUE(testmedia::SaveJpeg(main43, Path("preview.jpg"), 0, 90, preview));
        ASSERT_TRUE(testmedia::SaveJpeg(main43, Path("preview-turned.jpg"), 6, 90, preview));
        // The photo is 16:9 and its preview 4:3, so the preview cannot stand for the whole photo.
        ASSERT_TRUE(testmedia::SaveJpeg(testmedia::TwoColour(640, 360, Qt::red, Qt::red),
                                        Path("preview-barred.jpg"), 0, 90, preview));
        QByteArray broken = testmedia::ReadBytes(Path("preview.jpg"));
        // The search starts at 2 to pass the photo's own start marker at 0; the next match is the
        // start of the embedded preview. The length of 3 is given explicitly, as these are bytes
        // and not text.
        const int previewAt = broken.indexOf(QByteArray("\xFF\xD8\xFF", 3), 2);
        // Also catches -1, the answer when nothing is found, before it is used as an index.
        ASSERT_GT(previewAt, 0);
        // One byte is replaced by one byte, so the sizes and offsets recorded in the file stay
        // true and only the preview's start marker is spoilt.
        broken[previewAt + 1] = 'x';  // the preview is no longer a JPEG
        ASSERT_TRUE(testmedia::WriteBytes(Path("preview-broken.jpg"), broken));
    }
    // Removes the folder and everything in it, the files written by single tests included.
    static void TearDownTestSuite() { dir_.reset(); }
    static QString Path(const QString& name) { return dir_->filePath(name); }

    // Only for BGR24 frames, which is what Fitted gives by default. Rows are found by linesize,
    // not by 3 * width, as FFmpeg may pad each row for alignment.
    static QColor Pixel(const AVFrame& f, int x, int y) {
        const std::uint8_t* p = f.data[0] + y * f.linesize[0] + 3 * x;
        return QColor(p[2], p[1], p[0]);  // BGR24
    }
    // A pixel of a full-range BT.601 YUV 4:2:0 picture, as RGB.
    static QColor YuvPixel(const AVFrame& f, int x, int y) {
        const double luma = f.data[0][y * f.linesize[0] + x];
        // Chroma has half the resolution both ways, so one sample serves a block of 2 x 2 pixels:
        // pixel (5, 3) reads sample (2, 1). The value 128 means no colour, hence the offset.
        const double cb = f.data[1][y / 2 * f.linesize[1] + x / 2] - 128.0;
        const double cr = f.data[2][y / 2 * f.linesize[2] + x / 2] - 128.0;
        const auto clamp = [](double v) {
            return std::clamp(static_cast<int>(std::lround(v)), 0, 255);
        };
        // For red, stored as luma 76, Cb 85 and Cr 255: red is 76 + 1.402 * 127 = 254, green 76 +
        // 14.8 - 90.7 = 0, blue 76 - 76.2 = 0. Clamping matters because rounded samples can land
        // just outside 0 to 255, and QColor treats such a component as an invalid colour.
        return QColor(clamp(luma + 1.402 * cr), clamp(luma - 0.344136 * cb - 0.714136 * cr),
                      clamp(luma + 1.772 * cb));
    }
    // Decodes a sample by name into a w x h box. The check is EXPECT because GoogleTest's fatal
    // assertions need a function returning void; after a failure the returned pointer may be null,
    // so callers assert on it before reading pixels.
    static AVFramePtr Fitted(const QString& name, int w, int h, double time = 0.0,
                             AVPixelFormat format = AV_PIX_FMT_BGR24) {
        AVFramePtr out;
        EXPECT_EQ(DecodeFittedPicture(Path(name), time, w, h, format, &out), S_OK)
            << name.toStdString();
        return out;
    }

    // Shared by all tests through Path, hence static: each test gets a fixture object of its own.
    static std::unique_ptr<QTemporaryDir> dir_;
};
std::unique_ptr<QTemporaryDir> MediaInputTest::dir_;

// A sample and the number of video and audio streams that opening it must show.
struct OpenCase {
    const char* name;
    int video;
    int audio;
};

TEST_F(MediaInputTest, OpensMediaAndCountsStreams) {
    const OpenCase cases[] = {
        {"wide.jpg", 1, 0},    {"tall.png", 1, 0}, {"square.bmp", 1, 0},
        {"wide.gif", 1, 0},    {"clip.mp4", 1, 1}, {"silent.mkv", 1, 0},
        {"program.mpg", 1, 1}, {"tone.m4a", 0, 1}, {"link.jpg", 1, 0},
    };
    for (const OpenCase& c : cases) {
        AVFormatInputPtr input;
        ASSERT_EQ(OpenInput(Path(c.name), &input), S_OK) << c.name;
        int video = 0, audio = 0;
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            const AVMediaType type = input->streams[i]->codecpar->codec_type;
            // The comparison adds 1 or 0, so streams of other kinds are passed over without
            // failing the test.
            video += type == AVMEDIA_TYPE_VIDEO;
            audio += type == AVMEDIA_TYPE_AUDIO;
        }
        EXPECT_EQ(video, c.video) << c.name;
        EXPECT_EQ(audio, c.audio) << c.name;
    }
}

TEST_F(MediaInputTest, StillStreamsKnowTheirSizeWithoutDecoding) {
    AVFormatInputPtr input;
    ASSERT_EQ(OpenInput(Path("photo.jpg"), &input), S_OK);
    // The size is there straight after opening, before any frame has been decoded.
    EXPECT_EQ(input->streams[0]->codecpar->width, 4000);
    EXPECT_EQ(input->streams[0]->codecpar->height, 3000);
    // Nothing was probed: the demuxer read at most its first buffer of the file.
    EXPECT_LT(avio_tell(input->pb), 1 << 20);
}

TEST_F(MediaInputTest, RefusesWhatIsNotMedia) {
    for (const char* name :
         {"missing.jpg", "notes.txt", "empty.avi", "cut-header.jpg", "folder.avi", "x.avi", ""}) {
        AVFormatInputPtr input;
        // An empty name goes in as a null QString; Path would turn it into the folder's own path,
        // which is a different case.
        EXPECT_TRUE(FAILED(OpenInput(name[0] ? Path(name) : QString(), &input))) << name;
        // A failed opening must leave the caller's pointer empty, so that nobody goes on with
        // half-opened input.
        EXPECT_FALSE(input) << name;
        AVFramePtr picture;
        // The same names go through the whole decoding path, which has to report the failure and
        // not only the opener.
        EXPECT_TRUE(FAILED(DecodeFittedPicture(name[0] ? Path(name) : QString(), 0.0, 32, 32,
                                               AV_PIX_FMT_BGR24, &picture)))
            << name;
    }
}

TEST_F(MediaInputTest, PictureClaimingAHugeSizeFailsCleanly) {
    // A real PNG whose header claims 100000 x 100000 pixels.
    QByteArray png = testmedia::ReadBytes(Path("tall.png"));
    ASSERT_GT(png.size(), 24);
    const char huge[4] = {0x00, 0x01, char(0x86), char(0xA0)};  // 100000, big-endian
    // A PNG has an 8-byte signature, then the first chunk's length and type, 4 bytes each. The
    // width therefore lies at 16 to 19 and the height at 20 to 23, which is why the file must be
    // longer than 24 bytes.
    png.replace(16, 4, QByteArray(huge, 4));
    png.replace(20, 4, QByteArray(huge, 4));
    ASSERT_TRUE(testmedia::WriteBytes(Path("huge.png"), png));
    AVFormatInputPtr input;
    // Opening succeeds and passes on the claimed size; the refusal has to come from decoding. At
    // three bytes a pixel the picture would take 30 GB.
    ASSERT_EQ(OpenInput(Path("huge.png"), &input), S_OK);
    EXPECT_EQ(input->streams[0]->codecpar->width, 100000);
    AVFramePtr picture;
    EXPECT_TRUE(
        FAILED(DecodeFittedPicture(Path("huge.png"), 0.0, 138, 98, AV_PIX_FMT_BGR24, &picture)));
    EXPECT_FALSE(picture);
}

// Each name is a real file in the folder, and its colour shows that this very file was read. The
// pictures are 40 x 40 like the box, so the middle pixel is never in a bar.
TEST_F(MediaInputTest, NamesAreTakenLiterally) {
    struct {
        const char* name;
        QColor colour;
    } cases[] = {{"concat:x.jpg", Qt::green}, {"http:x.jpg", Qt::blue}, {"frame%d.jpg", Qt::blue}};
    for (const auto& c : cases) {
        AVFramePtr picture = Fitted(c.name, 40, 40);
        ASSERT_TRUE(picture) << c.name;
        EXPECT_TRUE(Near(Pixel(*picture, 20, 20), c.colour)) << c.name;
    }
}

TEST_F(MediaInputTest, FitsStillsOfEveryShapeOnBlack) {
    struct {
        const char* name;
        QColor colour;
        int bandW, bandH;  // fitted picture inside 120 x 120
    } cases[] = {{"wide.jpg", Qt::red, 120, 68},
                 {"tall.png", Qt::green, 68, 120},
                 {"square.bmp", Qt::blue, 120, 120},
                 {"wide.gif", Qt::red, 120, 68}};
    for (const auto& c : cases) {
        AVFramePtr f = Fitted(c.name, 120, 120);
        ASSERT_TRUE(f);
        ASSERT_EQ(f->width, 120);
        ASSERT_EQ(f->height, 120);
        EXPECT_TRUE(Near(Pixel(*f, 60, 60), c.colour)) << c.name;
        // For wide.jpg, 160 x 90 scaled by 120 / 160 is 120 x 67.5, rounded to 68 rows. So x0 is 0
        // and y0 is (120 - 68) / 2 = 26: row 28 must be red and row 24 black.
        const int x0 = (120 - c.bandW) / 2, y0 = (120 - c.bandH) / 2;
        // Inside the band near its edges: picture; outside: black.
        EXPECT_TRUE(Near(Pixel(*f, x0 + 2, y0 + 2), c.colour)) << c.name;
        // Without a bar on this side there is nothing to look at, and x0 - 2 would be a negative
        // column.
        if (x0 > 1) {
            EXPECT_TRUE(Near(Pixel(*f, x0 - 2, 60), Qt::black, 8)) << c.name;
        }
        if (y0 > 1) {
            EXPECT_TRUE(Near(Pixel(*f, 60, y0 - 2), Qt::black, 8)) << c.name;
        }
    }
}

TEST_F(MediaInputTest, TurnsPhotosUprightByExif) {
    EXPECT_EQ(StillOrientation(Path("turned.jpg")), 6);
    EXPECT_EQ(StillOrientation(Path("mirrored.jpg")), 2);
    // 1 means upright. It is also the answer for a photo saved without an orientation, for a PNG
    // and for a missing file, so callers get a usable value and no error.
    EXPECT_EQ(StillOrientation(Path("wide.jpg")), 1);
    EXPECT_EQ(StillOrientation(Path("tall.png")), 1);
    EXPECT_EQ(StillOrientation(Path("missing.jpg")), 1);

    // Orientation 6: stored left (red) becomes the top; shown 100 x 200 fits 50 x 100.
    AVFramePtr turned = Fitted("turned.jpg", 100, 100);
    ASSERT_TRUE(turned);
    EXPECT_TRUE(Near(Pixel(*turned, 50, 20), Qt::red));
    EXPECT_TRUE(Near(Pixel(*turned, 50, 80), Qt::blue));
    // The picture is 50 wide in a box of 100, so it covers columns 25 to 74 and leaves 10 and 90
    // black.
    EXPECT_TRUE(Near(Pixel(*turned, 10, 50), Qt::black, 8));
    EXPECT_TRUE(Near(Pixel(*turned, 90, 50), Qt::black, 8));
    // Orientation 2: mirrored, so red is on the right.
    AVFramePtr mirrored = Fitted("mirrored.jpg", 100, 50);
    ASSERT_TRUE(mirrored);
    EXPECT_TRUE(Near(Pixel(*mirrored, 20, 25), Qt::blue));
    EXPECT_TRUE(Near(Pixel(*mirrored, 80, 25), Qt::red));
}

TEST_F(MediaInputTest, ExifTurnsAndMirrorsMatchTheirOrientations) {
    // Where the stored top-left corner ends up for each orientation, on a 4 x 2 picture.
    struct {
        // x and y are the place in the upright picture, which is 4 x 2 for orientations 1 to 4 and
        // 2 x 4 for 5 to 8. Orientation 6 turns a quarter clockwise, so the stored top-left corner
        // becomes the top right, (1, 0).
        int exif;
        int x, y;
    } cases[] = {{1, 0, 0}, {2, 3, 0}, {3, 3, 1}, {4, 0, 1},
                 {5, 0, 0}, {6, 1, 0}, {7, 1, 3}, {8, 0, 3}};
    AVFramePtr in = ffmpeg::MakeFrame();
    // Format and size have to be set before av_frame_get_buffer, which works out the planes from
    // them.
    in->format = AV_PIX_FMT_BGR24;
    in->width = 4;
    in->height = 2;
    ASSERT_EQ(av_frame_get_buffer(in.get(), 0), 0);
    // Cleared row by row, 12 bytes being 4 pixels of 3: the buffer comes uninitialised and its
    // rows may be padded.
    for (int y = 0; y < 2; ++y) std::memset(in->data[0] + y * in->linesize[0], 0, 12);
    std::memset(in->data[0], 255, 3);  // the top-left pixel white
    for (const auto& c : cases) {
        const Orientation o = OrientationFromExif(c.exif);
        const bool sideways = o.rotationDegrees % 180 != 0;
        // The box is swapped for quarter turns so that the picture fits it one to one. In a 4 x 2
        // box a turned picture would shrink to 1 x 2, and the white pixel would blend with its
        // neighbours.
        PictureFitter fitter(sideways ? 2 : 4, sideways ? 4 : 2, AV_PIX_FMT_BGR24);
        AVFramePtr out;
        ASSERT_EQ(fitter.Fit(*in, o.rotationDegrees, o.mirrored, &out), S_OK);
        // The pixels are black or white, so a single channel is enough to find the corner.
        EXPECT_GT(Pixel(*out, c.x, c.y).red(), 128) << "orientation " << c.exif;
    }
}

// The decoder picks the smallest reduction that still covers the asked size, in steps of one half.
// For 960 x 720 an eighth of the photo, 500 x 375, is too small and a quarter, 1000 x 750, is
// taken. For 1500 x 1000 a quarter is too small, so half the size comes out, 2000 x 1500.
TEST_F(MediaInputTest, DecodesLargePhotosAtReducedScale) {
    const QByteArray jpeg = testmedia::ReadBytes(Path("photo.jpg"));
    struct {
        int coverW, coverH, expectW, expectH;
    } cases[] = {{138, 98, 500, 375},
                 {960, 720, 1000, 750},
                 {1500, 1000, 2000, 1500},
                 {4000, 3000, 4000, 3000}};
    for (const auto& c : cases) {
        AVFramePtr f;
        ASSERT_EQ(DecodeJpegScaled(reinterpret_cast<const unsigned char*>(jpeg.constData()),
                                   jpeg.size(), c.coverW, c.coverH, &f),
                  S_OK);
        EXPECT_EQ(f->width, c.expectW);
        EXPECT_EQ(f->height, c.expectH);
    }
    AVFramePtr thumb = Fitted("photo.jpg", 138, 98);
    ASSERT_TRUE(thumb);
    // 4:3 inside 138 x 98: 131 x 98, centred; red left, blue right.
    EXPECT_TRUE(Near(Pixel(*thumb, 30, 49), Qt::red));
    EXPECT_TRUE(Near(Pixel(*thumb, 108, 49), Qt::blue));
    // The picture is 131 wide in 138, so only about 3 columns are left on each side; column 1 is
    // within them.
    EXPECT_TRUE(Near(Pixel(*thumb, 1, 49), Qt::black, 8));
}

TEST_F(MediaInputTest, ThumbnailsComeFromTheCameraPreviewWhenItServes) {
    // left, right: colours at a quarter and three quarters across the picture's middle row
    // (top and bottom for the turned one).
    struct {
        const char* name;
        int w, h;
        QColor first, second;
    } cases[] = {
        {"preview.jpg", 138, 98, Qt::green, Qt::blue},         // the preview covers the box
        {"preview.jpg", 320, 240, Qt::red, Qt::red},           // too small for it: the photo itself
        {"preview-turned.jpg", 98, 138, Qt::green, Qt::blue},  // turned as the photo is
        {"preview-barred.jpg", 138, 98, Qt::red, Qt::red},     // another shape: not used
        {"preview-broken.jpg", 138, 98, Qt::red, Qt::red},     // not a JPEG: not used
        {"wide.jpg", 138, 98, Qt::red, Qt::red},               // none at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AVFramePtr out = Fitted(c.name, c.w, c.h);
        ASSERT_TRUE(out);
        // The two halves lie side by side in a wide picture and one above the other in a turned
        // one, so the sampling points move along the longer side. For 138 x 98 they are (34, 49)
        // and (103, 49), for 98 x 138 (49, 34) and (49, 103).
        const bool tall = c.h > c.w;
        const int x1 = tall ? c.w / 2 : c.w / 4, y1 = tall ? c.h / 4 : c.h / 2;
        const int x2 = tall ? c.w / 2 : 3 * c.w / 4, y2 = tall ? 3 * c.h / 4 : c.h / 2;
        EXPECT_TRUE(Near(Pixel(*out, x1, y1), c.first));
        EXPECT_TRUE(Near(Pixel(*out, x2, y2), c.second));
    }
}

// Planar asks for the coded planes without a conversion to RGB, and the result's format follows
// the file: 4:2:0 and 4:4:4 keep their layout, while a grey JPEG comes back as RGB24. Callers must
// therefore read the format from the frame. The 320 x 240 pictures are smaller than the 960 x 720
// asked for and keep their own size, as decoding does not enlarge.
TEST_F(MediaInputTest, PhotosDecodeToTheirCodedPlanesForYuvPictures) {
    struct {
        const char* name;
        JpegPixels pixels;
        AVPixelFormat expect;
        int expectW, expectH;
    } cases[] = {{"photo.jpg", JpegPixels::Planar, AV_PIX_FMT_YUVJ420P, 1000, 750},
                 {"photo.jpg", JpegPixels::Rgb, AV_PIX_FMT_RGB24, 1000, 750},
                 {"full-chroma.jpg", JpegPixels::Planar, AV_PIX_FMT_YUVJ444P, 320, 240},
                 {"grey.jpg", JpegPixels::Planar, AV_PIX_FMT_RGB24, 320, 240}};
    for (const auto& c : cases) {
        const QByteArray jpeg = testmedia::ReadBytes(Path(c.name));
        AVFramePtr f;
        ASSERT_EQ(DecodeJpegScaled(reinterpret_cast<const unsigned char*>(jpeg.constData()),
                                   jpeg.size(), 960, 720, &f, c.pixels),
                  S_OK)
            << c.name;
        EXPECT_EQ(f->format, c.expect) << c.name;
        EXPECT_EQ(f->width, c.expectW) << c.name;
        EXPECT_EQ(f->height, c.expectH) << c.name;
    }
    // Fitted as YUV, the pictures show what their RGB fitting shows, turned and mirrored too.
    struct {
        const char* name;
        int w, h;
    } fits[] = {{"photo.jpg", 138, 98},
                {"turned.jpg", 100, 100},
                {"mirrored.jpg", 100, 50},
                {"full-chroma.jpg", 64, 48},
                {"grey.jpg", 64, 48}};
    for (const auto& c : fits) {
        AVFramePtr rgb = Fitted(c.name, c.w, c.h);
        // The full-range format is needed here, because YuvPixel takes luma as 0 to 255 without
        // the offset of limited range.
        AVFramePtr yuv = Fitted(c.name, c.w, c.h, 0.0, AV_PIX_FMT_YUVJ420P);
        ASSERT_TRUE(rgb && yuv) << c.name;
        ASSERT_EQ(yuv->format, AV_PIX_FMT_YUVJ420P);
        // Samples a 4 x 4 grid at the centres of its cells, for 138 x 98 columns 17, 51, 85 and
        // 119. No point falls on the middle line where the two colours meet and shared chroma
        // would mix them.
        for (int y = c.h / 8; y < c.h; y += c.h / 4)
            for (int x = c.w / 8; x < c.w; x += c.w / 4)
                EXPECT_TRUE(Near(YuvPixel(*yuv, x, y), Pixel(*rgb, x, y), 24))
                    << c.name << " at " << x << "," << y << ": "
                    << YuvPixel(*yuv, x, y).name().toStdString() << " against "
                    << Pixel(*rgb, x, y).name().toStdString();
    }
}

// The colour changes at 1 s, so 0.5 and 1.5 lie clearly on either side. A time far past the end,
// 60 s, gives the last picture and is no failure.
TEST_F(MediaInputTest, DecodesTheFrameShownAtATime) {
    struct {
        const char* name;
        double time;
        QColor colour;
    } cases[] = {{"clip.mp4", 0.0, Qt::red},    {"clip.mp4", 0.5, Qt::red},
                 {"clip.mp4", 1.5, Qt::blue},   {"clip.mp4", 60.0, Qt::blue},
                 {"silent.mkv", 1.2, Qt::blue}, {"program.mpg", 0.0, Qt::red}};
    for (const auto& c : cases) {
        AVFramePtr f = Fitted(c.name, 64, 48, c.time);
        ASSERT_TRUE(f);
        EXPECT_TRUE(Near(Pixel(*f, 32, 24), c.colour)) << c.name << " at " << c.time;
    }
}

TEST_F(MediaInputTest, ClipsAreTurnedAndShapedAsTheyPlay) {
    AVFormatInputPtr input;
    ASSERT_EQ(OpenInput(Path("rotated.mp4"), &input), S_OK);
    const int rotation = StreamRotation(*input->streams[0]);
    // Either sense of a quarter turn is accepted here; which one is right is settled by comparing
    // with the oracle picture below.
    EXPECT_TRUE(rotation == 90 || rotation == 270) << rotation;
    const QImage oracle(Path("rotated-oracle.png"));
    ASSERT_EQ(oracle.size(), QSize(32, 64));
    // Turned: 32 x 64 inside 64 x 64, the same way round as the command line shows it.
    AVFramePtr turned = Fitted("rotated.mp4", 64, 64);
    ASSERT_TRUE(turned);
    // The turned clip covers columns 16 to 47 of the box at its own size, so box column 32 is
    // oracle column 16, and the rows are the same in both.
    EXPECT_TRUE(Near(Pixel(*turned, 32, 10), oracle.pixelColor(16, 10)));
    EXPECT_TRUE(Near(Pixel(*turned, 32, 54), oracle.pixelColor(16, 54)));
    // Guards the two checks above: if the oracle had one colour at both points, a picture turned
    // the wrong way would pass as well.
    EXPECT_FALSE(Near(oracle.pixelColor(16, 10), oracle.pixelColor(16, 54)));
    EXPECT_TRUE(Near(Pixel(*turned, 4, 32), Qt::black, 8));
    // Square pixels twice as wide: a 64 x 32 band inside 64 x 64.
    AVFramePtr shaped = Fitted("anamorphic.mp4", 64, 64);
    ASSERT_TRUE(shaped);
    EXPECT_TRUE(Near(Pixel(*shaped, 32, 32), Qt::white));
    EXPECT_TRUE(Near(Pixel(*shaped, 32, 20), Qt::white));
    // The band covers rows 16 to 47. If the pixel shape were ignored, the square 32 x 32 frame
    // would fill the box and row 8 would be white.
    EXPECT_TRUE(Near(Pixel(*shaped, 32, 8), Qt::black, 8));
}

// The scaler's vector code writes whole blocks of pixels: the border beside a picture whose
// width is no multiple of the block must still come out black.
TEST_F(MediaInputTest, FitterLeavesTheBorderBesideThePictureBlack) {
    // Each picture fills the height of its box, so only columns need checking. 203 x 151 in 256 x
    // 144 becomes 194 wide, and half of the 62 spare columns would be 31. The picture starts at
    // 30, since one chroma sample of 4:2:0 spans two columns; the BGR24 case may start at the odd
    // column 29.
    struct {
        AVPixelFormat in;
        int w, h, rotation;
        AVPixelFormat out;
        int boxW, boxH;
        int x, fitW;  // columns the picture covers
    } cases[] = {{AV_PIX_FMT_RGB24, 100, 72, 0, AV_PIX_FMT_YUVJ420P, 160, 72, 30, 100},
                 {AV_PIX_FMT_YUV420P, 100, 72, 0, AV_PIX_FMT_YUVJ420P, 160, 72, 30, 100},
                 {AV_PIX_FMT_YUVJ420P, 203, 151, 0, AV_PIX_FMT_YUVJ420P, 256, 144, 30, 194},
                 {AV_PIX_FMT_YUVJ420P, 200, 150, 90, AV_PIX_FMT_YUVJ420P, 256, 144, 74, 108},
                 {AV_PIX_FMT_RGB24, 200, 150, 90, AV_PIX_FMT_YUVJ420P, 256, 144, 74, 108},
                 {AV_PIX_FMT_YUVJ420P, 101, 72, 0, AV_PIX_FMT_BGR24, 160, 72, 29, 101}};
    for (const auto& c : cases) {
        AVFramePtr in = ffmpeg::MakeFrame();
        in->format = c.in;
        in->width = c.w;
        in->height = c.h;
        ASSERT_EQ(av_frame_get_buffer(in.get(), 0), 0);
        // Light grey all over.
        ptrdiff_t lines[4] = {};
        // AVFrame keeps its line sizes as int while av_image_fill_black takes ptrdiff_t, so they
        // are copied over.
        for (int i = 0; i < 4; ++i) lines[i] = in->linesize[i];
        // Filling with black first gives the chroma planes their neutral value. Writing 200 over
        // plane 0 afterwards then makes grey, for YUV and for RGB alike.
        ASSERT_GE(av_image_fill_black(in->data, lines, c.in, AVCOL_RANGE_JPEG, c.w, c.h), 0);
        for (int y = 0; y < c.h; ++y)
            std::memset(in->data[0] + y * in->linesize[0], 200,
                        c.in == AV_PIX_FMT_RGB24 ? 3 * c.w : c.w);
        PictureFitter fitter(c.boxW, c.boxH, c.out);
        AVFramePtr out;
        ASSERT_EQ(fitter.Fit(*in, c.rotation, &out), S_OK);
        const bool packed = c.out == AV_PIX_FMT_BGR24;
        // Wrong pixels are counted and reported once per case; an expectation for each pixel could
        // print thousands of failures.
        int wrong = 0;
        for (int y = 0; y < c.boxH; ++y)
            for (int x = 0; x < c.boxW; ++x) {
                const bool picture = x >= c.x && x < c.x + c.fitW;
                // Plane 0 is luma for YUV and the blue byte for BGR24. Either serves, as the
                // picture is grey and the border must be 0.
                const int v = out->data[0][y * out->linesize[0] + (packed ? 3 * x : x)];
                // Inside, anything from 150 up passes, leaving room for scaling and range
                // conversion of the grey 200. Outside, only exact black passes, so a single stray
                // pixel shows.
                wrong += picture ? v < 150 : v != 0;
            }
        EXPECT_EQ(wrong, 0) << "input " << c.w << "x" << c.h << " format " << c.in << " turned "
                            << c.rotation << " into format " << c.out;
    }
}

// One fitter gets wide, tall and wide input in turn. Whatever it keeps from one call to the next
// must follow the new size, and nothing of the earlier picture may remain in the bars.
TEST_F(MediaInputTest, FitterServesOtherFormatsAndChangingSizes) {
    PictureFitter fitter(64, 64, AV_PIX_FMT_YUVJ420P);
    for (const auto& [w, h] : {std::pair{64, 32}, std::pair{32, 64}, std::pair{64, 32}}) {
        AVFramePtr in = ffmpeg::MakeFrame();
        in->format = AV_PIX_FMT_BGR24;
        in->width = w;
        in->height = h;
        ASSERT_EQ(av_frame_get_buffer(in.get(), 0), 0);
        // All bytes 255 make white, three per pixel, written row by row because of possible
        // padding.
        for (int y = 0; y < h; ++y) std::memset(in->data[0] + y * in->linesize[0], 255, 3 * w);
        AVFramePtr out;
        ASSERT_EQ(fitter.Fit(*in, 0, &out), S_OK);
        ASSERT_EQ(out->format, AV_PIX_FMT_YUVJ420P);
        const auto luma = [&](int x, int y) { return out->data[0][y * out->linesize[0] + x]; };
        // White picture (full-range luma 255) on black (luma 0).
        EXPECT_GT(luma(32, 32), 240);
        if (w > h) {
            // 64 x 32 covers rows 16 to 47 of the box, so row 4 is in the upper bar. The tall
            // input covers columns 16 to 47 instead, and column 4 is black.
            EXPECT_LT(luma(32, 4), 10);
        } else {
            EXPECT_LT(luma(4, 32), 10);
        }
        // The chroma plane is 32 x 32, so (16, 16) is its middle. White has no colour, which is
        // 128 give or take rounding.
        EXPECT_NEAR(out->data[1][16 * out->linesize[1] + 16], 128, 2);
    }
}

}  // namespace
