#pragma once
// The message channel between the player frame and the audio engine: the
// "invoke" request texts the frame sends, the numeric replies of the two
// queries, and the status callbacks the engine sends back. Widget-free.
#include <optional>
#include <string>
#include <vector>

namespace tavimo {

// The control that plays audio: takes one request text, returns the reply
// text. An implementation may throw; callers treat that as a failed call.
class IFlashControl {
public:
    virtual ~IFlashControl() = default;
    virtual std::string CallFunction(const std::string& request) = 0;
};

// Escapes &, <, >, " and ' for an element's text.
std::string XmlEscape(const std::string& text);

// The six requests. String arguments are XML-escaped, so an address holding
// "&" reaches the engine unchanged after parsing.
std::string PlaySongRequest(int mode, const std::string& source);
std::string PauseSongRequest();
std::string SetPositionRequest(int ms);
std::string SetVolumeRequest(int volume);
std::string GetPositionRequest();
std::string GetLoadingPositionRequest();
// The source to run into when the playing one ends, without a gap; an empty
// source takes back what was queued. The reply is a number: 1 when the
// engine has already handed an earlier queued source on (it will still
// start), else 0.
std::string QueueSongRequest(const std::string& source);

// A numeric reply "<number>N</number>" (tags in any case, blanks around the
// whole reply allowed). Anything else gives -1.
int ParseNumberReply(const std::string& reply);
// The reply text the engine gives to a query.
std::string NumberReply(long long value);

// One status callback as read by the frame.
struct TFlashCallback {
    int Status = 0; // first child of "arguments"; 0 when it has none
    int Length = 0; // last child of "arguments"; read only for status 2
};

// Reads a callback. Nothing when the text is not well-formed XML, has no
// "arguments" element under its document element, or carries a status (or,
// for status 2, a length) that is not an integer.
std::optional<TFlashCallback> ParseFlashCallback(const std::string& request);

// The status the engine reports when a queued source really starts sounding
// (followed by 1 and 2 for it, as for a source it opened).
inline constexpr int QueuedSongStarted = 5;

// The callback text the engine sends: status only, or status and length.
std::string StatusCallbackText(int status);
std::string StatusCallbackText(int status, long long lengthMs);

// One request text as the engine reads it: the "invoke" name and its
// arguments in order, numbers as integers (0 when unreadable) and strings as
// their text. Nothing when the text is not well-formed XML or its document
// element is not "invoke".
struct TEngineRequest {
    std::string Name;
    std::vector<long long> Numbers;
    std::vector<std::string> Strings;
};
std::optional<TEngineRequest> ParseEngineRequest(const std::string& request);

// Parses a decimal integer that fills the whole text (optional leading
// minus); false when it does not or it is out of range of int.
bool ParseWholeInt(const std::string& text, int& value);

} // namespace tavimo
