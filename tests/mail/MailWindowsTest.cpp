// The mailbox journal window, the mail progress window and their small parts,
// on the offscreen platform with the journal in a temporary settings folder.

#include "app/tmIniUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwFormSaver.h"
#include "mail/LabeledProgressBarUnit.h"
#include "mail/LogUnit.h"
#include "mail/MailDispatchProgressCounterUnit.h"
#include "mail/MailLogUnit.h"
#include "mail/TempFilesStringList.h"
#include "mail/ThreadSafeLoggerUnit.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Application.h"
#include "platform/widgets/Dialogs.h"
#include "support/PortableProgram.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

// deleteLater() only posts an event, and processEvents() by itself does not deliver DeferredDelete
// events to objects queued outside a running event loop. A test body has no such loop, so they are
// sent here explicitly; the null receiver means every object in this thread.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// The journal window is a single instance and the logger is shared by the whole process, so each
// test gets its own journal path before it starts and both are reset after it.
class LogFormTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        MailThreadSafeLogger()->SetLogFileName(QString());
        SetMailJournalFileName(tmp.file(QStringLiteral("Mail/account_whs.log")));
    }
    void TearDown() override
    {
        // The window goes first, while the logger and the journal name are still those it was
        // working with. When a test has already closed it, Instance() is null and the delete does
        // nothing.
        delete TLogForm::Instance();
        MailThreadSafeLogger()->SetLogFileName(QString());
        SetMailJournalFileName(QString());
        // An answer left over from a test that ended early would otherwise reply to a dialog in
        // the next one.
        kw::widgets::clearModalAnswers();
    }
    // Decodes the file from Windows-1251 and cuts it at CRLF. Every line ends with CRLF, so the
    // split leaves an empty last piece; skipping it makes the list size equal the number of
    // entries, and zero for an empty file.
    QStringList journalLines() const
    {
        return kw::fromWin1251(tmp.read(QStringLiteral("Mail/account_whs.log")))
            .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
    // A journal written before the window opens: information and marked lines.
    void writeJournal(const QStringList &lines)
    {
        QByteArray bytes;
        for (const QString &l : lines)
            bytes += kw::toWin1251(l) + "\r\n";
        tmp.write(QStringLiteral("Mail/account_whs.log"), bytes);
    }
};

TEST_F(LogFormTest, OnlyOneWindowAndShowingOpensTheJournal)
{
    writeJournal({QStringLiteral(" 01.02.2026, 10:00:00: FETCH - Получение новой почты")});
    TLogForm *form = GetLogForm();
    EXPECT_EQ(GetLogForm(), form);
    // The constructor itself refuses a second window by throwing, so ADD_FAILURE is reached only
    // if the object was really built.
    try {
        TLogForm second;
        ADD_FAILURE() << "a second journal window was created";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("Лог форму можно создавать только в единичном экземпляре!"));
    }
    EXPECT_EQ(TLogForm::Instance(), form); // the failed one did not take its place
    EXPECT_TRUE(form->Logging);

    form->show();
    EXPECT_EQ(MailThreadSafeLogger()->LogFileName(),
              tmp.file(QStringLiteral("Mail/account_whs.log")));
    EXPECT_TRUE(form->windowTitle().startsWith(QStringLiteral("Журнал работы почтового ящика - ")));
    EXPECT_EQ(form->MemoLines(),
              QStringList{QStringLiteral(" 01.02.2026, 10:00:00: FETCH - Получение новой почты")});

    // Closing ends in the destruction of the window, after which the raw pointer dangles. The
    // QPointer turns null at that moment and can still be checked.
    QPointer<TLogForm> guard(form);
    form->BtnClose->click();
    flushDeletes();
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(TLogForm::Instance(), nullptr);
    EXPECT_NE(GetLogForm(), nullptr); // a new one may be made now
}

TEST_F(LogFormTest, ShowingMakesTheJournalFolder)
{
    // The folder has to be missing at first, otherwise its presence after show() would prove
    // nothing.
    ASSERT_FALSE(QDir(tmp.file(QStringLiteral("Mail"))).exists());
    GetLogForm()->show();
    EXPECT_TRUE(QDir(tmp.file(QStringLiteral("Mail"))).exists());
    EXPECT_TRUE(TLogForm::Instance()->MemoLines().isEmpty());
}

