// Timers, folder watchers and robots of the data module: real inotify in temp
// folders, the deferred-call queue on an injected clock, recording hooks.
#include "DMTestSupport.h"

#include "app/tmDBTimersUnit.h"
#include "core/ActiveProcessUnit.h"
#include "core/kwShowHintUnit.h"
#include "core/kwZIPUnit.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/os/FolderWatcher.h"
#include "platform/widgets/Dialogs.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QMap>
#include <QFile>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace apptest;
using kw::Variant;

namespace {

// What the outgoing-mail hook was handed, kept so that a test can unpack the archive after the
// robot's run is over.
struct Message
{
    qint64 recipient;
    QString subject, body, attachmentName;
    QByteArray attachment;
};

struct ScriptCall
{
    QString file;
    QVariantMap vars;
};

// Creates the missing folders above the file and replaces what it held. The file is closed on
// return, so the robots meet it complete. A failed open leaves this helper through ASSERT_TRUE,
// which is why it returns nothing.
void writeFile(const QString &path, const QByteArray &data = "data")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(data);
}

// Gives empty data for a file that is missing or cannot be opened, the same as for an empty file.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Collects the texts of the alerts now on the stack; places that hold none are skipped. CloseHints
// before a step makes the list speak for that step alone.
QStringList alertTexts()
{
    QStringList texts;
    for (int i = 0; i < AlertStack().Count(); ++i)
        if (TDesktopAlert *a = AlertStack().Item(i))
            texts << a->MessageText();
    return texts;
}

}  // namespace

// Puts the robots on controlled ground: a queue that runs when told to, on the clockMs clock, and
// hooks that record hand-overs instead of carrying them out. Settings are made first, then
// CheckTimerProperties arms watchers and timers; a change queues a call, and running the queue
// brings it to a hook.
class RobotsTest : public DMTest
{
protected:
    void SetUp() override
    {
        DMTest::SetUp();
        ClearProcessStack();
        // With the queue's own timer off, queued calls wait for RunProcessStack, so the counts of
        // entries and calls in the tests do not depend on real time.
        SetProcessStackTimerEnabled(false);
        // The clock reads the fixture's member through this, so TearDown puts an empty function in
        // its place before the fixture goes.
        SetProcessStackClock([this] { return clockMs; });
        CloseHints();
        // Seconds: a folder change becomes due 5000 ms after it is seen. The steps of 4999 and
        // 5001 ms in the tests are built on this value.
        AppIniFile()->SetScanDirsDelay(5);
        TDMHooks::DoSyncPrice = [this] { ++priceCalls; };
        TDMHooks::RunActiveScriptFile = [this](const QString &f, const QVariantMap &v) { activeCalls.push_back({f, v}); };
        TDMHooks::RunEngineScriptFile = [this](const QString &f, const QVariantMap &v) { engineCalls.push_back({f, v}); };
        // A failing store throws before anything is recorded. Otherwise the message is recorded
        // first and whileStoring runs after it, so a file changed there cannot alter the copy
        // already taken.
        TDMHooks::SaveOutgoingMessage = [this](qint64 id, const QString &s, const QString &b, const QString &n,
                                               const QByteArray &a) {
            if (failSave)
                throw kw::Exception(QStringLiteral("Исходящая почта недоступна"));
            messages.push_back({id, s, b, n, a});
            if (whileStoring)
                whileStoring();
        };
    }
    void TearDown() override
    {
        // The data module goes first, while the clocks and hooks its timers and watchers may call
        // are still in place.
        dm.reset();
        ClearProcessStack();
        SetProcessStackClock({});
        SetRobotsClock({});
        TDMHooks::DoSyncPrice = {};
        TDMHooks::RunActiveScriptFile = {};
        TDMHooks::RunEngineScriptFile = {};
        TDMHooks::SaveOutgoingMessage = {};
        TDMHooks::RoboDispatchMail = {};
        TDMHooks::SyncTrade = {};
        CloseHints();
        DMTest::TearDown();
    }

    // Lets the watchers deliver their events until the queue holds Count entries.
    void waitForQueue(int Count)
    {
        // The watchers' events come through Qt's event loop, so it has to be run here. The 30
        // seconds only bound a failing run: the loop ends as soon as enough entries are queued.
        QDeadlineTimer deadline(30000);
        while (ProcessStackCount() < Count && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(2);
        }
        ASSERT_GE(ProcessStackCount(), Count);
    }
    // Moves the clock on and fires what is due.
    void advance(qint64 ms)
    {
        // Callers step one millisecond past a delay, 5001 for 5000, and so do not depend on
        // whether an entry is due at the exact moment.
        clockMs += ms;
        RunProcessStack();
    }
    // The subject is compared whole, with its leading space and the space after the colon; two of
    // the subjects in use differ in the leading space alone.
    qint64 notifyRows(const QString &subject)
    {
        return count("select count(*) from notify_logs where subject = ?", {subject});
    }
    // Saves the folder list the way the program does, through a dataset and SaveAutoScanDirIni, so
    // it must be called before CheckTimerProperties reads it. A row's place in the argument is its
    // record number, also for rows that are not scanned. The commands used are 1 for a program, 2
    // and 3 for the two kinds of script.
    void setList(const QList<std::tuple<QString, QString, int, QString>> &rows)
    {
        TClientDataSet list;
        CreateAutoScanDirFields(list);
        list.CreateDataSet();
        for (const auto &[dir, alias, command, file] : rows) {
            list.Append();
            list.FieldByName("DirName").setAsString(dir);
            list.FieldByName("AliasName").setAsString(alias);
            list.FieldByName("DirCommand").setAsInteger(command);
            list.FieldByName("DirFileName").setAsString(file);
            list.Post();
        }
        TDM probe;
        probe.SaveAutoScanDirIni(&list);
    }

    qint64 clockMs = 1000000;
    int priceCalls = 0;
    bool failSave = false;
    std::function<void()> whileStoring;  // runs once the message is stored
    std::vector<Message> messages;
    std::vector<ScriptCall> activeCalls, engineCalls;
};

TEST_F(RobotsTest, TimerIntervalsFollowTheSettings)
{
    // Settings are in minutes, timers in milliseconds: 10 gives 600000. Zero and negative values
    // leave a timer stopped, and full integration also needs a command. 35791 minutes, 2147460000
    // ms, is the most that fits a 32-bit int; 35792 would make 2147520000, so larger settings are
    // held at 35791.
    struct Case
    {
        int mail, package, fullPeriod, fullCommand, reconnect;
        int mailMs, packageMs, fullMs, reconnectMs;
    } cases[] = {
        {0, 10, 30, 0, 0, 0, 600000, 0, 0},
        {-5, -1, 30, 2, 15, 0, 0, 1800000, 900000},
        {1, 0, 0, 2, -3, 60000, 0, 0, 0},
        {40000, 35791, 35792, 1, 1, 35791 * 60000, 35791 * 60000, 35791 * 60000, 60000},
    };
    TDM &d = connectDM();
    // One module goes through all the rows, so timers have to stop and start again as the settings
    // change, not just be set up once: the package timer runs, stops and runs again.
    for (const Case &c : cases) {
        AppIniFile()->SetMailCheckInterval(c.mail);
        AppIniFile()->SetAutoPackageInterval(c.package);
        AppIniFile()->SetFullIntegrationPeriod(c.fullPeriod);
        AppIniFile()->SetFullIntegrationCommand(c.fullCommand);
        AppIniFile()->SetReconnectInterval(c.reconnect);
        d.CheckTimerProperties();
        TDMRobots *r = d.Robots();
        const std::pair<QTimer *, int> expected[] = {{r->TimerRobot, c.mailMs},
                                                     {r->TimerRobot2, c.packageMs},
                                                     {r->TimerFullIntegration, c.fullMs},
                                                     {r->TimerReconnectInterval, c.reconnectMs}};
        for (const auto &[timer, ms] : expected) {
            EXPECT_EQ(timer->isActive(), ms > 0) << c.mail << " " << c.package << " " << c.fullPeriod;
            if (ms > 0) {
                EXPECT_EQ(timer->interval(), ms);
            }
        }
        // The check for a new day hangs on none of these settings and is due each minute.
        EXPECT_TRUE(r->TimerNewDayCheck->isActive());
        EXPECT_EQ(r->TimerNewDayCheck->interval(), 60000);
    }
}

