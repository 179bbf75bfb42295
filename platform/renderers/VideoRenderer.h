// The Video Renderer: shows raw yuv420p frames at their stream time in a top-level Qt window of
// its own.
//
// Threads: Receive runs on the source's streaming thread and waits on the graph clock until the
// frame is due, then drops it into a one-frame mailbox (the latest frame wins; nothing else is
// buffered). The window lives on the window thread: a timer there takes the mailbox's frame,
// converts it and paints it. Streaming threads never touch the widget. The IVideoWindow methods
// are window-thread only. Without a QApplication (a tool with no window) frames are consumed on
// time and nothing is shown.
#pragma once

#include <QPointer>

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

    // IVideoWindow. Coordinates in twips: 1440 per inch at the screen's logical DPI.
    // get_Visible answers 0 before Run and once the user has closed the window.
    HRESULT get_Visible(std::int32_t* visible) override;
    HRESULT put_Visible(std::int32_t visible) override;
    HRESULT get_Left(std::int32_t* left) override;
    HRESULT put_Left(std::int32_t left) override;
    HRESULT get_Top(std::int32_t* top) override;
    HRESULT put_Top(std::int32_t top) override;

    // The window, for tests (null before Run or without a QApplication).
    QWidget* Window() const;

  private:
    double TwipsPerPixel() const;

    std::shared_ptr<VideoMailbox> mailbox_;
    QPointer<QWidget> window_;
    std::int32_t left_ = 0, top_ = 0;  // twips, kept while there is no window
};

}  // namespace platform::renderers
