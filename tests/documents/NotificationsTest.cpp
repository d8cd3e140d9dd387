// The notifications list: the state and kind filters, the toggle of the read
// and closed marks, marking all rows under the filters in one statement (all
// or none), the row colours by kind, the check-box cells and the window as a
// dialog.

#include "DocListsFixture.h"

#include "documents/tmSpravElementNotifyUnit.h"
#include "documents/tmSpravNotifyUnit.h"
#include "grids/kwDBGrid.h"
#include "platform/widgets/TColor.h"

#include <QAction>
#include <QComboBox>
#include <QImage>
#include <QPushButton>
#include <QSet>
#include <gtest/gtest.h>

#include <algorithm>

using namespace doctest;
using bstest::answer;
using bstest::message;
using kw::widgets::pushModalAnswer;

namespace {

// The fixture's notifications the list shows (rows written by the program
// itself while connecting are left out).
QList<qint64> shown(TtmSpravNotifyForm *f)
{
    // The order of the list is kept, so a comparison with the result checks the sorting too. A row
    // outside 8001 to 8006 is dropped without notice; the refresh test therefore looks for its row
    // 8007 through listedIds.
    QList<qint64> out;
    for (qint64 id : listedIds(f->Table))
        if (id >= 8001 && id <= 8006)
            out << id;
    return out;
}

// Makes the row current in the table and then the column current in the grid, since the toggle
// action works on the pair. It returns void because ASSERT_TRUE and FAIL need that. A failure ends
// this helper but not the test that called it.
void selectCell(TtmSpravNotifyForm *f, qint64 id, const QString &field)
{
    ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), kw::Variant(id))) << id;
    for (int i = 0; i < f->Grid->Columns().Count(); ++i)
        if (f->Grid->Columns()[i]->FieldName.compare(field, Qt::CaseInsensitive) == 0) {
            f->Grid->setSelectedIndex(i);
            return;
        }
    FAIL() << field.toStdString();
}

class NotificationsTest : public DocListsTest
{
protected:
    TtmSpravNotifyForm *open()
    {
        auto *f = new TtmSpravNotifyForm(nullptr);
        f->show();
        return f;
    }
    // Asks the database and not the list, so a test sees what was written even when the list shows
    // something else. The column name goes into the text of the statement because SQL takes
    // parameters for values, not for names.
    kw::Variant mark(qint64 id, const char *column)
    {
        return dbValue(QStringLiteral("select %1 from notify_logs where id = %2").arg(QLatin1String(column)).arg(id));
    }
};

}  // namespace

TEST_F(NotificationsTest, ElementAndDefaultStateFilter)
{
    TSpravElementNotify e;
    EXPECT_EQ(e.SQLText(), QStringLiteral("select * from NOTIFY_LOGS where @@ShowErrors%1=1@"));
    EXPECT_FALSE(e.GetEditFormClass());
    auto *f = open();
    EXPECT_EQ(f->windowTitle(), QStringLiteral("Уведомления:"));
    EXPECT_FALSE(f->IsDialog());
    EXPECT_EQ(f->LayoutName(), QStringLiteral("NOTIFY_LOGS"));
    // No filter is touched before this check. The entry belongs to index 2 of the state filter,
    // which leaves out 8003, the one fixture row that already has a read mark.
    EXPECT_EQ(f->ComboFilter->currentText(), QStringLiteral("Непрочитанные сообщения"));
    // Unread ones, newest first.
    EXPECT_EQ(shown(f), (QList<qint64>{8006, 8005, 8004, 8002, 8001}));
    ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), kw::Variant(qint64(8002))));
    EXPECT_EQ(f->Table->FieldByName(QStringLiteral("MSG")).DisplayText(), QStringLiteral("ошибка 1"));
    EXPECT_EQ(f->Table->FieldByName(QStringLiteral("REGDT_CREATE")).AsDateTime().toQDateTime(),
              QDateTime(QDate(2024, 3, 15), QTime(8, 2)));
    EXPECT_TRUE(f->Table->FieldByName(QStringLiteral("REGDT_READ")).DisplayText().isEmpty());
    // Every row shows its own message, not the current row's.
    const int id = f->Table->FieldByName(QStringLiteral("ID")).Index();
    const int msg = f->Table->FieldByName(QStringLiteral("MSG")).Index();
    // The table may also hold rows the program wrote while connecting, whose texts are not known
    // here. The expected message is therefore asked from the database by the id shown in the same
    // row.
    for (int r = 0; r < f->Table->rowCount(); ++r)
        EXPECT_EQ(f->Table->rowText(r, msg),
                  dbValue(QStringLiteral("select msg from notify_logs where id = ") + f->Table->rowText(r, id)).toString())
            << r;
}

