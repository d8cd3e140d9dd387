/*
 * Packs and unpacks archives in memory, on disk and from pipes, and checks the results with the
 * library itself and with outside tools: unzip, zip and Python's zipfile, tarfile and gzip.
 * Helpers at the top start those tools and build small archives, which the tests then read back,
 * damage or fill with forbidden entries. Fixtures based on TempDirTest supply the tmp folder the
 * files go to. Two settings outlive a single call, the archive limits and the deflate fault hook,
 * and the tests that change them have to put them back.
 */
#include "core/kwZIPUnit.h"
#include "core/kwWaitUnit1.h"
#include "support/TempDir.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <algorithm>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

using kw::test::TempDirTest;

namespace {

struct ToolRun
{
    // Stays -1 for a tool that crashed, so a crash cannot pass for exit code 0.
    int code = -1;
    QByteArray out;
};

// Starts a tool, waits up to a minute and returns its exit code with what it printed. An empty dir
// leaves the tool in the working directory of the test process.
ToolRun run(const QString &program, const QStringList &args, const QString &dir = QString())
{
    QProcess p;
    // Error output joins the normal output, so a failed check can print the tool's complaint from
    // out. It also means that a mere warning from a tool would upset the tests that compare out
    // exactly.
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!dir.isEmpty())
        p.setWorkingDirectory(dir);
    p.start(program, args);
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAll()};
}

ToolRun python(const QString &script, const QStringList &args = {})
{
    // With "-c" Python puts the first extra argument into sys.argv[1], which is where the scripts
    // below look for the archive.
    return run(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), script} + args);
}

// Adds one named entry to a memory archive, as the package writer does.
void addEntry(QBuffer &zip, const QString &name, const QByteArray &content)
{
    QBuffer src;
    // The content has to be set before the buffer is opened, because QBuffer ignores setData on an
    // open device.
    src.setData(content);
    src.open(QIODevice::ReadOnly);
    ZipAddSS(&zip, &src, name);
}

// Returns paths relative to dir, folders and hidden entries included, so a leftover temporary file
// or an empty folder shows up in a comparison. The result is sorted because QDirIterator promises
// no order.
QStringList filesBelow(const QString &dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next().mid(dir.size() + 1);
    out.sort();
    return out;
}

// testzip reads the entries and returns the name of the first damaged one, or None. Entries are
// then printed in the order of the central directory as name=content, and print adds one "\n"
// after the content, which the expected strings have to include.
const char *kListScript = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    for i in z.infolist():
        print(i.filename + '=' + z.read(i).decode('utf-8'))
)";

} // namespace

class ZipMemoryTest : public TempDirTest {};

TEST_F(ZipMemoryTest, PackageEntriesKeepOrderNamesAndAreReplacedByName)
{
    QBuffer zip;
    addEntry(zip, QStringLiteral("PREQ.cds"), "first table");
    addEntry(zip, QStringLiteral("PREQ_ROWS.cds"), "second table");
    addEntry(zip, QStringLiteral("PREQ.cds"), "replaced");
    addEntry(zip, QStringLiteral("INI.INI"), "[COMMON]\r\nPacketType=PR\r\n\r\n");

    const QString file = tmp.write(QStringLiteral("package.zip"), zip.data());
    const ToolRun test = run(QStringLiteral("unzip"), {QStringLiteral("-t"), file});
    EXPECT_EQ(test.code, 0) << test.out.constData();
    const ToolRun listed = python(QString::fromUtf8(kListScript), {file});
    ASSERT_EQ(listed.code, 0) << listed.out.constData();
    // The replaced entry keeps its first place instead of moving to the end. The last "\n" belongs
    // to the script's print and not to INI.INI.
    EXPECT_EQ(listed.out, QByteArray("PREQ.cds=replaced\nPREQ_ROWS.cds=second table\n"
                                     "INI.INI=[COMMON]\r\nPacketType=PR\r\n\r\n\n"));

    TZipStreamList list;
    // This leftover must be gone after the extraction: the list is refilled and not appended to,
    // so its size below is 3 and not 4.
    list.push_back(std::make_unique<TZipStream>(QStringLiteral("stale")));
    zip.seek(0);
    const QString names = ZipExtractAllSL(&zip, list);
    EXPECT_EQ(names, QStringLiteral("PREQ.cds;PREQ_ROWS.cds;INI.INI"));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->FileName, QStringLiteral("PREQ.cds"));
    EXPECT_EQ(list[0]->data(), QByteArray("replaced"));
    EXPECT_EQ(list[1]->data(), QByteArray("second table"));
    EXPECT_EQ(list[2]->FileName, QStringLiteral("INI.INI"));
    // The extracted streams are handed over at position 0, ready to be read without a seek.
    EXPECT_EQ(list[0]->pos(), 0);
}

// Names differing only in letter case denote one entry. The second add replaces the content and
// also the spelling, so one entry named "SCRIPT.sql" remains.
TEST_F(ZipMemoryTest, EntryReplacedByNameIgnoresLetterCaseAndTakesTheNewName)
{
    QBuffer zip;
    addEntry(zip, QStringLiteral("script.SQL"), "old");
    addEntry(zip, QStringLiteral("SCRIPT.sql"), "new");
    TZipStreamList list;
    EXPECT_EQ(ZipExtractAllSL(&zip, list), QStringLiteral("SCRIPT.sql"));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->data(), QByteArray("new"));
}

TEST_F(ZipMemoryTest, StreamListIsWrittenInOnePassWithTheGivenLevel)
{
    QList<QBuffer *> owned;
    QList<QPair<QString, QIODevice *>> streams;
    for (const char *name : {"GOODS.cds", "PRICE.cds", "INI.INI"}) {
        auto *b = new QBuffer;
        // The stream list holds plain pointers, so this second list is what frees the buffers at
        // the end. They must live until the last comparison, which still reads their data.
        owned << b;
        QByteArray rows;
        // 10007 is prime, so the 4000 numbers in a buffer are all different, while the name and
        // ";row" repeat. Rows like these leave level 9 something to gain over level 1, which the
        // size comparison below relies on.
        for (int i = 0; i < 4000; ++i)
            rows += QByteArray(name) + ';' + QByteArray::number(i * 7919 % 10007) + ";row\r\n";
        b->setData(rows);
        streams.append({QString::fromLatin1(name), b});
    }
    // The "out" folder does not exist yet, so the packing has to create the folder of its target.
    const QString fast = tmp.file(QStringLiteral("fast.zip")), best = tmp.file(QStringLiteral("out/best.zip"));
    ZipAddStreamList(fast, nullptr, streams, 1);
    ZipAddStreamList(best, nullptr, streams, 9);
    EXPECT_LT(QFileInfo(best).size(), QFileInfo(fast).size());
    for (const QString &file : {fast, best}) {
        const ToolRun test = run(QStringLiteral("unzip"), {QStringLiteral("-t"), file});
        EXPECT_EQ(test.code, 0) << test.out.constData();
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        TZipStreamList list;
        EXPECT_EQ(ZipExtractAllSL(&f, list), QStringLiteral("GOODS.cds;PRICE.cds;INI.INI"));
        EXPECT_EQ(list[1]->data(), qobject_cast<QBuffer *>(streams[1].second)->data());
    }
    qDeleteAll(owned);
}

