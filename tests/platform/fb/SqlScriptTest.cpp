// Scripts with terminators of one and of several characters: the splitter cuts
// them where the interactive tool does, and the same script run by isql-fb and
// by the runner leaves the same database.
#include "platform/fb/Database.h"
#include "platform/fb/SqlScript.h"
#include "platform/fb/Transaction.h"
#include "support/FbSql.h"
#include "support/FbTestDatabase.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace kw::fb;

namespace {

// Procedures, a trigger and an execute block behind "!!", "$$" and "^"
// terminators, and plain statements after each switch back.
const char kTerminators[] =
    "create table t_log (id integer, txt varchar(60));\n"          // 1
    "SET TERM !! ;\n"                                                // 2
    "create procedure p_add (n integer) as\n"                        // 3
    "begin\n"
    "  insert into t_log values (:n, 'p' || :n);\n"
    "end!!\n"
    "create trigger t_log_bi for t_log before insert as\n"          // 7
    "begin\n"
    "  new.txt = coalesce(new.txt, '') || '!';\n"
    "end!!\n"
    "SET TERM ; !!\n"                                                // 11
    "insert into t_log (id) values (1);\n"                           // 12
    "execute procedure p_add(2);\n"                                  // 13
    "SET TERM $$ ;\n"                                                // 14
    "execute block as\n"                                             // 15
    "declare i integer = 0;\n"
    "begin\n"
    "  while (i < 3) do\n"
    "  begin\n"
    "    i = i + 1;\n"
    "    insert into t_log (id, txt) values (:i + 10, 'b$');\n"
    "  end\n"
    "end$$\n"
    "SET TERM ; $$\n"                                                // 24
    "insert into t_log (id, txt) values (3, '$$ and !!');\n"         // 25
    "SET TERM ^ ;\n"                                                 // 26
    "create procedure p_none as begin end^\n"                        // 27
    "SET TERM ;^\n"                                                  // 28
    "insert into t_log (id, txt) values (4, 'last');\n"              // 29
    "commit;\n";                                                     // 30

// The script goes to isql-fb through -i, and what the tool printed comes back as text for the
// caller to judge. With -bail the tool stops at the first error, so a failed statement is not
// passed over on the way to the end of the script. The checks in here are EXPECTs, which do not
// end the test: if the tool cannot start or needs more than 60 seconds, the caller still goes on
// with whatever was read.
QString runIsql(const QString &scriptFile, const QString &database)
{
    QProcess p;
    // readAll() reads standard output, so error messages have to be merged into it to show up in
    // the returned text.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("isql-fb"), {QStringLiteral("-q"), QStringLiteral("-bail"), QStringLiteral("-user"),
                                        QStringLiteral("SYSDBA"), QStringLiteral("-i"), scriptFile, database});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0);
    return QString::fromUtf8(p.readAll());
}

// Folds the table into one string, so that two databases compare with a single string match. The
// inner select sorts by id before list() joins the rows. A null txt has to become '-', because a
// null makes the whole concatenation null and list() leaves nulls out: without the trigger, row 1
// would vanish instead of reading "1=-".
QString logRows(Database &db)
{
    return kw::test::firstValue(db, {QStringLiteral("read"), QStringLiteral("read_committed")},
                                QStringLiteral("select list(id || '=' || coalesce(txt, '-'), ',') from "
                                               "(select id, txt from t_log order by id)"))
        .toString();
}

}  // namespace

// Compares the splitter's result with a hand-made table, one entry per statement in script order,
// then looks at the edges of the texts, where leftovers of a terminator would show.
TEST(ScriptSplit, TerminatorsOfSeveralCharacters)
{
    struct Expected
    {
        ScriptStatement::Kind kind;
        int line;
        const char *start;  // the statement's text begins with this
    } expected[] = {
        {ScriptStatement::Sql, 1, "create table t_log"},
        {ScriptStatement::SetTerm, 2, "SET TERM !!"},
        {ScriptStatement::Sql, 3, "create procedure p_add"},
        {ScriptStatement::Sql, 7, "create trigger"},
        {ScriptStatement::SetTerm, 11, "SET TERM ;"},
        {ScriptStatement::Sql, 12, "insert into t_log (id) values (1)"},
        {ScriptStatement::Sql, 13, "execute procedure p_add(2)"},
        {ScriptStatement::SetTerm, 14, "SET TERM $$"},
        {ScriptStatement::Sql, 15, "execute block as"},
        {ScriptStatement::SetTerm, 24, "SET TERM ;"},
        {ScriptStatement::Sql, 25, "insert into t_log (id, txt) values (3, '$$ and !!')"},
        {ScriptStatement::SetTerm, 26, "SET TERM ^"},
        {ScriptStatement::Sql, 27, "create procedure p_none"},
        {ScriptStatement::SetTerm, 28, "SET TERM ;"},
        {ScriptStatement::Sql, 29, "insert into t_log (id, txt) values (4, 'last')"},
        {ScriptStatement::Commit, 30, "commit"},
    };
    const QVector<ScriptStatement> got = splitScript(QString::fromUtf8(kTerminators));
    // The loop uses positions of got to index expected, so a different count must end the test
    // here, before it reads past the array.
    ASSERT_EQ(got.size(), qsizetype(std::size(expected)));
    for (qsizetype i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i + 1);
        // SET TERM and commit take a number like the other statements, so the numbers run from 1
        // to 16 without a gap.
        EXPECT_EQ(got[i].number, i + 1);
        EXPECT_EQ(got[i].kind, expected[i].kind);
        EXPECT_EQ(got[i].line, expected[i].line);
        EXPECT_TRUE(got[i].text.startsWith(QString::fromUtf8(expected[i].start))) << got[i].text.toStdString();
    }
    // The bodies end where their terminator begins, and nothing of a terminator
    // is left on either side of it.
    EXPECT_TRUE(got[2].text.endsWith(QStringLiteral("end")));
    // Index 8 is the execute block, cut at "$$"; index 2 above is p_add, cut at "!!".
    EXPECT_TRUE(got[8].text.endsWith(QStringLiteral("end")));
    for (const ScriptStatement &s : got) {
        // A SET TERM statement names the new terminator in its own text, so the check below does
        // not apply to it.
        if (s.kind == ScriptStatement::SetTerm)
            continue;
        // If one character of "!!" were taken for the whole terminator, the other would stay at
        // the end of this text or open the next one.
        EXPECT_FALSE(s.text.startsWith(QLatin1Char('!')) || s.text.startsWith(QLatin1Char('$')) ||
                     s.text.endsWith(QLatin1Char('!')) || s.text.endsWith(QLatin1Char('$')))
            << s.text.toStdString();
    }
    // Terminators right at the start of a line or the text, and a letter case
    // other than the SET TERM statement's.
    const QVector<ScriptStatement> tight = splitScript(QStringLiteral("set term XY ;select 1 from rdb$database xy\n"
                                                                      "select 2 from rdb$database XY"));
    // The SET TERM statement itself is the first of the three. The last select is closed by a
    // terminator with no line break after it, and no empty statement may follow.
    ASSERT_EQ(tight.size(), 3);
    EXPECT_EQ(tight[1].text, QStringLiteral("select 1 from rdb$database"));
    EXPECT_EQ(tight[2].text, QStringLiteral("select 2 from rdb$database"));
    EXPECT_EQ(tight[2].line, 2);
}

