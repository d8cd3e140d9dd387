// A Velmora run towards Velmora killed (SIGKILL) at every point where a write of its tables
// may be cut short, in a process of its own (velmora_runner): the next run completes, the
// tables end as one uninterrupted run leaves them, their secondary indexes hold their rows
// (read back with pxlib), and the folder holds no file Velmora's folder did not have.
#include "app/DMTestSupport.h"

#include "app/ExchangeTypes.h"
#include "VelmoraFixture.h"
#include "platform/tables/Session.h"
#include "support/QStringPrint.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <map>
#include <set>

using namespace apptest;
using velmoratest::makeTable;

namespace {

// Runs velmora_runner as a child process, first once to the end and then in pairs: one run killed
// at a chosen point, one left to finish. SetUp builds the tables and the database in this process,
// lets go of them and keeps a pristine copy, which restore() puts back before each kill so that no
// case depends on another. The clean run has to come first, because it supplies the points with
// their hit counts as well as the tables the later runs are compared with. The checks read the
// folder's files directly, not through a table session of this process.
const QString kAlias = QStringLiteral("VELMORA_KILL_TEST");

class VelmoraKillTest : public DMTest
{
protected:
    // The order matters: the alias must exist before makeTables() uses it, the data goes in
    // through open connections, and the pristine copy is taken last, when both sides are filled
    // and closed.
    void SetUp() override
    {
        DMTest::SetUp();
        AppSubscriberType = stWHS;
        folder = tmp.file(QStringLiteral("velmora"));
        QDir().mkpath(folder);
        Session().Close();
        Session().AddStandardAlias(kAlias, folder, QStringLiteral("PARADOX"));
        connectDM();
        makeTables();
        // Tolmar goods 101 leads to own code "A1", 105 to "200", and 103 has no goods_codes row at
        // all. Producer 201 has two own codes, "5" and "7", so one registry row of it becomes two
        // rows. The maxprocent of 101 is 45 while TOVAR starts with 0 for "A1", which gives the
        // run a value to change.
        for (const char *sql : {
                 "insert into goods_tolmar (id, name, id_group_bad_series, maxprocent) values (101, 'Аспирин', 5, 45)",
                 "insert into goods_tolmar (id, name, id_group_bad_series) values (103, 'Без кода', 7)",
                 "insert into goods_tolmar (id, name, id_group_bad_series) values (105, 'Синоним 200', 7)",
                 "insert into goods (id, code, name) values (1001, 'A1', 'Аспирин')",
                 "insert into goods (id, code, name) values (1005, '200', 'Синоним 200')",
                 "insert into goods_codes (id, id_goods, id_goods_tolmar) values (1001, 1001, 101)",
                 "insert into goods_codes (id, id_goods, id_goods_tolmar) values (1005, 1005, 105)",
                 "insert into producer_tolmar (id, name) values (201, 'Фарм')",
                 "insert into producer (id, code, name) values (2001, '5', 'Фарм')",
                 "insert into producer (id, code, name) values (2003, '7', 'Фарм 2')",
                 "insert into producer_codes (id, id_producer, id_producer_tolmar) values (2001, 2001, 201)",
                 "insert into producer_codes (id, id_producer, id_producer_tolmar) values (2003, 2003, 201)",
                 "insert into registry (id, name, isregistry, dateregistry, dateinput) "
                 "values (11, 'Реестр 1', 1, '2026-03-01', '2026-03-02')",
                 "insert into registry (id, name, isregistry, dateregistry, dateinput) "
                 "values (12, 'Реестр 2', 0, '2026-04-01', '2026-04-02')",
                 "insert into lab_letters (id, name, date_doc, date_reg) "
                 "values (301, 'Письмо 1', current_date - 5, current_date - 6)",
                 "insert into badseria (id, name, seria, param, id_lab_letters, id_goods_tolmar, id_producer_tolmar) "
                 "values (401, 'Аспирин', 'ab-12 3', 'Цвет', 301, 101, 201)",
                 "insert into badseria (id, name, seria, param, id_lab_letters, id_goods_tolmar) "
                 "values (402, 'Без кода', 'X1', 'Запах', 301, 103)",
             })
            exec(*other, QString::fromUtf8(sql));
        // Registry rows enough for several data blocks of "prodcens": each goes in twice, once
        // per own code of its producer.
        for (int i = 0; i < 30; ++i)
            exec(*other,
                 QStringLiteral("insert into registry_rows (id, id_registry, name, form, id_goods_tolmar, "
                                "id_producer_tolmar, price) values (?, ?, ?, 'таб', 101, 201, ?)"),
                 {kw::Variant(51 + i), kw::Variant(i < 15 ? 11 : 12), kw::Variant(QStringLiteral("Аспирин %1").arg(i)),
                  kw::Variant(10.5 + i)});
        dm->SetFullIntegrationVelmoraMAXPercents(true);
        // Then the database and the folder are left to the runner processes.
        dm.reset();
        // Both connections of this process must be gone before test.fdb is copied below and before
        // a runner opens or restore() replaces it.
        other.reset();
        Session().Close();
        pristine = tmp.file(QStringLiteral("pristine"));
        // This copy also creates the pristine folder itself, which the copy of test.fdb after it
        // needs, since QFile::copy makes no folders.
        copyFolder(folder, pristine + QStringLiteral("/velmora"));
        QFile::copy(base->path(), pristine + QStringLiteral("/test.fdb"));
    }
    void TearDown() override
    {
        // Close the session before its alias goes, and leave the base fixture to the end because
        // the folder lies in its temporary directory.
        Session().Close();
        Session().DeleteAlias(kAlias);
        DMTest::TearDown();
    }

