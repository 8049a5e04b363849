// The player strip on a private session bus, driven and read by the real
// MPRIS client playerctl: commands reach the player logic, its state and
// metadata come back, and the client hears of track starts and of pauses
// clicked in the strip. Without a player every call is answered, Stopped.
#include "TestSupport.h"

#include "common/Common_Config.h"
#include "common/tool.h"
#include "controls/uImageButton.h"
#include "platform/UiLoop.h"
#include "player/uPlayer.h"
#include "shell/uMprisService.h"
#include "shell/uTrackNotifier.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "PrivateBus.h"

#include <unistd.h>

namespace tavimo {
namespace {

// The engine as far as the strip and the client see it: a sought position
// is where the next poll finds the track.
class TSeekableControl : public IFlashControl {
public:
    std::string CallFunction(const std::string& request) override {
        if (request.find("\"getPosition\"") != std::string::npos) return NumberReply(Position);
        if (request.find("\"getLoadingPosition\"") != std::string::npos) return NumberReply(Position);
        if (request.find("\"setPosition\"") != std::string::npos) {
            const auto at = request.find("<number>");
            if (at != std::string::npos) Position = std::atoi(request.c_str() + at + 8);
        }
        Requests.push_back(request);
        return {};
    }
    int Position = 0;
    std::vector<std::string> Requests;
};

// Local copies: covers, and audio files where a test names one, in a
// folder of the test.
class TCoverLookup : public ILocalResourceLookup {
public:
    bool FindLocalTrack(const std::string& trackId, std::string& path, std::string& iconPath) override {
        auto audio = Audio.find(trackId);
        path = audio == Audio.end() ? std::string() : audio->second;
        auto it = Covers.find(trackId);
        iconPath = it == Covers.end() ? std::string() : it->second;
        return !path.empty() || !iconPath.empty();
    }
    std::map<std::string, std::string> Covers, Audio;
};

// Waits for the condition while the event loop runs: the player answers the
// bus on this thread.
template <class F>
bool WaitFor(F done, int ms = 10000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

struct TCtlResult {
    int Code = -1;
    QString Out;
};

// One playerctl command against our player.
TCtlResult Ctl(const QStringList& args) {
    QProcess process;
    process.start("playerctl", QStringList{"--player=tavimo"} + args);
    TCtlResult result;
    if (!process.waitForStarted(5000)) return result;
    if (!WaitFor([&] { return process.state() == QProcess::NotRunning; })) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.Code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.Out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return result;
}

// playerctl --follow: one line per change it hears of.
class TFollower {
public:
    explicit TFollower(const QStringList& args) {
        FProcess.start("playerctl", QStringList{"--player=tavimo", "--follow"} + args);
        FProcess.waitForStarted(5000);
    }
    ~TFollower() {
        FProcess.kill();
        FProcess.waitForFinished();
    }
    // Waits for a line equal to text among those not yet taken.
    bool WaitLine(const QString& text) {
        return WaitFor([&] {
            FPending += QString::fromUtf8(FProcess.readAllStandardOutput());
            qsizetype end;
            while ((end = FPending.indexOf('\n')) >= 0) {
                const QString line = FPending.left(end).trimmed();
                FPending.remove(0, end + 1);
                FLines << line;
                if (line == text) return true;
            }
            return false;
        });
    }
    QStringList FLines;

private:
    QProcess FProcess;
    QString FPending;
};

class MprisTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ec; // the default skin
        std::filesystem::copy(test::ProgramDir() / "images", Home.Path() / "images",
                              std::filesystem::copy_options::recursive, ec);
        Frame = std::make_unique<TfraPlayer>(nullptr, &Control, &Lookup, nullptr);
        Frame->Logic().Sleep = [](int) {};
        Frame->InitPlayer();
        Frame->Logic().SetControls({true, true, true, true, true});
        const char* titles[] = {"晴天", "Rain & Snow", "七里香"};
        for (int i = 0; i < 3; ++i) {
            auto track = std::make_unique<TTrack>();
            track->TrackID = "id/" + std::to_string(i);
            track->TrackName = titles[i];
            track->ArtistNameList = "周杰伦";
            track->AlbumName = "Album " + std::to_string(i);
            List.Add(std::move(track));
        }
        Frame->show();
        Service = std::make_unique<TMprisService>();
        ASSERT_TRUE(Service->Register());
    }
    void TearDown() override {
        Service.reset();
        Frame.reset();
    }
    TPlayerLogic& Logic() { return Frame->Logic(); }
    // A track that started and whose length the engine told.
    void Start(const std::string& trackId, int lengthMs) {
        Frame->SetPlayList(&List, trackId);
        Logic().OnFlashCall(StatusCallbackText(2, lengthMs));
    }
    QString Title() { return Ctl({"metadata", "title"}).Out; }

