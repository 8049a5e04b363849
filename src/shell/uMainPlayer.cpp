/*
 * Forwards the main window's player requests to the player logic. Each button change copies the
 * player's current controls, changes only its own flags and sets them back, so the other flags
 * keep their values.
 */
#include "shell/uMainPlayer.h"

#include "player/uPlayerLogic.h"

namespace tavimo {

void TMainPlayer::PlayList(TPlayList* list, const std::string& trackId) { FPlayer.SetPlayList(list, trackId); }

void TMainPlayer::SetButtons(bool on) {
    // Play keeps its value here. ShareEnabled follows the same flag so the strip's share button
    // matches the other buttons.
    TPlayerControls controls = FPlayer.Controls;
    controls.Next = controls.Previous = controls.Mode = controls.Progress = on;
    FPlayer.SetControls(controls);
    ShareEnabled = on;
}

void TMainPlayer::SetNavigationEnabled(bool on) {
    TPlayerControls controls = FPlayer.Controls;
    controls.Next = controls.Previous = on;
    FPlayer.SetControls(controls);
}

void TMainPlayer::SetProgressEnabled(bool on) {
    TPlayerControls controls = FPlayer.Controls;
    controls.Progress = on;
    FPlayer.SetControls(controls);
}

void TMainPlayer::SetPlayEnabled(bool on) {
    TPlayerControls controls = FPlayer.Controls;
    controls.Play = on;
    FPlayer.SetControls(controls);
}

} // namespace tavimo
