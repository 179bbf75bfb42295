// The desktop trash: the home trash made when missing, another device's own trash, and never a
// trash invented in the current folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include "platform/system/SystemCalls.h"
#include "tests/platform/system/SystemTestFiles.h"

using namespace platform::sys;
using namespace systemtest;

namespace {

// HOME, XDG_DATA_HOME and the current folder as one test sets them.
class TrashEnvironment {
  public:
    // A null value unsets its variable, while an empty one sets it to nothing. The current folder
    // becomes an empty one, so anything written to a relative path shows up there.
    TrashEnvironment(const QByteArray& home, const QByteArray& dataHome)
        : home_(qgetenv("HOME")),
          dataHome_(qgetenv("XDG_DATA_HOME")),
          hadDataHome_(qEnvironmentVariableIsSet("XDG_DATA_HOME")),
          cwd_(QDir::currentPath()) {
        Set("HOME", home);
        Set("XDG_DATA_HOME", dataHome);
        QDir::setCurrent(work_.path());
    }
    ~TrashEnvironment() {
        // Leaves work_ before it is removed, since members are destroyed only after this body has
        // run.
        QDir::setCurrent(cwd_);
        qputenv("HOME", home_);
        if (hadDataHome_)
            qputenv("XDG_DATA_HOME", dataHome_);
        else
            qunsetenv("XDG_DATA_HOME");
    }
    // The current folder during the test: nothing may appear in it.
    QStringList WorkEntries() const {
        // Hidden entries are listed as well, because a trash could appear under a dotted name such
        // as .local or .Trash-1000.
        return QDir(work_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

  private:
    static void Set(const char* name, const QByteArray& value) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    QByteArray home_, dataHome_;
    bool hadDataHome_;
    QString cwd_;
    QTemporaryDir work_;
};

TEST(Trash, AMissingHomeTrashIsMadePrivateAndRecordsWhereEachFileCameFrom) {
    QTemporaryDir scratch;
    const QString data = scratch.filePath("data");  // does not exist yet
    // The home folder named here does not exist either, so the trash can only come from
    // XDG_DATA_HOME.
    TrashEnvironment env(QFile::encodeName(scratch.filePath("home")), QFile::encodeName(data));
    const QString first = scratch.filePath("my photo.jpg");
    ASSERT_TRUE(QDir().mkdir(scratch.filePath("other")));
    // The same file name from another folder forces a clash in the trash, where both files share
    // one files/ folder.
    const QString second = scratch.filePath("other/my photo.jpg");
    ASSERT_TRUE(Touch(first, "first"));
    ASSERT_TRUE(Touch(second, "second"));

    EXPECT_EQ(MoveToTrash(first), 0);
    EXPECT_EQ(MoveToTrash(second), 0);
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_FALSE(QFileInfo::exists(second));
    for (const QString& folder : {data + "/Trash", data + "/Trash/files", data + "/Trash/info"})
        EXPECT_EQ(ModeOf(folder) & 07777, 0700u) << folder.toStdString();
    EXPECT_EQ(Contents(data + "/Trash/files/my photo.jpg"), "first");
    // The number goes before the extension, so "my photo.jpg" becomes "my photo.2.jpg" and keeps
    // its type. The first file is not overwritten.
    EXPECT_EQ(Contents(data + "/Trash/files/my photo.2.jpg"), "second");
    // The record is named after the stored file, .2 included, but its Path holds the original
    // name. The space is written as %20 and slashes stay as they are.
    const QByteArray info = Contents(data + "/Trash/info/my photo.2.jpg.trashinfo");
    EXPECT_TRUE(info.startsWith(
        "[Trash Info]\nPath=" +
        QUrl::toPercentEncoding(scratch.filePath("other/my photo.jpg"), "/") + "\nDeletionDate="))
        << info.toStdString();
    EXPECT_EQ(env.WorkEntries(), QStringList{});
}

TEST(Trash, WithoutXdgDataHomeTheTrashIsUnderHomeEvenWithNoLocalShare) {
    QTemporaryDir home;
    // The null second value unsets XDG_DATA_HOME. Home starts empty, so .local, share and Trash
    // all have to be created on the way.
    TrashEnvironment env(QFile::encodeName(home.path()), QByteArray());
    const QString file = home.filePath("notes.xtl");
    ASSERT_TRUE(Touch(file));
    EXPECT_EQ(MoveToTrash(file), 0);
    EXPECT_TRUE(QFileInfo::exists(home.filePath(".local/share/Trash/files/notes.xtl")));
    EXPECT_TRUE(QFileInfo::exists(home.filePath(".local/share/Trash/info/notes.xtl.trashinfo")));
    EXPECT_EQ(env.WorkEntries(), QStringList{});
}

TEST(Trash, WithNoHomeNothingIsMovedAndNoTrashIsInvented) {
    QTemporaryDir scratch;
    const QString file = scratch.filePath("keep.jpg");
    ASSERT_TRUE(Touch(file));
    for (const QByteArray& home : {QByteArray(), QByteArray(""), QByteArray("relative/home")}) {
        // A null home goes with no data home at all. The empty and the relative home go with a
        // relative data home, which must not be used, since it would resolve inside the current
        // folder.
        TrashEnvironment env(home, home.isNull() ? QByteArray() : QByteArray("relative/data"));
        EXPECT_NE(MoveToTrash(file), 0);
        EXPECT_TRUE(QFileInfo::exists(file));
        EXPECT_EQ(env.WorkEntries(), QStringList{}) << "no files/ or info/ in the current folder";
    }
    // The file's own folder is checked too: keep.jpg is still there, and no trash was made beside
    // it.
    EXPECT_EQ(
        QDir(scratch.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{"keep.jpg"});
}

// A file on another device than the home trash goes to that device's own trash. /dev/shm is a
// file system of its own on every Linux; the test leaves it as it found it.
TEST(Trash, AFileOnAnotherDeviceGoesToThatDevicesTrash) {
    struct stat shm {
    }, tmp{};
    QTemporaryDir home;
    // Needs a /dev/shm that exists, lies on another device than home and can be written to. On one
    // shared device the home trash would be the right place.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(QFile::encodeName(home.path()), &tmp) != 0 ||
        shm.st_dev == tmp.st_dev || ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable file system at /dev/shm";
    const QString trash = QStringLiteral("/dev/shm/.Trash-%1").arg(::geteuid());
    // exists() follows links and says false for a dangling one, so isSymLink() is asked as well.
    // The test removes this path at its end, so it must not start with one that belongs to the
    // user.
    if (QFileInfo::exists(trash) || QFileInfo(trash).isSymLink())
        GTEST_SKIP() << trash.toStdString() << " is there already";
    TrashEnvironment env(QFile::encodeName(home.path()), QByteArray());
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/reelsmith-trash-XXXXXX"));
    ASSERT_TRUE(elsewhere.isValid());
    const QString file = elsewhere.filePath("clip.avi");

    // A symlink planted where the device's trash belongs is never followed.
    QTemporaryDir decoy;
    ASSERT_TRUE(QFile::link(decoy.path(), trash));
    ASSERT_TRUE(Touch(file, "clip"));
    // The move has to fail outright: the file stays put, the link's target stays empty, and the
    // home trash does not step in.
    EXPECT_NE(MoveToTrash(file), 0);
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_TRUE(QDir(decoy.path()).isEmpty());
    // Removes the link, not the decoy folder. The move below can then make a real trash folder
    // under the same name.
    ASSERT_TRUE(QFile::remove(trash));

    EXPECT_EQ(MoveToTrash(file), 0);
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(ModeOf(trash) & 07777, 0700u);
    EXPECT_EQ(Contents(trash + "/files/clip.avi"), "clip");
    const QByteArray info = Contents(trash + "/info/clip.avi.trashinfo");
    // Cuts off the 9 characters of "/dev/shm/", so the record reads like
    // Path=reelsmith-trash-AbCdEf/clip.avi, where the home trash records a full path.
    const QString relative = elsewhere.path().mid(QStringLiteral("/dev/shm/").size());
    EXPECT_TRUE(info.contains("\nPath=" + QFile::encodeName(relative) + "/clip.avi\n"))
        << "relative to the device's top folder: " << info.toStdString();
    EXPECT_FALSE(QFileInfo::exists(home.filePath(".local/share/Trash/files/clip.avi")));
    // No QTemporaryDir owns this folder, so it is removed by hand. Left behind, it would make the
    // next run skip at the check above.
    QDir(trash).removeRecursively();
}

}  // namespace
