/*
 * Runs the packing and unpacking functions on real files and checks the archives, messages and
 * callbacks that come out. Files are made in a temporary folder, packed with the SevenZipAdd
 * family and unpacked elsewhere; extraction returns the stored names joined by semicolons, and
 * these are compared along with the contents. Failures are judged by the text of the thrown
 * EArchiveError. The program path, the relay's clock and the archive limits live outside the test
 * objects, so whatever a test replaces has to be put back before the next one runs.
 */
#include "core/kw7ZipUnit.h"
#include "support/TempDir.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QProcess>
#include <gtest/gtest.h>

using kw::test::TempDirTest;

namespace {

// The same size and seed give the same bytes, so a test can call this again for the expected
// contents instead of keeping a copy. Random bytes hardly compress, which keeps an archive about
// as large as its input.
QByteArray noise(int size, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray out(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        out[i] = char(gen.bounded(256));
    return out;
}

// Lists files and folders at every depth, hidden ones included. The result is sorted because
// QDirIterator promises no order. Folders are entries of their own, so one file data/x yields both
// data and data/x.
QStringList filesBelow(const QString &dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    // The cut removes dir and the slash after it, so dir must come without a trailing slash: below
    // /t/out the path /t/out/a becomes a.
    while (it.hasNext())
        out << it.next().mid(dir.size() + 1);
    out.sort();
    return out;
}

// Returns a null string when f does not throw, so comparing with an expected message also fails if
// the error never came. Exceptions of other types pass on to the test framework.
QString messageOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const EArchiveError &e) {
        return e.message();
    }
    return QString();
}

// Skips its tests where no 7-Zip program is found, and undoes the overrides a test has made.
class SevenZipTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, but TearDown is still called.
        if (SevenZipExecutable().isEmpty())
            GTEST_SKIP() << "the 7-Zip program is not installed";
    }
    // A program path left over would send later tests to the fake script or to a path that does
    // not exist. The tick source captures a local variable of its test by reference, so it must
    // not outlive that test.
    void TearDown() override
    {
        SevenZipProgram().clear();
        TSevenZipWaitFormHelper::SetTickSource({});
    }
};

} // namespace

