/*
 * Drives the desktop alerts from making to closing: what a kind gives them, how they take their
 * size from the text, how the stack places them and how a clicked command runs. PrepareHint's
 * alerts are owned by the test, while CreateHint's stand in the global AlertStack and delete
 * themselves on closing, so a QPointer tells whether they are gone. Commands and failures go
 * through the deferred queue, which the fixture takes off its timer; a test runs it with
 * RunProcessStack(true). Closed alerts go by deferred deletion, so tests send those events
 * themselves before they look.
 */
#include "core/ActiveProcessUnit.h"
#include "core/kwCommandRunner.h"
#include "core/kwGraphics.h"
#include "core/kwShowHintUnit.h"
#include "core/kwWaitUnit1.h"
#include "WindowTestUtil.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <stdexcept>

using kw::test::waitUntil;

namespace {

class AlertTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // With no animation steps a closed alert does not fade, so tests need no waiting to see it
        // go; the stack test sets 30 again to watch the fade.
        kw::detail::setAlertAnimationSteps(0);
        SimpleAlerts = false;
        SetProcessStackTimerEnabled(false);
        ClearProcessStack();
        SetCommandRunner(nullptr);
        InstallAlertErrorHandler();
    }
    void TearDown() override
    {
        CloseHints();
        // No event loop returns here, so the deletions that closing has posted are sent by hand,
        // before the queue and the runner are reset.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ClearProcessStack();
        SetCommandRunner(nullptr);
        SimpleAlerts = false;
        kw::detail::setAlertAnimationSteps(30);
        // A removal leaves the stack waiting for 310 ms; a test that began in that time could find
        // its alerts mixed up with the old column. The wait gives up after 1000 ms.
        waitUntil([] { return !AlertStack().RemovePending(); }, 1000);
    }
    static QAction *menuItem(TDesktopAlert *a, const QString &text)
    {
        for (QAction *act : a->PopupMenu()->actions())
            if (act->text() == text)
                return act;
        return nullptr;
    }
    // Walks the stack from its first entry and gives the first alert with this header, or null. An
    // entry may itself be null, hence the test before HeaderText().
    static TDesktopAlert *findAlertWithHeader(const QString &header)
    {
        for (int i = 0; i < AlertStack().Count(); ++i)
            if (AlertStack().Item(i) && AlertStack().Item(i)->HeaderText() == header)
                return AlertStack().Item(i);
        return nullptr;
    }
};

}  // namespace

TEST_F(AlertTest, KindsGiveHeaderTimeIconAndColours)
{
    struct Case
    {
        TMsgDlgType kind;
        QString header;
        int sec;
        QString wantHeader;
        int wantMs;
        bool wantIcon;
        TColor wantCaptionFrom;
        TColor wantFrame;
    };
    const QString warn = QStringLiteral("Внимание"), err = QStringLiteral("Ошибка");
    // A sec of -1 takes the kind's own time: 60 s for a warning, 600 s for an error, 10 s for the
    // others. Another negative, -2, gives 10 s even to a warning, 0 gives a duration of 0, and a
    // positive one counts in seconds, so 5 becomes 5000 ms. A header passed by the caller wins
    // over the kind's.
    const Case cases[] = {
        {mtWarning, QString(), -1, warn, 60000, true, 0xC7F1F4, clNone},
        {mtWarning, QString(), 5, warn, 5000, true, 0xC7F1F4, clNone},
        {mtWarning, QString(), -2, warn, 10000, true, 0xC7F1F4, clNone},
        {mtWarning, QStringLiteral("Свой"), -1, QStringLiteral("Свой"), 60000, true, 0xC7F1F4, clNone},
        {mtError, QString(), -1, err, 600000, true, 0xD5D5FD, 0x0000FF},
        {mtError, QString(), 0, err, 0, true, 0xD5D5FD, 0x0000FF},
        {mtInformation, QString(), -1, QString(), 10000, true, 0xFDEFE3, clNone},
        {mtConfirmation, QString(), -1, QString(), 10000, true, clBtnHighlight, clNone},
        {mtCustom, QString(), -1, QString(), 10000, false, clBtnHighlight, clNone},
        {mtCustom, QString(), 3, QString(), 3000, false, clBtnHighlight, clNone},
    };
    for (const auto &c : cases) {
        std::unique_ptr<TDesktopAlert> a(PrepareHint(QStringLiteral("текст"), c.header, c.sec, c.kind));
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " sec " << c.sec);
        EXPECT_EQ(a->HeaderText(), c.wantHeader);
        EXPECT_EQ(a->DisplayDuration(), c.wantMs);
        EXPECT_EQ(a->HasIcon(), c.wantIcon);
        EXPECT_EQ(a->CaptionFrom(), c.wantCaptionFrom);
        EXPECT_EQ(a->FrameColor(), c.wantFrame);
        EXPECT_EQ(a->size(), QSize(400, 75));
        EXPECT_TRUE(a->toolTip().startsWith(QStringLiteral("текст\r\n")));
    }
}

