// Backups and restores killed at named steps (KW_STOP_AT) in a second process,
// then a new run: it removes what the killed one left, and a restore succeeds.
#include "app/reservUnit.h"

#include "BackupTestSupport.h"
#include "support/StopPointRun.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>

namespace {

using apptest::exec;
using apptest::value;

class BackupKillTest : public apptest::BackupFixture
{
protected:
    void SetUp() override
    {
        apptest::BackupFixture::SetUp();
        // The second process opens the database file itself.
        other.reset();
        QDir().mkpath(work());
        // The system's temporary folder of this test and its second process is its own, so
        // the leftovers counted there are this test's, not those of tests running beside it.
        QDir().mkpath(systemTemp());
        tempScope = std::make_unique<kw::test::TempFolderScope>(systemTemp());
    }
    void TearDown() override
    {
        tempScope.reset();
        apptest::BackupFixture::TearDown();
    }

    std::unique_ptr<kw::test::TempFolderScope> tempScope;

    QString systemTemp() const { return tmp.file(QStringLiteral("system temp")); }

    QString work() const { return tmp.file(QStringLiteral("work")); }
    QString copies() const { return tmp.file(QStringLiteral("copies")); }

    void insertLocker(const QString &name)
    {
        auto db = base->connect();
        exec(*db, QStringLiteral("insert into lockers (name) values (?)"), {kw::Variant(name)});
    }

    // Runs the second workstation until it stops at the step and kills it there.
    void killAt(const QString &step, const QStringList &args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("KW_MAIL_STOP_AT"));
        env.insert(QStringLiteral("KW_STOP_AT"), step);
        p.setProcessEnvironment(env);
        p.start(kw::test::binaryDir() + QStringLiteral("/bin/backup_runner"),
                QStringList{tmp.file(QStringLiteral("second/prog")), base->path()} + args);
        ASSERT_TRUE(p.waitForStarted(30000));
        QByteArray err;
        const bool stopped = kw::test::KillAtStopPoint(p, step, err);
        if (!stopped) {
            kw::test::KillNow(p);
            p.waitForFinished(30000);
        }
        ASSERT_TRUE(stopped) << "did not stop at " << step.toStdString() << ": " << err.toStdString()
                             << p.readAllStandardOutput().toStdString();
    }

    // What interrupted runs leave: work folders, work names, side files, kept databases.
    QStringList leftovers() const
    {
        QStringList out;
        for (const QString &dir : {work(), QDir::tempPath()})
            for (const QString &name : QDir(dir).entryList({QStringLiteral("kw-backup-*"), QStringLiteral("kw-restore-*")},
                                                           QDir::Dirs | QDir::NoDotAndDotDot))
                out << dir + QLatin1Char('/') + name;
        QDirIterator it(tmp.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString name = QFileInfo(path).fileName();
            if (name.contains(QLatin1String(".kw-part-")) || name.startsWith(QLatin1String("test.fdb.restore_"))
                || name.startsWith(QLatin1String("test.fdb_prerestore_")) || name.startsWith(QLatin1String("from_zip_")))
                out << path;
        }
        return out;
    }
    // Files in a folder, sorted.
    static QStringList filesIn(const QString &dir)
    {
        return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    // A restore in this process; returns its log.
    QString restore(const QString &file)
    {
        TRezervForm form;
        form.EditTempDir->setText(work());
        form.RestoreFile(file);
        return form.Memo->toPlainText();
    }
};

}  // namespace