// The file list mixes a mask with a plain name, both taken relative to src, so stored names begin
// with data/ and not with the temporary path. The Cyrillic file name and password must survive the
// way to the program and back.
TEST_F(SevenZipTest, PasswordAndVolumesRoundTrip)
{
    tmp.write(QStringLiteral("src/data/big.bin"), noise(250000, 1));
    tmp.write(QStringLiteral("src/data/Отчёт.txt"), QStringLiteral("текст").toUtf8());
    tmp.write(QStringLiteral("src/top.cds"), "table");
    const QString archive = tmp.file(QStringLiteral("out/pack.7z"));
    QDir().mkpath(tmp.file(QStringLiteral("out")));
    const QString password = QStringLiteral("Пароль с пробелом");

    QStringList statuses;
    TArchiveWaitHook wait;
    wait.status = [&](const QString &s) { statuses << s; };
    // Starting at -1 tells a progress event that never came from a report of 0.
    qint64 lastValue = -1, ratioIn = 0, ratioOut = 0;
    TSevenZipEvents events;
    events.OnArchiveProgress = [&](QObject *, qint64 v, qint64 m) {
        EXPECT_EQ(m, 100);
        lastValue = v;
    };
    events.OnArchiveRatio = [&](QObject *, qint64 in, qint64 out) {
        ratioIn = in;
        ratioOut = out;
    };
    SevenZipAdd(archive, QStringLiteral("data/*;top.cds"), tmp.file(QStringLiteral("src")), 100000, password, -1, 2,
                1 << 20, &wait, events);
    // Exactly two phases are reported, in this order. The folder form, tested further down, begins
    // with a collecting phase instead.
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("Размещение файлов в архиве"), QStringLiteral("Упаковка файлов")}));
    EXPECT_EQ(lastValue, 100);
    // The noise file alone has 250000 bytes and does not shrink, so both totals must exceed that
    // figure.
    EXPECT_GT(ratioIn, 250000);
    EXPECT_GT(ratioOut, 250000);
    // With volumes the plain archive name does not exist on disk; the data is in pack.7z.001,
    // pack.7z.002 and so on.
    EXPECT_FALSE(QFileInfo::exists(archive));
    const QStringList volumes = filesBelow(tmp.file(QStringLiteral("out")));
    // 250000 incompressible bytes at no more than 100000 per volume fill two volumes and need a
    // third. This is an ASSERT because the element access below requires the entries to exist.
    ASSERT_GE(volumes.size(), 3);
    EXPECT_EQ(volumes.first(), QStringLiteral("pack.7z.001"));
    EXPECT_EQ(volumes.at(1), QStringLiteral("pack.7z.002"));
    for (const QString &v : volumes)
        EXPECT_LE(QFileInfo(tmp.file(QStringLiteral("out/") + v)).size(), 100000);

    // Only the first volume is named, and the others are found from it. Neither back nor back/new
    // exists yet, so extraction has to create both.
    const QString names =
        SevenZipExtract(tmp.file(QStringLiteral("out/pack.7z.001")), tmp.file(QStringLiteral("back/new")),
                        QString(), QString(), password);
    // The order of names in the result is not relied on, hence the sort before comparing.
    QStringList sorted = names.split(QLatin1Char(';'));
    sorted.sort();
    EXPECT_EQ(sorted, (QStringList{QStringLiteral("data/big.bin"), QStringLiteral("data/Отчёт.txt"),
                                   QStringLiteral("top.cds")}));
    EXPECT_EQ(tmp.read(QStringLiteral("back/new/data/big.bin")), noise(250000, 1));
    EXPECT_EQ(tmp.read(QStringLiteral("back/new/data/Отчёт.txt")), QStringLiteral("текст").toUtf8());
    EXPECT_EQ(tmp.read(QStringLiteral("back/new/top.cds")), QByteArray("table"));

    // Masks select what is extracted, letter case ignored.
    EXPECT_EQ(SevenZipExtract(tmp.file(QStringLiteral("out/pack.7z.001")), tmp.file(QStringLiteral("sel")),
                              QStringLiteral("*.TXT;*.cds"), QStringLiteral("top*"), password),
              QStringLiteral("data/Отчёт.txt"));
    // top.cds matches *.cds but also the exclusion top*, and the exclusion wins. big.bin matches
    // no mask. Of the folders, only the one holding the extracted file is made.
    EXPECT_EQ(filesBelow(tmp.file(QStringLiteral("sel"))),
              (QStringList{QStringLiteral("data"), QStringLiteral("data/Отчёт.txt")}));
}

// A wrong password and a missing one must give the same message, and a failed extraction must not
// leave its destination folder behind.
TEST_F(SevenZipTest, WrongPasswordIsReportedAndLeavesNothing)
{
    tmp.write(QStringLiteral("src/a.txt"), noise(5000, 2));
    const QString archive = tmp.file(QStringLiteral("a.7z"));
    SevenZipAdd(archive, tmp.file(QStringLiteral("src/a.txt")), tmp.file(QStringLiteral("src")), 0,
                QStringLiteral("right"));
    for (const QString &given : {QStringLiteral("wrong"), QString()}) {
        const QString message = messageOf([&] {
            SevenZipExtract(archive, tmp.file(QStringLiteral("dest")), QString(), QString(), given);
        });
        EXPECT_TRUE(message.startsWith(QStringLiteral("Ошибка в потоке распаковки: Неверный пароль"))) << message.toStdString();
        EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("dest"))));
    }
}

