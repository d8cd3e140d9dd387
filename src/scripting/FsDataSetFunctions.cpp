// The script module of dataset tools: table files read into client datasets
// (with the reading dialog, from a preset or from explicit parameters), copying
// between datasets with the column-mapping dialog, saving datasets to Excel,
// text and strings, appending, and datasets read into variant arrays.
#include "scripting/FsFuncUnit.h"
#include "scripting/FsObjectClasses.h"
#include "scripting/FsObjectClassesPrivate.h"

#include "core/kwStringUtils.h"
#include "grids/ReadTableUnit.h"
#include "grids/kwClientDataSetReaders.h"
#include "grids/kwCopyTable2TableUnit.h"
#include "grids/kwDBDataSet.h"
#include "grids/kwSaveTableToExcel8Unit.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/script/DataSetClasses.h"
#include "platform/script/ScriptValue.h"

#include <QHash>

#include <algorithm>
#include <functional>
#include <optional>

namespace {

using kw::Variant;
using kw::fsfunc::FsDeclaration;
using kw::script::ScriptError;
using kw::script::ScriptStringList;

// Each entry needs a handler in handlers() under the same name in capitals, and the handler reads
// parameters by their position here, so moving a parameter means renumbering there. Defaults are
// written twice, here and in the handler, and must agree. The kw delimiter of the raw strings lets
// the declarations contain brackets and quotes freely.
const FsDeclaration kDataSetDeclarations[] = {
    {R"kw(function ReadTable(pCDS :TClientDataset; const pFileName: string = ''; const pIDFieldName: string = ''; const pDopFieldName :string = '';const SessionVarName :string=''; const StoredVariantName :string = ''): boolean)kw", R"kw(DB(Dovral))kw", R"kw(Читать таблицу из другого датасета)kw"},
    {R"kw(function ReadTable1(pCDS :TClientDataset; const pFileName: string; const pIDFieldName: string; const pDopFieldName :string;const SessionVarName :string; var StoredVariantName :string): boolean)kw", R"kw(DB(Dovral))kw", R"kw(Читать таблицу из другого датасета (с указанием предустановки))kw"},
    {R"kw(function ReadTableFromParams(pCDS :TclientDataset; pFilename :string; StoredVariantName :string; pIDFieldName :string = ''; pDopFieldName :string = ''; pDriver :integer = 0; pDecode :integer = 0; pDecodeDBF : integer = 0; pNoHeader :boolean = false; pMissRows :integer = 0; pMissRowsToString :string = ''; pCheckTab :boolean = false; pDelimiter :string = '';  pNoCSVAlgoritm :boolean = false; pNullF :boolean = false; pNullFNum :integer = 0; pNoString :string = ''; pStopField :string = ''; UseFormatCells :TXLSFormatCells = xfcDefault) :boolean)kw", R"kw(DB(Dovral))kw", R"kw(Читать таблицу из другого датасета без диалога с указанием предустановки, либо параметров. Если предустановка указана, то параметры инициализируются из нее)kw"},
    {R"kw(function CopyTab2Tab(pSource: TDataSet; pDestination: TComponent;Mappings :TStrings; ClearBefore :Boolean;  var StoredVariant :string): boolean)kw", R"kw(DB(Dovral))kw", R"kw(Copy table with mapping dialog )kw"},
    {R"kw(procedure SaveDatasetToExcel(FileName: string; Dataset: TDataSet; Fields :TStrings = nil; WF: TMyWait = nil; ShowResult :boolean = false; p0asNULL :boolean = False; UseOle :Boolean = false; UseOldNativeMethod :boolean = false))kw", R"kw(DB(Dovral))kw", R"kw(Сохранить датасет в excel-файле с указанным именем)kw"},
    {R"kw(procedure SaveDatasetToExcel1(FileName: string; Dataset: TDataSet; Fields :string; WF: TMyWait = nil; ShowResult :boolean = false; p0asNULL :boolean = False; UseOle :Boolean = false; UseOldNativeMethod :boolean = false))kw", R"kw(DB(Dovral))kw", R"kw(Сохранить датасет в excel-файле с указанным именем)kw"},
    {R"kw(procedure SaveDatasetToTxt(FileName: string; Dataset: TDataSet; Fields :TStrings = nil; p0AsNull: Boolean = false; Delimiter :string=''; ShowDialog :Boolean = False; WF :TMyWait = nil))kw", R"kw(DB(Dovral))kw", R"kw(Функция сохраняет любой TDataset в текстовый файл.)kw"},
    {R"kw(procedure SaveDatasetToTxt1(FileName: string; Dataset: TDataSet; Fields :string; p0AsNull: Boolean = false; Delimiter :string=''; ShowDialog :Boolean = False; WF :TMyWait = nil))kw", R"kw(DB(Dovral))kw", R"kw(Функция сохраняет любой TDataset в текстовый файл.)kw"},
    {R"kw(function SaveDatasetToString(Dataset: TDataSet; Fields :TStrings = nil; p0AsNull: Boolean = true; Delimiter :string=''; ShowDialog :Boolean = False; WF :TMyWait = nil) :string)kw", R"kw(DB(Dovral))kw", R"kw(Функция сохраняет любой TDataset в строку (строки разделены разделителями, поля-  табуляцией).)kw"},
    {R"kw(function SaveDatasetToString1(Dataset: TDataSet; Fields :string; p0AsNull: Boolean = true; Delimiter :string=''; ShowDialog :Boolean = False; WF :TMyWait = nil) :string)kw", R"kw(DB(Dovral))kw", R"kw(Функция сохраняет любой TDataset в строку (строки разделены разделителями, поля-  табуляцией).)kw"},
    {R"kw(function ReadDataSetToArray(SourceDataset :TDataSet;ColumnsFirst :Boolean=true;  const Fields :string = '') :Variant)kw", R"kw(DB(Dovral))kw", R"kw(Функция считывает любой TDataset в вариантный массив данных.)kw"},
    {R"kw(procedure ReadDataSet(DestinationCDS :TClientDataSet; SourceDataSet :TDataSet; UseGetRecords :boolean = false))kw", R"kw(DB(Dovral))kw", R"kw(Читаем таблицу из Excel)kw"},
    {R"kw(procedure TableAppend(ResultTable: Tdataset; Source: TDataSet; p0asNULL: boolean = False; Fields: string=''; UseProgress :Boolean =false; KeyFields: string=''))kw", R"kw(DB(Dovral))kw", R"kw(Функция сохраняет любой TDataset в другой, используя добавление.)kw"},
    {R"kw(function ReadTXT(const DestinationCDS :TClientDataset;const SourceFileName: string;const Delimiter: string = #09; const FieldNames: boolean = True;const MissStrings: string = '';const Conversion: ConversionTypes = ctNone;const NullF: Boolean = false;const NullFNum: Integer = 1;const NoCSVAlgoritm: boolean = false;const MissRows: integer = 0;const MissRowsToString :string = '';const StopField :string = ''): boolean)kw", R"kw(DB(Dovral))kw", R"kw(Читаем таблицу из текста)kw"},
    {R"kw(function ReadTXTList(const DestinationCDS :TClientDataset;const SourceData: TStrings;const Delimiter: string = #09;const FieldNames: boolean = True;const MissStrings: string = '';const Conversion: ConversionTypes = ctNone;const NullF: Boolean = false;const NullFNum: Integer = 1;const NoCSVAlgoritm: boolean = false;const MissRows: integer = 0;const MissRowsToString :string = '';const StopField :string = ''): boolean)kw", R"kw(DB(Dovral))kw", R"kw(Читаем таблицу из списка строк)kw"},
    {R"kw(function ReadXML(DestinationCDS :TClientDataset; SourceFileName: string): Boolean)kw", R"kw(DB(Dovral))kw", R"kw(Читаем таблицу из XML)kw"},
    {R"kw(function ReadXLS(const DestinationCDS :TClientDataset;const SourceFileName: string; UseOLE :Boolean = false; UseFirstRowAsFieldNames :Boolean = true; MissRows :integer = 0;UseOLDMethodForOLE :boolean = false; const MissRowsToString :string = '';const StopField :string = ''; ShowWait :boolean = true; WaitForm :TmyWait = nil; CanStop :boolean = false; UseFormatCells :TXLSFormatCells = xfcDefault; SheetName :string = ''): boolean)kw", R"kw(DB(Dovral))kw", R"kw(Читаем таблицу из Excel)kw"},
};

using Handler = std::function<Variant(TfsMethodHelper &)>;

// The count is tested first, so Params(i) is not touched beyond the end. An argument passed as
// empty or null counts as left out and gets the default.
bool given(TfsMethodHelper &h, int i)
{
    return h.ParamCount() > i && !h.Params(i).isEmptyOrNull();
}

// For example str(h, 2, "\t") gives a tab when the third argument is missing; without a stated
// default the result is an empty string.
QString str(TfsMethodHelper &h, int i, const QString &dflt = QString())
{
    return given(h, i) ? h.asString(i) : dflt;
}

// The default is passed by the caller because it differs between functions: p0AsNull is false for
// text files but true for strings.
bool flag(TfsMethodHelper &h, int i, bool dflt)
{
    return given(h, i) ? h.asBool(i) : dflt;
}

// The script's integer is narrowed to int, the type the reading routines take.
int num(TfsMethodHelper &h, int i, int dflt)
{
    return given(h, i) ? int(h.asInt(i)) : dflt;
}

// May return null for nil. The count isn't tested, so use it only for parameters declared without
// a default.
TDataSet *dataSet(TfsMethodHelper &h, int i)
{
    return kw::script::dataSetOf(h.Params(i));
}

// A dataset the routine cannot work without.
TDataSet &requiredDataSet(TfsMethodHelper &h, int i)
{
    TDataSet *d = dataSet(h, i);
    if (!d)
        throw ScriptError(QStringLiteral("Не задан набор данных"));
    return *d;
}

// Readers fill a client dataset, so two mistakes are told apart: nil gives the message about a
// missing dataset, and a dataset of another class gives EInvalidCast.
TClientDataSet &clientDataSet(TfsMethodHelper &h, int i)
{
    TDataSet *d = dataSet(h, i);
    if (!d)
        throw ScriptError(QStringLiteral("Не задан набор данных"));
    auto *c = dynamic_cast<TClientDataSet *>(d);
    // The code relies on raiseError not returning, since the pointer is dereferenced right after
    // it.
    if (!c)
        kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
    return *c;
}

// A string list argument as a list (nullopt for nil).
std::optional<QStringList> listArg(TfsMethodHelper &h, int i)
{
    // An omitted list and a nil one give the same nullopt. An existing but empty list is returned
    // as an empty list, and the routines can tell the two apart.
    if (h.ParamCount() <= i)
        return std::nullopt;
    auto obj = kw::script::toObject(h.Params(i));
    if (!obj)
        return std::nullopt;
    // Has to come before the cast and the read of items, which both use the object.
    kw::script::ObjectHandles::checkAlive(obj.get());
    // The items are copied, so the routine works on its own list and the script's list isn't
    // changed through it.
    return fsCast<ScriptStringList>(obj.get())->items;
}

// Null means that the script supplied no wait window, either by leaving the argument out or by
// passing none.
TMyWait *waitArg(TfsMethodHelper &h, int i)
{
    return h.ParamCount() > i ? kw::script::ScriptWaitOf(h.Params(i)) : nullptr;
}

// Keeps the number within the three names of the enum, 0 to 2, before the cast: -1 becomes
// xfcDefault and 5 becomes xfcFormat.
TXLSFormatCells formatCells(TfsMethodHelper &h, int i)
{
    return TXLSFormatCells(std::clamp(num(h, i, 0), 0, 2));
}

// Built at the first call and then shared by all scripts, which works because no handler captures
// anything: all it needs comes in through the helper. Lookup is case-sensitive, so keys must be
// written in capitals.
const QHash<QString, Handler> &handlers()
{
    static const QHash<QString, Handler> table = [] {
        QHash<QString, Handler> t;
        // Runs the same routine as READTABLE1; only the treatment of the preset name differs.
        t.insert(QStringLiteral("READTABLE"), [](TfsMethodHelper &h) {
            // the dialog starts from the preset given (the chosen one is not handed back)
            QString variant = str(h, 5);
            return Variant(ReadTable1(&clientDataSet(h, 0), str(h, 1), str(h, 2), str(h, 3), str(h, 4), variant));
        });
        t.insert(QStringLiteral("READTABLE1"), [](TfsMethodHelper &h) {
            // A local copy is needed because the routine takes the name by reference and may
            // replace it.
            QString variant = str(h, 5);
            const bool ok = ReadTable1(&clientDataSet(h, 0), str(h, 1), str(h, 2), str(h, 3), str(h, 4), variant);
            // Hands the name back to the script's var parameter. This happens after the routine
            // has returned and whatever its result, so it is written on false as well.
            h.SetParam(5, Variant(variant));
            return Variant(ok);
        });
        // The preset name is parameter 2 here, not 5 as in the two functions above, and pNullFNum
        // defaults to 0, while the text readers use 1.
        t.insert(QStringLiteral("READTABLEFROMPARAMS"), [](TfsMethodHelper &h) {
            return Variant(ReadTableFromParams(&clientDataSet(h, 0), str(h, 1), str(h, 2), str(h, 3), str(h, 4), num(h, 5, 0),
                                               num(h, 6, 0), num(h, 7, 0), flag(h, 8, false), num(h, 9, 0), str(h, 10),
                                               flag(h, 11, false), str(h, 12), flag(h, 13, false), flag(h, 14, false),
                                               num(h, 15, 0), str(h, 16), str(h, 17), formatCells(h, 18)));
        });
        t.insert(QStringLiteral("COPYTAB2TAB"), [](TfsMethodHelper &h) {
            TDataSet &source = requiredDataSet(h, 0);
            // Kept in a local because CopyTab2Tab gets a pointer into it, which must stay valid
            // until the call returns; nil mappings become a null pointer.
            const std::optional<QStringList> mappings = listArg(h, 2);
            QString variant = str(h, 4);
            // the destination is a dataset or a data grid over one
            TkwDBGrid *grid = kw::fsobj::scriptGridOf(h.Params(1));
            // Anything that isn't a grid is taken as a dataset, so nil ends in the error of
            // requiredDataSet. Both branches fill the same preset name.
            const bool ok = grid ? CopyTab2Tab(&source, grid, mappings ? &*mappings : nullptr, flag(h, 3, false), variant)
                                 : CopyTab2Tab(&source, &requiredDataSet(h, 1), mappings ? &*mappings : nullptr,
                                               flag(h, 3, false), variant);
            // As in READTABLE1, the name goes back to the var parameter even when the copy
            // returned false.
            h.SetParam(4, Variant(variant));
            return Variant(ok);
        });
        t.insert(QStringLiteral("SAVEDATASETTOEXCEL"), [](TfsMethodHelper &h) {
            // The local list outlives the call that receives its address. Nil fields are passed as
            // a null pointer, not as an empty list.
            const std::optional<QStringList> fields = listArg(h, 2);
            SaveDatasetToExcel(str(h, 0), &requiredDataSet(h, 1), fields ? &*fields : nullptr, waitArg(h, 3), flag(h, 4, false),
                               flag(h, 5, false), flag(h, 6, false), flag(h, 7, false));
            return Variant();
        });
        // Takes the field list as text and passes it on unsplit; the remaining parameters are
        // numbered as in SAVEDATASETTOEXCEL.
        t.insert(QStringLiteral("SAVEDATASETTOEXCEL1"), [](TfsMethodHelper &h) {
            SaveDatasetToExcel1(str(h, 0), &requiredDataSet(h, 1), str(h, 2), waitArg(h, 3), flag(h, 4, false), flag(h, 5, false),
                                flag(h, 6, false), flag(h, 7, false));
            return Variant();
        });
        // The wait window comes last here, as parameter 6, while the Excel functions have it as
        // parameter 3.
        t.insert(QStringLiteral("SAVEDATASETTOTXT"), [](TfsMethodHelper &h) {
            const std::optional<QStringList> fields = listArg(h, 2);
            SaveDatasetToTxt(str(h, 0), &requiredDataSet(h, 1), fields ? &*fields : nullptr, flag(h, 3, false), str(h, 4),
                             flag(h, 5, false), waitArg(h, 6));
            return Variant();
        });
        // Same numbering as SAVEDATASETTOTXT, with the fields handed over as text.
        t.insert(QStringLiteral("SAVEDATASETTOTXT1"), [](TfsMethodHelper &h) {
            SaveDatasetToTxt1(str(h, 0), &requiredDataSet(h, 1), str(h, 2), flag(h, 3, false), str(h, 4), flag(h, 5, false),
                              waitArg(h, 6));
            return Variant();
        });
        // There is no file name, so each index is one lower than in SAVEDATASETTOTXT, and p0AsNull
        // defaults to true.
        t.insert(QStringLiteral("SAVEDATASETTOSTRING"), [](TfsMethodHelper &h) {
            const std::optional<QStringList> fields = listArg(h, 1);
            return Variant(SaveDatasetToString(&requiredDataSet(h, 0), fields ? &*fields : nullptr, flag(h, 2, true), str(h, 3),
                                               flag(h, 4, false), waitArg(h, 5)));
        });
        t.insert(QStringLiteral("SAVEDATASETTOSTRING1"), [](TfsMethodHelper &h) {
            // A field list given as text is split at ";" and ","; empty means every field.
            const QString text = str(h, 1);
            // Text such as "ID;NAME,SUM" becomes the three fields ID, NAME and SUM. The list is
            // then given to the same routine that SAVEDATASETTOSTRING uses.
            QStringList fields;
            if (!text.isEmpty())
                StringToList(text, fields, QStringLiteral(";,"));
            // Empty text must give a null pointer, not the address of the empty list, to ask for
            // the full set of fields.
            return Variant(SaveDatasetToString(&requiredDataSet(h, 0), text.isEmpty() ? nullptr : &fields, flag(h, 2, true),
                                               str(h, 3), flag(h, 4, false), waitArg(h, 5)));
        });
        t.insert(QStringLiteral("READDATASETTOARRAY"), [](TfsMethodHelper &h) {
            // The routine's variant is returned as it is; columns come first unless the script
            // says otherwise.
            return ReadDataSetToArray(&requiredDataSet(h, 0), flag(h, 1, true), str(h, 2));
        });
        t.insert(QStringLiteral("READDATASET"), [](TfsMethodHelper &h) {
            // Resolved in a statement of its own: C++ leaves the order of evaluating arguments
            // open, and this way a wrong destination is reported before a wrong source.
            TClientDataSet &destination = clientDataSet(h, 0);
            // The four empty braces pass default values for parameters that the script declaration
            // doesn't offer; only UseGetRecords is taken from the script.
            ReadDataSet(&destination, &requiredDataSet(h, 1), {}, {}, {}, {}, flag(h, 2, false));
            return Variant();
        });
        t.insert(QStringLiteral("TABLEAPPEND"), [](TfsMethodHelper &h) {
            // The receiving table is parameter 0 and the source is parameter 1, the reverse of
            // CopyTab2Tab. Both may be datasets of any class.
            TableAppend(&requiredDataSet(h, 0), &requiredDataSet(h, 1), flag(h, 2, false), str(h, 3), flag(h, 4, false), str(h, 5));
            return Variant();
        });
        t.insert(QStringLiteral("READTXT"), [](TfsMethodHelper &h) {
            // The "\t" here is the #09 of the declaration. The first line is taken as field names
            // by default, and NullFNum falls back to 1.
            return Variant(ReadTXT(&clientDataSet(h, 0), str(h, 1), str(h, 2, QStringLiteral("\t")), flag(h, 3, true), str(h, 4),
                                   ConversionTypes(num(h, 5, ctNone)), flag(h, 6, false), num(h, 7, 1), flag(h, 8, false),
                                   num(h, 9, 0), str(h, 10), str(h, 11)));
        });
        t.insert(QStringLiteral("READTXTLIST"), [](TfsMethodHelper &h) {
            TClientDataSet &destination = clientDataSet(h, 0);
            const std::optional<QStringList> lines = listArg(h, 1);
            // Nil is an error here, unlike the field lists above, because without lines there is
            // nothing to read. An empty list is let through to the reader.
            if (!lines)
                throw ScriptError(QStringLiteral("Не задан список строк"));
            return Variant(ReadTXTList(&destination, *lines, str(h, 2, QStringLiteral("\t")), flag(h, 3, true), str(h, 4),
                                       ConversionTypes(num(h, 5, ctNone)), flag(h, 6, false), num(h, 7, 1), flag(h, 8, false),
                                       num(h, 9, 0), str(h, 10), str(h, 11)));
        });
        t.insert(QStringLiteral("READXML"), [](TfsMethodHelper &h) {
            // Both parameters are mandatory in the declaration; an empty or null file name still
            // reaches the reader as an empty string.
            return Variant(ReadXML(&clientDataSet(h, 0), str(h, 1)));
        });
        t.insert(QStringLiteral("READXLS"), [](TfsMethodHelper &h) {
            // ShowWait defaults to true although the window itself, parameter 9, may be null. The
            // sheet name is the last parameter, after the cell format.
            return Variant(ReadXLS(&clientDataSet(h, 0), str(h, 1), flag(h, 2, false), flag(h, 3, true), num(h, 4, 0),
                                   flag(h, 5, false), str(h, 6), str(h, 7), flag(h, 8, true), waitArg(h, 9), flag(h, 10, false),
                                   formatCells(h, 11), str(h, 12)));
        });
        return t;
    }();
    return table;
}

// The single entry point for all functions of the table: it finds the handler by name and lets it
// read the arguments from Caller.
Variant callDataSetTools(kw::VariantObject *, TfsClassVariable *ClassType, const QString &MethodName, TfsMethodHelper &Caller)
{
    // The functions are registered as global ones, so a call that arrives with a class isn't for
    // this module and gets an empty value.
    if (ClassType)
        return {};
    const auto it = handlers().constFind(MethodName);
    // A name without a handler gives an empty value and no error, so a declaration whose key is
    // misspelt in handlers() fails silently.
    return it == handlers().constEnd() ? Variant() : it.value()(Caller);
}

class TcallmethodclassDB : public TfsRTTIModule
{
public:
    explicit TcallmethodclassDB(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        // One callback serves all the declarations, which is why callDataSetTools has to go by the
        // method name.
        const TfsCallMethodNewEvent call(&callDataSetTools);
        for (const FsDeclaration &d : kDataSetDeclarations) {
            const QString decl = QString::fromUtf8(d.declaration);
            // The enum has to exist before a declaration that uses it is added.
            // ReadTableFromParams is the first to do so and ReadXLS relies on it later, so putting
            // ReadXLS ahead of it in the table would break this. An enum the script already has is
            // left alone.
            if (kw::fsfunc::DeclaredName(decl) == QLatin1String("ReadTableFromParams")
                && AScript->Find(QStringLiteral("TXLSFormatCells")).kind == TfsItem::None)
                AScript->AddEnum(QStringLiteral("TXLSFormatCells"), QStringLiteral("xfcDefault,xfcNoFormat,xfcFormat"));
            // The texts go through fromUtf8 because the descriptions contain Cyrillic letters,
            // which a Latin-1 conversion would garble.
            kw::fsfunc::AddMethodGuarded(AScript, decl, call, QString::fromUtf8(d.category), QString::fromUtf8(d.description));
        }
    }
};

}  // namespace

// The caller owns the module; its constructor has already registered the functions with the script
// by the time this returns.
std::unique_ptr<TfsRTTIModule> CreateDataSetFunctionsModule(TfsScript *script)
{
    return std::make_unique<TcallmethodclassDB>(script);
}
