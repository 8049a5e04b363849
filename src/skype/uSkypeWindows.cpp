/*
 * Binds the Skype connection's view callbacks to Qt widgets: the notice strip, the warning dialog,
 * the share dialog and the login timer. The constructor fills the connection's View with lambdas
 * that reach these widgets, and the destructor resets View so that the connection calls none of
 * them afterwards. The warning and notice widgets call back into the connection to retry, connect
 * or free the bridge. An event filter on the main window refreshes the notice strip when the
 * window is first shown.
 */
#include "skype/uSkypeWindows.h"

#include "common/Common_Config.h"
#include "common/widgets/CommonWidgets.h"
#include "skype/uFrmWaring.h"
#include "skype/uSkypeConnection.h"
#include "skype/ufrmShare.h"
#include "skype/ufrmWarnning.h"

#include <QEvent>
#include <QWidget>

namespace tavimo {

// share is a QPointer to a dialog that deletes itself on close, so it becomes null once the dialog
// closes, and the next call may open another.
void OpenShareDialog(QPointer<TFrmShare>& share, const TContactList& contacts, IMessenger& messenger,
                     const std::string& text, QWidget* mainWindow, const QPointer<TFrmWaring>& notice, QWidget* centre) {
    // A share asked for while one is open waits for the user to finish it.
    if (share) return;
    auto* dialog = new TFrmShare(contacts, messenger, mainWindow);
    dialog->SetMessage(text);
    // The handler captures QPointers: it does nothing when the notice strip is gone, and it passes
    // a null centre when the panel is gone.
    dialog->FOnSent = [notice, centre = QPointer<QWidget>(centre)](const TSendOutcome& outcome) {
        if (notice)
            notice->ShowNotice(centre, true,
                               QString::fromStdString(ShareOutcomeText(outcome.SentTo.size(), outcome.FailedTo)),
                               outcome.FailedTo.empty() ? TNoticeKind::Success : TNoticeKind::Warning);
    };
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    share = dialog;
    dialog->open();
}

TSkypeWindows::TSkypeWindows(TSkypeConnection& connection, QWidget* mainWindow, QWidget* centrePanel)
    : FConnection(connection),
      FMainWindow(mainWindow),
      FCentre(centrePanel),
      FNotice(new TFrmWaring(centrePanel)),
      FWarning(std::make_unique<TfrmWarnning>()) {
    tmrLogin.setInterval(TSkypeConnection::LoginTimerInterval);
    connect(&tmrLogin, &QTimer::timeout, this, [this] { FConnection.LoginTimerTick(); });

    auto& view = FConnection.View;
    view.ShowNotice = [this](bool show, const std::string& text, bool success) {
        if (FNotice)
            FNotice->ShowNotice(FCentre, show, QString::fromStdString(text),
                                success ? TNoticeKind::Success : TNoticeKind::Warning);
    };
    view.ShowWarning = [this](int code, bool hide) { FWarning->ShowWarning(code, hide); };
    view.HideWarning = [this] { FWarning->hide(); };
    view.ArrowCursor = [this] {
        if (FMainWindow) FMainWindow->unsetCursor();
    };
    view.LoginTimerChanged = [this](bool on) {
        if (on)
            tmrLogin.start();
        else
            tmrLogin.stop();
    };
    view.OpenShare = [this](const std::string& text, const TContactList& contacts) {
        OpenShareDialog(FShare, contacts, FConnection, text, FMainWindow, FNotice, FCentre);
    };
    FWarning->FFreeBridge = [this] { FConnection.FreeBridge(); };
    FWarning->FOnRetry = [this] { FConnection.ConnectSkype(); };
    FWarning->FOnClosed = [this] { FConnection.WarningsEnabled = false; };
    FWarning->FOnDownload = [this] {
        OpenDocument(FWarning.get(), SystemConfig.SkypeDownSkype);
    };
    FNotice->FOnConnect = [this] { FConnection.ConnectSkype(); };
    FNotice->FOnNoticeChanged = [this] {
        if (OnNoticeChanged) OnNoticeChanged(FNotice && FNotice->Shown());
    };
    FMainWindow->installEventFilter(this);
}

TFrmWaring* TSkypeWindows::Notice() const { return FNotice.data(); }

TFrmShare* TSkypeWindows::ShareDialog() const { return FShare.data(); }

// View is reset first, so no callback into this object runs once its destruction begins. Deleting
// through a QPointer that already went null does nothing.
TSkypeWindows::~TSkypeWindows() {
    auto& view = FConnection.View;
    view = TSkypeConnectionView{};
    delete FShare.data();
    if (FMainWindow) FMainWindow->removeEventFilter(this);
}

bool TSkypeWindows::eventFilter(QObject* watched, QEvent* event) {
    // Hiding first clears any notice shown before; the linked notice follows only when the
    // connection is already linked. Later shows pass through untouched.
    if (watched == FMainWindow && FNotice && event->type() == QEvent::Show && !FShownOnce) {
        // First show: the strip tells of a link made before the window came up.
        FShownOnce = true;
        FNotice->ShowNotice(FCentre, false, QString());
        if (FConnection.Linked()) FNotice->ShowNotice(FCentre, true, NoticeAlreadyLinked, TNoticeKind::Success);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tavimo
