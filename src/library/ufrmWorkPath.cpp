/*
 * Builds the scan folder editor. Two radio buttons choose between all drives and own folders, and
 * the own folders appear as tiles in a scroll area. FFolders is loaded once in the constructor and
 * holds the choice and the list. Each change to the list goes through FFolders and then
 * RebuildTiles, which recreates every tile from FFolders.Paths. A click on any part of a tile
 * selects it by index through eventFilter, and DelClick removes the selected one. Save writes
 * FFolders and only then calls OnClose.
 */
#include "library/ufrmWorkPath.h"

#include "common/tool.h"
#include "controls/uSkin.h"

#include <QEvent>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tavimo {

namespace {
QString Q(const std::string& text) { return QString::fromStdString(text); }
constexpr int TileHeight = 60;
const char* const TileColour = "#ffffff";
const char* const SelectedColour = "#fff9c5"; // light yellow
} // namespace

TFrmWorkPath::TFrmWorkPath(const std::string& account, QWidget* parent) : QWidget(parent), FAccount(account) {
    resize(460, 250);
    RbtnAllpath = new QRadioButton("全盘搜索", this);
    RbtnDesignPath = new QRadioButton("自定义搜索位置", this);
    RbtnAllpath->setGeometry(12, 8, 200, 22);
    RbtnDesignPath->setGeometry(12, 32, 200, 22);
    ScbxPath = new QScrollArea(this);
    ScbxPath->setGeometry(12, 58, 340, 184);
    ScbxPath->setWidgetResizable(true);
    FTileHost = new QWidget;
    FTileLayout = new QVBoxLayout(FTileHost);
    FTileLayout->setContentsMargins(0, 0, 0, 0);
    FTileLayout->setSpacing(1); // the raised line between two tiles
    // The stretch stays last, so the tiles, inserted before it, sit at the top of the scroll area.
    FTileLayout->addStretch();
    ScbxPath->setWidget(FTileHost);
    BtnAdd = new QPushButton("添加(A)", this);
    BtnDel = new QPushButton("删除(R)", this);
    BtnOK = new QPushButton("确定", this);
    BtnAdd->setGeometry(364, 58, 84, 26);
    BtnDel->setGeometry(364, 92, 84, 26);
    BtnOK->setGeometry(364, 216, 84, 26);
    BtnOK->hide();
    connect(BtnAdd, &QPushButton::clicked, this, [this] { AddClick(); });
    connect(BtnDel, &QPushButton::clicked, this, [this] { DelClick(); });
    connect(BtnOK, &QPushButton::clicked, this, [this] { Save(); });
    connect(RbtnAllpath, &QRadioButton::toggled, this, [this] { ChoiceChanged(); });
    connect(RbtnDesignPath, &QRadioButton::toggled, this, [this] { ChoiceChanged(); });

    // Default picker and message box; both are replaced when the editor is driven without modal
    // windows.
    BrowseForFolder = [this] { return QFileDialog::getExistingDirectory(this, "选择扫描文件路径！"); };
    ShowMessage = [this](const QString& text) { QMessageBox::information(this, "提示", text); };

    FFolders.Load(FAccount);
    (FFolders.OwnFolders ? RbtnDesignPath : RbtnAllpath)->setChecked(true);
    // The constructor connects the toggled signals before setChecked, so ChoiceChanged already ran
    // once; the explicit call also covers the case where the checked button did not change.
    RebuildTiles();
    ChoiceChanged();
}

void TFrmWorkPath::ChoiceChanged() {
    // Both buttons' toggled signals fire on one switch; each call reads the same checked state, so
    // the second one repeats the result.
    FFolders.OwnFolders = RbtnDesignPath->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(ScbxPath), static_cast<QWidget*>(BtnAdd), static_cast<QWidget*>(BtnDel)})
        w->setEnabled(FFolders.OwnFolders);
    ScbxPath->setBackgroundRole(FFolders.OwnFolders ? QPalette::Base : QPalette::Window);
}

