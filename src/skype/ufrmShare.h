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
#include "skype/uSkypeConnection.h"

#include <QDialog>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace tavimo {

inline constexpr const char* ShareCaption = "给好友分享";
inline constexpr const char* ShareNothingChosen = "请选择要点歌的好友！";
inline constexpr const char* ShareSendingText = "正在发送给好友，请稍候...";

// ---- the dialog's rules, without widgets

// The contact lines ("1 name" online, "0 name" otherwise) without repeats
// (the first of lines equal ignoring case stays), the online ones first, each
// group sorted ignoring case.
std::vector<std::string> SortContacts(const std::vector<std::string>& lines);
// The first line whose name (after the first blank, trimmed) equals name
// (trimmed) ignoring case begins with "1". No such line: offline.
bool IsOnline(const std::vector<std::string>& contacts, const std::string& name);
// The Skype name of the first "skypename|shown name" line of index whose
// shown name, trimmed, equals name, trimmed; name itself when none does.
std::string SkypeNameFor(const std::vector<std::string>& index, const std::string& name);

class TFrmShare : public QDialog {
    Q_OBJECT
public:
    // contacts: what the bridge read (GetContacts and its index); nothing
    // means no contact list was obtainable (FNoContacts).
    explicit TFrmShare(const std::optional<TContactList>& contacts, QWidget* parent = nullptr);
    // Waits for the sending thread, which has ended by the time the dialog
    // can close.
    ~TFrmShare() override;

    static constexpr int ClientWidth = 601;
    static constexpr int ClientHeight = 511;
    static constexpr int RowHeight = 20;

    bool FNoContacts = false;
    std::string FMessage;
    std::vector<std::string> FContacts;     // after SortContacts
    std::vector<std::string> FContactIndex; // "skypename|shown name"

    // Moves the focused row to the other list (the double-clicks and the
    // buttons "选择" and "删除").
    void BtnChooseClick();
    void BtnDelClick();
    // "分享": the reminder when nothing is chosen, otherwise sending starts.
    void RzBitBtn1Click();
    bool Sending() const { return FSending; }
    // The Skype names that got the message, in order; an error stops the
    // list short.
    std::vector<std::string> SentTo;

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

    // The row name as shown (" name": the blank after the status digit stays).
    static QString RowName(const QTreeWidgetItem* row);

    // Ignored while sending: the dialog closes by itself once done.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QTreeWidget* MakeList();
    void MoveRow(QTreeWidget* from, QTreeWidget* to);
    void RefreshPictures(QTreeWidget* list);
    void SetRowPicture(QTreeWidgetItem* row, bool focused);
    void EnableButtons();
    void SendingDone();

    bool FSending = false;
    std::atomic<bool> FStop{false};
    std::thread FSender;
};

} // namespace tavimo
