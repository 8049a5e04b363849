// The local resource store on real files in a temporary program folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <pugixml.hpp>

#include "TestSupport.h"
#include "common/tool.h"
#include "store/LocalResourceService.h"

namespace fs = std::filesystem;
using namespace tavimo;
using tavimo::test::ReadFile;
using tavimo::test::TTempHome;
using tavimo::test::WriteFile;

namespace {

// The first entry has all eleven attributes and escaped entities in MName. The second differs from
// it only by RID case and has a negative iType. The third repeats RID t1 and leaves most
// attributes out. The comment node between them must not count as an entry.
const char* const ThreeEntries =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<program>\n"
    "  <rool RID=\"t1\" MName=\"第一首 &amp; &quot;quoted&quot; &lt;x&gt;\" AlbumID=\"a1\" Album=\"专辑\""
    " ArtistID=\"r1,r2\" Artist=\"歌手\" IconPath=\"/m/1.jpg\" LrcPath=\"/m/1.lrc\" Path=\"/m/1.mp3\""
    " Duration=\"03:15\" iType=\"3\"/>\n"
    "  <!-- a remark -->\n"
    "  <rool RID=\"T1\" MName=\"case differs\" Path=\"/m/upper.mp3\" iType=\"-2\"/>\n"
    "  <rool RID=\"t1\" MName=\"second t1\" Path=\"/m/dup.mp3\"/>\n"
    "</program>\n";

// Joins RID, MName and Path with a bar for each item in store order, so two loads can be compared
// whole, order and duplicates included.
std::vector<std::string> Rids(const Tt_LocalResource& store) {
    std::vector<std::string> rids;
    for (const auto& item : store.Items) rids.push_back(item->RID + "|" + item->MName + "|" + item->Path);
    return rids;
}

class StoreResource : public ::testing::Test {
protected:
    // Each test gets a fresh TTempHome, so this path never holds a file from an earlier test.
    std::string FileName() const { return Home.File("Data/LocalRecource.xml"); }
    // Everything in Data/ besides the shipped files.
    std::vector<std::string> DataFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Home.Path() / "Data"))
            if (entry.path().filename() != "Config.ini" && entry.path().filename() != "channel.ini")
                names.push_back(entry.path().filename());
        // Sorted so a leftover temporary file has a fixed position; in the interrupted-save test
        // it comes before LocalRecource.xml.
        std::sort(names.begin(), names.end());
        return names;
    }
    TTempHome Home;
    std::vector<std::string> Messages;
    TUserMessageCallback Collect = [this](const std::string& text) { Messages.push_back(text); };
};

} // namespace

