// The packer functions of scripts, run through the program's script host on real
// archive files in temporary folders, the 7-Zip program and gcab-made cabinets.
#include "scripting/FastScriptUnit.h"
#include "scripting/ScriptWaitObject.h"
#include "ScriptRunResult.h"

#include "core/kw7ZipUnit.h"
#include "core/kwWaitUnit1.h"
#include "core/kwZIPUnit.h"
#include "platform/script/ScriptObjects.h"
#include "platform/script/SystemLibrary.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <mutex>

namespace {

using kw::Variant;
using kw::test::TempDirTest;

// A wait window as scripts hold it, for the WaitForm arguments: TTestWait.Create
// makes a stoppable window, Stop presses its stop button.
class PackerTestWait : public kw::script::ScriptObjectBase, public kw::script::ScriptWaitSource
{
public:
    // The object owns its window through the unique_ptr, so the stop flag and the text shown
    // belong to one script object, and two TTestWait objects do not affect each other.
    PackerTestWait() : ScriptObjectBase(QStringLiteral("TTestWait")), wait(std::make_unique<TMyWait>(
                                                                          QStringLiteral("Упаковка"), nullptr, nullptr, true)) {}
    // Lends the window out as a raw pointer. Ownership stays with wait, so the pointer must not be
    // used after the script object has gone.
    TMyWait *scriptWait() const override { return wait.get(); }
    std::unique_ptr<TMyWait> wait;
};

class PackerTestWaitModule : public TfsRTTIModule
{
public:
    explicit PackerTestWaitModule(TfsScript *s) : TfsRTTIModule(s)
    {
        TfsClassVariable *cls = s->AddClass(QStringLiteral("TTestWait"), QStringLiteral("TObject"),
                                            [] { return std::make_shared<PackerTestWait>(); });
        // The constructor, method and property below all hang on this class, so without it there
        // is nothing to register.
        if (!cls)
            return;
        cls->AddConstructor(QStringLiteral("constructor Create"),
                            [](kw::VariantObject *, TfsClassVariable *, const QString &, TfsMethodHelper &) {
                                // Create ignores the instance and the arguments it receives and
                                // makes a fresh window for each call, so a stop pressed in one
                                // case of a test is not carried into the next.
                                auto o = std::make_shared<PackerTestWait>();
                                kw::script::ObjectHandles::handleOf(o);
                                return Variant(std::shared_ptr<kw::VariantObject>(o));
                            });
        cls->AddMethod(QStringLiteral("procedure Stop"),
                       TfsCallMethodNewEvent([](kw::VariantObject *i, TfsClassVariable *, const QString &,
                                                TfsMethodHelper &) {
                           // Stop only sets a flag and interrupts nothing by itself. A packer call
                           // has to look at the flag, so scripts press Stop before the call they
                           // want refused.
                           fsCast<PackerTestWait>(i)->wait->SetStopped(true);
                           return Variant();
                       }));
        cls->AddProperty(QStringLiteral("AdvancedText"), QStringLiteral("string"),
                         [](kw::VariantObject *i, TfsClassVariable *, const QString &) {
                             return Variant(fsCast<PackerTestWait>(i)->wait->AdvancedText());
                         });
    }
};

// Runs a program (with the host's packers) and returns its variable R, or
// "Error: <message>" when the run fails.
QString runScript(const QString &program, const QString &dialect = QStringLiteral("PascalScript"))
{
    // A new engine for each run means that variables and errors of one script cannot reach the
    // next. The packers and TTestWait come from the fixture's SetUp, so call this from a
    // PackerScriptTest.
    TMyFastScript s;
    s.SyntaxType = dialect;
    return kw::test::runForR(s, program);
}

QString lit(const QString &s)
{
    // Makes a Pascal string literal. A quote inside is doubled, so it's becomes 'it''s' and a path
    // holding a quote does not end the literal early.
    QString q = s;
    q.replace(u'\'', QStringLiteral("''"));
    return u'\'' + q + u'\'';
}

// Runs python3 with a program; returns its output (fails the test on an error).
QByteArray python(const QString &program, const QStringList &args = {})
{
    QProcess p;
    // The arguments follow the program text, so Python sees the first of them as sys.argv[1].
    // Passing paths this way avoids quoting them inside the Python source.
    p.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), program} + args);
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

// The stored names of a zip file as Python's zipfile module reads them, in order.
QStringList zipNames(const QString &zip)
{
    // Python prints one name per line and the split drops the empty piece after the last newline.
    // A name the archive holds twice is printed twice, which lets callers notice a duplicate
    // entry.
    const QByteArray out = python(QStringLiteral("import sys, zipfile\n"
                                                 "for n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)"),
                                  {zip});
    return QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
}

QByteArray zipEntry(const QString &zip, const QString &name)
{
    // The content goes through sys.stdout.buffer as raw bytes. A plain print would need text and
    // would add a newline, and the exact comparisons in the tests would then fail.
    return python(QStringLiteral("import sys, zipfile\n"
                                 "sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))"),
                  {zip, name});
}

// Writes a zip with the given (name, content) entries through Python, names as given.
void makeZip(const QString &zip, const QList<QPair<QString, QByteArray>> &entries)
{
    // Builds one writestr line per entry. Argument 1 is the zip path and each entry takes the next
    // two: entry 0 uses argv[2] and argv[3], entry 1 uses argv[4] and argv[5]. The content travels
    // as hex because a command-line argument cannot hold a zero byte.
    QString program = QStringLiteral("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n");
    QStringList args{zip};
    for (int i = 0; i < entries.size(); ++i) {
        program += QStringLiteral("z.writestr(sys.argv[%1], bytes.fromhex(sys.argv[%2]))\n").arg(2 + 2 * i).arg(3 + 2 * i);
        args << entries[i].first << QString::fromLatin1(entries[i].second.toHex());
    }
    // Closing writes the central directory of the zip, without which readers find no entries.
    program += QStringLiteral("z.close()\n");
    python(program, args);
}

class PackerScriptTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        InstallScriptHost();
        // SetUp runs for each test, but the factory goes into a list that outlives the test. The
        // flag adds it once per process, so TTestWait is not registered again by later tests.
        static std::once_flag once;
        std::call_once(once, [] {
            fsAddRTTIModule([](TfsScript *s) { return std::unique_ptr<TfsRTTIModule>(new PackerTestWaitModule(s)); });
        });
    }
    // Gives a path below the temporary folder, already quoted for PascalScript. The other dialects
    // quote differently and so build their own literals from tmp.file.
    QString p(const QString &relative) const { return lit(tmp.file(relative)); }
};

// ---- registration ------------------------------------------------------------------------

