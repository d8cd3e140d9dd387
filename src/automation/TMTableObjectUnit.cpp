#include "automation/TMTableObjectUnit.h"

#include "app/StartUpUnit.h"
#include "automation/RovozA_TLB.h"
#include "automation/SRVDatasetUnit.h"
#include "automation/TolmarWHSSRVImplUnit.h"
#include "platform/dispatch/ComServer.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Application.h"
#include "refbooks/kwRefElementUnit.h"

using kw::DispatchKind;
using kw::TAutoArgs;
using kw::Variant;

namespace {

using Forward = std::function<Variant(TSRVWHSDataset &, const TAutoArgs &)>;

Variant none()
{
    return Variant();
}

// The standard forwarding: every ITMTable member handed to the dataset
// operation of the same name, with the pairings of the table objects.
void implementTable(kw::TAutoClass &c)
{
    using K = DispatchKind;
    const auto on = [&c](const char *name, K kind, Forward f) {
        c.implement(QString::fromLatin1(name), kind, [f = std::move(f)](kw::TAutoObject &self, const TAutoArgs &a) {
            return f(static_cast<TTMTableObject &>(self).DS(), a);
        });
    };
    using D = TSRVWHSDataset;
    using A = TAutoArgs;
    on("Srv", K::PropertyGet, [](D &d, const A &) { return Variant(std::shared_ptr<kw::VariantObject>(d.SRV())); });
    on("First", K::Method, [](D &d, const A &) { d.First(); return none(); });
    on("Last", K::Method, [](D &d, const A &) { d.Last(); return none(); });
    on("Next", K::Method, [](D &d, const A &) { d.Next(); return none(); });
    on("EOF", K::Method, [](D &d, const A &) { return Variant(d.Eof()); });
    on("BOF", K::Method, [](D &d, const A &) { return Variant(d.Bof()); });
    on("RecordCount", K::Method, [](D &d, const A &) { return Variant(d.RecordCount()); });
    on("FieldCount", K::Method, [](D &d, const A &) { return Variant(d.FieldCount()); });
    on("FindKey", K::Method, [](D &d, const A &) { return Variant(d.FindKey()); });
    on("FieldExists", K::Method, [](D &d, const A &a) { return Variant(d.FieldExists(a.text(0))); });
    on("ReadOnly", K::Method, [](D &d, const A &) { return Variant(d.ReadOnly); });
    on("AsString", K::PropertyGet, [](D &d, const A &) { return Variant(d.AsString()); });
    on("AsString", K::PropertyPut, [](D &d, const A &a) { d.SetAsString(a.text(0)); return none(); });
    on("AsInteger", K::PropertyGet, [](D &d, const A &) { return Variant(d.AsInteger()); });
    on("AsInteger", K::PropertyPut, [](D &d, const A &a) { d.SetAsInteger(a.integer(0)); return none(); });
    on("AsBool", K::PropertyGet, [](D &d, const A &) { return Variant(d.AsBool()); });
    on("AsBool", K::PropertyPut, [](D &d, const A &a) { d.SetAsBool(a.boolean(0)); return none(); });
    on("AsDateTime", K::PropertyGet, [](D &d, const A &) { return Variant(d.AsDateTime()); });
    on("AsDateTime", K::PropertyPut, [](D &d, const A &a) { d.SetAsDateTime(a.dateTime(0)); return none(); });
    on("AsFloat", K::PropertyGet, [](D &d, const A &) { return Variant(d.AsFloat()); });
    on("AsFloat", K::PropertyPut, [](D &d, const A &a) { d.SetAsFloat(a.real(0)); return none(); });
    on("Post", K::Method, [](D &d, const A &) { return Variant(double(d.Post())); });
    on("FieldName", K::PropertyGet, [](D &d, const A &) { return Variant(d.FieldName()); });
    on("FieldName", K::PropertyPut, [](D &d, const A &a) { d.SetFieldName(a.text(0)); return none(); });
    on("Exists", K::Method, [](D &d, const A &) { return Variant(d.Exists()); });
    on("Active", K::PropertyGet, [](D &d, const A &) { return Variant(d.Active()); });
    on("Active", K::PropertyPut, [](D &d, const A &a) { d.SetActive(a.boolean(0)); return none(); });
    on("RegdtFrom", K::PropertyGet, [](D &d, const A &) { return Variant(d.RegDTFrom()); });
    on("RegdtFrom", K::PropertyPut, [](D &d, const A &a) { d.SetRegDTFrom(a.dateTime(0)); return none(); });
    on("RegdtTo", K::PropertyGet, [](D &d, const A &) { return Variant(d.RegDTTo()); });
    on("RegdtTo", K::PropertyPut, [](D &d, const A &a) { d.SetRegDTTo(a.dateTime(0)); return none(); });
    on("RegdtFiltered", K::PropertyGet, [](D &d, const A &) { return Variant(d.RegDTFiltered()); });
    on("RegdtFiltered", K::PropertyPut, [](D &d, const A &a) { d.SetRegDTFiltered(a.boolean(0)); return none(); });
    on("Filter", K::PropertyGet, [](D &d, const A &) { return Variant(d.Filter()); });
    on("Filter", K::PropertyPut, [](D &d, const A &a) { d.SetFilter(a.text(0)); return none(); });
    on("Filtered", K::PropertyGet, [](D &d, const A &) { return Variant(d.Filtered()); });
    on("Filtered", K::PropertyPut, [](D &d, const A &a) { d.SetFiltered(a.boolean(0)); return none(); });
    on("Edit", K::Method, [](D &d, const A &) { d.Edit(); return none(); });
    on("FieldIndex", K::PropertyGet, [](D &d, const A &) { return Variant(d.FieldIndex()); });
    on("FieldIndex", K::PropertyPut, [](D &d, const A &a) { d.SetFieldIndex(a.integer(0)); return none(); });
    on("AsVariant", K::PropertyGet, [](D &d, const A &) { return ReadableVariant(d.AsVariant()); });
    on("AsVariant", K::PropertyPut, [](D &d, const A &a) { d.SetAsVariant(a[0]); return none(); });
    on("ClearKeys", K::Method, [](D &d, const A &) { d.ClearKeys(); return none(); });
    on("KeyCount", K::Method, [](D &d, const A &) { return Variant(d.KeyCount()); });
    on("SetKey", K::Method, [](D &d, const A &a) { d.SetKey(a.text(0), a[1]); return none(); });
    on("GetKey", K::Method, [](D &d, const A &a) { return ReadableVariant(d.GetKey(a.text(0))); });
    on("Sort", K::Method, [](D &d, const A &a) { d.Sort(a.text(0)); return none(); });
    on("IsInserting", K::Method, [](D &d, const A &) { return Variant(d.IsInserting()); });
    on("IsEditing", K::Method, [](D &d, const A &) { return Variant(d.IsEditing()); });
    on("Cancel", K::Method, [](D &d, const A &) { d.Cancel(); return none(); });
    on("Delete", K::Method, [](D &d, const A &) { d.Delete(); return none(); });
    on("Insert", K::Method, [](D &d, const A &) { d.Insert(); return none(); });
    on("GetRecord", K::Method, [](D &d, const A &) { return ReadableVariant(d.GetRecord()); });
    on("SetRecord", K::Method, [](D &d, const A &a) { d.SetRecord(a[0]); return none(); });
    on("GetFieldNames", K::Method, [](D &d, const A &) { return Variant(d.GetFieldNames()); });
    on("GetData", K::Method, [](D &d, const A &) { return BytesVariant(d.GetData()); });
    on("Clear", K::Method, [](D &d, const A &) { d.Clear(); return none(); });
    on("FieldNamesForUpdate", K::PropertyGet, [](D &d, const A &) { return Variant(d.FieldNamesForUpdate()); });
    on("FieldNamesForUpdate", K::PropertyPut, [](D &d, const A &a) { d.SetFieldNamesForUpdate(a.text(0)); return none(); });
    on("SetKeys", K::Method, [](D &d, const A &a) { d.SetKeys(a.text(0), a[1]); return none(); });
    on("SetRecordFU", K::Method, [](D &d, const A &a) { d.SetRecordFU(a[0]); return none(); });
    on("GetRecordFU", K::Method, [](D &d, const A &) { return ReadableVariant(d.GetRecordFU()); });
    on("Update", K::Method, [](D &d, const A &a) { return Variant(double(d.Update(a[0]))); });
    on("CurrentKeysInit", K::Method, [](D &d, const A &a) { return Variant(d.CurrentKeysInit(a.text(0), QString(), false)); });
    on("CurrentKeysCheck", K::Method, [](D &d, const A &) { d.CurrentKeysCheck(); return none(); });
    on("CurrentKeysCheckWP", K::Method, [](D &d, const A &a) { d.CurrentKeysCheckWP(a[0]); return none(); });
    on("CurrentKeysDeleteNotUsed", K::Method, [](D &d, const A &) { return Variant(d.CurrentKeysDeleteNotUsed()); });
    on("CurrentKeysUpdateNotUsed", K::Method, [](D &d, const A &) { return Variant(d.CurrentKeysUpdateNotUsed(QString())); });
    on("SaveToBDE", K::Method, [](D &d, const A &a) { d.SaveTOBDE(a.text(0), a.text(1), a.boolean(2)); return none(); });
    on("SaveToADO", K::Method, [](D &d, const A &a) { d.SaveToADO(a.text(0), a.text(1), a.boolean(2)); return none(); });
    on("SaveToTXT", K::Method, [](D &d, const A &a) { d.SaveToTXT(a.text(0), a.text(1)); return none(); });
    on("SaveToXML", K::Method, [](D &d, const A &a) { d.SaveToXML(a.text(0)); return none(); });
    on("SaveToExcel", K::Method, [](D &d, const A &a) { d.SaveToExcel(a.text(0)); return none(); });
    on("SaveToVarArray", K::Method, [](D &d, const A &) { return ReadableVariant(d.SaveToVarARRAY(true)); });
    on("SaveToString", K::Method, [](D &d, const A &a) { return Variant(d.SaveToString(a.text(0))); });
    on("IsNull", K::Method, [](D &d, const A &) { return Variant(d.IsNull()); });
    on("SaveToVarArray1", K::Method, [](D &d, const A &) { return ReadableVariant(d.SaveToVarARRAY(false)); });
}

}  // namespace

