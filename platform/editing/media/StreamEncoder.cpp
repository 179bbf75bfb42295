#include "platform/editing/media/StreamEncoder.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "platform/ffmpeg/ErrorText.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace platform::editing::media {
namespace {

// libx264's speed preset. A held picture costs no encoding at any preset (EncodedStreams.cpp);
// the preset decides the key frames' and the clips' cost and size. On the reference show
// (1280x720, 30 fps, 25 frames per image, 15 cores) "veryfast" made the smallest file and was
// near the fastest: superfast 0.75 s / 4.4 MB, veryfast 0.85 s / 1.23 MB, faster 1.0 s /
// 1.27 MB, medium 1.4 s / 1.40 MB (measured).
constexpr const char* kX264Preset = "veryfast";
// libvpx-vp9's speed ("cpu-used", 0 slowest .. 8 fastest) under the "realtime" deadline: the
// "good" deadline took six times the MP4's time for the same show (its speed stops at 5);
// realtime 5 takes about 1.3 times, for a file a quarter larger than the MP4 (measured).
constexpr const char* kVp9Speed = "5";
constexpr std::int64_t kAacBitRate = 160000;
constexpr std::int64_t kOpusBitRate = 128000;
// At most this many seconds between key frames, so a player seeks anywhere quickly.
constexpr double kKeyFrameSeconds = 2.0;

QString OpenFailure(const char* name, int error) {
    return QStringLiteral("the %1 encoder cannot be opened: %2")
        .arg(QString::fromLatin1(name), ffmpeg::ErrorText(error));
}

}  // namespace

const char* EncoderName(OutputVideoCodec codec) {
    switch (codec) {
        case OutputVideoCodec::H264:
            return "libx264";
        case OutputVideoCodec::Vp9:
            return "libvpx-vp9";
        case OutputVideoCodec::Mjpeg:
            break;
    }
    return nullptr;
}

const char* EncoderName(OutputAudioCodec codec) {
    switch (codec) {
        case OutputAudioCodec::Aac:
            return "aac";
        case OutputAudioCodec::Opus:
            return "libopus";
        case OutputAudioCodec::Pcm:
            break;
    }
    return nullptr;
}

QString MissingEncoder(OutputContainer container) {
    for (const char* name :
         {EncoderName(VideoCodecOf(container)), EncoderName(AudioCodecOf(container))}) {
        if (name && !avcodec_find_encoder_by_name(name)) return QString::fromLatin1(name);
    }
    return {};
}

std::unique_ptr<StreamEncoder> StreamEncoder::Video(OutputVideoCodec kind, int width, int height,
                                                    int fpsNum, int fpsDen, int crf, QString* why,
                                                    int threads) {
    const AVCodec* codec = nullptr;
    std::unique_ptr<StreamEncoder> encoder = Allocate(EncoderName(kind), &codec, why);
    if (!encoder) return nullptr;
    AVCodecContext* ctx = encoder->context_.get();
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{fpsDen, fpsNum};
    ctx->framerate = AVRational{fpsNum, fpsDen};
    ctx->sample_aspect_ratio = AVRational{1, 1};
    ctx->gop_size = std::max(1, static_cast<int>(std::floor(kKeyFrameSeconds * fpsNum / fpsDen)));
    // The pictures are fitted with the BT.601 matrix, in video range.
    ctx->color_range = AVCOL_RANGE_MPEG;
    ctx->colorspace = AVCOL_SPC_SMPTE170M;
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ctx->thread_count =
        threads > 0 ? threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    ffmpeg::Dictionary options;
    const QByteArray rate = QByteArray::number(crf);
    options.Set("crf", rate.constData());
    if (kind == OutputVideoCodec::H264) {
        options.Set("preset", kX264Preset);
        options.Set("profile", "high");
        // A picture asked to be a key frame is an IDR frame, where a player may start.
        options.Set("forced-idr", "1");
        // No B frames: pictures in decode order, so a held picture's frames can follow the
        // encoder's (H264Repeat.h) and every stream of the show starts at its first picture.
        ctx->max_b_frames = 0;
    } else {
        ctx->bit_rate = 0;  // constant quality
        options.Set("deadline", "realtime");
        options.Set("cpu-used", kVp9Speed);
        options.Set("row-mt", "1");
        // No look-ahead: the last frame coded is the last shown, in slot 0, which a held
        // picture's frames show again (H264Repeat.h).
        options.Set("lag-in-frames", "0");
        options.Set("tile-columns", width >= 1024 ? "2" : "1");
    }
    QString failure;
    if (FAILED(encoder->Open(codec, &options, &failure))) {
        *why = failure;
        return nullptr;
    }
    return encoder;
}

