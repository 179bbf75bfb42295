// Saving in place of a file: what each kind of target becomes, modes kept, and no leftovers
// even when the saving process is killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <functional>

#include "platform/system/LocalPath.h"
#include "platform/system/SafeReplace.h"
#include "tests/platform/system/SystemTestFiles.h"
#include "tests/support/BindMount.h"
#include "tests/support/ChildProcess.h"

using namespace platform::sys;
using namespace systemtest;

namespace {

// Hidden and System bring in dot files, pipes, sockets and dangling links, which a plain listing
// omits; without them a leftover could pass unseen. The list comes sorted by name, so two of them
// can be compared directly.
QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// A disk that fills after `bytes`: writes past it fail with EFBIG, as ENOSPC would.
class FileSizeLimit {
  public:
    // Passing the limit raises SIGXFSZ, whose default action ends the process. Ignored, it lets
    // write return an error that the saving code can handle. Signal and limit are process-wide, so
    // the object should live only around the save under test.
    explicit FileSizeLimit(rlim_t bytes) : handler_(std::signal(SIGXFSZ, SIG_IGN)) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        struct rlimit tiny = saved_;
        // Only the soft limit is lowered: an ordinary process may raise it again up to the hard
        // limit, but could not raise a lowered hard limit.
        tiny.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &tiny);
    }
    ~FileSizeLimit() {
        // The limit goes back before the handler, so the default action is at no moment in force
        // together with the small limit.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, handler_);
    }

  private:
    struct rlimit saved_ {};
    void (*handler_)(int);
};

// Starts a save of `target` in a child and kills it (SIGKILL) halfway through.
void KillMidSave(const QString& target) {
    // The child sends one byte through this pipe once its data is written, so the kill lands at a
    // known point and not after a guessed delay.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, which skips the destructors and exit handlers it inherited
    // from the test program. It writes 8 blocks of 1 MiB, reports, and pauses with the file open
    // and Commit not called.
    if (child == 0) {
        SafeReplace file;
        if (file.Open(target) != 0) ::_exit(1);
        const QByteArray block(1 << 20, 'k');
        for (int i = 0; i < 8; ++i)
            if (::write(file.Descriptor(), block.constData(), block.size()) != block.size())
                ::_exit(1);
        (void)!::write(ready[1], "r", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    // With the parent's own write end closed, a child that fails early makes the read return 0 at
    // once instead of blocking for good.
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    // Once the child is reaped its descriptors are closed, so the folder can be inspected without
    // a race. WIFSIGNALED tells the kill from an exit of the child's own.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
}

constexpr char kAcl[] = "system.posix_acl_access";

// Gives the file an access list with setfacl; false where the tool or the file system refuses.
bool SetAcl(const QString& path, const QString& entries, const char* option = "-m") {
    return testsupport::RunChild("setfacl", {option, entries, path}).exitCode == 0;
}

// The attribute's value, or "<none>".
QByteArray Attribute(const QString& path, const char* name) {
    char value[4096];
    const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), name, value, sizeof(value));
    return n < 0 ? QByteArray("<none>") : QByteArray(value, n);
}

TEST(SafeReplace, ReplacesOnlyWhenEveryByteIsWritten) {
    QTemporaryDir dir;
    const QString target = dir.filePath("project.xtl");
    ASSERT_TRUE(Touch(target, "earlier"));

    EXPECT_EQ(SaveFileContents(target, QByteArray(4000, 'n')), 0);
    EXPECT_EQ(Contents(target), QByteArray(4000, 'n'));
    {
        // The 5000 bytes run into the limit after 100, so the save fails partway with data already
        // written. The inner scope lifts the limit before the checks that follow.
        FileSizeLimit full(100);
        EXPECT_NE(SaveFileContents(target, QByteArray(5000, 'z')), 0);
    }
    EXPECT_EQ(Contents(target), QByteArray(4000, 'n')) << "the earlier file survives a full disk";
    EXPECT_EQ(Entries(dir.path()), QStringList{"project.xtl"}) << "no temporary file is left";
    EXPECT_EQ(SaveFileContents(dir.filePath("no such folder/x.xtl"), "x"), ENOENT);
}

