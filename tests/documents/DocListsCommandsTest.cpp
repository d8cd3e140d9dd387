// The main window's commands of the request, refusal, defect-list and
// notification windows: each opens a new window of its kind (the defect list
// filled at once).

#include "DocListsFixture.h"

#include "app/FrameCommandsUnit.h"
#include "documents/DocumentsInstall.h"
#include "documents/ShowRefusalUnit.h"
#include "documents/tmDefectUnit.h"
#include "documents/tmSpravNotifyUnit.h"
#include "documents/tmSpravPReqsWHSUnit.h"

#include <QApplication>
#include <gtest/gtest.h>

using namespace doctest;

namespace {

template <class TForm>
QList<TForm *> windowsOf()
{
    QList<TForm *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *f = qobject_cast<TForm *>(w))
            out << f;
    return out;
}

class DocListsCommandsTest : public DocListsTest
{
};

}  // namespace

TEST_F(DocListsCommandsTest, MainWindowCommandsOpenANewWindowEachTime)
{
    InstallDocuments();
    for (const char *name : {"ActionPReq", "ActionRefusal", "ActionDefect", "ActionNotify"})
        EXPECT_TRUE(IsFrameCommandRegistered(QString::fromLatin1(name))) << name;

    ASSERT_TRUE(RunFrameCommand(QStringLiteral("ActionPReq")));
    ASSERT_TRUE(RunFrameCommand(QStringLiteral("ActionPReq")));
    EXPECT_EQ(windowsOf<TtmSpravPReqsWHSForm>().size(), 2);
    EXPECT_TRUE(windowsOf<TtmSpravPReqsWHSForm>().first()->TablePReqs->Active());

    ASSERT_TRUE(RunFrameCommand(QStringLiteral("ActionRefusal")));
    ASSERT_EQ(windowsOf<TShowRefusalForm>().size(), 1);
    EXPECT_TRUE(windowsOf<TShowRefusalForm>().first()->TableSummary->Active()) << "reads its period at once";

    ASSERT_TRUE(RunFrameCommand(QStringLiteral("ActionDefect")));
    ASSERT_EQ(windowsOf<TTMDefectForm>().size(), 1);
    EXPECT_EQ(listedIds(windowsOf<TTMDefectForm>().first()->Table).size(), 3) << "filled at once";

    ASSERT_TRUE(RunFrameCommand(QStringLiteral("ActionNotify")));
    ASSERT_EQ(windowsOf<TtmSpravNotifyForm>().size(), 1);
    EXPECT_TRUE(windowsOf<TtmSpravNotifyForm>().first()->Table->Active());
    for (const char *name : {"ActionPReq", "ActionRefusal", "ActionDefect", "ActionNotify"})
        UnregisterFrameCommand(QString::fromLatin1(name));
}
