#include "player/uMusicPlayerService.h"

#include "platform/UiThread.h"

#include <gst/gst.h>
#include <pugixml.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

namespace tavimo {

namespace {

constexpr const char* DefaultSinkDescription = "autoaudiosink";
// Plays in real time without a sound device, so positions and the end of a
// track still come at the pace of the music.
constexpr const char* FallbackSinkDescription = "fakesink sync=true";

// A sink element from a launch description, or nullptr when it does not
// parse or cannot even open (no device, no server).
GstElement* MakeSink(const std::string& description) {
    GError* error = nullptr;
    GstElement* sink = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
    if (error) {
        g_error_free(error);
        if (sink) gst_object_unref(sink);
        return nullptr;
    }
    if (!sink) return nullptr;
    gst_object_ref_sink(sink);
    bool opens = gst_element_set_state(sink, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
    gst_element_set_state(sink, GST_STATE_NULL);
    if (!opens) {
        gst_object_unref(sink);
        return nullptr;
    }
    return sink;
}

bool IsRemoteAddress(const std::string& source) {
    std::size_t colon = source.find("://");
    if (colon == std::string::npos || colon == 0) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        char c = source[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok) return false;
    }
    return true;
}

long long NsToMs(gint64 ns) { return ns / GST_MSECOND; }

// A web address as it is, a local path as a file URI; empty when the path
// cannot be made one.
std::string SourceUri(const std::string& source) {
    if (source.empty() || IsRemoteAddress(source)) return source;
    std::string uri;
    GError* error = nullptr;
    gchar* made = gst_filename_to_uri(source.c_str(), &error);
    if (error) g_error_free(error);
    if (made) {
        uri = made;
        g_free(made);
    }
    return uri;
}

// Decoders hand on at least this much sound per buffer. An MP3 decoder gives
// one 26 ms frame per buffer otherwise, and every buffer wakes the decoding
// and the sink threads once more: gathered, the same samples cost a third of
// the CPU while playing. Pause and seeks do not wait for it (a seek flushes).
constexpr gint64 DecodedBufferNs = 100 * GST_MSECOND;

// playbin's "element-setup": every element it makes, in any of its bins.
void OnElementSetup(GstElement*, GstElement* element, gpointer) {
    // Looked up by name, as the audio library registers the type when the
    // first decoder loads; gathering is the decoder base class's own.
    const GType decoder = g_type_from_name("GstAudioDecoder");
    if (decoder && G_TYPE_CHECK_INSTANCE_TYPE(element, decoder))
        g_object_set(element, "min-latency", DecodedBufferNs, nullptr);
}

} // namespace

struct TMusicPlayerService::TState {
    TMusicPlayerService* Owner = nullptr;
    std::weak_ptr<TState> Self;
    GstElement* Playbin = nullptr;
    GstElement* Sink = nullptr; // owned reference, also held by playbin
    // The element inside Sink that renders, found at the first position
    // query of a source (an automatic sink makes its own on starting).
    GstElement* Renderer = nullptr; // owned reference
    bool Fallback = false;
    int Volume = 100;

    // Messages carry the generation current when they were posted; a new
    // source makes older ones stale.
    std::atomic<unsigned> Generation{0};

    // The source being played.
    std::string Uri;
    bool Local = false;
    bool Opened = false;      // a source was handed to playbin
    bool WantPlaying = false; // the user's intent: playing or paused
    bool BufferingHeld = false;
    bool Reported1 = false;
    bool Reported2 = false;
    bool Finished = false; // 3 or 4 reported
    long long PendingSeekMs = -1;
    long long SeekingToMs = -1;
    // A seek made while paused: the place the sound stands at. The sink
    // itself would tell the end of the first buffer it holds there.
    long long PausedAtMs = -1;

    // Download progress of a stream: the furthest byte delivered by the
    // source and the source element to ask for the total size.
    std::mutex SourceLock;
    GstElement* Source = nullptr;
    std::atomic<long long> DownloadedEnd{0};