    // Velmora's tables with a secondary index each where the run writes, and rows of Velmora's
    // own that the run deletes (a registry, a synonym, a bad series).
    void makeTables()
    {
        makeTable(kAlias, QStringLiteral("DYNPARAM"), {{"FNAME", ftString, 40}, {"FVALUE", ftString, 40}},
                  {{"COMMON:BARCODEDEL13", "0"}});
        // Each table listed in "indexed" gets its secondary index on field 2, counted from 1: NAME
        // here, id_tolmar in PRODCM, id_reestr in PRODCENS. expectIndexesMatch() relies on that
        // same number for all of them.
        indexed << makeTable(kAlias, QStringLiteral("TOVAR"),
                             {{"CODE", ftString, 20}, {"NAME", ftString, 40}, {"MAXPROCENT", ftInteger}},
                             {{"A1", "Аспирин", 0}, {"200", "Синоним 200", 0}}, 2);
        indexed << makeTable(kAlias, QStringLiteral("PRODCM"),
                             {{"id", ftInteger}, {"id_tolmar", ftFloat}, {"date_actual", ftDate},
                              {"datereestr", ftDate}, {"isreestr", ftSmallint}, {"dateinput", ftDate},
                              {"descr", ftString, 60}},
                             {{500, 0, QVariant(), QVariant(), QVariant(), QVariant(), "Свой"}}, 2);
        // Both rows have id_reestr 500, the id of the PRODCM row above, and id_tolmar 0, so they
        // belong to Velmora's own registry and go with it.
        indexed << makeTable(kAlias, QStringLiteral("PRODCENS"),
                             {{"id", ftInteger},          {"id_reestr", ftInteger},      {"nn", ftString, 10},
                              {"producer", ftInteger},    {"id_tolmar", ftFloat},        {"cena", ftFloat},
                              {"cenabaks", ftFloat},      {"currbaks", ftString, 10},    {"maxprocent", ftSmallint},
                              {"maxprocent_opt", ftSmallint}, {"name", ftString, 60},    {"form", ftString, 60},
                              {"name_producer", ftString, 60}, {"name_country", ftString, 40},
                              {"barcode", ftString, 13}},
                             {{600, 500, "Q1", 3, 0, 1}, {601, 500, "Q2", 3, 0, 2}}, 2);
        // "200" with group 7 agrees with goods 105 of the database, whose own code is "200"; "B2"
        // with group 9 has no counterpart there and is the synonym to be deleted.
        indexed << makeTable(kAlias, QStringLiteral("SNBRAK"), {{"nn", ftString, 10}, {"idgroup", ftInteger}},
                             {{"200", 7}, {"B2", 9}}, 2);
        // Starts empty, so the run also has to add rows to a table that has none.
        indexed << makeTable(kAlias, QStringLiteral("BADSERP"), {{"id", ftInteger}, {"name", ftString, 60}}, {}, 2);
        indexed << makeTable(kAlias, QStringLiteral("BADSERIA"),
                             {{"id", ftInteger},           {"id_tolmar", ftFloat},        {"nn", ftString, 10},
                              {"producer", ftInteger},     {"inputdate", ftDate},         {"redir", ftSmallint},
                              {"CODE", ftString, 20},      {"NAME", ftString, 40},        {"producername", ftString, 40},
                              {"agentname", ftString, 40}, {"countryname", ftString, 30}, {"seria", ftString, 20},
                              {"seriarus", ftString, 20},  {"mess", ftString, 40},        {"brakinfo", ftString, 60},
                              {"breakdate", ftDate},       {"dateletter", ftDate},        {"param", ftInteger},
                              {"daterepeal", ftDate},      {"messrepeal", ftString, 40}},
                             {{900, 77, "Q"}}, 2);
    }

