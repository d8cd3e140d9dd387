#pragma once

// Filling an Excel template: the workbook a user designed, with tags in its cells, is
// copied into a new workbook with the tags replaced by values of two tables and of
// named values. The template language:
//   ##Dataset##FIELD, ##SubDataset##FIELD  the field of the table's current row
//   #.NAME#                                a named value
// Tags and text may be mixed in one cell. The defined names __Dataset__ and
// __SubDataset__ mark bands: whole rows repeated once per row of their table (rows
// below move down; merged cells, defined names, print areas and references of the
// sheet's formulas follow). Outside its band a table's tag takes its first row.
//
// The work is done on the package itself, so styles, drawings, print settings and the
// other sheets stay as the template has them. Excel 97-2003 templates and ".xls"
// results go through LibreOffice (OfficeConverter).

#include "platform/rtl/Variant.h"

#include <QString>

#include <vector>

class TDataSet;

namespace kw::printing {

class XlsxTemplateReport
{
public:
    explicit XlsxTemplateReport(const QString &templateFile);

    // The tables the template names "Dataset" and "SubDataset" (either may be none: then
    // it has no fields). Each is read once, in order, and keeps its position.
    TDataSet *Dataset = nullptr;
    TDataSet *SubDataset = nullptr;
    // A named value for #.NAME# (names compared regardless of case; a later value of the
    // same name replaces the earlier).
    void setValue(const QString &name, const kw::Variant &value);

    // Fills the template into `outputFile`, whose extension chooses the form: ".xls"
    // Excel 97-2003, ".csv" the first sheet separated by ";", ".txt" by tabs, anything
    // else ".xlsx". The file appears only complete; raises with the reason.
    void run(const QString &outputFile);

    // "Шаблон <file> в формате Excel 97-2003: для него нужна программа LibreOffice"
    // with the converter's reason.
    static QString needsLibreOfficeText(const QString &file, const QString &reason);

private:
    QString template_;
    std::vector<std::pair<QString, kw::Variant>> values_;
};

}  // namespace kw::printing
