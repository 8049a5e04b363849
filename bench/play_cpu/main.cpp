// What playing a track costs the whole player, beside gst-launch-1.0.
//
// The reference service (tavimo-devservice, on a free 127.0.0.1 port) serves
// one MP3 tone. The player is the real strip, TfraPlayer, shown on the
// offscreen platform (or whatever QT_QPA_PLATFORM names, e.g. xcb under
// Xvfb), with its own engine, its 100 ms position timer and the program's
// media address lookup; it streams the track into "fakesink sync=true" (real
// time, no sound device). gst-launch-1.0 plays the same address with playbin,
// the engine's playbin flags and the same sink.
//
// Both are measured over their playing time only: the player from the moment
// its position timer goes on (the engine reported the track playing) to the
// moment it goes off (the track ended), with getrusage(RUSAGE_SELF), all
// threads; gst-launch from its "Setting pipeline to PLAYING" line to its
// "Got EOS" line, from /proc/PID/stat (user + system ticks). The share is CPU
// time over wall time of that span. It prints the figures and judges nothing.
//
//   bench_play_cpu [--seconds N] [--rounds N]   (run it from build/tests)
#include "AudioFixtures.h"
#include "ReferenceService.h"
#include "TestSupport.h"

#include "common/Common_Config.h"
#include "common/tool.h"
#include "platform/QtUiDispatcher.h"
#include "player/uPlayer.h"
#include "service/ServiceOperations.h"
#include "shell/PlayerAdapters.h"

#include <gst/gst.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace tavimo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double TargetRatio = 1.0;
const char* const Sink = "fakesink sync=true";

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double SelfCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// User + system time of another process, from /proc/PID/stat; -1 when gone.
double ProcessCpuSeconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name is in parentheses and may hold blanks: count fields
    // from after its closing one (field 3 onwards).
    std::size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14) utime = std::atoll(field.c_str());
        if (n == 15) stime = std::atoll(field.c_str());
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The playbin flags of the engine: audio only (video, text and
// visualisation off).
std::string EnginePlaybinFlags() {
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    if (!playbin) return {};
    gst_object_ref_sink(playbin);
    guint flags = 0;
    g_object_get(playbin, "flags", &flags, nullptr);
    gst_object_unref(playbin);
    flags &= ~(0x1u | 0x4u | 0x8u);
    char number[32];
    std::snprintf(number, sizeof number, "0x%x", flags);
    return number;
}

struct TShare {
    double Cpu = -1;
    double Wall = 0;
    double Percent() const { return Wall > 0 && Cpu >= 0 ? 100.0 * Cpu / Wall : -1; }
};

// One play of the track through the strip; the Qt loop runs until it ends.
TShare PlayThroughStrip(QApplication& app, TfraPlayer& frame, TPlayList& list, const std::string& trackId,
                        double trackSeconds) {
    TShare share;
    TPlayerLogic& logic = frame.Logic();
    const auto frameTimer = logic.OnTimerChanged;
    bool playing = false, ended = false;
    double cpuStart = 0;
    Clock::time_point wallStart;
    logic.OnTimerChanged = [&](bool on) {
        frameTimer(on);
        if (on && !playing) {
            playing = true;
            cpuStart = SelfCpuSeconds();
            wallStart = Clock::now();
        } else if (!on && playing && !ended) {
            ended = true;
            share.Cpu = SelfCpuSeconds() - cpuStart;
            share.Wall = Seconds(Clock::now() - wallStart);
            QTimer::singleShot(0, &app, [&app] { app.quit(); });
        }
    };
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &app, [&app] { app.quit(); });
    guard.start(static_cast<int>(trackSeconds * 1000) + 30000);
    frame.SetPlayList(&list, trackId);
    app.exec();
    logic.OnTimerChanged = frameTimer;
    // The list plays on from its start; stop before the next round.
    logic.PauseSong();
    return share;
}

TShare PlayThroughGstLaunch(const std::string& address, const std::string& flags, double trackSeconds) {
    TShare share;
    // Line-buffered output, so the two marks arrive when they are printed.
    test::TChildProcess child("/usr/bin/stdbuf", {"-oL", "/usr/bin/gst-launch-1.0", "playbin", "uri=" + address,
                                                  "flags=" + flags, std::string("audio-sink=") + Sink});
    const int timeoutMs = static_cast<int>(trackSeconds * 1000) + 30000;
    double cpuStart = -1;
    Clock::time_point wallStart;
    for (;;) {
        std::string line = child.ReadLine(timeoutMs);
        if (line.empty() && !child.Running()) break;
        if (line.find("Setting pipeline to PLAYING") != std::string::npos) {
            cpuStart = ProcessCpuSeconds(child.Pid());
            wallStart = Clock::now();
        } else if (line.find("Got EOS") != std::string::npos && cpuStart >= 0) {
            share.Cpu = ProcessCpuSeconds(child.Pid()) - cpuStart;
            share.Wall = Seconds(Clock::now() - wallStart);
            break;
        }
    }
    child.WaitExit(10000);
    return share;
}

