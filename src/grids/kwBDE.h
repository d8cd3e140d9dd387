#pragma once

// Routines for local tables (Paradox, DBF and text tables through the table engine): the
// query family with values bound by position, statements, deleting and finding tables,
// unique temporary names, copies into new tables, refreshing and flushing open tables, the
// next key of a table, the rounding SQL text, and sessions with private folders of their own
// under "<temp>/DBLOCK/{GUID}/".
//
// Defaults: a routine given no database uses the default database name (BDEDefaultDatabaseName,
// empty at start: tables are then addressed by file path); no session (a blank name) means the
// default session.

#include "platform/rtl/Variant.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class TDataSet;
class TTable;
class TSession;
class TClientDataSet;
class TMyWait;

namespace kw::bde {
// A dynamic array of variants.
using VarArr = std::vector<kw::Variant>;
// Parameter values bound by position: the first value to the first parameter.
using TParamValues = QList<kw::Variant>;
}  // namespace kw::bde

// The unit's two settings.
QString &BDEDefaultDatabaseName();
// The folder temporary tables go to: set when a session prepared by CheckUniqueSessionName
// starts; empty before.
QString BDETempDir();

// Runs one statement; returns the rows it touched.
int BDEExecSQL(const QString &SQL, const kw::bde::TParamValues &ParamValues, const QString &DatabaseName = QString(),
               const QString &SessionName = QString());
int BDEExecSQLNoParams(const QString &DatabaseName, const QString &SQL);
// First field of the first row; Null when there is no row.
kw::Variant BDEQueryValue(const QString &SQL, const kw::bde::TParamValues &ParamValues,
                          const QString &DatabaseName = QString(), const QString &SessionName = QString());
kw::Variant BDEQueryValueNoParams(const QString &SQL, const QString &DatabaseName,
                                  const QString &SessionName = QString());
// The first row (empty when there is none).
kw::bde::VarArr BDEQueryValues(const QString &SQL, const kw::bde::TParamValues &ParamValues,
                               const QString &DatabaseName = QString(), const QString &SessionName = QString());
// The first field of every row.
kw::bde::VarArr BDEQueryValuesRows(const QString &SQL, const kw::bde::TParamValues &ParamValues,
                                   const QString &DatabaseName = QString(), const QString &SessionName = QString());
// Every row and field, indexed [column, row]; Null when there is no row.
kw::Variant BDEQueryValues2D(const QString &SQL, const kw::bde::TParamValues &ParamValues,
                             const QString &DatabaseName = QString(), const QString &SessionName = QString());
// The result copied into Destination.
void BDEReadQuery(TClientDataSet *Destination, const QString &SQL, const kw::bde::TParamValues &ParamValues,
                  const QString &DatabaseName = QString(), const QString &SessionName = QString());

// Tables.
void BDEDeletetable(const QString &ptable, const QString &pDatabaseName = QString(),
                    const QString &pSessionName = QString());
void BDEDeleteTableIfExists(TTable *Table);
bool BDETableExists(const QString &TableName, const QString &DatabaseName = QString(),
                    const QString &SessionName = QString());
// A bare name in a named database: the engine's own search; a name with an extension: that
// file; otherwise the name + ".DB", ".DBF" or ".TXT" (letter case ignored).
bool TableFileExists(TTable *Table);

// Aliases and sessions.
bool IsStandardAlias(const QString &AliasName);
// The folder of an alias; errors get "\r\nФункция GetAliasPath, алиас: <alias>" appended.
QString GetAliasPath(const QString &AliasName, TSession *pSession = nullptr);
// Gives the session (the default one when null) a unique name when it has none or is called
// "Default", and a private folder of its own under "<pPrivateDir or temp>/DBLOCK/". The folder
// it replaces is deleted when it lies under a "DBLOCK" folder.
void CheckUniqueSessionName(TSession *Session = nullptr, const QString &pPrivateDir = QString());

class THelperSession
{
public:
    // A session prepared by CheckUniqueSessionName starts: the default session's private
    // folder is created and becomes the temporary folder of the unit.
    void SessionStartupFunc(TSession &Sender);
    // A session goes away: its private folder is deleted when it lies in "DBLOCK".
    void Notification(TSession &Removed);
};
THelperSession &HelperSession();

