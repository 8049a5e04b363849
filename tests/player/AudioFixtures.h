#pragma once
// Real audio for the player tests: MP3 files made with sox and lame, decoded
// WAV files measured with sox, and a small HTTP file server on loopback.
#include "FixtureServer.h"
#include "TestSupport.h"

#include <filesystem>
#include <string>

namespace tavimo::test {

// Writes a 128 kbps stereo MP3 of a sine tone; throws when sox or lame fail.
void MakeToneMp3(const std::string& path, double seconds, int frequency = 440);

struct TWavInfo {
    bool Read = false;
    double Seconds = 0;
    double Rms = 0;
    double MaxAmplitude = 0;
};
// Measures a decoded WAV file with sox.
TWavInfo MeasureWav(const std::string& path);

// The longest stretch of silence between the first and the last sound of a
// decoded WAV file (16-bit or float PCM): every sample of every channel
// below threshold (of full scale). Ms is -1 when the file cannot be read.
struct TInnerSilence {
    double Ms = -1;
    double AtSeconds = 0; // where it begins
    double SoundSeconds = 0; // from the first to the last sound
};
TInnerSilence LongestInnerSilence(const std::string& path, double threshold = 0.01);

// The launch description of a real-time sink writing decoded audio to path.
std::string WavSink(const std::string& path);
// The same for tracks that run into each other: kept in time before the
// encoder. (The encoder hands the file sink a byte segment, so a synchronising
// file sink goes by the raw timestamps, which start again at 0 with each
// track that follows without a gap, and would write it all at once.)
std::string GaplessWavSink(const std::string& path);

// Serves the files a folder holds when it is made on 127.0.0.1 (with byte
// ranges) as "/files/N", plus "/stream?name=N&key=K", which serves file N only
// when key is "k1&k2" arrived intact, "/slow/N", which sends file N slowly,
// and 404 for anything missing.
class THttpFileServer {
public:
    explicit THttpFileServer(const std::filesystem::path& folder);
    int Port() const { return FServer.Port(); }
    std::string Url(const std::string& pathAndQuery) const;

private:
    TFixtureServer FServer;
};

} // namespace tavimo::test
