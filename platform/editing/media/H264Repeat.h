// A picture held on screen, in H.264, without an encoder: after libx264 has coded the picture
// once, each further frame that shows it is a P frame whose macroblocks are all skipped, written
// here in a few bytes (a slice with one skip run, entropy-coded with CAVLC through a picture
// parameter set of its own, id 1, added beside libx264's). Each such frame is a reference frame,
// so frame numbers and picture order (libx264's type 2, no B frames) run on as the decoder
// expects, and a player shows the held picture for every one of them.
//
// Immutable after Parse; any thread.
#pragma once

#include <QByteArray>
#include <cstdint>

namespace platform::editing::media {

class H264Repeat {
  public:
    // Reads libx264's sequence parameter set out of its Annex B extradata; false when the stream
    // is not one this can repeat pictures of (picture order other than type 2, fields, scaling
    // lists), and then pictures are handed to the encoder instead.
    bool Parse(const QByteArray& extradata);
    // libx264's extradata with the skip frames' picture parameter set appended.
    QByteArray Extradata(const QByteArray& extradata) const;
    // frame_num of the Annex B access unit `packet` when it is a slice of a reference picture,
    // else -1.
    int FrameNumber(const std::uint8_t* packet, int size) const;
    // The access unit of a frame showing the last reference picture again, with frame number
    // `frameNumber` (the last one's + 1, modulo MaxFrameNum()).
    QByteArray SkipFrame(int frameNumber) const;
    int MaxFrameNum() const { return 1 << log2MaxFrameNum_; }

  private:
    int log2MaxFrameNum_ = 0;
    int macroblocks_ = 0;
};

// A VP9 frame that shows reference slot 0 again (show_existing_frame, profile 0): libvpx keeps
// the last frame it coded there when it codes without look-ahead, as in real time.
QByteArray Vp9ShowLastFrame();

}  // namespace platform::editing::media
