#pragma once
// Export filters: prepared pages saved as PDF, pictures (BMP, JPEG, TIFF, GIF), text,
// CSV, HTML, RTF, workbooks (XLSX, XLS, the XML spreadsheet), OpenDocument text and
// spreadsheets. A filter is found by the file's extension; every file is written
// through a save file (a failed export leaves the target as it was) and failures raise
// kw::Exception naming the path.
//
// The table formats read the pages as tables: on a page, texts whose top edges lie
// within half the smaller of their heights form a row; the columns are the sorted
// distinct left edges of the page's texts; the rows of the pages follow one another.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <memory>

class TQRPrinter;

class TQRExportFilter
{
public:
    virtual ~TQRExportFilter();

    // The main extension, upper case, without the point ("PDF").
    virtual QString Extension() const = 0;
    // The text of save dialogs ("Документ PDF").
    virtual QString Description() const = 0;
    // "Документ PDF (*.PDF)|*.PDF": one entry of a save dialog's filter list.
    QString DialogFilter() const;

    // Writes the pages to the file. Raises naming the path; the warning below is set
    // when the file was written but not quite in the form asked for.
    void Export(const TQRPrinter &pages, const QString &fileName);
    // The warning callers show when the last export wrote another form than the name asks
    // for (a ".xls" name holding XLSX content when LibreOffice is missing or failed: the
    // file and the reason); empty otherwise.
    const QString &Warning() const { return warning_; }

protected:
    virtual void exportPages(const TQRPrinter &pages, const QString &fileName) = 0;
    QString warning_;
};

using TQRExportFilterFactory = std::function<std::unique_ptr<TQRExportFilter>()>;

// The filter of an extension ("pdf", ".Html"; letters without regard to case); null for
// an extension no filter is registered for. Callers report that with their own texts.
std::unique_ptr<TQRExportFilter> QRExportFilterByExt(QStringView extension);
// Registers (or replaces) the filter of an extension.
void RegisterQRExportFilter(const QString &extension, TQRExportFilterFactory factory);
// The registered extensions in registration order (upper case).
QStringList QRExportExtensions();
// "desc (*.EXT)|*.EXT|..." for every registered filter, one entry per filter.
QString QRExportDialogFilters();

// One page as a table.
struct TQRTableCell
{
    int Column = 0;
    QString Text;
    int Font = -1;  // the font of the first text in the cell
};
struct TQRTableRow
{
    QList<TQRTableCell> Cells;  // by column, columns without text left out
};
struct TQRPageTable
{
    QList<int> ColumnLefts;  // 0.01 mm from the sheet's left edge
    QList<TQRTableRow> Rows;
};
TQRPageTable QRPageTable(const TQRPrinter &pages, int page);

// The names of the picture files of a multi-page export: the first page under the
// given name, page n (from 1) with "_n" before the extension.
QString QRPageFileName(const QString &fileName, int page);
