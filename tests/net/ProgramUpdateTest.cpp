// The program's self-update with a key pair and signatures made by the openssl
// tool: a newer signed copy in the shared folder replaces the program in one
// step (the old file kept under its stamped name); copies that are older,
// unsigned, tampered with or signed by another key, a missing key and a folder
// that cannot be written leave the program as it was. The web form against
// nginx over https: the two-minute rule, an archive installed after "Да", a bad
// archive signature that unpacks nothing, plain http refused.

#include "net/ProgramUpdateUnit.h"

#include "app/ProgramVersionUnit.h"
#include "app/tmIniUnit.h"
#include "core/kwConfirmUnit.h"
#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "core/kw7ZipUnit.h"
#include "net/WebFileDownloader.h"
#include "platform/widgets/Dialogs.h"
#include "support/HttpsService.h"
#include "support/LoopbackServer.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utime.h>

using kw::test::HttpsService;

namespace {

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

bool run(const QString &program, const QStringList &arguments, const QString &dir = QString())
{
    QProcess p;
    if (!dir.isEmpty())
        p.setWorkingDirectory(dir);
    p.start(program, arguments);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << ' ' << arguments.join(' ').toStdString() << ": "
                      << p.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

// An Ed25519 key pair: the private key signs, the public key (PEM) checks.
struct KeyPair
{
    QString privateKey, publicKey;
};

KeyPair makeKeys(const kw::test::TempDir &dir, const QString &name)
{
    KeyPair k{dir.file(name + QStringLiteral(".key")), dir.file(name + QStringLiteral(".pub"))};
    run(QStringLiteral("openssl"), {QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("ed25519"),
                                    QStringLiteral("-out"), k.privateKey});
    run(QStringLiteral("openssl"), {QStringLiteral("pkey"), QStringLiteral("-in"), k.privateKey,
                                    QStringLiteral("-pubout"), QStringLiteral("-out"), k.publicKey});
    return k;
}

void sign(const KeyPair &key, const QString &file)
{
    run(QStringLiteral("openssl"), {QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-rawin"),
                                    QStringLiteral("-inkey"), key.privateKey, QStringLiteral("-in"), file,
                                    QStringLiteral("-out"), file + QStringLiteral(".sig")});
}

// The bytes of a build of that version: some program text and the version mark
// a build carries (put together here from pieces, so this test's own program
// holds no whole mark but its own).
QByteArray build(const char *version, const QByteArray &body)
{
    QByteArray b = body;
    b += '\0';
    b += "KAVIT-WHS";
    b += "-VERSION=";
    b += version;
    b += '\0';
    b += "rest of the program";
    return b;
}

const QByteArray Version1 = build("0.1.0.1", "program version 1");
const QByteArray Version2 = build("0.1.0.2", "program version 2");

struct Alert
{
    QString header, text;
};

QList<Alert> alerts()
{
    QList<Alert> out;
    for (int i = 0; i < AlertStack().Count(); ++i)
        if (TDesktopAlert *a = AlertStack().Item(i))
            out.append({a->HeaderText(), a->MessageText()});
    return out;
}

// Makes a folder read-only, for root too (a read-only bind mount of itself).
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const QString &path) : path_(path)
    {
        ::chmod(QFile::encodeName(path).constData(), 0555);
        if (::geteuid() != 0) {
            ok_ = true;
            return;
        }
        mounted_ = QProcess::execute(QStringLiteral("mount"), {QStringLiteral("--bind"), path, path}) == 0;
        ok_ = mounted_ && QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-o"),
                                                                      QStringLiteral("remount,ro,bind"), path}) == 0;
    }
    ~ReadOnlyFolder()
    {
        if (mounted_)
            QProcess::execute(QStringLiteral("umount"), {path_});
        ::chmod(QFile::encodeName(path_).constData(), 0755);
    }
    bool ok() const { return ok_; }

private:
    QString path_;
    bool mounted_ = false;
    bool ok_ = false;
};

class ProgramUpdateTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        kw::detail::setAlertAnimationSteps(0);
        CloseHints();
        kw::widgets::clearModalAnswers();
        // Every dialog is recorded; questions are answered as queued ("Нет"
        // when nothing was queued), messages closed.
        kw::widgets::setDefaultModalAnswer([this](QDialog *d) { record(d, mrCancel); });
        keys = makeKeys(tmp, QStringLiteral("maker"));
        setup.ProgramPath = tmp.write(QStringLiteral("app/kavit-whs"), Version1);
        ::chmod(QFile::encodeName(setup.ProgramPath).constData(), 0755);
        setDate(setup.ProgramPath, QDateTime::currentDateTime().addDays(-2));
        setup.PublicKeyFile = keys.publicKey;
        exe = tmp.file(QStringLiteral("share/exe/"));
        QDir().mkpath(exe);
    }
    void TearDown() override
    {
        kw::widgets::clearModalAnswers();
        CloseHints();
    }

    void record(QDialog *d, int result)
    {
        if (auto *c = qobject_cast<TConfirmForm1 *>(d)) {
            questions << c->LabelText->text();
            d->done(result);
        } else if (auto *m = qobject_cast<TMessageForm *>(d)) {
            messages << m->Labmess->text();
            d->done(mrOk);
        } else {
            d->done(result);
        }
    }
    void answer(int result)
    {
        kw::widgets::pushModalAnswer([this, result](QDialog *d) { record(d, result); });
    }

    // A signed newer copy in the shared folder.
    QString putCopy(const QByteArray &bytes, const QDateTime &when, const KeyPair *signer)
    {
        const QString copy = exe + QStringLiteral("kavit-whs");
        QFile::remove(copy);
        tmp.write(QStringLiteral("share/exe/kavit-whs"), bytes);
        if (signer)
            sign(*signer, copy);
        setDate(copy, when);
        return copy;
    }

    bool check(bool ask = true, bool compareSize = false)
    {
        return CheckProgramUpdate(nullptr, QString(), exe, compareSize, ask, [this] { ++beforeCalls; }, setup);
    }

    QStringList keptFiles() const
    {
        return QDir(tmp.file(QStringLiteral("app")))
            .entryList({QStringLiteral("kavit-whs*")}, QDir::Files)
            .filter(QRegularExpression(QStringLiteral("^kavit-whs\\d\\d_\\d\\d_\\d{4}_\\d\\d_\\d\\d_\\d\\d$")));
    }

    void expectUnchanged(const QString &why)
    {
        SCOPED_TRACE(why.toStdString());
        EXPECT_EQ(readFile(setup.ProgramPath), Version1);
        EXPECT_TRUE(keptFiles().isEmpty());
        EXPECT_EQ(QDir(tmp.file(QStringLiteral("app"))).entryList(QDir::Files | QDir::Hidden).size(), 1)
            << QDir(tmp.file(QStringLiteral("app"))).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
        EXPECT_EQ(beforeCalls, 0);
    }

    KeyPair keys;
    TProgramUpdateSetup setup;
    QString exe;
    QStringList questions, messages;
    int beforeCalls = 0;
};

TEST_F(ProgramUpdateTest, NewerSignedCopyReplacesTheProgramAfterYes)
{
    const QDateTime when = QDateTime::currentDateTime().addSecs(-60);
    putCopy(Version2, when, &keys);
    answer(mrOk);
    ASSERT_TRUE(check());
    EXPECT_EQ(readFile(setup.ProgramPath), Version2);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(setup.ProgramPath).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(QFileInfo(setup.ProgramPath).lastModified().toSecsSinceEpoch(), when.toSecsSinceEpoch());
    const QStringList kept = keptFiles();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(readFile(tmp.file(QStringLiteral("app/") + kept[0])), Version1);
    EXPECT_EQ(beforeCalls, 1);
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].startsWith(QStringLiteral("В каталоге ") + exe +
                                        QStringLiteral(" обнаружена версия программы с более свежей датой:")))
        << questions[0].toStdString();
    EXPECT_TRUE(questions[0].endsWith(QStringLiteral(" обновить модуль?"))) << questions[0].toStdString();
    EXPECT_EQ(messages, QStringList{QStringLiteral("Файл программы обновлен, перезагрузите программу")});
    EXPECT_TRUE(alerts().isEmpty());
    // The next start finds the dates equal.
    EXPECT_FALSE(check());
    EXPECT_EQ(questions.size(), 1);
}