TEST_F(RobotsTest, FullIntegrationRunsInsideItsWindow)
{
    // A window whose start is later than its end runs over midnight: 22:00 to 06:00 holds 23:30
    // and 05:00 but not 12:00. An empty bound leaves that side open, and an unreadable start does
    // not lift the end at 10:00.
    struct Case
    {
        const char *first, *last, *now;
        bool runs;
    } cases[] = {
        {"22:00", "06:00", "23:30", true}, {"22:00", "06:00", "05:00", true}, {"22:00", "06:00", "12:00", false},
        {"08:00", "20:00", "12:00", true}, {"08:00", "20:00", "23:30", false}, {"08:00", "20:00", "05:00", false},
        {"", "", "03:00", true},           {"", "", "15:00", true},           {"", "10:00", "09:00", true},
        {"", "10:00", "11:00", false},     {"бред", "10:00", "11:00", false}, {"20:00", "", "21:00", true},
        {"20:00", "", "12:00", false},
    };
    std::vector<std::tuple<bool, bool, bool>> calls;
    TDMHooks::SyncTrade = [&](bool dialog, bool to, bool from) {
        calls.emplace_back(dialog, to, from);
        return QString();
    };
    TDM &d = connectDM();
    for (const Case &c : cases) {
        AppIniFile()->SetFullIntegrationFirstTimePeriod(QString::fromUtf8(c.first));
        AppIniFile()->SetFullIntegrationLastTimePeriod(QString::fromUtf8(c.last));
        const TDateTime now = TDateTime::compose(TDateTime::encodeDate(2026, 3, 2),
                                                 TDateTime::fromQTime(QTime::fromString(c.now, "hh:mm")));
        SetRobotsClock([now] { return now; });
        calls.clear();
        // The timer's handler is called directly, with no waiting for the real interval; the
        // settings and the clock above decide whether it goes on to SyncTrade.
        d.Robots()->TimerFullIntegrationTimer();
        EXPECT_EQ(calls.size(), c.runs ? 1u : 0u) << c.first << "-" << c.last << " at " << c.now;
        if (!calls.empty()) {
            EXPECT_EQ(calls[0], std::make_tuple(false, true, true));
        }
    }
}

TEST_F(RobotsTest, BusyTimersQueueThemselvesAndEmptyRobotsAreReportedOnce)
{
    int mailRuns = 0;
    TDM &d = connectDM();
    {
        // While this object lives a long operation counts as running. Each call of the handler
        // then queues an entry of its own; the two are not merged, which is why two mail runs
        // follow once the block ends.
        TActiveProcess busy;
        d.Robots()->TimerRobotTimer();
        d.Robots()->TimerRobotTimer();
        EXPECT_EQ(ProcessStackCount(), 2);
        TDMHooks::RoboDispatchMail = [&] {
            // The run itself is counted as the active process; the one from the block around this
            // hook is gone by then.
            EXPECT_EQ(TActiveProcess::Count(), 1);
            ++mailRuns;
        };
        advance(1);
        EXPECT_EQ(mailRuns, 0);
    }
    advance(1);
    EXPECT_EQ(mailRuns, 2);

    // Without the mail part the robot leaves one note per run.
    TDMHooks::RoboDispatchMail = {};
    // Two calls of the handler and a single row: the note is given once in a run of the program,
    // not once a call.
    d.Robots()->TimerRobotTimer();
    d.Robots()->TimerRobotTimer();
    EXPECT_EQ(count("select count(*) from notify_logs where msg like '%Почтовый робот%'"), 1);
}

// The robot's errors become a notification and a line for the unattended reporter
// (standard error and the start-up log), which stays when the notification cannot be
// stored because the connection went with the build.
TEST_F(RobotsTest, PackageRobotStoresTheGeneratorsErrors)
{
    // Closing the connection from inside the build is how the second call gets into the state
    // where the notification has no place to go.
    bool dropConnection = false;
    TDMHooks::GenerateDataForSubscribers = [&dropConnection](QStringList &errors, const std::function<void(int)> &) {
        errors << "Подписчик 1: нет адреса" << "Подписчик 2: нет ключа";
        if (dropConnection)
            DM->DB->close();
        return 0;
    };
    QStringList reported;
    // The reporter is global and writes to a local list, so it is taken out again before the test
    // ends.
    kw::widgets::setUnattendedReporter([&reported](const QString &line, bool) { reported << line; });
    AppIniFile()->SetAutoPackageInterval(10);
    TDM &d = connectDM();
    d.CheckTimerProperties();
    // The reported line joins the errors with a line break and has none at its end, while the
    // stored message ends with one.
    const QString line = QStringLiteral("Робот создания пакетов: в ходе выполнения появились ошибки: "
                                        "Подписчик 1: нет адреса\r\nПодписчик 2: нет ключа");
    const char *stored = "select count(*) from notify_logs where sender = 'В ходе выполнения появились ошибки: '";
    d.Robots()->TimerRobot2Timer();
    EXPECT_EQ(value(*other, "select msg from notify_logs where sender = 'В ходе выполнения появились ошибки: '")
                  .toString(),
              "Подписчик 1: нет адреса\r\nПодписчик 2: нет ключа\r\n");
    EXPECT_EQ(reported, QStringList{line});
    EXPECT_TRUE(d.Robots()->TimerRobot2->isActive());

    dropConnection = true;
    // With the connection gone no second row appears, yet the line is reported again: the report
    // does not hang on the store.
    d.Robots()->TimerRobot2Timer();
    EXPECT_EQ(count(stored), 1);
    EXPECT_EQ(reported, (QStringList{line, line}));
    kw::widgets::setUnattendedReporter(nullptr);
    d.DB->open();
}

TEST_F(RobotsTest, PriceFolderChangesQueueHandOversAfterTheDelay)
{
    const QString prices = tmp.file("in/prices");
    // The switch, the folder and the command arm the watcher together.
    // EachWatcherReportsItsOwnSetUpFailure takes one of them away from each of three watchers.
    AppIniFile()->SetIntegrationPricesCheckExists(true);
    AppIniFile()->SetIntegrationpricesPath(prices);
    AppIniFile()->SetIntegrationPricesCommand(1);
    TDM &d = connectDM();
    d.CheckTimerProperties();
    EXPECT_TRUE(QFileInfo(prices).isDir());
    // The initial hand-over is queued at once.
    advance(1);
    EXPECT_EQ(priceCalls, 1);

    writeFile(prices + "/p1.txt");
    waitForQueue(1);
    // 4999 ms is one short of the delay; with the next 2 ms the change is 5001 ms old and goes
    // out.
    advance(4999);
    EXPECT_EQ(priceCalls, 1);
    advance(2);
    EXPECT_EQ(priceCalls, 2);

    // Three separate writes give three calls, none while a long operation runs.
    for (int i = 0; i < 3; ++i) {
        // Waiting after each write keeps the changes apart; written in one go they could reach the
        // watcher as one report.
        writeFile(prices + QStringLiteral("/n%1.txt").arg(i));
        waitForQueue(i + 1);
    }
    {
        TActiveProcess busy;
        // The delay is long over, but a running operation holds the calls back. They stay queued,
        // so the later RunProcessStack needs no step of the clock: 2 + 3 = 5.
        advance(10000);
        EXPECT_EQ(priceCalls, 2);
    }
    RunProcessStack();
    EXPECT_EQ(priceCalls, 5);

    // A folder that cannot be made: the watcher's note, the others keep working.
    writeFile(tmp.file("blocker"));
    // The parent here is a plain file, so no folder can be made below it, whatever rights the user
    // has.
    AppIniFile()->SetIntegrationpricesPath(tmp.file("blocker/prices"));
    AppIniFile()->SetIntegrationInvoiceWHSCheckExists(true);
    AppIniFile()->SetIntegrationInvoiceWHSPath(tmp.file("in/invoices"));
    AppIniFile()->SetIntegrationInvoiceWHSCommand(1);
    d.CheckTimerProperties();
    EXPECT_EQ(notifyRows(" Ошибка при инициализации обработчика каталога прайс-листов: "), 1);
    EXPECT_FALSE(d.Robots()->Watcher(TDMRobots::wkPrices)->Active());
    EXPECT_TRUE(d.Robots()->Watcher(TDMRobots::wkInvoiceWHS)->Active());
}