TTMTableObject::TTMTableObject(const kw::TAutoClass &AutoClass)
    : TAutoObject(AutoClass)
{
}

TTMTableObject::~TTMTableObject() = default;

void TTMTableObject::Initialize()
{
    TAutoObject::Initialize();
    Dataset = std::make_unique<TSRVWHSDataset>();
}

TSRVWHSDataset &TTMTableObject::DS() const
{
    if (!Dataset)
        throw kw::Exception(QStringLiteral("Объект %1 не инициализирован").arg(progId()));
    return *Dataset;
}

void TTMTableObject::SetEditable(const QString &UpdateTable, const QString &KeyFields)
{
    DS().ReadOnly = false;
    DS().SetUpdateTableName(UpdateTable);
    DS().SetKeyFields(KeyFields);
}

void TTMTableObject::Reopen(const QString &ParamName, const kw::Variant &Value)
{
    TSRVWHSDataset &d = DS();
    d.Close();
    d.SetParam(ParamName, Value);
    d.SetActive(true);
}

const kw::TAutoClass &TTMTableObject::BaseClass()
{
    static const kw::TAutoClass *cls = [] {
        auto *c = new kw::TAutoClass(RovozA::Library(), QStringLiteral("TMTable"));
        implementTable(*c);
        return c;
    }();
    return *cls;
}

