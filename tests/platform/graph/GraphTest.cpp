// The filter graph with synthetic sources and counting sinks: streaming, completion, position,
// stopping and releasing a running graph, connection rules and the automation views.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/platform/graph/GraphTestSupport.h"

using namespace graphtest;

namespace {

// These tests push counted samples from synthetic sources into counting sinks and compare the
// counts with the graph's events, position and failure record. MakeChain builds the usual pair of
// one source and one sink, while tests about several filters or about connecting them build their
// graph by hand. Filters are added first, then rendered, then run, since rendering looks for a
// sink among the filters already in the graph. Control, events and position are all reached by
// querying the graph object, and the sink is kept beside it so its counters can be read
// afterwards.
struct Chain {
    std::shared_ptr<IGraphBuilder> graph;
    std::shared_ptr<CountingSink> sink;
};

// Failures are recorded with EXPECT because an ASSERT cannot be used in a function that returns a
// value. With paced set, the sink takes frames at real-time speed instead of as fast as they come.
Chain MakeChain(std::unique_ptr<ISampleProducer> producer, bool paced = false) {
    Chain c;
    c.graph = CreateFilterGraph();
    auto source = CreateSourceFilter("Source", std::move(producer));
    c.sink = std::make_shared<CountingSink>(MediaType::Major::Video, paced);
    EXPECT_EQ(c.graph->AddFilter(source, "Source"), S_OK);
    EXPECT_EQ(c.graph->AddFilter(c.sink, "Sink"), S_OK);
    // Only the source's output pin is named; the graph itself has to find the sink, which is why
    // both filters are added before this.
    EXPECT_EQ(c.graph->Render(FirstPin(source, PINDIR_OUTPUT)), S_OK);
    return c;
}

// Waits up to 20 s and expects S_OK, so a timeout is recorded as a failure here, whatever the
// caller does with the code.
std::int32_t WaitLong(const std::shared_ptr<IGraphBuilder>& graph) {
    std::int32_t code = -1;
    EXPECT_EQ(QueryInterface<IMediaEvent>(graph)->WaitForCompletion(20000, &code), S_OK);
    return code;
}

}  // namespace

TEST(Graph, StreamsEveryFrameThenCompletesWithPositionAtDuration) {
    // At 15 fps, 45 frames last 3.0 s. The duration is read before Run, so it has to come from the
    // source and not from what was streamed.
    auto c = MakeChain(std::make_unique<CountingProducer>(RawVideoType(), 45));
    auto position = QueryInterface<IMediaPosition>(c.graph);
    double duration = 0, at = -1;
    ASSERT_EQ(position->get_Duration(&duration), S_OK);
    EXPECT_DOUBLE_EQ(duration, 3.0);

    ASSERT_EQ(QueryInterface<IMediaControl>(c.graph)->Run(), S_OK);
    EXPECT_EQ(WaitLong(c.graph), EC_COMPLETE);
    EXPECT_EQ(c.sink->received, 45);
    EXPECT_TRUE(c.sink->ended);
    ASSERT_EQ(position->get_CurrentPosition(&at), S_OK);
    // The last frame starts at 44 / 15 = 2.93 s, so a position taken from frame starts would stop
    // short of the duration.
    EXPECT_DOUBLE_EQ(at, duration);
    EXPECT_EQ(QueryInterface<IMediaControl>(c.graph)->Stop(), S_OK);
}

TEST(Graph, PositionStaysBelowDurationUntilComplete) {
    // Paced at real time: 15 frames take one second; sample it on the way.
    auto c = MakeChain(std::make_unique<CountingProducer>(RawVideoType(), 15), true);
    auto position = QueryInterface<IMediaPosition>(c.graph);
    auto events = QueryInterface<IMediaEvent>(c.graph);
    ASSERT_EQ(QueryInterface<IMediaControl>(c.graph)->Run(), S_OK);
    std::int32_t code = 0;
    double last = 0;
    // Each wait of 20 ms that times out answers S_FALSE and gives one sample of the position. The
    // loop ends as soon as the graph reports any event.
    while (events->WaitForCompletion(20, &code) == S_FALSE) {
        EXPECT_EQ(code, 0);
        double at = 0;
        position->get_CurrentPosition(&at);
        EXPECT_GE(at, last);
        // The duration is 1.0 s, so this is the progress in percent. The cast to float matters: a
        // double such as 99.999999 rounds to 100.0f, so a position only a hair below the end would
        // fail too.
        EXPECT_LT(static_cast<float>(at * 100 / 1.0), 100.0f);
        last = at;
    }
    EXPECT_EQ(code, EC_COMPLETE);
    // Without this, a position stuck at 0 would pass every check in the loop.
    EXPECT_GT(last, 0.0);
}