TEST_F(LogFormTest, TheHideBoxKeepsOnlyMarkedLines)
{
    const QStringList all{
        QStringLiteral(" 01.02.2026, 10:00:00: FETCH - Получение новой почты"),
        QStringLiteral("<01.02.2026, 10:00:01: FETCH - Получено письмо"),
        QStringLiteral(" 01.02.2026, 10:00:02: SEND - Отправка письма для a@b"),
        QStringLiteral(">01.02.2026, 10:00:03: SEND - Отправлено письмо"),
        QStringLiteral("!01.02.2026, 10:00:04: SEND - Сервер сообщает об ошибке: 550")};
    writeJournal(all);
    TLogForm *form = GetLogForm();
    form->show();
    EXPECT_EQ(form->MemoLines(), all);
    form->CheckBoxHide->click();
    EXPECT_EQ(form->MemoLines(), (QStringList{all[1], all[3], all[4]}));
    form->CheckBoxHide->click();
    EXPECT_EQ(form->MemoLines(), all);

    // Only information lines: nothing stays.
    writeJournal({all[0], all[2]});
    // The file has changed since the memo was filled. Filtering the old memo text would leave
    // three marked lines, so an empty memo shows that the click reads the journal again.
    form->CheckBoxHide->click();
    EXPECT_TRUE(form->MemoLines().isEmpty());
}

TEST_F(LogFormTest, TheTimerAppendsWhatThreadsWriteOnce)
{
    writeJournal({QStringLiteral(" old line")});
    TLogForm *form = GetLogForm();
    form->show();
    // show() has already loaded the old line, so the first tick must go on from the end of what
    // was read and add nothing.
    form->LogTimerTimer();
    EXPECT_EQ(form->MemoLines(), QStringList{QStringLiteral(" old line")});

    std::thread writer([] {
        for (int i = 0; i < 3; ++i)
            MailThreadSafeLogger()->AddToLog(
                MailJournalLine(QLatin1Char('<'), mopFetch, QStringLiteral("письмо %1").arg(i)));
    });
    // The writer is joined before the tick, which makes the number of lines certain: one old line
    // and three new ones. The second tick finds nothing further, so the total stays at 4.
    writer.join();
    form->LogTimerTimer();
    form->LogTimerTimer();
    const QStringList lines = form->MemoLines();
    ASSERT_EQ(lines.size(), 4) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(lines[3].startsWith(QLatin1Char('<')) &&
                lines[3].endsWith(QStringLiteral("FETCH - письмо 2")));

    // The hide box does not filter what the timer brings.
    form->CheckBoxHide->setChecked(true);
    // This line starts with a space, so the box would hide it if the journal were loaded afresh;
    // lines picked up by the timer are appended as they are.
    MailThreadSafeLogger()->AddToLog(QStringLiteral(" plain"));
    form->LogTimerTimer();
    EXPECT_EQ(form->MemoLines().last(), QStringLiteral(" plain"));

    // A journal begun anew (cleared elsewhere) is followed from its start.
    MailThreadSafeLogger()->ClearLog();
    MailThreadSafeLogger()->AddToLog(QStringLiteral(">new"));
    form->LogTimerTimer();
    EXPECT_EQ(form->MemoLines().last(), QStringLiteral(">new"));
}

TEST_F(LogFormTest, ClearingAsksFirst)
{
    writeJournal({QStringLiteral(" one"), QStringLiteral(">two")});
    TLogForm *form = GetLogForm();
    form->show();
    QString asked;
    // The answer is queued before the click because click() does not return until the dialog has
    // been closed. The callback stands in for the user: it collects the text of every label, as
    // the question may be in any of them, and then must call done() to end the dialog.
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        for (QLabel *l : d->findChildren<QLabel *>())
            asked += l->text();
        d->done(2); // "Нет"
    });
    form->BtnClear->click();
    EXPECT_TRUE(asked.contains(
        QStringLiteral("Вы действительно хотите очистить лог файл почтового ящика?")));
    // Refusing must leave both the memo and the file alone, so the two are counted separately.
    EXPECT_EQ(form->MemoLines().size(), 2);
    EXPECT_EQ(journalLines().size(), 2);

    kw::widgets::pushModalResult(1); // "Да"
    form->BtnClear->click();
    EXPECT_TRUE(form->MemoLines().isEmpty());
    EXPECT_TRUE(tmp.read(QStringLiteral("Mail/account_whs.log")).isEmpty());
    // After clearing, the reading position has to start again from zero; a line appended now must
    // appear, and be the only one.
    MailThreadSafeLogger()->AddToLog(QStringLiteral(">after"));
    form->LogTimerTimer();
    EXPECT_EQ(form->MemoLines(), QStringList{QStringLiteral(">after")});
}

