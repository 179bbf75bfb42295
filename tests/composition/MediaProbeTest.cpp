// The three media probes, against a scripted detector (call order, case, errors) and against
// real files made by the test.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

#include "composition/MediaDetSource.h"
#include "composition/modDexter.h"
#include "tests/support/MediaInputMedia.h"

using namespace platform;
using namespace platform::editing;

namespace {

// A detector that answers from a script and counts what it was asked.
struct Script {
    // Decides whether put_Filename succeeds. The other calls answer from the script even when this
    // is false, so the "not opened" case passes only if a probe gives up as soon as the name is
    // refused.
    bool opens = true;
    QStringList types;  // per stream; "!" makes reading that stream's type fail
    // Raised by the constructor of ScriptedDet, so a detector counts even if it then refuses its
    // file.
    int made = 0;
    int typeReads = 0;
};

// Holds a plain pointer to a Script it does not own, so the Script must outlive each detector made
// from it. The counters live in the Script because the tests never hold the detector itself and
// can read them after it is gone.
class ScriptedDet final : public IMediaDet {
  public:
    explicit ScriptedDet(Script* script) : script_(script) { ++script_->made; }
    HRESULT put_Filename(const QString&) override { return script_->opens ? S_OK : E_FAIL; }
    HRESULT get_Filename(QString*) override { return E_NOTIMPL; }
    HRESULT get_OutputStreams(std::int32_t* count) override {
        *count = static_cast<std::int32_t>(script_->types.size());
        return S_OK;
    }
    HRESULT put_CurrentStream(std::int32_t index) override {
        // Stored without a range check. get_StreamTypeB uses it as an index into the type list, so
        // a caller has to stay below the count from get_OutputStreams.
        current_ = index;
        return S_OK;
    }
    HRESULT get_CurrentStream(std::int32_t* index) override {
        *index = current_;
        return S_OK;
    }
    HRESULT get_StreamTypeB(QString* type) override {
        // Counted before the "!" test, so a failed read is a read too: for audio, "!", video, a
        // search for video ends with a count of 2.
        ++script_->typeReads;
        const QString& t = script_->types.at(current_);
        if (t == "!") return E_FAIL;
        *type = t;
        return S_OK;
    }
    HRESULT get_StreamLength(double*) override { return E_NOTIMPL; }
    HRESULT get_FrameRate(double*) override { return E_NOTIMPL; }
    HRESULT WriteBitmapBits(double, std::int32_t, std::int32_t, const QString&) override {
        return E_NOTIMPL;
    }

  private:
    Script* script_;
    std::int32_t current_ = 0;
};

const QString kVideo = kMediaTypeVideo;
const QString kAudio = kMediaTypeAudio;

// The order matters: the tables fill this by position, so {true, false, true} means media with
// sound and no picture.
struct Answers {
    bool media, video, audio;
};

// Runs the three probes one after another on the same name. Each is a separate call, which is why
// the scripted test expects three detectors for one AskAll.
Answers AskAll(const QString& name) {
    return {modDexter::IsMediaFile(name), modDexter::HasVideoStream(name),
            modDexter::HasAudioStream(name)};
}

TEST(MediaProbe, ScriptedDetectorAnswers) {
    const struct {
        const char* what;
        bool opens;
        QStringList types;
        Answers expected;
    } cases[] = {
        {"not opened", false, {kVideo}, {false, false, false}},
        {"no streams", true, {}, {false, false, false}},
        {"a still", true, {kVideo}, {true, true, false}},
        {"sound only", true, {kAudio}, {true, false, true}},
        {"lower-case text", true, {kVideo.toLower(), kAudio.toLower()}, {true, true, true}},
        {"type unreadable first", true, {"!", kVideo}, {true, false, false}},
        {"other types", true, {"{00000000-0000-0000-0000-000000000000}"}, {true, false, false}},
    };
    for (const auto& c : cases) {
        // Only the first two members are given; both counters start at 0 again for each case.
        Script script{c.opens, c.types};
        // Declared after script, so it is destroyed first and the lambda never outlives the Script
        // it captures by reference.
        modDexter::ScopedMediaDetFactory scope(
            [&script] { return std::make_shared<ScriptedDet>(&script); });
        const Answers got = AskAll("/media/file.avi");
        EXPECT_EQ(got.media, c.expected.media) << c.what;
        EXPECT_EQ(got.video, c.expected.video) << c.what;
        EXPECT_EQ(got.audio, c.expected.audio) << c.what;
        // Holds for the "not opened" case as well, since making the detector comes before opening
        // the file.
        EXPECT_EQ(script.made, 3) << "a detector of its own for every probe: " << c.what;
    }
}

TEST(MediaProbe, SearchStopsAtTheFirstMatchingStream) {
    Script script{true, {kAudio, kVideo}};
    modDexter::ScopedMediaDetFactory scope(
        [&script] { return std::make_shared<ScriptedDet>(&script); });
    EXPECT_TRUE(modDexter::HasVideoStream("/media/clip.avi"));
    // Audio is stream 0 and video is stream 1, so the search has to read both types.
    EXPECT_EQ(script.typeReads, 2);
    // The counter adds up over probes, so it is cleared to measure the next one alone.
    script.typeReads = 0;
    EXPECT_TRUE(modDexter::HasAudioStream("/media/clip.avi"));
    EXPECT_EQ(script.typeReads, 1);
    // An error on a stream ends the search: the video behind it is not seen.
    script.types = {kAudio, "!", kVideo};
    script.typeReads = 0;
    EXPECT_FALSE(modDexter::HasVideoStream("/media/clip.avi"));
    EXPECT_EQ(script.typeReads, 2);
}

TEST(MediaProbe, EmptyNameMakesNoDetector) {
    // This script has no streams, so the answers would be false even with a detector. The zero in
    // made is what shows that none was asked for.
    Script script;
    modDexter::ScopedMediaDetFactory scope(
        [&script] { return std::make_shared<ScriptedDet>(&script); });
    const Answers got = AskAll("");
    EXPECT_FALSE(got.media || got.video || got.audio);
    EXPECT_EQ(script.made, 0);
}

// No scripted factory is installed here, so the probes open the files themselves. The table ends
// with a path that does not exist and the folder itself; both must give three plain false answers.
TEST(MediaProbe, RealFiles) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString still = dir.filePath("still.png");
    const QString clip = dir.filePath("clip.mp4");
    const QString tone = dir.filePath("tone.wav");
    const QString text = dir.filePath("notes.txt");
    ASSERT_TRUE(testmedia::TwoColour(32, 24, Qt::red, Qt::blue).save(still));
    ASSERT_TRUE(testmedia::FromFixture("clip-32x24-3s.mp4", clip));
    ASSERT_TRUE(testmedia::FromFixture("tone-0.5s.wav", tone));
    ASSERT_TRUE(testmedia::WriteBytes(text, "words"));
    const struct {
        QString path;
        Answers expected;
    } cases[] = {{still, {true, true, false}},
                 {clip, {true, true, true}},
                 {tone, {true, false, true}},
                 {text, {false, false, false}},
                 {dir.filePath("missing.avi"), {false, false, false}},
                 {dir.path(), {false, false, false}}};
    for (const auto& c : cases) {
        const Answers got = AskAll(c.path);
        EXPECT_EQ(got.media, c.expected.media) << c.path.toStdString();
        EXPECT_EQ(got.video, c.expected.video) << c.path.toStdString();
        EXPECT_EQ(got.audio, c.expected.audio) << c.path.toStdString();
    }
}

}  // namespace
