// The corpus made by the fixture step, through probing, the thumbnail and an export:
//   - every picture kind shows right, in the thumbnail and in the export (PSNR against the
//     picture it must look like);
//   - every hostile file, beside a good photo and a good clip, neither crashes nor hangs:
//     it is shown, rejected cleanly (a black span, or one line from reelsmith-render and no
//     file), and the written AVI decodes without an error.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "composition/modDexter.h"
#include "platform/editing/media/MediaDet.h"
#include "platform/system/LocalPath.h"
#include "tests/corpus/CorpusSupport.h"
#include "tests/e2e/ExportMedia.h"
#include "tests/e2e/FittedPicture.h"

using namespace platform;

namespace {

constexpr int kCaseSeconds = 60;  // far above a case's time, even under sanitizers
constexpr int kThumbWidth = 240, kThumbHeight = 180;
// --frames 5: 0.2 s a slot, three frames at 15 fps; the middle one is checked.
constexpr int kFramesPerSlot = 3;
constexpr double kMinPsnr = 30.0;
// Peak memory of a case's probe and thumbnail, far above what a good photo needs: a small file
// claiming a huge picture must be refused, not allocated.
constexpr long kMaxPeakMegabytes = 1024;

long PeakMegabytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

QByteArray Bytes(const QString& path) { return QFile::encodeName(path); }

QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// The thumbnail the slot would show, as the BMP's pixel bytes; empty when none is made.
QByteArray Thumbnail(const QString& media, const QString& bmp) {
    auto det = editing::CreateMediaDet();
    if (FAILED(det->put_Filename(media))) return {};
    if (FAILED(det->WriteBitmapBits(0.0, kThumbWidth, kThumbHeight, bmp))) {
        EXPECT_FALSE(QFileInfo::exists(bmp)) << "a failed thumbnail leaves no file";
        return {};
    }
    QFile f(bmp);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray all = f.readAll();
    EXPECT_EQ(all.size(), 54 + kThumbWidth * kThumbHeight * 3);
    return all.mid(54);
}

// ---- picture kinds

struct Kind {
    const char* name;
    const char* reference;
};

const Kind kKinds[] = {
    {"baseline.jpg", "ref.png"},
    {"cmyk.jpg", "ref.png"},  // ImageMagick's CMYK: Adobe YCCK, subsampled
    {"cmyk-444.jpg", "ref.png"},
    {"cmyk-big.jpg", "big-twin.jpg"},
    {"grey.jpg", "grey-ref.png"},
    {"progressive.jpg", "ref.png"},
    {"arithmetic.jpg", "ref.png"},
    {"arithmetic-progressive.jpg", "ref.png"},
    {"rgb16.png", "ref.png"},
    {"grey16.png", "grey-ref.png"},
    {"palette.png", "palette-ref.png"},
    {"alpha.png", "alpha-ref.png"},       // over black
    {"animated.gif", "palette-ref.png"},  // its first frame
    {"picture.tiff", "ref.png"},
    {"lossless.webp", "ref.png"},
    {"lossy.webp", "ref.png"},
    {"bits1.bmp", "mono-ref.png"},
    {"bits8.bmp", "palette-ref.png"},
    {"bits24.bmp", "ref.png"},
    {"bits32.bmp", "ref.png"},
    // Larger than any decoder takes whole: decoded reduced, as the thumbnail is.
    {"photo-108mp.jpg", "block-twin.png"},
    {"photo-108mp.png", "block-twin.png"},
    {"interlaced-108mp.png", "block-twin.png"},
};

void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

class PictureKind : public ::testing::TestWithParam<Kind> {};

TEST_P(PictureKind, ShowsRightInTheThumbnailAndTheExport) {
    const Kind& kind = GetParam();
    corpus::Watchdog watchdog(kind.name, kCaseSeconds);
    const QString folder = corpus::Folder("kinds");
    ASSERT_FALSE(folder.isEmpty());
    const QString picture = folder + "/" + kind.name;
    const QString reference = folder + "/" + kind.reference;
    QTemporaryDir out;

    EXPECT_TRUE(modDexter::IsMediaFile(picture));
    EXPECT_TRUE(modDexter::HasVideoStream(picture));
    const QByteArray thumb = Thumbnail(picture, out.filePath("thumb.bmp"));
    const QByteArray expected = Thumbnail(reference, out.filePath("reference.bmp"));
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_GE(exportcheck::Psnr(thumb, expected), kMinPsnr) << "thumbnail";

    const QString avi = out.filePath("show.avi");
    const corpus::ToolRun run =
        corpus::RunRender({"--frames", "5", "-o", Bytes(avi), "--", Bytes(picture)}, kCaseSeconds);
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const corpus::DecodedAvi decoded = corpus::DecodeAvi(avi);
    EXPECT_EQ(decoded.errors, 0);
    ASSERT_EQ(decoded.frames.size(), static_cast<size_t>(kFramesPerSlot));
    EXPECT_GE(exportcheck::Psnr(decoded.frames[1], exportcheck::Fitted(reference, 0)), kMinPsnr)
        << "export";
}

std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
    std::string name;
    for (const char* c = info.param.name; *c; ++c) name += std::isalnum(*c) ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, PictureKind, ::testing::ValuesIn(kKinds), KindName);