// isql-fb is the reference: it runs the script unchanged, and the runner must
// leave the same objects and rows.
TEST(ScriptRun, SameResultAsTheInteractiveTool)
{
    kw::test::TempDir tmp;
    // Both sides get the same bytes: isql-fb reads them from this file, the runner gets them as a
    // string further down.
    const QString file = tmp.write(QStringLiteral("terms.sql"), QByteArray(kTerminators));
    kw::test::TestDatabase byIsql(tmp, QStringLiteral("isql.fdb")), byRunner(tmp, QStringLiteral("runner.fdb"));
    const QString isqlOut = runIsql(file, byIsql.path());
    // A script that runs through prints nothing but white space, so other output is treated as an
    // error and shown.
    EXPECT_TRUE(isqlOut.trimmed().isEmpty()) << isqlOut.toStdString();

    auto runnerDb = byRunner.connect();
    {
        // The scope ends the runner and its transaction before the two databases are compared.
        Transaction tr(runnerDb.get(), {QStringLiteral("write"), QStringLiteral("wait"), QStringLiteral("concurrency")});
        ScriptRunner runner(runnerDb.get(), &tr);
        ASSERT_TRUE(runner.run(QString::fromUtf8(kTerminators)))
            << runner.failure().line << ": " << runner.failure().message.toStdString();
        // The script closes with a commit of its own, so the transaction may already be over at
        // this point.
        if (tr.active())
            tr.commit();
    }
    auto isqlDb = byIsql.connect();
    EXPECT_EQ(kw::test::schemaObjects(*runnerDb), kw::test::schemaObjects(*isqlDb));
    const QString rows = logRows(*isqlDb);
    // The trigger adds "!" to each txt. Row 1 has a null txt and becomes "!", row 2 gets "p2" from
    // p_add, and row 3 keeps the terminators inside its literal. The block raises i before it
    // inserts, which gives ids 11, 12 and 13 rather than 10 to 12.
    EXPECT_EQ(rows, QStringLiteral("1=!,2=p2!,3=$$ and !!!,4=last!,11=b$!,12=b$!,13=b$!"));
    EXPECT_EQ(logRows(*runnerDb), rows);
}

// A failing statement after a switch of terminator is reported at its own line.
TEST(ScriptRun, FailureLinesCountEveryLineAfterATerminatorSwitch)
{
    kw::test::TempDir tmp;
    kw::test::TestDatabase base(tmp);
    auto db = base.connect();
    const QString script = QStringLiteral(
        "SET TERM !! ;\n"
        "create procedure p_ok as begin end!!\n"
        "SET TERM ; !!\n"
        "\n"
        "insert into no_such_table values (1);\n");
    Transaction tr(db.get(), {QStringLiteral("write"), QStringLiteral("wait"), QStringLiteral("concurrency")});
    ScriptRunner runner(db.get(), &tr);
    EXPECT_FALSE(runner.run(script));
    // The blank fourth line counts too: three lines for the switch and the procedure, one blank,
    // then the insert.
    EXPECT_EQ(runner.failure().line, 5);
    EXPECT_EQ(runner.failure().text, QStringLiteral("insert into no_such_table values (1)"));
    // Firebird folds unquoted names to upper case, so the message does not show the name as the
    // script spells it.
    EXPECT_TRUE(runner.failure().message.contains(QStringLiteral("NO_SUCH_TABLE"))) << runner.failure().message.toStdString();
    if (tr.active())
        tr.rollback();
}
