#pragma once

// The administrator's Firebird table viewer: opens any table of the program's
// database in an editable data grid, runs a select or any other SQL text in
// its own transaction (committed or rolled back only on request), fetches all
// rows, filters, and shows the SQL the database layer sends.

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class TDataSource;
class TDBNavigator;
class TFbDataSet;
class TkwDBGrid;
class TkwFormSaver;
class TSqlHighlighter;
namespace kw::fb {
class Database;
class Query;
class Transaction;
}  // namespace kw::fb

class TFBtaSeeForm : public QWidget
{
    Q_OBJECT
public:
    // Only administrators open it: raises kw::Exception otherwise. Without a
    // database the program's own is looked up among the application's objects.
    explicit TFBtaSeeForm(QWidget *AOwner = nullptr, kw::fb::Database *Database = nullptr);
    ~TFBtaSeeForm() override;

    QComboBox *FileEdit = nullptr;
    QPushButton *SpeedButtonOpen = nullptr;  // "Open Table"
    QPushButton *SpeedButton3 = nullptr;     // "Open Query"
    QPushButton *SpeedButtonSQL = nullptr;   // "Exec SQL"
    QPushButton *SpeedButton1 = nullptr;     // "Fetch ALL"
    QPushButton *BtnCommit = nullptr;        // "Commit"
    QPushButton *SpeedButton4 = nullptr;     // "Rollback"
    QPlainTextEdit *Memo = nullptr;
    QLineEdit *EditFilter = nullptr;
    QPushButton *BitBtn1 = nullptr;  // "Go"
    QCheckBox *CheckSQLMonitor = nullptr;
    QTabWidget *PageControl1 = nullptr;
    TkwDBGrid *DBGrid = nullptr;
    QPlainTextEdit *MemoLOG = nullptr;
    TDBNavigator *DBNavigator1 = nullptr;
    QLabel *StatusLabelRec = nullptr;
    QLabel *StatusLabel = nullptr;
    QFrame *PanelProgress = nullptr;
    QProgressBar *Gauge1 = nullptr;
    TkwFormSaver *kwFormSaver1 = nullptr;

    kw::fb::Transaction *TransAction = nullptr;
    TFbDataSet *Table() const { return FTable.get(); }
    kw::fb::Query *Query = nullptr;
    TDataSource *ThisDS() const { return FThisDS.get(); }

    void OpenTable();
    void SpeedButton3Click();    // "Open Query"
    void SpeedButtonSQLClick();  // "Exec SQL"
    void SpeedButton1Click();    // "Fetch ALL"
    void BtnCommitClick(bool Commit);
    void BitBtn1Click();  // "Go"
    void CheckSQLMonitorClick();
    void StatusLabelRecDblClick();
    // A line of the SQL monitor (called in the window's thread).
    void FIBSQLMonitorSQL(const QString &Text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class Link;
    void TableBeforeClose();
    void fillTableNames();
    QString catalogueName(const QString &Typed);
    void updateStatus();
    void logStart(const QString &What);
    void logFinish(const QString &What);
    void closeTable();

    std::unique_ptr<TFbDataSet> FTable;
    std::unique_ptr<TDataSource> FThisDS;
    std::unique_ptr<Link> FLink;
    TSqlHighlighter *FHighlighter = nullptr;
    int FMonitorId = 0;
    qint64 FStartMs = 0;
};
