#pragma once
// A fresh program folder with single-colour pictures in its images folder, and
// a host widget with a known background to read rendered pixels from.
#include "TestSupport.h"
#include "common/tool.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace tavimo::test {

inline const QColor HostColour(250, 0, 250);

// Paints one colour, or two halves of different colours.
class THost : public QWidget {
public:
    QColor Left = HostColour;
    QColor Right = HostColour;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(0, 0, width() / 2, height(), Left);
        painter.fillRect(width() / 2, 0, width() - width() / 2, height(), Right);
    }
};

class SkinFixture : public ::testing::Test {
protected:
    void SetUp() override {
        FHome = std::make_unique<TTempHome>(false);
        FHost = std::make_unique<THost>();
        FHost->resize(200, 100);
        FHost->show();
    }
    void TearDown() override {
        FHost.reset();
        FHome.reset();
    }

    // Writes a w x h picture of one colour into the images folder.
    static void Picture(const QString& name, int w, int h, QColor colour) {
        QImage image(w, h, QImage::Format_ARGB32);
        image.fill(colour);
        ASSERT_TRUE(image.save(QString::fromStdString(ImagesFolder()) + name, "PNG"));
    }

    // The host as shown now, with every child drawn over it.
    QImage Shot() const { return FHost->grab().toImage(); }
    static QColor At(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

    std::unique_ptr<TTempHome> FHome;
    std::unique_ptr<THost> FHost;
};

} // namespace tavimo::test
