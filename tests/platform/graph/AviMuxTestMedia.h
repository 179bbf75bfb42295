// Media for the AVI Mux and File writer tests: MJPEG packets encoded here with libavcodec's
// mjpeg encoder, PCM blocks, and producers that push them like a smart render engine does.
#pragma once

#include <QStringList>

#include "platform/ffmpeg/FfmpegPtr.h"
#include "tests/platform/graph/GraphTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace graphtest {

constexpr int kWidth = 1280, kHeight = 720, kFps = 15;
constexpr int kSamplesPerFrame = 44100 / kFps;  // 2940

inline MediaType MjpegType() {
    MediaType t;
    t.major = MediaType::Major::Video;
    t.format = MediaType::Format::Mjpeg;
    t.width = kWidth;
    t.height = kHeight;
    t.fpsNum = kFps;
    return t;
}

// One 1280 x 720 picture of flat colour (luma y), encoded as MJPEG.
inline std::shared_ptr<const AVPacket> EncodeStill(int y) {
    using namespace platform::ffmpeg;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec) return nullptr;
    AVCodecContextPtr ctx(avcodec_alloc_context3(codec));
    ctx->width = kWidth;
    ctx->height = kHeight;
    ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
    ctx->time_base = AVRational{1, kFps};
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
    auto frame = MakeFrame();
    frame->width = kWidth;
    frame->height = kHeight;
    frame->format = AV_PIX_FMT_YUVJ420P;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    for (int p = 0; p < 3; ++p) {
        int h = p ? kHeight / 2 : kHeight;
        for (int r = 0; r < h; ++r)
            memset(frame->data[p] + r * frame->linesize[p], p ? 128 : y, p ? kWidth / 2 : kWidth);
    }
    frame->pts = 0;
    auto packet = MakePacket();
    if (avcodec_send_frame(ctx.get(), frame.get()) < 0) return nullptr;
    if (avcodec_receive_packet(ctx.get(), packet.get()) < 0) return nullptr;
    return Share(std::move(packet));
}

// frames < 0: endless until cancelled. Frame i shows stills[i % n] (a still reused as pushed).
class MjpegProducer : public ISampleProducer {
  public:
    MjpegProducer(std::vector<std::shared_ptr<const AVPacket>> stills, int frames)
        : stills_(std::move(stills)), frames_(frames) {}
    MediaType Type() const override { return MjpegType(); }
    double Duration() const override { return frames_ < 0 ? 3600.0 : double(frames_) / kFps; }
    FlowResult Next(Sample* s) override {
        if (cancelled_) return FlowResult::Flushing;
        if (frames_ >= 0 && next_ >= frames_) return FlowResult::EndOfStream;
        s->index = next_;
        s->count = 1;
        s->start = double(next_) / kFps;
        s->stop = double(next_ + 1) / kFps;
        s->packet = stills_[next_ % stills_.size()];
        ++next_;
        return FlowResult::Ok;
    }
    void Cancel() override { cancelled_ = true; }

  private:
    std::vector<std::shared_ptr<const AVPacket>> stills_;
    int frames_;
    int next_ = 0;
    std::atomic<bool> cancelled_{false};
};

// One block of 2940 stereo samples per video frame: a quiet square wave.
class PcmProducer : public ISampleProducer {
  public:
    explicit PcmProducer(int blocks) : blocks_(blocks) {}
    MediaType Type() const override { return Pcm16Type(); }
    double Duration() const override { return double(blocks_) / kFps; }
    FlowResult Next(Sample* s) override {
        if (cancelled_) return FlowResult::Flushing;
        if (next_ >= blocks_) return FlowResult::EndOfStream;
        auto f = platform::ffmpeg::MakeFrame();
        f->format = AV_SAMPLE_FMT_S16;
        f->sample_rate = 44100;
        av_channel_layout_default(&f->ch_layout, 2);
        f->nb_samples = kSamplesPerFrame;
        av_frame_get_buffer(f.get(), 0);
        auto* pcm = reinterpret_cast<int16_t*>(f->data[0]);
        for (int i = 0; i < kSamplesPerFrame * 2; ++i) pcm[i] = (i / 100) % 2 ? 3000 : -3000;
        s->frame = platform::ffmpeg::Share(std::move(f));
        s->index = std::int64_t(next_) * kSamplesPerFrame;
        s->count = kSamplesPerFrame;
        s->start = double(next_) / kFps;
        s->stop = double(next_ + 1) / kFps;
        ++next_;
        return FlowResult::Ok;
    }
    void Cancel() override { cancelled_ = true; }