TEST(Graph, TimeoutAnswersSFalseAndCodeZero) {
    // The source is endless, so the graph cannot complete within the 10 ms wait.
    auto c = MakeChain(std::make_unique<CountingProducer>(RawVideoType(), -1));
    ASSERT_EQ(QueryInterface<IMediaControl>(c.graph)->Run(), S_OK);
    // Starting from 7 shows that a timeout writes 0 to the code and does not leave it alone.
    std::int32_t code = 7;
    EXPECT_EQ(QueryInterface<IMediaEvent>(c.graph)->WaitForCompletion(10, &code), S_FALSE);
    EXPECT_EQ(code, 0);
}

TEST(Graph, ProducerErrorAbortsTheGraphAndSaysWhichSourceAndWhen) {
    // The source has 30 frames to give but fails once 10 are delivered.
    auto c = MakeChain(std::make_unique<CountingProducer>(RawVideoType(), 30, 10));
    auto events = QueryInterface<IMediaEvent>(c.graph);
    StreamFailure failure;
    // Setting a wrong kind first shows that GetFailure clears the record even when there is
    // nothing to report.
    failure.kind = StreamFailure::Kind::Write;
    EXPECT_EQ(events->GetFailure(&failure), S_FALSE);  // nothing failed yet
    EXPECT_EQ(failure.kind, StreamFailure::Kind::None);
    ASSERT_EQ(QueryInterface<IMediaControl>(c.graph)->Run(), S_OK);
    EXPECT_EQ(WaitLong(c.graph), EC_ERRORABORT);
    EXPECT_EQ(c.sink->received, 10);
    // An abort must not reach the sink as a normal end of stream, or a sink could take a cut-off
    // stream for a whole one.
    EXPECT_FALSE(c.sink->ended);
    ASSERT_EQ(events->GetFailure(&failure), S_OK);
    EXPECT_EQ(failure.kind, StreamFailure::Kind::Read);
    EXPECT_EQ(failure.source, "Source");
    EXPECT_DOUBLE_EQ(failure.time, 10 / 15.0);  // the stream time the source had delivered
    // The time is rounded to two decimals: 10 / 15 = 0.666... becomes 0.67.
    EXPECT_EQ(failure.Text(), "cannot read the Source source at 0.67 s: failed");
}

