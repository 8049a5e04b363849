#pragma once
// The song digests of the scanner: the file's MD5 and the track id made from
// it and the account id.
#include <cstdint>
#include <string>

namespace tavimo {

// 32 lower-case hexadecimal digits of the MD5 of text.
std::string Md5Text(const std::string& text);

// What one pass over a file gives: its MD5 and its last 128 bytes (the place
// of an ID3v1 tag; fewer when the file is shorter).
struct TFileDigest {
    std::string Md5;
    std::string Tail;
    std::uint64_t BytesRead = 0;
};

// Reads the file once, front to back, in large blocks (never whole into
// memory). False when it cannot be opened, is not a regular file, or a read
// fails: such a file has no digest (the digest of empty input would name
// another file's content).
bool DigestFile(const std::string& path, TFileDigest& digest);

// Characters 8 to 23 (counting from 1) of MD5(fileMd5 + "$" + userId).
std::string TrackIdOf(const std::string& fileMd5, const std::string& userId);

} // namespace tavimo
