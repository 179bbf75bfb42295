/*
 * Writes bytes to a new hidden file in the target's own folder, then renames it over the target,
 * so a reader sees either the old contents or the complete new ones. The creating step hands back
 * an open descriptor and the path; the saving step writes, syncs, closes and renames in that
 * order, and any error on the way ends in removing the temporary file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>

#include "platform/system/SystemCalls.h"

namespace platform::sys {
namespace {

// Leaves room in a 255-byte file name for the dot, the random part and ".part".
constexpr int kMaxTempBaseBytes = 200;
constexpr int kCreateAttempts = 100;

}  // namespace

int CreateTemporaryBeside(const QString& target, int mode, QString* tempPath) {
    if (target.isEmpty() || !tempPath) {
        errno = EINVAL;
        return -1;
    }
    const QFileInfo info(target);
    QByteArray base = QFile::encodeName(info.fileName());
    // At the full 200 bytes the name comes to 213: two dots, six random characters and ".part" add
    // 13.
    if (base.size() > kMaxTempBaseBytes) base.truncate(kMaxTempBaseBytes);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        QByteArray suffix;
        for (int i = 0; i < 6; ++i) suffix += kChars[QRandomGenerator::system()->bounded(62)];
        // For "/v/clip.avi" this gives, say, "/v/.clip.avi.aB3xY9.part"; sharing the folder lets
        // rename() replace the target in one step.
        const QByteArray name = folder + "/." + base + "." + suffix + ".part";
        const int fd =
            ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0) {
            *tempPath = QFile::decodeName(name);
            return fd;
        }
        // Only a taken name is worth another draw; other errors end the search with errno intact.
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

std::int32_t SaveFileContents(const QString& target, const QByteArray& bytes, int mode) {
    QString tempPath;
    const int fd = CreateTemporaryBeside(target, mode, &tempPath);
    if (fd < 0) return errno != 0 ? errno : EIO;
    const QByteArray temp = QFile::encodeName(tempPath);
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    int error = 0;
    while (left > 0 && error == 0) {
        const ssize_t done = ::write(fd, data, static_cast<size_t>(left));
        if (done < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as a full disk, otherwise the loop would never end.
        if (done <= 0) {
            error = done < 0 ? errno : ENOSPC;
            break;
        }
        data += done;
        left -= done;
    }
    // The bytes must be on disk before the name points at them.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // Closed even after a failure, but the first error is the one returned.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp.constData(), QFile::encodeName(target).constData()) != 0)
        error = errno;
    if (error != 0) ::unlink(temp.constData());
    return error;
}

}  // namespace platform::sys
