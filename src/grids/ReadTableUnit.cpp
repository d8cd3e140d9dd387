// The table file loader and its read variants.

#include "grids/ReadTableUnit.h"

#include "core/CheckBDEUnit.h"
#include "core/kwCodePageUtils.h"
#include "core/kwFiles.h"
#include "core/kwStringUtils.h"
#include "core/kwWaitUnit1.h"
#include "grids/kwADO.h"
#include "grids/kwCopyTable2TableUnit.h"
#include "grids/kwDBDataSet.h"
#include "platform/os/IniFiles.h"
#include "platform/rtl/Exception.h"
#include "platform/tables/Table.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

namespace {

// Loads a table file of one of several formats into a client dataset, working on a temporary copy
// of the file. ReadTableFromParams drives the process: a stored variant may replace the
// parameters, the driver is settled from the file's kind when it is universal, the file is copied
// with its companions, and one branch per driver family does the reading. The table drivers share
// copyTableRecords, while text, Excel and client-dataset files go to their own readers. The ini
// functions carry the same parameter record to and from variant files, and the list functions
// supply texts whose positions are the stored numbers.
const QString kSecCommon = QStringLiteral("common");
const QString kSecXlsTxt = QStringLiteral("xls_txt");
const QString kSecTxt = QStringLiteral("txt");
const QString kSecXls = QStringLiteral("xls");

// Deletes the private working folder whatever happens.
class ReadTableWorkDir
{
public:
    ReadTableWorkDir() : path_(CreateUniqueDir(QString(), QStringLiteral("readtable_"))) {}
    ~ReadTableWorkDir() { QDir(path_).removeRecursively(); }
    // Copying is ruled out because two objects holding one path would have the first destructor
    // delete a folder the second still uses.
    ReadTableWorkDir(const ReadTableWorkDir &) = delete;
    ReadTableWorkDir &operator=(const ReadTableWorkDir &) = delete;
    const QString &path() const { return path_; }

private:
    QString path_;
};

// Re-enables the dataset's controls whatever happens.
class ReadTableControlsGuard
{
public:
    // The dataset is used without a null check and must outlive the guard, so ReadTableFromParams
    // tests pCDS before creating one.
    explicit ReadTableControlsGuard(TDataSet *ds) : ds_(ds) { ds_->DisableControls(); }
    ~ReadTableControlsGuard() { ds_->EnableControls(); }
    ReadTableControlsGuard(const ReadTableControlsGuard &) = delete;
    ReadTableControlsGuard &operator=(const ReadTableControlsGuard &) = delete;

private:
    TDataSet *ds_;
};

}  // namespace

// The file itself must copy or an exception is raised, but a companion that fails to copy is
// skipped silently and reading goes on without it.
QString CopyTableFileWithCompanions(const QString &fileName, const QString &dir)
{
    const QFileInfo src(fileName);
    const QString target = QDir(dir).filePath(src.fileName());
    if (!QFile::copy(src.absoluteFilePath(), target))
        throw kw::Exception(QStringLiteral("Не удалось скопировать файл %1 во временный каталог").arg(fileName));
    // QFile::copy carries the source's permissions over, so a read-only original would otherwise
    // give a copy that cannot be written to.
    QFile(target).setPermissions(QFile(target).permissions() | QFileDevice::WriteOwner);
    // completeBaseName cuts only the last extension: "a.b.dbf" gives "a.b", so "a.b.mb" is a
    // companion and "a.mb" is not. The comparison below ignores case, so "GOODS.DBF" also brings
    // "goods.fpt".
    const QString base = src.completeBaseName();
    const QFileInfoList around = src.absoluteDir().entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo &fi : around) {
        if (fi.fileName() == src.fileName() || fi.completeBaseName().compare(base, Qt::CaseInsensitive) != 0)
            continue;
        const QString companion = QDir(dir).filePath(fi.fileName());
        if (QFile::copy(fi.absoluteFilePath(), companion))
            QFile(companion).setPermissions(QFile(companion).permissions() | QFileDevice::WriteOwner);
    }
    return target;
}

