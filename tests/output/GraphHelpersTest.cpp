// modGeneral's output-graph helpers on real graphs: which registered filters AddAviWriter makes,
// where the file name goes, and what RenderGroupPins renders, in which order.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "output/modGeneral.h"
#include "platform/editing/engine/RenderEngine.h"
#include "platform/graph/FileWriter.h"
#include "platform/renderers/Renderers.h"
#include "tests/platform/graph/GraphTestSupport.h"

using namespace graphtest;
using platform::editing::IAMTimeline;
using platform::editing::IRenderEngine;

namespace {

MediaType MjpegType() {
    MediaType t;
    t.format = MediaType::Format::Mjpeg;
    t.width = 1280;
    t.height = 720;
    t.fpsNum = 15;
    return t;
}

// An engine over a graph the test built: group i's pin is pins[i] (null: no pin for it).
class FakeEngine : public IRenderEngine {
  public:
    std::shared_ptr<IGraphBuilder> graph;
    std::vector<std::shared_ptr<IPin>> pins;
    // Counts the calls to GetFilterGraph, so a test can tell that the graph was not asked for, or
    // was asked for just once.
    int graphRequests = 0;

    HRESULT SetTimelineObject(const std::shared_ptr<IAMTimeline>&) override { return S_OK; }
    HRESULT GetTimelineObject(std::shared_ptr<IAMTimeline>*) override { return E_NOTIMPL; }
    HRESULT ConnectFrontEnd() override { return S_OK; }
    HRESULT RenderOutputPins() override { return E_NOTIMPL; }
    HRESULT GetFilterGraph(std::shared_ptr<IGraphBuilder>* g) override {
        // Counted before the outcome is known, so a request that fails counts too.
        ++graphRequests;
        *g = graph;
        return graph ? S_OK : E_FAIL;
    }
    HRESULT GetGroupOutputPin(std::int32_t group, std::shared_ptr<IPin>* pin) override {
        // A group outside the list and a null entry both fail, and *pin is left as it was.
        if (group < 0 || group >= static_cast<int>(pins.size()) || !pins[group]) return E_FAIL;
        *pin = pins[group];
        return S_OK;
    }
};

// The groups stay empty. They give the timeline its group count, while the pins to render come
// from the engine.
std::shared_ptr<IAMTimeline> TimelineWithGroups(int groups) {
    auto timeline = platform::editing::CreateTimeline();
    for (int i = 0; i < groups; ++i) {
        std::shared_ptr<platform::editing::IAMTimelineObj> group;
        timeline->CreateEmptyNode(&group, platform::editing::TIMELINE_MAJOR_TYPE_GROUP);
        timeline->AddGroup(group);
    }
    return timeline;
}

std::shared_ptr<IMediaControl> Control(const std::shared_ptr<IGraphBuilder>& graph) {
    return QueryInterface<IMediaControl>(graph);
}

// Filters of the graph by their underlying type.
template <class T>
std::vector<std::shared_ptr<T>> FiltersOf(const std::shared_ptr<IGraphBuilder>& graph) {
    // The matches keep the order of EnumFilters, so tests may pick them by index.
    std::vector<std::shared_ptr<IBaseFilter>> all;
    graph->EnumFilters(&all);
    std::vector<std::shared_ptr<T>> found;
    for (auto& f : all)
        if (auto t = std::dynamic_pointer_cast<T>(f)) found.push_back(t);
    return found;
}

// Gives an empty text for a writer that was never given a file.
QString FileOf(const std::shared_ptr<FileWriter>& writer) {
    QString path;
    writer->GetCurFile(&path);
    return path;
}

}  // namespace

TEST(GraphHelpers, WriterNameMatchesWholeIgnoringCaseAndOuterSpaces) {
    struct Case {
        const char* name;
        bool isWriter;
    } cases[] = {
        {"File writer", true},    {" File Writer ", true},   {"FILE WRITER", true},
        {"file writer 2", false}, {"my file writer", false}, {"filewriter", false},
        {"file  writer", false},
    };
    for (const auto& c : cases) {
        auto graph = CreateFilterGraph();
        // The factory makes a real FileWriter whatever the name, so the name alone decides whether
        // it is added.
        SetRegisteredFilters(graph, {{c.name, [] { return std::make_shared<FileWriter>(); }}});
        modGeneral::AddAviWriter(Control(graph), "/tmp/out.avi");
        auto writers = FiltersOf<FileWriter>(graph);
        // Outer spaces and case are ignored, but inner spaces count: " File Writer " matches,
        // while "file  writer" with two spaces and "filewriter" with none do not.
        ASSERT_EQ(writers.size(), c.isWriter ? 1u : 0u) << c.name;
        if (c.isWriter) {
            EXPECT_EQ(FileOf(writers[0]), "/tmp/out.avi") << c.name;
        }
    }
}