    // The next source (QueueSong), read by playbin's "about-to-finish" on a
    // streaming thread: once taken it waits in TakenUri for its
    // "stream-start" to reach the sink, then for its first buffer there.
    std::mutex QueueLock;
    std::string QueuedUri;
    std::string TakenUri;
    bool SwitchPending = false;
    bool AwaitingFirstBuffer = false;
    // The wait on the pipeline's clock for that buffer to be heard.
    GstClockID StartWait = nullptr;

    ~TState() {
        if (Playbin) {
            // Stopping first joins the streaming threads, so no bus message
            // or probe can reach this object once the handler is removed.
            gst_element_set_state(Playbin, GST_STATE_NULL);
            GstBus* bus = gst_element_get_bus(Playbin);
            gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
            gst_object_unref(bus);
            gst_object_unref(Playbin);
        }
        ClearQueue();
        ReleaseSource();
        ForgetRenderer();
        if (Sink) gst_object_unref(Sink);
    }

    void ForgetRenderer() {
        if (Renderer) gst_object_unref(Renderer);
        Renderer = nullptr;
    }

    // The sink element that answers the position query itself: through
    // playbin, and through each bin on the way, the query walks every
    // sink, several times a second while a track plays.
    GstElement* PositionElement() {
        if (Renderer || !Sink) return Renderer ? Renderer : Playbin;
        GstElement* element = GST_ELEMENT(gst_object_ref(Sink));
        while (GST_IS_BIN(element)) {
            GstElement* inner = nullptr;
            GstIterator* sinks = gst_bin_iterate_sinks(GST_BIN(element));
            GValue item = G_VALUE_INIT;
            // One sink only: a bin with more, or none yet, is asked as a whole.
            if (gst_iterator_next(sinks, &item) == GST_ITERATOR_OK) {
                inner = GST_ELEMENT(g_value_dup_object(&item));
                g_value_reset(&item);
                if (gst_iterator_next(sinks, &item) == GST_ITERATOR_OK) {
                    gst_object_unref(inner);
                    inner = nullptr;
                }
            }
            g_value_unset(&item);
            gst_iterator_free(sinks);
            if (!inner) break;
            gst_object_unref(element);
            element = inner;
        }
        if (GST_IS_BIN(element)) {
            // Not found yet (the automatic sink has not made its own).
            gst_object_unref(element);
            return Sink;
        }
        Renderer = element;
        return Renderer;
    }

    void ClearQueue() {
        std::lock_guard<std::mutex> guard(QueueLock);
        QueuedUri.clear();
        TakenUri.clear();
        SwitchPending = false;
        AwaitingFirstBuffer = false;
        ForgetStartWait();
    }

    // With QueueLock held.
    void ForgetStartWait() {
        if (!StartWait) return;
        gst_clock_id_unschedule(StartWait);
        gst_clock_id_unref(StartWait);
        StartWait = nullptr;
    }

    void ReleaseSource() {
        std::lock_guard<std::mutex> guard(SourceLock);
        if (Source) gst_object_unref(Source);
        Source = nullptr;
    }

    void Emit(const std::string& text) {
        if (Owner && Owner->OnFlashCall) Owner->OnFlashCall(text);
    }

    // Sends the status callback last: the receiver may open the next source
    // from inside it.
    void Report(int status) {
        if (status == 3 || status == 4) Finished = true;
        Emit(StatusCallbackText(status));
    }

    // Status 2 once the length is known, after status 1.
    void TryReportLength() {
        if (!Reported1 || Reported2 || Finished || !Playbin) return;
        gint64 duration = 0;
        if (!gst_element_query_duration(Playbin, GST_FORMAT_TIME, &duration) || duration <= 0) return;
        Reported2 = true;
        Emit(StatusCallbackText(2, NsToMs(duration)));
    }

