/*
 * The main window draws what TMainWindowLogic decides and forwards its clicks to it. Construction
 * builds the local store, the service health checker and the media source, then the player strip,
 * the player control and the logic, and only then the controls, which read the logic. The logic
 * calls back through OnStateChanged, OnRowsChanged and OnMarksChanged into SyncState, SyncRows and
 * SyncMarks. A filter installed on the whole application handles border resizing, tab captions and
 * the Play button. The destructor clears those callbacks and destroys the logic before the player
 * strip.
 */
#include "shell/ufrmP2PDownload.h"

#include "common/Common_Config.h"
#include "common/LogTool.h"
#include "common/tool.h"
#include "common/widgets/CommonWidgets.h"
#include "controls/Glass.h"
#include "controls/uEffectImage.h"
#include "controls/uHintInfo.h"
#include "controls/uImageButton.h"
#include "controls/uSkin.h"
#include "player/uPlayer.h"
#include "player/uPlayerLogic.h"
#include "service/ServiceHealth.h"
#include "shell/PlayerAdapters.h"
#include "shell/TrackListModel.h"
#include "shell/uMainPlayer.h"
#include "store/LocalResourceService.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QScopedValueRollback>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QWindow>

#include <algorithm>

namespace tavimo {

namespace {

// Height of the player strip at the top; the tab page starts right below it.
constexpr int PlayerHeight = 105;
// Height of the foot bar under the centre panel.
constexpr int FootHeight = 32;
// The centre panel's inset from the left and right edges.
constexpr int CentreMargin = 5;
// Height of the hint bar, laid over the bottom of the centre panel.
constexpr int HintBarHeight = 39;

// UTF-8 text to QString.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// Splits 0xRRGGBB into its channels, e.g. 0x3C93E1 gives (60, 147, 225).
QColor Colour(unsigned rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// Turns a border zone from BorderHitTest into the edges startSystemResize needs; a zone it does
// not know gives no edges.
Qt::Edges EdgesOf(int zone) {
    switch (zone) {
    case HTTOPLEFT:
        return Qt::TopEdge | Qt::LeftEdge;
    case HTTOPRIGHT:
        return Qt::TopEdge | Qt::RightEdge;
    case HTBOTTOMLEFT:
        return Qt::BottomEdge | Qt::LeftEdge;
    case HTBOTTOMRIGHT:
        return Qt::BottomEdge | Qt::RightEdge;
    case HTTOP:
        return Qt::TopEdge;
    case HTBOTTOM:
        return Qt::BottomEdge;
    case HTLEFT:
        return Qt::LeftEdge;
    case HTRIGHT:
        return Qt::RightEdge;
    default:
        return {};
    }
}

// Opposite corners share a diagonal cursor; the left and right zones, and any other zone, get the
// horizontal one.
Qt::CursorShape CursorOf(int zone) {
    switch (zone) {
    case HTTOPLEFT:
    case HTBOTTOMRIGHT:
        return Qt::SizeFDiagCursor;
    case HTTOPRIGHT:
    case HTBOTTOMLEFT:
        return Qt::SizeBDiagCursor;
    case HTTOP:
    case HTBOTTOM:
        return Qt::SizeVerCursor;
    default:
        return Qt::SizeHorCursor;
    }
}

// Draws the track list's cells with the colours and playing picture the
// logic decides.
class TTrackRowDelegate : public QStyledItemDelegate {
public:
    // The logic is held by reference, not owned.
    TTrackRowDelegate(TMainWindowLogic& logic, QObject* parent) : QStyledItemDelegate(parent), FLogic(logic) {}

    // Column 0 carries only the playing mark; the other columns draw their text with the logic's
    // colours unless the logic says the defaults apply.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const int row = index.row();
        const bool selected = option.state & QStyle::State_Selected;
        // Colours depend on the row, the column and whether the row is selected.
        const TCellColours c = FLogic.CellColours(row, index.column(), selected);
        // Default colours outside the mark column need nothing beyond the standard paint.
        if (c.Default && index.column() != 0) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        // Saved and restored because the pen is changed below.
        painter->save();
        // With default colours the mark column still gets the standard background beneath the
        // mark.
        if (c.Default)
            QStyledItemDelegate::paint(painter, option, index);
        else
            painter->fillRect(option.rect, Colour(c.Background));
        if (index.column() == 0) {
            // The logic alone decides which row is playing; the model has no say.
            if (FLogic.RowPlaying(row)) {
                // Read from the skin at the first playing row, not at every paint.
                if (!FMarkRead) {
                    // The flag is set even when the picture is missing, so a skin without it is
                    // searched once.
                    FMark = LoadSkinPicture("status_playing.bmp");
                    FMarkRead = true;
                }
                // Centred in the cell: a 20-pixel-wide cell and a 14-pixel mark put it 3 pixels
                // in.
                if (!FMark.isNull())
                    painter->drawPixmap(option.rect.x() + (option.rect.width() - FMark.width()) / 2,
                                        option.rect.y() + (option.rect.height() - FMark.height()) / 2, FMark);
            }
        } else {
            painter->setPen(Colour(c.Text));
            // Text keeps 4 pixels clear on the left and 2 on the right.
            const QRect r = option.rect.adjusted(4, 0, -2, 0);
            // Elided on the right so a long name ends in an ellipsis instead of running into the
            // next cell.
            painter->drawText(r, Qt::AlignVCenter | Qt::AlignLeft,
                              option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight, r.width()));
        }
        painter->restore();
    }

private:
    TMainWindowLogic& FLogic;
    // Mutable because paint is const.
    mutable QPixmap FMark; // the playing mark
    mutable bool FMarkRead = false;
};

// A tool button drawn with two skin pictures: the ordinary one, and the
// "down" one under the mouse; the style greys it when disabled. Without the
// pictures (another skin) it keeps its text.
void SkinToolButton(QToolButton* b, const QString& normal, const QString& down) {
    // The later layout reads the icon's width, so a missing picture also leaves the text widths in
    // use.
    const QPixmap up = LoadSkinPicture(normal);
    if (up.isNull()) return;
    QIcon icon(up);
    // The Active mode pixmap is the one Qt shows while the mouse is over the button.
    icon.addPixmap(LoadSkinPicture(down), QIcon::Active);
    b->setIcon(icon);
    // The icon size is taken from the ordinary picture; the down one is drawn at that size.
    b->setIconSize(up.size());
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Removes the frame and background so only the pictures show.
    b->setStyleSheet("QToolButton { border: none; background: transparent; padding: 0px; }");
}

} // namespace

