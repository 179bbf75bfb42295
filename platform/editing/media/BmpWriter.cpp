#include "platform/editing/media/BmpWriter.h"

#include <cstring>
#include <vector>

#include "platform/system/SafeReplace.h"

namespace platform::editing::media {
namespace {

void Put16(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void Put32(unsigned char* p, std::uint32_t v) {
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}

}  // namespace

HRESULT WriteBmpFile(const AVFrame& picture, const QString& path) {
    if (picture.format != AV_PIX_FMT_BGR24 || picture.width <= 0 || picture.height <= 0)
        return E_INVALIDARG;
    if (path.isEmpty()) return E_INVALIDARG;
    const std::uint32_t rowBytes = (3u * picture.width + 3u) & ~3u;  // rows padded to 4 bytes
    const std::uint64_t imageBytes = std::uint64_t{rowBytes} * picture.height;
    if (imageBytes > 0x7FFF0000u) return E_INVALIDARG;

    std::vector<unsigned char> file(54 + imageBytes, 0);
    unsigned char* h = file.data();
    // BITMAPFILEHEADER
    h[0] = 'B';
    h[1] = 'M';
    Put32(h + 2, static_cast<std::uint32_t>(file.size()));  // file size
    Put32(h + 10, 54);                                      // offset of the pixels
    // BITMAPINFOHEADER
    Put32(h + 14, 40);              // header size
    Put32(h + 18, picture.width);   // width
    Put32(h + 22, picture.height);  // height, positive: rows bottom-up
    Put16(h + 26, 1);               // planes
    Put16(h + 28, 24);              // bits per pixel
    Put32(h + 30, 0);               // BI_RGB, no compression
    Put32(h + 34, static_cast<std::uint32_t>(imageBytes));
    Put32(h + 38, 2835);  // 72 dpi, in pixels per metre
    Put32(h + 42, 2835);
    for (int y = 0; y < picture.height; ++y) {
        const unsigned char* src =
            picture.data[0] + static_cast<std::ptrdiff_t>(y) * picture.linesize[0];
        unsigned char* dst = file.data() + 54 + std::uint64_t{rowBytes} * (picture.height - 1 - y);
        std::memcpy(dst, src, 3u * picture.width);
    }

    // A thumbnail replaces the previous one by rename, so a symlink planted at the path is
    // replaced, never written through.
    const QByteArray bytes(reinterpret_cast<const char*>(file.data()),
                           static_cast<qsizetype>(file.size()));
    return sys::SaveFileContents(path, bytes, 0600, sys::LinkPolicy::ReplaceLink) == 0 ? S_OK
                                                                                       : E_FAIL;
}

}  // namespace platform::editing::media
