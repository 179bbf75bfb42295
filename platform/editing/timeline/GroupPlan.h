// What a timeline group shows, frame by frame: its sources copied out of the timeline and cut
// into runs of output frames. Pure arithmetic, no media work; the producers of both render
// engines decode from it.
//
// Frame n of a group covers [n / fps, (n + 1) / fps) and shows the source whose span contains
// n / fps; where spans overlap the later track wins. Sound is placed on the same frame grid:
// video frame n goes with samples [SampleOfFrame(n), SampleOfFrame(n + 1)), so sound never
// drifts from the pictures.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "platform/Com.h"
#include "platform/editing/timeline/StillMotion.h"
#include "platform/editing/timeline/Timeline.h"

namespace platform::editing {

struct PlacedSource {
    QString path;
    double start = 0, stop = 0;  // span on the timeline, seconds
    double mediaStart = 0;       // media time shown at the first frame of the span
    // Frames of the span: [firstFrame, endFrame).
    std::int64_t firstFrame = 0, endFrame = 0;
};

// A transition of the group's timeline (for a sound group, of its picture group: the sound
// follows the pictures). Its frames are those whose start time lies in [start, stop), each at
// progress (frame time - start) / (stop - start), so the progress rises from 0 (or just after)
// and stays below 1, and the frames around it are its neighbours' own.
struct PlacedTransition {
    QString name;                   // the catalogue entry's
    std::int32_t smptePattern = 0;  // 0: not set
    double start = 0, stop = 0;
    std::int64_t firstFrame = 0, endFrame = 0;
    // The sources shown just before the middle of the span and from it on; -1: black/silence.
    int from = -1, to = -1;
};

// Consecutive output frames showing one source, or black (source -1), or one transition.
struct PlanRun {
    int source = -1;
    std::int64_t firstFrame = 0, endFrame = 0;
    int transition = -1;
    std::int64_t Frames() const { return endFrame - firstFrame; }
    bool HasJob() const { return source >= 0 || transition >= 0; }
};

struct GroupPlan {
    bool audio = false;
    OutputFormat format;  // the group's; frames at format.frameRate, sound at format.sampleRate
    StillMotion motion;   // how the group's stills move (a picture group's)
    std::int64_t frameCount = 0;
    std::vector<PlacedSource> sources;  // track order, then order on the track
    std::vector<PlanRun> runs;          // cover [0, frameCount) in order, without holes
    // The transitions that show (a known kind between two different neighbours, not both empty,
    // holding a frame), in time order, none overlapping another.
    std::vector<PlacedTransition> transitions;
    // Sources of the group's music tracks, in track order: mixed under the runs, never in them.
    std::vector<PlacedSource> music;

    // First audio sample frame of video frame n.
    std::int64_t SampleOfFrame(std::int64_t n) const;
    // Seconds into the source's file shown at output frame n / played at output sample s.
    double MediaTimeOfFrame(const PlacedSource& source, std::int64_t n) const;
    double MediaTimeOfSample(const PlacedSource& source, std::int64_t s) const;
    double Duration() const { return static_cast<double>(frameCount) / format.frameRate; }
    // Share of the incoming picture at output frame n / of the incoming sound at sample s, 0 to 1.
    double ProgressOfFrame(const PlacedTransition& transition, std::int64_t n) const;
    double ProgressOfSample(const PlacedTransition& transition, std::int64_t s) const;
};

// First frame whose start time is at or after t (a time a hair before a frame boundary, as
// i x 0.2 s often is in binary, counts as on it).
std::int64_t FrameAtOrAfter(double t, double fps);

// Cuts plan->sources into plan->runs over [0, plan->frameCount); each transition of
// plan->transitions that shows takes its frames as one run of its own, the others are dropped.
void PlanRuns(GroupPlan* plan);

// Copies group `index` of the timeline: kind, output format, still motion, every placed source
// of every track and the transitions of the timeline's first picture group whose kind the
// catalogue has; the group is as long as the timeline (GetDuration2). Leaves at once on a
// failed call.
HRESULT ReadGroupPlan(IAMTimeline& timeline, std::int32_t index, GroupPlan* plan);

}  // namespace platform::editing
