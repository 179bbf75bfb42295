// Project files through the XML timeline writer and reader: round trips, the same format
// written by hand, and malformed files refused with their reason and line.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QStringEncoder>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cmath>
#include <set>

#include "platform/editing/timeline/GroupPlan.h"
#include "platform/editing/timeline/XtlWriter.h"
#include "platform/system/LocalPath.h"
#include "tests/support/MediaInputMedia.h"
#include "tests/support/RawName.h"
#include "tests/support/TimelineTransitions.h"

using namespace platform;
using namespace platform::editing;

namespace {

using testmedia::ReadBytes;
using testmedia::WriteBytes;

// One source as Make builds it. start and stop are seconds on the timeline, mediaStart and
// mediaStop seconds inside the media. Make looks at mediaStart alone to decide whether media times
// are set, so a mediaStop given without it has no effect.
struct Clip {
    QString src;
    double start, stop;
    double mediaStart = -1, mediaStop = -1;  // -1: left unset
};
// One group as Make builds it, with type being kGroupAudio or kGroupVideo. The defaults for
// previewMode and buffering differ from what the reader assumes for missing attributes (1 and 30),
// so an attribute lost on the way through a file shows up as a difference.
struct Group {
    std::int32_t type;
    QString name;
    std::vector<std::vector<Clip>> tracks;
    double fps = 15.0;
    bool previewMode = false;
    std::int32_t buffering = 32;
};

// Turns the plain structs into a timeline. Each group is filled with its tracks and sources first
// and joined to the timeline last. Groups, tracks and clips keep the order of the vectors, which
// the tests rely on when they address them by index.
std::shared_ptr<IAMTimeline> Make(const std::vector<Group>& groups) {
    auto timeline = CreateTimeline();
    for (const Group& g : groups) {
        std::shared_ptr<IAMTimelineObj> node;
        EXPECT_EQ(timeline->CreateEmptyNode(&node, TIMELINE_MAJOR_TYPE_GROUP), S_OK);
        auto group = QueryInterface<IAMTimelineGroup>(node);
        group->SetGroupName(g.name);
        group->SetMediaTypeForVB(g.type);
        group->SetOutputFPS(g.fps);
        group->SetPreviewMode(g.previewMode);
        group->SetOutputBuffering(g.buffering);
        for (const auto& clips : g.tracks) {
            std::shared_ptr<IAMTimelineObj> track;
            timeline->CreateEmptyNode(&track, TIMELINE_MAJOR_TYPE_TRACK);
            QueryInterface<IAMTimelineComp>(node)->VTrackInsBefore(track, -1);
            for (const Clip& c : clips) {
                std::shared_ptr<IAMTimelineObj> source;
                timeline->CreateEmptyNode(&source, TIMELINE_MAJOR_TYPE_SOURCE);
                QueryInterface<IAMTimelineSrc>(source)->SetMediaName(c.src);
                source->SetStartStop2(c.start, c.stop);
                // Skipping the call leaves the media times unset, which is a state of its own:
                // GetMediaTimes2 then answers S_FALSE, and Describe leaves the range out.
                if (c.mediaStart >= 0)
                    QueryInterface<IAMTimelineSrc>(source)->SetMediaTimes2(c.mediaStart,
                                                                           c.mediaStop);
                QueryInterface<IAMTimelineTrack>(track)->SrcAdd(source);
            }
        }
        timeline->AddGroup(node);
    }
    return timeline;
}

// Everything a timeline holds, in one comparable text.
std::string Describe(const std::shared_ptr<IAMTimeline>& timeline) {
    // A video group with one clip of a second reads as: video 'VIDEO' 15fps p0 b32{[/m/a.jpg
    // 0-1;]}. Square brackets hold a track and a semicolon ends each source. Transitions and the
    // stills' motion are not part of this text; their tests look at them through
    // DescribeTransitions and ReadGroupPlan.
    std::string out;
    std::int32_t groups = 0;
    timeline->GetGroupCount(&groups);
    for (std::int32_t g = 0; g < groups; ++g) {
        std::shared_ptr<IAMTimelineObj> node;
        timeline->GetGroup(&node, g);
        auto group = QueryInterface<IAMTimelineGroup>(node);
        QString name;
        std::int32_t type = 0, buffering = 0;
        double fps = 0;
        bool preview = false;
        group->GetGroupName(&name);
        group->GetMediaTypeForVB(&type);
        group->GetOutputFPS(&fps);
        group->GetPreviewMode(&preview);
        group->GetOutputBuffering(&buffering);
        out += QString("%1 '%2' %3fps p%4 b%5{")
                   .arg(type == kGroupAudio ? "audio" : "video", name)
                   .arg(fps)
                   .arg(preview)
                   .arg(buffering)
                   .toStdString();
        auto composition = QueryInterface<IAMTimelineComp>(node);
        std::int32_t tracks = 0;
        composition->VTrackGetCount(&tracks);
        for (std::int32_t t = 0; t < tracks; ++t) {
            std::shared_ptr<IAMTimelineObj> trackNode;
            composition->GetVTrack(&trackNode, t);
            auto track = QueryInterface<IAMTimelineTrack>(trackNode);
            std::int32_t sources = 0;
            track->GetSourcesCount(&sources);
            out += "[";
            for (std::int32_t s = 0; s < sources; ++s) {
                std::shared_ptr<IAMTimelineObj> sourceNode;
                track->GetSource(&sourceNode, s);
                auto source = QueryInterface<IAMTimelineSrc>(sourceNode);
                double start = 0, stop = 0, ms = 0, me = 0;
                sourceNode->GetStartStop2(&start, &stop);
                QString src;
                source->GetMediaName(&src);
                // S_FALSE also fills in a range, so only the result code tells times that were set
                // from times derived from the source's length.
                const bool set = source->GetMediaTimes2(&ms, &me) == S_OK;
                // QString::arg prints a double with six significant digits by default, so times
                // that differ only in their last binary places look the same here. Tests that care
                // about such places compare the file's text or the frame numbers instead.
                out += QString("%1 %2-%3").arg(src).arg(start).arg(stop).toStdString();
                if (set) out += QString(" m%1-%2").arg(ms).arg(me).toStdString();
                out += ";";
            }
            out += "]";
        }
        out += "}";
    }
    return out;
}

// Gives each test a temporary folder of its own and the two ways of feeding text to the reader:
// ReadText for one file, and ExpectRefused for a table of files that must fail.
class Xtl : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works with a folder
    // that could not be made.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString Path(const QString& name) const { return dir_.filePath(name); }

