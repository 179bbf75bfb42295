// Probes, timeline construction and thumbnails over a 12 MP photo and a 1080p H.264 clip.
// The media are made once at start in a temporary folder with the ffmpeg command line.
//   reelsmith_probe_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "composition/modDexter.h"
#include "platform/editing/media/JpegDecode.h"
#include "platform/editing/media/MediaDet.h"
#include "platform/editing/media/MediaInput.h"
#include "tests/support/MediaInputMedia.h"

namespace {

// The folder and the paths of the files made in it. The paths stay valid only while dir lives, as
// its destructor removes the folder; ok is true only once the files the benchmarks read are made,
// so each benchmark checks it first.
struct Media {
    QTemporaryDir dir;
    QString photo;
    QString heavy;
    QString clip;
    QString thumb;
    QString camera;  // the photo with a camera's 160 x 120 EXIF preview
    bool ok = false;
};

// True only when ffmpeg started, ended within five minutes and exited with 0. With -nostdin it
// cannot stop to wait for the terminal.
bool Ffmpeg(const QStringList& args) {
    QProcess p;
    p.start("ffmpeg", QStringList{"-y", "-loglevel", "error", "-nostdin"} + args);
    return p.waitForFinished(300000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The media are made on the first call and shared by the later ones. The benchmarks call this
// ahead of their timed loops, so the making is in no figure.
Media& TheMedia() {
    static Media* media = [] {
        auto* m = new Media;
        m->photo = m->dir.filePath("photo.jpg");
        m->clip = m->dir.filePath("clip.mp4");
        m->thumb = m->dir.filePath("thumb.bmp");
        // Noise makes the photo weigh what a 12 MP camera photo does (about 2.6 MB); the
        // "heavy" one, at the encoder's finest quality, about 5 MB.
        m->heavy = m->dir.filePath("heavy.jpg");
        // The chain stops at the first failure, and ok then stays false through the steps below.
        m->ok = Ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=4000x3000", "-vf", "noise=alls=12",
                        "-frames:v", "1", "-q:v", "4", m->photo}) &&
                Ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=4000x3000", "-vf", "noise=alls=12",
                        "-frames:v", "1", "-q:v", "2", m->heavy}) &&
                Ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=2.5", "-f", "lavfi", "-i",
                        "sine=d=2.5", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
                        "yuv420p", "-c:a", "aac", "-shortest", m->clip});
        const QString preview = m->dir.filePath("preview.jpg");
        m->camera = m->dir.filePath("camera.jpg");
        // The preview is scaled from the finished photo, so this has to follow the steps above.
        // WithExif gets the photo's bytes and the preview's, and the result goes to a file of its
        // own, leaving the plain photo for the other benchmarks.
        m->ok =
            m->ok && Ffmpeg({"-i", m->photo, "-vf", "scale=160:120", "-q:v", "4", preview}) &&
            testmedia::WriteBytes(m->camera, testmedia::WithExif(testmedia::ReadBytes(m->photo), 0,
                                                                 testmedia::ReadBytes(preview)));
        return m;
    }();
    return *media;
}

void HasVideoStream(benchmark::State& state, bool photo) {
    Media& m = TheMedia();
    if (!m.ok) return state.SkipWithError("no media");
    const QString path = photo ? m.photo : m.clip;
    for (auto _ : state) benchmark::DoNotOptimize(modDexter::HasVideoStream(path));
}
BENCHMARK_CAPTURE(HasVideoStream, photo4000x3000, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HasVideoStream, clip1080p, false)->Unit(benchmark::kMillisecond);

// Even slots get the photo and odd ones the clip: 13 photos and 12 clips in 25 slots.
void BuildTimeline25(benchmark::State& state) {
    Media& m = TheMedia();
    if (!m.ok) return state.SkipWithError("no media");
    QVariantList clipList;
    for (int i = 0; i < 25; ++i) clipList << (i % 2 ? m.clip : m.photo);
    for (auto _ : state) benchmark::DoNotOptimize(modDexter::BuildTimeline("", clipList, 1.0));
}
BENCHMARK(BuildTimeline25)->Unit(benchmark::kMillisecond);

