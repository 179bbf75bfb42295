/*
 * Copies one group out of a timeline and works out what each output frame shows: a source, a
 * transition or black. ReadGroupPlan fills a GroupPlan and hands it to PlanRuns, which turns
 * seconds into frames, sweeps the source spans into runs and lays the transitions over them. The
 * plan is their shared working state, so its format and frameCount must be set before PlanRuns is
 * called. The GroupPlan methods then give media times and transition progress, the media times
 * counting from the frame numbers PlanRuns left in the sources.
 */
#include "platform/editing/timeline/GroupPlan.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/editing/timeline/TransitionCatalogue.h"

namespace platform::editing {
namespace {

// Times are sums of products of SecondsPerClip; a millionth of a frame absorbs their rounding.
constexpr double kFrameEpsilon = 1e-6;

// Longest group we plan: a day of frames. Longer timelines are not slideshows.
constexpr double kMaxDurationSeconds = 24.0 * 3600.0;

// Where two fixed spans meet, in seconds: a hair covers the binary noise of i x S.
constexpr double kTimeEpsilon = 1e-9;

// The latest source whose span holds the time just before t (before) or t itself.
int SourceAround(const std::vector<PlacedSource>& sources, double t, bool before) {
    int found = -1;
    for (int i = 0; i < static_cast<int>(sources.size()); ++i) {
        const PlacedSource& s = sources[i];
        const double at = before ? t - kTimeEpsilon : t + kTimeEpsilon;
        // Later matches overwrite earlier ones, so the highest index wins, as in PlanRuns. With
        // spans 0 to 5 s and 5 to 10 s and a middle of 5 s, the probe just before gives source 0
        // and the one just after gives source 1.
        if (s.start < at && at < s.stop) found = i;
    }
    return found;
}

// Keeps the transitions that show, in time order, each starting where the one before ends at
// the earliest; fills in their frames and neighbours.
void PlaceTransitions(GroupPlan* plan) {
    const double fps = plan->format.frameRate;
    std::vector<PlacedTransition> kept;
    for (PlacedTransition t : plan->transitions) {
        const double middle = (t.start + t.stop) / 2;
        t.from = SourceAround(plan->sources, middle, true);
        t.to = SourceAround(plan->sources, middle, false);
        t.firstFrame = std::clamp<std::int64_t>(FrameAtOrAfter(t.start, fps), 0, plan->frameCount);
        t.endFrame = std::clamp<std::int64_t>(FrameAtOrAfter(t.stop, fps), 0, plan->frameCount);
        if (t.from == t.to || t.firstFrame >= t.endFrame) continue;
        kept.push_back(std::move(t));
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.firstFrame < b.firstFrame; });
    plan->transitions.clear();
    for (PlacedTransition& t : kept) {
        // Only the frames are trimmed; start and stop stay, so progress does not restart. At 10
        // fps, a transition from 1.5 to 2.5 s behind one that ends at frame 20 begins at frame 20
        // with progress 0.5.
        if (!plan->transitions.empty())
            t.firstFrame = std::max(t.firstFrame, plan->transitions.back().endFrame);
        if (t.firstFrame < t.endFrame) plan->transitions.push_back(std::move(t));
    }
}

// Lays the transitions' frames over the sources' runs.
void OverlayTransitions(GroupPlan* plan) {
    if (plan->transitions.empty()) return;
    std::vector<PlanRun> runs;
    const auto add = [&](PlanRun run) {
        if (run.firstFrame >= run.endFrame) return;
        if (!runs.empty() && run.transition < 0 && runs.back().transition < 0 &&
            runs.back().source == run.source && runs.back().endFrame == run.firstFrame) {
            runs.back().endFrame = run.endFrame;
            return;
        }
        runs.push_back(run);
    };
    std::size_t next = 0;
    for (const PlanRun& run : plan->runs) {
        std::int64_t from = run.firstFrame;
        while (from < run.endFrame) {
            while (next < plan->transitions.size() && plan->transitions[next].endFrame <= from)
                ++next;
            if (next == plan->transitions.size() ||
                plan->transitions[next].firstFrame >= run.endFrame) {
                add(PlanRun{run.source, from, run.endFrame});
                break;
            }
            const PlacedTransition& t = plan->transitions[next];
            add(PlanRun{run.source, from, std::max(from, t.firstFrame)});
            // A transition may lie across several source runs but is pushed once, when first met.
            // Source runs [0, 50) and [50, 100) with a transition over [40, 60) become [0, 40),
            // the transition, and [60, 100): the second run starts at 50, adds an empty piece,
            // finds the transition already last, and goes on from 60.
            if (runs.empty() || runs.back().transition != static_cast<int>(next))
                runs.push_back(PlanRun{-1, t.firstFrame, t.endFrame, static_cast<int>(next)});
            from = t.endFrame;
        }
    }
    plan->runs = std::move(runs);
}

// Appends the transitions of the first video group, whichever group is being planned; a timeline
// without one yields none and still succeeds.
HRESULT ReadTransitions(IAMTimeline& timeline, std::vector<PlacedTransition>* transitions) {
    std::int32_t groups = 0;
    if (FAILED(timeline.GetGroupCount(&groups))) return E_FAIL;
    for (std::int32_t g = 0; g < groups; ++g) {
        std::shared_ptr<IAMTimelineObj> node;
        if (FAILED(timeline.GetGroup(&node, g)) || !node) return E_FAIL;
        auto group = QueryInterface<IAMTimelineGroup>(node);
        std::int32_t mediaType = kGroupVideo;
        if (!group || FAILED(group->GetMediaTypeForVB(&mediaType))) return E_FAIL;
        if (mediaType != kGroupVideo) continue;
        auto holder = QueryInterface<IAMTimelineTransable>(node);
        std::int32_t count = 0;
        if (!holder || FAILED(holder->TransGetCount(&count))) return E_FAIL;
        for (std::int32_t i = 0; i < count; ++i) {
            std::shared_ptr<IAMTimelineObj> transNode;
            if (FAILED(holder->GetTransition(&transNode, i)) || !transNode) return E_FAIL;
            auto trans = QueryInterface<IAMTimelineTrans>(transNode);
            PlacedTransition placed;
            QString guid;
            if (!trans || FAILED(trans->GetTransitionGuid(&guid)) ||
                FAILED(trans->GetSmptePattern(&placed.smptePattern)) ||
                FAILED(transNode->GetStartStop2(&placed.start, &placed.stop)))
                return E_FAIL;
            // A kind the catalogue does not have plays as a cut.
            const TransitionEntry* entry = TransitionByGuid(guid);
            // The negated comparison also turns away NaN times, and keeps the divisor in
            // ProgressOfFrame and ProgressOfSample above zero.
            if (!entry || !(placed.stop > placed.start)) continue;
            placed.name = QString::fromLatin1(entry->name);
            transitions->push_back(std::move(placed));
        }
        return S_OK;  // the first picture group's
    }
    return S_OK;
}

}  // namespace

