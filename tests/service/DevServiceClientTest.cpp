// The service client against the running reference service
// (tavimo-devservice) on a free loopback port: the addresses it sends, seen in
// the service's request log, under the default and a configured base; the
// records each answer becomes; batching of a large playlist; the local-table
// cache; "err" answers; and one table of transport faults run through the
// workers while the UI loop keeps turning.
#include "service/Session.h"
#include "ReferenceService.h"
#include "ServiceFixture.h"

#include "platform/UiLoop.h"
#include "service/ServiceRequest.h"
#include "service/ServiceWorkers.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <thread>

namespace tavimo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The account id the fixture signs in with. The test's own queries send it raw as the ascription
// value, and the address regexes below match it with its dot escaped.
const std::string Demo = "demo@tavimo.local";

// Lowercase hex MD5 of the bytes, computed through OpenSSL's EVP interface. The tests compare it
// with TrackID and with the 32-hex-digit ids in the log, so a track's id is the digest of its
// file's bytes.
std::string Md5(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), digest, &n, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
        // High nibble first, then low, so a byte 0xA7 becomes "a7". The loop runs n times, as
        // EVP_Digest sets n, so an MD5 gives 32 characters.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Percent-encodes every byte but unreserved ones (control requests only).
std::string Encode(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        // Taking the byte as unsigned char keeps isalnum defined for bytes of 0x80 and up, and
        // those are encoded. '/' stays raw so a path prefix such as "/playlist/getFolder" passes
        // through unchanged.
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            char buf[4];
            // "%%%02X" writes '%' and two uppercase hex digits, so '&' becomes "%26" and a space
            // becomes "%20". Three characters plus the terminator fill the four-byte buffer.
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

// Puts a backslash before each regex metacharacter so a base path matches literally. "$&" in the
// replacement is the matched character, so "a.b" becomes "a\.b". '-' and '/' need no escape
// outside brackets.
std::string RegexEscape(const std::string& text) {
    static const std::regex metachars(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, metachars, R"(\$&)");
}

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> parts;
    // Empty text gives an empty vector without calling SplitAt, so a playlist with no TrackID
    // value yields no ids at all.
    if (!text.empty()) SplitAt(text, ',', parts);
    return parts;
}

fs::path DemoLibrary() { return tavimo::test::DemoLibrary(); }

// The reference service with the test's own requests, its faults and its
// request log read back.
class TDevService : public TReferenceService {
public:
    using TReferenceService::TReferenceService;

    // A GET sent by the test itself, not by the client under test.
    std::string Get(const std::string& target) const {
        // The test's own client talks straight to the service's loopback port. It is separate from
        // the client under test, so its requests still land in the request log and are counted by
        // LogSince.
        httplib::Client client("127.0.0.1", Port());
        // The target is sent exactly as written. Callers encode what must be encoded with Encode
        // and leave the rest raw, such as the account id in ServiceIds.
        client.set_url_encode(false);
        client.set_read_timeout(30, 0);
        auto r = client.Get(target.c_str());
        // A transport failure or any status other than 200 gives an empty string. Callers then
        // fail an equality check or an XML parse instead of dereferencing a missing response.
        return r && r->status == 200 ? r->body : std::string();
    }
    void Fault(const std::string& prefix, const std::string& mode) {
        // The prefix is encoded into one query value, while mode is appended as it stands. This
        // lets "mode=stall&seconds=30" arrive as two parameters. The service confirms with the
        // body "ok\n".
        EXPECT_EQ(Get("/__fault?path=" + Encode(prefix) + "&" + mode), "ok\n") << mode;
    }
    void ClearFaults() { EXPECT_EQ(Get("/__fault/clear"), "ok\n"); }

    std::vector<std::string> LogSince(std::size_t mark) const {
        auto lines = LogLines();
        // Returns the lines logged after mark. std::min clamps a mark past the end to an empty
        // result instead of an iterator beyond end(). Callers take mark = LogLines().size() just
        // before the action they measure.
        return std::vector<std::string>(lines.begin() + std::min(mark, lines.size()), lines.end());
    }
};

class DevServiceClientTest : public ::testing::Test {
protected:
    TSession Session; // the signed-in user's
    // Each test starts in list mode 1 with no folder or list key, a valid cache and an idle
    // loader. The tests set only the fields they change, so these defaults hold everything else
    // steady.
    void SetUp() override {
        Session.SignedInUserId = Demo;
        Session.Lists.ListMode = 1;
        Session.Lists.CurrentFolderId.clear();
        Session.Lists.CurrentListKey.clear();
        Session.Lists.LocalCacheValid = true;
        Session.Lists.ListLoaderIdle = true;
        CreateLocalDatabases();
        // The loaders read and write the local tables, so a failed connection stops the test here
        // rather than in the middle of a load.
        ASSERT_TRUE(LocalPlayListQuery && LocalPlayListQuery->Connected());
    }
    void TearDown() override {
        // The service goes first and the local databases after. The user id and the HTTP time-outs
        // are reset because the fault fixture changes the time-outs globally.
        Service.reset();
        FreeLocalDatabases();
        Session.SignedInUserId.clear();
        SetHttpTimeouts(THttpTimeouts{});
    }

    void StartService(std::vector<std::string> extra = {}) {
        // extra is passed to the reference service's command line, for example "--extra-tracks",
        // "120". Session.Service then takes the service's own configuration, so every client
        // address points at this instance.
        Service = std::make_unique<TDevService>(TServiceOptions().Library(DemoLibrary()).Args(extra));
        ASSERT_TRUE(Service->Running()) << Service->Error();
        Session.Service = Service->Config();
    }

    // What the service holds, read by the test itself: the ids of a playlist
    // and the names of tracks.
    std::vector<std::string> ServiceIds(const std::string& folder) {
        // Reads a playlist's content the way the client asks for it. The single
        // results/Track/TrackID value holds every id, comma-separated, and Split turns it into a
        // vector.
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_string(
            Service->Get("/playlist/getFileList!skype?folderId=" + folder + "&ascription=" + Demo + "&Random=1")
                .c_str()));
        return Split(doc.document_element().child("results").child("Track").child_value("TrackID"));
    }
    std::map<std::string, std::string> ServiceNames(const std::vector<std::string>& ids) {
        std::map<std::string, std::string> names;
        // Fetches names in batches of at most 50 ids. For 120 ids the batches are 0–50, 50–100 and
        // 100–120; std::min cuts the last one short.
        for (std::size_t i = 0; i < ids.size(); i += 50) {
            const std::vector<std::string> batch(ids.begin() + i, ids.begin() + std::min(ids.size(), i + 50));
            pugi::xml_document doc;
            EXPECT_TRUE(doc.load_string(Service->Get("/musiclib/rest/track/getTrack?trackIds=" + Join(batch)).c_str()));
            for (auto t : doc.document_element().child("tracks").children())
                names[t.child_value("TrackID")] = t.child_value("TrackName");
        }
        return names;
    }

    std::vector<std::string> Stored(const char* table, const std::string& key) {
        TPlayList rows;
        // Returns the ids stored under key in the table, in the order ReadLocalTracks gives them.
        // It is empty when nothing is stored under the key.
        ReadLocalTracks(table, key, rows);
        return TrackIdsOf(rows);
    }
    // Each row is named "Stored <id>", so a test can tell a row read from the table ("Stored s1")
    // from a record the service delivered.
    void Store(const char* table, const std::string& key, const std::vector<std::string>& ids) {
        for (const auto& id : ids) {
            TTrack t;
            t.TrackID = id;
            t.TrackName = "Stored " + id;
            StoreLocalTrack(table, t, key);
        }
    }

    TTempHome Home;
    // Declared after Home, so the service is destroyed before the temporary home when the fixture
    // object goes, even without TearDown's explicit reset.
    std::unique_ptr<TDevService> Service;
};

