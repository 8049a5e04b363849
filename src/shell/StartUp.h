#pragma once
// The pieces of program start that need no window: the command-line text,
// the player's single-instance name and its hand-off record.
#include "platform/SingleInstance.h"

#include <QObject>

#include <functional>
#include <memory>
#include <string>

namespace tavimo {

// The prefix a web page puts before the argument it starts the player with.
inline constexpr const char* CommandPrefix = "ZUZUDIDOVOVUZ2U:";
// The name that marks a running instance.
inline constexpr const char* InstanceName = "FA86F207-7CA6-648B-7193-0F65607BDB67";
// The player's lock and socket (TSingleInstance) name: one player per user.
std::string PlayerInstanceName();

// Removes everything up to and including the prefix (found ignoring case).
std::string StripCommandPrefix(const std::string& argument);
// The hand-off record: the text with its terminating NUL (the record end of
// the player's TSingleInstance).
std::string BuildHandOffRecord(const std::string& text);

// The first folder of the program folder that the program must write and
// cannot: the program folder itself, then its "Log", "Data" and "Users"
// folders (each made when missing). Empty when every one can be written.
std::string UnwritableProgramFolder(const std::string& programFolder);
// What the user is told before the program ends for such a folder.
std::string UnwritableFolderText(const std::string& folder);

// SIGTERM, SIGINT and SIGHUP (logout, shutdown, kill) end the program
// through its normal end: each calls End on the UI thread. The signals reach
// it through a pipe watched by the event loop, so End runs outside the
// signal handler. One object at a time; the signals get their default action
// back when it goes.
class TEndRequests : public QObject {
    Q_OBJECT
public:
    TEndRequests();
    ~TEndRequests() override;

    // What ends the program now (the window shown decides); empty: nothing.
    std::function<void()> End;
    // The signals received so far.
    int Received() const { return FReceived; }

private:
    void Take();

    int FPipe[2] = {-1, -1};
    int FReceived = 0;
};

} // namespace tavimo