TEST(Graph, StopMidStreamCancelsAndJoins) {
    // The endless source means that only Stop can end this stream.
    auto c = MakeChain(std::make_unique<CountingProducer>(RawVideoType(), -1), true);
    auto control = QueryInterface<IMediaControl>(c.graph);
    ASSERT_EQ(control->Run(), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(control->Stop(), S_OK);
    // The limit is generous for slow machines, yet a Stop that waited for the source to finish by
    // itself would never return.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    // The count is taken after Stop. A paced frame comes every 67 ms, so a stream still alive
    // would add at least one during the next 100 ms.
    int received = c.sink->received;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(c.sink->received, received);  // nothing streams after Stop
    EXPECT_FALSE(c.sink->ended);
    // Stopping is final: a graph that has been stopped refuses to run again.
    EXPECT_EQ(control->Run(), VFW_E_WRONG_STATE);
}

TEST(Graph, ReleasingARunningGraphStopsIt) {
    // A weak pointer observes the sink without keeping it alive.
    std::weak_ptr<CountingSink> sink;
    {
        auto c = MakeChain(std::make_unique<CountingProducer>(RawVideoType(), -1));
        sink = c.sink;
        ASSERT_EQ(QueryInterface<IMediaControl>(c.graph)->Run(), S_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // With this reference gone, the graph is what keeps the sink alive, so leaving the scope
        // has to release both.
        c.sink.reset();
    }  // the last reference goes here, with the source thread pushing
    // If the source thread or a pin connection still held a reference, the sink would outlive the
    // graph and this would fail.
    EXPECT_TRUE(sink.expired());
}

TEST(Graph, WithoutSinksCompletesAtOnce) {
    auto graph = CreateFilterGraph();
    // The source is added but never rendered, so its 5 frames have nowhere to go and completion
    // cannot depend on them.
    ASSERT_EQ(graph->AddFilter(CreateSourceFilter(
                                   "Source", std::make_unique<CountingProducer>(RawVideoType(), 5)),
                               ""),
              S_OK);
    ASSERT_EQ(QueryInterface<IMediaControl>(graph)->Run(), S_OK);
    EXPECT_EQ(WaitLong(graph), EC_COMPLETE);
}

TEST(Graph, TwoSourcesCompleteWhenBothSinksEnded) {
    auto graph = CreateFilterGraph();
    auto video = CreateSourceFilter("V", std::make_unique<CountingProducer>(RawVideoType(), 30));
    auto audio = CreateSourceFilter("A", std::make_unique<CountingProducer>(Pcm16Type(), 12));
    auto videoSink = std::make_shared<CountingSink>(MediaType::Major::Video);
    auto audioSink = std::make_shared<CountingSink>(MediaType::Major::Audio);
    for (auto f : std::vector<std::shared_ptr<IBaseFilter>>{video, audio, videoSink, audioSink})
        ASSERT_EQ(graph->AddFilter(f, ""), S_OK);
    // Render picks the sink that accepts the type, whatever the order in the graph.
    ASSERT_EQ(graph->Render(FirstPin(audio, PINDIR_OUTPUT)), S_OK);
    // Audio was rendered first although the video sink stands before the audio sink in the graph,
    // so both calls have to choose by media type and not by position.
    ASSERT_EQ(graph->Render(FirstPin(video, PINDIR_OUTPUT)), S_OK);
    double duration = 0;
    QueryInterface<IMediaPosition>(graph)->get_Duration(&duration);
    // 30 frames at 15 fps last 2.0 s.
    EXPECT_DOUBLE_EQ(duration, 2.0);  // the longest source
    ASSERT_EQ(QueryInterface<IMediaControl>(graph)->Run(), S_OK);
    EXPECT_EQ(WaitLong(graph), EC_COMPLETE);
    // Both counts are complete, so the first sink to end did not complete the graph while the
    // other was still receiving.
    EXPECT_EQ(videoSink->received, 30);
    EXPECT_EQ(audioSink->received, 12);
}

TEST(Graph, ConnectionRules) {
    auto graph = CreateFilterGraph();
    auto source = CreateSourceFilter("S", std::make_unique<CountingProducer>(RawVideoType(), 1));
    auto audioSink = std::make_shared<CountingSink>(MediaType::Major::Audio);
    auto videoSink = std::make_shared<CountingSink>(MediaType::Major::Video);
    auto out = FirstPin(source, PINDIR_OUTPUT);
    // Not in the graph yet.
    EXPECT_EQ(graph->Render(out), E_INVALIDARG);
    graph->AddFilter(source, "");
    graph->AddFilter(audioSink, "");
    // The only sink in the graph takes audio, so a video pin finds no match. Naming that sink's
    // pin directly does not get round the type check either.
    EXPECT_EQ(graph->Render(out), VFW_E_CANNOT_RENDER);
    EXPECT_EQ(graph->ConnectDirect(out, FirstPin(audioSink, PINDIR_INPUT)), VFW_E_CANNOT_RENDER);
    // A filter lives in one graph at a time.
    auto other = CreateFilterGraph();
    // audioSink still belongs to the first graph, even though it was never connected there.
    EXPECT_EQ(other->AddFilter(audioSink, ""), E_INVALIDARG);
    graph->AddFilter(videoSink, "");
    // The refused attempts above must have left the output pin unconnected, or this connection
    // would fail.
    ASSERT_EQ(graph->ConnectDirect(out, FirstPin(videoSink, PINDIR_INPUT)), S_OK);
    std::shared_ptr<IPin> peer;
    ASSERT_EQ(out->ConnectedTo(&peer), S_OK);
    EXPECT_TRUE(SameObject(peer, FirstPin(videoSink, PINDIR_INPUT)));
    EXPECT_EQ(graph->Render(out), VFW_E_WRONG_STATE);  // already connected
    std::shared_ptr<IBaseFilter> owner;
    ASSERT_EQ(peer->QueryFilter(&owner), S_OK);
    // The comparison is by object, so an IBaseFilter pointer can be checked against the concrete
    // sink.
    EXPECT_TRUE(SameObject(owner, videoSink));
}

TEST(Graph, FilterCollectionInOrderAddedWithStablePins) {
    auto graph = CreateFilterGraph();
    auto a = CreateSourceFilter("Src", std::make_unique<CountingProducer>(RawVideoType(), 1));
    // Both sources carry the same name and are added with an empty one, so the graph has to tell
    // them apart: the first stays "Src" and the second becomes "Src 0001".
    auto b = CreateSourceFilter("Src", std::make_unique<CountingProducer>(RawVideoType(), 1));
    auto sink = std::make_shared<CountingSink>(MediaType::Major::Video);
    graph->AddFilter(a, "");
    graph->AddFilter(b, "");
    graph->AddFilter(sink, "");
    std::vector<std::shared_ptr<IFilterInfo>> infos;
    ASSERT_EQ(QueryInterface<IMediaControl>(graph)->get_FilterCollection(&infos), S_OK);
    ASSERT_EQ(infos.size(), 3u);
    QString name;
    infos[0]->get_Name(&name);
    EXPECT_EQ(name, "Src");
    infos[1]->get_Name(&name);
    EXPECT_EQ(name, "Src 0001");
    std::shared_ptr<IUnknown> filter;
    infos[2]->get_Filter(&filter);
    // The sink was added last and comes last, so the collection keeps the order of the AddFilter
    // calls.
    EXPECT_TRUE(SameObject(filter, sink));

    std::vector<std::shared_ptr<IPinInfo>> pins, again;
    infos[0]->get_Pins(&pins);
    // The pins are asked for twice to show that both lists lead to the same pin object, so a
    // caller may compare pins from separate queries.
    infos[0]->get_Pins(&again);
    ASSERT_EQ(pins.size(), 1u);
    std::shared_ptr<IPin> p1, p2;
    pins[0]->get_Pin(&p1);
    again[0]->get_Pin(&p2);
    EXPECT_EQ(p1, p2);
    EXPECT_TRUE(SameObject(p1, FirstPin(a, PINDIR_OUTPUT)));
    pins[0]->get_Name(&name);
    EXPECT_EQ(name, "Output");
    // Rendering through the view connects to the sink.
    EXPECT_EQ(pins[0]->Render(), S_OK);
    EXPECT_TRUE(sink->HasConnectedInput());
}

TEST(Graph, VideoWindowFailsWithoutVideoRenderer) {
    auto c = MakeChain(std::make_unique<CountingProducer>(RawVideoType(), 3));
    auto window = QueryInterface<IVideoWindow>(c.graph);
    // The graph offers this interface even without a video renderer, so callers have to look at
    // the result of each call and not just at whether the query worked.
    ASSERT_TRUE(window);
    std::int32_t v = 0;
    EXPECT_EQ(window->get_Visible(&v), E_NOINTERFACE);
    // The setters fail in the same way as the getters, so a value that cannot take effect is not
    // silently accepted.
    EXPECT_EQ(window->put_Visible(0), E_NOINTERFACE);
    EXPECT_EQ(window->put_Left(100), E_NOINTERFACE);
    EXPECT_EQ(window->put_Top(100), E_NOINTERFACE);
    EXPECT_EQ(window->get_Left(&v), E_NOINTERFACE);
    EXPECT_EQ(window->get_Top(&v), E_NOINTERFACE);
}
