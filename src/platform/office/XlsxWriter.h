#pragma once

// Writing ".xlsx" workbooks (libxlsxwriter): one or more sheets of texts, numbers and
// dates, cell formats (a number format and bold), column widths and formats, row
// formats and frozen panes; or a whole workbook of the model (ExcelBook). The writer measures the text every cell shows, so columns can
// be fitted to their widest cell afterwards. The file appears when close() succeeds;
// until then nothing is written at the target.

#include <QString>
#include <QStringView>

#include <memory>

namespace kw::office {

class ExcelBook;

struct XlsxCellFormat
{
    QString numberFormat;   // empty: General
    bool bold = false;
};

class XlsxWriter
{
public:
    // The workbook that close() writes to path.
    explicit XlsxWriter(const QString &path);
    ~XlsxWriter();
    XlsxWriter(const XlsxWriter &) = delete;
    XlsxWriter &operator=(const XlsxWriter &) = delete;

    const QString &path() const;

    // A new sheet becomes the one written to (an empty name: "Лист<n>"). The first write
    // adds one when none was added.
    void addSheet(const QString &name = QString());
    // A format handle for the cells, rows and columns below; -1 is the default format.
    int addFormat(const XlsxCellFormat &format);

    // Rows and columns count from 0. Texts longer than a cell holds (32,767 characters)
    // are cut; rows and columns beyond the sheet's limits raise.
    void writeText(int row, int col, QStringView text, int format = -1);
    void writeNumber(int row, int col, double value, int format = -1);
    // A logical value (the spreadsheet shows it in its own language).
    void writeBoolean(int row, int col, bool value, int format = -1);
    // A date-time value of the program (days since 30.12.1899). Dates before 1 January 1900
    // have no serial number in a workbook: see canHoldDate.
    void writeDateTime(int row, int col, double dateTime, int format = -1);
    // Whether a workbook can show the day of the date-time (1 January 1900 to 31 December
    // 9999); a time of day alone needs no day.
    static bool canHoldDate(double dateTime);
    void writeBlank(int row, int col, int format);

    // Width in characters of the default font; format -1 keeps the column unformatted.
    void setColumn(int col, double width, int format = -1);
    // The format of every cell of the row that has none of its own.
    void setRowFormat(int row, int format);
    // The rows above `row` and the columns left of `col` stay in view.
    void freezePanes(int row, int col);

    // The widest text the column's cells show (in characters; 0 for an empty column).
    double measuredWidth(int col) const;
    // The column as wide as its widest shown text times factor (the column's format
    // stays as setColumn gave it).
    void autoFitColumn(int col, double factor);

    // A whole workbook of the model: every sheet with its cells (values, formulas with
    // their last results), formats, layout, comments and links, and the workbook's names,
    // into a writer that has no sheet yet. What the model does not hold (charts, pictures,
    // conditional formats) is not written.
    void writeBook(const ExcelBook &book);

    // Writes the file (replacing an existing one only once the new one is complete);
    // raises naming the file and the fault.
    void close();

    struct Impl;

private:
    std::unique_ptr<Impl> d_;
};

}  // namespace kw::office
