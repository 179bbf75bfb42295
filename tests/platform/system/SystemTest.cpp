// The Linux forms of the OS calls: a private temporary folder, literal existence and deletion.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <csignal>
#include <functional>

#include "platform/system/LocalFile.h"
#include "platform/system/LocalPath.h"
#include "platform/system/SystemCalls.h"
#include "tests/platform/system/SystemTestFiles.h"

using namespace platform::sys;
using namespace systemtest;

namespace {

// Points the system temporary folder at a scratch folder for one test, with no session runtime
// folder (or the one given).
class ScratchTemp {
  public:
    // dir_ is declared first, so it is made before the body runs and lands in the outer temporary
    // folder. The old values are also read before either variable is changed.
    explicit ScratchTemp(const QByteArray& runtime = {})
        : previous_(qgetenv("TMPDIR")), previousRuntime_(qgetenv("XDG_RUNTIME_DIR")) {
        qputenv("TMPDIR", QFile::encodeName(dir_.path()));
        qputenv("XDG_RUNTIME_DIR", runtime);
    }
    // The body runs before the members are destroyed, so TMPDIR has stopped naming the scratch
    // folder by the time dir_ removes it.
    ~ScratchTemp() {
        qputenv("TMPDIR", previous_);
        qputenv("XDG_RUNTIME_DIR", previousRuntime_);
    }
    QString Path() const { return dir_.path(); }
    // For user id 1000 this is "<scratch>/reelsmith-1000/". The trailing slash is part of what
    // PrivateTempFolder() returns, so tests that need the bare entry name chop it off.
    QString Expected() const {
        return dir_.path() + "/reelsmith-" + QString::number(::geteuid()) + "/";
    }

  private:
    QTemporaryDir dir_;
    QByteArray previous_, previousRuntime_;
};

// The warnings of one test's span.
class CapturedWarnings {
  public:
    // Qt takes a plain function pointer as handler, which is why Keep and the list are static. All
    // instances share that one list, so their spans must not overlap.
    CapturedWarnings() { previous_ = qInstallMessageHandler(&CapturedWarnings::Keep); }
    ~CapturedWarnings() {
        // The earlier handler goes back first, then the list is emptied, so the next test or loop
        // round counts from zero.
        qInstallMessageHandler(previous_);
        Lines().clear();
    }
    static QStringList& Lines() {
        static QStringList lines;
        return lines;
    }

  private:
    // Messages of other types are dropped while this handler is installed, so a debug line cannot
    // upset the counts the tests make.
    static void Keep(QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtWarningMsg) Lines() << text;
    }
    QtMessageHandler previous_ = nullptr;
};

// A folder of this user's, mode 0700, ending in "/", inside `base`.
void ExpectPrivateFolderIn(const QString& folder, const QString& base) {
    // An ASSERT leaves only this helper, not the test that called it, so the caller's later checks
    // still run after a failure here.
    ASSERT_TRUE(folder.endsWith('/')) << folder.toStdString();
    // The added slash keeps a sibling out: with base "/tmp/ab", the folder "/tmp/abc/" would pass
    // a bare prefix test.
    EXPECT_TRUE(folder.startsWith(base + "/")) << folder.toStdString();
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    // The mask 07777 takes in the setuid, setgid and sticky bits too, so the mode has to be
    // exactly 0700 with none of them set.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(SystemCalls, TempFolderIsPrivateAndEndsWithSeparator) {
    ScratchTemp temp;
    const QString folder = PrivateTempFolder();
    ASSERT_EQ(folder, temp.Expected());
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The folder now exists, made by the first call. The second call has to accept it as its own
    // rather than pass it over as something planted.
    EXPECT_EQ(PrivateTempFolder(), folder) << "the same folder next time";
}

