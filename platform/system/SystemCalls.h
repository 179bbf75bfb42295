// Linux forms of the operating-system calls the program makes: the temporary folder, finding
// and deleting files, the error mode and sleeping. Paths are taken literally: no wildcard
// matching and no change of letter case (Linux file names are case-sensitive).
//
// Thread-safe: no shared state.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace platform::sys {

// The private per-user temporary folder inside the system's one ($TMPDIR or /tmp), made on
// first use with mode 0700: "<temp>/reelsmith-<uid>/", ending in "/". Empty when it is not a
// real folder (a symlink, say) owned by this user with mode 0700.
QString PrivateTempFolder();

// True when something named exactly `path` exists: a file, a folder, a symlink (even one whose
// target is gone) or any other kind of entry.
bool PathExists(const QString& path);

// Deletes `path` for good: a file or a symlink (the link, never its target), or a folder with
// everything in it, without following symlinks out of it. 0 on success, else an errno value.
std::int32_t DeletePermanently(const QString& path);

// Moves `path` to the desktop trash. 0 on success, else an error number.
std::int32_t MoveToTrash(const QString& path);

// Kept for the callers that set it: Linux shows no critical-error or file-open-error boxes, so
// there is no mode to change. Returns the previous mode, always 0.
std::uint32_t SetErrorMode(std::uint32_t mode);

void Sleep(std::uint32_t milliseconds);

}  // namespace platform::sys
