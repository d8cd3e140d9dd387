#pragma once
// The record-number label of a list: "<row>:<rows>" of its dataset (rows
// fetched so far for a dataset that fetches lazily), empty while the dataset
// is closed. It follows the dataset's moves and changes by itself.

#include "platform/dataset/DataSet.h"

#include <QLabel>

class TDataSource;

class TDBStatusLabel : public QLabel, private TDataSetObserver
{
    Q_OBJECT
public:
    explicit TDBStatusLabel(QWidget *parent = nullptr);
    ~TDBStatusLabel() override;

    // The dataset it shows; the dataset must outlive the label or be unset first.
    void setDataSet(TDataSet *ds);
    TDataSet *DataSet() const { return FDataSet; }
    // Shows the current position again.
    void UpdateStatus();

private:
    void dataSetEvent(TDataSet &ds, DataEvent ev, int row) override;
    TDataSet *FDataSet = nullptr;
};
