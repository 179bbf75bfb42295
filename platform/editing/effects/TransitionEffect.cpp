/*
 * Looks up a transition effect by name in one table gathered from the wipe, dissolve and
 * distortion families, and builds it with the caller's settings. The table is filled on the first
 * lookup and only read afterwards.
 */
#include "platform/editing/effects/TransitionEffect.h"

#include "platform/editing/effects/EffectKit.h"

#include <algorithm>

namespace platform::editing::effects {
namespace {

bool SameName(std::string_view a, std::string_view b) {
    // Giving both ends makes the lengths count, so "Wip" does not match "Wipe"; only A to Z are
    // folded, whatever the locale.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

const std::vector<kit::Registered>& Registry() {
    static const std::vector<kit::Registered> registry = [] {
        std::vector<kit::Registered> all;
        for (auto family : {kit::Wipes, kit::Dissolves, kit::Distortions})
            for (kit::Registered& entry : family()) all.push_back(std::move(entry));
        return all;
    }();
    return registry;
}

}  // namespace

std::unique_ptr<TransitionEffect> MakeTransitionEffect(std::string_view name,
                                                       const TransitionSettings& settings) {
    for (const kit::Registered& entry : Registry())
        if (SameName(entry.name, name)) return entry.make(settings);
    return nullptr;
}

}  // namespace platform::editing::effects
