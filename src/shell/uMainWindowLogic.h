#pragma once
// What the main window shows and plays, without widgets: the tabs and their
// layouts, which list is on screen and how it is loaded (stored copy or
// service worker), the playlist drop-down and its synchronisation with the
// service, the playing marks in the list, on the tab and in the list
// database, and the window messages the main window accepts. TfrmP2PDownload
// draws this state and forwards user actions to it.
#include "platform/OwnerGuard.h"
#include "messenger/Messenger.h"
#include "service/Session.h"
#include "platform/WindowMessages.h"
#include "records/uUserInfo.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavimo {

class TListTrack;
class TScanRun;
class TServiceHealth;
struct TServiceReach;
class TShowDetailInfoThread;

// List kinds.
enum : int { ListKindMyLibrary = 1, ListKindJustListen = 12, ListKindOthers = 13 };
// Tab numbers: the first tab is My library, the second Others' songs, the
// third Just listen (shown between the other two).
enum : int { TabMyLibrary = 1, TabOthers = 2, TabJustListen = 3 };
// Clicks on the tray icon.
enum : unsigned { TrayLeftDown = 0x201, TrayLeftDoubleClick = 0x203, TrayRightDown = 0x204 };

inline constexpr int MainMinWidth = 503;
inline constexpr int MainMinHeight = 596;
inline constexpr const char* MainCaption = "Tavimo  Beta";
inline constexpr const char* EmptyListHint = "你的选集目前还没有歌曲...";
inline constexpr const char* ScanFinishedHint = "搜索完成,共发现 %d 首,新上传 %d 首 ";
inline constexpr const char* PlayFMIdleText = "不知道听什么？点击  ";
// More playlists than any account has: an answer with more is cut here.
inline constexpr std::size_t MaxPlaylistNames = 100000;
inline constexpr const char* PlayFMPlayingText = "如果觉得不合你口味，那就换一批试试吧！";

// The chat message that shares a song: "<artists>  [<song>]，真好听。", CR
// LF, the site's home address (a playlist's is ShareListText).
std::string SongShareText(const std::string& artists, const std::string& song, const std::string& siteUrl);
// A playlist's name as shown in a share: its text before the first " *",
// empty when it holds none.
std::string SharedPlaylistName(const std::string& name);

// The hit-test result of a point in the window's border zones (13 upper-left
// ... 17 lower-right), 0 when the point lies in none.
enum : int {
    HTLEFT = 10,
    HTRIGHT = 11,
    HTTOP = 12,
    HTTOPLEFT = 13,
    HTTOPRIGHT = 14,
    HTBOTTOM = 15,
    HTBOTTOMLEFT = 16,
    HTBOTTOMRIGHT = 17,
};
int BorderHitTest(int x, int y, int width, int height);

// Colours of one cell of the track list (RGB values). Until a row has been
// clicked the list keeps its ordinary look (Default).
struct TCellColours {
    bool Default = false;
    unsigned Text = 0;
    unsigned Background = 0;
};

// Horizontal places of the tab captions and of the tab playing picture.
struct TTabPlaces {
    int PlayingIconLeft = -1; // -1: the picture is hidden
    int MyLibraryCaption = 24;
    int JustListenCaption = 124;
    int OthersCaption = 224;
};
TTabPlaces TabPlacesFor(int playingKind);

// The player strip as the main window drives it.
class IMainPlayer {
public:
    virtual ~IMainPlayer() = default;
    // Plays list (kept alive by the caller while set) from trackId; an empty
    // id plays the next track.
    virtual void PlayList(TPlayList* list, const std::string& trackId) = 0;
    // Next, previous, mode, progress and share buttons.
    virtual void SetButtons(bool on) = 0;
    virtual void SetNavigationEnabled(bool on) = 0; // next and previous only
    virtual void SetProgressEnabled(bool on) = 0;
    virtual void SetPlayEnabled(bool on) = 0;
};

// Where other windows hook in. Every member may stay empty: the step that
// needs it is then skipped.
struct TMainWindowHooks {
    // The messenger: the song being played as the user's status text, the
    // user's own status back. Without it no status step runs.
    IMessenger* Messenger = nullptr;
    std::function<bool()> IsShareEnabled; // the account shares what it plays
    std::string MusicSiteUrl;             // the address put into status texts
    // Opens the share dialog with a message, connecting to Skype first when
    // needed. Without it nothing is shared.
    std::function<void(const std::string& text)> ShareText;

    // The tile browser of Others' songs: shown/hidden, and asked to load the
    // lists of a category (0..3) with its own loading animation.
    std::function<void(bool visible)> ShowBrowser;
    std::function<void(int category)> LoadOthersLists;

