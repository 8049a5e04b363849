/*
 * Checks update installers with OpenSSL against a published seal. The seal's Ed25519 signature
 * covers a fixed text built from the version, size, SHA-256 digest, sequence and expiry, and the
 * downloaded file must then match its size and digest. VerifySeal works on the seal alone and must
 * succeed before VerifyInstallerFd means anything; VerifyInstaller runs both, in that order, on a
 * path. Around them sit a strict expiry parser, base64 in both directions through EVP block
 * coding, and a streaming SHA-256 over a descriptor.
 */
#include "update/uUpdateVerify.h"

#include "common/tool.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace tavimo {

std::string SealMessage(const std::string& version, std::int64_t size, const std::string& sha256,
                        std::int64_t sequence, const std::string& expires) {
    // The digest is lower-cased here, so either case in the version file produces the same signed
    // text. Example: version "2.1", size 4096 and sequence 7 give the lines "Tavimo installer",
    // "2.1", "4096", the digest, "7" and the expiry, each followed by a newline.
    return "Tavimo installer\n" + version + "\n" + std::to_string(size) + "\n" + AsciiLower(sha256) + "\n" +
           std::to_string(sequence) + "\n" + expires + "\n";
}

bool ParseExpiry(const std::string& text, std::int64_t& seconds) {
    // Exactly "YYYY-MM-DDTHH:MM:SSZ": one spelling, so the signed text and
    // the date it means cannot differ.
    static const char* const Form = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != std::strlen(Form)) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (Form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != Form[i]) return false;
    // stoi cannot throw here, because every slice holds digits only after the check above.
    const auto number = [&text](std::size_t at, std::size_t length) { return std::stoi(text.substr(at, length)); };
    std::tm parts{};
    parts.tm_year = number(0, 4) - 1900;
    parts.tm_mon = number(5, 2) - 1;
    parts.tm_mday = number(8, 2);
    parts.tm_hour = number(11, 2);
    parts.tm_min = number(14, 2);
    parts.tm_sec = number(17, 2);
    // timegm normalises its argument in place, so the result is compared against a copy taken
    // before the call. Example: 2030-02-31 becomes March 3 and is refused, and hour 24 likewise
    // rolls into the next day.
    const std::tm asked = parts;
    const std::time_t time = ::timegm(&parts);
    // timegm moves a 31st of February on: such a date is refused.
    if (time == static_cast<std::time_t>(-1) || parts.tm_year != asked.tm_year || parts.tm_mon != asked.tm_mon ||
        parts.tm_mday != asked.tm_mday || parts.tm_hour != asked.tm_hour || parts.tm_min != asked.tm_min ||
        parts.tm_sec != asked.tm_sec)
        return false;
    seconds = static_cast<std::int64_t>(time);
    return true;
}

std::string Base64Encode(const std::string& bytes) {
    // The buffer holds four characters per started group of three bytes, plus the terminator
    // EVP_EncodeBlock writes, which resize then drops. Example: 32 bytes give 4*11+1 = 45 and n =
    // 44.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return out;
}

bool Base64Decode(const std::string& input, std::string& bytes) {
    const std::string text = Trim(input);
    // EVP_DecodeBlock needs whole groups of four characters, so other lengths and empty text are
    // refused.
    if (text.empty() || text.size() % 4 != 0) return false;
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return false;
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t size = static_cast<std::size_t>(n);
    // Example: 44 characters ending in one "=" give n = 33, and removing that padding byte leaves
    // the 32 bytes of an Ed25519 key. A trailing "==" removes two.
    if (text.back() == '=') --size;
    if (text.size() > 1 && text[text.size() - 2] == '=') --size;
    out.resize(size);
    bytes = out;
    return true;
}

std::string Sha256File(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string digest = Sha256Fd(fd);
    ::close(fd);
    return digest;
}

std::string Sha256Fd(int fd) {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {};
    std::vector<unsigned char> buffer(1 << 20);
    // pread reads from offset 0 whatever the descriptor's position is, and leaves that position
    // unchanged. EINTR retries the same offset; any other error gives the empty digest.
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {};
        if (n == 0) break;
        if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n)) != 1) return {};
        offset += n;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return {};
    static const char* hex = "0123456789abcdef";
    std::string text;
    // Two lower-case hex digits are written per byte, high nibble first, so 32 bytes give the 64
    // characters that IsHexDigest and the comparison in VerifyInstallerFd expect.
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