// One kind of thing that may stand at the target path, and what a save must do with it. `written`
// differs from "target" where the bytes must land behind a link.
struct TargetCase {
    const char* what;
    // Makes the entry at `target` inside `dir`; false when it cannot here (skipped).
    std::function<bool(const QString& dir, const QString& target)> make;
    int error;            // 0: saved
    const char* written;  // where the new bytes are, relative to dir (saved cases)
};

bool MakeFifo(const QString&, const QString& t) {
    return ::mkfifo(QFile::encodeName(t).constData(), 0644) == 0;
}

bool MakeSocket(const QString&, const QString& t) {
    const QByteArray name = QFile::encodeName(t);
    sockaddr_un address{};
    // The name needs room for its closing zero in sun_path, so a temporary folder with a very long
    // path makes this fail rather than bind a cut-off name.
    if (name.size() >= static_cast<int>(sizeof(address.sun_path))) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Binding is what creates the entry in the folder, and closing the socket does not remove it.
    const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(s);
    return bound;
}

bool MakeDevice(const QString&, const QString& t) {
    // A second /dev/null: only root may make one, and the writer must never replace it.
    return ::geteuid() == 0 &&
           ::mknod(QFile::encodeName(t).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

// QFile::link takes the existing path first and the new link's name second. In the loop case `t`
// points to `b` and `b` back to `t`; in the chain case `target` leads through `hop` to `file`, and
// `file` is what gets replaced.
const TargetCase kTargets[] = {
    {"a new name", [](auto&, auto&) { return true; }, 0, "target"},
    {"a regular file", [](auto&, auto& t) { return Touch(t, "old"); }, 0, "target"},
    {"a symlink to a file elsewhere",
     [](auto& d, auto& t) {
         return QDir().mkdir(d + "/real") && Touch(d + "/real/file", "old") &&
                QFile::link(d + "/real/file", t);
     },
     0, "real/file"},
    {"a chain of symlinks",
     [](auto& d, auto& t) {
         return Touch(d + "/file", "old") && QFile::link(d + "/file", d + "/hop") &&
                QFile::link(d + "/hop", t);
     },
     0, "file"},
    {"a dangling symlink", [](auto& d, auto& t) { return QFile::link(d + "/gone", t); }, ENOENT,
     nullptr},
    {"a symlink loop",
     [](auto& d, auto& t) { return QFile::link(d + "/b", t) && QFile::link(t, d + "/b"); }, ELOOP,
     nullptr},
    {"a folder", [](auto&, auto& t) { return QDir().mkdir(t) && Touch(t + "/inside"); }, EISDIR,
     nullptr},
    {"a symlink to a folder",
     [](auto& d, auto& t) { return QDir().mkdir(d + "/f") && QFile::link(d + "/f", t); }, EISDIR,
     nullptr},
    {"a named pipe", MakeFifo, EINVAL, nullptr},
    {"a socket", MakeSocket, EINVAL, nullptr},
    {"a character device", MakeDevice, EINVAL, nullptr},
    {"a write-protected file",
     [](auto&, auto& t) {
         // The folder itself is writable, so renaming a new file over this one would work. The
         // save has to look at the target's own permissions to refuse it.
         return Touch(t, "old") && ::chmod(QFile::encodeName(t).constData(), 0444) == 0;
     },
     EACCES, nullptr},
};

TEST(SafeReplace, EachKindOfTargetIsWrittenOrRefusedUntouched) {
    for (const TargetCase& c : kTargets) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString target = dir.filePath("target");
        if (!c.make(dir.path(), target)) {
            // Only the device needs root, so only that case may be left out; failing to make
            // another kind is a test failure.
            ASSERT_TRUE(std::string(c.what) == "a character device") << "could not make it";
            continue;  // not root
        }
        // Taken after `make`, so the links and files a case needs count as already there.
        const QStringList before = Entries(dir.path());
        // Compared below without masking, so the file type bits count as well as the permissions.
        const mode_t kindBefore = ModeOf(target);
        QString reason;
        const std::int32_t error =
            SaveFileContents(target, "new", 0666, LinkPolicy::ReplaceLinkedFile, &reason);
        EXPECT_EQ(error, c.error) << reason.toStdString();
        if (c.error == 0) {
            EXPECT_EQ(Contents(dir.filePath(c.written)), "new");
            if (QString(c.written) != "target") {
                EXPECT_TRUE(QFileInfo(target).isSymLink()) << "the link stays";
            }
            // The new name is the one case that starts with an empty folder and ends with one
            // entry; the others must end with as many as they began with.
            EXPECT_EQ(Entries(dir.path()).size(), std::max<qsizetype>(before.size(), 1));
        } else {
            EXPECT_FALSE(reason.isEmpty());
            // The reason must be a single line, also when it comes with a system error.
            EXPECT_FALSE(reason.contains('\n'));
            EXPECT_EQ(Entries(dir.path()), before) << "nothing made, nothing removed";
            EXPECT_EQ(ModeOf(target), kindBefore) << "the entry is what it was";
        }
    }
}

TEST(SafeReplace, AReplacedFileKeepsItsModeAndANewOneFollowsTheUmask) {
    QTemporaryDir dir;
    // Under the common umask 022 a file created with 0666 would get 0644, which is none of these
    // three, so a mode that was not carried over shows.
    for (const mode_t mode : {0600, 0640, 0604}) {
        // Base 8 puts the mode in the name as it is usually written, such as "private-640".
        const QString target = dir.filePath(QString("private-%1").arg(mode, 0, 8));
        ASSERT_TRUE(Touch(target, "old"));
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), mode), 0);
        EXPECT_EQ(SaveFileContents(target, "new"), 0);
        EXPECT_EQ(ModeOf(target) & 07777, mode);
    }
    // 0666 with the bits of 027 taken away is 0640. The mask belongs to the whole process, so it
    // is put back before the result is checked.
    const mode_t previous = ::umask(027);
    EXPECT_EQ(SaveFileContents(dir.filePath("fresh"), "new"), 0);
    ::umask(previous);
    EXPECT_EQ(ModeOf(dir.filePath("fresh")) & 07777, 0640u);
}

