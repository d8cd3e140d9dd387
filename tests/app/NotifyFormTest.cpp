// Notification alerts over NOTIFY_LOGS: headers, kinds and filter, marking
// rows read, "Закрыть все", placement and size, against a private copy of the
// database and, for the database event, a Firebird server.
#include "DMTestSupport.h"

#include "app/NotifyFormUnit.h"
#include "core/DMSharedUnit.h"
#include "core/kwShowHintUnit.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/rtl/Format.h"
#include "platform/widgets/ImageList.h"
#include "support/PortableProgram.h"

#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

using namespace apptest;

namespace {

// Collects the open alerts in stack order, so the first one shown has index 0. An alert that has
// begun to close may still be on the stack and is left out.
QList<TDesktopAlert *> notifyAlerts()
{
    QList<TDesktopAlert *> list;
    TNotifyDesktopAlertStack *stack = GetNotifyManager()->AlertStack();
    for (int i = 0; i < stack->Count(); ++i)
        if (TDesktopAlert *a = stack->Item(i); a && !a->Closing())
            list << a;
    return list;
}

// Finds the NOTIFY_LOGS id through the data object that hangs directly under the alert. An alert
// without one gives -1.
qint64 alertRow(TDesktopAlert *a)
{
    auto *d = a->findChild<TNotifyHintData *>(QString(), Qt::FindDirectChildrenOnly);
    return d ? d->ID : -1;
}

}  // namespace

// Connects the module to the test database and makes alerts appear and close without animation, so
// that their place and state can be checked right after a call. SimpleAlerts and the number of
// animation steps are global, so both are put back after each test.
class NotifyTest : public DMTest
{
protected:
    void SetUp() override
    {
        DMTest::SetUp();
        kw::detail::setAlertAnimationSteps(0);
        savedSimple = SimpleAlerts;
        connectDM();
    }
    void TearDown() override
    {
        // The manager goes while the database fixture is still up, because its alerts belong to
        // rows in that database.
        FreeNotifyManager();
        CloseHints();
        SimpleAlerts = savedSimple;
        kw::detail::setAlertAnimationSteps(30);
        DMTest::TearDown();
    }
    // A row written by another workstation; returns its id.
    qint64 insertRow(int kind, const QString &msg, const kw::Variant &sender, const kw::Variant &subject,
                     const QString &created)
    {
        // The creation time is given by the caller, so a test decides which row is the newest
        // whatever the order of insertion. The text is cast to a timestamp by the server, and the
        // id is chosen there and handed back.
        return value(*other,
                     "insert into notify_logs (notify_log_type, msg, sender, subject, regdt_create) "
                     "values (?, ?, ?, ?, cast(? as timestamp)) returning id",
                     {kind, msg, sender, subject, created})
            .toInt64();
    }
    // A null result means that the row is still unread.
    kw::Variant readTime(qint64 id)
    {
        return value(*other, "select regdt_read from notify_logs where id = ?", {id});
    }
    bool savedSimple = false;
};

