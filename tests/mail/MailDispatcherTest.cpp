// "Диспетчер почты": folder counts through moves between folders, the sort cycle
// kept per folder, the pop-up rules, deleting, marking read on a fake clock,
// saving a message and its package, the message view's tabs and parts, inline
// images without network or files, opening a part from the private folder, and
// the refresh when another attachment stores mail on a server.

#include "ExchangeWindowsFixture.h"

#include "app/FrameCommandsUnit.h"
#include "core/ActiveProcessUnit.h"
#include "core/kwClockTimer.h"
#include "core/kwShowHintUnit.h"
#include "grids/kwDBGrid.h"
#include "grids/kwdbGridSaver.h"
#include "mail/MailDispatcherUnit.h"
#include "mail/MailWindowsInstall.h"
#include "mail/TolmarMailPackage.h"
#include "core/kwZIPUnit.h"
#include "mail/LogUnit.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/widgets/VirtualStringTree.h"
#include "support/PortableProgram.h"
#include "support/TempDir.h"

#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSplitter>
#include <QTabBar>
#include <QTcpServer>
#include <QTextDocument>
#include <QTreeWidget>

#include <map>
#include <sys/stat.h>

using kw::widgets::pushModalAnswer;
using mailwin::confirmation;

namespace {

TkwMailAddress address(const QString &name, const QString &mailbox)
{
    TkwMailAddress a;
    a.Name = name;
    a.Address = mailbox;
    a.User = mailbox.section(u'@', 0, 0);
    a.Domain = mailbox.section(u'@', 1);
    return a;
}

// Returns one field of the loaded rows from top to bottom, so a test can compare both the content
// and the order of a list. The field is looked up once and then read by its index.
QStringList columnValues(TDataSet &ds, const QString &field)
{
    QStringList out;
    const int index = ds.FieldByName(field).Index();
    for (int row = 0; row < ds.rowCount(); ++row)
        out << ds.rowValue(row, index).toString();
    return out;
}

// Adds to the exchange fixture what the dispatcher window needs: message type ids, a private
// folder for grid layouts and empty file hooks. Messages come in by two ways: addRow() writes a
// bare row for tests of lists and counts, and receive() stores a full message for tests of the
// view.
class MailDispatcherTest : public mailwin::ExchangeWindowsTest
{
protected:
    void SetUp() override
    {
        ExchangeWindowsTest::SetUp();
        // The ids are looked up by type code, so the tests do not depend on the numbers the schema
        // gave them.
        typeU = int(apptest::value(*other, QStringLiteral("select id from mail_message_types where char_code = 'U'"))
                        .toInt64());
        typeWR = int(apptest::value(*other, QStringLiteral("select id from mail_message_types where char_code = 'WR'"))
                         .toInt64());
        // The hooks are static and would outlive a test, so they are emptied here and again in
        // TearDown. A test that saves or opens a file sets its own.
        TMailDispatcherForm::SaveFileHook = {};
        TMailDispatcherForm::OpenFileHook = {};
        // Grid layouts as the program keeps them, in the test's folder.
        previousSaver = RegisteredGridHelper(TkwGridHelperKind::Saver);
        // This replaces the registered saver, which is why the former one was read first; TearDown
        // registers it again.
        RegisterLayoutSaver();
        const QString layouts = tmp.path() + QStringLiteral("/layouts/");
        QDir().mkpath(layouts);
        SetGridLayoutDir(layouts);
        SetGridLayoutCommonDir(layouts);
        ResetConvertedLayoutFolder();
    }
    void TearDown() override
    {
        // The windows go first because a closing window writes its grid layout and settings. The
        // layout folder must still be the test's own at that moment, and the database must still
        // be connected.
        delete form.data();
        delete second.data();
        SetGridLayoutDir(QString());
        SetGridLayoutCommonDir(QString());
        ResetConvertedLayoutFolder();
        RegisterGridHelper(TkwGridHelperKind::Saver, previousSaver);
        TMailDispatcherForm::SaveFileHook = {};
        TMailDispatcherForm::OpenFileHook = {};
        CloseHints();
        ExchangeWindowsTest::TearDown();
    }

    // Overwrites `form` without deleting the window it pointed to, so a test that wants to reopen
    // the window deletes the old one first.
    TMailDispatcherForm *openWindow()
    {
        form = new TMailDispatcherForm(nullptr);
        form->show();
        return form.data();
    }

    // A row of that folder and type; returns its id.
    int addRow(int folder, int type, const QString &subject, int readed = 0)
    {
        // The size 1234567 is long enough to show how the list groups the digits.
        apptest::exec(*other,
                      QStringLiteral("insert into mail_messages (folder_type, msg_type, subject, readed, msg_size) "
                                     "values (?, ?, ?, ?, ?)"),
                      {folder, type, subject, readed, 1234567});
        // Ids grow, and no other connection adds messages in between, so the highest id is the row
        // just inserted.
        return int(apptest::value(*other, QStringLiteral("select max(id) from mail_messages")).toInt64());
    }

    // A received message stored in the inbox as the checker stores it.
    int receive(TTolmarMessage &m)
    {
        // Only empty fields get a default, so a test can set its own sender, recipients or type.
        // The message is taken by reference, and the caller sees the values filled in here.
        if (m.From.isEmpty())
            m.From = {address(QStringLiteral("Аптека №5"), QStringLiteral("apteka5@example.ru"))};
        if (m.Recipients.isEmpty())
            m.Recipients = {address(QString(), QStringLiteral("whs@example.ru"))};
        if (m.MessageType.isEmpty())
            m.MessageType = QStringLiteral("U");
        // A new id for each call keeps messages from the same sender distinct.
        m.MsgId = TTolmarMessage::NewMessageId(QStringLiteral("apteka5@example.ru"));
        m.RecievedTime = TDateTime::now();
        m.Date = TDateTime::now();
        const qint64 id = store->PutMailToDB(m);
        EXPECT_GT(id, 0);
        return int(id);
    }

    // Focuses the folder node (or its type child) and waits for nothing: Open runs at once.
    void focus(int folder, int type = 0)
    {
        // Type 0 stands for the folder node itself, and another value for the child node of that
        // message type.
        TVirtualNode *node = form->GetNode(folder, type);
        ASSERT_NE(node, nullptr) << folder << ' ' << type;
        form->FocusNode(node);
        ASSERT_EQ(form->CurrentFolder(), folder);
    }

    // Gives false if the message is not in the list now loaded, for example because another folder
    // has the focus or the list has not been reloaded since the message came.
    bool locate(int id) { return form->datasetMainMail->Locate(QStringLiteral("ID"), id); }

