/*
 * Mounts a folder through bindfs, counting it as mounted only if bindfs exits with 0 and statfs
 * then finds FUSE at the mount point.
 */
#include "tests/support/BindMount.h"

#include <sys/mount.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <QFile>

#include "tests/support/ChildProcess.h"

namespace testsupport {
namespace {

constexpr long kFuseMagic = 0x65735546;

bool IsFuse(const QString& path) {
    struct statfs fs {};
    return ::statfs(QFile::encodeName(path).constData(), &fs) == 0 && fs.f_type == kFuseMagic;
}

}  // namespace

BindMount::BindMount(const QString& source, const QStringList& options) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        whyNot_ = QStringLiteral("/dev/fuse cannot be opened by this user");
        return;
    }
    const ChildResult run =
        RunChild(QStringLiteral("bindfs"), options + QStringList{source, Path()});
    mounted_ = run.exitCode == 0 && IsFuse(Path());
    if (!mounted_)
        whyNot_ = run.exitCode < 0
                      ? QStringLiteral("bindfs is not installed (scripts/deps)")
                      : QStringLiteral("bindfs failed: ") + QString::fromLocal8Bit(run.errors);
}

// This body runs before point_ is destroyed, so the mount is gone before QTemporaryDir deletes the
// folder's contents, which would otherwise be the source's files.
BindMount::~BindMount() {
    if (!mounted_) return;
    // MNT_DETACH unhooks the folder even while something still uses it.
    if (RunChild(QStringLiteral("fusermount"), {QStringLiteral("-u"), Path()}).exitCode != 0)
        ::umount2(QFile::encodeName(Path()).constData(), MNT_DETACH);
}

}  // namespace testsupport
