// Small filters and producers that let graph tests see what streams: a producer of N synthetic
// samples (optionally failing, or endless until cancelled) and a sink that counts what arrives.
#pragma once

#include <QApplication>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/graph/Factories.h"
#include "platform/graph/Filter.h"
#include "platform/graph/FilterGraph.h"

namespace graphtest {

using namespace platform;
using namespace platform::graph;

inline MediaType RawVideoType() {
    MediaType t;
    t.major = MediaType::Major::Video;
    t.format = MediaType::Format::RawVideo;
    t.width = 1280;
    t.height = 720;
    t.fpsNum = 15;
    return t;
}

inline MediaType Pcm16Type() {
    MediaType t;
    t.major = MediaType::Major::Audio;
    t.format = MediaType::Format::Pcm16;
    t.sampleRate = 44100;
    t.channels = 2;
    return t;
}

// Video-like samples at 15 fps. frames < 0: endless (until Cancel). failAt >= 0: Error there.
class CountingProducer : public ISampleProducer {
  public:
    CountingProducer(MediaType type, int frames, int failAt = -1)
        : type_(type), frames_(frames), failAt_(failAt) {}
    MediaType Type() const override { return type_; }
    double Duration() const override { return frames_ < 0 ? 3600.0 : frames_ / 15.0; }
    FlowResult Next(Sample* sample) override {
        if (cancelled_) return FlowResult::Flushing;
        if (next_ == failAt_) return FlowResult::Error;
        if (frames_ >= 0 && next_ >= frames_) return FlowResult::EndOfStream;
        sample->index = next_;
        sample->count = 1;
        sample->start = next_ / 15.0;
        sample->stop = (next_ + 1) / 15.0;
        ++next_;
        return FlowResult::Ok;
    }
    void Cancel() override { cancelled_ = true; }

  private:
    MediaType type_;
    int frames_, failAt_;
    int next_ = 0;
    std::atomic<bool> cancelled_{false};
};

// A sink accepting one major type; counts samples, reports to the graph like a renderer does,
// and with paced = true waits for each sample's time on the graph clock.
class CountingSink : public FilterBase {
  public:
    explicit CountingSink(MediaType::Major major, bool paced = false)
        : FilterBase(QStringLiteral("Counting sink")), major_(major), paced_(paced) {
        AddPin(std::make_shared<InputPin>(this, QStringLiteral("In")));
    }
    bool IsSink() const override { return true; }
    bool AcceptsInput(const InputPin&, const MediaType& type) const override {
        return type.major == major_;
    }
    FlowResult Receive(InputPin&, const Sample& sample) override {
        if (flushing_) return FlowResult::Flushing;
        if (paced_ && !site_->Clock().WaitUntil(sample.start)) return FlowResult::Flushing;
        ++received;
        site_->SinkDelivered(this, sample.stop);
        return FlowResult::Ok;
    }
    FlowResult EndOfStream(InputPin&) override {
        ended = true;
        site_->SinkEndOfStream(this);
        return FlowResult::Ok;
    }
    void Flush() override { flushing_ = true; }

    std::atomic<int> received{0};
    std::atomic<bool> ended{false};

  private:
    MediaType::Major major_;
    bool paced_;
    std::atomic<bool> flushing_{false};
};

// One QApplication for the test binary (offscreen under ctest): the Video Renderer's window lives
// on its thread.
inline void EnsureApplication() {
    static int argc = 1;
    static char name[] = "reelsmith-graph-tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

inline std::shared_ptr<IPin> FirstPin(const std::shared_ptr<IBaseFilter>& filter,
                                      PIN_DIRECTION direction) {
    std::vector<std::shared_ptr<IPin>> pins;
    filter->EnumPins(&pins);
    for (auto& p : pins) {
        PIN_DIRECTION d;
        p->QueryDirection(&d);
        if (d == direction) return p;
    }
    return nullptr;
}

}  // namespace graphtest
