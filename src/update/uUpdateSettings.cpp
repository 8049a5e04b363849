/*
 * Loads the updater's server settings from section UpdateServer of an ini file, on top of the
 * defaults of TUpdateSettings, and picks which settings file applies. Each key is read through a
 * helper that falls back to the field's current value when the key is missing or empty, or, for
 * numbers, out of range. A bad value therefore never leaves a field unset. LocalFileName derives
 * the installer's name inside temp/ from RemoteFile.
 */
#include "update/uUpdateSettings.h"

#include "common/tool.h"

#include <SimpleIni.h>

#include <cstdlib>

#include <unistd.h>

namespace tavimo {

std::string TUpdateSettings::LocalFileName() const {
    std::string name = LastUrlSegment(RemoteFile);
    // Nothing usable in the setting: still a plain name inside temp/.
    if (name.empty() || name == "." || name == "..") name = "TavimoSetup";
    return name;
}

namespace {

int ReadInt(const CSimpleIniA& ini, const char* key, int fallback, int low, int high) {
    const char* text = ini.GetValue("UpdateServer", key, nullptr);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    // Anything left after the digits that Trim does not remove makes the value fall back, so
    // "8080x" is refused. A long value beyond int also lies outside low..high, so the cast cannot
    // overflow. Example: Port "0" keeps the default 21.
    if (*Trim(end).c_str() || value < low || value > high) return fallback;
    return static_cast<int>(value);
}

std::string ReadText(const CSimpleIniA& ini, const char* key, const std::string& fallback) {
    const char* text = ini.GetValue("UpdateServer", key, nullptr);
    if (!text || !*text) return fallback;
    return Trim(text);
}

} // namespace

TUpdateSettings LoadUpdateSettings(const std::string& path) {
    TUpdateSettings settings;
    CSimpleIniA ini(false, false, false);
    // An unreadable file returns the defaults unchanged, including the empty Host.
    if (ini.LoadFile(path.c_str()) < 0) return settings;
    settings.Host = ReadText(ini, "Host", settings.Host);
    settings.Port = ReadInt(ini, "Port", settings.Port, 1, 65535);
    settings.User = ReadText(ini, "User", settings.User);
    // Spaces inside a password are kept (the file format trims its ends).
    if (const char* pass = ini.GetValue("UpdateServer", "Password", nullptr)) settings.Password = pass;
    settings.VersionFile = ReadText(ini, "VersionFile", settings.VersionFile);
    settings.RemoteFile = ReadText(ini, "RemoteFile", settings.RemoteFile);
    settings.PublicKey = ReadText(ini, "PublicKey", settings.PublicKey);
    settings.ReadTimeoutMs = ReadInt(ini, "ReadTimeout", settings.ReadTimeoutMs, 100, 600000);
    settings.ConnectTimeoutMs = ReadInt(ini, "ConnectTimeout", settings.ConnectTimeoutMs, 100, 600000);
    settings.RequestTimeoutMs = ReadInt(ini, "RequestTimeout", settings.RequestTimeoutMs, 100, 600000);
    settings.RetryIntervalMs = ReadInt(ini, "RetryInterval", settings.RetryIntervalMs, 10, 600000);
    return settings;
}

std::string UpdateSettingsPath() {
    // A program folder chosen with --home may carry its own; else the one
    // shipped with the updater.
    const std::string own = ProgramFolder + UpdateSettingsFileName;
    // access with F_OK tests existence only, so an existing file is chosen even if
    // LoadUpdateSettings later cannot read it and falls back to defaults.
    if (::access(own.c_str(), F_OK) == 0) return own;
    return ShippedFolder() + UpdateSettingsFileName;
}

} // namespace tavimo