// Other processes can usually read a program's arguments, so the password has to travel through
// standard input. The fake program logs both channels for comparison.
TEST_F(SevenZipTest, PasswordNeverReachesTheCommandLine)
{
    // A stand-in for the program that records its arguments and its input.
    const QString log = tmp.file(QStringLiteral("log"));
    // The log is opened for appending, so several starts of the script would all be kept. Reading
    // standard input waits for its end, which means the caller must close the pipe. The doubled
    // backslash leaves \n for Python to interpret.
    const QString fake = tmp.write(QStringLiteral("fake7z"), QStringLiteral(
        "#!/usr/bin/env python3\n"
        "import sys\n"
        "with open(%1, 'a') as f:\n"
        "    f.write('ARGS ' + ' '.join(sys.argv[1:]) + '\\n')\n"
        "    f.write('STDIN ' + sys.stdin.read())\n").arg(QStringLiteral("'") + log + QStringLiteral("'")).toUtf8());
    // Without the execute bit the script could not be started as a program.
    QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    SevenZipProgram() = fake;
    tmp.write(QStringLiteral("src/a.txt"), "a");
    SevenZipAdd(tmp.file(QStringLiteral("a.7z")), QStringLiteral("a.txt"), tmp.file(QStringLiteral("src")), 0,
                QStringLiteral("s3cret-pass"));
    const QString text = QString::fromUtf8(tmp.read(QStringLiteral("log")));
    // The script adds no newline after the input, so the one expected here was sent along with the
    // password.
    EXPECT_TRUE(text.contains(QStringLiteral("STDIN s3cret-pass\n"))) << text.toStdString();
    // Searching for just s3cret also catches a password that was quoted or joined to a switch.
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("ARGS "))) {
            EXPECT_FALSE(line.contains(QStringLiteral("s3cret"))) << line.toStdString();
        }
    }
}

// The hook answers yes to the first question. Packing must then end with the cancel message, and
// the unfinished archive must be gone.
TEST_F(SevenZipTest, StopFromTheWaitHookAbortsPackingAndRemovesTheArchive)
{
    tmp.write(QStringLiteral("src/big.bin"), noise(6 * 1024 * 1024, 3));
    const QString archive = tmp.file(QStringLiteral("out.7z"));
    int asked = 0;
    TArchiveWaitHook wait;
    wait.stopRequested = [&] {
        ++asked;
        return true;
    };
    const QString message = messageOf([&] {
        SevenZipAdd(archive, QStringLiteral("big.bin"), tmp.file(QStringLiteral("src")), 0, QString(), 0, 1, 0, &wait);
    });
    EXPECT_EQ(message, QStringLiteral("Ошибка в потоке упаковки: Операция прервана пользователем")) << message.toStdString();
    EXPECT_GE(asked, 1);
    // Listing the whole temporary folder shows that no helper files remain either, not just that
    // out.7z is missing.
    EXPECT_EQ(filesBelow(tmp.path()), (QStringList{QStringLiteral("src"), QStringLiteral("src/big.bin")}));
}

