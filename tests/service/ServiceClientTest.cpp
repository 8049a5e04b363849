// The service client against a real HTTP server on loopback: request
// addresses, answer mapping, batching, local caching and bad answers.
#include "service/Session.h"
#include "ServiceFixture.h"

#include "service/ServiceRequest.h"

#include <regex>

namespace tavimo::test {
namespace {

// ---------------------------------------------------------------------------
// Addresses

TEST(ServiceUrlTest, FillsPlaceholdersInOrderAfterTheBase) {
    // Each case is a base, a template with printf-style placeholders, the values that fill them in
    // order, and the full address expected.
    struct TCase {
        std::string base, tmpl;
        std::vector<TUrlValue> values;
        std::string expected;
    };
    // The last cases fix the edge rules: a placeholder with no value left becomes empty, "%%"
    // gives one percent sign, a lone trailing "%" stays, an empty base leaves an absolute template
    // alone, and the base is joined to the template with no separator added.
    const TCase cases[] = {
        {"http://h/musiclib/rest/",
         "track/getTrack?trackIds=%s&format=xml",
         {"1,2,3"},
         "http://h/musiclib/rest/track/getTrack?trackIds=1,2,3&format=xml"},
        {"http://h/playlist/",
         "getFMInfo?type=%d&page=%d&row=%d",
         {3, 1, 15},
         "http://h/playlist/getFMInfo?type=3&page=1&row=15"},
        // ids and the account id go in as they are
        {"b/", "x?ascription=%s", {"a@b.com"}, "b/x?ascription=a@b.com"},
        {"", "http://abs/?ids=%s&format=xml", {"u1,u2"}, "http://abs/?ids=u1,u2&format=xml"},
        {"b/", "a=%s&b=%s", {"1"}, "b/a=1&b="},
        {"b/", "p%%20=%s&q=%", {"v"}, "b/p%20=v&q=%"},
        {"b", "?x", {}, "b?x"},
    };
    // The template is streamed into the failure message so a failing row can be told apart.
    for (const auto& c : cases) EXPECT_EQ(ServiceUrl(c.base, c.tmpl, c.values), c.expected) << c.tmpl;
}

TEST_F(ServiceTest, DefaultAddressesUseThePlaylistAndLibraryBases) {
    // The content answer carries every id as one comma-joined TrackID, so the loader sends them
    // together as the trackIds of one detail request, the second one recorded.
    Server.OnXml("/playlist/getFileList!skype", "<r><results><Track><TrackID>a,b</TrackID></Track></results></r>");
    Server.OnXml("/musiclib/rest/track/getTrack", TracksAnswer({"a", "b"}));
    Server.OnXml("/playlist/getFolder", "<r><results/></r>");
    Session.Lists.CurrentFolderId = "F42";
    Session.Lists.CurrentListKey = "Mine";
    TPlayList list;
    // As in every load in this file, the result of LoadListTracks is stored back into
    // LocalCacheValid, which later tests check.
    Session.Lists.LocalCacheValid = LoadListTracks(list, Session.ListRequest());
    TUserPlayLists lists;
    LoadPlayLists(lists, Session.ListRequest());

    // Requests are recorded in arrival order as path plus query; Random changes from call to call,
    // so those addresses are matched by pattern.
    const auto requests = Server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(std::regex_match(
        requests[0],
        std::regex(R"(/playlist/getFileList!skype\?folderId=F42&ascription=user@tavimo\.local&Random=\d+)")))
        << requests[0];
    EXPECT_EQ(requests[1], "/musiclib/rest/track/getTrack?trackIds=a,b&format=xml");
    EXPECT_TRUE(
        std::regex_match(requests[2], std::regex(R"(/playlist/getFolder\?ascription=user@tavimo\.local&Random=\d+)")))
        << requests[2];
    // TrackMediaUrl only builds an address, under the library base, and adds its own Random value.
    EXPECT_TRUE(std::regex_match(
        TrackMediaUrl(Session.Service, "t9"),
        std::regex(Server.Base() + R"(musiclib/rest/track/getTrackMediaUrl\?trackId=t9&format=xml&Random=\d+)")));
    // An id as an answer gave it stays one value of the address.
    EXPECT_TRUE(std::regex_match(
        TrackMediaUrl(Session.Service, "a b&format=json"),
        std::regex(Server.Base() +
                   R"(musiclib/rest/track/getTrackMediaUrl\?trackId=a\+b%26format%3Djson&format=xml&Random=\d+)")));
}

TEST_F(ServiceTest, AConfiguredLibraryBaseServesBothBases) {
    // The per-user file is made from the shared one at the next reading.
    WriteSharedSetting("webServices", "SkpyUserurl", Server.Base() + "custom/");
    // Deleting the per-user file makes ReadSettings rebuild it from the shared file just written,
    // so the configured library base takes effect.
    std::filesystem::remove(Home.File("Users/" + AccountPart(Session.SignedInUserId) + "_config.ini"));
    Session.Service = ReadSettings().Config;
    // The one configured key sets the playlist base as well, so both the content and the detail
    // request must go under custom/.
    ASSERT_EQ(Session.Service.SkpyUserurlPlaylist, Server.Base() + "custom/");
    Session.Service.SkpyUserurlFMDJ = Server.Base() + "playlist/";
    Server.OnXml("/custom/getFileList!skype", "<r><results><Track><TrackID>a</TrackID></Track></results></r>");
    Server.OnXml("/custom/track/getTrack", TracksAnswer({"a"}));
    Session.Lists.CurrentFolderId = "F1";
    TPlayList list;
    Session.Lists.LocalCacheValid = LoadListTracks(list, Session.ListRequest());
    // Exactly two requests, both under custom/, show that neither default base was used.
    ASSERT_EQ(Server.RequestCount(), 2u);
    EXPECT_EQ(Server.RequestsTo("/custom/getFileList!skype").size(), 1u);
    EXPECT_EQ(Server.RequestsTo("/custom/track/getTrack").size(), 1u);
    EXPECT_EQ(list.Count(), 1u);
}

// ---------------------------------------------------------------------------
// Reading answers

TEST(ServiceXmlTest, GbFamilyDocumentsAreReadAsUtf8) {
    // The same GB-family bytes are declared under three encoding names in mixed case; each must be
    // converted so the fields equal the UTF-8 literals.
    for (const char* encoding : {"GBK", "gb2312", "GB18030"}) {
        const std::string answer = std::string("<?xml version=\"1.0\" encoding=\"") + encoding +
                                   "\"?><r><tracks><track><TrackName>\xC7\xE7\xCC\xEC</TrackName>"
                                   "<ArtistNameList>\xD6\xDC\xBD\xDC\xC2\xD7</ArtistNameList></track></tracks></r>";
        pugi::xml_document doc;
        ASSERT_TRUE(LoadServiceXml(answer, doc)) << encoding;
        // ReadTrackItem gets the first child of tracks and reads its fields by element name.
        const TTrack track = ReadTrackItem(doc.document_element().child("tracks").first_child());
        EXPECT_EQ(track.TrackName, "晴天") << encoding;
        EXPECT_EQ(track.ArtistNameList, "周杰伦") << encoding;
    }
    // Single quotes, and UTF-8 text left as it is.
    pugi::xml_document doc;
    // Here the declaration uses single quotes and a lower-case encoding name, and the text must
    // still be converted.
    ASSERT_TRUE(LoadServiceXml("<?xml version='1.0' encoding='gbk'?><r>\xD2\xB6\xBB\xDD\xC3\xC0</r>", doc));
    EXPECT_EQ(NodeText(doc.document_element()), "叶惠美");
    // A document declared as UTF-8 must pass through without a second conversion.
    ASSERT_TRUE(LoadServiceXml("<?xml version=\"1.0\" encoding=\"utf-8\"?><r>叶惠美</r>", doc));
    EXPECT_EQ(NodeText(doc.document_element()), "叶惠美");
}

TEST(ServiceXmlTest, BrokenAnswersAreUnreadable) {
    // An empty body, plain text, unclosed elements, a declaration with no root, an unclosed html
    // page and NUL bytes must all be refused.
    for (const std::string& answer :
         {std::string(), std::string("garbage"), std::string("<r><tracks><track>"),
          std::string("<?xml version=\"1.0\"?>"), std::string("<html><body>Error</body>"), std::string("\0\0\0", 3)}) {
        pugi::xml_document doc;
        EXPECT_FALSE(LoadServiceXml(answer, doc)) << answer;
    }
}

TEST(ServiceXmlTest, FieldsTakeAllTextOfTheFirstChildOfThatName) {
    pugi::xml_document doc;
    // Text and CDATA joined in document order, with the entity resolved: "x" + "<y>" + "&z" gives
    // "x<y>&z", and the second A is ignored.
    ASSERT_TRUE(LoadServiceXml("<r><i><A>x<![CDATA[<y>]]>&amp;z</A><A>second</A></i></r>", doc));
    const pugi::xml_node item = doc.document_element().child("i");
    EXPECT_EQ(ItemField(item, "A"), "x<y>&z");
    // A missing field reads as an empty string, not as a failure.
    EXPECT_EQ(ItemField(item, "Missing"), "");
    EXPECT_FALSE(IsErrorAnswer(doc));
    // IsErrorAnswer finds an err element under whatever root the answer has; the first document
    // had none.
    ASSERT_TRUE(LoadServiceXml("<anything><err code=\"3\"/></anything>", doc));
    EXPECT_TRUE(IsErrorAnswer(doc));
}

// Text is collected in document order at any depth a real answer has; a
// document nested deeper is refused, however deep (200,000 levels overflowed
// the stack of a recursive reader).
TEST(ServiceXmlTest, NestingDepthIsLimited) {
    // Wraps inner in the given number of nested a elements.
    const auto nested = [](int levels, const std::string& inner) {
        std::string open, close;
        for (int i = 0; i < levels; ++i) {
            open += "<a>";
            close += "</a>";
        }
        return open + inner + close;
    };
    pugi::xml_document doc;
    // With the root at level 1, r and f take two levels, so the innermost b sits at level
    // MaxAnswerNesting, the deepest accepted; text from every level joins to "12345".
    ASSERT_TRUE(LoadServiceXml("<r><f>1" + nested(MaxAnswerNesting - 3, "2<b>3</b>") + "4<c/>5</f></r>", doc));
    EXPECT_EQ(ItemField(doc.document_element(), "f"), "12345");
    // r plus MaxAnswerNesting - 1 a elements is exactly MaxAnswerNesting levels, still accepted.
    ASSERT_TRUE(LoadServiceXml("<r>" + nested(MaxAnswerNesting - 1, "x") + "</r>", doc));
    EXPECT_EQ(NodeText(doc.document_element()), "x");
    // One level more is refused, and so is 200,000; a refused load also leaves doc with no
    // document element, so nothing from the earlier good load remains.
    for (const int levels : {MaxAnswerNesting, MaxAnswerNesting + 1, 200000}) {
        EXPECT_FALSE(LoadServiceXml("<r>" + nested(levels, "x") + "</r>", doc)) << levels;
        EXPECT_FALSE(doc.document_element());
    }
}

// ---------------------------------------------------------------------------
// Bad answers, one table for every operation

enum class TFault {
    EmptyBody,
    Garbage,
    Http500,
    BrokenTransfer,
    TruncatedXml,
    Huge,
    ErrorElement,
    Refused,
    DeepNesting
};

struct TFaultCase {
    const char* name;
    TFault fault;
};

// One shared table, so every loader meets every fault, and the names show up in the trace of a
// failing case.
const TFaultCase FaultCases[] = {
    {"empty body", TFault::EmptyBody},
    {"garbage", TFault::Garbage},
    {"HTTP 500", TFault::Http500},
    {"broken transfer", TFault::BrokenTransfer},
    {"truncated XML", TFault::TruncatedXml},
    {"50 MB of garbage", TFault::Huge},
    {"error element", TFault::ErrorElement},
    {"refused connection", TFault::Refused},
    {"200,000 nested elements", TFault::DeepNesting},
};

// Makes path answer with the fault; a refused connection points every base
// at a port where nothing listens.
void ApplyFault(TFixtureServer& server, TSession& session, const std::string& path, TFault fault,
                const std::string& goodAnswer) {
    switch (fault) {
    case TFault::EmptyBody:
        server.OnXml(path, "");
        break;
    case TFault::Garbage:
        server.OnXml(path, "\x01\x02 this is not <xml");
        break;
    case TFault::Http500:
        // A good body with status 500, so the status alone must cause the refusal.
        server.OnXml(path, goodAnswer, 500);
        break;
    case TFault::BrokenTransfer:
        server.OnTruncated(path, goodAnswer);
        break;
    case TFault::TruncatedXml:
        // Half of a good answer: it starts as valid XML but never closes its elements.
        server.OnXml(path, goodAnswer.substr(0, goodAnswer.size() / 2));
        break;
    case TFault::Huge:
        // Streams 50 MiB (50 << 20 bytes) of 'x' in chunks of at most 64 KiB (1 << 16); the
        // provider returns true to keep the transfer going.
        server.On(path, [](const httplib::Request&, httplib::Response& res) {
            static const std::string chunk(1u << 16, 'x');
            res.set_content_provider(50u << 20, "text/xml", [](size_t, size_t length, httplib::DataSink& sink) {
                sink.write(chunk.data(), std::min(length, chunk.size()));
                return true;
            });
        });
        break;
    case TFault::ErrorElement:
        server.OnXml(path, "<?xml version=\"1.0\"?><r><err code=\"500\"/></r>");
        break;
    case TFault::DeepNesting: {
        // The good answer with its first field nested 200,000 levels deep
        // (about 1.4 MB): reading that field's text used to overflow the stack.
        std::string answer = goodAnswer;
        std::string nest;
        // 200,000 opening tags of 3 bytes plus 200,000 closing tags of 4 bytes make 1,400,000
        // bytes, reserved up front so the string grows only once.
        nest.reserve(1400000);
        for (int i = 0; i < 200000; ++i) nest += "<n>";
        for (int i = 0; i < 200000; ++i) nest += "</n>";
        // The nest goes just before the first closing tag, which in these answers ends the first
        // field, so it lands inside that field's text.
        answer.insert(answer.find("</"), nest);
        server.OnXml(path, answer);
        break;
    }
    case TFault::Refused: {
        // The session's whole config is replaced here, which is why the loops reset
        // Session.Service with DefaultSystemConfigAt(Server.Base()) before each case.
        const std::string dead = "http://127.0.0.1:" + std::to_string(FreePort()) + "/";
        session.Service = DefaultSystemConfigAt(dead);
        break;
    }
    }
}

// ---------------------------------------------------------------------------
// Playlists and genres

const char* FolderAnswer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><results>"
    "<folder><favoriteId>11</favoriteId><isFM>false</isFM><favoriteName>Rock</favoriteName></folder>"
    "<folder><favoriteId>12</favoriteId><isFM>TRUE</isFM><favoriteName>A</favoriteName></folder>"
    "<folder><favoriteId>13</favoriteId><favoriteName>老歌</favoriteName></folder>"
    "</results></root>";

TEST_F(ServiceTest, FolderAnswerBecomesPlaylistsAndTheRandomEntry) {
    Server.OnXml("/playlist/getFolder", FolderAnswer);
    TUserPlayLists lists;
    LoadPlayLists(lists, Session.ListRequest());
    EXPECT_TRUE(lists.Fetched);
    ASSERT_EQ(lists.Count(), 4u);
    // isFM is compared ignoring case ("TRUE" counts), a missing isFM means false, an FM folder
    // gets " *" after its name, and a fixed random entry with id 999999 comes last.
    const std::vector<std::tuple<std::string, std::string, bool>> expected = {
        {"11", "Rock", false}, {"12", "A *", true}, {"13", "老歌", false}, {"999999", "zuvoze", false}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(lists[i]->PlayListID, std::get<0>(expected[i]));
        EXPECT_EQ(lists[i]->Name, std::get<1>(expected[i]));
        EXPECT_EQ(lists[i]->IsFM, std::get<2>(expected[i]));
    }
    // The Random value sent with the folder request stays within 0 to 98.
    const int random = std::stoi(QueryValue(Server.Requests().at(0), "Random"));
    EXPECT_GE(random, 0);
    EXPECT_LE(random, 98);
}

TEST_F(ServiceTest, GenreAnswerBecomesPlaylistsWithoutTheRandomEntry) {
    // ListMode 2 loads the genre library instead of the folders and adds no random entry.
    Session.Lists.ListMode = 2;
    Server.OnXml("/musiclib/rest/genre/getgenreLib",
                 "<r><genres><g><ID>g1</ID><Name>流行</Name></g><g><ID>g2</ID><Name>Jazz</Name></g></genres></r>");
    TUserPlayLists lists;
    LoadPlayLists(lists, Session.ListRequest());
    EXPECT_TRUE(lists.Fetched);
    ASSERT_EQ(lists.Count(), 2u);
    EXPECT_EQ(lists[0]->PlayListID, "g1");
    EXPECT_EQ(lists[0]->Name, "流行");
    EXPECT_EQ(lists[1]->Name, "Jazz");
    ASSERT_EQ(Server.RequestCount(), 1u);
    EXPECT_TRUE(std::regex_match(
        Server.Requests()[0],
        std::regex(R"(/musiclib/rest/genre/getgenreLib\?ascription=user@tavimo\.local&Random=\d\d?&format=xml)")));
}

TEST_F(ServiceTest, PlaylistLoadsThatFailKeepTheCollectionAndSetFetched) {
    // Every fault in both modes: the "Old" entry must survive, and Fetched is set even though the
    // load failed.
    for (const int mode : {1, 2}) {
        for (const auto& c : FaultCases) {
            SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(mode));
            // Reset on every pass, because the refused-connection case replaces the whole config.
            Session.Service = DefaultSystemConfigAt(Server.Base());
            Session.Lists.ListMode = mode;
            const std::string path = mode == 1 ? "/playlist/getFolder" : "/musiclib/rest/genre/getgenreLib";
            ApplyFault(Server, Session, path, c.fault, FolderAnswer);
            TUserPlayLists lists;
            lists.Add(std::make_unique<TPlayList>())->Name = "Old";
            LoadPlayLists(lists, Session.ListRequest());
            EXPECT_TRUE(lists.Fetched);
            ASSERT_EQ(lists.Count(), 1u);
            EXPECT_EQ(lists[0]->Name, "Old");
        }
    }
    // An answer without its data element keeps the collection as well.
    Session.Service = DefaultSystemConfigAt(Server.Base());
    Session.Lists.ListMode = 1;
    // In mode 1 the answer needs its results element; one holding only genres has none, so nothing
    // is read.
    Server.OnXml("/playlist/getFolder", "<r><genres/></r>");
    TUserPlayLists lists;
    lists.Add(std::make_unique<TPlayList>());
    LoadPlayLists(lists, Session.ListRequest());
    EXPECT_EQ(lists.Count(), 1u);
    EXPECT_TRUE(lists.Fetched);
}

// ---------------------------------------------------------------------------
// Track lists

// Answers each detail request with the tracks it asked for; the ids listed
// in failing make their batch answer HTTP 500.
void ServeDetails(TFixtureServer& server, const std::vector<std::string>& failing = {}) {
    // Splits trackIds at commas and answers with exactly those tracks; a single failing id fails
    // its whole batch with status 500 and no body.
    server.On("/musiclib/rest/track/getTrack", [failing](const httplib::Request& req, httplib::Response& res) {
        std::vector<std::string> ids;
        SplitAt(req.get_param_value("trackIds"), ',', ids);
        for (const auto& id : ids)
            if (std::find(failing.begin(), failing.end(), id) != failing.end()) {
                res.status = 500;
                return;
            }
        res.set_content(TracksAnswer(ids), "text/xml");
    });
}

// Builds the form a content answer takes: one Track element whose TrackID holds all ids,
// comma-joined.
std::string ContentAnswer(const std::vector<std::string>& ids) {
    return "<?xml version=\"1.0\"?><r><results><Track><TrackID>" + Join(ids) + "</TrackID></Track></results></r>";
}

TEST_F(ServiceTest, PlaylistOf120TracksIsFetchedInBatchesOf50) {
    const auto ids = Ids(0, 120);
    Server.OnXml("/playlist/getFileList!skype", ContentAnswer(ids));
    ServeDetails(Server);
    // A row under another key shows that a load with the cache invalid empties the whole table
    // before storing.
    Store(TableMyPlayList, "Other", {"x1"});
    Session.Lists.CurrentFolderId = "777";
    Session.Lists.CurrentListKey = "My list";
    Session.Lists.LocalCacheValid = false;
    TPlayList list;
    Session.Lists.LocalCacheValid = LoadListTracks(list, Session.ListRequest());

    const auto details = Server.RequestsTo("/musiclib/rest/track/getTrack");
    ASSERT_EQ(details.size(), 3u);
    // 120 ids go out as batches of 50, 50 and 20, in order, one request each.
    const std::vector<std::vector<std::string>> batches = {Ids(0, 50), Ids(50, 50), Ids(100, 20)};
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(details[i], "/musiclib/rest/track/getTrack?trackIds=" + Join(batches[i]) + "&format=xml");
    EXPECT_EQ(TrackIdsOf(list), ids);
    EXPECT_EQ(list[119]->ArtistNameList, "Artist t119");
    // The fetched ids are stored under CurrentListKey in the playlist table.
    EXPECT_EQ(StoredIds(TableMyPlayList, "My list"), ids);
    EXPECT_TRUE(StoredIds(TableMyPlayList, "Other").empty()); // emptied before the refill
    EXPECT_TRUE(Session.Lists.LocalCacheValid);
    // ListLoaderIdle must be set again once the load returns.
    EXPECT_TRUE(Session.Lists.ListLoaderIdle);
}

TEST_F(ServiceTest, AFailedDetailBatchIsSkipped) {
    Server.OnXml("/playlist/getFileList!skype", ContentAnswer(Ids(0, 120)));
    // t60 falls in the second batch (ids 50 to 99), so that whole batch is lost: the list keeps 0
    // to 49 and 100 to 119, and the third batch is still requested.
    ServeDetails(Server, {"t60"});
    Session.Lists.CurrentListKey = "L";
    TPlayList list;
    Session.Lists.LocalCacheValid = LoadListTracks(list, Session.ListRequest());
    std::vector<std::string> expected = Ids(0, 50);
    for (const auto& id : Ids(100, 20)) expected.push_back(id);
    EXPECT_EQ(TrackIdsOf(list), expected);
    EXPECT_EQ(Server.RequestsTo("/musiclib/rest/track/getTrack").size(), 3u);
}

TEST_F(ServiceTest, EmptyPlaylistLeavesTheListEmptyAndTheTableAlone) {
    // An empty TrackID means no ids: the list is cleared, no detail request is sent, rows under
    // other keys stay, and the load returns false.
    Server.OnXml("/playlist/getFileList!skype", "<r><results><Track><TrackID></TrackID></Track></results></r>");
    ServeDetails(Server);
    Store(TableMyPlayList, "Other", {"x1", "x2"});
    Session.Lists.LocalCacheValid = false;
    Session.Lists.CurrentListKey = "Empty";
    TPlayList list;
    list.Add(std::make_unique<TTrack>());
    Session.Lists.LocalCacheValid = LoadListTracks(list, Session.ListRequest());
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(StoredIds(TableMyPlayList, "Other").size(), 2u);
    EXPECT_FALSE(Session.Lists.LocalCacheValid);
    EXPECT_EQ(Server.RequestCount(), 1u);
}

TEST_F(ServiceTest, RandomBatchIsLoadedAndReplacesTheStoredBatch) {
    // Mode 2 with the random list key uses the random endpoint with size 25; its answer already
    // holds full tracks, so no detail request follows.
    Session.Lists.ListMode = 2;
    Session.Lists.CurrentListKey = RandomListName;
    Session.Lists.LocalCacheValid = false;
    Store(TableDefaultList, RandomListName, {"old1", "old2"});
    Server.OnXml("/musiclib/rest/trackGroup/getRandTrack", TracksAnswer(Ids(0, 25)));
    TPlayList list;
    Session.Lists.LocalCacheValid = LoadListTracks(list, Session.ListRequest());
    ASSERT_EQ(Server.RequestCount(), 1u);
    EXPECT_TRUE(std::regex_match(Server.Requests()[0],
                                 std::regex(R"(/musiclib/rest/trackGroup/getRandTrack\?format=xml&r=\d+&size=25)")));
    EXPECT_EQ(TrackIdsOf(list), Ids(0, 25));
    // The new batch replaces what was stored under the key, so old1 and old2 are gone.
    EXPECT_EQ(StoredIds(TableDefaultList, RandomListName), Ids(0, 25));
    EXPECT_TRUE(Session.Lists.LocalCacheValid);
}

TEST_F(ServiceTest, GbkRandomBatchIsStoredAsUtf8) {
    Session.Lists.ListMode = 2;
    Session.Lists.CurrentListKey = RandomListName;
    Server.OnXml("/musiclib/rest/trackGroup/getRandTrack",
                 "<?xml version=\"1.0\" encoding=\"GBK\"?><r><tracks><t><TrackID>1</TrackID>"
                 "<TrackName>\xC7\xE7\xCC\xEC</TrackName><AlbumName>\xD2\xB6\xBB\xDD\xC3\xC0</AlbumName>"
                 "<ArtistNameList>\xD6\xDC\xBD\xDC\xC2\xD7</ArtistNameList></t></tracks></r>");
    TPlayList list;
    Session.Lists.LocalCacheValid = LoadListTracks(list, Session.ListRequest());
    ASSERT_EQ(list.Count(), 1u);
    EXPECT_EQ(list[0]->TrackName, "晴天");
    EXPECT_EQ(list[0]->AlbumName, "叶惠美");
    TPlayList stored;
    // Reading the table back shows the stored text is UTF-8 as well.
    ASSERT_TRUE(ReadLocalTracks(TableDefaultList, RandomListName, stored));
    EXPECT_EQ(stored[0]->ArtistNameList, "周杰伦");
}

TEST_F(ServiceTest, LocalTablesAnswerFirstWhileTheCacheIsValid) {
    // Only a valid cache with rows stored for the key answers from the table; every other case
    // must go to the network.
    struct TCase {
        const char* name;
        int mode;
        bool cacheValid;
        bool rowsForKey;
        bool expectRequest;
    };
    const TCase cases[] = {
        {"playlist, cache valid, rows present", 1, true, true, false},
        {"playlist, cache valid, no rows", 1, true, false, true},
        {"playlist, cache invalid", 1, false, true, true},
        {"random, cache valid, rows present", 2, true, true, false},
        {"random, cache valid, no rows", 2, true, false, true},
        {"random, cache invalid", 2, false, true, true},
    };
    Server.OnXml("/playlist/getFileList!skype", ContentAnswer({"n1", "n2"}));
    Server.OnXml("/musiclib/rest/trackGroup/getRandTrack", TracksAnswer({"n1", "n2"}));
    ServeDetails(Server);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const char* table = c.mode == 1 ? TableMyPlayList : TableDefaultList;
        // Tables and recorded requests are reset so that nothing carries over from the previous
        // case.
        ClearLocalTable(TableMyPlayList);
        ClearLocalTable(TableDefaultList);
        Server.ClearRequests();
        Store(table, "Other", {"o1"});
        if (c.rowsForKey) Store(table, "Key", {"s1", "s2", "s3"});
        Session.Lists.ListMode = c.mode;
        Session.Lists.CurrentListKey = "Key";
        Session.Lists.LocalCacheValid = c.cacheValid;

        TPlayList list;
        Session.Lists.LocalCacheValid = LoadListTracks(list, Session.ListRequest());
        EXPECT_EQ(Server.RequestCount() > 0, c.expectRequest);
        if (!c.expectRequest) {
            EXPECT_EQ(TrackIdsOf(list), (std::vector<std::string>{"s1", "s2", "s3"}));
            continue;
        }
        EXPECT_EQ(TrackIdsOf(list), (std::vector<std::string>{"n1", "n2"}));
        // Only a load after the cache was cleared empties the table first.
        EXPECT_EQ(StoredIds(table, "Other").size(), c.cacheValid ? 1u : 0u);
        EXPECT_EQ(StoredIds(table, "Key"), (std::vector<std::string>{"n1", "n2"}));
        EXPECT_TRUE(Session.Lists.LocalCacheValid);
    }
}

