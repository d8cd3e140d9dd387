#pragma once

// Readers that fill an in-memory client dataset from delimited text, a table file or any
// other dataset. On success the destination is open with every record and no change log.

#include "core/kwCodePageUtils.h"
#include "platform/dataset/ClientDataSet.h"

#include <QString>
#include <QStringList>
#include <vector>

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

// The lines of a text file as the table reader loads them: a byte-order mark selects the
// encoding, otherwise Windows-1251; lines end at CR LF, LF or CR.
QStringList LoadTextLines(const QString &FileName);
