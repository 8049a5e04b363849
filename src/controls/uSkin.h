#pragma once
// Skin pictures are read from the images folder by file name every time a
// control changes its look, so a replaced file shows at the next change.
#include <QPixmap>
#include <QString>

namespace tavimo {

// Full path of a skin picture: an absolute path is kept as it is; a bare
// file name is looked up in ImagesFolder(), first exactly, then ignoring
// case. Empty when the name is empty or no such file exists.
QString SkinPicturePath(const QString& name);

// The picture read from SkinPicturePath(name); a null pixmap when the file is
// missing or unreadable (callers then draw nothing).
QPixmap LoadSkinPicture(const QString& name);

} // namespace tavimo