TEST_F(RobotsTest, ListedFolderRunsItsCommandOncePerBatch)
{
    // A small program on PATH that appends a line to a marker file.
    const QString bin = tmp.file("bin");
    QDir().mkpath(bin);
    const QString marker = tmp.file("marker.txt");
    writeFile(bin + "/kw-scan-marker", "#!/bin/sh\necho run >> \"$1\"\n");
    QFile::setPermissions(bin + "/kw-scan-marker", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // PATH belongs to the whole test process, so the old value is kept and put back at the end;
    // the new folder goes in front to be searched first.
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin) + ":" + oldPath);
    auto markerLines = [&] {
        QFile f(marker);
        return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
    };
    auto waitMarker = [&](int n) {
        // The command runs as a process of its own: on a busy machine it may take a while.
        QDeadlineTimer deadline(30000);
        while (markerLines() < n && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(2);
        }
        return markerLines();
    };

    const QString folder = tmp.file("scan/one");
    setList({{folder, "Один", 1, "kw-scan-marker " + marker}});
    writeFile(folder + "/a.txt");
    writeFile(folder + "/b.txt");
    TDM &d = connectDM();
    d.CheckTimerProperties();
    ASSERT_EQ(d.Robots()->ScanItems().size(), 1u);
    // Two files wait in the folder and the command runs once for both. The argument is an index
    // into ScanItems, not a file or record number.
    d.Robots()->RunAutoScanDir(0);
    EXPECT_EQ(waitMarker(1), 1);
    // Nothing new: no run. Then one new file: one more run.
    d.Robots()->RunAutoScanDir(0);
    writeFile(folder + "/c.txt");
    d.Robots()->RunAutoScanDir(0);
    EXPECT_EQ(waitMarker(2), 2);
    // The state file is what keeps a file from being handed on twice; after the two runs it holds
    // one line each for a, b and c.
    const QSet<QString> state = ReadScanState(d.Robots()->ScanItems()[0].StateFile);
    EXPECT_EQ(state.size(), 3);
    qputenv("PATH", oldPath);
}

TEST_F(RobotsTest, ScriptCommandsGetTheirOwnRecordsSettings)
{
    // An earlier entry without a folder must not shift the commands.
    const QString a = tmp.file("scan/a"), b = tmp.file("scan/b");
    // The first row has no folder and is left out of the scan, so index 0 means record 1 and index
    // 1 means record 2. Taking the index for the record number would run the wrong command.
    setList({{"", "Пустой", 1, "nothing"}, {a, "Папка А", 3, "\"a.pas\""}, {b, "Папка Б", 2, "b.js"}});
    TDM &d = connectDM();
    d.CheckTimerProperties();
    ASSERT_EQ(d.Robots()->ScanItems().size(), 2u);
    writeFile(b + "/x.txt");
    writeFile(b + "/y.txt");
    d.Robots()->RunAutoScanDir(1);
    ASSERT_EQ(activeCalls.size(), 1u);
    EXPECT_TRUE(engineCalls.empty());
    EXPECT_EQ(activeCalls[0].file, "b.js");
    EXPECT_EQ(activeCalls[0].vars.value("AliasName").toString(), "Папка Б");
    EXPECT_EQ(activeCalls[0].vars.value("DirName").toString(), QDir::cleanPath(b) + "/");
    // The files of one call are joined with semicolons, and DirName ends with a slash.
    EXPECT_EQ(activeCalls[0].vars.value("FileNameList").toString(),
              QDir::cleanPath(b) + "/x.txt;" + QDir::cleanPath(b) + "/y.txt");

    writeFile(a + "/z.txt");
    d.Robots()->RunAutoScanDir(0);
    ASSERT_EQ(engineCalls.size(), 1u);
    // Command 3 goes to the engine hook and command 2 to the active one; the quotes around the
    // file name in the list are taken off.
    EXPECT_EQ(engineCalls[0].file, "a.pas");
    EXPECT_EQ(engineCalls[0].vars.value("AliasName").toString(), "Папка А");

    // A failing script: the folder's note; its file is not handed on again.
    TDMHooks::RunEngineScriptFile = [](const QString &f, const QVariantMap &) {
        throw kw::Exception("Скрипт " + f + " не найден.");
    };
    writeFile(a + "/w.txt");
    d.Robots()->RunAutoScanDir(0);
    EXPECT_EQ(notifyRows("Ошибка при работе с каталогом: "), 1);
    // The record takes the file in even after a failure, so there is nothing for this pass to do
    // and the row count stays at 1.
    d.Robots()->RunAutoScanDir(0);
    EXPECT_EQ(notifyRows("Ошибка при работе с каталогом: "), 1);
}

TEST_F(RobotsTest, BusyFilesAndOtherFoldersWaitForLaterCalls)
{
    const QString folder = tmp.file("scan/busy");
    setList({{folder, "", 2, "s.js"}});
    writeFile(folder + "/one/a.txt");
    writeFile(folder + "/two/b.txt");
    writeFile(folder + "/two/locked.txt");
    TDM &d = connectDM();
    d.CheckTimerProperties();
    // Setting up the watchers queues first calls of its own; dropping them lets the counts below
    // start from zero.
    ClearProcessStack();

    QFile held(folder + "/two/locked.txt");
    ASSERT_TRUE(held.open(QIODevice::ReadWrite));
    // A flock belongs to the open file description, so an attempt through another open of the same
    // file is refused even within one process. Closing the file gives the lock up.
    ASSERT_EQ(::flock(held.handle(), LOCK_EX | LOCK_NB), 0);

    // Files in two sub-folders: two calls, one per folder.
    d.Robots()->RunAutoScanDir(0);
    ASSERT_EQ(activeCalls.size(), 1u);
    EXPECT_EQ(activeCalls[0].vars.value("FileNameList").toString(), QDir::cleanPath(folder) + "/one/a.txt");
    EXPECT_EQ(ProcessStackCount(), 1);
    advance(5001);
    ASSERT_EQ(activeCalls.size(), 2u);
    // b.txt goes without waiting for its locked neighbour; the entry left on the queue is for that
    // one.
    EXPECT_EQ(activeCalls[1].vars.value("FileNameList").toString(), QDir::cleanPath(folder) + "/two/b.txt");
    // The locked file waits.
    EXPECT_EQ(ProcessStackCount(), 1);
    advance(5001);
    EXPECT_EQ(activeCalls.size(), 2u);
    held.close();
    advance(5001);
    ASSERT_EQ(activeCalls.size(), 3u);
    EXPECT_EQ(activeCalls[2].vars.value("FileNameList").toString(), QDir::cleanPath(folder) + "/two/locked.txt");
    EXPECT_EQ(ProcessStackCount(), 0);
}

