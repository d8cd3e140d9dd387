// The in-memory client dataset as scripts know it: structure by FieldDefs,
// indexes, key searches and ranges, the change log, and the XML data packet
// (also as Data, the packet's bytes).
#include "scripting/FsFuncUnit.h"
#include "scripting/FsObjectClassesPrivate.h"

#include "platform/dataset/ClientDataSet.h"
#include "platform/script/DataSetClasses.h"
#include "platform/script/ScriptValue.h"

#include <QBuffer>

using kw::Variant;
using kw::script::ObjectHandles;
using kw::script::ScriptDataSet;
using kw::script::ScriptError;
using kw::script::toBool;
using kw::script::toInt;
using kw::script::toObject;
using kw::script::toStr;
using kw::script::vInt;

namespace kw::fsobj {

namespace {

// The FieldDefs of a script's client dataset.
class ScriptFieldDefs : public kw::script::ScriptObjectBase
{
public:
    explicit ScriptFieldDefs(std::shared_ptr<TDataSet> ds)
        : ScriptObjectBase(QStringLiteral("TFieldDefs")), dataSet(std::move(ds)) {}
    // Shared ownership keeps the dataset, and with it the FieldDefs reached through it, in memory
    // for as long as a script holds this wrapper, even after its own dataset variable is gone.
    std::shared_ptr<TDataSet> dataSet;
};

// Turns the script instance into the engine's client dataset, and nearly every method and property
// below starts here. Nil, a dead object and a dataset of another kind each end in an error, so
// callers can use the result unchecked. The reference is borrowed from the wrapper's shared
// pointer and must not be kept past the call.
TClientDataSet &cds(kw::VariantObject *i)
{
    if (!i)
        raiseNil();
    // Liveness is tested before the cast and before dataSet is read, so a destroyed object is
    // reported instead of being used.
    ObjectHandles::checkAlive(i);
    auto *d = fsCast<ScriptDataSet>(i);
    // A ScriptDataSet can hold any TDataSet, so the wrapper's type alone does not prove that a
    // client dataset is inside.
    auto *c = dynamic_cast<TClientDataSet *>(d->dataSet.get());
    if (!c)
        kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
    return *c;
}

// Unlike cds, this reads a parameter and not the instance. A missing dataset comes back as nullptr
// for the caller to judge, while a dataset of the wrong kind raises the cast error at once.
TClientDataSet *cdsArg(TfsMethodHelper &h, int i)
{
    TDataSet *d = kw::script::dataSetOf(h.Params(i));
    if (!d)
        return nullptr;
    auto *c = dynamic_cast<TClientDataSet *>(d);
    if (!c)
        kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
    return c;
}

// Gives the stream passed as parameter i, never null: a missing one raises an error here. The raw
// pointer is meant for use within the current call only, since nothing here passes ownership on.
kw::script::ScriptStream *streamArg(TfsMethodHelper &h, int i)
{
    auto obj = toObject(h.Params(i));
    if (!obj)
        throw ScriptError(QStringLiteral("Не задан поток"));
    ObjectHandles::checkAlive(obj.get());
    return fsCast<kw::script::ScriptStream>(obj.get());
}

// Key values as the engine hands an "array of const": an array, or one value.
std::vector<Variant> keyValues(const Variant &v)
{
    // The order of the values is the order of the key fields. An empty value gives an empty list,
    // but a Null is kept as one key value, because only isEmpty is tested.
    std::vector<Variant> out;
    if (kw::script::isArray(v)) {
        // The bounds come from the array itself, so it need not start at 0: bounds 1..2 give two
        // values, and an empty array with bounds 0..-1 skips the loop.
        const qint64 lo = kw::script::arrayLow(v, 1), hi = kw::script::arrayHigh(v, 1);
        for (qint64 k = lo; k <= hi; ++k)
            out.push_back(kw::script::arrayGet(v, &k, 1));
    } else if (!v.isEmpty()) {
        out.push_back(v);
    }
    return out;
}

// Reads an optional format parameter. If it is omitted, empty or null, the result is 0, which is
// dfBinary, the default in the script declarations.
TDataPacketFormat packetFormat(TfsMethodHelper &h, int i)
{
    const qint64 f = h.ParamCount() > i && !h.Params(i).isEmptyOrNull() ? h.asInt(i) : 0;
    // Numbers out of range are pulled to the nearest format instead of raising: 7 becomes 2
    // (dfXMLUTF8) and -1 becomes 0 (dfBinary). A format added to the enumeration needs this upper
    // bound raised too.
    return TDataPacketFormat(std::clamp<qint64>(f, 0, 2));
}

// Makes the array that scripts see as Data, one integer element per byte. arrayToBytes is its
// inverse, so a change to the layout must be made in both.
Variant bytesToArray(const QByteArray &bytes)
{
    // The size is tested before the array is made, so an oversized packet fails with a clear
    // message and without the large allocation.
    if (bytes.size() > kw::script::MaxArrayElements)
        throw ScriptError(QStringLiteral("Пакет данных слишком велик для передачи массивом (%1 байт)").arg(bytes.size()));
    // The bounds are inclusive: 3 bytes give 0..2, and an empty packet gives 0..-1.
    const qint64 lo = 0, hi = bytes.size() - 1;
    Variant arr = kw::script::makeArray(&lo, &hi, 1, Variant(qint32(0)));
    // The step through quint8 keeps bytes above 127 positive where char is signed: 0xE9 is stored
    // as 233, not as -23.
    for (qint64 k = 0; k < bytes.size(); ++k)
        kw::script::arraySet(arr, &k, 1, Variant(qint32(quint8(bytes[k]))));
    return arr;
}

// Accepts what Data may be assigned: an array of byte values, or the packet as text. Anything else
// raises EVariantError before the dataset is touched.
QByteArray arrayToBytes(const Variant &v)
{
    // Text is encoded as UTF-8, the same encoding the XMLData property uses in both directions.
    if (v.isString())
        return v.toString().toUtf8();
    if (!kw::script::isArray(v))
        throw ScriptError(QStringLiteral("Data: ожидается пакет данных"), QStringLiteral("EVariantError"));
    QByteArray out;
    const qint64 lo = kw::script::arrayLow(v, 1), hi = kw::script::arrayHigh(v, 1);
    // The count is hi - lo + 1, so 0..2 reserves 3 bytes. The max keeps odd bounds from giving
    // reserve a negative size.
    out.reserve(qsizetype(std::max<qint64>(0, hi - lo + 1)));
    // Each element is narrowed to one byte, so 233 turns back into 0xE9, and of a larger number
    // only the low eight bits remain: 256 becomes 0.
    for (qint64 k = lo; k <= hi; ++k)
        out.append(char(toInt(kw::script::arrayGet(v, &k, 1))));
    return out;
}

// The one place where a script's client dataset is made, shared by the class record's factory and
// the Create constructor, so both start with the same settings. cls is the class name given to the
// wrapper.
Variant makeClientDataSet(const QString &cls)
{
    auto c = std::make_shared<TClientDataSet>();
    c->LogChanges = true;   // scripts expect the change log on, as the classic component has it
    return kw::script::wrapDataSet(c, cls);
}

// Lets a call without a result serve as a method body, which must return a Variant. f runs before
// voidCall returns, which is why the lambdas below can capture i and h by reference. Exceptions
// pass straight through to the script.
Variant voidCall(const std::function<void()> &f)
{
    f();
    return Variant();
}

}  // namespace

// Registers the enumerations, then TFieldDefs, then TClientDataSet, so that each type name is
// introduced ahead of the declarations that mention it. The method bodies only check and convert
// arguments; the work is done by the engine's dataset.
void registerClientDataSetClass(TfsScript *s)
{
    enumeration(s, "TDataPacketFormat", "dfBinary, dfXML, dfXMLUTF8", false);
    // Registered with true, unlike its neighbours, because these options are combined: AddIndex
    // receives them as a bit mask.
    enumeration(s, "TIndexOptions", "ixPrimary, ixUnique, ixDescending, ixCaseInsensitive,ixExpression, ixNonMaintained", true);
    // The order matters. TFieldDefs.Add casts the script's number straight to the engine's
    // TFieldType, so a name inserted or moved here would create fields of another type.
    enumeration(s, "TFieldType",
                "ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD, ftDate, "
                "ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic, ftFmtMemo, "
                "ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString, ftLargeint, ftADT, "
                "ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant, ftInterface, ftIDispatch, ftGuid, "
                "ftTimeStamp, ftFMTBcd, ftFixedWideChar, ftWideMemo",
                false);

    TfsClassVariable *defs = kw::fsfunc::ClassRecord(s, QStringLiteral("TFieldDefs"), QStringLiteral("TPersistent"));
    kw::fsfunc::AddMembers(defs, "FsObjects.fielddefs", [defs] {
        // Returns the dataset's own FieldDefs by reference, not a copy, so Add and Clear act on
        // the dataset directly.
        auto defsOf = [](kw::VariantObject *i) -> TFieldDefs & {
            if (!i)
                raiseNil();
            return fsCast<ScriptFieldDefs>(i)->dataSet->FieldDefs;
        };
        method(defs, "procedure Add(const Name: string; DataType: TFieldType; Size: Integer = 0; Required: Boolean = False)",
               [defsOf](kw::VariantObject *i, TfsMethodHelper &h) {
                   // The type is kept as a 64-bit number until its range is checked, so a huge
                   // value cannot wrap into a valid type when cast. ftUnknown itself passes the
                   // check.
                   const qint64 type = h.asInt(1);
                   if (type < ftUnknown || type > ftWideMemo)
                       throw ScriptError(QStringLiteral("Неизвестный тип поля %1").arg(type));
                   // A repeated name is refused before Add, so the definitions stay as they were
                   // when this raises.
                   if (defsOf(i).IndexOf(h.asString(0)) >= 0)
                       throw ScriptError(QStringLiteral("Поле '%1' уже есть в описании набора данных").arg(h.asString(0)));
                   defsOf(i).Add(h.asString(0), TFieldType(type), int(h.asInt(2)), h.ParamCount() > 3 && h.asBool(3));
                   return Variant();
               });
        method(defs, "procedure Clear", [defsOf](kw::VariantObject *i, TfsMethodHelper &) {
            defsOf(i).Clear();
            return Variant();
        });
        property(defs, "Count", "Integer", [defsOf](kw::VariantObject *i) { return vInt(defsOf(i).Count()); });
    });

    TfsClassVariable *c = kw::fsfunc::ClassRecord(s, QStringLiteral("TClientDataSet"), QStringLiteral("TDataSet"),
                                                  [] { return toObject(makeClientDataSet(QStringLiteral("TClientDataSet"))); });
    kw::fsfunc::AddMembers(c, "FsObjects.clientdataset", [c] {
        // The incoming instance is ignored, since the new object is made here and returned as the
        // result.
        constructor(c, "constructor Create(AOwner: TComponent)", [](kw::VariantObject *, TfsMethodHelper &h) {
            return makeClientDataSet(constructedName(h, "TClientDataSet"));
        });
        method(c, "procedure AddIndex(const Name, Fields: string; Options: TIndexOptions; const DescFields: string = ''; const CaseInsFields: string = ''; const GroupingLevel: Integer = 0)",
               [](kw::VariantObject *i, TfsMethodHelper &h) {
                   // bits above the six options are ignored
                   const int options = int(h.asInt(2) & 63);
                   cds(i).AddIndex(h.asString(0), h.asString(1), options, h.asString(3), h.asString(4));
                   return Variant();
               });
        method(c, "procedure ApplyRange", [](kw::VariantObject *i, TfsMethodHelper &) { return voidCall([&] { cds(i).ApplyRange(); }); });
        method(c, "procedure CancelRange", [](kw::VariantObject *i, TfsMethodHelper &) { return voidCall([&] { cds(i).CancelRange(); }); });
        method(c, "procedure CreateDataSet", [](kw::VariantObject *i, TfsMethodHelper &) { return voidCall([&] { cds(i).CreateDataSet(); }); });
        method(c, "procedure CloneCursor(Source: TClientDataSet; Reset: Boolean; KeepSettings: Boolean = False)",
               [](kw::VariantObject *i, TfsMethodHelper &h) {
                   TClientDataSet *src = cdsArg(h, 0);
                   // A nil source is refused here because src is dereferenced in the CloneCursor
                   // call.
                   if (!src)
                       throw ScriptError(QStringLiteral("Не задан набор данных-источник"));
                   // KeepSettings counts as False when the script leaves it out.
                   cds(i).CloneCursor(*src, h.asBool(1), h.ParamCount() > 2 && h.asBool(2));
                   return Variant();
               });
        method(c, "procedure DeleteIndex(const Name: string)",
               [](kw::VariantObject *i, TfsMethodHelper &h) { return voidCall([&] { cds(i).DeleteIndex(h.asString(0)); }); });
        method(c, "procedure EditRangeEnd", [](kw::VariantObject *i, TfsMethodHelper &) { return voidCall([&] { cds(i).EditRangeEnd(); }); });
        method(c, "procedure EditRangeStart", [](kw::VariantObject *i, TfsMethodHelper &) { return voidCall([&] { cds(i).EditRangeStart(); }); });
        method(c, "procedure EmptyDataSet", [](kw::VariantObject *i, TfsMethodHelper &) { return voidCall([&] { cds(i).EmptyDataSet(); }); });
        // A dataset of scripts has no provider to fetch from or execute on.
        auto noProvider = [](kw::VariantObject *i, TfsMethodHelper &) -> Variant {
            // Called only for its checks: a nil, dead or wrong instance gets its own error ahead
            // of the one about the provider.
            cds(i);
            throw ScriptError(QStringLiteral("У набора данных нет поставщика данных"));
        };
        method(c, "procedure Execute", noProvider);
        method(c, "procedure RefreshRecord", noProvider);
        method(c, "function FindKey(const KeyValues: array of const): Boolean", [](kw::VariantObject *i, TfsMethodHelper &h) {
            return Variant(cds(i).FindKey(keyValues(h.Params(0))));
        });
        method(c, "procedure FindNearest(const KeyValues: array of const)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            return voidCall([&] { cds(i).FindNearest(keyValues(h.Params(0))); });
        });
        method(c, "procedure GetIndexNames(List: TStrings)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            // The names are fetched before the list is cleared, so a failure in the dataset leaves
            // the script's list intact.
            const QStringList names = cds(i).GetIndexNames();
            if (auto *l = stringsArg(h, 0)) {
                // Items and objects are cleared together, as leftover objects would otherwise be
                // paired with the new names. If no list is given, the call does nothing more.
                l->items.clear();
                l->objects.clear();
                for (const QString &n : names)
                    l->add(n);
            }
            return Variant();
        });
        method(c, "function GotoKey: Boolean", [](kw::VariantObject *i, TfsMethodHelper &) { return Variant(cds(i).GotoKey()); });
        method(c, "procedure GotoNearest", [](kw::VariantObject *i, TfsMethodHelper &) { return voidCall([&] { cds(i).GotoNearest(); }); });
        method(c, "procedure LoadFromFile(const FileName: string = '')",
               [](kw::VariantObject *i, TfsMethodHelper &h) { return voidCall([&] { cds(i).LoadFromFile(h.asString(0)); }); });
        method(c, "procedure LoadFromStream(Stream: TStream)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            TClientDataSet &d = cds(i);
            kw::script::ScriptStream *st = streamArg(h, 0);
            // Loads from the current position to the end, not from the start: with size 100 and
            // position 40, 60 bytes are read. A script that has just written the stream must
            // rewind it first.
            QByteArray bytes = st->read(st->size() - st->position());
            // QBuffer works on this array without owning it, so bytes is declared first and
            // outlives b.
            QBuffer b(&bytes);
            b.open(QIODevice::ReadOnly);
            d.LoadFromStream(b);
            return Variant();
        });
        method(c, "procedure MergeChangeLog", [](kw::VariantObject *i, TfsMethodHelper &) { return voidCall([&] { cds(i).MergeChangeLog(); }); });
        method(c, "procedure RevertRecord", [](kw::VariantObject *i, TfsMethodHelper &) { return voidCall([&] { cds(i).RevertRecord(); }); });
        method(c, "procedure SaveToFile(const FileName: string = ''; Format: TDataPacketFormat = dfBinary)",
               [](kw::VariantObject *i, TfsMethodHelper &h) {
                   return voidCall([&] { cds(i).SaveToFile(h.asString(0), packetFormat(h, 1)); });
               });
        method(c, "procedure SaveToStream(Stream: TStream; Format: TDataPacketFormat = dfBinary)",
               [](kw::VariantObject *i, TfsMethodHelper &h) {
                   TClientDataSet &d = cds(i);
                   kw::script::ScriptStream *st = streamArg(h, 0);
                   // The packet is built in memory and reaches the script's stream only after
                   // SaveToStream has returned, so an exception there leaves the stream unwritten.
                   // Nothing here rewinds the stream afterwards.
                   QBuffer b;
                   b.open(QIODevice::WriteOnly);
                   d.SaveToStream(b, packetFormat(h, 1));
                   st->write(b.data());
                   return Variant();
               });
        method(c, "procedure SetKey", [](kw::VariantObject *i, TfsMethodHelper &) { return voidCall([&] { cds(i).SetKey(); }); });
        method(c, "procedure SetRange(const StartValues, EndValues: array of const)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            // Both bounds go through keyValues, so each may be an array or a single value, and the
            // two lists may differ in length when they arrive at the dataset.
            return voidCall([&] { cds(i).SetRange(keyValues(h.Params(0)), keyValues(h.Params(1))); });
        });
        method(c, "procedure SetRangeEnd", [](kw::VariantObject *i, TfsMethodHelper &) { return voidCall([&] { cds(i).SetRangeEnd(); }); });
        method(c, "procedure SetRangeStart", [](kw::VariantObject *i, TfsMethodHelper &) { return voidCall([&] { cds(i).SetRangeStart(); }); });
        method(c, "function UndoLastChange(FollowChange: Boolean): Boolean", [](kw::VariantObject *i, TfsMethodHelper &h) {
            return Variant(cds(i).UndoLastChange(h.asBool(0)));
        });

        property(c, "ChangeCount", "Integer", [](kw::VariantObject *i) { return vInt(cds(i).ChangeCount()); });
        property(c, "Data", "OleVariant",
                 [](kw::VariantObject *i) {
                     // A closed dataset reads as Null, and only an open one yields packet bytes.
                     // The bytes come from XMLData, so Data and XMLData carry the same packet in
                     // two forms.
                     TClientDataSet &d = cds(i);
                     return d.Active() ? bytesToArray(d.XMLData()) : Variant::null();
                 },
                 [](kw::VariantObject *i, const Variant &v) {
                     TClientDataSet &d = cds(i);
                     // Matches the getter: Null or empty closes the dataset, so copying Data from
                     // a closed dataset closes the target too.
                     if (v.isEmptyOrNull())
                         d.Close();
                     else
                         d.setXMLData(arrayToBytes(v));
                 });
        property(c, "XMLData", "string",
                 [](kw::VariantObject *i) {
                     // A closed dataset reads as an empty string here, not as Null. The setter has
                     // no closing branch and hands all text, empty included, to setXMLData.
                     TClientDataSet &d = cds(i);
                     return d.Active() ? Variant(QString::fromUtf8(d.XMLData())) : Variant(QString());
                 },
                 [](kw::VariantObject *i, const Variant &v) { cds(i).setXMLData(toStr(v).toUtf8()); });
        property(c, "IndexFieldCount", "Integer", [](kw::VariantObject *i) { return vInt(cds(i).IndexFieldCount()); });
        property(c, "KeyExclusive", "Boolean", [](kw::VariantObject *i) { return Variant(cds(i).KeyExclusive()); },
                 [](kw::VariantObject *i, const Variant &v) { cds(i).setKeyExclusive(toBool(v)); });
        property(c, "KeyFieldCount", "Integer", [](kw::VariantObject *i) { return vInt(cds(i).KeyFieldCount()); },
                 [](kw::VariantObject *i, const Variant &v) { cds(i).setKeyFieldCount(int(toInt(v))); });
        property(c, "KeySize", "Word", [](kw::VariantObject *i) { return vInt(cds(i).KeySize()); });
        property(c, "LogChanges", "Boolean", [](kw::VariantObject *i) { return Variant(cds(i).LogChanges); },
                 [](kw::VariantObject *i, const Variant &v) { cds(i).LogChanges = toBool(v); });
        // published
        property(c, "FileName", "string", [](kw::VariantObject *i) { return Variant(cds(i).FileName); },
                 [](kw::VariantObject *i, const Variant &v) { cds(i).FileName = toStr(v); });
        property(c, "IndexName", "string", [](kw::VariantObject *i) { return Variant(cds(i).IndexName()); },
                 [](kw::VariantObject *i, const Variant &v) { cds(i).setIndexName(toStr(v)); });
        property(c, "IndexFieldNames", "string", [](kw::VariantObject *i) { return Variant(cds(i).IndexFieldNames()); },
                 [](kw::VariantObject *i, const Variant &v) { cds(i).setIndexFieldNames(toStr(v)); });
        property(c, "FieldDefs", "TFieldDefs", [](kw::VariantObject *i) {
            // Run for its checks alone, so that the cast on the next line meets a live instance
            // that does hold a client dataset.
            cds(i);
            // Each read makes a new wrapper, so two reads give different script objects, yet both
            // work on the definitions of the same dataset.
            auto defs = std::make_shared<ScriptFieldDefs>(fsCast<ScriptDataSet>(i)->dataSet);
            return newObject(defs);
        });
    });
}

}  // namespace kw::fsobj