TEST_F(AlertTest, SimpleModeHasNoIconsAndFlatColours)
{
    SimpleAlerts = true;
    std::unique_ptr<TDesktopAlert> w(PrepareHintW(QStringLiteral("x")));
    EXPECT_FALSE(w->HasIcon());
    EXPECT_EQ(w->CaptionFrom(), TColor(0x3DCAD2));
    EXPECT_EQ(w->CaptionTo(), TColor(0x3DCAD2));
    EXPECT_EQ(w->WindowFrom(), TColor(0xC7F1F4));
    EXPECT_EQ(w->WindowTo(), TColor(0xC7F1F4));
    std::unique_ptr<TDesktopAlert> p(PrepareHint(QStringLiteral("x")));
    EXPECT_EQ(p->CaptionFrom(), clBtnFace);
    EXPECT_EQ(p->WindowTo(), clBtnHighlight);
}

TEST_F(AlertTest, TextIsShownAsPlainText)
{
    std::unique_ptr<TDesktopAlert> a(PrepareHint(QStringLiteral("<b>жирный</b> & <a href='x'>ссылка</a>")));
    // Left to guess, a QLabel would take text with tags as rich text and show a link; a message
    // must appear as it was written.
    EXPECT_EQ(a->MessageLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(a->HeaderLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(a->MessageText(), QStringLiteral("<b>жирный</b> & <a href='x'>ссылка</a>"));
}

TEST_F(AlertTest, EmptyHeaderGivesItsRoomToALongText)
{
    // Sixty words with their spaces, 360 characters in all, need more room than the usual alert
    // has under a header. The header line gives way when it is empty and the text is long: a long
    // text with a header and a short text without one both keep it.
    const QString longText = QStringLiteral("слово ").repeated(60);
    std::unique_ptr<TDesktopAlert> a(PrepareHint(longText));
    EXPECT_EQ(a->HeaderLabel()->height(), 0);
    std::unique_ptr<TDesktopAlert> b(PrepareHint(longText, QStringLiteral("Заголовок")));
    EXPECT_GT(b->HeaderLabel()->height(), 0);
    std::unique_ptr<TDesktopAlert> c(PrepareHint(QStringLiteral("коротко")));
    EXPECT_GT(c->HeaderLabel()->height(), 0);
}

// An alert grows to its text, so no line of a long message is cut off; beyond
// a sensible height the text scrolls. Short texts keep the usual size.
TEST_F(AlertTest, AlertGrowsToItsTextThenScrolls)
{
    const QString line = QStringLiteral("Строка сообщения об ошибке");
    // The flags tell what each length does to the usual height of 75: up to it nothing changes,
    // above it the alert grows, and at MaxHeight() the text scrolls. Two lines still fit without a
    // header, and 200 lines are far beyond the limit.
    struct Case
    {
        int lines;
        QString header;
        bool grows, scrolls;
    } cases[] = {
        {1, QStringLiteral("Заголовок"), false, false},
        {2, QString(), false, false},
        {6, QStringLiteral("Заголовок"), true, false},
        {8, QString(), true, false},
        {200, QStringLiteral("Заголовок"), true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines);
        QStringList text;
        for (int i = 1; i <= c.lines; ++i)
            text << line + QLatin1Char(' ') + QString::number(i);
        std::unique_ptr<TDesktopAlert> a(PrepareHint(text.join(QStringLiteral("\r\n")), c.header));
        EXPECT_EQ(a->width(), 400);
        EXPECT_EQ(a->height() > 75, c.grows) << a->height();
        EXPECT_LE(a->height(), a->MaxHeight());
        EXPECT_EQ(a->TextScrolls(), c.scrolls);
        // Every line has its room: the label holds the whole wrapped text.
        QRect measured;
        CalcTextRect(a->MessageLabel()->fontMetrics(), a->MessageText(), a->MessageLabel()->width(), taLeftJustify,
                     false, measured);
        EXPECT_GE(a->MessageLabel()->height(), measured.height());
        if (!c.scrolls) {
            // Places the measured text in the alert's own coordinates to see that it lies inside
            // the window. With scrolling the label is taller than the visible part, so this is
            // asked of the other cases alone.
            const QRect label(a->MessageLabel()->mapTo(a.get(), QPoint(0, 0)), QSize(a->MessageLabel()->width(), measured.height()));
            EXPECT_TRUE(a->rect().contains(label)) << label.bottom() << " " << a->height();
        }
    }
    // A refreshed alert takes the height of its new text.
    QPointer<TDesktopAlert> a = CreateHint(QStringLiteral("коротко"));
    EXPECT_EQ(a->height(), 75);
    RefreshHint(QStringList(10, line).join(QStringLiteral("\r\n")));
    EXPECT_GT(a->height(), 75);
}

// A word wider than a line (a long path; a path with hyphens breaks after
// them) is not cut at the window's edge: the label is as wide as the word and
// the text scrolls sideways.
TEST_F(AlertTest, AWordWiderThanALineScrollsSideways)
{
    // Underscores give the line no place to break.
    const QString word = QStringLiteral("обмен_с_аптеками_").repeated(6);
    const QString path = QStringLiteral("/srv/kavit/") + word;
    const QString line = QStringLiteral("Нет папки ") + path;
    for (const QString &text : QStringList{line, QStringList(12, line).join(u'\n')}) {
        SCOPED_TRACE(text.size());
        std::unique_ptr<TDesktopAlert> a(PrepareHint(text, QStringLiteral("Заголовок")));
        const QLabel *label = a->MessageLabel();
        EXPECT_TRUE(a->TextScrolls());
        // Just the underscore part, 17 * 6 = 102 characters, is measured, because a line may also
        // break inside the folders before it.
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(word));
        // The huge height of the rectangle leaves the width as the one limit, so the result is the
        // full size of the wrapped text.
        const QRect block = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 1 << 20),
                                                              Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
        EXPECT_LE(block.height(), label->height());
        EXPECT_LE(block.width(), label->width());
        EXPECT_LE(a->height(), a->MaxHeight());
    }
    // A text that fits scrolls in no direction.
    std::unique_ptr<TDesktopAlert> b(PrepareHint(QStringLiteral("Нет папки /srv/kavit")));
    EXPECT_FALSE(b->TextScrolls());
}

