/*
 * Checks two small labels by their captions: one shows a number formatted by mode and separators,
 * the other the current keyboard layout. The number label is fed through its setters, while
 * callbacks count the changes it reports. The layout label reads a fake layout source that is
 * installed before the label is made and shared with the test, so the test can change Caps Lock
 * from outside and see what the label makes of it.
 */
#include "core/KWCurrencyLabel.h"
#include "core/kwKeyboardLayoutLabel.h"
#include "WindowTestUtil.h"

#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

kw::FormatSettings spaceComma()
{
    kw::FormatSettings fs = kw::FormatSettings::russian();
    fs.thousandSeparator = u' ';
    fs.decimalSeparator = u',';
    return fs;
}

}  // namespace

TEST(CurrencyLabel, CaptionsByMode)
{
    struct Case
    {
        double value;
        bool currency;
        QString format;
        QString want;
    };
    // Currency mode groups the thousands and shows two to four decimals, so 0.12345 is rounded to
    // 0,1235. Without it 1234.5 keeps its single decimal and gets no grouping. A display format
    // overrides the mode, hence no group blank in the last case.
    const Case cases[] = {
        {1234.5, true, QString(), QStringLiteral("1 234,50")},
        {1234.5, false, QString(), QStringLiteral("1234,5")},
        {0.12345, true, QString(), QStringLiteral("0,1235")},
        {-9876543.21, true, QString(), QStringLiteral("-9 876 543,21")},
        {0, true, QString(), QStringLiteral("0,00")},
        {1234.5, true, QStringLiteral("0.0 шт"), QStringLiteral("1234,5 шт")},
    };
    for (const auto &c : cases) {
        TKWCurrencyLabel label;
        label.SetFormatSettings(spaceComma());
        label.SetCurrency(c.currency);
        label.SetDisplayFormat(c.format);
        label.SetValue(c.value);
        EXPECT_EQ(label.text(), c.want) << c.value;
    }
}

TEST(CurrencyLabel, EventsAndDisabledCaption)
{
    TKWCurrencyLabel label;
    label.SetFormatSettings(spaceComma());
    int changes = 0, enabledChanges = 0;
    label.OnChangeValue = [&](TKWCurrencyLabel *) { ++changes; };
    label.OnChangeEnabled = [&](TKWCurrencyLabel *) { ++enabledChanges; };
    label.SetValue(10);
    // Setting the same value again is no change and fires nothing.
    label.SetValue(10);
    EXPECT_EQ(changes, 1);
    // Disabling hides the number and makes EnabledValue() 0, but the value itself is kept and
    // comes back on enabling.
    label.setEnabled(false);
    EXPECT_EQ(label.text(), QStringLiteral("-,--"));
    EXPECT_EQ(label.EnabledValue(), 0);
    label.setEnabled(true);
    EXPECT_EQ(label.text(), QStringLiteral("10,00"));
    EXPECT_EQ(enabledChanges, 2);
    EXPECT_EQ(label.EnabledValue(), 10);
    label.SetCurrency(false);
    EXPECT_EQ(label.text(), QStringLiteral("10"));
    EXPECT_EQ(changes, 1);
}

TEST(CurrencyLabel, CashValueAddsUpQuietly)
{
    TKWCurrencyLabel label;
    label.SetFormatSettings(spaceComma());
    label.SetValue(5);
    // Cash amounts gather without touching the caption until the flush: 5 + 2.5 + 1.25 = 8.75.
    label.AddCashValue(2.5);
    label.AddCashValue(1.25);
    EXPECT_EQ(label.text(), QStringLiteral("5,00"));
    label.FlushCashValue();
    EXPECT_EQ(label.text(), QStringLiteral("8,75"));
    label.SetValue(100);  // replaces the cash value
    EXPECT_EQ(label.GetCashValue(), 100);
    label.AddVAlue(0.5);
    EXPECT_EQ(label.Value(), 100.5);
    label.Clear();
    EXPECT_EQ(label.Value(), 0);
}

namespace {

class FakeLayouts : public TKeyboardLayouts
{
public:
    QList<Layout> List() override
    {
        return {{QStringLiteral("Английский"), QStringLiteral("ENU")}, {QStringLiteral("Русский"), QStringLiteral("RUS")}};
    }
    int Current() override { return current; }
    void Activate(int index) override { current = index; }
    bool CapsLock() override { return caps; }
    int current = 1;
    bool caps = false;
};

class LayoutLabelTest : public ::testing::Test
{
protected:
    void SetUp() override { SetKeyboardLayouts(fake); }
    void TearDown() override { SetKeyboardLayouts(nullptr); }
    std::shared_ptr<FakeLayouts> fake = std::make_shared<FakeLayouts>();
};

}  // namespace

TEST_F(LayoutLabelTest, ShowsTheLayoutAndFollowsCapsLock)
{
    QWidget form;
    auto *label = new TkwKeyboardLayoutLabel(&form);
    EXPECT_EQ(label->size(), QSize(26, 22));
    EXPECT_EQ(label->Caption(), QStringLiteral("ru"));
    EXPECT_EQ(label->Hint(), QStringLiteral("Русский"));
    fake->caps = true;
    // The test makes no call on the label after changing the fake, so it has to wait until the
    // label notices by itself.
    EXPECT_TRUE(kw::test::waitUntil([&] { return label->Caption() == QStringLiteral("RU"); }));
    // A click moves on and wraps: from 1, the last of two layouts, to 0. The caption is the first
    // two letters of the code, ENU giving EN, in capitals while Caps Lock is on.
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_EQ(fake->current, 0);
    EXPECT_EQ(label->Caption(), QStringLiteral("EN"));
    EXPECT_EQ(label->Hint(), QStringLiteral("Английский"));
    ASSERT_EQ(label->LayoutPopup()->actions().size(), 2);
    label->LayoutPopup()->actions()[1]->trigger();
    EXPECT_EQ(fake->current, 1);
    EXPECT_EQ(label->Caption(), QStringLiteral("RU"));
}

TEST_F(LayoutLabelTest, OnlyOnePerForm)
{
    QWidget form, other;
    new TkwKeyboardLayoutLabel(&form);
    try {
        // The constructor itself throws, so no second label comes to exist. The limit holds per
        // form, and the label on other is accepted.
        TkwKeyboardLayoutLabel second(&form);
        FAIL() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Only one TKeyboardLayoutLabel component per Form/DataModule allowed!");
    }
    EXPECT_NO_THROW(new TkwKeyboardLayoutLabel(&other));
}
