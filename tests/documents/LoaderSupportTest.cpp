// The loaders' shared parts against a real database: reference resolution
// with its caches and rules, the load's own transaction and guard, the
// private copy and the source columns.

#include "LoaderFixture.h"

#include "core/ActiveProcessUnit.h"
#include "documents/LoaderSupport.h"
#include "platform/dataset/DataSet.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"

#include <gtest/gtest.h>

using loadertest::LoaderTest;

namespace {

// The resolver works inside the session's transaction, while the rows are prepared through another
// connection. A test therefore calls commit() before it checks with rows() or count() what the
// resolver wrote.
class ResolverTest : public LoaderTest
{
protected:
    void SetUp() override
    {
        LoaderTest::SetUp();
        // Keeps generated values well away from the small ids the tests insert by hand, and gives
        // them a known lower bound.
        apptest::exec(*other, QStringLiteral("ALTER SEQUENCE GEN_SUPER RESTART WITH 7000"));
        session = std::make_unique<TLoaderSession>(false, QString());
        // The transaction must be running before Prepare, which binds the resolver to it.
        session->Tr().start();
        resolver.Prepare(&session->Tr());
    }
    void TearDown() override
    {
        // The resolver lets go of the transaction before the session that owns it is destroyed.
        // Work not committed by then is dropped, and the base fixture is taken down last.
        resolver.Release();
        session.reset();
        LoaderTest::TearDown();
    }
    void commit()
    {
        // The resolver is released before its transaction ends and prepared again on the new one,
        // so a test can go on resolving afterwards. Release also drops a preloaded book.
        resolver.Release();
        session->Tr().commit();
        session->Tr().start();
        resolver.Prepare(&session->Tr());
    }
    std::unique_ptr<TLoaderSession> session;
    TRefResolver resolver;
};

TEST_F(ResolverTest, CountryProducerGoodsAreMadeOnceAndFoundThroughTheCaches)
{
    const qint64 de = resolver.Country(QStringLiteral("DE"), QStringLiteral("Германия"));
    const qint64 bayer = resolver.Producer(QStringLiteral("P1"), QStringLiteral("Байер"), de);
    const qint64 aspirin = resolver.Goods(QStringLiteral("G1"), QStringLiteral("Аспирин"), bayer);
    // An empty code makes the name the only key; the row still gets a code, which is checked
    // below.
    const qint64 byName = resolver.Goods(QString(), QStringLiteral("Анальгин"), bayer);
    // The count so far. Since it must be unchanged after the repeated calls, even one look-up that
    // slips past the caches fails the test.
    const int statements = resolver.DatabaseLookUps();
    // The same rows again: every answer from the caches.
    EXPECT_EQ(resolver.Country(QStringLiteral("DE"), QStringLiteral("Германия")), de);
    EXPECT_EQ(resolver.Producer(QStringLiteral("P1"), QStringLiteral("Байер"), de), bayer);
    EXPECT_EQ(resolver.Goods(QStringLiteral("G1"), QStringLiteral("Аспирин"), bayer), aspirin);
    EXPECT_EQ(resolver.Goods(QString(), QStringLiteral("Анальгин"), bayer), byName);
    EXPECT_EQ(resolver.DatabaseLookUps(), statements);
    commit();

    EXPECT_EQ(rows(QStringLiteral("select code, name from country")), QStringList{QStringLiteral("DE|Германия")});
    EXPECT_EQ(rows(QStringLiteral("select code, name, id_country from producer")),
              QStringList{QStringLiteral("P1|Байер|%1").arg(de)});
    // Goods are not told apart by producer: no producer is written, and the
    // goods made by name gets the generator's next value as its code.
    const QStringList goods = rows(QStringLiteral("select code, name, id_producer from goods order by id"));
    ASSERT_EQ(goods.size(), 2);
    // The dash stands for null: the producer was passed to Goods() but not stored, because
    // GoodsJoinWithProducer is off.
    EXPECT_EQ(goods[0], QStringLiteral("G1|Аспирин|-"));
    EXPECT_TRUE(goods[1].endsWith(QStringLiteral("|Анальгин|-"))) << goods[1].toStdString();
    bool numeric = false;
    // The code is the first of the cells joined by bars. Text that is no number would convert to 0
    // and fail here; the flag checked next tells that case apart.
    EXPECT_GE(goods[1].section(QLatin1Char('|'), 0, 0).toLongLong(&numeric), 7000);
    EXPECT_TRUE(numeric);
}

TEST_F(ResolverTest, ACodeWithoutANameGivesNoReference)
{
    // The row exists and would match by code, so the zero below is due to the rules and not to
    // missing data.
    apptest::exec(*other, QStringLiteral("INSERT INTO COUNTRY (ID, CODE, NAME) VALUES (1, 'DE', 'Германия')"));
    EXPECT_EQ(resolver.Country(QStringLiteral("DE"), QString()), 0);
    EXPECT_EQ(resolver.Goods(QStringLiteral("X"), QString(), 0), 0);
    EXPECT_EQ(resolver.Producer(QString(), QString(), 1), 0);
    // The answers were given without asking the database at all.
    EXPECT_EQ(resolver.DatabaseLookUps(), 0);

    // The cards loader's rules look such a code up, and never create a row from it.
    resolver.Rules.LookUpCodeOnly = true;
    EXPECT_EQ(resolver.Country(QStringLiteral("DE"), QString()), 1);
    // An unknown code gives 0, and the count after the commit confirms that no row was made for
    // it.
    EXPECT_EQ(resolver.Country(QStringLiteral("FR"), QString()), 0);
    commit();
    EXPECT_EQ(count(QStringLiteral("select count(*) from country")), 1);
}

TEST_F(ResolverTest, RowsFoundByCodeAreUpdatedAsTheRulesSay)
{
    apptest::exec(*other, QStringLiteral("INSERT INTO COUNTRY (ID, CODE, NAME) VALUES (1, 'DE', 'Германия')"));
    apptest::exec(*other, QStringLiteral("INSERT INTO COUNTRY (ID, CODE, NAME) VALUES (2, 'FR', 'Франция')"));
    apptest::exec(*other, QStringLiteral("INSERT INTO PRODUCER (ID, CODE, NAME, ID_COUNTRY) VALUES (11, 'P1', 'Байер', 1)"));
    apptest::exec(*other, QStringLiteral("INSERT INTO PRODUCER (ID, CODE, NAME, ID_COUNTRY) VALUES (12, 'P2', 'Санофи', 2)"));
    apptest::exec(*other, QStringLiteral("INSERT INTO GOODS (ID, CODE, NAME, ID_PRODUCER) VALUES (21, 'G1', 'аспирин', 11)"));
    // Both goods start with producer 11, so the select below shows which of them moved to 12.
    apptest::exec(*other, QStringLiteral("INSERT INTO GOODS (ID, CODE, NAME, ID_PRODUCER) VALUES (22, 'G2', 'Но-шпа', 11)"));

    // A name differing in letter case only is a change.
    EXPECT_EQ(resolver.Goods(QStringLiteral("G1"), QStringLiteral("Аспирин"), 12), 21);
    // The producer's country changed: the producer follows it.
    EXPECT_EQ(resolver.Producer(QStringLiteral("P1"), QStringLiteral("Байер"), 2), 11);
    // Goods joined with producers follow a changed producer.
    resolver.GoodsJoinWithProducer = true;
    EXPECT_EQ(resolver.Goods(QStringLiteral("G2"), QStringLiteral("Но-шпа"), 12), 22);
    commit();
    // Goods 21 got the new name but kept producer 11, as the join flag was off when 12 was passed
    // for it. Goods 22 were resolved with the flag on and moved to 12.
    EXPECT_EQ(rows(QStringLiteral("select id, name, id_producer from goods order by id")),
              (QStringList{QStringLiteral("21|Аспирин|11"), QStringLiteral("22|Но-шпа|12")}));
    EXPECT_EQ(rows(QStringLiteral("select id, id_country from producer order by id")),
              (QStringList{QStringLiteral("11|2"), QStringLiteral("12|2")}));

    // The defect loader's rules: only a changed name updates, and inserts keep a null code.
    TRefResolver defect(TResolveRules::Defect());
    // A second resolver on the same transaction. It is released before commit() ends that
    // transaction under it.
    defect.Prepare(&session->Tr());
    // P2 belongs to country 2 and is passed here with 1 and an unchanged name. Under the defect
    // rules this updates nothing, so the row must still show 2.
    EXPECT_EQ(defect.Producer(QStringLiteral("P2"), QStringLiteral("Санофи"), 1), 12);
    const qint64 made = defect.Country(QString(), QStringLiteral("Италия"));
    defect.Release();
    commit();
    EXPECT_EQ(rows(QStringLiteral("select id_country from producer where id = 12")), QStringList{QStringLiteral("2")});
    EXPECT_EQ(rows(QStringLiteral("select code from country where id = %1").arg(made)), QStringList{QStringLiteral("-")});
}

TEST_F(ResolverTest, GoodsByNameFollowTheJoinFlag)
{
    struct Case {
        bool join;
        int goods;        // goods rows made for one name under two producers
        QString producers; // their producers
    };
    // Without the join the name alone identifies the goods, so two producers share one row that
    // has no producer. With it the pair counts, and the rows for 11 and 12 are separate.
    const Case cases[] = {
        {false, 1, QStringLiteral("-")},
        {true, 2, QStringLiteral("11,12")},
    };
    apptest::exec(*other, QStringLiteral("INSERT INTO PRODUCER (ID, CODE, NAME) VALUES (11, 'P1', 'Байер')"));
    apptest::exec(*other, QStringLiteral("INSERT INTO PRODUCER (ID, CODE, NAME) VALUES (12, 'P2', 'Санофи')"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.join);
        apptest::exec(*other, QStringLiteral("DELETE FROM GOODS"));
        // The caches still hold ids from the round before, whose rows have just been deleted.
        // Kept, they would be returned without a new row being made.
        resolver.ClearCaches();
        resolver.GoodsJoinWithProducer = c.join;
        const qint64 a = resolver.Goods(QString(), QStringLiteral("Парацетамол"), 11);
        const qint64 b = resolver.Goods(QString(), QStringLiteral("Парацетамол"), 12);
        // Equal ids are expected exactly when a single row is: a and b match in the first case and
        // differ in the second.
        EXPECT_EQ(a == b, c.goods == 1);
        commit();
        EXPECT_EQ(count(QStringLiteral("select count(*) from goods")), c.goods);
        // LIST skips nulls and gives null when nothing remains, which coalesce turns into the
        // dash. The inner select orders the ids, so the text is "11,12" and not the reverse.
        EXPECT_EQ(rows(QStringLiteral("select coalesce(list(id_producer), '-') from "
                                      "(select id_producer from goods order by id_producer)")),
                  QStringList{c.producers});
    }
}

TEST_F(ResolverTest, ANameFixLeavesTheProducerOfGoodsNotJoinedWithProducers)
{
    apptest::exec(*other, QStringLiteral("INSERT INTO PRODUCER (ID, CODE, NAME) VALUES (11, 'P1', 'Байер')"));
    // The name is misspelt on purpose, so that finding the row by its code also causes an update.
    apptest::exec(*other, QStringLiteral("INSERT INTO GOODS (ID, CODE, NAME, ID_PRODUCER) VALUES (21, 'G1', 'Аспирн', 11)"));
    // Producer 0 means none is known. The update for the name must not carry that over into the
    // row, which has to keep producer 11.
    EXPECT_EQ(resolver.Goods(QStringLiteral("G1"), QStringLiteral("Аспирин"), 0), 21);
    commit();
    EXPECT_EQ(rows(QStringLiteral("select name, id_producer from goods")), QStringList{QStringLiteral("Аспирин|11")});
}

TEST_F(ResolverTest, LongCodesSharingTheirFirstCharactersStayApart)
{
    // Twenty shared characters plus five of its own give each code a length of 25. A cache key or
    // a parameter cut at 20 would make the two codes one.
    const QString common = QStringLiteral("12345678901234567890");
    const qint64 a = resolver.Goods(common + QStringLiteral("AAAAA"), QStringLiteral("Первый"), 0);
    const qint64 b = resolver.Goods(common + QStringLiteral("BBBBB"), QStringLiteral("Второй"), 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(resolver.Goods(common + QStringLiteral("AAAAA"), QStringLiteral("Первый"), 0), a);
    commit();
    // Shows that both codes were also stored at full length.
    EXPECT_EQ(count(QStringLiteral("select count(*) from goods where char_length(code) = 25")), 2);
}

TEST_F(ResolverTest, LargeIdsKeepAllTheirBits)
{
    // Above 4294967296, the range of 32 bits: cut to that size the id would become 705032704 and
    // could not pass unnoticed.
    const qint64 big = Q_INT64_C(5000000000);
    apptest::exec(*other, QStringLiteral("INSERT INTO COUNTRY (ID, CODE, NAME) VALUES (%1, 'DE', 'Германия')").arg(big));
    EXPECT_EQ(resolver.Country(QStringLiteral("DE"), QStringLiteral("Германия")), big);
    // The same call again is answered from the cache, so the id is checked on that path as well as
    // on the way from the database.
    EXPECT_EQ(resolver.Country(QStringLiteral("DE"), QStringLiteral("Германия")), big);
    // Here the large id travels the other way, as a value written into the new producer row.
    const qint64 p = resolver.Producer(QString(), QStringLiteral("Байер"), big);
    commit();
    EXPECT_EQ(rows(QStringLiteral("select id_country from producer where id = %1").arg(p)),
              QStringList{QString::number(big)});
}

// A book read whole for a large load gives the answers the look-ups one by one
// give: a code with trailing blanks, a repeated code (its first row), a row the
// load updates and then meets again, a code the generator gave to a row made
// by name, a code met with a trailing blank after the load made its row.
TEST_F(ResolverTest, APreloadedBookAnswersAsTheLookUpsOneByOne)
{
    apptest::exec(*other, QStringLiteral("INSERT INTO COUNTRY (ID, CODE, NAME) VALUES (1, 'DE', 'Германия')"));
    apptest::exec(*other, QStringLiteral("INSERT INTO COUNTRY (ID, CODE, NAME) VALUES (2, 'DE', 'Дубль')"));
    // Stored with two trailing blanks but asked for as "FR". SQL comparison ignores such blanks,
    // so the preloaded book has to ignore them as well.
    apptest::exec(*other, QStringLiteral("INSERT INTO COUNTRY (ID, CODE, NAME) VALUES (3, 'FR  ', 'Франция')"));
    // A row without a code, which only the reading of the whole book comes across.
    apptest::exec(*other, QStringLiteral("INSERT INTO COUNTRY (ID, CODE, NAME) VALUES (4, NULL, 'Италия')"));
    apptest::exec(*other, QStringLiteral("INSERT INTO PRODUCER (ID, CODE, NAME, ID_COUNTRY) VALUES (11, 'P1', 'Байер', 1)"));
    apptest::exec(*other, QStringLiteral("INSERT INTO GOODS (ID, CODE, NAME, ID_PRODUCER) VALUES (21, 'G1', 'Аспирин', 11)"));

    // Runs the same calls with or without preloading and returns the ids, the resulting tables and
    // the number of statements. It puts the data back at its end, so the second run starts from
    // the same rows.
    auto run = [&](bool preload) {
        QStringList out;
        // Both runs draw the same values from the generator.
        apptest::exec(*other, QStringLiteral("ALTER SEQUENCE GEN_SUPER RESTART WITH 7000"));
        // Otherwise the second run would be answered from what the first one had cached.
        resolver.ClearCaches();
        if (preload) {
            // Lowers the threshold so that a source of a single row is already large enough for
            // preloading.
            resolver.PreloadMinRows = 1;
            resolver.PreloadForLoad(1, {TRefKind::Country, TRefKind::Producer, TRefKind::Goods});
            EXPECT_TRUE(resolver.Preloaded(TRefKind::Goods));
        }
        // Taken after the preload, so the difference formed below covers only the resolving calls.
        const int before = resolver.DatabaseLookUps();
        const qint64 de = resolver.Country(QStringLiteral("DE"), QStringLiteral("Германия"));
        const qint64 fr = resolver.Country(QStringLiteral("FR"), QStringLiteral("Франция"));
        // The stored country of P1 is 1 and fr is 3, so this call updates the producer in both
        // runs.
        const qint64 p1 = resolver.Producer(QStringLiteral("P1"), QStringLiteral("Байер"), fr);
        const qint64 p2 = resolver.Producer(QStringLiteral("P2"), QStringLiteral("Санофи"), de);
        const qint64 byName = resolver.Goods(QString(), QStringLiteral("Анальгин"), 0);
        QString generated;
        {
            // Reads through the session's own transaction, because the new row is not committed
            // yet and other connections cannot see it. The inner block ends the query before the
            // commit.
            kw::fb::Query q(session->Tr().defaultDatabase(), &session->Tr());
            q.setSQL(QStringLiteral("select code from goods where id = :id"));
            q.setParam(0, byName);
            q.execQuery();
            generated = q.asString(0);
        }
        EXPECT_FALSE(generated.isEmpty());
        // The new name makes this an update of the row made by name, found through the code the
        // generator gave it.
        const qint64 byGeneratedCode = resolver.Goods(generated, QStringLiteral("Анальгин форте"), 0);
        const qint64 g1 = resolver.Goods(QStringLiteral("G1"), QStringLiteral("Аспирин С"), 0);
        const qint64 g9 = resolver.Goods(QStringLiteral("G9"), QStringLiteral("Новый"), 0);
        // Differs from the call before only by a blank after the code, and must find that row
        // instead of making another.
        const qint64 g9blank = resolver.Goods(QStringLiteral("G9 "), QStringLiteral("Новый"), 0);
        resolver.Rules.LookUpCodeOnly = true;
        const qint64 codeOnly = resolver.Country(QStringLiteral("FR "), QString());
        const qint64 unknown = resolver.Country(QStringLiteral("XX"), QString());
        // The resolver is shared by both runs, so the rule has to be switched back for the next
        // one.
        resolver.Rules.LookUpCodeOnly = false;
        // The order matters: the checks by index after the runs count on byName being 4, g9 being
        // 7 and codeOnly being 9.
        for (qint64 id : {de, fr, p1, p2, byName, byGeneratedCode, g1, g9, g9blank, codeOnly, unknown})
            out << QString::number(id);
        // Read before commit(), so that only the calls above are counted.
        const int statements = resolver.DatabaseLookUps() - before;
        commit();
        for (const char *sql : {"select id, code, name from country order by id",
                                "select id, code, name, id_country from producer order by id",
                                "select id, code, name, id_producer from goods order by id"})
            out += rows(QString::fromLatin1(sql));
        // Back to the book as it was.
        apptest::exec(*other, QStringLiteral("DELETE FROM GOODS WHERE ID <> 21"));
        // Removes the rows the run made and reverses its updates. The countries need no such step,
        // as they were passed with the names they already have.
        apptest::exec(*other, QStringLiteral("DELETE FROM PRODUCER WHERE ID <> 11"));
        apptest::exec(*other, QStringLiteral("UPDATE PRODUCER SET ID_COUNTRY = 1 WHERE ID = 11"));
        apptest::exec(*other, QStringLiteral("UPDATE GOODS SET NAME = 'Аспирин' WHERE ID = 21"));
        return std::make_pair(out, statements);
    };
    const auto [oneByOne, statementsOneByOne] = run(false);
    const auto [preloaded, statementsPreloaded] = run(true);
    // The ids can be compared directly because both runs restart the generator at 7000. A
    // different order of inserts would show as well.
    EXPECT_EQ(preloaded, oneByOne);
    // What the rows say: the first "DE", "FR" with its blanks, the generated code found.
    ASSERT_GE(oneByOne.size(), 11);
    // Of the two rows with the code DE the first is taken, id 1; FR is found as id 3 in spite of
    // its blanks.
    EXPECT_EQ(oneByOne.mid(0, 2), (QStringList{QStringLiteral("1"), QStringLiteral("3")}));
    EXPECT_EQ(oneByOne[5], oneByOne[4]);
    EXPECT_EQ(oneByOne[8], oneByOne[7]);
    EXPECT_EQ(oneByOne[9], QStringLiteral("3"));
    EXPECT_EQ(oneByOne[10], QStringLiteral("0"));
    // Only the books' reads, the inserts and the updates ran.
    EXPECT_LT(statementsPreloaded, statementsOneByOne);
}

TEST_F(ResolverTest, ABookLargerThanTheLimitIsLookedUpRowByRow)
{
    apptest::exec(*other, QStringLiteral("INSERT INTO COUNTRY (ID, CODE, NAME) VALUES (1, 'DE', 'Германия')"));
    apptest::exec(*other, QStringLiteral("INSERT INTO COUNTRY (ID, CODE, NAME) VALUES (2, 'FR', 'Франция')"));
    // The book has two rows and the limit is 1, so it is refused and look-ups go on singly.
    EXPECT_FALSE(resolver.Preload(TRefKind::Country, 1));
    EXPECT_FALSE(resolver.Preloaded(TRefKind::Country));
    // The limit is inclusive: two rows with a limit of 2 are still read whole.
    EXPECT_TRUE(resolver.Preload(TRefKind::Country, 2));
    // A small source does not read the books.
    resolver.Release();
    resolver.Prepare(&session->Tr());
    // One row below the threshold, the largest source that must not cause the books to be read.
    resolver.PreloadForLoad(resolver.PreloadMinRows - 1, {TRefKind::Country});
    EXPECT_FALSE(resolver.Preloaded(TRefKind::Country));
    const int before = resolver.DatabaseLookUps();
    EXPECT_EQ(resolver.Country(QStringLiteral("FR"), QStringLiteral("Франция")), 2);
    // Exactly one look-up for the one row, which shows that no book answered it.
    EXPECT_EQ(resolver.DatabaseLookUps(), before + 1);
}

TEST_F(LoaderTest, ASessionWritesNothingUnlessCommittedAndHoldsTheLongOperationGuard)
{
    // Compared as a difference, so the test does not depend on other operations being counted
    // already.
    const int before = TActiveProcess::Count();
    QStringList lines;
    {
        TLoaderSession s(true, QString());
        EXPECT_EQ(TActiveProcess::Count(), before + 1);
        ASSERT_NE(s.Wait(), nullptr);
        s.OnLine = [&](const QString &l) { lines << l; };
        s.SetLine(QStringLiteral("Шаг 1"));
        s.SetLine(QStringLiteral("Шаг 2"));
        s.Tr().start();
        TRefResolver r;
        r.Prepare(&s.Tr());
        r.Country(QString(), QStringLiteral("Германия"));
        // The resolver is released while the session still exists. There is no commit, so the
        // country just made must be gone once the block ends.
        r.Release();
    }
    EXPECT_EQ(TActiveProcess::Count(), before);
    EXPECT_EQ(lines, (QStringList{QStringLiteral("Шаг 1"), QStringLiteral("Шаг 2")}));
    EXPECT_EQ(count(QStringLiteral("select count(*) from country")), 0);

    {
        TLoaderSession s(false, QString());
        EXPECT_EQ(s.Wait(), nullptr);
        // The main write transaction's parameters.
        EXPECT_EQ(s.Tr().params(), dm->trWrite->params());
        s.Tr().start();
        TRefResolver r;
        r.Prepare(&s.Tr());
        r.Country(QString(), QStringLiteral("Германия"));
        r.Release();
        // This commit is what separates the two blocks as far as the data goes; with it the same
        // country stays in the table.
        s.Tr().commit();
    }
    EXPECT_EQ(count(QStringLiteral("select count(*) from country")), 1);
}

TEST_F(LoaderTest, ASessionNeedsAConnection)
{
    // Closed before the session is made, so the error has to come from its constructor.
    dm->DB->close();
    try {
        TLoaderSession s(false, QString());
        FAIL() << "no error";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Нет соединения с базой данных"));
    }
}

TEST(LoaderCopyTest, ThePrivateCopyTakesTheFilteredRowsAndLeavesTheCursor)
{
    auto source = loadertest::table({QStringLiteral("CODE"), QStringLiteral("NAME")},
                                    {{QStringLiteral("1"), QStringLiteral("a")},
                                     {QStringLiteral("2"), QStringLiteral("b")},
                                     {QStringLiteral("3"), QStringLiteral("c")}});
    // Hides the middle row and leaves 1 and 3 visible. Last() then puts the cursor on row 3, away
    // from the start, where a moved cursor would be noticed.
    source->setFilter(QStringLiteral("CODE <> '2'"));
    source->setFiltered(true);
    source->Last();
    auto copy = MakePrivateCopy(source.get());
    EXPECT_EQ(source->FieldByName(QStringLiteral("CODE")).AsString(), QStringLiteral("3"));
    // Two of the three rows, as the hidden one is not copied. The copy stands on its own first
    // row, whatever the position of the source.
    ASSERT_EQ(copy->RecordCount(), 2);
    EXPECT_EQ(copy->FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("a"));
}

TEST(LoaderCopyTest, SourceColumnsAreColumnsConstantsOrErrors)
{
    // The second row has an empty cell, so that the step to it can tell a column from a constant.
    auto t = loadertest::table({QStringLiteral("BALANCE")}, {{QStringLiteral("5")}, {QString()}});
    TSourceColumn column, constant, absent, missing;
    // Bound in lower case to the column BALANCE, so names are matched without regard to case.
    column.Bind(*t, QStringLiteral("balance"));
    // The third argument allows a constant: no column is called 0, so the text itself becomes the
    // value for every row.
    constant.Bind(*t, QStringLiteral("0"), true);
    // An empty name binds to nothing. Named() is what tells it from a constant, since neither of
    // them is a column.
    absent.Bind(*t, QString(), true);
    EXPECT_TRUE(column.IsColumn());
    EXPECT_EQ(column.Text(), QStringLiteral("5"));
    EXPECT_FALSE(constant.IsColumn());
    EXPECT_TRUE(constant.Named());
    EXPECT_EQ(constant.Text(), QStringLiteral("0"));
    EXPECT_FALSE(absent.Named());
    EXPECT_EQ(absent.Text(), QString());
    // The bound column follows the cursor of the table without a new Bind and is now null, while
    // the constant keeps its value.
    t->Next();
    EXPECT_TRUE(column.IsNull());
    EXPECT_FALSE(constant.IsNull());
    try {
        // Without the permission for constants a name that is no column is an error, and its text
        // has to say which name was meant.
        missing.Bind(*t, QStringLiteral("PRICE"));
        FAIL() << "no error";
    } catch (const kw::Exception &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("PRICE"))) << e.what();
    }
}

}  // namespace