    test::TTempHome Home{false};
    TUiLoop Loop;
    TSeekableControl Control;
    TCoverLookup Lookup;
    TPlayList List;
    std::unique_ptr<TfraPlayer> Frame;
    std::unique_ptr<TMprisService> Service;
};

// A method call or property read straight on the bus, as any client makes
// it: exit code 0 means the player answered without an error.
TCtlResult BusCall(const QStringList& args) {
    QProcess process;
    process.start("dbus-send", QStringList{"--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.tavimo",
                                           "/org/mpris/MediaPlayer2"} +
                                   args);
    TCtlResult result;
    if (!process.waitForStarted(5000)) return result;
    if (!WaitFor([&] { return process.state() == QProcess::NotRunning; })) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.Code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.Out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return result;
}

TEST_F(MprisTest, WithoutPlayerEveryCallIsAnsweredAndStopped) {
    const QString player = "org.mpris.MediaPlayer2.Player.";
    const QStringList calls[] = {
        {player + "Play"},
        {player + "Pause"},
        {player + "PlayPause"},
        {player + "Stop"},
        {player + "Next"},
        {player + "Previous"},
        {player + "Seek", "int64:5000000"},
        {player + "SetPosition", "objpath:/org/tavimo/track/tid_2f1", "int64:1000000"},
        {player + "OpenUri", "string:file:///tmp/a.mp3"},
        {"org.freedesktop.DBus.Properties.Set", "string:org.mpris.MediaPlayer2.Player", "string:Volume",
         "variant:double:0.5"},
        {"org.freedesktop.DBus.Properties.Set", "string:org.mpris.MediaPlayer2.Player", "string:LoopStatus",
         "variant:string:Track"},
        {"org.freedesktop.DBus.Properties.Set", "string:org.mpris.MediaPlayer2.Player", "string:Shuffle",
         "variant:boolean:true"},
        {"org.freedesktop.DBus.Properties.GetAll", "string:org.mpris.MediaPlayer2.Player"},
    };
    // Before sign-in; then signed in with a track playing; then signed out.
    for (int phase = 0; phase < 2; ++phase) {
        SCOPED_TRACE(phase == 0 ? "before sign-in" : "after sign-out");
        EXPECT_EQ(Ctl({"status"}).Out, "Stopped");
        for (const QStringList& call : calls) EXPECT_EQ(BusCall(call).Code, 0) << call.join(' ').toStdString();
        EXPECT_EQ(Ctl({"status"}).Out, "Stopped");
        EXPECT_TRUE(
            BusCall({"org.freedesktop.DBus.Properties.Get", "string:org.mpris.MediaPlayer2.Player", "string:Metadata"})
                .Out.contains("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
        if (phase == 0) {
            Service->SetPlayer(&Logic());
            Start("id/1", 200000);
            EXPECT_EQ(Ctl({"status"}).Out, "Playing");
            Service->SetPlayer(nullptr);
        }
    }
    // The signed-out player was not touched by the calls.
    EXPECT_EQ(Logic().FPlayState, PlayStatePlaying);
    EXPECT_EQ(Logic().FTrackIndex, 1);
    EXPECT_EQ(Logic().FPlayMode, PlayModeSequential);
    EXPECT_EQ(Logic().FVolume, InitialVolume);
}

TEST_F(MprisTest, ClientReadsTheTrackAndDrivesThePlayer) {
    Service->SetPlayer(&Logic());
    Start("id/1", 200000);
    EXPECT_EQ(Ctl({"status"}).Out, "Playing");
    EXPECT_EQ(Ctl({"metadata", "--format",
                   "{{mpris:trackid}}|{{xesam:title}}|{{xesam:artist}}|{{xesam:album}}|{{mpris:length}}"})
                  .Out,
              QString("'%1'|Rain & Snow|周杰伦|Album 1|200000000").arg(MprisTrackPath("id/1")));
    EXPECT_EQ(MprisTrackPath("id/1"), "/org/tavimo/track/tid_2f1");
    EXPECT_EQ(Ctl({"metadata", "mpris:artUrl"}).Code, 1); // no cover known

    EXPECT_EQ(Ctl({"pause"}).Code, 0);
    EXPECT_EQ(Logic().FPlayState, PlayStatePaused);
    EXPECT_EQ(Ctl({"status"}).Out, "Paused");
    EXPECT_EQ(Ctl({"play"}).Code, 0);
    EXPECT_EQ(Logic().FPlayState, PlayStatePlaying);
    EXPECT_EQ(Ctl({"play-pause"}).Code, 0);
    EXPECT_EQ(Logic().FPlayState, PlayStatePaused);
    EXPECT_EQ(Ctl({"play-pause"}).Code, 0);
    EXPECT_EQ(Logic().FPlayState, PlayStatePlaying);

    // Absolute and relative seeks land in the engine and come back as Position.
    EXPECT_EQ(Ctl({"position", "30"}).Code, 0);
    EXPECT_EQ(Logic().FPosition, 30000);
    EXPECT_EQ(Control.Position, 30000);
    EXPECT_EQ(Ctl({"position", "12.5+"}).Code, 0);
    EXPECT_EQ(Logic().FPosition, 42500);
    EXPECT_EQ(Ctl({"position", "50-"}).Code, 0);
    EXPECT_EQ(Logic().FPosition, 0); // not before the start
    Control.Position = 61000;        // the track plays on
    ASSERT_TRUE(WaitFor([&] { return Logic().FPosition == 61000; }));
    // The client adds the time since it read the property.
    EXPECT_NEAR(Ctl({"position"}).Out.toDouble(), 61.0, 0.5);
    // A position past the track's end is refused.
    EXPECT_EQ(Ctl({"position", "999"}).Code, 0);
    EXPECT_EQ(Logic().FPosition, 61000);

    EXPECT_EQ(Ctl({"next"}).Code, 0);
    EXPECT_EQ(Logic().FTrackIndex, 2);
    EXPECT_EQ(Title(), "七里香");
    EXPECT_EQ(Ctl({"previous"}).Code, 0);
    EXPECT_EQ(Title(), "Rain & Snow");
    EXPECT_EQ(Ctl({"next"}).Code, 0);
    EXPECT_EQ(Ctl({"next"}).Code, 0); // the list starts over
    EXPECT_EQ(Title(), "晴天");
    EXPECT_EQ(Logic().FTrackIndex, 0);
    // Seeking is not offered until the engine has the new track.
    EXPECT_EQ(Ctl({"metadata", "mpris:length"}).Out, "240000000"); // assumed until told
    Control.Requests.clear();
    EXPECT_NE(Ctl({"position", "20"}).Code, 0);
    for (const std::string& request : Control.Requests) EXPECT_EQ(request.find("setPosition"), std::string::npos);

    EXPECT_EQ(Ctl({"volume", "0.25"}).Code, 0);
    EXPECT_EQ(Logic().FVolume, 25);
    EXPECT_EQ(Ctl({"volume"}).Out, "0.250000");
}

TEST_F(MprisTest, ModesMapToLoopAndShuffle) {
    Service->SetPlayer(&Logic());
    Start("id/0", 200000);
    struct TCase {
        QStringList Call;
        int Mode;
        const char* Loop;
        const char* Shuffle;
    };
    const TCase cases[] = {
        {{"loop", "Track"}, PlayModeSingleLoop, "Track", "Off"},
        {{"shuffle", "On"}, PlayModeRandom, "Playlist", "On"},
        {{"loop", "None"}, PlayModeRandom, "Playlist", "On"},
        {{"shuffle", "Off"}, PlayModeSequential, "Playlist", "Off"},
        {{"loop", "Track"}, PlayModeSingleLoop, "Track", "Off"},
        {{"loop", "Playlist"}, PlayModeSequential, "Playlist", "Off"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Call.join(' ').toStdString());
        EXPECT_EQ(Ctl(c.Call).Code, 0);
        EXPECT_EQ(Logic().FPlayMode, c.Mode);
        EXPECT_EQ(Ctl({"loop"}).Out, c.Loop);
        EXPECT_EQ(Ctl({"shuffle"}).Out, c.Shuffle);
    }
}

TEST_F(MprisTest, ClientHearsTrackStartsAndPausesInTheStrip) {
    Service->SetPlayer(&Logic());
    Start("id/0", 200000);
    TFollower titles({"metadata", "title"});
    TFollower status({"status"});
    ASSERT_TRUE(titles.WaitLine("晴天"));
    ASSERT_TRUE(status.WaitLine("Playing"));

    // The user clicks in the strip; nothing asks the bus in between.
    QTest::mouseClick(Frame->btnPlayerBtn_Next, Qt::LeftButton);
    EXPECT_TRUE(titles.WaitLine("Rain & Snow")) << titles.FLines.join('|').toStdString();
    QTest::mouseClick(Frame->btnPlayerBtn_Play, Qt::LeftButton);
    EXPECT_EQ(Logic().FPlayState, PlayStatePaused);
    EXPECT_TRUE(status.WaitLine("Paused")) << status.FLines.join('|').toStdString();
    QTest::mouseClick(Frame->btnPlayerBtn_Play, Qt::LeftButton);
    EXPECT_TRUE(status.WaitLine("Playing")) << status.FLines.join('|').toStdString();
}

// The next track is queued in the engine seconds before it sounds: the
// client hears of it when the engine says it started, not when it was queued.
TEST_F(MprisTest, ClientHearsAQueuedTrackWhenItStartsNotWhenQueued) {
    QTemporaryDir dir;
    const std::string audio = QDir(dir.path()).filePath("next.mp3").toStdString();
    test::WriteFile(audio, "local copy");
    Lookup.Audio["id/1"] = audio;
    Service->SetPlayer(&Logic());
    TFollower titles({"metadata", "title"});
    Start("id/0", 5000); // short: the next one is queued at once
    ASSERT_TRUE(titles.WaitLine("晴天"));
    ASSERT_EQ(Logic().FNextStage, TPlayerLogic::TNextStage::Queued);
    EXPECT_EQ(Title(), "晴天");

    Logic().OnFlashCall(StatusCallbackText(QueuedSongStarted));
    EXPECT_TRUE(titles.WaitLine("Rain & Snow")) << titles.FLines.join('|').toStdString();
    EXPECT_EQ(Title(), "Rain & Snow");
}

TEST_F(MprisTest, RootInterfaceRaisesAndQuits) {
    int raised = 0, quit = 0;
    Service->OnRaise = [&] { ++raised; };
    Service->OnQuit = [&] { ++quit; };
    QProcess call;
    const QStringList base{"--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.tavimo",
                           "/org/mpris/MediaPlayer2"};
    auto Send = [&](const QStringList& rest) {
        call.start("dbus-send", base + rest);
        EXPECT_TRUE(WaitFor([&] { return call.state() == QProcess::NotRunning; }));
        EXPECT_EQ(call.exitCode(), 0);
        return QString::fromUtf8(call.readAllStandardOutput());
    };
    EXPECT_TRUE(Send({"org.freedesktop.DBus.Properties.Get", "string:org.mpris.MediaPlayer2", "string:Identity"})
                    .contains("\"Tavimo\""));
    EXPECT_TRUE(Send({"org.freedesktop.DBus.Properties.Get", "string:org.mpris.MediaPlayer2", "string:DesktopEntry"})
                    .contains("\"tavimo\""));
    EXPECT_TRUE(Send({"org.freedesktop.DBus.Properties.Get", "string:org.mpris.MediaPlayer2", "string:HasTrackList"})
                    .contains("boolean false"));
    Send({"org.mpris.MediaPlayer2.Raise"});
    EXPECT_TRUE(WaitFor([&] { return raised == 1; }));
    Send({"org.mpris.MediaPlayer2.Quit"});
    EXPECT_TRUE(WaitFor([&] { return quit == 1; }));
    EXPECT_EQ(raised, 1);
}

// Listens on a connection of its own, as a desktop shell does.
class TSeekedListener : public QObject {
    Q_OBJECT
public:
    bool Start() {
        FBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, "seeked-listener"));
        return FBus->connect("org.mpris.MediaPlayer2.tavimo", "/org/mpris/MediaPlayer2",
                             "org.mpris.MediaPlayer2.Player", "Seeked", this, SLOT(OnSeeked(qlonglong)));
    }
    ~TSeekedListener() override {
        FBus.reset();
        QDBusConnection::disconnectFromBus("seeked-listener");
    }
    QList<qlonglong> Positions;

public slots:
    void OnSeeked(qlonglong position) { Positions.append(position); }

private:
    std::unique_ptr<QDBusConnection> FBus;
};

TEST_F(MprisTest, SeeksAreToldAndTheCoverIsShown) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string cover = folder.filePath("cover 1.jpg").toStdString();
    test::WriteFile(cover, "not empty");
    Lookup.Covers["id/1"] = cover;
    TSeekedListener listener;
    ASSERT_TRUE(listener.Start());
    Service->SetPlayer(&Logic());
    Start("id/1", 200000);
    EXPECT_EQ(Ctl({"metadata", "mpris:artUrl"}).Out,
              QUrl::fromLocalFile(QString::fromStdString(cover)).toString(QUrl::FullyEncoded));
    EXPECT_EQ(Ctl({"position", "30"}).Code, 0);
    EXPECT_EQ(Ctl({"position", "5-"}).Code, 0);
    ASSERT_TRUE(WaitFor([&] { return listener.Positions.size() == 2; }));
    EXPECT_EQ(listener.Positions, (QList<qlonglong>{30000000, 25000000}));
    // The next track has no cover: none is claimed.
    EXPECT_EQ(Ctl({"next"}).Code, 0);
    EXPECT_EQ(Ctl({"metadata", "mpris:artUrl"}).Code, 1);
}

