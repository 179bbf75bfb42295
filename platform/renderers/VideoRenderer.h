// The Video Renderer: shows raw yuv420p frames at their stream time in a top-level Qt window of
// its own.
//
// Threads: Receive runs on the source's streaming thread. It converts the frame to the window's
// size first (a still's picture once). The first frame is the renderer's pre-roll: it is painted
// at once, and the renderer is ready when the picture is in the exposed window, so the clock
// starts from a picture that can be seen. Every later frame is held until the graph clock
// reaches its time, then dropped into a one-frame mailbox (the latest
// wins; nothing else is buffered) and asks the window thread to paint it at once. Streaming
// threads never touch the widget. The IVideoWindow methods are window-thread only. Without a
// QApplication (a tool with no window) frames are consumed on time and nothing is shown.
#pragma once

#include <QImage>
#include <QPointer>
#include <QSize>
#include <chrono>

#include "platform/ffmpeg/Scaler.h"

#include "platform/renderers/PacedRenderer.h"

class QWidget;

namespace platform::renderers {

struct VideoMailbox;

class VideoRenderer final : public PacedRenderer, public graph::IVideoWindow {
  public:
    VideoRenderer();
    ~VideoRenderer() override;

    bool AcceptsInput(const InputPin& pin, const MediaType& type) const override;
    // Creates and shows the window (window thread).
    HRESULT Prepare(IGraphSite* site) override;
    FlowResult Receive(InputPin& pin, const Sample& sample) override;
    void Flush() override;

    // IVideoWindow. Coordinates in twips, converted as the toolkit converts them
    // (toolkit::Screen).
    // get_Visible answers 0 before Run and once the user has closed the window.
    HRESULT get_Visible(std::int32_t* visible) override;
    HRESULT put_Visible(std::int32_t visible) override;
    HRESULT get_Left(std::int32_t* left) override;
    HRESULT put_Left(std::int32_t left) override;
    HRESULT get_Top(std::int32_t* top) override;
    HRESULT put_Top(std::int32_t top) override;
    HRESULT get_Caption(QString* caption) override;
    HRESULT put_Caption(const QString& caption) override;

    // The window, for tests (null before Run or without a QApplication).
    QWidget* Window() const;

    // Property of the window: when it first painted a frame (qint64, steady clock nanoseconds
    // since its epoch), for measurements of the time to the first picture.
    static constexpr const char* kFirstPresentedProperty = "reelsmithFirstPresentedNs";

  private:
    // The longest the first picture waits to be on the screen before the renderer is ready
    // anyway (a window that is never exposed must not hold the start).
    static constexpr std::chrono::seconds kFirstPictureLimit{1};

    bool Convert(const AVFrame& frame, QImage* image);
    // Hands a picture to the window thread to be painted at once.
    void Publish(const QImage& image);
    // Publishes the first picture and waits until the window has it on the screen; false when
    // flushed.
    bool ShowFirst(const QImage& image);

    std::shared_ptr<VideoMailbox> mailbox_;
    QPointer<QWidget> window_;
    // Streaming thread only: the conversion into the window, the last frame converted, and at
    // what window size.
    ffmpeg::Scaler scaler_;
    std::shared_ptr<const AVFrame> lastFrame_;
    QImage lastImage_;
    QSize lastSize_;
    bool prerolled_ = false;
    std::int32_t left_ = 0, top_ = 0;  // twips, kept while there is no window
    QString caption_;
};

}  // namespace platform::renderers
