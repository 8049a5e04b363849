#pragma once
// A desktop notification (org.freedesktop.Notifications) when a track starts
// while the main window is hidden, minimized or not the active window; each
// one replaces the one before; the setting TrackNotices turns them off. The
// call never waits: without a notification service nothing happens.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include "platform/OwnerGuard.h"

#include <memory>
#include <optional>
#include <string>

namespace tavimo {

class TPlayerLogic;
struct TTrack;

class TTrackNotifier : public QObject {
    Q_OBJECT
public:
    explicit TTrackNotifier(QObject* parent = nullptr);
    ~TTrackNotifier() override;

    // The window whose being seen makes notifications needless.
    void SetWindow(QWidget* window) { FWindow = window; }
    // Chains onto the player's track callbacks, after its earlier handlers:
    // a track the main window refuses is not announced.
    void SetPlayer(TPlayerLogic* player);
    // Off: no track is announced (on at first).
    void SetEnabled(bool on) { FEnabled = on; }

    void TrackStarted(const TTrack& track, const std::string& coverFile);

private:
    struct TNotice {
        QString Icon, Summary, Body;
    };
    bool WindowSeen() const;
    void SendNext();

    QPointer<QWidget> FWindow;
    bool FEnabled = true;
    uint FLastId = 0;      // the service's id of our last notification
    TOwnerGuard FAttached; // tokens of the handlers hooked into the player
    std::string FCoverFile;
    bool FSending = false;        // a Notify awaits its answer
    std::optional<TNotice> FNext; // the latest start not yet sent
};

} // namespace tavimo