TEST(SystemCalls, TempFolderPassesOverWhatSomeoneElseCouldControl) {
    // Each planted name is never used: one warning names it, and a fresh folder of the
    // process's own takes its place, the same one next time.
    const struct {
        const char* what;
        // Returns false when the entry could not be set up, and the loop then skips that case.
        std::function<bool(const QString& name, const QString& scratch)> plant;
    } cases[] = {
        {"a planted symlink",
         [](const QString& name, const QString& scratch) {
             // The target belongs to this user and has mode 0700, so the link itself is the only
             // ground for refusal. A check that followed the link would accept it.
             const QString elsewhere = scratch + "/elsewhere";
             return QDir().mkdir(elsewhere) &&
                    ::chmod(QFile::encodeName(elsewhere).constData(), 0700) == 0 &&
                    QFile::link(elsewhere, name);
         }},
        {"a folder open to others",
         [](const QString& name, const QString&) {
             // The mode given at creation is cut down by the umask, so a separate chmod is needed
             // to get exactly 0777.
             return QDir().mkdir(name) && ::chmod(QFile::encodeName(name).constData(), 0777) == 0;
         }},
        {"a file in its place", [](const QString& name, const QString&) { return Touch(name); }},
        {"a folder owned by someone else",
         [](const QString& name, const QString&) {
             // Only root can give a folder away.
             return ::geteuid() == 0 && QDir().mkdir(name) &&
                    ::chmod(QFile::encodeName(name).constData(), 0700) == 0 &&
                    ::chown(QFile::encodeName(name).constData(), 65534, 65534) == 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new scratch folder for each round keeps one case's planted entry and replacement
        // folder out of the next.
        ScratchTemp temp;
        QString name = temp.Expected();
        // Without the slash the name means the entry itself. With it, lstat would follow a planted
        // link to its folder, and making a link or a file of that name would fail.
        name.chop(1);
        // Run by an ordinary user, the case with a foreign owner ends here, since its plant
        // function returns false at once.
        if (!c.plant(name, temp.Path())) continue;
        // Taken before the call under test, to compare at the end of the round. For the symlink
        // this is the link's own mode, not its target's.
        const mode_t planted = ModeOf(name);
        CapturedWarnings warnings;
        const QString folder = PrivateTempFolder();
        EXPECT_NE(folder, temp.Expected());
        // Checking against this round's scratch folder also shows that a replacement remembered
        // from an earlier round is not handed out again.
        ExpectPrivateFolderIn(folder, temp.Path());
        EXPECT_EQ(PrivateTempFolder(), folder);
        // Counted after two calls to PrivateTempFolder(), so a repeated warning would make it 2.
        // The ASSERT also guards front() below against an empty list.
        ASSERT_EQ(CapturedWarnings::Lines().size(), 1) << "said once";
        EXPECT_TRUE(CapturedWarnings::Lines().front().contains(name + " cannot be trusted"))
            << CapturedWarnings::Lines().front().toStdString();
        EXPECT_EQ(ModeOf(name), planted) << "the planted entry is left as it was";
    }
}

TEST(SystemCalls, TempFolderIsInTheSessionsRuntimeFolderWhenItIsPrivate) {
    QTemporaryDir runtime;
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0700), 0);
    {
        ScratchTemp temp(QFile::encodeName(runtime.path()));
        CapturedWarnings warnings;
        const QString folder = PrivateTempFolder();
        // Inside the runtime folder the name carries no user id: "reelsmith/" here, against
        // "reelsmith-1000/" in the system temporary folder.
        EXPECT_EQ(folder, runtime.path() + "/reelsmith/");
        ExpectPrivateFolderIn(folder, runtime.path());
        EXPECT_TRUE(CapturedWarnings::Lines().isEmpty());
    }
    {
        // A runtime folder open to others is not the session's own: passed over, and said.
        ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0755), 0);
        ScratchTemp temp(QFile::encodeName(runtime.path() + "/other"));
        // The variable may name this folder before it exists, because nothing looks at it until
        // PrivateTempFolder() runs. It gets mode 0777 less the umask, so 0755 under a umask of
        // 022.
        ASSERT_TRUE(QDir().mkdir(runtime.path() + "/other"));
        CapturedWarnings warnings;
        const QString folder = PrivateTempFolder();
        ExpectPrivateFolderIn(folder, temp.Path());
        // The runtime folder and the scratch folder are separate temporary folders, so neither
        // path begins with the other and this check can tell them apart.
        EXPECT_FALSE(folder.startsWith(runtime.path()));
        EXPECT_EQ(CapturedWarnings::Lines().size(), 1);
    }
    {
        // A runtime folder that is not there: the system temp folder, without a word.
        ScratchTemp temp(QFile::encodeName(runtime.path() + "/gone"));
        CapturedWarnings warnings;
        // The exact name is expected here, since nothing was planted at it. A missing runtime
        // folder counts as none given, and only one that is present but refused earns a warning.
        EXPECT_EQ(PrivateTempFolder(), temp.Expected());
        EXPECT_TRUE(CapturedWarnings::Lines().isEmpty());
    }
}

