// Music under the show: how long it is, the frames per image that fit the show to it, and its
// track. The track's sources follow each other from 0 s, each as long as its file's sound; the
// engine places them by the output sample clock and cuts them where the show ends.
#include <QMetaType>
#include <algorithm>
#include <cmath>

#include "composition/MediaDetSource.h"
#include "composition/modDexter.h"

namespace modDexter {

double MusicLength(const QString& fileName) {
    auto detector = NewMediaDet();
    std::int32_t count = 0;
    if (fileName.isEmpty() || !detector || platform::FAILED(detector->put_Filename(fileName)) ||
        platform::FAILED(detector->get_OutputStreams(&count)))
        return 0;
    const QString audio = QString::fromLatin1(platform::editing::kMediaTypeAudio);
    for (std::int32_t i = 0; i < count; ++i) {
        QString type;
        double seconds = 0;
        if (platform::FAILED(detector->put_CurrentStream(i)) ||
            platform::FAILED(detector->get_StreamTypeB(&type)))
            return 0;
        if (QString::compare(type, audio, Qt::CaseInsensitive) != 0) continue;
        if (platform::FAILED(detector->get_StreamLength(&seconds)) || !std::isfinite(seconds))
            return 0;
        return std::max(0.0, seconds);
    }
    return 0;
}

int FilledSlots(const QVariantList& clipList) {
    for (qsizetype i = clipList.size(); i > 0; --i) {
        const QVariant& entry = clipList[i - 1];
        if (entry.metaType().id() == QMetaType::QString && !entry.toString().isEmpty())
            return static_cast<int>(i);
    }
    return 0;
}

int FramesToFitMusic(double musicSeconds, int filledSlots) {
    if (!(musicSeconds > 0) || filledSlots < 1) return 0;
    const double frames = std::floor(musicSeconds * kSettingFramesPerSecond / filledSlots + 0.5);
    return static_cast<int>(std::clamp(frames, double(kMinFramesPerImage), double(kMaxFramesPerImage)));
}

void PlaceMusicTrack(const std::shared_ptr<IAMTimeline>& timeline,
                     const std::shared_ptr<IAMTimelineGroup>& group, const QStringList& music) {
    auto track = CreateTrack(timeline);
    if (!track || platform::FAILED(track->SetMusic(true))) return;
    InsertTrackIntoGroup(track, group, -1);
    double at = 0;
    for (const QString& file : music) {
        const double length = MusicLength(file);
        if (!(length > 0)) continue;
        AddSourceToTrack(track, CreateSource(timeline), file, at, at + length, 0.0, 0.0);
        at += length;
    }
}

}  // namespace modDexter
