// Group plans (which source each output frame shows) and the decode-ahead scheduler.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "platform/editing/engine/RunScheduler.h"
#include "platform/editing/engine/WorkerPool.h"
#include "platform/editing/timeline/GroupPlan.h"
#include "platform/editing/timeline/Timeline.h"

using namespace platform;
using namespace platform::editing;

namespace {

// Times are in seconds on the group's clock, and a span is half-open: it holds a frame whose start
// time is at or after start and before stop.
struct Span {
    double start, stop;
};

// Spans become sources in the order given, so a span's position is both its source index and its
// rank: where two overlap, the higher index is shown. PlanRuns has to come last, because it reads
// the sources and frameCount and fills in the runs and each source's firstFrame and endFrame.
GroupPlan PlanOf(std::vector<Span> spans, double duration, double fps = 15.0) {
    GroupPlan plan;
    plan.format.frameRate = fps;
    plan.frameCount = FrameAtOrAfter(duration, fps);
    for (auto& s : spans) plan.sources.push_back(PlacedSource{"x", s.start, s.stop});
    PlanRuns(&plan);
    return plan;
}

// Unrolls the runs into one entry per frame, with -1 where no source shows. Runs that overlapped
// or left a hole would make the list longer or shorter than frameCount, so comparing it with an
// expected list checks the lengths of the runs as well as their sources.
std::vector<int> FrameSources(const GroupPlan& plan) {
    std::vector<int> out;
    for (auto& r : plan.runs)
        for (auto n = r.firstFrame; n < r.endFrame; ++n) out.push_back(r.source);
    return out;
}

TEST(GroupPlan, EveryFrameShowsTheSourceWhoseSpanHoldsItsStart) {
    struct Case {
        const char* what;
        std::vector<Span> spans;
        double duration;
        std::vector<int> frames;
    };
    // 3 * s comes out as 0.6000000000000001, and times 15 that is slightly above 9. A bare ceiling
    // would give 10 frames, so these cases also hold the rounding to its tolerance for such noise.
    const double s = 0.2;  // 3 frames at 15 fps; i x 0.2 is not exact in binary
    // A span's frames run from the ceiling of start x 15 up to, not including, the ceiling of stop
    // x 15. For [0.2, 0.3) that is 3 up to 5, so frames 3 and 4. In the last case frames start at
    // 0 and 0.067 s, inside the first two spans; the third, [0.08, 0.12), holds no frame start and
    // never shows.
    const std::vector<Case> cases = {
        {"slots 0 and 2, gap between",
         {{0, s}, {2 * s, 3 * s}},
         3 * s,
         {0, 0, 0, -1, -1, -1, 1, 1, 1}},
        {"slot 3 alone: black before it",
         {{3 * s, 4 * s}},
         4 * s,
         {-1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0}},
        {"a later track wins where spans overlap", {{0, 0.4}, {0.2, 0.3}}, 0.4, {0, 0, 0, 1, 1, 0}},
        {"an earlier track does not cover a later one",
         {{0.2, 0.3}, {0, 0.4}},
         0.4,
         {1, 1, 1, 1, 1, 1}},
        // 1 frame per image: spans of 0.04 s, some of which hold no frame start at 15 fps.
        {"spans shorter than a frame", {{0, 0.04}, {0.04, 0.08}, {0.08, 0.12}}, 0.12, {0, 1}},
    };
    for (const auto& c : cases) {
        GroupPlan plan = PlanOf(c.spans, c.duration);
        EXPECT_EQ(FrameSources(plan), c.frames) << c.what;
        EXPECT_EQ(plan.frameCount, static_cast<std::int64_t>(c.frames.size())) << c.what;
    }
}

// A transition's frames as a run of their own, between the two neighbours of its middle; the
// frames left to the sources are theirs as before.
TEST(GroupPlan, TransitionsTakeTheFramesOfTheirSpanBetweenTheNeighboursOfTheirMiddle) {
    // Neighbours are the source indices (from, to) on either side of a transition's middle, -1
    // being a gap. Both neighbours and progress list just the transitions that remain after
    // planning, so they can be shorter than transitions.
    struct Case {
        const char* what;
        std::vector<Span> spans;
        std::vector<Span> transitions;
        double duration;
        std::vector<int> frames;  // source, or 100 + transition index
        std::vector<std::pair<int, int>> neighbours;
        std::vector<std::vector<double>> progress;
    };
    const double s = 1.0;  // 15 frames
    // Progress is the frame's start within the transition's span, as a fraction. For [0.1, 0.3)
    // the frames are 2, 3 and 4; frame 2 starts at 0.1333 s, and 0.0333 / 0.2 gives 1/6. In the
    // second case the middle transition has a gap on both sides and is dropped, so the third one
    // moves up to index 1 and its frames read 101.
    const std::vector<Case> cases = {
        {"T = 0.4 s over two slots: frames 12 .. 17 start inside [0.8, 1.2)",
         {{0, s}, {s, 2 * s}},
         {{0.8, 1.2}},
         2 * s,
         [] {
             std::vector<int> f(30, 0);
             for (int n = 12; n < 30; ++n) f[n] = n < 18 ? 100 : 1;
             return f;
         }(),
         {{0, 1}},
         {{0.0, 1 / 6.0, 2 / 6.0, 3 / 6.0, 4 / 6.0, 5 / 6.0}}},
        {"into a gap and out of it; none between the gap and itself",
         {{0, 0.2}, {0.6, 0.8}},
         {{0.1, 0.3}, {0.3, 0.5}, {0.5, 0.7}},
         0.8,
         {0, 0, 100, 100, 100, -1, -1, -1, 101, 101, 101, 1},
         {{0, -1}, {-1, 1}},
         {{1 / 6.0, 0.5, 5 / 6.0}, {1 / 6.0, 0.5, 5 / 6.0}}},
        {"T = S for spans of 3 frames: the middles hold no frame",
         {{0, 0.2}, {0.2, 0.4}, {0.4, 0.6}},
         {{0.1, 0.3}, {0.3, 0.5}},
         0.6,
         {0, 0, 100, 100, 100, 101, 101, 101, 2},
         {{0, 1}, {1, 2}},
         {{1 / 6.0, 0.5, 5 / 6.0}, {1 / 6.0, 0.5, 5 / 6.0}}},
        {"one inside a span joins nothing; one shorter than a frame holds none",
         {{0, 0.5}, {0.5, s}},
         {{0.2, 0.4}, {0.49, 0.51}},
         s,
         {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1},
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GroupPlan plan;
        plan.format.frameRate = 15.0;
        plan.frameCount = FrameAtOrAfter(c.duration, 15.0);
        for (auto& sp : c.spans) plan.sources.push_back(PlacedSource{"x", sp.start, sp.stop});
        for (auto& t : c.transitions) {
            PlacedTransition placed;
            placed.name = "Fade";
            placed.start = t.start;
            placed.stop = t.stop;
            plan.transitions.push_back(placed);
        }
        // Works out from and to for each transition and removes those that join nothing or hold no
        // frame. Anything sized or indexed by plan.transitions, such as progress below, must
        // therefore be set up after this call.
        PlanRuns(&plan);
        std::vector<int> frames;
        std::vector<std::vector<double>> progress(plan.transitions.size());
        for (const PlanRun& run : plan.runs)
            for (auto n = run.firstFrame; n < run.endFrame; ++n) {
                // A run belongs to a transition when its transition index is not negative, and
                // then that index is what counts, not the source. The offset of 100 keeps the two
                // kinds of index apart in one list.
                frames.push_back(run.transition >= 0 ? 100 + run.transition : run.source);
                if (run.transition >= 0)
                    progress[run.transition].push_back(
                        plan.ProgressOfFrame(plan.transitions[run.transition], n));
            }
        EXPECT_EQ(frames, c.frames);
        // Has to stop the test on a mismatch, since the loop below indexes plan.transitions and
        // progress by the expected count.
        ASSERT_EQ(plan.transitions.size(), c.neighbours.size());
        for (std::size_t i = 0; i < c.neighbours.size(); ++i) {
            EXPECT_EQ(plan.transitions[i].from, c.neighbours[i].first) << i;
            EXPECT_EQ(plan.transitions[i].to, c.neighbours[i].second) << i;
            ASSERT_EQ(progress[i].size(), c.progress[i].size()) << i;
            for (std::size_t k = 0; k < progress[i].size(); ++k)
                EXPECT_NEAR(progress[i][k], c.progress[i][k], 1e-9) << i << " frame " << k;
        }
    }
}

// Overlapping spans at random against the rule itself: each frame shows the latest source
// whose frames hold it.
TEST(GroupPlan, ManyOverlappingSpansFollowTheRuleFrameByFrame) {
    // A fixed seed: the standard defines this generator's output exactly, so a failing round
    // number can be run again with the same spans.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::vector<Span> spans;
        const int count = 1 + static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i) {
            // Starts are deliberately off the frame grid: the factor 0.999 pulls them slightly
            // before a frame's start, and the added 0, 0.02 or 0.04 s pushes them past it. Lengths
            // go from 0 to 24 frames, so empty spans and spans running beyond the 3 s show both
            // occur.
            const double start = (random() % 40) / 15.0 * 0.999 + (random() % 3) * 0.02;
            spans.push_back({start, start + (random() % 25) / 15.0});
        }
        const double duration = 3.0;
        GroupPlan plan = PlanOf(spans, duration);
        std::vector<int> expected;
        for (std::int64_t n = 0; n < plan.frameCount; ++n) {
            int winner = -1;
            for (int i = 0; i < count; ++i) {
                // Uses the frame ranges PlanRuns worked out, so this test checks how ranges are
                // layered into runs, not how seconds are rounded to frames. There is no break
                // after a match: a later source must overwrite an earlier one.
                const auto& s = plan.sources[i];
                if (s.firstFrame <= n && n < s.endFrame) winner = i;
            }
            expected.push_back(winner);
        }
        ASSERT_EQ(FrameSources(plan), expected) << "round " << round;
    }
}

