// The group producers of both render engines, pulled directly: which picture each frame shows,
// shared packets for stills and gaps, clips cut and held, sound in its spans.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <set>

#include "platform/editing/engine/AudioProducer.h"
#include "platform/editing/engine/RenderEngine.h"
#include "platform/editing/engine/VideoProducer.h"
#include "platform/editing/media/ClipDecoder.h"
#include "platform/editing/media/MediaDet.h"
#include "platform/editing/media/MediaInput.h"
#include "platform/editing/timeline/GroupPlan.h"
#include "platform/ffmpeg/FfmpegPtr.h"
#include "tests/support/MediaInputMedia.h"

using namespace platform;
using namespace platform::editing;
using graph::FlowResult;
using graph::Sample;

namespace {

class RenderProducer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir();
        ASSERT_TRUE(dir_->isValid());
        const QString d = dir_->path();
        photo_ = d + "/photo.jpg";
        ASSERT_TRUE(testmedia::SaveJpeg(testmedia::TwoColour(800, 600, Qt::red, Qt::blue), photo_));
        // 0.3 s yellow then 0.3 s green, with sound: shorter than its span below.
        shortClip_ = d + "/short.mp4";
        ASSERT_TRUE(testmedia::FromFixture("yellow-green-sound.mp4", shortClip_));
        // 1.5 s white then 1.5 s magenta, silent: longer than its span.
        longClip_ = d + "/long.mp4";
        ASSERT_TRUE(testmedia::FromFixture("white-magenta-silent.mp4", longClip_));
        // Moving pictures at 30 fps with B-frames, some of them not referenced: in MP4 (units
        // with length prefixes) and in MPEG-TS (start codes).
        for (const QString& name : {QString("bframes.mp4"), QString("bframes.ts")}) {
            ASSERT_TRUE(testmedia::FromFixture(name, d + "/" + name));
        }
        broken_ = d + "/broken.mp4";
        QByteArray bytes = testmedia::ReadBytes(shortClip_);
        ASSERT_TRUE(testmedia::WriteBytes(broken_, bytes.left(bytes.size() / 3).mid(64)));
    }
    static void TearDownTestSuite() { delete dir_; }

    // photo [0, 0.4), gap [0.4, 0.6), short clip [0.6, 1.6), long clip [1.6, 2.2),
    // broken [2.2, 2.4).
    static GroupPlan Plan(bool audio) {
        GroupPlan plan;
        plan.audio = audio;
        plan.frameCount = FrameAtOrAfter(2.4, plan.format.frameRate);
        plan.sources = {
            {photo_, 0, 0.4}, {shortClip_, 0.6, 1.6}, {longClip_, 1.6, 2.2}, {broken_, 2.2, 2.4}};
        PlanRuns(&plan);
        return plan;
    }

    static std::vector<Sample> PullAll(graph::ISampleProducer& producer) {
        std::vector<Sample> samples;
        for (;;) {
            Sample s;
            const FlowResult r = producer.Next(&s);
            if (r != FlowResult::Ok) {
                EXPECT_EQ(r, FlowResult::EndOfStream);
                return samples;
            }
            samples.push_back(s);
        }
    }

    static inline QTemporaryDir* dir_ = nullptr;
    static inline QString photo_, shortClip_, longClip_, broken_;
};

ffmpeg::AVFramePtr DecodeMjpeg(const AVPacket& packet) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    ffmpeg::AVCodecContextPtr ctx(avcodec_alloc_context3(codec));
    EXPECT_EQ(avcodec_open2(ctx.get(), codec, nullptr), 0);
    EXPECT_EQ(avcodec_send_packet(ctx.get(), &packet), 0);
    ffmpeg::AVFramePtr frame = ffmpeg::MakeFrame();
    EXPECT_EQ(avcodec_receive_frame(ctx.get(), frame.get()), 0);
    return frame;
}

// PSNR of the luma and chroma planes of two 4:2:0 pictures of one size.
double Psnr(const AVFrame& a, const AVFrame& b) {
    double sum = 0;
    std::int64_t n = 0;
    for (int p = 0; p < 3; ++p) {
        const int w = p ? (a.width + 1) / 2 : a.width, h = p ? (a.height + 1) / 2 : a.height;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double d =
                    a.data[p][y * a.linesize[p] + x] - b.data[p][y * b.linesize[p] + x];
                sum += d * d;
                ++n;
            }
    }
    const double mse = sum / n;
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

