// The show's still motion and framing, kept on its picture groups.
#include "composition/modDexter.h"

namespace modDexter {

void SetStillMotion(const std::shared_ptr<IAMTimeline>& timeline, const StillMotion& motion) {
    for (std::int32_t i = 0; i < CountGroups(timeline); ++i) {
        auto group = GetGroupByIndex(timeline, i);
        std::int32_t mediaType = 0;
        if (!group || platform::FAILED(group->GetMediaTypeForVB(&mediaType)) ||
            mediaType != platform::editing::kGroupVideo)
            continue;
        if (auto holder =
                platform::QueryInterface<platform::editing::IAMTimelineStillMotion>(group))
            holder->SetStillMotion(motion);
    }
}

StillMotion GetStillMotion(const std::shared_ptr<IAMTimeline>& timeline) {
    for (std::int32_t i = 0; i < CountGroups(timeline); ++i) {
        auto group = GetGroupByIndex(timeline, i);
        std::int32_t mediaType = 0;
        if (!group || platform::FAILED(group->GetMediaTypeForVB(&mediaType)) ||
            mediaType != platform::editing::kGroupVideo)
            continue;
        StillMotion motion;
        auto holder = platform::QueryInterface<platform::editing::IAMTimelineStillMotion>(group);
        if (holder && platform::SUCCEEDED(holder->GetStillMotion(&motion))) return motion;
    }
    return StillMotion{};
}

}  // namespace modDexter
