// Admitting a received package and applying it to the database.
//
// A data package is written table by table by the rules of MAIL_PACKAGE_SQLS (in
// parse_order), all in one transaction together with the confirmed point: the caller's
// (under a savepoint of its own) or one of the package's. A package that fails leaves
// nothing of itself, however often it is applied again. Per rule three statements are
// prepared once: the key query that finds an existing row, the insert, and the update
// (or the procedure call, or the delete of a "_DEL" rule). Column names come from the
// package, so before anything is written every column a package table would write
// must be a column of its rule's table; the names are then written as the table's
// own, quoted, and the values are always bound. A row without a value for a key it
// takes from the package is refused and named (a key query cannot find it, so it would
// be inserted anew at every application). A table no rule names is not written:
// it is named in DroppedTables and the sender's data is held back from its first
// change number (HeldPackageData.h), so nothing of it is acknowledged.
//
// The database decides which rows belong to the sender: while a package is applied its
// transaction carries the sender, and a row that would touch another partner's
// document or price list is refused with E_PACKAGE_FOREIGN_ROW (that statement alone
// is undone).
// Such a row is named in the package's statistics and the next row follows.
//
// A package that answers a request for data again repeats what came before: of its
// changes up to the point the receiver had acknowledged, only the rows of the tables
// asked for are written; the other rows were taken then and are counted as such.

#include "mail/TolmarMailPackage.h"

#include "app/tmDBUnit.h"
#include "mail/HeldPackageData.h"
#include "mail/PackageStatsUnit.h"
#include "mail/MailStopPoints.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/fb/FbError.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/rtl/Exception.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <vector>

namespace packageapply {

TDM &connectedDM()
{
    if (!DM || !DM->DB || !DM->DB->connected())
        throw kw::Exception(QStringLiteral("Нет соединения с базой данных"));
    return *DM;
}

QString quoted(const QString &name)
{
    QString out = name;
    out.replace(u'"', QStringLiteral("\"\""));
    return u'"' + out + u'"';
}

// An e-mail address as compared: no blanks, upper case.
QString addressKey(const QString &address)
{
    QString out;
    for (const QChar c : address)
        if (!c.isSpace())
            out += c;
    return out.toUpper();
}

QStringList textLines(const kw::Variant &value)
{
    QStringList out;
    if (value.isNull())
        return out;
    QString text = value.toString();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    for (const QString &line : text.split(u'\n'))
        if (!line.trimmed().isEmpty())
            out << line;
    return out;
}

// Lines "name=value": the blanks before the first "=" dropped, names upper-cased.
struct TNameValues
{
    QHash<QString, QString> values;

    explicit TNameValues(const QStringList &lines = {})
    {
        for (const QString &line : lines) {
            const int eq = line.indexOf(u'=');
            const QString name = (eq < 0 ? line : line.left(eq)).trimmed().toUpper();
            if (name.isEmpty() || values.contains(name))
                continue;
            values.insert(name, eq < 0 ? QString() : line.mid(eq + 1));
        }
    }
    bool contains(const QString &name) const { return values.contains(name.toUpper()); }
    QString value(const QString &name) const { return values.value(name.toUpper()); }
};

struct TRule
{
    QString TableName;  // upper-cased
    QString Description;
    QStringList Keys;
    TNameValues Replacements;
    TNameValues Values;
    QString DeletedFlag;
    QString SqlText;
};

enum TBindSource { bsField, bsSender, bsRecipient, bsCurrentSID, bsLastSID };

struct TBinding
{
    int Param;
    TBindSource Source;
    int Field;
};

// The database's refusal of a row that belongs to another partner's document.
bool isForeignRow(const kw::fb::FbError &e)
{
    if (e.kind() != kw::fb::FbErrorKind::UserException)
        return false;
    for (const QString &line : e.serverText().split(u'\n'))
        if (line.trimmed().compare(QLatin1String("-E_PACKAGE_FOREIGN_ROW"), Qt::CaseInsensitive) ==
            0)
            return true;
    return false;
}

const char *const kStageTexts[] = {"", " [При удалении]", " [При замене]", " [При добавлении]",
                                   " [При выполнении SQL]"};

// A package table to be written by one rule, with what its statements need.
struct TPlan
{
    TZipStream *Entry = nullptr;
    TClientDataSet *Table = nullptr;
    bool Procedure = false;
    QStringList ProcParams;       // input parameters, in order
    QStringList Keys;             // column names of the table (quoted when written)
    QStringList KeyParams;        // the parameter names of the keys
    QStringList TargetColumns;    // per written field: the column
    QStringList TargetParams;     // per written field: the field's parameter name
    // The keys whose value a row gives (no expression of the rule): the key and its
    // field in the package's table (-1 when the table has no such field).
    QList<QPair<QString, int>> RowKeys;
};

class TApplier
{
public:
    // Writes in Tr, which the caller starts, commits or undoes.
    TApplier(TTolmarMailPackage &Package, TDM &Dm, kw::fb::Transaction &Tr)
        : P(Package), dm(Dm), tr(Tr)
    {
        for (kw::fb::Query *q : {&keyQuery, &insertQuery, &updateQuery, &flagQuery, &sqlQuery, &contextQuery}) {
            q->setDatabase(tr.defaultDatabase() ? tr.defaultDatabase() : dm.DB);
            q->setTransaction(&tr);
            if (dm.QueryUpdate)
                q->setTrimCharFields(dm.QueryUpdate->trimCharFields());
        }
    }

