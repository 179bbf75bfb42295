// The File writer's save rules: the target appears only complete, an earlier file survives every
// failed or abandoned export, and no temporary file is ever left behind.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/graph/FileWriter.h"
#include "tests/platform/graph/AviMuxTestMedia.h"

using namespace graphtest;

namespace {

// These tests run small exports through the writer and judge them by the graph's completion code,
// its failure record and what is left in the folder. One encoded still is shared by the suite,
// while each test works in a temporary folder of its own. BuildExport names the target while the
// graph is being built, so a refusal shows in `named` before Run is called. HeldProducer parks the
// stream just before its end, which lets a test change the folder while an export is under way.
constexpr uid_t kNobody = 65534;

// GoogleTest makes a new fixture object for each test, so dir_ starts empty and is deleted with
// it. still_ is static and survives from SetUpTestSuite to TearDownTestSuite, which saves encoding
// the picture again.
class FileWriterTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { still_ = EncodeStill(120); }
    static void TearDownTestSuite() { still_.reset(); }
    // EncodeStill returns null when the encoder is missing or fails. Checking here skips the test
    // body, so no producer is handed a null packet.
    void SetUp() override { ASSERT_TRUE(still_); }

    // A frame count of -1 never reaches end of stream, so this export runs until it is stopped,
    // released or fails. It has no audio.
    ExportGraph Endless(const QString& target) {
        return BuildExport(target, std::make_unique<MjpegProducer>(Stills(), -1), {});
    }
    // Both streams have the same length: 10 frames at 15 fps last 0.67 s, and so do 10 blocks of
    // 2940 samples at 44100 Hz.
    ExportGraph Short(const QString& target, int frames = 10) {
        return BuildExport(target, std::make_unique<MjpegProducer>(Stills(), frames),
                           std::make_unique<PcmProducer>(frames));
    }
    static std::vector<std::shared_ptr<const AVPacket>> Stills() { return {still_}; }
    // Hidden makes dot files count, so a temporary with such a name is seen too. Subfolders are
    // not listed, nor are FIFOs and dangling links, which Qt lists only with QDir::System.
    QStringList Entries(const QString& folder) const {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    void WriteOld(const QString& path) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier file");
    }
    // A file that cannot be opened reads as empty, so a missing target fails the comparison with
    // "RIFF" or "earlier file".
    QByteArray Read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Waits until the writer has written a good part of a second of media.
    void WaitForData(const ExportGraph& e) {
        auto position = QueryInterface<IMediaPosition>(e.graph);
        // Up to 500 polls of 10 ms give the export at least 5 s to pass the 1.0 s mark, which is
        // 15 frames.
        for (int i = 0; i < 500; ++i) {
            double now = 0;
            if (SUCCEEDED(position->get_CurrentPosition(&now)) && now > 1.0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "the export did not get going";
    }

    // What the graph says after EC_ERRORABORT: a write failure naming `file` with errno `error`.
    static void ExpectWriteFailure(const ExportGraph& e, const QString& file, int error) {
        StreamFailure failure;
        // This has to hold before the fields are compared: without S_OK there is no failure to
        // describe.
        ASSERT_EQ(QueryInterface<IMediaEvent>(e.graph)->GetFailure(&failure), S_OK);
        EXPECT_EQ(failure.kind, StreamFailure::Kind::Write);
        EXPECT_EQ(failure.file, file);
        EXPECT_EQ(failure.SystemError(), error);
        EXPECT_EQ(failure.Text(), QString("cannot write %1: %2").arg(file, std::strerror(error)));
    }

    static std::shared_ptr<const AVPacket> still_;
    QTemporaryDir dir_;
};

// Frames, then a wait for Release before the end of stream: the test acts while the file is
// still being written.
class HeldProducer : public MjpegProducer {
  public:
    // The frame count is kept a second time because the base class holds its own copy privately.
    HeldProducer(std::vector<std::shared_ptr<const AVPacket>> stills, int frames)
        : MjpegProducer(std::move(stills), frames), frames_(frames) {}
    FlowResult Next(Sample* s) override {
        // With 20 frames, calls 1 to 20 pass straight through. Call 21 finds sent_ at 20 and parks
        // here. After Release it raises sent_ to 21, so it cannot park again, and the base answers
        // EndOfStream.
        if (sent_ == frames_) {
            std::unique_lock lock(mutex_);
            reached_ = true;
            changed_.notify_all();
            // The predicate is tested before sleeping, so a Release that came early is not lost.
            // Cancellation must open the gate as well, or a stopped graph would leave its source
            // blocked here.
            changed_.wait(lock, [this] { return released_ || cancelled_; });
        }
        ++sent_;
        return MjpegProducer::Next(s);
    }
    void Cancel() override {
        {
            // The flag changes under the mutex so that the waiter cannot test it, miss the
            // notification and then sleep. It is separate from the base's private flag of the same
            // name, which is why the base's Cancel is called too.
            std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        changed_.notify_all();
        MjpegProducer::Cancel();
    }
    // True means the source has asked for more after taking its last frame; false means that did
    // not happen within 60 s.
    bool WaitReached() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return reached_; });
    }
    void Release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