TEST(NotifyHeader, SenderAndSubjectRules)
{
    // The time follows the first line of the header: the sender line if there is a sender,
    // otherwise the subject line. With neither, the header is a blank and the time. An opening
    // quote without a closing one gives the rest of the text as the name, and a blank at the end
    // of an unquoted sender is kept, hence the two blanks before the time.
    struct Case
    {
        const char *sender, *subject, *header;
    } cases[] = {
        // a quoted display name followed by its address gives the name
        {"\"Аптека 5\" <apteka5@example.ru>", "Прайс", "От: Аптека 5 <01.02.2026 10:00:00>\nТема:Прайс"},
        {"", "Прайс", "Тема:Прайс <01.02.2026 10:00:00>"},
        // a sender without quotes is shown as it stands
        {"В ходе выполнения появились ошибки: ", "", "От: В ходе выполнения появились ошибки:  <01.02.2026 10:00:00>"},
        {"robot@example.ru", "Итог", "От: robot@example.ru <01.02.2026 10:00:00>\nТема:Итог"},
        {"\"Без конца", "", "От: Без конца <01.02.2026 10:00:00>"},
        {"", "", " <01.02.2026 10:00:00>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NotifyHeader(QString::fromUtf8(c.sender), QString::fromUtf8(c.subject), "01.02.2026 10:00:00"),
                  QString::fromUtf8(c.header))
            << c.sender;
}

TEST_F(NotifyTest, NewestUnreadRowShowsAtTheBottomRightWithItsHeader)
{
    // This row has the latest creation time, 11:00, but it is marked read below. The newest unread
    // row is therefore the one of 10:00.
    const qint64 old = insertRow(atError, "старая", "\"Склад\" <sklad@example.ru>", "Прайс", "2026-02-01 11:00:00");
    const qint64 newest = insertRow(atError, "строка 1\r\nстрока 2", "\"Склад\" <sklad@example.ru>", "Прайс",
                                    "2026-02-01 10:00:00");
    exec(*other, "update notify_logs set regdt_read = current_timestamp where id = ?", {old});
    const qint64 second = insertRow(atALERT, "вторая", kw::Variant::null(), "Тема 2", "2026-02-01 08:00:00");

    GetNotifyManager()->ShowLastNotify(1);
    QList<TDesktopAlert *> shown = notifyAlerts();
    ASSERT_EQ(shown.size(), 1);
    TDesktopAlert *a = shown[0];
    EXPECT_EQ(alertRow(a), newest);
    EXPECT_TRUE(GetNotifyManager()->IsNotifyShown(newest));
    EXPECT_FALSE(GetNotifyManager()->IsNotifyShown(second));
    // The expected time is built with the same general format, because its look depends on the
    // date and time settings in force.
    const QString created = kw::formatDateTime(u"c", TDateTime::compose(TDateTime::encodeDate(2026, 2, 1), TDateTime::encodeTime(10, 0, 0)));
    EXPECT_EQ(a->HeaderText(), "От: Склад <" + created + ">\nТема:Прайс");
    // The line break stored as CR and LF reaches the label as a single LF.
    EXPECT_EQ(a->MessageText(), "строка 1\nстрока 2");
    EXPECT_EQ(a->DisplayDuration(), 0);
    EXPECT_FALSE(a->Clickable());
    // The header holds its time in angle brackets, which a QLabel left to detect the format by
    // itself could take for markup.
    EXPECT_EQ(a->HeaderLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(a->MessageLabel()->textFormat(), Qt::PlainText);
    const QRect wa = QGuiApplication::primaryScreen()->availableGeometry();
    // The edge is computed as x plus width because QRect::right() is one less: a rectangle at 0
    // with width 100 has its right() at 99.
    EXPECT_EQ(a->x() + a->width(), wa.x() + wa.width());
    EXPECT_EQ(a->y() + a->height(), wa.y() + wa.height());
    // The row stays unread while its alert is open; a second call adds nothing.
    EXPECT_TRUE(readTime(newest).isNull());
    GetNotifyManager()->ShowLastNotify(1);
    EXPECT_EQ(notifyAlerts().size(), 1);

    // Two on the screen: the first lowest, the second above it.
    GetNotifyManager()->ShowLastNotify(2);
    shown = notifyAlerts();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(alertRow(shown[1]), second);
    EXPECT_EQ(shown[1]->HeaderText(),
              "Тема:Тема 2 <" + kw::formatDateTime(u"c", TDateTime::compose(TDateTime::encodeDate(2026, 2, 1), TDateTime::encodeTime(8, 0, 0))) + ">");
    EXPECT_EQ(shown[0]->y() + shown[0]->height(), wa.y() + wa.height());
    // The bottom edge of the second alert is the top edge of the first, with no gap between them.
    EXPECT_EQ(shown[1]->y() + shown[1]->height(), shown[0]->y());
    EXPECT_EQ(shown[0]->x(), shown[1]->x());
    EXPECT_EQ(shown[0]->width(), shown[1]->width());
}

TEST_F(NotifyTest, OnlyErrorsSettingFiltersKinds)
{
    QMap<qint64, int> kinds;
    // The minute of the creation time equals the kind, from 10:00 to 10:04, so newest first means
    // from kind 4 down to kind 0.
    for (int kind = 0; kind <= 4; ++kind)
        kinds[insertRow(kind, QString("вид %1").arg(kind), "робот", kw::Variant::null(),
                        QString("2026-02-01 10:0%1:00").arg(kind))] = kind;
    // With the setting on, only kinds 2 and 1 get an alert. With it off, all five do.
    struct Case
    {
        bool onlyErrors;
        QList<int> kinds;  // newest first
    } cases[] = {{true, {2, 1}}, {false, {4, 3, 2, 1, 0}}};
    for (const Case &c : cases) {
        AppIniFile()->SetShowNotifyOnlyErrors(c.onlyErrors);
        GetNotifyManager()->ShowLastNotify(10);
        QList<int> shown;
        // An alert whose row is not in the map would appear as -1 and fail the comparison.
        for (TDesktopAlert *a : notifyAlerts())
            shown << kinds.value(alertRow(a), -1);
        EXPECT_EQ(shown, c.kinds) << c.onlyErrors;
        // Clears the screen for the next case. The rows must stay unread here, since the second
        // case expects kinds 1 and 2 again.
        FreeNotifyManager();
    }
}

TEST_F(NotifyTest, ClosingMarksTheRowReadAndTheTimerShowsTheNext)
{
    const qint64 older = insertRow(atError, "первая", "робот", "А", "2026-02-01 09:00:00");
    const qint64 newer = insertRow(atError, "вторая", "робот", "Б", "2026-02-01 10:00:00");
    TNotifyManager *m = GetNotifyManager();
    m->ShowLastNotify(1);
    ASSERT_EQ(notifyAlerts().size(), 1);
    // The spy is set up before the alert is closed, so that the timer cannot fire unnoticed.
    QSignalSpy fired(m->AlertAfterCloseTimer(), &QTimer::timeout);
    notifyAlerts()[0]->CloseNow();
    // The row is marked during CloseNow itself, and only the row of the closed alert. The next
    // alert does not appear at once but waits for the timer.
    EXPECT_FALSE(readTime(newer).isNull());
    EXPECT_TRUE(readTime(older).isNull());
    EXPECT_TRUE(notifyAlerts().isEmpty());
    EXPECT_TRUE(m->AlertAfterCloseTimer()->isActive());
    // Waiting runs the event loop, without which the timer could not fire. It ends early when the
    // signal comes and fails after ten seconds.
    ASSERT_TRUE(fired.wait(10000));
    ASSERT_EQ(notifyAlerts().size(), 1);
    EXPECT_EQ(alertRow(notifyAlerts()[0]), older);
    // The timer has to stop after bringing up the next alert; closing that one would start it
    // again.
    EXPECT_FALSE(m->AlertAfterCloseTimer()->isActive());
}

TEST_F(NotifyTest, WindowsClosedByTheProgramsEndStayUnread)
{
    const qint64 id = insertRow(atError, "после перезапуска", "робот", "А", "2026-02-01 09:00:00");
    TNotifyManager *m = GetNotifyManager();
    m->ShowLastNotify(1);
    ASSERT_EQ(notifyAlerts().size(), 1);
    // The application closes every window as it quits: a plain close.
    notifyAlerts()[0]->close();
    EXPECT_TRUE(notifyAlerts().isEmpty());
    EXPECT_TRUE(readTime(id).isNull());
    EXPECT_FALSE(m->AlertAfterCloseTimer()->isActive());
    // As the row is still unread, the next request brings it up again.
    m->ShowLastNotify(1);
    ASSERT_EQ(notifyAlerts().size(), 1);
    EXPECT_EQ(alertRow(notifyAlerts()[0]), id);
}

TEST_F(NotifyTest, RowDeletedElsewhereBeforeItIsMarkedChangesNothing)
{
    const qint64 id = insertRow(atError, "удалят", "робот", "А", "2026-02-01 09:00:00");
    const qint64 kept = insertRow(atError, "останется", "робот", "Б", "2026-02-01 08:00:00");
    GetNotifyManager()->ShowLastNotify(1);
    ASSERT_EQ(notifyAlerts().size(), 1);
    // The row disappears between showing the alert and marking it, so the update finds nothing to
    // change. That must not count as an error.
    exec(*other, "delete from notify_logs where id = ?", {id});
    notifyAlerts()[0]->CloseNow();
    EXPECT_EQ(count("select count(*) from notify_logs where id = ?", {id}), 0);
    // Marking goes by the id of the alert's own row, so the other unread row is not touched.
    EXPECT_TRUE(readTime(kept).isNull());
    EXPECT_EQ(GetHintsCount(), 0);  // no error alert
}

TEST_F(NotifyTest, CloseAllKeepsTheTimeOfRowsReadBefore)
{
    const qint64 readBefore = insertRow(atError, "прочитана", "робот", "А", "2026-01-01 09:00:00");
    // A fixed time in the past makes any later overwriting visible.
    exec(*other, "update notify_logs set regdt_read = cast('2026-01-02 11:22:33' as timestamp) where id = ?",
         {readBefore});
    const qint64 a = insertRow(atError, "первая", "робот", "А", "2026-02-01 09:00:00");
    const qint64 b = insertRow(atALERT, "вторая", "робот", "Б", "2026-02-01 10:00:00");
    // Three rows are unread but only two alerts are open, so at least one row has to be marked
    // without ever having been shown.
    const qint64 other0 = insertRow(atInformation, "сведения", "робот", "В", "2026-02-01 11:00:00");
    GetNotifyManager()->ShowLastNotify(2);
    ASSERT_EQ(notifyAlerts().size(), 2);
    // Through the alert's menu, as the user does it.
    QAction *item = notifyAlerts()[0]->PopupMenu()->findChild<QAction *>("miCloseAll");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), "Закрыть все");
    item->trigger();
    // Lets queued events run before the alerts are checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(notifyAlerts().isEmpty());
    // Compared as text, so the fraction of a second counts too; Firebird writes it with four
    // digits.
    EXPECT_EQ(value(*other, "select cast(regdt_read as varchar(30)) from notify_logs where id = ?", {readBefore})
                  .toString(),
              "2026-01-02 11:22:33.0000");
    for (qint64 id : {a, b, other0})
        EXPECT_EQ(count("select count(*) from notify_logs where id = ? and regdt_read is not null", {id}), 1) << id;
    EXPECT_EQ(count("select count(*) from notify_logs where regdt_read is null"), 0);
}