TEST_F(AlertTest, StackStandsAtTopRightAndClosesUpOnly310msAfterARemoval)
{
    kw::detail::setAlertAnimationSteps(30);
    const QRect wa = GetMainFormWorkArea();
    QPointer<TDesktopAlert> a1 = CreateHint(QStringLiteral("1"));
    QPointer<TDesktopAlert> a2 = CreateHint(QStringLiteral("2"));
    QPointer<TDesktopAlert> a3 = CreateHint(QStringLiteral("3"));
    EXPECT_EQ(GetHintsCount(), 3);
    // Alerts keep 10 from the right and the top of the work area and stand 75 apart: 10, then 10 +
    // 75 = 85, then 160.
    const int right = wa.x() + wa.width() - 10;
    EXPECT_EQ(a1->geometry(), QRect(right - 400, wa.y() + 10, 400, 75));
    EXPECT_EQ(a2->y(), wa.y() + 85);
    EXPECT_EQ(a3->y(), wa.y() + 160);

    a2->StartEndAnimation();  // fades out in 30 steps of 10 ms
    kw::test::pump(150);
    EXPECT_TRUE(a2);
    EXPECT_EQ(a3->y(), wa.y() + 160);
    ASSERT_TRUE(waitUntil([&] { return GetHintsCount() == 2; }));
    // Removed, but the column keeps still until 310 ms have passed.
    EXPECT_TRUE(AlertStack().RemovePending());
    EXPECT_EQ(a3->y(), wa.y() + 160);
    // Once the pause is over, the third alert takes the second's place while the first, above the
    // gap, does not move.
    ASSERT_TRUE(waitUntil([&] { return a3->y() == wa.y() + 85; }));
    EXPECT_EQ(a1->y(), wa.y() + 10);
}

