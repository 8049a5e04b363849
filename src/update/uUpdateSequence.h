#pragma once
// Rollback and freeze protection: the highest sequence number of a version
// file this installation has accepted is kept in Lib/ beside libver.ini. A
// validly signed version file with a lower sequence is an older one played
// back; one whose expiry date has passed comes from a mirror that stopped
// following the server. Neither is offered.
#include "update/uUpdateVerify.h"

#include <cstdint>
#include <string>

namespace tavimo {

inline constexpr const char* AcceptedSequenceFile = "Lib/updateseq.ini";

// The sequence kept under installFolder (with its trailing "/"); -1 when
// none is kept. A file that holds no readable number counts as none, and
// problem then says why.
std::int64_t ReadAcceptedSequence(const std::string& installFolder, std::string* problem = nullptr);
// Keeps sequence when it is higher than the one kept (a lower or equal one
// leaves the file alone). The file is replaced whole; false with the reason
// when it cannot be written.
bool KeepAcceptedSequence(const std::string& installFolder, std::int64_t sequence, std::string* error = nullptr);

enum class TFreshness {
    Fresh,
    Expired,  // the expiry date is not after now
    Replayed, // the sequence is lower than the one accepted
};
// A seal that verified (VerifySeal Ok) against the sequence accepted so far
// (-1: none) and the time now (seconds since 1970, UTC). The same sequence
// again is fresh: the same file is fetched at every start.
TFreshness CheckFreshness(const TInstallerSeal& seal, std::int64_t accepted, std::int64_t now);

} // namespace tavimo
