/*
 * Turns the bytes a device has played into stream time, kept either by the system clock from an
 * anchor or, once joined_ is set, by the last report carried forward. Handed and Filled record
 * segments that tie device positions to stream positions, Played moves along them and may join the
 * device, and PlayedTimeAt reads the result. The private helpers rely on their caller holding
 * mutex_.
 */
#include "platform/renderers/DeviceClock.h"

#include <algorithm>
#include <cmath>

namespace platform::renderers {
namespace {

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

DeviceClock::DeviceClock(double bytesPerSecond, int frameBytes)
    : bytesPerSecond_(bytesPerSecond), frameBytes_(std::max(1, frameBytes)) {}

void DeviceClock::ClockStarted(TimePoint at) {
    std::lock_guard lock(mutex_);
    if (anchored_ || joined_) return;
    anchored_ = true;
    anchorAt_ = at;
    anchorTime_ = 0;
}

void DeviceClock::Handed(std::int64_t data, std::int64_t total) {
    std::lock_guard lock(mutex_);
    HandedLocked(data, total);
}

// With handed_ 1000 and next_ 800, data 300 of total 500 adds the segment {1000, 1300, 800}; next_
// becomes 1100 and handed_ 1500. The 200 bytes of padding belong to no segment.
void DeviceClock::HandedLocked(std::int64_t data, std::int64_t total) {
    data = std::clamp<std::int64_t>(data, 0, total);
    if (data > 0) {
        const Segment* back = segments_.empty() ? nullptr : &segments_.back();
        if (back && back->deviceEnd == handed_ &&
            back->streamStart + (back->deviceEnd - back->deviceStart) == next_)
            segments_.back().deviceEnd += data;  // the stream goes on without a gap
        else
            segments_.push_back({handed_, handed_ + data, next_});
        next_ += data;
    }
    handed_ += total;
}

void DeviceClock::Played(std::int64_t bytes, TimePoint at) {
    std::lock_guard lock(mutex_);
    if (abandoned_) return;
    if (reported_ && bytes <= played_) return;  // no progress: the last report's stamp stays
    // This must come before played_ and playedAt_ change, as DeviceTimeAt still needs the old
    // report.
    if (joined_ && Seconds(at - playedAt_) > kGiveUpSeconds) {
        // Back from silence: the time goes on from where it is, and the device joins anew.
        anchorTime_ = std::max(last_, DeviceTimeAt(at));
        anchorAt_ = at;
        anchored_ = true;
        joined_ = false;
        runs_.clear();
    }
    played_ = std::min(bytes, handed_);
    playedAt_ = at;
    reported_ = true;
    // Segments the device is past are no longer needed; the last one gives the stream's end.
    while (segments_.size() > 1 && segments_[1].deviceStart <= played_) segments_.pop_front();
    if (joined_) return;
    if (!anchored_) {
        joined_ = true;  // nobody said when the clock started: this report starts it
        return;
    }
    runs_.push_back({at, played_});
    while (runs_.size() > 1 && Seconds(at - runs_[1].at) >= kRunSeconds) runs_.pop_front();
    // At 192000 bytes per second, a span of 0.1 s needs at least 17280 bytes played.
    const double span = Seconds(at - runs_.front().at);
    if (span >= kRunSeconds &&
        (played_ - runs_.front().bytes) / bytesPerSecond_ >= kRunShare * span)
        Join(at);
}

// With the clock at 0.5 s, the device at 0.3 s and 192000 bytes per second, shift is 38400 bytes,
// so that much is owed. Rounding to whole frames keeps a drop from splitting one.
void DeviceClock::Join(TimePoint at) {
    const double clock = std::max(last_, AnchorTimeAt(at));
    const double device = StreamAt(static_cast<double>(played_));
    const std::int64_t shift =
        std::llround((clock - device) * bytesPerSecond_ / frameBytes_) * frameBytes_;
    // What the device holds already plays that much late; the stream handed next is on time.
    for (Segment& s : segments_) s.streamStart += shift;
    next_ += shift;
    owed_ += shift;
    joined_ = true;
    runs_.clear();
}

void DeviceClock::Abandon(TimePoint at) {
    std::lock_guard lock(mutex_);
    if (abandoned_) return;
    const double now = joined_ ? DeviceTimeAt(at) : anchored_ ? AnchorTimeAt(at) : 0;
    anchorTime_ = std::max(last_, now);
    anchorAt_ = at;
    anchored_ = true;
    joined_ = false;
    abandoned_ = true;
}

std::int64_t DeviceClock::Owed() const {
    std::lock_guard lock(mutex_);
    return owed_;
}

// next_ stays as it is: Join has already moved it past these bytes.
void DeviceClock::Dropped(std::int64_t bytes) {
    std::lock_guard lock(mutex_);
    owed_ -= bytes;
}

// Counted as data, so next_ regains what a negative shift in Join took from it while owed_ rises
// towards zero.
void DeviceClock::Filled(std::int64_t bytes) {
    std::lock_guard lock(mutex_);
    HandedLocked(bytes, bytes);
    owed_ += bytes;
}

// Padding gives the start of the segment after it, and past the last segment the time stays at its
// end. With no segments, next_ 0 and handed_ 500, device byte 200 stands for stream byte -300,
// hence a negative time.
double DeviceClock::StreamAt(double deviceBytes) const {
    // Before the stream's first byte the time runs up to it.
    if (segments_.empty()) return (next_ - (handed_ - deviceBytes)) / bytesPerSecond_;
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

double DeviceClock::AnchorTimeAt(TimePoint now) const {
    return anchorTime_ + std::max(0.0, Seconds(now - anchorAt_));
}

// A report 0.05 s old is carried on by 0.05 s, one 0.5 s old by 0.1 s, and one 1.5 s old by 0.6 s,
// so the time resumes without a jump. Only in the last case may it pass handed_; StreamAt is flat
// there, so the excess is added afterwards.
double DeviceClock::DeviceTimeAt(TimePoint now) const {
    const double age = std::max(0.0, Seconds(now - playedAt_));
    double ahead = age;
    if (age > kGiveUpSeconds)
        ahead = kHoldSeconds + (age - kGiveUpSeconds);
    else
        ahead = std::min(age, kHoldSeconds);
    const double device = std::min(static_cast<double>(played_) + ahead * bytesPerSecond_,
                                   age > kGiveUpSeconds ? 1e300 : static_cast<double>(handed_));
    double t = StreamAt(device);
    if (device > handed_) t += (device - handed_) / bytesPerSecond_;  // given up on
    return t;
}

// Taking the maximum hides any step back when the time changes keeper.
double DeviceClock::PlayedTimeAt(TimePoint now) const {
    std::lock_guard lock(mutex_);
    double t;
    if (joined_)
        t = DeviceTimeAt(now);
    else if (anchored_)
        t = AnchorTimeAt(now);
    else
        return last_;
    last_ = std::max(last_, t);
    return last_;
}

}  // namespace platform::renderers