TEST_F(NotificationsTest, StateAndKindFilters)
{
    auto *f = open();
    struct Case
    {
        int state, kind;
        QList<qint64> ids;
    };
    // The two filters narrow the list together: state 2 drops 8003 and kind 2 keeps 8002 and 8003,
    // so 2/2 leaves 8002 alone. The last case matters beyond the loop, because its indexes 0 and 3
    // are what the second window must come up with.
    const Case cases[] = {
        {0, 0, {8006, 8005, 8004, 8003, 8002, 8001}},  // kinds 3 and 4 only here
        {1, 0, {8005, 8004, 8003, 8002, 8001}},
        {2, 0, {8006, 8005, 8004, 8002, 8001}},
        {0, 1, {8001}},
        {0, 2, {8003, 8002}},
        {2, 2, {8002}},
        {0, 3, {8004}},
    };
    for (const Case &c : cases) {
        f->ComboFilter->setCurrentIndex(c.state);  // each change reopens the list
        f->ComboFilterType->setCurrentIndex(c.kind);
        // Compared after both filters are set, as the list between the two changes mixes the new
        // state with the previous case's kind.
        EXPECT_EQ(shown(f), c.ids) << c.state << "/" << c.kind;
    }
    // Kept for the next window.
    delete f;
    // State 0 differs from the 2 a window starts with when nothing was kept, so finding 0 and 3
    // here shows that the choice outlived the first window.
    f = open();
    EXPECT_EQ(f->ComboFilter->currentIndex(), 0);
    EXPECT_EQ(f->ComboFilterType->currentIndex(), 3);
    EXPECT_EQ(shown(f), QList<qint64>{8004});
}

TEST_F(NotificationsTest, ToggleSetsThenClearsAMarkAndDoesNothingInTheMessage)
{
    auto *f = open();
    // With all states listed, the row stays in the list after it gets its read mark. Under the
    // default unread filter it would drop out, and the second selectCell could not find it.
    f->ComboFilter->setCurrentIndex(0);
    selectCell(f, 8001, QStringLiteral("REGDT_READ"));
    f->ActionToggle->trigger();
    EXPECT_FALSE(mark(8001, "regdt_read").isNull());
    EXPECT_EQ(f->Table->FieldByName(QStringLiteral("ID")).AsLargeInt(), 8001) << "the list stays on the row";
    EXPECT_FALSE(f->Table->FieldByName(QStringLiteral("REGDT_READ")).IsNull()) << "the list shows the mark";
    // Row and column are chosen again so that the second toggle does not depend on where the first
    // one left the selection.
    selectCell(f, 8001, QStringLiteral("REGDT_READ"));
    f->ActionToggle->trigger();
    EXPECT_TRUE(mark(8001, "regdt_read").isNull());

    // The selected column decides which mark is written: closing 8004 must leave its read mark
    // empty.
    selectCell(f, 8004, QStringLiteral("REGDT_CLOSE"));
    f->ActionToggle->trigger();
    EXPECT_FALSE(mark(8004, "regdt_close").isNull());
    EXPECT_TRUE(mark(8004, "regdt_read").isNull());

    // MSG holds no mark, so the action must change neither of the two marks nor the text.
    selectCell(f, 8002, QStringLiteral("MSG"));
    f->ActionToggle->trigger();
    EXPECT_TRUE(mark(8002, "regdt_read").isNull());
    EXPECT_TRUE(mark(8002, "regdt_close").isNull());
    EXPECT_EQ(mark(8002, "msg").toString(), QStringLiteral("ошибка 1"));
}

TEST_F(NotificationsTest, MarkAllUnderTheKindFilterMarksOnlyThoseRowsWithOneTime)
{
    auto *f = open();
    // State 0 brings in 8003, which is already read. Under the unread filter the action would
    // reach 8002 alone and the comparison of the two times would have nothing to show.
    f->ComboFilter->setCurrentIndex(0);
    f->ComboFilterType->setCurrentIndex(2);  // "Сообщения об ошибках"
    f->ActionMarkAllRead->trigger();
    const kw::Variant t2 = mark(8002, "regdt_read"), t3 = mark(8003, "regdt_read");
    // Checked first, because two empty marks would prove nothing about a common time.
    ASSERT_FALSE(t2.isNull());
    EXPECT_EQ(t2.toDateTime().value(), t3.toDateTime().value()) << "rows already marked get the new time too";
    // 09:00 is the fixture's read time of 8003. That it is gone, together with the equality above,
    // shows that the old mark was overwritten and not copied to 8002.
    EXPECT_NE(t3.toDateTime().toQDateTime(), QDateTime(QDate(2024, 3, 15), QTime(9, 0)));
    for (qint64 id : {8001, 8004, 8005, 8006})
        EXPECT_TRUE(mark(id, "regdt_read").isNull()) << id;
    EXPECT_EQ(shown(f), (QList<qint64>{8003, 8002}));

    // Under the unread filter the marked rows leave the list.
    f->ComboFilter->setCurrentIndex(2);
    // With the kind filter back at all kinds, 8001, 8004, 8005 and 8006 are left as unread. 8002
    // and 8003 got their read marks in the first half of the test, so the second half depends on
    // it.
    f->ComboFilterType->setCurrentIndex(0);
    f->ActionMarkAllClosed->trigger();
    for (qint64 id : {8001, 8004, 8005, 8006})
        EXPECT_FALSE(mark(id, "regdt_close").isNull()) << id;
    for (qint64 id : {8002, 8003})
        EXPECT_TRUE(mark(id, "regdt_close").isNull()) << id << " is read, so not under the filter";
}

