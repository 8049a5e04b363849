#pragma once
// Shared set-up of the scanner and upload tests: a fresh program folder with
// its logs, a UI loop, a music tree built file by file (an MP3 body, sparse
// padding up to the wanted size, an ID3v1 tag), and read-back helpers for the
// scan database and the logs.
#include "TestSupport.h"

#include "common/LogTool.h"
#include "common/tool.h"
#include "platform/UiLoop.h"
#include "store/P2PDB.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavimo::test {

namespace fs = std::filesystem;

struct TTagFields {
    std::string Title, Artist = "Artist", Album = "Album", Year = "2020";
    int Track = -1; // >= 0: an ID3v1.1 tag with this track
    int Genre = 13;
};

// The 128 bytes of an ID3v1 tag.
inline std::string TagBytes(const TTagFields& fields) {
    std::string tag(128, '\0');
    tag.replace(0, 3, "TAG");
    auto put = [&](std::size_t at, std::size_t width, const std::string& text) {
        tag.replace(at, std::min(width, text.size()), text.substr(0, width));
    };
    put(3, 30, fields.Title);
    put(33, 30, fields.Artist);
    put(63, 30, fields.Album);
    put(93, 4, fields.Year);
    put(97, 28, "comment");
    if (fields.Track >= 0) {
        tag[125] = 0;
        tag[126] = static_cast<char>(fields.Track);
    }
    tag[127] = static_cast<char>(fields.Genre);
    return tag;
}

// A real MP3 stream from the demo library, without its tag.
inline const std::string& Mp3Body() {
    static const std::string body = [] {
        for (const auto& entry : fs::recursive_directory_iterator(DemoLibrary()))
            if (entry.path().extension() == ".mp3") {
                std::string data = ReadFile(entry.path());
                if (data.size() > 128 && data.compare(data.size() - 128, 3, "TAG") == 0) data.resize(data.size() - 128);
                if (data.size() > 64 * 1024) data.resize(64 * 1024);
                return data;
            }
        return std::string(4096, '\x55');
    }();
    return body;
}

constexpr std::uint64_t MiB = 1048576;
// The account the tests scan and upload for.
inline const std::string User = "demo@tavimo.local";

// body + a sparse hole + tag; size counts everything. A marker after the body
// makes each file's content differ unless the same marker is given.
inline void MakeSong(const fs::path& path, const TTagFields& fields, std::uint64_t size = MiB + 4096,
                     const std::string& marker = {}) {
    fs::create_directories(path.parent_path());
    const std::string tag = TagBytes(fields);
    std::string head = Mp3Body() + (marker.empty() ? path.string() : marker);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    if (head.size() + tag.size() > size) head.resize(size > tag.size() ? size - tag.size() : 0);
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    if (size >= tag.size()) {
        ASSERT_EQ(::pwrite(fd, tag.data(), tag.size(), static_cast<off_t>(size - tag.size())),
                  static_cast<ssize_t>(tag.size()));
    }
    ::close(fd);
}

// md5sum's digest of the file.
inline std::string Md5sumOf(const fs::path& path) {
    const std::string command = "md5sum '" + path.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    char buffer[64] = {};
    const std::size_t got = std::fread(buffer, 1, 32, pipe);
    ::pclose(pipe);
    return std::string(buffer, got);
}

struct TSongRow {
    std::string FileName, Title, Path, Size, Index, Md5, Artist, Album, Duration, Language;
    int Upload = 0;
};

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        Log.emplace();
        Music = Home.Path() / "music";
        fs::create_directories(Music);
    }
    void TearDown() override {
        Log.reset();
        SetHttpTimeouts(THttpTimeouts{});
    }

    std::vector<TSongRow> Rows() {
        SQLite::Database db(ScanDatabasePath(ProgramFolder), SQLite::OPEN_READONLY);
        SQLite::Statement q(db,
                            "SELECT cFileName, cFTitle, cFilePath, cFileSize, cFileIndex, cFileMD5Code, cArtist, "
                            "cAlbum, cMP3duration, clanaguage, bUpload FROM SearchMP3 ORDER BY rowid");
        std::vector<TSongRow> rows;
        while (q.executeStep()) {
            TSongRow r;
            r.FileName = q.getColumn(0).getString();
            r.Title = q.getColumn(1).getString();
            r.Path = q.getColumn(2).getString();
            r.Size = q.getColumn(3).getString();
            r.Index = q.getColumn(4).getString();
            r.Md5 = q.getColumn(5).getString();
            r.Artist = q.getColumn(6).getString();
            r.Album = q.getColumn(7).getString();
            r.Duration = q.getColumn(8).getString();
            r.Language = q.getColumn(9).getString();
            r.Upload = q.getColumn(10).getInt();
            rows.push_back(r);
        }
        return rows;
    }
    std::optional<TSongRow> RowOf(const std::string& fileName) {
        for (auto& r : Rows())
            if (r.FileName == fileName) return r;
        return std::nullopt;
    }
    void SetUploadState(const std::string& md5, int state) {
        SQLite::Database db(ScanDatabasePath(ProgramFolder), SQLite::OPEN_READWRITE);
        db.setBusyTimeout(10000);
        SQLite::Statement u(db, "UPDATE SearchMP3 SET bUpload = ? WHERE cFileMD5Code = ?");
        u.bind(1, state);
        u.bind(2, md5);
        u.exec();
    }

    std::string GeneralLog() { return ReadFile(Log->Unit().LogPath()); }
    std::string RejectedLog() { return ReadFile(Log->Unit().RejectedLogPath()); }
    std::string UploadLog() { return ReadFile(Log->Unit().UploadSuccessLogPath()); }

    std::string Folder(const fs::path& path) { return path.string() + "/"; }

    TTempHome Home;
    std::optional<TProgramLog> Log; // open while a case runs
    TUiLoop Loop;
    fs::path Music;
};

inline std::size_t CountOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

} // namespace tavimo::test
