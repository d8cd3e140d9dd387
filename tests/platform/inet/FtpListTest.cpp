// Listing lines of FTP servers in the Unix and MS-DOS forms, as parsed entries.

#include "platform/inet/FtpList.h"
#include "support/QStringPrint.h"

#include <gtest/gtest.h>

using kw::inet::ParseFtpListLine;
using kw::inet::TFTPList;
using kw::inet::TFTPListRec;

namespace {

// Gives the parser a fixed present, noon on 10 March 2024, since a Unix line without a year can
// only be dated against today. The tests pass it to ParseFtpListLine for single lines and to
// TFTPList::ParseLines for whole listings, then compare the entries that come out. With the real
// clock, the expected years would go wrong as time passes.
QDateTime listNow()
{
    return QDateTime(QDate(2024, 3, 10), QTime(12, 0), Qt::UTC);
}

TEST(FtpListTest, UnixAndDosLinesGiveNameKindSizeAndTime)
{
    struct Case
    {
        const char *line;
        const char *name;
        bool directory;
        qint64 size;
        QDateTime time;
        const char *mask;
        const char *permission;
    };
    // Further rules the table fixes: the target after " -> " is cut from a link's name, two-digit
    // years give 1999 for 99 and 2024 for 24, and 12:30AM is 0:30 while 03:04PM is 15:04. MS-DOS
    // lines have no permissions, so that field is empty.
    const Case cases[] = {
        {"-rw-r--r--   1 user     group        5 Jan 15 12:00 a.txt", "a.txt", false, 5,
         QDateTime(QDate(2024, 1, 15), QTime(12, 0)), "UNIX", "-rw-r--r--"},
        // No group column, a year instead of the time, blanks inside the name.
        {"-rw-------    1 1000     123456789 Feb  3  2019 price list 2019.xls", "price list 2019.xls", false,
         123456789, QDateTime(QDate(2019, 2, 3), QTime(0, 0)), "UNIX", "-rw-------"},
        {"drwxr-xr-x   2 ftp ftp 4096 Mar  9 08:05 in", "in", true, 4096,
         QDateTime(QDate(2024, 3, 9), QTime(8, 5)), "UNIX", "drwxr-xr-x"},
        // A date ahead of today without a year is last year's.
        {"-rw-r--r-- 1 u g 7 Dec 31 23:59 old", "old", false, 7, QDateTime(QDate(2023, 12, 31), QTime(23, 59)),
         "UNIX", "-rw-r--r--"},
        {"lrwxrwxrwx   1 u g 11 Mar  1 10:00 current -> v2/price.xls", "current", false, 11,
         QDateTime(QDate(2024, 3, 1), QTime(10, 0)), "UNIX", "lrwxrwxrwx"},
        {"-rw-r--r-- 1 u g 42 2023-07-04 18:30 iso.txt", "iso.txt", false, 42,
         QDateTime(QDate(2023, 7, 4), QTime(18, 30)), "UNIX", "-rw-r--r--"},
        {"-rw-r--r-- 1 u g 8 Jan 2 10:00 Прайс.txt", "Прайс.txt", false, 8, QDateTime(QDate(2024, 1, 2), QTime(10, 0)),
         "UNIX", "-rw-r--r--"},
        {"01-15-24  03:04PM       <DIR>          folder", "folder", true, 0,
         QDateTime(QDate(2024, 1, 15), QTime(15, 4)), "MS-DOS", ""},
        {"12-01-99  12:30AM             1048576 big file.zip", "big file.zip", false, 1048576,
         QDateTime(QDate(1999, 12, 1), QTime(0, 30)), "MS-DOS", ""},
        {"03-09-2024  17:45                  12 report.csv", "report.csv", false, 12,
         QDateTime(QDate(2024, 3, 9), QTime(17, 45)), "MS-DOS", ""},
    };
    for (const Case &c : cases) {
        TFTPListRec r;
        ASSERT_TRUE(ParseFtpListLine(QString::fromUtf8(c.line), r, listNow())) << c.line;
        EXPECT_EQ(r.FileName, QString::fromUtf8(c.name)) << c.line;
        EXPECT_EQ(r.Directory, c.directory) << c.line;
        EXPECT_EQ(r.FileSize, c.size) << c.line;
        EXPECT_EQ(r.FileTime.toQDateTime(), c.time) << c.line;
        EXPECT_EQ(r.Mask, QString::fromLatin1(c.mask)) << c.line;
        EXPECT_EQ(r.Permission, QString::fromLatin1(c.permission)) << c.line;
        // The line is kept unchanged beside the parsed fields, with its blanks and link target.
        EXPECT_EQ(r.OriginalLine, QString::fromUtf8(c.line)) << c.line;
        EXPECT_TRUE(r.Readable) << c.line;
    }
}

TEST(FtpListTest, LinesNoFormFitsAreLeftOut)
{
    // One line in seven is good. The others fail on a missing form, an unknown month, month 13
    // with day 45, or no name after the time, and none of them may stop the parsing of the rest.
    TFTPList list;
    list.Lines = {QStringLiteral("total 12"),
                  QString(),
                  QStringLiteral("-rw-r--r-- 1 u g 5 Jan 15 12:00 kept.txt"),
                  QStringLiteral("garbage line without fields"),
                  QStringLiteral("-rw-r--r-- 1 u g 5 Foo 15 12:00 bad-month"),
                  QStringLiteral("13-45-24  03:04PM  12 bad-date"),
                  QStringLiteral("-rw-r--r-- 1 u g 5 Jan 15 12:00 ")};
    list.ParseLines(false, listNow());
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Items.at(0).FileName, QStringLiteral("kept.txt"));

    // A name list (NLST) takes every line as a name.
    list.Lines = {QStringLiteral("a.txt\r"), QStringLiteral("b c.txt"), QString()};
    // No present time is needed, as names carry no dates. A count of 2 shows that the empty line
    // is skipped and that the entry of the first parse is gone.
    list.ParseLines(true);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items.at(1).FileName, QStringLiteral("b c.txt"));
    EXPECT_FALSE(list.Items.at(1).Directory);
}

TEST(FtpListTest, UnreadablePermissionIsTold)
{
    TFTPListRec r;
    // The line still parses, so a file without read permission stays in the listing and is only
    // marked.
    ASSERT_TRUE(ParseFtpListLine(QStringLiteral("--w------- 1 u g 5 Jan 15 12:00 secret"), r, listNow()));
    EXPECT_FALSE(r.Readable);
}

}  // namespace
