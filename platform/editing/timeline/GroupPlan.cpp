#include "platform/editing/timeline/GroupPlan.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace platform::editing {
namespace {

// Times are sums of products of SecondsPerClip; a millionth of a frame absorbs their rounding.
constexpr double kFrameEpsilon = 1e-6;

// Longest group we plan: a day of frames. Longer timelines are not slideshows.
constexpr double kMaxDurationSeconds = 24.0 * 3600.0;

}  // namespace

std::int64_t FrameAtOrAfter(double t, double fps) {
    if (!(t > 0)) return 0;
    t = std::min(t, kMaxDurationSeconds);
    return static_cast<std::int64_t>(std::ceil(t * fps - kFrameEpsilon));
}

std::int64_t GroupPlan::SampleOfFrame(std::int64_t n) const {
    // Exact for rates that divide the sample rate (2940 per frame at 15 fps).
    return static_cast<std::int64_t>(
        std::llround(static_cast<double>(n) * format.sampleRate / format.frameRate));
}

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
    if (count <= 0) return;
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
        const int winner = active.empty() ? -1 : *active.rbegin();
        if (!plan->runs.empty() && plan->runs.back().source == winner) {
            plan->runs.back().endFrame = end;
        } else {
            plan->runs.push_back(PlanRun{winner, first, end});
        }
    }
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
    PlanRuns(plan);
    return S_OK;
}

}  // namespace platform::editing