TEST_F(ZipMemoryTest, StoredNamesLoseDrivesAndDotParts)
{
    // Backslashes become slashes, and the drive, the leading slash and the "." and ".." parts are
    // dropped. "..\..\c.cds" is therefore stored as "c.cds" and no longer points outside the
    // folder it is unpacked to.
    struct Case { const char *given; const char *stored; } cases[] = {
        {"C:\\data\\a.cds", "data/a.cds"},
        {"/abs/b.cds", "abs/b.cds"},
        {"..\\..\\c.cds", "c.cds"},
        {"./sub/./d.cds", "sub/d.cds"},
        {"Таблица.cds", "Таблица.cds"},
    };
    for (const auto &c : cases) {
        QBuffer zip;
        addEntry(zip, QString::fromUtf8(c.given), "x");
        TZipStreamList list;
        EXPECT_EQ(ZipExtractAllSL(&zip, list), QString::fromUtf8(c.stored)) << c.given;
    }
    QBuffer zip;
    // Nothing is left of this name once the dot parts are gone. The add has to fail before it
    // writes to the stream, which stays empty.
    EXPECT_THROW(addEntry(zip, QStringLiteral("../.."), "x"), EArchiveError);
    EXPECT_TRUE(zip.data().isEmpty());
}

TEST_F(ZipMemoryTest, ExtractSSTakesTheFirstMatchingEntryOrLeavesTheStreamAlone)
{
    QBuffer zip;
    addEntry(zip, QStringLiteral("INI.INI"), "header");
    addEntry(zip, QStringLiteral("GOODS.cds"), "goods");
    addEntry(zip, QStringLiteral("PRICE.cds"), "price");

    // An empty mask takes the first entry whatever its name. With a list of masks one hit is
    // enough, and letter case does not matter: "price.CDS" finds PRICE.cds. When nothing matches,
    // the function returns false and earlier content of the output remains.
    struct Case { const char *mask; bool found; const char *content; } cases[] = {
        {"*.cds", true, "goods"},
        {"*.txt;price.CDS", true, "price"},
        {"", true, "header"},
        {"*.xml", false, "untouched"},
    };
    for (const auto &c : cases) {
        QBuffer out;
        out.open(QIODevice::ReadWrite);
        if (!c.found)
            out.write("untouched");
        EXPECT_EQ(ZipExtractSS(&zip, &out, QString::fromUtf8(c.mask)), c.found) << c.mask;
        EXPECT_EQ(out.data(), QByteArray(c.content)) << c.mask;
    }
    const QString file = tmp.write(QStringLiteral("p.zip"), zip.data());
    QBuffer out;
    EXPECT_TRUE(ZipExtractFS(file, &out, QStringLiteral("PRICE.cds")));
    EXPECT_EQ(out.data(), QByteArray("price"));
}

TEST_F(ZipMemoryTest, TableStreamNameIsTheLastPathPart)
{
    // Both kinds of slash end a folder part, and an empty file name gives an empty table name.
    struct Case { const char *file; const char *table; } cases[] = {
        {"PREQ_ROWS.cds", "PREQ_ROWS.cds"}, {"dir/sub/GOODS.cds", "GOODS.cds"}, {"dir\\X.cds", "X.cds"}, {"", ""}};
    for (const auto &c : cases) {
        TTableZipStream s(QString::fromUtf8(c.file));
        EXPECT_EQ(s.TableName(), QString::fromUtf8(c.table));
    }
}

class ZipFileTest : public TempDirTest {};

TEST_F(ZipFileTest, FilesAndMasksArePackedRelativeToTheBaseFolder)
{
    tmp.write(QStringLiteral("src/a.txt"), "a");
    tmp.write(QStringLiteral("src/b.dat"), "b");
    tmp.write(QStringLiteral("src/sub/c.txt"), "c");
    const QString zipName = tmp.file(QStringLiteral("out/files.zip"));

    // Masks are worked through in the order given: "*.txt" first yields a.txt and sub/c.txt, then
    // comes b.dat. That is why the listing is not alphabetical.
    ZipAdd(zipName, QStringLiteral("*.txt;b.dat"), tmp.file(QStringLiteral("src")), true);
    const ToolRun test = run(QStringLiteral("unzip"), {QStringLiteral("-t"), zipName});
    EXPECT_EQ(test.code, 0) << test.out.constData();
    const ToolRun listed = python(QString::fromUtf8(kListScript), {zipName});
    EXPECT_EQ(listed.out, QByteArray("a.txt=a\nsub/c.txt=c\nb.dat=b\n"));

    // Without Recurse the mask stays in its folder; adding again replaces.
    tmp.write(QStringLiteral("src/a.txt"), "a2");
    ZipAdd(zipName, QStringLiteral("*.txt"), tmp.file(QStringLiteral("src")));
    const ToolRun again = python(QString::fromUtf8(kListScript), {zipName});
    EXPECT_EQ(again.out, QByteArray("a.txt=a2\nsub/c.txt=c\nb.dat=b\n"));

    // A missing file is an error and the archive stays as it was.
    const QByteArray before = tmp.read(QStringLiteral("out/files.zip"));
    EXPECT_THROW(ZipAdd(zipName, QStringLiteral("missing.txt"), tmp.file(QStringLiteral("src"))), EArchiveError);
    EXPECT_EQ(tmp.read(QStringLiteral("out/files.zip")), before);
}

// An entry read from a pipe until its end gets the headers a file of that size gets: the
// archive differs from the one packed from the file only in the entry's time.
TEST_F(ZipFileTest, AnEntryReadFromAPipeHasTheHeadersOfAFile)
{
    QByteArray content;
    for (int i = 0; content.size() < 300 * 1024; ++i)
        content += QByteArray::number(i * 7919 % 100003) + (i % 13 == 0 ? "\n" : " ");
    tmp.write(QStringLiteral("copy.fbk"), content);
    const QString fromFile = tmp.file(QStringLiteral("file.zip")), fromPipe = tmp.file(QStringLiteral("out/pipe.zip"));
    ZipAddFilesAtLevel(fromFile, {{QStringLiteral("copy.fbk"), tmp.file(QStringLiteral("copy.fbk"))}}, 9);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // A pipe holds a limited amount of data, so 300 KB written on the test's own thread would
    // block before the reader started. The loop is needed because write may take fewer bytes than
    // offered, and closing the write end is what tells the reader that the entry is complete.
    std::thread writer([&] {
        for (qsizetype at = 0; at < content.size();) {
            const ssize_t n = ::write(fds[1], content.constData() + at, size_t(std::min<qsizetype>(4096, content.size() - at)));
            if (n <= 0)
                break;
            at += n;
        }
        ::close(fds[1]);
    });
    std::atomic<qint64> read{0};
    // The database's size stands in for the copy's, larger than it.
    ZipAddDescriptorAtLevel(fromPipe, QStringLiteral("copy.fbk"), fds[0], 50LL << 20, 9, &read);
    writer.join();
    ::close(fds[0]);
    EXPECT_EQ(read.load(), content.size());
    // The target is the sole file in its folder, so no temporary file of the packing is left
    // behind.
    EXPECT_TRUE(QDir(tmp.file(QStringLiteral("out"))).entryList(QDir::Files) == QStringList{QStringLiteral("pipe.zip")});

    const QByteArray a = tmp.read(QStringLiteral("file.zip")), b = tmp.read(QStringLiteral("out/pipe.zip"));
    ASSERT_EQ(a.size(), b.size());
    // The time and date of the local header (bytes 10-13) and of the central one (12-15).
    const qsizetype central = b.indexOf(QByteArray("PK\x01\x02", 4));
    ASSERT_GT(central, 0);
    for (qsizetype i = 0; i < a.size(); ++i) {
        const bool time = (i >= 10 && i < 14) || (i >= central + 12 && i < central + 16);
        if (!time) {
            // ASSERT stops at the first differing byte; a shift in the data would otherwise report
            // nearly the whole archive.
            ASSERT_EQ(a[i], b[i]) << "byte " << i;
        }
    }
    const ToolRun listed = python(QString::fromUtf8(kListScript), {fromPipe});
    EXPECT_EQ(listed.out, "copy.fbk=" + content + "\n");
}

