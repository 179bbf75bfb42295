// Pre-roll and the graph's clocks: a preview's clock starts only when every renderer holds its
// first sample, an empty or failing stream does not hold it, the pre-roll limit starts it
// anyway; a sound device's played time maps onto stream time through the padding it was fed;
// a device slow to start does not hold the pictures, and joins the clock owing the sound it
// missed; a renderer with a picture to paint ends the window thread's completion wait early.
#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <thread>

#include "platform/renderers/DeviceClock.h"
#include "platform/renderers/Renderers.h"
#include "tests/platform/graph/AviMuxTestMedia.h"

using namespace graphtest;
using namespace platform::renderers;
using namespace std::chrono_literals;

namespace {

// Holds its first sample back until Open (a slow first decode), then gives `frames` frames.
class GatedProducer : public CountingProducer {
  public:
    explicit GatedProducer(int frames) : CountingProducer(RawVideoType(), frames) {}
    FlowResult Next(Sample* sample) override {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return open_ || cancelled_; });
            if (cancelled_) return FlowResult::Flushing;
        }
        return CountingProducer::Next(sample);
    }
    void Cancel() override {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        changed_.notify_all();
        CountingProducer::Cancel();
    }
    void Open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false, cancelled_ = false;
};

struct Preview {
    std::shared_ptr<FilterGraph> graph;
    GatedProducer* gate = nullptr;
};

// A video source (gated, or a plain producer) and a sound source, each to its renderer.
Preview MakePreview(std::unique_ptr<ISampleProducer> video, int audioBlocks) {
    Preview p;
    p.graph =
        std::static_pointer_cast<FilterGraph>(std::shared_ptr<IGraphBuilder>(CreateFilterGraph()));
    p.gate = dynamic_cast<GatedProducer*>(video.get());
    auto v = CreateSourceFilter("V", std::move(video));
    auto a = CreateSourceFilter("A", std::make_unique<PcmProducer>(audioBlocks));
    for (auto f : std::vector<std::shared_ptr<IBaseFilter>>{v, a, CreateVideoRenderer(),
                                                            CreateAudioRenderer()})
        p.graph->AddFilter(f, "");
    EXPECT_EQ(p.graph->Render(FirstPin(v, PINDIR_OUTPUT)), S_OK);
    EXPECT_EQ(p.graph->Render(FirstPin(a, PINDIR_OUTPUT)), S_OK);
    return p;
}

// The preview loop's shape: events, then a 10 ms completion wait, until `until` holds.
std::int32_t Loop(FilterGraph& graph, std::chrono::milliseconds limit,
                  const std::function<bool()>& until = {}) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::int32_t code = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        QApplication::processEvents();
        graph.WaitForCompletion(10, &code);
        if (code != 0 || (until && until())) break;
    }
    return code;
}

class PrerollTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { EnsureApplication(); }
};

TEST_F(PrerollTest, ClockStartsWhenTheLastRendererHoldsItsFirstSample) {
    auto p = MakePreview(std::make_unique<GatedProducer>(6), 6);
    const auto run = std::chrono::steady_clock::now();
    ASSERT_EQ(p.graph->Run(), S_OK);
    // The sound is ready at once; the picture is not: the clock waits, the window stays live.
    Loop(*p.graph, 300ms);
    EXPECT_FALSE(p.graph->Clock().Started());
    double position = -1;
    p.graph->get_CurrentPosition(&position);
    EXPECT_EQ(position, 0.0);

    p.gate->Open();
    EXPECT_EQ(Loop(*p.graph, 20s), EC_COMPLETE);
    const auto started = p.graph->Clock().StartedAt();
    EXPECT_GE(started - run, 300ms);
    // The whole stream had its time after the start: nothing was cut from the first frames.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 6 * 1s / 15);
    p.graph->Stop();
}

TEST_F(PrerollTest, EmptyOrFailingStreamsDoNotHoldTheStart) {
    struct Case {
        const char* name;
        int frames, failAt;
        std::int32_t code;
    };
    for (const Case& c :
         {Case{"empty", 0, -1, EC_COMPLETE}, Case{"failing", 5, 0, EC_ERRORABORT}}) {
        SCOPED_TRACE(c.name);
        auto p =
            MakePreview(std::make_unique<CountingProducer>(RawVideoType(), c.frames, c.failAt), 4);
        ASSERT_EQ(p.graph->Run(), S_OK);
        EXPECT_EQ(Loop(*p.graph, 20s), c.code);
        p.graph->Stop();
    }
}

