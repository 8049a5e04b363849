// The scan folder editor on a real program folder: its three messages, tiles
// chosen with the mouse, and what saving writes for each choice.
#include "TestSupport.h"

#include "common/Common_Config.h"
#include "common/tool.h"
#include "library/uAddSongScan.h"
#include "library/ufrmWorkPath.h"

#include <gtest/gtest.h>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <filesystem>

namespace tavimo::test {
namespace {

namespace fs = std::filesystem;

TEST(ScanFolderTitle, IsTheFoldersOwnName) {
    EXPECT_EQ(FolderTitle("/home/anna/Music/"), "Music");
    EXPECT_EQ(FolderTitle("/media/usb/"), "usb");
    EXPECT_EQ(FolderTitle("/"), "/");
}

class WorkPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        Music = Home.Path() / "Music";
        fs::create_directories(Music / "Pop");
        fs::create_directories(Music / "Rock");
    }

    std::unique_ptr<TFrmWorkPath> Editor() {
        auto editor = std::make_unique<TFrmWorkPath>(Account);
        editor->BrowseForFolder = [this] { return Picked; };
        editor->ShowMessage = [this](const QString& text) { Messages.push_back(text.toStdString()); };
        editor->show();
        return editor;
    }
    std::string List() { return fs::exists(ScanListPath(Account)) ? ReadFile(ScanListPath(Account)) : "<none>"; }

    std::string Account = "anna@tavimo.local";
    TTempHome Home;
    fs::path Music;
    QString Picked;
    std::vector<std::string> Messages;
};

TEST_F(WorkPathTest, TheThreeMessagesAndNothingSavedOnThem) {
    auto editor = Editor();
    EXPECT_TRUE(editor->RbtnAllpath->isChecked()); // no list file yet
    EXPECT_FALSE(editor->BtnAdd->isEnabled());
    editor->RbtnDesignPath->setChecked(true);
    EXPECT_TRUE(editor->BtnAdd->isEnabled());

    // An empty list of own folders is refused.
    EXPECT_FALSE(editor->Validate());
    // Deleting without a chosen tile.
    editor->DelClick();
    // The same folder twice, the second time in other letter case and
    // without the trailing "/".
    Picked = QString::fromStdString((Music / "Pop").string());
    editor->AddClick();
    Picked = QString::fromStdString((Music / "pop").string() + "/");
    editor->AddClick();
    const std::vector<std::string> expected{"扫描库文件位置不能为空！", "请选择要删除的库位置！", "路径不能重复!"};
    EXPECT_EQ(Messages, expected);
    ASSERT_EQ(editor->Tiles.size(), 1u);
    EXPECT_EQ(editor->Folders().Paths[0], (Music / "Pop").string() + "/");
    // A cancelled picker adds nothing.
    Picked.clear();
    editor->AddClick();
    EXPECT_EQ(editor->Tiles.size(), 1u);
    EXPECT_EQ(List(), "<none>");
    EXPECT_EQ(ReadScanType(Account), "");
}

TEST_F(WorkPathTest, ATileClickedIsDeletedAndTheRestMoveUp) {
    auto editor = Editor();
    editor->RbtnDesignPath->setChecked(true);
    for (const char* name : {"Pop", "Rock"}) {
        Picked = QString::fromStdString((Music / name).string());
        editor->AddClick();
    }
    ASSERT_EQ(editor->Tiles.size(), 2u);
    EXPECT_EQ(editor->Tiles[0]->findChildren<QLabel*>()[1]->text(), "Pop");
    QTest::mouseClick(editor->Tiles[0]->findChildren<QLabel*>()[2], Qt::LeftButton);
    EXPECT_EQ(editor->Selected(), 0);
    editor->DelClick();
    ASSERT_EQ(editor->Tiles.size(), 1u);
    EXPECT_EQ(editor->Folders().Paths[0], (Music / "Rock").string() + "/");
    EXPECT_EQ(editor->Selected(), -1);
    EXPECT_TRUE(Messages.empty());
}

TEST_F(WorkPathTest, SavingWritesTheChoiceAndTheList) {
    {
        auto editor = Editor();
        editor->RbtnDesignPath->setChecked(true);
        for (const char* name : {"Pop", "Rock"}) {
            Picked = QString::fromStdString((Music / name).string());
            editor->AddClick();
        }
        bool closed = false;
        editor->OnClose = [&] { closed = true; };
        ASSERT_TRUE(editor->Validate());
        ASSERT_TRUE(editor->Save());
        EXPECT_TRUE(closed);
    }
    EXPECT_EQ(ReadScanType(Account), "1");
    EXPECT_EQ(List(), (Music / "Pop").string() + "/\n" + (Music / "Rock").string() + "/\n");
    EXPECT_EQ(ScanRootsFor(ReadScanType(Account), Account).size(), 2u);
    {
        // Loaded again: own folders chosen, one tile per line. All drives
        // keeps the list as it is.
        auto editor = Editor();
        EXPECT_TRUE(editor->RbtnDesignPath->isChecked());
        EXPECT_EQ(editor->Tiles.size(), 2u);
        editor->RbtnAllpath->setChecked(true);
        ASSERT_TRUE(editor->Validate());
        ASSERT_TRUE(editor->Save());
    }
    EXPECT_EQ(ReadScanType(Account), "0");
    EXPECT_EQ(List(), (Music / "Pop").string() + "/\n" + (Music / "Rock").string() + "/\n");
    EXPECT_TRUE(Messages.empty());
}

// What an earlier writer left where it put its temporary does not stop the
// list from being saved.
TEST_F(WorkPathTest, ALeftoverBesideTheListDoesNotStopTheSave) {
    fs::create_directories(ScanListPath(Account) + ".new");
    auto editor = Editor();
    editor->RbtnDesignPath->setChecked(true);
    Picked = QString::fromStdString((Music / "Pop").string());
    editor->AddClick();
    ASSERT_TRUE(editor->Save());
    EXPECT_EQ(List(), (Music / "Pop").string() + "/\n");
    EXPECT_EQ(ReadScanType(Account), "1");
}

TEST_F(WorkPathTest, AllDrivesForANewUserCreatesAnEmptyList) {
    Account = "newcomer@tavimo.local";
    ASSERT_TRUE(IsScanListMissing(Account));
    auto editor = Editor();
    ASSERT_TRUE(editor->Validate());
    ASSERT_TRUE(editor->Save());
    EXPECT_FALSE(IsScanListMissing(Account));
    EXPECT_EQ(List(), "");
    EXPECT_EQ(ReadScanType(Account), "0");
}

} // namespace
} // namespace tavimo::test
