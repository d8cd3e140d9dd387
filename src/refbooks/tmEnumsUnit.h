#pragma once

// "Множества": the value lists the goods edit window offers (units of
// measure, VAT rates, maximum markups), each an editable one-column list.
// Every change is written at once by the list's own statements through the
// window's own write transaction and committed; the Delete key removes the
// current value of the focused list without a question (whether a value
// still in use may go is the database's decision).

#include <QDialog>

class QTabWidget;
class TDataSource;
class TFbDataSet;
class TkwDBGrid;

namespace kw::fb {
class Transaction;
}

class TEnumsForm : public QDialog
{
    Q_OBJECT
public:
    explicit TEnumsForm(QObject *Owner = nullptr);
    ~TEnumsForm() override;

    QTabWidget *PageControl1 = nullptr;
    TkwDBGrid *GridED = nullptr;
    TkwDBGrid *GridNDS = nullptr;
    TkwDBGrid *GridMaxProcent = nullptr;
    TFbDataSet *DataSetED = nullptr;
    TFbDataSet *DataSetNDS = nullptr;
    TFbDataSet *DataSetMaxProcent = nullptr;
    kw::fb::Transaction *trWrite = nullptr;

private:
    TkwDBGrid *addPage(const QString &Caption, const QString &Name, TFbDataSet *DataSet);
    TDataSource *FSources[3] = {nullptr, nullptr, nullptr};
};
