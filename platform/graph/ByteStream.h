// The byte stream from the AVI Mux to the File writer: the mux's I/O context writes and seeks
// through this interface of the filter its output pin is connected to.
#pragma once

#include <QString>
#include <cstdint>

#include "platform/Com.h"

namespace platform::graph {

// Called by the AVI Mux on one streaming thread at a time (the mux serialises its inputs), with
// none of the mux's locks held: a failing target reports its reason to the graph itself before it
// answers the error. Thread-safe against the writer's own Flush and Stop.
class IByteStreamTarget {
  public:
    virtual ~IByteStreamTarget() = default;
    // The file the stream becomes, for the mux's own failure reasons.
    virtual QString TargetFile() const = 0;
    // Writes size bytes at the current offset: size, or a negative AVERROR (a full disk).
    virtual int Write(const std::uint8_t* data, int size) = 0;
    // whence: SEEK_SET, SEEK_CUR, SEEK_END or AVSEEK_SIZE; the new offset (the size for
    // AVSEEK_SIZE), or a negative AVERROR.
    virtual std::int64_t Seek(std::int64_t offset, int whence) = 0;
    // Reads up to size bytes of what was written, at offset, without moving the write offset:
    // the count (0 at the end), or a negative AVERROR.
    virtual int ReadAt(std::int64_t offset, std::uint8_t* data, int size) = 0;
    // Media up to stopTime seconds has been written.
    virtual void Delivered(double stopTime) = 0;
    // Every byte is written (trailer and index included): make the file durable and put it in
    // place. After a failure nothing of the file is left.
    virtual HRESULT Finish() = 0;
};

}  // namespace platform::graph
