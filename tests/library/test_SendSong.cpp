// The upload worker against the reference service: the four steps of a new
// song, the short road of a known one, every refusal and failure, and what
// the scan run, the rows and the logs then say.
#include "FixtureServer.h"
#include "LibraryFixture.h"
#include "ReferenceService.h"

#include "common/Common_Config.h"
#include "library/md5.h"
#include "library/uFindFile.h"
#include "library/uScanRun.h"
#include "library/uSendSong.h"
#include "platform/UiThread.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace tavimo::test {
namespace {

// The reference service with its faults and its request log read back.
class TDevService : public TReferenceService {
public:
    std::string Control(const std::string& target) const {
        httplib::Client client("127.0.0.1", Port());
        client.set_url_encode(false);
        auto r = client.Get(target.c_str());
        return r && r->status == 200 ? r->body : std::string();
    }
    void Fault(const std::string& prefix, const std::string& mode, const std::string& extra = {}) {
        ASSERT_EQ(Control("/__fault?path=" + UrlEncode(prefix, false) + "&mode=" + mode + extra), "ok\n");
    }
    // "METHOD path" of each request, query left out.
    std::vector<std::string> Requests() const {
        std::vector<std::string> out;
        std::vector<std::string> lines;
        SplitAt(ReadFile(LogPath()), '\n', lines);
        for (auto& line : lines)
            if (!line.empty()) out.push_back(line.substr(0, line.find('?')));
        return out;
    }
    std::vector<std::string> Targets() const {
        std::vector<std::string> lines, out;
        SplitAt(ReadFile(LogPath()), '\n', lines);
        for (auto& line : lines)
            if (!line.empty()) out.push_back(line);
        return out;
    }
};

std::string QueryValue(const std::string& target, const std::string& name) {
    const auto q = target.find('?');
    if (q == std::string::npos) return {};
    std::vector<std::string> pairs;
    SplitAt(target.substr(q + 1), '&', pairs);
    for (auto& pair : pairs)
        if (pair.compare(0, name.size() + 1, name + "=") == 0) return pair.substr(name.size() + 1);
    return {};
}

TUploadAddresses AddressesFor(const std::string& base) { return UploadAddressesOf(DefaultSystemConfigAt(base)); }

const char* const NewSongRoad[] = {"GET /musiclib/rest/file/getMediaFile", "POST /VorelMusicUpload/UploadServlet",
                                   "GET /musiclib/rest/track/uploadTrackInfo", "GET /playlist/saveTrack"};

class UploadTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        Service = std::make_unique<TDevService>();
        ASSERT_TRUE(Service->Running()) << Service->Error();
        StartWorker(AddressesFor(Service->Base()));
    }
    void TearDown() override {
        Worker.reset();
        Service.reset();
        LibraryTest::TearDown();
    }
    // A worker heard as the add-songs strip hears it: its reports come on
    // the UI thread and go into the scan run.
    void StartWorker(const TUploadAddresses& addresses) {
        Worker.reset();
        Worker = std::make_unique<TSendSong>(addresses, ProgramFolder);
        Worker->Events.Uploaded = [this](const TSendSongTask& task) {
            Run.SongUploaded();
            Reports.push_back("uploaded|" + task.FileName);
        };
        Worker->Events.Failed = [this](const TSendSongTask& task) {
            Run.SongFailed();
            Reports.push_back("failed|" + task.FileName);
        };
        Worker->Events.Uploading = [this](const std::string& name) { Reports.push_back("uploading|" + name); };
        Worker->Events.WorkedOff = [this] { Run.UploadsEnded(); };
        NewScan();
    }
    // A new scan: the run counts this scan's uploads.
    void NewScan() {
        Run.Start(static_cast<int>(Rows().size()), 0);
        Worker->SetScanFinished(false);
        Reports.clear();
    }

    // Scans the folder as the add-songs strip would, queueing each song
    // handed on; then marks the scan ended.
    void ScanAndQueue(const fs::path& folder) {
        TFindFile finder(ProgramFolder);
        finder.Threaded = true;
        finder.SongPause = std::chrono::milliseconds(0);
        finder.OnFileMatch = [this](TScanSong song) {
            RunOnUiThread([this, song = std::move(song)] {
                Run.SongQueued(song);
                Worker->AddSendSong(SendSongTaskOf(song, "skypedemo", 245));
            });
        };
        finder.Criteria.Files.Location = Folder(folder);
        finder.StartSearch(User);
        ASSERT_TRUE(Loop.RunUntil([&] { return !finder.Busy(); }, std::chrono::seconds(60)));
        Run.SearchEnded();
        Worker->SetScanFinished(true);
    }
    // Waits until the queue is worked off after the scan.
    void WaitWorkedOff(std::chrono::seconds timeout = std::chrono::seconds(60)) {
        ASSERT_TRUE(Loop.RunUntil([&] { return Run.UploadFinished() && Worker->Idle(); }, timeout));
        Loop.RunPending();
    }

    std::unique_ptr<TDevService> Service;
    std::unique_ptr<TSendSong> Worker;
    TScanRun Run;
    std::vector<std::string> Reports;
};

