#pragma once

// The "SQL-скрипты" window: an administrator edits, opens and saves an SQL
// script and runs it on a database in a transaction the opener gives; every
// run adds one time-stamped entry to the results.

#include <QPointer>
#include <QWidget>

class QAction;
class QFileDialog;
class QLabel;
class QPlainTextEdit;
class QToolBar;
class TkwFormSaver;
class TSqlHighlighter;
class TToolbarHelper;
namespace kw::fb {
class Database;
class Transaction;
}  // namespace kw::fb

// A filter of the form "Name|*.ext|Name|*.*" as a Qt file dialog takes it.
QStringList FileDialogNameFilters(const QString &Filter);

class TSQLScripterForm : public QWidget
{
    Q_OBJECT
public:
    // Only administrators open it: raises kw::Exception otherwise.
    explicit TSQLScripterForm(QWidget *AOwner = nullptr);
    ~TSQLScripterForm() override;

    // Set by the opener: the database and the transaction the scripts run in.
    QPointer<kw::fb::Database> FDB;
    QPointer<kw::fb::Transaction> FTR;

    QPlainTextEdit *SynEdit = nullptr;
    TSqlHighlighter *SynSQLSyn1 = nullptr;
    QWidget *PanelTop = nullptr;
    QLabel *DBStatusLabel = nullptr;
    QToolBar *ToolBarBtn = nullptr;
    QAction *btnDispatchMail = nullptr;  // "Открыть"
    QAction *btnNewMessage = nullptr;    // "Сохранить"
    QAction *ToolButton1 = nullptr;      // "Выполнить"
    QPlainTextEdit *MemoResults = nullptr;
    QFileDialog *OpenDialog1 = nullptr;
    QFileDialog *SaveDialog1 = nullptr;
    TkwFormSaver *kwFormSaver1 = nullptr;
    TToolbarHelper *ToolbarHelper = nullptr;

    void btnDispatchMailClick();
    void btnNewMessageClick();
    void ToolButton1Click();
    // The entries of the results, one per run.
    QStringList Results() const { return FResults; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void updateDBStatus();
    QStringList FResults;
};