// Each table row calls one logging method and gives the mark, operation and text expected from it.
// Marks are a space for information, '>' for received mail, '<' for sent mail and '!' for errors.
// All rows run against the same window and journal, so the file grows by one line per row.
TEST_F(LogFormTest, EntriesCarryTheirMarksAndTexts)
{
    TLogForm *form = GetLogForm();
    form->show();
    const struct
    {
        std::function<void(TLogForm *)> write;
        QChar mark;
        const char *operation;
        QString text;
    } cases[] = {
        {[](TLogForm *f) { f->LogMailConnect(mopSend); }, u' ', "SEND",
         QStringLiteral("Соединение с SMTP сервером прошло удачно")},
        {[](TLogForm *f) { f->LogMailConnect(mopFetch); }, u' ', "FETCH",
         QStringLiteral("Соединение с POP3 сервером прошло удачно")},
        {[](TLogForm *f) { f->LogMailUnableConnect(mopSend); }, u' ', "SEND",
         QStringLiteral("Невозможно соединиться с сервером")},
        {[](TLogForm *f) { f->LogMailNetworkError(QStringLiteral("timeout"), mopFetch); }, u'!',
         "FETCH",
         QStringLiteral("Ошибка сетевого протокола нижнего уровня. Сообщение системы: timeout")},
        {[](TLogForm *f) { f->LogMailPOP3Auth(pakApop); }, u' ', "FETCH",
         QStringLiteral("Аутентификация прошла успешно (MD5 APOP Challenge/Response)")},
        {[](TLogForm *f) { f->LogMailSMTPAuth(sakSasl); }, u' ', "SEND",
         QStringLiteral("Аутентификация прошла успешно (SASL)")},
        {[](TLogForm *f) { f->LogMailGettingMail(); }, u' ', "FETCH",
         QStringLiteral("Получение новой почты")},
        {[](TLogForm *f) { f->LogMailServerMessages(7, 2); }, u' ', "FETCH",
         QStringLiteral("На сервере писем: 7, из них новых: 2")},
        {[](TLogForm *f) {
             // The address and subject contain "%1" and "%2" to show that inserted text is not
             // taken for a placeholder by a later substitution. The line break in the subject is
             // dropped, since it would split the entry in two: "Прайс", CRLF, "%1" becomes
             // "Прайс%1".
             f->LogMailGotMail(QStringLiteral("r%2@x.ru"), 1200, QStringLiteral("Прайс\r\n%1"));
         },
         u'>', "FETCH",
         QStringLiteral("Получено письмо от r%2@x.ru, размер: 1200 байт, тема: \"Прайс%1\"")},
        {[](TLogForm *f) {
             // The same method as in the row above, but with the word "Ошибка" in the subject the
             // entry is marked '!' instead of '>'.
             f->LogMailGotMail(QStringLiteral("a@x.ru"), 5, QStringLiteral("Ошибка в прайсе"));
         },
         u'!', "FETCH",
         QStringLiteral("Получено письмо от a@x.ru, размер: 5 байт, тема: \"Ошибка в прайсе\"")},
        {[](TLogForm *f) { f->LogMailDeletedMessages(3); }, u' ', "FETCH",
         QStringLiteral("Удалено писем с сервера: 3")},
        {[](TLogForm *f) { f->LogMailSendQueue(4); }, u' ', "SEND",
         QStringLiteral("Отправка почты - писем в очереди: 4")},
        {[](TLogForm *f) { f->LogMailSendingMessage(QStringLiteral("b@y.ru")); }, u' ', "SEND",
         QStringLiteral("Отправка письма для b@y.ru")},
        {[](TLogForm *f) { f->LogMailMessageSent(QStringLiteral("b@y.ru"), 800); }, u'<', "SEND",
         QStringLiteral("Отправлено письмо для b@y.ru (800 байт)")},
        {[](TLogForm *f) { f->LogMailSMTPFinished(1); }, u' ', "SEND",
         QStringLiteral("Соединение завершено - отправлено писем: 1")},
        {[](TLogForm *f) { f->LogMailPOP3Finished(2); }, u' ', "FETCH",
         QStringLiteral("Соединение завершено - получено писем: 2")},
    };
    // The groups are mark, date, time, operation and text. The dot lets the mark be a space; date
    // and time are matched for their shape but not compared, because they depend on the clock.
    const QRegularExpression shape(QStringLiteral("^(.)(\\S+), (\\S+): (FETCH|SEND) - (.*)$"));
    for (const auto &c : cases) {
        const int before = journalLines().size();
        c.write(form);
        const QStringList lines = journalLines();
        // This must be an assertion that stops the test: lines.last() below is not valid on an
        // empty list.
        ASSERT_EQ(lines.size(), before + 1) << c.text.toStdString();
        const auto m = shape.match(lines.last());
        ASSERT_TRUE(m.hasMatch()) << lines.last().toStdString();
        EXPECT_EQ(m.captured(1), QString(c.mark)) << c.text.toStdString();
        EXPECT_EQ(m.captured(4), QLatin1String(c.operation)) << c.text.toStdString();
        EXPECT_EQ(m.captured(5), c.text);
        // Shown once, even after the timer has read the file.
        form->LogTimerTimer();
        // An entry reaches the memo when it is logged and is also in the file the timer reads, so
        // it could show up twice. The rows differ in operation or text, so the count cannot be
        // raised by another row.
        EXPECT_EQ(form->MemoLines().count(lines.last()), 1) << c.text.toStdString();
    }
    const QByteArray bytes = tmp.read(QStringLiteral("Mail/account_whs.log"));
    EXPECT_TRUE(bytes.endsWith("\r\n"));
    // One CRLF per row also confirms that the line break inside the subject above was not written
    // to the file.
    EXPECT_EQ(bytes.count("\r\n"), qsizetype(std::size(cases)));
    // Compared as raw bytes, because journalLines() decodes the file and would not show which
    // encoding is on disk.
    EXPECT_TRUE(bytes.contains(kw::toWin1251(QStringLiteral("Соединение завершено"))));
}

