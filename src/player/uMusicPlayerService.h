#pragma once
// The audio engine behind the player's message channel: it takes the six
// "invoke" requests through CallFunction and reports the play status through
// OnFlashCall on the UI thread, with a GStreamer playbin inside. Local paths
// and http(s) addresses play (streams while they download).
//
// Status callbacks, once per opened source and in this order:
//   1 sound is under way, 2 with the length in ms as soon as it is known,
//   3 end of stream; or 4 when the source cannot be played.
// A source queued with QueueSong follows the playing one without a gap: it
// is handed to playbin when the playing one is about to finish, and when it
// really starts the engine reports 5, then 1 and 2 for it (no 3 between).
// Callbacks are queued through RunOnUiThread, so a UI dispatcher must be
// installed; the engine itself is used on the UI thread only.
#include "player/uFlashBridge.h"

#include <functional>
#include <memory>
#include <string>

namespace tavimo {

// Loads GStreamer and its plugin registry, once; false when it cannot start.
// An engine made while another thread loads it waits only for what is left.
bool LoadGStreamer();

class TMusicPlayerService : public IFlashControl {
public:
    // The audio sink from $TAVIMO_AUDIO_SINK (a GStreamer launch description),
    // "autoaudiosink" when unset.
    TMusicPlayerService();
    // An explicit sink description; empty means the default above.
    explicit TMusicPlayerService(const std::string& sinkDescription);
    ~TMusicPlayerService() override;
    TMusicPlayerService(const TMusicPlayerService&) = delete;
    TMusicPlayerService& operator=(const TMusicPlayerService&) = delete;

    // Runs one request text. Queries answer "<number>N</number>"; the other
    // requests, and texts that are not a known request, answer "".
    std::string CallFunction(const std::string& request) override;

    // Receives the status callback texts, on the UI thread.
    std::function<void(const std::string& request)> OnFlashCall;

    // The operations behind the requests.
    // mode 2 with an empty source resumes; any other call opens source.
    void PlaySong(int mode, const std::string& source);
    void PauseSong();
    void SetPosition(long long ms);
    void SetVolume(int volume); // 0..100, clamped
    // The source to run into at the end of the playing one; empty takes it
    // back. True when an earlier queued source has already been handed on
    // (it starts all the same). Opening a source forgets what was queued.
    bool QueueSong(const std::string& source);
    long long GetPosition();
    long long GetLoadingPosition();

    // True when the configured sink could not start and the engine plays
    // through a silent real-time sink instead.
    bool UsingFallbackSink() const;
    // False when GStreamer or playbin is missing; every source then gives 4.
    bool Ready() const;

    struct TState;

private:
    std::shared_ptr<TState> FState;
};

} // namespace tavimo
