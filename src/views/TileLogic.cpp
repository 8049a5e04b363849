/*
 * Layout and naming helpers for picture tiles: fitting a cover into a square box, shortening a
 * title to a pixel width, and tile sizes from the scroll box. They also map a picture's address to
 * a file in the temp cache. The cache helpers share one rule: an empty name from PictureFileName
 * becomes an empty path, and an empty path is never filled.
 */
#include "views/TileLogic.h"

#include "common/tool.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace tavimo {

TCoverPlacement FitCover(int pictureWidth, int pictureHeight, int boxSide) {
    const int s = boxSide;
    TCoverPlacement c;
    // Integer forms of S / r and r * S keep the truncation exact.
    if (pictureHeight <= 0 || pictureWidth <= 0) {
        c.Width = c.Height = s;
    } else if (pictureWidth > pictureHeight) {
        c.Width = s;
        c.Height = static_cast<int>(static_cast<long long>(s) * pictureHeight / pictureWidth);
    } else if (pictureWidth < pictureHeight) {
        c.Width = static_cast<int>(static_cast<long long>(pictureWidth) * s / pictureHeight);
        c.Height = s;
    } else if (pictureWidth > s) {
        c.Width = c.Height = s;
    } else {
        c.Width = pictureWidth;
        c.Height = pictureHeight;
    }
    // Trunc(S / 2 + 10 - w / 2), truncated towards zero like the original.
    c.Left = (s + 2 * CoverBoxLeft - c.Width) / 2;
    c.Top = (s + 2 * CoverBoxTop - c.Height) / 2;
    return c;
}

std::u32string ShortenTitle(const std::u32string& text, int width,
                            const std::function<int(const std::u32string&)>& measure) {
    if (measure(text) <= width) return text;
    std::u32string rest = text;
    while (!rest.empty() && measure(rest) > width) rest.pop_back();
    const long n = static_cast<long>(rest.size());
    // A narrow (single-byte) character before the cut makes room for the dots
    // with three characters less; a wide one needs four.
    long keep = n - 4;
    // Example: for a rest of 10 characters, a character below 129 at index 6 keeps 7 characters
    // before "...", and a higher one keeps 6. keep never drops below zero, so a width too narrow
    // for anything returns just the dots.
    if (n - 3 >= 1 && rest[static_cast<std::size_t>(n - 4)] < 129) keep = n - 3;
    keep = std::max(0L, keep);
    return rest.substr(0, static_cast<std::size_t>(keep)) + U"...";
}

TTileMetrics TTileMetrics::For(int scrollBoxWidth, int scrollBoxClientHeight) {
    TTileMetrics m;
    m.WidthNoScroll = scrollBoxWidth - 2;
    m.WidthWithScroll = scrollBoxWidth - 18;
    // Integer division, so a partly visible row does not count.
    m.RowsFit = scrollBoxClientHeight / 60;
    return m;
}

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string PercentDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' needs two characters after it; a short or non-hex escape is copied literally.
        // Decoding makes one pass, so "%252F" becomes "%2F", not "/".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool IsSafeName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

} // namespace

std::string PictureFileName(const std::string& address) {
    const std::string name = LastUrlSegment(address);
    // Checked as written and as a server or a later decoding would read it.
    if (!IsSafeName(name) || !IsSafeName(PercentDecode(name))) return {};
    return name;
}

std::string PictureCachePath(const std::string& tempFolder, const std::string& address) {
    const std::string name = PictureFileName(address);
    return name.empty() ? std::string() : tempFolder + name;
}

bool IsFilledFile(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    const auto size = fs::file_size(path, ec);
    // A file_size error and a zero-byte file both count as not filled.
    return !ec && size > 0;
}

} // namespace tavimo
