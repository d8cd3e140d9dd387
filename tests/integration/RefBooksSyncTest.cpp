// The reference-book synchronisation driven by an in-process trade server
// (books in memory, with a date filter, deleted-records tables and
// availability flags) over the embedded database built from the schema.
#include "app/DMTestSupport.h"

#include "core/kwMessageUnit.h"
#include "integration/RefBooksSyncUnit.h"
#include "integration/TradeServerUnit.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Dialogs.h"
#include "refbooks/tmGlossaryUtils.h"
#include "support/QStringPrint.h"

#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMap>
#include <QPlainTextEdit>
#include <QThread>
#include <QVariant>

using namespace apptest;

namespace {

QString u8(const char *s) { return QString::fromUtf8(s); }

// Far ahead: a record the date filter always lets through.
constexpr double kRecent = 1e6;

// A record of the fake server: its fields (texts or integers) and the day it
// last changed there.
struct FakeRecord
{
    // A name missing here reads as an invalid QVariant, so the table returns an empty text or 0
    // for it instead of failing.
    QMap<QString, QVariant> Fields;
    double Changed = kRecent;
};

// The defaults describe a book that is available, can be filtered by date, has no records and
// offers no deleted-records table. A test changes only what it needs.
struct FakeBook
{
    bool Available = true;
    bool DateFilterable = true;
    QList<FakeRecord> Records;
    bool DeletedAvailable = false;
    QList<FakeRecord> Deleted;
};

// What the server was asked, for the checks.
struct FakeLog
{
    QList<double> DateFrom;  // every SetDateFrom
    int Calls = 0;
    // A negative value means the server never fails.
    int FailAfter = -1;      // the server "dies" after this many calls
    // Counts first and throws afterwards, so with FailAfter = 60 calls 1 to 60 succeed, and call
    // 61 and each later one throw. Every fake table and server method goes through here before
    // doing anything else, so a failure can strike at any step of the synchronisation.
    void call()
    {
        ++Calls;
        if (FailAfter >= 0 && Calls > FailAfter)
            throw kw::Exception(u8("Сервер торговой программы завершил работу"));
    }
};

// A cursor over one book, reading either its records or its deleted records. It keeps pointers to
// the fixture's book and log, not copies, so edits made by a test show at once and the fixture
// must outlive the table. The position and the date filter belong to this object, and a new table
// starts at the first record with no effective filter.
class FakeTable : public ITmrTable
{
public:
    FakeTable(FakeBook *B, bool Deleted, FakeLog *L) : book(B), deleted(Deleted), log(L) {}
    bool GetAvailable() override
    {
        log->call();
        return deleted ? book->DeletedAvailable : book->Available;
    }
    void SetActive(bool) override { log->call(); }
    void First() override
    {
        log->call();
        pos = 0;
    }
    void Next() override
    {
        log->call();
        ++pos;
    }
    // Compares the position with the filtered rows, so an empty book, or one whose records are all
    // too old, is at its end at once.
    bool GetEof() override
    {
        log->call();
        return pos >= rows().size();
    }
    // Counts after the date filter, so records dropped by the filter are not part of the total.
    int GetRecordCount() override
    {
        log->call();
        return int(rows().size());
    }
    bool GetDateFilterable() override
    {
        log->call();
        return book->DateFilterable;
    }
    // Keeps the value for rows() and logs it for the checks. The position is not rewound, so a
    // cursor that has already moved needs First() to start over on the newly filtered rows.
    void SetDateFrom(kw::TDateTime Value) override
    {
        log->call();
        from = Value.value();
        log->DateFrom << from;
    }
    // The position must lie on a row: QList::at does not accept an index at or past the end, so
    // GetEof() has to be false before a field is read.
    QString GetFieldAsString(const QString &Name) override
    {
        log->call();
        return rows().at(pos).Fields.value(Name).toString();
    }
    // A text is converted by QVariant, and one that is not a number gives 0, the same as a missing
    // field.
    int GetFieldAsInteger(const QString &Name) override
    {
        log->call();
        return rows().at(pos).Fields.value(Name).toInt();
    }
    // Looks in the main records even when this table shows the deleted ones, so a code listed as
    // deleted can still be found among the live records. The comparison is exact and
    // case-sensitive.
    bool FindCode(const QString &Code) override
    {
        log->call();
        // The whole book, whatever the date filter.
        for (const FakeRecord &r : book->Records)
            if (r.Fields.value(QStringLiteral("CODE")).toString() == Code)
                return true;
        return false;
    }
    // A field exists if at least one record has it, whatever the date filter. A book without
    // records therefore has no fields at all, not even CODE.
    bool FieldExists(const QString &Name) override
    {
        log->call();
        for (const FakeRecord &r : all())
            if (r.Fields.contains(Name))
                return true;
        return false;
    }

private:
    const QList<FakeRecord> &all() const { return deleted ? book->Deleted : book->Records; }
    // Built anew on each call, so changes to the book or the filter take effect immediately. The
    // limit is inclusive: a record changed exactly at the filter date is kept.
    QList<FakeRecord> rows() const
    {
        QList<FakeRecord> out;
        for (const FakeRecord &r : all())
            if (r.Changed >= from)
                out << r;
        return out;
    }
    FakeBook *book;
    bool deleted;
    FakeLog *log;
    int pos = 0;
    double from = 0;
};

// Hands out tables over the book chosen last. A table gets the address of its book when it is
// created, so a later SelectBook affects new tables only and leaves those already handed out where
// they were.
class FakeServer : public ITMrTradeDB
{
public:
    FakeServer(std::array<FakeBook, 5> *B, FakeLog *L) : books(B), log(L) {}
    void TestCall() override { log->call(); }
    void SetActive(bool) override { log->call(); }
    std::shared_ptr<ITmrTable> MainTable() override
    {
        log->call();
        return std::make_shared<FakeTable>(&(*books)[size_t(selected)], false, log);
    }
    std::shared_ptr<ITmrTable> DeletedTable() override
    {
        log->call();
        return std::make_shared<FakeTable>(&(*books)[size_t(selected)], true, log);
    }
    // Gives the same deleted-records view as DeletedTable().
    std::shared_ptr<ITmrTable> ThirdTable() override
    {
        log->call();
        return std::make_shared<FakeTable>(&(*books)[size_t(selected)], true, log);
    }
    // The index is used unchecked by the table methods, so it must be one of the five book
    // positions, 0 to 4.
    void SelectBook(int Index) override
    {
        log->call();
        selected = Index;
    }

private:
    std::array<FakeBook, 5> *books;
    FakeLog *log;
    int selected = 0;
};

// CODE and NAME are inserted last, so they replace entries with the same keys in More. The day
// defaults to kRecent, which keeps the record visible under the filters used here.
FakeRecord rec(const QString &Code, const QString &Name, QMap<QString, QVariant> More = {}, double Changed = kRecent)
{
    More.insert(QStringLiteral("CODE"), Code);
    More.insert(QStringLiteral("NAME"), Name);
    return {More, Changed};
}

}  // namespace

