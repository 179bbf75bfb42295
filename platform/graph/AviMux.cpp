/*
 * Merges the samples of several input pins into one container and sends the resulting bytes to the
 * filter behind the output pin. Prepare builds the libavformat context with one stream per
 * connected input; Receive and EndOfStream then change an input's queue or ended flag and enter
 * WriteDue, where one thread at a time drains the queues by start time. The header goes out just
 * before the first packet and the trailer once all inputs have ended. Muxer callbacks carry the
 * bytes to the target, and a second set lets the muxer read them back. After Stop, Prepare must
 * run again before samples are taken.
 */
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

// Pads with zeros to two digits: 3 gives "Input 03" and 12 gives "Input 12".
QString PinName(int number) { return QStringLiteral("Input %1").arg(number, 2, 10, QChar('0')); }

MediaType AviStreamType() {
    MediaType type;
    type.major = MediaType::Major::Stream;
    type.format = MediaType::Format::AviStream;
    return type;
}

}  // namespace

// Keeps the `container` pointer, not a copy, so the string must outlive the filter; the factories
// at the end pass literals. The output pin takes the first word of the name, so "MP4 Mux" gets
// "MP4 Out".
AviMux::AviMux(const char* name, const char* container)
    : FilterBase(QString::fromLatin1(name)), container_(container) {
    const bool avi = std::strcmp(container_, "avi") == 0;
    output_ = std::make_shared<OutputPin>(
        this,
        avi ? QStringLiteral("AVI Out") : QString::fromLatin1(name).section(' ', 0, 0) + " Out",
        AviStreamType());
    AddPin(std::make_shared<InputPin>(this, PinName(nextPinNumber_++)));
    AddPin(output_);
}

AviMux::~AviMux() = default;

// Outside AVI, the codec must get a definite 1 from avformat_query_codec; 0 (cannot be stored) and
// a negative answer (not known) both refuse the type. The rate checks matter to Prepare, which
// uses these numbers as denominators of time bases and frame rates.
bool AviMux::AcceptsInput(const InputPin&, const MediaType& type) const {
    if (std::strcmp(container_, "avi") != 0)
        return type.format == MediaType::Format::Coded && type.codec &&
               avformat_query_codec(av_guess_format(container_, nullptr, nullptr),
                                    type.codec->codec_id, FF_COMPLIANCE_NORMAL) == 1 &&
               (type.major == MediaType::Major::Audio ? type.sampleRate > 0
                                                      : type.fpsNum > 0 && type.fpsDen > 0);
    if (type.format == MediaType::Format::Mjpeg)
        return type.width > 0 && type.height > 0 && type.fpsNum > 0 && type.fpsDen > 0;
    if (type.format == MediaType::Format::Pcm16)
        return type.sampleRate > 0 && type.channels > 0 && type.channels <= 8;
    return false;
}