// The clamp matters at the start: FrameAtOrAfter may accept a frame a hair before t.start, which
// would otherwise give a negative share.
double GroupPlan::ProgressOfFrame(const PlacedTransition& t, std::int64_t n) const {
    const double time = static_cast<double>(n) / format.frameRate;
    return std::clamp((time - t.start) / (t.stop - t.start), 0.0, 1.0);
}

// Samples go with whole frames, so the last frame's sound can run past t.stop and is held at 1.
// With a stop of 0.5 s at 15 fps, frame 7 is the last, and its samples reach 0.533 s.
double GroupPlan::ProgressOfSample(const PlacedTransition& t, std::int64_t s) const {
    const double time = static_cast<double>(s) / format.sampleRate;
    return std::clamp((time - t.start) / (t.stop - t.start), 0.0, 1.0);
}

std::int64_t FrameAtOrAfter(double t, double fps) {
    // The negated test sends NaN, as well as zero and negative times, to frame 0.
    if (!(t > 0)) return 0;
    // Capped before the multiplication, so that an infinite or huge time cannot overflow the cast.
    t = std::min(t, kMaxDurationSeconds);
    // 3 x 0.2 s comes out just above 0.6, and at 30 fps just above 18; without the epsilon, ceil
    // would give 19.
    return static_cast<std::int64_t>(std::ceil(t * fps - kFrameEpsilon));
}

// Computed from n each time rather than summed, so rounding does not build up: 44100 Hz at 24 fps
// is 1837.5 samples a frame, giving 0, 1838, 3675.
std::int64_t GroupPlan::SampleOfFrame(std::int64_t n) const {
    // Exact for rates that divide the sample rate (2940 per frame at 15 fps).
    return static_cast<std::int64_t>(
        std::llround(static_cast<double>(n) * format.sampleRate / format.frameRate));
}

// Counts from the source's first frame, not from start, so that frame shows mediaStart exactly. A
// span starting at 1.01 s at 10 fps first shows at frame 11, with no 0.09 s of media skipped.
double GroupPlan::MediaTimeOfFrame(const PlacedSource& source, std::int64_t n) const {
    return source.mediaStart + static_cast<double>(n - source.firstFrame) / format.frameRate;
}

double GroupPlan::MediaTimeOfSample(const PlacedSource& source, std::int64_t s) const {
    return source.mediaStart +
           static_cast<double>(s - SampleOfFrame(source.firstFrame)) / format.sampleRate;
}

