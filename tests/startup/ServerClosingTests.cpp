// A workstation on a database server closing while that server answers, goes
// silent (the server process held by SIGSTOP, as a hung machine or a network
// that swallows packets looks to it) or goes on again.
#include "app/UserProgramUnit.h"
#include "support/FbSql.h"
#include "support/FbTestDatabase.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <unistd.h>

namespace {

const QStringList kWrite = {QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("read_committed"),
                            QStringLiteral("rec_version")};
const QString kAdministrator = QStringLiteral("Администратор");
// What the program says of a connection it closed without its server.
const QString kGivenUp = QStringLiteral("закрыто без ответа сервера");

class ServerClosingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start()) << server.errorString().toStdString();
        server.createDatabase(QStringLiteral("office.fdb"));
        path = server.root() + QStringLiteral("/office.fdb");
        {
            kw::fb::Database db;
            server.configure(db, server.connectionString(path));
            db.open();
            kw::test::execSql(db, kWrite,
                              QStringLiteral("insert into db_user (name, pass, user_level, isenabled) "
                                             "values (?, ?, 0, 1)"),
                              {kw::Variant(kAdministrator), kw::Variant(HashUserPassword(password))});
        }
        // The program in a folder of its own, which holds its settings: the
        // technical account is the server's administrator.
        const QString build = home.file(QStringLiteral("build"));
        QDir().mkpath(build + QStringLiteral("/bin"));
        program = build + QStringLiteral("/bin/kavit-whs");
        ASSERT_TRUE(QFile::copy(kw::test::binaryDir() + QStringLiteral("/bin/kavit-whs"), program));
        home.write(QStringLiteral("build/bin/kavit-whs.ini"),
                   ("[security]\nTechnicalUser=" + kw::test::FirebirdServer::user() +
                    "\nTechnicalPassword=" + kw::test::FirebirdServer::password() + "\n")
                       .toUtf8());
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.remove(QStringLiteral("XDG_DATA_HOME"));
        env.remove(QStringLiteral("XDG_CONFIG_HOME"));
        env.insert(QStringLiteral("KW_BUILD_DIR"), build);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        marker = home.file(QStringLiteral("started.txt"));
        markerScript = home.write(QStringLiteral("marker.pas"),
                                  QStringLiteral("var l: TStringList;\nbegin\n  l := TStringList.Create;\n"
                                                 "  l.Add('started');\n  l.SaveToFile('%1');\n  l.Free;\nend.\n")
                                      .arg(marker)
                                      .toUtf8());
    }

    // The workstation logged in through the server as the administrator.
    std::unique_ptr<QProcess> start(const QStringList &more)
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setChildProcessModifier([] {
            ::setsid();
            for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
                ::signal(sig, SIG_DFL);
        });
        p->start(program, QStringList{QStringLiteral("-SERVER"), QStringLiteral("127.0.0.1"), QStringLiteral("-PORT"),
                                      QString::number(server.port()), QStringLiteral("-DATABASE"), path,
                                      QStringLiteral("-USER"), kAdministrator, QStringLiteral("-PASSWORD"), password} +
                              more);
        EXPECT_TRUE(p->waitForStarted());
        return p;
    }

    // Waits (up to two minutes) for the start-up script's marker.
    static bool waitForMarker(QProcess &p, const QString &marker)
    {
        for (int i = 0; i < 2400 && !QFile::exists(marker); ++i) {
            if (p.state() != QProcess::Running)
                return false;
            p.waitForFinished(50);
        }
        return QFile::exists(marker) && p.state() == QProcess::Running;
    }

    // Waits for the marker and then until the program's main thread has slept in
    // its message loop for half a second.
    static bool waitUntilIdle(QProcess &p, const QString &marker)
    {
        if (!waitForMarker(p, marker))
            return false;
        const QString task = QStringLiteral("/proc/%1/task/%1/").arg(p.processId());
        int asleep = 0;
        for (int i = 0; i < 2400 && p.state() == QProcess::Running; ++i) {
            QFile stat(task + QStringLiteral("stat"));
            QFile wchan(task + QStringLiteral("wchan"));
            if (!stat.open(QIODevice::ReadOnly))
                return false;
            const QByteArray fields = stat.readAll();
            const int close = fields.lastIndexOf(')');
            const bool sleeping = close > 0 && fields.mid(close + 2, 1) == "S";
            const QByteArray where = wchan.open(QIODevice::ReadOnly) ? wchan.readAll().trimmed() : QByteArray();
            const bool inPoll = where.isEmpty() || where == "0" || where.contains("poll");
            asleep = sleeping && inPoll ? asleep + 1 : 0;
            if (asleep >= 10)
                return true;
            p.waitForFinished(50);
        }
        return false;
    }

    // Attachments of a process on the server, counted through a connection of the test.
    qint64 attachmentsOf(qint64 pid)
    {
        kw::fb::Database db;
        server.configure(db, server.connectionString(path));
        db.open();
        return kw::test::firstValue(db, kWrite,
                                    QStringLiteral("select count(*) from mon$attachments where mon$remote_pid = ?"),
                                    {kw::Variant(pid)})
            .toInt64();
    }

    kw::test::TempDir home;
    kw::test::FirebirdServer server;
    QString path, program, marker, markerScript;
    QString password = QStringLiteral("Пароль-7x");
    QProcessEnvironment env;
};