    void Run();
    // Closes the statements; the transaction can end.
    void Close();
    // Closes them and takes the package's sender out of the transaction, which goes on
    // without it.
    void EndContext();
    QString ErrorText(const std::exception &e);

    // A package table no rule names: its rows and the change number they start after.
    struct TDropped
    {
        QString Table;
        int Rows = -1;       // -1: not readable as a table
        qint64 HeldSID = 0;  // the last change number before its rows
    };
    const std::vector<TDropped> &Dropped() const { return dropped; }
    // The package answers a request for data again: of the rows up to UpTo (by their
    // SID) only those of the tables asked for are written.
    void WriteAgainOnly(const QStringList &Tables, qint64 UpTo)
    {
        againTables = Tables;
        againUpTo = UpTo;
    }
    // The price lists whose publisher was not known that the package took, into the
    // statistics; the transaction's note of them is cleared.
    void ReadTakenPriceLists();

private:
    void ReadRules();
    void FindDropped();
    void PlanRules();
    void StartWrite();
    void SetPackageParams(kw::fb::Query &q);
    std::vector<TBinding> Bindings(kw::fb::Query &q, TClientDataSet *table);
    void Bind(kw::fb::Query &q, const std::vector<TBinding> &bindings, TClientDataSet *table);
    void CountAfterStatement();
    QString Value(const TRule &rule, const QString &column, const QString &param) const;
    // Returns how many of the table's rows were not written: refused as another
    // partner's, or taken before.
    int ApplyRule(int index);
    // Runs one row's statement; false when the database refused the row as another
    // partner's (then it is named in the statistics).
    bool Execute(kw::fb::Query &q, const TRule &rule, const TPlan &plan, TClientDataSet *data);
    // False, with the row named in the statistics, when the current row has no value for
    // a key it gives.
    bool HasKeys(const TRule &rule, const TPlan &plan, TClientDataSet *data, int row);
    // Entries that no rule reads and that are no tables at all go into the package's
    // statistics with the reason, so that the notice and the report name them.
    void NoteSkippedEntries();
    QString ParamList(kw::fb::Query &q);

    TTolmarMailPackage &P;
    TDM &dm;
    kw::fb::Transaction &tr;
    std::vector<TRule> rules;
    std::vector<TPlan> plans;
    std::vector<TDropped> dropped;
    QStringList againTables;
    qint64 againUpTo = -1;
    std::map<TZipStream *, std::unique_ptr<TClientDataSet>> tables;
    kw::fb::Query keyQuery, insertQuery, updateQuery, flagQuery, sqlQuery, contextQuery;

    // State named in the error text.
    int stage = -1;
    QString currentTable;
    TClientDataSet *currentData = nullptr;
    bool keyQueryUsed = false;
    int statements = 0;

