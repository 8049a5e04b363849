#pragma once
// The main window's handle on the player strip's logic: which list plays and
// which transport buttons are usable.
#include "shell/uMainWindowLogic.h"

namespace tavimo {

class TPlayerLogic;

class TMainPlayer : public IMainPlayer {
public:
    explicit TMainPlayer(TPlayerLogic& player) : FPlayer(player) {}

    void PlayList(TPlayList* list, const std::string& trackId) override;
    void SetButtons(bool on) override;
    void SetNavigationEnabled(bool on) override;
    void SetProgressEnabled(bool on) override;
    void SetPlayEnabled(bool on) override;

    // The share button lives on the strip widget; the strip reads this.
    bool ShareEnabled = false;

private:
    TPlayerLogic& FPlayer;
};

} // namespace tavimo
