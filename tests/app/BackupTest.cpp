#include "app/FrameCommandsUnit.h"
#include "app/GetUserAndPassUnit.h"
#include "app/UserProgramUnit.h"
#include "app/BackupWorkUnit.h"
#include "app/reservUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwAdminRight.h"
#include "core/kwShowHintUnit.h"
#include "core/kwZIPUnit.h"
#include "platform/fb/Services.h"
#include "platform/widgets/Dialogs.h"

#include "BackupTestSupport.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using apptest::exec;
using apptest::value;

// Sets a file's or folder's times an hour back, as a run long gone left it.
void makeOld(const QString &path)
{
    const struct timeval hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), hourAgo), 0) << path.toStdString();
}

QStringList filesIn(const QString &dir, const QString &pattern = QStringLiteral("*"))
{
    return QDir(dir).entryList({pattern}, QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
}

void makeZipWithEntries(const QString &zip, const QStringList &names, const QString &source)
{
    QStringList script;
    script << QStringLiteral("import sys, zipfile");
    script << QStringLiteral("z = zipfile.ZipFile(sys.argv[1], 'w')");
    script << QStringLiteral("data = open(sys.argv[2], 'rb').read()");
    script << QStringLiteral("for n in sys.argv[3:]: z.writestr(n, data)");
    script << QStringLiteral("z.close()");
    QProcess p;
    p.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), script.join(QLatin1Char('\n')), zip, source} + names);
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

class BackupTest : public apptest::BackupFixture
{
protected:
    // A ZIP backup of the test database in the folder; returns the archive.
    QString zipBackup(const QString &dir)
    {
        EXPECT_EQ(BackupDatabase(dir, true, tmp.file(QStringLiteral("work"))), QString());
        const QStringList zips = filesIn(dir, QStringLiteral("*.zip"));
        EXPECT_FALSE(zips.isEmpty());
        return zips.isEmpty() ? QString() : dir + QLatin1Char('/') + zips.last();
    }
};

}  // namespace