  private:
    const int frames_;
    int sent_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reached_ = false, released_ = false, cancelled_ = false;
};
std::shared_ptr<const AVPacket> FileWriterTest::still_;

TEST_F(FileWriterTest, SuccessReplacesTheEarlierFile) {
    QString out = dir_.filePath("show.avi");
    WriteOld(out);
    auto e = Short(out);
    ASSERT_EQ(e.control()->Run(), S_OK);
    ASSERT_EQ(e.Wait(), EC_COMPLETE);
    // An AVI file starts with the four bytes "RIFF", so the text from WriteOld is gone.
    EXPECT_EQ(Read(out).left(4), "RIFF");
    EXPECT_EQ(Entries(dir_.path()), QStringList{"show.avi"});
    EXPECT_EQ(QFileInfo(out).permissions() & QFileDevice::WriteOther, 0);
}

TEST_F(FileWriterTest, StopOrReleaseMidExportKeepsTheEarlierFileAndLeavesNoTemporary) {
    for (bool release : {false, true}) {
        QString out = dir_.filePath(release ? "released.avi" : "stopped.avi");
        WriteOld(out);
        // The second pass also finds stopped.avi from the first, so the listing is compared with a
        // snapshot and not with a fixed list.
        const QStringList before = Entries(dir_.path());
        auto e = Endless(out);
        ASSERT_EQ(e.control()->Run(), S_OK);
        WaitForData(e);
        EXPECT_EQ(Entries(dir_.path()), before) << "the file being written has no name";
        // e.sink still holds the writer filter after the reset, so the clean-up has to follow from
        // the graph going away, not from the writer being destroyed.
        if (release)
            e.graph.reset();
        else
            EXPECT_EQ(e.control()->Stop(), S_OK);
        EXPECT_EQ(Read(out), "earlier file");
        for (const QString& name : Entries(dir_.path())) EXPECT_FALSE(name.endsWith(".part"));
    }
}

TEST_F(FileWriterTest, ALinkedFileIsReplacedInItsFolderAndKeepsItsMode) {
    const QString real = dir_.filePath("videos");
    ASSERT_TRUE(QDir().mkdir(real));
    const QString file = real + "/private.avi";
    WriteOld(file);
    // Mode 0600 differs from what a newly created file usually gets, so finding it again later
    // shows that it was carried over.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0600), 0);
    const QString link = dir_.filePath("show.avi");
    ASSERT_TRUE(QFile::link(file, link));
    auto e = Short(link);
    ASSERT_EQ(e.control()->Run(), S_OK);
    ASSERT_EQ(e.Wait(), EC_COMPLETE);
    // Renaming a finished file onto the link's own path would have turned the link into a regular
    // file.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(Read(file).left(4), "RIFF");
    // Qt reports the owner's rights twice when the current user owns the file, as Owner and as
    // User flags, so 0600 appears as four flags.
    EXPECT_EQ(QFileInfo(file).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadUser | QFileDevice::WriteUser);
    EXPECT_EQ(Entries(real), QStringList{"private.avi"});
}

