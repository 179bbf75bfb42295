// What the end-to-end tests need around an export: running reelsmith-render, asking ffprobe
// about the written file, decoding chosen frames and the sound with the ffmpeg command line.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <memory>
#include <vector>

#include "platform/editing/media/OutputFormat.h"

namespace platform::editing {
class IAMTimeline;
class PreparedStore;
}

namespace exportcheck {

struct RunResult {
    int exitCode = -1;
    QString errors;  // stderr
};
RunResult RunRender(const QStringList& arguments);
// As an unprivileged user when the tests run as root (file modes bind root only partly);
// as RunRender otherwise.
RunResult RunRenderUnprivileged(const QStringList& arguments);
// With a file-size limit of `bytes` (SIGXFSZ ignored): every write past it fails with EFBIG,
// as on a disk that has filled up.
RunResult RunRenderWithFileLimit(const QStringList& arguments, long long bytes);
// Runs `script` with sh (its $1 is the tool, then `arguments`); standard output goes to `out`.
RunResult RunShell(const QString& script, const QStringList& arguments, QString* out);
// The window's export path without the window: timeline, smart engine, writer, group pins and
// the completion wait, which hands each position read to `onPosition` (when given). The
// graph's final event code (EC_COMPLETE on success; 0 when it could not run or timed out).
// The timeline is built to `format`; `prepared` (may be null) is the store of items made ahead.
int ExportWithEngine(const QVariantList& clipList, double secondsPerClip, const QString& out,
                     const std::function<void(double)>& onPosition = {},
                     const platform::editing::OutputFormat& format = {},
                     std::shared_ptr<platform::editing::PreparedStore> prepared = nullptr);
// The same for a timeline made by the caller.
int ExportTimelineWithEngine(const std::shared_ptr<platform::editing::IAMTimeline>& timeline,
                             const QString& out, const std::function<void(double)>& onPosition = {},
                             std::shared_ptr<platform::editing::PreparedStore> prepared = nullptr);

struct StreamInfo {
    QString type, codec;
    int width = 0, height = 0;
    QString frameRate;  // "15/1"
    long long frames = 0;
    int sampleRate = 0, channels = 0;
};
struct FileInfo {
    bool ok = false;
    QString format;
    double duration = 0;
    std::vector<StreamInfo> streams;
    const StreamInfo* Stream(const QString& type) const;
};
FileInfo Probe(const QString& path);

// Pictures of the file's video, 1280 x 720 yuvj420p planes in one buffer each, for the frame
// numbers asked (in rising order).
std::vector<QByteArray> DecodeFrames(const QString& path, const std::vector<int>& frames);
// The whole sound track as interleaved stereo 16-bit samples at 44.1 kHz.
std::vector<short> DecodeSound(const QString& path);
// What `ffmpeg -v error -i path -f null -` prints.
QString DecodeErrors(const QString& path);

double Psnr(const QByteArray& a, const QByteArray& b);
// Root mean square of the sound between two sample frames.
double Rms(const std::vector<short>& pcm, long long firstSample, long long endSample);

}  // namespace exportcheck