// ---------------------------------------------------------------------------
// Addresses

// The request bases as they appear in the log.
struct TBases {
    // Path prefixes exactly as the log shows them, one per kind of request. The configs below list
    // them in this member order: Library, Playlist, FM, Users, Login.
    std::string Library, Playlist, FM, Users, Login;
};

struct TAddressCase {
    const char* Name;
    std::function<void()> Run;                                           // sends and checks that the service understood
    // One pair per request the case must send, in log order. The member pointer picks the base
    // from the active TBases, and the string is a regex for the rest of the line.
    std::vector<std::pair<std::string TBases::*, std::string>> Expected; // base, regex of the rest
};

// For each configuration and then each case, the log is marked, the case runs, and the new lines
// must match the expected pairs one for one, so an extra or missing request fails.
TEST_F(DevServiceClientTest, EveryRequestAddressReachesTheServiceUnderDefaultAndConfiguredBases) {
    StartService();
    const std::string media = Md5(ReadFile(DemoLibrary() / "demo09.mp3"));
    const std::string saved = Md5(ReadFile(DemoLibrary() / "demo02.mp3"));
    const std::string user = R"(demo@tavimo\.local)";
    // Builds a case that loads the FM lists of one category and checks how many arrive. Category 4
    // expects no lists and, by its empty Expected, no request at all.
    auto fm = [&](int category, std::size_t count) {
        return [this, category, count] {
            TFMUserPlayLists lists;
            lists.Category = category;
            LoadFMLists(Session.Service, lists, lists.Category);
            EXPECT_EQ(lists.Count(), count);
        };
    };
    // Owner lookups are matched loosely: any run of letters, digits, underscores and commas as
    // ids, because the owners differ from category to category.
    const std::string owners = R"(getUserInfoByIds\?ids=[A-Za-z0-9_,]+&format=xml)";

    const TAddressCase cases[] = {
        {"folders",
         [this] {
             Session.Lists.ListMode = 1;
             TUserPlayLists lists;
             LoadPlayLists(lists, Session.ListRequest());
             ASSERT_GE(lists.Count(), 8u);
             EXPECT_EQ(lists[0]->Name, "全部歌曲");
         },
         {{&TBases::Playlist, "getFolder\\?ascription=" + user + R"(&Random=\d\d?)"}}},
        {"genres",
         [this] {
             Session.Lists.ListMode = 2;
             TUserPlayLists lists;
             LoadPlayLists(lists, Session.ListRequest());
             EXPECT_EQ(lists.Count(), 12u);
             Session.Lists.ListMode = 1;
         },
         {{&TBases::Library, "genre/getgenreLib\\?ascription=" + user + R"(&Random=\d\d?&format=xml)"}}},
        {"playlist tracks",
         [this] {
             Session.Lists.ListMode = 1;
             Session.Lists.CurrentFolderId = "201";
             Session.Lists.CurrentListKey = "淡淡幽情";
             // With the cache marked invalid the loader must go to the service. The log then shows
             // the content request and one detail request with the three 32-digit ids.
             Session.Lists.LocalCacheValid = false;
             TPlayList list;
             Session.Lists.LocalCacheValid = LoadListTracks(list, Session.ListRequest());
             EXPECT_EQ(list.Count(), 3u);
         },
         {{&TBases::Playlist, "getFileList!skype\\?folderId=201&ascription=" + user + R"(&Random=\d+)"},
          {&TBases::Library, R"(track/getTrack\?trackIds=[0-9a-f]{32},[0-9a-f]{32},[0-9a-f]{32}&format=xml)"}}},
        {"random batch",
         [this] {
             Session.Lists.ListMode = 2;
             Session.Lists.CurrentListKey = RandomListName;
             Session.Lists.LocalCacheValid = false;
             TPlayList list;
             Session.Lists.LocalCacheValid = LoadListTracks(list, Session.ListRequest());
             EXPECT_EQ(list.Count(), 25u);
             Session.Lists.ListMode = 1;
         },
         {{&TBases::Library, R"(trackGroup/getRandTrack\?format=xml&r=\d+&size=25)"}}},
        {"FM recommended",
         fm(0, 7),
         {{&TBases::FM, R"(getFMInfo\?type=1&isRecommend=1&page=1&row=15&format=xml)"}, {&TBases::Users, owners}}},
        {"FM newest",
         fm(1, 15),
         {{&TBases::FM, R"(getFMInfo\?type=1&page=1&row=15&format=xml)"}, {&TBases::Users, owners}}},
        {"FM hot",
         fm(2, 15),
         {{&TBases::FM, R"(getFMInfo\?type=2&page=1&row=15&format=xml)"}, {&TBases::Users, owners}}},
        {"FM popular",
         fm(3, 15),
         {{&TBases::FM, R"(getFMInfo\?type=3&page=1&row=15&format=xml)"}, {&TBases::Users, owners}}},
        {"FM category 4", fm(4, 0), {}},
        {"FM DJ lists",
         fm(5, 7),
         {{&TBases::FM, R"(getFMInfo\?isDJ=true&page=1&row=15&format=xml)"}, {&TBases::Users, owners}}},
        {"media address",
         [&] {
             pugi::xml_document doc;
             // The answer's path is an absolute address: the service base, then "media/", the id
             // and ".mp3". The same file's digest is the id sent in the request.
             ASSERT_TRUE(LoadServiceXml(ServiceGet(TrackMediaUrl(Session.Service, media)), doc));
             EXPECT_EQ(NodeText(doc.document_element().child("path")), Service->Base() + "media/" + media + ".mp3");
         },
         {{&TBases::Library, "track/getTrackMediaUrl\\?trackId=" + media + R"(&format=xml&Random=\d+)"}}},
        // The templates that the login and the upload send with the same
        // bases reach the service too.
        {"login",
         [this] {
             pugi::xml_document doc;
             ASSERT_TRUE(
                 LoadServiceXml(ServiceGet(ServiceUrl("", Session.Service.UserLoginurl,
                                                      {UrlEncodeUtf8(Demo), UrlEncode("demo", false), RandomText(0)})),
                                doc));
             // The expected log line carries the password as three asterisks, escaped in the
             // regex, while the URL-encoded user name appears as "demo%40" and the digits of the
             // random value follow.
             EXPECT_STREQ(doc.document_element().attribute("code").value(), "200");
         },
         {{&TBases::Login, R"(clientLogin\?username=demo%40tavimo\.local&password=\*\*\*&Random=\d+&format=xml)"}}},
        {"upload existence check",
         [&] {
             pugi::xml_document doc;
             ASSERT_TRUE(LoadServiceXml(ServiceGet(ServiceUrl(Session.Service.SkpyUserurl, Session.Service.GetMediaFile,
                                                              {saved, RandomText(0)})),
                                        doc));
             EXPECT_EQ(NodeText(doc.document_element().child("path")), "library/" + saved + ".mp3");
         },
         {{&TBases::Library, "file/getMediaFile\\?fileCode=" + saved + R"(&format=xml&Random=\d+)"}}},
        {"upload save",
         [&] {
             pugi::xml_document doc;
             ASSERT_TRUE(
                 LoadServiceXml(ServiceGet(ServiceUrl(Session.Service.SkpyUserurlFMDJ, Session.Service.SaveTrack,
                                                      {saved, 201, "library/" + saved + ".mp3", Demo})),
                                doc));
             const std::string code = doc.document_element().child("message").attribute("code").value();
             // This case runs once under each configuration against the same service and library
             // file, and either message code counts as the service having understood the save.
             EXPECT_TRUE(code == "S0001" || code == "E0005") << code;
         },
         {{&TBases::FM, "saveTrack\\?fileCode=" + saved + "&playTime=201&imgUrl=library/" + saved +
                            "\\.mp3&ascription=" + user + "&format=xml"}}},
    };

    struct TConfigCase {
        const char* Name;
        std::function<void()> Apply;
        TBases Bases;
    };
    const std::string base = Service->Base();
    // The default bases put Playlist and FM under the same "/playlist/" prefix. The configured set
    // splits them, and because one key, SkpyUserurl, drives both Library and Playlist, both become
    // "/custom/".
    const TConfigCase configs[] = {
        {"default bases",
         [&] { Session.Service = DefaultSystemConfigAt(base); },
         {"/musiclib/rest/", "/playlist/", "/playlist/", "/login-share/rest/open/", "/login-share/rest/login/"}},
        {"configured bases",
         [&] {
             WriteSharedSetting("webServices", "SkpyUserurl", base + "custom/");
             WriteSharedSetting("webServices", "SkpyUserurlFMDJ", base + "fmdj/");
             WriteSharedSetting("webServices", "getUserInfoByIds", base + "people/getUserInfoByIds?ids=%s&format=xml");
             WriteSharedSetting("webServices", "UserLoginurl",
                                base + "account/login/clientLogin?username=%s&password=%s&Random=%s&format=xml");
             // The per-user file is copied from the shared one when it is missing.
             fs::remove(Home.File("Users/" + AccountPart(Session.SignedInUserId) + "_config.ini"));
             // ReadSettings must pick the new shared values up. The assertions stop the run before
             // any case could log against a base the test did not mean.
             Session.Service = ReadSettings().Config;
             ASSERT_EQ(Session.Service.SkpyUserurl, base + "custom/");
             ASSERT_EQ(Session.Service.SkpyUserurlPlaylist, base + "custom/") << "one key, both bases";
         },
         {"/custom/", "/custom/", "/fmdj/", "/people/", "/account/login/"}},
    };

    for (const auto& config : configs) {
        SCOPED_TRACE(config.Name);
        // The configuration is applied once before all cases, and the second configuration reuses
        // the same running service and its growing log, which is why each case takes its own mark.
        config.Apply();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Name);
            const std::size_t mark = Service->LogLines().size();
            c.Run();
            const auto lines = Service->LogSince(mark);
            // On a count mismatch the first new line is printed, which usually shows the
            // unexpected address.
            ASSERT_EQ(lines.size(), c.Expected.size()) << (lines.empty() ? "" : lines.front());
            for (std::size_t i = 0; i < lines.size(); ++i) {
                const auto& [field, rest] = c.Expected[i];
                // config.Bases.*field selects the base for this request. regex_match needs the
                // whole line to match, so the escaped base and the rest regex must cover it from
                // "GET " to the end.
                EXPECT_TRUE(std::regex_match(lines[i], std::regex("GET " + RegexEscape(config.Bases.*field) + rest)))
                    << lines[i];
            }
        }
    }
}

