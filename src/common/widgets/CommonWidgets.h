#pragma once
// The shared helpers that need widgets or the desktop session.
#include <QString>

#include <string>

class QColor;
class QLocale;
class QLabel;
class QWidget;

namespace tavimo {

// The folder picker; the chosen folder with a trailing "/", or empty when
// cancelled.
std::string BrowseForFolder(const std::string& title);

// Shows (on) or hides the animated GIF file in the label; a missing or broken
// file leaves the label empty but still obeys on/off.
void ShowAnimatedGif(QLabel* image, const std::string& gifFile, bool on);

// Opens a web page or a file with the desktop's default program. When none
// can be started the user is told so, with the address to copy, in a box over
// owner (it does not block); false then.
bool OpenDocument(QWidget* owner, const std::string& target);
// The text of that box.
QString OpenFailedText(const std::string& target);
inline constexpr const char* OpenFailedObjectName = "openFailedBox";

// Qt's own texts (dialog buttons, the folder picker) in the user's language,
// or in Chinese as the program's texts are when Qt has none for it. The
// translator belongs to the application. The file name loaded, or empty.
QString InstallQtTranslations(const QLocale& locale);

// A plain-text label in the dialogs' face ("微软雅黑", or what the system
// substitutes for it) at a pixel size, bold or not, in a colour.
QLabel* DialogLabel(QWidget* parent, const QString& text, int pixelSize, bool bold, const QColor& colour);

} // namespace tavimo
