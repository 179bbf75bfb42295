// The plain render engine's default rendering: RenderOutputPins puts a "Video Renderer" and an
// "Audio Renderer" on the groups' pins, the preview graph plays to completion under the
// offscreen platform with no sound device, and the window shows the sources' colours.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/editing/engine/RenderEngine.h"
#include "platform/editing/timeline/Timeline.h"
#include "platform/renderers/Renderers.h"
#include "platform/renderers/VideoRenderer.h"
#include "tests/platform/graph/GraphTestSupport.h"
#include "tests/support/MediaInputMedia.h"

using namespace platform;
using namespace platform::editing;
using namespace platform::graph;

namespace {

// Each group shows (or plays) one source over [0, kSeconds).
constexpr double kSeconds = 0.4;

std::shared_ptr<IAMTimeline> TimelineOf(
    const std::vector<std::pair<std::int32_t, QString>>& groups) {
    auto timeline = CreateTimeline();
    for (const auto& [kind, path] : groups) {
        std::shared_ptr<IAMTimelineObj> group, track, source;
        EXPECT_EQ(timeline->CreateEmptyNode(&group, TIMELINE_MAJOR_TYPE_GROUP), S_OK);
        EXPECT_EQ(QueryInterface<IAMTimelineGroup>(group)->SetMediaTypeForVB(kind), S_OK);
        EXPECT_EQ(timeline->AddGroup(group), S_OK);
        timeline->CreateEmptyNode(&track, TIMELINE_MAJOR_TYPE_TRACK);
        EXPECT_EQ(QueryInterface<IAMTimelineComp>(group)->VTrackInsBefore(track, -1), S_OK);
        timeline->CreateEmptyNode(&source, TIMELINE_MAJOR_TYPE_SOURCE);
        EXPECT_EQ(QueryInterface<IAMTimelineSrc>(source)->SetMediaName(path), S_OK);
        EXPECT_EQ(source->SetStartStop2(0, kSeconds), S_OK);
        EXPECT_EQ(QueryInterface<IAMTimelineTrack>(track)->SrcAdd(source), S_OK);
    }
    return timeline;
}

// The engine after ConnectFrontEnd and RenderOutputPins on a fresh plain engine.
std::shared_ptr<IRenderEngine> Rendered(const std::shared_ptr<IAMTimeline>& timeline) {
    auto engine = CreateRenderEngine();
    EXPECT_EQ(engine->SetTimelineObject(timeline), S_OK);
    EXPECT_EQ(engine->ConnectFrontEnd(), S_OK);
    EXPECT_EQ(engine->RenderOutputPins(), S_OK);
    return engine;
}

// Name of the filter whose input group `group`'s output pin feeds; empty when unconnected.
QString RendererOf(IRenderEngine& engine, std::int32_t group) {
    std::shared_ptr<IPin> out, in;
    std::shared_ptr<IBaseFilter> filter;
    QString name;
    if (FAILED(engine.GetGroupOutputPin(group, &out)) || FAILED(out->ConnectedTo(&in)) || !in ||
        FAILED(in->QueryFilter(&filter)) || FAILED(filter->QueryName(&name)))
        return {};
    return name;
}

// Waits, painting, for a running graph to complete; the event code (0 after 30 s).
std::int32_t WaitForEnd(const std::shared_ptr<IGraphBuilder>& graph) {
    std::int32_t code = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (code == 0 && std::chrono::steady_clock::now() < deadline) {
        QApplication::processEvents();
        QueryInterface<IMediaEvent>(graph)->WaitForCompletion(10, &code);
    }
    return code;
}

// The video window of a graph's "Video Renderer"; null when there is none.
QWidget* VideoWindowOf(IGraphBuilder& graph) {
    std::vector<std::shared_ptr<IBaseFilter>> filters;
    graph.EnumFilters(&filters);
    for (const auto& filter : filters)
        if (auto video = std::dynamic_pointer_cast<platform::renderers::VideoRenderer>(filter))
            return video->Window();
    return nullptr;
}

class RenderEngineTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        graphtest::EnsureApplication();
        platform::renderers::RegisterRenderers();
        dir_ = new QTemporaryDir();
        ASSERT_TRUE(dir_->isValid());
        photo_ = dir_->filePath("photo.jpg");
        ASSERT_TRUE(testmedia::SaveJpeg(testmedia::TwoColour(320, 240, Qt::red, Qt::blue), photo_));
        tone_ = dir_->filePath("tone.wav");
        static_assert(kSeconds == 0.4, "the fixture's tone lasts 0.4 s");
        ASSERT_TRUE(testmedia::FromFixture("tone-0.4s.wav", tone_));
    }
    static void TearDownTestSuite() { delete dir_; }

    static inline QTemporaryDir* dir_ = nullptr;
    static inline QString photo_, tone_;
};