// ---- hostile files

enum class Expect { Shown, Rejected, Audio, Either };

struct Hostile {
    const char* name;  // bytes of the name within hostile/
    Expect expect;
};

const Hostile kHostile[] = {
    {"zero.jpg", Expect::Rejected},
    {"zero.mp4", Expect::Rejected},
    {"photo-cut-2.jpg", Expect::Either},
    {"photo-cut-20.jpg", Expect::Either},
    {"photo-cut-300.jpg", Expect::Either},
    {"photo-cut-half.jpg", Expect::Either},
    {"photo-cut-end.jpg", Expect::Either},
    {"png-cut-12.png", Expect::Either},
    {"png-cut-40.png", Expect::Either},
    {"png-cut-half.png", Expect::Either},
    {"clip-cut-100.mp4", Expect::Either},
    {"clip-cut-third.mp4", Expect::Either},
    {"clip-cut-end.mp4", Expect::Either},
    {"png-named.jpg", Expect::Shown},
    {"clip-named.jpg", Expect::Shown},
    {"photo-named.avi", Expect::Shown},
    {"random.jpg", Expect::Rejected},
    {"random.mp4", Expect::Rejected},
    {"random-after-jpeg-header.jpg", Expect::Either},
    {"huge-header.jpg", Expect::Either},
    {"huge-progressive.jpg", Expect::Either},
    {"huge-header.png", Expect::Either},
    {"bomb.png", Expect::Either},
    {"png-108mp-cut.png", Expect::Either},
    {"corrupt-h264.mp4", Expect::Either},
    {"rotated-odd-width.mp4", Expect::Shown},
    {"audio-only.wav", Expect::Audio},
    {"folder/x.avi", Expect::Rejected},
    {"fifo/x.avi", Expect::Rejected},
    {"loop-a.jpg", Expect::Rejected},
    {"dangling.jpg", Expect::Rejected},
    {"new\nline.jpg", Expect::Shown},
    {"it's \"quoted\".jpg", Expect::Shown},
    {"100%.jpg", Expect::Shown},
    {"frame%d.jpg", Expect::Shown},
    {"concat:x.jpg", Expect::Shown},
    {"-dash.jpg", Expect::Shown},
    {"sp ace .jpg", Expect::Shown},
    {"bad-\xff\xfe-utf8.jpg", Expect::Shown},
};

void PrintTo(const Hostile& c, std::ostream* os) {
    for (const char* p = c.name; *p; ++p)
        *os << (std::isprint(static_cast<unsigned char>(*p)) ? *p : '?');
}

class HostileFile : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileFile, NeitherCrashesNorHangsAndLeavesAGoodExportOrNone) {
    const Hostile& c = GetParam();
    corpus::Watchdog watchdog(QString::fromLatin1(c.name), kCaseSeconds);
    const QString hostile = corpus::Folder("hostile");
    const QString good = corpus::Folder("good");
    ASSERT_FALSE(hostile.isEmpty());
    const QByteArray caseBytes = Bytes(hostile) + "/" + c.name;
    const QString path = sys::LocalPathFromBytes(caseBytes);
    const QString photo = good + "/photo.jpg";
    const QString clip = good + "/clip.mp4";
    QTemporaryDir out;

    // Probing, as timeline construction and the slot ask.
    const bool media = modDexter::IsMediaFile(path);
    const bool video = modDexter::HasVideoStream(path);
    const bool audio = modDexter::HasAudioStream(path);
    switch (c.expect) {
        case Expect::Shown:
            EXPECT_TRUE(media && video);
            break;
        case Expect::Rejected:
            EXPECT_FALSE(media || video || audio);
            break;
        case Expect::Audio:
            EXPECT_TRUE(media && audio && !video);
            break;
        case Expect::Either:
            EXPECT_TRUE(media || !video);
            break;
    }

    // The thumbnail, as the slot makes it.
    const QString bmp = out.filePath("thumb.bmp");
    const QByteArray thumb = video ? Thumbnail(path, bmp) : QByteArray();
    if (c.expect == Expect::Shown) {
        EXPECT_FALSE(thumb.isEmpty()) << "a thumbnail is shown";
    }
    if (thumb.isEmpty()) {
        EXPECT_EQ(Entries(out.path()), QStringList{});
    }
    EXPECT_LT(PeakMegabytes(), kMaxPeakMegabytes) << "memory held by the probe and thumbnail";

