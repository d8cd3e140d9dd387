/*
 * Drives the modal message, question and input dialogs without a person at the screen. A test
 * first queues an answer and then calls the function that opens the dialog; the answer receives
 * the open dialog, inspects or edits it and must close it, after which the call returns and its
 * result is checked. The queue is shared by the whole program, so the order of queueing and
 * calling matters and the fixture empties it around each test. The last test turns on the
 * unattended mode, in which no window appears and a line of text goes to a reporter instead.
 */
#include "core/GetPasswordUnit.h"
#include "core/QueryDateIntervalUnit.h"
#include "core/QueryDateTimeUnit.h"
#include "core/QueryDateUnit.h"
#include "core/QueryStringUnit.h"
#include "core/kwConfirmUnit.h"
#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "platform/widgets/Dialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimeEdit>
#include <gtest/gtest.h>

#include <functional>

using namespace kw::widgets;

namespace {

class DialogTest : public ::testing::Test
{
protected:
    // Cleared both before and after a test: an answer left over from a failed test would otherwise
    // be given to the first dialog of the next one.
    void SetUp() override { clearModalAnswers(); }
    void TearDown() override
    {
        clearModalAnswers();
        CloseHints();
    }
};

// Records what the dialog looked like, then closes it with a result.
struct Seen
{
    // Filled in while the dialog is open, because the form is out of reach once the call has
    // returned.
    QString caption, text;
    QSize size;
    bool ignoreVisible = false;
};

}  // namespace

TEST_F(DialogTest, ConfirmResultCodes)
{
    struct Case
    {
        const char *how;
        int want;
    };
    // Escape and closing the window both count as "no", so a dialog that is dismissed never
    // confirms anything. The third button has a code of its own, 5.
    const Case cases[] = {{"ok", 1}, {"no", 2}, {"ignore", 5}, {"esc", 2}, {"close", 2}};
    for (const auto &c : cases) {
        const QString how = QString::fromLatin1(c.how);
        pushModalAnswer([how](QDialog *d) {
            // The cast is unchecked here and in the tests below, so the queued answer must match
            // the type of dialog that the following call opens.
            auto *f = static_cast<TConfirmForm1 *>(d);
            if (how == QLatin1String("ok"))
                f->BtnOk->click();
            else if (how == QLatin1String("no"))
                f->BtnNo->click();
            else if (how == QLatin1String("ignore"))
                f->BtnIgnore->click();
            else if (how == QLatin1String("esc"))
                QTest::keyClick(f, Qt::Key_Escape);
            else
                f->close();
        });
        // The second argument is the caption of the third button; without it that button is hidden
        // and could not be clicked.
        EXPECT_EQ(GetConfirm(QStringLiteral("Удалить?"), QStringLiteral("Пропустить")), c.want) << c.how;
    }
}

TEST_F(DialogTest, ConfirmDefaultsAndTwoOrThreeButtons)
{
    Seen two, three, blank;
    // Makes an answer that writes into the given record and then confirms. It keeps only the
    // pointer, so the record has to outlive the call that shows the dialog.
    auto record = [](Seen *s) {
        return [s](QDialog *d) {
            auto *f = static_cast<TConfirmForm1 *>(d);
            s->caption = f->windowTitle();
            s->text = f->LabelText->text();
            s->size = f->size();
            s->ignoreVisible = f->BtnIgnore->isVisible();
            f->BtnOk->click();
        };
    };
    pushModalAnswer(record(&two));
    GetConfirm(QString());
    pushModalAnswer(record(&blank));
    // A text of blanks only is treated like an empty one and replaced by the default question.
    GetConfirm(QStringLiteral("   "));
    pushModalAnswer(record(&three));
    // The two empty strings leave the captions of the first two buttons at their defaults; the
    // last argument is the window title.
    GetConfirm(QStringLiteral("Текст"), QStringLiteral("Третья"), QString(), QString(), QStringLiteral("Вопрос"));
    EXPECT_EQ(two.caption, QStringLiteral("Подтверждение"));
    EXPECT_EQ(two.text, QStringLiteral("Подтвердите операцию"));
    EXPECT_EQ(blank.text, QStringLiteral("Подтвердите операцию"));
    EXPECT_FALSE(two.ignoreVisible);
    EXPECT_TRUE(three.ignoreVisible);
    EXPECT_EQ(three.caption, QStringLiteral("Вопрос"));
    EXPECT_LT(two.size.height(), three.size.height());
    // The second row of buttons (25 + 8 pixels) disappears without the third button.
    EXPECT_EQ(three.size.height() - two.size.height(), 88 - (2 * 12 + 25));
}

