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

// True when a stream of the file has major type `wanted`; stops at the first that has, and at
// the first stream whose type cannot be read.
bool HasStreamOfType(const QString& fileName, const QString& wanted) {
    if (fileName.isEmpty()) return false;
    auto detector = NewMediaDet();
    if (!detector) return false;
    if (FAILED(detector->put_Filename(fileName))) return false;
    std::int32_t count = 0;
    if (FAILED(detector->get_OutputStreams(&count))) return false;
    if (count <= 0) return false;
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
    if (fileName.isEmpty()) return false;
    auto detector = NewMediaDet();
    if (!detector) return false;
    if (FAILED(detector->put_Filename(fileName))) return false;
    std::int32_t count = 0;
    if (FAILED(detector->get_OutputStreams(&count))) return false;
    return count > 0;
}

bool HasVideoStream(const QString& fileName) {
    return HasStreamOfType(fileName, QString::fromLatin1(platform::editing::kMediaTypeVideo));
}

bool HasAudioStream(const QString& fileName) {
    return HasStreamOfType(fileName, QString::fromLatin1(platform::editing::kMediaTypeAudio));
}

}  // namespace modDexter
