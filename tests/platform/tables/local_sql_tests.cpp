// The local SQL over DBF and Paradox tables: answers compared with sqlite3 running the same
// statements on the same rows, changes compared the same way, refused statements and their
// messages, parameters, live results that write to the table, and the batch copy.

#include "platform/tables/LocalSql.h"
#include "platform/tables/Query.h"
#include "platform/tables/Session.h"
#include "platform/tables/Table.h"

#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>

using kw::Variant;
using kw::test::TempDirTest;

namespace {

// Plain C++ values for one row, with markers for null so that makeGoods can leave those fields
// unset.
struct GoodsRow
{
    int code;
    const char *name;   // nullptr: Null
    const char *grp;
    double price;       // < 0: Null
    int qty;            // < 0: Null
};

// The rows carry the edge cases: Aspirin against aspirin c for letter case, a literal underscore
// and percent sign, Cyrillic text, blanks around Iod, a null in GRP, PRICE and QTY, and a QTY of 0
// beside the null one. Codes rise in steps of ten, which other tests use in their arithmetic.
const GoodsRow kGoods[] = {
    {10, "Aspirin", "A", 12.5, 3},      {20, "Analgin", "A", 7.25, -1},   {30, "Bromhexin", "B", 30, 10},
    {40, "Citramon", nullptr, 5.5, 2},  {50, "Аскорбинка", "B", 1.75, 0}, {60, "aspirin c", "C", -1, 7},
    {70, "Bint_50%", "B", 12.5, 1},     {80, "Zelenka", "C", 0.5, 12},    {90, " Iod ", "A", 3, 4},
};

QString makeGoods(const kw::test::TempDir &tmp, const QString &file)
{
    TTable t;
    t.TableName = tmp.file(file);
    t.FieldDefs.Add(QStringLiteral("CODE"), ftInteger);
    t.FieldDefs.Add(QStringLiteral("NAME"), ftString, 30);
    t.FieldDefs.Add(QStringLiteral("GRP"), ftString, 5);
    t.FieldDefs.Add(QStringLiteral("PRICE"), ftFloat);
    t.FieldDefs.Add(QStringLiteral("QTY"), ftInteger);
    // Only the Paradox file gets a primary key. "goods.dbf" does not match, since it ends in
    // ".dbf" and not in ".db".
    if (file.endsWith(QStringLiteral(".db"), Qt::CaseInsensitive))
        t.AddIndex(QStringLiteral("PK"), QStringLiteral("CODE"), ixPrimary | ixUnique);
    t.CreateTable();
    t.Open();
    for (const GoodsRow &r : kGoods) {
        t.Append();
        t.FieldByName(QStringLiteral("CODE")).setAsInteger(r.code);
        // A field that is not set stays null, so the markers of GoodsRow never reach the file.
        if (r.name)
            t.FieldByName(QStringLiteral("NAME")).setAsString(QString::fromUtf8(r.name));
        if (r.grp)
            t.FieldByName(QStringLiteral("GRP")).setAsString(QString::fromUtf8(r.grp));
        if (r.price >= 0)
            t.FieldByName(QStringLiteral("PRICE")).setAsFloat(r.price);
        if (r.qty >= 0)
            t.FieldByName(QStringLiteral("QTY")).setAsInteger(r.qty);
        t.Post();
    }
    return t.FileName();
}

// One cell as both sides are compared: numbers in one form, Null as "NULL".
QString norm(const QString &cell)
{
    if (cell == QLatin1String("NULL"))
        return cell;
    bool ok = false;
    const double d = cell.toDouble(&ok);
    // Both sides print numbers differently: 25.0 and 25 both become 25, and twelve digits hide
    // noise in the last places. Text with blanks around it is left alone, so a lost blank still
    // shows as a difference.
    if (ok && !cell.trimmed().isEmpty() && cell.trimmed() == cell)
        return QString::number(d, 'g', 12);
    return cell;
}

using Rows = std::vector<QStringList>;

// Reads by row and field index, so the dataset's current record plays no part. Null and empty text
// both become NULL, because a file format may not keep them apart.
Rows rowsOf(TDataSet &ds)
{
    Rows out;
    for (int r = 0; r < ds.rowCount(); ++r) {
        QStringList row;
        for (int f = 0; f < ds.FieldCount(); ++f) {
            const Variant v = ds.rowValue(r, f);
            if (v.isEmptyOrNull())
                row << QStringLiteral("NULL");
            else if (v.type() == kw::VarType::Double)
                row << norm(QString::number(v.toDouble(), 'g', 15));
            else
                row << norm(v.toString());
        }
        out.push_back(row);
    }
    return out;
}

QString sqlLiteral(const Variant &v)
{
    if (v.isEmptyOrNull())
        return QStringLiteral("NULL");
    // A quote is doubled for SQL: It's becomes 'It''s'.
    if (v.type() == kw::VarType::UString)
        return QLatin1Char('\'') + v.toString().replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
    // Seventeen digits are enough to restore the exact double, so sqlite computes with the same
    // value.
    if (v.type() == kw::VarType::Double)
        return QString::number(v.toDouble(), 'g', 17);
    return v.toString();
}

// sqlite3 holding the rows our table holds (read back through TTable, so both sides see the
// same values whatever the file format keeps).
class Reference
{
public:
    // The rows come from the table file and not from kGoods, so the table must be complete by now.
    // Changes made to it later are not followed; a test has to run them here as well.
    Reference(const kw::test::TempDir &tmp, const QString &tablePath) : db_(tmp.file(QStringLiteral("ref.sqlite")))
    {
        exe_ = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
        TTable t;
        t.TableName = tablePath;
        t.Open();
        QString script = QStringLiteral("CREATE TABLE goods(CODE INTEGER, NAME TEXT, GRP TEXT, PRICE REAL, QTY INTEGER);\n");
        for (int r = 0; r < t.rowCount(); ++r) {
            QStringList values;
            for (int f = 0; f < t.FieldCount(); ++f)
                values << sqlLiteral(t.rowValue(r, f));
            script += QStringLiteral("INSERT INTO goods VALUES (%1);\n").arg(values.join(QLatin1Char(',')));
        }
        run(script);
    }
    bool available() const { return !exe_.isEmpty(); }

