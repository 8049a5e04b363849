// The generator run into a fresh folder draws, frame by frame and pixel by
// pixel, the pictures committed under resources/images. A difference means
// the generator or the picture table changed without the skin being drawn
// again (cmake --build <build> --target skin).
#include "TestSupport.h"

#include "controls/SkinPictures.h"

#include <QImageReader>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace tavimo::test {
namespace {

QList<QImage> Frames(const QString& path) {
    QList<QImage> frames;
    QImageReader reader(path);
    for (QImage image = reader.read(); !image.isNull(); image = reader.read())
        frames << image.convertToFormat(QImage::Format_ARGB32);
    return frames;
}

TEST(SkinGeneratorTest, DrawsTheCommittedSkin) {
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    tool.setProcessEnvironment(env);
    tool.start(TAVIMO_SKIN_TOOL, {out.path()});
    ASSERT_TRUE(tool.waitForFinished(240000)) << "the generator did not finish";
    ASSERT_EQ(tool.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();

    const QString committed = QString::fromStdString((SourceDir() / "resources/images").string());
    for (const TSkinPicture& p : SkinPictures) {
        const QString name = QString::fromUtf8(p.Name.data(), qsizetype(p.Name.size()));
        SCOPED_TRACE(name.toStdString());
        const QList<QImage> drawn = Frames(out.path() + "/" + name);
        const QList<QImage> shipped = Frames(committed + "/" + name);
        ASSERT_EQ(drawn.size(), p.Frames);
        ASSERT_EQ(shipped.size(), p.Frames);
        for (int i = 0; i < p.Frames; ++i) EXPECT_TRUE(drawn[i] == shipped[i]) << "frame " << i << " differs";
    }
}

// The application icon under desktop/icons likewise (cmake --build <build>
// --target desktop-icons): each hicolor size of the tray icon's drawing, the
// 64 px one the tray icon itself, and the SVG.
TEST(SkinGeneratorTest, DrawsTheCommittedDesktopIcons) {
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    tool.setProcessEnvironment(env);
    tool.start(TAVIMO_SKIN_TOOL, {"--icons", out.path()});
    ASSERT_TRUE(tool.waitForFinished(60000)) << "the generator did not finish";
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();

    const QString committed = QString::fromStdString((SourceDir() / "desktop/icons").string());
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        const QString file = QStringLiteral("/hicolor/%1x%1/apps/tavimo.png").arg(size);
        const QList<QImage> drawn = Frames(out.path() + file);
        const QList<QImage> shipped = Frames(committed + file);
        ASSERT_EQ(drawn.size(), 1);
        ASSERT_EQ(shipped.size(), 1);
        EXPECT_EQ(drawn[0].size(), QSize(size, size));
        EXPECT_TRUE(drawn[0] == shipped[0]) << "differs";
    }
    EXPECT_TRUE(Frames(committed + "/hicolor/64x64/apps/tavimo.png") ==
                Frames(QString::fromStdString((SourceDir() / "resources/images/tavimo.png").string())));
    const std::string svg = ReadFile(out.path().toStdString() + "/hicolor/scalable/apps/tavimo.svg");
    EXPECT_NE(svg.find("viewBox=\"0 0 256 256\""), std::string::npos);
    EXPECT_EQ(svg, ReadFile(SourceDir() / "desktop/icons/hicolor/scalable/apps/tavimo.svg"));
}

} // namespace
} // namespace tavimo::test
