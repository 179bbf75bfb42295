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

// The private per-user temporary folder, ending in "/": "$XDG_RUNTIME_DIR/reelsmith/" where the
// session has a runtime folder, else "<temp>/reelsmith-<uid>/" in the system's one ($TMPDIR or
// /tmp), made on first use with mode 0700. Where that folder cannot be trusted (a symlink, not
// this user's, open to others: someone else made it first), one warning line says so and a
// fresh folder of this process's own is used instead ("<temp>/reelsmith-<uid>-XXXXXX/", made by
// mkdtemp, removed when the program ends). Empty only when no folder can be made at all.
QString PrivateTempFolder();

// A new empty file (mode 0600) in the private temporary folder, "<stem>-XXXXXX<suffix>" with a
// middle part no other file there has, so two processes or callers never share it. Its path, or
// "" when there is no private folder or no file could be made. The caller removes it.
QString NewPrivateTempFile(const QString& stem, const QString& suffix);

// True when something named exactly `path` exists: a file, a folder, a symlink (even one whose
// target is gone) or any other kind of entry.
bool PathExists(const QString& path);

// Deletes `path` for good: a file or a symlink (the link, never its target), or a folder with
// everything in it, without following symlinks out of it. 0 on success, else an errno value.
std::int32_t DeletePermanently(const QString& path);

// Moves `path` (a file, a folder, or a symlink as a link) to the desktop trash: the home trash
// ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash, made with mode 0700 when missing) when it
// is on the same device, else that device's top-level $top/.Trash/$uid or $top/.Trash-$uid
// (made safely: a real folder of the user's, never followed through a symlink). With a
// .trashinfo record beside it. 0 on success, else an errno value, with nothing moved and no
// trash folder made anywhere else (never in the current folder).
std::int32_t MoveToTrash(const QString& path);

// Kept for the callers that set it: Linux shows no critical-error or file-open-error boxes, so
// there is no mode to change. Returns the previous mode, always 0.
std::uint32_t SetErrorMode(std::uint32_t mode);

void Sleep(std::uint32_t milliseconds);

}  // namespace platform::sys