// The desktop's notification service, as far as a player uses it.
class TNotificationStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct TNote {
        uint ReplacesId;
        QString Icon, Summary, Body;
    };
    // On a connection of its own, as another program on the bus.
    bool Start() {
        FBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, "notification-standin"));
        return FBus->registerObject("/org/freedesktop/Notifications", this, QDBusConnection::ExportAllSlots) &&
               FBus->registerService("org.freedesktop.Notifications");
    }
    ~TNotificationStandIn() override {
        if (!FBus) return;
        FBus->unregisterService("org.freedesktop.Notifications");
        FBus->unregisterObject("/org/freedesktop/Notifications");
        QDBusConnection::disconnectFromBus("notification-standin");
    }
    QList<TNote> Notes;

public slots:
    uint Notify(const QString&, uint replacesId, const QString& icon, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap&, int) {
        Notes.append({replacesId, icon, summary, body});
        return replacesId ? replacesId : FNextId++;
    }
    QStringList GetCapabilities() { return {"body"}; }

private:
    std::unique_ptr<QDBusConnection> FBus;
    uint FNextId = 41;
};

class TrackNoticeTest : public MprisTest {
protected:
    void SetUp() override {
        MprisTest::SetUp();
        Notifier.SetWindow(&Window);
        Notifier.SetPlayer(&Logic());
        Window.resize(200, 100);
    }
    void NextInStrip() { QTest::mouseClick(Frame->btnPlayerBtn_Next, Qt::LeftButton); }
    QWidget Window;
    TTrackNotifier Notifier;
    TNotificationStandIn Service;
};

