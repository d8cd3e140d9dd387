/*
 * Writes an ExcelBook through libxlsxwriter and then edits the finished package for settings that
 * are not made by library calls. writeExcelBook adds the sheets in order, each with its layout
 * first and its cells second, and sets the active sheet, hidden sheets and names once all sheets
 * exist. One FormatTable serves all sheets, so cells of equal style share a library format. The
 * remaining settings are collected as patches, which applyPartPatches carries out with libzip, so
 * it has to run after the library has saved the file. The book counts rows and columns from 1 and
 * the library from 0, hence the many subtractions of one.
 */
#include "platform/office/XlsxBookWriter.h"

#include "platform/office/ExcelBook.h"
#include "platform/office/ExcelFormula.h"

#include <QFile>
#include <QStringList>

#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace kw::office::detail {

namespace {

// Excel's limit for the text of one cell; the library refuses a longer string with an error, so
// texts are cut to this first.
constexpr int kMaxText = 32767;
// The library also refuses a longer header or footer, which would then be missing altogether; a
// cut one is still printed.
constexpr int kMaxHeaderText = 255;
constexpr int kMaxBreaks = 1023;

// The library reads colour 0 as "not set", so pure black has to go in as its own constant. The
// mask drops the top byte first: 0xFF000000 becomes 0 and then LXW_COLOR_BLACK, while 0xFFFF0000
// becomes 0xFF0000.
lxw_color_t libraryColor(quint32 rgb)
{
    rgb &= 0xFFFFFFu;
    return rgb == 0 ? lxw_color_t(LXW_COLOR_BLACK) : lxw_color_t(rgb);
}

// The library's formats made on demand, one per entry of the format list used.
class FormatTable
{
public:
    FormatTable(lxw_workbook *wb, const ExcelStyles &styles) : wb_(wb), styles_(styles) {}

