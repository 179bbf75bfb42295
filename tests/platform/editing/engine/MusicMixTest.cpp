// Music under a group's sound, pulled straight from the audio producer: every click of a
// numbered-click track lands on its sample, fades and ducking follow the rule measured as RMS
// per 50 ms, and the limiter keeps a loud clip over loud music below full scale.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <cstdlib>
#include <map>

#include "platform/editing/engine/AudioProducer.h"
#include "platform/editing/timeline/GroupPlan.h"
#include "tests/support/MediaInputMedia.h"

using namespace platform;
using namespace platform::editing;

namespace {

constexpr int kRate = 44100;

class MusicMix : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString Wav(const QString& name, int rate, const std::vector<std::int16_t>& stereo) {
        const QString path = dir_.filePath(name);
        EXPECT_TRUE(testmedia::WriteWav(path, rate, 2, stereo));
        return path;
    }
    QString Tone(const QString& name, double seconds, double amplitude, bool square = false) {
        std::vector<std::int16_t> s(static_cast<std::size_t>(seconds * kRate) * 2);
        for (std::size_t n = 0; n < s.size() / 2; ++n) {
            const double phase = std::sin(2 * M_PI * 1000.0 * double(n) / kRate);
            const double v = square ? (phase >= 0 ? 1.0 : -1.0) : phase;
            s[2 * n] = s[2 * n + 1] = static_cast<std::int16_t>(std::lrint(amplitude * v * 32767));
        }
        return Wav(name, kRate, s);
    }

    // The group's sound, left channel, over a show of `seconds`.
    static std::vector<std::int16_t> Pull(double seconds, std::vector<PlacedSource> clips,
                                          std::vector<PlacedSource> music) {
        GroupPlan plan;
        plan.audio = true;
        plan.frameCount = FrameAtOrAfter(seconds, plan.format.frameRate);
        plan.sources = std::move(clips);
        plan.music = std::move(music);
        PlanRuns(&plan);
        auto producer = CreateAudioProducer(plan);
        std::vector<std::int16_t> left;
        graph::Sample sample;
        while (producer->Next(&sample) == graph::FlowResult::Ok) {
            EXPECT_EQ(sample.index, static_cast<std::int64_t>(left.size()));
            const auto* data = reinterpret_cast<const std::int16_t*>(sample.frame->data[0]);
            for (std::int64_t n = 0; n < sample.count; ++n) left.push_back(data[2 * n]);
        }
        return left;
    }

    static double Rms(const std::vector<std::int16_t>& s, double from, double to) {
        const auto a = static_cast<std::size_t>(std::llround(from * kRate));
        const auto b = std::min(s.size(), static_cast<std::size_t>(std::llround(to * kRate)));
        double sum = 0;
        for (std::size_t n = a; n < b; ++n) sum += double(s[n]) * s[n];
        return b > a ? std::sqrt(sum / double(b - a)) : 0;
    }

    QTemporaryDir dir_;
};

// Each click of the music is found at its second to the sample, across a 125 s show, from a
// file at the output rate, from one resampled, and from a second file placed after the first.
TEST_F(MusicMix, EveryClickLandsOnItsSample) {
    const QString first = Wav("clicks.wav", kRate, testmedia::Clicks(kRate, 2, 70));
    const QString resampled = Wav("clicks48.wav", 48000, testmedia::Clicks(48000, 2, 126));
    const QString second = Wav("clicks-b.wav", kRate, testmedia::Clicks(kRate, 2, 56));
    struct Case {
        const char* name;
        std::vector<PlacedSource> music;
        std::int64_t tolerance;
        std::map<std::int64_t, int> clicks;  // output sample -> click number
    };
    std::vector<Case> cases{{"one file", {{first, 0, 70}}, 0, {}},
                            {"resampled", {{resampled, 0, 126}}, 1, {}},
                            {"two files", {{first, 0, 69.5}, {second, 69.5, 125.5}}, 0, {}}};
    for (int k = 1; k < 70; ++k) cases[0].clicks[std::int64_t(k) * kRate] = k;
    for (int k = 1; k < 125; ++k) cases[1].clicks[std::int64_t(k) * kRate] = k;
    for (int k = 1; k < 70; ++k) cases[2].clicks[std::int64_t(k) * kRate] = k;
    for (int k = 0; k < 56; ++k) cases[2].clicks[std::llround((69.5 + k) * kRate)] = k;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::int16_t> out = Pull(125.0, {}, c.music);
        ASSERT_EQ(out.size(), std::size_t(125) * kRate);
        for (const auto& [at, k] : c.clicks) {
            std::int64_t found = -1;
            int peak = 0;
            for (std::int64_t n = std::max<std::int64_t>(0, at - 20); n <= at + 20; ++n) {
                if (std::abs(out[n]) > peak) {
                    peak = std::abs(out[n]);
                    found = n;
                }
            }
            EXPECT_LE(std::abs(found - at), c.tolerance) << "click " << k << " at " << at;
            if (c.tolerance == 0 && at < 123 * kRate)  // before the fade out: the click itself
                EXPECT_EQ(peak, testmedia::ClickValue(k)) << "click " << k;
        }
    }
}

