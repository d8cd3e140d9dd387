// The list windows as children of the main window: the bad-series list, "Анализ картотеки",
// the bad-series search window, the refusals and the producers' price registry open in the
// main window's window area like every other list (so they get a button in the window bar
// and "Закрыть все окна" closes them), and a child window without a saved size takes a fair
// share of that area and stays inside it.

#include "DocListsFixture.h"

#include "documents/BadSeriesClientsUnit.h"
#include "documents/CardsUnit.h"
#include "documents/ProducerReestrWHSUnit.h"
#include "documents/SearchInBadSeriesClientsUnit.h"
#include "documents/ShowRefusalUnit.h"
#include "platform/widgets/Application.h"

#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QRect>

#include <gtest/gtest.h>

namespace {

class ChildWindowsTest : public doctest::DocListsTest
{
protected:
    void SetUp() override
    {
        doctest::DocListsTest::SetUp();
        area = new QMdiArea;
        main.setCentralWidget(area);
        main.resize(1024, 720);
        main.show();
        kw::widgets::setMainForm(&main);
    }
    void TearDown() override
    {
        kw::widgets::setMainForm(nullptr);
        for (QMdiSubWindow *sub : area->subWindowList())
            delete sub;
        doctest::DocListsTest::TearDown();
    }
    QMainWindow main;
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

}  // namespace
