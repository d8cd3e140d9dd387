// ".xls" workbooks built record by record, for what the committed fixture does not
// show: numbers in every record form, Booleans and errors, formula results, texts that
// run on into continuation records, Excel 95 texts in a code page, the 1904 date system,
// small workbooks kept in the mini stream, and the files that must be refused.

#include "platform/office/ExcelWorkbook.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"

#include <QtEndian>
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

using namespace kw::office;
using kw::test::TempDirTest;

namespace {

// Builds Excel workbooks byte by byte and reads them back through OpenExcelWorkbook. Small helpers
// append little-endian numbers and wrap payloads into records; workbookStream joins such records
// into one stream, and compoundFile lays that stream out in sectors with its allocation tables,
// directory and header. The tests then compare the shown texts, or the message of the error for
// files that must be refused. Offsets and sizes in the helpers depend on each other, so a change
// of layout in one has to be followed in those that patch or point into its output.
void put16(QByteArray &b, quint16 v)
{
    b.append(char(v & 0xFF)).append(char(v >> 8));
}

void put32(QByteArray &b, quint32 v)
{
    put16(b, quint16(v & 0xFFFF));
    put16(b, quint16(v >> 16));
}

void putDouble(QByteArray &b, double d)
{
    char raw[8];
    std::memcpy(raw, &d, 8);
    b.append(raw, 8);
}

// The header is four bytes, the id and then the payload's length, and workbookStream relies on
// that size when it patches sheet positions. The length field has 16 bits, and records here stay
// far below that.
QByteArray record(quint16 id, const QByteArray &payload)
{
    QByteArray r;
    put16(r, id);
    put16(r, quint16(payload.size()));
    return r + payload;
}

// A text of the newer format: count, flags, UTF-16 characters.
QByteArray wide(const QString &s, bool longCount = true)
{
    // The count is in characters, not bytes. It takes two bytes in cells and shared strings but
    // one byte in sheet names, where longCount is false. Flag 1 says that each character takes two
    // bytes.
    QByteArray b;
    if (longCount)
        put16(b, quint16(s.size()));
    else
        b.append(char(s.size()));
    b.append(char(0x01));
    for (QChar c : s)
        put16(b, c.unicode());
    return b;
}

// Row and column count from 0 here, while ExcelSheet counts from 1. The third number picks one of
// the formats that workbookStream writes: 0 General, 1 a date, 2 a percentage.
QByteArray cellHead(int row, int col, int xf)
{
    QByteArray b;
    put16(b, quint16(row));
    put16(b, quint16(col));
    put16(b, quint16(xf));
    return b;
}

// Opens a part of the stream: kind 0x0005 is the globals, 0x0010 a sheet and 0x0020 a chart. The
// payload is 16 bytes in the newer format and 8 in the older one.
QByteArray bof(quint16 version, quint16 kind)
{
    QByteArray b;
    put16(b, version);
    put16(b, kind);
    b.append(QByteArray(version == 0x0600 ? 12 : 4, '\0'));
    return record(0x0809, b);
}

// The compound document around the streams (sectors of 512 bytes; streams under 4096
// bytes go to the mini stream).
QByteArray compoundFile(const std::vector<std::pair<QString, QByteArray>> &streams)
{
    // In the tables kEnd closes a chain and kFree marks an unused entry; kFree also stands for "no
    // neighbour" in the directory.
    const quint32 kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF;
    // Holds one entry for each sector in body, in the same order. The two must grow together, or
    // the chains point at the wrong sectors.
    std::vector<quint32> fat;
    QByteArray body;  // the sectors after the header
    // Appends the data as consecutive sectors, links them and returns the first one's number. For
    // example, 1000 bytes starting at sector 1 need two sectors: entry 1 holds 2, entry 2 holds
    // the end mark, and 24 zero bytes fill the rest. Empty data takes no sector and returns the
    // end mark.
    auto addChain = [&](const QByteArray &data) -> quint32 {
        if (data.isEmpty())
            return kEnd;
        // Taken before body grows, while its length still gives the number of the next free
        // sector.
        const quint32 first = quint32(body.size() / 512);
        const int n = int((data.size() + 511) / 512);
        for (int i = 0; i < n; ++i)
            fat.push_back(i + 1 < n ? first + quint32(i) + 1 : kEnd);
        QByteArray padded = data;
        padded.append(QByteArray(n * 512 - data.size(), '\0'));
        body += padded;
        return first;
    };
    // Sector 0 is the FAT itself.
    body = QByteArray(512, '\0');
    // The entry of sector 0 carries the special mark of a sector that holds the FAT.
    fat.push_back(0xFFFFFFFD);
    QByteArray mini, miniFat;
    std::vector<std::pair<quint32, quint32>> placed;  // start, size
    for (const auto &[name, data] : streams) {
        // The same bound is written into the header at 0x38, and a reader uses that one to decide
        // where to look, so the two must agree.
        if (data.size() < 4096) {
            // Sectors of the mini stream are 64 bytes and are numbered from its own start, with
            // their chains in a table of their own. A stream of 100 bytes takes two of them, with
            // 28 zero bytes added.
            const quint32 first = quint32(mini.size() / 64);
            const int n = int((data.size() + 63) / 64);
            for (int i = 0; i < n; ++i)
                put32(miniFat, i + 1 < n ? first + quint32(i) + 1 : kEnd);
            QByteArray padded = data;
            padded.append(QByteArray(n * 64 - data.size(), '\0'));
            mini += padded;
            placed.push_back({n ? first : kEnd, quint32(data.size())});
        } else {
            placed.push_back({addChain(data), quint32(data.size())});
        }
    }
    // The mini stream is itself stored in ordinary sectors. It can be placed only now, when all
    // small streams have been collected.
    const quint32 miniStart = addChain(mini);
    const quint32 miniFatStart = addChain(miniFat);
    QByteArray dir;
    // One directory entry of 128 bytes. The left neighbour is never used, so the streams hang
    // together as a plain list through their right neighbours instead of a balanced tree.
    auto entry = [&](const QString &name, uchar type, quint32 child, quint32 right, quint32 start, quint32 size) {
        QByteArray e(128, '\0');
        for (int i = 0; i < name.size(); ++i)
            qToLittleEndian<quint16>(name[i].unicode(), e.data() + 2 * i);
        // The length is in bytes and includes the closing zero character: "Book" gives (4 + 1) * 2
        // = 10.
        qToLittleEndian<quint16>(quint16((name.size() + 1) * 2), e.data() + 0x40);
        e[0x42] = char(type);
        e[0x43] = 1;
        qToLittleEndian<quint32>(kFree, e.data() + 0x44);
        qToLittleEndian<quint32>(right, e.data() + 0x48);
        qToLittleEndian<quint32>(child, e.data() + 0x4C);
        qToLittleEndian<quint32>(start, e.data() + 0x74);
        qToLittleEndian<quint32>(size, e.data() + 0x78);
        dir += e;
    };
    // The root is entry 0. It leads to the first stream as its child, and its start and size
    // describe the mini stream.
    entry(QStringLiteral("Root Entry"), 5, streams.empty() ? kFree : 1, kFree, miniStart, quint32(mini.size()));
    // Stream i is entry i + 1, so its right neighbour is entry i + 2 and the last one has none.
    for (size_t i = 0; i < streams.size(); ++i)
        entry(streams[i].first, 2, kFree, i + 1 < streams.size() ? quint32(i + 2) : kFree, placed[i].first,
              placed[i].second);
    // The directory needs the start of every stream, so it is laid out after them.
    const quint32 dirStart = addChain(dir);
    // The FAT sector.
    QByteArray fatSector;
    // One sector holds 128 entries of four bytes, which limits the file to 128 sectors, or 64 KB
    // after the header.
    for (int i = 0; i < 128; ++i)
        put32(fatSector, i < int(fat.size()) ? fat[size_t(i)] : kFree);
    // Sector 0 was only reserved at the start; its content is known once the last chain has been
    // added.
    body.replace(0, 512, fatSector);
    QByteArray h(512, '\0');
    const uchar sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(h.data(), sig, 8);
    qToLittleEndian<quint16>(0x003E, h.data() + 0x18);
    qToLittleEndian<quint16>(0x0003, h.data() + 0x1A);
    qToLittleEndian<quint16>(0xFFFE, h.data() + 0x1C);
    // Sector sizes are given as powers of two: 9 means 512 bytes, and 6 on the next line means 64
    // for the mini stream.
    qToLittleEndian<quint16>(9, h.data() + 0x1E);
    qToLittleEndian<quint16>(6, h.data() + 0x20);
    // The number of FAT sectors. The first slot of the list at 0x4C names sector 0 as that one,
    // and the loop below marks the other 108 slots as free.
    qToLittleEndian<quint32>(1, h.data() + 0x2C);
    qToLittleEndian<quint32>(dirStart, h.data() + 0x30);
    qToLittleEndian<quint32>(4096, h.data() + 0x38);
    qToLittleEndian<quint32>(miniFatStart, h.data() + 0x3C);
    qToLittleEndian<quint32>(miniFat.isEmpty() ? 0 : quint32((miniFat.size() + 511) / 512), h.data() + 0x40);
    qToLittleEndian<quint32>(kEnd, h.data() + 0x44);
    qToLittleEndian<quint32>(0, h.data() + 0x48);
    qToLittleEndian<quint32>(0, h.data() + 0x4C);
    for (int i = 1; i < 109; ++i)
        qToLittleEndian<quint32>(kFree, h.data() + 0x4C + 4 * i);
    // The header fills the first 512 bytes, so sector n starts at byte 512 * (n + 1).
    return h + body;
}

// The cells are finished records without the opening and closing ones of the sheet, which
// workbookStream adds around them.
struct SheetRecords
{
    QString name;
    QByteArray cells;
};

// A workbook stream: globals (with `extra` records before the sheets), then the sheets.
QByteArray workbookStream(quint16 version, const QByteArray &extra, const std::vector<SheetRecords> &sheets,
                          int activeTab = 0)
{
    const bool biff8 = version == 0x0600;
    QByteArray globals = bof(version, 0x0005);
    QByteArray window(18, '\0');
    // The active tab's number lies at byte 10 of the window record and counts from 0.
    qToLittleEndian<quint16>(quint16(activeTab), window.data() + 10);
    globals += record(0x003D, window);
    globals += extra;
    // XF 0: General, 1: "dd.mm.yyyy" (format 164), 2: 0.00% (built-in 10).
    QByteArray fmt;
    // The newer format writes the text with a two-byte count and flags. The older one has a single
    // length byte, here 10 for "dd.mm.yyyy", and one byte per character.
    put16(fmt, 164);
    if (biff8) {
        fmt += wide(u"dd.mm.yyyy"_qs);
    } else {
        fmt.append(char(10));
        fmt.append("dd.mm.yyyy");
    }
    globals += record(0x041E, fmt);
    // The order of the list gives the numbers that cellHead refers to. The format's id lies at
    // byte 2 of each record.
    for (quint16 id : {quint16(0), quint16(164), quint16(10)}) {
        QByteArray xf(biff8 ? 20 : 16, '\0');
        qToLittleEndian<quint16>(id, xf.data() + 2);
        globals += record(0x00E0, xf);
    }
    std::vector<int> offsetAt;
    for (const SheetRecords &s : sheets) {
        QByteArray b;
        put32(b, 0);  // patched below
        b.append(char(0)).append(char(0));
        if (biff8) {
            b += wide(s.name, false);
        } else {
            const QByteArray name = s.name.toLatin1();
            b.append(char(name.size())).append(name);
        }
        // Remembers where the sheet's position field will be: four bytes after the start of the
        // record about to be appended, behind its header.
        offsetAt.push_back(int(globals.size()) + 4);
        globals += record(0x0085, b);
    }
    globals += record(0x000A, {});
    QByteArray stream = globals;
    for (size_t i = 0; i < sheets.size(); ++i) {
        // The stream's length at this moment is where the sheet's opening record will start. It
        // has to be stored before that sheet is appended. The globals stay at the front, so the
        // remembered offsets remain right.
        qToLittleEndian<quint32>(quint32(stream.size()), stream.data() + offsetAt[i]);
        stream += bof(version, 0x0010) + sheets[i].cells + record(0x000A, {});
    }
    return stream;
}

// The name is the same for each call, so a test that writes several files replaces the earlier
// one. The returned path is needed for the expected messages, which quote it.
QString write(const kw::test::TempDir &tmp, const QByteArray &bytes)
{
    return tmp.write(QStringLiteral("book.xls"), bytes);
}

// Reads every sheet and does not stop at opening, since damage in a sheet's own records may show
// only then. Returns the message of an EExcelError or a fixed text when all went well; other
// exceptions pass through and fail the test.
QString readError(const QString &file)
{
    try {
        auto book = OpenExcelWorkbook(file);
        for (int i = 0; i < book->sheetNames().size(); ++i)
            book->readSheet(i);
    } catch (const EExcelError &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

TEST_F(TempDirTest, XlsRecordsOfEveryKind)
{
    // The shared strings: the second one runs on into a CONTINUE record, where its
    // characters go on in one byte each.
    QByteArray sst;
    // The count of uses and the count of different strings; both are 3 here.
    put32(sst, 3);
    put32(sst, 3);
    sst += wide(u"Аспирин"_qs);
    QByteArray second;
    // The count covers all six characters, but only three of them follow in this record.
    put16(second, 6);
    second.append(char(0x01));
    for (QChar c : u"Бин"_qs)
        put16(second, c.unicode());
    sst += second;
    // The continued part starts with a flags byte of its own, so the width of the characters can
    // change in the middle of a text. The third string follows whole in the same record.
    QByteArray cont;
    cont.append(char(0x00));  // the rest in one byte per character
    cont.append("t 5");
    cont += wide(u"третья"_qs);
    const QByteArray sstRecords = record(0x00FC, sst) + record(0x003C, cont);

    QByteArray cells;
    auto labelSst = [&](int r, int c, quint32 i) {
        QByteArray b = cellHead(r, c, 0);
        put32(b, i);
        cells += record(0x00FD, b);
    };
    labelSst(0, 0, 0);
    labelSst(0, 1, 1);
    labelSst(0, 2, 2);
    {
        QByteArray b = cellHead(1, 0, 1);  // NUMBER with the date format
        putDouble(b, 45366);
        cells += record(0x0203, b);
    }
    {
        QByteArray b = cellHead(1, 1, 2);  // RK: 1234 / 100 with 0.00%
        // The two low bits say how to read the number: bit 0 divides by 100 and bit 1 marks an
        // integer. So this is 1234 / 100 = 12.34, shown as 1234,00%.
        put32(b, (quint32(1234) << 2) | 0x03);
        cells += record(0x027E, b);
    }
    {
        // MULRK over C2:D2: the integer 7 and the double 2.5 (its upper 30 bits)
        QByteArray b;
        // Row and first column come once, then a format and a number for each cell, and the last
        // column closes the record. The 7 has only the integer bit set.
        put16(b, 1);
        put16(b, 2);
        put16(b, 0);
        put32(b, (quint32(7) << 2) | 0x02);
        double d = 2.5;
        quint64 bits;
        std::memcpy(&bits, &d, 8);
        put16(b, 0);
        // The upper half of 2.5 is 0x40040000. Its two low bits are already 0, which means a
        // double that is not divided, so it can be stored as it is.
        put32(b, quint32(bits >> 32));
        put16(b, 3);
        cells += record(0x00BD, b);
    }
    {
        QByteArray b = cellHead(2, 0, 0);  // BOOLERR: TRUE
        // The value comes first, and the second byte tells a Boolean (0) from an error code (1).
        b.append(char(1)).append(char(0));
        cells += record(0x0205, b);
        QByteArray e = cellHead(2, 1, 0);  // BOOLERR: #DIV/0!
        e.append(char(0x07)).append(char(1));
        cells += record(0x0205, e);
    }
    // Takes the eight bytes of the stored result as they are. The reader has to show that result,
    // since there are no tokens to calculate from.
    auto formula = [&](int r, int c, const QByteArray &result) {
        QByteArray b = cellHead(r, c, 0);
        b += result;
        put16(b, 0);
        put32(b, 0);
        put16(b, 0);  // no formula tokens
        cells += record(0x0006, b);
    };
    {
        QByteArray num;
        putDouble(num, 42.5);
        formula(3, 0, num);
        // FF FF in the last two bytes says that the result is not a number, and byte 0 gives its
        // kind: 0 a text, 1 a Boolean, 2 an error. The last two keep their value in byte 2.
        QByteArray text(8, '\0');
        text[6] = char(0xFF);
        text[7] = char(0xFF);
        formula(3, 1, text);
        // The text of a formula comes in a record of its own right after it, so this order
        // matters.
        cells += record(0x0207, wide(u"итог"_qs));
        QByteArray boolean(8, '\0');
        boolean[0] = 1;
        boolean[2] = 1;
        boolean[6] = char(0xFF);
        boolean[7] = char(0xFF);
        formula(3, 2, boolean);
        QByteArray error(8, '\0');
        error[0] = 2;
        error[2] = 0x2A;
        error[6] = char(0xFF);
        error[7] = char(0xFF);
        formula(3, 3, error);
    }
    {
        QByteArray b = cellHead(4, 0, 0);  // LABEL
        b += wide(u"метка"_qs);
        cells += record(0x0204, b);
    }
    // Cells out of order: row 6 before row 5.
    {
        QByteArray b = cellHead(6, 0, 0);
        putDouble(b, 6);
        QByteArray a = cellHead(5, 0, 0);
        putDouble(a, 5);
        cells += record(0x0203, b) + record(0x0203, a);
    }
    // An embedded chart's records are not cells of the sheet.
    {
        // If this cell counted, the sheet would have 10 rows and 10 columns instead of the 7 and 4
        // expected below.
        QByteArray b = cellHead(9, 9, 0);
        putDouble(b, 99);
        cells += bof(0x0600, 0x0020) + record(0x0203, b) + record(0x000A, {});
    }
    // Zero states the 1900 date system outright.
    QByteArray date1904;
    put16(date1904, 0);
    const QByteArray stream = workbookStream(0x0600, record(0x0022, date1904) + sstRecords,
                                             {{u"Данные"_qs, cells}, {u"Второй"_qs, {}}}, 1);
    for (bool small : {false, true}) {
        // Large enough for the sector chains, or small enough for the mini stream.
        QByteArray padded = stream;
        // The filler follows the end of the last sheet, so it changes the size of the stream but
        // not its content: two records of 3004 bytes bring it past 4096.
        if (!small)
            padded += record(0x0000, QByteArray(3000, '\0')) + record(0x0000, QByteArray(3000, '\0'));
        // Guards the setup: if the records above grew past the bound, both rounds would test the
        // sector chains.
        ASSERT_EQ(padded.size() < 4096, small);
        const QString file = write(tmp, compoundFile({{u"Workbook"_qs, padded}}));
        auto book = OpenExcelWorkbook(file);
        EXPECT_EQ(book->sheetNames(), (QStringList{u"Данные"_qs, u"Второй"_qs}));
        EXPECT_EQ(book->activeSheet(), 1);
        const ExcelSheet s = book->readSheet(0);
        // From here on rows and columns count from 1, so the cell written at 0, 0 is asked for as
        // 1, 1.
        EXPECT_EQ(s.shownText(1, 1), u"Аспирин"_qs);
        EXPECT_EQ(s.shownText(1, 2), u"Бинt 5"_qs);
        EXPECT_EQ(s.shownText(1, 3), u"третья"_qs);
        EXPECT_EQ(s.shownText(2, 1), u"15.03.2024"_qs);
        // The stored value stays the plain serial number, although the cell is shown as a date.
        EXPECT_EQ(s.storedValue(2, 1).toString(), u"45366"_qs);
        EXPECT_EQ(s.shownText(2, 2), u"1234,00%"_qs);
        EXPECT_EQ(s.shownText(2, 3), u"7"_qs);
        EXPECT_EQ(s.shownText(2, 4), u"2,5"_qs);
        EXPECT_EQ(s.shownText(3, 1), u"ИСТИНА"_qs);
        EXPECT_EQ(s.shownText(3, 2), u"#DIV/0!"_qs);
        EXPECT_EQ(s.shownText(4, 1), u"42,5"_qs);
        EXPECT_EQ(s.shownText(4, 2), u"итог"_qs);
        EXPECT_EQ(s.shownText(4, 3), u"ИСТИНА"_qs);
        EXPECT_EQ(s.shownText(4, 4), u"#N/A"_qs);
        EXPECT_EQ(s.shownText(5, 1), u"метка"_qs);
        // The cells written out of order have to land in their own rows: index 5 in row 6 and
        // index 6 in row 7.
        EXPECT_EQ(s.shownText(6, 1), u"5"_qs);
        EXPECT_EQ(s.shownText(7, 1), u"6"_qs);
        EXPECT_EQ(s.rowCount(), 7);
        EXPECT_EQ(s.columnCount(), 4);
        EXPECT_EQ(book->readSheet(1).rowCount(), 0);
    }
}

TEST_F(TempDirTest, XlsOfExcel95WithACodePageAndThe1904System)
{
    QByteArray cp, mode;
    // 1251 names the code page for the one-byte texts, and 1 in the other record turns on the 1904
    // date system.
    put16(cp, 1251);
    put16(mode, 1);
    QByteArray cells;
    QByteArray label = cellHead(0, 0, 0);
    const QByteArray text("\xCF\xF0\xE0\xE9\xF1", 5);  // "Прайс" in Windows-1251
    // In the older format a label has a two-byte length and no flags byte, and the bytes of the
    // text follow directly.
    put16(label, quint16(text.size()));
    label += text;
    cells += record(0x0204, label);
    QByteArray date = cellHead(1, 0, 1);
    // Day 0 is the first day of the 1904 system, so it must be shown as 01.01.1904.
    putDouble(date, 0);
    cells += record(0x0203, date);
    const QByteArray stream = workbookStream(0x0500, record(0x0042, cp) + record(0x0022, mode), {{u"Sheet1"_qs, cells}});
    const QString file = write(tmp, compoundFile({{u"Book"_qs, stream}}));
    const ExcelSheet s = OpenExcelWorkbook(file)->readSheet(0);
    EXPECT_EQ(s.shownText(1, 1), u"Прайс"_qs);
    EXPECT_EQ(s.shownText(2, 1), u"01.01.1904"_qs);
    EXPECT_EQ(s.dateSystem(), ExcelDateSystem::Date1904);
}

// One file that must be refused. The label only names the case when it fails, and the reason is
// the end of the expected message.
struct RefusedCase
{
    const char *label;
    QByteArray file;
    QString reason;  // empty: too big
};

class RefusedXls : public TempDirTest, public ::testing::WithParamInterface<RefusedCase>
{
};

TEST_P(RefusedXls, WithAMessage)
{
    // The limits are shared by the whole program, so they are put back at the end. The check
    // between is an EXPECT, which carries on after a failure and lets the restoring line run.
    const ExcelReadLimits saved = ExcelLimits();
    ExcelLimits().MaxSharedStrings = 2;
    ExcelLimits().MaxCells = 3;
    const QString file = write(tmp, GetParam().file);
    const QString expected = GetParam().reason.isEmpty()
                                 ? QString(QStringLiteral("Файл слишком велик для чтения: ") + file)
                                 : QString(QStringLiteral("Не могу прочитать книгу Excel: ") + file + u" - "_qs +
                                           GetParam().reason);
    EXPECT_EQ(readError(file), expected) << GetParam().label;
    ExcelLimits() = saved;
}

// Makes one number per row, all in the first column, so the count is also the number of rows.
QByteArray numbers(int count)
{
    QByteArray cells;
    for (int i = 0; i < count; ++i) {
        QByteArray b = cellHead(i, 0, 0);
        putDouble(b, i);
        cells += record(0x0203, b);
    }
    return cells;
}

// The strings are their own indexes as text, all in one record, with the total and the different
// ones equal.
QByteArray strings(int count)
{
    QByteArray sst;
    put32(sst, quint32(count));
    put32(sst, quint32(count));
    for (int i = 0; i < count; ++i)
        sst += wide(QString::number(i));
    return record(0x00FC, sst);
}

QByteArray oneSheet(const QByteArray &extra, const QByteArray &cells)
{
    return compoundFile({{u"Workbook"_qs, workbookStream(0x0600, extra, {{u"Лист"_qs, cells}})}});
}

// Asks for string 5; its test case supplies a table with just one string.
QByteArray labelSstOutOfRange()
{
    QByteArray b = cellHead(0, 0, 0);
    put32(b, 5);
    return record(0x00FD, b);
}

// The opening record has the id used before Excel 5.0, although it lies in a compound document
// under the usual stream name.
QByteArray oldFormat()
{
    QByteArray b;
    put16(b, 0x0002);
    put16(b, 0x0010);
    return compoundFile({{u"Workbook"_qs, record(0x0009, b) + record(0x000A, {})}});
}

// The last two cases go one beyond the lowered limits, with 3 strings against 2 and 4 cells
// against 3, and leave the reason empty to select the other message. The encrypted package is
// recognised by its stream names, as its content is only filler. Tests are named by number, since
// the labels contain spaces, which test names may not.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusedXls,
    ::testing::Values(
        RefusedCase{"a password", oneSheet(record(0x002F, QByteArray(6, '\0')), {}), u"книга защищена паролем"_qs},
        RefusedCase{"an encrypted package",
                    compoundFile({{u"EncryptionInfo"_qs, QByteArray(200, 'x')}, {u"EncryptedPackage"_qs, QByteArray(300, 'y')}}),
                    u"книга защищена паролем"_qs},
        RefusedCase{"another compound document", compoundFile({{u"WordDocument"_qs, QByteArray(100, 'w')}}),
                    u"в файле нет книги Excel"_qs},
        RefusedCase{"Excel 2.x records", oldFormat(), u"формат версий Excel до 5.0 не читается"_qs},
        RefusedCase{"a shared string that does not exist", oneSheet(strings(1), labelSstOutOfRange()),
                    u"файл повреждён"_qs},
        RefusedCase{"a workbook without its end", compoundFile({{u"Workbook"_qs, bof(0x0600, 0x0005)}}),
                    u"файл повреждён"_qs},
        RefusedCase{"too many shared strings", oneSheet(strings(3), {}), QString()},
        RefusedCase{"too many cells", oneSheet({}, numbers(4)), QString()}),
    [](const ::testing::TestParamInfo<RefusedCase> &info) { return std::to_string(info.index); });

TEST_F(TempDirTest, XlsSectorChainsThatLoopOrLeaveTheFile)
{
    QByteArray good = oneSheet({}, numbers(2));
    // Proves that the file reads well before it is damaged, so the errors below can come only from
    // the changed entry.
    ASSERT_EQ(readError(write(tmp, good)), u"<no error>"_qs);
    // The directory's chain points at itself, then far beyond the end of the file.
    const quint32 dirStart = qFromLittleEndian<quint32>(good.constData() + 0x30);
    // The first value makes the directory's sector its own successor, a chain without an end; the
    // second names a sector far outside this small file.
    for (quint32 next : {dirStart, quint32(0x00FFFFF0)}) {
        QByteArray bad = good;
        // The FAT is sector 0, right after the 512 bytes of the header, and has four bytes per
        // entry. This overwrites the directory's entry there.
        qToLittleEndian<quint32>(next, bad.data() + 512 + 4 * int(dirStart));
        const QString file = write(tmp, bad);
        EXPECT_EQ(readError(file), QStringLiteral("Не могу прочитать книгу Excel: ") + file + u" - файл повреждён"_qs);
    }
}

} // namespace
