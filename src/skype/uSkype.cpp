/*
 * Implements TSkype through a private TImpl that owns a private, named session-bus connection, an
 * event thread, and a TSkypeEvents object exported at ClientPath to receive the client's Notify
 * calls. Attaching is a handshake run on the event thread: NAME without a time-out, then PROTOCOL.
 * Finish clears the attaching flag, reports the status and wakes the threads in WaitAttach. A
 * watcher on the API bus name also reports status changes. FLock guards the status, the attach
 * flag, the handler and the last notification, which caller threads and the event thread share.
 * Commands go out as Invoke method calls, answers starting with "ERROR " become TSkypeError, and
 * the typed helpers strip the expected echo with After.
 */
#include "skype/uSkype.h"

#include "common/tool.h"
#include "platform/HandOver.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tavimo {

namespace {

const char* const ApiService = "com.Skype.API";
const char* const ApiPath = "/com/Skype";
const char* const ApiInterface = "com.Skype.API";
const char* const ClientPath = "/com/Skype/Client";

// The NAME reply comes only once the user allowed access, which may take
// as long as the user likes; libdbus reads this value as "no time-out".
constexpr int NoTimeout = 0x7fffffff;
// Status 1 is reported when NAME has not been answered this soon.
constexpr int PendingAfterMs = 250;

// Gives each TImpl its own connection name, since connectToBus with a name already in use returns
// that existing connection.
std::atomic<int> GConnectionCounter{0};

// Only builds the Invoke(s) call with the command as its single string argument; callers choose
// how to send it.
QDBusMessage ApiCall(const std::string& command) {
    QDBusMessage msg = QDBusMessage::createMethodCall(ApiService, ApiPath, ApiInterface, "Invoke");
    msg << QString::fromStdString(command);
    return msg;
}

// "a, b, c" -> {a, b, c}; an empty text gives none.
std::vector<std::string> SplitList(const std::string& text) {
    // Qt::SkipEmptyParts drops only empty pieces, so blank ones are caught after trimming: "a, ,
    // b" gives {"a", "b"}.
    std::vector<std::string> items;
    const QStringList parts = QString::fromStdString(text).split(',', Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        const QString item = part.trimmed();
        if (!item.isEmpty()) items.push_back(item.toStdString());
    }
    return items;
}

// The rest of answer after prefix; throws when the answer is something else.
std::string After(const std::string& answer, const std::string& prefix) {
    // For example, "USER x FULLNAME Ann" after "USER x FULLNAME " gives "Ann".
    if (answer.compare(0, prefix.size(), prefix) == 0) return answer.substr(prefix.size());
    // "PREFIX" without the trailing blank: an empty value.
    if (!prefix.empty() && prefix.back() == ' ' && answer == prefix.substr(0, prefix.size() - 1)) return {};
    // Any other answer throws with code 0, the transport code.
    throw TSkypeError(0, "unexpected answer: " + answer);
}

} // namespace

// Lives on the object's event thread: the client's notifications arrive here.
class TSkypeEvents : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.Skype.API.Client")
public:
    // Set by TImpl before the object moves to the event thread; it runs there for each Notify.
    std::function<void(const QString&)> OnNotify;
public slots:
    // Q_NOREPLY: the bus sends no reply back to the client for this call.
    Q_NOREPLY void Notify(const QString& text) {
        if (OnNotify) OnNotify(text);
    }
};