TEST_F(AlertTest, FirstAlertStartsBelowAnEdgeWaitWindow)
{
    const QRect wa = GetMainFormWorkArea();
    TMyWait wait(QStringLiteral("ждём"));
    ASSERT_TRUE(wait.Visible());
    // The wait window stands where the first alert would, 10 below the top, so the column has to
    // start under it.
    const QRect w = wait.Form()->geometry();
    EXPECT_EQ(w.top(), wa.y() + 10);
    TDesktopAlert *a = CreateHint(QStringLiteral("после ожидания"));
    TDesktopAlert *b = CreateHint(QStringLiteral("второе"));
    // y() + height() is the first free row; QRect::bottom() would be one less.
    EXPECT_EQ(a->y(), w.y() + w.height());
    EXPECT_EQ(b->y(), a->y() + a->height());
    // A centred wait window takes no room in the column: the next alert still starts under the
    // edge one.
    TMyWait centred(QStringLiteral("по центру"), nullptr, nullptr, false, false, wpCenter);
    CloseHints();
    TDesktopAlert *c = CreateHint(QStringLiteral("третье"));
    EXPECT_EQ(c->y(), w.y() + w.height());
}

TEST_F(AlertTest, AlertsBelowTheScreenAreParkedAndResumeWhenBackOnScreen)
{
    const QRect wa = GetMainFormWorkArea();
    // The number of alerts that fit below the top margin. With a work area 800 high it is 790 / 75
    // = 10, so 12 are made and the last starts at 10 + 11 * 75 = 835, below the screen.
    const int fit = (wa.height() - 10) / 75;
    QList<QPointer<TDesktopAlert>> alerts;
    for (int i = 0; i < fit + 2; ++i)
        alerts.append(CreateHint(QString::number(i), QString(), 30));
    TDesktopAlert *last = alerts.last();
    EXPECT_GT(last->y(), wa.y() + wa.height());
    // Parking stops the clock: the duration goes to 0 and the 30 s are kept in Data() until the
    // alert comes back into view.
    EXPECT_EQ(last->DisplayDuration(), 0);
    EXPECT_EQ(last->Data(), 30000);
    EXPECT_EQ(alerts.first()->DisplayDuration(), 30000);
    for (int i = 0; i < 4; ++i)
        alerts[i]->CloseNow();
    ASSERT_TRUE(waitUntil([&] { return last->y() <= wa.y() + wa.height(); }));
    EXPECT_EQ(last->DisplayDuration(), 30000);
    EXPECT_EQ(last->Data(), 0);
}

