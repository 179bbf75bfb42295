// The sound of a group's music sources, one after another, placed by the output sample clock:
// a source starting at t seconds begins at output sample round(t x rate) and goes on sample by
// sample from there, so nothing a file's packets say can move it off the show's time.
//
// Lives on the audio streaming thread; holds one open decoder at a time.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/editing/media/AudioDecoder.h"
#include "platform/editing/timeline/GroupPlan.h"

namespace platform::editing {

class MusicReader {
  public:
    explicit MusicReader(const GroupPlan& plan);
    // Where the music's sound ends (the last source's stop), in output samples; 0 with none.
    std::int64_t EndSample() const { return pieces_.empty() ? 0 : pieces_.back().end; }
    // Fills count sample frames from output sample first on; silence where no source plays or a
    // file cannot be read. Reads in rising order are the cheap case.
    void Read(std::int64_t first, std::int64_t count, std::int16_t* out);

  private:
    struct Piece {
        QString path;
        double mediaStart = 0;
        std::int64_t first = 0, end = 0;  // output samples [first, end)
    };

    OutputFormat format_;
    std::vector<Piece> pieces_;  // rising, not overlapping
    std::size_t open_ = 0;       // piece the decoder reads, when decoder_ is set
    std::int64_t next_ = 0;      // output sample the decoder reads next
    std::unique_ptr<AudioDecoder> decoder_;
};

}  // namespace platform::editing