TEST_F(PackerScriptTest, TheModuleRegistersItsFunctionsAndClassesInOrder)
{
    // The functions are read from a live engine and filtered by category, so the list shows what
    // scripts are really offered. The comparison covers the order too: adding, renaming or moving
    // a packer function fails here.
    TMyFastScript s;
    QStringList names;
    for (const TfsMember *f : s.Functions())
        if (f->category == QLatin1String("Packers(Dovral)"))
            names << f->name;
    EXPECT_EQ(names, (QStringList{"ZLibCompress", "ZLibDecompress", "ZipExtractAll", "ZipExtractAllL", "ZipExtractAllSL",
                                  "ZipExtract", "ZipExtractS", "ZipExtractFS", "ZipExtractSS", "ZipAdd", "ZipAddL",
                                  "ZipAddFS", "ZipAddSS", "ZipAddSF", "ZipAddSFL", "ZipAddDir", "ZipAddDirS",
                                  "SevenZipAdd", "SevenZipAddL", "SevenZipAddDir", "SevenZipExtract"}));
    const TfsItem add = s.Find(QStringLiteral("ZipAddSS"));
    // The check has to stop the test, because the lines below follow add.method, which is
    // meaningful only for a method.
    ASSERT_EQ(add.kind, TfsItem::Method);
    EXPECT_EQ(add.method->text, QStringLiteral("Procedure ZipAddSS(ZipStream: TStream; SourceStream: TStream; const FileName :string; "
                                               "InitSourceStream :Boolean= true; ArchiveType : TAbArchiveType = atZip )"));
    EXPECT_EQ(add.method->description, QStringLiteral("Упаковать файл в архивный поток."));
    // Classes outside this list are skipped, so other modules may add theirs freely. The named
    // ones must still appear in this relative order and with these ancestors.
    QStringList classes;
    for (const TfsClassVariable *c : s.Classes())
        if (QStringList{"TObjectList", "TJvCABFile", "TJvZlibMultiple", "TAbArchiveItem", "TAbZipKit"}.contains(c->Name))
            classes << c->Name + u':' + c->AncestorName;
    EXPECT_EQ(classes, (QStringList{"TObjectList:TList", "TJvCABFile:TComponent", "TJvZlibMultiple:TComponent",
                                    "TAbArchiveItem:TObject", "TAbZipKit:TComponent"}));
    // The enumerations with their members as scripts see them.
    EXPECT_EQ(runScript(QStringLiteral("var R: Variant;\nbegin\n  R := IntToStr(Ord(clMax)) + IntToStr(Ord(atCab)) + "
                                       "IntToStr(Ord(aaStreamAdd)) + IntToStr(Ord(doSuperFast));\nend.")),
              "3774");
}

// ---- zlib ---------------------------------------------------------------------------------

TEST_F(PackerScriptTest, ZlibRoundTripGivesTheBytesBackAtEveryLevel)
{
    for (const char *level : {"clNone", "clFastest", "clDefault", "clMax"}) {
        SCOPED_TRACE(level);
        // WriteString leaves A at its end, yet the whole text has to come back, so ZLibCompress
        // must read its source from the start. The positions are put into R before anything is
        // read, since ReadString would move C.
        const QString r = runScript(QStringLiteral(
            "var R: Variant; A, B, C: TMemoryStream; I: Integer; S: string;\n"
            "begin\n"
            "  A := TMemoryStream.Create; B := TMemoryStream.Create; C := TMemoryStream.Create;\n"
            "  S := '';\n"
            "  for I := 1 to 200 do S := S + 'строка прайса ' + IntToStr(I) + ';';\n"
            "  A.WriteString(S);\n"
            "  ZLibCompress(A, B, %1);\n"
            "  ZLibDecompress(B, C);\n"
            "  R := IntToStr(A.Position) + '|' + IntToStr(B.Position) + '|' + IntToStr(C.Position) + '|' +\n"
            "       BoolToStr(C.ReadString(C.Size) = S, True) + '|' + BoolToStr(B.Size < A.Size, True);\n"
            "end.").arg(QLatin1String(level)));
        // Both outputs are rewound; only the stored level leaves the data as large as it was.
        const bool stored = QLatin1String(level) == QLatin1String("clNone");
        EXPECT_EQ(r, QStringLiteral("0|0|0|True|") + (stored ? "False" : "True"));
    }
}

TEST_F(PackerScriptTest, ZlibDecompressOfDamagedDataRaises)
{
    // The text is written as it is, without a zlib header. R is set after the call, so the answer
    // "no error" would mean that the bad data was accepted.
    const QString r = runScript(QStringLiteral(
        "var R: Variant; A, B: TMemoryStream;\n"
        "begin\n"
        "  A := TMemoryStream.Create; B := TMemoryStream.Create;\n"
        "  A.WriteString('это не сжатые данные');\n"
        "  ZLibDecompress(A, B);\n"
        "  R := 'no error';\n"
        "end."));
    // Only the beginning is compared, which leaves room for details after the fixed message.
    EXPECT_TRUE(r.startsWith(QStringLiteral("Error: Ошибка распаковки данных"))) << r.toStdString();
}

// ---- zip files ----------------------------------------------------------------------------

TEST_F(PackerScriptTest, ZipAddOfANameAlreadyInTheArchiveReplacesIt)
{
    tmp.write(QStringLiteral("src/a.txt"), "first");
    tmp.write(QStringLiteral("src/b.txt"), "other");
    // The folder "out" does not exist yet, so the first ZipAdd has to create it along with the
    // archive.
    const QString zip = tmp.file(QStringLiteral("out/pack.zip"));
    // The first call takes two names separated by a semicolon. The script then changes a.txt on
    // disk and adds it alone, so the second call meets an archive that already holds that name and
    // another entry it must keep.
    const QString r = runScript(QStringLiteral(
        "var R: Variant;\n"
        "begin\n"
        "  ZipAdd(%1, 'a.txt;b.txt', %2);\n"
        "  StringToFile(%3, 'second');\n"
        "  ZipAdd(%1, 'a.txt', %2);\n"
        "  R := 'ok';\n"
        "end.").arg(lit(zip), p(QStringLiteral("src")), p(QStringLiteral("src/a.txt"))));
    ASSERT_EQ(r, "ok");
    // Had the second call appended, the list would be a.txt, b.txt, a.txt. Python reads the result
    // so that the packer is not checked by its own reader.
    EXPECT_EQ(zipNames(zip), (QStringList{"a.txt", "b.txt"}));
    EXPECT_EQ(zipEntry(zip, QStringLiteral("a.txt")), "second");
    EXPECT_EQ(zipEntry(zip, QStringLiteral("b.txt")), "other");
}

// The three entries cover a plain name, a name in a subfolder and a name without a dot. The last
// shows that an empty mask is no shorthand for a pattern that demands an extension.
TEST_F(PackerScriptTest, ZipExtractWithAnEmptyMaskExtractsEveryEntryOverExistingFiles)
{
    const QString zip = tmp.file(QStringLiteral("in.zip"));
    makeZip(zip, {{"a.txt", "new a"}, {"sub/b.dbf", "new b"}, {"c", "no dot"}});
    // The existing file is longer than the new content on purpose. If extraction overwrote it
    // without truncating, the tail of the old text would remain and the exact comparison below
    // would fail.
    tmp.write(QStringLiteral("dest/a.txt"), "old a, longer than the new one");
    const QString r = runScript(QStringLiteral("var R: Variant;\nbegin\n  R := ZipExtract(%1, %2);\nend.")
                                    .arg(lit(zip), p(QStringLiteral("dest"))));
    // The function returns the stored names in archive order, joined by semicolons, with the
    // subfolder kept in the name.
    EXPECT_EQ(r, "a.txt;sub/b.dbf;c");
    EXPECT_EQ(tmp.read(QStringLiteral("dest/a.txt")), "new a");
    EXPECT_EQ(tmp.read(QStringLiteral("dest/sub/b.dbf")), "new b");
    EXPECT_EQ(tmp.read(QStringLiteral("dest/c")), "no dot");
    // A mask and an exclusion choose among the entries; ZipExtractAll takes them all.
    EXPECT_EQ(runScript(QStringLiteral("var R: Variant;\nbegin\n  R := ZipExtract(%1, %2, '*.txt;*.dbf', 'a*');\nend.")
                            .arg(lit(zip), p(QStringLiteral("masked")))),
              "sub/b.dbf");
    // Neither "all" nor "new" exists, so the target folder has to be made through two levels.
    EXPECT_EQ(runScript(QStringLiteral("var R: Variant;\nbegin\n  R := ZipExtractAll(%1, %2);\nend.")
                            .arg(lit(zip), p(QStringLiteral("all/new")))),
              "a.txt;sub/b.dbf;c");
}

