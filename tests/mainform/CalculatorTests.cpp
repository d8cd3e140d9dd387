// The calculator command against a real X server (Xvfb started by the test):
// a missing program asks for its file, a program that never shows a window
// gives the message after six attempts, a running calculator is brought to
// the front instead of starting a second one.
#include "MainFormFixture.h"

#include "core/CalcFileNameUnit.h"
#include "core/kwShellUnit.h"
#include "platform/widgets/X11Windows.h"
#include "support/TestPaths.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <signal.h>

using namespace mainformtest;

namespace {

// The calculator of these tests: a program that shows one X11 window.
QString fakeWindowProgram()
{
    return kw::test::binaryDir() + QStringLiteral("/bin/fake_x11_window");
}

// How long a step may take on a busy machine before the test gives up on it.
constexpr int kGenerousMs = 60000;

class CalculatorTest : public MainFormTest
{
protected:
    void SetUp() override
    {
        MainFormTest::SetUp();
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            GTEST_SKIP() << "Xvfb is needed";
        // Xvfb picks a free display and writes its number.
        server.setProgram(QStringLiteral("Xvfb"));
        server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                             QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                             QStringLiteral("640x480x24")});
        server.start();
        ASSERT_TRUE(server.waitForStarted(kGenerousMs));
        QByteArray number;
        const QDeadlineTimer deadline(kGenerousMs);
        while (!number.contains('\n') && server.state() == QProcess::Running && !deadline.hasExpired()) {
            server.waitForReadyRead(100);
            number += server.readAllStandardOutput();
        }
        ASSERT_TRUE(number.contains('\n')) << "Xvfb gave no display";
        savedDisplay = qgetenv("DISPLAY");
        qputenv("DISPLAY", ":" + number.trimmed());
        ASSERT_TRUE(kw::widgets::x11DisplayAvailable());
        // A busy machine can take many seconds to show the fake calculator's window:
        // the program stops looking as soon as it is there, so long attempts cost
        // nothing when it comes and only a test that expects none shortens them.
        savedAttempt = TBaseMainForm::FindWindowAttemptMs;
        TBaseMainForm::FindWindowAttemptMs = kGenerousMs / 6;
        starts = tmp.file("starts.txt");
        logIn(2);
    }
    void TearDown() override
    {
        for (qint64 pid : started())
            ::kill(pid_t(pid), SIGKILL);
        TBaseMainForm::FindWindowAttemptMs = savedAttempt;
        MainFormTest::TearDown();
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            server.waitForFinished(5000);
        }
        if (savedDisplay.isEmpty())
            qunsetenv("DISPLAY");
        else
            qputenv("DISPLAY", savedDisplay);
    }
    // The processes the fake calculator started, one per line.
    QList<qint64> started() const
    {
        QList<qint64> out;
        QFile f(starts);
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &l : f.readAll().split('\n'))
                if (!l.trimmed().isEmpty())
                    out << l.trimmed().toLongLong();
        return out;
    }
    // Waits until the fake calculator wrote its line (it starts detached).
    void waitForStarts(int n) const
    {
        const QDeadlineTimer deadline(kGenerousMs);
        while (started().size() < n && !deadline.hasExpired())
            QThread::msleep(20);
    }
    QString fake(const QString &mode = QString()) const
    {
        QString line = QStringLiteral("\"%1\" \"%2\"").arg(fakeWindowProgram(), starts);
        if (!mode.isEmpty())
            line += QLatin1Char(' ') + mode;
        return line;
    }

    QProcess server;
    QByteArray savedDisplay;
    int savedAttempt = 0;
    QString starts;
};

TEST_F(CalculatorTest, MissingCalculatorAsksForItsFile)
{
    AppIniFile()->SetCalcName(tmp.file("нет/calc"));
    TTolmarWHSMainForm &w = makeWindow();
    QString title, preset;
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        title = d->windowTitle();
        auto *form = static_cast<TCalcFileNameForm *>(d);
        preset = form->FileEdit->text();
        // The user points at the real calculator.
        form->FileEdit->setText(fake());
        d->accept();
    });
    messages.answerAll();
    w.Action("ActionCalc")->trigger();
    EXPECT_EQ(title, QStringLiteral("Ошибка вызова программы"));
    EXPECT_EQ(preset, tmp.file("нет/calc"));
    EXPECT_EQ(AppIniFile()->CalcName(), fake());
    waitForStarts(1);
    EXPECT_EQ(started().size(), 1);
    EXPECT_NE(w.CalculatorWindow().Window, 0u);
    EXPECT_TRUE(messages.lines.isEmpty()) << messages.lines.join('\n').toStdString();

    // Cancelling the question starts nothing.
    AppIniFile()->SetCalcName(tmp.file("нет/calc"));
    TTolmarWHSMainForm &again = makeWindow();
    kw::widgets::clearModalAnswers();
    kw::widgets::pushModalResult(mrCancel);
    again.Action("ActionCalc")->trigger();
    EXPECT_EQ(started().size(), 1);
    EXPECT_EQ(again.CalculatorWindow().Pid, 0);
}