TEST(GraphClock, StartsByItselfAtThePrerollLimit) {
    GraphClock clock;
    clock.Arm(50ms);
    EXPECT_FALSE(clock.Started());
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(clock.WaitUntil(0));
    EXPECT_TRUE(clock.Started());
    EXPECT_GE(std::chrono::steady_clock::now() - before, 40ms);

    GraphClock cancelled;
    cancelled.Arm(1h);
    std::thread stop([&] {
        std::this_thread::sleep_for(20ms);
        cancelled.Cancel();
    });
    EXPECT_FALSE(cancelled.WaitUntil(0));  // a waiting renderer is released by Stop
    stop.join();
}

TEST(GraphClock, FollowsItsSourceOnceStarted) {
    struct Fixed : IClockSource {
        std::atomic<double> at{-1};
        double PlayedTime() const override { return at; }
    };
    auto source = std::make_shared<Fixed>();
    GraphClock clock;
    clock.SetSource(source);
    clock.Start();
    EXPECT_EQ(clock.Now(), -1.0);
    std::thread device([&] {
        std::this_thread::sleep_for(30ms);
        source->at = 0.5;
    });
    EXPECT_TRUE(clock.WaitUntil(0.4));
    EXPECT_EQ(clock.Now(), 0.5);
    device.join();
}

TEST(DeviceClock, PlayedBytesMapToStreamTimeThroughThePadding) {
    // 100 bytes a second: stream bytes 0-99, then 50 of padding, then stream bytes 100-199.
    DeviceClock clock(100);
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    EXPECT_LT(clock.PlayedTimeAt(t0), 0);  // nothing played yet
    clock.Handed(100, 100);
    clock.Handed(0, 50);
    clock.Handed(100, 100);
    struct Case {
        std::int64_t played;
        double stream;
    };
    for (const Case& c : {Case{0, 0.0}, Case{40, 0.4}, Case{100, 1.0}, Case{130, 1.0},
                          Case{150, 1.0}, Case{190, 1.4}, Case{250, 2.0}}) {
        clock.Played(c.played, t0);
        EXPECT_DOUBLE_EQ(clock.PlayedTimeAt(t0), c.stream) << c.played;
    }
}

TEST(DeviceClock, RunsOnBetweenReportsHoldsOnAStallAndGivesUpAfterASecond) {
    DeviceClock clock(100);
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    clock.Handed(1000, 1000);
    clock.Played(100, t0);
    EXPECT_NEAR(clock.PlayedTimeAt(t0 + 50ms), 1.05, 1e-9);
    EXPECT_NEAR(clock.PlayedTimeAt(t0 + 500ms), 1.0 + DeviceClock::kHoldSeconds, 1e-9);
    EXPECT_NEAR(clock.PlayedTimeAt(t0 + 1500ms), 1.0 + DeviceClock::kHoldSeconds + 0.5, 1e-9);
    // A late report of less never takes the time back.
    clock.Played(120, t0 + 1600ms);
    EXPECT_GE(clock.PlayedTimeAt(t0 + 1600ms), 1.0 + DeviceClock::kHoldSeconds + 0.5);

    DeviceClock dead(100);
    dead.Handed(100, 100);
    dead.Abandon(t0);
    EXPECT_NEAR(dead.PlayedTimeAt(t0 + 2s), 2.0, 1e-9);
}

TEST(GraphClock, ADeviceThatPlaysNothingDoesNotHoldThePictures) {
    for (const bool reports : {false, true}) {
        SCOPED_TRACE(reports ? "reports nothing played" : "never reports");
        auto device = std::make_shared<DeviceClock>(100);
        device->Handed(100, 100);
        GraphClock clock;
        clock.SetSource(device);
        clock.Start();
        if (reports) device->Played(0, std::chrono::steady_clock::now());
        std::this_thread::sleep_for(300ms);
        const auto start = clock.StartedAt();
        const auto before = std::chrono::steady_clock::now();
        const double now = clock.Now();
        const auto after = std::chrono::steady_clock::now();
        EXPECT_GE(now, std::chrono::duration<double>(before - start).count() - 1e-3);
        EXPECT_LE(now, std::chrono::duration<double>(after - start).count() + 1e-3);
    }
}

// A device's report `at` ms after the clock's start: it has played `played` ms (kNone: nothing
// new), and the clock then reads `clock` ms.
struct DeviceReport {
    int at, played, clock;
};
constexpr int kNone = -1;

