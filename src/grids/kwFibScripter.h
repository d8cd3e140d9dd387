#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

#include "platform/fb/Database.h"
#include "platform/fb/Transaction.h"

// Runs a multi-statement SQL script on a database in a transaction. The first
// failing statement ends the run without an exception and without undoing the
// statements before it; its message, line and text are kept. Definition
// statements are not committed one by one (auto-DDL is off): the caller
// commits. The script's version is read from its first line.
class TkwFibScripter : public QObject
{
public:
    // The error event: statement number (1-based), its line index in Script
    // (0-based), its text, the SQLCODE and the message; the handler may ask
    // to roll back and to stop (which are False and True by default here).
    using TExecuteErrorEvent = std::function<void(TkwFibScripter *Sender, int StatementNo, int Line,
                                                  const QStringList &Statement, int SQLCode, const QString &Msg,
                                                  bool &doRollBack, bool &Stop)>;

    explicit TkwFibScripter(QObject *AOwner = nullptr);

    // Message of the first failing statement; empty when the run had no error.
    QString ErrorStr;
    // Index in Script of that statement's first line.
    int ErrorLineIndex = 0;
    // That statement's text, lines joined with line breaks.
    QString ErrorSQLTExt;
    // The script, one line per entry.
    QStringList Script;

    QString ScriptVersion() const { return GetScriptVersion(); }
    void setScriptVersion(const QString &Value) { SetScriptVersion(Value); }
    QString GetScriptVersion() const;
    void SetScriptVersion(const QString &Value);

    void setDatabase(kw::fb::Database *Value) { FDatabase = Value; }
    kw::fb::Database *Database() const { return FDatabase; }
    void setTransaction(kw::fb::Transaction *Value) { FTransaction = Value; }
    kw::fb::Transaction *Transaction() const { return FTransaction; }
    QString Name() const { return objectName(); }
    void setName(const QString &Value) { setObjectName(Value); }
    bool AutoDDL = false;
    TExecuteErrorEvent OnExecuteError;

    // Runs the script from statement FromStmt (1-based). A missing database,
    // connection or transaction raises FbError before anything runs.
    void ExecuteScript(int FromStmt = 1);

    void ScripterExecuteError(TkwFibScripter *Sender, int StatementNo, int Line, const QStringList &Statement,
                              int SQLCode, const QString &Msg, bool &doRollBack, bool &Stop);

private:
    QPointer<kw::fb::Database> FDatabase;
    QPointer<kw::fb::Transaction> FTransaction;
};