TEST(GroupPlan, FrameCountIsTheCeilingOfDurationTimesRate) {
    EXPECT_EQ(FrameAtOrAfter(0, 15), 0);
    EXPECT_EQ(FrameAtOrAfter(25 * 0.2, 15), 75);  // 5.000000000000001 s
    EXPECT_EQ(FrameAtOrAfter(1.0 / 3.0, 15), 5);
    EXPECT_EQ(FrameAtOrAfter(0.35, 15), 6);  // 5.25 frames: a partial frame still shows
    // A negative time is clamped to frame 0, so a duration below zero gives an empty show and not
    // a negative count.
    EXPECT_EQ(FrameAtOrAfter(-1, 15), 0);
}

TEST(GroupPlan, SoundFollowsTheFrameGrid) {
    GroupPlan plan = PlanOf({{0.2, 0.6}}, 0.6);
    // 44100 samples a second over 15 frames a second is exactly 2940 samples a frame.
    EXPECT_EQ(plan.SampleOfFrame(1), 2940);
    EXPECT_EQ(plan.SampleOfFrame(15), 44100);
    const PlacedSource& src = plan.sources[0];
    EXPECT_EQ(src.firstFrame, 3);
    EXPECT_DOUBLE_EQ(plan.MediaTimeOfFrame(src, 3), 0.0);
    // Media time counts from where the source begins: frame 6 is at 0.4 s, the source starts at
    // 0.2 s, so 0.2 s of it has played.
    EXPECT_DOUBLE_EQ(plan.MediaTimeOfFrame(src, 6), 0.2);
    EXPECT_DOUBLE_EQ(plan.MediaTimeOfSample(src, 3 * 2940), 0.0);
    // This sample lies at 1.2 s, beyond the span's stop at 0.6 s: the mapping is plain arithmetic
    // and does not clamp to the span.
    EXPECT_DOUBLE_EQ(plan.MediaTimeOfSample(src, 3 * 2940 + 44100), 1.0);
}