TEST_F(DialogTest, ConfirmButtonsGrowToLongCaptions)
{
    int okWidth = 0, noWidth = 0;
    pushModalAnswer([&](QDialog *d) {
        auto *f = static_cast<TConfirmForm1 *>(d);
        okWidth = f->BtnOk->width();
        noWidth = f->BtnNo->width();
        // The second button follows the first at a gap of 7 pixels, so it has to move right when
        // the first one grows.
        EXPECT_EQ(f->BtnNo->x(), f->BtnOk->x() + f->BtnOk->width() + 7);
        d->done(2);
    });
    GetConfirm(QStringLiteral("?"), QString(), QStringLiteral("Сохранить все изменения и выйти из программы"),
               QStringLiteral("Нет"));
    // 107 pixels is the least width: the long caption widens its own button only, and "Нет" stays
    // at the minimum.
    EXPECT_GT(okWidth, 107);
    EXPECT_EQ(noWidth, 107);
}

TEST_F(DialogTest, MessageBoxCaptionsAndCopy)
{
    QStringList captions;
    // One answer serves three calls and appends a title each time, so the list shows the titles in
    // call order.
    auto record = [&](QDialog *d) {
        captions << d->windowTitle();
        auto *f = static_cast<TMessageForm *>(d);
        EXPECT_EQ(f->BtnOk->text(), QStringLiteral("Продолжить"));
        // A short message must not shrink the form below 314 by 165 pixels.
        EXPECT_GE(f->width(), 314);
        EXPECT_GE(f->height(), 165);
        // Copying has to come before Return, because Return closes the dialog.
        QTest::keyClick(d, Qt::Key_C, Qt::ControlModifier);
        QTest::keyClick(d, Qt::Key_Return);
    };
    pushModalAnswer(record);
    kwMessage(QStringLiteral("Сообщение"));
    pushModalAnswer(record);
    kwMessageWarning(QStringLiteral("Осторожно"), QStringLiteral("Склад"));
    pushModalAnswer(record);
    kwMessageError(QStringLiteral("Сбой"));
    // Without a caption a plain message is titled "!" and an error "Ошибка"; a caption that is
    // passed replaces the default.
    EXPECT_EQ(captions, (QStringList{QStringLiteral("!"), QStringLiteral("Склад"), QStringLiteral("Ошибка")}));
    // Each message overwrote the clipboard, so it holds the text of the last one.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Сбой"));
}

// "\r", "\n" and "\r\n" each start a new line of the question or message, so a
// two-line text is shown as two lines and never needs a horizontal scroll bar.
TEST_F(DialogTest, CarriageReturnsBreakLinesInQuestionsAndMessages)
{
    const QString first = QStringLiteral("Новый код существует: Германия, Федеративная Республика");
    const QString second = QStringLiteral("Объединить с данным кодом?");
    struct Shown
    {
        QString text;
        int labelWidth = 0;
        int scrollRange = 0;
    };
    // Shows one question and returns what was measured. Capturing the local record by reference
    // works because GetConfirm returns only after the answer has run. Widths and the scroll range
    // are read while the form is open, when its layout is real.
    auto confirm = [](const QString &text) {
        Shown s;
        pushModalAnswer([&s](QDialog *d) {
            auto *f = static_cast<TConfirmForm1 *>(d);
            s.text = f->LabelText->text();
            s.labelWidth = f->LabelText->width();
            s.scrollRange = f->ScrollBox->horizontalScrollBar()->maximum();
            d->done(2);
        });
        GetConfirm(text);
        return s;
    };
    auto message = [](const QString &text) {
        Shown s;
        pushModalAnswer([&s](QDialog *d) {
            auto *f = static_cast<TMessageForm *>(d);
            s.text = f->Labmess->text();
            s.labelWidth = f->Labmess->width();
            s.scrollRange = f->ScrollBox->horizontalScrollBar()->maximum();
            d->done(1);
        });
        kwMessageError(text);
        return s;
    };
    // The two helpers are lambdas of different types, so they are wrapped in one std::function
    // type to share the loop.
    for (const auto &show : {std::function<Shown(const QString &)>(confirm), std::function<Shown(const QString &)>(message)}) {
        // The same words joined by a space give the width of a single line, the measure for the
        // two-line texts.
        const Shown one = show(first + QLatin1Char(' ') + second);
        for (const QString &brk : {QStringLiteral("\r"), QStringLiteral("\n"), QStringLiteral("\r\n")}) {
            const Shown two = show(first + brk + second);
            // The label ends up with one "\n" for each kind of break. Treating "\r\n" as two
            // breaks would leave an empty line between the sentences.
            EXPECT_EQ(two.text, first + QLatin1Char('\n') + second);
            EXPECT_LT(two.labelWidth, one.labelWidth) << "two lines are narrower than one";
            EXPECT_EQ(two.scrollRange, 0) << "nothing to scroll sideways";
        }
        // Two carriage returns are two breaks. They must not be merged, or paragraphs would lose
        // the blank line between them.
        EXPECT_EQ(show(QStringLiteral("a\r\rb")).text, QStringLiteral("a\n\nb")) << "an empty line stays";
    }
}

