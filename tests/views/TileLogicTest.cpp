// The browser's widget-free rules: cover fitting, title shortening, tile
// widths, the share text and the names pictures are kept under.
#include "common/Common_Config.h"
#include "service/ServiceOperations.h"
#include "views/TileLogic.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace tavimo {
namespace {

TEST(FitCover, ScalesNonSquarePicturesToTheBoxAndCentresThem) {
    struct Case {
        int w, h, side;
        TCoverPlacement expected;
    };
    const Case cases[] = {
        {200, 100, 80, {10, 30, 80, 40}},                                   // wide: touches left and right
        {40, 40, 80, {30, 30, 40, 40}},                                     // small square keeps its size
        {100, 100, 80, {10, 10, 80, 80}},                                   // large square shrinks
        {80, 80, 80, {10, 10, 80, 80}},   {100, 300, 80, {37, 10, 26, 80}}, // tall: 80/3 truncated to 26
        {30, 40, 80, {20, 10, 60, 80}},                                     // small but not square is scaled up
        {60, 0, 80, {10, 10, 80, 80}},                                      // no height: the whole box
        {90, 45, 45, {10, 21, 45, 22}},                                     // the scan-folder size
    };
    for (const auto& c : cases)
        EXPECT_EQ(FitCover(c.w, c.h, c.side), c.expected) << c.w << "x" << c.h << " in " << c.side;
}

// Every character is 10 pixels wide, so the cut is easy to follow.
int TenEach(const std::u32string& text) { return static_cast<int>(text.size()) * 10; }

TEST(ShortenTitle, KeepsFittingTitlesAndEndsLongOnesWithDots) {
    struct Case {
        std::u32string text;
        int width;
        std::u32string expected;
    };
    const Case cases[] = {
        {U"Morning", 70, U"Morning"}, // exactly fits
        {U"", 0, U""},
        {U"Morning songs", 100, U"Morning..."},    // 10 fit, narrow char at 7: keep 7
        {U"早晨的歌早晨的歌早晨", 60, U"早晨..."}, // 6 fit, wide char at 3: keep 2
        {U"abcde早晨的歌曲", 80, U"abcde..."},     // 8 fit ("abcde早晨的"), at 5 'e': keep 5
        {U"Very long", 20, U"..."},                // too narrow for any character
    };
    int index = 0;
    for (const auto& c : cases) EXPECT_TRUE(ShortenTitle(c.text, c.width, TenEach) == c.expected) << "case " << index++;
}

TEST(ShortenTitle, AWideCharacterBeforeTheCutIsDroppedWithIt) {
    // 7 fit: "ab早晨的cd"; position 4 is '晨' (wide), so only 3 stay.
    EXPECT_TRUE(ShortenTitle(U"ab早晨的cdefgh", 70, TenEach) == U"ab早...");
}

TEST(TileMetrics, MoreListsThanRowsUseTheNarrowerWidth) {
    const TTileMetrics initial;
    EXPECT_EQ(initial.WidthNoScroll, 280);
    EXPECT_EQ(initial.WidthWithScroll, 270);
    EXPECT_EQ(initial.RowsFit, 5);

    const TTileMetrics m = TTileMetrics::For(428, 300);
    EXPECT_EQ(m.RowsFit, 5);
    EXPECT_EQ(m.TileWidth(6), 410);
    EXPECT_EQ(m.TileWidth(5), 426);
    EXPECT_EQ(TTileMetrics::For(428, 359).RowsFit, 5);
    EXPECT_EQ(TTileMetrics::For(428, 360).RowsFit, 6);
}

TEST(ShareListText, NamesTheMakerAndTheListAndEndsWithThePage) {
    TSystemConfig service;
    service.GetZuvOZEFrmID = "http://music.test/fm-player?fmId=%s";
    EXPECT_EQ(ShareListText(service, "Alice", "早晨", "42"),
              "这是由Alice精选的[早晨]音乐选集,你也来听听吧\r\nhttp://music.test/fm-player?fmId=42");
    // An id is one value of the address, whatever it holds.
    EXPECT_EQ(ListPageAddress(service, "4&x=1"), "http://music.test/fm-player?fmId=4%26x%3D1");
}

TEST(PictureFileName, UsesTheLastSegmentOnlyWhenItStaysInTheFolder) {
    struct Case {
        const char* address;
        const char* name;
    };
    const Case cases[] = {
        {"http://h/covers/a.png", "a.png"},
        {"http://h/../covers/a.png", "a.png"}, // only the last segment counts
        {"http://h/covers/a.png?s=2", "a.png?s=2"},
        {"http://h/covers/", ""},
        {"http://h/covers/..", ""},
        {"http://h/covers/.", ""},
        {"http://h/covers/%2e%2E", ""},
        {"http://h/covers/%2E", ""},
        {"http://h/covers/..%2Fetc%2Fpasswd", ""},
        {"http://h/covers/a%2fb.png", ""},
        {"http://h/covers/a%00.png", ""},
        {"", ""},
        {"a%2.png", "a%2.png"}, // a broken escape is just text
    };
    for (const auto& c : cases) EXPECT_EQ(PictureFileName(c.address), c.name) << c.address;
    EXPECT_EQ(PictureCachePath("/tmp/x/temp/", "http://h/c/a.png"), "/tmp/x/temp/a.png");
    EXPECT_EQ(PictureCachePath("/tmp/x/temp/", "http://h/c/.."), "");
}

} // namespace
} // namespace tavimo