// The window's minimum counts the frame, so the frame margins are taken off for the client area; a
// margin of 1 pixel on each side takes 2 off the width. Never below 0.
QSize ClientMinimum(const QMargins& frame) {
    return QSize(std::max(0, MainMinWidth - frame.left() - frame.right()),
                 std::max(0, MainMinHeight - frame.top() - frame.bottom()));
}

// Centred in the panel, then moved left by leftOfCentre: a 400 by 300 panel and an offset of 10
// put the box's left at 190 minus half its size.
QPoint LoadingBoxPlace(const QSize& panel, int leftOfCentre) {
    return QPoint(panel.width() / 2 - LoadingBoxSize / 2 - leftOfCentre, panel.height() / 2 - LoadingBoxSize / 2);
}

// The order below matters: the player strip needs the store and media source, the player control
// needs the strip's logic, and the window's logic needs the filled hooks.
TfrmP2PDownload::TfrmP2PDownload(TSession& session, TMainWindowHooks hooks, QWidget* parent) : QWidget(parent) {
    setWindowTitle(MainCaption);
    setMinimumSize(MainMinWidth, MainMinHeight);
    resize(MainMinWidth, MainMinHeight);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    // From the decoded picture: an icon made from the file's name makes Qt ask
    // every image plugin whether it reads PNG, loading them all.
    setWindowIcon(QIcon(LoadSkinPicture("tavimo.png")));

    // A hook the caller left empty gets the window's own behaviour.
    if (!hooks.ShowMessageBox)
        hooks.ShowMessageBox = [this](const std::string& text) {
            // Shown from the event loop: the window is still being built here.
            QTimer::singleShot(0, this, [this, text] { QMessageBox::warning(this, "提示", Q(text)); });
        };
    // The local copies of tracks for the player; an unreadable store only
    // means every track streams.
    try {
        // A store that throws leaves FResources null; the lookup below is then made with no store.
        FResources = std::make_unique<LResourceService>(hooks.ShowMessageBox);
    } catch (...) {
    }
    FLocalLookup = std::make_unique<TStoreLocalLookup>(FResources.get());
    // Without a given health checker the window makes and owns one; FHealth points to whichever is
    // used.
    if (!hooks.ServiceHealth) {
        FOwnHealth = std::make_unique<TServiceHealth>(session.Service.SkpyUserurl);
        hooks.ServiceHealth = FOwnHealth.get();
    }
    FHealth = hooks.ServiceHealth;
    // Built from the session's service settings and the same health checker the hooks use.
    FMediaSource = std::make_unique<TServiceMediaSource>(session.Service, FHealth);
    // Must run before TMainPlayer, which takes the strip's logic.
    EmbedPlayerFrame();
    FPlayerControl = std::make_unique<TMainPlayer>(fraPlayer->Logic());

    // Shared by the show and hide hooks, so the hint lives as long as either.
    auto hint = std::make_shared<THintInfo>();
    if (!hooks.ShowHint)
        hooks.ShowHint = [this, hint](const std::string& text) { hint->ShowHint(Q(text), cxTLDLList); };
    if (!hooks.HideHint) hooks.HideHint = [hint] { hint->HideHint(); };
    if (!hooks.ShowFromTray)
        hooks.ShowFromTray = [this] {
            // showNormal also brings the window back from minimized or hidden.
            showNormal();
            raise();
            activateWindow();
        };
    if (!hooks.RaiseForTrayMenu)
        hooks.RaiseForTrayMenu = [this] {
            // A hidden window stays hidden when the tray menu opens.
            if (!isVisible()) return;
            raise();
            activateWindow();
        };
    // exit, not quit: quit first asks every window to close, and this one
    // only hides, so the program would never end.
    if (!hooks.Terminate) hooks.Terminate = [] { QCoreApplication::exit(0); };
    // Opens the address the logic gives through OpenDocument.
    if (!hooks.OpenUrl) hooks.OpenUrl = [this](const std::string& url) { OpenDocument(this, url); };
    if (!hooks.LoadOthersLists)
        hooks.LoadOthersLists = [this](int category) {
            // Empty until SetListBrowser gives a loader; until then the request does nothing.
            if (FLoadOthers) FLoadOthers(category);
        };
    if (!hooks.ShowBrowser)
        hooks.ShowBrowser = [this](bool visible) {
            // Likewise does nothing until SetListBrowser gives a browser.
            if (FBrowser) FBrowser->setVisible(visible);
        };
    // The hooks are moved into the logic, so all defaults must be filled before this.
    FLogic = std::make_unique<TMainWindowLogic>(session, FPlayerControl.get(), std::move(hooks));
    // The player strip is initialised only once the logic that takes its track starts exists.
    fraPlayer->InitPlayer();
    // Assigning replaces any handler the strip had; the null check covers the logic being gone.
    fraPlayer->Logic().OnTrackStarted = [this](int index, const std::string& trackId) {
        if (FLogic) FLogic->TrackStarted(index, trackId);
    };
    // The service answers again: a player that ran out of playable tracks
    // goes on by itself.
    FHealth->Listen(FHealthGuard.Token(), [this](bool down) {
        // Only the change to answering matters; the strip may already be gone.
        if (!down && fraPlayer) fraPlayer->Logic().ServiceAnswers();
    });
    FPlayerControl->SetPlayEnabled(true);
    // Play with nothing loaded on the strip asks the logic to play the list's selected row.
    fraPlayer->Logic().FOnPlayRequest = [this] { FLogic->PlaySelected(false); };
    fraPlayer->OnShareClick = [this] { FLogic->ShareCurrentSong(); };

    // Controls come after the logic: the row delegate and the model read it.
    CreateControls();
    // Hooked only now that the controls exist to draw into.
    FLogic->OnStateChanged = [this] { SyncState(); };
    FLogic->OnRowsChanged = [this] { SyncRows(); };
    FLogic->OnMarksChanged = [this] { SyncMarks(); };

    // The tray icon and its menu.
    TrayMenu = new QMenu(this);
    FOptionsAction = TrayMenu->addAction("设置");
    // SetOptionsDialog enables it once a dialog is given.
    FOptionsAction->setEnabled(false); // until the options dialog is hooked in
    connect(FOptionsAction, &QAction::triggered, this, [this] {
        if (FOpenOptions) FOpenOptions();
    });
    // The tray's "退出" goes through the logic, which decides how the program ends.
    connect(TrayMenu->addAction("退出"), &QAction::triggered, this, [this] { FLogic->ExitProgram(); });
    TrayIcon = new QSystemTrayIcon(windowIcon(), this);
    TrayIcon->setToolTip("Tavimo");
    TrayIcon->setContextMenu(TrayMenu);
    // The tray pops the menu up itself; the window comes to the front first.
    connect(TrayMenu, &QMenu::aboutToShow, this, [this] { FLogic->TrayClick(TrayRightDown); });
    connect(TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Trigger is a single click.
        if (reason == QSystemTrayIcon::Trigger)
            FLogic->TrayClick(TrayLeftDown);
        else if (reason == QSystemTrayIcon::DoubleClick)
            FLogic->TrayClick(TrayLeftDoubleClick);
        // The context menu is popped up by the tray itself.
    });
    // The tray shows the window's icon, set from the decoded skin picture above.
    TrayIcon->show();

    // Border zones and dragging work on every child of this window.
    qApp->installEventFilter(this);
    // Draws the logic's first state now that every control exists.
    SyncState();
}

