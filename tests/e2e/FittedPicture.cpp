#include "tests/e2e/FittedPicture.h"

#include "platform/editing/MediaInput.h"
#include "platform/editing/RenderEngine.h"

namespace exportcheck {
namespace {

constexpr int kWidth = platform::editing::kOutputWidth;
constexpr int kHeight = platform::editing::kOutputHeight;

}  // namespace

QByteArray Fitted(const QString& path, double time) {
    using namespace platform;
    ffmpeg::AVFramePtr f;
    if (FAILED(editing::media::DecodeFittedPicture(path, time, kWidth, kHeight, AV_PIX_FMT_YUVJ420P,
                                                   &f)))
        return {};
    QByteArray bytes;
    for (int p = 0; p < 3; ++p) {
        const int w = p ? kWidth / 2 : kWidth;
        const int h = p ? kHeight / 2 : kHeight;
        for (int y = 0; y < h; ++y)
            bytes.append(reinterpret_cast<const char*>(f->data[p] + y * f->linesize[p]), w);
    }
    return bytes;
}

QByteArray Black() {
    QByteArray b(kWidth * kHeight, 0);
    b.append(QByteArray(kWidth * kHeight / 2, char(128)));
    return b;
}

}  // namespace exportcheck
