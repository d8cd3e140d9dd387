/*
 * Checks the colour conversions between TColor and QColor, the scripted answers to modal dialogs,
 * the remembered main form and unattended runs. The dialog tests share program-wide state: a queue
 * of answers, a default answer, the unattended flag and a reporter. execModal takes a queued
 * answer first, then the default one, and in an unattended run falls back to the dialog's own
 * answer and reports it. Each of these tests therefore clears the answers before it starts and
 * takes its reporter away at the end.
 */
#include "platform/widgets/Application.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/TColor.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QMessageBox>
#include <memory>
#include <QPushButton>
#include <gtest/gtest.h>

TEST(TColorMapping, PlainAndSpecialValues)
{
    // One pair checked in both directions. The stored number keeps blue in the high byte and red
    // in the low one, so 0x3DCAD2 is red D2, green CA, blue 3D.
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
    // The two special values stay apart in QColor: clNone is a valid but fully transparent colour,
    // clDefault an invalid one. On the way back zero alpha alone decides, so the 1, 2, 3 of the
    // last check are dropped.
    EXPECT_EQ(TColorToQColor(clNone).alpha(), 0);
    EXPECT_FALSE(TColorToQColor(clDefault).isValid());
    EXPECT_EQ(QColorToTColor(QColor()), clDefault);
    EXPECT_EQ(QColorToTColor(QColor(1, 2, 3, 0)), clNone);
}

TEST(TColorMapping, SystemColoursFollowThePalette)
{
    // Every role gets a different colour, so a system colour read from the wrong role or group
    // fails its check.
    QPalette pal;
    pal.setColor(QPalette::Active, QPalette::Base, QColor(1, 2, 3));
    pal.setColor(QPalette::Active, QPalette::Button, QColor(4, 5, 6));
    pal.setColor(QPalette::Active, QPalette::Highlight, QColor(7, 8, 9));
    pal.setColor(QPalette::Active, QPalette::HighlightedText, QColor(10, 11, 12));
    // Grey text comes from the Disabled group's Text, not from the Active group like the others.
    pal.setColor(QPalette::Disabled, QPalette::Text, QColor(13, 14, 15));
    EXPECT_EQ(TColorToQColor(clWindow, pal), QColor(1, 2, 3));
    EXPECT_EQ(TColorToQColor(clBtnFace, pal), QColor(4, 5, 6));
    EXPECT_EQ(TColorToQColor(clHighlight, pal), QColor(7, 8, 9));
    EXPECT_EQ(TColorToQColor(clHighlightText, pal), QColor(10, 11, 12));
    EXPECT_EQ(TColorToQColor(clGrayText, pal), QColor(13, 14, 15));
    EXPECT_TRUE(IsSystemColor(clBtnFace));
    EXPECT_FALSE(IsSystemColor(clRed));
    // Red 1, green 2, blue 3 become 0x030201. clNone has no RGB value and passes through
    // unchanged.
    EXPECT_EQ(ColorToRGB(clWindow, pal), TColor(0x030201));
    EXPECT_EQ(ColorToRGB(clNone, pal), clNone);
    EXPECT_EQ(uint32_t(clBtnFace), 0xFF00000Fu);
}

namespace {
// The caller owns the dialog, which has no parent; the layout and buttons belong to the dialog.
// The results 6 and 7 differ from QDialog's own 0 and 1, so a test can tell a click from a plain
// accept or reject.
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
    // The button's text is "&Да"; clickButton is given the caption without the mnemonic sign.
    kw::widgets::pushModalAnswer([](QDialog *d) { EXPECT_TRUE(kw::widgets::clickButton(d, QStringLiteral("Да"))); });
    kw::widgets::setDefaultModalAnswer([](QDialog *d) { kw::widgets::clickButton(d, QStringLiteral("Нет")); });
    std::unique_ptr<QDialog> d(makeDialog());
    // The first call returns the queued 5 with no click, the second runs the queued function,
    // whose click ends in done(6). The queue is then empty, so the third call uses the default
    // answer and gets 7.
    EXPECT_EQ(kw::widgets::execModal(d.get()), 5);
    EXPECT_EQ(kw::widgets::execModal(d.get()), 6);
    EXPECT_EQ(kw::widgets::pendingModalAnswers(), 0);
    EXPECT_EQ(kw::widgets::execModal(d.get()), 7);
    EXPECT_FALSE(kw::widgets::clickButton(d.get(), QStringLiteral("Отмена")));
    // The default answer would otherwise stay for later tests and close their dialogs.
    kw::widgets::clearModalAnswers();
}

TEST(MainForm, IsForgottenWhenDestroyed)
{
    auto *w = new QWidget;
    kw::widgets::setMainForm(w);
    EXPECT_EQ(kw::widgets::mainForm(), w);
    // Deleted without resetting the main form first: the stored pointer has to clear itself.
    delete w;
    EXPECT_EQ(kw::widgets::mainForm(), nullptr);
    EXPECT_EQ(kw::widgets::screenOfWidget(nullptr), QGuiApplication::primaryScreen());
}