    // The statistics of the last table entry loaded.
    QString statsName;
    TClientDataSet *statsTable = nullptr;
};

void TApplier::ReadRules()
{
    dm.trRead->startIfInactive();
    kw::fb::Query q(dm.DB, dm.trRead);
    q.setSQL(QStringLiteral("select * from mail_package_sqls where id_mail_package_types = :id order by parse_order"));
    q.setParam(QStringLiteral("id"), P.PackageProperties().ID);
    const auto text = [&q](const char *column) {
        const int i = q.fieldIndex(QString::fromLatin1(column));
        if (i < 0 || q.isNull(i))
            return QString();
        return q.value(i).toString();
    };
    const auto lines = [&q](const char *column) {
        const int i = q.fieldIndex(QString::fromLatin1(column));
        return i < 0 ? QStringList() : textLines(q.value(i));
    };
    for (q.execQuery(); !q.eof(); q.next()) {
        TRule r;
        r.TableName = text("TABLE_NAME").trimmed().toUpper();
        r.Description = text("DESCRIPTION");
        for (const QString &key : lines("KEY_FIELDS"))
            r.Keys << key.trimmed();
        r.Replacements = TNameValues(lines("FIELD_REPLACEMENTS"));
        r.Values = TNameValues(lines("FIELD_VALUES"));
        r.DeletedFlag = text("DELETED_FLAG").trimmed();
        r.SqlText = text("SQL_TEXT");
        rules.push_back(std::move(r));
    }
    q.close();
}

// The entries no rule names. Their rows are not stored; the data is held back from
// the change number before the first of them (from the package's start when the rows
// carry no change numbers, or cannot be read), never outside the package's range.
void TApplier::FindDropped()
{
    QSet<QString> named;
    for (const TRule &rule : rules)
        if (!rule.TableName.isEmpty())
            named.insert(rule.TableName);
    for (const auto &entry : P.StreamList()) {
        if (entry->FileName.compare(QLatin1String("INI.INI"), Qt::CaseInsensitive) == 0)
            continue;
        const QString table = PackageEntryTableName(entry->FileName);
        if (named.contains(table))
            continue;
        TDropped d;
        d.Table = table;
        d.HeldSID = P.LastSID();
        try {
            TClientDataSet data;
            entry->seek(0);
            data.LoadFromStream(*entry, entry->FileName);
            entry->seek(0);
            d.Rows = data.RecordCount();
            if (d.Rows == 0)
                continue;
            if (TField *sid = data.FindField(QStringLiteral("SID"))) {
                qint64 first = std::numeric_limits<qint64>::max();
                bool numbered = true;
                for (data.First(); !data.Eof(); data.Next()) {
                    if (sid->IsNull()) {
                        numbered = false;
                        break;
                    }
                    first = std::min(first, sid->AsVariant().toInt64());
                }
                if (numbered)
                    d.HeldSID = std::clamp(first - 1, P.LastSID(), P.CurrentSID());
            }
        } catch (const std::exception &) {
            entry->seek(0);
            d.Rows = -1;
        }
        dropped.push_back(d);
    }
}

// Loads every package table a rule names and checks the names it would write.
void TApplier::PlanRules()
{
    plans.resize(rules.size());
    for (size_t i = 0; i < rules.size(); ++i) {
        const TRule &rule = rules[i];
        TPlan &plan = plans[i];
        if (rule.TableName.isEmpty())
            continue;
        plan.Entry = P.FindTable(rule.TableName);
        if (!plan.Entry)
            continue;
        auto found = tables.find(plan.Entry);
        if (found == tables.end()) {
            auto data = std::make_unique<TClientDataSet>();
            plan.Entry->seek(0);
            data->LoadFromStream(*plan.Entry, plan.Entry->FileName);
            plan.Entry->seek(0);
            found = tables.emplace(plan.Entry, std::move(data)).first;
        }
        plan.Table = found->second.get();
        if (plan.Table->RecordCount() == 0 || plan.Table->FieldCount() == 0)
            continue;

        plan.Procedure = dm.IsProcedure(rule.TableName);
        if (plan.Procedure) {
            for (const ProcParamsREC &p : dm.GetProcParameters(rule.TableName, true))
                plan.ProcParams << p.Name.toUpper();
            continue;
        }

        const int del = rule.TableName.indexOf(QLatin1String("_DEL"));
        const QString base = del >= 0 ? rule.TableName.left(del) : rule.TableName;
        const TableFieldARR baseColumns = dm.GetFields(base);
        const auto column = [](const TableFieldARR &columns, const QString &name) {
            return TDM::GetField(columns, name).FieldName;
        };
        const auto refuse = [](const QString &name, const QString &table) {
            return kw::Exception(QStringLiteral("Поле ") + name + QStringLiteral(" пакета не найдено в таблице ") +
                                 table + u'.');
        };

        QStringList keys = rule.Keys;
        if (keys.isEmpty())
            keys << plan.Table->Fields(0)->FieldName();
        for (const QString &key : keys) {
            const QString name = column(baseColumns, key);
            if (name.isEmpty())
                throw refuse(key, base);
            plan.Keys << name;
            plan.KeyParams << name;
            if (!rule.Values.contains(name)) {
                const TField *field = plan.Table->FindField(name);
                plan.RowKeys.append({name, field ? field->Index() : -1});
            }
        }

        if (del >= 0)
            continue;
        for (int f = 0; f < plan.Table->FieldCount(); ++f) {
            const QString field = plan.Table->Fields(f)->FieldName();
            QString target = field;
            QString param = field;
            if (rule.Replacements.contains(field)) {
                target = rule.Replacements.value(field).trimmed();
                if (target.isEmpty())
                    continue;
                // The rule names the field, so the name is the rule's own.
                param = field.toUpper();
            }
            const QString name = column(baseColumns, target);
            if (name.isEmpty())
                throw refuse(target, rule.TableName);
            if (param == field)
                param = name;
            plan.TargetColumns << name;
            plan.TargetParams << param;
        }
    }
}

void TApplier::StartWrite()
{
    tr.startIfInactive();
    contextQuery.setSQL(QStringLiteral(
        "select rdb$set_context('USER_TRANSACTION', 'STID', :stid), "
        "rdb$set_context('USER_TRANSACTION', 'NO_CHECK_USERS', '1'), "
        "rdb$set_context('USER_TRANSACTION', 'ID_DB_USER', 'NULL') from rdb$database"));
    contextQuery.setParam(0, QString::number(P.Sender()));
    contextQuery.execQuery();
    contextQuery.close();
}

void TApplier::Close()
{
    for (kw::fb::Query *q :
         {&keyQuery, &insertQuery, &updateQuery, &flagQuery, &sqlQuery, &contextQuery})
        q->close();
}

void TApplier::EndContext()
{
    Close();
    if (!tr.active())
        return;
    contextQuery.setSQL(QStringLiteral(
        "select rdb$set_context('USER_TRANSACTION', 'STID', null), "
        "rdb$set_context('USER_TRANSACTION', 'NO_CHECK_USERS', null), "
        "rdb$set_context('USER_TRANSACTION', 'ID_DB_USER', null) from rdb$database"));
    contextQuery.execQuery();
    contextQuery.close();
}

void TApplier::CountAfterStatement()
{
    if (++statements % 300 == 0)
        MailStopPoint(MailStop::TablePartlyApplied);
}

void TApplier::SetPackageParams(kw::fb::Query &q)
{
    const struct
    {
        const char *name;
        qint64 value;
    } params[] = {{"ID_ORG_FROM", P.Sender()},
                  {"ID_ORG_TO", P.Recipient()},
                  {"CURRENT_SID", P.CurrentSID()},
                  {"LAST_SID", P.LastSID()}};
    for (const auto &p : params) {
        const int i = q.paramIndex(QString::fromLatin1(p.name));
        if (i >= 0)
            q.setParam(i, kw::Variant(p.value));
    }
}

// Which value each parameter of the statement takes: a package parameter, else the
// table field of the same name; others stay as they are.
std::vector<TBinding> TApplier::Bindings(kw::fb::Query &q, TClientDataSet *table)
{
    std::vector<TBinding> out;
    const int count = q.paramCount();
    for (int i = 0; i < count; ++i) {
        const QString name = q.paramName(i).toUpper();
        if (name == QLatin1String("ID_ORG_FROM"))
            out.push_back({i, bsSender, -1});
        else if (name == QLatin1String("ID_ORG_TO"))
            out.push_back({i, bsRecipient, -1});
        else if (name == QLatin1String("CURRENT_SID"))
            out.push_back({i, bsCurrentSID, -1});
        else if (name == QLatin1String("LAST_SID"))
            out.push_back({i, bsLastSID, -1});
        else if (TField *f = table ? table->FindField(name) : nullptr)
            out.push_back({i, bsField, f->Index()});
    }
    return out;
}

void TApplier::Bind(kw::fb::Query &q, const std::vector<TBinding> &bindings, TClientDataSet *table)
{
    for (const TBinding &b : bindings) {
        switch (b.Source) {
        case bsField:
            q.setParam(b.Param, table->Fields(b.Field)->AsVariant());
            break;
        case bsSender:
            q.setParam(b.Param, kw::Variant(P.Sender()));
            break;
        case bsRecipient:
            q.setParam(b.Param, kw::Variant(P.Recipient()));
            break;
        case bsCurrentSID:
            q.setParam(b.Param, kw::Variant(P.CurrentSID()));
            break;
        case bsLastSID:
            q.setParam(b.Param, kw::Variant(P.LastSID()));
            break;
        }
    }
}

QString TApplier::Value(const TRule &rule, const QString &column, const QString &param) const
{
    if (rule.Values.contains(column))
        return rule.Values.value(column);
    return u':' + param;
}

bool TApplier::Execute(kw::fb::Query &q, const TRule &rule, const TPlan &plan, TClientDataSet *data)
{
    try {
        q.execQuery();
        q.close();
        return true;
    } catch (const kw::fb::FbError &e) {
        q.close();
        if (!isForeignRow(e))
            throw;
        QString key;
        // A procedure's rule has no keys: its row is named by its ID.
        const QString name = plan.Keys.isEmpty() ? QStringLiteral("ID") : plan.Keys.first();
        if (TField *f = data->FindField(name))
            key = f->IsNull() ? QStringLiteral("<NULL>") : f->AsString();
        TRefusedPackageRow refused;
        refused.Table = rule.TableName;
        refused.Key = key;
        P.PackageStats().RefusedRows.append(refused);
        return false;
    }
}

bool TApplier::HasKeys(const TRule &rule, const TPlan &plan, TClientDataSet *data, int row)
{
    for (const auto &key : plan.RowKeys) {
        if (key.second >= 0 && !data->Fields(key.second)->IsNull())
            continue;
        TRefusedPackageRow refused;
        refused.Table = rule.TableName;
        refused.Reason = TRefusedPackageRow::NoKey;
        refused.KeyName = key.first;
        refused.Row = row;
        P.PackageStats().RefusedRows.append(refused);
        return false;
    }
    return true;
}

int TApplier::ApplyRule(int index)
{
    const TRule &rule = rules[size_t(index)];
    const TPlan &plan = plans[size_t(index)];
    const QString T = rule.TableName;
    currentTable = T;
    keyQueryUsed = false;
    for (kw::fb::Query *q : {&keyQuery, &insertQuery, &updateQuery, &flagQuery}) {
        q->close();
        q->setSQL(QString());
    }

    if (T.isEmpty()) {
        stage = 4;
        sqlQuery.close();
        sqlQuery.setSQL(rule.SqlText);
        SetPackageParams(sqlQuery);
        sqlQuery.execQuery();
        sqlQuery.close();
        return 0;
    }

    if (!plan.Entry)
        return 0;
    TClientDataSet *data = plan.Table;
    currentData = data;
    statsName = PackageStatsTableName(T);
    statsTable = data;
    P.PackageStats().AddTable(statsName);
    const int rows = data->RecordCount();
    if (rows == 0)
        return 0;

    const bool deletions = !plan.Procedure && T.contains(QLatin1String("_DEL"));
    const int del = T.indexOf(QLatin1String("_DEL"));
    const QString B = del >= 0 ? T.left(del) : T;

    QStringList conditions;
    QSet<QString> fieldNames;
    for (int f = 0; f < data->FieldCount(); ++f)
        fieldNames.insert(data->Fields(f)->FieldName().toUpper());

    // Statements.
    if (plan.Procedure) {
        QStringList values;
        for (const QString &p : plan.ProcParams)
            values << (rule.Values.contains(p) ? rule.Values.value(p).trimmed() : u':' + p) + u'\r';
        updateQuery.setSQL(QStringLiteral("execute procedure ") + T + QStringLiteral(" (") +
                           values.join(u',') + u')');
    } else {
        QStringList keyLines;
        for (int k = 0; k < plan.Keys.size(); ++k) {
            const QString value = Value(rule, plan.Keys[k], plan.KeyParams[k]);
            keyLines << quoted(plan.Keys[k]) + QStringLiteral(" = \r\n") + value + QStringLiteral("\r\n");
            conditions << quoted(plan.Keys[k]) + QStringLiteral(" = ") + value;
        }
        if (deletions) {
            updateQuery.setSQL(QStringLiteral("delete from ") + B + QStringLiteral(" where ") +
                               conditions.join(QStringLiteral("\r\nand\r\n")));
            if (!rule.DeletedFlag.isEmpty())
                flagQuery.setSQL(QStringLiteral("update ") + B + QStringLiteral(" set ") + rule.DeletedFlag +
                                 QStringLiteral(" where ") + conditions.join(QStringLiteral("\r\nand\r\n")));
        } else {
            keyQuery.setSQL(QStringLiteral("select ") + quoted(plan.Keys.first()) + QStringLiteral(" from \r\n") +
                            B + QStringLiteral(" where \r\n") + keyLines.join(QStringLiteral(" and\r\n")));
            QStringList columns, values, sets;
            for (int c = 0; c < plan.TargetColumns.size(); ++c) {
                const QString value = Value(rule, plan.TargetColumns[c], plan.TargetParams[c]);
                columns << quoted(plan.TargetColumns[c]);
                values << value + QStringLiteral("\r\n");
                sets << quoted(plan.TargetColumns[c]) + u'=' + value;
            }
            QString extraColumns, extraValues;
            for (int k = 0; k < plan.Keys.size(); ++k) {
                if (fieldNames.contains(plan.Keys[k].toUpper()))
                    continue;
                extraColumns += u',' + quoted(plan.Keys[k]);
                extraValues += QStringLiteral(",\r\n") + Value(rule, plan.Keys[k], plan.KeyParams[k]);
            }
            insertQuery.setSQL(QStringLiteral("insert into ") + T + QStringLiteral(" (") +
                               columns.join(QStringLiteral(",\r\n")) + extraColumns +
                               QStringLiteral(") values (\r\n") + values.join(QStringLiteral(",\r\n")) + extraValues +
                               u')');
            updateQuery.setSQL(QStringLiteral("update ") + T + QStringLiteral(" set ") +
                               sets.join(QStringLiteral(",\r\n")) + QStringLiteral(" where ") +
                               conditions.join(QStringLiteral(" and\r\n")));
        }
    }

    std::vector<TBinding> keyBind, insertBind, updateBind, flagBind;
    int refused = 0;
    statements = 0;
    // Rows taken before: their change number, when the table was not asked for again.
    TField *takenBefore = nullptr;
    if (againUpTo >= 0 && !againTables.contains(T))
        takenBefore = data->FindField(QStringLiteral("SID"));
    int skipped = 0;
    {
        if (!keyQuery.sql().isEmpty()) {
            keyQuery.prepare();
            keyBind = Bindings(keyQuery, data);
        }
        if (!insertQuery.sql().isEmpty()) {
            insertQuery.prepare();
            insertBind = Bindings(insertQuery, data);
        }
        updateQuery.prepare();
        updateBind = Bindings(updateQuery, data);
        if (!flagQuery.sql().isEmpty()) {
            flagQuery.prepare();
            flagBind = Bindings(flagQuery, data);
        }

        const QString prefix = rule.Description.isEmpty() ? QString() : rule.Description + QStringLiteral(": ");
        int row = 0;
        for (data->First(); !data->Eof(); data->Next()) {
            ++row;
            if (P.OnGetAdvancedTextPackage)
                P.OnGetAdvancedTextPackage(prefix +
                                           QString::number(std::lround(double(row - 1) * 100.0 / rows)) + u'%');
            if (takenBefore && !takenBefore->IsNull() && takenBefore->AsVariant().toInt64() <= againUpTo) {
                ++skipped;
                continue;
            }
            if (!plan.Procedure && !HasKeys(rule, plan, data, row)) {
                ++refused;
                continue;
            }
            if (deletions) {
                stage = 1;
                Bind(updateQuery, updateBind, data);
                try {
                    if (!Execute(updateQuery, rule, plan, data))
                        ++refused;
                } catch (const kw::fb::FbError &e) {
                    if (e.sqlCode() != -530 || flagQuery.sql().isEmpty())
                        throw;
                    if (e.gdsCode() == 335544466 || e.hasCode(335544466)) {
                        Bind(flagQuery, flagBind, data);
                        if (!Execute(flagQuery, rule, plan, data))
                            ++refused;
                    }
                }
                CountAfterStatement();
                continue;
            }
            bool exists = plan.Procedure;
            if (!plan.Procedure) {
                stage = 0;
                keyQueryUsed = true;
                keyQuery.close();
                Bind(keyQuery, keyBind, data);
                keyQuery.execQuery();
                exists = !keyQuery.eof();
            }
            if (exists) {
                stage = 2;
                if (plan.Procedure)
                    updateQuery.clearParams();
                Bind(updateQuery, updateBind, data);
                if (!Execute(updateQuery, rule, plan, data))
                    ++refused;
            } else {
                stage = 3;
                Bind(insertQuery, insertBind, data);
                if (!Execute(insertQuery, rule, plan, data))
                    ++refused;
            }
            CountAfterStatement();
        }
    }
    keyQuery.close();
    if (skipped > 0)
        P.PackageStats().RowsTakenBefore.append({T, skipped});
    return deletions ? 0 : refused + skipped;
}

void TApplier::ReadTakenPriceLists()
{
    sqlQuery.close();
    sqlQuery.setSQL(QStringLiteral("select t.id, h.code from price_lists_taken t left join prices_header h on "
                                   "h.id = t.id order by t.id"));
    for (sqlQuery.execQuery(); !sqlQuery.eof(); sqlQuery.next()) {
        TTakenPriceList list;
        list.ID = sqlQuery.value(0).toInt64();
        list.Code = sqlQuery.isNull(1) ? QString() : sqlQuery.value(1).toString();
        P.PackageStats().TakenPriceLists.append(list);
    }
    sqlQuery.close();
    sqlQuery.setSQL(QStringLiteral("delete from price_lists_taken"));
    sqlQuery.execQuery();
    sqlQuery.close();
}

void TApplier::Run()
{
    ReadRules();
    FindDropped();
    PlanRules();
    NoteSkippedEntries();
    StartWrite();
    const int count = int(rules.size());
    // Refused rows are no new rows of their table, also when a later rule counts the
    // same table again.
    QHash<QString, int> refusedRows;
    for (int i = 0; i < count; ++i) {
        if (P.OnGetPercentPackage)
            P.OnGetPercentPackage(i * 100 / count);
        const int refused = ApplyRule(i);
        if (refused > 0)
            refusedRows[statsName] += refused;
        CountTableStats(P.PackageStats(), statsName, statsTable, &tr);
        if (const int r = refusedRows.value(statsName))
            if (TPackageTable *table = P.PackageStats().GetTableByName(statsName))
                table->CDSCount = std::max(0, table->CDSCount - r);
    }
}

void TApplier::NoteSkippedEntries()
{
    QSet<const TZipStream *> used;
    for (const TPlan &plan : plans)
        if (plan.Entry)
            used.insert(plan.Entry);
    for (const auto &entry : P.StreamList()) {
        if (used.contains(entry.get()) || entry->FileName.compare(QLatin1String("INI.INI"), Qt::CaseInsensitive) == 0)
            continue;
        entry->seek(0);
        try {
            TClientDataSet probe;
            probe.LoadFromStream(*entry, entry->FileName);
        } catch (const std::exception &e) {
            P.PackageStats().SkippedEntries.append(
                {entry->FileName, QStringLiteral("не читается как таблица: ") + QString::fromUtf8(e.what())});
        }
        entry->seek(0);
    }
}

QString TApplier::ParamList(kw::fb::Query &q)
{
    QString out;
    const int count = q.paramCount();
    if (count == 0)
        return out;
    out += QStringLiteral("Параметры:\r");
    for (int i = 0; i < count; ++i) {
        const kw::Variant v = q.param(i);
        out += q.paramName(i) + QStringLiteral(" = ") + (v.isNull() ? QStringLiteral("<NULL>") : v.toString()) +
               u'\r';
    }
    return out;
}

QString TApplier::ErrorText(const std::exception &e)
{
    const QString error = QString::fromUtf8(e.what());
    QString text = error + u'\r';
    if (stage >= 1 && stage <= 4)
        text += QString::fromUtf8(kStageTexts[stage]) + QStringLiteral("\r\r");
    try {
        QString values = QStringLiteral(" Значения таблиц: ") + u'\r';
        if (currentData && currentData->Active()) {
            values += QStringLiteral("Таблица ") + currentTable + QStringLiteral(":\r");
            for (int f = 0; f < currentData->FieldCount(); ++f) {
                const TField *field = currentData->Fields(f);
                values += field->FieldName() + QStringLiteral(" = ") +
                          (field->IsNull() ? QStringLiteral("<NULL>") : field->AsString()) + u'\r';
            }
        }
        if (keyQueryUsed && !keyQuery.sql().isEmpty())
            values += QStringLiteral("\rЗапрос чтения: \r") + keyQuery.sql() + ParamList(keyQuery);
        if (!updateQuery.sql().isEmpty())
            values += QStringLiteral("\rЗапрос обновления/удаления: ") + u'\r' + updateQuery.sql() +
                      ParamList(updateQuery);
        if (!insertQuery.sql().isEmpty())
            values += QStringLiteral("\rЗапрос вставки: ") + u'\r' + insertQuery.sql() + ParamList(insertQuery);
        text += values;
    } catch (const std::exception &) {
        text += QStringLiteral(" ... непредвиденная ошибка при расчете параметров: ") + error;
    }
    return text;
}

} // namespace packageapply