TEST_F(ServiceTest, TrackLoadsThatFailKeepTheListAndTheTables) {
    const std::string contentAnswer = ContentAnswer({"n1", "n2"});
    const std::string randomAnswer = TracksAnswer({"n1", "n2"});
    for (const int mode : {1, 2}) {
        for (const auto& c : FaultCases) {
            SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(mode));
            Session.Service = DefaultSystemConfigAt(Server.Base());
            ClearLocalTable(TableMyPlayList);
            ClearLocalTable(TableDefaultList);
            const char* table = mode == 1 ? TableMyPlayList : TableDefaultList;
            Store(table, "Key", {"s1"});
            ServeDetails(Server);
            if (mode == 1)
                ApplyFault(Server, Session, "/playlist/getFileList!skype", c.fault, contentAnswer);
            else
                ApplyFault(Server, Session, "/musiclib/rest/trackGroup/getRandTrack", c.fault, randomAnswer);
            Session.Lists.ListMode = mode;
            Session.Lists.CurrentListKey = "Key";
            Session.Lists.LocalCacheValid = false;
            TPlayList list;
            // Pre-filled items show that a failing load leaves the list as it was rather than
            // clearing it.
            list.Add(std::make_unique<TTrack>())->TrackID = "kept1";
            list.Add(std::make_unique<TTrack>())->TrackID = "kept2";
            Session.Lists.LocalCacheValid = LoadListTracks(list, Session.ListRequest());
            EXPECT_EQ(TrackIdsOf(list), (std::vector<std::string>{"kept1", "kept2"}));
            // The stored row survives as well, even though the cache was marked invalid, which
            // otherwise empties the table before a refill.
            EXPECT_EQ(StoredIds(table, "Key"), std::vector<std::string>{"s1"});
            EXPECT_FALSE(Session.Lists.LocalCacheValid);
            EXPECT_TRUE(Session.Lists.ListLoaderIdle);
        }
    }
}

