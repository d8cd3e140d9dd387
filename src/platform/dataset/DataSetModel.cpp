#include "platform/dataset/DataSetModel.h"

namespace kw::detail {

int DataSetRowsModel::dataRow(int row) const
{
    if (insertRow_ < 0 || row < insertRow_)
        return row;
    return row == insertRow_ ? -1 : row - 1;
}

int DataSetRowsModel::modelRow(int dataRow) const
{
    if (dataRow < 0)
        return -1;
    return insertRow_ >= 0 && dataRow >= insertRow_ ? dataRow + 1 : dataRow;
}

void DataSetRowsModel::takeRows(const TDataSet *ds)
{
    const bool active = ds && ds->Active();
    rows_ = active ? ds->rowCount() : 0;
    insertRow_ = active ? ds->insertRow() : -1;
    if (insertRow_ >= 0)
        ++rows_;
    removing_ = false;
}

void DataSetRowsModel::emitRowChanged(int row)
{
    const int columns = columnCount();
    if (row >= 0 && row < rows_ && columns > 0)
        Q_EMIT dataChanged(index(row, 0), index(row, columns - 1));
}

void DataSetRowsModel::followInsertState(const TDataSet *ds)
{
    const int dataRows = rows_ - (insertRow_ >= 0 ? 1 : 0);
    int want = ds && ds->Active() ? ds->insertRow() : -1;
    if (want > dataRows)
        want = dataRows;
    if (want == insertRow_)
        return;
    if (insertRow_ >= 0) {
        beginRemoveRows(QModelIndex(), insertRow_, insertRow_);
        insertRow_ = -1;
        --rows_;
        endRemoveRows();
    }
    if (want >= 0) {
        beginInsertRows(QModelIndex(), want, want);
        insertRow_ = want;
        ++rows_;
        endInsertRows();
    }
}

void DataSetRowsModel::moveInsertedRow(int to)
{
    // The rows keep their count; the one shown at insertRow_ moves to `to` and those between
    // close up. Persistent indexes (a view's cursor) move with their records.
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const int from = insertRow_;
    auto newRow = [from, to](int r) {
        if (r == from)
            return to;
        const int data = r < from ? r : r - 1;
        return data >= to ? data + 1 : data;
    };
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &i : before)
        after << index(newRow(i.row()), i.column());
    changePersistentIndexList(before, after);
    insertRow_ = -1;
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

bool DataSetRowsModel::followRowEvent(TDataSet *ds, DataEvent ev, int row)
{
    const bool inserting = insertRow_ >= 0;
    switch (ev) {
    case DataEvent::RecordChanged:
        // While a record is inserted only its values change.
        if (inserting)
            emitRowChanged(insertRow_);
        else
            emitRowChanged(row);
        return true;
    case DataEvent::StateChanged:
        followInsertState(ds);
        return true;
    case DataEvent::RowInserted:
        if (inserting && ds->insertRow() < 0) {
            // The inserted record was posted and is now the dataset's row `row`: where it
            // already shows it stays, otherwise it moves to its place.
            if (ds->rowCount() != rows_ || row < 0 || row >= rows_) {
                resetRows();
                return true;
            }
            if (row == insertRow_) {
                insertRow_ = -1;
                emitRowChanged(row);
                return true;
            }
            moveInsertedRow(row);
            return true;
        } else if (inserting) {
            resetRows();
            return true;
        }
        beginInsertRows(QModelIndex(), row, row);
        rows_ = ds->rowCount();
        endInsertRows();
        return true;
    case DataEvent::RowRemoving:
        if (!inserting && row >= 0 && row < rows_) {
            beginRemoveRows(QModelIndex(), row, row);
            removing_ = true;
        }
        return true;
    case DataEvent::RowRemoved:
        if (removing_) {
            rows_ = ds->rowCount();
            removing_ = false;
            endRemoveRows();
        } else {
            resetRows();
        }
        return true;
    case DataEvent::RowsFetched: {
        const int before = rows_ - (inserting ? 1 : 0);
        const int now = ds->rowCount();
        if (now > before) {
            // An appended record stays after the last row.
            const bool atEnd = inserting && insertRow_ == before && ds->insertRow() == now;
            const int first = atEnd ? insertRow_ : rows_;
            beginInsertRows(QModelIndex(), first, first + now - before - 1);
            rows_ += now - before;
            if (atEnd)
                insertRow_ += now - before;
            endInsertRows();
        }
        return true;
    }
    default:
        return false;
    }
}

}  // namespace kw::detail

TDataSetModel::TDataSetModel(TDataSet *dataSet, QObject *parent) : DataSetRowsModel(parent)
{
    setDataSet(dataSet);
}