TEST_F(UploadTest, NewSongTakesFourStepsAndEndsUploaded) {
    MakeSong(Music / "new.mp3", {"New Song", "Singer A", "Album B"}, 2 * MiB);
    ScanAndQueue(Music);
    WaitWorkedOff();

    EXPECT_EQ(Service->Requests(), std::vector<std::string>(std::begin(NewSongRoad), std::end(NewSongRoad)));
    const auto targets = Service->Targets();
    const auto row = RowOf("new");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->Upload, 1);
    const std::string trackId = Md5Text(row->Md5 + "$" + User).substr(7, 16);
    EXPECT_EQ(QueryValue(targets[0], "fileCode"), row->Md5);
    EXPECT_EQ(QueryValue(targets[1], "trackId"), trackId);
    EXPECT_EQ(QueryValue(targets[1], "trackName"), "new.mp3");
    EXPECT_EQ(QueryValue(targets[1], "singername"), "Singer+A");
    EXPECT_EQ(QueryValue(targets[2], "trackId"), row->Md5); // step 2 names the file by its MD5
    EXPECT_EQ(QueryValue(targets[2], "trackName"), "New+Song");
    EXPECT_EQ(QueryValue(targets[2], "duration"), "245");
    EXPECT_EQ(QueryValue(targets[2], "fileSize"), std::to_string(2 * MiB));
    EXPECT_EQ(QueryValue(targets[2], "filePath"), UrlEncodeUtf8("upload/" + row->Md5 + ".mp3"));
    EXPECT_EQ(QueryValue(targets[3], "imgUrl"), UrlEncodeUtf8("upload/" + row->Md5 + ".mp3"));
    EXPECT_EQ(QueryValue(targets[3], "playTime"), "245");

    EXPECT_EQ(Run.Uploaded(), 1);
    EXPECT_EQ(Run.Failed(), 0);
    EXPECT_NE(UploadLog().find("上传成功Mp3文件:" + Folder(Music) + "new.mp3"), std::string::npos);
    const std::string log = GeneralLog();
    for (const char* line : {"步骤1：正在上传文件：", "检查成功，服务器路径：upload/", "步骤2：上传mp3文件信息成功",
                             "调用保存歌单接口", "步骤3：保存歌单状态:S0001"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    // one report after the save; nothing was left to take once the scan ended
    EXPECT_EQ(Reports, std::vector<std::string>{"uploaded|new.mp3"});
    EXPECT_TRUE(Run.UploadFinished());
}

TEST_F(UploadTest, KnownSongTakesTheExistenceCheckAndTheSaveOnly) {
    MakeSong(Music / "known.mp3", {"Known"});
    ScanAndQueue(Music);
    WaitWorkedOff();
    ASSERT_EQ(RowOf("known")->Upload, 1);

    // A login resets the states; the next scan offers the song again.
    SetUploadState(RowOf("known")->Md5, -1);
    const std::size_t before = Service->Requests().size();
    StartWorker(AddressesFor(Service->Base()));
    ScanAndQueue(Music);
    WaitWorkedOff();

    const auto requests = Service->Requests();
    EXPECT_EQ(std::vector<std::string>(requests.begin() + before, requests.end()),
              (std::vector<std::string>{NewSongRoad[0], NewSongRoad[3]}));
    EXPECT_NE(GeneralLog().find("服务器存在：known.mp3状态：直接加入歌单"), std::string::npos);
    // the service answers E0005 (already in the list), which counts as uploaded
    EXPECT_NE(GeneralLog().find("步骤3：保存歌单状态:E0005"), std::string::npos);
    EXPECT_EQ(RowOf("known")->Upload, 1);
    EXPECT_EQ(Reports, std::vector<std::string>{"uploaded|known.mp3"});
    EXPECT_EQ(Run.Uploaded(), 1);
    EXPECT_EQ(Run.Failed(), 0);
}

TEST_F(UploadTest, SameContentInTwoFoldersIsQueuedTwiceAndUploadedOnce) {
    MakeSong(Music / "a" / "twin.mp3", {"Twin"}, MiB, "same");
    MakeSong(Music / "b" / "twin.mp3", {"Twin"}, MiB, "same");
    // Held while the scan runs: an upload done before the scan reaches the
    // second copy would mark the song uploaded, and the copy not handed on.
    Worker->Pause();
    ScanAndQueue(Music);
    Worker->Resume();
    WaitWorkedOff();

    EXPECT_EQ(Worker->QueueSize(), 2u);
    // the second copy's existence check finds what the first one uploaded
    EXPECT_EQ(Service->Requests(), (std::vector<std::string>{NewSongRoad[0], NewSongRoad[1], NewSongRoad[2],
                                                             NewSongRoad[3], NewSongRoad[0], NewSongRoad[3]}));
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0].Upload, 1);
    EXPECT_EQ(std::count(Reports.begin(), Reports.end(), "uploaded|twin.mp3"), 2);
    // found once: the run counts one song uploaded of one found
    EXPECT_EQ(Run.Total(), 1);
    EXPECT_EQ(Run.Uploaded(), 1);
    EXPECT_EQ(CountOf(UploadLog(), "上传成功Mp3文件:"), 2u);
}