TEST_F(BackupTest, ZipBackupGoesIntoEveryFolderAndRestoresTheData)
{
    connectDM();
    const QString d1 = tmp.file(QStringLiteral("first folder/a")), d2 = tmp.file(QStringLiteral("second"));
    const QString before = kw::detail::backupStamp();
    ASSERT_EQ(BackupDatabase(QStringLiteral("\"%1\";%2").arg(d1, d2), true, tmp.file(QStringLiteral("work"))),
              QString());
    const QString after = kw::detail::backupStamp();
    const QStringList first = filesIn(d1);
    ASSERT_EQ(first.size(), 1) << first.join(' ').toStdString();
    EXPECT_TRUE(first[0] == QStringLiteral("prog_data_%1.zip").arg(before)
                || first[0] == QStringLiteral("prog_data_%1.zip").arg(after))
        << first[0].toStdString();
    EXPECT_EQ(filesIn(d2), first);
    // Nothing is left in the temporary folder.
    EXPECT_TRUE(QDir(tmp.file(QStringLiteral("work"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

    const QString zip = d1 + QLatin1Char('/') + first[0];
    const QStringList entries = ZipFileEntries(zip);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0], QString(first[0]).replace(QStringLiteral(".zip"), QStringLiteral(".fbk")));
    ZipExtractEntryToFile(zip, entries[0], tmp.file(QStringLiteral("x.fbk")));
    kw::fb::Services svc;
    svc.setUserName(QStringLiteral("SYSDBA"));
    svc.restore(tmp.file(QStringLiteral("x.fbk")), tmp.file(QStringLiteral("x.fdb")));
    kw::fb::Database copy;
    copy.setDatabaseName(tmp.file(QStringLiteral("x.fdb")));
    copy.setUserName(QStringLiteral("SYSDBA"));
    copy.open();
    EXPECT_EQ(value(copy, QStringLiteral("select count(*) from lockers where name = 'метка копии'")).toInt64(), 1);
    copy.close();

    // Again within the same minute: the archive of that minute is replaced, never doubled.
    if (kw::detail::backupStamp() == after && after == before) {
        ASSERT_EQ(BackupDatabase(QStringLiteral("\"%1\";%2").arg(d1, d2), true, tmp.file(QStringLiteral("work"))),
                  QString());
        EXPECT_EQ(filesIn(d1), first);
        EXPECT_EQ(filesIn(d2), first);
    }
    EXPECT_EQ(AppIniFile()->ReadString(QStringLiteral("bd_backup"), QStringLiteral("Dir"), QString()),
              QStringLiteral("\"%1\";%2").arg(d1, d2));
    EXPECT_EQ(AppIniFile()->ReadInteger(QStringLiteral("bd_backup"), QStringLiteral("arctype"), -1), 0);
}

TEST_F(BackupTest, BackupFileCopiesKeepTheServersName)
{
    const QString d1 = tmp.file(QStringLiteral("b1")), d2 = tmp.file(QStringLiteral("b2"));
    ASSERT_EQ(BackupDatabase(d1 + QStringLiteral(";") + d2, false, QString()), QString());
    const QStringList first = filesIn(d1), second = filesIn(d2);
    ASSERT_EQ(first.size(), 1);
    ASSERT_EQ(second.size(), 1);
    EXPECT_TRUE(first[0].startsWith(QStringLiteral("prog_data_")) && first[0].endsWith(QStringLiteral(".bkp")));
    EXPECT_EQ(second[0], QString(first[0]).replace(QStringLiteral(".bkp"), QStringLiteral(".fbk")));
    EXPECT_EQ(QFileInfo(d1 + QLatin1Char('/') + first[0]).size(), QFileInfo(d2 + QLatin1Char('/') + second[0]).size());
}

TEST_F(BackupTest, FailuresAreReportedAndLeaveNoHalfWrittenArchive)
{
    QFile blocker(tmp.file(QStringLiteral("plainfile")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    struct Case
    {
        const char *name;
        QString dir;
        QString expected;  // the start of the result
    };
    const std::vector<Case> cases = {
        {"no folder", QString(), QStringLiteral("Не указан каталог для сохранения резервной копии")},
        {"folder that cannot be created", tmp.file(QStringLiteral("plainfile/sub")),
         QStringLiteral("Не удалось создать каталог")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString result = BackupDatabase(c.dir, true, tmp.file(QStringLiteral("work")));
        EXPECT_TRUE(result.startsWith(c.expected)) << result.toStdString();
    }
    // A database the service cannot read, missing or no database at all (the engine fails
    // before it writes a byte of the copy): the engine's message, no archive, nothing left.
    QFile garbage(tmp.file(QStringLiteral("garbage.fdb")));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(64 * 1024, 'x'));
    garbage.close();
    for (const QString &db : {tmp.file(QStringLiteral("missing.fdb")), garbage.fileName()}) {
        SCOPED_TRACE(db.toStdString());
        FBUserProgram().DatabaseName = db;
        const QString result = BackupDatabase(tmp.file(QStringLiteral("out")), true, tmp.file(QStringLiteral("work")));
        EXPECT_FALSE(result.isEmpty());
        EXPECT_TRUE(filesIn(tmp.file(QStringLiteral("out"))).isEmpty());
        EXPECT_TRUE(QDir(tmp.file(QStringLiteral("work"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }
}

TEST_F(BackupTest, ALinkUnderTheArchiveNameIsRefused)
{
    const QString dir = tmp.file(QStringLiteral("links"));
    QDir().mkpath(dir);
    const QString victim = tmp.file(QStringLiteral("victim.txt"));
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("keep");
    v.close();
    const QString name = dir + QStringLiteral("/prog_data_") + kw::detail::backupStamp() + QStringLiteral(".zip");
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(name).constData()), 0);
    const QString result = BackupDatabase(dir, true, tmp.file(QStringLiteral("work")));
    if (QFileInfo(name).isSymLink() && result.isEmpty())
        GTEST_SKIP() << "the minute changed during the run";
    EXPECT_TRUE(result.contains(QStringLiteral("символической ссылкой"))) << result.toStdString();
    QFile check(victim);
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), QByteArray("keep"));
}

TEST_F(BackupTest, StoredPasswordOnlyForATypedAccount)
{
    const QString section = QStringLiteral("bd_backup");
    {
        TRezervForm form;
        form.LockAccount(TechnicalUserName(), TechnicalPassword());
        EXPECT_FALSE(form.EditUserName->isEnabled());
        EXPECT_FALSE(form.EditPassWord->isEnabled());
    }
    EXPECT_TRUE(AppIniFile()->ReadString(section, QStringLiteral("password1"), QString()).isEmpty());
    EXPECT_TRUE(AppIniFile()->ReadString(section, QStringLiteral("username"), QString()).isEmpty());
    {
        TRezervForm form;
        form.EditUserName->setText(QStringLiteral("backup_admin"));
        form.EditPassWord->setText(QStringLiteral("Секрет-1"));
    }
    const QString stored = AppIniFile()->ReadString(section, QStringLiteral("password1"), QString());
    EXPECT_FALSE(stored.isEmpty());
    EXPECT_FALSE(stored.contains(QStringLiteral("Секрет")));
    {
        TRezervForm form;
        EXPECT_EQ(form.EditUserName->text(), QStringLiteral("backup_admin"));
        EXPECT_EQ(form.EditPassWord->text(), QStringLiteral("Секрет-1"));
        // Back to the technical account: its password is never kept.
        form.EditUserName->setText(TechnicalUserName());
        form.EditPassWord->setText(TechnicalPassword());
    }
    EXPECT_TRUE(AppIniFile()->ReadString(section, QStringLiteral("password1"), QString()).isEmpty());
}

TEST(BackupProgress, LinesThatStepTheBars)
{
    struct Case
    {
        const char *line;
        bool steps;
    };
    const std::vector<Case> cases = {
        {"gbak:    40000 records written", true},
        {"gbak:    30000 records written", false},
        {"gbak:    20000 records written", true},
        {"gbak:    0 records written", false},
        {"gbak:writing domains", true},
        {"gbak:writing id generators", true},
        {"gbak:closing file, committing, and finishing. 1234 bytes written", true},
        {"gbak:writing data for table LOCKERS", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(TRezervForm::BackupLineSteps(QString::fromUtf8(c.line)), c.steps);
    }
    TRezervForm::RestoreMarkers markers;
    EXPECT_EQ(markers.Count(), 11);
    EXPECT_TRUE(markers.Step(QStringLiteral("gbak: restoring domain RDB$1")));
    EXPECT_FALSE(markers.Step(QStringLiteral("gbak: restoring domain RDB$2")));
    EXPECT_TRUE(markers.Step(QStringLiteral("gbak: restoring table LOCKERS")));
    EXPECT_FALSE(markers.Step(QStringLiteral("gbak: restoring table ORG")));
    EXPECT_FALSE(markers.Step(QStringLiteral("gbak: restoring data for table ORG")));
    for (const char *l : {"function", "generator", "stored procedure", "exception", "trigger", "privilege",
                          "SQL role", "creating indexes"})
        EXPECT_TRUE(markers.Step(QStringLiteral("gbak: %1 X").arg(QLatin1String(l))));
    EXPECT_FALSE(markers.Finished());
    EXPECT_TRUE(markers.Step(QStringLiteral("gbak:finishing, closing, and going home")));
    EXPECT_TRUE(markers.Finished());
}

TEST_F(BackupTest, LocalRestoreOfAZipReplacesTheDatabaseAndReconnects)
{
    connectDM();
    const QString dir = tmp.file(QStringLiteral("copies"));
    const QString zip = zipBackup(dir);
    ASSERT_FALSE(zip.isEmpty());
    exec(*other, QStringLiteral("insert into lockers (name) values ('после копии')"));
    other.reset();
    // A file of the entry's name in the backup folder is left alone: the copy is
    // extracted into the run's private folder.
    const QString entry = ZipFileEntries(zip).first();
    QFile same(dir + QLatin1Char('/') + entry);
    ASSERT_TRUE(same.open(QIODevice::WriteOnly));
    same.write("not a backup");
    same.close();

    // What an interrupted restore left beside the database goes.
    QFile stale(base->path() + QStringLiteral(".restore_12345"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("left by a killed restore");
    stale.close();

    TRezervForm form;
    form.EditDir->setText(dir);
    form.RestoreFile(zip);
    const QString log = form.Memo->toPlainText();
    EXPECT_FALSE(log.contains(QStringLiteral("Ошибка"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("restoring"))) << log.toStdString();
    EXPECT_EQ(form.progressbarGback->value(), form.progressbarGback->maximum());
    EXPECT_TRUE(dm->DB->connected());
    EXPECT_EQ(lockers(QStringLiteral("метка копии")), 1);
    EXPECT_EQ(lockers(QStringLiteral("после копии")), 0);
    // Only the archive and the unrelated file stay; no side files beside the database.
    EXPECT_EQ(filesIn(dir), (QStringList{entry, QFileInfo(zip).fileName()}));
    EXPECT_EQ(filesIn(QFileInfo(base->path()).absolutePath(), QStringLiteral("test.fdb*")),
              QStringList{QStringLiteral("test.fdb")});
}

TEST_F(BackupTest, AFailedReopenPutsThePreviousDatabaseBack)
{
    connectDM();
    const QString zip = zipBackup(tmp.file(QStringLiteral("copies")));
    exec(*other, QStringLiteral("insert into lockers (name) values ('после копии')"));
    other.reset();
    TRezervForm form;
    form.EditDir->setText(tmp.file(QStringLiteral("copies")));
    int calls = 0;
    form.ReopenDatabase = [&] {
        if (++calls == 1)
            throw kw::Exception(QStringLiteral("нет связи"));
        dm->DB->open();
    };
    form.RestoreFile(zip);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(form.Memo->toPlainText().contains(QStringLiteral("Ошибка: Восстановленная база не открывается: нет связи")))
        << form.Memo->toPlainText().toStdString();
    EXPECT_TRUE(dm->DB->connected());
    EXPECT_EQ(lockers(QStringLiteral("после копии")), 1);
    const QStringList beside = filesIn(QFileInfo(base->path()).absolutePath(), QStringLiteral("test.fdb*"));
    ASSERT_EQ(beside.size(), 2) << beside.join(' ').toStdString();
    EXPECT_TRUE(beside[1].startsWith(QStringLiteral("test.fdb.failed_")));
}

TEST_F(BackupTest, RestoreRefusesBadCopiesAndKeepsTheDatabase)
{
    connectDM();
    const QString dir = tmp.file(QStringLiteral("copies"));
    const QString zip = zipBackup(dir);
    ASSERT_FALSE(zip.isEmpty());
    const QString fbk = tmp.file(QStringLiteral("plain.fbk"));
    ZipExtractEntryToFile(zip, ZipFileEntries(zip).first(), fbk);
    const QString slip = tmp.file(QStringLiteral("zips/slip.zip"));
    const QString twin = tmp.file(QStringLiteral("zips/two.zip"));
    QDir().mkpath(tmp.file(QStringLiteral("zips")));
    makeZipWithEntries(slip, {QStringLiteral("../x.fbk")}, fbk);
    makeZipWithEntries(twin, {QStringLiteral("a.fbk"), QStringLiteral("b.fbk")}, fbk);
    const QString text = tmp.file(QStringLiteral("notes.txt"));
    QFile t(text);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("this is not a backup\n");
    t.close();
    exec(*other, QStringLiteral("insert into lockers (name) values ('после копии')"));

    struct Case
    {
        const char *name;
        QString file;
        bool closeOther;
        QString error;  // part of the logged error; empty: any error
    };
    const std::vector<Case> cases = {
        {"entry outside the folder", slip, true, QStringLiteral("недопустимое имя")},
        {"two entries", twin, true, QStringLiteral("один файл резервной копии")},
        {"neither zip nor backup", text, true, QString()},
        {"another connection attached", fbk, false,
         QStringLiteral("Восстановление не возможно: к базе подключены другие соединения.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<kw::fb::Database> extra;
        if (!c.closeOther)
            extra = base->connect();
        TRezervForm form;
        form.EditDir->setText(tmp.file(QStringLiteral("zips/out")));
        form.RestoreFile(c.file);
        const QString log = form.Memo->toPlainText();
        EXPECT_TRUE(log.contains(QStringLiteral("Ошибка: ")) && log.contains(c.error)) << log.toStdString();
        extra.reset();
        EXPECT_TRUE(dm->DB->connected());
        EXPECT_EQ(lockers(QStringLiteral("после копии")), 1);
        EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("zips/x.fbk"))));
        EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("x.fbk"))));
        EXPECT_TRUE(filesIn(tmp.file(QStringLiteral("zips/out"))).isEmpty());
        EXPECT_EQ(filesIn(QFileInfo(base->path()).absolutePath(), QStringLiteral("test.fdb*")),
                  QStringList{QStringLiteral("test.fdb")});
    }
}

TEST_F(BackupTest, MainWindowCommandPresetsTheTechnicalAccount)
{
    InstallBackupCommands();
    QString user;
    bool locked = true;
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        auto *form = qobject_cast<TRezervForm *>(d);
        ASSERT_NE(form, nullptr);
        user = form->EditUserName->text();
        locked = !form->EditUserName->isEnabled() && !form->EditPassWord->isEnabled();
        d->reject();
    });
    ASSERT_TRUE(RunFrameCommand(QStringLiteral("ActionReserv")));
    EXPECT_EQ(user, TechnicalUserName());
    EXPECT_TRUE(locked);
    EXPECT_TRUE(AppIniFile()->ReadString(QStringLiteral("bd_backup"), QStringLiteral("password1"), QString()).isEmpty());

    UnregisterFrameCommand(QStringLiteral("ActionReserv"));
}

// One rule on every route: administrators (levels 0 and 1) and the backup
// operator back up and restore; a plain user is refused with one text by the
// window's command, its buttons and the routine of scripts and the automation
// server, and nothing is written or restored.
TEST_F(BackupTest, OnlyAdministratorsAndTheBackupOperatorBackUpOrRestore)
{
    connectDM();
    const QString zip = zipBackup(tmp.file(QStringLiteral("copies")));
    ASSERT_FALSE(zip.isEmpty());
    exec(*other, QStringLiteral("insert into lockers (name) values ('после копии')"));
    InstallBackupCommands();
    TFBUserProgram &u = FBUserProgram();
    u.UserLevel = 2;
    const QString refusal = BackupRightRefusal();
    // No window opens for him, not even the restore's question.
    kw::widgets::setDefaultModalAnswer([](QDialog *d) {
        ADD_FAILURE() << "a window was shown: " << d->windowTitle().toStdString();
        d->reject();
    });
    const QString plain = tmp.file(QStringLiteral("plain"));
    EXPECT_EQ(BackupDatabase(plain, true, tmp.file(QStringLiteral("work"))), refusal);
    {
        TRezervForm form;
        form.EditDir->setText(plain);
        form.BtnBackupClick();
        EXPECT_EQ(form.BackupResult(), refusal);
        form.RestoreFile(zip);
        form.BtnRestoreClick();
        EXPECT_EQ(form.Memo->toPlainText().count(refusal), 3) << form.Memo->toPlainText().toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(plain));
    EXPECT_EQ(lockers(QStringLiteral("после копии")), 1);
    try {
        RunFrameCommand(QStringLiteral("ActionReserv"));
        ADD_FAILURE() << "the window opened for a plain user";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), refusal);
    }
    UnregisterFrameCommand(QStringLiteral("ActionReserv"));

    struct Allowed
    {
        const char *who;
        int level;
        bool backupOperator;
    };
    for (const Allowed a : {Allowed{"level 0", 0, false}, Allowed{"level 1", 1, false}, Allowed{"operator", -1, true}}) {
        SCOPED_TRACE(a.who);
        u.UserLevel = a.level;
        u.BackUpOperator = a.backupOperator;
        const QString dir = tmp.file(QString::fromLatin1(a.who));
        EXPECT_EQ(BackupDatabase(dir, true, tmp.file(QStringLiteral("work"))), QString());
        EXPECT_EQ(filesIn(dir, QStringLiteral("*.zip")).size(), 1);
    }
}

