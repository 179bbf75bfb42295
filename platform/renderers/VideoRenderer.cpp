#include "platform/renderers/VideoRenderer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <mutex>

#include "platform/ffmpeg/FfmpegPtr.h"
#include "platform/graph/Factories.h"
#include "platform/renderers/Renderers.h"

namespace platform::renderers {

using namespace platform::graph;

// The one-frame handover from the streaming thread to the window thread. Thread-safe.
struct VideoMailbox {
    std::mutex mutex;
    std::shared_ptr<const AVFrame> frame;
    std::uint64_t serial = 0;
    std::atomic<bool> closed{false};  // the user closed the window
};

namespace {

constexpr int kPollIntervalMs = 10;
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 360;
constexpr double kTwipsPerInch = 1440.0;

// Lives on the window thread; reads the mailbox from its own timer.
class VideoWindowWidget final : public QWidget {
  public:
    explicit VideoWindowWidget(std::shared_ptr<VideoMailbox> mailbox)
        : mailbox_(std::move(mailbox)) {
        setWindowTitle(QString::fromLatin1(kVideoRendererName));
        resize(kDefaultWidth, kDefaultHeight);
        timer_.setInterval(kPollIntervalMs);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        if (image_.isNull()) return;
        QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
        QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2),
                     fitted);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, image_);
    }
    void closeEvent(QCloseEvent* event) override {
        mailbox_->closed = true;
        QWidget::closeEvent(event);
    }

  private:
    void Poll() {
        std::shared_ptr<const AVFrame> frame;
        {
            std::lock_guard lock(mailbox_->mutex);
            if (mailbox_->serial == shown_) return;
            shown_ = mailbox_->serial;
            frame = mailbox_->frame;
        }
        if (!frame || frame->width <= 0 || frame->height <= 0) return;
        sws_.reset(sws_getCachedContext(
            sws_.release(), frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
            frame->width, frame->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!sws_) return;
        QImage image(frame->width, frame->height, QImage::Format_RGB32);
        if (image.isNull()) return;
        std::uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
        int dstStride[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
        sws_scale(sws_.get(), frame->data, frame->linesize, 0, frame->height, dst, dstStride);
        image_ = std::move(image);
        update();
    }

    std::shared_ptr<VideoMailbox> mailbox_;
    QTimer timer_;
    std::uint64_t shown_ = 0;
    ffmpeg::SwsContextPtr sws_;
    QImage image_;
};

bool OnWindowThread() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    return app && QThread::currentThread() == app->thread();
}

}  // namespace

VideoRenderer::VideoRenderer()
    : PacedRenderer(QString::fromLatin1(kVideoRendererName)),
      mailbox_(std::make_shared<VideoMailbox>()) {
    AddPin(std::make_shared<InputPin>(this, QStringLiteral("Input")));
}

VideoRenderer::~VideoRenderer() {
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
    if (!HasConnectedInput() || window_ || !OnWindowThread()) return S_OK;
    window_ = new VideoWindowWidget(mailbox_);
    window_->move(static_cast<int>(std::lround(left_ / TwipsPerPixel())),
                  static_cast<int>(std::lround(top_ / TwipsPerPixel())));
    window_->show();
    return S_OK;
}

FlowResult VideoRenderer::Receive(InputPin&, const Sample& sample) {
    if (!WaitUntil(sample.start)) return FlowResult::Flushing;
    {
        std::lock_guard lock(mailbox_->mutex);
        mailbox_->frame = sample.frame;
        ++mailbox_->serial;
    }
    return Delivered(sample);
}

QWidget* VideoRenderer::Window() const { return window_.data(); }

double VideoRenderer::TwipsPerPixel() const {
    QScreen* screen = window_ ? window_->screen() : nullptr;
    if (!screen && qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        screen = QGuiApplication::primaryScreen();
    double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
    return kTwipsPerInch / (dpi > 0 ? dpi : 96.0);
}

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
    *left =
        window_ ? static_cast<std::int32_t>(std::lround(window_->x() * TwipsPerPixel())) : left_;
    return S_OK;
}

HRESULT VideoRenderer::put_Left(std::int32_t left) {
    left_ = left;
    if (window_) window_->move(static_cast<int>(std::lround(left / TwipsPerPixel())), window_->y());
    return S_OK;
}

HRESULT VideoRenderer::get_Top(std::int32_t* top) {
    if (!top) return E_POINTER;
    *top = window_ ? static_cast<std::int32_t>(std::lround(window_->y() * TwipsPerPixel())) : top_;
    return S_OK;
}

HRESULT VideoRenderer::put_Top(std::int32_t top) {
    top_ = top;
    if (window_) window_->move(window_->x(), static_cast<int>(std::lround(top / TwipsPerPixel())));
    return S_OK;
}

std::shared_ptr<IBaseFilter> CreateVideoRenderer() { return std::make_shared<VideoRenderer>(); }

}  // namespace platform::renderers
