// A GStreamer tracer, loaded by any GStreamer program through
// GST_TRACERS=firstsound and GST_PLUGIN_PATH, that notes on CLOCK_MONOTONIC
// when a pipeline changes state and when the first buffer after such a
// change reaches the element named "firstsound". It lets bench_first_sound
// time gst-play-1.0 and the engine the same way without any log output.
// Lines go to the file named by $TAVIMO_FIRST_SOUND_LOG (appended):
//   "state <transition> <ns>"   a pipeline starts a state transition
//   "sink <ns>"                 first buffer at "firstsound" after one
#define PACKAGE "tavimo-bench"

#include <gst/gst.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int LogFd = -1;
std::atomic<bool> Armed{false};

long long MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void WriteLine(const char* text) {
    if (LogFd < 0) return;
    // One write per line: lines from several threads and processes stay whole.
    ssize_t ignored = ::write(LogFd, text, std::strlen(text));
    (void)ignored;
}

bool IsProbeSinkPad(GstPad* pad) {
    // The buffer goes from pad to its peer; the peer belongs to the sink.
    GstPad* peer = GST_PAD_PEER(pad);
    if (!peer) return false;
    GstObject* parent = GST_OBJECT_PARENT(peer);
    return parent && GST_OBJECT_NAME(parent) && std::strcmp(GST_OBJECT_NAME(parent), "firstsound") == 0;
}

void NoteBuffer(GstPad* pad) {
    if (!Armed.load(std::memory_order_relaxed) || !IsProbeSinkPad(pad)) return;
    bool expected = true;
    if (!Armed.compare_exchange_strong(expected, false)) return;
    char line[64];
    std::snprintf(line, sizeof line, "sink %lld\n", MonotonicNs());
    WriteLine(line);
}

void OnPadPushPre(GObject*, GstClockTime, GstPad* pad, GstBuffer*) { NoteBuffer(pad); }
void OnPadPushListPre(GObject*, GstClockTime, GstPad* pad, GstBufferList*) { NoteBuffer(pad); }

void OnChangeStatePre(GObject*, GstClockTime, GstElement* element, GstStateChange transition) {
    if (!GST_IS_PIPELINE(element)) return;
    long long now = MonotonicNs();
    char line[128];
    std::snprintf(line, sizeof line, "state %s %lld\n", gst_state_change_get_name(transition), now);
    WriteLine(line);
    Armed = true;
}

} // namespace

extern "C" {

typedef struct {
    GstTracer Parent;
} TFirstSoundTracer;

typedef struct {
    GstTracerClass ParentClass;
} TFirstSoundTracerClass;

G_DEFINE_TYPE(TFirstSoundTracer, first_sound_tracer, GST_TYPE_TRACER)

static void first_sound_tracer_class_init(TFirstSoundTracerClass*) {}

static void first_sound_tracer_init(TFirstSoundTracer* self) {
    if (LogFd < 0) {
        if (const char* path = std::getenv("TAVIMO_FIRST_SOUND_LOG"))
            LogFd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    GstTracer* tracer = GST_TRACER(self);
    gst_tracing_register_hook(tracer, "pad-push-pre", G_CALLBACK(OnPadPushPre));
    gst_tracing_register_hook(tracer, "pad-push-list-pre", G_CALLBACK(OnPadPushListPre));
    gst_tracing_register_hook(tracer, "element-change-state-pre", G_CALLBACK(OnChangeStatePre));
}

static gboolean first_sound_plugin_init(GstPlugin* plugin) {
    return gst_tracer_register(plugin, "firstsound", first_sound_tracer_get_type());
}

} // extern "C"

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, firstsoundtracer, "First-sound timing for bench_first_sound",
                  first_sound_plugin_init, "1.0", "Proprietary", "tavimo-bench", "bench/first_sound")