TEST_F(TrackNoticeTest, OneNoticePerTrackStartWhileTheWindowIsUnseen) {
    ASSERT_TRUE(Service.Start());
    Start("id/0", 200000); // window hidden
    ASSERT_TRUE(WaitFor([&] { return Service.Notes.size() == 1; }));
    EXPECT_EQ(Service.Notes[0].Summary, "晴天");
    EXPECT_EQ(Service.Notes[0].Body, "周杰伦 - Album 0");
    EXPECT_EQ(Service.Notes[0].ReplacesId, 0u);
    EXPECT_EQ(Service.Notes[0].Icon, "tavimo"); // no cover known

    NextInStrip(); // replaces the notice before
    ASSERT_TRUE(WaitFor([&] { return Service.Notes.size() == 2; }));
    EXPECT_EQ(Service.Notes[1].Summary, "Rain & Snow");
    EXPECT_EQ(Service.Notes[1].Body, "周杰伦 - Album 1");
    EXPECT_EQ(Service.Notes[1].ReplacesId, 41u);

    // While the window is the active one, and while the setting is off,
    // starts are not announced: the next notice is of the later start.
    Window.show();
    Window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Window));
    NextInStrip(); // 七里香, seen in the window
    Window.hide();
    Notifier.SetEnabled(false);
    NextInStrip(); // 晴天, notices off
    Notifier.SetEnabled(true);
    Window.showMinimized();
    NextInStrip(); // Rain & Snow, window minimized
    ASSERT_TRUE(WaitFor([&] { return Service.Notes.size() == 3; }));
    EXPECT_EQ(Service.Notes[2].Summary, "Rain & Snow");
    EXPECT_EQ(Service.Notes[2].ReplacesId, 41u);
    EXPECT_EQ(Logic().FTrackIndex, 1);
}

TEST_F(TrackNoticeTest, WithoutServiceTheTrackPlaysOn) {
    Start("id/0", 200000);
    EXPECT_EQ(Logic().FPlayState, PlayStatePlaying);
    NextInStrip();
    EXPECT_EQ(Logic().FTrackIndex, 1);
    // Once a service appears, only the starts after it are announced.
    ASSERT_TRUE(Service.Start());
    NextInStrip();
    ASSERT_TRUE(WaitFor([&] { return Service.Notes.size() == 1; }));
    EXPECT_EQ(Service.Notes[0].Summary, "七里香");
    EXPECT_EQ(Service.Notes[0].ReplacesId, 0u);
}

} // namespace
} // namespace tavimo

int main(int argc, char** argv) {
    tavimo::test::TPrivateBus bus;
    if (!bus.Ok()) {
        std::fprintf(stderr, "cannot start a private dbus-daemon\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "MprisTest.moc"