TEST_F(NotifyTest, EmptyPartsOfARowStillShow)
{
    // Message, sender and subject are left out and are therefore null in the row, not empty texts.
    const qint64 id =
        value(*other, "insert into notify_logs (notify_log_type, regdt_create) values (1, "
                      "cast('2026-02-01 10:00:00' as timestamp)) returning id")
            .toInt64();
    GetNotifyManager()->ShowLastNotify(1);
    ASSERT_EQ(notifyAlerts().size(), 1);
    EXPECT_EQ(alertRow(notifyAlerts()[0]), id);
    EXPECT_EQ(notifyAlerts()[0]->HeaderText(),
              " <" + kw::formatDateTime(u"c", TDateTime::compose(TDateTime::encodeDate(2026, 2, 1), TDateTime::encodeTime(10, 0, 0))) + ">");
    EXPECT_EQ(notifyAlerts()[0]->MessageText(), "");
}

TEST_F(NotifyTest, DatabaseDownRaisesAndBuildsNoAlert)
{
    insertRow(atError, "не покажется", "робот", "А", "2026-02-01 09:00:00");
    // Only the module's connection is closed. The row itself was written through the other one and
    // is there to be shown.
    dm->DB->close();
    EXPECT_ANY_THROW(GetNotifyManager()->ShowLastNotify(1));
    EXPECT_TRUE(notifyAlerts().isEmpty());
    // The helper above skips alerts that are closing, so the stack is counted directly to show
    // that no half-built alert is left on it.
    EXPECT_EQ(GetNotifyManager()->AlertStack()->Count(), 0);
}

