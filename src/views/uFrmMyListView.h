#pragma once
// TFrmMyListView: the list browser over the main window's centre panel. For
// kind 1 it loads the user's playlists and hands their names to the main
// window; for kind 13 it shows one tile per list of other users, with buttons
// to open and to share the list.
//
// Use from the main window:
//   auto* browser = new TFrmMyListView(session, centrePanel); // fills it, hidden
//   browser->SetMainWindow(handle);                       // gets WM_PLAYLISTSLOADED
//   browser->FOnOpenList = [](TAlbumPanel& tile) { ... OpenFmListPage(...) };
//   browser->FOnShareText = [](const std::string& text) { ... share dialog };
//   browser->FOnAddListName / FOnClearListNames before ShowView(1, true);
//   browser->LoadOthersLists(category);                 // "别人的歌", drop-down
//   browser->ShowView(1, true);                         // synchronise My library
#include "platform/OwnerGuard.h"
#include "platform/WindowMessages.h"
#include "records/uUserInfo.h"
#include "service/Session.h"
#include "views/TileLogic.h"
#include "views/uAlbumPanel.h"
#include "views/uPictureLoaderThread.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QScrollArea;

namespace tavimo {

class TShowInfoThread;

// Opens the web page of another user's list in the desktop's browser.
void OpenFmListPage(QWidget* owner, const TSystemConfig& service, const std::string& fmId);

class TFrmMyListView : public QWidget {
    Q_OBJECT
public:
    // Fills parent; the lists are the session's, which must outlive every
    // loading worker. Created hidden.
    explicit TFrmMyListView(TSession& session, QWidget* parent = nullptr);
    ~TFrmMyListView() override;

    // Shows a kind: 1 loads the user's playlists, 13 the tiles of other
    // users' lists of the chosen category (Category()). The same kind again
    // without force does nothing.
    void ShowView(int kind, bool force);
    // The category drop-down's load of other users' lists (category 0 to 3):
    // list-style tiles, the loading animation, then ShowView(13, true). A
    // category chosen while another is still loading is loaded right after.
    void LoadOthersLists(int category);
    // The loading animation in the middle of the browser.
    void ShowLoading(bool on);
    // Receiver of WM_PLAYLISTSLOADED (0 for none).
    void SetMainWindow(HWND window) { FMainWindow = window; }
    // Marks the tile of that list as playing (empty: none).
    void SetPlayingListId(const std::string& fmId);
    // Opens the selected tile's list as its play button would; false when no
    // tile is selected (the main window's play command in this view).
    bool OpenSelectedList();

    // Builds the tiles of userInfo->FMLists (the timer does this after a
    // load of kind 13).
    void BuildFmTiles();
    void SelectTile(TAlbumPanel& tile);
    void ShowHover(TAlbumPanel& tile);
    // Composes the share text of the tile's list and hands it to FOnShareText.
    void ShareList(TAlbumPanel& tile);
    // A picture file arrived: every tile showing that file gets it.
    void OnPictureReady(const std::string& path);

    // Callbacks into the main window. FOnOpenList gets the tile whose list is
    // to be opened (its DataAs<TFMPlayList>()); without it the browser opens
    // the list's page itself.
    std::function<void(TAlbumPanel&)> FOnOpenList;
    std::function<void(const std::string& name)> FOnAddListName;
    std::function<void()> FOnClearListNames;
    // Gets the composed share text; the share dialog sends it.
    std::function<void(const std::string& text)> FOnShareText;

    // State, for the main window and for tests.
    int RequestedKind() const { return FRequestedKind; }
    // The category of other users' lists last chosen (0 until one is).
    int Category() const { return FCategory; }
    int BuildingKind() const { return FBuildingKind; }
    const std::vector<TAlbumPanel*>& Tiles() const { return FTiles; }
    const TTileMetrics& Metrics() const { return FMetrics; }
    QScrollArea* ScrollBox() const { return FScrollBox; }
    QLabel* LoadingImage() const { return FImgLoading; }
    TTilePart* HoverImage() const { return FImgMaskBG; }
    TPictureLoaderThread& PictureLoader() const { return *FPictureLoader; }
    // Workers still loading, by kind.
    bool IsLoading(int kind) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnWorkerDone(TShowInfoThread& worker);
    void ShowAlbumTimer();
    void FreeTiles();
    void FreeTileList(std::vector<TAlbumPanel*>& tiles);
    void OpenList(TAlbumPanel& tile);
    void PlaceTiles();
    void PlaceLoadingImage();

    TSession& FSession;
    TUserInfo* const FUserInfo; // the session's
    HWND FMainWindow = 0;
    int FRequestedKind = 0;
    int FBuildingKind = 0;
    std::vector<TShowInfoThread*> FWorkers;
    std::vector<TAlbumPanel*> FTiles;
    std::unique_ptr<TPictureLoaderThread> FPictureLoader;
    std::string FPlayingListId;
    TTileMetrics FMetrics;
    int FWheelRest = 0;
    int FCategory = 0; // the browser's own: no worker reads it

    QScrollArea* FScrollBox = nullptr;
    QWidget* FContent = nullptr;
    QLabel* FImgLoading = nullptr;
    TTilePart* FImgMaskBG = nullptr;
    QTimer FShowAlbumTimer;
    TOwnerGuard FGuard;
};

} // namespace tavimo
