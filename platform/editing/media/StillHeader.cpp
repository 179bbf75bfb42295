/*
 * Reads kind, size, orientation, pixel aspect and preview position of still pictures straight from
 * their leading bytes, without decoding. Every read is bounded by the size passed in, and the
 * caller keeps ownership of the bytes. JPEG is handled in two ways: a strict parser that stops at
 * the frame header and can ask for more data, and a tolerant marker walk that also passes through
 * scan data to answer questions about the whole stream. The strict parser hands an EXIF segment to
 * a small TIFF reader, which the two public EXIF functions build afresh on each call. PNG, BMP and
 * GIF sizes come from fixed offsets once the kind is known.
 */
#include "platform/editing/media/StillHeader.h"

#include <cstring>

namespace platform::editing::media {
namespace {

// The first byte is widened to unsigned before the shift, so Big32 can move a half of 0x8000 or
// more up by 16 without signed overflow.
std::uint32_t Big16(const unsigned char* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t Big32(const unsigned char* p) { return (Big16(p) << 16) | Big16(p + 2); }
std::uint32_t Little16(const unsigned char* p) { return (std::uint32_t{p[1]} << 8) | p[0]; }
std::uint32_t Little32(const unsigned char* p) { return (Little16(p + 2) << 16) | Little16(p); }

bool IsFrameMarker(unsigned char m) {
    // SOF0..SOF15 without DHT (C4), JPG (C8) and DAC (CC).
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// Calls visit(marker, offset of its 0xFF) for each marker segment of a JPEG stream, skipping the
// entropy-coded data of scans, until the end of the image or visit answers false.
template <class Visit>
void WalkJpegMarkers(const unsigned char* data, std::size_t size, Visit visit) {
    // Data without the FF D8 start gets no visit at all, so callers keep the answer they began
    // with.
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return;
    std::size_t at = 2;
    // Four bytes cover the marker and its length, so a visitor may read the length at offset + 2
    // but must check anything further itself.
    while (at + 4 <= size) {
        if (data[at] != 0xFF) {
            ++at;  // entropy-coded data of a scan
            continue;
        }
        const unsigned char marker = data[at + 1];
        if (marker == 0xFF || marker == 0x00 || marker == 0x01 ||
            (marker >= 0xD0 && marker <= 0xD7)) {
            // A fill byte moves one step because the second 0xFF may itself begin the marker: in
            // FF FF DA the next turn sees FF DA.
            at += marker == 0xFF ? 1 : 2;  // fill byte, stuffed zero, restart markers
            continue;
        }
        if (marker == 0xD9 || !visit(marker, at)) return;
        // The length counts its own two bytes but not the marker's. Jumping by it also hides the
        // markers of a preview embedded in an APP1 segment, which would otherwise count as scans
        // of the main picture. After a scan header it lands on entropy-coded data, which the loop
        // steps through.
        at += 2 + Big16(data + at + 2);
    }
}

}  // namespace

StillKind SniffStill(const unsigned char* data, std::size_t size) {
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return StillKind::Jpeg;
    if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) return StillKind::Png;
    if (size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0))
        return StillKind::Gif;
    // "BM" alone is common in other data; the DIB header size must be one of the known ones.
    if (size >= 18 && data[0] == 'B' && data[1] == 'M') {
        // This little-endian field fills bytes 14 to 17, hence the minimum of 18; 28 00 00 00
        // reads as 40.
        const std::uint32_t dib = Little32(data + 14);
        if (dib == 12 || dib == 40 || dib == 52 || dib == 56 || dib == 64 || dib == 108 ||
            dib == 124)
            return StillKind::Bmp;
    }
    return StillKind::None;
}

namespace {

// The TIFF structure inside an APP1 "Exif" payload. Reads past 8 bytes are for offsets that
// Fits has passed.
class ExifBlock {
  public:
    ExifBlock(const unsigned char* data, std::size_t size) {
        // 14 bytes are the 6 of the identifier and the 8 of the TIFF header, so U16(2) and
        // FirstIfd need no check of their own once the block is valid.
        if (size < 14 || std::memcmp(data, "Exif\0\0", 6) != 0) return;
        tiff_ = data + 6;
        size_ = size - 6;
        if (tiff_[0] == 'I' && tiff_[1] == 'I')
            little_ = true;
        else if (!(tiff_[0] == 'M' && tiff_[1] == 'M'))
            tiff_ = nullptr;
        // The byte order must be settled first, since U16 depends on it.
        if (tiff_ && U16(2) != 42) tiff_ = nullptr;
    }
    bool Valid() const { return tiff_ != nullptr; }
    std::size_t Size() const { return size_; }
    // Offsets come from 32-bit fields, so their sum with a length could wrap in 32 bits; in 64 it
    // cannot.
    bool Fits(std::uint64_t at, std::uint64_t bytes) const { return at + bytes <= size_; }
    std::uint32_t U16(std::size_t at) const {
        return little_ ? Little16(tiff_ + at) : Big16(tiff_ + at);
    }
    std::uint32_t U32(std::size_t at) const {
        return little_ ? Little32(tiff_ + at) : Big32(tiff_ + at);
    }
    // Offset of the first IFD, or of the one after the IFD at `ifd`; 0 when there is none.
    std::uint64_t FirstIfd() const { return U32(4); }
    std::uint64_t NextIfd(std::uint64_t ifd) const {
        if (!Fits(ifd, 2)) return 0;
        // An IFD is a 2-byte count, 12 bytes per entry, then the next offset. With 2 entries at 8,
        // that offset sits at 8 + 2 + 24 = 34 and needs 38 bytes.
        const std::uint64_t next = ifd + 2 + 12ull * U16(static_cast<std::size_t>(ifd));
        return Fits(next, 4) ? U32(static_cast<std::size_t>(next)) : 0;
    }
    // The entry of `tag` in the IFD at `ifd`; false when absent or the IFD runs outside.
    bool Find(std::uint64_t ifd, std::uint32_t tag, std::size_t* entry) const {
        // Offset 0 means no IFD, so the result of NextIfd can be passed in unchecked.
        if (ifd == 0 || !Fits(ifd, 2)) return false;
        const std::uint32_t entries = U16(static_cast<std::size_t>(ifd));
        for (std::uint32_t i = 0; i < entries; ++i) {
            const std::uint64_t at = ifd + 2 + 12ull * i;
            // Checked entry by entry, so a tag ahead of the cut is still found in a truncated IFD.
            // A hit guarantees its 12 bytes: tag at 0, type at 2, count at 4, value at 8.
            if (!Fits(at, 12)) return false;
            if (U16(static_cast<std::size_t>(at)) == tag) {
                *entry = static_cast<std::size_t>(at);
                return true;
            }
        }
        return false;
    }
    // A LONG (or SHORT) value of count 1.
    bool Number(std::size_t entry, std::uint32_t* value) const {
        const std::uint32_t type = U16(entry + 2);
        if (U32(entry + 4) != 1) return false;
        // The type decides the width read: a big-endian SHORT of 6 is stored as 00 06 00 00, which
        // U32 would take for 393216.
        if (type == 4)
            *value = U32(entry + 8);
        else if (type == 3)
            *value = U16(entry + 8);
        else
            return false;
        return true;
    }