// ---------------------------------------------------------------------------
// A large playlist

TEST_F(DevServiceClientTest, PlaylistOf120TracksComesInDetailRequestsOf50And50And20) {
    // With "--extra-tracks 120" the service holds folder 900 with 120 tracks, which the assertion
    // just below confirms before the client is exercised.
    StartService({"--extra-tracks", "120"});
    const auto ids = ServiceIds("900");
    ASSERT_EQ(ids.size(), 120u);
    // A row under another key shows that a load after the cache was marked invalid empties the
    // whole table, not only the rows of its own key.
    Store(TableMyPlayList, "Other list", {"x1"});
    Session.Lists.ListMode = 1;
    Session.Lists.CurrentFolderId = "900";
    Session.Lists.CurrentListKey = "大歌单";
    Session.Lists.LocalCacheValid = false;

    TUiLoop loop;
    std::vector<std::string> events;
    const std::size_t mark = Service->LogLines().size();
    // The worker owns its result list from construction. target is a reference into it, so it
    // stays valid for as long as worker lives in this scope.
    TShowDetailInfoThread worker(1, Session.ListRequest(), std::make_unique<TPlayList>());
    const TPlayList& target = *worker.Result;
    worker.OnHideBrowser = [&] { events.push_back("hide"); };
    // OnDone copies CacheValidAfter into the session, as the other tests do with LoadListTracks'
    // return value, so the assertions at the end can check it.
    worker.OnDone = [&](TShowDetailInfoThread& w) {
        Session.Lists.LocalCacheValid = w.CacheValidAfter;
        events.push_back("done");
    };
    worker.Start();
    // The worker reports through the UI loop, so the loop must be turned until "done" arrives, for
    // at most 60 seconds.
    ASSERT_TRUE(loop.RunUntil([&] { return !events.empty() && events.back() == "done"; }, 60s));
    EXPECT_EQ(events, (std::vector<std::string>{"hide", "done"}));

    const auto lines = Service->LogSince(mark);
    // One content request and three detail requests. The batches below pin the exact ids of each
    // in the playlist's order: 50, 50 and 20.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(std::regex_match(
        lines[0],
        std::regex(R"(GET /playlist/getFileList!skype\?folderId=900&ascription=demo@tavimo\.local&Random=\d+)")))
        << lines[0];
    const std::vector<std::pair<std::size_t, std::size_t>> batches = {{0, 50}, {50, 100}, {100, 120}};
    for (std::size_t b = 0; b < batches.size(); ++b) {
        const std::vector<std::string> batch(ids.begin() + batches[b].first, ids.begin() + batches[b].second);
        EXPECT_EQ(lines[b + 1], "GET /musiclib/rest/track/getTrack?trackIds=" + Join(batch) + "&format=xml") << b;
    }

    // Records in the playlist's order with every field of the generated tracks.
    ASSERT_EQ(TrackIdsOf(target), ids);
    static const char* const artists[] = {"测试歌手甲", "测试歌手乙", "Test Band", "测试歌手丙"};
    std::set<std::string> albumIds;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const TTrack& t = *target[i];
        // n counts from 1. Track 1 gets artists[1] and album 1, track 10 album 1, track 11 album
        // 2, and track 120 album (119/10)+1 = 12, hence the twelve album ids checked below.
        const int n = static_cast<int>(i) + 1;
        SCOPED_TRACE(n);
        EXPECT_EQ(t.TrackName, "测试歌曲 " + std::to_string(n));
        EXPECT_EQ(t.ArtistNameList, artists[n % 4]);
        EXPECT_EQ(t.AlbumName, "测试专辑 " + std::to_string((n - 1) / 10 + 1));
        EXPECT_FALSE(t.ArtistIDList.empty());
        albumIds.insert(t.AlbumID);
    }
    EXPECT_EQ(albumIds.size(), 12u) << "one album id per album";
    EXPECT_EQ(Stored(TableMyPlayList, "大歌单"), ids);
    EXPECT_TRUE(Stored(TableMyPlayList, "Other list").empty()) << "a load after the cache was cleared empties first";
    EXPECT_TRUE(Session.Lists.LocalCacheValid);
    EXPECT_TRUE(Session.Lists.ListLoaderIdle);
}