TEST_F(BackupKillTest, AKilledBackupLeavesNothingAfterTheNextRun)
{
    const QString second = tmp.file(QStringLiteral("second copies"));
    struct Case
    {
        const char *step;
        bool zip;
        QString folders;
        QString leftIn;  // where the killed run leaves a file under a work name (empty: only its work folder)
    };
    const std::vector<Case> cases = {
        {BackupStop::Writing, true, copies(), QString()},
        {BackupStop::Packing, true, copies(), copies()},
        {BackupStop::Copying, true, copies() + QLatin1Char(';') + second, second},
        {BackupStop::Copying, false, copies(), copies()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        QDir(copies()).removeRecursively();
        QDir(second).removeRecursively();
        killAt(QString::fromLatin1(c.step), {QStringLiteral("backup"), c.folders, c.zip ? QStringLiteral("1") : QStringLiteral("0"), work()});
        const QStringList left = leftovers();
        ASSERT_FALSE(left.isEmpty());
        if (!c.leftIn.isEmpty()) {
            bool found = false;
            for (const QString &l : left)
                found = found || (l.startsWith(c.leftIn + QLatin1Char('/')) && l.contains(QLatin1String(".kw-part-")));
            EXPECT_TRUE(found) << left.join(' ').toStdString();
        }

        // A run killed while copying into its second folder has finished its first copy, which
        // stays (a whole archive); the next run's archive replaces it when both runs fall in the
        // same minute (the name carries the minute), else lies beside it.
        const QStringList whole = filesIn(copies());

        // The next backup removes what the killed one left and writes its archive.
        ASSERT_EQ(BackupDatabase(c.folders, c.zip, work()), QString());
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();
        const QStringList all = filesIn(copies());
        ASSERT_FALSE(all.isEmpty());
        ASSERT_LE(all.size(), whole.size() + 1) << all.join(' ').toStdString();
        const QStringList written{QDir(copies()).entryList(QDir::Files, QDir::Time).first()};
        if (c.folders.contains(QLatin1Char(';'))) {
            EXPECT_EQ(filesIn(second), written);
        } else {
            EXPECT_EQ(all, written);
        }
        EXPECT_TRUE(QDir(work()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

        // And that archive restores.
        insertLocker(QStringLiteral("после копии"));
        const QString log = restore(copies() + QLatin1Char('/') + written.first());
        EXPECT_FALSE(log.contains(QStringLiteral("Ошибка"))) << log.toStdString();
        EXPECT_EQ(lockers(QStringLiteral("метка копии")), 1);
        EXPECT_EQ(lockers(QStringLiteral("после копии")), 0);
    }
}

TEST_F(BackupKillTest, AKilledRestoreLeavesAWorkingDatabaseAndTheNextRestoreSucceeds)
{
    ASSERT_EQ(BackupDatabase(copies(), true, work()), QString());
    const QStringList zips = filesIn(copies());
    ASSERT_EQ(zips.size(), 1);
    const QString zip = copies() + QLatin1Char('/') + zips.first();

    struct Case
    {
        const char *step;
        int kills;          // killed runs before the next one
        bool replacedByKilled;  // the killed run had already put the restored file in place
        bool nextIsBackup;  // the next run is a backup (it cleans up too), then a restore
    };
    const std::vector<Case> cases = {
        {BackupStop::Extracted, 2, false, false},
        {BackupStop::Restoring, 1, false, false},
        {BackupStop::Restoring, 1, false, true},
        {BackupStop::InPlace, 1, true, false},
        {BackupStop::InPlace, 1, true, true},
    };
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        SCOPED_TRACE(c.nextIsBackup ? "next: backup" : "next: restore");
        const QString marker = QStringLiteral("после копии %1").arg(++round);
        insertLocker(marker);
        for (int i = 0; i < c.kills; ++i)
            killAt(QString::fromLatin1(c.step), {QStringLiteral("restore"), zip, work()});
        EXPECT_FALSE(leftovers().isEmpty());
        // The database under its name opens: the previous one, or the restored one once it was in place.
        EXPECT_EQ(lockers(marker), c.replacedByKilled ? 0 : 1);
        EXPECT_EQ(lockers(QStringLiteral("метка копии")), 1);
        // The archive itself is never touched.
        EXPECT_EQ(filesIn(copies()), zips);

        if (c.nextIsBackup) {
            const QString more = tmp.file(QStringLiteral("more"));
            ASSERT_EQ(BackupDatabase(more, true, work()), QString());
            EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();
            QDir(more).removeRecursively();
        }
        const QString log = restore(zip);
        EXPECT_FALSE(log.contains(QStringLiteral("Ошибка"))) << log.toStdString();
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();
        EXPECT_EQ(lockers(marker), 0);
        EXPECT_EQ(lockers(QStringLiteral("метка копии")), 1);
        EXPECT_EQ(filesIn(copies()), zips);
        EXPECT_EQ(filesIn(QFileInfo(base->path()).absolutePath()).filter(QStringLiteral("test.fdb")),
                  QStringList{QStringLiteral("test.fdb")});
    }
}
