// The time a sound device has played, in stream time: what the Audio Renderer offers the graph
// as its clock when it plays to a real device.
//
// The device is handed blocks of the stream, padded with silence where the stream has nothing
// ready; it reports how much of what it was handed it has played. Stream time advances only
// through the stream's own bytes, so while the device plays padding the clock holds, and the
// pictures wait with the sound. Between the device's reports the time runs on the system clock
// for a short while; a device that reports nothing for longer holds the clock, and one silent
// for over a second is given up on: from then on the clock runs on the system clock, so a stuck
// device never holds a preview for ever.
//
// Thread-safe: Handed and Played come from the window thread (where the device lives),
// PlayedTime from any.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/graph/Filter.h"

namespace platform::renderers {

class DeviceClock final : public graph::IClockSource {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    // How long the time runs on between reports, and when a silent device is given up on.
    static constexpr double kHoldSeconds = 0.1;
    static constexpr double kGiveUpSeconds = 1.0;

    explicit DeviceClock(double bytesPerSecond);

    // The device was handed `total` bytes, of which the first `data` came from the stream.
    void Handed(std::int64_t data, std::int64_t total);
    // The device has played `bytes` of what it was handed, as of `at`.
    void Played(std::int64_t bytes, TimePoint at);
    // The device cannot play: the time runs on the system clock from now.
    void Abandon(TimePoint at);

    double PlayedTime() const override { return PlayedTimeAt(std::chrono::steady_clock::now()); }
    // Stream time played as of `now`; negative before the stream's first byte has been played.
    double PlayedTimeAt(TimePoint now) const;

  private:
    struct Segment {
        std::int64_t deviceStart, deviceEnd, streamStart;
    };
    double StreamAt(double deviceBytes) const;

    const double bytesPerSecond_;
    mutable std::mutex mutex_;
    std::deque<Segment> segments_;  // stream bytes in the device's byte order
    std::int64_t handed_ = 0;
    std::int64_t played_ = 0;
    TimePoint playedAt_{};
    bool reported_ = false;
    bool abandoned_ = false;
    mutable double last_ = -1;  // never goes back
};

}  // namespace platform::renderers