TEST_F(PackerScriptTest, ZipExtractFSTakesTheFirstMatchOrLeavesTheStreamAsItWas)
{
    const QString zip = tmp.file(QStringLiteral("in.zip"));
    makeZip(zip, {{"one.txt", "111"}, {"two.csv", "222"}, {"three.csv", "333"}});
    // The stream already holds "keep" and stands at its end, so what is extracted lands after it.
    // Position goes back to 0 before reading, or ReadString would start behind the data.
    const QString program = QStringLiteral(
        "var R: Variant; S: TMemoryStream; Found: Boolean;\n"
        "begin\n"
        "  S := TMemoryStream.Create;\n"
        "  S.WriteString('keep');\n"
        "  Found := ZipExtractFS(%1, S, %2);\n"
        "  S.Position := 0;\n"
        "  R := BoolToStr(Found, True) + '|' + S.ReadString(S.Size);\n"
        "end.");
    // Two entries match *.csv, and the answer keep222 shows that the first in archive order is
    // taken and the second is not added to it. With no match the call returns False and the stream
    // still holds just "keep".
    struct Case { const char *mask; const char *expected; } cases[] = {
        {"*.xml", "False|keep"},
        {"*.csv", "True|keep222"},
        {"", "True|keep111"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(runScript(program.arg(lit(zip), lit(QString::fromLatin1(c.mask)))), QString::fromUtf8(c.expected));
    }
    // An archive that is missing is an error with its full path, unlike a mask that matches
    // nothing, which is a plain False.
    EXPECT_EQ(runScript(program.arg(p(QStringLiteral("missing.zip")), lit(QString()))),
              QStringLiteral("Error: Архив %1 не найден").arg(tmp.file(QStringLiteral("missing.zip"))));
}

TEST_F(PackerScriptTest, ZipExtractAllSLReplacesTheListWithOneNamedStreamPerEntry)
{
    const QString zip = tmp.file(QStringLiteral("in.zip"));
    // The length is given for the last entry because its first byte is zero: QByteArray would
    // otherwise measure the literal as a C string and make it empty.
    makeZip(zip, {{"a.txt", "AAA"}, {"dir/b.txt", "BB"}, {"c.bin", QByteArray("\x00\x01\x02", 3)}});
    // The list starts with one stream of its own. A count of 3 after the call, not 4, shows that
    // the old content was dropped. L[I] and L.Items[0] are both used, so the default index and the
    // named property are covered.
    const QString r = runScript(QStringLiteral(
        "var R: Variant; Z: TFileStream; L: TObjectList; I: Integer; Names: string;\n"
        "begin\n"
        "  L := TObjectList.Create;\n"
        "  L.Add(TMemoryStream.Create);\n"
        "  Z := TFileStream.Create(%1, fmOpenRead);\n"
        "  Names := ZipExtractAllSL(Z, L);\n"
        "  R := Names + '|' + IntToStr(L.Count);\n"
        "  for I := 0 to L.Count - 1 do\n"
        "    R := R + '|' + TZipStream(L[I]).FileName + '=' + IntToStr(TZipStream(L[I]).Size) + '@' +\n"
        "         IntToStr(TZipStream(L[I]).Position);\n"
        "  R := R + '|' + TZipStream(L.Items[0]).ReadString(3);\n"
        "  Z.Free;\n"
        "end.").arg(lit(zip)));
    // Each part reads name=size@position. The position 0 matters to scripts, which can read a
    // stream at once without rewinding it.
    EXPECT_EQ(r, "a.txt;dir/b.txt;c.bin|3|a.txt=3@0|dir/b.txt=2@0|c.bin=3@0|AAA");
}

// The exclusion is tried on the file name inside subfolders as well: sub/~lock.csv is left out by
// ~* although its stored path begins with "sub". The file image.png drops out because neither mask
// takes it.
TEST_F(PackerScriptTest, ZipAddDirTakesTheMasksAndLeavesTheExcludedFiles)
{
    tmp.write(QStringLiteral("data/price.txt"), "1");
    tmp.write(QStringLiteral("data/~price.txt"), "2");
    tmp.write(QStringLiteral("data/rest.csv"), "3");
    tmp.write(QStringLiteral("data/sub/more.csv"), "4");
    tmp.write(QStringLiteral("data/sub/~lock.csv"), "5");
    tmp.write(QStringLiteral("data/sub/image.png"), "6");
    const QString zip = tmp.file(QStringLiteral("dir.zip"));
    // The same folder is passed twice, as the folder to pack and as the base of the stored names.
    // That is why the names below start at price.txt and sub/more.csv, without "data".
    const QString r = runScript(QStringLiteral(
        "var R: Variant;\nbegin\n  ZipAddDir(%1, %2, %2, '*.txt;*.csv', '~*');\n  R := 'ok';\nend.")
                                    .arg(lit(zip), p(QStringLiteral("data"))));
    ASSERT_EQ(r, "ok");
    QStringList names = zipNames(zip);
    // The order in which a folder is walked is not part of what is checked, so the names are
    // sorted first.
    names.sort();
    EXPECT_EQ(names, (QStringList{"price.txt", "rest.csv", "sub/more.csv"}));
}

TEST_F(PackerScriptTest, AStreamArchiveBuiltWithZipAddSSReadsBackWithZipExtractSS)
{
    // Both sources stand at their end after WriteString, one is added with the defaults and the
    // other with False, and each entry must still hold its full text. The second ZipAddSS works on
    // the Z the first one filled, so it has to keep one.txt.
    const QString r = runScript(QStringLiteral(
        "var R: Variant; Z, A, B, O1, O2: TMemoryStream; Found: Boolean;\n"
        "begin\n"
        "  Z := TMemoryStream.Create; A := TMemoryStream.Create; B := TMemoryStream.Create;\n"
        "  O1 := TMemoryStream.Create; O2 := TMemoryStream.Create;\n"
        "  A.WriteString('первый'); B.WriteString('второй');\n"
        "  ZipAddSS(Z, A, 'one.txt');\n"
        "  ZipAddSS(Z, B, 'two.txt', False, atZip);\n"
        "  Z.SaveToFile(%1);\n"
        "  Found := ZipExtractSS(Z, O1, 'two.txt');\n"
        "  O1.Position := 0;\n"
        "  R := IntToStr(Z.Position) + '|' + BoolToStr(Found, True) + '|' + O1.ReadString(O1.Size);\n"
        "  R := R + '|' + BoolToStr(ZipExtractSS(Z, O2, 'three.txt'), True) + '|' + IntToStr(O2.Size);\n"
        "end.").arg(p(QStringLiteral("stream.zip"))));
    // The fields are the position of Z after extraction, the find and its text, then the failed
    // find. A name that is not in the archive gives False and leaves O2 empty.
    EXPECT_EQ(r, "0|True|второй|False|0");
    // The copy saved from the memory stream is read by Python, which shows that Z holds a complete
    // zip file and not just something the program's own functions can read.
    EXPECT_EQ(zipNames(tmp.file(QStringLiteral("stream.zip"))), (QStringList{"one.txt", "two.txt"}));
    EXPECT_EQ(zipEntry(tmp.file(QStringLiteral("stream.zip")), QStringLiteral("one.txt")), QStringLiteral("первый").toUtf8());
}

TEST_F(PackerScriptTest, StreamArchivesTakeFilesListsAndFoldersAndExtractToFolders)
{
    tmp.write(QStringLiteral("src/a.txt"), "a");
    tmp.write(QStringLiteral("src/b.txt"), "b");
    tmp.write(QStringLiteral("src/deep/c.txt"), "c");
    // Z is filled by two calls, one with a name and one with a list, so the second has to extend
    // what the first wrote. D packs the folder "deep" with "src" as its base, which gives the
    // stored name deep/c.txt.
    const QString r = runScript(QStringLiteral(
        "var R: Variant; Z, D: TMemoryStream; L: TStringList;\n"
        "begin\n"
        "  Z := TMemoryStream.Create; D := TMemoryStream.Create; L := TStringList.Create;\n"
        "  ZipAddSF(Z, 'a.txt', %1);\n"
        "  L.Add('b.txt');\n"
        "  ZipAddSFL(Z, L, %1);\n"
        "  ZipAddDirS(D, %2, %1);\n"
        "  R := ZipExtractS(Z, %3) + '|' + ZipExtractAllL(D, %4) + '|' + ZipExtractS(D, %5, 'c.txt');\n"
        "end.").arg(p(QStringLiteral("src")), p(QStringLiteral("src/deep")), p(QStringLiteral("out1")),
                    p(QStringLiteral("out2")), p(QStringLiteral("out3"))));
    // The last part is empty because the mask c.txt is compared with the whole stored name
    // deep/c.txt and has no wildcard to cover the folder.
    EXPECT_EQ(r, "a.txt;b.txt|deep/c.txt|");
    EXPECT_EQ(tmp.read(QStringLiteral("out1/b.txt")), "b");
    EXPECT_EQ(tmp.read(QStringLiteral("out2/deep/c.txt")), "c");
}

TEST_F(PackerScriptTest, ZipAddLAndZipAddFSWriteZipFiles)
{
    tmp.write(QStringLiteral("src/a.txt"), "a");
    tmp.write(QStringLiteral("src/sub/b.txt"), "b");
    const QString zip = tmp.file(QStringLiteral("list.zip"));
    // ZipAddFS is given a full file name that does not exist on disk. The data comes from S and
    // the name serves for the entry alone: with "src" as base, src/sub/stream.txt becomes
    // sub/stream.txt. The two entries from ZipAddL have to survive this second call.
    const QString r = runScript(QStringLiteral(
        "var R: Variant; L: TStringList; S: TMemoryStream;\n"
        "begin\n"
        "  L := TStringList.Create; S := TMemoryStream.Create;\n"
        "  L.Add('a.txt'); L.Add('sub/b.txt');\n"
        "  ZipAddL(%1, L, %2);\n"
        "  S.WriteString('из потока');\n"
        "  ZipAddFS(%1, S, %3, %2);\n"
        "  R := 'ok';\n"
        "end.").arg(lit(zip), p(QStringLiteral("src")), p(QStringLiteral("src/sub/stream.txt"))));
    ASSERT_EQ(r, "ok");
    EXPECT_EQ(zipNames(zip), (QStringList{"a.txt", "sub/b.txt", "sub/stream.txt"}));
    EXPECT_EQ(zipEntry(zip, QStringLiteral("sub/stream.txt")), QStringLiteral("из потока").toUtf8());
}

TEST_F(PackerScriptTest, BadArchivesAndMissingFilesRaiseTheirNames)
{
    tmp.write(QStringLiteral("not.zip"), "plain text, no archive");
    // The error must name the archive, so that a user with many files can tell which one is bad.
    // The wording around the name is left open.
    const QString notZip = runScript(QStringLiteral("var R: Variant;\nbegin\n  R := ZipExtract(%1, %2);\nend.")
                                         .arg(p(QStringLiteral("not.zip")), p(QStringLiteral("out"))));
    EXPECT_TRUE(notZip.startsWith(QStringLiteral("Error: ")) && notZip.contains(QStringLiteral("not.zip")))
        << notZip.toStdString();
    const QString missing = runScript(QStringLiteral("var R: Variant;\nbegin\n  ZipAdd(%1, 'nothing.txt', %2);\nend.")
                                          .arg(p(QStringLiteral("a.zip")), p(QString())));
    EXPECT_EQ(missing, QStringLiteral("Error: Файл для упаковки не найден: nothing.txt"));
    // Both failures must leave nothing behind: the missing source is noticed before a.zip is
    // created, and the unreadable archive before the target folder is made.
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("a.zip"))));
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("out"))));
}