// A file (or a folder) whose name is not UTF-8, as a shared folder gives names in a
// Windows code page, has no text the folder's command could open it by: it is named once
// (notification row, alert, a line of the scanned folders' log) with its bytes as %XX and
// left where it is, keeps nothing waiting, and later files go through; a restarted
// program does not name it again.
TEST_F(RobotsTest, ListedFolderNamesANameThatIsNotUtf8OnceAndLeavesItInPlace)
{
    const QString folder = QDir::cleanPath(tmp.file("scan/one"));
    setList({{folder, "Один", 2, "s.js"}});
    QDir().mkpath(folder);
    // 0xFF and 0xFE cannot occur in UTF-8. The names are made as raw bytes and used with the POSIX
    // calls, because a QString could not carry them unchanged.
    const QByteArray badFile = QFile::encodeName(folder) + "/\xff\xfe scan.csv";
    const QByteArray badDir = QFile::encodeName(folder) + "/\xc4\xee\xea";  // "Док" in cp1251
    // This file lies in the folder with the unreadable name. Only the folder is reported, so the
    // notice counts 2 entries for the 3 names made here.
    const QByteArray inner = badDir + QByteArray("/inner.csv");
    ASSERT_EQ(::mkdir(badDir.constData(), 0700), 0);
    for (const QByteArray &name : {badFile, inner}) {
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "rows", 4), 4);
        ::close(fd);
    }
    writeFile(folder + "/a.csv");
    // Used for the first start and the restart alike; clearing the queue leaves the runs to the
    // test.
    const auto start = [&]() -> TDM & {
        TDM &d = connectDM();
        d.CheckTimerProperties();
        ClearProcessStack();
        return d;
    };
    const auto notices = [&] {
        // Firebird's list() joins the messages into one text, which is split at the same sign; no
        // row at all gives an empty list.
        const QString all = value(*other, "select list(msg, '|') from notify_logs where subject = "
                                          "'Ошибка при работе с каталогом: '")
                                .toString();
        return all.isEmpty() ? QStringList() : all.split(u'|');
    };
    const auto logLines = [] { return QString::fromUtf8(readFile(ScanDirsLogFile())).split("\r\n", Qt::SkipEmptyParts); };

    start().Robots()->RunAutoScanDir(0);
    ASSERT_EQ(activeCalls.size(), 1u);
    EXPECT_EQ(activeCalls[0].vars.value("FileNameList").toString(), folder + "/a.csv");
    EXPECT_EQ(ProcessStackCount(), 0) << "a name that is not UTF-8 is no busy file";
    const QStringList named = notices();
    ASSERT_EQ(named.size(), 1);
    EXPECT_TRUE(named[0].startsWith(QStringLiteral("Из каталога \"%1\" не передано файлов: 2 ").arg(folder)))
        << named[0].toStdString();
    EXPECT_EQ(named[0].count(folder + QStringLiteral("/%FF%FE scan.csv (имя не в кодировке UTF-8)")), 1)
        << named[0].toStdString();
    EXPECT_EQ(named[0].count(folder + QStringLiteral("/%C4%EE%EA (имя не в кодировке UTF-8)")), 1)
        << named[0].toStdString();
    EXPECT_EQ(alertTexts().filter(folder + "/%FF%FE scan.csv").size(), 1) << alertTexts().join('|').toStdString();
    ASSERT_EQ(logLines().size(), 1);
    // The log line may have something before the text, but must end with the message of the
    // notification row.
    EXPECT_TRUE(logLines()[0].endsWith(named[0])) << logLines()[0].toStdString();

    // Later files go through; nothing is named again, in this run or the next.
    for (int i = 0; i < 3; ++i) {
        writeFile(folder + QStringLiteral("/later%1.csv").arg(i));
        dm->Robots()->RunAutoScanDir(0);
    }
    EXPECT_EQ(activeCalls.size(), 4u);
    dm.reset();
    // Letting go of the module and the settings object makes the next start read everything from
    // disk, as a restarted program does.
    FreeAppIniFile();
    writeFile(folder + "/after-restart.csv");
    start().Robots()->RunAutoScanDir(0);
    ASSERT_EQ(activeCalls.size(), 5u);
    EXPECT_EQ(activeCalls[4].vars.value("FileNameList").toString(), folder + "/after-restart.csv");
    EXPECT_EQ(notices().size(), 1);
    EXPECT_EQ(logLines().size(), 1);
    EXPECT_EQ(::access(badFile.constData(), F_OK), 0);
    EXPECT_EQ(::access(inner.constData(), F_OK), 0);
    EXPECT_EQ(ProcessStackCount(), 0);
}

TEST_F(RobotsTest, AutoMailFolderSendsFilesToTheSubscriberOfItsCode)
{
    // The id lies above 4294967295, so the message can only match if all 64 bits are carried
    // through.
    exec(*other, "insert into org (id, name) values (5000000001, 'Аптека 1')");
    exec(*other, "insert into subscriber (id, name, tolmar_mail, subscriber_type) values (5000000001, 'Аптека 1', "
                 "'a1@kavit.ru', 1)");
    exec(*other, "insert into subscriber_codes (id_subscriber, code) values (5000000001, 'A1')");
    const QString root = tmp.file("automail");
    AppIniFile()->SetStdScanDir(root);
    AppIniFile()->SetIntegrationFileSettleTime(0);  // whole files: below
    TDM &d = connectDM();
    d.CheckTimerProperties();
    ASSERT_EQ(d.Robots()->ScanItems().size(), 1u);
    const QString top = QDir::cleanPath(root);

    // The first folder below the root is the subscriber's code, matched without regard to case,
    // and is left out of the name in the archive: A1/sub/f.txt becomes sub/f.txt. A file in the
    // root goes to the default subscriber if one is set, or with recipient 0 when the server
    // switch is on; with neither it stays where it is.
    struct Case
    {
        const char *file;
        qint64 defaultSubscriber;
        bool useServer, failSave;
        qint64 recipient;     // -1: nothing sent
        const char *entry;    // name inside the archive
        const char *warning;  // alert text when nothing is sent
    } cases[] = {
        {"A1/sub/f.txt", 0, false, false, 5000000001, "sub/f.txt", nullptr},
        {"a1/g.txt", 0, false, false, 5000000001, "g.txt", nullptr},
        {"ZZ/h.txt", 0, false, false, -1, nullptr, "Не могу найти подписчика с кодом \"ZZ\""},
        {"A1/keep.txt", 0, false, true, -1, nullptr, nullptr},
        {"root1.txt", 0, false, false, -1, nullptr, "Не указан подписчик по умолчанию"},
        {"root2.txt", 0, true, false, 0, "root2.txt", nullptr},
        {"root3.txt", 5000000001, false, false, 5000000001, "root3.txt", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // Each case must meet its own file and no other, or the count of messages would say
        // nothing about it.
        for (const QString &f : QDir(top).entryList(QDir::Files))
            QFile::remove(top + "/" + f);
        CloseHints();
        messages.clear();
        AppIniFile()->SetStdScanSubscriber(c.defaultSubscriber);
        AppIniFile()->SetStdScanUseTolmarServer(c.useServer);
        failSave = c.failSave;
        const QString path = top + "/" + QString::fromUtf8(c.file);
        writeFile(path, "payload");
        // A fresh change, as the watcher would report it.
        Q_EMIT d.Robots()->AutoScanWatcher()->changed(0);
        // The report has queued a call of its own; it is dropped because the handler is called
        // directly in the next line.
        ClearProcessStack();
        d.Robots()->RunStdAutoScanDir(0);
        if (c.recipient < 0) {
            EXPECT_TRUE(messages.empty());
            EXPECT_TRUE(QFile::exists(path));
            // An unsent file must not enter the state: it would then count as done and not be
            // tried again.
            EXPECT_FALSE(ReadScanState(d.Robots()->ScanItems()[0].StateFile).contains(ScanStateLine(path)));
            if (c.warning) {
                EXPECT_TRUE(alertTexts().contains(QString::fromUtf8(c.warning))) << alertTexts().join('|').toStdString();
            }
            if (c.failSave) {
                EXPECT_GE(notifyRows("Ошибка при работе с каталогом: "), 1);
            }
            QFile::remove(path);
            continue;
        }
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].recipient, c.recipient);
        EXPECT_EQ(messages[0].subject, "auto_mail");
        EXPECT_EQ(messages[0].attachmentName, "auto_mail_file.zip");
        EXPECT_EQ(messages[0].body.trimmed(), path);
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_TRUE(alertTexts().contains("Пакет сохранен в исходящей почте"));
        QBuffer zip(&messages[0].attachment);
        zip.open(QIODevice::ReadOnly);
        const QString out = tmp.file(QStringLiteral("unzip-%1").arg(QString::fromUtf8(c.file).replace('/', '_')));
        QDir().mkpath(out);
        ZipExtractEx(QString(), &zip, out, atZip);
        QFile extracted(out + "/" + QString::fromUtf8(c.entry));
        ASSERT_TRUE(extracted.open(QIODevice::ReadOnly));
        EXPECT_EQ(extracted.readAll(), "payload");
    }
}

TEST_F(RobotsTest, DamagedListIsReportedAndKept)
{
    writeFile(AutoScanDirFileName(), "<DATAPACKET><broken");
    TDM &d = connectDM();
    TClientDataSet list;
    d.GetAutoScanDirIni(&list);
    EXPECT_TRUE(list.Active());
    // The caller still gets an open, empty dataset with its fields and can go on.
    EXPECT_EQ(list.RecordCount(), 0);
    ASSERT_TRUE(list.FindField("DirFileName"));
    const QStringList texts = alertTexts();
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts[0].startsWith("Ошибка при просмотре настроек параметров сканирования каталогов: \r"));
    QFile f(AutoScanDirFileName());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The damaged file must be left byte for byte, so that its content is not lost to an empty
    // list.
    EXPECT_EQ(f.readAll(), "<DATAPACKET><broken");

    // No list at all: an empty one is created and saved.
    QFile::remove(AutoScanDirFileName());
    TClientDataSet fresh;
    d.GetAutoScanDirIni(&fresh);
    EXPECT_EQ(fresh.RecordCount(), 0);
    EXPECT_TRUE(QFile::exists(AutoScanDirFileName()));
    // The list names programs to run, so nobody but its owner may write to it.
    EXPECT_EQ((QFileInfo(AutoScanDirFileName()).permissions() & (QFile::WriteGroup | QFile::WriteOther)).toInt(), 0);
}