class RefBooksSyncTest : public DMTest
{
protected:
    void SetUp() override
    {
        DMTest::SetUp();
        connectDM();
        // Each connection gets a new FakeServer with book 0 selected, while the books and the log
        // are shared through the fixture. Several runs in one test therefore see the same data and
        // add to the same call count.
        CoTMrTradeDB::Factory = [this] { return std::make_unique<FakeServer>(&books, &log); };
        TRefBooksSyncHooks::CacheLoaded = [this](int Book) { cached << Book; };
    }
    void TearDown() override
    {
        // Both hooks are global and capture this fixture, so they must be emptied before it is
        // destroyed, or a later call would reach a dead object.
        CoTMrTradeDB::Factory = {};
        TRefBooksSyncHooks::CacheLoaded = {};
        kw::widgets::clearModalAnswers();
        DMTest::TearDown();
    }

    // A small trade program: two countries, a counterparty, a certification
    // body, two producers (one with a country unknown here), one goods record.
    void fillServer()
    {
        books[gtCountry].Records = {rec("RU", u8("россия")), rec("DE", u8("Германия"))};
        books[gtOrg].Records = {rec("A1", u8("аптека №1"), {{"ID_COUNTRY", "RU"}})};
        books[gtCertif].Records = {rec("C1", u8("Орган по сертификации"))};
        // DE exists among the countries and ZZ does not, which gives one link that can be resolved
        // and one that cannot.
        books[gtProducer].Records = {rec("P1", u8("Завод"), {{"ID_COUNTRY", "DE"}}),
                                     rec("P2", u8("Фабрика"), {{"ID_COUNTRY", "ZZ"}})};
        books[gtGoods].Records = {rec("G1", u8("аспирин"), goodsFields("P1"))};
    }
    // Every value here lies within its accepted range, so a test that alters one field knows that
    // any replacement comes from that field.
    static QMap<QString, QVariant> goodsFields(const QString &Producer)
    {
        return {{"ID_PRODUCER", Producer}, {"NDS", 10}, {"ED", u8("уп")}, {"EM", 5}, {"DIVNUM", 2},
                {"ISLIVENEED", 0}, {"ISRECEPTED", 1}, {"ISPRIL", 0}, {"ISPROTOCOL", 1}, {"MAXPROCENT", 25}};
    }

