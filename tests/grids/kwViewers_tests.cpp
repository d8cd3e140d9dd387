// The table and document viewers and the data navigator, offscreen: table files of every kind,
// the record counter, opening, saving, clearing and printing documents.

#include "core/kwLocalization.h"
#include "grids/kwDBGrid.h"
#include "grids/kwDBNavigator.h"
#include "grids/kwSeeDocUnit.h"
#include "grids/kwSeeTableUnit.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/rtl/CodePages.h"
#include "platform/tables/Table.h"
#include "platform/widgets/Dialogs.h"

#include "support/TempDir.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPrinter>
#include <QToolButton>

#include <gtest/gtest.h>

using kw::test::TempDirTest;
namespace kww = kw::widgets;

namespace {

// Drives the viewer windows and the navigator through the same click handlers a user would reach,
// with real files in a temporary folder, and compares widget state and bytes on disk. Modal
// dialogs are answered from a queue, so an answer has to be pushed before the click that opens its
// dialog. Tests that click through several states depend on the order of their steps, because each
// expectation builds on the position or file left by the previous one. Unused answers are dropped
// after each test so that they cannot reach the next.
class ViewerTest : public TempDirTest
{
protected:
    void TearDown() override { kww::clearModalAnswers(); }
};

// The same three goods rows as a table of each kind.
void fillGoods(TDataSet &ds)
{
    for (int i = 1; i <= 3; ++i) {
        ds.Append();
        ds.FieldByName(QStringLiteral("ID")).setAsInteger(i);
        ds.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Товар %1").arg(i));
        ds.Post();
    }
}

QString writeTable(const kw::test::TempDir &tmp, const QString &file)
{
    const QString path = tmp.file(file);
    // The extension picks the writer: .xml goes through a client dataset, anything else through
    // TTable. "stock.txt" therefore becomes a TTable file in spite of its name.
    if (file.endsWith(QStringLiteral(".xml"))) {
        TClientDataSet cds;
        cds.FieldDefs.Add(QStringLiteral("ID"), ftInteger);
        cds.FieldDefs.Add(QStringLiteral("NAME"), ftString, 20);
        // The client dataset lives in memory and takes rows straight after creation; nothing
        // reaches the disk until SaveToFile.
        cds.CreateDataSet();
        fillGoods(cds);
        cds.SaveToFile(path);
        return path;
    }
    TTable t;
    t.TableName = path;
    t.FieldDefs.Add(QStringLiteral("ID"), ftInteger);
    t.FieldDefs.Add(QStringLiteral("NAME"), ftString, 20);
    // Creating makes the file from FieldDefs, so the definitions come first, and the table still
    // has to be opened before rows can be appended.
    t.CreateTable();
    t.Open();
    fillGoods(t);
    return path;
}

// The window, freed at the end of the test when it did not free itself.
template <class T>
struct Owned
{
    // QPointer turns null when the window is destroyed elsewhere, so the delete in the destructor
    // then gets a null pointer and does nothing.
    QPointer<T> p{new T()};
    ~Owned() { delete p.data(); }
    // Returns null once the window has gone, so a test must not go through it after the window has
    // freed itself.
    T *operator->() const { return p.data(); }
};

TEST_F(ViewerTest, SetTableOpensEachKindOfTableFile)
{
    struct Case
    {
        const char *file;
        int which;  // 0 client dataset, 1 DBF table, 2 local table
    };
    // Each kind gets a file with the extension that should select it; the .txt case shows that an
    // extension other than .xml and .dbf ends up in the local table.
    for (const Case &c : {Case{"result.xml", 0}, Case{"price.dbf", 1}, Case{"price.db", 2}, Case{"stock.txt", 2}}) {
        const QString path = writeTable(tmp, QString::fromLatin1(c.file));
        Owned<TSeeTableForm> form;
        ASSERT_TRUE(form->SetTable(path)) << c.file;
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(form->windowTitle(), QStringLiteral("Просмотр таблицы"));
        // The order has to match the numbering of Case::which, since that number is used as an
        // index here.
        TDataSet *shown[] = {form->CDS, form->Dbf, form->Table};
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(shown[k]->Active(), k == c.which) << c.file << " dataset " << k;
        // The loop above shows that just one dataset is active; these two lines check that the
        // data source and the grid are bound to that same one.
        EXPECT_EQ(form->DataSource->DataSet, shown[c.which]);
        EXPECT_EQ(form->Grid->DataSet(), shown[c.which]);
        EXPECT_EQ(form->PanelStatusCaption->text(), path);
        // The counter reads "current:total", so three rows give 1:3 on opening and 3:3 after the
        // move to the last row.
        EXPECT_EQ(form->LabData->text(), QStringLiteral("1:3")) << c.file;
        EXPECT_EQ(form->Grid->model()->rowCount(), 3);
        form->DBNavigator->BtnClick(nbLast);
        EXPECT_EQ(form->LabData->text(), QStringLiteral("3:3")) << c.file;
    }
    // The hints are gathered in button order from nbFirst to nbRefresh and compared as a whole
    // list, so a missing, extra or swapped hint fails too.
    EXPECT_EQ(QStringList(NavigatorHints), [] {
        TSeeTableForm f;
        QStringList hints;
        for (int b = nbFirst; b <= nbRefresh; ++b)
            hints << f.DBNavigator->Button(TNavigateBtn(b))->toolTip();
        return hints;
    }());
}

TEST_F(ViewerTest, SetTableOnABadFileFailsSilently)
{
    // Three ways to fail: text posing as a DBF, XML cut off inside its first tag, and a path where
    // no file was created.
    const QString bad = tmp.write(QStringLiteral("broken.dbf"), "not a table at all, just some text");
    tmp.write(QStringLiteral("broken.xml"), "<DATAPACKET");
    for (const QString &name : {bad, tmp.file(QStringLiteral("broken.xml")), tmp.file(QStringLiteral("missing.db"))}) {
        Owned<TSeeTableForm> form;
        EXPECT_FALSE(form->SetTable(name)) << name.toStdString();
        EXPECT_FALSE(form->isVisible());
        EXPECT_EQ(form->DataSource->DataSet, nullptr);
        EXPECT_EQ(kww::pendingModalAnswers(), 0);
    }
}

TEST_F(ViewerTest, InsertTurnsTheCounterRedAndCancelRestoresIt)
{
    for (const char *file : {"price.dbf", "price.db", "result.xml"}) {
        Owned<TSeeTableForm> form;
        ASSERT_TRUE(form->SetTable(writeTable(tmp, QString::fromLatin1(file))));
        // Taken before the insert, because the counter's colour is compared with it after the
        // cancel.
        const QColor normal = form->PanelStatus->palette().color(QPalette::WindowText);
        // Leaves the first row on purpose: a cancel that came back to 2 has restored the position,
        // while one that merely reset it would show 1.
        form->DBNavigator->BtnClick(nbNext);
        EXPECT_EQ(form->LabData->text(), QStringLiteral("2:3")) << file;
        form->DBNavigator->BtnClick(nbInsert);
        // A record not yet posted has no number, so a star takes its place, and the total stays at
        // 3 until a post.
        EXPECT_EQ(form->LabData->text(), QStringLiteral("*:3")) << file;
        EXPECT_EQ(form->LabData->palette().color(QPalette::WindowText), QColor(255, 0, 0)) << file;
        form->DBNavigator->BtnClick(nbCancel);
        EXPECT_EQ(form->LabData->text(), QStringLiteral("2:3")) << file;
        EXPECT_EQ(form->LabData->palette().color(QPalette::WindowText), normal) << file;
    }
}

TEST_F(ViewerTest, NavigatorFollowsTheDataSet)
{
    const QString path = writeTable(tmp, QStringLiteral("nav.dbf"));
    TTable t;
    t.TableName = path;
    t.Open();
    TDataSource src(&t);
    TDBNavigator nav;
    nav.setDataSource(&src);
    // Writes one digit per button in enum order, 1 for enabled. "0011111001" means that first and
    // prior are off at the top of the table, and post and cancel are off because nothing is being
    // edited.
    auto enabled = [&] {
        QString s;
        for (int b = nbFirst; b <= nbRefresh; ++b)
            s += nav.Button(TNavigateBtn(b))->isEnabled() ? u'1' : u'0';
        return s;
    };
    EXPECT_EQ(enabled(), QStringLiteral("0011111001"));  // on the first row
    nav.BtnClick(nbLast);
    // On the last row the first four digits flip from 0011 to 1100: moving back is possible,
    // moving on is not.
    EXPECT_EQ(enabled(), QStringLiteral("1100111001"));
    nav.BtnClick(nbEdit);
    // While editing, the edit button goes off and post and cancel come on.
    EXPECT_EQ(enabled(), QStringLiteral("1100110111"));
    t.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Правка"));
    nav.BtnClick(nbPost);
    // A second table object reads the file afresh, so the new name is known to have reached the
    // disk and not just the buffer of the first one.
    TTable again;
    again.TableName = path;
    again.Open();
    again.Last();
    EXPECT_EQ(again.FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Правка"));
    // Deleting asks first; "no" keeps the row.
    kww::pushModalResult(mrCancel);
    nav.BtnClick(nbDelete);
    EXPECT_EQ(t.RecordCount(), 3);
    kww::pushModalResult(mrOk);
    nav.BtnClick(nbDelete);
    EXPECT_EQ(t.RecordCount(), 2);
    // A table that may not be changed leaves only moving and refreshing.
    t.Close();
    // An index file of the same base name that is not a real index makes the table unchangeable
    // when it is opened again. The cursor is back on the first row, so next, last and refresh
    // remain.
    tmp.write(QStringLiteral("nav.mdx"), "foreign index");
    t.Open();
    nav.DataChanged();
    EXPECT_EQ(enabled(), QStringLiteral("0011000001"));
    // Closing alone switches the ten buttons off; no DataChanged call is needed here.
    t.Close();
    EXPECT_EQ(enabled(), QStringLiteral("0000000000"));
}

TEST_F(ViewerTest, QuotedDocumentNameOpensAndMissingOneIsReported)
{
    const QString text = QStringLiteral("Первая строка\nвторая строка\n");
    const QString path = tmp.write(QStringLiteral("log file.txt"), text.toUtf8());
    Owned<TSeeDocForm> form;
    EXPECT_EQ(form->windowTitle(), QStringLiteral("  Просмотр документа"));
    EXPECT_EQ(form->LabelFile->text(), QStringLiteral("Файл"));
    // The name contains a space and arrives in quotes; the form has to strip them, or the path
    // would not match a file.
    form->setFileName(u'"' + path + u'"');
    EXPECT_EQ(form->FileName(), path);
    form->SpButtonOpenClick();
    EXPECT_EQ(form->Editor->toPlainText(), text);
    // The caret stands after the last character. Qt counts a line break as one position, so the
    // length of the text is the expected value.
    EXPECT_EQ(form->Editor->textCursor().position(), text.size());

    QStringList shown;
    // The labels are copied while the dialog still exists, then the handler closes it. The list is
    // captured by reference and must outlive the click below.
    kww::pushModalAnswer([&shown](QDialog *d) {
        for (QLabel *l : d->findChildren<QLabel *>())
            shown << l->text();
        d->done(mrOk);
    });
    form->setFileName(tmp.file(QStringLiteral("nothing.txt")));
    form->SpButtonOpenClick();
    const QString expected = QStringLiteral("Не найден файл  ") + tmp.file(QStringLiteral("nothing.txt")) + u'\r'
                             + QStringLiteral("Проверьте правильность указанного пути!");
    bool found = false;
    // One label has to hold both the phrase and the path; the full expected text serves only the
    // failure message.
    for (const QString &s : shown)
        found = found || (s.contains(tmp.file(QStringLiteral("nothing.txt"))) && s.contains(QStringLiteral("Не найден файл  ")));
    EXPECT_TRUE(found) << shown.join(u'|').toStdString() << " / " << expected.toStdString();
    EXPECT_EQ(form->Editor->toPlainText(), text);  // the old text stays
}

TEST_F(ViewerTest, UnchangedFilesSaveBackByteForByte)
{
    // Each sample has a trait that a save could lose: a last line without a break, tabs, a UTF-8
    // byte order mark with bare \n breaks, or RTF markup that must stay plain text.
    const QByteArray cases[] = {
        kw::toWin1251(QStringLiteral("Журнал программы\r\nстрока два\r\nпоследняя без перевода")),
        kw::toWin1251(QStringLiteral("Экспорт\tЦена\r\nАнальгин\t12,50\r\n")),
        QByteArray("\xEF\xBB\xBF") + QStringLiteral("лог UTF-8\nещё строка\n").toUtf8(),
        QStringLiteral("{\\rtf1\\ansi Документ}\r\n").toUtf8(),
    };
    int n = 0;
    for (const QByteArray &bytes : cases) {
        const QString name = QStringLiteral("doc%1.txt").arg(n++);
        const QString path = tmp.write(name, bytes);
        Owned<TSeeDocForm> form;
        form->setFileName(path);
        form->SpButtonOpenClick();
        kww::pushModalResult(mrOk);  // replace the existing file
        form->SpeedButtonSaveClick();
        // Zero left means that the overwrite question was really asked and used up the answer.
        EXPECT_EQ(kww::pendingModalAnswers(), 0);
        EXPECT_EQ(tmp.read(name), bytes) << name.toStdString();
    }
    // An edit is written in the file's own encoding and line breaks.
    const QString path = tmp.write(QStringLiteral("edit.txt"), kw::toWin1251(QStringLiteral("а\r\nб\r\n")));
    Owned<TSeeDocForm> form;
    form->setFileName(path);
    form->SpButtonOpenClick();
    form->Editor->appendPlainText(QStringLiteral("в"));
    kww::pushModalResult(mrOk);
    form->SpeedButtonSaveClick();
    // The text ends in a break, so the editor already has an empty last line; appendPlainText adds
    // a paragraph after it, which gives two breaks before the new letter.
    EXPECT_EQ(tmp.read(QStringLiteral("edit.txt")), kw::toWin1251(QStringLiteral("а\r\nб\r\n\r\nв")));
}

TEST_F(ViewerTest, EmptyEditorSavedOverAFileDeletesItAfterConfirmation)
{
    const QString path = tmp.write(QStringLiteral("old.txt"), "old text");
    Owned<TSeeDocForm> form;
    form->setFileName(path);
    form->SpButtonOpenClick();
    // Saving with no text is treated as deleting the file, so the question that follows concerns
    // the deletion.
    form->Editor->clear();
    kww::pushModalResult(mrCancel);  // "no": nothing happens
    form->SpeedButtonSaveClick();
    EXPECT_TRUE(QFile::exists(path));
    kww::pushModalResult(mrOk);
    form->SpeedButtonSaveClick();
    EXPECT_FALSE(QFile::exists(path));

    // Clearing asks too, then empties the editor and deletes the file.
    tmp.write(QStringLiteral("old.txt"), "again");
    // The file was written again under the same name, which the form still holds, so it can be
    // opened without setting the name again.
    form->SpButtonOpenClick();
    kww::pushModalResult(mrCancel);
    form->SpeedButtonClearClick();
    EXPECT_EQ(form->Editor->toPlainText(), QStringLiteral("again"));
    kww::pushModalResult(mrOk);
    form->SpeedButtonClearClick();
    EXPECT_TRUE(form->Editor->toPlainText().isEmpty());
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(ViewerTest, LongDocumentsPrintOnSeveralPages)
{
    QString text;
    for (int i = 1; i <= 300; ++i)
        text += QStringLiteral("Строка документа номер %1\n").arg(i);
    const QString path = tmp.write(QStringLiteral("long.txt"), text.toUtf8());
    Owned<TSeeDocForm> form;
    form->setFileName(path);
    form->SpButtonOpenClick();
    const QString pdf = tmp.file(QStringLiteral("long.pdf"));
    // The printer is set up before the click, so accepting the dialog sends the pages to this PDF.
    form->Printer()->setOutputFormat(QPrinter::PdfFormat);
    form->Printer()->setOutputFileName(pdf);
    kww::pushModalResult(QDialog::Accepted);  // the print dialog
    form->SpButtonPrintClick();
    const QByteArray out = tmp.read(QStringLiteral("long.pdf"));
    ASSERT_FALSE(out.isEmpty());
    // The character after "/Page" is part of each pattern, so the "/Type /Pages" tree node is not
    // counted as a page.
    const int pages = int(out.count("/Type /Page\n") + out.count("/Type /Page\r") + out.count("/Type /Page "));
    EXPECT_GT(pages, 3);
    QPrinter again;
    again.setOutputFormat(QPrinter::PdfFormat);
    again.setOutputFileName(tmp.file(QStringLiteral("again.pdf")));
    // PrintTo returns its page count, which must equal the number found in the file printed
    // through the dialog.
    EXPECT_EQ(form->PrintTo(again), pages);
}

}  // namespace
