#pragma once

// Excel workbooks in memory: the cell model shared by the ".xlsx" and ".xls" readers and
// the ".xlsx" writer, the limits that keep a hostile file from exhausting the memory,
// and the opener that tells the kind of a file from its content.
//
// A sheet keeps the cells that hold a value or a format of their own, ordered by row and
// column, each with its index in the workbook's format list (ExcelStyles) and, for a
// formula, the formula's text beside its last result; and the sheet's layout: row and
// column sizes, formats, hidden flags and outline levels, merged ranges, comments,
// hyperlinks, page set-up, page breaks, panes, zoom and the automatic filter. Row and
// column numbers are 1-based as on screen. The used range runs from A1 to the last row
// and the last column that hold a value.

#include "platform/office/ExcelStyles.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Variant.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <set>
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
    ExcelCellType type = ExcelCellType::Empty;  // a formula: the type of its last result
    double number = 0;   // Number; Boolean as 0 or 1
    QString text;        // Text; Error as its code ("#DIV/0!")
    ExcelNumberFormat format;
    quint32 style = 0;   // index in the format list
    QString formula;     // without the leading "="; empty when the cell holds none
};

// A block of cells: rows firstRow..lastRow, columns firstColumn..lastColumn (a row or a
// column 0 marks an empty range).
struct ExcelRange
{
    int firstRow = 0, firstColumn = 0, lastRow = 0, lastColumn = 0;

    bool isEmpty() const { return firstRow < 1 || firstColumn < 1; }
    bool contains(int row, int column) const
    {
        return row >= firstRow && row <= lastRow && column >= firstColumn && column <= lastColumn;
    }
    bool intersects(const ExcelRange &o) const
    {
        return firstRow <= o.lastRow && o.firstRow <= lastRow && firstColumn <= o.lastColumn && o.firstColumn <= lastColumn;
    }
    bool operator==(const ExcelRange &o) const
    {
        return firstRow == o.firstRow && firstColumn == o.firstColumn && lastRow == o.lastRow && lastColumn == o.lastColumn;
    }
    // "A1" or "A1:C5"; "$A$1:$C$5" with absolute.
    QString reference(bool absolute = false) const;
};

struct ExcelRowInfo
{
    double height = -1;         // points; below 0: the sheet's default
    bool customHeight = false;  // false: the height follows the contents (automatic)
    bool hidden = false;
    int style = -1;             // format of the row's empty cells; -1 for none
    quint8 outlineLevel = 0;
    bool collapsed = false;

    bool isDefault() const { return height < 0 && !customHeight && !hidden && style < 0 && !outlineLevel && !collapsed; }
};

struct ExcelColumnInfo
{
    double width = -1;  // characters of the normal font; below 0: the sheet's default
    bool hidden = false;
    int style = -1;
    quint8 outlineLevel = 0;
    bool collapsed = false;

    bool isDefault() const { return width < 0 && !hidden && style < 0 && !outlineLevel && !collapsed; }
};

struct ExcelComment
{
    QString text;
    QString author;
};

// A link kept from a file: an outside target (address, file) and/or a place in the
// workbook ("Лист2!A1").
struct ExcelHyperlink
{
    ExcelRange range;
    QString target;
    QString location;
    QString display;
    QString tooltip;
};

struct ExcelPageSetup
{
    QString header;  // with the section codes &L, &C, &R and the field codes (&P, &D ...)
    QString footer;
    quint8 orientation = 0;  // 0 not given, 1 portrait, 2 landscape
    int paperSize = 0;       // 0 not given; else the file format's number (9 is A4)
    int scale = 100;
    int fitWidth = 0, fitHeight = 0;  // pages, when fitToPage
    bool fitToPage = false;
    // Inches; below 0: not given.
    double marginLeft = -1, marginRight = -1, marginTop = -1, marginBottom = -1, marginHeader = -1, marginFooter = -1;
    bool printGridLines = false;
    bool printHeadings = false;
    bool centerHorizontally = false, centerVertically = false;
};

