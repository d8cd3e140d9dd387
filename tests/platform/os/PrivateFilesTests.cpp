#include "platform/os/PrivateFiles.h"

#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using kw::test::TempDirTest;

int modeOf(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

void setMode(const QString &path, int mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0) << path.toStdString();
}

// Started with the mask 000, the program still creates what it writes for its
// user readable by that user only; what it writes for others gets the mode the
// user's own mask gives.
TEST_F(TempDirTest, WhateverTheMaskFilesAndFoldersAreCreatedPrivate)
{
    const mode_t saved = ::umask(0);
    kw::os::usePrivateFileModes();
    // A second call keeps the mask the program was started with.
    kw::os::usePrivateFileModes();
    EXPECT_EQ(kw::os::userFileCreationMask(), mode_t(0));

    QFile plain(tmp.file(QStringLiteral("settings.ini")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    QSaveFile saved1(tmp.file(QStringLiteral("layout.ini")));
    ASSERT_TRUE(saved1.open(QIODevice::WriteOnly));
    saved1.write("x");
    ASSERT_TRUE(saved1.commit());
    ASSERT_TRUE(QDir().mkpath(tmp.file(QStringLiteral("Mail/inner"))));
    const QString staging = tmp.write(QStringLiteral("staging/EXTERNAL_PRICES"), "1;2\n");
    ASSERT_TRUE(kw::os::makeSharedFolder(tmp.file(QStringLiteral("shared/exe"))));
    ::umask(saved);

    EXPECT_EQ(modeOf(tmp.file(QStringLiteral("settings.ini"))), 0600);
    EXPECT_EQ(modeOf(tmp.file(QStringLiteral("layout.ini"))), 0600);
    EXPECT_EQ(modeOf(tmp.file(QStringLiteral("Mail"))), 0700);
    EXPECT_EQ(modeOf(tmp.file(QStringLiteral("Mail/inner"))), 0700);
    EXPECT_EQ(modeOf(staging), 0600);
    QString why;
    EXPECT_TRUE(kw::os::giveUsersOwnMode(staging, &why)) << why.toStdString();
    EXPECT_EQ(modeOf(staging), 0666);
    EXPECT_EQ(modeOf(tmp.file(QStringLiteral("shared"))), 0777);
    EXPECT_EQ(modeOf(tmp.file(QStringLiteral("shared/exe"))), 0777);

    // A link is refused, not followed.
    ASSERT_TRUE(QFile::link(staging, tmp.file(QStringLiteral("link"))));
    EXPECT_FALSE(kw::os::makePrivate(tmp.file(QStringLiteral("link")), &why));
    EXPECT_EQ(modeOf(staging), 0666);
    EXPECT_TRUE(kw::os::makePrivate(staging, &why));
    EXPECT_EQ(modeOf(staging), 0600);
}

// What an earlier version left readable by others becomes private; links,
// kept files and (in a program's folder) programs and the folder keep their modes.
TEST_F(TempDirTest, TighteningTakesOtherUsersRightsAway)
{
    struct Case
    {
        const char *name;
        bool portable;
    };
    for (const Case c : {Case{"settings folder", false}, Case{"portable copy", true}}) {
        SCOPED_TRACE(c.name);
        kw::test::TempDir dir;
        const QString root = dir.file(QStringLiteral("settings"));
        const QString ini = dir.write(QStringLiteral("settings/kavit-whs.ini"), "[bd_backup]\npassword1=00\n");
        const QString log = dir.write(QStringLiteral("settings/mainscript.log"), "-PASSWORD secret\n");
        const QString mail = dir.write(QStringLiteral("settings/Mail/account_whs.log"), "x");
        const QString own = dir.write(QStringLiteral("settings/AutoScanFiles.v2.xml"), "x");
        const QString program = dir.write(QStringLiteral("settings/kavit-whs"), "#!/bin/sh\n");
        const QString database = dir.write(QStringLiteral("settings/kavit-whs.fdb"), "x");
        const QString outside = dir.write(QStringLiteral("outside.txt"), "x");
        ASSERT_TRUE(QFile::link(outside, dir.file(QStringLiteral("settings/link"))));
        setMode(root, 0755);
        setMode(dir.file(QStringLiteral("settings/Mail")), 0755);
        for (const QString &f : {ini, mail, outside})
            setMode(f, 0644);
        setMode(log, 0640);
        setMode(own, 0600);
        setMode(program, 0755);
        setMode(database, 0660);

        kw::os::TightenOptions options;
        options.IncludeRoot = !c.portable;
        options.SkipExecutables = c.portable;
        options.Keep = [](const QString &path) { return path.endsWith(QLatin1String(".fdb")); };
        const kw::os::TightenReport report = kw::os::tightenTree(root, options);

        EXPECT_EQ(modeOf(ini), 0600);
        EXPECT_EQ(modeOf(log), 0600);
        EXPECT_EQ(modeOf(mail), 0600);
        EXPECT_EQ(modeOf(dir.file(QStringLiteral("settings/Mail"))), 0700);
        EXPECT_EQ(modeOf(own), 0600);
        EXPECT_EQ(modeOf(database), 0660);
        EXPECT_EQ(modeOf(outside), 0644);
        EXPECT_EQ(modeOf(root), c.portable ? 0755 : 0700);
        EXPECT_EQ(modeOf(program), c.portable ? 0755 : 0700);
        QStringList expected{ini, log, mail, dir.file(QStringLiteral("settings/Mail"))};
        if (!c.portable)
            expected << root << program;
        QStringList changed = report.Changed;
        changed.sort();
        expected.sort();
        EXPECT_EQ(changed, expected);
        EXPECT_TRUE(report.Failed.isEmpty()) << report.Failed.join('\n').toStdString();
        // Nothing left to change the next time.
        EXPECT_TRUE(kw::os::tightenTree(root, options).Changed.isEmpty());
    }
}

// A file of another owner cannot be changed: it is named, not passed over.
TEST_F(TempDirTest, TighteningNamesWhatItCannotChange)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    const QString foreign = tmp.write(QStringLiteral("settings/foreign.ini"), "x");
    setMode(foreign, 0644);
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    const kw::os::TightenReport report = kw::os::tightenTree(tmp.file(QStringLiteral("settings")));
    EXPECT_EQ(modeOf(foreign), 0644);
    EXPECT_EQ(report.Failed, QStringList{foreign + QStringLiteral(": принадлежит другому пользователю")});
}

// In a folder of other files (a backup folder), only the files of the pattern
// change, and the folder keeps its mode.
TEST_F(TempDirTest, TighteningFilesOfAPatternLeavesTheRestOfTheFolder)
{
    const QString zip = tmp.write(QStringLiteral("copies/prog_data_01.02.2024-03.04.zip"), "x");
    const QString other = tmp.write(QStringLiteral("copies/notes.txt"), "x");
    setMode(zip, 0644);
    setMode(other, 0644);
    setMode(tmp.file(QStringLiteral("copies")), 0775);
    const kw::os::TightenReport report =
        kw::os::tightenFiles(tmp.file(QStringLiteral("copies")), QStringLiteral("prog_data_.*\\.zip"));
    EXPECT_EQ(report.Changed, QStringList{zip});
    EXPECT_EQ(modeOf(zip), 0600);
    EXPECT_EQ(modeOf(other), 0644);
    EXPECT_EQ(modeOf(tmp.file(QStringLiteral("copies"))), 0775);
}

}  // namespace
