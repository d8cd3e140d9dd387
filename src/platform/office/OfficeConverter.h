#pragma once

// Converting documents with LibreOffice when it is installed: "soffice --headless
// --convert-to <format>" started with an argument list (no shell), a profile folder of
// its own for every run (so a running LibreOffice of the user neither takes the job nor
// is disturbed) and a time limit after which the converter is killed.

#include <QString>

#include <functional>
#include <optional>

namespace kw::office {

class OfficeConverter
{
public:
    // The LibreOffice program found on PATH ("soffice", then "libreoffice"); empty when
    // none is installed.
    static QString program();
    static bool available() { return !program().isEmpty(); }
    // Whether the installed LibreOffice has the part that reads and writes `format`
    // (the spreadsheet for "xls"/"xlsx", the word processor for "doc"/"docx"/"rtf"):
    // installations may hold only some of them.
    static bool canConvertTo(const QString &format);
    // Replaces the search (an empty text: no converter); nullopt restores it.
    static void setProgramOverride(std::optional<QString> program);

    // Converts `source` to `format` ("xls", "doc", "xlsx", "pdf"...) and puts the result at
    // `target` (replacing a file there). False with the reason in `error` when LibreOffice
    // is missing, fails, gives no file or runs past the limit; the source stays.
    static bool convert(const QString &source, const QString &format, const QString &target, QString *error = nullptr,
                        int timeoutMs = 180000);

    // Saves a workbook at `target`: `write` builds an ".xlsx" workbook at the path it is given.
    // A name ending in ".xls" gets the Excel 97-2003 form: the workbook is built and
    // converted in a private work folder and only the finished file is put at the target.
    // When LibreOffice is missing or the conversion fails, the target holds the XLSX content
    // and the reason is returned (empty when the file has the form its name asks for).
    // Errors of `write` pass through; nothing is left beside the target.
    static QString saveWorkbook(const QString &target, const std::function<void(const QString &xlsxPath)> &write);
    // The warning callers show when saveWorkbook returned a reason.
    static QString keptAsXlsxText(const QString &target, const QString &reason);
};

}  // namespace kw::office
