/*
 * Turns prepared pages into a print job or a PDF file, and raises an exception with a readable
 * message when the output fails. Printing and Qt's PDF writer share paintPages, which expects the
 * caller to have set the first page's layout before the painter began. The own PDF writer bypasses
 * that painting and falls back to the Qt branch of SaveQRPagesToPdf when it throws
 * TQRPdfUnsupported. Both PDF routes end in CommitQRSaveFile, and nothing reaches the target name
 * before that.
 */
#include "platform/printing/QROutput.h"

#include "platform/os/WriteFiles.h"
#include "platform/printing/QRPagePainter.h"
#include "platform/printing/QRPdfWriter.h"
#include "platform/printing/QRPrinter.h"
#include "platform/rtl/Exception.h"

#include <QDir>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintEngine>
#include <QPrinter>
#include <QPrinterInfo>

#include <dlfcn.h>

#include <cerrno>
#include <cstring>

namespace {

// The CUPS options of Qt's CUPS print engine (a list of name and value pairs).
const auto kCupsOptionsKey = QPrintEngine::PrintEnginePropertyKey(0xfe00);

// Page sizes come in 0.01 mm: 29700 x 21000 becomes 297 x 210 mm, so the size is named 210 x 297
// and the layout is landscape. A square sheet counts as portrait.
QPageLayout pageLayoutOf(const TQRPreparedPage &page)
{
    const double w = page.PaperWidth / 100.0;
    const double h = page.PaperHeight / 100.0;
    const bool landscape = w > h;
    // The sheet is named portrait; the orientation turns it.
    const QSizeF portrait(std::min(w, h), std::max(w, h));
    // The fuzzy match lets a size a hair off a standard one be taken as that standard size, not as
    // a custom sheet.
    const QPageSize size(portrait, QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch);
    return QPageLayout(size, landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                       QPageLayout::Millimeter);
}

// Media sources of the paper bins, as IPP names them.
QString mediaSourceOf(TQRBin bin)
{
    // An empty answer, as for First, tells the caller to send no media source. Lower and Last
    // share one name.
    switch (bin) {
    case TQRBin::Upper:
        return QStringLiteral("top");
    case TQRBin::Lower:
        return QStringLiteral("bottom");
    case TQRBin::Middle:
        return QStringLiteral("middle");
    case TQRBin::Manual:
        return QStringLiteral("manual");
    case TQRBin::Envelope:
        return QStringLiteral("envelope");
    case TQRBin::EnvManual:
        return QStringLiteral("manual-envelope");
    case TQRBin::Auto:
        return QStringLiteral("auto");
    case TQRBin::Tractor:
        return QStringLiteral("main-roll");
    case TQRBin::SmallFormat:
        return QStringLiteral("alternate");
    case TQRBin::LargeFormat:
        return QStringLiteral("alternate-roll");
    case TQRBin::LargeCapacity:
        return QStringLiteral("large-capacity");
    case TQRBin::Cassette:
        return QStringLiteral("tray-1");
    case TQRBin::Last:
        return QStringLiteral("bottom");
    case TQRBin::First:
        break;
    }
    return QString();
}

// Paints pages first..last (0-based, inclusive) on a painter already begun on `device`.
template <typename Device>
void paintPages(QPainter &painter, Device &device, const TQRPrinter &pages, int first, int last)
{
    for (int i = first; i <= last; ++i) {
        if (i > first) {
            // A new layout holds from the next page on, so it has to be set before newPage. The
            // first page is skipped here because it is already open with the caller's layout.
            device.setPageLayout(pageLayoutOf(pages.Page(i)));
            device.newPage();
        }
        // Read again for each page, since the sheet size and orientation may have just changed.
        const QRectF target(0, 0, device.width(), device.height());
        PaintQRPage(painter, pages, i, target);
    }
}

// Qt's CUPS print engine hands the finished document to cupsPrintFile and drops
// its answer. The CUPS library keeps the status of the last request of the thread,
// so a job the server refused shows there: its message, or empty when the job
// was taken (or the CUPS library is not in the process).
QString refusedCupsJob()
{
    // RTLD_NOLOAD gives a handle only when the library is already in the process, but it still
    // takes a reference, which the dlclose below gives back.
    void *lib = ::dlopen("libcups.so.2", RTLD_LAZY | RTLD_NOLOAD);
    if (!lib)
        return QString();
    using LastError = int (*)();
    using LastErrorString = const char *(*)();
    const auto lastError = reinterpret_cast<LastError>(::dlsym(lib, "cupsLastError"));
    const auto lastErrorString = reinterpret_cast<LastErrorString>(::dlsym(lib, "cupsLastErrorString"));
    QString refusal;
    // Statuses from 0x0400 on are the client's and the server's errors.
    if (lastError && lastError() >= 0x0400) {
        // Without a message the status itself is shown in four hex digits: 1030 becomes "0x0406".
        // The text is copied into a QString before the library handle is closed.
        const char *text = lastErrorString ? lastErrorString() : nullptr;
        refusal = text && *text ? QString::fromUtf8(text)
                                : QStringLiteral("0x%1").arg(lastError(), 4, 16, QLatin1Char('0'));
    }
    ::dlclose(lib);
    return refusal;
}

}  // namespace