    // Clears the logged dates and the list of cached books, so the checks see this run only. The
    // call count is not reset, so FailAfter counts from the start of the test and not from the
    // start of the run.
    TRegRecResult run()
    {
        TRegRecResult r;
        log.DateFrom.clear();
        cached.clear();
        SyncRefBooksFromTradeDB(&r);
        return r;
    }
    // The code is bound as a parameter, but the table and column names are pasted into the SQL
    // text, so only literal names may be passed.
    kw::Variant field(const QString &Table, const QString &Code, const QString &Column)
    {
        return value(*other, QStringLiteral("select ") + Column + QStringLiteral(" from ") + Table +
                                 QStringLiteral(" where code = ?"),
                     {Code});
    }
    QString idOf(const QString &Table, const QString &Code) { return field(Table, Code, QStringLiteral("id")).toString(); }
    // Passes 0 as the default, the value that stands for no earlier synchronisation.
    kw::TDateTime syncRegdt() { return dm->IniFile()->ReadDate(u8("VEREZUV"), u8("SYNC_REGDT"), kw::TDateTime(0)); }
    // Only the whole day survives the round trip, which is why the tests compare a value read back
    // with int() of the one they wrote.
    void setSyncRegdt(kw::TDateTime Value) { dm->IniFile()->WriteDate(u8("VEREZUV"), u8("SYNC_REGDT"), Value); }
    // Lets rows written before it lie strictly before the next run's start.
    static void tick() { QThread::msleep(20); }

    std::array<FakeBook, 5> books;
    FakeLog log;
    QList<int> cached;
};

TEST_F(RefBooksSyncTest, FirstRunAddsEveryBookWithItsLinksAndCounters)
{
    fillServer();
    // One record lacks a code and the other a name. Both count as rows to process, making three
    // with G1, but only G1 is added.
    books[gtGoods].Records << rec("", u8("без кода")) << rec("G2", "");
    const TRegRecResult r = run();
    EXPECT_EQ(r.GetErrLog(), QString());

    // Counters per book, GlossaryTypes order.
    const std::array<qint64, 5> toProcess{3, 2, 1, 1, 2};
    for (int b = gtGoods; b <= gtCountry; ++b) {
        EXPECT_EQ(r.REGARR[size_t(b)].ToProcess, toProcess[size_t(b)]) << b;
        EXPECT_EQ(r.REGARR[size_t(b)].Updated + r.REGARR[size_t(b)].Deleted, 0) << b;
    }
    EXPECT_EQ(r.REGARR[gtGoods].Added, 1);
    EXPECT_EQ(r.REGARR[gtGoods].EmptyCodes, 1);
    EXPECT_EQ(r.REGARR[gtGoods].EmptyNames, 1);
    EXPECT_EQ(r.REGARR[gtProducer].Added, 2);
    EXPECT_EQ(r.REGARR[gtCountry].Added, 2);

    // Names get their first letter upper-cased; links are set by code.
    EXPECT_EQ(field("country", "RU", "name").toString(), u8("Россия"));
    EXPECT_EQ(field("goods", "G1", "name").toString(), u8("Аспирин"));
    EXPECT_EQ(field("org", "A1", "id_country").toString(), idOf("country", "RU"));
    EXPECT_EQ(field("producer", "P1", "id_country").toString(), idOf("country", "DE"));
    // An unknown country code leaves the link null. The producer is still added, and the empty
    // error log above shows that this is no error.
    EXPECT_TRUE(field("producer", "P2", "id_country").isNull());
    EXPECT_EQ(field("goods", "G1", "id_producer").toString(), idOf("producer", "P1"));
    EXPECT_EQ(field("goods", "G1", "ed").toString(), u8("уп"));
    EXPECT_EQ(field("goods", "G1", "maxprocent").toDouble(), 25.0);
    // Nothing is written for a record without a code or a name.
    EXPECT_EQ(count("select count(*) from goods"), 1);

    // A first run reads every book into the cache and filters nothing; its
    // start is kept for the next one.
    EXPECT_EQ(cached, (QList<int>{gtCountry, gtOrg, gtCertif, gtProducer, gtGoods}));
    EXPECT_TRUE(log.DateFrom.isEmpty());
    EXPECT_EQ(int(syncRegdt().value()), int(kw::TDateTime::now().value()));
}

