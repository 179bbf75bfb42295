#include "platform/graph/RegisteredFilters.h"

#include "platform/graph/Factories.h"

namespace platform::graph {

std::vector<RegisteredFilter> SystemRegisteredFilters() {
    // Filled in as the system's filters arrive.
    return {};
}

}  // namespace platform::graph
