// The AVI Mux: interleaves MJPEG video and PCM audio inputs by stream time and writes them with
// libavformat's AVI muxer (header, packets, then the trailer with the idx1/OpenDML index and the
// size fields patched) through a custom I/O context into the filter on its output pin, the File
// writer, which owns the file.
//
// Its siblings, the MP4 Mux, WebM Mux and Matroska Mux, are the same filter over libavformat's
// muxer of that name; they take Coded inputs (the encoder's packets with their own timestamps)
// whose codec the container holds. The MP4 Mux moves its index to the front when it ends
// (faststart), reading the file back through the File writer.
//
// Inputs: "Input 01", "Input 02", …; a new free input appears each time one is connected, so a
// video group and an audio group both connect. Output: "AVI Out", a byte stream only the File
// writer accepts. Every sample is written as pushed: a still's shared packet once per frame.
//
// Threads: each input is pushed by its own source's streaming thread. Under the mux's lock a
// thread queues its sample and, when no other thread is writing, becomes the one writer: it takes
// the next sample in stream-time order under the lock, then writes it (the File writer, the
// graph's delivery callbacks) with the lock released, until no input can go on; the trailer is
// written the same way. So the writer sees packets in order, one thread at a time, and nothing
// calls out of the mux while holding its lock. Buffering: at most kQueueDepth samples per input;
// a push into a full queue blocks until the writer takes one (or the graph flushes).
// Thread-safe.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/ffmpeg/FfmpegPtr.h"
#include "platform/graph/ByteStream.h"
#include "platform/graph/Filter.h"

namespace platform::graph {

class AviMux final : public FilterBase {
  public:
    static constexpr std::size_t kQueueDepth = 16;

    // `name`: the registered name; `container`: libavformat's muxer ("avi", "mp4", …).
    AviMux(const char* name, const char* container);
    ~AviMux() override;

    bool AcceptsInput(const InputPin& pin, const MediaType& type) const override;
    void OnInputConnected(InputPin& pin) override;
    // Builds the AVI streams from the connected inputs; fails when the output or every input is
    // unconnected.
    HRESULT Prepare(IGraphSite* site) override;
    // A sample's references are taken when queued; on any result the caller keeps its own.
    FlowResult Receive(InputPin& pin, const Sample& sample) override;
    // After the last input's end of stream, the writing thread writes the trailer and has the
    // writer finish the file; an error there is returned to that thread's push (the graph aborts).
    FlowResult EndOfStream(InputPin& pin) override;
    void Flush() override;
    void Stop() override;

  private:
    struct Input {
        InputPin* pin = nullptr;
        int stream = -1;
        MediaType type;
        std::deque<Sample> queue;
        bool ended = false;
    };

    Input* FindInput(const InputPin& pin);
    // The input whose front sample is due next, or null when an input that has not ended is
    // empty (its next sample may come first) or nothing is queued.
    Input* NextDueLocked();
    // Writes what is due, as the one writer; returns at once when another thread is writing.
    FlowResult WriteDue(std::unique_lock<std::mutex>& lock);
    // Writer thread, lock released.
    bool WriteHeader();
    bool WriteSample(const Input& input, const Sample& sample);
    // Rescales `packet` from `from` to its stream's time base and writes it.
    bool WritePacketOut(AVPacket* packet, AVRational from, double stop);
    bool WriteTrailer();
    StreamFailure MuxFailure(int error) const;
    static int WritePacket(void* opaque, std::uint8_t* data, int size);
    static std::int64_t SeekPacket(void* opaque, std::int64_t offset, int whence);
    // The muxer's second look at its own output (the writer thread, lock released).
    static int OpenReadBack(AVFormatContext* context, AVIOContext** pb, const char* url, int flags,
                            AVDictionary** options);
    static int CloseReadBack(AVFormatContext* context, AVIOContext* pb);

    const char* const container_;

    std::shared_ptr<OutputPin> output_;
    int nextPinNumber_ = 1;

    // Set by Prepare on the window thread before streaming starts, cleared by Stop after it.
    ffmpeg::AVFormatOutputPtr context_;
    IByteStreamTarget* target_ = nullptr;

    std::mutex mutex_;
    std::condition_variable space_;
    std::vector<Input> inputs_;  // the vector is fixed from Prepare to Stop; queues change
    bool writing_ = false;       // a thread is the writer
    bool finished_ = false;
    bool failed_ = false;
    bool flushing_ = false;

    // The writer's own: touched only by the thread that is the writer (handed over under mutex_).
    bool headerWritten_ = false;
    double delivered_ = 0;
    int lastError_ = 0;
};

}  // namespace platform::graph
