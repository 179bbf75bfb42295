// modDexter's media probes. Each probe opens the file anew with a detector of its own and
// answers false on any failure, unless true was already decided.
#include "composition/MediaDetSource.h"
#include "composition/modDexter.h"

#include <utility>

namespace modDexter {
namespace {

using platform::FAILED;

MediaDetFactory& Factory() {
    static MediaDetFactory factory;
    return factory;
}

// Opens the file with a new detector and counts its streams: 0 on any failure. *detector keeps
// the open file for further questions.
std::int32_t OpenStreams(const QString& fileName,
                         std::shared_ptr<platform::editing::IMediaDet>* detector) {
    if (fileName.isEmpty()) return 0;
    *detector = NewMediaDet();
    if (!*detector) return 0;
    if (FAILED((*detector)->put_Filename(fileName))) return 0;
    std::int32_t count = 0;
    if (FAILED((*detector)->get_OutputStreams(&count))) return 0;
    return count;
}

// True when a stream of the file has major type `wanted`; stops at the first that has, and at
// the first stream whose type cannot be read.
bool HasStreamOfType(const QString& fileName, const QString& wanted) {
    std::shared_ptr<platform::editing::IMediaDet> detector;
    const std::int32_t count = OpenStreams(fileName, &detector);
    for (std::int32_t i = 0; i < count; ++i) {
        if (FAILED(detector->put_CurrentStream(i))) return false;
        QString type;
        if (FAILED(detector->get_StreamTypeB(&type))) return false;
        if (QString::compare(type, wanted, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

}  // namespace

std::shared_ptr<platform::editing::IMediaDet> NewMediaDet() {
    const MediaDetFactory& factory = Factory();
    return factory ? factory() : platform::editing::CreateMediaDet();
}

ScopedMediaDetFactory::ScopedMediaDetFactory(MediaDetFactory factory)
    : previous_(std::exchange(Factory(), std::move(factory))) {}

ScopedMediaDetFactory::~ScopedMediaDetFactory() { Factory() = std::move(previous_); }

bool IsMediaFile(const QString& fileName) {
    std::shared_ptr<platform::editing::IMediaDet> detector;
    return OpenStreams(fileName, &detector) > 0;
}

bool HasVideoStream(const QString& fileName) {
    return HasStreamOfType(fileName, QString::fromLatin1(platform::editing::kMediaTypeVideo));
}

bool HasAudioStream(const QString& fileName) {
    return HasStreamOfType(fileName, QString::fromLatin1(platform::editing::kMediaTypeAudio));
}

}  // namespace modDexter
