// The AVI Mux and File writer writing real AVI files, checked with ffprobe and by decoding.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "platform/renderers/Renderers.h"
#include "tests/platform/graph/AviMuxTestMedia.h"

using namespace graphtest;

namespace {

// Runs export graphs that write real AVI files and then judges each file from outside, through
// ffprobe and ffmpeg. The encoded stills are shared by the whole suite, while each test gets its
// own temporary directory. A typical test builds a graph, runs it, waits for EC_COMPLETE and drops
// the graph before it inspects the file.
class AviMuxTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The order matters: index 0 is the dark still and index 1 the bright one, which the pixel
        // check on frame 1 relies on.
        stills_ = {EncodeStill(40), EncodeStill(200)};
        ASSERT_TRUE(stills_[0] && stills_[1]);
    }
    static void TearDownTestSuite() { stills_.clear(); }
    QString Path(const QString& name) const { return dir_.filePath(name); }
    // Hidden files are listed too, so a leftover temporary with a dot name would also show up.
    QStringList Entries() const {
        return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    static std::vector<std::shared_ptr<const AVPacket>> stills_;
    // Not static: gtest builds a new fixture per test, so files from one test can't appear in
    // another's Entries().
    QTemporaryDir dir_;
};
std::vector<std::shared_ptr<const AVPacket>> AviMuxTest::stills_;