// Gives the error filter one row that can be closed, 8002, and one that cannot, 8003. A write that
// went row by row could leave the first one marked, which is what the test below looks for.
class NotificationsFailingWriteTest : public NotificationsTest
{
protected:
    // One of the error rows refuses to be closed.
    void prepareDatabase(kw::fb::Database &db) override
    {
        // The exception has to exist before the trigger, since Firebird resolves the name when it
        // compiles the trigger's body.
        apptest::exec(db, QStringLiteral("CREATE EXCEPTION E_NOTIFY_TEST 'закрыть нельзя'"));
        // The condition looks at the new values, so 8003 can still get a read mark and other rows
        // can be closed. Only an update that leaves 8003 with a close time raises the exception.
        apptest::exec(db, QStringLiteral("CREATE TRIGGER NOTIFY_TEST_BU FOR NOTIFY_LOGS BEFORE UPDATE AS BEGIN "
                                         "IF (NEW.ID = 8003 AND NEW.REGDT_CLOSE IS NOT NULL) THEN "
                                         "EXCEPTION E_NOTIFY_TEST; END"));
    }
};

TEST_F(NotificationsFailingWriteTest, AFailedMarkAllMarksNone)
{
    auto *f = open();
    f->ComboFilter->setCurrentIndex(0);
    f->ComboFilterType->setCurrentIndex(2);
    QStringList errors;
    // Queued before the action runs: the message is modal, and trigger() does not return until
    // something has answered it.
    pushModalAnswer(message(&errors));
    f->ActionMarkAllClosed->trigger();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("закрыть нельзя"))) << errors[0].toStdString();
    // Nothing in the trigger objects to 8002. Its empty mark shows that the failure on 8003 undid
    // the whole statement.
    EXPECT_TRUE(mark(8002, "regdt_close").isNull());
    EXPECT_TRUE(mark(8003, "regdt_close").isNull());
    EXPECT_EQ(shown(f), (QList<qint64>{8003, 8002})) << "the list stays usable";
}

TEST_F(NotificationsTest, RowColoursByKind)
{
    auto *f = open();
    f->ComboFilter->setCurrentIndex(0);
    const TColor plainBackground = f->Grid->CellParams(0, 2, false).Background;
    struct Case
    {
        qint64 id;
        TColor background, font;
        bool bold;
    };
    // clNone in this table means that the kind has no colours of its own; the loop then takes its
    // other branch. 8002 is an error and 8004 is of kind 3, the two kinds that are drawn in bold
    // with their own colours.
    const Case cases[] = {
        {8002, TColor(0x00E2DFFF), clMaroon, true},
        {8004, TColor(0x00D5FFFF), clOlive, true},
        {8001, clNone, clNone, false},
        {8005, clNone, clNone, false},
        {8006, clNone, clNone, false},
    };
    // All rows are read before the loop, so Locate and the row numbers passed to the grid do not
    // depend on how much of the list has been fetched.
    f->Table->FetchAll();
    for (const Case &c : cases) {
        ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), kw::Variant(c.id)));
        const int row = f->Table->currentRow();
        const TkwCellParams p = f->Grid->CellParams(row, 2, false);
        // For a plain row the exact background is left open, as it is up to the grid. The check is
        // that neither of the two special colours has spread to it.
        if (c.background != clNone) {
            EXPECT_EQ(p.Background, c.background) << c.id;
            EXPECT_EQ(p.Font.Color, c.font) << c.id;
        } else {
            EXPECT_NE(p.Background, TColor(0x00E2DFFF)) << c.id;
            EXPECT_NE(p.Background, TColor(0x00D5FFFF)) << c.id;
        }
        EXPECT_EQ(p.Font.bold(), c.bold) << c.id;
        // A highlighted cell keeps the grid's colours.
        EXPECT_NE(f->Grid->CellParams(row, 2, true).Font.Color, clMaroon) << c.id;
    }
    (void)plainBackground;
}

