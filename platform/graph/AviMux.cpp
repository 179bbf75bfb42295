#include "platform/graph/AviMux.h"

#include <algorithm>
#include <cstring>

#include "platform/ffmpeg/FfmpegPtr.h"
#include "platform/graph/Factories.h"

extern "C" {
#include <libavformat/avformat.h>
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
    headerWritten_ = writing_ = finished_ = failed_ = flushing_ = false;
    delivered_ = 0;
    lastError_ = 0;
    for (const auto& pin : Pins())
        if (pin->Direction() == PINDIR_INPUT && pin->IsConnected())
            inputs_.push_back({static_cast<InputPin*>(pin.get()), -1, pin->Type(), {}, false});
    auto downstream = output_->Downstream();
    target_ = downstream ? dynamic_cast<IByteStreamTarget*>(downstream->Owner()) : nullptr;
    if (inputs_.empty() && !target_) return S_OK;  // not part of this run
    if (inputs_.empty() || !target_) return VFW_E_NOT_CONNECTED;

    // Seekable, so the trailer patches the RIFF sizes and writes the index.
    context_ = ffmpeg::MakeCustomOutput("avi", kIoBufferSize, this, &AviMux::WritePacket,
                                        &AviMux::SeekPacket);
    if (!context_) return E_OUTOFMEMORY;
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
    return WriteDue(lock);
}

FlowResult AviMux::EndOfStream(InputPin& pin) {
    std::unique_lock lock(mutex_);
    Input* input = FindInput(pin);
    if (!input || !context_) return FlowResult::Error;
    if (flushing_) return FlowResult::Flushing;
    if (failed_) return FlowResult::Error;
    input->ended = true;
    return WriteDue(lock);
}

AviMux::Input* AviMux::NextDueLocked() {
    Input* earliest = nullptr;
    for (auto& input : inputs_) {
        if (input.queue.empty()) {
            if (!input.ended) return nullptr;  // wait for that input
            continue;
        }
        if (!earliest || input.queue.front().start < earliest->queue.front().start)
            earliest = &input;
    }
    return earliest;
}

FlowResult AviMux::WriteDue(std::unique_lock<std::mutex>& lock) {
    if (writing_) return FlowResult::Ok;  // the writer takes this sample in its turn
    writing_ = true;
    bool ok = true;
    for (;;) {
        if (flushing_) {
            writing_ = false;
            return FlowResult::Flushing;
        }
        if (Input* next = NextDueLocked()) {
            const Sample sample = std::move(next->queue.front());
            next->queue.pop_front();
            space_.notify_all();
            lock.unlock();
            ok = WriteSample(*next, sample);
            lock.lock();
            if (!ok) break;
            continue;
        }
        const bool allEnded =
            std::all_of(inputs_.begin(), inputs_.end(), [](const Input& i) { return i.ended; });
        if (!allEnded || finished_) {
            writing_ = false;
            return FlowResult::Ok;
        }
        finished_ = true;
        lock.unlock();
        ok = WriteTrailer();
        lock.lock();
        if (ok) {
            writing_ = false;
            return FlowResult::Ok;
        }
        break;
    }
    failed_ = true;
    writing_ = false;
    space_.notify_all();
    lock.unlock();
    // The File writer has told the graph why when the file itself failed; this is for the mux's
    // own failures.
    ReportFailure(MuxFailure(lastError_));
    lock.lock();
    return FlowResult::Error;
}

bool AviMux::WriteSample(const Input& input, const Sample& sample) {
    if (!headerWritten_) {
        lastError_ = avformat_write_header(context_.get(), nullptr);
        if (lastError_ < 0) return false;
        headerWritten_ = true;
    }
    auto packet = ffmpeg::MakePacket();
    if (!packet) {
        lastError_ = AVERROR(ENOMEM);
        return false;
    }
    AVRational from;
    lastError_ = AVERROR(EINVAL);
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
    lastError_ = av_write_frame(context_.get(), packet.get());
    if (lastError_ >= 0 && context_->pb->error < 0) lastError_ = context_->pb->error;
    if (lastError_ < 0) return false;
    delivered_ = std::max(delivered_, sample.stop);
    target_->Delivered(delivered_);
    return true;
}

bool AviMux::WriteTrailer() {
    lastError_ = headerWritten_ ? 0 : avformat_write_header(context_.get(), nullptr);
    if (lastError_ < 0) return false;
    headerWritten_ = true;
    lastError_ = av_write_trailer(context_.get());
    if (lastError_ < 0) return false;
    avio_flush(context_->pb);
    lastError_ = context_->pb->error;
    if (lastError_ < 0) return false;
    // The writer reports its own failure to put the file in place.
    return SUCCEEDED(target_->Finish());
}

StreamFailure AviMux::MuxFailure(int error) const {
    StreamFailure failure;
    failure.kind = StreamFailure::Kind::Write;
    failure.hr = E_FAIL;
    failure.error = error < 0 ? error : 0;
    if (target_) failure.file = target_->TargetFile();
    return failure;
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