    // Makes "to" an exact copy of the files in "from". A failed ASSERT leaves only this helper,
    // not the calling test, though the test still counts as failed.
    static void copyFolder(const QString &from, const QString &to)
    {
        // Emptying the target first matters after a kill: a leftover file of the broken run would
        // otherwise survive into the next case and spoil its files() check.
        QDir(to).removeRecursively();
        QDir().mkpath(to);
        for (const QString &n : QDir(from).entryList(QDir::Files | QDir::Hidden))
            ASSERT_TRUE(QFile::copy(from + u'/' + n, to + u'/' + n)) << n.toStdString();
    }
    void restore()
    {
        copyFolder(pristine + QStringLiteral("/velmora"), folder);
        // QFile::copy refuses to overwrite, so the used database has to be removed before the
        // pristine one can take its place.
        QFile::remove(base->path());
        ASSERT_TRUE(QFile::copy(pristine + QStringLiteral("/test.fdb"), base->path()));
    }

    // Outcome of one runner process. The defaults, not killed and exit code -1, remain when the
    // process could not be started or timed out, so such a run passes neither for a clean one nor
    // for a killed one.
    struct Run
    {
        bool killed = false;
        int exitCode = -1;
        QString out, err;
    };
    // Passes the database path and the alias, then "extra": "list" makes the runner report its
    // points, a point name with a number makes it die at that hit, and nothing gives a plain run.
    // Blocks until the process has ended, so the caller may touch the files right after.
    Run run(const QStringList &extra = {})
    {
        QProcess p;
        p.start(kw::test::binaryDir() + QStringLiteral("/bin/velmora_runner"), QStringList{base->path(), kAlias} + extra);
        Run r;
        // Up to one minute to start and ten to finish. On a timeout the process is killed and
        // waited for, so that it no longer holds files the next case replaces.
        if (!p.waitForStarted(60000) || !p.waitForFinished(600000)) {
            p.kill();
            p.waitForFinished(30000);
            ADD_FAILURE() << "velmora_runner did not run";
            return r;
        }
        // Qt reports a process ended by SIGKILL as CrashExit. A runner that merely returns an
        // error code is a normal exit and leaves this false.
        r.killed = p.exitStatus() == QProcess::CrashExit;
        r.exitCode = p.exitCode();
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // Every table of the folder as pxlib reads it: its rows, sorted.
    std::map<QString, std::vector<QByteArray>> tables() const
    {
        std::map<QString, std::vector<QByteArray>> out;
        for (const QString &n : QDir(folder).entryList({QStringLiteral("*.DB")}, QDir::Files)) {
            const velmoratest::PxRows rows = velmoratest::readWithPxlib(folder + u'/' + n);
            EXPECT_TRUE(rows.opened) << n.toStdString();
            std::vector<QByteArray> sorted = rows.rows;
            // Sorting takes the rows' place in the file out of the comparison: a resumed run may
            // put the same rows into other blocks than an uninterrupted one.
            std::sort(sorted.begin(), sorted.end());
            out[n] = sorted;
        }
        return out;
    }
    // QDir sorts by name unless told otherwise, so two of these lists can be compared directly.
    // Hidden and system files are included so that a leftover of such a kind is noticed too.
    QStringList files() const { return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System); }
    void expectIndexesMatch() const
    {
        for (const QString &table : indexed)
            velmoratest::expectSecondaryIndexMatchesRows(table, velmoratest::secondaryIndexFile(table, 2), 2);
    }