// The number only grows, so no two inputs share a name: the constructor takes 1, and the first
// connection adds "Input 02".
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
    // Streams are later created by walking inputs_, so the order of the pins decides the order of
    // the streams in the file.
    for (const auto& pin : Pins())
        if (pin->Direction() == PINDIR_INPUT && pin->IsConnected())
            inputs_.push_back({static_cast<InputPin*>(pin.get()), -1, pin->Type(), {}, false});
    auto downstream = output_->Downstream();
    // A downstream filter that is no byte stream target gives null here and is treated like an
    // unconnected output.
    target_ = downstream ? dynamic_cast<IByteStreamTarget*>(downstream->Owner()) : nullptr;
    if (inputs_.empty() && !target_) return S_OK;  // not part of this run
    // Just one side is connected: there is either nothing to write or nowhere to write it.
    if (inputs_.empty() || !target_) return VFW_E_NOT_CONNECTED;

    // Seekable, so the trailer patches the RIFF sizes and writes the index.
    context_ = ffmpeg::MakeCustomOutput(container_, kIoBufferSize, this, &AviMux::WritePacket,
                                        &AviMux::SeekPacket);
    if (!context_) return E_OUTOFMEMORY;
    // The MP4 muxer reads its file back to move the index to the front.
    context_->opaque = this;
    context_->io_open = &AviMux::OpenReadBack;
    context_->io_close2 = &AviMux::CloseReadBack;
    for (auto& input : inputs_) {
        AVStream* stream = avformat_new_stream(context_.get(), nullptr);
        if (!stream) return E_OUTOFMEMORY;
        AVCodecParameters* par = stream->codecpar;
        const MediaType& t = input.type;
        if (t.format == MediaType::Format::Coded) {
            if (avcodec_parameters_copy(par, t.codec.get()) < 0) return E_OUTOFMEMORY;
            // The copied tag may belong to another container; zero lets the muxer choose its own
            // for this codec.
            par->codec_tag = 0;
            if (t.major == MediaType::Major::Video) {
                stream->time_base = AVRational{t.fpsDen, t.fpsNum};
                stream->avg_frame_rate = AVRational{t.fpsNum, t.fpsDen};
                stream->r_frame_rate = stream->avg_frame_rate;
            } else {
                stream->time_base = AVRational{1, t.sampleRate};
            }
        } else if (t.format == MediaType::Format::Mjpeg) {
            par->codec_type = AVMEDIA_TYPE_VIDEO;
            par->codec_id = AV_CODEC_ID_MJPEG;
            par->width = t.width;
            par->height = t.height;
            par->format = AV_PIX_FMT_YUVJ420P;
            // One tick is one frame, so a frame's index can serve as its timestamp: at 30000/1001
            // fps the time base is 1001/30000, and frame 30 lies at 1.001 s.
            stream->time_base = AVRational{t.fpsDen, t.fpsNum};
            stream->avg_frame_rate = AVRational{t.fpsNum, t.fpsDen};
            stream->r_frame_rate = stream->avg_frame_rate;
        } else {
            par->codec_type = AVMEDIA_TYPE_AUDIO;
            par->codec_id = AV_CODEC_ID_PCM_S16LE;
            par->sample_rate = t.sampleRate;
            av_channel_layout_default(&par->ch_layout, t.channels);
            par->bits_per_coded_sample = 16;
            // A block is one 16-bit sample for each channel. Stereo at 48000 Hz gives 4 bytes a
            // block and 1536000 bits a second, the latter multiplied in 64 bits.
            par->block_align = 2 * t.channels;
            par->bit_rate = static_cast<std::int64_t>(t.sampleRate) * t.channels * 16;
            stream->time_base = AVRational{1, t.sampleRate};
        }
        input.stream = stream->index;
        // Matroska keeps no encoder delay for AAC and refuses its primed first frame's time
        // below zero: the whole file moves by that delay instead, as the picture shows on.
        if (t.format == MediaType::Format::Coded && std::strcmp(container_, "matroska") == 0 &&
            t.major == MediaType::Major::Audio && t.codec->initial_padding > 0)
            context_->output_ts_offset =
                std::max(context_->output_ts_offset,
                         av_rescale(t.codec->initial_padding, AV_TIME_BASE, t.sampleRate));
    }
    return S_OK;
}

// Null for a pin that was not connected at Prepare, and for every pin after Stop, when inputs_ is
// empty.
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
    // The wait releases the lock, which lets the writer take samples out. `input` stays valid
    // across it because inputs_ does not change size before Stop. Flush and a failed writer also
    // end the wait, and the two checks below tell them apart, flushing first.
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
    // This can release the other inputs: once ended, an empty queue no longer holds them back, so
    // this call may have a backlog to write.
    input->ended = true;
    return WriteDue(lock);
}

// Compares only the front samples, so it counts on each queue being in start order. With video at
// 0.040 and audio at 0.021 the audio goes first; on a tie the strict comparison keeps the input
// that comes earlier in inputs_. If audio is empty but not ended, the answer is null although
// video is waiting.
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