TEST_F(SevenZipTest, RelativeNamesAreStoredBelowTheBaseFolder)
{
    tmp.write(QStringLiteral("base/docs/one.txt"), "1");
    tmp.write(QStringLiteral("base/docs/deep/two.txt"), "2");
    tmp.write(QStringLiteral("base/skip.dat"), "3");
    tmp.write(QStringLiteral("other/out.txt"), "4");
    const QString archive = tmp.file(QStringLiteral("r.zip"));
    // docs/one.txt is given by name and also matched by the mask, yet it is stored once. The mask
    // accepts a backslash as separator and reaches down into docs/deep.
    SevenZipAddL(archive, {QStringLiteral("docs/one.txt"), QStringLiteral("docs\\*.txt"), tmp.file(QStringLiteral("other/out.txt"))},
                 tmp.file(QStringLiteral("base")));
    QStringList names = SevenZipExtract(archive, tmp.file(QStringLiteral("x"))).split(QLatin1Char(';'));
    names.sort();
    // A file outside the base folder is stored under its full path without the leading slash:
    // /t/other/out.txt becomes t/other/out.txt.
    const QString outside = tmp.file(QStringLiteral("other/out.txt")).mid(1);
    EXPECT_EQ(names, (QStringList{QStringLiteral("docs/deep/two.txt"), QStringLiteral("docs/one.txt"), outside}));
    EXPECT_EQ(tmp.read(QStringLiteral("x/docs/deep/two.txt")), QByteArray("2"));

    // An existing archive is updated: a new name is added, a known one replaced.
    tmp.write(QStringLiteral("base/docs/one.txt"), "1 new");
    SevenZipAdd(archive, QStringLiteral("skip.dat;docs/one.txt"), tmp.file(QStringLiteral("base")));
    names = SevenZipExtract(archive, tmp.file(QStringLiteral("x2"))).split(QLatin1Char(';'));
    // The archive held three names; skip.dat adds a fourth, while docs/one.txt replaces its old
    // entry, so there are 4 and not 5.
    EXPECT_EQ(names.size(), 4);
    EXPECT_EQ(tmp.read(QStringLiteral("x2/docs/one.txt")), QByteArray("1 new"));
    EXPECT_EQ(tmp.read(QStringLiteral("x2/skip.dat")), QByteArray("3"));

    // The folder form collects with masks and exclusions.
    const QString second = tmp.file(QStringLiteral("d.7z"));
    TArchiveWaitHook wait;
    QStringList statuses;
    wait.status = [&](const QString &s) { statuses << s; };
    // skip.dat fails the mask *.txt, and two* excludes a file by its bare name even in the
    // subfolder docs/deep, which leaves docs/one.txt.
    SevenZipAddDir(second, tmp.file(QStringLiteral("base")), tmp.file(QStringLiteral("base")), QStringLiteral("*.txt"),
                   QStringLiteral("two*"), 0, QString(), 0, 0, 0, &wait);
    // value(0) yields an empty string when no status arrived, where at(0) would be out of range.
    EXPECT_EQ(statuses.value(0), QStringLiteral("Сбор файлов для упаковки"));
    EXPECT_EQ(SevenZipExtract(second, tmp.file(QStringLiteral("y"))), QStringLiteral("docs/one.txt"));

    // A file name with a line break cannot be listed for the program.
    tmp.write(QStringLiteral("base/bad\nname.txt"), "x");
    // The name comes in through a mask, so names found on disk are checked as well as those the
    // caller spells out.
    EXPECT_TRUE(messageOf([&] { SevenZipAdd(archive, QStringLiteral("bad*"), tmp.file(QStringLiteral("base"))); })
                    .contains(QStringLiteral("Недопустимое имя файла для упаковки")));
}

