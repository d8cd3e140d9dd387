/*
 * Brings the local reference books into line with a trade server in two phases that share one run
 * object. The first goes from countries to goods, inserting or updating local records by code; the
 * second goes from goods to countries, deleting records gone from the server or disabling those
 * still referred to. Record and book failures are logged and the run continues. Only a run with an
 * empty log moves the stored date from which the next one asks for changes. A report window shows
 * the log, with or without statistics, and can save it as text.
 */
#include "integration/RefBooksSyncUnit.h"

#include "app/tmDBUnit.h"
#include "app/tmParamProgUnit.h"
#include "core/kwFormSaver.h"
#include "core/kwMessageUnit.h"
#include "core/kwWaitUnit1.h"
#include "grids/kwDB.h"
#include "integration/TradeServerUnit.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/Fields.h"
#include "platform/fb/FbError.h"
#include "platform/os/WriteFiles.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Dialogs.h"
#include "refbooks/CodedBooksUnit.h"
#include "refbooks/tmGlossaryUtils.h"
#include "refbooks/tmTovarWHSUnit.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <climits>
#include <memory>

using kw::Variant;

// Empty unless someone sets it; loadCache tests it before calling and passes the book just cached.
std::function<void(int)> TRefBooksSyncHooks::CacheLoaded;

namespace {

// Firebird's refusal of a deletion that rows of another table still refer to.
constexpr long kForeignKeyRefusal = 335544466;
// Firebird's "string truncation": a value longer than its column.
constexpr long kTruncation = 335544321;

const char *const kIniSection = "VEREZUV";
// Holds the start time of the last run that logged no errors. An absent value reads as a null
// date, which makes the next run take every record.
const char *const kIniKey = "SYNC_REGDT";

QString bookCaption(int Book)
{
    switch (Book) {
    case gtGoods:
        return QStringLiteral("Товары");
    case gtProducer:
        return QStringLiteral("Производители");
    case gtCertif:
        return QStringLiteral("Сертиф. органы");
    case gtOrg:
        return QStringLiteral("Контрагенты");
    default:
        return QStringLiteral("Страны");
    }
}

// Elements are created without a parent, so the returned pointer is their only owner. Any value
// not listed yields the country book, as in bookCaption.
std::unique_ptr<TkwRefElement> bookElement(int Book)
{
    TkwRefElement *e = nullptr;
    switch (Book) {
    case gtGoods:
        e = new TSpravElementTovarWHS(nullptr);
        break;
    case gtProducer:
        e = new TSpravElementProducerWHS(nullptr);
        break;
    case gtCertif:
        e = new TSpravElementSertifWHS(nullptr);
        break;
    case gtOrg:
        e = new TSpravElementAgentWHS(nullptr);
        break;
    default:
        e = new TSpravElementCountryWHS(nullptr);
        break;
    }
    e->DisableControls();
    return std::unique_ptr<TkwRefElement>(e);
}

// The book whose codes a book's records refer to: countries for
// counterparties and producers, producers for goods; -1 for none.
int lookupBook(int Book)
{
    // Each book named here comes after the asking book in the enumeration, and the first phase
    // walks it backwards, so the records referred to are already up to date.
    if (Book == gtOrg || Book == gtProducer)
        return gtCountry;
    if (Book == gtGoods)
        return gtProducer;
    return -1;
}

// The server's field holding the code of the record a book refers to.
QString lookupField(int Book) { return Book == gtGoods ? QStringLiteral("ID_PRODUCER") : QStringLiteral("ID_COUNTRY"); }

// Selects the columns that processRecord compares. One that is compared but not selected would
// look empty in a cached row and be written again on each full run.
QString cacheQuery(int Book, const QString &Table)
{
    if (Book == gtGoods)
        return QStringLiteral("select id,id_producer,code,name,nds,ed,em,divnum,isliveneed,isrecepted,ispril,"
                              "isprotocol,maxprocent,isdisabled from ") +
               Table;
    // Counterparties keep their country as producers do.
    if (Book == gtProducer || Book == gtOrg)
        return QStringLiteral("select id,id_country,code,name,isdisabled from ") + Table;
    return QStringLiteral("select id,code,name,isdisabled from ") + Table;
}

// Raises only the first character and leaves the rest alone: "aspirin C" becomes "Aspirin C".
QString firstUpper(const QString &S)
{
    if (S.isEmpty())
        return S;
    return S.left(1).toUpper() + S.mid(1);
}

// The project's exceptions carry their text as a Unicode string, which is taken directly; the text
// of others arrives as bytes in the local encoding.
QString syncErrorText(const std::exception &e)
{
    if (const auto *k = dynamic_cast<const kw::Exception *>(&e))
        return k->message();
    return QString::fromLocal8Bit(e.what());
}

// False for an exception that is not a Firebird error, so callers can ask about whatever they
// caught.
bool syncHasFbCode(const std::exception &e, long Code)
{
    const auto *f = dynamic_cast<const kw::fb::FbError *>(&e);
    return f && f->hasCode(Code);
}

// A local row: column (upper case) to value.
using TRow = QHash<QString, Variant>;

// A null never equals a number, not even 0, so a server value of 0 still replaces a stored null.
bool sameNumber(const Variant &Stored, double Value) { return !Stored.isEmptyOrNull() && Stored.toDouble() == Value; }
bool sameId(const Variant &Stored, const QString &Id)
{
    return !Stored.isEmptyOrNull() && SameRefID(Stored.toString(), Id);
}
// A null flag counts as not set, and any number other than 0 as set.
bool isSet(const Variant &Flag) { return !Flag.isEmptyOrNull() && Flag.toDouble() != 0; }

// The integer fields of goods: the range a server value must lie in, and
// what stands for a value outside it.
struct TGoodsIntField
{
    const char *Name;
    int Min, Max, Otherwise;
};
// A value below Min or above Max becomes Otherwise before it is compared or stored. A DIVNUM of 0
// turns into 1, an NDS of -5 into 0, and an ISPRIL of 2 into 1, the replacement for all four
// flags.
constexpr TGoodsIntField kGoodsIntFields[] = {
    {"NDS", 0, INT_MAX, 0},        {"EM", 1, INT_MAX, 1},         {"DIVNUM", 1, INT_MAX, 1},
    {"ISLIVENEED", 0, 1, 1},       {"ISRECEPTED", 0, 1, 1},       {"ISPRIL", 0, 1, 1},
    {"ISPROTOCOL", 0, 1, 1},       {"MAXPROCENT", 0, INT_MAX, 0},
};

// Holds the state of one synchronization. The result, the server and the wait window are kept by
// reference and must outlive the object. The per-book fields are set up again by AddOrUpdate for
// each book.
class TSyncRun
{
public:
    TSyncRun(TRegRecResult &R, ITMrTradeDB &S, TMyWait &W, kw::TDateTime From, kw::TDateTime Start)
        : result(R), server(S), wait(W), dateFrom(From), runStart(Start)
    {
    }

