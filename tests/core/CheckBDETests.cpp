/*
 * Runs CheckBDE against version sources swapped in by the test and compares three things: the
 * returned flag, the message boxes and the desktop alerts. The fixture answers each dialog at
 * once, so nothing waits for a user, and run() gathers what was shown into one record. The version
 * source, alias source, dialog answer and animation setting outlive a single test, so TearDown
 * puts them back.
 */
#include "core/CheckBDEUnit.h"
#include "core/kwLocalization.h"
#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Dialogs.h"

#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace {

using kw::widgets::clearModalAnswers;
using kw::widgets::setDefaultModalAnswer;

// Everything one check showed: the boxes (their texts) and the alerts (header and text).
struct Shown
{
    QStringList boxes;
    QStringList alerts;
};

class CheckBDETest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // With zero steps an alert needs no animation time; TearDown sets 30 again.
        kw::detail::setAlertAnimationSteps(0);
        CloseHints();
        // The handler notes the text before it closes the dialog with mrOk. A dialog that is not a
        // TMessageForm is recorded by its window title, so an unexpected one still shows up as a
        // mismatch.
        setDefaultModalAnswer([this](QDialog *d) {
            auto *box = qobject_cast<TMessageForm *>(d);
            shown.boxes << (box ? box->Labmess->text() : d->windowTitle());
            d->done(mrOk);
        });
    }
    void TearDown() override
    {
        clearModalAnswers();
        CloseHints();
        // Objects released with deleteLater normally wait for an event loop, and none runs here,
        // so their deletion is forced before the next test starts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetBDEVersionProvider(nullptr);
        SetBDEAliasNamesProvider(nullptr);
        kw::detail::setAlertAnimationSteps(30);
    }
    // Clears the record and the old alerts first, so one case cannot see what the previous one
    // showed. The single flag feeds both switches of CheckBDE, so they are on together or off
    // together.
    bool run(bool ask)
    {
        shown = {};
        CloseHints();
        const bool ok = CheckBDE(ask, ask, QString());
        // Alerts are still on the stack after the call, so they are read here rather than caught
        // by the dialog handler; empty slots are skipped.
        for (int i = 0; i < AlertStack().Count(); ++i)
            if (TDesktopAlert *a = AlertStack().Item(i))
                shown.alerts << a->HeaderText() + QStringLiteral(": ") + a->MessageText();
        return ok;
    }
    Shown shown;
};

// A message box shows "\r" as a line break.
QString boxText(const QString &text)
{
    return kw::detail::dialogLines(text);
}

TEST_F(CheckBDETest, VersionDecidesAndNothingIsInstalled)
{
    const QString missing = boxText(QStringLiteral("Ошибка при загрузке библиотеки BDE\rCообщение: библиотека "
                                                   "локальных таблиц (DBF, Paradox) не подключена к программе"));
    const QString versionWarning = kwText::Warning() + QStringLiteral(": Ошибка при проверке номера версии: ");
    struct Case
    {
        const char *name;
        TBDEVersionProvider provider;
        bool ask;
        bool result;
        QStringList boxes;
        QStringList alerts;
    };
    const auto throwing = [] () -> int { throw kw::Exception(QStringLiteral("таблица версий недоступна")); };
    const auto throwingStd = [] () -> int { throw std::runtime_error("bad version file"); };
    // The limit lies between 499, which fails, and 500, which passes. Asking only adds the box on
    // failure and never changes the result, while an exception from the source gives an alert even
    // in silent mode.
    const std::vector<Case> cases = {
        {"no engine, silent", nullptr, false, false, {}, {}},
        {"no engine, asked", nullptr, true, false, {missing}, {}},
        {"499, silent", [] { return 499; }, false, false, {}, {}},
        {"499, asked", [] { return 499; }, true, false, {missing}, {}},
        {"500, silent", [] { return 500; }, false, true, {}, {}},
        {"500, asked: no question at all", [] { return 500; }, true, true, {}, {}},
        {"a newer engine", [] { return 720; }, true, true, {}, {}},
        {"version unreadable, silent", throwing, false, false, {},
         {versionWarning + QStringLiteral("таблица версий недоступна")}},
        {"version unreadable, asked", throwing, true, false, {missing},
         {versionWarning + QStringLiteral("таблица версий недоступна")}},
        {"a foreign error of the source", throwingStd, false, false, {},
         {versionWarning + QStringLiteral("bad version file")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetBDEVersionProvider(c.provider);
        EXPECT_EQ(run(c.ask), c.result);
        EXPECT_EQ(shown.boxes, c.boxes);
        EXPECT_EQ(shown.alerts, c.alerts);
    }
}

// Without a source the list is empty; with one, its names come back in the same order.
TEST_F(CheckBDETest, AliasNamesComeFromTheEngine)
{
    SetBDEAliasNamesProvider(nullptr);
    EXPECT_TRUE(BDEAliasNames().isEmpty());
    SetBDEAliasNamesProvider([] { return QStringList{QStringLiteral("VELMORA"), QStringLiteral("WORK")}; });
    EXPECT_EQ(BDEAliasNames(), (QStringList{QStringLiteral("VELMORA"), QStringLiteral("WORK")}));
}

}  // namespace
