// The prepared-pages file: written and read back equal; foreign, damaged and
// oversized files refused with their messages and nothing replaced.

#include "PrintingTestSupport.h"
#include "platform/rtl/Exception.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <zlib.h>

using namespace printingtest;

namespace {

// Exercises saving a printer's prepared pages as gzip-compressed XML and loading them back. One
// layout, built by buildEveryItem, feeds both the round trip and the valid bytes that the damage
// cases cut and alter. Each refusal case goes through expectRefused, which loads the bytes over a
// printer that already holds a page and checks the message and that page. Hand-written XML is
// wrapped by gzipOf first, so that a case reaches the checks behind decompression. The limits are
// shared state changed in place, so the limits test has to put them back between its cases and at
// its end.
QByteArray gzipOf(const QByteArray &data)
{
    z_stream zs{};
    // Window bits 15 give the 32 KB window, and the added 16 makes zlib write a gzip header and
    // trailer. Without it the stream would have a zlib header and not start with 1F 8B.
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // Room for the worst case, because deflate is called just once with Z_FINISH and there is no
    // loop to supply more output space.
    QByteArray out(qsizetype(deflateBound(&zs, uLong(data.size())) + 64), '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    // Cuts off the unused zero bytes, which would otherwise follow the gzip trailer. The count is
    // read before deflateEnd releases the stream.
    out.resize(qsizetype(zs.total_out));
    deflateEnd(&zs);
    return out;
}

// A report with every kind of page item: texts (Cyrillic, a control character, a
// carriage return), lines, shapes of three kinds, a picture.
void buildEveryItem(LayoutBuilder &b)
{
    b.report()->ReportTitle = QStringLiteral("Счёт-фактура");
    b.report()->PrinterSettings.Copies = 3;
    b.report()->PrinterSettings.Duplex = true;
    b.report()->PrinterSettings.OutputBin = TQRBin::Manual;
    auto *title = b.band(TQRBandType::rbTitle, 60);
    title->Frame.DrawBottom = true;
    auto *l = b.label(title, QStringLiteral("Заголовок \"жирный\" <&>"), 0, 0);
    l->Font.Bold = true;
    l->Font.Color = clRed;
    b.label(title, QString::fromUtf8("Управляющий \x01 знак"), 0, 6, 150, 5);
    auto *shape = b.element<TQRShape>(title, 0, 12, 30, 10);
    shape->Brush.Color = clYellow;
    shape->Pen.Style = TQRPenStyle::psDash;
    shape->Pen.Mode = TQRPenMode::pmXor;
    auto *circle = b.element<TQRShape>(title, 35, 12, 10, 10);
    circle->Shape = TQRShapeType::qrsCircle;
    auto *round = b.element<TQRShape>(title, 50, 12, 20, 10);
    round->Shape = TQRShapeType::qrsRoundRect;
    QImage picture(40, 20, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    // The temporary painter is destroyed at the end of this statement, so painting has ended
    // before the picture is handed over.
    QPainter(&picture).fillRect(5, 5, 10, 10, Qt::blue);
    auto *image = b.element<TQRImage>(title, 80, 12, 20, 10);
    image->Stretch = true;
    image->SetPicture(picture);
    auto *detail = b.band(TQRBandType::rbDetail, 10);
    QStringList lines;
    // Many more lines than the 10-high band holds, so that the report runs on to a second page, as
    // the round trip requires.
    for (int i = 0; i < 120; ++i)
        lines << QStringLiteral("Строка");
    b.memo(detail, lines, 0, 0, 100, 5);
}

}  // namespace

TEST(QRPagesFile, RoundTripKeepsEveryPageItem)
{
    kw::test::TempDir tmp;
    LayoutBuilder b;
    buildEveryItem(b);
    b.report()->Prepare();
    TQRPrinter &source = *b.report()->QRPrinter();
    ASSERT_GE(source.PageCount(), 2);
    // A text with a carriage return, which XML would turn into a line feed.
    source.Canvas()->TextOut(100, 100, QStringLiteral("возврат\rкаретки"));

    for (const char *name : {"отчет.QRP", "отчет.fp3", "отчет.frp"}) {
        const QString file = tmp.file(QString::fromUtf8(name));
        source.SaveToFile(file);
        EXPECT_EQ(tmp.read(QString::fromUtf8(name)).left(2), QByteArray("\x1F\x8B"));
        TQRPrinter loaded;
        loaded.LoadFromFile(file);
        EXPECT_TRUE(loaded.LoadedFromFile());
        EXPECT_EQ(loaded.Status(), TQRPrinterStatus::mpFinished);
        EXPECT_EQ(loaded.Title, source.Title);
        EXPECT_EQ(loaded.PrinterSettings, source.PrinterSettings);
        EXPECT_EQ(loaded.Fonts(), source.Fonts());
        // Fatal on a mismatch, since the loop below indexes the loaded pages by the source's
        // count.
        ASSERT_EQ(loaded.PageCount(), source.PageCount());
        for (int i = 0; i < source.PageCount(); ++i)
            EXPECT_TRUE(loaded.Page(i) == source.Page(i)) << "page " << i;
        ASSERT_EQ(loaded.ImageCount(), source.ImageCount());
        // Both sides are brought to one pixel format because QImage comparison also fails on
        // differing formats, and a decoded picture need not come back in the format it was saved
        // from.
        for (int i = 0; i < source.ImageCount(); ++i)
            EXPECT_EQ(loaded.Image(i).convertToFormat(QImage::Format_ARGB32),
                      source.Image(i).convertToFormat(QImage::Format_ARGB32));
        // Written again, the same bytes.
        EXPECT_EQ(loaded.SaveToBytes(), source.SaveToBytes());
    }
    // Searching the source is enough: its pages were found equal to the loaded ones, so this shows
    // that the control character was among what was compared.
    EXPECT_NE(findText(source, QString::fromUtf8("Управляющий \x01 знак")), nullptr);
}

namespace {

// Loading must raise `message` and leave the pages that were there.
void expectRefused(const QByteArray &bytes, const QString &message)
{
    kw::test::TempDir tmp;
    const QString file = tmp.write(QStringLiteral("чужой.QRP"), bytes);
    LayoutBuilder b;
    b.label(b.band(TQRBandType::rbTitle, 10), QStringLiteral("Прежняя страница"), 0, 0);
    b.report()->Prepare();
    TQRPrinter &p = *b.report()->QRPrinter();
    try {
        // Loads over the printer that holds the prepared page, so a load that cleared or partly
        // replaced the pages before failing would show below.
        p.LoadFromFile(file);
        FAIL() << "loaded";
    } catch (const kw::Exception &e) {
        // The path exists only inside this helper, so the expected text arrives with %1 still in
        // it. It is copied first because replace changes the string in place.
        EXPECT_EQ(e.message(), QString(message).replace(QStringLiteral("%1"), file));
    }
    // A fatal failure here leaves only this helper; the calling test goes on with its next case.
    ASSERT_EQ(p.PageCount(), 1);
    EXPECT_EQ(p.PageTexts(0), QStringList{QStringLiteral("Прежняя страница")});
    EXPECT_FALSE(p.LoadedFromFile());
}

const QString kForeign = QStringLiteral("Файл %1 создан другой программой: такие готовые отчеты не читаются");
const QString kDamaged = QStringLiteral("Файл готового отчета поврежден: %1");

QByteArray validFile()
{
    LayoutBuilder b;
    buildEveryItem(b);
    b.report()->Prepare();
    return b.report()->QRPrinter()->SaveToBytes();
}

// A real PNG of width x height pixels, one bit each, all black: small on disk,
// large once decoded.
QByteArray bilevelPng(quint32 width, quint32 height)
{
    // Appends a number with its high byte first, as PNG stores them: 1000 becomes 00 00 03 E8.
    auto be = [](QByteArray &a, quint32 v) {
        for (int s = 24; s >= 0; s -= 8)
            a.append(char((v >> s) & 0xFF));
    };
    auto chunk = [&be](QByteArray &png, const char *type, const QByteArray &data) {
        be(png, quint32(data.size()));
        // The checksum covers the chunk type and the data but not the length, while the length
        // counts the data alone. Hence the type and data are joined here, after the length is
        // written.
        QByteArray body(type);
        body.append(data);
        png.append(body);
        be(png, quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()))));
    };
    QByteArray ihdr;
    be(ihdr, width);
    be(ihdr, height);
    // Bit depth 1, colour type 0 (grey), then the standard compression, filter and no interlacing.
    // A zero bit is black in this format.
    ihdr.append(char(1)).append(char(0)).append(char(0)).append(char(0)).append(char(0));
    // Each row is a filter byte (0, no filter) and its pixels packed eight to a byte, rounded up.
    // A width of 1000 gives 1 + 125 = 126 bytes; 10000 by 10000 gives 1251 * 10000 = 12,510,000
    // bytes.
    const QByteArray rows(qsizetype(height) * (1 + (width + 7) / 8), '\0');
    // Passed in as the buffer's capacity; compress2 overwrites it with the size really used, which
    // the resize below relies on.
    uLongf packedSize = compressBound(uLong(rows.size()));
    QByteArray packed(qsizetype(packedSize), '\0');
    compress2(reinterpret_cast<Bytef *>(packed.data()), &packedSize, reinterpret_cast<const Bytef *>(rows.constData()),
              uLong(rows.size()), 9);
    packed.resize(qsizetype(packedSize));
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", QByteArray());
    return png;
}

}  // namespace

