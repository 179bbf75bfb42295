// The Audio Renderer: plays Pcm16 through Qt Multimedia's QAudioSink on the default output
// device, or, where there is none, a null sink that consumes each block when the graph clock
// reaches its time, so a preview keeps real-time pace either way.
//
// With a device, the device is the graph's clock (DeviceClock): the graph's time is what the
// device has played (QAudioSink::processedUSecs, which the PulseAudio backend takes from the
// server's playback time, so the output latency is already out of it), and the video renderer
// shows each picture when the sound of its time is being heard. The end of stream, and with it
// the preview's completion, comes when the device has played the last sample. A device slow to
// start does not hold the pictures: the time runs on the system clock from the first picture
// until the device runs, and the sound it missed by then is dropped from the stream.
//
// Threads: Receive runs on the source's streaming thread. With a device it copies the block
// into a ring of kBufferSeconds and blocks while the ring is full (the first blocks are its
// pre-roll); the sink lives on the window thread, where a timer starts it with the clock and then
// writes the ring into it (push mode: Qt 6.4's PulseAudio pull mode stalls for good on some
// buffer sizes), padding with silence when the ring runs dry. Streaming threads never touch the
// sink. Flush releases a blocked Receive at once.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/renderers/PacedRenderer.h"

class QAudioSink;
class QIODevice;
class QTimer;

namespace platform::renderers {

struct AudioRing;
class DeviceClock;

class AudioRenderer final : public PacedRenderer {
  public:
    static constexpr double kBufferSeconds = 0.25;
    // The device's own buffer (the sound that is on its way out), and how often it is asked how
    // far it has played.
    static constexpr double kDeviceBufferSeconds = 0.1;
    static constexpr int kDevicePollMs = 4;
    // The most of the stream dropped from the ring at a time when the sound joins the clock.
    static constexpr std::int64_t kDropChunk = 1 << 16;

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
    // Window thread: starts the device with the clock, feeds it, tells the clock how far it is.
    void PollDevice();

    std::shared_ptr<AudioRing> ring_;
    std::shared_ptr<DeviceClock> clock_;
    double bytesPerSecond_ = 0;
    // Window thread only.
    QAudioSink* sink_ = nullptr;
    QIODevice* device_ = nullptr;
    QTimer* timer_ = nullptr;
    int frameBytes_ = 4;
    std::vector<std::uint8_t> scratch_;
};

}  // namespace platform::renderers
