#pragma once

// dBase tables reached the way ADO programs name them: a connection string whose data
// source is a folder of DBF files and a table name in square brackets ("[PRICE.DBF]").
// Only dBase data sources are served, through the program's own DBF tables; any other
// connection string is refused with a message.

#include "platform/tables/Table.h"

#include <QString>

// A connection to a folder of DBF files.
class TADOConnection
{
public:
    QString ConnectionString;
    bool LoginPrompt = true;

    // Checks the connection string; raises for a data source other than dBase files.
    void Open();
    void Close() { connected_ = false; }
    bool Connected() const { return connected_; }
    // The folder of the data source (set by Open).
    QString Folder() const { return folder_; }

private:
    bool connected_ = false;
    QString folder_;
};

// A DBF table of a data source: CommandText names it ("[PRICE.DBF]" or "PRICE.DBF"), the
// connection (or, without one, ConnectionString) gives the folder.
class TADOTable : public TTable
{
public:
    TADOTable();

    QString ConnectionString;
    QString CommandText;
    TADOConnection *Connection = nullptr;

    // The table's file name without brackets; raises for a name that is not one file name.
    QString AdoTableName() const;
    // Points TableName at the file in the data source's folder.
    void BindFile();

protected:
    void doOpen() override;
};

// The dBase connection string of a folder (the folder in double quotes as the data source).
QString DbfAdoConnectionString(const QString &Folder);
// The folder of a dBase connection string; raises "Источник данных ADO недоступен: ..." for
// any other.
QString AdoDbfFolder(const QString &ConnectionString);
// The ADO data-type code of a field type (202 text, 3 integer, 7 date...; 0 for kinds
// without one).
int AdoColumnType(TFieldType FieldType);

// Points the table at a dBase file: the file's folder (or Folder) as the data source, the
// file's name in brackets as the command text. A table with a connection string keeps it
// and gets only the new data source.
void SetDbfAdoTable(TADOTable *Table, const QString &FileName, const QString &Folder = QString());
bool AdoTableExists(TADOTable *Table);
// Creates the table from its field definitions, replacing nothing: an existing file raises.
void AdoCreateTable(TADOTable *Table);
void AdoDropTable(TADOTable *Table);
// Copies every record of DataSet into the table TableName (one file name) of the data
// source: a table created anew from the dataset's fields when CreateNew or when it is
// missing, else the existing table emptied first.
void ExportDataSetToAdo(TDataSet *DataSet, const QString &TableName, const QString &ConnectionString, bool CreateNew);
