// Music in the timeline: its track under the clips' sound, back to back from 0 s; the frames
// per image that fit the show to it; and the project file that keeps it.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "composition/modDexter.h"
#include "platform/editing/timeline/XtlWriter.h"
#include "tests/support/MediaInputMedia.h"

using namespace platform;
using namespace platform::editing;

namespace {

// One stretch of the show as the tests compare it. A clip that is not music gets an entry of its
// own, while music clips that follow one another in the same group share one, so their order and
// joins can be checked together.
struct Seen {
    QString group;
    bool music;
    std::vector<std::tuple<QString, double, double>> sources;  // file name, start, stop
};

// Each test gets a fresh folder with its own media. The two short music files last 2 s and 3 s, so
// played in turn they must span 0 to 2 and 2 to 5.
class TimelineMusic : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on
        // every file being there.
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(testmedia::TwoColour(32, 24, Qt::red, Qt::red).save(Path("image.png")));
        ASSERT_TRUE(testmedia::FromFixture("clip-32x24-3s.mp4", Path("clip.mp4")));
        for (const auto& [name, seconds] : {std::pair{"a.wav", 2}, {"b.wav", 3}, {"song.wav", 37}})
            ASSERT_TRUE(
                testmedia::WriteWav(Path(name), 8000, 2, testmedia::Clicks(8000, 2, seconds)));
        ASSERT_TRUE(testmedia::WriteBytes(Path("notes.txt"), "not music"));
    }
    QString Path(const QString& name) const { return dir_.filePath(name); }
    // Builds the full list of 25 slots whatever the number of files. An empty name, or a position
    // past the end of the list, becomes an empty string: {"image.png", "", "image.png"} fills
    // slots 0 and 2 only.
    QVariantList Slots(const QStringList& files) const {
        QVariantList list;
        for (int i = 0; i < 25; ++i)
            list << (i < files.size() && !files[i].isEmpty() ? Path(files[i]) : QString());
        return list;
    }

    // Flattens a timeline into entries, in the order ListTimelineClips gives, so that a whole
    // timeline can be compared with a literal table.
    std::vector<Seen> Tracks(const std::shared_ptr<IAMTimeline>& timeline) const {
        std::vector<Seen> seen;
        std::vector<modDexter::TimelineClip> clips;
        EXPECT_EQ(modDexter::ListTimelineClips(timeline, &clips), S_OK);
        for (const auto& clip : clips) {
            std::shared_ptr<IAMTimelineObj> node;
            timeline->GetGroup(&node, clip.group);
            QString name;
            QueryInterface<IAMTimelineGroup>(node)->GetGroupName(&name);
            // Only a music clip right after another one in the same group joins the entry before
            // it. Two photos therefore stay two entries even within one group, and the track
            // number plays no part.
            if (seen.empty() || seen.back().group != name || seen.back().music != clip.music ||
                !clip.music)
                seen.push_back({name, clip.music, {}});
            // Drops the folder and the slash after it, which leaves the bare file name used in the
            // expected tables.
            seen.back().sources.emplace_back(clip.path.mid(dir_.path().size() + 1), clip.start,
                                             clip.stop);
        }
        return seen;
    }

    QTemporaryDir dir_;
};

TEST_F(TimelineMusic, MusicPlaysBackToBackOnATrackOfItsOwnUnderTheClipsSound) {
    using S = std::vector<std::tuple<QString, double, double>>;
    // The text file in the middle must leave no gap: b.wav is expected at 2 s, where a.wav stops.
    const QStringList music{Path("a.wav"), Path("notes.txt"), Path("b.wav")};
    struct Case {
        const char* name;
        QStringList files;
        std::vector<Seen> expected;
    };
    const std::vector<Case> cases{
        // Photos only: the sound group is made for the music, after the picture group.
        {"photos",
         {"image.png", "", "image.png"},
         {{"VIDEO", false, S{{"image.png", 0, 1}}},
          {"VIDEO", false, S{{"image.png", 2, 3}}},
          {"AUDIO", true, S{{"a.wav", 0, 2}, {"b.wav", 2, 5}}}}},
        // A clip with sound: the music's track comes after the clip's.
        {"clip",
         {"clip.mp4"},
         {{"AUDIO", false, S{{"clip.mp4", 0, 1}}},
          {"AUDIO", true, S{{"a.wav", 0, 2}, {"b.wav", 2, 5}}},
          {"VIDEO", false, S{{"clip.mp4", 0, 1}}}}},
        // Nothing to show: no music either.
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // At 1 s a slot, the index of a slot is its start time. The empty slot 1 of the photos
        // case keeps its second, so the next photo runs from 2 to 3.
        auto timeline = modDexter::BuildTimeline({}, Slots(c.files), 1.0, {}, {}, music);
        ASSERT_TRUE(timeline);
        const auto seen = Tracks(timeline);
        // The loop below indexes both lists by the same number, so unequal sizes have to stop the
        // test here.
        ASSERT_EQ(seen.size(), c.expected.size());
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].group, c.expected[i].group) << i;
            EXPECT_EQ(seen[i].music, c.expected[i].music) << i;
            EXPECT_EQ(seen[i].sources, c.expected[i].sources) << i;
        }
        // The music, longer than the show, does not make it longer.
        double duration = -1;
        timeline->GetDuration2(&duration);
        // Each case that has files ends in a filled slot, so the number of names is the length in
        // seconds: 3 for the photos, although their music runs to 5.
        EXPECT_EQ(duration, c.files.isEmpty() ? 0.0 : c.files.size());
    }
}