    // Desktop and window services.
    std::function<void(const std::string& url)> OpenUrl;
    std::function<void(const std::string& text)> ShowHint; // hint popup over the list
    std::function<void()> HideHint;
    std::function<void(const std::string& text)> ShowMessageBox; // a message the user must see
    std::function<void()> ShowFromTray;                          // tray click after login
    std::function<void()> RaiseForTrayMenu;                      // the tray menu opens: the window comes forward first
    std::function<void()> Terminate;                             // end the application
    // Add-songs strip: shown or hidden while a scan runs.
    std::function<void(bool visible)> ShowAddSongPanel;
    // Whether the music service answers (not owned; outlives the logic). The
    // list loads report to it; when it stops answering the hint bar says so
    // once, and the synchronisation and another batch keep what is shown.
    TServiceHealth* ServiceHealth = nullptr;
};

class TMainWindowLogic {
public:
    // player may be null (nothing plays). Opens its own reader of the list
    // database under ProgramFolder and registers the main window's handle.
    // session: the signed-in user's, which outlives the logic.
    TMainWindowLogic(TSession& session, IMainPlayer* player, TMainWindowHooks hooks = {});
    TSession& Session() { return FSession; }
    ~TMainWindowLogic();
    TMainWindowLogic(const TMainWindowLogic&) = delete;
    TMainWindowLogic& operator=(const TMainWindowLogic&) = delete;

    HWND Handle() const { return FWindow.Handle(); }
    LRESULT HandleMessage(unsigned msg, WPARAM wParam, LPARAM lParam);

    // ---- start
    // The choices a user left the window with, before the first show: the
    // tab it opens on, the playlist chosen in the drop-down (selected when
    // the names come) and the category of Others' songs. Anything unknown
    // is left at the start values.
    void RestoreChoices(int tab, const std::string& playlist, int category);
    // The first show: My library with a playlist synchronisation, or the
    // tab restored, whose list loads at once (the playlists are then
    // synchronised when My library is first chosen).
    void FirstShow();
    // The tab, playlist and category to remember: what is chosen now, or
    // what was restored while nothing was chosen yet.
    int ChosenTab() const { return SelectedTab ? SelectedTab : FStartTab; }
    std::string ChosenPlaylist() const;

    // ---- tabs and lists
    void TabClick(int tab);
    void SwitchTab(int tab);
    void LoadList(int kind);
    void PlayListBoxChange(int index);
    void FMDJBoxChange(int index);
    void SynchTimeClick();
    void ChangeClick();
    // True when no track-list load is running (nor its result pending).
    bool LoaderIdle() const;
    bool Synchronising() const { return FSynchronising; }
    void AddPlaylistName(const std::string& name);
    void ClearPlaylistNames();
    // Replaces the names at once (one change for the drop-down to draw); the
    // random list's entry is left out and past MaxPlaylistNames the names are
    // cut, with one log line.
    void SetPlaylistNames(std::vector<std::string> names);
    void ShowHintBar(bool show, const std::string& text, bool withLogButton);
    void HideHintBar();
    // The scan button (tag 0 idle, 1 running, 2 paused): what the add-songs
    // strip is asked to do. The button stays disabled until the strip has
    // acted (ScanActionDone).
    enum TScanAction { ScanStart, ScanPause, ScanResume };
    TScanAction ScanButtonClick();
    void ScanActionDone();
    // The add-songs strip's scan state: state 1 shows the strip (a search
    // begins), 0 hides it; once run has finished its search and its uploads,
    // the summary (the hint bar's text with the log button, unless detail is
    // 11) and the user log are made from run's counts.
    void ScanStateChanged(int state, int detail, const TScanRun& run);
    // The site's pages: BtnEdit's playlist editing page and the foot bar's
    // music page.
    void OpenEditPage();
    void OpenMusicPage();
    // The hint of BtnSynchTime: "上次同步刷新：" + the stored time.
    std::string SynchTimeHint() const;

    // ---- playing
    void RowPressed(int row); // -1: not over a row
    void RowFocused(int row);
    void RowClicked(int row);
    void ListDoubleClick();
    void PlayLinkClick(); // "播放" in the Just listen header
    void BigPlayClick();  // the overlay's button
    void PlaySelected(bool fromFirst);
    // The player's play button is passed on only when this is true.
    bool PlayClickAllowed() const;
    void TrackStarted(int index, const std::string& trackId);
    void MarkPlaying(int kind, const std::string& trackId, const std::string& playlistName);
    void RefreshPlayingMarks();
    void SetPlayerButtons(bool on);
    TCellColours CellColours(int row, int column, bool selected) const;
    bool RowPlaying(int row) const;