// A backup holds the whole database: the archive and every copy are readable
// by their user only, whatever the mask and whatever the folder's mode (which
// stays as it was).
TEST_F(BackupTest, BackupsAreReadableByTheirUserOnly)
{
    const auto modeOf = [](const QString &path) {
        struct stat st;
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    const QString shared = tmp.file(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0775), 0);
    const mode_t saved = ::umask(0);
    struct Case
    {
        const char *name;
        QString dirs;
        bool zip;
        QString temp;
    };
    const QString same = tmp.file(QStringLiteral("same")) + QLatin1Char('/');
    const Case cases[] = {
        {"zip and a copy", shared + QLatin1Char(';') + tmp.file(QStringLiteral("zip2")), true,
         tmp.file(QStringLiteral("work"))},
        {"backup file and a copy", tmp.file(QStringLiteral("bkp1")) + QLatin1Char(';') + tmp.file(QStringLiteral("bkp2")),
         false, tmp.file(QStringLiteral("work"))},
        {"the engine's own file", same, false, same},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BackupDatabase(c.dirs, c.zip, c.temp), QString());
        int files = 0;
        for (const QString &part : c.dirs.split(QLatin1Char(';'))) {
            for (const QString &name : filesIn(part)) {
                ++files;
                EXPECT_EQ(modeOf(part + QLatin1Char('/') + name), 0600) << name.toStdString();
            }
        }
        EXPECT_EQ(files, c.dirs.count(QLatin1Char(';')) + 1);
    }
    ::umask(saved);
    EXPECT_EQ(modeOf(shared), 0775);
}

