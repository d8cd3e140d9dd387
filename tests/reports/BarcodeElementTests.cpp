// The printable bar code: fitting UPC and EAN codes, the value's text, every
// symbology printed and read back with zbarimg, and a label layout printed to PDF.

#include "ReportsTestSupport.h"

#include "../platform/printing/PrintingTestSupport.h"

#include "platform/printing/QRBarcodePainter.h"
#include "platform/printing/QRExpression.h"
#include "platform/printing/QRPagePainter.h"
#include "reports/REBarcodeUnit.h"
#include "reports/ReportsInstall.h"
#include "reports/kwQRCodeUnit.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

using kw::test::TempDirTest;
using printingtest::LayoutBuilder;
using reportstest::zbarRead;

// A code is cut or filled with zeros to its length without the check digit, then the digit is
// appended. For EAN-13 the ten digits 4601234567 become 460123456700 and then 4601234567008, or
// with zeros in front 004601234567 and then 0046012345678. UPC-E is filled to six digits and gets
// none.
TEST(BarcodeElement, CheckFormatFitsUpcAndEanCodes)
{
    // The check digit of 460123456789: the digits in odd places sum to 24, those in even places to
    // 31, and 24 + 3 * 31 = 117, so 3 completes it to 120.
    const struct
    {
        TQRBarcodeType type;
        const char *value;
        bool nullsBefore;
        bool checkFormat;
        const char *code;
    } cases[] = {
        {TQRBarcodeType::bcEAN_13, "460123456789", false, true, "4601234567893"},
        {TQRBarcodeType::bcEAN_13, "4601234567", true, true, "0046012345678"},
        {TQRBarcodeType::bcEAN_13, "4601234567", false, true, "4601234567008"},
        {TQRBarcodeType::bcEAN_13, "46012345678912345", false, true, "4601234567893"},  // cut to 12
        {TQRBarcodeType::bcEAN_8, "12345", false, true, "12345007"},
        {TQRBarcodeType::bcUPC_A, "03600029145", false, true, "036000291452"},
        {TQRBarcodeType::bcUPC_E, "123", false, true, "123000"},                         // no check digit
        {TQRBarcodeType::bcEAN_13, "4601234567", false, false, "4601234567"},             // off: unchanged
        {TQRBarcodeType::bcCode128, "12", true, true, "12"},                              // not UPC or EAN
        {TQRBarcodeType::bcEAN_13, "46012X", false, true, "46012X000000"},                // no check digit of letters
    };
    for (const auto &c : cases) {
        TREBarcode b;
        b.BarCodeType = c.type;
        b.CheckFormat = c.checkFormat;
        // SetNullsBefore(true) also switches CheckFormat on, so it is called only for the cases
        // that want it, and the case with fitting off stays off.
        if (c.nullsBefore)
            b.SetNullsBefore(true);
        EXPECT_EQ(b.FittedCode(QString::fromLatin1(c.value)), QString::fromLatin1(c.code)) << c.value;
    }
}

// The two settings are coupled one way: zeros in front need the fitting and switch it on, but
// giving them up does not switch it off.
TEST(BarcodeElement, NewElementAndNullsBefore)
{
    TREBarcode b;
    EXPECT_EQ(b.Width(), 150);
    EXPECT_EQ(b.Height(), 50);
    EXPECT_EQ(b.Code, QStringLiteral("123"));
    EXPECT_EQ(b.Supplement, QStringLiteral("1"));
    EXPECT_TRUE(b.CheckFormat);
    EXPECT_FALSE(b.NullsBefore());
    b.CheckFormat = false;
    b.SetNullsBefore(true);
    EXPECT_TRUE(b.CheckFormat);
    b.SetNullsBefore(false);
    EXPECT_TRUE(b.CheckFormat);
    InstallReports();
    EXPECT_TRUE(IsQRClassRegistered(QStringLiteral("TREBarcode")));
    EXPECT_TRUE(IsQRClassRegistered(QStringLiteral("TQRShapeAH")));
}

// Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. Spaces in a text
// are kept at this stage, and a Bool has no text, which is reported through ok.
TEST(BarcodeElement, ValueText)
{
    const struct
    {
        TQREvResult value;
        const char *text;
        bool ok;
    } cases[] = {
        {TQREvResult::Int(4601234), "4601234", true},   {TQREvResult::Float(1234.6), "1235", true},
        {TQREvResult::Float(2.5), "2", true},           {TQREvResult::Float(3.5), "4", true},
        {TQREvResult::Float(-2.5), "-2", true},         {TQREvResult::Str(QStringLiteral(" 12 ")), " 12 ", true},
        {TQREvResult::Bool(true), "", false},
    };
    for (const auto &c : cases) {
        // Starts as false, so a conversion that forgot to report success would fail the cases that
        // expect it.
        bool ok = false;
        EXPECT_EQ(TREBarcode::CodeText(c.value, &ok), QString::fromLatin1(c.text));
        EXPECT_EQ(ok, c.ok);
    }
}

// The value of the record printing, given by the test.
TQREvResult g_recordValue;

// Hands out the value stored last. The value is a global because the function is registered as a
// type, not as an object, so the test has no instance to pass it to.
class TestValueFunction : public TQREvElement
{
public:
    TQREvResult Calculate(const QList<TQREvResult> &) override { return g_recordValue; }
};

// The codes a layout run prints: one detail record per value; the expressions
// read the record's value through TESTVALUE().
QStringList printedCodes(const QList<TQREvResult> &values, TQRBarcodeType type = TQRBarcodeType::bcCode128,
                         const QString &supplement = QString())
{
    InstallReports();
    RegisterQRFunction<TestValueFunction>(QStringLiteral("TESTVALUE"), QStringLiteral("TESTVALUE|"), QStringLiteral("Test"),
                                          QStringLiteral("0"));
    LayoutBuilder layout;
    TQRBand *detail = layout.band(TQRBandType::rbDetail, 30);
    auto *b = layout.element<TREBarcode>(detail, 5, 2, 60, 25);
    b->BarCodeType = type;
    b->Value = QStringLiteral("TESTVALUE()");
    b->SupplementalValue = supplement;
    // Held through a shared pointer because the lambda is not mutable and may be copied when it is
    // stored as the handler; the copies then advance one counter.
    auto index = std::make_shared<int>(0);
    // Called for each record before it prints, so the value is in place when the expressions are
    // evaluated. With two values, the first two calls deliver them and the third reports the end.
    layout.report()->OnNeedData = [index, values](TQuickRep *, bool &more) {
        more = *index < values.size();
        if (more)
            g_recordValue = values[(*index)++];
    };
    QStringList codes;
    // The codes are taken right after the band prints, while the element still holds the result of
    // this record; the next record overwrites it. Capturing codes by reference is fine because the
    // run ends before the function returns.
    detail->AfterPrint = [&](TQRCustomBand *, bool) {
        codes << b->Code + (b->Supplement.isEmpty() ? QString() : u'+' + b->Supplement);
    };
    layout.report()->Prepare();
    return codes;
}

// An empty text and a failed expression both print as "0", and spaces around a code are dropped.
// The Bool, for which CodeText gives no text, prints as "1".
TEST(BarcodeElement, PrintEvaluatesPerRecord)
{
    EXPECT_EQ(printedCodes({TQREvResult::Str(QStringLiteral("460123456789")), TQREvResult::Float(1234.6),
                            TQREvResult::Str(QString()), TQREvResult::Str(QStringLiteral("  4601234567 ")),
                            TQREvResult::Error(QStringLiteral("сбой")), TQREvResult::Bool(true)}),
              (QStringList{"460123456789", "1235", "0", "4601234567", "0", "1"}));
    // The twelve digits leave the element fitted, with the check digit 3, and the add-on is an
    // expression of its own.
    EXPECT_EQ(printedCodes({TQREvResult::Int(460123456789)}, TQRBarcodeType::bcEAN_13, QStringLiteral("12")),
              QStringList{"4601234567893+12"});
    // A failing add-on expression makes both codes "0".
    EXPECT_EQ(printedCodes({TQREvResult::Int(460123456789)}, TQRBarcodeType::bcEAN_13, QStringLiteral("1/0")),
              QStringList{"0+0"});
}

