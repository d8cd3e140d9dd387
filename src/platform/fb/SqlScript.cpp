/*
 * Cuts a script into statements and runs them in order in one transaction. splitScript() finds the
 * statement borders and gives each statement a kind; ScriptRunner::run() acts on the tool's own
 * commands itself and passes only plain SQL to execute(). The transaction is started on demand by
 * execute() and ended by COMMIT, ROLLBACK, EXIT, QUIT or the auto-DDL commit. An FbError from any
 * of these steps ends the run and is kept in failure_.
 */
#include "platform/fb/SqlScript.h"

#include "platform/fb/Database.h"
#include "platform/fb/FbClient.h"
#include "platform/fb/SqlText.h"
#include "platform/fb/Transaction.h"

#include <QRegularExpression>
#include <memory>

namespace kw::fb {

using namespace detail;

namespace {

// Classifies a statement of the interactive tool's language.
void classify(ScriptStatement &s)
{
    static const QRegularExpression ws(QStringLiteral("\\s+"));
    // Blanks and line breaks collapse to single spaces and case is folded, so "commit\n work"
    // matches as COMMIT WORK.
    const QString simplified = s.text.simplified().toUpper();
    const QStringList words = simplified.split(ws, Qt::SkipEmptyParts);
    if (words.isEmpty())
        return;
    const QString &w0 = words[0];
    // Only the bare word or the form with WORK counts. A longer form such as COMMIT RETAIN keeps
    // the kind Sql and goes on to execute().
    if ((w0 == QLatin1String("COMMIT") || w0 == QLatin1String("ROLLBACK")) &&
        (words.size() == 1 || (words.size() == 2 && words[1] == QLatin1String("WORK")))) {
        s.kind = w0 == QLatin1String("COMMIT") ? ScriptStatement::Commit : ScriptStatement::Rollback;
        return;
    }
    if (words.size() == 1 && w0 == QLatin1String("EXIT")) {
        s.kind = ScriptStatement::Exit;
        return;
    }
    if (words.size() == 1 && w0 == QLatin1String("QUIT")) {
        s.kind = ScriptStatement::Quit;
        return;
    }
    if (w0 != QLatin1String("SET") || words.size() < 2)
        return;
    const QString &w1 = words[1];
    if (w1 == QLatin1String("AUTODDL") || w1 == QLatin1String("AUTO")) {
        s.kind = ScriptStatement::AutoDdl;
        // Anything but OFF turns it on, also a bare SET AUTODDL with no third word.
        s.on = words.size() < 3 || words[2] != QLatin1String("OFF");
        return;
    }
    // A SET command not listed here, such as SET GENERATOR or SET STATISTICS, stays Sql and is
    // sent to the engine.
    static const QStringList toolSettings = {
        QStringLiteral("NAMES"), QStringLiteral("SQL"), QStringLiteral("ECHO"),
        QStringLiteral("LIST"), QStringLiteral("BAIL"), QStringLiteral("HEADING"),
        QStringLiteral("COUNT"), QStringLiteral("PLAN"), QStringLiteral("PLANONLY"),
        QStringLiteral("STATS"), QStringLiteral("TIME"), QStringLiteral("WARNINGS"),
        QStringLiteral("WNG"), QStringLiteral("BLOBDISPLAY"), QStringLiteral("BLOB"),
        QStringLiteral("ROWCOUNT"), QStringLiteral("SQLDA_DISPLAY"),
        QStringLiteral("EXEC_PATH_DISPLAY"), QStringLiteral("KEEP_TRAN_PARAMS"),
        QStringLiteral("MAXWIDTH"), QStringLiteral("PER_TAB"), QStringLiteral("EXPLAIN"),
        QStringLiteral("BULK_INSERT")};
    if (toolSettings.contains(w1))
        s.kind = ScriptStatement::ToolSet;
}

}  // namespace

QVector<ScriptStatement> splitScript(const QString &script)
{
    QVector<ScriptStatement> out;
    QString term = QStringLiteral(";");
    const int n = script.size();
    int i = 0;
    int line = 1;
    int start = -1;  // first significant character of the current statement
    int startLine = 0;
    int number = 0;

    // Closes the statement that began at `start`, with `end` just past its last character. Does
    // nothing when no statement is open, so it can be called at the end of the script in any case.
    auto finish = [&](int end) {
        if (start < 0)
            return;
        ScriptStatement s;
        s.text = script.mid(start, end - start).trimmed();
        s.line = startLine;
        start = -1;
        if (s.text.isEmpty())
            return;
        // SET TERM and tool commands are numbered too. run() compares fromStatement with this
        // number and reports it in a failure, so both must keep the same count.
        s.number = ++number;
        // SET TERM <new>
        static const QRegularExpression setTerm(QStringLiteral("^SET\\s+TERM\\s+(\\S+)\\s*$"),
                                                QRegularExpression::CaseInsensitiveOption);
        // The text no longer holds the old terminator: "SET TERM ^ ;" arrives as "SET TERM ^" and
        // makes "^" the terminator, and a later "SET TERM ; ^" arrives as "SET TERM ;" and
        // restores it.
        const auto m = setTerm.match(s.text);
        if (m.hasMatch()) {
            s.kind = ScriptStatement::SetTerm;
            term = m.captured(1);
        } else {
            classify(s);
        }
        out.append(s);
    };

    while (i < n) {
        const QChar c = script[i];
        if (c == QLatin1Char('\n')) {
            ++line;
            ++i;
            continue;
        }
        if (c.isSpace()) {
            ++i;
            continue;
        }
        // Comments belong to no statement unless one has begun.
        if (c == QLatin1Char('-') && i + 1 < n && script[i + 1] == QLatin1Char('-')) {
            // A terminator inside a comment ends nothing. The newline is left for the main loop,
            // which counts it. Within a begun statement the comment stays in the text, because the
            // statement is cut out of the script by offsets.
            while (i < n && script[i] != QLatin1Char('\n'))
                ++i;
            continue;
        }
        if (c == QLatin1Char('/') && i + 1 < n && script[i + 1] == QLatin1Char('*')) {
            const int end = script.indexOf(QLatin1String("*/"), i + 2);
            // An unclosed block comment runs to the end of the script.
            const int stop = end < 0 ? n : end + 2;
            for (int k = i; k < stop; ++k)
                if (script[k] == QLatin1Char('\n'))
                    ++line;
            i = stop;
            continue;
        }
        // A terminator never opens a statement, so the second one in ";;" adds nothing to the
        // result.
        if (start < 0 && !QStringView(script).mid(i).startsWith(term, Qt::CaseInsensitive)) {
            start = i;
            startLine = line;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            ++i;
            while (i < n) {
                if (script[i] == QLatin1Char('\n'))
                    ++line;
                if (script[i] == c) {
                    // A doubled quote is part of the literal, so 'it''s; fine' is skipped as one
                    // piece and its ";" does not end the statement.
                    if (i + 1 < n && script[i + 1] == c) {
                        i += 2;
                        continue;
                    }
                    break;
                }
                ++i;
            }
            // Steps over the closing quote. After an unclosed literal i is n + 1, which still ends
            // the loop, and finish(n) takes the rest.
            ++i;
            continue;
        }
        if (QStringView(script).mid(i).startsWith(term, Qt::CaseInsensitive)) {
            // The terminator just read: a SET TERM statement ended by it
            // changes `term` inside finish().
            const int length = int(term.size());
            if (start >= 0)
                finish(i);
            i += length;
            continue;
        }
        ++i;
    }
    finish(n);
    return out;
}

bool isDdlStatement(const QString &sql)
{
    static const QStringList ddl = {
        QStringLiteral("CREATE"), QStringLiteral("ALTER"), QStringLiteral("RECREATE"),
        QStringLiteral("DROP"), QStringLiteral("DECLARE"), QStringLiteral("COMMENT"),
        QStringLiteral("GRANT"), QStringLiteral("REVOKE")};
    // Leading blanks and comments are skipped by firstKeyword(), so they do not hide the keyword.
    const QString first = sql::firstKeyword(sql);
    if (first == QLatin1String("SET")) {
        const QString rest = sql.simplified().toUpper();
        return rest.startsWith(QLatin1String("SET GENERATOR")) ||
               rest.startsWith(QLatin1String("SET STATISTICS"));
    }
    return ddl.contains(first);
}

ScriptRunner::ScriptRunner(Database *db, Transaction *tr) : db_(db), tr_(tr) {}

void ScriptRunner::execute(const QString &sqlText)
{
    Firebird::IAttachment *att = db_->attachment();
    // Must come before handle() is read, so that the statement gets the handle of a running
    // transaction.
    tr_->startIfInactive();
    Firebird::ITransaction *tra = tr_->handle();
    const QByteArray text = sqlText.toUtf8();
    try {
        detail::run([&] {
            Status st;
            std::unique_ptr<Firebird::IStatement, Releaser<Firebird::IStatement>> stmt(
                att->prepare(&st, tra, unsigned(text.size()), text.constData(),
                             unsigned(db_->sqlDialect()), Firebird::IStatement::PREPARE_PREFETCH_METADATA));
            std::unique_ptr<Firebird::IMessageMetadata, Releaser<Firebird::IMessageMetadata>> out(
                stmt->getOutputMetadata(&st));
            std::vector<unsigned char> buf(out ? out->getMessageLength(&st) + 8 : 8);
            const unsigned type = stmt->getType(&st);
            // A query is read to its last row and the rows are dropped. Fetching matters even so:
            // a selectable procedure does its work while its rows are being fetched.
            if (type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd) {
                std::unique_ptr<Firebird::IResultSet, Releaser<Firebird::IResultSet>> rs(
                    stmt->openCursor(&st, tra, nullptr, nullptr, out.get(), 0));
                while (rs->fetchNext(&st, buf.data()) == Firebird::IStatus::RESULT_OK) {
                }
                rs->close(&st);
                // A successful close() also releases the interface, so the pointer has to give it
                // up here; otherwise its deleter would release it a second time.
                rs.release();
            } else if (type == isc_info_sql_stmt_start_trans || type == isc_info_sql_stmt_commit ||
                       type == isc_info_sql_stmt_rollback) {
                // Reached by forms that classify() leaves as Sql, such as COMMIT RETAIN or SET
                // TRANSACTION. The transaction is owned by tr_, and running them here would change
                // its state behind that object's back.
                throw FbError::usage(QStringLiteral("Оператор управления транзакцией не поддерживается в скрипте: %1")
                                         .arg(sqlText));
            } else {
                stmt->execute(&st, tra, nullptr, nullptr, out.get(), buf.data());
            }
        });
    } catch (const FbError &e) {
        // The error is noted on the connection and passed on; run() turns it into failure_.
        db_->noteError(e);
        throw;
    }
}

bool ScriptRunner::run(const QString &script, int fromStatement)
{
    // Only the result of the previous run is cleared. autoDdl_ is kept, so a SET AUTODDL in one
    // script still holds for the next run of the same object.
    failure_ = {};
    executed_ = 0;
    // The whole script is split before the first statement runs, so a SET TERM that lies before
    // fromStatement has already done its work.
    for (const ScriptStatement &s : splitScript(script)) {
        if (s.number < fromStatement)
            continue;
        try {
            switch (s.kind) {
            // SET TERM took effect while the script was being split, so nothing is left to do for
            // it.
            case ScriptStatement::SetTerm:
            case ScriptStatement::ToolSet:
                break;
            case ScriptStatement::AutoDdl:
                autoDdl_ = s.on;
                break;
            case ScriptStatement::Commit:
                // Without an open transaction COMMIT does nothing and is no error; the same holds
                // for ROLLBACK, EXIT and QUIT.
                if (tr_->active())
                    tr_->commit();
                break;
            case ScriptStatement::Rollback:
                if (tr_->active())
                    tr_->rollback();
                break;
            case ScriptStatement::Exit:
                if (tr_->active())
                    tr_->commit();
                return true;
            case ScriptStatement::Quit:
                if (tr_->active())
                    tr_->rollback();
                return true;
            case ScriptStatement::Sql:
                if (progress_)
                    progress_(s);
                execute(s.text);
                // Counted only once the engine has accepted it; a statement that fails in
                // execute() is not included.
                ++executed_;
                // Commits the definition so that later statements can use it, as when CREATE TABLE
                // is followed by an INSERT into that table. Uncommitted work done earlier in the
                // same transaction is committed along with it.
                if (autoDdl_ && isDdlStatement(s.text) && tr_->active())
                    tr_->commit();
                break;
            }
        } catch (const FbError &e) {
            // Also reached when a commit or rollback fails, not just a statement. The transaction
            // is not touched here: the caller decides whether to keep or undo what ran before.
            failure_.number = s.number;
            failure_.line = s.line;
            failure_.text = s.text;
            failure_.message = e.message();
            failure_.sqlCode = e.sqlCode();
            failure_.gdsCode = e.gdsCode();
            failure_.error = e;
            return false;
        }
    }
    return true;
}

}  // namespace kw::fb