// ---- hostile archives and stops ------------------------------------------------------------

TEST_F(PackerScriptTest, UnsafeEntriesAreRefusedBeforeAnythingIsWritten)
{
    // Two names climb out of the target with "..", one of them after first stepping into a folder,
    // and two are absolute, one in the drive form. On a system without drives C: would pass as an
    // ordinary folder name, so that form needs a case of its own.
    struct Case { const char *name; const char *entry; } cases[] = {
        {"parent", "../evil.txt"},
        {"nested parent", "ok/../../evil.txt"},
        {"absolute", "/tmp/evil.txt"},
        {"drive", "C:/evil.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString zip = tmp.file(QStringLiteral("%1.zip").arg(QString::fromLatin1(c.name)));
        // The harmless entry comes first on purpose. An extractor that checked entries one by one
        // while writing would already have put first.txt on disk when it reached the bad one.
        makeZip(zip, {{"first.txt", "harmless"}, {QString::fromLatin1(c.entry), "evil"}});
        const QString dest = tmp.file(QStringLiteral("dest/%1").arg(QString::fromLatin1(c.name)));
        // Both functions run against the same archive and target, so the check with masks and the
        // one without are covered. The inner arg fills the paths in and the outer one puts the
        // finished call into the program.
        for (const QString &call : {QStringLiteral("ZipExtract(%1, %2)"), QStringLiteral("ZipExtractAll(%1, %2)")}) {
            const QString r = runScript(QStringLiteral("var R: Variant;\nbegin\n  R := %1;\nend.")
                                            .arg(call.arg(lit(zip), lit(dest))));
            EXPECT_TRUE(r.startsWith(QStringLiteral("Error: Архив ")) && r.contains(QStringLiteral("отклонён")))
                << r.toStdString();
        }
        // Not even the target folder may exist, which proves that the names were checked before
        // any folder was made.
        EXPECT_FALSE(QFileInfo::exists(dest));
    }
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("evil.txt"))));
    // Extracted below dest/parent or dest/nested parent, both names with ".." would end up exactly
    // here: ok/../../evil.txt goes down one level and up two.
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("dest/evil.txt"))));
    // A link stored in the archive is refused too (Info-ZIP keeps links as links with -y).
    QDir().mkpath(tmp.file(QStringLiteral("link")));
    // The link points to a file that exists. QFileInfo::exists follows links and reports false for
    // a dangling one, so a link extracted by mistake would otherwise go unnoticed below.
    QFile::link(QStringLiteral("/etc/passwd"), tmp.file(QStringLiteral("link/passwd")));
    QProcess zip;
    // Running zip inside the folder stores the bare name "passwd", so the refusal is caused by the
    // entry being a link and not by its path.
    zip.setWorkingDirectory(tmp.file(QStringLiteral("link")));
    zip.start(QStringLiteral("zip"), {QStringLiteral("-y"), tmp.file(QStringLiteral("link.zip")), QStringLiteral("passwd")});
    ASSERT_TRUE(zip.waitForFinished(30000));
    ASSERT_EQ(zip.exitCode(), 0);
    const QString r = runScript(QStringLiteral("var R: Variant;\nbegin\n  R := ZipExtract(%1, %2);\nend.")
                                    .arg(p(QStringLiteral("link.zip")), p(QStringLiteral("linkout"))));
    EXPECT_TRUE(r.contains(QStringLiteral("символической ссылкой"))) << r.toStdString();
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("linkout/passwd"))));
}

