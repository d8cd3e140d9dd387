/*
 * Drives a TMyWait and checks it on two levels: the values the wait object keeps and what the
 * widgets of its TWaitForm4 show. Input comes through setters, clicks and key events, or from a
 * worker thread through a TWaitChannel, whose calls take effect in the main thread once its event
 * loop runs. The list of waits, the edge column, the override cursor and the alerts are shared by
 * the whole process, so many waits live in inner blocks and their end is part of the check. The
 * fixture turns refresh throttling off, so widgets can be read straight after a setter.
 */
#include "core/kwControls.h"
#include "core/kwGraphics.h"
#include "core/kwShowHintUnit.h"
#include "core/kwWaitUnit1.h"
#include "core/kwWaitunitF4.h"
#include "WindowTestUtil.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using kw::test::waitUntil;

namespace {

class WaitTest : public ::testing::Test
{
protected:
    void SetUp() override { kw::detail::setWaitThrottleMs(0); }
    void TearDown() override
    {
        // These settings outlive the test, so they are put back here, which also happens after a
        // failed ASSERT. Closing the alerts lets the next test count from zero.
        kw::detail::setWaitThrottleMs(40);
        kw::detail::setAlertAnimationSteps(30);
        CloseHints();
    }
    // The cast is unchecked and relies on the wait's window being a TWaitForm4. Form() is null
    // once the window has been destroyed, so the result must not be used then.
    static TWaitForm4 *form(TMyWait &w) { return static_cast<TWaitForm4 *>(w.Form()); }
};

}  // namespace

TEST_F(WaitTest, StartsWithTheDefaultTextAndJoinsTheList)
{
    // Compared with the count found at the start, so the check does not depend on the list being
    // empty.
    const int before = GetWaitFormCount();
    {
        TMyWait w;
        EXPECT_EQ(GetWaitFormCount(), before + 1);
        EXPECT_TRUE(w.Visible());
        EXPECT_EQ(w.Text(), QStringLiteral("Идет работа. Пожалуйста, ждите!"));
        EXPECT_EQ(form(w)->LabText->text(), w.Text());
        EXPECT_EQ(form(w)->size(), QSize(400, 75));
        EXPECT_FALSE(form(w)->BtnStop->isVisible());
        // The wait is a child of the application although it lives on the stack; its destructor
        // takes it out of the parent's list before the application could delete it.
        EXPECT_EQ(w.parent(), QCoreApplication::instance());
    }
    EXPECT_EQ(GetWaitFormCount(), before);
}

TEST_F(WaitTest, ProgressBarShowsOnlyStrictlyBetweenTheBounds)
{
    struct Case
    {
        // The inputs are followed by the expected bar values. Position 150 in 0..100 is cut to
        // 100. Bounds 50..10 collapse to 50, which lifts position 30 to 50, and since nothing lies
        // strictly between equal bounds the bar stays hidden.
        int min, max, pos;
        bool visible;
        int barMax, barPos;
    };
    const Case cases[] = {
        {0, 100, 0, false, 100, 0},   {0, 100, 100, false, 100, 100}, {0, 100, 1, true, 100, 1},
        {10, 20, 15, true, 20, 15},   {0, 100, 150, false, 100, 100}, {50, 10, 30, false, 50, 50},
    };
    for (const auto &c : cases) {
        TMyWait w(QStringLiteral("работа"));
        w.SetProgressBounds(c.min, c.max);
        w.SetProgressBarPosition(c.pos);
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " at " << c.pos);
        EXPECT_EQ(w.VisibleProgress(), c.visible);
        EXPECT_EQ(form(w)->ProgressBarPanel->isVisible(), c.visible);
        EXPECT_EQ(form(w)->ProgressBar->maximum(), c.barMax);
        EXPECT_EQ(form(w)->ProgressBar->value(), c.barPos);
    }
    // A position never hides the bar again.
    TMyWait w;
    // 50 brings the bar up and 100 leaves it up, while in the table above 100 as the first
    // position keeps it hidden.
    w.SetProgressBarPosition(50);
    w.SetProgressBarPosition(100);
    EXPECT_TRUE(w.VisibleProgress());
}

