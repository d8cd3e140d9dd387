// The list windows as children of the main window: the bad-series list, "Анализ картотеки",
// the bad-series search window, the refusals and the producers' price registry open in the
// main window's window area like every other list (so they get a button in the window bar
// and "Закрыть все окна" closes them), and a child window without a saved size takes a fair
// share of that area and stays inside it.

#include "DocListsFixture.h"

#include "documents/BadSeriesClientsUnit.h"
#include "documents/CardsUnit.h"
#include "documents/InvoiceListUnit.h"
#include "documents/ProducerReestrWHSUnit.h"
#include "documents/SearchInBadSeriesClientsUnit.h"
#include "documents/ShowRefusalUnit.h"
#include "documents/tmPricesWHSFormUnit.h"
#include "documents/tmSpravNotifyUnit.h"
#include "documents/tmSpravPReqsWHSUnit.h"
#include "platform/widgets/NullableDateEdit.h"
#include "support/MdiMainWindow.h"

#include <QApplication>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QRect>
#include <QTest>

#include <memory>

#include <gtest/gtest.h>

namespace {

class ChildWindowsTest : public doctest::DocListsTest
{
protected:
    void SetUp() override
    {
        doctest::DocListsTest::SetUp();
        window = std::make_unique<kw::test::MdiMainWindow>();
        area = window->area;
    }
    void TearDown() override
    {
        window.reset();
        doctest::DocListsTest::TearDown();
    }
    std::unique_ptr<kw::test::MdiMainWindow> window;
    QMdiArea *area = nullptr;
};

TEST_F(ChildWindowsTest, ListWindowsOpenInTheMainWindowAndTakeAShareOfIt)
{
    struct Case
    {
        const char *name;
        std::function<QWidget *()> open;
    };
    const Case cases[] = {
        {"Справочник забракованных серий", [] { return new TBadSeriesForm(nullptr); }},
        {"Анализ картотеки", [] { return new TCardsForm(nullptr); }},
        {"Поиск в справочнике забракованных серий",
         [] { return TSearchInBadSeriesClientsForm::GetSearchInBadSeriesForm(nullptr); }},
        {"Отказы", [] { return new TShowRefusalForm; }},
        {"Реестр цен производителей", [] { return new TProducerReestrForm(nullptr); }},
    };
    const QSize room = area->viewport()->size();
    QList<QPointer<QWidget>> opened;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget *w = c.open();
        w->show();
        opened << w;
        auto *sub = qobject_cast<QMdiSubWindow *>(w->parentWidget());
        ASSERT_NE(sub, nullptr) << "a window of its own";
        EXPECT_TRUE(area->subWindowList().contains(sub));
        // Three quarters of the area (or what the window needs), never more than the area.
        EXPECT_GE(sub->width(), std::min(room.width(), std::max(640, room.width() * 3 / 4)));
        EXPECT_GE(sub->height(), std::min(room.height(), std::max(480, room.height() * 3 / 4)));
        EXPECT_LE(sub->width(), room.width());
        EXPECT_LE(sub->height(), room.height());
        // Placed beside the windows before it, it still lies wholly inside the area.
        EXPECT_TRUE(QRect(QPoint(0, 0), room).contains(sub->geometry()))
            << sub->x() << "," << sub->y() << " " << sub->width() << "x" << sub->height();
    }
    // "Закрыть все окна" closes the windows of the area: all of them.
    for (QMdiSubWindow *sub : area->subWindowList(QMdiArea::CreationOrder))
        delete sub;
    for (const QPointer<QWidget> &w : opened)
        EXPECT_TRUE(w.isNull());
}

// Esc in a box of a child window (one that does not take the key itself) closes the window
// with its contents, as the frame's close button does: it never leaves an empty frame in
// the window area and in the window list, so opening the list again gives one window.
TEST_F(ChildWindowsTest, EscNeverLeavesAnEmptyFrame)
{
    struct Case
    {
        const char *name;
        std::function<QWidget *()> open;
        // The box Esc is pressed in: a date box or a text box of the window.
        std::function<QWidget *(QWidget *)> box;
    };
    const auto firstOf = [](QWidget *w) -> QWidget * {
        if (auto *d = w->findChild<TNullableDateEdit *>())
            return d;
        for (QLineEdit *e : w->findChildren<QLineEdit *>())
            if (e->isVisible() && e->isEnabled())
                return e;
        return w;
    };
    const Case cases[] = {
        {"Список накладных, «по»", [] { return new TInvoiceListForm(nullptr); },
         [](QWidget *w) { return static_cast<TInvoiceListForm *>(w)->EditDateTo; }},
        {"Список накладных, «с»", [] { return new TInvoiceListForm(nullptr); },
         [](QWidget *w) { return static_cast<TInvoiceListForm *>(w)->EditDateFrom; }},
        {"Справочник забракованных серий", [] { return new TBadSeriesForm(nullptr); }, firstOf},
        {"Анализ картотеки", [] { return new TCardsForm(nullptr); }, firstOf},
        {"Поиск в справочнике забракованных серий",
         [] { return TSearchInBadSeriesClientsForm::GetSearchInBadSeriesForm(nullptr); }, firstOf},
        {"Отказы", [] { return new TShowRefusalForm; }, firstOf},
        {"Реестр цен производителей", [] { return new TProducerReestrForm(nullptr); }, firstOf},
        {"Заявки", [] { return new TtmSpravPReqsWHSForm(nullptr); }, firstOf},
        {"Уведомления", [] { return new TtmSpravNotifyForm(nullptr); }, firstOf},
        {"Прайс-листы", [] { return new TtmPricesWHSForm(nullptr); }, firstOf},
    };
    const auto settle = [] {
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QPointer<QWidget> w = c.open();
        w->show();
        settle();
        auto *sub = qobject_cast<QMdiSubWindow *>(w->parentWidget());
        ASSERT_NE(sub, nullptr);
        area->setActiveSubWindow(sub);
        QWidget *box = c.box(w);
        box->setFocus();
        settle();
        QTest::keyClick(box, Qt::Key_Escape);
        settle();
        // The window is whole, or gone with its frame.
        for (QMdiSubWindow *s : area->subWindowList()) {
            ASSERT_NE(s->widget(), nullptr) << "a frame without its window";
            EXPECT_EQ(s->isVisible(), s->widget()->isVisible()) << "a frame without its window";
        }
        if (w && w->isVisible())
            delete sub;
        settle();
        EXPECT_TRUE(area->subWindowList().isEmpty());
    }
    // The invoice list: Esc closed it, and the next one is the only window.
    auto *list = new TInvoiceListForm(nullptr);
    list->show();
    settle();
    QTest::keyClick(list->EditDateTo, Qt::Key_Escape);
    settle();
    EXPECT_TRUE(area->subWindowList().isEmpty()) << "closed with its contents";
    auto *again = new TInvoiceListForm(nullptr);
    again->show();
    settle();
    ASSERT_EQ(area->subWindowList().size(), 1);
    EXPECT_EQ(area->subWindowList()[0]->widget(), again);
}

}  // namespace
