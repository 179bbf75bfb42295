/*
 * Gives expected pictures as packed bytes at the engine's output size: full luma plane, then two
 * chroma planes halved each way.
 */
#include "tests/e2e/FittedPicture.h"

#include "platform/editing/media/MediaInput.h"
#include "platform/editing/media/OutputFormat.h"

namespace exportcheck {
namespace {

constexpr int kOutW = platform::editing::OutputFormat{}.width;
constexpr int kOutH = platform::editing::OutputFormat{}.height;

}  // namespace

QByteArray Fitted(const QString& path, double time) {
    using namespace platform;
    ffmpeg::AVFramePtr f;
    if (FAILED(
            editing::media::DecodeFittedPicture(path, time, kOutW, kOutH, AV_PIX_FMT_YUVJ420P, &f)))
        return {};
    QByteArray bytes;
    for (int p = 0; p < 3; ++p) {
        const int w = p ? kOutW / 2 : kOutW;
        const int h = p ? kOutH / 2 : kOutH;
        // Row by row, since linesize may exceed the width and its padding must stay out.
        for (int y = 0; y < h; ++y)
            bytes.append(reinterpret_cast<const char*>(f->data[p] + y * f->linesize[p]), w);
    }
    return bytes;
}

QByteArray Black() {
    QByteArray b(kOutW * kOutH, 0);
    // Both chroma planes at once, 2 x 640 x 360 = 460800 bytes; 128 is neutral, zero would tint.
    b.append(QByteArray(kOutW * kOutH / 2, char(128)));
    return b;
}

}  // namespace exportcheck
