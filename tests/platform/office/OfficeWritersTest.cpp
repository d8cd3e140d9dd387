// Writing workbooks and RTF tables, and converting files through a LibreOffice program
// (stand-in scripts here show what the converter is given and how it copes with one that
// fails or hangs; the real one is tried when it is installed).

#include "platform/office/OfficeConverter.h"
#include "platform/office/RtfTableWriter.h"
#include "platform/office/XlsxWriter.h"
#include "platform/rtl/Exception.h"

#include "support/TempDir.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

using kw::office::OfficeConverter;
using kw::office::RtfTableWriter;
using kw::office::XlsxWriter;
using kw::test::TempDirTest;

namespace {

// Checks written workbooks, RTF tables and file conversion by their results. Workbooks are closed
// and then read back by openpyxl in a separate Python process, which hands title, cells, panes and
// widths over as JSON; RTF output is compared as bytes. The conversion tests put small shell
// scripts in the converter's place through a program override that outlives a single call, so the
// fixture clears it after each test. Those scripts record what they were given, and the tests then
// compare the records, the target file and the folders left behind.
QJsonObject readBack(const QString &path)
{
    // Each cell becomes a list of value as text, number format and bold flag. The value goes
    // through str(), so a date cell arrives as "2024-03-15 06:00:00" and not as a serial number.
    // Cells without a value are left out, and coordinates are in the "A1" form.
    static const QString code = QStringLiteral(R"(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
cells = {}
for row in ws.iter_rows():
    for c in row:
        if c.value is not None:
            cells[c.coordinate] = [str(c.value), c.number_format, bool(c.font.b)]
print(json.dumps({"title": ws.title, "cells": cells, "freeze": ws.freeze_panes,
                  "widths": {k: d.width for k, d in ws.column_dimensions.items()}}))
)");
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), code, path});
    // A Python that fails or runs past a minute records a failure and yields an empty object, so
    // the caller's later lookups give empty values and fail as ordinary expectations.
    if (!py.waitForFinished(60000) || py.exitCode() != 0) {
        ADD_FAILURE() << py.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(py.readAllStandardOutput()).object();
}

class XlsxWriterTest : public TempDirTest
{
};

