#pragma once
// Prepared pages on paper (Qt's printer on CUPS) and in PDF files.

#include <QString>
#include <QStringList>

class TQRPrinter;
struct TQRPrinterSettings;

// The system's printers, as they are listed now.
QStringList QRPrinterNames();
// The place of a printer in that list; -1 for a name not listed, an empty name
// and "По умолчанию" (the default printer).
int QRPrinterIndexOf(const QString &name);
// The printer a printer index prints on: the listed printer, else the default one
// (the first listed when none is set as default). Raises "Нет установленных
// принтеров" when the system has none.
QString QRPrinterForIndex(int index);

// Prints the pages on the printer of the settings (copies, both sides, paper bin,
// the pages from FirstPage to LastPage), each page on its own sheet size and
// orientation. Raises with a message when the printer cannot take the job.
// Returns the printer's name.
QString PrintQRPages(const TQRPrinter &pages, const TQRPrinterSettings &settings);

// Which writer makes a PDF file. Own: the engine's writer (QRPdfWriter.h), page by
// page straight to the file, fonts embedded once as subsets; it hands the whole file
// to Qt's writer when the pages use a font it does not embed. Qt: Qt's PDF writer
// painting every page (kept for those fonts and for comparisons).
enum class TQRPdfWriterKind { Own, Qt };

// Writes the pages to a PDF file with the fonts embedded, through a save file: an
// unwritable target raises naming the path and leaves no file behind. When the own
// writer handed the file to Qt's, returns why (QRPdfWrittenByQtText: the file, the
// font and the reason), which also goes to the log; empty otherwise. `shownName`
// names the file there in place of `fileName` (a temporary file that becomes it).
QString SaveQRPagesToPdf(const TQRPrinter &pages, const QString &fileName,
                         TQRPdfWriterKind kind = TQRPdfWriterKind::Own, const QString &shownName = QString());

// Finishes a save file (flush, check, commit) and raises
// "Не могу записать файл <file>: <reason>" when any step failed; the target is
// then left as it was.
class QSaveFile;
void CommitQRSaveFile(QSaveFile &file, const QString &fileName);

// The texts of the messages.
QString QRNoPrintersText();  // "Нет установленных принтеров"
// "Файл <file> записан запасным способом (модулем PDF библиотеки Qt): <reason>"
QString QRPdfWrittenByQtText(const QString &fileName, const QString &reason);
