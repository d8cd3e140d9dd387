// The package rules the schema ships: each direction carries the tables the exchange
// needs, by their change numbers, and every table and column a rule names exists, so
// that two databases made from the schema exchange with no rule added by hand.

#include "PackageTestSupport.h"
#include "support/QStringPrint.h"

#include "app/tmDBUnit.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"

#include <map>

using apptest::exec;
using kw::Variant;

namespace {

// Loads the rule rows that a new schema database holds and checks them against that same database.
// rules() reads them, joined with their message types, into plain strings and ends its transaction
// before a test looks at them. One test compares the tables of a direction, order included, with a
// fixed list; the next looks up the names the rules contain and runs their statements. The last
// test leaves the rules aside and watches the change numbers that inserts, an update and a delete
// produce.
struct TShippedRule
{
    // keys, replacements and values hold one entry per line, and an empty sql stands for the
    // default statement built in the second test.
    QString type, table, keys, replacements, values, sql;
};

// Takes one side of each "left=right" line, trimmed and in upper case. "id = 5" gives "ID" with
// beforeEquals and "5" without it.
QStringList nameLines(const QString &text, bool beforeEquals)
{
    QStringList out;
    for (QString line : QString(text).replace(u'\r', u'\n').split(u'\n', Qt::SkipEmptyParts)) {
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        const int eq = line.indexOf(u'=');
        // Without an equals sign eq is -1: left(-1) and mid(0) both return the whole line, so a
        // bare "ID" gives the same name on either side.
        out << (beforeEquals ? line.left(eq).trimmed() : line.mid(eq + 1).trimmed()).toUpper();
    }
    return out;
}

class PackageRulesTest : public mailtest::PackageDMTest
{
protected:
    std::vector<TShippedRule> rules()
    {
        std::vector<TShippedRule> out;
        kw::fb::Transaction tr(other.get(), apptest::writeWords());
        tr.start();
        kw::fb::Query q(other.get(), &tr);
        q.setSQL(QStringLiteral("select trim(t.char_code), upper(trim(s.table_name)), s.key_fields, "
                                "s.field_replacements, s.field_values, s.sql_text from mail_package_sqls s join "
                                "mail_message_types t on t.id = s.id_mail_package_types where s.table_name is not "
                                "null order by t.char_code, s.parse_order"));
        const auto text = [&q](int i) { return q.value(i).isNull() ? QString() : q.value(i).toString(); };
        for (q.execQuery(); !q.eof(); q.next())
            out.push_back({text(0), text(1), text(2), text(3), text(4), text(5)});
        q.close();
        tr.commit();
        return out;
    }
};

TEST_F(PackageRulesTest, EachDirectionCarriesItsTables)
{
    const std::map<QString, QStringList> expected = {
        // Wholesaler to pharmacy: what it needs to read the price lists, its invoices and the refusals.
        {QStringLiteral("WR"),
         {"COUNTRY", "PRODUCER", "GOODS", "PRICES_HEADER", "PRICES", "PRICES_DEL", "PRICES_HEADER_DEL", "INVOICE",
          "INVOICE_ROWS", "INVOICE_ROWS_DEL", "INVOICE_DEL", "REJECT", "REJECT_DEL"}},
        // Pharmacy to wholesaler: the requests and the defect lists.
        {QStringLiteral("RW"), {"PREQ", "PREQ_ROWS", "DEFECT"}},
        // Exchange server to wholesaler: the exchange-wide books and registries.
        {QStringLiteral("XW"),
         {"COUNTRY_TOLMAR", "CITY_TOLMAR", "ORG_TOLMAR", "PRODUCER_TOLMAR", "CERTIF_TOLMAR", "VALUTA_TOLMAR",
          "GOODS_GROUP_TOLMAR", "GOODS_TOLMAR", "SUBSCRIBER", "BS_GROUPS", "LAB_LETTERS", "BADSERIA", "REGISTRY",
          "REGISTRY_ROWS"}},
    };
    std::map<QString, QStringList> shipped;
    for (const TShippedRule &r : rules())
        shipped[r.type] << r.table;
    // operator[] makes an empty list for a direction that has no rules, so a missing one shows up
    // as a mismatch.
    for (const auto &[type, tables] : expected)
        EXPECT_EQ(shipped[type], tables) << type.toStdString();
    for (const auto &[type, tables] : shipped)
        EXPECT_TRUE(expected.count(type)) << "rules for " << type.toStdString() << ": "
                                          << tables.join(u' ').toStdString();
}

TEST_F(PackageRulesTest, EveryRuleNamesRealTablesAndColumnsAndBuildsItsPackage)
{
    for (const TShippedRule &r : rules()) {
        SCOPED_TRACE(QString(r.type + u' ' + r.table).toStdString());
        // PRICES_HEADER_DEL gives PRICES_HEADER; a name without "_DEL" is its own base.
        const int del = r.table.indexOf(QLatin1String("_DEL"));
        const QString base = del >= 0 ? r.table.left(del) : r.table;
        ASSERT_TRUE(dm->TableExists(r.table));
        ASSERT_TRUE(dm->TableExists(base));
        const auto has = [this](const QString &table, const QString &column) {
            return !TDM::GetField(dm->GetFields(table), column).FieldName.isEmpty();
        };
        // Keys and values are looked up in the base table, replacement targets in the rule's own
        // table, which for a deletion rule is the _DEL one.
        for (const QString &key : nameLines(r.keys, true))
            EXPECT_TRUE(has(base, key)) << key.toStdString();
        // An entry such as "NAME=" has an empty target and passes, as it names no column to look
        // up.
        for (const QString &target : nameLines(r.replacements, false))
            EXPECT_TRUE(target.isEmpty() || has(r.table, target)) << target.toStdString();
        for (const QString &column : nameLines(r.values, true))
            EXPECT_TRUE(has(base, column)) << column.toStdString();

        // What a workstation builds (the server builds "XW"): by change numbers, and
        // the statement runs.
        if (r.type == QLatin1String("XW"))
            continue;
        EXPECT_TRUE(has(r.table, QStringLiteral("SID")));
        // The lower bound is exclusive and the upper inclusive. With both set to 1 below no SID
        // fits, so the default statement is tested for running and not for its rows.
        const QString sql = r.sql.isEmpty() ? QStringLiteral("select * from ") + r.table +
                                                  QStringLiteral(" where SID> :last_SID and SID <=:current_SID")
                                            : r.sql;
        kw::fb::Transaction tr(other.get(), apptest::writeWords());
        tr.start();
        kw::fb::Query q(other.get(), &tr);
        q.setSQL(sql);
        // A rule's own statement may use just some of these parameters, so a value is set for
        // those it has.
        for (const char *name : {"LAST_SID", "CURRENT_SID", "ID_ORG_FROM", "ID_ORG_TO"})
            if (q.paramIndex(QString::fromLatin1(name)) >= 0)
                q.setParam(QString::fromLatin1(name), Variant(qint64(1)));
        EXPECT_NO_THROW(q.execQuery()) << sql.toStdString();
        q.close();
        tr.commit();
    }
}

// REJECT and DEFECT number their rows as the other exchanged tables do, and a deleted
// refusal leaves its key for the packages.
TEST_F(PackageRulesTest, RefusalsAndDefectListsGetChangeNumbers)
{
    exec(*other, QStringLiteral("insert into preq (id, id_org) values (1, 1002)"));
    exec(*other, QStringLiteral("insert into preq_rows (id, id_preq) values (2, 1)"));
    exec(*other, QStringLiteral("insert into reject (id, id_preq_rows, quantity) values (3, 2, 1)"));
    exec(*other, QStringLiteral("insert into defect (id, name) values (4, 'Анальгин')"));
    const qint64 reject = count(QStringLiteral("select sid from reject where id = 3"));
    const qint64 defect = count(QStringLiteral("select sid from defect where id = 4"));
    EXPECT_GT(reject, 0);
    // Both tables draw on one rising sequence: the defect inserted after the refusal has the
    // larger number, and the update below lifts the refusal above the defect.
    EXPECT_GT(defect, reject);
    exec(*other, QStringLiteral("update reject set quantity = 2 where id = 3"));
    EXPECT_GT(count(QStringLiteral("select sid from reject where id = 3")), defect);
    // The refusal goes with the request row it points to, and its id 3 must still reach reject_del
    // with a number.
    exec(*other, QStringLiteral("delete from preq_rows where id = 2"));
    EXPECT_EQ(count(QStringLiteral("select count(*) from reject_del where id = 3 and sid is not null")), 1);
}

} // namespace