TEST_F(UploadTest, RefusedUploadCountsAsFailed) {
    MakeSong(Music / "refused.mp3", {"Refused"});
    Service->Fault("/VorelMusicUpload/UploadServlet", "text",
                   "&body=" + UrlEncode("{filemsg:1,msg:\"no\"}\r\n", false));
    ScanAndQueue(Music);
    WaitWorkedOff();

    EXPECT_EQ(Service->Requests(), (std::vector<std::string>{NewSongRoad[0], NewSongRoad[1]}));
    EXPECT_EQ(RowOf("refused")->Upload, 2);
    EXPECT_EQ(Run.Failed(), 1);
    EXPECT_EQ(Run.Uploaded(), 0);
    EXPECT_NE(GeneralLog().find("步骤1：上传返回路径：{filemsg:1"), std::string::npos);
    EXPECT_EQ(Reports, std::vector<std::string>{"failed|refused.mp3"});
}

TEST_F(UploadTest, NameTheServiceCannotStoreIsRetriedOnceWithAPlainCopy) {
    const fs::path song = Music / "中文歌曲.mp3";
    MakeSong(song, {"Chinese"});
    ScanAndQueue(Music);
    WaitWorkedOff();

    EXPECT_EQ(Service->Requests(), (std::vector<std::string>{NewSongRoad[0], NewSongRoad[1], NewSongRoad[1],
                                                             NewSongRoad[2], NewSongRoad[3]}));
    const auto targets = Service->Targets();
    // the address keeps the first file's name; only the part's name changes
    EXPECT_EQ(targets[1], targets[2]);
    const fs::path copy = Home.Path() / "temp" / "VorelP2P.mp3";
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_EQ(Md5sumOf(copy), Md5sumOf(song));
    EXPECT_EQ(RowOf("中文歌曲")->Upload, 1);
    EXPECT_EQ(Run.Uploaded(), 1);
    EXPECT_EQ(Run.Failed(), 0);
    EXPECT_NE(GeneralLog().find("步骤1：正在上传文件：" + copy.string()), std::string::npos);

    // A second "2" ends the step: failed, no third POST.
    MakeSong(Music / "again" / "再来.mp3", {"Again"});
    Service->Fault("/VorelMusicUpload/UploadServlet", "text", "&body=" + UrlEncode("{filemsg:2,msg:\"x\"}\r\n", false));
    NewScan();
    const std::size_t before = Service->Requests().size();
    ScanAndQueue(Music / "again");
    WaitWorkedOff();
    const auto requests = Service->Requests();
    EXPECT_EQ(std::vector<std::string>(requests.begin() + before, requests.end()),
              (std::vector<std::string>{NewSongRoad[0], NewSongRoad[1], NewSongRoad[1]}));
    EXPECT_EQ(RowOf("再来")->Upload, 2);
    EXPECT_EQ(Run.Failed(), 1);
}

