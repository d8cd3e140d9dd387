#pragma once

// Excel workbooks read into memory: the cell model shared by the ".xlsx" and ".xls"
// readers, the limits that keep a hostile file from exhausting the memory, and the
// opener that tells the kind of a file from its content.
//
// A sheet keeps only the cells that hold a value, ordered by row and column, with the
// number format of each. Row and column numbers are 1-based as on screen. The used
// range runs from A1 to the last row and the last column that hold a value.

#include "platform/office/ExcelNumberFormat.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Variant.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace kw::office {

// Every failure to read a workbook; the message is what the user sees.
class EExcelError : public kw::Exception
{
public:
    using kw::Exception::Exception;
};

// Thrown when the progress call-back asked to stop.
class EExcelReadCancelled : public std::exception
{
public:
    const char *what() const noexcept override { return "Excel reading cancelled"; }
};

// Limits for reading workbooks that come from outside. A file beyond any of them is
// refused with "Файл слишком велик для чтения: " and its name.
struct ExcelReadLimits
{
    qint64 MaxPartSize = 256LL * 1024 * 1024;  // unpacked bytes of one part; the size of an ".xls"
    int MaxRows = 1048576;                     // the last row a sheet may use
    int MaxColumns = 16384;                    // the last column a sheet may use
    qint64 MaxSharedStrings = 4000000;         // entries of the shared-string table
    qint64 MaxCells = 20000000;                // rows x columns of a sheet's used range
};

// The process-wide limits (the program's settings set them at start-up).
ExcelReadLimits &ExcelLimits();

enum class ExcelCellType : quint8 { Empty, Number, Text, Boolean, Error };

// One cell as it is stored in the workbook.
struct ExcelCell
{
    ExcelCellType type = ExcelCellType::Empty;
    double number = 0;   // Number; Boolean as 0 or 1
    QString text;        // Text; Error as its code ("#DIV/0!")
    ExcelNumberFormat format;
};

class ExcelSheet
{
public:
    ExcelSheet();
    ~ExcelSheet();
    ExcelSheet(ExcelSheet &&) noexcept;
    ExcelSheet &operator=(ExcelSheet &&) noexcept;

    QString name() const;
    ExcelDateSystem dateSystem() const;
    int rowCount() const;     // the used range's last row (0 for an empty sheet)
    int columnCount() const;  // the used range's last column

    ExcelCell cell(int row, int column) const;  // Empty outside the stored cells
    // True when the cell holds nothing or an empty text.
    bool isEmpty(int row, int column) const;
    // The last column of the row that is not empty (0 when none).
    int lastColumnOf(int row) const;

    // The value as the workbook stores it: numbers (dates too) as double, texts,
    // Booleans, error codes as texts; Unassigned for an empty cell.
    Variant storedValue(int row, int column) const;
    // The value as a spreadsheet application hands it to other programs: numbers shown
    // as dates or times become dates, numbers shown as money become Currency.
    Variant typedValue(int row, int column) const;
    // The text the cell shows, its value written with its number format.
    QString shownText(int row, int column, const FormatSettings &fs = FormatSettings::global()) const;

    struct Data;
    explicit ExcelSheet(std::unique_ptr<Data> data);

private:
    std::unique_ptr<Data> d_;
};

// Called now and then during a long read; returning false stops it with
// EExcelReadCancelled.
using ExcelProgress = std::function<bool()>;

class ExcelWorkbook
{
public:
    virtual ~ExcelWorkbook();
    const QString &fileName() const { return fileName_; }
    virtual QStringList sheetNames() const = 0;
    // The sheet shown when the workbook opens (0-based).
    virtual int activeSheet() const = 0;
    virtual ExcelSheet readSheet(int index, const ExcelProgress &progress = {}) = 0;

protected:
    explicit ExcelWorkbook(const QString &fileName) : fileName_(fileName) {}

private:
    QString fileName_;
};

enum class ExcelFileKind { Unknown, Xlsx, Xls };

// The kind by the first bytes: a ZIP archive or a compound document.
ExcelFileKind DetectExcelFileKind(const QString &fileName);

// Opens a workbook of either kind. A missing file raises "Файл не найден: " and the
// name; a file that is neither kind, protected by a password or damaged raises
// "Не могу прочитать книгу Excel: " with the name and the reason.
std::unique_ptr<ExcelWorkbook> OpenExcelWorkbook(const QString &fileName);

namespace detail {

// Message texts shared by the readers.
QString tooBigMessage(const QString &fileName);
QString cannotReadMessage(const QString &fileName, const QString &reason);

// Builds a sheet cell by cell. Cells may come in any order; a later cell at the same
// place replaces an earlier one. Throws when a limit is passed.
class SheetBuilder
{
public:
    SheetBuilder(const QString &fileName, const QString &sheetName, ExcelDateSystem system,
                 std::shared_ptr<const std::vector<QString>> sharedStrings,
                 std::shared_ptr<const std::vector<ExcelNumberFormat>> formats);
    ~SheetBuilder();

    // Styles index the formats table; an unknown style is General.
    void addNumber(int row, int column, double value, quint32 style);
    void addSharedText(int row, int column, quint32 index, quint32 style);
    void addText(int row, int column, const QString &text, quint32 style);
    void addBoolean(int row, int column, bool value, quint32 style);
    void addError(int row, int column, const QString &code, quint32 style);
    qint64 cellCount() const;
    ExcelSheet finish();

private:
    void add(int row, int column, quint8 type, quint32 style, double number, quint32 str);
    struct Impl;
    std::unique_ptr<Impl> p_;
};

// Row and column of a reference such as "AB12"; false when it is not one or lies
// outside the largest sheet (1048576 rows, 16384 columns).
bool parseCellReference(QStringView ref, int &row, int &column);
// The column letters of a column number ("A", "AB").
QString columnName(int column);

} // namespace detail

} // namespace kw::office
