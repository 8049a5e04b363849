// tavimo-skypestandin: a stand-in for the Skype desktop client. It owns
// com.Skype.API on the session bus it is given and answers the text commands
// Tavimo uses from a small account file. Every mood change and chat message
// it receives is written as one line to its log file (and shown in a small
// window when a display exists and --window is given).
#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QFile>
#include <QMap>
#include <QPlainTextEdit>
#include <QSet>
#include <QSocketNotifier>
#include <QStringList>
#include <QTextStream>
#include <QTimer>

#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <memory>

namespace {

// A handle that appears only in a group line gets a default-constructed contact when looked up, so
// it answers FULLNAME with an empty name and ONLINESTATUS with OFFLINE.
struct TContact {
    QString FullName;
    QString Status = "OFFLINE";
};

// Groups is a list, so SEARCH GROUPS ALL reports groups in file order; Users is keyed by handle,
// so a later user line for the same handle replaces the earlier one.
struct TAccount {
    QString Current;
    QString Mood;
    QList<QPair<QString, QStringList>> Groups; // id, members in order
    QMap<QString, TContact> Users;
};

// The account file, one statement a line:
//   current HANDLE        the signed-in user (absent: signed out)
//   mood TEXT             the user's own mood text
//   group ID H1 H2 ...    a contact group and its members
//   user H STATUS [NAME]  a contact's online status and full name
bool LoadAccount(const QString& path, TAccount& account, QString& error) {
    // Stops at the first bad line and returns false with a message. The entries read before that
    // line stay in the account, but main exits in that case.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        error = "cannot read " + path;
        return false;
    }
    QTextStream in(&file);
    int lineNo = 0;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        ++lineNo;
        const QString trimmed = line.trimmed();
        // Blank and '#' lines are skipped but still counted, so the line numbers in error messages
        // match the file.
        if (trimmed.isEmpty() || trimmed.startsWith('#')) continue;
        const QString word = trimmed.section(' ', 0, 0);
        const QString rest = trimmed.section(' ', 1);
        if (word == "current") {
            account.Current = rest.trimmed();
        } else if (word == "mood") {
            // Takes the raw line after its first space, so "mood  hi " gives " hi ", and a bare
            // "mood" gives an empty mood.
            account.Mood = line.section(' ', 1); // kept as written, blanks included
        } else if (word == "group") {
            // Empty parts are skipped, so repeated blanks between members are ignored. Duplicate
            // group ids are all kept, but GET GROUP answers from the first one.
            const QStringList parts = rest.split(' ', Qt::SkipEmptyParts);
            if (parts.isEmpty()) {
                error = QString("line %1: group without id").arg(lineNo);
                return false;
            }
            account.Groups.append({parts.front(), parts.mid(1)});
        } else if (word == "user") {
            const QStringList parts = rest.split(' ', Qt::SkipEmptyParts);
            if (parts.size() < 2) {
                error = QString("line %1: user needs a handle and a status").arg(lineNo);
                return false;
            }
            TContact contact;
            contact.Status = parts[1];
            // "user bob ONLINE Bob  Smith" gives status ONLINE and name "Bob Smith": the name is
            // rejoined with single spaces.
            contact.FullName = parts.mid(2).join(' ');
            account.Users[parts[0]] = contact;
        } else {
            error = QString("line %1: unknown statement %2").arg(lineNo).arg(word);
            return false;
        }
    }
    return true;
}

// One line a record; line ends and backslashes inside texts are escaped so a
// record never spans lines.
QString Escape(QString text) {
    // Backslashes are doubled first, so the backslashes added by the next two replaces are not
    // doubled again. A newline becomes \n, while a literal backslash-n in the text becomes \\n.
    text.replace("\\", "\\\\");
    text.replace("\r", "\\r");
    text.replace("\n", "\\n");
    return text;
}

// Carries caught signals from the handler to the event loop. The handler only writes one byte, the
// signal number, to the write end, and main reads it from the read end.
int GSignalPipe[2] = {-1, -1};
void OnSignal(int sig) {
    const char c = static_cast<char>(sig);
    (void)!write(GSignalPipe[1], &c, 1);
}

