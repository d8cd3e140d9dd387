/*
 * Works out how a table of a package is named in the statistics and to the user, and counts what
 * the user should hear about it. A rule's table name is first reduced to its statistics name,
 * which then serves as key of the package's statistics entry, as the table queried in the database
 * and as input for the Russian display name. The counting reads the database through the data
 * module and writes into an entry that must already be listed. The word helpers work on the bare
 * number and touch no shared state.
 */
#include "mail/PackageStatsUnit.h"

#include "app/tmDBUnit.h"
#include "mail/TolmarMailPackage.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"

QString PackageStatsTableName(const QString &RuleTableName)
{
    QString name = RuleTableName.trimmed().toUpper();
    if (name.startsWith(QLatin1String("TAB_")))
        name.remove(0, 4);
    if (name.contains(QLatin1String("_UI")))
        name.chop(3);
    // Everything from the first "_DEL" on goes, not just the suffix. The order of the cuts matters
    // little to a plain name: TAB_ORG_DEL becomes ORG_DEL and then ORG.
    const int del = name.indexOf(QLatin1String("_DEL"));
    if (del >= 0)
        name.truncate(del);
    return name;
}

QString StrippedStatsTableName(const QString &StatsName)
{
    QString name = StatsName;
    name.remove(QStringLiteral("_CODES"), Qt::CaseInsensitive);
    name.remove(QStringLiteral("_TOLMAR"), Qt::CaseInsensitive);
    return name;
}

QString TableDisplayName(const QString &StatsName)
{
    // The fixed names below are upper case and compared exactly, so the name is raised first.
    const QString name = StatsName.toUpper();
    // Tested before the plain names, since the part before the first underscore picks the wording:
    // GOODS_CODES gives the code-matching table for goods, while GOODS alone gives the goods
    // themselves.
    if (name.contains(QLatin1String("_CODES"))) {
        const QString head = name.section(u'_', 0, 0);
        QString what;
        if (head == QLatin1String("COUNTRY"))
            what = QStringLiteral("стран");
        else if (head == QLatin1String("PRODUCER"))
            what = QStringLiteral("производителей");
        else if (head == QLatin1String("CERTIF"))
            what = QStringLiteral("сертифицирующих органов");
        else if (head == QLatin1String("ORG"))
            what = QStringLiteral("организаций");
        else if (head == QLatin1String("GOODS"))
            what = QStringLiteral("товаров");
        return QStringLiteral("Таблица согласования кодов ") + what;
    }
    if (name == QLatin1String("BADSERIA"))
        return QStringLiteral("Справочник забракованных серий");
    if (name.contains(QLatin1String("REGISTRY_ROWS")))
        return QStringLiteral("Реестр цен производителей");
    static const struct
    {
        const char *table;
        const char *display;
    } names[] = {
        {"COUNTRY", "Страны"},
        {"PRICES", "Строки прайс-листа"},
        {"PRICES_HEADER", "Списки прайс-листов"},
        {"PRODUCER", "Производители"},
        {"CERTIF", "Сертифицирующие органы"},
        {"ORG", "Организации"},
        {"GOODS", "Товары"},
        {"SUBSCRIBER", "Справочник подписчиков системы Kavit"},
        {"PREQ", "Шапки заявок"},
        {"PREQ_ROWS", "Строки заявок"},
        {"REJECT", "Отказы по заявкам"},
        {"INVOICE", "Накладные"},
    };
    // Whole names are compared, so PRICES does not also catch PRICES_HEADER. A name not in the
    // list ends in an empty string, which keeps the table out of what the user is told.
    for (const auto &n : names)
        if (name == QLatin1String(n.table))
            return QString::fromUtf8(n.display);
    return QString();
}

namespace {

// 0: one, 1: two to four, 2: many.
int pluralForm(qint64 count)
{
    // The sign is dropped because the remainder of a negative number is negative in C++ and would
    // match none of the ranges below.
    const qint64 n = count < 0 ? -count : count;
    const qint64 lastTwo = n % 100;
    // The teens must be settled before the last digit is looked at: 112 leaves 12 here and takes
    // the "many" form, though its last digit 2 would choose "two to four". 122 leaves 22 and goes
    // on to that form.
    if (lastTwo >= 11 && lastTwo <= 14)
        return 2;
    const qint64 last = n % 10;
    if (last == 1)
        return 0;
    if (last >= 2 && last <= 4)
        return 1;
    return 2;
}

} // namespace

QString RecordsWord(qint64 Count)
{
    switch (pluralForm(Count)) {
    case 0:
        return QStringLiteral(" запись");
    case 1:
        return QStringLiteral(" записи");
    default:
        return QStringLiteral(" записей");
    }
}

QString NewRecordsWord(qint64 Count)
{
    switch (pluralForm(Count)) {
    case 0:
        return QStringLiteral("новая запись");
    case 1:
        return QStringLiteral(" новые записи");
    default:
        return QStringLiteral("новых записей");
    }
}

namespace {

// Runs a one-value count query. Table and column names cannot be bound as SQL parameters, so they
// are put in as macros; they must therefore come from rule names, not from free text.
int countOf(TDM &dm, kw::fb::Transaction *tr, const QString &sql, const QString &table,
            const QString &stripped)
{
    if (!tr)
        tr = dm.trRead;
    // The transaction is started if need be but neither committed nor rolled back here; ending it
    // stays with its owner.
    tr->startIfInactive();
    kw::fb::Query q(tr->defaultDatabase() ? tr->defaultDatabase() : dm.DB, tr);
    q.setSQL(sql);
    q.setMacro(QStringLiteral("TableName"), table);
    // Only the query for unmatched codes names a column after the table, so the second macro is
    // set just when the text has it.
    if (q.hasMacro(QStringLiteral("StrippedTableName")))
        q.setMacro(QStringLiteral("StrippedTableName"), stripped);
    q.execQuery();
    const int value = q.eof() || q.isNull(0) ? 0 : int(q.asInt64(0));
    q.close();
    return value;
}

} // namespace

void CountTableStats(TPackageStats &Stats, const QString &StatsName, TClientDataSet *Table,
                     kw::fb::Transaction *Transaction)
{
    if (StatsName.isEmpty())
        return;
    // Both counters stay 0 without a connected database, and are still written to the entry along
    // with the row count.
    int notRegistered = 0;
    int isBad = 0;
    if (DM && DM->DB && DM->DB->connected()) {
        TDM &dm = *DM;
        // For GOODS_CODES the query counts the rows of GOODS_CODES whose id_GOODS_tolmar is null.
        // It covers the whole table, not just the rows this package brought.
        if (StatsName.contains(QLatin1String("_CODES"), Qt::CaseInsensitive))
            notRegistered = countOf(dm, Transaction,
                                    QStringLiteral("select count(*) from @@TableName@ where "
                                                   "id_@@StrippedTableName@_tolmar is null"),
                                    StatsName, StrippedStatsTableName(StatsName));
        // The field is looked for in the package's table, but the count is taken from the database
        // table of that name.
        if (Table && Table->FindField(QStringLiteral("ISBAD")))
            isBad = countOf(dm, Transaction,
                            QStringLiteral("select count(*) from @@TableName@ where isbad=1"),
                            StatsName, QString());
    }
    if (TPackageTable *entry = Stats.GetTableByName(StatsName)) {
        entry->CDSCount = Table && Table->Active() ? Table->RecordCount() : 0;
        entry->NotRegistered = notRegistered;
        entry->IsBad = isBad;
    }
}