void CommitQRSaveFile(QSaveFile &file, const QString &fileName)
{
    // The save file buffers: a full disk shows only when the buffer is written.
    errno = 0;
    // The flush comes before the commit so that errno can be read straight after the write, before
    // another call changes it.
    bool ok = file.flush() && file.error() == QFileDevice::NoError;
    const int err = errno;
    // The reason is taken before cancelWriting below, which sets an error text of its own.
    QString reason = file.errorString();
    if (ok && !file.commit()) {
        ok = false;
        reason = file.errorString();
    }
    if (ok)
        return;
    file.cancelWriting();
    if (err != 0 && (reason.isEmpty() || reason == QLatin1String("Unknown error")))
        reason = QString::fromLocal8Bit(std::strerror(err));
    throw kw::Exception(QStringLiteral("Не могу записать файл ") + fileName + QStringLiteral(": ") + reason);
}

QString QRNoPrintersText()
{
    return QStringLiteral("Нет установленных принтеров");
}

QStringList QRPrinterNames()
{
    return QPrinterInfo::availablePrinterNames();
}

int QRPrinterIndexOf(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String("По умолчанию"))
        return -1;
    // The answer is a place in the list as it is now; when printers are added or removed, the same
    // number may mean another printer. The -1 for an unlisted name makes QRPrinterForIndex choose
    // the default.
    return int(QRPrinterNames().indexOf(name));
}

QString QRPrinterForIndex(int index)
{
    // One copy of the list serves the range check and the lookup, so both see the same printers.
    const QStringList names = QRPrinterNames();
    if (names.isEmpty())
        throw kw::Exception(QRNoPrintersText());
    if (index >= 0 && index < names.size())
        return names.at(index);
    const QString def = QPrinterInfo::defaultPrinterName();
    if (!def.isEmpty() && names.contains(def))
        return def;
    return names.first();
}

QString PrintQRPages(const TQRPrinter &pages, const TQRPrinterSettings &settings)
{
    // The printer is resolved before the page count is checked, so a system with no printers
    // raises even for an empty report. With a printer but no pages, its name is returned and no
    // job is made.
    const QString name = QRPrinterForIndex(settings.PrinterIndex);
    if (pages.PageCount() == 0)
        return name;
    // Page settings count from 1, and 0 or less means no limit. With 10 pages, 0 and 0 give
    // indexes 0 to 9; 8 and 3 give first = 7 and last = 2, which is raised to 7, so page 8 alone
    // is printed. The clamps need at least one page, which the return above ensures.
    int first = settings.FirstPage > 0 ? settings.FirstPage - 1 : 0;
    int last = settings.LastPage > 0 ? settings.LastPage - 1 : pages.PageCount() - 1;
    first = std::clamp(first, 0, pages.PageCount() - 1);
    last = std::clamp(last, first, pages.PageCount() - 1);

    QPrinter printer(QPrinter::HighResolution);
    printer.setPrinterName(name);
    // With any format but the native one, QPrinter would write a PDF file instead of sending a
    // job.
    if (printer.outputFormat() != QPrinter::NativeFormat || !printer.isValid())
        throw kw::Exception(QStringLiteral("Принтер ") + name + QStringLiteral(" недоступен"));
    printer.setDocName(pages.Title.isEmpty() ? QStringLiteral("Kavit-WHS") : pages.Title);
    printer.setCreator(QStringLiteral("Kavit-WHS"));
    // Makes the device's width and height span the whole sheet, which is the area paintPages
    // scales each page to.
    printer.setFullPage(true);
    printer.setCopyCount(std::max(1, settings.Copies));
    printer.setCollateCopies(settings.Collate);
    printer.setColorMode(settings.Color ? QPrinter::Color : QPrinter::GrayScale);
    printer.setDuplex(settings.Duplex ? QPrinter::DuplexLongSide : QPrinter::DuplexNone);
    // Has to precede painter.begin, because paintPages sets layouts from the second page on.
    printer.setPageLayout(pageLayoutOf(pages.Page(first)));
    const QString source = mediaSourceOf(settings.OutputBin);
    if (!source.isEmpty()) {
        // The engine's present options are read and extended, so setting the property does not
        // drop them.
        QStringList options = printer.printEngine()->property(kCupsOptionsKey).toStringList();
        options << QStringLiteral("media-source") << source;
        printer.printEngine()->setProperty(kCupsOptionsKey, options);
    }

    QPainter painter;
    if (!painter.begin(&printer))
        throw kw::Exception(QStringLiteral("Не могу начать печать на принтере ") + name);
    paintPages(painter, printer, pages, first, last);
    // Ending the painter finishes the document and hands it to CUPS, so the refusal can be asked
    // for only afterwards. That check must stay on this thread, with no other CUPS request in
    // between.
    if (!painter.end() || printer.printerState() == QPrinter::Error)
        throw kw::Exception(QStringLiteral("Принтер ") + name + QStringLiteral(" не принял задание"));
    if (const QString refusal = refusedCupsJob(); !refusal.isEmpty())
        throw kw::Exception(QStringLiteral("Принтер ") + name + QStringLiteral(" не принял задание: ") + refusal);
    return name;
}