TEST_F(StoreResource, LoadFindAndRoundTrip) {
    // Written before the service is made, because the service loads the file on construction.
    WriteFile(FileName(), ThreeEntries);
    std::vector<std::string> loaded;
    {
        LResourceService service(Collect); // the default file under ProgramFolder
        EXPECT_TRUE(Messages.empty());
        const auto& store = service.Store();
        // Three items: the XML comment is skipped and the duplicate t1 is kept, not merged.
        ASSERT_EQ(store.Items.Count(), 3u);
        loaded = Rids(store);

        TLocalResourceItem* first = service.FindByRID("t1");
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first, store.Items[0]); // the first of two equal RIDs
        EXPECT_EQ(first->MName, "第一首 & \"quoted\" <x>");
        EXPECT_EQ(first->AlbumID, "a1");
        EXPECT_EQ(first->Album, "专辑");
        EXPECT_EQ(first->ArtistID, "r1,r2");
        EXPECT_EQ(first->Artist, "歌手");
        EXPECT_EQ(first->IconPath, "/m/1.jpg");
        EXPECT_EQ(first->LrcPath, "/m/1.lrc");
        EXPECT_EQ(first->Duration, "03:15");
        EXPECT_EQ(first->iType, 3);
        EXPECT_EQ(service.FindByRID("T1"), store.Items[1]); // case-sensitive
        // Only an exact match is found, so the prefix t and the empty RID give nothing.
        EXPECT_EQ(service.FindByRID("t"), nullptr);
        EXPECT_EQ(service.FindByRID(""), nullptr);
        EXPECT_EQ(store.Items[2]->Album, ""); // missing attribute
        EXPECT_EQ(store.Items[2]->iType, 0);
        EXPECT_FALSE(store.Loading);
    } // destruction writes the file

    pugi::xml_document doc;
    // parse_declaration keeps the XML declaration as the first child; without it the encoding
    // attribute could not be read.
    ASSERT_TRUE(doc.load_file(FileName().c_str(), pugi::parse_default | pugi::parse_declaration));
    EXPECT_STREQ(doc.first_child().attribute("encoding").as_string(), "utf-8");
    EXPECT_STREQ(doc.document_element().name(), "program");
    int entries = 0;
    for (pugi::xml_node node : doc.document_element().children()) {
        ++entries;
        EXPECT_STREQ(node.name(), "rool");
        int attributes = 0;
        for (auto attribute = node.first_attribute(); attribute; attribute = attribute.next_attribute()) ++attributes;
        EXPECT_EQ(attributes, 11); // every attribute is written, even when empty
    }
    EXPECT_EQ(entries, 3);
    // The save left no temporary file beside the written one.
    EXPECT_EQ(DataFiles(), std::vector<std::string>{"LocalRecource.xml"});

    // A second store built straight from the file reads back the same items in the same order,
    // with the negative iType and the decoded entities intact.
    Tt_LocalResource again(FileName(), Collect);
    EXPECT_EQ(Rids(again), loaded);
    EXPECT_EQ(again.Items[1]->iType, -2);
    EXPECT_EQ(again.Items[0]->MName, "第一首 & \"quoted\" <x>");
    EXPECT_TRUE(Messages.empty());
}

TEST_F(StoreResource, EntryAndDocumentNamesAreNotChecked) {
    // GBK bytes for "你好": files made on a Chinese system may carry them.
    WriteFile(FileName(),
              "<root><item RID=\"a\" Path=\"/x.mp3\"/>text<rool RID=\"b\" MName=\"\xc4\xe3\xba\xc3\"/>"
              "<other/></root>");
    Tt_LocalResource store(FileName(), Collect);
    // The elements item, rool and other each become an entry whatever their names; the text
    // between them does not.
    ASSERT_EQ(store.Items.Count(), 3u);
    EXPECT_EQ(store.FindByRID("a")->Path, "/x.mp3");
    // The non-UTF-8 bytes are converted on load, so MName compares equal to the UTF-8 literal.
    EXPECT_EQ(store.FindByRID("b")->MName, "你好");
    // other has no attributes, so its RID is empty.
    EXPECT_EQ(store.Items[2]->RID, "");
    EXPECT_TRUE(Messages.empty());
}

TEST_F(StoreResource, MalformedFileGivesOneMessageAndAnEmptyStore) {
    const std::string cases[] = {
        "<program><rool RID=\"1\" Path=\"/a.mp3\"/>", // truncated
        "",                                           // empty file
        "\x01\x02 not xml at all \xff",
        "<program><rool RID=\"1></program>",
    };
    for (const auto& content : cases) {
        SCOPED_TRACE(content);
        // Cleared for each case, so every case must produce exactly one message of its own.
        Messages.clear();
        WriteFile(FileName(), content);
        {
            Tt_LocalResource store(FileName(), Collect);
            EXPECT_TRUE(store.Items.Empty());
            EXPECT_EQ(store.FindByRID("1"), nullptr);
            EXPECT_TRUE(store.LoadFailed());
            EXPECT_FALSE(store.Loading);
        }
        EXPECT_EQ(Messages, std::vector<std::string>{"打开文件格式错误！"});
        // The unreadable file is left for the user to repair.
        EXPECT_EQ(ReadFile(FileName()), content);
    }
    // Without a callback nothing breaks either.
    Tt_LocalResource silent(FileName(), {});
    EXPECT_TRUE(silent.Items.Empty());
}

