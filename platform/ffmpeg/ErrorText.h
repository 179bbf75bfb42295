// FFmpeg's status codes in words.
#pragma once

#include <QString>

namespace platform::ffmpeg {

// The text of an AVERROR code: the system's own text for AVERROR(errno) ("No space left on
// device"), FFmpeg's for its own codes ("Invalid data found when processing input"). Thread-safe.
QString ErrorText(int averror);

}  // namespace platform::ffmpeg
