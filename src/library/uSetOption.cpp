/*
 * Reads and writes the options dialog's stored values without widgets: the autostart flag from the
 * account's INI file, the share flag and messenger settings through the user-setting helpers, and
 * the XDG autostart entry on disk. LoadOptions and LoadMessengerOptions turn stored text into
 * typed values, with defaults for missing or malformed entries, and SaveMessengerOptions writes
 * them back under the same keys. ApplyOptions is the path that changes things: it fixes two
 * settings fields, writes the share flag and messenger settings, writes or removes the autostart
 * entry, then runs the owner's events in a fixed order.
 */
#include "library/uSetOption.h"

#include "common/Common_Config.h"
#include "common/SafeFile.h"
#include "common/tool.h"

#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tavimo {

namespace fs = std::filesystem;

namespace {

// Strips spaces, tabs and line ends from both ends; a text made only of those becomes empty.
std::string Trim(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// One value of an INI file, sections and keys compared without case.
std::string IniValue(const std::string& file, const std::string& section, const std::string& key) {
    // A file that cannot be opened yields no lines, so the value comes back empty.
    std::ifstream in(file, std::ios::binary);
    bool inSection = false;
    for (std::string line; std::getline(in, line);) {
        line = Trim(line);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            // The section name is what lies between '[' and ']', trimmed and lowercased, so "[
            // BaseSet ]" matches "baseset". Every header line resets inSection, so keys are
            // matched only until the next section starts.
            inSection = Lower(Trim(line.substr(1, line.find(']') - 1))) == Lower(section);
            continue;
        }
        const auto eq = line.find('=');
        // The first matching key wins; a later duplicate in the same section is never reached.
        if (inSection && eq != std::string::npos && Lower(Trim(line.substr(0, eq))) == Lower(key))
            return Trim(line.substr(eq + 1));
    }
    return {};
}

} // namespace

TOptionValues LoadOptions(const std::string& account) {
    TOptionValues v;
    std::string autoRun;
    try {
        // A throwing lookup leaves autoRun empty, which reads as on below.
        autoRun = Lower(IniValue(UserConfigPath(account), "BaseSet", "AutoRun"));
    } catch (const std::exception&) {
    }
    // Only "0" or "false", in any case, turns autostart off; a missing key or any other text keeps
    // it on.
    v.RunOnStart = !(autoRun == "0" || autoRun == "false");
    const std::string share = ReadShareTrue(account);
    v.ShareCurSong = !share.empty() && share != "0";
    v.Messenger = LoadMessengerOptions(account);
    return v;
}

TMessengerOptions LoadMessengerOptions(const std::string& account) {
    TMessengerOptions o;
    // Kind stays Skype unless the stored text matches XMPP ignoring case; it is then set to the
    // constant's own spelling.
    if (Lower(ReadUserSetting(account, "Messenger", "Kind")) == Lower(MessengerXmpp)) o.Kind = MessengerXmpp;
    o.Jid = ReadUserSetting(account, "xmpp", "Jid");
    o.Server = ReadUserSetting(account, "xmpp", "Server");
    const std::string port = ReadUserSetting(account, "xmpp", "Port");
    // At most five digits keeps std::stoi from overflowing; a number above 65535, such as "70000",
    // gives 0, and empty or non-digit text leaves Port at its default 0.
    if (!port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), ::isdigit)) {
        const int number = std::stoi(port);
        o.Port = number <= 65535 ? number : 0;
    }
    o.CaFile = ReadUserSetting(account, "xmpp", "CaFile");
    return o;
}

void SaveMessengerOptions(const std::string& account, const TMessengerOptions& o) {
    WriteUserSetting(account, "Messenger", "Kind", o.Kind);
    WriteUserSetting(account, "xmpp", "Jid", o.Jid);
    WriteUserSetting(account, "xmpp", "Server", o.Server);
    // Port 0 is written as empty, which LoadMessengerOptions reads back as 0.
    WriteUserSetting(account, "xmpp", "Port", o.Port > 0 ? std::to_string(o.Port) : std::string());
    WriteUserSetting(account, "xmpp", "CaFile", o.CaFile);
}

std::string CheckedJid(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    const std::string jid = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    const auto at = jid.find('@');
    const bool ok = at != std::string::npos && at > 0 && at + 1 < jid.size() &&
                    jid.find('@', at + 1) == std::string::npos && jid.find('/') == std::string::npos &&
                    jid.find_first_of(" \t\r\n") == std::string::npos;
    return ok ? jid : std::string();
}

std::string AutostartFile() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    // Only an absolute XDG_CONFIG_HOME is used; with HOME unset as well, the base becomes
    // "/.config".
    if (config && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home ? home : "") + "/.config";
    }
    return base + "/autostart/tavimo.desktop";
}

std::string DesktopExec(const std::string& executable) {
    // Inside double quotes '"', '`', '$' and '\' are escaped with '\'; a
    // literal '%' is written "%%" (field codes).
    std::string quoted = "\"";
    for (char c : executable) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        // Example: the path 100%/a$b becomes "100%%/a\$b", including the surrounding quotes.
        if (c == '%') quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

bool WriteAutostart(const std::string& file, const std::string& executable, const std::string& home) {
    // A line break in either path would end the Exec line and begin a new key in the entry, so
    // such paths are refused.
    if ((executable + home).find_first_of("\r\n") != std::string::npos) return false;
    std::error_code ec;
    // A failure here is ignored; SafeWriteFile's result decides the answer.
    fs::create_directories(fs::path(file).parent_path(), ec);
    const std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Tavimo\n"
        "Comment=Tavimo music player\n"
        "Exec=" +
        DesktopExec(executable) + (home.empty() ? std::string() : " --home " + DesktopExec(home)) +
        "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    return SafeWriteFile(file, entry);
}

void RemoveAutostart(const std::string& file) {
    std::error_code ec;
    fs::remove(file, ec);
}

bool ApplyOptions(const std::string& account, TSettings& settings, const TOptionValues& values,
                  const TOptionsEvents& events, const std::string& executable, const std::string& autostartFile) {
    settings.AutoRun = values.RunOnStart;
    // Fixed by this dialog; written at the next save.
    settings.FileDirStyle = 0;
    settings.NamingStyle = 3;
    WriteShareTrue(account, values.ShareCurSong ? "1" : "0");
    SaveMessengerOptions(account, values.Messenger);
    bool written = true;
    // The --home argument is added only when the program folder differs from the default, so a
    // default install gets a plain Exec line. Removing the entry always counts as success.
    if (values.RunOnStart)
        written = WriteAutostart(autostartFile, executable,
                                 ProgramFolder == DefaultProgramFolder() ? std::string() : ProgramFolder);
    else
        RemoveAutostart(autostartFile);
    // The events run only after every stored value is written, and in this order: Applied, then
    // ShareCurrentSong, then MessengerApplied.
    if (events.Applied) events.Applied();
    // The mood follows the rest, as it always came after the dialog's end.
    if (values.ShareCurSong && events.ShareCurrentSong) events.ShareCurrentSong();
    if (events.MessengerApplied) events.MessengerApplied(values.Messenger);
    return written;
}

} // namespace tavimo
