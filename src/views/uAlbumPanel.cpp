/*
 * Builds and drives a row tile made of a background, a frame, a cover, three text labels and a
 * playing icon, all children of TAlbumPanel. Each TTilePart turns its mouse events into plain
 * callbacks, which the panel routes to its own Clicked, DoubleClicked and RestoreLook. The title
 * is kept as full text and shortened again by ShowTitle whenever the label's width or font
 * changes. SetPicture prefers the temp-folder copy of an address and falls back to
 * FDefaultPicture, then places the cover and frame with FitCover. A hover picture borrowed from
 * the owner is reparented into the tile and handed back to its home when the tile is destroyed.
 */
#include "views/uAlbumPanel.h"

#include "common/tool.h"
#include "views/TileLogic.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

#include <filesystem>

namespace tavimo {


// The low byte is red, the next is green and the third is blue, so TileColorSelected 0xC5F9FF
// gives QColor(0xFF, 0xF9, 0xC5); bits above the third byte are dropped.
QColor ColorFromBgr(int bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

namespace {

// The subtitle sits 30 px and the detail 50 px below TitleTop.
constexpr int TitleTop = 15;
constexpr int TitleHeight = 24;
constexpr int SmallHeight = 18;

void SetTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    // An unchanged colour skips setPalette, so the RestoreLook call made on every mouse leave
    // costs nothing when the colour is already right.
    if (palette.color(QPalette::WindowText) == color) return;
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

QFont SizedFont(const QFont& base, int pointSize, bool bold) {
    QFont font = base;
    font.setPointSize(pointSize);
    font.setBold(bold);
    return font;
}

} // namespace

// ---------------------------------------------------------------------------

TTilePart::TTilePart(QWidget* parent) : QLabel(parent) {}

// Only a left press arms the click. Accepting every press keeps the event from reaching the parent
// panel.
void TTilePart::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) FPressed = true;
    event->accept();
}

void TTilePart::mouseReleaseEvent(QMouseEvent* event) {
    // A click needs a left press and a left release with the pointer still inside this part, so
    // dragging off the part and releasing cancels it.
    const bool click = FPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    FPressed = false;
    event->accept();
    // The callback runs last, after the state is reset, because the handler may free the tile.
    if (click && OnClick) OnClick();
}

void TTilePart::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    // Unlike a click, this needs no earlier press on this part.
    if (event->button() == Qt::LeftButton && OnDoubleClick) OnDoubleClick();
}

void TTilePart::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (OnMouseMove) OnMouseMove();
}

void TTilePart::leaveEvent(QEvent* event) {
    QLabel::leaveEvent(event);
    if (OnMouseLeave) OnMouseLeave();
}

// ---------------------------------------------------------------------------

TAlbumPanel::TAlbumPanel(QWidget* owner, TTileLook look) : QWidget(owner), FLook(look) {
    const int s = FLook.CoverSize;
    resize(470, 100);
    setAutoFillBackground(true);
    SetColor(TileColorNormal);

    // Sized to the whole tile and lowered beneath the other parts, so clicks on empty space still
    // land on a TTilePart.
    FBackground = new TTilePart(this);
    FBackground->setGeometry(rect());
    FBackground->lower();

    FFrame = new TTilePart(this);
    // The frame is the box plus 2 px on each side; SetPicture moves it to fit the fitted cover.
    FFrame->setGeometry(CoverBoxLeft, CoverBoxTop, s + 4, s + 4);

    FCover = new TTilePart(this);
    FCover->setGeometry(CoverBoxLeft, CoverBoxTop, s, s);
    // The pixmap is stretched to whatever geometry FitCover later gives the label.
    FCover->setScaledContents(true);
    // Moves without a pressed button must reach OnMouseMove, because they drive the owner's hover
    // picture.
    FCover->setMouseTracking(true);

    // The cover box starts at 10 and has a 10 px gap after it, so with the default 80 px cover the
    // text starts at 100.
    const int textLeft = s + 20;
    FTitleLabel = new TTilePart(this);
    // This leaves an 85 px right margin, so a 470 px tile gets a 385 px title label.
    FTitleLabel->setGeometry(textLeft, TitleTop, width() - 85, TitleHeight);
    FTitleLabel->setFont(SizedFont(font(), 12, true));
    SetTextColor(FTitleLabel, QColor(0x33, 0x33, 0x33));
    FTitleLabel->setText("MusicName");

    FSubtitleLabel = new TTilePart(this);
    FSubtitleLabel->setGeometry(textLeft, TitleTop + 30, width() - 85, SmallHeight);
    FSubtitleLabel->setFont(SizedFont(font(), 9, false));
    SetTextColor(FSubtitleLabel, QColor(0x66, 0x66, 0x66));
    FSubtitleLabel->setText("Artist");

    FDetailLabel = new TTilePart(this);
    FDetailLabel->setGeometry(textLeft, TitleTop + 50, 240, SmallHeight);
    FDetailLabel->setFont(SizedFont(font(), 9, false));
    SetTextColor(FDetailLabel, QColor(0x66, 0x66, 0x66));

    FPlayingIcon = new QLabel(this);
    FPlayingIcon->move(width() - 20, 0);
    FPlayingIcon->hide();

    // Clicks on these five parts go to the tile's handlers. The detail label is not in this loop,
    // and its parts accept their events, so a click on it reaches no handler.
    for (TTilePart* part : {FBackground, FFrame, FCover, FTitleLabel, FSubtitleLabel}) {
        part->OnClick = [this] { Clicked(); };
        part->OnDoubleClick = [this] { DoubleClicked(); };
    }
    for (TTilePart* part : {FBackground, FFrame, FCover, FTitleLabel, FSubtitleLabel, FDetailLabel})
        part->OnMouseLeave = [this] { RestoreLook(); };
    // Only the cover reports mouse moves, so the hover handler fires only over the picture.
    FCover->OnMouseMove = [this] {
        if (FOnCoverHover) FOnCoverHover(*this);
    };
}

