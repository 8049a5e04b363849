/*
 * Wraps Qt dialogs and widgets for the rest of the player: a folder picker, animated GIF labels,
 * opening files or web addresses with a fallback message box, loading Qt's own translations, and
 * styled labels. OpenDocument and OpenFailedText share IsAddress, which treats text holding "://"
 * as a web address and anything else as a local file.
 */
#include "common/widgets/CommonWidgets.h"

#include <QApplication>
#include <QColor>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QMovie>
#include <QTranslator>
#include <QUrl>

namespace tavimo {

std::string BrowseForFolder(const std::string& title) {
    QString folder =
        QFileDialog::getExistingDirectory(nullptr, QString::fromStdString(title), QString(), QFileDialog::ShowDirsOnly);
    if (folder.isEmpty()) return {};
    std::string path = folder.toStdString();
    // Cancellation was handled above, so path has at least one character here.
    if (path.back() != '/') path += '/';
    return path;
}

void ShowAnimatedGif(QLabel* image, const std::string& gifFile, bool on) {
    if (!image) return;
    // The old movie is detached first and freed by the event loop; a new movie parented to the
    // label is made even when on is false.
    if (QMovie* old = image->movie()) {
        image->setMovie(nullptr);
        old->deleteLater();
    }
    auto* movie = new QMovie(QString::fromStdString(gifFile), QByteArray(), image);
    image->setMovie(movie);
    if (on) movie->start();
    image->setVisible(on);
}

namespace {
bool IsAddress(const QString& text) { return text.contains("://"); }
} // namespace

QString OpenFailedText(const std::string& target) {
    const QString text = QString::fromStdString(target);
    return (IsAddress(text) ? "无法打开浏览器。请把下面的地址复制到浏览器中打开：\n\n"
                            : "无法打开这个文件。它在：\n\n") +
           text;
}

QString InstallQtTranslations(const QLocale& locale) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Parented to qApp so it lives with the application; the user's locale is tried first, then
    // Chinese (China), and with neither it is deleted and an empty string is returned.
    auto* translator = new QTranslator(qApp);
    // "qt" pulls in qtbase and the other modules' files that are there.
    if (translator->load(locale, "qt", "_", folder) ||
        translator->load(QLocale(QLocale::Chinese, QLocale::China), "qt", "_", folder)) {
        QCoreApplication::installTranslator(translator);
        return translator->filePath();
    }
    delete translator;
    return {};
}

bool OpenDocument(QWidget* owner, const std::string& target) {
    const QString text = QString::fromStdString(target);
    const QUrl url = IsAddress(text) ? QUrl(text) : QUrl::fromLocalFile(text);
    if (QDesktopServices::openUrl(url)) return true;
    // open() makes the box window-modal without blocking, it deletes itself when closed, and its
    // text is selectable so the address can be copied.
    auto* box = new QMessageBox(QMessageBox::Information, "提示", OpenFailedText(target), QMessageBox::Ok, owner);
    box->setObjectName(OpenFailedObjectName);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return false;
}

QLabel* DialogLabel(QWidget* parent, const QString& text, int pixelSize, bool bold, const QColor& colour) {
    auto* label = new QLabel(text, parent);
    // Plain text keeps markup characters in text from being interpreted.
    label->setTextFormat(Qt::PlainText);
    QFont font("微软雅黑");
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    label->setPalette(pal);
    return label;
}

} // namespace tavimo