// ---------------------------------------------------------------------------

bool TTolmarMailPackage::CheckIncomingPackage()
{
    const auto refuse = [this](TPackageProcessingResultErrorCode code, const QString &text) {
        SetResult(pprError, code, text);
        return false;
    };
    try {
        TDM &dm = packageapply::connectedDM();
        if (FRecipient != dm.MyID())
            return refuse(recNone, QStringLiteral("Этот пакет не предназначен данному пользователю."));
        if (FPackageProperties.CODE.isEmpty() || FPackageType != FPackageProperties.CODE)
            return refuse(recNone, QStringLiteral("Неправильно указаны свойства пакета. Ошибка требует "
                                                  "вмешательства службы поддержки."));
        const TSubscriberProperties sender = dm.FindSubscriber(FSender);
        if (sender.ID < 0 || !sender.Enabled)
            return refuse(recInvalidSubscriber,
                          QStringLiteral("Пакет от подписчика ") + sender.Name + QStringLiteral(", который ") +
                              (sender.ID < 0 ? QStringLiteral("не найден в списке")
                                             : QStringLiteral("в данный момент отключен.")));
        // Anybody can write any sender id into a package: a message must come from the
        // address the sender is registered with.
        if (FLoadedFromMessage) {
            const QString from = packageapply::addressKey(MessageFromAddress);
            if (from.isEmpty() || from != packageapply::addressKey(sender.tolmar_mail))
                return refuse(recNone, QStringLiteral("Адрес отправителя письма не совпадает с адресом подписчика в "
                                                      "системе Kavit."));
        }
        const TPackageAdmission roles = CheckPackageRoles(FPackageProperties, sender.TypeCode, 0);
        if (!roles.Accepted)
            return refuse(roles.ErrorCode, roles.Text);
        if (!FHeaderFault.isEmpty())
            return refuse(recNone, QStringLiteral("Неправильно указаны свойства пакета (") + FHeaderFault +
                                       QStringLiteral("). Ошибка требует вмешательства службы поддержки."));
        if (FLastSID > FCurrentSID)
            return refuse(recNone, QStringLiteral("Конечная дата в указанном диапазоне (%1) меньше начальной даты (%2).")
                                       .arg(FCurrentSID)
                                       .arg(FLastSID));
        const QString general = FPackageProperties.GeneralType;
        if (general == QLatin1String("A")) {
            const qint64 point = dm.GetPackageSyncTime(FPackageProperties.CODEParent, sttConfirmed, FSender);
            if (point >= FCurrentSID)
                return refuse(recDoublePoint,
                              QStringLiteral("Подтверждение  с точкой %1  уже было. Сейчас зарегистрирована точка %2.")
                                  .arg(FCurrentSID)
                                  .arg(point));
        } else if (general == QLatin1String("D")) {
            const qint64 point = dm.GetPackageSyncTime(FPackageType, sttConfirmed, FSender);
            if (point < FLastSID)
                return refuse(recMissInterval, QStringLiteral("В пакете пропущен временной интервал с %1 до %2.")
                                                   .arg(point)
                                                   .arg(FLastSID));
            if (point >= FCurrentSID)
                return refuse(recDoublePoint, QStringLiteral("Устаревший пакет (%1). Сейчас зарегистрирована точка %2.")
                                                  .arg(FCurrentSID)
                                                  .arg(point));
        } else {
            const TPackageAdmission script = CheckPackageRoles(FPackageProperties, sender.TypeCode, FSender);
            if (!script.Accepted)
                return refuse(script.ErrorCode, script.Text);
        }
        return true;
    } catch (const std::exception &e) {
        return refuse(recNone, QString::fromUtf8(e.what()));
    }
}

