/*
 * Delivers a group's music as one stream of samples, silent wherever no source plays. The
 * constructor turns the plan's sources into pieces sorted by output sample; Read walks them and
 * keeps one decoder open between calls, so blocks asked for in sequence decode straight on, while
 * a jump reopens the file.
 */
#include "platform/editing/engine/MusicReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::editing {

MusicReader::MusicReader(const GroupPlan& plan) : format_(plan.format) {
    const double rate = format_.sampleRate;
    for (const PlacedSource& source : plan.music) {
        Piece piece{source.path, source.mediaStart, std::llround(source.start * rate),
                    std::llround(source.stop * rate)};
        if (piece.end > piece.first) pieces_.push_back(std::move(piece));
    }
    std::stable_sort(pieces_.begin(), pieces_.end(),
                     [](const Piece& a, const Piece& b) { return a.first < b.first; });
    // Where a project's sources overlap, the later one starts where the earlier one ends.
    for (std::size_t i = 1; i < pieces_.size(); ++i)
        pieces_[i].first = std::max(pieces_[i].first, pieces_[i - 1].end);
    // A source wholly inside the one before it has nothing left: [20, 60) after [0, 100) became
    // [100, 60).
    std::erase_if(pieces_, [](const Piece& p) { return p.end <= p.first; });
}

void MusicReader::Read(std::int64_t first, std::int64_t count, std::int16_t* out) {
    const int channels = format_.channels;
    std::memset(out, 0, static_cast<std::size_t>(count) * channels * sizeof(std::int16_t));
    const std::int64_t end = first + count;
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        const Piece& piece = pieces_[i];
        if (piece.end <= first) continue;
        // Pieces are sorted by start, so no later one can reach this block.
        if (piece.first >= end) break;
        const std::int64_t from = std::max(first, piece.first);
        const std::int64_t to = std::min(end, piece.end);
        // Starting 48000 samples into a piece at 48 kHz seeks one second past its mediaStart.
        if (!decoder_ || open_ != i || next_ != from) {
            // A file that cannot be opened (gone since it was chosen) reads as silence.
            decoder_ = std::make_unique<AudioDecoder>(format_);
            open_ = i;
            decoder_->Open(piece.path);
            decoder_->Start(piece.mediaStart +
                            static_cast<double>(from - piece.first) / format_.sampleRate);
            next_ = from;
        }
        decoder_->Read(out + (from - first) * channels, to - from);
        next_ = to;
    }
}

}  // namespace platform::editing