kw::TAutoClass *TTMTableObject::TableClass(const QString &CoClass)
{
    return new kw::TAutoClass(RovozA::Library(), CoClass, &BaseClass());
}

double TTMTableObject::PickWithElement(TkwRefElement &Element, const std::function<void(qint64 ChosenID)> &Chosen)
{
    double id = 0;
    if (Element.SelectDialog()) {
        bool ok = false;
        qint64 n = Element.ID().trimmed().toLongLong(&ok);
        if (!ok)
            n = 0;
        if (Chosen)
            Chosen(n);
        id = double(n);
    }
    // Started by a client: the windows give way to the client's.
    if (IsStartedForAutomation())
        kw::widgets::minimizeApplication();
    return id;
}

void RegisterAutoObjectFactory(const kw::TAutoClass &AutoClass, std::function<std::shared_ptr<kw::TAutoObject>()> Create)
{
    kw::ComServer().RegisterFactory(std::make_shared<kw::TAutoObjectFactory>(AutoClass, std::move(Create)));
}

Variant ReadableVariant(const Variant &Value)
{
    if (Value.isArray()) {
        kw::VarArray a = Value.array();
        if (a.dimCount() == 2) {
            for (int i = a.lowBound(1); i <= a.highBound(1); ++i)
                for (int j = a.lowBound(2); j <= a.highBound(2); ++j)
                    a.at(i, j) = ReadableVariant(a.at(i, j));
        } else if (a.dimCount() == 1) {
            for (int i = a.lowBound(1); i <= a.highBound(1); ++i)
                a.at(i) = ReadableVariant(a.at(i));
        }
        return Variant(std::move(a));
    }
    if (Value.isObject()) {
        const auto object = Value.object();
        if (!std::dynamic_pointer_cast<kw::TAutoObject>(object))
            return Variant(object->className());
    }
    return Value;
}

Variant BytesVariant(const QByteArray &Bytes)
{
    kw::VarArray a(0, int(Bytes.size()) - 1);
    for (int i = 0; i < Bytes.size(); ++i)
        a.at(i) = Variant(int(quint8(Bytes[i])));
    return Variant(std::move(a));
}