TEST_F(LogFormTest, SilentKindsHiddenEntriesAndLoggingOff)
{
    TLogForm *form = GetLogForm();
    form->show();
    // Unlike sakSasl in the table above, sakNone produces no entry at all.
    form->LogMailSMTPAuth(sakNone);
    EXPECT_TRUE(journalLines().isEmpty());

    // Hidden from the memo while the box is checked, written all the same.
    form->CheckBoxHide->setChecked(true);
    form->LogMailGettingMail();
    form->LogMailMessageSent(QStringLiteral("c@z.ru"), 10);
    // The tick must not bring back the information entry that the box kept out of the memo. The
    // file holds two lines and the memo one, the '<' entry.
    form->LogTimerTimer();
    EXPECT_EQ(journalLines().size(), 2);
    ASSERT_EQ(form->MemoLines().size(), 1);
    EXPECT_TRUE(form->MemoLines()[0].startsWith(QLatin1Char('<')));

    // With logging off a plain entry does not reach the file, so the count stays at 2. The network
    // error that follows is written and makes it 3.
    form->Logging = false;
    form->LogMailSendQueue(1);
    EXPECT_EQ(journalLines().size(), 2);
    form->LogMailNetworkError(QStringLiteral("reset"), mopSend); // turns logging back on
    EXPECT_TRUE(form->Logging);
    EXPECT_EQ(journalLines().size(), 3);
    EXPECT_TRUE(journalLines().last().startsWith(QLatin1Char('!')));
}

TEST_F(LogFormTest, AFailedRunShowsTheWindow)
{
    TLogForm *form = GetLogForm();
    // The window is never shown by the test itself, so its being visible at the end can only come
    // from the logging calls.
    ASSERT_FALSE(form->isVisible());
    form->LogMailConnect(mopFetch);
    EXPECT_TRUE(form->AllOK);
    form->LogMailPOP3Finished(0);
    EXPECT_FALSE(form->isVisible());
    // The failure clears AllOK but the window is checked after the run is reported as finished: a
    // finish with AllOK true left it hidden, a finish with AllOK false shows it.
    form->LogMailUnableConnect(mopSend);
    EXPECT_FALSE(form->AllOK);
    form->LogMailSMTPFinished(0);
    EXPECT_TRUE(form->isVisible());
}

TEST_F(LogFormTest, LinesPostedFromAnotherThreadReachTheMemo)
{
    PostLineToLogForm(QStringLiteral("no window: dropped"));
    // Events are processed while there is still no window, so nothing posted earlier can be
    // waiting for the one created next.
    QCoreApplication::processEvents();
    TLogForm *form = GetLogForm();
    form->show();
    // Covers both routes from a worker thread, the free function and the window's own signal. The
    // memo belongs to the GUI thread, so the lines arrive through its event queue and are looked
    // for after processEvents(). Joining first ensures that both have been sent.
    std::thread poster([form] {
        PostLineToLogForm(QStringLiteral("posted"));
        Q_EMIT form->LineMessage(QStringLiteral("signalled"));
    });
    poster.join();
    QCoreApplication::processEvents();
    const QStringList lines = form->MemoLines();
    EXPECT_TRUE(lines.contains(QStringLiteral("posted")));
    EXPECT_TRUE(lines.contains(QStringLiteral("signalled")));
    EXPECT_FALSE(lines.contains(QStringLiteral("no window: dropped")));
}

