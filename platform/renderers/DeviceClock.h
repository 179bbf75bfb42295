// The time a sound device has played, in stream time: what the Audio Renderer offers the graph
// as its clock when it plays to a real device.
//
// The clock starts with the first picture, on the system clock. A device is slow to start (an
// idle or suspended sink, a headset waking up): it may say nothing, or play a few blocks and
// stall. So the time runs on the system clock until the device runs (it has played most of the
// last kRunSeconds), and then the device joins the clock: what it is behind by (or ahead) is what
// the sound owes, dropped from the stream before more is handed (or silence handed first), and
// from then on the device keeps the time.
//
// The device is handed blocks of the stream, padded with silence where the stream has nothing
// ready; it reports how much of what it was handed it has played. Stream time advances only
// through the stream's own bytes, so while the device plays padding the clock holds, and the
// pictures wait with the sound. Between the device's reports the time runs on the system clock
// for a short while; a device that reports nothing for longer holds the clock, and one silent
// for over a second is given up on: the time runs on the system clock until it runs again and
// joins anew. A clock never told when the graph's clock started is started by the device's first
// report.
//
// Thread-safe: Handed, Played and what the sound owes come from the window thread (where the
// device lives), ClockStarted and PlayedTime from any.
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
    // A device runs once it has played kRunShare of the last kRunSeconds.
    static constexpr double kRunSeconds = 0.1;
    static constexpr double kRunShare = 0.9;

    // `frameBytes`: what the sound owes is whole frames of this size.
    explicit DeviceClock(double bytesPerSecond, int frameBytes = 1);

    // The graph's clock started at `at`: the time runs on the system clock from then until the
    // device joins.
    void ClockStarted(TimePoint at) override;
    // The device was handed `total` bytes, of which the first `data` came from the stream.
    void Handed(std::int64_t data, std::int64_t total);
    // The device has played `bytes` of what it was handed, as of `at`.
    void Played(std::int64_t bytes, TimePoint at);
    // The device cannot play: the time runs on the system clock from now.
    void Abandon(TimePoint at);

    // Stream bytes the sound owes the clock: drop this many of the stream before handing more of
    // it; negative, hand this much silence in its place first (Filled).
    std::int64_t Owed() const;
    // `bytes` of the stream were dropped unplayed.
    void Dropped(std::int64_t bytes);
    // The device was handed `bytes` of silence that stand for the stream: the time runs through
    // them.
    void Filled(std::int64_t bytes);

    double PlayedTime() const override { return PlayedTimeAt(std::chrono::steady_clock::now()); }
    // Stream time played as of `now`; negative before the stream's first byte has been played.
    double PlayedTimeAt(TimePoint now) const;

  private:
    struct Segment {
        std::int64_t deviceStart, deviceEnd, streamStart;
    };
    struct Report {
        TimePoint at;
        std::int64_t bytes;
    };
    void HandedLocked(std::int64_t data, std::int64_t total);
    double StreamAt(double deviceBytes) const;
    // The time by the device's reports, and by the system clock from the anchor; mutex_ held.
    double DeviceTimeAt(TimePoint now) const;
    double AnchorTimeAt(TimePoint now) const;
    // The device runs: it takes over the time where the system clock has it; mutex_ held.
    void Join(TimePoint at);

    const double bytesPerSecond_;
    const int frameBytes_;
    mutable std::mutex mutex_;
    std::deque<Segment> segments_;  // stream bytes in the device's byte order
    std::int64_t handed_ = 0;
    std::int64_t next_ = 0;  // the stream byte the next data handed stands for
    std::int64_t owed_ = 0;
    std::int64_t played_ = 0;
    TimePoint playedAt_{};
    bool reported_ = false;
    // Whether the device keeps the time; until then, whether the system clock does, from the
    // anchor (the start, or where a silent device was given up on).
    bool joined_ = false;
    bool anchored_ = false;
    bool abandoned_ = false;
    TimePoint anchorAt_{};
    double anchorTime_ = 0;
    std::deque<Report> runs_;   // reports of progress while not joined, over kRunSeconds
    mutable double last_ = -1;  // never goes back
};

}  // namespace platform::renderers