TEST_F(PackerScriptTest, AStoppedWaitWindowLeavesArchivesAndFoldersAsTheyWere)
{
    tmp.write(QStringLiteral("src/a.txt"), "a");
    tmp.write(QStringLiteral("src/b.txt"), "b");
    const QString zip = tmp.file(QStringLiteral("kept.zip"));
    makeZip(zip, {{"old.txt", "old"}});
    // The archive is kept as raw bytes. Comparing these later also catches a rewrite that leaves
    // the same entries but changes the file.
    const QByteArray before = tmp.read(QStringLiteral("kept.zip"));
    // Adding files, adding a folder and extracting take the window at different argument
    // positions, so the empty masks are spelled out to reach it. W is the variable declared by the
    // program in the loop below.
    struct Case { const char *name; QString call; } cases[] = {
        {"add", QStringLiteral("ZipAdd(%1, 'a.txt;b.txt', %2, False, W)").arg(lit(zip), p(QStringLiteral("src")))},
        {"add folder", QStringLiteral("ZipAddDir(%1, %2, %2, '', '', W)").arg(lit(zip), p(QStringLiteral("src")))},
        {"extract", QStringLiteral("ZipExtract(%1, %2, '', '', W)").arg(lit(zip), p(QStringLiteral("out/x")))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Stop comes before the packer call, so the outcome does not depend on timing. R is set
        // after the call, and "not stopped" would mean that the call ran to its end despite the
        // flag.
        const QString r = runScript(QStringLiteral(
            "var R: Variant; W: TTestWait;\n"
            "begin\n  W := TTestWait.Create;\n  W.Stop;\n  %1;\n  R := 'not stopped';\nend.").arg(c.call));
        EXPECT_EQ(r, QStringLiteral("Error: Операция прервана пользователем"));
        EXPECT_EQ(tmp.read(QStringLiteral("kept.zip")), before);
        // The extraction aims at out/x, so the absence of "out" shows that no folder was created
        // before the stop was noticed.
        EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("out"))));
    }
    // A running window gets the entry names.
    EXPECT_EQ(runScript(QStringLiteral(
                  "var R: Variant; W: TTestWait;\n"
                  "begin\n  W := TTestWait.Create;\n  ZipAdd(%1, 'a.txt', %2, False, W);\n  R := W.AdvancedText;\nend.")
                  .arg(lit(zip), p(QStringLiteral("src")))),
              "a.txt");
    // Any other object in the place of the window is refused.
    EXPECT_EQ(runScript(QStringLiteral("var R: Variant;\nbegin\n  R := ZipExtractAll(%1, %2, TStringList.Create);\nend.")
                            .arg(lit(zip), p(QStringLiteral("out")))),
              QStringLiteral("Error: Invalid class typecast"));
}

// ---- 7-Zip --------------------------------------------------------------------------------

TEST_F(PackerScriptTest, SevenZipWithAPasswordGivesTheFilesBackOnlyWithThatPassword)
{
    tmp.write(QStringLiteral("src/a.txt"), "секрет");
    tmp.write(QStringLiteral("src/sub/b.csv"), "1;2;3");
    const QString archive = tmp.file(QStringLiteral("pack.7z"));
    // The password holds a space and letters outside ASCII, so it also shows that the text reaches
    // the 7-Zip program as one unchanged argument. One name contains a subfolder, which must come
    // back on extraction.
    const QString add = runScript(QStringLiteral(
        "var R: Variant;\nbegin\n  SevenZipAdd(%1, 'a.txt;sub/b.csv', %2, 0, 'пароль 1');\n  R := 'ok';\nend.")
                                      .arg(lit(archive), p(QStringLiteral("src"))));
    ASSERT_EQ(add, "ok");
    const QString extracted = runScript(QStringLiteral("var R: Variant;\nbegin\n  R := SevenZipExtract(%1, %2, '', '', 'пароль 1');\nend.")
                                            .arg(lit(archive), p(QStringLiteral("out"))));
    QStringList names = extracted.split(u';');
    // The order of entries in the archive is left to 7-Zip, so the names are compared sorted.
    names.sort();
    EXPECT_EQ(names, (QStringList{"a.txt", "sub/b.csv"}));
    EXPECT_EQ(tmp.read(QStringLiteral("out/a.txt")), QStringLiteral("секрет").toUtf8());
    EXPECT_EQ(tmp.read(QStringLiteral("out/sub/b.csv")), "1;2;3");
    // A wrong password has to end in an error and leave no a.txt, as a file with undecrypted
    // content would look like a result to the script.
    const QString wrong = runScript(QStringLiteral("var R: Variant;\nbegin\n  R := SevenZipExtract(%1, %2, '', '', 'другой');\nend.")
                                        .arg(lit(archive), p(QStringLiteral("wrong"))));
    EXPECT_TRUE(wrong.startsWith(QStringLiteral("Error: Ошибка в потоке распаковки: "))) << wrong.toStdString();
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("wrong/a.txt"))));
    // An archive that does not exist is reported with its path and a message of its own, so it
    // cannot be taken for a wrong password.
    EXPECT_EQ(runScript(QStringLiteral("var R: Variant;\nbegin\n  R := SevenZipExtract(%1, %2);\nend.")
                            .arg(p(QStringLiteral("none.7z")), p(QStringLiteral("x")))),
              QStringLiteral("Error: Архив %1 не найден").arg(tmp.file(QStringLiteral("none.7z"))));
}

