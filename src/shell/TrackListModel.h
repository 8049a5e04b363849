#pragma once
// The main window's track list as a table model: the playing mark, the
// track's name, its singers and its album (hidden), read from the shown list
// itself when a row is drawn.
#include "records/uUserInfo.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <functional>

namespace tavimo {

// A row costs nothing beyond the list's own track: the texts are made when a
// row is drawn (a list widget kept three copies of them per row, 0.6 MB for
// 1000 tracks). The rows are counted at Reset, which the owner calls whenever
// the shown list is replaced or changed; a row the list no longer has until
// then reads as empty.
class TTrackListModel : public QAbstractTableModel {
public:
    enum TColumn { MarkColumn, NameColumn, SingerColumn, AlbumColumn, ColumnCount };

    TTrackListModel(std::function<const TPlayList*()> shownList, QObject* parent);

    void Reset();
    // The captions of the name and singer columns.
    void SetCaptions(const QString& name, const QString& singer);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::function<const TPlayList*()> FShownList;
    int FRows = 0;
    QStringList FCaptions{QString(), "歌曲名称", "歌手", "专辑名称"};
};

} // namespace tavimo