TEST_F(NotifyTest, LookFollowsTheKind)
{
    QMap<qint64, int> kinds;
    for (int kind = 0; kind <= 3; ++kind)
        kinds[insertRow(kind, "текст", "робот", kw::Variant::null(), QString("2026-02-01 10:0%1:00").arg(kind))] =
            kind;
    AppIniFile()->SetShowNotifyOnlyErrors(false);
    // The same four rows are shown in both looks. This works because freeing the manager at the
    // end of each round leaves them unread.
    for (bool simple : {false, true}) {
        SimpleAlerts = simple;
        GetNotifyManager()->ShowLastNotify(10);
        ASSERT_EQ(notifyAlerts().size(), 4);
        for (TDesktopAlert *a : notifyAlerts()) {
            const int kind = kinds.value(alertRow(a));
            SCOPED_TRACE(QString("kind %1 simple %2").arg(kind).arg(simple).toStdString());
            switch (kind) {
            case 1:
                EXPECT_EQ(a->FrameColor(), TColor(255));
                EXPECT_EQ(a->CaptionFrom(), TColor(14013949));
                EXPECT_EQ(a->WindowFrom(), TColor(14013949));
                // In the simple look the starting colours stay as they are and only the end of
                // each gradient becomes the button colour.
                EXPECT_EQ(a->CaptionTo(), simple ? TColor(clBtnFace) : TColor(9013730));
                EXPECT_EQ(a->WindowTo(), simple ? TColor(clBtnFace) : TColor(9013730));
                break;
            case 2:
                EXPECT_EQ(a->FrameColor(), TColor(clNone));
                EXPECT_EQ(a->CaptionFrom(), TColor(13103604));
                EXPECT_EQ(a->CaptionTo(), simple ? TColor(clBtnFace) : TColor(4049618));
                break;
            case 3:
                // This kind uses system colours and looks the same in both modes.
                EXPECT_EQ(a->CaptionFrom(), TColor(clBtnHighlight));
                EXPECT_EQ(a->CaptionTo(), TColor(clBtnFace));
                break;
            default:
                EXPECT_EQ(a->FrameColor(), TColor(clNone));
                break;
            }
            // The simple look has no pictures, and kind 3 has none in either look.
            const bool picture = !simple && kind != 3;
            EXPECT_EQ(a->HasIcon(), picture);
            if (picture && kind == 0) {
                // QPixmap has no comparison operator, so both pictures are converted to QImage,
                // which compares the pixels.
                EXPECT_EQ(a->Icon().toImage(),
                          DMShared()->ImageList20()->Pixmap(SharedImages::iiInformation).toImage());
            }
        }
        FreeNotifyManager();
    }
}

