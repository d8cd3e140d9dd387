// The package editor (parts read bounded, replaced, removed; the rest kept as stored) and
// formulas of rows repeated as a band.

#include "platform/office/ExcelFormula.h"
#include "platform/office/ExcelWorkbook.h"
#include "platform/office/XlsxPackage.h"
#include "platform/office/XlsxWriter.h"
#include "platform/rtl/Exception.h"
#include "support/TempDir.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace kw::office;

namespace {

TEST(RepeatRowsFormula, ReferencesFollowARepeatedBlock)
{
    // Block rows 5..6 of "Лист1" repeated so that 4 rows more follow it.
    const struct
    {
        const char *formula;
        int copy;
        const char *expected;
    } cases[] = {
        {"SUM(C5:C6)", 0, "SUM(C5:C10)"},             // covers the block: grows
        {"SUM(C2:C6)", 0, "SUM(C2:C10)"},             // starts above: grows
        {"SUM(C6:C6)", 0, "SUM(C6:C6)"},              // starts inside: stays
        {"C7+C$9", 0, "C11+C$13"},                    // below: moves, absolute or not
        {"C4*2", 2, "C4*2"},                          // above, in a copy: stays
        {"C5*D6", 2, "C9*D10"},                       // inside, in the third copy: moves with it
        {"$C$5+C5", 1, "$C$5+C7"},                    // absolute rows stay in copies
        {"Лист2!C7+'Лист1'!C7", 0, "Лист2!C7+'Лист1'!C11"},  // other sheets stay
        {"\"C7\"&C7", 0, "\"C7\"&C11"},               // texts stay
        {"SUM(5:6)", 0, "SUM(5:10)"},                 // whole rows
    };
    for (const auto &c : cases)
        EXPECT_EQ(detail::repeatRowsFormula(QString::fromUtf8(c.formula), QStringLiteral("Лист1"),
                                            QStringLiteral("лист1"), 5, 6, 4, c.copy),
                  QString::fromUtf8(c.expected))
            << c.formula << " copy " << c.copy;
}

class XlsxPackageTest : public kw::test::TempDirTest
{
};

TEST_F(XlsxPackageTest, ChangedPartsReplaceTheRestIsKept)
{
    const QString book = tmp.file(QStringLiteral("a.xlsx"));
    {
        XlsxWriter w(book);
        w.writeText(0, 0, QStringLiteral("Первая"));
        w.addSheet(QStringLiteral("Вторая"));
        w.writeNumber(0, 0, 42);
        w.close();
    }
    XlsxPackage pkg(book);
    const QByteArray sheet2 = pkg.read(QStringLiteral("xl/worksheets/sheet2.xml"));
    pkg.replace(QStringLiteral("xl/worksheets/sheet1.xml"),
                pkg.read(QStringLiteral("xl/worksheets/sheet1.xml")).replace("<v>0</v>", "<v>0</v>"));
    pkg.replace(QStringLiteral("docProps/custom.xml"), "<x/>");
    pkg.remove(QStringLiteral("docProps/app.xml"));
    EXPECT_FALSE(pkg.contains(QStringLiteral("docProps/app.xml")));
    EXPECT_EQ(pkg.read(QStringLiteral("docProps/custom.xml")), QByteArray("<x/>"));
    const QString out = tmp.file(QStringLiteral("b.xlsx"));
    pkg.save(out);

    XlsxPackage saved(out);
    EXPECT_EQ(saved.read(QStringLiteral("xl/worksheets/sheet2.xml")), sheet2);
    EXPECT_FALSE(saved.contains(QStringLiteral("docProps/app.xml")));
    EXPECT_EQ(saved.read(QStringLiteral("docProps/custom.xml")), QByteArray("<x/>"));
    EXPECT_EQ(OpenExcelWorkbook(out)->readSheet(1).storedValue(1, 1).toDouble(), 42);
    EXPECT_TRUE(QFile::exists(book)) << "the source stays";
}

TEST_F(XlsxPackageTest, RefusesWhatIsNoPackageOrTooBig)
{
    const QString junk = tmp.write(QStringLiteral("junk.xlsx"), "not a zip");
    EXPECT_THROW(XlsxPackage{junk}, EExcelError);

    const QString book = tmp.file(QStringLiteral("a.xlsx"));
    XlsxWriter w(book);
    w.writeText(0, 0, QString(5000, u'я'));
    w.close();
    const qint64 keep = ExcelLimits().MaxPartSize;
    ExcelLimits().MaxPartSize = 1000;
    XlsxPackage pkg(book);
    try {
        pkg.read(QStringLiteral("xl/sharedStrings.xml"));
        ADD_FAILURE();
    } catch (const EExcelError &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Файл слишком велик для чтения: "))) << e.message().toStdString();
    }
    ExcelLimits().MaxPartSize = keep;
    EXPECT_THROW(pkg.read(QStringLiteral("xl/нет.xml")), EExcelError);
}

}  // namespace