TEST_F(WaitTest, StopRequestsChangeTheSecondLine)
{
    TMyWait w(QStringLiteral("Загрузка"), nullptr, nullptr, true);
    w.SetAdvancedText(QStringLiteral("файл 3 из 10"));
    EXPECT_TRUE(form(w)->BtnStop->isVisible());
    EXPECT_TRUE(form(w)->NStop->isEnabled());
    EXPECT_EQ(form(w)->LabAdvancedText->text(), QStringLiteral("файл 3 из 10"));
    // The first request sets the count to 1 and records the start time; a second one raises the
    // count and changes the prefix, but keeps the first start time.
    form(w)->BtnStop->click();
    EXPECT_EQ(w.StoppingCNT(), 1);
    EXPECT_NE(w.StoppingStartTC(), 0u);
    EXPECT_EQ(form(w)->LabAdvancedText->text(), QStringLiteral("Остановка ... файл 3 из 10"));
    const quint32 first = w.StoppingStartTC();
    form(w)->NStop->trigger();
    EXPECT_EQ(w.StoppingCNT(), 2);
    EXPECT_EQ(w.StoppingStartTC(), first);
    EXPECT_EQ(form(w)->LabAdvancedText->text(), QStringLiteral("Немедленная остановка ... файл 3 из 10"));
    EXPECT_TRUE(w.CheckStop());
    EXPECT_THROW(w.CheckStopAbort(), kw::ESilentAbort);
    // Withdrawing the stop clears count and start time together. The line returns to its plain
    // text, so the prefix was never part of the stored text.
    w.SetStopped(false);
    EXPECT_EQ(w.StoppingCNT(), 0);
    EXPECT_EQ(w.StoppingStartTC(), 0u);
    EXPECT_FALSE(w.CheckStop());
    EXPECT_EQ(form(w)->LabAdvancedText->text(), QStringLiteral("файл 3 из 10"));
}

TEST_F(WaitTest, CheckStopHintShowsTheAlert)
{
    // With no animation steps the alert does not depend on timers while it is being checked.
    kw::detail::setAlertAnimationSteps(0);
    TMyWait w;
    EXPECT_FALSE(w.CheckStopHint());
    EXPECT_EQ(GetHintsCount(), 0);
    w.SetStopped(true);
    // Besides answering, this call puts up an alert, which it did not do before the stop was set.
    EXPECT_TRUE(w.CheckStopHint());
    ASSERT_EQ(GetHintsCount(), 1);
    EXPECT_EQ(AlertStack().Item(0)->MessageText(), QStringLiteral("Остановлено пользователем"));
}

TEST_F(WaitTest, StopKeyWithItsShiftState)
{
    struct Case
    {
        // 0 accepts the key whatever modifiers are held, so Ctrl+Esc stops too. Any other value
        // must match exactly: ssCtrl refuses both plain Esc and Ctrl+Shift+Esc.
        TShiftState wanted;
        Qt::KeyboardModifiers pressed;
        bool stops;
    };
    const Case cases[] = {
        {0, Qt::NoModifier, true},
        {0, Qt::ControlModifier, true},
        {ssCtrl, Qt::ControlModifier, true},
        {ssCtrl, Qt::NoModifier, false},
        {ssCtrl, Qt::ControlModifier | Qt::ShiftModifier, false},
    };
    for (const auto &c : cases) {
        // A fresh wait for each row, because a stop from an earlier row would otherwise still be
        // set.
        TMyWait w(QString(), nullptr, nullptr, true);
        w.SetStopKey(0x1B);  // Esc
        w.SetStopKeyShiftState(c.wanted);
        // The release of the key is what counts, so no press is sent.
        QTest::keyRelease(w.Form(), Qt::Key_Escape, c.pressed);
        EXPECT_EQ(w.Stopped(), c.stops) << c.wanted << " " << int(c.pressed);
    }
    // The stop key is set but the wait cannot stop, so the key has no effect.
    TMyWait cannot;
    cannot.SetStopKey(0x1B);
    QTest::keyRelease(cannot.Form(), Qt::Key_Escape);
    EXPECT_FALSE(cannot.Stopped());
}

TEST_F(WaitTest, EdgeWindowsStackInShowingOrderAndCentredOnesDoNot)
{
    const QRect wa = GetMainFormWorkArea();
    TMyWait first(QStringLiteral("1"));
    TMyWait second(QStringLiteral("2"), nullptr, nullptr, false, false, wpEdge);
    TMyWait centred(QStringLiteral("3"), nullptr, nullptr, false, false, wpCenter);
    // Window width 400 and margin 10: a work area 1920 wide starting at 0 gives a left edge of
    // 1510.
    const int left = wa.x() + wa.width() - 400 - 10;
    EXPECT_EQ(first.Form()->pos(), QPoint(left, wa.y() + 10));
    // The first window starts at 10 and is 75 high, so the next one follows without a gap at 85.
    EXPECT_EQ(second.Form()->pos(), QPoint(left, wa.y() + 85));
    EXPECT_EQ(centred.Form()->pos(),
              QPoint(wa.x() + (wa.width() - 400) / 2, wa.y() + (wa.height() - 75) / 2));
    // A refresh of the older window keeps it on top of the column.
    first.SetText(QStringLiteral("1a"));
    EXPECT_EQ(first.Form()->y(), wa.y() + 10);
    // The centred window is not counted. The first one is, which shows that the default position
    // also means the edge.
    EXPECT_EQ(TopLevelEdgeWaitForms().size(), 2);
}

