#pragma once
// The Skype windows of the main window: the notice strip over its centre
// panel, the warning dialog and the watch timer tmrLogin, bound to the
// Skype connection.
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "messenger/Messenger.h"

#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace tavimo {

class TFrmShare;
class TFrmWaring;
class TfrmWarnning;
class TSkypeConnection;

// Opens the share dialog for text over mainWindow, one at a time (share holds
// the open one), and tells its outcome in notice over centre. Any messenger's
// windows share it.
void OpenShareDialog(QPointer<TFrmShare>& share, const TContactList& contacts, IMessenger& messenger,
                     const std::string& text, QWidget* mainWindow, const QPointer<TFrmWaring>& notice, QWidget* centre);

class TSkypeWindows : public QObject {
    Q_OBJECT
public:
    // connection outlives this object.
    TSkypeWindows(TSkypeConnection& connection, QWidget* mainWindow, QWidget* centrePanel);
    ~TSkypeWindows() override;

    TFrmWaring* Notice() const;
    TfrmWarnning* Warning() const { return FWarning.get(); }
    // The share dialog while it is open (window-modal over the main window).
    TFrmShare* ShareDialog() const;
    QTimer tmrLogin;
    // The notice strip came or went: the main window moves its list below it.
    std::function<void(bool shown)> OnNoticeChanged;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TSkypeConnection& FConnection;
    QPointer<QWidget> FMainWindow;
    QPointer<QWidget> FCentre;
    QPointer<TFrmWaring> FNotice;
    std::unique_ptr<TfrmWarnning> FWarning;
    QPointer<TFrmShare> FShare;
    bool FShownOnce = false;
};

} // namespace tavimo