TEST_F(CalculatorTest, ProgramWithoutWindowGivesTheMessageAfterSixAttempts)
{
    // No window ever comes: short attempts keep the test quick.
    TBaseMainForm::FindWindowAttemptMs = 100;
    AppIniFile()->SetCalcName(fake(QStringLiteral("hidden")));
    TTolmarWHSMainForm &w = makeWindow();
    messages.answerAll();
    w.Action("ActionCalc")->trigger();
    EXPECT_EQ(w.LastFindWindowAttempts(), 6);
    EXPECT_EQ(messages.lines, QStringList{"!|Не нахожу главного окна калькулятора!"});
    waitForStarts(1);
    ASSERT_EQ(started().size(), 1);
    EXPECT_EQ(w.CalculatorWindow().Pid, started()[0]);
    // It still runs: a second call starts no second one.
    w.Action("ActionCalc")->trigger();
    QThread::msleep(200);
    EXPECT_EQ(started().size(), 1);
    EXPECT_EQ(messages.lines.size(), 2);
}

// Toolkits name their process on the window; older X programs (xcalc) do not,
// and are found through the client the X server knows for the window.
class CalculatorKindTest : public CalculatorTest, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(CalculatorKindTest, RunningCalculatorIsBroughtToTheFront)
{
    AppIniFile()->SetCalcName(fake(QString::fromLatin1(GetParam())));
    TTolmarWHSMainForm &w = makeWindow();
    messages.answerAll();
    w.Action("ActionCalc")->trigger();
    waitForStarts(1);
    ASSERT_EQ(started().size(), 1);
    const quint64 window = w.CalculatorWindow().Window;
    ASSERT_NE(window, 0u);
    EXPECT_EQ(kw::widgets::findVisibleWindowOfProcess(started()[0]), window);
    w.Action("ActionCalc")->trigger();
    QThread::msleep(200);
    EXPECT_EQ(started().size(), 1);
    EXPECT_EQ(w.CalculatorWindow().Window, window);
    EXPECT_TRUE(messages.lines.isEmpty());
    // Once it is closed, the next call starts a new one.
    ::kill(pid_t(started()[0]), SIGKILL);
    const QDeadlineTimer deadline(kGenerousMs);
    while (ProcessRunning(started()[0]) && !deadline.hasExpired())
        QThread::msleep(20);
    ASSERT_FALSE(ProcessRunning(started()[0]));
    w.Action("ActionCalc")->trigger();
    waitForStarts(2);
    EXPECT_EQ(started().size(), 2);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CalculatorKindTest, ::testing::Values("", "nopid"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             return std::string(*i.param ? "WithoutPidOnItsWindow" : "WithPidOnItsWindow");
                         });

TEST_F(CalculatorTest, WindowsCalculatorMeansTheDesktopsCalculator)
{
    // A desktop calculator on PATH stands in for "calc.exe".
    const QString bin = tmp.file("bin");
    QDir().mkpath(bin);
    const QString script = bin + QStringLiteral("/galculator");
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("#!/bin/sh\nexec \"%1\" \"%2\"\n").arg(fakeWindowProgram(), starts).toUtf8());
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.toLocal8Bit());
    AppIniFile()->SetCalcName(QStringLiteral("CALC.EXE"));
    TTolmarWHSMainForm &w = makeWindow();
    messages.answerAll();
    w.Action("ActionCalc")->trigger();
    qputenv("PATH", path);
    waitForStarts(1);
    EXPECT_EQ(started().size(), 1);
    EXPECT_NE(w.CalculatorWindow().Window, 0u);
    EXPECT_TRUE(messages.lines.isEmpty()) << messages.lines.join('\n').toStdString();
}

}  // namespace