TEST_F(LogFormTest, AnUnwritableJournalLeavesTheWindowWorking)
{
    // A plain file takes the place of a parent folder, so the journal folder cannot be created
    // whatever rights the user running the test has.
    tmp.write(QStringLiteral("blocker"), "a file where the folder should be");
    SetMailJournalFileName(tmp.file(QStringLiteral("blocker/Mail/account_whs.log")));
    TLogForm *form = GetLogForm();
    form->show();
    form->LogMailGotMail(QStringLiteral("a@b"), 1, QStringLiteral("s"));
    form->LogTimerTimer();
    // The entry is still shown, exactly once, although it could not be written and the timer has
    // no file to read.
    EXPECT_EQ(form->MemoLines().size(), 1);
    EXPECT_FALSE(MailThreadSafeLogger()->LogOpened());
}

TEST_F(LogFormTest, EntriesBeforeShowingReachTheJournal)
{
    TLogForm *form = GetLogForm();
    form->LogMailGotMail(QStringLiteral("a@b.ru"), 10, QStringLiteral("Прайс"));
    // The entry is on disk before the window is shown. show() then loads the journal, and the memo
    // must not end up with one copy from the call and another from the file.
    ASSERT_EQ(journalLines().size(), 1);
    form->show();
    EXPECT_EQ(form->MemoLines(), journalLines());
}

TEST(LabeledProgressBar, CaptionsFollowTheBar)
{
    QWidget parent;
    parent.resize(400, 200);
    auto *bar = new TLabeledProgressBar(&parent);
    parent.show();
    // The captions are children of the bar's parent, not of the bar, because they are placed above
    // it, outside its own rectangle.
    QLabel *pos = parent.findChild<QLabel *>(QStringLiteral("ProgressLabel"));
    QLabel *max = parent.findChild<QLabel *>(QStringLiteral("MaxLabel"));
    ASSERT_TRUE(pos && max);
    EXPECT_EQ(pos->text(), QStringLiteral("0"));
    EXPECT_EQ(max->text(), QStringLiteral("100"));

    // QProgressBar works with int, which ends at 2147483647, so the position has to be scaled.
    // Half of the 64-bit maximum must land on half of the bar's own range.
    bar->SetMax(5000000000LL); // more than a 32-bit bar holds
    bar->SetPosition(2500000000LL);
    EXPECT_EQ(bar->value(), (bar->maximum() - bar->minimum()) / 2);
    // Called directly so that the test does not wait for the refresh timer.
    bar->RefreshLabels();
    EXPECT_EQ(pos->text(), QStringLiteral("2500000000 байт"));
    EXPECT_EQ(max->text(), QStringLiteral("5000000000 байт"));

    bar->setGeometry(10, 40, 200, 18);
    // Both captions sit one pixel above the bar. The position caption starts one pixel left of it,
    // 10 - 1 = 9; the maximum caption ends one pixel before its right edge, 10 + 200 = 210.
    EXPECT_EQ(pos->pos(), QPoint(9, 40 - pos->height() - 1));
    EXPECT_EQ(max->pos(), QPoint(10 + 200 - max->width() - 1, 40 - max->height() - 1));

    delete max; // freed from outside
    EXPECT_EQ(bar->MaxLabel(), nullptr);
    // Position, text and geometry changes each deal with the captions, so all three are tried with
    // one of them gone. The remaining caption must go on working.
    bar->SetPosition(7);
    bar->RefreshLabels();
    bar->setGeometry(20, 60, 100, 18);
    EXPECT_EQ(pos->text(), QStringLiteral("7 байт"));
    bar->SetupInternalLabels(); // makes the missing one again
    ASSERT_NE(bar->MaxLabel(), nullptr);
    // The maximum is kept by the bar and not by the label, so a new label gets it back. The unit
    // "байт" is not there yet because RefreshLabels() has not run since.
    EXPECT_EQ(bar->MaxLabel()->text(), QStringLiteral("5000000000"));
    EXPECT_EQ(bar->MaxLabel()->parentWidget(), &parent);
}