TEST_F(ServiceTest, DetailAnswersThatFailAddNothing) {
    Server.OnXml("/playlist/getFileList!skype", ContentAnswer(Ids(0, 60)));
    Session.Lists.CurrentListKey = "Key";
    for (const auto& c : FaultCases) {
        // A refused connection would also break the content request, so it would not reach the
        // detail path this test covers.
        if (c.fault == TFault::Refused || c.fault == TFault::Huge) continue;
        SCOPED_TRACE(c.name);
        // Sixty ids make two detail batches, and the fault answers both, so no track is added.
        ApplyFault(Server, Session, "/musiclib/rest/track/getTrack", c.fault, TracksAnswer(Ids(0, 50)));
        TPlayList list;
        Session.Lists.LocalCacheValid = LoadListTracks(list, Session.ListRequest());
        EXPECT_EQ(list.Count(), 0u);
        EXPECT_TRUE(Session.Lists.ListLoaderIdle);
    }
}

// ---------------------------------------------------------------------------
// FM lists

const char* FMAnswer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><results>"
    "<fm><fm_ascription>U1</fm_ascription><fm_id>fm1</fm_id><fm_name>早晨</fm_name>"
    "<fm_listen_num>12</fm_listen_num><fm_img_url>http://img/1.jpg</fm_img_url></fm>"
    "<fm><fm_ascription>u2</fm_ascription><fm_id>fm2</fm_id><fm_name>Night</fm_name>"
    "<fm_listen_num>3</fm_listen_num><fm_img_url>http://img/2.jpg</fm_img_url></fm>"
    "<fm><fm_ascription>x9</fm_ascription><fm_id>fm3</fm_id><fm_name>Nobody</fm_name></fm>"
    "</results></r>";
