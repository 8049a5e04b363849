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

} // namespace
} // namespace tavimo::test
