// The INI readers: a settings file (per-user or shared), the published
// version file the updater fetches (with the seal check it feeds) and the
// updater's own settings. The first byte chooses.
#include "FuzzInput.h"

#include "common/Common_Config.h"
#include "update/uUpdateCheck.h"
#include "update/uUpdateSettings.h"
#include "update/uUpdateVerify.h"

#include <fstream>

using namespace tavimo;

namespace {

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::TInput input;
    if (!fuzz::SplitInput(data, size, 3, input)) return 0;
    const std::string folder = fuzz::ScratchFolder();
    switch (input.Reader) {
    case 0: {
        TSettings settings;
        TSystemConfig config = DefaultSystemConfig();
        ReadSettingsText(input.Text, settings, config);
        break;
    }
    case 1: {
        const std::string path = folder + "Lastver.ini";
        WriteFile(path, input.Text);
        TPublishedVersion published;
        if (!ReadPublishedVersion(path, published)) break;
        fuzz::Require(!published.Productver.empty());
        // The seal is checked against a small installer and the file's own
        // text as a public key: both come from outside.
        const std::string installer = folder + "installer";
        WriteFile(installer, "installer");
        VerifyInstaller(installer, published.Productver, published.Seal, published.Seal.Signature);
        break;
    }
    case 2: {
        const std::string path = folder + "tavimo-update.ini";
        WriteFile(path, input.Text);
        const TUpdateSettings settings = LoadUpdateSettings(path);
        settings.LocalFileName();
        break;
    }
    }
    return 0;
}