    // Each call starts a new sqlite3 process on the same database file. Changed rows therefore
    // last from call to call, while settings and counters of the connection do not.
    QString run(const QString &script) const
    {
        QProcess p;
        // The unit separator 1Fh cannot be confused with a character of the data, as a comma or a
        // bar could. Nulls print as NULL, the same word that rowsOf uses.
        p.start(exe_, {QStringLiteral("-batch"), QStringLiteral("-noheader"), QStringLiteral("-separator"),
                       QStringLiteral("\x1f"), QStringLiteral("-nullvalue"), QStringLiteral("NULL"), db_});
        // By default sqlite's LIKE ignores the case of ASCII letters, so 'A%' would also find
        // "aspirin c". The setting belongs to the connection and has to be repeated in every run.
        p.write(("PRAGMA case_sensitive_like=ON;\n" + script + "\n").toUtf8());
        // End of input is what makes sqlite3 finish; without it the wait below would never return.
        p.closeWriteChannel();
        p.waitForFinished(-1);
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    Rows rows(const QString &select) const
    {
        Rows out;
        // One line is one row, so values must not contain line breaks. Skipping empty parts drops
        // the piece after the last newline.
        for (const QString &line : run(select + QLatin1Char(';')).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            QStringList row;
            for (const QString &c : line.split(QChar(0x1f)))
                row << norm(c);
            out.push_back(row);
        }
        return out;
    }

private:
    QString exe_;
    QString db_;
};

// The parameter is a file name whose extension chooses the format, so each test runs once over DBF
// and once over Paradox.
class LocalSqlTest : public TempDirTest, public ::testing::WithParamInterface<const char *>
{
protected:
    // Every test gets a newly made table, so a test may change rows without affecting another.
    void SetUp() override { path_ = makeGoods(tmp, QString::fromLatin1(GetParam())); }