TEST(LabeledProgressBar, CaptionsMoveWithTheBarsParent)
{
    auto bar = std::make_unique<TLabeledProgressBar>();
    EXPECT_EQ(bar->RefreshTimer()->interval(), 100);
    EXPECT_TRUE(bar->RefreshTimer()->isActive());
    QWidget parent;
    bar->setParent(&parent);
    QLabel *pos = parent.findChild<QLabel *>(QStringLiteral("ProgressLabel"));
    ASSERT_NE(pos, nullptr);
    parent.show();
    EXPECT_TRUE(pos->isVisible());
    // The parent is declared after the bar and so is destroyed first, deleting the bar as its
    // child. If the unique_ptr still owned the bar it would delete it a second time.
    bar.release(); // the parent frees it, and its captions with it
}

TEST(TempFilesList, ClearingDeletesWhatItCanAndEmptiesTheList)
{
    kw::test::TempDir tmp;
    const QString a = tmp.write(QStringLiteral("a.png"), "x");
    const QString b = tmp.write(QStringLiteral("b.png"), "y");
    const QString busy = tmp.file(QStringLiteral("busy"));
    QDir().mkpath(busy + QStringLiteral("/inside")); // cannot be removed as a file
    {
        TTempFilesStringList list;
        list.Add(a);
        list.Add(tmp.file(QStringLiteral("gone.png")));
        list.Add(busy);
        // One file exists, one is missing and one is a folder. The list must be empty afterwards
        // even though just the first can be removed; failed names are not kept for another try.
        list.Clear();
        EXPECT_EQ(list.Count(), 0);
        EXPECT_FALSE(QFile::exists(a));
        EXPECT_TRUE(QDir(busy).exists());
        list.Add(b);
    }
    EXPECT_FALSE(QFile::exists(b)); // freed with the list
}

// A mail thread that stays in the list until the test lets it finish.
class IdleMailThread : public TMailProgressThread
{
public:
    // Set by the test's thread and read in run() by the mail thread, hence atomic.
    std::atomic<bool> stop{false};

protected:
    void run() override
    {
        while (!stop)
            QThread::msleep(1);
    }
};

class ProgressFormTest : public kw::test::TempDirTest
{
protected:
    // Settings and window placements in the test's own folder.
    void SetUp() override
    {
        // The program name comes before the two resets, so that settings and placements opened
        // afterwards are looked for in the test's folder.
        SetProgramFileNameForSettings(kw::test::portableProgram(tmp.file(QStringLiteral("kavit-whs"))));
        kw::detail::resetFormPlacements();
        FreeAppIniFile();
    }
    void TearDown() override
    {
        // Destroying the window saves its placement, so this has to happen while the settings
        // still point to the test's folder. The name is reset last.
        delete TMailProgressForm::Instance();
        flushDeletes();
        FreeAppIniFile();
        kw::detail::resetFormPlacements();
        SetProgramFileNameForSettings(QString());
    }
};

