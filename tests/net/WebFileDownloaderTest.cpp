// The web file downloader against nginx (the real static server: ranges, HEAD,
// dates, entity tags) and the python rig's file route (a server without ranges,
// one that stalls once, one that cuts the connection, entity tags, a file that
// changes between the probe and the transfer, wrong parts and failed resumes):
// fresh, finished from a complete partial file, stopped and resumed with a Range
// and If-Range, restarted after a change on the server or a record that does not
// match, read time-outs with and without resume, the backup, the server's date on
// the file and the failures' texts.

#include "net/WebFileDownloader.h"

#include "core/WindowTestUtil.h"
#include "core/kwConfirmUnit.h"
#include "platform/os/IniFiles.h"
#include "platform/widgets/Dialogs.h"
#include "support/HttpsService.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include <utime.h>

using kw::test::HttpsService;

namespace {

QByteArray pattern(qint64 size, char seed)
{
    QByteArray out;
    out.reserve(size);
    for (qint64 i = 0; i < size; ++i)
        out.append(char((i * 131 + seed) % 251));
    return out;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void setDate(const QString &path, const QDateTime &when)
{
    struct utimbuf t {};
    t.actime = t.modtime = time_t(when.toSecsSinceEpoch());
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &t), 0);
}

// The texts of the confirmation dialogs answered by the queued answers.
QStringList *g_questions = nullptr;

void answerQuestion(int result)
{
    kw::widgets::pushModalAnswer([result](QDialog *d) {
        if (auto *c = qobject_cast<TConfirmForm1 *>(d); c && g_questions)
            *g_questions << c->LabelText->text();
        d->done(result);
    });
}

class WebFileDownloaderTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        QDir(TWebFileDownloader::TempFolder()).removeRecursively();
        QFile::remove(TWebFileDownloader::SettingsFileName());
        kw::widgets::clearModalAnswers();
        g_questions = &questions;
        // A question nobody queued an answer for fails the test instead of waiting.
        kw::widgets::setDefaultModalAnswer([this](QDialog *d) {
            unexpected = true;
            d->done(mrCancel);
        });
    }
    void TearDown() override
    {
        kw::widgets::clearModalAnswers();
        g_questions = nullptr;
    }

    bool start(HttpsService &service)
    {
        if (service.start())
            return true;
        ADD_FAILURE() << service.errorString().toStdString();
        return false;
    }

    std::unique_ptr<TWebFileDownloader> downloader(const HttpsService &service, const QString &path,
                                                   const QString &target, bool backup = false)
    {
        auto d = std::make_unique<TWebFileDownloader>(service.baseUrl() + path, target, backup);
        d->CAFile = service.caFile();
        d->ConnectTimeoutMs = 5000;
        d->ReadTimeoutMs = 30000;
        return d;
    }

    static QStringList gets(const QStringList &requests)
    {
        QStringList out;
        for (const QString &r : requests)
            if (r.startsWith(QLatin1String("GET ")))
                out << r;
        return out;
    }

    // The record a download leaves (the tag quoted, as the downloader writes it).
    static void writeRecord(const QString &target, kw::TDateTime date, const QString &size, const QByteArray &etag)
    {
        TIniFile ini(TWebFileDownloader::SettingsFileName());
        ini.WriteDateTime(target, QStringLiteral("FileDate"), date);
        ini.WriteString(target, QStringLiteral("FileSize"), size);
        ini.WriteString(target, QStringLiteral("ETag"), etag.isEmpty() ? QString() : "'" + QString::fromLatin1(etag) + "'");
    }

    // A first run over the rig's route stopped by its handler once half the file
    // has arrived; the bytes held in the partial file.
    qint64 stopAtHalf(const HttpsService &rig, const QString &path, const QString &target)
    {
        auto d = downloader(rig, path, target);
        d->OnDownloadProgress = [&](QObject *, qint64 ToDo, qint64 Done, bool &Continue) {
            if (Done >= ToDo / 2)
                Continue = false;
        };
        EXPECT_FALSE(d->GetFile());
        EXPECT_FALSE(QFileInfo::exists(target));
        const qint64 held = QFileInfo(d->TempFileName()).size();
        EXPECT_GT(held, 0);
        return held;
    }

    QStringList questions;
    bool unexpected = false;
};

