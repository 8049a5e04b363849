// How soon the audio engine makes its first sound, beside gst-play-1.0, and
// what playing costs.
//
// First sound. The figure is the time from the play request to the first
// decoded buffer arriving at the sink. Both players run as fresh processes
// with the same sink ("fakesink name=firstsound sync=true", so no sound
// device is needed), the same playbin flags, and the same GStreamer tracer
// (FirstSoundTracer.cpp, loaded through GST_TRACERS), which writes
// CLOCK_MONOTONIC times of pipeline state changes and of the first buffer
// pushed into "firstsound" after each. No debug log is written, so neither
// player is slowed by the measuring beyond the tracer's pointer checks.
//   - start, engine:    this program's own CLOCK_MONOTONIC time just before
//                       it hands the "playSong" request text to the engine;
//   - start, gst-play:  the state change that begins gst-play's play_uri
//                       (set_state READY): NULL_TO_READY for the first file,
//                       PLAYING_TO_PAUSED for the next;
//   - end, both:        the first buffer pushed into "firstsound" after it.
// Each process plays the file twice: the first play is "cold" (plugins not
// loaded yet in that process), the second "warm" (the usual case in the
// program, whose engine lives as long as the program). gst-play gets the file
// twice on its command line and starts the second at the first one's end, as
// the engine is asked to at status 3.
//
// CPU share. The engine plays a 10 s 128 kbps MP3 in this process through
// "fakesink sync=true" (real time, no device needed) inside a Qt event loop,
// polled every 100 ms with getPosition and getLoadingPosition, as the player
// frame does at its fastest (bench/play_cpu measures the whole strip); the share is getrusage(RUSAGE_SELF) user+system
// time over wall time. gst-play-1.0's share on the same file (whole process, from wait4) is shown beside it for scale.
#include "platform/QtUiDispatcher.h"
#include "player/uFlashBridge.h"
#include "player/uMusicPlayerService.h"

#include <fcntl.h>
#include <gst/gst.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace tavimo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int Rounds = 11;
constexpr double ShortSeconds = 1;
constexpr double LongSeconds = 10;
constexpr double TargetRatio = 1.2;
constexpr double TargetCpuPercent = 3.0;

const char* const ProbeSink = "fakesink name=firstsound sync=true";
const char* const PlainSink = "fakesink sync=true";
const char* const TracerName = "firstsound";
const char* const TracerLogVariable = "TAVIMO_FIRST_SOUND_LOG";

long long MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

bool MakeToneMp3(const fs::path& path, double seconds) {
    std::string wav = path.string() + ".wav";
    std::string make =
        "sox -q -n -r 44100 -c 2 -b 16 " + Quote(wav) + " synth " + std::to_string(seconds) + " sine 440 vol 0.5";
    std::string encode = "lame --quiet -b 128 " + Quote(wav) + " " + Quote(path.string());
    bool ok = std::system(make.c_str()) == 0 && std::system(encode.c_str()) == 0;
    std::error_code ec;
    fs::remove(wav, ec);
    return ok && fs::exists(path);
}

std::optional<std::string> FindInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return std::nullopt;
}

struct TChildRun {
    bool Started = false;
    bool TimedOut = false;
    int ExitCode = -1;
    double WallSeconds = 0;
    double CpuSeconds = 0;
};

