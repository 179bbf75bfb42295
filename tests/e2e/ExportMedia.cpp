/*
 * Starts the render tool, ffprobe and ffmpeg as child processes and turns what they print into
 * values a test can compare. Each child goes through Run, which blocks until it ends and collects
 * its output; the callers above it build the arguments and parse the result. The picture and sound
 * measures work on the decoded buffers alone. Calls share no state, so their order is free, and a
 * failed decode shows up as missing data, not as an exception.
 */
#include "tests/e2e/ExportMedia.h"

#include <unistd.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <cmath>
#include <cstring>

namespace exportcheck {
namespace {

constexpr int kWidth = 1280, kHeight = 720;
// 4:2:0 has a full-size luma plane and two quarter-size chroma planes: 921600 + 2 x 230400 =
// 1382400 bytes.
constexpr int kPictureBytes = kWidth * kHeight * 3 / 2;
constexpr int kProcessTimeoutMs = 120000;

QByteArray Run(const QString& program, const QStringList& arguments, QByteArray* errors,
               int* exitCode) {
    QProcess process;
    process.start(program, arguments);
    // The child sees end of input at once, so it cannot hang waiting for stdin.
    process.closeWriteChannel();
    QByteArray out;
    // Read as it comes: a decoded picture stream would fill the pipe otherwise.
    while (!process.waitForFinished(50)) {
        out += process.readAllStandardOutput();
        // waitForFinished also returns false for a process that never started; without this check
        // the loop would not end.
        if (process.state() == QProcess::NotRunning) break;
    }
    // Picks up what arrived between the last read and the exit.
    out += process.readAllStandardOutput();
    if (errors) *errors = process.readAllStandardError();
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return out;
}

}  // namespace

RunResult RunRender(const QStringList& arguments) {
    RunResult result;
    QByteArray errors;
    Run(REELSMITH_RENDER_TOOL, arguments, &errors, &result.exitCode);
    result.errors = QString::fromLocal8Bit(errors);
    return result;
}

// setpriv replaces itself with the tool, so the exit code is the tool's own. Clearing the groups
// matters too: root's supplementary groups could still grant access.
RunResult RunRenderUnprivileged(const QStringList& arguments) {
    if (::geteuid() != 0) return RunRender(arguments);
    RunResult result;
    QByteArray errors;
    Run("setpriv",
        QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", REELSMITH_RENDER_TOOL} +
            arguments,
        &errors, &result.exitCode);
    result.errors = QString::fromLocal8Bit(errors);
    return result;
}

// The limit is rounded down to whole blocks: 307200 bytes give 600. Unless SIGXFSZ is ignored, it
// would kill the tool before the write could return its error.
RunResult RunRenderWithFileLimit(const QStringList& arguments, long long bytes) {
    // sh's ulimit counts 512-byte blocks; an ignored signal stays ignored across exec.
    const QString script =
        QString("trap '' XFSZ; ulimit -f %1 || exit 98; exec \"$@\"").arg(bytes / 512);
    return RunShell(script, arguments, nullptr);
}

RunResult RunShell(const QString& script, const QStringList& arguments, QString* out) {
    RunResult result;
    QByteArray errors;
    const QByteArray printed =
        Run("sh", QStringList{"-c", script, "sh", REELSMITH_RENDER_TOOL} + arguments, &errors,
            &result.exitCode);
    if (out) *out = QString::fromLocal8Bit(printed);
    result.errors = QString::fromLocal8Bit(errors);
    return result;
}

// The first stream of that type, or null. The pointer goes into `streams`, so it lasts only as
// long as this FileInfo and its unchanged vector.
const StreamInfo* FileInfo::Stream(const QString& type) const {
    for (auto& s : streams)
        if (s.type == type) return &s;
    return nullptr;
}

FileInfo Probe(const QString& path) {
    FileInfo info;
    int code = -1;
    const QByteArray json =
        Run("ffprobe",
            {"-v", "error", "-count_frames", "-show_format", "-show_streams", "-of", "json", path},
            nullptr, &code);
    if (code != 0) return info;
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    info.format = root["format"].toObject()["format_name"].toString();
    info.duration = root["format"].toObject()["duration"].toString().toDouble();
    for (const auto& v : root["streams"].toArray()) {
        const QJsonObject s = v.toObject();
        StreamInfo st;
        st.type = s["codec_type"].toString();
        st.codec = s["codec_name"].toString();
        st.width = s["width"].toInt();
        st.height = s["height"].toInt();
        st.frameRate = s["r_frame_rate"].toString();
        st.frames = s["nb_read_frames"].toString().toLongLong();
        st.sampleRate = s["sample_rate"].toString().toInt();
        st.channels = s["channels"].toInt();
        info.streams.push_back(st);
    }
    info.ok = true;
    return info;
}

std::vector<QByteArray> DecodeFrames(const QString& path, const std::vector<int>& frames) {
    QStringList picks;
    // Frames {1, 4} become a sum of two eq() terms, which is non-zero just for those frames; n
    // counts from 0.
    for (int n : frames) picks << QString("eq(n\\,%1)").arg(n);
    // Pictures come in stream order, once each, whatever the order of `frames`, and numbers past
    // the end give none, so check the size before indexing. Passthrough stops ffmpeg repeating
    // pictures to fill the gaps between the picks.
    const QByteArray raw =
        Run("ffmpeg",
            {"-v", "error", "-i", path, "-map", "0:v:0", "-vf", "select='" + picks.join("+") + "'",
             "-fps_mode", "passthrough", "-pix_fmt", "yuvj420p", "-f", "rawvideo", "-"},
            nullptr, nullptr);
    std::vector<QByteArray> out;
    for (int at = 0; at + kPictureBytes <= raw.size(); at += kPictureBytes)
        out.push_back(raw.mid(at, kPictureBytes));
    return out;
}

std::vector<short> DecodeSound(const QString& path) {
    const QByteArray raw = Run("ffmpeg",
                               {"-v", "error", "-i", path, "-map", "0:a:0", "-f", "s16le", "-ac",
                                "2", "-ar", "44100", "-"},
                               nullptr, nullptr);
    std::vector<short> pcm(raw.size() / 2);
    std::memcpy(pcm.data(), raw.constData(), pcm.size() * 2);
    return pcm;
}

// Empty means a clean decode; the added text keeps a failure that printed nothing from looking
// like one.
QString DecodeErrors(const QString& path) {
    QByteArray errors;
    int code = -1;
    Run("ffmpeg", {"-v", "error", "-i", path, "-f", "null", "-"}, &errors, &code);
    return QString::fromLocal8Bit(errors) + (code == 0 ? "" : "(ffmpeg failed)");
}

// Taken over all three planes together. A mean squared error of 65.025 gives 30 dB; identical
// buffers give 99 instead of dividing by zero, and empty or unequal ones 0.
double Psnr(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size() || a.isEmpty()) return 0;
    double sum = 0;
    for (int i = 0; i < a.size(); ++i) {
        // Plain char may be signed, which would make 200 read as -56.
        const double d = static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
        sum += d * d;
    }
    const double mse = sum / a.size();
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

double Rms(const std::vector<short>& pcm, long long firstSample, long long endSample) {
    double sum = 0;
    long long n = 0;
    // Sample frame 44100 starts at index 88200; both channels are pooled. A range wholly past the
    // end gives 0, just as silence does.
    for (long long i = firstSample * 2; i < endSample * 2 && i < (long long)pcm.size(); ++i, ++n)
        sum += double(pcm[i]) * pcm[i];
    return n ? std::sqrt(sum / n) : 0;
}

}  // namespace exportcheck
