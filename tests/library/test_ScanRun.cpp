// A scan run and the add-songs strip's logic without widgets, on a UI loop
// against the reference service: what a run counts, the roots searched one
// after the other, the main window told of the scan, and a worker's report
// that comes after its scan was followed by the next one.
#include "LibraryFixture.h"
#include "ReferenceService.h"

#include "common/Common_Config.h"
#include "library/uAddSongScan.h"
#include "library/uFindFile.h"
#include "library/uScanRun.h"
#include "library/uSendSong.h"

namespace tavimo::test {
namespace {

TEST(ScanRun, CountsWhatItIsToldOnly) {
    TScanRun run;
    run.Start(5, 2);
    EXPECT_EQ(run.Total(), 5);
    EXPECT_EQ(run.Uploaded(), 2);
    TScanSong song;
    song.AddsToTotal = true; // new, or failed before
    run.SongQueued(song);
    song.AddsToTotal = false; // known and not uploaded
    run.SongQueued(song);
    EXPECT_EQ(run.Total(), 6);
    EXPECT_EQ(run.Queued(), 2);
    run.SongFailed();
    EXPECT_EQ(run.Failed(), 1);
    // A song in two folders is uploaded twice but found once.
    for (int i = 0; i < 6; ++i) run.SongUploaded();
    EXPECT_EQ(run.Uploaded(), 6);

    // The uploads end only after the search: an earlier report is of an
    // earlier scan.
    EXPECT_FALSE(run.UploadsEnded());
    EXPECT_FALSE(run.UploadFinished());
    run.SearchEnded();
    EXPECT_TRUE(run.ScanFinished());
    EXPECT_FALSE(run.UploadFinished());
    EXPECT_TRUE(run.UploadsEnded());
    EXPECT_TRUE(run.UploadFinished());

    run.Start(1, 0);
    EXPECT_EQ(run.Total(), 1);
    EXPECT_EQ(run.Uploaded(), 0);
    EXPECT_EQ(run.Failed(), 0);
    EXPECT_EQ(run.Queued(), 0);
    EXPECT_FALSE(run.ScanFinished());
    EXPECT_FALSE(run.UploadFinished());
}

// What the main window was told: the state, and the run as it then stood.
struct TTold {
    int State = 0, Detail = 0;
    bool Finished = false; // search and uploads
    int Total = 0, Uploaded = 0;
    int UploadedRows = 0; // in the song table at that moment
};

class ScanRunTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        if (!TReferenceService::Built()) GTEST_SKIP() << "tavimo-devservice is not built";
        Service = std::make_unique<TReferenceService>();
        ASSERT_TRUE(Service->Running()) << Service->Error();
        TScanAccount account;
        account.UserId = [] { return User; };
        account.SkypeUser = [] { return std::string("skypedemo"); };
        Scan = std::make_unique<TAddSongScan>(account, ProgramFolder, UploadAddressesOf(Service->Config()));
        Scan->Finder().SongPause = std::chrono::milliseconds(0);
        Scan->OnScanState = [this](int state, int detail, const TScanRun& run) {
            Told.push_back({state, detail, run.ScanFinished() && run.UploadFinished(), run.Total(), run.Uploaded(),
                            UploadedRows()});
        };
    }
    void TearDown() override {
        Scan.reset();
        Loop.RunPending();
        Service.reset();
        LibraryTest::TearDown();
    }
    void FolderList(const std::vector<fs::path>& folders) {
        std::string text;
        for (const auto& f : folders) text += f.string() + "/\n";
        fs::create_directories(Home.Path() / "Users");
        WriteFile(ScanListPath(User), text);
        WriteScanType(User, "1");
    }
    int UploadedRows() {
        int n = 0;
        for (const auto& row : Rows()) n += row.Upload == 1;
        return n;
    }
    bool Finished() const { return Scan->Run().ScanFinished() && Scan->Run().UploadFinished(); }

    std::unique_ptr<TReferenceService> Service;
    std::unique_ptr<TAddSongScan> Scan;
    std::vector<TTold> Told;
};