TDataSetModel::~TDataSetModel()
{
    if (ds_)
        ds_->removeObserver(this);
}

void TDataSetModel::setDataSet(TDataSet *ds)
{
    beginResetModel();
    if (ds_)
        ds_->removeObserver(this);
    ds_ = ds;
    if (ds_)
        ds_->addObserver(this);
    rebuildColumns();
    endResetModel();
}

void TDataSetModel::rebuildColumns()
{
    columns_.clear();
    takeRows(nullptr);
    if (!ds_ || !ds_->Active())
        return;
    for (int i = 0; i < ds_->FieldCount(); ++i)
        if (ds_->Fields(i)->Visible)
            columns_.push_back(i);
    takeRows(ds_);
}

TField *TDataSetModel::fieldOfColumn(int column) const
{
    if (!ds_ || column < 0 || size_t(column) >= columns_.size())
        return nullptr;
    return ds_->Fields(columns_[size_t(column)]);
}

int TDataSetModel::columnOfField(const QString &fieldName) const
{
    for (size_t c = 0; c < columns_.size(); ++c)
        if (ds_->Fields(columns_[c])->FieldName().compare(fieldName, Qt::CaseInsensitive) == 0)
            return int(c);
    return -1;
}

int TDataSetModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows_;
}

int TDataSetModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(columns_.size());
}

QVariant TDataSetModel::data(const QModelIndex &index, int role) const
{
    const TField *f = fieldOfColumn(index.column());
    if (!f || index.row() >= rows_)
        return QVariant();
    const bool inserted = isInsertRow(index.row());
    const int row = dataRow(index.row());
    switch (role) {
    case Qt::DisplayRole: {
        const QString t = inserted ? ds_->insertText(f->Index()) : ds_->rowText(row, f->Index());
        return displayText ? displayText(*f, row, t) : t;
    }
    case Qt::EditRole: {
        const kw::ds::RowRef s = inserted ? ds_->insertSource() : ds_->rowSource(row);
        return s ? f->textIn(s) : QString();
    }
    case Qt::TextAlignmentRole:
        if (kw::ds::isNumericType(f->DataType()))
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return QVariant();
    }
}

QVariant TDataSetModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (o == Qt::Horizontal) {
        const TField *f = fieldOfColumn(section);
        return f ? f->DisplayName() : QVariant();
    }
    return section + 1;
}

Qt::ItemFlags TDataSetModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags fl = QAbstractTableModel::flags(index);
    const TField *f = fieldOfColumn(index.column());
    if (f && ds_->CanModify() && !f->ReadOnly && f->FieldKind() == fkData)
        fl |= Qt::ItemIsEditable;
    return fl;
}

bool TDataSetModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    TField *f = fieldOfColumn(index.column());
    if (!f || role != Qt::EditRole || !ds_->CanModify())
        return false;
    if (isInsertRow(index.row())) {
        // The record being inserted takes the value and stays open for the other fields; a
        // refused value leaves it as it was.
        try {
            f->setAsString(value.toString());
            return true;
        } catch (const kw::Exception &e) {
            Q_EMIT editError(e.message());
            return false;
        }
    }
    try {
        const int row = dataRow(index.row());
        if (ds_->currentRow() != row || ds_->State() == dsInsert) {
            // Ending an insert may move the rows: the record is found again by its bookmark.
            const TBookmark b = ds_->rowBookmark(row);
            ds_->CheckBrowseMode();
            const int now = ds_->rowOfBookmark(b);
            if (now < 0)
                return false;
            ds_->setRecNo(now + 1);
        }
        ds_->Edit();
        f->setAsString(value.toString());
        ds_->Post();
        return true;
    } catch (const kw::Exception &e) {
        ds_->Cancel();
        Q_EMIT editError(e.message());
        return false;
    }
}

bool TDataSetModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && ds_ && ds_->Active() && ds_->CanFetchMore();
}

void TDataSetModel::fetchMore(const QModelIndex &parent)
{
    if (canFetchMore(parent))
        ds_->FetchMore(fetchBlock);
}

void TDataSetModel::resetRows()
{
    beginResetModel();
    rebuildColumns();
    endResetModel();
}

void TDataSetModel::dataSetEvent(TDataSet &, DataEvent ev, int row)
{
    if (followRowEvent(ds_, ev, row))
        return;
    switch (ev) {
    case DataEvent::LayoutChanged:
    case DataEvent::DataSetChanged:
        resetRows();
        break;
    case DataEvent::Scrolled:
        Q_EMIT currentRowChanged(modelRow(row));
        break;
    default:
        break;
    }
}
