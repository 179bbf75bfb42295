#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <cerrno>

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

}  // namespace platform::sys