// An alert is as wide as its longest line, from the usual width to half the
// work area, and as tall as its text with the lines broken between words, up
// to a third of the work area; only a text longer than that scrolls, and a
// word wider than a line scrolls sideways rather than being cut.
TEST_F(NotifyTest, SizeFollowsTheMessage)
{
    const QRect wa = QGuiApplication::primaryScreen()->availableGeometry();
    // Half the work area must exceed the default width, or a widened alert could not be told from
    // an ordinary one.
    ASSERT_GT(wa.width() / 2, TNotifyManager::DefaultAlertWidth);
    const QString longLine = QString("Длинная строка уведомления без переносов ").repeated(8);
    // Thirty short lines need no extra width but are taller than a third of the work area, so this
    // text has to scroll.
    QStringList many;
    for (int i = 0; i < 30; ++i)
        many << QString("строка %1").arg(i);
    // Underscores give the line no place to break.
    const QString path = "/home/operator/" + QString("очень_длинное_имя_папки_").repeated(6) + "прайс.xls";
    // Negative values cannot be mistaken for sizes in pixels. The markers for width and height are
    // separate sets that share numbers, -1 being both kWide and kGrown, so each may be used only
    // in its own column.
    constexpr int kWide = -1;     // half the work area
    constexpr int kHeader = -2;   // wider than the usual, for the header
    constexpr int kGrown = -1;    // taller than the usual, below the highest
    constexpr int kHighest = -2;  // a third of the work area
    constexpr int kAny = -3;      // whatever its lines take
    struct Case
    {
        QString msg, sender;
        int width, height;
        bool scrolls;
    } cases[] = {
        {"Коротко", "робот", TNotifyManager::DefaultAlertWidth, TNotifyManager::DefaultAlertHeight, false},
        {longLine, "робот", kWide, kGrown, false},
        {many.join("\r\n"), "робот", TNotifyManager::DefaultAlertWidth, kHighest, true},
        {"Коротко", "В ходе выполнения появились ошибки: ", kHeader, TNotifyManager::DefaultAlertHeight, false},
        {"Файл не найден: " + path, "робот", kWide, kAny, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.msg.left(30).toStdString());
        // Rows of earlier cases are still unread and have the same creation time, so one of them
        // could be shown in place of the new one.
        exec(*other, "delete from notify_logs");
        insertRow(atError, c.msg, c.sender, kw::Variant::null(), "2026-02-01 10:00:00");
        GetNotifyManager()->ShowLastNotify(1);
        ASSERT_EQ(notifyAlerts().size(), 1);
        TDesktopAlert *a = notifyAlerts()[0];
        const QSize got = a->size();
        if (c.width == kWide) {
            EXPECT_EQ(got.width(), wa.width() / 2);
        } else if (c.width == kHeader) {
            // Wide enough for the header, unless that passes half the screen.
            EXPECT_GT(got.width(), TNotifyManager::DefaultAlertWidth);
            // The header may be cut only when the alert has reached its greatest width. If the
            // label is narrower than its text, the width must be exactly half the work area.
            if (a->HeaderLabel()->width() < a->HeaderLabel()->fontMetrics().horizontalAdvance(a->HeaderText())) {
                EXPECT_EQ(got.width(), wa.width() / 2);
            }
        } else {
            EXPECT_EQ(got.width(), c.width);
        }
        // A grown alert lies strictly between the default height and a third of the work area. At
        // exactly a third it counts as the highest.
        if (c.height == kGrown) {
            EXPECT_GT(got.height(), TNotifyManager::DefaultAlertHeight);
            EXPECT_LT(got.height(), wa.height() / 3);
        } else if (c.height == kHighest) {
            EXPECT_EQ(got.height(), wa.height() / 3);
        } else if (c.height != kAny) {
            EXPECT_EQ(got.height(), c.height);
        }
        EXPECT_EQ(a->TextScrolls(), c.scrolls);
        // The label holds the whole text with its lines broken between words,
        // inside the window unless the text scrolls.
        const QLabel *label = a->MessageLabel();
        // Measures the text again with word wrap at the label's own width. The height of 1048576
        // pixels puts no limit on the text, so the result is the room it really needs.
        const QRect block = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 1 << 20),
                                                              Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                                                              a->MessageText());
        EXPECT_LE(block.height(), label->height());
        EXPECT_LE(block.width(), label->width());
        // Without scrolling the label also has to fit the visible area. With scrolling it may be
        // larger, which is why this check depends on the case.
        if (!c.scrolls) {
            EXPECT_LE(label->height(), a->MessageArea().height());
            EXPECT_LE(label->width(), a->MessageArea().width());
        }
        FreeNotifyManager();
    }
}