// Runs a program with extra environment entries, stdout and stderr to
// outputPath; kills it (by its own pid) if it overruns.
TChildRun RunChild(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                   const std::string& outputPath, int timeoutSeconds) {
    TChildRun run;
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // The child's debug log, tracers and sink are exactly what we hand it.
        std::string name = entry.substr(0, entry.find('='));
        bool ours = name.rfind("GST_DEBUG", 0) == 0 || name == "GST_TRACERS" || name == "TAVIMO_AUDIO_SINK";
        for (const auto& extra : extraEnv) ours = ours || extra.substr(0, extra.find('=')) == name;
        if (!ours) envText.push_back(entry);
    }
    envText.insert(envText.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp, argv;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argsCopy = args;
    for (auto& a : argsCopy) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);

    auto started = Clock::now();
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return run;
    run.Started = true;

    auto deadline = started + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    struct rusage usage {};
    for (;;) {
        pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (done < 0) return run;
        if (Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            run.TimedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.WallSeconds = Seconds(Clock::now() - started);
    run.CpuSeconds =
        usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Pairs every start mark in a tracer log with the first "sink" line after
// it; milliseconds. Engine logs carry "request" lines as their starts.
std::vector<double> FirstSoundTimes(const std::string& logPath, bool engine) {
    struct TEvent {
        long long Ns;
        bool Start;
        bool Sink;
    };
    std::vector<TEvent> events;
    std::ifstream in(logPath);
    std::string line;
    while (std::getline(in, line)) {
        char kind[32] = {}, transition[64] = {};
        long long ns = 0;
        if (std::sscanf(line.c_str(), "%31s %lld", kind, &ns) == 2 && std::strcmp(kind, "state") != 0) {
            bool isSink = std::strcmp(kind, "sink") == 0;
            bool isRequest = std::strcmp(kind, "request") == 0;
            if (isSink || (engine && isRequest)) events.push_back({ns, isRequest, isSink});
        } else if (!engine && std::sscanf(line.c_str(), "state %63s %lld", transition, &ns) == 2) {
            std::string t = transition;
            if (t == "NULL->READY" || t == "PLAYING->PAUSED") events.push_back({ns, true, false});
        }
    }
    // Lines come from several threads; order them by time.
    std::stable_sort(events.begin(), events.end(), [](const TEvent& a, const TEvent& b) { return a.Ns < b.Ns; });
    std::vector<double> out;
    long long start = -1;
    for (const TEvent& e : events) {
        if (e.Start) {
            start = e.Ns;
        } else if (e.Sink && start >= 0) {
            out.push_back((e.Ns - start) / 1e6);
            start = -1;
        }
    }
    return out;
}

// The playbin flags the engine uses (audio only: video, text and
// visualisation off), as a number for gst-play's --flags and as names to show.
struct TPlaybinFlags {
    std::string Number;
    std::string Names;
};

TPlaybinFlags EnginePlaybinFlags() {
    TPlaybinFlags out;
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    if (!playbin) return out;
    gst_object_ref_sink(playbin);
    guint flags = 0;
    g_object_get(playbin, "flags", &flags, nullptr);
    flags &= ~(0x1u | 0x4u | 0x8u);
    char number[32];
    std::snprintf(number, sizeof number, "0x%x", flags);
    out.Number = number;
    GParamSpec* property = g_object_class_find_property(G_OBJECT_GET_CLASS(playbin), "flags");
    auto* flagsClass = static_cast<GFlagsClass*>(g_type_class_ref(G_PARAM_SPEC_VALUE_TYPE(property)));
    for (guint i = 0; i < flagsClass->n_values; ++i) {
        const GFlagsValue& v = flagsClass->values[i];
        if (v.value && (flags & v.value) == v.value)
            out.Names += (out.Names.empty() ? "" : "+") + std::string(v.value_nick);
    }
    g_type_class_unref(flagsClass);
    gst_object_unref(playbin);
    return out;
}

// Child mode: plays the file `plays` times through a fresh engine, logging
// the start mark before each request. Prints the statuses seen per play.
int EngineChild(int argc, char** argv) {
    if (argc < 4) return 2;
    QCoreApplication app(argc, argv);
    TQtUiDispatcher dispatcher;
    const std::string path = argv[2];
    const int plays = std::max(1, std::atoi(argv[3]));

    const char* logPath = std::getenv(TracerLogVariable);
    const int logFd = logPath ? ::open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    TMusicPlayerService engine(ProbeSink);
    if (engine.UsingFallbackSink()) std::printf("fallback sink in use\n");
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    std::string statuses;
    bool finished = false;
    engine.OnFlashCall = [&](const std::string& text) {
        auto call = ParseFlashCallback(text);
        if (!call) return;
        statuses += std::to_string(call->Status);
        if (call->Status == 3 || call->Status == 4) {
            finished = true;
            loop.quit();
        }
    };
    int failures = 0;
    for (int i = 0; i < plays; ++i) {
        statuses.clear();
        finished = false;
        if (logFd >= 0) {
            char line[64];
            std::snprintf(line, sizeof line, "request %lld\n", MonotonicNs());
            ssize_t ignored = ::write(logFd, line, std::strlen(line));
            (void)ignored;
        }
        engine.CallFunction(PlaySongRequest(0, path));
        guard.start(30000);
        if (!finished) loop.exec();
        guard.stop();
        std::printf("play %d statuses %s\n", i, statuses.c_str());
        if (statuses != "123") ++failures;
    }
    return failures == 0 ? 0 : 1;
}

struct TFirstSound {
    std::vector<double> Cold, Warm;
    int FailedRuns = 0;
};

void AddRun(TFirstSound& into, const TChildRun& run, const std::string& logPath, bool engine) {
    std::vector<double> times = FirstSoundTimes(logPath, engine);
    if (!run.Started || run.TimedOut || run.ExitCode != 0 || times.size() < 2) {
        ++into.FailedRuns;
        return;
    }
    into.Cold.push_back(times[0]);
    into.Warm.push_back(times[1]);
}

void PrintSeries(const char* label, const std::vector<double>& values) {
    std::printf("  %-26s", label);
    for (double v : values) std::printf(" %6.1f", v);
    std::printf("   median %6.1f ms\n", Median(values));
}

void PrintRatio(const char* label, double engine, double reference) {
    if (engine <= 0 || reference <= 0) {
        std::printf("  %-26s n/a\n", label);
        return;
    }
    double ratio = engine / reference;
    std::printf("  %-26s %.2fx   (target <= %.1fx: %s)\n", label, ratio, TargetRatio,
                ratio <= TargetRatio ? "met" : "NOT met");
}

double RusageSeconds() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

struct TCpuShare {
    bool Ok = false;
    double WholePercent = 0;  // from the request to the end of the stream
    double SteadyPercent = 0; // from status 1 to the end of the stream
    double WallSeconds = 0;
    bool Fallback = false;
};

// Plays path once in this process with the engine and the player frame's
// 100 ms polling, measuring this process's CPU time.
TCpuShare EngineCpuShare(const std::string& path) {
    TCpuShare share;
    TMusicPlayerService engine(PlainSink);
    share.Fallback = engine.UsingFallbackSink();
    QEventLoop loop;
    QTimer guard, poll;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        engine.CallFunction(GetLoadingPositionRequest());
        engine.CallFunction(GetPositionRequest());
    });
    std::string statuses;
    double steadyCpu = 0;
    Clock::time_point steadyWall;
    bool finished = false;
    engine.OnFlashCall = [&](const std::string& text) {
        auto call = ParseFlashCallback(text);
        if (!call) return;
        statuses += std::to_string(call->Status);
        if (call->Status == 1) {
            steadyCpu = RusageSeconds();
            steadyWall = Clock::now();
        }
        if (call->Status == 3 || call->Status == 4) {
            finished = true;
            loop.quit();
        }
    };
    double cpu0 = RusageSeconds();
    auto wall0 = Clock::now();
    engine.CallFunction(PlaySongRequest(0, path));
    poll.start();
    guard.start(60000);
    if (!finished) loop.exec();
    poll.stop();
    double cpu1 = RusageSeconds();
    auto wall1 = Clock::now();
    if (statuses != "123") return share;
    share.Ok = true;
    share.WallSeconds = Seconds(wall1 - wall0);
    share.WholePercent = 100.0 * (cpu1 - cpu0) / share.WallSeconds;
    share.SteadyPercent = 100.0 * (cpu1 - steadyCpu) / Seconds(wall1 - steadyWall);
    return share;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--engine-child") == 0) return EngineChild(argc, argv);

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    TQtUiDispatcher dispatcher;
    gst_init(nullptr, nullptr);

    std::string pattern = (fs::temp_directory_path() / "tavimo-first-sound-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path work = pattern;
    struct TCleanup {
        fs::path Path;
        ~TCleanup() {
            std::error_code ec;
            fs::remove_all(Path, ec);
        }
    } cleanup{work};

    const fs::path shortMp3 = work / "tone1s.mp3";
    const fs::path longMp3 = work / "tone10s.mp3";
    if (!MakeToneMp3(shortMp3, ShortSeconds) || !MakeToneMp3(longMp3, LongSeconds)) {
        std::fprintf(stderr, "could not make the MP3 files (sox and lame needed)\n");
        return 1;
    }
    std::error_code ec;
    const std::string self = fs::read_symlink("/proc/self/exe", ec).string();
    const std::optional<std::string> gstPlay = FindInPath("gst-play-1.0");
    const TPlaybinFlags flags = EnginePlaybinFlags();

    std::printf("first_sound: local MP3 (sox sine 440 Hz, lame -b 128, 44.1 kHz stereo)\n");
    std::printf("sink for every figure: \"%s\" (real time, no sound device needed)\n\n", ProbeSink);

    const fs::path pluginDir = fs::path(self).parent_path() / "first_sound_plugins";
    if (!fs::exists(pluginDir / "libgstfirstsoundtracer.so")) {
        std::fprintf(stderr, "the tracer %s is missing (build bench_first_sound)\n",
                     (pluginDir / "libgstfirstsoundtracer.so").c_str());
        return 1;
    }

    std::printf("(1)+(2) time from the play request to the first decoded buffer at the sink\n");
    std::printf("  method: every run is a fresh process loading the same GStreamer tracer\n");
    std::printf("  (GST_TRACERS=%s, no debug log), which notes CLOCK_MONOTONIC times;\n", TracerName);
    std::printf("  start = engine: just before CallFunction(playSong request text);\n");
    std::printf("          gst-play-1.0: playbin's first state change in its play_uri\n");
    std::printf("          (NULL->READY for the 1st file, PLAYING->PAUSED for the 2nd);\n");
    std::printf("  end   = the first buffer pushed into the sink \"firstsound\" after the start;\n");
    std::printf("  both players: same sink, playbin flags %s (%s);\n", flags.Number.c_str(), flags.Names.c_str());
    std::printf("  a %.0f s file played twice per process: cold = 1st play (plugins still loading),\n", ShortSeconds);
    std::printf("  warm = 2nd play (the usual case); %d runs each, alternating; ratio of the medians.\n\n", Rounds);

    // The children get their own registry file, so the shared registry cache
    // never learns about the tracer's folder.
    const std::vector<std::string> tracerEnv = {std::string("GST_TRACERS=") + TracerName,
                                                "GST_PLUGIN_PATH=" + pluginDir.string(),
                                                "GST_REGISTRY=" + (work / "registry.bin").string()};
    auto engineRun = [&](const std::string& tag, TFirstSound* into) {
        std::string log = (work / ("engine-" + tag + ".log")).string();
        std::vector<std::string> env = tracerEnv;
        env.push_back(std::string(TracerLogVariable) + "=" + log);
        TChildRun run = RunChild({self, "--engine-child", shortMp3.string(), "2"}, env,
                                 (work / ("engine-" + tag + ".out")).string(), 120);
        if (into) AddRun(*into, run, log, true);
    };
    auto gstPlayRun = [&](const std::string& tag, TFirstSound* into) {
        std::string log = (work / ("gstplay-" + tag + ".log")).string();
        std::vector<std::string> env = tracerEnv;
        env.push_back(std::string(TracerLogVariable) + "=" + log);
        std::vector<std::string> args = {*gstPlay, "-q", "--no-interactive", std::string("--audiosink=") + ProbeSink};
        if (!flags.Number.empty()) args.push_back("--flags=" + flags.Number);
        args.push_back(shortMp3.string());
        args.push_back(shortMp3.string());
        TChildRun run = RunChild(args, env, (work / ("gstplay-" + tag + ".out")).string(), 120);
        if (into) AddRun(*into, run, log, false);
    };

    TFirstSound engine, reference;
    // One unmeasured run of each warms the page cache and the plugin registry.
    engineRun("warmup", nullptr);
    if (gstPlay) gstPlayRun("warmup", nullptr);
    for (int i = 0; i < Rounds; ++i) {
        std::string tag = std::to_string(i);
        if (i % 2 == 0) {
            engineRun(tag, &engine);
            if (gstPlay) gstPlayRun(tag, &reference);
        } else {
            if (gstPlay) gstPlayRun(tag, &reference);
            engineRun(tag, &engine);
        }
    }

    std::printf("  runs (ms):\n");
    PrintSeries("engine, cold", engine.Cold);
    PrintSeries("engine, warm", engine.Warm);
    if (gstPlay) {
        PrintSeries("gst-play-1.0, cold", reference.Cold);
        PrintSeries("gst-play-1.0, warm", reference.Warm);
    } else {
        std::printf("  gst-play-1.0 not found (Debian package gstreamer1.0-plugins-base-apps): no reference\n");
    }
    if (engine.FailedRuns || reference.FailedRuns)
        std::printf("  failed runs (left out): engine %d, gst-play-1.0 %d\n", engine.FailedRuns, reference.FailedRuns);
    std::printf("  ratio engine / gst-play-1.0 (medians):\n");
    PrintRatio("cold", Median(engine.Cold), Median(reference.Cold));
    PrintRatio("warm", Median(engine.Warm), Median(reference.Warm));

    std::printf("\n(3) CPU share of one core while playing a %.0f s 128 kbps MP3\n", LongSeconds);
    std::printf("  method: engine in this process, Qt event loop, getPosition+getLoadingPosition every\n");
    std::printf("  100 ms, sink \"%s\"; getrusage(RUSAGE_SELF) user+system over wall time\n", PlainSink);
    TCpuShare share = EngineCpuShare(longMp3.string());
    if (!share.Ok) {
        std::printf("  engine: the file did not play through (statuses other than 1,2,3)\n");
    } else {
        std::printf("  engine: %.2f %% of one core over %.1f s (request to end; %.2f %% from status 1 to end)%s\n",
                    share.WholePercent, share.WallSeconds, share.SteadyPercent,
                    share.Fallback ? " [fallback sink]" : "");
        std::printf("  target < %.1f %%: %s\n", TargetCpuPercent,
                    share.WholePercent < TargetCpuPercent ? "met" : "NOT met");
    }
    if (gstPlay) {
        std::vector<std::string> args = {*gstPlay, "-q", "--no-interactive", std::string("--audiosink=") + PlainSink};
        if (!flags.Number.empty()) args.push_back("--flags=" + flags.Number);
        args.push_back(longMp3.string());
        TChildRun run = RunChild(args, {}, (work / "gstplay-cpu.out").string(), 60);
        if (run.Started && !run.TimedOut && run.ExitCode == 0 && run.WallSeconds > 0)
            std::printf("  for scale, gst-play-1.0 on the same file: %.2f %% of one core over %.1f s (whole process)\n",
                        100.0 * run.CpuSeconds / run.WallSeconds, run.WallSeconds);
    }

    return 0;
}