    void AddOrUpdate(int Book);
    void Remove(int Book);

private:
    // Phase 1, per book.
    void loadCache(int Book, const QString &Table);
    bool findLocal(TkwRefElement &Element, const QString &Code, TRow &Row);
    QString lookupId(const QString &Code);
    void processRecord(int Book, ITmrTable &Table, TkwRefElement &Element);

    // Phase 2: deletes the local record of Code, or disables it while rows
    // of other tables refer to it.
    void removeLocal(int Book, TkwRefElement &Element, const QString &Code, bool LocalCheck);

    TRegRecResult &result;
    ITMrTradeDB &server;
    TMyWait &wait;
    kw::TDateTime dateFrom;
    // Separates rows registered before this run from later ones when Remove checks the local
    // table.
    kw::TDateTime runStart;

    // Per book of phase 1.
    // The characters each text column of the book's table holds (0: not known).
    QHash<QString, int> textLimits;
    // Chooses how findLocal works: from the cache, or by a query that also positions the element.
    // Remove needs the second way and sets this to false.
    bool cacheLoaded = false;
    QHash<QString, TRow> cache;
    // Null for a book that refers to no other; lookupId then returns an empty ID.
    std::unique_ptr<TkwRefElement> lookup;
    // Codes that were not found are kept too, with an empty ID, so a repeated unknown code costs
    // one query only.
    QHash<QString, QString> lookupIds;
    bool hasLookupField = false;
    // Tells which optional goods fields the server's table has. Fields it lacks are never touched
    // locally.
    QHash<QString, bool> goodsFields;
};

// Reads the whole local book with one query. This pays off when all server records are coming,
// since each would otherwise need its own search.
void TSyncRun::loadCache(int Book, const QString &Table)
{
    cache.clear();
    TClientDataSet data;
    FIBReadQueryNoParams(&data, cacheQuery(Book, Table), DM->trRead);
    for (data.First(); !data.Eof(); data.Next()) {
        TRow row;
        // Names go in upper case because the rows are later searched by upper-case names, whatever
        // case the data set reports.
        for (int i = 0; i < data.FieldCount(); ++i)
            row.insert(data.Fields(i)->FieldName().toUpper(), data.Fields(i)->AsVariant());
        // A row with a null code is filed under the empty string, which is never looked up:
        // processRecord turns away empty codes first.
        const QString code = row.value(QStringLiteral("CODE")).isEmptyOrNull() ? QString()
                                                                               : row.value(QStringLiteral("CODE")).toString();
        // The first row of a code is the one the run works with.
        if (!cache.contains(code))
            cache.insert(code, row);
    }
    cacheLoaded = true;
    if (TRefBooksSyncHooks::CacheLoaded)
        TRefBooksSyncHooks::CacheLoaded(Book);
}

// Returns false when no local record has this code. A hit in the cache fills Row but does not move
// Element; only a successful Locate leaves Element on the record, which removeLocal depends on.
bool TSyncRun::findLocal(TkwRefElement &Element, const QString &Code, TRow &Row)
{
    if (cacheLoaded) {
        const auto it = cache.constFind(Code);
        if (it == cache.cend())
            return false;
        Row = *it;
        return true;
    }
    try {
        if (!Element.Locate(QStringLiteral("CODE"), Code))
            return false;
    } catch (const std::exception &e) {
        // A code longer than the column cannot be in the book.
        if (syncHasFbCode(e, kTruncation))
            return false;
        // Anything other than the truncation error is a real failure and must not pass for "not
        // found", or the caller would insert a duplicate.
        throw;
    }
    for (const TVarField &f : Element.Values())
        Row.insert(f.Name.toUpper(), f.Value);
    return true;
}

// Translates a server code into the ID of the local record in the lookup book. An empty result
// means an empty code, an unknown one, or a book without references.
QString TSyncRun::lookupId(const QString &Code)
{
    if (Code.isEmpty() || !lookup)
        return QString();
    const auto it = lookupIds.constFind(Code);
    if (it != lookupIds.cend())
        return *it;
    QString id;
    try {
        if (lookup->Locate(QStringLiteral("CODE"), Code))
            id = lookup->ID();
    } catch (const std::exception &e) {
        // As in findLocal, a code too long for the column simply cannot be present, so the ID
        // stays empty and that answer is remembered as well.
        if (!syncHasFbCode(e, kTruncation))
            throw;
    }
    lookupIds.insert(Code, id);
    return id;
}

// First phase for one book. Exceptions end up in the log and do not leave the method, so a failing
// book does not stop the following ones, though the logged line keeps the stored date from moving.
void TSyncRun::AddOrUpdate(int Book)
{
    TRegRecCounters &c = result.REGARR[size_t(Book)];
    try {
        server.SelectBook(Book);
        const std::shared_ptr<ITmrTable> table = server.MainTable();
        // A book the server does not offer is skipped without an error.
        if (!table->GetAvailable())
            return;
        table->SetActive(true);
        bool filtered = false;
        // The filter needs both a server that supports it and the date of an earlier run;
        // otherwise the whole table is processed.
        if (table->GetDateFilterable() && !dateFrom.isNull()) {
            table->SetDateFrom(dateFrom);
            filtered = true;
        }
        const QString caption = bookCaption(Book);
        wait.SetText(caption);
        std::unique_ptr<TkwRefElement> element = bookElement(Book);
        const int lb = lookupBook(Book);
        lookup = lb >= 0 ? bookElement(lb) : nullptr;
        lookupIds.clear();
        cacheLoaded = false;
        cache.clear();
        // A filtered run expects few records and searches for each one; a full run loads the local
        // book first.
        if (!filtered)
            loadCache(Book, element->TableName());
        textLimits.clear();
        // Only columns with a known character length are entered, so for the others the later
        // lookup gives 0 and no check is made.
        for (const TableFieldREC &f : DM->GetFields(element->TableName()))
            if (f.CharacterLength > 0)
                textLimits.insert(f.FieldName.toUpper(), f.CharacterLength);
        // When the server's table lacks the reference field, the local reference is left as it is
        // and not cleared.
        hasLookupField = lb >= 0 && table->FieldExists(lookupField(Book));
        goodsFields.clear();
        if (Book == gtGoods) {
            for (const TGoodsIntField &f : kGoodsIntFields)
                goodsFields.insert(QLatin1String(f.Name), table->FieldExists(QLatin1String(f.Name)));
            goodsFields.insert(QStringLiteral("ED"), table->FieldExists(QStringLiteral("ED")));
        }

        c.ToProcess = table->GetRecordCount();
        // The bar takes int bounds, so the count is clamped for it: a count of -1 gives an upper
        // bound of 0. The counter in the result keeps the value as received.
        wait.SetProgressBounds(0, int(qBound<qint64>(qint64(0), c.ToProcess, qint64(INT_MAX))));
        wait.SetProgressBarPosition(0);
        wait.ShowProgress();
        table->First();
        while (!table->GetEof()) {
            // Catches per record, so one bad record is logged and the loop goes on with the next.
            try {
                processRecord(Book, *table, *element);
            } catch (const std::exception &e) {
                result.AddErr(QStringLiteral("Ошибка: ") + syncErrorText(e));
            }
            // A server that cannot move on ends the book here rather than
            // offering the same record for ever.
            table->Next();
            wait.IncProgress();
        }
    } catch (const std::exception &e) {
        result.AddErr(QStringLiteral("Ошибка : ") + syncErrorText(e));
    }
    lookup.reset();
}

// Collects the differences between the server record and the local one, then writes them in one
// insert or update. All refusals come before the element is touched, and an existing record
// without differences is neither written nor counted.
void TSyncRun::processRecord(int Book, ITmrTable &Table, TkwRefElement &Element)
{
    TRegRecCounters &c = result.REGARR[size_t(Book)];
    const QString quoted = QLatin1Char('\'') + bookCaption(Book) + QLatin1Char('\'');
    const QString code = Table.GetFieldAsString(QStringLiteral("CODE"));
    if (code.isEmpty()) {
        // Empty codes are counted for the statistics but not logged, so they do not hold back the
        // stored date.
        ++c.EmptyCodes;
        return;
    }
    // A code the book's column cannot hold is refused whole: a shortened code would be
    // another record, which the next run would find gone from the server and delete.
    const int codeLimit = textLimits.value(QStringLiteral("CODE"), 20);
    if (code.size() > codeLimit) {
        result.AddErr(QStringLiteral("Ошибка при вставке в справочнике ") + quoted + QStringLiteral(" (Код: ") + code +
                      QStringLiteral("): код длиннее %1 символов, запись пропущена").arg(codeLimit));
        ++c.AddErrors;
        return;
    }
    TRow stored;
    const bool isNew = !findLocal(Element, code, stored);
    QList<TVarField> changes;
    auto change = [&changes](const QString &Name, const Variant &Value) { changes.append({Name, Value}); };
    // A record that the server lists again is enabled again. This change alone is enough to cause
    // an update.
    if (!isNew && isSet(stored.value(QStringLiteral("ISDISABLED"))))
        change(QStringLiteral("ISDISABLED"), 0);

    // The cut comes before the comparison, so a goods name of 300 characters is compared by its
    // first 250 and does not look changed on each run.
    const QString name = firstUpper(Table.GetFieldAsString(QStringLiteral("NAME")).left(Book == gtGoods ? 250 : 150));
    // Leaves the method with any change gathered so far unwritten, including the re-enabling
    // above.
    if (name.isEmpty()) {
        ++c.EmptyNames;
        return;
    }
    const Variant storedName = stored.value(QStringLiteral("NAME"));
    if (isNew || storedName.isEmptyOrNull() || storedName.toString() != name)
        change(QStringLiteral("NAME"), name);

    if (hasLookupField) {
        const QString column = Book == gtGoods ? QStringLiteral("ID_PRODUCER") : QStringLiteral("ID_COUNTRY");
        const QString id = lookupId(Table.GetFieldAsString(lookupField(Book)));
        const Variant current = stored.value(column);
        // With a known reference the ID is written when it differs. Without one, an existing
        // record loses its old reference, while a new record simply gets none.
        if (!id.isEmpty()) {
            if (isNew || !sameId(current, id))
                change(column, id);
        } else if (!isNew && !current.isEmptyOrNull()) {
            change(column, Variant::null());
        }
    }

    if (Book == gtGoods) {
        for (const TGoodsIntField &f : kGoodsIntFields) {
            const QString field = QLatin1String(f.Name);
            if (!goodsFields.value(field))
                continue;
            // The range rule is applied before the comparison: a server DIVNUM of 0 becomes 1, and
            // a stored 1 then counts as unchanged.
            int v = Table.GetFieldAsInteger(field);
            if (v < f.Min || v > f.Max)
                v = f.Otherwise;
            if (isNew || !sameNumber(stored.value(field), v))
                change(field, v);
        }
        if (goodsFields.value(QStringLiteral("ED"))) {
            const QString ed = Table.GetFieldAsString(QStringLiteral("ED"));
            const Variant current = stored.value(QStringLiteral("ED"));
            // A stored null is treated as an empty string here, so it does not differ from an
            // empty server value.
            if (isNew || (current.isEmptyOrNull() ? QString() : current.toString()) != ed)
                change(QStringLiteral("ED"), ed);
        }
    }

    if (!isNew && changes.isEmpty())
        return;
    const QString failedAt = QStringLiteral("Ошибка при ") +
                             (isNew ? QStringLiteral("вставке") : QStringLiteral("изменении атрибутов")) +
                             QStringLiteral(" в справочнике ") + quoted + QStringLiteral(" (Код: ") + code +
                             QStringLiteral("): ");
    // A text longer than its column is refused before anything is written, in words.
    for (const TVarField &f : changes) {
        if (!f.Value.isString())
            continue;
        const QString text = f.Value.toString();
        const int limit = textLimits.value(f.Name.toUpper(), 0);
        // A limit of 0 means that the length is not known, and such text goes on to the database
        // unchecked.
        if (limit > 0 && text.size() > limit) {
            result.AddErr(failedAt + (f.Name.compare(QLatin1String("NAME"), Qt::CaseInsensitive) == 0
                                          ? QStringLiteral("наименование")
                                          : QStringLiteral("значение поля ") + f.Name) +
                          QStringLiteral(" «") + text + QStringLiteral("» длиннее %1 символов (%2), запись пропущена")
                                                          .arg(limit)
                                                          .arg(text.size()));
            // The conditional picks the counter itself, so the increment lands on AddErrors for a
            // new record and on UpdateErrors for an existing one.
            ++(isNew ? c.AddErrors : c.UpdateErrors);
            return;
        }
    }
    // The element starts from no row, so a write never lands on the row of
    // the previous record.
    Element.SetID(QString());
    // The order matters: the old ID and values go first, then the ID is set for an existing record
    // only, and last come the code and the changed fields.
    Element.ClearValues();
    if (!isNew)
        Element.SetValue(QStringLiteral("ID"), stored.value(QStringLiteral("ID")));
    Element.SetValue(QStringLiteral("CODE"), code);
    for (const TVarField &f : changes)
        Element.SetValue(f.Name, f.Value);
    try {
        if (isNew)
            Element.Insert();
        else
            Element.Update();
    } catch (const std::exception &e) {
        // Returning here keeps the failed write out of both the success counters and the cache.
        result.AddErr(failedAt + syncErrorText(e));
        ++(isNew ? c.AddErrors : c.UpdateErrors);
        return;
    }
    ++(isNew ? c.Added : c.Updated);
    if (cacheLoaded) {
        // A later record with the same code finds this one.
        TRow &row = cache[code];
        // The new row takes the ID the element holds after the insert. If the server sends the
        // same code twice, the second record finds this row and becomes an update, or nothing at
        // all when it is identical.
        if (isNew)
            row = {{QStringLiteral("ID"), Variant(Element.ID())}, {QStringLiteral("CODE"), Variant(code)}};
        for (const TVarField &f : changes)
            row.insert(f.Name, f.Value);
    }
}

// Element must already stand on the record to remove, because Delete() gets no key. LocalCheck
// tells that the record was found by comparing the tables and not in the server's list of
// deletions.
void TSyncRun::removeLocal(int Book, TkwRefElement &Element, const QString &Code, bool LocalCheck)
{
    TRegRecCounters &c = result.REGARR[size_t(Book)];
    try {
        try {
            Element.Delete();
            ++c.Deleted;
            return;
        } catch (const std::exception &e) {
            // Only a refusal because of references leads on to disabling; other errors go to the
            // outer handler, which logs and counts them.
            if (!syncHasFbCode(e, kForeignKeyRefusal))
                throw;
        }
        // Still referred to: kept, but disabled.
        Element.SetID(Element.ID());
        // A record disabled by an earlier run is not written again.
        if (!isSet(Element.GetValue(QStringLiteral("ISDISABLED")))) {
            Element.SetValue(QStringLiteral("ISDISABLED"), 1);
            Element.Update();
        }
        // A record kept because of references counts as a deletion error only in the local
        // comparison. Nothing is logged for it, so the stored date can still move.
        if (LocalCheck)
            ++c.DeleteErrors;
    } catch (const std::exception &e) {
        result.AddErr(QStringLiteral("Ошибка при удалении в справочнике '") + bookCaption(Book) +
                      QStringLiteral(" - проверка удаленных' (Код: ") + Code + QStringLiteral("): ") + syncErrorText(e));
        ++c.DeleteErrors;
    }
}

// Second phase for one book. It prefers the server's own list of deletions and falls back on
// checking each local code against the server's table. Like AddOrUpdate, it logs failures and lets
// the other books proceed.
void TSyncRun::Remove(int Book)
{
    try {
        server.SelectBook(Book);
        const std::shared_ptr<ITmrTable> table = server.MainTable();
        if (!table->GetAvailable())
            return;
        table->SetActive(true);
        std::unique_ptr<TkwRefElement> element = bookElement(Book);
        wait.SetText(bookCaption(Book) + QStringLiteral(" - проверка удаленных"));
        const std::shared_ptr<ITmrTable> deleted = server.DeletedTable();
        if (deleted->GetAvailable()) {
            deleted->SetActive(true);
            if (deleted->GetDateFilterable() && !dateFrom.isNull())
                deleted->SetDateFrom(dateFrom);
            wait.SetProgressBounds(0, qMax(0, deleted->GetRecordCount()));
            wait.SetProgressBarPosition(0);
            deleted->First();
            while (!deleted->GetEof()) {
                const QString code = deleted->GetFieldAsString(QStringLiteral("CODE"));
                // A code can be on the deletion list and in the main table as well, when the
                // record was created again; the main table wins.
                if (!code.isEmpty() && !table->FindCode(code)) {
                    TRow row;
                    // Forces findLocal to search through the element. An answer from the cache
                    // would leave the element off the record, and removeLocal would act on the
                    // wrong one.
                    cacheLoaded = false;
                    if (findLocal(*element, code, row))
                        removeLocal(Book, *element, code, false);
                }
                deleted->Next();
                wait.IncProgress();
            }
        } else {
            TClientDataSet rows;
            // Rows whose REGDT is not before the start of this run are left out, and so are those
            // with a null REGDT, since the comparison does not hold for them.
            FIBReadQuery(&rows, QStringLiteral("select CODE from ") + element->TableName() + QStringLiteral(" where REGDT <:REGDT"),
                         {Variant(runStart)}, DM->trRead);
            wait.SetProgressBounds(0, rows.RecordCount());
            wait.SetProgressBarPosition(0);
            for (rows.First(); !rows.Eof(); rows.Next()) {
                const QString code = rows.Fields(0)->AsString();
                // Counted before the checks, because the continue below would otherwise leave the
                // bar short.
                wait.IncProgress();
                // Rows without a code never came from the trade program.
                if (code.isEmpty() || table->FindCode(code))
                    continue;
                TRow row;
                cacheLoaded = false;
                if (findLocal(*element, code, row))
                    removeLocal(Book, *element, code, true);
            }
        }
        server.ThirdTable()->GetAvailable();
    } catch (const std::exception &e) {
        result.AddErr(QStringLiteral("Ошибка при удалении: ") + syncErrorText(e));
    }
}

// Qt's filters from the classic "description|masks|..." text whose
// descriptions already show their masks: "Текстовые файлы (*.txt)",
// "Все файлы (*)".
QStringList reportFileFilters(const QString &Filter)
{
    QStringList out;
    const QStringList parts = Filter.split(QLatin1Char('|'));
    // Parts are taken in pairs; a last description without masks is ignored.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        const qsizetype open = description.lastIndexOf(QLatin1Char('('));
        // Takes the old mask off the description so that it is not shown twice: "Все файлы (*.*)"
        // with the mask "*.*" gives "Все файлы (*)". A bracket at the very start is left, as
        // cutting there would leave no description.
        if (open > 0 && description.endsWith(QLatin1Char(')')))
            description = description.left(open).trimmed();
        QString masks = parts[i + 1];
        // Qt separates masks by spaces, so "*.txt;*.log" becomes "*.txt *.log".
        masks.replace(QStringLiteral("*.*"), QStringLiteral("*")).replace(QLatin1Char(';'), QLatin1Char(' '));
        out << description + QStringLiteral(" (") + masks + QLatin1Char(')');
    }
    return out;
}

}  // namespace

