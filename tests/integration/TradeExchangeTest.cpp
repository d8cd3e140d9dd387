// The folder exchange with the trade program: real folders, the embedded
// database, real script hosts (PascalScript files that write what they got to
// a record file, JScript files that fail on purpose), the deferred-call queue
// driven by hand on an injected clock.
#include "app/DMTestSupport.h"

#include "app/ExchangeTypes.h"
#include "app/FrameCommandsUnit.h"
#include "app/tmDBTimersUnit.h"
#include "core/ActiveProcessUnit.h"
#include "core/kwMessageUnit.h"
#include "integration/TradeExchangeUnit.h"
#include "integration/TradeScriptHooks.h"
#include "mail/MultiParserUnit.h"
#include "platform/widgets/Dialogs.h"
#include "scripting/FastScriptUnit.h"
#include "support/QStringPrint.h"
#include "support/TestPaths.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QThread>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace apptest;

namespace {

// Appends "<FileNameList>|<DirName>|<list saved>" to the record file ("saved"
// when the hand-over list already names the first file).
const char *const kRecordPas = R"(var FileNameList, DirName: string;
var L: TStringList;
var Saved: string;
begin
  Saved := 'unsaved';
  if FileExists('%LIST%') then
    if Pos(Copy(FileNameList, 1, Pos(';', FileNameList + ';') - 1) + '?', FileToString('%LIST%')) > 0 then
      Saved := 'saved';
  L := TStringList.Create;
  if FileExists('%REC%') then L.LoadFromFile('%REC%');
  L.Add(FileNameList + '|' + DirName + '|' + Saved);
  L.SaveToFile('%REC%');
  L.Free;
end.
)";

// Appends "<IDList>|<DirName>".
const char *const kRecordIdsPas = R"(var IDList, DirName: string;
var L: TStringList;
begin
  L := TStringList.Create;
  if FileExists('%REC%') then L.LoadFromFile('%REC%');
  L.Add(IDList + '|' + DirName);
  L.SaveToFile('%REC%');
  L.Free;
end.
)";

void writeFile(const QString &path, const QByteArray &data = "data")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(data);
}

}  // namespace

class TradeExchangeTest : public DMTest
{
protected:
    void SetUp() override
    {
        DMTest::SetUp();
        AppSubscriberType = stWHS;
        ClearProcessStack();
        SetProcessStackTimerEnabled(false);
        SetProcessStackClock([this] { return clockMs; });
        InstallScriptHost();
        InstallTradeExchange();
        // Files are taken as soon as they are seen, unless a test asks for a settle time.
        AppIniFile()->SetIntegrationFileSettleTime(0);
        folder = tmp.file(QStringLiteral("prices"));
        record = tmp.file(QStringLiteral("record.txt"));
        connectDM();
    }
    void TearDown() override
    {
        ClearProcessStack();
        SetProcessStackClock({});
        TMultiParserHooks::SyncPreq = {};
        TMultiParserHooks::SyncInvoiceRTL = {};
        TMultiParserHooks::SyncRefusalRTL = {};
        TMultiParserHooks::SyncDefectWHS = {};
        DMTest::TearDown();
    }

    QString pascal(const char *text, const QString &listFile = QString())
    {
        QString s = QString::fromUtf8(text);
        s.replace(QStringLiteral("%REC%"), record).replace(QStringLiteral("%LIST%"), listFile);
        return tmp.write(QStringLiteral("record%1.pas").arg(++scripts), s.toUtf8());
    }
    // The price kind with a recording engine script.
    void setPrices(const QString &path = QString())
    {
        TMyIniFile *ini = AppIniFile();
        ini->SetIntegrationpricesPath(path.isNull() ? folder : path);
        ini->SetIntegrationPricesCommand(3);
        ini->SetIntegrationPricesFileName(pascal(kRecordPas, TradeExchangeListFile(tekPrice)));
    }
    QStringList records() const
    {
        QFile f(record);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).remove(u'\r').split(u'\n', Qt::SkipEmptyParts);
    }
    QStringList notes()
    {
        QStringList out;
        dm->FillInStrings(QStringLiteral("select msg from notify_logs order by id"), out, true);
        return out;
    }
    qint64 notifyCount() { return count(QStringLiteral("select count(*) from notify_logs")); }
    void advance(qint64 ms)
    {
        clockMs += ms;
        RunProcessStack();
    }

    qint64 clockMs = 5000000;
    int scripts = 0;
    QString folder, record;
};

