// "Редактирование письма": the header rows and their pick lists, attachments
// added, replaced and removed by their rows, the message stored in the outbox
// with its attachments, notices to a group of subscribers, and the cancel flow
// that never drops text the user did not agree to drop.

#include "ExchangeWindowsFixture.h"

#include "mail/MsgEditorUnit.h"
#include "mail/TolmarMailPackage.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Format.h"
#include "support/TempDir.h"

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTableWidget>

using kw::widgets::pushModalAnswer;
using mailwin::confirmation;
using mailwin::messageBox;

namespace {

// Drives a real editor window through its grid, actions and modal dialogs, then reads the results
// back from the form or from the mail_messages table. Each answer to a dialog is queued before the
// call that opens it, because that call does not return until the dialog is closed. The helpers
// share one guarded pointer to the current window: openEditor sets it, and it turns null once the
// window is destroyed, which is how the tests tell a closed editor from one that stayed open. A
// test that opens several editors must see the earlier one gone first, since the pointer follows
// only the latest.
class MsgEditorTest : public mailwin::ExchangeWindowsTest
{
protected:
    TMsgEditorForm *openEditor()
    {
        editor = ShowMsgEditorForm(nullptr);
        return editor.data();
    }
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = tmp.file(name);
        // Names such as "docs/price.xls" carry a folder, and QFile does not create missing folders
        // on open.
        QDir().mkpath(QFileInfo(path).absolutePath());
        // The file is closed when this local goes out of scope, so the bytes are on disk before
        // the editor gets the path.
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    void pressDelete(int row)
    {
        editor->vleHeaders->setCurrentCell(row, 1);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        // sendEvent delivers the key straight to the grid and returns after it is handled, so a
        // test can check the rows at once, without focus or an event loop.
        QApplication::sendEvent(editor->vleHeaders, &press);
    }
    QStringList rowNames()
    {
        QStringList out;
        for (int r = 0; r < editor->vleHeaders->rowCount(); ++r)
            out << editor->HeaderName(r);
        return out;
    }
    // Answers the cancel question with the button of that caption and keeps the question.
    void answerCancelQuestion(const QString &button, QStringList *asked)
    {
        // The capture is by value because the answer runs after this helper has returned. Only the
        // pointer to the list is copied, so the caller's list must live until the dialog has been
        // answered. Texts are appended, so a list used for several questions keeps growing.
        pushModalAnswer([=](QDialog *d) {
            auto *box = qobject_cast<QMessageBox *>(d);
            ASSERT_TRUE(box) << d->metaObject()->className();
            *asked << box->text();
            ASSERT_TRUE(kw::widgets::clickButton(d, button));
        });
    }
    bool editorClosed()
    {
        // A closed editor is destroyed by a deferred delete, which waits for an event loop that
        // the test does not run. Flushing those events here makes the pointer null if the window
        // was closed. After a true result the editor must not be touched.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return editor.isNull();
    }
    // Counts the messages of every folder, so an expected 0 means that nothing at all was written.
    qint64 storedCount() { return count(QStringLiteral("select count(*) from mail_messages")); }

