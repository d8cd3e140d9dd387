/*
 * Feeds the joined script text to a ScriptRunner and hands a failing statement to OnExecuteError,
 * whose answers decide whether the transaction is rolled back and whether the run goes on after
 * it. The handler installed by the constructor copies the failure into the Error fields and stops.
 * The database, its connection and the transaction must be in place before ExecuteScript is
 * called.
 */
#include "grids/kwFibScripter.h"

#include "platform/fb/FbError.h"
#include "platform/fb/SqlScript.h"

TkwFibScripter::TkwFibScripter(QObject *AOwner) : QObject(AOwner)
{
    ErrorStr.clear();
    ErrorSQLTExt.clear();
    ErrorLineIndex = 0;
    AutoDDL = false;
    // Assigning another handler also replaces the recording of errors; with an empty one
    // ExecuteScript throws instead.
    OnExecuteError = [this](TkwFibScripter *Sender, int StatementNo, int Line, const QStringList &Statement,
                            int SQLCode, const QString &Msg, bool &doRollBack, bool &Stop) {
        ScripterExecuteError(Sender, StatementNo, Line, Statement, SQLCode, Msg, doRollBack, Stop);
    };
}

QString TkwFibScripter::GetScriptVersion() const
{
    if (Script.isEmpty() || !Script.first().contains(QStringLiteral("Версия скрипта")))
        return {};
    // Digits of the whole line are joined and separators dropped, so "Версия скрипта 1.25" gives
    // "125".
    QString digits;
    for (const QChar c : Script.first())
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits += c;
    return digits;
}

void TkwFibScripter::SetScriptVersion(const QString &)
{
    // The version comes from the script itself.
}

void TkwFibScripter::ScripterExecuteError(TkwFibScripter *, int, int Line, const QStringList &Statement, int,
                                          const QString &Msg, bool &doRollBack, bool &Stop)
{
    ErrorStr = Msg;
    ErrorSQLTExt = Statement.join(QLatin1Char('\n'));
    ErrorLineIndex = Line;
    Stop = true;
    doRollBack = false;
}

void TkwFibScripter::ExecuteScript(int FromStmt)
{
    if (!FDatabase)
        throw kw::fb::FbError::usage(QStringLiteral("Не указана база данных"));
    if (!FDatabase->connected())
        throw kw::fb::FbError::usage(QStringLiteral("Нет подключения к базе данных"));
    if (!FTransaction)
        throw kw::fb::FbError::usage(QStringLiteral("Не указана транзакция"));
    const QString text = Script.join(QLatin1Char('\n'));
    kw::fb::ScriptRunner runner(FDatabase, FTransaction);
    runner.setAutoDdl(AutoDDL);
    int from = FromStmt;
    while (!runner.run(text, from)) {
        const kw::fb::ScriptFailure &f = runner.failure();
        bool doRollBack = false;
        bool stop = true;
        if (OnExecuteError) {
            OnExecuteError(this, f.number, f.line - 1, f.text.split(QLatin1Char('\n')), f.sqlCode, f.message,
                           doRollBack, stop);
        } else {
            if (f.error)
                throw *f.error;
            throw kw::fb::FbError(f.message, f.sqlCode, f.gdsCode);
        }
        if (doRollBack && FTransaction->active())
            FTransaction->rollback();
        if (stop)
            break;
        // Resumes behind the failed statement: after a failure in statement 4 the next run starts
        // at 5.
        from = f.number + 1;
    }
}