TEST_F(AlertTest, PinnedAlertSurvivesCloseButNotCloseAll)
{
    QPointer<TDesktopAlert> pinned = CreateHint(QStringLiteral("прикреплено"));
    QPointer<TDesktopAlert> other = CreateHint(QStringLiteral("другое"));
    // Pinning sets Tag to 1 and takes the time limit away, so neither the clock nor a plain close
    // ends the alert.
    pinned->PinButton()->click();
    EXPECT_EQ(pinned->Tag(), 1);
    EXPECT_EQ(pinned->DisplayDuration(), 0);

    menuItem(pinned, QStringLiteral("Закрыть"))->trigger();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(pinned && pinned->isVisible());
    // Leaving with the mouse closes an alert that is not pinned.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(other, &leave);
    QCoreApplication::sendEvent(pinned, &leave);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(other);
    EXPECT_TRUE(pinned);

    menuItem(pinned, QStringLiteral("Закрыть все"))->trigger();
    // Not inside the menu's own click: it waits in the deferred queue.
    EXPECT_EQ(GetHintsCount(), 1);
    EXPECT_EQ(ProcessStackCount(), 1);
    RunProcessStack(true);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(GetHintsCount(), 0);
    EXPECT_FALSE(pinned);
}

TEST_F(AlertTest, CopyPutsTheTextOnTheClipboard)
{
    TDesktopAlert *a = CreateHint(QStringLiteral("скопируй меня"), QStringLiteral("Заголовок"));
    menuItem(a, QStringLiteral("Скопировать"))->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("скопируй меня"));
}