namespace {

// Bytes whose long matches cross every block boundary: a pseudo-random stretch of 20 000
// bytes repeated with a counter between the copies. A block deflated without the data
// before it as its dictionary costs the stretch again; one given the wrong data inflates
// to other bytes.
QByteArray repeatingContent(qint64 size)
{
    QByteArray stretch(20000, Qt::Uninitialized);
    quint32 x = 12345;
    for (char &c : stretch) {
        // A linear congruential generator modulo 2^32 with a fixed seed, so each run gets the same
        // bytes. The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    QByteArray out;
    // The last round may overshoot size by up to a stretch and its counter; the surplus is
    // reserved here and cut off below. For size 0 the loop does not run and the result is empty.
    out.reserve(qsizetype(size) + stretch.size());
    // One copy and its counter are a little over 20000 bytes, within deflate's window of 32768, so
    // a match can reach back to the previous copy. That makes the compressed size depend on what a
    // block knows of the data before it.
    for (int i = 0; out.size() < size; ++i)
        out += QByteArray::number(i) + stretch;
    out.truncate(qsizetype(size));
    return out;
}

// Writes content into a pipe on its own thread while ZipAddDescriptorAtLevel reads it; what
// the packing left unread is drained, as the backup does.
void packFromPipe(const QString &zip, const QByteArray &content, int threads)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
        for (qsizetype at = 0; at < content.size();) {
            const ssize_t n = ::write(fds[1], content.constData() + at, size_t(std::min<qsizetype>(65536, content.size() - at)));
            if (n <= 0)
                break;
            at += n;
        }
        ::close(fds[1]);
    });
    std::atomic<qint64> read{0};
    // Runs on an exception too, which matters because destroying a thread that was not joined ends
    // the program. The order is fixed: reading to the end releases a writer blocked on a full
    // pipe, and then join can return. Joining first would hang after a packing that stopped early.
    auto drain = qScopeGuard([&] {
        char buf[65536];
        while (::read(fds[0], buf, sizeof buf) > 0) {
        }
        writer.join();
        ::close(fds[0]);
    });
    ZipAddDescriptorAtLevel(zip, QStringLiteral("copy.fbk"), fds[0], 50LL << 20, 9, &read, threads);
    // Reached when the packing succeeded. The counter shows that the pipe was read to its end,
    // although 50 MiB had been announced as the size.
    EXPECT_EQ(read.load(), content.size());
}

// The entry's CRC, sizes, method and level bits as the central and the local header give
// them, whether they agree with each other and with the data, and the data's deflated size
// in one stream at the same level.
const char *kHeaderScript = R"(
import struct, sys, zipfile, zlib
with zipfile.ZipFile(sys.argv[1]) as z:
    [i] = z.infolist()
    data = z.read(i)
    raw = open(sys.argv[1], 'rb').read()
    sig, ver, flags, method, t, d, crc, csize, usize, n, m = struct.unpack('<IHHHHHIIIHH', raw[i.header_offset:i.header_offset + 30])
    local = (crc, csize, usize, flags, method) == (i.CRC, i.compress_size, i.file_size, i.flag_bits, i.compress_type)
    c = zlib.compressobj(9, zlib.DEFLATED, -15, 9)
    single = len(c.compress(data) + c.flush())
    print(i.compress_type, i.flag_bits & 6, i.file_size == len(data), i.CRC == zlib.crc32(data), local, ver, i.compress_size, single)
)";

} // namespace

// Files and pipes of any size go through the block deflation: none, exactly one block, one
// block and a byte, several blocks. Every reader gets the bytes back, the headers hold the
// right CRC and sizes, the archive does not depend on the number of workers and the
// dictionaries keep the size of one stream.
TEST_F(ZipFileTest, LargeEntriesDeflatedInBlocksReadBackEverywhere)
{
    const qint64 block = ZipDeflateBlockSize;
    // The sizes sit on the edges of the block split: no data, a block filled exactly, a second
    // block of one byte, and four full blocks followed by a short one.
    for (const qint64 size : {qint64(0), block, block + 1, 4 * block + 12345}) {
        SCOPED_TRACE(size);
        const QByteArray content = repeatingContent(size);
        const QString dir = tmp.file(QString::number(size));
        tmp.write(QString::number(size) + QStringLiteral("/copy.fbk"), content);
        const QString one = dir + QStringLiteral("/one.zip"), many = dir + QStringLiteral("/many.zip"),
                      piped = dir + QStringLiteral("/out/pipe.zip");
        // The same file is packed with one worker and with four. Blocks may finish in a different
        // order with four, yet the archives must be equal byte for byte.
        ZipAddFilesAtLevel(one, {{QStringLiteral("copy.fbk"), dir + QStringLiteral("/copy.fbk")}}, 9, {}, 1);
        ZipAddFilesAtLevel(many, {{QStringLiteral("copy.fbk"), dir + QStringLiteral("/copy.fbk")}}, 9, {}, 4);
        packFromPipe(piped, content, 3);
        EXPECT_EQ(tmp.read(QString::number(size) + QStringLiteral("/one.zip")),
                  tmp.read(QString::number(size) + QStringLiteral("/many.zip")));
        EXPECT_EQ(QDir(dir + QStringLiteral("/out")).entryList(QDir::Files), QStringList{QStringLiteral("pipe.zip")});

        // The single-worker archive is left out, as it has just been found equal to the one made
        // with four.
        for (const QString &zip : {many, piped}) {
            SCOPED_TRACE(zip.toStdString());
            QBuffer ours;
            ours.open(QIODevice::WriteOnly);
            ASSERT_TRUE(ZipExtractEntry(zip, QStringLiteral("copy.fbk"), &ours));
            EXPECT_TRUE(ours.data() == content);
            EXPECT_EQ(run(QStringLiteral("unzip"), {QStringLiteral("-tq"), zip}).code, 0);
            const ToolRun printed = run(QStringLiteral("unzip"), {QStringLiteral("-p"), zip, QStringLiteral("copy.fbk")});
            EXPECT_EQ(printed.code, 0);
            EXPECT_TRUE(printed.out == content);
            const ToolRun headers = python(QString::fromUtf8(kHeaderScript), {zip});
            const QList<QByteArray> f = headers.out.trimmed().split(' ');
            // The script prints eight values on one line. A Python error leaves other text in out,
            // and stopping here keeps the indexes below within the list.
            ASSERT_EQ(f.size(), 8) << headers.out.toStdString();
            EXPECT_EQ(f[0], "8");  // deflated
            EXPECT_EQ(f[1], "2");  // at the maximum level
            EXPECT_EQ(f[2], "True");
            EXPECT_EQ(f[3], "True");
            EXPECT_EQ(f[4], "True");  // the local header agrees with the central one
            EXPECT_EQ(f[5], "20");    // no 64-bit extension needed
            // Separate blocks may cost 2 percent and 64 bytes over one stream: if that takes
            // 100000 bytes, up to 102064 are accepted. The fixed part covers tiny entries, where 2
            // percent rounds down to 0.
            EXPECT_LE(f[6].toLongLong(), f[7].toLongLong() + f[7].toLongLong() / 50 + 64);
        }
    }
}