    int typeU = 0, typeWR = 0;
    // QPointers turn null when a test deletes its window, so the deletes in TearDown then do
    // nothing.
    QPointer<TMailDispatcherForm> form, second;
    TkwGridHelperFactory previousSaver;
};

// --- Folders and counts ------------------------------------------------------------------

TEST_F(MailDispatcherTest, CountsFollowMessagesThroughTheFolders)
{
    // B starts as read, so the inbox begins with three messages and two unread.
    const int a = addRow(1, typeU, QStringLiteral("Письмо A"));
    const int b = addRow(1, typeU, QStringLiteral("Письмо B"), 1);
    const int c = addRow(1, typeWR, QStringLiteral("Пакет C"));
    const int d = addRow(3, typeU, QStringLiteral("Исходящее D"));
    openWindow();

    // What one tree node should show after a step. Type 0 is the folder itself; folder nodes stay
    // visible even when empty, while a type node is hidden once it holds no message.
    struct Expect
    {
        int folder, type, total, unread;
        bool shown;
    };
    // One move made through the store, with the nodes to compare after it. Nodes that are not
    // listed are not checked.
    struct Step
    {
        const char *what;
        std::function<void()> move;
        std::vector<Expect> expect;
    };
    // The steps build on one another. Processing C takes the inbox from 3 messages with 2 unread
    // to 2 with 1, and folder 2 gains one unread. Deleting A and B leaves the trash with 2
    // messages and 1 unread. Restoring A leaves only B there, which was read, so the trash shows 1
    // and 0. Reading A then clears the inbox's last unread message but keeps its total at 1.
    const std::vector<Step> steps = {
        {"received",
         [] {},
         {{1, 0, 3, 2, true}, {1, typeU, 2, 1, true}, {1, typeWR, 1, 1, true}, {2, typeU, 0, 0, false},
          {3, 0, 1, 1, true}, {3, typeU, 1, 1, true}, {5, 0, 0, 0, true}}},
        {"processed",
         [&] { store->MarkMessageAsProcessed(c); },
         {{1, 0, 2, 1, true}, {1, typeWR, 0, 0, false}, {2, 0, 1, 1, true}, {2, typeWR, 1, 1, true}}},
        {"sent",
         [&] { store->MarkMessageAsSent(d, QStringLiteral("<d@example.ru>")); },
         {{3, 0, 0, 0, true}, {3, typeU, 0, 0, false}, {4, 0, 1, 1, true}, {4, typeU, 1, 1, true}}},
        {"deleted",
         [&] {
             store->DeleteMessageFromDB(a);
             store->DeleteMessageFromDB(b);
         },
         {{1, 0, 0, 0, true}, {1, typeU, 0, 0, false}, {5, 0, 2, 1, true}, {5, typeU, 2, 1, true}}},
        {"restored",
         [&] { store->UnDeleteMessageFromDB(a); },
         {{1, 0, 1, 1, true}, {1, typeU, 1, 1, true}, {5, 0, 1, 0, true}, {5, typeU, 1, 0, true}}},
        {"read",
         [&] { store->MarkMessageAsRead(a); },
         {{1, 0, 1, 0, true}, {1, typeU, 1, 0, true}}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.move();
        // The moves go through the store and not the window, so the tree is reloaded before its
        // counts are compared.
        form->Open(0);
        for (const Expect &e : step.expect) {
            SCOPED_TRACE(QStringLiteral("folder %1 type %2").arg(e.folder).arg(e.type).toStdString());
            TVirtualNode *node = form->GetNode(e.folder, e.type);
            ASSERT_NE(node, nullptr);
            const TMailTreeNode *data = form->NodeData(node);
            EXPECT_EQ(data->Total, e.total);
            EXPECT_EQ(data->Unread, e.unread);
            EXPECT_EQ(form->NodeShown(node), e.shown);
            // The row in the tree widget must agree with NodeShown(). The widget asks for the row
            // number together with the parent's index, and folder nodes are left out of this
            // check.
            if (e.type != 0) {
                EXPECT_EQ(form->vstAccount->isRowHidden(node->Index, form->vstAccount->IndexFromNode(node->Parent)),
                          !e.shown);
            }
            // A blank, never 0, below one unread message.
            EXPECT_EQ(form->NodeText(node, 1), e.unread < 1 ? QStringLiteral(" ") : QString::number(e.unread));
            EXPECT_EQ(form->NodeText(node, 2), QString::number(e.total));
            // Only the inbox and the outbox turn bold. The trash with one unread message stays
            // plain, although its number is shown.
            EXPECT_EQ(form->NodeBold(node), (e.folder == 1 || e.folder == 3) && e.unread > 0);
        }
    }
    EXPECT_EQ(form->NodeText(form->GetNode(1, 0), 0), QStringLiteral("Входящие"));
    EXPECT_EQ(form->NodeText(form->GetNode(5, 0), 0), QStringLiteral("Корзина"));
    EXPECT_EQ(form->NodeText(form->GetNode(1, typeWR), 0), QStringLiteral("Данные поставщика для аптеки"));
}

// Checks the list beside the tree: which rows a folder or type node selects, the column titles and
// defaults, the display of sizes and dates, and the bold type of unread rows.
TEST_F(MailDispatcherTest, ListShowsTheFolderOrTypeWithItsColumnsAndBoldUnread)
{
    const int unread = addRow(1, typeU, QStringLiteral("Непрочитанное"));
    const int read = addRow(1, typeU, QStringLiteral("Прочитанное"), 1);
    addRow(1, typeWR, QStringLiteral("Пакет"));
    addRow(3, typeU, QStringLiteral("Исходящее"));
    openWindow();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Диспетчер почты"));
    EXPECT_EQ(form->CurrentFolder(), 1);
    // Two letters and one package lie in the inbox; the fourth row belongs to the outbox and must
    // not be counted.
    EXPECT_EQ(form->datasetMainMail->RecordCount(), 3);
    // The list query leaves BODY out; with it, opening a folder would load the full text of each
    // message in it.
    EXPECT_EQ(form->datasetMainMail->FindField(QStringLiteral("BODY")), nullptr);

    // Titles and the default columns of the inbox.
    std::map<QString, std::pair<QString, bool>> columns;
    // Collected by field name, so the checks below do not depend on the order of the columns.
    for (int i = 0; i < form->DBGridMail->Columns().Count(); ++i) {
        TkwColumn *c = form->DBGridMail->Columns().Items(i);
        columns[c->FieldName] = {c->Title.Caption, c->Visible};
    }
    EXPECT_EQ(columns[QStringLiteral("SUBJECT")], std::make_pair(QStringLiteral("Тема"), true));
    EXPECT_EQ(columns[QStringLiteral("MSG_SIZE")], std::make_pair(QStringLiteral("Размер (байт)"), true));
    EXPECT_EQ(columns[QStringLiteral("DELETED")], std::make_pair(QStringLiteral("Удалено"), false));
    EXPECT_EQ(columns[QStringLiteral("SENT")], std::make_pair(QStringLiteral("Отправлено"), false));
    EXPECT_EQ(columns[QStringLiteral("MSG_TYPE_NAME")].first, QStringLiteral("Тип (наименование)"));

    ASSERT_TRUE(locate(unread));
    // The stored 1234567 is shown with its digits grouped by threes.
    EXPECT_EQ(form->datasetMainMail->FieldByName(QStringLiteral("MSG_SIZE")).DisplayText(),
              QStringLiteral("1 234 567"));
    EXPECT_TRUE(form->RowBold(form->datasetMainMail->currentRow()));
    ASSERT_TRUE(locate(read));
    EXPECT_FALSE(form->RowBold(form->datasetMainMail->currentRow()));

    // A type node lists its type only; the outbox hides what it never has.
    focus(1, typeWR);
    EXPECT_EQ(columnValues(*form->datasetMainMail, QStringLiteral("SUBJECT")), QStringList{QStringLiteral("Пакет")});
    focus(3);
    EXPECT_EQ(form->datasetMainMail->RecordCount(), 1);
    // In the outbox the visible columns must be exactly those outside the four named here, so a
    // column newly added to the grid is checked too.
    for (int i = 0; i < form->DBGridMail->Columns().Count(); ++i) {
        TkwColumn *c = form->DBGridMail->Columns().Items(i);
        const bool hidden = QStringList{QStringLiteral("DELETED"), QStringLiteral("PROCESSED"), QStringLiteral("SENT"),
                                        QStringLiteral("RECEIVED")}
                                .contains(c->FieldName);
        EXPECT_EQ(c->Visible, !hidden) << c->FieldName.toStdString();
    }
    // Dates that are not set show nothing.
    EXPECT_EQ(form->datasetMainMail->FieldByName(QStringLiteral("SENT")).DisplayText(), QString());
}

// Hides a different column in each of two folders and moves between them, then repeats the check
// in a new window. One layout shared by the folders would carry the hidden column across.
TEST_F(MailDispatcherTest, EachFolderKeepsItsOwnGridLayoutWhenTheFocusMoves)
{
    addRow(1, typeU, QStringLiteral("Входящее"));
    addRow(3, typeU, QStringLiteral("Исходящее"));
    openWindow();
    // Looks the column up afresh on each call, so no pointer is held across a change of folder or
    // window. It gives a null pointer for a field the grid does not have.
    auto column = [this](const char *field) -> TkwColumn * {
        for (int i = 0; i < form->DBGridMail->Columns().Count(); ++i)
            if (form->DBGridMail->Columns().Items(i)->FieldName == QLatin1String(field))
                return form->DBGridMail->Columns().Items(i);
        return nullptr;
    };
    ASSERT_TRUE(column("RECIPIENTS")->Visible);
    column("RECIPIENTS")->Visible = false;
    // Tells the grid that its columns were changed from code, before the move to another folder
    // keeps the layout.
    form->DBGridMail->LayoutChanged();

    // Leaving the inbox keeps its layout; the outbox gets its own defaults.
    focus(3);
    EXPECT_TRUE(column("RECIPIENTS")->Visible);
    EXPECT_FALSE(column("RECEIVED")->Visible);
    column("SUBJECT")->Visible = false;
    form->DBGridMail->LayoutChanged();
    focus(1);
    // RECIPIENTS is still hidden from the first visit, while SUBJECT, hidden in the outbox
    // meanwhile, is visible here.
    EXPECT_FALSE(column("RECIPIENTS")->Visible);
    EXPECT_TRUE(column("SUBJECT")->Visible);
    EXPECT_TRUE(column("RECEIVED")->Visible);
    focus(3);
    EXPECT_FALSE(column("SUBJECT")->Visible);
    EXPECT_TRUE(column("RECIPIENTS")->Visible);

    // A new window finds both layouts.
    delete form.data();
    openWindow();
    EXPECT_FALSE(column("RECIPIENTS")->Visible);
    focus(3);
    EXPECT_FALSE(column("SUBJECT")->Visible);
}

// The subject, sender and recipients also stand in columns of their own. When the body cannot be
// read as mail, the labels are filled from these columns and the text and HTML areas hold nothing
// to show.
TEST_F(MailDispatcherTest, AMessageWhoseTextIsNoMailShowsTheListHeadersAndAnEmptyView)
{
    // Inserted by plain SQL because receive() goes through the store, which writes well-formed
    // mail.
    apptest::exec(*other,
                  QStringLiteral("insert into mail_messages (folder_type, msg_type, subject, senders, recipients, "
                                 "body) values (1, ?, ?, ?, ?, x'00FFFE2D2D3D3D0120627230FF')"),
                  {typeU, QStringLiteral("Испорченное"), QStringLiteral("Аптека №7 <apteka7@example.ru>"),
                   QStringLiteral("whs@example.ru")});
    openWindow();
    EXPECT_EQ(form->LabelSubject->text(), QStringLiteral("Испорченное"));
    EXPECT_EQ(form->LabelFrom->text(), QStringLiteral("Аптека №7 <apteka7@example.ru>"));
    EXPECT_EQ(form->LabelTo->text(), QStringLiteral("whs@example.ru"));
    EXPECT_TRUE(form->tabsetMailView->isHidden());
    EXPECT_TRUE(form->WebBrowser->isHidden());
    // An unreadable body is handled quietly: the user gets an empty view and no error alert.
    EXPECT_EQ(AlertStack().Count(), 0);
}

// --- Sorting -------------------------------------------------------------------------------

TEST_F(MailDispatcherTest, TitleClicksCycleTheSortAndEachFolderKeepsItsOwnAcrossWindows)
{
    // The subjects go in as Бета, Альфа, Гамма, an order that differs from both the ascending and
    // the descending one, so the three states of the sort can be told apart.
    addRow(1, typeU, QStringLiteral("Бета"));
    addRow(1, typeU, QStringLiteral("Альфа"));
    addRow(1, typeU, QStringLiteral("Гамма"));
    addRow(3, typeU, QStringLiteral("Яблоко"));
    addRow(3, typeU, QStringLiteral("Арбуз"));
    openWindow();
    const QString subject = QStringLiteral("SUBJECT");
    const QStringList natural = columnValues(*form->datasetMainMail, subject);
    EXPECT_EQ(natural, (QStringList{QStringLiteral("Бета"), QStringLiteral("Альфа"), QStringLiteral("Гамма")}));

    // One click on a title and the state it should leave. An empty expectField means that the
    // folder is no longer sorted.
    struct Click
    {
        QString field, expectField;
        bool ascending;
        QStringList rows;
    };
    // Repeated clicks on one title go from ascending to descending to no sort, which brings back
    // the order of insertion. A click on ID then sorts ascending, and the rows look the same
    // because ids grow with insertion. Going from ID to SUBJECT starts at ascending again and does
    // not resume the earlier cycle.
    const std::vector<Click> clicks = {
        {subject, subject, true, {QStringLiteral("Альфа"), QStringLiteral("Бета"), QStringLiteral("Гамма")}},
        {subject, subject, false, {QStringLiteral("Гамма"), QStringLiteral("Бета"), QStringLiteral("Альфа")}},
        {subject, QString(), true, natural},
        {QStringLiteral("ID"), QStringLiteral("ID"), true, natural},
        {subject, subject, true, {QStringLiteral("Альфа"), QStringLiteral("Бета"), QStringLiteral("Гамма")}},
    };
    for (const Click &c : clicks) {
        form->TitleClick(c.field);
        EXPECT_EQ(form->FolderSort(1).SortField, c.expectField);
        EXPECT_EQ(form->FolderSort(1).Ascending, c.ascending);
        EXPECT_EQ(columnValues(*form->datasetMainMail, subject), c.rows);
    }
    // The outbox has a sort of its own.
    focus(3);
    // The outbox is still in insertion order, so the sort chosen in the inbox has not spread to
    // it.
    EXPECT_EQ(columnValues(*form->datasetMainMail, subject),
              (QStringList{QStringLiteral("Яблоко"), QStringLiteral("Арбуз")}));
    // The first click sorts ascending and the second descending. The outbox thus ends with the
    // opposite direction to the inbox, and a mix-up between the stored sorts would show.
    form->TitleClick(subject);
    form->TitleClick(subject);
    EXPECT_FALSE(form->FolderSort(3).Ascending);
    // Sizes unlike the defaults read with below, so that finding them again proves they were
    // stored.
    form->Splitter2->setSizes({173, 500});
    form->vstAccount->SetColumnWidth(0, 161);
    delete form.data();
    const QString section = QStringLiteral("TMailDispatcherForm");
    // Deleting the window wrote its settings. The defaults passed to these reads, 0 and false,
    // differ from the expected values, so a missing key fails the check.
    EXPECT_EQ(AppIniFile()->ReadInteger(section, QStringLiteral("splitter2"), 0), 173);
    EXPECT_EQ(AppIniFile()->ReadInteger(section, QStringLiteral("vstAccountColumn0"), 0), 161);
    EXPECT_TRUE(AppIniFile()->ReadBool(section, QStringLiteral("SortDir"), false));

    // A new window reads both back; the inbox list opens sorted.
    openWindow();
    EXPECT_EQ(form->FolderSort(1).SortField, subject);
    EXPECT_TRUE(form->FolderSort(1).Ascending);
    EXPECT_EQ(form->FolderSort(3).SortField, subject);
    EXPECT_FALSE(form->FolderSort(3).Ascending);
    EXPECT_EQ(form->vstAccount->ColumnWidth(0), 161);
    EXPECT_EQ(columnValues(*form->datasetMainMail, subject),
              (QStringList{QStringLiteral("Альфа"), QStringLiteral("Бета"), QStringLiteral("Гамма")}));
    focus(3);
    EXPECT_EQ(columnValues(*form->datasetMainMail, subject),
              (QStringList{QStringLiteral("Яблоко"), QStringLiteral("Арбуз")}));
    // A folder's sort is stored under a key that begins with the folder's caption, here the
    // inbox's, followed by SortField.
    EXPECT_EQ(AppIniFile()->ReadString(QStringLiteral("TMailDispatcherForm"), QStringLiteral("ВходящиеSortField"),
                                       QString()),
              subject);
}

// --- Pop-up rules and commands -------------------------------------------------------------

TEST_F(MailDispatcherTest, PopupItemsFollowTheFolder)
{
    // Each of the five folders gets one message, so the loop below finds a current row wherever it
    // goes.
    for (int folder = 1; folder <= 5; ++folder)
        addRow(folder, typeU, QStringLiteral("Письмо %1").arg(folder));
    openWindow();
    for (int folder = 1; folder <= 5; ++folder) {
        SCOPED_TRACE(folder);
        focus(folder);
        // Called directly, since showing the menu itself would wait for a choice.
        form->UpdatePopupItems();
        EXPECT_TRUE(form->actn_Delete->isEnabled());
        EXPECT_TRUE(form->ActionSavePackage->isEnabled());
        // Restoring makes sense only in the trash, folder 5. The error text from the log is
        // offered only in the inbox and the processed folder, where fetched messages lie.
        EXPECT_EQ(form->actn_Restore->isEnabled(), folder == 5);
        EXPECT_EQ(form->actn_GetErrorFromNotify_logs->isEnabled(), folder == 1 || folder == 2);
    }
    // Without a row nothing of the window's own is offered.
    apptest::exec(*other, QStringLiteral("delete from mail_messages where folder_type = 2"));
    // The row was deleted behind the window's back; moving the focus here from folder 5 reloads
    // the list, which is now empty.
    focus(2);
    form->UpdatePopupItems();
    for (QAction *a : {form->actn_Delete, form->Actn_SelectALL, form->actn_Restore, form->ActionSaveMessage,
                       form->actn_SendToVesk, form->Actn_SendToSupport, form->ActionSavePackage,
                       form->actn_GetErrorFromNotify_logs})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    // Without a message the text view holds a notice, and the sender label and the parts list are
    // cleared as well, so nothing of the previous message stays on screen.
    EXPECT_EQ(form->memoEmail->toPlainText(), QStringLiteral("Сообщение не загружено."));
    EXPECT_TRUE(form->LabelFrom->text().isEmpty());
    EXPECT_TRUE(form->lvMessageParts->isHidden());

    EXPECT_EQ(form->actn_dispatchmail->shortcut(), QKeySequence(Qt::Key_F2));
    EXPECT_EQ(form->actn_Delete->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Delete));
    EXPECT_EQ(form->actn_CreateRequests->toolTip(), QStringLiteral("Сформировать запросы на обновления по выбору"));
}

// Deletes a selection while another workstation moves rows of it to the trash. The question, a
// refusal, the real deletion and the single row without a question are taken in turn on the same
// three messages.
TEST_F(MailDispatcherTest, DeletingAskesForASelectionRefreshesOnNoAndSurvivesRowsGoneElsewhere)
{
    const int a = addRow(1, typeU, QStringLiteral("A"));
    const int b = addRow(1, typeU, QStringLiteral("B"));
    const int c = addRow(1, typeU, QStringLiteral("C"));
    openWindow();
    // Only the window's own refreshes are counted here, not those of the mail events.
    QObject::disconnect(dm.get(), &TDM::mailChanged, form.data(), nullptr);
    QSignalSpy refreshes(form.data(), &TMailDispatcherForm::refreshed);
    form->SelectAllExecute();
    ASSERT_EQ(form->DBGridMail->SelectedRows().size(), 3u);

    // Another workstation moves one meanwhile; "Нет" still refreshes.
    store->DeleteMessageFromDB(c);
    QStringList asked;
    pushModalAnswer(confirmation(mrCancel, &asked));
    form->DeleteExecute();
    // The number is that of the rows selected in the grid, still 3 although C has already moved.
    EXPECT_EQ(asked, QStringList{QStringLiteral("Удалить все выделенные письма (3) ?")});
    EXPECT_EQ(refreshes.count(), 1);
    // The refused deletion still reloaded the list, so C has gone from it and A and B remain.
    EXPECT_EQ(form->datasetMainMail->RecordCount(), 2);
    // The one message in the trash is C, moved by the other workstation; the refusal moved
    // nothing.
    EXPECT_EQ(count(QStringLiteral("select count(*) from mail_messages where folder_type = 5")), 1);

    // "Да" deletes the selection; the row already in the trash gives no error.
    form->Open(0);
    form->SelectAllExecute();
    // B is moved after it was selected, so the deletion meets a row that is already in the trash.
    store->DeleteMessageFromDB(b);
    pushModalAnswer(confirmation(mrOk, &asked));
    form->DeleteExecute();
    // A has joined B and C, so the trash holds all three and the inbox is empty.
    EXPECT_EQ(count(QStringLiteral("select count(*) from mail_messages where folder_type = 5")), 3);
    EXPECT_EQ(form->datasetMainMail->RecordCount(), 0);
    EXPECT_EQ(AlertStack().Count(), 0);

    // One row without a selection goes without a question; "Восстановить" brings the current one back.
    focus(5);
    ASSERT_TRUE(locate(a));
    form->RestoreExecute();
    EXPECT_EQ(count(QStringLiteral("select folder_type from mail_messages where id = ?"), {a}), 1);
    focus(1);
    // Without a selection the command applies to the current row, which is A, the one message left
    // in the inbox.
    form->DBGridMail->UnselectAll();
    // No answer is queued here: if a question appeared, the fixture's default handler would fail
    // the test.
    form->DeleteExecute();
    EXPECT_EQ(count(QStringLiteral("select folder_type from mail_messages where id = ?"), {a}), 5);
}

// Drives the timer with a clock the test controls, so the five seconds pass without waiting. The
// window starts the timer when it shows an unread message, and the timer marks the message read
// when its time comes.
TEST_F(MailDispatcherTest, AShownMessageBecomesReadAfterFiveSecondsOnTheTimersClock)
{
    TTolmarMessage m;
    m.Subject = QStringLiteral("Прочти меня");
    m.Body = {QStringLiteral("Текст")};
    const int id = receive(m);
    openWindow();
    std::int64_t now = 1000;
    // The timer reads `now` through a reference, so raising the variable moves its clock.
    form->MailReadTimer->SetClock([&now] { return now; });
    ASSERT_TRUE(locate(id));
    form->OpenMessageINWin();
    // Showing the message notes its id for the timer and starts the timer; an id of 0 means that
    // no message is waiting to be marked.
    EXPECT_EQ(form->MessageToMarkRead(), id);
    EXPECT_TRUE(form->MailReadTimer->Enabled());

    // The clock stands at 5999, one millisecond before the 5000 that began at 1000 are over, so
    // the timer is not due.
    now += 4999;
    EXPECT_FALSE(form->MailReadTimer->Poll());
    // A long operation makes the timer skip its turn.
    {
        // While this object exists the program counts as busy.
        TActiveProcess busy;
        now += 1;
        // At 6000 the turn falls due and Poll() reports it, but the message stays unread because
        // of the busy program. The timer must stay enabled, or the message would never be marked.
        EXPECT_TRUE(form->MailReadTimer->Poll());
        EXPECT_EQ(count(QStringLiteral("select readed from mail_messages where id = ?"), {id}), 0);
        EXPECT_TRUE(form->MailReadTimer->Enabled());
    }
    // The skipped turn began a new interval at 6000, so the next one falls due at 11000, where
    // this step puts the clock.
    now += 5000;
    EXPECT_TRUE(form->MailReadTimer->Poll());
    EXPECT_EQ(count(QStringLiteral("select readed from mail_messages where id = ?"), {id}), 1);
    EXPECT_FALSE(form->MailReadTimer->Enabled());
    // The inbox count in the tree follows at once, without a reload by the test.
    EXPECT_EQ(form->NodeData(form->GetNode(1, 0))->Unread, 0);
    EXPECT_EQ(form->MessageToMarkRead(), 0);

    // A read message and the processed folder start nothing.
    form->OpenMessageINWin();
    EXPECT_FALSE(form->MailReadTimer->Enabled());
}

// Sends a package through the whole path: built, put into a message, stored, saved from the window
// and loaded again. The saved message must equal the stored bytes, and the saved package must give
// back its type, recipient and table.
TEST_F(MailDispatcherTest, SavedMessageIsTheStoredTextAndSavedPackageLoadsAsTheSamePackage)
{
    TTolmarMailPackage package;
    package.SetPackageType(QStringLiteral("WR"));
    package.SetRecipient(1002);
    const QByteArray table = QByteArrayLiteral("id;name\r\n1;analgin\r\n");
    // The table is later found as GOODS, the entry's name without its extension.
    auto entry = std::make_unique<TZipStream>(QStringLiteral("GOODS.cds"));
    entry->write(table);
    // Writing leaves the position at the end; it is moved back so that the package reads the entry
    // from its first byte.
    entry->seek(0);
    package.StreamList().push_back(std::move(entry));
    TTolmarMessage m;
    package.SavePackageToMessage(m);
    // Set after the package has been written into the message, so this subject is the one that is
    // stored.
    m.Subject = QStringLiteral("Данные");
    const int id = receive(m);
    openWindow();
    ASSERT_TRUE(locate(id));

    QStringList titles;
    const QString msgFile = tmp.file(QStringLiteral("saved.MSG"));
    const QString zipFile = tmp.file(QStringLiteral("package.zip"));
    // Stands in for the file dialog. It records the title, filter and suffix for the check below
    // and chooses the target by the suffix, as the two commands share the hook.
    TMailDispatcherForm::SaveFileHook = [&](QWidget *, const QString &title, const QString &filter,
                                            const QString &suffix, const QString &) {
        titles << title + u'|' + filter + u'|' + suffix;
        return suffix == QLatin1String("zip") ? zipFile : msgFile;
    };
    form->SaveMessageExecute();
    form->SavePackageExecute();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Сохранить письмо в файле...|Messages (*.MSG)|*.MSG|All Files "
                                                  "(*.*)|*.*|MSG"),
                                   QStringLiteral("Сохранить пакет в файл...|Файлы ZIP|*.zip|Все файлы|*.*|zip")}));

    QFile saved(msgFile);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    kw::fb::Transaction t(other.get(), apptest::writeWords());
    kw::fb::Query q(other.get(), &t);
    q.setStartTransaction(true);
    q.setSQL(QStringLiteral("select body from mail_messages where id = ?"));
    q.setParams({id});
    q.execQuery();
    // Taken as raw bytes, since a conversion to text could change line ends or encoding and hide a
    // difference.
    const QByteArray stored = q.asBytes(0);
    q.close();
    t.commit();
    EXPECT_EQ(saved.readAll(), stored);

    // A fresh object, so what it holds can only have come from the file.
    TTolmarMailPackage loaded;
    loaded.LoadFromFile(zipFile);
    EXPECT_EQ(loaded.PackageType(), QStringLiteral("WR"));
    ASSERT_NE(loaded.FindTable(QStringLiteral("GOODS")), nullptr);
    EXPECT_EQ(loaded.FindTable(QStringLiteral("GOODS"))->data(), table);
    EXPECT_EQ(loaded.Recipient(), 1002);

    // A message without a package: the error alert, no file.
    TTolmarMessage plain;
    plain.Body = {QStringLiteral("Без пакета")};
    const int plainId = receive(plain);
    // The message arrived after the list was loaded, so without a reload locate() would not find
    // it.
    form->Open(0);
    ASSERT_TRUE(locate(plainId));
    // The hook still returns this name, and the file from the first save is there. With it
    // removed, an existing file would prove that this call had written one.
    QFile::remove(zipFile);
    form->SavePackageExecute();
    EXPECT_FALSE(QFile::exists(zipFile));
    ASSERT_GT(AlertStack().Count(), 0);
    EXPECT_EQ(AlertStack().Item(AlertStack().Count() - 1)->HeaderText(), QStringLiteral("Ошибка в пакете"));
}

