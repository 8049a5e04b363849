#pragma once
// The song digests of the scanner: the file's MD5 and the track id made from
// it and the account id.
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>

namespace tavimo {

// 32 lower-case hexadecimal digits of the MD5 of text.
std::string Md5Text(const std::string& text);

// A file as it was at one moment. The change time is part of it because no
// user tool can set it back: a file edited and given its old modification
// time (`touch -r`) still differs.
struct TFileStamp {
    std::uint64_t Size = 0;
    std::int64_t MTimeNs = 0;
    std::int64_t CTimeNs = 0;
    std::uint64_t Inode = 0;
    bool operator==(const TFileStamp&) const = default;
};
TFileStamp StampOf(const struct stat& st);

// What one pass over a file gives: its MD5 and its last 128 bytes (the place
// of an ID3v1 tag; fewer when the file is shorter).
struct TFileDigest {
    std::string Md5;
    std::string Tail;
    std::uint64_t BytesRead = 0;
};

enum class TReadEnd {
    Done,
    Unreadable, // cannot be opened or read, or not a regular file
    Changed,    // not the file of the stamp any more, or changed while read
    Stopped,    // the caller's stop said so
};

// The last 128 bytes (fewer when the file is shorter) of the file as it was
// at stamp, read without touching the rest of it.
TReadEnd ReadFileTail(const std::string& path, const TFileStamp& stamp, std::string& tail);

// Reads exactly stamp.Size bytes of the file once, front to back, in large
// blocks (never whole into memory), and checks that the file is still the one
// of the stamp afterwards: a file that grew, shrank or was written meanwhile
// is Changed, so the size, the digest and the tag always describe the same
// bytes. stopped() is asked before every block.
TReadEnd DigestFile(const std::string& path, const TFileStamp& stamp, const std::function<bool()>& stopped,
                    TFileDigest& digest);
// The whole file as it is now, without a stop. False when it cannot be read
// or changed while it was read: such a file has no digest (the digest of
// empty input would name another file's content).
bool DigestFile(const std::string& path, TFileDigest& digest);

// Characters 8 to 23 (counting from 1) of MD5(fileMd5 + "$" + userId).
std::string TrackIdOf(const std::string& fileMd5, const std::string& userId);

} // namespace tavimo
