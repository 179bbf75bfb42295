// Editing-services helpers: timeline-object operations, media probes, the transition
// catalogue and timeline construction. Every procedure runs on the calling thread, keeps no
// state, and never raises: a failure shows as an empty result (no object, false, 0, "").
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <array>
#include <memory>
#include <vector>

#include "platform/editing/timeline/StillMotion.h"
#include "platform/editing/timeline/Timeline.h"
#include "platform/editing/timeline/TransitionCatalogue.h"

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

// Transition catalogue (its rows live with the timeline, which names transitions by identifier).
using platform::editing::TransitionCatalogue;
using platform::editing::TransitionEntry;
QString TransitionNameFromGuid(const QString& guid, const QString& language);
QString TransitionGuidFromName(const QString& name, const QString& language);

using platform::editing::OutputFormat;

// Frame rate of the timeline's groups, so of every preview and export: the default format's.
constexpr double kGroupFps = OutputFormat{}.frameRate;

// The frames-per-image setting (1 to 125) counts frames of 25 a second, whatever the output's
// frame rate: a slot stays frames / 25 seconds.
constexpr double kSettingFramesPerSecond = 25.0;
constexpr double SecondsPerClipOfFrames(int frames) { return frames / kSettingFramesPerSecond; }
// The range of the frames-per-image setting.
constexpr int kMinFramesPerImage = 1;
constexpr int kMaxFramesPerImage = 125;

// Whether the chosen transition is placed between the slots, and for how long.
constexpr double kDefaultTransitionSeconds = 0.5;
struct TransitionPlacement {
    bool placed = false;
    double seconds = kDefaultTransitionSeconds;  // at most secondsPerClip
    std::int32_t smptePattern = 0;               // 0: the wipe's own default
};

// Timeline construction: entry i of clipList (a string, or empty for an empty slot) plays from
// i x secondsPerClip to (i + 1) x secondsPerClip. Every group it makes is made to `format`
// (its frame rate included). With placement on and transitionGuid a catalogue entry, every
// boundary (k + 1) x S between two slots gets that transition in the picture group, T =
// min(placement.seconds, S) seconds centred on it, unless both slots are empty or no filled
// slot follows. The music files, when the show has anything to show, play one after another
// from 0 s on a music track at the end of the "AUDIO" group (made for them when no clip has
// sound); a file with no sound is left out. Returns nothing only when its own steps fail.
std::shared_ptr<IAMTimeline> BuildTimeline(const QString& transitionGuid,
                                           const QVariantList& clipList, double secondsPerClip,
                                           const OutputFormat& format = {},
                                           const TransitionPlacement& placement = {},
                                           const QStringList& music = {});

// Music under the show (TimelineMusic.cpp).
// Seconds of sound in the file (its sound stream's length); 0 when it has none.
double MusicLength(const QString& fileName);
// Slots up to the last filled one: the part of the grid a show plays.
int FilledSlots(const QVariantList& clipList);
// The frames per image (1 to 125) that make filledSlots slots last as close to musicSeconds as
// they can; 0 when there is no music or no filled slot.
int FramesToFitMusic(double musicSeconds, int filledSlots);
// Appends a music track to the group with the files one after another from 0 s, each for the
// length of its sound; a file with none is left out.
void PlaceMusicTrack(const std::shared_ptr<IAMTimeline>& timeline,
                     const std::shared_ptr<IAMTimelineGroup>& group, const QStringList& music);

// Makes every group of the timeline to `format` (an export's kind, size and rate, chosen after
// the show was built); with keepFrameRate each group keeps its own rate. False when a group
// cannot be read or refuses the format.
bool SetGroupsOutputFormat(const std::shared_ptr<IAMTimeline>& timeline, const OutputFormat& format,
                           bool keepFrameRate = false);

// Keeps the span start..stop of a slot whose file cannot be used: path is placed in the picture
// group (the sound group when there is none), where it shows black and plays silence, so that a
// show ending with such a slot is as long as its slots. Nothing when the timeline has no group.
void KeepSpanOfUnusableFile(const std::shared_ptr<IAMTimeline>& timeline, const QString& path,
                            double start, double stop);

// The show's still motion and framing: set on every picture group of the timeline; read from
// the first one (StillMotion{} when there is none).
using platform::editing::StillMotion;
void SetStillMotion(const std::shared_ptr<IAMTimeline>& timeline, const StillMotion& motion);
StillMotion GetStillMotion(const std::shared_ptr<IAMTimeline>& timeline);

// Every source of a timeline, group by group, track by track.
struct TimelineClip {
    std::int32_t group = 0;
    std::int32_t mediaType = 0;
    double fps = 0;
    QString path;
    double start = 0, stop = 0;
    bool mediaTimesSet = false;
    double mediaStart = 0, mediaStop = 0;
    bool music = false;  // on a music track
};
platform::HRESULT ListTimelineClips(const std::shared_ptr<IAMTimeline>& timeline,
                                    std::vector<TimelineClip>* clips);

// Why a timeline has no reading as slots.
enum class SlotFault {
    None,
    Unreadable,         // the timeline cannot be walked
    FrameRate,          // a group not at the construction's 15 frames per second
    SpanLength,         // a span that is no whole number of frames per image, 1 to 125
    UnequalSpans,       // clips of different lengths
    OffGrid,            // a clip that starts between two slots' spans
    BeyondLastSlot,     // a clip past the 25th span
    MediaTimes,         // a clip that plays its file from elsewhere than its start
    TwoFilesInOneSlot,  // two different files in one span
};
// The slots a timeline stands for, as BuildTimeline would have built it from them: clip i
// from i x S to (i + 1) x S, S = frames / 25. frames is 0 when the timeline holds no clip (any
// frame count reads it). On a fault, the clip list is all empty and faultClip names the clip.
struct SlotReading {
    SlotFault fault = SlotFault::None;
    QVariantList clipList;  // 25 entries, "" for an empty slot
    QStringList music;      // the music under the show, in playing order
    int frames = 0;
    TimelineClip faultClip;
    // The first transition of the picture group: its kind (the catalogue's name, empty when
    // there is none or its identifier is not the catalogue's) and its length.
    QString transitionName;
    double transitionSeconds = kDefaultTransitionSeconds;
    QStringList unknownTransitionGuids;  // identifiers the catalogue does not have, once each
};
SlotReading ReadSlotsFromTimeline(const std::shared_ptr<IAMTimeline>& timeline);

}  // namespace modDexter