    // An export with a good photo before it and a good clip after it; --keep-going: a file
    // that cannot be used leaves its span black.
    const QString avi = out.filePath("show.avi");
    const corpus::ToolRun run =
        corpus::RunRender({"--keep-going", "--frames", "5", "-o", Bytes(avi), "--", Bytes(photo),
                           caseBytes, Bytes(clip)},
                          kCaseSeconds);
    ASSERT_FALSE(run.timedOut) << "reelsmith-render hung";
    if (run.exitCode != 0) {
        // A clean failure: one line, a status, no file.
        EXPECT_NE(c.expect, Expect::Shown) << run.errors.toStdString();
        EXPECT_NE(c.expect, Expect::Rejected) << run.errors.toStdString();
        EXPECT_GT(run.exitCode, 0) << "ended by a signal";
        EXPECT_TRUE(run.errors.startsWith("reelsmith-render: ")) << run.errors.toStdString();
        EXPECT_EQ(run.errors.count('\n'), 1) << run.errors.toStdString();
        EXPECT_EQ(Entries(out.path()), QStringList{}) << "no file left on failure";
        return;
    }
    EXPECT_EQ(Entries(out.path()),
              thumb.isEmpty() ? QStringList{"show.avi"} : QStringList({"show.avi", "thumb.bmp"}));
    const corpus::DecodedAvi decoded = corpus::DecodeAvi(avi);
    EXPECT_TRUE(decoded.opened);
    EXPECT_EQ(decoded.errors, 0) << "the written file decodes without an error";
    ASSERT_EQ(decoded.frames.size(), static_cast<size_t>(3 * kFramesPerSlot));
    EXPECT_GE(exportcheck::Psnr(decoded.frames[1], exportcheck::Fitted(photo, 0)), kMinPsnr)
        << "the photo before it";
    EXPECT_GE(exportcheck::Psnr(decoded.frames[7], exportcheck::Fitted(clip, 1.0 / 15)), kMinPsnr)
        << "the clip after it";
    const QByteArray middle = decoded.frames[4];
    if (c.expect == Expect::Shown) {
        EXPECT_GE(exportcheck::Psnr(middle, exportcheck::Fitted(path, 1.0 / 15)), kMinPsnr);
    }
    if (c.expect == Expect::Rejected || c.expect == Expect::Audio) {
        EXPECT_GE(exportcheck::Psnr(middle, exportcheck::Black()), kMinPsnr) << "a black span";
    }
}

std::string HostileName(const ::testing::TestParamInfo<Hostile>& info) {
    std::string name = std::to_string(info.index) + "_";
    for (const char* c = info.param.name; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, HostileFile, ::testing::ValuesIn(kHostile), HostileName);

// ---- hostile projects

class HostileProject : public ::testing::TestWithParam<const char*> {};

TEST_P(HostileProject, IsRefusedInOneLineBeforeAnythingIsWritten) {
    const char* name = GetParam();
    corpus::Watchdog watchdog(name, kCaseSeconds);
    const QString projects = corpus::Folder("projects");
    ASSERT_FALSE(projects.isEmpty());
    QTemporaryDir out;
    const corpus::ToolRun run = corpus::RunRender(
        {"-i", Bytes(projects + "/" + name), "-o", Bytes(out.filePath("show.avi"))}, kCaseSeconds);
    ASSERT_FALSE(run.timedOut) << "reelsmith-render ran on";
    EXPECT_EQ(run.exitCode, 1) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.startsWith("reelsmith-render: ")) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.contains("frames a second")) << run.errors.toStdString();
    EXPECT_EQ(run.errors.count('\n'), 1) << run.errors.toStdString();
    EXPECT_EQ(Entries(out.path()), QStringList{}) << "nothing written";
}

std::string ProjectName(const ::testing::TestParamInfo<const char*>& info) {
    std::string name;
    for (const char* c = info.param; *c; ++c) name += std::isalnum(*c) ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, HostileProject,
                         ::testing::Values("tiny-rate.xtl", "slow-rate.xtl", "size-bomb.xtl"),
                         ProjectName);

