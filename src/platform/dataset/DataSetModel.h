#pragma once

// A table model over any dataset for Qt views: one column per visible field, rows read by
// position without moving the dataset's cursor, rows of lazily fetched datasets appear as
// the view asks for more, and edits go through the dataset (Edit, field write, Post).

#include "platform/dataset/DataSet.h"

#include <QAbstractTableModel>
#include <functional>

class TDataSetModel : public QAbstractTableModel, private TDataSetObserver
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

    TDataSet *ds_ = nullptr;
    std::vector<int> columns_;  // field index of each column
    int rows_ = 0;
    bool removing_ = false;
};