// A block that fails on its worker, or a read that fails, fails the whole packing with its
// reason; nothing is left beside the target and an archive already there stays as it was.
TEST_F(ZipFileTest, AFailedBlockOrReadLeavesNoArchive)
{
    // Blocks are numbered from 0, so the third one is block 2. The content fills blocks 0 to 4
    // exactly, and the last-block case still expects the fault hook to be asked about block 5.
    const QByteArray content = repeatingContent(5 * ZipDeflateBlockSize);
    const QString source = tmp.write(QStringLiteral("copy.fbk"), content);
    const QString target = tmp.file(QStringLiteral("out/copy.zip"));
    // This text is no ZIP archive, but the cases expect the reason of a failed block or read, not
    // a complaint about the old file.
    tmp.write(QStringLiteral("out/copy.zip"), "earlier archive");
    struct Case
    {
        const char *name;
        // Runs one packing call; the loop below expects it to throw EArchiveError.
        std::function<void()> pack;
        qint64 failingBlock;  // -1: none
        QString expected;
    };
    const std::vector<Case> cases = {
        {"file, third block", [&] { ZipAddFilesAtLevel(target, {{QStringLiteral("copy.fbk"), source}}, 9, {}, 3); }, 2,
         QStringLiteral("сбой блока 2")},
        {"pipe, first block", [&] { packFromPipe(target, content, 2); }, 0, QStringLiteral("сбой блока 0")},
        {"file, last block", [&] { ZipAddFilesAtLevel(target, {{QStringLiteral("copy.fbk"), source}}, 9, {}, 2); }, 5,
         QStringLiteral("сбой блока 5")},
        {"descriptor that cannot be read",
         [&] {
             // A folder can be opened for reading, but read on its descriptor returns an error.
             // That gives a real read failure without any hook.
             const int fd = ::open(QFile::encodeName(tmp.path()).constData(), O_RDONLY | O_DIRECTORY);
             ASSERT_GE(fd, 0);
             auto close = qScopeGuard([fd] { ::close(fd); });
             ZipAddDescriptorAtLevel(target, QStringLiteral("copy.fbk"), fd, 1 << 20, 9);
         },
         -1, QStringLiteral("ошибка чтения")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The hook is asked with a block's number, and a text that is not empty makes that block
        // fail with it. For -1 no number matches, so the descriptor case fails by its own read
        // error.
        kw::detail::setZipDeflateFault([&](qint64 block) {
            return block == c.failingBlock ? QStringLiteral("сбой блока %1").arg(block) : QString();
        });
        try {
            c.pack();
            ADD_FAILURE() << "packed";
        } catch (const EArchiveError &e) {
            EXPECT_TRUE(e.message().contains(c.expected)) << e.what();
        }
        // The hook is global and refers to the current case, so it is removed before the next case
        // and before later tests pack anything.
        kw::detail::setZipDeflateFault({});
        // One file in the folder with its old bytes means that the failed packing neither left a
        // temporary file nor touched the target.
        EXPECT_EQ(QDir(tmp.file(QStringLiteral("out"))).entryList(QDir::Files), QStringList{QStringLiteral("copy.zip")});
        EXPECT_EQ(tmp.read(QStringLiteral("out/copy.zip")), "earlier archive");
    }
}

TEST_F(ZipFileTest, FolderIsPackedWithMasksAndExclusions)
{
    tmp.write(QStringLiteral("watch/1.xml"), "1");
    tmp.write(QStringLiteral("watch/2.XML"), "2");
    tmp.write(QStringLiteral("watch/skip.tmp.xml"), "3");
    tmp.write(QStringLiteral("watch/deep/3.xml"), "4");
    tmp.write(QStringLiteral("watch/notes.txt"), "5");
    QBuffer zip;
    // The empty name sends the archive to the buffer. "*.xml" also takes 2.XML and reaches into
    // deep, while "*.tmp.*" removes skip.tmp.xml although the first mask matches it.
    ZipAddDirEx(QString(), &zip, tmp.file(QStringLiteral("watch")), QString(), QStringLiteral("*.xml"),
                QStringLiteral("*.tmp.*"), atZip);
    TZipStreamList list;
    EXPECT_EQ(ZipExtractAllSL(&zip, list), QStringLiteral("1.xml;2.XML;deep/3.xml"));

    QBuffer attachment;
    // Files are given here by full path, separated by semicolons, and the last argument is the
    // folder their stored names are relative to. The list from the first archive is refilled by
    // the next call.
    ZipAddSF(&attachment, tmp.file(QStringLiteral("watch/1.xml")) + QStringLiteral(";") +
                              tmp.file(QStringLiteral("watch/notes.txt")),
             tmp.file(QStringLiteral("watch")));
    EXPECT_EQ(ZipExtractAllSL(&attachment, list), QStringLiteral("1.xml;notes.txt"));
}

TEST_F(ZipFileTest, ArchivesOfOtherToolsOpenHere)
{
    tmp.write(QStringLiteral("in/top.txt"), "top");
    tmp.write(QStringLiteral("in/dir/inner.cds"), QByteArray(100000, 'z'));
    // Packing "." from inside the folder makes zip store relative names and, besides the files, an
    // entry for "dir/" itself. The result of ZipExtractAll names files, so that entry does not
    // appear in it.
    const ToolRun zipped = run(QStringLiteral("zip"), {QStringLiteral("-qr"), QStringLiteral("../tool.zip"), QStringLiteral(".")},
                           tmp.file(QStringLiteral("in")));
    ASSERT_EQ(zipped.code, 0) << zipped.out.constData();
    const ToolRun py = python(QStringLiteral(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('Прайс.cds', 'цена'.encode('utf-8'))
    z.writestr('b/', '')
    z.writestr('b/stored.txt', 'plain', compress_type=zipfile.ZIP_STORED)
)"), {tmp.file(QStringLiteral("py.zip"))});
    ASSERT_EQ(py.code, 0) << py.out.constData();

    const QString names = ZipExtractAll(tmp.file(QStringLiteral("tool.zip")), tmp.file(QStringLiteral("out1")));
    // zip stores files in the order the file system lists them, so the names are sorted before the
    // comparison.
    QStringList sorted = names.split(QLatin1Char(';'));
    sorted.sort();
    EXPECT_EQ(sorted, (QStringList{QStringLiteral("dir/inner.cds"), QStringLiteral("top.txt")}));
    EXPECT_EQ(tmp.read(QStringLiteral("out1/dir/inner.cds")), QByteArray(100000, 'z'));

    EXPECT_EQ(ZipExtractAll(tmp.file(QStringLiteral("py.zip")), tmp.file(QStringLiteral("out2/new"))),
              QStringLiteral("Прайс.cds;b/stored.txt"));
    EXPECT_EQ(tmp.read(QStringLiteral("out2/new/Прайс.cds")), QStringLiteral("цена").toUtf8());
    EXPECT_EQ(tmp.read(QStringLiteral("out2/new/b/stored.txt")), QByteArray("plain"));

    // Masks and exclusions select entries.
    EXPECT_EQ(ZipExtractEx(tmp.file(QStringLiteral("py.zip")), nullptr, tmp.file(QStringLiteral("out3")), atUnknown,
                           QStringLiteral("*.cds;*.txt"), QStringLiteral("b/*")),
              QStringLiteral("Прайс.cds"));
    EXPECT_EQ(filesBelow(tmp.file(QStringLiteral("out3"))), QStringList{QStringLiteral("Прайс.cds")});
}

// Python writes an ASCII name of six letters, and the script swaps it in the finished file for six
// CP866 bytes. The equal length keeps the sizes and offsets in the headers valid, and the
// replacement reaches both the local and the central header.
TEST_F(ZipFileTest, OemCyrillicNamesOfOldToolsAreDecoded)
{
    // A name stored in the DOS Cyrillic code page without the UTF-8 flag.
    const ToolRun py = python(QStringLiteral(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('XXXXXX.txt', 'oem')
data = open(sys.argv[1], 'rb').read().replace(b'XXXXXX', 'Привет'.encode('cp866'))
open(sys.argv[1], 'wb').write(data)
)"), {tmp.file(QStringLiteral("oem.zip"))});
    ASSERT_EQ(py.code, 0) << py.out.constData();
    QFile f(tmp.file(QStringLiteral("oem.zip")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    TZipStreamList list;
    EXPECT_EQ(ZipExtractAllSL(&f, list), QStringLiteral("Привет.txt"));
}

// An archive made by another tool that holds one name twice: which file is
// meant cannot be told, so it is refused, and the message says so (on disk and
// in memory), naming the twin; nothing is written.
TEST_F(ZipFileTest, AnArchiveHoldingANameTwiceIsRefusedByName)
{
    // zipfile warns about a repeated name but still writes it. The warning is silenced because it
    // has no bearing on the test.
    const ToolRun py = python(QStringLiteral(R"(
import sys, warnings, zipfile
warnings.simplefilter('ignore')
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('other.cds', 'x')
    z.writestr('Прайс.cds', 'первый')
    z.writestr('Прайс.cds', 'второй')
)"), {tmp.file(QStringLiteral("twice.zip"))});
    ASSERT_EQ(py.code, 0) << py.out.constData();
    const QString zipName = tmp.file(QStringLiteral("twice.zip"));
    QFile f(zipName);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    const QString expected = QStringLiteral("имя \"Прайс.cds\" встречается в нём дважды");
    // Four ways in: from disk to a folder, from disk to a stream, from memory to a list, and from
    // memory to a stream. Two of them ask for other.cds, which occurs once, and must be refused
    // all the same.
    const std::function<void()> reads[] = {
        [&] { ZipExtractAll(zipName, tmp.file(QStringLiteral("dest"))); },
        [&] {
            QBuffer out;
            ZipExtractFS(zipName, &out, QStringLiteral("other.cds"));
        },
        [&] {
            QBuffer in;
            in.setData(bytes);
            TZipStreamList list;
            ZipExtractAllSL(&in, list);
        },
        [&] {
            QBuffer in, out;
            in.setData(bytes);
            ZipExtractSS(&in, &out, QStringLiteral("other.cds"));
        },
    };
    for (const auto &read : reads) {
        try {
            read();
            ADD_FAILURE() << "accepted";
        } catch (const EArchiveError &e) {
            EXPECT_TRUE(e.message().contains(expected)) << e.what();
            // The twin has to be found by a check of the names. A complaint that a file already
            // exists would mean that writing had begun and the second copy ran into the first.
            EXPECT_FALSE(e.message().contains(QStringLiteral("уже существует"))) << e.what();
        }
    }
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("dest"))));
}

class TarFileTest : public TempDirTest {};

TEST_F(TarFileTest, OtherArchiveTypesFollowTheNameAndOpenInPython)
{
    tmp.write(QStringLiteral("src/a.cds"), "alpha");
    tmp.write(QStringLiteral("src/sub/b.cds"), "beta");
    const char *script = R"(
import sys, tarfile
with tarfile.open(sys.argv[1]) as t:
    for m in t.getmembers():
        print(m.name + '=' + t.extractfile(m).read().decode('utf-8'))
)";
    // The extension alone chooses the format, since no type is passed. A second add must replace
    // a.cds and keep sub/b.cds, in the compressed forms as well.
    for (const char *name : {"p.tar", "p.tar.gz", "p.tgz", "p.tar.bz2"}) {
        const QString archive = tmp.file(QString::fromLatin1(name));
        ZipAdd(archive, QStringLiteral("*.cds"), tmp.file(QStringLiteral("src")), true);
        tmp.write(QStringLiteral("src/a.cds"), "alpha2");
        ZipAdd(archive, QStringLiteral("a.cds"), tmp.file(QStringLiteral("src")));
        // The four archives share the source folder, so the first content is put back for the next
        // round.
        tmp.write(QStringLiteral("src/a.cds"), "alpha");
        const ToolRun listed = python(QString::fromUtf8(script), {archive});
        EXPECT_EQ(listed.out, QByteArray("a.cds=alpha2\nsub/b.cds=beta\n")) << name;
        EXPECT_EQ(ZipExtractAll(archive, tmp.file(QStringLiteral("out/") + QString::fromLatin1(name))),
                  QStringLiteral("a.cds;sub/b.cds")) << name;
        EXPECT_EQ(tmp.read(QStringLiteral("out/") + QString::fromLatin1(name) + QStringLiteral("/sub/b.cds")), QByteArray("beta"));
    }

    // A single compressed file holds one entry.
    const QString gz = tmp.file(QStringLiteral("table.cds.gz"));
    ZipAdd(gz, tmp.file(QStringLiteral("src/a.cds")));
    const ToolRun gunzip = python(QStringLiteral("import gzip,sys; print(gzip.open(sys.argv[1]).read().decode())"), {gz});
    EXPECT_EQ(gunzip.out, QByteArray("alpha\n"));
    QBuffer out;
    EXPECT_THROW(ZipExtractFS(gz, &out), EArchiveError); // always read as zip
    // The entry takes its name from the archive without ".gz", as the result shows.
    EXPECT_EQ(ZipExtractAll(gz, tmp.file(QStringLiteral("gzout"))), QStringLiteral("table.cds"));
    EXPECT_EQ(tmp.read(QStringLiteral("gzout/table.cds")), QByteArray("alpha"));
    // A gzip file holds a single entry here, so adding a file with another name is an error and
    // not a replacement.
    EXPECT_THROW(ZipAdd(gz, tmp.file(QStringLiteral("src/sub/b.cds"))), EArchiveError);
}

TEST_F(TarFileTest, HostileTarEntriesAreRefused)
{
    // "ok.txt" comes first in these archives and is acceptable by itself. The missing dest folder
    // after the refusal shows that the entries are checked before the first one is written.
    struct Case { const char *kind; const char *fragment; } cases[] = {
        {"dotdot", "недопустимое имя файла"},
        {"absolute", "недопустимое имя файла"},
        {"symlink", "символической ссылкой"},
        {"device", "не является файлом или папкой"},
    };
    for (const auto &c : cases) {
        const QString archive = tmp.file(QStringLiteral("h.tar.gz"));
        const ToolRun py = python(QStringLiteral(R"(
import io, sys, tarfile
kind = sys.argv[2]
with tarfile.open(sys.argv[1], 'w:gz') as t:
    data = b'evil'
    info = tarfile.TarInfo('ok.txt'); info.size = 2; t.addfile(info, io.BytesIO(b'ok'))
    info = tarfile.TarInfo({'dotdot': '../evil.txt', 'absolute': '/tmp/evil.txt'}.get(kind, 'x'))
    if kind == 'symlink':
        info.type = tarfile.SYMTYPE; info.linkname = '/etc/passwd'
    elif kind == 'device':
        info.type = tarfile.CHRTYPE
    else:
        info.size = len(data)
    t.addfile(info, io.BytesIO(data) if info.isfile() else None)
)"), {archive, QString::fromLatin1(c.kind)});
        ASSERT_EQ(py.code, 0) << py.out.constData();
        try {
            ZipExtractAll(archive, tmp.file(QStringLiteral("dest")));
            ADD_FAILURE() << c.kind;
        } catch (const EArchiveError &e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.fragment))) << e.what();
        }
        EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("dest"))));
    }
    // A truncated compressed tar.
    const QString archive = tmp.file(QStringLiteral("t.tar.gz"));
    tmp.write(QStringLiteral("src/big.bin"), QByteArray(300000, 'q') + QByteArray::number(12345));
    ZipAdd(archive, tmp.file(QStringLiteral("src/big.bin")), tmp.file(QStringLiteral("src")));
    const QByteArray whole = tmp.read(QStringLiteral("t.tar.gz"));
    // Half of the file still begins with a valid gzip header, so the type is recognised and the
    // error comes from compressed data that ends too early. No folder may remain from the part
    // that could be read.
    tmp.write(QStringLiteral("t.tar.gz"), whole.left(whole.size() / 2));
    EXPECT_THROW(ZipExtractAll(archive, tmp.file(QStringLiteral("dest"))), EArchiveError);
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("dest"))));
}

