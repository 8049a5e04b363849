#pragma once
// The four pages of the guide's Skype step: trying to link, Skype missing,
// allow the access in Skype, linked. Each is made new whenever the guide
// shows it, as a borderless 420 x 270 child of the guide's Skype panel.
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "library/uSetOption.h"

class QLabel;
class QLineEdit;
class QMovie;
class QPushButton;

namespace tavimo {

// What the pages have in common: size, background picture and colour.
class TSkypeGuidePage : public QWidget {
    Q_OBJECT
public:
    static constexpr int PageWidth = 420;
    static constexpr int PageHeight = 270;

protected:
    explicit TSkypeGuidePage(QWidget* parent);
    void paintEvent(QPaintEvent* event) override;
    // A title, and the lines of text under it, at the page's left margin.
    QLabel* AddTitle(const QString& text, int x, int y);
    QLabel* AddLine(const QString& text, int x, int y, int width = 360);
};

// "尝试关联Skype": hears the connection worker's attach step.
class TFrmTryCnnSkype : public TSkypeGuidePage {
    Q_OBJECT
public:
    explicit TFrmTryCnnSkype(QWidget* parent);
    // The worker's attach step: 0 the bridge was made, 1 making it failed.
    void ConnectStep(int step);

    // 0: the bridge was made; 1: making it failed.
    std::function<void()> OnBridgeCreated;
    std::function<void()> OnBridgeFailed;

    QLabel* ImgTrying = nullptr;
    QMovie* Animation = nullptr;
    bool Animating() const;
};

// "检测到还未安装Skype": download and retry.
class TFrmNoInstlSkype : public TSkypeGuidePage {
    Q_OBJECT
public:
    explicit TFrmNoInstlSkype(QWidget* parent);

    // The Skype download page; replaceable so tests open no browser.
    std::function<void()> OnDownload;
    std::function<void()> OnRetry;

    QPushButton* BtnDownLoad = nullptr;
    QPushButton* BtnRetry = nullptr;
};

// "即将完成关联": how to allow the access, with the prompt's picture.
class TFrmAbortInstlSype : public TSkypeGuidePage {
    Q_OBJECT
public:
    explicit TFrmAbortInstlSype(QWidget* parent);
    QLabel* ImgPrompt = nullptr;
};

// "关联成功".
class TfrmCnnSkypeScc : public TSkypeGuidePage {
    Q_OBJECT
public:
    explicit TfrmCnnSkypeScc(QWidget* parent);
    QLabel* ImgLinked = nullptr;
};

// The XMPP account, asked for instead of linking Skype when the account
// chose XMPP: JID, password, optional server and port, and "测试连接".
class TFrmXmppAccount : public TSkypeGuidePage {
    Q_OBJECT
public:
    TFrmXmppAccount(QWidget* parent, const TMessengerOptions& options);
    // The account as typed (Kind XMPP).
    TMessengerOptions Options() const;
    void ShowResult(const QString& text);

    // How "测试连接" tries the account; done gets the outcome on the UI thread.
    std::function<void(const TMessengerOptions&, std::function<void(const std::string&)>)> TestConnection;

    QLineEdit* edtJid = nullptr;
    QLineEdit* edtPassword = nullptr;
    QLineEdit* edtServer = nullptr;
    QLineEdit* edtPort = nullptr;
    QPushButton* BtnTest = nullptr;
    QLabel* LblResult = nullptr;

private:
    std::string FCaFile;
};

} // namespace tavimo