TEST_F(PackerScriptTest, SevenZipListsAndFoldersPack)
{
    tmp.write(QStringLiteral("src/a.txt"), "a");
    tmp.write(QStringLiteral("src/b.log"), "b");
    tmp.write(QStringLiteral("src/d/c.txt"), "c");
    // l.7z holds both listed files and *.log takes one out of it, so the mask is applied on
    // extraction. For d.7z the mask is applied when packing: b.log never enters, and extraction
    // without a mask returns all that is there.
    const QString r = runScript(QStringLiteral(
        "var R: Variant; L: TStringList;\n"
        "begin\n"
        "  L := TStringList.Create; L.Add('a.txt'); L.Add('b.log');\n"
        "  SevenZipAddL(%1, L, %2);\n"
        "  SevenZipAddDir(%3, %2, %2, '*.txt', '');\n"
        "  R := SevenZipExtract(%1, %4, '*.log') + '|' + SevenZipExtract(%3, %5);\n"
        "end.").arg(p(QStringLiteral("l.7z")), p(QStringLiteral("src")), p(QStringLiteral("d.7z")),
                    p(QStringLiteral("o1")), p(QStringLiteral("o2"))));
    const QStringList parts = r.split(u'|');
    // A failed run returns an error text, which normally has no bar and so gives one part.
    // Stopping here keeps parts[1] from being read out of range and prints the error.
    ASSERT_EQ(parts.size(), 2) << r.toStdString();
    EXPECT_EQ(parts[0], "b.log");
    QStringList dir = parts[1].split(u';');
    dir.sort();
    EXPECT_EQ(dir, (QStringList{"a.txt", "d/c.txt"}));
}

TEST_F(PackerScriptTest, WithoutThe7ZipProgramPackingRaisesTheMessageAndMakesNoArchive)
{
    tmp.write(QStringLiteral("src/a.txt"), "a");
    QDir().mkpath(tmp.file(QStringLiteral("emptybin")));
    // PATH and the program name belong to the whole process. Both are saved so that later tests
    // find 7-Zip again.
    const QByteArray oldPath = qgetenv("PATH");
    const QString oldProgram = SevenZipProgram();
    qputenv("PATH", tmp.file(QStringLiteral("emptybin")).toUtf8());
    // An empty PATH folder is not enough while SevenZipProgram still holds a name found earlier,
    // so that is cleared as well.
    SevenZipProgram().clear();
    // The two functions use different texts, one naming 7z.dll and the other 7z, so each has its
    // own expected message.
    struct Case { QString call; QString message; } cases[] = {
        {QStringLiteral("SevenZipAdd(%1, 'a.txt', %2)"), QStringLiteral("Библиотека 7z.dll не найдена либо не может быть загружена")},
        {QStringLiteral("SevenZipAddDir(%1, %2)"), QStringLiteral("Библиотека 7z не найдена либо не может быть загружена")},
    };
    // The answers are collected first and compared after PATH and the program name are back, so
    // the changed state covers the script runs alone.
    QStringList results;
    for (const Case &c : cases)
        results << runScript(QStringLiteral("var R: Variant;\nbegin\n  %1;\n  R := 'ok';\nend.")
                                 .arg(c.call.arg(p(QStringLiteral("none.7z")), p(QStringLiteral("src")))));
    qputenv("PATH", oldPath);
    SevenZipProgram() = oldProgram;
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(results[qsizetype(i)], QStringLiteral("Error: ") + cases[i].message);
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("none.7z"))));
}

// ---- classes ------------------------------------------------------------------------------

TEST_F(PackerScriptTest, CabinetFilesExtractWithTheirChecks)
{
    const QString gcab = QStandardPaths::findExecutable(QStringLiteral("gcab"));
    // A missing gcab fails the test instead of skipping it, so a machine without the tool cannot
    // pass unnoticed.
    ASSERT_FALSE(gcab.isEmpty()) << "gcab is missing: run scripts/install-deps";
    tmp.write(QStringLiteral("src/price.txt"), "прайс");
    tmp.write(QStringLiteral("src/rest.dbf"), "остатки");
    QProcess make;
    // gcab runs inside the source folder and gets bare names, so the cabinet stores price.txt and
    // rest.dbf without a path, as ExtractFile expects them.
    make.setWorkingDirectory(tmp.file(QStringLiteral("src")));
    make.start(gcab, {QStringLiteral("-c"), QStringLiteral("-z"), tmp.file(QStringLiteral("in.cab")),
                      QStringLiteral("price.txt"), QStringLiteral("rest.dbf")});
    ASSERT_TRUE(make.waitForFinished(30000));
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();
    tmp.write(QStringLiteral("other.cab"), "no cabinet at all");
    // This class answers with False where the packer functions raise: an unknown name and a file
    // that is no cabinet both come back as values. FileName keeps the bad path after the failure,
    // so the script can still report it.
    const QString r = runScript(QStringLiteral(
        "var R: Variant; C: TJvCABFile;\n"
        "begin\n"
        "  C := TJvCABFile.Create(nil);\n"
        "  C.FileName := %1;\n"
        "  R := BoolToStr(C.ExtractAll(%2), True) + '|' + BoolToStr(C.ExtractFile('rest.dbf', %3), True) + '|' +\n"
        "       BoolToStr(C.ExtractFile('none.txt', %4), True);\n"
        "  C.FileName := %5;\n"
        "  R := R + '|' + BoolToStr(C.ExtractAll(%4), True) + '|' + C.FileName;\n"
        "  C.Free;\n"
        "end.").arg(p(QStringLiteral("in.cab")), p(QStringLiteral("all")), p(QStringLiteral("one")),
                    p(QStringLiteral("none")), p(QStringLiteral("other.cab"))));
    EXPECT_EQ(r, QStringLiteral("True|True|False|False|") + tmp.file(QStringLiteral("other.cab")));
    EXPECT_EQ(tmp.read(QStringLiteral("all/price.txt")), QStringLiteral("прайс").toUtf8());
    EXPECT_EQ(tmp.read(QStringLiteral("all/rest.dbf")), QStringLiteral("остатки").toUtf8());
    EXPECT_EQ(tmp.read(QStringLiteral("one/rest.dbf")), QStringLiteral("остатки").toUtf8());
    // ExtractFile must write the named file and leave its neighbour in the cabinet alone.
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("one/price.txt"))));
}

TEST_F(PackerScriptTest, ZlibMultipleRefusesItsMethodsAndKeepsItsPauseFlags)
{
    // The overloads of a method are listed separately, since each is registered with its own
    // parameters, but they share one message. The form S := checks the call as a function with a
    // result.
    struct Case { const char *call; const char *method; } cases[] = {
        {"Z.CompressFiles(L)", "CompressFiles"},
        {"Z.CompressFiles(L, 'x.z')", "CompressFiles"},
        {"S := Z.CompressFiles(L)", "CompressFiles"},
        {"Z.CompressDirectory('/tmp', True)", "CompressDirectory"},
        {"Z.CompressDirectory('/tmp', True, 'x.z')", "CompressDirectory"},
        {"Z.DecompressFile('a', 'b', True)", "DecompressFile"},
        {"Z.DecompressFile('a', 'b', True, False)", "DecompressFile"},
        {"Z.DecompressStream(S, 'b', True)", "DecompressStream"},
        {"Z.ListStoredFiles('a', L)", "ListStoredFiles"},
        {"Z.StopCompression", "StopCompression"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method);
        // L, S and Z are real objects, so the error comes from the method and not from an empty
        // argument. A call that was silently accepted would answer "did nothing".
        EXPECT_EQ(runScript(QStringLiteral("var R: Variant; Z: TJvZlibMultiple; L: TStringList; S: TStream;\n"
                                           "begin\n  L := TStringList.Create;\n  S := TMemoryStream.Create;\n"
                                           "  Z := TJvZlibMultiple.Create(nil);\n"
                                           "  %1;\n  R := 'did nothing';\nend.")
                                .arg(QLatin1String(c.call))),
                  QStringLiteral("Error: Метод TJvZlibMultiple.%1 не поддерживается").arg(QLatin1String(c.method)));
    }
    // Unlike the methods, the flags can be read and set without an error. CompressionPaused starts
    // as False, and both hold True once they are set.
    EXPECT_EQ(runScript(QStringLiteral(
                  "var R: Variant; Z: TJvZlibMultiple;\n"
                  "begin\n  Z := TJvZlibMultiple.Create(nil);\n  R := BoolToStr(Z.CompressionPaused, True);\n"
                  "  Z.CompressionPaused := True;\n  Z.DeCompressionPaused := True;\n"
                  "  R := R + '|' + BoolToStr(Z.CompressionPaused, True) + '|' + BoolToStr(Z.DeCompressionPaused, True);\nend.")),
              "False|True|True");
}

