#pragma once

#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <optional>

#include "platform/fb/FbError.h"

namespace kw::fb {

class Database;
class Transaction;

// One statement of an SQL script as Firebird's script tools read it.
struct ScriptStatement {
    enum Kind {
        Sql,        // sent to the engine
        SetTerm,    // SET TERM: changes the statement terminator
        Commit,     // COMMIT [WORK]
        Rollback,   // ROLLBACK [WORK]
        AutoDdl,    // SET AUTODDL ON|OFF (flag in `on`)
        ToolSet,    // other settings of the interactive tool (SET NAMES, SET SQL DIALECT, SET LIST ...): ignored
        Exit,       // EXIT: commit and stop
        Quit,       // QUIT: roll back and stop
    };
    Kind kind = Sql;
    QString text;    // the statement without its terminator
    int number = 0;  // 1-based, counting every statement of the script
    int line = 0;    // 1-based line of its first character
    bool on = false;
};

// Splits a script into statements. Understands SET TERM, string literals,
// quoted names and both kinds of comments; text after the last terminator
// makes a final statement. Empty statements are skipped.
QVector<ScriptStatement> splitScript(const QString &script);

// Where and why a script stopped.
struct ScriptFailure {
    int number = 0;  // statement number
    int line = 0;    // 1-based line of the statement
    QString text;    // the statement
    QString message; // the error's message (its Russian sentence and the engine's text)
    int sqlCode = 0;
    long gdsCode = 0;
    std::optional<FbError> error;  // the error itself
};

// Runs a script on a connection in a transaction. With auto-DDL on, every
// definition statement is committed at once (like the interactive tool);
// with it off, nothing is committed but by COMMIT statements of the script or
// by the caller. The transaction is started when needed and left as it is.
class ScriptRunner
{
public:
    ScriptRunner(Database *db, Transaction *tr);
    void setAutoDdl(bool on) { autoDdl_ = on; }
    bool autoDdl() const { return autoDdl_; }
    // Called before every statement that is sent to the engine.
    void setProgress(std::function<void(const ScriptStatement &)> f) { progress_ = std::move(f); }

    // Runs from statement `fromStatement` (1-based). Returns true when every
    // statement succeeded; otherwise the run stopped at the first failure,
    // which failure() describes (the statements before it are not undone).
    bool run(const QString &script, int fromStatement = 1);
    const ScriptFailure &failure() const { return failure_; }
    int executedCount() const { return executed_; }

private:
    void execute(const QString &sql);
    Database *db_;
    Transaction *tr_;
    bool autoDdl_ = true;
    std::function<void(const ScriptStatement &)> progress_;
    ScriptFailure failure_;
    int executed_ = 0;
};

// True for statements that change metadata (CREATE, ALTER, DROP ...).
bool isDdlStatement(const QString &sql);

}  // namespace kw::fb
