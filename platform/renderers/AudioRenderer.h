// The Audio Renderer: plays Pcm16 through Qt Multimedia's QAudioSink on the default output
// device, or, where there is none, a null sink that consumes each block when the graph clock
// reaches its time, so a preview keeps real-time pace either way.
//
// Threads: Receive runs on the source's streaming thread. With a device it copies the block
// into a ring of kBufferSeconds and blocks while the ring is full; the sink, created and driven
// on the window thread in pull mode, reads the ring there. Streaming threads never touch the
// sink. Flush releases a blocked Receive at once.
#pragma once

#include "platform/renderers/PacedRenderer.h"

class QAudioSink;
class QIODevice;

namespace platform::renderers {

struct AudioRing;

class AudioRenderer final : public PacedRenderer {
  public:
    static constexpr double kBufferSeconds = 0.25;

    AudioRenderer();
    ~AudioRenderer() override;

    bool AcceptsInput(const InputPin& pin, const MediaType& type) const override;
    // Opens the default device (window thread); without one the null sink is used.
    HRESULT Prepare(IGraphSite* site) override;
    FlowResult Receive(InputPin& pin, const Sample& sample) override;
    void Flush() override;
    void Stop() override;

    // Whether a device is playing (false: the null sink).
    bool HasDevice() const { return sink_ != nullptr; }

  private:
    void CloseDevice();

    std::shared_ptr<AudioRing> ring_;
    QAudioSink* sink_ = nullptr;
    QIODevice* device_ = nullptr;
};

}  // namespace platform::renderers
