#pragma once

// The wholesaler's main window over a private copy of the database, with a
// logged-in user, the program settings in the test's folder and no command
// of another part registered.

#include "StartupFixture.h"

#include "app/FrameCommandsUnit.h"
#include "app/tolmarWHSMainUnit.h"
#include "core/kwAdminRight.h"
#include "core/kwMessageUnit.h"

#include "core/RusCustomizeDlgUnit.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTextEdit>
#include <QMenuBar>
#include <QToolBar>

namespace mainformtest {

using namespace starttest;

// What message boxes said: "caption|text".
struct MessageLog
{
    QStringList lines;
    // Answers every modal dialog: message boxes are recorded and closed;
    // any other dialog is recorded by its title and cancelled.
    void answerAll()
    {
        kw::widgets::setDefaultModalAnswer([this](QDialog *d) {
            if (auto *m = qobject_cast<TMessageForm *>(d))
                lines << d->windowTitle() + QLatin1Char('|') + m->Labmess->text();
            else
                lines << d->windowTitle();
            d->reject();
        });
    }
};

// The object names of the actions a user reaches through the menus (items of
// visible menus that are visible themselves), proxies under their action's name.
inline void collectMenu(const QMenu *menu, QStringList &out)
{
    for (QAction *a : menu->actions()) {
        if (!a->isVisible() || a->isSeparator())
            continue;
        if (a->menu()) {
            collectMenu(a->menu(), out);
            continue;
        }
        QString name = a->objectName();
        if (name.endsWith(QLatin1String("Item")))
            name.chop(4);
        if (!name.isEmpty())
            out << name;
    }
}

inline QStringList menuActions(const TBaseMainForm &w)
{
    QStringList out;
    for (QAction *top : w.MainMenu->actions())
        if (top->isVisible() && top->menu())
            collectMenu(top->menu(), out);
    return out;
}

inline QStringList visibleMenus(const TBaseMainForm &w)
{
    QStringList out;
    for (QAction *top : w.MainMenu->actions())
        if (top->isVisible() && top->menu())
            out << top->menu()->objectName();
    return out;
}

inline QStringList barActions(const TBaseMainForm &w)
{
    QStringList out;
    for (QAction *a : w.BtnToolbar->actions())
        if (a->isVisible() && !a->isSeparator())
            out << a->objectName();
    return out;
}

class MainFormTest : public FrameTest
{
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        SetStartUpArguments({});
        AppSubscriberType = stWHS;
    }
    void TearDown() override
    {
        window.reset();
        for (const TFrameCommandInfo &i : FrameCommandTable())
            UnregisterFrameCommand(i.Name);
        TFrameOperations::UpdateProgramFromWeb = {};
        TFrameOperations::SyncRefBooksFromTradeDB = {};
        TFrameOperations::ShowTextFile = {};
        TFrameOperations::LoadUserMenu = {};
        TFrameOperations::EditUserMenu = {};
        SetAdminRightCheck({});
        SetBackupRightCheck({});
        SetStartUpArguments({});
        FrameTest::TearDown();
    }
    // A logged-in user of the level (the backup operator when asked).
    static void logIn(int level, bool backupOperator = false, int id = 5)
    {
        TFBUserProgram &u = FBUserProgram();
        u.Logged = true;
        u.UserLevel = backupOperator ? -1 : level;
        u.BackUpOperator = backupOperator;
        u.User_DB_ID = backupOperator ? -1 : id;
        u.UserName = QStringLiteral("SYSDBA");
        u.UserNameLoc = backupOperator ? QStringLiteral("архив") : QStringLiteral("Кассир");
        u.DatabaseName = QStringLiteral("/srv/kavit/base.fdb");
        u.ServerName.clear();
        InstallUserRightChecks();
    }
    TTolmarWHSMainForm &makeWindow()
    {
        window.reset();
        window = std::make_unique<TTolmarWHSMainForm>();
        return *window;
    }

    std::unique_ptr<TTolmarWHSMainForm> window;
    MessageLog messages;
};

}  // namespace mainformtest