TEST_F(TimelineMusic, FramesFitTheFilledSlotsToTheMusic) {
    struct Case {
        double seconds;
        int filled, frames;
    };
    // The expected values fit 25 frames a second: 37 s over 10 slots is 92.5 frames each, given as
    // 93. For 600 s over 2 slots it would be 7500, which is held to 125.
    for (const Case& c : std::vector<Case>{{37.0, 10, 93},   // 3.72 s a slot
                                           {0.5, 25, 1},     // as short as it goes
                                           {600.0, 2, 125},  // as long as it goes
                                           {10.0, 0, 0},     // no slot
                                           {0.0, 5, 0}}) {   // no music
        EXPECT_EQ(modDexter::FramesToFitMusic(c.seconds, c.filled), c.frames)
            << c.seconds << " s over " << c.filled;
    }
    // Counts up to the last filled slot, gaps included, because an empty slot between two pictures
    // still takes its time. Slots 0 to 3 count here and the empty ones after them do not.
    EXPECT_EQ(modDexter::FilledSlots(Slots({"image.png", "", "", "image.png", ""})), 4);
    EXPECT_EQ(modDexter::MusicLength(Path("song.wav")), 37.0);
    // A file without sound has length 0, which FramesToFitMusic above answers with 0 frames.
    EXPECT_EQ(modDexter::MusicLength(Path("image.png")), 0.0);
}

TEST_F(TimelineMusic, TheProjectFileKeepsTheMusicAndItsSlotsReadAsBefore) {
    // The music is given with b.wav first, so a reader that sorted the names would be noticed. The
    // 0.4 s a slot must come back as 10 frames.
    auto timeline = modDexter::BuildTimeline({}, Slots({"image.png", "clip.mp4"}), 0.4, {}, {},
                                             {Path("b.wav"), Path("a.wav")});
    const QString project = Path("show.xtl");
    ASSERT_EQ(CreateXml2Dex()->WriteXMLFile(timeline, project), S_OK);
    // Two music files but a single flag: it belongs to the track, not to each source.
    EXPECT_EQ(testmedia::ReadBytes(project).count("music=\"1\""), 1);
    auto read = CreateTimeline();
    ASSERT_EQ(CreateXml2Dex()->ReadXMLFile(read, project), S_OK);
    EXPECT_EQ(Tracks(read).back().sources, Tracks(timeline).back().sources);
    const modDexter::SlotReading reading = modDexter::ReadSlotsFromTimeline(read);
    EXPECT_EQ(reading.fault, modDexter::SlotFault::None);
    EXPECT_EQ(reading.frames, 10);
    // Only the two filled slots are compared; the music must not turn up among them.
    EXPECT_EQ(reading.clipList.mid(0, 2), Slots({"image.png", "clip.mp4"}).mid(0, 2));
    EXPECT_EQ(reading.music, (QStringList{Path("b.wav"), Path("a.wav")}));

    // Without music nothing in the file says so.
    ASSERT_EQ(CreateXml2Dex()->WriteXMLFile(modDexter::BuildTimeline({}, Slots({"clip.mp4"}), 0.4),
                                            project),
              S_OK);
    EXPECT_FALSE(testmedia::ReadBytes(project).contains("music"));
    // A music flag that is no flag is refused by name.
    ASSERT_TRUE(testmedia::WriteBytes(
        project, "<timeline><group type=\"audio\"><track music=\"yes\"/></group></timeline>"));
    QString reason;
    EXPECT_EQ(CreateXml2Dex()->ReadXMLFile(CreateTimeline(), project, &reason), E_INVALIDARG);
    EXPECT_EQ(reason, "line 1: <track> music=\"yes\" is not 0 or 1");
}

}  // namespace
