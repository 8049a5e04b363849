#pragma once
// TfraPlayer: the player strip at the top of the main window (495 x 105). It
// draws its TPlayerView with the skinned controls, only the parts that
// changed, and hands clicks and knob drags to the view and the position
// timer (100 ms to 1 s, as the logic asks) to the TPlayerLogic.
#include "player/uPlayerLogic.h"
#include "player/uPlayerView.h"

#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace tavimo {

class TEffectImage;
class TExImage;
class TImageButton;

class TfraPlayer : public QWidget {
    Q_OBJECT
public:
    // control null: the frame's own audio engine is created by InitPlayer.
    TfraPlayer(QWidget* parent, IFlashControl* control, ILocalResourceLookup* localStore,
               IMediaAddressSource* mediaSource);
    ~TfraPlayer() override;

    TPlayerLogic& Logic() { return *FLogic; }
    TPlayerView& View() { return *FView; }

    void InitPlayer() { FLogic->InitPlayer(); }
    void SetPlayList(TPlayList* list, const std::string& trackId) { FLogic->SetPlayList(list, trackId); }
    TTrack* FindTrack(const std::string& trackId) const { return FLogic->FindTrack(trackId); }

    // The settings button; the main window opens the options dialog.
    std::function<void()> OnDesignClick;
    // The share button; the main window shares the song being played. It is
    // enabled with the other transport buttons (SetShareEnabled).
    std::function<void()> OnShareClick;
    void SetShareEnabled(bool on);

    // The controls, named as in the form.
    QWidget* glsPlayer = nullptr;
    TEffectImage* EffectImage1 = nullptr;
    QLabel* ImgMusicCover = nullptr;
    QLabel* labMusicName = nullptr;
    TExImage* imgPlayerProgress_BG = nullptr;
    TExImage* imgPlayerProgress_Loaded = nullptr;
    TExImage* imgPlayerProgress_Playing = nullptr;
    TImageButton* btnPlayerProgress = nullptr;
    QLabel* Lb_PlayTime = nullptr;
    TImageButton* btnPlayerBtn_Pre = nullptr;
    TImageButton* btnPlayerBtn_Play = nullptr;
    TImageButton* btnPlayerBtn_Next = nullptr;
    TImageButton* btnPlayerBtn_Volum = nullptr;
    TExImage* imgPlayerVolum_BG = nullptr;
    TExImage* imgPlayerVolum = nullptr;
    TImageButton* imgPlayerVolumBtn = nullptr;
    TImageButton* btnPlayerMode = nullptr;
    TImageButton* BtnDesign = nullptr;
    TImageButton* BtnShare = nullptr;
    QTimer* TimerPosition = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Copies the named parts (TPlayerPart bits) of the view into the controls.
    void Apply(unsigned parts);

    std::unique_ptr<TPlayerLogic> FLogic;
    std::unique_ptr<TPlayerView> FView;
    QString FCoverShown;
};

} // namespace tavimo
