#include "platform/editing/effects/TransitionEffect.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>

namespace platform::editing::effects {
namespace {

bool SameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// Every plane a weighted mean of the two pictures: a cross-dissolve.
class Fade final : public TransitionEffect {
  public:
    void Compose(const AVFrame& from, const AVFrame& to, double progress,
                 AVFrame& out) const override {
        const int weight = std::clamp(int(progress * 256.0 + 0.5), 0, 256);
        for (int plane = 0; plane < 3; ++plane) {
            const int w = plane ? (from.width + 1) / 2 : from.width;
            const int h = plane ? (from.height + 1) / 2 : from.height;
            for (int y = 0; y < h; ++y) {
                const std::uint8_t* a = from.data[plane] + y * from.linesize[plane];
                const std::uint8_t* b = to.data[plane] + y * to.linesize[plane];
                std::uint8_t* o = out.data[plane] + y * out.linesize[plane];
                for (int x = 0; x < w; ++x)
                    o[x] = std::uint8_t((a[x] * (256 - weight) + b[x] * weight + 128) >> 8);
            }
        }
    }
};

using Maker = std::function<std::unique_ptr<TransitionEffect>(const TransitionSettings&)>;

struct Registered {
    std::string_view name;
    Maker make;
};

const std::array<Registered, 1>& Registry() {
    static const std::array<Registered, 1> registry = {{
        {"Fade", [](const TransitionSettings&) { return std::make_unique<Fade>(); }},
    }};
    return registry;
}

}  // namespace

std::unique_ptr<TransitionEffect> MakeTransitionEffect(std::string_view name,
                                                       const TransitionSettings& settings) {
    for (const Registered& entry : Registry())
        if (SameName(entry.name, name)) return entry.make(settings);
    return nullptr;
}

}  // namespace platform::editing::effects
