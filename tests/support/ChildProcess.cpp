/*
 * Runs a program to its end or to a deadline and collects its two output channels separately. The
 * child is spawned with both channels on pipes, the pipes are drained together until both close,
 * and only then is the child reaped and its exit code taken.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/system/LocalPath.h"

extern char** environ;

namespace testsupport {
namespace {

// Owns both ends of a pipe; -1 marks an end as closed, so closing twice does no harm.
struct Pipe {
    int fd[2] = {-1, -1};
    // With O_CLOEXEC the child keeps only the copies made as its descriptors 1 and 2.
    bool Open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
    void Close(int end) {
        if (fd[end] >= 0) ::close(fd[end]);
        fd[end] = -1;
    }
    ~Pipe() {
        Close(0);
        Close(1);
    }
};

}  // namespace

ChildResult RunChild(const QString& program, const QStringList& arguments, int timeoutMs) {
    ChildResult result;
    Pipe out, err;
    if (!out.Open() || !err.Open()) return result;

    // Owns the bytes that argv points into, so it is filled completely before any pointer is
    // taken.
    std::vector<QByteArray> storage{QFile::encodeName(program)};
    for (const QString& a : arguments) storage.push_back(platform::sys::LocalPathBytes(a));
    std::vector<char*> argv;
    for (QByteArray& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds a write end, reading never reaches end of file.
    out.Close(1);
    err.Close(1);
    if (spawned != 0) return result;

    // Read both channels as they come: a decoded picture stream would fill a pipe otherwise.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool timedOut = false;
    char buffer[65536];
    while (out.fd[0] >= 0 || err.fd[0] >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        // poll skips a negative descriptor, so a finished channel can stay in the array.
        pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(left)) < 0) {
            if (errno == EINTR) continue;
            timedOut = true;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            Pipe& pipe = i == 0 ? out : err;
            if (n <= 0) {
                pipe.Close(0);
                continue;
            }
            (i == 0 ? result.out : result.errors).append(buffer, static_cast<int>(n));
        }
    }
    // Killing first keeps the wait below from hanging on a child that would not end.
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // After a timeout or a death by signal, exitCode keeps its initial value.
    if (!timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

}  // namespace testsupport
