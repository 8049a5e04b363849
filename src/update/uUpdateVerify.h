#pragma once
// The seal of an installer: its size, its SHA-256 digest, the sequence
// number of the version file and the date it expires, and an Ed25519
// signature over all of them and the version, published beside the version.
// An installer runs only when its seal verifies against the public key of
// the updater's settings.
#include <cstdint>
#include <string>

namespace tavimo {

struct TInstallerSeal {
    std::int64_t Size = -1; // -1: not published
    std::string Sha256;     // 64 hex digits
    std::string Signature;  // base64 of the 64-byte Ed25519 signature
    std::int64_t Sequence = -1; // raised by each publication; -1: not published
    std::string Expires;        // "YYYY-MM-DDTHH:MM:SSZ" (UTC); empty: not published
};

// The signed text: "Tavimo installer\n<version>\n<size>\n<sha256 lower-case>\n<sequence>\n<expires>\n".
std::string SealMessage(const std::string& version, std::int64_t size, const std::string& sha256,
                        std::int64_t sequence, const std::string& expires);
// An expiry text "YYYY-MM-DDTHH:MM:SSZ" as seconds since 1970 (UTC); false
// for any other form or a date that does not exist.
bool ParseExpiry(const std::string& text, std::int64_t& seconds);

enum class TVerifyResult {
    Ok,
    NoPublicKey,    // the settings hold no usable key
    NoSignature,    // the version file carries no seal
    NoFreshness,    // the seal carries no sequence number or no expiry date
    BadSignature,   // the seal was not signed with the key
    Missing,        // no downloaded file
    SizeMismatch,   // truncated or grown
    DigestMismatch, // altered
};

// True when publicKeyBase64 is an Ed25519 public key (32 bytes in base64).
bool UsablePublicKey(const std::string& publicKeyBase64);
// The seal alone, before anything is downloaded: a usable key, a signature,
// a sequence and an expiry date, and the signature over version, size,
// digest, sequence and expiry made with that key. Whether the sequence and
// the date still hold is the caller's (uUpdateSequence.h).
TVerifyResult VerifySeal(const std::string& version, const TInstallerSeal& seal, const std::string& publicKeyBase64);
// An open file against a seal that verified: its size and its digest, read
// from the descriptor itself (from its start).
TVerifyResult VerifyInstallerFd(int fd, const TInstallerSeal& seal);
// Checks the seal first, then the file against it (a symbolic link is not
// followed).
TVerifyResult VerifyInstaller(const std::string& path, const std::string& version, const TInstallerSeal& seal,
                              const std::string& publicKeyBase64);

// The one line the user sees for a result, and one for a failed download.
std::string VerifyResultLine(TVerifyResult result);
std::string DownloadFailedLine();

// Lower-case hex SHA-256 of a file; empty when it cannot be read.
std::string Sha256File(const std::string& path);
// The same for an open file, read from its start.
std::string Sha256Fd(int fd);
// Base64 without line breaks, and back (false on bad input).
std::string Base64Encode(const std::string& bytes);
bool Base64Decode(const std::string& text, std::string& bytes);

} // namespace tavimo
