/*
 * Runs the render tool as a child process, decodes the AVI it wrote and guards each case against
 * hanging. A test finds its files through Folder, starts the tool with RunRender and hands the
 * output to DecodeAvi for error counts and raw frames. Decoding swaps FFmpeg's process-wide log
 * callback and uses one shared counter, so two decodes must not overlap. A Watchdog lives on the
 * stack of a test and ends the whole process unless it is destroyed in time.
 */
#include "tests/corpus/CorpusSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/ffmpeg/FfmpegPtr.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

// POSIX leaves this declaration to the program. It is handed to the child, which so gets the
// environment of the test.
extern char** environ;

namespace corpus {

using namespace platform;

QString Folder(const QString& sub) {
    const QString folder = QStringLiteral(REELSMITH_FIXTURE_DIR "/") + sub;
    if (!QFileInfo(folder).isDir()) {
        // This records a failure but does not stop the test, so the caller must check for the
        // empty result itself.
        ADD_FAILURE() << "no corpus at " << folder.toStdString()
                      << ": run the tests with ctest (its fixture step makes it)";
        return {};
    }
    return folder;
}

ToolRun RunRender(const std::vector<QByteArray>& arguments, int timeLimitSeconds,
                  long long addressSpaceBytes) {
    ToolRun run;
    std::vector<QByteArray> args;
    // prlimit sets the limit and then becomes the tool by exec, so the process id, the exit status
    // and a kill still concern the tool itself.
    if (addressSpaceBytes > 0)
        args = {"/usr/bin/prlimit", "--as=" + QByteArray::number(addressSpaceBytes), "--"};
    args.push_back(REELSMITH_RENDER_TOOL);
    args.insert(args.end(), arguments.begin(), arguments.end());
    // These pointers lead into the buffers of args, which must not change or go away before the
    // spawn. The list has to end in a null pointer.
    std::vector<char*> argv;
    for (QByteArray& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the child; only the copy made as its stderr stays
    // open. The read below can then see the end once the parent has closed its own write end.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return run;
    }
    QByteArray errors;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeLimitSeconds);
    for (;;) {
        // Worked out anew on each pass, so the limit covers the whole run and steady output cannot
        // extend it.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{pipeFds[0], POLLIN, 0};
        // A wait that times out or is interrupted goes round again, and the check above decides
        // whether time is up.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof(buffer));
        if (n <= 0) break;  // the tool closed stderr: it has ended
        errors.append(buffer, n);
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A tool ended by a signal, or killed at the limit, keeps the exit code -1.
    if (!run.timedOut && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    run.errors = QString::fromLocal8Bit(errors);
    return run;
}

namespace {

// Atomic because FFmpeg may log from its decoding threads.
std::atomic<int> gErrors{0};

void CountErrors(void* context, int level, const char* format, va_list args) {
    // FFmpeg's levels fall as messages get worse, so fatal and panic count as well.
    if (level <= AV_LOG_ERROR) ++gErrors;
    av_log_default_callback(context, level, format, args);
}

}  // namespace

DecodedAvi DecodeAvi(const QString& path) {
    DecodedAvi out;
    gErrors = 0;
    av_log_set_callback(CountErrors);
    AVFormatContext* context = nullptr;
    const QByteArray name = QFile::encodeName(path);
    if (avformat_open_input(&context, name.constData(), nullptr, nullptr) == 0) {
        ffmpeg::AVFormatInputPtr input(context);
        out.opened = avformat_find_stream_info(input.get(), nullptr) >= 0;
        const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const AVCodec* codec =
            index >= 0 ? avcodec_find_decoder(input->streams[index]->codecpar->codec_id) : nullptr;
        ffmpeg::AVCodecContextPtr decoder(codec ? avcodec_alloc_context3(codec) : nullptr);
        if (decoder &&
            avcodec_parameters_to_context(decoder.get(), input->streams[index]->codecpar) >= 0 &&
            avcodec_open2(decoder.get(), codec, nullptr) == 0) {
            ffmpeg::AVPacketPtr packet = ffmpeg::MakePacket();
            ffmpeg::AVFramePtr frame = ffmpeg::MakeFrame();
            // Takes every frame the decoder has ready, as one packet need not give exactly one. At
            // 1280 x 720 a frame is 921600 bytes of luma and twice 230400 of chroma, 1382400 in
            // all.
            auto take = [&] {
                while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
                    QByteArray bytes;
                    for (int p = 0; p < 3; ++p) {
                        const int w = p ? frame->width / 2 : frame->width;
                        const int h = p ? frame->height / 2 : frame->height;
                        // Copied row by row because linesize may be wider than the picture, and
                        // the padding would upset a comparison.
                        for (int y = 0; y < h; ++y)
                            bytes.append(reinterpret_cast<const char*>(frame->data[p] +
                                                                       y * frame->linesize[p]),
                                         w);
                    }
                    out.frames.push_back(bytes);
                }
            };
            while (av_read_frame(input.get(), packet.get()) >= 0) {
                if (packet->stream_index == index) avcodec_send_packet(decoder.get(), packet.get());
                av_packet_unref(packet.get());
                take();
            }
            // An empty packet tells the decoder that the input has ended, so it releases the
            // frames it still holds.
            avcodec_send_packet(decoder.get(), nullptr);
            take();
        } else {
            // A file that opens but has no video stream that can be decoded counts as not opened.
            out.opened = false;
        }
    }
    av_log_set_callback(av_log_default_callback);
    out.errors = gErrors;
    return out;
}

struct Watchdog::State {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread thread;
};

Watchdog::Watchdog(const QString& what, int seconds) : state_(new State) {
    const std::string name = what.toStdString();
    state_->thread = std::thread([state = state_, name, seconds] {
        std::unique_lock lock(state->mutex);
        // The condition covers a finish that comes before the wait begins and wake-ups without
        // cause. The result is false only when time ran out first.
        if (!state->done.wait_for(lock, std::chrono::seconds(seconds),
                                  [state] { return state->finished; })) {
            std::fprintf(stderr, "HANG: %s took more than %d s\n", name.c_str(), seconds);
            // Leaves without running destructors or exit handlers, which might wait for the very
            // code that hangs.
            std::_Exit(3);
        }
    });
}

Watchdog::~Watchdog() {
    {
        std::lock_guard lock(state_->mutex);
        state_->finished = true;
    }
    state_->done.notify_all();
    // The thread still uses the state until it returns, so it has to be joined before the delete.
    state_->thread.join();
    delete state_;
}

}  // namespace corpus
