#pragma once
// The player on the desktop's media controls, media keys and "now playing"
// bridges: MPRIS 2.2 at /org/mpris/MediaPlayer2 under the session bus name
// org.mpris.MediaPlayer2.tavimo. Everything is read from and done through
// the player logic. Without a player (before sign-in, after sign-out) it
// reports Stopped and every call succeeds without doing anything.
#include <QObject>
#include <QString>
#include <QVariantMap>
#include "platform/OwnerGuard.h"

#include <functional>
#include <memory>
#include <string>

class QDBusObjectPath;

namespace tavimo {

class TPlayerLogic;
struct TTrack;

inline constexpr const char* MprisBusName = "org.mpris.MediaPlayer2.tavimo";
inline constexpr const char* MprisObjectPath = "/org/mpris/MediaPlayer2";

// The object path naming a track in Metadata: letters and digits of the id
// kept, every other byte as _XX, so any id gives a valid path.
QString MprisTrackPath(const std::string& trackId);

class TMprisService : public QObject {
    Q_OBJECT
public:
    explicit TMprisService(QObject* parent = nullptr);
    ~TMprisService() override;

    // Claims the bus name and exports the object; false when there is no
    // session bus or the name is held by another program.
    bool Register();
    // The player to show, or null. Its callbacks keep their earlier
    // handlers; ours run after them and only while it is the shown player.
    void SetPlayer(TPlayerLogic* player);
    TPlayerLogic* Player() const { return FPlayer; }

    // Raise and Quit; each Can* is false while its hook is unset.
    std::function<void()> OnRaise;
    std::function<void()> OnQuit;

    // --- read by the bus adaptors
    QString PlaybackStatus() const;
    QString LoopStatus() const;
    bool Shuffle() const;
    QVariantMap Metadata() const;
    double Volume() const;
    qlonglong Position() const; // microseconds
    bool CanGoNext() const;
    bool CanGoPrevious() const;
    bool CanPlay() const;
    bool CanPause() const;
    bool CanSeek() const;
    bool CanControl() const { return true; }

    // --- the bus calls
    void SetLoopStatus(const QString& status);
    void SetShuffle(bool on);
    void SetVolume(double volume);
    void Play();
    void Pause();
    void PlayPause();
    void Stop();
    void Next();
    void Previous();
    void Seek(qlonglong offsetUs);
    void SetPosition(const QDBusObjectPath& trackId, qlonglong positionUs);

    // Sends PropertiesChanged for the Player properties that differ from
    // the last ones sent.
    void Announce();

signals:
    void Seeked(qlonglong positionUs);

private:
    const TTrack* CurrentTrack() const;
    QVariantMap PlayerProperties() const;
    void SetMode(int mode);
    void JumpTo(int ms);

    TPlayerLogic* FPlayer = nullptr;
    std::string FCoverFile; // of the track now shown, empty when none
    QVariantMap FAnnounced;
    bool FRegistered = false;
    // Our handlers chained onto a player check that it is still ours.
    TOwnerGuard FAttached; // tokens of the handlers hooked into the player
};

} // namespace tavimo