    // Reads text written to a file of the folder; *reason gets the reader's words.
    std::shared_ptr<IAMTimeline> ReadText(const QByteArray& text, QString* reason,
                                          HRESULT* result = nullptr) {
        // The name is the same on each call, so a later text replaces the earlier one. Relative
        // sources in the text are taken from the fixture's folder.
        const QString path = Path("read.xtl");
        EXPECT_TRUE(WriteBytes(path, text));
        auto timeline = CreateTimeline();
        const HRESULT hr = CreateXml2Dex()->ReadXMLFile(timeline, path, reason);
        if (result) *result = hr;
        // A refused text gives null even though the timeline object exists, so callers can test
        // the pointer alone and ask for result only when the exact code matters.
        return SUCCEEDED(hr) ? timeline : nullptr;
    }

    // Each text is refused, with the reason's one line starting as given.
    template <class Cases>
    void ExpectRefused(const Cases& cases) {
        // Works on any table whose rows have what, text and reason; it is a template because each
        // test declares its own unnamed struct for the rows.
        for (const auto& c : cases) {
            QString reason;
            HRESULT hr = S_OK;
            EXPECT_FALSE(ReadText(c.text, &reason, &hr)) << c.what;
            EXPECT_EQ(hr, E_INVALIDARG) << c.what;
            // Only the start has to match, so a row may leave out the end of a message, such as
            // the XML parser's own wording. What the row does give must include the line number.
            EXPECT_TRUE(reason.startsWith(QString::fromUtf8(c.reason)))
                << c.what << ": " << reason.toStdString();
            EXPECT_FALSE(reason.contains('\n')) << c.what;
        }
    }

    // Deletes the folder with its contents when the fixture goes, at the end of each test.
    QTemporaryDir dir_;
};

TEST_F(Xtl, WhatTheWriterWritesReadsBackAsTheSameTimeline) {
    // Audio before video as the slots make it, odd characters that XML must escape, a tab and
    // a newline (which it can carry), media times, settings away from the defaults.
    const QString odd = QString::fromUtf8("/m/Ferie & \"amici\" <2024>\t'è'\n.jpg");
    // The groups cover different ground: audio with default settings, video with every setting
    // changed and one clip with media times beside others without, and a group with an empty name
    // and no tracks, which must not vanish on the way.
    const std::vector<Group> groups = {
        {kGroupAudio, "AUDIO", {{{"/m/clip.mp4", 0, 0.6000000000000001}}}},
        {kGroupVideo,
         "VIDEO & co",
         {{{"/m/clip.mp4", 0, 0.6000000000000001}},
          {{odd, 0.8, 1.2, 0.5, 0.9}, {"/m/b.png", 3 * 0.2, 4 * 0.2}}},
         30.0,
         true,
         7},
        {kGroupVideo, "", {}},
    };
    const auto written = Make(groups);
    const QString path = Path("project.xtl");
    // Filled beforehand to show that a successful save clears the reason and does not merely leave
    // it alone.
    QString reason = "stale";
    ASSERT_EQ(CreateXml2Dex()->WriteXMLFile(written, path, &reason), S_OK);
    EXPECT_TRUE(reason.isEmpty());

    auto read = CreateTimeline();
    ASSERT_EQ(CreateXml2Dex()->ReadXMLFile(read, path, &reason), S_OK) << reason.toStdString();
    // The noise of 3 x 0.2 is dropped, so compare on the frame grid and on the text.
    const QByteArray text = ReadBytes(path);
    EXPECT_TRUE(text.contains("stop=\"0.6\"")) << text.constData();
    EXPECT_TRUE(text.contains("start=\"0.6\"")) << text.constData();
    EXPECT_FALSE(text.contains("0.6000000000000001")) << text.constData();
    // At 15 frames a second 0.6 is frame 9, while a plain rounding up of the noisy value could
    // give 10. Both must give the same frame, or shortening the time in the file would move the
    // clip.
    EXPECT_EQ(FrameAtOrAfter(0.6, 15.0), FrameAtOrAfter(0.6000000000000001, 15.0));
    // The expectation is the same project with the clean times: 0.6 for 0.6000000000000001 and for
    // 3 * 0.2, and 0.8 for 4 * 0.2.
    std::vector<Group> expected = groups;
    expected[0].tracks[0][0].stop = 0.6;
    expected[1].tracks[0][0].stop = 0.6;
    expected[1].tracks[1][1] = {"/m/b.png", 0.6, 0.8};
    EXPECT_EQ(Describe(read), Describe(Make(expected)));

    // And the file read back writes the same file.
    const QString again = Path("again.xtl");
    ASSERT_EQ(CreateXml2Dex()->WriteXMLFile(read, again), S_OK);
    // Byte equality shows that the short form is stable: reading a time and writing it again
    // neither shortens it further nor brings digits back.
    EXPECT_EQ(ReadBytes(again), text);
}

