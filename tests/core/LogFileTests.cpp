/*
 * Drives TLogFile against real files in a temp folder and reads the bytes back: how a given name
 * becomes a path, how an entry is built up and written, how a full log is moved aside. The last
 * test makes such calls by name through TCallMethodLogFile, with the object passed as a plain
 * pointer. The fixture sets the program name before a log is made, since the default log folder
 * follows from it.
 */
#include "core/LogFileUnit.h"
#include "core/SettingsFolderUnit.h"
#include "platform/os/OsError.h"
#include "platform/rtl/FormatSettings.h"

#include "support/PortableProgram.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

class LogFileTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        QDir().mkpath(tmp.file("prog"));
        SetProgramFileNameForSettings(kw::test::portableProgram(tmp.file("prog/kavit-whs")));
    }
    void TearDown() override { SetProgramFileNameForSettings(QString()); }
};

TEST_F(LogFileTest, NameRules)
{
    struct Case { QString given, expected; };
    // A bare name gets the log folder and .log, a trailing dot adds no second one, a backslash
    // counts as a folder separator, and an absolute path with its own extension is taken as it is.
    const Case cases[] = {
        {"transfer", tmp.file("prog/logs/transfer.log")},
        {"transfer.", tmp.file("prog/logs/transfer.log")},
        {"sub\\ftp", tmp.file("prog/logs/sub/ftp.log")},
        {tmp.file("abs/x.txt"), tmp.file("abs/x.txt")},
    };
    for (const Case &c : cases) {
        TLogFile log(c.given);
        EXPECT_EQ(log.Filename(), c.expected) << c.given.toStdString();
        EXPECT_TRUE(QDir(QFileInfo(c.expected).absolutePath()).exists());  // the folder is created
    }
    EXPECT_EQ(TLogFile::GetLogFilesDir(), tmp.file("prog/logs/"));
}

TEST_F(LogFileTest, LinesAndEntriesBuiltInSteps)
{
    TLogFile log("steps");
    const QString written = log.AddStr("started");
    log.CreateStr("a");
    log.AddToStr("b");
    log.CloseStr("c");
    log.CloseStr("d");  // the entry keeps its text and is written again, extended
    log.CreateStr("не записано");
    const QString text = QString::fromUtf8(tmp.read("prog/logs/steps.log"));
    const QStringList lines = text.split("\r\n");
    // One AddStr and two closes give three lines, each ended by CR LF, so the split yields a
    // fourth, empty piece. The entry begun last is never closed and must not show up.
    ASSERT_EQ(lines.size(), 4) << text.toStdString();
    const QString stamp = "\\d{4}\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}";
    EXPECT_TRUE(lines[0].contains(QRegularExpression("^" + stamp + "  started $"))) << lines[0].toStdString();
    EXPECT_EQ(lines[0], written);
    EXPECT_TRUE(lines[1].contains(QRegularExpression("^" + stamp + "  a b c$"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].contains(QRegularExpression("^" + stamp + "  a b c d$")));
    EXPECT_EQ(lines[3], "");
}

TEST_F(LogFileTest, StampFollowsTheProgramSeparators)
{
    // The settings are shared by the whole process, so the saved ones are put back as soon as the
    // stamp is taken.
    const kw::FormatSettings saved = kw::FormatSettings::global();
    kw::FormatSettings fs = saved;
    fs.dateSeparator = u'-';
    fs.timeSeparator = u'.';
    kw::FormatSettings::setGlobal(fs);
    const QString stamp = TLogFile::TimeStamp();
    kw::FormatSettings::setGlobal(saved);
    EXPECT_TRUE(stamp.contains(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d\\.\\d\\d\\.\\d\\d\\.\\d{3}$")))
        << stamp.toStdString();
}

TEST_F(LogFileTest, RollOverAtTheSizeLimit)
{
    // One byte over the limit of 1000: the constructor itself moves the file to transfer1.log, and
    // transfer.log comes back only with the first line written.
    const QByteArray full(1001, 'x');
    tmp.write("prog/logs/transfer.log", full);
    {
        TLogFile log("transfer", false, 1000);
        EXPECT_FALSE(QFile::exists(log.Filename()));
        EXPECT_EQ(tmp.read("prog/logs/transfer1.log"), full);
        log.AddStr("new");
    }
    EXPECT_TRUE(tmp.read("prog/logs/transfer.log").endsWith("  new \r\n"));
    // Below the limit, with CreateNew, or without a limit the file stays.
    tmp.write("prog/logs/transfer.log", full);
    // 1001 bytes stay under 1002, true makes the limit of 10 ignored, and 0 means no limit.
    for (auto args : {std::pair<bool, qint64>{false, 1002}, {true, 10}, {false, 0}}) {
        TLogFile log("transfer", args.first, args.second);
        EXPECT_EQ(tmp.read("prog/logs/transfer.log"), full);
    }
    // The next roll-over takes the next free number.
    TLogFile again("transfer", false, 1000);
    EXPECT_EQ(tmp.read("prog/logs/transfer2.log"), full);
    EXPECT_EQ(tmp.read("prog/logs/transfer1.log"), full);
}

TEST_F(LogFileTest, AnUnopenableFileLosesTheLineSilently)
{
    QDir().mkpath(tmp.file("prog/logs/busy.log"));  // a folder where the file should be
    TLogFile log("busy");
    EXPECT_NO_THROW(log.AddStr("lost"));
}

TEST_F(LogFileTest, ScriptFace)
{
    EXPECT_EQ(TCallMethodLogFile::Declarations().size(), 6);
    EXPECT_TRUE(ScriptModuleRegistrationNames().contains("TCallMethodLogFile"));
    EXPECT_EQ(TCallMethodLogFile::CallMethod(nullptr, "getlogfilesdir", {}).toString(), tmp.file("prog/logs/"));
    // The new log travels as void * inside the variant and belongs to the caller, hence the delete
    // at the end.
    auto *log = static_cast<TLogFile *>(
        TCallMethodLogFile::CallMethod(nullptr, "Create", {QString("script")}).value<void *>());
    ASSERT_NE(log, nullptr);
    TCallMethodLogFile::CallMethod(log, "CREATESTR", {QString("x")});
    const QString line = TCallMethodLogFile::CallMethod(log, "CLOSESTR", {QString("y")}).toString();
    EXPECT_TRUE(line.endsWith("  x y"));
    EXPECT_TRUE(tmp.read("prog/logs/script.log").endsWith("  x y\r\n"));
    // An unknown name gives an invalid variant, not an exception.
    EXPECT_FALSE(TCallMethodLogFile::CallMethod(log, "NOSUCH", {}).isValid());
    delete log;
}

}  // namespace
