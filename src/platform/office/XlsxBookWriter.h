#pragma once

// Inside XlsxWriter: a whole workbook of the model written through libxlsxwriter, and
// the few attributes the library has no call for, set in the finished file.

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

struct lxw_workbook;
struct lxw_worksheet;

namespace kw::office {

class ExcelBook;

namespace detail {

// A change to one part of the written package.
struct XlsxPartPatch
{
    QString part;  // "xl/workbook.xml", "xl/worksheets/sheet2.xml" ...
    std::function<QByteArray(const QByteArray &)> edit;
};

// Writes every sheet of the book into the library's workbook; `fail` raises with a
// reason. Returns the last sheet added.
lxw_worksheet *writeExcelBook(lxw_workbook *wb, const ExcelBook &book, std::vector<XlsxPartPatch> &patches,
                              const std::function<void(const QString &)> &fail);

// Applies the patches to the closed package; an empty text when done, else the reason.
QString applyPartPatches(const QString &package, const std::vector<XlsxPartPatch> &patches);

}  // namespace detail
}  // namespace kw::office