TEST_F(WaitTest, WindowInsideAParentStandsAtItsEdge)
{
    QWidget host;
    host.resize(800, 500);
    host.show();
    TMyWait a(QStringLiteral("a"), nullptr, &host);
    TMyWait b(QStringLiteral("b"), nullptr, &host);
    EXPECT_EQ(a.Form()->parentWidget(), &host);
    // Coordinates are relative to the host: 800 - 400 - 10 = 390. Such windows form a column
    // inside their parent and stay out of the top-level list.
    EXPECT_EQ(a.Form()->pos(), QPoint(800 - 400 - 10, 10));
    EXPECT_EQ(b.Form()->pos(), QPoint(800 - 400 - 10, 85));
    EXPECT_TRUE(TopLevelEdgeWaitForms().isEmpty());
}

TEST_F(WaitTest, ParentControlsAreDisabledWhileShownAndRestoredAfter)
{
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    auto *edit = new QLineEdit(&host);
    auto *button = new QPushButton(QStringLiteral("Пуск"), &host);
    auto *off = new QPushButton(QStringLiteral("Выкл"), &host);
    // Disabled before the wait starts; it tells restoring the former state apart from simply
    // enabling everything.
    off->setEnabled(false);
    layout->addWidget(edit);
    layout->addWidget(button);
    layout->addWidget(off);
    host.show();
    {
        TMyWait w(QString(), nullptr, &host, false, true);
        EXPECT_FALSE(edit->isEnabled());
        EXPECT_FALSE(button->isEnabled());
        // The wait window is itself a child of the host and has to be left out, or its own
        // controls would be dead.
        EXPECT_TRUE(w.Form()->isEnabled());
        // HIDE and SHOW switch the controls along with the window, while SetVisible touches the
        // window alone.
        w.HIDE();
        EXPECT_TRUE(edit->isEnabled());
        EXPECT_FALSE(off->isEnabled());
        w.SHOW();
        EXPECT_FALSE(button->isEnabled());
        // Hiding through Visible keeps them disabled.
        w.SetVisible(false);
        EXPECT_FALSE(button->isEnabled());
    }
    // The last hiding went through SetVisible, so here it is the end of the wait that gives the
    // controls back.
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(off->isEnabled());
}

TEST_F(WaitTest, FormWithARunningWaitRefusesToClose)
{
    QWidget form;
    form.show();
    {
        TMyWait w(QString(), &form, &form, false);
        // close() returns false when the close event is refused. The refusal does not depend on
        // whether the wait can stop; only the stop request does.
        EXPECT_FALSE(form.close());
        EXPECT_TRUE(form.isVisible());
        EXPECT_FALSE(w.Stopped());  // cannot stop: nothing asked
    }
    {
        TMyWait w(QString(), nullptr, &form, true);
        EXPECT_FALSE(form.close());
        EXPECT_TRUE(w.Stopped());  // the user's close asks it to stop
    }
    EXPECT_TRUE(form.close());
}

TEST_F(WaitTest, OperationsOnADestroyedWindowDoNothing)
{
    auto *host = new QWidget;
    int freed = 0;
    TMyWait w(QString(), nullptr, host);
    w.OnFree = [&](TMyWait *) { ++freed; };
    // Takes the wait's window along, since it is a child of the host, while the wait object itself
    // lives on.
    delete host;
    EXPECT_EQ(w.Form(), nullptr);
    EXPECT_FALSE(w.Visible());
    w.SetVisible(true);
    EXPECT_FALSE(w.Visible());
    EXPECT_EQ(w.HANDLE(), 0u);
    EXPECT_EQ(w.GetProgressControl(), nullptr);
    w.SetText(QStringLiteral("без окна"));
    w.Channel().setPos(5);
    // Runs whatever the channel has queued. The position is kept in the wait object, so it arrives
    // even without a window.
    QCoreApplication::processEvents();
    EXPECT_EQ(w.ProgressBarPos(), 5);
}

TEST_F(WaitTest, ElapsedTimeText)
{
    struct Case
    {
        qint64 ms;
        const char *text;
    };
    // Part seconds are dropped and zero gives no text. Leading units appear only when needed, and
    // those after the first have two digits: 3607000 ms is 3607 s, or 1 h 0 min 7 s, hence
    // 1:00:07.
    const Case cases[] = {{0, ""},         {999, ""},          {1000, "1"},         {7000, "7"},
                          {67000, "1:07"}, {600000, "10:00"}, {3607000, "1:00:07"}, {36000000, "10:00:00"}};
    for (const auto &c : cases)
        EXPECT_EQ(kw::detail::elapsedTimeText(c.ms), QString::fromLatin1(c.text)) << c.ms;
    TMyWait w;
    EXPECT_TRUE(form(w)->LabTimer->isVisible());
    EXPECT_EQ(form(w)->LabTimer->text(), QString());
}