// Exported at /com/Skype with all slots public. QDBusContext supplies the calling message, whose
// unique sender name keys attachment and lets replies be delayed.
class TStandIn : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.Skype.API")
public:
    struct TSwitches {
        bool Refuse = false;
        int NameDelayMs = 0; // < 0: the NAME reply never comes
        int AnswerDelayMs = 0;
        bool SignedOut = false;
        bool FailMood = false;
        QStringList FailChat; // CHAT CREATE for these handles answers ERROR 26
    };

    TStandIn(QDBusConnection bus, TAccount account, TSwitches switches, QString logPath, QPlainTextEdit* view)
        : FBus(std::move(bus)),
          FAccount(std::move(account)),
          FSwitches(switches),
          FLogPath(std::move(logPath)),
          FView(view) {}

    // The object is registered before the name is requested, so a caller that sees the name appear
    // finds /com/Skype already there. Returns false if either step fails.
    bool Join() {
        if (!FBus.registerObject("/com/Skype", this, QDBusConnection::ExportAllSlots)) return false;
        return FBus.registerService("com.Skype.API");
    }
    // Leaves the bus name (as a client that quits); attachments are lost.
    void Leave() {
        // Clearing FAttached means every client must send NAME again after Return before any other
        // command is answered.
        FBus.unregisterService("com.Skype.API");
        FAttached.clear();
        Record("LEFT");
    }
    // The registration result is ignored. FAllowed is not reset by Leave, so once a delayed NAME
    // has been answered, a NAME after BACK is answered at once.
    void Return() {
        FBus.registerService("com.Skype.API");
        Record("BACK");
    }

public slots:
    // The answer, and any change it makes (attachment, mood, chat), is computed when the call
    // arrives; only the reply is held back.
    QString Invoke(const QString& command) {
        const QString sender = message().service();
        const QString answer = Answer(command, sender);
        // With --name-delay 2000, the first NAME is answered after 2 s and sets FAllowed when
        // sent; later NAMEs are answered at once. With -1, FAllowed is never set, so every NAME is
        // held.
        const bool name = command.startsWith("NAME ");
        // Once the user has allowed access, later NAME requests are answered at once.
        const int delay = name ? (FAllowed ? 0 : FSwitches.NameDelayMs) : FSwitches.AnswerDelayMs;
        if (delay == 0) return answer;
        setDelayedReply(true);
        if (delay < 0) {
            FNeverAnswered.append(message()); // kept so the caller sees no error either
            return {};
        }
        // The reply is built now because message() refers to the call being handled and is not
        // available later in the timer.
        const QDBusMessage reply = message().createReply(answer);
        QDBusConnection bus = FBus;
        QTimer::singleShot(delay, this, [this, bus, reply, name]() mutable {
            if (name) FAllowed = true;
            bus.send(reply);
        });
        return {};
    }

