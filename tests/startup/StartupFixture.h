/*
 * Gives each start-up test its own database and puts process-wide state (program file name,
 * settings, hooks, login data, modal answers, number formats) back to a known point before and
 * after it. SetUp redirects the settings first and creates the database later; `other` is a second
 * connection through which the helpers add and read rows apart from the data module. A test that
 * needs the data module calls makeDM, or connectDM to have it opened too, and the errors it
 * reports gather in dmErrors.
 */
#pragma once

// A private database copy, the program settings in the test's folder, a clean
// login state and no alerts left over.

#include "app/ExceptionHandlerUnit.h"
#include "app/LoginUnit.h"
#include "app/StartUpUnit.h"
#include "app/UserProgramUnit.h"
#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/ActiveProcessUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwCommandRunner.h"
#include "core/kwShowHintUnit.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/widgets/Dialogs.h"
#include "support/PortableProgram.h"
#include "support/FbSql.h"
#include "support/FbTestDatabase.h"
#include "support/TempDir.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <memory>

namespace starttest {

// With nowait, a row locked by another transaction makes the statement fail at once instead of
// hanging the test.
inline void exec(kw::fb::Database &db, const QString &sql, const QList<kw::Variant> &params = {})
{
    kw::test::execSql(db,
                      {QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("read_committed"),
                       QStringLiteral("rec_version")},
                      sql, params);
}

// The read_committed mode shows what other connections have committed, so a test can check what
// the program wrote; work still uncommitted there stays invisible.
inline kw::Variant value(kw::fb::Database &db, const QString &sql, const QList<kw::Variant> &params = {})
{
    return kw::test::firstValue(
        db, {QStringLiteral("read"), QStringLiteral("read_committed"), QStringLiteral("rec_version")}, sql, params);
}

// Databases that are not the program's, made in `dir`: one created with nothing
// in it, a file with no byte, and another program's whose DB_VARS has no DB_VERSION.
struct DatabasesWithoutSchema
{
    QString empty, zero, foreignVars;
};

inline DatabasesWithoutSchema makeDatabasesWithoutSchema(kw::test::TempDir &dir)
{
    // The values follow the order of the fields. Only zero.fdb is written here; the loop creates
    // the other two.
    DatabasesWithoutSchema made{dir.file(QStringLiteral("empty.fdb")), dir.write(QStringLiteral("zero.fdb"), QByteArray()),
                                dir.file(QStringLiteral("foreign-vars.fdb"))};
    // `zero` is left out, because creating a database there would fill the file that must stay
    // without a byte.
    for (const QString &path : {made.empty, made.foreignVars}) {
        kw::fb::Database db;
        db.setDatabaseName(path);
        db.setUserName(QStringLiteral("SYSDBA"));
        db.createDatabase();
        if (path == made.foreignVars) {
            // Creation and insert are separate calls, as Firebird makes a new table usable only
            // once its creation is committed.
            exec(db, QStringLiteral("create table db_vars (name varchar(40), val varchar(200))"));
            exec(db, QStringLiteral("insert into db_vars values ('владелец', 'другая программа')"));
        }
        db.close();
    }
    return made;
}

// Texts of the open alerts, oldest first.
inline QStringList alertTexts()
{
    // Null items are skipped, so the list can be shorter than Count().
    QStringList out;
    for (int i = 0; i < AlertStack().Count(); ++i)
        if (TDesktopAlert *a = AlertStack().Item(i))
            out << a->MessageText();
    return out;
}

class FrameTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        // Taken before anything can change the global formats; TearDown puts this copy back as its
        // last step.
        savedFormats = kw::FormatSettings::global();
        // The name must be set before the first AppIniFile() call below, so that the settings
        // written there land in the test's folder.
        SetProgramFileNameForSettings(kw::test::portableProgram(tmp.file(QStringLiteral("prog"))));
        FreeAppIniFile();
        resetHooks();
        FBUserProgram() = TFBUserProgram();
        kw::widgets::clearModalAnswers();
        base = std::make_unique<kw::test::TestDatabase>(tmp);
        other = base->connect();
        // The test database belongs to SYSDBA.
        AppIniFile()->WriteString(QStringLiteral("security"), QStringLiteral("TechnicalUser"), QStringLiteral("SYSDBA"));
    }
    // googletest runs this even when the test body failed, so the cleaning does not depend on how
    // far the test got.
    void TearDown() override
    {
        CloseHints();
        // Delivers events still queued after the hints close, while the data module and hooks
        // exist, instead of leaving them to the next test.
        QCoreApplication::processEvents();
        kw::widgets::clearModalAnswers();
        // A start-up of an -EXIT run leaves the run unattended and its reporter in place.
        kw::widgets::setUnattended(false);
        kw::widgets::setUnattendedReporter(nullptr);
        delete DM;
        other.reset();
        // Drops the ErrorBox lambda of makeDM, which holds `this` and must not outlive the
        // fixture.
        resetHooks();
        FBUserProgram() = TFBUserProgram();
        FreeAppIniFile();
        SetProgramFileNameForSettings(QString());
        kw::FormatSettings::setGlobal(savedFormats);
    }
    // Hooks are globals that outlive a test, so a hook missing from this list would carry over
    // into the next one.
    static void resetHooks()
    {
        TDMHooks::SetDatabaseConnectParams = {};
        TDMHooks::CheckDatabaseSchema = {};
        TDMHooks::UserDBID = {};
        TDMHooks::ShowLastNotify = {};
        TDMHooks::CheckTimerProperties = {};
        TDMHooks::ErrorBox = {};
        TLoginHooks::ReconnectMainDatabase = {};
        TStartUpHooks::StartedForAutomation = {};
        TStartUpHooks::RegisterAutomationServer = {};
        TStartUpHooks::CreateSplash = {};
        TStartUpHooks::Login = {};
        TStartUpHooks::CreateMailStore = {};
        TStartUpHooks::CheckProgramUpdate = {};
        TStartUpHooks::CreateMainWindow = {};
        TStartUpHooks::CheckDispatchMailParam = {};
        TStartUpHooks::ServeWithoutMainWindow = {};
        SetExceptionStoreHook({});
        SetCommandRunner({});
        ClearProcessStack();
        ResetProgramEnd();
    }
    // Adds a program user; the password is stored as given.
    qint64 addUser(const QString &name, const QString &storedPass, int level, int enabled = 1)
    {
        exec(*other, QStringLiteral("insert into db_user (name, pass, user_level, isenabled) values (?, ?, ?, ?)"),
             {kw::Variant(name), kw::Variant(storedPass), kw::Variant(level), kw::Variant(enabled)});
        // The insert hands back no id, so it is looked up by name; give each user of a test a
        // different name.
        return value(*other, QStringLiteral("select id from db_user where name = ?"), {kw::Variant(name)}).toInt64();
    }
    QString storedPass(qint64 id)
    {
        return value(*other, QStringLiteral("select pass from db_user where id = ?"), {kw::Variant(id)}).toString();
    }
    // The data module the login reconnects (the after-connect steps need it).
    TDM &makeDM()
    {
        // The hooks are set before the constructor runs, so they are in place for whatever it
        // calls. UserDBID reads the login data at each call and so follows a later login.
        TDMHooks::SetDatabaseConnectParams = [](TFIBDatabase *db) { kw::detail::FillConnectParams(db); };
        TDMHooks::UserDBID = [] { return qint64(FBUserProgram().User_DB_ID); };
        TDMHooks::ErrorBox = [this](const QString &m) { dmErrors << m; };
        return *new TDM(qApp);
    }
    // The data module connected to the test database as the login would do it.
    TDM &connectDM()
    {
        TDM &dm = makeDM();
        TFBUserProgram &u = FBUserProgram();
        // The login data has to be complete before the connection parameters are set from it, and
        // those before open().
        u.DatabaseName = base->path();
        u.ServerName.clear();
        u.Port.clear();
        u.UserName = QStringLiteral("SYSDBA");
        dm.DB->setRestoreWait(-1);
        SetDatabaseConnectParams(dm.DB);
        dm.DB->open();
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value. Errors gathered earlier in the same test count too, as dmErrors is not cleared.
        EXPECT_TRUE(dmErrors.isEmpty()) << dmErrors.join('\n').toStdString();
        return dm;
    }

    kw::FormatSettings savedFormats;
    std::unique_ptr<kw::test::TestDatabase> base;
    // Declared after `base`, so it would also be destroyed before the database it is connected to.
    std::unique_ptr<kw::fb::Database> other;
    QStringList dmErrors;
};

}  // namespace starttest
