#pragma once
// Export filters: prepared pages saved as PDF, pictures (BMP, JPEG, TIFF, GIF), text,
// CSV, HTML, RTF, workbooks (XLSX, XLS, the XML spreadsheet), OpenDocument text and
// spreadsheets. A filter is found by the file's extension; every file is written
// through a save file (a failed export leaves the target as it was) and failures raise
// kw::Exception naming the path.
//
// The table formats read the pages as tables: on a page, texts whose top edges lie
// within half the smaller of their heights form a row; the columns are those of the
// layout (TQRTableColumns), the same on every page; the rows of the pages follow one
// another.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <memory>

class TQRPrinter;
struct TQRPageItem;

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
    // file and the reason) or wrote it another way (a PDF file made by Qt's writer for a
    // font the engine's writer does not embed: the file, the font and the reason);
    // empty otherwise.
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

// The columns of the pages' tables, found over all pages from the boxes the texts
// were aligned in (an element's box; a text's own extent when not known). The boxes
// that share a row with other texts make the columns, narrowest first: a box that
// overlaps a column (the span of its boxes so far) by more than half of the
// narrower of the two joins it, so a caption and the right-aligned or centred
// values under it share a column whatever their widths; one that overlaps none
// starts a column; one over several columns joins them into one when it is wider
// than each and holds more texts than they do (a wide column's values over its
// caption and a total's label), else it is no column. Texts of such boxes, and of
// boxes alone in their rows (a title, a group line), go to the column where the
// box begins, or ends for a text aligned to its right edge.
class TQRTableColumns
{
public:
    explicit TQRTableColumns(const TQRPrinter &pages);
    // Left edges in 0.01 mm, in column order.
    const QList<int> &Lefts() const { return lefts_; }
    // The column of a text of the pages.
    int ColumnOf(const TQRPageItem &text) const;

private:
    struct Span
    {
        int left = 0;
        int right = 0;
    };
    QList<int> lefts_;
    QList<Span> spans_;                 // per column, the span of its boxes
    QHash<quint64, int> columnOfBox_;   // box (left, right) -> column; -1: across columns
};

TQRPageTable QRPageTable(const TQRPrinter &pages, int page, const TQRTableColumns &columns);
// The same with the columns of all pages (exports of many pages find them once).
TQRPageTable QRPageTable(const TQRPrinter &pages, int page);

// The names of the picture files of a multi-page export: the first page under the
// given name, page n (from 1) with "_n" before the extension.
QString QRPageFileName(const QString &fileName, int page);