    void ApplySink(GstElement* sink) {
        ForgetRenderer();
        if (Sink) gst_object_unref(Sink);
        Sink = sink;
        g_object_set(Playbin, "audio-sink", Sink, nullptr);
        if (GstPad* pad = gst_element_get_static_pad(Sink, "sink")) {
            gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_BUFFER),
                              &TState::OnSinkData, this, nullptr);
            gst_object_unref(pad);
        }
    }

    // Hands uri to playbin and starts it; state of the previous source is
    // dropped first so its late messages are recognised as stale.
    void Open(const std::string& uri, bool keepReports) {
        gst_element_set_state(Playbin, GST_STATE_NULL);
        ++Generation;
        ClearQueue();
        ReleaseSource();
        ForgetRenderer();
        DownloadedEnd = 0;
        Uri = uri;
        Local = uri.rfind("file:", 0) == 0;
        Opened = true;
        WantPlaying = true;
        BufferingHeld = false;
        PendingSeekMs = -1;
        SeekingToMs = -1;
        PausedAtMs = -1;
        if (!keepReports) {
            Reported1 = Reported2 = Finished = false;
        }
        g_object_set(Playbin, "uri", uri.c_str(), nullptr);
        if (gst_element_set_state(Playbin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            // The element that failed has queued its error already; that
            // message decides (a sink failure switches sinks). Should none
            // have come, the source fails here.
            unsigned generation = Generation.load();
            std::weak_ptr<TState> weak = Self;
            RunOnUiThread([weak, generation] {
                auto self = weak.lock();
                if (self && generation == self->Generation.load() && self->Opened && !self->Finished) self->Fail();
            });
        }
    }

    // Queues a status report for the current source. Reports that arise
    // inside a request are never delivered from within that request, so the
    // receiver can send the next request without re-entering this one.
    void PostReport(int status) {
        unsigned generation = Generation.load();
        std::weak_ptr<TState> weak = Self;
        RunOnUiThread([weak, generation, status] {
            auto self = weak.lock();
            if (!self || generation != self->Generation.load() || self->Finished) return;
            self->Report(status);
        });
    }

    void PostLengthCheck() {
        if (!Reported1 || Reported2 || Finished) return;
        unsigned generation = Generation.load();
        std::weak_ptr<TState> weak = Self;
        RunOnUiThread([weak, generation] {
            auto self = weak.lock();
            if (self && generation == self->Generation.load() && self->Opened) self->TryReportLength();
        });
    }

    bool QueuedSourceOnItsWay() {
        std::lock_guard<std::mutex> guard(QueueLock);
        return SwitchPending || AwaitingFirstBuffer;
    }

    // Stops and reports the end of the source (3).
    void EndEarly() {
        gst_element_set_state(Playbin, GST_STATE_NULL);
        ++Generation;
        ClearQueue();
        ForgetRenderer();
        Opened = false;
        WantPlaying = false;
        SeekingToMs = -1;
        PostReport(3);
    }

    // The source cannot be played: stop and report 4 once.
    void Fail() {
        if (Playbin) gst_element_set_state(Playbin, GST_STATE_NULL);
        ++Generation;
        ClearQueue();
        ForgetRenderer();
        Opened = false;
        WantPlaying = false;
        PostReport(4);
    }

    bool FromSink(GstMessage* msg) const {
        GstObject* src = GST_MESSAGE_SRC(msg);
        return Sink && src && (src == GST_OBJECT(Sink) || gst_object_has_as_ancestor(src, GST_OBJECT(Sink)));
    }

    // A seek waits in PendingSeekMs until playbin takes it, then in
    // SeekingToMs until it has completed; meanwhile the target is the position.
    void ApplyPendingSeek() {
        if (PendingSeekMs < 0) return;
        long long ms = PendingSeekMs;
        if (gst_element_seek_simple(Playbin, GST_FORMAT_TIME,
                                    GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), ms * GST_MSECOND)) {
            PendingSeekMs = -1;
            SeekingToMs = ms;
        }
    }

    // On the UI thread: the queued source uri has begun to sound. From here
    // on it is the source, reported as if it had been opened.
    void StartQueued(const std::string& uri, unsigned generation) {
        if (generation != Generation.load() || !Opened) return;
        Uri = uri;
        Local = uri.rfind("file:", 0) == 0;
        PendingSeekMs = -1;
        SeekingToMs = -1;
        PausedAtMs = -1;
        Reported1 = Reported2 = Finished = false;
        Report(QueuedSongStarted);
        if (generation != Generation.load()) return;
        Reported1 = true;
        Report(1);
        if (generation != Generation.load()) return;
        TryReportLength();
    }

    // On a streaming thread, when the playing source has been read to its
    // end: the queued one, if any, follows it in the same pipeline.
    static void OnAboutToFinish(GstElement* playbin, gpointer data) {
        auto* state = static_cast<TState*>(data);
        std::lock_guard<std::mutex> guard(state->QueueLock);
        if (state->QueuedUri.empty()) return;
        g_object_set(playbin, "uri", state->QueuedUri.c_str(), nullptr);
        state->TakenUri = std::move(state->QueuedUri);
        state->QueuedUri.clear();
        state->SwitchPending = true;
    }

    // The data and events entering the audio sink. The queued source's
    // "stream-start" marks where it begins; it is told as started when its
    // first buffer is due on the pipeline's clock, when it is really heard.
    // (The bus message comes when the innermost sink gets the event: an
    // element in front of it may hold that back, and a device sink takes it
    // a ring buffer ahead of the sound.)
    static GstPadProbeReturn OnSinkData(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
        auto* state = static_cast<TState*>(data);
        if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
            if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_STREAM_START) {
                std::lock_guard<std::mutex> guard(state->QueueLock);
                if (state->SwitchPending) {
                    state->SwitchPending = false;
                    state->AwaitingFirstBuffer = true;
                }
            }
            return GST_PAD_PROBE_OK;
        }
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        std::string uri;
        {
            std::lock_guard<std::mutex> guard(state->QueueLock);
            if (!state->AwaitingFirstBuffer || !buffer) return GST_PAD_PROBE_OK;
            state->AwaitingFirstBuffer = false;
            uri = std::move(state->TakenUri);
            state->TakenUri.clear();
        }
        state->ScheduleQueuedStart(pad, buffer, uri);
        return GST_PAD_PROBE_OK;
    }

    // On a streaming thread: tells the UI thread of the queued source's
    // start when buffer, its first, is played.
    void ScheduleQueuedStart(GstPad* pad, GstBuffer* buffer, const std::string& uri) {
        const unsigned generation = Generation.load();
        auto tell = std::make_unique<std::function<void()>>([weak = Self, uri, generation] {
            RunOnUiThread([weak, uri, generation] {
                if (auto self = weak.lock()) self->StartQueued(uri, generation);
            });
        });
        GstClock* clock = gst_element_get_clock(Playbin);
        GstClockTime due = GST_CLOCK_TIME_NONE;
        if (clock && GST_BUFFER_PTS_IS_VALID(buffer)) {
            if (GstEvent* event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0)) {
                const GstSegment* segment = nullptr;
                gst_event_parse_segment(event, &segment);
                const guint64 runningTime = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
                GstClockTime latency = gst_pipeline_get_latency(GST_PIPELINE(Playbin));
                if (!GST_CLOCK_TIME_IS_VALID(latency)) latency = 0;
                if (GST_CLOCK_TIME_IS_VALID(runningTime))
                    due = gst_element_get_base_time(Playbin) + runningTime + latency;
                gst_event_unref(event);
            }
        }
        if (clock && GST_CLOCK_TIME_IS_VALID(due) && due > gst_clock_get_time(clock)) {
            GstClockID id = gst_clock_new_single_shot_id(clock, due);
            gst_clock_id_wait_async(
                id,
                [](GstClock*, GstClockTime, GstClockID, gpointer call) -> gboolean {
                    (*static_cast<std::function<void()>*>(call))();
                    return TRUE;
                },
                tell.release(), [](gpointer call) { delete static_cast<std::function<void()>*>(call); });
            std::lock_guard<std::mutex> guard(QueueLock);
            ForgetStartWait();
            StartWait = id; // taken back, with what was queued, when another source opens
        } else {
            (*tell)();
        }
        if (clock) gst_object_unref(clock);
    }

    // On the UI thread.
    void Handle(GstMessage* msg, unsigned generation) {
        if (generation != Generation.load() || !Opened) return;
        switch (GST_MESSAGE_TYPE(msg)) {
        case GST_MESSAGE_STATE_CHANGED: {
            if (GST_MESSAGE_SRC(msg) != GST_OBJECT(Playbin)) return;
            GstState oldState, newState, pending;
            gst_message_parse_state_changed(msg, &oldState, &newState, &pending);
            if (newState != GST_STATE_PLAYING || Finished) return;
            if (!Reported1) {
                Reported1 = true;
                Report(1);
                if (generation != Generation.load()) return;
            }
            TryReportLength();
            return;
        }
        case GST_MESSAGE_ASYNC_DONE:
            SeekingToMs = -1;
            ApplyPendingSeek();
            TryReportLength();
            return;
        case GST_MESSAGE_DURATION_CHANGED:
            TryReportLength();
            return;
        case GST_MESSAGE_BUFFERING: {
            if (Local) return;
            gint percent = 0;
            gst_message_parse_buffering(msg, &percent);
            if (percent < 100 && WantPlaying && !BufferingHeld) {
                BufferingHeld = true;
                gst_element_set_state(Playbin, GST_STATE_PAUSED);
            } else if (percent >= 100 && BufferingHeld) {
                BufferingHeld = false;
                if (WantPlaying) gst_element_set_state(Playbin, GST_STATE_PLAYING);
            }
            return;
        }
        case GST_MESSAGE_EOS:
            if (Finished) return;
            // A source so short that it ended before reaching "playing" still
            // reports its start first.
            if (!Reported1) {
                Reported1 = true;
                Report(1);
                if (generation != Generation.load()) return;
            }
            TryReportLength();
            if (generation != Generation.load()) return;
            WantPlaying = false;
            SeekingToMs = -1;
            Report(3);
            return;
        case GST_MESSAGE_ERROR:
            if (Finished) return;
            if (FromSink(msg) && !Fallback) {
                // The sound device went away or never worked: carry on
                // through the silent real-time sink from where we were.
                gint64 position = 0;
                bool havePosition = gst_element_query_position(Playbin, GST_FORMAT_TIME, &position);
                GstElement* fallback = MakeSink(FallbackSinkDescription);
                if (fallback) {
                    gst_element_set_state(Playbin, GST_STATE_NULL);
                    Fallback = true;
                    ApplySink(fallback);
                    Open(Uri, true);
                    if (havePosition && position > 0) PendingSeekMs = NsToMs(position);
                    return;
                }
            }
            if (QueuedSourceOnItsWay()) {
                // The queued source failed while the playing one plays out its
                // end: that one ends here, and the queued one is left to be
                // tried the ordinary way.
                EndEarly();
                return;
            }
            Fail();
            return;
        default:
            return;
        }
    }

    static GstBusSyncReply OnBusMessage(GstBus*, GstMessage* msg, gpointer data) {
        auto* state = static_cast<TState*>(data);
        switch (GST_MESSAGE_TYPE(msg)) {
        case GST_MESSAGE_STATE_CHANGED:
            if (GST_MESSAGE_SRC(msg) != GST_OBJECT(state->Playbin)) return GST_BUS_DROP;
            break;
        case GST_MESSAGE_EOS:
        case GST_MESSAGE_ERROR:
        case GST_MESSAGE_ASYNC_DONE:
        case GST_MESSAGE_DURATION_CHANGED:
        case GST_MESSAGE_BUFFERING:
            break;
        default:
            return GST_BUS_DROP;
        }
        unsigned generation = state->Generation.load();
        std::weak_ptr<TState> weak = state->Self;
        // The message is released whether or not the queued call ever runs.
        std::shared_ptr<GstMessage> held(gst_message_ref(msg), [](GstMessage* m) { gst_message_unref(m); });
        RunOnUiThread([weak, held, generation] {
            if (auto self = weak.lock()) self->Handle(held.get(), generation);
        });
        return GST_BUS_DROP;
    }

    static GstPadProbeReturn OnSourceData(GstPad*, GstPadProbeInfo* info, gpointer data) {
        auto* state = static_cast<TState*>(data);
        if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info)) {
            long long size = static_cast<long long>(gst_buffer_get_size(buffer));
            long long end = GST_BUFFER_OFFSET_IS_VALID(buffer)
                                ? static_cast<long long>(GST_BUFFER_OFFSET(buffer)) + size
                                : state->DownloadedEnd.load() + size;
            long long seen = state->DownloadedEnd.load();
            while (end > seen && !state->DownloadedEnd.compare_exchange_weak(seen, end)) {
            }
        }
        return GST_PAD_PROBE_OK;
    }

    static void OnSourceSetup(GstElement*, GstElement* source, gpointer data) {
        auto* state = static_cast<TState*>(data);
        {
            std::lock_guard<std::mutex> guard(state->SourceLock);
            if (state->Source) gst_object_unref(state->Source);
            state->Source = GST_ELEMENT(gst_object_ref(source));
        }
        // A queued source counts its own bytes.
        state->DownloadedEnd = 0;
        if (GstPad* pad = gst_element_get_static_pad(source, "src")) {
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &TState::OnSourceData, state, nullptr);
            gst_object_unref(pad);
        }
    }
};