TEST_F(FileWriterTest, ATargetThatIsNoFileIsRefusedAndLeftAsItIs) {
    const QString fifo = dir_.filePath("x.avi");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    const QString folder = dir_.filePath("folder.avi");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString dangling = dir_.filePath("dangling.avi");
    ASSERT_TRUE(QFile::link(dir_.filePath("gone.avi"), dangling));
    const struct {
        QString target;
        int error;
    } refused[] = {{fifo, EINVAL}, {folder, EISDIR}, {dangling, ENOENT}};
    for (const auto& r : refused) {
        // Refused when named, and again by Run, through the graph's failure: nothing starts.
        auto e = Short(r.target);
        EXPECT_EQ(e.named, HResultFromErrno(r.error)) << r.target.toStdString();
        EXPECT_TRUE(FAILED(e.control()->Run()));
        // A zero timeout leaves no time for the abort to arrive later: it must already be recorded
        // when Run returns.
        EXPECT_EQ(e.Wait(0), EC_ERRORABORT);
        ExpectWriteFailure(e, r.target, r.error);
    }
    EXPECT_TRUE(QFileInfo(fifo).exists());
    struct stat st {};
    // lstat examines the entry itself, so a regular file put in the FIFO's place would be noticed.
    ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_TRUE(QFileInfo(dangling).isSymLink());
    // System is needed to list the FIFO and the dangling link. The three entries are those two and
    // the folder; a gone.avi created through the link would be a fourth.
    EXPECT_EQ(QDir(dir_.path())
                  .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)
                  .size(),
              3);
}

TEST_F(FileWriterTest, MissingFolderAbortsWithNoFileAndSaysWhy) {
    QString out = dir_.filePath("no/such/folder/show.avi");
    auto e = Short(out);
    // The missing folders are not created on the way: naming the target already fails.
    EXPECT_EQ(e.named, HResultFromErrno(ENOENT));
    EXPECT_TRUE(FAILED(e.control()->Run()));
    EXPECT_EQ(e.Wait(0), EC_ERRORABORT);
    ExpectWriteFailure(e, out, ENOENT);
    EXPECT_TRUE(Entries(dir_.path()).isEmpty());
}

TEST_F(FileWriterTest, FolderThatVanishesMidExportAbortsAndSaysWhy) {
    const QString folder = dir_.filePath("going");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString out = folder + "/show.avi";
    auto producer = std::make_unique<HeldProducer>(Stills(), 20);
    // The pointer is taken before ownership moves into the graph, and stays usable because e keeps
    // the graph alive to the end of the test.
    HeldProducer* held = producer.get();
    auto e = BuildExport(out, std::move(producer), {});
    ASSERT_EQ(e.control()->Run(), S_OK);
    ASSERT_TRUE(held->WaitReached());
    // Run has already succeeded and the stream is parked, so the error can only arise while the
    // export is finishing.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    held->Release();
    EXPECT_EQ(e.Wait(), EC_ERRORABORT);
    ExpectWriteFailure(e, out, ENOENT);
    EXPECT_TRUE(Entries(dir_.path()).isEmpty());
}

