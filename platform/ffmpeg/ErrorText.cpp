/*
 * Turns an FFmpeg status code into a QString, falling back to the bare number when av_strerror
 * fails.
 */
#include "platform/ffmpeg/ErrorText.h"

extern "C" {
#include <libavutil/error.h>
}

namespace platform::ffmpeg {

QString ErrorText(int averror) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(averror, text, sizeof text) < 0) return QStringLiteral("error %1").arg(averror);
    return QString::fromLocal8Bit(text);
}

}  // namespace platform::ffmpeg