// ---------------------------------------------------------------------------

class ZipHostileTest : public TempDirTest
{
protected:
    // ArchiveLimits returns the shared settings themselves, so a lowered limit would reach later
    // tests. TearDown also runs after a failed ASSERT, which a reset at the end of a test body
    // would miss.
    void TearDown() override { ArchiveLimits() = TArchiveLimits(); }
};

TEST_F(ZipHostileTest, UnsafeEntriesAreRefusedBeforeAnythingIsWritten)
{
    // 0120777 is octal: 0120000 marks a symbolic link in a Unix mode and 777 are its permissions.
    // The script shifts the mode by 16 into the upper half of the external attributes and sets
    // system 3, Unix, so that it is read as one. Mode 0 makes an ordinary entry.
    struct Case { const char *entry; int mode; const char *message; } cases[] = {
        {"../evil.txt", 0, "недопустимое имя файла \"../evil.txt\""},
        {"ok/../../evil.txt", 0, "недопустимое имя файла"},
        {"/tmp/evil.txt", 0, "недопустимое имя файла \"/tmp/evil.txt\""},
        {"..\\evil.txt", 0, "недопустимое имя файла"},
        {"C:/evil.txt", 0, "недопустимое имя файла"},
        {"link", 0120777, "является символической ссылкой"},
    };
    for (const auto &c : cases) {
        const QString zipName = tmp.file(QStringLiteral("hostile.zip"));
        const ToolRun py = python(QStringLiteral(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('first.txt', 'harmless')
    info = zipfile.ZipInfo(sys.argv[2])
    mode = int(sys.argv[3])
    if mode:
        info.create_system = 3
        info.external_attr = mode << 16
    z.writestr(info, '/etc/passwd' if mode else 'evil')
)"), {zipName, QString::fromUtf8(c.entry), QString::number(c.mode)});
        ASSERT_EQ(py.code, 0) << py.out.constData();

        // Two levels deep, so the check on "dest" below also notices a parent folder created
        // before the refusal.
        const QString dest = tmp.file(QStringLiteral("dest/inner"));
        try {
            ZipExtractAll(zipName, dest);
            ADD_FAILURE() << "accepted " << c.entry;
        } catch (const EArchiveError &e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.message))) << e.what();
        }
        EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("dest")))) << c.entry;
        EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("evil.txt"))));

        QFile f(zipName);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        TZipStreamList list;
        EXPECT_THROW(ZipExtractAllSL(&f, list), EArchiveError) << c.entry;
        // Reading into memory is all or nothing: first.txt is harmless, yet it is not left in the
        // list.
        EXPECT_TRUE(list.empty());
    }
}

