#include "platform/renderers/VideoRenderer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/ffmpeg/FfmpegPtr.h"
#include "platform/ffmpeg/LogBridge.h"
#include "platform/graph/Factories.h"
#include "platform/renderers/Renderers.h"
#include "platform/toolkit/Screen.h"

namespace platform::renderers {

using namespace platform::graph;
namespace Screen = platform::toolkit::Screen;

// The one-frame handover from the streaming thread to the window thread. Thread-safe.
struct VideoMailbox {
    std::mutex mutex;
    QImage image;  // the latest due picture, already at the window's size
    std::uint64_t serial = 0;
    // The serial of the last picture painted into an exposed window (on the screen).
    std::uint64_t presented = 0;
    std::condition_variable presentedChanged;
    std::atomic<bool> closed{false};  // the user closed the window
    // The window's picture area in device pixels, kept by the window thread.
    std::atomic<int> width{0}, height{0};
    QWidget* window = nullptr;  // set before streaming, cleared on the window thread
    // Wakes the window thread for a new picture. A counter, not a queued call: nothing is
    // allocated on the streaming thread for the window thread to read, and the picture itself
    // is handed over under `mutex` alone.
    int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

    VideoMailbox() = default;
    VideoMailbox(const VideoMailbox&) = delete;
    VideoMailbox& operator=(const VideoMailbox&) = delete;
    ~VideoMailbox() {
        if (wake >= 0) close(wake);
    }
    void Wake() const {
        const std::uint64_t one = 1;
        if (wake >= 0) (void)!write(wake, &one, sizeof one);  // a full counter still wakes
    }
    void Drain() const {
        std::uint64_t count = 0;
        if (wake >= 0) (void)!read(wake, &count, sizeof count);
    }
};

namespace {

constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 360;

// swscale's default chroma handling for packed RGB goes through lookup tables that shift levels
// by up to 3 (black shows as 0,0,1, white as 255,253,255); full chroma interpolation with
// accurate rounding keeps every colour within 1 of the exact conversion.
constexpr int kWindowScaleFlags = SWS_BILINEAR | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND;

// Lives on the window thread; paints what the streaming thread has handed over.
class VideoWindowWidget final : public QWidget {
  public:
    VideoWindowWidget(std::shared_ptr<VideoMailbox> mailbox, const QString& caption)
        : mailbox_(std::move(mailbox)) {
        setWindowTitle(caption);
        setAttribute(Qt::WA_OpaquePaintEvent);
        resize(kDefaultWidth, kDefaultHeight);
        KeepSize();
        if (mailbox_->wake >= 0) {
            auto* notifier = new QSocketNotifier(mailbox_->wake, QSocketNotifier::Read, this);
            connect(notifier, &QSocketNotifier::activated, this, [this] {
                mailbox_->Drain();
                Present();
            });
        }
    }

    // Takes the latest picture and paints it now (window thread).
    void Present() {
        {
            std::lock_guard lock(mailbox_->mutex);
            if (mailbox_->serial == shown_) return;
            shown_ = mailbox_->serial;
            image_ = mailbox_->image;
        }
        if (isVisible()) repaint();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        if (image_.isNull()) return;
        QSizeF fitted = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2),
                      fitted);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, image_);
        // Painted into a window that is not exposed yet, the picture is not on the screen: the
        // expose brings another paint.
        if (windowHandle() && windowHandle()->isExposed()) {
            {
                std::lock_guard lock(mailbox_->mutex);
                mailbox_->presented = std::max(mailbox_->presented, shown_);
            }
            mailbox_->presentedChanged.notify_all();
        }
        if (!property(VideoRenderer::kFirstPresentedProperty).isValid())
            setProperty(
                VideoRenderer::kFirstPresentedProperty,
                QVariant::fromValue<qint64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                std::chrono::steady_clock::now().time_since_epoch())
                                                .count()));
    }
    void resizeEvent(QResizeEvent* event) override {
        KeepSize();
        QWidget::resizeEvent(event);
    }
    void closeEvent(QCloseEvent* event) override {
        mailbox_->closed = true;
        QWidget::closeEvent(event);
    }
    // Escape closes the window, as its close button does.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            close();
            return;
        }
        QWidget::keyPressEvent(event);
    }

  private:
    void KeepSize() {
        const double ratio = devicePixelRatioF();
        mailbox_->width = std::max(1, static_cast<int>(std::lround(width() * ratio)));
        mailbox_->height = std::max(1, static_cast<int>(std::lround(height() * ratio)));
    }

    std::shared_ptr<VideoMailbox> mailbox_;
    std::uint64_t shown_ = 0;
    QImage image_;
};

