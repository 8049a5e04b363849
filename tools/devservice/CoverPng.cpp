/*
 * Builds a PNG in memory without an image library. MakeCoverPng fills raw RGB scanlines from two
 * gradient end colours that HueToRgb gives, and zlib compresses them. PutChunk then appends the
 * IHDR, IDAT and IEND chunks after the PNG signature. Each chunk is framed as a big-endian length,
 * the type, the data and a CRC-32 taken over type and data.
 */
#include "CoverPng.h"

#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace tavimo::devservice {

namespace {

// Writes big-endian, as PNG wants for lengths and sizes; 120 becomes the bytes 00 00 00 78.
void PutU32(std::string& out, uint32_t value) {
    out += static_cast<char>(value >> 24);
    out += static_cast<char>(value >> 16);
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value);
}

void PutChunk(std::string& out, const char* type, const std::string& data) {
    PutU32(out, static_cast<uint32_t>(data.size()));
    // The CRC covers the four type bytes and the data but not the length written before them.
    std::string typed = std::string(type, 4) + data;
    out += typed;
    PutU32(out, static_cast<uint32_t>(
                    crc32(0L, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

// Hue (0..360) at full saturation, as 8-bit RGB.
void HueToRgb(double hue, double light, unsigned char rgb[3]) {
    // h runs from 0 up to 6, one unit per 60-degree sector. x rises or falls across a sector, so
    // the colour changes smoothly at each branch boundary.
    double h = std::fmod(hue, 360.0) / 60.0;
    double x = 1.0 - std::fabs(std::fmod(h, 2.0) - 1.0);
    double r = 0, g = 0, b = 0;
    if (h < 1) {
        r = 1;
        g = x;
    } else if (h < 2) {
        r = x;
        g = 1;
    } else if (h < 3) {
        g = 1;
        b = x;
    } else if (h < 4) {
        g = x;
        b = 1;
    } else if (h < 5) {
        r = x;
        b = 1;
    } else {
        r = 1;
        b = x;
    }
    // Each channel is lifted toward white by light. With light 0.1, a full channel gives
    // 255·(0.1+0.9·0.85) = 220 and an empty one gives 25. With light 0.55, the same channels give
    // 237 and 140.
    rgb[0] = static_cast<unsigned char>(255 * (light + (1 - light) * r * 0.85));
    rgb[1] = static_cast<unsigned char>(255 * (light + (1 - light) * g * 0.85));
    rgb[2] = static_cast<unsigned char>(255 * (light + (1 - light) * b * 0.85));
}

} // namespace

std::string MakeCoverPng(int index, int size) {
    // Anything under 8, including zero or a negative size, is drawn at 8×8.
    if (size < 8) size = 8;
    // Index 1 gives hue 67 and a second hue of 207. Index 6 gives 402 % 360 = 42 and 182.
    const double hueA = (index * 67) % 360;
    const double hueB = hueA + 140;
    std::string raw;
    raw.reserve(static_cast<size_t>(size) * (size * 3 + 1));
    for (int y = 0; y < size; ++y) {
        // Every scanline must start with its filter byte; width·3 colour bytes follow, which is
        // what the reserve above counts.
        raw += '\0'; // filter type: none
        for (int x = 0; x < size; ++x) {
            // t runs from 0 at the top-left pixel to (2·size−2)/(2·size) at the bottom-right. For
            // size 120 that last value is about 0.99.
            double t = static_cast<double>(x + y) / (2.0 * size);
            // The bounds are strict, so for size 120 only x and y from 41 to 79 are lighter.
            bool centre = x > size / 3 && x < 2 * size / 3 && y > size / 3 && y < 2 * size / 3;
            unsigned char a[3], b[3];
            HueToRgb(hueA, centre ? 0.55 : 0.1, a);
            HueToRgb(hueB, centre ? 0.55 : 0.1, b);
            // Through unsigned char: a channel above 127 does not fit a char.
            for (int c = 0; c < 3; ++c) raw += static_cast<char>(static_cast<unsigned char>(a[c] * (1 - t) + b[c] * t));
        }
    }
    // compressBound gives the worst case for the buffer, and compress shrinks packedSize to the
    // bytes really written. Only that many bytes go into IDAT.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<Bytef> packed(packedSize);
    if (compress(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                 static_cast<uLong>(raw.size())) != Z_OK)
        return {};

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    PutU32(header, static_cast<uint32_t>(size));
    PutU32(header, static_cast<uint32_t>(size));
    header += '\x08'; // 8 bits per channel
    header += '\x02'; // RGB
    // Compression method, filter method and interlace all zero, as IHDR needs for plain deflate
    // and no interlacing.
    header += std::string(3, '\0');
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", std::string(reinterpret_cast<const char*>(packed.data()), packedSize));
    PutChunk(png, "IEND", "");
    return png;
}

} // namespace tavimo::devservice
