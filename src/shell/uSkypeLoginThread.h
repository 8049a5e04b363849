#pragma once
// The sign-in request on its worker and the rules that apply its answer
// (the address and the reading are the service's). Widget-free: the login
// window shows what these decide.
#include "service/ServiceOperations.h"
#include "service/Session.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tavimo {

// What the login window does with an answer.
struct TLoginOutcome {
    std::vector<std::string> Messages; // shown in information boxes, in order
    bool Success = false;              // the account was signed in and the local tables reset
    bool Close = false;                // the window closes with "yes"
};
// Applies the answer: on success sets the session's account and resets the
// local tables (every upload state -1, MyPlayList and DefaultList emptied). Only
// the service's own refusals (202 wrong account or password, 125 locked) show
// its text; every other failure says ServiceUnreachableText.
TLoginOutcome ApplyLoginAnswer(TSession& session, const TLoginAnswer& answer);

// One login attempt on its own thread; the completion runs on the UI thread.
// Destroying the object ends a request in flight at once (no completion
// then runs) and joins the thread.
class TSkypeLoginThread {
public:
    using TCompletion = std::function<void(const TLoginAnswer&)>;
    // address: the login address (LoginAddress), which carries the password.
    TSkypeLoginThread(std::string address, TCompletion completion);
    ~TSkypeLoginThread();
    TSkypeLoginThread(const TSkypeLoginThread&) = delete;
    TSkypeLoginThread& operator=(const TSkypeLoginThread&) = delete;

private:
    std::shared_ptr<std::atomic<bool>> FStopped;
    std::thread FThread;
};

} // namespace tavimo
