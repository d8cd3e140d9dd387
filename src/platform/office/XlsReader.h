#pragma once

// Reading ".xls" workbooks (the binary format of older spreadsheet versions) through
// FreeXL. FreeXL gives the cells' values and kinds (integer, double, text, date,
// date-time, time) but neither the number formats nor the active sheet: the first
// sheet stands for the active one, and dates, date-times and times get the formats
// "dd.mm.yyyy", "dd.mm.yyyy hh:mm:ss" and "hh:mm:ss", other numbers the general form.

#include "platform/office/ExcelWorkbook.h"

namespace kw::office {

std::unique_ptr<ExcelWorkbook> OpenXlsWorkbook(const QString &fileName);

} // namespace kw::office
