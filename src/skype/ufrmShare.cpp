#include "skype/ufrmShare.h"

#include "common/tool.h"
#include "controls/uSkin.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <unordered_set>

namespace tavimo {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }



const QColor DialogGrey(235, 235, 235);

} // namespace

// ---- the rules ---------------------------------------------------------------------

namespace {

// A contact with its shown name made once: a long list converts each name
// once and compares names only as far as they differ.
struct TSortedContact {
    QString Name;
    const TMessengerContact* Contact;
    bool SharedName = false; // another contact is shown under this name
};

// The key of a Skype name, which compares ignoring case (Skype names are
// plain ASCII; anything else is folded by Qt).
std::string HandleKey(const std::string& handle) {
    const std::string text = Trim(handle);
    if (!std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return QString::fromStdString(text).toCaseFolded().toStdString();
    std::string key = text;
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

int CompareNames(const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive); }

std::vector<TSortedContact> SortedByName(const TContactList& contacts) {
    std::vector<TSortedContact> online, offline;
    std::unordered_set<std::string> seen;
    for (const TMessengerContact& contact : contacts) {
        if (!seen.insert(HandleKey(contact.Id)).second) continue;
        (contact.Online ? online : offline).push_back({Q(contact.Name), &contact});
    }
    const auto byName = [](const TSortedContact& a, const TSortedContact& b) { return CompareNames(a.Name, b.Name) < 0; };
    std::stable_sort(online.begin(), online.end(), byName);
    std::stable_sort(offline.begin(), offline.end(), byName);
    // One name shown for several contacts: neighbours in a sorted group, and
    // across the two groups found by walking both at once.
    for (auto* group : {&online, &offline})
        for (std::size_t i = 1; i < group->size(); ++i)
            if (CompareNames((*group)[i - 1].Name, (*group)[i].Name) == 0)
                (*group)[i - 1].SharedName = (*group)[i].SharedName = true;
    for (std::size_t i = 0, j = 0; i < online.size() && j < offline.size();) {
        const int order = CompareNames(online[i].Name, offline[j].Name);
        if (order == 0) online[i++].SharedName = offline[j++].SharedName = true;
        else if (order < 0) ++i;
        else ++j;
    }
    online.insert(online.end(), std::make_move_iterator(offline.begin()), std::make_move_iterator(offline.end()));
    return online;
}

// A row of one of the dialog's contacts. Its text is kept, its picture is
// asked for when the row is drawn: it follows the contact's state and whether
// the row is its list's current one, so a change of focus costs nothing more
// than the repaint of the two rows the view does anyway.
class TContactRow : public QTreeWidgetItem {
public:
    static constexpr int RowType = QTreeWidgetItem::UserType + 1;
    TContactRow(const TFrmShare& dialog, int index, QString name, QString groups = {})
        : QTreeWidgetItem(RowType), Index(index), FDialog(dialog), FName(std::move(name)), FGroups(std::move(groups)) {}
    QVariant data(int column, int role) const override {
        if (column == 1 && role == Qt::DisplayRole) return " " + FName; // the list's blank in front
        if (column == 2 && (role == Qt::DisplayRole || role == Qt::ToolTipRole)) return FGroups;
        if (column == 2 && role == Qt::ForegroundRole) return QColor(0x88, 0x88, 0x88);
        if (column == 0 && role == Qt::DecorationRole)
            return FDialog.RowPicture(this, treeWidget() && treeWidget()->currentItem() == this);
        return QTreeWidgetItem::data(column, role);
    }
    const int Index; // in the dialog's FContacts

private:
    const TFrmShare& FDialog;
    const QString FName;
    const QString FGroups; // the groups the messenger files the contact under
};

QString GroupsText(const std::vector<std::string>& groups) {
    QStringList names;
    for (const std::string& group : groups) names << Q(group);
    return names.join("、");
}

} // namespace

TContactList SortContacts(const TContactList& contacts) {
    TContactList sorted;
    for (const TSortedContact& s : SortedByName(contacts)) sorted.push_back(*s.Contact);
    return sorted;
}

std::string ShareOutcomeText(std::size_t sent, const std::vector<std::string>& failed) {
    std::string text = "已发送给 " + std::to_string(sent) + " 位好友";
    if (failed.empty()) return text;
    // A few names say who; a long list would not fit the strip.
    constexpr std::size_t Named = 3;
    text += "，未能发送给：";
    for (std::size_t i = 0; i < failed.size() && i < Named; ++i) text += (i ? "、" : "") + failed[i];
    if (failed.size() > Named) text += " 等 " + std::to_string(failed.size()) + " 位";
    return text;
}

// ---- the dialog ----------------------------------------------------------------------

TFrmShare::TFrmShare(const std::optional<TContactList>& contacts, IMessenger& messenger, QWidget* parent)
    : QDialog(parent), FMessenger(messenger) {
    setWindowTitle(ShareCaption);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, DialogGrey);
    setPalette(pal);
    // The width is fixed; the height may grow, the lists with it.
    setFixedWidth(ClientWidth);
    setMinimumHeight(ClientHeight);
    resize(ClientWidth, ClientHeight);

