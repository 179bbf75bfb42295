// Literal local files: a path names exactly one file, opened only when it is a regular file, so
// a named pipe, a socket or a device called "x.avi" can never block or surprise the caller.
//
// Thread-safe: no shared state.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <vector>

namespace platform::sys {

// Which file, as it is now: a file rewritten in place, replaced under its name or touched no
// longer matches; a file written anew under the same name has another inode. The inode's change
// time is kept besides the modification time: a writer can set the latter back (touch -r), but
// every write moves the former. (Linux offers user space no change counter of the inode.)
struct FileIdentity {
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = 0, modifiedNs = 0, changedNs = 0;
    auto Tie() const { return std::tie(device, inode, size, modifiedNs, changedNs); }
    bool operator==(const FileIdentity& other) const { return Tie() == other.Tie(); }
    bool operator<(const FileIdentity& other) const { return Tie() < other.Tie(); }
    bool SameFile(const FileIdentity& other) const {
        return device == other.device && inode == other.inode;
    }
    // Of the regular file at path (symlinks followed, the name's bytes kept); false when there
    // is none.
    static bool Of(const QString& path, FileIdentity* identity);
};

// A read-only mapping of a file's bytes, unmapped when the object goes. The bytes are read from
// the file as they are touched, and the kernel may drop them again: a large photo is never
// copied into the process's own memory. Moves only.
class FileMapping {
  public:
    FileMapping() = default;
    ~FileMapping();
    FileMapping(FileMapping&& other) noexcept;
    FileMapping& operator=(FileMapping&& other) noexcept;
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;

    const unsigned char* Data() const { return data_; }
    std::size_t Size() const { return size_; }

  private:
    friend class RegularFile;
    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

// An open read-only descriptor of a regular file; closed when the object goes.
class RegularFile {
  public:
    RegularFile() = default;
    ~RegularFile();
    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // Opens path (a symlink to a regular file is followed). Fails for anything that is not a
    // regular file, without blocking on a fifo.
    bool Open(const QString& path);
    bool IsOpen() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }
    std::int64_t Size() const { return size_; }

    // Reads up to `length` bytes at `offset`; the buffer holds what was read (fewer at the end
    // of the file). False on a read error.
    bool ReadAt(std::int64_t offset, std::size_t length, std::vector<unsigned char>* buffer) const;
    // Maps the whole file, to be read once from start to end. False for an empty file or when
    // it cannot be mapped (errno tells why).
    bool Map(FileMapping* mapping) const;

  private:
    int fd_ = -1;
    std::int64_t size_ = 0;
};

}  // namespace platform::sys
