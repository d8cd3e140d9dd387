#pragma once

// The table file loader: any table file (Paradox, DBF, text, Excel, client-dataset file)
// read into a client dataset without a dialog, by a driver number and reading parameters
// that may come from a stored read variant.
//
// For the "Прием файла" dialog and the loaders:
//   - the driver, decode, DBF-header and cell-format lists (texts in the order of their
//     numbers) are ReadTableDriverNames() and friends;
//   - TReadTableParams holds one set of reading parameters; ReadTableParamsFromIni /
//     WriteTableParamsToIni move it to and from a variant file's sections "common",
//     "xls_txt", "txt" and "xls" (the section "FIELDS" of the field pairing is never
//     touched); LoadReadTableVariant reads a stored variant by its listed name;
//   - ReadTableFromParams reads the file.
//
// The file is never changed: it is copied (with its companion files of the same base
// name: ".PX", ".MB", ".SCH"...) into a new private folder of the temporary folder, read
// from there, and that folder is deleted in every case.

#include "grids/kwClientDataSetReaders.h"

#include <QString>
#include <QStringList>

class TCustomIniFile;

// Driver numbers.
enum : int {
    rtdUniversal = 0,      // by the file's kind: ".DBF" as 3, ".XLS"/".XLSX" as 7, ".XML"/".CDS" as a
                           // client-dataset file; other kinds are not read
    rtdParadox = 1,        // local-table engine, Paradox
    rtdDBase = 2,          // local-table engine, dBase
    rtdFoxPro = 3,         // local-table engine, FoxPro
    rtdAsciiTable = 4,     // local-table engine, text table with its ".SCH"
    rtdDelimitedText = 5,  // ReadTXT
    rtdDbfAdo = 6,         // a DBF reached as an ADO table
    rtdExcel = 7,          // ReadXLS, built-in way
    rtdExcelRange = 8,     // ReadXLS, range way
    rtdExcelCells = 9,     // ReadXLS, cell walk
    rtdDbfBuiltIn = 10     // TDbf
};

// The texts of the driver list, numbers 0..10.
QStringList ReadTableDriverNames();
// The decode list (ConversionTypes 0..2): "ANSI->OEM", "Без изменений", "OEM->ANSI".
QStringList ReadTableDecodeNames();
// The DBF header correction list, numbers 0..4, and the language byte of each (0: none).
QStringList ReadTableDecodeDBFNames();
int ReadTableDecodeDBFByte(int Index);
// The cell format list (TXLSFormatCells 0..2).
QStringList ReadTableFormatCellsNames();

// One set of reading parameters (the loader's p... arguments).
struct TReadTableParams
{
    int Driver = rtdUniversal;
    int Decode = 0;     // ConversionTypes ordinal; 0 is "ANSI->OEM"
    int DecodeDBF = 0;  // index of ReadTableDecodeDBFNames
    bool NoHeader = false;
    int MissRows = 0;
    QString MissRowsToString;
    bool CheckTab = false;
    QString Delimiter;
    bool NoCSVAlgoritm = false;
    bool NullF = false;
    int NullFNum = 0;
    QString NoString;
    QString StopField;
    TXLSFormatCells UseFormatCells = xfcDefault;
};

// Reads the parameter keys of a variant file. A missing key keeps the value in Params,
// except "UseFormatCells", which then reads as 0.
void ReadTableParamsFromIni(TCustomIniFile &Ini, TReadTableParams &Params);
// Writes the parameter keys (Booleans as 1 and 0) and [common] filename.
void WriteTableParamsToIni(TCustomIniFile &Ini, const TReadTableParams &Params, const QString &FileName);
// Reads the named variant (a listed name, suffix included) into Params; false, Params
// unchanged, when it does not exist or cannot be read.
bool LoadReadTableVariant(const QString &VariantName, TReadTableParams &Params);

// Reads pFilename (enclosing quotes allowed) into pCDS. When StoredVariantName names an
// existing variant its keys replace the parameters. pIDFieldName adds a leading integer
// field with the record number and pDopFieldName a spare string field of 10 (table paths
// only: drivers 1-4, 6, 10). Returns whether pCDS is open at the end (left on its first
// record); driver 0 with a file kind it does not read returns false with pCDS closed.
// Raises "Файл <name> не найден" before anything is touched, "Не могу проинициализировать
// BDE" when the local-table engine check fails (drivers 1-4), and passes on the errors of
// the readers. While reading, pCDS's controls are disabled and a wait window shows
// "Идет загрузка файла <name>".
bool ReadTableFromParams(TClientDataSet *pCDS, const QString &pFilename, const QString &StoredVariantName,
                         const QString &pIDFieldName = QString(), const QString &pDopFieldName = QString(),
                         int pDriver = 0, int pDecode = 0, int pDecodeDBF = 0, bool pNoHeader = false,
                         int pMissRows = 0, const QString &pMissRowsToString = QString(), bool pCheckTab = false,
                         const QString &pDelimiter = QString(), bool pNoCSVAlgoritm = false, bool pNullF = false,
                         int pNullFNum = 0, const QString &pNoString = QString(),
                         const QString &pStopField = QString(), TXLSFormatCells UseFormatCells = xfcDefault);
// The same with the parameters in one record.
bool ReadTableFromParams(TClientDataSet *pCDS, const QString &pFilename, const QString &StoredVariantName,
                         const QString &pIDFieldName, const QString &pDopFieldName, TReadTableParams Params);

// Copies a table file and its companions (same base name, any extension: index, memo and
// structure files) into Folder; returns the copy of the file itself. Raises when the file
// cannot be copied.
QString CopyTableFileWithCompanions(const QString &FileName, const QString &Folder);

// ---- The "Прием файла" dialog (ReadTableForm.cpp) --------------------------------------
//
// The loaders (prices, defects, goods cards) and scripts read a table file through the
// dialog: ReadTable1 shows it for the caller's client dataset; on "Принять и продолжить"
// the test dataset is copied into pCDS and the result is true. Cancelling returns false
// and leaves pCDS and StoredVariantName as they were.
//   pFileName       put into the file box at the start (the preview runs at once);
//   pIDFieldName,   the extra fields the loader adds (a leading record number and a spare
//   pDopFieldName   string field), passed on to ReadTableFromParams;
//   SessionVarName  the caller's key of the last folder in "readtables.ini" ("var" +
//                   SessionVarName in [common]);
//   StoredVariantName  the read variant selected and restored at the start; on OK it
//                   receives the variant box's text.
bool ReadTable1(TClientDataSet *pCDS, const QString &pFileName, const QString &pIDFieldName,
                const QString &pDopFieldName, const QString &SessionVarName, QString &StoredVariantName);
// The same with the variant name passed by value.
bool ReadTable(TClientDataSet *pCDS, const QString &pFileName = QString(), const QString &pIDFieldName = QString(),
               const QString &pDopFieldName = QString(), const QString &SessionVarName = QString(),
               const QString &StoredVariantName = QString());
// Reads a file through the dialog into a new local table "kw_<number>" in Folder (created
// when missing). TableName receives the table's full file name, or is emptied when the
// dialog was cancelled; the result says whether a table was made.
bool ReadTableToBDETable(const QString &Folder, const QString &FileName, const QString &IDFieldName,
                         const QString &DopFieldName, const QString &SessionVarName, QString &StoredVariantName,
                         QString &TableName);
// The file of the dialog's last folders: "readtables.ini" in the settings folder, unless
// another file was set (an empty name goes back to that one).
QString ReadTablesIniFileName();
void SetReadTablesIniFileName(const QString &FileName);