// --- TRegRecResult ---------------------------------------------------------

void TRegRecResult::Create()
{
    FErrLog.clear();
    FRunFailure.clear();
    REGARR.fill(TRegRecCounters{});
}

// The separator goes in front of each line but the first, so the log has no empty line at either
// end. Any line added during a run keeps the stored date where it was.
void TRegRecResult::AddErr(const QString &Line)
{
    if (!FErrLog.isEmpty())
        FErrLog += QLatin1Char('\r');
    FErrLog += Line;
}

QString TRegRecResult::StatisticText() const
{
    QString s;
    auto line = [&s](const QString &Text) { s += Text + QLatin1Char('\r'); };
    auto pair = [&line](const char *Head, qint64 Done, qint64 Errors) {
        // Prints nothing when both numbers are 0. With 3 done and 1 error the line reads
        // "Обновлено : 3, ошибок: 1", and without errors the second half is left out.
        if (Done <= 0 && Errors <= 0)
            return;
        QString t = QString::fromUtf8(Head) + QString::number(Done);
        if (Errors > 0)
            t += QStringLiteral(", ошибок: ") + QString::number(Errors);
        line(t);
    };
    for (int b = gtGoods; b <= gtCountry; ++b) {
        const TRegRecCounters &c = REGARR[size_t(b)];
        line(QStringLiteral("Справочник : ") + GetGlossaryTypeCaption(GlossaryTypes(b)) +
             QStringLiteral(": - позиций к обработке: ") + QString::number(c.ToProcess));
        if (c.EmptyCodes > 0)
            line(QStringLiteral("Пустые коды (не принимаются) : ") + QString::number(c.EmptyCodes));
        if (c.EmptyNames > 0)
            line(QStringLiteral("Пустые наименования (не принимаются) : ") + QString::number(c.EmptyNames));
        pair("Обновлено : ", c.Updated, c.UpdateErrors);
        pair("Добавлено : ", c.Added, c.AddErrors);
        pair("Удалено : ", c.Deleted, c.DeleteErrors);
    }
    return s;
}

