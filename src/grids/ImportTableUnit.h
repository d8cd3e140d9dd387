#pragma once

// The administrator's import of an outside table file into a table of the program's
// Firebird database: the file is read through the "Прием файла" dialog into a temporary
// local table, its fields are paired with the destination's fields, and every record
// becomes one insert, logged line by line and committed every N records or when the user
// says so.
//
// Only names from the database's own lists reach a statement: the destination is one of
// the listed user tables, every paired field one of its fields, each written as a quoted
// identifier. The clearing delete runs in the transfer's own transaction, so a rollback
// brings the rows back.

#include <QStringList>
#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QToolButton;
class TClientDataSet;
class TDataSet;
class TDataSource;
class TDBStatusLabel;
class TkwDBGrid;
class TkwFormSaver;
class TTable;
namespace kw::fb {
class Database;
class Query;
class Transaction;
}  // namespace kw::fb

class TImportTableForm : public QWidget
{
    Q_OBJECT
public:
    // Only administrators open it: raises kw::Exception otherwise. Without a database the
    // program's own is looked up among the application's objects.
    explicit TImportTableForm(QWidget *AOwner = nullptr, kw::fb::Database *Database = nullptr);
    ~TImportTableForm() override;

    QComboBox *EditTableName = nullptr;
    QCheckBox *CheckClearBefore = nullptr;
    QCheckBox *CheckAutoCommit = nullptr;
    QSpinBox *EditFlushRECCount = nullptr;
    QLabel *LabFlushRecCount = nullptr;
    QPushButton *BtnRead = nullptr;
    QToolButton *BtnCopyFields = nullptr;
    QToolButton *btnClear = nullptr;
    QPushButton *BtnGo = nullptr;
    QPushButton *BtnCommitALL = nullptr;
    QPushButton *BtnRollback = nullptr;
    QTabWidget *PageControl = nullptr;
    TkwDBGrid *Grid = nullptr;
    TkwDBGrid *kwDBGrid1 = nullptr;
    QLineEdit *EditFilter = nullptr;
    QToolButton *SpeedButton1 = nullptr;
    QPlainTextEdit *LogText = nullptr;
    QLabel *Status = nullptr;
    TDBStatusLabel *LabelRecNo = nullptr;
    TkwFormSaver *kwFormSaver1 = nullptr;

    // The source (a temporary local table, or a client-dataset file, deleted when it
    // closes), its file, the field pairing (FromName, ToName) and the write transaction of
    // the transfer.
    TDataSet *taFrom() const { return FSource; }
    const QString &SourceName() const { return FSourceName; }
    TClientDataSet *taFields() const { return FtaFields.get(); }
    kw::fb::Transaction *trWrite = nullptr;
    kw::fb::Query *QueryUpdate = nullptr;
    kw::fb::Database *Database() const { return FDatabase; }

    // The destination's fields as the database lists them, in position order.
    const QStringList &DestinationFields() const { return FDestFields; }

    // Handlers.
    void EditTableNameChange();
    void BitBtn1Click();  // "Из файла.."
    void BtnCopyFieldsClick();
    void btnClearClick();
    void BtnGoClick();
    // The commit (Commit true) and rollback buttons.
    void BtnCommitALLClick(bool Commit);
    void CheckAutoCommitClick();
    void SpeedButton1Click();
    // Opens a temporary table as the source (what reading a file ends with): a local
    // table, or a client-dataset file (".cds", ".xml"). The window owns it from then on:
    // it is deleted when the source closes.
    void OpenSource(const QString &TableName);
    void CloseSource();

    // Log lines: date and time, " : ", the text on one line. While a transfer runs the
    // log is in update mode: its lines reach the memo at the end, and logLineChanged
    // tells each one (and each change of the last one) as it comes.
    void AddLogLine(const QString &Text);
    void AppendToLastLogLine(const QString &Text);
    void LogOk();
    void BeginLogUpdate();
    void EndLogUpdate();
    // The log's lines, those still held back by the update mode included.
    QStringList LogLines() const;

Q_SIGNALS:
    void logLineChanged(const QString &Line);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void fillTableNames();
    QStringList fieldNamesOf(const QString &Table);
    void updateCommitButtons();
    void deleteSourceFile();

    kw::fb::Database *FDatabase = nullptr;
    std::unique_ptr<TTable> FtaFrom;
    std::unique_ptr<TClientDataSet> FcdsFrom;
    TDataSet *FSource = nullptr;
    QString FSourceName;
    std::unique_ptr<TClientDataSet> FtaFields;
    std::unique_ptr<TDataSource> FdsFrom;
    std::unique_ptr<TDataSource> FdsFields;
    QStringList FDestFields;
    int FLogUpdating = 0;
    QStringList FLogBuffer;
};
