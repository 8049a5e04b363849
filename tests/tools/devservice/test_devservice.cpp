// The reference music service, tested as a running program on loopback: its
// answers to every operation, login codes, media ranges, the upload round
// trip, the fault switches and the request log.
#include "ReferenceService.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

namespace fs = std::filesystem;
using tavimo::test::ReadFile;
using tavimo::test::TChildProcess;
using tavimo::test::WriteFile;

namespace {

// MD5 through OpenSSL's one-shot EVP_Digest, written as 32 lowercase hex characters; the library
// test expects track ids in this form.
std::string Md5(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), digest, &n, EVP_md5(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < n; ++i) {
        static const char* d = "0123456789abcdef";
        hex += d[digest[i] >> 4];
        hex += d[digest[i] & 15];
    }
    return hex;
}

// Percent-encodes every byte except letters, digits and "-_.~", one %XX per byte, so UTF-8 text
// becomes a run of escapes and a space becomes "%20", never "+": "p@ss w+rd" gives
// "p%40ss%20w%2Brd". With the client's own encoding off, this is the only encoding a query gets.
std::string Encode(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // Room for "%XX" and the terminating NUL.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

// Keeps empty pieces: "a,,b" gives {"a", "", "b"}, a trailing comma gives a last empty id, and
// empty text gives no ids. When no comma is left, at is npos and substr takes the rest of the
// text.
std::vector<std::string> SplitIds(const std::string& text) {
    std::vector<std::string> ids;
    size_t start = 0;
    while (!text.empty()) {
        size_t at = text.find(',', start);
        ids.push_back(text.substr(start, at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return ids;
}

// Lets the tests below call DemoLibrary() unqualified.
fs::path DemoLibrary() { return tavimo::test::DemoLibrary(); }

// One running service with its own folder and log, and the test's requests
// to it.
class TService : public tavimo::test::TReferenceService {
public:
    // An empty data path leaves uploads in the service's own folder. The start is checked with
    // EXPECT, so a failed start is reported and the test goes on, its requests then getting no
    // answer.
    explicit TService(std::vector<std::string> extra = {}, fs::path data = {})
        : TReferenceService(tavimo::test::TServiceOptions().Data(std::move(data)).Args(std::move(extra))) {
        EXPECT_TRUE(Running()) << Error();
    }

    // A new client for each request; readTimeoutSeconds bounds each read, and the stall test sets
    // it to one second.
    std::unique_ptr<httplib::Client> Client(int readTimeoutSeconds = 15) const {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", Port());
        c->set_url_encode(false); // tests send addresses exactly as written
        c->set_read_timeout(readTimeoutSeconds, 0);
        return c;
    }
    // GET of a path with query; the body, or "<no answer>" when none arrived.
    std::string Get(const std::string& target, int* status = nullptr) const {
        auto r = Client()->Get(target.c_str());
        // status is -1 when no answer arrived.
        if (status) *status = r ? r->status : -1;
        return r ? r->body : "<no answer>";
    }
    pugi::xml_node Xml(const std::string& target) {
        // Each document stays in FDocs while the service object lives, because a pugi node only
        // points into its document and would dangle once it went. A body that fails to parse is
        // reported, and the empty root then yields empty children and texts.
        auto doc = std::make_shared<pugi::xml_document>();
        auto body = Get(target);
        EXPECT_TRUE(doc->load_string(body.c_str())) << target << ": " << body;
        FDocs.push_back(doc);
        return doc->document_element();
    }
    void Fault(const std::string& query) {
        int status = 0;
        // The switch endpoint answers "ok\n" with status 200 when it takes a switch.
        EXPECT_EQ(Get("/__fault?" + query, &status), "ok\n");
        EXPECT_EQ(status, 200);
    }

private:
    std::vector<std::shared_ptr<pugi::xml_document>> FDocs;
};

// The account the tests act as; the service knows it without an accounts file.
const std::string Demo = "demo@tavimo.local";

struct TTrackRow {
    std::string Name, AlbumId, Album, ArtistIds, Artists;
};

// Track details of many ids, asked 50 at a time.
std::map<std::string, TTrackRow> Details(TService& s, const std::vector<std::string>& ids) {
    std::map<std::string, TTrackRow> rows;
    for (size_t i = 0; i < ids.size(); i += 50) {
        std::string batch;
        // A comma goes before every id of the batch but its first.
        for (size_t k = i; k < std::min(ids.size(), i + 50); ++k) batch += (k > i ? "," : "") + ids[k];
        for (auto t :
             s.Xml("/musiclib/rest/track/getTrack?trackIds=" + batch + "&format=xml").child("tracks").children())
            rows[t.child_value("TrackID")] = {t.child_value("TrackName"), t.child_value("AlbumID"),
                                              t.child_value("AlbumName"), t.child_value("ArtistIDList"),
                                              t.child_value("ArtistNameList")};
    }
    return rows;
}

std::string FileListTarget(const std::string& folder, const std::string& account = Demo) {
    // The account is sent as written, "@" included; Random is a fixed value.
    return "/playlist/getFileList!skype?folderId=" + folder + "&ascription=" + account + "&Random=7";
}

// A playable MP3 that is not in the library: a library file with another tag.
std::string NewMp3(const std::string& title) {
    // The file's last 128 bytes are treated as its ID3v1 tag and replaced: "TAG" and the title
    // fill 33 bytes, the artist ends at byte 63, the album follows, and zeros pad to 128. A title
    // over 30 bytes is cut. The new tag changes the bytes, so the MD5 differs from every library
    // file's.
    std::string bytes = ReadFile(DemoLibrary() / "demo05.mp3");
    bytes.resize(bytes.size() - 128);
    std::string tag = "TAG" + title;
    tag.resize(33, '\0');
    tag += "Upload Artist";
    tag.resize(63, '\0');
    tag += "Upload Album";
    tag.resize(128, '\0');
    return bytes + tag;
}

std::string UploadTrackId(const std::string& md5, const std::string& user) {
    return Md5(md5 + "$" + user).substr(7, 16);
}

std::string UploadTarget(const std::string& trackId, const std::string& name, const std::string& md5,
                         const std::string& user = Demo) {
    // The file name, singer and album are percent-encoded; track id, MD5 and user go as written.
    return "/VorelMusicUpload/UploadServlet?trackId=" + trackId + "&trackName=" + Encode(name) + "&fileMD5=" + md5 +
           "&userId=" + user + "&userName=skypeuser&singername=" + Encode("上传歌手") + "&album=" + Encode("上传专辑");
}

std::string PostUpload(TService& s, const std::string& target, const std::string& content,
                       const std::string& partName) {
    // One multipart part named "UpFile" with partName as its file name; the missing-part case
    // sends another field name.
    httplib::MultipartFormDataItems items = {{"UpFile", content, partName, "audio/x-mpg"}};
    auto r = s.Client()->Post(target.c_str(), items);
    return r ? r->body : "<no answer>";
}

// The server path of an upload answer, read the way the player reads it.
std::string UploadPath(const std::string& answer) {
    // Skips the five characters of "path:" and the one after them, and leaves off the answer's
    // last four characters; an answer too short for both gives an empty path.
    size_t at = answer.find("path:");
    if (at == std::string::npos || answer.size() < at + 6 + 4) return {};
    return answer.substr(at + 6, answer.size() - 4 - (at + 6));
}

} // namespace

TEST(DevServiceDemoLibrary, ScriptMakesTaggedTracksAndCoversAndKeepsThemOnARerun) {
    // Records each regular file's MD5 and counts MP3s and PNG or JPEG covers; the counts are lower
    // bounds.
    const fs::path dir = DemoLibrary();
    std::map<std::string, std::string> before;
    size_t tracks = 0, covers = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        before[e.path().string()] = Md5(ReadFile(e.path()));
        tracks += e.path().extension() == ".mp3";
        covers += e.path().extension() == ".png" || e.path().extension() == ".jpg";
    }
    EXPECT_GE(tracks, 30u);
    EXPECT_GE(covers, 3u);
    // ID3v1 texts are GBK bytes, the code page of the player's users.
    std::string tag = ReadFile(dir / "demo01.mp3");
    // The ID3v1 tag fills a file's last 128 bytes; its title field starts at byte 3, and 14 of its
    // bytes are compared.
    tag = tag.substr(tag.size() - 128);
    EXPECT_EQ(tag.substr(0, 3), "TAG");
    EXPECT_EQ(tag.substr(3, 14), "\xD4\xC2\xC1\xC1\xB4\xFA\xB1\xED\xCE\xD2\xB5\xC4\xD0\xC4") << "月亮代表我的心";

    // Runs the script a second time directly on the same folder, without the lock DemoLibrary
    // takes, then compares every file's MD5 with the first snapshot.
    std::string command = "bash '" + (tavimo::test::SourceDir() / "scripts/make-demo-library.sh").string() + "' '" +
                          dir.string() + "' > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::map<std::string, std::string> after;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) after[e.path().string()] = Md5(ReadFile(e.path()));
    EXPECT_EQ(after, before) << "a rerun keeps every file, so track ids stay";
}

TEST(DevServiceStart, PrintsItsAddressAndRefusesBadOptions) {
    // The index page is expected to show 33, the demo library's track count, as the 33 ids below
    // confirm.
    TService s({"--library", DemoLibrary().string()});
    int status = 0;
    std::string page = s.Get("/", &status);
    EXPECT_EQ(status, 200);
    EXPECT_NE(page.find("33"), std::string::npos) << "the index page counts the library";

    for (std::vector<std::string> args :
         {std::vector<std::string>{"--library", "/nonexistent/folder"},
          std::vector<std::string>{"--accounts", "/nonexistent/accounts"}, std::vector<std::string>{"--port", "abc"},
          std::vector<std::string>{"--bogus"}}) {
        // "--port 0" goes in front, so args[2] is the option under test, named in the messages. No
        // address line may appear: ReadLine returns empty at end of output, when the child exits,
        // or after ten seconds. Then the child has about two seconds, 200 checks 10 ms apart, to
        // end.
        args.insert(args.begin(), {"--port", "0"});
        TChildProcess child(TService::Program().string(), args);
        EXPECT_EQ(child.ReadLine(10000), "") << "no address for " << args[2];
        for (int i = 0; i < 200 && child.Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(child.Running()) << args[2];
    }
}

TEST(DevServiceLogin, AnswersCodesForAccountsOfTheAccountsFile) {
    // probe only supplies a folder for the accounts file; that service is asked nothing.
    TService probe; // only for its temporary folder
    fs::path accounts = probe.Folder() / "accounts.txt";
    // Tab-separated lines after a "#" line; the demo line gives only user and password, and its
    // case expects the user name itself back as the id.
    WriteFile(accounts,
              "# user, password, id, nickname, state\n"
              "demo@tavimo.local\tdemo\n"
              "李雷@tavimo.local\tp@ss w+rd&中=\tu1001\t李雷\n"
              "frozen@tavimo.local\tcold\tu1002\tfrozen\tlocked\n");
    TService s({"--accounts", accounts.string()});
    // The user name is matched trimmed and ignoring case, yet answered in its stored spelling; the
    // password must match exactly, and its "+", "&" and "=" arrive intact only through Encode. A
    // locked account answers 125 only to the right password; every other failure, the empty user
    // too, answers 202.
    struct TCase {
        std::string User, Password, Code, Msg, Id;
    } cases[] = {
        {"demo@tavimo.local", "demo", "200", "ok", "demo@tavimo.local"},
        {"  DEMO@Tavimo.Local ", "demo", "200", "ok", "demo@tavimo.local"},
        {"demo@tavimo.local", "Demo", "202", "帐号或密码错误", ""},
        {"nobody@tavimo.local", "demo", "202", "帐号或密码错误", ""},
        {"", "", "202", "帐号或密码错误", ""},
        {"李雷@tavimo.local", "p@ss w+rd&中=", "200", "ok", "u1001"},
        {"李雷@tavimo.local", "p@ss w rd", "202", "帐号或密码错误", ""},
        {"frozen@tavimo.local", "cold", "125", "该帐号已被冻结，请联系客服", ""},
        {"frozen@tavimo.local", "warm", "202", "帐号或密码错误", ""},
    };
    for (const auto& c : cases) {
        auto root = s.Xml("/login-share/rest/login/clientLogin?username=" + Encode(c.User) +
                          "&password=" + Encode(c.Password) + "&Random=123&format=xml");
        SCOPED_TRACE(c.User + " / " + c.Password);
        EXPECT_STREQ(root.attribute("code").value(), c.Code.c_str());
        EXPECT_STREQ(root.attribute("msg").value(), c.Msg.c_str());
        EXPECT_STREQ(root.child_value("vorelid"), c.Id.c_str());
        // The vorelid element must exist exactly when an id is expected, not merely be empty.
        EXPECT_EQ(bool(root.child("vorelid")), !c.Id.empty());
    }
    // The request log never holds a password, encoded or not.
    std::string log = ReadFile(s.LogPath());
    // No case's password may appear encoded after "password=" in the log.
    for (const auto& c : cases)
        if (!c.Password.empty()) {
            EXPECT_EQ(log.find("password=" + Encode(c.Password)), std::string::npos);
        }
    // The encoded user name stays in the log line while *** replaces the password value, the rest
    // of the query unchanged.
    EXPECT_NE(log.find("username=" + Encode("李雷@tavimo.local") + "&password=***&Random=123"), std::string::npos);
}

TEST(DevServiceLibrary, FoldersTracksAndDetailsComeFromTheMp3Folder) {
    TService s({"--library", DemoLibrary().string()});
    // Folder ids are collected in answer order and mapped to name and isFM: 101 must come first,
    // 201 is an album playlist, 301 and 302 are radio folders whose isFM is expected in two
    // spellings, and 900 appears only with generated tracks.
    auto results = s.Xml("/playlist/getFolder?ascription=" + Demo + "&Random=42").child("results");
    std::map<std::string, std::pair<std::string, std::string>> folders; // id -> name, isFM
    std::vector<std::string> order;
    for (auto f : results.children()) {
        folders[f.child_value("favoriteId")] = {f.child_value("favoriteName"), f.child_value("isFM")};
        order.push_back(f.child_value("favoriteId"));
    }
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), "101");
    EXPECT_EQ(folders["101"].first, "全部歌曲");
    EXPECT_EQ(folders["102"].first, "我上传的歌曲");
    EXPECT_EQ(folders["301"], std::make_pair(std::string("私人电台"), std::string("true")));
    EXPECT_EQ(folders["302"], std::make_pair(std::string("深夜电台"), std::string("TRUE")));
    EXPECT_EQ(folders["201"].first, "淡淡幽情") << "one playlist per album, GBK tag decoded";
    EXPECT_EQ(folders.count("900"), 0u) << "no generated tracks asked for";

    // A file list carries all its ids in one TrackID text, comma-separated.
    auto ids = SplitIds(s.Xml(FileListTarget("101")).child("results").child("Track").child_value("TrackID"));
    ASSERT_EQ(ids.size(), 33u);
    // The first id must be demo01's MD5; the later indexes pick particular demo files by their
    // position in the list.
    EXPECT_EQ(ids.front(), Md5(ReadFile(DemoLibrary() / "demo01.mp3"))) << "track ids are the files' MD5";
    auto rows = Details(s, ids);
    ASSERT_EQ(rows.size(), 33u);
    const auto& moon = rows[ids[0]];
    EXPECT_EQ(moon.Name, "月亮代表我的心");
    EXPECT_EQ(moon.Artists, "邓丽君");
    EXPECT_EQ(moon.Album, "淡淡幽情");
    EXPECT_FALSE(moon.AlbumId.empty());
    EXPECT_FALSE(moon.ArtistIds.empty());
    EXPECT_EQ(rows[ids[1]].AlbumId, moon.AlbumId) << "same album, same album id";
    EXPECT_EQ(rows[ids[27]].Name, "Café Olé") << "UTF-8 tag bytes are kept";
    EXPECT_EQ(rows[ids[28]].Name, "夜曲");
    EXPECT_EQ(rows[ids[32]].Name, "demo33") << "a file without tag is named after the file";
    EXPECT_EQ(rows[ids[32]].Artists, "未知歌手");

    // The empty playlist, an unknown playlist, an unknown account, too many ids.
    auto empty = s.Xml(FileListTarget("103")).child("results").child("Track").child("TrackID");
    EXPECT_TRUE(empty);
    EXPECT_STREQ(empty.child_value(), "");
    EXPECT_EQ(s.Xml(FileListTarget("777")).child("err").attribute("code").as_int(), 404);
    EXPECT_EQ(s.Xml(FileListTarget("101", "stranger")).child("err").attribute("code").as_int(), 401);
    EXPECT_EQ(s.Xml("/playlist/getFolder?ascription=stranger&Random=1").child("err").attribute("code").as_int(), 401);
    std::string many;
    // 51 ids, ids[i % 33] repeating the list from the 34th on, one more than a request may carry,
    // so the answer is 413.
    for (int i = 0; i < 51; ++i) many += (i ? "," : "") + ids[i % ids.size()];
    EXPECT_EQ(
        s.Xml("/musiclib/rest/track/getTrack?trackIds=" + many + "&format=xml").child("err").attribute("code").as_int(),
        413);
    // "ids[3],nope,,ids[4]" holds an unknown and an empty id; only the two known tracks come back.
    auto partly = s.Xml("/musiclib/rest/track/getTrack?trackIds=" + ids[3] + ",nope,," + ids[4] + "&format=xml");
    EXPECT_EQ(std::distance(partly.child("tracks").begin(), partly.child("tracks").end()), 2)
        << "unknown ids are skipped";
}

TEST(DevServiceLibrary, GeneratedTracksFillALargePlaylistUnderAnyBase) {
    // --extra-tracks 120 fills playlist 900 with 120 distinct generated tracks.
    TService s({"--library", DemoLibrary().string(), "--extra-tracks", "120"});
    auto ids = SplitIds(s.Xml(FileListTarget("900")).child("results").child("Track").child_value("TrackID"));
    ASSERT_EQ(ids.size(), 120u);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 120u);
    auto rows = Details(s, ids);
    EXPECT_EQ(rows.size(), 120u);
    EXPECT_EQ(rows[ids[0]].Name, "测试歌曲 1");

    // A configured base address reaches the same operations.
    EXPECT_EQ(s.Get("/custom/base/getFileList!skype?folderId=900&ascription=" + Demo + "&Random=1"),
              s.Get(FileListTarget("900")));
    // Under the prefix /custom/base the service reads the operation after it, getFileList!skype or
    // track/getTrack, and answers byte for byte as under the usual path.
    EXPECT_EQ(s.Get("/custom/base/track/getTrack?trackIds=" + ids[5] + "&format=xml"),
              s.Get("/musiclib/rest/track/getTrack?trackIds=" + ids[5] + "&format=xml"));
    // Generated tracks play the sound of a library file.
    auto path = std::string(
        s.Xml("/musiclib/rest/track/getTrackMediaUrl?trackId=" + ids[0] + "&format=xml&Random=5").child_value("path"));
    // The media path is a full URL; from "/media/" on it is the target for the local client, and
    // its body must be demo01's bytes.
    EXPECT_EQ(s.Get(path.substr(path.find("/media/"))), ReadFile(DemoLibrary() / "demo01.mp3"));
}