// Follows the number of outbox messages through each command: none after a refusal, 2 after the
// packages, 3 after the request to the server, 4 after the first forward, the same 4 without a
// support address and 5 with one.
TEST_F(MailDispatcherTest, PackageRequestAndForwardCommandsPostToTheOutboxTheWindowShows)
{
    apptest::exec(*other, QStringLiteral("insert into goods (id, name) values (31, 'Аспирин')"));
    apptest::exec(*other, QStringLiteral("insert into prices_header (id, can_use) values (40, 1)"));
    // The price comes last because it refers to the goods and the price header by their ids.
    // Together the three rows give the packages something to carry.
    apptest::exec(*other,
                  QStringLiteral("insert into prices (id, id_prices_header, id_goods, price) values (41, 40, 31, 12)"));
    const int received = addRow(1, typeU, QStringLiteral("Вопрос"));
    // Without animation an alert is fully shown at once, so the visibility test in alerts() does
    // not depend on timing.
    kw::detail::setAlertAnimationSteps(0);
    openWindow();
    // Returns the visible alerts as "header|text" and closes them, so each check sees only what
    // came up since the one before. An alert without a header starts with the bar.
    auto alerts = [] {
        QStringList out;
        for (int i = 0; i < AlertStack().Count(); ++i)
            if (TDesktopAlert *a = AlertStack().Item(i); a && a->isVisible())
                out << a->HeaderText() + u'|' + a->MessageText();
        CloseHints();
        return out;
    };

    QStringList asked;
    pushModalAnswer(confirmation(mrCancel, &asked));
    form->CreatePacketsExecute();
    EXPECT_EQ(asked, QStringList{QStringLiteral("Сформировать обновления всем организациям?")});
    EXPECT_TRUE(outbox().isEmpty());

    pushModalAnswer(confirmation(mrOk, &asked));
    form->CreatePacketsExecute();
    QStringList posted = outbox();
    // Sorted because the order in which the organisations are served is not part of the check. The
    // warehouse itself and the disabled pharmacy must be missing from the list.
    posted.sort();
    EXPECT_EQ(posted, (QStringList{QStringLiteral("WR Аптека №5 <apteka5@example.ru>"),
                                   QStringLiteral("WR Аптека №7 <apteka7@example.ru>")}));
    EXPECT_EQ(alerts(), QStringList{QStringLiteral("|Пакеты обновлений созданы и сохранены в исходящей почте.")});
    // The tree already shows the new messages, so the command has refreshed the window by itself.
    EXPECT_EQ(form->NodeData(form->GetNode(3, 0))->Total, 2);
    EXPECT_EQ(form->NodeData(form->GetNode(3, typeWR))->Total, 2);

    form->CreateRequestToServerExecute();
    EXPECT_EQ(alerts(), QStringList{QStringLiteral("|Запрос сформирован и сохранен в исходящей почте.")});
    ASSERT_EQ(outbox().size(), 3);
    // The address is the main_address that the fixture wrote into db_vars.
    EXPECT_TRUE(outbox().last().endsWith(QStringLiteral("<server@kavit.example>"))) << outbox().last().toStdString();
    EXPECT_EQ(form->NodeData(form->GetNode(3, 0))->Total, 3);

    // "Переслать в техподдержку" goes to the exchange server's address; without a
    // support address "Переслать разработчикам" says so and posts nothing.
    focus(1);
    ASSERT_TRUE(locate(received));
    form->SendToServerExecute();
    ASSERT_EQ(outbox().size(), 4);
    EXPECT_EQ(outbox().last(), QStringLiteral("IF server@kavit.example"));
    dm->SetSupportAddress(QString());
    // With the address empty the command shows a warning and returns, so the outbox stays at four
    // messages.
    form->SendToSupportExecute();
    EXPECT_EQ(outbox().size(), 4);
    EXPECT_EQ(alerts(), QStringList{QStringLiteral("Внимание|Адрес для пересылки не задан в настройках.")});
    dm->SetSupportAddress(QStringLiteral("support@kavit.example"));
    form->SendToSupportExecute();
    ASSERT_EQ(outbox().size(), 5);
    EXPECT_TRUE(outbox().last().startsWith(QStringLiteral("IF "))) << outbox().last().toStdString();
    EXPECT_TRUE(outbox().last().contains(QStringLiteral("support@kavit.example")));
}

