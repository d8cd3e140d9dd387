/*
 * Gives scripts the types TDataSet and TField by registering their members as lambdas that unwrap
 * the script instance and forward to the C++ dataset or field. A dataset enters a script through
 * wrapDataSet as a ScriptDataSet and comes back to C++ through dataSetOf, while fields leave it as
 * ScriptField objects built by fieldValue. Both wrappers share ownership of the dataset, so a
 * field held by a script holds its dataset too. The names exist for a script only once
 * fillDataSetClasses has run on it.
 */
#include "platform/script/DataSetClasses.h"

#include "platform/script/ClassRegistration.h"

namespace kw::script {

namespace {

// Returns the wrapper rather than the dataset, because fieldValue needs the shared_ptr inside it
// and not just a reference.
ScriptDataSet *scriptDataSet(kw::VariantObject *inst)
{
    return fsSelf<ScriptDataSet>(inst);
}

// Dereferences without a test, so a ScriptDataSet must hold a dataset. wrapDataSet keeps that rule
// by returning Null for a null pointer instead of wrapping it.
TDataSet &ds(kw::VariantObject *inst) { return *scriptDataSet(inst)->dataSet; }

// The field pointer is not owned by the wrapper. The shared_ptr next to it keeps the dataset
// alive, but the pointer is good only as long as that dataset keeps this field object.
TField &fld(kw::VariantObject *inst)
{
    return *fsSelf<ScriptField>(inst)->field;
}

// Builds a new wrapper on each call, so reading the same field twice gives two script objects over
// one TField. A null field becomes Null, which is how an unsuccessful FindField reaches the
// script.
Value fieldValue(kw::VariantObject *inst, TField *f)
{
    if (!f)
        return Value::null();
    auto o = std::make_shared<ScriptField>(scriptDataSet(inst)->dataSet, f);
    return Value(std::shared_ptr<kw::VariantObject>(o));
}

using detail::meth;
using detail::prop;

} // namespace

Value wrapDataSet(const std::shared_ptr<TDataSet> &d, const QString &className)
{
    if (!d)
        return Value::null();
    auto o = std::make_shared<ScriptDataSet>(d, className);
    // The object gets its handle before the value leaves this function; dataSetOf later consults
    // the same ObjectHandles when the value comes back.
    ObjectHandles::handleOf(o);
    return Value(std::shared_ptr<kw::VariantObject>(o));
}

// The result is a bare pointer without a share in the dataset, so the caller must keep the value,
// or another owner, for as long as it uses the pointer.
TDataSet *dataSetOf(const Value &v)
{
    auto o = toObject(v);
    if (!o)
        return nullptr;
    // Runs ahead of the cast and of the read of dataSet, so the object's contents are not touched
    // until the check has passed.
    ObjectHandles::checkAlive(o.get());
    return fsCast<ScriptDataSet>(o.get())->dataSet.get();
}

void fillDataSetClasses(TfsScript &s)
{
    // The State property returns the C++ state as a plain integer, so these names have to stand in
    // the order of the enum's values.
    s.AddEnum(QStringLiteral("TDataSetState"),
              QStringLiteral("dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey,dsCalcFields, dsFilter, dsNewValue, "
                             "dsOldValue, dsCurValue, dsBlockRead,dsInternalCalc, dsOpening"));
    // Locate turns the script's set into TLocateOptions through an integer, so the order of these
    // names has to agree with the bits of the C++ type.
    s.AddEnumSet(QStringLiteral("TLocateOptions"), QStringLiteral("loCaseInsensitive, loPartialKey"));

    TfsClassVariable *d = s.AddClass(QStringLiteral("TDataSet"), QStringLiteral("TComponent"));
    // MethodBody must return a Value, so the procedures hand back an empty one after forwarding
    // the call.
    meth(d, "procedure Open", [](kw::VariantObject *i, TfsMethodHelper &) { ds(i).Open(); return Value(); });
    meth(d, "procedure Close", [](kw::VariantObject *i, TfsMethodHelper &) { ds(i).Close(); return Value(); });
    meth(d, "procedure First", [](kw::VariantObject *i, TfsMethodHelper &) { ds(i).First(); return Value(); });
    meth(d, "procedure Last", [](kw::VariantObject *i, TfsMethodHelper &) { ds(i).Last(); return Value(); });
    meth(d, "procedure Next", [](kw::VariantObject *i, TfsMethodHelper &) { ds(i).Next(); return Value(); });
    meth(d, "procedure Prior", [](kw::VariantObject *i, TfsMethodHelper &) { ds(i).Prior(); return Value(); });
    meth(d, "function MoveBy(Distance: Integer): Integer", [](kw::VariantObject *i, TfsMethodHelper &h) {
        return Value(ds(i).MoveBy(int(h.asInt(0))));
    });
    meth(d, "procedure Append", [](kw::VariantObject *i, TfsMethodHelper &) { ds(i).Append(); return Value(); });
    meth(d, "procedure Insert", [](kw::VariantObject *i, TfsMethodHelper &) { ds(i).Insert(); return Value(); });
    meth(d, "procedure Edit", [](kw::VariantObject *i, TfsMethodHelper &) { ds(i).Edit(); return Value(); });
    meth(d, "procedure Post", [](kw::VariantObject *i, TfsMethodHelper &) { ds(i).Post(); return Value(); });
    meth(d, "procedure Cancel", [](kw::VariantObject *i, TfsMethodHelper &) { ds(i).Cancel(); return Value(); });
    meth(d, "procedure Delete", [](kw::VariantObject *i, TfsMethodHelper &) { ds(i).Delete(); return Value(); });
    meth(d, "procedure DisableControls", [](kw::VariantObject *i, TfsMethodHelper &) { ds(i).DisableControls(); return Value(); });
    meth(d, "procedure EnableControls", [](kw::VariantObject *i, TfsMethodHelper &) { ds(i).EnableControls(); return Value(); });
    meth(d, "function IsEmpty: Boolean", [](kw::VariantObject *i, TfsMethodHelper &) { return Value(ds(i).IsEmpty()); });
    // Arguments are taken by position as in the declaration: 0 is KeyFields, 1 is KeyValues and 2
    // the options. KeyValues goes through as the Variant itself, unconverted, so its type is left
    // for the dataset to interpret.
    meth(d, "function Locate(const KeyFields: string; const KeyValues: Variant; Options: TLocateOptions): Boolean",
         [](kw::VariantObject *i, TfsMethodHelper &h) {
             return Value(ds(i).Locate(h.asString(0), h.Params(1), TLocateOptions(h.asInt(2))));
         });
    meth(d, "function Lookup(const KeyFields: string; const KeyValues: Variant; const ResultFields: string): Variant",
         [](kw::VariantObject *i, TfsMethodHelper &h) { return ds(i).Lookup(h.asString(0), h.Params(1), h.asString(2)); });
    // FieldByName yields a reference, so a field object always results when it returns. FindField
    // below yields a pointer that may be null, and the script then receives Null to test for.
    meth(d, "function FieldByName(const FieldName: string): TField", [](kw::VariantObject *i, TfsMethodHelper &h) {
        return fieldValue(i, &ds(i).FieldByName(h.asString(0)));
    });
    meth(d, "function FindField(const FieldName: string): TField", [](kw::VariantObject *i, TfsMethodHelper &h) {
        return fieldValue(i, ds(i).FindField(h.asString(0)));
    });
    prop(d, "Active", "Boolean", [](kw::VariantObject *i) { return Value(ds(i).Active()); },
         [](kw::VariantObject *i, const Value &v) { ds(i).setActive(toBool(v)); });
    // Without a setter argument the property is registered for reading only; the same holds for
    // the other properties here that pass a single lambda.
    prop(d, "Eof", "Boolean", [](kw::VariantObject *i) { return Value(ds(i).Eof()); });
    prop(d, "Bof", "Boolean", [](kw::VariantObject *i) { return Value(ds(i).Bof()); });
    prop(d, "RecordCount", "Integer", [](kw::VariantObject *i) { return Value(ds(i).RecordCount()); });
    prop(d, "RecNo", "Integer", [](kw::VariantObject *i) { return Value(ds(i).RecNo()); },
         [](kw::VariantObject *i, const Value &v) { ds(i).setRecNo(int(toInt(v))); });
    prop(d, "State", "TDataSetState", [](kw::VariantObject *i) { return Value(int(ds(i).State())); });
    prop(d, "FieldCount", "Integer", [](kw::VariantObject *i) { return Value(ds(i).FieldCount()); });
    prop(d, "Modified", "Boolean", [](kw::VariantObject *i) { return Value(ds(i).Modified()); });
    prop(d, "Filter", "string", [](kw::VariantObject *i) { return Value(ds(i).Filter()); },
         [](kw::VariantObject *i, const Value &v) { ds(i).setFilter(toStr(v)); });
    prop(d, "Filtered", "Boolean", [](kw::VariantObject *i) { return Value(ds(i).Filtered()); },
         [](kw::VariantObject *i, const Value &v) { ds(i).setFiltered(toBool(v)); });
    d->AddIndexProperty(QStringLiteral("Fields"), QStringLiteral("Integer"), QStringLiteral("TField"),
                        [](kw::VariantObject *i, TfsClassVariable *, const QString &, TfsMethodHelper &h) {
                            const qint64 n = h.asInt(0);
                            // The index is tested as a 64-bit number before it is narrowed to int;
                            // otherwise 4294967296 would turn into 0 and pass. With three fields,
                            // 0 to 2 are accepted and 3 raises ERangeError.
                            if (n < 0 || n >= ds(i).FieldCount())
                                throw ScriptError(QStringLiteral("Индекс списка вне диапазона (%1)").arg(n),
                                                  QStringLiteral("ERangeError"));
                            return fieldValue(i, ds(i).Fields(int(n)));
                        },
                        true);
    // One body serves both directions: a write arrives with a name ending in ".SET" and carries
    // the new value as parameter 1, after the field name in parameter 0. A read has just the field
    // name. Both go through FieldByName, so reads and writes treat an unknown name alike.
    d->AddDefaultProperty(QStringLiteral("FieldValues"), QStringLiteral("string"), QStringLiteral("Variant"),
                          [](kw::VariantObject *i, TfsClassVariable *, const QString &name, TfsMethodHelper &h) {
                              TField &f = ds(i).FieldByName(h.asString(0));
                              if (name.endsWith(QLatin1String(".SET"))) {
                                  f.setAsVariant(h.Params(1));
                                  return Value();
                              }
                              return f.AsVariant();
                          });

    TfsClassVariable *f = s.AddClass(QStringLiteral("TField"), QStringLiteral("TComponent"));
    prop(f, "FieldName", "string", [](kw::VariantObject *i) { return Value(fld(i).FieldName()); });
    prop(f, "DataType", "Integer", [](kw::VariantObject *i) { return Value(qint32(fld(i).DataType())); });
    // Value and AsVariant are two names for the same accessors, so a change to one belongs in the
    // other as well.
    prop(f, "Value", "Variant", [](kw::VariantObject *i) { return fld(i).AsVariant(); },
         [](kw::VariantObject *i, const Value &v) { fld(i).setAsVariant(v); });
    prop(f, "AsVariant", "Variant", [](kw::VariantObject *i) { return fld(i).AsVariant(); },
         [](kw::VariantObject *i, const Value &v) { fld(i).setAsVariant(v); });
    prop(f, "AsString", "string", [](kw::VariantObject *i) { return Value(fld(i).AsString()); },
         [](kw::VariantObject *i, const Value &v) { fld(i).setAsString(toStr(v)); });
    // Reading uses AsInteger, but writing goes through setAsLargeInt, so a 64-bit script value is
    // not narrowed on its way to the field.
    prop(f, "AsInteger", "Integer", [](kw::VariantObject *i) { return Value(fld(i).AsInteger()); },
         [](kw::VariantObject *i, const Value &v) { fld(i).setAsLargeInt(toInt(v)); });
    prop(f, "AsFloat", "Double", [](kw::VariantObject *i) { return Value(fld(i).AsFloat()); },
         [](kw::VariantObject *i, const Value &v) { fld(i).setAsFloat(toFloat(v)); });
    prop(f, "AsCurrency", "Currency", [](kw::VariantObject *i) { return Value(fld(i).AsCurrency()); },
         [](kw::VariantObject *i, const Value &v) { fld(i).setAsCurrency(v.toCurrency()); });
    prop(f, "AsBoolean", "Boolean", [](kw::VariantObject *i) { return Value(fld(i).AsBoolean()); },
         [](kw::VariantObject *i, const Value &v) { fld(i).setAsBoolean(toBool(v)); });
    // A TDateTime is a count of days with the time as the fraction, so a script number ending in
    // .25 stands for 06:00 on that day.
    prop(f, "AsDateTime", "TDateTime", [](kw::VariantObject *i) { return Value(fld(i).AsDateTime()); },
         [](kw::VariantObject *i, const Value &v) { fld(i).setAsDateTime(kw::TDateTime(toFloat(v))); });
    prop(f, "IsNull", "Boolean", [](kw::VariantObject *i) { return Value(fld(i).IsNull()); });
    prop(f, "Text", "string", [](kw::VariantObject *i) { return Value(fld(i).DisplayText()); });
    prop(f, "DisplayText", "string", [](kw::VariantObject *i) { return Value(fld(i).DisplayText()); });
    // Reads call DisplayName() while writes set the DisplayLabel member, so the text read back is
    // what DisplayName() makes of the label.
    prop(f, "DisplayLabel", "string", [](kw::VariantObject *i) { return Value(fld(i).DisplayName()); },
         [](kw::VariantObject *i, const Value &v) { fld(i).DisplayLabel = toStr(v); });
    prop(f, "Size", "Integer", [](kw::VariantObject *i) { return Value(fld(i).Size()); });
    prop(f, "Index", "Integer", [](kw::VariantObject *i) { return Value(fld(i).Index()); });
    prop(f, "Visible", "Boolean", [](kw::VariantObject *i) { return Value(fld(i).Visible); },
         [](kw::VariantObject *i, const Value &v) { fld(i).Visible = toBool(v); });
    prop(f, "ReadOnly", "Boolean", [](kw::VariantObject *i) { return Value(fld(i).ReadOnly); },
         [](kw::VariantObject *i, const Value &v) { fld(i).ReadOnly = toBool(v); });
    meth(f, "procedure Clear", [](kw::VariantObject *i, TfsMethodHelper &) { fld(i).Clear(); return Value(); });
}

} // namespace kw::script