// Entered with the lock held and left with it held on every path, though it is released around
// each write. writing_ marks the one writer and must be cleared before each return below, or no
// later push would write again.
FlowResult AviMux::WriteDue(std::unique_lock<std::mutex>& lock) {
    if (writing_) return FlowResult::Ok;  // the writer takes this sample in its turn
    writing_ = true;
    bool ok = true;
    for (;;) {
        // Looked at on each pass, since Flush can set the flag while the lock is released for a
        // write.
        if (flushing_) {
            writing_ = false;
            return FlowResult::Flushing;
        }
        if (Input* next = NextDueLocked()) {
            const Sample sample = std::move(next->queue.front());
            next->queue.pop_front();
            // All waiters are woken because the inputs share one condition variable; waking a
            // single one might pick a thread whose own queue is still full.
            space_.notify_all();
            lock.unlock();
            // `*next` is read here without the lock. That works because WriteSample uses only its
            // type and stream number, while other threads touch just the queue and the ended flag.
            ok = WriteSample(*next, sample);
            lock.lock();
            if (!ok) break;
            continue;
        }
        // Nothing is due, so if all inputs have ended, their queues are empty too and only the
        // trailer is left.
        const bool allEnded =
            std::all_of(inputs_.begin(), inputs_.end(), [](const Input& i) { return i.ended; });
        if (!allEnded || finished_) {
            writing_ = false;
            return FlowResult::Ok;
        }
        // Set before the trailer is tried, so a repeated end of stream on some pin does not write
        // a second one.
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
    // Wakes the pushes blocked on full queues, which then answer Error. As failed_ is set under
    // the lock, no further push reaches WriteDue, and lastError_ cannot change while it is read
    // below with the lock released.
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

// Runs before the first packet, or from WriteTrailer when the inputs ended without a sample. With
// faststart the MP4 muxer opens the output a second time while writing the trailer, which leads to
// OpenReadBack.
bool AviMux::WriteHeader() {
    ffmpeg::Dictionary options;
    if (std::strcmp(container_, "mp4") == 0) options.Set("movflags", "+faststart");
    lastError_ = avformat_write_header(context_.get(), options.Address());
    if (lastError_ < 0) return false;
    headerWritten_ = true;
    return true;
}

bool AviMux::WriteSample(const Input& input, const Sample& sample) {
    if (!headerWritten_ && !WriteHeader()) return false;
    auto packet = ffmpeg::MakePacket();
    if (!packet) {
        lastError_ = AVERROR(ENOMEM);
        return false;
    }
    AVRational from;
    // Preset for the bare `return false` exits below, so a missing packet or frame is reported as
    // an invalid argument. WritePacketOut replaces it with the real result.
    lastError_ = AVERROR(EINVAL);
    if (input.type.format == MediaType::Format::Coded) {
        // The encoder's own timestamps, in the type's time base.
        if (!sample.packet || av_packet_ref(packet.get(), sample.packet.get()) < 0) return false;
        packet->stream_index = input.stream;
        const AVRational base = input.type.major == MediaType::Major::Video
                                    ? AVRational{input.type.fpsDen, input.type.fpsNum}
                                    : AVRational{1, input.type.sampleRate};
        return WritePacketOut(packet.get(), base, sample.stop);
    }
    if (input.type.format == MediaType::Format::Mjpeg) {
        if (!sample.packet || av_packet_ref(packet.get(), sample.packet.get()) < 0) return false;
        // The new reference has timing fields of its own, so a packet shared by many frames can
        // get a different time for each. Every MJPEG picture decodes alone, hence the key flag.
        packet->duration = 1;
        packet->flags |= AV_PKT_FLAG_KEY;
        from = AVRational{input.type.fpsDen, input.type.fpsNum};
    } else {
        const AVFrame* frame = sample.frame.get();
        if (!frame || !frame->data[0] || frame->nb_samples <= 0) return false;
        // Interleaved 16-bit samples, all channels in data[0]: 1024 stereo samples make 4096
        // bytes.
        int size = frame->nb_samples * input.type.channels * 2;
        if (av_new_packet(packet.get(), size) < 0) return false;
        std::memcpy(packet->data, frame->data[0], size);
        packet->duration = frame->nb_samples;
        from = AVRational{1, input.type.sampleRate};
    }
    packet->stream_index = input.stream;
    // The index counts ticks of `from`: frames for video, samples for audio, where 48000 at 48 kHz
    // is one second. Nothing is reordered, so decoding and presentation times are equal.
    packet->pts = packet->dts = sample.index;
    return WritePacketOut(packet.get(), from, sample.stop);
}

bool AviMux::WritePacketOut(AVPacket* packet, AVRational from, double stop) {
    // Writing the header may replace the time base asked for in Prepare, so the stream's present
    // one is read here. Tick 30 at 25 fps becomes 1200 in a stream that counts milliseconds.
    av_packet_rescale_ts(packet, from, context_->streams[packet->stream_index]->time_base);
    // NextDueLocked has already interleaved the packets, so the muxer need not buffer and sort
    // them. The I/O context is checked as well, because a failed buffered write may show only in
    // its error field.
    lastError_ = av_write_frame(context_.get(), packet);
    if (lastError_ >= 0 && context_->pb->error < 0) lastError_ = context_->pb->error;
    if (lastError_ < 0) return false;
    // Inputs overlap, so stop times can step back: after video up to 0.080, audio up to 0.064
    // still reports 0.080.
    delivered_ = std::max(delivered_, stop);
    target_->Delivered(delivered_);
    return true;
}

bool AviMux::WriteTrailer() {
    if (!headerWritten_ && !WriteHeader()) return false;
    lastError_ = av_write_trailer(context_.get());
    if (lastError_ < 0) return false;
    // Empties the I/O buffer before the error check, so that the last bytes have reached the
    // target, or failed, before Finish is called.
    avio_flush(context_->pb);
    lastError_ = context_->pb->error;
    if (lastError_ < 0) return false;
    // The writer reports its own failure to put the file in place.
    return SUCCEEDED(target_->Finish());
}

// Codes that are not negative become 0, as when the trailer was written but Finish failed.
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
        // Set under the lock, so a push between testing its condition and going to sleep cannot
        // miss the wake-up. It stays set until the next Prepare.
        flushing_ = true;
    }
    space_.notify_all();
}

