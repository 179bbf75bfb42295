// BuildTimeline over real files: groups in the order first met, one track per clip and kind,
// each source at its slot's span.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <map>
#include <memory>

#include "composition/modDexter.h"
#include "tests/support/MediaInputMedia.h"
#include "tests/support/TimelineTransitions.h"

using namespace platform;
using namespace platform::editing;

namespace {

// The defaulted comparison is exact on the doubles. It suits whole-number spans such as {4, 5};
// the table test compares start and stop by EXPECT_DOUBLE_EQ instead.
struct Placed {
    double start, stop;
    QString file;  // name inside the media folder
    bool operator==(const Placed&) const = default;
};
struct GroupSeen {
    QString name;
    std::vector<Placed> tracks;  // the one source of each track, in track order
};

// Lets GoogleTest print a readable span when a comparison of two Placed values fails, in place of
// raw bytes.
std::ostream& operator<<(std::ostream& os, const Placed& p) {
    return os << "[" << p.start << ", " << p.stop << ") " << p.file.toStdString();
}

// The media folder is made once and shared by all tests of the suite, so a test may read its files
// but must not change or remove them.
class TimelineConstruction : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Has to come first: Path goes through dir_, and every file below is written through Path.
        dir_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(dir_->isValid());
        ASSERT_TRUE(testmedia::TwoColour(32, 24, Qt::red, Qt::red).save(Path("image.png")));
        ASSERT_TRUE(testmedia::SaveJpeg(testmedia::TwoColour(24, 32, Qt::blue, Qt::blue),
                                        Path("photo.jpg"), 6));
        // 3 s of picture and sound: longer than any span below.
        ASSERT_TRUE(testmedia::FromFixture("clip-32x24-3s.mp4", Path("clip.mp4")));
        ASSERT_TRUE(testmedia::FromFixture("clip-32x24-silent.mkv", Path("mute.mkv")));
        ASSERT_TRUE(testmedia::FromFixture("tone-0.5s.wav", Path("tone.wav")));
        ASSERT_TRUE(testmedia::WriteBytes(Path("notes.txt"), "not media"));
    }
    // Deletes the folder and its files when the last test of the suite is done, without waiting
    // for static objects to be destroyed at exit.
    static void TearDownTestSuite() { dir_.reset(); }
    static QString Path(const QString& name) { return dir_->filePath(name); }

    // Builds a full list of 25 slots from the few a test names. Keys are slot numbers from 0 to
    // 24; a key outside that range is silently dropped. A slot not named holds an empty string, so
    // {{2, "photo.jpg"}} gives two empty strings, one full path and 22 more empty strings.
    static QVariantList Slots(const std::map<int, QString>& filled) {
        QVariantList list;
        for (int i = 0; i < 25; ++i) {
            auto it = filled.find(i);
            list << (it == filled.end() ? QString() : Path(it->second));
        }
        return list;
    }

    // Reads the timeline back, checking what every group and source must have.
    static std::vector<GroupSeen> Read(const std::shared_ptr<IAMTimeline>& timeline) {
        // Groups are kept in timeline order, because the tests also check which kind of group was
        // met first.
        std::vector<GroupSeen> seen;
        std::int32_t groups = 0;
        EXPECT_EQ(timeline->GetGroupCount(&groups), S_OK);
        for (std::int32_t g = 0; g < groups; ++g) {
            std::shared_ptr<IAMTimelineObj> node;
            EXPECT_EQ(timeline->GetGroup(&node, g), S_OK);
            auto group = QueryInterface<IAMTimelineGroup>(node);
            GroupSeen gs;
            group->GetGroupName(&gs.name);
            // Each starts at a value that the checks below reject, so a getter that fails and
            // writes nothing shows up as a failed expectation.
            std::int32_t type = -1, buffering = 0;
            double fps = 0;
            bool preview = true;
            group->GetMediaTypeForVB(&type);
            group->GetOutputFPS(&fps);
            group->GetPreviewMode(&preview);
            group->GetOutputBuffering(&buffering);
            // The name and the type must agree: 1 for AUDIO and 0 for any other name.
            EXPECT_EQ(type, gs.name == "AUDIO" ? 1 : 0) << gs.name.toStdString();
            EXPECT_EQ(fps, 15.0);
            EXPECT_FALSE(preview);
            EXPECT_EQ(buffering, 32);
            auto comp = QueryInterface<IAMTimelineComp>(node);
            std::int32_t tracks = 0;
            comp->VTrackGetCount(&tracks);
            for (std::int32_t t = 0; t < tracks; ++t) {
                std::shared_ptr<IAMTimelineObj> trackNode;
                comp->GetVTrack(&trackNode, t);
                auto track = QueryInterface<IAMTimelineTrack>(trackNode);
                std::int32_t sources = 0;
                track->GetSourcesCount(&sources);
                EXPECT_EQ(sources, 1) << "one source per track";
                // The check above does not stop the test, so this keeps GetSource away from an
                // empty track. The track is then left out of the result, and the caller's track
                // count fails as well.
                if (sources < 1) continue;
                std::shared_ptr<IAMTimelineObj> sourceNode;
                track->GetSource(&sourceNode, 0);
                auto source = QueryInterface<IAMTimelineSrc>(sourceNode);
                Placed p{};
                sourceNode->GetStartStop2(&p.start, &p.stop);
                QString name;
                source->GetMediaName(&name);
                // Cuts off the folder and the slash after it, hence the + 1. A name from elsewhere
                // is kept whole, so it appears in full in the failure message instead of passing
                // for a test file.
                p.file =
                    name.startsWith(dir_->path() + "/") ? name.mid(dir_->path().size() + 1) : name;
                double ms = -1, me = -1;
                // S_FALSE is a success code, so a test with SUCCEEDED could not tell it from S_OK;
                // the exact value is compared.
                EXPECT_EQ(source->GetMediaTimes2(&ms, &me), S_FALSE) << "media times unset";
                gs.tracks.push_back(p);
            }
            seen.push_back(gs);
        }
        return seen;
    }

    // A pointer, because the folder must be made in SetUpTestSuite and removed in
    // TearDownTestSuite, not at program start and exit.
    static std::unique_ptr<QTemporaryDir> dir_;
};
std::unique_ptr<QTemporaryDir> TimelineConstruction::dir_;

