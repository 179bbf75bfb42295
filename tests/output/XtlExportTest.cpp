// Project files: a timeline written as XTL and read back with pugixml.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <pugixml.hpp>

#include "composition/modDexter.h"
#include "output/XtlExport.h"

namespace {

// A file that cannot be opened reads as an empty array, just like an empty file, so the checks
// below look for text that has to be there.
QByteArray Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
bool Write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // WriteOnly alone also empties an existing file. The bytes may still sit in QFile's buffer
    // here; they are flushed when f is destroyed on return, before a test reads the file.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A timeline as the slots would make it, built with the timeline operations: an AUDIO group
// then a VIDEO group, one source per track.
std::shared_ptr<platform::editing::IAMTimeline> Sample(const QString& oddName) {
    auto timeline = modDexter::CreateTimeline();
    // The number after the name picks the kind: 1 is read back below as type "audio", 0 as
    // "video". 15.0, false and 32 come back as framerate 15, previewmode 0 and buffering 32.
    auto audio = modDexter::CreateGroup(timeline, "AUDIO", 1, 15.0, false, 32);
    auto video = modDexter::CreateGroup(timeline, "VIDEO", 0, 15.0, false, 32);
    modDexter::AddGroupToTimeline(timeline, audio);
    modDexter::AddGroupToTimeline(timeline, video);
    // Media times of 0 and 0 stand for unset, and the file must then carry no mstart or mstop. The
    // last clip sets them: it plays 0.5 to 0.9 s of its source at 0.8 to 1.2 s of the timeline,
    // 0.4 s in both.
    const struct {
        std::shared_ptr<platform::editing::IAMTimelineGroup> group;
        QString path;
        double start, stop, mediaStart, mediaStop;
    } clips[] = {{audio, "/m/clip.mp4", 0, 0.4, 0, 0},
                 {video, "/m/clip.mp4", 0, 0.4, 0, 0},
                 {video, oddName, 0.8, 1.2, 0.5, 0.9}};
    for (const auto& c : clips) {
        // A fresh track for each clip, so the video group ends with two tracks. The test relies on
        // their coming back in the order of the table, with the odd name in the second.
        auto track = modDexter::CreateTrack(timeline);
        modDexter::InsertTrackIntoGroup(track, c.group, -1);
        auto source = modDexter::CreateSource(timeline);
        modDexter::AddSourceToTrack(track, source, c.path, c.start, c.stop, c.mediaStart,
                                    c.mediaStop);
    }
    return timeline;
}

TEST(XtlExport, TimelineReadsBackFromTheFile) {
    QTemporaryDir dir;
    // The name holds the characters XML must escape in markup or attribute values, and a letter
    // outside ASCII. No such file is made: only the path text travels through the project file.
    const QString odd = QString::fromUtf8("/m/Ferie & \"amici\" <2024> 'è'.jpg");
    const QString path = dir.filePath("project.xtl");
    modDexter::SaveTimelineFile(Sample(odd), path);

    pugi::xml_document doc;
    const QByteArray bytes = Read(path);
    // Stops the test when the XML does not parse, since the later checks would only see null
    // nodes; the raw file is printed to show why.
    ASSERT_TRUE(doc.load_buffer(bytes.constData(), bytes.size())) << bytes.constData();
    pugi::xml_node timeline = doc.child("timeline");
    ASSERT_TRUE(timeline);
    std::vector<pugi::xml_node> groups;
    for (auto g : timeline.children("group")) groups.push_back(g);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_STREQ(groups[0].attribute("type").value(), "audio");
    EXPECT_STREQ(groups[0].attribute("name").value(), "AUDIO");
    EXPECT_STREQ(groups[1].attribute("type").value(), "video");
    for (auto g : groups) {
        EXPECT_DOUBLE_EQ(g.attribute("framerate").as_double(), 15.0);
        // The fallback of -1 tells a missing attribute from a written 0: pugixml would otherwise
        // return 0 for both and the check would pass. The start of the first clip below is read
        // the same way.
        EXPECT_EQ(g.attribute("previewmode").as_int(-1), 0);
        EXPECT_EQ(g.attribute("buffering").as_int(), 32);
    }
    pugi::xml_node first = groups[0].child("track").child("clip");
    EXPECT_DOUBLE_EQ(first.attribute("start").as_double(-1), 0.0);
    EXPECT_DOUBLE_EQ(first.attribute("stop").as_double(), 0.4);
    EXPECT_STREQ(first.attribute("src").value(), "/m/clip.mp4");
    EXPECT_FALSE(first.attribute("mstart")) << "unset media times are not written";
    EXPECT_FALSE(first.attribute("mstop"));

    std::vector<pugi::xml_node> tracks;
    for (auto t : groups[1].children("track")) tracks.push_back(t);
    ASSERT_EQ(tracks.size(), 2u);
    pugi::xml_node oddClip = tracks[1].child("clip");
    // pugixml has already turned the entities back into characters and hands out UTF-8, so this
    // compares the name after a full round trip.
    EXPECT_EQ(QString::fromUtf8(oddClip.attribute("src").value()), odd);
    EXPECT_DOUBLE_EQ(oddClip.attribute("start").as_double(), 0.8);
    EXPECT_DOUBLE_EQ(oddClip.attribute("stop").as_double(), 1.2);
    EXPECT_DOUBLE_EQ(oddClip.attribute("mstart").as_double(), 0.5);
    EXPECT_DOUBLE_EQ(oddClip.attribute("mstop").as_double(), 0.9);
}

TEST(XtlExport, EmptySlotsGiveAnEmptyTimeline) {
    QTemporaryDir dir;
    const QString path = dir.filePath("empty.xtl");
    QVariantList clipList;
    // All 25 slots hold a null string, so there is no clip to place.
    for (int i = 0; i < 25; ++i) clipList << QString();
    modDexter::SaveTimelineFile(modDexter::BuildTimeline("", clipList, 1.0), path);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(QFile::encodeName(path).constData()));
    ASSERT_TRUE(doc.child("timeline"));
    // Not even an empty group may be written: the root element has to be there, with nothing
    // inside.
    EXPECT_FALSE(doc.child("timeline").first_child());
}