TEST(QRPagesFile, ForeignFilesAreRefused)
{
    // Not gzip at all: the other engines' own binary and XML files.
    expectRefused(QByteArray("QRP\x01\x02\x03 prepared report of another engine", 40), kForeign);
    expectRefused(QByteArray("<?xml version=\"1.0\"?><preparedreport><page/></preparedreport>"), kForeign);
    // gzip of another document.
    expectRefused(gzipOf("<?xml version=\"1.0\"?><preparedreport><page/></preparedreport>"), kForeign);
    // Sound gzip around something that is not XML counts as foreign, not as damaged.
    expectRefused(gzipOf("just some text that is no XML"), kForeign);
}

TEST(QRPagesFile, DamagedFilesAreRefused)
{
    // The cut pieces keep the start of the file, gzip signature included, so they are expected to
    // be reported as damaged and not as foreign.
    const QByteArray good = validFile();
    // Cut short, at several places; one byte changed in the compressed data.
    for (double part : {0.2, 0.5, 0.9})
        expectRefused(good.left(qsizetype(good.size() * part)), kDamaged);
    QByteArray flipped = good;
    // XOR with a nonzero value always changes the byte. Even if the altered stream still inflates,
    // the gzip checksum is there to expose it.
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x55);
    expectRefused(flipped, kDamaged);
    // An empty file has no signature either, yet the message expected is the one for damage.
    expectRefused(QByteArray(), kDamaged);
    // Well compressed, wrong inside: references to fonts and pictures that do not
    // exist, numbers that are no numbers, a newer version, a document type.
    const QByteArray head("<?xml version=\"1.0\"?><KavitPreparedPages version=\"1\">");
    // Each body sits inside a correct root element of version 1, so the fault lies in the body
    // alone. The last one leaves its Page open, which makes the closing root tag mismatch.
    for (const char *body : {
             "<Page width=\"21000\" height=\"29700\"><T x=\"1\" y=\"1\" w=\"1\" h=\"1\" a=\"1\" f=\"0\">x</T></Page>",
             "<Page width=\"21000\" height=\"29700\"><I x=\"1\" y=\"1\" w=\"1\" h=\"1\" i=\"3\"/></Page>",
             "<Page width=\"abc\" height=\"29700\"/>",
             "<Page width=\"0\" height=\"29700\"/>",
             "<Page width=\"21000\" height=\"29700\"><Z/></Page>",
             "<Font family=\"Arial\" size=\"-4\"/>",
             "<Image>bm90IGEgcGljdHVyZQ==</Image>",
             "<Page width=\"21000\" height=\"29700\">",
         })
        expectRefused(gzipOf(head + body + "</KavitPreparedPages>"), kDamaged);
    expectRefused(gzipOf("<?xml version=\"1.0\"?><KavitPreparedPages version=\"2\"/>"), kDamaged);
}