// A 20 s tone under a 10 s show with a clip sounding from 4 s to 6 s: fade in over 0.5 s, 12 dB
// lower from 250 ms before the clip to its end, back within 500 ms after, fade out over the
// last 2 s; under a show longer than the music, silence after it.
TEST_F(MusicMix, FadesAndDuckingFollowTheRule) {
    const QString tone = Tone("tone.wav", 20, 0.5);
    const QString silentClip = Wav("clip.wav", kRate, std::vector<std::int16_t>(2 * 3 * kRate));
    const std::vector<std::int16_t> out = Pull(10.0, {{silentClip, 4, 6}}, {{tone, 0, 20}});
    const double full = 0.5 * 32767 / std::sqrt(2.0);
    const double ducked = full * std::pow(10.0, -12.0 / 20);
    for (double t = 0; t + 0.05 <= 10.0 + 1e-9; t += 0.05) {
        SCOPED_TRACE(t);
        const double rms = Rms(out, t, t + 0.05);
        if (t + 0.05 <= 0.05 + 1e-9) {
            EXPECT_LT(rms, 0.1 * full);  // the first 50 ms: barely begun
        } else if (t >= 0.5 && t + 0.05 <= 3.75 + 1e-9) {
            EXPECT_NEAR(rms, full, 0.02 * full);
        } else if (t >= 3.75 && t + 0.05 <= 4.0 + 1e-9) {
            EXPECT_LT(rms, full * 0.98);
            EXPECT_GT(rms, ducked * 0.98);
        } else if (t >= 4.0 - 1e-9 && t + 0.05 <= 6.0 + 1e-9) {
            EXPECT_NEAR(rms, ducked, 0.02 * ducked);
        } else if (t >= 6.5 && t + 0.05 <= 8.0 + 1e-9) {
            EXPECT_NEAR(rms, full, 0.02 * full);
        } else if (t >= 9.95 - 1e-9) {
            EXPECT_LT(rms, 0.05 * full);  // the last 50 ms: faded out
        }
    }
    // Halfway through the fade out, half the level.
    EXPECT_NEAR(Rms(out, 8.975, 9.025), full / 2, 0.03 * full);

    const std::vector<std::int16_t> longer = Pull(6.0, {}, {{Tone("short.wav", 3, 0.5), 0, 3}});
    EXPECT_NEAR(Rms(longer, 2.0, 2.95), full, 0.02 * full);  // not cut: no fade out
    EXPECT_EQ(Rms(longer, 3.0, 6.0), 0.0);
}

// A full-scale clip over full-scale music: the sum is limited, no sample at full scale; the
// clip's sound where there is no music passes as it is.
TEST_F(MusicMix, LoudClipOverLoudMusicNeverClips) {
    const QString music = Tone("loud-music.wav", 4, 1.0, true);
    const QString clip = Tone("loud-clip.wav", 4, 1.0, true);
    const std::vector<std::int16_t> out = Pull(4.0, {{clip, 1, 3}}, {{music, 0, 4}});
    int peak = 0;
    for (std::int16_t v : out) peak = std::max(peak, std::abs(int(v)));
    EXPECT_LT(peak, 32767);
    EXPECT_GT(peak, 30000);  // limited, not turned down

    const std::vector<std::int16_t> alone = Pull(4.0, {{clip, 1, 3}}, {});
    EXPECT_EQ(Rms(alone, 1.5, 2.5), 32767.0);
}

}  // namespace
