// The request texts, the numeric replies and the status callbacks.
#include "player/uFlashBridge.h"

#include <gtest/gtest.h>

#include <optional>

namespace tavimo {
namespace {

// Each request is an invoke element with returntype="xml" whose arguments hold number and string
// children in order. Requests that take no arguments keep an empty arguments element.
TEST(PlayerBridgeTest, RequestsHaveTheExactTexts) {
    EXPECT_EQ(PlaySongRequest(0, "/music/a.mp3"),
              "<invoke name=\"playSong\" returntype=\"xml\"><arguments><number>0</number><string>/music/a.mp3</string>"
              "</arguments></invoke>");
    // An empty source still produces an empty string element. The engine tests send this form with
    // 2 to resume playing.
    EXPECT_EQ(PlaySongRequest(2, ""),
              "<invoke name=\"playSong\" "
              "returntype=\"xml\"><arguments><number>2</number><string></string></arguments></invoke>");
    EXPECT_EQ(PauseSongRequest(), "<invoke name=\"pauseSong\" returntype=\"xml\"><arguments></arguments></invoke>");
    // Negative numbers keep their sign.
    EXPECT_EQ(SetPositionRequest(-98),
              "<invoke name=\"setPosition\" returntype=\"xml\"><arguments><number>-98</number></arguments></invoke>");
    EXPECT_EQ(SetVolumeRequest(38),
              "<invoke name=\"setVolume\" returntype=\"xml\"><arguments><number>38</number></arguments></invoke>");
    EXPECT_EQ(GetPositionRequest(), "<invoke name=\"getPosition\" returntype=\"xml\"><arguments></arguments></invoke>");
    EXPECT_EQ(GetLoadingPositionRequest(),
              "<invoke name=\"getLoadingPosition\" returntype=\"xml\"><arguments></arguments></invoke>");
}

// All five XML special characters are escaped, so & becomes &amp; and " becomes &quot;.
TEST(PlayerBridgeTest, StringArgumentsAreEscaped) {
    EXPECT_EQ(PlaySongRequest(0, "http://h/get?a=1&b=<2>\"'"),
              "<invoke name=\"playSong\" returntype=\"xml\"><arguments><number>0</number>"
              "<string>http://h/get?a=1&amp;b=&lt;2&gt;&quot;&apos;</string></arguments></invoke>");
}

// A reply is accepted with surrounding whitespace and with tag names in any case, even mismatched
// ones. Empty text, a non-integer, trailing characters, another tag or a value beyond int range
// all give -1.
TEST(PlayerBridgeTest, NumericReplies) {
    const struct {
        const char* reply;
        int value;
    } cases[] = {
        {"<number>42</number>", 42},
        {"  \t<number>1500</number>\r\n", 1500},
        {"<NUMBER>7</Number>", 7},
        {"<number>-5</number>", -5},
        {"<number>0</number>", 0},
        {"", -1},
        {"<number></number>", -1},
        {"<number>1.5</number>", -1},
        {"<number>12x</number>", -1},
        {"<string>12</string>", -1},
        {"<number>99999999999</number>", -1},
        {"<undefined/>", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseNumberReply(c.reply), c.value) << c.reply;
}

// The status is the first number under an arguments element directly inside the root, and the
// length is read from the last child. A missing, nested or unclosed structure gives no callback,
// and an empty arguments element gives status 0.
TEST(PlayerBridgeTest, Callbacks) {
    struct TCase {
        const char* text;
        std::optional<TFlashCallback> expected;
    };
    const TCase cases[] = {
        {"<invoke name=\"x\" "
         "returntype=\"xml\"><arguments><number>2</number><number>183000</number></arguments></invoke>",
         TFlashCallback{2, 183000}},
        // One number 2 is both the status and the length.
        {"<invoke name=\"x\"><arguments><number>2</number></arguments></invoke>", TFlashCallback{2, 2}},
        // The length is the last child, whatever lies between.
        {"<invoke><arguments><number>2</number><number>9</number><number>5000</number></arguments></invoke>",
         TFlashCallback{2, 5000}},
        {"<invoke><arguments><number>3</number><string>junk</string></arguments></invoke>", TFlashCallback{3, 0}},
        {"<anything><arguments><number>1</number></arguments></anything>", TFlashCallback{1, 0}},
        {"<invoke><arguments></arguments></invoke>", TFlashCallback{0, 0}},
        {"<invoke name=\"x\"></invoke>", std::nullopt},
        {"<invoke><other><arguments><number>3</number></arguments></other></invoke>", std::nullopt},
        {"<invoke><arguments><number>3</number></arguments>", std::nullopt},
        {"not xml at all", std::nullopt},
        {"", std::nullopt},
        {"<invoke><arguments><number>three</number></arguments></invoke>", std::nullopt},
        {"<invoke><arguments><number>2</number><number>long</number></arguments></invoke>", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = ParseFlashCallback(c.text);
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->Status, c.expected->Status);
        // The length is compared only for status 2, because the expected lengths of the other
        // cases are not checked.
        if (parsed->Status == 2) {
            EXPECT_EQ(parsed->Length, c.expected->Length);
        }
    }
    // What the engine sends reads back the same.
    auto sent = ParseFlashCallback(StatusCallbackText(2, 4999));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->Status, 2);
    EXPECT_EQ(sent->Length, 4999);
}

} // namespace
} // namespace tavimo
