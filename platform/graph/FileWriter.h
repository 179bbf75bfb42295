// The File writer: takes the AVI Mux's byte stream and owns the file it becomes.
//
// The file is written under a temporary name beside the target (".<name>.XXXXXX.part", same
// folder, so the final rename cannot cross file systems) and renamed over the target only when
// the mux has written everything and every write, the fsync and the close have succeeded.
// A failed or abandoned export (Stop or release before the end, a write error, a full disk)
// removes the temporary file; an earlier file of the target name is never touched then.
// Buffers nothing: each write goes straight to the file (the mux's I/O context buffers 64 KiB).
// Thread-safe: Write/Seek/Finish come from the mux's streaming thread, Flush from any thread.
#pragma once

#include <QString>
#include <mutex>

#include "platform/graph/ByteStream.h"
#include "platform/graph/Filter.h"

namespace platform::graph {

class FileWriter final : public FilterBase, public IFileSinkFilter, public IByteStreamTarget {
  public:
    FileWriter();
    ~FileWriter() override;

    // IFileSinkFilter. VFW_E_WRONG_STATE while streaming.
    HRESULT SetFileName(const QString& path, const void* mediaType) override;
    HRESULT GetCurFile(QString* path) override;

    bool IsSink() const override { return true; }
    bool AcceptsInput(const InputPin& pin, const MediaType& type) const override;
    // Creates the temporary file when connected: fails (and the graph aborts) when no file name
    // is set or the folder is missing or not writable; the latter two with their reason.
    HRESULT Prepare(IGraphSite* site) override;
    void Flush() override;
    void Stop() override;

    // A write, sync or rename that fails reports the file and the system's reason to the graph
    // (with no lock held), then answers the error.
    QString TargetFile() const override;
    int Write(const std::uint8_t* data, int size) override;
    std::int64_t Seek(std::int64_t offset, int whence) override;
    void Delivered(double stopTime) override;
    HRESULT Finish() override;

    // The temporary file being written, or "" (tests look for leftovers).
    QString TemporaryPath() const;

  private:
    void DiscardLocked();
    StreamFailure FailureLocked(int error) const;

    mutable std::mutex mutex_;
    QString path_;
    QString tempPath_;
    int fd_ = -1;
    std::int64_t offset_ = 0;
    std::int64_t size_ = 0;
    bool streaming_ = false;
    bool done_ = false;
};

}  // namespace platform::graph