TEST_F(DialogTest, LongMessageIsCappedAtTheScreenLess100)
{
    // The full screen size is used, not the part left free by panels, so the limit does not depend
    // on the desktop.
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    QSize wide, tall;
    pushModalAnswer([&](QDialog *d) {
        wide = d->size();
        d->done(1);
    });
    // 200 repetitions without a line break would be far wider than a screen, so only the limit can
    // decide the width.
    kwMessage(QStringLiteral("очень длинное сообщение ").repeated(200));
    EXPECT_EQ(wide.width(), screen.width() - 100);
    pushModalAnswer([&](QDialog *d) {
        tall = d->size();
        d->done(1);
    });
    // Here 400 short lines do the same for the height.
    kwMessage(QStringLiteral("строка\n").repeated(400));
    EXPECT_EQ(tall.height(), screen.height() - 100);
}

TEST_F(DialogTest, QueryDateCaptionRulesAndResult)
{
    struct Case
    {
        QString caption, label, wantCaption, wantLabel;
    };
    // The first two texts are passed in and the last two are expected. A question mark asks for
    // the default text, whereas an empty caption is taken literally and leaves the title empty.
    const Case cases[] = {
        {QStringLiteral("?"), QStringLiteral("?"), QStringLiteral("Укажите дату:"), QStringLiteral("Введите дату:")},
        {QString(), QStringLiteral("Дата отгрузки:"), QString(), QStringLiteral("Дата отгрузки:")},
        {QStringLiteral("Отгрузка"), QStringLiteral("?"), QStringLiteral("Отгрузка"), QStringLiteral("Введите дату:")},
    };
    for (const auto &c : cases) {
        QString caption, label;
        pushModalAnswer([&](QDialog *d) {
            auto *f = static_cast<TQueryDateForm *>(d);
            caption = f->windowTitle();
            label = f->LabCap->text();
            f->EditData->setDate(QDate(2024, 3, 15));
            // The button is found by its caption, so this also checks that the dialog offers it
            // under that name.
            kw::widgets::clickButton(d, QStringLiteral("Принять"));
        });
        TDateTime date = 45000;  // 2023-03-15
        EXPECT_TRUE(QueryDate(date, c.caption, c.label));
        EXPECT_EQ(caption, c.wantCaption);
        EXPECT_EQ(label, c.wantLabel);
        // The date is passed by reference and holds the edited value after acceptance.
        EXPECT_EQ(kw::detail::dateTimeFromDays(date).date(), QDate(2024, 3, 15));
    }
    TDateTime date = 45000;
    pushModalAnswer([](QDialog *d) {
        static_cast<TQueryDateForm *>(d)->EditData->setDate(QDate(2000, 1, 1));
        kw::widgets::clickButton(d, QStringLiteral("Отмена"));
    });
    // The edit to the year 2000 is dropped on cancel: the call returns false and the caller's date
    // stays as it was.
    EXPECT_FALSE(QueryDate(date));
    EXPECT_EQ(date, 45000);
}