// --- Message view --------------------------------------------------------------------------

TEST_F(MailDispatcherTest, ViewShowsTabsAndPartsByTheKindOfEachPart)
{
    using kw::inet::TMimePart;
    // One message, given by a function that fills it, and the view it should produce. The parts
    // list and the tab strip are compared separately, as a part can appear in one without the
    // other.
    struct Case
    {
        const char *name;
        std::function<void(TTolmarMessage &)> build;
        QStringList tabs;       // empty: no tab strip shown
        QStringList items;      // file names in the parts list; empty: list hidden
        QString current;        // the tab selected
        bool html;              // the HTML view shows
        QString text;           // what the text view holds when it shows
    };
    const std::vector<Case> cases = {
        {"plain body",
         [](TTolmarMessage &m) { m.Body = {QStringLiteral("Добрый день"), QStringLiteral("Строка 2")}; },
         {},
         {},
         {},
         false,
         QStringLiteral("Добрый день\nСтрока 2")},
        {"two html parts",
         [](TTolmarMessage &m) {
             // The first HTML part is the message itself and gets the tab named HTML. The second
             // has no file name, so it gets a generated one and also appears in the parts list.
             m.MessageParts = {TMimePart::Text({QStringLiteral("<p>Первое</p>")}, QStringLiteral("text/html")),
                               TMimePart::Text({QStringLiteral("<p>Второе</p>")}, QStringLiteral("text/html"))};
         },
         {QStringLiteral("HTML"), QStringLiteral("Сообщение_02.htm")},
         {QStringLiteral("Сообщение_02.htm")},
         QStringLiteral("HTML"),
         true,
         {}},
        {"plain, html and a text attachment",
         [](TTolmarMessage &m) {
             // HTML is selected even though the plain text comes first. The nameless part is the
             // third in the message but is numbered 02, because the numbers count parts of the
             // same kind. The text attachment gets a tab as well as a list entry, while
             // packagedata, which is not text, gets only the entry.
             m.MessageParts = {TMimePart::Text({QStringLiteral("Простой")}),
                               TMimePart::Text({QStringLiteral("<b>Жирный</b>")}, QStringLiteral("text/html")),
                               TMimePart::Text({QStringLiteral("Ещё")}),
                               TMimePart::Attachment(QStringLiteral("notes.TXT"), QByteArrayLiteral("line one\r\n")),
                               TMimePart::Attachment(QStringLiteral("packagedata"), QByteArrayLiteral("PK\x05\x06"))};
         },
         {QStringLiteral("Текст"), QStringLiteral("HTML"), QStringLiteral("Часть_02.txt"),
          QStringLiteral("notes.TXT")},
         {QStringLiteral("Часть_02.txt"), QStringLiteral("notes.TXT"), QStringLiteral("packagedata")},
         QStringLiteral("HTML"),
         true,
         {}},
        {"only a text attachment",
         [](TTolmarMessage &m) {
             // With no message text at all, the attachment's tab is the only one, and its content
             // fills the text view.
             m.MessageParts = {TMimePart::Attachment(QStringLiteral("readme.txt"), QByteArrayLiteral("hello"))};
         },
         {QStringLiteral("readme.txt")},
         {QStringLiteral("readme.txt")},
         QStringLiteral("readme.txt"),
         false,
         QStringLiteral("hello")},
    };
    // Holds the ids in the order of the cases, so one index serves both.
    std::vector<int> ids;
    for (const Case &c : cases) {
        TTolmarMessage m;
        // The case name serves as the subject, so the label checks below show that the right
        // message is open.
        m.Subject = QString::fromUtf8(c.name);
        c.build(m);
        ids.push_back(receive(m));
    }
    openWindow();
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases.at(i);
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(locate(ids.at(i)));
        form->OpenMessageINWin();
        EXPECT_EQ(form->LabelSubject->text(), QString::fromUtf8(c.name));
        EXPECT_EQ(form->LabelSubject->toolTip(), QString::fromUtf8(c.name));
        EXPECT_EQ(form->LabelFrom->text(), QStringLiteral("Аптека №5 <apteka5@example.ru>"));
        EXPECT_FALSE(form->LabelDate->text().isEmpty());
        QStringList tabs;
        for (int t = 0; t < form->tabsetMailView->count(); ++t)
            tabs << form->tabsetMailView->tabText(t);
        if (c.tabs.isEmpty()) {
            EXPECT_TRUE(form->tabsetMailView->isHidden());
        } else {
            EXPECT_FALSE(form->tabsetMailView->isHidden());
            EXPECT_EQ(tabs, c.tabs);
            EXPECT_EQ(form->tabsetMailView->tabText(form->tabsetMailView->currentIndex()), c.current);
        }
        QStringList items;
        // An entry has two lines, the file name and the size; only the name is compared here.
        for (int t = 0; t < form->lvMessageParts->topLevelItemCount(); ++t)
            items << form->lvMessageParts->topLevelItem(t)->text(0).section(u'\n', 0, 0);
        EXPECT_EQ(items, c.items);
        EXPECT_EQ(form->lvMessageParts->isHidden(), c.items.isEmpty());
        EXPECT_EQ(form->WebBrowser->isHidden(), !c.html);
        // The text view is checked only where it is the one on show.
        if (!c.html) {
            EXPECT_EQ(form->memoEmail->toPlainText(), c.text);
        }
    }

    // The third message: its tabs show their parts.
    ASSERT_TRUE(locate(ids.at(2)));
    form->OpenMessageINWin();
    EXPECT_TRUE(form->WebBrowser->toPlainText().contains(QStringLiteral("Жирный")));
    // Tab 3 is notes.TXT. Switching to it hides the HTML view, and the attachment's CR LF appears
    // as a single line break.
    form->tabsetMailView->setCurrentIndex(3);
    EXPECT_TRUE(form->WebBrowser->isHidden());
    EXPECT_EQ(form->memoEmail->toPlainText(), QStringLiteral("line one\n"));
    form->tabsetMailView->setCurrentIndex(2);
    EXPECT_EQ(form->memoEmail->toPlainText(), QStringLiteral("Ещё"));
    // The entry shows its two lines separated by a plain line feed, while the data kept with it
    // uses CR LF. ProposedPartName() takes the kept string, drops the size line and adds the
    // extension: "packagedata" with "4 bytes" becomes "packagedata.zip".
    QTreeWidgetItem *package = form->lvMessageParts->topLevelItem(2);
    EXPECT_EQ(package->text(0), QStringLiteral("packagedata\n4 bytes"));
    EXPECT_EQ(package->data(0, Qt::UserRole + 1).toString(), QStringLiteral("packagedata\r\n4 bytes"));
    EXPECT_EQ(TMailDispatcherForm::ProposedPartName(package->data(0, Qt::UserRole + 1).toString()),
              QStringLiteral("packagedata.zip"));
    // packagedata has no extension and counts as a zip file; other names give their own extension
    // in lower case, so "Отчёт.PDF" gives "pdf".
    EXPECT_EQ(TMailDispatcherForm::PartIconExtension(QStringLiteral("packagedata")), QStringLiteral("zip"));
    EXPECT_EQ(TMailDispatcherForm::PartIconExtension(QStringLiteral("Отчёт.PDF")), QStringLiteral("pdf"));

    // Saving a part proposes its name and writes its bytes.
    const QString out = tmp.file(QStringLiteral("part.zip"));
    QString proposed;
    TMailDispatcherForm::SaveFileHook = [&](QWidget *, const QString &title, const QString &, const QString &,
                                            const QString &name) {
        EXPECT_EQ(title, QStringLiteral("Сохранить прикрепленный файл как..."));
        proposed = name;
        return out;
    };
    // The save command works on the current entry of the parts list, so the entry is made current
    // first.
    form->lvMessageParts->setCurrentItem(package);
    form->SavePartExecute();
    EXPECT_EQ(proposed, QStringLiteral("packagedata.zip"));
    QFile written(out);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArrayLiteral("PK\x05\x06"));
}

