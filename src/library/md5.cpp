#include "library/md5.h"

#include "common/CryptoLibrary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    const TCryptoApi* Api;
    void operator()(EVP_MD_CTX* ctx) const { Api->ctx_free(ctx); }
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
    const TCryptoApi* api = CryptoApi();
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (!api || !api->digest(text.data(), text.size(), md, &length, api->md5(), nullptr)) return {};
    return Hex(md, length);
}

TFileStamp StampOf(const struct stat& st) {
    TFileStamp stamp;
    stamp.Size = static_cast<std::uint64_t>(st.st_size);
    stamp.MTimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.CTimeNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    stamp.Inode = static_cast<std::uint64_t>(st.st_ino);
    return stamp;
}

namespace {

// Opens the file of the stamp for reading; Done when it is still that file.
TReadEnd OpenStamped(const std::string& path, const TFileStamp& stamp, TFd& file) {
    // O_NONBLOCK: a FIFO that slipped through would otherwise block the open.
    file.Fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file.Fd < 0) return TReadEnd::Unreadable;
    struct stat st {};
    if (::fstat(file.Fd, &st) != 0 || !S_ISREG(st.st_mode)) return TReadEnd::Unreadable;
    return StampOf(st) == stamp ? TReadEnd::Done : TReadEnd::Changed;
}

// Changed when the open file is no longer as it was at stamp.
TReadEnd StillStamped(const TFd& file, const TFileStamp& stamp) {
    struct stat st {};
    if (::fstat(file.Fd, &st) != 0) return TReadEnd::Unreadable;
    return StampOf(st) == stamp ? TReadEnd::Done : TReadEnd::Changed;
}

ssize_t ReadSome(int fd, void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0 || errno != EINTR) return got;
    }
}

} // namespace

TReadEnd ReadFileTail(const std::string& path, const TFileStamp& stamp, std::string& tail) {
    TFd file;
    if (const TReadEnd end = OpenStamped(path, stamp, file); end != TReadEnd::Done) return end;
    const std::uint64_t length = std::min<std::uint64_t>(stamp.Size, 128);
    std::string bytes(length, '\0');
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got =
            ::pread(file.Fd, bytes.data() + done, length - done, static_cast<off_t>(stamp.Size - length + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return TReadEnd::Unreadable;
        if (got == 0) return TReadEnd::Changed; // shorter than it was
        done += static_cast<std::size_t>(got);
    }
    if (const TReadEnd end = StillStamped(file, stamp); end != TReadEnd::Done) return end;
    tail = std::move(bytes);
    return TReadEnd::Done;
}

TReadEnd DigestFile(const std::string& path, const TFileStamp& stamp, const std::function<bool()>& stopped,
                    TFileDigest& digest) {
    TFd file;
    if (const TReadEnd end = OpenStamped(path, stamp, file); end != TReadEnd::Done) return end;
    ::posix_fadvise(file.Fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    const TCryptoApi* api = CryptoApi();
    if (!api) return TReadEnd::Unreadable;
    std::unique_ptr<EVP_MD_CTX, TMdContextFree> ctx(api->ctx_new(), TMdContextFree{api});
    if (!ctx || !api->init(ctx.get(), api->md5(), nullptr)) return TReadEnd::Unreadable;

    thread_local std::vector<unsigned char> buffer(ReadBlock);
    std::string tail;
    std::uint64_t total = 0;
    while (total < stamp.Size) {
        if (stopped && stopped()) return TReadEnd::Stopped;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), stamp.Size - total));
        const ssize_t got = ReadSome(file.Fd, buffer.data(), want);
        if (got < 0) return TReadEnd::Unreadable;
        if (got == 0) return TReadEnd::Changed; // it shrank while it was read
        if (!api->update(ctx.get(), buffer.data(), static_cast<std::size_t>(got))) return TReadEnd::Unreadable;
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
    // One byte more than the stamp's size: it grew while it was read.
    unsigned char extra = 0;
    const ssize_t more = ReadSome(file.Fd, &extra, 1);
    if (more < 0) return TReadEnd::Unreadable;
    if (more > 0) return TReadEnd::Changed;
    if (const TReadEnd end = StillStamped(file, stamp); end != TReadEnd::Done) return end;

    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (!api->final(ctx.get(), md, &length)) return TReadEnd::Unreadable;
    digest.Md5 = Hex(md, length);
    digest.Tail = std::move(tail);
    digest.BytesRead = total;
    return TReadEnd::Done;
}

bool DigestFile(const std::string& path, TFileDigest& digest) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return DigestFile(path, StampOf(st), {}, digest) == TReadEnd::Done;
}

std::string TrackIdOf(const std::string& fileMd5, const std::string& userId) {
    // Empty when no digest could be made (libcrypto missing), not a throw.
    const std::string digest = Md5Text(fileMd5 + "$" + userId);
    return digest.size() < 23 ? std::string() : digest.substr(7, 16);
}

} // namespace tavimo