TEST_F(RobotsTest, NewDayRecordsItsChangeNumberOnce)
{
    TDM::Today = [] { return TDateTime::encodeDate(2026, 3, 2); };
    exec(*other, "insert into mail_messages (id, folder_type, processed) values (1, 2, current_date - 400)");
    TDM &d = connectDM();
    d.CheckTimerProperties();
    // Clears the marks made up to here, so that one found below comes from the change of day.
    exec(*other, "update mail_messages set deleted = null");
    const qint64 before = count("select count(*) from sid_date");
    d.Robots()->TimerNewDayCheckTimer();
    EXPECT_EQ(count("select count(*) from sid_date"), before);

    TDM::Today = [] { return TDateTime::encodeDate(2026, 3, 3); };
    d.Robots()->TimerNewDayCheckTimer();
    d.Robots()->TimerNewDayCheckTimer();
    // The row carries the day that ended, 2 March, and the second call finds the new date already
    // remembered, so there is one row.
    EXPECT_EQ(count("select count(*) from sid_date where sdate = '2026-03-02'"), 1);
    EXPECT_EQ(count("select count(*) from mail_messages where deleted is not null"), 1);
    EXPECT_EQ(d.Robots()->RememberedDate(), TDateTime::encodeDate(2026, 3, 3));

    // A failure: the alert, and the day counts as seen.
    TDM::Today = [] { return TDateTime::encodeDate(2026, 3, 4); };
    d.DB->close();
    d.Robots()->TimerNewDayCheckTimer();
    const QStringList texts = alertTexts();
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts[0].startsWith("Ошибка при смене даты: "));
    // The date moves on in spite of the failure, so the next check does not raise the same alert.
    EXPECT_EQ(d.Robots()->RememberedDate(), TDateTime::encodeDate(2026, 3, 4));
}

TEST_F(RobotsTest, ReconnectRerunsTheAfterConnectStepsUnlessALockIsHeld)
{
    qint64 user = 7;
    // The id is read at the time of the call, so a changed value reaches the session only when the
    // after-connect steps run again.
    TDMHooks::UserDBID = [&] { return user; };
    TDM &d = connectDM();
    auto sessionUser = [&] {
        return d.QueryValue("select rdb$get_context('USER_SESSION', 'ID_DB_USER') from rdb$database").toString();
    };
    EXPECT_EQ(sessionUser(), "7");
    user = 8;
    d.Robots()->TimerReconnectIntervalTimer();
    EXPECT_TRUE(d.DB->connected());
    EXPECT_EQ(sessionUser(), "8");

    // A named lock of this workstation: the turn is skipped.
    user = 9;
    QObject holder(&d);
    // A child object of the module with such a name stands for a held lock; taking away its parent
    // gives the lock up.
    holder.setObjectName("LOCKERS-checkmail");
    d.Robots()->TimerReconnectIntervalTimer();
    EXPECT_EQ(sessionUser(), "8");
    holder.setParent(nullptr);
    {
        TActiveProcess busy;
        d.Robots()->TimerReconnectIntervalTimer();
    }
    EXPECT_EQ(sessionUser(), "8");
    // A busy reconnect is dropped, not queued as the mail timer is.
    EXPECT_EQ(ProcessStackCount(), 0);
}

TEST(FindNewFiles, TakesTheFirstFolderAndLeavesTheRest)
{
    // A line is the path, a question mark and the file's stamp; a recorded file whose stamp
    // differs counts as new.
    const QStringList listing = {"/r/a/1.txt?10:1", "/r/a/2.txt?10:1", "/r/a/3.txt?10:1", "/r/b/4.txt?10:1",
                                 "/r/c.txt?10:1"};
    // Busy says that something is left for a later call, be it another folder or a locked file. In
    // the fourth row 1.txt was recorded as 9:1 and now reads 10:1, so it is taken again; 2.txt is
    // locked and makes the result busy.
    struct Case
    {
        QSet<QString> recorded;
        QSet<QString> locked;
        QStringList taken;
        bool busy;
    } cases[] = {
        {{}, {}, {"/r/a/1.txt", "/r/a/2.txt", "/r/a/3.txt"}, true},
        {{"/r/a/1.txt?10:1", "/r/a/2.txt?10:1", "/r/a/3.txt?10:1"}, {}, {"/r/b/4.txt"}, true},
        {{"/r/a/1.txt?10:1", "/r/a/2.txt?10:1", "/r/a/3.txt?10:1", "/r/b/4.txt?10:1"}, {}, {"/r/c.txt"}, false},
        {{"/r/a/1.txt?9:1", "/r/b/4.txt?10:1", "/r/c.txt?10:1"}, {"/r/a/2.txt"}, {"/r/a/1.txt", "/r/a/3.txt"}, true},
        {QSet<QString>(listing.begin(), listing.end()), {}, {}, false},
    };
    for (const Case &c : cases) {
        const TNewFiles r = FindNewFiles(listing, c.recorded, [&](const QString &p) { return !c.locked.contains(p); });
        EXPECT_EQ(r.Taken, c.taken);
        EXPECT_EQ(r.Busy, c.busy);
        // Changed lines drop out of the record; unchanged ones stay.
        for (const QString &k : r.Kept)
            EXPECT_TRUE(c.recorded.contains(k));
    }
}

TEST(ScanState, LinesRoundTripAndUnreadableFilesCountAsEmpty)
{
    kw::test::TempDir dir;
    writeFile(dir.file("tree/x/a.txt"), "12345");
    const QStringList lines = ListScanStateLines(dir.file("tree"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], ScanStateLine(dir.file("tree/x/a.txt")));
    // The last figure of a line is the size: "12345" has 5 bytes.
    EXPECT_TRUE(lines[0].endsWith(":5"));
    EXPECT_EQ(ScanStateLinePath(lines[0]), QDir::cleanPath(dir.file("tree/x/a.txt")));
    WriteScanState(dir.file("state.ini"), lines);
    EXPECT_EQ(ReadScanState(dir.file("state.ini")), QSet<QString>(lines.begin(), lines.end()));
    // A folder in the place of the file reads as an empty state, the same as a missing file; every
    // listed file then counts as new.
    EXPECT_TRUE(ReadScanState(dir.file("tree")).isEmpty());
    EXPECT_TRUE(ReadScanState(dir.file("missing.ini")).isEmpty());
}

TEST_F(RobotsTest, EachWatcherReportsItsOwnSetUpFailure)
{
    // The watched folders below are all placed under this plain file, where none can be created.
    writeFile(tmp.file("blocker"));
    TMyIniFile *ini = AppIniFile();
    ini->SetIntegrationPricesCheckExists(true);
    ini->SetIntegrationpricesPath(tmp.file("blocker/p"));
    ini->SetIntegrationPricesCommand(1);
    ini->SetIntegrationInvoiceWHSCheckExists(true);
    ini->SetIntegrationInvoiceWHSPath(tmp.file("blocker/i"));
    ini->SetIntegrationInvoiceWHSCommand(1);
    ini->SetIntegrationRefusalWHSCheckExists(true);
    ini->SetIntegrationRefusalWHSPath(tmp.file("blocker/r"));
    ini->SetIntegrationRefusalWHSCommand(1);
    ini->SetIntegrationExtDefectCheckExists(true);
    ini->SetIntegrationExtDefectPath(tmp.file("blocker/e"));
    ini->SetIntegrationExtDefectCommand(1);
    ini->SetIntegrationDefectRTLCheckExists(true);
    ini->SetIntegrationDefectRTLPath(tmp.file("blocker/d"));
    ini->SetIntegrationDefectRTLCommand(1);
    // Disarmed by a missing switch, an empty folder or no command: no row.
    ini->SetStdScanDir(tmp.file("blocker/mail"));
    TDM &d = connectDM();
    d.CheckTimerProperties();
    // Two of the subjects differ in their leading space alone, so each has to be matched exactly
    // to show that every watcher wrote its own row.
    for (const char *subject : {" Ошибка при инициализации обработчика каталога прайс-листов: ",
                                " Ошибка при инициализации обработчика каталога накладных: ",
                                " Ошибка при инициализации обработчика для отказов: ",
                                " Ошибка при инициализации обработчика для внешней дефектуры: ",
                                "Ошибка при инициализации обработчика для внешней дефектуры: ",
                                " Ошибка при инициализации обработчика списков каталогов: "})
        EXPECT_EQ(notifyRows(QString::fromUtf8(subject)), 1) << subject;

    // A different way of disarming for each watcher: switch off, empty folder, command 0. The two
    // defect watchers are left armed.
    ini->SetIntegrationPricesCheckExists(false);
    ini->SetIntegrationInvoiceWHSPath("");
    ini->SetIntegrationRefusalWHSCommand(0);
    ini->SetStdScanDir("");
    d.CheckTimerProperties();
    EXPECT_EQ(notifyRows(" Ошибка при инициализации обработчика каталога прайс-листов: "), 1);
    EXPECT_EQ(notifyRows(" Ошибка при инициализации обработчика каталога накладных: "), 1);
    EXPECT_EQ(notifyRows(" Ошибка при инициализации обработчика для отказов: "), 1);
    EXPECT_EQ(notifyRows(" Ошибка при инициализации обработчика списков каталогов: "), 1);
    // The disarmed ones stay at one row. A watcher still armed fails a second time and reaches 2,
    // which shows that the set-up did run again.
    EXPECT_EQ(notifyRows("Ошибка при инициализации обработчика для внешней дефектуры: "), 2);
    EXPECT_FALSE(d.Robots()->AutoScanWatcher()->Active());
}