// Each symbology zbar reads, drawn into a picture, decodes to the printed code.
TEST_F(TempDirTest, EverySymbologyDecodes)
{
    // The last column is what zbarimg prints: its name for the symbology, a colon and the data.
    // For UPC-E it puts the number system 0 before 123000 and the check digit 4 after it.
    const struct
    {
        TQRBarcodeType type;
        const char *code;
        const char *decoded;
    } cases[] = {
        {TQRBarcodeType::bcUPC_A, "036000291452", "UPC-A:036000291452"},
        {TQRBarcodeType::bcUPC_E, "123000", "UPC-E:01230004"},  // zbar shows number system and check digit
        {TQRBarcodeType::bcEAN_8, "12345007", "EAN-8:12345007"},
        {TQRBarcodeType::bcEAN_13, "4601234567893", "EAN-13:4601234567893"},
        {TQRBarcodeType::bcInterleaved2of5, "12345678", "I2/5:12345678"},
        {TQRBarcodeType::bcCodabar, "A40156B", "Codabar:A40156B"},
        {TQRBarcodeType::bcCode39, "KAVIT-42", "CODE-39:KAVIT-42"},
        {TQRBarcodeType::bcCode93, "WHS 93", "CODE-93:WHS 93"},
        {TQRBarcodeType::bcCode128, "Order-17b", "CODE-128:Order-17b"},
    };
    for (const auto &c : cases) {
        TQRBarcodeOptions o;
        o.Type = c.type;
        o.Code = QString::fromLatin1(c.code);
        QImage image(900, 300, QImage::Format_RGB32);
        // A new QImage has undefined pixels, and the symbol needs a white ground. The rectangle
        // used below leaves 50 pixels free on the left and right.
        image.fill(Qt::white);
        {
            // The painter lives in its own block so that it has finished with the image before the
            // file is saved.
            QPainter p(&image);
            ASSERT_TRUE(QRPaintBarcode(p, QRectF(50, 20, 800, 260), o)) << c.code;
        }
        // Named by the type's number, so each case reads its own file and not a picture left by
        // the one before.
        const QString file = tmp.file(QString::number(int(c.type)) + QStringLiteral(".png"));
        ASSERT_TRUE(image.save(file));
        EXPECT_EQ(zbarRead(file), QStringList{QString::fromLatin1(c.decoded)}) << c.code;
    }
    // Code 11 zbar does not read: it draws, and a letter is refused.
    TQRBarcodeOptions code11;
    code11.Type = TQRBarcodeType::bcCode11;
    code11.Code = QStringLiteral("123-45");
    TQRBarcodeDrawing d;
    EXPECT_TRUE(QRBarcodeDraw(code11, d));
    EXPECT_FALSE(d.Bars.isEmpty());
    code11.Code = QStringLiteral("12A");
    QString error;
    EXPECT_FALSE(QRBarcodeDraw(code11, d, &error));
    EXPECT_FALSE(error.isEmpty());
}

// One options object is carried through, and each drawing is compared with one that differs in a
// single option. Whatever a later step must not inherit has to be reset by hand.
TEST(BarcodePainter, OptionsChangeTheDrawing)
{
    TQRBarcodeOptions o;
    o.Type = TQRBarcodeType::bcEAN_13;
    o.Code = QStringLiteral("4601234567893");
    TQRBarcodeDrawing shown, hidden, bearer, addOn;
    ASSERT_TRUE(QRBarcodeDraw(o, shown));
    EXPECT_FALSE(shown.Texts.isEmpty());
    o.ShowCode = false;
    ASSERT_TRUE(QRBarcodeDraw(o, hidden));
    EXPECT_TRUE(hidden.Texts.isEmpty());
    o.Supplement = QStringLiteral("12");
    ASSERT_TRUE(QRBarcodeDraw(o, addOn));
    // Compared with the hidden drawing because both are made without the text; only the add-on can
    // account for the extra width.
    EXPECT_GT(addOn.Size.width(), hidden.Size.width());
    o.Type = TQRBarcodeType::bcCode128;
    o.Code = QStringLiteral("ABC");
    // The add-on set for the EAN code would otherwise go along into the Code 128 drawings.
    o.Supplement.clear();
    TQRBarcodeDrawing plain;
    ASSERT_TRUE(QRBarcodeDraw(o, plain));
    o.BearerBars = true;
    ASSERT_TRUE(QRBarcodeDraw(o, bearer));
    EXPECT_GT(bearer.Bars.size(), plain.Bars.size());
    // A wrong check digit and letters in an EAN code are not drawn.
    o.Type = TQRBarcodeType::bcEAN_13;
    // The right check digit for 460123456789 is 3, not 0. The painter refuses such a code and does
    // not mend it; filling and check digits are the work of TREBarcode.
    for (const char *bad : {"4601234567890", "46012345678X"}) {
        o.Code = QString::fromLatin1(bad);
        EXPECT_FALSE(QRBarcodeDraw(o, plain)) << bad;
    }
}

