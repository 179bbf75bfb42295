// Literal local files: a path names exactly one file, opened only when it is a regular file, so
// a named pipe, a socket or a device called "x.avi" can never block or surprise the caller.
//
// Thread-safe: no shared state.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::sys {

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

  private:
    int fd_ = -1;
    std::int64_t size_ = 0;
};

}  // namespace platform::sys
