// A price-list hand-over killed at each step that writes: the next run hands the
// dropped file to the script exactly once, neither lost nor doubled. And what
// one run tells, the next run of another process does not tell again.
#include "platform/os/IniFiles.h"
#include "support/PortableProgram.h"
#include "support/QStringPrint.h"
#include "support/StopPointRun.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A workstation whose settings point the price kind at a folder and a recording script,
// run by the runner program once per start.
class TradeExchangeRunnerTest : public kw::test::TempDirTest
{
protected:
    // The script records what it got, then waits sleepMs (so that a kill can also land
    // while it runs).
    void setUpWorkstation(int sleepMs)
    {
        program = kw::test::portableProgram(tmp.file(QStringLiteral("ws/prog")));
        folder = tmp.file(QStringLiteral("prices"));
        record = tmp.file(QStringLiteral("record.txt"));
        QDir().mkpath(folder);
        const QString script = tmp.write(
            QStringLiteral("record.pas"),
            QStringLiteral("var FileNameList: string;\nvar L: TStringList;\nbegin\n  L := TStringList.Create;\n"
                           "  if FileExists('%1') then L.LoadFromFile('%1');\n  L.Add(FileNameList);\n"
                           "  L.SaveToFile('%1');\n  L.Free;\n  Sleep(%2);\nend.\n")
                .arg(record)
                .arg(sleepMs)
                .toUtf8());
        TIniFile ini(tmp.file(QStringLiteral("ws/prog.ini")));
        ini.WriteString(QStringLiteral("integration"), QStringLiteral("integrationpricespath"), folder);
        ini.WriteInteger(QStringLiteral("integration"), QStringLiteral("integrationpricescommand"), 3);
        ini.WriteString(QStringLiteral("integration"), QStringLiteral("integrationpricesfilename"), script);
    }
    void start(QProcess &p, const QString &stopAt)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!stopAt.isEmpty())
            env.insert(QStringLiteral("KW_STOP_AT"), stopAt);
        p.setProcessEnvironment(env);
        p.start(kw::test::binaryDir() + QStringLiteral("/bin/trade_exchange_runner"), {program});
        ASSERT_TRUE(p.waitForStarted(30000));
    }
    // Runs the hand-over once; its standard error (where the runner, having no database,
    // writes the notifications) is kept in `stderrText`.
    void runToEnd()
    {
        QProcess p;
        start(p, QString());
        ASSERT_TRUE(p.waitForFinished(120000));
        stderrText = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), 0) << stderrText.toStdString();
    }
    QStringList records() const
    {
        QFile f(record);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).remove(u'\r').split(u'\n', Qt::SkipEmptyParts);
    }

    QString program, folder, record, stderrText;
};

class TradeExchangeKillTest : public TradeExchangeRunnerTest, public ::testing::WithParamInterface<const char *>
{
protected:
    void SetUp() override { setUpWorkstation(GetParam() == QByteArray("script") ? 60000 : 0); }
};

TEST_P(TradeExchangeKillTest, DroppedFileReachesTheScriptExactlyOnce)
{
    const QString step = QString::fromLatin1(GetParam());
    QFile f(folder + QStringLiteral("/price.csv"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("code;name;price\n");
    f.flush();
    // Written a minute ago: whole by its modification time.
    f.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
    f.close();

    QProcess p;
    start(p, step == QStringLiteral("script") ? QString() : step);
    if (step == QStringLiteral("script")) {
        // Killed while the script runs: it has the file already.
        QDeadlineTimer deadline(120000);
        while (records().isEmpty() && !deadline.hasExpired())
            QThread::msleep(20);
        kw::test::KillNow(p);
        p.waitForFinished(30000);
    } else {
        QByteArray err;
        const bool stopped = kw::test::KillAtStopPoint(p, step, err);
        if (!stopped) {
            kw::test::KillNow(p);
            p.waitForFinished(30000);
        }
        ASSERT_TRUE(stopped) << err.toStdString();
        EXPECT_TRUE(records().isEmpty());
    }
    runToEnd();
    runToEnd();
    EXPECT_EQ(records(), QStringList{folder + QStringLiteral("/price.csv")});
}

INSTANTIATE_TEST_SUITE_P(Steps, TradeExchangeKillTest,
                         ::testing::Values("trade-exchange-scanned", "trade-exchange-saved", "trade-exchange-starting",
                                           "script"));

// A file that is never handed over is told by the first run that finds it; a restarted
// program finding it still there (written again meanwhile) does not tell it again, and
// a new one gets its own notification.
TEST_F(TradeExchangeRunnerTest, ARefusedFileIsToldOnceAcrossRestarts)
{
    setUpWorkstation(0);
    const auto writeRaw = [](const QByteArray &path, const QByteArray &data) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << path.toStdString();
        ASSERT_EQ(::write(fd, data.constData(), size_t(data.size())), data.size());
        ::close(fd);
    };
    const QByteArray raw = QFile::encodeName(folder);
    writeRaw(raw + "/line\nbreak.csv", "a");
    writeRaw(raw + "/\xFF\xFE bad.csv", "a");
    const auto told = [this](const QString &name) {
        return int(stderrText.count("файл \"" + folder + "/" + name + "\" не передан"));
    };
    runToEnd();
    EXPECT_EQ(told("line%0Abreak.csv"), 1) << stderrText.toStdString();
    EXPECT_EQ(told("%FF%FE bad.csv"), 1) << stderrText.toStdString();

    writeRaw(raw + "/line\nbreak.csv", "written again");
    writeRaw(raw + "/\xFF\xFE bad.csv", "written again");
    writeRaw(raw + "/new\n.csv", "a");
    // Written a minute ago: whole by its modification time.
    QFile ok(folder + QStringLiteral("/ok.csv"));
    ASSERT_TRUE(ok.open(QIODevice::WriteOnly));
    ok.write("a");
    ok.flush();
    ok.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
    ok.close();
    runToEnd();
    EXPECT_EQ(told("line%0Abreak.csv"), 0) << stderrText.toStdString();
    EXPECT_EQ(told("%FF%FE bad.csv"), 0) << stderrText.toStdString();
    EXPECT_EQ(told("new%0A.csv"), 1) << stderrText.toStdString();
    EXPECT_EQ(records(), QStringList{folder + QStringLiteral("/ok.csv")});
}

}  // namespace
