// Headers of the still formats the program knows by their first bytes (JPEG, PNG, BMP, GIF):
// what kind of still a file is, its size, and for a JPEG its EXIF orientation and pixel aspect.
// Reading a header never decodes a picture.
//
// Thread-safe: no shared state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::editing::media {

enum class StillKind { None, Jpeg, Png, Bmp, Gif };

// Kind of still from the first bytes of a file (at least 12 are needed to tell).
StillKind SniffStill(const unsigned char* data, std::size_t size);

struct JpegHeader {
    int width = 0;
    int height = 0;
    int orientation = 1;  // EXIF 0x0112 of IFD0, 1 to 8
    int aspectNum = 1;    // pixel aspect from a JFIF header without units
    int aspectDen = 1;
    bool progressive = false;  // a progressive frame: decoded from all its coefficients at once
    bool adobe = false;        // an Adobe APP14 segment: CMYK is stored inverted, as Photoshop does
    // The camera's preview JPEG in the EXIF block (IFD1), as a byte range of the file; length 0
    // when there is none. Stored unturned, like the main picture.
    std::size_t previewOffset = 0;
    std::size_t previewLength = 0;
};

enum class HeaderResult { Ok, NeedMore, Invalid };

// Walks the JPEG markers of data up to the frame header. NeedMore when data ends before it.
HeaderResult ParseJpegHeader(const unsigned char* data, std::size_t size, JpegHeader* header);

// True when decoding needs the whole picture's coefficients in memory at full size, whatever
// the scale it is decoded at: a progressive JPEG, or one coded in more than one scan. Walks the
// markers of the whole stream (the entropy-coded data is skipped, not decoded).
bool JpegNeedsWholeImage(const unsigned char* data, std::size_t size);

// True when the markers run whole up to the first scan (its header included): data cut before
// it holds no picture at all.
bool JpegReachesScan(const unsigned char* data, std::size_t size);

// EXIF orientation of an APP1 "Exif" segment's payload (after the segment length); 1 when the
// tag is absent or the block is malformed.
int ExifOrientation(const unsigned char* data, std::size_t size);

// Byte range, from the start of that payload, of the JPEG preview named by IFD1
// (JPEGInterchangeFormat and its length); false when there is none or it lies outside.
bool ExifPreview(const unsigned char* data, std::size_t size, std::size_t* offset,
                 std::size_t* length);

// Width and height of a PNG, BMP or GIF header; false when the header is too short or broken.
bool ParseStillSize(StillKind kind, const unsigned char* data, std::size_t size, int* width,
                    int* height);

}  // namespace platform::editing::media