// The file is opened once, before the loop, so a figure covers the thumbnail calls on an open
// detector and not the opening. Each pass writes to the same thumb path.
void WriteBitmapBits(benchmark::State& state, int which) {
    Media& m = TheMedia();
    if (!m.ok) return state.SkipWithError("no media");
    const QString path = which == 0   ? m.photo
                         : which == 1 ? m.heavy
                         : which == 2 ? m.clip
                                      : m.camera;
    // Decimal megabytes: 2,600,000 bytes show as 2.6.
    state.counters["MB"] = QFileInfo(path).size() / 1e6;
    auto det = platform::editing::CreateMediaDet();
    if (platform::FAILED(det->put_Filename(path))) return state.SkipWithError("not opened");
    for (auto _ : state) {
        // After SkipWithError the loop must be left at once, hence the return.
        if (platform::FAILED(det->WriteBitmapBits(0.0, 138, 98, m.thumb)))
            return state.SkipWithError("not written");
    }
}
BENCHMARK_CAPTURE(WriteBitmapBits, photo4000x3000, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WriteBitmapBits, photo4000x3000_heavy, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WriteBitmapBits, clip1080p, 2)->Unit(benchmark::kMillisecond);
// A camera photo: the EXIF preview covers the thumbnail.
BENCHMARK_CAPTURE(WriteBitmapBits, photo4000x3000_exif_preview, 3)->Unit(benchmark::kMillisecond);

// The choice of decoder for photos: TurboJPEG's scaled decode against libavcodec's MJPEG
// decoder at its lowest resolution (1/8, "lowres" 3) and at full size.
void PhotoDecode(benchmark::State& state, int decoder) {
    Media& m = TheMedia();
    if (!m.ok) return state.SkipWithError("no media");
    // The photo is read into memory before the loop, which keeps the disk out of the comparison.
    QFile file(m.photo);
    file.open(QIODevice::ReadOnly);
    const QByteArray jpeg = file.readAll();
    for (auto _ : state) {
        // 131 x 98 is the 4:3 photo at the thumbnail's height of 98: 4000 * 98 / 3000 = 130.7,
        // rounded up.
        if (decoder == 0) {
            platform::ffmpeg::AVFramePtr frame;
            platform::editing::media::DecodeJpegScaled(
                reinterpret_cast<const unsigned char*>(jpeg.constData()), jpeg.size(), 131, 98,
                &frame);
            benchmark::DoNotOptimize(frame);
            continue;
        }
        // The decoder is opened and freed in each pass, so its set-up counts in the libavcodec
        // figures.
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        platform::ffmpeg::AVCodecContextPtr ctx(avcodec_alloc_context3(codec));
        // Each step of lowres halves both sides: 3 makes 500 x 375 of 4000 x 3000, and 0 keeps the
        // full size.
        ctx->lowres = decoder == 1 ? 3 : 0;
        // One thread, so that the figure is not lowered by spreading the work over cores.
        ctx->thread_count = 1;
        avcodec_open2(ctx.get(), codec, nullptr);
        auto packet = platform::ffmpeg::MakePacket();
        // av_new_packet adds the zeroed padding that libavcodec's readers may run into past the
        // data, which the QByteArray's own buffer does not promise; hence the copy.
        av_new_packet(packet.get(), jpeg.size());
        memcpy(packet->data, jpeg.constData(), jpeg.size());
        auto frame = platform::ffmpeg::MakeFrame();
        // The packet holds the whole JPEG, so one send is followed by one receive.
        avcodec_send_packet(ctx.get(), packet.get());
        avcodec_receive_frame(ctx.get(), frame.get());
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK_CAPTURE(PhotoDecode, turbojpeg_scaled, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PhotoDecode, libavcodec_lowres3, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PhotoDecode, libavcodec_full, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