void TTolmarMailPackage::ParsePackage(kw::fb::Transaction *PointTransaction)
{
    FProcessed = false;
    SetResult(pprNone, recNone, QString());
    try {
        if (!CheckIncomingPackage())
            return;
        const QString general = FPackageProperties.GeneralType;
        if (FPackageType == QLatin1String("DSA"))
            return;
        if (general == QLatin1String("A"))
            ParseAcknowledgement(PointTransaction);
        else if (FPackageType == QLatin1String("PQ"))
            ParseQueriesPackage();
        else if (general == QLatin1String("R"))
            ParseRequest();
        else if (general == QLatin1String("S") && FPackageType == QLatin1String("DS"))
            ParseScriptPackage();
        else if (general == QLatin1String("D"))
            ParseDataPackage(PointTransaction);
    } catch (const std::exception &e) {
        FProcessed = false;
        SetResult(pprError, recNone, QString::fromUtf8(e.what()));
    } catch (...) {
        FProcessed = false;
        SetResult(pprError, recNone, QStringLiteral("Непредвиденная ошибка при обработке пакета"));
    }
}

void TTolmarMailPackage::SaveConfirmedPoint(const QString &Type, kw::fb::Transaction *Transaction)
{
    TDM &dm = packageapply::connectedDM();
    if (Transaction) {
        Transaction->startIfInactive();
        kw::fb::Query q(Transaction->defaultDatabase() ? Transaction->defaultDatabase() : dm.DB, Transaction);
        q.setSQL(QStringLiteral(
            "execute procedure save_package_sync_time  (:package_type,:id_org,:sync_type,:sync_sid, :sync_time)"));
        q.setParams({Type, FSender, 1, FCurrentSID, FCurrentDateTime});
        q.execQuery();
        q.close();
    } else {
        dm.SavePackageSyncTime(Type, sttConfirmed, FCurrentDateTime, FCurrentSID, FSender);
    }
}

