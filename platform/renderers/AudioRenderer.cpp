#include "platform/renderers/AudioRenderer.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/graph/Factories.h"
#include "platform/renderers/Renderers.h"

namespace platform::renderers {

using namespace platform::graph;

// Bounded byte ring between the streaming thread (Write) and the device (Read). Thread-safe.
struct AudioRing {
    explicit AudioRing(std::size_t capacity) : bytes(capacity) {}

    // Blocks while full; false once flushed.
    bool Write(const std::uint8_t* data, std::size_t size) {
        std::unique_lock lock(mutex);
        while (size > 0) {
            space.wait(lock, [&] { return flushed || used < bytes.size(); });
            if (flushed) return false;
            std::size_t n = std::min(size, bytes.size() - used);
            for (std::size_t i = 0; i < n; ++i) bytes[(head + used + i) % bytes.size()] = data[i];
            used += n;
            data += n;
            size -= n;
        }
        return true;
    }
    std::size_t Read(std::uint8_t* data, std::size_t size) {
        std::size_t n;
        {
            std::lock_guard lock(mutex);
            n = std::min(size, used);
            for (std::size_t i = 0; i < n; ++i) data[i] = bytes[(head + i) % bytes.size()];
            head = (head + n) % bytes.size();
            used -= n;
        }
        space.notify_all();
        return n;
    }
    void Flush() {
        {
            std::lock_guard lock(mutex);
            flushed = true;
        }
        space.notify_all();
    }

    std::mutex mutex;
    std::condition_variable space;
    std::vector<std::uint8_t> bytes;
    std::size_t head = 0, used = 0;
    bool flushed = false;
};

namespace {

// What the sink pulls from: the ring, with silence when it runs dry so the device keeps going.
class RingDevice final : public QIODevice {
  public:
    explicit RingDevice(std::shared_ptr<AudioRing> ring) : ring_(std::move(ring)) {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return 4096 + QIODevice::bytesAvailable(); }

  protected:
    qint64 readData(char* data, qint64 maxSize) override {
        if (maxSize <= 0) return 0;
        auto* out = reinterpret_cast<std::uint8_t*>(data);
        std::size_t n = ring_->Read(out, static_cast<std::size_t>(maxSize));
        std::memset(out + n, 0, static_cast<std::size_t>(maxSize) - n);
        return maxSize;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    std::shared_ptr<AudioRing> ring_;
};

}  // namespace

AudioRenderer::AudioRenderer() : PacedRenderer(QString::fromLatin1(kAudioRendererName)) {
    AddPin(std::make_shared<InputPin>(this, QStringLiteral("Audio Input pin (rendered)")));
}

AudioRenderer::~AudioRenderer() {
    if (ring_) ring_->Flush();
    CloseDevice();
}

bool AudioRenderer::AcceptsInput(const InputPin&, const MediaType& type) const {
    return type.format == MediaType::Format::Pcm16 && type.sampleRate > 0 && type.channels > 0;
}

HRESULT AudioRenderer::Prepare(IGraphSite* site) {
    PacedRenderer::Prepare(site);
    CloseDevice();
    if (!HasConnectedInput()) return S_OK;
    auto* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return S_OK;  // null sink
    QAudioDevice output = QMediaDevices::defaultAudioOutput();
    if (output.isNull()) return S_OK;
    const MediaType& type = Pins().front()->Type();
    QAudioFormat format;
    format.setSampleRate(type.sampleRate);
    format.setChannelCount(type.channels);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!output.isFormatSupported(format)) return S_OK;
    std::size_t bytesPerSecond = static_cast<std::size_t>(type.sampleRate) * type.channels * 2;
    ring_ = std::make_shared<AudioRing>(
        std::max<std::size_t>(4096, static_cast<std::size_t>(bytesPerSecond * kBufferSeconds)));
    device_ = new RingDevice(ring_);
    device_->open(QIODevice::ReadOnly);
    sink_ = new QAudioSink(output, format);
    sink_->start(device_);
    if (sink_->error() != QAudio::NoError) CloseDevice();
    return S_OK;
}

FlowResult AudioRenderer::Receive(InputPin& pin, const Sample& sample) {
    if (Flushing()) return FlowResult::Flushing;
    if (ring_ && sample.frame && sample.frame->data[0]) {
        std::size_t size =
            static_cast<std::size_t>(sample.frame->nb_samples) * pin.Type().channels * 2;
        if (!ring_->Write(sample.frame->data[0], size)) return FlowResult::Flushing;
    } else if (!WaitUntil(sample.start)) {
        return FlowResult::Flushing;  // null sink: consumed when due
    }
    return Delivered(sample);
}

void AudioRenderer::Flush() {
    PacedRenderer::Flush();
    if (ring_) ring_->Flush();
}

void AudioRenderer::Stop() { CloseDevice(); }

void AudioRenderer::CloseDevice() {
    if (!sink_ && !device_) return;
    auto* app = QCoreApplication::instance();
    bool here = app && QThread::currentThread() == app->thread();
    if (sink_) {
        if (here) {
            sink_->stop();
            delete sink_;
        } else if (app) {
            sink_->deleteLater();
        }
    }
    if (device_) {
        if (here)
            delete device_;
        else if (app)
            device_->deleteLater();
    }
    sink_ = nullptr;
    device_ = nullptr;
}

std::shared_ptr<IBaseFilter> CreateAudioRenderer() { return std::make_shared<AudioRenderer>(); }

}  // namespace platform::renderers
