/*
 * Publishes the player on the session D-Bus as an MPRIS media player. Two adaptors export the root
 * and Player interfaces, and the Player adaptor forwards its property reads and method calls to
 * TMprisService. The service reads TPlayerLogic's fields directly and drives it through its
 * commands. SetPlayer chains handlers onto the player's callbacks so that state, reset and
 * position changes call Announce, which sends PropertiesChanged with only the values that differ
 * from the last snapshot. Register must succeed before clients see the object, and the destructor
 * quiets the handlers and unregisters. Without a player, queries fall back to a stopped, empty
 * answer.
 */
#include "shell/uMprisService.h"

#include "player/uPlayerLogic.h"
#include "records/uUserInfo.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QUrl>

#include <algorithm>

namespace tavimo {

namespace {

// MPRIS reserves this path for "no track"; it serves as the track id whenever there is no current
// track.
constexpr const char* NoTrackPath = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
// Interface name carried in the PropertiesChanged signals that Announce sends.
constexpr const char* PlayerInterface = "org.mpris.MediaPlayer2.Player";

// org.mpris.MediaPlayer2: who we are, Raise and Quit.
class TMprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ CanQuit)
    Q_PROPERTY(bool CanRaise READ CanRaise)
    Q_PROPERTY(bool HasTrackList READ HasTrackList)
    Q_PROPERTY(QString Identity READ Identity)
    Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)
public:
    // The adaptor's parent is the service, so it is destroyed with it.
    explicit TMprisRootAdaptor(TMprisService* service) : QDBusAbstractAdaptor(service), FService(service) {}
    // Quit and Raise are advertised only while the service has the matching callback set.
    bool CanQuit() const { return bool(FService->OnQuit); }
    bool CanRaise() const { return bool(FService->OnRaise); }
    bool HasTrackList() const { return false; }
    QString Identity() const { return QStringLiteral("Tavimo"); }
    QString DesktopEntry() const { return QStringLiteral("tavimo"); }
    QStringList SupportedUriSchemes() const { return {}; }
    QStringList SupportedMimeTypes() const { return {}; }

public slots:
    // Queued: the caller gets its answer before the window or the program
    // goes, and a quit never runs inside a bus call.
    void Raise() {
        QMetaObject::invokeMethod(
            FService,
            [s = FService] {
                // The callback is checked again when the queued call runs, because it may have
                // been cleared in the meantime.
                if (s->OnRaise) s->OnRaise();
            },
            Qt::QueuedConnection);
    }
    void Quit() {
        QMetaObject::invokeMethod(
            FService,
            [s = FService] {
                if (s->OnQuit) s->OnQuit();
            },
            Qt::QueuedConnection);
    }

private:
    TMprisService* FService;
};

// org.mpris.MediaPlayer2.Player: the strip's state and commands.
class TMprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
    Q_PROPERTY(QString LoopStatus READ LoopStatus WRITE SetLoopStatus)
    Q_PROPERTY(double Rate READ Rate WRITE SetRate)
    Q_PROPERTY(bool Shuffle READ Shuffle WRITE SetShuffle)
    Q_PROPERTY(QVariantMap Metadata READ Metadata)
    Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
    Q_PROPERTY(qlonglong Position READ Position)
    Q_PROPERTY(double MinimumRate READ Rate)
    Q_PROPERTY(double MaximumRate READ Rate)
    Q_PROPERTY(bool CanGoNext READ CanGoNext)
    Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)
    Q_PROPERTY(bool CanPlay READ CanPlay)
    Q_PROPERTY(bool CanPause READ CanPause)
    Q_PROPERTY(bool CanSeek READ CanSeek)
    Q_PROPERTY(bool CanControl READ CanControl)
public:
    // The service's Seeked signal is relayed as the adaptor's own, so clients receive it on the
    // Player interface.
    explicit TMprisPlayerAdaptor(TMprisService* service) : QDBusAbstractAdaptor(service), S(service) {
        connect(service, &TMprisService::Seeked, this, &TMprisPlayerAdaptor::Seeked);
    }
    QString PlaybackStatus() const { return S->PlaybackStatus(); }
    QString LoopStatus() const { return S->LoopStatus(); }
    void SetLoopStatus(const QString& v) { S->SetLoopStatus(v); }
    // This fixed 1.0 also answers MinimumRate and MaximumRate, so clients see a range with a
    // single value.
    double Rate() const { return 1.0; }
    void SetRate(double) {} // the engine plays at one speed
    bool Shuffle() const { return S->Shuffle(); }
    void SetShuffle(bool v) { S->SetShuffle(v); }
    QVariantMap Metadata() const { return S->Metadata(); }
    double Volume() const { return S->Volume(); }
    void SetVolume(double v) { S->SetVolume(v); }
    qlonglong Position() const { return S->Position(); }
    bool CanGoNext() const { return S->CanGoNext(); }
    bool CanGoPrevious() const { return S->CanGoPrevious(); }
    bool CanPlay() const { return S->CanPlay(); }
    bool CanPause() const { return S->CanPause(); }
    bool CanSeek() const { return S->CanSeek(); }
    bool CanControl() const { return S->CanControl(); }

