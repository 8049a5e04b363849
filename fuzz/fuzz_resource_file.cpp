// The local resource file "Data/LocalRecource.xml": read, saved back and
// read again, which must give the same entries.
#include "FuzzInput.h"

#include "store/LocalResourceService.h"

using namespace tavimo;

#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::ScratchFolder() + "LocalRecource.xml";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::size_t entries = 0;
    bool failed = false;
    {
        Tt_LocalResource store(path);
        entries = store.Items.Count();
        failed = store.LoadFailed();
        if (entries > 0) store.FindByRID(store.Items[0]->RID);
        // Leaving the scope saves what was read (unless it was unreadable).
    }
    if (failed) return 0;
    Tt_LocalResource again(path);
    fuzz::Require(!again.LoadFailed() && again.Items.Count() == entries);
    return 0;
}
