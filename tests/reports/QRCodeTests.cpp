// QR codes: pictures decoded back with zbarimg, the encodings, the file written
// whole or not at all, and the script module with its TBitmap.

#include "ReportsTestSupport.h"

#include "platform/rtl/Exception.h"
#include "platform/script/fsScript.h"
#include "reports/ReportsInstall.h"
#include "reports/kwQRCodeUnit.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>

namespace {

using kw::test::TempDirTest;
using reportstest::zbarRead;

// Each test draws symbols through the unit's functions and checks the result from outside, by
// reading it back with Qt, with zbar or through a script. Files go to the directory the base class
// provides as tmp.
class QRCodeTest : public TempDirTest
{
protected:
    void SetUp() override { InstallReports(); }

    // Runs a script; the error text (empty when it ran).
    QString runScript(const QString &text)
    {
        TfsScript s;
        s.AddRTTI();
        s.Lines = text.split(u'\n');
        // The "compile: " prefix lets a failed check tell a script that never started from one
        // that stopped while running.
        if (!s.Compile())
            return QStringLiteral("compile: ") + s.ErrorMsg;
        // A runtime error can surface in two ways, as a C++ exception leaving Execute or as text
        // left in ErrorMsg. Both end up in the returned string, so callers need only one
        // comparison.
        try {
            s.Execute();
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
        return s.ErrorMsg;
    }
};

TEST_F(QRCodeTest, MonochromeBitmapOfFourPixelsAModuleDecodes)
{
    const QString text = QStringLiteral("https://kavit.example/order?id=1042");
    const TQRCodeMatrix m = EncodeQRCode(text);
    ASSERT_GT(m.Width, 20);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    GenerateQRCodeToStream(text, buffer, 4);
    const QByteArray bmp = buffer.data();
    ASSERT_TRUE(bmp.startsWith("BM"));
    // The bit count sits at offset 28 of a BMP file, after the 14-byte file header and 14 bytes of
    // the info header, low byte first. One bit per pixel proves that black on white is stored as a
    // monochrome picture.
    EXPECT_EQ(quint16(uchar(bmp[28]) | uchar(bmp[29]) << 8), 1) << "bits per pixel";
    QImage image;
    ASSERT_TRUE(image.loadFromData(bmp, "BMP"));
    EXPECT_EQ(image.width(), 4 * m.Width);
    EXPECT_EQ(image.height(), 4 * m.Width);
    // No quiet zone: the finder pattern's corner is dark, each module 4 x 4 pixels.
    EXPECT_EQ(qGray(image.pixel(0, 0)), 0);
    // Pixel (3, 3) is the last one of module (0, 0) and (4, 4) the first of module (1, 1), which
    // lies in the light ring of the finder pattern. An error of one pixel in the scaling would
    // break one of the two checks.
    EXPECT_EQ(qGray(image.pixel(3, 3)), 0);
    EXPECT_EQ(qGray(image.pixel(4, 4)), 255);

    // zbar needs a light margin around the symbol.
    QImage framed(image.width() + 40, image.height() + 40, QImage::Format_RGB32);
    // The 20 white pixels on each side make five modules at scale 4.
    framed.fill(Qt::white);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            framed.setPixel(x + 20, y + 20, image.pixel(x, y));
    ASSERT_TRUE(framed.save(tmp.file(QStringLiteral("qr.png"))));
    EXPECT_EQ(zbarRead(tmp.file(QStringLiteral("qr.png"))), QStringList{QStringLiteral("QR-Code:") + text});
}

// Draws the code at scale 3, adds a margin of 15 pixels (five modules) and returns what zbar
// reads. The file is named after the encoding number, so a second call with the same encoding
// overwrites the first picture.
QStringList decodeQR(const kw::test::TempDir &tmp, const QString &code, int encoding, TColor back = clWhite,
                     TColor fore = clBlack)
{
    QImage image;
    GenerateQRCodeToBMP(code, image, 3, encoding, back, fore);
    QImage framed(image.width() + 30, image.height() + 30, QImage::Format_RGB32);
    // The margin takes the symbol's own background colour. A white one around a yellow symbol
    // would put a false edge where the reader expects the quiet zone.
    framed.fill(TColorToQColor(back));
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            framed.setPixel(x + 15, y + 15, rgb.pixel(x, y));
    const QString file = tmp.file(QStringLiteral("enc%1.png").arg(encoding));
    framed.save(file);
    return zbarRead(file);
}

TEST_F(QRCodeTest, EncodingsAndColours)
{
    const QString cyrillic = QStringLiteral("Аптека №5, счёт 17");
    // Cyrillic text must survive both the automatic choice (0) and encoding 4. The numbers 1, 2
    // and 3 accept narrower character sets, so each gets a text that fits its set.
    EXPECT_EQ(decodeQR(tmp, cyrillic, 0), QStringList{QStringLiteral("QR-Code:") + cyrillic});
    EXPECT_EQ(decodeQR(tmp, cyrillic, 4), QStringList{QStringLiteral("QR-Code:") + cyrillic});
    EXPECT_EQ(decodeQR(tmp, QStringLiteral("0123456789"), 1), QStringList{QStringLiteral("QR-Code:0123456789")});
    // The alphanumeric set of QR codes has digits, capital letters, the space and a few signs,
    // among them the hyphen and the dollar. Small letters are outside it, as the bad input test
    // shows.
    EXPECT_EQ(decodeQR(tmp, QStringLiteral("ABC-12 $"), 2), QStringList{QStringLiteral("QR-Code:ABC-12 $")});
    EXPECT_EQ(decodeQR(tmp, QStringLiteral("café"), 3), QStringList{QStringLiteral("QR-Code:café")});
    // An unknown encoding number acts as automatic.
    EXPECT_EQ(decodeQR(tmp, cyrillic, 17), QStringList{QStringLiteral("QR-Code:") + cyrillic});
    // Navy on yellow: a colour bitmap, still readable.
    QImage colour;
    GenerateQRCodeToBMP(QStringLiteral("42"), colour, 2, 0, clYellow, clNavy);
    EXPECT_NE(colour.format(), QImage::Format_Mono);
    // The top left pixel belongs to a finder pattern, so it shows the foreground colour. Swapped
    // colour arguments would be caught here.
    EXPECT_EQ(colour.pixelColor(0, 0), TColorToQColor(clNavy));
    EXPECT_EQ(decodeQR(tmp, QStringLiteral("Склад №3, Москва"), 0, clYellow, clNavy),
              QStringList{QStringLiteral("QR-Code:Склад №3, Москва")});

    // The automatic choice makes the smallest symbol for digits.
    EXPECT_LT(EncodeQRCode(QStringLiteral("12345678901234567890")).Width,
              EncodeQRCode(QStringLiteral("12345678901234567890"), 4).Width + 1);
}

TEST_F(QRCodeTest, BadInputRaises)
{
    // Each reason is a fragment of the message expected for that input. The 8000 letters fail for
    // size alone, since the largest QR symbol holds 2953 bytes.
    const struct
    {
        QString code;
        int encoding;
        const char *reason;
    } cases[] = {
        {QStringLiteral("12a"), 1, "цифр"},
        {QStringLiteral("abc"), 2, "буквенно-цифров"},
        {QStringLiteral("Склад"), 3, "ISO-8859-1"},
        {QString(), 0, "пуст"},
        {QString(8000, u'x'), 0, "не помещаются"},
    };
    for (const auto &c : cases) {
        try {
            EncodeQRCode(c.code, c.encoding);
            ADD_FAILURE() << "no error for encoding " << c.encoding;
        } catch (const kw::Exception &e) {
            // The common prefix and the specific reason are checked apart, so the wording between
            // them may change freely.
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("QR-код не построен: "))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.reason))) << e.message().toStdString();
        }
    }
    QImage image;
    // A scale of zero would give a picture without pixels, so it raises as bad text does.
    EXPECT_THROW(GenerateQRCodeToBMP(QStringLiteral("1"), image, 0), kw::Exception);
}

