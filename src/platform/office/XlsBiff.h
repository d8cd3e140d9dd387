#pragma once

// Reading ".xls" workbooks (the binary format of Excel 97 to 2003, and of Excel 95) from
// the file's records: a small reader of the compound document that holds them, then the
// workbook's records: sheets, the sheet that opens with the workbook, the date system,
// the number format of every cell, numbers, texts (the shared-string table with its
// continuation records, code pages of the older format), Booleans, errors and the last
// results of formulas. Every position, length and sector chain is checked against the
// file, so a damaged or crafted file gives an error code, never a crash or a loop.

#include <QByteArray>
#include <QString>
#include <vector>

namespace kw::office::detail {

struct BiffCell
{
    enum Kind : quint8 { Number, Text, Boolean, Error };

    quint32 row = 0;     // 0-based
    quint16 column = 0;  // 0-based
    quint16 xf = 0;
    Kind kind = Number;
    double number = 0;   // Number; Boolean 0/1; Error code
    qint32 text = -1;    // Text: index into BiffSheet::texts
};

struct BiffSheet
{
    QString name;
    std::vector<BiffCell> cells;  // by row, then column
    std::vector<QString> texts;
};

enum class BiffStatus { Ok, NotCompound, NoWorkbook, Encrypted, OldVersion, Damaged, TooBig };

struct BiffWorkbook
{
    BiffStatus status = BiffStatus::Damaged;
    bool date1904 = false;
    QString activeSheetName;
    std::vector<QString> xfFormats;  // the number format code of each XF record
    std::vector<BiffSheet> sheets;   // worksheets in file order
};

// Reads the workbook; more than `maxCells` cells or `maxStrings` shared strings give
// TooBig.
BiffWorkbook readBiffWorkbook(const QByteArray &file, qint64 maxCells, qint64 maxStrings);

// The text of an error code of a cell (#DIV/0! for 0x07 and so on).
QString biffErrorText(int code);

} // namespace kw::office::detail
