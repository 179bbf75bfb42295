// Saving in place of a file: the target checks, the unnamed new file, and its commit.
#include "platform/system/SafeReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRandomGenerator>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/system/LocalPath.h"
namespace platform::sys {
namespace {

// Leaves room in a 255-byte file name for the dot, the random part and ".part".
constexpr int kMaxTempBaseBytes = 200;
constexpr int kNameAttempts = 100;

// The path for a one-line message: control characters (a newline in a name) escaped.
QString Shown(const QString& path) {
    QString out;
    for (const QChar c : LocalPathDisplayText(path)) {
        if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString SystemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// "cannot write PATH: CAUSE", the words of a failed export; the system's words by default.
std::int32_t Refuse(std::int32_t error, const QString& path, QString* reason,
                    const QString& cause = {}) {
    if (reason)
        *reason = QStringLiteral("cannot write %1: %2")
                      .arg(Shown(path), cause.isEmpty() ? SystemText(error) : cause);
    return error;
}

QString RealFolder(const QString& folder) {
    char resolved[PATH_MAX];
    if (!::realpath(LocalPathBytes(folder).constData(), resolved)) return {};
    return LocalPathFromBytes(resolved);
}

// The kind of a non-regular entry, for the message; empty for a regular file.
QString KindOf(mode_t mode) {
    if (S_ISREG(mode)) return {};
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("it is a device, not a file");
    if (S_ISFIFO(mode)) return QStringLiteral("it is a named pipe, not a file");
    if (S_ISSOCK(mode)) return QStringLiteral("it is a socket, not a file");
    return QStringLiteral("it is not a regular file");
}

bool WriteProtected(const QByteArray& path, mode_t mode) {
    // Root may write anything: only a file with no write bit at all counts as protected.
    if (::geteuid() == 0) return (mode & 0222) == 0;
    return ::faccessat(AT_FDCWD, path.constData(), W_OK, AT_EACCESS) != 0;
}

QByteArray RandomSuffix() {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray suffix;
    for (int i = 0; i < 6; ++i) suffix += kChars[QRandomGenerator::system()->bounded(62)];
    return suffix;
}

QByteArray TempName(const QString& name) {
    QByteArray base = LocalPathBytes(name);
    if (base.size() > kMaxTempBaseBytes) base.truncate(kMaxTempBaseBytes);
    return "." + base + "." + RandomSuffix() + ".part";
}

}  // namespace

std::int32_t CheckSaveTarget(const QString& path, LinkPolicy policy, SaveTarget* target,
                             QString* reason) {
    if (!target) return EINVAL;
    *target = SaveTarget();
    if (path.isEmpty()) return Refuse(EINVAL, path, reason, QStringLiteral("no file name given"));
    if (path.endsWith(QLatin1Char('/'))) return Refuse(EISDIR, path, reason);
    const QString absolute = LocalAbsolutePath(path);
    const QByteArray local = LocalPathBytes(absolute);
    QString file = absolute;
    struct stat st {};
    if (::lstat(local.constData(), &st) != 0) {
        if (errno != ENOENT) return Refuse(errno, path, reason);
    } else if (S_ISLNK(st.st_mode)) {
        if (policy == LinkPolicy::ReplaceLinkedFile) {
            if (::stat(local.constData(), &st) != 0) {
                const int error = errno;
                if (error == ENOENT)
                    return Refuse(ENOENT, path, reason,
                                  QStringLiteral("it is a symlink to nothing"));
                return Refuse(error, path, reason);  // ELOOP: a loop of links
            }
            char resolved[PATH_MAX];
            if (!::realpath(local.constData(), resolved)) return Refuse(errno, path, reason);
            file = LocalPathFromBytes(resolved);
            target->exists = true;
        }
        // ReplaceLink: the link itself is the entry replaced; nothing of it is kept.
    } else {
        target->exists = true;
    }
    if (target->exists) {
        if (S_ISDIR(st.st_mode)) return Refuse(EISDIR, path, reason);
        if (const QString kind = KindOf(st.st_mode); !kind.isEmpty())
            return Refuse(EINVAL, path, reason, kind);
        target->mode = st.st_mode & 0777;
        target->uid = st.st_uid;
        target->gid = st.st_gid;
    }
    // `file` is absolute; split by hand, so that its bytes are kept.
    const qsizetype slash = file.lastIndexOf(QLatin1Char('/'));
    const QString parent = slash <= 0 ? QStringLiteral("/") : file.left(slash);
    const QString folder = RealFolder(parent);
    struct stat dir {};
    if (folder.isEmpty() || ::stat(LocalPathBytes(folder).constData(), &dir) != 0 ||
        !S_ISDIR(dir.st_mode))
        return Refuse(ENOENT, path, reason);
    if (::faccessat(AT_FDCWD, LocalPathBytes(folder).constData(), W_OK | X_OK, AT_EACCESS) != 0) {
        return Refuse(errno == EROFS ? EROFS : EACCES, path, reason);
    }
    if (target->exists && WriteProtected(LocalPathBytes(file), st.st_mode))
        return Refuse(EACCES, path, reason, QStringLiteral("the file is write-protected"));
    target->folder = folder;
    target->name = file.mid(slash + 1);
    return 0;
}

SafeReplace::~SafeReplace() { Discard(); }

std::int32_t SafeReplace::Fail(std::int32_t error, const QString& what) {
    if (reason_.isEmpty())
        reason_ = QStringLiteral("cannot write %1: %2 (%3)")
                      .arg(Shown(target_.folder + "/" + target_.name), SystemText(error), what);
    Discard();
    return error;
}

std::int32_t SafeReplace::Open(const QString& path, unsigned newFileMode, LinkPolicy policy) {
    Discard();
    reason_.clear();
    if (const std::int32_t error = CheckSaveTarget(path, policy, &target_, &reason_); error != 0)
        return error;
    dirFd_ = ::open(LocalPathBytes(target_.folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd_ < 0) return Fail(errno, QStringLiteral("the folder cannot be opened"));
    fd_ = ::openat(dirFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, newFileMode);
    unnamed_ = fd_ >= 0;
    behind_ = 0;
    if (!unnamed_) {
        // No O_TMPFILE on this file system: a hidden name beside the target.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return Fail(errno, QStringLiteral("no new file can be made"));
        for (int attempt = 0; attempt < kNameAttempts && fd_ < 0; ++attempt) {
            const QByteArray name = TempName(target_.name);
            fd_ = ::openat(dirFd_, name.constData(),
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, newFileMode);
            if (fd_ >= 0)
                tempName_ = LocalPathFromBytes(name);
            else if (errno != EEXIST)
                break;
        }
        if (fd_ < 0) return Fail(errno, QStringLiteral("no new file can be made"));
    }
    if (target_.exists) {
        // Group (and owner, for root) as the replaced file had them, where that is allowed.
        if (::fchown(fd_, ::geteuid() == 0 ? target_.uid : static_cast<uid_t>(-1), target_.gid) !=
            0) {
            // Not a member of the group: the file keeps the user's own.
        }
        if (::fchmod(fd_, target_.mode) != 0)
            return Fail(errno, QStringLiteral("its permissions cannot be kept"));
    }
    return 0;
}

void SafeReplace::WriteBehind(std::int64_t end) {
    constexpr std::int64_t kChunk = 4 << 20;
    if (fd_ < 0 || end - behind_ < kChunk) return;
    // Only a hint: an error here shows again, and is reported, at Commit's fsync.
    ::sync_file_range(fd_, behind_, end - behind_, SYNC_FILE_RANGE_WRITE);
    behind_ = end;
}

std::int32_t SafeReplace::Commit() {
    if (fd_ < 0) return Fail(EBADF, QStringLiteral("nothing was written"));
    // The bytes must be on disk before a name points at them.
    if (::fsync(fd_) != 0) return Fail(errno, QStringLiteral("the data did not reach the disk"));
    if (unnamed_) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd_);
        for (int attempt = 0; attempt < kNameAttempts && tempName_.isEmpty(); ++attempt) {
            const QByteArray name = TempName(target_.name);
            int linked =
                ::linkat(AT_FDCWD, self.constData(), dirFd_, name.constData(), AT_SYMLINK_FOLLOW);
            if (linked != 0 && errno == ENOENT)  // no /proc: needs CAP_DAC_READ_SEARCH
                linked = ::linkat(fd_, "", dirFd_, name.constData(), AT_EMPTY_PATH);
            if (linked == 0)
                tempName_ = LocalPathFromBytes(name);
            else if (errno != EEXIST)
                return Fail(errno, QStringLiteral("the new file cannot be named"));
        }
        if (tempName_.isEmpty())
            return Fail(EEXIST, QStringLiteral("the new file cannot be named"));
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return Fail(errno, QStringLiteral("the file cannot be closed"));
    const QByteArray name = LocalPathBytes(target_.name);
    // What was checked may have changed since: never rename over anything but a file (or, for
    // ReplaceLink, a link).
    struct stat st {};
    if (::fstatat(dirFd_, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return Fail(EINVAL, QStringLiteral("the target is no longer a file"));
    if (::renameat(dirFd_, LocalPathBytes(tempName_).constData(), dirFd_, name.constData()) != 0)
        return Fail(errno, QStringLiteral("the new file cannot replace it"));
    tempName_.clear();
    // The rename lasts once the folder is synced; the file is complete either way.
    ::fsync(dirFd_);
    ::close(dirFd_);
    dirFd_ = -1;
    return 0;
}

void SafeReplace::Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!tempName_.isEmpty() && dirFd_ >= 0)
        ::unlinkat(dirFd_, LocalPathBytes(tempName_).constData(), 0);
    tempName_.clear();
    if (dirFd_ >= 0) ::close(dirFd_);
    dirFd_ = -1;
    unnamed_ = false;
}

QString SafeReplace::TemporaryPath() const {
    return tempName_.isEmpty() ? QString() : target_.folder + "/" + tempName_;
}

std::int32_t SaveFileContents(const QString& path, const QByteArray& bytes, unsigned newFileMode,
                              LinkPolicy policy, QString* reason) {
    SafeReplace file;
    std::int32_t error = file.Open(path, newFileMode, policy);
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (error == 0 && left > 0) {
        const ssize_t done = ::write(file.Descriptor(), data, static_cast<size_t>(left));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            error = done < 0 ? errno : ENOSPC;
            break;
        }
        data += done;
        left -= done;
    }
    if (error == 0) error = file.Commit();
    if (reason)
        *reason = file.Reason().isEmpty() && error != 0
                      ? QString::fromLocal8Bit(std::strerror(error))
                      : file.Reason();
    return error;
}

}  // namespace platform::sys