TEST_F(WaitTest, WorkerThreadDrivesTheWindowAndSeesAStop)
{
    TMyWait w(QStringLiteral("Распаковка"), nullptr, nullptr, true);
    TWaitChannel ch = w.Channel();
    std::atomic<bool> sawStop{false};
    std::atomic<int> sent{0};
    std::thread worker([&] {
        for (int i = 0; i < 1000000 && !sawStop; ++i) {
            // The progress call also returns the stop answer, so the worker learns of a stop
            // without a separate query.
            if (ch.setProgress(i % 100, 100))
                sawStop = true;
            ch.setText(std::nullopt, QStringLiteral("шаг %1").arg(i));
            sent = i;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    ASSERT_TRUE(waitUntil([&] { return sent > 20; }));
    // The text can only reach the wait while waitUntil runs the event loop.
    ASSERT_TRUE(waitUntil([&] { return w.AdvancedText().startsWith(QStringLiteral("шаг")); }));
    EXPECT_TRUE(w.VisibleProgress());
    form(w)->BtnStop->click();
    // The result is kept so that the worker is joined before it is judged; the thread uses locals
    // by reference and must end before they do.
    const bool stopped = waitUntil([&] { return sawStop.load(); });
    worker.join();
    EXPECT_TRUE(stopped);
}

TEST_F(WaitTest, MainThreadWaitingForAWorkerDoesNotDeadlock)
{
    TMyWait w(QStringLiteral("Копирование"), nullptr, nullptr, true);
    TWaitChannel ch = w.Channel();
    std::thread worker([ch]() mutable {
        // Nobody reads these messages yet, so a channel call that waited for the main thread would
        // hang here, with the main thread stuck in join().
        for (int i = 1; i <= 20000; ++i)
            ch.setPos(i);
        ch.setText(QStringLiteral("готово"), std::nullopt);
        // Uses both halves and the top bit, so cutting the value to 32 bits, or widening the low
        // half with its sign, would change it.
        ch.attach((qint64(0x80000001) << 32) | 0xFFFFFFFFLL);
        ch.setVisible(false);
    });
    worker.join();  // no events are processed while the main thread waits
    // One pass delivers everything in order: the last position wins and the hiding comes last.
    QCoreApplication::processEvents();
    EXPECT_EQ(w.ProgressBarPos(), 20000);
    EXPECT_EQ(w.Text(), QStringLiteral("готово"));
    EXPECT_EQ(w.AttachmentID(), (qint64(0x80000001) << 32) | 0xFFFFFFFFLL);
    EXPECT_FALSE(w.Visible());
}

TEST_F(WaitTest, StopAnswerNeedsCanStopAndIsKeptForAGoneWait)
{
    // Declared outside the block so that the channel outlives its wait.
    TWaitChannel ch;
    {
        TMyWait w;
        ch = w.Channel();
        w.SetStopped(true);
        EXPECT_FALSE(ch.stopRequested());  // cannot stop
        w.SetCanStop(true);
        EXPECT_TRUE(ch.stopRequested());
    }
    // With the wait gone the answer is false, although it was true a moment before.
    EXPECT_FALSE(ch.stopRequested());
    ch.setPos(3);  // nothing to reach, nothing happens
    QCoreApplication::processEvents();
}

TEST_F(WaitTest, HourglassOnlyForAVisibleWaitThatCannotStop)
{
    {
        TMyWait w;
        EXPECT_TRUE(form(w)->HoldsWaitCursor());
        // The override cursor belongs to the application and is a stack, so each one set needs its
        // own restore; null after the block shows they balance.
        EXPECT_NE(QApplication::overrideCursor(), nullptr);
        w.SetCanStop(true);
        EXPECT_FALSE(form(w)->HoldsWaitCursor());
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    TMyWait noCursor(QString(), nullptr, nullptr, false, false, wpDefault, false);
    EXPECT_FALSE(form(noCursor)->HoldsWaitCursor());
}

TEST_F(WaitTest, RefreshesAreCoalescedButTheLastValueIsShown)
{
    // Overrides the fixture's 0, because here the delay itself is under test.
    kw::detail::setWaitThrottleMs(40);
    TMyWait w;
    w.SetProgressBounds(0, 100000);
    for (int i = 1; i <= 5000; ++i)
        w.SetProgressBarPosition(i);
    // The wait object has the new value at once; only the widget may lag, so the bar is checked by
    // waiting.
    EXPECT_EQ(w.ProgressBarPos(), 5000);
    ASSERT_TRUE(waitUntil([&] { return form(w)->ProgressBar->value() == 5000; }));
}
