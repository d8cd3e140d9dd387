// "Запрос на обновление данных": the remembered kind of request, the enabling of
// the counterparty's picker, the refusal without a counterparty, and the
// requests the window posts (to the server, to the own organisation, to all)
// with the box that reports them; the main window's command opens it.

#include "ExchangeWindowsFixture.h"

#include "app/FrameCommandsUnit.h"
#include "app/tmIniUnit.h"
#include "mail/CreatePacketRequestUnit.h"
#include "mail/MailWindowsInstall.h"
#include "mail/TolmarMailPackage.h"
#include "platform/widgets/ComboEdit.h"
#include "refbooks/kwRefElementUnit.h"

#include <QPushButton>
#include <QRadioButton>

using kw::widgets::pushModalAnswer;
using mailwin::messageBox;

namespace {

// Drives the request window the way a user does and reads the effects back from the ini file and
// the outbox. Most tests queue their answers with pushModalAnswer before making the call that
// opens a modal dialog, because that call does not return until the dialog is closed. Answers are
// used in the order they were queued, so the request window's answer goes in before that of the
// message box. The first test needs no queue: it builds the form directly and never runs it as a
// dialog.
class PacketRequestWindowTest : public mailwin::ExchangeWindowsTest
{
protected:
    // The default -1 lies outside the values the tests expect to be written (0, 1 and 2), so a
    // missing key cannot pass for a saved kind.
    int savedKind() { return AppIniFile()->ReadInteger(QStringLiteral("TCreatePacketRequestForm"), QStringLiteral("checktype"), -1); }

    // Queues the answer for the request window: Choose picks the kind (and the
    // counterparty), then "OK" is pressed; when the window stays open after it,
    // Stayed is set and "Отмена" closes it.
    void answerRequest(std::function<void(TCreatePacketRequestForm *)> Choose, bool *Stayed = nullptr)
    {
        // Captures by value because the lambda runs after answerRequest has returned. Stayed is
        // copied as a pointer, so the flag it points to must live until the dialog has closed.
        pushModalAnswer([=](QDialog *d) {
            auto *f = qobject_cast<TCreatePacketRequestForm *>(d);
            ASSERT_TRUE(f) << d->metaObject()->className();
            Choose(f);
            f->BitBtn1->click();
            // click() runs the button's handler before returning, so a window still visible here
            // has refused the "OK".
            if (f->isVisible()) {
                if (Stayed)
                    *Stayed = true;
                // Without this the modal call would never return and the test would hang.
                f->BitBtn2->click();
            }
        });
    }
};

// The written values are 0 for all, 1 for the server and 2 for one counterparty. On opening, a
// missing value and 1 give the server option, while 0, 2 and the unknown 7 give the counterparty
// option. No button is pressed, so the choice is saved without "OK".
TEST_F(PacketRequestWindowTest, RemembersTheKindButNeverPreselectsAll)
{
    const struct
    {
        int saved;           // -1: nothing saved yet
        bool serverChosen;   // the option preselected when the window opens
        const char *choose;  // what the user picks before closing
        int written;
    } cases[] = {
        {-1, true, "one", 2}, {1, true, "all", 0}, {0, false, "server", 1}, {2, false, "one", 2}, {7, false, "all", 0},
    };
    const QString section = QStringLiteral("TCreatePacketRequestForm");
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "saved " << c.saved << " choose " << c.choose);
        // Erasing the section clears what the previous case wrote; otherwise the form would not
        // see a missing key.
        if (c.saved < 0)
            AppIniFile()->EraseSection(section);
        else
            AppIniFile()->WriteInteger(section, QStringLiteral("checktype"), c.saved);
        {
            // The inner block destroys the form before savedKind() is read, so a value written as
            // late as its destruction is still seen.
            TCreatePacketRequestForm form;
            EXPECT_EQ(form.windowTitle(), QStringLiteral("Запрос на обновление данных"));
            EXPECT_EQ(form.CheckOnlyTolmar->isChecked(), c.serverChosen);
            EXPECT_EQ(form.CheckOneAgent->isChecked(), !c.serverChosen);
            EXPECT_FALSE(form.CheckAllAgents->isChecked());
            // The picker is usable only with the counterparty option.
            EXPECT_EQ(form.EditSubscriber->isEnabled(), !c.serverChosen);
            EXPECT_EQ(form.LabSubscriber->isEnabled(), !c.serverChosen);
            const QString choose = QString::fromLatin1(c.choose);
            QRadioButton *pick = choose == QLatin1String("one")      ? form.CheckOneAgent
                                 : choose == QLatin1String("server") ? form.CheckOnlyTolmar
                                                                     : form.CheckAllAgents;
            // The case that saves 2 and picks "one" clicks an option that is already checked, and
            // the picker must stay enabled.
            pick->click();
            EXPECT_EQ(form.EditSubscriber->isEnabled(), pick == form.CheckOneAgent);
            EXPECT_EQ(form.LabSubscriber->isEnabled(), pick == form.CheckOneAgent);
        }
        EXPECT_EQ(savedKind(), c.written);
    }
    // "checktype" 0 reopens with the counterparty option.
    AppIniFile()->WriteInteger(section, QStringLiteral("checktype"), 0);
    TCreatePacketRequestForm again;
    EXPECT_TRUE(again.CheckOneAgent->isChecked());
}

