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

#include "platform/system/LocalFile.h"
#include "platform/system/LocalPath.h"
#include "platform/system/SystemCalls.h"
#include "tests/platform/system/SystemTestFiles.h"

using namespace platform::sys;
using namespace systemtest;

namespace {

// Points the system temporary folder at a scratch folder for one test.
class ScratchTemp {
  public:
    ScratchTemp() : previous_(qgetenv("TMPDIR")) {
        qputenv("TMPDIR", QFile::encodeName(dir_.path()));
    }
    ~ScratchTemp() { qputenv("TMPDIR", previous_); }
    QString Path() const { return dir_.path(); }
    QString Expected() const {
        return dir_.path() + "/reelsmith-" + QString::number(::geteuid()) + "/";
    }

  private:
    QTemporaryDir dir_;
    QByteArray previous_;
};

TEST(SystemCalls, TempFolderIsPrivateAndEndsWithSeparator) {
    ScratchTemp temp;
    const QString folder = PrivateTempFolder();
    ASSERT_EQ(folder, temp.Expected());
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(PrivateTempFolder(), folder) << "the same folder next time";
}

TEST(SystemCalls, TempFolderRefusesWhatSomeoneElseCouldControl) {
    {
        ScratchTemp temp;
        const QString elsewhere = temp.Path() + "/elsewhere";
        ASSERT_TRUE(QDir().mkdir(elsewhere));
        ::chmod(QFile::encodeName(elsewhere).constData(), 0700);
        QString name = temp.Expected();
        name.chop(1);
        ASSERT_TRUE(QFile::link(elsewhere, name));
        EXPECT_EQ(PrivateTempFolder(), "") << "a planted symlink";
    }
    {
        ScratchTemp temp;
        QString name = temp.Expected();
        name.chop(1);
        ASSERT_TRUE(QDir().mkdir(name));
        ::chmod(QFile::encodeName(name).constData(), 0777);
        EXPECT_EQ(PrivateTempFolder(), "") << "a folder open to others";
    }
    {
        ScratchTemp temp;
        QString name = temp.Expected();
        name.chop(1);
        ASSERT_TRUE(Touch(name));
        EXPECT_EQ(PrivateTempFolder(), "") << "a file in its place";
    }
    if (::geteuid() == 0) {
        // Only root can give a folder away; the folder is someone else's.
        ScratchTemp temp;
        QString name = temp.Expected();
        name.chop(1);
        ASSERT_TRUE(QDir().mkdir(name));
        ::chmod(QFile::encodeName(name).constData(), 0700);
        ASSERT_EQ(::chown(QFile::encodeName(name).constData(), 65534, 65534), 0);
        EXPECT_EQ(PrivateTempFolder(), "") << "a folder owned by someone else";
    }
}

TEST(SystemCalls, EachNewTempFileIsItsOwnPrivateFileInTheTempFolder) {
    ScratchTemp temp;
    const QString first = NewPrivateTempFile("reelsmith", ".bmp");
    const QString second = NewPrivateTempFile("reelsmith", ".bmp");
    ASSERT_FALSE(first.isEmpty());
    EXPECT_NE(first, second);
    for (const QString& file : {first, second}) {
        EXPECT_TRUE(file.startsWith(temp.Expected() + "reelsmith-")) << file.toStdString();
        EXPECT_TRUE(file.endsWith(".bmp")) << file.toStdString();
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // No private folder, no file anywhere else.
    QString folder = temp.Expected();
    folder.chop(1);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    EXPECT_EQ(NewPrivateTempFile("reelsmith", ".bmp"), "");
    EXPECT_EQ(QDir(temp.Path()).entryList(QDir::Files).size(), 0);
}

TEST(SystemCalls, PathsAreLiteral) {
    QTemporaryDir dir;
    ASSERT_TRUE(Touch(dir.filePath("Clip.avi")));
    ASSERT_TRUE(Touch(dir.filePath("a*b?.avi")));
    EXPECT_TRUE(PathExists(dir.filePath("Clip.avi")));
    EXPECT_FALSE(PathExists(dir.filePath("CLIP.AVI"))) << "no change of case";
    EXPECT_FALSE(PathExists(dir.filePath("*.avi"))) << "no wildcards";
    EXPECT_FALSE(PathExists(dir.filePath("C?ip.avi")));
    EXPECT_TRUE(PathExists(dir.filePath("a*b?.avi")));
    EXPECT_TRUE(PathExists(dir.path()));
    EXPECT_FALSE(PathExists(dir.filePath("no/such/file")));
    EXPECT_FALSE(PathExists(""));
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
    ASSERT_TRUE(QFile::link(outside, tree + "/deep/link-to-outside"));
    ASSERT_TRUE(QFile::link(outside + "/precious.txt", tree + "/file-link"));
    EXPECT_EQ(DeletePermanently(tree), 0);
    EXPECT_FALSE(PathExists(tree));
    EXPECT_TRUE(PathExists(outside + "/precious.txt"));

    // A symlink to a folder is removed as a link.
    ASSERT_TRUE(QFile::link(outside, dir.filePath("alias")));
    EXPECT_EQ(DeletePermanently(dir.filePath("alias")), 0);
    EXPECT_TRUE(PathExists(outside + "/precious.txt"));
    EXPECT_EQ(DeletePermanently(dir.filePath("never-there")), ENOENT);
}

TEST(SystemCalls, ErrorModeIsKeptAsANoOp) {
    EXPECT_EQ(SetErrorMode(0x8001), 0u);
    EXPECT_EQ(SetErrorMode(0), 0u);
}

}  // namespace

TEST(LocalPaths, EveryNameKeepsItsBytesAndValidUtf8IsPlainText) {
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
        EXPECT_EQ(LocalPathBytes(LocalPathFromUrl(url)), name) << name.toStdString();
    }
    EXPECT_EQ(LocalPathDisplayText(LocalPathFromBytes("caf\xe9.jpg")),
              QString::fromUtf8("caf\uFFFD.jpg"));
    EXPECT_EQ(LocalPathDisplayText(QString::fromUtf8("\xf0\x9f\x8e\xac")),
              QString::fromUtf8("\xf0\x9f\x8e\xac"));
    EXPECT_EQ(LocalPathFromUrl(QUrl(QStringLiteral("https://example.org/a.jpg"))), QString());
    const char* const argv[] = {"reelsmith", "caf\xe9.jpg", "", "/a b/\xc3\xa9.png", nullptr};
    EXPECT_EQ(LocalPathArguments(4, argv), QStringList({LocalPathFromBytes("caf\xe9.jpg"), "",
                                                        QString::fromUtf8("/a b/é.png")}));
    EXPECT_EQ(LocalPathFromUrl(QUrl(QStringLiteral("file://server/share/a.jpg"))),
              QStringLiteral("//server/share/a.jpg"));

    // A Latin-1 file on disk opens through its kept name.
    QTemporaryDir dir;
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