TEST(DevServiceLibrary, RandomBatchAndGenres) {
    TService s({"--library", DemoLibrary().string()});
    // Asks a batch of 25 with seed text r; every track must have a name.
    auto batch = [&](const std::string& r) {
        std::vector<std::string> ids;
        for (auto t : s.Xml("/musiclib/rest/trackGroup/getRandTrack?format=xml&r=" + r + "&size=25")
                          .child("tracks")
                          .children()) {
            ids.push_back(t.child_value("TrackID"));
            EXPECT_STRNE(t.child_value("TrackName"), "");
        }
        return ids;
    };
    auto first = batch("123456");
    EXPECT_EQ(first.size(), 25u);
    EXPECT_EQ(std::set<std::string>(first.begin(), first.end()).size(), 25u) << "no track twice in a batch";
    // The same r must give the same ids in the same order, another r a different list.
    EXPECT_EQ(batch("123456"), first) << "the same r gives the same batch";
    EXPECT_NE(batch("654321"), first);

    auto genres =
        s.Xml("/musiclib/rest/genre/getgenreLib?ascription=" + Demo + "&Random=17&format=xml").child("genres");
    std::vector<std::pair<std::string, std::string>> items;
    for (auto g : genres.children()) items.emplace_back(g.child_value("ID"), g.child_value("Name"));
    // Twelve genres in a fixed order with ID 1 first; items[9] checks that "&" in a name survives
    // the XML. An unknown account gets an err element.
    ASSERT_EQ(items.size(), 12u);
    EXPECT_EQ(items[0], std::make_pair(std::string("1"), std::string("流行")));
    EXPECT_EQ(items[9].second, "R&B");
    EXPECT_TRUE(s.Xml("/musiclib/rest/genre/getgenreLib?ascription=stranger&Random=17&format=xml").child("err"));
}