TEST(GroupPlan, ReadsSourcesAndMediaStartFromTheTimeline) {
    auto tl = CreateTimeline();
    std::shared_ptr<IAMTimelineObj> groupObj, trackObj, a, b;
    ASSERT_EQ(tl->CreateEmptyNode(&groupObj, TIMELINE_MAJOR_TYPE_GROUP), S_OK);
    auto group = QueryInterface<IAMTimelineGroup>(groupObj);
    group->SetMediaTypeForVB(kGroupAudio);
    group->SetOutputFPS(15.0);
    ASSERT_EQ(tl->AddGroup(groupObj), S_OK);
    ASSERT_EQ(tl->CreateEmptyNode(&trackObj, TIMELINE_MAJOR_TYPE_TRACK), S_OK);
    ASSERT_EQ(QueryInterface<IAMTimelineComp>(groupObj)->VTrackInsBefore(trackObj, -1), S_OK);
    for (auto* node : {&a, &b}) {
        ASSERT_EQ(tl->CreateEmptyNode(node, TIMELINE_MAJOR_TYPE_SOURCE), S_OK);
    }
    QueryInterface<IAMTimelineSrc>(a)->SetMediaName("a.mp4");
    a->SetStartStop2(0.4, 0.8);
    QueryInterface<IAMTimelineSrc>(b)->SetMediaName("b.mp4");
    b->SetStartStop2(1.0, 2.0);
    // Source a gets no media times, so its mediaStart is expected to be 0, while b starts 2.5 s
    // into its file.
    QueryInterface<IAMTimelineSrc>(b)->SetMediaTimes2(2.5, 3.5);
    auto track = QueryInterface<IAMTimelineTrack>(trackObj);
    ASSERT_EQ(track->SrcAdd(a), S_OK);
    ASSERT_EQ(track->SrcAdd(b), S_OK);

    GroupPlan plan;
    ASSERT_EQ(ReadGroupPlan(*tl, 0, &plan), S_OK);
    EXPECT_TRUE(plan.audio);
    // The show ends at the latest stop, 2.0 s, which is 30 frames; the gaps before a and between a
    // and b count too.
    EXPECT_EQ(plan.frameCount, 30);
    ASSERT_EQ(plan.sources.size(), 2u);
    EXPECT_EQ(plan.sources[0].path, "a.mp4");
    EXPECT_DOUBLE_EQ(plan.sources[0].mediaStart, 0.0);
    EXPECT_DOUBLE_EQ(plan.sources[1].mediaStart, 2.5);
    EXPECT_EQ(plan.sources[1].firstFrame, 15);
    // The timeline has one group, so index 1 is past the end and must be refused.
    EXPECT_EQ(ReadGroupPlan(*tl, 1, &plan), E_INVALIDARG);
}

