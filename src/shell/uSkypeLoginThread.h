#pragma once
// The sign-in request and the rules that read its answer. Widget-free: the
// login window shows what these decide.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tavimo {

struct TLoginAnswer {
    std::string Code;
    std::string Message;
    std::string AccountId;
    // No readable answer arrived: no connection, an HTTP error, an empty,
    // truncated or unreadable body.
    bool Failed = false;
};

// The login address for a user name and password. Both are percent-encoded:
// the service decodes them back to what was typed.
std::string LoginAddress(const std::string& userName, const std::string& password);
// Reads a login answer body (empty when the request failed): a body that is
// empty or not a readable XML document is Failed with every field empty.
TLoginAnswer ReadLoginAnswer(const std::string& body);

// What the login window does with an answer.
struct TLoginOutcome {
    std::vector<std::string> Messages; // shown in information boxes, in order
    bool Success = false;              // SignedInUserId was set and the local tables reset
    bool Close = false;                // the window closes with "yes"
};
// Applies the answer: on success sets SignedInUserId and resets the local
// tables (every upload state -1, MyPlayList and DefaultList emptied). Only
// the service's own refusals (202 wrong account or password, 125 locked) show
// its text; every other failure says ServiceUnreachableText.
TLoginOutcome ApplyLoginAnswer(const TLoginAnswer& answer);

// One login attempt on its own thread; the completion runs on the UI thread.
// Destroying the object ends a request in flight at once (no completion
// then runs) and joins the thread.
class TSkypeLoginThread {
public:
    using TCompletion = std::function<void(const TLoginAnswer&)>;
    TSkypeLoginThread(std::string userName, std::string password, TCompletion completion);
    ~TSkypeLoginThread();
    TSkypeLoginThread(const TSkypeLoginThread&) = delete;
    TSkypeLoginThread& operator=(const TSkypeLoginThread&) = delete;

private:
    std::shared_ptr<std::atomic<bool>> FStopped;
    std::thread FThread;
};

} // namespace tavimo