TEST(DevServiceFm, CategoriesPagesOwnersAndCovers) {
    TService s({"--library", DemoLibrary().string()});
    // Expected counts per query: type 3 holds 20 lists, so with 15 rows page 2 has 5 and page 3
    // none; every isDJ list belongs to an owner starting with dj_ or DJ_.
    struct TCase {
        std::string Query;
        size_t Count;
    } cases[] = {
        {"type=1&isRecommend=1&page=1&row=15", 7},
        {"type=1&page=1&row=15", 15},
        {"type=2&page=1&row=15", 15},
        {"type=3&page=1&row=15", 15},
        {"type=3&page=2&row=15", 5},
        {"type=3&page=3&row=15", 0},
        {"isDJ=true&page=1&row=15", 7},
    };
    std::set<std::string> owners;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Query);
        auto results = s.Xml("/playlist/getFMInfo?" + c.Query + "&format=xml").child("results");
        ASSERT_TRUE(results);
        size_t n = 0;
        for (auto fm : results.children()) {
            ++n;
            // Each list must carry all five fields, none empty.
            for (const char* field : {"fm_id", "fm_name", "fm_ascription", "fm_listen_num", "fm_img_url"})
                EXPECT_STRNE(fm.child_value(field), "") << field;
            owners.insert(fm.child_value("fm_ascription"));
            // rfind at position 0 is a prefix test.
            if (c.Query.rfind("isDJ", 0) == 0) {
                std::string owner = fm.child_value("fm_ascription");
                EXPECT_TRUE(owner.rfind("dj_", 0) == 0 || owner.rfind("DJ_", 0) == 0) << owner;
            }
        }
        EXPECT_EQ(n, c.Count);
    }
    // Hot lists come by listen count.
    long last = 1L << 30;
    for (auto fm : s.Xml("/playlist/getFMInfo?type=2&page=1&row=20&format=xml").child("results").children()) {
        long count = std::atol(fm.child_value("fm_listen_num"));
        EXPECT_LE(count, last);
        last = count;
    }
    // Owners: found ignoring letter case, answered in their own spelling; an
    // unknown owner is left out.
    std::string ids;
    // All owners met above, joined with commas; the answer must map each known one, found ignoring
    // case, to its own spelling and leave unknown ones out.
    for (const auto& o : owners) ids += (ids.empty() ? "" : ",") + o;
    std::map<std::string, std::string> users;
    for (auto u :
         s.Xml("/login-share/rest/open/getUserInfoByIds?ids=" + ids + "&format=xml").child("userlist").children())
        users[u.child_value("id")] = u.child_value("name");
    EXPECT_EQ(users["dj_lin"], "林夕电台");
    EXPECT_EQ(users["DJ_Mary"], "Mary 的夜班");
    EXPECT_EQ(users.count("u99999"), 0u);
    // Ensures the case-insensitive lookup was exercised: some list names its owner in a different
    // case.
    EXPECT_TRUE(owners.count("DJ_LIN") || owners.count("DJ_MARY")) << "some lists spell their owner in other case";

    // Cover pictures are served by the service: library covers here, drawn
    // PNG pictures without a library.
    auto fm = s.Xml("/playlist/getFMInfo?type=1&page=1&row=1&format=xml").child("results").first_child();
    std::string url = fm.child_value("fm_img_url");
    // Covers are absolute URLs on the service's own port under /covers/; the body must begin with
    // a PNG or JPEG signature.
    ASSERT_EQ(url.rfind("http://127.0.0.1:" + std::to_string(s.Port()) + "/covers/", 0), 0u) << url;
    int status = 0;
    std::string picture = s.Get(url.substr(url.find("/covers/")), &status);
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(picture.rfind("\x89PNG", 0) == 0 || picture.rfind("\xFF\xD8", 0) == 0);

    // A service without --library draws its covers: the full eight-byte PNG signature and over 100
    // bytes.
    TService bare;
    auto bareFm = bare.Xml("/playlist/getFMInfo?isDJ=true&page=1&row=15&format=xml").child("results").first_child();
    std::string bareUrl = bareFm.child_value("fm_img_url");
    std::string drawn = bare.Get(bareUrl.substr(bareUrl.find("/covers/")), &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(drawn.rfind("\x89PNG\r\n\x1a\n", 0), 0u);
    EXPECT_GT(drawn.size(), 100u);
}

