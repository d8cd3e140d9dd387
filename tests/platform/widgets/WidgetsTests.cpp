#include "platform/widgets/Application.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/TColor.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <gtest/gtest.h>

TEST(TColorMapping, PlainAndSpecialValues)
{
    struct Case
    {
        TColor stored;
        QColor expected;
    };
    const Case cases[] = {
        {clRed, QColor(255, 0, 0)},
        {clBlue, QColor(0, 0, 255)},
        {0x3DCAD2, QColor(0xD2, 0xCA, 0x3D)},  // $00BBGGRR
        {clWhite, QColor(255, 255, 255)},
        {clBlack, QColor(0, 0, 0)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TColorToQColor(c.stored), c.expected) << std::hex << c.stored;
        EXPECT_EQ(QColorToTColor(c.expected), c.stored) << std::hex << c.stored;
    }
    EXPECT_EQ(TColorToQColor(clNone).alpha(), 0);
    EXPECT_FALSE(TColorToQColor(clDefault).isValid());
    EXPECT_EQ(QColorToTColor(QColor()), clDefault);
    EXPECT_EQ(QColorToTColor(QColor(1, 2, 3, 0)), clNone);
}

TEST(TColorMapping, SystemColoursFollowThePalette)
{
    QPalette pal;
    pal.setColor(QPalette::Active, QPalette::Base, QColor(1, 2, 3));
    pal.setColor(QPalette::Active, QPalette::Button, QColor(4, 5, 6));
    pal.setColor(QPalette::Active, QPalette::Highlight, QColor(7, 8, 9));
    pal.setColor(QPalette::Active, QPalette::HighlightedText, QColor(10, 11, 12));
    pal.setColor(QPalette::Disabled, QPalette::Text, QColor(13, 14, 15));
    EXPECT_EQ(TColorToQColor(clWindow, pal), QColor(1, 2, 3));
    EXPECT_EQ(TColorToQColor(clBtnFace, pal), QColor(4, 5, 6));
    EXPECT_EQ(TColorToQColor(clHighlight, pal), QColor(7, 8, 9));
    EXPECT_EQ(TColorToQColor(clHighlightText, pal), QColor(10, 11, 12));
    EXPECT_EQ(TColorToQColor(clGrayText, pal), QColor(13, 14, 15));
    EXPECT_TRUE(IsSystemColor(clBtnFace));
    EXPECT_FALSE(IsSystemColor(clRed));
    EXPECT_EQ(ColorToRGB(clWindow, pal), TColor(0x030201));
    EXPECT_EQ(ColorToRGB(clNone, pal), clNone);
    EXPECT_EQ(uint32_t(clBtnFace), 0xFF00000Fu);
}

namespace {
QDialog *makeDialog()
{
    auto *d = new QDialog;
    auto *l = new QHBoxLayout(d);
    auto *a = new QPushButton(QStringLiteral("&Да"), d);
    auto *b = new QPushButton(QStringLiteral("Нет"), d);
    l->addWidget(a);
    l->addWidget(b);
    QObject::connect(a, &QPushButton::clicked, d, [d] { d->done(6); });
    QObject::connect(b, &QPushButton::clicked, d, [d] { d->done(7); });
    return d;
}
}  // namespace

TEST(ModalAnswers, AreUsedInOrderThenTheDefault)
{
    kw::widgets::clearModalAnswers();
    kw::widgets::pushModalResult(5);
    kw::widgets::pushModalAnswer([](QDialog *d) { EXPECT_TRUE(kw::widgets::clickButton(d, QStringLiteral("Да"))); });
    kw::widgets::setDefaultModalAnswer([](QDialog *d) { kw::widgets::clickButton(d, QStringLiteral("Нет")); });
    std::unique_ptr<QDialog> d(makeDialog());
    EXPECT_EQ(kw::widgets::execModal(d.get()), 5);
    EXPECT_EQ(kw::widgets::execModal(d.get()), 6);
    EXPECT_EQ(kw::widgets::pendingModalAnswers(), 0);
    EXPECT_EQ(kw::widgets::execModal(d.get()), 7);
    EXPECT_FALSE(kw::widgets::clickButton(d.get(), QStringLiteral("Отмена")));
    kw::widgets::clearModalAnswers();
}

TEST(MainForm, IsForgottenWhenDestroyed)
{
    auto *w = new QWidget;
    kw::widgets::setMainForm(w);
    EXPECT_EQ(kw::widgets::mainForm(), w);
    delete w;
    EXPECT_EQ(kw::widgets::mainForm(), nullptr);
    EXPECT_EQ(kw::widgets::screenOfWidget(nullptr), QGuiApplication::primaryScreen());
}
