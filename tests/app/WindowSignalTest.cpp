// The window program ends on the signals a terminal or the system sends (TERM, INT, HUP, QUIT)
// as on a task manager's request: its forms closed by the program itself, status 0, never
// killed by the signal (which would leave an export's named temporary file behind).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

// Whether the process has a handler for `sig` (the SigCgt mask of its status).
bool Catches(pid_t pid, int sig) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (sig - 1)) & 1;
    }
    return false;
}

// Waits up to `seconds` for the child to end; false when it has not.
bool Ended(pid_t pid, int seconds, int* status) {
    for (int i = 0; i < seconds * 100; ++i) {
        if (::waitpid(pid, status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(WindowSignals, EachEndsTheWindowAsTheProgramsOwnClose) {
    QTemporaryDir temp;  // the window's private folder goes in here
    const QByteArray previous = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        char program[] = REELSMITH_APP;
        char* argv[] = {program, nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, program, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0);
        // The program's handlers are in place once it catches TERM, the first of them.
        for (int i = 0; i < 3000 && !Catches(pid, SIGTERM); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(::kill(pid, sig), 0);
        int status = 0;
        if (!Ended(pid, 60, &status)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            FAIL() << "the window did not end";
        }
        ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal, not by the program";
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    qputenv("TMPDIR", previous);
}

}  // namespace