TEST_F(TradeExchangeTest, EmptyFolderWritesAnEmptyListAndRunsNothing)
{
    setPrices(tmp.file(QStringLiteral("new/prices")));
    DoSyncPrice();
    EXPECT_TRUE(QFileInfo(tmp.file(QStringLiteral("new/prices"))).isDir());
    QFile list(TradeExchangeListFile(tekPrice));
    ASSERT_TRUE(list.exists());
    EXPECT_EQ(list.size(), 0);
    EXPECT_TRUE(records().isEmpty());
    EXPECT_EQ(notifyCount(), 0);
    EXPECT_EQ(ProcessStackCount(), 0);
}

TEST_F(TradeExchangeTest, NewFilesReachTheScriptOnceInListingOrder)
{
    setPrices();
    writeFile(folder + "/b.txt");
    writeFile(folder + "/a.txt");
    DoSyncPrice();
    const QString dir = folder + "/";
    ASSERT_EQ(records(), QStringList{dir + "a.txt;" + dir + "b.txt|" + dir + "|saved"});

    DoSyncPrice();  // nothing new
    EXPECT_EQ(records().size(), 1);

    writeFile(folder + "/b.txt", "rewritten, longer");
    DoSyncPrice();
    ASSERT_EQ(records().size(), 2);
    EXPECT_EQ(records()[1], dir + "b.txt|" + dir + "|saved");

    // Reading a file does not make it new.
    QFile(folder + "/a.txt").open(QIODevice::ReadOnly);
    QFile::remove(folder + "/b.txt");
    DoSyncPrice();
    EXPECT_EQ(records().size(), 2);
    QFile list(TradeExchangeListFile(tekPrice));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(list.readAll());
    EXPECT_TRUE(text.contains(dir + "a.txt?")) << text.toStdString();
    EXPECT_FALSE(text.contains("b.txt")) << text.toStdString();
    EXPECT_EQ(notifyCount(), 0);
}

TEST_F(TradeExchangeTest, SubFolderFileGoesFirstAndOneRetryTakesTheRest)
{
    setPrices();
    writeFile(folder + "/a.txt");
    writeFile(folder + "/b.txt");
    writeFile(folder + "/sub/c.txt");
    DoSyncPrice();
    ASSERT_EQ(records(), QStringList{folder + "/sub/c.txt|" + folder + "/|saved"});
    EXPECT_EQ(ProcessStackCount(), 1);  // one retry, not one per file left

    advance(3000);  // due only once the 3000 ms have passed
    EXPECT_EQ(records().size(), 1);
    advance(1);
    ASSERT_EQ(records().size(), 2);
    EXPECT_EQ(records()[1], folder + "/a.txt;" + folder + "/b.txt|" + folder + "/|saved");
    EXPECT_EQ(ProcessStackCount(), 0);
    DoSyncPrice();
    EXPECT_EQ(records().size(), 2);
}