TEST_F(TimelineConstruction, SlotsBecomeGroupsTracksAndSpans) {
    // Slot i covers i * s to (i + 1) * s, whether or not the slots before it are filled: with s =
    // 0.4, slot 2 runs from 0.8 to 1.2. The length of the file plays no part: the half-second tone
    // in slot 3 with s = 2 still gets 6 to 8.
    const struct {
        const char* what;
        std::map<int, QString> filled;
        double s;
        std::vector<GroupSeen> expected;
    } cases[] = {
        {"all slots empty", {}, 1.0, {}},
        {"only slot 5, an image", {{5, "image.png"}}, 1.0, {{"VIDEO", {{5, 6, "image.png"}}}}},
        {"a gap between two images",
         {{0, "image.png"}, {2, "photo.jpg"}},
         0.4,
         {{"VIDEO", {{0, 0.4, "image.png"}, {0.8, 1.2, "photo.jpg"}}}}},
        {"a clip with sound first: AUDIO is group 0; the long clip keeps its span",
         {{0, "clip.mp4"}},
         0.5,
         {{"AUDIO", {{0, 0.5, "clip.mp4"}}}, {"VIDEO", {{0, 0.5, "clip.mp4"}}}}},
        {"an image, then sound only",
         {{0, "image.png"}, {3, "tone.wav"}},
         2.0,
         {{"VIDEO", {{0, 2, "image.png"}}}, {"AUDIO", {{6, 8, "tone.wav"}}}}},
        {"not media and missing add nothing",
         {{0, "notes.txt"}, {1, "missing.jpg"}, {2, "mute.mkv"}},
         1.0,
         {{"VIDEO", {{2, 3, "mute.mkv"}}}}},
        {"the same path twice",
         {{1, "clip.mp4"}, {24, "clip.mp4"}},
         1.0,
         {{"AUDIO", {{1, 2, "clip.mp4"}, {24, 25, "clip.mp4"}}},
          {"VIDEO", {{1, 2, "clip.mp4"}, {24, 25, "clip.mp4"}}}}},
        {"a mute clip before a clip with sound",
         {{0, "mute.mkv"}, {1, "clip.mp4"}, {2, "image.png"}},
         1.0,
         {{"VIDEO", {{0, 1, "mute.mkv"}, {1, 2, "clip.mp4"}, {2, 3, "image.png"}}},
          {"AUDIO", {{1, 2, "clip.mp4"}}}}},
    };
    for (const auto& c : cases) {
        // Adds the case's name to every failure below, including those raised inside Read.
        SCOPED_TRACE(c.what);
        auto timeline = modDexter::BuildTimeline("", Slots(c.filled), c.s);
        ASSERT_TRUE(timeline) << "a timeline, even when nothing is usable";
        const auto seen = Read(timeline);
        // Stops the test on a mismatch, because the loop below indexes both lists with the same g.
        ASSERT_EQ(seen.size(), c.expected.size());
        for (std::size_t g = 0; g < seen.size(); ++g) {
            EXPECT_EQ(seen[g].name, c.expected[g].name);
            ASSERT_EQ(seen[g].tracks.size(), c.expected[g].tracks.size())
                << seen[g].name.toStdString();
            for (std::size_t t = 0; t < seen[g].tracks.size(); ++t) {
                EXPECT_EQ(seen[g].tracks[t].file, c.expected[g].tracks[t].file);
                // Allows for rounding: 0.8 + 0.4 in doubles is not exactly the literal 1.2, so a
                // plain equality could fail on a correct span.
                EXPECT_DOUBLE_EQ(seen[g].tracks[t].start, c.expected[g].tracks[t].start);
                EXPECT_DOUBLE_EQ(seen[g].tracks[t].stop, c.expected[g].tracks[t].stop);
            }
        }
    }
}

