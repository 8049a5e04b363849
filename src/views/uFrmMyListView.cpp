/*
 * Shows lists as TAlbumPanel rows inside a scroll area. ShowView reuses or starts one
 * TShowInfoThread per kind: kind 13 loads FM lists of FCategory and other kinds load play lists.
 * When a worker ends, OnWorkerDone merges its result into the session and restarts a 30 ms
 * single-shot timer. ShowAlbumTimer then either reports the play-list names or builds FM tiles
 * with play and share buttons. A picture loader thread downloads covers, and OnPictureReady puts
 * each file into the tiles whose address ends in its name. FGuard tokens and QPointer guards let
 * deferred code notice that the view or a tile was freed while events ran.
 */
#include "views/uFrmMyListView.h"

#include "common/tool.h"
#include "common/widgets/CommonWidgets.h"
#include "controls/uImageButton.h"
#include "controls/uSkin.h"
#include "service/ServiceOperations.h"
#include "service/ServiceWorkers.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <filesystem>

namespace tavimo {

namespace {

constexpr int ButtonSize = 35;
// These hints also serve as the keys FindButton uses to find the buttons again on resize.
const QString PlayHint = QStringLiteral("播放歌曲");
const QString ShareHint = QStringLiteral("分享");

void PaintWhite(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Qt::white);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// The first direct child button with that hint is returned, or nullptr if there is none.
TImageButton* FindButton(TAlbumPanel* tile, const QString& hint) {
    for (auto* button : tile->findChildren<TImageButton*>(Qt::FindDirectChildrenOnly))
        if (button->Hint() == hint) return button;
    return nullptr;
}

} // namespace

void OpenFmListPage(QWidget* owner, const TSystemConfig& service, const std::string& fmId) {
    OpenDocument(owner, ListPageAddress(service, fmId));
}

TFrmMyListView::TFrmMyListView(TSession& session, QWidget* parent)
    : QWidget(parent), FSession(session), FUserInfo(&session.UserInfo) {
    hide();
    resize(428, 300);
    PaintWhite(this);

    FScrollBox = new QScrollArea(this);
    FScrollBox->setFrameShape(QFrame::NoFrame);
    FScrollBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FScrollBox->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The content's size is set only by PlaceTiles, as the tile count times TileRowPitch.
    FScrollBox->setWidgetResizable(false);
    FScrollBox->setFocusPolicy(Qt::StrongFocus);
    PaintWhite(FScrollBox);
    PaintWhite(FScrollBox->viewport());
    FContent = new QWidget;
    PaintWhite(FContent);
    FScrollBox->setWidget(FContent);
    // The scroll box filter gives it focus on Enter, and the viewport filter turns wheel steps
    // into page steps.
    FScrollBox->installEventFilter(this);
    FScrollBox->viewport()->installEventFilter(this);

    FImgLoading = new QLabel(this);
    FImgLoading->resize(37, 37);
    // Clicks pass through the loading animation to the tiles under it.
    FImgLoading->setAttribute(Qt::WA_TransparentForMouseEvents);
    FImgLoading->hide();

    // One hover picture is shared by all tiles; PlaceHoverImage moves it into whichever tile is
    // hovered.
    FImgMaskBG = new TTilePart(this);
    FImgMaskBG->setPixmap(LoadSkinPicture("tile_hover.png"));
    FImgMaskBG->setScaledContents(true);
    FImgMaskBG->hide();
    // The hover picture goes away once the mouse leaves it.
    FImgMaskBG->OnMouseLeave = [this] { FImgMaskBG->hide(); };

    // Single shot, so several worker completions within 30 ms lead to one ShowAlbumTimer run.
    FShowAlbumTimer.setSingleShot(true);
    FShowAlbumTimer.setInterval(30);
    connect(&FShowAlbumTimer, &QTimer::timeout, this, [this] { ShowAlbumTimer(); });

    // The eventFilter keeps the view the size of its parent.
    if (parent) {
        setGeometry(parent->rect());
        parent->installEventFilter(this);
    }
    FScrollBox->setGeometry(rect());
    FContent->resize(width(), 0);

    FPictureLoader = std::make_unique<TPictureLoaderThread>();
    // OnPictureReady runs only while the token taken from FGuard still tests true.
    FPictureLoader->SetOnPictureReady([this, alive = FGuard.Token()](const std::string& path) {
        if (alive) OnPictureReady(path);
    });
    FPictureLoader->Start();
}

TFrmMyListView::~TFrmMyListView() {
    // The timer is stopped first so no ShowAlbumTimer runs during teardown.
    FShowAlbumTimer.stop();
    FreeTiles();
    for (TShowInfoThread* worker : FWorkers) {
        // The worker frees itself once it has ended; it reports to nobody now.
        worker->OnDone = nullptr;
        worker->Terminate();
    }
    FWorkers.clear();
    // The callback is cleared before Terminate, so no finished download reaches a half-destroyed
    // view.
    FPictureLoader->SetOnPictureReady(nullptr);
    FPictureLoader->Terminate();
}

bool TFrmMyListView::IsLoading(int kind) const {
    // Paused workers count as loading too.
    return std::any_of(FWorkers.begin(), FWorkers.end(), [kind](TShowInfoThread* w) { return w->Kind == kind; });
}

void TFrmMyListView::ShowView(int kind, bool force) {
    // Repeating the current kind does nothing unless forced.
    if (kind == FRequestedKind && !force) return;
    FRequestedKind = kind;
    // A build of this kind is already running, and its loop checks FRequestedKind on each tile.
    if (kind == FBuildingKind) return;
    if (kind == 1) FSession.Lists.ListMode = 1;

    FMetrics = TTileMetrics::For(width(), height());

    // FBuildingKind is nonzero only while BuildFmTiles runs, so this is a switch made during a
    // build: workers of other kinds are paused and the shown tiles freed.
    if (FBuildingKind != 0) {
        for (TShowInfoThread* worker : FWorkers)
            if (worker->Kind != kind) worker->Pause();
        FreeTiles();
    }

    auto done = [this](TShowInfoThread& worker) { OnWorkerDone(worker); };
    // Each kind has at most one worker: a running one gets the new completion handler, and a
    // paused one is resumed.
    auto it = std::find_if(FWorkers.begin(), FWorkers.end(), [kind](TShowInfoThread* w) { return w->Kind == kind; });
    if (it != FWorkers.end()) {
        (*it)->OnDone = done;
        if ((*it)->Paused()) (*it)->Resume();
        return;
    }
    if (!FUserInfo) return;
    // Only kind 1 asks for play lists to be fetched, and only while they have not been fetched
    // yet.
    TShowInfoThread* worker = kind == 13 ? TShowInfoThread::CreateFMLists(FSession.Service, FCategory)
                                         : TShowInfoThread::CreatePlayLists(FSession.ListRequest(),
                                                                            kind == 1 && !FUserInfo->PlayLists.Fetched);
    FWorkers.push_back(worker);
    worker->OnDone = done;
    worker->Start();
}

void TFrmMyListView::LoadOthersLists(int category) {
    ShowLoading(true);
    if (!FUserInfo) return;
    // A worker of another category still running is not asked again: its end
    // starts the load of this one.
    FCategory = category;
    // Forced, so a new category reloads even when kind 13 is already requested.
    ShowView(13, true);
}

void TFrmMyListView::OnWorkerDone(TShowInfoThread& worker) {
    // Removed first, so IsLoading sees no worker of this kind when the timer fires.
    FWorkers.erase(std::remove(FWorkers.begin(), FWorkers.end(), &worker), FWorkers.end());
    if (worker.Kind == 13) {
        if (worker.Category != FCategory) {
            // The finished load was of an older choice: load the chosen one.
            if (FRequestedKind == 13) {
                // Starts a worker for the current FCategory; the stale result is dropped.
                ShowView(13, true);
                return;
            }
        } else if (FUserInfo) {
            // The worker's lists are moved into the session's collection.
            ApplyFMLists(FUserInfo->FMLists, std::move(worker.FMLists));
        }
    } else if (worker.Kind == 1 && FUserInfo && worker.FetchPlayLists) {
        ApplyPlayLists(FUserInfo->PlayLists, std::move(worker.PlayLists));
    }
    // A running single-shot timer restarts, which pushes ShowAlbumTimer back 30 ms from the last
    // completion.
    FShowAlbumTimer.start();
}

void TFrmMyListView::ShowAlbumTimer() {
    FShowAlbumTimer.stop();
    const auto self = FGuard.Token(); // the main window may close the browser meanwhile
    switch (FRequestedKind) {
    case 1:
        // The collection is read only once no worker fills it any more; the
        // worker's own completion comes back here.
        if (IsLoading(1) || !FUserInfo) return;
        if (FOnClearListNames) FOnClearListNames();
        for (const auto& list : FUserInfo->PlayLists)
            if (FOnAddListName) FOnAddListName(list->Name);
        SendMessage(FMainWindow, WM_PLAYLISTSLOADED, 0, 0);
        // The browser may have been freed while the message was handled.
        if (!self) return;
        break;
    case 13:
        if (IsLoading(13)) return;
        // BuildFmTiles processes events, so the view may be gone when it returns.
        BuildFmTiles();
        if (!self) return;
        break;
    default:
        break;
    }
    ShowLoading(false);
}

void TFrmMyListView::BuildFmTiles() {
    // With no lists, nothing is built and the current tiles stay.
    if (!FUserInfo || FUserInfo->FMLists.Empty()) return;
    // Tells ShowView that a build is under way.
    FBuildingKind = 13;
    // Copies: the tiles keep their own records, whatever later loads do to
    // the collection.
    std::vector<TFMPlayList> lists;
    for (const auto& list : FUserInfo->FMLists) lists.push_back(*list);
    // With the struct's defaults (RowsFit 5), six lists need the scroll bar, so tiles are 270 px
    // wide instead of 280.
    const bool several = FMetrics.NeedsScrollBar(lists.size());
    const int tileWidth = several ? FMetrics.WidthWithScroll : FMetrics.WidthNoScroll;

    // The user may ask for another kind before the tiles exist.
    const auto self = FGuard.Token();
    QCoreApplication::processEvents();
    // The view itself may have been freed during those events.
    if (!self) return;

    std::vector<TAlbumPanel*> made;
    // Updates are off so the tiles are painted once at the end, not one by one.
    setUpdatesEnabled(false);
    for (std::size_t i = 0; i < lists.size(); ++i) {
        // Another kind was asked for: the tiles made so far are freed and the build is abandoned.
        if (FRequestedKind != 13) {
            FBuildingKind = 0;
            FreeTileList(made);
            setUpdatesEnabled(true);
            return;
        }
        const TFMPlayList& list = lists[i];
        auto* tile = new TAlbumPanel(FContent);
        tile->FKind = 13;
        tile->SetColor(TileColorNormal);
        tile->resize(tileWidth, tile->height());
        tile->SetTitle(list.FMName);
        tile->SetSubtitle("制作人：" + list.OwnerName);
        tile->SetDetail("当前听众：" + list.ListenCount);

        // Deferred handlers use this to check that the tile still exists.
        QPointer<TAlbumPanel> guard(tile);
        auto* play = new TImageButton(tile);
        play->SetHint(PlayHint);
        play->SetPictures("btn_fm_play.png");
        // The position comes from the view's width: at 428 px the play button sits at x 361, and
        // it is vertically centred at y 33 on a 100 px tile.
        play->setGeometry(width() - 2 * ButtonSize + 3, tile->height() / 2 - ButtonSize / 2, ButtonSize, ButtonSize);
        play->setCursor(Qt::PointingHandCursor);
        // Handlers run from the event loop, never inside the button's own
        // event, since what they open may outlive the tile.
        play->OnClick = [this, guard] {
            QTimer::singleShot(0, this, [this, guard] {
                if (guard) OpenList(*guard);
            });
        };

        auto* share = new TImageButton(tile);
        share->SetHint(ShareHint);
        share->SetPictures("btn_fm_share.png", "btn_fm_share.png");
        // The share button sits 20 px left of the play button: x 306 at 428 px, the same place
        // resizeEvent gives it.
        share->setGeometry(play->x() - ButtonSize - 20, play->y(), ButtonSize, ButtonSize);
        share->setCursor(Qt::PointingHandCursor);
        share->OnClick = [this, guard] {
            QTimer::singleShot(0, this, [this, guard] {
                if (guard) ShareList(*guard);
            });
        };

        auto* bevel = new QFrame(tile);
        // The name lets resizeEvent find the line again.
        bevel->setObjectName("bevel");
        bevel->setFrameShape(QFrame::HLine);
        bevel->setFrameShadow(QFrame::Raised);
        bevel->setGeometry(6, tile->height() - 1, tileWidth - 5, 1);

        tile->FDefaultPicture = ImagesFolder() + "Player_DefaultCD.png";
        const std::string address = Trim(list.ImageUrl);
        if (!address.empty() && address.find("http://") != std::string::npos) {
            FPictureLoader->Enqueue(address);
            tile->SetPicture(address);
        } else {
            tile->SetPicture(tile->FDefaultPicture);
        }

        tile->SetData(list);
        tile->SetClickHandler([this](TAlbumPanel& t) { SelectTile(t); });
        tile->SetDoubleClickHandler([this](TAlbumPanel& t) {
            QPointer<TAlbumPanel> target(&t);
            // A double click is deferred to the event loop, like the buttons.
            QTimer::singleShot(0, this, [this, target] {
                if (target) OpenList(*target);
            });
        });
        tile->SetCoverHoverHandler([this](TAlbumPanel& t) { ShowHover(t); });
        // Content coordinates already follow the scroll position.
        tile->move(0, static_cast<int>(i) * TileRowPitch);
        // An empty playing id marks no tile.
        tile->SetPlaying(!FPlayingListId.empty() && list.FMID == FPlayingListId);
        tile->show();
        made.push_back(tile);
    }
    // The old tiles are freed only after every new tile exists, then replaced.
    FreeTiles();
    FTiles = std::move(made);
    PlaceTiles();
    setUpdatesEnabled(true);
    FBuildingKind = 0;
}

void TFrmMyListView::FreeTileList(std::vector<TAlbumPanel*>& tiles) {
    for (TAlbumPanel* tile : tiles) delete tile; // hands the hover picture back
    tiles.clear();
}

void TFrmMyListView::FreeTiles() {
    FreeTileList(FTiles);
    PlaceTiles();
}

// Seven tiles make the content 700 px tall, as wide as the view.
void TFrmMyListView::PlaceTiles() { FContent->resize(width(), static_cast<int>(FTiles.size()) * TileRowPitch); }

void TFrmMyListView::SelectTile(TAlbumPanel& tile) {
    // All tiles under the content are cleared, including ones not yet moved into FTiles.
    for (auto* child : FContent->findChildren<TAlbumPanel*>(Qt::FindDirectChildrenOnly)) {
        child->Tag = 0;
        child->SetColor(TileColorNormal);
    }
    tile.Tag = 1;
    tile.SetColor(TileColorSelected);
}

void TFrmMyListView::ShowHover(TAlbumPanel& tile) {
    // Updates are off so reparenting, moving and showing the picture repaint once.
    setUpdatesEnabled(false);
    tile.PlaceHoverImage(FImgMaskBG);
    setUpdatesEnabled(true);
}

void TFrmMyListView::ShareList(TAlbumPanel& tile) {
    const auto* list = tile.DataAs<TFMPlayList>();
    // Tiles without a TFMPlayList record cannot be shared.
    if (!list) return;
    const std::string text = ShareListText(FSession.Service, list->OwnerName, list->FMName, list->FMID);
    if (FOnShareText) FOnShareText(text);
}

void TFrmMyListView::OpenList(TAlbumPanel& tile) {
    // An owner's handler replaces opening the list's web page.
    if (FOnOpenList) {
        FOnOpenList(tile);
        return;
    }
    if (const auto* list = tile.DataAs<TFMPlayList>()) OpenFmListPage(this, FSession.Service, list->FMID);
}

bool TFrmMyListView::OpenSelectedList() {
    // The first tile with Tag 1 is opened; false means nothing is selected.
    for (TAlbumPanel* tile : FTiles) {
        if (tile->Tag == 1) {
            OpenList(*tile);
            return true;
        }
    }
    return false;
}

void TFrmMyListView::SetPlayingListId(const std::string& fmId) {
    FPlayingListId = fmId;
    for (TAlbumPanel* tile : FTiles) {
        const auto* list = tile->DataAs<TFMPlayList>();
        // An empty id clears the mark on every tile.
        tile->SetPlaying(list && !fmId.empty() && list->FMID == fmId);
    }
}

void TFrmMyListView::OnPictureReady(const std::string& path) {
    // Any exception from the file check or the path conversion is swallowed here and never leaves
    // the loader's callback.
    try {
        if (!IsFilledFile(path)) return;
        // The file name is compared with the last segment of each tile's address.
        const std::string name = std::filesystem::path(path).filename().string();
        for (TAlbumPanel* tile : FTiles)
            if (LastUrlSegment(tile->PictureAddress()) == name) tile->LoadCachedPicture(path);
    } catch (...) {
    }
}

void TFrmMyListView::ShowLoading(bool on) {
    ShowAnimatedGif(FImgLoading, ImagesFolder() + "Loading.gif", on);
    PlaceLoadingImage();
    FImgLoading->raise();
}

void TFrmMyListView::PlaceLoadingImage() {
    // The image is centred, then 10 px left: at 428x300 a 37 px image goes to (186, 132).
    FImgLoading->move(width() / 2 - FImgLoading->width() / 2 - 10, height() / 2 - FImgLoading->height() / 2);
}

void TFrmMyListView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FScrollBox->setGeometry(rect());
    for (TAlbumPanel* tile : FTiles) {
        // Every tile takes the view's width minus 5, whatever width BuildFmTiles chose.
        tile->resize(width() - 5, tile->height());
        if (auto* bevel = tile->findChild<QFrame*>("bevel", Qt::FindDirectChildrenOnly))
            bevel->resize(width() - 5, bevel->height());
        if (auto* play = FindButton(tile, PlayHint)) play->move(width() - 2 * play->width() + 3, play->y());
        // 87 is the play offset (2×35−3 = 67) plus the 20 px gap, which matches BuildFmTiles.
        if (auto* share = FindButton(tile, ShareHint)) share->move(width() - share->width() - 87, share->y());
    }
    PlaceTiles();
    PlaceLoadingImage();
}

bool TFrmMyListView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    } else if (watched == FScrollBox && event->type() == QEvent::Enter) {
        // Focus on enter makes keyboard scrolling work without a click first.
        FScrollBox->setFocus();
    } else if (watched == FScrollBox->viewport() && event->type() == QEvent::Wheel) {
        // Every wheel step moves a whole page.
        auto* wheel = static_cast<QWheelEvent*>(event);
        // One notch is 120, and smaller deltas add up in FWheelRest: two touchpad events of −60
        // make one page down.
        FWheelRest += wheel->angleDelta().y();
        QScrollBar* bar = FScrollBox->verticalScrollBar();
        while (FWheelRest <= -120 || FWheelRest >= 120) {
            const bool down = FWheelRest < 0;
            FWheelRest += down ? 120 : -120;
            // A negative delta (wheel toward the user) moves one page down.
            bar->setValue(bar->value() + (down ? bar->pageStep() : -bar->pageStep()));
        }
        // The event is consumed so the scroll area does not scroll a second time by its own
        // amount.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tavimo