std::string TrackIdOf(const std::string& base) {
    const std::string answer = HttpGetText(base + "getFileList!skype?folderId=101&ascription=demo@tavimo.local");
    const std::string open = "<TrackID>", close = "</TrackID>";
    std::size_t from = answer.find(open);
    if (from == std::string::npos) return {};
    from += open.size();
    std::string ids = answer.substr(from, answer.find(close, from) - from);
    return ids.substr(0, ids.find(','));
}

} // namespace

int main(int argc, char** argv) {
    double trackSeconds = 20;
    int rounds = 2;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            trackSeconds = std::clamp(std::atof(argv[i + 1]), 2.0, 600.0);
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::clamp(std::atoi(argv[i + 1]), 1, 20);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TQtUiDispatcher dispatcher; // the engine and the workers report on the Qt thread
    gst_init(nullptr, nullptr);

    test::TTempHome home;
    ProgramFolder = test::ProgramDir().string() + "/"; // the default skin lives there
    const std::string library = home.File("library");
    std::filesystem::create_directories(library);
    test::MakeToneMp3(library + "/tone.mp3", trackSeconds, 440);

    test::TReferenceService service(test::TServiceOptions().Library(library));
    if (!service.Running()) {
        std::fprintf(stderr, "%s\n", service.Error().c_str());
        return 1;
    }
    const std::string base = service.Base();
    const std::string trackId = TrackIdOf(base);
    const std::string address = MediaAddressFromAnswer(HttpGetText(base + "track/getTrackMediaUrl?trackId=" + trackId));
    if (trackId.empty() || address.empty()) {
        std::fprintf(stderr, "the service offered no track (%s)\n", base.c_str());
        return 1;
    }
    const std::string flags = EnginePlaybinFlags();

    TSystemConfig addresses = DefaultSystemConfig();
    addresses.SkpyUserurl = base;
    ::setenv("TAVIMO_AUDIO_SINK", Sink, 1);
    TServiceMediaSource media(addresses);
    TfraPlayer frame(nullptr, nullptr, nullptr, &media);
    frame.show();
    frame.InitPlayer();
    frame.Logic().SetControls({true, true, true, true, true});
    TPlayList list;
    {
        auto track = std::make_unique<TTrack>();
        track->TrackID = trackId;
        track->TrackName = "Tone";
        track->ArtistNameList = "tavimo-devservice";
        list.Add(std::move(track));
    }

    std::printf("play_cpu: a %.0f s 128 kbps MP3 streamed from %s into \"%s\", platform %s, %d rounds\n", trackSeconds,
                address.c_str(), Sink, qgetenv("QT_QPA_PLATFORM").constData(), rounds);
    std::printf("  %-6s %-28s %10s %10s %8s\n", "round", "player", "CPU ms", "wall s", "CPU %");
    std::vector<double> playerShares, gstShares;
    for (int round = 1; round <= rounds; ++round) {
        TShare player = PlayThroughStrip(app, frame, list, trackId, trackSeconds);
        TShare gst = PlayThroughGstLaunch(address, flags, trackSeconds);
        if (player.Percent() < 0 || gst.Percent() < 0) {
            std::fprintf(stderr, "round %d: %s did not play the track through\n", round,
                         player.Percent() < 0 ? "the player" : "gst-launch-1.0");
            return 1;
        }
        std::printf("  %-6d %-28s %10.0f %10.2f %8.2f\n", round, "tavimo strip + engine", player.Cpu * 1000,
                    player.Wall, player.Percent());
        std::printf("  %-6d %-28s %10.0f %10.2f %8.2f\n", round, "gst-launch-1.0 playbin", gst.Cpu * 1000, gst.Wall,
                    gst.Percent());
        playerShares.push_back(player.Percent());
        gstShares.push_back(gst.Percent());
    }
    const double playerShare = test::Median(playerShares), gstShare = test::Median(gstShares);
    const double ratio = gstShare > 0 ? playerShare / gstShare : 0;
    std::printf("  median CPU share: player %.2f %%, gst-launch-1.0 %.2f %%: %.2fx (target at most %.1fx)\n",
                playerShare, gstShare, ratio, TargetRatio);
    return 0;
}