void TRegRecResult::ShowResult(const QString &Caption, bool ShowStatistic)
{
    // The statistics are put into FErrLog itself, not into a copy, so a second call with
    // ShowStatistic would add them once more.
    if (ShowStatistic)
        FErrLog = StatisticText() + QStringLiteral("-----------------------------------\r") + FErrLog;
    ShowImportLog(Caption, FErrLog);
}

// --- the report window --------------------------------------------------------

TImportFileLogForm::TImportFileLogForm(QWidget *Owner) : QDialog(Owner)
{
    setObjectName(QStringLiteral("ImportFileLogForm"));
    setWindowTitle(QStringLiteral("Отчет:"));
    auto *lay = new QVBoxLayout(this);
    LabelCaption = new QLabel(QStringLiteral("Отчет о выполнении процедуры:"), this);
    LabelCaption->setObjectName(QStringLiteral("LabelCaption"));
    lay->addWidget(LabelCaption);
    Memo = new QPlainTextEdit(this);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setReadOnly(true);
    // Long lines (a server's message) wrap rather than run past the window's edge.
    Memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    lay->addWidget(Memo, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    ButtonSave = new QPushButton(QStringLiteral("Сохранить"), this);
    ButtonSave->setObjectName(QStringLiteral("ButtonSave"));
    ButtonExit = new QPushButton(QStringLiteral("Выход"), this);
    ButtonExit->setObjectName(QStringLiteral("ButtonExit"));
    buttons->addWidget(ButtonSave);
    buttons->addWidget(ButtonExit);
    lay->addLayout(buttons);
    SaveDialog = new QFileDialog(this);
    SaveDialog->setOption(QFileDialog::DontUseNativeDialog);
    SaveDialog->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog->setFileMode(QFileDialog::AnyFile);
    // A name typed without an extension is saved as .txt.
    SaveDialog->setDefaultSuffix(QStringLiteral("txt"));
    SaveDialog->setNameFilters(reportFileFilters(QStringLiteral("Текстовые файлы (*.txt)|*.txt|Все файлы (*.*)|*.*")));
    resize(600, 420);
    FormSaver = new TkwFormSaver(this);
    // An exception must not escape from a Qt slot, so a failed save is turned into a message here
    // and the report stays open.
    connect(ButtonSave, &QPushButton::clicked, this, [this] {
        try {
            ButtonSaveClick();
        } catch (const std::exception &e) {
            kwMessageError(syncErrorText(e));
        }
    });
    connect(ButtonExit, &QPushButton::clicked, this, &QDialog::accept);
}

TImportFileLogForm::~TImportFileLogForm() = default;

void TImportFileLogForm::ButtonSaveClick()
{
    if (kw::widgets::execModal(SaveDialog) != QDialog::Accepted || SaveDialog->selectedFiles().isEmpty())
        return;
    const QString name = SaveDialog->selectedFiles().constFirst();
    QString text = Memo->toPlainText();
    // Ends the file with a line break, but leaves an empty report empty.
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    const QByteArray bytes = text.toUtf8();
    // Written beside and renamed: a failed save leaves an older file whole.
    TSaveFile f(name);
    // The tests run in order and stop at the first failure, including a short write. The target is
    // replaced only by commit(), and the click handler shows the exception.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw kw::Exception(QStringLiteral("Не удалось сохранить файл ") + name + QStringLiteral(": ") + f.errorString());
}

void ShowImportLog(const QString &Caption, const QString &Text)
{
    TImportFileLogForm form;
    form.LabelCaption->setText(Caption);
    QString text = Text;
    // The pairs must be replaced first: done the other way round, each "\r\n" would turn into two
    // line breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    form.Memo->setPlainText(text);
    kw::widgets::describeDialog(&form, mtInformation, Caption + QLatin1Char('\n') + text, QDialog::Accepted,
                                QStringLiteral("Выход"));
    kw::widgets::execModal(&form);
}

// --- the run ------------------------------------------------------------------

void SyncRefBooksFromTradeDB(TRegRecResult *Result)
{
    // The one failure that reaches the caller as an exception, since there is no object to record
    // it in. Those below are caught and stored in Result.
    if (!Result)
        throw kw::Exception(QStringLiteral("Не указан параметр вызываемой функции - Лог ошибок"));
    Result->ClearResult();
    try {
        if (!DM || !DM->IniFile())
            throw kw::Exception(QStringLiteral("Нет соединения с базой данных"));
        std::unique_ptr<ITMrTradeDB> server = CoTMrTradeDB::Create();
        TMyWait wait(QStringLiteral("Идет синхронизация данных..."));
        server->SetActive(true);
        // Taken before any record is read, so changes made on the server while the run is going
        // fall into the next run's range.
        const kw::TDateTime runStart = kw::TDateTime::now();
        const kw::TDateTime dateFrom =
            DM->IniFile()->ReadDate(QLatin1String(kIniSection), QLatin1String(kIniKey), kw::TDateTime(0));
        TSyncRun run(*Result, *server, wait, dateFrom, runStart);
        // Countries come first and goods last, so that a producer finds its country and an item
        // its producer already stored.
        for (int book = gtCountry; book >= gtGoods; --book)
            run.AddOrUpdate(book);
        // The opposite order: removing goods first frees the producers and countries they refer
        // to, which can then be deleted and not merely disabled.
        for (int book = gtGoods; book <= gtCountry; ++book)
            run.Remove(book);
        // After a single logged error, such as one code that is too long, the old date stays and
        // the next run covers the same range again.
        if (Result->GetErrLog().isEmpty())
            DM->IniFile()->WriteDate(QLatin1String(kIniSection), QLatin1String(kIniKey), runStart);
    } catch (const std::exception &e) {
        // A failure of the whole run is kept apart from the log as well, so it can be told from
        // errors in single records.
        Result->SetRunFailure(syncErrorText(e));
        Result->AddErr(QStringLiteral("Ошибка при вызове сервера :\r") + Result->RunFailure());
    }
}

void TestTradeServer() { CoTMrTradeDB::Create()->TestCall(); }

void InstallRefBooksSync()
{
    // The caller gets a result object even after a failed run, because the failure is recorded
    // inside it.
    TFrameOperations::SyncRefBooksFromTradeDB = []() -> std::unique_ptr<TRegRecResultView> {
        auto result = std::make_unique<TRegRecResult>();
        SyncRefBooksFromTradeDB(result.get());
        return result;
    };
    TParamProgHooks::TestTradeServer = &TestTradeServer;
}