TEST_F(DialogTest, QueryDateTimeAndIntervalReturnTheEditedValues)
{
    TDateTime dt = kw::detail::daysFromDateTime(QDateTime(QDate(2024, 1, 2), QTime(10, 30, 0)));
    pushModalAnswer([](QDialog *d) {
        auto *f = static_cast<TQueryDateTimeForm *>(d);
        // Date and time are edited in two separate fields. Both must start from the value passed
        // in, and they are joined again on return.
        EXPECT_EQ(f->EditDate->date(), QDate(2024, 1, 2));
        EXPECT_EQ(f->EditTime->time(), QTime(10, 30, 0));
        f->EditTime->setTime(QTime(18, 0, 0));
        // Result 1 counts as acceptance, as if the button had been pressed.
        d->done(1);
    });
    EXPECT_TRUE(QueryDateTime(dt));
    // Only the time was edited, so the date part must come back unchanged.
    EXPECT_EQ(kw::detail::dateTimeFromDays(dt), QDateTime(QDate(2024, 1, 2), QTime(18, 0, 0)));

    TDateTime from = kw::detail::daysFromDateTime(QDateTime(QDate(2024, 5, 1), QTime()));
    TDateTime to = kw::detail::daysFromDateTime(QDateTime(QDate(2024, 5, 31), QTime()));
    pushModalAnswer([](QDialog *d) {
        auto *f = static_cast<TQueryDateIntervalForm *>(d);
        EXPECT_EQ(f->windowTitle(), QStringLiteral("Введите интервал:"));
        f->EditMinData->setDate(QDate(2024, 6, 10));  // later than the end: no check
        d->done(1);
    });
    EXPECT_TRUE(QueryDateInterval(from, to));
    // Each end is returned as entered; the two are neither swapped nor adjusted although the start
    // is now later than the end.
    EXPECT_EQ(kw::detail::dateTimeFromDays(from).date(), QDate(2024, 6, 10));
    EXPECT_EQ(kw::detail::dateTimeFromDays(to).date(), QDate(2024, 5, 31));
    // Dates are counted in days from 30 December 1899, so noon on that day is half a day, 0.5.
    EXPECT_EQ(kw::detail::daysFromDateTime(QDateTime(QDate(1899, 12, 30), QTime(12, 0))), 0.5);
}

TEST_F(DialogTest, QueryStringRequiresANonEmptyValueWhenAsked)
{
    bool stayedOpen = false;
    QString warning;
    pushModalAnswer([&](QDialog *d) {
        auto *f = static_cast<TQueryStringForm *>(d);
        EXPECT_EQ(f->windowTitle(), QStringLiteral("Артикул"));
        f->EditValue->setEditText(QStringLiteral("   "));
        // The field holds three blanks, which the check treats as empty, so this click must not
        // close the dialog.
        f->Button1->click();
        stayedOpen = d->isVisible();
        // The warning is an alert, not a second modal dialog, so it can be read from the alert
        // stack right after the click. The newest alert is the last one; the count is tested first
        // so that a missing warning fails the comparison below instead of reading a bad index.
        if (AlertStack().Count() > 0)
            warning = AlertStack().Item(AlertStack().Count() - 1)->MessageText();
        // The dialog is still open after the refused click, so it has to be cancelled here for the
        // call to return.
        kw::widgets::clickButton(d, QStringLiteral("Отмена"));
    });
    QString value = QStringLiteral("было");
    EXPECT_FALSE(QueryString(value, QStringLiteral("Артикул"), true));
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(warning, QStringLiteral("Необходимо ввести непустое значение"));
    // A cancelled dialog leaves the caller's string alone, even though the field had been edited.
    EXPECT_EQ(value, QStringLiteral("было"));

    // Without the check blanks are accepted; a scanned code replaces the text.
    pushModalAnswer([](QDialog *d) {
        auto *f = static_cast<TQueryStringForm *>(d);
        QString code = QStringLiteral("4601234567890");
        // The code is passed by reference and emptied by the form, which marks it as handled.
        f->ReceiveBarCode(code);
        EXPECT_TRUE(code.isEmpty());
        f->Button1->click();
    });
    EXPECT_TRUE(QueryString(value));
    EXPECT_EQ(value, QStringLiteral("4601234567890"));
}