TfrmP2PDownload::~TfrmP2PDownload() {
    // First, so the health checker can no longer call into a window being destroyed.
    FHealthGuard.Release();
    qApp->removeEventFilter(this);
    // The border zones pushed an override cursor that must be popped.
    if (FZoneCursor) QGuiApplication::restoreOverrideCursor();
    if (TrayIcon) TrayIcon->hide();
    // Cleared so nothing the logic does while it is destroyed calls back into the controls.
    FLogic->OnStateChanged = nullptr;
    FLogic->OnRowsChanged = nullptr;
    FLogic->OnMarksChanged = nullptr;
    // The player strip is a child and goes with the widgets; the logic that
    // drives it must go first.
    FLogic.reset();
    // Deleted here, after the logic, rather than with the other children; the null lets later
    // checks see it gone.
    delete fraPlayer;
    fraPlayer = nullptr;
}

void TfrmP2PDownload::EmbedPlayerFrame() {
    // The strip reads local copies through the lookup and streams through the media source.
    fraPlayer = new TfraPlayer(this, nullptr, FLocalLookup.get(), FMediaSource.get());
    // Full width at the top; PlaceControls keeps it so on resize.
    fraPlayer->setGeometry(0, 0, width(), PlayerHeight);
    // The strip's background moves the window.
    if (fraPlayer->EffectImage1)
        fraPlayer->EffectImage1->OnMouseDown = [this](Qt::MouseButton button, QPoint) {
            // A left press on the strip's background moves the window through the window manager.
            if (button == Qt::LeftButton && windowHandle()) windowHandle()->startSystemMove();
        };
    // The strip's settings button offers the tray menu's "设置" and "退出":
    // a desktop without a tray still has a way to end the program.
    fraPlayer->OnDesignClick = [this] {
        // Nothing to show before the tray menu is made.
        if (!TrayMenu) return;
        QWidget* button = fraPlayer->BtnDesign;
        // Opens under the button, or at the mouse when the strip has no such button.
        TrayMenu->popup(button ? button->mapToGlobal(QPoint(0, button->height())) : QCursor::pos());
    };
    // In the views where nothing was started yet Play does nothing.
    if (fraPlayer->btnPlayerBtn_Play) fraPlayer->btnPlayerBtn_Play->installEventFilter(this);
}

// The browser takes the list's place in the centre panel and shows only in layout 2, where
// SyncState hides the list; PlaceControls then keeps the two in the same place.
void TfrmP2PDownload::SetListBrowser(QWidget* browser, std::function<void(int)> loadOthers) {
    FBrowser = browser;
    if (FBrowser) {
        FBrowser->setParent(pnlCenter);
        FBrowser->setGeometry(cxTLDLList->geometry());
        FBrowser->setVisible(FLogic->Layout == 2);
    }
    // Used by the LoadOthersLists hook; an empty function makes that hook do nothing.
    FLoadOthers = std::move(loadOthers);
}

void TfrmP2PDownload::SetScanControl(
    std::function<void(TMainWindowLogic::TScanAction, std::function<void()> done)> scan) {
    // The button's enabled state depends on this; SyncState below draws it again.
    FScanControl = std::move(scan);
    BtnScanDisk->OnClick = [this] {
        // A disabled button ignores clicks even when a click reaches it.
        if (!FScanControl || !BtnScanDisk->isEnabled()) return;
        // The logic picks what the click means: start, stop or go on.
        const auto action = FLogic->ScanButtonClick();
        FScanControl(action, [window = QPointer<TfrmP2PDownload>(this)] {
            // The done callback may come after the window is gone; then it does nothing.
            if (window && window->FLogic) window->FLogic->ScanActionDone();
        });
    };
    // Draws the scan button again, now that it has something to start.
    SyncState();
}

// An empty function disables the menu item again.
void TfrmP2PDownload::SetOptionsDialog(std::function<void()> open) {
    FOpenOptions = std::move(open);
    FOptionsAction->setEnabled(static_cast<bool>(FOpenOptions));
}

// ---- controls --------------------------------------------------------------------