    // A negative index means "no format" and gives null, which the library accepts. An index past
    // the end of the list falls back to entry 0. If making a format fails, the slot stays null and
    // the next request tries again.
    lxw_format *get(int index)
    {
        if (index < 0)
            return nullptr;
        if (index >= styles_.count())
            index = 0;
        if (size_t(index) >= made_.size())
            made_.resize(size_t(index) + 1, nullptr);
        // The reference is taken only after the resize, which may move the elements; make() does
        // not touch made_, so it stays valid while the slot is filled.
        lxw_format *&f = made_[size_t(index)];
        if (!f)
            f = make(styles_.style(quint32(index)));
        return f;
    }

private:
    // Builds one library format from a style, setting only what differs from the library's
    // defaults. The workbook owns the result and frees it when it is closed. The library copies
    // the strings it is given, so the local byte arrays may end with their blocks.
    lxw_format *make(const ExcelCellStyle &st)
    {
        lxw_format *f = workbook_add_format(wb_);
        if (!f)
            return nullptr;
        // The id is used only while the code still equals the built-in one for that id. If an
        // entry has id 9 but a code of its own, the code wins and is written as text.
        if (st.numberFormatId > 0 && st.numberFormatId < 50 && !st.numberFormat.isEmpty() &&
            st.numberFormat == ExcelNumberFormat::builtInCode(st.numberFormatId)) {
            format_set_num_format_index(f, uint8_t(st.numberFormatId));
        } else if (!st.numberFormat.isEmpty()) {
            const QByteArray code = st.numberFormat.toUtf8();
            format_set_num_format(f, code.constData());
        }
        const ExcelFont &font = styles_.font(st.font);
        if (!font.name.isEmpty()) {
            const QByteArray name = font.name.toUtf8();
            format_set_font_name(f, name.constData());
        }
        if (font.size > 0)
            format_set_font_size(f, font.size);
        if (font.bold)
            format_set_bold(f);
        if (font.italic)
            format_set_italic(f);
        if (font.strike)
            format_set_font_strikeout(f);
        if (font.underline)
            format_set_underline(f, font.underline);
        if (font.script)
            format_set_font_script(f, font.script);
        // An automatic colour is left unset, so the application that shows the file picks it; the
        // same holds for the border colours below.
        if (!font.color.isAuto())
            format_set_font_color(f, libraryColor(styles_.rgbOf(font.color, 0)));
        if (font.family)
            format_set_font_family(f, font.family);
        // 0 is a valid character set, so only a negative value counts as "not given".
        if (font.charset >= 0)
            format_set_font_charset(f, uint8_t(font.charset));

        const ExcelFill &fill = st.fill;
        if (fill.pattern == 1) {
            // The library takes a solid fill's colour as the background colour.
            format_set_pattern(f, LXW_PATTERN_SOLID);
            format_set_bg_color(f, libraryColor(styles_.rgbOf(fill.foreground, 0xFFFFFF)));
            if (!fill.background.isAuto())
                format_set_fg_color(f, libraryColor(styles_.rgbOf(fill.background, 0xFFFFFF)));
        } else if (fill.pattern > 1) {
            // Unlike the solid fill above, a patterned one passes its two colours straight
            // through, foreground as foreground and background as background.
            format_set_pattern(f, fill.pattern);
            if (!fill.foreground.isAuto())
                format_set_fg_color(f, libraryColor(styles_.rgbOf(fill.foreground, 0)));
            if (!fill.background.isAuto())
                format_set_bg_color(f, libraryColor(styles_.rgbOf(fill.background, 0xFFFFFF)));
        }

        const ExcelBorders &b = st.borders;
        // Sets one edge of the border. A line of style 0 is not drawn, so its colour is not passed
        // on either.
        auto side = [&](const ExcelBorderLine &line, void (*setStyle)(lxw_format *, uint8_t),
                        void (*setColor)(lxw_format *, lxw_color_t)) {
            if (!line.style)
                return;
            setStyle(f, line.style);
            if (!line.color.isAuto())
                setColor(f, libraryColor(styles_.rgbOf(line.color, 0)));
        };
        side(b.left, format_set_left, format_set_left_color);
        side(b.right, format_set_right, format_set_right_color);
        side(b.top, format_set_top, format_set_top_color);
        side(b.bottom, format_set_bottom, format_set_bottom_color);
        // A diagonal needs both a line style and at least one direction; with only one of the two
        // nothing is set.
        if (b.diagonal.style && (b.diagonalUp || b.diagonalDown)) {
            format_set_diag_type(f, b.diagonalUp && b.diagonalDown ? LXW_DIAGONAL_BORDER_UP_DOWN
                                    : b.diagonalUp                 ? LXW_DIAGONAL_BORDER_UP
                                                                   : LXW_DIAGONAL_BORDER_DOWN);
            format_set_diag_border(f, b.diagonal.style);
            if (!b.diagonal.color.isAuto())
                format_set_diag_color(f, libraryColor(styles_.rgbOf(b.diagonal.color, 0)));
        }

        const ExcelAlignment &a = st.alignment;
        // The number goes to the library unchanged, so the horizontal codes of ExcelAlignment must
        // stay equal to the LXW_ALIGN_ values.
        if (a.horizontal)
            format_set_align(f, a.horizontal);
        // Vertical codes differ from the library's, so they are looked up here: code 2 gives
        // LXW_ALIGN_VERTICAL_CENTER. Code 0 and codes past the table set nothing, which leaves the
        // text at the bottom, the default.
        static const uint8_t vertical[] = {0, LXW_ALIGN_VERTICAL_TOP, LXW_ALIGN_VERTICAL_CENTER,
                                           LXW_ALIGN_VERTICAL_JUSTIFY, LXW_ALIGN_VERTICAL_DISTRIBUTED};
        if (a.vertical && a.vertical < std::size(vertical))
            format_set_align(f, vertical[a.vertical]);
        if (a.wrap)
            format_set_text_wrap(f);
        if (a.shrink)
            format_set_shrink(f);
        if (a.indent)
            format_set_indent(f, a.indent);
        // The file format keeps angles as 0 to 180, with 91 to 180 turning the text downwards, and
        // 255 for stacked letters. The library takes -90 to 90, and 270 for stacked text: 45 stays
        // 45, while 135 becomes 90 - 135 = -45. Other values leave the text level.
        if (a.rotation == 255)
            format_set_rotation(f, 270);
        else if (a.rotation > 0 && a.rotation <= 90)
            format_set_rotation(f, a.rotation);
        else if (a.rotation > 90 && a.rotation <= 180)
            format_set_rotation(f, int16_t(90 - a.rotation));
        // A library format is locked from the start, so only the unlocked case needs a call.
        if (!st.locked)
            format_set_unlocked(f);
        if (st.hidden)
            format_set_hidden(f);
        return f;
    }

