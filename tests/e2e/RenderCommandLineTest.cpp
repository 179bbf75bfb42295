// reelsmith-render's command line: slot files that cannot be used, --keep-going, and the shell's
// conventions (--help, --version, -y, -n, file URLs, "-o -").
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include "tests/e2e/ExportMedia.h"
#include "tests/e2e/FittedPicture.h"
#include "tests/support/MediaInputMedia.h"

using namespace exportcheck;

namespace {

// Beside two good pictures the fixture keeps one input for each way a slot file can be unusable: a
// text file, a folder and a name with nothing behind it. Outputs go to a second folder, so
// Entries() shows only what a run left.
class RenderCommandLine : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(media_.isValid() && out_.isValid());
        const QString folder = media_.path() + "/media ä'$x";
        ASSERT_TRUE(QDir().mkpath(folder));
        photo_ = folder + "/photo.jpg";
        ASSERT_TRUE(testmedia::SaveJpeg(testmedia::TwoColour(640, 360, Qt::red, Qt::blue), photo_));
        square_ = folder + "/square.png";
        ASSERT_TRUE(testmedia::TwoColour(300, 300, Qt::cyan, Qt::magenta).save(square_));
        notes_ = folder + "/notes.txt";
        ASSERT_TRUE(testmedia::WriteBytes(notes_, "not a picture\n"));
        // A folder with a picture's extension, so the tool cannot go by the name and has to look
        // at what is there.
        folder_ = folder + "/pictures.jpg";
        ASSERT_TRUE(QDir().mkpath(folder_));
        missing_ = folder + "/missing.jpg";
    }
    QString Out(const QString& name) const { return out_.filePath(name); }
    QStringList Entries() const {
        return QDir(out_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // Encodes the UTF-8 bytes of the path and leaves the slashes: a space becomes %20 and "ä"
    // becomes %C3%A4. Without a host the URL has three slashes, as the path itself begins with
    // one.
    static QString Url(const QString& path, const QString& host = {}) {
        return "file://" + host +
               QString::fromLatin1(QFile::encodeName(path).toPercentEncoding("/"));
    }

    QTemporaryDir media_, out_;
    QString photo_, square_, notes_, folder_, missing_;
};

TEST_F(RenderCommandLine, FilesThatCannotBeUsedFailTheRunBeforeAnyWork) {
    const struct {
        QString argument;
        const char* reason;
    } bads[] = {
        {missing_, "No such file or directory"},
        {folder_, "a folder, not a file"},
        {notes_, "holds no picture and no sound"},
        {"file://elsewhere/photo.jpg", "not a file on this computer"},
    };
    // An empty argument is an empty slot, not a bad file; a bad file is named once.
    QStringList arguments{"-o", Out("show.avi"), "--xtl", Out("show.xtl"), photo_, ""};
    QString expected;
    for (const auto& bad : bads) {
        // Each bad file is given twice but expected once, and the messages must come in the order
        // of the slots.
        arguments << bad.argument << bad.argument;
        expected += QString("reelsmith-render: %1: %2\n").arg(bad.argument, bad.reason);
    }
    arguments << square_;
    const RunResult run = RunRender(arguments);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.errors, expected);
    EXPECT_EQ(Entries(), QStringList()) << "nothing written";

    // A file the tool may not read, run as a user other than its owner.
    const QString locked = out_.path() + "/locked.jpg";
    ASSERT_TRUE(QFile::copy(photo_, locked));
    // With no permission bits at all, an ordinary user cannot open the file. The superuser still
    // could, hence the run as another user.
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);
    // A temporary folder is closed to other users. Opened like this, the other user can reach the
    // file and could also write the output, so the one thing left to fail is reading locked.jpg.
    ASSERT_EQ(::chmod(QFile::encodeName(out_.path()).constData(), 0777), 0);
    const RunResult unreadable = RunRenderUnprivileged({"-o", Out("show.avi"), locked});
    EXPECT_EQ(unreadable.exitCode, 1);
    EXPECT_EQ(unreadable.errors, "reelsmith-render: " + locked + ": Permission denied\n");
    EXPECT_EQ(Entries(), QStringList{"locked.jpg"});
}