TEST_F(XlsxWriterTest, CellsFormatsPanesAndWidths)
{
    const QString file = tmp.file(QStringLiteral("book.xlsx"));
    {
        // The inner scope destroys the writer before the folder is listed and the file is read.
        XlsxWriter w(file);
        // The colon and both square brackets are not allowed in a sheet name. Each becomes an
        // underscore, which gives "Прайс_ _март_" below, while the spaces stay.
        w.addSheet(QStringLiteral("Прайс: [март]"));
        const int bold = w.addFormat({QString(), true});
        const int money = w.addFormat({QStringLiteral("#0.00"), false});
        const int date = w.addFormat({QStringLiteral("dd/mm/yyyy"), false});
        w.writeText(0, 0, QStringLiteral("Наименование"), bold);
        w.writeText(0, 1, QStringLiteral("Цена"), bold);
        w.writeText(0, 2, QStringLiteral("Дата"), bold);
        w.writeText(1, 0, QStringLiteral("Аспирин"));
        w.writeNumber(1, 1, 12345.5, money);
        // The whole part counts days and the fraction is the time of day: 0.25 of 24 hours is
        // 06:00.
        w.writeDateTime(1, 2, 45366.25, date);   // 15.03.2024 06:00
        w.writeText(2, 0, QString(40000, u'я'));   // longer than a cell holds
        w.freezePanes(1, 0);
        // Widths: the shown texts ("12345,50" under "#0.00").
        EXPECT_EQ(w.measuredWidth(1), 8);
        // The text of 40000 characters is measured after it is cut to the 32767 that a cell can
        // hold. In the column before, the shown number with 8 characters wins over the heading
        // "Цена" with 4.
        EXPECT_EQ(w.measuredWidth(0), 32767);
        // A column without any cells measures 0.
        EXPECT_EQ(w.measuredWidth(7), 0);
        // Comes after the cells, because the width is taken from the texts written to the column:
        // 8 characters times 1.1 is 8.8.
        w.autoFitColumn(1, 1.1);
        // Nothing at the target before close.
        EXPECT_FALSE(QFileInfo::exists(file));
        w.close();
    }
    // Hidden entries are listed too, so a temporary file with a leading dot would also show up
    // here.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("book.xlsx")});
    const QJsonObject b = readBack(file);
    EXPECT_EQ(b.value(QStringLiteral("title")).toString(), QStringLiteral("Прайс_ _март_"));
    // One frozen row and no frozen column make A2 the first cell that scrolls.
    EXPECT_EQ(b.value(QStringLiteral("freeze")).toString(), QStringLiteral("A2"));
    const QJsonObject cells = b.value(QStringLiteral("cells")).toObject();
    EXPECT_EQ(cells.value(QStringLiteral("A1")).toArray(), (QJsonArray{QStringLiteral("Наименование"), QStringLiteral("General"), true}));
    EXPECT_EQ(cells.value(QStringLiteral("B2")).toArray(), (QJsonArray{QStringLiteral("12345.5"), QStringLiteral("#0.00"), false}));
    EXPECT_EQ(cells.value(QStringLiteral("C2")).toArray(),
              (QJsonArray{QStringLiteral("2024-03-15 06:00:00"), QStringLiteral("dd/mm/yyyy"), false}));
    // The cut is checked in the file as well as in the measured width.
    EXPECT_EQ(cells.value(QStringLiteral("A3")).toArray().at(0).toString().size(), 32767);
    // The fitted width (the file keeps it rounded to whole pixels and padding).
    const double width = b.value(QStringLiteral("widths")).toObject().value(QStringLiteral("B")).toDouble();
    // The accepted range is 8.8 to 10.8, which leaves room for the rounding and padding.
    EXPECT_GE(width, 8 * 1.1);
    EXPECT_LE(width, 8 * 1.1 + 2);
}

TEST_F(XlsxWriterTest, LimitsAndUnfinishedBooks)
{
    const QString file = tmp.file(QStringLiteral("x.xlsx"));
    // An existing file at the target shows whether an abandoned book touches it.
    tmp.write(QStringLiteral("x.xlsx"), "old");
    {
        XlsxWriter w(file);
        w.writeNumber(0, 0, 1);
        // Rows and columns count from 0, so the last valid row is 1048575 and the last valid
        // column is 16383. Both calls go one past the end.
        EXPECT_THROW(w.writeNumber(1048576, 0, 1), kw::Exception);
        EXPECT_THROW(w.writeText(0, 16384, QStringLiteral("x")), kw::Exception);
        // Dropped without close: the old file stays and no temporary file is left.
    }
    EXPECT_EQ(tmp.read(QStringLiteral("x.xlsx")), QByteArray("old"));
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("x.xlsx")});
    try {
        // The folder "missing" does not exist, so the writer must throw while it is being
        // constructed, and its message must name the path the user asked for.
        XlsxWriter w(tmp.file(QStringLiteral("missing/x.xlsx")));
        ADD_FAILURE() << "no error";
    } catch (const kw::Exception &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("missing/x.xlsx"))) << e.message().toStdString();
    }
}