TEST_F(ProgramUpdateTest, NoUpdateAsksNothing)
{
    // An older or equal copy (at start-up sizes do not count), an answer "Нет",
    // a program started from the shared folder itself.
    putCopy("older and longer program", QDateTime::currentDateTime().addDays(-3), &keys);
    EXPECT_FALSE(check());
    putCopy("same date, other size", QFileInfo(setup.ProgramPath).lastModified(), &keys);
    EXPECT_FALSE(check());
    EXPECT_TRUE(questions.isEmpty());

    putCopy(Version2, QDateTime::currentDateTime(), &keys);
    answer(mrCancel);
    EXPECT_FALSE(check());
    EXPECT_EQ(questions.size(), 1);
    expectUnchanged(QStringLiteral("answered no"));

    TProgramUpdateSetup inside = setup;
    inside.ProgramPath = exe + QStringLiteral("kavit-whs");
    EXPECT_FALSE(CheckProgramUpdate(nullptr, QString(), exe, true, true, nullptr, inside));
    EXPECT_EQ(questions.size(), 1);
    EXPECT_TRUE(alerts().isEmpty());
}

TEST_F(ProgramUpdateTest, OtherSizeCountsWhenAsked)
{
    const QByteArray longer = build("0.1.0.2", "program version 2, longer");
    putCopy(longer, QDateTime::currentDateTime().addDays(-3), &keys);
    ASSERT_TRUE(check(false, true));
    EXPECT_EQ(readFile(setup.ProgramPath), longer);
    EXPECT_TRUE(questions.isEmpty());
}

// The version a build carries is the one its program file holds in its mark, and
// versions compare part by part as numbers.
TEST(ProgramVersionTest, TheBuildsVersionIsReadFromItsFile)
{
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$")).match(ProgramVersion()).hasMatch())
        << ProgramVersion().toStdString();
    EXPECT_EQ(ProgramFileVersion(QStringLiteral("/proc/self/exe")), ProgramVersion());
    EXPECT_EQ(ProgramVersionOf(Version2), QStringLiteral("0.1.0.2"));
    EXPECT_EQ(ProgramVersionOf("no mark at all"), QString());
    struct Case
    {
        const char *a, *b;
        std::optional<int> order;
    } cases[] = {
        {"0.1.0.2", "0.1.0.1", 1}, {"0.1.0.10", "0.1.0.9", 1}, {"0.2", "0.1.9.9", 1}, {"1.0", "1.0.0.0", 0},
        {"0.1.0.1", "0.1.0.1", 0}, {"0.1.0.1", "0.1.1", -1}, {"0.1.x", "0.1.0.1", std::nullopt},
        {"", "0.1", std::nullopt},
    };
    for (const Case &c : cases) {
        const std::optional<int> got = CompareProgramVersions(QLatin1String(c.a), QLatin1String(c.b));
        ASSERT_EQ(got.has_value(), c.order.has_value()) << c.a << " " << c.b;
        if (got) {
            EXPECT_EQ(*got < 0 ? -1 : *got > 0 ? 1 : 0, *c.order) << c.a << " " << c.b;
        }
    }
}

