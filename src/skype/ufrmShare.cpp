#include "skype/ufrmShare.h"

#include "controls/uSkin.h"
#include "skype/uSkypeP2P.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTreeWidget>

#include <algorithm>

namespace tavimo {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Case is folded by Qt, so names in any script compare as the user reads them.
QString Folded(const std::string& text) { return Q(text).trimmed().toCaseFolded(); }

bool LessIgnoringCase(const std::string& a, const std::string& b) {
    return QString::compare(Q(a), Q(b), Qt::CaseInsensitive) < 0;
}

std::string Trimmed(const std::string& text) { return Q(text).trimmed().toStdString(); }

const QColor FocusColour(55, 141, 249);
const QColor DialogGrey(235, 235, 235);
constexpr int NameRole = Qt::UserRole;

} // namespace

// ---- the rules ---------------------------------------------------------------------

std::vector<std::string> SortContacts(const std::vector<std::string>& lines) {
    std::vector<std::string> unique;
    QSet<QString> seen; // a long contact list stays quick
    for (const std::string& line : lines) {
        const QString key = Q(line).toCaseFolded();
        if (seen.contains(key)) continue;
        seen.insert(key);
        unique.push_back(line);
    }
    std::vector<std::string> online, offline;
    for (const std::string& line : unique) {
        if (line.rfind('1', 0) == 0)
            online.push_back(line);
        else if (line.rfind('0', 0) == 0)
            offline.push_back(line);
    }
    std::stable_sort(online.begin(), online.end(), LessIgnoringCase);
    std::stable_sort(offline.begin(), offline.end(), LessIgnoringCase);
    online.insert(online.end(), offline.begin(), offline.end());
    return online;
}

bool IsOnline(const std::vector<std::string>& contacts, const std::string& name) {
    const QString wanted = Folded(name);
    for (const std::string& line : contacts) {
        const std::size_t blank = line.find(' ');
        const std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        if (Folded(rest) == wanted) return line.rfind('1', 0) == 0;
    }
    return false;
}

std::string SkypeNameFor(const std::vector<std::string>& index, const std::string& name) {
    const std::string wanted = Trimmed(name);
    for (const std::string& line : index) {
        // Skype names hold no "|"; a shown name may.
        const std::size_t bar = line.find('|');
        if (bar == std::string::npos) continue;
        if (Trimmed(line.substr(bar + 1)) == wanted) return line.substr(0, bar);
    }
    return name;
}

// ---- the dialog ----------------------------------------------------------------------

TFrmShare::TFrmShare(const std::optional<TContactList>& contacts, QWidget* parent) : QDialog(parent) {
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
    for (QPushButton* b : {BtnChoose, BtnDel, RzBitBtn1, RzBitBtn2}) b->setCursor(Qt::PointingHandCursor);

    LabChoosePerson->setGeometry(20, 14, 400, 24);
    LabChooseInfo->setGeometry(20, 42, 560, 20);
    Label1->setGeometry(20, 74, 200, 18);
    Label2->setGeometry(341, 74, 200, 18);
    LvPerson->setGeometry(20, 96, 240, 350);
    LvSelected->setGeometry(341, 96, 240, 350);
    BtnChoose->setGeometry(271, 226, 59, 28);
    BtnDel->setGeometry(271, 266, 59, 28);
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

    if (!contacts) {
        FNoContacts = true;
    } else {
        FContacts = SortContacts(contacts->Contacts);
        FContactIndex = contacts->Index;
        for (const std::string& line : FContacts) {
            auto* row = new QTreeWidgetItem(LvPerson);
            // The name keeps the blank that followed the status digit.
            const QString name = Q(line.substr(1));
            row->setText(1, name);
            row->setData(1, NameRole, name);
            SetRowPicture(row, false);
        }
    }
    // The pictures follow the focused row from now on.
    connect(LvPerson, &QTreeWidget::currentItemChanged, this, [this] { RefreshPictures(LvPerson); });
    connect(LvSelected, &QTreeWidget::currentItemChanged, this, [this] { RefreshPictures(LvSelected); });
    EnableButtons();
}

TFrmShare::~TFrmShare() {
    FStop = true;
    if (FSender.joinable()) FSender.join();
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

QString TFrmShare::RowName(const QTreeWidgetItem* row) { return row ? row->data(1, NameRole).toString() : QString(); }

void TFrmShare::SetRowPicture(QTreeWidgetItem* row, bool focused) {
    const bool online = IsOnline(FContacts, RowName(row).toStdString());
    QString name = online ? "SkypeOnline" : "SkypeOffline";
    if (focused) name += "_";
    row->setIcon(0, QIcon(LoadSkinPicture(name + ".bmp")));
}

void TFrmShare::RefreshPictures(QTreeWidget* list) {
    QTreeWidgetItem* current = list->currentItem();
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = list->topLevelItem(i);
        SetRowPicture(row, row == current);
    }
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
    RefreshPictures(from);
    RefreshPictures(to);
}

void TFrmShare::BtnChooseClick() { MoveRow(LvPerson, LvSelected); }

void TFrmShare::BtnDelClick() { MoveRow(LvSelected, LvPerson); }

void TFrmShare::RzBitBtn1Click() {
    if (FSending) return;
    if (LvSelected->topLevelItemCount() == 0) {
        if (ShowReminder) ShowReminder(ShareNothingChosen);
        return;
    }
    std::vector<std::string> names;
    for (int i = 0; i < LvSelected->topLevelItemCount(); ++i)
        names.push_back(SkypeNameFor(FContactIndex, RowName(LvSelected->topLevelItem(i)).toStdString()));

    // Each message waits for the Skype client, up to the bridge's time-out:
    // the window stays alive and shows that sending is under way.
    FSending = true;
    EnableButtons();
    RzBitBtn1->setEnabled(false);
    RzBitBtn2->setEnabled(false);
    LvPerson->setEnabled(false);
    LvSelected->setEnabled(false);
    LabSending->show();
    setCursor(Qt::BusyCursor);

    FSender = std::thread([this, names, message = FMessage, bridge = GetSkypeBridge()]() mutable {
        std::vector<std::string> sent;
        for (const std::string& name : names) {
            if (FStop || !bridge) break;
            try {
                bridge->SendChat(name, message);
                sent.push_back(name);
            } catch (...) {
                break; // the rest get nothing; the dialog closes all the same
            }
        }
        bridge.reset(); // a bridge replaced meanwhile ends here, not on the UI thread
        QMetaObject::invokeMethod(
            this,
            [this, sent = std::move(sent)] {
                SentTo = sent;
                SendingDone();
            },
            Qt::QueuedConnection);
    });
}

void TFrmShare::SendingDone() {
    if (FSender.joinable()) FSender.join();
    FSending = false;
    unsetCursor();
    LabSending->hide();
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
