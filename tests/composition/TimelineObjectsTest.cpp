// modDexter's timeline-object operations over the real timeline model.
#include <gtest/gtest.h>

#include "composition/modDexter.h"

using namespace platform;
using namespace platform::editing;

namespace {

// Gives the general timeline-object view of a source, through which its start and stop are read.
std::shared_ptr<IAMTimelineObj> Obj(const std::shared_ptr<IUnknown>& p) {
    return QueryInterface<IAMTimelineObj>(p);
}

// Creates a group, reads each setting back through the group's own interface, then checks that
// absent or refused arguments give none.
TEST(TimelineObjects, CreateGroupSetsEverySettingOrNothing) {
    auto timeline = modDexter::CreateTimeline();
    ASSERT_TRUE(timeline);
    EXPECT_EQ(modDexter::CountGroups(timeline), 0);
    auto group = modDexter::CreateGroup(timeline, "VIDEO", 0, 15.0, false, 32);
    ASSERT_TRUE(group);
    QString name;
    // The starting values differ from the expected ones, so a getter that fails without writing
    // cannot pass by chance.
    std::int32_t type = -1, buffering = -1;
    bool preview = true;
    double fps = 0;
    group->GetGroupName(&name);
    group->GetMediaTypeForVB(&type);
    group->GetOutputBuffering(&buffering);
    group->GetPreviewMode(&preview);
    group->GetOutputFPS(&fps);
    EXPECT_EQ(name, "VIDEO");
    EXPECT_EQ(type, 0);
    EXPECT_EQ(buffering, 32);
    EXPECT_FALSE(preview);
    EXPECT_EQ(fps, 15.0);
    EXPECT_EQ(modDexter::CountGroups(timeline), 0) << "not yet in the timeline";

    EXPECT_FALSE(modDexter::CreateGroup(nullptr, "VIDEO", 0, 15.0, false, 32));
    // A refused setting (media type 7, a frame rate of 0) gives no group.
    EXPECT_FALSE(modDexter::CreateGroup(timeline, "X", 7, 15.0, false, 32));
    EXPECT_FALSE(modDexter::CreateGroup(timeline, "X", 1, 0.0, false, 32));
    // Without a timeline there is nothing to create from or to count: the result is an empty
    // pointer or 0, not a crash.
    EXPECT_FALSE(modDexter::CreateTrack(nullptr));
    EXPECT_FALSE(modDexter::CreateSource(nullptr));
    EXPECT_EQ(modDexter::CountGroups(nullptr), 0);
}

// The index follows the order of adding and not the media type: audio has type 1 and is added
// first, so it is group 0, and video with type 0 is group 1.
TEST(TimelineObjects, GroupsAreFoundByTheirIndexOnly) {
    auto timeline = modDexter::CreateTimeline();
    auto audio = modDexter::CreateGroup(timeline, "AUDIO", 1, 15.0, false, 32);
    auto video = modDexter::CreateGroup(timeline, "VIDEO", 0, 15.0, false, 32);
    modDexter::AddGroupToTimeline(timeline, audio);
    modDexter::AddGroupToTimeline(timeline, video);
    // An absent group or an absent timeline is ignored, which is why the count below is 2 after
    // four calls.
    modDexter::AddGroupToTimeline(timeline, nullptr);
    modDexter::AddGroupToTimeline(nullptr, video);
    ASSERT_EQ(modDexter::CountGroups(timeline), 2);
    EXPECT_TRUE(SameObject(modDexter::GetGroupByIndex(timeline, 0), audio));
    EXPECT_TRUE(SameObject(modDexter::GetGroupByIndex(timeline, 1), video));
    // With two groups the valid indexes are 0 and 1. One past the end, a negative index and an
    // absent timeline all give an empty pointer.
    EXPECT_FALSE(modDexter::GetGroupByIndex(timeline, 2));
    EXPECT_FALSE(modDexter::GetGroupByIndex(timeline, -1));
    EXPECT_FALSE(modDexter::GetGroupByIndex(nullptr, 0));
}

// Position -1 appends, so the tracks must come out in the order they went in.
TEST(TimelineObjects, TracksAreAppendedOnlyIntoAGroup) {
    auto timeline = modDexter::CreateTimeline();
    auto group = modDexter::CreateGroup(timeline, "VIDEO", 0, 15.0, false, 32);
    auto first = modDexter::CreateTrack(timeline);
    auto second = modDexter::CreateTrack(timeline);
    auto loose = modDexter::CreateTrack(timeline);
    modDexter::InsertTrackIntoGroup(first, group, -1);
    modDexter::InsertTrackIntoGroup(second, group, -1);
    // Neither call may change anything: the loose track gets no owner and the group gets no third
    // entry.
    modDexter::InsertTrackIntoGroup(loose, nullptr, -1);
    modDexter::InsertTrackIntoGroup(nullptr, group, -1);
    auto comp = QueryInterface<IAMTimelineComp>(group);
    std::int32_t count = 0;
    comp->VTrackGetCount(&count);
    // Checked before the two lookups below, which need both tracks to be there.
    ASSERT_EQ(count, 2);
    std::shared_ptr<IAMTimelineObj> at;
    comp->GetVTrack(&at, 0);
    EXPECT_TRUE(SameObject(at, first));
    comp->GetVTrack(&at, 1);
    EXPECT_TRUE(SameObject(at, second));
    // The loose track is still free: another group takes it.
    auto other = modDexter::CreateGroup(timeline, "AUDIO", 1, 15.0, false, 32);
    modDexter::InsertTrackIntoGroup(loose, other, -1);
    QueryInterface<IAMTimelineComp>(other)->VTrackGetCount(&count);
    EXPECT_EQ(count, 1);
}

TEST(TimelineObjects, SourcesGetMediaTimesOnlyWhenAsked) {
    // A start of 0 is a real media time once the stop is above it, as in {0, 2.5}. The pair {0, 0}
    // and a start of -1 both mean that no media times are wanted, whatever the stop.
    const struct {
        double mediaStart, mediaStop;
        bool set;
    } cases[] = {{0, 0, false}, {0, 2.5, true}, {-1, 2.5, false}, {-1, 0, false}, {1, 3, true}};
    for (const auto& c : cases) {
        auto timeline = modDexter::CreateTimeline();
        auto track = modDexter::CreateTrack(timeline);
        auto source = modDexter::CreateSource(timeline);
        // The span on the timeline is 2 to 4 s in every row, so only the media times can make the
        // results differ. The file need not exist, as only its name is stored.
        modDexter::AddSourceToTrack(track, source, "/m/a.jpg", 2.0, 4.0, c.mediaStart, c.mediaStop);
        std::int32_t count = 0;
        track->GetSourcesCount(&count);
        EXPECT_EQ(count, 1);
        double start = 0, stop = 0, ms = 0, me = 0;
        Obj(source)->GetStartStop2(&start, &stop);
        EXPECT_EQ(start, 2.0);
        EXPECT_EQ(stop, 4.0);
        // S_FALSE is a success code too, so SUCCEEDED could not tell the two outcomes apart and
        // the exact value is compared.
        EXPECT_EQ(source->GetMediaTimes2(&ms, &me), c.set ? S_OK : S_FALSE)
            << c.mediaStart << " " << c.mediaStop;
        if (c.set) {
            EXPECT_EQ(ms, c.mediaStart);
            EXPECT_EQ(me, c.mediaStop);
        }
    }
}

// A stop before the start is refused after the name has been set. The source therefore keeps its
// name but never reaches the track.
TEST(TimelineObjects, RefusedSpanLeavesTheSourceOffTheTrackWithItsName) {
    auto timeline = modDexter::CreateTimeline();
    auto track = modDexter::CreateTrack(timeline);
    auto source = modDexter::CreateSource(timeline);
    modDexter::AddSourceToTrack(track, source, "/m/a.jpg", 3.0, 1.0, 0, 0);
    // Starts at -1 so that the 0 below has to come from the call.
    std::int32_t count = -1;
    track->GetSourcesCount(&count);
    EXPECT_EQ(count, 0);
    QString name;
    source->GetMediaName(&name);
    EXPECT_EQ(name, "/m/a.jpg");
    // Absent track or source: nothing happens at all.
    auto other = modDexter::CreateSource(timeline);
    modDexter::AddSourceToTrack(nullptr, other, "/m/b.jpg", 0, 1, 0, 0);
    // The variable still holds the first source's name, so the empty text shows that the getter
    // wrote it. Unlike the refused span above, an absent track leaves even the name unset.
    other->GetMediaName(&name);
    EXPECT_EQ(name, "");
    modDexter::AddSourceToTrack(track, nullptr, "/m/b.jpg", 0, 1, 0, 0);
    track->GetSourcesCount(&count);
    EXPECT_EQ(count, 0);
}

}  // namespace
