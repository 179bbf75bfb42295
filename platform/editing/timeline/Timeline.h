// Timeline model of the editing services: a timeline holds groups (one output stream each),
// a group holds tracks in priority order, a track holds sources placed at their spans.
//
// Pure data, no media work. Not thread-safe: a timeline is built and read on one thread at a
// time; the render engines copy what they need out of it when their front end is connected.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "platform/Com.h"
#include "platform/editing/media/OutputFormat.h"

namespace platform::editing {

enum TIMELINE_MAJOR_TYPE : std::int32_t {
    TIMELINE_MAJOR_TYPE_TRACK = 2,
    TIMELINE_MAJOR_TYPE_SOURCE = 4,
    TIMELINE_MAJOR_TYPE_TRANSITION = 8,  // made by CreateTransitionNode only
    TIMELINE_MAJOR_TYPE_GROUP = 128,
};

// Media type of a group, as SetMediaTypeForVB takes it.
constexpr std::int32_t kGroupVideo = 0;
constexpr std::int32_t kGroupAudio = 1;

// The editing services' default transition, the SMPTE wipe.
inline const char* const kDefaultTransition = "{DE75D012-7A65-11D2-8CEA-00A0C9441E20}";

// Every node of a timeline answers this.
class IAMTimelineObj : public virtual IUnknown {
  public:
    virtual HRESULT GetTimelineType(TIMELINE_MAJOR_TYPE* type) = 0;
    // Place on the timeline, seconds. A source's span; groups and tracks report the span of
    // what they hold (0, 0 when empty) and refuse to be placed.
    virtual HRESULT SetStartStop2(double start, double stop) = 0;
    virtual HRESULT GetStartStop2(double* start, double* stop) = 0;
};

class IAMTimelineGroup : public virtual IUnknown {
  public:
    virtual HRESULT SetGroupName(const QString& name) = 0;
    virtual HRESULT GetGroupName(QString* name) = 0;
    // 0 video, 1 audio; anything else fails.
    virtual HRESULT SetMediaTypeForVB(std::int32_t mediaType) = 0;
    virtual HRESULT GetMediaTypeForVB(std::int32_t* mediaType) = 0;
    virtual HRESULT SetOutputBuffering(std::int32_t buffering) = 0;
    virtual HRESULT GetOutputBuffering(std::int32_t* buffering) = 0;
    virtual HRESULT SetPreviewMode(bool previewMode) = 0;
    virtual HRESULT GetPreviewMode(bool* previewMode) = 0;
    // Frames per second; must be positive and finite.
    virtual HRESULT SetOutputFPS(double fps) = 0;
    virtual HRESULT GetOutputFPS(double* fps) = 0;
    // Everything the group's stream is made to; its frame rate is the one SetOutputFPS sets.
    // The default is OutputFormat{}; a format ValidOutputFormat refuses fails.
    virtual HRESULT SetOutputFormat(const OutputFormat& format) = 0;
    virtual HRESULT GetOutputFormat(OutputFormat* format) = 0;
};

// Sizes of 2 to 8192 pixels, even (4:2:0 pictures), a positive finite frame rate, 8 kHz to
// 192 kHz and 1 or 2 channels.
bool ValidOutputFormat(const OutputFormat& format);

// The composition side of a group: its tracks.
class IAMTimelineComp : public virtual IUnknown {
  public:
    // Inserts a track before the track at `priority`; -1 (or any priority at or past the end)
    // appends. Fails for a node that is not a track or that is already in a group.
    virtual HRESULT VTrackInsBefore(const std::shared_ptr<IAMTimelineObj>& track,
                                    std::int32_t priority) = 0;
    virtual HRESULT VTrackGetCount(std::int32_t* count) = 0;
    virtual HRESULT GetVTrack(std::shared_ptr<IAMTimelineObj>* track, std::int32_t priority) = 0;
};

class IAMTimelineTrack : public virtual IUnknown {
  public:
    // Adds a source; fails for a node that is not a source or that is already on a track.
    virtual HRESULT SrcAdd(const std::shared_ptr<IAMTimelineObj>& source) = 0;
    virtual HRESULT GetSourcesCount(std::int32_t* count) = 0;
    // Sources in the order they were added.
    virtual HRESULT GetSource(std::shared_ptr<IAMTimelineObj>* source, std::int32_t index) = 0;
    // A music track plays under the group's other tracks, mixed with them rather than replaced
    // by them: faded in and out and lowered while they sound. It does not make the show longer:
    // the spans of groups and of the timeline leave it out. False by default.
    virtual HRESULT SetMusic(bool music) = 0;
    virtual HRESULT GetMusic(bool* music) = 0;
};

class IAMTimelineSrc : public virtual IUnknown {
  public:
    virtual HRESULT SetMediaName(const QString& name) = 0;
    virtual HRESULT GetMediaName(QString* name) = 0;
    // Part of the media file to play, seconds. Unset by default: the source then plays its
    // file from media time 0 for the length of its span, and GetMediaTimes2 answers
    // (0, stop - start) with S_FALSE.
    virtual HRESULT SetMediaTimes2(double mediaStart, double mediaStop) = 0;
    virtual HRESULT GetMediaTimes2(double* mediaStart, double* mediaStop) = 0;
};

// A transition: over its span, what the group shows just before the middle of the span gives way
// to what it shows from the middle on (black where nothing is placed). Its kind is the class
// identifier of a catalogue entry; one the catalogue does not have is kept, and plays as a cut.
class IAMTimelineTrans : public virtual IUnknown {
  public:
    virtual HRESULT SetTransitionGuid(const QString& guid) = 0;
    virtual HRESULT GetTransitionGuid(QString* guid) = 0;
    // The SMPTE wipe's pattern number, 1 and up; unset by default (S_FALSE, and 0).
    virtual HRESULT SetSmptePattern(std::int32_t pattern) = 0;
    virtual HRESULT GetSmptePattern(std::int32_t* pattern) = 0;
};

// What holds transitions: the video group, over all its tracks.
class IAMTimelineTransable : public virtual IUnknown {
  public:
    // Fails for a node that is not a transition or that is already placed.
    virtual HRESULT TransAdd(const std::shared_ptr<IAMTimelineObj>& transition) = 0;
    virtual HRESULT TransGetCount(std::int32_t* count) = 0;
    // Transitions in the order they were added.
    virtual HRESULT GetTransition(std::shared_ptr<IAMTimelineObj>* transition,
                                  std::int32_t index) = 0;
};

class IAMTimeline : public virtual IUnknown {
  public:
    // 128 group, 2 track, 4 source; anything else fails with E_INVALIDARG.
    virtual HRESULT CreateEmptyNode(std::shared_ptr<IAMTimelineObj>* node,
                                    TIMELINE_MAJOR_TYPE type) = 0;
    // A new unattached transition (IAMTimelineTrans), for a group's TransAdd.
    virtual HRESULT CreateTransitionNode(std::shared_ptr<IAMTimelineObj>* node) = 0;
    // Appends a group made by this timeline; its index is the order of adding.
    virtual HRESULT AddGroup(const std::shared_ptr<IAMTimelineObj>& group) = 0;
    virtual HRESULT GetGroupCount(std::int32_t* count) = 0;
    // Fails beyond the last index.
    virtual HRESULT GetGroup(std::shared_ptr<IAMTimelineObj>* group, std::int32_t index) = 0;
    virtual HRESULT GetDefaultTransitionB(QString* guid) = 0;
    // End of the last source of any group, seconds (music tracks left out); 0 for a timeline
    // with nothing placed.
    virtual HRESULT GetDuration2(double* duration) = 0;
};

// Whether track `index` of the group is a music track.
HRESULT GetTrackMusic(IAMTimelineComp& group, std::int32_t index, bool* music);

// The class AMTimeline.
std::shared_ptr<IAMTimeline> CreateTimeline();

// Walks a group's tracks in order and each track's sources in order: onTrack before a track's
// sources (may be empty), onSource for each source node. Leave at once: the first failing step
// or callback ends the walk with its result; a track node that is no track is E_NOINTERFACE.
HRESULT WalkGroupSources(
    IAMTimelineComp& group, const std::function<HRESULT(std::int32_t track)>& onTrack,
    const std::function<HRESULT(const std::shared_ptr<IAMTimelineObj>& source)>& onSource);

}  // namespace platform::editing
