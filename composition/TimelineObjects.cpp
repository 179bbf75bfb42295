// modDexter's timeline-object operations. Each leaves at once at its first failed call and
// returns its empty result; the calls made before stay in effect.
#include "composition/modDexter.h"

namespace modDexter {

using platform::FAILED;
using platform::QueryInterface;
using platform::editing::IAMTimelineComp;
using platform::editing::IAMTimelineObj;

std::shared_ptr<IAMTimeline> CreateTimeline() { return platform::editing::CreateTimeline(); }

// Builds the group as a bare node and then sets it up through its IAMTimelineGroup interface. Any
// refused setting gives null, so a caller never receives a half-configured group. The result is
// not yet part of the timeline; AddGroupToTimeline does that.
std::shared_ptr<IAMTimelineGroup> CreateGroup(const std::shared_ptr<IAMTimeline>& timeline,
                                              const QString& name, std::int32_t mediaType,
                                              double fps, bool previewMode,
                                              std::int32_t buffering) {
    if (!timeline) return nullptr;
    std::shared_ptr<IAMTimelineObj> node;
    if (FAILED(timeline->CreateEmptyNode(&node, platform::editing::TIMELINE_MAJOR_TYPE_GROUP)))
        return nullptr;
    auto group = QueryInterface<IAMTimelineGroup>(node);
    if (!group) return nullptr;
    // The frame rate goes last, after the media type it applies to.
    if (FAILED(group->SetGroupName(name))) return nullptr;
    if (FAILED(group->SetMediaTypeForVB(mediaType))) return nullptr;
    if (FAILED(group->SetOutputBuffering(buffering))) return nullptr;
    if (FAILED(group->SetPreviewMode(previewMode))) return nullptr;
    if (FAILED(group->SetOutputFPS(fps))) return nullptr;
    return group;
}

// The track belongs to no group until InsertTrackIntoGroup. Callers may hand a null result
// straight on, because that function and AddSourceToTrack both return on a null track.
std::shared_ptr<IAMTimelineTrack> CreateTrack(const std::shared_ptr<IAMTimeline>& timeline) {
    if (!timeline) return nullptr;
    std::shared_ptr<IAMTimelineObj> node;
    if (FAILED(timeline->CreateEmptyNode(&node, platform::editing::TIMELINE_MAJOR_TYPE_TRACK)))
        return nullptr;
    return QueryInterface<IAMTimelineTrack>(node);
}

// The source has no file or span yet; AddSourceToTrack gives it both and ignores a null one.
std::shared_ptr<IAMTimelineSrc> CreateSource(const std::shared_ptr<IAMTimeline>& timeline) {
    if (!timeline) return nullptr;
    std::shared_ptr<IAMTimelineObj> node;
    if (FAILED(timeline->CreateEmptyNode(&node, platform::editing::TIMELINE_MAJOR_TYPE_SOURCE)))
        return nullptr;
    return QueryInterface<IAMTimelineSrc>(node);
}

// Indexes run from 0 to CountGroups - 1. Null covers a failed lookup too, so callers looping over
// groups must test each result.
std::shared_ptr<IAMTimelineGroup> GetGroupByIndex(const std::shared_ptr<IAMTimeline>& timeline,
                                                  std::int32_t index) {
    if (!timeline) return nullptr;
    std::shared_ptr<IAMTimelineObj> node;
    if (FAILED(timeline->GetGroup(&node, index))) return nullptr;
    return QueryInterface<IAMTimelineGroup>(node);
}

// Reports nothing back: a null argument or a refused AddGroup looks the same to the caller as
// success.
void AddGroupToTimeline(const std::shared_ptr<IAMTimeline>& timeline,
                        const std::shared_ptr<IAMTimelineGroup>& group) {
    if (!group) return;
    if (!timeline) return;
    auto node = QueryInterface<IAMTimelineObj>(group);
    if (!node) return;
    timeline->AddGroup(node);
}

void InsertTrackIntoGroup(const std::shared_ptr<IAMTimelineTrack>& track,
                          const std::shared_ptr<IAMTimelineGroup>& group, std::int32_t priority) {
    if (!track) return;
    if (!group) return;
    // Tracks are inserted through the group's composition interface, which takes them as plain
    // timeline objects.
    auto composition = QueryInterface<IAMTimelineComp>(group);
    if (!composition) return;
    auto node = QueryInterface<IAMTimelineObj>(track);
    if (!node) return;
    composition->VTrackInsBefore(node, priority);
}

// start and stop are seconds on the timeline, mediaStart and mediaStop seconds within the file.
// With 3 s per clip, BuildTimeline's entry at index 2 arrives as 6 and 9, with media times 0 and
// 0.
void AddSourceToTrack(const std::shared_ptr<IAMTimelineTrack>& track,
                      const std::shared_ptr<IAMTimelineSrc>& source, const QString& mediaName,
                      double start, double stop, double mediaStart, double mediaStop) {
    if (!track) return;
    if (!source) return;
    if (FAILED(source->SetMediaName(mediaName))) return;
    auto node = QueryInterface<IAMTimelineObj>(source);
    if (!node) return;
    if (FAILED(node->SetStartStop2(start, stop))) return;
    // 0 and 0 (or a negative start) leave the media times unset: the file plays from its start.
    if (mediaStart >= 0 && mediaStop != 0) {
        // Reached with 0 and 5, for example, but not with 0 and 0.
        if (FAILED(source->SetMediaTimes2(mediaStart, mediaStop))) return;
    }
    // Added last, so a source that refused its name, span or media times never reaches the track
    // and its span stays empty there.
    track->SrcAdd(node);
}

// 0 means no timeline, a failed count or no groups alike. Loops over the groups then do nothing,
// and EnsureGroup makes its group at once.
std::int32_t CountGroups(const std::shared_ptr<IAMTimeline>& timeline) {
    if (!timeline) return 0;
    std::int32_t count = 0;
    if (FAILED(timeline->GetGroupCount(&count))) return 0;
    return count;
}

}  // namespace modDexter
