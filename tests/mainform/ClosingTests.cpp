// Closing the main window: AUTO hides it, EXIT and the end of the session
// close it without a question, "Нет" keeps everything as it was, "Да" frees
// the children and keeps the window colour; the start-up's tray rule.
#include "MainFormFixture.h"

#include "core/ActionBarLayoutUnit.h"
#include "core/SettingsFolderUnit.h"

#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTest>

#include <csignal>

using namespace mainformtest;

namespace {

QByteArray fileBytes(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

TEST_F(MainFormTest, ClosingFollowsTheCommandLineAndTheAnswer)
{
    enum Answer { NotAsked, Yes, No };
    struct Case
    {
        const char *name;
        QStringList args;
        bool sessionEnds;
        Answer answer;
        bool closes;
        bool minimised;  // hidden to the tray (minimised on a desktop without one)
    } cases[] = {
        {"AUTO hides", {"-AUTO"}, false, NotAsked, false, true},
        {"EXIT closes", {"-EXIT"}, false, NotAsked, true, false},
        {"AUTO and EXIT close", {"-AUTO", "-EXIT"}, false, NotAsked, true, false},
        {"session end closes", {}, true, NotAsked, true, false},
        {"no keeps everything", {}, false, No, false, false},
        {"yes closes", {}, false, Yes, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        logIn(0);
        SetStartUpArguments(c.args);
        TTolmarWHSMainForm &w = makeWindow();
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        QList<QPointer<QMdiSubWindow>> children;
        for (int i = 0; i < 3; ++i) {
            children << w.MdiArea->addSubWindow(new QWidget);
            children.last()->show();
        }
        w.SetMainColor(TColor(0x00AABBCC));
        w.ActionManager()->SetBarItems(w.BtnToolbar, {"ActionExit"});
        const QByteArray iniBefore = fileBytes(AppIniFileName());
        const QByteArray layoutBefore = fileBytes(TBaseMainForm::LayoutFileName());
        if (c.sessionEnds)
            w.WMQueryEndSession();
        int asked = 0;
        kw::widgets::setDefaultModalAnswer([&](QDialog *d) {
            ++asked;
            EXPECT_EQ(d->windowTitle(), QStringLiteral("Подтверждение"));
            d->done(c.answer == Yes ? mrOk : mrCancel);
        });
        const bool closed = w.close();
        kw::widgets::clearModalAnswers();
        EXPECT_EQ(asked, c.answer == NotAsked ? 0 : 1);
        EXPECT_EQ(closed, c.closes);
        EXPECT_EQ(w.isMinimized() || (!closed && !w.isVisible()), c.minimised);
        int alive = 0;
        for (const auto &child : children)
            alive += child ? 1 : 0;
        if (c.answer == Yes) {
            EXPECT_EQ(alive, 0);
            EXPECT_EQ(AppIniFile()->ReadInteger("TTolmarWHSMainForm", "MainColor", 0), 0x00AABBCC);
        } else {
            EXPECT_EQ(alive, 3);
        }
        if (!c.closes) {
            // Nothing is written while the window stays.
            EXPECT_EQ(fileBytes(AppIniFileName()), iniBefore);
            EXPECT_EQ(fileBytes(TBaseMainForm::LayoutFileName()), layoutBefore);
        } else {
            EXPECT_TRUE(fileBytes(TBaseMainForm::LayoutFileName()).contains("Item1=ActionExit"));
        }
        window.reset();
        QFile::remove(TBaseMainForm::LayoutFileName());
        QFile::remove(AppIniFileName());
        FreeAppIniFile();
        AppIniFile()->WriteString(QStringLiteral("security"), QStringLiteral("TechnicalUser"), QStringLiteral("SYSDBA"));
    }
}

TEST_F(MainFormTest, ExitCommandAndQuitAskNothingWhenTheApplicationEnds)
{
    logIn(0);
    TTolmarWHSMainForm &w = makeWindow();
    w.show();
    kw::widgets::setDefaultModalAnswer([](QDialog *d) {
        ADD_FAILURE() << "asked: " << d->windowTitle().toStdString();
        d->reject();
    });
    // The application is asked to quit (TERMINATE, "Выход с остановкой"): its windows close unasked.
    // A termination signal (SIGTERM, Ctrl+C) ends the program the normal way.
    RequestProgramEnd(SIGTERM);
    EXPECT_TRUE(w.FormCloseQuery());
    ResetProgramEnd();
    // Drop the queued quit: this test runs outside a message loop.
    QCoreApplication::removePostedEvents(QCoreApplication::instance());
    w.PopupMenuIcon->actions().last()->trigger();  // "Выход с остановкой"
    EXPECT_TRUE(w.FormCloseQuery());
    QCoreApplication::removePostedEvents(QCoreApplication::instance());
}

TEST_F(MainFormTest, StartUpActivatesTheWindowsOwnTrayIcon)
{
    TStartUpHooks::Login = [](bool, bool, const QString &, const QString &, const QString &, const QString &,
                              const QString &, bool) {
        FBUserProgram().Logged = true;
        FBUserProgram().UserLevel = 0;
        return true;
    };
    TStartUpHooks::CreateMainWindow = [] { return static_cast<QWidget *>(new TTolmarWHSMainForm); };
    SetStartUpArguments({"-AUTO"});
    TStartUpResult r = StartUp();
    QCoreApplication::removePostedEvents(nullptr, QEvent::MetaCall);
    auto *w = qobject_cast<TTolmarWHSMainForm *>(r.MainWindow.data());
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(r.TrayIconActive);
    EXPECT_TRUE(w->TrayActive());
    // The window has the program's one tray icon.
    EXPECT_EQ(w->findChildren<QSystemTrayIcon *>().size(), 1);
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        EXPECT_TRUE(w->TrayIcon->isVisible());
        EXPECT_FALSE(w->isVisible());
    } else {
        EXPECT_FALSE(w->TrayIcon->isVisible());
        EXPECT_TRUE(w->isMinimized());
    }
    delete w;
}

}  // namespace