    // Our query on the table file, named as the statement names it ("goods").
    std::unique_ptr<TQuery> query(const QString &sql)
    {
        auto q = std::make_unique<TQuery>();
        // The directory that "goods" is looked up in. It holds one table of that name, so the
        // statement needs no extension.
        q->DatabaseName = tmp.path();
        q->SQL = QStringList{sql};
        return q;
    }
    QString path_;
};

struct SelectCase
{
    const char *sql;
    bool ordered;   // the statement fixes the order of its rows
};

// No expected rows are written down: sqlite answers the same text over the same rows, and the two
// results must be equal.
TEST_P(LocalSqlTest, SelectsAnswerAsSqliteDoes)
{
    Reference ref(tmp, path_);
    ASSERT_TRUE(ref.available()) << "sqlite3 is needed (scripts/install-deps)";
    // Null logic is where the engines could part: GRP NOT IN ('A', 'B') gives 60 and 80 but not
    // 40, whose group is null, and an aggregate over no rows still gives one row with a count of
    // 0. Code 50 is left out where UPPER is compared because sqlite's own UPPER changes only ASCII
    // letters.
    const SelectCase cases[] = {
        {"SELECT * FROM goods", false},
        {"SELECT DISTINCT GRP FROM goods ORDER BY GRP", true},
        {"SELECT DISTINCT PRICE FROM goods WHERE PRICE IS NOT NULL ORDER BY PRICE DESC", true},
        {"SELECT GRP, MAX(PRICE), COUNT(*), COUNT(QTY), SUM(QTY), MIN(NAME) FROM goods GROUP BY GRP ORDER BY GRP", true},
        {"SELECT COUNT(*), MAX(CODE), MIN(PRICE), SUM(PRICE), AVG(QTY) FROM goods", true},
        {"SELECT COUNT(*), MAX(CODE) FROM goods WHERE CODE > 1000", true},
        {"SELECT COUNT(DISTINCT PRICE) FROM goods", true},
        {"SELECT CODE, NAME FROM goods WHERE NAME LIKE 'A%'", false},
        {"SELECT CODE FROM goods WHERE NAME LIKE '%in%' AND NOT NAME LIKE 'B%'", false},
        {"SELECT CODE FROM goods WHERE NAME LIKE '_spirin%'", false},
        {"SELECT CODE FROM goods WHERE NAME NOT LIKE '%n'", false},
        {"SELECT CODE FROM goods WHERE NAME LIKE 'Bint!_5%' ESCAPE '!'", false},
        {"SELECT CODE FROM goods WHERE CODE IN (10, 30, 55, 70)", false},
        {"SELECT CODE FROM goods WHERE GRP NOT IN ('A', 'B')", false},
        {"SELECT CODE FROM goods WHERE PRICE BETWEEN 3 AND 12.5", false},
        {"SELECT CODE FROM goods WHERE QTY NOT BETWEEN 1 AND 5", false},
        {"SELECT CODE FROM goods WHERE GRP IS NULL OR QTY IS NULL", false},
        {"SELECT CODE FROM goods WHERE (GRP = 'B' OR GRP = 'C') AND PRICE >= 1", false},
        {"SELECT CODE FROM goods WHERE CODE <> 10 AND CODE < 50 OR CODE >= 80", false},
        {"SELECT NAME, PRICE FROM goods ORDER BY PRICE DESC, NAME", true},
        {"SELECT CODE, QTY FROM goods ORDER BY QTY, CODE DESC", true},
        {"SELECT g.CODE AS C, g.PRICE * g.QTY AS SUMMA FROM goods g WHERE g.QTY > 0 ORDER BY 2 DESC, C", true},
        {"SELECT CODE + 1, CODE - QTY, -PRICE, PRICE * 2 FROM goods", false},
        {"SELECT NAME || '/' || GRP FROM goods", false},
        {"SELECT UPPER(NAME), LOWER(GRP), TRIM(NAME), SUBSTRING(NAME, 2, 3) FROM goods WHERE CODE <> 50", false},
        {"SELECT CAST(PRICE AS INTEGER), CAST(CODE AS FLOAT), CAST(PRICE * 10 AS INTEGER) FROM goods", false},
        {"SELECT CODE FROM goods WHERE UPPER(NAME) LIKE 'ASPIRIN%'", false},
        {"SELECT a.* FROM goods a WHERE a.CODE = 40", false},
        {"SELECT \"CODE\", \"NAME\" FROM \"goods\" WHERE \"QTY\" = 0", false},
    };
    for (const SelectCase &c : cases) {
        const QString sql = QString::fromUtf8(c.sql);
        SCOPED_TRACE(c.sql);
        auto q = query(sql);
        ASSERT_NO_THROW(q->Open());
        Rows ours = rowsOf(*q);
        Rows theirs = ref.rows(sql);
        // Without an ORDER BY either side may return rows in its own order, so both are sorted.
        // With one they are compared as they come, which tests the sorting too.
        if (!c.ordered) {
            std::sort(ours.begin(), ours.end());
            std::sort(theirs.begin(), theirs.end());
        }
        EXPECT_EQ(ours, theirs);
    }
}

TEST_P(LocalSqlTest, ChangesCountAndLeaveTheRowsSqliteLeaves)
{
    Reference ref(tmp, path_);
    ASSERT_TRUE(ref.available());
    // The statements build on one another, so their order matters. Nine rows lose 30 and 70 to
    // LIKE 'B%', gain 100 and 110, and finally lose 20, 50 and 100, whose QTY is null: 9 - 2 + 2 -
    // 3 = 6. The update with CODE > 1000 checks a count of zero.
    const char *statements[] = {
        "UPDATE goods SET PRICE = PRICE * 2, NAME = UPPER(NAME) WHERE GRP = 'A'",
        "UPDATE goods SET QTY = NULL WHERE QTY = 0",
        "UPDATE goods SET QTY = 5 WHERE CODE > 1000",
        "DELETE FROM goods WHERE NAME LIKE 'B%'",
        "INSERT INTO goods (CODE, NAME, GRP) VALUES (100, 'Новый', 'D')",
        "INSERT INTO goods VALUES (110, 'It''s', 'D', 2.5, 3)",
        "UPDATE goods SET GRP = 'X'",
        "DELETE FROM goods WHERE QTY IS NULL",
    };
    for (const char *s : statements) {
        const QString sql = QString::fromUtf8(s);
        SCOPED_TRACE(s);
        auto q = query(sql);
        ASSERT_NO_THROW(q->ExecSQL());
        // changes() reports on its own connection only, so it has to run in the same script as the
        // statement.
        const QString changes = ref.run(sql + QStringLiteral(";\nSELECT changes();")).trimmed();
        EXPECT_EQ(QString::number(q->RowsAffected()), changes);
        auto all = query(QStringLiteral("SELECT * FROM goods ORDER BY CODE"));
        all->Open();
        EXPECT_EQ(rowsOf(*all), ref.rows(QStringLiteral("SELECT * FROM goods ORDER BY CODE")));
    }
    // The file holds what the statements left.
    TTable t;
    t.TableName = path_;
    t.Open();
    EXPECT_EQ(t.RecordCount(), 6);
}

TEST_P(LocalSqlTest, AChangeThatDoesNotFitChangesNoRow)
{
    auto before = query(QStringLiteral("SELECT * FROM goods ORDER BY CODE"));
    before->Open();
    // The state every failing statement must leave behind. One snapshot serves all cases, since
    // none of them may change anything.
    const Rows rows = rowsOf(*before);
    before->Close();
    // In several cases earlier rows would succeed before a later one fails; dividing by CODE - 30,
    // for example, works for 10 and 20 and fails at the third row. Writing row by row would leave
    // those first two changed. Position 32 is the division sign, counted from 1.
    const struct
    {
        const char *sql;
        const char *message;   // empty: the variant error
    } cases[] = {
        // The sixth row's value is six characters long for a five-character field.
        {"UPDATE goods SET GRP = SUBSTRING(NAME FROM 1 FOR CODE / 10)",
         "Значение длиной 6 не помещается в поле GRP размером 5"},
        {"UPDATE goods SET QTY = QTY + 1, GRP = 'ABCDEF' WHERE CODE >= 50", "Значение длиной 6 не помещается в поле GRP размером 5"},
        {"UPDATE goods SET PRICE = CAST(NAME AS FLOAT) WHERE CODE < 100", ""},
        {"UPDATE goods SET PRICE = PRICE / (CODE - 30)", "Деление на ноль (позиция 32)"},
        {"INSERT INTO goods (CODE, GRP) VALUES (1, 'TOO LONG')", "Значение длиной 8 не помещается в поле GRP размером 5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        auto q = query(QString::fromUtf8(c.sql));
        try {
            q->ExecSQL();
            ADD_FAILURE() << "no error";
        } catch (const kw::EVariantError &e) {
            // Reaching this handler is right only for a case with an empty message; for the others
            // the comparison fails and prints what was raised.
            EXPECT_EQ(std::string(c.message), std::string()) << e.message().toStdString();
        } catch (const EDatabaseError &e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
        }
        // A new query reads the table again, so the result does not depend on anything q kept.
        auto after = query(QStringLiteral("SELECT * FROM goods ORDER BY CODE"));
        after->Open();
        EXPECT_EQ(rowsOf(*after), rows);
    }
}

TEST_P(LocalSqlTest, ParametersAreBoundByPosition)
{
    // Mixes a named and an unnamed parameter; both are counted from the left, and the unnamed one
    // has an empty name.
    auto q = query(QStringLiteral("SELECT CODE FROM goods WHERE GRP = :grp AND PRICE > ? ORDER BY CODE"));
    ASSERT_EQ(q->Params().Count(), 2);
    EXPECT_EQ(q->Params()[0].Name, QStringLiteral("grp"));
    EXPECT_EQ(q->Params()[1].Name, QString());
    q->Params()[0].Value = Variant(QStringLiteral("B"));
    q->Params()[1].Value = Variant(2);
    q->Open();
    // Code 50 is in group B as well, but its price of 1.75 is not above 2.
    EXPECT_EQ(rowsOf(*q), (Rows{{QStringLiteral("30")}, {QStringLiteral("70")}}));
    q->Close();

    // A quote in a value stays a value.
    q->Params()[0].Value = Variant(QStringLiteral("B' OR 'x'='x"));
    q->Open();
    EXPECT_EQ(q->RecordCount(), 0);
    q->Close();

    // Values convert to the column they meet, or raise the variant error.
    q->Params()[0].Value = Variant(QStringLiteral("A"));
    q->Params()[1].Value = Variant(QStringLiteral("7"));
    q->Open();
    // The text 7 is compared as a number: of group A, 12.5 and 7.25 are above it and 3 is not.
    EXPECT_EQ(rowsOf(*q), (Rows{{QStringLiteral("10")}, {QStringLiteral("20")}}));
    q->Close();
    q->Params()[1].Value = Variant(QStringLiteral("семь"));
    // The value is converted while the query opens, so the error comes from Open and the query
    // must stay closed.
    EXPECT_THROW(q->Open(), kw::EVariantError);
    EXPECT_FALSE(q->Active());

    // A missing value is named.
    auto ins = query(QStringLiteral("INSERT INTO goods (CODE, NAME) VALUES (:code, :name)"));
    ins->Params()[0].Value = Variant(120);
    // The lookup ignores case: NAME finds the parameter written as :name.
    ins->Params().ParamByName(QStringLiteral("NAME")).Value = Variant(QStringLiteral("Вата"));
    ins->ExecSQL();
    EXPECT_EQ(ins->RowsAffected(), 1);
    auto check = query(QStringLiteral("SELECT NAME FROM goods WHERE CODE = 120"));
    check->Open();
    EXPECT_EQ(rowsOf(*check), (Rows{{QStringLiteral("Вата")}}));

    auto bad = query(QStringLiteral("INSERT INTO goods (CODE) VALUES (:code)"));
    bad->Params()[0].Value = Variant(QStringLiteral("двенадцать"));
    EXPECT_THROW(bad->ExecSQL(), kw::EVariantError);
}

TEST_P(LocalSqlTest, LiveResultsWriteToTheTable)
{
    // Gives the codes 30, 50 and 70 in that order; the record numbers used below depend on it.
    auto q = query(QStringLiteral("SELECT CODE, NAME, PRICE FROM goods WHERE GRP = 'B' ORDER BY CODE"));
    // This is only a request; Live() tells whether the statement allowed it.
    q->RequestLive = true;
    q->Open();
    ASSERT_TRUE(q->Live());
    ASSERT_TRUE(q->CanModify());
    ASSERT_EQ(q->RecordCount(), 3);
    // Record numbers start at 1, so this is code 50.
    q->setRecNo(2);
    q->Edit();
    q->FieldByName(QStringLiteral("PRICE")).setAsFloat(99.5);
    q->Post();
    // The last record is code 70, the one deleted here.
    q->Last();
    q->Delete();
    // GRP is not among the selected columns, so the new row has none and would not meet the
    // query's own WHERE. It must reach the table all the same.
    q->Append();
    q->FieldByName(QStringLiteral("CODE")).setAsInteger(200);
    q->FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Пластырь"));
    q->Post();
    q->Close();

    // Checked through the table and not through the query, to show that the edits went to the
    // file.
    TTable t;
    t.TableName = path_;
    t.Open();
    ASSERT_TRUE(t.Locate(QStringLiteral("CODE"), Variant(50)));
    EXPECT_DOUBLE_EQ(t.FieldByName(QStringLiteral("PRICE")).AsFloat(), 99.5);
    EXPECT_FALSE(t.Locate(QStringLiteral("CODE"), Variant(70)));
    ASSERT_TRUE(t.Locate(QStringLiteral("CODE"), Variant(200)));
    EXPECT_EQ(t.FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Пластырь"));
    EXPECT_TRUE(t.FieldByName(QStringLiteral("GRP")).IsNull() || t.FieldByName(QStringLiteral("GRP")).AsString().isEmpty());

    // Results that are not rows of the table stay read-only, live asked or not.
    for (const char *sql : {"SELECT DISTINCT GRP FROM goods", "SELECT GRP, COUNT(*) FROM goods GROUP BY GRP",
                            "SELECT CODE * 2 FROM goods"}) {
        auto r = query(QString::fromUtf8(sql));
        r->RequestLive = true;
        r->Open();
        EXPECT_FALSE(r->CanModify()) << sql;
        EXPECT_THROW(r->Edit(), EDatabaseError) << sql;
    }
    // The simplest statement, whose rows are table rows, is still read-only when no live result
    // was asked for.
    auto plain = query(QStringLiteral("SELECT * FROM goods"));
    plain->Open();
    EXPECT_FALSE(plain->CanModify());
}

struct RefusedCase
{
    const char *sql;
    const char *message;
};

TEST_P(LocalSqlTest, WhatIsNotSupportedIsRefusedWithItsPlace)
{
    // Positions count from 1 and point at the word that is refused: JOIN starts at character 23.
    // When the text ends too early the position is one past the end, 29 for a text of 28
    // characters. In SELECT CODE goods the last word passes as a column alias, so FROM is missed
    // only at 18.
    const RefusedCase cases[] = {
        {"SELECT * FROM goods a JOIN goods b ON a.CODE = b.CODE", "Локальный SQL не поддерживает: JOIN (позиция 23)"},
        {"SELECT * FROM goods a LEFT OUTER JOIN goods b", "Локальный SQL не поддерживает: LEFT (позиция 23)"},
        {"SELECT * FROM goods, goods2", "Локальный SQL не поддерживает: несколько таблиц (\",\") (позиция 20)"},
        {"SELECT CODE FROM goods WHERE CODE IN (SELECT CODE FROM goods)",
         "Локальный SQL не поддерживает: SELECT (позиция 39)"},
        {"SELECT * FROM (SELECT * FROM goods)", "Локальный SQL не поддерживает: SELECT (позиция 15)"},
        {"SELECT GRP FROM goods GROUP BY GRP HAVING COUNT(*) > 1", "Локальный SQL не поддерживает: HAVING (позиция 36)"},
        {"SELECT CODE FROM goods UNION SELECT CODE FROM goods", "Локальный SQL не поддерживает: UNION (позиция 24)"},
        {"CREATE TABLE t (a INTEGER)", "Локальный SQL не поддерживает: CREATE (позиция 1)"},
        {"DROP TABLE goods", "Локальный SQL не поддерживает: DROP (позиция 1)"},
        {"SELECT COALESCE(GRP, 'x') FROM goods", "Локальный SQL не поддерживает: COALESCE (позиция 8)"},
        {"INSERT INTO goods SELECT * FROM goods", "Локальный SQL не поддерживает: SELECT (позиция 19)"},
        {"SELECT CODE FROM goods WHERE", "Ошибка в тексте SQL (позиция 29): неожиданный конец запроса"},
        {"SELECT CODE goods", "Ошибка в тексте SQL (позиция 18): ожидается FROM"},
        {"SELECT CODE FROM goods WHERE NAME = 'abc", "Ошибка в тексте SQL (позиция 37): строка не закрыта"},
        {"SELECT NOSUCH FROM goods", "Ошибка в тексте SQL (позиция 8): неизвестное поле NOSUCH"},
        {"SELECT x.CODE FROM goods g", "Ошибка в тексте SQL (позиция 8): неизвестная таблица x"},
        {"SELECT CODE FROM goods WHERE COUNT(*) > 1", "Ошибка в тексте SQL (позиция 30): агрегатная функция COUNT здесь недопустима"},
        {"INSERT INTO goods (CODE, NAME) VALUES (1)", "Ошибка в тексте SQL (позиция 40): число значений (1) не равно числу полей (2)"},
    };
    for (const RefusedCase &c : cases) {
        SCOPED_TRACE(c.sql);
        auto q = query(QString::fromUtf8(c.sql));
        try {
            // Statements that return rows go through Open, the rest through ExecSQL; the refusal
            // has to come from either way in.
            if (QString::fromUtf8(c.sql).startsWith(QLatin1String("SELECT")))
                q->Open();
            else
                q->ExecSQL();
            ADD_FAILURE() << "no error";
        } catch (const EDatabaseError &e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
        }
        EXPECT_FALSE(q->Active());
    }
    // Nothing was changed by the refused statements.
    TTable t;
    t.TableName = path_;
    t.Open();
    EXPECT_EQ(t.RecordCount(), int(std::size(kGoods)));
}

TEST_P(LocalSqlTest, TablesByFileNameAndMissingTables)
{
    const QString file = QFileInfo(path_).fileName();
    auto q = query(QStringLiteral("SELECT COUNT(*) FROM '%1'").arg(file));
    q->Open();
    EXPECT_EQ(q->Fields(0)->AsInteger(), int(std::size(kGoods)));

    // No DatabaseName is set here, so the full path in quotes is all that locates the table.
    auto full = std::make_unique<TQuery>();
    full->SQL = QStringList{QStringLiteral("DELETE FROM '%1' WHERE CODE = 10").arg(path_)};
    full->ExecSQL();
    EXPECT_EQ(full->RowsAffected(), 1);

    auto missing = query(QStringLiteral("SELECT * FROM nosuch"));
    try {
        missing->Open();
        ADD_FAILURE() << "no error";
    } catch (const EDatabaseError &e) {
        // Only the name is required in the message; the rest of the wording is left open.
        EXPECT_TRUE(e.message().contains(QStringLiteral("nosuch"))) << e.message().toStdString();
    }
}

TEST_P(LocalSqlTest, BatchCopyCreatesTheTargetAnew)
{
    // QTY above 2 holds for codes 10, 30, 60, 80 and 90. Code 60 has no price, so the copy must
    // carry a null in the computed column as well.
    auto q = query(QStringLiteral("SELECT CODE, NAME, PRICE * 2 AS DOUBLED FROM goods WHERE QTY > 2 ORDER BY CODE"));
    q->Open();
    // Taken before the move, so the expected rows do not depend on the state in which Execute
    // leaves its source.
    const Rows expected = rowsOf(*q);
    ASSERT_EQ(expected.size(), 5u);

    // An older table of that name with other columns is replaced.
    const QString target = tmp.file(QStringLiteral("copy") + QFileInfo(path_).suffix().prepend(QLatin1Char('.')));
    {
        TTable old;
        old.TableName = target;
        old.FieldDefs.Add(QStringLiteral("OTHER"), ftString, 3);
        old.CreateTable();
    }
    TTable dest;
    dest.TableName = target;
    TBatchMove bm;
    bm.Source = q.get();
    bm.Destination = &dest;
    bm.Mode = batCopy;
    bm.Execute();
    EXPECT_EQ(bm.MovedCount(), 5);
    // Closing and opening again makes the comparison use what is on disk.
    dest.Close();
    dest.Open();
    EXPECT_EQ(dest.FieldNames(), (QStringList{QStringLiteral("CODE"), QStringLiteral("NAME"), QStringLiteral("DOUBLED")}));
    EXPECT_EQ(rowsOf(dest), expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, LocalSqlTest, ::testing::Values("goods.dbf", "goods.db"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             // The test for ".db" at the end is false for "goods.dbf", so the two
                             // names cannot clash.
                             return QString::fromLatin1(info.param).endsWith(QLatin1String(".db")) ? std::string("Paradox")
                                                                                                   : std::string("Dbf");
                         });

TEST(LocalSqlParse, ParameterNamesAndKinds)
{
    // A colon inside a quoted string is text, so ':x' adds no parameter; the question mark adds
    // one with an empty name.
    EXPECT_EQ(kw::tables::localSqlParamNames(QStringLiteral("select * from t where a = :a and b = ? and c = ':x'")),
              (QStringList{QStringLiteral("a"), QString()}));
    // Covers a quoted table name with a blank in it and a closing semicolon, neither of which may
    // end up in the parsed name.
    kw::tables::LocalSqlStatement s(QStringLiteral("select a from \"my table\" where b = 1;"));
    EXPECT_EQ(s.kind(), kw::tables::LocalSqlStatement::Select);
    EXPECT_EQ(s.tableName(), QStringLiteral("my table"));
    EXPECT_TRUE(s.rowsAreTableRows());
    // DISTINCT merges equal rows, so a result row no longer stands for one row of the table.
    EXPECT_FALSE(kw::tables::LocalSqlStatement(QStringLiteral("select distinct a from t")).rowsAreTableRows());
    // The backslashes are doubled only for C++. In the SQL they are single and are kept as they
    // are, not read as escapes.
    EXPECT_EQ(kw::tables::LocalSqlStatement(QStringLiteral("delete from 'c:\\data\\price.dbf'")).tableName(),
              QStringLiteral("c:\\data\\price.dbf"));
}

}  // namespace
