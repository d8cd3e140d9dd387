/*
 * Gives automation clients a query's rows to open, walk, edit, filter, sort, search and export, on
 * top of a TFbDataSet. The SQL text is set first, then SetActive(true) checks the login, binds the
 * dataset to the data module and opens it. Reading uses the data module's read transaction;
 * changes go through the object's own update transaction, which a timer rolls back when it stays
 * open too long. Field access works on one current index, while FindKey, Update and the key sweep
 * share the list in FKeys. The sweep runs in steps: CurrentKeysInit takes a snapshot,
 * CurrentKeysCheck marks rows in it, and the NotUsed methods delete or update the rest.
 */
#include "automation/SRVDatasetUnit.h"

#include "app/UserProgramUnit.h"
#include "app/tmDBUnit.h"
#include "automation/TolmarWHSSRVImplUnit.h"
#include "core/CheckBDEUnit.h"
#include "core/kwClockTimer.h"
#include "grids/kwADO.h"
#include "grids/kwBDE.h"
#include "grids/kwClientDataSetReaders.h"
#include "grids/kwDBDataSet.h"
#include "grids/kwSaveTableToExcel8Unit.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/fb/Database.h"
#include "platform/fb/FbError.h"
#include "platform/fb/Query.h"
#include "platform/fb/SqlText.h"
#include "platform/fb/Transaction.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/rtl/DelimitedText.h"
#include "platform/rtl/Exception.h"
#include "platform/tables/Table.h"

#include <QBuffer>
#include <QHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

using kw::Variant;
using kw::VarArray;

namespace {

const QString kNotLoggedIn = QStringLiteral("Сначала необходимо зарегистрироваться в базе.");
const QString kReadOnly = QStringLiteral("Нельзя редактировать данный объект");
const QString kNoSnapshot = QStringLiteral("Список ключей не проинициализирован:  CurrentKeysInit");
// A condition that is true for any row, and at the same time the sign for "no filter": SetFiltered
// compares the macro's value with it. It has to equal the default written into the macro texts
// added to the WHERE clause.
const QString kDefaultMacro = QStringLiteral("1=1");
// The macro names are repeated inside the literals that SetFiltered and SetRegDTFiltered add to
// the SQL, such as "@@p_filter%1=1@". Change a name in both places, or the added macro will not be
// found.
const QString kFilterMacro = QStringLiteral("p_filter");
const QString kFromMacro = QStringLiteral("regdtfrom");
const QString kToMacro = QStringLiteral("regdtto");

// Marked noreturn so that functions such as currentField need no return value after a failed
// check.
[[noreturn]] void fail(const QString &message)
{
    throw kw::Exception(message);
}

QString fieldMessage(const QString &name)
{
    return QStringLiteral("Поле ") + name + QStringLiteral(" не найдено.");
}

// Doubles a quote inside the name, as SQL requires: A"B becomes "A""B". The name comes out
// case-sensitive, so it should already have the catalogue's spelling.
QString quotedName(const QString &name)
{
    QString n = name;
    return u'"' + n.replace(u'"', QStringLiteral("\"\"")) + u'"';
}

// The catalogue's spelling of a name as SQL reads it: quoted names exactly,
// others upper-cased.
QString catalogSpelling(const QString &name)
{
    // Examples: goods gives GOODS, "Goods" in quotes gives Goods, and "a""b" gives a"b.
    const QString t = name.trimmed();
    // The length test keeps a single quote character from counting as both the opening and the
    // closing one.
    if (t.size() >= 2 && t.startsWith(u'"') && t.endsWith(u'"'))
        return t.mid(1, t.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
    return t.toUpper();
}

// Uses the parameters of the data module's write transaction when there is one, so that writes
// from here behave like the rest of the program. The fallback fails at once on a locked row
// (nowait) and reads the last committed version of a row (rec_version).
QStringList writeWords()
{
    if (DM && DM->trWrite)
        return DM->trWrite->params();
    return {QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
            QStringLiteral("read_committed")};
}

// A file an export may write: refuses devices, FIFOs, sockets and folders.
void checkExportTarget(const QString &fileName)
{
    if (fileName.trimmed().isEmpty())
        fail(QStringLiteral("Не указано имя файла"));
    // stat follows symbolic links, so a link to a device is refused like the device itself. A name
    // that does not exist yet passes, because stat fails for it.
    struct stat st;
    if (::stat(QFile::encodeName(fileName).constData(), &st) == 0 && !S_ISREG(st.st_mode))
        fail(QStringLiteral("Нельзя сохранить данные в ") + fileName + QStringLiteral(": это не обычный файл"));
}

// Writes the file through write(temporary name) and puts it in place with one
// rename, so a failed or interrupted export leaves the old file as it was.
void writeReplacing(const QString &fileName, const std::function<void(const QString &)> &write)
{
    // Checked before write runs, so a refused target leaves no temporary file behind.
    checkExportTarget(fileName);
    const QFileInfo fi(fileName);
    // The suffix is kept at the end of the temporary name, so the writer gets a name of the same
    // type: report.xlsx is written as something like .report.1a2b3c4d.tmp.xlsx.
    const QString suffix = fi.suffix().isEmpty() ? QString() : u'.' + fi.suffix();
    // The temporary file lies in the target's own folder because rename() cannot move a file to
    // another file system. The random part keeps parallel exports apart. All three texts go into
    // one arg() call, so a %2 within the file name is not taken for a placeholder.
    const QString temp = fi.absoluteDir().filePath(
        QStringLiteral(".%1.%2.tmp%3")
            .arg(fi.completeBaseName(), QString::number(QRandomGenerator::global()->generate(), 16), suffix));
    try {
        write(temp);
        // Catches a writer that gives up without raising anything.
        if (!QFileInfo::exists(temp))
            fail(QStringLiteral("Файл не записан: ") + fileName);
        // The target is looked at again, as something else may have been put in its place while
        // the export was running.
        checkExportTarget(fileName);
        if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(fi.absoluteFilePath()).constData()) != 0)
            fail(QStringLiteral("Не удалось записать файл ") + fileName + QStringLiteral(": ") +
                 QString::fromLocal8Bit(std::strerror(errno)));
    } catch (...) {
        // Reached only when the old file has not been replaced, so just the temporary one has to
        // go. The original error then travels on to the caller.
        QFile::remove(temp);
        throw;
    }
}

}  // namespace

QString InvalidFilterMessage(const QString &Filter)
{
    return QStringLiteral("Недопустимый текст фильтра: ") + Filter;
}

