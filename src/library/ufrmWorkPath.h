#pragma once
// TFrmWorkPath: the scan folder editor. All drives or a list of own folders
// shown as tiles. Borderless, so the options dialog and the first-run guide
// embed it; they call Validate() before they accept and Save() after.
#include <QWidget>

#include <functional>
#include <string>

#include "library/uScanFolders.h"

class QFrame;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QVBoxLayout;

namespace tavimo {

class TFrmWorkPath : public QWidget {
    Q_OBJECT
public:
    // The folders of account.
    explicit TFrmWorkPath(const std::string& account, QWidget* parent = nullptr);

    // Shows "扫描库文件位置不能为空！" and answers false for an empty list
    // of own folders.
    bool Validate();
    // BtnOK's action: saves the choice and the list, then OnClose. false
    // (and the editor stays) when the list file could not be written.
    bool Save();

    TScanFolders& Folders() { return FFolders; }
    int Selected() const { return FSelected; }
    void Select(int index);

    // The folder picker ("选择扫描文件路径！"); an empty answer is a
    // cancelled choice. The information box for the editor's messages.
    // Both replaceable, so the editor is driven without modal windows.
    std::function<QString()> BrowseForFolder;
    std::function<void(const QString& text)> ShowMessage;
    std::function<void()> OnClose;

    QRadioButton* RbtnAllpath = nullptr;
    QRadioButton* RbtnDesignPath = nullptr;
    QScrollArea* ScbxPath = nullptr;
    QPushButton* BtnAdd = nullptr;
    QPushButton* BtnDel = nullptr;
    QPushButton* BtnOK = nullptr;
    // The tiles, in list order.
    std::vector<QFrame*> Tiles;

    void AddClick();
    void DelClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ChoiceChanged();
    void RebuildTiles();

    std::string FAccount;
    TScanFolders FFolders;
    int FSelected = -1;
    QWidget* FTileHost = nullptr;
    QVBoxLayout* FTileLayout = nullptr;
};

} // namespace tavimo
