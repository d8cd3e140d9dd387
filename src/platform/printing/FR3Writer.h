#pragma once
// Banded layouts written as report-designer documents (".fr3") of the subset the
// reader takes: the page in millimetres, bands by type (the detail as master data
// over "frDS", sub-details as detail data over "frds_" + their data set, groups
// with their condition), labels, data texts as [frDS."FIELD"] with the mask as
// display format, and expressions translated into the documents' language.

#include <QString>
#include <QStringList>

class TQuickRep;

struct TFR3Conversion
{
    // Elements whose expression could not be translated (written as plain
    // text), as "name: expression".
    QStringList Untranslated;
    // "Конвертировано в файл: <file>" and a line per untranslated element.
    QString Message;
};

// Writes the layout (its variant applied by the caller) to `file`; raises
// kw::Exception when the file cannot be written.
TFR3Conversion ConvertQRToFR3(TQuickRep *report, const QString &file);

// A layout expression in the documents' language; false when it has no
// translation. `report` tells fields from variables and functions.
bool TranslateQRExpression(const QString &expression, TQuickRep *report, const QString &dataSetPrefix,
                           QString &translated);
