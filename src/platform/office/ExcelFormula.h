#pragma once

// Cell references inside formula texts (as the file stores them, without "="): moved
// for a copied cell, and adjusted when rows or columns are inserted or deleted, as a
// spreadsheet does. Texts in quotes, functions and names stay as they are; a reference
// whose cells are gone becomes "#REF!".

#include <QString>

namespace kw::office::detail {

// The formula of a cell copied `rows` down and `columns` right: relative references
// move with it, absolute ones ($A$1) stay.
QString moveFormula(const QString &formula, int rows, int columns);

// The formula after `count` rows (or columns) were inserted at `at` of the sheet
// `changed` (count < 0: -count of them deleted from `at`). References without a sheet
// name point to `own`, the sheet of the formula (empty for a workbook name); sheet names
// are compared regardless of case.
QString shiftFormula(const QString &formula, const QString &own, const QString &changed, bool rows, int at, int count);

// The formula after the rows first..last of the sheet `changed` were repeated so that
// `count` more rows follow them (a band filled once per record): references below the
// block move down and a range that starts at or above the block and ends on its last
// row grows with it. For a formula inside the `copy`-th repetition (0 the block itself)
// relative references into the block move with the copy.
QString repeatRowsFormula(const QString &formula, const QString &own, const QString &changed, int first, int last,
                          int count, int copy = 0);

// The formula with references to the sheet `from` naming `to` instead.
QString renameSheetInFormula(const QString &formula, const QString &from, const QString &to);
// "Name!" or "'Name with blanks'!" as a formula writes a sheet before a reference.
QString sheetPrefix(const QString &sheet);

// The sheet and range of a formula that is one reference ("Лист1!$A$1:$B$5",
// "'Мой лист'!C3"); false for anything else.
struct ExcelRangeReference
{
    QString sheet;  // empty when the text names none
    int firstRow = 0, firstColumn = 0, lastRow = 0, lastColumn = 0;
};
bool parseFormulaRange(const QString &formula, ExcelRangeReference &out);
// The text of such a reference, absolute, the sheet name quoted where needed.
QString formulaRangeText(const ExcelRangeReference &ref);

}  // namespace kw::office::detail