// The result is false because the window is finally closed with "Отмена"; stayed proves that "OK"
// was tried first and did not close it.
TEST_F(PacketRequestWindowTest, ACounterpartyRequestWithoutACounterpartyKeepsTheWindowOpen)
{
    bool stayed = false;
    QStringList shown;
    // Only the option is chosen and SetID is not called, so the counterparty stays empty.
    answerRequest([](TCreatePacketRequestForm *f) { f->CheckOneAgent->click(); }, &stayed);
    pushModalAnswer(messageBox(&shown));
    EXPECT_FALSE(ShowCreatePacketRequestForm());
    EXPECT_TRUE(stayed);
    EXPECT_EQ(shown, QStringList{QStringLiteral("!|Укажите контрагента или выберите другой тип передачи")});
    EXPECT_TRUE(outbox().isEmpty());
}

// The cases share one database, so the outbox grows from case to case and each compares only the
// rows added by its own run.
TEST_F(PacketRequestWindowTest, PostsRequestsAndReportsTheOutcome)
{
    // Records 77 as the confirmed point for the server, subscriber 0; the end of the test expects
    // it back as LastSID.
    dm->SavePackageSyncTime(QStringLiteral("XW"), sttConfirmed, TDateTime(45000.0), 77, 0);
    const QString done = QStringLiteral("!|Запросы сформированы и сохранены в исходящей почте.");
    const struct
    {
        const char *what;
        std::function<void(TCreatePacketRequestForm *)> choose;
        QStringList shown;
        QStringList posted;  // new outbox rows
    } cases[] = {
        {"the server",
         [](TCreatePacketRequestForm *f) { f->CheckOnlyTolmar->click(); },
         {done},
         {QStringLiteral("XWR Kavit Server <server@kavit.example>")}},
        {"the own organisation",
         [](TCreatePacketRequestForm *f) {
             f->CheckOneAgent->click();
             f->SubscriberElement()->SetID(QStringLiteral("1001"));
         },
         {QStringLiteral("!|Ошибка: Нельзя послать пакет самому себе")},
         {}},
        {"a pharmacy",
         [](TCreatePacketRequestForm *f) {
             f->CheckOneAgent->click();
             f->SubscriberElement()->SetID(QStringLiteral("1003"));
         },
         {done},
         {QStringLiteral("RWR Аптека №7 <apteka7@example.ru>")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The count taken here is the offset of the new rows. Before the pharmacy case it is 1,
        // since the server case posted one row and the own organisation none, so mid(1) leaves
        // just the pharmacy's row.
        const QStringList before = outbox();
        QStringList shown;
        answerRequest(c.choose);
        pushModalAnswer(messageBox(&shown));
        // True also for the own organisation, where nothing is posted: the result tells that the
        // window was accepted, and the failure is reported through the box alone.
        EXPECT_TRUE(ShowCreatePacketRequestForm());
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(outbox().mid(before.size()), c.posted);
    }
    // The server's request starts at the point the server confirmed.
    TTolmarMailPackage request;
    // The first case posted the only XWR message, so min(id) finds the server's request.
    const kw::Variant id = apptest::value(
        *other, QStringLiteral("select min(id) from mail_messages where folder_type = 3 and msg_code = 'XWR'"));
    TTolmarMessage m;
    ASSERT_TRUE(store->GetMessageById(int(id.toInt64()), m));
    request.LoadFromMessage(m);
    EXPECT_EQ(request.LastSID(), 77);
}

TEST_F(PacketRequestWindowTest, AllAsksEveryEnabledPharmacyAndTheServer)
{
    QStringList shown;
    answerRequest([](TCreatePacketRequestForm *f) { f->CheckAllAgents->click(); });
    pushModalAnswer(messageBox(&shown));
    EXPECT_TRUE(ShowCreatePacketRequestForm());
    EXPECT_EQ(shown, QStringList{QStringLiteral("!|Запросы сформированы и сохранены в исходящей почте.")});
    QStringList posted = outbox();
    // Sorting keeps the check independent of the order in which the requests are posted.
    posted.sort();
    EXPECT_EQ(posted, (QStringList{QStringLiteral("RWR Аптека №5 <apteka5@example.ru>"),
                                   QStringLiteral("RWR Аптека №7 <apteka7@example.ru>"),
                                   QStringLiteral("XWR Kavit Server <server@kavit.example>")}));
}

// The command reports true even though the window it opened was cancelled, so the empty outbox is
// what proves that nothing was sent.
TEST_F(PacketRequestWindowTest, CancelPostsNothingAndTheMainWindowCommandOpensIt)
{
    InstallMailWindows();
    pushModalAnswer([](QDialog *d) {
        auto *f = qobject_cast<TCreatePacketRequestForm *>(d);
        ASSERT_TRUE(f) << d->metaObject()->className();
        f->BitBtn2->click();
    });
    EXPECT_TRUE(RunFrameCommand(QStringLiteral("ActionCreateQueryPackets")));
    EXPECT_TRUE(outbox().isEmpty());
    // Frame commands are registered by name outside the fixture, so they are removed here to keep
    // them from reaching later tests.
    UnregisterFrameCommand(QStringLiteral("ActionCreateQueryPackets"));
    UnregisterFrameCommand(QStringLiteral("ActionSyncState"));
}

} // namespace
