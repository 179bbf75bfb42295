/*
 * Builds the list of filters a graph can offer, giving each caller its own copy: five built-in
 * entries first, then those added at run time. One mutex guards the shared additions.
 */
#include "platform/graph/RegisteredFilters.h"

#include <mutex>

#include "platform/graph/Factories.h"

namespace platform::graph {

namespace {

std::mutex registryMutex;

// Callers hold registryMutex. The local static is constructed on first use, so registering during
// another file's static initialisation still finds a live list.
std::vector<RegisteredFilter>& Registered() {
    static std::vector<RegisteredFilter> filters;
    return filters;
}

}  // namespace

std::vector<RegisteredFilter> SystemRegisteredFilters() {
    auto make = [](std::shared_ptr<IBaseFilter> (*create)()) {
        // An object that is not a FilterBase comes back as null.
        return [create] { return std::dynamic_pointer_cast<FilterBase>(create()); };
    };
    std::vector<RegisteredFilter> filters{
        {QString::fromLatin1(kAviMuxName), make(&CreateAviMux)},
        {QString::fromLatin1(kFileWriterName), make(&CreateFileWriter)},
        {QString::fromLatin1(kMp4MuxName), make(&CreateMp4Mux)},
        {QString::fromLatin1(kWebmMuxName), make(&CreateWebmMux)},
        {QString::fromLatin1(kMatroskaMuxName), make(&CreateMatroskaMux)},
    };
    std::lock_guard lock(registryMutex);
    filters.insert(filters.end(), Registered().begin(), Registered().end());
    return filters;
}

void RegisterSystemFilter(RegisteredFilter filter) {
    std::lock_guard lock(registryMutex);
    Registered().push_back(std::move(filter));
}

}  // namespace platform::graph