TEST_F(AviMuxTest, VideoAndAudioMakeAPlayableAvi) {
    QString out = Path("show.avi");
    auto e = BuildExport(out, std::make_unique<MjpegProducer>(stills_, 30),
                         std::make_unique<PcmProducer>(30));
    // The mux grew a second input for the audio and sent its output on to the writer.
    std::vector<std::shared_ptr<IFilterInfo>> filters;
    e.control()->get_FilterCollection(&filters);
    ASSERT_EQ(filters.size(), 4u);
    std::vector<std::shared_ptr<IPinInfo>> muxPins;
    filters[2]->get_Pins(&muxPins);
    EXPECT_EQ(muxPins.size(), 4u);  // Input 01, AVI Out, Input 02, Input 03

    ASSERT_EQ(e.control()->Run(), S_OK);
    ASSERT_EQ(e.Wait(), EC_COMPLETE);
    double duration = 0, position = 0;
    // Both times have to be read while the graph still exists. 30 frames at 15 per second give 2.0
    // seconds, and after completion the position must have reached that end.
    QueryInterface<IMediaPosition>(e.graph)->get_Duration(&duration);
    QueryInterface<IMediaPosition>(e.graph)->get_CurrentPosition(&position);
    EXPECT_DOUBLE_EQ(position, duration);
    EXPECT_DOUBLE_EQ(duration, 2.0);
    e.graph.reset();

    EXPECT_EQ(Entries(), QStringList{"show.avi"});  // no temporary left beside it
    EXPECT_EQ(RunTool("ffprobe", {"-v", "error", "-show_entries", "format=format_name", "-of",
                                  "default=nw=1:nk=1", out})
                  .trimmed(),
              "avi");
    EXPECT_EQ(Probe(out, "v:0", "codec_name,width,height,r_frame_rate"), "mjpeg\n1280\n720\n15/1");
    EXPECT_EQ(Probe(out, "v:0", "nb_read_frames", true), "30");
    EXPECT_EQ(Probe(out, "a:0", "codec_name,sample_rate,channels"), "pcm_s16le\n44100\n2");
    EXPECT_EQ(Probe(out, "a:0", "nb_read_frames", true).isEmpty(), false);
    double probed = RunTool("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                        "default=nw=1:nk=1", out})
                        .trimmed()
                        .toDouble();
    // The tolerance is about one frame: 1/15 s is roughly 0.067.
    EXPECT_NEAR(probed, 2.0, 0.07);
    // At log level "error" ffmpeg prints only problems, so empty output means the whole file
    // decoded without a complaint.
    EXPECT_EQ(RunTool("ffmpeg", {"-v", "error", "-i", out, "-f", "null", "-"}, true), "");

    // Frames alternate between the two stills, exactly as pushed: frame 1 is the bright one.
    const QByteArray pixel =
        testsupport::RunChild(
            "ffmpeg", {"-v", "error", "-i", out, "-vf", "select=eq(n\\,1),scale=1:1,format=gray",
                       "-frames:v", "1", "-f", "rawvideo", "-"})
            .out;
    // One frame scaled to 1x1 in gray is a single byte. The assert also guards the index below.
    ASSERT_EQ(pixel.size(), 1);
    // The cast is needed where char is signed: a gray of 200 would read as -56 and fail the
    // comparison.
    EXPECT_GT(static_cast<unsigned char>(pixel[0]), 150);  // the dark still is at 40
}

TEST_F(AviMuxTest, AudioBlocksInterleaveWithVideoFrames) {
    QString out = Path("interleaved.avi");
    auto e = BuildExport(out, std::make_unique<MjpegProducer>(stills_, 45),
                         std::make_unique<PcmProducer>(45));
    ASSERT_EQ(e.control()->Run(), S_OK);
    ASSERT_EQ(e.Wait(), EC_COMPLETE);
    e.graph.reset();
    // Packet order in the file: the audio never runs ahead of the video by more than a block.
    QString order = RunTool("ffprobe", {"-v", "error", "-show_entries",
                                        "packet=stream_index,pts_time", "-of", "csv=p=0", out});
    // Latest timestamp seen on each stream, both starting from zero.
    double lastVideo = 0, lastAudio = 0;
    int videoPackets = 0;
    for (const QString& line : order.split('\n', Qt::SkipEmptyParts)) {
        auto f = line.split(',');
        (f[0] == "0" ? lastVideo : lastAudio) = f[1].toDouble();
        // Checked after every packet, in file order. If video has reached 0.400 and audio 0.333,
        // the gap is 0.067 and passes; a gap over 0.2, three frames at 15 per second, fails.
        EXPECT_LE(std::abs(lastVideo - lastAudio), 0.2) << line.toStdString();
        videoPackets += f[0] == "0";
    }
    EXPECT_EQ(videoPackets, 45);  // the demuxer splits audio chunks, so only video is counted
    // 45 frames last 3 seconds, so audio must continue almost to the end.
    EXPECT_GT(lastAudio, 2.9);
}

TEST_F(AviMuxTest, VideoOnlyAndAudioOnly) {
    // The empty argument leaves out that stream's producer. Both graphs are started before either
    // is waited on.
    auto video = BuildExport(Path("video.avi"), std::make_unique<MjpegProducer>(stills_, 5), {});
    auto audio = BuildExport(Path("audio.avi"), {}, std::make_unique<PcmProducer>(15));
    ASSERT_EQ(video.control()->Run(), S_OK);
    ASSERT_EQ(audio.control()->Run(), S_OK);
    EXPECT_EQ(video.Wait(), EC_COMPLETE);
    EXPECT_EQ(audio.Wait(), EC_COMPLETE);
    video.graph.reset();
    audio.graph.reset();
    EXPECT_EQ(Probe(Path("video.avi"), "v:0", "nb_read_frames", true), "5");
    // The selector "a" matches any audio stream, so an empty answer means the file has none.
    EXPECT_EQ(Probe(Path("video.avi"), "a", "codec_name"), "");
    EXPECT_EQ(Probe(Path("audio.avi"), "a:0", "codec_name"), "pcm_s16le");
    EXPECT_EQ(RunTool("ffmpeg", {"-v", "error", "-i", Path("audio.avi"), "-f", "null", "-"}, true),
              "");
}

TEST_F(AviMuxTest, MuxWithoutWriterAborts) { ExpectExportAborts({CreateAviMux()}, stills_); }

TEST_F(AviMuxTest, MuxRefusesRawVideoAndOnlyTheWriterTakesItsOutput) {
    auto graph = CreateFilterGraph();
    auto raw = CreateSourceFilter("Raw", std::make_unique<CountingProducer>(RawVideoType(), 1));
    auto mux = CreateAviMux();
    graph->AddFilter(raw, "");
    graph->AddFilter(mux, "");
    // Gives Render below a candidate in the graph that must turn the mux's output down.
    graph->AddFilter(platform::renderers::CreateVideoRenderer(), "");
    // Asking twice must yield the same pin object, not a fresh input per call.
    EXPECT_TRUE(SameObject(FirstPin(mux, PINDIR_INPUT), FirstPin(mux, PINDIR_INPUT)));
    EXPECT_EQ(graph->ConnectDirect(FirstPin(raw, PINDIR_OUTPUT), FirstPin(mux, PINDIR_INPUT)),
              VFW_E_CANNOT_RENDER);
    // The mux's byte stream finds no taker but a File writer.
    EXPECT_EQ(graph->Render(FirstPin(mux, PINDIR_OUTPUT)), VFW_E_CANNOT_RENDER);
}

}  // namespace