// Runs of one frame each, all with a source.
std::vector<PlanRun> Runs(int count, int framesEach = 1) {
    // Runs lie back to back from frame 0, which RunReader's frame count relies on: Runs(3, 2)
    // covers [0, 2), [2, 4) and [4, 6).
    std::vector<PlanRun> runs;
    for (int i = 0; i < count; ++i)
        runs.push_back(PlanRun{i, i * framesEach, (i + 1) * framesEach});
    return runs;
}

TEST(RunScheduler, DeliversRunsInOrderAndLooksAheadOnlySoFar) {
    constexpr int kRuns = 12, kLookAhead = 3;
    std::atomic<int> highestStarted{-1};
    RunScheduler scheduler(
        Runs(kRuns), 8, kLookAhead, 2, 1,
        [&](std::size_t run, Channel<RunItem>& out, DecoderTicket& ticket) {
            ticket.Light();
            int seen = highestStarted.load();
            // An atomic maximum: a failed exchange reloads seen, so the loop ends once this run is
            // recorded or a higher one already is. A plain store could let a slower, lower run
            // overwrite a higher one.
            while (seen < int(run) && !highestStarted.compare_exchange_weak(seen, int(run))) {
            }
            RunItem item;
            // Tags the item with its run, so the reader can tell that Pop(r) handed over run r's
            // item and no other.
            item.repeat = static_cast<std::int64_t>(run) + 1;
            out.Push(item);
        });
    for (int r = 0; r < kRuns; ++r) {
        RunItem item;
        ASSERT_TRUE(scheduler.Pop(r, &item));
        EXPECT_EQ(item.repeat, r + 1);
        // With the reader at run r, no job beyond r + 3 may have begun; at r = 0, runs 4 to 11
        // must still be waiting.
        EXPECT_LE(highestStarted.load(), r + kLookAhead);
        EXPECT_FALSE(scheduler.Pop(r, &item));  // the run's channel has closed
    }
}