TEST_F(UploadTest, RefusedTrackInformationLeavesTheRowForTheNextScan) {
    MakeSong(Music / "info.mp3", {"Info"});
    Service->Fault("/musiclib/rest/track/uploadTrackInfo", "text",
                   "&body=" + UrlEncode("<result code=\"500\" msg=\"no\"/>", false));
    ScanAndQueue(Music);
    WaitWorkedOff();

    EXPECT_EQ(Service->Requests(), (std::vector<std::string>{NewSongRoad[0], NewSongRoad[1], NewSongRoad[2]}));
    EXPECT_EQ(RowOf("info")->Upload, 0);
    EXPECT_EQ(Run.Failed(), 0);
    EXPECT_EQ(Run.Uploaded(), 0);
    EXPECT_TRUE(Reports.empty());
    EXPECT_NE(GeneralLog().find("步骤2：上传mp3文件信息失败$$$$$$$$$$$$$$$$$$$$$$$$$：。。。。。。。。。"),
              std::string::npos);
}

TEST_F(UploadTest, FileDeletedBeforeItsTurnFailsWithoutUpload) {
    MakeSong(Music / "gone.mp3", {"Gone"});
    Worker->Pause();
    ScanAndQueue(Music);
    fs::remove(Music / "gone.mp3");
    Worker->Resume();
    WaitWorkedOff();

    EXPECT_EQ(Service->Requests(), std::vector<std::string>{NewSongRoad[0]});
    EXPECT_EQ(RowOf("gone")->Upload, 2);
    EXPECT_EQ(Run.Failed(), 1);
}

TEST_F(UploadTest, ServiceDownStallingOrAnsweringGarbage) {
    SetHttpTimeouts({std::chrono::milliseconds(2000), std::chrono::milliseconds(1000)});
    struct {
        const char* Name;
        std::function<void()> Arrange;
        int Upload, Uploaded, Failed;
    } cases[] = {
        // nothing listens: the upload fails, the row says so, the next scan offers it again
        {"down", [&] { StartWorker(AddressesFor("http://127.0.0.1:" + std::to_string(FreePort()) + "/")); }, 2, 0, 1},
        {"stalled upload", [&] { Service->Fault("/VorelMusicUpload/UploadServlet", "stall", "&seconds=4&count=1"); }, 2,
         0, 1},
        {"stalled save", [&] { Service->Fault("/playlist/saveTrack", "stall", "&seconds=4&count=1"); }, 0, 0, 0},
        {"garbage check", [&] { Service->Fault("/musiclib/rest/file/getMediaFile", "garbage", "&count=1"); }, 1, 1, 0},
        {"garbage upload", [&] { Service->Fault("/VorelMusicUpload/UploadServlet", "garbage", "&count=1"); }, 2, 0, 1},
        {"garbage save", [&] { Service->Fault("/playlist/saveTrack", "garbage", "&count=1"); }, 0, 0, 0},
        {"truncated save", [&] { Service->Fault("/playlist/saveTrack", "truncated", "&count=1"); }, 0, 0, 0},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const fs::path folder = Music / ("case" + std::to_string(n));
        const std::string name = "song" + std::to_string(n++);
        MakeSong(folder / (name + ".mp3"), {c.Name});
        StartWorker(AddressesFor(Service->Base()));
        c.Arrange();
        ScanAndQueue(folder);
        WaitWorkedOff();
        const auto row = RowOf(name);
        ASSERT_TRUE(row); // nothing lost
        EXPECT_EQ(row->Upload, c.Upload);
        EXPECT_EQ(Run.Uploaded(), c.Uploaded);
        EXPECT_EQ(Run.Failed(), c.Failed);
        Service->Control("/__fault/clear");
    }
}