// Shows a page with two images, one inside the message and one on a web server. The first must
// appear; the second, a local file and any temporary file must not be touched.
TEST_F(MailDispatcherTest, InlineImagesComeFromTheMessageWithoutNetworkOrFiles)
{
    // A server the page points at; nothing may connect to it.
    QTcpServer web;
    // The server only listens. A connection attempt would stay queued, and the checks at the end
    // would find it.
    ASSERT_TRUE(web.listen(QHostAddress::LocalHost));
    const QString remote = QStringLiteral("http://127.0.0.1:%1/track.png").arg(web.serverPort());
    // The unusual size of 4 by 3 identifies the picture when it is read back from the document.
    QImage red(4, 3, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");

    kw::test::TempDir privateTmp;
    // The variable belongs to the whole process, so its old value is kept and put back at the end.
    // Until then a temporary file written by the view would land in this empty folder and be
    // noticed.
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(privateTmp.path()));

    TTolmarMessage m;
    m.Subject = QStringLiteral("С картинкой");
    // The page refers to the image by its content id, written without the angle brackets that the
    // attachment has around it. The attachment's file name, with its parent folders, plays no part
    // in finding it.
    m.MessageParts = {
        kw::inet::TMimePart::Text({QStringLiteral("<p>Логотип: <img src=\"cid:logo@kavit\"> и <img src=\"%1\"></p>")
                                       .arg(remote)},
                                  QStringLiteral("text/html")),
        kw::inet::TMimePart::Attachment(QStringLiteral("../../logo.png"), png, QStringLiteral("image/png"),
                                        QStringLiteral("<logo@kavit>"))};
    const int id = receive(m);
    openWindow();
    ASSERT_TRUE(locate(id));
    form->OpenMessageINWin();
    ASSERT_FALSE(form->WebBrowser->isHidden());
    // Laying out and drawing the page makes the browser ask for its images, and the event
    // processing after that gives a delayed request the chance to start.
    form->WebBrowser->document()->adjustSize();
    form->WebBrowser->grab();
    QCoreApplication::processEvents();

    const QVariant image =
        form->WebBrowser->document()->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("cid:logo@kavit")));
    ASSERT_TRUE(image.canConvert<QImage>());
    EXPECT_EQ(image.value<QImage>().size(), QSize(4, 3));
    // Shows that the browser did ask for the picture in the ordinary way; otherwise the checks
    // below could pass without a single request having been made.
    EXPECT_TRUE(form->WebBrowser->RequestedResources.contains(QUrl(QStringLiteral("cid:logo@kavit"))));
    // Addresses other than the message's own parts give an empty result, whether they name a web
    // server or a local file.
    EXPECT_TRUE(
        form->WebBrowser->loadResource(QTextDocument::ImageResource, QUrl(remote)).isNull());
    EXPECT_TRUE(form->WebBrowser->loadResource(QTextDocument::ImageResource,
                                               QUrl::fromLocalFile(QStringLiteral("/etc/hostname")))
                    .isNull());
    // A timeout of 0 looks for a waiting connection without blocking.
    EXPECT_FALSE(web.waitForNewConnection(0));
    EXPECT_FALSE(web.hasPendingConnections());
    EXPECT_TRUE(QDir(privateTmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

    // A null value means that the variable was not set before; it is then removed again, as
    // setting it to an empty string would not be the same.
    if (savedTmp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", savedTmp);
}

// Opens attachments and looks at the files written for them: their names, folder, permissions and
// content. Folder parts in an attachment's name must not decide where the file goes.
TEST_F(MailDispatcherTest, OpeningAPartWritesAPrivateNonExecutableFileUnderItsLastNameComponent)
{
    TTolmarMessage m;
    m.Subject = QStringLiteral("Вложения");
    // The text part becomes the message's own text, so the parts list holds two entries: 0 is the
    // script and 1 the package.
    m.MessageParts = {kw::inet::TMimePart::Text({QStringLiteral("См. вложения")}),
                      kw::inet::TMimePart::Attachment(QStringLiteral("../../evil.sh"), QByteArrayLiteral("#!/bin/sh\n")),
                      kw::inet::TMimePart::Attachment(QStringLiteral("packagedata"), QByteArrayLiteral("PK\x05\x06"))};
    const int id = receive(m);
    openWindow();
    ASSERT_TRUE(locate(id));
    form->OpenMessageINWin();
    ASSERT_EQ(form->lvMessageParts->topLevelItemCount(), 2);

    QStringList opened;
    // Records the path instead of handing the file to another program.
    TMailDispatcherForm::OpenFileHook = [&](const QString &file) { opened << file; };
    // A file name is the last component of the part's name with at least eight upper-case
    // hexadecimal digits put before the extension. The package is opened twice to show that a
    // second opening gets a new file and does not overwrite the first.
    const struct
    {
        int item;
        QString pattern;
        QByteArray bytes;
    } cases[] = {
        {0, QStringLiteral("^evil\\.[0-9A-F]{8,}\\.sh$"), QByteArrayLiteral("#!/bin/sh\n")},
        {1, QStringLiteral("^packagedata\\.[0-9A-F]{8,}\\.zip$"), QByteArrayLiteral("PK\x05\x06")},
        {1, QStringLiteral("^packagedata\\.[0-9A-F]{8,}\\.zip$"), QByteArrayLiteral("PK\x05\x06")},
    };
    for (const auto &c : cases) {
        form->lvMessageParts->setCurrentItem(form->lvMessageParts->topLevelItem(c.item));
        form->OpenPartExecute();
    }
    ASSERT_EQ(opened.size(), 3);
    EXPECT_NE(opened.at(1), opened.at(2));
    const QString folder = TMailDispatcherForm::OpenedPartsFolder();
    struct stat st {};
    // lstat() looks at the entry itself, so a symbolic link standing in for the folder would not
    // pass as one. The mask keeps the permission bits, and 0700 leaves access to the owner alone.
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (int i = 0; i < 3; ++i) {
        const QFileInfo info(opened.at(i));
        // "../../evil.sh" ended up directly in the private folder, so its parent steps were
        // dropped.
        EXPECT_EQ(info.absolutePath(), QFileInfo(folder).absoluteFilePath());
        EXPECT_TRUE(QRegularExpression(cases[i].pattern).match(info.fileName()).hasMatch())
            << info.fileName().toStdString();
        // The script can be read but not run, and neither the group nor other users may read it.
        EXPECT_FALSE(info.isExecutable());
        EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFileDevice::Permissions());
        QFile f(opened.at(i));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), cases[i].bytes);
    }
}