TEST(NotifyStack, FourCorners)
{
    // This test has no fixture, so it switches the animation off itself and on again at its end.
    kw::detail::setAlertAnimationSteps(0);
    const QRect wa = QGuiApplication::primaryScreen()->availableGeometry();
    // Both edges lie just past the last pixel, so an alert 200 wide that touches the right edge
    // starts at right - 200.
    const int right = wa.x() + wa.width(), bottom = wa.y() + wa.height();
    struct Case
    {
        TAlertStackPosition pos;
        // expected top-left corners of the first (100 high) and second (60 high) alert
        QPoint first, second;
    } cases[] = {
        {spTopLeft, {wa.x(), wa.y()}, {wa.x(), wa.y() + 100}},
        {spTopRight, {right - 200, wa.y()}, {right - 200, wa.y() + 100}},
        {spBottomLeft, {wa.x(), bottom - 100}, {wa.x(), bottom - 160}},
        {spBottomRight, {right - 200, bottom - 100}, {right - 200, bottom - 160}},
    };
    for (const Case &c : cases) {
        TNotifyDesktopAlertStack stack(c.pos);
        auto *a = new TDesktopAlert;
        auto *b = new TDesktopAlert;
        a->SetDisplayDuration(0);
        b->SetDisplayDuration(0);
        a->resize(200, 100);
        b->resize(200, 60);
        // The alerts join this local stack before Execute, which places them, and the order of the
        // Execute calls is the order in the stack.
        a->SetStack(&stack);
        b->SetStack(&stack);
        a->Execute();
        b->Execute();
        EXPECT_EQ(a->pos(), c.first) << int(c.pos);
        EXPECT_EQ(b->pos(), c.second) << int(c.pos);
        EXPECT_EQ(AlertStack().Count(), 0);  // the library-wide stack is not used
        // The alerts are deleted while their stack still exists, and each has to leave it on its
        // own: the count below must be 0.
        delete a;
        delete b;
        EXPECT_EQ(stack.Count(), 0);
    }
    // The checks above are EXPECT and not ASSERT, so a failed one does not return early and the
    // animation is put back in any case.
    kw::detail::setAlertAnimationSteps(30);
}

