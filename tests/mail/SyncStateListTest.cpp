// "Статус синхронизации": one row per enabled partner and direction, the server's
// rows, the acknowledgement mark, the date of the last mail with the partner, and
// the column titles; read-only; the main window's command opens it.

#include "ExchangeWindowsFixture.h"

#include "app/FrameCommandsUnit.h"
#include "grids/kwDBGrid.h"
#include "mail/MailWindowsInstall.h"
#include "mail/tmSpravSyncStateUnit.h"
#include "platform/dataset/Fields.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/rtl/Format.h"

#include <QAction>
#include <map>

namespace {

// Fixture for the synchronisation status list. SetUp fills the sync and mail_messages tables
// through `other`, with rows chosen so that each rule of the list shows in at least one expected
// line. The tests then read those rows through the form's own table, run the selects of the
// separate roles directly on the same schema, and open the form by its main window command.
class SyncStateListTest : public mailwin::ExchangeWindowsTest
{
protected:
    void SetUp() override
    {
        // The base class goes first: addSync and addMail write through `other`, which nothing in
        // this class sets up.
        ExchangeWindowsTest::SetUp();
        // id_org, type, sent point, acknowledged point
        addSync(1002, "WR", 120, 100);
        // Equal points give "Да" in the acknowledged column, while the row above, with 120 sent
        // and 100 acknowledged, gives "Нет".
        addSync(1002, "RW", 55, 55);
        addSync(1003, "WR", 10, 10);
        addSync(1005, "WR", 9, 1);   // disabled: never listed
        addSync(0, "XW", 300, 300);  // the server
        // The server lags here, 30 of 40, so this direction reads "Нет". No mail created for the
        // server is added below, so its last message stays empty as well.
        addSync(0, "WX", 40, 30);
        // Mail with pharmacy 5 (and none with pharmacy 7) and with the server.
        addMail(1, QStringLiteral("\"Аптека №5\" <apteka5@example.ru>"), QString(), "2026-03-01 10:00:00", nullptr);
        // The later of the two received mails must win, although it lies in another folder type:
        // the incoming row of pharmacy 5 expects 2026-03-05 11:30.
        addMail(2, QStringLiteral("\"Аптека №5\" <apteka5@example.ru>"), QString(), "2026-03-05 11:30:00", nullptr);
        // Outgoing mail is matched by recipients and dated by its creation, which gives the
        // outgoing row 2026-03-07 09:15.
        addMail(3, QString(), QStringLiteral("\"Аптека №5\" <apteka5@example.ru>"), nullptr, "2026-03-07 09:15:00");
        // A near miss: this address only begins like that of pharmacy 5 and its date is the
        // latest. A loose match on the address would turn the expected 2026-03-07 into 2026-03-09.
        addMail(4, QString(), QStringLiteral("Other <apteka55@example.ru>"), nullptr, "2026-03-09 09:15:00");
        addMail(1, QStringLiteral("Kavit Server <server@kavit.example>"), QString(), "2026-02-20 08:00:00", nullptr);
    }
    // An `org` of 0 is stored as a null id_org, which is how the server's rows are kept; the list
    // shows them with id 0 again. Both times are fixed, so rows differ only in type, partner and
    // points.
    void addSync(qint64 org, const char *type, qint64 sent, qint64 acked)
    {
        apptest::exec(*other,
                      QStringLiteral("insert into sync (package_type, id_org, sync_sid, sync_time, ack_sync_sid, "
                                     "ack_sync_time) values (?, ?, ?, '2026-01-10 12:00:00', ?, '2026-01-09 12:00:00')"),
                      {QString::fromLatin1(type), org == 0 ? kw::Variant::null() : kw::Variant(org), sent, acked});
    }
    // A null `received` or `created` becomes a database NULL. Incoming mail sets only the first
    // and outgoing only the second, so a select reading the wrong date column would find nothing.
    void addMail(int folder, const QString &senders, const QString &recipients, const char *received,
                 const char *created)
    {
        apptest::exec(*other,
                      QStringLiteral("insert into mail_messages (folder_type, senders, recipients, received, created) "
                                     "values (?, ?, ?, ?, ?)"),
                      {folder, senders, recipients,
                       received ? kw::Variant(QString::fromLatin1(received)) : kw::Variant::null(),
                       created ? kw::Variant(QString::fromLatin1(created)) : kw::Variant::null()});
    }
};

TEST_F(SyncStateListTest, ListsEveryEnabledPartnerPerDirection)
{
    auto *form = new TSpravSyncStateForm(nullptr);
    // Called by hand after the constructor; the title, columns, actions and table are examined
    // only after it.
    form->AfterConstruction();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Статус синхронизации"));
    QStringList titles;
    for (int i = 0; i < form->Grid->Columns().Count(); ++i)
        titles << form->Grid->Columns()[i]->Title.Caption;
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Организация"), QStringLiteral("Email"),
                                   QStringLiteral("Направление синхронизации"), QStringLiteral("Подтверждено"),
                                   QStringLiteral("Дата последней синхронизации"), QStringLiteral("Точка сихр-ции"),
                                   QStringLiteral("Дата подтвержденной синхронизации"),
                                   QStringLiteral("Подтвержденная точка синхр-ции"),
                                   QStringLiteral("Посл. сообщение")}));
    // Nothing to add, change or delete.
    EXPECT_FALSE(form->ActionAdd->isEnabled());
    EXPECT_FALSE(form->ActionUpdate->isEnabled());
    EXPECT_FALSE(form->ActionDelete->isEnabled());

    // "id|name|mail|direction|acknowledged|sent point|last message" per row.
    QStringList rows;
    TFbDataSet *t = form->Table;
    // Walks the form's own data set, so the test sees what the form loaded and not a second query.
    for (t->First(); !t->Eof(); t->Next()) {
        const TField &last = t->FieldByName(QStringLiteral("last_message"));
        // Text values are trimmed, so blanks padding them to a common width do not affect the
        // comparison.
        rows << QStringList{t->FieldByName(QStringLiteral("id")).AsString(),
                            t->FieldByName(QStringLiteral("name")).AsString().trimmed(),
                            t->FieldByName(QStringLiteral("tolmar_mail")).AsString(),
                            t->FieldByName(QStringLiteral("UpdateKind")).AsString().trimmed(),
                            t->FieldByName(QStringLiteral("NotAck")).AsString().trimmed(),
                            t->FieldByName(QStringLiteral("sync_sid")).AsString(),
                            last.IsNull() ? QStringLiteral("-")
                                          : kw::formatDateTime(u"yyyy-mm-dd hh:nn", last.AsDateTime())}
                    .join(u'|');
    }
    // Sorting makes the comparison independent of the order the select returns, so this test says
    // nothing about row order.
    rows.sort();
    EXPECT_EQ(rows, (QStringList{
                        QStringLiteral("0|Kavit Сервер|server@kavit.example|Мы -> Сервер|Нет|40|-"),
                        QStringLiteral("0|Kavit Сервер|server@kavit.example|Сервер -> Мы|Да|300|2026-02-20 08:00"),
                        QStringLiteral("1002|Аптека №5|apteka5@example.ru|Мы -> Розница|Нет|120|2026-03-07 09:15"),
                        QStringLiteral("1002|Аптека №5|apteka5@example.ru|Розница -> Мы|Да|55|2026-03-05 11:30"),
                        QStringLiteral("1003|Аптека №7|apteka7@example.ru|Мы -> Розница|Да|10|-"),
                    }));
    delete form;
}

