/*
 * Registers the two renderer factories by name, behind a once_flag so that concurrent or repeated
 * calls add them a single time.
 */
#include "platform/renderers/Renderers.h"

#include <mutex>

#include "platform/graph/Factories.h"
#include "platform/graph/RegisteredFilters.h"

namespace platform::renderers {

void RegisterRenderers() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto make = [](std::shared_ptr<graph::IBaseFilter> (*create)()) {
            // Captures the function pointer by value, as the factory outlives this call to make.
            return [create] { return std::dynamic_pointer_cast<graph::FilterBase>(create()); };
        };
        graph::RegisterSystemFilter(
            {QString::fromLatin1(graph::kVideoRendererName), make(&CreateVideoRenderer)});
        graph::RegisterSystemFilter(
            {QString::fromLatin1(graph::kAudioRendererName), make(&CreateAudioRenderer)});
    });
}

}  // namespace platform::renderers
