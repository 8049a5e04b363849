/*
 * A table model that asks the owner's callback for the shown list at every Reset and every cell
 * read. It holds only a row count and the four column captions.
 */
#include "shell/TrackListModel.h"

namespace tavimo {

TTrackListModel::TTrackListModel(std::function<const TPlayList*()> shownList, QObject* parent)
    : QAbstractTableModel(parent), FShownList(std::move(shownList)) {}

void TTrackListModel::Reset() {
    beginResetModel();
    const TPlayList* list = FShownList();
    // A null list gives zero rows, and the count holds until the next Reset.
    FRows = list ? static_cast<int>(list->Count()) : 0;
    endResetModel();
}

void TTrackListModel::SetCaptions(const QString& name, const QString& singer) {
    // Unchanged captions emit nothing, so the header is not redrawn for them.
    if (FCaptions[NameColumn] == name && FCaptions[SingerColumn] == singer) return;
    FCaptions[NameColumn] = name;
    FCaptions[SingerColumn] = singer;
    emit headerDataChanged(Qt::Horizontal, NameColumn, SingerColumn);
}

int TTrackListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : FRows; }

int TTrackListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant TTrackListModel::data(const QModelIndex& index, int role) const {
    // Rows at or past the count from the last Reset, and every role but display text, read as
    // empty.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= FRows) return {};
    const TPlayList* list = FShownList();
    const TTrack* track = list ? list->Items(static_cast<std::size_t>(index.row())) : nullptr;
    // A null track from the list reads as an empty row.
    if (!track) return {};
    switch (index.column()) {
    case NameColumn:
        return QString::fromStdString(track->TrackName);
    case SingerColumn:
        return QString::fromStdString(track->ArtistNameList);
    case AlbumColumn:
        return QString::fromStdString(track->AlbumName);
    // The mark column, and any column past the album, has no text here.
    default:
        return {};
    }
}

QVariant TTrackListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Sections index FCaptions, which holds one caption per column; the mark column's caption is
    // empty.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount) return {};
    return FCaptions[section];
}

} // namespace tavimo