    lxw_workbook *wb_;
    // Held by reference: the style list must outlive the table and should not change while the
    // book is being written, since formats already made are not updated.
    const ExcelStyles &styles_;
    // Indexed by style number; null until that style is first asked for.
    std::vector<lxw_format *> made_;
};

// The limit counts QString characters, not bytes, because the cut comes before the conversion:
// 40000 Cyrillic letters are cut to 32767 letters, which take 65534 bytes.
QByteArray utf8Cut(const QString &text, int limit)
{
    return (text.size() > limit ? text.left(limit) : text).toUtf8();
}

// The library's units of a split: the row height of the split row and the column width
// of the split column, from the file's 1/20 points (the library adds the header bar).
double splitRows(int twips)
{
    // A split at 900 gives (900 - 300) / 20 = 30 points, two rows of the default height. At 300 or
    // less the split lies within the header bar and gives 0.
    return twips > 300 ? (twips - 300) / 20.0 : 0;
}

// Takes off the 390 units of the row header and turns the rest into pixels, 15 units each. A
// column of one character or more is 7 pixels per character plus 5 of padding; a narrower one is a
// share of 12 pixels. So 1350 gives 64 pixels and (64 - 5) / 7 = 8.43 characters, and 480 gives 6
// pixels and 0.5. At 12 pixels both formulas give 1.
double splitColumns(int twips)
{
    const double pixels = (twips - 390) / 15.0;
    if (pixels <= 0)
        return 0;
    return pixels >= 12 ? (pixels - 5) / 7.0 : pixels / 12.0;
}

// Inserts `attribute` (with a leading blank) after the first "<element" of the part.
XlsxPartPatch attributePatch(const QString &part, const QByteArray &element, const QByteArray &attribute)
{
    // The lambda keeps its own copies, because it runs long after the caller's strings are gone. A
    // part without the element comes back unchanged.
    return {part, [element, attribute](const QByteArray &xml) {
                QByteArray out = xml;
                const qsizetype at = out.indexOf(QByteArray(QByteArray("<") + element));
                if (at >= 0)
                    out.insert(at + 1 + element.size(), " " + attribute);
                return out;
            }};
}

// Writes everything of a sheet except its cell values. It has to run before writeCells, because
// merged ranges and links put their own contents into cells that the real values must then
// replace. sheetNumber counts from 1 and must follow the order in which the sheets were added,
// since the library names the sheet parts that way.
void writeSheetLayout(lxw_worksheet *ws, const ExcelSheet &s, FormatTable &formats, int sheetNumber,
                      std::vector<XlsxPartPatch> &patches)
{
    const ExcelSheetLayout &l = s.layout();
    const QString part = QStringLiteral("xl/worksheets/sheet%1.xml").arg(sheetNumber);
    if (std::fabs(l.defaultRowHeight - LXW_DEF_ROW_HEIGHT) > 1e-9 && l.defaultRowHeight > 0)
        worksheet_set_default_row(ws, l.defaultRowHeight, 0);
    if (std::fabs(l.defaultColumnWidth - LXW_DEF_COL_WIDTH) > 1e-9)
        patches.push_back(attributePatch(part, "sheetFormatPr",
                                         "defaultColWidth=\"" + QByteArray::number(l.defaultColumnWidth, 'g', 10) + "\""));
    // Columns: runs of equal settings in one call.
    for (auto it = l.columns.begin(); it != l.columns.end();) {
        const int first = it->first;
        const ExcelColumnInfo info = it->second;
        int last = first;
        auto next = std::next(it);
        // A run ends at the first gap in the column numbers or the first difference in settings:
        // equal columns 2, 3, 4 and 6 make two calls, for 2 to 4 and for 6.
        while (next != l.columns.end() && next->first == last + 1 && next->second.width == info.width &&
               next->second.hidden == info.hidden && next->second.style == info.style &&
               next->second.outlineLevel == info.outlineLevel && next->second.collapsed == info.collapsed) {
            last = next->first;
            ++next;
        }
        lxw_row_col_options opt{};
        opt.hidden = info.hidden;
        opt.level = info.outlineLevel;
        opt.collapsed = info.collapsed;
        // A negative width means the column has none of its own. The sheet's default is passed
        // then, because the call always needs a width.
        worksheet_set_column_opt(ws, lxw_col_t(first - 1), lxw_col_t(last - 1),
                                 info.width >= 0 ? info.width : l.defaultColumnWidth, formats.get(info.style), &opt);
        it = next;
    }
    for (const auto &[row, info] : l.rows) {
        lxw_row_col_options opt{};
        opt.hidden = info.hidden;
        opt.level = info.outlineLevel;
        opt.collapsed = info.collapsed;
        worksheet_set_row_opt(ws, lxw_row_t(row - 1), info.height >= 0 ? info.height : l.defaultRowHeight,
                              formats.get(info.style), &opt);
    }
    for (const ExcelRange &m : l.merges) {
        // The library refuses to merge a single cell, so such a range is left out.
        if (m.firstRow == m.lastRow && m.firstColumn == m.lastColumn)
            continue;
        // The library writes the text into the first cell and gives the format to the whole range.
        // The text is empty here because writeCells fills in the first cell's value afterwards.
        worksheet_merge_range(ws, lxw_row_t(m.firstRow - 1), lxw_col_t(m.firstColumn - 1), lxw_row_t(m.lastRow - 1),
                              lxw_col_t(m.lastColumn - 1), "", formats.get(int(s.styleOf(m.firstRow, m.firstColumn))));
    }
    // Links first: the cell's own value is written over the text a link writes.
    for (const ExcelHyperlink &h : l.hyperlinks) {
        QString url = h.target;
        // A place within the book needs the library's "internal:" prefix, as in
        // internal:Sheet1!A1. With a target as well, the place follows a number sign:
        // book.xlsx#Sheet1!A1.
        if (!h.location.isEmpty())
            url = url.isEmpty() ? QString(QStringLiteral("internal:") + h.location) : QString(url + u'#' + h.location);
        // The three byte arrays are named variables so that the pointers taken from them stay
        // valid during the call.
        const QByteArray u = url.toUtf8();
        const QByteArray shown = (h.display.isEmpty() ? url : h.display).toUtf8();
        const QByteArray tip = h.tooltip.toUtf8();
        worksheet_write_url_opt(ws, lxw_row_t(h.range.firstRow - 1), lxw_col_t(h.range.firstColumn - 1), u.constData(),
                                formats.get(int(s.styleOf(h.range.firstRow, h.range.firstColumn))), shown.constData(),
                                h.tooltip.isEmpty() ? nullptr : tip.constData());
    }
    for (const auto &[at, comment] : l.comments) {
        const QByteArray text = utf8Cut(comment.text, kMaxText);
        const QByteArray author = comment.author.toUtf8();
        lxw_comment_options opt{};
        // The field is a plain char pointer, but the library only reads the text and copies it, so
        // casting away const changes nothing.
        if (!comment.author.isEmpty())
            opt.author = const_cast<char *>(author.constData());
        worksheet_write_comment_opt(ws, lxw_row_t(at.first - 1), lxw_col_t(at.second - 1), text.constData(), &opt);
    }
    // Page set-up.
    const ExcelPageSetup &p = l.page;
    if (!p.header.isEmpty()) {
        const QByteArray h = utf8Cut(p.header, kMaxHeaderText);
        worksheet_set_header(ws, h.constData());
    }
    if (!p.footer.isEmpty()) {
        const QByteArray h = utf8Cut(p.footer, kMaxHeaderText);
        worksheet_set_footer(ws, h.constData());
    }
    if (p.orientation == 2)
        worksheet_set_landscape(ws);
    else if (p.orientation == 1)
        worksheet_set_portrait(ws);
    if (p.paperSize > 0)
        worksheet_set_paper(ws, uint8_t(p.paperSize));
    worksheet_set_margins(ws, p.marginLeft, p.marginRight, p.marginTop, p.marginBottom);
    // 100 is the default and needs no call; values below 10 are outside what Excel accepts and are
    // ignored.
    if (p.scale != 100 && p.scale >= 10)
        worksheet_set_print_scale(ws, uint16_t(p.scale));
    // This has to follow the scale, because worksheet_set_print_scale switches fitting to pages
    // off.
    if (p.fitToPage)
        worksheet_fit_to_pages(ws, uint16_t(p.fitWidth), uint16_t(p.fitHeight));
    if (p.printHeadings)
        worksheet_print_row_col_headers(ws);
    if (p.centerHorizontally)
        worksheet_center_horizontally(ws);
    if (p.centerVertically)
        worksheet_center_vertically(ws);
    const ExcelSheetView &v = l.view;
    // Two independent flags, screen and print, map to the library's four options.
    worksheet_gridlines(ws, v.showGridLines ? (p.printGridLines ? LXW_SHOW_ALL_GRIDLINES : LXW_SHOW_SCREEN_GRIDLINES)
                                            : (p.printGridLines ? LXW_SHOW_PRINT_GRIDLINES : LXW_HIDE_ALL_GRIDLINES));
    // Excel accepts a zoom of 10 to 400 per cent, so 500 is written as 400.
    if (v.zoom != 100)
        worksheet_set_zoom(ws, uint16_t(std::clamp(v.zoom, 10, 400)));
    if (!v.showZeros)
        worksheet_hide_zero(ws);
    if (v.rightToLeft)
        worksheet_right_to_left(ws);
    if (!v.showHeaders)
        patches.push_back(attributePatch(part, "sheetView", "showRowColHeaders=\"0\""));
    // A sheet has either frozen or split panes, and frozen ones win if both are given. Both calls
    // take the vertical position first, so splitY comes before splitX.
    if (v.frozenRows > 0 || v.frozenColumns > 0)
        worksheet_freeze_panes(ws, lxw_row_t(v.frozenRows), lxw_col_t(v.frozenColumns));
    else if (v.splitX > 0 || v.splitY > 0)
        worksheet_split_panes(ws, splitRows(v.splitY), splitColumns(v.splitX));
    // Page breaks (the library takes a list ending in 0, at most 1023).
    auto breaks = [](const std::set<int> &set) {
        std::vector<int> list;
        // The set is sorted, so if there are too many breaks the ones nearest the top or left edge
        // are kept.
        for (int b : set) {
            if (int(list.size()) >= kMaxBreaks)
                break;
            list.push_back(b);
        }
        return list;
    };
    std::vector<lxw_row_t> rowBreaks;
    // No one is subtracted here: to the library a break of 20 lies between rows 20 and 21, that
    // is, after 20 rows.
    for (int b : breaks(l.rowBreaks))
        rowBreaks.push_back(lxw_row_t(b));
    if (!rowBreaks.empty()) {
        // The 0 marks the end of the list; without it the library would read past the end of the
        // vector.
        rowBreaks.push_back(0);
        worksheet_set_h_pagebreaks(ws, rowBreaks.data());
    }
    std::vector<lxw_col_t> columnBreaks;
    for (int b : breaks(l.columnBreaks))
        columnBreaks.push_back(lxw_col_t(b));
    if (!columnBreaks.empty()) {
        columnBreaks.push_back(0);
        worksheet_set_v_pagebreaks(ws, columnBreaks.data());
    }
    if (!l.autoFilter.isEmpty())
        worksheet_autofilter(ws, lxw_row_t(l.autoFilter.firstRow - 1), lxw_col_t(l.autoFilter.firstColumn - 1),
                             lxw_row_t(l.autoFilter.lastRow - 1), lxw_col_t(l.autoFilter.lastColumn - 1));
    if (!l.codeName.isEmpty()) {
        const QByteArray code = l.codeName.toUtf8();
        worksheet_set_vba_name(ws, code.constData());
    }
}

// Goes through the stored cells only, so wide gaps in a sheet cost nothing. Errors of the library
// are passed to `fail` together with the address of the cell.
void writeCells(lxw_worksheet *ws, const ExcelSheet &s, FormatTable &formats, const std::function<void(const QString &)> &fail)
{
    // Takes the book's numbers, counted from 1, so row 3 and column 2 are reported as B3.
    auto check = [&](lxw_error err, int row, int column) {
        if (err != LXW_NO_ERROR)
            fail(QStringLiteral("ячейка %1%2: %3").arg(columnName(column)).arg(row).arg(QString::fromUtf8(lxw_strerror(err))));
    };
    const int rows = s.lastRow();
    for (int r = 1; r <= rows; ++r) {
        const int count = s.storedCountOf(r);
        for (int i = 0; i < count; ++i) {
            const int c = s.storedColumnAt(r, i);
            const ExcelCell cell = s.cell(r, c);
            // Style 0 is the default and is written as no format at all.
            lxw_format *f = cell.style == 0 ? nullptr : formats.get(int(cell.style));
            const lxw_row_t row = lxw_row_t(r - 1);
            const lxw_col_t col = lxw_col_t(c - 1);
            // The last result goes out with the formula, so a program that does not recalculate
            // still has a value to show. A Boolean result is passed as its number.
            if (!cell.formula.isEmpty()) {
                const QByteArray formula = cell.formula.toUtf8();
                switch (cell.type) {
                case ExcelCellType::Number:
                case ExcelCellType::Boolean:
                    check(worksheet_write_formula_num(ws, row, col, formula.constData(), f, cell.number), r, c);
                    break;
                case ExcelCellType::Text:
                case ExcelCellType::Error: {
                    const QByteArray result = utf8Cut(cell.text, kMaxText);
                    check(worksheet_write_formula_str(ws, row, col, formula.constData(), f, result.constData()), r, c);
                    break;
                }
                // With no result to pass on, the library stores 0 until the formula is
                // recalculated.
                case ExcelCellType::Empty:
                    check(worksheet_write_formula(ws, row, col, formula.constData(), f), r, c);
                    break;
                }
                continue;
            }
            switch (cell.type) {
            case ExcelCellType::Number:
                check(worksheet_write_number(ws, row, col, cell.number, f), r, c);
                break;
            case ExcelCellType::Boolean:
                check(worksheet_write_boolean(ws, row, col, cell.number != 0, f), r, c);
                break;
            case ExcelCellType::Text: {
                const QByteArray text = utf8Cut(cell.text, kMaxText);
                check(worksheet_write_string(ws, row, col, text.constData(), f), r, c);
                break;
            }
            case ExcelCellType::Error: {
                // An error value is kept as the formula that gives it.
                const QByteArray code = cell.text.toUtf8();
                check(worksheet_write_formula_str(ws, row, col, code.constData(), f, code.constData()), r, c);
                break;
            }
            case ExcelCellType::Empty:
                // An empty cell matters only for its format, such as a fill or a border; without
                // one there is nothing to write.
                if (f)
                    check(worksheet_write_blank(ws, row, col, f), r, c);
                break;
            }
        }
    }
}

// Print areas and titles of a sheet's names go to the sheet; the rest become names.
void writeNames(lxw_workbook *wb, const ExcelBook &book, const std::vector<lxw_worksheet *> &sheets)
{
    for (const ExcelDefinedName &n : book.names()) {
        if (n.name.isEmpty() || n.formula.isEmpty())
            continue;
        // A scope that is negative or past the last sheet leaves ws null. An ordinary name then
        // belongs to the whole workbook, while print areas and titles are dropped, since they need
        // a sheet.
        lxw_worksheet *ws = n.scope >= 0 && size_t(n.scope) < sheets.size() ? sheets[size_t(n.scope)] : nullptr;
        if (n.name.compare(u"_xlnm.Print_Area", Qt::CaseInsensitive) == 0) {
            ExcelRangeReference r;
            if (ws && parseFormulaRange(n.formula, r))
                worksheet_print_area(ws, lxw_row_t(r.firstRow - 1), lxw_col_t(r.firstColumn - 1), lxw_row_t(r.lastRow - 1),
                                     lxw_col_t(r.lastColumn - 1));
            continue;
        }
        if (n.name.compare(u"_xlnm.Print_Titles", Qt::CaseInsensitive) == 0) {
            if (!ws)
                continue;
            // The formula may hold repeated rows and repeated columns separated by a comma. A
            // piece that spans all columns, such as $1:$3, gives rows to repeat; one that spans
            // all rows, such as $A:$B, gives columns.
            for (const QString &piece : n.formula.split(u',')) {
                ExcelRangeReference r;
                if (!parseFormulaRange(piece, r))
                    continue;
                if (r.firstColumn == 1 && r.lastColumn == kSheetMaxColumns)
                    worksheet_repeat_rows(ws, lxw_row_t(r.firstRow - 1), lxw_row_t(r.lastRow - 1));
                else if (r.firstRow == 1 && r.lastRow == kSheetMaxRows)
                    worksheet_repeat_columns(ws, lxw_col_t(r.firstColumn - 1), lxw_col_t(r.lastColumn - 1));
            }
            continue;
        }
        if (n.name.startsWith(u"_xlnm.", Qt::CaseInsensitive))
            continue;  // the filter's own name comes with the filter
        // The library takes a name as local to a sheet if the sheet's name stands before it, as in
        // Sheet1!Total.
        const QString name = ws ? sheetPrefix(book.sheet(n.scope).name()) + n.name : n.name;
        const QByteArray nm = name.toUtf8();
        const QByteArray formula = (u'=' + n.formula).toUtf8();
        workbook_define_name(wb, nm.constData(), formula.constData());
    }
}

}  // namespace

