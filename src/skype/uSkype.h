#pragma once
// TSkype: the Skype desktop client's public API, text commands over the D-Bus
// session bus (service com.Skype.API, object /com/Skype, Invoke(s) -> s).
// Each object has its own bus connection, so the client sees one
// application per object, and its own event thread, which watches the bus
// name and receives the client's notifications. Calls may come from any
// thread except that event thread; each waits at most Timeout() ms.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavimo {

// An answer "ERROR n text", a missing client, or no answer within the time-out.
class TSkypeError : public std::runtime_error {
public:
    TSkypeError(int code, const std::string& text)
        : std::runtime_error("Skype error " + std::to_string(code) + ": " + text), Code(code) {}
    int Code; // 0: transport (no client, no answer, not attached)
};

// Attachment status codes.
enum : int {
    SkypeAttachUnknown = -1,
    SkypeAttachSuccess = 0,
    SkypeAttachPending = 1,
    SkypeAttachRefused = 2,
    SkypeAttachNotAvailable = 3,
    SkypeAttachAvailable = 4,
};

inline constexpr int SkypeOnline = 1; // OnlineStatus of a contact that is online

class TSkype {
public:
    // clientName is what NAME announces.
    explicit TSkype(std::string clientName = "Tavimo");
    ~TSkype();
    TSkype(const TSkype&) = delete;
    TSkype& operator=(const TSkype&) = delete;

    // The client owns com.Skype.API, or a skype/skypeforlinux process of this
    // user runs.
    bool IsRunning();
    // Starts the command (a program and its arguments) detached; throws
    // TSkypeError when it is empty or cannot be started.
    void Start(const std::string& command);
    // Starts the handshake (NAME, then PROTOCOL). With wait false it returns
    // at once and the outcome arrives through OnAttachmentStatus; with wait
    // true it waits up to Timeout() for the outcome and throws unless attached.
    void Attach(int protocol = 5, bool wait = false);
    void SetTimeout(int ms);
    int Timeout() const;
    int AttachmentStatus() const;

    // The handler runs on the object's event thread with the codes above; the
    // name owner going away gives 3, coming back 4. May be changed at any
    // time; an empty one stops the reports.
    void SetOnAttachmentStatus(std::function<void(int status)> handler);

    // One command, one answer. Waits for an attach in progress (at most
    // Timeout()); throws TSkypeError on "ERROR n text" or a transport failure.
    std::string Invoke(const std::string& command);

    std::string CurrentUserHandle();
    std::string CurrentUserMood();
    void SetCurrentUserMood(const std::string& text);
    std::vector<std::string> GroupIds();
    std::vector<std::string> GroupUsers(const std::string& groupId);
    std::string UserFullName(const std::string& handle);
    int UserOnlineStatus(const std::string& handle); // 1 online, 0 otherwise
    void SendMessage(const std::string& handle, const std::string& text);
    // Several commands sent at once and answered in order (a contact list
    // would otherwise wait for one round trip per question). Throws like
    // Invoke on the first failed answer.
    std::vector<std::string> InvokeAll(const std::vector<std::string>& commands);
    // Full name and online status (1 online) of each contact, asked at once.
    struct TUserInfo {
        std::string FullName;
        int OnlineStatus = 0;
    };
    std::vector<TUserInfo> UsersInfo(const std::vector<std::string>& handles);

    // The last notification the client sent us (for diagnostics and tests).
    std::string LastNotification() const;

private:
    class TImpl;
    std::unique_ptr<TImpl> FImpl;
};

} // namespace tavimo