// --- Wiring --------------------------------------------------------------------------------

TEST_F(MailDispatcherTest, MailCommandBringsTheOneWindowForwardAndTheJournalBelongsToIt)
{
    // Installing registers the commands but creates no window; the first run of the command does
    // that.
    InstallMailWindows();
    EXPECT_EQ(MailDispatcherForm(), nullptr);
    ASSERT_TRUE(RunFrameCommand(QStringLiteral("ActionMailDispatcher")));
    form = MailDispatcherForm();
    ASSERT_NE(form.data(), nullptr);
    EXPECT_TRUE(form->isVisible());
    // The second run finds the existing window and brings it forward, and the count below confirms
    // that no other was made.
    ASSERT_TRUE(RunFrameCommand(QStringLiteral("ActionMailDispatcher")));
    EXPECT_EQ(MailDispatcherForm(), form.data());
    int windows = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        windows += qobject_cast<TMailDispatcherForm *>(w) != nullptr;
    EXPECT_EQ(windows, 1);

    // The invisible window never takes the reference.
    second = TMailDispatcherForm::CreateInvisible(nullptr);
    EXPECT_EQ(MailDispatcherForm(), form.data());
    form->ShowMailLogExecute();
    TLogForm *log = TLogForm::Instance();
    ASSERT_NE(log, nullptr);
    // The journal is a child of the dispatcher window and is therefore destroyed together with it.
    EXPECT_EQ(log->parentWidget(), form.data());
    delete form.data();
    EXPECT_EQ(MailDispatcherForm(), nullptr);
    // The commands and the source of the journal's owner are registered globally, so they are
    // taken back here for the tests that follow.
    UnregisterFrameCommand(QStringLiteral("ActionMailDispatcher"));
    UnregisterFrameCommand(QStringLiteral("ActionCreateQueryPackets"));
    UnregisterFrameCommand(QStringLiteral("ActionSyncState"));
    SetLogFormOwnerSource({});
}

