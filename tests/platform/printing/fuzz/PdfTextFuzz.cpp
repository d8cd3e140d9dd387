// Fuzzing target of the PDF writer's text path: each input is a list of texts, one a
// line, that are placed on pages in several fonts (families that map to installed
// faces, a family that is not installed, bold and italic, underlined) and written
// by the engine's own PDF writer to memory; each text is also measured as the
// layout measures it. The writer must give a whole file or refuse the fonts
// (TQRPdfUnsupported); a measure must be a finite width. Built with the address and
// undefined-behaviour sanitizers over the writer's own sources, any fault ends the
// process with a report.
//
// Inputs are UTF-8; "\uXXXX" stands for that UTF-16 code unit (so that inputs can
// hold unpaired surrogates and controls, line feeds included) and "\\" for a
// backslash.
//
// Without libFuzzer the program replays the files and folders named on its command
// line and, with --generated, texts made here: every code unit of the BMP in runs
// of neighbours, characters of the other planes, and long texts that mix scripts
// (the suite runs this). With libFuzzer (scripts/fuzz-script pdf) it explores.

#include "platform/printing/QRPdfWriter.h"
#include "platform/printing/QRPrinter.h"
#ifndef KW_FUZZ_LIBFUZZER
#include "support/Watchdog.h"
#endif

#include <QBuffer>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace {

struct FontCase
{
    const char *name;
    bool bold;
    bool italic;
    bool underline;
};

// Layout names as reports give them: mapped to Liberation and DejaVu faces, and
// one that no installed family answers to. The generated texts use the first only:
// with every script of the BMP, each font costs Qt a search of fallback faces per
// script that no face has.
const FontCase kFonts[] = {
    {"Arial", false, false, false},
    {"Шрифт, которого нет", true, false, true},
    {"Times New Roman", false, true, false},
    {"DejaVu Sans", true, true, false},
};
constexpr int kGeneratedFonts = 1;

void fail(const char *what, const QString &text)
{
    std::fprintf(stderr, "%s: %s\n", what, text.toUtf8().constData());
    std::abort();
}

// The texts of an input: its lines, with the escapes above decoded.
QStringList textsOf(const QByteArray &bytes)
{
    QStringList texts;
    for (const QByteArray &line : bytes.split('\n')) {
        const QString utf8 = QString::fromUtf8(line);
        QString text;
        text.reserve(utf8.size());
        for (qsizetype i = 0; i < utf8.size(); ++i) {
            if (utf8[i] == u'\\' && i + 1 < utf8.size() && utf8[i + 1] == u'\\') {
                text += u'\\';
                ++i;
                continue;
            }
            if (utf8[i] == u'\\' && i + 5 < utf8.size() && utf8[i + 1] == u'u') {
                bool ok = false;
                const uint unit = utf8.mid(i + 2, 4).toUInt(&ok, 16);
                if (ok) {
                    text += QChar(char16_t(unit));
                    i += 5;
                    continue;
                }
            }
            text += utf8[i];
        }
        if (!text.isEmpty())
            texts << text;
    }
    return texts;
}

// Qt's notes on fonts that lack a script come for nearly every input: only its
// errors are printed (a fatal one still ends the process).
void quietQt(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg || type == QtCriticalMsg)
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

// The application fonts need, made once on the offscreen platform.
void init()
{
    static QGuiApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qInstallMessageHandler(quietQt);
        static int argc = 1;
        static char name[] = "pdf_text_fuzz";
        static char *argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    (void)app;
}