  private:
    int blocks_;
    int next_ = 0;
    std::atomic<bool> cancelled_{false};
};

// Runs a tool, returns its standard output (and then its standard error when asked).
inline QString RunTool(const QString& program, const QStringList& args, bool withErrors = false) {
    const auto run = testsupport::RunChild(program, args, 60000);
    return QString::fromUtf8(withErrors ? run.out + run.errors : run.out);
}

// ffprobe's answer for one field of one stream ("v:0", "a:0").
inline QString Probe(const QString& file, const QString& stream, const QString& entries,
                     bool countFrames = false) {
    QStringList args{"-v",
                     "error",
                     "-select_streams",
                     stream,
                     "-show_entries",
                     "stream=" + entries,
                     "-of",
                     "default=nw=1:nk=1"};
    if (countFrames) args.prepend("-count_frames");
    args << file;
    return RunTool("ffprobe", args).trimmed();
}

// A file-writing graph built the way the export builds it: sources, then "AVI Mux" and
// "File writer" from the registered filters, the writer aimed at target, each source rendered.
struct ExportGraph {
    std::shared_ptr<IGraphBuilder> graph;
    std::shared_ptr<IFileSinkFilter> sink;
    HRESULT named =
        E_FAIL;  // SetFileName's answer: a refused target leaves the graph unable to run
    std::shared_ptr<IMediaControl> control() const { return QueryInterface<IMediaControl>(graph); }
    std::int32_t Wait(std::int32_t ms = 60000) const {
        std::int32_t code = -1;
        QueryInterface<IMediaEvent>(graph)->WaitForCompletion(ms, &code);
        return code;
    }
};

inline ExportGraph BuildExport(const QString& target, std::unique_ptr<ISampleProducer> video,
                               std::unique_ptr<ISampleProducer> audio) {
    ExportGraph e;
    e.graph = CreateFilterGraph();
    std::vector<std::shared_ptr<IBaseFilter>> sources;
    if (video) sources.push_back(CreateSourceFilter("Video", std::move(video)));
    if (audio) sources.push_back(CreateSourceFilter("Audio", std::move(audio)));
    for (auto& s : sources) e.graph->AddFilter(s, "");
    std::vector<std::shared_ptr<IRegFilterInfo>> registered;
    e.control()->get_RegFilterCollection(&registered);
    for (auto& r : registered) {
        QString name;
        r->get_Name(&name);
        if (name != "AVI Mux" && name != "File writer") continue;
        std::shared_ptr<IUnknown> made;
        EXPECT_EQ(r->Filter(&made), S_OK);
        if (name == "File writer") {
            std::shared_ptr<IUnknown> filter;
            QueryInterface<IFilterInfo>(made)->get_Filter(&filter);
            e.sink = QueryInterface<IFileSinkFilter>(filter);
            e.named = e.sink->SetFileName(target, nullptr);
        }
    }
    for (auto& s : sources) EXPECT_EQ(e.graph->Render(FirstPin(s, PINDIR_OUTPUT)), S_OK);
    return e;
}

// A graph of an MJPEG source rendered into `filters` that cannot export: Run fails and the graph
// has already reported EC_ERRORABORT.
inline void ExpectExportAborts(std::vector<std::shared_ptr<IBaseFilter>> filters,
                               const std::vector<std::shared_ptr<const AVPacket>>& stills) {
    auto graph = CreateFilterGraph();
    auto source = CreateSourceFilter("V", std::make_unique<MjpegProducer>(stills, 3));
    graph->AddFilter(source, "");
    for (auto& f : filters) graph->AddFilter(f, "");
    ASSERT_EQ(graph->Render(FirstPin(source, PINDIR_OUTPUT)), S_OK);
    EXPECT_TRUE(FAILED(QueryInterface<IMediaControl>(graph)->Run()));
    std::int32_t code = 0;
    QueryInterface<IMediaEvent>(graph)->WaitForCompletion(0, &code);
    EXPECT_EQ(code, EC_ERRORABORT);
}

}  // namespace graphtest