std::unique_ptr<StreamEncoder> StreamEncoder::Audio(OutputAudioCodec kind, int sampleRate,
                                                    int channels, QString* why) {
    const AVCodec* codec = nullptr;
    std::unique_ptr<StreamEncoder> encoder = Allocate(EncoderName(kind), &codec, why);
    if (!encoder) return nullptr;
    AVCodecContext* ctx = encoder->context_.get();
    ctx->sample_rate = sampleRate;
    av_channel_layout_default(&ctx->ch_layout, channels);
    // FFmpeg's AAC takes planar float only; libopus takes 16-bit as it comes.
    ctx->sample_fmt = kind == OutputAudioCodec::Aac ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
    ctx->bit_rate = kind == OutputAudioCodec::Aac ? kAacBitRate : kOpusBitRate;
    ctx->time_base = AVRational{1, sampleRate};
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (kind == OutputAudioCodec::Aac) ctx->profile = FF_PROFILE_AAC_LOW;
    ffmpeg::Dictionary options;
    QString failure;
    if (FAILED(encoder->Open(codec, &options, &failure))) {
        *why = failure;
        return nullptr;
    }
    return encoder;
}

std::unique_ptr<StreamEncoder> StreamEncoder::Allocate(const char* name, const AVCodec** codec,
                                                       QString* why) {
    *codec = name ? avcodec_find_encoder_by_name(name) : nullptr;
    if (!*codec) {
        *why =
            QStringLiteral("this FFmpeg has no %1 encoder").arg(QLatin1String(name ? name : "?"));
        return nullptr;
    }
    std::unique_ptr<StreamEncoder> encoder(new StreamEncoder);
    encoder->context_.reset(avcodec_alloc_context3(*codec));
    if (!encoder->context_) return nullptr;
    return encoder;
}

HRESULT StreamEncoder::Open(const AVCodec* codec, ffmpeg::Dictionary* options, QString* why) {
    if (const int error = avcodec_open2(context_.get(), codec, options->Address()); error < 0) {
        *why = OpenFailure(codec->name, error);
        context_.reset();
        return E_FAIL;
    }
    ffmpeg::AVCodecParametersPtr parameters(avcodec_parameters_alloc());
    scratch_ = ffmpeg::MakeFrame();
    if (!parameters || !scratch_ ||
        avcodec_parameters_from_context(parameters.get(), context_.get()) < 0) {
        *why = OpenFailure(codec->name, AVERROR(ENOMEM));
        context_.reset();
        return E_OUTOFMEMORY;
    }
    parameters_ = ffmpeg::Share(std::move(parameters));
    return S_OK;
}

StreamEncoder::~StreamEncoder() {
    if (!context_ || drained_ || context_->codec_type != AVMEDIA_TYPE_AUDIO) return;
    std::deque<ffmpeg::AVPacketPtr> rest;
    Encode(nullptr, 0, false, &rest);
}

AVRational StreamEncoder::TimeBase() const { return context_->time_base; }

int StreamEncoder::FrameSize() const { return context_->frame_size; }

bool StreamEncoder::SmallLastFrame() const {
    return (context_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
}

AVSampleFormat StreamEncoder::SampleFormat() const { return context_->sample_fmt; }

HRESULT StreamEncoder::Encode(const AVFrame* frame, std::int64_t pts, bool key,
                              std::deque<ffmpeg::AVPacketPtr>* packets) {
    if (!packets) return E_POINTER;
    if (drained_) return frame ? E_UNEXPECTED : S_OK;
    int error = 0;
    if (frame) {
        // A reference of our own: the same shared picture goes in again and again for a still.
        av_frame_unref(scratch_.get());
        if (av_frame_ref(scratch_.get(), frame) < 0) return E_OUTOFMEMORY;
        scratch_->pts = pts;
        scratch_->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (context_->codec_type == AVMEDIA_TYPE_VIDEO) {
            scratch_->color_range = context_->color_range;
            scratch_->colorspace = context_->colorspace;
        }
        error = avcodec_send_frame(context_.get(), scratch_.get());
        av_frame_unref(scratch_.get());
    } else {
        error = avcodec_send_frame(context_.get(), nullptr);
        drained_ = true;
    }
    if (error < 0) return E_FAIL;
    for (;;) {
        ffmpeg::AVPacketPtr packet = ffmpeg::MakePacket();
        if (!packet) return E_OUTOFMEMORY;
        error = avcodec_receive_packet(context_.get(), packet.get());
        if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return S_OK;
        if (error < 0) return E_FAIL;
        packets->push_back(std::move(packet));
    }
}

}  // namespace platform::editing::media
