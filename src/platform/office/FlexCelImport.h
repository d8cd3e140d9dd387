#pragma once

// The workbook object scripts work with: one workbook of the model (ExcelBook) opened
// from a file, a stream or delimited text, changed cell by cell and saved again. Files
// go through the object's adapter (TXLSXAdapter): the readers for either kind of
// workbook, the XLSX writer for saving. Sheets count from 1 here, as rows and columns
// do; the operations work on the active sheet.
//
// Sizes are given in the units scripts know from the spreadsheet: column widths in
// 1/256 of the width of a character of the normal font, row heights in 1/20 point,
// colours as TColor values ($00BBGGRR).

#include <QByteArray>
#include <QString>

#include <memory>

namespace kw {
class Variant;
}

namespace kw::office {

class ExcelBook;
class ExcelSheet;

// Reads and writes the workbook files of a TFlexCelImport.
class TXLSXAdapter
{
public:
    virtual ~TXLSXAdapter() = default;
    // A workbook file of either kind (told by its content).
    virtual ExcelBook load(const QString &fileName);
    // Writes ".xlsx" content; an ".xls" name gets the classic format when LibreOffice can
    // convert it, else XLSX content under that name. The target is replaced only once the
    // new file is complete.
    virtual void save(const ExcelBook &book, const QString &fileName);
};

class TFlexCelImport
{
public:
    TFlexCelImport();
    ~TFlexCelImport();

    // Not owned; the script object that owns both sets it.
    TXLSXAdapter *Adapter = nullptr;

    // Files and streams. A failed open leaves the open workbook as it was.
    void NewFile(int sheetCount);
    void OpenFile(const QString &fileName);
    void OpenText(const QString &fileName, QChar delimiter);
    void LoadFromBytes(const QByteArray &bytes);
    void LoadFromTextBytes(const QByteArray &bytes, QChar delimiter);
    void Save(const QString &fileName);
    QByteArray SaveToBytes();
    void SaveAsText(const QString &fileName, QChar delimiter);
    QByteArray SaveToTextBytes(QChar delimiter);
    void CloseFile();
    bool IsLoaded() const;
    QString ActiveFileName() const { return fileName_; }

    // Sheets.
    int SheetCount() const;
    int ActiveSheet() const;
    void SetActiveSheet(int sheet);
    QString ActiveSheetName() const;
    void SetActiveSheetName(const QString &name);
    QString ActiveSheetCodeName() const;
    void SetActiveSheetCodeName(const QString &name);
    void InsertAndCopySheets(int copyFrom, int insertBefore, int count);
    void InsertEmptySheets(int insertBefore, int count);
    void ClearSheet();
    void DeleteSheet(int count);  // count sheets from the active one on

    // Cells.
    int MaxRow() const;
    int MaxCol() const;
    bool IsEmptyRow(int row) const;
    kw::Variant CellValue(int row, int col) const;
    // Dates get a date format when the cell shows numbers in the general form.
    void SetCellValue(int row, int col, const kw::Variant &value);
    // The value as typed into the cell: numbers and dates of the program's conventions,
    // else the text.
    void SetCellString(int row, int col, const QString &text);
    int CellFormat(int row, int col) const;
    void SetCellFormat(int row, int col, int format);
    bool IsFormula(int row, int col) const;
    QString CellFormula(int row, int col) const;  // with the leading "="; empty for none
    void SetCellFormula(int row, int col, const QString &formula);
    void AssignCellFormulaX(int row, int col, const QString &formula, const kw::Variant &result);
    bool InvalidateFormulas = false;
    // The text the value shows in the number format; color receives the TColor of the
    // section's colour, or -1 when it names none.
    QString FormatValue1904(const kw::Variant &value, const QString &format, int &color) const;
    // The stored cells of a row: the column of the index-th (1-based), the index of a
    // column (0 when it stores nothing), their count.
    int ColByIndex(int row, int index) const;
    int ColIndex(int row, int col) const;
    int ColIndexCount(int row) const;

    // Format list, fonts and palette.
    int FormatListCount() const;
    int FontListCount() const;
    static int ColorPaletteCount() { return 56; }
    quint32 ColorPalette(int index) const;
    void SetColorPalette(int index, quint32 color);
    int NearestColorIndex(quint32 color) const;

