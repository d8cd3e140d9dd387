// Prepared pages of a report-designer document saved for scripts and read back.

#include "platform/printing/FR3Report.h"
#include "platform/printing/QRPrinter.h"
#include "platform/printing/QuickRep.h"
#include "scripting/FR3PreparedReportAdapter.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

TEST(FR3PreparedReport, PagesSaveAsThePagesFileAndReadBack)
{
    kw::test::TempDir tmp;
    TFR3Report doc;
    doc.LoadFromData(R"(<TfrxReport><TfrxReportPage Name="P">
  <TfrxReportTitle Name="T" Height="20" Top="0"><TfrxMemoView Name="M" Width="300" Height="18" Text="Стр. [Page#] из [TotalPages#]"/></TfrxReportTitle>
</TfrxReportPage></TfrxReport>)",
                     "t.fr3");
    TFR3PreparedReport adapter(&doc);
    EXPECT_EQ(SaveFRXReport(&adapter, tmp.file("none.fp3")), QString());  // nothing prepared yet
    doc.Prepare();
    const QString file = tmp.file("готовый.fp3");
    EXPECT_EQ(SaveFRXReport(&adapter, file), file);
    TQRPrinter back;
    back.LoadFromFile(file);
    ASSERT_EQ(back.PageCount(), 1);
    EXPECT_EQ(back.PageTexts(0), QStringList{"Стр. 1 из 1"});
}

}  // namespace
