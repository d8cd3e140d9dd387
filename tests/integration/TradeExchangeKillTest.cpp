// A price-list hand-over killed at each step that writes: the next run hands the
// dropped file to the script exactly once, neither lost nor doubled.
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

namespace {

class TradeExchangeKillTest : public kw::test::TempDirTest, public ::testing::WithParamInterface<const char *>
{
protected:
    void SetUp() override
    {
        program = kw::test::portableProgram(tmp.file(QStringLiteral("ws/prog")));
        folder = tmp.file(QStringLiteral("prices"));
        record = tmp.file(QStringLiteral("record.txt"));
        QDir().mkpath(folder);
        // The script records what it got, then waits a little so that the
        // kill can also land while it runs.
        const QString script = tmp.write(
            QStringLiteral("record.pas"),
            QStringLiteral("var FileNameList: string;\nvar L: TStringList;\nbegin\n  L := TStringList.Create;\n"
                           "  if FileExists('%1') then L.LoadFromFile('%1');\n  L.Add(FileNameList);\n"
                           "  L.SaveToFile('%1');\n  L.Free;\n  Sleep(%2);\nend.\n")
                .arg(record)
                .arg(GetParam() == QByteArray("script") ? 60000 : 0)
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
    void runToEnd()
    {
        QProcess p;
        start(p, QString());
        ASSERT_TRUE(p.waitForFinished(120000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }
    QStringList records() const
    {
        QFile f(record);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).remove(u'\r').split(u'\n', Qt::SkipEmptyParts);
    }

    QString program, folder, record;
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

}  // namespace
