#pragma once
// Widget-free rules of the list browser and its tiles: how a cover picture is
// fitted into its box, how a title is shortened, how wide the tiles are, the
// text that shares a list, a list's web page, and which file of the temp
// folder holds a downloaded picture.
#include <cstddef>
#include <functional>
#include <string>

namespace tavimo {

// The square box a tile's cover is fitted into sits at this position.
inline constexpr int CoverBoxLeft = 10;
inline constexpr int CoverBoxTop = 10;

struct TCoverPlacement {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    bool operator==(const TCoverPlacement&) const = default;
};

// Where a picture of the given size goes in a box of side boxSide: pictures
// that are not square are scaled to touch the box, square ones only when they
// are larger than it; the result is centred in the box.
TCoverPlacement FitCover(int pictureWidth, int pictureHeight, int boxSide);

// The text shown for a title when measure(text) may not exceed width: the
// text unchanged when it fits, else cut and ended with "...". Characters are
// whole code points, so a Chinese character counts as one.
std::u32string ShortenTitle(const std::u32string& text, int width,
                            const std::function<int(const std::u32string&)>& measure);

// Tile widths and the rows that fit the scroll box.
inline constexpr int TileRowPitch = 100;
struct TTileMetrics {
    int WidthNoScroll = 280;
    int WidthWithScroll = 270;
    int RowsFit = 5;

    static TTileMetrics For(int scrollBoxWidth, int scrollBoxClientHeight);
    // More lists than rows that fit need the scroll bar, so the narrower width.
    bool NeedsScrollBar(std::size_t listCount) const {
        return listCount > static_cast<std::size_t>(RowsFit < 0 ? 0 : RowsFit);
    }
    int TileWidth(std::size_t listCount) const { return NeedsScrollBar(listCount) ? WidthWithScroll : WidthNoScroll; }
};

// The file name a picture address is kept under in the temp folder: its last
// segment. Empty when that segment could name something outside the folder
// or no file at all ("", ".", "..", or a "/" or NUL once percent-decoded).
std::string PictureFileName(const std::string& address);
// Temp folder + PictureFileName(address); empty when the name is empty.
std::string PictureCachePath(const std::string& tempFolder, const std::string& address);
// A regular file larger than 0 bytes.
bool IsFilledFile(const std::string& path);

} // namespace tavimo