TAlbumPanel::~TAlbumPanel() {
    // Any SetPicture call made during teardown returns at once.
    FDestroying = true;
    // This must run before QWidget's destructor deletes the children; otherwise the borrowed
    // picture would be deleted with the tile.
    ForgetHoverImage();
}

void TAlbumPanel::ForgetHoverImage() {
    // It does nothing when the picture is gone or another tile has already taken it over by
    // reparenting.
    if (!FHoverImage || FHoverImage->parentWidget() != this) return;
    // The handlers capture this tile, so they are cleared before the picture leaves it.
    FHoverImage->OnClick = nullptr;
    FHoverImage->OnDoubleClick = nullptr;
    FHoverImage->hide();
    // If the home widget is gone, the QPointer is null and the picture becomes parentless but
    // stays hidden.
    FHoverImage->setParent(FHoverHome);
    FHoverImage = nullptr;
}

void TAlbumPanel::SetTitle(const std::string& text) {
    FTitle = text;
    ShowTitle();
}

void TAlbumPanel::ShowTitle() {
    // The label follows the tile's width at once, also while the tile is
    // hidden and its resize event is still pending.
    FTitleLabel->resize(width() - 85, FTitleLabel->height());
    const QFontMetrics metrics(FTitleLabel->font());
    // The string is read as UTF-8 and turned into UTF-32, so ShortenTitle cuts between whole code
    // points.
    const std::u32string wide = QString::fromStdString(FTitle).toStdU32String();
    // Each candidate is measured with the label's current font; a title wider than the label comes
    // back as a prefix ending in "...".
    const std::u32string shown = ShortenTitle(wide, FTitleLabel->width(), [&metrics](const std::u32string& part) {
        return metrics.horizontalAdvance(QString::fromStdU32String(part));
    });
    FTitleLabel->setText(QString::fromStdU32String(shown));
}

void TAlbumPanel::SetSubtitle(const std::string& text) {
    FSubtitle = text;
    // The subtitle is not shortened; the label clips it.
    FSubtitleLabel->setText(QString::fromStdString(text));
}

void TAlbumPanel::SetDetail(const std::string& text) {
    FDetail = text;
    FDetailLabel->setText(QString::fromStdString(text));
    // The detail label is sized to its text, which replaces the 240 px width set in the
    // constructor.
    FDetailLabel->adjustSize();
}

void TAlbumPanel::SetTitleFont(const QFont& font) {
    FTitleLabel->setFont(font);
    // Character widths change with the font, so the shortening is done again.
    ShowTitle();
}

void TAlbumPanel::SetTitleTop(int y) { FTitleLabel->move(FTitleLabel->x(), y); }

void TAlbumPanel::SetSubtitleTop(int y) { FSubtitleLabel->move(FSubtitleLabel->x(), y); }

void TAlbumPanel::SetPicture(const std::string& addressOrPath) {
    if (FDestroying) return;
    // The address is recorded even when nothing loads, so OnPictureReady can match a later
    // download to this tile.
    FPictureAddress = addressOrPath;
    QPixmap picture;
    bool loaded = false;
    const std::string cached = PictureCachePath(TempFolder(), addressOrPath);
    if (IsFilledFile(cached)) {
        FPictureAddress = cached;
        loaded = picture.load(QString::fromStdString(cached));
    }
    // A cached file that is no picture falls back to the default one, so the
    // tile never stays blank.
    if (!loaded && !FDefaultPicture.empty()) loaded = picture.load(QString::fromStdString(FDefaultPicture));
    // With no picture loaded, the cover and frame keep their old pixmap and geometry.
    if (!loaded) return;

    FCover->setPixmap(picture);
    const int s = FLook.CoverSize;
    const TCoverPlacement place = FitCover(picture.width(), picture.height(), s);
    // The cover label takes the fitted rectangle, and scaled contents stretch the pixmap to it.
    FCover->setGeometry(place.Left, place.Top, place.Width, place.Height);

    if (!FLook.CoverFramed) {
        FFrame->hide();
        return;
    }
    // The frame has a 2 px border on each side, so an 80x60 cover gets an 84x64 frame placed 2 px
    // above and to the left of it.
    const int w = place.Width + 4, h = place.Height + 4;
    QPixmap frame(w, h);
    frame.fill(Qt::transparent);
    {
        QPainter painter(&frame);
        painter.setPen(palette().color(QPalette::Disabled, QPalette::WindowText));
        // The w-1 and h-1 sizes keep each 1 px outline inside the pixmap: a darker outer line,
        // then a white one inside it.
        painter.drawRect(0, 0, w - 1, h - 1);
        painter.setPen(Qt::white);
        painter.drawRect(1, 1, w - 3, h - 3);
    }
    FFrame->setGeometry(place.Left - 2, place.Top - 2, w, h);
    FFrame->setPixmap(frame);
    FFrame->show();
    // The frame goes under the cover, so only its border shows around the picture.
    FFrame->stackUnder(FCover);
}