// The same path in two slots must not lead to one shared track or source, or a change to one slot
// would show up in the other.
TEST_F(TimelineConstruction, TwinSlotsGetIndependentObjects) {
    auto timeline = modDexter::BuildTimeline("", Slots({{0, "image.png"}, {1, "image.png"}}), 1.0);
    // An image has no sound, so the picture group is the only one and has index 0.
    auto comp = QueryInterface<IAMTimelineComp>(modDexter::GetGroupByIndex(timeline, 0));
    ASSERT_TRUE(comp);
    std::shared_ptr<IAMTimelineObj> a, b, sa, sb;
    comp->GetVTrack(&a, 0);
    comp->GetVTrack(&b, 1);
    ASSERT_TRUE(a && b);
    // Compares identity, not content: the two tracks look alike apart from their spans.
    EXPECT_FALSE(SameObject(a, b));
    QueryInterface<IAMTimelineTrack>(a)->GetSource(&sa, 0);
    QueryInterface<IAMTimelineTrack>(b)->GetSource(&sb, 0);
    EXPECT_FALSE(SameObject(sa, sb));
}

TEST_F(TimelineConstruction, OnlyNonEmptyStringsAreClips) {
    // Starts from 25 empty strings, so only the five entries replaced below can have any effect.
    QVariantList list = Slots({});
    // QVariant can turn a number, a URL or a byte array into a string. These entries therefore
    // show that the type of the value is checked, not merely whether it converts.
    list[0] = 42;
    list[1] = QVariant();
    list[2] = QVariant(QUrl::fromLocalFile(Path("image.png")));
    list[3] = Path("image.png").toUtf8();  // bytes, not text
    // The one real string. It names the same image as the URL and the bytes before it, so those
    // are turned down for their type and not for their file.
    list[4] = Path("image.png");
    auto timeline = modDexter::BuildTimeline("{16B280C5-EE70-11D1-9066-00C04FD9189D}", list, 1.0);
    ASSERT_TRUE(timeline);
    const auto seen = Read(timeline);
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(seen[0].tracks.size(), 1u);
    // Slot 4 at one second per slot. The rejected entries still take up their time, so the clip
    // does not move forward to 0.
    EXPECT_EQ(seen[0].tracks[0], (Placed{4, 5, "image.png"}));
    // The transition identifier is not placed: a track holds its one source and nothing more.
    std::int32_t groups = 0;
    timeline->GetGroupCount(&groups);
    EXPECT_EQ(groups, 1);
}

}  // namespace

