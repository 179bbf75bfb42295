// The wait for a file-writing graph to end, shared by the window's export and the terminal tool.
#include "output/modGeneral.h"

namespace modGeneral {

using namespace platform;
using namespace platform::graph;

std::int32_t WaitForGraph(const std::shared_ptr<IMediaEvent>& events,
                          const std::shared_ptr<IMediaPosition>& position, std::int32_t pollMs,
                          const std::function<bool(double position)>& pass) {
    if (!events) return EC_ERRORABORT;
    double reading = 0.0;
    for (;;) {
        std::int32_t code = 0;
        if (FAILED(events->WaitForCompletion(pollMs, &code))) return EC_ERRORABORT;
        if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT) return code;
        double now = 0.0;
        if (position && SUCCEEDED(position->get_CurrentPosition(&now))) reading = now;
        if (pass && !pass(reading)) return 0;
    }
}

}  // namespace modGeneral
