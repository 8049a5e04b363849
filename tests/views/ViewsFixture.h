#pragma once
// A fresh program folder with the shipped skin pictures, and helpers to make
// picture files and to wait in the Qt event loop.
#include "common/tool.h"

#include "TestSupport.h"

#include <QColor>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tavimo::test {

class ViewsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Home = std::make_unique<TTempHome>();
        std::filesystem::copy(ProgramDir() / "images", Home->Path() / "images",
                              std::filesystem::copy_options::recursive);
    }
    void TearDown() override { Home.reset(); }

    std::string Temp(const std::string& name) const { return TempFolder() + name; }
    std::string Image(const std::string& name) const { return ImagesFolder() + name; }

    static void WritePng(const std::string& path, int w, int h, QColor color = Qt::red) {
        QImage image(w, h, QImage::Format_ARGB32);
        image.fill(color);
        ASSERT_TRUE(image.save(QString::fromStdString(path), "PNG")) << path;
    }

    static bool WaitFor(const std::function<bool()>& pred, int ms = 10000) { return QTest::qWaitFor(pred, ms); }

    std::unique_ptr<TTempHome> Home;
};

} // namespace tavimo::test