TEST_F(RefBooksSyncTest, GoodsValuesOutsideTheirRangeAreReplaced)
{
    struct Case
    {
        const char *Field;
        int Sent, Stored;
    };
    // As the cases expect, EM and DIVNUM below 1 become 1, negative NDS and MAXPROCENT become 0,
    // and any nonzero flag becomes 1. The values already in range are there to show that they pass
    // through unchanged.
    const Case cases[] = {{"EM", 0, 1},         {"EM", 12, 12},         {"ISLIVENEED", 5, 1}, {"ISLIVENEED", 0, 0},
                          {"ISRECEPTED", -1, 1}, {"NDS", -3, 0},         {"NDS", 18, 18},      {"MAXPROCENT", -1, 0},
                          {"DIVNUM", 0, 1},      {"DIVNUM", 10, 10},     {"ISPROTOCOL", 2, 1}, {"ISPRIL", 1, 1}};
    int n = 0;
    for (const Case &c : cases) {
        QMap<QString, QVariant> f = goodsFields(QString());
        // Replaces the valid default of this one field, so each record tests a single value.
        f.insert(QLatin1String(c.Field), c.Sent);
        books[gtGoods].Records << rec(QStringLiteral("N%1").arg(++n), u8("товар"), f);
    }
    const TRegRecResult r = run();
    EXPECT_EQ(r.GetErrLog(), QString());
    n = 0;
    for (const Case &c : cases) {
        // Codes are numbered in the same order as at insertion, so N1 is the EM 0 case and N2 the
        // EM 12 case.
        const QString code = QStringLiteral("N%1").arg(++n);
        EXPECT_EQ(field("goods", code, QLatin1String(c.Field)).toDouble(), double(c.Stored))
            << c.Field << " sent " << c.Sent;
    }
}

TEST_F(RefBooksSyncTest, AChangedCountryCodeAndADisabledRecordAreUpdated)
{
    fillServer();
    run();
    tick();
    // P1 moves to a country unknown here; RU was disabled by hand meanwhile.
    books[gtProducer].Records[0].Fields["ID_COUNTRY"] = "XX";
    // The server still lists RU, so the next run has to enable it again although its name and code
    // have not changed.
    exec(*other, "update country set isdisabled = 1 where code = 'RU'");
    const TRegRecResult r = run();
    EXPECT_EQ(r.GetErrLog(), QString());
    // The old link to DE is cleared and not kept, since the new code matches no country.
    EXPECT_TRUE(field("producer", "P1", "id_country").isNull());
    EXPECT_EQ(r.REGARR[gtProducer].Updated, 1);
    EXPECT_EQ(field("country", "RU", "isdisabled").toInt64(), 0);
    EXPECT_EQ(r.REGARR[gtCountry].Updated, 1);
    // Unchanged records are not written again.
    EXPECT_EQ(r.REGARR[gtGoods].Updated + r.REGARR[gtOrg].Updated + r.REGARR[gtCertif].Updated, 0);
}

