#include "shell/uTrackNotifier.h"

#include "common/Common_Config.h"
#include "player/uPlayerLogic.h"
#include "records/uUserInfo.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace tavimo {

TTrackNotifier::TTrackNotifier(QObject* parent) : QObject(parent) {}

TTrackNotifier::~TTrackNotifier() {
    if (FAttached) *FAttached = nullptr;
}

void TTrackNotifier::SetPlayer(TPlayerLogic* player) {
    if (FAttached) *FAttached = nullptr;
    FAttached.reset();
    FCoverFile.clear();
    if (!player) return;
    FAttached = std::make_shared<TPlayerLogic*>(player);
    std::weak_ptr<TPlayerLogic*> token = FAttached;
    auto mine = [token] {
        auto held = token.lock();
        return held && *held;
    };
    // The cover is told when the track is shown, just before it starts.
    auto shown = std::move(player->OnTrackShown);
    player->OnTrackShown = [this, mine, shown](const TTrack& track, const std::string& coverFile) {
        if (shown) shown(track, coverFile);
        if (mine()) FCoverFile = coverFile;
    };
    auto started = std::move(player->OnTrackStarted);
    player->OnTrackStarted = [this, mine, started, player](int index, const std::string& trackId) {
        if (started) started(index, trackId); // may throw: the track is refused
        if (!mine() || !player->FTrackList) return;
        if (const TTrack* track = player->FTrackList->Items(static_cast<std::size_t>(index)))
            TrackStarted(*track, FCoverFile);
    };
}

bool TTrackNotifier::WindowSeen() const {
    return FWindow && FWindow->isVisible() && !FWindow->isMinimized() && FWindow->isActiveWindow();
}

void TTrackNotifier::TrackStarted(const TTrack& track, const std::string& coverFile) {
    if (!Settings.TrackNotices || WindowSeen()) return;
    QString body = QString::fromStdString(track.ArtistNameList);
    if (!track.AlbumName.empty())
        body += (body.isEmpty() ? QString() : QStringLiteral(" - ")) + QString::fromStdString(track.AlbumName);
    FNext = TNotice{coverFile.empty() ? QStringLiteral("tavimo") : QString::fromStdString(coverFile),
                    QString::fromStdString(track.TrackName), body.toHtmlEscaped()};
    // While the service has not yet told the id of the last one, the new
    // one waits for it, so that it replaces rather than piles up.
    if (!FSending) SendNext();
}

void TTrackNotifier::SendNext() {
    if (!FNext) return;
    const TNotice notice = *FNext;
    FNext.reset();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("tavimo")}};
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    call << QStringLiteral("Tavimo") << FLastId << notice.Icon << notice.Summary << notice.Body << QStringList()
         << hints << int(-1);
    // Asynchronous: a missing or slow service never holds up the player.
    FSending = true;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<uint> reply = *w;
        if (reply.isValid()) FLastId = reply.value();
        w->deleteLater();
        FSending = false;
        SendNext();
    });
}

} // namespace tavimo