TEST_F(ProgressFormTest, RowsFollowTheThreadsAndTheWindowGoesWithTheLast)
{
    TMailProgressForm *form = GetMailProgressForm();
    EXPECT_EQ(GetMailProgressForm(), form);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Диспетчер почты - Отправка/Прием почты"));
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->maximumSize(), QSize(500, 400));
    EXPECT_EQ(form->ThreadUpdateInfoTimer->interval(), 400);
    EXPECT_EQ(form->LabelServer->text(), QStringLiteral("?"));

    // Local logs live in the shared logger, so text left under this name by earlier work is
    // removed before the memo is compared with it.
    MailThreadSafeLogger()->ClearLocalLog(QStringLiteral("POP3"));
    MailThreadSafeLogger()->AddToLocalLog(QStringLiteral("POP3"), QStringLiteral(" получение"));
    // A thread enters the list when it is constructed, before it is started. As it is not running
    // yet, the test can set its counters without competing with run().
    auto *pop3 = new IdleMailThread;
    pop3->MailDispatchProgress().SetServer(QStringLiteral("pop.example"), stPOP3);
    form->ThreadUpdateInfoTimerTimer();
    ASSERT_EQ(form->lvWorkingMailThreads->topLevelItemCount(), 1);
    QTreeWidgetItem *row = form->RowOf(pop3);
    ASSERT_NE(row, nullptr);
    // The first row is selected by the window itself; the labels, the journal memo and both bars
    // describe the selected thread.
    EXPECT_EQ(form->lvWorkingMailThreads->currentItem(), row);
    EXPECT_EQ(row->text(0), QStringLiteral("POP3"));
    EXPECT_EQ(row->text(1), QStringLiteral("0%"));
    EXPECT_EQ(row->text(2), QStringLiteral("0/?"));
    EXPECT_EQ(row->text(3), QStringLiteral("[Прошло: 00:00:00 ]"));
    EXPECT_EQ(form->LabelServer->text(), QStringLiteral("pop.example / POP3"));
    EXPECT_EQ(form->labelMessage->text(), QStringLiteral("[ ? / ? ]"));
    EXPECT_EQ(form->memoJournal->toPlainText(), QStringLiteral(" получение"));

    // Two messages of 4000 bytes together, the first of 3000 bytes with 1000 transferred. The row
    // and the gauge measure the whole work, 1000 / 4000 = 25 percent, while the labelled bar
    // measures the current message, 1000 of 3000.
    pop3->MailDispatchProgress().StartWork(2, 4000);
    pop3->MailDispatchProgress().StartMessage(3000);
    pop3->MailDispatchProgress().SetCurrentMessageTransferred(1000);
    auto *smtp = new IdleMailThread;
    smtp->MailDispatchProgress().SetServer(QStringLiteral("smtp.example"), stSMTP);
    form->ThreadUpdateInfoTimerTimer();
    ASSERT_EQ(form->lvWorkingMailThreads->topLevelItemCount(), 2);
    EXPECT_EQ(row->text(1), QStringLiteral("25"));
    EXPECT_EQ(row->text(2), QStringLiteral("1/2"));
    EXPECT_EQ(form->lvWorkingMailThreads->currentItem(), row); // the first keeps the selection
    EXPECT_EQ(form->labelMessage->text(), QStringLiteral("[ 1 / 2 ]"));
    EXPECT_EQ(form->labelTransferred->text(), QStringLiteral("[ 1000 байт / 4000 байт ]"));
    EXPECT_EQ(form->Gauge->MaxValue(), 4000);
    EXPECT_EQ(form->Gauge->Progress(), 1000);
    EXPECT_EQ(form->LabeledProgressBar->Max(), 3000);
    EXPECT_EQ(form->LabeledProgressBar->Position(), 1000);
    EXPECT_EQ(form->RowOf(smtp)->text(0), QStringLiteral("SMTP"));

    // The thread is started, told to stop and waited for before it is deleted, since Qt aborts the
    // program when a running QThread is destroyed.
    pop3->Resume();
    pop3->stop = true;
    pop3->wait();
    delete pop3; // leaves the list
    // The finished thread's row is deleted here, so the earlier row pointer must not be used any
    // more. The selection passes to the remaining thread, and the labels are checked after one
    // more tick.
    form->ThreadUpdateInfoTimerTimer();
    ASSERT_EQ(form->lvWorkingMailThreads->topLevelItemCount(), 1);
    EXPECT_EQ(form->lvWorkingMailThreads->currentItem(), form->RowOf(smtp));
    form->ThreadUpdateInfoTimerTimer();
    EXPECT_EQ(form->LabelServer->text(), QStringLiteral("smtp.example / SMTP"));

    QPointer<TMailProgressForm> guard(form);
    delete smtp;
    // With the list empty the visible window arranges its own deletion, which takes effect when
    // the deferred deletes are delivered below.
    form->ThreadUpdateInfoTimerTimer();
    EXPECT_EQ(form->lvWorkingMailThreads->topLevelItemCount(), 0);
    flushDeletes();
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(TMailProgressForm::Instance(), nullptr);
}

TEST_F(ProgressFormTest, AHiddenWindowComesBackWhileThreadsRun)
{
    auto thread = std::make_unique<IdleMailThread>();
    TMailProgressForm *form = GetMailProgressForm();
    // With this flag set the window could go away for another reason, so the test first makes sure
    // that it is off.
    ASSERT_FALSE(form->HideOnMinimizeApp);
    form->hide();
    form->ThreadUpdateInfoTimerTimer();
    EXPECT_TRUE(form->isVisible());
    // A hidden window with nothing left is not destroyed by the refresh.
    thread.reset();
    // Both conditions matter: with no threads left a visible window would close itself, but a
    // hidden one stays, and TearDown deletes it.
    form->hide();
    QPointer<TMailProgressForm> guard(form);
    form->ThreadUpdateInfoTimerTimer();
    flushDeletes();
    EXPECT_FALSE(guard.isNull());
}

