/*
 * Checks how the global handler treats an exception that leaves a button's slot during Qt event
 * delivery: the error window, the err_*.log file under the settings folder and the hook that can
 * store a database row. The fixture installs the handler and shows a small form. A test connects a
 * throwing slot, queues answers for the modal windows and only then clicks, since the windows are
 * answered while the click is still running. Answers copy widget texts into locals, which are
 * compared after the click. The last test drives the error window directly, with no exception.
 */
#include "StartupFixture.h"

#include "platform/rtl/Exception.h"

#include <QDir>
#include <QEventLoop>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

using namespace starttest;

// Named in the stack trace of the error report.
[[gnu::noinline]] void failDeepInside()
{
    // Inlined into its caller, this function would have no frame of its own, and the searches for
    // its name in the trace could fail.
    throw kw::Exception(QStringLiteral("Нет связи с сервером заявок"));
}

namespace {

class ExceptionHandlerTest : public FrameTest
{
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        InstallGlobalExceptionHandler();
        form = std::make_unique<QWidget>();
        // The object names and the title are test data: the details window shows them as
        // "QPushButton-объект: BtnLoad", "(OrdersForm)" and "Заявки".
        form->setObjectName(QStringLiteral("OrdersForm"));
        form->setWindowTitle(QStringLiteral("Заявки"));
        button = new QPushButton(QStringLiteral("Загрузить"), form.get());
        button->setObjectName(QStringLiteral("BtnLoad"));
        form->show();
    }
    QStringList errorFiles()
    {
        // A missing folder gives an empty list, so "no folder" and "no files" look the same to the
        // caller.
        return QDir(SettingsFolder() + QStringLiteral("Errors")).entryList({QStringLiteral("err_*.log")}, QDir::Files);
    }
    QString readErrorFile(const QString &name)
    {
        QFile f(SettingsFolder() + QStringLiteral("Errors/") + name);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function returning QString.
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return QString::fromUtf8(f.readAll());
    }
    // Clicks the button through the event loop: the exception leaves the
    // slot inside the application's event delivery.
    void clickThrowing()
    {
        QTest::mouseClick(button, Qt::LeftButton);
    }

    std::unique_ptr<QWidget> form;
    // Owned by form as its child widget, so it must not be deleted separately.
    QPushButton *button = nullptr;
};


TEST_F(ExceptionHandlerTest, SlotExceptionGivesWindowFileAndDatabaseRow)
{
    // The hook below reaches the database through DM, so the connection has to be up before the
    // click.
    connectDM();
    SetExceptionStoreHook([](QObject *s, const QString &m) { DM->SaveExceptionData(s, m); });
    QObject::connect(button, &QPushButton::clicked, [] { failDeepInside(); });

    QString caption, message, callStack;
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        auto *w = qobject_cast<TExceptForm *>(d);
        ASSERT_NE(w, nullptr);
        caption = w->windowTitle();
        message = w->MemoMessage->toPlainText();
        callStack = w->CallStack;
        w->BitBtnGo->click();
    });
    clickThrowing();

    EXPECT_EQ(caption, QStringLiteral("Ошибка в программе!"));
    EXPECT_EQ(message, QStringLiteral("Нет связи с сервером заявок"));
    EXPECT_TRUE(callStack.contains(QStringLiteral("failDeepInside"))) << callStack.toStdString();
    const QStringList files = errorFiles();
    // Stops the test before files[0] is read from an empty list. It also needs the folder to hold
    // no error files from earlier runs.
    ASSERT_EQ(files.size(), 1);
    // The last group may have one to three digits: both err_2024_03_05_14_07_09_7.log and the same
    // name ending in _123.log match.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^err_\\d{4}_\\d{2}_\\d{2}_\\d{2}_\\d{2}_\\d{2}_\\d{1,3}\\.log$"))
                    .match(files[0])
                    .hasMatch())
        << files[0].toStdString();
    const QStringList lines = readErrorFile(files[0]).split('\n');
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[0], QStringLiteral("Ошибка: Нет связи с сервером заявок"));
    EXPECT_EQ(lines[1], QStringLiteral("Класс ошибки: Exception"));
    EXPECT_EQ(lines[2], QString());
    // The trace starts at the fourth line, after message, class and a blank line. It is searched
    // as a whole because the function's depth in it is not fixed.
    EXPECT_TRUE(lines.mid(3).join('\n').contains(QStringLiteral("failDeepInside()"))) << lines.join('\n').toStdString();
    EXPECT_EQ(value(*other, "select count(*) from app_exceptions where exc_text = 'Нет связи с сервером заявок'")
                  .toInt64(),
              1);
}