// ---------------------------------------------------------------- server

class NotifyServerTest : public kw::test::TempDirTest
{
protected:
    // One server serves the whole suite. If it does not start, its message is kept and the pointer
    // becomes null, which is how SetUp learns of it.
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
        // A failed assertion here skips the test body, but TearDown still runs. It must therefore
        // cope with a dm that was never created.
        ASSERT_NE(server, nullptr) << startError.toStdString();
        // The settings are pointed at a program folder inside the temporary directory, and the
        // settings object in use is then dropped so that old settings do not carry over.
        SetProgramFileNameForSettings(kw::test::portableProgram(tmp.file("prog")));
        FreeAppIniFile();
        resetHooks();
        kw::detail::setAlertAnimationSteps(0);
    }
    void TearDown() override
    {
        // The alerts go before the module whose database they use.
        FreeNotifyManager();
        dm.reset();
        CloseHints();
        resetHooks();
        FreeAppIniFile();
        SetProgramFileNameForSettings(QString());
        kw::detail::setAlertAnimationSteps(30);
    }
    static kw::test::FirebirdServer *server;
    static QString startError;
    // Created in the test body and not in SetUp, because the hooks have to be installed before the
    // module connects.
    std::unique_ptr<TDM> dm;
};
// Static members need a definition outside the class, as they are not declared inline.
kw::test::FirebirdServer *NotifyServerTest::server = nullptr;
QString NotifyServerTest::startError;

TEST_F(NotifyServerTest, RowInsertedByAnotherWorkstationPopsUp)
{
    const QString name = server->createDatabase("notify.fdb");
    // The alerts are hooked up before the database is opened, so that the module can find them
    // when it connects.
    InstallNotifyAlerts();
    QStringList errors;
    // Collects error messages in a list instead of showing them, so that the test can report them
    // after the connection is open.
    TDMHooks::ErrorBox = [&errors](const QString &m) { errors << m; };
    dm = std::make_unique<TDM>();
    server->configure(*dm->DB, name);
    dm->DB->open();
    ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    // The table is still empty, so connecting alone must not bring up an alert.
    EXPECT_TRUE(notifyAlerts().isEmpty());

    kw::fb::Database second;
    server->configure(second, name);
    second.open();
    // Nothing in this test asks for the alert after this insert. It has to come from the event
    // that the server sends once the row is committed.
    exec(second, "insert into notify_logs (notify_log_type, msg, sender, subject) values (1, 'Сбой разбора', "
                 "'\"Почтовый робот\" <robot@example.ru>', 'Пакет')");

    // The event arrives asynchronously, so the condition is polled while the event loop runs, for
    // up to 20 seconds. On failure the macro leaves the test, so the access to the first alert
    // below is not reached with an empty list.
    QTRY_VERIFY_WITH_TIMEOUT(!notifyAlerts().isEmpty(), 20000);
    TDesktopAlert *a = notifyAlerts()[0];
    EXPECT_EQ(a->MessageText(), "Сбой разбора");
    // The insert gives no creation time, so the test does not know the time shown. Only the text
    // before and after it is compared.
    EXPECT_TRUE(a->HeaderText().startsWith("От: Почтовый робот <"));
    EXPECT_TRUE(a->HeaderText().endsWith(">\nТема:Пакет"));
    const QRect wa = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(a->x() + a->width(), wa.x() + wa.width());
    EXPECT_EQ(a->y() + a->height(), wa.y() + wa.height());
}
