// The desktop trash, as freedesktop.org lays it out: the home trash for files on its
// device, the device's own top-level trash for others, and nothing invented elsewhere.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <cerrno>

#include "platform/system/LocalPath.h"
#include "platform/system/SystemCalls.h"

namespace platform::sys {
namespace {

constexpr int kTrashNameAttempts = 1000;

// A folder of the trash, made with mode 0700 when missing; it must then be a real folder (not
// a symlink) of this user's. Returns its descriptor, or -1 with errno set.
int OpenTrashFolder(int parentFd, const QByteArray& name) {
    if (::mkdirat(parentFd, name.constData(), 0700) != 0 && errno != EEXIST) return -1;
    const int fd =
        ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

// Makes every missing folder of an absolute path with mode 0700 (like mkdir -p).
bool MakePath(const QByteArray& path) {
    QByteArray sofar;
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty()) continue;
        sofar += "/" + part;
        if (::mkdir(sofar.constData(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// The home trash's folder: $XDG_DATA_HOME/Trash, else $HOME/.local/share/Trash. Empty when
// neither names an absolute folder (never a relative one: that would be the current folder),
// and then nothing is trashed at all.
QByteArray HomeTrashPath() {
    const QByteArray data = qgetenv("XDG_DATA_HOME");
    if (data.startsWith('/')) return data + "/Trash";
    const QByteArray home = qgetenv("HOME");
    if (home.startsWith('/')) return home + "/.local/share/Trash";
    return {};
}

// The top folder of the file system holding `folder` (an absolute, existing path).
QByteArray TopFolder(const QByteArray& folder, dev_t device) {
    QByteArray current = folder;
    while (current != "/") {
        const qsizetype cut = current.lastIndexOf('/');
        const QByteArray parent = cut <= 0 ? QByteArray("/") : current.left(cut);
        struct stat st {};
        if (::stat(parent.constData(), &st) != 0 || st.st_dev != device) break;
        current = parent;
    }
    return current;
}

struct TrashFolder {
    int fd = -1;     // the trash folder holding files/ and info/
    QByteArray top;  // the top folder paths are written relative to; empty: absolute
    ~TrashFolder() {
        if (fd >= 0) ::close(fd);
    }
};

// The trash of the device `device` whose top folder is `top`: $top/.Trash/$uid where the
// administrator made $top/.Trash (a real folder with the sticky bit), else $top/.Trash-$uid.
int OpenTopTrash(const QByteArray& top, TrashFolder* trash) {
    const int topFd = ::open(top.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (topFd < 0) return errno;
    const QByteArray uid = QByteArray::number(static_cast<qulonglong>(::geteuid()));
    struct stat st {};
    int fd = -1;
    if (::fstatat(topFd, ".Trash", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        (st.st_mode & S_ISVTX)) {
        const int shared =
            ::openat(topFd, ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (shared >= 0) {
            fd = OpenTrashFolder(shared, uid);
            ::close(shared);
        }
    }
    if (fd < 0) fd = OpenTrashFolder(topFd, ".Trash-" + uid);
    const int error = errno;
    ::close(topFd);
    if (fd < 0) return error;
    trash->fd = fd;
    trash->top = top;
    return 0;
}

int ChooseTrash(const QByteArray& path, const struct stat& file, TrashFolder* trash) {
    const QByteArray home = HomeTrashPath();
    if (home.isEmpty()) return ENOENT;  // no home: no trash to choose from
    {
        // The home trash serves the files of its own device; its folders are made if missing.
        const QByteArray parent = home.left(home.lastIndexOf('/'));
        struct stat st {};
        if (MakePath(parent) && ::stat(parent.constData(), &st) == 0 && st.st_dev == file.st_dev) {
            const int parentFd = ::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (parentFd < 0) return errno;
            trash->fd = OpenTrashFolder(parentFd, "Trash");
            const int error = errno;
            ::close(parentFd);
            return trash->fd >= 0 ? 0 : error;
        }
    }
    const QByteArray folder = path.left(path.lastIndexOf('/'));
    return OpenTopTrash(TopFolder(folder.isEmpty() ? QByteArray("/") : folder, file.st_dev), trash);
}

}  // namespace

std::int32_t MoveToTrash(const QString& path) {
    if (path.isEmpty()) return ENOENT;
    QByteArray absolute = LocalPathBytes(LocalAbsolutePath(path));
    while (absolute.size() > 1 && absolute.endsWith('/')) absolute.chop(1);
    struct stat st {};
    if (::lstat(absolute.constData(), &st) != 0) return errno;
    if (absolute == "/") return EBUSY;

    TrashFolder trash;
    if (const int error = ChooseTrash(absolute, st, &trash); error != 0) return error;
    const int files = OpenTrashFolder(trash.fd, "files");
    if (files < 0) return errno;
    const int info = OpenTrashFolder(trash.fd, "info");
    if (info < 0) {
        const int error = errno;
        ::close(files);
        return error;
    }

    // The path as the trash records it: relative to the top folder for a device's trash.
    QByteArray recorded = absolute;
    if (!trash.top.isEmpty() && trash.top != "/" && absolute.startsWith(trash.top + "/"))
        recorded = absolute.mid(trash.top.size() + 1);
    else if (trash.top == "/")
        recorded = absolute.mid(1);
    const QByteArray record =
        "[Trash Info]\nPath=" + recorded.toPercentEncoding("/") + "\nDeletionDate=" +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1() +
        "\n";

    // The info file reserves the name: made exclusively, then the file moves under it.
    const QByteArray base = absolute.mid(absolute.lastIndexOf('/') + 1);
    int error = EEXIST;
    for (int n = 1; n <= kTrashNameAttempts && error == EEXIST; ++n) {
        QByteArray name = base;
        if (n > 1) {
            const qsizetype dot = base.lastIndexOf('.');
            const QByteArray suffix = "." + QByteArray::number(n);
            name = dot > 0 ? base.left(dot) + suffix + base.mid(dot) : base + suffix;
        }
        const QByteArray infoName = name + ".trashinfo";
        const int fd = ::openat(info, infoName.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = errno;
            continue;
        }
        const bool written =
            ::write(fd, record.constData(), static_cast<size_t>(record.size())) == record.size();
        const bool closed = ::close(fd) == 0;
        struct stat taken {};
        if (!written || !closed) {
            error = EIO;
        } else if (::fstatat(files, name.constData(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
            error = EEXIST;  // a file left without its info: keep it, try the next name
        } else if (::renameat(AT_FDCWD, absolute.constData(), files, name.constData()) == 0) {
            error = 0;
            break;
        } else {
            error = errno;
        }
        ::unlinkat(info, infoName.constData(), 0);
    }
    ::close(files);
    ::close(info);
    return error;
}

}  // namespace platform::sys
