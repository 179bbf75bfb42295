// The Video Renderer's window and the Audio Renderer under the offscreen platform with no sound
// device: frames shown on time and painted in their own range, the window closed by the user, twips
// placement, and both renderers consuming to the end.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QWidget>
#include <chrono>

#include "platform/renderers/AudioRenderer.h"
#include "platform/renderers/Renderers.h"
#include "platform/renderers/VideoRenderer.h"
#include "platform/toolkit/Screen.h"
#include "tests/platform/graph/AviMuxTestMedia.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

using namespace graphtest;
using namespace platform::renderers;
namespace Screen = platform::toolkit::Screen;

namespace {

// Frames of flat luma and neutral chroma at 15 fps: yuv420p, or another 4:2:0 format, tagged
// with `range`.
class RawProducer : public ISampleProducer {
  public:
    // Untagged limited-layout yuv420p is the default, so a test that passes just a count and a
    // luma leaves the range for the window to work out.
    RawProducer(int frames, int luma, AVPixelFormat format = AV_PIX_FMT_YUV420P,
                AVColorRange range = AVCOL_RANGE_UNSPECIFIED)
        : frames_(frames), luma_(luma), format_(format), range_(range) {}
    MediaType Type() const override { return RawVideoType(); }
    // An endless stream still has to report a length, so a negative count claims an hour; eight
    // frames at 15 fps give 8 / 15, about 0.53 s.
    double Duration() const override { return frames_ < 0 ? 3600.0 : double(frames_) / kFps; }
    FlowResult Next(Sample* s) override {
        // Tested before the frame count, so a cancelled stream answers Flushing and is not
        // mistaken for one that reached its end. For a negative count this is the one way the
        // stream stops.
        if (cancelled_) return FlowResult::Flushing;
        if (frames_ >= 0 && next_ >= frames_) return FlowResult::EndOfStream;
        // A new frame for each sample: one already handed downstream may still be waiting to be
        // painted and must not be overwritten.
        auto f = platform::ffmpeg::MakeFrame();
        f->width = 64;
        f->height = 36;
        f->format = format_;
        f->color_range = range_;
        av_frame_get_buffer(f.get(), 0);
        // In 4:2:0 the chroma planes have half the rows, so plane 0 fills 36 and planes 1 and 2
        // fill 18. Filling by linesize covers the row padding too. Chroma 128 is neutral, which
        // leaves a pure grey set by the luma alone.
        for (int p = 0; p < 3; ++p)
            memset(f->data[p], p ? 128 : luma_, f->linesize[p] * (p ? 18 : 36));
        s->frame = platform::ffmpeg::Share(std::move(f));
        s->index = next_;
        // The stop of frame n is computed just as the start of frame n + 1, so the stamps leave
        // neither gap nor overlap: at 15 fps frame 3 runs from 0.2 s to 4 / 15 s.
        s->start = double(next_) / kFps;
        s->stop = double(next_ + 1) / kFps;
        ++next_;
        return FlowResult::Ok;
    }
    void Cancel() override { cancelled_ = true; }

  private:
    int frames_, luma_, next_ = 0;
    AVPixelFormat format_;
    AVColorRange range_;
    // Atomic because Cancel may come from another thread than the one calling Next.
    std::atomic<bool> cancelled_{false};
};

class RendererTest : public ::testing::Test {
  protected:
    // Qt needs its application object before the first widget exists, and the video renderer
    // brings one.
    static void SetUpTestSuite() { EnsureApplication(); }

    // The renderers are kept by their concrete types next to the graph, because tests reach the
    // window through VideoRenderer and not through a graph interface.
    struct Preview {
        std::shared_ptr<IGraphBuilder> graph;
        std::shared_ptr<VideoRenderer> video;
        std::shared_ptr<AudioRenderer> audio;
    };
    // Builds and connects a preview without running it. When `video` is given, `frames` sets the
    // length of the sound alone. A negative count makes the picture endless but the sound two
    // blocks long, so such a preview does not complete by itself.
    static Preview MakePreview(int frames, std::unique_ptr<RawProducer> video = nullptr) {
        Preview p;
        p.graph = CreateFilterGraph();
        if (!video) video = std::make_unique<RawProducer>(frames, 220);
        auto v = CreateSourceFilter("V", std::move(video));
        auto a = CreateSourceFilter("A", std::make_unique<PcmProducer>(frames < 0 ? 2 : frames));
        p.video = std::dynamic_pointer_cast<VideoRenderer>(CreateVideoRenderer());
        p.audio = std::dynamic_pointer_cast<AudioRenderer>(CreateAudioRenderer());
        for (auto f : std::vector<std::shared_ptr<IBaseFilter>>{v, a, p.video, p.audio})
            p.graph->AddFilter(f, "");
        // EXPECT and not ASSERT: the fatal form returns without a value, which does not compile in
        // a function returning Preview.
        EXPECT_EQ(p.graph->Render(FirstPin(v, PINDIR_OUTPUT)), S_OK);
        EXPECT_EQ(p.graph->Render(FirstPin(a, PINDIR_OUTPUT)), S_OK);
        return p;
    }
    // The preview loop's shape: events, then a 10 ms completion wait.
    static std::int32_t Play(const std::shared_ptr<IGraphBuilder>& graph,
                             const std::function<bool()>& stop = {}) {
        auto events = QueryInterface<IMediaEvent>(graph);
        // A graph that hangs does not hang the test: after 30 seconds the loop gives up with code
        // 0, which fails a check for EC_COMPLETE.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::int32_t code = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            // The window belongs to this thread, so its painting and timers run just here, between
            // the short waits.
            QApplication::processEvents();
            events->WaitForCompletion(10, &code);
            // An empty std::function is false, and calling it would throw, hence the test of
            // `stop` before the call.
            if (code != 0 || (stop && stop())) break;
        }
        return code;
    }
};

