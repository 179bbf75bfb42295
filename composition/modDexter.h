// Editing-services helpers: timeline-object operations, media probes, the transition
// catalogue and timeline construction. Every procedure runs on the calling thread, keeps no
// state, and never raises: a failure shows as an empty result (no object, false, 0, "").
#pragma once

#include <QString>
#include <QVariantList>
#include <array>
#include <memory>

#include "platform/editing/Timeline.h"

namespace modDexter {

using platform::editing::IAMTimeline;
using platform::editing::IAMTimelineGroup;
using platform::editing::IAMTimelineSrc;
using platform::editing::IAMTimelineTrack;

// Timeline-object operations.
std::shared_ptr<IAMTimeline> CreateTimeline();
std::shared_ptr<IAMTimelineGroup> CreateGroup(const std::shared_ptr<IAMTimeline>& timeline,
                                              const QString& name, std::int32_t mediaType,
                                              double fps, bool previewMode, std::int32_t buffering);
std::shared_ptr<IAMTimelineTrack> CreateTrack(const std::shared_ptr<IAMTimeline>& timeline);
std::shared_ptr<IAMTimelineSrc> CreateSource(const std::shared_ptr<IAMTimeline>& timeline);
std::shared_ptr<IAMTimelineGroup> GetGroupByIndex(const std::shared_ptr<IAMTimeline>& timeline,
                                                  std::int32_t index);
void AddGroupToTimeline(const std::shared_ptr<IAMTimeline>& timeline,
                        const std::shared_ptr<IAMTimelineGroup>& group);
void InsertTrackIntoGroup(const std::shared_ptr<IAMTimelineTrack>& track,
                          const std::shared_ptr<IAMTimelineGroup>& group, std::int32_t priority);
void AddSourceToTrack(const std::shared_ptr<IAMTimelineTrack>& track,
                      const std::shared_ptr<IAMTimelineSrc>& source, const QString& mediaName,
                      double start, double stop, double mediaStart, double mediaStop);
std::int32_t CountGroups(const std::shared_ptr<IAMTimeline>& timeline);

// Media probes: each opens the file anew with a detector of its own.
bool IsMediaFile(const QString& fileName);
bool HasVideoStream(const QString& fileName);
bool HasAudioStream(const QString& fileName);

// Transition catalogue.
struct TransitionEntry {
    const char* name;
    const char* guid;
};
const std::array<TransitionEntry, 37>& TransitionCatalogue();
QString TransitionNameFromGuid(const QString& guid, const QString& language);
QString TransitionGuidFromName(const QString& name, const QString& language);

// Frame rate of the timeline's groups, so of every preview and export.
constexpr double kGroupFps = 15.0;

// Timeline construction: entry i of clipList (a string, or empty for an empty slot) plays from
// i x secondsPerClip to (i + 1) x secondsPerClip. Returns nothing only when its own steps fail.
std::shared_ptr<IAMTimeline> BuildTimeline(const QString& transitionGuid,
                                           const QVariantList& clipList, double secondsPerClip);

}  // namespace modDexter