TEST(RtfTableWriterTest, EscapesAndRows)
{
    // Characters that Windows-1251 has are written as a hex byte of that code page: "Я" is DF, "д"
    // is E4 and the euro sign is 88. Others become a decimal Unicode number with a question mark
    // as fallback: U+4E2D is 20013, and U+00FF is 255 because that page has no such letter. A
    // carriage return with its line feed makes one line break, not two.
    const std::pair<QString, QByteArray> cases[] = {
        {QStringLiteral("plain"), "plain"},
        {QStringLiteral("{a}\\b"), "\\{a\\}\\\\b"},
        {QStringLiteral("Яд"), "\\'df\\'e4"},
        {QStringLiteral("a\tb\r\nc"), "a\\tab b\\line c"},
        {QStringLiteral("€"), "\\'88"},
        {QStringLiteral("中"), "\\u20013?"},
        {QStringLiteral("ÿ"), "\\u255?"},
    };
    for (const auto &[text, rtf] : cases)
        EXPECT_EQ(RtfTableWriter::escape(text), rtf) << text.toStdString();

    QBuffer out;
    out.open(QIODevice::WriteOnly);
    RtfTableWriter w(out, 3);
    w.addRow({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, true);
    w.addRow({QStringLiteral("1"), QString(), QStringLiteral("3")});
    // A row shorter than the table is filled up with empty cells, so this one still has three.
    w.addRow({QStringLiteral("x")});
    w.finish();
    const QByteArray doc = out.data();
    EXPECT_TRUE(doc.startsWith("{\\rtf1\\ansi\\ansicpg1251"));
    EXPECT_TRUE(doc.endsWith("}\n"));
    // The backslash is part of the pattern, so the row opening word \trowd would not be counted.
    EXPECT_EQ(doc.count("\\row"), 3);
    // Three rows of three columns make nine. The line feed in the pattern keeps \cellx, which sets
    // a column's edge and is counted on its own below, out of this count.
    EXPECT_EQ(doc.count("\\cell\n"), 9);
    EXPECT_EQ(doc.count("\\cellx"), 9);
    EXPECT_TRUE(doc.contains("{\\b A}\\cell"));
    // Empty cells are kept in their places.
    EXPECT_TRUE(doc.contains("\\intbl 1\\cell\n\\pard\\intbl \\cell\n\\pard\\intbl 3\\cell\n\\row"));
    EXPECT_TRUE(doc.contains("\\intbl x\\cell\n\\pard\\intbl \\cell\n\\pard\\intbl \\cell\n\\row"));
}

class ConverterTest : public TempDirTest
{
protected:
    // The override would carry over to the next test. No value at all restores the normal search
    // for the program, whereas an empty string means that there is no program.
    void TearDown() override { OfficeConverter::setProgramOverride(std::nullopt); }
    // Writes a shell script into the test's folder, makes it executable for its owner and returns
    // its path, ready to be used as the override.
    QString script(const QString &name, const QByteArray &body)
    {
        const QString p = tmp.write(name, "#!/bin/sh\n" + body);
        QFile::setPermissions(p, QFile::permissions(p) | QFile::ExeOwner | QFile::ExeUser);
        return p;
    }
};

TEST_F(ConverterTest, ArgumentsFailuresAndTimeLimit)
{
    // The name holds spaces, quotes and a command substitution, so it would fall apart or run a
    // command if it ever went through a shell unquoted.
    const QString source = tmp.write(QStringLiteral("a b $(touch pwned) 'q'.rtf"), "{\\rtf1 x}");
    QString error;

    // An empty path stands for a machine without LibreOffice, even when this one has it.
    OfficeConverter::setProgramOverride(QString());
    EXPECT_FALSE(OfficeConverter::available());
    EXPECT_FALSE(OfficeConverter::convert(source, QStringLiteral("doc"), tmp.file(QStringLiteral("o.doc")), &error));
    EXPECT_EQ(error, QStringLiteral("LibreOffice не установлен"));

    // A stand-in that records its arguments and writes the result where it is asked to.
    const QString args = tmp.file(QStringLiteral("args.txt"));
    // The first loop appends one argument per line to the record. The second remembers the
    // argument after --outdir, and when it ends prev holds the last argument, which is the source
    // file. The copy is named source.doc, after the source's base name and the new extension.
    OfficeConverter::setProgramOverride(script(
        QStringLiteral("fake-office"),
        "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + QFile::encodeName(args) + "'; done\n"
        "out=''; prev=''; for a in \"$@\"; do [ \"$prev\" = --outdir ] && out=$a; prev=$a; done\n"
        "cp \"$prev\" \"$out/source.doc\"\n"));
    const QString target = tmp.file(QStringLiteral("o.doc"));
    // The target exists already, so a successful conversion has to replace it.
    tmp.write(QStringLiteral("o.doc"), "old");
    ASSERT_TRUE(OfficeConverter::convert(source, QStringLiteral("doc"), target, &error)) << error.toStdString();
    EXPECT_EQ(tmp.read(QStringLiteral("o.doc")), QByteArray("{\\rtf1 x}"));
    const QStringList given = QString::fromUtf8(tmp.read(QStringLiteral("args.txt"))).split(u'\n', Qt::SkipEmptyParts);
    // The nine are the profile setting, the five options compared below, --outdir with its folder,
    // and the source file last.
    ASSERT_EQ(given.size(), 9);
    EXPECT_TRUE(given[0].startsWith(QStringLiteral("-env:UserInstallation=file:///")));
    EXPECT_EQ(given.mid(1, 5), (QStringList{QStringLiteral("--headless"), QStringLiteral("--norestore"),
                                            QStringLiteral("--nologo"), QStringLiteral("--convert-to"),
                                            QStringLiteral("doc:MS Word 97")}));
    // The converter gets the document under the plain name source.rtf, not under the caller's
    // name.
    EXPECT_TRUE(given[8].endsWith(QStringLiteral("/source.rtf")));
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("pwned"))));
    // No file with this suffix may stay beside the target once the conversion is over.
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".~kw")));

    // One that gives no file, one that fails, one that hangs: the target stays as it was.
    // Only the one that hangs gets a short limit: a busy machine may take seconds to
    // run the others, which must still end for their own reason.
    struct Bad
    {
        QByteArray body;
        QString reason;
        // Passed to convert as the longest time the program may run, in milliseconds.
        int limitMs;
    };
    const Bad bad[] = {
        {"exit 0\n", QStringLiteral("не преобразовал"), 180000},
        {"echo broken >&2; exit 3\n", QStringLiteral("код 3"), 180000},
        {"sleep 60\n", QStringLiteral("не закончил"), 1500},
    };
    int n = 0;
    for (const auto &[body, reason, limitMs] : bad) {
        // The counter gives each script its own file: bad1, bad2 and bad3.
        OfficeConverter::setProgramOverride(script(QStringLiteral("bad%1").arg(++n), body));
        EXPECT_FALSE(OfficeConverter::convert(source, QStringLiteral("doc"), target, &error, limitMs))
            << body.toStdString();
        EXPECT_TRUE(error.contains(reason)) << error.toStdString();
        // The content is the result of the successful conversion above, so a failure must not
        // empty, replace or remove it.
        EXPECT_EQ(tmp.read(QStringLiteral("o.doc")), QByteArray("{\\rtf1 x}"));
    }
}