void PlanRuns(GroupPlan* plan) {
    plan->runs.clear();
    const std::int64_t count = plan->frameCount;
    if (count <= 0) {
        plan->transitions.clear();
        return;
    }
    // Elementary intervals between every span boundary; each has one winner.
    std::vector<std::int64_t> cuts{0, count};
    for (auto& s : plan->sources) {
        s.firstFrame =
            std::clamp<std::int64_t>(FrameAtOrAfter(s.start, plan->format.frameRate), 0, count);
        s.endFrame =
            std::clamp<std::int64_t>(FrameAtOrAfter(s.stop, plan->format.frameRate), 0, count);
        cuts.push_back(s.firstFrame);
        cuts.push_back(s.endFrame);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    // A sweep over the cuts: the sources whose spans hold the interval that starts at a cut
    // are those begun at or before it and not yet ended; the latest of them wins. A project
    // file may hold many thousand sources, so no interval looks at every source.
    std::vector<std::pair<std::int64_t, int>> starts, ends;
    for (int i = 0; i < static_cast<int>(plan->sources.size()); ++i) {
        const auto& s = plan->sources[i];
        // An empty span must stay out: its end would be handled before its start at the same cut,
        // so it would enter the active set and never leave.
        if (s.firstFrame >= s.endFrame) continue;  // holds no frame
        starts.emplace_back(s.firstFrame, i);
        ends.emplace_back(s.endFrame, i);
    }
    std::sort(starts.begin(), starts.end());
    std::sort(ends.begin(), ends.end());
    std::set<int> active;
    std::size_t nextStart = 0, nextEnd = 0;
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
        const std::int64_t first = cuts[c], end = cuts[c + 1];
        for (; nextEnd < ends.size() && ends[nextEnd].first <= first; ++nextEnd)
            active.erase(ends[nextEnd].second);
        for (; nextStart < starts.size() && starts[nextStart].first <= first; ++nextStart)
            active.insert(starts[nextStart].second);
        // Indices follow track order, so the largest belongs to the latest track. Source 1 over
        // [30, 60) on top of source 0 over [0, 100) gives runs of 0, 1 and 0 again, cut at 30 and
        // 60.
        const int winner = active.empty() ? -1 : *active.rbegin();
        // A cut made by a span hidden under the winner changes nothing shown, so the interval
        // extends the last run.
        if (!plan->runs.empty() && plan->runs.back().source == winner) {
            plan->runs.back().endFrame = end;
        } else {
            plan->runs.push_back(PlanRun{winner, first, end});
        }
    }
    // In this order: the overlay's single forward pass needs transitions sorted, apart and within
    // frameCount, which placing them ensures.
    PlaceTransitions(plan);
    OverlayTransitions(plan);
}

HRESULT ReadGroupPlan(IAMTimeline& timeline, std::int32_t index, GroupPlan* plan) {
    if (!plan) return E_POINTER;
    *plan = GroupPlan{};
    std::shared_ptr<IAMTimelineObj> groupObj;
    if (FAILED(timeline.GetGroup(&groupObj, index)) || !groupObj) return E_INVALIDARG;
    auto group = QueryInterface<IAMTimelineGroup>(groupObj);
    auto comp = QueryInterface<IAMTimelineComp>(groupObj);
    if (!group || !comp) return E_NOINTERFACE;

    std::int32_t mediaType = kGroupVideo;
    if (FAILED(group->GetMediaTypeForVB(&mediaType))) return E_FAIL;
    plan->audio = mediaType == kGroupAudio;
    if (FAILED(group->GetOutputFormat(&plan->format)) || !ValidOutputFormat(plan->format))
        return E_FAIL;
    // A group that does not carry motion keeps its stills still.
    if (auto motion = QueryInterface<IAMTimelineStillMotion>(groupObj);
        motion && FAILED(motion->GetStillMotion(&plan->motion)))
        return E_FAIL;
    const double fps = plan->format.frameRate;
    double duration = 0;
    if (FAILED(timeline.GetDuration2(&duration)) || !std::isfinite(duration) || duration < 0)
        return E_FAIL;
    plan->frameCount = FrameAtOrAfter(duration, fps);

    // Carries the track's flag from the first callback to the second, which picks the list for
    // each source by it.
    bool musicTrack = false;
    const HRESULT walked = WalkGroupSources(
        *comp, [&](std::int32_t t) { return GetTrackMusic(*comp, t, &musicTrack); },
        [&](const std::shared_ptr<IAMTimelineObj>& srcObj) {
            auto src = QueryInterface<IAMTimelineSrc>(srcObj);
            if (!src) return E_NOINTERFACE;
            PlacedSource placed;
            double mediaStop = 0;
            if (FAILED(src->GetMediaName(&placed.path)) ||
                FAILED(srcObj->GetStartStop2(&placed.start, &placed.stop)) ||
                FAILED(src->GetMediaTimes2(&placed.mediaStart, &mediaStop)))
                return E_FAIL;
            (musicTrack ? plan->music : plan->sources).push_back(std::move(placed));
            return S_OK;
        });
    if (FAILED(walked)) return walked;
    if (FAILED(ReadTransitions(timeline, &plan->transitions))) return E_FAIL;
    PlanRuns(plan);
    return S_OK;
}

}  // namespace platform::editing