bool OnWindowThread() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    return app && QThread::currentThread() == app->thread();
}

}  // namespace

VideoRenderer::VideoRenderer()
    : PacedRenderer(QString::fromLatin1(kVideoRendererName)),
      mailbox_(std::make_shared<VideoMailbox>()),
      scaler_(kWindowScaleFlags),
      caption_(QString::fromLatin1(kVideoRendererName)) {
    AddPin(std::make_shared<InputPin>(this, QStringLiteral("Input")));
}

VideoRenderer::~VideoRenderer() {
    {
        std::lock_guard lock(mailbox_->mutex);
        mailbox_->window = nullptr;
    }
    if (!window_ || !QCoreApplication::instance()) return;
    if (QThread::currentThread() == window_->thread())
        delete window_.data();
    else
        window_->deleteLater();
}

bool VideoRenderer::AcceptsInput(const InputPin&, const MediaType& type) const {
    return type.format == MediaType::Format::RawVideo;
}

HRESULT VideoRenderer::Prepare(IGraphSite* site) {
    PacedRenderer::Prepare(site);
    prerolled_ = false;
    if (!HasConnectedInput() || window_ || !OnWindowThread()) return S_OK;
    window_ = new VideoWindowWidget(mailbox_, caption_);
    window_->move(static_cast<int>(std::lround(left_ / Screen::TwipsPerPixelX())),
                  static_cast<int>(std::lround(top_ / Screen::TwipsPerPixelY())));
    window_->show();
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->window = window_.data();
    return S_OK;
}

