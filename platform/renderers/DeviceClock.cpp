#include "platform/renderers/DeviceClock.h"

#include <algorithm>

namespace platform::renderers {

DeviceClock::DeviceClock(double bytesPerSecond) : bytesPerSecond_(bytesPerSecond) {}

void DeviceClock::Handed(std::int64_t data, std::int64_t total) {
    std::lock_guard lock(mutex_);
    data = std::clamp<std::int64_t>(data, 0, total);
    if (data > 0) {
        std::int64_t streamStart = 0;
        if (!segments_.empty()) {
            const Segment& back = segments_.back();
            streamStart = back.streamStart + (back.deviceEnd - back.deviceStart);
        }
        if (!segments_.empty() && segments_.back().deviceEnd == handed_)
            segments_.back().deviceEnd += data;  // the stream goes on without a gap
        else
            segments_.push_back({handed_, handed_ + data, streamStart});
    }
    handed_ += total;
}

void DeviceClock::Played(std::int64_t bytes, TimePoint at) {
    std::lock_guard lock(mutex_);
    if (abandoned_) return;
    if (reported_ && bytes <= played_) return;  // no progress: the last report's stamp stays
    played_ = std::min(bytes, handed_);
    playedAt_ = at;
    reported_ = true;
    // Segments the device is past are no longer needed; the last one gives the stream's end.
    while (segments_.size() > 1 && segments_[1].deviceStart <= played_) segments_.pop_front();
}

void DeviceClock::Abandon(TimePoint at) {
    std::lock_guard lock(mutex_);
    if (abandoned_) return;
    if (!reported_) {
        played_ = 0;
        reported_ = true;
    }
    playedAt_ = at;
    abandoned_ = true;
}

double DeviceClock::StreamAt(double deviceBytes) const {
    if (segments_.empty()) return -1;
    const Segment& first = segments_.front();
    if (deviceBytes < first.deviceStart)
        return (first.streamStart - (first.deviceStart - deviceBytes)) / bytesPerSecond_;
    for (const Segment& s : segments_) {
        if (deviceBytes < s.deviceStart) return s.streamStart / bytesPerSecond_;  // padding
        if (deviceBytes < s.deviceEnd)
            return (s.streamStart + (deviceBytes - s.deviceStart)) / bytesPerSecond_;
    }
    const Segment& back = segments_.back();
    return (back.streamStart + (back.deviceEnd - back.deviceStart)) / bytesPerSecond_;
}

double DeviceClock::PlayedTimeAt(TimePoint now) const {
    std::lock_guard lock(mutex_);
    if (!reported_) return last_;
    const double age = std::max(0.0, std::chrono::duration<double>(now - playedAt_).count());
    double ahead = age;
    if (abandoned_) {
        // The system clock from the last report on; padding no longer holds it.
        const double t = StreamAt(static_cast<double>(played_)) + ahead;
        last_ = std::max(last_, t);
        return last_;
    }
    if (age > kGiveUpSeconds)
        ahead = kHoldSeconds + (age - kGiveUpSeconds);
    else
        ahead = std::min(age, kHoldSeconds);
    const double device = std::min(static_cast<double>(played_) + ahead * bytesPerSecond_,
                                   age > kGiveUpSeconds ? 1e300 : static_cast<double>(handed_));
    double t = StreamAt(device);
    if (device > handed_) t += (device - handed_) / bytesPerSecond_;  // given up on
    last_ = std::max(last_, t);
    return last_;
}

}  // namespace platform::renderers