TEST_F(PackerScriptTest, ObjectListsCountIndexDeleteAndClear)
{
    // After Clear the last Delete meets an empty list, so the run ends in the range error with the
    // index 0 and that text is the answer, in place of R.
    EXPECT_EQ(runScript(QStringLiteral(
                  "var R: Variant; L: TObjectList; A, B: TStringList;\n"
                  "begin\n"
                  "  L := TObjectList.Create; A := TStringList.Create; B := TStringList.Create;\n"
                  "  A.Text := 'a'; B.Text := 'b';\n"
                  "  L.Add(A); L.Add(B); L.Add(A);\n"
                  "  R := IntToStr(L.Count) + TStringList(L[1]).Text + IntToStr(L.IndexOf(B));\n"
                  "  L.Delete(0);\n"
                  "  R := R + '|' + IntToStr(L.Count) + Trim(TStringList(L.Items[0]).Text);\n"
                  "  L.Clear;\n"
                  "  R := R + '|' + IntToStr(L.Count);\n"
                  "  L.Delete(0);\n"
                  "end.")),
              "Error: Индекс списка вне диапазона (0)");
    // The same object is in the list twice. After Delete(0) one entry is left and still gives 'a',
    // so deleting an entry must not destroy an object that is held elsewhere. The answer 1a0 is
    // the count, that text and the count after Clear.
    EXPECT_EQ(runScript(QStringLiteral(
                  "var R: Variant; L: TObjectList; A: TStringList;\n"
                  "begin\n"
                  "  L := TObjectList.Create; A := TStringList.Create; A.Add('a');\n"
                  "  L.Add(A); L.Add(A);\n"
                  "  L.Delete(0);\n"
                  "  R := IntToStr(L.Count) + TStringList(L[0])[0];\n"
                  "  L.Clear;\n"
                  "  R := R + IntToStr(L.Count);\n"
                  "end.")),
              "1a0");
}

// ---- the zip kit ---------------------------------------------------------------------------

// The entry names "python3 -m zipfile -l" lists, in order.
QStringList zipListing(const QString &zip)
{
    QProcess p;
    // Uses Python's command-line listing as a second reader beside zipNames.
    p.start(QStringLiteral("python3"), {QStringLiteral("-m"), QStringLiteral("zipfile"), QStringLiteral("-l"), zip});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    QStringList names;
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    for (qsizetype i = 1; i < lines.size(); ++i)   // the first line is the header
        names << lines[i].section(u' ', 0, 0);
    return names;
}

TEST_F(PackerScriptTest, ZipKitTagsExtractsDeletesMovesAndSaves)
{
    const QString zip = tmp.file(QStringLiteral("kit.zip"));
    // The contents have lengths from 1 to 4, so every size in the answer belongs to one entry
    // alone.
    makeZip(zip, {{"a.txt", "A"}, {"b.txt", "BB"}, {"c.csv", "CCC"}, {"sub/d.txt", "DDDD"}});
    // *.txt tags a.txt, b.txt and sub/d.txt, and untagging b.txt leaves two to extract. Moving to
    // 'data/' with its final slash keeps the file name and gives data/c.csv. The loop runs after
    // Save and therefore shows the list as it was written.
    const QString r = runScript(QStringLiteral(
        "var R: Variant; K: TAbZipKit; I: Integer;\n"
        "begin\n"
        "  K := TAbZipKit.Create(nil);\n"
        "  K.FileName := %1;\n"
        "  K.BaseDirectory := %2;\n"
        "  R := IntToStr(K.Count) + BoolToStr(K.Spanned, True);\n"
        "  K.TagItems('*.txt');\n"
        "  K.UnTagItems('b.txt');\n"
        "  K.ExtractTaggedItems;\n"
        "  K.DeleteFiles('b.txt');\n"
        "  I := K.FindFile('c.csv');\n"
        "  K.Move(K.Items[I], 'data/');\n"
        "  R := R + '|' + IntToStr(I) + ',' + IntToStr(K.FindFile('nothing.txt')) + ',' + IntToStr(K.FindFile('d.txt'));\n"
        "  K.Save;\n"
        "  for I := 0 to K.Count - 1 do\n"
        "    R := R + '|' + K.Items[I].FileName + ':' + IntToStr(K.Items[I].UncompressedSize) + ':' + K.Items[I].StoredPath;\n"
        "  K.Free;\n"
        "end.").arg(lit(zip), p(QStringLiteral("out"))));
    // FindFile gives 2 for c.csv and 3 for d.txt although b.txt was deleted before, so a deleted
    // item keeps its place until Save and indexes stay valid until then. It also finds sub/d.txt
    // by its bare name and returns -1 when there is none.
    EXPECT_EQ(r, "4False|2,-1,3|a.txt:1:|data/c.csv:3:data/|sub/d.txt:4:sub/");
    EXPECT_EQ(tmp.read(QStringLiteral("out/a.txt")), "A");
    EXPECT_EQ(tmp.read(QStringLiteral("out/sub/d.txt")), "DDDD");
    // b.txt was untagged and c.csv never matched the mask, so neither may appear in the output
    // folder.
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("out/b.txt"))));
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("out/c.csv"))));
    EXPECT_EQ(zipListing(zip), (QStringList{"a.txt", "data/c.csv", "sub/d.txt"}));
    EXPECT_EQ(zipEntry(zip, QStringLiteral("data/c.csv")), "CCC");
}

