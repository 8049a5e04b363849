// bench_skype_contacts: on a private bus with the stand-in Skype client,
// 1. the time of GetContacts for 1,000 contacts in 10 groups (target < 0.5 s);
// 2. the longest time the UI thread is blocked during 20 track starts while
//    the client delays every answer by 2 s (target < 50 ms);
// 3. the share dialog with 10,000 contacts: opening it up to its first paint
//    (target < 100 ms) and one click on a row (target < 16 ms), with short
//    and with long names.
#include "SkypeFixture.h"
#include "common/Common_Config.h"
#include "common/tool.h"
#include "QtWait.h"
#include "platform/QtUiDispatcher.h"
#include "skype/uSkypeConnection.h"
#include "skype/ufrmShare.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeWidget>

#include <cstdio>
#include <filesystem>
#include <sstream>

using namespace tavimo;
using namespace tavimo::test;

namespace {

std::string BigAccount() {
    std::ostringstream out;
    out << "current bench\nmood own mood\n";
    for (int g = 0; g < 10; ++g) {
        out << "group " << 100 + g;
        for (int c = 0; c < 100; ++c) out << " user" << g * 100 + c;
        out << "\n";
    }
    for (int i = 0; i < 1000; ++i)
        out << "user user" << i << (i % 3 ? " OFFLINE" : " ONLINE") << (i % 5 ? " Name " + std::to_string(i) : "")
            << "\n";
    return out.str();
}

double ContactsSeconds() {
    TStandIn standIn({}, BigAccount());
    if (!standIn.Ready()) return -1;
    TSkypeP2P bridge;
    bridge.SetTimeout(4000);
    bridge.GetCurrentUser();
    QElapsedTimer timer;
    timer.start();
    const auto contacts = bridge.GetContacts();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (contacts.size() != 1000) std::fprintf(stderr, "unexpected contact count %zu\n", contacts.size());
    return seconds;
}

// The longest gap between two turns of the UI event loop (a 1 ms timer)
// while 20 track starts publish their mood through the messenger.
double TrackStartBlockMs() {
    TStandIn standIn({"--delay", "2000"});
    if (!standIn.Ready()) return -1;
    TSkypeConnection connection;
    connection.SetAccount("bench@tavimo.local");
    {
        auto bridge = std::make_shared<TSkypeP2P>(connection.State());
        bridge->SetTimeout(4000);
        connection.SetBridge(bridge);
    }
    connection.State()->SetCurrentUser("bench");
    WriteShareTrue(connection.State()->Account(), "1");

    // What the main window asks of the messenger at a track start.
    return test::LongestUiBlockMs(20, [&](int started) {
        const bool shared = TSkypeP2P::IsShareEnabled(connection.State()->Account());
        if (shared && connection.CanShowListening())
            connection.ShowListening({"Artist " + std::to_string(started), "Song", "http://site/", ""});
        if (!shared) connection.RestoreStatus();
    });
}

struct TDialogTimes {
    double OpenMs = 0;
    double ClickMs = 0;
};

// The share dialog with count contacts, made, shown and painted; then the
// slowest of ten clicks that move the focus to another row and paint.
TDialogTimes ShareDialogTimes(int count, int nameLength) {
    TContactList contacts;
    contacts.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        std::string name = "Friend " + std::to_string(i);
        name.resize(std::max<std::size_t>(name.size(), static_cast<std::size_t>(nameLength)), 'x');
        contacts.push_back({"user" + std::to_string(i), name, i % 3 == 0, {}});
    }
    TDialogTimes times;
    TSkypeConnection messenger; // sends nothing here
    QElapsedTimer timer;
    timer.start();
    TFrmShare dialog(contacts, messenger);
    dialog.SetMessage("Faye  [Red Bean]，真好听。\r\nhttp://site/");
    dialog.show();
    QCoreApplication::processEvents(); // the first paint
    times.OpenMs = timer.nsecsElapsed() / 1e6;
    for (int i = 0; i < 10; ++i) {
        QTreeWidgetItem* row = dialog.LvPerson->topLevelItem(count / 2 + i * 7);
        timer.restart();
        dialog.LvPerson->setCurrentItem(row);
        dialog.LvPerson->repaint();
        times.ClickMs = std::max(times.ClickMs, timer.nsecsElapsed() / 1e6);
    }
    return times;
}

} // namespace

int main(int argc, char** argv) {
    TPrivateBus bus;
    if (!bus.Ok()) {
        std::fprintf(stderr, "cannot start a private dbus-daemon\n");
        return 1;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    TQtUiDispatcher dispatcher;
    TTempHome home;
    std::error_code ec;
    std::filesystem::copy(ProgramDir() / "images", home.Path() / "images",
                          std::filesystem::copy_options::recursive, ec); // the dialog's row pictures
    const double contacts = ContactsSeconds();
    std::printf("GetContacts, 1000 contacts in 10 groups: %.3f s (target < 0.5 s)\n", contacts);
    const double blocked = TrackStartBlockMs();
    std::printf("Longest UI block during 20 track starts, answers delayed 2 s: %.0f ms (target < 50 ms)\n", blocked);
    for (const int nameLength : {0, 200}) {
        const TDialogTimes times = ShareDialogTimes(10000, nameLength);
        std::printf("Share dialog, 10000 contacts, names of %d+ characters: open %.1f ms (target < 100 ms), "
                    "one click %.1f ms (target < 16 ms)\n",
                    nameLength ? nameLength : 12, times.OpenMs, times.ClickMs);
    }
    return 0;
}
