// What the corpus tests need: the corpus the fixture step made, reelsmith-render started as a
// plain child process (posix_spawn, never QProcess) with a time limit, the written AVI decoded
// in this process with every FFmpeg error counted, and a per-case watchdog.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace corpus {

// The corpus folder made by make_corpus.py; "" (and a test failure) when it is missing.
QString Folder(const QString& sub);

struct ToolRun {
    int exitCode = -1;  // -1: killed (time limit) or not started
    bool timedOut = false;
    QString errors;  // stderr
};
// addressSpaceBytes above 0: the tool runs under that address-space limit (prlimit --as).
ToolRun RunRender(const std::vector<QByteArray>& arguments, int timeLimitSeconds,
                  long long addressSpaceBytes = 0);

struct DecodedAvi {
    bool opened = false;
    int errors = 0;                  // FFmpeg messages at error level or worse
    std::vector<QByteArray> frames;  // 1280 x 720 YUVJ420P planes, one after another
};
DecodedAvi DecodeAvi(const QString& path);

// Ends the test process with a message naming `what` when it lives past `seconds`: a hang
// is a failure, not a stuck suite.
class Watchdog {
  public:
    Watchdog(const QString& what, int seconds);
    ~Watchdog();

  private:
    struct State;
    State* state_;
};

}  // namespace corpus