TEST_F(SyncStateListTest, EachRoleHasItsOwnSelect)
{
    // The wholesaler's select is the element's; the others name their partners by role.
    EXPECT_EQ(TSpravElementSyncState().SQLText(), SyncStateSQL(2));
    // Each role is recognised by a fragment found in its text. Role 3 has a first branch that can
    // return no rows (1=0), and role 4 has no select at all, only an empty string, which is why
    // the loop below stops at 3.
    EXPECT_TRUE(SyncStateSQL(0).contains(QStringLiteral("'Remote MGR -> Мы'")));
    EXPECT_TRUE(SyncStateSQL(1).contains(QStringLiteral("when 'WR' then 'Поставщик -> Мы'")));
    EXPECT_TRUE(SyncStateSQL(3).contains(QStringLiteral("where 1=0 union")));
    EXPECT_TRUE(SyncStateSQL(4).isEmpty());
    // Every select runs on the schema and gives the same columns.
    for (int role : {0, 1, 2, 3}) {
        SCOPED_TRACE(role);
        // A read transaction for each role, so one select cannot affect the next. The query is
        // closed before its transaction is committed.
        kw::fb::Transaction tr(other.get(), {QStringLiteral("read"), QStringLiteral("read_committed")});
        kw::fb::Query q(other.get(), &tr);
        tr.start();
        q.setSQL(SyncStateSQL(role));
        // A select that does not run ends the test here, since the field checks below need an
        // executed query.
        ASSERT_NO_THROW(q.execQuery());
        for (const char *f : {"ID", "NAME", "TOLMAR_MAIL", "UPDATEKIND", "SYNC_TIME", "SYNC_SID", "ACK_SYNC_TIME",
                              "ACK_SYNC_SID", "NOTACK", "LAST_MESSAGE"})
            EXPECT_GE(q.fieldIndex(QString::fromLatin1(f)), 0) << f;
        q.close();
        tr.commit();
    }
}

TEST_F(SyncStateListTest, TheMainWindowCommandOpensTheList)
{
    InstallMailWindows();
    EXPECT_TRUE(RunFrameCommand(QStringLiteral("ActionSyncState")));
    TSpravSyncStateForm *open = nullptr;
    // The command hands back no form, so the visible one is looked for among the application's
    // top-level windows.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *f = qobject_cast<TSpravSyncStateForm *>(w); f && f->isVisible())
            open = f;
    ASSERT_NE(open, nullptr);
    EXPECT_GT(open->Table->RecordCount(), 0);
    // Takes the commands out of the shared registry again, so that tests running later in the same
    // process do not find them.
    UnregisterFrameCommand(QStringLiteral("ActionCreateQueryPackets"));
    UnregisterFrameCommand(QStringLiteral("ActionSyncState"));
}

} // namespace