// Mode 000 binds only a user without root's powers: the probe and the thumbnail run in a
// child that has become nobody.
TEST(HostileFileUnreadable, IsRejectedCleanlyByAnOrdinaryUser) {
    const QString hostile = corpus::Folder("hostile");
    ASSERT_FALSE(hostile.isEmpty());
    const QString path = hostile + "/unreadable.jpg";
    const bool root = ::geteuid() == 0;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        constexpr uid_t kNobody = 65534;
        if (root && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                     ::setresuid(kNobody, kNobody, kNobody) != 0))
            ::_exit(2);
        if (::access(QFile::encodeName(path).constData(), R_OK) == 0) ::_exit(3);
        corpus::Watchdog watchdog("unreadable.jpg", kCaseSeconds);
        bool ok = !modDexter::IsMediaFile(path) && !modDexter::HasVideoStream(path) &&
                  !modDexter::HasAudioStream(path);
        auto det = editing::CreateMediaDet();
        ok = ok && FAILED(det->put_Filename(path));
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: the file was taken as media; 2: could not become nobody; 3: it is readable";
}

}  // namespace

// A picture that opens but cannot be decoded stops an export that is not told to keep going:
// one line naming it, status 1, no file; never a black span with status 0.
TEST(HostileUndecodable, StopsTheExportNamingTheFile) {
    const QString hostile = corpus::Folder("hostile");
    const QString good = corpus::Folder("good");
    ASSERT_FALSE(hostile.isEmpty());
    for (const char* name : {"png-108mp-cut.png", "huge-header.png", "huge-progressive.jpg"}) {
        corpus::Watchdog watchdog(name, kCaseSeconds);
        QTemporaryDir out;
        const QByteArray path = Bytes(hostile) + "/" + name;
        const corpus::ToolRun run =
            corpus::RunRender({"--frames", "5", "-o", Bytes(out.filePath("show.avi")), "--",
                               Bytes(good + "/photo.jpg"), path},
                              kCaseSeconds);
        EXPECT_EQ(run.exitCode, 1) << name << ": " << run.errors.toStdString();
        EXPECT_TRUE(run.errors.startsWith("reelsmith-render: ")) << run.errors.toStdString();
        EXPECT_TRUE(run.errors.contains(path)) << run.errors.toStdString();
        EXPECT_EQ(run.errors.count('\n'), 1) << run.errors.toStdString();
        EXPECT_EQ(Entries(out.path()), QStringList{}) << name << ": no file on failure";
    }
}

// 25 slots of a 49 MP 16-bit PNG (400 MB each decoded whole) under address-space limits: the
// export either shows the picture in every slot or fails with one line and status 1. A memory
// failure is never turned into a black slot with status 0. The roomier limit must succeed: the
// pictures are decoded within bounds, not one whole picture per core.
TEST(HostileUnderAMemoryLimit, EverySlotShowsItsPictureOrTheExportFails) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer reserves terabytes of shadow address space: no address-space "
                    "limit can hold the tool it built";
#endif
    const QString good = corpus::Folder("good");
    ASSERT_FALSE(good.isEmpty());
    const QString png = good + "/deep-49mp.png";
    const QByteArray fitted = exportcheck::Fitted(png, 0);
    ASSERT_FALSE(fitted.isEmpty());
    constexpr long long kMegabyte = 1024 * 1024;
    const struct {
        long long limit;
        bool mustSucceed;
    } cases[] = {{1536 * kMegabyte, true}, {512 * kMegabyte, false}, {256 * kMegabyte, false}};
    for (const auto& c : cases) {
        const std::string label = std::to_string(c.limit / kMegabyte) + " MB";
        corpus::Watchdog watchdog(QString::fromStdString(label), 4 * kCaseSeconds);
        QTemporaryDir out;
        std::vector<QByteArray> arguments{"--frames", "5", "-o", Bytes(out.filePath("show.avi")),
                                          "--"};
        for (int slot = 0; slot < 25; ++slot) arguments.push_back(Bytes(png));
        const corpus::ToolRun run = corpus::RunRender(arguments, 4 * kCaseSeconds, c.limit);
        ASSERT_FALSE(run.timedOut) << label;
        if (run.exitCode != 0) {
            EXPECT_FALSE(c.mustSucceed) << label << ": " << run.errors.toStdString();
            EXPECT_EQ(run.exitCode, 1) << label << ": " << run.errors.toStdString();
            EXPECT_TRUE(run.errors.startsWith("reelsmith-render: ")) << run.errors.toStdString();
            EXPECT_EQ(run.errors.count('\n'), 1) << run.errors.toStdString();
            EXPECT_EQ(Entries(out.path()), QStringList{}) << label << ": no file on failure";
            continue;
        }
        const corpus::DecodedAvi decoded = corpus::DecodeAvi(out.filePath("show.avi"));
        EXPECT_EQ(decoded.errors, 0) << label;
        ASSERT_EQ(decoded.frames.size(), static_cast<size_t>(25 * kFramesPerSlot)) << label;
        for (int slot = 0; slot < 25; ++slot)
            EXPECT_GE(exportcheck::Psnr(decoded.frames[slot * kFramesPerSlot + 1], fitted),
                      kMinPsnr)
                << label << ": slot " << slot + 1;
    }
}
