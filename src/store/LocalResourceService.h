#pragma once
// The local resource store "Data/LocalRecource.xml": track id -> local audio,
// cover and lyrics files. Read at creation, written back at destruction.
// Widget-free: a message for the user goes through a callback, which the UI
// shows as an information box.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "records/uUserInfo.h"

namespace tavimo {

inline constexpr const char* LocalResourceFile = "Data/LocalRecource.xml";
// Shown (through the message callback) when the file cannot be parsed.
inline constexpr const char* LocalResourceFormatError = "打开文件格式错误！";

struct TLocalResourceItem {
    std::string RID;   // the track id; the lookup key
    std::string MName; // track title
    std::string AlbumID;
    std::string Album;
    std::string ArtistID;
    std::string Artist;
    std::string IconPath; // cover picture file
    std::string LrcPath;  // lyrics file
    std::string Path;     // audio file
    std::string Duration;
    int iType = 0;
};

class TLocalList : public TObjList<TLocalResourceItem> {};

// Receives a message text meant for the user.
using TUserMessageCallback = std::function<void(const std::string& text)>;

class Tt_LocalResource {
public:
    // Loads fileName (a full path). onMessage receives "打开文件格式错误！"
    // when the file cannot be parsed; it may be empty.
    explicit Tt_LocalResource(std::string fileName, TUserMessageCallback onMessage = {});
    // Saves the entries back to the file (errors swallowed).
    ~Tt_LocalResource();
    Tt_LocalResource(const Tt_LocalResource&) = delete;
    Tt_LocalResource& operator=(const Tt_LocalResource&) = delete;

    // Re-reads the file: a missing file gives an empty store silently; an
    // unparsable one gives an empty store and the message once.
    void Load();
    // Writes all entries through a temporary file and a rename, so the old
    // file stays whole until the new one is complete. False on any failure.
    bool Save();

    // The first entry whose RID equals rid exactly, or nullptr.
    TLocalResourceItem* FindByRID(const std::string& rid) const;

    const std::string& FileName() const { return FFileName; }
    // True when the last load found a file it could not parse; such a file is
    // left untouched at destruction so the user can still repair it.
    bool LoadFailed() const { return FLoadFailed; }

    std::atomic<bool> Loading{false};
    std::atomic<bool> Saving{false};
    TLocalList Items;

    // Called after the temporary file is complete and before it replaces the
    // old file (lets tests interrupt a save at that point).
    std::function<void(const std::string& tempPath)> OnTempWritten;

private:
    std::string FFileName;
    TUserMessageCallback FOnMessage;
    bool FLoadFailed = false;
};

// Owns the store for the main window's whole life.
class LResourceService {
public:
    // The store of ProgramFolder + "Data/LocalRecource.xml".
    explicit LResourceService(TUserMessageCallback onMessage = {});
    LResourceService(const std::string& fileName, TUserMessageCallback onMessage);
    ~LResourceService();

    TLocalResourceItem* FindByRID(const std::string& rid) const { return FStore->FindByRID(rid); }
    Tt_LocalResource& Store() { return *FStore; }

private:
    std::unique_ptr<Tt_LocalResource> FStore;
};

} // namespace tavimo
