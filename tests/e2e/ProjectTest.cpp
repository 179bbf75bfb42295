// Project files through reelsmith-render: slots to XTL and back to the very same AVI,
// hand-written projects with relative and missing sources, and malformed projects refused
// with their reason. The media comes from the project_media fixture step.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/system/LocalPath.h"
#include "tests/e2e/ExportMedia.h"
#include "tests/support/MediaInputMedia.h"
#include "tests/support/RawName.h"

using namespace exportcheck;

namespace {

using testmedia::ReadBytes;
using testmedia::WriteBytes;

// The media is made once by the fixture step and only read here, while each test writes into its
// own temporary folder. Tests that need an odd name or a file beside the project copy the media
// there first.
class Project : public ::testing::Test {
  protected:
    void SetUp() override {
        // The space, the umlaut, the quote and the dollar sign in the folder's name go through
        // every command line, message and project file below, so a mistake in quoting or encoding
        // makes these tests fail.
        media_ = QString::fromUtf8(REELSMITH_FIXTURE_DIR "/media ä'$x");
        // One file stands for the whole set: if it is there, the fixture step has run.
        ASSERT_TRUE(QFileInfo::exists(Media("c.mp4")))
            << "no fixture media: run through ctest, which makes it first";
        ASSERT_TRUE(out_.isValid());
    }
    QString Media(const QString& name) const { return media_ + "/" + name; }
    QString Out(const QString& name) const { return out_.filePath(name); }
    QStringList Entries() const {
        return QDir(out_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QString media_;
    QTemporaryDir out_;
};

// Goes two ways from the same slots to an AVI, once through a project file and once directly, and
// asks for identical bytes. Any rounding of the times on the way through the XTL would move a cut
// and show here.
TEST_F(Project, SlotsThroughAProjectFileGiveTheSameAviByteForByte) {
    // 25 frames a slot gives whole seconds; 3 frames gives 0.12 s, whose multiples carry
    // binary noise that the project file drops.
    for (const char* frames : {"25", "3"}) {
        // The list mixes what a project has to carry: a photo used twice, an empty slot, a clip, a
        // PNG and a text file that cannot be shown. The empty and the unusable slot must keep
        // their time, or everything after them moves.
        const QStringList slotFiles{
            Media("a.jpg"), "", Media("c.mp4"), Media("b.png"), Media("notes.txt"), Media("a.jpg")};
        const QString xtl = Out(QString("p%1.xtl").arg(frames));
        // --keep-going: notes.txt holds no picture and keeps its span, named once.
        RunResult run =
            RunRender(QStringList{"--keep-going", "--frames", frames, "--xtl", xtl} + slotFiles);
        ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
        EXPECT_EQ(run.errors, "reelsmith-render: warning: " + Media("notes.txt") +
                                  ": holds no picture and no sound; its span stays empty\n");
        // A run of eight zeros is the mark of binary noise, as in 0.30000000000000004. Whole and
        // short decimal times do not contain one.
        EXPECT_FALSE(ReadBytes(xtl).contains("00000000")) << ReadBytes(xtl).constData();

        const QString fromProject = Out(QString("p%1.avi").arg(frames));
        // No --keep-going here: with -i a source that cannot be used is a warning and not a
        // failure, so the text file does not stop this run.
        run = RunRender({"-i", xtl, "-o", fromProject});
        ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
        const QString fromSlots = Out(QString("q%1.avi").arg(frames));
        run =
            RunRender(QStringList{"--keep-going", "--frames", frames, "-o", fromSlots} + slotFiles);
        ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
        const QByteArray expected = ReadBytes(fromSlots);
        // Two empty files would compare equal too, so the expected one must first be shown to hold
        // a real export.
        ASSERT_GT(expected.size(), 1000);
        // EXPECT_TRUE on the comparison, where EXPECT_EQ would print both files in full when they
        // differ.
        EXPECT_TRUE(ReadBytes(fromProject) == expected) << "frames " << frames;

        // Both at once: the project file and the same AVI.
        const QString both = Out(QString("both%1.avi").arg(frames));
        const QString bothXtl = Out(QString("both%1.xtl").arg(frames));
        // Asking for both outputs in one run must not change either: the AVI is held against the
        // direct one and the project against the one written alone.
        run = RunRender(
            QStringList{"--keep-going", "--frames", frames, "--xtl", bothXtl, "-o", both} +
            slotFiles);
        ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
        EXPECT_TRUE(ReadBytes(both) == expected);
        EXPECT_EQ(ReadBytes(bothXtl), ReadBytes(xtl));
    }
}

TEST_F(Project, RelativeSourcesAreFoundBesideTheProjectAndMissingOnesStayEmpty) {
    // The project's folder is elsewhere than the current one: "../media.../a.jpg" is taken
    // from the project's folder, not from where the tool runs.
    const QString folder = Out("shows/one");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The path is worked out from the project's folder, two levels below the output folder. Taken
    // from the current folder it would lead elsewhere, a.jpg would be missing too, and the count
    // of one warning below would fail.
    const QString relativeA = QDir(folder).relativeFilePath(Media("a.jpg"));
    ASSERT_TRUE(QFile::copy(Media("b.png"), folder + "/b.png"));
    const QString xtl = folder + "/show.xtl";
    // Written as a person might: single and double quotes, a comment, stop before start, "3.0"
    // beside "2", and a track for each clip. All of it has to be read like the tool's own output.
    ASSERT_TRUE(
        WriteBytes(xtl, QString("<?xml version='1.0'?>\n<!-- by hand -->\n<timeline>\n"
                                " <group framerate='15' type='video' name='VIDEO'>\n"
                                "  <track><clip src=\"%1\" stop='1' start='0'/></track>\n"
                                "  <track><clip start='1' stop='2' src='gone.png'/></track>\n"
                                "  <track><clip start='2' stop='3.0' src='b.png'/></track>\n"
                                " </group>\n</timeline>\n")
                            .arg(relativeA)
                            .toUtf8()));
    const RunResult run = RunRender({"-i", xtl, "-o", Out("show.avi")});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    // One line means one warning: a.jpg and b.png were found, and only gone.png was not.
    EXPECT_EQ(run.errors.count('\n'), 1) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.contains("warning")) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.contains(folder + "/gone.png")) << run.errors.toStdString();