// Unlike SetPicture, this keeps the cover's current geometry and does not fit or frame again.
void TAlbumPanel::LoadCachedPicture(const std::string& path) {
    FPictureAddress = path;
    if (!IsFilledFile(path)) return;
    QPixmap picture;
    if (picture.load(QString::fromStdString(path))) FCover->setPixmap(picture);
}

void TAlbumPanel::SetPlaying(bool playing) {
    // Repeated calls with the same state do not reload the icon.
    if (playing == FPlaying) return;
    FPlaying = playing;
    if (!playing) {
        FPlayingIcon->hide();
        return;
    }
    const QString path = QString::fromStdString(ImagesFolder() + "Icon_list_playing.png");
    QPixmap icon;
    if (!icon.load(path)) return;
    FPlayingIcon->setPixmap(icon);
    FPlayingIcon->resize(icon.size());
    // The icon is centred vertically, then moved 5 px lower: a 16 px icon on a 100 px tile lands
    // at y 47.
    FPlayingIcon->move(width() - 20, (height() - icon.height()) / 2 + 5);
    FPlayingIcon->show();
    FPlayingIcon->raise();
}

void TAlbumPanel::SetClickHandler(THandler handler) { FOnClick = std::move(handler); }

void TAlbumPanel::SetDoubleClickHandler(THandler handler) { FOnDoubleClick = std::move(handler); }

void TAlbumPanel::SetCoverHoverHandler(THandler handler) { FOnCoverHover = std::move(handler); }

void TAlbumPanel::PlaceHoverImage(TTilePart* image) {
    if (!image) return;
    if (image->parentWidget() != this) {
        // Remember where the picture lives when no tile holds it.
        auto* previous = qobject_cast<TAlbumPanel*>(image->parentWidget());
        // A picture coming from another tile inherits that tile's home, so the home stays the
        // original owner widget and never a tile that may be freed.
        FHoverHome = previous ? previous->FHoverHome : QPointer<QWidget>(image->parentWidget());
        image->setParent(this);
    }
    FHoverImage = image;
    image->setGeometry(FCover->geometry());
    image->setAttribute(Qt::WA_TranslucentBackground);
    // The handlers are set again on each placement so they point at the current tile;
    // ForgetHoverImage clears them.
    image->OnClick = [this] { Clicked(); };
    image->OnDoubleClick = [this] { DoubleClicked(); };
    image->raise();
    image->show();
}

void TAlbumPanel::SetColor(int bgr) {
    FColor = bgr;
    QPalette palette = this->palette();
    if (palette.color(QPalette::Window) == ColorFromBgr(bgr)) return;
    palette.setColor(QPalette::Window, ColorFromBgr(bgr));
    setPalette(palette);
}

void TAlbumPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Resize events can come before the constructor has made the parts, and the background is the
    // first part made.
    if (!FBackground) return;
    // Background fills the tile; labels keep their right margin; the playing
    // icon stays at the right edge.
    FBackground->setGeometry(rect());
    FTitleLabel->resize(width() - 85, FTitleLabel->height());
    FSubtitleLabel->resize(width() - 85, FSubtitleLabel->height());
    FPlayingIcon->move(width() - 20, FPlayingIcon->y());
    ShowTitle();
}

// This is reached only by events that no child accepted, and it needs no earlier press, only a
// left release inside the tile.
void TAlbumPanel::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Clicked();
}

void TAlbumPanel::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton) DoubleClicked();
}

void TAlbumPanel::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    RestoreLook();
}

void TAlbumPanel::RestoreLook() {
    // Tag 1 marks the selected tile (see the owner's SelectTile), so leaving a tile keeps the
    // selection colour.
    const int wanted = Tag == 1 ? TileColorSelected : TileColorNormal;
    if (FColor != wanted) SetColor(wanted);
    SetTextColor(FTitleLabel, Qt::black);
    SetTextColor(FSubtitleLabel, QColor(0x66, 0x66, 0x66));
}

void TAlbumPanel::Clicked() {
    // The handler may free the tile (an owner switching views): copy it first.
    THandler handler = FOnClick;
    if (handler) handler(*this);
}

void TAlbumPanel::DoubleClicked() {
    THandler handler = FOnDoubleClick;
    if (handler) handler(*this);
}

} // namespace tavimo