TEST_F(RendererTest, PreviewPlaysToCompletionAndPaintsTheFrames) {
    auto p = MakePreview(8);
    auto window = QueryInterface<IVideoWindow>(p.graph);
    // Starts at a value the check would reject, so the 0 below must come from the call.
    std::int32_t visible = 1;
    ASSERT_EQ(window->get_Visible(&visible), S_OK);
    EXPECT_EQ(visible, 0);  // no window before Run
    ASSERT_EQ(QueryInterface<IMediaControl>(p.graph)->Run(), S_OK);
    ASSERT_EQ(window->get_Visible(&visible), S_OK);
    // This interface reports true as -1, not 1.
    EXPECT_EQ(visible, -1);
    EXPECT_EQ(Play(p.graph), EC_COMPLETE);
    double position = 0, duration = 0;
    QueryInterface<IMediaPosition>(p.graph)->get_CurrentPosition(&position);
    QueryInterface<IMediaPosition>(p.graph)->get_Duration(&duration);
    EXPECT_DOUBLE_EQ(position, duration);
    // Let the window's timer take the last frame, then look at the middle of the window.
    for (int i = 0; i < 10; ++i) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    QImage shot = p.video->Window()->grab().toImage();
    QColor middle = shot.pixelColor(shot.width() / 2, shot.height() / 2);
    // Luma 220 in limited range is (220 - 16) * 255 / 219, about 238. The bound of 180 leaves room
    // for rounding yet fails on a dark, unpainted window.
    EXPECT_GT(middle.lightness(), 180);
    ASSERT_EQ(window->put_Visible(0), S_OK);
    window->get_Visible(&visible);
    EXPECT_EQ(visible, 0);
    EXPECT_EQ(QueryInterface<IMediaControl>(p.graph)->Stop(), S_OK);
}

// The window reads each frame's range, by its tag or by its format: limited (the engine's
// preview frames) and full (JPEG's), every grey shown as the level it stands for.
TEST_F(RendererTest, TheWindowShowsEachFrameInItsOwnRange) {
    struct Case {
        AVPixelFormat format;
        AVColorRange range;
        int luma;
        int grey;
    };
    // Limited range maps luma to (luma - 16) * 255 / 219: 16 gives 0, 235 gives 255 and 126 gives
    // 128.1, shown as 128. Full range shows the luma itself. The untagged yuv420p row must be read
    // as limited, the untagged yuvj420p row as full, since there the format carries the range.
    const Case cases[] = {
        {AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, 16, 0},
        {AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, 235, 255},
        {AV_PIX_FMT_YUV420P, AVCOL_RANGE_UNSPECIFIED, 126, 128},
        {AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, 0, 0},
        {AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, 128, 128},
        {AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_UNSPECIFIED, 255, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << av_get_pix_fmt_name(c.format) << " range " << c.range
                                        << " luma " << c.luma);
        auto p = MakePreview(2, std::make_unique<RawProducer>(2, c.luma, c.format, c.range));
        ASSERT_EQ(QueryInterface<IMediaControl>(p.graph)->Run(), S_OK);
        EXPECT_EQ(Play(p.graph), EC_COMPLETE);
        QApplication::processEvents();
        QImage shot = p.video->Window()->grab().toImage();
        QColor middle = shot.pixelColor(shot.width() / 2, shot.height() / 2);
        // Both frames have the same luma, so it does not matter which one is on screen. The match
        // is exact in all three channels, so a colour cast fails as well as a wrong level.
        EXPECT_EQ(middle, QColor(c.grey, c.grey, c.grey))
            << "shown as " << middle.red() << "," << middle.green() << "," << middle.blue();
        EXPECT_EQ(QueryInterface<IMediaControl>(p.graph)->Stop(), S_OK);
    }
}

