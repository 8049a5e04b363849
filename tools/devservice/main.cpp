// tavimo-devservice: the reference music service for development, demos and
// tests. Serves every request of the player from a folder of MP3 files.
#include "DevServer.h"
#include "DevState.h"

#include <pthread.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace tavimo::devservice;

namespace {

void Usage() {
    std::cerr << "usage: tavimo-devservice [--port N] [--library DIR] [--accounts FILE] [--data DIR]\n"
                 "                         [--log FILE] [--extra-tracks N]\n"
                 "  --port N          listen on 127.0.0.1:N (default 8765; 0 picks a free port)\n"
                 "  --library DIR     folder of MP3 files (scripts/make-demo-library.sh makes one)\n"
                 "  --accounts FILE   accounts, one a line: user<TAB>password[<TAB>id[<TAB>nickname[<TAB>locked]]]\n"
                 "                    (default: demo@tavimo.local / demo)\n"
                 "  --data DIR        where uploads are kept (default: a temporary folder removed at exit)\n"
                 "  --log FILE        request log, one line per request\n"
                 "  --extra-tracks N  N generated tracks in the playlist \"大歌单\" (for large-list tests)\n"
                 "The first line of output is the service address.\n";
}

// Accepts only a whole non-negative decimal number. For "12x" stoi stops after two characters, so
// the check fails. Non-numbers and values beyond int make stoi throw, and the catch turns that
// into false.
bool ParseInt(const std::string& text, int& value) {
    try {
        size_t used = 0;
        value = std::stoi(text, &used);
        return used == text.size() && value >= 0;
    } catch (...) {
        return false;
    }
}

} // namespace

int main(int argc, char** argv) {
    int port = 8765;
    TServiceState::TOptions options;
    fs::path logFile;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument as the option's value and advances i past it. A missing value
        // exits with status 2 at once.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "tavimo-devservice: " << arg << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--port") {
            // 0 is allowed here and asks for any free port; Bind reports the port actually taken.
            if (!ParseInt(value(), port) || port > 65535) {
                Usage();
                return 2;
            }
        } else if (arg == "--library")
            options.Library = value();
        else if (arg == "--accounts")
            options.AccountsFile = value();
        else if (arg == "--data")
            options.Data = value();
        else if (arg == "--log")
            logFile = value();
        else if (arg == "--extra-tracks") {
            // Generated tracks are capped at 100000.
            if (!ParseInt(value(), options.ExtraTracks) || options.ExtraTracks > 100000) {
                Usage();
                return 2;
            }
        } else if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        } else {
            std::cerr << "tavimo-devservice: unknown option " << arg << "\n";
            Usage();
            return 2;
        }
    }

    fs::path tempData;
    if (options.Data.empty()) {
        // mkdtemp replaces the X's in place, so afterwards pattern names the folder it created.
        std::string pattern = (fs::temp_directory_path() / "tavimo-devservice-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::cerr << "tavimo-devservice: cannot make a temporary data folder\n";
            return 1;
        }
        // tempData is set only for a folder made here, and only that folder is removed on the exit
        // paths below. A folder given with --data is kept.
        tempData = options.Data = pattern;
    }

    TServiceState state;
    std::string error;
    if (!state.Load(options, error)) {
        std::cerr << "tavimo-devservice: " << error << "\n";
        if (!tempData.empty()) fs::remove_all(tempData);
        return 1;
    }

    // SIGINT and SIGTERM are taken by a thread of their own, which stops the
    // server cleanly; the request threads never see them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // The signals are blocked before the server starts any thread. Those threads inherit the mask,
    // so only sigwait in the waiter takes the signals.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A write to a client that has gone away then fails with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    TDevServer server(state, logFile);
    int bound = server.Bind("127.0.0.1", port);
    // Bind returns the bound port, or zero or less on failure.
    if (bound <= 0) {
        std::cerr << "tavimo-devservice: cannot listen on 127.0.0.1:" << port << "\n";
        if (!tempData.empty()) fs::remove_all(tempData);
        return 1;
    }
    // std::endl flushes, so a script reading the first line of output gets the address as soon as
    // the service is listening.
    std::cout << "http://127.0.0.1:" << bound << "/" << std::endl;
    std::cerr << "tavimo-devservice: " << state.LibraryTrackCount() << " library tracks, data in "
              << options.Data.string() << "\n";

    // The signal set is captured by value. sigwait blocks until SIGINT or SIGTERM arrives, then
    // stops the server so Run returns.
    std::thread waiter([&server, signals]() {
        int received = 0;
        sigwait(&signals, &received);
        server.Stop();
    });
    server.Run();
    // Run() also returns when listening fails; wake the waiter then.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    if (!tempData.empty()) fs::remove_all(tempData);
    return 0;
}