// Fills the workbook and returns its last sheet. Patches are added to the caller's list, which is
// not cleared here. `fail` must not return, so it has to throw: the code after it uses the new
// sheet at once and later needs at least one sheet.
lxw_worksheet *writeExcelBook(lxw_workbook *wb, const ExcelBook &book, std::vector<XlsxPartPatch> &patches,
                              const std::function<void(const QString &)> &fail)
{
    FormatTable formats(wb, book.styles());
    std::vector<lxw_worksheet *> sheets;
    for (int i = 0; i < book.sheetCount(); ++i) {
        const ExcelSheet &s = book.sheet(i);
        const QByteArray name = s.name().toUtf8();
        lxw_worksheet *ws = workbook_add_worksheet(wb, name.constData());
        if (!ws)
            fail(QStringLiteral("не удалось добавить лист \"%1\"").arg(s.name()));
        sheets.push_back(ws);
        writeSheetLayout(ws, s, formats, i + 1, patches);
        writeCells(ws, s, formats, fail);
    }
    if (sheets.empty())
        fail(QStringLiteral("в книге нет листов"));
    // Clamping is valid only because an empty book has been ruled out above; with no sheets the
    // upper bound would be -1.
    const int active = std::clamp(book.activeSheet(), 0, book.sheetCount() - 1);
    worksheet_activate(sheets[size_t(active)]);
    // The active sheet stays visible even if it is marked hidden, because Excel needs a visible
    // sheet to open the book on.
    for (int i = 0; i < book.sheetCount(); ++i)
        if (i != active && book.sheet(i).layout().visibility)
            worksheet_hide(sheets[size_t(i)]);
    // Comes after the loop because the library looks up the sheet of a local name among the sheets
    // already added.
    writeNames(wb, book, sheets);
    // Date cells are written as their bare numbers. Without this flag a book of the 1904 system
    // would show its dates 1462 days too early.
    if (book.dateSystem() == ExcelDateSystem::Date1904)
        patches.push_back(attributePatch(QStringLiteral("xl/workbook.xml"), "workbookPr", "date1904=\"1\""));
    if (book.styles().paletteChanged()) {
        // The colours are copied into an array that the lambda captures by value, so the edit does
        // not depend on the book still existing when it runs. paletteColor counts from 1 and the
        // array from 0.
        std::array<quint32, 56> palette{};
        for (int i = 1; i <= 56; ++i)
            palette[size_t(i - 1)] = book.styles().paletteColor(i);
        patches.push_back({QStringLiteral("xl/styles.xml"), [palette](const QByteArray &xml) {
                               QByteArray colors = "<colors><indexedColors>";
                               // Each entry is written as opaque ARGB in six padded digits after
                               // FF: 0x0000FF becomes FF0000FF.
                               auto entry = [&colors](quint32 rgb) {
                                   colors += "<rgbColor rgb=\"FF" +
                                             QByteArray::number(rgb & 0xFFFFFFu, 16).rightJustified(6, '0').toUpper() +
                                             "\"/>";
                               };
                               // The list in the file starts with eight fixed colours, so the 56
                               // changeable ones take indexes 8 to 63; two system colours follow
                               // as 64 and 65.
                               for (int i = 0; i < 8; ++i)
                                   entry(ExcelStyles::defaultPalette()[size_t(i)]);
                               for (quint32 rgb : palette)
                                   entry(rgb);
                               entry(0x000000);
                               entry(0xFFFFFF);
                               colors += "</indexedColors></colors>";
                               QByteArray out = xml;
                               // The order of elements in the styles part is fixed: the colours go
                               // before an extension list if there is one, otherwise right before
                               // the closing tag.
                               qsizetype at = out.indexOf("<extLst");
                               if (at < 0)
                                   at = out.lastIndexOf("</styleSheet>");
                               if (at >= 0)
                                   out.insert(at, colors);
                               return out;
                           }});
    }
    return sheets.back();
}