// Accepts only text that can stand as one closed condition within a larger statement: no comment,
// no semicolon, and brackets that close in order. An empty text passes. Callers run it before they
// put the text into the SQL.
void CheckFilterText(const QString &Filter)
{
    using kw::fb::sql::TokenKind;
    // A sentinel after the text: when it comes back as a token of its own, no
    // literal, quoted name or comment of the text runs on past its end.
    const QString probe = Filter + QStringLiteral("\n0");
    const auto tokens = kw::fb::sql::tokenize(probe);
    int depth = 0;
    // For the filter NAME='x the open literal swallows the sentinel, so the last token is no
    // number at the final position and the text is refused. The line break before the 0 keeps it
    // from joining a number at the end, as in ID=1.
    bool ok = !tokens.isEmpty() && tokens.last().kind == TokenKind::Number && tokens.last().pos == probe.size() - 1;
    for (qsizetype i = 0; ok && i + 1 < tokens.size(); ++i) {
        const auto &t = tokens[i];
        // A line comment ends at the line break and would leave the sentinel intact, so comments
        // need this test of their own. One at the end of a condition could hide the text that is
        // added after it.
        if (t.kind == TokenKind::Comment)
            ok = false;
        else if (t.kind == TokenKind::Symbol) {
            // Only symbol tokens are examined, so a semicolon or bracket inside a literal or a
            // quoted name does not count.
            const QStringView text = QStringView(probe).mid(t.pos, t.len);
            if (text.contains(u';'))
                ok = false;
            // The depth may not fall below zero at any point. In a=1) or (b=2 the brackets balance
            // in number, but the first one takes the depth to -1 and the text is refused;
            // otherwise it could close the bracket put around it.
            for (const QChar c : text) {
                if (c == u'(')
                    ++depth;
                else if (c == u')' && --depth < 0)
                    ok = false;
            }
        }
    }
    // A depth above zero means a bracket was left open, which would swallow the text that follows
    // the condition.
    if (!ok || depth != 0)
        fail(InvalidFilterMessage(Filter));
}

// Decides whether a write would change anything; SetRecordFU and Update rely on it to leave equal
// fields alone. The kinds are tried in a fixed order: null, date, boolean, number, number against
// text, and last plain text.
bool SameFieldValue(const Variant &A, const Variant &B)
{
    // Empty and null count as the same here. Two of them are equal, and one against a real value
    // is different.
    const bool an = A.isEmptyOrNull(), bn = B.isEmptyOrNull();
    if (an || bn)
        return an && bn;
    try {
        const kw::VarType ta = A.type(), tb = B.type();
        if (ta == kw::VarType::Date || tb == kw::VarType::Date)
            return A.toDateTime().value() == B.toDateTime().value();
        if (A.isBoolean() || B.isBoolean())
            return A.toBool() == B.toBool();
        if (A.isNumeric() && B.isNumeric()) {
            // Whole numbers are compared as 64-bit integers, since a double merges neighbours
            // above 2 to the power 53: 9007199254740993 and 9007199254740992 would look equal.
            if (A.isOrdinal() && B.isOrdinal())
                return A.toInt64() == B.toInt64();
            return A.toDouble() == B.toDouble();
        }
        if (A.isNumeric() != B.isNumeric()) {
            // A number and a text: equal when the text reads as that number.
            const Variant &num = A.isNumeric() ? A : B;
            const QString text = (A.isNumeric() ? B : A).toString().trimmed();
            bool ok = false;
            const double d = text.toDouble(&ok);
            return ok && d == num.toDouble();
        }
        return A.toString() == B.toString();
    } catch (const kw::Exception &) {
        // Values that cannot be converted to a common kind count as different, so the caller goes
        // on to write the new value.
        return false;
    }
}

// --- TSRVDataset ---------------------------------------------------------------------------