class TSkype::TImpl {
public:
    explicit TImpl(std::string clientName) : FClientName(std::move(clientName)) {
        // Names run "tavimo-skype-1", "-2", and so on, one per object.
        FConnectionName = QString("tavimo-skype-%1").arg(++GConnectionCounter);
        FConn = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, FConnectionName));
        FThread.setObjectName("skype-events");
        // Created without a parent so it can be moved to FThread; the destructor deletes it on
        // that thread.
        FEvents = new TSkypeEvents;
        // Runs on the event thread; the lock is needed because LastNotification reads the text
        // from callers' threads.
        FEvents->OnNotify = [this](const QString& text) {
            std::lock_guard<std::mutex> lock(FLock);
            FLastNotification = text.toStdString();
        };
        FEvents->moveToThread(&FThread);
        FThread.start();
        // Without a bus nothing is registered or watched; Connected() then stays false, so Invoke
        // and Attach throw and Handshake finishes with 3.
        if (FConn->isConnected()) {
            FConn->registerObject(ClientPath, FEvents, QDBusConnection::ExportAllSlots);
            // The watcher belongs to the event thread, so its signals run there.
            InvokeOn(
                FEvents,
                [this] {
                    auto* watcher =
                        new QDBusServiceWatcher(ApiService, *FConn, QDBusServiceWatcher::WatchForOwnerChange, FEvents);
                    QObject::connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, FEvents,
                                     [this](const QString&, const QString&, const QString& newOwner) {
                                         // An empty new owner means the name was released (3); any
                                         // owner gives 4. Report drops repeats.
                                         Report(newOwner.isEmpty() ? SkypeAttachNotAvailable : SkypeAttachAvailable);
                                     });
                },
                Qt::BlockingQueuedConnection);
        }
    }

    ~TImpl() {
        // Unregistered first, so no Notify reaches FEvents while it is being deleted.
        if (FConn->isConnected()) FConn->unregisterObject(ClientPath);
        InvokeOn(
            FEvents, [this] { delete FEvents; }, Qt::BlockingQueuedConnection);
        FThread.quit();
        FThread.wait();
        FConn.reset();
        QDBusConnection::disconnectFromBus(FConnectionName);
        // Wake anybody still waiting for an attach that will never end.
        std::lock_guard<std::mutex> lock(FLock);
        // Clearing the flag and notifying lets any WaitAttach still blocked return instead of
        // waiting out its time.
        FAttaching = false;
        FAttachDone.notify_all();
    }

    bool Connected() const { return FConn->isConnected(); }

    bool NameOwned() {
        if (!Connected()) return false;
        QDBusConnectionInterface* bus = FConn->interface();
        if (!bus) return false;
        // Asks the bus daemon whether the API name has an owner; an invalid reply counts as not
        // owned.
        const QDBusReply<bool> reply = bus->isServiceRegistered(ApiService);
        return reply.isValid() && reply.value();
    }

    void StartAttach(int protocol) {
        {
            std::lock_guard<std::mutex> lock(FLock);
            // Only one handshake runs at a time; a second caller returns here and waits for the
            // same outcome.
            if (FAttaching) return;
            FAttaching = true;
        }
        InvokeOn(
            FEvents, [this, protocol] { Handshake(protocol); }, Qt::QueuedConnection);
    }

    // Waits until no handshake runs, at most ms; the status then.
    int WaitAttach(int ms) {
        std::unique_lock<std::mutex> lock(FLock);
        // The predicate covers spurious wakeups and a handshake that has already finished.
        FAttachDone.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !FAttaching; });
        // If the handshake is still running after ms, the result is 1 whatever FStatus holds.
        return FAttaching ? SkypeAttachPending : FStatus;
    }

    // The handshake of a command sent unattached waits up to the time-out,
    // then the command itself gets a time-out of its own: a slow client
    // answers both within them, where one shared deadline would fail it.
    std::string Invoke(const std::string& command) {
        if (!Connected()) throw TSkypeError(0, "no D-Bus session bus");
        // Like the client library: a command without an attachment attaches first.
        if (Status() != SkypeAttachSuccess) {
            StartAttach(5);
            if (WaitAttach(FTimeout.load()) != SkypeAttachSuccess) throw TSkypeError(0, "not attached to Skype");
        }
        // With the default 10000 ms, an unattached command may take up to about 20 s: 10 s to
        // attach, then 10 s for the answer.
        const QDBusMessage reply = FConn->call(ApiCall(command), QDBus::Block, FTimeout.load());
        // A bus error, or a reply without arguments, throws; the bus's message is used when there
        // is one.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            throw TSkypeError(
                0, reply.errorMessage().isEmpty() ? "no answer from Skype" : reply.errorMessage().toStdString());
        const std::string answer = reply.arguments().front().toString().toStdString();
        // A reply that arrived can still be an "ERROR n text" answer, which throws here.
        ThrowOnError(answer);
        return answer;
    }

    std::vector<std::string> InvokeAll(const std::vector<std::string>& commands) {
        if (commands.empty()) return {};
        // The first command attaches when needed and fails as Invoke does.
        std::vector<std::string> answers{Invoke(commands.front())};
        std::vector<QDBusPendingCall> calls;
        calls.reserve(commands.size());
        for (std::size_t i = 1; i < commands.size(); ++i)
            calls.push_back(FConn->asyncCall(ApiCall(commands[i]), FTimeout.load()));
        for (QDBusPendingCall& call : calls) {
            // Waited in sending order, so answers line up with commands; the first failure throws
            // and the later replies are dropped.
            call.waitForFinished();
            const QDBusPendingReply<QString> reply = call;
            if (reply.isError())
                throw TSkypeError(0, reply.error().message().isEmpty() ? "no answer from Skype"
                                                                       : reply.error().message().toStdString());
            answers.push_back(reply.value().toStdString());
            ThrowOnError(answers.back());
        }
        return answers;
    }

    static void ThrowOnError(const std::string& answer) {
        // "ERROR 7 text" gives code 7 and "text"; "ERROR 7" gives an empty text; a code that stoi
        // cannot read stays 0.
        if (answer.compare(0, 6, "ERROR ") != 0) return;
        const std::string rest = answer.substr(6);
        const std::size_t blank = rest.find(' ');
        int code = 0;
        try {
            code = std::stoi(rest.substr(0, blank));
        } catch (...) {
        }
        throw TSkypeError(code, blank == std::string::npos ? std::string() : rest.substr(blank + 1));
    }

    int Status() const {
        std::lock_guard<std::mutex> lock(FLock);
        return FStatus;
    }

    std::string LastNotification() const {
        std::lock_guard<std::mutex> lock(FLock);
        return FLastNotification;
    }

    // Atomic because SetTimeout and Invoke may run on different threads.
    std::atomic<int> FTimeout{10000};

