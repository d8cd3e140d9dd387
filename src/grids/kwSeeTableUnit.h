#pragma once
// The table viewer: a table file (the client dataset's XML file, a DBF table, a Paradox or
// text table) in a data grid with a navigator and a record counter. It becomes an MDI child
// when the main window is an MDI frame, keeps its placement and frees itself when closed.

#include <QWidget>

#include <memory>

class QLabel;
class TClientDataSet;
class TDataSet;
class TDataSource;
class TDBNavigator;
class TDbf;
class TkwDBGrid;
class TTable;

class TSeeTableForm : public QWidget
{
    Q_OBJECT
public:
    explicit TSeeTableForm(QWidget *AOwner = nullptr);
    ~TSeeTableForm() override;

    // Opens the file (".XML"/".CDS": client dataset, ".DBF": DBF table, else a table of the
    // local-table engine), shows the window and returns True; False without a message when
    // the file cannot be opened (the window is then not shown).
    bool SetTable(const QString &TableName);

    QWidget *Panel2 = nullptr;
    TDBNavigator *DBNavigator = nullptr;
    TkwDBGrid *Grid = nullptr;
    QWidget *PanelStatus = nullptr;
    QLabel *PanelStatusCaption = nullptr;
    QLabel *LabData = nullptr;
    TDataSource *DataSource = nullptr;
    TTable *Table = nullptr;
    TClientDataSet *CDS = nullptr;
    TDbf *Dbf = nullptr;

    // The record counter: colour and "recno:count" of the dataset shown.
    void TableAfterRefresh();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCreate();
    void FormDestroy();
    void attach(TDataSet *ds);

    std::unique_ptr<TDataSource> source_;
    std::unique_ptr<TTable> table_;
    std::unique_ptr<TClientDataSet> cds_;
    std::unique_ptr<TDbf> dbf_;
    bool destroyed_ = false;
};