  private:
    const unsigned char* tiff_ = nullptr;
    std::size_t size_ = 0;
    bool little_ = false;
};

}  // namespace

int ExifOrientation(const unsigned char* data, std::size_t size) {
    const ExifBlock exif(data, size);
    std::size_t entry = 0;
    // Validity is tested first because FirstIfd reads through the TIFF pointer.
    if (!exif.Valid() || !exif.Find(exif.FirstIfd(), 0x0112, &entry)) return 1;
    // SHORT, count 1: the value sits in the first two bytes of the value field.
    if (exif.U16(entry + 2) != 3 || exif.U32(entry + 4) != 1) return 1;
    const std::uint32_t value = exif.U16(entry + 8);
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
}

bool ExifPreview(const unsigned char* data, std::size_t size, std::size_t* offset,
                 std::size_t* length) {
    const ExifBlock exif(data, size);
    if (!exif.Valid()) return false;
    // IFD0 describes the main picture; the preview's tags are looked up in the IFD chained after
    // it.
    const std::uint64_t ifd1 = exif.NextIfd(exif.FirstIfd());
    std::size_t startEntry = 0, lengthEntry = 0;
    std::uint32_t start = 0, bytes = 0;
    if (!exif.Find(ifd1, 0x0201, &startEntry) || !exif.Find(ifd1, 0x0202, &lengthEntry) ||
        !exif.Number(startEntry, &start) || !exif.Number(lengthEntry, &bytes))
        return false;
    // The start counts from the TIFF header, as Fits does, and is turned into a payload offset
    // afterwards.
    if (bytes < 4 || !exif.Fits(start, bytes)) return false;
    *offset = 6 + static_cast<std::size_t>(start);  // after "Exif\0\0"
    *length = bytes;
    return true;
}

// Keeps no state between calls: after NeedMore, call again with a longer run from the start of the
// file. The header is written only on Ok.
HeaderResult ParseJpegHeader(const unsigned char* data, std::size_t size, JpegHeader* header) {
    if (size < 4) return HeaderResult::NeedMore;
    if (data[0] != 0xFF || data[1] != 0xD8) return HeaderResult::Invalid;
    JpegHeader found;
    std::size_t at = 2;
    for (;;) {
        // Fill bytes (0xFF) may pad between segments.
        while (at < size && data[at] == 0xFF && at + 1 < size && data[at + 1] == 0xFF) ++at;
        if (at + 4 > size) return HeaderResult::NeedMore;
        // Between segments a marker must follow at once; unlike the walk above, stray bytes are
        // not stepped over.
        if (data[at] != 0xFF) return HeaderResult::Invalid;
        const unsigned char marker = data[at + 1];
        if (marker == 0xD9 || marker == 0xDA) return HeaderResult::Invalid;  // no frame header
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;  // markers without a length
            continue;
        }
        const std::size_t length = Big16(data + at + 2);
        // A length below 2 would wrap the payload size around.
        if (length < 2) return HeaderResult::Invalid;
        const std::size_t payload = at + 4;
        const std::size_t payloadSize = length - 2;
        if (IsFrameMarker(marker)) {
            if (payloadSize < 6) return HeaderResult::Invalid;
            if (payload + 6 > size) return HeaderResult::NeedMore;
            // The payload holds the sample precision (1 byte), height, width and component count,
            // so height comes before width.
            found.height = static_cast<int>(Big16(data + payload + 1));
            found.width = static_cast<int>(Big16(data + payload + 3));
            // The low two bits tell the coding: C2 ends in 10, C1 in 01.
            found.progressive = (marker & 0x03) == 0x02;  // SOF2, SOF6, SOF10, SOF14
            if (found.width <= 0 || found.height <= 0) return HeaderResult::Invalid;
            *header = found;
            return HeaderResult::Ok;
        }
        if (marker == 0xE1 && payloadSize >= 6) {
            if (payload + 6 > size) return HeaderResult::NeedMore;
            if (std::memcmp(data + payload, "Exif\0\0", 6) == 0) {
                // The whole segment is needed, as its offsets may point anywhere inside.
                if (payload + payloadSize > size) return HeaderResult::NeedMore;
                found.orientation = ExifOrientation(data + payload, payloadSize);
                std::size_t offset = 0, length = 0;
                if (ExifPreview(data + payload, payloadSize, &offset, &length)) {
                    // Rebased to the file: with the payload at 6 and a TIFF offset of 500, the
                    // preview starts at 6 + 6 + 500 = 512.
                    found.previewOffset = payload + offset;
                    found.previewLength = length;
                }
            }
        } else if (marker == 0xEE && payloadSize >= 5) {
            if (payload + 5 > size) return HeaderResult::NeedMore;
            if (std::memcmp(data + payload, "Adobe", 5) == 0) found.adobe = true;
        } else if (marker == 0xE0 && payloadSize >= 12) {
            if (payload + 12 > size) return HeaderResult::NeedMore;
            if (std::memcmp(data + payload, "JFIF\0", 5) == 0) {
                // Units 0: the densities give only the pixel aspect.
                const unsigned char units = data[payload + 7];
                const std::uint32_t xDensity = Big16(data + payload + 8);
                const std::uint32_t yDensity = Big16(data + payload + 10);
                // With real units, or a zero density, the aspect stays 1:1.
                if (units == 0 && xDensity > 0 && yDensity > 0) {
                    found.aspectNum = static_cast<int>(xDensity);
                    found.aspectDen = static_cast<int>(yDensity);
                }
            }
        }
        // May land past the data; the next turn then answers NeedMore.
        at = payload + payloadSize;
    }
}

