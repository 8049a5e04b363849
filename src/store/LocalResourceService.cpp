/*
 * Keeps local resource entries in memory and mirrors them to an XML file: the constructor loads
 * it, and the destructor writes it back unless loading found an unparsable file. Each entry comes
 * from the attributes of one element, and Save writes the same attributes back under a "program"
 * root as "rool" elements. The atomic Loading and Saving flags make Save wait for a running load
 * and let only one save run at a time, each flag reset by a scope guard.
 */
#include "store/LocalResourceService.h"

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include <pugixml.hpp>

#include "common/LogTool.h"
#include "common/SafeFile.h"
#include "common/tool.h"

namespace tavimo {

namespace {

// Clears a flag on every way out of a scope.
struct TFlagGuard {
    // Held by reference, so the guard resets the store's own flag.
    std::atomic<bool>& Flag;
    // Runs on normal return, early return and exception alike. Without it, a stuck Loading would
    // keep Save spinning forever.
    ~TFlagGuard() { Flag = false; }
};

// Attribute text as UTF-8; files made on a Chinese system may carry GBK bytes.
std::string Text(const pugi::xml_node& node, const char* name) {
    // A missing attribute gives as_string's default text, so absent fields still load without
    // error.
    return GbkToUtf8IfNeeded(node.attribute(name).as_string());
}

} // namespace

Tt_LocalResource::Tt_LocalResource(std::string fileName, TUserMessageCallback onMessage)
    : FFileName(std::move(fileName)), FOnMessage(std::move(onMessage)) {
    Load();
}

Tt_LocalResource::~Tt_LocalResource() {
    // A file that could not be read stays as it is: writing our empty store
    // over it would destroy whatever the user may still repair.
    if (!FLoadFailed) Save();
}

void Tt_LocalResource::Load() {
    // Set before the entries are cleared, so a concurrent Save waits instead of writing a
    // half-filled list.
    Loading = true;
    TFlagGuard guard{Loading};
    Items.Clear();
    // Reset on every load, so a later successful load lets the destructor save again.
    FLoadFailed = false;

    std::error_code ec;
    // With the error_code overload, a failed check also reads as false. An unreadable path is
    // therefore treated like a missing file: empty store, no message, and the destructor still
    // saves.
    if (!std::filesystem::exists(FFileName, ec)) return;

    pugi::xml_document doc;
    pugi::xml_parse_result parsed = doc.load_file(FFileName.c_str());
    if (!parsed || !doc.document_element()) {
        FLoadFailed = true;
        if (FOnMessage) {
            try {
                FOnMessage(LocalResourceFormatError);
            } catch (...) {
                // A failing message box must not take the store down with it.
            }
        }
        return;
    }

    // Entry names are not checked: every element below the document element
    // is an entry.
    for (pugi::xml_node node : doc.document_element().children()) {
        if (node.type() != pugi::node_element) continue;
        auto item = std::make_unique<TLocalResourceItem>();
        item->RID = Text(node, "RID");
        item->MName = Text(node, "MName");
        item->AlbumID = Text(node, "AlbumID");
        item->Album = Text(node, "Album");
        item->ArtistID = Text(node, "ArtistID");
        item->Artist = Text(node, "Artist");
        item->IconPath = Text(node, "IconPath");
        item->LrcPath = Text(node, "LrcPath");
        item->Path = Text(node, "Path");
        item->Duration = Text(node, "Duration");
        // A missing or non-numeric iType reads as 0.
        item->iType = node.attribute("iType").as_int(0);
        Items.Add(std::move(item));
    }
}

bool Tt_LocalResource::Save() {
    using namespace std::chrono_literals;
    while (Loading) std::this_thread::sleep_for(100ms);
    // On failure compare_exchange_weak overwrites expected with the current value, and it may also
    // fail spuriously. That is why expected is reset to false before each retry. The loop ends
    // only when this call itself switched Saving from false to true.
    bool expected = false;
    while (!Saving.compare_exchange_weak(expected, true)) {
        expected = false;
        std::this_thread::sleep_for(100ms);
    }
    TFlagGuard guard{Saving};

    try {
        pugi::xml_document doc;
        pugi::xml_node decl = doc.append_child(pugi::node_declaration);
        decl.append_attribute("version") = "1.0";
        decl.append_attribute("encoding") = "utf-8";
        pugi::xml_node root = doc.append_child("program");
        for (const auto& item : Items) {
            pugi::xml_node node = root.append_child("rool");
            node.append_attribute("RID") = item->RID.c_str();
            node.append_attribute("MName") = item->MName.c_str();
            node.append_attribute("AlbumID") = item->AlbumID.c_str();
            node.append_attribute("Album") = item->Album.c_str();
            node.append_attribute("ArtistID") = item->ArtistID.c_str();
            node.append_attribute("Artist") = item->Artist.c_str();
            node.append_attribute("IconPath") = item->IconPath.c_str();
            node.append_attribute("LrcPath") = item->LrcPath.c_str();
            node.append_attribute("Path") = item->Path.c_str();
            node.append_attribute("Duration") = item->Duration.c_str();
            node.append_attribute("iType") = item->iType;
        }
        std::ostringstream out;
        doc.save(out, "  ", pugi::format_indent, pugi::encoding_utf8);

        // The old file is replaced only by a complete new one.
        TSafeFile file(FFileName);
        if (!file.IsOpen() || !file.Write(out.str()) || !file.Finish()) {
            Trace("LocalRecource.xml not saved: " + file.Error());
            return false;
        }
        // Hands the hook the finished temporary file while the old file is still in place.
        if (OnTempWritten) OnTempWritten(file.TempPath());
        if (!file.Commit()) {
            Trace("LocalRecource.xml not saved: " + file.Error());
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        Trace(std::string("LocalRecource.xml not saved: ") + e.what());
        return false;
    }
}

// A linear scan in Items order, so with duplicate RIDs the earliest loaded entry is returned.
TLocalResourceItem* Tt_LocalResource::FindByRID(const std::string& rid) const {
    for (const auto& item : Items)
        if (item->RID == rid) return item.get();
    return nullptr;
}

LResourceService::LResourceService(TUserMessageCallback onMessage)
    : LResourceService(ProgramFolder + LocalResourceFile, std::move(onMessage)) {}

LResourceService::LResourceService(const std::string& fileName, TUserMessageCallback onMessage)
    : FStore(std::make_unique<Tt_LocalResource>(fileName, std::move(onMessage))) {}

LResourceService::~LResourceService() = default;

} // namespace tavimo