TEST(RunScheduler, ManyHeavyRunsWithSmallQueuesFinishWithoutDeadlock) {
    constexpr int kRuns = 20, kFrames = 10;
    std::atomic<int> heavyNow{0}, heavyMost{0};
    GroupPlan plan;
    plan.runs = Runs(kRuns, kFrames);
    plan.frameCount = kRuns * kFrames;
    RunScheduler scheduler(plan.runs, 8, 8, 1, 2,
                           [&](std::size_t run, Channel<RunItem>& out, DecoderTicket& ticket) {
                               if (run % 3 == 1) {  // a still among the clips
                                   ticket.Light();
                                   RunItem item;
                                   item.repeat = kFrames;
                                   out.Push(item);
                                   return;
                               }
                               ASSERT_TRUE(ticket.Heavy());
                               int now = ++heavyNow;
                               int most = heavyMost.load();
                               // Keeps the highest number of heavy jobs seen at once, with the
                               // same exchange loop as in the test above.
                               while (now > most && !heavyMost.compare_exchange_weak(most, now)) {
                               }
                               for (int f = 0; f < kFrames; ++f) {
                                   // Push returns false once nobody will take the item. Leaving by
                                   // break, not return, still reaches the decrement below.
                                   if (!out.Push(RunItem{})) break;
                               }
                               --heavyNow;
                           });
    RunReader reader(plan, scheduler, RunItem{});
    std::int64_t frame = -1, expected = 0;
    const RunItem* item = nullptr;
    while (reader.Next(&frame, &item) == graph::FlowResult::Ok) EXPECT_EQ(frame, expected++);
    // expected went up once per frame delivered, so it is also the total: 20 runs of 10 frames,
    // whether a run came as one repeated item or as ten single ones.
    EXPECT_EQ(expected, plan.frameCount);
    EXPECT_LE(heavyMost.load(), 2);
}

