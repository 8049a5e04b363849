#pragma once
// TfrmP2PDownload: the main window. The player strip on top, the tab page
// with the tabs and the current list's toolbar, the track list in the centre
// panel and the foot bar. What is shown and played is decided by
// TMainWindowLogic; this window draws its state and forwards user actions.
// It lives in the tray: closing hides it, the tray menu's "退出" ends the
// program.
//
// Use after a successful login (the session signed in, P2PDBHelper and
// LocalPlayListQuery created, a TQtUiDispatcher installed):
//   auto* main = new TfrmP2PDownload(session); // tray icon, player, handle
//   main->show();                       // first show: My library is synchronised
#include "common/Common_Config.h"
#include "shell/uMainWindowLogic.h"

#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QSystemTrayIcon;
class QToolButton;
class QTreeView;

namespace tavimo {

// The loading box and where it sits: centred in the centre panel, moved left
// by 10 pixels when shown and by 15 on a resize.
inline constexpr int LoadingBoxSize = 37;
inline constexpr int LoadingShowOffset = 10;
inline constexpr int LoadingResizeOffset = 15;
QPoint LoadingBoxPlace(const QSize& panel, int leftOfCentre);
// The client-area minimum that keeps the whole window, frame included, at
// least MainMinWidth x MainMinHeight.
QSize ClientMinimum(const QMargins& frame);

class LResourceService;
class TfraPlayer;
class TTrackListModel;
class TGlass;
class TImageButton;
class TMainPlayer;
class TServiceHealth;
class TServiceMediaSource;
class TStoreLocalLookup;
class TEffectImage;

class TfrmP2PDownload : public QWidget {
    Q_OBJECT
public:
    // hooks: where the Skype bridge, the options dialog and the tile browser
    // plug in; empty members leave their steps out. Without a ServiceHealth
    // the window makes its own.
    // session: the signed-in user's, which outlives the window.
    explicit TfrmP2PDownload(TSession& session, TMainWindowHooks hooks = {}, QWidget* parent = nullptr);
    ~TfrmP2PDownload() override;

    TMainWindowLogic& Logic() { return *FLogic; }
    HWND Handle() const { return FLogic->Handle(); }
    TfraPlayer* Player() const { return fraPlayer; }

    // Hook points for the windows that arrive later.
    // The tile browser of Others' songs: placed over the centre panel,
    // filling it, shown only in that tab. loadOthers asks it for the lists of
    // a category (0..3).
    void SetListBrowser(QWidget* browser, std::function<void(int category)> loadOthers);
    QWidget* CentrePanel() const { return pnlCenter; }
    // The add-songs strip goes into the foot bar.
    QWidget* FootBar() const { return FFootBar; }
    // "设置" of the tray menu and the strip's settings button.
    void SetOptionsDialog(std::function<void()> open);
    // The add-songs strip's scan control behind BtnScanDisk: called with the
    // action of the click and a function to call once it took effect.
    void SetScanControl(std::function<void(TMainWindowLogic::TScanAction, std::function<void()> done)> scan);

    // A strip of this height is shown over the top of the centre panel (the
    // notice strip); the list, the tiles and the overlay start below it.
    void SetNoticeInset(int pixels);

    // What a user leaves and finds again at the next start: the strip's
    // volume, mute and play mode, the tab, playlist and category, and the
    // window's size and place.
    TUserState CurrentUserState();
    // Before the first show: all of it. Afterwards (signed in again) the
    // strip and the place only; the tab stays as it is. A place no screen
    // shows any more is not taken.
    void RestoreUserState(const TUserState& state);

    // Runs every time the window becomes active: the first-run guide and the
    // add-songs strip (created in FootBar()) hook in here.
    std::function<void()> OnActivated;

    // Controls, for the hooks and for tests.
    QTreeView* cxTLDLList = nullptr;
    QComboBox* CBoxPlayList = nullptr;
    QComboBox* CBoxFMDJ = nullptr;
    QToolButton* BtnEdit = nullptr;
    QToolButton* BtnSynchTime = nullptr;
    QToolButton* BtnSharePlist = nullptr;
    TImageButton* BtnScanDisk = nullptr;
    QToolButton* BtnChange = nullptr;
    QLabel* LblCurrent = nullptr;
    QLabel* LblPlayFM = nullptr;
    QLabel* LblCurinfo = nullptr;
    QLabel* LblInfo2 = nullptr;
    QLabel* imgMenuPlayingIcon = nullptr;
    TImageButton* Tabs[4] = {}; // by tab number 1..3
    QLabel* TabCaptions[4] = {};
    QWidget* PnlInit = nullptr; // hint bar
    QLabel* LabHintInfo = nullptr;
    QToolButton* BtnSeachInfo = nullptr;
    QLabel* LblMusicPage = nullptr; // the foot bar's link
    QLabel* ImgLoading = nullptr;
    TGlass* BigPlayPanel = nullptr; // exists while the overlay is shown
    TImageButton* BigPlayButton = nullptr;
    QSystemTrayIcon* TrayIcon = nullptr;
    QMenu* TrayMenu = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void EmbedPlayerFrame();
    void SyncState();
    void SyncRows();
    void SyncMarks();
    void PlaceControls();
    void ShowBigPlay(bool on);
    void PlaceBigPlay();
    void SetTabLook(int tab, bool selected);
    void ApplyWindowMinimum();

    std::unique_ptr<LResourceService> FResources;
    std::unique_ptr<TStoreLocalLookup> FLocalLookup;
    // The window's own, unless the hooks bring one; before the media source,
    // which reports to it.
    std::unique_ptr<TServiceHealth> FOwnHealth;
    TServiceHealth* FHealth = nullptr;
    TOwnerGuard FHealthGuard;
    std::unique_ptr<TServiceMediaSource> FMediaSource;
    TfraPlayer* fraPlayer = nullptr;
    std::unique_ptr<TMainPlayer> FPlayerControl;
    std::unique_ptr<TMainWindowLogic> FLogic;
    TTrackListModel* FRows = nullptr; // cxTLDLList's rows
    bool FSyncingRows = false;        // the view follows the logic's focused row
    std::function<void()> FOpenOptions;
    std::function<void(TMainWindowLogic::TScanAction, std::function<void()>)> FScanControl;
    int FShownScanTag = -1;
    std::function<void(int)> FLoadOthers;

    QWidget* FTabPage = nullptr;
    TEffectImage* FTabPageBack = nullptr;
    QWidget* pnlCenter = nullptr;
    QWidget* FFootBar = nullptr;
    QWidget* FBrowser = nullptr;
    QAction* FOptionsAction = nullptr;
    bool FShownOnce = false;
    int FNoticeInset = 0;
    bool FLoadingShown = false;
    bool FZoneCursor = false;
    int FShownTabLook = -1;
    unsigned FShownNamesRevision = 0; // the logic's playlist names in CBoxPlayList
};

} // namespace tavimo
