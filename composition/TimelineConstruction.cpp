// BuildTimeline: the clip list becomes a timeline with a "VIDEO" and an "AUDIO" group, one
// track per clip at its fixed span. The operations it uses leave their object out when they
// fail; only its own steps (a group that cannot tell its name) abandon the construction.
#include <QMetaType>
#include <algorithm>

#include "composition/modDexter.h"

namespace modDexter {
namespace {

constexpr bool kGroupPreviewMode = false;
constexpr std::int32_t kGroupBuffering = 32;
constexpr std::int32_t kAppendTrack = -1;

// A usable entry is a string that is not empty.
bool UsableEntry(const QVariant& entry, QString* path) {
    if (entry.metaType().id() != QMetaType::QString) return false;
    *path = entry.toString();
    return !path->isEmpty();
}

// One group kind of the construction: its name, media type, whether it was found or made, and
// the group its tracks go into.
struct GroupSlot {
    QString name;
    std::int32_t mediaType;
    bool present = false;
    std::shared_ptr<IAMTimelineGroup> group;
};

void MakeGroup(const std::shared_ptr<IAMTimeline>& timeline, const OutputFormat& format,
               GroupSlot* slot) {
    auto group = CreateGroup(timeline, slot->name, slot->mediaType, format.frameRate,
                             kGroupPreviewMode, kGroupBuffering);
    // A group that refuses the format keeps the default one, as a refused setting does.
    if (group) group->SetOutputFormat(format);
    AddGroupToTimeline(timeline, group);
    slot->group = group;
    slot->present = true;
}

// Makes sure the timeline has a group of the slot's name. False when a group of the timeline
// cannot report its name: the construction then ends.
bool EnsureGroup(const std::shared_ptr<IAMTimeline>& timeline, const OutputFormat& format,
                 GroupSlot* slot) {
    const std::int32_t count = CountGroups(timeline);
    if (count < 1) {
        MakeGroup(timeline, format, slot);
        return true;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        auto group = GetGroupByIndex(timeline, i);
        if (!group) continue;
        QString name;
        if (platform::FAILED(group->GetGroupName(&name))) return false;
        if (QString::compare(name, slot->name, Qt::CaseInsensitive) == 0) slot->present = true;
    }
    if (!slot->present) MakeGroup(timeline, format, slot);
    return true;
}

// A new track appended to the group, holding one source that plays path over its span.
void PlaceClip(const std::shared_ptr<IAMTimeline>& timeline,
               const std::shared_ptr<IAMTimelineGroup>& group, const QString& path, double start,
               double stop) {
    auto track = CreateTrack(timeline);
    InsertTrackIntoGroup(track, group, kAppendTrack);
    auto source = CreateSource(timeline);
    // Media times 0 and 0: left unset, the file plays from its start for the span.
    AddSourceToTrack(track, source, path, start, stop, 0.0, 0.0);
}

// The chosen transition at every boundary with a filled slot on one side and one after it.
void PlaceTransitions(const std::shared_ptr<IAMTimeline>& timeline,
                      const std::shared_ptr<IAMTimelineGroup>& video, const QString& guid,
                      const std::vector<bool>& filled, double secondsPerClip,
                      const TransitionPlacement& placement) {
    using namespace platform;
    using namespace platform::editing;
    auto holder = platform::QueryInterface<IAMTimelineTransable>(video);
    if (!timeline || !holder) return;
    const double length = std::min(placement.seconds, secondsPerClip);
    if (!(length > 0)) return;
    qsizetype last = -1;
    for (qsizetype i = 0; i < qsizetype(filled.size()); ++i)
        if (filled[i]) last = i;
    for (qsizetype k = 0; k + 1 <= last; ++k) {
        if (!filled[k] && !filled[k + 1]) continue;
        const double boundary = static_cast<double>(k + 1) * secondsPerClip;
        std::shared_ptr<IAMTimelineObj> node;
        if (FAILED(timeline->CreateTransitionNode(&node))) continue;
        auto trans = platform::QueryInterface<IAMTimelineTrans>(node);
        if (!trans || FAILED(trans->SetTransitionGuid(guid)) ||
            FAILED(node->SetStartStop2(boundary - length / 2, boundary + length / 2)))
            continue;
        if (placement.smptePattern > 0) trans->SetSmptePattern(placement.smptePattern);
        holder->TransAdd(node);
    }
}

// The music under a show that has anything to show, in the "AUDIO" group. False as
// EnsureGroup.
bool PlaceMusic(const std::shared_ptr<IAMTimeline>& timeline, const OutputFormat& format,
                const QStringList& music, GroupSlot* audio) {
    double duration = 0;
    if (platform::FAILED(timeline->GetDuration2(&duration)) || !(duration > 0)) return true;
    if (std::none_of(music.begin(), music.end(),
                     [](const QString& f) { return MusicLength(f) > 0; }))
        return true;
    if (!audio->present && !EnsureGroup(timeline, format, audio)) return false;
    PlaceMusicTrack(timeline, audio->group, music);
    return true;
}

}  // namespace

std::shared_ptr<IAMTimeline> BuildTimeline(const QString& transitionGuid,
                                           const QVariantList& clipList, double secondsPerClip,
                                           const OutputFormat& format,
                                           const TransitionPlacement& placement,
                                           const QStringList& music) {
    auto timeline = CreateTimeline();
    GroupSlot audio{QStringLiteral("AUDIO"), platform::editing::kGroupAudio, false, nullptr};
    GroupSlot video{QStringLiteral("VIDEO"), platform::editing::kGroupVideo, false, nullptr};

    // First pass: the groups, in the order their first clip is met, sound before picture.
    for (const QVariant& entry : clipList) {
        QString path;
        if (!UsableEntry(entry, &path) || !IsMediaFile(path)) continue;
        if (HasAudioStream(path) && !EnsureGroup(timeline, format, &audio)) return nullptr;
        if (HasVideoStream(path) && !EnsureGroup(timeline, format, &video)) return nullptr;
    }

    // Second pass: a track per clip and kind. A file the detector cannot open has no streams,
    // so it is skipped here as in the first pass.
    std::vector<bool> filled(static_cast<std::size_t>(clipList.size()), false);
    for (qsizetype i = 0; i < clipList.size(); ++i) {
        QString path;
        if (!UsableEntry(clipList[i], &path)) continue;
        const double start = static_cast<double>(i) * secondsPerClip;
        const double stop = static_cast<double>(i + 1) * secondsPerClip;
        const bool picture = HasVideoStream(path);
        if (picture) PlaceClip(timeline, video.group, path, start, stop);
        // The clip's sound plays over the same span as its picture.
        const bool sound = HasAudioStream(path);
        if (sound) PlaceClip(timeline, audio.group, path, start, stop);
        filled[static_cast<std::size_t>(i)] = picture || sound;
    }
    if (placement.placed && platform::editing::TransitionByGuid(transitionGuid))
        PlaceTransitions(timeline, video.group, transitionGuid, filled, secondsPerClip, placement);
    if (!music.isEmpty() && !PlaceMusic(timeline, format, music, &audio)) return nullptr;
    return timeline;
}

bool SetGroupsOutputFormat(const std::shared_ptr<IAMTimeline>& timeline, const OutputFormat& format,
                           bool keepFrameRate) {
    for (std::int32_t i = 0; i < CountGroups(timeline); ++i) {
        auto group = GetGroupByIndex(timeline, i);
        OutputFormat own, made = format;
        if (!group || platform::FAILED(group->GetOutputFormat(&own))) return false;
        if (keepFrameRate) made.frameRate = own.frameRate;
        if (platform::FAILED(group->SetOutputFormat(made))) return false;
    }
    return true;
}

void KeepSpanOfUnusableFile(const std::shared_ptr<IAMTimeline>& timeline, const QString& path,
                            double start, double stop) {
    std::shared_ptr<IAMTimelineGroup> chosen;
    for (std::int32_t i = 0; i < CountGroups(timeline); ++i) {
        auto group = GetGroupByIndex(timeline, i);
        std::int32_t mediaType = 0;
        if (!group || platform::FAILED(group->GetMediaTypeForVB(&mediaType))) continue;
        if (mediaType == platform::editing::kGroupVideo || !chosen) chosen = group;
        if (mediaType == platform::editing::kGroupVideo) break;
    }
    if (chosen) PlaceClip(timeline, chosen, path, start, stop);
}

}  // namespace modDexter