// A copy dated later is no update unless the version inside its signed bytes is
// newer: an older or equal one is refused with the alert, asked or not; the very
// program that runs is no update at all, and its date then follows the copy's.
TEST_F(ProgramUpdateTest, ACopyThatIsNotNewerIsRefusedAskedOrNot)
{
    const QString refused = QStringLiteral("Версия программы в каталоге ") + exe +
                            QStringLiteral(" (%1) не новее текущей (0.1.0.1): обновление не устанавливается");
    struct Case
    {
        const char *name;
        QByteArray copy;
        QString reason;
    };
    const Case cases[] = {
        {"older", build("0.1.0.0", "program version 0"), refused.arg(QStringLiteral("0.1.0.0"))},
        {"equal, other bytes", build("0.1.0.1", "program version 1, rebuilt"), refused.arg(QStringLiteral("0.1.0.1"))},
        {"no version", QByteArray("program without a version"),
         QStringLiteral("Файл программы в каталоге ") + exe +
             QStringLiteral(" не содержит сведений о версии: обновление не устанавливается")},
    };
    for (const Case &c : cases) {
        for (const bool ask : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (ask ? ", asked" : ", not asked"));
            CloseHints();
            putCopy(c.copy, QDateTime::currentDateTime(), &keys);
            answer(mrOk);
            EXPECT_FALSE(check(ask, !ask));
            kw::widgets::clearModalAnswers();
            kw::widgets::setDefaultModalAnswer([this](QDialog *d) { record(d, mrCancel); });
            EXPECT_TRUE(questions.isEmpty());
            const QList<Alert> a = alerts();
            ASSERT_EQ(a.size(), 1);
            EXPECT_EQ(a[0].header, QStringLiteral("Не удалось обновить программу"));
            EXPECT_EQ(a[0].text, c.reason);
            expectUnchanged(QLatin1String(c.name));
        }
    }

    // The same program with a fresher date: nothing to do, nothing said.
    CloseHints();
    const QDateTime when = QDateTime::currentDateTime().addSecs(-30);
    putCopy(Version1, when, &keys);
    EXPECT_FALSE(check());
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_TRUE(alerts().isEmpty());
    expectUnchanged(QStringLiteral("the same program"));
    EXPECT_EQ(QFileInfo(setup.ProgramPath).lastModified().toSecsSinceEpoch(), when.toSecsSinceEpoch());
}

// In a run nobody watches a refusal also goes to the unattended report (the
// start-up writes it to standard error and its log).
TEST_F(ProgramUpdateTest, ARefusalInAnUnattendedRunIsReported)
{
    QStringList reported;
    kw::widgets::setUnattendedReporter([&](const QString &line, bool) { reported << line; });
    kw::widgets::clearModalAnswers();
    kw::widgets::setUnattended(true);
    putCopy(build("0.1.0.0", "program version 0"), QDateTime::currentDateTime(), &keys);
    const bool replaced = check();
    QFile::remove(exe + QStringLiteral("kavit-whs.sig"));
    putCopy(Version2, QDateTime::currentDateTime(), nullptr);
    const bool unsigned_ = check();
    kw::widgets::setUnattended(false);
    kw::widgets::setUnattendedReporter(nullptr);
    EXPECT_FALSE(replaced);
    EXPECT_FALSE(unsigned_);
    ASSERT_EQ(reported.size(), 2) << reported.join('\n').toStdString();
    EXPECT_EQ(reported[0], QStringLiteral("Не удалось обновить программу: Версия программы в каталоге ") + exe +
                               QStringLiteral(" (0.1.0.0) не новее текущей (0.1.0.1): обновление не устанавливается"));
    EXPECT_TRUE(reported[1].startsWith(QStringLiteral("Не удалось обновить программу: Не найдена подпись обновления ")))
        << reported[1].toStdString();
    expectUnchanged(QStringLiteral("unattended"));
}

// The new file an update was writing when its process died stays no longer than
// the next check; one whose process still runs is left alone.
TEST_F(ProgramUpdateTest, TheNextCheckRemovesWhatADeadUpdateLeft)
{
    QProcess dead;
    dead.start(QStringLiteral("true"), {});
    ASSERT_TRUE(dead.waitForFinished(10000));
    QProcess alive;
    alive.start(QStringLiteral("sleep"), {QStringLiteral("300")});
    ASSERT_TRUE(alive.waitForStarted(10000));
    const QString left = tmp.write(QStringLiteral("app/.kavit-whs.update-%1").arg(dead.processId()), Version2.left(10));
    const QString running =
        tmp.write(QStringLiteral("app/.kavit-whs.update-%1").arg(alive.processId()), Version2.left(10));
    const QString other = tmp.write(QStringLiteral("app/.other.update-%1").arg(dead.processId()), "not ours");
    EXPECT_FALSE(check());
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_TRUE(QFileInfo::exists(running));
    EXPECT_TRUE(QFileInfo::exists(other));
    alive.kill();
    alive.waitForFinished(10000);
}

