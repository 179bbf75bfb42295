// libFuzzer target: the media probe and the picture decode on bytes held in memory. The bytes
// become an in-memory file (memfd), reached by its /proc/self/fd path, so the probe and the
// decode take the very paths a dropped file takes: header sniffing, the still headers, the
// container probe, the stream questions, TurboJPEG and libavcodec, the fitter.
#include <sys/mman.h>
#include <unistd.h>

#include <QString>
#include <cstddef>
#include <cstdint>

#include "platform/editing/media/JpegDecode.h"
#include "platform/editing/media/MediaDet.h"
#include "platform/editing/media/MediaInput.h"
#include "platform/editing/media/StillHeader.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using namespace platform::editing;

void HeadersOnMemory(const unsigned char* data, std::size_t size) {
    const media::StillKind kind = media::SniffStill(data, size);
    media::JpegHeader header;
    media::ParseJpegHeader(data, size, &header);
    media::ExifOrientation(data, size);
    int w = 0, h = 0;
    if (kind != media::StillKind::None && kind != media::StillKind::Jpeg)
        media::ParseStillSize(kind, data, size, &w, &h);
    if (kind == media::StillKind::Jpeg) {
        media::AVFramePtr frame;
        media::DecodeJpegScaled(data, size, 64, 48, &frame, media::JpegPixels::Rgb);
        media::DecodeJpegScaled(data, size, 320, 180, &frame, media::JpegPixels::Planar);
    }
}

void ProbeAndDecodeAsFile(const unsigned char* data, std::size_t size) {
    const int fd = ::memfd_create("fuzz-input", MFD_CLOEXEC);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const QString path = QStringLiteral("/proc/self/fd/%1").arg(fd);
    auto det = CreateMediaDet();
    if (platform::SUCCEEDED(det->put_Filename(path))) {
        std::int32_t count = 0;
        det->get_OutputStreams(&count);
        for (std::int32_t i = 0; i < count; ++i) {
            QString type;
            double length = 0.0, fps = 0.0;
            det->put_CurrentStream(i);
            det->get_StreamTypeB(&type);
            det->get_StreamLength(&length);
            det->get_FrameRate(&fps);
        }
    }
    media::AVFramePtr frame;
    media::DecodeFittedPicture(path, 0.0, 64, 48, AV_PIX_FMT_BGR24, &frame);
    media::DecodeFittedPicture(path, 0.0, 128, 72, AV_PIX_FMT_YUVJ420P, &frame);
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    HeadersOnMemory(data, size);
    ProbeAndDecodeAsFile(data, size);
    return 0;
}
