#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QLoggingCategory>
#include <QSet>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/system/LocalPath.h"
#include "platform/system/SystemCalls.h"

namespace platform::sys {
namespace {

Q_LOGGING_CATEGORY(lcTempFolder, "reelsmith.system", QtWarningMsg)

std::mutex gTempMutex;
QSet<QString> gWarnedFolders;              // each untrusted folder is named once
std::map<QString, QString> gFreshFolders;  // system temp folder -> this process's own in it

// Why the folder cannot hold the program's private files, or "" when it can: it must be a real
// folder (a symlink could point anywhere), this user's, closed to everyone else.
QString Distrust(const QString& folder) {
    struct stat st {};
    if (::lstat(LocalPathBytes(folder).constData(), &st) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (S_ISLNK(st.st_mode)) return QStringLiteral("it is a symlink");
    if (!S_ISDIR(st.st_mode)) return QStringLiteral("it is not a folder");
    if (st.st_uid != ::geteuid()) return QStringLiteral("it belongs to someone else");
    if ((st.st_mode & 07777) != 0700) return QStringLiteral("others may open it");
    return {};
}

// The folder made with mode 0700 when missing, or "" with `why` set when it cannot be trusted.
QString Own(const QString& folder, QString* why) {
    if (::mkdir(LocalPathBytes(folder).constData(), 0700) != 0 && errno != EEXIST) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return {};
    }
    *why = Distrust(folder);
    return why->isEmpty() ? folder + QLatin1Char('/') : QString();
}

void RemoveFreshFolders() {
    std::lock_guard lock(gTempMutex);
    for (const auto& [base, folder] : gFreshFolders) DeletePermanently(folder);
    gFreshFolders.clear();
}

// A folder of this process's own in `base`, made by mkdtemp once and removed when the program
// ends; "" when none can be made.
QString FreshFolder(const QString& base, const QString& prefix) {
    if (const auto found = gFreshFolders.find(base); found != gFreshFolders.end())
        return found->second + QLatin1Char('/');
    QByteArray pattern = LocalPathBytes(base + QLatin1Char('/') + prefix + "-XXXXXX");
    if (!::mkdtemp(pattern.data())) return {};
    if (gFreshFolders.empty()) std::atexit(RemoveFreshFolders);
    const QString folder = LocalPathFromBytes(pattern);
    gFreshFolders[base] = folder;
    return folder + QLatin1Char('/');
}

}  // namespace

QString PrivateTempFolder() {
    std::lock_guard lock(gTempMutex);
    QString why;
    QString untrusted;
    // The session's runtime folder, where the desktop made one: private to the user from the
    // start, so nobody else can have taken the name first.
    const QString runtime = LocalPathFromBytes(qgetenv("XDG_RUNTIME_DIR"));
    if (runtime.startsWith(QLatin1Char('/')) && PathExists(runtime)) {
        why = Distrust(runtime);
        untrusted = runtime;
        if (why.isEmpty()) {
            untrusted = runtime + QStringLiteral("/reelsmith");
            if (const QString folder = Own(untrusted, &why); !folder.isEmpty()) return folder;
        }
    }
    QString base = QDir::tempPath();
    while (base.size() > 1 && base.endsWith('/')) base.chop(1);
    const QString prefix =
        QStringLiteral("reelsmith-") + QString::number(static_cast<qulonglong>(::geteuid()));
    if (untrusted.isEmpty()) {
        untrusted = base + QLatin1Char('/') + prefix;
        if (const QString folder = Own(untrusted, &why); !folder.isEmpty()) return folder;
    }
    // Someone else may have made the name first: never use it, say so once, and go on in a
    // folder nobody could have foreseen.
    const QString fresh = FreshFolder(base, prefix);
    if (!gWarnedFolders.contains(untrusted)) {
        gWarnedFolders.insert(untrusted);
        qCWarning(lcTempFolder, "the private folder %s cannot be trusted (%s); using %s instead",
                  qUtf8Printable(LocalPathDisplayText(untrusted)), qUtf8Printable(why),
                  fresh.isEmpty() ? "none" : qUtf8Printable(LocalPathDisplayText(fresh)));
    }
    return fresh;
}

QString NewPrivateTempFile(const QString& stem, const QString& suffix) {
    const QString folder = PrivateTempFolder();
    if (folder.isEmpty()) return {};
    const QByteArray suffixBytes = LocalPathBytes(suffix);
    QByteArray name = LocalPathBytes(folder + stem) + "-XXXXXX" + suffixBytes;
    // mkstemps makes the file with O_EXCL, mode 0600, and fills in the X's.
    const int fd = ::mkstemps(name.data(), int(suffixBytes.size()));
    if (fd < 0) return {};
    ::close(fd);
    return LocalPathFromBytes(name);
}

}  // namespace platform::sys