TEST_F(ProgramUpdateTest, CopiesThatDoNotVerifyAreRefusedBeforeAnyQuestion)
{
    const KeyPair other = makeKeys(tmp, QStringLiteral("other"));
    struct Case
    {
        const char *name;
        std::function<void()> prepare;
        QString reason;  // the start of the alert's text
    };
    const QString copy = exe + QStringLiteral("kavit-whs");
    const Case cases[] = {
        {"unsigned", [&] { putCopy(Version2, QDateTime::currentDateTime(), nullptr); },
         QStringLiteral("Не найдена подпись обновления ")},
        {"tampered",
         [&] {
             putCopy(Version2, QDateTime::currentDateTime(), &keys);
             tmp.write(QStringLiteral("share/exe/kavit-whs"), Version2 + "with a passenger");
             setDate(copy, QDateTime::currentDateTime());
         },
         QStringLiteral("Подпись ")},
        {"other key", [&] { putCopy(Version2, QDateTime::currentDateTime(), &other); },
         QStringLiteral("Подпись ")},
        {"no key",
         [&] {
             putCopy(Version2, QDateTime::currentDateTime(), &keys);
             setup.PublicKeyFile.clear();
         },
         QStringLiteral("Не задан открытый ключ проверки обновлений")},
        {"key of junk",
         [&] {
             putCopy(Version2, QDateTime::currentDateTime(), &keys);
             setup.PublicKeyFile = tmp.write(QStringLiteral("junk.pub"), "not a key");
         },
         QStringLiteral("Файл ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CloseHints();
        setup.PublicKeyFile = keys.publicKey;
        c.prepare();
        EXPECT_FALSE(check());
        EXPECT_TRUE(questions.isEmpty());
        const QList<Alert> a = alerts();
        ASSERT_EQ(a.size(), 1);
        EXPECT_EQ(a[0].header, QStringLiteral("Не удалось обновить программу"));
        EXPECT_TRUE(a[0].text.startsWith(c.reason)) << a[0].text.toStdString();
        expectUnchanged(QLatin1String(c.name));
    }
}

TEST_F(ProgramUpdateTest, FolderThatCannotBeWrittenLeavesTheProgram)
{
    putCopy(Version2, QDateTime::currentDateTime(), &keys);
    {
        ReadOnlyFolder ro(tmp.file(QStringLiteral("app")));
        if (!ro.ok())
            GTEST_SKIP() << "cannot make a read-only folder here";
        answer(mrOk);
        EXPECT_FALSE(check());
        const QList<Alert> a = alerts();
        ASSERT_EQ(a.size(), 1);
        EXPECT_EQ(a[0].header, QStringLiteral("Не удалось обновить программу"));
        EXPECT_TRUE(a[0].text.startsWith(QStringLiteral("Не могу создать файл "))) << a[0].text.toStdString();
    }
    expectUnchanged(QStringLiteral("read-only"));

    // A full disk while the new file is written.
    CloseHints();
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 8;
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    answer(mrOk);
    const bool replaced = check();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(replaced);
    ASSERT_EQ(alerts().size(), 1);
    EXPECT_TRUE(alerts()[0].text.startsWith(QStringLiteral("Не могу записать файл "))) << alerts()[0].text.toStdString();
    expectUnchanged(QStringLiteral("full disk"));
}

class WebUpdateTest : public ProgramUpdateTest
{
protected:
    void SetUp() override
    {
        ProgramUpdateTest::SetUp();
        if (SevenZipExecutable().isEmpty())
            GTEST_SKIP() << "no 7-Zip program";
        QDir(TWebFileDownloader::TempFolder()).removeRecursively();
        QDir(QDir::cleanPath(UpdateDownloadFolder(QString()) + QStringLiteral(".."))).removeRecursively();
        systemp = tmp.file(QStringLiteral("systemp"));
        QDir().mkpath(systemp);
        tempScope.emplace(systemp);
        if (!web.start()) {
            ADD_FAILURE() << web.errorString().toStdString();
            return;
        }
        FreeAppIniFile();
        AppIniFile()->WriteString(QStringLiteral("security"), QStringLiteral("MailCAFile"), web.caFile());
    }
    void TearDown() override
    {
        if (!HasFatalFailure() && !IsSkipped()) {
            EXPECT_TRUE(QDir(systemp).isEmpty()) << "the unpack folder stayed";
        }
        tempScope.reset();
        AppIniFile()->WriteString(QStringLiteral("security"), QStringLiteral("MailCAFile"), QString());
        ProgramUpdateTest::TearDown();
    }

    // The archive "kavit-whs_7z.7z" on the web folder holding the program and its
    // signature, itself signed by Signer and dated When.
    void publish(const QByteArray &program, const QDateTime &when, const KeyPair *archiveSigner,
                 const QString &memberName = QStringLiteral("kavit-whs"), HttpsService *to = nullptr)
    {
        HttpsService &site = to ? *to : web;
        const QString build = tmp.file(QStringLiteral("build"));
        QDir(build).removeRecursively();
        tmp.write(QStringLiteral("build/") + memberName, program);
        sign(keys, build + QLatin1Char('/') + memberName);
        const QString archive = build + QStringLiteral("/kavit-whs_7z.7z");
        ASSERT_TRUE(run(SevenZipExecutable(), {QStringLiteral("a"), QStringLiteral("-bd"), archive, memberName,
                                               memberName + QStringLiteral(".sig")},
                        build));
        if (archiveSigner)
            sign(*archiveSigner, archive);
        const QString served = site.serveFile(QStringLiteral("updates/kavit-whs_7z.7z"), readFile(archive));
        setDate(served, when);
        if (archiveSigner)
            site.serveFile(QStringLiteral("updates/kavit-whs_7z.7z.sig"), readFile(archive + QStringLiteral(".sig")));
    }

    bool update(const QString &base)
    {
        return UpdateProgramFromWeb(base, nullptr, QString(), exe, [this] { ++beforeCalls; }, setup);
    }
    QString base() const { return web.baseUrl() + QStringLiteral("/updates/"); }
    QStringList gets() const { return web.requests().filter(QRegularExpression(QStringLiteral("^GET "))); }

    HttpsService web{HttpsService::Scheme::Https, HttpsService::Engine::Nginx};
    QString systemp;
    std::optional<kw::test::TempFolderScope> tempScope;
};

TEST_F(WebUpdateTest, ArchiveOnlyAMinuteNewerIsNotNeeded)
{
    publish(Version2, QFileInfo(setup.ProgramPath).lastModified().addSecs(60), &keys);
    EXPECT_FALSE(update(base()));
    const QList<Alert> a = alerts();
    ASSERT_EQ(a.size(), 1);
    EXPECT_EQ(a[0].text, QStringLiteral("Обновление не требуется"));
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_TRUE(gets().isEmpty());
    expectUnchanged(QStringLiteral("a minute"));
}

TEST_F(WebUpdateTest, NewerSignedArchiveIsInstalledAfterYes)
{
    const QByteArray fromWeb = build("0.1.0.2", "program version 2 from the web");
    publish(fromWeb, QDateTime::currentDateTime().addSecs(-3600), &keys);
    answer(mrOk);
    ASSERT_TRUE(update(base()));
    EXPECT_EQ(readFile(setup.ProgramPath), fromWeb);
    EXPECT_EQ(readFile(exe + QStringLiteral("kavit-whs")), fromWeb);
    // The archive served its purpose.
    EXPECT_FALSE(QFileInfo::exists(UpdateDownloadFolder(base() + QStringLiteral("kavit-whs_7z.7z"))));
    EXPECT_TRUE(QFileInfo::exists(exe + QStringLiteral("kavit-whs.sig")));
    EXPECT_EQ(keptFiles().size(), 1);
    EXPECT_EQ(beforeCalls, 1);
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].startsWith(QStringLiteral("Обнаружен архив с обновлением от "))) << questions[0].toStdString();
    EXPECT_TRUE(questions[0].endsWith(QStringLiteral("Скачать и обновить?"))) << questions[0].toStdString();
    EXPECT_EQ(messages, QStringList{QStringLiteral("Файл программы обновлен, перезагрузите программу")});
    EXPECT_TRUE(alerts().isEmpty()) << alerts().value(0).text.toStdString();
}

