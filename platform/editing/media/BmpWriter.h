// 24-bit bottom-up BMP files, written so that a symlink at the target is never followed and a
// half-written file never replaces an earlier one.
#pragma once

#include <QString>

#include "platform/Com.h"
#include "platform/ffmpeg/FfmpegPtr.h"

namespace platform::editing::media {

// Writes `picture` (AV_PIX_FMT_BGR24) as a BMP at path: into a new file (mode 0600) beside
// path, renamed over path when complete. A symlink at path is replaced, not followed.
HRESULT WriteBmpFile(const AVFrame& picture, const QString& path);

}  // namespace platform::editing::media
