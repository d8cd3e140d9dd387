#pragma once

// Readers that fill an in-memory client dataset from delimited text, an Excel sheet, a
// table file or any other dataset. On success the destination is open with every record
// and no change log.

#include "core/kwCodePageUtils.h"
#include "platform/dataset/ClientDataSet.h"

#include <QString>
#include <QStringList>
#include <vector>

class TMyWait;

bool ReadTXT(TClientDataSet *DestinationCDS, const QString &SourceFileName, const QString &Delimiter = QStringLiteral("\t"),
             bool FieldNames = true, const QString &MissStrings = QString(), ConversionTypes Conversion = ctNone,
             bool NullF = false, int NullFNum = 1, bool NoCSVAlgoritm = false, int MissRows = 0,
             const QString &MissRowsToString = QString(), const QString &StopField = QString());

bool ReadTXTList(TClientDataSet *DestinationCDS, const QStringList &SourceData,
                 const QString &Delimiter = QStringLiteral("\t"), bool FieldNames = true,
                 const QString &MissStrings = QString(), ConversionTypes Conversion = ctNone, bool NullF = false,
                 int NullFNum = 1, bool NoCSVAlgoritm = false, int MissRows = 0,
                 const QString &MissRowsToString = QString(), const QString &StopField = QString());

bool ReadXML(TClientDataSet *DestinationCDS, const QString &SourceFileName);

void ReadDataSet(TClientDataSet *DestinationCDS, TDataSet *SourceDataSet,
                 const QStringList &FieldNames = QStringList(), const std::vector<TFieldType> &FieldTypes = {},
                 const std::vector<TFieldKind> &FieldKinds = {}, const std::vector<int> &FieldSizes = {},
                 bool UseGetRecords = false, bool ClearFieldDefs = true);

bool CopyClientDataSet(TClientDataSet *Source, TClientDataSet *Destination);

QString ValidFieldName(const QString &Text);

// How ReadXLS turns a cell into text: as the cell shows it on screen (its value written
// with its number format) or as its stored value. xfcDefault is the shown text, except
// for the range way of reading (UseOLE without UseOLDMethodForOLE), which takes the
// stored value.
enum TXLSFormatCells { xfcDefault, xfcNoFormat, xfcFormat };

// Reads one sheet of an Excel workbook (".xlsx" or ".xls", told apart by content) into
// the destination, one string field of 300 characters per column. The three ways of
// reading (the built-in one, the range way and the cell walk of UseOLE and
// UseOLDMethodForOLE) all read the file with the program's own reader; each keeps its
// own rules for where the table starts and which rows it takes. An empty SheetName
// reads the sheet that opens with the workbook (the first sheet of an ".xls").
// Returns false when the user stopped the reading in the wait window (the records read
// so far stay); errors are raised.
bool ReadXLS(TClientDataSet *DestinationCDS, const QString &SourceFileName, bool UseOLE = false,
             bool UseFirstRowAsFieldNames = true, int MissRows = 0, bool UseOLDMethodForOLE = false,
             const QString &MissRowsToString = QString(), const QString &StopField = QString(),
             bool ShowWait = true, TMyWait *WaitForm = nullptr, bool CanStop = false,
             TXLSFormatCells UseFormatCells = xfcDefault, const QString &SheetName = QString());

// The lines of a text file as the table reader loads them: a byte-order mark selects the
// encoding, otherwise Windows-1251 (the lines then hold the file's bytes in code-page form);
// lines end at CR LF, LF or CR. `Unicode` tells whether a byte-order mark decided.
QStringList LoadTextLines(const QString &FileName, bool *Unicode = nullptr);