TEST_F(WebFileDownloaderTest, FreshDownloadCarriesTheServersDateAndLeavesItsRecord)
{
    HttpsService nginx(HttpsService::Scheme::Https, HttpsService::Engine::Nginx);
    const QByteArray data = pattern(300000, 1);
    const QString served = nginx.serveFile(QStringLiteral("price.bin"), data);
    const QDateTime when = QDateTime::currentDateTime().addDays(-3).addSecs(-17);
    setDate(served, when);
    if (!start(nginx))
        return;
    const QString target = tmp.file(QStringLiteral("sub/folder/price.bin"));
    auto d = downloader(nginx, QStringLiteral("/price.bin"), target);
    QList<qint64> done;
    d->OnDownloadProgress = [&](QObject *, qint64 ToDo, qint64 Done, bool &) {
        EXPECT_EQ(ToDo, data.size());
        done << Done;
    };
    EXPECT_EQ(d->InetFileSize(), data.size());
    EXPECT_TRUE(d->ResumeSupported());
    ASSERT_TRUE(d->GetFile());
    EXPECT_EQ(readFile(target), data);
    EXPECT_EQ(QFileInfo(target).lastModified().toSecsSinceEpoch(), when.toSecsSinceEpoch());
    EXPECT_FALSE(QFileInfo::exists(d->TempFileName()));
    ASSERT_FALSE(done.isEmpty());
    EXPECT_EQ(done.last(), data.size());
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));

    TIniFile ini(TWebFileDownloader::SettingsFileName());
    EXPECT_EQ(ini.ReadString(target, QStringLiteral("FileSize"), QString()), QString::number(data.size()));
    EXPECT_EQ(ini.ReadDateTime(target, QStringLiteral("FileDate"), kw::TDateTime()).toQDateTime().toSecsSinceEpoch(),
              when.toSecsSinceEpoch());
    // HEAD, the range probe (answered 206), one GET without a range (nginx
    // writes a request's line once it has sent the answer).
    kw::test::waitUntil([&] { return nginx.requests().size() >= 3; }, 10000);
    const QStringList log = nginx.requests();
    ASSERT_EQ(log.size(), 3) << log.join('\n').toStdString();
    EXPECT_TRUE(log[0].startsWith(QLatin1String("HEAD /price.bin 200")));
    EXPECT_EQ(log[1], QStringLiteral("HEAD /price.bin 206 \"bytes=1-1\""));
    EXPECT_EQ(log[2], QStringLiteral("GET /price.bin 200 \"-\""));
    EXPECT_FALSE(unexpected);
}

TEST_F(WebFileDownloaderTest, CompletePartialFileIsMovedWithoutTransferAndOldTargetKept)
{
    HttpsService nginx(HttpsService::Scheme::Https, HttpsService::Engine::Nginx);
    const QByteArray data = pattern(70000, 2);
    nginx.serveFile(QStringLiteral("book.dat"), data);
    if (!start(nginx))
        return;
    const QString target = tmp.write(QStringLiteral("book.dat"), "the previous version");
    auto d = downloader(nginx, QStringLiteral("/book.dat"), target, true);
    writeRecord(target, d->InetFileDate(), QString::number(data.size()), d->InetETag());
    QFile part(d->TempFileName());
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    part.write(data);
    part.close();

    ASSERT_TRUE(d->GetFile());
    EXPECT_EQ(readFile(target), data);
    EXPECT_EQ(readFile(tmp.file(QStringLiteral("book.old"))), QByteArray("the previous version"));
    // The two HEAD lines are in the log, and no GET.
    kw::test::waitUntil([&] { return nginx.requests().size() >= 2; }, 10000);
    EXPECT_EQ(nginx.requests().size(), 2);
    EXPECT_TRUE(gets(nginx.requests()).isEmpty()) << nginx.requests().join('\n').toStdString();
}