TEST_F(ConverterTest, TheConverterKeepsItsTemporaryFilesInItsOwnFolder)
{
    // With TMPDIR set but empty (as a caller that put back a variable that was never set
    // leaves it), the converter writes its security database ("pkcs11.txt") into its
    // current folder and the root of the file system. It gets a temporary folder of its
    // own, inside the conversion's work folder, whatever the caller's TMPDIR says.
    const QString source = tmp.write(QStringLiteral("in.rtf"), "{\\rtf1 x}");
    const QString seen = tmp.file(QStringLiteral("seen.txt"));
    // Records TMPDIR and the current folder, then a third line only if TMPDIR names an existing
    // folder. The line starting with a colon creates pkcs11.txt in TMPDIR, or in the current
    // folder when TMPDIR is empty, which imitates the real converter's behaviour.
    OfficeConverter::setProgramOverride(script(
        QStringLiteral("fake-office"),
        "printf '%s\\n%s\\n' \"$TMPDIR\" \"$(pwd)\" > '" + QFile::encodeName(seen) + "'\n"
        "[ -d \"$TMPDIR\" ] && echo folder >> '" + QFile::encodeName(seen) + "'\n"
        ": > \"${TMPDIR:-.}/pkcs11.txt\"\n"
        "out=''; prev=''; for a in \"$@\"; do [ \"$prev\" = --outdir ] && out=$a; prev=$a; done\n"
        "cp \"$prev\" \"$out/source.doc\"\n"));
    const QString caller = tmp.file(QStringLiteral("caller"));
    QDir().mkpath(caller);
    const QString before = QDir::currentPath();
    // The current folder belongs to the whole process. An empty one of its own makes anything
    // dropped there visible.
    ASSERT_TRUE(QDir::setCurrent(caller));
    QString error;
    // Declared outside the scope so that the result is asserted only after the environment and the
    // current folder are back as they were; a failed ASSERT leaves the test at once.
    bool ok = false;
    {
        const kw::test::TempFolderScope scope(QString{});
        ASSERT_EQ(qgetenv("TMPDIR"), QByteArray());
        // Empty and unset read the same through qgetenv, so this second check is what proves the
        // variable is set.
        ASSERT_TRUE(qEnvironmentVariableIsSet("TMPDIR"));
        ok = OfficeConverter::convert(source, QStringLiteral("doc"), tmp.file(QStringLiteral("o.doc")), &error);
    }
    QDir::setCurrent(before);
    ASSERT_TRUE(ok) << error.toStdString();
    const QStringList lines = QString::fromUtf8(tmp.read(QStringLiteral("seen.txt"))).split(u'\n', Qt::SkipEmptyParts);
    // Empty lines are skipped in the split, so an empty TMPDIR would leave fewer than three lines
    // and stop the test here.
    ASSERT_EQ(lines.size(), 3) << lines.join(u'|').toStdString();
    // The temporary folder lies inside the folder the converter runs in, which is the conversion's
    // work folder.
    EXPECT_TRUE(lines[0].startsWith(lines[1] + QLatin1Char('/'))) << lines.join(u'|').toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("kw-convert-"))) << lines[1].toStdString();
    EXPECT_EQ(lines[2], QStringLiteral("folder"));
    EXPECT_TRUE(QDir(caller).isEmpty());
    // The work folder, with what the converter left there, is gone.
    EXPECT_FALSE(QFileInfo::exists(lines[1]));
}