TEST_F(RefBooksSyncTest, ALaterRunAsksOnlyForChangesAndLoadsNoCache)
{
    fillServer();
    const kw::TDateTime before(kw::TDateTime::now().value() - 3);
    setSyncRegdt(before);
    // Changed two days ago on the server's side, so after the kept day.
    books[gtGoods].Records[0].Changed = before.value() + 1;
    // Its change day is ten days before the kept date, so the filter hides it and it must not
    // reach the database.
    books[gtGoods].Records << rec("OLD", u8("Старый товар"), {}, before.value() - 10);
    // Leaves four of the five books filterable, hence the four logged dates checked below.
    books[gtCertif].DateFilterable = false;
    const TRegRecResult r = run();
    EXPECT_EQ(r.GetErrLog(), QString());
    // SetDateFrom for every filterable main table with the kept day; only the
    // book that cannot be filtered is read into the cache.
    ASSERT_EQ(log.DateFrom.size(), 4);
    for (double d : log.DateFrom)
        EXPECT_EQ(d, int(before.value()));
    EXPECT_EQ(cached, QList<int>{gtCertif});
    EXPECT_EQ(r.REGARR[gtGoods].ToProcess, 1);
    EXPECT_EQ(count("select count(*) from goods where code = 'OLD'"), 0);
    // The producer has to be found by its code even though its book was not read into the cache.
    EXPECT_EQ(field("goods", "G1", "id_producer").toString(), idOf("producer", "P1"));
    // Without the cache found records are still updated, not added twice.
    books[gtGoods].Records[0].Fields["NAME"] = u8("Аспирин плюс");
    // The first run had no errors and moved the kept date to today. G1's earlier change day, two
    // days ago, would now fall before the filter, so it has to be moved ahead for the new name to
    // be seen.
    books[gtGoods].Records[0].Changed = kRecent;
    const TRegRecResult again = run();
    EXPECT_EQ(again.REGARR[gtGoods].Updated, 1);
    EXPECT_EQ(again.REGARR[gtGoods].Added, 0);
    EXPECT_EQ(field("goods", "G1", "name").toString(), u8("Аспирин плюс"));
}

TEST_F(RefBooksSyncTest, RecordsGoneFromTheTradeProgramAreDeletedOrDisabled)
{
    fillServer();
    books[gtGoods].Records << rec("G9", u8("Уходящий товар"));
    books[gtProducer].Records << rec("P5", u8("Уходящий завод"));
    run();
    tick();

    // Local-rows check (no deleted-records table): G9 goes; P1 is gone from
    // the trade program but G1 still refers to it, so it is disabled.
    books[gtGoods].Records.removeLast();
    // Takes P1 out, leaving P2 and P5.
    books[gtProducer].Records.removeFirst();
    TRegRecResult r = run();
    EXPECT_EQ(r.GetErrLog(), QString());
    EXPECT_EQ(count("select count(*) from goods where code = 'G9'"), 0);
    EXPECT_EQ(r.REGARR[gtGoods].Deleted, 1);
    EXPECT_EQ(field("producer", "P1", "isdisabled").toInt64(), 1);
    EXPECT_EQ(r.REGARR[gtProducer].Deleted, 0);
    // The refused deletion raises this counter but adds no line to the error log, which was
    // checked to be empty above.
    EXPECT_EQ(r.REGARR[gtProducer].DeleteErrors, 1);
    EXPECT_EQ(field("goods", "G1", "id_producer").toString(), idOf("producer", "P1"));
    tick();

    // Deleted-records table: P5 goes, P1 (still referred to) stays disabled
    // and counts nothing; a code the main table still has is kept.
    books[gtProducer].DeletedAvailable = true;
    // Takes P5 out, so P2 is the only producer left in the main table.
    books[gtProducer].Records.removeLast();
    // One entry for each outcome: P1 is still referred to by G1, P5 exists only locally, P2 is
    // still in the main table, and NOPE is known nowhere. Only P5 may be deleted, so Deleted is 1.
    books[gtProducer].Deleted = {rec("P1", ""), rec("P5", ""), rec("P2", ""), rec("NOPE", "")};
    r = run();
    EXPECT_EQ(r.GetErrLog(), QString());
    EXPECT_EQ(count("select count(*) from producer where code = 'P5'"), 0);
    EXPECT_EQ(count("select count(*) from producer where code = 'P2'"), 1);
    EXPECT_EQ(r.REGARR[gtProducer].Deleted, 1);
    EXPECT_EQ(r.REGARR[gtProducer].DeleteErrors, 0);
    EXPECT_EQ(field("producer", "P1", "isdisabled").toInt64(), 1);

    // Back in the trade program: enabled again.
    books[gtProducer].Records << rec("P1", u8("Завод"), {{"ID_COUNTRY", "DE"}});
    books[gtProducer].Deleted.clear();
    r = run();
    EXPECT_EQ(field("producer", "P1", "isdisabled").toInt64(), 0);
    EXPECT_EQ(r.REGARR[gtProducer].Updated, 1);
}