TEST_F(TradeExchangeTest, LockedFileIsRetriedEveryThreeSecondsAndHandedOverOnceReleased)
{
    setPrices();
    writeFile(folder + "/locked.txt");
    const int fd = ::open(QFile::encodeName(folder + "/locked.txt").constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    DoSyncPrice();
    EXPECT_TRUE(records().isEmpty());
    EXPECT_EQ(ProcessStackCount(), 1);
    advance(3001);
    EXPECT_TRUE(records().isEmpty());
    EXPECT_EQ(ProcessStackCount(), 1);
    ::close(fd);
    advance(3001);
    EXPECT_EQ(records(), QStringList{folder + "/locked.txt|" + folder + "/|saved"});
    EXPECT_EQ(ProcessStackCount(), 0);
    advance(3001);
    EXPECT_EQ(records().size(), 1);
}

// The trade program keeps the file open without locking it and pauses while it writes: the
// file is taken only once it stayed the same for the settle time, whole and once; a change
// after that is a new version, taken again once it settles.
TEST_F(TradeExchangeTest, AFileStillBeingWrittenIsHandedOverOnlyWholeAndOncePerVersion)
{
    // A settle time far beyond what the test takes in real time: the queue's clock decides.
    constexpr int kSettle = 600000;
    setPrices();
    AppIniFile()->SetIntegrationFileSettleTime(kSettle);
    QDir().mkpath(folder);
    const QString price = folder + "/price.csv";
    QFile writer(price);
    ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
    writer.write("code;name\n");
    writer.flush();
    DoSyncPrice();
    EXPECT_TRUE(records().isEmpty());
    EXPECT_EQ(ProcessStackCount(), 1);
    advance(kSettle / 2);  // the writer pauses
    writer.write("1;Аспирин\n");
    writer.flush();
    advance(kSettle / 2 + 1);  // the retry finds it changed: it waits again
    EXPECT_TRUE(records().isEmpty());
    writer.write("2;Бинт\n");
    writer.close();
    advance(kSettle + 1);
    EXPECT_TRUE(records().isEmpty());
    advance(kSettle + 1);
    ASSERT_EQ(records(), QStringList{price + "|" + folder + "/|saved"});
    EXPECT_EQ(ProcessStackCount(), 0);
    DoSyncPrice();
    EXPECT_EQ(records().size(), 1);

    // Written again later: the new version, once.
    ASSERT_TRUE(writer.open(QIODevice::Append));
    writer.write("3;Йод\n");
    writer.close();
    DoSyncPrice();
    advance(kSettle + 1);
    EXPECT_EQ(records().size(), 2);
    advance(kSettle + 1);
    DoSyncPrice();
    EXPECT_EQ(records().size(), 2);
    QFile list(TradeExchangeListFile(tekPrice));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_TRUE(list.readAll().contains(":47\n")) << "the list names the whole file's size";
}

TEST_F(TradeExchangeTest, NamesThatWouldSplitTheListAreReportedOnceAndNeverHandedOver)
{
    setPrices();
    writeFile(folder + "/a;b.txt");
    writeFile(folder + "/q?.txt");
    writeFile(folder + "/line\nbreak.txt");
    writeFile(folder + "/ok.txt");
    DoSyncPrice();
    EXPECT_EQ(records(), QStringList{folder + "/ok.txt|" + folder + "/|saved"});
    const QStringList first = notes();
    ASSERT_EQ(first.size(), 3) << (first.join("\n")).toStdString();
    for (const QString &n : first)
        EXPECT_TRUE(n.startsWith("Ошибка при передаче прайс-листа: \r\nфайл \"" + folder)) << n.toStdString();
    EXPECT_TRUE(first.join("\n").contains("a;b.txt"));
    EXPECT_TRUE(first.join("\n").contains("line%0Abreak.txt"));
    DoSyncPrice();
    EXPECT_EQ(notes().size(), 3);
    EXPECT_EQ(records().size(), 1);

    // Once per file: a refused file that is written again is still the same file.
    writeFile(folder + "/line\nbreak.txt", "written again, longer");
    writeFile(folder + "/a;b.txt", "written again");
    DoSyncPrice();
    EXPECT_EQ(notes().size(), 3) << notes().join("\n").toStdString();
    // A new file with a refused name has its own; one that left the folder and came back
    // is new too.
    QFile::remove(folder + "/q?.txt");
    DoSyncPrice();
    writeFile(folder + "/q?.txt");
    writeFile(folder + "/sub/x;y.txt");
    DoSyncPrice();
    const QStringList later = notes().mid(3);
    ASSERT_EQ(later.size(), 2) << later.join("\n").toStdString();
    EXPECT_TRUE(later[0].contains(folder + "/sub/x;y.txt")) << later[0].toStdString();
    EXPECT_TRUE(later[1].contains(folder + "/q?.txt")) << later[1].toStdString();
    EXPECT_EQ(records().size(), 1);
    EXPECT_EQ(ProcessStackCount(), 0);
}

// Names from a Windows code page (as a shared folder may give): never handed over, since no
// text names them, but each is named byte for byte in one notification and one log line,
// once, and the files after them still go through.
TEST_F(TradeExchangeTest, NamesThatAreNotUtf8AreNamedOnceAndTheOthersGoThrough)
{
    setPrices();
    QDir().mkpath(folder);
    const QByteArray raw = QFile::encodeName(folder);
    const auto writeRaw = [](const QByteArray &path, const QByteArray &data) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << path.toStdString();
        ASSERT_EQ(::write(fd, data.constData(), size_t(data.size())), data.size());
        ::close(fd);
    };
    writeRaw(raw + "/\xFF\xFE bad.csv", "code;name\n");
    // Windows-1251 "Прайс.csv", and a UTF-8 name with one stray byte.
    writeRaw(raw + "/\xCF\xF0\xE0\xE9\xF1.csv", "code;name\n");
    writeRaw(raw + "/Прайс\x80 %41.csv", "code;name\n");
    writeFile(folder + "/zz.txt");
    DoSyncPrice();
    EXPECT_EQ(records(), QStringList{folder + "/zz.txt|" + folder + "/|saved"});
    EXPECT_EQ(ProcessStackCount(), 0) << "nothing waits for a file that can never be handed over";
    const QString prefix = "Ошибка при передаче прайс-листа: \r\nфайл \"";
    const QString why = "\" не передан: имя не в кодировке UTF-8 (байты вне UTF-8 записаны как %XX)";
    // In the listing's order: by the names' bytes.
    const QStringList expected{prefix + folder + "/%CF%F0%E0%E9%F1.csv" + why,
                               prefix + folder + "/Прайс%80 %2541.csv" + why,
                               prefix + folder + "/%FF%FE bad.csv" + why};
    EXPECT_EQ(notes(), expected);
    // The log names them the same way.
    QFile log(TradeExchangeLogFile());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << TradeExchangeLogFile().toStdString();
    const QStringList logLines = QString::fromUtf8(log.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(logLines.size(), 3) << logLines.join("\n").toStdString();
    EXPECT_TRUE(logLines[2].endsWith("  Ошибка при передаче прайс-листа: файл \"" + folder + "/%FF%FE bad.csv" + why))
        << logLines[2].toStdString();
    log.close();
    // The hand-over list keeps them byte for byte.
    QFile list(TradeExchangeListFile(tekPrice));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    QStringList listed;
    for (const QByteArray &line : list.readAll().split('\n'))
        if (!line.isEmpty())
            listed << QString::fromUtf8(line);
    ASSERT_EQ(listed.size(), 4);
    EXPECT_EQ(TradeExchangeLineBytes(listed[2]), raw + "/Прайс\x80 %41.csv");
    EXPECT_EQ(TradeExchangeLineBytes(listed[3]), raw + "/\xFF\xFE bad.csv");
    list.close();

    // Once per file, also when it is written again; later files go through.
    writeRaw(raw + "/\xFF\xFE bad.csv", "code;name\n1;Аспирин\n");
    writeFile(folder + "/later.txt");
    DoSyncPrice();
    EXPECT_EQ(notes().size(), 3);
    ASSERT_EQ(records().size(), 2);
    EXPECT_EQ(records()[1], folder + "/later.txt|" + folder + "/|saved");
    // A sub-folder named in the Windows code page: its files are named too.
    ASSERT_EQ(::mkdir(QByteArray(raw + "/\xC0\xF0\xF5\xE8\xE2").constData(), 0755), 0);
    writeRaw(raw + "/\xC0\xF0\xF5\xE8\xE2/old.csv", "x");
    DoSyncPrice();
    ASSERT_EQ(notes().size(), 4);
    EXPECT_EQ(notes()[3], prefix + folder + "/%C0%F0%F5%E8%E2/old.csv" + why);
    EXPECT_EQ(records().size(), 2);
}

TEST_F(TradeExchangeTest, LinksAreNotFollowedOutOfTheFolder)
{
    setPrices();
    writeFile(tmp.file("outside/secret.txt"));
    QDir().mkpath(folder);
    ASSERT_TRUE(QFile::link(tmp.file("outside/secret.txt"), folder + "/link.txt"));
    ASSERT_TRUE(QFile::link(tmp.file("outside"), folder + "/linkdir"));
    writeFile(folder + "/own.txt");
    DoSyncPrice();
    EXPECT_EQ(records(), QStringList{folder + "/own.txt|" + folder + "/|saved"});
}

TEST_F(TradeExchangeTest, FailuresBecomeRowsWithTheKindsPrefix)
{
    TMyIniFile *ini = AppIniFile();
    const QString js = tmp.write("fail.js", "var x = 1;\nthrow new Error(\"сбой\");\n");
    // An incoming kind: the position after a line break.
    setPrices();
    ini->SetIntegrationPricesCommand(2);
    ini->SetIntegrationPricesFileName(js);
    writeFile(folder + "/a.txt");
    DoSyncPrice();
    // An outgoing kind: without the line break.
    ini->SetIntegrationDefectWHSCommand(2);
    ini->SetIntegrationDefectWHSFileName("\"" + js + "\"");
    DoSyncDefectWHS();
    // An empty price folder.
    ini->SetIntegrationpricesPath(QString());
    DoSyncPrice();
    const QStringList n = notes();
    ASSERT_EQ(n.size(), 3) << (n.join("\n")).toStdString();
    EXPECT_EQ(n[0], "Ошибка при передаче прайс-листа: \r\nSource: Error. Description: сбой.\r\n в позиции Line: 2 Pos: 0");
    EXPECT_EQ(n[1], "Ошибка при передаче дефектуры в торговую программу: Source: Error. Description: сбой. в позиции "
                    "Line: 2 Pos: 0");
    EXPECT_EQ(n[2], "Ошибка при передаче прайс-листа: \r\nНе задан каталог обмена прайс-листов");
    EXPECT_EQ(TActiveProcess::Count(), 0);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(TradeExchangeTest, ScriptsThatFailOrAreMissingAndFoldersThatCannotBeMade)
{
    TMyIniFile *ini = AppIniFile();
    setPrices();
    writeFile(folder + "/a.txt");
    // A missing engine script: nothing runs, no row, the file counts as handed over.
    ini->SetIntegrationPricesFileName(tmp.file("missing.pas"));
    DoSyncPrice();
    EXPECT_EQ(notifyCount(), 0);
    QFile list(TradeExchangeListFile(tekPrice));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_TRUE(list.readAll().contains("/a.txt?"));
    setPrices();
    DoSyncPrice();
    EXPECT_TRUE(records().isEmpty());

    // A compile error and a folder below a file.
    writeFile(folder + "/b.txt");
    ini->SetIntegrationPricesFileName(tmp.write("bad.pas", "begin x := ; end."));
    DoSyncPrice();
    EXPECT_FALSE(QFile::exists(TradeExchangePendingFile(tekPrice)));
    writeFile(tmp.file("plain"));
    ini->SetIntegrationRefusalWHSPath(tmp.file("plain/refusals"));
    ini->SetIntegrationRefusalWHSCommand(3);
    DoSyncRefusalWHS();
    const QStringList n = notes();
    ASSERT_EQ(n.size(), 2) << (n.join("\n")).toStdString();
    EXPECT_TRUE(n[0].startsWith("Ошибка при передаче прайс-листа: \r\nОшибка : ")) << n[0].toStdString();
    EXPECT_TRUE(n[1].startsWith("Ошибка при передаче отказов: \r\nНе удалось создать каталог")) << n[1].toStdString();
    // A script that did not compile never had b.txt: the next run hands it over, once.
    setPrices();
    DoSyncPrice();
    EXPECT_EQ(records(), QStringList{folder + "/b.txt|" + folder + "/|saved"});
    DoSyncPrice();
    EXPECT_EQ(records().size(), 1);
    EXPECT_EQ(TActiveProcess::Count(), 0);
}

TEST_F(TradeExchangeTest, RequestsHandOverTheUntakenIds)
{
    TMyIniFile *ini = AppIniFile();
    const QString preqDir = tmp.file("preq");
    ini->SetIntegrationPreqPath(preqDir);
    ini->SetIntegrationPreqFileName(pascal(kRecordIdsPas));
    DoSyncPreq(0);  // Command 0: nothing at all
    EXPECT_FALSE(QFileInfo::exists(preqDir));
    ini->SetIntegrationPreqCommand(3);

    DoSyncPreq(0);  // none untaken: the command still runs
    exec(*other, "insert into preq (id) values (101)");
    exec(*other, "insert into preq (id) values (102)");
    exec(*other, "insert into preq (id, regdt_used_trade) values (103, current_timestamp)");
    dm->trRead->commit();
    DoSyncPreq(0);
    DoSyncPreq(103);
    EXPECT_EQ(records(), (QStringList{"|" + preqDir + "/", "101;102|" + preqDir + "/", "103|" + preqDir + "/"}));

    // While another long operation runs the run is queued for all requests.
    {
        TActiveProcess busy;
        DoSyncPreq(102);
        DoSyncPreq(101);
        EXPECT_EQ(ProcessStackCount(), 1);
    }
    RunProcessStack(true);
    EXPECT_EQ(records().last(), "101;102|" + preqDir + "/");

    // The requests window, the menu command and the mail parser reach it.
    ASSERT_TRUE(TDMHooks::DoSyncPreq);
    TDMHooks::DoSyncPreq(102);
    EXPECT_EQ(records().last(), "102|" + preqDir + "/");
    ASSERT_TRUE(RunFrameCommand("ActionSyncPreq"));
    TMultiParserHooks::SyncPreq();
    EXPECT_EQ(records().size(), 7);

    ini->SetIntegrationPreqPath(" ");
    DoSyncPreq(0);
    EXPECT_EQ(notes(), QStringList{"Ошибка при передаче заявки в торговую программу: Не задан каталог обмена заявками"});
}

TEST_F(TradeExchangeTest, RequestsWithTheDatabaseDownGiveARow)
{
    TMyIniFile *ini = AppIniFile();
    ini->SetIntegrationPreqPath(tmp.file("preq"));
    ini->SetIntegrationPreqCommand(3);
    ini->SetIntegrationPreqFileName(pascal(kRecordIdsPas));
    dm->DB->close();
    DoSyncPreq(0);
    EXPECT_TRUE(records().isEmpty());
    EXPECT_EQ(TActiveProcess::Count(), 0);
    dm->DB->open();
    const QStringList n = notes();
    // The row may be lost with the connection; the run must neither run the
    // command nor hold the guard.
    for (const QString &m : n)
        EXPECT_TRUE(m.startsWith("Ошибка при передаче заявки в торговую программу: ")) << m.toStdString();
}

TEST_F(TradeExchangeTest, DefectListsSeeTheFolderOnceWithASlashAndOnceAsStored)
{
    TMyIniFile *ini = AppIniFile();
    const QString stored = "\"" + tmp.file("defect") + "\"";
    ini->SetIntegrationDefectWHSPath(stored);
    ini->SetIntegrationDefectWHSCommand(2);
    ini->SetIntegrationDefectWHSFileName(tmp.write("dir.js", "throw new Error(TOLMAR_VARS.GETVAR(\"DirName\"));\n"));
    DoSyncDefectWHS();
    ini->SetIntegrationDefectWHSCommand(3);
    ini->SetIntegrationDefectWHSFileName(pascal(kRecordPas));
    DoSyncDefectWHS();
    const QStringList n = notes();
    ASSERT_EQ(n.size(), 1);
    EXPECT_TRUE(n[0].contains("Description: " + tmp.file("defect") + "/.")) << n[0].toStdString();
    EXPECT_EQ(records(), QStringList{"|" + stored + "|unsaved"});
    EXPECT_FALSE(QFileInfo::exists(tmp.file("defect")));  // no folder made for this kind
    ASSERT_TRUE(RunFrameCommand("ActionSyncDefectWHS"));
    TMultiParserHooks::SyncDefectWHS();
    EXPECT_EQ(records().size(), 3);
}

// Without a command the defect lists go nowhere: the menu command says so in a
// window, a run after the mail leaves an error notification.
TEST_F(TradeExchangeTest, ADefectHandOverWithoutACommandSaysSo)
{
    const QString why = "команда передачи не задана (окно «Установки», страница «Интеграция - дефектуры», "
                        "«Интеграция в WHS по дефектурам»)";
    QStringList boxes;
    kw::widgets::setDefaultModalAnswer([&boxes](QDialog *d) {
        auto *m = qobject_cast<TMessageForm *>(d);
        boxes << (m ? m->Labmess->text() : d->windowTitle());
        d->reject();
    });
    for (int command : {0, 7}) {
        SCOPED_TRACE(command);
        AppIniFile()->SetIntegrationDefectWHSCommand(command);
        boxes.clear();
        exec(*other, "delete from notify_logs");
        ASSERT_TRUE(RunFrameCommand("ActionSyncDefectWHS"));
        EXPECT_EQ(boxes, QStringList{"Передача дефектуры в торговую программу не выполнена: " + why + "."});
        EXPECT_EQ(notifyCount(), 0);
        TMultiParserHooks::SyncDefectWHS();
        EXPECT_EQ(notes(), QStringList{"Ошибка при передаче дефектуры в торговую программу: " + why});
        EXPECT_EQ(boxes.size(), 1);
        EXPECT_EQ(TActiveProcess::Count(), 0);
    }
    kw::widgets::clearModalAnswers();
}

TEST_F(TradeExchangeTest, RetailKindsDoNothingInThisEdition)
{
    TMyIniFile *ini = AppIniFile();
    ini->SetIntegrationExtDefectPath(tmp.file("ext"));
    ini->SetIntegrationExtDefectCommand(3);
    ini->SetIntegrationDefectRTLPath(tmp.file("drtl"));
    ini->SetIntegrationDefectRTLCommand(3);
    ini->SetIntegrationInvoiceRTLCommand(3);
    ini->SetIntegrationRefusalRTLCommand(3);
    writeFile(tmp.file("ext/a.txt"));
    TActiveProcess busy;  // would queue them if they were of this edition
    DoSyncExtDefect();
    DoSyncDefectRTL();
    DoSyncInvoiceRTL(5);
    DoSyncRefusalRTL();
    clSyncInvoiceRTL();
    TMultiParserHooks::SyncInvoiceRTL();
    TMultiParserHooks::SyncRefusalRTL();
    TDMHooks::DoSyncExtDefect();
    EXPECT_EQ(ProcessStackCount(), 0);
    EXPECT_EQ(notifyCount(), 0);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(QFileInfo::exists(TradeExchangeListFile(tekExtDefect)));
    EXPECT_FALSE(QFileInfo::exists(tmp.file("drtl")));
}

TEST_F(TradeExchangeTest, CommandLinesRunWithoutAShell)
{
    TMyIniFile *ini = AppIniFile();
    const QString recorder = kw::test::binaryDir() + "/bin/trade_args_recorder";
    ini->SetIntegrationPreqPath(tmp.file("preq"));
    ini->SetIntegrationPreqCommand(1);
    ini->SetIntegrationPreqFileName(recorder + " " + record + " \"two words\" x;touch$IFS" + tmp.file("pwned") +
                                    " `id`");
    DoSyncPreq(0);
    EXPECT_EQ(records(), (QStringList{"two words", "x;touch$IFS" + tmp.file("pwned"), "`id`", "--"}));
    EXPECT_FALSE(QFileInfo::exists(tmp.file("pwned")));
    EXPECT_EQ(notifyCount(), 0);
}

TEST_F(TradeExchangeTest, AFileDroppedIntoTheWatchedFolderReachesTheScriptThroughTheWatcher)
{
    InstallDataModuleTimers();
    TMyIniFile *ini = AppIniFile();
    setPrices();
    ini->SetIntegrationPricesCheckExists(true);
    ini->SetScanDirsDelay(1);
    QDir().mkpath(folder);
    dm.reset();
    ClearProcessStack();
    connectDM();  // arms the watchers
    RunProcessStack(true);
    EXPECT_TRUE(records().isEmpty());
    writeFile(folder + "/dropped.txt");
    QDeadlineTimer deadline(30000);
    while (ProcessStackCount() == 0 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    ASSERT_GT(ProcessStackCount(), 0);
    advance(1001);
    EXPECT_EQ(records(), QStringList{folder + "/dropped.txt|" + folder + "/|saved"});
    EXPECT_EQ(TActiveProcess::Count(), 0);
    // The main window's command and the invoice list reach their kinds too.
    ASSERT_TRUE(RunFrameCommand("ActionSyncPrice"));
    EXPECT_EQ(records().size(), 1);
}