TEST(GraphHelpers, EveryMatchAddsAnInstanceAndTheLaterWriterGetsTheFile) {
    auto graph = CreateFilterGraph();
    auto mux = [] { return std::dynamic_pointer_cast<FilterBase>(CreateAviMux()); };
    auto writer = [] { return std::make_shared<FileWriter>(); };
    // Four of the six names match after trimming and ignoring case. The renderer and "file writer
    // 2" are there to be passed over.
    SetRegisteredFilters(graph, {{"AVI Mux", mux},
                                 {"file writer", writer},
                                 {"Video Renderer",
                                  [] {
                                      return std::dynamic_pointer_cast<FilterBase>(
                                          platform::renderers::CreateVideoRenderer());
                                  }},
                                 {" avi mux", mux},
                                 {" File Writer ", writer},
                                 {"file writer 2", writer}});
    modGeneral::AddAviWriter(Control(graph), "/tmp/show.avi");
    std::vector<std::shared_ptr<IBaseFilter>> all;
    graph->EnumFilters(&all);
    EXPECT_EQ(all.size(), 4u);  // two muxes, two writers, no renderer
    auto writers = FiltersOf<FileWriter>(graph);
    ASSERT_EQ(writers.size(), 2u);
    // The earlier writer stays in the graph without a file.
    EXPECT_EQ(FileOf(writers[0]), "");
    EXPECT_EQ(FileOf(writers[1]), "/tmp/show.avi");
}

TEST(GraphHelpers, WithoutAWriterNoFileIsSet) {
    auto graph = CreateFilterGraph();
    // The mux matches and the writer's name does not, which shows that the mux is added without
    // regard to whether a writer follows.
    SetRegisteredFilters(
        graph, {{"AVI Mux", [] { return std::dynamic_pointer_cast<FilterBase>(CreateAviMux()); }},
                {"File writer 2", [] { return std::make_shared<FileWriter>(); }}});
    modGeneral::AddAviWriter(Control(graph), "/tmp/show.avi");
    std::vector<std::shared_ptr<IBaseFilter>> all;
    graph->EnumFilters(&all);
    ASSERT_EQ(all.size(), 1u);  // the mux stays
    EXPECT_TRUE(FiltersOf<FileWriter>(graph).empty());
    modGeneral::AddAviWriter(nullptr, "/tmp/show.avi");  // no graph: nothing, no crash
}

TEST(GraphHelpers, SystemListGivesOneMuxAndOneWriter) {
    // No filters are registered here, so AddAviWriter works from the list a new graph comes with.
    auto graph = CreateFilterGraph();
    modGeneral::AddAviWriter(Control(graph), "/tmp/x.avi");
    EXPECT_EQ(FiltersOf<FileWriter>(graph).size(), 1u);
    std::vector<std::shared_ptr<IFilterInfo>> infos;
    Control(graph)->get_FilterCollection(&infos);
    ASSERT_EQ(infos.size(), 2u);
    QString first;
    infos[0]->get_Name(&first);
    // The mux was added ahead of the writer.
    EXPECT_EQ(first, "AVI Mux");
}

TEST(GraphHelpers, FindPinInfoFindsTheGraphsViewAndNothingForAForeignPin) {
    auto graph = CreateFilterGraph();
    auto source = CreateSourceFilter("S", std::make_unique<CountingProducer>(MjpegType(), 1));
    graph->AddFilter(source, "");
    auto pin = FirstPin(source, PINDIR_OUTPUT);
    auto info = modGeneral::FindPinInfo(Control(graph), pin);
    ASSERT_TRUE(info);
    std::shared_ptr<IPin> raw;
    info->get_Pin(&raw);
    // The info leads back to the very same pin object, not to a copy.
    EXPECT_EQ(raw, pin);

    auto elsewhere = CreateSourceFilter("S", std::make_unique<CountingProducer>(MjpegType(), 1));
    // This filter goes into a different graph, so its pin is a real one that the first graph does
    // not hold.
    CreateFilterGraph()->AddFilter(elsewhere, "");
    EXPECT_FALSE(modGeneral::FindPinInfo(Control(graph), FirstPin(elsewhere, PINDIR_OUTPUT)));
    EXPECT_FALSE(modGeneral::FindPinInfo(nullptr, pin));
}