// Places the texts in the first `fonts` fonts above, measures them and writes the pages.
void runTexts(const QStringList &texts, int fonts = int(std::size(kFonts)))
{
    if (texts.isEmpty())
        return;
    TQRPrinter pages;
    pages.BeginDoc();
    pages.NewPage(QSizeF(210, 297), TQROrientation::poPortrait, TQRPaperSize::A4);
    TQRCanvas *canvas = pages.Canvas();
    int y = 1000;
    for (const QString &text : texts) {
        for (const FontCase &f : std::span(kFonts, size_t(fonts))) {
            canvas->Font = TQRFont();
            canvas->Font.Name = QString::fromUtf8(f.name);
            canvas->Font.Size = 11;
            canvas->Font.Bold = f.bold;
            canvas->Font.Italic = f.italic;
            canvas->Font.Underline = f.underline;
            canvas->TextOut(1000, y, text);
            const double width = QRPageTextWidth(QRPageFontOf(canvas->Font), text);
            if (!std::isfinite(width) || width < 0)
                fail("width", text);
            y += 600;
            if (y > 28000) {
                pages.NewPage(QSizeF(210, 297), TQROrientation::poPortrait, TQRPaperSize::A4);
                y = 1000;
            }
        }
    }
    pages.EndDoc();
    QByteArray pdf;
    QBuffer out(&pdf);
    out.open(QIODevice::WriteOnly);
    try {
        if (!WriteQRPagesPdf(pages, out))
            fail("the writer failed on memory", texts.join(u'\n'));
    } catch (const TQRPdfUnsupported &) {
        return;  // a refusal, which the caller answers with Qt's writer
    }
    if (!pdf.startsWith("%PDF-1.4\n") || !pdf.endsWith("%%EOF\n"))
        fail("not a whole PDF file", texts.join(u'\n'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    init();
    runTexts(textsOf(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size))));
    return 0;
}

#ifndef KW_FUZZ_LIBFUZZER

namespace {

// Every code unit of the BMP (surrogates, controls, unassigned and private ones
// among them) in runs of neighbours, characters of the other planes as pairs, and
// long texts that mix scripts.
QList<QStringList> generated()
{
    QList<QStringList> out;
    constexpr int run = 2048;
    for (int start = 0; start < 0x10000; start += run) {
        QString text;
        for (int u = start; u < start + run; ++u)
            text += QChar(char16_t(u));
        out << QStringList{text};
    }
    QString astral;
    for (const char32_t c : {U'\U0001F600', U'\U0001F44D', U'\U0001F3FD', U'\U0001D400', U'\U00020000',
                             U'\U0002A6D6', U'\U0001F1F7', U'\U0001F1FA', U'\U000E0001', U'\U000F0000',
                             U'\U0010FFFD', U'\U0001FAFF', U'\U00010000', U'\U0001E900'})
        astral += QString::fromUcs4(&c, 1);
    out << QStringList{astral};
    const QString mixed = QStringLiteral("Парацетамол नमस्ते தமிழ் العربية עברית ไทย 中文 😀 e\u0301\u0327 \uA8F9 ");
    out << QStringList{mixed.repeated(200)};
    return out;
}

void runFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        std::exit(2);
    }
    const QByteArray bytes = file.readAll();
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
}

}  // namespace

int main(int argc, char **argv)
{
    // In the suite: an input that hangs is named, with where it stands, at the limit.
    kw::test::watchdog::start("the replay's start, before its first input");
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    init();
    int count = 0;
    for (const QString &arg : args) {
        if (arg == QLatin1String("--generated")) {
            int number = 0;
            for (const QStringList &texts : generated()) {
                kw::test::watchdog::begin(QStringLiteral("generated input %1").arg(++number).toUtf8().constData(), false);
                runTexts(texts, kGeneratedFonts);
                ++count;
            }
            continue;
        }
        QStringList files;
        if (QFileInfo(arg).isDir()) {
            QDirIterator it(arg, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                files << it.next();
            files.sort();
        } else {
            files << arg;
        }
        for (const QString &f : files) {
            kw::test::watchdog::begin(QStringLiteral("input %1").arg(f).toUtf8().constData(), false);
            runFile(f);
            ++count;
        }
    }
    std::printf("%d inputs ran\n", count);
    return count > 0 ? 0 : 2;
}

#endif