// Applies the edits to the saved package and returns an empty string on success or the reason for
// the failure. libzip changes the file only in zip_close, so a failure before that leaves the
// package as the library wrote it.
QString applyPartPatches(const QString &package, const std::vector<XlsxPartPatch> &patches)
{
    if (patches.empty())
        return QString();
    int err = 0;
    zip_t *z = zip_open(QFile::encodeName(package).constData(), 0, &err);
    if (!z)
        return QStringLiteral("не удалось открыть записанный архив");
    // zip_source_buffer does not copy the data, and libzip reads it only in zip_close, so each
    // edited part has to live until then. Holding them by pointer keeps their addresses fixed
    // while the vector grows.
    std::vector<std::unique_ptr<QByteArray>> keep;
    // Closes the archive without writing anything; z must not be used afterwards.
    auto discard = [&](const QString &why) {
        zip_discard(z);
        return why;
    };
    // Each part is read once and takes all of its changes in order.
    QStringList parts;
    for (const XlsxPartPatch &p : patches)
        if (!parts.contains(p.part))
            parts << p.part;
    for (const QString &part : parts) {
        const QByteArray name = part.toUtf8();
        const zip_int64_t index = zip_name_locate(z, name.constData(), 0);
        if (index < 0)
            return discard(QStringLiteral("в записанном архиве нет части %1").arg(part));
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(z, zip_uint64_t(index), 0, &st) != 0)
            return discard(QStringLiteral("не удалось прочитать часть %1").arg(part));
        zip_file_t *f = zip_fopen_index(z, zip_uint64_t(index), 0);
        if (!f)
            return discard(QStringLiteral("не удалось прочитать часть %1").arg(part));
        // st.size is the unpacked size. The buffer is not initialised, so a read that does not
        // fill it exactly is refused below.
        QByteArray data(qsizetype(st.size), Qt::Uninitialized);
        const zip_int64_t n = zip_fread(f, data.data(), st.size);
        zip_fclose(f);
        if (n < 0 || zip_uint64_t(n) != st.size)
            return discard(QStringLiteral("не удалось прочитать часть %1").arg(part));
        // Each edit works on the result of the one before it, so several patches of one part add
        // up in the order they were collected.
        for (const XlsxPartPatch &p : patches)
            if (p.part == part)
                data = p.edit(data);
        keep.push_back(std::make_unique<QByteArray>(std::move(data)));
        zip_source_t *src = zip_source_buffer(z, keep.back()->constData(), zip_uint64_t(keep.back()->size()), 0);
        // On success the archive takes over the source; on failure it still belongs to this
        // function and has to be freed here.
        if (!src || zip_file_replace(z, zip_uint64_t(index), src, 0) != 0) {
            if (src)
                zip_source_free(src);
            return discard(QStringLiteral("не удалось изменить часть %1").arg(part));
        }
    }
    // A failed zip_close leaves the archive open, so it still has to be discarded. The error text
    // is built as the argument, before the discard frees the archive it comes from.
    if (zip_close(z) != 0)
        return discard(QString::fromUtf8(zip_error_strerror(zip_get_error(z))));
    return QString();
}

}  // namespace kw::office::detail