private:
    // Only NAME is served to unattached senders. Refuse is checked before SignedOut, and neither
    // adds the sender to FAttached, so every later command from that sender gets ERROR 68.
    QString Answer(const QString& command, const QString& sender) {
        if (command.startsWith("NAME ")) {
            if (FSwitches.Refuse) {
                Record("ATTACH refused");
                return "ERROR 68 Access denied";
            }
            if (FSwitches.SignedOut) {
                Record("ATTACH offline");
                return "CONNSTATUS OFFLINE";
            }
            FAttached.insert(sender);
            Record("ATTACH ok");
            return "OK";
        }
        if (!FAttached.contains(sender)) return "ERROR 68 Access denied";
        // Any requested protocol version is answered with 5.
        if (command.startsWith("PROTOCOL ")) return "PROTOCOL 5";
        if (command == "GET CURRENTUSERHANDLE") return "CURRENTUSERHANDLE " + FAccount.Current;
        if (command == "GET PROFILE RICH_MOOD_TEXT") return "PROFILE RICH_MOOD_TEXT " + FAccount.Mood;
        static const QString setMood = "SET PROFILE RICH_MOOD_TEXT ";
        // Also accepts the command with no trailing space; mid past the end then yields an empty
        // string, which clears the mood. FailMood is checked first, so a failed write leaves the
        // mood unchanged.
        if (command.startsWith(setMood) || command == setMood.trimmed()) {
            if (FSwitches.FailMood) return "ERROR 10 Invalid property";
            FAccount.Mood = command.mid(setMood.size());
            Record("MOOD " + FAccount.Mood);
            return "PROFILE RICH_MOOD_TEXT " + FAccount.Mood;
        }
        // With groups "1" and "2" this answers "GROUPS 1, 2"; with no groups it answers "GROUPS "
        // followed by nothing.
        if (command == "SEARCH GROUPS ALL") {
            QStringList ids;
            for (const auto& group : FAccount.Groups) ids << group.first;
            return "GROUPS " + ids.join(", ");
        }
        // Splitting on single spaces keeps empty words, so a command with doubled blanks matches
        // none of the word-count checks below and falls through to ERROR 2.
        const QStringList words = command.split(' ');
        if (words.size() == 4 && words[0] == "GET" && words[1] == "GROUP" && words[3] == "USERS") {
            for (const auto& group : FAccount.Groups)
                if (group.first == words[2]) return "GROUP " + group.first + " USERS " + group.second.join(", ");
            return "ERROR 7 Invalid group id";
        }
        if (words.size() == 4 && words[0] == "GET" && words[1] == "USER") {
            const QString& handle = words[2];
            const bool known = FAccount.Users.contains(handle) || InSomeGroup(handle);
            if (!known) return "ERROR 26 Invalid user handle";
            const TContact contact = FAccount.Users.value(handle);
            if (words[3] == "FULLNAME") return "USER " + handle + " FULLNAME " + contact.FullName;
            if (words[3] == "ONLINESTATUS") return "USER " + handle + " ONLINESTATUS " + contact.Status;
            return "ERROR 10 Invalid property";
        }
        // The handle need not be known. With Current "alice", the first CHAT CREATE bob gives id
        // "#alice/$bob;1". Every successful create takes a new number, so repeating it for bob
        // gives "#alice/$bob;2".
        if (words.size() == 3 && words[0] == "CHAT" && words[1] == "CREATE") {
            if (FSwitches.FailChat.contains(words[2])) return "ERROR 26 Invalid user handle";
            const QString id = "#" + FAccount.Current + "/$" + words[2] + ";" + QString::number(++FChats);
            FChatPartner[id] = words[2];
            return "CHAT " + id + " STATUS DIALOG";
        }
        // The chat id is checked before the text. "CHATMESSAGE #alice/$bob;1 hi there" records
        // "CHAT bob hi there" and answers "CHATMESSAGE 1 STATUS SENDING"; a message with nothing
        // after the id gives ERROR 43.
        if (words.size() >= 2 && words[0] == "CHATMESSAGE") {
            const QString id = words[1];
            if (!FChatPartner.contains(id)) return "ERROR 7 Invalid chat id";
            const QString text = command.section(' ', 2);
            if (words.size() < 3 || text.isEmpty()) return "ERROR 43 Cannot send empty message";
            Record("CHAT " + FChatPartner[id] + " " + text);
            return "CHATMESSAGE " + QString::number(++FMessages) + " STATUS SENDING";
        }
        return "ERROR 2 Unknown command";
    }

    bool InSomeGroup(const QString& handle) const {
        for (const auto& group : FAccount.Groups)
            if (group.second.contains(handle)) return true;
        return false;
    }

    // The log file is opened for append on each record and closed when the QFile goes out of
    // scope. An empty path, or a file that cannot be opened, skips the file but still updates the
    // window.
    void Record(const QString& text) {
        const QString line = Escape(text);
        if (!FLogPath.isEmpty()) {
            QFile file(FLogPath);
            if (file.open(QIODevice::Append | QIODevice::Text)) file.write((line + "\n").toUtf8());
        }
        if (FView) FView->appendPlainText(line);
    }

    QDBusConnection FBus;
    TAccount FAccount;
    TSwitches FSwitches;
    QString FLogPath;
    QPlainTextEdit* FView;
    // Unique bus names that received OK to NAME; Leave clears it.
    QSet<QString> FAttached;
    // Maps each chat id from CHAT CREATE to its partner handle, for CHATMESSAGE checks and log
    // lines.
    QMap<QString, QString> FChatPartner;
    QList<QDBusMessage> FNeverAnswered;
    bool FAllowed = false;
    // Both counters are pre-incremented, so the first chat and first message are numbered 1.
    int FChats = 0;
    int FMessages = 0;
};

} // namespace