// A label layout: an EAN-13 element over the value and a QR code picture, to PDF;
// both symbols decode from the rendered page.
TEST_F(TempDirTest, LabelPrintsToPdfAndDecodes)
{
    InstallReports();
    LayoutBuilder layout;
    TQRBand *title = layout.band(TQRBandType::rbTitle, 60);
    auto *b = layout.element<TREBarcode>(title, 10, 5, 70, 30);
    b->BarCodeType = TQRBarcodeType::bcEAN_13;
    // Twelve digits are given, and the element adds the check digit, so the page is expected to
    // decode to 4601234567893.
    b->Value = QStringLiteral("460123456789");
    // Cleared so that the label carries the plain EAN-13 without an add-on symbol beside it.
    b->SupplementalValue.clear();
    layout.label(title, QStringLiteral("Аспирин 0,5 №10"), 10, 40);
    // The QR code a script would make, as the label's picture (4 mm quiet zone around it).
    QImage qr;
    GenerateQRCodeToBMP(QStringLiteral("Серия 0423, годен до 01.2028"), qr, 4);
    auto *picture = layout.element<TQRImage>(title, 100, 5, 40, 40);
    picture->SetPicture(qr);
    picture->Stretch = true;
    const QString pdf = tmp.file(QStringLiteral("label.pdf"));
    layout.report()->ExportToPDF(pdf);
    ASSERT_TRUE(QFile::exists(pdf));
    const QString png = tmp.file(QStringLiteral("page"));
    // With -singlefile pdftoppm adds no page number, so the picture is page.png, the name read
    // below. At 200 dots per inch both symbols have to stay readable.
    QProcess::execute(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("200"), QStringLiteral("-png"),
                                                   QStringLiteral("-singlefile"), pdf, png});
    QStringList read = zbarRead(png + QStringLiteral(".png"));
    // zbarimg lists symbols in the order it finds them, so the result is sorted before it is
    // compared.
    read.sort();
    EXPECT_EQ(read, (QStringList{QStringLiteral("EAN-13:4601234567893"), QStringLiteral("QR-Code:Серия 0423, годен до 01.2028")}));
    EXPECT_TRUE(printingtest::pdfText(pdf).contains(QStringLiteral("Аспирин")));
}

// An unprintable code prints nothing for its record; the run goes on.
TEST(BarcodeElement, UnprintableCodePrintsNothing)
{
    // Code 39 has neither lower-case letters nor a tilde, so this value cannot be drawn. The inner
    // quotes make it a text constant of the expression language and not a name to look up.
    InstallReports();
    LayoutBuilder layout;
    TQRBand *title = layout.band(TQRBandType::rbTitle, 40);
    auto *b = layout.element<TREBarcode>(title, 10, 5, 70, 30);
    b->BarCodeType = TQRBarcodeType::bcCode39;
    b->CheckFormat = false;
    b->Value = QStringLiteral("'lower~case'");
    b->SupplementalValue.clear();
    layout.label(title, QStringLiteral("после"), 10, 36);
    layout.report()->Prepare();
    const TQRPrinter *p = layout.report()->QRPrinter();
    ASSERT_EQ(p->PageCount(), 1);
    // Only the label after the element is left, so the refused code did not print as text either.
    EXPECT_EQ(p->PageTexts(0), QStringList{QStringLiteral("после")});
    // No bar: nothing in the bar colour.
    for (const TQRPageItem &item : p->Page(0).Items)
        EXPECT_FALSE(item.Kind == TQRItemKind::Rectangle && item.BrushColor == 0xFF000000u);
}

}  // namespace