TEST_F(RenderCommandLine, KeepGoingLeavesEachBadFilesSpanEmptyAndTheShowAsLongAsItsSlots) {
    // 5 frames a slot is 0.2 s, 3 frames at 15 fps: the bad file at the end keeps its span too.
    const RunResult run = RunRender({"--keep-going", "--frames", "5", "-o", Out("show.avi"), photo_,
                                     missing_, square_, notes_});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_EQ(run.errors, "reelsmith-render: warning: " + missing_ +
                              ": No such file or directory; its span stays empty\n"
                              "reelsmith-render: warning: " +
                              notes_ + ": holds no picture and no sound; its span stays empty\n");
    const FileInfo info = Probe(Out("show.avi"));
    ASSERT_TRUE(info.ok && info.Stream("video"));
    // Four slots of three frames each: the two bad files, one of them last, still count in full.
    EXPECT_EQ(info.Stream("video")->frames, 4 * 3);
    // The middle frame of each slot, as they cover frames 0 to 2, 3 to 5, 6 to 8 and 9 to 11.
    const auto frames = DecodeFrames(Out("show.avi"), {1, 4, 7, 10});
    ASSERT_EQ(frames.size(), 4u);
    // The AVI's JPEG pictures are lossy, so the frames are compared by PSNR and not byte by byte.
    EXPECT_GE(Psnr(frames[0], Fitted(photo_, 0)), 30.0);
    EXPECT_GE(Psnr(frames[1], Black()), 30.0);
    EXPECT_GE(Psnr(frames[2], Fitted(square_, 0)), 30.0);
    EXPECT_GE(Psnr(frames[3], Black()), 30.0);

    // Only bad files: still nothing to render.
    const RunResult none = RunRender({"--keep-going", "-o", Out("none.avi"), missing_});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_TRUE(none.errors.endsWith("reelsmith-render: no usable file: nothing to render\n"))
        << none.errors.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Out("none.avi")));
}

TEST_F(RenderCommandLine, FileUrlsAreSlotFiles) {
    // Once with the host "localhost" and once with none: both mean this computer, unlike the host
    // "elsewhere" that is refused above. The special characters in the folder's name show that the
    // percent codes are decoded.
    const RunResult run =
        RunRender({"--frames", "5", "-o", Out("show.avi"), Url(photo_, "localhost"), Url(square_)});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const auto frames = DecodeFrames(Out("show.avi"), {1, 4});
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_GE(Psnr(frames[0], Fitted(photo_, 0)), 30.0);
    EXPECT_GE(Psnr(frames[1], Fitted(square_, 0)), 30.0);
}

TEST_F(RenderCommandLine, HelpAndVersionGoToStandardOutput) {
    QString out;
    // The quoted "$@" hands every argument on unchanged, and standard output is caught apart from
    // standard error. That separation is what this test is about.
    RunResult run = RunShell("exec \"$@\"", {"--help"}, &out);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(out.startsWith("usage: reelsmith-render")) << out.toStdString();
    EXPECT_TRUE(out.contains("--keep-going")) << out.toStdString();
    EXPECT_EQ(run.errors, "");
    run = RunShell("exec \"$@\"", {"--version"}, &out);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(out, "reelsmith-render " REELSMITH_PROJECT_VERSION "\n");
    EXPECT_EQ(run.errors, "");
    // A usage error still goes to standard error, with the usage after it.
    run = RunShell("exec \"$@\"", {"--bogus", "-o", Out("x.avi"), photo_}, &out);
    // Standard output has to stay empty, so a script that reads it never takes an error for a
    // result.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(run.errors.startsWith("reelsmith-render: unknown option \"--bogus\"\nusage: "))
        << run.errors.toStdString();
}