TEST(GraphHelpers, TwoGroupsRenderedIntoTheMuxIndexZeroFirst) {
    auto engine = std::make_shared<FakeEngine>();
    engine->graph = CreateFilterGraph();
    auto video = CreateSourceFilter("V", std::make_unique<CountingProducer>(MjpegType(), 1));
    auto audio = CreateSourceFilter("A", std::make_unique<CountingProducer>(Pcm16Type(), 1));
    engine->graph->AddFilter(video, "");
    engine->graph->AddFilter(audio, "");
    // The place in the list is the group number: video is group 0 and audio is group 1.
    engine->pins = {FirstPin(video, PINDIR_OUTPUT), FirstPin(audio, PINDIR_OUTPUT)};
    QTemporaryDir dir;
    // The mux and the writer have to be in the graph before the pins are rendered, since rendering
    // connects to the filters it finds there.
    modGeneral::AddAviWriter(Control(engine->graph), dir.filePath("out.avi"));
    modGeneral::RenderGroupPins(engine, TimelineWithGroups(2));

    // The two sources were added first and take places 0 and 1, so the mux is at 2. The name check
    // below catches a change in that order.
    auto mux = FiltersOf<FilterBase>(engine->graph)[2];
    QString muxName;
    mux->QueryName(&muxName);
    ASSERT_EQ(muxName, "AVI Mux");
    std::map<QString, std::shared_ptr<IPin>> peers;
    for (auto& pin : mux->Pins()) {
        std::shared_ptr<IPin> peer;
        pin->ConnectedTo(&peer);
        // Keyed by pin name, with null for a pin that has no connection.
        peers[pin->Id()] = peer;
    }
    // Rendering in group order decides the mux inputs: group 0 takes the first and group 1 the
    // second. In the other order, audio would end up on "Input 01".
    EXPECT_EQ(peers["Input 01"], engine->pins[0]);
    EXPECT_EQ(peers["Input 02"], engine->pins[1]);
    EXPECT_FALSE(peers["Input 03"]);
    // The test never connects the mux to the writer itself, so this link comes from the rendering.
    EXPECT_TRUE(SameObject(peers["AVI Out"],
                           FirstPin(FiltersOf<FileWriter>(engine->graph)[0], PINDIR_INPUT)));
}

TEST(GraphHelpers, NoGroupsMeansTheGraphIsNotRequested) {
    auto engine = std::make_shared<FakeEngine>();
    engine->graph = CreateFilterGraph();
    modGeneral::RenderGroupPins(engine, TimelineWithGroups(0));
    EXPECT_EQ(engine->graphRequests, 0);
    // A missing timeline or a missing engine ends the call before the graph is requested.
    modGeneral::RenderGroupPins(engine, nullptr);
    modGeneral::RenderGroupPins(nullptr, TimelineWithGroups(1));
    EXPECT_EQ(engine->graphRequests, 0);
}

TEST(GraphHelpers, AGroupWithoutPinOrWithAForeignPinIsSkippedAndTheNextRendered) {
    auto engine = std::make_shared<FakeEngine>();
    engine->graph = CreateFilterGraph();
    auto foreign = CreateSourceFilter("F", std::make_unique<CountingProducer>(MjpegType(), 1));
    auto audio = CreateSourceFilter("A", std::make_unique<CountingProducer>(Pcm16Type(), 1));
    // The sink takes audio, so the pin of the third group has somewhere to go.
    auto audioSink = std::make_shared<CountingSink>(MediaType::Major::Audio);
    engine->graph->AddFilter(audio, "");
    engine->graph->AddFilter(audioSink, "");
    // Group 0 has no pin, group 1 has one from a filter outside the graph, and group 2 has a good
    // one. Neither of the first two may stop the loop.
    engine->pins = {nullptr, FirstPin(foreign, PINDIR_OUTPUT), FirstPin(audio, PINDIR_OUTPUT)};
    modGeneral::RenderGroupPins(engine, TimelineWithGroups(3));
    // One request serves all three groups.
    EXPECT_EQ(engine->graphRequests, 1);
    EXPECT_TRUE(audioSink->HasConnectedInput());
    std::shared_ptr<IPin> peer;
    EXPECT_EQ(FirstPin(foreign, PINDIR_OUTPUT)->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
}

TEST(GraphHelpers, AnEngineWithoutGraphRendersNothing) {
    // The graph is left null, so GetFilterGraph fails.
    auto engine = std::make_shared<FakeEngine>();
    auto audio = CreateSourceFilter("A", std::make_unique<CountingProducer>(Pcm16Type(), 1));
    engine->pins = {FirstPin(audio, PINDIR_OUTPUT)};
    modGeneral::RenderGroupPins(engine, TimelineWithGroups(1));
    // The graph was asked for once, and after the failure the pin is left unconnected although the
    // engine could supply it.
    EXPECT_EQ(engine->graphRequests, 1);
    std::shared_ptr<IPin> peer;
    EXPECT_EQ(engine->pins[0]->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
}