TEST_F(ZipHostileTest, ZipBombIsRefusedOnDiskAndInMemory)
{
    const QString zipName = tmp.file(QStringLiteral("bomb.zip"));
    const ToolRun py = python(QStringLiteral(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('small.txt', 'x' * 100)
    z.writestr('zeros.bin', bytes(30 * 1024 * 1024))
)"), {zipName});
    ASSERT_EQ(py.code, 0) << py.out.constData();
    // Confirms the setup: 30 MiB of zeros must really have shrunk to under 100 KiB, or the archive
    // would not test a small file that unpacks to a large one.
    ASSERT_LT(QFileInfo(zipName).size(), 100 * 1024);

    // Unpacking to disk and to memory have separate limits. Both are set to 10 MiB, a third of
    // zeros.bin, so both ways are refused below.
    ArchiveLimits().MaxUnpackedSize = 10 * 1024 * 1024;
    ArchiveLimits().MaxUnpackedMemory = 10 * 1024 * 1024;
    try {
        ZipExtractAll(zipName, tmp.file(QStringLiteral("dest")));
        ADD_FAILURE() << "bomb accepted";
    } catch (const EArchiveError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("превышают допустимый объём"))) << e.what();
    }
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("dest"))));

    QFile f(zipName);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    TZipStreamList list;
    EXPECT_THROW(ZipExtractAllSL(&f, list), EArchiveError);
    EXPECT_TRUE(list.empty());

    // Only the selected entries count.
    EXPECT_EQ(ZipExtractEx(zipName, nullptr, tmp.file(QStringLiteral("dest")), atUnknown, QStringLiteral("small.txt")),
              QStringLiteral("small.txt"));

    ArchiveLimits().MaxEntries = 1;
    EXPECT_THROW(ZipExtractAll(zipName, tmp.file(QStringLiteral("dest2"))), EArchiveError);
}