TEST_F(StoreResource, MissingFileIsEmptyWithoutMessage) {
    {
        LResourceService service(Collect);
        EXPECT_TRUE(service.Store().Items.Empty());
        EXPECT_EQ(service.FindByRID("x"), nullptr);
    }
    EXPECT_TRUE(Messages.empty());
    // The empty store is written back as an empty document.
    pugi::xml_document doc;
    // load_file succeeds, so destroying the service created the file even though it had no items.
    ASSERT_TRUE(doc.load_file(FileName().c_str()));
    EXPECT_STREQ(doc.document_element().name(), "program");
    EXPECT_FALSE(doc.document_element().first_child());
}

TEST_F(StoreResource, MissingFolderNeitherCrashesNorCreatesIt) {
    TTempHome bare(false);
    {
        LResourceService service(Collect);
        EXPECT_TRUE(service.Store().Items.Empty());
        // Save reports failure instead of creating the missing folder.
        EXPECT_FALSE(service.Store().Save());
    }
    EXPECT_TRUE(Messages.empty());
    // Neither Save nor the destructor created anything under bare's path.
    EXPECT_TRUE(fs::is_empty(bare.Path()));
}

// A crash after the temporary file is complete, before it replaces the old
// file: the old file must still be whole.
TEST_F(StoreResource, SaveInterruptedBeforeTheRenameKeepsTheOldFile) {
    WriteFile(FileName(), ThreeEntries);
    const std::string name = FileName();
    // The child saves one extra item and leaves from inside OnTempWritten with status 0. ::_exit
    // skips the store's destructor, so nothing else writes; status 1 would mean Save returned
    // without calling the hook.
    pid_t pid = ::fork();
    if (pid == 0) {
        Tt_LocalResource store(name);
        auto extra = std::make_unique<TLocalResourceItem>();
        extra->RID = "new";
        store.Items.Add(std::move(extra));
        store.OnTempWritten = [](const std::string&) { ::_exit(0); };
        store.Save();
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(ReadFile(FileName()), ThreeEntries);
    // The complete new content was waiting beside it, under a private name.
    const auto files = DataFiles();
    // Exactly the temporary file and the target remain, and the target sorts second.
    ASSERT_EQ(files.size(), 2u);
    ASSERT_EQ(files[1], "LocalRecource.xml");
    pugi::xml_document temp;
    ASSERT_TRUE(temp.load_file((Home.Path() / "Data" / files[0]).c_str()));
    EXPECT_TRUE(temp.document_element().find_child_by_attribute("RID", "new"));

    // The next save replaces the file cleanly.
    {
        // A fresh store loads the intact old file and its Save replaces it; the entry new does not
        // come back from the leftover temporary file.
        Tt_LocalResource store(FileName(), Collect);
        EXPECT_EQ(store.Items.Count(), 3u);
        EXPECT_TRUE(store.Save());
    }
    pugi::xml_document saved;
    ASSERT_TRUE(saved.load_file(FileName().c_str()));
    EXPECT_FALSE(saved.document_element().find_child_by_attribute("RID", "new"));
    EXPECT_EQ(saved.document_element().select_nodes("rool").size(), 3u);
    EXPECT_TRUE(Messages.empty());
}

// The disk fills up in the middle of a save (the file size limit makes
// write() fail): the old file stays whole and nothing is left beside it.
TEST_F(StoreResource, FailedWriteLeavesTheOldFile) {
    WriteFile(FileName(), ThreeEntries);
    Tt_LocalResource store(FileName(), Collect);
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    // 64 bytes is far below the size of ThreeEntries, so the save's write must cross the limit.
    small.rlim_cur = 64;
    // With SIGXFSZ ignored, crossing the limit makes write fail with an error instead of ending
    // the process.
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit and the handler are restored right after Save, before any check can end the test
    // early.
    const bool saved = store.Save();
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadFile(FileName()), ThreeEntries);
    EXPECT_EQ(DataFiles(), std::vector<std::string>{"LocalRecource.xml"});
    // Saving is cleared on the failure path too.
    EXPECT_FALSE(store.Saving);
}
