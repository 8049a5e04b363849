/*
 * Keeps the highest accepted version-file sequence number in Lib/updateseq.ini under the
 * installation folder, and judges a verified seal against it and the clock. ReadAcceptedSequence
 * parses that file, KeepAcceptedSequence raises it after acceptance, and CheckFreshness compares a
 * seal's expiry and sequence with the value read.
 */
#include "update/uUpdateSequence.h"

#include "common/SafeFile.h"
#include "common/tool.h"

#include <SimpleIni.h>

#include <cstdlib>
#include <filesystem>

namespace tavimo {

std::int64_t ReadAcceptedSequence(const std::string& installFolder, std::string* problem) {
    const std::string path = installFolder + AcceptedSequenceFile;
    std::error_code ec;
    // A missing file is the normal first-run case: it returns -1 and leaves problem untouched. An
    // error from exists also ends here.
    if (!std::filesystem::exists(path, ec)) return -1;
    CSimpleIniA ini(false, false, false);
    if (ini.LoadFile(path.c_str()) < 0) {
        if (problem) *problem = path + " cannot be read";
        return -1;
    }
    const std::string text = Trim(ini.GetValue("Installer", "Sequence", ""));
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() >= 19) {
        if (problem) *problem = path + " holds no sequence number";
        return -1;
    }
    return std::strtoll(text.c_str(), nullptr, 10);
}

bool KeepAcceptedSequence(const std::string& installFolder, std::int64_t sequence, std::string* error) {
    // Reading back first means the stored value only grows. A negative sequence, or one not above
    // the kept value, returns true without writing. An unreadable file reads as -1, so it is then
    // overwritten.
    if (sequence < 0 || sequence <= ReadAcceptedSequence(installFolder)) return true;
    const std::string path = installFolder + AcceptedSequenceFile;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    return SafeWriteFile(path, "[Installer]\nSequence=" + std::to_string(sequence) + "\n", error);
}

TFreshness CheckFreshness(const TInstallerSeal& seal, std::int64_t accepted, std::int64_t now) {
    std::int64_t expires = 0;
    // Expiry is checked before sequence, so a seal that is both expired and older reports Expired.
    // An expiry equal to now already counts as expired.
    if (!ParseExpiry(seal.Expires, expires) || expires <= now) return TFreshness::Expired;
    if (seal.Sequence < accepted) return TFreshness::Replayed;
    return TFreshness::Fresh;
}

} // namespace tavimo