    // The same as the slots with the missing file in the middle: an empty span.
    const RunResult bySlots = RunRender({"--keep-going", "-o", Out("slots.avi"), Media("a.jpg"),
                                         folder + "/gone.png", Media("b.png")});
    ASSERT_EQ(bySlots.exitCode, 0) << bySlots.errors.toStdString();
    EXPECT_TRUE(ReadBytes(Out("show.avi")) == ReadBytes(Out("slots.avi")));
    const FileInfo info = Probe(Out("show.avi"));
    ASSERT_TRUE(info.ok);
    EXPECT_NEAR(info.duration, 3.0, 0.1);
}

// Each row must end in exit code 1, one error line that holds its reason, and an unchanged folder.
// The reasons name a line, so the line breaks in the texts are part of the test.
TEST_F(Project, MalformedProjectsAreRefusedWithTheirReasonAndNoFile) {
    const auto clip = [this](const QString& attributes) {
        return QString(
                   "<timeline>\n<group>\n<track>\n<clip %1/>\n</track>\n</group>\n"
                   "</timeline>\n")
            .arg(attributes.arg(Media("a.jpg")))
            .toUtf8();
    };
    const auto group = [this](const QString& groupAttributes, const QString& clipAttributes) {
        return QString(
                   "<timeline>\n<group %1>\n<track>\n<clip %2/>\n</track>\n</group>\n"
                   "</timeline>\n")
            .arg(groupAttributes, clipAttributes.arg(Media("a.jpg")))
            .toUtf8();
    };
    // The spaces alone are exactly 16 MB, and the two tags add 21 bytes. The text is well-formed
    // XML just past the limit, so the size is what has to be refused.
    QByteArray big = "<timeline>";
    big += QByteArray(16 * 1024 * 1024, ' ');
    big += "</timeline>";
    const struct {
        const char* what;
        QByteArray text;  // empty: the path is used as it is
        QString path;
        const char* reason;
    } cases[] = {
        {"not XML", "RIFF\x10\0\0\0AVI LIST", Out("riff.xtl"), "line 1: not XML"},
        {"wrong root", "<?xml version='1.0'?>\n<project/>\n", Out("root.xtl"),
         "line 2: the root element is <project>, not <timeline>"},
        {"negative time", clip("start='-1' stop='1' src=\"%1\""), Out("negative.xtl"),
         "line 4: <clip> start=\"-1\" is negative"},
        {"non-numeric time", clip("start='0' stop='soon' src=\"%1\""), Out("word.xtl"),
         "line 4: <clip> stop=\"soon\" is not a number"},
        {"stop before start", clip("start='2' stop='1' src=\"%1\""), Out("backwards.xtl"),
         "line 4: <clip> stop=\"1\" is not after start=\"2\""},
        {"clip outside a track",
         "<timeline>\n<group>\n<clip start='0' stop='1' src='/a.jpg'/>\n</group>\n</timeline>",
         Out("loose.xtl"), "line 3: <clip> outside a <track>"},
        {"nesting too deep",
         "<timeline><group><track><clip start='0' stop='1' src='/a.jpg'>\n<clip/></clip>"
         "</track></group></timeline>",
         Out("deep.xtl"), "line 2: <clip> inside <clip>: nesting deeper than the format allows"},
        {"a frame rate of 1e-8 a second",
         group("framerate='1e-8'", "start='0' stop='1' src=\"%1\""), Out("slow.xtl"),
         "line 2: <group> framerate=\"1e-8\" is not 1 to 120 frames a second"},
        {"a frame rate of 1e-5 a second",
         group("framerate='1e-5'", "start='0' stop='1' src=\"%1\""), Out("slower.xtl"),
         "line 2: <group> framerate=\"1e-5\" is not 1 to 120 frames a second"},
        {"a day at 1000 frames a second",
         group("framerate='1000'", "start='0' stop='86400' src=\"%1\""), Out("day.xtl"),
         "line 2: <group> framerate=\"1000\" is not 1 to 120 frames a second"},
        {"over 16 MB", big, Out("big.xtl"), "larger than 16 MB"},
        {"missing file", "", Out("missing.xtl"), "no such file"},
        {"a folder", "", out_.path(), "not a regular file"},
        {"only missing sources", clip("start='0' stop='1' src='/nowhere/x.jpg'"),
         Out("nothing.xtl"), "no usable file"},
    };
    for (const auto& c : cases) {
        // Rows with a text get their file here. The row with the missing file must find nothing at
        // its path, and the row with the folder uses the output folder itself.
        if (!c.text.isEmpty()) {
            ASSERT_TRUE(WriteBytes(c.path, c.text)) << c.what;
        }
        // Taken after the project file is written, so the comparison at the end shows only what
        // the run added or removed.
        const QStringList before = Entries();
        const RunResult run = RunRender({"-i", c.path, "-o", Out("show.avi")});
        EXPECT_EQ(run.exitCode, 1) << c.what;
        EXPECT_TRUE(run.errors.contains(QString::fromUtf8(c.reason)))
            << c.what << ": " << run.errors.toStdString();
        // One line of error; a source that cannot be read adds its warning line before it.
        QStringList lines = run.errors.split('\n', Qt::SkipEmptyParts);
        // The row with only missing sources gives a warning for the file and then the error.
        // Without the warnings, one line has to remain in every row.
        lines.removeIf([](const QString& l) { return l.startsWith("reelsmith-render: warning"); });
        EXPECT_EQ(lines.size(), 1) << c.what << ": " << run.errors.toStdString();
        EXPECT_TRUE(run.errors.startsWith("reelsmith-render: ")) << c.what;
        EXPECT_EQ(Entries(), before) << c.what << ": nothing written, nothing left behind";
    }
}

TEST_F(Project, AProjectFileThatCannotCarryANameIsNotWritten) {
    // U+000B is a vertical tab. A file name may hold it, but XML 1.0 has no way to write it, not
    // even as a character reference.
    const QString odd = Out(QString("odd\x0b name.jpg"));
    ASSERT_TRUE(QFile::copy(Media("a.jpg"), odd));
    // A Latin-1 name, given relative to the current folder: written as UTF-8 it would name
    // another file.
    const QByteArray latin1 = QFile::encodeName(out_.path()) + "/caf\xe9.jpg";
    ASSERT_TRUE(testsupport::WriteRawName(latin1, ReadBytes(Media("a.jpg"))));
    const QString previous = QDir::currentPath();
    // The second case names its file relative to the current folder, which the tool inherits from
    // the test. The old folder has to be set again afterwards, as the setting belongs to the whole
    // test process.
    ASSERT_TRUE(QDir::setCurrent(out_.path()));
    const struct {
        QString argument;
        const char* reason;
    } cases[] = {
        {odd, "U+000B, a character an XTL file cannot carry"},
        {platform::sys::LocalPathFromBytes("caf\xe9.jpg"),
         "caf\\xe9.jpg\" holds the byte \\xe9, which is not UTF-8: an XTL file cannot carry it"},
    };
    for (const auto& c : cases) {
        const QString xtl = Out("p.xtl");
        // Written anew for each case, so the check after the run shows whether that very run
        // touched it.
        ASSERT_TRUE(WriteBytes(xtl, "earlier"));
        const RunResult run = RunRender({"--xtl", xtl, c.argument});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.errors.contains(c.reason)) << run.errors.toStdString();
        EXPECT_EQ(run.errors.count('\n'), 1) << run.errors.toStdString();
        EXPECT_EQ(ReadBytes(xtl), "earlier");
    }
    ASSERT_TRUE(QDir::setCurrent(previous));
    // Removed by its bytes, just as it was written, before the temporary folder is cleaned up.
    testsupport::RemoveRawName(latin1);
}