// "show.avi" in `dir` with `mode`, the access list `entries` and a user.comment attribute;
// "" where the file system refuses access lists.
QString FileWithAcl(const QTemporaryDir& dir, mode_t mode, const QString& entries) {
    // chmod has to come before the access list: once a list has a mask, changing the mode's group
    // bits changes the mask and no longer the group's own entry. The attribute's length 7 is
    // "holiday" without a closing zero.
    const QString file = dir.filePath("show.avi");
    if (!Touch(file, "earlier") || ::chmod(QFile::encodeName(file).constData(), mode) != 0 ||
        !SetAcl(file, entries) ||
        ::setxattr(QFile::encodeName(file).constData(), "user.comment", "holiday", 7, 0) != 0)
        return {};
    return file;
}

// Replaces `path` with "new" through `file`, kept for its Warning().
void SaveNew(SafeReplace& file, const QString& path) {
    // Open, write to the descriptor, then Commit is the order a save needs. The caller owns
    // `file`, so its warning can still be read after the commit.
    ASSERT_EQ(file.Open(path), 0) << file.Reason().toStdString();
    ASSERT_EQ(::write(file.Descriptor(), "new", 3), 3);
    ASSERT_EQ(file.Commit(), 0) << file.Reason().toStdString();
}

TEST(SafeReplace, AReplacedFileKeepsItsAccessListAndUserAttributes) {
    QTemporaryDir dir;
    // The group has no rights of its own; one other user may write: the mask is rw-.
    const QString target = FileWithAcl(dir, 0640, "u:65534:rw-,g::---");
    if (target.isEmpty()) GTEST_SKIP() << "this file system refuses access lists (setfacl)";
    const QByteArray acl = Attribute(target, kAcl);
    // This is 0660, not the 0640 asked for: setfacl sets the mask to the union of the named user's
    // rw- and the group's ---, and the mode's group bits show that mask.
    const mode_t mode = ModeOf(target) & 07777;

    SafeReplace file;
    SaveNew(file, target);
    EXPECT_EQ(Contents(target), "new");
    EXPECT_EQ(Attribute(target, kAcl), acl);
    EXPECT_EQ(Attribute(target, "user.comment"), "holiday");
    EXPECT_EQ(ModeOf(target) & 07777, mode);
    // Nothing was lost, so there must be nothing to warn about.
    EXPECT_EQ(file.Warning(), "");

    // A file without a list, in a folder whose default list new files inherit: still none.
    const QString plain = dir.filePath("plain.avi");
    // Made before the folder gets its default list, so this file has none of its own.
    ASSERT_TRUE(Touch(plain, "earlier"));
    ASSERT_EQ(::chmod(QFile::encodeName(plain).constData(), 0600), 0);
    // From here on a file created in the folder starts with an entry for user 65534. The
    // replacement is such a file, so the inherited list must be taken off it, or that user would
    // gain access the earlier file never gave.
    ASSERT_TRUE(SetAcl(dir.path(), "u:65534:rwx", "-dm"));
    ASSERT_EQ(SaveFileContents(plain, "new"), 0);
    EXPECT_EQ(Attribute(plain, kAcl), "<none>");
    EXPECT_EQ(ModeOf(plain) & 07777, 0600u);
}

