#pragma once
// TfrmWarnning: the warning dialog that explains how to install Skype (code
// 0 or 2) or how to allow the program's access to it (code 1).
#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;

namespace tavimo {

class TfrmWarnning : public QDialog {
    Q_OBJECT
public:
    explicit TfrmWarnning(QWidget* parent = nullptr);

    static constexpr int DialogWidth = 454;
    static constexpr int MissingHeight = 340;
    static constexpr int AllowHeight = 530;

    // Chooses the page by code and shows or hides the dialog; other codes
    // change nothing.
    void ShowWarning(int code, bool hide);
    // "重试": closes the dialog, frees the Skype bridge, then FOnRetry.
    void RetryClick();

    std::function<void()> FOnRetry;
    // The user closed it: the connection's warnings stop.
    std::function<void()> FOnClosed;
    std::function<void()> FFreeBridge;
    // The Skype download page (link "下载").
    std::function<void()> FOnDownload;

    QWidget* pnlTip1 = nullptr; // Skype missing
    QWidget* pnlTip2 = nullptr; // allow access
    QPushButton* pBtn_ReTry = nullptr;
    QLabel* LblDownload = nullptr;

protected:
    // Every way of closing the dialog ends here.
    void done(int result) override;
    void showEvent(QShowEvent* event) override;

private:
    QLabel* FBands[2] = {};       // the pages' header bands
    QLabel* FPrompt = nullptr;    // Skype's access prompt, as it looks
    bool FPicturesPlaced = false;
};

} // namespace tavimo