TEST(RunScheduler, CancelReleasesABlockedReaderAndWorkers) {
    // Stays false throughout, so a job leaves its loop by seeing its channel cancelled.
    std::atomic<bool> release{false};
    auto scheduler = std::make_unique<RunScheduler>(
        Runs(4), 4, 4, 1, 1, [&](std::size_t, Channel<RunItem>& out, DecoderTicket& ticket) {
            ticket.Heavy();  // all but the first wait for the one heavy slot
            while (!release && !out.Cancelled())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    std::thread canceller([&] {
        // Gives Pop time to block first, so that Cancel has a waiting reader to wake.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        scheduler->Cancel();
    });
    RunItem item;
    // No job pushes anything, so it takes the cancel to bring Pop back.
    EXPECT_FALSE(scheduler->Pop(0, &item));
    EXPECT_TRUE(scheduler->Cancelled());
    // Must come before the reset below, as the thread calls through the scheduler pointer.
    canceller.join();
    scheduler.reset();  // joins every worker; must not hang
}

// Decodes hold bytes from the budget while they run: never more than the budget at once, except
// one job alone that asks for more than all of it, which still runs.
TEST(RunScheduler, MemoryBudgetBoundsTheBytesDecodesHoldAtOnce) {
    constexpr int kRuns = 24;
    constexpr std::int64_t kBudget = 300, kHuge = 1000;
    std::mutex mutex;
    std::int64_t held = 0, mostShared = 0;
    int holders = 0, hugeRan = 0;
    GroupPlan plan;
    plan.runs = Runs(kRuns);
    plan.frameCount = kRuns;
    RunScheduler scheduler(plan.runs, 8, kRuns, 1, 1,
                           [&](std::size_t run, Channel<RunItem>& out, DecoderTicket& ticket) {
                               ticket.Light();
                               // Ordinary jobs ask for 100, 150 or 200 bytes. Against a budget of
                               // 300, 100 and 200 fit together, while 150 and 200 make 350 and
                               // must not overlap.
                               const std::int64_t bytes = run == 7 ? kHuge : 100 + 50 * (run % 3);
                               ASSERT_TRUE(ticket.Reserve(bytes));
                               {
                                   std::lock_guard lock(mutex);
                                   held += bytes;
                                   ++holders;
                                   // Counts just the moments when jobs share the budget; the huge
                                   // job alone holds 1000 and would otherwise break the bound
                                   // checked below.
                                   if (holders > 1) mostShared = std::max(mostShared, held);
                                   // One holder here means nobody else held bytes when the huge
                                   // job began. A job joining it later would show up in
                                   // mostShared, with more than 1000 held.
                                   if (bytes == kHuge) hugeRan = holders;
                               }
                               // Holds the bytes long enough for jobs to overlap; without it they
                               // might run one after another and leave mostShared at 0.
                               std::this_thread::sleep_for(std::chrono::milliseconds(3));
                               {
                                   std::lock_guard lock(mutex);
                                   // The test's own count goes down before GiveBack. The other way
                                   // round, a newly admitted job could add its bytes first, and
                                   // held would pass 300 although the scheduler kept to its
                                   // budget.
                                   held -= bytes;
                                   --holders;
                               }
                               ticket.GiveBack();
                               out.Push(RunItem{});
                           });
    scheduler.SetMemoryBudget(kBudget);
    RunReader reader(plan, scheduler, RunItem{});
    std::int64_t frame = -1, frames = 0;
    const RunItem* item = nullptr;
    while (reader.Next(&frame, &item) == graph::FlowResult::Ok) ++frames;
    EXPECT_EQ(frames, kRuns);
    // Without this check the upper bound below would also pass if no two decodes had ever
    // overlapped.
    EXPECT_GT(mostShared, 0) << "decodes ran side by side";
    EXPECT_LE(mostShared, kBudget);
    EXPECT_EQ(hugeRan, 1) << "the one larger than the budget ran alone";
}

// A run that cannot be made (its job says why, or runs out of memory) ends the walk with Error
// and the reason, instead of the filler standing in for it.
TEST(RunScheduler, AFailedRunEndsTheWalkWithItsReason) {
    const struct {
        const char* what;
        bool throws;
        HRESULT hr;
        const char* file;
    } cases[] = {{"said", false, VFW_E_INVALID_FILE_FORMAT, "b.png"},
                 {"out of memory", true, E_OUTOFMEMORY, ""}};
    for (const auto& c : cases) {
        GroupPlan plan;
        plan.runs = Runs(3, 2);
        plan.frameCount = 6;
        RunScheduler scheduler(plan.runs, 2, 3, 2, 1,
                               [&](std::size_t run, Channel<RunItem>& out, DecoderTicket& ticket) {
                                   ticket.Light();
                                   if (run == 1) {
                                       // The exception leaves the job on a worker; the scheduler
                                       // has to turn it into E_OUTOFMEMORY for this run.
                                       if (c.throws) throw std::bad_alloc();
                                       return ticket.Fail(c.hr, c.file);
                                   }
                                   RunItem item;
                                   // One item stands for both frames of the run, so the first two
                                   // calls of Next below are served by run 0 and the third is the
                                   // first to need run 1.
                                   item.repeat = 2;
                                   out.Push(item);
                               });
        RunReader reader(plan, scheduler, RunItem{});
        std::int64_t frame = -1;
        const RunItem* item = nullptr;
        EXPECT_EQ(reader.Next(&frame, &item), graph::FlowResult::Ok) << c.what;
        EXPECT_EQ(reader.Next(&frame, &item), graph::FlowResult::Ok) << c.what;
        EXPECT_EQ(reader.Next(&frame, &item), graph::FlowResult::Error) << c.what;
        EXPECT_EQ(reader.Failure().hr, c.hr) << c.what;
        EXPECT_EQ(reader.Failure().file, QString(c.file)) << c.what;
        // The failure names the run that broke, counted from 0. Run 2 may well have been made, but
        // the walk stops before it.
        EXPECT_EQ(reader.Failure().run, 1u) << c.what;
    }
}

// Worker counts follow the cores the process may use (taskset, a container's CPU set).
TEST(WorkerPool, MachineThreadsFollowTheCoresThisThreadMayUse) {
    // The mask as it was on entry; it limits which cores the subsets may use and is put back at
    // the end.
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    const int allowed = CPU_COUNT(&all);
    EXPECT_EQ(WorkerPool::MachineThreads(), std::max(2, allowed));
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    // One core and three cores (where there are three): at least two threads, else one a core.
    std::vector<int> subset{first};
    // Picks from allowed cores alone, up to three. With fewer available the subset is shorter, and
    // on a single core both rounds below test a count of 1.
    for (int cpu = first + 1; cpu < CPU_SETSIZE && subset.size() < 3; ++cpu)
        if (CPU_ISSET(cpu, &all)) subset.push_back(cpu);
    for (const std::size_t count : {std::size_t{1}, subset.size()}) {
        cpu_set_t some;
        CPU_ZERO(&some);
        for (std::size_t i = 0; i < count; ++i) CPU_SET(subset[i], &some);
        // A pid of 0 means the calling thread, so this narrows the test's own thread, whose mask
        // MachineThreads is expected to follow. One core must still give 2 threads, three cores
        // give 3.
        ASSERT_EQ(::sched_setaffinity(0, sizeof some, &some), 0);
        EXPECT_EQ(WorkerPool::MachineThreads(), std::max(2, static_cast<int>(count)));
    }
    // Restores the full mask, as later tests run on this thread and threads they start inherit its
    // mask.
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
}

}  // namespace
