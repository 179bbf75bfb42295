// The AVI Mux: interleaves MJPEG video and PCM audio inputs by stream time and writes them with
// libavformat's AVI muxer (header, packets, then the trailer with the idx1/OpenDML index and the
// size fields patched) through a custom I/O context into the filter on its output pin, the File
// writer, which owns the file.
//
// Inputs: "Input 01", "Input 02", …; a new free input appears each time one is connected, so a
// video group and an audio group both connect. Output: "AVI Out", a byte stream only the File
// writer accepts. Every sample is written as pushed: a still's shared packet once per frame.
//
// Threads: each input is pushed by its own source's streaming thread; one mutex serialises them,
// and whichever thread completes a set of queued samples writes them. Buffering: at most
// kQueueDepth samples per input; a push into a full queue blocks until another input catches up
// (or the graph flushes). Thread-safe.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/graph/ByteStream.h"
#include "platform/graph/Filter.h"

struct AVFormatContext;

namespace platform::graph {

class AviMux final : public FilterBase {
  public:
    static constexpr std::size_t kQueueDepth = 16;

    AviMux();
    ~AviMux() override;

    bool AcceptsInput(const InputPin& pin, const MediaType& type) const override;
    void OnInputConnected(InputPin& pin) override;
    // Builds the AVI streams from the connected inputs; fails when the output or every input is
    // unconnected.
    HRESULT Prepare(IGraphSite* site) override;
    // A sample's references are taken when queued; on any result the caller keeps its own.
    FlowResult Receive(InputPin& pin, const Sample& sample) override;
    // The last input's end of stream writes the trailer and has the writer finish the file; an
    // error there is returned (the graph aborts).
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
    struct ContextDeleter {
        void operator()(AVFormatContext* context) const;
    };

    Input* FindInput(const InputPin& pin);
    FlowResult DrainLocked();
    bool WriteLocked(const Input& input, const Sample& sample);
    FlowResult FinishLocked();
    static int WritePacket(void* opaque, std::uint8_t* data, int size);
    static std::int64_t SeekPacket(void* opaque, std::int64_t offset, int whence);

    std::shared_ptr<OutputPin> output_;
    int nextPinNumber_ = 1;

    std::mutex mutex_;
    std::condition_variable space_;
    std::vector<Input> inputs_;
    std::unique_ptr<AVFormatContext, ContextDeleter> context_;
    IByteStreamTarget* target_ = nullptr;
    bool headerWritten_ = false;
    bool finished_ = false;
    bool failed_ = false;
    bool flushing_ = false;
    double delivered_ = 0;
};

}  // namespace platform::graph