TEST_F(DialogTest, PasswordDialog)
{
    pushModalAnswer([](QDialog *d) {
        auto *f = static_cast<TGetPasswordForm *>(d);
        EXPECT_EQ(f->EditPassword->echoMode(), QLineEdit::Password);
        // Typed key by key, so the input passes through the field as it would from a keyboard;
        // Return then accepts it.
        QTest::keyClicks(f->EditPassword, QStringLiteral("s3cr*t"));
        QTest::keyClick(f->EditPassword, Qt::Key_Return);
    });
    EXPECT_EQ(GetPasswordDialog(), QStringLiteral("s3cr*t"));
    // Queues just a result code, for a case where the dialog itself need not be examined.
    // Cancelling gives an empty string.
    pushModalResult(2);
    EXPECT_EQ(GetPasswordDialog(), QString());
}

// Without a user (an -EXIT run, a robot, the scheduler) none of the message, question and
// input dialogs waits: each returns its default answer at once, changes nothing it was
// given, and its kind word and text reach the reporter.
TEST_F(DialogTest, UnattendedEveryDialogReturnsItsDefaultAtOnce)
{
    QStringList lines;
    setUnattended(true);
    // The second parameter of the reporter is not needed here, so it has no name.
    setUnattendedReporter([&](const QString &line, bool) { lines << line; });
    // The counter runs on for the whole program, so the test compares its growth and not its
    // value.
    const int errorsBefore = unattendedErrorCount();
    struct Case
    {
        const char *name;
        std::function<void()> call;
        QString lineStart;
    };
    // The date dialogs below share these variables, and one check after the loop shows that none
    // of them wrote to its arguments.
    TDateTime date = 45000, to = 45000;  // 2023-03-15
    QString value = QStringLiteral("как было");
    // The expected line starts with a word for the kind of dialog. Messages continue with their
    // text, while questions and input requests give their title in quotation marks. The default
    // answers are 2 for a question, false for an input and an empty password.
    const Case cases[] = {
        {"kwMessage", [] { kwMessage(QStringLiteral("Готово")); }, QStringLiteral("Сообщение: Готово")},
        {"kwMessageWarning", [] { kwMessageWarning(QStringLiteral("Таблица пуста"), QStringLiteral("!")); },
         QStringLiteral("Предупреждение: Таблица пуста")},
        {"kwMessageError", [] { kwMessageError(QStringLiteral("Нет связи")); }, QStringLiteral("Ошибка: Нет связи")},
        {"GetConfirm",
         [] { EXPECT_EQ(GetConfirm(QStringLiteral("Удалить прайс-лист?"), QStringLiteral("Пропустить")), 2); },
         QStringLiteral("Вопрос «Подтверждение»: Удалить прайс-лист?")},
        {"QueryDate", [&] { EXPECT_FALSE(QueryDate(date)); }, QStringLiteral("Запрос «Укажите дату:»")},
        {"QueryDateTime", [&] { EXPECT_FALSE(QueryDateTime(date)); }, QStringLiteral("Запрос «Укажите дату:»")},
        {"QueryDateInterval", [&] { EXPECT_FALSE(QueryDateInterval(date, to)); },
         QStringLiteral("Запрос «Введите интервал:»")},
        {"QueryString", [&] { EXPECT_FALSE(QueryString(value, QStringLiteral("Серия"))); },
         QStringLiteral("Запрос «Серия»")},
        {"GetPasswordDialog", [] { EXPECT_EQ(GetPasswordDialog(), QString()); },
         QStringLiteral("Запрос «Системный пароль»")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied before each call, so that the count of one below belongs to this dialog alone.
        lines.clear();
        c.call();
        // Fatal, because the checks that follow read the first line.
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith(c.lineStart)) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(QStringLiteral("окно не показано"))) << lines[0].toStdString();
        // No window may be left waiting, as nobody would be there to close it.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    EXPECT_EQ(date.value(), 45000.0);
    EXPECT_EQ(value, QStringLiteral("как было"));
    // Only kwMessageError counts as an error; the warning, the question and the unanswered inputs
    // do not, so the counter grows by 1.
    EXPECT_EQ(unattendedErrorCount(), errorsBefore + 1);
    // Both settings are global. The mode must be switched off for later tests that expect real
    // dialogs, and the reporter must be removed because it refers to the local list.
    setUnattended(false);
    setUnattendedReporter(nullptr);
}
