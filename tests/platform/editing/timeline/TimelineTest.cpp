/*
 * Builds timelines in memory through the COM-style interfaces and checks what they accept, refuse
 * and report back. Nodes come from the timeline's CreateEmptyNode and are then seen through
 * QueryInterface as groups, compositions, tracks or sources. Sources go into tracks, tracks into a
 * group and groups into the timeline, and a node that already has its place is refused a second
 * time. Calls answer with an HRESULT, and most refusals are followed by a read that shows the
 * earlier state still stands.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/editing/timeline/Timeline.h"

using namespace platform;
using namespace platform::editing;

namespace {

std::shared_ptr<IAMTimelineObj> Node(const std::shared_ptr<IAMTimeline>& tl,
                                     TIMELINE_MAJOR_TYPE type) {
    std::shared_ptr<IAMTimelineObj> node;
    // A function that returns a value cannot use ASSERT, so a failed creation is recorded here and
    // the test goes on with whatever the call left in node.
    EXPECT_EQ(tl->CreateEmptyNode(&node, type), S_OK);
    return node;
}

TEST(Timeline, CreatesOnlyGroupsTracksAndSources) {
    auto tl = CreateTimeline();
    for (auto type :
         {TIMELINE_MAJOR_TYPE_GROUP, TIMELINE_MAJOR_TYPE_TRACK, TIMELINE_MAJOR_TYPE_SOURCE}) {
        auto node = Node(tl, type);
        TIMELINE_MAJOR_TYPE got{};
        ASSERT_EQ(node->GetTimelineType(&got), S_OK);
        EXPECT_EQ(got, type);
    }
    // QueryInterface gives an empty pointer when the node does not offer the interface. A group
    // answers both as a group and as the composition that holds its tracks; a track must not pass
    // for a source.
    EXPECT_TRUE(QueryInterface<IAMTimelineGroup>(Node(tl, TIMELINE_MAJOR_TYPE_GROUP)));
    EXPECT_TRUE(QueryInterface<IAMTimelineComp>(Node(tl, TIMELINE_MAJOR_TYPE_GROUP)));
    EXPECT_TRUE(QueryInterface<IAMTimelineTrack>(Node(tl, TIMELINE_MAJOR_TYPE_TRACK)));
    EXPECT_TRUE(QueryInterface<IAMTimelineSrc>(Node(tl, TIMELINE_MAJOR_TYPE_SOURCE)));
    EXPECT_FALSE(QueryInterface<IAMTimelineSrc>(Node(tl, TIMELINE_MAJOR_TYPE_TRACK)));

    for (int bad : {0, 1, 8, 16, 64, 129}) {
        std::shared_ptr<IAMTimelineObj> node;
        EXPECT_TRUE(FAILED(tl->CreateEmptyNode(&node, static_cast<TIMELINE_MAJOR_TYPE>(bad))));
        EXPECT_FALSE(node);
    }
}

TEST(Timeline, GroupsKeepOrderAndFailBeyondTheLast) {
    auto tl = CreateTimeline();
    // Starts at -1, so a call that reported success without storing a count would not pass for the
    // expected 0.
    std::int32_t count = -1;
    ASSERT_EQ(tl->GetGroupCount(&count), S_OK);
    EXPECT_EQ(count, 0);
    auto a = Node(tl, TIMELINE_MAJOR_TYPE_GROUP), b = Node(tl, TIMELINE_MAJOR_TYPE_GROUP);
    QueryInterface<IAMTimelineGroup>(a)->SetGroupName("AUDIO");
    QueryInterface<IAMTimelineGroup>(b)->SetGroupName("VIDEO");
    ASSERT_EQ(tl->AddGroup(a), S_OK);
    ASSERT_EQ(tl->AddGroup(b), S_OK);
    EXPECT_TRUE(FAILED(tl->AddGroup(a))) << "a group belongs to one timeline once";
    EXPECT_TRUE(FAILED(tl->AddGroup(Node(tl, TIMELINE_MAJOR_TYPE_TRACK))));
    // The second AddGroup of a and the track were both refused, so only a and b are counted.
    tl->GetGroupCount(&count);
    EXPECT_EQ(count, 2);
    std::shared_ptr<IAMTimelineObj> got;
    ASSERT_EQ(tl->GetGroup(&got, 1), S_OK);
    EXPECT_EQ(got, b);
    EXPECT_TRUE(FAILED(tl->GetGroup(&got, 2)));
    EXPECT_TRUE(FAILED(tl->GetGroup(&got, -1)));
    // The pointer held b before the two failing calls, so being empty now shows that a failed
    // GetGroup does not leave an earlier node behind.
    EXPECT_FALSE(got);
}

TEST(Timeline, GroupSettingsReadBackAndBadValuesAreRefused) {
    auto tl = CreateTimeline();
    auto g = QueryInterface<IAMTimelineGroup>(Node(tl, TIMELINE_MAJOR_TYPE_GROUP));
    EXPECT_EQ(g->SetMediaTypeForVB(1), S_OK);
    EXPECT_TRUE(FAILED(g->SetMediaTypeForVB(2)));
    EXPECT_EQ(g->SetOutputBuffering(32), S_OK);
    EXPECT_EQ(g->SetPreviewMode(false), S_OK);
    EXPECT_EQ(g->SetOutputFPS(15.0), S_OK);
    EXPECT_TRUE(FAILED(g->SetOutputFPS(0)));
    // Each variable starts at a value other than the one expected, so a getter that stores nothing
    // is caught. The refused type 2 and rate 0 came after the accepted 1 and 15, which must still
    // be there.
    std::int32_t type = -1, buffering = -1;
    bool preview = true;
    double fps = 0;
    g->GetMediaTypeForVB(&type);
    g->GetOutputBuffering(&buffering);
    g->GetPreviewMode(&preview);
    g->GetOutputFPS(&fps);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(buffering, 32);
    EXPECT_FALSE(preview);
    EXPECT_EQ(fps, 15.0);
}

TEST(Timeline, AGroupCarriesItsOutputFormatAndItsFrameRateIsTheFormats) {
    auto tl = CreateTimeline();
    auto g = QueryInterface<IAMTimelineGroup>(Node(tl, TIMELINE_MAJOR_TYPE_GROUP));
    OutputFormat got;
    ASSERT_EQ(g->GetOutputFormat(&got), S_OK);
    EXPECT_EQ(got, OutputFormat{});
    OutputFormat wanted;
    wanted.width = 640;
    wanted.height = 360;
    wanted.sampleRate = 48000;
    wanted.channels = 1;
    ASSERT_EQ(g->SetOutputFormat(wanted), S_OK);
    // The rate goes in through SetOutputFPS and must come out in the format, because the group
    // holds one rate reached from both sides. The expected copy is changed only afterwards.
    ASSERT_EQ(g->SetOutputFPS(25.0), S_OK);
    wanted.frameRate = 25.0;
    ASSERT_EQ(g->GetOutputFormat(&got), S_OK);
    EXPECT_EQ(got, wanted);

    // Refused formats leave the group's as it was.
    const auto with = [&](auto change) {
        // Each refused format starts from the accepted one and breaks a single field, so a refusal
        // can have only that cause.
        OutputFormat f = wanted;
        change(f);
        return f;
    };
    const OutputFormat refused[] = {
        with([](OutputFormat& f) { f.width = 0; }),
        with([](OutputFormat& f) { f.height = 721; }),  // odd: no 4:2:0 picture
        with([](OutputFormat& f) { f.width = 16384; }),
        with([](OutputFormat& f) { f.frameRate = 0; }),
        with([](OutputFormat& f) { f.frameRate = std::nan(""); }),
        with([](OutputFormat& f) { f.sampleRate = 0; }),
        with([](OutputFormat& f) { f.channels = 3; }),
    };
    for (const OutputFormat& f : refused) {
        EXPECT_EQ(g->SetOutputFormat(f), E_INVALIDARG);
        ASSERT_EQ(g->GetOutputFormat(&got), S_OK);
        EXPECT_EQ(got, wanted);
    }
}

TEST(Timeline, TracksAppendOrInsertAndSourcesSpanTheTimeline) {
    auto tl = CreateTimeline();
    auto groupObj = Node(tl, TIMELINE_MAJOR_TYPE_GROUP);
    auto comp = QueryInterface<IAMTimelineComp>(groupObj);
    auto t0 = Node(tl, TIMELINE_MAJOR_TYPE_TRACK), t1 = Node(tl, TIMELINE_MAJOR_TYPE_TRACK),
         t2 = Node(tl, TIMELINE_MAJOR_TYPE_TRACK);
    ASSERT_EQ(comp->VTrackInsBefore(t0, -1), S_OK);
    ASSERT_EQ(comp->VTrackInsBefore(t1, -1), S_OK);
    // Index -1 appends and 0 inserts in front: t0, t1 becomes t2, t0, t1. Hence t2 is read at 0
    // and t1 at 2.
    ASSERT_EQ(comp->VTrackInsBefore(t2, 0), S_OK);
    EXPECT_TRUE(FAILED(comp->VTrackInsBefore(t2, -1)));
    EXPECT_TRUE(FAILED(comp->VTrackInsBefore(Node(tl, TIMELINE_MAJOR_TYPE_SOURCE), -1)));
    std::shared_ptr<IAMTimelineObj> got;
    comp->GetVTrack(&got, 0);
    EXPECT_EQ(got, t2);
    comp->GetVTrack(&got, 2);
    EXPECT_EQ(got, t1);

    auto srcObj = Node(tl, TIMELINE_MAJOR_TYPE_SOURCE);
    auto src = QueryInterface<IAMTimelineSrc>(srcObj);
    src->SetMediaName("/a b/c.jpg");
    ASSERT_EQ(srcObj->SetStartStop2(5.0, 6.0), S_OK);
    EXPECT_TRUE(FAILED(srcObj->SetStartStop2(2.0, 1.0)));
    double ms = -1, me = -1;
    // With no media times set, the call answers S_FALSE and still fills in a range from 0 to the
    // source's length, here 6 - 5 = 1 second.
    EXPECT_EQ(src->GetMediaTimes2(&ms, &me), S_FALSE) << "media times unset by default";
    EXPECT_EQ(ms, 0);
    EXPECT_EQ(me, 1.0);
    auto track = QueryInterface<IAMTimelineTrack>(t1);
    ASSERT_EQ(track->SrcAdd(srcObj), S_OK);
    EXPECT_TRUE(FAILED(track->SrcAdd(srcObj)));
    tl->AddGroup(groupObj);
    double duration = 0;
    tl->GetDuration2(&duration);
    // The duration is the time at which the last source stops, 6, and not the 1 second that the
    // source lasts.
    EXPECT_EQ(duration, 6.0);
    QString name;
    src->GetMediaName(&name);
    EXPECT_EQ(name, "/a b/c.jpg");
}

TEST(Timeline, DefaultTransitionIsTheSmpteWipe) {
    QString guid;
    ASSERT_EQ(CreateTimeline()->GetDefaultTransitionB(&guid), S_OK);
    EXPECT_EQ(guid, "{DE75D012-7A65-11D2-8CEA-00A0C9441E20}");
}

}  // namespace