void TfrmP2PDownload::CreateControls() {
    FTabPage = new QWidget(this);
    FTabPageBack = new TEffectImage(FTabPage);
    // Left, centre and right pictures drawn behind the tabs.
    FTabPageBack->SetPictureNormal("tabpage_bg_left.png", "tabpage_bg_center.png", "tabpage_bg_right.png");

    // Tabs: My library at 0, Just listen at 100, Others' songs at 200.
    const struct {
        int Tab, Left;
        const char* Caption;
    } tabs[] = {{TabMyLibrary, 0, "我的乐库"}, {TabJustListen, 100, "随便听听"}, {TabOthers, 200, "别人的歌"}};
    for (const auto& t : tabs) {
        auto* button = new TImageButton(FTabPage);
        button->setGeometry(t.Left, 0, 100, 32);
        button->setCursor(Qt::PointingHandCursor);
        const int tab = t.Tab;
        // The tab id is copied into the click, not the loop variable.
        button->OnClick = [this, tab] { FLogic->TabClick(tab); };
        Tabs[tab] = button;
        // A disabled tab keeps its picture unfaded; the caption alone takes its clicks then.
        button->FadeWhenDisabled = false;
        // The caption takes the clicks once the picture is disabled.
        auto* caption = new QLabel(t.Caption, FTabPage);
        caption->setCursor(Qt::PointingHandCursor);
        // Caption clicks are handled in eventFilter, on the left button's release.
        caption->installEventFilter(this);
        // 24 pixels in, leaving room for the playing icon at 10.
        caption->setGeometry(t.Left + 24, 0, 76, 32);
        TabCaptions[tab] = caption;
        // Every tab starts unselected; SyncState marks the chosen one.
        SetTabLook(tab, false);
    }
    for (int left : {100, 200}) {
        auto* sep = new QLabel(FTabPage);
        sep->setPixmap(LoadSkinPicture("tab_separator.png"));
        // Two pixels wide, centred on the border between two tabs.
        sep->setGeometry(left - 1, 0, 2, 32);
    }
    imgMenuPlayingIcon = new QLabel(FTabPage);
    imgMenuPlayingIcon->setPixmap(LoadSkinPicture("icon_menu_playing.png"));
    imgMenuPlayingIcon->setGeometry(10, 9, 14, 14);
    // Shown by SyncState only when the logic gives it a place.
    imgMenuPlayingIcon->hide();

    // The second row of the tab page, 40 pixels down; PlaceControls uses the same value.
    const int row2 = 40;
    LblCurrent = new QLabel("当前选集:", FTabPage);
    LblCurrent->setGeometry(8, row2, 60, 26);
    CBoxPlayList = new QComboBox(FTabPage);
    CBoxPlayList->setGeometry(70, row2 + 1, 170, 24);
    // Tens of thousands of names: the box is never sized to its longest one,
    // and the list measures one row for all.
    CBoxPlayList->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // Any other view is left as it is.
    if (auto* view = qobject_cast<QListView*>(CBoxPlayList->view())) view->setUniformItemSizes(true);
    // activated comes only from the user's choice, not from the index SyncState sets.
    connect(CBoxPlayList, &QComboBox::activated, this, [this](int index) {
        FLogic->PlayListBoxChange(index);
        // Focus goes back to the list after a choice.
        cxTLDLList->setFocus();
    });
    CBoxFMDJ = new QComboBox(FTabPage);
    CBoxFMDJ->addItems({"推荐精选集", "最新选集   ", "热门选集", "人气选集"});
    // Same place as the playlist box; SyncState shows only one of the two.
    CBoxFMDJ->setGeometry(70, row2 + 1, 170, 24);
    connect(CBoxFMDJ, &QComboBox::activated, this, [this](int index) { FLogic->FMDJBoxChange(index); });

    // Text buttons with a tooltip; SkinToolButton gives them pictures when the skin has them.
    auto makeButton = [this](const char* text, const char* hint) {
        auto* b = new QToolButton(FTabPage);
        b->setText(text);
        b->setToolTip(hint);
        b->setAutoRaise(true);
        b->setCursor(Qt::PointingHandCursor);
        return b;
    };
    BtnEdit = makeButton("编辑", "编辑歌单");
    connect(BtnEdit, &QToolButton::clicked, this, [this] { FLogic->OpenEditPage(); });
    BtnSynchTime = makeButton("同步", "");
    // Its tooltip is filled on hover in eventFilter, from the logic.
    BtnSynchTime->installEventFilter(this);
    connect(BtnSynchTime, &QToolButton::clicked, this, [this] { FLogic->SynchTimeClick(); });
    BtnSharePlist = makeButton("分享", "");
    connect(BtnSharePlist, &QToolButton::clicked, this, [this] { FLogic->SharePlaylistClick(); });
    BtnChange = makeButton("换一批", "");
    connect(BtnChange, &QToolButton::clicked, this, [this] { FLogic->ChangeClick(); });
    BtnScanDisk = new TImageButton(FTabPage);
    BtnScanDisk->SetPictures("btn_scan.png", "btn_scan_down.png");
    // The filter sets its hover hint to the last scan time.
    BtnScanDisk->installEventFilter(this);
    // The scan itself belongs to the add-songs strip; until it is hooked in
    // the button has nothing to start.
    BtnScanDisk->setEnabled(false);
    SkinToolButton(BtnEdit, "btn_edit.png", "btn_edit_down.png");
    SkinToolButton(BtnSynchTime, "btn_synch.png", "btn_synch_down.png");
    SkinToolButton(BtnSharePlist, "btn_shareplist.png", "btn_shareplist_down.png");
    SkinToolButton(BtnChange, "btn_change.png", "btn_change_down.png");
    // Laid out from x 250, 6 pixels apart: three 30-pixel icons go at 250, 286 and 322; text-only
    // buttons are 44 wide.
    int left = 250;
    for (QToolButton* b : {BtnEdit, BtnSynchTime, BtnSharePlist}) {
        const int width = b->icon().isNull() ? 44 : b->iconSize().width();
        b->setGeometry(left, row2 + 1, width, 24);
        left += width + 6;
    }

    LblPlayFM = new QLabel(PlayFMIdleText, FTabPage);
    LblCurinfo = new QLabel("<a href=\"play\">播放</a>", FTabPage);
    LblCurinfo->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    // Any link in the label counts as the play link.
    connect(LblCurinfo, &QLabel::linkActivated, this, [this](const QString&) { FLogic->PlayLinkClick(); });
    LblInfo2 = new QLabel("按钮来听听我们的编辑每天为你精选的歌曲吧!", FTabPage);

    pnlCenter = new QWidget(this);
    cxTLDLList = new QTreeView(pnlCenter);
    // The model reads the logic's current playlist each time it asks, so it holds no copy of the
    // rows.
    FRows = new TTrackListModel([this] { return FLogic->CurrentPlaylist(); }, cxTLDLList);
    cxTLDLList->setModel(FRows);
    // The album column stays hidden.
    cxTLDLList->setColumnHidden(TTrackListModel::AlbumColumn, true);
    cxTLDLList->setRootIsDecorated(false);
    cxTLDLList->setUniformRowHeights(true);
    // The delegate is parented to the view and goes with it.
    cxTLDLList->setItemDelegate(new TTrackRowDelegate(*FLogic, cxTLDLList));
    // Column 0 is the fixed 20-pixel mark column; column 2 stretches and column 1 is sized at
    // first show.
    cxTLDLList->setColumnWidth(0, 20);
    cxTLDLList->header()->setStretchLastSection(false);
    cxTLDLList->header()->setSectionResizeMode(0, QHeaderView::Fixed);
    cxTLDLList->header()->setSectionResizeMode(2, QHeaderView::Stretch);
    cxTLDLList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    cxTLDLList->setContextMenuPolicy(Qt::CustomContextMenu);
    // Presses on the rows reach eventFilter, which tells the logic which row was pressed.
    cxTLDLList->viewport()->installEventFilter(this);
    connect(cxTLDLList, &QTreeView::clicked, this, [this](const QModelIndex& index) { FLogic->RowClicked(index.row()); });
    connect(cxTLDLList->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex&) {
                // Skipped while SyncRows or SyncMarks set the row, so the logic hears only the
                // user's moves; -1 when no row is current.
                if (!FSyncingRows) FLogic->RowFocused(current.isValid() ? current.row() : -1);
            });
    connect(cxTLDLList, &QTreeView::doubleClicked, this, [this](const QModelIndex&) { FLogic->ListDoubleClick(); });
    connect(cxTLDLList, &QTreeView::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu menu;
        QAction* play = menu.addAction("播放");
        // Play is offered only over a row.
        play->setEnabled(cxTLDLList->indexAt(pos).isValid());
        // Choosing Play does what a double click does.
        if (menu.exec(cxTLDLList->viewport()->mapToGlobal(pos)) == play) FLogic->ListDoubleClick();
    });

    PnlInit = new QWidget(pnlCenter);
    auto* hintBack = new TEffectImage(PnlInit);
    hintBack->SetPictureNormal("hintbar_bg_left.png", "hintbar_bg_center.png", "hintbar_bg_right.png");
    // PlaceControls finds the background and close button by these names.
    hintBack->setObjectName("hintBack");
    LabHintInfo = new QLabel(PnlInit);
    BtnSeachInfo = new QToolButton(PnlInit);
    BtnSeachInfo->setText("查看");
    BtnSeachInfo->setAutoRaise(true);
    BtnSeachInfo->setCursor(Qt::PointingHandCursor);
    SkinToolButton(BtnSeachInfo, "btn_searchinfo.png", "btn_searchinfo_down.png");
    connect(BtnSeachInfo, &QToolButton::clicked, this, [this] {
        // With no log unit the button does nothing.
        if (LogUnit) OpenDocument(this, LogUnit->UserLogPath());
    });
    auto* hintClose = new TImageButton(PnlInit);
    hintClose->setObjectName("hintClose");
    // Normal, down and hover pictures.
    hintClose->SetPictures("btn_close.png", "btn_close.png", "btn_close_over.png");
    hintClose->resize(16, 16);
    hintClose->OnClick = [this] { FLogic->HideHintBar(); };
    PnlInit->hide();

    ImgLoading = new QLabel(pnlCenter);
    ImgLoading->resize(LoadingBoxSize, LoadingBoxSize);
    // The box lets clicks through to the list below.
    ImgLoading->setAttribute(Qt::WA_TransparentForMouseEvents);
    ImgLoading->hide();

    FFootBar = new QWidget(this);
    // Under the add-songs strip, which covers it while a scan runs.
    LblMusicPage = new QLabel("<a href=\"music\">在网站上管理我的音乐</a>", FFootBar);
    // Any link in the label opens the logic's music page.
    LblMusicPage->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    LblMusicPage->setCursor(Qt::PointingHandCursor);
    connect(LblMusicPage, &QLabel::linkActivated, this, [this](const QString&) { FLogic->OpenMusicPage(); });
    // First layout, at the size the window has now.
    PlaceControls();
}