TEST_F(RenderCommandLine, TransitionsAreNamedAsTheCatalogueNamesThem) {
    QString out;
    RunResult run = RunShell("exec \"$@\"", {"--list-transitions"}, &out);
    EXPECT_EQ(run.exitCode, 0);
    const QStringList names = out.split('\n', Qt::SkipEmptyParts);
    // One name a line. The count and the position checked below are fixed, so a transition added
    // to the catalogue means changing this test. "SMPTE Wipe" shows that a name with a space stays
    // whole.
    ASSERT_EQ(names.size(), 37) << out.toStdString();
    EXPECT_EQ(names.first(), "Barn");
    EXPECT_EQ(names[26], "SMPTE Wipe");
    EXPECT_EQ(names.last(), "Zigzag");
    RunShell("exec \"$@\"", {"--help"}, &out);
    for (const char* option : {"--transition NAME", "--transition-seconds T", "--list-transitions"})
        EXPECT_TRUE(out.contains(option)) << option;

    const struct {
        QStringList arguments;
        const char* error;  // the whole of standard error, up to the usage when it follows
    } refused[] = {
        {{"--transition", "Irs"}, "reelsmith-render: unknown transition \"Irs\"; nearest: Iris\n"},
        {{"--transition", "page curl"},
         "reelsmith-render: unknown transition \"page curl\"; nearest: PageCurl\n"},
        {{"--transition", "Wipe", "--transition-seconds", "0"},
         "reelsmith-render: transition seconds must be more than 0 and at most 5, not "
         "\"0\"\nusage: "},
        {{"--transition-seconds", "1"},
         "reelsmith-render: --transition-seconds needs --transition\nusage: "},
        {{"--transition"},
         "reelsmith-render: --transition needs a name (see --list-transitions)\nusage: "},
    };
    for (const auto& r : refused) {
        // The options go last because the row with a bare --transition needs nothing after it; a
        // file name there would be taken as its value.
        run = RunRender(QStringList{"-o", Out("x.avi"), photo_} + r.arguments);
        EXPECT_EQ(run.exitCode, 2) << r.error;
        EXPECT_TRUE(run.errors.startsWith(r.error)) << run.errors.toStdString();
        // An unknown name is answered with its one line and a suggestion, so there the whole
        // output is compared. The other errors go on with the usage, whose text is not repeated
        // here.
        if (!QString(r.error).endsWith("usage: ")) {
            EXPECT_EQ(run.errors, r.error);
        }
    }
    // Looked at before the run below, which does write x.avi.
    EXPECT_TRUE(Entries().isEmpty());
    // Any letter case, as the catalogue's lookups take it.
    run = RunRender({"--transition", "sMpTe wIPE", "-o", Out("x.avi"), photo_, square_});
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
}

TEST_F(RenderCommandLine, ReplacingAnExistingFileIsTheRuleAndMinusNKeepsIt) {
    // The last row puts the earlier file at the project's path while no AVI exists, so -n has to
    // look at both outputs and not only at the one after -o.
    const struct {
        QStringList options;
        QString target;
        int exitCode;
        bool replaced;
    } cases[] = {
        {{}, Out("show.avi"), 0, true},
        {{"-y"}, Out("show.avi"), 0, true},
        {{"-n"}, Out("show.avi"), 1, false},
        {{"-n", "--xtl", Out("show.xtl")}, Out("show.xtl"), 1, false},
    };
    for (const auto& c : cases) {
        // The known content tells a kept file from a replaced one, which a test for existence
        // could not do.
        ASSERT_TRUE(testmedia::WriteBytes(c.target, "earlier"));
        const RunResult run =
            RunRender(c.options + QStringList{"-o", Out("show.avi"), "--frames", "3", photo_});
        EXPECT_EQ(run.exitCode, c.exitCode) << c.options.join(' ').toStdString();
        EXPECT_EQ(testmedia::ReadBytes(c.target) != "earlier", c.replaced)
            << c.options.join(' ').toStdString();
        if (!c.replaced) {
            EXPECT_EQ(run.errors,
                      "reelsmith-render: " + c.target + " exists already; -n keeps it\n");
        }
        // Both names are cleared after each row. The third row leaves its AVI in place, and the
        // fourth would then be refused because of that file and not because of its project.
        QFile::remove(Out("show.avi"));
        QFile::remove(Out("show.xtl"));
    }
    // -n with no file there writes it.
    EXPECT_EQ(RunRender({"-n", "-o", Out("show.avi"), photo_}).exitCode, 0);
    EXPECT_EQ(Probe(Out("show.avi")).format, "avi");
    // The two options contradict each other, so this is an error of usage even though x.avi does
    // not exist.
    EXPECT_EQ(RunRender({"-y", "-n", "-o", Out("x.avi"), photo_}).exitCode, 2);
}

