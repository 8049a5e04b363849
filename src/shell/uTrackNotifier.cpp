#include "shell/uTrackNotifier.h"

#include "player/uPlayerLogic.h"
#include "records/uUserInfo.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace tavimo {

TTrackNotifier::TTrackNotifier(QObject* parent) : QObject(parent) {}

TTrackNotifier::~TTrackNotifier() { FAttached.Release(); }

void TTrackNotifier::SetPlayer(TPlayerLogic* player) {
    FAttached.Renew();
    FCoverFile.clear();
    if (!player) return;
    const TOwnerGuard::TToken mine = FAttached.Token();
    // The cover is told when the track is shown, just before it starts.
    ChainCallback(player->OnTrackShown, mine,
                  [this](const TTrack&, const std::string& coverFile) { FCoverFile = coverFile; });
    // An earlier handler that throws refuses the track: no notice then.
    ChainCallback(player->OnTrackStarted, mine, [this, player](int index, const std::string&) {
        if (!player->FTrackList) return;
        if (const TTrack* track = player->FTrackList->Items(static_cast<std::size_t>(index)))
            TrackStarted(*track, FCoverFile);
    });
}

bool TTrackNotifier::WindowSeen() const {
    return FWindow && FWindow->isVisible() && !FWindow->isMinimized() && FWindow->isActiveWindow();
}

void TTrackNotifier::TrackStarted(const TTrack& track, const std::string& coverFile) {
    if (!FEnabled || WindowSeen()) return;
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
