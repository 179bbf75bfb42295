// Saving in place of a file: the target checks, the unnamed new file, and its commit.
#include "platform/system/SafeReplace.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QRandomGenerator>
#include <QStringList>
#include <QtEndian>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/system/LocalFile.h"
#include "platform/system/LocalPath.h"
namespace platform::sys {
namespace {

// Leaves room in a 255-byte file name for the dot, the pid, the random part and ".part".
constexpr int kMaxTempBaseBytes = 200;
constexpr int kNameAttempts = 100;
constexpr int kRandomBytes = 6;
constexpr char kAclName[] = "system.posix_acl_access";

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

// The kind of a non-regular entry; None for a regular file.
TargetRefusal KindOf(mode_t mode) {
    if (S_ISREG(mode)) return TargetRefusal::None;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return TargetRefusal::Device;
    if (S_ISFIFO(mode)) return TargetRefusal::NamedPipe;
    if (S_ISSOCK(mode)) return TargetRefusal::Socket;
    return TargetRefusal::OtherKind;
}

QString RefusalText(TargetRefusal refusal) {
    switch (refusal) {
        case TargetRefusal::None:
            break;
        case TargetRefusal::Device:
            return QStringLiteral("it is a device, not a file");
        case TargetRefusal::NamedPipe:
            return QStringLiteral("it is a named pipe, not a file");
        case TargetRefusal::Socket:
            return QStringLiteral("it is a socket, not a file");
        case TargetRefusal::OtherKind:
            return QStringLiteral("it is not a regular file");
        case TargetRefusal::DanglingLink:
            return QStringLiteral("it is a symlink to nothing");
        case TargetRefusal::WriteProtected:
            return QStringLiteral("the file is write-protected");
    }
    return {};
}

// "cannot write PATH: CAUSE", the words of a failed export; the system's words by default.
std::int32_t Refuse(std::int32_t error, const QString& path, QString* reason,
                    const QString& cause = {}) {
    if (reason)
        *reason = QStringLiteral("cannot write %1: %2")
                      .arg(Shown(path), cause.isEmpty() ? SystemText(error) : cause);
    return error;
}

// Refused for what `refusal` names, which `target` keeps.
std::int32_t Refuse(std::int32_t error, const QString& path, QString* reason, TargetRefusal refusal,
                    SaveTarget* target) {
    target->refusal = refusal;
    return Refuse(error, path, reason, RefusalText(refusal));
}

QString RealFolder(const QString& folder) {
    char resolved[PATH_MAX];
    if (!::realpath(LocalPathBytes(folder).constData(), resolved)) return {};
    return LocalPathFromBytes(resolved);
}

bool WriteProtected(const QByteArray& path, mode_t mode) {
    // Root may write anything: only a file with no write bit at all counts as protected.
    if (::geteuid() == 0) return (mode & 0222) == 0;
    return ::faccessat(AT_FDCWD, path.constData(), W_OK, AT_EACCESS) != 0;
}

QByteArray RandomSuffix() {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray suffix;
    for (int i = 0; i < kRandomBytes; ++i)
        suffix += kChars[QRandomGenerator::system()->bounded(62)];
    return suffix;
}

// ".<name>.<pid>.XXXXXX.part": the pid tells a later export whether the writer still runs.
QByteArray TempName(const QString& name) {
    QByteArray base = LocalPathBytes(name);
    if (base.size() > kMaxTempBaseBytes) base.truncate(kMaxTempBaseBytes);
    return "." + base + "." + QByteArray::number(::getpid()) + "." + RandomSuffix() + ".part";
}

// The pid in a name TempName made, or 0 for any other name.
pid_t PidOfTempName(const QByteArray& name) {
    if (!name.startsWith('.') || !name.endsWith(".part")) return 0;
    const QByteArray core = name.chopped(5);
    const qsizetype randomDot = core.lastIndexOf('.');
    if (randomDot < 0 || core.size() - randomDot - 1 != kRandomBytes) return 0;
    const qsizetype pidDot = core.lastIndexOf('.', randomDot - 1);
    if (pidDot <= 0) return 0;
    const QByteArray digits = core.mid(pidDot + 1, randomDot - pidDot - 1);
    bool ok = false;
    const long pid = digits.toLong(&ok);
    return ok && pid > 0 && digits.at(0) != '+' ? static_cast<pid_t>(pid) : 0;
}

// Removes the named new files that exports killed before their end left in the folder: the
// user's own, of a pid that no longer runs, and locked by nobody (a writer in another pid
// namespace holds its lock).
void RemoveStaleTemporaries(int dirFd) {
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t pid = PidOfTempName(QByteArray(entry->d_name));
        if (pid == 0 || pid == ::getpid()) continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // running (or someone else's)
        const int fd =
            ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(dirFd, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// The value of one extended attribute of the file at path; false when it cannot be read.
bool ReadAttribute(const QByteArray& path, const char* name, QByteArray* value) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const ssize_t size = ::lgetxattr(path.constData(), name, nullptr, 0);
        if (size < 0) return false;
        value->resize(size);
        const ssize_t got = ::lgetxattr(path.constData(), name, value->data(), value->size());
        if (got >= 0) {
            value->resize(got);
            return true;
        }
        if (errno != ERANGE) return false;  // ERANGE: it grew meanwhile
    }
    return false;
}

// The names of the file's extended attributes that a replace keeps: its access control list
// and the user's own (user.*); security and trusted ones belong to the system.
std::vector<QByteArray> KeptAttributeNames(const QByteArray& path) {
    std::vector<QByteArray> names;
    const ssize_t size = ::llistxattr(path.constData(), nullptr, 0);
    if (size <= 0) return names;
    std::vector<char> list(static_cast<std::size_t>(size));
    const ssize_t got = ::llistxattr(path.constData(), list.data(), list.size());
    for (ssize_t i = 0; i < got;) {
        const QByteArray name(list.data() + i);
        if (name == kAclName || name.startsWith("user.")) names.push_back(name);
        i += name.size() + 1;
    }
    return names;
}

// The owning group's own rights in an access control list (its ACL_GROUP_OBJ entry), which
// the mode's group bits stop showing once the list has a mask; -1 when there is none.
int GroupObjectRights(const QByteArray& acl) {
    constexpr std::uint16_t kGroupObject = 0x04;
    constexpr qsizetype kHeader = 4, kEntry = 8;
    const auto* bytes = reinterpret_cast<const uchar*>(acl.constData());
    for (qsizetype at = kHeader; at + kEntry <= acl.size(); at += kEntry) {
        if (qFromLittleEndian<std::uint16_t>(bytes + at) == kGroupObject)
            return qFromLittleEndian<std::uint16_t>(bytes + at + 2) & 07;
    }
    return -1;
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
                    return Refuse(ENOENT, path, reason, TargetRefusal::DanglingLink, target);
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
        if (const TargetRefusal kind = KindOf(st.st_mode); kind != TargetRefusal::None)
            return Refuse(EINVAL, path, reason, kind, target);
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
        return Refuse(EACCES, path, reason, TargetRefusal::WriteProtected, target);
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
    warning_.clear();
    committedPath_.clear();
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
        // Held until Commit closes the file: a writer whose pid this system cannot see is alive
        // as long as its lock is.
        ::flock(fd_, LOCK_EX | LOCK_NB);
        RemoveStaleTemporaries(dirFd_);
    }
    if (target_.exists) {
        // Group (and owner, for root) as the replaced file had them, where that is allowed.
        if (::fchown(fd_, ::geteuid() == 0 ? target_.uid : static_cast<uid_t>(-1), target_.gid) !=
            0) {
            // Not a member of the group: the file keeps the user's own.
        }
        if (::fchmod(fd_, target_.mode) != 0)
            return Fail(errno, QStringLiteral("its permissions cannot be kept"));
        KeepAttributes();
    }
    return 0;
}

void SafeReplace::KeepAttributes() {
    const QString shown = target_.folder + "/" + target_.name;
    const QByteArray from = LocalPathBytes(shown);
    bool hadAcl = false;
    int firstError = 0;
    QStringList lost;
    for (const QByteArray& name : KeptAttributeNames(from)) {
        QByteArray value;
        const bool isAcl = name == kAclName;
        hadAcl = hadAcl || isAcl;
        if (ReadAttribute(from, name.constData(), &value) &&
            ::fsetxattr(fd_, name.constData(), value.constData(), value.size(), 0) == 0)
            continue;
        if (firstError == 0) firstError = errno;
        if (!isAcl) {
            lost << QString::fromUtf8(name);
            continue;
        }
        // Without the list, the mode's group bits are the list's mask, the widest right any
        // named entry had: the owning group gets its own rights back instead.
        lost.prepend(QStringLiteral("its access control list (the group keeps its own rights)"));
        const int group = GroupObjectRights(value);
        if (group >= 0) ::fchmod(fd_, (target_.mode & ~070u) | (static_cast<unsigned>(group) << 3));
    }
    // A list inherited from the folder's default is not the replaced file's.
    if (!hadAcl) ::fremovexattr(fd_, kAclName);
    if (!lost.isEmpty())
        warning_ = QStringLiteral("%1: not kept from the earlier file: %2 (%3)")
                       .arg(Shown(shown), lost.join(QStringLiteral(", ")), SystemText(firstError));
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
    // The file is in place from here on, in the folder it was written in, wherever that now is.
    char folder[PATH_MAX];
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(dirFd_);
    const ssize_t length = ::readlink(self.constData(), folder, sizeof(folder));
    committedPath_ = (length > 0 && length < static_cast<ssize_t>(sizeof(folder))
                          ? LocalPathFromBytes(QByteArray(folder, length))
                          : target_.folder) +
                     "/" + target_.name;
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

bool SameSaveTarget(const QString& first, const QString& second) {
    FileIdentity one, other;
    if (FileIdentity::Of(first, &one) && FileIdentity::Of(second, &other))
        return one.SameFile(other);
    SaveTarget a, b;
    if (CheckSaveTarget(first, LinkPolicy::ReplaceLinkedFile, &a, nullptr) != 0 ||
        CheckSaveTarget(second, LinkPolicy::ReplaceLinkedFile, &b, nullptr) != 0)
        return false;
    return a.folder == b.folder && a.name == b.name;
}

std::int64_t FreeBytes(const QString& folder) {
    struct statvfs fs {};
    if (folder.isEmpty() || ::statvfs(LocalPathBytes(folder).constData(), &fs) != 0) return -1;
    const auto blocks = ::geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    return static_cast<std::int64_t>(blocks) * static_cast<std::int64_t>(fs.f_frsize);
}

}  // namespace platform::sys