TEST(DevServiceMedia, PlayAddressServesTheFileWithRanges) {
    TService s({"--library", DemoLibrary().string()});
    const std::string file = ReadFile(DemoLibrary() / "demo09.mp3");
    const std::string id = Md5(file);
    auto root = s.Xml("/musiclib/rest/track/getTrackMediaUrl?trackId=" + id + "&format=xml&Random=99");
    std::string path = root.child_value("path");
    // The play address is an absolute URL of the track id, the file's MD5, plus ".mp3".
    EXPECT_EQ(path, "http://127.0.0.1:" + std::to_string(s.Port()) + "/media/" + id + ".mp3");
    const std::string target = "/media/" + id + ".mp3";

    auto whole = s.Client()->Get(target.c_str());
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, file);
    EXPECT_EQ(whole->get_header_value("Content-Type"), "audio/mpeg");

    // "bytes=100-199" gives 100 bytes from 100, "bytes=1000-" the rest from 1000, "bytes=-50" the
    // last 50. Each must be a 206 with Content-Range "bytes first-last/size" where last is From +
    // Length - 1: for a 5000-byte file, "bytes=-50" gives "bytes 4950-4999/5000".
    struct TCase {
        std::string Range;
        size_t From, Length;
    } cases[] = {
        {"bytes=100-199", 100, 100}, {"bytes=1000-", 1000, file.size() - 1000}, {"bytes=-50", file.size() - 50, 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Range);
        auto r = s.Client()->Get(target.c_str(), {{"Range", c.Range}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 206);
        EXPECT_EQ(r->body, file.substr(c.From, c.Length));
        EXPECT_EQ(r->get_header_value("Content-Range"), "bytes " + std::to_string(c.From) + "-" +
                                                            std::to_string(c.From + c.Length - 1) + "/" +
                                                            std::to_string(file.size()));
    }
    // An unknown id is refused both for the address (err 404) and for the media path (status 404).
    EXPECT_EQ(s.Xml("/musiclib/rest/track/getTrackMediaUrl?trackId=unknown&format=xml&Random=1")
                  .child("err")
                  .attribute("code")
                  .as_int(),
              404);
    int status = 0;
    s.Get("/media/unknown.mp3", &status);
    EXPECT_EQ(status, 404);
}

