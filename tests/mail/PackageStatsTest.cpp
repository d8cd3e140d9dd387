// The statistics names and words of an applied package and the notification the
// user reads, with the hand-overs it marks as due.

#include "PackageTestSupport.h"
#include "support/QStringPrint.h"

#include "mail/MultiParserUnit.h"
#include "mail/PackageStatsUnit.h"
#include "mail/TolmarMailPackage.h"

#include <vector>

using apptest::exec;

namespace {

// Checks how the statistics of an applied package turn into words for the user. The first tests
// feed table names and counts to free functions and compare the exact strings. The notice tests
// fill a package's statistics by hand, pass it to CheckPackageStats() and look at the returned
// text, the ShouldCallSync flags left on the parser and the row written to notify_logs. They
// depend on the global AppSubscriberType, which the fixture sets to stWHS and puts back
// afterwards.
TEST(PackageStatsNames, StatisticsStrippedAndDisplayNames)
{
    struct Case
    {
        // rule goes in as it stands; stripped and display are worked out from the resulting stats
        // name, not from rule.
        const char *rule;
        const char *stats;
        const char *stripped;
        const char *display;
    };
    // TAB_GOODS_CODES_UI loses its prefix and suffix to become GOODS_CODES, and stripping _CODES
    // then leaves GOODS. _DEL goes already in the first step, while _TOLMAR stays until the
    // second. A name with no display text gives an empty string.
    const Case cases[] = {
        {"TAB_GOODS_CODES_UI", "GOODS_CODES", "GOODS", "Таблица согласования кодов товаров"},
        {"goods_codes", "GOODS_CODES", "GOODS", "Таблица согласования кодов товаров"},
        {"GOODS_CODES_DEL", "GOODS_CODES", "GOODS", "Таблица согласования кодов товаров"},
        {"COUNTRY_CODES", "COUNTRY_CODES", "COUNTRY", "Таблица согласования кодов стран"},
        {"PRODUCER_CODES", "PRODUCER_CODES", "PRODUCER", "Таблица согласования кодов производителей"},
        {"CERTIF_CODES", "CERTIF_CODES", "CERTIF", "Таблица согласования кодов сертифицирующих органов"},
        {"ORG_CODES", "ORG_CODES", "ORG", "Таблица согласования кодов организаций"},
        {"SERIA_CODES", "SERIA_CODES", "SERIA", "Таблица согласования кодов "},
        {"GOODS_TOLMAR", "GOODS_TOLMAR", "GOODS", ""},
        {"BADSERIA", "BADSERIA", "BADSERIA", "Справочник забракованных серий"},
        {"TAB_REGISTRY_ROWS_UI", "REGISTRY_ROWS", "REGISTRY_ROWS", "Реестр цен производителей"},
        {"PRICES_DEL", "PRICES", "PRICES", "Строки прайс-листа"},
        {"PRICES_HEADER_DEL", "PRICES_HEADER", "PRICES_HEADER", "Списки прайс-листов"},
        {"PREQ", "PREQ", "PREQ", "Шапки заявок"},
        {"PREQ_ROWS", "PREQ_ROWS", "PREQ_ROWS", "Строки заявок"},
        {"SUBSCRIBER", "SUBSCRIBER", "SUBSCRIBER", "Справочник подписчиков системы Kavit"},
        {"REJECT", "REJECT", "REJECT", "Отказы по заявкам"},
        {"INVOICE", "INVOICE", "INVOICE", "Накладные"},
        {"DEFECT", "DEFECT", "DEFECT", ""},
        {"", "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule);
        const QString stats = PackageStatsTableName(QString::fromUtf8(c.rule));
        EXPECT_EQ(stats, QString::fromUtf8(c.stats));
        EXPECT_EQ(StrippedStatsTableName(stats), QString::fromUtf8(c.stripped));
        EXPECT_EQ(TableDisplayName(stats), QString::fromUtf8(c.display));
    }
}

// The last two digits decide before the last one: 11, 12, 14, 111 and 112 take the many form,
// although 21 and 101 take the singular and 22 and 1003 the few form.
TEST(PackageStatsNames, WordsFollowTheRussianPlural)
{
    struct Case
    {
        qint64 count;
        const char *records;
        const char *newRecords;
    };
    // The leading spaces belong to the words. The notices below therefore read "21 новая запись"
    // with one space but "3  новые записи" with two.
    const Case cases[] = {
        {0, " записей", "новых записей"},   {1, " запись", "новая запись"},    {2, " записи", " новые записи"},
        {4, " записи", " новые записи"},     {5, " записей", "новых записей"},  {11, " записей", "новых записей"},
        {12, " записей", "новых записей"},   {14, " записей", "новых записей"}, {21, " запись", "новая запись"},
        {22, " записи", " новые записи"},    {111, " записей", "новых записей"}, {112, " записей", "новых записей"},
        {101, " запись", "новая запись"},    {1003, " записи", " новые записи"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(RecordsWord(c.count), QString::fromUtf8(c.records));
        EXPECT_EQ(NewRecordsWord(c.count), QString::fromUtf8(c.newRecords));
    }
}

// The role is a global variable, so leaving it changed would alter tests that run later in the
// same process.
class PackageNoticeTest : public mailtest::PackageDMTest
{
protected:
    void SetUp() override
    {
        mailtest::PackageDMTest::SetUp();
        savedRole = AppSubscriberType;
        AppSubscriberType = stWHS;
    }
    void TearDown() override
    {
        AppSubscriberType = savedRole;
        mailtest::PackageDMTest::TearDown();
    }
    TSubscriberTypes savedRole = stNONE;
};

struct TStat
{
    const char *table;
    int rows;
    int notRegistered;
    int isBad;
};

TEST_F(PackageNoticeTest, NoticeTextsAndHandOvers)
{
    struct Case
    {
        const char *what;
        std::vector<TStat> stats;
        // An empty text means that no notice is made and no log row written; the flags are checked
        // apart from it.
        const char *text;
        bool trade, preq, invoice, refusal, defect;
    };
    // Text and flags are independent: PREQ_ROWS with 0 rows yields no text and still sets the preq
    // flag, and INVOICE with 0 rows does the same for invoice. REGISTRY_ROWS alone with 0 rows
    // sets nothing. In "several blocks" the DEFECT line starts with " - 1" because that table has
    // no display name, and the unmatched codes come last.
    const std::vector<Case> cases = {
        {"requests",
         {{"PREQ", 1, 0, 0}, {"PREQ_ROWS", 3, 0, 0}},
         "Поступили ЗАЯВКИ от покупателей!\r\nСтроки заявок - 3  новые записи.",
         false, true, false, false, false},
        {"prices", {{"PRICES", 21, 0, 0}}, "Обновления ПРАЙСЛИСТОВ!\r\nСтроки прайс-листа - 21 новая запись.", false,
         false, false, false, false},
        {"unmatched codes",
         {{"GOODS_CODES", 2, 12, 0}},
         "Таблица согласования кодов товаров - не зарегистрировано 12  записей",
         false, false, false, false, false},
        {"no request rows", {{"PREQ_ROWS", 0, 0, 0}}, "", false, true, false, false, false},
        {"nothing to tell", {{"GOODS", 5, 0, 0}, {"PRICES_HEADER", 2, 0, 0}}, "", false, false, false, false, false},
        {"several blocks",
         {{"BADSERIA", 2, 0, 1}, {"REGISTRY_ROWS", 0, 0, 0}, {"INVOICE", 0, 0, 0}, {"REJECT", 5, 0, 0},
          {"DEFECT", 1, 0, 0}, {"COUNTRY_CODES", 1, 1, 0}},
         "Справочник забракованных серий - записей, не прошедших ОТК: 1.\r\n\r\n"
         "Изменения в справочнике забракованных серий!\r\nСправочник забракованных серий - 2  новые записи.\r\n\r\n"
         "Поступили ОТКАЗЫ от поставщиков!\r\nОтказы по заявкам - 5 новых записей.\r\n\r\n"
         "Поступила дефектура от покупателей!\r\n - 1 новая запись.\r\n"
         "Таблица согласования кодов стран - не зарегистрировано 1  запись",
         true, false, true, true, true},
        {"registry without rows", {{"REGISTRY_ROWS", 0, 0, 0}}, "", false, false, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        exec(*other, QStringLiteral("delete from notify_logs"));
        TTolmarMailPackage p;
        for (const TStat &s : c.stats) {
            p.PackageStats().AddTable(QString::fromUtf8(s.table));
            // AddTable() creates the entry and the pointer from GetTableByName() changes it in
            // place, so the counts are there when the parser reads the package.
            TPackageTable *t = p.PackageStats().GetTableByName(QString::fromUtf8(s.table));
            t->CDSCount = s.rows;
            t->NotRegistered = s.notRegistered;
            t->IsBad = s.isBad;
        }
        // A new parser for each case keeps flags set by an earlier one from reaching the checks
        // below.
        TMultiParser parser;
        const QString text = parser.CheckPackageStats(&p, QStringLiteral("Аптека"), QStringLiteral("Данные"), 0);
        EXPECT_EQ(text, QString::fromUtf8(c.text));
        EXPECT_EQ(parser.ShouldCallSyncTrade, c.trade);
        EXPECT_EQ(parser.ShouldCallSyncPreq, c.preq);
        EXPECT_EQ(parser.ShouldCallSyncInvoiceRTL, c.invoice);
        EXPECT_EQ(parser.ShouldCallSyncRefusalRTL, c.refusal);
        EXPECT_EQ(parser.ShouldCallSyncDefectWHS, c.defect);
        EXPECT_EQ(count(QStringLiteral("select count(*) from notify_logs")), text.isEmpty() ? 0 : 1);
    }
}

TEST_F(PackageNoticeTest, NoticeIsStoredWithTheMessage)
{
    exec(*other, QStringLiteral("insert into mail_messages (id, folder_type) values (77, 1)"));
    TTolmarMailPackage p;
    p.PackageStats().AddTable(QStringLiteral("PRICES"));
    // The lower-case name finds the entry added as PRICES, so the lookup ignores case.
    p.PackageStats().GetTableByName(QStringLiteral("prices"))->CDSCount = 2;
    TMultiParser parser;
    parser.CheckPackageStats(&p, QStringLiteral("Склад"), QStringLiteral("Прайс"), 77);
    // Joining the columns lets one comparison cover five of them; a null in any of these would
    // make the whole value null and fail it.
    const kw::Variant row = apptest::value(*other, QStringLiteral("select notify_log_type || '|' || id_mail_messages || "
                                                                  "'|' || sender || '|' || subject || '|' || msg from "
                                                                  "notify_logs"));
    EXPECT_EQ(row.toString(),
              QStringLiteral("0|77|Склад|Прайс|Обновления ПРАЙСЛИСТОВ!\r\nСтроки прайс-листа - 2  новые записи."));
}

TEST_F(PackageNoticeTest, OnlyUnmatchedCodesAreToldOutsideTheTradingRoles)
{
    AppSubscriberType = stMGREM;
    TTolmarMailPackage p;
    p.PackageStats().AddTable(QStringLiteral("PREQ_ROWS"));
    // Under stWHS three request rows produce a text and set the preq flag, as the "requests" case
    // shows; here they must do neither.
    p.PackageStats().GetTableByName(QStringLiteral("PREQ_ROWS"))->CDSCount = 3;
    p.PackageStats().AddTable(QStringLiteral("GOODS_CODES"));
    p.PackageStats().GetTableByName(QStringLiteral("GOODS_CODES"))->NotRegistered = 2;
    TMultiParser parser;
    EXPECT_EQ(parser.CheckPackageStats(&p, QString(), QString(), 0),
              QStringLiteral("Таблица согласования кодов товаров - не зарегистрировано 2  записи"));
    EXPECT_FALSE(parser.ShouldCallSyncPreq);
}

} // namespace
