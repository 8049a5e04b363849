// Times filling the main window's playlist drop-down with 100,000 names: from
// the synchronised names handed to the window's logic until the drop-down
// holds them all, on the offscreen platform in a fresh temporary program
// folder. Prints the figures; it judges nothing.
#include "service/Session.h"
#include "TestSupport.h"

#include "common/tool.h"
#include "platform/QtUiDispatcher.h"
#include "records/uUserInfo.h"
#include "shell/uMainWindowLogic.h"
#include "shell/ufrmP2PDownload.h"
#include "store/P2PDB.h"

#include <QApplication>
#include <QComboBox>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace tavimo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t NameCount = 100000;
constexpr int Rounds = 5;
constexpr double TargetMs = 1000;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

} // namespace

int main(int argc, char** argv) {
    test::UseOffscreenPlatform();
    QApplication app(argc, argv);
    TQtUiDispatcher dispatcher;
    test::TTempHome home;
    TSession session;
    session.SignedInUserId = "demo@tavimo.local";
    CreateLocalDatabases();
    double worst = 0;
    std::vector<double> times;
    {
        TfrmP2PDownload window(session);
        window.show();
        // The first show's synchronisation (no service answers here) ends first.
        const auto settle = Clock::now() + std::chrono::seconds(30);
        while ((window.Logic().Synchronising() || !window.Logic().LoaderIdle()) && Clock::now() < settle)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        for (int round = 0; round < Rounds; ++round) {
            std::vector<std::string> names;
            names.reserve(NameCount);
            // Each round other names, so every round refills the box.
            for (std::size_t i = 0; i < NameCount; ++i)
                names.push_back("歌单 " + std::to_string(round) + "-" + std::to_string(i));
            const auto start = Clock::now();
            window.Logic().SetPlaylistNames(std::move(names));
            QApplication::processEvents();
            const double ms = Ms(Clock::now() - start);
            if (window.CBoxPlayList->count() != static_cast<int>(NameCount)) {
                std::fprintf(stderr, "the drop-down holds %d names\n", window.CBoxPlayList->count());
                return 1;
            }
            times.push_back(ms);
            worst = std::max(worst, ms);
        }
    }
    FreeLocalDatabases();
    std::sort(times.begin(), times.end());
    std::printf("playlist_box: %zu names, %d rounds: median %.1f ms, worst %.1f ms (target under %.0f ms)\n", NameCount,
                Rounds, times[times.size() / 2], worst, TargetMs);
    return 0;
}