    // Rows and columns.
    int ColumnWidth(int col) const;
    void SetColumnWidth(int col, int width);
    int RowHeight(int row) const;
    void SetRowHeight(int row, int height);
    bool ColumnHidden(int col) const;
    void SetColumnHidden(int col, bool hidden);
    bool RowHidden(int row) const;
    void SetRowHidden(int row, bool hidden);
    bool AutoRowHeight(int row) const;
    void SetAutoRowHeight(int row, bool automatic);
    int DefaultRowHeight() const;
    int DefaultColWidth() const;
    int ColumnFormat(int col) const;
    void SetColumnFormat(int col, int format);
    int RowFormat(int row) const;
    void SetRowFormat(int row, int format);
    void InsertAndCopyRows(int firstRow, int lastRow, int destRow, int count);
    void InsertAndCopyCols(int firstCol, int lastCol, int destCol, int count);
    void DeleteRows(int row, int count);
    void DeleteCols(int col, int count);
    int GetRowOutlineLevel(int row) const;
    void SetRowOutlineLevel(int firstRow, int lastRow, int level);
    int GetColOutlineLevel(int col) const;
    void SetColOutlineLevel(int firstCol, int lastCol, int level);

    // Merged ranges: the range holding a cell (the cell itself when none); the list
    // counts from 0.
    struct Bounds
    {
        int left = 0, top = 0, right = 0, bottom = 0;
    };
    Bounds CellMergedBounds(int row, int col) const;
    void MergeCells(int firstRow, int firstCol, int lastRow, int lastCol);
    void UnMergeCells(int firstRow, int firstCol, int lastRow, int lastCol);
    int CellMergedListCount() const;
    Bounds CellMergedList(int index) const;

    // Named ranges, counted from 1.
    int RangeCount() const;
    QString RangeName(int index) const;
    struct NamedRange
    {
        int r1 = 0, c1 = 0, r2 = 0, c2 = 0;
        int sheet = 0;  // the sheet the range lies on (1-based); 0 when it names none
    };
    NamedRange Range(int index) const;
    void SetRange(int index, const NamedRange &range);

    // Comments: by cell, and per row counted from 0.
    QString GetCellComment(int row, int col) const;
    void SetCellComment(int row, int col, const QString &text);  // empty removes it
    int CommentsCount(int row) const;
    QString Comment(int row, int index) const;
    void SetComment(int row, int index, const QString &text);

    // Page set-up and view.
    QString PageHeader() const;
    void SetPageHeader(const QString &text);
    QString PageFooter() const;
    void SetPageFooter(const QString &text);
    // The three sections (&L, &C, &R) of a header or footer text; text before any section
    // code belongs to the centre.
    static void FillPageHeaderFooter(const QString &text, QString &left, QString &center, QString &right);
    bool ShowGridLines() const;
    void SetShowGridLines(bool value);
    bool PrintGridLines() const;
    void SetPrintGridLines(bool value);
    bool ShowGridHeaders() const;
    void SetShowGridHeaders(bool value);
    int SheetZoom() const;
    void SetSheetZoom(int zoom);  // 10 to 400 per cent
    void DeleteHPageBreak(int row);
    void DeleteVPageBreak(int col);
    void InsertHPageBreak(int row);
    void InsertVPageBreak(int col);
    bool HasHPageBreak(int row) const;
    bool HasVPageBreak(int col) const;
    int HyperLinkCount() const;
    // The first cell that scrolls (row and column 1: nothing frozen).
    void FreezePanes(int row, int col);
    void GetFrozenPanes(int &row, int &col) const;
    // A split window at these offsets (1/20 point); 0, 0 removes it.
    void SplitWindow(int xOffset, int yOffset);
    void GetSplitWindow(int &xOffset, int &yOffset) const;
    // The automatic filter over the columns of a header row (down to the last row used).
    void SetAutoFilter(int row, int col1, int col2);
    void RemoveAutoFilter();
    bool HasAutoFilter() const;

    // Fitting to the text the cells show, measured in the cells' fonts.
    void AutofitRow(int row1, int row2, bool autofitNotAutofittingRows, bool keepHeightAutomatic, double adjustment);
    void AutofitCol(int col, bool ignoreStrings, double adjustment);
    void AutofitRowsOnWorkbook(bool autofitNotAutofittingRows, bool keepSizesAutomatic, double adjustment);

    // The clipboard: the active sheet's used range as tab-separated text; pasted text
    // starts at the given cell.
    void CopyToClipboard() const;
    void PasteFromClipboard(int row, int col);

    // Serial numbers of the workbook's date system and the program's date-time values.
    double FromOADate(double serial) const;
    double ToOADate(double dateTime) const;

    ExcelBook &book();
    const ExcelBook &book() const;

private:
    ExcelSheet &sheet();
    const ExcelSheet &sheet() const;
    TXLSXAdapter &adapter() const;
    void adoptBook(ExcelBook &&book, const QString &fileName);
    void autofitRows(ExcelSheet &s, int row1, int row2, bool all, bool keepAutomatic, double adjustment);

    std::unique_ptr<ExcelBook> book_;
    QString fileName_;
};

}  // namespace kw::office