// The first tab uses the "left" pictures, the others the "middle" ones. Selected, all three states
// show the down picture and Tag is 2; otherwise up, down and hover, and Tag is 0.
void TfrmP2PDownload::SetTabLook(int tab, bool selected) {
    TImageButton* b = Tabs[tab];
    // Tabs not yet made are skipped.
    if (!b) return;
    const QString kind = tab == TabMyLibrary ? "left" : "middle";
    const QString up = "btn_menu_" + kind + "_up.png";
    const QString over = "btn_menu_" + kind + "_over.png";
    const QString down = "btn_menu_" + kind + "_down.png";
    b->Tag = selected ? 2 : 0;
    if (selected)
        b->SetPictures(down, down, down);
    else
        b->SetPictures(up, down, over);
}

void TfrmP2PDownload::PlaceControls() {
    const int w = width();
    const int h = height();
    // 75 before the logic exists, then the logic's height.
    const int tabHeight = FLogic ? FLogic->TabPageHeight : 75;
    if (fraPlayer) fraPlayer->setGeometry(0, 0, w, PlayerHeight);
    // Called before the controls exist, only the strip is placed.
    if (!FTabPage) return;
    FTabPage->setGeometry(0, PlayerHeight, w, tabHeight);
    FTabPageBack->setGeometry(FTabPage->rect());
    FTabPageBack->lower();
    const int centreTop = PlayerHeight + tabHeight;
    // The centre fills what the tab page and foot bar leave: a window 800 by 600 with a 75-pixel
    // tab page gives a panel at (5, 180) of 790 by 388.
    pnlCenter->setGeometry(CentreMargin, centreTop, w - 2 * CentreMargin, h - centreTop - FootHeight);
    FFootBar->setGeometry(0, h - FootHeight, w, FootHeight);

    const int cw = pnlCenter->width();
    const int chh = pnlCenter->height();
    // The notice inset is capped at the panel's height, so the list's height never goes negative.
    const int listTop = std::min(FNoticeInset, chh);
    cxTLDLList->setGeometry(0, listTop, cw, chh - listTop);
    if (FBrowser) FBrowser->setGeometry(0, listTop, cw, chh - listTop);
    // The hint bar sits over the bottom of the list, not below it.
    PnlInit->setGeometry(0, chh - HintBarHeight, cw, HintBarHeight);
    if (auto* back = PnlInit->findChild<TEffectImage*>("hintBack")) back->setGeometry(PnlInit->rect());
    LabHintInfo->setGeometry(10, 0, cw - 90, HintBarHeight);
    const int infoWidth = BtnSeachInfo->icon().isNull() ? 40 : BtnSeachInfo->iconSize().width();
    // The info button's right edge is 35 pixels from the panel's right; the close button goes 10
    // pixels after it.
    BtnSeachInfo->setGeometry(cw - 35 - infoWidth, 8, infoWidth, 22);
    if (auto* close = PnlInit->findChild<TImageButton*>("hintClose"))
        close->move(BtnSeachInfo->x() + infoWidth + 10, 11);
    ImgLoading->move(LoadingBoxPlace(pnlCenter->size(), LoadingResizeOffset));

    const int row2 = 40;
    // In the tab page's coordinates: its right edge sits 3 pixels inside the centre panel's right
    // edge.
    BtnScanDisk->setGeometry(CentreMargin + cw - 3 - 24, row2 + 1, 24, 24);
    const int changeWidth = BtnChange->icon().isNull() ? 60 : BtnChange->iconSize().width();
    // 25 pixels from the window's right; 60 wide when it has only text.
    BtnChange->setGeometry(w - 25 - changeWidth, row2 + 1, changeWidth, 24);
    LblMusicPage->adjustSize();
    // Right-aligned with 10 pixels to spare and centred in the foot bar.
    LblMusicPage->move(w - 10 - LblMusicPage->width(), (FootHeight - LblMusicPage->height()) / 2);
    LblPlayFM->setGeometry(8, row2, 230, 26);
    // The play link starts where LblPlayFM's text ends.
    LblCurinfo->setGeometry(8 + LblPlayFM->fontMetrics().horizontalAdvance(LblPlayFM->text()), row2, 30, 26);
    // Fills the gap up to the Change button, never less than nothing.
    LblInfo2->setGeometry(LblCurinfo->x() + 30, row2, std::max(0, BtnChange->x() - LblCurinfo->x() - 30), 26);
    // The big Play panel follows the list's new place.
    PlaceBigPlay();
}