private:
    // On the event thread.
    void Handshake(int protocol) {
        // Runs on the event thread, so each step is an async call followed by a watcher's callback
        // instead of a blocking wait.
        if (!Connected()) {
            Finish(SkypeAttachNotAvailable);
            return;
        }
        auto* watcher =
            new QDBusPendingCallWatcher(FConn->asyncCall(ApiCall("NAME " + FClientName), NoTimeout), FEvents);
        // The timer is a child of the watcher: an answer within 250 ms deletes both together, so 1
        // is not reported.
        auto* pendingTimer = new QTimer(watcher);
        pendingTimer->setSingleShot(true);
        QObject::connect(pendingTimer, &QTimer::timeout, FEvents, [this] { Report(SkypeAttachPending); });
        pendingTimer->start(PendingAfterMs);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, FEvents, [this, watcher, protocol] {
            watcher->deleteLater();
            const QDBusPendingReply<QString> reply = *watcher;
            if (reply.isError()) {
                Finish(SkypeAttachNotAvailable);
                return;
            }
            const QString answer = reply.value();
            // Only an exact "OK" moves on to the PROTOCOL step.
            if (answer == "OK") {
                Protocol(protocol);
            } else if (answer.startsWith("ERROR 68")) {
                Finish(SkypeAttachRefused);
            } else {
                Finish(SkypeAttachNotAvailable); // CONNSTATUS OFFLINE and the like
            }
        });
    }

    void Protocol(int protocol) {
        auto* watcher = new QDBusPendingCallWatcher(
            FConn->asyncCall(ApiCall("PROTOCOL " + std::to_string(protocol)), FTimeout.load()), FEvents);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, FEvents, [this, watcher] {
            watcher->deleteLater();
            const QDBusPendingReply<QString> reply = *watcher;
            // An answer such as "PROTOCOL 5" gives 0; an error or any other answer gives 3.
            Finish(!reply.isError() && reply.value().startsWith("PROTOCOL ") ? SkypeAttachSuccess
                                                                             : SkypeAttachNotAvailable);
        });
    }

    void Finish(int status) {
        {
            std::lock_guard<std::mutex> lock(FLock);
            // Cleared before Report, so a handler that calls StartAttach again is not turned away.
            FAttaching = false;
        }
        Report(status);
        // Waiters are notified after Report has stored the new status.
        FAttachDone.notify_all();
    }

    // A status is reported when it changes: a command that re-attaches in
    // vain must not set off another round of the owner's reactions.
    void Report(int status) {
        {
            std::lock_guard<std::mutex> lock(FLock);
            // Two failed attaches in a row report 3 only once.
            if (FStatus == status) return;
            FStatus = status;
        }
        std::function<void(int)> handler;
        {
            std::lock_guard<std::mutex> lock(FLock);
            // The handler is copied under the lock and called outside it, so it may call Status or
            // SetHandler without locking the non-recursive FLock again.
            handler = FHandler;
        }
        if (handler) handler(status);
    }

public:
    void SetHandler(std::function<void(int)> handler) {
        std::lock_guard<std::mutex> lock(FLock);
        FHandler = std::move(handler);
    }

private:
    std::string FClientName;
    std::function<void(int)> FHandler;
    QString FConnectionName;
    std::unique_ptr<QDBusConnection> FConn;
    QThread FThread;
    TSkypeEvents* FEvents = nullptr;
    mutable std::mutex FLock;
    std::condition_variable FAttachDone;
    bool FAttaching = false;
    // Stays -1 until the first report.
    int FStatus = SkypeAttachUnknown;
    std::string FLastNotification;
};

TSkype::TSkype(std::string clientName) : FImpl(std::make_unique<TImpl>(std::move(clientName))) {}

void TSkype::SetOnAttachmentStatus(std::function<void(int status)> handler) { FImpl->SetHandler(std::move(handler)); }
TSkype::~TSkype() = default;

bool TSkype::IsRunning() {
    // True if the bus name is owned, even when neither process name is found.
    return FImpl->NameOwned() || IsProcessRunning("skype") || IsProcessRunning("skypeforlinux");
}