TEST_F(Xtl, TimesAreShortButNeverMoveToAnotherFrame) {
    // Times a few units in the last place around the point where a frame number changes: the
    // short form must not carry any of them across.
    const double edge = (7.0 + 1e-6) / 15.0;
    std::vector<Clip> clips;
    double t = edge;
    // Goes back 40 representable doubles from the edge. The next loop then takes 80 neighbouring
    // values upwards, so the clips lie on both sides of the edge, one unit in the last place
    // apart.
    for (int k = 0; k < 40; ++k) t = std::nextafter(t, 0.0);
    for (int k = 0; k < 80; ++k, t = std::nextafter(t, 1.0)) clips.push_back({"/a.jpg", t, 1.0});
    const auto timeline = Make({{kGroupVideo, "VIDEO", {clips}}});
    ASSERT_EQ(CreateXml2Dex()->WriteXMLFile(timeline, Path("p.xtl")), S_OK);
    QString reason;
    auto read = ReadText(ReadBytes(Path("p.xtl")), &reason);
    ASSERT_TRUE(read) << reason.toStdString();
    GroupPlan plan;
    // The plan gives the first frame of each source, which is what must survive the save. The test
    // compares its sources with clips by index, so the sizes are checked first.
    ASSERT_EQ(ReadGroupPlan(*read, 0, &plan), S_OK);
    ASSERT_EQ(plan.sources.size(), clips.size());
    std::set<std::int64_t> frames;
    for (size_t i = 0; i < clips.size(); ++i) {
        // The expected frame comes from the exact time before saving, and the plan's frame from
        // the text that was read back. They differ if the short form crossed the edge.
        EXPECT_EQ(plan.sources[i].firstFrame, FrameAtOrAfter(clips[i].start, 15.0)) << "clip " << i;
        frames.insert(FrameAtOrAfter(clips[i].start, 15.0));
    }
    // Guards the test itself: if all the times fell in one frame, the loop above would pass
    // without having tried the change.
    EXPECT_EQ(frames.size(), 2u) << "the times straddle a frame change";
}

TEST_F(Xtl, ANameXmlCannotCarryFailsTheSaveAndKeepsTheEarlierFile) {
    const QString path = Path("project.xtl");
    ASSERT_TRUE(WriteBytes(path, "earlier"));
    // code is a piece of text the reason must contain. hr defaults to the error for a character
    // XML has no way to write; the rows for names that do not convert to UTF-8, a raw byte and a
    // lone surrogate, give their own code.
    const struct {
        QString path;
        const char* code;
        HRESULT hr = HResultFromErrno(EILSEQ);
    } bads[] = {{"/m/a\x01.jpg", "U+0001"},
                {"/m/b\x0b.jpg", "U+000B"},
                {"/m/c\x1f.jpg", "U+001F"},
                // Written as UTF-8 the byte would become another character: another file.
                {sys::LocalPathFromBytes("/m/caf\xe9.jpg"),
                 "/m/caf\\xe9.jpg\" holds the byte \\xe9", XTL_E_NAME_NOT_UTF8},
                {QString(QChar(0xD800)) + "x.jpg", "U+D800", XTL_E_NAME_NOT_UTF8}};
    for (const auto& bad : bads) {
        QString reason;
        const auto timeline = Make({{kGroupVideo, "VIDEO", {{{bad.path, 0, 1}}}}});
        EXPECT_EQ(CreateXml2Dex()->WriteXMLFile(timeline, path, &reason), bad.hr);
        EXPECT_TRUE(reason.contains("cannot carry")) << reason.toStdString();
        EXPECT_TRUE(reason.contains(bad.code)) << reason.toStdString();
        EXPECT_FALSE(reason.contains('\n'));
        // Checked after each attempt, so a save that fails must leave the old project whole
        // instead of emptying or half overwriting it.
        EXPECT_EQ(ReadBytes(path), "earlier");
    }
    QString reason;
    // The literal is split because a hexadecimal escape takes as many hex digits as follow, and
    // the E of VIDEO is one: unsplit, the escape would read as 02E.
    const auto badGroup = Make({{kGroupVideo,
                                 "VID\x02"
                                 "EO",
                                 {}}});
    EXPECT_EQ(CreateXml2Dex()->WriteXMLFile(badGroup, path, &reason), HResultFromErrno(EILSEQ));
    EXPECT_TRUE(reason.contains("group name")) << reason.toStdString();
    EXPECT_EQ(ReadBytes(path), "earlier");
    // Hidden files are listed too, so a temporary file left by one of the failed saves would be
    // found.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"project.xtl"});
}

