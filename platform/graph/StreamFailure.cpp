/*
 * Turns a recorded streaming failure into an errno value or one readable line. The FFmpeg code in
 * error takes precedence; hr supplies the reason when that code is zero.
 */
#include "platform/ffmpeg/ErrorText.h"
#include "platform/graph/Graph.h"

namespace platform::graph {
namespace {

// errno values are small; FFmpeg's own codes are large negative tags.
constexpr int kMaxErrno = 4095;

QString StatusText(HRESULT hr) {
    // An errno carried in hr is negated, the form FFmpeg uses for system errors; zero means none,
    // and the switch decides.
    if (const int error = ErrnoFromHResult(hr)) return ffmpeg::ErrorText(-error);
    switch (hr) {
        case E_OUTOFMEMORY:
            return QStringLiteral("out of memory");
        case E_ACCESSDENIED:
            return QStringLiteral("Permission denied");
        case VFW_E_INVALID_FILE_FORMAT:
            return QStringLiteral("its picture cannot be decoded");
        case VFW_E_NOT_CONNECTED:
            return QStringLiteral("a filter is not connected");
        case VFW_E_WRONG_STATE:
            return QStringLiteral("the graph is in the wrong state");
        case E_FAIL:
            return QStringLiteral("failed");
        default:
            return QStringLiteral("error 0x%1")
                .arg(static_cast<std::uint32_t>(hr), 8, 16, QChar('0'));
    }
}

}  // namespace

int StreamFailure::SystemError() const {
    // An error of -28 returns 28; zero or an FFmpeg tag falls through to hr.
    if (error < 0 && error >= -kMaxErrno) return -error;
    return ErrnoFromHResult(hr);
}

QString StreamFailure::Text() const {
    const QString reason = error != 0 ? ffmpeg::ErrorText(error) : StatusText(hr);
    switch (kind) {
        case Kind::None:
            return {};
        case Kind::Write:
            // One arg call fills both places, so a "%2" inside a file name stays as it is.
            return QStringLiteral("cannot write %1: %2").arg(file, reason);
        case Kind::Read: {
            QString what = !file.isEmpty()     ? file
                           : !source.isEmpty() ? QStringLiteral("the %1 source").arg(source)
                                               : QStringLiteral("a source");
            // Zero counts as a known time and prints " at 0.00 s"; the default of -1 adds nothing.
            if (time >= 0) what += QStringLiteral(" at %1 s").arg(time, 0, 'f', 2);
            return QStringLiteral("cannot read %1: %2").arg(what, reason);
        }
        case Kind::Other:
            break;
    }
    return QStringLiteral("the export failed: %1").arg(reason);
}

}  // namespace platform::graph