public slots:
    void Next() { S->Next(); }
    void Previous() { S->Previous(); }
    void Pause() { S->Pause(); }
    void PlayPause() { S->PlayPause(); }
    void Stop() { S->Stop(); }
    void Play() { S->Play(); }
    void Seek(qlonglong Offset) { S->Seek(Offset); }
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position) { S->SetPosition(TrackId, Position); }
    void OpenUri(const QString&) {} // only the user's lists are played

signals:
    void Seeked(qlonglong Position);

private:
    TMprisService* S;
};

} // namespace

// Turns an arbitrary track id into a valid object path. ASCII letters and digits are kept, and
// every other byte becomes an underscore plus two lowercase hex digits. For example, "ab-1" gives
// /org/tavimo/track/tab_2d1. An underscore in the id is itself escaped, so distinct ids give
// distinct paths. An empty id maps to the NoTrack path.
QString MprisTrackPath(const std::string& trackId) {
    if (trackId.empty()) return QString::fromLatin1(NoTrackPath);
    QString path = QStringLiteral("/org/tavimo/track/t");
    static const char hex[] = "0123456789abcdef";
    // Iterating as unsigned char keeps bytes above 127 non-negative, so c >> 4 and c & 15 both
    // index within the 16-digit table.
    for (unsigned char c : trackId) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            path += QChar(c);
        } else {
            path += QChar('_');
            path += QChar(hex[c >> 4]);
            path += QChar(hex[c & 15]);
        }
    }
    return path;
}

TMprisService::TMprisService(QObject* parent) : QObject(parent) {
    new TMprisRootAdaptor(this);
    new TMprisPlayerAdaptor(this);
    // The snapshot of the no-player state lets the first Announce report only what differs from
    // it.
    FAnnounced = PlayerProperties();
}

TMprisService::~TMprisService() {
    // Releasing the guard, as Renew does in SetPlayer, quiets the handlers chained onto the player
    // before this object goes.
    FAttached.Release();
    if (FRegistered) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterService(MprisBusName);
        bus.unregisterObject(MprisObjectPath);
    }
}

bool TMprisService::Register() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    // ExportAdaptors publishes the two adaptors made in the constructor. If the name cannot be
    // taken, the object is removed again, so a failure leaves nothing registered.
    if (!bus.registerObject(MprisObjectPath, this, QDBusConnection::ExportAdaptors)) return false;
    if (!bus.registerService(MprisBusName)) {
        bus.unregisterObject(MprisObjectPath);
        return false;
    }
    FRegistered = true;
    return true;
}

void TMprisService::SetPlayer(TPlayerLogic* player) {
    // Attaching the same player again would chain a duplicate set of handlers, so it is ignored.
    if (player == FPlayer) return;
    FAttached.Renew(); // the old player's handlers go quiet
    FPlayer = player;
    // The cover belongs to the old player's track and stays empty until the new player's
    // OnTrackShown reports one.
    FCoverFile.clear();
    if (player) {
        // All four handlers share this token, so the next Renew or Release disables the whole set
        // at once.
        const TOwnerGuard::TToken mine = FAttached.Token();
        ChainCallback(player->OnTrackShown, mine,
                      [this](const TTrack&, const std::string& coverFile) { FCoverFile = coverFile; });
        ChainCallback(player->OnStateChanged, mine, [this] { Announce(); });
        ChainCallback(player->OnReset, mine, [this] { Announce(); });
        // The length becomes known and seeking possible while playing.
        ChainCallback(player->OnPositionChanged, mine, [this](int, int, int) { Announce(); });
    }
    // Announces even when the player is removed, so clients see the stopped, empty state.
    Announce();
}

const TTrack* TMprisService::CurrentTrack() const {
    // The sign is checked before the size_t comparison so that a negative index never reaches the
    // cast.
    if (!FPlayer || !FPlayer->FTrackList || FPlayer->FTrackIndex < 0) return nullptr;
    if (static_cast<std::size_t>(FPlayer->FTrackIndex) >= FPlayer->FTrackList->Count()) return nullptr;
    return FPlayer->FTrackList->Items(static_cast<std::size_t>(FPlayer->FTrackIndex));
}

