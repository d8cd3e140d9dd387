// The web file downloader against nginx (the real static server: ranges, HEAD,
// dates) and the python rig's file route (a server without ranges, one that
// stalls once, one that cuts the connection): fresh, finished from a complete
// partial file, stopped and resumed with a Range, restarted after a change on
// the server or a record that does not match, read time-outs with and without
// resume, the backup, the server's date on the file and the failures' texts.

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
    {
        TIniFile ini(TWebFileDownloader::SettingsFileName());
        ini.WriteDateTime(target, QStringLiteral("FileDate"), d->InetFileDate());
        ini.WriteString(target, QStringLiteral("FileSize"), QString::number(data.size()));
    }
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
    // size of another file and a record of junk: each downloads the whole file
    // anew (no Range) instead of failing on every call.
    struct Case
    {
        const char *name;
        int dateShiftDays;
        qint64 partSize;
        QString recordedSize;
        bool junk;
    };
    const QByteArray data = pattern(50000, 3);
    const Case cases[] = {
        {"changed date", -1, 20000, QString::number(data.size()), false},
        {"longer partial", 0, 60000, QString::number(data.size()), false},
        {"other recorded size", 0, 20000, QStringLiteral("12345"), false},
        {"junk record", 0, 20000, QString(), true},
    };
    HttpsService nginx(HttpsService::Scheme::Https, HttpsService::Engine::Nginx);
    nginx.serveFile(QStringLiteral("f.bin"), data);
    if (!start(nginx))
        return;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = tmp.file(QStringLiteral("out/") + QLatin1String(c.name) + QStringLiteral(".bin"));
        auto d = downloader(nginx, QStringLiteral("/f.bin"), target);
        {
            TIniFile ini(TWebFileDownloader::SettingsFileName());
            if (c.junk) {
                ini.WriteString(target, QStringLiteral("FileDate"), QStringLiteral("yesterday-ish"));
                ini.WriteString(target, QStringLiteral("FileSize"), QStringLiteral("lots"));
            } else {
                ini.WriteDateTime(target, QStringLiteral("FileDate"),
                                  kw::TDateTime(d->InetFileDate().value() + c.dateShiftDays));
                ini.WriteString(target, QStringLiteral("FileSize"), c.recordedSize);
            }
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
