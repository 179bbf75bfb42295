// reelsmith-transition-sheet OUT.png: every transition of the catalogue drawn between two test
// pictures at 10, 30, 50, 70 and 90 % of its run, one row each, its name at the left. The
// pictures are composed at the export's size and shown as thumbnails.
#include "platform/editing/effects/TransitionEffect.h"
#include "platform/editing/timeline/TransitionCatalogue.h"

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

namespace {

// A thumbnail is an eighth of the picture both ways (1280 / 8 = 160, 720 / 8 = 90), so the scaling
// keeps the proportions. Change the two sizes together.
constexpr int kWidth = 1280, kHeight = 720, kThumbWidth = 160, kThumbHeight = 90;
constexpr int kNameWidth = 120, kGap = 4, kHeader = 22;
constexpr double kPoints[] = {0.1, 0.3, 0.5, 0.7, 0.9};

using Frame = std::unique_ptr<AVFrame, void (*)(AVFrame*)>;

// Allocates the planes but does not fill them. Rows may be padded beyond the width, so pixels have
// to be addressed through linesize. The deleter frees the frame with its buffers.
Frame NewFrame() {
    Frame frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = kWidth;
    frame->height = kHeight;
    av_frame_get_buffer(frame.get(), 0);
    return frame;
}

// BT.601 limited range, chroma from the top-left sample of each pair.
Frame ToFrame(const QImage& image) {
    Frame frame = NewFrame();
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const QRgb c = image.pixel(x, y);
            const double r = qRed(c) / 255.0, g = qGreen(c) / 255.0, b = qBlue(c) / 255.0;
            // The weights add up to 219, so black gives 16 and white 235, and the result fits a
            // byte.
            frame->data[0][y * frame->linesize[0] + x] =
                std::uint8_t(std::lround(16 + 65.481 * r + 128.553 * g + 24.966 * b));
            if (x % 2 == 0 && y % 2 == 0) {
                // One chroma sample serves a 2 x 2 block: pixel (6, 4) writes sample 3 of chroma
                // row 2. The index is shared by both chroma planes, which have equal strides in
                // this format.
                const int i = (y / 2) * frame->linesize[1] + x / 2;
                frame->data[1][i] =
                    std::uint8_t(std::lround(128 - 37.797 * r - 74.203 * g + 112 * b));
                frame->data[2][i] =
                    std::uint8_t(std::lround(128 + 112 * r - 93.786 * g - 18.214 * b));
            }
        }
    return frame;
}

QImage ToImage(const AVFrame& frame) {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // Undoes the scaling of ToFrame: 1.164 is about 255 / 219, so luma 16 returns to 0 and
            // 235 to 255.
            const double l = 1.164 * (frame.data[0][y * frame.linesize[0] + x] - 16);
            const int i = (y / 2) * frame.linesize[1] + x / 2;
            const double u = frame.data[1][i] - 128, v = frame.data[2][i] - 128;
            // Blended luma and chroma can land outside the RGB range, and qRgb keeps only the low
            // 8 bits of each part, so an unclamped 256 would turn into 0.
            const auto byte = [](double c) { return int(std::clamp(std::lround(c), 0L, 255L)); };
            image.setPixel(
                x, y,
                qRgb(byte(l + 1.596 * v), byte(l - 0.392 * u - 0.813 * v), byte(l + 2.017 * u)));
        }
    return image;
}

// Warm: a sunset gradient with a sun and hills. Cool: a sea-blue gradient with white rings.
QImage Picture(bool warm) {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The end point decides the direction: straight down for warm, corner to corner for cool.
    QLinearGradient sky(0, 0, warm ? 0 : kWidth, kHeight);
    sky.setColorAt(0, warm ? QColor(250, 120, 60) : QColor(20, 60, 140));
    sky.setColorAt(1, warm ? QColor(255, 220, 120) : QColor(60, 200, 190));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    if (warm) {
        p.setBrush(QColor(255, 250, 210));
        p.drawEllipse(QPointF(880, 260), 130, 130);
        p.setBrush(QColor(120, 50, 90));
        // The centre lies below the picture's bottom edge at 720, so only the cap from y = 520
        // down shows as a hill. The next ellipse starts at 570 and covers part of this one.
        p.drawEllipse(QPointF(300, 820), 700, 300);
        p.setBrush(QColor(70, 30, 70));
        p.drawEllipse(QPointF(1100, 900), 600, 330);
    } else {
        p.setBrush(Qt::NoBrush);
        // Radii grow from 60 to 340 while the opacity falls from 200 to 80, so the outer rings are
        // fainter.
        for (int i = 0; i < 5; ++i) {
            p.setPen(QPen(QColor(255, 255, 255, 200 - 30 * i), 18));
            p.drawEllipse(QPointF(420, 360), 60.0 + 70 * i, 60.0 + 70 * i);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(250, 210, 60));
        p.drawRect(QRectF(900, 150, 220, 420));
        p.setBrush(QColor(230, 60, 90));
        p.drawRect(QRectF(960, 220, 100, 280));
    }
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: reelsmith-transition-sheet OUT.png\n");
        return 2;
    }
    // Both pictures are converted once and serve each transition; the single output frame is
    // composed anew for each cell.
    const Frame from = ToFrame(Picture(true)), to = ToFrame(Picture(false));
    const Frame out = NewFrame();
    const auto& catalogue = platform::editing::TransitionCatalogue();
    const int columns = std::size(kPoints);
    // Five columns of 164 pixels after the names make the sheet 940 wide; each transition adds 94
    // to the height.
    QImage sheet(kNameWidth + columns * (kThumbWidth + kGap),
                 kHeader + int(catalogue.size()) * (kThumbHeight + kGap), QImage::Format_RGB32);
    sheet.fill(QColor(32, 32, 36));
    QPainter paint(&sheet);
    paint.setPen(QColor(235, 235, 235));
    QFont font = paint.font();
    font.setPixelSize(13);
    paint.setFont(font);
    for (int c = 0; c < columns; ++c)
        paint.drawText(QRect(kNameWidth + c * (kThumbWidth + kGap), 0, kThumbWidth, kHeader),
                       Qt::AlignCenter, QString("%1 %").arg(int(kPoints[c] * 100)));
    int row = 0;
    for (const auto& entry : catalogue) {
        const auto effect = platform::editing::effects::MakeTransitionEffect(entry.name);
        // The row advances before the check for a missing effect, so such an entry keeps its name
        // and an empty row. Row 2 starts at 22 + 2 * 94 = 210.
        const int top = kHeader + row++ * (kThumbHeight + kGap);
        paint.drawText(QRect(6, top, kNameWidth - 8, kThumbHeight),
                       Qt::AlignVCenter | Qt::AlignLeft, QString::fromLatin1(entry.name));
        if (!effect) continue;
        for (int c = 0; c < columns; ++c) {
            effect->Compose(*from, *to, kPoints[c], *out);
            // ToImage copies the pixels, so the output frame is free for the next point at once.
            paint.drawImage(kNameWidth + c * (kThumbWidth + kGap), top,
                            ToImage(*out).scaled(kThumbWidth, kThumbHeight, Qt::IgnoreAspectRatio,
                                                 Qt::SmoothTransformation));
        }
    }
    // Painting is ended explicitly so that the sheet has no active painter when it is saved.
    paint.end();
    // No format is passed, so Qt picks it from the file name's suffix. A failed write exits with
    // 1, wrong usage with 2.
    if (!sheet.save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "reelsmith-transition-sheet: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