// Exit codes: 2 for a bad account file, 3 for no bus connection, 4 when the name cannot be taken,
// 5 when the signal pipe cannot be made.
int main(int argc, char** argv) {
    // A window only when asked for and a display exists.
    bool wantWindow = false;
    // Raw argv is scanned because the application type must be chosen before the parser, which
    // needs the application, can run.
    for (int i = 1; i < argc; ++i)
        if (QByteArray(argv[i]) == "--window") wantWindow = true;
    if (wantWindow && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        wantWindow = false;
    std::unique_ptr<QCoreApplication> app;
    if (wantWindow)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription("A stand-in Skype client for Tavimo (the desktop API over D-Bus).");
    parser.addHelpOption();
    parser.addOption({"account", "Account file.", "file"});
    parser.addOption({"log", "Log file: one line per mood change and chat message.", "file"});
    parser.addOption({"bus", "D-Bus address (default: the session bus).", "address"});
    parser.addOption({"refuse", "Refuse access (NAME answers ERROR 68)."});
    parser.addOption({"name-delay", "Answer NAME after this many ms; -1 never.", "ms"});
    parser.addOption({"delay", "Answer every other command after this many ms.", "ms"});
    parser.addOption({"signed-out", "Nobody signed in (NAME answers CONNSTATUS OFFLINE)."});
    parser.addOption({"fail-mood", "Mood writes answer ERROR 10."});
    parser.addOption({"fail-chat", "Chats with this handle cannot be opened (ERROR 26); repeatable.", "handle"});
    parser.addOption({"window", "Show the log in a small window when a display exists."});
    // Prints help and exits for --help, and for unknown options.
    parser.process(*app);

    TAccount account;
    if (parser.isSet("account")) {
        QString error;
        if (!LoadAccount(parser.value("account"), account, error)) {
            std::fprintf(stderr, "tavimo-skypestandin: %s\n", qPrintable(error));
            return 2;
        }
    } else {
        // Without --account the user is signed in as this handle, with no mood, groups or
        // contacts.
        account.Current = "echo123";
    }
    TStandIn::TSwitches switches;
    switches.Refuse = parser.isSet("refuse");
    // A missing or non-numeric value reads as 0, which means an immediate answer.
    switches.NameDelayMs = parser.value("name-delay").toInt();
    switches.AnswerDelayMs = parser.value("delay").toInt();
    switches.SignedOut = parser.isSet("signed-out");
    switches.FailMood = parser.isSet("fail-mood");
    switches.FailChat = parser.values("fail-chat");

    QDBusConnection bus = parser.isSet("bus") ? QDBusConnection::connectToBus(parser.value("bus"), "standin")
                                              : QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "tavimo-skypestandin: no D-Bus session bus\n");
        return 3;
    }
    QPlainTextEdit* view = nullptr;
    if (wantWindow) {
        view = new QPlainTextEdit;
        view->setReadOnly(true);
        view->setWindowTitle("Skype stand-in");
        view->resize(480, 240);
        view->show();
    }
    TStandIn standIn(bus, account, switches, parser.value("log"), view);
    if (!standIn.Join()) {
        std::fprintf(stderr, "tavimo-skypestandin: com.Skype.API is taken or the bus refused it\n");
        return 4;
    }

    // SIGUSR1 leaves the bus, SIGUSR2 comes back; SIGTERM/SIGINT end.
    if (pipe(GSignalPipe) != 0) return 5;
    // The handlers are installed only after the pipe exists, so OnSignal never writes to
    // descriptor -1.
    std::signal(SIGUSR1, OnSignal);
    std::signal(SIGUSR2, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    QSocketNotifier notifier(GSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char c = 0;
        if (read(GSignalPipe[0], &c, 1) != 1) return;
        if (c == SIGUSR1) {
            standIn.Leave();
            std::printf("LEFT\n");
        } else if (c == SIGUSR2) {
            standIn.Return();
            std::printf("BACK\n");
        } else {
            // SIGTERM and SIGINT end the event loop, so exec returns and the window is deleted.
            QCoreApplication::quit();
        }
        std::fflush(stdout);
    });
    // Printed only after the name is owned and the signal handlers are set, so a process watching
    // stdout can start calling once this line appears.
    std::printf("READY %s\n", qPrintable(bus.baseService()));
    std::fflush(stdout);
    const int rc = app->exec();
    delete view;
    return rc;
}

#include "main.moc"