TEST_F(RenderEngineTest, OutputPinsGoToTheVideoAndAudioRenderersAndPlayToCompletion) {
    auto engine = Rendered(TimelineOf({{kGroupVideo, photo_}, {kGroupAudio, tone_}}));
    EXPECT_EQ(RendererOf(*engine, 0), "Video Renderer");
    EXPECT_EQ(RendererOf(*engine, 1), "Audio Renderer");
    std::shared_ptr<IGraphBuilder> graph;
    ASSERT_EQ(engine->GetFilterGraph(&graph), S_OK);
    std::vector<std::shared_ptr<IBaseFilter>> filters;
    graph->EnumFilters(&filters);
    EXPECT_EQ(filters.size(), 4u);  // two sources, two renderers: nothing left over

    ASSERT_EQ(QueryInterface<IMediaControl>(graph)->Run(), S_OK);
    std::int32_t visible = 0;
    EXPECT_EQ(QueryInterface<IVideoWindow>(graph)->get_Visible(&visible), S_OK);
    EXPECT_EQ(visible, -1);
    EXPECT_EQ(WaitForEnd(graph), EC_COMPLETE);
    double position = 0;
    QueryInterface<IMediaPosition>(graph)->get_CurrentPosition(&position);
    EXPECT_NEAR(position, kSeconds, 1.0 / 15);
    QueryInterface<IMediaControl>(graph)->Stop();
}

TEST_F(RenderEngineTest, SoundOnlyTimelineHasNoVideoWindow) {
    auto engine = Rendered(TimelineOf({{kGroupAudio, tone_}}));
    EXPECT_EQ(RendererOf(*engine, 0), "Audio Renderer");
    std::shared_ptr<IGraphBuilder> graph;
    ASSERT_EQ(engine->GetFilterGraph(&graph), S_OK);
    std::int32_t visible = 0;
    EXPECT_TRUE(FAILED(QueryInterface<IVideoWindow>(graph)->get_Visible(&visible)));
    EXPECT_TRUE(FAILED(QueryInterface<IVideoWindow>(graph)->put_Left(0)));
}

// A flat photo, previewed: every pixel of the window shows its colour as the YUV it travels in
// can carry it (black and white exactly).
TEST_F(RenderEngineTest, PreviewWindowShowsTheSourcesColours) {
    struct Case {
        QColor colour;
        int tolerance;  // per channel
    };
    const Case cases[] = {
        {QColor(0, 0, 0), 0},
        {QColor(255, 255, 255), 0},
        {QColor(128, 128, 128), 1},
        {QColor(255, 0, 0), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colour.name().toStdString());
        // 16:9, so that the picture fills the frame and the window, with no bars.
        QImage flat(320, 180, QImage::Format_RGB32);
        flat.fill(c.colour);
        const QString path = dir_->filePath(c.colour.name().mid(1) + ".png");
        ASSERT_TRUE(flat.save(path));
        auto engine = Rendered(TimelineOf({{kGroupVideo, path}}));
        std::shared_ptr<IGraphBuilder> graph;
        ASSERT_EQ(engine->GetFilterGraph(&graph), S_OK);
        ASSERT_EQ(QueryInterface<IMediaControl>(graph)->Run(), S_OK);
        ASSERT_EQ(WaitForEnd(graph), EC_COMPLETE);
        QApplication::processEvents();
        QWidget* window = VideoWindowOf(*graph);
        ASSERT_NE(window, nullptr);
        const QImage shot = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(shot.isNull());
        int worst = 0;
        QColor worstColour = c.colour;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor got = shot.pixelColor(x, y);
                const int off = std::max({std::abs(got.red() - c.colour.red()),
                                          std::abs(got.green() - c.colour.green()),
                                          std::abs(got.blue() - c.colour.blue())});
                if (off > worst) {
                    worst = off;
                    worstColour = got;
                }
            }
        EXPECT_LE(worst, c.tolerance) << "shown as " << worstColour.red() << ","
                                      << worstColour.green() << "," << worstColour.blue();
        QueryInterface<IMediaControl>(graph)->Stop();
    }
}

}  // namespace
