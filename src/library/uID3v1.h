#pragma once
// Reader of the 128-byte ID3v1 / ID3v1.1 tag at the end of an MP3 file.
// Texts are the tag's bytes as stored (GBK on the program's users' files);
// callers convert them with GbkToUtf8IfNeeded.
#include <string>

namespace tavimo {

class TID3v1 {
public:
    TID3v1() { Reset(); }

    // Version 1, empty texts, track 0, genre index 255, no tag.
    void Reset();
    // Reads the tag from the file's last 128 bytes. Throws std::runtime_error
    // when the file cannot be read or is shorter than 128 bytes; a file
    // without "TAG" leaves the reader reset and returns false.
    bool ReadFromFile(const std::string& path);
    // The same from the file's last 128 bytes already in memory (fewer bytes:
    // the file was too short, which throws like ReadFromFile).
    bool ReadFromTail(const std::string& tail);

    bool Exists = false;
    int VersionID = 1; // 1 = ID3v1, 2 = ID3v1.1
    std::string Title, Artist, Album, Year, Comment;
    unsigned char Track = 0;
    unsigned char GenreID = 255;

    // The genre's name from the 148-entry list; empty for 148 and above.
    std::string Genre() const;
    static std::string GenreName(unsigned index);
};

} // namespace tavimo