TEST_F(WebFileDownloaderTest, RecordThatDoesNotMatchStartsAfresh)
{
    // A changed server date, a partial file longer than the server's, a recorded
    // size of another file, a record of junk and another entity tag (also on a
    // part of the full size): each downloads the whole file anew (no Range)
    // instead of failing on every call or taking the part for the file.
    struct Case
    {
        const char *name;
        int dateShiftDays;
        qint64 partSize;
        QString recordedSize;
        bool junk;
        bool otherTag;
    };
    const QByteArray data = pattern(50000, 3);
    const Case cases[] = {
        {"changed date", -1, 20000, QString::number(data.size()), false, false},
        {"longer partial", 0, 60000, QString::number(data.size()), false, false},
        {"other recorded size", 0, 20000, QStringLiteral("12345"), false, false},
        {"junk record", 0, 20000, QString(), true, false},
        {"other entity tag", 0, 20000, QString::number(data.size()), false, true},
        {"complete part of another tag", 0, 50000, QString::number(data.size()), false, true},
    };
    HttpsService nginx(HttpsService::Scheme::Https, HttpsService::Engine::Nginx);
    nginx.serveFile(QStringLiteral("f.bin"), data);
    if (!start(nginx))
        return;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = tmp.file(QStringLiteral("out/") + QLatin1String(c.name) + QStringLiteral(".bin"));
        auto d = downloader(nginx, QStringLiteral("/f.bin"), target);
        if (c.junk) {
            TIniFile ini(TWebFileDownloader::SettingsFileName());
            ini.WriteString(target, QStringLiteral("FileDate"), QStringLiteral("yesterday-ish"));
            ini.WriteString(target, QStringLiteral("FileSize"), QStringLiteral("lots"));
        } else {
            writeRecord(target, kw::TDateTime(d->InetFileDate().value() + c.dateShiftDays), c.recordedSize,
                        c.otherTag ? QByteArray("\"another\"") : d->InetETag());
        }
        QFile part(d->TempFileName());
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        part.write(pattern(c.partSize, 9));
        part.close();
        const int before = gets(nginx.requests()).size();
        ASSERT_TRUE(d->GetFile());
        EXPECT_EQ(readFile(target), data);
        kw::test::waitUntil([&] { return gets(nginx.requests()).size() > before; }, 10000);
        const QStringList g = gets(nginx.requests());
        ASSERT_EQ(g.size(), before + 1);
        EXPECT_EQ(g.last(), QStringLiteral("GET /f.bin 200 \"-\""));
    }
}

