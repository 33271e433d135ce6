/*
 * Lets Qt decode the icon, then returns to the raw bytes for the one-bit mask and makes the masked
 * pixels transparent. The mask is used only if the bitmap of the first directory entry has the
 * decoded image's size and the mask ends within the file; otherwise the pixels stay as Qt decoded
 * them.
 */
#include "IconFile.h"

#include <QBuffer>
#include <QImageReader>

#include <cstdint>

namespace {

std::uint32_t Read32(const QByteArray& data, qsizetype at)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData()) + at;
    // No bounds check: the caller makes sure that four bytes are there. The top byte is widened
    // first, since 128 or more shifted by 24 does not fit an int.
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (std::uint32_t(bytes[3]) << 24);
}

std::uint16_t Read16(const QByteArray& data, qsizetype at)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData()) + at;
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

// Clears the alpha of every pixel whose AND-mask bit is set. The mask follows the
// colour bits; rows run bottom-up, each padded to four bytes.
void ApplyAndMask(const QByteArray& file, QImage& image)
{
    constexpr qsizetype kDirectory = 6;
    constexpr qsizetype kEntry = 16;
    if (file.size() < kDirectory + kEntry || Read16(file, 4) < 1) {
        return;
    }
    const qsizetype bitmap = Read32(file, kDirectory + 12);
    if (bitmap + 40 > file.size()) {
        return;
    }
    const qsizetype headerSize = Read32(file, bitmap);
    const int width = static_cast<int>(Read32(file, bitmap + 4));
    const int height = static_cast<int>(Read32(file, bitmap + 8)) / 2; // colour and mask stacked
    const int bitCount = Read16(file, bitmap + 14);
    std::uint32_t colours = Read32(file, bitmap + 32);
    if (bitCount == 32 || width != image.width() || height != image.height()) {
        return; // 32-bit icons carry their own alpha
    }
    if (colours == 0 && bitCount <= 8) {
        // A count of 0 means the full palette, such as 16 colours for 4 bits.
        colours = 1u << bitCount;
    }
    const qsizetype palette = bitCount <= 8 ? qsizetype(colours) * 4 : 0;
    const qsizetype colourRow = ((qsizetype(width) * bitCount + 31) / 32) * 4;
    const qsizetype maskRow = ((qsizetype(width) + 31) / 32) * 4;
    // For 32 x 32 at 4 bits with a 40-byte header: palette 64, colour rows 16 bytes each, so the
    // mask starts 40 + 64 + 512 = 616 bytes into the bitmap and takes 32 rows of 4 bytes.
    const qsizetype mask = bitmap + headerSize + palette + colourRow * height;
    if (mask + maskRow * height > file.size()) {
        return;
    }
    const auto* bits = reinterpret_cast<const unsigned char*>(file.constData()) + mask;
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = bits + maskRow * (height - 1 - y);
        auto* pixels = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // The leftmost pixel is the highest bit: x = 10 tests 0x20 in byte 1.
            if (row[x / 8] & (0x80 >> (x % 8))) {
                pixels[x] = qRgba(0, 0, 0, 0);
            }
        }
    }
}

} // namespace

QImage ReadIconFile(const QByteArray& file)
{
    QBuffer buffer;
    buffer.setData(file);
    QImageReader reader(&buffer, "ico");
    QImage image = reader.read();
    if (image.isNull()) {
        return image;
    }
    // ApplyAndMask writes the scan lines as four-byte QRgb values, so this conversion has to come
    // first.
    image = image.convertToFormat(QImage::Format_ARGB32);
    ApplyAndMask(file, image);
    return image;
}