// A query may repeat a column name ("select a.*, b.*" of two tables with an
// ID each). Every column stays readable by name: the second ID is named ID_1,
// the third ID_2 (a number a column of the query already uses is skipped).
void NameRepeatedFields(TDataSet &Data)
{
    const QStringList names = Data.FieldNames();
    // With before at -1 all fields are searched, otherwise only those to the left of that
    // position. The first search finds a repeat; the full one finds out whether a new name is
    // free.
    const auto taken = [&Data](const QString &name, int before) {
        for (int i = 0; i < Data.FieldCount(); ++i)
            if ((before < 0 || i < before) && Data.Fields(i)->FieldName().compare(name, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    for (int i = 1; i < Data.FieldCount(); ++i) {
        TField *f = Data.Fields(i);
        const QString name = names[i];
        if (!taken(name, i))
            continue;
        int n = 1;
        // For the columns ID, ID, ID_1 the second ID cannot become ID_1, because the third column
        // has that name, and so becomes ID_2. The third column then keeps its own name.
        while (taken(name + QLatin1Char('_') + QString::number(n), -1) ||
               names.contains(name + QLatin1Char('_') + QString::number(n), Qt::CaseInsensitive))
            ++n;
        f->setFieldName(name + QLatin1Char('_') + QString::number(n));
    }
}

TSRVDataset::TSRVDataset()
    : FDataset(std::make_unique<TFbDataSet>())
    , FTimer(std::make_unique<TClockTimer>())
{
    // The sort is kept here, not by the dataset: the dataset would apply it on
    // opening, before the repeated columns got the names a sort may use.
    FDataset->KeepSorting = false;
    FDataset->AutoCommit = true;
    FDataset->EmptyStrToNull = true;
    // Runs after each opening, also when a filter change reopens the query, so the last accepted
    // Sort stays in force. The renaming has to come first, as the sort may name a column such as
    // ID_1.
    FDataset->AfterOpen = [this](TDataSet &Data) {
        NameRepeatedFields(Data);
        if (!FSortFields.isEmpty())
            FDataset->Sort(FSortFields, FSortDescending);
    };
    FDataset->setSelectSQL(QString());
    // Created without a database. bindToDataModule supplies it and hands this transaction to the
    // dataset, so the transaction must exist before that call.
    FUpdateTransaction = std::make_unique<kw::fb::Transaction>(nullptr, writeWords());
    bindToDataModule();
    // One check per second, so a transaction that has run out is noticed up to about a second
    // late.
    FTimer->SetInterval(1000);
    FTimer->OnTimer = [this] { CheckUpdateTransactionTimeout(); };
    FTimer->SetEnabled(true);
}

// Changes that were not committed are rolled back. Errors are swallowed because an exception must
// not leave a destructor.
TSRVDataset::~TSRVDataset()
{
    ClearKeys();
    // The timer's handler uses the dataset and the transaction, so it is stopped before either is
    // closed.
    FTimer->SetEnabled(false);
    try {
        FDataset->Close();
        if (FUpdateTransaction->active())
            FUpdateTransaction->rollback();
    } catch (...) {
    }
    // The dataset holds a plain pointer to FUpdateTransaction and is therefore destroyed while
    // that transaction still exists.
    FDataset.reset();
    FCurrentKeysDS.reset();
    FKeys.clear();
}

// Called on construction and again on each SetActive, so an object created before the data module
// existed, or before it was replaced, picks up the present one. Without a data module the bindings
// stay as they are.
void TSRVDataset::bindToDataModule()
{
    if (!DM)
        return;
    if (FDataset->database() != DM->DB)
        FDataset->setDatabase(DM->DB);
    if (FDataset->transaction() != DM->trRead)
        FDataset->setTransaction(DM->trRead);
    // The database of a running transaction is not exchanged; the change waits for a later call
    // that finds it inactive.
    if (FUpdateTransaction->defaultDatabase() != DM->DB && !FUpdateTransaction->active())
        FUpdateTransaction->setDefaultDatabase(DM->DB);
    FDataset->setUpdateTransaction(FUpdateTransaction.get());
}

void TSRVDataset::SetClock(std::function<std::int64_t()> Clock)
{
    FClock = std::move(Clock);
    FTimer->SetClock(FClock);
    // Forgets the watched transaction, since a time noted on the old clock cannot be compared with
    // the new one. The next tick starts the count afresh.
    FWatchedTransaction = 0;
}

// The age is counted from the first tick that sees a transaction, not from its real start. With
// ticks at 1000 and 2000 ms, a transaction begun at 1200 is first seen at 2000 and ends at the
// first tick at or after 2000 plus UpdateTransactionTimeoutMs.
void TSRVDataset::CheckUpdateTransactionTimeout()
{
    if (!FUpdateTransaction->active()) {
        FWatchedTransaction = 0;
        return;
    }
    const std::int64_t now = FTimer->Now();
    const qint64 id = FUpdateTransaction->transactionId();
    // Another id means the earlier transaction has ended and a new one has begun between two
    // ticks, so the time starts again.
    if (id != FWatchedTransaction) {
        FWatchedTransaction = id;
        FTransactionSeen = now;
        return;
    }
    if (now - FTransactionSeen >= UpdateTransactionTimeoutMs) {
        try {
            // An unfinished edit is dropped before its transaction goes, so no row stays in edit
            // mode without one.
            if (FDataset->Active() && editingOrInserting())
                FDataset->Cancel();
            FUpdateTransaction->rollback();
        } catch (...) {
        }
        // Also reached when the rollback failed. A transaction that is still active is then timed
        // again from the next tick.
        FWatchedTransaction = 0;
    }
}

bool TSRVDataset::Active() const
{
    return FDataset->Active();
}

// Both opening and closing require a login. SetActive(true) on an open dataset closes it and runs
// the query again, which is how the filter methods apply a changed condition.
void TSRVDataset::SetActive(bool Value)
{
    CheckSRV();
    if (!IsSRVConnected())
        fail(kNotLoggedIn);
    bindToDataModule();
    if (!Value) {
        // Closing through this method keeps the changes made so far: the update transaction is
        // committed before the dataset closes. The opening branch makes no such commit.
        if (FDataset->Active() && FUpdateTransaction->active())
            FUpdateTransaction->commit();
        FDataset->Close();
        return;
    }
    FDataset->Close();
    try {
        FDataset->Open();
    } catch (...) {
        // Brings the dataset back to a closed state after a failed opening. The inner catch keeps
        // an error in closing from replacing the one the caller needs to see.
        try {
            FDataset->Close();
        } catch (...) {
        }
        throw;
    }
}

QString TSRVDataset::SQLText() const
{
    return FDataset->SelectSQL();
}

// The dataset is closed first because its query is about to change. The fields remembered by Sort
// are kept and applied at the next opening, so they should exist in the new text as well.
void TSRVDataset::SetSQLText(const QString &Value)
{
    FDataset->Close();
    // A new text starts without the old filters' macro values.
    FDataset->query().resetMacros();
    // Must follow the reset of the macros. Left at true, it would make the next
    // SetRegDTFiltered(true) return at once without putting the dates into the new text.
    FREGDTFiltered = false;
    FDataset->setSelectSQL(Value);
}

QString TSRVDataset::UpdateTableName() const
{
    return FDataset->UpdateTableName;
}

void TSRVDataset::SetUpdateTableName(const QString &Value)
{
    FDataset->UpdateTableName = Value;
}

QString TSRVDataset::KeyFields() const
{
    return FDataset->KeyFields;
}

void TSRVDataset::SetKeyFields(const QString &Value)
{
    FDataset->KeyFields = Value;
}

// A macro wins over a parameter of the same name. A macro's value becomes part of the SQL text,
// with null giving an empty text, while a parameter keeps its typed value and is bound.
void TSRVDataset::SetParam(const QString &ParamName, const Variant &Value)
{
    kw::fb::Query &q = FDataset->query();
    if (q.hasMacro(ParamName))
        q.setMacro(ParamName, Value.isEmptyOrNull() ? QString() : Value.toString());
    else
        q.setParam(ParamName, Value);
}

// Works on macros only; the value of a parameter is not touched.
void TSRVDataset::SetParamToDefault(const QString &ParamName)
{
    FDataset->query().resetMacro(ParamName);
}

bool TSRVDataset::ParamExists(const QString &ParamName)
{
    kw::fb::Query &q = FDataset->query();
    return q.hasMacro(ParamName) || q.hasParam(ParamName);
}

// Looks among the parameters only. A name that exists just as a macro passes ParamExists but
// raises here.
Variant TSRVDataset::GetParamValue(const QString &ParamName)
{
    kw::fb::Query &q = FDataset->query();
    const int i = q.paramIndex(ParamName);
    if (i < 0)
        fail(QStringLiteral("Параметр ") + ParamName + QStringLiteral(" не найден."));
    return q.param(i);
}

bool TSRVDataset::Bof() const
{
    return FDataset->Bof();
}

bool TSRVDataset::Eof() const
{
    return FDataset->Eof();
}

void TSRVDataset::First()
{
    FDataset->First();
}

void TSRVDataset::Last()
{
    FDataset->Last();
}

void TSRVDataset::Next()
{
    FDataset->Next();
}

int TSRVDataset::RecordCount()
{
    // Rows are read on demand, so without this the count would cover only those fetched so far.
    FDataset->FetchAll();
    return FDataset->RecordCount();
}

int TSRVDataset::FieldCount() const
{
    return FDataset->FieldCount();
}

bool TSRVDataset::FieldExists(const QString &Name) const
{
    return FDataset->FindField(Name) != nullptr;
}

// An index out of range is not an error here but means no current field; the next read or write of
// a value then raises in currentField.
void TSRVDataset::SetFieldIndex(int Value)
{
    FFieldIndex = (Value >= 0 && Value < FieldCount()) ? Value : -1;
}

QString TSRVDataset::FieldName() const
{
    // The range is tested on each read, because another query may have fewer columns than the one
    // the index was set for. No current field gives an empty name, not an error.
    if (FFieldIndex < 0 || FFieldIndex >= FieldCount())
        return QString();
    return FDataset->Fields(FFieldIndex)->FieldName();
}

void TSRVDataset::SetFieldName(const QString &Value)
{
    // Cleared before the search, so an unknown name leaves no current field instead of the
    // previous one. An empty name deselects the field without an error.
    FFieldIndex = -1;
    for (int i = 0; i < FieldCount(); ++i)
        if (FDataset->Fields(i)->FieldName().compare(Value, Qt::CaseInsensitive) == 0) {
            FFieldIndex = i;
            return;
        }
    if (!Value.isEmpty())
        fail(fieldMessage(Value));
}

// The common gate of the value accessors below: they act on the field chosen by SetFieldIndex or
// SetFieldName, and an index that does not fit the present columns raises instead of reaching past
// them.
TField &TSRVDataset::currentField() const
{
    if (FFieldIndex < 0 || FFieldIndex >= FieldCount())
        fail(QStringLiteral("Индекс списка вне допустимого диапазона (%1)").arg(FFieldIndex));
    return *FDataset->Fields(FFieldIndex);
}

QString TSRVDataset::AsString() const { return currentField().AsString(); }
void TSRVDataset::SetAsString(const QString &Value) { currentField().setAsString(Value); }
int TSRVDataset::AsInteger() const { return currentField().AsInteger(); }
void TSRVDataset::SetAsInteger(int Value) { currentField().setAsInteger(Value); }
bool TSRVDataset::AsBool() const { return currentField().AsBoolean(); }
void TSRVDataset::SetAsBool(bool Value) { currentField().setAsBoolean(Value); }
TDateTime TSRVDataset::AsDateTime() const { return currentField().AsDateTime(); }
void TSRVDataset::SetAsDateTime(TDateTime Value) { currentField().setAsDateTime(Value); }
double TSRVDataset::AsFloat() const { return currentField().AsFloat(); }
void TSRVDataset::SetAsFloat(double Value) { currentField().setAsFloat(Value); }

Variant TSRVDataset::AsVariant() const
{
    const TField &f = currentField();
    // Null is returned explicitly, so clients get the same null value whatever the type of the
    // column.
    return f.IsNull() ? Variant::null() : f.AsVariant();
}

void TSRVDataset::SetAsVariant(const Variant &Value)
{
    writeField(currentField(), Value);
}

bool TSRVDataset::IsNull() const
{
    return currentField().IsNull();
}

void TSRVDataset::Clear()
{
    currentField().Clear();
}

// ReadOnly is tested on entering edit mode, here and in Insert, Delete and beginChange. Post and
// Cancel do not test it again.
void TSRVDataset::Edit()
{
    if (ReadOnly)
        fail(kReadOnly);
    FDataset->Edit();
}

void TSRVDataset::Insert()
{
    if (ReadOnly)
        fail(kReadOnly);
    FDataset->Insert();
}

void TSRVDataset::Delete()
{
    if (ReadOnly)
        fail(kReadOnly);
    FDataset->Delete();
}

void TSRVDataset::Cancel()
{
    FDataset->Cancel();
}

bool TSRVDataset::IsEditing() const
{
    return FDataset->State() == dsEdit;
}

bool TSRVDataset::IsInserting() const
{
    return FDataset->State() == dsInsert;
}

bool TSRVDataset::editingOrInserting() const
{
    return IsEditing() || IsInserting();
}

// Zero stands for "no id": the dataset is closed, it has no ID column, or the ID is null. The
// value is read as a double and rounded, since a plain cast would cut 41.9999 down to 41.
qint64 TSRVDataset::currentId() const
{
    const TField *f = FDataset->Active() ? FDataset->FindField(QStringLiteral("ID")) : nullptr;
    if (!f || f->IsNull())
        return 0;
    return std::llround(f->AsFloat());
}

qint64 TSRVDataset::Post()
{
    FDataset->Post();
    // Read after the post, so an ID that was filled in while posting is the one returned.
    return currentId();
}

// Element i holds column i, counted from 0. SetRecord takes the same layout, so a record read here
// can be written back by position.
Variant TSRVDataset::GetRecord() const
{
    const int n = FieldCount();
    VarArray a(0, n - 1);
    for (int i = 0; i < n; ++i) {
        const TField *f = FDataset->Fields(i);
        a.at(i) = f->IsNull() ? Variant::null() : f->AsVariant();
    }
    return Variant(std::move(a));
}

// Null clears the field. Callers for which an empty value means "leave the field alone", such as
// SetRecord, have to sort it out before calling.
void TSRVDataset::writeField(TField &Field, const Variant &Value)
{
    if (Value.isNull())
        Field.Clear();
    else
        Field.setAsVariant(Value);
}

// Values go to the columns by position, and an empty element leaves its column as it is. A single
// value that is not an array goes to the first column. Unlike SetRecordFU, this does not enter
// edit mode by itself.
void TSRVDataset::SetRecord(const Variant &Values)
{
    if (!editingOrInserting())
        fail(QStringLiteral("Набор данных не в режиме редактирования или вставки"));
    if (!Values.isArray()) {
        if (!Values.isEmpty() && FieldCount() > 0)
            writeField(*FDataset->Fields(0), Values);
        return;
    }
    const VarArray &a = Values.array();
    // Counts from the array's lower bound, so an array running from 1 to 3 fills columns 0 to 2
    // just like one running from 0 to 2.
    for (int i = 0; i <= a.highBound() - a.lowBound(); ++i) {
        const Variant &v = a.at(a.lowBound() + i);
        if (v.isEmpty())
            continue;
        // Only a filled element beyond the last column raises; empty ones there are skipped above.
        // The columns before it have been written by then and stay so until Post or Cancel.
        if (i >= FieldCount())
            fail(QStringLiteral("Индекс списка вне допустимого диапазона (%1)").arg(i));
        writeField(*FDataset->Fields(i), v);
    }
}

QString TSRVDataset::GetFieldNames() const
{
    return kw::joinDelimitedText(FDataset->FieldNames(), u';');
}

// Returns the rows as XML, or nothing for a closed dataset. The copy moves through the rows, so
// the controls are switched off for its duration and on again on both ways out.
QByteArray TSRVDataset::GetData()
{
    if (!FDataset->Active())
        return QByteArray();
    FDataset->DisableControls();
    try {
        FDataset->First();
        TClientDataSet cds;
        ReadDataSet(&cds, FDataset.get());
        FDataset->EnableControls();
        return cds.XMLData();
    } catch (...) {
        FDataset->EnableControls();
        throw;
    }
}

QString TSRVDataset::FieldNamesForUpdate() const
{
    return kw::joinDelimitedText(FFieldNamesForUpdate, u';').trimmed();
}

void TSRVDataset::SetFieldNamesForUpdate(const QString &Value)
{
    FFieldNamesForUpdate = kw::splitDelimitedText(Value.trimmed(), u';');
}

Variant TSRVDataset::GetRecordFU() const
{
    if (FFieldNamesForUpdate.isEmpty())
        fail(QStringLiteral("Не указан список полей в FieldNamesForUpdate"));
    // The elements follow the order of FieldNamesForUpdate, not the order of the columns;
    // SetRecordFU reads its values in that same order.
    VarArray a(0, int(FFieldNamesForUpdate.size()) - 1);
    for (int i = 0; i < FFieldNamesForUpdate.size(); ++i) {
        const TField &f = FDataset->FieldByName(FFieldNamesForUpdate[i]);
        a.at(i) = f.IsNull() ? Variant::null() : f.AsVariant();
    }
    return Variant(std::move(a));
}

// Enters edit mode at the first real change. During an insert it does nothing, as the row already
// accepts values. ReadOnly is thus tested only when something would change, and writing equal
// values to a read-only object passes.
void TSRVDataset::beginChange()
{
    if (editingOrInserting())
        return;
    if (ReadOnly)
        fail(kReadOnly);
    FDataset->Edit();
}

// Writes only what differs. With the fields NAME;PRICE, the row A, 10 and the values A, 12, NAME
// is left alone and PRICE starts the edit and becomes 12. If nothing differs the dataset never
// enters edit mode, which Update uses to leave out the post.
void TSRVDataset::SetRecordFU(const Variant &Values)
{
    if (FFieldNamesForUpdate.isEmpty())
        return;
    auto apply = [this](const QString &name, const Variant &v) {
        TField &f = FDataset->FieldByName(name);
        if (v.isNull()) {
            if (!f.IsNull()) {
                beginChange();
                f.Clear();
            }
        } else if (f.IsNull() || !SameFieldValue(f.AsVariant(), v)) {
            beginChange();
            f.setAsVariant(v);
        }
    };
    if (!Values.isArray()) {
        apply(FFieldNamesForUpdate.first(), Values);
        return;
    }
    const VarArray &a = Values.array();
    // Names and values are paired up to the shorter of the two lists. Surplus values are ignored
    // here, whereas SetRecord raises for them.
    const int last = std::min(a.highBound() - a.lowBound(), int(FFieldNamesForUpdate.size()) - 1);
    for (int i = 0; i <= last; ++i) {
        const Variant &v = a.at(a.lowBound() + i);
        if (!v.isEmpty())
            apply(FFieldNamesForUpdate[i], v);
    }
}

// --- filters ---------------------------------------------------------------------------------

bool TSRVDataset::Filtered() const
{
    // True only while the filter in the query is exactly the present filter text. If FFilterString
    // changes after the filter was switched on, this is false until SetFiltered(true) applies the
    // new text.
    const kw::fb::Query &q = FDataset->query();
    return !FFilterString.isEmpty() && q.hasMacro(kFilterMacro) && q.macroValue(kFilterMacro) == FFilterString;
}

// The filter lives in the query as the value of a macro, so each change of it means closing,
// setting the macro and running the query again. Switching off a filter that is not set does
// nothing.
void TSRVDataset::SetFiltered(bool Value)
{
    kw::fb::Query &q = FDataset->query();
    if (!Value) {
        if (q.hasMacro(kFilterMacro) && q.macroValue(kFilterMacro) != kDefaultMacro) {
            FDataset->Close();
            q.resetMacro(kFilterMacro);
            SetActive(true);
        }
        return;
    }
    // An empty text is no condition: the filter stays at its default.
    const QString text = FFilterString.trimmed().isEmpty() ? kDefaultMacro : FFilterString;
    // Checked before anything is closed or changed, so a refused text leaves the dataset open with
    // its old condition.
    CheckFilterText(text);
    // A query written without the macro gets it added to its main WHERE clause. Until a value is
    // set it reads 1=1 and selects the same rows as before.
    if (!q.hasMacro(kFilterMacro)) {
        FDataset->Close();
        FDataset->setSelectSQL(
            kw::fb::sql::addToMainWhere(FDataset->SelectSQL(), QStringLiteral("@@p_filter%1=1@")));
    }
    // A text that is already in force causes no new query. Otherwise the dataset is open
    // afterwards even if it was closed before, unlike in SetRegDTFiltered.
    if (q.macroValue(kFilterMacro) != text) {
        FDataset->Close();
        q.setMacro(kFilterMacro, text);
        SetActive(true);
    }
}

// A call with the present value returns at once and does not read FRegdtFrom and FRegdtTo again,
// so changed dates are taken in by switching off and on.
void TSRVDataset::SetRegDTFiltered(bool Value)
{
    if (Value == FREGDTFiltered)
        return;
    kw::fb::Query &q = FDataset->query();
    // The dataset is open afterwards when it was before (also when the macros are added now).
    const bool wasOpen = FDataset->Active();
    if (!q.hasMacro(kFromMacro) || !q.hasMacro(kToMacro)) {
        FDataset->Close();
        QString sql = FDataset->SelectSQL();
        if (!q.hasMacro(kFromMacro))
            sql = kw::fb::sql::addToMainWhere(sql, QStringLiteral("@@regdtfrom%1=1@"));
        if (!q.hasMacro(kToMacro))
            sql = kw::fb::sql::addToMainWhere(sql, QStringLiteral("@@regdtto%1=1@"));
        FDataset->setSelectSQL(sql);
    }
    FDataset->Close();
    if (Value) {
        // A date of zero means the bound is not set, and its macro falls back to 1=1. The lower
        // bound is exclusive and the upper one inclusive: a row dated exactly FRegdtFrom is left
        // out, one dated exactly FRegdtTo is included.
        if (FRegdtFrom.value() != 0) {
            // The parameter is named inside the macro's text, so the text goes in first and the
            // value for it second.
            q.setMacro(kFromMacro, RegdtColumn + QStringLiteral(" >:p_regdtfrom"));
            q.setParam(QStringLiteral("p_regdtfrom"), Variant(FRegdtFrom));
        } else {
            q.resetMacro(kFromMacro);
        }
        if (FRegdtTo.value() != 0) {
            q.setMacro(kToMacro, RegdtColumn + QStringLiteral(" <=:p_regdtTo"));
            q.setParam(QStringLiteral("p_regdtTo"), Variant(FRegdtTo));
        } else {
            q.resetMacro(kToMacro);
        }
    } else {
        q.resetMacro(kFromMacro);
        q.resetMacro(kToMacro);
    }
    FREGDTFiltered = Value;
    if (wasOpen)
        SetActive(true);
}

// --- sorting and keys ------------------------------------------------------------------------

void TSRVDataset::Sort(const QString &Fields)
{
    // NAME;PRICE DESC gives the names NAME and PRICE with the directions false and true. A field
    // without a direction sorts ascending.
    const QStringList items = Fields.split(u';', Qt::SkipEmptyParts);
    if (items.isEmpty())
        fail(QStringLiteral("Не указаны поля сортировки"));
    QStringList names;
    std::vector<bool> descending;
    for (const QString &item : items) {
        // The first blank separates name and direction, so a blank after a semicolon is not
        // allowed: in NAME; PRICE the second item starts with its blank and PRICE would be read as
        // the direction and refused.
        const qsizetype blank = item.indexOf(u' ');
        if (blank < 0) {
            names << item;
            descending.push_back(false);
            continue;
        }
        const QString direction = item.mid(blank + 1, 10).toUpper();
        if (direction != QLatin1String("ASC") && direction != QLatin1String("DESC"))
            fail(QStringLiteral("Неправильно указаны параметры полей в сортировке. Возможны значения ASC и DESC "
                                "через пробел от имени поля. Поля перечисляются через \";\"."));
        names << item.left(blank);
        descending.push_back(direction == QLatin1String("DESC"));
    }
    // The dataset sorts first. If it refuses a field, the sort remembered for later openings is
    // still the last one that worked.
    FDataset->Sort(names, descending);
    FSortFields = names;
    FSortDescending = descending;
}

void TSRVDataset::ClearKeys()
{
    FShouldLocateNext = false;
    for (TFindKeyRec &k : FKeys)
        k.Value = Variant();
    FKeys.clear();
}

void TSRVDataset::SetKey(const QString &Name, const Variant &Value)
{
    // A changed key makes the next FindKey start from the beginning again instead of going on
    // after the last match.
    FShouldLocateNext = false;
    Variant v = Value;
    // This text, in any case, stands for null, so a client can search for null by sending a
    // string.
    if (v.isString() && v.toString().compare(QLatin1String("1C_Null_Value"), Qt::CaseInsensitive) == 0)
        v = Variant::null();
    // Names are kept in upper case, so ID and id are one key. Setting a key again replaces its
    // value but keeps its place, and the order matters: CurrentKeysCheckWP pairs its values with
    // the keys by position.
    const QString name = Name.toUpper();
    for (TFindKeyRec &k : FKeys)
        if (k.Name == name) {
            k.Value = v;
            return;
        }
    FKeys.push_back({name, v});
}

// Replaces the whole list of keys. Names and values are paired up to the shorter list, so a name
// without a value makes no key, and an empty list of names leaves no keys at all.
void TSRVDataset::SetKeys(const QString &Names, const Variant &Values)
{
    ClearKeys();
    const QStringList names = kw::splitDelimitedText(Names, u';');
    if (names.isEmpty())
        return;
    if (!Values.isArray()) {
        SetKey(names.first().trimmed(), Values);
        return;
    }
    const VarArray &a = Values.array();
    const int last = std::min(int(names.size()) - 1, a.highBound() - a.lowBound());
    for (int i = 0; i <= last; ++i)
        SetKey(names[i].trimmed(), a.at(a.lowBound() + i));
}

Variant TSRVDataset::GetKey(const QString &Name) const
{
    const QString name = Name.toUpper();
    for (const TFindKeyRec &k : FKeys)
        if (k.Name == name)
            return k.Value;
    // A key that was never set and a key set to null look the same to the caller.
    return Variant::null();
}

// The first call after a change of the keys looks for the first match, and each further call for
// the next one, so a client can walk through all matches by repeating it until it returns false.
bool TSRVDataset::FindKey()
{
    if (FKeys.empty())
        fail(QStringLiteral("Не указаны поля для поиска"));
    QStringList names;
    VarArray values(0, int(FKeys.size()) - 1);
    for (size_t i = 0; i < FKeys.size(); ++i) {
        names << FKeys[i].Name;
        values.at(int(i)) = FKeys[i].Value;
    }
    const QString fields = names.join(u';');
    bool found = false;
    try {
        // In a sort by exactly the key fields the search is a binary search.
        found = FShouldLocateNext ? FDataset->LocateNext(fields, Variant(values), 0)
                                  : FDataset->Locate(fields, Variant(values), 0);
    } catch (...) {
        // Set after a failure too, so the next call behaves the same whether or not this one got
        // through.
        FShouldLocateNext = true;
        throw;
    }
    FShouldLocateNext = true;
    return found;
}

// Looks for the row in the database and not just among the rows already read. Returns false,
// without an error, when the dataset is closed or there are no keys.
bool TSRVDataset::FindKeyInDatabase()
{
    if (!FDataset->Active() || FKeys.empty())
        return false;
    QStringList names;
    VarArray values(0, int(FKeys.size()) - 1);
    for (size_t i = 0; i < FKeys.size(); ++i) {
        names << FKeys[i].Name;
        values.at(int(i)) = FKeys[i].Value;
    }
    return FDataset->LocateInDatabase(names, Variant(std::move(values)));
}

// Finds the row by its keys and changes it, or inserts it when there is none, and returns its ID.
// With the key CODE = A7, the update field PRICE and the value 12.5, an existing row gets the
// price only if it differs; otherwise a new row gets both the code and the price.
qint64 TSRVDataset::Update(const Variant &Values)
{
    if (FKeys.empty())
        fail(QStringLiteral("Не указаны поля для поиска, SetKey или SetKeys"));
    try {
        bool inserting = false;
        // Not among the rows read: another client (of this program or of another
        // workstation) may have written the row since; it is updated, not doubled.
        if (!FindKey() && !FindKeyInDatabase()) {
            inserting = true;
            Insert();
            // A new row may already hold values, so only key fields that differ from their key are
            // written. The keys have to be set here because SetRecordFU writes only the fields
            // listed for update.
            for (const TFindKeyRec &k : FKeys) {
                TField &f = FDataset->FieldByName(k.Name);
                const bool same = k.Value.isNull() ? f.IsNull() : (!f.IsNull() && SameFieldValue(f.AsVariant(), k.Value));
                if (!same) {
                    beginChange();
                    writeField(f, k.Value);
                }
            }
        }
        SetRecordFU(Values);
        // Nothing differed in a row that was found, so there is nothing to post and no write
        // reaches the database.
        if (!editingOrInserting())
            return currentId();
        try {
            return Post();
        } catch (const kw::fb::FbError &e) {
            // Written by another workstation between the look-up and the insert (the
            // table's unique key refused the second row): that row takes the values.
            if (!inserting || !e.isUniqueViolation())
                throw;
            // Drops the refused insert so that the dataset can move to the row that is already in
            // the table.
            FDataset->Cancel();
            // If no row has these keys, the violation came from some other unique key of the
            // table, and the original error goes to the caller.
            if (!FindKeyInDatabase())
                throw;
            SetRecordFU(Values);
            return editingOrInserting() ? Post() : currentId();
        }
    } catch (...) {
        // Whatever failed, the dataset is not left in edit mode with half-written values. An error
        // in cancelling is swallowed so that the first one is reported.
        try {
            if (FDataset->Active() && editingOrInserting())
                FDataset->Cancel();
        } catch (...) {
        }
        throw;
    }
}

// --- the key sweep ---------------------------------------------------------------------------

QString TSRVDataset::catalogTableName() const
{
    // Gives the name as the catalogue stores it, fit both for the look-up in tableColumns and for
    // quotedName: goods becomes GOODS and then "GOODS".
    const QString t = catalogSpelling(UpdateTableName());
    if (t.isEmpty())
        fail(QStringLiteral("Не задана таблица для изменений (UpdateTableName)"));
    return t;
}

kw::fb::Database *TSRVDataset::connection() const
{
    kw::fb::Database *db = FDataset->database();
    if (!db || !db->connected())
        fail(kNotLoggedIn);
    return db;
}

QStringList TSRVDataset::tableColumns() const
{
    kw::fb::Database *db = connection();
    // The catalogue is read in a short transaction of its own, so the look-up touches neither the
    // dataset's read transaction nor the pending changes.
    kw::fb::Transaction t(db, {QStringLiteral("read"), QStringLiteral("read_committed"), QStringLiteral("rec_version"),
                               QStringLiteral("nowait")});
    kw::fb::Query q(db, &t);
    q.setStartTransaction(true);
    // System names come back padded with blanks; without trim they would not match in
    // checkedColumn.
    q.setSQL(QStringLiteral("select trim(rdb$field_name) from rdb$relation_fields where rdb$relation_name = ? "
                            "order by rdb$field_position"));
    q.setParam(0, Variant(catalogTableName()));
    q.execQuery();
    QStringList out;
    while (!q.eof()) {
        out << q.asString(0);
        q.next();
    }
    q.close();
    t.commit();
    // No columns at all means the catalogue has no table of that name.
    if (out.isEmpty())
        fail(QStringLiteral("Таблица ") + UpdateTableName() + QStringLiteral(" не найдена."));
    return out;
}

// Lets only names of real columns of the table into the statements built below, and returns the
// catalogue's spelling, ready for quotedName.
QString TSRVDataset::checkedColumn(const QString &Name, const QStringList &Columns) const
{
    const QString spelled = catalogSpelling(Name);
    if (spelled.isEmpty() || !Columns.contains(spelled))
        fail(fieldMessage(Name.trimmed()));
    return spelled;
}

void TSRVDataset::requireSnapshot() const
{
    if (!FCurrentKeysDS || !FCurrentKeysDS->Active())
        fail(kNoSnapshot);
}

// Starts a sweep: copies the ids and key columns of the chosen rows into memory, each with the
// mark is_used at 0, and returns their number. Calling it again replaces the earlier snapshot and
// its marks.
int TSRVDataset::CurrentKeysInit(const QString &PrimaryKey, const QString &AdditionalWhereClause,
                                 bool OnlyCurrentUser)
{
    kw::fb::Database *db = connection();
    const QStringList columns = tableColumns();
    QStringList keys;
    for (const QString &item : PrimaryKey.split(u';', Qt::SkipEmptyParts))
        if (!item.trimmed().isEmpty())
            keys << checkedColumn(item, columns);
    if (!AdditionalWhereClause.isEmpty())
        CheckFilterText(AdditionalWhereClause);
    if (!FCurrentKeysDS)
        FCurrentKeysDS = std::make_unique<TClientDataSet>();
    // For the keys code;kind and the table goods the text is: select ID, "CODE","KIND",cast(0 as
    // smallint) as is_used from "GOODS". ID must stay the first column, since runSweep reads it by
    // position.
    QString sql = QStringLiteral("select ID, ");
    for (const QString &k : keys)
        sql += quotedName(k) + u',';
    sql += QStringLiteral("cast(0 as smallint) as is_used from ") + quotedName(catalogTableName());
    // The brackets hold the clause together, so an OR inside it does not get around the user
    // condition that may follow.
    if (!AdditionalWhereClause.isEmpty())
        sql += QStringLiteral("\n where (") + AdditionalWhereClause + u')';
    if (OnlyCurrentUser) {
        sql += AdditionalWhereClause.isEmpty() ? QStringLiteral("\nwhere") : QStringLiteral("\n and ");
        sql += QStringLiteral("\n id_db_user = ") + QString::number(FBUserProgram().User_DB_ID);
    }
    TFbDataSet query(db, FDataset->transaction());
    query.setSelectSQL(sql);
    query.Open();
    ReadDataSet(FCurrentKeysDS.get(), &query);
    query.Close();
    // The snapshot is never written back, so the marks set on it need no change log.
    FCurrentKeysDS->LogChanges = false;
    // CurrentKeysCheckWP searches through this index, so it has to cover the key columns, or ID
    // when none were given.
    FCurrentKeysDS->setIndexFieldNames(keys.isEmpty() ? QStringLiteral("ID") : keys.join(u';'));
    return FCurrentKeysDS->RecordCount();
}

// Marks the snapshot row with the given key values as used, so that the NotUsed methods pass it
// over. Values that match no row are ignored without an error.
void TSRVDataset::CurrentKeysCheckWP(const Variant &KeyValues)
{
    requireSnapshot();
    TClientDataSet &cds = *FCurrentKeysDS;
    // A single value counts as element 0. Positions past the end give an empty value, which
    // becomes null in the search below.
    auto element = [&](int i) -> Variant {
        if (!KeyValues.isArray())
            return i == 0 ? KeyValues : Variant();
        const VarArray &a = KeyValues.array();
        return i <= a.highBound() - a.lowBound() ? a.at(a.lowBound() + i) : Variant();
    };
    // The search value of each field: element i for the field of key i (element 0
    // for ID without keys); the index fields take theirs in the index's order.
    QHash<QString, Variant> byField;
    if (FKeys.empty()) {
        byField.insert(QStringLiteral("ID"), element(0));
    } else {
        const int last = KeyValues.isArray() ? std::min(int(FKeys.size()) - 1, KeyValues.array().highBound() -
                                                                                   KeyValues.array().lowBound())
                                              : 0;
        for (int i = 0; i <= last; ++i)
            byField.insert(FKeys[size_t(i)].Name, element(i));
    }
    // FindKey wants the values in the order of the index, which may differ from that of the keys.
    // With the keys KIND, CODE, the index CODE;KIND and the values x, A7, the search runs for A7,
    // x. An index field without a key is searched as null.
    std::vector<Variant> values;
    for (const QString &f : kwSplitFieldNames(cds.IndexFieldNames())) {
        const Variant v = byField.value(f.toUpper());
        values.push_back(v.isEmpty() ? Variant::null() : v);
    }
    if (!cds.FindKey(values))
        return;
    cds.Edit();
    cds.FieldByName(QStringLiteral("IS_USED")).setAsInteger(1);
    cds.Post();
}

void TSRVDataset::CurrentKeysCheck()
{
    if (FKeys.empty())
        fail(QStringLiteral("Не указаны ключи поиска в свойстве Keys"));
    // The values are packed in the order of FKeys, so element i meets key i again in
    // CurrentKeysCheckWP.
    VarArray a(0, int(FKeys.size()) - 1);
    for (size_t i = 0; i < FKeys.size(); ++i)
        a.at(int(i)) = FKeys[i].Value;
    CurrentKeysCheckWP(Variant(std::move(a)));
}

namespace {

// Runs one prepared statement per unused snapshot row in a transaction of its
// own, committed also after a failure (the rows done until then stay done);
// the failure then reaches the caller. bind fills the statement for a row.
int runSweep(kw::fb::Database *db, TClientDataSet &cds, const QString &sql,
             const std::function<void(kw::fb::Query &, qint64)> &bind)
{
    // Separate from the update transaction of the dataset, so a sweep neither commits nor discards
    // edits that are pending there.
    kw::fb::Transaction tr(db, writeWords());
    tr.start();
    kw::fb::Query q(db, &tr);
    q.setSQL(sql);
    int count = 0;
    try {
        q.prepare();
        const TField &used = cds.FieldByName(QStringLiteral("IS_USED"));
        // The first column of the snapshot is ID, as CurrentKeysInit builds it.
        const TField &id = *cds.Fields(0);
        for (int row = 0; row < cds.rowCount(); ++row) {
            // Makes this row the one that used and id read from until the end of the pass.
            const TDataSet::ActiveRowScope scope(cds, row);
            if (used.AsInteger() != 0)
                continue;
            // Counts the unused rows handled, not the records changed: a row that the extra
            // condition of an update shuts out is counted as well.
            ++count;
            bind(q, id.AsLargeInt());
            q.execQuery();
            q.close();
        }
    } catch (...) {
        try {
            tr.commit();
        } catch (...) {
        }
        throw;
    }
    tr.commit();
    return count;
}

}  // namespace

// Deletes from the table the rows of the snapshot that were not marked since CurrentKeysInit. Rows
// added to the table later are not in the snapshot and stay.
int TSRVDataset::CurrentKeysDeleteNotUsed()
{
    requireSnapshot();
    const QString sql = QStringLiteral("delete from ") + quotedName(catalogTableName()) + QStringLiteral(" where ID = ?");
    return runSweep(connection(), *FCurrentKeysDS, sql, [](kw::fb::Query &q, qint64 id) { q.setParam(0, Variant(id)); });
}

// Instead of deleting unused rows, sets the key columns of each to the key values. With the key
// CLOSED = 1 the statement is: update "GOODS" set "CLOSED" = ? where ID = ?. The keys thus have to
// be set to the wanted values after the marking is done.
int TSRVDataset::CurrentKeysUpdateNotUsed(const QString &AdditionalWhereClause)
{
    requireSnapshot();
    if (FKeys.empty())
        fail(QStringLiteral("Не указаны ключевые поля (Keys)"));
    const QStringList columns = tableColumns();
    QStringList sets;
    std::vector<Variant> setValues;
    const Variant *idKey = nullptr;
    for (const TFindKeyRec &k : FKeys) {
        const QString column = checkedColumn(k.Name, columns);
        if (column == QLatin1String("ID")) {
            idKey = &k.Value;
            continue;
        }
        sets << quotedName(column) + QStringLiteral(" = ?");
        setValues.push_back(k.Value);
    }
    // The key ID alone names no column to write.
    if (sets.isEmpty())
        fail(QStringLiteral("Не указаны ключевые поля (Keys)"));
    if (!AdditionalWhereClause.isEmpty())
        CheckFilterText(AdditionalWhereClause);
    QString sql = QStringLiteral("update ") + quotedName(catalogTableName()) + QStringLiteral(" set ") +
                  sets.join(u',') + QStringLiteral(" where ID = ?");
    if (!AdditionalWhereClause.isEmpty())
        sql += QStringLiteral("\n and (") + AdditionalWhereClause + u')';
    const Variant idValue = idKey ? *idKey : Variant();
    return runSweep(connection(), *FCurrentKeysDS, sql, [&](kw::fb::Query &q, qint64 id) {
        // Parameters are numbered from left to right: first one for each column in the SET list,
        // in the order of setValues, and last the id in the WHERE clause.
        int p = 0;
        for (const Variant &v : setValues)
            q.setParam(p++, v.isEmpty() ? Variant::null() : v);
        // A key named ID stands for the row's id.
        q.setParam(p, idKey ? idValue : Variant(id));
    });
}

// --- exports ---------------------------------------------------------------------------------

Variant TSRVDataset::SaveToVarARRAY(bool ColumnsFirst)
{
    return ReadDataSetToArray(FDataset.get(), ColumnsFirst);
}

void TSRVDataset::SaveToADO(const QString &TableName, const QString &ConnectionString, bool CreateNew)
{
    // The folder is filled only when the connection string points to a folder of table files. In
    // that case the folder and the file in it are checked first; a folder that does not exist yet
    // passes this test.
    const QString folder = AdoDbfFolder(ConnectionString);
    if (!folder.isEmpty()) {
        struct stat st;
        if (::stat(QFile::encodeName(folder).constData(), &st) == 0 && !S_ISDIR(st.st_mode))
            fail(QStringLiteral("Нельзя сохранить данные в ") + folder + QStringLiteral(": это не папка"));
        checkExportTarget(QDir(folder).filePath(TableName));
    }
    ExportDataSetToAdo(FDataset.get(), TableName, ConnectionString, CreateNew);
}

void TSRVDataset::SaveTOBDE(const QString &TableName, const QString &AliasName, bool CreateNew)
{
    // When CheckBDE says no, the method ends without writing and without raising an error.
    if (!CheckBDE(true))
        return;
    TTable table;
    table.TableName = TableName;
    if (!AliasName.isEmpty()) {
        table.DatabaseName = AliasName;
    } else {
        // Without an alias a path in the table name gives the folder: C:\data\goods.dbf is split
        // into C:/data and goods.dbf. A bare name is left as it is.
        const QFileInfo fi(QString(TableName).replace(u'\\', u'/'));
        if (TableName.contains(u'/') || TableName.contains(u'\\')) {
            table.DatabaseName = fi.path();
            table.TableName = fi.fileName();
        }
    }
    // Done once folder and name are settled, because FileName() is made from both, and before
    // either branch writes.
    checkExportTarget(table.FileName());
    if (CreateNew || !table.Exists()) {
        if (!TableCopyToTable(&table, FDataset.get(), false, false))
            fail(QStringLiteral("Не удалось сохранить таблицу ") + TableName);
        return;
    }
    // An existing table keeps its structure: it is emptied and filled with the rows. The table is
    // closed on both ways out.
    table.Open();
    try {
        table.EmptyTable();
        TableAppendFieldList(&table, FDataset.get(), false, nullptr, false);
    } catch (...) {
        table.Close();
        throw;
    }
    table.Close();
}

// Like the text and XML exports, this writes to the temporary name it is handed, and
// writeReplacing puts the finished file in place.
void TSRVDataset::SaveToExcel(const QString &FileName)
{
    writeReplacing(FileName, [this](const QString &temp) {
        SaveDatasetToExcel(temp, FDataset.get(), nullptr, nullptr, false, false, false, false);
    });
}

void TSRVDataset::SaveToTXT(const QString &FileName, const QString &Delimiter)
{
    writeReplacing(FileName, [&](const QString &temp) {
        SaveDatasetToTxt(temp, FDataset.get(), nullptr, false, Delimiter, false, nullptr);
    });
}

void TSRVDataset::SaveToXML(const QString &FileName)
{
    writeReplacing(FileName, [this](const QString &temp) {
        // The rows go through a client dataset in memory because that is the class that can write
        // the XML form.
        TClientDataSet cds;
        ReadDataSet(&cds, FDataset.get());
        cds.SaveToFile(temp, dfXMLUTF8);
    });
}

QString TSRVDataset::SaveToString(const QString &Delimiter)
{
    return SaveDatasetToString(FDataset.get(), nullptr, false, Delimiter, false, nullptr);
}

// Produces the same XML as SaveToXML, but into a device the caller has opened, so no file is
// replaced here.
void TSRVDataset::SaveToStream(QIODevice &Stream)
{
    TClientDataSet cds;
    ReadDataSet(&cds, FDataset.get());
    cds.SaveToStream(Stream, dfXMLUTF8);
}

// --- TSRVWHSDataset --------------------------------------------------------------------------

TSRVWHSDataset::TSRVWHSDataset() = default;
TSRVWHSDataset::~TSRVWHSDataset() = default;

// The server object is fetched at first use and then held by a shared pointer, so it lives at
// least as long as this dataset keeps it.
void TSRVWHSDataset::CheckSRV()
{
    if (!FSrv)
        FSrv = EnsureSrv();
}

// Callers get a data module with an open database or an exception, so they need not test DM
// themselves.
TDM &ConnectedDM()
{
    if (!DM || !DM->DB || !DM->DB->connected())
        throw kw::Exception(kNotLoggedIn);
    return *DM;
}

bool TSRVWHSDataset::IsSRVConnected()
{
    return SRV()->Connected();
}

// Goes through CheckSRV, so a caller may ask for the server before the dataset has been opened.
std::shared_ptr<TTMSrv> TSRVWHSDataset::SRV()
{
    CheckSRV();
    return FSrv;
}
