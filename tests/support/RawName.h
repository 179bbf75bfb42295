// Files under names given as the bytes they have on disk: a Latin-1 name, which QFile cannot
// spell, is made and removed as it is.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>

namespace testsupport {

// Writes contents to the file of that name, made anew or emptied first.
inline bool WriteRawName(const QByteArray& name, const QByteArray& contents) {
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = ::write(fd, contents.constData(), contents.size()) == contents.size();
    return ::close(fd) == 0 && written;
}

inline void RemoveRawName(const QByteArray& name) { ::unlink(name.constData()); }

}  // namespace testsupport