struct ExcelSheetView
{
    int zoom = 100;
    bool showGridLines = true;
    bool showHeaders = true;  // row numbers and column letters
    bool showZeros = true;
    bool rightToLeft = false;
    int frozenRows = 0, frozenColumns = 0;  // rows at the top and columns at the left that stay in view
    int splitX = 0, splitY = 0;             // a split (not frozen) window: positions in 1/20 point
};

// Everything of a sheet besides its cells.
struct ExcelSheetLayout
{
    QString codeName;
    quint8 visibility = 0;  // 0 visible, 1 hidden, 2 very hidden
    double defaultRowHeight = 15;     // points
    double defaultColumnWidth = 8.43;  // characters
    std::map<int, ExcelRowInfo> rows;
    std::map<int, ExcelColumnInfo> columns;
    std::vector<ExcelRange> merges;
    std::map<std::pair<int, int>, ExcelComment> comments;  // by (row, column)
    std::vector<ExcelHyperlink> hyperlinks;
    std::set<int> rowBreaks;     // a page ends after each of these rows
    std::set<int> columnBreaks;  // and after each of these columns
    ExcelRange autoFilter;
    ExcelPageSetup page;
    ExcelSheetView view;

    const ExcelRowInfo *row(int r) const;
    const ExcelColumnInfo *column(int c) const;
};

class ExcelSheet
{
public:
    ExcelSheet();
    ~ExcelSheet();
    ExcelSheet(ExcelSheet &&) noexcept;
    ExcelSheet &operator=(ExcelSheet &&) noexcept;
    // A copy of everything (ExcelSheet is moved, not copied, elsewhere).
    ExcelSheet clone() const;

    QString name() const;
    void setName(const QString &name);
    ExcelDateSystem dateSystem() const;
    void setDateSystem(ExcelDateSystem system);
    int rowCount() const;     // the used range's last row (0 for an empty sheet)
    int columnCount() const;  // the used range's last column
    // The last row and column that hold any stored cell (a value or a format).
    int lastRow() const;
    int lastColumn() const;

    ExcelCell cell(int row, int column) const;  // Empty outside the stored cells
    // True when the cell holds nothing or an empty text.
    bool isEmpty(int row, int column) const;
    // The last column of the row that is not empty (0 when none).
    int lastColumnOf(int row) const;
    // The stored cells of a row (values and formats), left to right.
    int storedCountOf(int row) const;
    int storedColumnAt(int row, int index) const;  // index 0-based; 0 when out of range
    bool hasCell(int row, int column) const;
    // The cell's format (the row's or the column's for a cell that stores none; 0 else).
    quint32 styleOf(int row, int column) const;
    QString formula(int row, int column) const;

    // The value as the workbook stores it: numbers (dates too) as double, texts,
    // Booleans, error codes as texts; Unassigned for an empty cell.
    Variant storedValue(int row, int column) const;
    // The value as a spreadsheet application hands it to other programs: numbers shown
    // as dates or times become dates, numbers shown as money become Currency.
    Variant typedValue(int row, int column) const;
    // The text the cell shows, its value written with its number format.
    QString shownText(int row, int column, const FormatSettings &fs = FormatSettings::global()) const;

    // Changing cells. A new cell takes the format of its row or column; the value of a
    // cell replaces its formula.
    void setNumber(int row, int column, double value);
    void setText(int row, int column, const QString &text);
    void setBoolean(int row, int column, bool value);
    void setError(int row, int column, const QString &code);
    void clearValue(int row, int column);  // the format stays
    void setStyle(int row, int column, quint32 style);
    // The formula (without "=") beside the cell's present value as its last result; an
    // empty text removes the formula and keeps the value.
    void setFormula(int row, int column, const QString &formula);
    void removeCell(int row, int column);
    // Everything of the sheet but its name, code name, view and page set-up.
    void clear();