// SIGTERM ends a workstation with its event waits open (the main window, or
// -AUTO with its window hidden) within the documented 10 seconds whatever its
// server does; so it does one whose main thread waits inside a statement of a
// start-up script when the signal comes. With the server silent the connection is
// given up 5 seconds after the signal, which is said, and the workstation closes
// the normal way; the server, when it goes on, keeps nothing of the workstation,
// as for one that was killed, and the next login works. With the server
// answering, or going on before that time, the workstation closes as always: it
// detaches and says nothing.
TEST_F(ServerClosingTest, ASignalEndsTheWorkstationWhateverItsServerDoes)
{
    // A statement every tenth of a second, for a minute.
    const QString querying = home.write(
        QStringLiteral("querying.pas"),
        QStringLiteral("var l: TStringList; i: Integer;\nbegin\n  l := TStringList.Create;\n"
                       "  l.Add('started');\n  l.SaveToFile('%1');\n  l.Free;\n  i := 0;\n"
                       "  while i < 600 do\n  begin\n"
                       "    FibExecSQL('select count(*) from rdb$database', [], MainFibDatabase);\n"
                       "    Sleep(100);\n    i := i + 1;\n  end;\nend.\n")
            .arg(marker)
            .toUtf8());
    enum class Server { Answers, Silent, GoesOnAfterTheSignal };
    struct Case
    {
        const char *what;
        QStringList arguments;
        Server server;
        int code;
    } cases[] = {
        {"main window, silent server", {QStringLiteral("-SCRIPT"), markerScript}, Server::Silent, 0},
        {"-AUTO, silent server", {QStringLiteral("-AUTO"), QStringLiteral("-SCRIPT"), markerScript}, Server::Silent, 0},
        {"a start-up script's statement, silent server", {QStringLiteral("-SCRIPT"), querying}, Server::Silent,
         128 + SIGTERM},
        {"main window, server goes on after the signal", {QStringLiteral("-SCRIPT"), markerScript},
         Server::GoesOnAfterTheSignal, 0},
        {"main window, server answers", {QStringLiteral("-SCRIPT"), markerScript}, Server::Answers, 0},
        {"-AUTO, server answers", {QStringLiteral("-AUTO"), QStringLiteral("-SCRIPT"), markerScript},
         Server::Answers, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(marker);
        auto p = start(c.arguments);
        if (c.code == 0)
            ASSERT_TRUE(waitUntilIdle(*p, marker)) << p->readAllStandardError().constData();
        else
            ASSERT_TRUE(waitForMarker(*p, marker)) << p->readAllStandardError().constData();
        const qint64 pid = p->processId();
        ASSERT_GT(attachmentsOf(pid), 0);
        if (c.server != Server::Answers) {
            server.pause();
            // The workstation's timers meet the silence too.
            QThread::msleep(1500);
        }
        QElapsedTimer since;
        since.start();
        ::kill(pid_t(pid), SIGTERM);
        if (c.server == Server::GoesOnAfterTheSignal) {
            QThread::msleep(2000);
            server.resume();
        }
        // The documented limit is 10 s; the rest is room for busy cores.
        const bool ended = p->waitForFinished(15000);
        const qint64 took = since.elapsed();
        if (!ended) {
            server.resume();
            p->kill();
            p->waitForFinished(30000);
        }
        const QString err = QString::fromLocal8Bit(p->readAllStandardError());
        ASSERT_TRUE(ended) << "still running " << took << " ms after SIGTERM\n" << err.toStdString();
        EXPECT_LE(took, 10500) << err.toStdString();
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(p->exitCode(), c.code) << err.toStdString();
        EXPECT_FALSE(err.contains(QStringLiteral("не принят"))) << err.toStdString();
        EXPECT_FALSE(err.contains(QStringLiteral("не закрылась"))) << err.toStdString();
        if (c.server == Server::Silent) {
            EXPECT_GE(took, 4500) << err.toStdString();
            EXPECT_TRUE(err.contains(kGivenUp)) << err.toStdString();
            EXPECT_TRUE(err.contains(server.connectionString(path))) << err.toStdString();
            server.resume();
            // The server finds the connections closed and ends them.
            qint64 left = -1;
            for (int i = 0; i < 300 && left != 0; ++i) {
                if (i > 0)
                    QThread::msleep(100);
                left = attachmentsOf(pid);
            }
            EXPECT_EQ(left, 0) << "the server kept the workstation's connections";
        } else {
            EXPECT_FALSE(err.contains(kGivenUp)) << err.toStdString();
            // Detached before it ended.
            EXPECT_EQ(attachmentsOf(pid), 0);
        }
    }
    // Everything goes on: a workstation logs in and runs its script.
    QFile::remove(marker);
    auto p = start({QStringLiteral("-SCRIPT"), markerScript, QStringLiteral("-EXIT")});
    ASSERT_TRUE(p->waitForFinished(120000));
    EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().constData();
    EXPECT_TRUE(QFile::exists(marker));
}

}  // namespace
