#include "shell/uMainPlayer.h"

#include "player/uPlayerLogic.h"

namespace tavimo {

void TMainPlayer::Redraw() {
    if (FPlayer.OnChanged) FPlayer.OnChanged();
}

void TMainPlayer::PlayList(TPlayList* list, const std::string& trackId) { FPlayer.SetPlayList(list, trackId); }

void TMainPlayer::SetButtons(bool on) {
    FPlayer.btnPlayerBtn_Next.Enabled = on;
    FPlayer.btnPlayerBtn_Pre.Enabled = on;
    FPlayer.btnPlayerMode.Enabled = on;
    FPlayer.btnPlayerProgress.Enabled = on;
    ShareEnabled = on;
    Redraw();
}

void TMainPlayer::SetNavigationEnabled(bool on) {
    FPlayer.btnPlayerBtn_Next.Enabled = on;
    FPlayer.btnPlayerBtn_Pre.Enabled = on;
    Redraw();
}

void TMainPlayer::SetProgressEnabled(bool on) {
    FPlayer.btnPlayerProgress.Enabled = on;
    Redraw();
}

void TMainPlayer::SetPlayEnabled(bool on) {
    FPlayer.btnPlayerBtn_Play.Enabled = on;
    Redraw();
}

} // namespace tavimo
