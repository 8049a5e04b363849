#pragma once
// How a request to the music service is addressed, sent and read back:
// addresses are a base plus a printf-style template, every exchange is one
// GET whose failure shows up as an empty answer, and answers are XML read
// with pugixml (GBK-family documents are turned into UTF-8 first).
#include "common/tool.h"

#include <pugixml.hpp>

#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace tavimo {

// What the user is told when a request to the service failed (no
// connection, an HTTP error, an answer that is empty or cannot be read), as
// opposed to the service's own refusal.
inline constexpr const char* ServiceUnreachableText = "暂时无法连接服务器，请稍后再试";

// One value for a template placeholder: "%s" and "%d" both take its text.
struct TUrlValue {
    TUrlValue(std::string text) : Text(std::move(text)) {}
    TUrlValue(const char* text) : Text(text ? text : "") {}
    TUrlValue(int number) : Text(std::to_string(number)) {}
    TUrlValue(long number) : Text(std::to_string(number)) {}
    TUrlValue(long long number) : Text(std::to_string(number)) {}
    std::string Text;
};

// base + template with its placeholders filled in order ("%%" is a single
// "%"; a placeholder without a value becomes empty). Values are inserted as
// they are: ids and the account id go in unchanged, so callers percent-encode
// (UrlEncodeUtf8) any value that comes from the user, a file or a tag before
// passing it. An absolute template is used with an empty base.
std::string ServiceUrl(const std::string& base, const std::string& tmpl, const std::vector<TUrlValue>& values);
std::string ServiceUrl(const std::string& base, const std::string& tmpl, std::initializer_list<TUrlValue> values);

// One GET of the address; the whole body, or empty text when no answer
// arrived (no connection, an HTTP error, a broken or stalled transfer). When
// the calling thread runs under a pause gate, the gate is passed first; a
// stopped gate makes the call return empty text without a request.
std::string ServiceGet(const std::string& address);

// What the requests of one thread found out about the service: whether one
// got no answer at all (THttpFailure::Unreachable: no connection, a time-out,
// a server error) and whether one was answered (any other outcome but a
// request the program stopped itself).
struct TServiceReach {
    bool Unreachable = false;
    bool Answered = false;
};
// While the scope lives, ServiceGet on the calling thread notes its outcome
// in into.
class TServiceReachScope {
public:
    explicit TServiceReachScope(TServiceReach& into);
    ~TServiceReachScope();
    TServiceReachScope(const TServiceReachScope&) = delete;
    TServiceReachScope& operator=(const TServiceReachScope&) = delete;

private:
    TServiceReach* FPrevious;
};

// A cooperative pause switch for a worker. The worker passes the gate between
// requests, where it holds no lock; a paused gate holds it there until it is
// resumed or stopped.
class TPauseGate {
public:
    void Pause();
    void Resume();
    // Releases a held worker for good; every later Pass returns false.
    void Stop();
    bool Paused() const;
    bool Stopped() const;
    // True while a worker is held at the gate.
    bool Holding() const;
    // Waits while paused; false once stopped.
    bool Pass();

private:
    mutable std::mutex FLock;
    std::condition_variable FWake;
    bool FPaused = false;
    bool FStopped = false;
    bool FHolding = false;
};

// Makes gate the calling thread's gate while the scope lives; stopping the
// gate also ends the thread's request in flight.
class TPauseGateScope {
public:
    explicit TPauseGateScope(TPauseGate& gate);
    ~TPauseGateScope();
    TPauseGateScope(const TPauseGateScope&) = delete;
    TPauseGateScope& operator=(const TPauseGateScope&) = delete;

private:
    TPauseGate* FPrevious;
    THttpStopScope FStop;
};
// Passes the calling thread's gate, if any; false when it was stopped.
bool PassPauseGate();

// The encoding named in the answer's XML declaration, lower-cased; empty
// when there is none.
std::string DeclaredXmlEncoding(const std::string& answer);
// No answer of the service nests elements deeper than a handful of levels;
// a document nested deeper than this is refused as unreadable.
inline constexpr int MaxAnswerNesting = 48;
// Parses an answer. Documents declared GBK, GB2312 or GB18030 are converted
// to UTF-8 first. False for an empty, malformed or truncated answer, one
// without a document element or one nested deeper than MaxAnswerNesting;
// doc is then unusable.
bool LoadServiceXml(const std::string& answer, pugi::xml_document& doc);
// The text of a node: all text and CDATA below it, in document order.
std::string NodeText(const pugi::xml_node& node);
// The text of the first child element named name; empty when there is none.
std::string ItemField(const pugi::xml_node& item, const char* name);
// True when the document element has an "err" child: the answer carries no data.
bool IsErrorAnswer(const pugi::xml_document& doc);

} // namespace tavimo
