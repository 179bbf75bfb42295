// Saving a file in place of another, safely: the one way the program writes a file a user
// named (the AVI File writer, the XTL project file, thumbnails).
//
//   SaveTarget checks a path before any work: what it names, where the file really goes.
//   SafeReplace writes the new contents unnamed in that folder and puts them in place only
//   on Commit: write, fsync the file, give it its name, rename over the target, fsync the
//   folder. Until Commit succeeds the target is untouched; a failure, Discard, destruction
//   or even a kill -9 leaves nothing behind (an O_TMPFILE file has no name to leave; where the
//   file system has none, a named ".<name>.<pid>.XXXXXX.part" file is used, locked while it is
//   written and removed on failure; one that a killed export left is removed by the next
//   export to that folder: its pid is gone and nobody holds its lock).
//
// Targets:
//   - a regular file, or a name that does not exist yet in an existing folder: written;
//   - a symlink to a regular file (through any chain): the file it points to is replaced, in
//     its own folder, and the link stays (LinkPolicy::ReplaceLinkedFile); or the link itself
//     is replaced and nothing is written through it (LinkPolicy::ReplaceLink, for files in
//     the program's private folders);
//   - refused, with an errno value and a one-line reason, before anything is created: a
//     folder, a device, a FIFO, a socket, a dangling symlink or a loop, a write-protected
//     file (no write bit for the user), a missing or unwritable folder.
// Modes: a replaced file keeps its permission bits (set-id bits dropped), its access control
// list and user.* extended attributes, and its group (and owner, for root) where the user may
// set them; where the list cannot be kept, the group keeps its own rights (never the list's
// mask) and Warning() says what was lost. A new file gets newFileMode less the umask.
//
// Thread: a SafeReplace belongs to one thread at a time; the free functions are thread-safe.
#pragma once

#include <QString>
#include <cstdint>

namespace platform::sys {

enum class LinkPolicy { ReplaceLinkedFile, ReplaceLink };

// What a refused target is, where the errno value alone does not tell it: for the words of
// each caller's own language.
enum class TargetRefusal {
    None,       // not refused, or refused for what its errno value says
    Device,     // a device (or a link to one, /dev/null say)
    NamedPipe,  // a FIFO
    Socket,
    OtherKind,       // anything else that is not a regular file
    DanglingLink,    // a symlink to nothing; its folder exists
    WriteProtected,  // a file without write permission for the user
};

struct SaveTarget {
    QString folder;  // absolute folder the file is written in (links resolved)
    QString name;    // file name within it
    bool exists = false;
    unsigned mode = 0;  // permission bits of the file being replaced
    unsigned uid = 0;
    unsigned gid = 0;
    TargetRefusal refusal = TargetRefusal::None;  // set when the check refuses it
};

// Checks `path` as a place to save to. 0 with `target` filled, or an errno value with `reason`
// set to one line naming the path and the cause (`reason` may be null).
std::int32_t CheckSaveTarget(const QString& path, LinkPolicy policy, SaveTarget* target,
                             QString* reason);

class SafeReplace {
  public:
    SafeReplace() = default;
    ~SafeReplace();  // discards unless committed
    SafeReplace(const SafeReplace&) = delete;
    SafeReplace& operator=(const SafeReplace&) = delete;

    // Checks the target and opens the new, still nameless file for reading and writing.
    // 0, or an errno value with Reason() set; nothing is created on failure.
    std::int32_t Open(const QString& path, unsigned newFileMode = 0666,
                      LinkPolicy policy = LinkPolicy::ReplaceLinkedFile);
    // The new file's descriptor while open, else -1. The caller writes it, never closes it.
    int Descriptor() const { return fd_; }
    // Puts the written file in place of the target. 0, or an errno value with Reason() set and
    // the new file gone (the target as it was).
    std::int32_t Commit();
    // Asks the disk to start on the bytes before `end` (written, not to be rewritten soon), a
    // few MB at a time, so that Commit's fsync finds little left. Does not wait for the disk.
    void WriteBehind(std::int64_t end);
    // Drops the new file. Safe to call at any time, and again.
    void Discard();

    const QString& Reason() const { return reason_; }
    // After Open: one line naming what of the replaced file could not be kept, or "".
    const QString& Warning() const { return warning_; }
    // After a successful Commit, where the file now is: the target, or its folder's new path
    // when the folder was moved meanwhile. "" while nothing was committed.
    const QString& CommittedPath() const { return committedPath_; }
    // The named temporary file of the fallback, or "" (an unnamed file, or none open).
    QString TemporaryPath() const;

  private:
    std::int32_t Fail(std::int32_t error, const QString& what);
    void KeepAttributes();

    SaveTarget target_;
    QString reason_;
    QString warning_;
    QString committedPath_;
    QString tempName_;  // within the folder; fallback only
    int dirFd_ = -1;
    int fd_ = -1;
    bool unnamed_ = false;
    std::int64_t behind_ = 0;  // bytes handed to WriteBehind's writeback so far
};

// Replaces `path` with `bytes` through SafeReplace. 0, or an errno value (`reason`, when given,
// gets the one-line reason).
std::int32_t SaveFileContents(const QString& path, const QByteArray& bytes,
                              unsigned newFileMode = 0666,
                              LinkPolicy policy = LinkPolicy::ReplaceLinkedFile,
                              QString* reason = nullptr);

// The bytes a new file of this user may still take in `folder`'s file system (statvfs: the
// blocks free to ordinary users, or all free blocks for root); -1 when it cannot tell.
std::int64_t FreeBytes(const QString& folder);

// True when the two paths name the same file: the same device and inode when both exist,
// otherwise the same name in the same folder, links resolved as a save would resolve them.
bool SameSaveTarget(const QString& first, const QString& second);

}  // namespace platform::sys
