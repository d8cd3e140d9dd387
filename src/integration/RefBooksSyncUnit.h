#pragma once

// The wholesaler's reference books follow the trade program's server: one
// run brings its countries, counterparties, certification bodies, producers
// and goods into the local books by code (adding, updating, re-enabling),
// then removes the local records the trade program no longer has, or
// disables them while other rows still refer to them. Counters and error
// lines of the run are kept in a TRegRecResult and shown as a report.
//
// The start of the last run without error lines is kept in the database
// settings (section "VEREZUV", key "SYNC_REGDT"); the next run asks the
// server only for records changed since that day.

#include "app/FrameCommandsUnit.h"

#include <QDialog>
#include <QString>
#include <array>
#include <functional>

class QFileDialog;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class TkwFormSaver;

// The counters of one book, in this order.
struct TRegRecCounters
{
    qint64 ToProcess = 0;    // records the server offered
    qint64 EmptyCodes = 0;   // skipped for an empty code
    qint64 Reserved1 = 0;
    qint64 EmptyNames = 0;   // skipped for an empty name
    qint64 Reserved2 = 0;
    qint64 Added = 0;
    qint64 AddErrors = 0;
    qint64 Updated = 0;
    qint64 UpdateErrors = 0;
    qint64 Deleted = 0;
    qint64 DeleteErrors = 0;  // failed deletions and those turned into disabling
};

// The result of one run: per book (GlossaryTypes order) the counters, and the
// error lines joined by "\r".
class TRegRecResult : public TRegRecResultView
{
public:
    TRegRecResult() { Create(); }

    QString GetErrLog() const { return FErrLog; }
    void SetErrLog(const QString &Value) { FErrLog = Value; }
    // An empty log and every counter 0.
    void Create();
    void ClearResult() { Create(); }
    // Appends a line ("\r" between lines).
    void AddErr(const QString &Line);

    // With ShowStatistic the log is prefixed by the counters of every book
    // and a separator line; then the log is shown in the report window.
    void ShowResult(const QString &Caption, bool ShowStatistic) override;
    // The text ShowResult puts before the log.
    QString StatisticText() const;
    // The failure that ended the run before or between its books.
    QString RunFailure() const override { return FRunFailure; }
    void SetRunFailure(const QString &Text) { FRunFailure = Text; }

    std::array<TRegRecCounters, 5> REGARR{};

private:
    QString FErrLog;
    QString FRunFailure;
};

// The report window: a caption line, the report and "Сохранить" / "Выход".
class TImportFileLogForm : public QDialog
{
    Q_OBJECT
public:
    explicit TImportFileLogForm(QWidget *Owner = nullptr);
    ~TImportFileLogForm() override;
    QLabel *LabelCaption = nullptr;
    QPlainTextEdit *Memo = nullptr;
    QPushButton *ButtonSave = nullptr;
    QPushButton *ButtonExit = nullptr;
    QFileDialog *SaveDialog = nullptr;
    TkwFormSaver *FormSaver = nullptr;
    // Asks for a file and writes the report's lines to it.
    void ButtonSaveClick();
};

// The report Text (lines separated by "\r", "\n" or both) under Caption, modally.
void ShowImportLog(const QString &Caption, const QString &Text);

// The synchronisation. Raises only when Result is missing; everything else
// becomes error lines and counters of Result.
void SyncRefBooksFromTradeDB(TRegRecResult *Result);

// Observers of a run (tests): called when a book's local table was read
// into the run's cache.
struct TRefBooksSyncHooks
{
    static std::function<void(int Book)> CacheLoaded;
};

// Creates the server and calls its TestCall; every failure raises.
void TestTradeServer();

// Puts the synchronisation behind the main window's command and the
// settings window's "Проверить сервер".
void InstallRefBooksSync();