    QPointer<TMsgEditorForm> editor;
};

TEST_F(MsgEditorTest, OpensWithTheOwnAddressAndThePickLists)
{
    // An earlier outgoing message gives a recipient and a subject; received and deleted ones do not.
    apptest::exec(*other, QStringLiteral("insert into mail_messages (folder_type, recipients, subject, sent) values "
                                         "(4, 'Бухгалтерия <buh@example.ru>', 'Прайс на март', '2026-03-01')"));
    apptest::exec(*other, QStringLiteral("insert into mail_messages (folder_type, recipients, subject, received) values "
                                         "(1, 'whs@example.ru', 'Входящее', '2026-03-02')"));
    apptest::exec(*other, QStringLiteral("insert into mail_messages (folder_type, recipients, subject, deleted) values "
                                         "(5, 'gone@example.ru', 'Удалённое', '2026-03-02')"));
    openEditor();
    EXPECT_EQ(editor->windowTitle(), QStringLiteral("Редактирование письма"));
    EXPECT_EQ(rowNames(), (QStringList{QStringLiteral("От"), QStringLiteral("Кому"), QStringLiteral("Тема")}));
    EXPECT_EQ(editor->HeaderValue(TMsgEditorForm::RowFrom), QStringLiteral("Склад Южный <whs@example.ru>"));
    // The flag only stops typing in the cell; SetHeaderValue can still change the sender, as the
    // storing test does.
    EXPECT_FALSE(editor->vleHeaders->item(TMsgEditorForm::RowFrom, 1)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(editor->vleHeaders->item(TMsgEditorForm::RowTo, 1)->flags() & Qt::ItemIsEditable);
    EXPECT_EQ(editor->RecipientList(),
              (QStringList{QStringLiteral("Kavit Server <server@kavit.example>"),
                           QStringLiteral("Бухгалтерия <buh@example.ru>"), QStringLiteral("Аптека №5<apteka5@example.ru>"),
                           QStringLiteral("Аптека №7<apteka7@example.ru>"),
                           QStringLiteral("Закрытая аптека<closed@example.ru>"),
                           QStringLiteral("Склад Южный<whs@example.ru>")}));
    EXPECT_EQ(editor->SubjectList(), QStringList{QStringLiteral("Прайс на март")});
    EXPECT_EQ(editor->vleHeaders->toolTip(), QStringLiteral("Заголовки"));
    EXPECT_TRUE(editor->StatusPanel0->text().isEmpty());
    // Text is inserted rather than set, because setPlainText resets the document's modified flag
    // and the editor would then look untouched.
    editor->MemoBody->insertPlainText(QStringLiteral("Добрый день"));
    EXPECT_EQ(editor->StatusPanel0->text(), QStringLiteral("Изменено"));

    // Without the server's address its entry says so.
    apptest::exec(*other, QStringLiteral("update db_vars set main_address = null"));
    // A new form is built after the update so that its list is made from the changed row. It is a
    // local object and goes away with the test.
    TMsgEditorForm second;
    EXPECT_EQ(second.RecipientList().value(0), QStringLiteral("Kavit Server <ОШИБКА>"));
}

TEST_F(MsgEditorTest, AttachmentRowsAreRenumberedReplacedAndRemoved)
{
    openEditor();
    const QString a = writeFile(QStringLiteral("a.txt"), "a"), b = writeFile(QStringLiteral("b.txt"), "b"),
                  c = writeFile(QStringLiteral("c.txt"), "c"), d = writeFile(QStringLiteral("other/d.txt"), "d");
    // Two files through the dialog, one more later.
    QString title;
    // Capturing by reference works here because the dialog runs inside trigger(), while title is
    // still in scope.
    pushModalAnswer([&](QDialog *dlg) {
        auto *fd = qobject_cast<QFileDialog *>(dlg);
        ASSERT_TRUE(fd);
        title = fd->windowTitle();
        EXPECT_EQ(fd->fileMode(), QFileDialog::ExistingFiles);
        fd->setDirectory(tmp.path());
        // Several files are named the way a user would type them, each in quotes, relative to the
        // folder set just before.
        fd->selectFile(QStringLiteral("\"a.txt\" \"b.txt\""));
        // QFileDialog's own accept() is protected. The call through the base class is virtual, so
        // the override still runs as if the user had pressed the button.
        static_cast<QDialog *>(fd)->accept();
    });
    editor->ActionAttach->trigger();
    EXPECT_EQ(title, QStringLiteral("Прикрепить файлы"));
    editor->AttachFiles({c});
    // Each entry is the row name, "=" and the full path. Numbers start at 1 and go on across
    // separate additions, so the file added later becomes 3.
    EXPECT_EQ(editor->Attachments(), (QStringList{QStringLiteral("Вложение 1=") + a, QStringLiteral("Вложение 2=") + b,
                                                  QStringLiteral("Вложение 3=") + c}));
    EXPECT_EQ(rowNames().mid(3), (QStringList{QStringLiteral("Вложение 1"), QStringLiteral("Вложение 2"),
                                              QStringLiteral("Вложение 3")}));
    // Three header rows come first, so row 4 is the second attachment. Its path cannot be typed,
    // only chosen with the button in column 2.
    EXPECT_FALSE(editor->vleHeaders->item(4, 1)->flags() & Qt::ItemIsEditable);
    EXPECT_NE(editor->vleHeaders->cellWidget(4, 2), nullptr);  // the file button
    editor->vleHeaders->setCurrentCell(4, 1);
    EXPECT_EQ(editor->vleHeaders->toolTip(), QStringLiteral("Чтобы удалить вложение, нажмите Delete"));
    // The grid shows every row.
    int rowsHeight = 0;
    for (int r = 0; r < editor->vleHeaders->rowCount(); ++r)
        rowsHeight += editor->vleHeaders->rowHeight(r);
    EXPECT_GT(editor->vleHeaders->height(), rowsHeight);

    // Delete on a header row does nothing.
    for (int row : {0, 1, 2}) {
        pressDelete(row);
        EXPECT_EQ(editor->Attachments().size(), 3);
        EXPECT_EQ(editor->vleHeaders->currentRow(), row);
    }
    // Deleting the second of three renumbers the third; the cursor keeps its row index.
    pressDelete(4);
    EXPECT_EQ(editor->Attachments(), (QStringList{QStringLiteral("Вложение 1=") + a, QStringLiteral("Вложение 2=") + c}));
    EXPECT_EQ(rowNames().mid(3), (QStringList{QStringLiteral("Вложение 1"), QStringLiteral("Вложение 2")}));
    EXPECT_EQ(editor->vleHeaders->currentRow(), 4);
    // The last row gone: the cursor goes to the new last row.
    pressDelete(4);
    EXPECT_EQ(editor->vleHeaders->currentRow(), 3);
    EXPECT_EQ(editor->vleHeaders->toolTip(), QStringLiteral("Чтобы удалить вложение, нажмите Delete"));

    // The file button replaces the file, the dialog opening in the current file's folder.
    QString folder;
    pushModalAnswer([&](QDialog *dlg) {
        auto *fd = qobject_cast<QFileDialog *>(dlg);
        ASSERT_TRUE(fd);
        folder = fd->directory().absolutePath();
        fd->setDirectory(QFileInfo(d).absolutePath());
        fd->selectFile(QFileInfo(d).fileName());
        // The qualified name skips QFileDialog's override and closes the dialog as accepted,
        // without the checks that override makes.
        fd->QDialog::accept();
    });
    static_cast<QAbstractButton *>(editor->vleHeaders->cellWidget(3, 2))->click();
    // The row held a.txt, which lies directly in the temporary folder, while the replacement lies
    // in "other", so a folder taken from the wrong file would show up here.
    EXPECT_EQ(folder, tmp.path());
    // Replacing keeps the row and its number; only the path changes.
    EXPECT_EQ(editor->Attachments(), QStringList{QStringLiteral("Вложение 1=") + d});
}

TEST_F(MsgEditorTest, StoresTheMessageWithItsExistingAttachments)
{
    openEditor();
    const QByteArray binary("\x00\x01\xff\xfePK binary", 15);
    const QString kept = writeFile(QStringLiteral("docs/price.xls"), binary);
    const QString gone = writeFile(QStringLiteral("docs/gone.txt"), "soon removed");
    const QString text = writeFile(QStringLiteral("docs/note.txt"), "Текст");
    editor->AttachFiles({kept, gone, text});
    // The file disappears after it was attached, so its row remains while there is nothing to
    // read. Storing must leave out this one attachment and still succeed.
    QFile::remove(gone);
    // A comma or semicolon inside the name would otherwise split the sender into several
    // addresses. In the recipient row below, the comma is a real separator and must give two
    // recipients.
    editor->SetHeaderValue(TMsgEditorForm::RowFrom, QStringLiteral("Аптека, №1; склад <a@b.ru>"));
    editor->SetHeaderValue(TMsgEditorForm::RowTo, QStringLiteral("Аптека №5 <apteka5@example.ru>, buh@example.ru"));
    editor->MemoBody->insertPlainText(QStringLiteral("Строка 1\nСтрока 2"));

    // On success the message is written with folder_type 3 and the editor closes itself, so
    // everything after this is checked on the stored message.
    EXPECT_TRUE(editor->MsgToInbox());
    EXPECT_TRUE(editorClosed());
    EXPECT_EQ(count(QStringLiteral("select count(*) from mail_messages where folder_type = 3")), 1);
    TTolmarMessage m = lastMessage();
    EXPECT_EQ(m.MessageType, QStringLiteral("U"));
    EXPECT_EQ(m.Subject, QStringLiteral("'"));  // an empty subject
    ASSERT_EQ(m.From.size(), 1);
    // The separators are blanked (the address reader joins the blanks).
    EXPECT_EQ(m.From[0].Name, QStringLiteral("Аптека №1 склад"));
    EXPECT_EQ(m.From[0].Address, QStringLiteral("a@b.ru"));
    // No reply address is entered anywhere; it is taken from the sender row.
    ASSERT_EQ(m.ReplyTo.size(), 1);
    EXPECT_EQ(m.ReplyTo[0].Address, QStringLiteral("a@b.ru"));
    ASSERT_EQ(m.Recipients.size(), 2);
    EXPECT_EQ(m.Recipients[0].Address, QStringLiteral("apteka5@example.ru"));
    EXPECT_EQ(m.Recipients[1].Address, QStringLiteral("buh@example.ru"));
    QStringList names;
    QList<QByteArray> data;
    QStringList body;
    // Attachments and text can share one list of parts, so they are sorted out by kind, keeping
    // their order.
    for (const auto &part : m.MessageParts) {
        if (part.IsAttachment()) {
            names << part.FileName;
            data << part.Data;
        } else {
            body += part.Lines;
        }
    }
    // Only the file name is stored, without its folder, and the two remaining files keep the order
    // in which they were attached.
    EXPECT_EQ(names, (QStringList{QStringLiteral("price.xls"), QStringLiteral("note.txt")}));
    ASSERT_EQ(data.size(), 2);
    EXPECT_EQ(data[0], binary);
    EXPECT_EQ(data[1], QByteArray("Текст"));
    // The text may sit in a text part or directly in the message body, and either is accepted.
    if (body.isEmpty())
        body = m.Body;
    EXPECT_EQ(body.join(u'|'), QStringLiteral("Строка 1|Строка 2"));
}

TEST_F(MsgEditorTest, AnEmptyHeaderRowStopsStoringAndGetsTheCursor)
{
    const struct
    {
        int emptyRow;
        const char *named;
    } cases[] = {{TMsgEditorForm::RowTo, "Кому"}, {TMsgEditorForm::RowFrom, "От"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.named);
        openEditor();
        editor->SetHeaderValue(TMsgEditorForm::RowTo, QStringLiteral("buh@example.ru"));
        // This comes after the recipient is filled in, so it can blank that same row. In each case
        // exactly one required row is empty: first "Кому", then "От".
        editor->SetHeaderValue(c.emptyRow, QString());
        editor->SetHeaderValue(TMsgEditorForm::RowSubject, QStringLiteral("Тема письма"));
        editor->MemoBody->insertPlainText(QStringLiteral("Текст"));
        QStringList shown;
        pushModalAnswer(messageBox(&shown));
        EXPECT_FALSE(editor->MsgToInbox());
        ASSERT_EQ(shown.size(), 1);
        // The recorded string is a prefix, a bar and the message text; only the text is compared.
        EXPECT_TRUE(shown[0].endsWith(QStringLiteral("|Вы не заполнили строку \"%1\"").arg(QString::fromUtf8(c.named))))
            << shown[0].toStdString();
        EXPECT_EQ(editor->vleHeaders->currentRow(), c.emptyRow);
        EXPECT_FALSE(editorClosed());
        EXPECT_EQ(storedCount(), 0);
        // The editor still holds unsaved text, and closing it would raise the save question.
        // Deleting it directly avoids that and clears the pointer for the next case.
        delete editor.data();
    }
}

TEST_F(MsgEditorTest, NoticesGoToTheGroupAfterConfirmation)
{
    openEditor();
    // An untouched or blank body is refused before any question.
    for (const QString &body : {QString(), QStringLiteral("   \n ")}) {
        // The insertions add up: the first leaves the body empty, the second leaves only blanks
        // and a line break, and both count as an empty message.
        editor->MemoBody->insertPlainText(body);
        QStringList shown;
        pushModalAnswer(messageBox(&shown));
        EXPECT_FALSE(editor->SendAd(amrRetail));
        EXPECT_EQ(shown, QStringList{QStringLiteral("!|Вы пытаетесь отправить пустое сообщение. ")});
    }
    // The blanks from the loop would otherwise stay in front of the notice text and spoil the
    // exact comparison of the body below.
    editor->MemoBody->clear();
    editor->MemoBody->insertPlainText(QStringLiteral("Скидки на всё\nдо пятницы"));

    // "Нет" posts nothing.
    QStringList asked;
    pushModalAnswer(confirmation(2, &asked));
    EXPECT_FALSE(editor->SendAd(amrWHS));
    EXPECT_EQ(asked, QStringList{QStringLiteral("Данное сообщение через систему Kavit отправится всем подписчикам "
                                                "оптовикам. Подтверждаете?")});
    EXPECT_EQ(storedCount(), 0);

    const struct
    {
        QAction *command;
        TAdMessageRecipient kind;
        const char *phrase;
    } cases[] = {{editor->SendAdRetail, amrRetail, "всем розничным подписчикам."},
                 {editor->SendAdAll, amrAll, "всем подписчикам."}};
    // The recipient row is never filled in here: a notice goes to a group, so the check that stops
    // an ordinary message does not apply. The commands are triggered as actions, which also tests
    // that each one is tied to its own group.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.phrase);
        // Questions are appended, so without this the list would still hold the one from the
        // previous send.
        asked.clear();
        pushModalAnswer(confirmation(mrOk, &asked));
        c.command->trigger();
        EXPECT_EQ(asked, QStringList{QStringLiteral("Данное сообщение через систему Kavit отправится %1 Подтверждаете?")
                                         .arg(QString::fromUtf8(c.phrase))});
        TTolmarMessage m = lastMessage();
        EXPECT_EQ(m.MessageType, QStringLiteral("A"));
        TTolmarAdMailPackage notice;
        // The stored message is unpacked again, so the checks cover what was written to the table
        // and not only what the editor holds.
        notice.LoadFromMessage(m);
        EXPECT_EQ(notice.PackageType(), QStringLiteral("A"));
        EXPECT_EQ(notice.MessageRecipient(), c.kind);
        EXPECT_EQ(notice.Recipient(), 0);
        TZipStream *bodyEntry = notice.FindTable(QStringLiteral("MessageBody"));
        ASSERT_NE(bodyEntry, nullptr);
        // The body is stored in Windows-1251 with each line ended by CR LF, the last one too,
        // although the editor's text has a single line feed and none at the end.
        EXPECT_EQ(bodyEntry->data(), kw::toWin1251(u"Скидки на всё\r\nдо пятницы\r\n"));
        // The header says who the notice is for: "Ad=2" for the retail subscribers.
        TZipStream *header = notice.FindTable(QStringLiteral("INI.INI"));
        ASSERT_NE(header, nullptr);
        EXPECT_TRUE(kw::fromWin1251(header->data()).contains(QStringLiteral("Ad=%1\r\n").arg(int(c.kind))));
    }
    // Two confirmed sends give two rows; the wholesale notice that was declined adds none.
    EXPECT_EQ(count(QStringLiteral("select count(*) from mail_messages where folder_type = 3 and msg_code = 'A'")), 2);
    EXPECT_FALSE(editorClosed());  // the window stays open
}

TEST_F(MsgEditorTest, CancelNeverDropsTextWithoutConsent)
{
    // Untouched: closes without a question.
    openEditor();
    // No answer is queued, as no dialog is expected for an unmodified body.
    editor->CancelMsgEdit->trigger();
    EXPECT_TRUE(editorClosed());

    // "Отмена" keeps the window.
    QStringList asked;
    openEditor();
    editor->MemoBody->insertPlainText(QStringLiteral("Черновик"));
    answerCancelQuestion(QStringLiteral("Отмена"), &asked);
    editor->CancelMsgEdit->trigger();
    EXPECT_EQ(asked, QStringList{QStringLiteral("Письмо было изменено, но не сохранено. Сохранить?")});
    EXPECT_FALSE(editorClosed());

    // "Да" with an empty "Кому": the message is refused and the window stays with the text.
    QStringList shown;
    answerCancelQuestion(QStringLiteral("Да"), &asked);
    // Two dialogs follow each other in one cancel, first the save question and then the complaint
    // about the empty row, so the answers are queued in that order.
    pushModalAnswer(messageBox(&shown));
    editor->CancelMsgEdit->trigger();
    EXPECT_EQ(shown.size(), 1);
    EXPECT_FALSE(editorClosed());
    EXPECT_EQ(editor->vleHeaders->currentRow(), TMsgEditorForm::RowTo);
    EXPECT_EQ(editor->MemoBody->toPlainText(), QStringLiteral("Черновик"));
    EXPECT_EQ(storedCount(), 0);

    // Closing the window asks the same; "Да" with a recipient stores and closes.
    editor->SetHeaderValue(TMsgEditorForm::RowTo, QStringLiteral("buh@example.ru"));
    // The same editor is used again with its draft intact, so this also shows that a refused save
    // can be completed later.
    answerCancelQuestion(QStringLiteral("Да"), &asked);
    editor->close();
    EXPECT_TRUE(editorClosed());
    EXPECT_EQ(storedCount(), 1);
    EXPECT_TRUE(lastMessage().Body.join(u'|').contains(QStringLiteral("Черновик")));

    // "Нет" closes without storing; the result is "cancel".
    openEditor();
    editor->MemoBody->insertPlainText(QStringLiteral("Не нужно"));
    answerCancelQuestion(QStringLiteral("Нет"), &asked);
    editor->CancelMsgEdit->trigger();
    ASSERT_FALSE(editor.isNull());
    // The result has to be read before editorClosed(), which flushes the deferred delete and
    // destroys the form.
    EXPECT_EQ(editor->ModalResult(), mrCancel);
    EXPECT_TRUE(editorClosed());
    // The count is still 1 from the draft stored earlier in this test.
    EXPECT_EQ(storedCount(), 1);
}

TEST_F(MsgEditorTest, InsertsTheDateAndTimeAtTheCursor)
{
    openEditor();
    editor->MemoBody->insertPlainText(QStringLiteral("Отгрузка"));
    QTextCursor cursor = editor->MemoBody->textCursor();
    cursor.movePosition(QTextCursor::Start);
    // Selects the first three letters, "Отг", with the cursor at their end. Inserting over a
    // selection normally replaces it, so the whole word must survive and the date must land before
    // it.
    cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor, 3);
    editor->MemoBody->setTextCursor(cursor);  // a selection is collapsed to its start, not replaced
    const QString today = kw::dateToStr(kw::TDateTime::now());
    editor->ServiceInsertDate->trigger();
    // The inserted date brings a blank on both sides, even at the very start of the text.
    EXPECT_EQ(editor->MemoBody->toPlainText(), QStringLiteral(" %1 Отгрузка").arg(today));
    editor->MemoBody->moveCursor(QTextCursor::End);
    editor->ServiceInsertTime->trigger();
    const QString text = editor->MemoBody->toPlainText();
    // The exact time cannot be known in advance, so only its surroundings and shape are checked: a
    // blank before it, a blank after it and the colons.
    EXPECT_TRUE(text.startsWith(QStringLiteral(" %1 Отгрузка ").arg(today))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(u' '));
    // The whole text is counted, so this also relies on the date having no colon of its own.
    EXPECT_EQ(text.count(u':'), 2);  // hours, minutes and seconds
}

} // namespace