// ---------------------------------------------------------------------------
// Answers into records

TEST_F(DevServiceClientTest, FolderAndGenreAnswersBecomePlaylists) {
    StartService({"--extra-tracks", "3"});
    TUserPlayLists lists;
    // A stale "Old" entry is put in first. The checks that item 0 is folder 101 show the load
    // replaces the collection rather than appending to it.
    lists.Add(std::make_unique<TPlayList>())->Name = "Old";
    LoadPlayLists(lists, Session.ListRequest());
    EXPECT_TRUE(lists.Fetched);
    std::map<std::string, std::pair<std::string, bool>> byId;
    for (const auto& l : lists) byId[l->PlayListID] = {l->Name, l->IsFM};
    ASSERT_GE(lists.Count(), 10u);
    EXPECT_EQ(lists[0]->PlayListID, "101");
    EXPECT_EQ(lists[0]->Name, "全部歌曲");
    // The loader appends the random-list entry after the service's folders, so it is always the
    // last item in folder mode.
    EXPECT_EQ(lists[lists.Count() - 1]->PlayListID, RandomListId);
    EXPECT_EQ(lists[lists.Count() - 1]->Name, RandomListName);
    EXPECT_EQ(byId["102"], std::make_pair(std::string("我上传的歌曲"), false));
    EXPECT_EQ(byId["201"], std::make_pair(std::string("淡淡幽情"), false));
    // The flag is read from both "true" and "TRUE" in the answer, as the two FM folders show.
    EXPECT_EQ(byId["301"], std::make_pair(std::string("私人电台 *"), true)) << "isFM true";
    EXPECT_EQ(byId["302"], std::make_pair(std::string("深夜电台 *"), true)) << "isFM TRUE";
    EXPECT_EQ(byId["103"], std::make_pair(std::string("空歌单"), false));
    EXPECT_EQ(byId["900"], std::make_pair(std::string("大歌单"), false));
    EXPECT_EQ(byId.count(""), 0u) << "no item without id";

    Session.Lists.ListMode = 2;
    LoadPlayLists(lists, Session.ListRequest());
    EXPECT_TRUE(lists.Fetched);
    // Mode 2 replaces the folders with twelve genres. Unlike folder mode, no random entry is
    // appended.
    ASSERT_EQ(lists.Count(), 12u) << "genres come without the random entry";
    EXPECT_EQ(lists[0]->PlayListID, "1");
    EXPECT_EQ(lists[0]->Name, "流行");
    EXPECT_EQ(lists[9]->Name, "R&B") << "escaped text is read back";
    for (const auto& l : lists) EXPECT_FALSE(l->IsFM);
}

TEST_F(DevServiceClientTest, PlaylistTracksCarryTheirTagTextsAndAnEmptyPlaylistTouchesNothing) {
    StartService();
    const auto ids = ServiceIds("101");
    ASSERT_EQ(ids.size(), 33u);
    Session.Lists.ListMode = 1;
    Session.Lists.CurrentFolderId = "101";
    Session.Lists.CurrentListKey = "全部歌曲";
    Session.Lists.LocalCacheValid = false;
    TPlayList list;
    Session.Lists.LocalCacheValid = LoadListTracks(list, Session.ListRequest());
    ASSERT_EQ(TrackIdsOf(list), ids);
    EXPECT_EQ(list[0]->TrackID, Md5(ReadFile(DemoLibrary() / "demo01.mp3")));
    // The first library file's tags, held in another encoding in the file, must reach the record
    // as UTF-8 text.
    EXPECT_EQ(list[0]->TrackName, "月亮代表我的心") << "GBK tag bytes arrive as UTF-8";
    EXPECT_EQ(list[0]->ArtistNameList, "邓丽君");
    EXPECT_EQ(list[0]->AlbumName, "淡淡幽情");
    EXPECT_FALSE(list[0]->AlbumID.empty());
    EXPECT_FALSE(list[0]->ArtistIDList.empty());
    EXPECT_EQ(list[1]->AlbumID, list[0]->AlbumID);
    EXPECT_EQ(list[27]->TrackName, "Café Olé");
    EXPECT_EQ(list[32]->TrackName, "demo33");
    // A file without tags gets its file name as the track name and a fixed placeholder artist.
    EXPECT_EQ(list[32]->ArtistNameList, "未知歌手");
    TPlayList stored;
    ASSERT_TRUE(ReadLocalTracks(TableMyPlayList, "全部歌曲", stored));
    ASSERT_EQ(stored.Count(), 33u);
    EXPECT_EQ(stored[0]->TrackName, "月亮代表我的心");
    EXPECT_EQ(stored[27]->AlbumName, list[27]->AlbumName);

    // The empty playlist: one request, the list emptied, the tables kept.
    Session.Lists.CurrentFolderId = "103";
    Session.Lists.CurrentListKey = "空歌单";
    Session.Lists.LocalCacheValid = false;
    const std::size_t mark = Service->LogLines().size();
    // The content answer for folder 103 lists no ids, so no detail request follows. The list is
    // emptied, the stored rows of the earlier playlist stay, and the cache stays invalid.
    Session.Lists.LocalCacheValid = LoadListTracks(list, Session.ListRequest());
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(Service->LogSince(mark).size(), 1u);
    EXPECT_EQ(Stored(TableMyPlayList, "全部歌曲").size(), 33u);
    EXPECT_FALSE(Session.Lists.LocalCacheValid);
}

