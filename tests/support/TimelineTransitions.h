// The transitions a timeline's groups hold, as the tests compare them.
#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "platform/editing/timeline/Timeline.h"

namespace testsupport {

// One transition copied out as plain values, so a test can go on comparing after the timeline is
// gone. The group is its zero-based index in the timeline.
struct TransitionSeen {
    std::int32_t group = 0, mediaType = 0;
    QString guid;
    double start = 0, stop = 0;
    std::int32_t pattern = 0;  // 0: not set
};

// Every group's transitions, in group order and then the order they were added.
inline std::vector<TransitionSeen> TransitionsOf(
    const std::shared_ptr<platform::editing::IAMTimeline>& timeline) {
    using namespace platform;
    using namespace platform::editing;
    std::vector<TransitionSeen> seen;
    std::int32_t groups = 0;
    timeline->GetGroupCount(&groups);
    for (std::int32_t g = 0; g < groups; ++g) {
        std::shared_ptr<IAMTimelineObj> node;
        timeline->GetGroup(&node, g);
        // Only transitions held by the group node itself are read; the loop does not descend into
        // what the group contains.
        auto holder = QueryInterface<IAMTimelineTransable>(node);
        std::int32_t type = -1, count = 0;
        QueryInterface<IAMTimelineGroup>(node)->GetMediaTypeForVB(&type);
        // A skipped group still uses up its index, so later records keep their true group numbers.
        if (!holder || FAILED(holder->TransGetCount(&count))) continue;
        for (std::int32_t i = 0; i < count; ++i) {
            std::shared_ptr<IAMTimelineObj> trans;
            if (FAILED(holder->GetTransition(&trans, i))) continue;
            // A fresh record for each transition keeps the pattern at 0 unless the call below
            // fills it in.
            TransitionSeen t;
            t.group = g;
            t.mediaType = type;
            QueryInterface<IAMTimelineTrans>(trans)->GetTransitionGuid(&t.guid);
            QueryInterface<IAMTimelineTrans>(trans)->GetSmptePattern(&t.pattern);
            trans->GetStartStop2(&t.start, &t.stop);
            seen.push_back(t);
        }
    }
    return seen;
}

}  // namespace testsupport