    // Rows and columns moved, removed and copied with their cells and layout (formulas
    // keep their text: the workbook adjusts references).
    void insertRows(int at, int count);
    void deleteRows(int at, int count);
    void insertColumns(int at, int count);
    void deleteColumns(int at, int count);
    // Copies rows first..last over the rows from dest on; formulas are given to
    // `formulaOf` with the copy's offset and it returns the text the copy keeps.
    void copyRows(int first, int last, int dest, const std::function<QString(const QString &, int dRows)> &formulaOf);
    void copyColumns(int first, int last, int dest, const std::function<QString(const QString &, int dColumns)> &formulaOf);
    // Every formula through `edit` (row, column, text): the text returned replaces it.
    void editFormulas(const std::function<QString(int, int, const QString &)> &edit);

    const ExcelSheetLayout &layout() const;
    ExcelSheetLayout &layout();
    const ExcelStyles &styles() const;
    void setStyles(std::shared_ptr<const ExcelStyles> styles);

    struct Data;
    explicit ExcelSheet(std::unique_ptr<Data> data);

private:
    std::unique_ptr<Data> d_;
};

// Called now and then during a long read; returning false stops it with
// EExcelReadCancelled.
using ExcelProgress = std::function<bool()>;

// A name of the workbook: a range ("Лист1!$A$1:$B$5") or any formula.
struct ExcelDefinedName
{
    QString name;
    int scope = -1;   // the sheet (0-based) the name belongs to; -1 the whole workbook
    QString formula;  // without "="
    bool hidden = false;
};

// What readSheet keeps: the values alone (for reading tables) or everything the model
// holds (formats of empty cells, formulas and the layout).
enum class ExcelSheetContent { Values, Everything };

class ExcelWorkbook
{
public:
    virtual ~ExcelWorkbook();
    const QString &fileName() const { return fileName_; }
    virtual QStringList sheetNames() const = 0;
    // The sheet shown when the workbook opens (0-based).
    virtual int activeSheet() const = 0;
    virtual ExcelSheet readSheet(int index, const ExcelProgress &progress = {},
                                 ExcelSheetContent content = ExcelSheetContent::Values) = 0;
    virtual ExcelDateSystem dateSystem() const = 0;
    // The format list, fonts and palette (shared by the sheets read).
    virtual std::shared_ptr<ExcelStyles> styles() = 0;
    virtual std::vector<ExcelDefinedName> definedNames() const = 0;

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
                 std::shared_ptr<const std::vector<QString>> sharedStrings, std::shared_ptr<const ExcelStyles> styles);
    ~SheetBuilder();

    // Styles index the format list; an unknown style is General.
    void addNumber(int row, int column, double value, quint32 style);
    void addSharedText(int row, int column, quint32 index, quint32 style);
    void addText(int row, int column, const QString &text, quint32 style);
    void addBoolean(int row, int column, bool value, quint32 style);
    void addError(int row, int column, const QString &code, quint32 style);
    // A cell with a format and no value.
    void addBlank(int row, int column, quint32 style);
    // The formula of the cell added last at that place.
    void addFormula(int row, int column, const QString &formula);
    qint64 cellCount() const;
    ExcelSheetLayout &layout();
    ExcelSheet finish();

private:
    void add(int row, int column, quint8 type, quint32 style, double number, quint32 str);
    struct Impl;
    std::unique_ptr<Impl> p_;
};

// Row and column of a reference such as "AB12"; false when it is not one or lies
// outside the largest sheet (1048576 rows, 16384 columns).
bool parseCellReference(QStringView ref, int &row, int &column);
// A range such as "A1:C5" or "B2" ("$" signs allowed).
bool parseRangeReference(QStringView ref, ExcelRange &range);
// The column letters of a column number ("A", "AB").
QString columnName(int column);

constexpr int kSheetMaxRows = 1048576;
constexpr int kSheetMaxColumns = 16384;

} // namespace detail

} // namespace kw::office
