#pragma once
// IMessenger: what the program needs of a messenger — whether it is linked,
// who is signed in, the user's status text showing the song being played
// (and the user's own status back afterwards), the contacts with their
// groups and states, and a message to chosen contacts. The main window, the
// share dialog, the first-run guide and the scan's user name speak to this
// only; the Skype link is one implementation.
//
// Every member is called on the UI thread and never waits for the peer:
// what needs it runs elsewhere and its outcome comes back on the UI thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavimo {

// One contact as the messenger lists it.
struct TMessengerContact {
    std::string Id;   // where messages go (a Skype name)
    std::string Name; // the shown name, or Id when it has none
    bool Online = false;
    std::vector<std::string> Groups; // the groups it is listed in, when the messenger has them
    bool operator==(const TMessengerContact&) const = default;
};
using TContactList = std::vector<TMessengerContact>;

// The outcome of one message to several contacts.
struct TSendOutcome {
    std::vector<std::string> SentTo;   // ids, in order
    std::vector<std::string> FailedTo; // shown names of the contacts not reached
};

// The song whose title the status shows, with a link to its page.
struct TListening {
    std::string Artists;
    std::string Title;
    std::string Link;
    std::string Source; // the album, where the messenger shows it
};

class IMessenger {
public:
    virtual ~IMessenger() = default;

    // Linked to the messenger now.
    virtual bool Linked() const = 0;
    // Links when not linked (the connect buttons).
    virtual void Connect() = 0;
    // The signed-in messenger user; empty while unknown.
    virtual std::string UserName() const = 0;

    // The status may show what is played: a user is known and the last
    // update did not fail.
    virtual bool CanShowListening() const = 0;
    // The status shows the song; the user's own status is kept first.
    virtual void ShowListening(const TListening& song) = 0;
    // The user's own status back, when it was replaced.
    virtual void RestoreStatus() = 0;

    // The contacts, read off the UI thread; done runs on the UI thread, with
    // nothing when they could not be read.
    virtual void ReadContacts(std::function<void(std::optional<TContactList>)> done) = 0;
    // text to each contact in order, off the UI thread; a contact that fails
    // does not keep the others from it. done runs on the UI thread.
    virtual void Send(TContactList to, std::string text, std::function<void(const TSendOutcome&)> done) = 0;
};

} // namespace tavimo
