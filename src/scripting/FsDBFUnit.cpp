/*
 * Makes DBF tables usable from scripts by registering the class TDbf, the class of its field
 * definitions and the TFieldType enum with a script engine. Script calls reach the C++ table
 * through dbfOf or dbf, which unwrap the script object and check that it holds a TDbf, and the
 * work is then done on that table. The FieldDefs object a script gets shares ownership of the
 * table, so both act on one set of definitions. Work that rewrites the file, such as packing or a
 * new language byte, first closes an open table and opens it again afterwards. Registration skips
 * members a class already has of its own, and the module itself is installed once per process.
 */
#include "scripting/FsDBFUnit.h"

#include "platform/dataset/DataSet.h"
#include "platform/rtl/Format.h"
#include "platform/script/DataSetClasses.h"
#include "platform/script/ScriptValue.h"
#include "platform/tables/Table.h"
#include "platform/tables/TableFile.h"
#include "platform/tables/TableStructure.h"
#include "scripting/FsFuncUnit.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <mutex>

namespace {

using kw::Variant;
using kw::script::ScriptDataSet;
using kw::script::toBool;
using kw::script::toInt;
using kw::script::toStr;

// The field definitions of a table (what CreateTable builds from). A class of their own, under
// TFieldDefs, so that the table's definitions answer whoever registered TFieldDefs.
class DbfFieldDefs : public kw::script::ScriptObjectBase
{
public:
    explicit DbfFieldDefs(std::shared_ptr<TDataSet> table)
        : ScriptObjectBase(QStringLiteral("TDbfFieldDefs")), table(std::move(table)) {}
    // Shared ownership: a script that keeps the FieldDefs value keeps the table alive too, so the
    // reference handed out by defs() stays valid.
    std::shared_ptr<TDataSet> table;
};

// Gives the definitions inside the table and not a copy, so Add and Clear called from a script
// change what the next CreateTable uses.
TFieldDefs &defs(kw::VariantObject *i)
{
    return fsSelf<DbfFieldDefs>(i)->table->FieldDefs;
}

// Order matters here: the enum comes first because the declaration of Add names it, and TFieldDefs
// comes before TDbfFieldDefs, which names it as its parent.
void registerFieldDefs(TfsScript *s)
{
    // Skipped when the script already knows the type. Add casts the script's number straight to
    // the C++ TFieldType, so the names must stay in the order of that enum.
    if (s->Find(QStringLiteral("TFieldType")).kind == TfsItem::None)
        s->AddEnum(QStringLiteral("TFieldType"),
                   QStringLiteral("ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, "
                                  "ftBCD, ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, "
                                  "ftGraphic, ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, "
                                  "ftWideString, ftLargeint, ftADT, ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, "
                                  "ftVariant, ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd, ftFixedWideChar, "
                                  "ftWideMemo"));
    kw::fsfunc::ClassRecord(s, QStringLiteral("TFieldDefs"), QStringLiteral("TPersistent"));
    TfsClassVariable *cls = kw::fsfunc::ClassRecord(s, QStringLiteral("TDbfFieldDefs"), QStringLiteral("TFieldDefs"));
    kw::fsfunc::AddMembers(cls, "TDBFCallMethodClass.fielddefs", [cls] {
        // Adds a method unless the class has one of that name itself; the name is taken out of the
        // declaration, so the text and the check can't drift apart.
        auto method = [cls](const char *decl, TfsCallMethodNewEvent call) {
            if (!cls->FindOwn(kw::fsfunc::DeclaredName(QString::fromLatin1(decl))))
                cls->AddMethod(QString::fromLatin1(decl), call);
        };
        method("procedure Add(const Name: string; DataType: TFieldType; Size: Integer = 0; Required: Boolean = False)",
               [](kw::VariantObject *i, TfsClassVariable *, const QString &, TfsMethodHelper &h) {
                   // The number is checked before the cast, since a script may pass any integer
                   // where the enum is expected; both ends, ftUnknown and ftWideMemo, are
                   // accepted.
                   const qint64 type = h.asInt(1);
                   if (type < ftUnknown || type > ftWideMemo)
                       throw kw::script::ScriptError(QStringLiteral("Неизвестный тип поля %1").arg(type));
                   TFieldDefs &d = defs(i);
                   // A negative index means the name is free. A duplicate raises an error before
                   // anything is added, so the definitions stay as they were.
                   if (d.IndexOf(h.asString(0)) >= 0)
                       throw kw::script::ScriptError(
                           QStringLiteral("Поле '%1' уже есть в описании таблицы").arg(h.asString(0)));
                   // Size falls back to 0 when it is left out, empty or null, and Required below
                   // falls back to False when it is left out, as the declaration promises.
                   const int size = h.ParamCount() > 2 && !h.Params(2).isEmptyOrNull() ? int(h.asInt(2)) : 0;
                   d.Add(h.asString(0), TFieldType(type), size, h.ParamCount() > 3 && h.asBool(3));
                   return Variant();
               });
        method("procedure Clear", [](kw::VariantObject *i, TfsClassVariable *, const QString &, TfsMethodHelper &) {
            defs(i).Clear();
            return Variant();
        });
        method("function IndexOf(const Name: string): Integer",
               [](kw::VariantObject *i, TfsClassVariable *, const QString &, TfsMethodHelper &h) {
                   return Variant(qint32(defs(i).IndexOf(h.asString(0))));
               });
        if (!cls->FindOwn(QStringLiteral("Count")))
            cls->AddProperty(QStringLiteral("Count"), QStringLiteral("Integer"),
                             [](kw::VariantObject *i, TfsClassVariable *, const QString &) {
                                 // Reading Count of nil gives an empty value; defs() is reached
                                 // only with an object.
                                 return i ? Variant(qint32(defs(i).Count())) : Variant();
                             });
    });
}

// Nil comes back as nullptr so that the caller can choose what it means: properties read it as
// empty, methods raise. A dataset of another kind raises EInvalidCast in both cases.
TDbf *dbfOf(kw::VariantObject *i)
{
    if (!i)
        return nullptr;
    auto *d = dynamic_cast<TDbf *>(fsCast<ScriptDataSet>(i)->dataSet.get());
    if (!d)
        throw kw::script::ScriptError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
    return d;
}

// The form for methods, where nil is an error; the reference it returns needs no further check.
TDbf &dbf(kw::VariantObject *i)
{
    TDbf *d = dbfOf(i);
    if (!d)
        kw::script::raiseNilObject();
    return *d;
}

// Maps the actual type of the table to the format the file reader wants. It also serves as a
// check, because a table that is neither FoxPro nor dBase raises EDatabaseError.
kw::tables::TableFormat formatOf(TDbf &t)
{
    switch (t.ActualType()) {
    case ttFoxPro:
        return kw::tables::TableFormat::FoxPro;
    case ttDBase:
        return kw::tables::TableFormat::DBase;
    default:
        throw EDatabaseError(QStringLiteral("Таблица %1 не в формате DBF").arg(QFileInfo(t.FileName()).fileName()));
    }
}

// The language byte: of the open table, of the closed table's file, or the one new tables get.
int languageId(TDbf &t)
{
    if (t.Active())
        return t.LanguageByte;
    // The file is asked and not the LanguageByte field, because a script can point a closed table
    // at another file through TableName while the field keeps its old value.
    if (t.Exists())
        return kw::tables::TableFile::open(t.FileName(), formatOf(t))->languageByte();
    // A negative value means that no byte was chosen: -1 gives 0x26, while a chosen 201 is
    // returned unchanged.
    return t.LanguageByte < 0 ? 0x26 : t.LanguageByte;
}

// A new language byte. An existing table is written anew in that code page (its text reads
// the same afterwards); an open one is closed for that and opened again.
void setLanguageId(TDbf &t, int id)
{
    // Checked before the table is closed or changed, so a value such as 300 raises an error and
    // leaves an open table open.
    if (id < 0 || id > 255)
        throw kw::script::ScriptError(QStringLiteral("Значение вне диапазона: %1").arg(id), QStringLiteral("ERangeError"));
    // Both states are taken before Close, because Active() can't tell afterwards whether the table
    // has to be reopened.
    const bool wasActive = t.Active();
    const bool exists = wasActive || t.Exists();
    // The same byte needs no rewrite, so the file isn't touched and an open table keeps its
    // position.
    if (exists && languageId(t) == id) {
        t.LanguageByte = id;
        return;
    }
    if (wasActive)
        t.Close();
    // For a table that doesn't exist yet this is the whole effect: the byte waits in the field for
    // the table to be created.
    t.LanguageByte = id;
    if (exists) {
        kw::tables::Restructure change;
        change.languageByte = id;
        t.Restructure(change);
    }
    if (wasActive)
        t.Open();
}

// Packing writes the live rows anew; an open table is closed for that and opened again.
void packTable(TDbf &t)
{
    const bool wasActive = t.Active();
    if (wasActive)
        t.Close();
    // Called only for its exception; the result is dropped. A table that isn't DBF stops here,
    // before its file is rewritten.
    formatOf(t);
    // An empty change request: the structure stays as it is, and the rewriting alone does the
    // packing.
    t.Restructure(kw::tables::Restructure());
    if (wasActive)
        t.Open();
}

// Text of a date-time value in the program's format.
QString dateTimeText(TFieldType type, const kw::TDateTime &v)
{
    switch (type) {
    case ftDate:
        return kw::dateToStr(v);
    case ftTime:
        return kw::timeToStr(v);
    default:
        return kw::dateTimeToStr(v);
    }
}

// Width of the text column that replaces a date or time field in copyFrom. It follows the same
// three-way choice as dateTimeText, so the two must be changed together.
int dateTimeTextSize(TFieldType type)
{
    // The widest value: two-digit day, month, hour.
    const kw::TDateTime sample = kw::TDateTime::encodeDate(2000, 12, 28) + kw::TDateTime::encodeTime(23, 59, 59);
    // With dd.mm.yyyy and hh:nn:ss the sample gives 10 characters for a date, 8 for a time and 19
    // for both with the space between. Shorter formats are raised to 8: hh:nn would give 5.
    return std::max<int>(8, int(kw::formatDateTime(type == ftDate   ? kw::FormatSettings::global().shortDateFormat
                                                   : type == ftTime ? kw::FormatSettings::global().longTimeFormat
                                                                    : kw::FormatSettings::global().shortDateFormat + u' '
                                                                          + kw::FormatSettings::global().longTimeFormat,
                                                   sample)
                                        .size()));
}

// The table is made anew in FileName at Level from the fields of Source and takes its rows.
// A copy that fails leaves no table behind.
void copyFrom(TDbf &t, TDataSet *source, const QString &fileName, bool dateTimeAsString, int level)
{
    if (!source)
        throw kw::script::ScriptError(QStringLiteral("Не указан набор данных"));
    // Refused before the name, level and definitions are overwritten, so an open target keeps its
    // settings.
    if (t.Active())
        throw EDatabaseError(QStringLiteral("Нельзя создать открытую таблицу %1").arg(t.TableName));
    // Remembered so that a source opened only for this copy is closed again at the end, while one
    // the script had open stays open.
    const bool sourceWasActive = source->Active();
    if (!sourceWasActive)
        source->Open();
    // Source fields in the order of the new columns: fields[c] feeds column c. Skipped fields take
    // no slot, so the two numberings stay equal even when the source has gaps.
    std::vector<TField *> fields;
    t.TableName = fileName;
    t.TableLevel = level;
    t.FieldDefs.Clear();
    for (int i = 0; i < source->FieldCount(); ++i) {
        TField *f = source->Fields(i);
        // Stored and calculated values are copied; fields of other kinds, such as lookups, get no
        // column.
        if (f->FieldKind() != fkData && f->FieldKind() != fkInternalCalc && f->FieldKind() != fkCalculated)
            continue;
        TFieldType type = f->DataType();
        int size = f->Size();
        // The column is declared as text here and filled as text in the row loop under the same
        // condition; both tests must agree.
        if (dateTimeAsString && kw::ds::isDateTimeType(type)) {
            size = dateTimeTextSize(type);
            type = ftString;
        }
        TFieldDef &d = t.FieldDefs.Add(f->FieldName(), type, size, false);
        d.Precision = f->Precision();
        fields.push_back(f);
    }
    t.CreateTable();
    bool done = false;
    // Set up only after CreateTable has returned, so an earlier failure deletes nothing. From here
    // on, leaving without done set removes the half-filled table.
    const auto cleanup = qScopeGuard([&] {
        if (done)
            return;
        // This can run while another exception is on its way out, and a second one leaving a
        // destructor would end the program, so errors here are swallowed.
        try {
            if (t.Active()) {
                // A row still being appended is dropped first, then the table is closed so that
                // its file can be deleted.
                t.Cancel();
                t.Close();
            }
            t.DeleteTable();
        } catch (...) {
        }
    });
    t.Open();
    const int position = source->RecNo();
    source->DisableControls();
    // Guards run in reverse order, so the source is put right before the failed target is removed.
    // The position is restored while controls are still disabled, and before a possible Close.
    const auto restore = qScopeGuard([&] {
        try {
            // Zero or a negative number is no row to go back to, as with an empty source.
            if (position > 0)
                source->setRecNo(position);
            source->EnableControls();
            if (!sourceWasActive)
                source->Close();
        } catch (...) {
        }
    });
    for (source->First(); !source->Eof(); source->Next()) {
        t.Append();
        for (size_t c = 0; c < fields.size(); ++c) {
            const TField *from = fields[c];
            // A null is left unwritten, so the field keeps what Append gave it and doesn't turn
            // into an empty text or a zero.
            if (from->IsNull())
                continue;
            TField *to = t.Fields(int(c));
            if (dateTimeAsString && kw::ds::isDateTimeType(from->DataType()))
                to->setAsString(dateTimeText(from->DataType(), from->AsDateTime()));
            else
                to->setAsVariant(from->AsVariant());
        }
        t.Post();
    }
    // Closing comes before done is set, so a failure while closing also counts as a failed copy
    // and the table is deleted.
    t.Close();
    done = true;
}

// Wraps a body that works on a table as a script procedure: nil raises through dbf(), and the
// result is an empty value. The body is captured by copy because the script calls it long after
// registration.
void addMethod(TfsClassVariable *cls, const char *decl, std::function<void(TDbf &, TfsMethodHelper &)> body)
{
    if (cls->FindOwn(kw::fsfunc::DeclaredName(QString::fromLatin1(decl))))
        return;
    cls->AddMethod(QString::fromLatin1(decl),
                   TfsCallMethodNewEvent([body](kw::VariantObject *i, TfsClassVariable *, const QString &,
                                                TfsMethodHelper &h) {
                       body(dbf(i), h);
                       return Variant();
                   }));
}

// A property of the table; nil reads empty and writes nothing.
void addProperty(TfsClassVariable *cls, const char *name, const char *type, std::function<Variant(TDbf &)> get,
                 std::function<void(TDbf &, const Variant &)> set = {})
{
    if (cls->FindOwn(QString::fromLatin1(name)))
        return;
    // Stays empty when no set function is given, as for LanguageStr and CodePage.
    TfsSetValueEvent setter;
    if (set)
        setter = [set](kw::VariantObject *i, TfsClassVariable *, const QString &, const Variant &v) {
            if (TDbf *d = dbfOf(i))
                set(*d, v);
        };
    cls->AddProperty(QString::fromLatin1(name), QString::fromLatin1(type),
                     [get](kw::VariantObject *i, TfsClassVariable *, const QString &) {
                         TDbf *d = dbfOf(i);
                         return d ? get(*d) : Variant();
                     },
                     setter);
}

class TDBFCallMethodClass : public TfsRTTIModule
{
public:
    explicit TDBFCallMethodClass(TfsScript *s) : TfsRTTIModule(s)
    {
        // Comes before TDbf, whose FieldDefs property is declared with the type TFieldDefs.
        registerFieldDefs(s);
        // The factory gives each script object a fresh TDbf of its own, held by the ScriptDataSet
        // that dbfOf later unwraps.
        TfsClassVariable *cls = kw::fsfunc::ClassRecord(s, QStringLiteral("TDbf"), QStringLiteral("TDataset"), [] {
            return std::shared_ptr<kw::VariantObject>(
                std::make_shared<ScriptDataSet>(std::make_shared<TDbf>(), QStringLiteral("TDbf")));
        });
        kw::fsfunc::AddMembers(cls, "TDBFCallMethodClass", [cls] { registerMembers(cls); });
    }

private:
    static void registerMembers(TfsClassVariable *cls)
    {
        // The published properties of the table.
        addProperty(
            cls, "TableName", "string", [](TDbf &t) { return Variant(t.TableName); },
            [](TDbf &t, const Variant &v) { t.TableName = toStr(v); });
        addProperty(
            cls, "FilePath", "string", [](TDbf &t) { return Variant(t.DatabaseName); },
            [](TDbf &t, const Variant &v) { t.DatabaseName = toStr(v); });
        addProperty(
            cls, "TableLevel", "Integer", [](TDbf &t) { return Variant(qint32(t.TableLevel)); },
            [](TDbf &t, const Variant &v) { t.TableLevel = int(toInt(v)); });
        addProperty(
            cls, "Exclusive", "Boolean", [](TDbf &t) { return Variant(t.Exclusive); },
            [](TDbf &t, const Variant &v) { t.Exclusive = toBool(v); });
        addProperty(
            cls, "ReadOnly", "Boolean", [](TDbf &t) { return Variant(t.ReadOnly); },
            [](TDbf &t, const Variant &v) { t.ReadOnly = toBool(v); });
        // Added directly and not through addProperty, because the getter needs the shared pointer
        // to the dataset and not just a TDbf reference. Each read makes a new wrapper, but all
        // wrappers of one table change the same definitions.
        if (!cls->FindOwn(QStringLiteral("FieldDefs")))
            cls->AddProperty(QStringLiteral("FieldDefs"), QStringLiteral("TFieldDefs"),
                             [](kw::VariantObject *i, TfsClassVariable *, const QString &) {
                                 if (!dbfOf(i))
                                     return Variant();
                                 return Variant(std::shared_ptr<kw::VariantObject>(
                                     std::make_shared<DbfFieldDefs>(fsCast<ScriptDataSet>(i)->dataSet)));
                             });

        addMethod(cls, "procedure CreateTable", [](TDbf &t, TfsMethodHelper &) { t.CreateTable(); });
        addMethod(cls, "procedure CopyFrom(DataSet: TDataSet; FileName: string; DateTimeAsString: Boolean; Level: Integer)",
                  [](TDbf &t, TfsMethodHelper &h) {
                      copyFrom(t, kw::script::dataSetOf(h.Params(0)), h.asString(1), h.asBool(2), int(h.asInt(3)));
                  });
        addMethod(cls, "procedure PackTable", [](TDbf &t, TfsMethodHelper &) { packTable(t); });
        addMethod(cls, "procedure EmptyTable", [](TDbf &t, TfsMethodHelper &) { t.EmptyTable(); });
        addMethod(cls, "procedure Zap", [](TDbf &t, TfsMethodHelper &) { t.EmptyTable(); });

        // Assigning may rewrite the whole file, see setLanguageId; reading it on a closed table
        // opens the file.
        addProperty(
            cls, "LanguageID", "byte", [](TDbf &t) { return Variant(qint32(quint8(languageId(t)))); },
            [](TDbf &t, const Variant &v) { setLanguageId(t, int(toInt(v))); });
        // This and CodePage are derived from the language byte at each read, so they follow a
        // change of LanguageID at once.
        addProperty(cls, "LanguageStr", "string",
                    [](TDbf &t) { return Variant(kw::tables::dbfLanguageDriverName(languageId(t))); });
        addProperty(cls, "CodePage", "cardinal",
                    [](TDbf &t) { return kw::script::vInt(quint32(kw::tables::dbfLanguageCodePage(languageId(t)))); });
    }
};

}  // namespace

std::unique_ptr<TfsRTTIModule> CreateDBFModule(TfsScript *script)
{
    return std::make_unique<TDBFCallMethodClass>(script);
}

void InstallDBFScriptFunctions()
{
    // Repeated or simultaneous calls add the module once; if adding throws, the flag stays unset
    // and the next call tries again.
    static std::once_flag once;
    std::call_once(once, [] { fsAddRTTIModule(&CreateDBFModule); });
}