    // ---- sharing
    // Every share goes through here: text when given, otherwise the song
    // text of artist and song (in the three list views).
    void ShareWithFriends(const std::string& artist, const std::string& song, const std::string& text,
                          const std::string& trackId);
    // The player's share button: the song of the last mood text.
    void ShareCurrentSong();
    // BtnSharePlist: the FM playlist on screen, made by "我".
    void SharePlaylistClick();
    // The tile browser's callbacks: a list's web page opens (the tab's
    // playing picture goes), and a list's share text is shared.
    void OpenListPage(const std::string& listId);
    // The options dialog switched sharing on: the song of the clicked row
    // becomes the mood text at once.
    void ShareClickedSong();
    // The options dialog applied its settings: with sharing off the mood
    // text goes back.
    void OptionsApplied();

    // ---- tray and shutdown
    // A click on the tray icon (TrayLeftDown, TrayLeftDoubleClick, TrayRightDown).
    void TrayClick(unsigned mouse);
    void ExitProgram();
    void CloseToTray() { FClosedToTray = true; }
    bool ClosedToTray() const { return FClosedToTray; }

    // ---- state read by the window and by tests
    int ShownListKind = 0;
    int RequestedListKind = 0;
    int PlayingListKind = 0;
    bool ShowCancelled = false;
    bool MarkPlayingRows = true;
    std::string SelectedPlaylistName;

    int Layout = 0;      // 1 My library, 2 Others' songs, 3 Just listen
    int SelectedTab = 0; // the tab showing its "down" picture
    // Every layout switch disables the tab pictures; from then on only their
    // captions take clicks.
    bool TabPicturesEnabled = true;
    int TabPageHeight = 70;
    std::string ListLabel;
    std::string NameCaption = "歌曲名称";
    std::string SingerCaption = "歌手";
    bool SynchTimeEnabled = false;
    bool PlayListBoxEnabled = true;
    bool ChangeEnabled = true;
    bool SharePlistEnabled = false;
    bool ListEnabled = true;
    bool BigPlayShown = false;
    bool Loading = false;
    bool HintBarVisible = false;
    std::string HintText;
    bool HintLogButton = false;
    bool ScanButtonEnabled = true;
    int ScanButtonTag = 0;
    bool PlayerButtonsOn = false;
    bool PlayerNavigationOn = false;

    std::vector<std::string> PlaylistNames; // CBoxPlayList
    // Moves on whenever the methods above change PlaylistNames, so the window
    // refills the drop-down only then.
    unsigned PlaylistNamesRevision = 0;
    int PlaylistIndex = -1;
    int FMDJIndex = 0;
    std::string PlaylistText() const;

    // The list on screen: its tracks are the rows.
    const TPlayList* CurrentPlaylist() const { return FShown.get(); }
    int RowCount() const;
    int FocusedRow = -1;
    int ClickedRow = -1;
    int PressedRow = -1;
    bool RowClickedOnce = false;
    // The list the player plays (a copy of the list started).
    const TPlayList* PlayingList() const { return FPlaying.get(); }
    int PlayingIndex = -1;
    std::string PlayingTrackId;
    TTabPlaces TabPlaces;
    // Now-playing song of the last mood text.
    std::string NowArtist, NowSong, NowTrackId;

    // Told after any change of the state above; OnRowsChanged when the rows
    // were replaced, OnMarksChanged when only the playing pictures or the
    // clicked row changed.
    std::function<void()> OnStateChanged;
    std::function<void()> OnRowsChanged;
    std::function<void()> OnMarksChanged;

private:
    TSession& FSession;
    void ApplyLayout(int layout);
    void ShowRows(std::unique_ptr<TPlayList> list);
    void StartTrackWorker(int kind, std::unique_ptr<TPlayList> target);
    void ShowLoadedList(TShowDetailInfoThread& worker);
    void StartSynchronisation();
    void SynchronisationDone();
    void PublishMood(const TTrack& track);
    // The account does not share what it plays: the user's own status back.
    void RestoreStatusUnlessShared();
    void PlayFrom(const std::string& trackId);
    TPlayList* FindPlaylistRecord(const std::string& name) const;
    void Changed();
    void RowsChanged();
    void MarksChanged();
    // The playlist names are in (0) or the FM category was chosen again (1).
    void PlaylistsLoaded(LPARAM which);
    void ReportReach(const TServiceReach& reach);
    void ServiceHealthChanged(bool down);

    IMainPlayer* FPlayer;
    TMainWindowHooks FHooks;
    std::unique_ptr<TListTrack> FListReader;
    std::unique_ptr<TPlayList> FShown;
    int FShownKind = 0; // the kind whose list FShown is
    bool FCacheValidBeforeBatch = true;
    std::unique_ptr<TPlayList> FPlaying;
    std::unique_ptr<TShowDetailInfoThread> FWorker;
    std::vector<bool> FRowPlaying;
    bool FSynchronising = false;
    bool FPlayListsFailed = false; // the last playlist request brought nothing usable
    bool FClosedToTray = false;
    int FStartTab = TabMyLibrary;
    std::string FChosenPlaylist; // selected again whenever the names are replaced
    TOwnerGuard FGuard;
    TWindowHandle FWindow;
};

} // namespace tavimo
