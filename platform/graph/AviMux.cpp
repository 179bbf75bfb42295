#include "platform/graph/AviMux.h"

#include <cstring>

#include "platform/graph/Factories.h"
#include "platform/ffmpeg/FfmpegPtr.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace platform::graph {
namespace {

constexpr int kIoBufferSize = 64 * 1024;

QString PinName(int number) { return QStringLiteral("Input %1").arg(number, 2, 10, QChar('0')); }

MediaType AviStreamType() {
    MediaType type;
    type.major = MediaType::Major::Stream;
    type.format = MediaType::Format::AviStream;
    return type;
}

}  // namespace

void AviMux::ContextDeleter::operator()(AVFormatContext* context) const {
    if (context->pb) {
        av_freep(&context->pb->buffer);
        avio_context_free(&context->pb);
    }
    avformat_free_context(context);
}

AviMux::AviMux() : FilterBase(QString::fromLatin1(kAviMuxName)) {
    output_ = std::make_shared<OutputPin>(this, QStringLiteral("AVI Out"), AviStreamType());
    AddPin(std::make_shared<InputPin>(this, PinName(nextPinNumber_++)));
    AddPin(output_);
}

AviMux::~AviMux() = default;

bool AviMux::AcceptsInput(const InputPin&, const MediaType& type) const {
    if (type.format == MediaType::Format::Mjpeg)
        return type.width > 0 && type.height > 0 && type.fpsNum > 0 && type.fpsDen > 0;
    if (type.format == MediaType::Format::Pcm16)
        return type.sampleRate > 0 && type.channels > 0 && type.channels <= 8;
    return false;
}

void AviMux::OnInputConnected(InputPin&) {
    AddPin(std::make_shared<InputPin>(this, PinName(nextPinNumber_++)));
}

HRESULT AviMux::Prepare(IGraphSite* site) {
    FilterBase::Prepare(site);
    std::lock_guard lock(mutex_);
    inputs_.clear();
    context_.reset();
    headerWritten_ = finished_ = failed_ = flushing_ = false;
    delivered_ = 0;
    for (const auto& pin : Pins())
        if (pin->Direction() == PINDIR_INPUT && pin->IsConnected())
            inputs_.push_back({static_cast<InputPin*>(pin.get()), -1, pin->Type(), {}, false});
    auto downstream = output_->Downstream();
    target_ = downstream ? dynamic_cast<IByteStreamTarget*>(downstream->Owner()) : nullptr;
    if (inputs_.empty() && !target_) return S_OK;  // not part of this run
    if (inputs_.empty() || !target_) return VFW_E_NOT_CONNECTED;

    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, "avi", nullptr) < 0 || !raw)
        return E_OUTOFMEMORY;
    context_.reset(raw);
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (!buffer) return E_OUTOFMEMORY;
    // A seek callback makes the context seekable, so the trailer patches the RIFF sizes and
    // writes the index.
    context_->pb = avio_alloc_context(buffer, kIoBufferSize, 1, this, nullptr, &AviMux::WritePacket,
                                      &AviMux::SeekPacket);
    if (!context_->pb) {
        av_free(buffer);
        return E_OUTOFMEMORY;
    }
    for (auto& input : inputs_) {
        AVStream* stream = avformat_new_stream(context_.get(), nullptr);
        if (!stream) return E_OUTOFMEMORY;
        AVCodecParameters* par = stream->codecpar;
        const MediaType& t = input.type;
        if (t.format == MediaType::Format::Mjpeg) {
            par->codec_type = AVMEDIA_TYPE_VIDEO;
            par->codec_id = AV_CODEC_ID_MJPEG;
            par->width = t.width;
            par->height = t.height;
            par->format = AV_PIX_FMT_YUVJ420P;
            stream->time_base = AVRational{t.fpsDen, t.fpsNum};
            stream->avg_frame_rate = AVRational{t.fpsNum, t.fpsDen};
            stream->r_frame_rate = stream->avg_frame_rate;
        } else {
            par->codec_type = AVMEDIA_TYPE_AUDIO;
            par->codec_id = AV_CODEC_ID_PCM_S16LE;
            par->sample_rate = t.sampleRate;
            av_channel_layout_default(&par->ch_layout, t.channels);
            par->bits_per_coded_sample = 16;
            par->block_align = 2 * t.channels;
            par->bit_rate = static_cast<std::int64_t>(t.sampleRate) * t.channels * 16;
            stream->time_base = AVRational{1, t.sampleRate};
        }
        input.stream = stream->index;
    }
    return S_OK;
}

AviMux::Input* AviMux::FindInput(const InputPin& pin) {
    for (auto& input : inputs_)
        if (input.pin == &pin) return &input;
    return nullptr;
}