TEST_F(WebFileDownloaderTest, StopAtHalfKeepsThePartThenResumesWithARange)
{
    HttpsService rig;
    const QByteArray data = pattern(400000, 4);
    rig.serveFile(QStringLiteral("big.bin"), data);
    if (!start(rig))
        return;
    // The route stops once after 200000 bytes: the handler sees half and stops.
    const QString path = QStringLiteral("/file/range/200000/big.bin");
    const QString target = tmp.file(QStringLiteral("big.bin"));
    qint64 held = 0;
    {
        auto d = downloader(rig, path, target);
        d->OnDownloadProgress = [&](QObject *, qint64 ToDo, qint64 Done, bool &Continue) {
            if (Done >= ToDo / 2)
                Continue = false;
        };
        EXPECT_FALSE(d->GetFile());
        EXPECT_FALSE(QFileInfo::exists(target));
        held = QFileInfo(d->TempFileName()).size();
        EXPECT_GE(held, 200000);
        EXPECT_LT(held, data.size());
    }
    auto d = downloader(rig, path, target);
    ASSERT_TRUE(d->GetFile());
    EXPECT_EQ(readFile(target), data);
    const QList<QJsonObject> records = rig.requestRecords();
    ASSERT_FALSE(records.isEmpty());
    EXPECT_EQ(records.last().value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
    EXPECT_EQ(HttpsService::recordHeader(records.last(), QStringLiteral("Range")),
              QStringLiteral("bytes=%1-").arg(held));
    // Without an entity tag the server's date says which file the part belongs to.
    EXPECT_EQ(HttpsService::recordHeader(records.last(), QStringLiteral("If-Range")),
              QLocale::c().toString(QFileInfo(rig.servedFilePath(QStringLiteral("big.bin"))).lastModified().toUTC(),
                                    QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")));
}

// The server's file changed after a download stopped, keeping its size and date: its
// new entity tag starts the file over, so the result is never the old head joined to
// the new tail.
TEST_F(WebFileDownloaderTest, ChangedFileOfTheSameSizeAndDateStartsOver)
{
    HttpsService rig;
    const QByteArray before = pattern(300000, 10), after = pattern(300000, 11);
    const QString served = rig.serveFile(QStringLiteral("same.bin"), before);
    const QDateTime when = QDateTime::currentDateTime().addDays(-1);
    setDate(served, when);
    if (!start(rig))
        return;
    const QString path = QStringLiteral("/file/range+etag/150000/same.bin");
    const QString target = tmp.file(QStringLiteral("same.bin"));
    stopAtHalf(rig, path, target);
    rig.serveFile(QStringLiteral("same.bin"), after);
    setDate(served, when);

    auto d = downloader(rig, path, target);
    ASSERT_TRUE(d->GetFile());
    EXPECT_EQ(readFile(target), after);
    const QList<QJsonObject> records = rig.requestRecords();
    EXPECT_EQ(HttpsService::recordHeader(records.last(), QStringLiteral("Range")), QString());
    TIniFile ini(TWebFileDownloader::SettingsFileName());
    EXPECT_EQ(ini.ReadString(target, QStringLiteral("ETag"), QString()).toLatin1(), d->InetETag());
    EXPECT_FALSE(unexpected);
}

// The file changes between the probe and the resumed transfer: the resume names the
// part's file in If-Range (its strong tag, else its date), the server sends the whole
// new file with 200, and it is written from the start, with its own size and date.
TEST_F(WebFileDownloaderTest, FileChangedBeforeTheResumeComesWholeAndIsWrittenFromTheStart)
{
    struct Case
    {
        const char *mode;
        bool tagSent;   // If-Range holds the tag (else the date)
    };
    const Case cases[] = {{"range+etag+swap", true}, {"range+swap", false}, {"range+etag+weak+swap", false}};
    HttpsService rig;
    if (!start(rig))
        return;
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        const QString name = QStringLiteral("swap%1.bin").arg(++n);
        const QByteArray before = pattern(240000, char(20 + n)), after = pattern(260000, char(40 + n));
        const QDateTime first = QDateTime::currentDateTime().addDays(-2), second = first.addSecs(3600);
        setDate(rig.serveFile(name, before), first);
        const QString path = QStringLiteral("/file/%1/120000/%2").arg(QLatin1String(c.mode), name);
        const QString target = tmp.file(name);
        stopAtHalf(rig, path, target);
        setDate(rig.serveFile(name + QStringLiteral(".next"), after), second);

        auto d = downloader(rig, path, target);
        const QByteArray tag = d->InetETag();
        const QDateTime sent = d->InetFileDate().toQDateTime();
        ASSERT_TRUE(d->GetFile());
        EXPECT_EQ(readFile(target), after);
        EXPECT_EQ(QFileInfo(target).lastModified().toSecsSinceEpoch(), second.toSecsSinceEpoch());
        EXPECT_EQ(d->InetFileSize(), after.size());
        const QJsonObject last = rig.requestRecords().last();
        EXPECT_FALSE(HttpsService::recordHeader(last, QStringLiteral("Range")).isEmpty());
        EXPECT_EQ(HttpsService::recordHeader(last, QStringLiteral("If-Range")),
                  c.tagSent ? QString::fromLatin1(tag)
                            : QLocale::c().toString(sent.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")));
    }
    EXPECT_FALSE(unexpected);
}

// A resume answered with another part than the rest keeps none of it and fetches the
// whole file; one answered with a server error keeps the partial file as it was.
TEST_F(WebFileDownloaderTest, WrongPartsAndFailedResumesAreNotJoinedToThePartialFile)
{
    HttpsService rig;
    const QByteArray data = pattern(200000, 30);
    rig.serveFile(QStringLiteral("p.bin"), data);
    if (!start(rig))
        return;
    const QString target = tmp.file(QStringLiteral("p.bin"));

    const QString bad = QStringLiteral("/file/range+etag+badrange/100000/p.bin");
    stopAtHalf(rig, bad, target);
    auto d = downloader(rig, bad, target);
    d->OnDownloadProgress = [](QObject *, qint64, qint64, bool &) {};
    const int before = rig.requestRecords().size();
    ASSERT_TRUE(d->GetFile());
    EXPECT_EQ(readFile(target), data);
    const QList<QJsonObject> records = rig.requestRecords().mid(before);
    ASSERT_EQ(records.size(), 4);   // HEAD, the probe, the resume, the whole file
    EXPECT_FALSE(HttpsService::recordHeader(records[2], QStringLiteral("Range")).isEmpty());
    EXPECT_EQ(HttpsService::recordHeader(records[3], QStringLiteral("Range")), QString());

    // (the route stalls once per file name: a second file for the second half)
    rig.serveFile(QStringLiteral("q.bin"), data);
    const QString failing = QStringLiteral("/file/range+etag+failrange/100000/q.bin");
    const QString second = tmp.file(QStringLiteral("q.bin"));
    const qint64 held = stopAtHalf(rig, failing, second);
    auto again = downloader(rig, failing, second);
    const QByteArray part = readFile(again->TempFileName());
    again->OnDownloadProgress = [](QObject *, qint64, qint64, bool &) {};
    try {
        again->GetFile();
        ADD_FAILURE() << "no error";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("HTTP/1.1 503 Service Unavailable"));
    }
    EXPECT_EQ(QFileInfo(again->TempFileName()).size(), held);
    EXPECT_EQ(readFile(again->TempFileName()), part);
    EXPECT_FALSE(QFileInfo::exists(second));
    EXPECT_FALSE(unexpected);
}

// A server that gives neither a date nor an entity tag cannot say whether a partial
// file is still its file: such a part, complete or not, is fetched again whole.
TEST_F(WebFileDownloaderTest, PartsOfAServerWithoutValidatorsAreFetchedAgain)
{
    HttpsService rig;
    const QByteArray data = pattern(120000, 31);
    rig.serveFile(QStringLiteral("v.bin"), data);
    if (!start(rig))
        return;
    const QString path = QStringLiteral("/file/range+nodate/0/v.bin");
    for (const qint64 partSize : {qint64(60000), qint64(data.size())}) {
        SCOPED_TRACE(partSize);
        const QString target = tmp.file(QStringLiteral("v%1.bin").arg(partSize));
        auto d = downloader(rig, path, target);
        d->OnDownloadProgress = [](QObject *, qint64, qint64, bool &) {};
        writeRecord(target, d->InetFileDate(), QString::number(data.size()), QByteArray());
        QFile part(d->TempFileName());
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        part.write(pattern(partSize, 99));
        part.close();
        const int before = rig.requestRecords().size();
        ASSERT_TRUE(d->GetFile());
        EXPECT_EQ(readFile(target), data);
        const QList<QJsonObject> records = rig.requestRecords().mid(before);
        ASSERT_FALSE(records.isEmpty());
        EXPECT_EQ(records.last().value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
        EXPECT_EQ(HttpsService::recordHeader(records.last(), QStringLiteral("Range")), QString());
    }
}


TEST_F(WebFileDownloaderTest, WaitWindowShowsTheSpeedAndItsStopKeepsThePartialFile)
{
    HttpsService rig;
    const QByteArray data = pattern(300000, 5);
    rig.serveFile(QStringLiteral("w.bin"), data);
    if (!start(rig))
        return;
    const QString target = tmp.file(QStringLiteral("w.bin"));
    const QString url = rig.baseUrl() + QStringLiteral("/file/range/100000/w.bin");
    auto d = downloader(rig, QStringLiteral("/file/range/100000/w.bin"), target);
    // The server sends 100000 bytes and falls silent: once the window shows the
    // speed (after the first second), the user stops.
    QString caption, status;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (TMyWait *w = d->Wait()) {
            if (caption.isEmpty())
                caption = w->Text();
            if (!w->AdvancedText().isEmpty()) {
                status = w->AdvancedText();
                EXPECT_EQ(w->Text(), QStringLiteral("URL: ") + url);
                w->SetStopped(true);
            }
        }
    });
    poll.start(50);
    EXPECT_FALSE(d->GetFile());
    poll.stop();
    EXPECT_EQ(caption, QStringLiteral("Идет загрузка файла"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Времени осталось: \\d\\d:\\d\\d:\\d\\d, Скорость: \\d.*/с$"))
                    .match(status)
                    .hasMatch())
        << status.toStdString();
    EXPECT_EQ(d->Wait(), nullptr);
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(QFileInfo(d->TempFileName()).size(), 100000);
}

TEST_F(WebFileDownloaderTest, ReadTimeOutAnsweredYesResumes)
{
    HttpsService rig;
    const QByteArray data = pattern(250000, 6);
    const QString served = rig.serveFile(QStringLiteral("t.bin"), data);
    const QDateTime when = QDateTime::currentDateTime().addSecs(-7200);
    setDate(served, when);
    if (!start(rig))
        return;
    const QString target = tmp.file(QStringLiteral("t.bin"));
    auto d = downloader(rig, QStringLiteral("/file/range/90000/t.bin"), target);
    d->ReadTimeoutMs = 1000;
    d->OnDownloadProgress = [](QObject *, qint64, qint64, bool &) {};
    answerQuestion(mrOk);
    ASSERT_TRUE(d->GetFile());
    EXPECT_EQ(readFile(target), data);
    EXPECT_EQ(QFileInfo(target).lastModified().toSecsSinceEpoch(), when.toSecsSinceEpoch());
    ASSERT_EQ(questions.size(), 1);
    // The dialog shows the line breaks as plain new lines.
    EXPECT_EQ(questions[0], QStringLiteral("Возникла следующая ошибка - EidReadTimeOut (таймаут по чтению). Возможно, "
                                           "сервер был недоступен.\r\nСервер поддерживает докачку, возможно "
                                           "продолжить загружать файл.\r\nПродолжить загрузку?")
                                .replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    const QList<QJsonObject> records = rig.requestRecords();
    EXPECT_EQ(HttpsService::recordHeader(records.last(), QStringLiteral("Range")), QStringLiteral("bytes=90000-"));
    EXPECT_FALSE(unexpected);
}

TEST_F(WebFileDownloaderTest, ShortTransfersEndInTheSizeTextAndKeepThePart)
{
    // A server without ranges that stalls (no question: it cannot resume), and a
    // connection cut short.
    struct Case
    {
        const char *path;
        qint64 arrived;
    };
    const Case cases[] = {{"/file/norange/60000/n.bin", 60000}, {"/file/cut/30000/n.bin", 30000}};
    HttpsService rig;
    const QByteArray data = pattern(150000, 7);
    rig.serveFile(QStringLiteral("n.bin"), data);
    if (!start(rig))
        return;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const QString target = tmp.file(QStringLiteral("n.bin"));
        auto d = downloader(rig, QLatin1String(c.path), target);
        d->ReadTimeoutMs = 1000;
        d->OnDownloadProgress = [](QObject *, qint64, qint64, bool &) {};
        try {
            d->GetFile();
            ADD_FAILURE() << "no error";
        } catch (const kw::Exception &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Полученный файл отличается по размеру от оригинала (%1, оригинал: "
                                                  "%2). Копирование невозможно")
                                       .arg(c.arrived)
                                       .arg(data.size()));
        }
        EXPECT_FALSE(QFileInfo::exists(target));
        EXPECT_EQ(QFileInfo(d->TempFileName()).size(), c.arrived);
        QFile::remove(d->TempFileName());
    }
    EXPECT_FALSE(unexpected);
}

TEST_F(WebFileDownloaderTest, CookiesTheServerSetsGoBackWithTheLaterRequests)
{
    HttpsService rig;
    if (!start(rig))
        return;
    const QString target = tmp.file(QStringLiteral("c.txt"));
    auto d = downloader(rig, QStringLiteral("/setcookie/session/42"), target);
    d->OnDownloadProgress = [](QObject *, qint64, qint64, bool &) {};
    ASSERT_TRUE(d->GetFile());
    EXPECT_EQ(readFile(target), QByteArray("cookie"));
    const QList<QJsonObject> records = rig.requestRecords();
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(HttpsService::recordHeader(records[0], QStringLiteral("Cookie")), QString());
    EXPECT_EQ(HttpsService::recordHeader(records[1], QStringLiteral("Cookie")), QStringLiteral("session=42"));
    EXPECT_EQ(HttpsService::recordHeader(records[2], QStringLiteral("Cookie")), QStringLiteral("session=42"));
}

TEST_F(WebFileDownloaderTest, HeaderFailuresArePassedOnWithTheirPrefix)
{
    HttpsService nginx(HttpsService::Scheme::Https, HttpsService::Engine::Nginx);
    if (!start(nginx))
        return;
    auto d = downloader(nginx, QStringLiteral("/nothing-here.bin"), tmp.file(QStringLiteral("x.bin")));
    try {
        d->GetFile();
        ADD_FAILURE() << "no error";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Ошибка: HTTP/1.1 404 Not Found"));
    }
    // An untrusted certificate is a header failure too.
    auto other = downloader(nginx, QStringLiteral("/x.bin"), tmp.file(QStringLiteral("x.bin")));
    other->CAFile = nginx.otherCaFile();
    try {
        other->InetFileSize();
        ADD_FAILURE() << "no error";
    } catch (const kw::Exception &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Ошибка: Ошибка защищенного соединения"))) << e.message().toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("x.bin"))));
}

TEST_F(WebFileDownloaderTest, SizesPastFourGigabytesAreRead)
{
    HttpsService nginx(HttpsService::Scheme::Https, HttpsService::Engine::Nginx);
    QFile big(nginx.serveFile(QStringLiteral("huge.bin"), QByteArray()));
    const qint64 size = 5LL * 1024 * 1024 * 1024 + 3;  // sparse: no disk space used
    ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(size));
    big.close();
    if (!start(nginx))
        return;
    auto d = downloader(nginx, QStringLiteral("/huge.bin"), tmp.file(QStringLiteral("huge.bin")));
    EXPECT_EQ(d->InetFileSize(), size);
    EXPECT_TRUE(d->ResumeSupported());
}

TEST_F(WebFileDownloaderTest, PartialFilesLiveInAPrivateFolderAndLinksAreNotFollowed)
{
    HttpsService nginx(HttpsService::Scheme::Https, HttpsService::Engine::Nginx);
    const QByteArray data = pattern(10000, 8);
    nginx.serveFile(QStringLiteral("l.bin"), data);
    if (!start(nginx))
        return;
    const QString target = tmp.file(QStringLiteral("l.bin"));
    auto d = downloader(nginx, QStringLiteral("/l.bin"), target);
    EXPECT_EQ(QFileInfo(TWebFileDownloader::TempFolder()).permissions().toInt() & 0x0077, 0) << "folder open to others";
    // A link planted at the partial file's name is removed, its target untouched.
    const QString victim = tmp.write(QStringLiteral("victim.txt"), "keep me");
    ASSERT_TRUE(QFile::link(victim, d->TempFileName()));
    d->OnDownloadProgress = [](QObject *, qint64, qint64, bool &) {};
    ASSERT_TRUE(d->GetFile());
    EXPECT_EQ(readFile(target), data);
    EXPECT_EQ(readFile(victim), QByteArray("keep me"));
}

}  // namespace
