// A fault at the writer's commit, preloaded into reelsmith-render by the tests: at the first
// fsync of a regular file (the finished export, before it gets its name) it does what
// REELSMITH_COMMIT_FAULT says, then lets the fsync run:
//   "signal"         SIGTERM to the process, and a slow disk (the fsync takes 300 ms);
//   "move:FROM:TO"   the folder FROM is renamed TO, as a user might while the file is saved.
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

std::atomic<bool> gDone{false};

void SlowDisk() {
    struct timespec left = {0, 300 * 1000 * 1000};
    while (nanosleep(&left, &left) != 0) continue;  // a signal cuts it short
}

}  // namespace

extern "C" int fsync(int fd) {
    auto* real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    const char* fault = std::getenv("REELSMITH_COMMIT_FAULT");
    struct stat st {};
    if (fault && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !gDone.exchange(true)) {
        if (std::strcmp(fault, "signal") == 0) {
            kill(getpid(), SIGTERM);
            SlowDisk();
        } else if (std::strncmp(fault, "move:", 5) == 0) {
            char from[4096];
            std::snprintf(from, sizeof from, "%s", fault + 5);
            if (char* to = std::strchr(from, ':')) {
                *to++ = 0;
                if (std::rename(from, to) != 0) std::perror("rename");
            }
        }
    }
    return real(fd);
}
