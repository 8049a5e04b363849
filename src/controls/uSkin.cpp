#include "controls/uSkin.h"

#include "common/tool.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>

namespace tavimo {

QString SkinPicturePath(const QString& name) {
    if (name.isEmpty()) return {};
    if (QFileInfo(name).isAbsolute()) return QFileInfo(name).isFile() ? name : QString();
    // A name with a folder part must not lead out of the images folder.
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) return {};
    const QString folder = QString::fromStdString(ImagesFolder());
    const QString exact = folder + name;
    if (QFileInfo(exact).isFile()) return exact;
    // Skins made on case-insensitive systems spell some names differently.
    const QDir dir(folder);
    const QStringList entries = dir.entryList(QDir::Files);
    for (const QString& entry : entries)
        if (entry.compare(name, Qt::CaseInsensitive) == 0) return folder + entry;
    return {};
}

QPixmap LoadSkinPicture(const QString& name) {
    const QString path = SkinPicturePath(name);
    if (path.isEmpty()) return {};
    // The name's suffix first: the built-in PNG reader, without waking every
    // image plugin to look at the content. A file whose content is not what
    // its name says is then read by its content.
    QImageReader bySuffix(path, QFileInfo(path).suffix().toLower().toLatin1());
    bySuffix.setAutoDetectImageFormat(false);
    QImage image = bySuffix.read();
    if (image.isNull()) {
        QImageReader byContent(path);
        byContent.setDecideFormatFromContent(true);
        image = byContent.read();
    }
    if (image.isNull()) return {};
    // Handed over: the pixmap converts the image in place instead of copying it.
    return QPixmap::fromImage(std::move(image));
}

} // namespace tavimo
