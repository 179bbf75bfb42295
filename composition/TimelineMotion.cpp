// The show's still motion and framing, kept on its picture groups.
#include <functional>

#include "composition/modDexter.h"

namespace modDexter {
namespace {

using platform::editing::IAMTimelineStillMotion;

// The still motion of each picture group of the timeline, in order, until `each` says stop.
void ForEachPictureGroup(const std::shared_ptr<IAMTimeline>& timeline,
                         const std::function<bool(IAMTimelineStillMotion&)>& each) {
    for (std::int32_t i = 0; i < CountGroups(timeline); ++i) {
        auto group = GetGroupByIndex(timeline, i);
        std::int32_t mediaType = 0;
        if (!group || platform::FAILED(group->GetMediaTypeForVB(&mediaType)) ||
            mediaType != platform::editing::kGroupVideo)
            continue;
        auto holder = platform::QueryInterface<IAMTimelineStillMotion>(group);
        if (holder && !each(*holder)) return;
    }
}

}  // namespace

void SetStillMotion(const std::shared_ptr<IAMTimeline>& timeline, const StillMotion& motion) {
    ForEachPictureGroup(timeline, [&](IAMTimelineStillMotion& group) {
        group.SetStillMotion(motion);
        return true;
    });
}

StillMotion GetStillMotion(const std::shared_ptr<IAMTimeline>& timeline) {
    StillMotion motion;
    ForEachPictureGroup(timeline, [&](IAMTimelineStillMotion& group) {
        return platform::FAILED(group.GetStillMotion(&motion));
    });
    return motion;
}

}  // namespace modDexter