TEST_F(RefBooksSyncTest, LocalRowsWithoutACodeAreNotTouched)
{
    exec(*other, "insert into certif (name) values ('Свой орган')");
    // Puts the row before the start of the run, so that its survival rests on the missing code and
    // not on its being new.
    tick();
    fillServer();
    const TRegRecResult r = run();
    EXPECT_EQ(r.GetErrLog(), QString());
    EXPECT_EQ(count("select count(*) from certif where code is null"), 1);
}

TEST_F(RefBooksSyncTest, AFailedUpdateIsReportedAndKeepsTheKeptDate)
{
    fillServer();
    run();
    tick();
    exec(*other, "create exception E_NO_NAME 'Наименование запрещено'");
    // Rejects just the one name, so other updates of goods still work and the failure can be
    // traced to G1.
    exec(*other, "create trigger goods_no_name for goods before update as begin "
                 "if (new.name = 'Запрет') then exception E_NO_NAME; end");
    const kw::TDateTime kept(kw::TDateTime::now().value() - 5);
    setSyncRegdt(kept);
    books[gtGoods].Records[0].Fields["NAME"] = u8("Запрет");
    // One day after the kept date, so the filter lets the record through in this run and, as the
    // date does not move, in the next one too.
    books[gtGoods].Records[0].Changed = kept.value() + 1;
    const TRegRecResult r = run();
    const QString prefix = u8("Ошибка при изменении атрибутов в справочнике 'Товары' (Код: G1): ");
    ASSERT_TRUE(r.GetErrLog().startsWith(prefix)) << r.GetErrLog().toStdString();
    EXPECT_TRUE(r.GetErrLog().contains(u8("Наименование запрещено"))) << r.GetErrLog().toStdString();
    // A carriage return separates the entries of the log, so the database message, whatever line
    // breaks it had, must stay within a single entry.
    EXPECT_FALSE(r.GetErrLog().contains(QLatin1Char('\r'))) << r.GetErrLog().toStdString();
    EXPECT_EQ(r.REGARR[gtGoods].UpdateErrors, 1);
    EXPECT_EQ(field("goods", "G1", "name").toString(), u8("Аспирин"));
    // A run with an error leaves the kept date alone, so the next run asks for the same changes
    // again and the failed record is not lost.
    EXPECT_EQ(syncRegdt().value(), int(kept.value()));

    // A clean run moves the kept date to its own start.
    books[gtGoods].Records[0].Fields["NAME"] = u8("Аспирин");
    const TRegRecResult clean = run();
    EXPECT_EQ(clean.GetErrLog(), QString());
    EXPECT_EQ(int(syncRegdt().value()), int(kw::TDateTime::now().value()));
}