void TFrmWorkPath::RebuildTiles() {
    // Deleting a tile frees its labels as well and takes it out of FTileLayout, leaving only the
    // stretch.
    for (QFrame* tile : Tiles) delete tile;
    Tiles.clear();
    const QPixmap picture = LoadSkinPicture("folder_music.png");
    QFont titleFont("微软雅黑");
    titleFont.setPointSize(12);
    titleFont.setBold(true);
    for (std::size_t i = 0; i < FFolders.Paths.size(); ++i) {
        const std::string& path = FFolders.Paths[i];
        auto* tile = new QFrame(FTileHost);
        tile->setFixedHeight(TileHeight);
        tile->setFrameShape(QFrame::StyledPanel);
        tile->setFrameShadow(QFrame::Raised);
        tile->setAutoFillBackground(true);
        auto* icon = new QLabel(tile);
        icon->setPixmap(picture.scaled(45, 45, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        icon->setGeometry(8, 7, 45, 45);
        auto* title = new QLabel(Q(FolderTitle(path)), tile);
        title->setTextFormat(Qt::PlainText);
        title->setFont(titleFont);
        title->setGeometry(62, 6, 270, 24);
        auto* full = new QLabel(Q(path), tile);
        full->setTextFormat(Qt::PlainText);
        full->setGeometry(62, 35, 270, 18);
        for (QWidget* w : {static_cast<QWidget*>(tile), static_cast<QWidget*>(icon), static_cast<QWidget*>(title),
                           static_cast<QWidget*>(full)}) {
            w->installEventFilter(this);
            // A click on the frame or on any of its labels carries the same index into
            // eventFilter.
            w->setProperty("tileIndex", static_cast<int>(i));
        }
        // Inserting at i keeps list order ahead of the stretch.
        FTileLayout->insertWidget(static_cast<int>(i), tile);
        Tiles.push_back(tile);
    }
    // A selection that is still in range is kept. For example, selection 2 survives a rebuild with
    // 3 tiles, but becomes -1 with 2 tiles.
    Select(FSelected < static_cast<int>(Tiles.size()) ? FSelected : -1);
}

void TFrmWorkPath::Select(int index) {
    FSelected = index;
    for (std::size_t i = 0; i < Tiles.size(); ++i)
        Tiles[i]->setStyleSheet(
            QString("QFrame { background: %1; }").arg(static_cast<int>(i) == index ? SelectedColour : TileColour));
}

bool TFrmWorkPath::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        const QVariant index = watched->property("tileIndex");
        // Widgets without the property give an invalid QVariant and are ignored. The event is
        // passed on either way, so the press still reaches the widget.
        if (index.isValid()) Select(index.toInt());
    }
    return QWidget::eventFilter(watched, event);
}

void TFrmWorkPath::AddClick() {
    // With no picker set, the request is the empty text, as with a cancelled choice. Only a
    // Duplicate outcome stops the rebuild.
    const QString chosen = BrowseForFolder ? BrowseForFolder() : QString();
    if (FFolders.Add(chosen.toStdString()) == TScanFolders::Duplicate) {
        if (ShowMessage) ShowMessage(DuplicateFolderText);
        return;
    }
    RebuildTiles();
}

void TFrmWorkPath::DelClick() {
    if (!FFolders.Remove(FSelected)) {
        if (ShowMessage) ShowMessage(NoFolderSelectedText);
        return;
    }
    // The remaining indexes have shifted, so the selection is cleared rather than pointing at the
    // next folder.
    FSelected = -1;
    RebuildTiles();
}

bool TFrmWorkPath::Validate() {
    if (FFolders.Valid()) return true;
    if (ShowMessage) ShowMessage(EmptyFolderListText);
    return false;
}

bool TFrmWorkPath::Save() {
    // When the write fails, OnClose does not run and the editor stays open.
    if (!FFolders.Save(FAccount)) return false;
    if (OnClose) OnClose();
    return true;
}

} // namespace tavimo
