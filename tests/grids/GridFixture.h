#pragma once
// A small client dataset shown in a grid on the offscreen platform.

#include "grids/kwDBGrid.h"
#include "platform/dataset/ClientDataSet.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <gtest/gtest.h>

#include <memory>

namespace kw::test {

inline std::unique_ptr<TClientDataSet> makeGoods(int rows)
{
    auto ds = std::make_unique<TClientDataSet>();
    ds->FieldDefs.Add(QStringLiteral("ID"), ftInteger);
    ds->FieldDefs.Add(QStringLiteral("NAME"), ftString, 40);
    ds->FieldDefs.Add(QStringLiteral("PRICE"), ftFloat);
    ds->CreateDataSet();
    for (int i = 1; i <= rows; ++i) {
        ds->Append();
        ds->FieldByName(QStringLiteral("ID")).setAsInteger(i);
        ds->FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Товар %1").arg(i));
        ds->FieldByName(QStringLiteral("PRICE")).setAsFloat(i * 1.5);
        ds->Post();
    }
    ds->First();
    return ds;
}

class GridTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ds = makeGoods(5);
        source = std::make_unique<TDataSource>(ds.get());
        grid = std::make_unique<TkwDBGrid>();
        grid->resize(600, 300);
        grid->setDataSource(source.get());
    }
    void TearDown() override
    {
        grid.reset();
        source.reset();
        ds.reset();
    }
    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QKeyEvent press(QEvent::KeyPress, k, mods);
        QApplication::sendEvent(grid.get(), &press);
    }
    std::unique_ptr<TClientDataSet> ds;
    std::unique_ptr<TDataSource> source;
    std::unique_ptr<TkwDBGrid> grid;
};

// Dark pixels of a row's indicator cell (a glyph is drawn there), as the grid paints it now.
inline int indicatorInk(TkwDBGrid &grid, int row)
{
    QHeaderView *vh = grid.verticalHeader();
    const QImage img = vh->viewport()->grab().toImage();
    int n = 0;
    const int top = vh->sectionViewportPosition(row);
    for (int y = top; y < top + vh->sectionSize(row) - 1; ++y)
        for (int x = 0; x < vh->width() - 1; ++x)
            if (img.pixelColor(x, y).lightness() < 60)
                ++n;
    return n;
}

}  // namespace kw::test
