#pragma once

// A whole workbook in memory that can be changed and written again: its sheets (the
// cell model of ExcelWorkbook.h), the format list shared by the sheets, the workbook's
// names and its date system. Workbooks are read with the readers (the kind told by the
// content) and written by XlsxWriter; delimited text is read and written too.
//
// Sheet numbers count from 0 here; rows and columns from 1 as everywhere in the model.
// Inserting, deleting and copying rows, columns and sheets moves the references of
// every formula and name of the workbook along, as a spreadsheet does.

#include "platform/office/ExcelWorkbook.h"

#include <QByteArray>

namespace kw::office {

// How text typed into a cell (or read from delimited text) is taken: a number or a date
// with the program's separators ("1234,5", "15.03.2024", "15.03.2024 10:30", "10:30"),
// else the text itself. `value` receives the number, or the date-time value of the
// program (days since 30.12.1899).
enum class ExcelTypedKind { Number, Date, DateTime, Time, Text };
ExcelTypedKind guessExcelValue(QStringView text, double &value);

class ExcelBook
{
public:
    // A workbook without sheets (nothing is open).
    ExcelBook();
    ~ExcelBook();
    ExcelBook(ExcelBook &&) noexcept;
    ExcelBook &operator=(ExcelBook &&) noexcept;

    // A new workbook with `sheetCount` empty sheets named "Лист1", "Лист2" ...
    static ExcelBook create(int sheetCount);
    // Everything the readers keep of a workbook file of either kind.
    static ExcelBook read(const QString &fileName);
    // Delimited text: UTF-8 (a byte-order mark allowed), or Windows-1251 when the bytes
    // are not valid UTF-8; fields in double quotes may hold the delimiter, line breaks and
    // doubled quotes and stay texts; other fields are typed as guessExcelValue says.
    static ExcelBook readText(const QByteArray &bytes, QChar delimiter, const QString &sheetName);

    int sheetCount() const;
    ExcelSheet &sheet(int index);
    const ExcelSheet &sheet(int index) const;
    int indexOfSheet(const QString &name) const;  // -1 when none (letter case ignored)
    int activeSheet() const;
    void setActiveSheet(int index);

    ExcelStyles &styles();
    const ExcelStyles &styles() const;
    ExcelDateSystem dateSystem() const;
    std::vector<ExcelDefinedName> &names();
    const std::vector<ExcelDefinedName> &names() const;

    // The format list entry like `base` but with another number format (added when new).
    quint32 styleWithNumberFormat(quint32 base, int numberFormatId, const QString &code);

    // Sheets. New names are "Лист<n>" (and "<name> (2)" for copies), free in the book.
    void insertSheets(int before, int count);
    void copySheet(int from, int before, int count);
    void deleteSheets(int first, int count);
    // Raises when the name is empty, too long, holds []:*?/\ or is another sheet's.
    void renameSheet(int index, const QString &name);

    // Rows and columns of one sheet; references in every formula and name follow.
    void insertRows(int sheet, int at, int count);
    void deleteRows(int sheet, int at, int count);
    void insertColumns(int sheet, int at, int count);
    void deleteColumns(int sheet, int at, int count);
    // `copies` copies of rows first..last inserted above `dest` (formulas of the copies
    // moved as copied cells are); the same for columns.
    void insertAndCopyRows(int sheet, int first, int last, int dest, int copies);
    void insertAndCopyColumns(int sheet, int first, int last, int dest, int copies);

    // The sheet as delimited text in Windows-1251: the text each cell shows, a line per
    // row ("\r\n"), fields in quotes when they hold the delimiter, a quote, a line break
    // or blanks at an end, or when they are texts that would read back as a number.
    QByteArray text(int sheet, QChar delimiter) const;

    struct Data;

private:
    explicit ExcelBook(std::unique_ptr<Data> d);
    void checkSheet(int index) const;
    void adjustReferences(int sheet, bool rows, int at, int count);
    std::unique_ptr<Data> d_;
};

}  // namespace kw::office
