// The references for the start-up bench: a bare Qt program that shows one
// window of the login window's size and says so where the player traces
// (a socket under $XDG_RUNTIME_DIR), at the same moments. Given a skin's
// images folder, the window shows what the login window shows, in plain Qt
// widgets: its background and button pictures, its Chinese texts in the
// same font and its edit boxes; what the toolkit itself costs for that.
#include <QApplication>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Trace(const char* text) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime) return;
    const std::string path = std::string(runtime) + "/tavimo-trace";
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        (void)!::send(fd, text, std::strlen(text) + 1, MSG_NOSIGNAL);
    ::close(fd);
}

// Says "Login shown" when it is shown and "Login painted" once its first frame
// is on the screen, as the player's login window does: queued behind the
// paint, which flushes the frame.
class TBareWindow : public QWidget {
protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        Trace("Login shown");
    }
    void paintEvent(QPaintEvent* event) override {
        QWidget::paintEvent(event);
        if (FPainted) return;
        FPainted = true;
        QTimer::singleShot(0, this, [] { Trace("Login painted"); });
    }

private:
    bool FPainted = false;
};

QLabel* Picture(QWidget* parent, const QString& path, const QRect& place) {
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false); // the built-in reader only, as the player reads its skin
    auto* label = new QLabel(parent);
    label->setPixmap(QPixmap::fromImage(reader.read()));
    label->setGeometry(place);
    return label;
}

QLabel* Text(QWidget* parent, const QString& text, const QRect& place, const QColor& colour, bool underlined = false) {
    auto* label = new QLabel(text, parent);
    QFont font("微软雅黑");
    font.setPixelSize(13);
    font.setUnderline(underlined);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    label->setGeometry(place);
    return label;
}

void Edit(QWidget* parent, const QRect& frame) {
    auto* box = new QLineEdit(parent);
    box->setGeometry(frame);
    box->setEnabled(false);
    auto* edit = new QLineEdit(parent);
    edit->setGeometry(frame.adjusted(4, 4, -4, -4));
    edit->setFrame(false);
    QFont font = edit->font();
    font.setPixelSize(19);
    edit->setFont(font);
}

// The login window's content at its places.
void ShowLoginContent(QWidget& window, const QString& images) {
    const QColor grey(80, 80, 80), link(60, 147, 225);
    window.setWindowTitle("登录Tavimo");
    Picture(&window, images + "/login_bg.png", QRect(0, 0, 454, 412));
    Text(&window, "邮箱/手机号:", QRect(72, 128, 200, 20), grey);
    Edit(&window, QRect(70, 150, 314, 38));
    Text(&window, "密码:", QRect(72, 200, 200, 20), grey);
    Edit(&window, QRect(70, 222, 314, 38));
    Picture(&window, images + "/btn_login.png", QRect(107, 282, 240, 40));
    Text(&window, "还没有帐号？", QRect(72, 340, 120, 20), link, true);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TBareWindow window;
    window.setFixedSize(454, 412);
    if (argc > 1) ShowLoginContent(window, QString::fromLocal8Bit(argv[1]));
    window.show();
    return app.exec();
}