// A failed write leaves the old file whole.
TEST_F(QRCodeTest, FileIsReplacedOnlyWhenWrittenWhole)
{
    const QString file = tmp.write(QStringLiteral("code.bmp"), "old contents");
    // This failure comes from the text not fitting in a symbol, so no picture exists to write. The
    // next case fails later, during the write itself.
    EXPECT_THROW(GenerateQRCodeToFile(QString(8000, u'x'), file), kw::Exception);
    EXPECT_EQ(tmp.read(QStringLiteral("code.bmp")), QByteArray("old contents"));

    // A full disk (the file size limit) while writing.
    struct rlimit old;
    // The limit holds for the whole process, so the old value is kept to be put back. Only the
    // soft limit is lowered, because an ordinary process could not raise a lowered hard limit
    // again.
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    small.rlim_cur = 64;
    // Exceeding the limit sends SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails with an error that the code can turn into an exception.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_THROW(GenerateQRCodeToFile(QStringLiteral("a longer text that makes a larger symbol"), file, 8), kw::Exception);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(tmp.read(QStringLiteral("code.bmp")), QByteArray("old contents"));
    // The directory must hold nothing but the target, so a failed write may not leave a partial or
    // temporary file behind.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files), QStringList{QStringLiteral("code.bmp")});

    GenerateQRCodeToFile(QStringLiteral("ok"), file, 2);
    QImage image;
    ASSERT_TRUE(image.load(file, "BMP"));
    EXPECT_EQ(image.width(), 2 * EncodeQRCode(QStringLiteral("ok")).Width);
}

