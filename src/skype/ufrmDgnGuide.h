#pragma once
// TFrmDgnGuide: the first-run guide "使用向导". Step 1 picks the folders to
// scan, step 2 links the program to Skype through a connection worker of its
// own, step 3 ends the guide. It cannot be closed until it is finished.
#include "library/uSetOption.h"
#include "library/ufrmWorkPath.h"
#include "skype/uSkypeConnection.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QPushButton;

namespace tavimo {

inline constexpr const char* GuideNextText = "下一步";
inline constexpr const char* GuideSkipText = "跳过";
inline constexpr const char* GuideFinishText = "完成";

// The guide's timings; tests shorten them.
struct TGuideTimings {
    int CountdownIntervalMs = 1000; // TmrSypeOut
    TSkypeWaits Worker;             // the connection worker's waits
};

class TFrmDgnGuide : public QDialog {
    Q_OBJECT
public:
    // account: the signed-in account, whose scan folders step 1 picks; link:
    // the Skype link step 2 makes, which outlives the guide.
    TFrmDgnGuide(std::string account, TSkypeConnection& link, QWidget* parent = nullptr, TGuideTimings timings = {});
    ~TFrmDgnGuide() override;

    static constexpr int ClientWidth = 462;
    static constexpr int ClientHeight = 558;
    static constexpr int CountdownStart = 20;
    static constexpr int WorkerAttemptLimit = 15000;

    int Step() const { return FStep; }
    bool SkypeLinked() const { return FSkypeLinked; }
    // The worker the guide started last (none before step 2).
    const std::shared_ptr<TSkypeInitThread>& Worker() const { return FWorker; }
    // The Skype page shown now, if any.
    QWidget* SkypePage() const { return FSkypePage; }
    TFrmWorkPath* WorkPath() const { return FWorkPath; }

    void BtnNextClick();
    // The trying page's callbacks.
    void OnBridgeCreated();
    void OnBridgeFailed();
    // "重试" of the Skype-missing page: a new trying page and a new worker.
    void RetryClick();

    QLabel* ImgTop = nullptr;
    QWidget* PnlGuide_Scan = nullptr;
    QWidget* pnlSkype_Skype = nullptr;
    QWidget* pnlComp_Finish = nullptr;
    QLabel* LblSiteLink = nullptr;
    QPushButton* BtnNext = nullptr;
    QTimer TmrSypeOut;

    // The site link's action; replaceable so tests open no browser.
    std::function<void(const std::string& address)> OpenSite;

    // An account that chose XMPP gives its XMPP account in step 2 instead of
    // linking Skype.
    bool XmppStep() const { return FXmpp; }
    // "测试连接" of that page, and the account given (saved by then, with
    // the password typed, for the keyring); set before the guide shows.
    std::function<void(const TMessengerOptions&, std::function<void(const std::string&)>)> TestConnection;
    std::function<void(const TMessengerOptions&)> XmppAccountGiven;

signals:
    // BtnNext's caption changed (every countdown figure included).
    void CaptionChanged(const QString& caption);
    // A Skype page was placed in the Skype panel.
    void PagePlaced(QWidget* page);

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void ApplyStep();
    void SetCaption(const QString& caption);
    void CountdownTick();
    void WorkerDone(bool linked);
    // The released worker read the Skype user.
    void UserStep();
    // Replaces the Skype panel's page; the old page goes when control is back
    // in the event loop, as it may be the one reporting now.
    template <class TPage>
    TPage* PlacePage();
    void SetHeader(const char* picture);

    // Step 2 with XMPP: the account typed is kept, or the step skipped.
    void XmppNext();

    const std::string FAccount;
    TSkypeConnection& FLink;
    bool FXmpp = false;
    TGuideTimings FTimings;
    int FStep = 0;
    int FCountdown = CountdownStart;
    bool FSkypeLinked = false;
    bool FFinished = false;
    // A worker of an earlier try keeps itself alive until it ends.
    std::shared_ptr<TSkypeInitThread> FWorker;
    QPointer<QWidget> FSkypePage;
    QPointer<TFrmWorkPath> FWorkPath;
};

// Makes the guide and shows it modally over parent; it is gone on return.
// prepare, when given, sets the guide's hooks before it shows.
void ShowGuide(const std::string& account, TSkypeConnection& link, QWidget* parent,
               const std::function<void(TFrmDgnGuide&)>& prepare = {});

} // namespace tavimo