TEST_F(ScanRunTest, RootsOneAfterTheOtherThenTheUploadsEndTheScan) {
    MakeSong(Music / "a" / "one.mp3", {"One"});
    MakeSong(Music / "a" / "two.mp3", {"Two"});
    MakeSong(Music / "b" / "three.mp3", {"Three"});
    MakeSong(Music / "b" / "bad.mp3", {"Bad$"});
    FolderList({Music / "a", Music / "b"});

    Scan->ScanNow();
    ASSERT_TRUE(Loop.RunUntil([&] { return Finished(); }, std::chrono::seconds(60)));
    EXPECT_EQ(Scan->RootIndex, 1);
    EXPECT_EQ(Scan->QueuedCount(), 3);
    EXPECT_EQ(Scan->Run().Total(), 3);
    EXPECT_EQ(Scan->Run().Uploaded(), 3);
    EXPECT_EQ(Scan->Run().Failed(), 0);
    EXPECT_FALSE(Scan->Texts.Animating);
    EXPECT_EQ(Scan->Texts.AllSong, "共3首");
    EXPECT_EQ(Scan->Texts.ScanAll, "已上传 3首");

    // Shown as the search begins, then the search's end, then the uploads'
    // end with the summary's counts.
    ASSERT_EQ(Told.size(), 3u);
    EXPECT_EQ(std::make_pair(Told[0].State, Told[0].Detail), std::make_pair(1, 11));
    EXPECT_EQ(std::make_pair(Told[1].State, Told[1].Detail), std::make_pair(0, 0));
    EXPECT_FALSE(Told[1].Finished);
    EXPECT_EQ(std::make_pair(Told[2].State, Told[2].Detail), std::make_pair(0, 0));
    EXPECT_TRUE(Told[2].Finished);
    EXPECT_EQ(Told[2].Total, 3);
    EXPECT_EQ(Told[2].Uploaded, 3);
    EXPECT_EQ(Told[2].UploadedRows, 3);

    // Each upload went for the account and the Skype name the strip was given.
    std::size_t posts = 0;
    for (const auto& line : Service->LogLines()) {
        if (line.rfind("POST /VorelMusicUpload/UploadServlet?", 0) != 0) continue;
        ++posts;
        EXPECT_NE(line.find("&userId=" + UrlEncodeUtf8(User) + "&userName=skypedemo&"), std::string::npos) << line;
    }
    EXPECT_EQ(posts, 3u);
}

// The worker reports its queue worked off just as the next scan begins: the
// report belongs to the scan before, and the next scan's uploads still end
// it only once they are done.
TEST_F(ScanRunTest, AWorkedOffReportOfTheLastScanDoesNotEndTheNext) {
    MakeSong(Music / "first.mp3", {"First"});
    FolderList({Music});
    Scan->ScanNow();
    ASSERT_TRUE(Loop.RunUntil([&] { return Scan->Run().ScanFinished(); }, std::chrono::seconds(60)));
    // The UI thread stands while the worker uploads the song and reports.
    ASSERT_TRUE(WaitFor([&] { return Scan->Sender().Idle() && UploadedRows() == 1; }, 30000));
    ASSERT_FALSE(Scan->Run().UploadFinished());

    for (int i = 0; i < 3; ++i) MakeSong(Music / ("next" + std::to_string(i) + ".mp3"), {"Next " + std::to_string(i)});
    Told.clear();
    Scan->ScanNow(); // before the report is heard
    EXPECT_FALSE(Scan->Run().ScanFinished());
    ASSERT_TRUE(Loop.RunUntil([&] { return Finished(); }, std::chrono::seconds(60)));
    EXPECT_EQ(UploadedRows(), 4);
    // Every time the main window heard of a finished scan, its songs were in.
    int finished = 0;
    for (const auto& told : Told) {
        if (!told.Finished) continue;
        ++finished;
        EXPECT_EQ(told.UploadedRows, 4);
    }
    EXPECT_EQ(finished, 1);
}

} // namespace
} // namespace tavimo::test