ffmpeg::AVFramePtr Expected(const QString& path, double time, AVPixelFormat format) {
    ffmpeg::AVFramePtr frame;
    EXPECT_EQ(media::DecodeFittedPicture(path, time, OutputFormat{}.width, OutputFormat{}.height,
                                         format, &frame),
              S_OK);
    return frame;
}

bool IsBlack(const AVFrame& f, int blackY) {
    for (int y = 0; y < f.height; y += 37)
        for (int x = 0; x < f.width; x += 41)
            if (std::abs(f.data[0][y * f.linesize[0] + x] - blackY) > 3) return false;
    return true;
}

TEST_F(RenderProducer, ClipsSkipOnlyPicturesNoAskedTimeShows) {
    struct {
        const char* file;
        double fps, start;
        int count;
        bool skips;
    } cases[] = {
        {"bframes.mp4", 15, 0, 30, true},     // half the clip's rate
        {"bframes.mp4", 10, 0.35, 16, true},  // another rate, from within
        {"bframes.mp4", 30, 0, 60, false},    // every picture is seen
        {"bframes.ts", 15, 0, 30, true},
        {"bframes.mp4", 15, 1.5, 20, true},  // after a seek, and past the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.fps));
        const QString path = dir_->filePath(c.file);
        auto timeOf = [&](std::int64_t k) { return c.start + static_cast<double>(k) / c.fps; };
        ClipDecoder all, some;
        ASSERT_EQ(all.Open(path, 1), S_OK);
        ASSERT_EQ(some.Open(path, 1), S_OK);
        some.WillAsk(timeOf, c.count);
        std::int64_t lastAll = -1, lastSome = -1;
        for (int k = 0; k < c.count; ++k) {
            const AVFrame *a = nullptr, *b = nullptr;
            std::int64_t serialA = 0, serialB = 0;
            ASSERT_EQ(all.FrameAt(timeOf(k), &a, &serialA), S_OK);
            ASSERT_EQ(some.FrameAt(timeOf(k), &b, &serialB), S_OK);
            ASSERT_TRUE(a && b);
            EXPECT_EQ(a->pts, b->pts) << "frame " << k;
            EXPECT_EQ(serialA != lastAll, serialB != lastSome) << "frame " << k;
            lastAll = serialA;
            lastSome = serialB;
            for (int y = 0; y < a->height; ++y)
                ASSERT_EQ(std::memcmp(a->data[0] + y * a->linesize[0],
                                      b->data[0] + y * b->linesize[0], a->width),
                          0)
                    << "frame " << k;
        }
        EXPECT_EQ(all.Skipped(), 0);
        EXPECT_EQ(some.Skipped() > 0, c.skips) << some.Skipped();
    }
}