namespace {

// A transition's start and stop in seconds on the timeline.
struct Span {
    double start, stop;
};

// The transitions of the timeline's picture group: span, class identifier, SMPTE pattern. The
// sound follows the pictures' transitions and holds none.
std::vector<Span> TransitionsOf(const std::shared_ptr<IAMTimeline>& timeline, QString* guid,
                                std::int32_t* pattern) {
    // The identifier and pattern are overwritten for each transition, so the caller gets those of
    // the last one. With no transition both keep the caller's values, so they mean something only
    // when the returned list is not empty.
    std::vector<Span> spans;
    for (const testsupport::TransitionSeen& t : testsupport::TransitionsOf(timeline)) {
        // Checked for every transition found, so one placed in the sound group fails the test
        // here.
        EXPECT_EQ(t.mediaType, kGroupVideo);
        *guid = t.guid;
        *pattern = t.pattern;
        spans.push_back({t.start, t.stop});
    }
    return spans;
}

// A transition of length t on the boundary at b runs from b - t/2 to b + t/2. With s = 2, t = 1
// and slots 2 and 3 filled, the boundaries are 4 and 6, giving 3.5 to 4.5 and 5.5 to 6.5. The
// boundary at 2 gets none, as both its sides are empty, and neither does the end of the last
// filled slot.
TEST_F(TimelineConstruction, AChosenTransitionIsPlacedCentredOnEveryBoundaryBesideAFilledSlot) {
    const QString iris = "{3F69F351-0379-11D2-A484-00C04F8EFB69}";
    const struct {
        const char* what;
        std::map<int, QString> filled;
        // The slot length and the transition length asked for, in seconds. The length used is
        // never more than the slot: with s = 0.04 and t = 0.5 it becomes 0.04, so the boundary at
        // 0.04 gets 0.02 to 0.06.
        double s, t;
        // Switches placement by itself: the "placement off" case passes a known identifier and a
        // usable length and still expects no transition.
        bool placed;
        QString guid;
        std::vector<Span> expected;
    } cases[] = {
        {"three slots in a row",
         {{0, "image.png"}, {1, "photo.jpg"}, {2, "clip.mp4"}},
         1.0,
         0.5,
         true,
         iris,
         {{0.75, 1.25}, {1.75, 2.25}}},
        {"into and out of an empty slot; none between two empty ones",
         {{0, "image.png"}, {1, ""}, {2, ""}, {3, "photo.jpg"}},
         1.0,
         0.5,
         true,
         iris,
         {{0.75, 1.25}, {2.75, 3.25}}},
        {"from black into a first slot further on",
         {{2, "image.png"}, {3, "image.png"}},
         2.0,
         1.0,
         true,
         iris,
         {{3.5, 4.5}, {5.5, 6.5}}},
        {"nothing after the last filled slot", {{0, "image.png"}}, 1.0, 0.5, true, iris, {}},
        {"a 1-frame span: T is S",
         {{0, "image.png"}, {1, "photo.jpg"}},
         0.04,
         0.5,
         true,
         iris,
         {{0.02, 0.06}}},
        {"a sound-only slot takes part",
         {{0, "image.png"}, {1, "tone.wav"}},
         1.0,
         0.25,
         true,
         iris,
         {{0.875, 1.125}}},
        {"placement off", {{0, "image.png"}, {1, "photo.jpg"}}, 1.0, 0.5, false, iris, {}},
        {"no catalogue entry", {{0, "image.png"}, {1, "photo.jpg"}}, 1.0, 0.5, true, "{0}", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The pattern is left at its default here, which is what the check for pattern 0 below
        // relies on.
        modDexter::TransitionPlacement placement;
        placement.placed = c.placed;
        placement.seconds = c.t;
        auto timeline = modDexter::BuildTimeline(c.guid, Slots(c.filled), c.s, {}, placement);
        // Needed in the last two cases too: an identifier with no catalogue entry, or placement
        // turned off, costs the transitions but not the timeline.
        ASSERT_TRUE(timeline);
        QString guid;
        // Not a value the test accepts, so a pattern that was never written cannot pass for 0.
        std::int32_t pattern = -1;
        const auto spans = TransitionsOf(timeline, &guid, &pattern);
        // Fatal, since the loop below indexes the expected spans by the position of those found.
        ASSERT_EQ(spans.size(), c.expected.size());
        for (std::size_t i = 0; i < spans.size(); ++i) {
            EXPECT_NEAR(spans[i].start, c.expected[i].start, 1e-9) << i;
            EXPECT_NEAR(spans[i].stop, c.expected[i].stop, 1e-9) << i;
        }
        // Without a transition guid is still empty and pattern still -1, so there is nothing to
        // compare.
        if (!spans.empty()) {
            EXPECT_EQ(guid, iris);
            EXPECT_EQ(pattern, 0) << "no pattern unless one is asked for";
        }
        // The sources keep their spans: the fixed-span rule.
        for (const auto& group : Read(timeline))
            for (const auto& track : group.tracks) EXPECT_NEAR(track.stop - track.start, c.s, 1e-9);
    }
}

// Writes a choice into a timeline and reads it back from that timeline alone, so what
// BuildTimeline stores and what ReadSlotsFromTimeline looks for have to stay in step.
TEST_F(TimelineConstruction, TheSmptePatternAndTheChoiceReadBackFromTheTimeline) {
    modDexter::TransitionPlacement placement;
    placement.placed = true;
    placement.seconds = 0.25;
    // Not 0, so that it differs from the default pattern and a lost setting is noticed.
    placement.smptePattern = 4;
    const QString wipe = "{dE75D012-7A65-11D2-8CEA-00A0C9441E20}";
    auto timeline = modDexter::BuildTimeline(wipe, Slots({{0, "image.png"}, {1, "photo.jpg"}}),
                                             modDexter::SecondsPerClipOfFrames(25), {}, placement);
    QString guid;
    std::int32_t pattern = 0;
    // Two filled slots side by side and nothing after them leave one boundary, so one transition.
    ASSERT_EQ(TransitionsOf(timeline, &guid, &pattern).size(), 1u);
    EXPECT_EQ(pattern, 4);
    const modDexter::SlotReading reading = modDexter::ReadSlotsFromTimeline(timeline);
    EXPECT_EQ(reading.fault, modDexter::SlotFault::None);
    EXPECT_EQ(reading.transitionName, "SMPTE Wipe");
    // The length comes back as asked for, not cut down, because it is shorter than the slot.
    EXPECT_DOUBLE_EQ(reading.transitionSeconds, 0.25);
    // An identifier that matched no entry would be listed here; the wipe was resolved to its name
    // above.
    EXPECT_TRUE(reading.unknownTransitionGuids.isEmpty());
}

}  // namespace
