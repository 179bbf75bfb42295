// modGeneral's file utilities: NUL stripping, the private temporary folder, literal existence
// and the deletion rules (trailing separator, result codes, flags, trash or gone for good).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include "output/FileUtilities.h"
#include "output/modGeneral.h"

namespace {

// Checks the file helpers of modGeneral against real files in temporary folders. Touch makes a
// one-byte file and tells whether that worked, and the tests then call a helper and look at the
// disk as well as at its result. Deletion is tested for missing paths, files, folders, patterns,
// entries that cannot be removed and the trash. Two tests point an environment variable at a
// scratch folder, which affects the whole process, so they put it back right after the call.
bool Touch(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
}

TEST(FileUtilities, StripNullsDropsEveryNul) {
    // The UTF-16 inputs give their length, because without it the text would end at the first NUL.
    // The 6 units a, NUL, b, NUL, NUL, c come out as "abc".
    const struct {
        QString in, out;
    } cases[] = {{QString(""), ""},
                 {QString("abc"), "abc"},
                 {QString::fromUtf16(u"a\0b\0\0c", 6), "abc"},
                 {QString::fromUtf16(u"\0\0path/\0", 8), "path/"},
                 {QString::fromUtf16(u"\0", 1), ""}};
    for (const auto& c : cases) EXPECT_EQ(modGeneral::StripNulls(c.in), c.out);
}

TEST(FileUtilities, TempDirectoryIsPrivateWithTrailingSeparator) {
    QTemporaryDir scratch;
    const QByteArray previous = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(scratch.path()));
    const QString temp = modGeneral::GetTempDirectory();
    qputenv("TMPDIR", previous);
    // The folder name carries the effective user id, so users sharing one temporary folder get
    // separate ones: user 1000 gets "reelsmith-1000/".
    EXPECT_EQ(temp, scratch.path() + "/reelsmith-" + QString::number(::geteuid()) + "/");
    EXPECT_FALSE(temp.contains(QChar(0)));
    // The call has also created the folder, not just worked out its name.
    EXPECT_TRUE(QFileInfo(temp).isDir());
}

TEST(FileUtilities, FileExistsTakesThePathLiterally) {
    QTemporaryDir dir;
    ASSERT_TRUE(Touch(dir.filePath("Holiday Trip.avi")));
    EXPECT_TRUE(modGeneral::FileExists(dir.filePath("Holiday Trip.avi")));
    // A folder counts as existing too.
    EXPECT_TRUE(modGeneral::FileExists(dir.path()));
    EXPECT_FALSE(modGeneral::FileExists(dir.filePath("HOLIDAY TRIP.AVI")));
    EXPECT_FALSE(modGeneral::FileExists(dir.filePath("*.avi")));
    EXPECT_FALSE(modGeneral::FileExists(dir.filePath("missing/Holiday Trip.avi")));
    EXPECT_FALSE(modGeneral::FileExists(""));
}

TEST(FileUtilities, DeleteFlagsFollowTheSwitches) {
    // The table starts from 0x14: confirm takes away 0x10, progress takes away 0x04 and bin adds
    // 0x40. With bin and confirm that is 0x14 - 0x10 + 0x40 = 0x44.
    const struct {
        bool bin, confirm, progress;
        std::uint32_t flags;
    } cases[] = {{false, false, false, 0x14}, {false, false, true, 0x10},
                 {false, true, false, 0x04},  {false, true, true, 0x00},
                 {true, false, false, 0x54},  {true, false, true, 0x50},
                 {true, true, false, 0x44},   {true, true, true, 0x40}};
    for (const auto& c : cases)
        EXPECT_EQ(modGeneral::ShellDeleteFlags(c.bin, c.confirm, c.progress), c.flags);
}