TEST(DevServiceUpload, RoundTripPutsTheSongIntoTheAccountsLibraryAndSurvivesARestart) {
    // probe only supplies a folder; data under it goes to two services in turn, so the second sees
    // what the first stored.
    TService probe;
    fs::path data = probe.Folder() / "kept-data";
    const std::string content = NewMp3("Fresh Upload");
    const std::string md5 = Md5(content);
    const std::string trackId = UploadTrackId(md5, Demo);
    std::string serverPath;
    {
        // The enclosing scope ends this service before the second starts on the same data folder.
        TService s({"--library", DemoLibrary().string()}, data);
        // getMediaFile looks a file up by MD5; before the upload it must not answer 200.
        auto check = s.Xml("/musiclib/rest/file/getMediaFile?fileCode=" + md5 + "&format=xml&Random=3");
        EXPECT_NE(check.attribute("code").as_int(), 200) << "unknown before the upload";

        // A name the store cannot keep asks for a retry with a plain name.
        EXPECT_EQ(PostUpload(s, UploadTarget(trackId, "新歌.mp3", md5), content, "新歌.mp3").substr(0, 11),
                  "{filemsg:2,");
        // Same target as the refused post, but with a plain part name, which is accepted with
        // status 0.
        std::string answer = PostUpload(s, UploadTarget(trackId, "新歌.mp3", md5), content, "VorelP2P.mp3");
        ASSERT_EQ(answer.substr(0, 11), "{filemsg:0,") << answer;
        serverPath = UploadPath(answer);
        // The stored path is relative: "upload/<md5>.mp3".
        EXPECT_EQ(serverPath, "upload/" + md5 + ".mp3");

        check = s.Xml("/musiclib/rest/file/getMediaFile?fileCode=" + md5 + "&format=xml&Random=4");
        EXPECT_EQ(check.attribute("code").as_int(), 200);
        EXPECT_EQ(std::string(check.child_value("path")), serverPath);

        // The track information names the upload's path and size; the answer is searched as text
        // for "code=", and code + 6 skips it and the one character after it to reach three digits.
        std::string info =
            s.Get("/musiclib/rest/track/uploadTrackInfo?trackId=" + md5 + "&trackName=" + Encode("新歌") +
                  "&genre=&duration=231&releaseDate=" + Encode("2011-06-01 12:29:29") + "&lanaguage=" + Encode("国语") +
                  "&albumName=" + Encode("新专辑") + "&artistNameList=" + Encode("新歌手") +
                  "&filePath=" + Encode(serverPath) + "&fileSize=" + std::to_string(content.size()) +
                  "&fileMD5=" + md5 + "&userId=" + Demo + "&userName=" + Encode("skype user") + "&format=xml");
        size_t code = info.find("code=");
        ASSERT_NE(code, std::string::npos) << info;
        EXPECT_EQ(info.substr(code + 6, 3), "200") << info;

        const std::string save = "/playlist/saveTrack?fileCode=" + md5 + "&playTime=231&imgUrl=" + serverPath +
                                 "&ascription=" + Demo + "&format=xml";
        // The first save adds the track to the account's list with S0001; repeating the same save
        // answers E0005.
        EXPECT_STREQ(s.Xml(save).child("message").attribute("code").value(), "S0001");
        EXPECT_STREQ(s.Xml(save).child("message").attribute("code").value(), "E0005") << "already in the list";

        auto ids = SplitIds(s.Xml(FileListTarget("102")).child("results").child("Track").child_value("TrackID"));
        // Playlist 102 then holds only the upload, named as in the track information, not as in
        // the file's tag.
        EXPECT_EQ(ids, std::vector<std::string>{md5});
        auto row = Details(s, ids)[md5];
        EXPECT_EQ(row.Name, "新歌");
        EXPECT_EQ(row.Artists, "新歌手");
        EXPECT_EQ(row.Album, "新专辑");
        std::string media =
            s.Xml("/musiclib/rest/track/getTrackMediaUrl?trackId=" + md5 + "&format=xml&Random=1").child_value("path");
        EXPECT_EQ(s.Get(media.substr(media.find("/media/"))), content);

        // A library file needs no upload: the check finds it and the save adds it.
        const std::string libMd5 = Md5(ReadFile(DemoLibrary() / "demo02.mp3"));
        auto lib = s.Xml("/musiclib/rest/file/getMediaFile?fileCode=" + libMd5 + "&format=xml&Random=4");
        EXPECT_EQ(lib.attribute("code").as_int(), 200);
        EXPECT_STREQ(s.Xml("/playlist/saveTrack?fileCode=" + libMd5 +
                           "&playTime=201&imgUrl=" + lib.child_value("path") + "&ascription=" + Demo + "&format=xml")
                         .child("message")
                         .attribute("code")
                         .value(),
                     "S0001");
    }
    // Same data folder, new process: playlist 102 and the uploaded track's details must survive,
    // the upload still first.
    TService again({"--library", DemoLibrary().string()}, data);
    auto ids = SplitIds(again.Xml(FileListTarget("102")).child("results").child("Track").child_value("TrackID"));
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], md5);
    EXPECT_EQ(Details(again, ids)[md5].Name, "新歌") << "the track information is kept too";
}

