// The settings window "Установки".
#include "DMTestSupport.h"

#include "app/ExchangeTypes.h"
#include "app/FrameCommandsUnit.h"
#include "app/tmDBTimersUnit.h"
#include "app/tmParamProgUnit.h"
#include "core/CheckBDEUnit.h"
#include "core/kwAdminRight.h"
#include "core/kwCryptUnit.h"
#include "core/kwShowHintUnit.h"
#include "grids/kwDBGrid.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/widgets/ComboEdit.h"
#include "platform/widgets/Dialogs.h"
#include "support/QStringPrint.h"
#include "support/WholeTexts.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QApplication>
#include <QKeyEvent>
#include <QTreeWidget>

using namespace apptest;

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so a comparison of two
// snapshots does not tell a missing file from an empty one.
QByteArray fileBytes(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole content of the file. A failed ASSERT leaves only this helper, so the calling
// test is marked as failed but still runs on.
void writeFile(const QString &name, const QByteArray &bytes)
{
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Lists the texts in stack order, so the callers read the highest index with last(). Null items
// are skipped, which means the list can be shorter than AlertStack().Count().
QStringList alertTexts()
{
    QStringList out;
    for (int i = 0; i < AlertStack().Count(); ++i)
        if (TDesktopAlert *a = AlertStack().Item(i))
            out << a->MessageText();
    return out;
}

// The text of every label of a dialog.
QString dialogText(QDialog *d)
{
    // findChildren searches the whole widget tree below the dialog, so labels nested in panels are
    // found as well.
    QStringList out;
    for (QLabel *l : d->findChildren<QLabel *>())
        out << l->text();
    return out.join('\n');
}

// Types the text as a user would, one key at a time (any alphabet).
void typeText(QWidget *w, const QString &text)
{
    for (QChar c : text) {
        // The key code is 0 and the character travels as the event's text, which is what a line
        // edit inserts; this is why Cyrillic works without a key for each letter. Events of this
        // kind make a line edit emit textEdited, which setText does not, and they pass its
        // validator one character at a time.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

// Answers the save question with "Да" (or the given result).
void answerSaveQuestion(int result = mrOk) { kw::widgets::pushModalResult(result); }

}  // namespace

// Fixture that drives the real settings window without a user. A test prepares the stored
// settings, calls open() to build a window that reads them, changes its widgets, queues the answer
// to the save question and calls ActionSave; it then reads the ini file, the database rows or the
// timers to see what arrived. The role, the administrator check, the picker hook and the queued
// answers live outside the window, so SetUp gives them known values and TearDown puts them back.
class ParamProgTest : public DMTest
{
protected:
    void SetUp() override
    {
        DMTest::SetUp();
        // The role is saved before it is overwritten, because the tests change this global freely
        // and only this copy lets TearDown restore it.
        savedRole = AppSubscriberType;
        AppSubscriberType = stWHS;
        // The window's constructor throws when this check says no, so without a granting check
        // open() would fail.
        SetAdminRightCheck([] { return true; });
        // An answer left in the queue would be taken by the first dialog of this test and shift
        // the later ones.
        kw::widgets::clearModalAnswers();
        TParamProgHooks::BindSubscriberPicker = {};
    }
    void TearDown() override
    {
        // The window goes first, while the hooks, the role and whatever the base fixture provides
        // are still in place for its destructor.
        form.reset();
        kw::widgets::clearModalAnswers();
        TParamProgHooks::BindSubscriberPicker = {};
        SetAdminRightCheck({});
        AppSubscriberType = savedRole;
        DMTest::TearDown();
    }
    // Builds a window from the settings as they are stored now. The new window is complete before
    // the assignment destroys the previous one, so two exist for a moment; a reference returned by
    // an earlier call must not be used after the next call.
    TtmParamProgForm &open()
    {
        form = std::make_unique<TtmParamProgForm>();
        return *form;
    }
    // The rows of the database-kept settings, in a fixed order.
    QStringList iniRows()
    {
        QStringList out;
        // The query runs on the connection held by the fixture's other member in a transaction of
        // its own, apart from the settings object that the window writes through.
        kw::fb::Transaction t(other.get(), writeWords());
        kw::fb::Query q(other.get(), &t);
        q.setStartTransaction(true);
        // The sort order makes two results comparable as plain lists: without it the same rows
        // could come back in another order and look like a change.
        q.setSQL("select fsection, ident, part, fvalue from ini order by fsection, ident, part");
        for (q.execQuery(); !q.eof(); q.next())
            out << QStringList{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                               q.value(3).toString()}
                       .join('|');
        t.commit();
        return out;
    }
    QString iniName() const { return AppIniFileName(); }

    // The role found at the start of the test, kept for TearDown.
    TSubscriberTypes savedRole = stWHS;
    // Owns the current window. Replacing or resetting it is what destroys the window.
    std::unique_ptr<TtmParamProgForm> form;
};

// --- Navigation -------------------------------------------------------------

TEST_F(ParamProgTest, TreeNodesOpenTheirPagesWhenTheRoleEnablesThem)
{
    // One selection: under this role, choosing this node must show this page under this heading.
    // The role is applied before the window is built.
    struct Case
    {
        TSubscriberTypes role;
        int node;
        int page;
        const char *heading;
    };
    // The same node can be open to one role and closed to another: node 17 leads to its page for
    // stRTL but to PageNULL for stWHS, and node 12 the other way round. A closed node and the
    // index -1 both end on PageNULL with an empty heading.
    const Case cases[] = {
        {stWHS, 0, TtmParamProgForm::PageAll, "Основные настройки"},
        {stWHS, 4, TtmParamProgForm::PageColorInvoice, "Забракованные серии"},
        {stWHS, 7, TtmParamProgForm::PageMailTransport, "Транспорт"},
        {stWHS, 8, TtmParamProgForm::PageAutomatization, "Автоматизация"},
        {stWHS, 12, TtmParamProgForm::PageIntegrationPrices, "Прайс-листы"},
        {stWHS, 17, TtmParamProgForm::PageNULL, ""},  // the trade program's own defect list: retail only
        {stWHS, 18, TtmParamProgForm::PageIntegrationCard, "Анализ картотеки"},
        {stWHS, -1, TtmParamProgForm::PageNULL, ""},
        {stRTL, 17, TtmParamProgForm::PageIntegrationExtDefect, "Дефектура в торговой программе"},
        {stRTL, 12, TtmParamProgForm::PageNULL, ""},
        {stNONE, 11, TtmParamProgForm::PageNULL, ""},
        {stNONE, 18, TtmParamProgForm::PageIntegrationCard, "Анализ картотеки"},
    };
    for (const Case &c : cases) {
        AppSubscriberType = c.role;
        TtmParamProgForm &f = open();
        // Each case starts from a fresh window on the general page, so the page seen after
        // SelectNode comes from that call and not from the case before.
        EXPECT_EQ(f.ActivePage(), TtmParamProgForm::PageAll) << "opens on the general page";
        f.SelectNode(c.node);
        EXPECT_EQ(f.ActivePage(), c.page) << "role " << c.role << " node " << c.node;
        EXPECT_EQ(f.HeadingText(), QString::fromUtf8(c.heading)) << "node " << c.node;
    }
    AppSubscriberType = stWHS;
    TtmParamProgForm &f = open();
    // The text in the tree and the heading of the page are separate: node 0 reads "Автоматизация"
    // here, while its page is headed "Основные настройки" in the cases above.
    EXPECT_EQ(f.Node(0)->text(0), "Автоматизация");
    EXPECT_EQ(f.Node(17)->text(0), "Интеграция - внутр.дефектура торговой программы");
    // The valid indexes are 0 to 18. Past the end Node gives null, and loops over the tree use
    // that as their stop condition.
    EXPECT_EQ(f.Node(19), nullptr);
}

// At the size it opens at on a 1280 x 800 screen the window shows every node of its tree
// and every text of every page whole (the widest page sets the width).
TEST_F(ParamProgTest, OnA1280x800ScreenEveryNodeAndEveryPageShowsItsTextsWhole)
{
    for (TSubscriberTypes role : {stWHS, stRTL}) {
        AppSubscriberType = role;
        TtmParamProgForm &f = open();
        // The window works out its size from the screen size passed in, so the result does not
        // depend on the screen of the machine running the test.
        const QSize size = f.DefaultSize(QSize(1280, 800));
        EXPECT_LE(size.width(), 1280);
        EXPECT_LE(size.height(), 800);
        f.resize(size);
        f.show();
        for (int node = 0; f.Node(node); ++node) {
            f.SelectNode(node);
            // A layout is normally recalculated later, from the event loop. Forcing it now gives
            // the newly chosen page its final geometry before its texts are measured.
            f.layout()->activate();
            EXPECT_EQ(kw::test::cutTexts(&f), QStringList()) << "role " << role << " node " << node << " "
                                                              << f.HeadingText().toStdString();
        }
        f.hide();
    }
    AppSubscriberType = stWHS;
}

TEST_F(ParamProgTest, RolePanelsAndSubPagesFollowTheRole)
{
    AppSubscriberType = stWHS;
    TtmParamProgForm &f = open();
    EXPECT_FALSE(f.PanelWHS->isHidden());
    EXPECT_TRUE(f.PanelRTL->isHidden());
    EXPECT_TRUE(f.PanelMGR->isHidden());
    f.SelectNode(14);
    // A page inside a QStackedWidget has the stack as its parent, so the stack is reached through
    // the page. It holds one sub-page for each role, and the current one is the one on show.
    auto *stack = f.InvoiceWHS.Page->parentWidget();
    // The cast must succeed before the next line dereferences it.
    ASSERT_TRUE(qobject_cast<QStackedWidget *>(stack));
    EXPECT_EQ(qobject_cast<QStackedWidget *>(stack)->currentWidget(), f.InvoiceWHS.Page);

    AppSubscriberType = stRTL;
    TtmParamProgForm &r = open();
    EXPECT_TRUE(r.PanelWHS->isHidden());
    EXPECT_FALSE(r.PanelRTL->isHidden());
    // No node is selected in this window: the retail sub-page is already current after
    // construction, so the role alone chooses it.
    EXPECT_EQ(qobject_cast<QStackedWidget *>(r.InvoiceRTL.Page->parentWidget())->currentWidget(), r.InvoiceRTL.Page);
}

TEST_F(ParamProgTest, OnlyAdministratorsOpenIt)
{
    SetAdminRightCheck([] { return false; });
    // The window is built directly here because the constructor itself is expected to throw; no
    // object exists afterwards and nothing has to be closed.
    EXPECT_THROW(TtmParamProgForm f, kw::Exception);
}

// --- Save sequence ----------------------------------------------------------

TEST_F(ParamProgTest, SavingANewFileWritesEveryKeyWithItsDefaultButNoFormat)
{
    connectDM();
    TtmParamProgForm &f = open();
    // The answer is queued before the call, since ActionSave runs the question as a modal dialog
    // and returns only once it has been answered.
    answerSaveQuestion();
    ASSERT_TRUE(f.ActionSave());
    // A separate reader loads the file from disk, so the checks see what was written and not what
    // the application's own settings object holds in memory.
    TMemIniFile file(iniName());
    const struct
    {
        const char *section, *key, *value;
    } expected[] = {
        {"colors", "DoGroupColors", "1"},
        {"colors", "ColorBadSeriaFactor5BG", "14540287"},
        {"FontTovar", "formsize", "-2"},
        {"CommonColors", "ColorNDSDiffer", "12615808"},
        {"internet", "MailCheckInterval", "-1"},
        {"internet", "AutoSend", "0"},
        {"RTL", "PreqReady", "1"},
        {"common", "auto_multiprice_open", "0"},
        {"common", "scandirsdelay", "5"},
        {"integration", "integrationpricescommand", "0"},
        {"integration", "FullIntegrationFirstTimePeriod", ""},
        {"integration", "integrationCardsImportcommand", "0"},
        {"integration", "cardsImportcommand", "0"},
        {"integration", "stdscansubscriber", "0"},
        {"mail", "candispatchmail", "0"},
        {"db", "reconnectinterval", "0"},
    };
    for (const auto &e : expected) {
        EXPECT_TRUE(file.ValueExists(e.section, e.key)) << e.key;
        // The fallback "missing" tells an absent key from an empty one. This matters for
        // FullIntegrationFirstTimePeriod, whose default is an empty string that must still be
        // written.
        EXPECT_EQ(file.ReadString(e.section, e.key, "missing"), QString::fromUtf8(e.value)) << e.key;
    }
    // The format keys are left out as long as they were not changed, so their absence is the
    // expected result of a save with untouched fields.
    for (const char *key : {"ShortDateFormat", "LongDateFormat", "ThousandSeparator", "DecimalSeparator",
                            "DateSeparator", "CurrencyString", "CurrencyDecimals"})
        EXPECT_FALSE(file.ValueExists("common", key)) << key;
    // The database-kept keys got their defaults too.
    TFDBIniFile &db = *DM->IniFile();
    EXPECT_EQ(db.ReadString("TolmarMail", "SMTPPort", ""), "25");
    EXPECT_EQ(db.ReadString("TolmarMail", "POP3Port", ""), "110");
    EXPECT_EQ(db.ReadString("TolmarMail", "Timeout", ""), "60000");
    EXPECT_EQ(db.ReadString("common", "max_days_in_trash", ""), "20");
    EXPECT_EQ(db.ReadString("common", "max_days_in_processed", ""), "14");
    // Nothing typed: no password is stored.
    EXPECT_EQ(db.ReadString("TolmarMail", "SMTPPassword1", "x"), "");
}

TEST_F(ParamProgTest, RefusingTheQuestionKeepsTheWindowOpenAndTheFileUnchanged)
{
    connectDM();
    // The stored value is true before the window opens, so clearing the box below is a real change
    // that a wrongly accepted save would leave in the file.
    AppIniFile()->SetAutoSend(true);
    const QByteArray before = fileBytes(iniName());
    const QStringList rowsBefore = iniRows();
    TtmParamProgForm &f = open();
    f.show();
    f.cbAutoSend->setChecked(false);
    f.EditTimeout->setValue(5);
    for (int answer : {2, 0}) {  // "Нет", and the question closed without an answer
        // The edits made above stay in the widgets, so the second round asks about the same
        // unsaved changes again.
        answerSaveQuestion(answer);
        f.ActionSaveAndClose();
        EXPECT_TRUE(f.isVisible());
        EXPECT_EQ(fileBytes(iniName()), before);
        EXPECT_EQ(iniRows(), rowsBefore);
    }
    // No answer is queued for this call: closing drops the pending edits without the save question
    // and leaves the file as it was.
    f.ActionClose();
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(fileBytes(iniName()), before);
}

TEST_F(ParamProgTest, ABadFieldIsNamedAndNothingIsWritten)
{
    connectDM();
    TtmParamProgForm &f = open();
    answerSaveQuestion();
    // A first good save fills the file and the table with the defaults. The snapshots below are
    // taken after it, so they differ from a later state only if a refused save wrote something.
    ASSERT_TRUE(f.ActionSave());
    const QByteArray before = fileBytes(iniName());
    const QStringList rowsBefore = iniRows();

    struct Case
    {
        const char *what;
        // Puts one bad value into an otherwise valid window, after the general page has been
        // selected.
        std::function<void(TtmParamProgForm &)> spoil;
        const char *named;
    };
    // The ports must lie in 1 to 65535, so empty, 0 and 70000 are refused. The time-out is entered
    // in seconds and stored in milliseconds: 3000000 becomes 3000000000, above the 32-bit limit of
    // 2147483647.
    const Case cases[] = {
        {"empty SMTP port", [](TtmParamProgForm &g) { g.leSMTPport->clear(); }, "Порт SMTP-сервера"},
        {"POP3 port 0", [](TtmParamProgForm &g) { g.lePOP3port->setText("0"); }, "Порт POP3-сервера"},
        {"port above 65535", [](TtmParamProgForm &g) { g.leSMTPport->setText("70000"); }, "Порт SMTP-сервера"},
        {"time-out beyond 32 bits", [](TtmParamProgForm &g) { g.EditTimeout->setValue(3000000); }, "Таймаут"},
        {"half a time", [](TtmParamProgForm &g) {
             // The box is checked first because an unchecked interval is stored as empty whatever
             // its field says. The text 25:00 then fails, as the last hour of a day is 23.
             g.CheckFirstTimePeriod->setChecked(true);
             g.EditFullIntegrationFirstTimePeriod->setText("25:00");
         }, "Интервал синхронизации"},
    };
    for (const Case &c : cases) {
        TtmParamProgForm &g = open();
        g.cbAutoSend->setChecked(true);  // a good change that must not be written either
        // Starting on the general page gives the later page check its meaning: a different page
        // afterwards shows that the failed save moved to the one holding the bad field.
        g.SelectNode(0);
        c.spoil(g);
        QString warning;
        // Two dialogs follow each other and take the answers in the order queued: first the save
        // question, then the warning about the field.
        answerSaveQuestion();
        kw::widgets::pushModalAnswer([&](QDialog *d) {
            // The text has to be copied while the dialog is open; done(1) then ends it, and
            // without that call ActionSave would go on waiting.
            warning = dialogText(d);
            d->done(1);
        });
        EXPECT_FALSE(g.ActionSave()) << c.what;
        EXPECT_TRUE(warning.contains(QString::fromUtf8(c.named))) << c.what << ": " << warning.toStdString();
        EXPECT_NE(g.ActivePage(), TtmParamProgForm::PageAll) << c.what << ": the page of the field is shown";
        EXPECT_EQ(fileBytes(iniName()), before) << c.what;
        EXPECT_EQ(iniRows(), rowsBefore) << c.what;
    }
}

// --- Transport --------------------------------------------------------------

TEST_F(ParamProgTest, TimeOutShowsWholeSecondsAndSavesMilliseconds)
{
    connectDM();
    struct Case
    {
        const char *stored;
        int shown;
        const char *saved;
    };
    // The stored milliseconds are divided by 1000 and the remainder is dropped: 90500 shows 90 and
    // is saved as 90000, and 999 shows 0 and is saved as 0. Text that is no number shows the
    // default of 60 seconds. Saving therefore rewrites the stored value even if the field was not
    // touched.
    for (const Case &c : {Case{"90500", 90, "90000"}, Case{"abc", 60, "60000"}, Case{"999", 0, "0"}}) {
        // The value is stored before open(), because the window reads its settings while it is
        // being built.
        DM->IniFile()->WriteString("TolmarMail", "Timeout", c.stored);
        TtmParamProgForm &f = open();
        EXPECT_EQ(f.EditTimeout->value(), c.shown) << c.stored;
        answerSaveQuestion();
        ASSERT_TRUE(f.ActionSave());
        EXPECT_EQ(DM->IniFile()->ReadString("TolmarMail", "Timeout", ""), c.saved) << c.stored;
    }
}

TEST_F(ParamProgTest, PasswordTypedForPop3ServesSmtpTooAndIsStoredEnciphered)
{
    connectDM();
    TtmParamProgForm &f = open();
    f.show();
    f.SelectNode(7);
    f.lePOP3username->setText("box@example.org");
    // Checking the box copies the POP3 user name to the SMTP side and disables both SMTP fields,
    // so from here on the POP3 fields are the only place to type.
    f.cbSMTPUsesPOP3Params->setChecked(true);
    EXPECT_FALSE(f.leSMTPpassword->isEnabled());
    EXPECT_FALSE(f.leSMTPusername->isEnabled());
    EXPECT_EQ(f.leSMTPusername->text(), "box@example.org");
    EXPECT_EQ(f.leSMTPpassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(f.lePOP3password->echoMode(), QLineEdit::Password);
    // The text is sent as key presses, and each one must reach the disabled SMTP field as well;
    // the next line checks the copy.
    typeText(f.lePOP3password, QStringLiteral("Пароль-7"));
    EXPECT_EQ(f.leSMTPpassword->text(), "Пароль-7");
    answerSaveQuestion();
    ASSERT_TRUE(f.ActionSave());

    TFDBIniFile &db = *DM->IniFile();
    const QString smtp = db.ReadString("TolmarMail", "SMTPPassword1", "");
    const QString pop3 = db.ReadString("TolmarMail", "POP3Password1", "");
    // The stored text must differ from what was typed, and the two lines below show that it gives
    // the password back with MailPasswordKey(). Both keys hold it, although only one field was
    // typed into.
    EXPECT_NE(pop3, "Пароль-7");
    EXPECT_EQ(DecryptString(pop3, MailPasswordKey()), "Пароль-7");
    EXPECT_EQ(DecryptString(smtp, MailPasswordKey()), "Пароль-7");
    EXPECT_EQ(db.ReadString("TolmarMail", "SMTPUserName", ""), "box@example.org");
    EXPECT_EQ(db.ReadString("TolmarMail", "SMTPUsesPOP3", ""), "1");

    // A fresh window shows no password, and saving without typing keeps them.
    TtmParamProgForm &g = open();
    // Stored passwords are not put back into the fields; only the placeholder is there. An
    // untouched empty field therefore means "keep", and the save below must leave both stored
    // texts exactly as they were.
    EXPECT_TRUE(g.lePOP3password->text().isEmpty());
    EXPECT_TRUE(g.leSMTPpassword->text().isEmpty());
    EXPECT_FALSE(g.lePOP3password->placeholderText().isEmpty());
    answerSaveQuestion();
    ASSERT_TRUE(g.ActionSave());
    EXPECT_EQ(db.ReadString("TolmarMail", "POP3Password1", ""), pop3);
    EXPECT_EQ(db.ReadString("TolmarMail", "SMTPPassword1", ""), smtp);

    // Unchecked, a password typed for SMTP alone goes to SMTP alone.
    TtmParamProgForm &h = open();
    h.show();
    // The first save stored SMTPUsesPOP3 as 1, so the box has to be cleared before the SMTP
    // password can be entered on its own.
    h.cbSMTPUsesPOP3Params->setChecked(false);
    typeText(h.leSMTPpassword, QStringLiteral("smtp-only"));
    answerSaveQuestion();
    ASSERT_TRUE(h.ActionSave());
    EXPECT_EQ(DecryptString(db.ReadString("TolmarMail", "SMTPPassword1", ""), MailPasswordKey()), "smtp-only");
    EXPECT_EQ(db.ReadString("TolmarMail", "POP3Password1", ""), pop3);
}

TEST_F(ParamProgTest, ServerNamesMirrorUntilTheOtherIsEditedAndPortsTakeDigitsOnly)
{
    connectDM();
    TtmParamProgForm &f = open();
    f.show();
    f.SelectNode(7);
    // Both names start empty, so the text that appears in the POP3 field below can only come from
    // the SMTP field.
    f.leSMTPserver->clear();
    f.lePOP3server->clear();
    typeText(f.leSMTPserver, "mail.ex");
    EXPECT_EQ(f.lePOP3server->text(), "mail.ex");
    // With the text selected, the first key replaces the mirrored name instead of adding to it.
    // This edit ends the mirroring: the rest of the SMTP name, "ample.org", completes
    // "mail.example.org" there and leaves "pop.other" alone.
    f.lePOP3server->selectAll();
    typeText(f.lePOP3server, "pop.other");
    typeText(f.leSMTPserver, "ample.org");
    EXPECT_EQ(f.leSMTPserver->text(), "mail.example.org");
    EXPECT_EQ(f.lePOP3server->text(), "pop.other");

    f.leSMTPport->clear();
    // The keys arrive one at a time, so the letter and the dash are refused singly and the digits
    // around them remain: 5, 8, 7.
    typeText(f.leSMTPport, "5a8-7");
    EXPECT_EQ(f.leSMTPport->text(), "587");
    answerSaveQuestion();
    ASSERT_TRUE(f.ActionSave());
    EXPECT_EQ(DM->IniFile()->ReadString("TolmarMail", "SMTPPort", ""), "587");
    EXPECT_EQ(DM->IniFile()->ReadString("TolmarMail", "SMTPServer", ""), "mail.example.org");
    EXPECT_EQ(DM->IniFile()->ReadString("TolmarMail", "POP3Server", ""), "pop.other");
}

// The largest message the mail checker takes: 100 MB until set, 0 for no limit, kept in
// the database settings.
TEST_F(ParamProgTest, TheMessageSizeLimitIsShownAndSaved)
{
    connectDM();
    TtmParamProgForm &f = open();
    f.show();
    f.SelectNode(7);
    // Nothing has been stored under this key yet, so the window shows its own default.
    EXPECT_EQ(f.EditMaxMessageSize->value(), 100);
    EXPECT_EQ(f.EditMaxMessageSize->suffix(), QStringLiteral(" МБ"));
    f.EditMaxMessageSize->setValue(25);
    answerSaveQuestion();
    ASSERT_TRUE(f.ActionSave());
    EXPECT_EQ(DM->IniFile()->ReadString("TolmarMail", "MaxMessageSizeMB", ""), "25");

    TtmParamProgForm &g = open();
    EXPECT_EQ(g.EditMaxMessageSize->value(), 25);
    g.EditMaxMessageSize->setValue(0);
    // At 0 the box shows words in place of a number and unit, while the value saved is still the
    // plain 0.
    EXPECT_EQ(g.EditMaxMessageSize->text(), QStringLiteral("без ограничения"));
    answerSaveQuestion();
    ASSERT_TRUE(g.ActionSave());
    EXPECT_EQ(DM->IniFile()->ReadString("TolmarMail", "MaxMessageSizeMB", ""), "0");
}

// --- Automation -------------------------------------------------------------

TEST_F(ParamProgTest, DayAndIntervalRules)
{
    connectDM();
    TFDBIniFile &db = *DM->IniFile();
    // A stored -1 means switched off. The window shows it as a cleared box with a disabled field,
    // and any other number used here as a checked box with that number.
    db.WriteInteger("common", "max_days_in_trash", -1);
    db.WriteInteger("common", "max_days_in_processed", 30);
    AppIniFile()->SetMailCheckInterval(15);
    AppIniFile()->SetAutoPackageInterval(-1);

    TtmParamProgForm &f = open();
    EXPECT_FALSE(f.cbMaxDaysInTrash->isChecked());
    EXPECT_FALSE(f.editMaxDaysInTrash->isEnabled());
    EXPECT_TRUE(f.cbMaxDaysInProcessed->isChecked());
    EXPECT_EQ(f.editMaxDaysInProcessed->value(), 30);
    EXPECT_TRUE(f.checkboxCheckPeriod->isChecked());
    EXPECT_EQ(f.editMailCheckInterval->value(), 15);
    EXPECT_FALSE(f.checkboxAutoGenPackages->isChecked());
    EXPECT_FALSE(f.editPackageInterval->isEnabled());
    answerSaveQuestion();
    ASSERT_TRUE(f.ActionSave());
    // The off state must survive a save in which nothing was touched: a cleared box writes -1
    // again, not the number standing in its disabled field.
    EXPECT_EQ(db.ReadInteger("common", "max_days_in_trash", 0), -1);
    EXPECT_EQ(db.ReadInteger("common", "max_days_in_processed", 0), 30);
    EXPECT_EQ(AppIniFile()->AutoPackageInterval(), -1);

    TtmParamProgForm &g = open();
    g.cbMaxDaysInTrash->setChecked(true);  // checked with 0 keeps for ever
    g.editMaxDaysInTrash->setValue(0);
    g.cbMaxDaysInProcessed->setChecked(false);
    g.checkboxCheckPeriod->setChecked(false);
    g.checkboxAutoGenPackages->setChecked(true);
    g.editPackageInterval->setValue(45);
    answerSaveQuestion();
    ASSERT_TRUE(g.ActionSave());
    // Checked with 0 and not checked both end as -1, so the two cannot be told apart once stored,
    // and the next window will show the box cleared.
    EXPECT_EQ(db.ReadInteger("common", "max_days_in_trash", 0), -1);
    EXPECT_EQ(db.ReadInteger("common", "max_days_in_processed", 0), -1);
    EXPECT_EQ(AppIniFile()->MailCheckInterval(), -1);
    EXPECT_EQ(AppIniFile()->AutoPackageInterval(), 45);
}

TEST_F(ParamProgTest, SubscriberPickerStoresA64BitIdOrZero)
{
    connectDM();
    QStringList given;
    QString chosen;
    // The hook gives the window a pair of functions: SetID receives the stored id when the window
    // opens, and ID is asked for the chosen one when it saves. Here they record into given and
    // read from chosen, so the test plays the user's part.
    TParamProgHooks::BindSubscriberPicker = [&](TComboEdit *edit) {
        EXPECT_NE(edit, nullptr);
        TSubscriberPicker p;
        p.SetID = [&](const QString &id) { given << id; };
        p.ID = [&] { return chosen; };
        return p;
    };
    // The id is above 2147483647, so a 32-bit step anywhere between file, picker and file would
    // change it.
    AppIniFile()->SetStdScanSubscriber(3000000001LL);
    TtmParamProgForm &f = open();
    EXPECT_EQ(given, QStringList{"3000000001"});
    chosen = "3000000001";
    answerSaveQuestion();
    ASSERT_TRUE(f.ActionSave());
    EXPECT_EQ(TMemIniFile(iniName()).ReadString("integration", "stdscansubscriber", ""), "3000000001");

    // An id that is empty or no number is not refused at saving; it becomes 0, and the save
    // succeeds.
    for (const char *typed : {"", "not a number"}) {
        chosen = QString::fromUtf8(typed);
        TtmParamProgForm &g = open();
        answerSaveQuestion();
        ASSERT_TRUE(g.ActionSave());
        EXPECT_EQ(AppIniFile()->StdScanSubscriber(), 0) << typed;
    }

    // An unreadable stored id shows an empty picker and saves 0.
    writeFile(iniName(), "[integration]\nstdscansubscriber=abc\n");
    // Drops the settings object in memory, so that the next use reads the file just written
    // instead of the earlier values.
    FreeAppIniFile();
    given.clear();
    chosen.clear();
    TtmParamProgForm &u = open();
    // The list holds one empty string: SetID was still called once, with an empty id, and the
    // unreadable text was not passed on.
    EXPECT_EQ(given, QStringList{QString()});
    answerSaveQuestion();
    ASSERT_TRUE(u.ActionSave());
    EXPECT_EQ(TMemIniFile(iniName()).ReadString("integration", "stdscansubscriber", ""), "0");

    // A binding that cannot show the stored id: an alert, the window still opens.
    TParamProgHooks::BindSubscriberPicker = [](TComboEdit *) {
        TSubscriberPicker p;
        // The exception is raised while the window is being built. It must be caught there and its
        // message shown as an alert, or open() would not return.
        p.SetID = [](const QString &) { throw kw::Exception("нет такого подписчика"); };
        p.ID = [] { return QString(); };
        return p;
    };
    AppIniFile()->SetStdScanSubscriber(77);
    open();
    EXPECT_TRUE(alertTexts().contains("нет такого подписчика"));
}

// --- Folder scanning and re-arming ------------------------------------------

TEST_F(ParamProgTest, SavingReArmsTimersAndRestartsScanningWithTheNewList)
{
    InstallDataModuleTimers();
    TDM &dm = connectDM();
    // The timer is idle before the save, so its running state afterwards is the work of the save.
    EXPECT_FALSE(dm.Robots()->TimerRobot->isActive());
    const QString drop = tmp.file("drop") + "/";
    QDir().mkpath(drop);
    TtmParamProgForm &f = open();
    f.checkboxCheckPeriod->setChecked(true);
    f.editMailCheckInterval->setValue(7);
    TClientDataSet &grid = *f.CDSScanDir;
    // The rows of the scanning grid live in this dataset. Append starts a new row and Post stores
    // it; ActionSave then takes the list from here.
    grid.Append();
    grid.FieldByName("DirName").setAsString(drop);
    // Only the command's text is entered. Its number is derived from it, and the watched entry
    // below ends in 3 for this text.
    grid.FieldByName("DirCommandName").setAsString("Запустить встроенный скрипт");
    grid.FieldByName("DirFileName").setAsString(tmp.file("run.pas"));
    grid.Post();
    answerSaveQuestion();
    ASSERT_TRUE(f.ActionSave());

    // Without a restart: the mail robot runs every 7 minutes, the new folder is watched.
    EXPECT_TRUE(dm.Robots()->TimerRobot->isActive());
    // The field is in minutes and the timer in milliseconds: 7 gives 420000.
    EXPECT_EQ(dm.Robots()->TimerRobot->interval(), 7 * 60000);
    QStringList watched;
    // The robot's own standard entries are marked Std and are skipped, so what remains are the
    // folders from the grid.
    for (const TDMRobots::TScanItem &item : dm.Robots()->ScanItems())
        if (!item.Std)
            watched << item.Folder + "|" + QString::number(item.DirCommand);
    ASSERT_EQ(watched.size(), 1);
    // The folder may be kept with or without its closing slash; both forms are accepted, but the
    // command number must be 3.
    EXPECT_TRUE(watched.first().endsWith("drop/|3") || watched.first().endsWith("drop|3")) << watched.first().toStdString();

    // The next window shows the stored list with the command's text.
    TtmParamProgForm &g = open();
    ASSERT_EQ(g.CDSScanDir->RecordCount(), 1);
    g.CDSScanDir->First();
    EXPECT_EQ(g.CDSScanDir->FieldByName("DirCommandName").AsString(), "Запустить встроенный скрипт");
    // A text that is no command is ignored: the number stays.
    g.CDSScanDir->Edit();
    g.CDSScanDir->FieldByName("DirCommandName").setAsString("что-то");
    g.CDSScanDir->Post();
    EXPECT_EQ(g.CDSScanDir->FieldByName("DirCommand").AsInteger(), 3);
    // Switched off again: the timer stops.
    g.checkboxCheckPeriod->setChecked(false);
    answerSaveQuestion();
    ASSERT_TRUE(g.ActionSave());
    EXPECT_FALSE(dm.Robots()->TimerRobot->isActive());
}

TEST_F(ParamProgTest, ADamagedScanningListIsReportedAndReplacedOnSave)
{
    TDM &dm = connectDM();
    // The XML breaks off inside a tag, so the list cannot be read and the window has to open with
    // an empty grid.
    writeFile(AutoScanDirFileName(), "<DATAPACKET><broken");
    TtmParamProgForm &f = open();
    EXPECT_EQ(f.CDSScanDir->RecordCount(), 0);
    bool alerted = false;
    // The whole stack is searched because the report need not be the only alert, nor the last one.
    for (const QString &t : alertTexts())
        alerted = alerted || t.startsWith(ParamProgScanErrorText);
    EXPECT_TRUE(alerted) << alertTexts().join('\n').toStdString();
    f.cbAutoSend->setChecked(true);
    answerSaveQuestion();
    ASSERT_TRUE(f.ActionSave());
    EXPECT_TRUE(AppIniFile()->AutoSend());
    TClientDataSet list;
    // Reading the list back shows that the save replaced the damaged text with a readable list: no
    // rows, but its columns are there.
    dm.GetAutoScanDirIni(&list);
    EXPECT_EQ(list.RecordCount(), 0);
    EXPECT_TRUE(list.FindField("DirCommand"));

    // A list that cannot be written: the alert inside the scanning block, and the save goes on.
    QFile::remove(AutoScanDirFileName());
    QDir().mkpath(AutoScanDirFileName());
    TtmParamProgForm &g = open();
    g.EditAutoMailCommand->setCurrentIndex(2);
    g.EditStdExportDir->setText("/srv/export/");
    // Earlier windows have already left alerts, so only growth beyond this count belongs to the
    // save below.
    const int before = AlertStack().Count();
    answerSaveQuestion();
    ASSERT_TRUE(g.ActionSave());
    EXPECT_GT(AlertStack().Count(), before);
    EXPECT_TRUE(alertTexts().last().startsWith(ParamProgScanErrorText)) << alertTexts().last().toStdString();
    // This setting belongs to the ini file and must arrive although the scanning list failed.
    EXPECT_EQ(AppIniFile()->AutoMailCommand(), 2);
    QDir(AutoScanDirFileName()).removeRecursively();
}

TEST_F(ParamProgTest, WithoutTheDatabaseTheSharedSettingsShowDefaultsAndOnlyTheFileIsWritten)
{
    // connectDM() is not called in this test, so the window has no data module to read the shared
    // settings from.
    ASSERT_EQ(DM, nullptr);
    TtmParamProgForm &f = open();
    EXPECT_FALSE(f.DatabaseSettingsLoaded());
    EXPECT_EQ(f.EditTimeout->value(), 60);
    EXPECT_EQ(f.leSMTPport->text(), "25");
    EXPECT_EQ(f.lePOP3port->text(), "110");
    EXPECT_TRUE(f.cbOnlyTolmarMail->isChecked());
    EXPECT_EQ(f.editMaxDaysInTrash->value(), 20);
    f.cbToolbarAutoHide->setChecked(true);
    const int alertsBefore = AlertStack().Count();
    answerSaveQuestion();
    // The save counts as successful with the ini file alone. The shared settings are not stored,
    // and the alert checked below tells the user so.
    ASSERT_TRUE(f.ActionSave());
    EXPECT_TRUE(TMemIniFile(iniName()).ReadBool("common", "ToolbarAutoHide", false));
    EXPECT_GT(AlertStack().Count(), alertsBefore);
    EXPECT_TRUE(alertTexts().last().contains("не сохранены"));
}

// --- Colours and formats ----------------------------------------------------

TEST_F(ParamProgTest, ColoursShowNamesAndUnreadableValuesFallBackToTheDefault)
{
    // Three kinds of stored colour: text that is no number, a number without a name, and a
    // negative one, which stands for a system colour.
    writeFile(iniName(), "[CommonColors]\nColorNotUse=abc\nColorBadCode=123456\n[colors]\ncolorValute=-16777211\n");
    FreeAppIniFile();
    TtmParamProgForm &f = open();
    // 8388736 is hexadecimal 800080, which is clPurple, the default of this colour; it replaces
    // the unreadable "abc".
    EXPECT_EQ(f.EditColorNotUse->Color(), 8388736);
    EXPECT_EQ(f.EditColorNotUse->currentText(), "clPurple");
    // A colour without a name is shown in hexadecimal with eight digits: 123456 is 1E240, padded
    // to $0001E240.
    EXPECT_EQ(f.EditColorBadCode->currentText(), "$0001E240");
    // As a 32-bit number -16777211 is FF000005: the high byte marks a system colour and 5 is the
    // index of the window background.
    EXPECT_EQ(f.EditColorValute->currentText(), "clWindow");
    f.EditColorPriceGroup->SetColor(clRed);
    answerSaveQuestion();
    ASSERT_TRUE(f.ActionSave());
    TMemIniFile file(iniName());
    // Saving writes the default over the unreadable text, while the other two keep the numbers
    // they had in the file, the negative one included.
    EXPECT_EQ(file.ReadString("CommonColors", "ColorNotUse", ""), "8388736");
    EXPECT_EQ(file.ReadString("CommonColors", "ColorBadCode", ""), "123456");
    EXPECT_EQ(file.ReadString("colors", "colorValute", ""), "-16777211");
    // Red lies in the lowest byte of a colour, so clRed is 255.
    EXPECT_EQ(file.ReadString("CommonColors", "ColorPriceGroup", ""), "255");

    struct Case
    {
        const char *text;
        bool ok;
        TColor value;
    };
    // Names are matched without regard to case but need their prefix, so "CLBTNFACE" passes and
    // "red" does not. Numbers may be decimal or hexadecimal after a dollar sign.
    for (const Case &c : {Case{"clRed", true, clRed}, Case{"CLBTNFACE", true, clBtnFace}, Case{"$00FF8000", true, 0xFF8000},
                          Case{"255", true, 255}, Case{"red", false, 0}, Case{"$XYZ", false, 0}}) {
        TColor v = 0;
        EXPECT_EQ(StringToColor(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
            // Whatever ColorToString produces, a name or a hexadecimal number, must be read back
            // as the same colour, since the window shows the one and parses the other.
            EXPECT_TRUE(StringToColor(ColorToString(v), v));
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST_F(ParamProgTest, FormatsAreWrittenOnlyWhenChangedAndApplyAtOnce)
{
    TtmParamProgForm &f = open();
    // Taken before the save, to prove afterwards that the emptied field did not change the
    // separator in use.
    const QChar thousand = AppIniFile()->MyThousandSeparator();
    f.EditThousandSeparator->clear();      // empty keeps the separator
    f.EditDecimalSeparator->setText("#");  // changed
    // Entering the value already in force counts as no change, so no key is written for it.
    f.EditDateSeparator->setText(QString(AppIniFile()->MyDateSeparator()));
    answerSaveQuestion();
    ASSERT_TRUE(f.ActionSave());
    TMemIniFile file(iniName());
    EXPECT_FALSE(file.ValueExists("common", "ThousandSeparator"));
    EXPECT_FALSE(file.ValueExists("common", "DateSeparator"));
    EXPECT_EQ(file.ReadString("common", "DecimalSeparator", ""), "#");
    EXPECT_EQ(AppIniFile()->MyThousandSeparator(), thousand);
    // The process-wide format is updated by the save itself, so numbers use the new separator
    // without a restart.
    EXPECT_EQ(kw::FormatSettings::global().decimalSeparator, QChar('#'));
}

// --- Integration ------------------------------------------------------------

TEST_F(ParamProgTest, CommandListsEnableTheirPageAndChooseTheFilterAndParameters)
{
    TtmParamProgForm &f = open();
    f.SelectNode(12);
    struct Case
    {
        int index;
        bool enabled;
        const char *filter;  // nullptr: not checked
    };
    // Index 0 means no command and disables the fields that belong to it. It is tried again at the
    // end, to show that fields once enabled are disabled again.
    for (const Case &c : {Case{0, false, nullptr}, Case{1, true, "Программы (EXE)"}, Case{2, true, "Скрипты (VBS, JS, PAS)"},
                          Case{0, false, nullptr}}) {
        f.Prices.Command->setCurrentIndex(c.index);
        // Setting the index from code does not raise the signal of a user's choice, so the handler
        // is called directly.
        f.CommandChanged(f.Prices.Command);
        for (QWidget *w : {static_cast<QWidget *>(f.Prices.CheckExists), static_cast<QWidget *>(f.Prices.Path),
                           static_cast<QWidget *>(f.Prices.FileName)})
            EXPECT_EQ(w->isEnabled(), c.enabled) << c.index;
        // The command list must stay enabled at index 0 too, or there would be no way back to
        // another command.
        EXPECT_TRUE(f.Prices.Command->isEnabled());
        if (c.filter) {
            // Only the beginning is compared, because the filter text goes on with its file
            // patterns.
            EXPECT_TRUE(f.OpenDialog->selectedNameFilter().startsWith(QString::fromUtf8(c.filter))) << c.index;
        }
    }

    f.SelectNode(11);
    f.EditFullIntegrationCommand->setCurrentIndex(2);
    f.CommandChanged(f.EditFullIntegrationCommand);
    // The parameter page follows the command: 2 shows the general one, and 1 below shows the one
    // for Velmora.
    EXPECT_EQ(f.PageListIntegrationParams->currentWidget(), f.PageIntegrationParams);
    EXPECT_TRUE(f.EditFullIntegrationFile->isEnabled());
    f.EditFullIntegrationCommand->setCurrentIndex(1);
    f.CommandChanged(f.EditFullIntegrationCommand);
    EXPECT_EQ(f.PageListIntegrationParams->currentWidget(), f.PageIntegrationParamsVelmora);
    EXPECT_EQ(f.PageIntegrationParamsVelmora->property("Caption").toString(), "Параметры Velmora");
    EXPECT_EQ(f.PageIntegrationParams->property("Caption").toString(), "Параметры");
    // Enabling the page leaves an unchecked time field disabled.
    EXPECT_FALSE(f.CheckFirstTimePeriod->isChecked());
    EXPECT_FALSE(f.EditFullIntegrationFirstTimePeriod->isEnabled());
}

TEST_F(ParamProgTest, IntegrationKeysRoundTripWithHiddenRetailKeysAndTheCardPair)
{
    TMyIniFile &ini = *AppIniFile();
    // The retail invoice keys are set although the role is stWHS, whose window shows the warehouse
    // sub-page instead. Saving from that window must carry them through unchanged.
    ini.SetIntegrationInvoiceRTLCommand(2);
    ini.SetIntegrationInvoiceRTLCheckExists(true);
    ini.SetIntegrationInvoiceRTLPath("/srv/rtl/");
    ini.SetIntegrationInvoiceRTLFileName("/srv/rtl/in.pas");
    ini.SetFullIntegrationFirstTimePeriod("22:00");
    ini.SetFullIntegrationLastTimePeriod("06:30");
    TtmParamProgForm &f = open();
    EXPECT_TRUE(f.CheckFirstTimePeriod->isChecked());
    EXPECT_EQ(f.EditFullIntegrationFirstTimePeriod->text(), "22:00");
    // Clearing the box empties only the first time; the last time, 06:30, is stored independently
    // and stays.
    f.CheckFirstTimePeriod->setChecked(false);
    f.EditCardsImportCommand->setCurrentIndex(3);
    f.EditCardsImportFileName->setText("/opt/cards/import.sh");
    f.Prices.Command->setCurrentIndex(1);
    f.Prices.Path->setText("/srv/prices/");
    answerSaveQuestion();
    ASSERT_TRUE(f.ActionSave());

    TMemIniFile file(iniName());
    EXPECT_EQ(file.ReadString("integration", "FullIntegrationFirstTimePeriod", "x"), "");
    EXPECT_EQ(file.ReadString("integration", "FullIntegrationLastTimePeriod", ""), "06:30");
    EXPECT_EQ(file.ReadString("integration", "integrationinvoicertlcommand", ""), "2");
    EXPECT_EQ(file.ReadString("integration", "integrationinvoicertlcheckexists", ""), "1");
    EXPECT_EQ(file.ReadString("integration", "integrationinvoicertlpath", ""), "/srv/rtl/");
    EXPECT_EQ(file.ReadString("integration", "integrationinvoicertlfilename", ""), "/srv/rtl/in.pas");
    // The card import settings are kept under two pairs of keys, and one field feeds both: command
    // 3 and the file name must appear under each.
    EXPECT_EQ(file.ReadString("integration", "integrationCardsImportcommand", ""), "3");
    EXPECT_EQ(file.ReadString("integration", "cardsImportcommand", ""), "3");
    EXPECT_EQ(file.ReadString("integration", "integrationCardsImportfilename", ""), "/opt/cards/import.sh");
    EXPECT_EQ(file.ReadString("integration", "CardsImportfilename", ""), "/opt/cards/import.sh");
    EXPECT_EQ(file.ReadString("integration", "integrationpricescommand", ""), "1");
    EXPECT_EQ(file.ReadString("integration", "integrationpricespath", ""), "/srv/prices/");
}

TEST_F(ParamProgTest, VelmoraOptionsAreKeptInTheDatabase)
{
    connectDM();
    // The options are set through the data module before the window opens. A yes/no option appears
    // as a list index, 0 for false and 1 for true.
    DM->SetFullIntegrationVelmoraNDS(true);
    DM->SetFullIntegrationVelmoraBrakDays(12);
    TtmParamProgForm &f = open();
    EXPECT_EQ(f.EditFullIntegrationVelmoraNDS->currentIndex(), 1);
    EXPECT_EQ(f.EditFullIntegrationVelmoraIsRecepted->currentIndex(), 0);
    EXPECT_EQ(f.EditFullIntegrationVelmoraBrakDays->value(), 12);
    f.EditFullIntegrationVelmoraNDS->setCurrentIndex(0);
    f.EditFullIntegrationVelmoraIsLiveneed->setCurrentIndex(1);
    f.CheckFullIntegrationVelmoraNoExportBadSEries->setChecked(true);
    f.EditFullIntegrationVelmoraAlias->setEditText("/data/velmora/");
    answerSaveQuestion();
    ASSERT_TRUE(f.ActionSave());
    EXPECT_FALSE(DM->FullIntegrationVelmoraNDS());
    EXPECT_TRUE(DM->FullIntegrationVelmoraIsLiveNeed());
    EXPECT_TRUE(DM->FullIntegrationVelmoraNoExportBadSeries());
    // The work area is the exception on this page: it is read back from the ini file, not from the
    // database.
    EXPECT_EQ(AppIniFile()->FullIntegrationVelmoraAlias(), "/data/velmora/");
}

TEST_F(ParamProgTest, TheWorkAreaListOffersTheLocalTableAliasesOnlyWhenTheEngineIsThere)
{
    SetBDEAliasNamesProvider([] { return QStringList{"VELMORA", "ARCHIVE"}; });
    struct Case
    {
        int version;
        QStringList items;
    };
    for (const Case &c : {Case{0, {}}, Case{MinBDEVersion, {"VELMORA", "ARCHIVE"}}}) {
        // The lambda refers to the loop's own case, so it may be called only while that case is
        // current; each round replaces it, and the reset after the loop removes the last one.
        SetBDEVersionProvider([&c] { return c.version; });
        if (c.version == 0)
            kw::widgets::pushModalResult(mrOk);  // the box that says the engine is missing
        TtmParamProgForm &f = open();
        f.EditFullIntegrationVelmoraAlias->setEditText("typed");
        // Opening the list is the moment at which the aliases are expected. With version 0 it
        // stays empty, and in both cases filling it must not replace the text typed before.
        f.EditFullIntegrationVelmoraAlias->showPopup();
        f.EditFullIntegrationVelmoraAlias->hidePopup();
        QStringList items;
        for (int i = 0; i < f.EditFullIntegrationVelmoraAlias->count(); ++i)
            items << f.EditFullIntegrationVelmoraAlias->itemText(i);
        EXPECT_EQ(items, c.items) << c.version;
        EXPECT_EQ(f.EditFullIntegrationVelmoraAlias->currentText(), "typed") << c.version;
    }
    SetBDEVersionProvider({});
    SetBDEAliasNamesProvider({});
    kw::widgets::clearModalAnswers();
}

TEST_F(ParamProgTest, TheMainWindowCommandOpensAFreshWindowEachTime)
{
    InstallParamProg();
    ASSERT_TRUE(IsFrameCommandRegistered("ActionAdmin"));
    QStringList seen;
    for (int i = 0; i < 2; ++i) {
        // The command runs the window modally, so this callback is where the test acts on it. The
        // answer for the save question is queued from inside, just before the save opens that
        // second dialog.
        kw::widgets::pushModalAnswer([&](QDialog *d) {
            auto *f = qobject_cast<QDialog *>(d);
            ASSERT_NE(dynamic_cast<TtmParamProgForm *>(f), nullptr);
            auto *form = dynamic_cast<TtmParamProgForm *>(f);
            // The state is noted before the box is checked. The first window shows 0, and the
            // second shows 1 because it was built anew from what the first one saved.
            seen << QString::number(form->cbAutoSend->isChecked());
            form->cbAutoSend->setChecked(true);
            kw::widgets::pushModalResult(mrOk);  // the save question
            form->ActionSaveAndClose();
        });
        ASSERT_TRUE(RunFrameCommand("ActionAdmin"));
    }
    EXPECT_EQ(seen, (QStringList{"0", "1"}));
    EXPECT_TRUE(AppIniFile()->AutoSend());
    // The registration outlives the window and the fixture, so it is taken back here.
    UnregisterFrameCommand("ActionAdmin");
}

TEST_F(ParamProgTest, BrowseButtonsStartInTheFieldsFolderAndTakeTheChoice)
{
    QDir().mkpath(tmp.file("scripts"));
    QDir().mkpath(tmp.file("exchange/prices"));
    const QString script = tmp.file("scripts/prices.pas");
    writeFile(script, "begin end.");
    TtmParamProgForm &f = open();
    f.Prices.Command->setCurrentIndex(2);  // the fields are enabled only with a command
    f.CommandChanged(f.Prices.Command);
    // This file does not exist, only its folder does: the dialog must take its starting folder
    // from the path in the field.
    f.Prices.FileName->setText(tmp.file("scripts/old.pas"));
    QString startedIn;
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        auto *fd = qobject_cast<QFileDialog *>(d);
        ASSERT_NE(fd, nullptr);
        EXPECT_EQ(fd->windowTitle(), "Укажите файл:");
        startedIn = fd->directory().absolutePath();
        fd->selectFile(script);
        // accept is protected in QFileDialog, so it is invoked by name through the meta-object,
        // which still runs the dialog's own override.
        QMetaObject::invokeMethod(fd, "accept");
    });
    f.Prices.FileName->DoClick();
    // Both sides are absolute paths built by QDir, so a closing slash or a different notation does
    // not matter.
    EXPECT_EQ(startedIn, QDir(tmp.file("scripts")).absolutePath());
    EXPECT_EQ(f.Prices.FileName->text(), script);

    kw::widgets::pushModalAnswer([&](QDialog *d) {
        auto *fd = qobject_cast<QFileDialog *>(d);
        ASSERT_NE(fd, nullptr);
        EXPECT_EQ(fd->windowTitle(), "Укажите каталог:");
        fd->selectFile(tmp.file("exchange/prices"));
        QMetaObject::invokeMethod(fd, "accept");
    });
    f.Prices.Path->DoClick();
    // A chosen folder is stored with a closing slash, which the dialog's own path lacks.
    EXPECT_EQ(f.Prices.Path->text(), QDir(tmp.file("exchange/prices")).absolutePath() + "/");

    // A cancelled dialog changes nothing.
    kw::widgets::pushModalResult(QDialog::Rejected);
    f.Prices.FileName->DoClick();
    EXPECT_EQ(f.Prices.FileName->text(), script);
}

TEST_F(ParamProgTest, TheConnectionButtonRunsTheMailParametersCommandOrSaysItIsMissing)
{
    // Removes a registration that may be left from elsewhere, so that the first click surely meets
    // the missing command.
    UnregisterFrameCommand("EditMailParams");
    TtmParamProgForm &f = open();
    QString warning;
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        warning = dialogText(d);
        d->done(1);
    });
    f.MailEditBtn->click();
    EXPECT_TRUE(warning.contains("Параметры соединения с Internet")) << warning.toStdString();
    int runs = 0;
    RegisterFrameCommand("EditMailParams", [&] { ++runs; });
    // The same window is clicked again after the registration, so the command is looked up at each
    // click and not when the window is built.
    f.MailEditBtn->click();
    EXPECT_EQ(runs, 1);
    UnregisterFrameCommand("EditMailParams");
}