TEST_F(ExceptionHandlerTest, BeforeLoginNothingIsStoredAndConvertErrorsShowNoStack)
{
    QObject::connect(button, &QPushButton::clicked, [] { throw kw::EConvertError(QStringLiteral("'31.02.2026' - неверная дата")); });
    QString typ, cls, parent, formCaption, label, memo;
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        auto *w = static_cast<TExceptForm *>(d);
        // Queued from inside the first answer, before BitBtn1 is clicked: that click opens the
        // details window, which needs its answer ready. BitBtnGo then ends the error window.
        kw::widgets::pushModalAnswer([&](QDialog *dd) {
            auto *details = static_cast<TGlobalExceptionDetailsForm *>(dd);
            typ = details->LabTypExcept->text();
            cls = details->LabClass->text();
            parent = details->LabParent->text();
            formCaption = details->LabNameForm->text();
            label = details->Label7->text();
            memo = details->MemoComment->toPlainText();
            dd->reject();
        });
        w->BitBtn1->click();
        w->BitBtnGo->click();
    });
    clickThrowing();
    EXPECT_EQ(typ, QStringLiteral("EConvertError"));
    EXPECT_EQ(cls, QStringLiteral("QPushButton-объект: BtnLoad"));
    EXPECT_EQ(parent, QStringLiteral("(OrdersForm)"));
    EXPECT_EQ(formCaption, QStringLiteral("Заявки"));
    EXPECT_EQ(label, QStringLiteral("Стек вызовов"));
    const QStringList memoLines = memo.split('\n');
    // With an empty stack, a memo such as "time\n\n" splits into three parts: the time and two
    // empty strings.
    ASSERT_EQ(memoLines.size(), 3);
    EXPECT_FALSE(memoLines[0].isEmpty());  // the time
    EXPECT_TRUE(memoLines[1].isEmpty());   // no call stack for conversion errors
    // The file is still written, with the class name.
    const QStringList files = errorFiles();
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(readErrorFile(files[0]).contains(QStringLiteral("Класс ошибки: EConvertError")));
    // No login yet: nothing reaches the database.
    EXPECT_EQ(value(*other, "select count(*) from app_exceptions").toInt64(), 0);
}

TEST_F(ExceptionHandlerTest, ExitClosesTheChildWindowsFirst)
{
    QMainWindow main;
    auto *mdi = new QMdiArea(&main);
    main.setCentralWidget(mdi);
    // QPointer turns null when its window is deleted, so the checks after the click can tell
    // deleted windows from merely hidden ones without touching freed memory.
    QPointer<QMdiSubWindow> a = mdi->addSubWindow(new QWidget);
    QPointer<QMdiSubWindow> b = mdi->addSubWindow(new QWidget);
    main.show();
    QObject::connect(button, &QPushButton::clicked, [] { failDeepInside(); });
    kw::widgets::pushModalAnswer([](QDialog *d) { static_cast<TExceptForm *>(d)->BitBtnHalt->click(); });
    clickThrowing();
    EXPECT_TRUE(a.isNull());
    EXPECT_TRUE(b.isNull());
    EXPECT_TRUE(mdi->subWindowList().isEmpty());
}

TEST_F(ExceptionHandlerTest, FailingStoreHookStillShowsTheWindow)
{
    // The hook throws while the first exception is being handled, so database storage and the
    // error file both fail in this test, yet the window must appear.
    SetExceptionStoreHook([](QObject *, const QString &) { throw kw::Exception(QStringLiteral("нет подключения")); });
    // The error folder cannot be made: a file stands in its way.
    QDir().mkpath(SettingsFolder());
    QFile blocker(SettingsFolder() + QStringLiteral("Errors"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    // Closing leaves the empty file on disk, so no directory of that name can be created.
    blocker.close();
    QObject::connect(button, &QPushButton::clicked, [] { failDeepInside(); });
    bool shown = false;
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        shown = true;
        d->reject();
    });
    clickThrowing();
    EXPECT_TRUE(shown);
}

TEST_F(ExceptionHandlerTest, ScriptErrorMode)
{
    TExceptForm w;
    w.SetScriptError(QStringLiteral("Object expected"), QStringLiteral("JScript runtime error"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Ошибка в скрипте!"));
    EXPECT_FALSE(w.BitBtnHalt->isEnabled());
    EXPECT_EQ(w.MemoMessage->toPlainText(),
              QStringLiteral("При выполнении скрипта произошла следующая ошибка:\n\nObject expected"));
    QString typ, cls;
    kw::widgets::pushModalAnswer([&](QDialog *dd) {
        auto *details = static_cast<TGlobalExceptionDetailsForm *>(dd);
        typ = details->LabTypExcept->text();
        cls = details->LabClass->text();
        dd->reject();
    });
    // Called directly on a window that was never shown; the answer queued above closes the details
    // window it opens.
    w.BitBtn1Click();
    EXPECT_EQ(typ, QStringLiteral("Ошибка в скрипте"));
    EXPECT_EQ(cls, QStringLiteral("JScript runtime error"));
}

}  // namespace