void TTolmarMailPackage::ParseAcknowledgement(kw::fb::Transaction *PointTransaction)
{
    try {
        SaveConfirmedPoint(FPackageProperties.CODEParent, PointTransaction);
        FProcessed = true;
        SetResult(pprSuccess, recNone, QString());
    } catch (const std::exception &e) {
        FProcessed = false;
        SetResult(pprError, FResultErrorCode, QString::fromUtf8(e.what()));
    }
}

void TTolmarMailPackage::ParseRequest()
{
    auto *answer = new TTolmarMailPackage(this);
    answer->SetPackageType(FPackageProperties.CODEAnswer);
    answer->SetSyncTimeType(sttCustom);
    answer->SetLastDateTime(FLastDateTime);
    answer->SetLastSID(FLastSID);
    answer->SetRecipient(FSender);
    answer->GenerateFullPackage();
    FProcessed = answer->Processed();
    SetResult(answer->ResultCode(), answer->ResultErrorCode(), answer->ResultString());
    if (answer->ResultCode() != pprSuccess && answer->ResultCode() != pprEmpty)
        SetAnswerPackage(nullptr);
}

TTolmarMailPackage *TTolmarMailPackage::NewSyncAnswer(const QString &Type, qint64 UpTo)
{
    const qint64 current = UpTo >= 0 ? std::min(FCurrentSID, UpTo) : FCurrentSID;
    auto *answer = new TTolmarMailPackage(this);
    answer->SetPackageType(Type);
    answer->SetSyncTimeType(sttCustom);
    answer->SetCurrentDateTime(FCurrentDateTime);
    answer->SetCurrentSID(current);
    answer->SetLastDateTime(FLastDateTime);
    answer->SetLastSID(std::min(FLastSID, current));
    answer->SetRecipient(FSender);
    return answer;
}