TEST_F(UploadTest, PauseAndResumeMidQueue) {
    for (int i = 0; i < 4; ++i) MakeSong(Music / ("m" + std::to_string(i) + ".mp3"), {"M" + std::to_string(i)});
    auto uploaded = Worker->Events.Uploaded;
    Worker->Events.Uploaded = [this, uploaded](const TSendSongTask& task) {
        if (Reports.empty()) Worker->Pause();
        uploaded(task);
    };
    // Held while the scan runs, so every song is queued when the scan ends.
    Worker->Pause();
    ScanAndQueue(Music);
    Worker->Resume();
    ASSERT_TRUE(Loop.RunUntil([&] { return !Reports.empty() && Worker->Holding(); }, std::chrono::seconds(30)));
    const std::size_t held = Service->Requests().size();
    EXPECT_LT(Run.Uploaded(), 4);
    // held: no request goes out, and the scan database is free for writers
    {
        SQLite::Database db(ScanDatabasePath(ProgramFolder), SQLite::OPEN_READWRITE);
        db.exec("BEGIN IMMEDIATE");
        db.exec("COMMIT");
    }
    Loop.RunUntil([] { return false; }, std::chrono::milliseconds(400));
    EXPECT_EQ(Service->Requests().size(), held);
    EXPECT_TRUE(Worker->Holding());
    Worker->Resume();
    WaitWorkedOff();
    EXPECT_EQ(Run.Uploaded(), 4);
    for (auto& r : Rows()) EXPECT_EQ(r.Upload, 1) << r.FileName;
    // after the scan, every pass that follows a taken song names it
    EXPECT_EQ(Reports,
              (std::vector<std::string>{"uploaded|m0.mp3", "uploading|m0.mp3", "uploaded|m1.mp3", "uploading|m1.mp3",
                                        "uploaded|m2.mp3", "uploading|m2.mp3", "uploaded|m3.mp3"}));
}

// An upload answer that comes a byte a second: the POST has the deadline of
// every request, so the worker neither waits for the whole answer nor ends
// with the song; the program's end cuts it off at once and the song stays as
// it was, to go again with the next scan.
class TrickleTest : public UploadTest {
protected:
    void SetUp() override {
        UploadTest::SetUp();
        Trickle.On("/VorelMusicUpload/UploadServlet", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [this](size_t offset, httplib::DataSink& sink) {
                if (offset >= Answer.size()) {
                    Completed = true;
                    sink.done();
                    return true;
                }
                if (!sink.write(Answer.data() + offset, 1) || !Trickle.Pause(std::chrono::seconds(1))) {
                    CutOff = true;
                    return false;
                }
                ++Sent;
                return true;
            });
        });
        StartWorker(AddressesFor(Trickle.Base()));
    }

    // A stored file: taken for success had the worker waited for all of it.
    const std::string Answer = "{filemsg:0,msg:\"ok\",path:upload/trickled.mp3}\r\n";
    TFixtureServer Trickle;
    std::atomic<bool> Completed{false}, CutOff{false};
    std::atomic<int> Sent{0};
};