TEST_F(RobotsTest, AutoMailFilesWithoutASubscriberWaitWithoutBlockingOthers)
{
    exec(*other, "insert into org (id, name) values (77, 'Аптека 77')");
    exec(*other, "insert into subscriber (id, name, tolmar_mail, subscriber_type) values (77, 'Аптека 77', "
                 "'a77@kavit.ru', 1)");
    exec(*other, "insert into subscriber_codes (id_subscriber, code) values (77, 'A1')");
    const QString root = QDir::cleanPath(tmp.file("automail"));
    AppIniFile()->SetStdScanDir(root);
    AppIniFile()->SetIntegrationFileSettleTime(0);
    TDM &d = connectDM();
    d.CheckTimerProperties();
    ClearProcessStack();
    // "0NEW" sorts before "A1": its file is met first and has no subscriber yet.
    writeFile(root + "/0NEW/first.txt");
    writeFile(root + "/A1/second.txt");
    Q_EMIT d.Robots()->AutoScanWatcher()->changed(0);
    d.Robots()->RunStdAutoScanDir(0);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(ProcessStackCount(), 2);  // the change's own call and the re-queued one
    // Two entries come due and one message goes out, for A1. The file without a subscriber is
    // passed over and nothing is queued for it again.
    advance(5001);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].recipient, 77);
    EXPECT_EQ(messages[0].body.trimmed(), root + "/A1/second.txt");
    EXPECT_EQ(ProcessStackCount(), 0);
    EXPECT_TRUE(QFile::exists(root + "/0NEW/first.txt"));
    EXPECT_EQ(alertTexts().count("Не могу найти подписчика с кодом \"0NEW\""), 1);

    // Once the code exists the waiting file goes out with the next change.
    exec(*other, "insert into subscriber_codes (id_subscriber, code) values (77, '0NEW')");
    // The queue is empty, so the new code alone would not move the file; it takes a report of a
    // change.
    Q_EMIT d.Robots()->AutoScanWatcher()->changed(0);
    advance(5001);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].body.trimmed(), root + "/0NEW/first.txt");
    EXPECT_FALSE(QFile::exists(root + "/0NEW/first.txt"));
}

TEST_F(RobotsTest, ListedFolderWithAMissingProgramLeavesANote)
{
    const QString folder = tmp.file("scan/missing");
    setList({{folder, "", 1, "kw-no-such-program-anywhere --flag"}, {tmp.file("scan/nothing"), "", 7, "x"}});
    writeFile(folder + "/a.txt");
    writeFile(tmp.file("scan/nothing/b.txt"));
    TDM &d = connectDM();
    d.CheckTimerProperties();
    d.Robots()->RunAutoScanDir(0);
    EXPECT_EQ(notifyRows("Ошибка при работе с каталогом: "), 1);
    // An unknown command kind does nothing at all.
    d.Robots()->RunAutoScanDir(1);
    EXPECT_EQ(notifyRows("Ошибка при работе с каталогом: "), 1);
    EXPECT_TRUE(activeCalls.empty());
    EXPECT_TRUE(engineCalls.empty());
}

TEST_F(RobotsTest, ABadListedFolderDoesNotStopTheOthers)
{
    writeFile(tmp.file("blocker"));
    const QString good = tmp.file("scan/good");
    setList({{tmp.file("blocker/bad"), "Плохая", 2, "bad.js"}, {good, "Хорошая", 2, "good.js"}});
    TDM &d = connectDM();
    d.CheckTimerProperties();
    EXPECT_EQ(notifyRows(" Ошибка при инициализации обработчика списков каталогов: "), 1);
    ASSERT_EQ(d.Robots()->ScanItems().size(), 1u);
    // The item keeps its place in the list, 1, though it is first among the scanned ones; from
    // there come the script and the alias checked below.
    EXPECT_EQ(d.Robots()->ScanItems()[0].Record, 1);
    EXPECT_TRUE(d.Robots()->AutoScanWatcher()->Active());
    writeFile(good + "/a.txt");
    d.Robots()->RunAutoScanDir(0);
    ASSERT_EQ(activeCalls.size(), 1u);
    EXPECT_EQ(activeCalls[0].file, "good.js");
    EXPECT_EQ(activeCalls[0].vars.value("AliasName").toString(), "Хорошая");
}

namespace {

// The names inside a message's archive, with their contents.
QMap<QString, QByteArray> archiveOf(const QByteArray &zip, const QString &folder)
{
    QByteArray bytes = zip;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QDir().mkpath(folder);
    ZipExtractEx(QString(), &buffer, folder, atZip);
    QMap<QString, QByteArray> out;
    // Takes in every file below the folder, so a caller needs a fresh one for each archive. The
    // keys are relative paths, which shows the folders inside the archive too.
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        out.insert(QDir(folder).relativeFilePath(path), f.readAll());
    }
    return out;
}

}  // namespace

// Adds one subscriber with the code A1 and a mail folder in the test's temp directory. A test sets
// the settle time first, then calls start and works with files below root; change makes one pass
// at once, and what remains on the queue is what that pass left to do.
class AutoMailFolderTest : public RobotsTest
{
protected:
    void SetUp() override
    {
        RobotsTest::SetUp();
        exec(*other, "insert into org (id, name) values (5000000001, 'Аптека 1')");
        exec(*other, "insert into subscriber (id, name, tolmar_mail, subscriber_type) values (5000000001, 'Аптека 1', "
                     "'a1@kavit.ru', 1)");
        exec(*other, "insert into subscriber_codes (id_subscriber, code) values (5000000001, 'A1')");
        // Cleaned so that root plus a name equals the paths the robot puts in messages and
        // notices.
        root = QDir::cleanPath(tmp.file("automail"));
        AppIniFile()->SetStdScanDir(root);
    }
    TDM &start()
    {
        TDM &d = connectDM();
        d.CheckTimerProperties();
        ClearProcessStack();
        return d;
    }
    // A change of the folder as the watcher reports it, and the run it queues.
    void change(TDM &d)
    {
        Q_EMIT d.Robots()->AutoScanWatcher()->changed(0);
        // This empties the queue of older entries too; a pass that is waiting from before does not
        // survive a change.
        ClearProcessStack();
        d.Robots()->RunStdAutoScanDir(0);
    }
    QString root;
};