// A table name not in use: Prefix + a number (0..99998) + Ext, in DatabaseName, or else in the
// temporary folder of the unit (or the default database's folder, or the system's temporary
// folder) with that folder in front.
QString GetUniqueBDETableName(const QString &DatabaseName = QString(), const QString &Prefix = QStringLiteral("kw_"),
                              const QString &Ext = QString(), TSession *Session = nullptr);
// The number source of GetUniqueBDETableName (bound: numbers 0..bound-1); null restores the
// random one.
void SetBDERandomSource(std::function<int(int bound)> source);

// Copies a dataset into a new table (a unique name when none is given); the table's name.
QString BDEBatchMoveToTMP(TDataSet *DATAset, const QString &p_tableName = QString(), bool WaitPrompt = false);
QString BDEBatchMoveToTMPSQL(const QString &pDATABASEName, const QString &pSQL, const QString &p_tableName = QString(),
                             const QString &pSessionName = QString(), bool WaitPrompt = false);

// Open tables and live queries read their files again (those being edited stay).
void BDERefresh();
// Changes of open tables are on disk (they are written at once); null: every table.
void BDEFlush(TDataSet *DataSet = nullptr);

// The greatest IDName of the table + 1; 1 for an empty table.
int GetNextKey(const QString &SessionName, const QString &DatabaseName, const QString &TableName,
               const QString &IDName);
// The version of the table engine; 0 when it cannot be read.
int GetBDEVersion();
// Creates the table from the client dataset's fields and copies its rows; the number of rows.
int CopyClientDataSetToTable(TTable *Table, TClientDataSet *ClientDataSet);

// Writes every record and field of DataSet into the file Table names, the format chosen by
// its extension: ".DB", ".DBF" or none a local table (Paradox for none; IDFieldName adds a
// leading record number), ".TXT"/".CSV" delimited text, ".CDS"/".XML" a client-dataset
// file, ".XLS"/".XLSX" a workbook, ".DOC" a document table. A failure is shown in a
// message box and gives False.
bool TableCopyToTable(TTable *Table, TDataSet *DataSet, bool p0asNULL = false, bool UseProgress = true,
                      const QString &IDFieldName = QString());
// The same into the file ResultName (in the default database), from a dataset or from the
// table Source.
bool TableCopyD(const QString &ResultName, TDataSet *DataSet, bool p0asNULL = false,
                const QString &IDFieldName = QString(), bool UseProgress = true);
bool TableCopy(const QString &ResultName, const QString &Source, bool p0asNULL = false,
               const QString &IDFieldName = QString(), bool UseProgress = true);

// A table of the records in a word-processor document: RTF, or Word's own format when
// LibreOffice is there to convert it (an alert says which). Fields: entries "NAME" or
// "NAME=Header" (nullptr: every field). Errors raise.
void SaveDatasetToDoc(const QString &FileName, TDataSet *DataSet, const QStringList *Fields = nullptr,
                      bool p0asNULL = false, TMyWait *WF = nullptr);

// SQL text rounding the expression Value to 10^n with casts only. Value is the caller's own
// SQL text (a column or an expression), never text a user typed.
QString RoundSQLto(const QString &Value, int n = 0, int RoundTo = 100);

// Write locks and structure changes of local tables (kwBDELocks.cpp). The lock routines report
// through error alerts and never raise; the others raise.
class TMyWait;
bool BDELockTable(TTable *Table, int TimeOut = 20, bool ConfirmExit = true);
void BDEUnlockTable(TTable *Table);
void SetTableLangDriver(TTable *table, const QString &DriverName);
void ChangeTableLevel(TTable *Table, int NewLevel);
void ChangeLevel1(const QString &ptable, int NewLevel, const QString &pDatabaseName = QString(),
                  const QString &pSessionName = QString());
void BDECheckPrimaryIndex(TTable *Table, const QString &Fields, TMyWait *WF = nullptr);
void BDECheckPrimaryIndex1(const QString &TableName, const QString &DatabaseName, const QString &Fields,
                           TMyWait *WF = nullptr);
void BDECheckIndex(TTable *Table, const QString &Fields, TMyWait *wf = nullptr, bool CheckInsensitive = false,
                   bool CheckUnique = false, bool CheckDescending = false, const QString &FIndexName = QString());

// Gives the engine check its version source (called at start-up).
void InstallBDEHelpers();
