#pragma once
// The version comparison: "Lib/libver.ini" of the installation against the
// published "Lastver.ini" fetched into temp/.
#include "update/uUpdateVerify.h"

#include <string>

namespace tavimo {

struct TPublishedVersion {
    std::string Productver; // Product/Productver
    bool Forced = false;    // ForceUpdate/ForceVer is the text "0"
    TInstallerSeal Seal;    // Installer/Size, SHA256, Signature, Sequence, Expires
};

enum class TUpdateKind { None, Optional, Forced };

// Product/Productver of "Lib/libver.ini" under programFolder; empty when
// missing.
std::string ReadInstalledVersion(const std::string& programFolder);
// False when the file cannot be read or names no version.
bool ReadPublishedVersion(const std::string& path, TPublishedVersion& published);
// The same from the text of the file.
bool ReadPublishedVersionText(const std::string& text, TPublishedVersion& published);
// Equal texts (letter case counts): none. Any difference is an update, a
// lower published version too.
TUpdateKind CompareVersions(const std::string& installed, const TPublishedVersion& published);

// Text from the version file or the server as it goes into a log line:
// control characters and the backslash become \xNN, so no line can be split
// or forged; everything else, UTF-8 included, stays.
std::string EscapeForLog(const std::string& text);

inline constexpr const char* ForcedQuestionText = "发现新版本的 Tavimo，你需要更新到最新版本。";
inline constexpr const char* OptionalQuestionText = "发现新版本的 Tavimo 可以更新，要立即下载吗？";

} // namespace tavimo