QString SaveQRPagesToPdf(const TQRPrinter &pages, const QString &fileName, TQRPdfWriterKind kind,
                         const QString &shownName)
{
    if (pages.PageCount() == 0)
        throw kw::Exception(QStringLiteral("В отчете нет страниц: файл ") + fileName + QStringLiteral(" не создан"));
    if (kind == TQRPdfWriterKind::Own) {
        TSaveFile file(fileName);
        if (!file.open(QIODevice::WriteOnly))
            throw kw::Exception(QStringLiteral("Не могу записать файл ") + fileName + QStringLiteral(": ") +
                                file.errorString());
        bool written = false;
        // Cleared so that a nonzero value after the write comes from this attempt and not from an
        // earlier call.
        errno = 0;
        try {
            written = WriteQRPagesPdf(pages, file);
        } catch (const TQRPdfUnsupported &e) {
            // A font the own writer does not embed: Qt's writer makes the whole file,
            // and the log and the caller learn which font and why.
            file.cancelWriting();
            // The first save file is cancelled before this call opens its own on the same name.
            // shownName is not passed on, since the Qt branch makes no note, and an exception from
            // the call goes to the caller.
            SaveQRPagesToPdf(pages, fileName, TQRPdfWriterKind::Qt);
            const QString note = QRPdfWrittenByQtText(shownName.isEmpty() ? fileName : shownName, e.reason);
            qWarning("%s", qPrintable(note));
            return note;
        }
        const int err = errno;
        if (!written) {
            // Copied before cancelWriting replaces the error text; the system's message steps in
            // only when Qt's is empty or says nothing.
            QString reason = file.errorString();
            if (err != 0 && (reason.isEmpty() || reason == QLatin1String("Unknown error")))
                reason = QString::fromLocal8Bit(std::strerror(err));
            file.cancelWriting();
            throw kw::Exception(QStringLiteral("Не могу записать файл ") + fileName + QStringLiteral(": ") + reason);
        }
        CommitQRSaveFile(file, fileName);
        return QString();
    }
    TSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw kw::Exception(QStringLiteral("Не могу записать файл ") + fileName + QStringLiteral(": ") +
                            file.errorString());
    {
        // The block ends the painter and destroys the writer before the commit, so the whole PDF
        // has been written to the save file by then.
        QPdfWriter writer(&file);
        writer.setResolution(1200);
        writer.setCreator(QStringLiteral("Kavit-WHS"));
        writer.setTitle(pages.Title);
        writer.setPageLayout(pageLayoutOf(pages.Page(0)));
        QPainter painter;
        if (!painter.begin(&writer)) {
            file.cancelWriting();
            throw kw::Exception(QStringLiteral("Не могу записать файл ") + fileName);
        }
        paintPages(painter, writer, pages, 0, pages.PageCount() - 1);
        painter.end();
    }
    CommitQRSaveFile(file, fileName);
    return QString();
}

QString QRPdfWrittenByQtText(const QString &fileName, const QString &reason)
{
    // Both values go in with one arg call, so a "%2" inside a file name is not taken for a
    // placeholder.
    return QStringLiteral("Файл %1 записан запасным способом (модулем PDF библиотеки Qt): %2")
        .arg(QDir::toNativeSeparators(fileName), reason);
}