// One kit goes through its whole life: adding files and a stream, saving, refusing a duplicate,
// replacing an item, closing and reading back. The steps depend on each other, so the order in the
// script matters.
TEST_F(PackerScriptTest, ZipKitAddsReplacesAndReadsItsItems)
{
    tmp.write(QStringLiteral("src/one.txt"), "first");
    tmp.write(QStringLiteral("src/deep/two.txt"), "second");
    tmp.write(QStringLiteral("src/skip.log"), "log");
    const QString zip = tmp.file(QStringLiteral("new/made.zip"));
    // Without soReplace, adding one.txt again raises and the script notes "dup"; once the option
    // is set, adding deep/two.txt again is accepted. No Save follows these last changes, so the
    // content read at the end shows that CloseArchive writes them.
    const QString r = runScript(QStringLiteral(
        "var R: Variant; K: TAbZipKit; S, O: TMemoryStream; It: TAbArchiveItem;\n"
        "begin\n"
        "  K := TAbZipKit.Create(nil);\n"
        "  K.BaseDirectory := %2;\n"
        "  K.StoreOptions := [soStripDrive, soRemoveDots, soRecurse];\n"
        "  K.DeflationOption := doMaximum;\n"
        "  K.FileName := %1;\n"
        "  K.AddFilesEx('*.txt', '*.log', 0);\n"
        "  S := TMemoryStream.Create; S.WriteString('из потока');\n"
        "  K.AddFromStream('mem/s.bin', S);\n"
        "  K.Save;\n"
        "  R := IntToStr(K.Count);\n"
        "  try\n"
        "    K.AddFiles('one.txt', 0);\n"
        "  except\n"
        "    R := R + '|dup';\n"
        "  end;\n"
        "  StringToFile(%3, 'changed on disk');\n"
        "  It := K.Items[K.FindFile('one.txt')];\n"
        "  R := R + '|' + It.DiskFileName + '|' + BoolToStr(It.MatchesStoredName('ONE.*'), True) +\n"
        "       BoolToStr(It.MatchesStoredNameEx('x.csv;*.txt'), True) + BoolToStr(It.MatchesDiskName('*.txt'), True);\n"
        "  R := R + '|' + IntToStr(It.LastModFileDate div 512 + 1980) + '|' +\n"
        "       BoolToStr(Abs(It.LastModTimeAsDateTime - Now) < 1, True);\n"
        "  K.Replace(It);\n"
        "  K.StoreOptions := K.StoreOptions + [soReplace];\n"
        "  K.AddFiles('deep/two.txt', 0);\n"
        "  K.CloseArchive;\n"
        "  K.OpenArchive(%1);\n"
        "  O := TMemoryStream.Create;\n"
        "  K.ExtractToStream('mem/s.bin', O);\n"
        "  O.Position := 0;\n"
        "  R := R + '|' + O.ReadString(O.Size) + '|' + IntToStr(K.Count);\n"
        "end.").arg(lit(zip), p(QStringLiteral("src")), p(QStringLiteral("src/one.txt"))));
    const QStringList parts = r.split(u'|');
    // An error text or a lost field changes the number of parts, so this stops the test before the
    // indexes below are used.
    ASSERT_EQ(parts.size(), 8) << r.toStdString();
    // soRecurse brings in deep/two.txt beside one.txt, skip.log is excluded, and the stream is the
    // third entry.
    EXPECT_EQ(parts[0], "3");
    EXPECT_EQ(parts[1], "dup");
    EXPECT_EQ(parts[2], tmp.file(QStringLiteral("src/one.txt")));
    // The stored name matches 'ONE.*', so letter case does not count. The second answer comes from
    // a mask list in which just the second mask fits, the third from the disk name.
    EXPECT_EQ(parts[3], "TrueTrueTrue");
    // In the DOS date format the year since 1980 sits above the lowest nine bits, so div 512
    // isolates it: a year field of 44 gives 44 + 1980 = 2024.
    EXPECT_EQ(parts[4], QString::number(QDate::currentDate().year()));
    EXPECT_EQ(parts[5], "True");
    EXPECT_EQ(parts[6], "из потока");
    EXPECT_EQ(parts[7], "3");
    EXPECT_EQ(zipListing(zip), (QStringList{"deep/two.txt", "one.txt", "mem/s.bin"}));
    // The file was changed on disk after the first Save, so this content can come only from the
    // later Replace.
    EXPECT_EQ(zipEntry(zip, QStringLiteral("one.txt")), "changed on disk");
}

TEST_F(PackerScriptTest, ZipKitRefusesUnsafeEntriesAndUnknownItems)
{
    // The entry that climbs out of the folder comes second, behind one that could be extracted, so
    // a refusal must come before the first file is written.
    const QString zip = tmp.file(QStringLiteral("evil.zip"));
    makeZip(zip, {{"fine.txt", "ok"}, {"../evil.txt", "evil"}});
    // Opening the archive and counting its items works in spite of the bad name; the refusal comes
    // on extraction. The script catches the errors itself, so it can go on with Move and report
    // each outcome in one answer.
    const QString r = runScript(QStringLiteral(
        "var R: Variant; K: TAbZipKit;\n"
        "begin\n"
        "  K := TAbZipKit.Create(nil);\n"
        "  K.FileName := %1;\n"
        "  K.BaseDirectory := %2;\n"
        "  R := IntToStr(K.Count);\n"
        "  try\n"
        "    K.ExtractFiles('*.*');\n"
        "  except\n"
        "    R := R + '|' + ExceptionMessage;\n"
        "  end;\n"
        "  K.Move(K.Items[0], '../up.txt');\n"
        "  R := R + '|' + K.Items[0].FileName;\n"
        "  try\n"
        "    K.Move(K.Items[0], '..');\n"
        "  except\n"
        "    R := R + '|' + ExceptionMessage;\n"
        "  end;\n"
        "end.").arg(lit(zip), p(QStringLiteral("out/in"))));
    const QStringList parts = r.split(u'|');
    ASSERT_EQ(parts.size(), 4) << r.toStdString();
    EXPECT_EQ(parts[0], "2");
    // The message has to say that the archive was rejected; its other details are not compared.
    EXPECT_TRUE(parts[1].contains(QStringLiteral("отклонён"))) << r.toStdString();
    // A stored name loses its ".." parts; nothing else is left of "..".
    EXPECT_EQ(parts[2], "up.txt");
    EXPECT_EQ(parts[3], QStringLiteral("Недопустимое имя элемента архива: \"..\""));
    // The target was out/in, so the absence of "out" shows that neither level of it was created.
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("out"))));
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("evil.txt"))));
}

// ---- other dialects -----------------------------------------------------------------------

TEST_F(PackerScriptTest, OtherDialectsPackAndUnpack)
{
    tmp.write(QStringLiteral("src/a.txt"), "dialect");
    const QString zip = tmp.file(QStringLiteral("d.zip"));
    // The programs do the same two calls in the syntax of each dialect. Each placeholder may occur
    // twice, since arg replaces all occurrences of a number: %1 is the archive for both packing
    // and unpacking.
    struct Case { const char *dialect; QString program; } cases[] = {
        {"C++Script", QStringLiteral("variant R;\n{\n  ZipAdd(%1, \"a.txt\", %2);\n  R = ZipExtract(%1, %3);\n}")},
        {"JScript", QStringLiteral("var R;\nZipAdd(%1, \"a.txt\", %2);\nR = ZipExtract(%1, %3);")},
        {"BasicScript", QStringLiteral("dim R\nZipAdd(%1, \"a.txt\", %2)\nR = ZipExtract(%1, %3)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dialect);
        // Each dialect gets its own output folder, so a file left by one cannot satisfy the check
        // of the next. The plus signs are dropped, which turns C++Script into CScript.
        const QString out = tmp.file(QStringLiteral("out/%1").arg(QString::fromLatin1(c.dialect).remove(u'+')));
        // These dialects get double-quoted strings, so lit does not fit here. Nothing is escaped,
        // which is enough for paths without quotes or backslashes.
        auto q = [](const QString &s) -> QString { return u'"' + s + u'"'; };
        // The archive is shared by the three runs, so from the second on a.txt is already in it.
        // The answer stays a.txt, and not a.txt;a.txt, because ZipAdd replaces the entry.
        EXPECT_EQ(runScript(c.program.arg(q(zip), q(tmp.file(QStringLiteral("src"))), q(out)), QString::fromLatin1(c.dialect)),
                  "a.txt");
        EXPECT_EQ(QFile(out + QStringLiteral("/a.txt")).exists(), true);
    }
}

} // namespace
