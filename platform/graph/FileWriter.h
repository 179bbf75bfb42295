// The File writer: takes the AVI Mux's byte stream and owns the file it becomes.
//
// The file is written through sys::SafeReplace: unnamed in the target's folder (a named
// ".<name>.XXXXXX.part" only where the file system has no O_TMPFILE), and put in place of the
// target only when the mux has written everything and every write and the fsync have
// succeeded. A failed, abandoned or killed export leaves an earlier file of the target name as
// it was and nothing behind. Targets as SafeReplace takes them: a symlink's file is replaced in
// its own folder, a replaced file keeps its mode, and a folder, device, FIFO, socket, dangling
// link or write-protected file is refused by SetFileName, before any work.
// Buffers nothing: each write goes straight to the file (the mux's I/O context buffers 64 KiB).
// Thread-safe: Write/Seek/Finish come from the mux's streaming thread, Flush from any thread.
#pragma once

#include <QString>
#include <mutex>

#include "platform/graph/ByteStream.h"
#include "platform/graph/Filter.h"
#include "platform/system/SafeReplace.h"

namespace platform::graph {

class FileWriter final : public FilterBase, public IFileSinkFilter, public IByteStreamTarget {
  public:
    FileWriter();
    ~FileWriter() override;

    // IFileSinkFilter. VFW_E_WRONG_STATE while streaming; E_ACCESSDENIED (write-protected file
    // or folder) or E_INVALIDARG (not a file, no folder) for a refused target, with the
    // reason in FailureReason() and no file name kept.
    HRESULT SetFileName(const QString& path, const void* mediaType) override;
    HRESULT GetCurFile(QString* path) override;

    bool IsSink() const override { return true; }
    bool AcceptsInput(const InputPin& pin, const MediaType& type) const override;
    // Creates the temporary file when connected: fails (and the graph aborts) when no file name
    // is set or the folder is missing or not writable.
    HRESULT Prepare(IGraphSite* site) override;
    void Flush() override;
    void Stop() override;

    int Write(const std::uint8_t* data, int size) override;
    std::int64_t Seek(std::int64_t offset, int whence) override;
    void Delivered(double stopTime) override;
    HRESULT Finish() override;

    // The named temporary file being written, or "" (unnamed, or none).
    QString TemporaryPath() const;
    // One line on why the target was refused or the file could not be put in place, or "".
    QString FailureReason() const;

  private:
    void DiscardLocked();

    mutable std::mutex mutex_;
    QString path_;
    QString reason_;
    sys::SafeReplace file_;
    std::int64_t offset_ = 0;
    std::int64_t size_ = 0;
    bool streaming_ = false;
    bool done_ = false;
};

}  // namespace platform::graph
