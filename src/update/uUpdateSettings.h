#pragma once
// Where the updater finds its update server and the key that installers must
// be signed with. The values belong to the deployment and live in
// "tavimo-update.ini" beside the updater, never in the code.
#include <string>

namespace tavimo {

inline constexpr const char* UpdateSettingsFileName = "tavimo-update.ini";

struct TUpdateSettings {
    std::string Host; // address of the FTP server
    int Port = 21;
    std::string User;
    std::string Password;                            // never written to a log
    std::string VersionFile = "Lastver.ini";         // in the account's start folder
    std::string RemoteFile = "/Tavimo_1.0 beta.exe"; // absolute path on the server
    std::string PublicKey;                           // Ed25519 public key, 32 bytes in base64
    int ReadTimeoutMs = 10000;                       // no byte for this long ends a transfer
    int ConnectTimeoutMs = 15000;
    int RequestTimeoutMs = 120000; // overall deadline of the version file and the size query
    int RetryIntervalMs = 1000;    // the download worker's reconnect pause

    // The local name of the installer: the name after the last "/" of RemoteFile.
    std::string LocalFileName() const;
};

// Reads section "UpdateServer" of the file; missing keys keep their defaults.
// A missing or unreadable file gives the defaults (no host: no update check).
TUpdateSettings LoadUpdateSettings(const std::string& path);
// The settings file of this installation: ProgramFolder + "tavimo-update.ini"
// when it exists, else the one beside the running updater.
std::string UpdateSettingsPath();

} // namespace tavimo