namespace {

// An empty idField or dopField means that the extra field is not created.
struct TableReadOptions
{
    QString idField;
    QString dopField;
    bool uniqueNames = false;  // names told apart with NextStr (local-table engine)
    bool idAutoInc = false;    // the id field is an auto-increment field
    ConversionTypes decode = ctNone;
};

// Copies an open table into the client dataset: the extra fields, then one text field
// per source field.
void copyTableRecords(TDataSet &src, TClientDataSet &cds, const TableReadOptions &o, TMyWait &wait)
{
    // The old structure has to go before the new one is built: persistent fields, definitions,
    // indexes, sort order and filter may all refer to fields the new table lacks.
    cds.Close();
    if (cds.HasPersistentFields())
        cds.ClearFields();
    cds.FieldDefs.Clear();
    // Walks a copy of the index list, because DeleteIndex changes the original during the loop.
    for (const TIndexDef &d : std::vector<TIndexDef>(cds.IndexDefs()))
        cds.DeleteIndex(d.Name);
    cds.setIndexFieldNames(QString());
    cds.setFiltered(false);

    // Counts the leading extra fields and so becomes the shift between source and target
    // positions: with both present, source field 0 lands in target field 2.
    int extra = 0;
    if (!o.idField.isEmpty()) {
        cds.FieldDefs.Add(o.idField, o.idAutoInc ? ftAutoInc : ftInteger);
        ++extra;
    }
    if (!o.dopField.isEmpty()) {
        cds.FieldDefs.Add(o.dopField, ftString, 10);
        ++extra;
    }
    const int n = src.FieldCount();
    for (int i = 0; i < n; ++i) {
        const TField *f = src.Fields(i);
        QString name = ValidFieldName(f->FieldName());
        // The names compared against include the extra fields added above, so a source column
        // named like the id field gets another name as well.
        if (o.uniqueNames)
            while (cds.FieldDefs.IndexOf(name) >= 0)
                name = NextStr(name, 2, 10, 10, lpONlyDigits);
        name = ConversionString(name, o.decode);
        // Values travel as text, so a number or date column becomes a string of 100. A string
        // column keeps its own size, or gets 100 when it reports none. The blob test comes first
        // because a long text also counts as a string type.
        const TFieldType t = f->DataType();
        if (kw::ds::isBlobType(t) && kw::ds::isStringType(t))
            cds.FieldDefs.Add(name, ftMemo);  // long texts are kept whole
        else if (kw::ds::isStringType(t))
            cds.FieldDefs.Add(name, ftString, f->Size() > 0 ? f->Size() : 100);
        else
            cds.FieldDefs.Add(name, ftString, 100);
    }
    cds.CreateDataSet();

    wait.SetVisibleProgress(true);
    const int total = src.RecordCount();
    // Starts at -1 so that the first record sets the bar even at 0 percent. After that the bar
    // moves only when the whole percent changes: 10000 records cause 101 updates, not 10000.
    int shown = -1;
    int recNo = 0;
    src.First();
    while (!src.Eof()) {
        ++recNo;
        // The product is taken in 64 bits, since recNo * 100 would overflow an int beyond about 21
        // million records. Record 50 of 200 gives 25, and a total of zero or less gives 0 instead
        // of a division by zero.
        const int percent = total > 0 ? int(qint64(recNo) * 100 / total) : 0;
        if (percent != shown) {
            shown = percent;
            wait.SetProgressBarPosition(percent);
        }
        cds.Append();
        for (int i = 0; i < n; ++i) {
            const TField *f = src.Fields(i);
            // A null source value is not assigned at all, so the target field stays null instead
            // of becoming an empty string.
            if (f->IsNull())
                continue;
            // The try block surrounds a single value, so one refused value costs neither the rest
            // of its record nor the rest of the table.
            try {
                QString text = f->AsString();
                if (o.decode != ctNone)
                    text = ConversionString(text, o.decode);
                cds.Fields(extra + i)->setAsString(text);
            } catch (const std::exception &) {
                // a value the field refuses leaves it empty
            }
        }
        // The id field was defined first, hence position 0. It receives the record number from 1
        // upwards, also when it is an auto-increment field. The spare field is left unfilled.
        if (!o.idField.isEmpty())
            cds.Fields(0)->setAsInteger(recNo);
        cds.Post();
        src.Next();
    }
}

// Called only for drivers 1 to 4, so the default branch stands for rtdAsciiTable.
TTableType bdeTableType(int driver)
{
    switch (driver) {
    case rtdParadox:
        return ttParadox;
    case rtdDBase:
        return ttDBase;
    case rtdFoxPro:
        return ttFoxPro;
    default:
        return ttASCII;
    }
}

// The argument is a kind returned by GetTableFileKind, not a driver number.
bool isClientDataSetFile(int kind) { return kind == 5 || kind == 6; }

}  // namespace