void TTolmarMailPackage::MakeErrorAnswer()
{
    SetAnswerPackage(nullptr);
    auto *answer = new TTolmarMailPackage(this);
    answer->SetPackageType(QStringLiteral("ERR"));
    answer->SetPackageText(FResultString);
    answer->GenerateFullPackage();
}

namespace packageapply {

// The savepoint that a package applied in its caller's transaction can be undone to.
void savepointStatement(kw::fb::Transaction &tr, const char *statement)
{
    kw::fb::Query q(tr.defaultDatabase(), &tr);
    q.setSQL(QString::fromLatin1(statement));
    q.execQuery();
    q.close();
}

} // namespace packageapply

void TTolmarMailPackage::ParseDataPackage(kw::fb::Transaction *PointTransaction)
{
    TDM &dm = packageapply::connectedDM();
    FDroppedTables.clear();
    FHeldSID = -1;
    FResendHeldSID = -1;
    FResendHeldTables.clear();
    // The rows, the point and the hold are written together: in the caller's
    // transaction (under a savepoint, so that a failure takes back this package alone),
    // or in one of their own committed once the answer is made.
    std::unique_ptr<kw::fb::Transaction> own;
    kw::fb::Transaction *tr = PointTransaction;
    if (!tr) {
        own = std::make_unique<kw::fb::Transaction>(dm.DB, dm.trWrite->params());
        tr = own.get();
    }
    if (!tr->defaultDatabase())
        tr->setDefaultDatabase(dm.DB);
    packageapply::TApplier applier(*this, dm, *tr);
    bool savepoint = false;
    try {
        tr->startIfInactive();
        if (!own) {
            packageapply::savepointStatement(*tr, "savepoint KW_PACKAGE");
            savepoint = true;
        }
        const TResendData resend = ReadResend(*tr, FPackageType, FSender);
        if (resend.Answers(FLastSID))
            applier.WriteAgainOnly(resend.Tables, resend.UpTo);
        applier.Run();
        applier.ReadTakenPriceLists();
        applier.EndContext();
        SaveConfirmedPoint(FPackageType, tr);

        THeldData held;
        if (applier.Dropped().empty()) {
            held = ReadHeldData(*tr, FPackageType, FSender);
        } else {
            qint64 from = FCurrentSID;
            QStringList tables;
            for (const auto &d : applier.Dropped()) {
                FDroppedTables << TDroppedTable{d.Table, d.Rows};
                tables << d.Table;
                from = std::min(from, d.HeldSID);
            }
            held = HoldBackData(*tr, FPackageType, FSender, from, tables);
        }
        FHeldSID = held.HeldSID;
        if (!held.Held())
            EndResend(*tr, FPackageType, FSender);

        TTolmarMailPackage *answer = NewSyncAnswer(FPackageProperties.CODEAnswer, held.HeldSID);
        answer->GenerateFullPackage();
        if (answer->ResultCode() == pprError)
            throw kw::Exception(answer->ResultString());
        if (OnGetPercentPackage)
            OnGetPercentPackage(100);
        applier.Close();
        if (own)
            own->commit();
        else
            packageapply::savepointStatement(*tr, "release savepoint KW_PACKAGE");

        FProcessed = true;
        SetResult(pprSuccess, recNone, QString());
    } catch (const std::exception &e) {
        FProcessed = false;
        SetResult(pprError, recNone, applier.ErrorText(e));
        // Nothing of this attempt stays: neither its rows nor its point or hold.
        if (own) {
            try {
                applier.Close();
                own->rollback();
            } catch (...) {
            }
        } else if (savepoint) {
            try {
                applier.EndContext();
                packageapply::savepointStatement(*tr, "rollback to savepoint KW_PACKAGE");
                packageapply::savepointStatement(*tr, "release savepoint KW_PACKAGE");
            } catch (const std::exception &undo) {
                // Whatever the caller wrote before goes too rather than half a package.
                try {
                    tr->rollback();
                } catch (...) {
                }
                FResultString +=
                    QStringLiteral(
                        "\r\nНе удалось отменить изменения пакета, транзакция отменена: ") +
                    QString::fromUtf8(undo.what());
            }
        }
        HoldResendAgain(PointTransaction);
        MakeErrorAnswer();
    }
}

void TTolmarMailPackage::HoldResendAgain(kw::fb::Transaction *PointTransaction)
{
    try {
        TDM &dm = packageapply::connectedDM();
        std::unique_ptr<kw::fb::Transaction> own;
        kw::fb::Transaction *tr = PointTransaction;
        if (!tr) {
            own = std::make_unique<kw::fb::Transaction>(dm.DB, dm.trWrite->params());
            tr = own.get();
        }
        const THeldData held = HoldFailedResend(*tr, FPackageType, FSender, FLastSID);
        if (own)
            own->commit();
        if (!held.Held())
            return;
        FResendHeldSID = held.HeldSID;
        FResendHeldTables = held.Tables;
        FResultString +=
            QStringLiteral(
                "\r\nПакет отвечал на повторный запрос данных (таблицы %1, с изменения %2) и не "
                "принят: данные снова отложены и будут запрошены еще раз.")
                .arg(held.Tables.join(QStringLiteral(", ")))
                .arg(held.HeldSID);
    } catch (const std::exception &e) {
        FResultString += QStringLiteral("\r\nНе удалось отложить данные для повторного запроса: ") +
                         QString::fromUtf8(e.what());
    }
}
