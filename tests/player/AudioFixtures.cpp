/*
 * Builds real audio fixtures for the player tests by running sox and lame through the shell and
 * reading sox's stat text. It also scans WAV bytes directly for the longest quiet stretch between
 * sounds, builds pipeline launch texts for file sinks, and serves a folder over loopback HTTP. The
 * HTTP server registers request handlers on a TFixtureServer when it is built, and each handler
 * reads its file again on every request.
 */
#include "AudioFixtures.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace tavimo::test {

namespace {

// Wraps text in single quotes for the shell, and each embedded quote becomes '\'' (close, escaped
// quote, reopen), so a'b becomes 'a'\''b'.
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

// Collects everything the command writes to its output. A popen failure gives an empty string, and
// the command's exit status is ignored.
std::string RunAndRead(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// Finds the label, then the first colon after it, and parses the number that follows, so "Length
// (seconds):   2.000" gives 2.0. Returns -1 when the label or the colon is missing.
double StatValue(const std::string& text, const std::string& label) {
    std::size_t at = text.find(label);
    if (at == std::string::npos) return -1;
    at = text.find(':', at);
    if (at == std::string::npos) return -1;
    return std::atof(text.c_str() + at + 1);
}

// Returns the whole file as raw bytes, or an empty string when the file cannot be opened.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

std::string Mime(const fs::path& path) {
    return path.extension() == ".mp3" ? "audio/mpeg" : "application/octet-stream";
}

} // namespace

// Works in two steps through a temporary WAV next to the target. A nonzero status from either tool
// throws, and the temporary file is removed without reporting errors.
void MakeToneMp3(const std::string& path, double seconds, int frequency) {
    std::string wav = path + ".src.wav";
    std::string make = "sox -q -n -r 44100 -c 2 -b 16 " + Quote(wav) + " synth " + std::to_string(seconds) + " sine " +
                       std::to_string(frequency) + " vol 0.5";
    std::string encode = "lame --quiet -b 128 " + Quote(wav) + " " + Quote(path);
    if (std::system(make.c_str()) != 0 || std::system(encode.c_str()) != 0)
        throw std::runtime_error("could not make " + path);
    std::error_code ec;
    fs::remove(wav, ec);
}

TWavInfo MeasureWav(const std::string& path) {
    TWavInfo info;
    // sox writes its stat report to stderr, hence the redirect into the pipe.
    std::string text = RunAndRead("sox " + Quote(path) + " -n stat 2>&1");
    double seconds = StatValue(text, "Length (seconds)");
    // Without a length line the file counts as unreadable, and Read stays false.
    if (seconds < 0) return info;
    info.Read = true;
    info.Seconds = seconds;
    // The label is matched with its inner spaces exactly as they stand. A missing label leaves the
    // value at -1.
    info.Rms = StatValue(text, "RMS     amplitude");
    info.MaxAmplitude = StatValue(text, "Maximum amplitude");
    return info;
}

namespace {

// Copies sizeof(T) bytes from the offset. The caller must make sure those bytes lie inside data.
template <class T>
T ReadLe(const std::string& data, std::size_t at) {
    T value{};
    std::memcpy(&value, data.data() + at, sizeof value); // WAV is little-endian, as this machine
    return value;
}

} // namespace

// Walks the RIFF chunks to find the format and the samples, trims quiet frames at both ends, then
// counts runs of quiet frames. A file that cannot be read returns the default result, with Ms at
// -1.
TInnerSilence LongestInnerSilence(const std::string& path, double threshold) {
    TInnerSilence result;
    const std::string data = ReadAll(path);
    if (data.size() < 12 || data.compare(0, 4, "RIFF") != 0 || data.compare(8, 4, "WAVE") != 0) return result;
    int format = 0, channels = 0, rate = 0, bits = 0;
    std::size_t samplesAt = 0, samplesSize = 0;
    // Each chunk starts with a 4-byte id and a 4-byte little-endian size. The walk stops at the
    // first data chunk.
    for (std::size_t at = 12; at + 8 <= data.size();) {
        const std::string id = data.substr(at, 4);
        std::size_t size = ReadLe<std::uint32_t>(data, at + 4);
        // The bits field sits at offset 22 of the chunk, so at least 24 bytes must be present.
        if (id == "fmt " && at + 24 <= data.size()) {
            format = ReadLe<std::uint16_t>(data, at + 8);
            channels = ReadLe<std::uint16_t>(data, at + 10);
            rate = static_cast<int>(ReadLe<std::uint32_t>(data, at + 12));
            bits = ReadLe<std::uint16_t>(data, at + 22);
            // For this tag the real format code lies in the two bytes at offset 32 of the chunk.
            if (format == 0xFFFE && at + 34 <= data.size()) format = ReadLe<std::uint16_t>(data, at + 32);
        } else if (id == "data") {
            samplesAt = at + 8;
            // A file whose sink never finished keeps the size it began with.
            samplesSize = size == 0 || samplesAt + size > data.size() ? data.size() - samplesAt : size;
            break;
        }
        // Odd-sized chunks carry a pad byte, so a chunk of size 17 advances the walk by 8 + 17 + 1
        // = 26.
        at += 8 + size + (size & 1);
    }
    const bool pcm16 = format == 1 && bits == 16, float32 = format == 3 && bits == 32;
    // samplesAt at 0 means no data chunk was found, since samples can never start that early. Only
    // 16-bit integer and 32-bit float samples are measured.
    if (!samplesAt || channels <= 0 || rate <= 0 || !(pcm16 || float32)) return result;
    const std::size_t frameBytes = static_cast<std::size_t>(channels) * (bits / 8);
    // A trailing partial frame is dropped. For stereo 16-bit, frameBytes is 4, so 4001 bytes give
    // 1000 frames.
    const std::size_t frames = samplesSize / frameBytes;
    auto loud = [&](std::size_t frame) {
        for (int c = 0; c < channels; ++c) {
            std::size_t at = samplesAt + frame * frameBytes + static_cast<std::size_t>(c) * (bits / 8);
            // 16-bit samples are scaled by 32768, so -32768 becomes -1.0 and meets any threshold.
            double v = pcm16 ? ReadLe<std::int16_t>(data, at) / 32768.0 : ReadLe<float>(data, at);
            if (std::abs(v) >= threshold) return true;
        }
        return false;
    };
    // Quiet lead-in and tail are excluded. If no frame is loud, first and last both equal frames
    // and every result is 0.
    std::size_t first = 0, last = frames;
    while (first < frames && !loud(first)) ++first;
    while (last > first && !loud(last - 1)) --last;
    std::size_t longest = 0, longestAt = first, run = 0;
    for (std::size_t f = first; f < last; ++f) {
        // run counts consecutive quiet frames. With frames 10 to 12 quiet, f = 12 gives run 3 and
        // a start of 12 + 1 - 3 = 10.
        run = loud(f) ? 0 : run + 1;
        if (run > longest) {
            longest = run;
            longestAt = f + 1 - run;
        }
    }
    // Frames become time at the file's rate, so 441 frames at 44100 Hz give 10 ms.
    result.Ms = 1000.0 * static_cast<double>(longest) / rate;
    result.AtSeconds = static_cast<double>(longestAt) / rate;
    result.SoundSeconds = static_cast<double>(last - first) / rate;
    return result;
}

// sync=true makes the file sink write at the pace of playback.
std::string WavSink(const std::string& path) { return "wavenc ! filesink location=\"" + path + "\" sync=true"; }

// The file sink does not wait for a first buffer (async=false): the clock
// would hold that buffer until playing, and playing waits for it.
std::string GaplessWavSink(const std::string& path) {
    // clocksync paces buffers before the encoder, so the file sink itself need not synchronise.
    return "clocksync ! wavenc ! filesink async=false location=\"" + path + "\"";
}

// The /stream handler serves any file present at request time. The /files and /slow routes exist
// only for the regular files present when the server is built.
THttpFileServer::THttpFileServer(const fs::path& folder) {
    FServer.On("/stream", [folder](const httplib::Request& req, httplib::Response& res) {
        fs::path file = folder / req.get_param_value("name");
        // The key is compared after query decoding, so only an encoded %26 that arrived intact
        // yields "k1&k2".
        if (req.get_param_value("key") != "k1&k2" || !fs::exists(file)) {
            res.status = 404;
            return;
        }
        res.set_content(ReadAll(file), Mime(file).c_str());
    });
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const fs::path file = entry.path();
        const std::string name = file.filename().string();
        FServer.On("/files/" + name, [file](const httplib::Request&, httplib::Response& res) {
            // Checked again on each request, because the file may have been removed since the
            // routes were made.
            if (!fs::exists(file)) {
                res.status = 404;
                return;
            }
            res.set_content(ReadAll(file), Mime(file).c_str());
        });
        // Dribbles the file: 16 KB at once, then 4 KB every 150 ms, so a
        // 128 kbps MP3 downloads only a little faster than it plays. The end
        // of the server cuts it short.
        FServer.On("/slow/" + name, [this, file](const httplib::Request&, httplib::Response& res) {
            if (!fs::exists(file)) {
                res.status = 404;
                return;
            }
            // Shared ownership keeps the bytes alive for the content provider, which is called
            // after this handler has returned.
            auto data = std::make_shared<std::string>(ReadAll(file));
            res.set_content_provider(data->size(), Mime(file).c_str(),
                                     [this, data](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         const std::size_t chunk = offset == 0 ? 16384 : 4096;
                                         // Every chunk after the first waits 150 ms. When the
                                         // pause reports false, returning false ends the transfer.
                                         if (offset > 0 && !FServer.Pause(std::chrono::milliseconds(150))) return false;
                                         // Never sends past the remaining length. Later calls come
                                         // with larger offsets until the whole file is sent.
                                         std::size_t n = std::min(chunk, length);
                                         return sink.write(data->data() + offset, n);
                                     });
        });
    }
}

// Always targets loopback, on the port the server is listening on.
std::string THttpFileServer::Url(const std::string& pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(FServer.Port()) + pathAndQuery;
}

} // namespace tavimo::test