// The tool has to recognise options that contradict each other, and two outputs that are one file
// under different names, before it writes anything. These are mistakes in the command line, so the
// exit code is 2 and not 1.
TEST_F(Project, ProjectOptionsThatDoNotGoTogether) {
    const QString xtl = Out("p.xtl");
    ASSERT_EQ(RunRender({"--xtl", xtl, Media("a.jpg")}).exitCode, 0);
    // Other names of one file: a link, a second hard link, a path through "." and "..".
    ASSERT_TRUE(QFile::link(xtl, Out("alias.xtl")));
    // A hard link shares the file but not its path, so resolving symbolic links and ".." cannot
    // reveal it; the files themselves have to be compared.
    ASSERT_EQ(::link(QFile::encodeName(xtl).constData(), QFile::encodeName(Out("hard.xtl"))), 0);
    // The folder has to exist, or "sub/../x.avi" would lead nowhere on disk.
    ASSERT_TRUE(QDir().mkdir(Out("sub")));
    const QByteArray project = ReadBytes(xtl);
    // The rows with x.avi name a file that does not exist yet, so there the paths have to be
    // compared; the alias and hard link rows need the existing file. In those two the output ends
    // in .xtl, which is no kind of export, and still the clash of names is what must be reported.
    const struct {
        QStringList arguments;
        const char* reason;
    } cases[] = {
        {{"-i", xtl, "-o", Out("x.avi"), Media("a.jpg")}, "-i takes no slot files"},
        {{"-i", xtl, "--frames", "3", "-o", Out("x.avi")}, "--frames does not go with -i"},
        {{"-i", xtl}, "no output file"},
        {{"--xtl", Out("x.avi"), "-o", Out("x.avi"), Media("a.jpg")}, "name the same file"},
        {{"--xtl", Out("./x.avi"), "-o", Out("sub/../x.avi"), Media("a.jpg")},
         "name the same file"},
        {{"--xtl", Out("alias.xtl"), "-o", xtl, Media("a.jpg")}, "name the same file"},
        {{"--xtl", Out("hard.xtl"), "-o", xtl, Media("a.jpg")}, "name the same file"},
        {{"--xtl"}, "--xtl needs a file name"},
    };
    for (const auto& c : cases) {
        const RunResult run = RunRender(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << c.reason;
        EXPECT_TRUE(run.errors.contains(c.reason)) << run.errors.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(Out("x.avi")));
    // The link rows name this project as their output, so a check that came too late would have
    // overwritten it.
    EXPECT_EQ(ReadBytes(xtl), project);
}

}  // namespace
