#include "common/widgets/CommonWidgets.h"

#include <QColor>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QMovie>
#include <QUrl>

namespace tavimo {

std::string BrowseForFolder(const std::string& title) {
    QString folder =
        QFileDialog::getExistingDirectory(nullptr, QString::fromStdString(title), QString(), QFileDialog::ShowDirsOnly);
    if (folder.isEmpty()) return {};
    std::string path = folder.toStdString();
    if (path.back() != '/') path += '/';
    return path;
}

void ShowAnimatedGif(QLabel* image, const std::string& gifFile, bool on) {
    if (!image) return;
    if (QMovie* old = image->movie()) {
        image->setMovie(nullptr);
        old->deleteLater();
    }
    auto* movie = new QMovie(QString::fromStdString(gifFile), QByteArray(), image);
    image->setMovie(movie);
    if (on) movie->start();
    image->setVisible(on);
}

bool OpenDocument(QWidget* /*owner*/, const std::string& target) {
    const QString text = QString::fromStdString(target);
    QUrl url = text.contains("://") ? QUrl(text) : QUrl::fromLocalFile(text);
    QDesktopServices::openUrl(url);
    return true;
}

QLabel* DialogLabel(QWidget* parent, const QString& text, int pixelSize, bool bold, const QColor& colour) {
    auto* label = new QLabel(text, parent);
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