// The workstation's own permission matters only while selective dispatch is on; with it off,
// dispatch stays enabled even where the permission is missing.
TEST_F(MailDispatcherTest, DispatchIsDisabledWhenSelectiveDispatchIsOnAndThisWorkstationMayNot)
{
    struct Case
    {
        bool selective, may, enabled;
    };
    for (const Case c : {Case{false, false, true}, Case{true, false, false}, Case{true, true, true}}) {
        dm->SetDispatchMailSelectively(c.selective);
        AppIniFile()->SetCanDispatchMail(c.may);
        // A new window is made for each case after both settings are in place, so each one starts
        // from the values of its own case.
        auto *w = new TMailDispatcherForm(nullptr);
        EXPECT_EQ(w->actn_dispatchmail->isEnabled(), c.enabled) << c.selective << c.may;
        delete w;
    }
}

} // namespace

// --- The refresh by the database's mail event --------------------------------------------

namespace {

// Runs the window against a real Firebird server, so that two attachments can use one database and
// the server's events pass between them. One server process is shared by the suite, and the test
// creates its database on it.
class MailDispatcherServerTest : public kw::test::TempDirTest
{
protected:
    // A failure to start is kept in startError with the pointer left null, and SetUp then fails
    // the test with that reason.
    static void SetUpTestSuite()
    {
        server = new kw::test::FirebirdServer;
        if (!server->start()) {
            startError = server->errorString();
            delete server;
            server = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(server, nullptr) << startError.toStdString();
        savedFormats = kw::FormatSettings::global();
        // Points the settings at a program in the temporary folder. Freeing the settings object
        // afterwards makes the next AppIniFile() open the file that belongs to the new name.
        SetProgramFileNameForSettings(kw::test::portableProgram(tmp.file(QStringLiteral("prog"))));
        FreeAppIniFile();
        apptest::resetHooks();
        // Error messages are collected instead of shown, since a modal box would stop the test.
        TDMHooks::ErrorBox = [this](const QString &m) { errors << m; };
    }
    void TearDown() override
    {
        // The window uses the data module, so it is deleted first. The hooks are reset after both
        // are gone, because ErrorBox refers to this fixture.
        delete form.data();
        dm.reset();
        CloseHints();
        apptest::resetHooks();
        FreeAppIniFile();
        SetProgramFileNameForSettings(QString());
        kw::FormatSettings::setGlobal(savedFormats);
    }

    static kw::test::FirebirdServer *server;
    static QString startError;
    kw::FormatSettings savedFormats;
    std::unique_ptr<TDM> dm;
    QPointer<TMailDispatcherForm> form;
    QStringList errors;
};
kw::test::FirebirdServer *MailDispatcherServerTest::server = nullptr;
QString MailDispatcherServerTest::startError;

// One attachment belongs to the program and `other` plays a second workstation. A message stored
// by the second must bring the open window up to date without any call from the test.
TEST_F(MailDispatcherServerTest, MailStoredByAnotherAttachmentRefreshesTheOpenWindow)
{
    const QString name = server->createDatabase(QStringLiteral("dispatcher.fdb"));
    kw::fb::Database other;
    server->configure(other, name);
    other.open();
    // The subscriber number and the database version are written before the data module opens the
    // database.
    apptest::exec(other, QStringLiteral("update db_vars set my_id = 1001, db_version = 3"));
    dm = std::make_unique<TDM>();
    // The module's connection is pointed at the same database as `other`, so events caused there
    // can reach it.
    server->configure(*dm->DB, name);
    dm->DB->open();
    ASSERT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    AppIniFile()->SetAutoFetch(false);
    ASSERT_NE(EnsureTolmarMail(), nullptr);

    form = new TMailDispatcherForm(nullptr);
    form->show();
    EXPECT_EQ(form->NodeData(form->GetNode(1, 0))->Total, 0);
    // Created after the window is shown, so the refresh on opening is not counted.
    QSignalSpy refreshed(form.data(), &TMailDispatcherForm::refreshed);

    apptest::exec(other, QStringLiteral("insert into mail_messages (folder_type, msg_type, subject) values (1, "
                                        "(select id from mail_message_types where char_code = 'U'), 'С сервера')"));
    // Firebird sends events after the commit and delivers them asynchronously. wait() runs the
    // event loop until the refresh comes and gives up after 20 seconds.
    ASSERT_TRUE(refreshed.wait(20000));
    EXPECT_EQ(form->NodeData(form->GetNode(1, 0))->Total, 1);
    // The insert gives no value for readed, and such a message counts as unread.
    EXPECT_EQ(form->NodeData(form->GetNode(1, 0))->Unread, 1);
    EXPECT_EQ(columnValues(*form->datasetMainMail, QStringLiteral("SUBJECT")),
              QStringList{QStringLiteral("С сервера")});

    // A hidden window does not refresh.
    form->hide();
    refreshed.clear();
    // Waits for the data module's own signal, which shows that the event did arrive. Without it, a
    // count of 0 could simply mean that the check came too early.
    QSignalSpy mail(dm.get(), &TDM::mailChanged);
    apptest::exec(other, QStringLiteral("insert into mail_messages (folder_type, msg_type, subject) values (1, "
                                        "(select id from mail_message_types where char_code = 'U'), 'Ещё')"));
    ASSERT_TRUE(mail.wait(20000));
    EXPECT_EQ(refreshed.count(), 0);
}

} // namespace
