#pragma once

// What FreeXL does not tell of an ".xls" workbook, read from the file's records: the
// sheet that opens with the workbook, the number format of every cell, the exact
// numbers, Booleans, errors and the last results of formulas. The compound document is
// read by a small reader of its own; every position and chain is checked against the
// file, so a damaged or crafted file gives `ok == false`, never a crash or a loop.

#include <QString>
#include <QStringList>
#include <vector>

namespace kw::office::detail {

struct BiffCell
{
    enum Kind : quint8 { Number, Text, Boolean, Error, FormulaText };

    quint32 row = 0;     // 0-based
    quint16 column = 0;  // 0-based
    quint16 xf = 0;
    Kind kind = Number;
    double number = 0;   // Number; Boolean 0/1; Error code
    qint32 text = -1;    // FormulaText: index into BiffSheet::texts
};

struct BiffSheet
{
    QString name;
    std::vector<BiffCell> cells;  // by row, then column
    std::vector<QString> texts;
};

struct BiffWorkbook
{
    bool ok = false;
    bool date1904 = false;
    QString activeSheetName;
    std::vector<QString> xfFormats;  // the number format code of each XF record
    std::vector<BiffSheet> sheets;   // worksheets in file order
};

// Reads the records of the workbook; `maxCells` bounds the cells kept per sheet (more
// make the result not ok).
BiffWorkbook readBiffWorkbook(const QByteArray &file, qint64 maxCells);

// The text of an error code of a cell (#DIV/0! for 0x07 and so on).
QString biffErrorText(int code);

} // namespace kw::office::detail