// Through a Firebird server: the backup is written by the server into the
// temporary folder, and an ordinary user's restore never touches the working
// database; it names the side file instead.
TEST_F(BackupTest, ThroughAServerTheWorkingDatabaseIsNotReplaced)
{
    kw::test::FirebirdServer server;
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    QString path;
    const QString name = loginThroughServer(server, path);
    onServer(server, name, QStringLiteral("insert into lockers (name) values ('на сервере')"));
    const QString out = tmp.file(QStringLiteral("srv"));
    {
        // A refused account in the window asks for another one; cancelling ends quietly.
        TRezervForm form;
        EXPECT_EQ(form.EditArcType->currentIndex(), 1);  // the database is not on this computer
        form.EditDir->setText(out);
        form.EditTempDir->setText(server.root());
        form.EditPassWord->setText(QStringLiteral("неверный"));
        form.show();
        kw::widgets::pushModalAnswer([](QDialog *d) {
            auto *ask = qobject_cast<TGetUserAndPassForm *>(d);
            ASSERT_NE(ask, nullptr);
            ask->BtnCancel->click();
        });
        form.BtnBackupClick();
        EXPECT_FALSE(form.BackupResult().isEmpty());
        EXPECT_FALSE(form.Memo->toPlainText().contains(QStringLiteral("Ошибка")));
        EXPECT_TRUE(filesIn(out).isEmpty());
        kw::widgets::pushModalAnswer([&server](QDialog *d) {
            auto *ask = qobject_cast<TGetUserAndPassForm *>(d);
            ASSERT_NE(ask, nullptr);
            EXPECT_EQ(ask->windowTitle(), QStringLiteral("Запрос пользователя"));
            ask->EditPassWord->setText(server.password());
            ask->BtnOk->click();
        });
        form.BtnBackupClick();
        EXPECT_EQ(form.BackupResult(), QString());
        EXPECT_EQ(filesIn(out).size(), 1);
        QDir(out).removeRecursively();
        form.EditPassWord->setText(server.password());
    }
    ASSERT_EQ(BackupDatabase(out, false, server.root()), QString());
    const QStringList copies = filesIn(out);
    ASSERT_EQ(copies.size(), 1);
    onServer(server, name, QStringLiteral("insert into lockers (name) values ('после копии')"));
    TRezervForm form;
    form.RestoreFile(out + QLatin1Char('/') + copies[0]);
    const QString log = form.Memo->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("Резервная копия восстановлена в файл %1.restore_").arg(path)))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("на сервере; рабочая база не изменена.")));
    EXPECT_EQ(countOnServer(server, name, QStringLiteral("select count(*) from lockers where name = 'после копии'")), 1);
    const QStringList side = filesIn(QFileInfo(path).absolutePath(), QStringLiteral("live.fdb.restore_*"));
    ASSERT_EQ(side.size(), 1);
    kw::fb::Database restored;
    server.configure(restored, QStringLiteral("127.0.0.1/%1:%2/%3")
                                   .arg(server.port())
                                   .arg(QFileInfo(path).absolutePath(), side[0]));
    restored.open();
    EXPECT_EQ(value(restored, QStringLiteral("select count(*) from lockers where name = 'после копии'")).toInt64(), 0);
    EXPECT_EQ(value(restored, QStringLiteral("select count(*) from lockers where name = 'на сервере'")).toInt64(), 1);
    restored.close();
}