// A text's position is its driver number, and variants store that number. A new driver therefore
// belongs at the end; inserting one in the middle would change the meaning of variants already
// saved.
QStringList ReadTableDriverNames()
{
    return {QStringLiteral("Универсальный"),
            QStringLiteral("DB - файлы Paradox (через BDE)"),
            QStringLiteral("DBF - файлы DBase (через BDE)"),
            QStringLiteral("DBF - файлы FoxPro (через BDE)"),
            QStringLiteral("TXT - драйвер текстовых файлов (через BDE)"),
            QStringLiteral("TXT - текстовый файл с разделителями"),
            QStringLiteral("DBF - файлы DBase (через ADO)"),
            QStringLiteral("XLS - файлы Excel (встроенный драйвер)"),
            QStringLiteral("XLS - файлы Excel (через драйвер OLE-Excel)"),
            QStringLiteral("XLS - файлы Excel (через драйвер OLE-Excel-построчно)"),
            QStringLiteral("DBF - файлы DBase (встроенный драйвер)")};
}

// The neutral entry is number 1, not 0, so parameters left at their defaults ask for ANSI->OEM.
QStringList ReadTableDecodeNames()
{
    return {QStringLiteral("ANSI->OEM"), QStringLiteral("Без изменений"), QStringLiteral("OEM->ANSI")};
}

QStringList ReadTableDecodeDBFNames()
{
    return {QStringLiteral("Без изменений"), QStringLiteral("ANSI (Windows)"), QStringLiteral("OEM (DOS)"),
            QStringLiteral("Русская Windows (1251)"), QStringLiteral("Русская DOS (866)")};
}

// The bytes run parallel to ReadTableDecodeDBFNames and must be changed together with it. Index 4,
// "Русская DOS (866)", gives 101, while -1 or 5 gives 0.
int ReadTableDecodeDBFByte(int Index)
{
    static const int bytes[] = {0, 87, 38, 201, 101};
    return Index >= 0 && Index < 5 ? bytes[Index] : 0;
}

// The order must follow TXLSFormatCells, because the stored number is cast straight to that type.
QStringList ReadTableFormatCellsNames()
{
    return {QStringLiteral("По-умолчанию для метода"),
            QStringLiteral("Внутреннее представление (не отформатированный вид)"),
            QStringLiteral("Отформатированный вид (как видно на экране)")};
}