TEST_F(ProgressFormTest, ReadsCountersWhileThreadsWriteAndLeave)
{
    // Threads run, write their counters and end while the window refreshes; each
    // leaves the list only between two refreshes.
    TMailProgressForm *form = GetMailProgressForm();
    // The list may be empty for a moment before all workers have begun or after some have ended,
    // and the window may then go. Every use of the form below is therefore checked through this
    // pointer.
    QPointer<TMailProgressForm> guard(form);
    class Busy : public TMailProgressThread
    {
    protected:
        void run() override
        {
            auto &c = MailDispatchProgress();
            c.StartWork(50, 50 * 100);
            for (int m = 0; m < 50; ++m) {
                c.StartMessage(100);
                for (int b = 0; b <= 100; b += 10)
                    c.SetCurrentMessageTransferred(b);
            }
        }
    };
    // Each mail thread is created, run and destroyed inside a separate std::thread, so entering
    // and leaving the list also happens away from the GUI thread.
    std::vector<std::unique_ptr<std::thread>> owners;
    std::atomic<int> left{4};
    for (int i = 0; i < 4; ++i)
        owners.push_back(std::make_unique<std::thread>([&left] {
            Busy t;
            t.start();
            t.wait();
            --left;
        }));
    while (left > 0 && guard)
        form->ThreadUpdateInfoTimerTimer();
    // The counter drops before the local mail thread is destroyed, so zero does not yet mean that
    // the list is empty; joining does. It is also required because destroying a joinable
    // std::thread terminates the program.
    for (auto &o : owners)
        o->join();
    // No thread can be listed any more, so this last refresh makes the window go if it has not
    // done so already.
    if (guard)
        form->ThreadUpdateInfoTimerTimer();
    flushDeletes();
    EXPECT_TRUE(guard.isNull());
}

TEST_F(ProgressFormTest, PlacementIsKeptBetweenWindows)
{
    auto thread = std::make_unique<IdleMailThread>();
    TMailProgressForm *form = GetMailProgressForm();
    // The size is kept between the layout's minimum and the window's 500x400 limit, otherwise Qt
    // would adjust it and the comparison would fail. A minimum hint of 450x300, for example, gives
    // 450x360.
    const QSize size =
        form->minimumSizeHint().expandedTo(QSize(420, 360)).boundedTo(QSize(500, 400));
    form->resize(size);
    // Deleted rather than hidden: the placement is written on destruction, and the next
    // GetMailProgressForm() has to build a new window that reads it.
    delete form;
    EXPECT_TRUE(kw::detail::formPlacements().SectionExists(QStringLiteral("MailProgressForm")));
    EXPECT_TRUE(QFile::exists(tmp.file(QStringLiteral("kavit-whs.Forms.ini"))));
    form = GetMailProgressForm();
    EXPECT_EQ(form->size(), size);
}

TEST_F(ProgressFormTest, WithHideOnMinimizeTheWindowGoesWhileTheProgramIsMinimised)
{
    QMainWindow main;
    kw::widgets::setMainForm(&main);
    main.showMinimized();
    // A thread is kept in the list so that the window can go only because the main form is
    // minimised, not because there is no work left.
    auto thread = std::make_unique<IdleMailThread>();
    TMailProgressForm *form = GetMailProgressForm();
    form->HideOnMinimizeApp = true;
    QPointer<TMailProgressForm> guard(form);
    form->ThreadUpdateInfoTimerTimer();
    flushDeletes();
    EXPECT_TRUE(guard.isNull());
    // The main form is a local variable, so the shared pointer to it must be cleared before it
    // goes out of scope.
    kw::widgets::setMainForm(nullptr);
}

TEST_F(ProgressFormTest, AnMdiChildWhenTheSettingAsksAndTheFrameIsMdi)
{
    QMainWindow main;
    main.setCentralWidget(new QMdiArea);
    kw::widgets::setMainForm(&main);
    // The setting is consulted when the window is created, so it is changed before each creation
    // and the old window is deleted in between.
    AppIniFile()->SetMailProgressMDIChild(true);
    auto thread = std::make_unique<IdleMailThread>();
    TMailProgressForm *form = GetMailProgressForm();
    EXPECT_NE(qobject_cast<QMdiSubWindow *>(form->parentWidget()), nullptr);
    delete form;
    AppIniFile()->SetMailProgressMDIChild(false);
    // The frame still has its MDI area, so it is the setting alone that now gives a separate
    // top-level window that stays on top.
    form = GetMailProgressForm();
    EXPECT_EQ(form->parentWidget(), nullptr);
    EXPECT_TRUE(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    delete form;
    kw::widgets::setMainForm(nullptr);
}

} // namespace
