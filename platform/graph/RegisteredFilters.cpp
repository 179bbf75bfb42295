#include "platform/graph/RegisteredFilters.h"

#include "platform/graph/Factories.h"

namespace platform::graph {

std::vector<RegisteredFilter> SystemRegisteredFilters() {
    auto make = [](std::shared_ptr<IBaseFilter> (*create)()) {
        return [create] { return std::dynamic_pointer_cast<FilterBase>(create()); };
    };
    return {
        {QString::fromLatin1(kAviMuxName), make(&CreateAviMux)},
        {QString::fromLatin1(kFileWriterName), make(&CreateFileWriter)},
        {QString::fromLatin1(kVideoRendererName), make(&CreateVideoRenderer)},
        {QString::fromLatin1(kAudioRendererName), make(&CreateAudioRenderer)},
    };
}

}  // namespace platform::graph
