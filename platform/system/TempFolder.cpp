#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdlib>

#include "platform/system/SystemCalls.h"

namespace platform::sys {

QString PrivateTempFolder() {
    QString base = QDir::tempPath();
    while (base.size() > 1 && base.endsWith('/')) base.chop(1);
    const QString folder = base + QStringLiteral("/reelsmith-") +
                           QString::number(static_cast<qulonglong>(::geteuid()));
    const QByteArray local = QFile::encodeName(folder);
    if (::mkdir(local.constData(), 0700) != 0 && errno != EEXIST) return {};
    // Whatever was there before must be ours alone: a real folder (a symlink could point
    // anywhere), owned by this user, closed to everyone else.
    struct stat st {};
    if (::lstat(local.constData(), &st) != 0) return {};
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) return {};
    return folder + QLatin1Char('/');
}

QString NewPrivateTempFile(const QString& stem, const QString& suffix) {
    const QString folder = PrivateTempFolder();
    if (folder.isEmpty()) return {};
    const QByteArray suffixBytes = QFile::encodeName(suffix);
    QByteArray name = QFile::encodeName(folder + stem) + "-XXXXXX" + suffixBytes;
    // mkstemps makes the file with O_EXCL, mode 0600, and fills in the X's.
    const int fd = ::mkstemps(name.data(), int(suffixBytes.size()));
    if (fd < 0) return {};
    ::close(fd);
    return QFile::decodeName(name);
}

}  // namespace platform::sys