// Each read but the last passes the field's present value as its default, so p must hold
// meaningful values before the call. Driver, Decode and DecodeDBF are taken as stored;
// ReadTableFromParams deals with numbers outside their ranges.
void ReadTableParamsFromIni(TCustomIniFile &Ini, TReadTableParams &p)
{
    p.Driver = Ini.ReadInteger(kSecCommon, QStringLiteral("driver"), p.Driver);
    p.Decode = Ini.ReadInteger(kSecCommon, QStringLiteral("decode"), p.Decode);
    p.DecodeDBF = Ini.ReadInteger(kSecCommon, QStringLiteral("decode_dbf"), p.DecodeDBF);
    p.NoHeader = Ini.ReadBool(kSecXlsTxt, QStringLiteral("no_header"), p.NoHeader);
    p.MissRows = Ini.ReadInteger(kSecXlsTxt, QStringLiteral("miss_rows"), p.MissRows);
    p.MissRowsToString = Ini.ReadString(kSecXlsTxt, QStringLiteral("miss_to_text"), p.MissRowsToString);
    p.StopField = Ini.ReadString(kSecXlsTxt, QStringLiteral("stop_field"), p.StopField);
    p.CheckTab = Ini.ReadBool(kSecTxt, QStringLiteral("check_tab"), p.CheckTab);
    p.Delimiter = Ini.ReadString(kSecTxt, QStringLiteral("delimiter"), p.Delimiter);
    p.NoCSVAlgoritm = Ini.ReadBool(kSecTxt, QStringLiteral("no_csv"), p.NoCSVAlgoritm);
    p.NullF = Ini.ReadBool(kSecTxt, QStringLiteral("check_null_field"), p.NullF);
    p.NullFNum = Ini.ReadInteger(kSecTxt, QStringLiteral("null_field_num"), p.NullFNum);
    p.NoString = Ini.ReadString(kSecTxt, QStringLiteral("miss_text"), p.NoString);
    // The range is checked before the cast, so a stored 7 becomes xfcDefault instead of an invalid
    // enum value.
    const int cells = Ini.ReadInteger(kSecXls, QStringLiteral("UseFormatCells"), 0);
    p.UseFormatCells = cells >= xfcDefault && cells <= xfcFormat ? TXLSFormatCells(cells) : xfcDefault;
}

// Section and key names must match those in ReadTableParamsFromIni, or a saved setting would
// silently fall back to the default. The file name is written for the variant only; that function
// does not read it back.
void WriteTableParamsToIni(TCustomIniFile &Ini, const TReadTableParams &p, const QString &FileName)
{
    auto flag = [](bool v) { return v ? QStringLiteral("1") : QStringLiteral("0"); };
    Ini.WriteString(kSecCommon, QStringLiteral("filename"), FileName);
    Ini.WriteString(kSecCommon, QStringLiteral("driver"), QString::number(p.Driver));
    Ini.WriteString(kSecCommon, QStringLiteral("decode"), QString::number(p.Decode));
    Ini.WriteString(kSecCommon, QStringLiteral("decode_dbf"), QString::number(p.DecodeDBF));
    Ini.WriteString(kSecXlsTxt, QStringLiteral("no_header"), flag(p.NoHeader));
    Ini.WriteString(kSecXlsTxt, QStringLiteral("miss_rows"), QString::number(p.MissRows));
    Ini.WriteString(kSecXlsTxt, QStringLiteral("miss_to_text"), p.MissRowsToString);
    Ini.WriteString(kSecXlsTxt, QStringLiteral("stop_field"), p.StopField);
    Ini.WriteString(kSecTxt, QStringLiteral("check_tab"), flag(p.CheckTab));
    Ini.WriteString(kSecTxt, QStringLiteral("delimiter"), p.Delimiter);
    Ini.WriteString(kSecTxt, QStringLiteral("no_csv"), flag(p.NoCSVAlgoritm));
    Ini.WriteString(kSecTxt, QStringLiteral("check_null_field"), flag(p.NullF));
    Ini.WriteString(kSecTxt, QStringLiteral("null_field_num"), QString::number(p.NullFNum));
    Ini.WriteString(kSecTxt, QStringLiteral("miss_text"), p.NoString);
    Ini.WriteString(kSecXls, QStringLiteral("UseFormatCells"), QString::number(int(p.UseFormatCells)));
}