TEST_F(RenderCommandLine, MotionOptionsGoIntoTheProjectAndBadOnesAreRefused) {
    const RunResult made = RunRender({"--motion", "pan", "--fill", "--seed", "5", "--frames", "10",
                                      "--xtl", Out("show.xtl"), photo_});
    ASSERT_EQ(made.exitCode, 0) << made.errors.toStdString();
    // The text is compared literally up to the closing bracket, so the order of the attributes
    // counts as well as their values.
    EXPECT_TRUE(testmedia::ReadBytes(Out("show.xtl"))
                    .contains(R"(buffering="32" motion="pan" framing="fill" seed="5">)"));
    // The project's still pans: its first and last frames differ.
    ASSERT_EQ(RunRender({"-i", Out("show.xtl"), "-o", Out("show.avi")}).exitCode, 0);
    // Ten frames are 0.4 s, which makes 6 frames at the AVI's 15 fps, so 0 and 5 are the first and
    // the last.
    const std::vector<QByteArray> ends = DecodeFrames(Out("show.avi"), {0, 5});
    ASSERT_EQ(ends.size(), 2u);
    // A still without motion would give two nearly equal frames and a high PSNR; staying under 30
    // dB takes a visible shift.
    EXPECT_LT(Psnr(ends[0], ends[1]), 30);

    // The seed is an unsigned 32-bit number: 4294967295 is the largest, so 4294967296 is the first
    // value that does not fit, and wrapped round it would quietly become 0.
    const struct {
        QStringList options;
        const char* error;
    } cases[] = {
        {{"--motion", "spin"},
         "--motion must be none, zoom-in, zoom-out, pan or random, not \"spin\""},
        {{"--motion"}, "--motion needs a mode"},
        {{"--fit", "--fill"}, "--fit and --fill do not go together"},
        {{"--seed", "-1"}, "--seed must be a whole number from 0 to 4294967295, not \"-1\""},
        {{"--seed", "4294967296"},
         "--seed must be a whole number from 0 to 4294967295, not \"4294967296\""},
        {{"-i", Out("show.xtl"), "--motion", "zoom-in"},
         "--motion, --fit, --fill and --seed do not go with -i: the project sets them"},
    };
    for (const auto& c : cases) {
        // With -i slot files are refused in any case, so the photo is left out there and the
        // motion option remains the only thing to refuse.
        const QStringList files = c.options.contains("-i") ? QStringList() : QStringList{photo_};
        // The options stand at the end, so that the bare --motion really has no value after it.
        const RunResult run = RunRender(QStringList{"-o", Out("bad.avi")} + files + c.options);
        EXPECT_EQ(run.exitCode, 2) << c.error;
        EXPECT_TRUE(run.errors.startsWith(QString("reelsmith-render: ") + c.error + "\n"))
            << run.errors.toStdString();
        EXPECT_FALSE(QFile::exists(Out("bad.avi"))) << c.error;
    }
}

TEST_F(RenderCommandLine, StandardOutputIsRefusedAsTheAviFileInOneLine) {
    const QString before = QDir::currentPath();
    // Run from inside the output folder, so that a tool which took "-" for a file name would
    // create it where Entries() looks.
    ASSERT_TRUE(QDir::setCurrent(out_.path()));
    QString out;
    const RunResult run = RunShell("exec \"$@\"", {"-o", "-", photo_}, &out);
    // Set back before the checks, so that a failing one cannot leave later tests in a folder that
    // is about to be removed.
    ASSERT_TRUE(QDir::setCurrent(before));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(out, "") << "nothing on standard output";
    EXPECT_TRUE(run.errors.startsWith("reelsmith-render: -o -: ")) << run.errors.toStdString();
    // A single line, with no usage after it, unlike the unknown option above.
    EXPECT_EQ(run.errors.count('\n'), 1) << run.errors.toStdString();
    EXPECT_EQ(Entries(), QStringList()) << "no file named \"-\"";
}

}  // namespace
