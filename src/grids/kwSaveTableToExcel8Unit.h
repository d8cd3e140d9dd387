#pragma once

// Saving a dataset (or chosen fields of it) as an Excel workbook with the built-in writer:
// the dataset's delimited text read in as a sheet (text columns as text, the others as
// numbers and dates where they read as such), number formats by field type, the header
// row bold and kept in view, columns fitted to their text.
//
// The name decides the file: ".xlsx" (and any other name) gets an XLSX workbook; ".xls"
// gets the classic Excel 97 format when LibreOffice is installed to convert to it, and
// XLSX content under that name otherwise.

#include <QString>
#include <QStringList>

class TDataSet;
class TMyWait;

// Fields: entries "NAME" or "NAME=Header" (nullptr: every field in field order).
// UseOle asks for the spreadsheet program, which is not reachable here: an alert says so
// and the built-in writer saves the book. Errors raise with the failing step's label.
void SaveDatasetToExcel(const QString &FileName, TDataSet *Dataset, const QStringList *Fields = nullptr,
                        TMyWait *WF = nullptr, bool ShowResult = false, bool p0asNULL = false, bool UseOle = false,
                        bool UseOldNativeMethod = false);
// The same with the field entries as one text separated by ";" or ",".
void SaveDatasetToExcel1(const QString &FileName, TDataSet *Dataset, const QString &Fields = QString(),
                         TMyWait *WF = nullptr, bool ShowResult = false, bool p0asNULL = false, bool UseOle = false,
                         bool UseOldNativeMethod = false);

// The number format a column of a field type gets ("@", "0", "#.###", "#0.00",
// "dd/mm/yyyy", "HH:MM:SS"); empty for types that get none.
QString ExcelColumnFormat(int FieldType);

// Opens a finished file in the program the desktop associates with it (xdg-open with the
// file as one argument); tests replace it to see what would be opened. The result is
// ShellRun's: above 32 when the file was handed over, else the error code
// (ShellRunErrorText gives the reason).
using TOpenResultHook = int (*)(const QString &FileName);
void SetOpenResultHook(TOpenResultHook Hook);
// Opens the file as the hook above says (by default in the associated program).
int OpenResultFile(const QString &FileName);