bool LoadGStreamer() {
    static const bool ok = gst_init_check(nullptr, nullptr, nullptr); // once; callers at the same time wait
    return ok;
}

TMusicPlayerService::TMusicPlayerService() : TMusicPlayerService(std::string()) {}

TMusicPlayerService::TMusicPlayerService(const std::string& sinkDescription) : FState(std::make_shared<TState>()) {
    FState->Owner = this;
    FState->Self = FState;
    if (!LoadGStreamer()) return;
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    if (!playbin) return;
    FState->Playbin = GST_ELEMENT(gst_object_ref_sink(playbin));

    std::string description = sinkDescription;
    if (description.empty()) {
        const char* env = std::getenv("TAVIMO_AUDIO_SINK");
        if (env && *env) description = env;
    }
    if (description.empty()) description = DefaultSinkDescription;

    GstElement* sink = MakeSink(description);
    if (!sink) {
        sink = MakeSink(FallbackSinkDescription);
        FState->Fallback = true;
    }
    if (sink) FState->ApplySink(sink);

    // Only audio: a video track of a source must not open a window.
    guint flags = 0;
    g_object_get(FState->Playbin, "flags", &flags, nullptr);
    flags &= ~(0x1u /* video */ | 0x4u /* text */ | 0x8u /* vis */);
    g_object_set(FState->Playbin, "flags", flags, nullptr);

    g_signal_connect(FState->Playbin, "source-setup", G_CALLBACK(&TState::OnSourceSetup), FState.get());
    g_signal_connect(FState->Playbin, "element-setup", G_CALLBACK(&OnElementSetup), nullptr);
    g_signal_connect(FState->Playbin, "about-to-finish", G_CALLBACK(&TState::OnAboutToFinish), FState.get());
    GstBus* bus = gst_element_get_bus(FState->Playbin);
    gst_bus_set_sync_handler(bus, &TState::OnBusMessage, FState.get(), nullptr);
    gst_object_unref(bus);
}

