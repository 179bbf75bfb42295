// Small file helpers of the system-call tests.
#pragma once

#include <sys/stat.h>

#include <QByteArray>
#include <QFile>
#include <QString>

namespace systemtest {

inline bool Touch(const QString& path, const QByteArray& bytes = "x") {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The file's bytes; "<unreadable>" when it cannot be read.
inline QByteArray Contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// st_mode of the entry itself (a link is not followed); 0 when there is none.
inline mode_t ModeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

}  // namespace systemtest
