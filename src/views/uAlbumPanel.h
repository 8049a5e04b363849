#pragma once
// TAlbumPanel: a row-shaped tile with a cover picture on the left, a bold
// title and two smaller lines of text, an optional "playing" icon at the right
// edge, and click handlers shared by all its parts. Used by the list browser
// and the scan-folder editor.
#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <any>
#include <functional>
#include <string>

namespace tavimo {

// A tile's look: the side of the square cover box and whether the cover
// gets a frame.
struct TTileLook {
    int CoverSize = 80;
    bool CoverFramed = true;
};

// Colours as the tiles' owners use them, in the 0x00BBGGRR form.
inline constexpr int TileColorNormal = 0xFFFFFF;
inline constexpr int TileColorSelected = 12974591; // 0xC5F9FF, a pale yellow
QColor ColorFromBgr(int bgr);

// One part of a tile (or the owner's hover picture): a label that reports
// clicks, double clicks, mouse moves and the mouse leaving it.
class TTilePart : public QLabel {
    Q_OBJECT
public:
    explicit TTilePart(QWidget* parent = nullptr);

    std::function<void()> OnClick;
    std::function<void()> OnDoubleClick;
    std::function<void()> OnMouseMove;
    std::function<void()> OnMouseLeave;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool FPressed = false;
};

class TAlbumPanel : public QWidget {
    Q_OBJECT
public:
    using THandler = std::function<void(TAlbumPanel&)>;

    explicit TAlbumPanel(QWidget* owner = nullptr, TTileLook look = {});
    ~TAlbumPanel() override;

    // The title is shortened to the title label's width with its own font.
    void SetTitle(const std::string& text);
    void SetSubtitle(const std::string& text);
    void SetDetail(const std::string& text);
    void SetTitleFont(const QFont& font);
    void SetTitleTop(int y);
    void SetSubtitleTop(int y);

    // Looks for the picture's file in the temp folder (by the address's last
    // segment), else loads FDefaultPicture; then fits, centres and frames the
    // cover. A picture that cannot be loaded leaves the cover as it was.
    void SetPicture(const std::string& addressOrPath);
    // Puts a downloaded picture into the cover as it is placed now.
    void LoadCachedPicture(const std::string& path);

    // The record the tile shows; owners keep a copy here so the tile never
    // points into a collection that a later load replaces.
    void SetData(std::any record) { FData = std::move(record); }
    const std::any& Data() const { return FData; }
    template <class T>
    const T* DataAs() const {
        return std::any_cast<T>(&FData);
    }

    void SetPlaying(bool playing);
    bool Playing() const { return FPlaying; }

    void SetClickHandler(THandler handler);
    void SetDoubleClickHandler(THandler handler);
    void SetCoverHoverHandler(THandler handler);
    // Lays the owner's hover picture over the cover; it takes over the cover's
    // click and double-click handlers. When the tile goes away the picture is
    // handed back to the widget it came from, hidden.
    void PlaceHoverImage(TTilePart* image);

    int Color() const { return FColor; }
    void SetColor(int bgr);
    int Tag = 0;
    int FKind = 0;
    // Path of the picture used when no downloaded one exists; set by the owner.
    std::string FDefaultPicture;

    const std::string& Title() const { return FTitle; }
    const std::string& Subtitle() const { return FSubtitle; }
    const std::string& Detail() const { return FDetail; }
    const std::string& PictureAddress() const { return FPictureAddress; }

    QLabel* TitleLabel() const { return FTitleLabel; }
    QLabel* SubtitleLabel() const { return FSubtitleLabel; }
    QLabel* DetailLabel() const { return FDetailLabel; }
    TTilePart* Cover() const { return FCover; }
    TTilePart* Frame() const { return FFrame; }
    TTilePart* Background() const { return FBackground; }
    QLabel* PlayingIcon() const { return FPlayingIcon; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    const TTileLook FLook;
    void ShowTitle();
    void RestoreLook();
    void Clicked();
    void DoubleClicked();
    void ForgetHoverImage();

    TTilePart* FBackground = nullptr;
    TTilePart* FFrame = nullptr;
    TTilePart* FCover = nullptr;
    TTilePart* FTitleLabel = nullptr;
    TTilePart* FSubtitleLabel = nullptr;
    TTilePart* FDetailLabel = nullptr;
    QLabel* FPlayingIcon = nullptr;

    std::string FTitle, FSubtitle, FDetail;
    std::any FData;
    std::string FPictureAddress;
    bool FPlaying = false;
    bool FDestroying = false;
    int FColor = TileColorNormal;
    THandler FOnClick, FOnDoubleClick, FOnCoverHover;
    QPointer<TTilePart> FHoverImage;
    QPointer<QWidget> FHoverHome;
};

} // namespace tavimo