TEST(DevServiceUpload, RefusesWhatTheServiceCannotAccept) {
    // Each case is one post judged by the filemsg status that opens the answer: 1 for a refusal, 2
    // for a name to retry.
    TService s({"--library", DemoLibrary().string()});
    const std::string content = NewMp3("Refused Upload");
    const std::string md5 = Md5(content);
    const std::string good = UploadTrackId(md5, Demo);
    // The cases: content plus "x" no longer matches md5; a track id made for "other" does not fit
    // the demo user; "nobody" is no account; an empty file; a part name with a quote.
    struct TCase {
        std::string Name, Target, Content, Part, Status;
    } cases[] = {
        {"content differs from its MD5", UploadTarget(good, "a.mp3", md5), content + "x", "a.mp3", "1"},
        {"track id of another user", UploadTarget(UploadTrackId(md5, "other"), "a.mp3", md5), content, "a.mp3", "1"},
        {"unknown user", UploadTarget(UploadTrackId(md5, "nobody"), "a.mp3", md5, "nobody"), content, "a.mp3", "1"},
        {"empty file", UploadTarget(good, "a.mp3", md5), "", "a.mp3", "1"},
        {"file name with a quote", UploadTarget(good, "a.mp3", md5), content, "a\".mp3", "2"},
    };
    for (const auto& c : cases) {
        std::string answer = PostUpload(s, c.Target, c.Content, c.Part);
        EXPECT_EQ(answer.substr(0, 11), "{filemsg:" + c.Status + ",") << c.Name << ": " << answer;
    }
    // A part under a field other than "UpFile" is refused too.
    auto noPart = s.Client()->Post(UploadTarget(good, "a.mp3", md5).c_str(),
                                   httplib::MultipartFormDataItems{{"Other", content, "a.mp3", "audio/x-mpg"}});
    ASSERT_TRUE(noPart);
    EXPECT_EQ(noPart->body.substr(0, 11), "{filemsg:1,");
    // After every refusal the MD5 is still unknown to the service.
    EXPECT_NE(
        s.Xml("/musiclib/rest/file/getMediaFile?fileCode=" + md5 + "&format=xml&Random=1").attribute("code").as_int(),
        200)
        << "nothing was stored";

    // Track information and save for a file the service does not hold, or
    // with a path that is not the file's.
    auto info = [&](const std::string& fileMd5, const std::string& path) {
        std::string a =
            s.Get("/musiclib/rest/track/uploadTrackInfo?trackId=" + fileMd5 +
                  "&trackName=x&genre=&duration=200"
                  "&releaseDate=x&lanaguage=x&albumName=x&artistNameList=x&filePath=" +
                  Encode(path) + "&fileSize=1&fileMD5=" + fileMd5 + "&userId=" + Demo + "&userName=&format=xml");
        // Gives the three characters after "code=" and one more, or the whole answer when it holds
        // no code.
        size_t at = a.find("code=");
        return at == std::string::npos ? a : a.substr(at + 6, 3);
    };
    const std::string libMd5 = Md5(ReadFile(DemoLibrary() / "demo03.mp3"));
    // uploadTrackInfo needs a file the service holds at the given path: an unheld MD5 or a wrong
    // path gives 500, the library path "library/<md5>.mp3" gives 200.
    EXPECT_EQ(info(md5, "upload/" + md5 + ".mp3"), "500");
    EXPECT_EQ(info(libMd5, "upload/elsewhere.mp3"), "500");
    EXPECT_EQ(info(libMd5, "library/" + libMd5 + ".mp3"), "200");
    auto save = [&](const std::string& fileMd5, const std::string& path, const std::string& user) {
        return std::string(s.Xml("/playlist/saveTrack?fileCode=" + fileMd5 + "&playTime=200&imgUrl=" + path +
                                 "&ascription=" + user + "&format=xml")
                               .child("message")
                               .attribute("code")
                               .value());
    };
    // saveTrack answers E0001 for an unheld file, E0002 for an unknown account, E0003 for a path
    // that is not the file's.
    EXPECT_EQ(save(md5, "upload/" + md5 + ".mp3", Demo), "E0001");
    EXPECT_EQ(save(libMd5, "library/" + libMd5 + ".mp3", "nobody"), "E0002");
    EXPECT_EQ(save(libMd5, "upload/elsewhere.mp3", Demo), "E0003");
}

