#pragma once

// Reading ".xlsx" workbooks (Office Open XML spreadsheets) without any office program:
// the archive is read with libzip and each part is parsed as a stream, so a part is
// never held unpacked in memory. Every part is checked against the unpacked-size limit
// while it inflates; document type declarations are refused, so no entity is expanded.

#include "platform/office/ExcelWorkbook.h"

namespace kw::office {

std::unique_ptr<ExcelWorkbook> OpenXlsxWorkbook(const QString &fileName);

} // namespace kw::office