QString TMprisService::PlaybackStatus() const {
    // Idle is a track wound back to its start: nothing sounds, as when stopped.
    if (!FPlayer || !CurrentTrack()) return QStringLiteral("Stopped");
    // Any state other than playing or paused, idle included, maps to Stopped.
    switch (FPlayer->FPlayState) {
    case PlayStatePlaying:
        return QStringLiteral("Playing");
    case PlayStatePaused:
        return QStringLiteral("Paused");
    default:
        return QStringLiteral("Stopped");
    }
}

QString TMprisService::LoopStatus() const {
    if (FPlayer && FPlayer->FPlayMode == PlayModeSingleLoop) return QStringLiteral("Track");
    // The list starts over after its last track.
    return FPlayer ? QStringLiteral("Playlist") : QStringLiteral("None");
}

bool TMprisService::Shuffle() const { return FPlayer && FPlayer->FPlayMode == PlayModeRandom; }

QVariantMap TMprisService::Metadata() const {
    QVariantMap map;
    const TTrack* track = CurrentTrack();
    if (!track) {
        map.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(NoTrackPath)));
        return map;
    }
    // The track id goes through MprisTrackPath, and SetPosition compares against the same mapping.
    map.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(MprisTrackPath(track->TrackID))));
    map.insert(QStringLiteral("xesam:title"), QString::fromStdString(track->TrackName));
    if (!track->ArtistNameList.empty())
        map.insert(QStringLiteral("xesam:artist"), QStringList{QString::fromStdString(track->ArtistNameList)});
    if (!track->AlbumName.empty()) map.insert(QStringLiteral("xesam:album"), QString::fromStdString(track->AlbumName));
    // FDuration is in milliseconds and MPRIS lengths are in microseconds, hence the factor of
    // 1000: 215000 ms becomes 215000000.
    if (FPlayer->FDuration > 0) map.insert(QStringLiteral("mpris:length"), qlonglong(FPlayer->FDuration) * 1000);
    if (!FCoverFile.empty())
        map.insert(QStringLiteral("mpris:artUrl"),
                   QUrl::fromLocalFile(QString::fromStdString(FCoverFile)).toString(QUrl::FullyEncoded));
    return map;
}

// Maps player volume 0–100 to MPRIS 0.0–1.0 after clamping, so 75 gives 0.75 and 130 gives 1.0.
double TMprisService::Volume() const { return FPlayer ? std::clamp(FPlayer->FVolume, 0, 100) / 100.0 : 0.0; }

qlonglong TMprisService::Position() const {
    // Milliseconds to microseconds, with a negative position reported as 0.
    return CurrentTrack() ? qlonglong(std::max(FPlayer->FPosition, 0)) * 1000 : 0;
}

// Next and previous need only a non-empty list; the player chooses the track.
bool TMprisService::CanGoNext() const { return FPlayer && FPlayer->FTrackList && FPlayer->FTrackList->Count() > 0; }
bool TMprisService::CanGoPrevious() const { return CanGoNext(); }
bool TMprisService::CanPlay() const { return CurrentTrack() != nullptr; }
bool TMprisService::CanPause() const { return CurrentTrack() != nullptr; }
bool TMprisService::CanSeek() const { return CurrentTrack() && FPlayer->CanSeek(); }

// Announce compares exactly these entries. Position is left out because its changes are not
// signalled; clients learn of jumps through Seeked.
QVariantMap TMprisService::PlayerProperties() const {
    return {
        {QStringLiteral("PlaybackStatus"), PlaybackStatus()},
        {QStringLiteral("LoopStatus"), LoopStatus()},
        {QStringLiteral("Shuffle"), Shuffle()},
        {QStringLiteral("Metadata"), Metadata()},
        {QStringLiteral("Volume"), Volume()},
        {QStringLiteral("CanGoNext"), CanGoNext()},
        {QStringLiteral("CanGoPrevious"), CanGoPrevious()},
        {QStringLiteral("CanPlay"), CanPlay()},
        {QStringLiteral("CanPause"), CanPause()},
        {QStringLiteral("CanSeek"), CanSeek()},
    };
}