TEST(DevServiceFaults, SwitchesMakeOnePathMisbehave) {
    TService s({"--library", DemoLibrary().string()});
    const std::string folders = "/playlist/getFolder?ascription=" + Demo + "&Random=1";
    // normal is the unaltered answer, compared again once the switches are cleared.
    const std::string normal = s.Get(folders);
    ASSERT_NE(normal.find("<results>"), std::string::npos);

    // A switch takes a path and a mode; empty gives an empty body with status 200 on that path
    // alone.
    s.Fault("path=/playlist/getFolder&mode=empty");
    int status = 0;
    EXPECT_EQ(s.Get(folders, &status), "");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(s.Get("/playlist/getFileList!skype?folderId=101&ascription=" + Demo + "&Random=1").find("<results>") !=
                  std::string::npos,
              true)
        << "other paths answer as usual";

    s.Fault("path=/playlist/getFolder&mode=garbage");
    pugi::xml_document doc;
    // The garbage switch replaced the empty one on the same path; its body is not XML.
    EXPECT_FALSE(doc.load_string(s.Get(folders).c_str())) << "the switch set last wins";

    // A switch for /playlist/get also acts on /playlist/getFolder.
    s.Fault("path=/playlist/get&mode=500");
    s.Get(folders, &status);
    EXPECT_EQ(status, 500);

    // Set after the 500 switch, this one wins: the body ends before its Content-Length, so httplib
    // returns no result.
    s.Fault("path=/playlist/getFolder&mode=truncated");
    auto cut = s.Client()->Get(folders.c_str());
    EXPECT_FALSE(cut) << "the body ends before its announced length";

    // huge pads the normal answer to exactly bytes bytes, still one document that parses.
    s.Fault("path=/playlist/getFolder&mode=huge&bytes=3000000&count=1");
    std::string huge = s.Get(folders);
    EXPECT_EQ(huge.size(), 3000000u);
    EXPECT_EQ(huge.substr(0, normal.size()), normal);
    EXPECT_TRUE(doc.load_string(huge.c_str())) << "still one well-formed document";

    // The body is percent-encoded because the client sends the target as written.
    s.Fault("path=/playlist/getFolder&mode=text&status=200&count=1&body=" + Encode("{filemsg:2,x}"));
    EXPECT_EQ(s.Get(folders), "{filemsg:2,x}");

    s.Fault("path=/playlist/getFolder&mode=gbk&count=1");
    std::string gbk = s.Get(folders);
    // The gbk mode declares GBK and sends its text in GBK bytes, so the UTF-8 text is absent.
    EXPECT_NE(gbk.find("encoding=\"GBK\""), std::string::npos);
    EXPECT_EQ(gbk.find("全部歌曲"), std::string::npos) << "Chinese text in GBK bytes";
    EXPECT_NE(gbk.find("\xC8\xAB\xB2\xBF\xB8\xE8\xC7\xFA"), std::string::npos) << "全部歌曲 in GBK";

    // The answer is held three seconds, longer than this client's one-second read timeout.
    s.Fault("path=/playlist/getFolder&mode=stall&seconds=3&count=1");
    auto stalled = s.Client(1)->Get(folders.c_str());
    EXPECT_FALSE(stalled) << "no answer within the client's second";

    // An unknown mode is refused with status 400.
    std::string bad = s.Get("/__fault?path=/x&mode=explode", &status);
    EXPECT_EQ(status, 400);

    // /__fault/clear drops every switch, and the normal answer returns byte for byte.
    EXPECT_EQ(s.Get("/__fault/clear"), "ok\n");
    EXPECT_EQ(s.Get(folders), normal);
}