TEST_F(Xtl, TheSameFormatWrittenByHandReads) {
    // expected is in the form of Describe. Left-out attributes read as video, an empty name, 15
    // frames a second, preview on and 30 buffers. A missing end of the media range follows from
    // the clip's length: mstart 1.5 on a clip from 2 to 3.25 gives 1.5 + 1.25 = 2.75. A missing
    // mstart counts as 0, so mstop .5 gives 0-0.5. References to entities declared in a document
    // type stay in the path as they are written.
    const struct {
        const char* what;
        const char* text;
        std::string expected;
    } cases[] = {
        {"the writer's own form",
         R"(<?xml version="1.0" encoding="UTF-8"?>
<timeline>
  <group type="video" name="VIDEO" framerate="15" previewmode="0" buffering="32">
    <track>
      <clip start="0" stop="1" src="/m/a.jpg" />
    </track>
  </group>
</timeline>)",
         "video 'VIDEO' 15fps p0 b32{[/m/a.jpg 0-1;]}"},
        {"attributes in any order, single quotes, spaces, comments, capitals",
         "<!-- made by hand -->\n<Timeline>\n<!-- one group -->\n<GROUP buffering = '4' "
         "Type='Audio' name='snd'  previewmode='true' FrameRate='25.0'>\n  <track>\n"
         "    <clip src='/m/t.wav' stop=' 2.50 ' start='1'></clip>\n  </track>\n</GROUP>"
         "</Timeline>\n",
         "audio 'snd' 25fps p1 b4{[/m/t.wav 1-2.5;]}"},
        {"optional attributes left out take their defaults",
         "<timeline><group><track><clip start='0' stop='0.5' src='/a.jpg'/></track></group>"
         "</timeline>",
         "video '' 15fps p1 b30{[/a.jpg 0-0.5;]}"},
        {"integer, decimal and exponent times; media times, one of them left out",
         "<timeline><group type='video'><track>"
         "<clip start='2' stop='3.25' src='/a.mp4' mstart='1.5'/>"
         "<clip start='4e0' stop='5.' src='/b.mp4' mstop='.5'/>"
         "</track></group></timeline>",
         "video '' 15fps p1 b30{[/a.mp4 2-3.25 m1.5-2.75;/b.mp4 4-5 m0-0.5;]}"},
        {"empty timeline, empty group and track, unknown attributes",
         "<timeline version='2'><group type='audio' mute='0'><track/></group></timeline>",
         "audio '' 15fps p1 b30{[]}"},
        {"entities and character references in a path",
         "<timeline><group><track><clip start='0' stop='1' src='/m/a &amp; b &#233;&#x9;.jpg'/>"
         "</track></group></timeline>",
         "video '' 15fps p1 b30{[/m/a & b \xc3\xa9\t.jpg 0-1;]}"},
        {"a document type is skipped and its entities are never expanded",
         "<?xml version='1.0'?>\n<!DOCTYPE timeline [<!ENTITY x SYSTEM 'file:///etc/passwd'>"
         "<!ENTITY y 'expanded'>]>\n<timeline><group><track><clip start='0' stop='1' "
         "src='/m/&x;&y;.jpg'/></track></group></timeline>",
         "video '' 15fps p1 b30{[/m/&x;&y;.jpg 0-1;]}"},
        {"an empty project", "<timeline/>", ""},
        {"the frame rates at the ends of the range, a reference to NUL in a comment",
         "<timeline><!-- &#0; --><group framerate='1'/><group framerate='120'/></timeline>",
         "video '' 1fps p1 b30{}video '' 120fps p1 b30{}"},
    };
    for (const auto& c : cases) {
        QString reason;
        const auto timeline = ReadText(c.text, &reason);
        // Has to be fatal, since Describe would call through a null pointer after a refusal.
        ASSERT_TRUE(timeline) << c.what << ": " << reason.toStdString();
        EXPECT_EQ(Describe(timeline), c.expected) << c.what;
    }
}

TEST_F(Xtl, FilesInUtf16AndUtf32ReadAsInUtf8) {
    // The %1 in the declaration is replaced by each row's name, so the file also declares the
    // encoding it is in. The accented letter in the path shows that characters beyond ASCII are
    // converted properly.
    const QString project = QString::fromUtf8(
        "<?xml version='1.0' encoding='%1'?>\n<timeline><group><track>"
        "<clip start='0' stop='1' src='/m/caff\xc3\xa8.jpg'/></track></group></timeline>\n");
    // The fault is on the third line, so the reason checks that lines are counted in characters of
    // the encoding and not in raw bytes.
    const QString broken = QStringLiteral("<timeline>\n<group>\n<clip/>\n</group></timeline>");
    // Rows without a mark leave the reader only the bytes themselves to tell the byte order, as
    // the declared name gives just UTF-16 or UTF-32.
    const struct {
        QStringConverter::Encoding encoding;
        bool mark;  // a byte order mark first
        const char* name;
    } cases[] = {
        {QStringConverter::Utf16LE, true, "UTF-16"},  {QStringConverter::Utf16BE, true, "UTF-16"},
        {QStringConverter::Utf16LE, false, "UTF-16"}, {QStringConverter::Utf16BE, false, "UTF-16"},
        {QStringConverter::Utf32LE, true, "UTF-32"},  {QStringConverter::Utf32BE, true, "UTF-32"},
        {QStringConverter::Utf32LE, false, "UTF-32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(QStringConverter::nameForEncoding(c.encoding)) +
                     (c.mark ? " with a byte order mark" : ""));
        const auto encode = [&](const QString& text) {
            QStringEncoder encoder(c.encoding, c.mark ? QStringConverter::Flag::WriteBom
                                                      : QStringConverter::Flag::Default);
            // The encoder's result is a lazy object that refers back to the encoder. Making a
            // QByteArray of it here does the conversion while the local encoder still exists.
            return QByteArray(encoder(text));
        };
        QString reason;
        const auto timeline = ReadText(encode(project.arg(c.name)), &reason);
        ASSERT_TRUE(timeline) << reason.toStdString();
        EXPECT_EQ(Describe(timeline), "video '' 15fps p1 b30{[/m/caff\xc3\xa8.jpg 0-1;]}");
        EXPECT_FALSE(ReadText(encode(broken), &reason));
        EXPECT_EQ(reason, "line 3: <clip> outside a <track>");
    }
    // Half a character at the end.
    QString reason;
    // The length 6 is given because the literal holds zero bytes, at which a plain C string would
    // end. After the mark come two whole characters, < and t, and the added x is a single byte
    // where UTF-16 needs two.
    EXPECT_FALSE(ReadText(QByteArray("\xff\xfe<\0t\0", 6) + "x", &reason));
    EXPECT_EQ(reason, "line 1: not XML: broken UTF-16LE") << reason.toStdString();
}

