// The reference for the start-up bench: a bare Qt program that shows one
// window of the login window's size and says so where the player traces
// (a socket under $XDG_RUNTIME_DIR), at the same moments.
#include <QApplication>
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

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TBareWindow window;
    window.setFixedSize(454, 412);
    window.show();
    return app.exec();
}
