// Start-up figures of the player:
//  1. the time from starting `tavimo` to its login window's first frame on
//     the screen, seen through the trace socket that the login window reports
//     to, and its resident memory then, beside a bare Qt program showing one
//     window, empty and with the login window's content;
//  2. the resident memory of a player that signed in against the reference
//     service and shows a 1000-track playlist: its windows in this process,
//     and the player program itself on the X display.
// Prints figures only; it is not a test.
#include "service/Session.h"
#include "PrivateBus.h"
#include "ProgramDriver.h"
#include "ReferenceService.h"
#include "TestSupport.h"
#include "common/Common_Config.h"
#include "common/LogTool.h"
#include "common/tool.h"
#include "platform/QtUiDispatcher.h"
#include "player/EngineParts.h"
#include "records/uUserInfo.h"
#include "shell/ufrmLogin.h"
#include "shell/ufrmP2PDownload.h"
#include "store/P2PDB.h"
#include "update/uLoadTavimoUpdate.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTreeView>

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

using namespace tavimo;
using Clock = std::chrono::steady_clock;

namespace {

using test::TTraceListener;

long ResidentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

long ResidentKbOf(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// The player starts its updater after its first frame, as a process of its
// own that outlives it (the player has waited for it to be started). Ended
// before the next start, so that no program starts beside another one's
// leftovers.
void EndWhatThePlayerStarted() { KillProcesses((test::ProgramDir() / UpdaterName).string()); }

// Waits, at most two seconds, until the machine has been idle for 100 ms
// (at most one tick of CPU time spent), so that each start begins on a quiet
// machine and not beside the end of the one before (the X server's and the
// session bus's work for a program that just ended).
void WaitForQuietMachine() {
    const auto busyTicks = [] {
        std::ifstream stat("/proc/stat");
        std::string cpu;
        long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
        stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq;
        return user + nice + system + irq + softirq;
    };
    const auto giveUp = Clock::now() + std::chrono::seconds(2);
    for (long long before = busyTicks(); Clock::now() < giveUp;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const long long now = busyTicks();
        if (now - before <= 1) return;
        before = now;
    }
}

// Real-time priority for this process while it lives, where it may have it;
// the programs it starts do not inherit it.
struct TRealTime {
    TRealTime() {
        const sched_param realTime{1};
        On = ::sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &realTime) == 0;
    }
    ~TRealTime() {
        const sched_param usual{0};
        if (On) ::sched_setscheduler(0, SCHED_OTHER, &usual);
    }
    bool On = false;
};

struct TStart {
    double Ms = -1; // exec to the first window's first frame on the screen
    long RssKb = -1; // resident memory at that moment
};

// Starts program, waits for the trace of its first window's first frame and
// ends it again. The program is stopped as soon as the trace comes, so that
// what it starts after its first frame is not counted in its memory.
TStart TimeToFirstWindow(TTraceListener& trace, const std::string& program, const std::vector<std::string>& args) {
    TStart start;
    WaitForQuietMachine();
    const auto started = Clock::now();
    test::TChildProcess process(program, args);
    if (!trace.WaitFor("Login painted", 20000)) return start;
    ::kill(process.Pid(), SIGSTOP);
    start.Ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    start.RssKb = ResidentKbOf(process.Pid());
    ::kill(process.Pid(), SIGTERM);
    ::kill(process.Pid(), SIGCONT);
    process.WaitExit(10000);
    EndWhatThePlayerStarted();
    return start;
}

// An X display for the player: the session's own, or a private Xvfb while
// this lives when there is none.
class TXDisplay {
public:
    TXDisplay() {
        if (std::getenv("DISPLAY")) return;
        FXvfb = std::make_unique<test::TChildProcess>(
            "/usr/bin/Xvfb", std::vector<std::string>{"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
        const std::string display = FXvfb->ReadLine(10000);
        if (display.empty()) {
            FXvfb.reset();
            return;
        }
        setenv("DISPLAY", (":" + display).c_str(), 1);
        FOwn = true;
    }
    ~TXDisplay() {
        if (FOwn) unsetenv("DISPLAY");
    }
    bool Ready() const { return std::getenv("DISPLAY") != nullptr; }

private:
    std::unique_ptr<test::TChildProcess> FXvfb;
    bool FOwn = false;
};

// A bare Qt window of the login window's size, the same bare program showing
// the login window's content, and the player, started in turn on one X
// display (a private Xvfb when there is none), seven times each: the
// medians, the player's ratios to both references and the resident memory
// at the first window.
void MeasureStartToLogin() {
    test::TTempHome runtime(false), home;
    const test::TScopedEnv tmp("TMPDIR", runtime.Path().string()), xdg("XDG_RUNTIME_DIR", runtime.Path().string());
    const test::TScopedEnv platform("QT_QPA_PLATFORM", std::string("xcb"));
    TXDisplay display;
    if (!display.Ready()) {
        std::cout << "start to first window: Xvfb did not start\n";
        return;
    }
    TTraceListener trace(TraceSocketPath());
    // The bench wakes at once for a trace (real-time priority where it may;
    // the programs it starts run as usual), so that a program is stopped close
    // to its first frame, not well into the work it queues after it.
    const TRealTime realTime;
    const std::string player = (test::ProgramDir() / "tavimo").string();
    const std::string bare = (test::ProgramDir().parent_path() / "bench" / "bench_bare_window").string();
    const std::string images = (test::ProgramDir() / "images").string();

    struct TProgram {
        std::string Name, Path;
        std::vector<std::string> Args;
        std::vector<double> Ms, Kb;
    };
    std::vector<TProgram> programs = {
        {"the bare window", bare, {}, {}, {}},
        {"the bare window with the login content", bare, {images}, {}, {}},
        {"the login window", player, {"--home", home.Path().string()}, {}, {}},
    };
    for (int run = 0; run < 7; ++run) {
        for (TProgram& program : programs) {
            const TStart start = TimeToFirstWindow(trace, program.Path, program.Args);
            if (start.Ms < 0) {
                std::cout << "start to first window: " << program.Name << " never painted\n";
                return;
            }
            program.Ms.push_back(start.Ms);
            program.Kb.push_back(static_cast<double>(start.RssKb));
        }
    }
    const double bareMs = test::Median(programs[0].Ms), contentMs = test::Median(programs[1].Ms);
    const double ms = test::Median(programs[2].Ms);
    const double bareMb = test::Median(programs[0].Kb) / 1024, contentMb = test::Median(programs[1].Kb) / 1024;
    const double mb = test::Median(programs[2].Kb) / 1024;
    std::cout << "start to the first window painted (X display, 7 runs each, in turn): player " << ms
              << " ms, bare Qt window " << bareMs << " ms, ratio " << ms / bareMs << " (target at most 1.2)\n";
    std::cout << "resident memory at the first window painted: player " << mb << " MB, bare Qt window " << bareMb
              << " MB, ratio " << mb / bareMb << " (target at most 1.25)\n";
    std::cout << "  against a bare Qt window showing the login window's pictures, texts and edit boxes: start "
              << contentMs << " ms, ratio " << ms / contentMs << "; memory " << contentMb << " MB, ratio "
              << mb / contentMb << "\n";
    if (!realTime.On)
        std::cout << "  (without real-time priority the programs ran on a little past their first frame)\n";
}

void MeasureMemoryWithLargeList(int argc, char** argv) {
    test::TTempHome home;
    test::TReferenceService service(test::TServiceOptions().Library(test::DemoLibrary()).ExtraTracks(1000));
    if (!service.Running()) {
        std::cout << "memory: the reference service did not start\n";
        return;
    }
    const std::string base = service.Base();

    QApplication app(argc, argv);
    TQtUiDispatcher dispatcher;
    ProvideShippedFiles(test::ProgramDir().string() + "/");
    LoadSettings();
    TSession session;
    session.Service = DefaultSystemConfigAt(base);
    LogUnit = std::make_unique<TLogUnit>(ProgramFolder);
    CreateLocalDatabases();
    const long before = ResidentKb();
    // The player loads the sound engine after its first window, signed in or not.
    struct TEngineLoad {
        std::thread Thread = PrepareAudioEngine();
        ~TEngineLoad() {
            if (Thread.joinable()) Thread.join();
        }
    } engine;
    {
        TfrmLogin login(session, nullptr);
        login.ShowInfo = [](const QString& text) { std::cout << "login said: " << text.toStdString() << "\n"; };
        login.show();
        login.UserNameEdit()->setText("demo@tavimo.local");
        login.PasswordEdit()->setText("demo");
        login.ClickLogin();
        for (int i = 0; i < 2000 && login.LoggingIn(); ++i) QTest::qWait(10);
        if (login.result() != QDialog::Accepted) {
            std::cout << "memory: the demo account did not sign in\n";
            return;
        }
    }
    auto window = std::make_unique<TfrmP2PDownload>(session);
    window->show();
    // Wait for the playlists, pick the big one and wait for its rows.
    auto idle = [&] { return window->Logic().LoaderIdle() && !window->Logic().Synchronising(); };
    for (int i = 0; i < 2000 && (window->CBoxPlayList->findText("大歌单") < 0 || !idle()); ++i) QTest::qWait(10);
    const int big = window->CBoxPlayList->findText("大歌单");
    if (big < 0) {
        std::cout << "memory: the 1000-track playlist never appeared\n";
        return;
    }
    window->CBoxPlayList->setCurrentIndex(big);
    emit window->CBoxPlayList->activated(big); // as a user's choice
    for (int i = 0; i < 3000 && window->cxTLDLList->model()->rowCount() < 1000; ++i) QTest::qWait(10);
    QTest::qWait(500);
    engine.Thread.join();
    std::cout << "resident memory after signing in with " << window->cxTLDLList->model()->rowCount()
              << " tracks on screen and the sound engine loaded: " << ResidentKb() / 1024.0 << " MB ("
              << before / 1024.0 << " MB before the login window); target at most 50 MB\n";
    window.reset();
    FreeLocalDatabases();
    LogUnit.reset();
}

// Runs xdotool with args on the current X display; false when it failed or
// took more than ten seconds.
bool XdoTool(const std::vector<std::string>& args) {
    test::TChildProcess tool("/usr/bin/xdotool", args);
    const int code = tool.WaitExit(10000);
    if (code == -1) tool.Stop();
    return code == 0;
}

// The same with the player itself: signed in and showing the 1000-track
// playlist it remembers from the last run, its resident memory once the
// list's details have come and it has settled. It runs on the X display,
// where xdotool types the account and the password into the login window.
void MeasureSignedInPlayer() {
    test::TTempHome runtime(false), home(false);
    const test::TScopedEnv xdg("XDG_RUNTIME_DIR", runtime.Path().string());
    if (access("/usr/bin/xdotool", X_OK) != 0) {
        std::cout << "signed in: xdotool is not installed\n";
        return;
    }
    TXDisplay display;
    if (!display.Ready()) {
        std::cout << "signed in: Xvfb did not start\n";
        return;
    }
    test::TReferenceService service(test::TServiceOptions().Library(test::DemoLibrary()).ExtraTracks(1000));
    if (!service.Running()) {
        std::cout << "signed in: the reference service did not start\n";
        return;
    }
    const std::string base = service.Base();
    std::string shared = test::ReadFile(test::ProgramDir() / "Data/Config.ini");
    for (std::size_t at; (at = shared.find("http://127.0.0.1:8765/")) != std::string::npos;)
        shared.replace(at, 22, base);
    shared.replace(shared.find("[webServices]"), 13, "[webServices]\nSkpyUserurl=" + base);
    test::WriteFile(home.Path() / "Data/Config.ini", shared);
    test::WriteFile(home.Path() / "Users/demo_config.ini", shared + "\n[MainWindow]\nPlaylist=大歌单\n");
    test::WriteFile(home.Path() / "Users/demo.txt", ""); // scan folders chosen: no guide

    // A desktop plays through its sound server, else through ALSA. Where
    // neither can play, as on a build machine, the engine loads every other
    // output (JACK, OSS) trying them; ALSA's null device stands in for a sound
    // card here. A sound server, where one runs, is still tried first.
    const std::string soundCard = runtime.File("alsa-null.conf");
    test::WriteFile(soundCard, "pcm.!default { type null }\n");
    TTraceListener trace(runtime.File("tavimo-trace"));
    const test::TScopedEnv platform("QT_QPA_PLATFORM", std::string("xcb")), card("ALSA_CONFIG_PATH", soundCard);
    test::TChildProcess player((test::ProgramDir() / "tavimo").string(), {"--home", home.Path().string()});
    // Without a window manager the focus is given by hand, then the keys go
    // where a user's would: account, Return, password, Return.
    const bool typed = trace.WaitFor("Login shown", 30000) &&
                       XdoTool({"search", "--sync", "--name", "登录Tavimo", "windowfocus", "--sync", "type", "--delay",
                                "20", "demo@tavimo.local"}) &&
                       XdoTool({"key", "Return"}) && XdoTool({"type", "--delay", "20", "demo"}) &&
                       XdoTool({"key", "Return"});
    if (!typed) {
        std::cout << "signed in: the login window never showed or took no keys\n";
        return;
    }
    // Settled: detail requests came, and for two seconds neither another
    // request nor more than 256 KB of memory.
    const auto detailRequests = [&] {
        const std::string log = test::ReadFile(service.LogPath());
        int count = 0;
        for (std::size_t at = 0; (at = log.find("/track/getTrack?", at)) != std::string::npos; ++at) ++count;
        return count;
    };
    int requests = -1, quietPolls = 0;
    long kb = -1;
    for (const auto giveUp = Clock::now() + std::chrono::seconds(90); quietPolls < 8 && Clock::now() < giveUp;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const int nowRequests = detailRequests();
        const long nowKb = ResidentKbOf(player.Pid());
        quietPolls = nowRequests > 1 && nowRequests == requests && std::labs(nowKb - kb) < 256 ? quietPolls + 1 : 0;
        requests = nowRequests;
        kb = nowKb;
    }
    if (quietPolls < 8) {
        std::cout << "signed in: the player did not settle within 90 s\n";
        return;
    }
    std::cout << "resident memory of the player process signed in with the 1000-track list shown, X display ("
              << requests << " detail requests): " << kb / 1024.0 << " MB; target at most 50 MB\n";
    ::kill(player.Pid(), SIGTERM);
    player.WaitExit(10000);
    EndWhatThePlayerStarted();
}

} // namespace

int main(int argc, char** argv) {
    // The programs run as on a desktop, with a session bus: the session's own,
    // or a private one when there is none. Without one the D-Bus library forks
    // the program to look for a bus to start, which no desktop session does.
    std::unique_ptr<test::TPrivateBus> bus;
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) bus = std::make_unique<test::TPrivateBus>();
    MeasureStartToLogin();
    test::UseOffscreenPlatform();
    MeasureMemoryWithLargeList(argc, argv);
    MeasureSignedInPlayer();
    return 0;
}