// The stills' motion, framing and seed ride on the picture group; a plain show's project is
// written as it always was.
TEST_F(Xtl, StillMotionIsKeptOnThePictureGroup) {
    // Only what differs from the defaults is written: no motion, fit and seed 0 leave the group as
    // it was without these attributes. A random motion writes its seed even when it is 0, while
    // another motion writes it only when it is not 0. The last row uses the greatest 32-bit seed.
    const struct {
        StillMotion motion;
        const char* attributes;  // as written on the group, after buffering=
    } cases[] = {
        {{}, ""},
        {{MotionMode::ZoomIn, Framing::Fit, 0}, R"( motion="zoom-in")"},
        {{MotionMode::None, Framing::Fill, 0}, R"( framing="fill")"},
        {{MotionMode::Pan, Framing::Fill, 0}, R"( motion="pan" framing="fill")"},
        {{MotionMode::Random, Framing::Fit, 0}, R"( motion="random" seed="0")"},
        {{MotionMode::ZoomOut, Framing::Fit, 4294967295u},
         R"( motion="zoom-out" seed="4294967295")"},
    };
    for (const auto& c : cases) {
        const auto timeline = Make({{kGroupVideo, "VIDEO", {{{"/m/a.jpg", 0, 1}}}}});
        std::shared_ptr<IAMTimelineObj> group;
        ASSERT_EQ(timeline->GetGroup(&group, 0), S_OK);
        ASSERT_EQ(QueryInterface<IAMTimelineStillMotion>(group)->SetStillMotion(c.motion), S_OK);
        const QString path = Path("motion.xtl");
        ASSERT_EQ(CreateXml2Dex()->WriteXMLFile(timeline, path, nullptr), S_OK);
        const QByteArray text = ReadBytes(path);
        // The match runs from buffering, whose 32 is Make's default, to the closing bracket. It
        // therefore fixes the order of the attributes and shows that nothing else follows them;
        // for the first row the bracket must come straight after buffering.
        EXPECT_TRUE(text.contains(QByteArray(R"(buffering="32")") + c.attributes + ">"))
            << c.attributes << "\n"
            << text.toStdString();
        auto back = CreateTimeline();
        ASSERT_EQ(CreateXml2Dex()->ReadXMLFile(back, path, nullptr), S_OK);
        GroupPlan plan;
        ASSERT_EQ(ReadGroupPlan(*back, 0, &plan), S_OK);
        // The motion is compared through the plan, which shows that ReadGroupPlan carries it along
        // as well as that the file keeps it.
        EXPECT_EQ(plan.motion, c.motion) << c.attributes;
    }
    // By hand: any case, spaces around the values.
    QString reason;
    const auto timeline = ReadText(
        "<timeline><group Motion=' Zoom-In ' FRAMING='Fill' seed=' 12 '/></timeline>", &reason);
    ASSERT_TRUE(timeline) << reason.toStdString();
    GroupPlan plan;
    ASSERT_EQ(ReadGroupPlan(*timeline, 0, &plan), S_OK);
    EXPECT_EQ(plan.motion, (StillMotion{MotionMode::ZoomIn, Framing::Fill, 12}));
}

TEST_F(Xtl, RelativeSourcesAreTakenFromTheFilesFolder) {
    // Makes the folder that holds the project along with the media folder. The pictures themselves
    // are never created, so reading a project must not depend on its sources being there.
    ASSERT_TRUE(QDir().mkpath(Path("project dir/media")));
    const QString path = Path("project dir/show.xtl");
    ASSERT_TRUE(WriteBytes(path,
                           "<timeline><group><track>"
                           "<clip start='0' stop='1' src='media/a.jpg'/>"
                           "<clip start='1' stop='2' src='../b.png'/>"
                           "<clip start='2' stop='3' src='/abs/c.jpg'/>"
                           "</track></group></timeline>"));
    auto timeline = CreateTimeline();
    ASSERT_EQ(CreateXml2Dex()->ReadXMLFile(timeline, path), S_OK);
    const QString folder = Path("project dir");
    // The folder is put in front of a relative path without tidying it, so ../b.png keeps its dots
    // after the folder's name. The absolute path stays as it is.
    EXPECT_EQ(Describe(timeline), QString("video '' 15fps p1 b30{[%1/media/a.jpg 0-1;%1/../b.png "
                                          "1-2;/abs/c.jpg 2-3;]}")
                                      .arg(folder)
                                      .toStdString());
}

TEST_F(Xtl, AProjectNamedInBytesThatAreNotUtf8IsWrittenAndRead) {
    // A Latin-1 folder name: the project file's own name keeps its bytes both ways, and its
    // relative sources are taken from that folder.
    const QByteArray folder = QFile::encodeName(dir_.path()) + "/caf\xe9";
    // The POSIX call takes the name as raw bytes. The byte e9 followed by the end of the name is
    // not valid UTF-8, which is the case under test.
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    // LocalPathFromBytes turns the raw name into a QString that the writer and reader can turn
    // back into the same bytes. An ordinary decoding as UTF-8 would lose the byte e9.
    const QString path = sys::LocalPathFromBytes(folder + "/show.xtl");
    const auto written = Make({{kGroupVideo, "VIDEO", {{{"/abs/a.jpg", 0, 1}}}}});
    ASSERT_EQ(CreateXml2Dex()->WriteXMLFile(written, path), S_OK);
    auto timeline = CreateTimeline();
    ASSERT_EQ(CreateXml2Dex()->ReadXMLFile(timeline, path), S_OK);
    EXPECT_EQ(Describe(timeline), Describe(written));

    // The second file is written from outside the writer because it needs a relative source. Its
    // full name can only be right if the folder's odd byte passes from the project's path into the
    // source's.
    ASSERT_TRUE(
        testsupport::WriteRawName(folder + "/relative.xtl",
                                  "<timeline><group><track><clip start='0' stop='1' src='a.jpg'/>"
                                  "</track></group></timeline>"));
    auto relative = CreateTimeline();
    QString reason;
    ASSERT_EQ(CreateXml2Dex()->ReadXMLFile(
                  relative, sys::LocalPathFromBytes(folder + "/relative.xtl"), &reason),
              S_OK)
        << reason.toStdString();
    std::shared_ptr<IAMTimelineObj> group, track, source;
    ASSERT_EQ(relative->GetGroup(&group, 0), S_OK);
    ASSERT_EQ(QueryInterface<IAMTimelineComp>(group)->GetVTrack(&track, 0), S_OK);
    ASSERT_EQ(QueryInterface<IAMTimelineTrack>(track)->GetSource(&source, 0), S_OK);
    QString name;
    ASSERT_EQ(QueryInterface<IAMTimelineSrc>(source)->GetMediaName(&name), S_OK);
    // Compared as bytes, since what counts is that the name still leads to the same file, with e9
    // unchanged.
    EXPECT_EQ(sys::LocalPathBytes(name), folder + "/a.jpg");
    // The files go before the folder because rmdir removes only an empty one.
    for (const char* file : {"/show.xtl", "/relative.xtl"})
        testsupport::RemoveRawName(folder + file);
    ::rmdir(folder.constData());
}

