#pragma once
// The Skype windows of the main window: the notice strip over its centre
// panel, the warning dialog and the watch timer tmrLogin, bound to the
// Skype connection.
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class QWidget;

namespace tavimo {

class TFrmShare;
class TFrmWaring;
class TfrmWarnning;
class TSkypeConnection;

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