const char* UsersAnswer =
    "<r><userlist><user><id>u1</id><name>  Alice </name></user><user><id>U2</id><name>Bob</name></user>"
    "</userlist></r>";

TEST_F(ServiceTest, EachFMCategoryHasItsRequestAndCategory4SendsNothing) {
    struct TCase {
        int category;
        const char* target; // empty: nothing is sent
    };
    // Category 0 asks for recommended type 1, categories 1 to 3 pass their number as type, 5 asks
    // for DJ lists, and 4, 6 and -1 send nothing.
    const TCase cases[] = {
        {0, "/playlist/getFMInfo?type=1&isRecommend=1&page=1&row=15&format=xml"},
        {1, "/playlist/getFMInfo?type=1&page=1&row=15&format=xml"},
        {2, "/playlist/getFMInfo?type=2&page=1&row=15&format=xml"},
        {3, "/playlist/getFMInfo?type=3&page=1&row=15&format=xml"},
        {4, ""},
        {5, "/playlist/getFMInfo?isDJ=true&page=1&row=15&format=xml"},
        {6, ""},
        {-1, ""},
    };
    Server.OnXml("/playlist/getFMInfo", FMAnswer);
    Server.OnXml("/login-share/rest/open/getUserInfoByIds", UsersAnswer);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.category);
        Server.ClearRequests();
        TFMUserPlayLists lists;
        lists.Category = c.category;
        // The pre-filled entry shows whether a load replaced the collection.
        lists.Add(std::make_unique<TFMPlayList>())->FMName = "Old";
        LoadFMLists(Session.Service, lists, lists.Category);
        const auto requests = Server.Requests();
        if (*c.target == '\0') {
            EXPECT_TRUE(requests.empty());
            ASSERT_EQ(lists.Count(), 1u);
            EXPECT_EQ(lists[0]->FMName, "Old");
            continue;
        }
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0], c.target);
        // Owner ids are sent as the FM answer gave them, in order and comma-joined; case is
        // ignored only when the owners are matched.
        EXPECT_EQ(requests[1], "/login-share/rest/open/getUserInfoByIds?ids=U1,u2,x9&format=xml");
        EXPECT_EQ(lists.Count(), 3u);
    }
}