TMusicPlayerService::~TMusicPlayerService() { FState->Owner = nullptr; }

bool TMusicPlayerService::UsingFallbackSink() const { return FState->Fallback; }
bool TMusicPlayerService::Ready() const { return FState->Playbin != nullptr; }

void TMusicPlayerService::PlaySong(int mode, const std::string& source) {
    TState& s = *FState;
    if (mode == 2 && source.empty()) {
        if (!s.Playbin || !s.Opened || s.Finished) return;
        s.WantPlaying = true;
        s.PausedAtMs = -1;
        if (!s.BufferingHeld) gst_element_set_state(s.Playbin, GST_STATE_PLAYING);
        return;
    }
    if (!s.Playbin || source.empty()) {
        // Nothing can play: say so the same way as for a broken source.
        s.Reported1 = s.Reported2 = s.Finished = false;
        s.Fail();
        return;
    }
    const std::string uri = SourceUri(source);
    if (uri.empty()) {
        s.Reported1 = s.Reported2 = s.Finished = false;
        s.Fail();
        return;
    }
    s.Open(uri, false);
}

void TMusicPlayerService::PauseSong() {
    TState& s = *FState;
    if (!s.Playbin || !s.Opened || s.Finished) return;
    s.WantPlaying = false;
    gst_element_set_state(s.Playbin, GST_STATE_PAUSED);
}