// Pushes must have returned by now, since the writer uses context_ and target_ with the lock
// released.
void AviMux::Stop() {
    std::lock_guard lock(mutex_);
    inputs_.clear();
    context_.reset();
    target_ = nullptr;
}

// A reading I/O context over the file written so far, with a position of its own.
namespace {
struct ReadBack {
    IByteStreamTarget* target;
    std::int64_t position = 0;
};
int ReadBackPacket(void* opaque, std::uint8_t* data, int size) {
    auto* back = static_cast<ReadBack*>(opaque);
    const int n = back->target->ReadAt(back->position, data, size);
    if (n > 0) back->position += n;
    // A libavformat read callback must signal the end with AVERROR_EOF, while ReadAt answers 0
    // there.
    return n == 0 ? AVERROR_EOF : n;
}
// Moves only this reader's position, never the target's write offset. With 1000 bytes written,
// SEEK_END and -100 give 900; an unknown whence becomes -1 and is refused like any negative
// position, leaving the old one in place.
std::int64_t SeekReadBack(void* opaque, std::int64_t offset, int whence) {
    auto* back = static_cast<ReadBack*>(opaque);
    const std::int64_t size = back->target->Seek(0, AVSEEK_SIZE);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return size;
    const std::int64_t to = whence == SEEK_SET   ? offset
                            : whence == SEEK_CUR ? back->position + offset
                            : whence == SEEK_END ? size + offset
                                                 : -1;
    if (to < 0) return AVERROR(EINVAL);
    back->position = to;
    return to;
}
}  // namespace

// Serves only reads, whatever name the muxer asks for, since the target is the one file there is.
// On success the I/O context holds the buffer and the ReadBack until CloseReadBack; on failure
// both are freed here, and either may be null.
int AviMux::OpenReadBack(AVFormatContext* context, AVIOContext** pb, const char*, int flags,
                         AVDictionary**) {
    auto* self = static_cast<AviMux*>(context->opaque);
    if (!self || !self->target_ || (flags & AVIO_FLAG_WRITE)) return AVERROR(ENOSYS);
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    auto* back = new (std::nothrow) ReadBack{self->target_};
    *pb = buffer && back ? avio_alloc_context(buffer, kIoBufferSize, 0, back, &ReadBackPacket,
                                              nullptr, &SeekReadBack)
                         : nullptr;
    if (*pb) return 0;
    av_free(buffer);
    delete back;
    return AVERROR(ENOMEM);
}

int AviMux::CloseReadBack(AVFormatContext*, AVIOContext* pb) {
    if (!pb) return 0;
    // The ReadBack and the buffer are reached through the context, so they go first. The buffer is
    // taken from pb because libavformat may have replaced the one allocated at opening.
    delete static_cast<ReadBack*>(pb->opaque);
    av_freep(&pb->buffer);
    avio_context_free(&pb);
    return 0;
}

std::shared_ptr<IBaseFilter> CreateAviMux() { return std::make_shared<AviMux>(kAviMuxName, "avi"); }
std::shared_ptr<IBaseFilter> CreateMp4Mux() { return std::make_shared<AviMux>(kMp4MuxName, "mp4"); }
std::shared_ptr<IBaseFilter> CreateWebmMux() {
    return std::make_shared<AviMux>(kWebmMuxName, "webm");
}
std::shared_ptr<IBaseFilter> CreateMatroskaMux() {
    return std::make_shared<AviMux>(kMatroskaMuxName, "matroska");
}

}  // namespace platform::graph