TEST_F(ServiceTest, FMListsGetTheirFieldsAndOwnersIgnoringCase) {
    Server.OnXml("/playlist/getFMInfo", FMAnswer);
    Server.OnXml("/login-share/rest/open/getUserInfoByIds", UsersAnswer);
    TFMUserPlayLists lists;
    LoadFMLists(Session.Service, lists, lists.Category);
    ASSERT_EQ(lists.Count(), 3u);
    EXPECT_EQ(lists[0]->FMID, "fm1");
    EXPECT_EQ(lists[0]->FMName, "早晨");
    EXPECT_EQ(lists[0]->ListenCount, "12");
    EXPECT_EQ(lists[0]->ImageUrl, "http://img/1.jpg");
    // U1 matches u1 and u2 matches U2 with case ignored, and the surrounding spaces of the name
    // are trimmed; x9 has no user, so its owner stays empty.
    EXPECT_EQ(lists[0]->OwnerName, "Alice");
    EXPECT_EQ(lists[1]->OwnerName, "Bob");
    EXPECT_EQ(lists[2]->OwnerName, "");
    // An FM entry without a listen count gets an empty string.
    EXPECT_EQ(lists[2]->ListenCount, "");
}

TEST_F(ServiceTest, FMLoadsThatFail) {
    for (const auto& c : FaultCases) {
        SCOPED_TRACE(c.name);
        // A bad FM answer keeps the collection.
        Session.Service = DefaultSystemConfigAt(Server.Base());
        Server.OnXml("/login-share/rest/open/getUserInfoByIds", UsersAnswer);
        ApplyFault(Server, Session, "/playlist/getFMInfo", c.fault, FMAnswer);
        TFMUserPlayLists lists;
        lists.Add(std::make_unique<TFMPlayList>())->FMName = "Old";
        LoadFMLists(Session.Service, lists, lists.Category);
        ASSERT_EQ(lists.Count(), 1u);
        EXPECT_EQ(lists[0]->FMName, "Old");
        if (c.fault == TFault::Refused || c.fault == TFault::ErrorElement) continue;

        // A bad owner answer after a good FM answer still yields the lists,
        // without owner names.
        Session.Service = DefaultSystemConfigAt(Server.Base());
        Server.OnXml("/playlist/getFMInfo", FMAnswer);
        ApplyFault(Server, Session, "/login-share/rest/open/getUserInfoByIds", c.fault, UsersAnswer);
        // A good FM answer makes the load succeed even when the owner lookup fails; the passed
        // category is stored, and the three lists replace the entry left from above.
        EXPECT_TRUE(LoadFMLists(Session.Service, lists, 2));
        ASSERT_EQ(lists.Count(), 3u);
        EXPECT_EQ(lists.Category, 2);
        for (const auto& fm : lists) EXPECT_EQ(fm->OwnerName, "");
    }
    // An owner answer without users still yields the lists, without owner names.
    Session.Service = DefaultSystemConfigAt(Server.Base());
    Server.OnXml("/playlist/getFMInfo", FMAnswer);
    // An owner answer holding only an error element gives no names, but the lists still load.
    Server.OnXml("/login-share/rest/open/getUserInfoByIds", "<r><err code=\"1\"/></r>");
    TFMUserPlayLists lists;
    LoadFMLists(Session.Service, lists, lists.Category);
    ASSERT_EQ(lists.Count(), 3u);
    EXPECT_EQ(lists[0]->OwnerName, "");
}

} // namespace
} // namespace tavimo::test