TEST_F(RefBooksSyncTest, ValuesLongerThanTheirColumnEndTheirRecordOnly)
{
    // COUNTRY.NAME holds 100 characters, COUNTRY.CODE 30, GOODS.ED 50; the other names are
    // cut to 150 or 250 before they are compared. A value longer than its column is an
    // error line naming the book, the value and the limit, checked before anything is
    // written; a code is never shortened (another code would be another record).
    const QString longCode = QStringLiteral("C234567890123456789012345678901");
    books[gtCountry].Records = {rec("FR", QString(121, QChar(u'ф'))), rec("IT", u8("Италия")),
                                rec("C23456789012345678901234", u8("Код в 24 знака")), rec(longCode, u8("Длинный код"))};
    QMap<QString, QVariant> wide = goodsFields(QString());
    wide.insert(QStringLiteral("ED"), QString(60, QChar(u'е')));
    // G1 fails through its 60-character ED. The 300-character name of G2 is simply cut to 250, so
    // G2 is stored and has no error line.
    books[gtGoods].Records = {rec("G1", u8("Товар"), wide), rec("G2", QString(300, QChar(u'т')))};
    const TRegRecResult r = run();
    const QStringList lines = r.GetErrLog().split(QLatin1Char('\r'));
    ASSERT_EQ(lines.size(), 3) << r.GetErrLog().toStdString();
    // The name as it would be written: its first letter upper-cased.
    EXPECT_EQ(lines[0], QString(u8("Ошибка при вставке в справочнике 'Страны' (Код: FR): наименование «Ф") +
                                QString(120, QChar(u'ф')) + u8("» длиннее 100 символов (121), запись пропущена")));
    EXPECT_EQ(lines[1], QString(u8("Ошибка при вставке в справочнике 'Страны' (Код: ") + longCode +
                                u8("): код длиннее 30 символов, запись пропущена")));
    EXPECT_EQ(lines[2], QString(u8("Ошибка при вставке в справочнике 'Товары' (Код: G1): значение поля ED «") +
                                QString(60, QChar(u'е')) + u8("» длиннее 50 символов (60), запись пропущена")));
    // The two errors are FR with its long name and the 31-character code. Italy and the
    // 24-character code are the two added.
    EXPECT_EQ(r.REGARR[gtCountry].AddErrors, 2);
    EXPECT_EQ(r.REGARR[gtCountry].Added, 2);
    EXPECT_EQ(r.REGARR[gtGoods].AddErrors, 1);
    // Never cut beyond the set lengths, and the codes kept whole.
    EXPECT_EQ(count("select count(*) from country where code = 'FR'"), 0);
    EXPECT_EQ(count("select count(*) from goods where code = 'G1'"), 0);
    EXPECT_EQ(count("select count(*) from country where code = 'C23456789012345678901234'"), 1);
    // Both long codes begin with C2345, so a count of 1 shows that the 31-character one was not
    // stored in a shortened form either.
    EXPECT_EQ(count("select count(*) from country where code starting with 'C2345'"), 1);
    EXPECT_EQ(count("select char_length(name) from goods where code = 'G2'"), 250);

    // Nothing churns: the next runs neither delete the whole code nor add a shortened one.
    for (int again = 0; again < 2; ++again) {
        const TRegRecResult next = run();
        EXPECT_EQ(next.REGARR[gtCountry].Deleted, 0);
        EXPECT_EQ(next.REGARR[gtCountry].Added, 0);
        // The rejected records were never stored, so each run meets them as new and reports them
        // again.
        EXPECT_EQ(next.REGARR[gtCountry].AddErrors, 2);
        EXPECT_EQ(count("select count(*) from country where code starting with 'C2345'"), 1);
    }
}

TEST_F(RefBooksSyncTest, AServerThatFailsEndsTheRestOfTheBooksAndKeepsTheDate)
{
    fillServer();
    books[gtCertif].Available = false;  // skipped in both phases
    setSyncRegdt(kw::TDateTime(0));
    // Enough calls for the countries, then the server is gone.
    log.FailAfter = 60;
    const TRegRecResult r = run();
    const QStringList lines = r.GetErrLog().split(QLatin1Char('\r'));
    ASSERT_GE(lines.size(), 5) << r.GetErrLog().toStdString();
    // Every book of phase 2 ends with its own line.
    EXPECT_EQ(lines.filter(u8("Ошибка при удалении: Сервер торговой программы завершил работу")).size(), 5);
    // The countries written before the failure stay in the database; the run does not take them
    // back.
    EXPECT_EQ(count("select count(*) from country"), 2);
    EXPECT_EQ(count("select count(*) from certif"), 0);
    EXPECT_EQ(syncRegdt().value(), 0.0);
}

TEST_F(RefBooksSyncTest, WithoutAServerTheRunReportsWhy)
{
    // Replaces the factory from SetUp, so the failure comes while the server is being created,
    // before any book is touched.
    CoTMrTradeDB::Factory = []() -> std::unique_ptr<ITMrTradeDB> {
        throw kw::Exception(u8("Сервер торговой программы недоступен: служба x не найдена"));
    };
    setSyncRegdt(kw::TDateTime(100));
    const TRegRecResult r = run();
    EXPECT_EQ(r.GetErrLog(), u8("Ошибка при вызове сервера :\rСервер торговой программы недоступен: служба x не найдена"));
    // The date is kept when the connection fails too, so the next successful run still covers the
    // whole period.
    EXPECT_EQ(syncRegdt().value(), 100.0);
    try {
        // Without a result object there is nowhere to log the error, so this case throws to the
        // caller instead.
        SyncRefBooksFromTradeDB(nullptr);
        FAIL() << "no exception";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), u8("Не указан параметр вызываемой функции - Лог ошибок"));
    }
}

