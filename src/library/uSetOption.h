#pragma once
// What the options dialog reads and applies, without widgets: start with the
// desktop (an XDG autostart entry), share the song being played as the Skype
// mood text, and the in-memory settings the dialog fixes.
#include "common/Common_Config.h"

#include <functional>
#include <string>

namespace tavimo {

inline constexpr const char* AutoRunFailedText = "开机启动设置失败";
inline constexpr const char* XmppJidMissingText = "请填写正确的XMPP账号，例如 name@example.org";

inline constexpr const char* MessengerSkype = "Skype";
inline constexpr const char* MessengerXmpp = "XMPP";

// Which messenger the user links to, and the XMPP account. Kept in the
// account's file ("Messenger"/"Kind" and the "xmpp" section), all but the
// password, which lives in the keyring or in memory only.
struct TMessengerOptions {
    std::string Kind = MessengerSkype;
    std::string Jid;
    std::string Server; // empty: found from the JID's domain
    int Port = 0;       // 0: the default
    std::string CaFile; // a CA trusted besides the system's
    std::string Password; // typed in the dialog; empty: unchanged
    bool Xmpp() const { return Kind == MessengerXmpp; }
};
TMessengerOptions LoadMessengerOptions(const std::string& account);
// Writes everything but the password.
void SaveMessengerOptions(const std::string& account, const TMessengerOptions& options);
// A JID as the server expects it: user@domain with both parts, no blanks,
// no resource; empty when text is none.
std::string CheckedJid(const std::string& text);

struct TOptionValues {
    bool RunOnStart = true;
    bool ShareCurSong = false;
    TMessengerOptions Messenger;
};

// "BaseSet"/"AutoRun" of the signed-in user's file (true when missing or
// empty), "ShareInfo"/"ShareTrue" (on unless empty or "0") and the messenger.
TOptionValues LoadOptions(const std::string& account);

// $XDG_CONFIG_HOME/autostart/tavimo.desktop ($HOME/.config when the variable
// is unset, empty or not absolute).
std::string AutostartFile();
// The entry starting executable, with "--home" and home when home is not
// empty; false when it could not be written.
bool WriteAutostart(const std::string& file, const std::string& executable, const std::string& home = {});
// Removes the entry; a missing one or a failure is silent.
void RemoveAutostart(const std::string& file);
// The Exec value for a path: quoted as desktop entries require.
std::string DesktopExec(const std::string& executable);

// What the main window does once options are applied; either may stay empty.
struct TOptionsEvents {
    // Always, last but one: the mood text goes back when sharing is off.
    std::function<void()> Applied;
    // Sharing is on: the song of the clicked row becomes the mood text.
    std::function<void()> ShareCurrentSong;
    // The messenger settings as confirmed (with the password typed, if any).
    std::function<void(const TMessengerOptions& options)> MessengerApplied;
    // "测试连接": tries the account off the UI thread; done gets the outcome
    // in plain words on the UI thread.
    std::function<void(const TMessengerOptions& options, std::function<void(const std::string& text)> done)>
        TestConnection;
};

// Applies confirmed options after the settings were saved: the values of
// settings, ShareTrue, the autostart entry (it keeps a program folder chosen with
// --home or TAVIMO_HOME), then events.Applied and, when sharing is on,
// events.ShareCurrentSong. Returns false when the autostart entry could not
// be written (the caller shows AutoRunFailedText).
bool ApplyOptions(const std::string& account, TSettings& settings, const TOptionValues& values,
                  const TOptionsEvents& events, const std::string& executable, const std::string& autostartFile);

} // namespace tavimo