// A download that broke off goes on in the next run from where it stopped (a
// Range from the partial file's size), and once the program is installed the
// archive is gone from the cache.
TEST_F(WebUpdateTest, AnInterruptedDownloadResumesInTheNextRun)
{
    HttpsService site;  // the python rig: its route stalls once after 200000 bytes
    ASSERT_TRUE(site.start()) << site.errorString().toStdString();
    AppIniFile()->WriteString(QStringLiteral("security"), QStringLiteral("MailCAFile"), site.caFile());
    QByteArray noise(600000, Qt::Uninitialized);
    quint32 v = 99;
    for (char &c : noise) {
        v = v * 1664525u + 1013904223u;
        c = char(v >> 24);
    }
    const QByteArray program = build("0.1.0.2", noise);
    publish(program, QDateTime::currentDateTime().addSecs(-3600), &keys, QStringLiteral("kavit-whs"), &site);
    const QString siteBase = site.baseUrl() + QStringLiteral("/file/range/200000/updates/");
    bool stop = true;
    setup.PrepareDownload = [&](TWebFileDownloader &d) {
        d.OnDownloadProgress = [&](QObject *, qint64, qint64 done, bool &more) {
            if (stop && done >= 200000)
                more = false;
        };
    };
    answer(mrOk);
    EXPECT_FALSE(update(siteBase));
    const QString partial = TWebFileDownloader::TempFolder() + QStringLiteral("/kavit-whs_7z.7z.httptmp");
    const qint64 held = QFileInfo(partial).size();
    EXPECT_GE(held, 200000);
    EXPECT_TRUE(alerts().isEmpty()) << alerts().value(0).text.toStdString();
    expectUnchanged(QStringLiteral("stopped"));

    stop = false;
    answer(mrOk);
    ASSERT_TRUE(update(siteBase));
    EXPECT_EQ(readFile(setup.ProgramPath), program);
    QList<QJsonObject> gets;
    for (const QJsonObject &r : site.requestRecords())
        if (r.value(QStringLiteral("method")).toString() == QLatin1String("GET") &&
            r.value(QStringLiteral("path")).toString().endsWith(QLatin1String(".7z")))
            gets << r;
    ASSERT_EQ(gets.size(), 2);
    EXPECT_EQ(HttpsService::recordHeader(gets[1], QStringLiteral("Range")), QStringLiteral("bytes=%1-").arg(held));
    EXPECT_FALSE(QFileInfo::exists(partial));
    EXPECT_FALSE(QFileInfo::exists(UpdateDownloadFolder(siteBase + QStringLiteral("kavit-whs_7z.7z"))));
}

