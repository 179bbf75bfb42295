/*
 * Sleep blocks the calling thread; SetErrorMode ignores its argument and answers 0.
 */
#include <chrono>
#include <thread>

#include "platform/system/SystemCalls.h"

namespace platform::sys {

std::uint32_t SetErrorMode(std::uint32_t) { return 0; }

void Sleep(std::uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace platform::sys