TEST_F(ConverterTest, AnXlsWorkbookIsBuiltAndConvertedAwayFromItsFolder)
{
    // While the converter runs, the stand-in lists the target's folder: a long conversion
    // must show nothing there but what was there before.
    const QString folder = tmp.file(QStringLiteral("RepoEdit"));
    QDir().mkpath(folder);
    const QString target = folder + QStringLiteral("/Прайс[Основной].XLS");
    const QString seen = tmp.file(QStringLiteral("seen.txt"));
    // Shared start of both scripts: it lists the target's folder, hidden names included, and finds
    // --outdir and the source. Each case's tail then decides whether the run succeeds.
    const QByteArray head = "ls -A '" + QFile::encodeName(folder) + "' >> '" + QFile::encodeName(seen) + "'\n"
                            "out=''; prev=''; for a in \"$@\"; do [ \"$prev\" = --outdir ] && out=$a; prev=$a; done\n";
    const struct
    {
        QByteArray tail;
        bool converted;
    } cases[] = {
        {"cp \"$prev\" \"$out/source.xls\"\n", true},
        {"echo 'Unspecified Application Error' >&2; exit 1\n", false},
    };
    int n = 0;
    for (const auto &c : cases) {
        // Takes away the workbook of the previous case, so the listing made during the run must be
        // empty.
        QFile::remove(target);
        tmp.write(QStringLiteral("seen.txt"), QByteArray());
        OfficeConverter::setProgramOverride(script(QStringLiteral("office%1").arg(++n), head + c.tail));
        QString builtAt;
        // The callback is told where to build the workbook. The path is kept to check that it lies
        // outside the target's folder and is gone afterwards.
        const QString reason = OfficeConverter::saveWorkbook(target, [&](const QString &xlsx) {
            builtAt = xlsx;
            XlsxWriter book(xlsx);
            book.addSheet();
            book.close();
        });
        // An empty reason means the conversion succeeded.
        EXPECT_EQ(reason.isEmpty(), c.converted) << reason.toStdString();
        EXPECT_FALSE(builtAt.startsWith(folder)) << builtAt.toStdString();
        EXPECT_EQ(tmp.read(QStringLiteral("seen.txt")), QByteArray()) << "the folder was empty during the conversion";
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("Прайс[Основной].XLS")});
        EXPECT_FALSE(QFileInfo::exists(builtAt)) << "the work folder goes";
        // A failed conversion keeps the workbook under the asked name and says why.
        EXPECT_EQ(tmp.read(QStringLiteral("RepoEdit/Прайс[Основной].XLS")).left(2), QByteArray("PK"));
        if (!c.converted)
            EXPECT_TRUE(reason.contains(QStringLiteral("Unspecified Application Error"))) << reason.toStdString();
    }
}