TEST_F(AlertTest, ClickedCommandRunsFromTheDeferredQueueOnlyWithoutAGuard)
{
    QStringList calls;
    SetCommandRunner([&](const QString &line, int type, bool freeOnTerminate) {
        calls << QStringLiteral("%1|%2|%3").arg(line).arg(type).arg(freeOnTerminate);
        return QStringLiteral("result");
    });
    QPointer<TDesktopAlert> a = CreateHintI(QStringLiteral("Отчёт готов"), QString(), -1,
                                            QStringLiteral("report.fr3?id=5&mode=1"));
    ASSERT_TRUE(a->Clickable());
    QTest::mouseClick(a->MessageLabel(), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(a);  // closed by the click
    EXPECT_TRUE(calls.isEmpty());
    // The command outlives its alert: the alert is already deleted, yet the queue still holds the
    // entry.
    EXPECT_EQ(ProcessStackCount(), 1);
    {
        // While a TActiveProcess lives, even RunProcessStack(true) runs nothing and keeps the
        // entry, which then runs once this scope has ended.
        TActiveProcess guard;
        RunProcessStack(true);
        EXPECT_TRUE(calls.isEmpty());
    }
    RunProcessStack(true);
    EXPECT_EQ(calls, QStringList{QStringLiteral("report.fr3?id=5&mode=1|0|1")});
}

TEST_F(AlertTest, AlertWithoutCommandIgnoresClicks)
{
    QPointer<TDesktopAlert> a = CreateHint(QStringLiteral("просто текст"));
    EXPECT_FALSE(a->Clickable());
    QTest::mouseClick(a->MessageLabel(), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(a);
    EXPECT_EQ(ProcessStackCount(), 0);
}

TEST_F(AlertTest, FailingCommandShowsTheErrorAlert)
{
    const QString header = QStringLiteral("Ошибка команды, связанной с окном уведомления");
    SetCommandRunner([](const QString &, int, bool) -> QString { throw std::runtime_error("Файл не найден"); });
    TDesktopAlert *a = CreateHint(QStringLiteral("нажми"), QString(), -1, mtCustom, QStringLiteral("x.js"));
    // Calls the click handler itself, so the mouse plays no part; the command still waits for the
    // queue.
    a->Helper()->DesktopAlertDoMessageClick();
    RunProcessStack(true);
    TDesktopAlert *err = findAlertWithHeader(header);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->MessageText(), QStringLiteral("Файл не найден"));
    EXPECT_EQ(err->FrameColor(), TColor(0x0000FF));

    // Without a runner the command reports that none is connected.
    CloseHints();
    SetCommandRunner(nullptr);
    a = CreateHint(QStringLiteral("нажми"), QString(), -1, mtCustom, QStringLiteral("x.js"));
    a->Helper()->DesktopAlertDoMessageClick();
    RunProcessStack(true);
    // The search gives the first match, so the error alert of the first half has to be closed
    // before this one is looked for.
    err = findAlertWithHeader(header);
    ASSERT_NE(err, nullptr);
    EXPECT_TRUE(err->MessageText().contains(QStringLiteral("не подключен")));
}

TEST_F(AlertTest, FailingDeferredCallBecomesAnErrorAlert)
{
    // The throw must end inside the queue: it becomes an alert, and the test goes on after
    // RunProcessStack.
    AddToProcessStack(nullptr, 0, [](QObject *) { throw std::runtime_error("сбой"); });
    RunProcessStack(true);
    TDesktopAlert *err = findAlertWithHeader(ProcessStackErrorHeader);
    ASSERT_NE(err, nullptr);
    EXPECT_TRUE(err->MessageText().contains(QStringLiteral("сбой")));
}

TEST_F(AlertTest, RefreshHintCreatesOrChangesTheOldest)
{
    TDesktopAlert *first = RefreshHint(QStringLiteral("первое"), QStringLiteral("З1"));
    EXPECT_EQ(GetHintsCount(), 1);
    TDesktopAlert *second = CreateHintW(QStringLiteral("второе"), QString(), -1, QStringLiteral("cmd.js"));
    Q_UNUSED(second);
    // The oldest alert is changed though a newer one stands below it; the same pointer comes back
    // and the count stays 2.
    TDesktopAlert *again = RefreshHint(QStringLiteral("новое"), QStringLiteral("З2"), 7);
    EXPECT_EQ(again, first);
    EXPECT_EQ(GetHintsCount(), 2);
    EXPECT_EQ(first->MessageText(), QStringLiteral("новое"));
    EXPECT_EQ(first->HeaderText(), QStringLiteral("З2"));
    EXPECT_EQ(first->DisplayDuration(), 7000);
    EXPECT_EQ(second->MessageText(), QStringLiteral("второе"));
    // Sec below zero gives 10 s whatever the kind.
    RefreshHint(QStringLiteral("ещё"), QString(), -1, mtError);
    // An error made by PrepareHint with the same -1 gets 600 s, so the default depends on the way
    // the alert was reached.
    EXPECT_EQ(first->DisplayDuration(), 10000);
}

TEST_F(AlertTest, RefreshedAlertTakesTheNewCommandLine)
{
    QStringList calls;
    SetCommandRunner([&](const QString &line, int, bool) {
        calls << line;
        return QString();
    });
    TDesktopAlert *a = CreateHint(QStringLiteral("старое"), QString(), -1, mtCustom, QStringLiteral("old.js"));
    RefreshHint(QStringLiteral("новое"));
    // A refresh without a command takes the old one away; a click on the new text must not run
    // old.js.
    EXPECT_FALSE(a->Clickable());
    EXPECT_TRUE(a->Helper()->CommandLine().isEmpty());
    RefreshHint(QStringLiteral("третье"), QString(), -1, mtCustom, QStringLiteral("new.js"));
    a->Helper()->DesktopAlertDoMessageClick();
    RunProcessStack(true);
    EXPECT_EQ(calls, QStringList{QStringLiteral("new.js")});
}

TEST_F(AlertTest, HelperOnlyLivesOnAnAlert)
{
    QObject notAnAlert;
    try {
        TDesktopAlertHelper h(&notAnAlert);
        FAIL() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QStringLiteral("Owner для TDesktopAlertHelper может быть только TjvDesktopAlert"));
    }
}
