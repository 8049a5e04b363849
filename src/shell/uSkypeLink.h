#pragma once
// The Skype link wired into the main window: the window's messenger and
// share hooks, and its list making room for the notice strip.
namespace tavimo {

struct TMainWindowHooks;
class TfrmP2PDownload;
class TSkypeConnection;
class TSkypeWindows;

// The main window's messenger is the Skype link; a share opens the share
// dialog through it (connecting first when needed).
void FillSkypeHooks(TMainWindowHooks& hooks, TSkypeConnection& skype);
// The list, the tiles and the overlay start below the notice strip while it
// shows.
void FollowNoticeStrip(TSkypeWindows& windows, TfrmP2PDownload& window);

} // namespace tavimo