// Comparing with the last snapshot keeps frequent position callbacks off the bus, since a tick
// that changes nothing sends nothing. For example, pausing changes only PlaybackStatus, so the
// signal carries that one entry.
void TMprisService::Announce() {
    const QVariantMap now = PlayerProperties();
    QVariantMap changed;
    for (auto it = now.begin(); it != now.end(); ++it)
        if (FAnnounced.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
    // The snapshot is refreshed before the empty check, so the next call compares against the
    // newest values.
    FAnnounced = now;
    if (changed.isEmpty()) return;
    QDBusMessage signal = QDBusMessage::createSignal(MprisObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // The arguments follow PropertiesChanged: the interface name, the changed map and an empty
    // list of invalidated names.
    signal << QString::fromLatin1(PlayerInterface) << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

void TMprisService::SetMode(int mode) {
    if (!FPlayer) return;
    // The strip only cycles through the modes.
    for (int i = 0; i < 3 && FPlayer->FPlayMode != mode; ++i) FPlayer->CycleMode();
}

void TMprisService::SetLoopStatus(const QString& status) {
    if (!FPlayer) return;
    // "Track" selects single loop. "None" or "Playlist" leave single loop for sequential, because
    // the list always starts over. Other values leave the mode unchanged, as does "None" while
    // shuffling.
    if (status == QLatin1String("Track"))
        SetMode(PlayModeSingleLoop);
    else if (FPlayer->FPlayMode == PlayModeSingleLoop &&
             (status == QLatin1String("None") || status == QLatin1String("Playlist")))
        SetMode(PlayModeSequential);
    // Announce runs even when nothing changed, because it sends only real differences.
    Announce();
}

void TMprisService::SetShuffle(bool on) {
    if (!FPlayer) return;
    // Switching shuffle off leaves random mode only, and never touches single loop.
    if (on)
        SetMode(PlayModeRandom);
    else if (FPlayer->FPlayMode == PlayModeRandom)
        SetMode(PlayModeSequential);
    Announce();
}

void TMprisService::SetVolume(double volume) {
    if (!FPlayer || !(volume == volume)) return; // NaN: ignored
    // Rounds to the nearest step: 0.256 becomes 25.6 + 0.5, which truncates to 26.
    FPlayer->ChangeVolume(static_cast<int>(std::clamp(volume, 0.0, 1.0) * 100.0 + 0.5));
    Announce();
}

void TMprisService::Play() {
    // Returning when already playing keeps Play from toggling into a pause.
    if (!CurrentTrack() || FPlayer->FPlayState == PlayStatePlaying) return;
    FPlayer->TogglePlay();
    // From idle one toggle only winds back and pauses.
    if (FPlayer->FPlayState != PlayStatePlaying) FPlayer->TogglePlay();
}

void TMprisService::Pause() {
    // The toggle fires only while playing, so Pause never starts playback.
    if (CurrentTrack() && FPlayer->FPlayState == PlayStatePlaying) FPlayer->TogglePlay();
}

void TMprisService::PlayPause() {
    if (!CurrentTrack()) return;
    if (FPlayer->FPlayState == PlayStatePlaying)
        Pause();
    else
        Play();
}

void TMprisService::Stop() {
    if (!CurrentTrack()) return;
    // Stop is a pause followed by a rewind to 0. The rewind happens only when the track can seek,
    // because JumpTo checks CanSeek.
    Pause();
    JumpTo(0);
}

void TMprisService::Next() {
    if (CanGoNext()) FPlayer->NextTrack();
}

void TMprisService::Previous() {
    if (CanGoPrevious()) FPlayer->PrevTrack();
}

void TMprisService::JumpTo(int ms) {
    if (!CanSeek()) return;
    FPlayer->SeekTo(ms);
    // The Seeked position is read back after SeekTo and given in microseconds.
    emit Seeked(Position());
}

void TMprisService::Seek(qlonglong offsetUs) {
    if (!CanSeek()) return;
    // The microsecond offset is divided down to milliseconds, truncating toward zero: 30000 ms
    // plus 5000000 µs gives 35000 ms.
    const qlonglong target = qlonglong(FPlayer->FPosition) + offsetUs / 1000;
    // A target at or past the length moves to the next track rather than seeking.
    if (target >= FPlayer->FDuration) {
        Next(); // past the end: as if the track had ended
        return;
    }
    // A negative target starts the track from 0: 2000 ms minus 5 s gives 0.
    JumpTo(static_cast<int>(std::max<qlonglong>(target, 0)));
}

void TMprisService::SetPosition(const QDBusObjectPath& trackId, qlonglong positionUs) {
    const TTrack* track = CurrentTrack();
    // A stale track id is ignored, so a request meant for an earlier track cannot move the current
    // one.
    if (!track || trackId.path() != MprisTrackPath(track->TrackID)) return;
    // Out-of-range positions are dropped, not clamped: with a 180000 ms length, 200000000 µs is
    // ignored.
    if (positionUs < 0 || positionUs / 1000 > FPlayer->FDuration) return;
    JumpTo(static_cast<int>(positionUs / 1000));
}

} // namespace tavimo

#include "uMprisService.moc"