TEST_F(RendererTest, ClosingTheWindowMakesItInvisible) {
    // An endless picture, so the loop below cannot end because the stream ran out.
    auto p = MakePreview(-1);
    ASSERT_EQ(QueryInterface<IMediaControl>(p.graph)->Run(), S_OK);
    auto window = QueryInterface<IVideoWindow>(p.graph);
    QApplication::processEvents();
    p.video->Window()->close();  // what the user's close button does
    std::int32_t visible = -1;
    ASSERT_EQ(window->get_Visible(&visible), S_OK);
    EXPECT_EQ(visible, 0);
    // The callback ends the loop on its first round, as the window is already gone. Code 0 then
    // shows that closing the window neither completed nor aborted the graph.
    EXPECT_EQ(Play(p.graph,
                   [&] {
                       std::int32_t v = -1;
                       return window->get_Visible(&v) != S_OK || v == 0;
                   }),
              0);
    EXPECT_EQ(QueryInterface<IMediaControl>(p.graph)->Stop(), S_OK);
}

TEST_F(RendererTest, LeftAndTopAreTwipsAsTheToolkitCountsThem) {
    auto p = MakePreview(2);
    ASSERT_EQ(QueryInterface<IMediaControl>(p.graph)->Run(), S_OK);
    auto window = QueryInterface<IVideoWindow>(p.graph);
    // An inch has 1440 twips: at 96 dots per inch a pixel is 15, so 150 pixels are 2250 twips and
    // 90 are 1350.
    double twipsPerPixel = 1440.0 / p.video->Window()->screen()->logicalDotsPerInch();
    ASSERT_EQ(window->put_Left(static_cast<int>(150 * twipsPerPixel)), S_OK);
    ASSERT_EQ(window->put_Top(static_cast<int>(90 * twipsPerPixel)), S_OK);
    EXPECT_EQ(p.video->Window()->x(), 150);
    EXPECT_EQ(p.video->Window()->y(), 90);
    std::int32_t left = 0;
    window->get_Left(&left);
    // The window stands on whole pixels, so the value read back may differ from the one set by up
    // to a pixel's worth of twips.
    EXPECT_NEAR(left, 150 * twipsPerPixel, twipsPerPixel);

    // One conversion for the forms and the video window: a scale pinned in the toolkit holds
    // for both.
    Screen::OverrideTwipsPerPixel(10.0f);
    // At 10 twips a pixel, 1000 becomes 100 pixels and 500 becomes 50, whatever the screen's
    // resolution.
    ASSERT_EQ(window->put_Left(1000), S_OK);
    ASSERT_EQ(window->put_Top(500), S_OK);
    EXPECT_EQ(p.video->Window()->x(), 100);
    EXPECT_EQ(p.video->Window()->y(), 50);
    std::int32_t top = 0;
    window->get_Top(&top);
    EXPECT_EQ(top, 500);
    // The pinned scale lives outside the graph and would reach later tests, so it is set back to 0
    // here.
    Screen::OverrideTwipsPerPixel(0.0f);
    EXPECT_EQ(Play(p.graph), EC_COMPLETE);
}

TEST_F(RendererTest, AudioAloneConsumesToTheEnd) {
    auto graph = CreateFilterGraph();
    auto a = CreateSourceFilter("A", std::make_unique<PcmProducer>(6));
    auto audio = CreateAudioRenderer();
    graph->AddFilter(a, "");
    graph->AddFilter(audio, "");
    ASSERT_EQ(graph->Render(FirstPin(a, PINDIR_OUTPUT)), S_OK);
    ASSERT_EQ(QueryInterface<IMediaControl>(graph)->Run(), S_OK);
    EXPECT_EQ(Play(graph), EC_COMPLETE);
    std::int32_t visible = 0;
    // The graph hands out the window interface even without a video renderer; the missing window
    // shows up as an error from the call itself.
    EXPECT_EQ(QueryInterface<IVideoWindow>(graph)->get_Visible(&visible), E_NOINTERFACE);
}

TEST_F(RendererTest, StopDuringAPacedPreviewReturnsPromptly) {
    auto p = MakePreview(-1);
    auto control = QueryInterface<IMediaControl>(p.graph);
    ASSERT_EQ(control->Run(), S_OK);
    // The start time is captured when the lambda is made, so Stop comes after some 200 ms of
    // running, while the endless picture is still being paced by the clock.
    Play(p.graph, [start = std::chrono::steady_clock::now()] {
        return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(200);
    });
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(control->Stop(), S_OK);
    // Five seconds is generous for a busy machine yet far below the hour this stream claims to
    // last, so a Stop that waited for the stream would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    // `p.video` and `p.audio` still hold the renderers, so the graph goes first and the window
    // outlives it.
    p.graph.reset();  // release on the window thread with the window still there
}

}  // namespace
