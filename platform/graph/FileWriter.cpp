/*
 * Stores the mux's byte stream in a file that counts as written only once it is committed. Prepare
 * opens it, Write, Seek and ReadAt work on it at explicit offsets, and Finish commits it and sets
 * done_. Until then a failed write, Flush, Stop or the destructor discards it. mutex_ guards the
 * path, offsets and flags, and the graph is called only after it is released.
 */
#include "platform/graph/FileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/graph/Factories.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

namespace platform::graph {

FileWriter::FileWriter() : FilterBase(QString::fromLatin1(kFileWriterName)) {
    AddPin(std::make_shared<InputPin>(this, QStringLiteral("in")));
}

FileWriter::~FileWriter() {
    std::lock_guard lock(mutex_);
    if (!done_) DiscardLocked();
}

HRESULT FileWriter::SetFileName(const QString& path, const void*) {
    std::lock_guard lock(mutex_);
    if (streaming_) return VFW_E_WRONG_STATE;
    // Refused before path_ is touched, so an earlier name survives an empty one.
    if (path.isEmpty()) return E_INVALIDARG;
    // The name is kept even when refused: Run then reports the same reason through the graph.
    path_ = path;
    sys::SaveTarget target;
    const std::int32_t error =
        sys::CheckSaveTarget(path, sys::LinkPolicy::ReplaceLinkedFile, &target, nullptr);
    return error == 0 ? S_OK : HResultFromErrno(error);
}

HRESULT FileWriter::GetCurFile(QString* path) {
    if (!path) return E_POINTER;
    std::lock_guard lock(mutex_);
    *path = path_;
    return path_.isEmpty() ? E_FAIL : S_OK;
}

// Before the commit this answers S_FALSE with an empty path. S_FALSE passes SUCCEEDED, so callers
// must compare with S_OK.
HRESULT FileWriter::GetWrittenFile(QString* path) {
    if (!path) return E_POINTER;
    std::lock_guard lock(mutex_);
    *path = done_ ? file_.CommittedPath() : QString();
    return done_ ? S_OK : S_FALSE;
}

HRESULT FileWriter::GetWarning(QString* warning) {
    if (!warning) return E_POINTER;
    std::lock_guard lock(mutex_);
    *warning = file_.Warning();
    return S_OK;
}

bool FileWriter::AcceptsInput(const InputPin&, const MediaType& type) const {
    return type.format == MediaType::Format::AviStream;
}

// Takes a positive errno value and stores it negated as libav's error code, the form that Write
// returns to the muxer.
StreamFailure FileWriter::FailureLocked(int error) const {
    StreamFailure failure;
    failure.kind = StreamFailure::Kind::Write;
    failure.hr = HResultFromErrno(error);
    failure.error = AVERROR(error);
    failure.file = path_;
    return failure;
}

HRESULT FileWriter::Prepare(IGraphSite* site) {
    FilterBase::Prepare(site);
    if (!HasConnectedInput()) return S_OK;  // not part of this run
    StreamFailure failure;
    {
        std::lock_guard lock(mutex_);
        if (path_.isEmpty()) return E_FAIL;
        // After a commit done_ stays set, so this filter does not start a second run over its
        // finished file.
        if (streaming_ || done_) return VFW_E_WRONG_STATE;
        // Checked again: the target may have changed since SetFileName.
        const std::int32_t error = file_.Open(path_);
        if (error == 0) {
            offset_ = size_ = 0;
            streaming_ = true;
            return S_OK;
        }
        failure = FailureLocked(error);
    }
    ReportFailure(failure);
    return failure.hr;
}

QString FileWriter::TargetFile() const {
    std::lock_guard lock(mutex_);
    return path_;
}

int FileWriter::Write(const std::uint8_t* data, int size) {
    StreamFailure failure;
    {
        std::lock_guard lock(mutex_);
        const int fd = file_.Descriptor();
        if (fd < 0) return AVERROR(EIO);
        int written = 0;
        while (written < size) {
            // A short write continues with the rest: if 1000 of 4096 bytes are taken, the next
            // call writes 3096 at offset_ + 1000. offset_ itself moves only when all are written.
            ssize_t n = ::pwrite(fd, data + written, size - written, offset_ + written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A result of 0 sets no errno and is treated as a full disk, which also keeps the
                // loop from spinning.
                failure = FailureLocked(n < 0 ? errno : ENOSPC);
                DiscardLocked();
                break;
            }
            written += static_cast<int>(n);
        }
        if (failure.kind == StreamFailure::Kind::None) {
            offset_ += written;
            // Grows only when writing passes the old end: patching 4 bytes at offset 4 of a
            // 1000-byte file leaves size_ at 1000.
            size_ = std::max(size_, offset_);
            // The muxer writes forwards and comes back only to its headers at the start.
            file_.WriteBehind(offset_);
            return written;
        }
    }
    ReportFailure(failure);
    return failure.error;
}

std::int64_t FileWriter::Seek(std::int64_t offset, int whence) {
    std::lock_guard lock(mutex_);
    if (file_.Descriptor() < 0) return AVERROR(EIO);
    // AVSEEK_FORCE is a flag combined with whence, so it must be removed for the cases below to
    // match.
    whence &= ~AVSEEK_FORCE;
    std::int64_t to;
    switch (whence) {
        case AVSEEK_SIZE:
            // A question, not a move: offset_ stays as it is.
            return size_;
        case SEEK_SET:
            to = offset;
            break;
        case SEEK_CUR:
            to = offset_ + offset;
            break;
        case SEEK_END:
            to = size_ + offset;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (to < 0) return AVERROR(EINVAL);
    // May lie past the end; size_ follows only when something is written there.
    offset_ = to;
    return to;
}

int FileWriter::ReadAt(std::int64_t offset, std::uint8_t* data, int size) {
    std::lock_guard lock(mutex_);
    const int fd = file_.Descriptor();
    if (fd < 0) return AVERROR(EIO);
    for (;;) {
        // Reads at the given position, so offset_ is untouched and writing goes on where it was.
        // Fewer bytes than asked are returned as they come, and 0 means the end.
        const ssize_t n = ::pread(fd, data, size, offset);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? AVERROR(errno) : static_cast<int>(n);
    }
}

void FileWriter::Delivered(double stopTime) {
    if (site_) site_->SinkDelivered(this, stopTime);
}

HRESULT FileWriter::Finish() {
    StreamFailure failure;
    {
        std::lock_guard lock(mutex_);
        if (file_.Descriptor() < 0) return E_FAIL;
        // On success done_ is set under the same lock, so a Flush or Stop that comes next no
        // longer discards the file.
        if (const std::int32_t error = file_.Commit(); error != 0)
            failure = FailureLocked(error);
        else
            done_ = true;
    }
    if (failure.kind != StreamFailure::Kind::None) {
        ReportFailure(failure);
        return failure.hr;
    }
    // Sent after the commit and without the lock, so whoever is told can call GetWrittenFile at
    // once and get the path.
    if (site_) site_->SinkEndOfStream(this);
    return S_OK;
}

void FileWriter::DiscardLocked() { file_.Discard(); }

// Leaves streaming_ set, so SetFileName is still refused until Stop.
void FileWriter::Flush() {
    std::lock_guard lock(mutex_);
    if (!done_) DiscardLocked();
}

void FileWriter::Stop() {
    std::lock_guard lock(mutex_);
    if (!done_) DiscardLocked();
    streaming_ = false;
}

QString FileWriter::TemporaryPath() const {
    std::lock_guard lock(mutex_);
    return file_.TemporaryPath();
}

std::shared_ptr<IBaseFilter> CreateFileWriter() { return std::make_shared<FileWriter>(); }

}  // namespace platform::graph