// An archive whose program is not newer than the one that runs is refused before
// anything reaches the shared folder.
TEST_F(WebUpdateTest, AnArchiveOfAnOlderVersionIsRefused)
{
    publish(build("0.1.0.0", "program version 0"), QDateTime::currentDateTime().addSecs(-3600), &keys);
    answer(mrOk);
    EXPECT_FALSE(update(base()));
    const QList<Alert> a = alerts();
    ASSERT_EQ(a.size(), 1);
    EXPECT_TRUE(a[0].text.endsWith(QStringLiteral("Сообщение системы: Версия программы в архиве ") + base() +
                                   QStringLiteral("kavit-whs_7z.7z (0.1.0.0) не новее текущей (0.1.0.1): обновление "
                                                  "не устанавливается")))
        << a[0].text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(exe + QStringLiteral("kavit-whs")));
    EXPECT_FALSE(QFileInfo::exists(UpdateDownloadFolder(base() + QStringLiteral("kavit-whs_7z.7z"))));
    expectUnchanged(QStringLiteral("older archive"));
}

TEST_F(WebUpdateTest, BadArchivesInstallNothing)
{
    const KeyPair other = makeKeys(tmp, QStringLiteral("other"));
    struct Case
    {
        const char *name;
        const KeyPair *signer;
        QString member;
        QString reason;
    };
    const Case cases[] = {
        {"archive signed by another key", &other, QStringLiteral("kavit-whs"), QStringLiteral("Подпись ")},
        {"archive without a signature", nullptr, QStringLiteral("kavit-whs"),
         QStringLiteral("Не найдена подпись обновления ")},
        {"no program inside", &keys, QStringLiteral("readme"),
         QStringLiteral("Не найден распакованный из архива исполняемый модуль, обратитесь в техподдержку")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CloseHints();
        QFile::remove(web.servedFilePath(QStringLiteral("updates/kavit-whs_7z.7z.sig")));
        publish(Version2, QDateTime::currentDateTime().addSecs(-3600), c.signer, c.member);
        answer(mrOk);
        EXPECT_FALSE(update(base()));
        const QList<Alert> a = alerts();
        ASSERT_EQ(a.size(), 1);
        EXPECT_TRUE(a[0].text.startsWith(QStringLiteral("При попытке скачать обновление '") + base() +
                                         QStringLiteral("kavit-whs' произошла ошибка!\r\nПерезагрузите программу, "
                                                        "повторите попытку позже.\r\nСообщение системы: ") +
                                         c.reason))
            << a[0].text.toStdString();
        EXPECT_FALSE(QFileInfo::exists(exe + QStringLiteral("kavit-whs")));
        expectUnchanged(QLatin1String(c.name));
        EXPECT_TRUE(QDir(systemp).isEmpty());
        questions.clear();
    }
}

TEST_F(WebUpdateTest, PlainHttpIsRefused)
{
    publish(Version2, QDateTime::currentDateTime().addSecs(-3600), &keys);
    EXPECT_FALSE(update(QStringLiteral("http://127.0.0.1:%1/updates/").arg(web.port())));
    const QList<Alert> a = alerts();
    ASSERT_EQ(a.size(), 1);
    EXPECT_TRUE(a[0].text.endsWith(QStringLiteral("Сообщение системы: Обновление загружается только по https")))
        << a[0].text.toStdString();
    EXPECT_TRUE(web.requests().isEmpty());
    expectUnchanged(QStringLiteral("http"));
}

TEST_F(WebUpdateTest, AServerThatIsNotFoundIsToldInRussianWithTheLibrarysTextAsDetail)
{
    EXPECT_FALSE(update(QStringLiteral("https://kavit-updates.invalid/updates/")));
    const QList<Alert> a = alerts();
    ASSERT_EQ(a.size(), 1);
    const QString said = a[0].text.section(QStringLiteral("Сообщение системы: "), 1);
    EXPECT_TRUE(said.startsWith(QStringLiteral("Ошибка: Сервер не найден: "))) << a[0].text.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("kavit-updates.invalid"))) << a[0].text.toStdString();
}

TEST_F(WebUpdateTest, ZeroByteLeftoverInTheSharedFolderIsDeletedFirst)
{
    // The leftover is dated now: were it counted, the archive would be older.
    const QString leftover = tmp.write(QStringLiteral("share/exe/kavit-whs"), QByteArray());
    publish(Version2, QDateTime::currentDateTime().addSecs(-3600), &keys);
    answer(mrCancel);
    EXPECT_FALSE(update(base()));
    EXPECT_EQ(questions.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(leftover));
    EXPECT_TRUE(alerts().isEmpty());
    expectUnchanged(QStringLiteral("leftover"));
}

}  // namespace
