// The mixer of a group's music under its own sound. The music fades in over the first 0.5 s of
// the show; when the show ends before the music does, it fades out over the show's last 2 s
// (a show longer than its music is silent after it). While a clip's sound plays (a run of the
// group with a source) the music is 12 dB lower, reached 250 ms before the run starts and left
// over 500 ms after it ends: the plan tells when clips play, so the mixer looks ahead. The sum
// is made in floating point and limited so that no sample reaches full scale.
//
// Lives on the audio streaming thread; its blocks are asked for in rising order.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/editing/engine/MusicReader.h"
#include "platform/editing/timeline/GroupPlan.h"

namespace platform::editing {

constexpr double kMusicFadeInSeconds = 0.5;
constexpr double kMusicFadeOutSeconds = 2.0;
constexpr double kMusicDuckDecibels = -12.0;
constexpr double kMusicDuckAttackSeconds = 0.25;
constexpr double kMusicDuckReleaseSeconds = 0.5;
// The limiter leaves sound below this untouched and keeps every sample below kLimitCeiling
// (parts of full scale).
constexpr float kLimitKnee = 0.89f;
constexpr float kLimitCeiling = 0.98f;

// A sum in parts of full scale, limited: unchanged up to the knee, then bent smoothly towards
// the ceiling, which it never reaches.
float LimitSample(float x);

class MusicMixer {
  public:
    explicit MusicMixer(const GroupPlan& plan);
    // Whether any music sounds in output samples [first, first + count).
    bool Sounds(std::int64_t first, std::int64_t count) const;
    // The music's gain at output sample s: fades times ducking, 0 to 1.
    double Gain(std::int64_t s) const;
    // out = limit(own + gain x music) for count sample frames from `first`; own may be null
    // (silence).
    void Mix(const std::int16_t* own, std::int64_t first, std::int64_t count, std::int16_t* out);

  private:
    double DuckDepth(std::int64_t s) const;

    MusicReader reader_;
    int channels_;
    double rate_;
    std::int64_t showEnd_, musicEnd_;
    bool cut_;  // the show ends before the music does
    std::vector<std::pair<std::int64_t, std::int64_t>> clipSound_;  // rising, merged
    std::vector<std::int16_t> music_;
};

}  // namespace platform::editing
