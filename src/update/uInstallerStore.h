#pragma once
// Where a downloaded installer waits until it starts, and the installers
// that failed their check, both under temp/ of the program folder.
#include <string>

namespace tavimo {

// A folder of one updater's own (mode 0700), made fresh for each download
// under temp/: no other updater ever writes into it, so the installer that
// verifies there is the one that starts. The updater holds it (a lock on the
// folder) while the object lives; a later updater removes the folders whose
// holder has ended (RemoveLeftovers), by then the installer has unpacked
// itself.
class TPrivateFolder {
public:
    TPrivateFolder() = default;
    ~TPrivateFolder(); // lets go of the folder and keeps it
    TPrivateFolder(const TPrivateFolder&) = delete;
    TPrivateFolder& operator=(const TPrivateFolder&) = delete;

    // Makes and holds a new folder under parent; false with the reason.
    bool Create(const std::string& parent, std::string* error = nullptr);
    // The folder, without a trailing "/"; empty before Create.
    const std::string& Path() const { return FPath; }
    // Removes the folder with what it holds.
    void Remove();

    // Removes the private folders under parent that nobody holds.
    static void RemoveLeftovers(const std::string& parent);

private:
    std::string FPath;
    int FFd = -1;
};

// An installer that failed its check is remembered by the version and the
// SHA-256 the version file published for it, so the same published file is
// never offered again (and a forced update of it never ends the player
// again). tempFolder: temp/ of the program folder.
bool WasRefused(const std::string& tempFolder, const std::string& version, const std::string& sha256);
void RememberRefused(const std::string& tempFolder, const std::string& version, const std::string& sha256);
inline constexpr const char* RefusedInstallersFile = "RefusedInstallers.txt";

} // namespace tavimo