TEST_F(DevServiceClientTest, RandomBatchIsTheServicesBatchForTheSentNumber) {
    StartService();
    Session.Lists.ListMode = 2;
    Session.Lists.CurrentListKey = RandomListName;
    Session.Lists.LocalCacheValid = false;
    Store(TableDefaultList, RandomListName, {"old1"});
    const std::size_t mark = Service->LogLines().size();
    TPlayList list;
    Session.Lists.LocalCacheValid = LoadListTracks(list, Session.ListRequest());
    const auto lines = Service->LogSince(mark);
    ASSERT_EQ(lines.size(), 1u);
    // substr(4) drops "GET " so QueryValue sees only the target. The r value the client chose is
    // then replayed by the test.
    const std::string r = QueryValue(lines[0].substr(4), "r");
    ASSERT_FALSE(r.empty());

    // The same number gives the same batch: the records are that batch.
    pugi::xml_document doc;
    ASSERT_TRUE(
        doc.load_string(Service->Get("/musiclib/rest/trackGroup/getRandTrack?format=xml&r=" + r + "&size=25").c_str()));
    std::vector<std::string> expected;
    std::vector<std::string> names;
    for (auto t : doc.document_element().child("tracks").children()) {
        expected.push_back(t.child_value("TrackID"));
        names.push_back(t.child_value("TrackName"));
    }
    ASSERT_EQ(expected.size(), 25u);
    EXPECT_EQ(TrackIdsOf(list), expected);
    for (std::size_t i = 0; i < list.Count(); ++i) EXPECT_EQ(list[i]->TrackName, names[i]);
    // The row stored under the random list's key before the load is gone, and the table holds
    // exactly the 25 delivered ids.
    EXPECT_EQ(Stored(TableDefaultList, RandomListName), expected) << "the old batch is replaced";
    EXPECT_TRUE(Session.Lists.LocalCacheValid);
}

TEST_F(DevServiceClientTest, FMListsGetTheirOwnersNamesIgnoringLetterCase) {
    StartService();
    // The service's users, by id in their own spelling.
    const std::map<std::string, std::string> people = {{"dj_lin", "林夕电台"}, {"DJ_Mary", "Mary 的夜班"},
                                                       {"u20001", "小雨"},     {"MusicFan88", "乐迷88"},
                                                       {"u20003", "老王"},     {"u20004", "Sakura"}};
    // Finds the person whose id equals owner when both are lowered with AsciiLower, so "dj_mary"
    // finds "DJ_Mary". It returns end() when no id matches in any letter case.
    auto person = [&](const std::string& owner) {
        return std::find_if(people.begin(), people.end(),
                            [&](const auto& p) { return AsciiLower(p.first) == AsciiLower(owner); });
    };
    const std::string fmBase = Service->Base();
    struct TCase {
        int Category;
        std::string Query;
    } cases[] = {{0, "type=1&isRecommend=1"}, {1, "type=1"}, {2, "type=2"}, {3, "type=3"}, {5, "isDJ=true"}};
    int otherCase = 0, unknown = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Category);
        // The owners as the service lists them, read by the test.
        pugi::xml_document doc;
        ASSERT_TRUE(
            doc.load_string(Service->Get("/playlist/getFMInfo?" + c.Query + "&page=1&row=15&format=xml").c_str()));
        std::vector<std::array<std::string, 5>> items;
        // Five fields per FM entry, in this order: id, name, listen count, image address and owner
        // id. The client's records are compared field by field below.
        for (auto fm : doc.document_element().child("results").children())
            items.push_back({fm.child_value("fm_id"), fm.child_value("fm_name"), fm.child_value("fm_listen_num"),
                             fm.child_value("fm_img_url"), fm.child_value("fm_ascription")});

        TFMUserPlayLists lists;
        lists.Category = c.Category;
        LoadFMLists(Session.Service, lists, lists.Category);
        ASSERT_EQ(lists.Count(), items.size());
        ASSERT_FALSE(items.empty());
        for (std::size_t i = 0; i < items.size(); ++i) {
            const TFMPlayList& fm = *lists[i];
            SCOPED_TRACE(items[i][0]);
            EXPECT_EQ(fm.FMID, items[i][0]);
            EXPECT_EQ(fm.FMName, items[i][1]);
            EXPECT_EQ(fm.ListenCount, items[i][2]);
            EXPECT_EQ(fm.ImageUrl, items[i][3]);
            // rfind with position 0 tests only for a prefix: the image address must start with the
            // service base followed by "covers/".
            EXPECT_EQ(fm.ImageUrl.rfind(fmBase + "covers/", 0), 0u) << fm.ImageUrl;
            const auto user = person(items[i][4]);
            EXPECT_EQ(fm.OwnerName, user == people.end() ? "" : user->second) << items[i][4];
            unknown += user == people.end();
            // A hit whose stored id differs from the owner's spelling proves the lookup ignored
            // letter case. The two counters must both be non-zero so both paths were exercised.
            otherCase += user != people.end() && user->first != items[i][4];
        }
    }
    EXPECT_GT(otherCase, 0) << "some owners are spelled in another case than the user's id";
    EXPECT_GT(unknown, 0) << "an unknown owner keeps an empty name";
}

TEST_F(DevServiceClientTest, MediaAddressWorkerDeliversThePlayableAddress) {
    StartService();
    const std::string file = ReadFile(DemoLibrary() / "demo09.mp3");
    const std::string id = Md5(file);
    TUiLoop loop;
    std::string answer;
    bool done = false;
    // Run starts the worker and calls back through the UI loop, which is why the loop must be
    // turned until done flips.
    TGetMp3Url::Run(TrackMediaUrl(Session.Service, id), [&](TGetMp3Url& w) {
        answer = w.Answer;
        done = true;
    });
    ASSERT_TRUE(loop.RunUntil([&] { return done; }));
    pugi::xml_document doc;
    ASSERT_TRUE(LoadServiceXml(answer, doc)) << answer;
    const std::string path = NodeText(doc.document_element().child("path"));
    EXPECT_EQ(path, Service->Base() + "media/" + id + ".mp3");
    // Fetching the delivered path must return the very bytes whose digest was the requested id.
    EXPECT_EQ(HttpGetText(path), file) << "the address serves the file";
}

// ---------------------------------------------------------------------------
// "err" answers

TEST_F(DevServiceClientTest, ErrorAnswersLeaveRecordsAndTablesAsTheyWere) {
    StartService();
    Store(TableMyPlayList, "Key", {"s1"});
    struct TCase {
        const char* Name;
        std::string Account, Folder;
    } cases[] = {{"unknown playlist", Demo, "777"}, {"unknown account", "stranger@tavimo.local", "101"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Session.SignedInUserId = c.Account;
        Session.Lists.ListMode = 1;
        Session.Lists.CurrentFolderId = c.Folder;
        Session.Lists.CurrentListKey = "Key";
        Session.Lists.LocalCacheValid = false;
        TPlayList list;
        // The record and the stored row must both survive an error answer. The loader gets a
        // non-empty list and a row under "Key" to leave alone.
        list.Add(std::make_unique<TTrack>())->TrackID = "kept";
        const std::size_t mark = Service->LogLines().size();
        Session.Lists.LocalCacheValid = LoadListTracks(list, Session.ListRequest());
        // The content request answers with an error, so no detail request may follow it.
        ASSERT_EQ(Service->LogSince(mark).size(), 1u) << "no detail request after an error";
        EXPECT_EQ(TrackIdsOf(list), std::vector<std::string>{"kept"});
        EXPECT_EQ(Stored(TableMyPlayList, "Key"), std::vector<std::string>{"s1"});
        EXPECT_FALSE(Session.Lists.LocalCacheValid) << "only a load with data marks the cache valid";
        EXPECT_TRUE(Session.Lists.ListLoaderIdle);
    }

    // Folders and genres of an unknown account: the collections stay.
    Session.SignedInUserId = "stranger@tavimo.local";
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        Session.Lists.ListMode = mode;
        TUserPlayLists lists;
        lists.Add(std::make_unique<TPlayList>())->Name = "Old";
        // An error answer still sets Fetched, but the "Old" entry stays as the only item in both
        // modes.
        LoadPlayLists(lists, Session.ListRequest());
        EXPECT_TRUE(lists.Fetched);
        ASSERT_EQ(lists.Count(), 1u);
        EXPECT_EQ(lists[0]->Name, "Old");
    }

    // The media address of an unknown track: an error answer without a path.
    pugi::xml_document doc;
    // An id that no library file yields. The answer still parses as a document but is marked as an
    // error and has no path text.
    ASSERT_TRUE(LoadServiceXml(ServiceGet(TrackMediaUrl(Session.Service, "0123456789abcdef0123456789abcdef")), doc));
    EXPECT_TRUE(IsErrorAnswer(doc));
    EXPECT_EQ(NodeText(doc.document_element().child("path")), "");

    // Details of unknown ids add nothing.
    Session.Lists.CurrentListKey = "Key";
    TPlayList list;
    // Ids the service does not know add no records, and the rows stored under the key stay
    // unchanged.
    LoadTracksByIds(Session.Service, list, "nope1,nope2", Session.Lists.CurrentListKey);
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(Stored(TableMyPlayList, "Key"), std::vector<std::string>{"s1"});
}