void TfrmP2PDownload::ShowBigPlay(bool on) {
    // Hiding deletes the panel; both pointers are cleared at once so nothing uses them again.
    if (!on) {
        // The panel and its picture are made again the next time. It goes
        // from the event loop: this may run inside its own button's release.
        if (BigPlayPanel) {
            BigPlayPanel->hide();
            BigPlayPanel->deleteLater();
        }
        BigPlayPanel = nullptr;
        BigPlayButton = nullptr;
        return;
    }
    // Already shown: nothing to do.
    if (BigPlayPanel) return;
    // A panel laid over the list, with the big button in its middle.
    BigPlayPanel = new TGlass(pnlCenter);
    // A dimmed list: blended, so its smoothed text stays whole beneath.
    BigPlayPanel->SetColor(QColor(147, 149, 151));
    BigPlayPanel->SetStyle(gsBlend);
    BigPlayPanel->SetOpacity(0.55);
    BigPlayButton = new TImageButton(BigPlayPanel);
    BigPlayButton->SetPictures("btn_playbig.png");
    BigPlayButton->resize(122, 122);
    BigPlayButton->setCursor(Qt::PointingHandCursor);
    // The click goes to the logic, which may hide the panel from inside this click.
    BigPlayButton->OnClick = [this] { FLogic->BigPlayClick(); };
    PlaceBigPlay();
    // Shown and raised over the list only after it is placed.
    BigPlayPanel->show();
    BigPlayPanel->raise();
}

void TfrmP2PDownload::PlaceBigPlay() {
    if (!BigPlayPanel) return;
    BigPlayPanel->setGeometry(cxTLDLList->geometry());
    // The 122-pixel button sits 10 pixels up and left of centre: in a 400 by 300 panel at (129,
    // 79).
    BigPlayButton->move(BigPlayPanel->width() / 2 - 61 - 10, BigPlayPanel->height() / 2 - 61 - 10);
}

void TfrmP2PDownload::SetNoticeInset(int pixels) {
    // Lays the controls out again only when the inset changes.
    if (FNoticeInset == pixels) return;
    FNoticeInset = pixels;
    PlaceControls();
}

// ---- drawing the logic's state ------------------------------------------------------