bool JpegNeedsWholeImage(const unsigned char* data, std::size_t size) {
    int scans = 0;
    bool whole = false;
    // Stops at the first proof: a progressive frame header ends the walk before any scan data,
    // while a single-scan baseline file is walked to its end.
    WalkJpegMarkers(data, size, [&](unsigned char marker, std::size_t) {
        // Progressive frames (SOF2, SOF6, SOF10, SOF14) always are.
        whole = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE ||
                (marker == 0xDA && ++scans > 1);
        return !whole;
    });
    return whole;
}

bool JpegReachesScan(const unsigned char* data, std::size_t size) {
    bool reached = false;
    WalkJpegMarkers(data, size, [&](unsigned char marker, std::size_t at) {
        if (marker != 0xDA) return true;
        // A scan header at 600 with length 12 needs 614 bytes.
        reached = at + 2 + Big16(data + at + 2) <= size;
        return false;
    });
    return reached;
}

bool ParseStillSize(StillKind kind, const unsigned char* data, std::size_t size, int* width,
                    int* height) {
    std::int64_t w = 0;
    std::int64_t h = 0;
    switch (kind) {
        case StillKind::Png:
            // Signature, then the IHDR chunk: length 13, "IHDR", width, height, ...
            if (size < 33 || Big32(data + 8) != 13 || std::memcmp(data + 12, "IHDR", 4) != 0)
                return false;
            w = Big32(data + 16);
            h = Big32(data + 20);
            break;
        case StillKind::Bmp: {
            if (size < 26) return false;
            const std::uint32_t dib = Little32(data + 14);
            if (dib == 12) {
                w = Little16(data + 18);
                h = Little16(data + 20);
            } else {
                if (size < 14 + 40) return false;
                w = static_cast<std::int32_t>(Little32(data + 18));
                // Negative height: rows stored top-down.
                h = static_cast<std::int32_t>(Little32(data + 22));
                // Done in 64 bits, so the lowest 32-bit value negates without overflow and is then
                // refused by the range check below.
                if (h < 0) h = -h;
            }
            break;
        }
        case StillKind::Gif:
            if (size < 13) return false;
            w = Little16(data + 6);
            h = Little16(data + 8);
            break;
        default:
            return false;
    }
    // PNG sizes are unsigned 32-bit and BMP widths may be negative; both are held to 1 to
    // 0x7FFFFFFF before the outputs are touched.
    if (w <= 0 || h <= 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return false;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

}  // namespace platform::editing::media