TEST_F(ConverterTest, PartsOfAnInstallation)
{
    // An installation holding only the spreadsheet part converts workbooks, not documents.
    const QString program = script(QStringLiteral("lo/program/soffice"), "exit 0\n");
    // What an installation can convert is judged by the library files beside the program, so empty
    // files are enough: libsclo is the spreadsheet part and libswlo the text document part.
    tmp.write(QStringLiteral("lo/program/libsclo.so"), "");
    tmp.write(QStringLiteral("lo/program/libmergedlo.so"), "");
    OfficeConverter::setProgramOverride(program);
    EXPECT_TRUE(OfficeConverter::canConvertTo(QStringLiteral("xls")));
    // The case of the letters in the extension does not matter.
    EXPECT_TRUE(OfficeConverter::canConvertTo(QStringLiteral("XLSX")));
    EXPECT_FALSE(OfficeConverter::canConvertTo(QStringLiteral("doc")));
    // The answer for doc changes without setting the program again, so an earlier "no" must not be
    // remembered.
    tmp.write(QStringLiteral("lo/program/libswlo.so"), "");
    EXPECT_TRUE(OfficeConverter::canConvertTo(QStringLiteral("doc")));
    OfficeConverter::setProgramOverride(QString());
    EXPECT_FALSE(OfficeConverter::canConvertTo(QStringLiteral("xls")));
}

TEST_F(ConverterTest, LibreOfficeMakesAWordFile)
{
    // No override is set here, so this asks for the installed program and skips the test where its
    // Writer part is absent.
    if (!OfficeConverter::canConvertTo(QStringLiteral("doc")))
        GTEST_SKIP() << "LibreOffice Writer is not installed";
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    RtfTableWriter w(out, 2);
    w.addRow({QStringLiteral("Код"), QStringLiteral("Наименование")}, true);
    w.addRow({QStringLiteral("1"), QStringLiteral("Аспирин")});
    w.finish();
    const QString source = tmp.write(QStringLiteral("t.rtf"), out.data());
    QString error;
    ASSERT_TRUE(OfficeConverter::convert(source, QStringLiteral("doc"), tmp.file(QStringLiteral("t.doc")), &error))
        << error.toStdString();
    // These eight bytes open a compound document, the container of the binary Word format, so a
    // renamed RTF file would not pass.
    EXPECT_EQ(tmp.read(QStringLiteral("t.doc")).left(8).toHex(), QByteArray("d0cf11e0a1b11ae1"));
}

}  // namespace