    // "folder" is what the runners change; "pristine" holds the untouched copy of it and of the
    // database.
    QString folder, pristine;
    // Paths of the tables with a secondary index, filled by makeTables(). They stay valid after
    // restore(), which puts the files back under the same names.
    QStringList indexed;
};

}  // namespace

TEST_F(VelmoraKillTest, AKilledRunLeavesNothingTheNextRunDoesNotFinish)
{
    // Taken before the first run, when the folder holds just what makeTables() put there.
    const QStringList velmorasOwn = files();
    // The points of an uninterrupted run, in order, and what it leaves.
    const Run clean = run({QStringLiteral("list")});
    // Fatal, since without a clean run there are neither points to kill at nor tables to compare
    // with.
    ASSERT_EQ(clean.exitCode, 0) << clean.out.toStdString() << clean.err.toStdString();
    // Point name to number of hits. The runner writes one "point <name>" line to stderr per hit,
    // and mid(6) cuts off the six characters of "point ".
    std::map<QString, int> hits;
    for (const QString &line : clean.err.split(u'\n'))
        if (line.startsWith(QLatin1String("point ")))
            ++hits[line.mid(6)];
    // The reference for all later comparisons, so it must be read before the first restore()
    // below.
    const auto done = tables();
    EXPECT_EQ(files(), velmorasOwn);
    expectIndexesMatch();
    // Rows added where they lie (in the last data block and in a new one) and whole sets written
    // anew all happen in the run.
    QString seen;
    for (const auto &[point, count] : hits)
        seen += QStringLiteral("%1 %2; ").arg(point).arg(count);
    for (const char *point : {"mark", "primary", "secondary", "tree", "row", "block", "link", "header", "journal",
                              "replace"})
        EXPECT_TRUE(hits.count(QString::fromLatin1(point))) << point << " among " << seen.toStdString();

    int kills = 0;
    for (const auto &[point, count] : hits) {
        // The first hit of every point; the last one too where a change ends (its header, its
        // last rename).
        std::set<int> picks{1};
        if (point == QLatin1String("header") || point == QLatin1String("replace"))
            picks.insert(count);
        // With a count of 12 a "header" point is tried at hits 1 and 12; with a count of 1 the set
        // keeps a single entry and the case runs once.
        for (const int hit : picks) {
            SCOPED_TRACE(point.toStdString() + " #" + std::to_string(hit) + " of " + std::to_string(count));
            restore();
            const Run killed = run({point, QString::number(hit)});
            EXPECT_TRUE(killed.killed) << killed.out.toStdString() << killed.err.toStdString();
            ++kills;
            // No restore() between the two runs: this one has to start from exactly what the
            // killed one left.
            const Run next = run();
            EXPECT_EQ(next.exitCode, 0) << next.out.toStdString() << next.err.toStdString();
            EXPECT_EQ(next.out.trimmed(), QStringLiteral("result"));
            EXPECT_EQ(files(), velmorasOwn);
            EXPECT_EQ(tables(), done);
            expectIndexesMatch();
        }
    }
    // Ten points are required above, each giving at least one kill. This keeps the test from
    // passing with a loop that hardly ran.
    EXPECT_GE(kills, 10);
}
