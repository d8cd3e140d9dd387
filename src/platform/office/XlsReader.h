#pragma once

// Reading ".xls" workbooks (Excel 97-2003 and Excel 95 files) with the program's own
// record reader (XlsBiff): sheets, the active one, number formats, texts, numbers,
// Booleans, errors and the last results of formulas. Files of the versions before
// Excel 5.0, password-protected ones and damaged ones are refused with a message.

#include "platform/office/ExcelWorkbook.h"

namespace kw::office {

std::unique_ptr<ExcelWorkbook> OpenXlsWorkbook(const QString &fileName);

} // namespace kw::office