TEST_F(QRCodeTest, ScriptsWriteFilesStreamsAndBitmaps)
{
    const QString file = tmp.file(QStringLiteral("script.bmp"));
    const QString copy = tmp.file(QStringLiteral("copy.bmp"));
    const QString streamed = tmp.file(QStringLiteral("stream.bmp"));
    // The script draws the same text three times: to a file at scale 4, to a bitmap at scale 4
    // with encoding 4, and to a stream with the default scale. The LoadFromFile call is reached
    // only when the bitmap is not square.
    const QString script = QStringLiteral(
                               "var b: TBitmap; m: TMemoryStream;\n"
                               "begin\n"
                               "  GenerateQRCodeToFile('Заказ 7', '%1', 4);\n"
                               "  b := TBitmap.Create;\n"
                               "  GenerateQRCodeToBMP('Заказ 7', b, 4, 4);\n"
                               "  if b.Width <> b.Height then b.LoadFromFile('');\n"
                               "  b.SaveToFile('%2');\n"
                               "  m := TMemoryStream.Create;\n"
                               "  GenerateQRCodeToStream('Заказ 7', m);\n"
                               "  m.SaveToFile('%3');\n"
                               "  b.Free; m.Free;\n"
                               "end.")
                               .arg(file, copy, streamed);
    ASSERT_EQ(runScript(script), QString());
    QImage a, b, c;
    ASSERT_TRUE(a.load(file, "BMP"));
    ASSERT_TRUE(b.load(copy, "BMP"));
    ASSERT_TRUE(c.load(streamed, "BMP"));
    EXPECT_EQ(a.size(), b.size());
    // The stream call leaves out the scale, so its picture has one pixel per module and is four
    // times narrower than the file's.
    EXPECT_EQ(c.width() * 4, a.width());

    // Not a stream, not a bitmap; data that do not fit.
    EXPECT_TRUE(runScript(QStringLiteral("var l: TStringList; begin l := TStringList.Create; "
                                         "GenerateQRCodeToStream('x', l); end."))
                    .contains(QStringLiteral("Invalid class typecast")));
    EXPECT_TRUE(runScript(QStringLiteral("var l: TStringList; begin l := TStringList.Create; "
                                         "GenerateQRCodeToBMP('x', l); end."))
                    .contains(QStringLiteral("Invalid class typecast")));
    // Encoding 1 takes digits only, so 'abc' raises in the C++ code, and the message must reach
    // the script's caller.
    EXPECT_TRUE(runScript(QStringLiteral("begin GenerateQRCodeToFile('abc', '%1', 1, 1); end.").arg(file))
                    .contains(QStringLiteral("QR-код не построен: ")));
}

TEST_F(QRCodeTest, ModuleDeclarationsAndCategory)
{
    TfsScript s;
    s.AddRTTI();
    // The declarations are compared character by character, including their uneven spacing, so
    // tidying them in the module breaks this test.
    const struct
    {
        const char *name;
        const char *declaration;
        const char *description;
    } expected[] = {
        {"GenerateQRCodeToStream",
         "procedure GenerateQRCodeToStream(const Code :string; Stream :TStream; Scale :integer = 1; Encoding:integer=0; "
         "BColor :TColor = clWhite; FColor :TColor = clBlack)",
         "Генерирует QR-код в Stream"},
        {"GenerateQRCodeToFile",
         "procedure GenerateQRCodeToFile(const Code :string; const Filename :string; Scale :integer = 1; "
         "Encoding:integer=0; BColor :TColor = clWhite; FColor :TColor = clBlack)",
         "Генерирует QR-код в файл"},
        {"GenerateQRCodeToBMP",
         "procedure GenerateQRCodeToBMP(const Code :string; BMP :tBitmap; Scale :integer =1; Encoding :integer =0; "
         "BColor :TColor = clWhite; FColor :TColor = clBlack)",
         "Генерирует QR-код в объект класса TBitmap"},
    };
    for (const auto &e : expected) {
        const TfsItem item = s.Find(QString::fromLatin1(e.name));
        // The kind must be checked before item.method is used, and a name that is not found must
        // stop the test here.
        ASSERT_EQ(item.kind, TfsItem::Method) << e.name;
        EXPECT_EQ(item.method->text, QString::fromUtf8(e.declaration));
        EXPECT_EQ(item.method->category, QStringLiteral("Barcodes(Dovral)"));
        EXPECT_EQ(item.method->description, QString::fromUtf8(e.description));
    }
}

}  // namespace
