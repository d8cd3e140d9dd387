// Scripts call GZCodeEAN13_A once the program hands the reports library's
// function to the script host (as the start-up does).

#include "platform/script/fsScript.h"
#include "reports/Codage_CB_implUnit.h"
#include "reports/ReportsInstall.h"
#include "scripting/FsFuncUnit.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// The first call covers a valid code and the second a rejected one.
TEST(ReportsScripts, GZCodeEAN13FromAScript)
{
    InstallScriptLibraries();
    InstallReports();
    SetScriptEAN13TextFunction(&GZCodeEAN13_A);
    TfsScript s;
    s.AddRTTI();
    // In 460123456789 the digits weigh 1 and 3 in turn: 24 + 3 * 31 = 117, so the check digit is
    // 3, the d before the plus sign. The second argument ends in a letter and gives an empty
    // string, so nothing follows the bar.
    s.Lines = QStringList{QStringLiteral("var r: string;"), QStringLiteral("begin"),
                          QStringLiteral("  r := GZCodeEAN13_A('460123456789') + '|' + GZCodeEAN13_A('12345678901a');"),
                          QStringLiteral("end.")};
    ASSERT_TRUE(s.Compile()) << s.ErrorMsg.toStdString();
    s.Execute();
    EXPECT_EQ(kw::script::toStr(s.GetVariable(QStringLiteral("r"))), QStringLiteral("4GKBCNO*fghijd+|"));
    // The lookup goes by name in the same script object and has to find a method before its
    // category can be read.
    const TfsItem item = s.Find(QStringLiteral("GZCodeEAN13_A"));
    ASSERT_EQ(item.kind, TfsItem::Method);
    EXPECT_EQ(item.method->category, QStringLiteral("Barcodes(Dovral)"));
}

}  // namespace