TEST_F(SevenZipTest, UnsafeArchivesAndBadNamesAreRefused)
{
    // An entry with an absolute path and one symbolic link.
    tmp.write(QStringLiteral("src/a.txt"), "a");
    const QString absArchive = tmp.file(QStringLiteral("abs.7z"));
    QProcess p;
    // -spf makes 7-Zip store full paths. SevenZipAddL strips the leading slash, so this archive
    // has to be built by running the program directly.
    p.start(SevenZipExecutable(), {QStringLiteral("a"), QStringLiteral("-spf"), absArchive, tmp.file(QStringLiteral("src/a.txt"))});
    ASSERT_TRUE(p.waitForFinished(30000));
    QFile::link(QStringLiteral("/etc/passwd"), tmp.file(QStringLiteral("src/link")));
    const QString linkArchive = tmp.file(QStringLiteral("link.7z"));
    // Running inside src keeps the stored names relative, and -snl stores the link itself rather
    // than the contents of its target.
    p.setWorkingDirectory(tmp.file(QStringLiteral("src")));
    p.start(SevenZipExecutable(), {QStringLiteral("a"), QStringLiteral("-snl"), linkArchive, QStringLiteral("a.txt"), QStringLiteral("link")});
    ASSERT_TRUE(p.waitForFinished(30000));

    struct Case { QString archive; const char *fragment; } cases[] = {
        {absArchive, "недопустимое имя файла"},
        {linkArchive, "является символической ссылкой"},
    };
    for (const auto &c : cases) {
        const QString message = messageOf([&] { SevenZipExtract(c.archive, tmp.file(QStringLiteral("dest"))); });
        EXPECT_TRUE(message.startsWith(QStringLiteral("Ошибка в потоке распаковки: "))) << message.toStdString();
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.fragment))) << message.toStdString();
        EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("dest"))));
    }

    // 5000 equal bytes pack into very little, so the limit of 1000 has to be compared with the
    // unpacked size, not the archive size.
    ArchiveLimits().MaxUnpackedSize = 1000;
    tmp.write(QStringLiteral("src/big.bin"), QByteArray(5000, 'x'));
    const QString bomb = tmp.file(QStringLiteral("bomb.7z"));
    SevenZipAdd(bomb, QStringLiteral("big.bin"), tmp.file(QStringLiteral("src")));
    EXPECT_TRUE(messageOf([&] { SevenZipExtract(bomb, tmp.file(QStringLiteral("dest"))); })
                    .contains(QStringLiteral("превышают допустимый объём")));
    // TearDown does not reset the limits, so the defaults are restored here, before the cases
    // below.
    ArchiveLimits() = TArchiveLimits();

    // The order matters: the fourth case points SevenZipProgram at a path that does not exist, and
    // the fifth depends on it. Those two messages differ, one naming 7z.dll and the other 7z.
    struct Simple { std::function<void()> call; QString message; } simple[] = {
        {[&] { SevenZipExtract(tmp.file(QStringLiteral("none.7z")), tmp.path()); },
         QStringLiteral("Архив ") + tmp.file(QStringLiteral("none.7z")) + QStringLiteral(" не найден")},
        {[&] { SevenZipAdd(tmp.file(QStringLiteral("x.abc")), tmp.file(QStringLiteral("src/a.txt"))); },
         QStringLiteral("Неизвестный формат архива: ") + tmp.file(QStringLiteral("x.abc"))},
        {[&] { SevenZipExtract(tmp.file(QStringLiteral("src/a.txt")), tmp.path()); },
         QStringLiteral("Неизвестный формат архива: ") + tmp.file(QStringLiteral("src/a.txt"))},
        {[&] { SevenZipProgram() = QStringLiteral("/nonexistent/7zz"); SevenZipAdd(bomb, QStringLiteral("a")); },
         QStringLiteral("Библиотека 7z.dll не найдена либо не может быть загружена")},
        {[&] { SevenZipAddDir(bomb, tmp.path()); },
         QStringLiteral("Библиотека 7z не найдена либо не может быть загружена")},
    };
    for (const auto &s : simple)
        EXPECT_EQ(messageOf(s.call), s.message);
}

// A fake clock replaces real waiting. Stop questions are limited in rate, while progress positions
// are forwarded with each report.
TEST_F(SevenZipTest, RelayAsksAboutAStopAtMostOnceASecond)
{
    quint32 now = 5000;
    TSevenZipWaitFormHelper::SetTickSource([&] { return now; });
    int asked = 0;
    QList<int> positions;
    TArchiveWaitHook wait;
    wait.stopRequested = [&] {
        ++asked;
        return false;
    };
    wait.progress = [&](qint64 done, qint64 total, const QString &) {
        EXPECT_EQ(total, 100);
        positions << int(done);
        return true;
    };
    TSevenZipWaitFormHelper relay(&wait);
    QList<int> askedAt;
    for (int i = 0; i < 26; ++i) { // a report every 200 ms for 5 seconds
        const int before = asked;
        relay.Progress(i, 25);
        if (asked != before)
            askedAt << int(now - 5000);
        now += 200;
    }
    // A question needs more than 1000 ms since the last one. With reports every 200 ms, the report
    // at 1000 is still too early, so the next question comes at 1200, then at 2400 and so on.
    EXPECT_EQ(askedAt, (QList<int>{0, 1200, 2400, 3600, 4800}));
    EXPECT_FALSE(relay.Cancel.load());
    EXPECT_EQ(positions.first(), 0);
    EXPECT_EQ(positions.last(), 100);
    // Report 5 of 25 gives 5 * 100 / 25 = 20. Finding it at index 5 shows that the reports before
    // it were all passed on.
    EXPECT_EQ(positions.at(5), 20);

    relay.Progress(10, 0); // no maximum: position 0, no division
    EXPECT_EQ(positions.last(), 0);

    wait.stopRequested = [] { return true; };
    // The relay was given the address of wait, so it sees the hook swapped in above. Moving the
    // clock by 1001 ms makes the next report ask again, whenever the last question was.
    now += 1001;
    relay.Progress(1, 2);
    EXPECT_TRUE(relay.Cancel.load());
}
