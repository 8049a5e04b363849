// The main window's track list model over a shown list that is replaced and
// changes under it.
#include "shell/TrackListModel.h"

#include <gtest/gtest.h>
#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <memory>

using namespace tavimo;

namespace {

std::unique_ptr<TPlayList> List(int tracks) {
    auto list = std::make_unique<TPlayList>();
    for (int i = 0; i < tracks; ++i) {
        auto track = std::make_unique<TTrack>();
        track->TrackName = "歌" + std::to_string(i);
        track->ArtistNameList = "歌手" + std::to_string(i);
        track->AlbumName = "专辑" + std::to_string(i);
        list->Add(std::move(track));
    }
    return list;
}

QString Text(const TTrackListModel& model, int row, int column) {
    return model.data(model.index(row, column)).toString();
}

class TrackListModelTest : public ::testing::Test {
protected:
    std::unique_ptr<TPlayList> Shown;
    TTrackListModel Model{[this] { return Shown.get(); }, nullptr};
    // Checks every step against the model rules views rely on; a broken one
    // ends the test program.
    QAbstractItemModelTester Tester{&Model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(TrackListModelTest, RowsShowTheShownListsTracksOnceCounted) {
    EXPECT_EQ(Model.rowCount(), 0); // nothing shown yet
    Shown = List(3);
    EXPECT_EQ(Model.rowCount(), 0); // counted at the next reset only
    Model.Reset();
    ASSERT_EQ(Model.rowCount(), 3);
    EXPECT_EQ(Model.columnCount(), TTrackListModel::ColumnCount);
    const struct {
        int Column;
        const char* Text;
    } cells[] = {
        {TTrackListModel::MarkColumn, ""},
        {TTrackListModel::NameColumn, "歌2"},
        {TTrackListModel::SingerColumn, "歌手2"},
        {TTrackListModel::AlbumColumn, "专辑2"},
    };
    for (const auto& cell : cells) EXPECT_EQ(Text(Model, 2, cell.Column), QString::fromUtf8(cell.Text)) << cell.Column;
    // A track whose texts change shows them at its next drawing.
    Shown->Items(0)->TrackName = "新歌";
    EXPECT_EQ(Text(Model, 0, TTrackListModel::NameColumn), "新歌");
}

TEST_F(TrackListModelTest, ARowTheListNoLongerHasReadsEmptyUntilTheReset) {
    Shown = List(5);
    Model.Reset();
    // Replaced by a shorter list, then dropped, before the owner resets.
    Shown = List(2);
    EXPECT_EQ(Text(Model, 1, TTrackListModel::NameColumn), "歌1");
    EXPECT_TRUE(Model.data(Model.index(4, TTrackListModel::NameColumn)).isNull());
    Shown.reset();
    EXPECT_TRUE(Model.data(Model.index(1, TTrackListModel::NameColumn)).isNull());
    Model.Reset();
    EXPECT_EQ(Model.rowCount(), 0);
}

TEST_F(TrackListModelTest, CaptionsChangeOnlyWhenTheyDiffer) {
    QSignalSpy changed(&Model, &QAbstractItemModel::headerDataChanged);
    EXPECT_EQ(Model.headerData(TTrackListModel::NameColumn, Qt::Horizontal).toString(), "歌曲名称");
    Model.SetCaptions("电台名称", "创建者");
    Model.SetCaptions("电台名称", "创建者");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(Model.headerData(TTrackListModel::NameColumn, Qt::Horizontal).toString(), "电台名称");
    EXPECT_EQ(Model.headerData(TTrackListModel::SingerColumn, Qt::Horizontal).toString(), "创建者");
    EXPECT_EQ(Model.headerData(TTrackListModel::AlbumColumn, Qt::Horizontal).toString(), "专辑名称");
}

} // namespace