bool LoadReadTableVariant(const QString &VariantName, TReadTableParams &Params)
{
    if (VariantName.trimmed().isEmpty())
        return false;
    // The variant is loaded into a separate ini first, and Params is touched only after that
    // succeeds. This is what leaves it unchanged on failure.
    TMemIniFile ini;
    if (!LoadTab2TabVariantIni(VariantName, ini))
        return false;
    ReadTableParamsFromIni(ini, Params);
    return true;
}

bool ReadTableFromParams(TClientDataSet *pCDS, const QString &pFilename, const QString &StoredVariantName,
                         const QString &pIDFieldName, const QString &pDopFieldName, int pDriver, int pDecode,
                         int pDecodeDBF, bool pNoHeader, int pMissRows, const QString &pMissRowsToString,
                         bool pCheckTab, const QString &pDelimiter, bool pNoCSVAlgoritm, bool pNullF, int pNullFNum,
                         const QString &pNoString, const QString &pStopField, TXLSFormatCells UseFormatCells)
{
    // Fields are set by name because the argument list has runs of neighbouring ints and bools
    // that would be easy to swap unnoticed.
    TReadTableParams p;
    p.Driver = pDriver;
    p.Decode = pDecode;
    p.DecodeDBF = pDecodeDBF;
    p.NoHeader = pNoHeader;
    p.MissRows = pMissRows;
    p.MissRowsToString = pMissRowsToString;
    p.CheckTab = pCheckTab;
    p.Delimiter = pDelimiter;
    p.NoCSVAlgoritm = pNoCSVAlgoritm;
    p.NullF = pNullF;
    p.NullFNum = pNullFNum;
    p.NoString = pNoString;
    p.StopField = pStopField;
    p.UseFormatCells = UseFormatCells;
    // Passing the record as the sixth argument selects the other overload, so this is not a
    // recursive call.
    return ReadTableFromParams(pCDS, pFilename, StoredVariantName, pIDFieldName, pDopFieldName, p);
}