void TfrmP2PDownload::SyncState() {
    // Nothing to draw before CreateControls.
    if (!FTabPage) return;
    const TMainWindowLogic& l = *FLogic;
    const int layout = l.Layout;
    // Updates are held off until the end, so no half-drawn state is painted.
    FTabPage->setUpdatesEnabled(false);

    for (int tab : {TabMyLibrary, TabOthers, TabJustListen}) Tabs[tab]->setEnabled(l.TabPicturesEnabled);
    // The tab pictures are set again only when the selected tab changes.
    if (FShownTabLook != l.SelectedTab) {
        for (int tab : {TabMyLibrary, TabOthers, TabJustListen}) SetTabLook(tab, tab == l.SelectedTab);
        FShownTabLook = l.SelectedTab;
    }
    const TTabPlaces& p = l.TabPlaces;
    // A negative left hides the playing icon.
    imgMenuPlayingIcon->setVisible(p.PlayingIconLeft >= 0);
    if (p.PlayingIconLeft >= 0) imgMenuPlayingIcon->move(p.PlayingIconLeft, 9);
    TabCaptions[TabMyLibrary]->move(p.MyLibraryCaption, 0);
    TabCaptions[TabJustListen]->move(p.JustListenCaption, 0);
    TabCaptions[TabOthers]->move(p.OthersCaption, 0);

    // Layouts 0 and 1 show the playlist controls, 2 the category box without the list, 3 the
    // Change button and the Just listen row.
    BtnChange->setVisible(layout == 3);
    for (QWidget* c :
         {static_cast<QWidget*>(CBoxPlayList), static_cast<QWidget*>(BtnSynchTime), static_cast<QWidget*>(BtnScanDisk),
          static_cast<QWidget*>(BtnSharePlist), static_cast<QWidget*>(BtnEdit)})
        c->setVisible(layout == 1 || layout == 0);
    CBoxFMDJ->setVisible(layout == 2);
    cxTLDLList->setVisible(layout != 2);
    cxTLDLList->setEnabled(l.ListEnabled);
    LblCurrent->setVisible(layout != 3);
    // An empty label falls back to "当前选集:".
    LblCurrent->setText(Q(l.ListLabel.empty() ? "当前选集:" : l.ListLabel));
    const bool justListenPlays = l.PlayingListKind == ListKindJustListen;
    LblPlayFM->setVisible(layout == 3);
    LblPlayFM->setText(justListenPlays ? PlayFMPlayingText : PlayFMIdleText);
    // Fixed to the text's width plus 4 pixels.
    LblPlayFM->setFixedWidth(LblPlayFM->fontMetrics().horizontalAdvance(LblPlayFM->text()) + 4);
    // While Just listen plays, only LblPlayFM's playing text shows.
    LblCurinfo->setVisible(layout == 3 && !justListenPlays);
    LblInfo2->setVisible(layout == 3 && !justListenPlays);

    BtnSynchTime->setEnabled(l.SynchTimeEnabled);
    CBoxPlayList->setEnabled(l.PlayListBoxEnabled);
    BtnChange->setEnabled(l.ChangeEnabled);
    // Enabled only when a scan is hooked in and the logic allows it.
    BtnScanDisk->setEnabled(FScanControl && l.ScanButtonEnabled);
    // Pictures by tag: 1 stop, 2 go on, anything else start; set again only when the tag changes.
    if (FShownScanTag != l.ScanButtonTag) {
        FShownScanTag = l.ScanButtonTag;
        if (l.ScanButtonTag == 1)
            BtnScanDisk->SetPictures("btn_scanstop.png", "btn_scanstop_dwon.png");
        else if (l.ScanButtonTag == 2)
            BtnScanDisk->SetPictures("btn_scangoon.png", "btn_scangoon_dwon.png");
        else
            BtnScanDisk->SetPictures("btn_scan.png", "btn_scan_down.png");
        BtnScanDisk->Repaint();
    }
    // FM playlists of My library only; the player's share button goes with
    // the other transport buttons.
    BtnSharePlist->setEnabled(l.SharePlistEnabled);
    // The strip's share button follows the other transport buttons.
    fraPlayer->SetShareEnabled(l.PlayerButtonsOn);

    // The playlist drop-down, refilled in one go only when the names changed.
    if (FShownNamesRevision != l.PlaylistNamesRevision) {
        FShownNamesRevision = l.PlaylistNamesRevision;
        QStringList names;
        names.reserve(static_cast<qsizetype>(l.PlaylistNames.size()));
        for (const auto& n : l.PlaylistNames) names << Q(n);
        // Blocked so the refill sends no signal of its own.
        const QSignalBlocker block(CBoxPlayList);
        CBoxPlayList->clear();
        CBoxPlayList->addItems(names);
    }
    // Set only when it differs and is in range; -1 leaves no entry shown.
    if (CBoxPlayList->currentIndex() != l.PlaylistIndex && l.PlaylistIndex < CBoxPlayList->count()) {
        const QSignalBlocker block(CBoxPlayList);
        CBoxPlayList->setCurrentIndex(l.PlaylistIndex);
    }
    if (CBoxFMDJ->currentIndex() != l.FMDJIndex) {
        const QSignalBlocker block(CBoxFMDJ);
        CBoxFMDJ->setCurrentIndex(l.FMDJIndex);
    }

    // The captions of the name and singer columns come from the logic.
    FRows->SetCaptions(Q(l.NameCaption), Q(l.SingerCaption));

    PnlInit->setVisible(l.HintBarVisible);
    if (l.HintBarVisible) {
        LabHintInfo->setText(Q(l.HintText));
        BtnSeachInfo->setVisible(l.HintLogButton);
        // Raised over the list it covers.
        PnlInit->raise();
    }

    // Acted on only when Loading changes; the box moves to the offset it has while loading, not
    // the one PlaceControls uses.
    if (FLoadingShown != l.Loading) {
        FLoadingShown = l.Loading;
        ImgLoading->move(LoadingBoxPlace(pnlCenter->size(), LoadingShowOffset));
        ImgLoading->raise();
        // The animation starts or stops with the loading state.
        ShowAnimatedGif(ImgLoading, SkinPicturePath("Loading.gif").toStdString(), l.Loading);
    }
    // Shown or hidden each sync; ShowBigPlay makes the panel only once while it stays shown.
    ShowBigPlay(l.BigPlayShown);

    // A new tab page height moves everything below it.
    if (FTabPage->height() != l.TabPageHeight) PlaceControls();
    // Updates go back on after every change above is made.
    FTabPage->setUpdatesEnabled(true);
}

void TfrmP2PDownload::SyncRows() {
    // The logic already knows the focused row: the view only follows it.
    const QScopedValueRollback syncing(FSyncingRows, true);
    // Rebuilds the view from the logic's playlist.
    FRows->Reset();
    // The focused row is restored only when the new rows still hold it.
    if (FLogic->FocusedRow >= 0 && FLogic->FocusedRow < FRows->rowCount())
        cxTLDLList->setCurrentIndex(FRows->index(FLogic->FocusedRow, TTrackListModel::NameColumn));
}

void TfrmP2PDownload::SyncMarks() {
    const int row = FLogic->FocusedRow;
    // The current row is moved only when it differs; the flag keeps the move from reaching the
    // logic.
    if (row >= 0 && row < FRows->rowCount() && cxTLDLList->currentIndex().row() != row) {
        const QScopedValueRollback syncing(FSyncingRows, true);
        cxTLDLList->setCurrentIndex(FRows->index(row, TTrackListModel::NameColumn));
    }
    // Repaints the rows so the delegate draws the new marks and colours.
    cxTLDLList->viewport()->update();
}

// ---- remembered state ------------------------------------------------------------------

TUserState TfrmP2PDownload::CurrentUserState() {
    // Gathers what is kept for the account: the player's settings, the chosen tab, playlist and
    // category, and the window's place.
    TUserState state;
    const TPlayerLogic& player = fraPlayer->Logic();
    state.Muted = player.FMuted;
    // Muted, the logic's volume is 0: the slider still shows the user's.
    state.Volume = player.FMuted ? fraPlayer->View().SliderLevel() : player.FVolume;
    state.PlayMode = player.FPlayMode;
    // The chosen tab, playlist and category come from the logic, not from the controls.
    state.Tab = FLogic->ChosenTab();
    state.Playlist = FLogic->ChosenPlaylist();
    state.Category = FLogic->FMDJIndex;
    // Maximised or full screen: the place it goes back to.
    const QRect place = isMaximized() || isFullScreen() || isMinimized() ? normalGeometry() : geometry();
    state.Left = place.x();
    state.Top = place.y();
    state.Width = place.width();
    state.Height = place.height();
    return state;
}