TEST_F(Xtl, MalformedFilesAreRefusedWithTheirReasonAndLine) {
    const auto Clip = [](const char* attributes) {
        return QByteArray("<timeline>\n<group>\n<track>\n<clip ") + attributes +
               "/>\n</track>\n</group>\n</timeline>\n";
    };
    const struct {
        const char* what;
        QByteArray text;
        const char* reason;
    } cases[] = {
        {"empty file", "", "line 1: not XML: No document element found"},
        {"not XML", "RIFF....AVI LIST", "line 1: not XML"},
        {"truncated", "<timeline>\n<group>\n<track>", "line 3: not XML"},
        {"mismatched end tag", "<timeline>\n<group></track>\n</timeline>",
         "line 2: not XML: Start-end tags mismatch"},
        {"wrong root", "<?xml version='1.0'?>\n<project/>",
         "line 2: the root element is <project>, not <timeline>"},
        {"second root", "<timeline/>\n<timeline/>",
         "line 2: a second root element <timeline> after <timeline>"},
        {"negative time", Clip("start='-1' stop='1' src='/a.jpg'"),
         "line 4: <clip> start=\"-1\" is negative"},
        {"non-numeric time", Clip("start='0' stop='one' src='/a.jpg'"),
         "line 4: <clip> stop=\"one\" is not a number"},
        {"comma decimal", Clip("start='0' stop='0,5' src='/a.jpg'"),
         "line 4: <clip> stop=\"0,5\" is not a number"},
        {"infinite time", Clip("start='0' stop='inf' src='/a.jpg'"),
         "line 4: <clip> stop=\"inf\" is not a number"},
        {"a time past a day", Clip("start='0' stop='1e300' src='/a.jpg'"),
         "line 4: <clip> stop=\"1e300\" is more than 86400"},
        {"stop before start", Clip("start='2' stop='1' src='/a.jpg'"),
         "line 4: <clip> stop=\"1\" is not after start=\"2\""},
        {"stop at start", Clip("start='1' stop='1.0' src='/a.jpg'"),
         "line 4: <clip> stop=\"1\" is not after start=\"1\""},
        {"mstop at mstart", Clip("start='0' stop='1' src='/a.jpg' mstart='2' mstop='2'"),
         "line 4: <clip> mstop=\"2\" is not after mstart=\"2\""},
        {"missing start", Clip("stop='1' src='/a.jpg'"), "line 4: <clip> has no start"},
        {"missing src", Clip("start='0' stop='1'"), "line 4: <clip> has no src"},
        {"empty src", Clip("start='0' stop='1' src=''"), "line 4: <clip> src is empty"},
        {"control character in src", Clip("start='0' stop='1' src='/a&#1;.jpg'"),
         "line 4: <clip> src holds a control character"},
        {"attribute twice", Clip("start='0' stop='1' START='0.5' src='/a.jpg'"),
         "line 4: <clip> has start twice"},
        {"clip in a group",
         "<timeline>\n<group>\n<clip start='0' stop='1' src='/a'/>\n</group>"
         "</timeline>",
         "line 3: <clip> outside a <track>"},
        {"clip at the top", "<timeline>\n<clip start='0' stop='1' src='/a'/></timeline>",
         "line 2: <clip> outside a <track>"},
        {"track at the top", "<timeline>\n\n<track/></timeline>",
         "line 3: <track> outside a <group>"},
        {"a clip inside a clip",
         Clip("start='0' stop='1' src='/a'><clip start='0' stop='1' src='/b'/></clip")
             .replace("</clip/>", "</clip>"),
         "line 4: <clip> inside <clip>: nesting deeper than the format allows"},
        {"a track inside a track", "<timeline><group><track>\n<track/></track></group></timeline>",
         "line 2: <track> inside <track>: nesting deeper than the format allows"},
        {"a group inside a group", "<timeline><group>\n<group/></group></timeline>",
         "line 2: <group> inside <group>: nesting deeper than the format allows"},
        {"unknown element", "<timeline><group><track>\n<transition/></track></group></timeline>",
         "line 2: unexpected element <transition> in <track>"},
        {"text where elements belong", "<timeline>\n<group>oops</group></timeline>",
         "line 2: text in <group>"},
        {"unknown group type", "<timeline>\n<group type='midi'/></timeline>",
         "line 2: <group> type=\"midi\" is neither \"video\" nor \"audio\""},
        {"zero frame rate", "<timeline>\n<group framerate='0'/></timeline>",
         "line 2: <group> framerate=\"0\" is not positive"},
        {"a frame rate far below one a second", "<timeline>\n<group framerate='1e-8'/></timeline>",
         "line 2: <group> framerate=\"1e-8\" is not 1 to 120 frames a second"},
        {"a frame rate just below one a second", "<timeline>\n<group framerate='0.99'/></timeline>",
         "line 2: <group> framerate=\"0.99\" is not 1 to 120 frames a second"},
        {"a frame rate past 120", "<timeline>\n<group framerate='1000'/></timeline>",
         "line 2: <group> framerate=\"1000\" is not 1 to 120 frames a second"},
        {"lines ended by CR alone",
         QByteArray(Clip("start='-1' stop='1' src='/a.jpg'")).replace('\n', '\r'),
         "line 4: <clip> start=\"-1\" is negative"},
        {"lines ended by CR, LF and CRLF", "<timeline>\r\n<group>\r<track>\n\r\n<clip start='-1' stop='1' src='/a'/>"
         "</track></group></timeline>",
         "line 5: <clip> start=\"-1\" is negative"},
        {"text after the root element", "<timeline/>\n\nsome words",
         "line 3: text after <timeline>"},
        {"a reference to NUL in a path", Clip("start='0' stop='1' src='/a&#0;.jpg'"),
         "line 4: not XML: a character reference to NUL (&#0;)"},
        {"a hexadecimal reference to NUL", Clip("start='0' stop='1' src='/a&#x0000;.jpg'"),
         "line 4: not XML: a character reference to NUL (&#0;)"},
        {"bad preview mode", "<timeline>\n<group previewmode='maybe'/></timeline>",
         "line 2: <group> previewmode=\"maybe\" is not 0 or 1"},
        {"fractional buffering", "<timeline>\n<group buffering='2.5'/></timeline>",
         "line 2: <group> buffering=\"2.5\" is not a whole number from 0"},
        {"unknown motion", "<timeline>\n<group motion='spin'/></timeline>",
         "line 2: <group> motion=\"spin\" is none of"},
        {"unknown framing", "<timeline>\n<group framing='crop'/></timeline>",
         "line 2: <group> framing=\"crop\" is neither \"fit\" nor \"fill\""},
        {"negative seed", "<timeline>\n<group motion='random' seed='-1'/></timeline>",
         "line 2: <group> seed=\"-1\" is not a whole number from 0 to 4294967295"},
        {"seed past 32 bits", "<timeline>\n<group seed='4294967296'/></timeline>",
         "line 2: <group> seed=\"4294967296\" is not a whole number"},
    };
    ExpectRefused(cases);
}