TEST_F(NotificationsTest, MarkCellsAreDrawnAsCheckBoxes)
{
    auto *f = open();
    f->ComboFilter->setCurrentIndex(0);
    // A fixed size gives the grid room for both rows in question, since the grab below takes in
    // just the visible viewport.
    f->resize(900, 500);
    ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), kw::Variant(qint64(8003))));
    const int row = f->Table->currentRow();
    // Column 0 is regdt_read: 8003 is read, 8002 (the next row) is not.
    ASSERT_TRUE(f->Grid->Columns()[0]->FieldName.compare(QStringLiteral("REGDT_READ"), Qt::CaseInsensitive) == 0);
    // Moves the current cell away from column 0, so that its highlighting does not enter the count
    // of dark pixels in the cells being compared.
    f->Grid->setSelectedIndex(2);
    const QImage img = f->Grid->viewport()->grab().toImage();
    // Counts the pixels of the row's first cell with a grey value below 80 of 255. Both bounds are
    // inclusive because QRect::right() and bottom() are the last pixels inside the rectangle.
    auto darkPixels = [&](int r) {
        const QRect cell = f->Grid->visualRect(f->Grid->model()->index(r, 0));
        int n = 0;
        for (int x = cell.left(); x <= cell.right(); ++x)
            for (int y = cell.top(); y <= cell.bottom(); ++y)
                if (qGray(img.pixel(x, y)) < 80)
                    ++n;
        return n;
    };
    // The counts are compared with each other and not with a fixed number, since a box's frame may
    // add dark pixels of its own in both cells. The list runs from the newest down, which puts
    // 8002 right below 8003.
    EXPECT_GT(darkPixels(row), darkPixels(row + 1)) << "the set mark shows the check mark";
}

TEST_F(NotificationsTest, AsADialogItHasItsOwnLayoutAndPicksTheRow)
{
    TSpravElementNotify element;
    // The answer is queued ahead of SelectDialog, which blocks until the window closes. The checks
    // inside run while the dialog is open.
    pushModalAnswer(answer<TtmSpravNotifyForm>([](TtmSpravNotifyForm *w) {
        EXPECT_TRUE(w->IsDialog());
        // The suffix gives the dialog a layout name apart from the plain NOTIFY_LOGS of the
        // ordinary window.
        EXPECT_EQ(w->LayoutName(), QStringLiteral("NOTIFY_LOGS.dialog"));
        w->ComboFilter->setCurrentIndex(0);
        ASSERT_TRUE(w->Table->Locate(QStringLiteral("ID"), kw::Variant(qint64(8004))));
        w->BtnSelect->click();
    }));
    ASSERT_TRUE(element.SelectDialog());
    // The element itself takes over the picked row: its id and its columns can be read after the
    // window is closed.
    EXPECT_EQ(element.GetIDInt(), 8004);
    EXPECT_EQ(element.AsString(QStringLiteral("MSG")), QStringLiteral("предупреждение"));
}

TEST_F(NotificationsTest, RefreshReturnsToTheRowAndTheListFollowsTheElementsWrites)
{
    auto *f = open();
    f->ComboFilter->setCurrentIndex(0);
    ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), kw::Variant(qint64(8004))));
    // Written through the other connection, behind the window's back, so the list can learn of the
    // row only by reading the data again.
    apptest::exec(*other, QStringLiteral("INSERT INTO NOTIFY_LOGS (ID, NOTIFY_LOG_TYPE, MSG, REGDT_CREATE) "
                                         "VALUES (8007, 0, 'новое', '2024-03-15 08:07')"));
    f->ActionRefresh->trigger();
    // A list that went back to its top would stand on 8007 here; the refresh must find 8004 again
    // by its id.
    EXPECT_EQ(f->Table->FieldByName(QStringLiteral("ID")).AsLargeInt(), 8004);
    EXPECT_EQ(listedIds(f->Table).first(), 8007) << "the new notification is listed first";

    // After a deletion through the element, Open drops the row from the list without reading it again.
    ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), kw::Variant(qint64(8005))));
    // Deleted through the window's own element and not by a plain statement, because the element's
    // record of its last operation is what Open works from.
    f->Element->Delete(QStringLiteral("8005"));
    f->Open();
    EXPECT_FALSE(listedIds(f->Table).contains(8005));
    EXPECT_EQ(f->Element->LastOperationKind(), lokUnknown) << "the last operation is reset";
    // The row must be gone from the database as well, not just from the list.
    EXPECT_EQ(dbValue(QStringLiteral("select count(*) from notify_logs where id = 8005")).toInt64(), 0);
    // The element moves the list to a row it is set to.
    f->SetID(QStringLiteral("8002"));
    EXPECT_EQ(f->Table->FieldByName(QStringLiteral("ID")).AsLargeInt(), 8002);
    EXPECT_EQ(f->GetIDInt(), 8002);
}