bool VideoRenderer::Convert(const AVFrame& frame, QImage* image) {
    // Into the window's size with the picture's aspect kept: the window thread then only paints.
    const int boxW = mailbox_->width, boxH = mailbox_->height;
    if (frame.width <= 0 || frame.height <= 0 || boxW <= 0 || boxH <= 0) return false;
    const QSize size = QSize(frame.width, frame.height).scaled(boxW, boxH, Qt::KeepAspectRatio);
    const int w = std::max(1, size.width()), h = std::max(1, size.height());
    QImage converted(w, h, QImage::Format_RGB32);
    if (converted.isNull()) return false;
    std::uint8_t* dst[4] = {converted.bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {static_cast<int>(converted.bytesPerLine()), 0, 0, 0};
    // The frame's own range and matrix, into full-range RGB.
    const ffmpeg::FrameColours colours = ffmpeg::ColoursOf(frame);
    if (!scaler_.Scale(frame.data, frame.linesize, frame.width, frame.height, colours.format,
                       colours.fullRange, colours.space, dst, dstStride, w, h, AV_PIX_FMT_BGRA,
                       true))
        return false;
    *image = std::move(converted);
    return true;
}

void VideoRenderer::Publish(const QImage& image) {
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->image = image;
    ++mailbox_->serial;
    if (auto* window = static_cast<VideoWindowWidget*>(mailbox_->window)) {
        if (mailbox_->wake >= 0)
            mailbox_->Wake();
        else  // no descriptor left for the counter; a queued call to a deleted window is dropped
            QMetaObject::invokeMethod(
                window, [window] { window->Present(); }, Qt::QueuedConnection);
    }
    site_->WakeWindow();
}

bool VideoRenderer::ShowFirst(const QImage& image) {
    Publish(image);
    std::unique_lock lock(mailbox_->mutex);
    if (!mailbox_->window) return !Flushing();
    const std::uint64_t wanted = mailbox_->serial;
    mailbox_->presentedChanged.wait_for(
        lock, kFirstPictureLimit, [&] { return Flushing() || mailbox_->presented >= wanted; });
    return !Flushing();
}

FlowResult VideoRenderer::Receive(InputPin&, const Sample& sample) {
    if (Flushing()) return FlowResult::Flushing;
    // A picture held for many frames (a still) is converted once.
    const bool same = sample.frame && sample.frame == lastFrame_ &&
                      lastSize_ == QSize(mailbox_->width, mailbox_->height);
    if (!same) {
        lastFrame_.reset();
        lastImage_ = QImage();
        if (sample.frame && Convert(*sample.frame, &lastImage_)) {
            lastFrame_ = sample.frame;
            lastSize_ = QSize(mailbox_->width, mailbox_->height);
        }
    }
    // Pre-roll: the first picture goes on the screen before the clock starts, so its span is
    // counted from when it can be seen.
    bool shown = false;
    if (!prerolled_) {
        prerolled_ = true;
        if (!ShowFirst(lastImage_)) return FlowResult::Flushing;
        shown = true;
    }
    Ready();
    // A picture that comes after half its span is over is late: the graph's debug log names it,
    // so that a preview's pace can be counted (QT_LOGGING_RULES="reelsmith.graph.debug=true").
    if (!shown && site_->Clock().Started()) {
        const double behind = site_->Clock().Now() - sample.start;
        if (behind > (sample.stop - sample.start) / 2)
            qCDebug(ffmpeg::lcGraph, "late picture: frame %lld, %.0f ms after its time",
                    static_cast<long long>(sample.index), behind * 1000);
    }
    if (!WaitUntil(sample.start)) return FlowResult::Flushing;
    if (!same && !shown) Publish(lastImage_);
    return Delivered(sample);
}

void VideoRenderer::Flush() {
    PacedRenderer::Flush();
    {
        std::lock_guard lock(mailbox_->mutex);  // a pre-roll wait sees the flush
    }
    mailbox_->presentedChanged.notify_all();
}

QWidget* VideoRenderer::Window() const { return window_.data(); }

HRESULT VideoRenderer::get_Visible(std::int32_t* visible) {
    if (!visible) return E_POINTER;
    *visible = window_ && window_->isVisible() && !mailbox_->closed ? -1 : 0;
    return S_OK;
}

HRESULT VideoRenderer::put_Visible(std::int32_t visible) {
    if (!window_) return S_OK;
    if (visible) {
        mailbox_->closed = false;
        window_->show();
    } else {
        window_->hide();
    }
    return S_OK;
}

HRESULT VideoRenderer::get_Left(std::int32_t* left) {
    if (!left) return E_POINTER;
    *left = window_
                ? static_cast<std::int32_t>(std::lround(window_->x() * Screen::TwipsPerPixelX()))
                : left_;
    return S_OK;
}

HRESULT VideoRenderer::put_Left(std::int32_t left) {
    left_ = left;
    if (window_)
        window_->move(static_cast<int>(std::lround(left / Screen::TwipsPerPixelX())), window_->y());
    return S_OK;
}

HRESULT VideoRenderer::get_Caption(QString* caption) {
    if (!caption) return E_POINTER;
    *caption = caption_;
    return S_OK;
}

HRESULT VideoRenderer::put_Caption(const QString& caption) {
    caption_ = caption;
    if (window_) window_->setWindowTitle(caption);
    return S_OK;
}

HRESULT VideoRenderer::get_Top(std::int32_t* top) {
    if (!top) return E_POINTER;
    *top = window_ ? static_cast<std::int32_t>(std::lround(window_->y() * Screen::TwipsPerPixelY()))
                   : top_;
    return S_OK;
}

HRESULT VideoRenderer::put_Top(std::int32_t top) {
    top_ = top;
    if (window_)
        window_->move(window_->x(), static_cast<int>(std::lround(top / Screen::TwipsPerPixelY())));
    return S_OK;
}

std::shared_ptr<IBaseFilter> CreateVideoRenderer() { return std::make_shared<VideoRenderer>(); }

}  // namespace platform::renderers