TEST_F(RefBooksSyncTest, TheReportOfARunWithoutChangesAndItsSaving)
{
    fillServer();
    run();
    tick();
    TRegRecResult r = run();
    ASSERT_EQ(r.GetErrLog(), QString());

    const QString saved = tmp.file(QStringLiteral("отчет.txt"));
    QString caption, memo;
    // ShowResult opens a modal dialog and returns only after it is closed, so the answer has to be
    // queued beforehand. The captured texts are checked after the call.
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        auto *f = qobject_cast<TImportFileLogForm *>(d);
        ASSERT_NE(f, nullptr);
        caption = f->LabelCaption->text();
        memo = f->Memo->toPlainText();
        EXPECT_EQ(d->windowTitle(), u8("Отчет:"));
        EXPECT_EQ(f->SaveDialog->nameFilters(), QStringList({u8("Текстовые файлы (*.txt)"), u8("Все файлы (*)")}));
        // Queued before the click on the save button, because that click opens the file dialog,
        // which needs an answer of its own.
        kw::widgets::pushModalAnswer([&](QDialog *s) {
            static_cast<QFileDialog *>(s)->selectFile(saved);
            s->accept();
        });
        kw::widgets::clickButton(d, u8("Сохранить"));
        kw::widgets::clickButton(d, u8("Выход"));
    });
    r.ShowResult(u8("Синхронизация с торговой программой"), true);
    EXPECT_EQ(caption, u8("Синхронизация с торговой программой"));
    // A run without changes gives only the number of rows for each book, in the order of the book
    // indexes. The empty last element comes from the line break after the dashes.
    const QStringList expected = {u8("Справочник : товары: - позиций к обработке: 1"),
                                  u8("Справочник : производители: - позиций к обработке: 2"),
                                  u8("Справочник : сертиф.органы: - позиций к обработке: 1"),
                                  u8("Справочник : контрагенты: - позиций к обработке: 1"),
                                  u8("Справочник : страны: - позиций к обработке: 2"),
                                  u8("-----------------------------------"), QString()};
    EXPECT_EQ(memo.split(QLatin1Char('\n')), expected);
    // ShowResult has added the statistics to the log, which was empty before. The log separates
    // lines with carriage returns where the memo has line feeds; the first six elements are joined
    // and the closing break added by hand.
    EXPECT_EQ(r.GetErrLog(), expected.mid(0, 6).join(QLatin1Char('\r')) + QLatin1Char('\r'));
    QFile f(saved);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), memo);
}

TEST(RegRecResultTest, StatisticLinesNameOnlyWhatHappened)
{
    TRegRecResult r;
    // Entries are joined by a carriage return with none after the last, so splitting the log gives
    // exactly one element per error.
    r.AddErr(QStringLiteral("a"));
    r.AddErr(QStringLiteral("b"));
    EXPECT_EQ(r.GetErrLog(), QStringLiteral("a\rb"));
    TRegRecCounters &g = r.REGARR[gtGoods];
    g.ToProcess = 9;
    g.EmptyCodes = 1;
    g.EmptyNames = 2;
    g.Updated = 3;
    g.UpdateErrors = 1;
    // Added stays 0, yet its line must appear because there were errors. Deleted has a count but
    // no errors, so its line ends without the error part.
    g.AddErrors = 2;
    g.Deleted = 4;
    EXPECT_EQ(r.StatisticText().split(QLatin1Char('\r')).mid(0, 6),
              QStringList({u8("Справочник : товары: - позиций к обработке: 9"),
                           u8("Пустые коды (не принимаются) : 1"), u8("Пустые наименования (не принимаются) : 2"),
                           u8("Обновлено : 3, ошибок: 1"), u8("Добавлено : 0, ошибок: 2"), u8("Удалено : 4")}));
    // Clears the error texts and the counters together, so the same object can be used for another
    // run.
    r.ClearResult();
    EXPECT_EQ(r.GetErrLog(), QString());
    EXPECT_EQ(r.REGARR[gtGoods].ToProcess, 0);
}
