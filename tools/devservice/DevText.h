#pragma once
// Small text and file helpers of the reference service.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavimo::devservice {

// MD5 of a byte string as 32 lower-case hexadecimal digits.
std::string Md5Hex(const std::string& data);

bool IsValidUtf8(const std::string& text);
// Text that is not valid UTF-8 is read as GBK (GB18030, its superset); bytes
// that fit neither become "?".
std::string GbkToUtf8IfNeeded(const std::string& text);
// UTF-8 to GBK; nullopt when a character has no GBK form.
std::optional<std::string> Utf8ToGbk(const std::string& text);

std::string ToLower(std::string text);
bool EqualsIgnoreCase(const std::string& a, const std::string& b);
std::string Trim(const std::string& text);
std::vector<std::string> Split(const std::string& text, char separator);

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);
bool WriteWholeFile(const std::filesystem::path& path, const std::string& data);

// Escapes the five XML special characters for HTML pages.
std::string HtmlEscape(const std::string& text);

// Title, artist and album of an ID3v1 tag at the end of an MP3 file's bytes,
// decoded to UTF-8. Nothing when the data carries no tag.
struct TId3v1 {
    std::string Title;
    std::string Artist;
    std::string Album;
};
std::optional<TId3v1> ReadId3v1(const std::string& fileBytes);

} // namespace tavimo::devservice
