#include <ftw.h>
#include <sys/stat.h>
#include <QFile>
#include <cerrno>
#include <cstdio>

#include "platform/system/LocalPath.h"
#include "platform/system/SystemCalls.h"

namespace platform::sys {
namespace {

// nftw calls back without a context; the first error of one walk is kept here.
thread_local int tWalkError = 0;

int RemoveEntry(const char* path, const struct stat*, int kind, struct FTW*) {
    // FTW_DP: a folder after its contents; FTW_SL / FTW_SLN: a symlink, removed as a link.
    const int done = (kind == FTW_DP) ? ::rmdir(path) : ::unlink(path);
    if (done != 0 && tWalkError == 0) tWalkError = errno;
    return 0;  // go on: remove as much as can be removed
}

}  // namespace

bool PathExists(const QString& path) {
    if (path.isEmpty()) return false;
    struct stat st {};
    return ::lstat(LocalPathBytes(path).constData(), &st) == 0;
}

std::int32_t DeletePermanently(const QString& path) {
    if (path.isEmpty()) return ENOENT;
    const QByteArray local = LocalPathBytes(path);
    struct stat st {};
    if (::lstat(local.constData(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ::unlink(local.constData()) == 0 ? 0 : errno;
    // FTW_PHYS: symlinks are not followed; FTW_DEPTH: contents before their folder; FTW_MOUNT:
    // stay on the folder's file system.
    tWalkError = 0;
    if (::nftw(local.constData(), RemoveEntry, 32, FTW_PHYS | FTW_DEPTH | FTW_MOUNT) != 0)
        return errno != 0 ? errno : EIO;
    return tWalkError;
}

}  // namespace platform::sys
