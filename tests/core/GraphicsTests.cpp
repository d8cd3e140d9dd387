/*
 * Checks the drawing helpers for colours, cell text placement, text measuring, file icons and
 * rectangles, and the fixed lists of localized texts. The text cases mostly compare one result
 * with another, such as a placement with what CalcTextRect measures or one rendered image with a
 * second, so they depend little on exact font metrics. Where only painting can show the outcome, a
 * QImage is drawn and compared or searched for coloured pixels. Each test builds its own data, and
 * their order does not matter.
 */
#include "core/kwGraphics.h"
#include "core/kwLocalization.h"

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <utility>

TEST(Colours, NoneColourRules)
{
    struct Case
    {
        TColor c;
        bool blackIsNone, whiteIsNone, none;
    };
    // clNone is none with both flags off. Black and white become none through their own flag, and
    // clRed stays a colour even with both flags on.
    const Case cases[] = {
        {clNone, false, false, true}, {0, false, false, false}, {0, true, false, true},
        {0xFFFFFF, false, false, false}, {0xFFFFFF, false, true, true}, {clRed, true, true, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsNoneColor(c.c, c.blackIsNone, c.whiteIsNone), c.none) << std::hex << c.c;

    // Both variables are passed in and changed in place, and a none colour leaves the old value.
    // The second call builds on the first: its last flag makes 0xFFFFFF count as none, so back
    // keeps the clRed set before.
    TColor font = clBlack, back = clWindow;
    ApplyCellColors(font, back, clNone, clRed, false, false, false, false);
    EXPECT_EQ(font, clBlack);
    EXPECT_EQ(back, clRed);
    ApplyCellColors(font, back, clBlue, 0xFFFFFF, false, false, false, true);
    EXPECT_EQ(font, clBlue);
    EXPECT_EQ(back, clRed);

    // A real colour passes through. clDefault is replaced by the second argument, or by clNone
    // when the last argument is true.
    EXPECT_EQ(GetColorBoxColor(clRed, clBlue, true), clRed);
    EXPECT_EQ(GetColorBoxColor(clDefault, clBlue, false), clBlue);
    EXPECT_EQ(GetColorBoxColor(clDefault, clBlue, true), clNone);
}

TEST(CellText, OneLineWhenItFitsOrTheCellIsLow)
{
    QFont font(QStringLiteral("DejaVu Sans"), 9);
    const QFontMetrics fm(font);
    // The cell heights are derived from this line height, so the cases follow the font: line + 2
    // has no room for a second line, line * 3 + 6 has room for three.
    const int line = fm.boundingRect(QStringLiteral("Hg")).height();
    const QString longText = QStringLiteral("длинный текст ячейки ").repeated(10);
    const QRect oneLine(0, 0, 120, line + 2);
    auto p = kw::detail::cellTextPlacement(fm, Qt::LeftToRight, oneLine, longText, taLeftJustify, false, tlBottom);
    EXPECT_FALSE(p.wrapped);
    EXPECT_TRUE(p.flags & Qt::TextSingleLine);
    // The text area loses 2 pixels at the left and right only: of the columns 0 to 119 it keeps 2
    // to 117.
    EXPECT_EQ(p.rect, oneLine.adjusted(2, 0, -2, 0));

    // Three lines high, laid out at the bottom: the block ends 2 pixels above it.
    const QRect cell(10, 100, 200, line * 3 + 6);
    const QString twoLines = QStringLiteral("слово ").repeated(8);
    p = kw::detail::cellTextPlacement(fm, Qt::LeftToRight, cell, twoLines, taLeftJustify, false, tlBottom);
    ASSERT_TRUE(p.wrapped);
    QRect measured;
    // Measured at the width the placement has after its margins, 200 - 4 = 196. Another width
    // could break the lines elsewhere and give a height that does not match.
    CalcTextRect(fm, twoLines, cell.width() - 4, taLeftJustify, false, measured);
    EXPECT_LT(measured.height(), cell.height());
    EXPECT_EQ(p.rect.top() + measured.height(), cell.top() + cell.height() - 2);
    p = kw::detail::cellTextPlacement(fm, Qt::LeftToRight, cell, twoLines, taLeftJustify, false, tlCenter);
    // Half of the free height goes above the block. With a cell 60 high and a block of 40 the top
    // would be (100 + 160 - 40) / 2 = 110.
    EXPECT_EQ(p.rect.top(), (cell.top() + cell.top() + cell.height() - measured.height()) / 2);
    p = kw::detail::cellTextPlacement(fm, Qt::LeftToRight, cell, twoLines, taLeftJustify, false, tlTop);
    EXPECT_EQ(p.rect.top(), cell.top());

    // A right-to-left canvas mirrors the alignment unless the text is right to left itself.
    p = kw::detail::cellTextPlacement(fm, Qt::RightToLeft, oneLine, QStringLiteral("x"), taLeftJustify, false, tlTop);
    EXPECT_TRUE(p.flags & Qt::AlignRight);
    p = kw::detail::cellTextPlacement(fm, Qt::RightToLeft, oneLine, QStringLiteral("x"), taLeftJustify, true, tlTop);
    EXPECT_TRUE(p.flags & Qt::AlignLeft);
}

TEST(CellText, DrawingStaysInsideTheCell)
{
    QImage img(300, 100, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        // The inner block ends the painter before the pixels of the image are read.
        QPainter painter(&img);
        painter.setPen(Qt::black);
        DrawCellText(painter, QRect(50, 20, 100, 18), QStringLiteral("ОченьДлинныйТекстБезПробелов").repeated(4),
                     taLeftJustify, false, tlCenter);
    }
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != qRgb(255, 255, 255)) {
                EXPECT_TRUE(QRect(52, 20, 96, 18).contains(x, y)) << x << "," << y;
                return;
            }
}