// Every 10 ms from `from` to `to`, a device playing in real time from `played`, the clock `lead`
// ms ahead of what it has played.
std::vector<DeviceReport> Steady(int from, int to, int played, int lead) {
    std::vector<DeviceReport> reports;
    for (int at = from; at <= to; at += 10)
        reports.push_back({at, played + at - from, played + at - from + lead});
    return reports;
}

std::vector<DeviceReport> operator+(std::vector<DeviceReport> a,
                                    const std::vector<DeviceReport>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(DeviceClock, ADeviceSlowToStartJoinsTheClockAndOwesWhatItMissed) {
    struct Case {
        const char* name;
        std::vector<DeviceReport> reports;
        int owed;  // ms of the stream the sound drops
    };
    const std::vector<Case> cases = {
        {"plays at once, a little late", Steady(10, 300, 0, 10), 10},
        {"silent for half a second",
         std::vector<DeviceReport>{{200, kNone, 200}} + Steady(500, 700, 0, 500), 500},
        // An idle sink: a few blocks at half pace, then asleep until its long block ends.
        {"a few blocks, then a stall",
         std::vector<DeviceReport>{{10, 0, 10},
                                   {20, 10, 20},
                                   {50, 20, 50},
                                   {100, 40, 100},
                                   {140, 70, 140},
                                   {500, kNone, 500}} +
             Steady(940, 1200, 78, 862),
         862},
        // Once it runs, it keeps the time: a stall holds the clock, and a device silent for over
        // a second is given up on and joins anew when it runs again.
        {"runs, then stalls for 1.5 s",
         Steady(10, 300, 0, 10) + std::vector<DeviceReport>{{900, kNone, 400}, {1800, kNone, 900}} +
             Steady(1800, 2000, 300, 600),
         600},
    };
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    constexpr int kFrame = 4;  // bytes; 4 bytes a millisecond
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceClock clock(1000 * kFrame, kFrame);
        clock.Handed(10000 * kFrame, 10000 * kFrame);
        clock.ClockStarted(t0);
        for (const DeviceReport& r : c.reports) {
            const auto at = t0 + std::chrono::milliseconds(r.at);
            if (r.played != kNone) clock.Played(std::int64_t{r.played} * kFrame, at);
            EXPECT_NEAR(clock.PlayedTimeAt(at), r.clock / 1000.0, 1e-9) << "at " << r.at << " ms";
        }
        EXPECT_EQ(clock.Owed(), std::int64_t{c.owed} * kFrame);
    }
}

TEST(DeviceClock, TheSoundThatIsOwedIsDroppedOrStoodInForWithoutHoldingTheTime) {
    // The device joins 50 ms late: the next stream byte handed is the one due then.
    DeviceClock clock(1000, 1);
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    clock.ClockStarted(t0);
    clock.Handed(100, 100);
    for (int at = 50; at <= 150; at += 10)
        clock.Played(at - 50, t0 + std::chrono::milliseconds(at));
    ASSERT_EQ(clock.Owed(), 50);
    clock.Dropped(30);  // the stream had only this much ready
    clock.Filled(20);   // silence in place of what is still owed; the time runs through it
    EXPECT_EQ(clock.Owed(), 40);
    clock.Dropped(40);
    clock.Handed(100, 100);
    // The device plays the silence and then the stream at the time it stands for.
    for (int played : {100, 110, 120, 150}) {
        const auto at = t0 + std::chrono::milliseconds(played + 50);
        clock.Played(played, at);
        EXPECT_NEAR(clock.PlayedTimeAt(at), (played + 50) / 1000.0, 1e-9) << played;
    }
}

TEST(Graph, WindowWorkEndsACompletionWaitEarly) {
    auto graph = std::make_shared<FilterGraph>();
    auto sink = std::make_shared<CountingSink>(MediaType::Major::Video);
    auto source = CreateSourceFilter("S", std::make_unique<CountingProducer>(RawVideoType(), -1));
    graph->AddFilter(source, "");
    graph->AddFilter(sink, "");
    ASSERT_EQ(graph->Render(FirstPin(source, PINDIR_OUTPUT)), S_OK);
    ASSERT_EQ(graph->Run(), S_OK);
    std::thread renderer([&] {
        std::this_thread::sleep_for(20ms);
        graph->WakeWindow();
    });
    std::int32_t code = -1;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(graph->WaitForCompletion(10000, &code), S_FALSE);
    EXPECT_EQ(code, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    renderer.join();
    graph->Stop();
}

}  // namespace