    auto label = [this](const QString& text, int pixelSize, bool bold) {
        auto* l = new QLabel(text, this);
        QFont font = l->font();
        font.setPixelSize(pixelSize);
        font.setBold(bold);
        l->setFont(font);
        return l;
    };
    LabChoosePerson = label("选择联系人", 16, true);
    LabChooseInfo = label("选定一个联系人，对您想分享的人进行此操作，然后点击添加。", 12, false);
    Label1 = label("所有联系人：", 12, false);
    Label2 = label("分享给：", 12, false);
    LvPerson = MakeList();
    LvSelected = MakeList();
    BtnChoose = new QPushButton("选择", this);
    BtnDel = new QPushButton("删除", this);
    RzBitBtn1 = new QPushButton("分享", this);
    RzBitBtn2 = new QPushButton("取消", this);
    RzBitBtn1->setDefault(true);
    LabSending = label(ShareSendingText, 12, false);
    LabSending->hide();
    LabMessage = label("发送内容：", 12, false);
    TxtMessage = new QPlainTextEdit(this);
    TxtMessage->setReadOnly(true);
    TxtMessage->setFocusPolicy(Qt::NoFocus);
    TxtMessage->setStyleSheet("QPlainTextEdit { background: white; border: 1px solid #c8ced4; }");
    for (QPushButton* b : {BtnChoose, BtnDel, RzBitBtn1, RzBitBtn2}) b->setCursor(Qt::PointingHandCursor);

    LabChoosePerson->setGeometry(20, 14, 400, 24);
    LabChooseInfo->setGeometry(20, 42, 560, 20);
    Label1->setGeometry(20, 74, 200, 18);
    Label2->setGeometry(341, 74, 200, 18);
    LvPerson->setGeometry(20, 96, 240, 280);
    LvSelected->setGeometry(341, 96, 240, 280);
    BtnChoose->setGeometry(271, 196, 59, 28);
    BtnDel->setGeometry(271, 236, 59, 28);
    LabMessage->setGeometry(20, 384, 200, 18);
    TxtMessage->setGeometry(20, 404, 561, 48);
    LabSending->setGeometry(20, 467, 360, 24);
    RzBitBtn1->setGeometry(409, 464, 80, 30);
    RzBitBtn2->setGeometry(501, 464, 80, 30);

    connect(BtnChoose, &QPushButton::clicked, this, [this] { BtnChooseClick(); });
    connect(BtnDel, &QPushButton::clicked, this, [this] { BtnDelClick(); });
    connect(LvPerson, &QTreeWidget::itemDoubleClicked, this, [this] { BtnChooseClick(); });
    connect(LvSelected, &QTreeWidget::itemDoubleClicked, this, [this] { BtnDelClick(); });
    connect(RzBitBtn1, &QPushButton::clicked, this, [this] { RzBitBtn1Click(); });
    connect(RzBitBtn2, &QPushButton::clicked, this, [this] { reject(); });
    ShowReminder = [this](const QString& text) { QMessageBox::information(this, "提示", text); };

    for (bool online : {false, true})
        for (bool focused : {false, true})
            FPictures[online][focused] = QIcon(
                LoadSkinPicture(QString(online ? "SkypeOnline" : "SkypeOffline") + (focused ? "_" : "") + ".bmp"));

    if (!contacts) {
        FNoContacts = true;
    } else {
        std::vector<TSortedContact> sorted = SortedByName(*contacts);
        // A messenger that files contacts in groups (an XMPP roster) shows
        // them beside the name.
        if (std::any_of(contacts->begin(), contacts->end(), [](const auto& c) { return !c.Groups.empty(); }))
            for (QTreeWidget* list : {LvPerson, LvSelected}) {
                list->setColumnCount(3);
                list->setColumnWidth(1, 130);
            }
        FContacts.reserve(sorted.size());
        QList<QTreeWidgetItem*> rows;
        rows.reserve(static_cast<qsizetype>(sorted.size()));
        for (TSortedContact& contact : sorted) {
            // Contacts shown under one name are told apart by their Skype names.
            if (contact.SharedName) contact.Name += " (" + Q(contact.Contact->Id) + ")";
            rows.push_back(new TContactRow(*this, static_cast<int>(FContacts.size()), std::move(contact.Name),
                                           GroupsText(contact.Contact->Groups)));
            FContacts.push_back(*contact.Contact);
        }
        LvPerson->addTopLevelItems(rows); // in one go: one layout for the whole list
    }
    EnableButtons();
}

