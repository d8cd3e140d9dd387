#include "platform/dataset/DataSetModel.h"

namespace kw::detail {

bool DataSetRowsModel::followRowEvent(TDataSet *ds, DataEvent ev, int row)
{
    switch (ev) {
    case DataEvent::RecordChanged: {
        const int columns = columnCount();
        if (row >= 0 && row < rows_ && columns > 0)
            Q_EMIT dataChanged(index(row, 0), index(row, columns - 1));
        return true;
    }
    case DataEvent::RowInserted:
        beginInsertRows(QModelIndex(), row, row);
        rows_ = ds->rowCount();
        endInsertRows();
        return true;
    case DataEvent::RowRemoving:
        if (row >= 0 && row < rows_) {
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
        const int now = ds->rowCount();
        if (now > rows_) {
            beginInsertRows(QModelIndex(), rows_, now - 1);
            rows_ = now;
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
    rows_ = 0;
    if (!ds_ || !ds_->Active())
        return;
    for (int i = 0; i < ds_->FieldCount(); ++i)
        if (ds_->Fields(i)->Visible)
            columns_.push_back(i);
    rows_ = ds_->rowCount();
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
    switch (role) {
    case Qt::DisplayRole: {
        const QString t = ds_->rowText(index.row(), f->Index());
        return displayText ? displayText(*f, index.row(), t) : t;
    }
    case Qt::EditRole: {
        const kw::ds::RowRef s = ds_->rowSource(index.row());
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
    try {
        if (ds_->currentRow() != index.row() || ds_->State() == dsInsert) {
            ds_->CheckBrowseMode();
            ds_->setRecNo(index.row() + 1);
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
        Q_EMIT currentRowChanged(row);
        break;
    default:
        break;
    }
}
