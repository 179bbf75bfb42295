/*
 * Opens regular files by descriptor, reads or maps them, and records which file a name stands for.
 * Open sets the descriptor and the size that Map later uses as its length, while ReadAt needs the
 * descriptor alone and moves no file position. A mapping holds its pages independently, so it
 * outlives the RegularFile that made it. On a move, both owning classes leave the source empty, so
 * that a descriptor or mapping is released once.
 */
#include "platform/system/LocalFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/system/LocalPath.h"

namespace platform::sys {

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    // Without this check a self-move would close the very descriptor it is meant to keep.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

bool FileIdentity::Of(const QString& path, FileIdentity* identity) {
    struct stat st {};
    if (path.isEmpty() || ::stat(LocalPathBytes(path).constData(), &st) != 0 ||
        !S_ISREG(st.st_mode))
        return false;
    identity->device = st.st_dev;
    identity->inode = st.st_ino;
    identity->size = st.st_size;
    // Widened to 64 bits before the multiplication; 2 s and 5 ns become 2'000'000'005.
    auto ns = [](const struct timespec& t) {
        return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
    };
    identity->modifiedNs = ns(st.st_mtim);
    identity->changedNs = ns(st.st_ctim);
    return true;
}

bool RegularFile::Open(const QString& path) {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (path.isEmpty()) return false;
    const QByteArray local = LocalPathBytes(path);
    // A first look by name turns away fifos and devices before open() could wait on them.
    struct stat byName {};
    if (::stat(local.constData(), &byName) != 0 || !S_ISREG(byName.st_mode)) return false;
    // O_NONBLOCK: should the name have been swapped for a fifo since, open() still returns.
    const int fd = ::open(local.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    // Checked again on the descriptor, which cannot be swapped as the name can; the size comes
    // from this same look.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    size_ = opened.st_size;
    return true;
}

bool RegularFile::ReadAt(std::int64_t offset, std::size_t length,
                         std::vector<unsigned char>* buffer) const {
    buffer->resize(length);
    std::size_t done = 0;
    // pread may return less than asked: for 10 bytes at offset 100, a first read of 4 leaves 6 to
    // read at 104.
    while (done < length) {
        const ssize_t got = ::pread(fd_, buffer->data() + done, length - done,
                                    static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (got < 0) {
            // A signal came before any byte was read, so the same read is tried again.
            if (errno == EINTR) continue;
            buffer->resize(done);
            return false;
        }
        // The end of the file is no error: the buffer is cut to what was read, possibly to
        // nothing.
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    buffer->resize(done);
    return true;
}

FileMapping::~FileMapping() {
    if (data_) ::munmap(data_, size_);
}

FileMapping::FileMapping(FileMapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept {
    if (this != &other) {
        if (data_) ::munmap(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

bool RegularFile::Map(FileMapping* mapping) const {
    *mapping = FileMapping();
    // mmap refuses a length of zero, and a 32-bit size_t may be too small for the file's size.
    if (fd_ < 0 || size_ <= 0 || static_cast<std::uint64_t>(size_) > SIZE_MAX) return false;
    const auto length = static_cast<std::size_t>(size_);
    void* data = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (data == MAP_FAILED) return false;
    // Read ahead, and pages already read may go first when memory is short.
    ::madvise(data, length, MADV_SEQUENTIAL);
    mapping->data_ = static_cast<unsigned char*>(data);
    mapping->size_ = length;
    return true;
}

}  // namespace platform::sys