void TFrmShare::SetMessage(const std::string& text) {
    FMessage = text;
    TxtMessage->setPlainText(Q(text));
}

QTreeWidget* TFrmShare::MakeList() {
    auto* list = new QTreeWidget(this);
    list->setColumnCount(2);
    list->setHeaderHidden(true);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setIndentation(0);
    list->setIconSize(QSize(16, 16));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->header()->setStretchLastSection(true);
    list->setColumnWidth(0, 24);
    list->setStyleSheet(QString("QTreeWidget { background: white; border: 1px solid #c8ced4; }"
                                "QTreeWidget::item { height: %1px; }"
                                "QTreeWidget::item:selected { background: rgb(55, 141, 249); color: white; }")
                            .arg(RowHeight));
    return list;
}

QString TFrmShare::RowName(const QTreeWidgetItem* row) { return row ? row->text(1) : QString(); }

const TMessengerContact* TFrmShare::RowContact(const QTreeWidgetItem* row) const {
    if (!row || row->type() != TContactRow::RowType) return nullptr;
    const int index = static_cast<const TContactRow*>(row)->Index;
    return index >= 0 && static_cast<std::size_t>(index) < FContacts.size() ? &FContacts[index] : nullptr;
}

std::string TFrmShare::RowHandle(const QTreeWidgetItem* row) const {
    const TMessengerContact* contact = RowContact(row);
    return contact ? contact->Id : std::string();
}

bool TFrmShare::RowOnline(const QTreeWidgetItem* row) const {
    const TMessengerContact* contact = RowContact(row);
    return contact && contact->Online;
}

QIcon TFrmShare::RowPicture(const QTreeWidgetItem* row, bool focused) const {
    return FPictures[RowOnline(row)][focused];
}

void TFrmShare::EnableButtons() {
    BtnChoose->setEnabled(!FSending && LvPerson->topLevelItemCount() > 0);
    BtnDel->setEnabled(!FSending && LvSelected->topLevelItemCount() > 0);
}

void TFrmShare::MoveRow(QTreeWidget* from, QTreeWidget* to) {
    if (FSending) return;
    QTreeWidgetItem* row = from->currentItem();
    if (!row) return;
    // Appended at the end, never sorted back into place.
    QTreeWidgetItem* moved = from->takeTopLevelItem(from->indexOfTopLevelItem(row));
    to->addTopLevelItem(moved);
    to->setCurrentItem(moved);
    EnableButtons();
}

void TFrmShare::BtnChooseClick() { MoveRow(LvPerson, LvSelected); }

void TFrmShare::BtnDelClick() { MoveRow(LvSelected, LvPerson); }

void TFrmShare::RzBitBtn1Click() {
    if (FSending) return;
    if (LvSelected->topLevelItemCount() == 0) {
        if (ShowReminder) ShowReminder(ShareNothingChosen);
        return;
    }
    TContactList chosen;
    for (int i = 0; i < LvSelected->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = LvSelected->topLevelItem(i);
        if (const TMessengerContact* contact = RowContact(row)) {
            chosen.push_back(*contact);
            chosen.back().Name = RowName(row).trimmed().toStdString(); // as the user saw it
        }
    }

    // Each message waits for the messenger: the window stays alive and shows
    // that sending is under way.
    FSending = true;
    EnableButtons();
    RzBitBtn1->setEnabled(false);
    RzBitBtn2->setEnabled(false);
    LvPerson->setEnabled(false);
    LvSelected->setEnabled(false);
    LabSending->show();
    setCursor(Qt::BusyCursor);
    FMessenger.Send(std::move(chosen), FMessage, [dialog = QPointer<TFrmShare>(this)](const TSendOutcome& outcome) {
        if (dialog) dialog->SendingDone(outcome);
    });
}

void TFrmShare::SendingDone(const TSendOutcome& outcome) {
    Outcome = outcome;
    FSending = false;
    unsetCursor();
    LabSending->hide();
    if (FOnSent) FOnSent(Outcome);
    QDialog::accept();
}

void TFrmShare::reject() {
    if (FSending) return; // closes by itself once the messages are out
    QDialog::reject();
}

void TFrmShare::closeEvent(QCloseEvent* event) {
    if (FSending) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace tavimo