TEST(FileUtilities, ShellDeleteFileRules) {
    QTemporaryDir dir;
    // Nothing there: 0, nothing touched.
    QString missing = dir.filePath("missing.xtl");
    EXPECT_EQ(modGeneral::ShellDeleteFile(missing, false, false, false), 0);

    // A file, for good, as the project-file export deletes.
    ASSERT_TRUE(Touch(dir.filePath("old.xtl")));
    // The second name differs in case alone, so this needs a file system that tells the two apart.
    ASSERT_TRUE(Touch(dir.filePath("OLD.XTL")));
    QString file = dir.filePath("old.xtl");
    EXPECT_EQ(modGeneral::ShellDeleteFile(file, false, false, false), 0);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("old.xtl")));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("OLD.XTL"))) << "another file: case is kept";

    // A folder written with a trailing separator: deleted, and the caller's text shortened.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("folder/inside")));
    ASSERT_TRUE(Touch(dir.filePath("folder/inside/a.bmp")));
    // The path is a variable because ShellDeleteFile changes the text it is given.
    QString folder = dir.filePath("folder") + "/";
    EXPECT_EQ(modGeneral::ShellDeleteFile(folder, false, false, false), 0);
    EXPECT_EQ(folder, dir.filePath("folder"));
    EXPECT_FALSE(QFileInfo::exists(folder));
    QString missingFolder = dir.filePath("nothing") + "/";
    EXPECT_EQ(modGeneral::ShellDeleteFile(missingFolder, false, false, false), 0);
    // The separator is cut off even when there is nothing to delete.
    EXPECT_EQ(missingFolder, dir.filePath("nothing"));

    // A pattern deletes nothing.
    ASSERT_TRUE(Touch(dir.filePath("keep.avi")));
    QString pattern = dir.filePath("*.avi");
    // The result is 0 because the pattern is taken as a literal name, and no file has that name.
    EXPECT_EQ(modGeneral::ShellDeleteFile(pattern, false, false, false), 0);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("keep.avi")));
}

TEST(FileUtilities, ShellDeleteFileReportsAFailure) {
    // An entry nobody may remove, not even root.
    QString kernel = "/proc/version";
    ASSERT_TRUE(QFileInfo::exists(kernel));
    EXPECT_NE(modGeneral::ShellDeleteFile(kernel, false, false, false), 0);
    EXPECT_TRUE(QFileInfo::exists(kernel));
    if (::geteuid() == 0) return;  // root deletes from read-only folders
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkdir(dir.filePath("locked")));
    ASSERT_TRUE(Touch(dir.filePath("locked/stays.xtl")));
    // Removing an entry needs write permission on its folder, not on the file. Without it the file
    // can still be seen but not deleted.
    QFile::setPermissions(dir.filePath("locked"), QFile::ReadOwner | QFile::ExeOwner);
    QString path = dir.filePath("locked/stays.xtl");
    EXPECT_NE(modGeneral::ShellDeleteFile(path, false, false, false), 0);
    EXPECT_TRUE(QFileInfo::exists(path));
    // Write permission comes back so that the temporary folder can be cleaned up.
    QFile::setPermissions(dir.filePath("locked"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(FileUtilities, ToRecycleBinMovesToTheDesktopTrash) {
    QTemporaryDir home;
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    // The trash lies under XDG_DATA_HOME, so the test's file does not land in the user's own
    // trash.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
    ASSERT_TRUE(QDir().mkpath(home.filePath("data")));
    ASSERT_TRUE(Touch(home.filePath("photo.jpg")));
    QString path = home.filePath("photo.jpg");
    const std::int32_t result = modGeneral::ShellDeleteFile(path, true, false, false);
    qputenv("XDG_DATA_HOME", previous);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(QFileInfo::exists(path));
    // It is in a trash, not gone.
    bool found = false;
    // The second root covers a trash folder placed elsewhere under home. Such folders can start
    // with a dot, hence the hidden entries, and the pattern allows for a file renamed on its way
    // into the trash.
    for (const QString& root : {home.filePath("data/Trash/files"), home.path()}) {
        QDirIterator it(root, {"photo*.jpg"}, QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        found = found || it.hasNext();
    }
    EXPECT_TRUE(found);
}

}  // namespace
