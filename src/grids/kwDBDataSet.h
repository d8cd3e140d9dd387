#pragma once

// Routines that work on any dataset: delimited-text export to a file, a string or a stream,
// appending one dataset to another with field mapping and conversion, reading a dataset into
// a 2-D variant array, field creation and structure copy, grid columns by field, single
// field values, table file kinds by extension and the code-page byte of DBF files.

#include "platform/dataset/DataSet.h"
#include "platform/rtl/Variant.h"

#include <QIODevice>
#include <QString>
#include <QStringList>

class TMyWait;

// Field classes are named by the field type a new field gets.
using TFieldClass = TFieldType;
// The default class of a field type: the type itself, or a blob for types not stored.
TFieldClass DefaultFieldClass(TFieldType t);

// Text export. Fields: a list of entries "NAME" or "NAME=Header" (nullptr: every field).
void SaveDatasetToTxt(const QString &FileName, TDataSet *Dataset, const QStringList *Fields = nullptr,
                      bool p0AsNull = false, const QString &Delimiter = QString(), bool ShowDialog = false,
                      TMyWait *WF = nullptr);
void SaveDatasetToTxt1(const QString &FileName, TDataSet *Dataset, const QString &Fields = QString(),
                       bool p0AsNull = false, const QString &Delimiter = QString(), bool ShowDialog = false,
                       TMyWait *WF = nullptr);
QString SaveDatasetToString(TDataSet *Dataset, const QStringList *Fields = nullptr, bool p0AsNull = true,
                            const QString &Delimiter = QString(), bool ShowDialog = false, TMyWait *WF = nullptr);
QString SaveDatasetToString1(TDataSet *Dataset, const QString &Fields = QString(), bool p0AsNull = true,
                             const QString &Delimiter = QString(), bool ShowDialog = false, TMyWait *WF = nullptr);
void SaveDatasetToStream(QIODevice &Stream, TDataSet *Dataset, const QStringList *Fields, bool p0AsNull,
                         const QString &Delimiter, bool ShowDialog, TMyWait *WF);
QString QuoteCSVValue(const QString &Value, const QString &Delimiter);

// Appending. KeyFields (names present in both datasets, ";"-separated): a destination
// record with the source's key values is updated instead of a new one being appended.
void TableAppend(TDataSet *ResultTable, TDataSet *Source, bool p0asNULL = false,
                 const QString &Fields = QString(), bool UseProgress = false, const QString &KeyFields = QString());
void TableAppendFieldList(TDataSet *Destination, TDataSet *Source, bool p0asNULL, const QStringList *Fields,
                          bool UseProgress, const QString &KeyFields = QString());

// All records as a 2-D variant array ([column, row] when ColumnsFirst), or Null when empty.
kw::Variant ReadDataSetToArray(TDataSet *SourceDataset, bool ColumnsFirst = true, const QString &Fields = QString());

bool IsZeroField(const TField *Field);
// The name (NamePart) or the caption of a field-list entry.
QString FieldEntryPart(const QString &Entry, bool NamePart);

TField *CreateDataSetField(TDataSet *DataSet, const QString &FieldName, TFieldType FieldType, int Size,
                           TFieldKind FieldKind = fkData);
TField *CreateDataSetFieldOfClass(TDataSet *DataSet, const QString &FieldName, TFieldClass FieldClass, int Size,
                                  TFieldKind FieldKind = fkData);

// Flags of CopyFieldsStructure.
enum : int {
    cfsAutoIncAsLargeInt = 1,
    cfsBcdAsFloat = 2,
    cfsTimeAsString = 4,
    cfsTimeAsDateTime = 8,
    cfsWideStringAsString = 16,
    cfsWideMemoAsMemo = 32
};
bool CopyFieldsStructure(TDataSet *Destination, TDataSet *Source, int Tag, int Flags);

class TkwDBGrid;
class TkwColumn;
// The grid column whose field is Field, or nullptr.
TkwColumn *FindColumnByField(const TkwDBGrid *Grid, const TField *Field);
// The first grid column whose field name equals FieldName without regard to case, or nullptr.
TkwColumn *FindColumnByFieldName(const TkwDBGrid *Grid, const QString &FieldName);

QString FieldValueAsString(TDataSet *DataSet, const QString &FieldName);
TDateTime FieldValueAsDateTime(TDataSet *DataSet, const QString &FieldName);
int FieldValueAsInteger(TDataSet *DataSet, const QString &FieldName);
qint64 FieldValueAsLargeInt(TDataSet *DataSet, const QString &FieldName);

// 0 .DB, 1 .DBF, 2 .TXT, 3 .XLS/.XLSX, 4 .CSV, 5 .XML, 6 .CDS, 7 any other.
int GetTableFileKind(const QString &FileName);
void CheckDBFCP(const QString &TableName, quint8 CP, bool ChangeAllways = false);
void CheckDBFCPStream(QIODevice &Stream, quint8 CP, bool ChangeAllways);

// "[A] > [B]" gives "A;B".
QString GetBracketedNames(const QString &Text);