TEST_F(FileWriterTest, ReadOnlyFolderAbortsAndKeepsTheEarlierFile) {
    // Root writes into read-only folders, so as root the export runs in a child process that
    // has become nobody, in a folder nobody owns with mode 0555.
    const bool root = ::geteuid() == 0;
    const QString folder = dir_.filePath("locked");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString out = folder + "/show.avi";
    WriteOld(out);
    const QByteArray dirName = QFile::encodeName(dir_.path());
    const QByteArray folderName = QFile::encodeName(folder);
    if (root) {
        ASSERT_EQ(::chmod(dirName.constData(), 0711), 0);  // nobody may pass through
        ASSERT_EQ(::chown(folderName.constData(), kNobody, kNobody), 0);
    }
    // The folder is locked only now because WriteOld had to create a file in it first.
    ASSERT_EQ(::chmod(folderName.constData(), 0555), 0);

    // The graph is built after the fork because a child process inherits only the thread that
    // called fork.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on both paths. Returning would carry on the test run a second
    // time and delete dir_ while the parent still needs it. Its failed expectations live in its
    // own memory, so the exit code has to carry them back.
    if (child == 0) {
        // The user id goes last: once root is given up, changing the groups would be refused.
        if (root && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                     ::setresuid(kNobody, kNobody, kNobody) != 0))
            ::_exit(2);
        {
            // _exit runs no destructors, so this inner scope is what tears the graph down first.
            auto e = Short(out);
            EXPECT_EQ(e.named, HResultFromErrno(EACCES));
            EXPECT_TRUE(FAILED(e.control()->Run()));
            EXPECT_EQ(e.Wait(0), EC_ERRORABORT);
            ExpectWriteFailure(e, out, EACCES);
        }
        ::_exit(HasFailure() ? 1 : 0);
    }
    int status = 0;
    // The child must be finished before the folder becomes writable again, which it must be for
    // dir_ to be deleted.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(folderName.constData(), 0700);
    // The exit code means something only if the child exited by itself and was not killed by a
    // signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the export did not abort; 2: could not become nobody";
    EXPECT_EQ(Read(out), "earlier file");
    EXPECT_EQ(Entries(folder), QStringList{"show.avi"});
}

TEST_F(FileWriterTest, WriteErrorAbortsAndRemovesTheTemporary) {
    // A file-size limit makes writes fail the way a full disk does (EFBIG instead of ENOSPC).
    QString out = dir_.filePath("full.avi");
    WriteOld(out);
    // By default this signal kills the process; when it is ignored, the write fails with EFBIG
    // instead.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit drops, to 307200 bytes, so the process may raise it again without
    // privileges.
    small.rlim_cur = 300 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // 60 frames last 4 s. The sound alone takes 60 x 2940 x 4 = 705600 bytes, so the limit is
    // passed whatever size the pictures have.
    auto e = Short(out, 60);
    ASSERT_EQ(e.control()->Run(), S_OK);
    std::int32_t code = e.Wait();
    // The limit applies to the whole process, so it is lifted before anything else is checked.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(code, EC_ERRORABORT);
    // The writer reports from inside the mux's write: a mux still holding its lock there would
    // deadlock when the graph flushes it.
    ExpectWriteFailure(e, out, EFBIG);
    EXPECT_EQ(Read(out), "earlier file");
    EXPECT_EQ(Entries(dir_.path()), QStringList{"full.avi"});
    double position = 0;
    QueryInterface<IMediaPosition>(e.graph)->get_CurrentPosition(&position);
    // An aborted export must not report the full 4 s as its position.
    EXPECT_LT(position, 4.0);
}

TEST_F(FileWriterTest, WithoutAFileNameTheGraphAborts) {
    // Neither filter is given a target. Rendering still succeeds, and it is Run that fails.
    ExpectExportAborts({CreateAviMux(), CreateFileWriter()}, Stills());
}

TEST_F(FileWriterTest, OddCharactersInThePathAreTakenLiterally) {
    // The names cover a leading dash with shell characters, letters of several bytes in UTF-8, and
    // a length of 244 bytes. The last is close to the usual Linux limit of 255, leaving 11 bytes
    // for anything a temporary name might add.
    for (QString name : {QString("-a b'c\"$(x)*?.avi"), QString::fromUtf8("città €.avi"),
                         QString(240, QChar('n')) + ".avi"}) {
        QString out = dir_.filePath(name);
        auto e = Short(out, 3);
        ASSERT_EQ(e.control()->Run(), S_OK);
        ASSERT_EQ(e.Wait(), EC_COMPLETE) << name.toStdString();
        EXPECT_EQ(Read(out).left(4), "RIFF");
    }
    EXPECT_EQ(Entries(dir_.path()).size(), 3);
}

}  // namespace