TEST(XtlExport, ReplacesWholeOrLeavesTheEarlierFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("project.xtl");
    ASSERT_TRUE(Write(path, "earlier"));
    // A null timeline must return before the target is touched, or the earlier content would be
    // lost.
    modDexter::SaveTimelineFile(nullptr, path);
    EXPECT_EQ(Read(path), "earlier") << "no timeline: nothing written";
    modDexter::SaveTimelineFile(Sample("/m/a.jpg"), path);
    EXPECT_TRUE(Read(path).contains("<timeline>"));

    // A folder that does not exist: nothing anywhere, no crash.
    modDexter::SaveTimelineFile(Sample("/m/a.jpg"), dir.filePath("missing/p.xtl"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("missing")));

    // Root may write whatever the permission bits say, so the locked folder would refuse nothing
    // and the check would mean nothing.
    if (::geteuid() != 0) {
        // A folder that takes no new file: the earlier file stays as it was.
        const QString locked = dir.filePath("locked");
        ASSERT_TRUE(QDir().mkdir(locked));
        ASSERT_TRUE(Write(locked + "/p.xtl", "earlier"));
        // Without the write bit no entry can be added to, renamed in or removed from the folder.
        // Read and execute stay, so that p.xtl can still be opened for the comparison.
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
        modDexter::SaveTimelineFile(Sample("/m/a.jpg"), locked + "/p.xtl");
        EXPECT_EQ(Read(locked + "/p.xtl"), "earlier");
        // The write bit has to come back before the test ends, as QTemporaryDir could not delete
        // p.xtl from the locked folder.
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Only the project file is left in the folder: no temporary beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"project.xtl"});
}

}  // namespace

// The project file takes its target as the AVI writer does: a link's file replaced in place
// with its mode, anything that is no file left alone.
TEST(XtlExport, TargetsAreTakenAsTheAviWriterTakesThem) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkdir(dir.filePath("real")));
    const QString file = dir.filePath("real/project.xtl");
    ASSERT_TRUE(Write(file, "earlier"));
    // 0600 is narrower than the mode a new file gets under the usual umask, so a file made afresh
    // without copying the mode would show up below.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0600), 0);
    const QString link = dir.filePath("project.xtl");
    ASSERT_TRUE(QFile::link(file, link));
    modDexter::SaveTimelineFile(Sample("/m/a.jpg"), link);
    // Had the save replaced the link itself, a regular file would stand here and real/project.xtl
    // would still say "earlier".
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(Read(file).contains("<timeline"));
    // Qt reports the owner's bits twice, as Owner and as User for whoever runs the test, so 0600
    // gives four flags.
    EXPECT_EQ(QFileInfo(file).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadUser | QFileDevice::WriteUser);

    // Nobody reads from this pipe, and a plain open for writing would block until someone did, so
    // the save has to notice the kind of target first.
    const QString fifo = dir.filePath("pipe.xtl");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    modDexter::SaveTimelineFile(Sample("/m/a.jpg"), fifo);
    struct stat st {};
    // lstat looks at the entry itself, so a link put in the pipe's place would not pass for it.
    ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // System is needed for the pipe to be listed at all, and Hidden would reveal a leftover
    // temporary with a leading dot. The names come sorted.
    EXPECT_EQ(QDir(dir.path())
                  .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"pipe.xtl", "project.xtl", "real"}));
}