void TMusicPlayerService::SetPosition(long long ms) {
    TState& s = *FState;
    if (!s.Playbin || !s.Opened || s.Finished) return;
    if (ms < 0) ms = 0;
    s.PendingSeekMs = ms;
    s.PausedAtMs = s.WantPlaying ? -1 : ms;
    // Before the source is ready the seek waits for it.
    s.ApplyPendingSeek();
}

void TMusicPlayerService::SetVolume(int volume) {
    TState& s = *FState;
    s.Volume = std::clamp(volume, 0, 100);
    if (s.Playbin) g_object_set(s.Playbin, "volume", s.Volume / 100.0, nullptr);
}

bool TMusicPlayerService::QueueSong(const std::string& source) {
    TState& s = *FState;
    const std::string uri = SourceUri(source);
    std::lock_guard<std::mutex> guard(s.QueueLock);
    s.QueuedUri = uri;
    return s.SwitchPending;
}

long long TMusicPlayerService::GetPosition() {
    TState& s = *FState;
    if (!s.Playbin || !s.Opened) return 0;
    if (s.PendingSeekMs >= 0) return s.PendingSeekMs;
    if (s.SeekingToMs >= 0) return s.SeekingToMs;
    if (!s.WantPlaying && s.PausedAtMs >= 0) return s.PausedAtMs;
    s.PostLengthCheck();
    gint64 position = 0;
    if (!gst_element_query_position(s.PositionElement(), GST_FORMAT_TIME, &position) || position < 0) return 0;
    return NsToMs(position);
}