namespace {

bool IsHexDigest(const std::string& text) {
    // Either letter case is accepted, since SealMessage and VerifyInstallerFd lower-case the
    // digest before using it.
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

bool SignatureValid(const std::string& message, const std::string& signature, const std::string& rawKey) {
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(rawKey.data()),
                                    rawKey.size()),
        EVP_PKEY_free);
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 signs the message itself, so no digest type is passed and verification is a single
    // EVP_DigestVerify call over the whole message.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

} // namespace

bool UsablePublicKey(const std::string& publicKeyBase64) {
    std::string rawKey;
    return Base64Decode(publicKeyBase64, rawKey) && rawKey.size() == 32;
}

TVerifyResult VerifySeal(const std::string& version, const TInstallerSeal& seal, const std::string& publicKeyBase64) {
    std::string rawKey;
    // The order of the checks decides which result is reported: the key first, then a signature
    // being present, then the freshness fields, then the signature itself.
    if (!Base64Decode(publicKeyBase64, rawKey) || rawKey.size() != 32) return TVerifyResult::NoPublicKey;
    if (Trim(seal.Signature).empty()) return TVerifyResult::NoSignature;
    // A seal from before sequences and expiry dates were signed could be
    // replayed for ever: it is not taken.
    std::int64_t expires = 0;
    if (seal.Sequence < 0 || !ParseExpiry(seal.Expires, expires)) return TVerifyResult::NoFreshness;
    std::string signature;
    // A negative size, a malformed digest or an undecodable signature is reported as BadSignature
    // as well. 64 bytes is the fixed length of an Ed25519 signature.
    if (seal.Size < 0 || !IsHexDigest(seal.Sha256) || !Base64Decode(seal.Signature, signature) ||
        signature.size() != 64 ||
        !SignatureValid(SealMessage(version, seal.Size, seal.Sha256, seal.Sequence, seal.Expires), signature, rawKey))
        return TVerifyResult::BadSignature;
    return TVerifyResult::Ok;
}

TVerifyResult VerifyInstallerFd(int fd, const TInstallerSeal& seal) {
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return TVerifyResult::Missing;
    // Size is compared before hashing, so a truncated or grown file is rejected without reading it
    // through.
    if (static_cast<std::int64_t>(info.st_size) != seal.Size) return TVerifyResult::SizeMismatch;
    const std::string digest = Sha256Fd(fd);
    // A read failure while hashing is reported as Missing rather than as DigestMismatch.
    if (digest.empty()) return TVerifyResult::Missing;
    if (digest != AsciiLower(seal.Sha256)) return TVerifyResult::DigestMismatch;
    return TVerifyResult::Ok;
}

TVerifyResult VerifyInstaller(const std::string& path, const std::string& version, const TInstallerSeal& seal,
                              const std::string& publicKeyBase64) {
    const TVerifyResult sealed = VerifySeal(version, seal, publicKeyBase64);
    if (sealed != TVerifyResult::Ok) return sealed;
    // With O_NOFOLLOW, open fails on a symbolic link, which ends as Missing. Both the size and the
    // digest then come from this one descriptor, so they describe the same opened file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return TVerifyResult::Missing;
    const TVerifyResult result = VerifyInstallerFd(fd, seal);
    ::close(fd);
    return result;
}

std::string VerifyResultLine(TVerifyResult result) {
    switch (result) {
    case TVerifyResult::Ok:
        return {};
    case TVerifyResult::NoPublicKey:
        return "没有设置验证安装程序的公钥，不能安装更新。";
    case TVerifyResult::NoSignature:
        return "服务器上的安装程序没有签名，不能安装更新。";
    case TVerifyResult::NoFreshness:
        return "服务器上的版本文件没有签名的序号和有效期，不能安装更新。";
    case TVerifyResult::BadSignature:
        return "安装程序的签名不正确，不能安装更新。";
    case TVerifyResult::Missing:
        return "找不到下载的安装程序，不能安装更新。";
    case TVerifyResult::SizeMismatch:
        return "下载的安装程序不完整，不能安装更新。";
    case TVerifyResult::DigestMismatch:
        return "下载的安装程序已被改动，不能安装更新。";
    }
    return {};
}

std::string DownloadFailedLine() { return "安装程序下载失败，请稍后再试。"; }

} // namespace tavimo