// ---------------------------------------------------------------------------
// Local cache

TEST_F(DevServiceClientTest, LocalTablesAnswerFirstWhileTheCacheIsValid) {
    StartService();
    const auto albumIds = ServiceIds("201");
    ASSERT_EQ(albumIds.size(), 3u);
    struct TCase {
        const char* Name;
        int Mode;
        // ExpectRequest is false only when the cache is valid and rows exist for the key; then the
        // stored rows answer and the service is not asked.
        bool CacheValid, RowsForKey, ExpectRequest;
    } cases[] = {
        {"playlist, cache valid, rows present", 1, true, true, false},
        {"playlist, cache valid, no rows for the key", 1, true, false, true},
        {"playlist, cache cleared", 1, false, true, true},
        {"random, cache valid, rows present", 2, true, true, false},
        {"random, cache valid, no rows for the key", 2, true, false, true},
        {"random, cache cleared", 2, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const char* table = c.Mode == 1 ? TableMyPlayList : TableDefaultList;
        const std::string key = c.Mode == 1 ? "淡淡幽情" : RandomListName;
        // Both tables are cleared and refilled for each case, so the presence of "Other" after the
        // load tells whether the loader emptied the table.
        ClearLocalTable(TableMyPlayList);
        ClearLocalTable(TableDefaultList);
        Store(table, "Other", {"o1"});
        if (c.RowsForKey) Store(table, key, {"s1", "s2"});
        Session.Lists.ListMode = c.Mode;
        Session.Lists.CurrentFolderId = "201";
        Session.Lists.CurrentListKey = key;
        Session.Lists.LocalCacheValid = c.CacheValid;

        const std::size_t mark = Service->LogLines().size();
        TPlayList list;
        Session.Lists.LocalCacheValid = LoadListTracks(list, Session.ListRequest());
        const std::size_t sent = Service->LogSince(mark).size();
        // In every case the load delivers rows, from the table or from the service, and so leaves
        // the cache valid.
        EXPECT_TRUE(Session.Lists.LocalCacheValid);
        if (!c.ExpectRequest) {
            EXPECT_EQ(sent, 0u);
            EXPECT_EQ(TrackIdsOf(list), (std::vector<std::string>{"s1", "s2"}));
            EXPECT_EQ(list[0]->TrackName, "Stored s1");
            continue;
        }
        // A playlist needs two requests, its content and then the details of its three tracks. The
        // random list needs one batch of 25.
        EXPECT_EQ(sent, c.Mode == 1 ? 2u : 1u) << "content and details, or one random batch";
        EXPECT_EQ(list.Count(), c.Mode == 1 ? 3u : 25u);
        if (c.Mode == 1) {
            EXPECT_EQ(TrackIdsOf(list), albumIds);
        }
        // A valid cache without rows for the key empties nothing; a cleared
        // one empties the table before the refill.
        EXPECT_EQ(Stored(table, "Other").size(), c.CacheValid ? 1u : 0u);
        // After a request the key's rows are exactly the records just delivered, in their order.
        EXPECT_EQ(Stored(table, key), TrackIdsOf(list));
    }
}

// ---------------------------------------------------------------------------
// Faults, one table, through the workers with the UI loop running

enum class TOp { Folders, Genres, PlaylistContent, TrackDetails, RandomBatch, FMLists, FMOwners, MediaAddress };

struct TOpCase {
    const char* Name;
    TOp Op;
    const char* FaultPath;               // the request that misbehaves
    // For a refused connection only this setting is rewritten to a dead port. The other addresses
    // keep pointing at the running service.
    std::string TSystemConfig::*Address; // its address setting, pointed elsewhere for a refused connection
};

const TOpCase OpCases[] = {
    {"Folders", TOp::Folders, "/playlist/getFolder", &TSystemConfig::SkpyUserurlPlaylist},
    {"Genres", TOp::Genres, "/musiclib/rest/genre/getgenreLib", &TSystemConfig::SkpyUserurl},
    {"PlaylistContent", TOp::PlaylistContent, "/playlist/getFileList!skype", &TSystemConfig::SkpyUserurlPlaylist},
    {"TrackDetails", TOp::TrackDetails, "/musiclib/rest/track/getTrack", &TSystemConfig::SkpyUserurl},
    {"RandomBatch", TOp::RandomBatch, "/musiclib/rest/trackGroup/getRandTrack", &TSystemConfig::SkpyUserurl},
    {"FMLists", TOp::FMLists, "/playlist/getFMInfo", &TSystemConfig::SkpyUserurlFMDJ},
    {"FMOwners", TOp::FMOwners, "/login-share/rest/open/getUserInfoByIds", &TSystemConfig::getUserInfoByIds},
    {"MediaAddress", TOp::MediaAddress, "/musiclib/rest/track/getTrackMediaUrl", &TSystemConfig::SkpyUserurl},
};

// gtest uses this to print a parameter by its Name instead of its bytes.
void PrintTo(const TOpCase& c, std::ostream* os) { *os << c.Name; }

enum class TOutcome { Failed, Normal };

struct TFaultCase {
    const char* Name;
    const char* Mode; // fault switch; null: the address points at a port where nothing listens
    TOutcome Outcome;
    // Only the garbage case leaves a body that the media-address worker hands over. The others
    // hand over nothing.
    bool Arrives = false; // an answer arrives, unreadable
    bool Stalls = false;
};

const TFaultCase FaultCases[] = {
    {"empty body", "mode=empty", TOutcome::Failed},
    {"garbage", "mode=garbage", TOutcome::Failed, true},
    {"HTTP 500", "mode=500", TOutcome::Failed},
    {"refused connection", nullptr, TOutcome::Failed},
    {"truncated body", "mode=truncated", TOutcome::Failed},
    {"answer that never comes", "mode=stall&seconds=30", TOutcome::Failed, false, true},
    // Still one well-formed document, padded by a comment.
    {"50 MB answer", "mode=huge", TOutcome::Normal},
    {"GBK answer", "mode=gbk", TOutcome::Normal},
};

// The stall time-out of the client in this test, and how long a worker may
// take to give up on a stalled answer (well below the service's 30 s).
constexpr auto StallTimeout = 2000ms;
// The bound for RunUntil in RunWorker. It must stay above StallTimeout and below the 30 seconds
// the stall mode holds the answer.
constexpr auto WorkerLimit = 20s;

class DevServiceFaultTest : public DevServiceClientTest, public ::testing::WithParamInterface<TOpCase> {
protected:
    void SetUp() override {
        DevServiceClientTest::SetUp();
        // The second value is StallTimeout. The reset in DevServiceClientTest::TearDown restores
        // the defaults.
        SetHttpTimeouts(THttpTimeouts{3000ms, StallTimeout});
        StartService();
        // The ids and names of folder 101's 33 tracks. Tracks uses them to mark records that carry
        // the library's name.
        FLibrary = ServiceNames(ServiceIds("101"));
        ASSERT_EQ(FLibrary.size(), 33u);
    }
    void TearDown() override {
        // A worker that is still busy must not outlive what it fills.
        Loop.RunUntil([&] { return FDone; }, 60s);
        // The detail worker is freed only after the wait above has seen FDone, and before the base
        // TearDown frees the service and the local databases.
        FDetail.reset();
        DevServiceClientTest::TearDown();
    }

    // The state a failed load must keep.
    void Prepare(TOp op) {
        // Each run starts from the default bases, because a refused-connection case rewrites one
        // address and the next case must not inherit it.
        Session.Service = DefaultSystemConfigAt(Service->Base());
        FInfo = std::make_unique<TUserInfo>();
        FInfo->PlayLists.Add(std::make_unique<TPlayList>())->Name = "Old";
        FInfo->FMLists.Add(std::make_unique<TFMPlayList>())->FMName = "Old";
        // Category 2 makes an FM load send "type=2", the hot lists.
        FInfo->FMLists.Category = 2;
        FTarget = std::make_unique<TPlayList>();
        FTarget->Add(std::make_unique<TTrack>())->TrackID = "kept";
        FAnswer = "unset";
        ClearLocalTable(TableMyPlayList);
        ClearLocalTable(TableDefaultList);
        FKey = op == TOp::RandomBatch ? RandomListName : "全部歌曲";
        const char* table = op == TOp::RandomBatch ? TableDefaultList : TableMyPlayList;
        // "s1" under the loader's key and "o1" under "Other" show afterwards whether the table was
        // kept, emptied or refilled.
        Store(table, FKey, {"s1"});
        Store(table, "Other", {"o1"});
        Session.Lists.ListMode = op == TOp::Genres || op == TOp::RandomBatch ? 2 : 1;
        Session.Lists.CurrentFolderId = "101";
        Session.Lists.CurrentListKey = FKey;
        // With the cache invalid every load goes to the service, so the armed fault is always met.
        Session.Lists.LocalCacheValid = false;
    }

    void Start(TOp op) {
        // Reset before the worker starts, so RunUntil and TearDown wait for this run's callback
        // and not an earlier one.
        FDone = false;
        switch (op) {
        case TOp::Folders:
        case TOp::Genres:
        case TOp::FMLists:
        case TOp::FMOwners: {
            TShowInfoThread* w = op == TOp::Folders || op == TOp::Genres
                                     ? TShowInfoThread::CreatePlayLists(Session.ListRequest(), true)
                                     : TShowInfoThread::CreateFMLists(Session.Service, FInfo->FMLists.Category);
            w->OnDone = [this](TShowInfoThread& done) {
                // The playlists are applied only for a worker of kind 1. The FM lists are applied
                // for every kind, and then the run is marked done.
                if (done.Kind == 1) ApplyPlayLists(FInfo->PlayLists, std::move(done.PlayLists));
                ApplyFMLists(FInfo->FMLists, std::move(done.FMLists));
                FDone = true;
            };
            w->Start();
            break;
        }
        case TOp::PlaylistContent:
        case TOp::TrackDetails:
        case TOp::RandomBatch:
            // FTarget moves into the worker and comes back only through OnDone, so it is null
            // while the worker runs. Snapshot may be called only after FDone.
            FDetail = std::make_unique<TShowDetailInfoThread>(op == TOp::RandomBatch ? 12 : 1, Session.ListRequest(),
                                                              std::move(FTarget));
            FDetail->OnDone = [this](TShowDetailInfoThread& done) {
                FTarget = std::move(done.Result);
                Session.Lists.LocalCacheValid = done.CacheValidAfter;
                FDone = true;
            };
            FDetail->Start();
            break;
        case TOp::MediaAddress:
            // FLibrary is ordered, so this asks for the media address of the smallest library id.
            TGetMp3Url::Run(TrackMediaUrl(Session.Service, FLibrary.begin()->first), [this](TGetMp3Url& w) {
                FAnswer = w.Answer;
                FDone = true;
            });
            break;
        }
    }

    // Track ids, marked "+names" when every track carries the library's name
    // for its id; a random batch (different from run to run) is shown as a
    // count of distinct library tracks.
    std::string Tracks(const TObjList<TTrack>& list, bool asSet) {
        // An empty list never counts as library. A list holding "kept" or "Stored" rows fails the
        // name comparison.
        const bool library = !list.Empty() && std::all_of(list.begin(), list.end(), [&](const auto& t) {
            const auto it = FLibrary.find(t->TrackID);
            return it != FLibrary.end() && it->second == t->TrackName;
        });
        const auto ids = TrackIdsOf(list);
        if (asSet && library && std::set<std::string>(ids.begin(), ids.end()).size() == ids.size())
            return std::to_string(ids.size()) + " library tracks";
        // Ids joined, plus "+names" when every name matches the library, for example "s1" for a
        // stored row and "" for an empty list.
        return Join(ids) + (library ? "+names" : "");
    }
    std::string Table(const char* table, const std::string& key, bool asSet) {
        TPlayList rows;
        ReadLocalTracks(table, key, rows);
        return Tracks(rows, asSet);
    }

    // What the records and tables hold after a run.
    std::string Snapshot(TOp op) {
        std::string out;
        switch (op) {
        case TOp::Folders:
        case TOp::Genres:
            // Each playlist becomes "id=name|", with "(FM)" for FM entries, followed by "fetched"
            // or "not fetched". The prepared entry shows as "=Old|".
            for (const auto& l : FInfo->PlayLists) out += l->PlayListID + "=" + l->Name + (l->IsFM ? "(FM)" : "") + "|";
            return out + (FInfo->PlayLists.Fetched ? "fetched" : "not fetched");
        case TOp::FMLists:
        case TOp::FMOwners:
            for (const auto& f : FInfo->FMLists)
                out += f->FMID + "=" + f->FMName + "/" + f->OwnerName + "/" + f->ListenCount + "/" + f->ImageUrl + "|";
            return out;
        case TOp::PlaylistContent:
        case TOp::TrackDetails:
        case TOp::RandomBatch: {
            const char* table = op == TOp::RandomBatch ? TableDefaultList : TableMyPlayList;
            const bool asSet = op == TOp::RandomBatch;
            return "list=" + Tracks(*FTarget, asSet) + " table=" + Table(table, FKey, asSet) +
                   " other=" + Table(table, "Other", false) + " cache=" + (Session.Lists.LocalCacheValid ? "valid" : "cleared") +
                   " idle=" + (Session.Lists.ListLoaderIdle ? "yes" : "no");
        }
        case TOp::MediaAddress: {
            pugi::xml_document doc;
            // An empty answer and an answer that fails to parse are told apart, because the
            // garbage case hands over a body that does not parse.
            if (FAnswer.empty()) return "no answer";
            if (!LoadServiceXml(FAnswer, doc)) return "unreadable answer";
            return "path=" + NodeText(doc.document_element().child("path"));
        }
        }
        return out;
    }

    // What a failed run leaves, as the loaders define it.
    std::string FailedSnapshot(TOp op, const TFaultCase& fault) {
        switch (op) {
        case TOp::Folders:
        case TOp::Genres:
            // The prepared "Old" entry with its empty id remains, and the collection is still
            // marked fetched.
            return "=Old|fetched";
        case TOp::FMLists:
            return "=Old///|";
        case TOp::FMOwners:
            // A marker, not a snapshot. The test replaces it with the normal snapshot after
            // emptying each owner field.
            return "nameless"; // the lists as a normal run has them, without owner names
        case TOp::PlaylistContent:
            return "list=kept table=s1 other=o1 cache=cleared idle=yes";
        case TOp::RandomBatch:
            return "list=kept table=s1 other=o1 cache=cleared idle=yes";
        case TOp::TrackDetails:
            // The content arrived: list and table were emptied for the refill.
            return "list= table= other= cache=valid idle=yes";
        case TOp::MediaAddress:
            // The worker hands over whatever body arrived.
            return fault.Arrives ? "unreadable answer" : "no answer";
        }
        return {};
    }

    // Runs the worker while another thread asks the UI loop for a call; for
    // a stalled answer the call is made while the worker waits for it.
    void RunWorker(const TOpCase& op, bool stalls) {
        const std::size_t mark = Service->LogLines().size();
        bool heartbeat = false, doneAtHeartbeat = false, stalledSeen = !stalls;
        Start(op.Op);
        // The poster asks the UI loop for a call from another thread. For a stall it first waits,
        // up to 1000 polls of 10 ms, until the faulty request shows in the log; otherwise
        // stalledSeen starts true and it posts at once.
        std::thread poster([&] {
            const std::string line = std::string("GET ") + op.FaultPath + "?";
            for (int i = 0; i < 1000 && !stalledSeen; ++i) {
                for (const auto& l : Service->LogSince(mark))
                    if (l.rfind(line, 0) == 0) stalledSeen = true;
                if (!stalledSeen) std::this_thread::sleep_for(10ms);
            }
            RunOnUiThread([&] {
                heartbeat = true;
                // Records whether the worker had already finished when the UI loop ran the posted
                // call.
                doneAtHeartbeat = FDone;
            });
        });
        // Both conditions are required: the worker finished and the UI loop ran the posted call,
        // within WorkerLimit.
        const bool ended = Loop.RunUntil([&] { return FDone && heartbeat; }, WorkerLimit);
        // The poster captures this frame's locals by reference, so it is joined before anything
        // else reads them or the frame ends.
        poster.join();
        EXPECT_TRUE(ended) << "the worker ends and the UI loop runs";
        if (stalls) {
            EXPECT_TRUE(stalledSeen);
            // During a stall the posted call must run before the worker finishes, which shows the
            // UI loop kept turning while the worker waited on the network.
            EXPECT_FALSE(doneAtHeartbeat) << "the UI ran while the worker waited";
        }
        // If RunUntil timed out, this waits again for the callback, so freeing FDetail cannot
        // remove a running worker.
        Loop.RunUntil([&] { return FDone; }, 60s);
        FDetail.reset();
    }

    TUiLoop Loop;
    std::map<std::string, std::string> FLibrary; // id -> name of every library track
    std::unique_ptr<TUserInfo> FInfo;
    std::unique_ptr<TPlayList> FTarget;
    std::unique_ptr<TShowDetailInfoThread> FDetail;
    std::string FAnswer;
    std::string FKey;
    // Starts true so TearDown does not wait when a test never started a worker.
    bool FDone = true;
};

TEST_P(DevServiceFaultTest, BadAnswersLeaveTheRecordsAsTheLoaderDefinesAndTheUiRuns) {
    const TOpCase& op = GetParam();
    Prepare(op.Op);
    RunWorker(op, false);
    const std::string normal = Snapshot(op.Op);
    // The baseline must differ from every failure outcome and must hold neither "kept" nor "Old".
    // A fault that changed nothing would otherwise pass as a failure.
    for (const auto& c : FaultCases) ASSERT_NE(normal, FailedSnapshot(op.Op, c)) << "a normal run loads data";
    ASSERT_EQ(normal.find("kept"), std::string::npos) << normal;
    ASSERT_EQ(normal.find("Old"), std::string::npos) << normal;

    for (const auto& c : FaultCases) {
        SCOPED_TRACE(c.Name);
        Prepare(op.Op);
        if (c.Mode) {
            Service->Fault(op.FaultPath, c.Mode);
        } else {
            std::string& address = Session.Service.*op.Address;
            // FreePort gives a port where nothing listens, which makes the connection refused.
            const std::string dead = "http://127.0.0.1:" + std::to_string(FreePort()) + "/";
            ASSERT_EQ(address.rfind(Service->Base(), 0), 0u) << address;
            address = dead + address.substr(Service->Base().size());
        }
        const auto started = std::chrono::steady_clock::now();
        RunWorker(op, c.Stalls);
        if (c.Stalls) {
            // The stall mode holds the answer for 30 seconds, so finishing under WorkerLimit means
            // the client's own time-out ended the wait.
            EXPECT_LT(std::chrono::steady_clock::now() - started, WorkerLimit) << "ended by the stall time-out";
        }
        Service->ClearFaults();
        std::string expected = c.Outcome == TOutcome::Normal ? normal : FailedSnapshot(op.Op, c);
        // Per entry the first match is "/owner/listens/", which becomes "//listens/".
        // "7=N/u1/9/..." becomes "7=N//9/...". A later "//host/" match in the image address
        // rewrites to itself.
        if (expected == "nameless") expected = std::regex_replace(normal, std::regex("/[^/|]*/([^/|]*)/"), "//$1/");
        EXPECT_EQ(Snapshot(op.Op), expected);
    }
}

// Each instance is named by its operation's Name, so a failure reports which request misbehaved.
INSTANTIATE_TEST_SUITE_P(Operations, DevServiceFaultTest, ::testing::ValuesIn(OpCases),
                         [](const ::testing::TestParamInfo<TOpCase>& info) { return std::string(info.param.Name); });

} // namespace
} // namespace tavimo::test
