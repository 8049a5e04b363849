#pragma once
// What the options dialog reads and applies, without widgets: start with the
// desktop (an XDG autostart entry), share the song being played as the Skype
// mood text, and the in-memory settings the dialog fixes.
#include <functional>
#include <string>

namespace tavimo {

inline constexpr const char* AutoRunFailedText = "开机启动设置失败";

struct TOptionValues {
    bool RunOnStart = true;
    bool ShareCurSong = false;
};

// "BaseSet"/"AutoRun" of the signed-in user's file (true when missing or
// empty) and "ShareInfo"/"ShareTrue" (on unless empty or "0").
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
};

// Applies confirmed options after SaveSettings: the in-memory values,
// ShareTrue, the autostart entry (it keeps a program folder chosen with
// --home or TAVIMO_HOME), then events.Applied and, when sharing is on,
// events.ShareCurrentSong. Returns false when the autostart entry could not
// be written (the caller shows AutoRunFailedText).
bool ApplyOptions(const std::string& account, const TOptionValues& values, const TOptionsEvents& events,
                  const std::string& executable,
                  const std::string& autostartFile);

} // namespace tavimo
