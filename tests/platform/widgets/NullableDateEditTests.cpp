// The date box that may hold no date.

#include "platform/widgets/NullableDateEdit.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

TEST(NullableDateEdit, AnEmptyDateShowsNoTextAndReadsAsNull)
{
    TNullableDateEdit e;
    EXPECT_TRUE(e.IsNull());
    EXPECT_FALSE(e.Date().isValid());
    EXPECT_EQ(e.text().trimmed(), QString());

    e.SetDate(QDate(2026, 12, 1));
    EXPECT_FALSE(e.IsNull());
    EXPECT_EQ(e.Date(), QDate(2026, 12, 1));
    EXPECT_EQ(e.text(), QStringLiteral("01.12.2026"));

    // No date, an invalid one and the day that stands for none all clear the box.
    for (const QDate &none : {QDate(), QDate(2026, 2, 30), TNullableDateEdit::NullDate(), QDate(1800, 1, 1)}) {
        e.SetDate(QDate(2026, 12, 1));
        e.SetDate(none);
        EXPECT_TRUE(e.IsNull()) << none.toString().toStdString();
        EXPECT_EQ(e.text().trimmed(), QString());
    }
}

TEST(NullableDateEdit, DeletingTheWholeTextClearsTheDateAndTypingStartsFromToday)
{
    TNullableDateEdit e;
    e.show();
    QApplication::setActiveWindow(&e);
    e.setFocus();
    e.SetDate(QDate(2026, 12, 1));
    e.selectAll();
    QTest::keyClick(&e, Qt::Key_Delete);
    EXPECT_TRUE(e.IsNull());

    // A digit typed into the empty box edits today's date, not the empty day.
    QTest::keyClick(&e, Qt::Key_1, Qt::NoModifier);
    ASSERT_FALSE(e.IsNull());
    EXPECT_EQ(e.Date().year(), QDate::currentDate().year());
}

TEST(NullableDateEdit, TheCalendarOfAnEmptyBoxOpensOnToday)
{
    TNullableDateEdit e;
    e.show();
    QCalendarWidget *c = e.calendarWidget();
    ASSERT_NE(c, nullptr);
    c->setCurrentPage(2000, 1);
    // What the popup does when it opens: it shows the calendar.
    QWidget *popup = c->window();
    popup->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(c->yearShown(), QDate::currentDate().year());
    EXPECT_EQ(c->monthShown(), QDate::currentDate().month());
    popup->hide();
}

}  // namespace