TEST(SafeReplace, WhereTheAccessListCannotBeKeptTheGroupKeepsItsOwnRightsAndAWarningSaysSo) {
    QTemporaryDir dir;
    const QString source = FileWithAcl(dir, 0604, "u:65534:rwx,g::---");
    if (source.isEmpty()) GTEST_SKIP() << "this file system refuses access lists (setfacl)";
    // The mask is rwx, from the named user, so the mode reads 0674 although the group's own entry
    // grants nothing. Copied as a plain mode without the list, it would give the group full
    // access.
    ASSERT_EQ(ModeOf(source) & 070, 070u) << "the mode's group bits show the mask";
    // Attributes that can be read but not set there, as on many shares.
    testsupport::BindMount view(dir.path(), {"--xattr-ro"});
    if (!view.Mounted()) GTEST_SKIP() << "no FUSE folder: " << view.WhyNot().toStdString();

    SafeReplace file;
    // The save goes through the mounted view, while the results are read in the folder behind it.
    SaveNew(file, view.Path() + "/show.avi");
    EXPECT_EQ(Contents(source), "new");
    // 0604 is the mode with the group's own --- in place of the mask.
    EXPECT_EQ(ModeOf(source) & 07777, 0604u) << "the group has no rights, as before";
    const QString warning = file.Warning();
    EXPECT_TRUE(
        warning.contains("show.avi: not kept from the earlier file: its access control list"))
        << warning.toStdString();
    // Losing attributes does not fail the save, as SaveNew has checked that Commit returned 0. The
    // warning has to name what was lost, the user attribute as well as the list.
    EXPECT_TRUE(warning.contains("user.comment")) << warning.toStdString();
    EXPECT_FALSE(warning.contains('\n'));
}

TEST(SafeReplace, AsRootAReplacedFileKeepsItsOwnerAndGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to someone else";
    QTemporaryDir dir;
    const QString target = dir.filePath("theirs.avi");
    ASSERT_TRUE(Touch(target, "old"));
    ASSERT_EQ(::chown(QFile::encodeName(target).constData(), 65534, 65534), 0);
    // The replacement is created by root and would belong to root unless the save hands it over.
    EXPECT_EQ(SaveFileContents(target, "new"), 0);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
}

TEST(SafeReplace, TheFileHasNoNameUntilCommitSoAKillLeavesNothing) {
    QTemporaryDir dir;
    const QString target = dir.filePath("show.avi");
    ASSERT_TRUE(Touch(target, "earlier"));
    {
        SafeReplace file;
        ASSERT_EQ(file.Open(target), 0) << file.Reason().toStdString();
        ASSERT_EQ(::write(file.Descriptor(), "abc", 3), 3);
        // The three bytes are already written, yet the folder lists just the earlier file, and no
        // temporary path is reported because there is none.
        EXPECT_EQ(Entries(dir.path()), QStringList{"show.avi"}) << "no name while written";
        EXPECT_EQ(file.TemporaryPath(), "");
        ASSERT_EQ(file.Commit(), 0);
    }
    EXPECT_EQ(Contents(target), "abc");

    // The child dies with 8 MiB written to a file without a name. Its last descriptor closes with
    // it and the system frees the data, so no clean-up has to run.
    KillMidSave(target);
    EXPECT_EQ(Entries(dir.path()), QStringList{"show.avi"});
    EXPECT_EQ(Contents(target), "abc");
}

