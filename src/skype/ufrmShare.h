#pragma once
// TFrmShare: the share dialog. The user moves Skype contacts from the list of
// all contacts to the list to share with; "分享" sends the prepared chat
// message to each of them in order, off the UI thread, and closes.
//
// Use (the contacts are read off the UI thread first, TSkypeConnection::
// ReadContacts):
//   auto* dialog = new TFrmShare(contacts, mainWindow);
//   if (dialog->FNoContacts) { notice "连接超时请重试。"; delete dialog; }
//   dialog->FMessage = text;
//   dialog->setAttribute(Qt::WA_DeleteOnClose);
//   dialog->open();
#include "messenger/Messenger.h"

#include <QDialog>
#include <QIcon>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace tavimo {

inline constexpr const char* ShareCaption = "给好友分享";
inline constexpr const char* ShareNothingChosen = "请选择要点歌的好友！";
inline constexpr const char* ShareSendingText = "正在发送给好友，请稍候...";

// ---- the dialog's rules, without widgets

// Each contact once (a contact in several groups is listed once; the Skype
// name decides, ignoring case), the online ones first, each group sorted by
// shown name ignoring case. Two contacts with the same shown name keep a row
// each: a row stands for its own contact.
TContactList SortContacts(const TContactList& contacts);

// What the user hears once a share went out: "已发送给 N 位好友", and the
// friends it could not reach (shown names).
std::string ShareOutcomeText(std::size_t sent, const std::vector<std::string>& failed);

class TFrmShare : public QDialog {
    Q_OBJECT
public:
    // contacts: what the messenger read; nothing means no contact list was
    // obtainable (FNoContacts). messenger sends the message; it outlives the
    // dialog.
    TFrmShare(const std::optional<TContactList>& contacts, IMessenger& messenger, QWidget* parent = nullptr);

    static constexpr int ClientWidth = 601;
    static constexpr int ClientHeight = 511;
    static constexpr int RowHeight = 20;

    bool FNoContacts = false;
    std::string FMessage;
    TContactList FContacts; // after SortContacts
    // The message to send, also shown in the dialog.
    void SetMessage(const std::string& text);

    // Moves the focused row to the other list (the double-clicks and the
    // buttons "选择" and "删除").
    void BtnChooseClick();
    void BtnDelClick();
    // "分享": the reminder when nothing is chosen, otherwise sending starts.
    void RzBitBtn1Click();
    bool Sending() const { return FSending; }
    // Who got the message and who could not be reached; a contact that
    // fails does not keep the others from getting it.
    TSendOutcome Outcome;
    // Runs once the messages are out, before the dialog closes.
    std::function<void(const TSendOutcome&)> FOnSent;

    // The reminder box; tests replace it.
    std::function<void(const QString& text)> ShowReminder;

    QLabel* LabChoosePerson = nullptr;
    QLabel* LabChooseInfo = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QTreeWidget* LvPerson = nullptr;
    QTreeWidget* LvSelected = nullptr;
    QPushButton* BtnChoose = nullptr;
    QPushButton* BtnDel = nullptr;
    QPushButton* RzBitBtn1 = nullptr; // "分享"
    QPushButton* RzBitBtn2 = nullptr; // "取消"
    QLabel* LabSending = nullptr;
    QLabel* LabMessage = nullptr;
    QPlainTextEdit* TxtMessage = nullptr; // the text that will be sent

    // The row name as shown (" name": a blank in front, as the list always
    // had; " name (skypename)" where several contacts have that name).
    static QString RowName(const QTreeWidgetItem* row);
    // The contact a row stands for.
    const TMessengerContact* RowContact(const QTreeWidgetItem* row) const;
    std::string RowHandle(const QTreeWidgetItem* row) const;
    bool RowOnline(const QTreeWidgetItem* row) const;
    // "SkypeOnline.bmp" or "SkypeOffline.bmp" by the row's contact, the "_"
    // form for the focused row.
    QIcon RowPicture(const QTreeWidgetItem* row, bool focused) const;

    // Ignored while sending: the dialog closes by itself once done.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QTreeWidget* MakeList();
    void MoveRow(QTreeWidget* from, QTreeWidget* to);
    void EnableButtons();
    void SendingDone(const TSendOutcome& outcome);

    QIcon FPictures[2][2]; // [online][focused], loaded once
    IMessenger& FMessenger;
    bool FSending = false;
};

} // namespace tavimo