TEST_F(RenderProducer, SmartVideoShowsEachSourceInItsSpanAndReusesPackets) {
    auto producer = CreateVideoProducer(Plan(false), VideoOutput::Mjpeg);
    EXPECT_EQ(producer->Type().format, graph::MediaType::Format::Mjpeg);
    EXPECT_EQ(producer->Type().fpsNum, 15);
    const auto samples = PullAll(*producer);
    ASSERT_EQ(samples.size(), 36u);
    for (std::size_t n = 0; n < samples.size(); ++n) {
        ASSERT_TRUE(samples[n].packet) << n;
        EXPECT_EQ(samples[n].index, static_cast<std::int64_t>(n));
        EXPECT_NEAR(samples[n].start, n / 15.0, 1e-9);
        EXPECT_TRUE(samples[n].packet->flags & AV_PKT_FLAG_KEY);
    }
    // The photo: one packet for its 6 frames, matching its fitted picture.
    for (int n = 1; n < 6; ++n) EXPECT_EQ(samples[n].packet, samples[0].packet);
    EXPECT_GE(Psnr(*DecodeMjpeg(*samples[3].packet), *Expected(photo_, 0, AV_PIX_FMT_YUVJ420P)),
              30.0);
    // The gap and the broken file: the one black packet.
    for (int n : {6, 7, 8, 33, 34, 35}) {
        EXPECT_EQ(samples[n].packet, samples[6].packet) << n;
    }
    EXPECT_TRUE(IsBlack(*DecodeMjpeg(*samples[7].packet), 0));
    // The short clip: its pictures in order, then its last one held to the span's end.
    EXPECT_GE(Psnr(*DecodeMjpeg(*samples[9 + 2].packet),
                   *Expected(shortClip_, 2 / 15.0, AV_PIX_FMT_YUVJ420P)),
              30.0);
    EXPECT_GE(Psnr(*DecodeMjpeg(*samples[9 + 6].packet),
                   *Expected(shortClip_, 0.45, AV_PIX_FMT_YUVJ420P)),
              30.0);
    for (int n = 9 + 9; n < 24; ++n) EXPECT_EQ(samples[n].packet, samples[17].packet) << n;
    // The long clip is cut: only its first colour shows, never the second.
    const auto white = Expected(longClip_, 0.2, AV_PIX_FMT_YUVJ420P);
    const auto magenta = Expected(longClip_, 2.0, AV_PIX_FMT_YUVJ420P);
    for (int n = 24; n < 33; ++n) {
        const auto got = DecodeMjpeg(*samples[n].packet);
        EXPECT_GE(Psnr(*got, *white), 30.0) << n;
        EXPECT_LT(Psnr(*got, *magenta), 20.0) << n;
    }
}

TEST_F(RenderProducer, PlainVideoGivesRawFramesSharedWhileAPictureStays) {
    auto producer = CreateVideoProducer(Plan(false), VideoOutput::RawFrames);
    EXPECT_EQ(producer->Type().format, graph::MediaType::Format::RawVideo);
    const auto samples = PullAll(*producer);
    ASSERT_EQ(samples.size(), 36u);
    for (auto& s : samples) {
        ASSERT_TRUE(s.frame);
        EXPECT_EQ(s.frame->format, AV_PIX_FMT_YUV420P);
        EXPECT_EQ(s.frame->width, OutputFormat{}.width);
        EXPECT_EQ(s.frame->height, OutputFormat{}.height);
    }
    EXPECT_EQ(samples[5].frame, samples[0].frame);
    EXPECT_GE(Psnr(*samples[2].frame, *Expected(photo_, 0, AV_PIX_FMT_YUV420P)), 30.0);
    EXPECT_TRUE(IsBlack(*samples[7].frame, 16));
    EXPECT_GE(Psnr(*samples[28].frame, *Expected(longClip_, 0.27, AV_PIX_FMT_YUV420P)), 30.0);
}

double Rms(const std::vector<Sample>& samples, std::size_t first, std::size_t end) {
    double sum = 0;
    std::int64_t n = 0;
    for (std::size_t i = first; i < end; ++i) {
        const auto* pcm = reinterpret_cast<const std::int16_t*>(samples[i].frame->data[0]);
        for (int k = 0; k < samples[i].frame->nb_samples * 2; ++k, ++n)
            sum += double(pcm[k]) * pcm[k];
    }
    return n ? std::sqrt(sum / n) : 0;
}

TEST_F(RenderProducer, SoundLiesInItsClipsSpanOnTheFrameGrid) {
    auto producer = CreateAudioProducer(Plan(true));
    EXPECT_EQ(producer->Type().format, graph::MediaType::Format::Pcm16);
    const auto blocks = PullAll(*producer);
    ASSERT_EQ(blocks.size(), 36u);
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        EXPECT_EQ(blocks[k].index, static_cast<std::int64_t>(k) * 2940);
        EXPECT_EQ(blocks[k].count, 2940);
        ASSERT_EQ(blocks[k].frame->nb_samples, 2940);
    }
    EXPECT_EQ(Rms(blocks, 0, 9), 0.0);      // the photo and the gap are silent
    EXPECT_GT(Rms(blocks, 9, 17), 1000.0);  // the tone of the short clip (0.6 s = 9 frames)
    EXPECT_LT(Rms(blocks, 19, 24), 1.0);    // after its sound ended
    EXPECT_EQ(Rms(blocks, 24, 36), 0.0);    // silent long clip, broken file
}