TEST_F(ZipHostileTest, TruncatedAndForeignFilesAreRefusedWithAClearMessage)
{
    QBuffer zip;
    addEntry(zip, QStringLiteral("a.cds"), QByteArray(50000, 'a'));
    addEntry(zip, QStringLiteral("b.cds"), QByteArray(50000, 'b'));
    const QByteArray whole = zip.data();

    // Half of the archive lacks the central directory. Ten bytes off the end cut into the closing
    // record, which takes at least 22 bytes. Plain text and an empty file have neither, and the
    // four share one message.
    struct Case { QByteArray bytes; const char *fragment; } cases[] = {
        {whole.left(whole.size() / 2), "не является ZIP-архивом или повреждён"},
        {whole.left(whole.size() - 10), "не является ZIP-архивом или повреждён"},
        {QByteArray("just some text, not an archive"), "не является ZIP-архивом или повреждён"},
        {QByteArray(), "не является ZIP-архивом или повреждён"},
    };
    for (const auto &c : cases) {
        const QString name = tmp.write(QStringLiteral("bad.zip"), c.bytes);
        try {
            ZipExtractAll(name, tmp.file(QStringLiteral("dest")));
            ADD_FAILURE() << "accepted";
        } catch (const EArchiveError &e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.fragment))) << e.what();
            // The message has to name the file, so that the user can tell which archive is bad.
            EXPECT_TRUE(e.message().contains(name)) << e.what();
        }
        EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("dest"))));
    }

    // Damaged compressed data: the central directory is intact, the data is not.
    QByteArray damaged = whole;
    // The first "a.cds" is in the local header, as the central directory stands at the end. Adding
    // 5 skips the name and 10 more moves into what follows it, so the 20 overwritten bytes hit the
    // entry and leave the directory whole.
    const qsizetype at = damaged.indexOf("a.cds") + 5 + 10;
    for (int i = 0; i < 20; ++i)
        damaged[at + i] = char(0xFF);
    QBuffer bad;
    bad.setData(damaged);
    TZipStreamList list;
    EXPECT_THROW(ZipExtractAllSL(&bad, list), EArchiveError);
    EXPECT_TRUE(list.empty());
    const QString name = tmp.write(QStringLiteral("damaged.zip"), damaged);
    EXPECT_THROW(ZipExtractAll(name, tmp.file(QStringLiteral("dest"))), EArchiveError);
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("dest"))));
}

TEST_F(ZipHostileTest, ExtractionDoesNotWriteThroughALinkInTheTargetFolder)
{
    QBuffer zip;
    addEntry(zip, QStringLiteral("sub/file.txt"), "x");
    QDir().mkpath(tmp.file(QStringLiteral("dest")));
    QDir().mkpath(tmp.file(QStringLiteral("elsewhere")));
    // The name "sub/file.txt" is harmless in itself; it leads out of dest because sub is a link
    // there. Checking the names is therefore not enough, and the target folder has to be looked at
    // as well.
    ASSERT_TRUE(QFile::link(tmp.file(QStringLiteral("elsewhere")), tmp.file(QStringLiteral("dest/sub"))));
    EXPECT_THROW(ZipExtractEx(QString(), &zip, tmp.file(QStringLiteral("dest")), atZip), EArchiveError);
    EXPECT_TRUE(filesBelow(tmp.file(QStringLiteral("elsewhere"))).isEmpty());
}

// ---------------------------------------------------------------------------

class ZipProgressTest : public TempDirTest {};

TEST_F(ZipProgressTest, WaitHookSeesEntriesAndCanStopPacking)
{
    tmp.write(QStringLiteral("src/a.bin"), QByteArray(300000, 'a'));
    tmp.write(QStringLiteral("src/b.bin"), QByteArray(300000, 'b'));
    const QString zipName = tmp.file(QStringLiteral("a.zip"));

    QStringList entries;
    int lastDone = -1;
    TArchiveWaitHook wait;
    // Progress arrives as a percentage, hence the total of 100. An entry is reported repeatedly
    // while it is packed and the name may be empty, so names are collected once each. Returning
    // true lets the packing go on.
    wait.progress = [&](qint64 done, qint64 total, const QString &entry) {
        EXPECT_EQ(total, 100);
        if (!entry.isEmpty() && !entries.contains(entry))
            entries << entry;
        lastDone = int(done);
        return true;
    };
    QStringList finished;
    TZipEvents events;
    events.OnArchiveItemProgress = [&](QObject *, const QString &item, quint8 p, bool &) {
        // 100 percent marks an item as finished; smaller values are steps on the way.
        if (p == 100)
            finished << item;
    };
    ZipAdd(zipName, QStringLiteral("*.bin"), tmp.file(QStringLiteral("src")), false, &wait, events);
    EXPECT_EQ(entries, (QStringList{QStringLiteral("a.bin"), QStringLiteral("b.bin")}));
    EXPECT_EQ(finished, entries);
    EXPECT_EQ(lastDone, 100);

    // Stop asked at the second entry: nothing is written.
    TArchiveWaitHook stopper;
    stopper.progress = [](qint64, qint64, const QString &entry) { return entry != QStringLiteral("b.bin"); };
    const QString other = tmp.file(QStringLiteral("b.zip"));
    try {
        ZipAdd(other, QStringLiteral("*.bin"), tmp.file(QStringLiteral("src")), false, &stopper);
        ADD_FAILURE() << "not stopped";
    } catch (const EArchiveError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Операция прервана пользователем"));
    }
    EXPECT_FALSE(QFileInfo::exists(other));
    // Neither b.zip nor a temporary file is left, even though a.bin was already dealt with when
    // the stop came.
    EXPECT_EQ(filesBelow(tmp.path()), (QStringList{QStringLiteral("a.zip"), QStringLiteral("src"),
                                                   QStringLiteral("src/a.bin"), QStringLiteral("src/b.bin")}));
}

TEST_F(ZipProgressTest, StopDuringExtractionRemovesWhatWasWritten)
{
    QBuffer zip;
    addEntry(zip, QStringLiteral("one.txt"), "1");
    addEntry(zip, QStringLiteral("dir/two.txt"), "2");
    addEntry(zip, QStringLiteral("three.txt"), "3");
    tmp.write(QStringLiteral("dest/keep.txt"), "mine");

    TArchiveWaitHook wait;
    bool stop = false;
    wait.progress = [&](qint64, qint64, const QString &entry) {
        // Once set, the flag stays set. The progress hook itself keeps returning true, so it is
        // stopRequested that ends the extraction, after one.txt and dir/two.txt have been dealt
        // with.
        stop = stop || entry == QStringLiteral("three.txt");
        return true;
    };
    wait.stopRequested = [&] { return stop; };
    EXPECT_THROW(ZipExtractEx(QString(), &zip, tmp.file(QStringLiteral("dest")), atZip, QString(), QString(), &wait),
                 EArchiveError);
    // Cleaning up covers what this call created, folder dir included, and spares keep.txt, which
    // was there before.
    EXPECT_EQ(filesBelow(tmp.file(QStringLiteral("dest"))), QStringList{QStringLiteral("keep.txt")});

    // Without a stop the result lists every finished entry in archive order.
    EXPECT_EQ(ZipExtractEx(QString(), &zip, tmp.file(QStringLiteral("dest")), atZip),
              QStringLiteral("one.txt;dir/two.txt;three.txt"));
    EXPECT_EQ(tmp.read(QStringLiteral("dest/keep.txt")), QByteArray("mine"));
}