// A link placed in the folder is neither mailed nor deleted, nor is a folder reached
// through one; each is named once, and the folder's own files go as before.
TEST_F(AutoMailFolderTest, LinksAreNamedOnceAndNeverMailedOrDeleted)
{
    AppIniFile()->SetIntegrationFileSettleTime(0);
    writeFile(tmp.file("home/secret"), "the password list");
    writeFile(tmp.file("home/private/key"), "a private key");
    QDir().mkpath(root + "/A1");
    ASSERT_TRUE(QFile::link(tmp.file("home/secret"), root + "/A1/x.csv"));
    ASSERT_TRUE(QFile::link(tmp.file("home/private"), root + "/A1/docs"));
    ASSERT_TRUE(QFile::link(tmp.file("home/secret"), root + "/y.csv"));
    writeFile(root + "/A1/own.csv", "own rows");
    // A file this user may not read (root reads everything) is named with the reason.
    const bool asRoot = ::geteuid() == 0;
    if (!asRoot) {
        writeFile(root + "/A1/closed.csv", "closed rows");
        ASSERT_TRUE(QFile::setPermissions(root + "/A1/closed.csv", QFileDevice::WriteOwner));
    }
    TDM &d = start();
    change(d);

    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].body.trimmed(), root + "/A1/own.csv");
    // Comparing the whole map shows that nothing reached through a link got into the archive.
    const QMap<QString, QByteArray> sent = archiveOf(messages[0].attachment, tmp.file("unzip"));
    EXPECT_EQ(sent, (QMap<QString, QByteArray>{{"own.csv", "own rows"}}));
    EXPECT_FALSE(QFile::exists(root + "/A1/own.csv"));
    for (const QString &link : QStringList{root + "/A1/x.csv", root + "/A1/docs", root + "/y.csv"})
        EXPECT_TRUE(QFileInfo(link).isSymLink()) << link.toStdString();
    EXPECT_EQ(readFile(tmp.file("home/secret")), "the password list");

    const auto named = [&] {
        return value(*other, "select list(msg, '|') from notify_logs where subject = 'Ошибка при работе с каталогом: '")
            .toString();
    };
    const QString first = named();
    for (const QString &link : QStringList{root + "/A1/docs", root + "/A1/x.csv", root + "/y.csv"})
        EXPECT_EQ(first.count(link), 1) << first.toStdString();
    // Three links, docs counting as one whatever lies behind it, and the closed file when the test
    // does not run as root.
    EXPECT_TRUE(first.contains(QStringLiteral("не отправлено файлов: %1").arg(asRoot ? 3 : 4))) << first.toStdString();
    if (!asRoot) {
        EXPECT_EQ(first.count(root + "/A1/closed.csv (нет прав доступа)"), 1) << first.toStdString();
        EXPECT_TRUE(QFile::exists(root + "/A1/closed.csv"));
    }
    EXPECT_EQ(alertTexts().filter("не отправлено файлов").size(), 1) << alertTexts().join('|').toStdString();

    // Later runs send nothing and name nothing again.
    writeFile(root + "/A1/more.csv", "more rows");
    change(d);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(archiveOf(messages[1].attachment, tmp.file("unzip2")).keys(), QStringList{"more.csv"});
    // The joined text is the same as after the first run, so no row was added.
    EXPECT_EQ(named(), first);
    for (const QString &link : QStringList{root + "/A1/x.csv", root + "/A1/docs", root + "/y.csv"})
        EXPECT_TRUE(QFileInfo(link).isSymLink()) << link.toStdString();
}

// Names in a Windows code page (as a shared folder gives them) have no text the mail
// could carry them by: such a file, or a folder so named, is named once with its bytes
// written as %XX, left where it is, and never makes the robot scan again and again.
TEST_F(AutoMailFolderTest, NamesThatAreNotUtf8AreNamedOnceAndLeftInPlace)
{
    AppIniFile()->SetIntegrationFileSettleTime(0);
    QDir().mkpath(root + "/A1");
    const QByteArray folder = QFile::encodeName(root + "/A1/");
    const QByteArray badFile = folder + "\xcf\xf0\xe0\xe9\xf1.csv";   // "Прайс" in cp1251
    const QByteArray badDir = folder + "\xc4\xee\xea";                // "Док"
    const QByteArray inner = badDir + "/inner.csv";
    for (const QByteArray &name : {badFile, inner}) {
        // The folder has to exist before the file inside it is opened; the plain file comes first
        // in the list and skips this.
        if (name.startsWith(badDir))
            ASSERT_EQ(::mkdir(badDir.constData(), 0700), 0);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "rows", 4), 4);
        ::close(fd);
    }
    writeFile(root + "/A1/own.csv", "own rows");
    TDM &d = start();
    change(d);

    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(archiveOf(messages[0].attachment, tmp.file("unzip")).keys(), QStringList{"own.csv"});
    EXPECT_EQ(ProcessStackCount(), 0) << "nothing is waiting to be whole";
    EXPECT_EQ(::access(badFile.constData(), F_OK), 0);
    EXPECT_EQ(::access(inner.constData(), F_OK), 0);
    const auto named = [&] {
        return value(*other, "select list(msg, '|') from notify_logs where subject = 'Ошибка при работе с каталогом: '")
            .toString();
    };
    const QString first = named();
    EXPECT_EQ(first.count(root + "/A1/%CF%F0%E0%E9%F1.csv"), 1) << first.toStdString();
    EXPECT_EQ(first.count(root + "/A1/%C4%EE%EA"), 1) << first.toStdString();
    // The file and the folder make 2; inner.csv is covered by its folder.
    EXPECT_TRUE(first.contains(QStringLiteral("не отправлено файлов: 2"))) << first.toStdString();

    writeFile(root + "/A1/more.csv", "more rows");
    change(d);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(named(), first);
}