TEST_F(Xtl, FilesThatAreNotProjectsAtAll) {
    auto timeline = CreateTimeline();
    auto reader = CreateXml2Dex();
    QString reason;
    EXPECT_EQ(reader->ReadXMLFile(timeline, Path("missing.xtl"), &reason), E_INVALIDARG);
    EXPECT_EQ(reason, "no such file");
    EXPECT_EQ(reader->ReadXMLFile(timeline, dir_.path(), &reason), E_INVALIDARG);
    EXPECT_EQ(reason, "not a regular file");
    // The file is missing as well, so the result shows that a null timeline is noticed before the
    // file is looked at.
    EXPECT_EQ(reader->ReadXMLFile(nullptr, Path("missing.xtl"), &reason), E_POINTER);

    // Over 16 MB: refused before it is parsed, although it is well-formed.
    QByteArray big = "<timeline>";
    // The spaces alone make up the full 16 MB, and the two tags add 21 bytes, which puts the file
    // just past the limit.
    big += QByteArray(16 * 1024 * 1024, ' ');
    big += "</timeline>";
    EXPECT_FALSE(ReadText(big, &reason));
    EXPECT_EQ(reason, "larger than 16 MB");

    // Deep nesting well inside the limit: refused at the first level too deep, no crash.
    QByteArray deep = "<timeline><group><track><clip start='0' stop='1' src='/a'>";
    // 200000 tags of 6 bytes are about 1.2 MB, far below the size limit, so only the depth can
    // stop this file early. The tags are never closed.
    for (int i = 0; i < 200000; ++i) deep += "<clip>";
    EXPECT_FALSE(ReadText(deep, &reason));
    // Either reason is accepted, because it depends on who objects first, the XML parser or the
    // reader's own check of the nesting.
    EXPECT_TRUE(reason.startsWith("line 1: not XML") ||
                reason.contains("nesting deeper than the format allows"))
        << reason.toStdString();

    // A refused file adds nothing to the timeline it was read into.
    std::int32_t groups = -1;
    timeline->GetGroupCount(&groups);
    EXPECT_EQ(groups, 0);
    // The first group is sound and only the second has a bad type. The count must stay 0, so
    // groups may reach the caller's timeline only once the whole file has been accepted.
    ASSERT_TRUE(WriteBytes(Path("half.xtl"), "<timeline><group/><group type='x'/></timeline>"));
    EXPECT_EQ(reader->ReadXMLFile(timeline, Path("half.xtl"), &reason), E_INVALIDARG);
    timeline->GetGroupCount(&groups);
    EXPECT_EQ(groups, 0);
}

}  // namespace