TEST(ZipRelayTest, BarPositionFollowsTheBarBounds)
{
    // The percentage is first limited to 0..100 and then scaled between the bounds: 50 percent of
    // 10..20 is 10 + 5 = 15. Equal bounds give that bound.
    struct Case { int percent, lo, hi, pos; } cases[] = {
        {0, 0, 100, 0}, {37, 0, 100, 37}, {100, 0, 100, 100}, {50, 0, 1000, 500},
        {50, 10, 20, 15}, {50, 5, 5, 5}, {150, 0, 100, 100}, {-3, 0, 100, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kwArchiveBarPosition(c.percent, c.lo, c.hi), c.pos) << c.percent << " " << c.lo << " " << c.hi;
}

TEST(ZipRelayTest, ResultFilesListsFinishedItemsAndEventsMayAbort)
{
    TZipWaitFormHelper relay;
    // The return value asks to stop, so false means carry on. An item enters ResultFiles at 100
    // percent, and the step at 50 adds nothing.
    EXPECT_FALSE(relay.ItemProgress(QStringLiteral("a"), 50));
    EXPECT_FALSE(relay.ItemProgress(QStringLiteral("a"), 100));
    EXPECT_FALSE(relay.ItemProgress(QStringLiteral("b"), 100));
    EXPECT_EQ(relay.ResultFiles, QStringLiteral("a;b"));
    // The callback answers through the abort reference. With the threshold at 60, position 59
    // passes, while 60 is returned as a stop and also recorded in Stopped.
    relay.FExternalProgress = [](QObject *, quint8 p, bool &abort) { abort = p >= 60; };
    EXPECT_FALSE(relay.ArchiveProgress(59));
    EXPECT_TRUE(relay.ArchiveProgress(60));
    EXPECT_TRUE(relay.Stopped);
}

TEST(ZipBindingTest, TypesComeFromNamesAndContent)
{
    // "a.tar.gz" ends in ".gz" too, so the double extensions have to be recognised before the
    // single ones. A name without a known extension gives atUnknown.
    struct Case { const char *name; TAbArchiveType type; } names[] = {
        {"a.zip", atZip}, {"A.ZIP", atZip}, {"a.tar", atTar}, {"a.tar.gz", atGzippedTar}, {"a.tgz", atGzippedTar},
        {"a.gz", atGzip}, {"a.bz2", atBzip2}, {"a.tar.bz2", atBzippedTar}, {"packagedata", atUnknown}};
    for (const auto &c : names)
        EXPECT_EQ(ArchiveTypeFromName(QString::fromUtf8(c.name)), c.type) << c.name;
    EXPECT_EQ(ArchiveTypeFromContent(QByteArray("PK\x03\x04rest", 8)), atZip);
    EXPECT_EQ(ArchiveTypeFromContent(QByteArray("\x1f\x8b\x08", 3)), atGzip);
    EXPECT_EQ(ArchiveTypeFromContent(QByteArray("hello")), atUnknown);

    TZipArchive other(TZipArchive::Kind::Other);
    try {
        CheckZip(other, QStringLiteral("x.zip"), nullptr, atZip);
        ADD_FAILURE();
    } catch (const EArchiveError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Нельзя назначить ZipName данному объекту (функция CheckZip)"));
    }
    TZipArchive writer(TZipArchive::Kind::Writer);
    QBuffer empty;
    // Without a name or content to judge by, the archive becomes a forced ZIP. A later call with a
    // name takes the type from its extension instead.
    CheckZip(writer, QString(), &empty, atUnknown);
    EXPECT_EQ(writer.ArchiveType, atZip);
    EXPECT_TRUE(writer.ForceType);
    CheckZip(writer, QStringLiteral("x.tar"), nullptr, atUnknown);
    EXPECT_EQ(writer.ArchiveType, atTar);
    EXPECT_EQ(writer.FileName, QStringLiteral("x.tar"));

    // A stream forced to tar gets a tar archive, which reads back by its content.
    QBuffer tarStream;
    addEntry(tarStream, QStringLiteral("x"), "y");
    QBuffer second;
    second.setData("z");
    ZipAddSS(&tarStream, &second, QStringLiteral("w"), true, atUnknown);
    QBuffer forced;
    QBuffer src;
    src.setData("y");
    ZipAddSS(&forced, &src, QStringLiteral("x"), true, atTar);
    // A tar header is a block of 512 bytes with the mark "ustar" at offset 257, and the first
    // header starts the stream.
    EXPECT_EQ(forced.data().mid(257, 5), QByteArray("ustar"));
    TZipStreamList list;
    EXPECT_EQ(ZipExtractAllSL(&forced, list, atUnknown), QStringLiteral("x"));
}

TEST(ZipMaskTest, MasksFollowFileMaskRules)
{
    // "*" also matches slashes, so "*.cds" finds dir/a.cds, and "*.*" accepts a name without a
    // dot. An empty mask matches nothing at this level; the extraction functions treat an empty
    // mask as no restriction.
    struct Case { const char *name, *mask; bool hit; } cases[] = {
        {"PREQ.cds", "*.cds", true}, {"preq.CDS", "*.cds", true}, {"dir/a.cds", "*.cds", true},
        {"a.cdsx", "*.cds", false}, {"noext", "*.*", true}, {"a1.txt", "a?.txt", true},
        {"a12.txt", "a?.txt", false}, {"Прайс.cds", "прайс*", true}, {"x.txt", "", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kw::detail::matchesArchiveMask(QString::fromUtf8(c.name), QString::fromUtf8(c.mask)), c.hit)
            << c.name << " " << c.mask;
    // Spaces around the masks of a list are ignored.
    EXPECT_TRUE(kw::detail::matchesArchiveMaskList(QStringLiteral("x.xml"), QStringLiteral(" *.txt ; *.xml")));
    EXPECT_FALSE(kw::detail::matchesArchiveMaskList(QStringLiteral("x.xml"), QString()));
}

TEST_F(ZipProgressTest, WaitWindowFollowsTheArchiveAndItsStopButtonStops)
{
    QBuffer zip;
    for (int i = 0; i < 3; ++i)
        addEntry(zip, QStringLiteral("T%1.cds").arg(i), QByteArray(200000, char('a' + i)));

    TMyWait wait(QStringLiteral("Распаковка"), nullptr, nullptr, true);
    wait.SetProgressBounds(0, 100);
    const TArchiveWaitHook hook = ArchiveWaitHook(&wait);
    QList<int> positions;
    TZipEvents events;
    // The position is read from the window during the extraction, so the list shows what the user
    // would see: it must not move backwards and has to end at 100.
    events.OnArchiveProgress = [&](QObject *, quint8, bool &) { positions << wait.ProgressBarPos(); };
    TZipStreamList list;
    EXPECT_EQ(ZipExtractAllSL(&zip, list, atZip, &hook, events), QStringLiteral("T0.cds;T1.cds;T2.cds"));
    ASSERT_FALSE(positions.isEmpty());
    EXPECT_EQ(positions.last(), 100);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ(wait.AdvancedText(), QStringLiteral("T2.cds"));

    // The user presses stop while the second entry is unpacked.
    events.OnArchiveItemProgress = [&](QObject *, const QString &item, quint8, bool &) {
        // The stop is set from a callback in the middle of the work, as a button press would set
        // it. The extraction notices it through the same hook as before, because the hook reads
        // the state of wait.
        if (item == QStringLiteral("T1.cds"))
            wait.SetStopped(true);
    };
    try {
        ZipExtractAllSL(&zip, list, atZip, &hook, events);
        ADD_FAILURE() << "not stopped";
    } catch (const EArchiveError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Операция прервана пользователем"));
    }
    // The list still held three entries from the first run, so a stopped extraction leaves neither
    // those nor the part it had unpacked.
    EXPECT_TRUE(list.empty());
}