TEST(QRPagesFile, FilesOverTheLimitsAreRefused)
{
    const TQRPagesFileLimits saved = QRPagesFileLimits();
    // Restores the limits from its destructor, so that a fatal assertion leaving the test early
    // cannot pass lowered limits on to later tests.
    struct Restore
    {
        TQRPagesFileLimits limits;
        ~Restore() { QRPagesFileLimits() = limits; }
    } restore{saved};

    // Inflated size: a small file that unpacks past the limit.
    QRPagesFileLimits().MaxInflatedBytes = 1024 * 1024;
    QByteArray big("<?xml version=\"1.0\"?><KavitPreparedPages version=\"1\"><!--");
    // The filler is inside an XML comment, so the document stays well formed and only its size, 2
    // MiB against a limit of 1 MiB, is wrong.
    big.append(QByteArray(2 * 1024 * 1024, 'a')).append("--></KavitPreparedPages>");
    const QByteArray bomb = gzipOf(big);
    ASSERT_LT(bomb.size(), 64 * 1024);
    expectRefused(bomb, kDamaged);
    // Put back before the next case, so that its refusal comes from the page count and not from
    // this limit.
    QRPagesFileLimits() = saved;

    // Pages.
    QRPagesFileLimits().MaxPages = 10;
    QByteArray pages("<?xml version=\"1.0\"?><KavitPreparedPages version=\"1\">");
    // Eleven pages against a limit of ten, just one too many.
    for (int i = 0; i < 11; ++i)
        pages.append("<Page width=\"21000\" height=\"29700\"/>");
    pages.append("</KavitPreparedPages>");
    expectRefused(gzipOf(pages), kDamaged);
    QRPagesFileLimits() = saved;

    // A picture of 100 million pixels is refused before it is decoded; one of a
    // million reads.
    QByteArray small = bilevelPng(1000, 1000);
    // Proves that the generator makes PNGs Qt can decode, so the refusal of the larger one is not
    // due to a malformed picture.
    ASSERT_FALSE(QImage::fromData(small, "PNG").isNull());
    const QByteArray png = bilevelPng(10000, 10000);
    // Confirms that the picture is small as stored, so its encoded size does not explain the
    // refusal.
    ASSERT_LT(png.size(), 256 * 1024);
    expectRefused(gzipOf("<?xml version=\"1.0\"?><KavitPreparedPages version=\"1\"><Image>" + png.toBase64() +
                         "</Image></KavitPreparedPages>"),
                  kDamaged);
}