TEST(CellText, ALineHeightKeptAcrossCellsFollowsTheFontAndTheResolution)
{
    // The cell is 40 pixels high: two lines of the small font at 96 dpi (the text wraps), less
    // than two of the big font or of the small one at 192 dpi (one line). A height kept from
    // the cell before would draw these like the first.
    const QString text = QStringLiteral("слово ").repeated(12);
    const QFont small(QStringLiteral("DejaVu Sans"), 7), big(QStringLiteral("DejaVu Sans"), 14);
    // Draws one cell on a fresh image. With kept the line height is carried from call to call;
    // with null the other overload measures anew and gives the reference image.
    const auto draw = [&](const QFont &font, int dotsPerMeter, TCellLineHeight *kept) {
        QImage img(160, 40, QImage::Format_RGB32);
        img.setDotsPerMeterX(dotsPerMeter);
        img.setDotsPerMeterY(dotsPerMeter);
        img.fill(Qt::white);
        QPainter painter(&img);
        painter.setFont(font);
        if (kept)
            DrawCellText(painter, img.rect(), text, taLeftJustify, false, tlTop, *kept);
        else
            DrawCellText(painter, img.rect(), text, taLeftJustify, false, tlTop);
        return img;
    };
    TCellLineHeight kept;
    // 3780 dots per metre are 96 dpi (3780 * 0.0254 = 96.0), 7560 are 192. The small font at 96
    // dpi returns after each change, so going back is checked as well.
    const std::pair<QFont, int> cells[] = {{small, 3780}, {big, 3780}, {small, 3780}, {small, 7560}, {small, 3780}};
    for (const auto &[font, dotsPerMeter] : cells)
        EXPECT_EQ(draw(font, dotsPerMeter, &kept), draw(font, dotsPerMeter, nullptr))
            << font.pointSize() << " pt, " << dotsPerMeter << " dots per metre";
    // The three cases do look different.
    EXPECT_NE(draw(small, 3780, nullptr), draw(big, 3780, nullptr));
    // If the images were equal, the comparisons in the loop would pass even with a stale height.
    EXPECT_NE(draw(small, 3780, nullptr), draw(small, 7560, nullptr));
}

TEST(CalcText, NarrowerIsTaller)
{
    const QFontMetrics fm(QFont(QStringLiteral("DejaVu Sans"), 9));
    const QString text = QStringLiteral("несколько слов для переноса по строкам").repeated(3);
    QRect wide, narrow;
    CalcTextRect(fm, text, 400, taLeftJustify, false, wide);
    CalcTextRect(fm, text, 100, taLeftJustify, false, narrow);
    // The result starts at the origin and has the full width asked for, not the width of the
    // longest line.
    EXPECT_EQ(wide.topLeft(), QPoint(0, 0));
    EXPECT_EQ(wide.width(), 400);
    EXPECT_GT(narrow.height(), wide.height());
}

TEST(FileIcons, OneIconPerExtensionWhateverTheCase)
{
    QList<QIcon> images;
    QHash<QString, int> cache;
    // The caller keeps the icon list and the cache and passes both to each call, so a second file
    // with a known extension adds no icon.
    const int a = GetFileIconIndex(QStringLiteral("/nowhere/readme.txt"), images, cache, false);
    const int b = GetFileIconIndex(QStringLiteral("NOTES.TXT"), images, cache, true);
    const int c = GetFileIconIndex(QStringLiteral("price.xlsx"), images, cache, false);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(images.size(), 2);
    // The key is the extension in upper case without its dot, which is why readme.txt and
    // NOTES.TXT share one entry.
    EXPECT_TRUE(cache.contains(QStringLiteral("TXT")));
}

TEST(Rects, ClearAndZero)
{
    QRect r(1, 2, 3, 4);
    EXPECT_FALSE(IsZeroRect(r));
    ClearRect(r);
    EXPECT_TRUE(IsZeroRect(r));
}

TEST(Localization, FixedTexts)
{
    // The sizes are asserted first because first(), last() and index 4 need lists that are long
    // enough. The index counts from 0, so 4 is the fifth month.
    ASSERT_EQ(NavigatorHints.size(), 10);
    EXPECT_EQ(NavigatorHints.first(), QStringLiteral("Первая запись"));
    EXPECT_EQ(NavigatorHints.last(), QStringLiteral("Обновить информацию"));
    ASSERT_EQ(MonthNames.size(), 12);
    ASSERT_EQ(MonthNamesGenitive.size(), 12);
    EXPECT_EQ(MonthNames[4], QStringLiteral("Май"));
    EXPECT_EQ(MonthNamesGenitive[4], QStringLiteral("Мая"));
}