long long TMusicPlayerService::GetLoadingPosition() {
    TState& s = *FState;
    if (!s.Playbin || !s.Opened) return 0;
    gint64 duration = 0;
    if (!gst_element_query_duration(s.Playbin, GST_FORMAT_TIME, &duration) || duration <= 0) return 0;
    long long length = NsToMs(duration);
    if (s.Local) return length;
    gint64 totalBytes = 0;
    {
        std::lock_guard<std::mutex> guard(s.SourceLock);
        if (!s.Source || !gst_element_query_duration(s.Source, GST_FORMAT_BYTES, &totalBytes)) totalBytes = 0;
    }
    long long loaded = s.DownloadedEnd.load();
    if (totalBytes <= 0) return 0;
    if (loaded >= totalBytes) return length;
    return static_cast<long long>(static_cast<double>(loaded) * static_cast<double>(length) /
                                  static_cast<double>(totalBytes));
}

std::string TMusicPlayerService::CallFunction(const std::string& request) {
    // The two queries come with every poll of the position and their texts
    // never change: they skip the XML parser.
    static const std::string positionQuery = GetPositionRequest();
    static const std::string loadingQuery = GetLoadingPositionRequest();
    if (request == positionQuery) return NumberReply(GetPosition());
    if (request == loadingQuery) return NumberReply(GetLoadingPosition());

    const std::optional<TEngineRequest> parsed = ParseEngineRequest(request);
    if (!parsed) return {};
    const std::string& name = parsed->Name;
    const std::vector<long long>& numbers = parsed->Numbers;
    const std::vector<std::string>& strings = parsed->Strings;
    auto number = [&](std::size_t i) { return i < numbers.size() ? numbers[i] : 0LL; };

    if (name == "playSong") {
        PlaySong(static_cast<int>(number(0)), strings.empty() ? std::string() : strings[0]);
    } else if (name == "pauseSong") {
        PauseSong();
    } else if (name == "setPosition") {
        SetPosition(number(0));
    } else if (name == "setVolume") {
        SetVolume(static_cast<int>(std::clamp<long long>(number(0), 0, 100)));
    } else if (name == "queueSong") {
        return NumberReply(QueueSong(strings.empty() ? std::string() : strings[0]) ? 1 : 0);
    } else if (name == "getPosition") {
        return NumberReply(GetPosition());
    } else if (name == "getLoadingPosition") {
        return NumberReply(GetLoadingPosition());
    }
    return {};
}

} // namespace tavimo
