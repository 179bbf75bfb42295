// The File writer: takes the AVI Mux's byte stream and owns the file it becomes.
//
// The file is written through sys::SafeReplace: unnamed in the target's folder (a named
// ".<name>.<pid>.XXXXXX.part" only where the file system has no O_TMPFILE; one a killed export
// left there goes with the next export to that folder), and put in place of the target only
// when the mux has written everything and every write and the fsync have succeeded. A failed,
// abandoned or killed export leaves an earlier file of the target name as it was. Targets as
// SafeReplace takes them: a symlink's file is replaced in its own folder, a replaced file keeps
// its mode, access list and user attributes, and a folder, device, FIFO, socket, dangling link
// or write-protected file is refused by SetFileName, before any work. Whether the file went in
// place is the writer's to say (IFileSinkOutcome), never a look at the target's path afterwards.
// Buffers nothing: each write goes straight to the file (the mux's I/O context buffers 64 KiB).
// Thread-safe: Write/Seek/Finish come from the mux's streaming thread, Flush from any thread.
#pragma once

#include <QString>
#include <mutex>

#include "platform/graph/ByteStream.h"
#include "platform/graph/Filter.h"
#include "platform/system/SafeReplace.h"

namespace platform::graph {

class FileWriter final : public FilterBase,
                         public IFileSinkFilter,
                         public IFileSinkOutcome,
                         public IByteStreamTarget {
  public:
    FileWriter();
    ~FileWriter() override;

    // IFileSinkFilter. VFW_E_WRONG_STATE while streaming. A refused target answers its errno
    // as an HRESULT (EISDIR, EINVAL for a device, FIFO or socket, ENOENT for a dangling link
    // or a missing folder, ELOOP, EACCES); the name is kept, so that Run fails with that
    // reason through the graph's failure, before anything is written.
    HRESULT SetFileName(const QString& path, const void* mediaType) override;
    HRESULT GetCurFile(QString* path) override;
    // IFileSinkOutcome.
    HRESULT GetWrittenFile(QString* path) override;
    HRESULT GetWarning(QString* warning) override;

    bool IsSink() const override { return true; }
    bool AcceptsInput(const InputPin& pin, const MediaType& type) const override;
    // Opens the new, unnamed file when connected: fails (and the graph aborts) when no file name
    // is set or the target is refused, the latter with its reason.
    HRESULT Prepare(IGraphSite* site) override;
    void Flush() override;
    void Stop() override;

    // A write, sync or rename that fails reports the file and the system's reason to the graph
    // (with no lock held), then answers the error.
    QString TargetFile() const override;
    int Write(const std::uint8_t* data, int size) override;
    std::int64_t Seek(std::int64_t offset, int whence) override;
    int ReadAt(std::int64_t offset, std::uint8_t* data, int size) override;
    void Delivered(double stopTime) override;
    HRESULT Finish() override;

    // The named temporary file being written, or "" (unnamed, or none).
    QString TemporaryPath() const;

  private:
    void DiscardLocked();
    StreamFailure FailureLocked(int error) const;

    mutable std::mutex mutex_;
    QString path_;
    sys::SafeReplace file_;
    std::int64_t offset_ = 0;
    std::int64_t size_ = 0;
    bool streaming_ = false;
    bool done_ = false;
};

}  // namespace platform::graph