FlowResult AviMux::Receive(InputPin& pin, const Sample& sample) {
    std::unique_lock lock(mutex_);
    Input* input = FindInput(pin);
    if (!input || !context_) return FlowResult::Error;
    if (input->ended) return FlowResult::EndOfStream;
    space_.wait(lock, [&] { return input->queue.size() < kQueueDepth || flushing_ || failed_; });
    if (flushing_) return FlowResult::Flushing;
    if (failed_) return FlowResult::Error;
    input->queue.push_back(sample);
    return DrainLocked();
}

FlowResult AviMux::EndOfStream(InputPin& pin) {
    std::unique_lock lock(mutex_);
    Input* input = FindInput(pin);
    if (!input || !context_) return FlowResult::Error;
    if (flushing_) return FlowResult::Flushing;
    if (failed_) return FlowResult::Error;
    input->ended = true;
    FlowResult drained = DrainLocked();
    if (drained != FlowResult::Ok) return drained;
    for (const auto& i : inputs_)
        if (!i.ended || !i.queue.empty()) return FlowResult::Ok;
    return FinishLocked();
}

FlowResult AviMux::DrainLocked() {
    // Write in stream-time order while every input has a sample queued or has ended.
    for (;;) {
        Input* earliest = nullptr;
        for (auto& input : inputs_) {
            if (input.queue.empty()) {
                if (!input.ended) return FlowResult::Ok;  // wait for that input
                continue;
            }
            if (!earliest || input.queue.front().start < earliest->queue.front().start)
                earliest = &input;
        }
        if (!earliest) return FlowResult::Ok;
        if (!WriteLocked(*earliest, earliest->queue.front())) {
            failed_ = true;
            space_.notify_all();
            return FlowResult::Error;
        }
        earliest->queue.pop_front();
        space_.notify_all();
    }
}

bool AviMux::WriteLocked(const Input& input, const Sample& sample) {
    if (!headerWritten_) {
        if (avformat_write_header(context_.get(), nullptr) < 0) return false;
        headerWritten_ = true;
    }
    auto packet = ffmpeg::MakePacket();
    if (!packet) return false;
    AVRational from;
    if (input.type.format == MediaType::Format::Mjpeg) {
        if (!sample.packet || av_packet_ref(packet.get(), sample.packet.get()) < 0) return false;
        packet->duration = 1;
        packet->flags |= AV_PKT_FLAG_KEY;
        from = AVRational{input.type.fpsDen, input.type.fpsNum};
    } else {
        const AVFrame* frame = sample.frame.get();
        if (!frame || !frame->data[0] || frame->nb_samples <= 0) return false;
        int size = frame->nb_samples * input.type.channels * 2;
        if (av_new_packet(packet.get(), size) < 0) return false;
        std::memcpy(packet->data, frame->data[0], size);
        packet->duration = frame->nb_samples;
        from = AVRational{1, input.type.sampleRate};
    }
    packet->stream_index = input.stream;
    packet->pts = packet->dts = sample.index;
    av_packet_rescale_ts(packet.get(), from, context_->streams[input.stream]->time_base);
    if (av_write_frame(context_.get(), packet.get()) < 0 || context_->pb->error < 0) return false;
    delivered_ = std::max(delivered_, sample.stop);
    target_->Delivered(delivered_);
    return true;
}

FlowResult AviMux::FinishLocked() {
    if (finished_) return FlowResult::Ok;
    finished_ = true;
    bool ok = headerWritten_ || avformat_write_header(context_.get(), nullptr) >= 0;
    headerWritten_ = headerWritten_ || ok;
    ok = ok && av_write_trailer(context_.get()) >= 0;
    if (ok) avio_flush(context_->pb);
    ok = ok && context_->pb->error >= 0;
    if (!ok || FAILED(target_->Finish())) {
        failed_ = true;
        return FlowResult::Error;
    }
    return FlowResult::Ok;
}

int AviMux::WritePacket(void* opaque, std::uint8_t* data, int size) {
    auto* self = static_cast<AviMux*>(opaque);
    return self->target_ ? self->target_->Write(data, size) : AVERROR(EIO);
}

std::int64_t AviMux::SeekPacket(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<AviMux*>(opaque);
    return self->target_ ? self->target_->Seek(offset, whence) : AVERROR(EIO);
}

void AviMux::Flush() {
    {
        std::lock_guard lock(mutex_);
        flushing_ = true;
    }
    space_.notify_all();
}

void AviMux::Stop() {
    std::lock_guard lock(mutex_);
    inputs_.clear();
    context_.reset();
    target_ = nullptr;
}

std::shared_ptr<IBaseFilter> CreateAviMux() { return std::make_shared<AviMux>(); }

}  // namespace platform::graph
