/*
 * Checks that SaveFRXReport saves a prepared report under a given name or one picked in a file
 * dialog, returning the path used, or an empty string when nothing is saved. A fake report only
 * records the names it is handed, so no report file is written, and queued answers play the user
 * at the modal dialog.
 */
#include "scripting/ReportSaveUnit.h"

#include "platform/widgets/Dialogs.h"
#include "support/TempDir.h"
#include "support/QStringPrint.h"

#include <QFileDialog>

#include <gtest/gtest.h>

namespace {

using kw::test::TempDirTest;

class FakePrepared : public IScriptPreparedReport
{
public:
    int pages = 2;
    QStringList saved;
    int PreparedPageCount() const override { return pages; }
    void SavePreparedPages(const QString &f) override { saved << f; }
    QString PreparedFilesText() const override { return QStringLiteral("Подготовленные отчёты"); }
};

class ReportSaveTest : public TempDirTest
{
protected:
    void TearDown() override
    {
        // An answer left unused would otherwise reach a later test's dialog.
        kw::widgets::clearModalAnswers();
        TempDirTest::TearDown();
    }
};

TEST_F(ReportSaveTest, SavesUnderTheGivenNameOrNothingWithoutPages)
{
    FakePrepared r;
    EXPECT_EQ(SaveFRXReport(&r, tmp.file("out.bin")), tmp.file("out.bin"));
    EXPECT_EQ(r.saved, QStringList{tmp.file("out.bin")});
    r.pages = 0;
    EXPECT_EQ(SaveFRXReport(&r, tmp.file("other.fp3")), "");
    EXPECT_EQ(r.saved.size(), 1);
    EXPECT_EQ(SaveFRXReport(nullptr, tmp.file("x.fp3")), "");
}

TEST_F(ReportSaveTest, DialogChoosesTheFileAndCancelSavesNothing)
{
    FakePrepared r;
    QString filter;
    // Queued before the call, because SaveFRXReport returns only after the dialog is answered.
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        auto *fd = qobject_cast<QFileDialog *>(d);
        ASSERT_NE(fd, nullptr);
        filter = fd->nameFilters().join(";");
        fd->selectFile(tmp.file("chosen.txt"));
        QMetaObject::invokeMethod(fd, "accept");
    });
    // The picked chosen.txt comes back as chosen.fp3, whereas a name passed in keeps its
    // extension, like out.bin above.
    EXPECT_EQ(SaveFRXReport(&r), tmp.file("chosen.fp3"));
    EXPECT_EQ(filter, "Подготовленные отчёты (*.fp3)");
    EXPECT_EQ(r.saved, QStringList{tmp.file("chosen.fp3")});

    kw::widgets::pushModalResult(QDialog::Rejected);
    EXPECT_EQ(SaveFRXReport(&r), "");
    EXPECT_EQ(r.saved.size(), 1);
}

} // namespace