TEST_F(TrickleTest, TrickledUploadAnswerEndsAtTheDeadline) {
    THttpTimeouts timeouts;
    timeouts.deadline = std::chrono::milliseconds(2000);
    SetHttpTimeouts(timeouts);
    MakeSong(Music / "slow.mp3", {"Slow"});
    ScanAndQueue(Music);
    WaitWorkedOff();
    EXPECT_FALSE(Completed.load());
    EXPECT_EQ(Trickle.CountTo("/VorelMusicUpload/UploadServlet"), 1);
    // what came in time is no stored file: the upload failed
    EXPECT_EQ(RowOf("slow")->Upload, 2);
    EXPECT_EQ(Run.Failed(), 1);
    EXPECT_EQ(Run.Uploaded(), 0);
}

TEST_F(TrickleTest, TheWorkersEndCutsATrickledUploadOff) {
    MakeSong(Music / "cut.mp3", {"Cut"});
    ScanAndQueue(Music);
    ASSERT_TRUE(Loop.RunUntil([&] { return Sent.load() >= 2; }, std::chrono::seconds(30)));
    Worker.reset();
    EXPECT_FALSE(Completed.load()) << "the end waited for the answer";
    EXPECT_TRUE(WaitFor([&] { return CutOff.load(); }, 5000)) << "the connection stays open";
    Loop.RunPending();
    // neither refused nor uploaded: the row and the counts are as they were
    EXPECT_EQ(RowOf("cut")->Upload, 0);
    EXPECT_EQ(Run.Failed(), 0);
    EXPECT_EQ(Run.Uploaded(), 0);
    EXPECT_TRUE(Reports.empty());
    EXPECT_EQ(GeneralLog().find("步骤1：上传返回路径"), std::string::npos);

    // the next scan offers it again
    StartWorker(AddressesFor(Service->Base()));
    ScanAndQueue(Music);
    WaitWorkedOff();
    EXPECT_EQ(RowOf("cut")->Upload, 1);
    EXPECT_EQ(Run.Uploaded(), 1);
}

TEST_F(UploadTest, DestructionEndsTheRunningRequestAndTakesNoOther) {
    for (int i = 0; i < 3; ++i) MakeSong(Music / ("z" + std::to_string(i) + ".mp3"), {"Z" + std::to_string(i)});
    Service->Fault("/VorelMusicUpload/UploadServlet", "stall", "&seconds=2");
    ScanAndQueue(Music);
    ASSERT_TRUE(Loop.RunUntil([&] { return Service->Requests().size() >= 2; }));
    const auto start = std::chrono::steady_clock::now();
    Worker.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // only the first song reached the upload
    int posts = 0;
    for (auto& r : Service->Requests()) posts += r == NewSongRoad[1];
    EXPECT_EQ(posts, 1);
    Loop.RunPending();
}

TEST_F(UploadTest, ScanRunCommandScansAndUploadsWithoutAWindow) {
    MakeSong(Music / "a" / "one.mp3", {"One"});
    MakeSong(Music / "b" / "two.mp3", {"Two"});
    MakeSong(Music / "b" / "bad.mp3", {"Bad$"});
    TChildProcess run(
        (ProgramDir() / "tavimo-scanrun").string(),
        {"--home", Home.Path().string(), "--service", Service->Base(), Folder(Music / "a"), Folder(Music / "b")});
    std::vector<std::string> lines;
    for (std::string line; !(line = run.ReadLine(60000)).empty();) lines.push_back(line);
    EXPECT_EQ(run.WaitExit(10000), 0);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "scanned 2 folder(s): total 2, uploaded 2, failed 0, accepted 2");
    for (auto& r : Rows()) EXPECT_EQ(r.Upload, 1) << r.FileName;
    EXPECT_EQ(Rows().size(), 2u);
}

} // namespace
} // namespace tavimo::test