void TfrmP2PDownload::RestoreUserState(const TUserState& state) {
    // A negative volume means none was kept: only the play mode is restored, at the current
    // volume, unmuted.
    if (state.Volume >= 0)
        fraPlayer->View().RestoreSettings(state.Volume, state.Muted, state.PlayMode);
    else
        fraPlayer->Logic().RestoreSettings(state.PlayMode, fraPlayer->Logic().FVolume, false);
    // The tab and list choices are restored only before the first show.
    if (!FShownOnce) FLogic->RestoreChoices(state.Tab, state.Playlist, state.Category);
    // No size kept: the window stays where it is.
    if (state.Width <= 0 || state.Height <= 0) return;
    // The kept size is grown to the minimum when smaller.
    const QRect place(state.Left, state.Top, std::max(state.Width, minimumWidth()),
                      std::max(state.Height, minimumHeight()));
    // A place that no screen shows enough of any more (a screen gone, a
    // smaller one): the size is kept and the window opens where it would.
    bool seen = false;
    // Seen when some screen shows at least 100 by 50 pixels of it; a place at x 3000 beside a
    // single 1920-pixel screen shows nothing, so only the size is kept.
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect shown = screen->availableGeometry().intersected(place);
        seen = seen || (shown.width() >= 100 && shown.height() >= 50);
    }
    if (seen) {
        setGeometry(place);
    } else {
        resize(place.size());
        WriteLogSafe("The main window's remembered place is on no screen; it opens where it would");
    }
}

// ---- events --------------------------------------------------------------------------

void TfrmP2PDownload::ApplyWindowMinimum() {
    // The minimum can be set only once the window has a native handle.
    if (windowHandle()) setMinimumSize(ClientMinimum(windowHandle()->frameMargins()));
}

// Each move sets the minimum again from the frame margins.
void TfrmP2PDownload::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // The frame is known only once the window manager has framed the window.
    ApplyWindowMinimum();
}

void TfrmP2PDownload::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The minimum is set again on each show, as on each move.
    ApplyWindowMinimum();
    // The first-show work runs once, and not while the window starts closed to the tray.
    if (FShownOnce || FLogic->ClosedToTray()) return;
    FShownOnce = true;
    fraPlayer->setEnabled(false);
    // The name column takes the list's width less 100, at least 100: a 600-pixel list gives 500.
    cxTLDLList->setColumnWidth(1, std::max(100, cxTLDLList->width() - 100));
    fraPlayer->setEnabled(true);
    // The logic's own first show runs after the columns are sized.
    FLogic->FirstShow();
}

void TfrmP2PDownload::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Runs when the window becomes the active one.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && OnActivated) {
        try {
            // Exceptions are caught here so none leaves Qt's event handler.
            OnActivated();
        } catch (...) {
        }
    }
}

void TfrmP2PDownload::closeEvent(QCloseEvent* event) {
    // Ignored so the window is never closed and destroyed by the close box.
    event->ignore();
    // Closing only hides the window; the tray menu ends the program. Without
    // a tray a hidden window could never come back: closing ends the program.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // The logic ends the program here.
        FLogic->ExitProgram();
        return;
    }
    // The logic learns the window went to the tray before it hides.
    FLogic->CloseToTray();
    hide();
}

void TfrmP2PDownload::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Each resize lays everything out again.
    PlaceControls();
}

bool TfrmP2PDownload::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // Presses and releases on Play are swallowed while the logic does not allow a play click.
    if (fraPlayer && watched == fraPlayer->btnPlayerBtn_Play &&
        (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease))
        return !FLogic->PlayClickAllowed();
    // Events before the list exists get the default handling.
    if (!cxTLDLList) return QWidget::eventFilter(watched, event); // still being built
    // The menu may roll open: it takes keys only from here on.
    if (watched == TrayMenu && type == QEvent::Show) Trace("Menu shown");
    // A tab caption counts only when the left button is released inside it; the event is not
    // consumed.
    if (type == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        for (int tab : {TabMyLibrary, TabOthers, TabJustListen})
            if (watched == TabCaptions[tab] &&
                TabCaptions[tab]->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint()))
                FLogic->TabClick(tab);
    // The tooltip is read from the logic on each hover, so it is current.
    if (watched == BtnSynchTime && type == QEvent::Enter) BtnSynchTime->setToolTip(Q(FLogic->SynchTimeHint()));
    // The hint shows the account's last scan time, read on each hover.
    if (watched == BtnScanDisk && type == QEvent::Enter) BtnScanDisk->SetHint(Q("上次扫描时间：" + ReadScanDiskTime(FLogic->Session().SignedInUserId)));
    if (watched == cxTLDLList->viewport() && type == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(event);
        const QModelIndex index = cxTLDLList->indexAt(me->position().toPoint());
        // A press on empty space gives -1.
        FLogic->RowPressed(index.isValid() ? index.row() : -1);
    }
    // The 10-pixel border zones resize the window, over any child.
    if ((type == QEvent::MouseButtonPress || type == QEvent::MouseMove) && watched->isWidgetType()) {
        // Only widgets in this window count; other top-level windows keep their own mouse
        // handling.
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->window() == this) {
            auto* me = static_cast<QMouseEvent*>(event);
            // Mapped from the global position, so a child's event is measured against this window.
            const QPoint pos = mapFromGlobal(me->globalPosition().toPoint());
            // BorderHitTest gives 0 outside the border zones.
            const int zone = BorderHitTest(pos.x(), pos.y(), width(), height());
            // Only moves with no button pressed change the cursor; FZoneCursor tracks the single
            // override pushed, so it is changed in place and popped once.
            if (type == QEvent::MouseMove && me->buttons() == Qt::NoButton) {
                if (zone && !FZoneCursor) {
                    QGuiApplication::setOverrideCursor(CursorOf(zone));
                    FZoneCursor = true;
                } else if (zone) {
                    QGuiApplication::changeOverrideCursor(CursorOf(zone));
                } else if (FZoneCursor) {
                    QGuiApplication::restoreOverrideCursor();
                    FZoneCursor = false;
                }
            } else if (type == QEvent::MouseButtonPress && zone && me->button() == Qt::LeftButton && windowHandle()) {
                // A left press in a zone hands the resize to the window manager and consumes the
                // press.
                windowHandle()->startSystemResize(EdgesOf(zone));
                return true;
            }
        }
    }
    // Everything else goes on to the default handling.
    return QWidget::eventFilter(watched, event);
}

} // namespace tavimo