TEST(DevServiceLog, OneLinePerRequestInOrderOfArrival) {
    // The expected log shows that switch requests, /__fault/clear included, are not logged; the
    // login keeps its query but masks the password; a post is logged with its target, and an
    // unknown path is logged as well.
    TService s({"--library", DemoLibrary().string()});
    s.Get("/playlist/getFolder?ascription=" + Demo + "&Random=5");
    s.Fault("path=/nothing&mode=empty");
    s.Get("/login-share/rest/login/clientLogin?username=demo%40tavimo.local&password=demo&Random=1&format=xml");
    // Track id "x" and MD5 "y" only produce a POST line; the answer is not checked.
    PostUpload(s, UploadTarget("x", "a.mp3", "y"), "data", "a.mp3");
    s.Get("/no/such/path?x=1");
    s.Get("/__fault/clear");
    EXPECT_EQ(
        s.LogLines(),
        (std::vector<std::string>{
            "GET /playlist/getFolder?ascription=demo@tavimo.local&Random=5",
            "GET /login-share/rest/login/clientLogin?username=demo%40tavimo.local&password=***&Random=1&format=xml",
            "POST " + UploadTarget("x", "a.mp3", "y"),
            "GET /no/such/path?x=1",
        }));
}

TEST(DevServicePages, FmPageAndRegistration) {
    TService s({"--library", DemoLibrary().string()});
    int status = 0;
    // fm1005's page must show its name with "&" written as "&amp;", its owner's name and a /media/
    // address; an unknown fmId answers 404.
    std::string page = s.Get("/fm-player?fmId=fm1005", &status);
    EXPECT_EQ(status, 200);
    EXPECT_NE(page.find("咖啡馆 &amp; 书店"), std::string::npos);
    EXPECT_NE(page.find("Sakura"), std::string::npos) << "the owner's name";
    EXPECT_NE(page.find("/media/"), std::string::npos);
    s.Get("/fm-player?fmId=nope", &status);
    EXPECT_EQ(status, 404);

    // The form comes by GET; a urlencoded POST registers the account at once, so a login follows
    // with the user name as id, while registering an existing account answers 409.
    std::string form = s.Get("/login-share/register.jsp", &status);
    EXPECT_EQ(status, 200);
    EXPECT_NE(form.find("<form"), std::string::npos);
    auto posted = s.Client()->Post("/login-share/register.jsp",
                                   "username=new%40tavimo.local&password=s3cret&nickname=" + Encode("新人"),
                                   "application/x-www-form-urlencoded");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 200) << posted->body;
    auto login =
        s.Xml("/login-share/rest/login/clientLogin?username=new%40tavimo.local&password=s3cret&Random=1&format=xml");
    EXPECT_STREQ(login.attribute("code").value(), "200");
    EXPECT_STREQ(login.child_value("vorelid"), "new@tavimo.local");
    auto again = s.Client()->Post("/login-share/register.jsp", "username=demo%40tavimo.local&password=x",
                                  "application/x-www-form-urlencoded");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 409);
    // A new account gets the default playlists, 101 first.
    EXPECT_EQ(s.Xml("/playlist/getFolder?ascription=new@tavimo.local&Random=1")
                  .child("results")
                  .first_child()
                  .child_value("favoriteId"),
              std::string("101"))
        << "a new account has its playlists";
}