TEST(SafeReplace, WithoutUnnamedFilesTheNextSaveRemovesWhatAKilledOneLeft) {
    QTemporaryDir dir;
    testsupport::BindMount view(dir.path());
    if (!view.Mounted())
        GTEST_SKIP() << "no FUSE folder without O_TMPFILE: " << view.WhyNot().toStdString();
    const QString target = view.Path() + "/show.avi";
    ASSERT_TRUE(Touch(target, "earlier"));
    KillMidSave(target);
    // Counted in the folder behind the view: the earlier show.avi and the dead child's temporary
    // file.
    ASSERT_EQ(Entries(dir.path()).size(), 2) << "a killed save leaves its named file here";

    // A save under way in another process (this one) keeps its file; the dead one's goes.
    SafeReplace running;
    // other.avi is opened but not committed, so its temporary file is the sign of a live save. It
    // stands in the same folder as the dead one's, and the next save has to tell the two apart.
    ASSERT_EQ(running.Open(view.Path() + "/other.avi"), 0) << running.Reason().toStdString();
    ASSERT_NE(running.TemporaryPath(), "") << "the named fallback is in use";
    ASSERT_EQ(SaveFileContents(target, "new"), 0);
    EXPECT_EQ(Contents(target), "new");
    // other.avi is missing from the list because it gets its name only on Commit, which this save
    // never reaches.
    EXPECT_EQ(Entries(view.Path()),
              (QStringList{QFileInfo(running.TemporaryPath()).fileName(), "show.avi"}));
    // Giving up a save removes its named temporary file and leaves nothing under the target's
    // name.
    running.Discard();
    EXPECT_EQ(Entries(view.Path()), QStringList{"show.avi"});
}

TEST(SafeReplace, ARelativeNameThatIsNotUtf8IsSavedUnderItsOwnBytes) {
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    // The name has to be relative for this test, so the process moves into the folder. It moves
    // back before the result is checked, so a failed check cannot leave later tests in a folder
    // that is about to be deleted.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    // A lone byte E9 is not valid UTF-8, so an ordinary conversion to text and back would change
    // the name. The hex escape ends at the dot, which is no hex digit.
    const std::int32_t saved = SaveFileContents(LocalPathFromBytes("caf\xe9.xtl"), "new");
    QDir::setCurrent(previous);
    EXPECT_EQ(saved, 0);
    const QByteArray written = LocalPathBytes(dir.path()) + "/caf\xe9.xtl";
    struct stat st {};
    // Asks the system with the raw bytes, so a file saved under a converted name would not be
    // found.
    EXPECT_EQ(::lstat(written.constData(), &st), 0);
    ::unlink(written.constData());  // Qt could not remove it: its name is no text
}

TEST(SafeReplace, LinkPolicyReplaceLinkNeverWritesThroughALink) {
    QTemporaryDir dir;
    const QString outside = dir.filePath("outside.txt");
    ASSERT_TRUE(Touch(outside, "keep"));
    const QString target = dir.filePath("thumb.bmp");
    ASSERT_TRUE(QFile::link(outside, target));
    // The default policy in the table above follows a link and replaces the file behind it. With
    // ReplaceLink the link itself gives way to a regular file, and what it pointed to keeps its
    // contents.
    EXPECT_EQ(SaveFileContents(target, "new", 0600, LinkPolicy::ReplaceLink), 0);
    EXPECT_EQ(Contents(outside), QByteArray("keep"));
    EXPECT_FALSE(QFileInfo(target).isSymLink());
    EXPECT_EQ(Contents(target), QByteArray("new"));
    EXPECT_EQ(
        ModeOf(target) & 07777, 0600u & ~[] {
            // The umask can be read only by setting it, so it is set to 0 and put back at once.
            // Under 022 the expected mode stays 0600, as that mask takes no owner bits.
            const mode_t m = ::umask(0);
            ::umask(m);
            return m;
        }());
}

}  // namespace