// A file still being written (held open without a lock, written in pauses) goes only
// once it has stayed the same for the settle time, whole; a locked file waits for its
// lock; a file changed while its message is stored is not deleted and goes again.
TEST_F(AutoMailFolderTest, OnlyWholeFilesAreMailedAndOnlyTheMailedVersionIsDeleted)
{
    // A settle time far beyond what the test takes in real time: the queue's clock decides.
    constexpr int kSettle = 600000;
    AppIniFile()->SetIntegrationFileSettleTime(kSettle);
    TDM &d = start();
    const QString path = root + "/A1/price.csv";
    QDir().mkpath(root + "/A1");
    QFile writer(path);
    ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
    // A row is 24 bytes, so 12193 / 24 = 508 rows and "end" make 12195 bytes. The first part of
    // 10170 stops 18 bytes into row 424, as a writer caught half-way would leave it.
    const QByteArray whole = QByteArray("1;row of the price list\n").repeated(12193 / 24) + "end";
    writer.write(whole.left(10170));
    // Brings the first part out of Qt's buffer, so the robot sees a file that has begun to fill.
    writer.flush();
    change(d);
    EXPECT_TRUE(messages.empty());
    EXPECT_GE(ProcessStackCount(), 1);
    advance(kSettle / 2);  // the writer pauses
    writer.write(whole.mid(10170));
    writer.close();
    // 600001 ms have passed since the first pass, but the last write was only half a settle time
    // ago. The wait starts anew when the robot notices the change, so a further full one is
    // needed.
    advance(kSettle / 2 + 1);  // changed since: it waits again
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(QFile::exists(path));
    advance(kSettle + 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(archiveOf(messages[0].attachment, tmp.file("unzip1")).value("price.csv"), whole);
    EXPECT_FALSE(QFile::exists(path));

    // Held under a lock: not taken however long it stays the same.
    writeFile(path, "locked rows");
    QFile held(path);
    ASSERT_TRUE(held.open(QIODevice::ReadWrite));
    ASSERT_EQ(::flock(held.handle(), LOCK_EX | LOCK_NB), 0);
    change(d);
    advance(kSettle + 1);
    advance(kSettle + 1);
    EXPECT_EQ(messages.size(), 1u);
    held.close();
    advance(kSettle + 1);  // free now, and the same since then: whole once the settle time passed
    EXPECT_EQ(messages.size(), 1u);
    advance(kSettle + 1);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(archiveOf(messages[1].attachment, tmp.file("unzip2")).value("price.csv"), "locked rows");
    EXPECT_FALSE(QFile::exists(path));

    // Written again while its message is being stored: that version stays for the next message.
    writeFile(path, "first version");
    whileStoring = [&] {
        whileStoring = {};
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(" and more");
    };
    change(d);
    advance(kSettle + 1);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(archiveOf(messages[2].attachment, tmp.file("unzip3")).value("price.csv"), "first version");
    ASSERT_TRUE(QFile::exists(path));
    change(d);
    advance(kSettle + 1);
    ASSERT_EQ(messages.size(), 4u);
    // The file that stayed behind is sent whole, with the first text in it again: a message
    // carries a version of a file, not what was added to it.
    EXPECT_EQ(archiveOf(messages[3].attachment, tmp.file("unzip4")).value("price.csv"), "first version and more");
    EXPECT_FALSE(QFile::exists(path));
}

// What the folder does not send is named once for as long as it lies there, also by the
// next start of the program: a restarted robot finding the same links says nothing; a new
// link, and one that was taken away and put back, get a notice of their own.
TEST_F(AutoMailFolderTest, SkippedEntriesAreNamedOnceAcrossRestarts)
{
    AppIniFile()->SetIntegrationFileSettleTime(0);
    writeFile(tmp.file("home/secret"), "the password list");
    const auto link = [&](const QString &name) {
        ASSERT_TRUE(QFile::link(tmp.file("home/secret"), root + "/A1/" + name)) << name.toStdString();
    };
    QDir().mkpath(root + "/A1");
    // A name with a line break and a per cent sign: one entry all the same.
    const QString odd = QStringLiteral("50% \nскидка.csv");
    for (const QString &name : {QStringLiteral("x.csv"), QStringLiteral("back.csv"), odd})
        link(name);
    const auto notices = [&] {
        QStringList out;
        // Sorted by id, so the place in the list tells which notice came first.
        const QString all =
            value(*other, "select list(msg, '|') from (select msg from notify_logs where subject = "
                          "'Ошибка при работе с каталогом: ' order by id)")
                .toString();
        if (!all.isEmpty())
            out = all.split(u'|');
        return out;
    };
    // The module, the alerts and the settings object are dropped, so what the new module knows of
    // earlier notices has to come from what was stored.
    const auto restart = [&]() -> TDM & {
        dm.reset();
        CloseHints();
        FreeAppIniFile();
        TDM &d = start();
        EXPECT_EQ(d.Robots()->ScanItems().size(), 1u);
        return d;
    };

    change(start());
    QStringList named = notices();
    ASSERT_EQ(named.size(), 1);
    EXPECT_TRUE(named[0].contains(QStringLiteral("не отправлено файлов: 3"))) << named[0].toStdString();
    for (const QString &name : {QStringLiteral("x.csv"), QStringLiteral("back.csv"), odd})
        EXPECT_EQ(named[0].count(root + "/A1/" + name), 1) << name.toStdString();

    // The program starts again: the same entries are not named again.
    change(restart());
    EXPECT_EQ(notices().size(), 1);
    EXPECT_TRUE(alertTexts().filter("не отправлено файлов").isEmpty()) << alertTexts().join('|').toStdString();

    // A new link is named alone; one taken away is forgotten.
    link(QStringLiteral("new.csv"));
    ASSERT_TRUE(QFile::remove(root + "/A1/back.csv"));
    // This pass names new.csv and also has to drop back.csv from the record, without which that
    // link could come back unnoticed.
    change(*dm);
    named = notices();
    ASSERT_EQ(named.size(), 2);
    // The space after the 1 keeps 10 or more from matching.
    EXPECT_TRUE(named[1].contains(QStringLiteral("не отправлено файлов: 1 ")) &&
                named[1].endsWith(QStringLiteral("): ") + root + "/A1/new.csv"))
        << named[1].toStdString();

    // Put back while the program did not run, it is named again, alone.
    dm.reset();
    // The link returns while no module exists, so no watcher sees it; the pass after the start has
    // to find it by comparing the folder with the record.
    link(QStringLiteral("back.csv"));
    change(restart());
    named = notices();
    ASSERT_EQ(named.size(), 3);
    EXPECT_TRUE(named[2].contains(QStringLiteral("не отправлено файлов: 1 ")) &&
                named[2].endsWith(QStringLiteral("): ") + root + "/A1/back.csv"))
        << named[2].toStdString();
    change(restart());
    EXPECT_EQ(notices().size(), 3);
    for (const QString &name : {QStringLiteral("x.csv"), QStringLiteral("back.csv"), QStringLiteral("new.csv"), odd})
        EXPECT_TRUE(QFileInfo(root + "/A1/" + name).isSymLink()) << name.toStdString();
    EXPECT_TRUE(messages.empty());
}

// A run killed between storing a notice and completing its record leaves the entries it
// was naming marked with the notice's row: the next run names again only those whose
// notice was not stored, so nothing is named twice and nothing is lost.
TEST_F(AutoMailFolderTest, ANoticeCutShortByAKillIsNeitherRepeatedNorLost)
{
    AppIniFile()->SetIntegrationFileSettleTime(0);
    writeFile(tmp.file("home/secret"), "the password list");
    QDir().mkpath(root + "/A1");
    for (const char *name : {"told.csv", "untold.csv", "unreserved.csv"})
        ASSERT_TRUE(QFile::link(tmp.file("home/secret"), root + "/A1/" + name));
    // Two ids from the database's generator. A row is stored under the first; the second stays
    // without one, as when a run ended before storing its notice.
    const qint64 stored = value(*other, "select next value for gen_super from rdb$database").toInt64();
    const qint64 lost = value(*other, "select next value for gen_super from rdb$database").toInt64();
    exec(*other, "insert into notify_logs (id, notify_log_type, msg, subject) values (?, 1, ?, "
                 "'Ошибка при работе с каталогом: ')",
         {stored, QStringLiteral("told.csv")});
    TDM &d = start();
    ASSERT_EQ(d.Robots()->ScanItems().size(), 1u);
    // The path of the record is known only after the start, so the record is written then, before
    // the first pass.
    const QString record = d.Robots()->ScanItems()[0].NamedFile;
    ASSERT_FALSE(record.isEmpty());
    // A P line holds the id of the notice, or 0 when there is none, and then the entry's path.
    // told.csv points to a row that exists and counts as named; the row of untold.csv is missing
    // and unreserved.csv has no id, so these two are to be named. %2 stands in each line, and one
    // arg() call fills all three.
    writeFile(record, QStringLiteral("P %1 %2/A1/told.csv\nP %3 %2/A1/untold.csv\nP 0 %2/A1/unreserved.csv\n")
                          .arg(stored)
                          .arg(root)
                          .arg(lost)
                          .toUtf8());

    change(d);
    const QString again =
        value(*other, "select list(msg, '|') from notify_logs where subject = 'Ошибка при работе с каталогом: ' "
                      "and id <> ?",
              {stored})
            .toString();
    EXPECT_TRUE(again.contains(QStringLiteral("не отправлено файлов: 2 ")) &&
                again.endsWith(QStringLiteral("): ") + root + "/A1/unreserved.csv, " + root + "/A1/untold.csv"))
        << again.toStdString();
    EXPECT_FALSE(again.contains(root + "/A1/told.csv")) << again.toStdString();
    change(d);
    // One row from the test and one from the first pass; the second adds none.
    EXPECT_EQ(count("select count(*) from notify_logs where subject = 'Ошибка при работе с каталогом: '"), 2);
}

// A record that cannot be written is said once; this run still names each entry once.
TEST_F(AutoMailFolderTest, ARecordThatCannotBeWrittenIsSaidAndNamesStayOnceARun)
{
    AppIniFile()->SetIntegrationFileSettleTime(0);
    writeFile(tmp.file("home/secret"), "the password list");
    QDir().mkpath(root + "/A1");
    ASSERT_TRUE(QFile::link(tmp.file("home/secret"), root + "/A1/x.csv"));
    TDM &d = start();
    ASSERT_EQ(d.Robots()->ScanItems().size(), 1u);
    // A folder where the record belongs.
    ASSERT_TRUE(QDir().mkpath(d.Robots()->ScanItems()[0].NamedFile));
    // A folder cannot be opened as a file for writing, not even by root, so the record cannot be
    // written and what was named has to be remembered within the run.
    change(d);
    ASSERT_TRUE(QFile::link(tmp.file("home/secret"), root + "/A1/z.csv"));
    change(d);
    change(d);
    const QString notices =
        value(*other, "select list(msg, '|') from (select msg from notify_logs where subject = "
                      "'Ошибка при работе с каталогом: ' order by id)")
            .toString();
    const QStringList each = notices.split(u'|');
    // Three passes, three rows: x.csv, the failed record, z.csv. The third pass finds nothing new
    // and does not repeat the failure either.
    ASSERT_EQ(each.size(), 3) << notices.toStdString();
    EXPECT_TRUE(each[0].endsWith(QStringLiteral("): ") + root + "/A1/x.csv")) << each[0].toStdString();
    EXPECT_TRUE(each[1].startsWith(QStringLiteral("Не удалось записать файл \"") + d.Robots()->ScanItems()[0].NamedFile))
        << each[1].toStdString();
    EXPECT_TRUE(each[2].endsWith(QStringLiteral("): ") + root + "/A1/z.csv")) << each[2].toStdString();
}
