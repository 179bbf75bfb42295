// The inverse of BuildTimeline: which slot file each clip of a timeline stands for, and how
// many frames per image the spans mean. Only a timeline laid out as the construction lays one
// out (every clip one span long, on the slot grid) has such a reading.
#include <cmath>

#include "composition/modDexter.h"

namespace modDexter {
namespace {

// Reading runs in two passes over the same timeline: one takes the transition choice from its
// groups, the other flattens its sources into a clip list and fits each clip to the grid. The
// first clip that is not music fixes the span, and later ones are measured against it. The first
// clip that does not fit ends the reading and empties the slots, music and frame count gathered so
// far.
constexpr int kSlots = 25;
// Written times are the shortest text on the same frame; a microsecond absorbs that.
constexpr double kTolerance = 1e-6;

// The first transition of the picture group, as the window's choice: its kind and length.
void ReadTransitionChoice(const std::shared_ptr<IAMTimeline>& timeline, SlotReading* reading) {
    using namespace platform;
    using namespace platform::editing;
    for (std::int32_t g = 0; g < CountGroups(timeline); ++g) {
        auto group = GetGroupByIndex(timeline, g);
        auto holder = QueryInterface<IAMTimelineTransable>(group);
        std::int32_t mediaType = 0, count = 0;
        if (!group || !holder || FAILED(group->GetMediaTypeForVB(&mediaType)) ||
            mediaType != kGroupVideo || FAILED(holder->TransGetCount(&count)))
            continue;
        // The loop runs through all transitions even after a choice is found, so that unknown
        // identifiers further on are still collected.
        for (std::int32_t i = 0; i < count; ++i) {
            std::shared_ptr<IAMTimelineObj> node;
            double start = 0, stop = 0;
            QString guid;
            auto trans = SUCCEEDED(holder->GetTransition(&node, i))
                             ? QueryInterface<IAMTimelineTrans>(node)
                             : nullptr;
            if (!trans || FAILED(trans->GetTransitionGuid(&guid)) ||
                FAILED(node->GetStartStop2(&start, &stop)))
                continue;
            const TransitionEntry* entry = TransitionByGuid(guid);
            if (!entry) {
                if (!reading->unknownTransitionGuids.contains(guid))
                    reading->unknownTransitionGuids.push_back(guid);
                continue;
            }
            // The first transition found in the catalogue decides; an unknown one ahead of it does
            // not take its place.
            if (!reading->transitionName.isEmpty()) continue;
            reading->transitionName = QString::fromLatin1(entry->name);
            reading->transitionSeconds = stop - start;
        }
        // One readable picture group is enough: later groups are not looked at, even when this one
        // has no transition.
        return;
    }
}

}  // namespace

platform::HRESULT ListTimelineClips(const std::shared_ptr<IAMTimeline>& timeline,
                                    std::vector<TimelineClip>* clips) {
    using namespace platform;
    using namespace platform::editing;
    if (!timeline || !clips) return E_POINTER;
    clips->clear();
    std::int32_t groups = 0;
    if (FAILED(timeline->GetGroupCount(&groups))) return E_FAIL;
    for (std::int32_t g = 0; g < groups; ++g) {
        std::shared_ptr<IAMTimelineObj> node;
        if (FAILED(timeline->GetGroup(&node, g))) return E_FAIL;
        auto group = QueryInterface<IAMTimelineGroup>(node);
        auto composition = QueryInterface<IAMTimelineComp>(node);
        // One record serves the whole group: type and rate are set once, the callbacks below
        // overwrite the rest, and each source pushes a copy.
        TimelineClip clip;
        clip.group = g;
        if (!group || !composition || FAILED(group->GetMediaTypeForVB(&clip.mediaType)) ||
            FAILED(group->GetOutputFPS(&clip.fps)))
            return E_FAIL;
        const HRESULT walked = WalkGroupSources(
            *composition,
            [&](std::int32_t t) { return GetTrackMusic(*composition, t, &clip.music); },
            [&](const std::shared_ptr<IAMTimelineObj>& sourceNode) {
                auto source = QueryInterface<IAMTimelineSrc>(sourceNode);
                if (!source || FAILED(sourceNode->GetStartStop2(&clip.start, &clip.stop)) ||
                    FAILED(source->GetMediaName(&clip.path)))
                    return E_FAIL;
                const HRESULT hr = source->GetMediaTimes2(&clip.mediaStart, &clip.mediaStop);
                if (FAILED(hr)) return E_FAIL;
                // A success code other than S_OK means no media times were set, so SUCCEEDED would
                // not tell the two apart.
                clip.mediaTimesSet = hr == S_OK;
                clips->push_back(clip);
                return S_OK;
            });
        // Clips pushed before the failure stay in the list, so its contents count only when the
        // result is S_OK.
        if (FAILED(walked)) return E_FAIL;
    }
    return S_OK;
}

SlotReading ReadSlotsFromTimeline(const std::shared_ptr<IAMTimeline>& timeline) {
    SlotReading reading;
    for (int i = 0; i < kSlots; ++i) reading.clipList.append(QString());
    ReadTransitionChoice(timeline, &reading);
    std::vector<TimelineClip> clips;
    if (platform::FAILED(ListTimelineClips(timeline, &clips))) {
        reading.fault = SlotFault::Unreadable;
        return reading;
    }
    // The transition fields are not reset here, so a reading with a fault still carries them.
    const auto fail = [&](SlotFault fault, const TimelineClip& clip) {
        for (QVariant& entry : reading.clipList) entry = QString();
        reading.music.clear();
        reading.frames = 0;
        reading.fault = fault;
        reading.faultClip = clip;
        return reading;
    };
    double span = 0;
    for (const TimelineClip& clip : clips) {
        // Music is no slot's: it plays under the show, in the order of its track.
        if (clip.music) {
            reading.music.append(clip.path);
            continue;
        }
        if (clip.fps != kGroupFps) return fail(SlotFault::FrameRate, clip);
        const double length = clip.stop - clip.start;
        // Zero frames means no slot clip has been seen yet. A length of 0.52 s gives 13 frames;
        // 0.5 s gives 12.5, which is half a frame from a whole number and is refused.
        if (reading.frames == 0) {
            const double frames = length * kSettingFramesPerSecond;
            const long long rounded = std::llround(frames);
            if (std::abs(frames - double(rounded)) > kTolerance * kSettingFramesPerSecond ||
                rounded < kMinFramesPerImage || rounded > kMaxFramesPerImage)
                return fail(SlotFault::SpanLength, clip);
            reading.frames = static_cast<int>(rounded);
            // The span is worked out again from the whole frame count, so the rounding of a
            // written length is not multiplied by the slot number. With at least one frame it is
            // never zero, which the division below needs.
            span = SecondsPerClipOfFrames(reading.frames);
        }
        if (std::abs(length - span) > kTolerance) return fail(SlotFault::UnequalSpans, clip);
        // With a span of 0.52 s, a start of 1.56 s is slot 3; a start of 1.8 s also rounds to 3
        // but lies 0.24 s off it.
        const long long slot = std::llround(clip.start / span);
        if (std::abs(clip.start - double(slot) * span) > kTolerance)
            return fail(SlotFault::OffGrid, clip);
        // This must come before the list is indexed. A start one span before zero gives slot -1
        // and gets the same fault as slot 25.
        if (slot < 0 || slot >= kSlots) return fail(SlotFault::BeyondLastSlot, clip);
        // Set media times play the file from elsewhere than its start: no slot does that.
        if (clip.mediaTimesSet && (std::abs(clip.mediaStart) > kTolerance ||
                                   std::abs(clip.mediaStop - clip.mediaStart - span) > kTolerance))
            return fail(SlotFault::MediaTimes, clip);
        QVariant& entry = reading.clipList[static_cast<qsizetype>(slot)];
        // The same path may come twice in a slot, as when a file has a clip in both the picture
        // and the sound group.
        if (!entry.toString().isEmpty() && entry.toString() != clip.path)
            return fail(SlotFault::TwoFilesInOneSlot, clip);
        entry = clip.path;
    }
    return reading;
}

}  // namespace modDexter