// The backup operator restores without the users-out question; afterwards the
// program asks whether to restart, and "no" keeps it running on the restored data.
TEST_F(BackupTest, BackupOperatorRestoresAndIsAskedToRestart)
{
    connectDM();
    const QString zip = zipBackup(tmp.file(QStringLiteral("copies")));
    ASSERT_FALSE(zip.isEmpty());
    exec(*other, QStringLiteral("insert into lockers (name) values ('после копии')"));
    other.reset();
    FBUserProgram().BackUpOperator = true;
    QStringList asked;
    kw::widgets::setDefaultModalAnswer([&](QDialog *d) {
        asked << d->windowTitle();
        d->reject();
    });
    TRezervForm form;
    form.EditDir->setText(tmp.file(QStringLiteral("copies")));
    form.RestoreFile(zip);
    EXPECT_FALSE(form.Memo->toPlainText().contains(QStringLiteral("Ошибка"))) << form.Memo->toPlainText().toStdString();
    EXPECT_EQ(asked.size(), 1);
    EXPECT_TRUE(dm->DB->connected());
    EXPECT_EQ(lockers(QStringLiteral("после копии")), 0);
    EXPECT_EQ(lockers(QStringLiteral("метка копии")), 1);
}

// A valid ZIP that holds only the first half of a backup file: the restore
// names the copy incomplete, and the working database stays as it was, with
// nothing left beside it or in the backup folder.
TEST_F(BackupTest, AnArchiveHoldingHalfABackupIsRefusedAndTheDatabaseKept)
{
    connectDM();
    const QString dir = tmp.file(QStringLiteral("copies"));
    const QString zip = zipBackup(dir);
    ASSERT_FALSE(zip.isEmpty());
    const QString entry = ZipFileEntries(zip).first();
    const QString whole = tmp.file(QStringLiteral("whole.fbk"));
    ZipExtractEntryToFile(zip, entry, whole);
    QFile in(whole);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    in.close();
    const QString half = tmp.write(QStringLiteral("half/") + entry, bytes.left(bytes.size() / 2));
    const QString halfZip = tmp.file(QStringLiteral("zips/half.zip"));
    QDir().mkpath(tmp.file(QStringLiteral("zips")));
    makeZipWithEntries(halfZip, {entry}, half);
    exec(*other, QStringLiteral("insert into lockers (name) values ('после копии')"));
    other.reset();

    for (const QString &copy : {halfZip, half}) {
        SCOPED_TRACE(copy.toStdString());
        TRezervForm form;
        form.EditDir->setText(dir);
        form.EditTempDir->setText(tmp.file(QStringLiteral("work")));
        form.RestoreFile(copy);
        const QString log = form.Memo->toPlainText();
        EXPECT_TRUE(log.contains(QStringLiteral("Ошибка: ") + kw::fb::Services::incompleteBackupText(copy)))
            << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("файл создан")));
        EXPECT_TRUE(dm->DB->connected());
        EXPECT_EQ(lockers(QStringLiteral("после копии")), 1);
        EXPECT_EQ(lockers(QStringLiteral("метка копии")), 1);
        EXPECT_EQ(filesIn(QFileInfo(base->path()).absolutePath(), QStringLiteral("test.fdb*")),
                  QStringList{QStringLiteral("test.fdb")});
        EXPECT_EQ(filesIn(dir), QStringList{QFileInfo(zip).fileName()});
        EXPECT_TRUE(QDir(tmp.file(QStringLiteral("work"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }
}

// A whole backup of a database that lacks its users or its schema version is
// not put in place of the working database.
TEST_F(BackupTest, ARestoredDatabaseWithoutUsersOrSchemaVersionIsNotPutInPlace)
{
    const qint64 version = value(*other, QStringLiteral("select max(db_version) from db_vars")).toInt64();
    struct Case
    {
        const char *name;
        QString spoil, mend, reason;
    };
    const std::vector<Case> cases = {
        {"no users", QStringLiteral("delete from db_user"),
         QStringLiteral("insert into db_user (name, user_level) values ('Администратор', 0)"),
         QStringLiteral("в таблице пользователей DB_USER нет ни одной записи")},
        {"no schema version", QStringLiteral("update db_vars set db_version = 0"),
         QStringLiteral("update db_vars set db_version = %1").arg(version),
         QStringLiteral("в базе нет номера версии её схемы")},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        exec(*other, c.spoil);
        const QString dir = tmp.file(QStringLiteral("copies%1").arg(n++));
        const QString zip = zipBackup(dir);
        exec(*other, c.mend);
        exec(*other, QStringLiteral("insert into lockers (name) values ('после копии')"));
        std::unique_ptr<kw::fb::Database> keep = std::move(other);
        keep.reset();
        TRezervForm form;
        form.EditTempDir->setText(tmp.file(QStringLiteral("work")));
        form.RestoreFile(zip);
        const QString log = form.Memo->toPlainText();
        EXPECT_TRUE(log.contains(QStringLiteral("не прошла проверку: ") + c.reason)) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Рабочая база не изменена.")));
        EXPECT_EQ(lockers(QStringLiteral("после копии")), 1);
        EXPECT_EQ(filesIn(QFileInfo(base->path()).absolutePath(), QStringLiteral("test.fdb*")),
                  QStringList{QStringLiteral("test.fdb")});
        other = base->connect();
        exec(*other, QStringLiteral("delete from lockers where name = 'после копии'"));
    }
}

// Through a server, a copy cut short is refused for the ordinary user (no side
// file stays on the server) and for the backup operator, whose restore replaces
// the working database: that happens only after the copy was proved whole.
TEST_F(BackupTest, ThroughAServerACopyCutShortNeverReachesTheWorkingDatabase)
{
    kw::test::FirebirdServer server;
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    QString path;
    const QString name = loginThroughServer(server, path);
    TFBUserProgram &u = FBUserProgram();
    auto run = [&](const QString &sql) { onServer(server, name, sql); };
    auto count = [&](const QString &sql) { return countOnServer(server, name, sql); };
    run(QStringLiteral("insert into lockers (name) values ('на сервере')"));
    const QString out = tmp.file(QStringLiteral("srv"));
    ASSERT_EQ(BackupDatabase(out, false, server.root()), QString());
    const QStringList copies = filesIn(out);
    ASSERT_EQ(copies.size(), 1);
    QFile whole(out + QLatin1Char('/') + copies[0]);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QString half = tmp.write(QStringLiteral("half.fbk"), whole.readAll().left(whole.size() / 2));
    whole.close();
    run(QStringLiteral("insert into lockers (name) values ('после копии')"));

    for (bool operatorRun : {false, true}) {
        SCOPED_TRACE(operatorRun ? "backup operator" : "ordinary user");
        u.BackUpOperator = operatorRun;
        kw::widgets::setDefaultModalAnswer([](QDialog *d) { d->reject(); });
        TRezervForm form;
        form.EditUserName->setText(server.user());
        form.EditPassWord->setText(server.password());
        form.RestoreFile(half);
        const QString log = form.Memo->toPlainText();
        EXPECT_TRUE(log.contains(QStringLiteral("неполная"))) << log.toStdString();
        EXPECT_EQ(count(QStringLiteral("select count(*) from lockers where name = 'после копии'")), 1);
        EXPECT_EQ(filesIn(QFileInfo(path).absolutePath(), QStringLiteral("live.fdb*")),
                  QStringList{QStringLiteral("live.fdb")});
    }

    // The backup operator's whole copy replaces the working database on the server.
    TRezervForm form;
    form.EditUserName->setText(server.user());
    form.EditPassWord->setText(server.password());
    form.FLocalFile = true;
    form.RestoreFile(out + QLatin1Char('/') + copies[0]);
    const QString log = form.Memo->toPlainText();
    EXPECT_FALSE(log.contains(QStringLiteral("Ошибка"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Резервная копия проверена; восстановление на место рабочей базы.")));
    EXPECT_EQ(count(QStringLiteral("select count(*) from lockers where name = 'после копии'")), 0);
    EXPECT_EQ(count(QStringLiteral("select count(*) from lockers where name = 'на сервере'")), 1);
    EXPECT_EQ(filesIn(QFileInfo(path).absolutePath(), QStringLiteral("live.fdb*")), QStringList{QStringLiteral("live.fdb")});
    u.BackUpOperator = false;
}

// Only the work folders of runs that are gone are cleaned, with the files they
// noted; a live run's folder, a folder without the lock file still being written
// and finished archives stay.
TEST(BackupWorkFolder, OnlyWhatGoneRunsNotedIsRemoved)
{
    kw::test::TempDir tmp;
    const QString out = tmp.file(QStringLiteral("out"));
    QDir().mkpath(out);
    auto alive = std::make_unique<TBackupWorkFolder>(tmp.path(), QStringLiteral("backup"));
    const QString alivePart = alive->WorkName(out + QStringLiteral("/a.zip"));
    tmp.write(QStringLiteral("out/") + QFileInfo(alivePart).fileName(), "being written");

    // A run killed while writing b.zip: its folder, its notes, its work files.
    const QString dead = tmp.file(QStringLiteral("kw-restore-zzzzzz"));
    QDir().mkpath(dead);
    const QString deadPart = out + QStringLiteral("/b.zip.kw-part-zzzzzz");
    tmp.write(QStringLiteral("kw-restore-zzzzzz/owner"), "");
    tmp.write(QStringLiteral("kw-restore-zzzzzz/notes"), deadPart.toUtf8() + '\n');
    tmp.write(QStringLiteral("kw-restore-zzzzzz/copy.fbk"), "half a copy");
    tmp.write(QStringLiteral("out/b.zip.kw-part-zzzzzz"), "x");
    tmp.write(QStringLiteral("out/b.zip.kw-part-zzzzzz.part0.Ab12Cd"), "x");
    tmp.write(QStringLiteral("out/b.zip"), "a finished archive");
    tmp.write(QStringLiteral("out/b.zip.kw-part-zzzzzzz"), "another name");

    // Folders without the lock file (older versions): one left alone for long, one just written.
    tmp.write(QStringLiteral("kw-backup-oldold/copy.fbk"), "left long ago");
    tmp.write(QStringLiteral("kw-backup-newnew/copy.fbk"), "being written");
    for (const char *path : {"kw-backup-oldold/copy.fbk", "kw-backup-oldold"})
        makeOld(tmp.file(QString::fromLatin1(path)));

    const QStringList removed = TBackupWorkFolder::CleanLeftovers({tmp.path()});
    EXPECT_EQ(removed.size(), 4) << removed.join(' ').toStdString();
    EXPECT_FALSE(QFileInfo::exists(dead));
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("kw-backup-oldold"))));
    EXPECT_TRUE(QFileInfo::exists(tmp.file(QStringLiteral("kw-backup-newnew/copy.fbk"))));
    EXPECT_EQ(QDir(out).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("a.zip.kw-part-") + alivePart.right(6), QStringLiteral("b.zip"),
                           QStringLiteral("b.zip.kw-part-zzzzzzz")}));
    EXPECT_TRUE(QFileInfo(alive->Path()).isDir());

    // A run that ends removes its folder and its unfinished work files.
    const QString aliveFolder = alive->Path();
    alive.reset();
    EXPECT_FALSE(QFileInfo::exists(aliveFolder));
    EXPECT_FALSE(QFileInfo::exists(alivePart));
    EXPECT_TRUE(TBackupWorkFolder::CleanLeftovers({tmp.path()}).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(tmp.file(QStringLiteral("kw-backup-newnew/copy.fbk"))));
}

