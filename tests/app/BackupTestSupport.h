#pragma once

// The fixture of the backup tests: the test database logged in to as on this
// computer (embedded engine, SYSDBA) with a marker row and its administrator,
// as a working database always has one.

#include "DMTestSupport.h"
#include "app/UserProgramUnit.h"
#include "core/kwShowHintUnit.h"
#include "platform/widgets/Dialogs.h"

namespace apptest {

class BackupFixture : public DMTest
{
protected:
    void SetUp() override
    {
        DMTest::SetUp();
        saved = FBUserProgram();
        TFBUserProgram &u = FBUserProgram();
        u.ResetLogin();
        u.Logged = true;
        u.UserName = QStringLiteral("SYSDBA");
        u.Password.clear();
        u.ServerName.clear();
        u.DatabaseName = base->path();
        kw::detail::setAlertAnimationSteps(0);
        exec(*other, QStringLiteral("insert into lockers (name) values ('метка копии')"));
        exec(*other, QStringLiteral("insert into db_user (name, user_level) values ('Администратор', 0)"));
    }
    void TearDown() override
    {
        kw::widgets::clearModalAnswers();
        CloseHints();
        FBUserProgram() = saved;
        DMTest::TearDown();
    }
    qint64 lockers(const QString &name)
    {
        auto db = base->connect();
        return value(*db, QStringLiteral("select count(*) from lockers where name = ?"), {kw::Variant(name)}).toInt64();
    }
    // Logs in to "live.fdb" on the server (the template with its administrator);
    // returns its connection string, and its path on the server in Path.
    QString loginThroughServer(kw::test::FirebirdServer &server, QString &Path)
    {
        const QString name = server.createDatabase(QStringLiteral("live.fdb"));
        Path = name.mid(name.indexOf(QLatin1Char(':')) + 1);
        TFBUserProgram &u = FBUserProgram();
        u.ServerName = QStringLiteral("127.0.0.1");
        u.Port = QString::number(server.port());
        u.DatabaseName = Path;
        u.UserName = server.user();
        u.Password = server.password();
        onServer(server, name, QStringLiteral("insert into db_user (name, user_level) values ('Администратор', 0)"));
        return name;
    }
    // Runs a statement on a database of the server, committed.
    static void onServer(const kw::test::FirebirdServer &server, const QString &name, const QString &sql)
    {
        kw::fb::Database db;
        server.configure(db, name);
        db.open();
        exec(db, sql);
        db.close();
    }
    // The first column of a query's first row on a database of the server.
    static qint64 countOnServer(const kw::test::FirebirdServer &server, const QString &name, const QString &sql)
    {
        kw::fb::Database db;
        server.configure(db, name);
        db.open();
        const qint64 n = value(db, sql).toInt64();
        db.close();
        return n;
    }

    TFBUserProgram saved;
};

}  // namespace apptest
