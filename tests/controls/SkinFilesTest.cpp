// The default skin shipped in resources/images and copied to the program
// folder: every picture the program asks for is there, readable, of the size
// the windows are laid out for, and animated where it should be.
#include "TestSupport.h"

#include "controls/SkinPictures.h"

#include <QFileInfo>
#include <QImageReader>
#include <QString>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace tavimo::test {
namespace {

namespace fs = std::filesystem;

// The names the windows use, spelled exactly as they ask for them, with the
// size their place on the window fixes (0 where the layout leaves it open).
struct NamedPicture {
    // Matched against the picture table by exact string comparison, so a difference in case counts
    // as a missing picture here.
    const char* name;
    // A width or height of 0 is skipped by the checks below, so only the sizes that are not 0 are
    // compared.
    int width;
    int height;
};
// Sizes here are compared with the table's Width and Height, not with the files; the files are
// compared with the table in CheckFolder. For example, tips_bg.png is checked for a height of 20
// and any width.
const NamedPicture NamedPictures[] = {
    {"Icon_list_playing.png", 0, 0},
    {"Loading.gif", 37, 37},
    {"PlayerBtn_ListLoop.png", 0, 0},
    {"PlayerBtn_ListLoop_down.png", 0, 0},
    {"PlayerBtn_Loop.png", 0, 0},
    {"PlayerBtn_Loop_Down.png", 0, 0},
    {"PlayerBtn_Pause.png", 0, 0},
    {"PlayerBtn_Pause_Down.png", 0, 0},
    {"PlayerBtn_Play.png", 0, 0},
    {"PlayerBtn_Play_Down.png", 0, 0},
    {"PlayerBtn_Random.png", 0, 0},
    {"PlayerBtn_Random_Down.png", 0, 0},
    {"PlayerBtn_Stop.png", 0, 0},
    {"PlayerBtn_Stop_down.png", 0, 0},
    {"Player_DefaultCD.png", 0, 0},
    {"SccConSkype.png", 0, 0},
    {"SearchMusic.gif", 16, 15},
    {"SkypeOffline.bmp", 0, 0},
    {"SkypeOffline_.bmp", 0, 0},
    {"SkypeOnline.bmp", 0, 0},
    {"SkypeOnline_.bmp", 0, 0},
    {"TryCnnSkype.gif", 0, 0},
    {"btn_fm_play.png", 35, 35},
    {"btn_fm_share.png", 35, 35},
    {"btn_login.png", 0, 0},
    {"btn_login_down.png", 0, 0},
    {"btn_menu_left_down.png", 100, 32},
    {"btn_menu_left_over.png", 100, 32},
    {"btn_menu_left_up.png", 100, 32},
    {"btn_menu_middle_down.png", 100, 32},
    {"btn_menu_middle_over.png", 100, 32},
    {"btn_menu_middle_up.png", 100, 32},
    {"btn_playbig.png", 122, 122},
    {"btn_scangoon.png", 0, 0},
    {"btn_scangoon_dwon.png", 0, 0},
    {"btn_scanstop.png", 0, 0},
    {"btn_scanstop_dwon.png", 0, 0},
    {"btn_sound_0.png", 0, 0},
    {"btn_sound_1.png", 0, 0},
    {"btn_sound_2.png", 0, 0},
    {"folder_music.png", 45, 45},
    {"guide_header_2.png", 460, 130},
    {"guide_header_3.png", 460, 130},
    {"status_playing.bmp", 16, 16},
    {"tips_bg.png", 0, 20},
};

// Checks every picture the table lists against one folder: that the file exists, that its content
// format matches its extension, its frame count, and the size of its first frame.
void CheckFolder(const fs::path& folder) {
    // The folder and the picture name are both traced, so a failure names which folder and which
    // file.
    SCOPED_TRACE(folder.string());
    for (const TSkinPicture& p : SkinPictures) {
        const std::string name(p.Name);
        SCOPED_TRACE(name);
        const QString path = QString::fromStdString((folder / name).string());
        // ASSERT leaves CheckFolder at the first missing file, so the pictures after it in the
        // table are not checked in that run.
        ASSERT_TRUE(QFileInfo(path).isFile());
        QImageReader reader(path);
        // The format is read from the bytes rather than the name, so a PNG saved under a .bmp name
        // is reported as png and fails the next check.
        reader.setDecideFormatFromContent(true);
        // The file's kind matches its extension (Windows-era names end in .bmp).
        const std::string ext = fs::path(name).extension().string();
        // The reader's format name is lower case, and the extension comparison is case-sensitive.
        // For example, "status_playing.bmp" must read as "bmp" to give ".bmp".
        EXPECT_EQ("." + reader.format().toStdString(), ext);
        // A still picture counts as one frame, so only entries with Frames above 1 must be
        // animated.
        EXPECT_EQ(reader.imageCount(), p.Frames);
        if (p.Frames > 1) {
            EXPECT_TRUE(reader.supportsAnimation());
            // Each animated picture must give its first frame a positive delay, or it would not
            // move.
            EXPECT_GT(reader.nextImageDelay(), 0);
        }
        // Only the first frame is decoded, so later frames of an animation are not size-checked
        // here.
        const QImage first = reader.read();
        ASSERT_FALSE(first.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(first.width(), p.Width);
        EXPECT_EQ(first.height(), p.Height);
    }
}

// Each table name is put into a map, and an emplace that does not insert shows that the name
// appears twice. Then every name the windows ask for must be in the table.
TEST(SkinFilesTest, EveryNamedPictureIsPartOfTheSkin) {
    std::map<std::string, const TSkinPicture*> names;
    for (const TSkinPicture& p : SkinPictures)
        EXPECT_TRUE(names.emplace(std::string(p.Name), &p).second) << "twice: " << p.Name;
    for (const NamedPicture& named : NamedPictures) {
        const auto it = names.find(named.name);
        ASSERT_NE(it, names.end()) << named.name;
        if (named.width) {
            EXPECT_EQ(it->second->Width, named.width) << named.name;
        }
        if (named.height) {
            EXPECT_EQ(it->second->Height, named.height) << named.name;
        }
    }
}

// Runs the same checks on the pictures kept with the sources.
TEST(SkinFilesTest, ShippedPicturesHaveTheirSizesAndFrames) { CheckFolder(SourceDir() / "resources/images"); }

// Runs them again on the copy in the program folder, so a stale or partial copy fails.
TEST(SkinFilesTest, TheProgramFolderHoldsTheSkin) { CheckFolder(ProgramDir() / "images"); }

// Adds up the sizes of the entries directly in the folder, without going into subfolders, and
// requires less than 400 KiB (409600 bytes).
TEST(SkinFilesTest, TheSkinStaysSmall) {
    std::uintmax_t total = 0;
    for (const auto& entry : fs::directory_iterator(SourceDir() / "resources/images")) total += entry.file_size();
    EXPECT_LT(total, 400u * 1024u);
}

} // namespace
} // namespace tavimo::test