// Work files of older versions, which kept no notes, go from the backup folder
// once nobody has changed them for a while; finished copies and other files stay.
TEST_F(BackupTest, OlderVersionsWorkFilesInTheBackupFolderGoWhenLeftAlone)
{
    const QString dir = tmp.file(QStringLiteral("copies"));
    QDir().mkpath(dir);
    const QString prog = QFileInfo(ProgramFileName()).completeBaseName();
    struct Case
    {
        QString name;
        bool old;   // untouched for an hour
        bool gone;  // removed by the next backup or restore
    };
    const std::vector<Case> cases = {
        {prog + QStringLiteral("_data_01.02.2026-10.00.zip.part0.Ab12Cd"), true, true},
        {prog + QStringLiteral("_data_01.02.2026-10.00.bkp.xY9zQ1"), true, true},
        {prog + QStringLiteral("_data_01.02.2026-10.00.fbk.Qw3rTy"), true, true},
        {QStringLiteral("from_zip_") + prog + QStringLiteral("_data_01.02.2026-10.00.fbk"), true, true},
        {prog + QStringLiteral("_data_01.02.2026-11.00.zip.part0.Zz11Yy"), false, false},  // still written
        {prog + QStringLiteral("_data_01.02.2026-10.00.zip"), true, false},                // a finished archive
        {prog + QStringLiteral("_data_01.02.2026-10.00.fbk"), true, false},                // a backup file
        {QStringLiteral("notes.txt.part0.Ab12Cd"), true, false},                           // not ours
    };
    auto place = [&] {
        for (const Case &c : cases) {
            tmp.write(QStringLiteral("copies/") + c.name, "x");
            if (c.old)
                makeOld(dir + QLatin1Char('/') + c.name);
        }
    };
    auto check = [&](const QString &log) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name.toStdString());
            EXPECT_EQ(QFileInfo::exists(dir + QLatin1Char('/') + c.name), !c.gone);
            EXPECT_EQ(log.split(QLatin1Char('\n'))
                          .contains(QStringLiteral("Удалено оставшееся от прерванной операции: %1/%2").arg(dir, c.name)),
                      c.gone);
        }
    };

    place();
    TRezervForm backup;
    backup.EditDir->setText(dir);
    backup.EditTempDir->setText(tmp.file(QStringLiteral("work")));
    backup.BtnBackupClick();
    ASSERT_EQ(backup.BackupResult(), QString()) << backup.Memo->toPlainText().toStdString();
    check(backup.Memo->toPlainText());

    const QString zip = zipBackup(tmp.file(QStringLiteral("zips")));
    other.reset();
    place();
    TRezervForm restore;
    restore.EditDir->setText(dir);
    restore.EditTempDir->setText(tmp.file(QStringLiteral("work")));
    restore.RestoreFile(zip);
    EXPECT_FALSE(restore.Memo->toPlainText().contains(QStringLiteral("Ошибка"))) << restore.Memo->toPlainText().toStdString();
    check(restore.Memo->toPlainText());
}

// While another restore is still working, the side files and kept databases
// beside the working database are its own: they wait until it has ended.
TEST_F(BackupTest, ARestoreStillWorkingKeepsItsFilesBesideTheDatabase)
{
    const QString zip = zipBackup(tmp.file(QStringLiteral("copies")));
    other.reset();
    const QString side = base->path() + QStringLiteral(".restore_777");
    QFile sideFile(side);
    ASSERT_TRUE(sideFile.open(QIODevice::WriteOnly));
    sideFile.write("being restored");
    sideFile.close();
    {
        TBackupWorkFolder working(tmp.file(QStringLiteral("work")), QStringLiteral("restore"));
        TRezervForm form;
        form.EditTempDir->setText(tmp.file(QStringLiteral("work")));
        form.RestoreFile(zip);
        EXPECT_FALSE(form.Memo->toPlainText().contains(QStringLiteral("Ошибка"))) << form.Memo->toPlainText().toStdString();
        EXPECT_TRUE(QFileInfo::exists(side));
    }
    TRezervForm form;
    form.EditTempDir->setText(tmp.file(QStringLiteral("work")));
    form.RestoreFile(zip);
    EXPECT_FALSE(QFileInfo::exists(side)) << form.Memo->toPlainText().toStdString();
}
