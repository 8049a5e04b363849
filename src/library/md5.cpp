#include "library/md5.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace tavimo {

namespace {

std::string Hex(const unsigned char* bytes, unsigned length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

struct TMdContextFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

struct TFd {
    int Fd = -1;
    ~TFd() {
        if (Fd >= 0) ::close(Fd);
    }
};

// Large sequential reads keep the system calls few and let the kernel read
// ahead; one buffer per thread, reused for every file.
constexpr std::size_t ReadBlock = 1u << 16;

} // namespace

std::string Md5Text(const std::string& text) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (!EVP_Digest(text.data(), text.size(), md, &length, EVP_md5(), nullptr)) return {};
    return Hex(md, length);
}

bool DigestFile(const std::string& path, TFileDigest& digest) {
    TFd file;
    // O_NONBLOCK: a FIFO that slipped through would otherwise block the open.
    file.Fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file.Fd < 0) return false;
    struct stat st {};
    if (::fstat(file.Fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    ::posix_fadvise(file.Fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    std::unique_ptr<EVP_MD_CTX, TMdContextFree> ctx(EVP_MD_CTX_new());
    if (!ctx || !EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr)) return false;

    thread_local std::vector<unsigned char> buffer(ReadBlock);
    std::string tail;
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t got = ::read(file.Fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) break;
        if (!EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(got))) return false;
        total += static_cast<std::uint64_t>(got);
        // The tag is the last 128 bytes: keep what may still become them.
        const auto* data = reinterpret_cast<const char*>(buffer.data());
        if (got >= 128) {
            tail.assign(data + got - 128, 128);
        } else {
            tail.append(data, static_cast<std::size_t>(got));
            if (tail.size() > 128) tail.erase(0, tail.size() - 128);
        }
    }

    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (!EVP_DigestFinal_ex(ctx.get(), md, &length)) return false;
    digest.Md5 = Hex(md, length);
    digest.Tail = std::move(tail);
    digest.BytesRead = total;
    return true;
}

std::string TrackIdOf(const std::string& fileMd5, const std::string& userId) {
    return Md5Text(fileMd5 + "$" + userId).substr(7, 16);
}

} // namespace tavimo