TEST_F(RenderProducer, CancelEndsAPullPromptly) {
    GroupPlan plan;
    plan.frameCount = 15 * 60;
    plan.sources = {{longClip_, 0, 60}};
    PlanRuns(&plan);
    auto producer = CreateVideoProducer(std::move(plan), VideoOutput::RawFrames);
    Sample s;
    ASSERT_EQ(producer->Next(&s), FlowResult::Ok);
    producer->Cancel();
    EXPECT_EQ(producer->Next(&s), FlowResult::Flushing);
    producer.reset();  // joins the workers decoding ahead; a hang here fails by time-out
}

}  // namespace

// The thumbnail's answer (the detector: a still has no length) and the render's (a still is one
// packet for its whole span, a clip a packet for each picture it shows) agree for every kind of
// file. Both ask media::IsStill; this keeps a second rule from creeping back into either.
TEST_F(RenderProducer, ThumbnailAndRenderAgreeOnStillOrClip) {
    const QString d = dir_->path();
    const QString jpegNamedAvi = d + "/photo-named.avi";
    ASSERT_TRUE(QFile::copy(photo_, jpegNamedAvi));
    ASSERT_TRUE(testmedia::SaveJpeg(testmedia::TwoColour(200, 100, Qt::red, Qt::blue),
                                    d + "/turned.jpg", 6));
    ASSERT_TRUE(testmedia::SaveJpeg(testmedia::TwoColour(64, 48, Qt::white, Qt::black)
                                        .convertToFormat(QImage::Format_Grayscale8),
                                    d + "/grey.jpg"));
    ASSERT_TRUE(testmedia::TwoColour(90, 160, Qt::green, Qt::green).save(d + "/tall.png"));
    ASSERT_TRUE(testmedia::TwoColour(100, 100, Qt::blue, Qt::blue).save(d + "/square.bmp"));
    const struct {
        const char* fixture;  // copied from the media fixture; null: made above
        const char* name;
        bool still;
        bool moves;  // more than one picture in the span below
    } cases[] = {
        {nullptr, "photo.jpg", true, false},
        {nullptr, "photo-named.avi", true, false},
        {nullptr, "turned.jpg", true, false},
        {nullptr, "grey.jpg", true, false},
        {nullptr, "tall.png", true, false},
        {nullptr, "square.bmp", true, false},
        {"full-chroma.jpg", "full-chroma.jpg", true, false},
        {"wide.gif", "wide.gif", false, false},  // a GIF may move: a clip of one picture
        {nullptr, "short.mp4", false, true},
        {nullptr, "long.mp4", false, true},
        {"clip-64x48-silent.mkv", "silent.mkv", false, true},
        {"clip-64x48.vob", "program.mpg", false, true},
        {"clip-64x48-mjpeg-silent.avi", "mjpeg.avi", false, true},
        {"rotated.mp4", "rotated.mp4", false, true},
        {"anamorphic.mp4", "anamorphic.mp4", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = d + "/" + c.name;
        if (c.fixture) {
            ASSERT_TRUE(testmedia::FromFixture(c.fixture, path));
        }

        auto det = CreateMediaDet();
        ASSERT_EQ(det->put_Filename(path), S_OK);
        QString type;
        ASSERT_EQ(det->get_StreamTypeB(&type), S_OK);
        ASSERT_EQ(type, kMediaTypeVideo);
        double length = -1;
        ASSERT_EQ(det->get_StreamLength(&length), S_OK);
        EXPECT_EQ(length == 0.0, c.still) << "detector length " << length;

        ClipDecoder decoder;
        ASSERT_EQ(decoder.Open(path, 1), S_OK);
        EXPECT_EQ(decoder.IsStill(), c.still) << "clip decoder";

        // 1.6 s of it: one packet for a still or a clip of one picture.
        GroupPlan plan;
        plan.frameCount = 24;
        plan.sources = {{path, 0, 1.6}};
        PlanRuns(&plan);
        auto producer = CreateVideoProducer(std::move(plan), VideoOutput::Mjpeg);
        std::set<const AVPacket*> packets;
        for (const Sample& s : PullAll(*producer)) packets.insert(s.packet.get());
        EXPECT_EQ(packets.size() > 1, c.moves) << "render: " << packets.size() << " packets";
    }
}