TEST(SystemCalls, EachNewTempFileIsItsOwnPrivateFileInTheTempFolder) {
    ScratchTemp temp;
    const QString first = NewPrivateTempFile("reelsmith", ".bmp");
    const QString second = NewPrivateTempFile("reelsmith", ".bmp");
    ASSERT_FALSE(first.isEmpty());
    EXPECT_NE(first, second);
    for (const QString& file : {first, second}) {
        // The full name is folder, prefix, a dash, a part that differs per file, then the suffix,
        // as in "<scratch>/reelsmith-1000/reelsmith-<part>.bmp".
        EXPECT_TRUE(file.startsWith(temp.Expected() + "reelsmith-")) << file.toStdString();
        EXPECT_TRUE(file.endsWith(".bmp")) << file.toStdString();
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // Only the owner may read or write the file, whatever the umask would have allowed.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // A private folder others may open is passed over: the file goes to a fresh folder.
    QString folder = temp.Expected();
    folder.chop(1);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    // The folder was accepted twice above, yet its mode is now 0755. It has to be judged again on
    // this call, not trusted from the earlier ones.
    const QString fresh = NewPrivateTempFile("reelsmith", ".bmp");
    ASSERT_FALSE(fresh.isEmpty());
    EXPECT_FALSE(fresh.startsWith(temp.Expected())) << fresh.toStdString();
    // Still the first and second file only: the new file did not go in, and the old ones were not
    // cleared away.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);
    // No file lies loose in the scratch folder either, so the replacement is a folder and not the
    // shared temporary folder itself.
    EXPECT_EQ(QDir(temp.Path()).entryList(QDir::Files).size(), 0);
    QFile::remove(fresh);
}

TEST(SystemCalls, PathsAreLiteral) {
    QTemporaryDir dir;
    ASSERT_TRUE(Touch(dir.filePath("Clip.avi")));
    // Both * and ? are ordinary characters in a Linux file name, so this is a real file whose name
    // looks like a pattern.
    ASSERT_TRUE(Touch(dir.filePath("a*b?.avi")));
    EXPECT_TRUE(PathExists(dir.filePath("Clip.avi")));
    EXPECT_FALSE(PathExists(dir.filePath("CLIP.AVI"))) << "no change of case";
    EXPECT_FALSE(PathExists(dir.filePath("*.avi"))) << "no wildcards";
    EXPECT_FALSE(PathExists(dir.filePath("C?ip.avi")));
    EXPECT_TRUE(PathExists(dir.filePath("a*b?.avi")));
    EXPECT_TRUE(PathExists(dir.path()));
    EXPECT_FALSE(PathExists(dir.filePath("no/such/file")));
    // An empty path names nothing. It must not be taken for the current folder.
    EXPECT_FALSE(PathExists(""));
    // The target was never created. A check that follows links, as QFileInfo::exists() does, would
    // call this entry missing.
    ASSERT_TRUE(QFile::link(dir.filePath("gone"), dir.filePath("dangling")));
    EXPECT_TRUE(PathExists(dir.filePath("dangling"))) << "the link itself is there";

    // Deleting by a pattern removes nothing but a file of that very name.
    EXPECT_EQ(DeletePermanently(dir.filePath("*.avi")), ENOENT);
    EXPECT_TRUE(PathExists(dir.filePath("Clip.avi")));
    EXPECT_EQ(DeletePermanently(dir.filePath("a*b?.avi")), 0);
    EXPECT_FALSE(PathExists(dir.filePath("a*b?.avi")));
    EXPECT_TRUE(PathExists(dir.filePath("Clip.avi")));
}

TEST(SystemCalls, FolderTreesGoWithoutFollowingLinksOut) {
    QTemporaryDir dir;
    const QString outside = dir.filePath("outside");
    const QString tree = dir.filePath("tree");
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(Touch(outside + "/precious.txt"));
    ASSERT_TRUE(QDir().mkpath(tree + "/deep/deeper"));
    ASSERT_TRUE(Touch(tree + "/deep/deeper/file.bmp"));
    // One link to a folder deep in the tree and one to a file at its top cover both ways out.
    // Following either could destroy precious.txt, which serves as the telltale.
    ASSERT_TRUE(QFile::link(outside, tree + "/deep/link-to-outside"));
    ASSERT_TRUE(QFile::link(outside + "/precious.txt", tree + "/file-link"));
    EXPECT_EQ(DeletePermanently(tree), 0);
    EXPECT_FALSE(PathExists(tree));
    EXPECT_TRUE(PathExists(outside + "/precious.txt"));

    // A symlink to a folder is removed as a link.
    ASSERT_TRUE(QFile::link(outside, dir.filePath("alias")));
    EXPECT_EQ(DeletePermanently(dir.filePath("alias")), 0);
    EXPECT_TRUE(PathExists(outside + "/precious.txt"));
    // Deleting what is not there is reported as ENOENT, not passed off as success.
    EXPECT_EQ(DeletePermanently(dir.filePath("never-there")), ENOENT);
}

TEST(SystemCalls, ErrorModeIsKeptAsANoOp) {
    EXPECT_EQ(SetErrorMode(0x8001), 0u);
    // If the first call had stored its value, this one would return 0x8001 as the previous mode.
    // Getting 0 shows that nothing is kept.
    EXPECT_EQ(SetErrorMode(0), 0u);
}

}  // namespace