namespace {

// One transition for AddTransitions, with its times in seconds on the timeline. A pattern of 0
// means that none is set, which fits the file format, where patterns start at 1.
struct Trans {
    QString guid;
    double start, stop;
    std::int32_t pattern = 0;
};

// Adds to a group that is already in the timeline, found by its index, so Make has to run first.
// The function returns nothing because ASSERT needs that; a failure ends this helper but not the
// test that called it.
void AddTransitions(const std::shared_ptr<IAMTimeline>& timeline, std::int32_t group,
                    const std::vector<Trans>& transitions) {
    std::shared_ptr<IAMTimelineObj> node;
    ASSERT_EQ(timeline->GetGroup(&node, group), S_OK);
    for (const Trans& t : transitions) {
        std::shared_ptr<IAMTimelineObj> trans;
        ASSERT_EQ(timeline->CreateTransitionNode(&trans), S_OK);
        QueryInterface<IAMTimelineTrans>(trans)->SetTransitionGuid(t.guid);
        if (t.pattern) QueryInterface<IAMTimelineTrans>(trans)->SetSmptePattern(t.pattern);
        trans->SetStartStop2(t.start, t.stop);
        ASSERT_EQ(QueryInterface<IAMTimelineTransable>(node)->TransAdd(trans), S_OK);
    }
}

std::string DescribeTransitions(const std::shared_ptr<IAMTimeline>& timeline) {
    // Gives one entry for each transition, for example g0 {x} 1-2 p3; for group 0, its class
    // identifier, its times and its pattern. Where no pattern was set, the tests expect p0.
    std::string out;
    for (const testsupport::TransitionSeen& t : testsupport::TransitionsOf(timeline))
        out += QString("g%1 %2 %3-%4 p%5;")
                   .arg(t.group)
                   .arg(t.guid)
                   .arg(t.start)
                   .arg(t.stop)
                   .arg(t.pattern)
                   .toStdString();
    return out;
}

TEST_F(Xtl, TransitionsAreWrittenInTheirGroupAndReadBackAsWritten) {
    const QString fade = "{16B280C5-EE70-11D1-9066-00C04FD9189D}";
    // The lower-case d at the start is deliberate input: the identifier must come back letter for
    // letter and not in a normalized case.
    const QString wipe = "{dE75D012-7A65-11D2-8CEA-00A0C9441E20}";
    auto written = Make({{kGroupVideo, "VIDEO", {{{"/m/a.jpg", 0, 0.2}}, {{"/m/b.jpg", 0.2, 0.4}}}},
                         {kGroupAudio, "AUDIO", {}}});
    // 0.30000000000000004 is 0.1 + 0.2: the noise goes, the frame stays.
    AddTransitions(written, 0,
                   {{fade, 0.1, 0.30000000000000004}, {wipe, 0.25, 0.35, 7}, {"{unknown}", 1, 2}});
    const QString path = Path("transitions.xtl");
    ASSERT_EQ(CreateXml2Dex()->WriteXMLFile(written, path), S_OK);
    const QByteArray text = ReadBytes(path);
    // A transition without a pattern is a single closed element, here with the shortened stop of
    // 0.3. The one with pattern 7 carries it in a param element instead.
    EXPECT_TRUE(text.contains(
        ("<transition clsid=\"" + fade + "\" start=\"0.1\" stop=\"0.3\" />").toUtf8()))
        << text.constData();
    EXPECT_TRUE(text.contains("<param name=\"pattern\" value=\"7\" />")) << text.constData();

    auto read = CreateTimeline();
    QString reason;
    ASSERT_EQ(CreateXml2Dex()->ReadXMLFile(read, path, &reason), S_OK) << reason.toStdString();
    // Describe covers the groups, tracks and clips around the transitions, and the next check
    // covers the transitions themselves. The identifier {unknown} passes too, so neither writer
    // nor reader holds it against a list of known ones.
    EXPECT_EQ(Describe(read), Describe(written));
    EXPECT_EQ(DescribeTransitions(read), "g0 " + fade.toStdString() + " 0.1-0.3 p0;g0 " +
                                             wipe.toStdString() +
                                             " 0.25-0.35 p7;g0 {unknown} 1-2 p0;");
    const QString again = Path("again.xtl");
    ASSERT_EQ(CreateXml2Dex()->WriteXMLFile(read, again), S_OK);
    EXPECT_EQ(ReadBytes(again), text);

    // By hand: any letter case, other params ignored.
    auto hand = ReadText(
        "<timeline><group type='video'><TRANSITION CLSID=' {x} ' start='1' "
        "stop='2'><param name='other' value='z'/><PARAM NAME='Pattern' "
        "value='3'/></TRANSITION></group></timeline>",
        &reason);
    ASSERT_TRUE(hand) << reason.toStdString();
    // The spaces around {x} are gone, so the identifier is trimmed, and the pattern comes from the
    // param named Pattern although another param stands before it.
    EXPECT_EQ(DescribeTransitions(hand), "g0 {x} 1-2 p3;");
}

TEST_F(Xtl, MalformedTransitionsAreRefusedWithTheirReasonAndLine) {
    const auto Trans = [](const char* attributes, const char* inside = "") {
        return QByteArray("<timeline>\n<group>\n<transition ") + attributes + ">" + inside +
               "</transition>\n</group>\n</timeline>\n";
    };
    // A clsid of spaces alone counts as present but not as an identifier, so its reason differs
    // from that of a missing one. The last two rows check the place of elements: a transition
    // takes no clip, and it belongs in a group and not directly in the timeline.
    const struct {
        const char* what;
        QByteArray text;
        const char* reason;
    } cases[] = {
        {"no clsid", Trans("start='0' stop='1'"), "line 3: <transition> has no clsid"},
        {"empty clsid", Trans("clsid=' ' start='0' stop='1'"),
         "line 3: <transition> clsid=\" \" is not a class identifier"},
        {"no stop", Trans("clsid='{a}' start='0'"), "line 3: <transition> has no stop"},
        {"stop at start", Trans("clsid='{a}' start='1' stop='1'"),
         "line 3: <transition> stop=\"1\" is not after start=\"1\""},
        {"a pattern of 0",
         Trans("clsid='{a}' start='0' stop='1'", "\n<param name='pattern' value='0'/>"),
         "line 4: <param> pattern is not a whole number from 1"},
        {"a pattern that is no number",
         Trans("clsid='{a}' start='0' stop='1'", "<param name='pattern' value='x'/>"),
         "line 3: <param> pattern is not a whole number from 1"},
        {"a clip in a transition",
         Trans("clsid='{a}' start='0' stop='1'", "\n<clip start='0' stop='1' src='/a'/>"),
         "line 4: unexpected element <clip> in <transition>"},
        {"a transition at the top",
         "<timeline>\n<transition clsid='{a}' start='0' stop='1'/>"
         "</timeline>",
         "line 2: unexpected element <transition> in <timeline>"},
    };
    ExpectRefused(cases);
}

}  // namespace
