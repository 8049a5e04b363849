/*
 * Helpers for text and files used by the reference service, none of which keep state between
 * calls. Text read from MP3 tags or sent by clients is checked as UTF-8 and, if it fails, decoded
 * from GB18030 through iconv. Files are read whole, or written whole through a temporary file that
 * is then renamed. ReadId3v1 chains the text helpers: it slices the tag, cuts each field at its
 * padding, decodes it and trims it.
 */
#include "DevText.h"

#include <openssl/evp.h>

#include <iconv.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>

namespace tavimo::devservice {

std::string Md5Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed digest gives an empty string instead of 32 digits.
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr) != 1) return {};
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // Each byte becomes two digits, high nibble first, so 0xAB gives "ab".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

bool IsValidUtf8(const std::string& text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t i = 0, n = text.size();
    while (i < n) {
        unsigned char c = s[i];
        int follow;
        unsigned int code;
        // ASCII bytes stand alone and need no continuation check.
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The lead byte fixes how many continuation bytes follow and supplies its payload bits. A
        // stray continuation byte (10xxxxxx), or any byte from 0xF8 up, matches no branch and
        // fails.
        if ((c & 0xE0) == 0xC0) {
            follow = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            follow = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            follow = 3;
            code = c & 0x07;
        } else
            return false;
        for (int k = 1; k <= follow; ++k) {
            // A sequence cut off by the end of the text fails here. For C3 A9 the code is
            // (0x03<<6)|0x29 = 0xE9, which passes the checks below.
            if (i + static_cast<size_t>(k) >= n || (s[i + k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
        if ((follow == 1 && code < 0x80) || (follow == 2 && code < 0x800) || (follow == 3 && code < 0x10000) ||
            (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            return false;
        // Skips the lead byte and its continuation bytes, which is two bytes for C3 A9.
        i += follow + 1;
    }
    return true;
}

namespace {

// Converts with iconv; on a byte sequence that does not convert, either gives
// up (strict) or puts a "?" and skips one byte.
std::optional<std::string> Convert(const char* to, const char* from, const std::string& text, bool strict) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    // iconv advances a non-const input pointer, so the text is copied first.
    std::string in = text;
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char buffer[1024];
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        // Output goes through a 1024-byte buffer, and whatever was converted is appended before
        // the result is checked.
        size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buffer, outPtr - buffer);
        if (r == static_cast<size_t>(-1)) {
            // E2BIG only means the buffer filled up. The loop appends it and resumes where iconv
            // stopped.
            if (errno == E2BIG) continue;
            if (strict) {
                iconv_close(cd);
                return std::nullopt;
            }
            // Any other error, such as an invalid sequence or an incomplete one at the end, costs
            // one input byte and adds one "?". The next byte is then converted on its own.
            out += '?';
            ++inPtr;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
}

} // namespace

std::string GbkToUtf8IfNeeded(const std::string& text) {
    // Valid UTF-8, including plain ASCII, is returned unchanged without calling iconv. If the
    // converter cannot be opened, the result is empty.
    if (IsValidUtf8(text)) return text;
    return Convert("UTF-8", "GB18030", text, false).value_or(std::string());
}

// The conversion is strict, so one character with no GBK form makes the whole result nullopt
// instead of a partial string.
std::optional<std::string> Utf8ToGbk(const std::string& text) { return Convert("GBK", "UTF-8", text, true); }

std::string ToLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
    // Sizes are compared first, which settles most mismatches without copying. The rest are
    // compared byte by byte through std::tolower.
    return a.size() == b.size() && ToLower(a) == ToLower(b);
}

std::string Trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    // Empty or all-blank input gives an empty string.
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Empty parts are kept: "a,,b" gives "a", "", "b". A trailing separator adds a final empty part,
// and empty text gives one empty part.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream data;
    data << in.rdbuf();
    // Only a hard read error fails; an empty file gives an empty string.
    if (in.bad()) return std::nullopt;
    return data.str();
}

bool WriteWholeFile(const std::filesystem::path& path, const std::string& data) {
    // Written beside the target and renamed, so a reader never sees half a file.
    std::filesystem::path temp = path;
    temp += ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        if (!out) return false;
    }
    std::error_code ec;
    // The rename replaces an existing target, so readers see the old content until the new content
    // is complete.
    std::filesystem::rename(temp, path, ec);
    return !ec;
}

std::string HtmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::optional<TId3v1> ReadId3v1(const std::string& fileBytes) {
    // An ID3v1 tag fills the final 128 bytes and starts with "TAG"; shorter data cannot hold one.
    if (fileBytes.size() < 128) return std::nullopt;
    const std::string tag = fileBytes.substr(fileBytes.size() - 128);
    if (tag.compare(0, 3, "TAG") != 0) return std::nullopt;
    // Each field has a fixed width. It is cut at the first NUL padding byte, decoded to UTF-8,
    // then trimmed of blank padding.
    auto field = [&tag](size_t offset, size_t size) {
        std::string raw = tag.substr(offset, size);
        size_t nul = raw.find('\0');
        if (nul != std::string::npos) raw.resize(nul);
        return Trim(GbkToUtf8IfNeeded(raw));
    };
    TId3v1 id3;
    // Title, artist and album are 30 bytes each, at offsets 3, 33 and 63. The fields after them
    // are not read.
    id3.Title = field(3, 30);
    id3.Artist = field(33, 30);
    id3.Album = field(63, 30);
    return id3;
}

} // namespace tavimo::devservice