TEST(LocalPaths, EveryNameKeepsItsBytesAndValidUtf8IsPlainText) {
    // The broken forms differ in kind: C0 AF is an overlong "/", ED A0 80 would be the surrogate
    // D800, and F4 90 80 80 would be 110000 hex, just past the last code point 10FFFF.
    const QByteArray names[] = {
        "/tmp/plain.jpg",
        "/tmp/caf\xc3\xa9 \xe5\x86\x99\xe7\x9c\x9f \xf0\x9f\x8e\xac.png",  // UTF-8, astral too
        "/tmp/caf\xe9.jpg",                                                // Latin-1
        "/tmp/\xc3",                                                       // cut short
        "/tmp/\xc0\xaf overlong \xed\xa0\x80 surrogate \xf4\x90\x80\x80 too big",
        "/tmp/\xff\xfe\x80",
    };
    for (const QByteArray& name : names) {
        const QString path = LocalPathFromBytes(name);
        EXPECT_EQ(LocalPathBytes(path), name) << name.toStdString();
        // A name that is valid UTF-8 is what Qt makes of it, so Qt's own calls reach it too.
        if (QString::fromUtf8(name).toUtf8() == name) {
            EXPECT_EQ(path, QFile::decodeName(name));
        }
        // From a file URL as a file manager writes one.
        const QUrl url = QUrl::fromEncoded("file://" + name.toPercentEncoding("/"));
        // The names start with "/", so the URL has three slashes and an empty host. A stray byte
        // such as E9 arrives as %E9 and has to come back as that one byte.
        EXPECT_EQ(LocalPathBytes(LocalPathFromUrl(url)), name) << name.toStdString();
    }
    // Display text is for reading only: each byte that is not valid UTF-8 shows as U+FFFD, so the
    // file cannot be found again from it.
    EXPECT_EQ(LocalPathDisplayText(LocalPathFromBytes("caf\xe9.jpg")),
              QString::fromUtf8("caf\uFFFD.jpg"));
    // In a QString this character is the surrogate pair D83C DFAC. It is valid text and must pass
    // unchanged.
    EXPECT_EQ(LocalPathDisplayText(QString::fromUtf8("\xf0\x9f\x8e\xac")),
              QString::fromUtf8("\xf0\x9f\x8e\xac"));
    EXPECT_EQ(LocalPathFromUrl(QUrl(QStringLiteral("https://example.org/a.jpg"))), QString());
    const char* const argv[] = {"reelsmith", "caf\xe9.jpg", "", "/a b/\xc3\xa9.png", nullptr};
    // The count of 4 covers the program name, which is left out, and not the closing nullptr. The
    // empty argument keeps its place, and relative names stay relative at this step.
    EXPECT_EQ(LocalPathArguments(4, argv), QStringList({LocalPathFromBytes("caf\xe9.jpg"), "",
                                                        QString::fromUtf8("/a b/é.png")}));
    // RFC 8089: an empty host or "localhost" is this machine; another host's file is none here.
    EXPECT_EQ(LocalPathFromUrl(QUrl(QStringLiteral("file://server/share/a.jpg"))), QString());
    EXPECT_EQ(LocalPathFromUrl(QUrl(QStringLiteral("file://localhost/share/a.jpg"))),
              QStringLiteral("/share/a.jpg"));

    // A Latin-1 file on disk opens through its kept name.
    QTemporaryDir dir;
    // Built as bytes and opened with the system call, so the name on disk holds the bare E9 bytes
    // with no Qt conversion in between.
    const QByteArray onDisk = QFile::encodeName(dir.path()) + "/\xe9t\xe9.txt";
    const int fd = ::open(onDisk.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(PathExists(LocalPathFromBytes(onDisk)));
    EXPECT_EQ(DeletePermanently(LocalPathFromBytes(onDisk)), 0);
    EXPECT_FALSE(PathExists(LocalPathFromBytes(onDisk)));
}

TEST(LocalPaths, NamesThatDifferOnlyInStrayBytesAreTwoFiles) {
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    // Neither E9 nor E8 is valid UTF-8 before a dot. A plain decoding would turn both into U+FFFD
    // and make the two names one.
    const QByteArray names[] = {folder + "/a\xe9.jpg", folder + "/a\xe8.jpg"};
    for (const QByteArray& name : names) {
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    FileIdentity first, second;
    ASSERT_TRUE(FileIdentity::Of(LocalPathFromBytes(names[0]), &first));
    ASSERT_TRUE(FileIdentity::Of(LocalPathFromBytes(names[1]), &second));
    EXPECT_FALSE(first.SameFile(second));
}

TEST(LocalPaths, AnArgumentBecomesAnAbsolutePathWithItsBytesKept) {
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    char cwd[4096];
    // getcwd gives the folder with links resolved, which can differ from dir.path() when the
    // temporary folder is reached through a link.
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    const QByteArray here(cwd);
    const struct {
        QByteArray argument, path;  // as bytes; an empty path: no local file
    } cases[] = {
        {"caf\xe9.jpg", here + "/caf\xe9.jpg"},  // relative, Latin-1
        {"sub/\xc3\xa9t\xc3\xa9 \xff.png", here + "/sub/\xc3\xa9t\xc3\xa9 \xff.png"},
        {"file:name.jpg", here + "/file:name.jpg"},  // no slash after the scheme: a name
        {"/abs/caf\xe9.jpg", "/abs/caf\xe9.jpg"},
        {"file:///abs/caf%E9%20b.jpg", "/abs/caf\xe9 b.jpg"},
        {"file:///abs/50%25%20%231.jpg", "/abs/50% #1.jpg"},
        {"file:///abs/caf\xe9 raw.jpg", "/abs/caf\xe9 raw.jpg"},  // bytes left unescaped
        {"file:/abs/a.jpg", "/abs/a.jpg"},
        {"file://localhost/abs/a.jpg", "/abs/a.jpg"},
        {"FILE://LocalHost/abs/caf%e9.jpg", "/abs/caf\xe9.jpg"},
        {"file://server/share/a.jpg", ""},
        {"file://localhost", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        // The argument is first put in the same kept-bytes form that LocalPathArguments() gives.
        // Results are compared as bytes, so %E9 must yield the single byte E9, and "50%25%20%231"
        // must yield "50% #1".
        EXPECT_EQ(LocalPathBytes(LocalPathFromArgument(LocalPathFromBytes(c.argument))), c.path)
            << c.argument.toStdString();
    }
    // Done before dir is destroyed, so the process is not left standing in a removed folder. The
    // EXPECT in the loop does not leave the test, so a failed case still gets here.
    ASSERT_TRUE(QDir::setCurrent(previous));
}
