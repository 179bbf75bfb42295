// reelsmith-render and its output target: what each kind of target becomes, modes kept, and
// no file left when the tool is killed or its terminal closes mid-export.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "tests/e2e/ExportMedia.h"
#include "tests/support/BindMount.h"
#include "tests/support/MediaInputMedia.h"

// Runs the render tool as a child process and checks its exit status, its error text and what is
// left in the target's folder. The fixture makes one photo and one clip for the whole suite and
// gives each test an empty folder of its own. Tests of a finished export use three frames of the
// photo; those that interrupt one go through StartLongExport, which hands back a running child and
// the read end of its error pipe. The caller then signals the child, waits for it and drains the
// pipe, in that order.
extern char** environ;

using namespace exportcheck;

namespace {

class RenderTarget : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        media_ = new QTemporaryDir();
        photo_ = media_->path() + "/photo.jpg";
        ASSERT_TRUE(testmedia::SaveJpeg(testmedia::TwoColour(640, 480, Qt::red, Qt::blue), photo_));
        // A moving clip: every frame of its span is decoded and encoded, so an export of 25
        // of them lasts long enough to be interrupted.
        clip_ = media_->path() + "/clip.mp4";
        ASSERT_TRUE(testmedia::FromFixture("testsrc-640x480-5s.mp4", clip_));
    }
    static void TearDownTestSuite() { delete media_; }

    QString Out(const QString& name) const { return dir_.path() + "/" + name; }
    // Lists hidden and system entries too, so a leftover dot file or a FIFO counts as much as a
    // plain one.
    QStringList Entries() const {
        return QDir(dir_.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    // Uses lstat, so a symbolic link reports as a link and not as what it points to; 0 means
    // nothing is there.
    static mode_t Kind(const QString& path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
    }

    static inline QTemporaryDir* media_ = nullptr;
    static inline QString photo_, clip_;
    QTemporaryDir dir_;
};

TEST_F(RenderTarget, ATargetThatIsNoFileIsRefusedBeforeAnyWork) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(Out("pipe.avi")).constData(), 0644), 0);
    // The link's target is never created, so a tool that followed it and wrote would add gone.avi,
    // which the final listing would show.
    ASSERT_TRUE(QFile::link(Out("gone.avi"), Out("dangling.avi")));
    ASSERT_TRUE(QDir().mkdir(Out("folder.avi")));
    ASSERT_TRUE(testmedia::WriteBytes(Out("locked.avi"), "earlier"));
    ASSERT_EQ(::chmod(QFile::encodeName(Out("locked.avi")).constData(), 0444), 0);
    QStringList targets{"pipe.avi", "dangling.avi", "folder.avi", "locked.avi"};
    // As root, a device like /dev/null: the case that replaced the system's own.
    if (::geteuid() == 0 &&
        ::mknod(QFile::encodeName(Out("devnull")).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        targets << "devnull";
    // Taken once every target exists, so the comparison after the loop catches both a target
    // removed and a temporary file left behind.
    const QStringList before = Entries();
    for (const QString& name : targets) {
        const mode_t kind = Kind(Out(name));
        const RunResult run = RunRender({"--frames", "3", "-o", Out(name), photo_});
        EXPECT_EQ(run.exitCode, 1) << name.toStdString();
        EXPECT_TRUE(run.errors.startsWith("reelsmith-render: ")) << run.errors.toStdString();
        EXPECT_EQ(run.errors.count('\n'), 1) << run.errors.toStdString();
        EXPECT_EQ(Kind(Out(name)), kind) << name.toStdString() << " is what it was";
    }
    EXPECT_EQ(Entries(), before);
    EXPECT_EQ(testmedia::ReadBytes(Out("locked.avi")), "earlier");
}

TEST_F(RenderTarget, ALinkKeepsPointingAtItsFileAndAPrivateFileStaysPrivate) {
    ASSERT_TRUE(QDir().mkdir(Out("real")));
    ASSERT_TRUE(testmedia::WriteBytes(Out("real/private.avi"), "earlier"));
    ASSERT_EQ(::chmod(QFile::encodeName(Out("real/private.avi")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(Out("real/private.avi"), Out("show.avi")));
    const RunResult run = RunRender({"--frames", "3", "-o", Out("show.avi"), photo_});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_TRUE(QFileInfo(Out("show.avi")).isSymLink());
    // Probes the real file, not the link: the new content must have arrived where the link points.
    EXPECT_EQ(Probe(Out("real/private.avi")).format, "avi");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(Out("real/private.avi")).constData(), &st), 0);
    // The mask drops the file type and keeps the permission bits, so a replacement made with
    // default permissions, such as 0644, fails here.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(QDir(Out("real")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"private.avi"});
}

// A fault meets the writer's commit (tests/e2e/CommitFault.cpp, preloaded): the file goes in
// place all the same, and the tool says so from the writer's own word, not from a look at the
// old path afterwards.
TEST_F(RenderTarget, AFileCommittedDespiteASignalOrAMovedFolderIsReportedWritten) {
    const QString shows = Out("shows"), moved = Out("moved");
    // Each fault comes with the path where the file must end up and the exact error text expected;
    // the move fault carries its old and new folder, separated by colons.
    const struct {
        const char* what;
        QString fault, written, said;
    } cases[] = {
        {"SIGTERM while the file is synced", "signal", shows + "/show.avi",
         "reelsmith-render: interrupted once " + shows +
             "/show.avi was written: the file is "
             "complete\n"},
        {"the folder renamed meanwhile", "move:" + shows + ":" + moved, moved + "/show.avi",
         "reelsmith-render: warning: its folder moved during the export: the file is " + moved +
             "/show.avi\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(QDir().mkdir(shows));
        ASSERT_TRUE(testmedia::WriteBytes(shows + "/show.avi", "earlier"));
        // The variables are set on the exec, so they reach the tool and not the shell that starts
        // it. AddressSanitizer stops a program when another library is loaded ahead of its
        // runtime, as a preloaded one is, hence the option, added after those already set.
        const QString script =
            QString(
                "LD_PRELOAD='%1' REELSMITH_COMMIT_FAULT='%2' "
                "ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" exec \"$@\"")
                .arg(REELSMITH_COMMIT_FAULT, c.fault);
        const RunResult run =
            RunShell(script, {"--frames", "3", "-o", shows + "/show.avi", photo_}, nullptr);
        EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
        EXPECT_EQ(run.errors.toStdString(), c.said.toStdString());
        EXPECT_EQ(Probe(c.written).format, "avi");
        EXPECT_EQ(QDir(QFileInfo(c.written).path())
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"show.avi"});
        // Both cases use the same folder names, and the mkdir at the top of the loop fails if the
        // folder is still there.
        QDir(shows).removeRecursively();
        QDir(moved).removeRecursively();
    }
}

// Starts the tool (not through QProcess) on a long export; returns its pid once it is writing.
pid_t StartLongExport(const QString& output, const QString& clip, int* errorPipe) {
    std::vector<QByteArray> args = {REELSMITH_RENDER_TOOL, "--frames", "125", "-o",
                                    QFile::encodeName(output)};
    // At 25 frames to the second, 125 frames span a clip's 5 s, so 25 clips make 125 s of output.
    // The strings in args own the bytes argv points to, so args must not grow once argv is filled.
    for (int i = 0; i < 25; ++i) args.push_back(QFile::encodeName(clip));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the tool; the copy that dup2 makes on standard
    // error does not carry the flag and stays open. If the pipe fails, the caller's descriptor
    // remains -1.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    *errorPipe = pipeFds[0];
    // The read end is already handed over here, so the caller can still read and close it after a
    // failed start.
    if (spawned != 0) return -1;
    // Writing has begun once the tool holds a new file in the target's folder: one with no name
    // ("#inode"), or the hidden named one where the file system has no unnamed files.
    const QByteArray folder = QFile::encodeName(QFileInfo(output).absolutePath()) + "/";
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    // 3000 rounds with a 10 ms pause give the tool at least 30 s to begin writing before it is
    // killed.
    for (int i = 0; i < 3000; ++i) {
        // This also reaps the child, so after -1 the caller has nothing to wait for.
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return -1;  // ended before writing
        for (int fd = 3; fd < 256; ++fd) {
            char link[4096];
            const QByteArray entry = QFile::encodeName(fds + "/" + QString::number(fd));
            // readlink adds no terminating zero and returns -1 for a descriptor that is not open,
            // so the bytes are used only up to n.
            const ssize_t n = ::readlink(entry.constData(), link, sizeof(link) - 1);
            const QByteArray name = QByteArray(link, n > 0 ? n : 0).mid(folder.size());
            if (n > 0 && QByteArray(link, n).startsWith(folder) &&
                (name.startsWith('#') || name.endsWith(".part")))
                return pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

// Reads until the last write end is closed, then closes the descriptor, so it can be called once
// per pipe. Callers wait for the child first, which works as long as its messages fit in the
// pipe's buffer.
QByteArray ReadAll(int fd) {
    QByteArray out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof(buffer))) > 0) out.append(buffer, n);
    ::close(fd);
    return out;
}

TEST_F(RenderTarget, KilledOrHungUpMidExportItLeavesNoFile) {
    // The rounds share one folder and one output name; the empty listing at the end of each shows
    // that the next starts afresh.
    for (const int sig : {SIGKILL, SIGHUP, SIGQUIT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        int errors = -1;
        const pid_t pid = StartLongExport(Out("show.avi"), clip_, &errors);
        ASSERT_GT(pid, 0) << "the export did not start writing: "
                          << (errors >= 0 ? ReadAll(errors).toStdString() : "");
        ASSERT_EQ(::kill(pid, sig), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        const QByteArray text = ReadAll(errors);
        // SIGKILL cannot be caught, so no cleanup code runs: the folder stays empty because the
        // kernel frees an unnamed file once its last descriptor closes. The other three signals
        // must end in a normal exit with a message.
        if (sig == SIGKILL) {
            EXPECT_TRUE(WIFSIGNALED(status));
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal, not by the tool";
            EXPECT_EQ(WEXITSTATUS(status), 130);
            EXPECT_TRUE(text.endsWith("reelsmith-render: interrupted: no file written\n"))
                << text.toStdString();
        }
        EXPECT_TRUE(Entries().isEmpty()) << Entries().join(", ").toStdString();
    }
}

// On a folder without unnamed files (FUSE, as USB sticks and shares are often reached), a kill -9
// leaves the hidden named file; the next export to that folder removes it.
TEST_F(RenderTarget, AnExportKilledOnAFolderWithoutUnnamedFilesIsClearedByTheNext) {
    // The tool writes through the mounted view, while Entries() looks at the folder beneath it.
    testsupport::BindMount view(dir_.path());
    if (!view.Mounted()) GTEST_SKIP() << "no FUSE folder: " << view.WhyNot().toStdString();
    const QString output = view.Path() + "/show.avi";
    int errors = -1;
    const pid_t pid = StartLongExport(output, clip_, &errors);
    ASSERT_GT(pid, 0) << "the export did not start writing";
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    // The text is not needed; the call closes the pipe.
    ReadAll(errors);
    ASSERT_EQ(Entries().size(), 1) << "the killed export's named file";
    EXPECT_TRUE(Entries().front().endsWith(".part"));

    // Uses the same output path as the killed export; the listing afterwards must hold the
    // finished file alone, without the .part file.
    const RunResult run = RunRender({"--frames", "3", "-o", output, photo_});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_EQ(Entries(), QStringList{"show.avi"});
}

}  // namespace