void TSkype::Start(const std::string& command) {
    // Quoting is honoured: "\"my skype\" -a" gives program "my skype" with arguments {"-a"}.
    QStringList words = QProcess::splitCommand(QString::fromStdString(command));
    if (words.isEmpty()) throw TSkypeError(0, "no Skype command set");
    const QString program = words.takeFirst();
    if (!QProcess::startDetached(program, words)) throw TSkypeError(0, "cannot start " + program.toStdString());
}

void TSkype::Attach(int protocol, bool wait) {
    if (!FImpl->Connected()) throw TSkypeError(0, "no D-Bus session bus");
    FImpl->StartAttach(protocol);
    // Without wait, the outcome arrives only through the handler; with wait, an attach still
    // pending after Timeout() also throws.
    if (wait && FImpl->WaitAttach(Timeout()) != SkypeAttachSuccess) throw TSkypeError(0, "not attached to Skype");
}

// Zero or negative values become 1 ms.
void TSkype::SetTimeout(int ms) { FImpl->FTimeout = ms > 0 ? ms : 1; }
int TSkype::Timeout() const { return FImpl->FTimeout.load(); }
int TSkype::AttachmentStatus() const { return FImpl->Status(); }
std::string TSkype::Invoke(const std::string& command) { return FImpl->Invoke(command); }
std::string TSkype::LastNotification() const { return FImpl->LastNotification(); }

std::string TSkype::CurrentUserHandle() { return After(Invoke("GET CURRENTUSERHANDLE"), "CURRENTUSERHANDLE "); }

std::string TSkype::CurrentUserMood() { return After(Invoke("GET PROFILE RICH_MOOD_TEXT"), "PROFILE RICH_MOOD_TEXT "); }

void TSkype::SetCurrentUserMood(const std::string& text) {
    // The echoed answer is checked and then discarded; a bare "PROFILE RICH_MOOD_TEXT", as for an
    // empty mood, is accepted through After's second case.
    After(Invoke("SET PROFILE RICH_MOOD_TEXT " + text), "PROFILE RICH_MOOD_TEXT");
}

// "GROUPS 12, 34" gives {"12", "34"}; a bare "GROUPS" gives an empty list.
std::vector<std::string> TSkype::GroupIds() { return SplitList(After(Invoke("SEARCH GROUPS ALL"), "GROUPS ")); }

std::vector<std::string> TSkype::GroupUsers(const std::string& groupId) {
    return SplitList(After(Invoke("GET GROUP " + groupId + " USERS"), "GROUP " + groupId + " USERS "));
}

std::string TSkype::UserFullName(const std::string& handle) {
    return After(Invoke("GET USER " + handle + " FULLNAME"), "USER " + handle + " FULLNAME ");
}

int TSkype::UserOnlineStatus(const std::string& handle) {
    const std::string status =
        After(Invoke("GET USER " + handle + " ONLINESTATUS"), "USER " + handle + " ONLINESTATUS ");
    // Any status other than "ONLINE", such as "AWAY", gives 0.
    return status == "ONLINE" ? SkypeOnline : 0;
}

std::vector<std::string> TSkype::InvokeAll(const std::vector<std::string>& commands) {
    return FImpl->InvokeAll(commands);
}

std::vector<TSkype::TUserInfo> TSkype::UsersInfo(const std::vector<std::string>& handles) {
    std::vector<std::string> commands;
    // Two commands per handle, so the answers for handle i are at 2i and 2i + 1.
    commands.reserve(handles.size() * 2);
    for (const std::string& handle : handles) {
        commands.push_back("GET USER " + handle + " FULLNAME");
        commands.push_back("GET USER " + handle + " ONLINESTATUS");
    }
    const std::vector<std::string> answers = InvokeAll(commands);
    std::vector<TUserInfo> infos(handles.size());
    for (std::size_t i = 0; i < handles.size(); ++i) {
        infos[i].FullName = After(answers[2 * i], "USER " + handles[i] + " FULLNAME ");
        infos[i].OnlineStatus =
            After(answers[2 * i + 1], "USER " + handles[i] + " ONLINESTATUS ") == "ONLINE" ? SkypeOnline : 0;
    }
    return infos;
}

void TSkype::SendMessage(const std::string& handle, const std::string& text) {
    const std::string chat = After(Invoke("CHAT CREATE " + handle), "CHAT ");
    // The chat id is the first word after "CHAT ": "CHAT ab STATUS x" gives "ab".
    const std::string id = chat.substr(0, chat.find(' '));
    if (id.empty()) throw TSkypeError(0, "no chat for " + handle);
    // The message goes to that chat, and the answer must begin with "CHATMESSAGE ".
    After(Invoke("CHATMESSAGE " + id + " " + text), "CHATMESSAGE ");
}

} // namespace tavimo

#include "uSkype.moc"
