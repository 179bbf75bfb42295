#include "platform/renderers/AudioRenderer.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/graph/Factories.h"
#include "platform/renderers/DeviceClock.h"
#include "platform/renderers/Renderers.h"

namespace platform::renderers {

using namespace platform::graph;

// Bounded byte ring between the streaming thread (Write) and the window thread, which hands its
// bytes to the device (Read). Thread-safe.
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
    frameBytes_ = type.channels * 2;
    const double bytesPerSecond = static_cast<double>(type.sampleRate) * frameBytes_;
    // Whole frames, so that every read of the ring is whole frames.
    const auto ringBytes =
        std::max<std::size_t>(4096, static_cast<std::size_t>(bytesPerSecond * kBufferSeconds)) /
        frameBytes_ * frameBytes_;
    ring_ = std::make_shared<AudioRing>(ringBytes);
    clock_ = std::make_shared<DeviceClock>(bytesPerSecond, frameBytes_);
    bytesPerSecond_ = bytesPerSecond;
    sink_ = new QAudioSink(output, format);
    sink_->setBufferSize(static_cast<qsizetype>(bytesPerSecond * kDeviceBufferSeconds) /
                         frameBytes_ * frameBytes_);
    // The device starts with the clock: the ring then already holds the pre-rolled sound, so the
    // first thing played is the stream's first sample. The clock does not wait for the device: a
    // device slow to start joins it late, and its sound is trimmed to the time (DeviceClock).
    site->Clock().SetSource(clock_);
    timer_ = new QTimer;
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setInterval(kDevicePollMs);
    QObject::connect(timer_, &QTimer::timeout, [this] { PollDevice(); });
    timer_->start();
    return S_OK;
}

void AudioRenderer::PollDevice() {
    if (!sink_ || !clock_ || !site_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!device_) {
        if (!site_->Clock().Started()) return;
        device_ = sink_->start();
        if (!device_ || sink_->error() != QAudio::NoError) {
            device_ = nullptr;
            CloseDevice();
            clock_->Abandon(now);  // the pictures go on by the system clock
            return;
        }
    }
    // A device that joined the clock late owes the sound it missed: drop it from the stream.
    for (std::int64_t owed = clock_->Owed(); owed > 0;) {
        scratch_.resize(static_cast<std::size_t>(
            std::min<std::int64_t>(owed, kDropChunk / frameBytes_ * frameBytes_)));
        const std::size_t n = ring_->Read(scratch_.data(), scratch_.size());
        if (n == 0) break;
        clock_->Dropped(static_cast<std::int64_t>(n));
        owed -= static_cast<std::int64_t>(n);
    }
    // Fill what the device has room for: the stream's sound, then silence where the stream has
    // none ready yet, so the device never runs dry and its time never stops for long. While the
    // sound still owes (or is early), silence stands in for the stream and the time runs on.
    const qsizetype room = sink_->bytesFree() / frameBytes_ * frameBytes_;
    if (room > 0) {
        const std::int64_t owed = clock_->Owed();
        const qint64 fill = owed > 0 ? room : std::min<qint64>(room, -owed);
        const qint64 size = fill > 0 ? fill : room;
        scratch_.resize(static_cast<std::size_t>(size));
        const std::size_t n = fill > 0 ? 0 : ring_->Read(scratch_.data(), scratch_.size());
        std::memset(scratch_.data() + n, 0, scratch_.size() - n);
        const qint64 written = device_->write(reinterpret_cast<const char*>(scratch_.data()), size);
        if (written > 0 && fill > 0)
            clock_->Filled(written);
        else if (written > 0)
            clock_->Handed(std::min<qint64>(static_cast<qint64>(n), written), written);
    }
    const double played = static_cast<double>(sink_->processedUSecs()) * 1e-6;
    clock_->Played(static_cast<std::int64_t>(played * bytesPerSecond_), now);
}

FlowResult AudioRenderer::Receive(InputPin& pin, const Sample& sample) {
    if (Flushing()) return FlowResult::Flushing;
    Ready();
    if (ring_ && sample.frame && sample.frame->data[0]) {
        // The device keeps the time: the ring's bound paces this thread.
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
    device_ = nullptr;  // owned by the sink
    if (!sink_ && !timer_) return;
    auto* app = QCoreApplication::instance();
    const bool here = app && QThread::currentThread() == app->thread();
    if (timer_) {
        if (here)
            delete timer_;
        else if (app)
            timer_->deleteLater();
    }
    if (sink_) {
        if (here) {
            sink_->stop();
            delete sink_;
        } else if (app) {
            sink_->deleteLater();
        }
    }
    timer_ = nullptr;
    sink_ = nullptr;
}

std::shared_ptr<IBaseFilter> CreateAudioRenderer() { return std::make_shared<AudioRenderer>(); }

}  // namespace platform::renderers