bool ReadTableFromParams(TClientDataSet *pCDS, const QString &pFilename, const QString &StoredVariantName,
                         const QString &pIDFieldName, const QString &pDopFieldName, TReadTableParams p)
{
    // Quotes are removed for file access only; the error text and the wait window show the name as
    // the caller gave it.
    const QString fileName = UnquoteStr(pFilename);
    if (fileName.isEmpty() || !QFileInfo(fileName).isFile())
        throw kw::Exception(QStringLiteral("Файл ") + pFilename + QStringLiteral(" не найден"));
    if (!pCDS)
        throw kw::Exception(QStringLiteral("Неподходящий приемник данных"));

    // p is this function's own copy, so the caller's parameters survive. The result is ignored on
    // purpose of the contract: a variant that cannot be loaded leaves the passed parameters in
    // force. A loaded one may also replace the driver, so this must precede the driver choice
    // below.
    if (!StoredVariantName.isEmpty())
        LoadReadTableVariant(StoredVariantName, p);

    const int kind = GetTableFileKind(fileName);
    int driver = p.Driver;
    // Only kinds 1 and 3 are turned into a real driver. Client-dataset files stay universal and
    // are caught by their own branch below; other kinds end in the final return false.
    if (driver == rtdUniversal) {
        if (kind == 1)
            driver = rtdFoxPro;
        else if (kind == 3)
            driver = rtdExcel;
    }
    // A number outside the conversion range means no conversion, so a damaged variant value is not
    // cast to a nonexistent type.
    const ConversionTypes decode = p.Decode >= ctAnsi2OEM && p.Decode <= ctString2UTF8 ? ConversionTypes(p.Decode)
                                                                                        : ctNone;

    // Declared ahead of the tables opened on the copy, so on leaving, also by exception, they are
    // destroyed before the folder is deleted.
    ReadTableWorkDir work;
    const QString copy = CopyTableFileWithCompanions(fileName, work.path());

    // Comes after the null check and the copying, so a file that cannot be copied leaves pCDS open
    // and unchanged. From the Close below on, its old contents are given up.
    ReadTableControlsGuard controls(pCDS);
    pCDS->Close();

    TMyWait wait(QStringLiteral("Идет загрузка файла ") + pFilename);
    wait.SHOW();

    // Uses the settled driver, so a universal read of a DBF file counts too. The header has to be
    // corrected before a table opens the copy. DecodeDBF 3 passes byte 201, and 0 leaves the
    // header alone.
    const bool dbfDriver = driver == rtdDBase || driver == rtdFoxPro || driver == rtdDbfAdo || driver == rtdDbfBuiltIn;
    if (dbfDriver && p.DecodeDBF >= 1 && p.DecodeDBF <= 4)
        CheckDBFCP(copy, quint8(ReadTableDecodeDBFByte(p.DecodeDBF)), false);

    TableReadOptions o;
    o.idField = pIDFieldName;
    o.dopField = pDopFieldName;
    o.decode = decode;

    // The range test relies on the engine's drivers being numbered 1 to 4 without gaps.
    if (driver >= rtdParadox && driver <= rtdAsciiTable) {
        if (!CheckBDE(false, false, QString()))
            throw kw::Exception(QStringLiteral("Не могу проинициализировать BDE"));
        TTable table;
        table.TableName = copy;
        table.TableType = bdeTableType(driver);
        table.ReadOnly = true;
        table.Open();
        o.uniqueNames = true;
        // Decided by the file's kind, not by the driver chosen.
        o.idAutoInc = kind == 0;
        copyTableRecords(table, *pCDS, o, wait);
    } else if (driver == rtdDbfAdo || driver == rtdDbfBuiltIn) {
        // Held as the base type so that both drivers share the opening and copying below. The ADO
        // table is set up before the move, while its own type is still at hand.
        std::unique_ptr<TTable> table;
        if (driver == rtdDbfAdo) {
            auto ado = std::make_unique<TADOTable>();
            SetDbfAdoTable(ado.get(), copy);
            table = std::move(ado);
        } else {
            table = std::make_unique<TDbf>();
            table->TableName = copy;
        }
        table->ReadOnly = true;
        table->Open();
        copyTableRecords(*table, *pCDS, o, wait);
    } else if (isClientDataSetFile(kind)
               && (driver == rtdUniversal || driver == rtdDelimitedText || (driver >= rtdExcel && driver <= rtdExcelCells))) {
        // For these files the kind outweighs a text or Excel driver, so this branch must stay
        // ahead of those two. The dataset is copied as it is: the extra fields and the decoding do
        // not apply.
        TClientDataSet source;
        source.LoadFromFile(copy);
        CopyClientDataSet(&source, pCDS);
    } else if (driver == rtdDelimitedText) {
        // The tab flag wins over a given delimiter: with CheckTab set, ";" is ignored. Without the
        // flag ";" is used, and an empty delimiter again means tab.
        const QString delimiter = p.CheckTab || p.Delimiter.isEmpty() ? QStringLiteral("\t") : p.Delimiter;
        ReadTXT(pCDS, copy, delimiter, !p.NoHeader, p.NoString, decode, p.NullF, p.NullFNum, p.NoCSVAlgoritm,
                p.MissRows, p.MissRowsToString, p.StopField);
    } else if (driver >= rtdExcel && driver <= rtdExcelCells) {
        // The two driver flags are false, false for driver 7, true, false for 8 and true, true for
        // 9. The decode setting is not passed on, so it has no effect on Excel files.
        ReadXLS(pCDS, copy, driver != rtdExcel, !p.NoHeader, p.MissRows, driver == rtdExcelCells,
                p.MissRowsToString, p.StopField, true, nullptr, false, p.UseFormatCells, QString());
    } else {
        // Reached by a universal read of an unsupported kind or by an unknown driver number such
        // as 11. pCDS has already been closed by then.
        return false;
    }

    // A reader may return without opening pCDS, so the cursor is moved only when it is open, and
    // the same state becomes the result.
    if (pCDS->Active())
        pCDS->First();
    return pCDS->Active();
}
