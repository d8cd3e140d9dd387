#pragma once
// Data sets a layout template declares (TQuery, TTable, TClientDataSet). A
// template may come from a folder other users write, so what they read is
// limited:
// - TQuery: its SQL runs as report files' queries run (ReportQuery.h): a select
//   only, in a read-only transaction on the program's database (a DatabaseName
//   in the template is not followed); ParamData values are bound as parameters;
// - TTable: a local table (DatabaseName an alias, a database or a folder;
//   TableName inside that folder), opened read-only;
// - TClientDataSet: its FileName (a table file of the client data set; a
//   relative name is looked for beside the template), which must lie inside the
//   template's folder as a table lies inside its database folder; read-only.
// Nothing is opened while the template is read: at the start of a print or a
// preview the data sets the report or a sub-detail band moves through or a data
// text or data image prints from open, and at the start of any run those the
// template marks Active = True; the others stay closed. A data set that fails says
// "Набор данных <name> (<class>) шаблона макета не открывается: <reason>".
// The data sets are closed and freed with the layout.

#include <QString>

class TQuickRep;
namespace kw::fb {
class Database;
}

// Registers the three classes with the layout text reader.
void RegisterTemplateDataSetClasses();

// Before a run of a template read from TemplateFile: the database its queries
// read (null: none, opening then fails), the folder relative file names start
// from; then opens those marked Active and, with OpenDriven (a print or a
// preview; the layout editor opens without them), those the run moves through.
void PrepareTemplateDataSets(TQuickRep &Report, kw::fb::Database *Database, const QString &TemplateFile,
                             bool OpenDriven);
