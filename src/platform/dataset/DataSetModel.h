#pragma once

// A table model over any dataset for Qt views: one column per visible field, rows read by
// position without moving the dataset's cursor, rows of lazily fetched datasets appear as
// the view asks for more, and edits go through the dataset (Edit, field write, Post).

#include "platform/dataset/DataSet.h"

#include <QAbstractTableModel>
#include <functional>

namespace kw::detail {

// The rows of a table model over a dataset: keeps the model's row count in step with the
// dataset's row events, with the begin/end calls views expect. A record being inserted is
// not among the dataset's rows until it is posted; the model shows it as a row of its own
// where the dataset says it goes, the dataset's rows after it one lower.
class DataSetRowsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    // The model row of the record being inserted; -1 when none is.
    int insertModelRow() const { return insertRow_; }
    bool isInsertRow(int row) const { return insertRow_ >= 0 && row == insertRow_; }
    // The dataset row shown in model row `row` (-1 for the record being inserted), and back.
    int dataRow(int row) const;
    int modelRow(int dataRow) const;

protected:
    // Applies a row or state event of ds (a record changed, a row inserted, removing or
    // removed, rows fetched, an insert begun or ended); false for any other event, which is
    // left to the caller. A change the model cannot follow row by row resets it through
    // resetRows().
    bool followRowEvent(TDataSet *ds, DataEvent ev, int row);
    virtual void resetRows() = 0;
    // Takes the row count and the insert row from ds (inside a model reset).
    void takeRows(const TDataSet *ds);

    int rows_ = 0;
    int insertRow_ = -1;
    bool removing_ = false;

private:
    void followInsertState(const TDataSet *ds);
    void emitRowChanged(int row);
    // The posted record moves from the insert row to its place among the rows.
    void moveInsertedRow(int to);
};

}  // namespace kw::detail

class TDataSetModel : public kw::detail::DataSetRowsModel, private TDataSetObserver
{
    Q_OBJECT
public:
    explicit TDataSetModel(TDataSet *dataSet = nullptr, QObject *parent = nullptr);
    ~TDataSetModel() override;

    TDataSet *dataSet() const { return ds_; }
    void setDataSet(TDataSet *ds);

    // Display text of a cell; the default is the field's display text (its OnGetText hook).
    std::function<QString(const TField &field, int row, const QString &text)> displayText;
    // Rows fetched per fetchMore() call of a lazily fetched dataset.
    int fetchBlock = 256;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    TField *fieldOfColumn(int column) const;
    int columnOfField(const QString &fieldName) const;

Q_SIGNALS:
    void currentRowChanged(int row);
    void editError(const QString &message);

private:
    void dataSetEvent(TDataSet &ds, DataEvent ev, int row) override;
    void rebuildColumns();
    void resetRows() override;

    TDataSet *ds_ = nullptr;
    std::vector<int> columns_;  // field index of each column
};