// Unattended runs: no dialog waits. Each kind of dialog returns its answer at once and
// tells the reporter its kind word, caption, text and answer; queued answers still win.
namespace {
// Keeps a run unattended for its lifetime. lines and errors grow together, so the same index in
// both belongs to one report.
struct UnattendedRun
{
    QStringList lines;
    QList<bool> errors;
    UnattendedRun()
    {
        kw::widgets::clearModalAnswers();
        kw::widgets::setUnattended(true);
        kw::widgets::setUnattendedReporter([this](const QString &line, bool error) {
            lines << line;
            errors << error;
        });
    }
    // The reporter holds this object's address and must go before the lists do. As a destructor it
    // also runs when an ASSERT leaves the test early.
    ~UnattendedRun()
    {
        kw::widgets::setUnattended(false);
        kw::widgets::setUnattendedReporter(nullptr);
    }
};
}  // namespace

TEST(UnattendedDialogs, EveryKindReturnsAtOnceWithItsDefaultAnswer)
{
    UnattendedRun run;
    // The count runs on for the whole program, so only its growth is compared.
    const int errorsBefore = kw::widgets::unattendedErrorCount();

    // A window that says nothing of itself: cancelled, named by its caption and labels.
    std::unique_ptr<QDialog> plain(makeDialog());
    plain->setWindowTitle(QStringLiteral("Прием файла"));
    EXPECT_EQ(kw::widgets::execModal(plain.get()), int(QDialog::Rejected));
    EXPECT_FALSE(plain->isVisible());

    // A question box: its "no".
    QMessageBox question(QMessageBox::Question, QStringLiteral("Подтверждение"), QStringLiteral("Удалить строки?"),
                         QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(kw::widgets::execModal(&question), int(QMessageBox::No));
    // An error box with one button: that button.
    QMessageBox error(QMessageBox::Critical, QStringLiteral("Ошибка"), QStringLiteral("Нет файла"), QMessageBox::Ok);
    EXPECT_EQ(kw::widgets::execModal(&error), int(QMessageBox::Ok));

    // A dialog that describes itself answers as it says.
    std::unique_ptr<QDialog> described(makeDialog());
    described->setWindowTitle(QStringLiteral("!"));
    // The result 1 and its caption "Продолжить" are given here, though no button of the dialog has
    // either. The "!" title does not appear at the start of the reported line.
    kw::widgets::describeDialog(described.get(), mtWarning, QStringLiteral("Таблица пуста"), 1,
                                QStringLiteral("Продолжить"));
    EXPECT_EQ(kw::widgets::execModal(described.get()), 1);

    // ASSERT, because the checks below index into the list.
    ASSERT_EQ(run.lines.size(), 4);
    EXPECT_TRUE(run.lines[0].startsWith(QStringLiteral("Запрос «Прием файла»"))) << run.lines[0].toStdString();
    EXPECT_TRUE(run.lines[0].contains(QStringLiteral("ответ «Отмена»")));
    EXPECT_TRUE(run.lines[1].startsWith(QStringLiteral("Вопрос «Подтверждение»: Удалить строки?")))
        << run.lines[1].toStdString();
    EXPECT_TRUE(run.lines[2].startsWith(QStringLiteral("Ошибка: Нет файла"))) << run.lines[2].toStdString();
    EXPECT_TRUE(run.lines[3].startsWith(QStringLiteral("Предупреждение: Таблица пуста"))) << run.lines[3].toStdString();
    EXPECT_TRUE(run.lines[3].contains(QStringLiteral("ответ «Продолжить»")));
    // Only the Critical box counts as an error; the warning does not.
    EXPECT_EQ(run.errors, (QList<bool>{false, false, true, false}));
    EXPECT_EQ(kw::widgets::unattendedErrorCount(), errorsBefore + 1);
    EXPECT_FALSE(kw::widgets::windowsCanBeAnswered());

    // Queued and default answers come first, as tests drive dialogs.
    kw::widgets::pushModalResult(6);
    // An answer taken from the queue is not reported, so there are still four lines.
    EXPECT_EQ(kw::widgets::execModal(plain.get()), 6);
    EXPECT_EQ(run.lines.size(), 4);
}

TEST(UnattendedDialogs, ScopesAndTheHeadlessDisplayMakeARunUnattended)
{
    kw::widgets::clearModalAnswers();
    kw::widgets::setUnattended(false);
    QStringList lines;
    kw::widgets::setUnattendedReporter([&](const QString &line, bool) { lines << line; });
    // Saved to be put back below. Null means the variable was not set, and then it is removed
    // again rather than set to an empty value.
    const QByteArray headless = qgetenv("KW_HEADLESS");
    // While it is set, unattended() is true whatever the flag says, and the checks for false would
    // fail.
    qunsetenv("KW_HEADLESS");
    EXPECT_FALSE(kw::widgets::unattended());
    {
        kw::widgets::UnattendedScope robot;
        {
            // The end of the inner scope must not end the outer one, so the state is checked again
            // after it closes.
            kw::widgets::UnattendedScope nested;
            EXPECT_TRUE(kw::widgets::unattended());
        }
        EXPECT_TRUE(kw::widgets::unattended());
        std::unique_ptr<QDialog> d(makeDialog());
        EXPECT_EQ(kw::widgets::execModal(d.get()), int(QDialog::Rejected));
    }
    EXPECT_FALSE(kw::widgets::unattended());
    // Takes effect at once, so the variable is not read just once and remembered.
    qputenv("KW_HEADLESS", "1");
    EXPECT_TRUE(kw::widgets::unattended());
    if (headless.isNull())
        qunsetenv("KW_HEADLESS");
    else
        qputenv("KW_HEADLESS", headless);
    EXPECT_EQ(lines.size(), 1);
    // The reporter refers to the local list and must not outlive it.
    kw::widgets::setUnattendedReporter(nullptr);
}
