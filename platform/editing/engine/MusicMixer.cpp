/*
 * Lays music under a group's own sound block by block and keeps the sum below full scale. The
 * constructor turns the plan into sample positions: the ends of show and music, and the spans
 * where clips play. For each block Mix pulls music from the reader, weighs each sample frame by
 * Gain, which joins the fades with DuckDepth's look at those spans, and sends each sum through
 * LimitSample.
 */
#include "platform/editing/engine/MusicMixer.h"

#include <algorithm>
#include <cmath>

namespace platform::editing {

// An input of 1.0 comes out at about 0.966. The curve leaves the knee with slope 1, so the two
// parts join without a corner.
float LimitSample(float x) {
    const float magnitude = std::fabs(x);
    if (magnitude <= kLimitKnee) return x;
    const float room = kLimitCeiling - kLimitKnee;
    const float bent = kLimitKnee + room * std::tanh((magnitude - kLimitKnee) / room);
    // tanh reaches 1 in single precision for large sums: keep a hair below the ceiling.
    return std::copysign(std::min(bent, kLimitCeiling * 0.999f), x);
}

// cut_ is computed from musicEnd_ and showEnd_, and musicEnd_ from reader_, so the members must
// stay declared in that order.
MusicMixer::MusicMixer(const GroupPlan& plan)
    : reader_(plan),
      channels_(plan.format.channels),
      rate_(plan.format.sampleRate),
      showEnd_(plan.SampleOfFrame(plan.frameCount)),
      musicEnd_(reader_.EndSample()),
      cut_(musicEnd_ > showEnd_) {
    for (const PlanRun& run : plan.runs) {
        if (run.source < 0) continue;
        const std::int64_t from = plan.SampleOfFrame(run.firstFrame);
        const std::int64_t to = plan.SampleOfFrame(run.endFrame);
        // Runs that touch or overlap become one span, which keeps the ends rising for DuckDepth's
        // binary search; this relies on the plan's runs coming in order.
        if (!clipSound_.empty() && clipSound_.back().second >= from)
            clipSound_.back().second = std::max(clipSound_.back().second, to);
        else
            clipSound_.emplace_back(from, to);
    }
}

bool MusicMixer::Sounds(std::int64_t first, std::int64_t count) const {
    return musicEnd_ > first && count > 0 && first < showEnd_;
}

double MusicMixer::DuckDepth(std::int64_t s) const {
    const double attack = kMusicDuckAttackSeconds * rate_;
    const double release = kMusicDuckReleaseSeconds * rate_;
    // The first interval that ends after s - release is the only one whose release can still
    // reach s; the one after it is the only one whose attack can.
    auto it = std::lower_bound(clipSound_.begin(), clipSound_.end(),
                               s - static_cast<std::int64_t>(release),
                               [](const std::pair<std::int64_t, std::int64_t>& span,
                                  std::int64_t at) { return span.second <= at; });
    double depth = 0;
    // Between two close spans the deeper duck wins. At 48 kHz, 6000 samples before a span gives 1
    // - 6000/12000 = 0.5, which Gain turns into -6 dB.
    for (int n = 0; n < 2 && it != clipSound_.end(); ++n, ++it) {
        const auto [from, to] = *it;
        if (s >= from && s < to) return 1.0;
        if (s < from) depth = std::max(depth, 1.0 - static_cast<double>(from - s) / attack);
        if (s >= to) depth = std::max(depth, 1.0 - static_cast<double>(s - to + 1) / release);
    }
    return std::clamp(depth, 0.0, 1.0);
}

double MusicMixer::Gain(std::int64_t s) const {
    if (s < 0 || s >= musicEnd_ || s >= showEnd_) return 0;
    double gain = std::min(1.0, static_cast<double>(s) / (kMusicFadeInSeconds * rate_));
    if (cut_)
        gain *= std::clamp(static_cast<double>(showEnd_ - s) / (kMusicFadeOutSeconds * rate_), 0.0,
                           1.0);
    const double depth = DuckDepth(s);
    if (depth > 0) gain *= std::pow(10.0, kMusicDuckDecibels * depth / 20.0);
    return gain;
}

void MusicMixer::Mix(const std::int16_t* own, std::int64_t first, std::int64_t count,
                     std::int16_t* out) {
    music_.resize(static_cast<std::size_t>(count) * channels_);
    reader_.Read(first, count, music_.data());
    constexpr float kScale = 32768.0f;
    for (std::int64_t n = 0; n < count; ++n) {
        const float gain = static_cast<float>(Gain(first + n));
        for (int c = 0; c < channels_; ++c) {
            const std::size_t at = static_cast<std::size_t>(n) * channels_ + c;
            const float sum = (own ? own[at] : 0) / kScale + gain * (music_[at] / kScale);
            // The limiter stops near 0.979, about 32080 after scaling, so the cast to 16 bits
            // cannot overflow.
            out[at] = static_cast<std::int16_t>(std::lrint(LimitSample(sum) * kScale));
        }
    }
}

}  // namespace platform::editing
