// DBF tables made, filled, packed and emptied by scripts through the program's host;
// the files are read back with python3-dbfread.
#include "scripting/FastScriptUnit.h"
#include "scripting/FsDBFUnit.h"
#include "ScriptRunResult.h"

#include "platform/dataset/ClientDataSet.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/script/DataSetClasses.h"
#include "platform/script/ScriptValue.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

using kw::Variant;

// Fixture for scripts that work on DBF files in a temporary folder; no database is involved. A
// file is checked in two ways: by a new TDbf in another script, and by an independent reader run
// as a separate process, so that a mistake shared by TDbf's writing and reading still shows.
class DbfScriptTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        // Formats are fixed before the script host is installed, so date and time text does not
        // depend on the machine's locale. Changes go into a copy, and savedFormats keeps the
        // originals for TearDown.
        savedFormats = kw::FormatSettings::global();
        kw::FormatSettings fs = savedFormats;
        fs.shortDateFormat = QStringLiteral("dd.mm.yyyy");
        fs.longTimeFormat = QStringLiteral("hh:nn:ss");
        fs.dateSeparator = u'.';
        fs.timeSeparator = u':';
        kw::FormatSettings::setGlobal(fs);
        InstallScriptHost();
    }
    void TearDown() override { kw::FormatSettings::setGlobal(savedFormats); }

    QString run(const QString &program, const QString &dialect = QStringLiteral("PascalScript"))
    {
        TMyFastScript s;
        s.SyntaxType = dialect;
        // Source is known to a script only when the test has filled clientData. The other tests
        // leave the pointer empty and must not name Source.
        if (clientData)
            s.AddVariable(QStringLiteral("Source"), QStringLiteral("TClientDataSet"),
                          kw::script::wrapDataSet(clientData, QStringLiteral("TClientDataSet")));
        return kw::test::runForR(s, program);
    }
    QString body(const QString &statements)
    {
        // Declares T and C for all callers, so createTable() can assign T without a var section of
        // its own. File names must already be filled in.
        return run(QStringLiteral("var R: Variant; T: TDbf; C: TClientDataSet;\nbegin\n%1\nend.").arg(statements));
    }
    // The file as dbfread sees it: version, language byte, field names and types, rows.
    QJsonObject read(const QString &path, const char *encoding = "cp866")
    {
        // Values are turned into text with str() and None becomes JSON null, so the tests compare
        // strings: an integer 3 arrives as "3" and a date as "2024-02-29". With -c the path is
        // sys.argv[1], the encoding sys.argv[2].
        const QString code = QStringLiteral(R"(
import json, sys, dbfread
t = dbfread.DBF(sys.argv[1], encoding=sys.argv[2], load=True)
rows = [[None if v is None else str(v) for v in r.values()] for r in t.records]
print(json.dumps({"version": t.header.dbversion, "language": t.header.language_driver,
                  "fields": [f.name + ":" + f.type for f in t.fields], "rows": rows}))
)");
        QProcess py;
        // Arguments go as a list without a shell, so spaces or quotes in a path need no escaping.
        py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), code, path, QString::fromLatin1(encoding)});
        // waitForFinished() is also false when Python could not be started or took over a minute.
        // Such a failure is recorded here, and the caller goes on with an empty object.
        if (!py.waitForFinished(60000) || py.exitCode() != 0) {
            ADD_FAILURE() << "dbfread could not read " << path.toStdString() << ": " << py.readAllStandardError().toStdString();
            return {};
        }
        return QJsonDocument::fromJson(py.readAllStandardOutput()).object();
    }
    static QStringList strings(const QJsonValue &v)
    {
        QStringList out;
        // Null gets a visible mark, because toString() would make it look like an empty string.
        for (const QJsonValue &x : v.toArray())
            out << (x.isNull() ? QStringLiteral("<null>") : x.toString());
        return out;
    }
    QByteArray bytes(const QString &path)
    {
        QFile f(path);
        // A file that cannot be opened gives an empty array, so check the size or be sure the file
        // exists before indexing the result.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    kw::FormatSettings savedFormats;
    std::shared_ptr<TClientDataSet> clientData;
};

// Fills T with three rows of a table made at Level in File.
QString createTable(const QString &file, int level)
{
    // The script leaves T open on the third row, and callers rely on that: they append their own
    // statements and close or free T themselves. PRICE is set in the first row alone, so it stays
    // unset in the other two.
    return QStringLiteral(
               "T := TDbf.Create(nil);\n"
               "T.TableName := '%1'; T.TableLevel := %2;\n"
               "T.FieldDefs.Add('CODE', ftInteger, 0, False);\n"
               "T.FieldDefs.Add('NAME', ftString, 20, False);\n"
               "T.FieldDefs.Add('PRICE', ftFloat, 0, False);\n"
               "T.CreateTable; T.Open;\n"
               "T.Append; T.FieldByName('CODE').AsInteger := 1; T.FieldByName('NAME').AsString := 'Аспирин'; "
               "T.FieldByName('PRICE').AsFloat := 12.5; T.Post;\n"
               "T.Append; T.FieldByName('CODE').AsInteger := 2; T.FieldByName('NAME').AsString := 'Бинт'; T.Post;\n"
               "T.Append; T.FieldByName('CODE').AsInteger := 3; T.FieldByName('NAME').AsString := 'Вата'; T.Post;\n")
        .arg(file)
        .arg(level);
}

}  // namespace

TEST_F(DbfScriptTest, TablesAreCreatedAtTheAskedLevel)
{
    struct Case
    {
        int level;
        int version;  // the header's first byte
        // Null makes the test skip the outside reader for this level.
        const char *fields;  // as dbfread sees them (it reads no level-7 file)
    };
    // A level-4 table without memo fields has the version byte of level 3; its float field tells it apart.
    const Case cases[] = {{3, 0x03, "CODE:N NAME:C PRICE:N"}, {4, 0x03, "CODE:N NAME:C PRICE:F"}, {7, 0x04, nullptr}};
    // The new table object should answer "3 Вата 125": three fields, the name in the last row, and
    // the first price 12.5 times 10, rounded. The multiplication keeps the decimal separator out
    // of the comparison.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        const QString file = tmp.file(QStringLiteral("level%1.dbf").arg(c.level));
        EXPECT_EQ(body(createTable(file, c.level) + QStringLiteral("R := IntToStr(T.RecordCount); T.Close; T.Free;")),
                  QStringLiteral("3"));
        // The cast makes the byte unsigned; indexing is possible because the script above has just
        // written the file.
        EXPECT_EQ(quint8(bytes(file).at(0)), c.version);
        // Read back by a new table object.
        EXPECT_EQ(body(QStringLiteral("T := TDbf.Create(nil); T.TableName := '%1'; T.Open; T.Last;\n"
                                      "R := IntToStr(T.FieldCount) + ' ' + "
                                      "T.FieldByName('NAME').AsString; T.First; R := R + ' ' + IntToStr(Round(T.FieldByName('PRICE').AsFloat * 10)); T.Free;")
                           .arg(file)),
                  QStringLiteral("3 Вата 125"));
        if (!c.fields)
            continue;
        const QJsonObject t = read(file);
        EXPECT_EQ(strings(t.value(QStringLiteral("fields"))).join(u' '), QLatin1String(c.fields));
        const QJsonArray rows = t.value(QStringLiteral("rows")).toArray();
        // An ASSERT, since the lines below index rows 0 and 2.
        ASSERT_EQ(rows.size(), 3);
        EXPECT_EQ(rows[0].toArray()[1].toString(), QStringLiteral("Аспирин"));
        EXPECT_EQ(rows[2].toArray()[0].toString(), QStringLiteral("3"));
    }
}

TEST_F(DbfScriptTest, LanguageIdMarksTheFileAndGivesItsCodePage)
{
    struct Case
    {
        int id;
        int codePage;
        const char *encoding;
        // The name that T.LanguageStr must give for this id.
        const char *driver;
    };
    // 87 and 201 share code page 1251 but have different driver names, so the id has to be kept as
    // it is and cannot be worked out from the code page.
    const Case cases[] = {{38, 866, "cp866", "db866ru0"}, {87, 1251, "cp1251", "DBWINUS0"}, {201, 1251, "cp1251", "DBWINRU0"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        const QString file = tmp.file(QStringLiteral("lang%1.dbf").arg(c.id));
        // Set before the table exists: the new file carries the byte.
        EXPECT_EQ(body(QStringLiteral("T := TDbf.Create(nil); T.TableName := '%1'; T.TableLevel := 4;\n"
                                      "T.FieldDefs.Add('NAME', ftString, 10, False);\n"
                                      "T.LanguageID := %2; T.CreateTable; T.Open;\n"
                                      "T.Append; T.FieldByName('NAME').AsString := 'Йод'; T.Post; T.Close;\n"
                                      "R := IntToStr(T.LanguageID) + ' ' + IntToStr(T.CodePage) + ' ' + T.LanguageStr; T.Free;")
                           .arg(file)
                           .arg(c.id)),
                  QStringLiteral("%1 %2 %3").arg(c.id).arg(c.codePage).arg(QLatin1String(c.driver)));
        const QByteArray raw = bytes(file);
        // The language byte is at offset 29, so the file needs at least 30 bytes before it can be
        // read.
        ASSERT_GT(raw.size(), 29);
        // Without the cast 201 would read as -55 where char is signed, and the comparison would
        // fail.
        EXPECT_EQ(quint8(raw[29]), c.id);
        const QJsonObject t = read(file, c.encoding);
        EXPECT_EQ(t.value(QStringLiteral("language")).toInt(), c.id);
        // Decoded with the case's own encoding, so the text comes out right only if it was written
        // in the code page that the byte announces.
        EXPECT_EQ(t.value(QStringLiteral("rows")).toArray()[0].toArray()[0].toString(), QStringLiteral("Йод"));
    }
    // Changed on an existing (and open) table: the byte changes and the text still reads the same.
    const QString file = tmp.file(QStringLiteral("lang38.dbf"));
    // Reuses the file from the first pass of the loop, which was written in code page 866. Setting
    // the id to 87 must leave the table open, switch CodePage to 1251 and keep the field's text
    // readable in the same script.
    EXPECT_EQ(body(QStringLiteral("T := TDbf.Create(nil); T.TableName := '%1'; T.Open;\n"
                                  "T.LanguageID := 87; R := BoolToStr(T.Active, True) + ' ' + IntToStr(T.CodePage) + ' ' + "
                                  "T.FieldByName('NAME').AsString; T.Free;")
                       .arg(file)),
              QStringLiteral("True 1251 Йод"));
    EXPECT_EQ(quint8(bytes(file)[29]), 87);
    // Read as cp1251, the old 866 bytes would give other letters; getting the same word shows that
    // the stored text was converted along with the language byte.
    EXPECT_EQ(read(file, "cp1251").value(QStringLiteral("rows")).toArray()[0].toArray()[0].toString(), QStringLiteral("Йод"));
    // An unknown byte has no driver name; a property of nil reads empty.
    EXPECT_EQ(body(QStringLiteral("T := TDbf.Create(nil); T.TableName := '%1'; T.LanguageID := 250;\n"
                                  "R := '[' + T.LanguageStr + ']' + IntToStr(T.CodePage); T.Free; T := nil;\n"
                                  "R := R + VarToStr(T.LanguageID) + '.';")
                       .arg(tmp.file(QStringLiteral("none.dbf")))),
              QStringLiteral("[]0."));
}

TEST_F(DbfScriptTest, PackDropsDeletedRowsAndZapEmptiesLikeEmptyTable)
{
    const QString packed = tmp.file(QStringLiteral("pack.dbf"));
    // Row 2 is deleted and the closed table packed, leaving 2. The reopened table stands on row 1,
    // which is deleted and packed while T is open: T stays active with one row, "Вата". Together
    // this reads "2True1Вата". The count taken before the first pack is overwritten and not
    // checked.
    EXPECT_EQ(body(createTable(packed, 4) + QStringLiteral("T.First; T.Next; T.Delete; T.Close;\n"
                                                           "R := IntToStr(T.RecordCount);\n"
                                                           "T.PackTable; T.Open; R := IntToStr(T.RecordCount);\n"
                                                           "T.Delete; T.PackTable; R := R + BoolToStr(T.Active, True) + "
                                                           "IntToStr(T.RecordCount) + T.FieldByName('NAME').AsString; T.Free;")),
              QStringLiteral("2True1Вата"));
    const QByteArray raw = bytes(packed);
    // The row count starts at offset 4, low byte first; two bytes are enough here, 1 | 0 << 8 = 1.
    // This check proves the pack, because dbfread leaves rows that are merely marked as deleted
    // out of its records.
    EXPECT_EQ(quint8(raw[4]) | quint8(raw[5]) << 8, 1);  // the header counts live rows only
    EXPECT_EQ(read(packed).value(QStringLiteral("rows")).toArray().size(), 1);

    // Both names must behave alike, so one script serves both. It calls the method first on the
    // open table and again after Close, covering the two states; .arg() fills both %1 markers at
    // once and does not touch createTable()'s text.
    for (const char *how : {"Zap", "EmptyTable"}) {
        SCOPED_TRACE(how);
        const QString file = tmp.file(QStringLiteral("%1.dbf").arg(QLatin1String(how)));
        EXPECT_EQ(body(createTable(file, 4) + QStringLiteral("T.%1; R := IntToStr(T.RecordCount); T.Close; T.%1; T.Free;")
                                                  .arg(QLatin1String(how))),
                  QStringLiteral("0"));
        const QJsonObject t = read(file);
        EXPECT_EQ(t.value(QStringLiteral("rows")).toArray().size(), 0);
        // Emptying removes the rows but keeps the structure, so all three fields must still be
        // there.
        EXPECT_EQ(strings(t.value(QStringLiteral("fields"))).size(), 3);
    }
}

TEST_F(DbfScriptTest, CopyFromWritesAClientDataSetWithDatesAsDatesOrText)
{
    // From here on run() offers this dataset to the script as Source.
    clientData = std::make_shared<TClientDataSet>();
    clientData->FieldDefs.Add(QStringLiteral("ID"), ftInteger);
    clientData->FieldDefs.Add(QStringLiteral("NAME"), ftString, 30);
    clientData->FieldDefs.Add(QStringLiteral("MADE"), ftDateTime);
    clientData->CreateDataSet();
    clientData->Append();
    clientData->FieldByName(QStringLiteral("ID")).setAsInteger(5);
    clientData->FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Анальгин"));
    // The value carries a time as well, 07:08:09, so the cases can tell a field that keeps it from
    // a plain date field.
    clientData->FieldByName(QStringLiteral("MADE"))
        .setAsDateTime(kw::TDateTime::encodeDate(2024, 2, 29) + kw::TDateTime::encodeTime(7, 8, 9));
    clientData->Post();
    clientData->Append();
    // The second row has nothing but an ID; its empty MADE shows how a missing date is copied.
    clientData->FieldByName(QStringLiteral("ID")).setAsInteger(6);
    clientData->Post();
    // Puts the cursor on row 1, the position the script checks after the copy.
    clientData->First();
    struct Case
    {
        const char *name;
        bool asText;
        int level;
        const char *type;
        // How the date must begin when read by dbfread; null stands for the program's own
        // date-time text, worked out in the loop.
        const char *made;
    };
    const Case cases[] = {{"dates", false, 4, "D", "2024-02-29"},
                          {"text", true, 3, "C", nullptr},
                          {"text at level 7", true, 7, "C", nullptr},
                          {"date-times at level 7", false, 7, "@", nullptr},
                          {"FoxPro", true, 25, "C", nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The flag prints as 0 or 1, so the two level-7 cases get separate files, copy71.dbf and
        // copy70.dbf, and do not overwrite each other.
        const QString file = tmp.file(QStringLiteral("copy%1%2.dbf").arg(c.level).arg(c.asText));
        // "False1" joins two facts: CopyFrom leaves T closed, and Source is on row 1 again
        // although the copy had to go through both rows.
        EXPECT_EQ(body(QStringLiteral("T := TDbf.Create(nil);\n"
                                      "T.CopyFrom(Source, '%1', %2, %3);\n"
                                      "R := BoolToStr(T.Active, True) + IntToStr(Source.RecNo); T.Free;")
                           .arg(file, QLatin1String(c.asText ? "True" : "False"))
                           .arg(c.level)),
                  QStringLiteral("False1"));
        // Dates written as text, and date-times read back as text, follow the
        // program's format as the script host's settings leave it.
        const QString made = c.made ? QString::fromLatin1(c.made)
                                    : kw::dateTimeToStr(kw::TDateTime::encodeDate(2024, 2, 29)
                                                        + kw::TDateTime::encodeTime(7, 8, 9));
        // For the text case the script gives "2 Анальгин", the date-time text, then True because
        // MADE is a string field, and True because MADE is null in the second row. The date-time
        // case differs only in the first flag, which is False.
        if (c.level == 7) {
            // dbfread reads no level-7 file: the table object reads it back.
            EXPECT_EQ(body(QStringLiteral("T := TDbf.Create(nil); T.TableName := '%1'; T.Open;\n"
                                          "R := IntToStr(T.RecordCount) + ' ' + T.FieldByName('NAME').AsString + ' ' + "
                                          "T.FieldByName('MADE').AsString + ' ' + BoolToStr(T.FieldByName('MADE').DataType = ftString, True);"
                                          " T.Next; R := R + ' ' + BoolToStr(T.FieldByName('MADE').IsNull, True); T.Free;")
                               .arg(file)),
                      QStringLiteral("2 Анальгин %1 %2 True").arg(made, QLatin1String(c.asText ? "True" : "False")));
            continue;
        }
        const QJsonObject t = read(file);
        const QStringList fields = strings(t.value(QStringLiteral("fields")));
        // A FoxPro table also carries its null flags (a system field other readers list too).
        ASSERT_EQ(fields.size(), c.level == 25 ? 4 : 3);
        // The system field comes last, so the three copied fields keep the same positions as at
        // the other levels.
        if (c.level == 25) {
            EXPECT_EQ(fields[3], QStringLiteral("_NullFlags:0"));
        }
        EXPECT_EQ(fields[2], QStringLiteral("MADE:%1").arg(QLatin1String(c.type)));
        const QJsonArray rows = t.value(QStringLiteral("rows")).toArray();
        ASSERT_EQ(rows.size(), 2);
        EXPECT_EQ(rows[0].toArray()[1].toString(), QStringLiteral("Анальгин"));
        // Just the beginning is compared, so whatever follows the expected text in the field does
        // not matter.
        EXPECT_TRUE(rows[0].toArray()[2].toString().startsWith(made))
            << rows[0].toArray()[2].toString().toStdString();
    }
}

TEST_F(DbfScriptTest, FaultsReachTheScriptAndChangeNothing)
{
    const QString damaged = tmp.file(QStringLiteral("damaged.dbf"));
    {
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The four bytes from offset 4, the row count, say 2147483647 in a file of 48 bytes, so
        // the header cannot be true.
        f.write(QByteArray("\x03\x7c\x01\x01\xff\xff\xff\x7f", 8) + QByteArray(40, 'x'));
    }
    // Taken after the block above has closed the file, so that all written bytes are on disk.
    const QByteArray before = bytes(damaged);
    // A separate script for each operation, as the first error ends a run. Three of the four would
    // write to the file, and the damaged header has to stop them beforehand.
    for (const char *call : {"T.Open", "T.PackTable", "T.Zap", "T.LanguageID := 87"}) {
        SCOPED_TRACE(call);
        const QString result = body(QStringLiteral("T := TDbf.Create(nil); T.TableName := '%1'; %2; R := 'ok';")
                                        .arg(damaged, QLatin1String(call)));
        EXPECT_TRUE(result.startsWith(QStringLiteral("Error: "))) << result.toStdString();
        EXPECT_TRUE(result.contains(QStringLiteral("damaged"), Qt::CaseInsensitive)) << result.toStdString();
        // Compared inside the loop, so a change is blamed on the operation that made it and the
        // next one starts from the same bytes.
        EXPECT_EQ(bytes(damaged), before);
    }
    const QString open = tmp.file(QStringLiteral("open.dbf"));
    // createTable() leaves T open, so this second CreateTable would wipe a table in use. It must
    // be refused, and the three rows must still be readable afterwards.
    const QString result = body(createTable(open, 4) + QStringLiteral("T.CreateTable; R := 'ok';"));
    EXPECT_TRUE(result.startsWith(QStringLiteral("Error: Нельзя создать открытую таблицу"))) << result.toStdString();
    EXPECT_EQ(read(open).value(QStringLiteral("rows")).toArray().size(), 3);
    // T is open and is both the source and the target here. The refusal has to come before the
    // output file is created, which the last check confirms.
    const QString copied = body(createTable(tmp.file(QStringLiteral("busy.dbf")), 4) +
                                QStringLiteral("T.CopyFrom(T, '%1', False, 4);").arg(tmp.file(QStringLiteral("other.dbf"))));
    EXPECT_TRUE(copied.startsWith(QStringLiteral("Error: "))) << copied.toStdString();
    EXPECT_FALSE(QFile::exists(tmp.file(QStringLiteral("other.dbf"))));
}

TEST_F(DbfScriptTest, OtherDialectsMakeTables)
{
    // One file passes through all three scripts, so their order matters: C++Script creates it with
    // one row, JScript empties it, and BasicScript changes its language to 87, giving code page
    // 1251.
    const QString file = tmp.file(QStringLiteral("dialects.dbf"));
    EXPECT_EQ(run(QStringLiteral("variant R; TDbf T;\n{\n  T = new TDbf(nil); T.TableName = \"%1\"; T.TableLevel = 3;\n"
                                 "  T.FieldDefs.Add(\"A\", ftString, 5, false); T.CreateTable; T.Open;\n"
                                 "  T.Append; T.FieldByName(\"A\").AsString = \"x\"; T.Post; R = T.RecordCount; T.Close;\n}")
                      .arg(file),
                  QStringLiteral("C++Script")),
              QStringLiteral("1"));
    EXPECT_EQ(run(QStringLiteral("var R, T;\nT = new TDbf(nil); T.TableName = \"%1\"; T.Open; T.Zap; R = T.RecordCount;").arg(file),
                  QStringLiteral("JScript")),
              QStringLiteral("0"));
    EXPECT_EQ(run(QStringLiteral("dim R, T\nT = new TDbf(nil)\nT.TableName = \"%1\"\nT.LanguageID = 87\nR = T.CodePage").arg(file),
                  QStringLiteral("BasicScript")),
              QStringLiteral("1251"));
}

TEST_F(DbfScriptTest, TheTablesFieldDefsAnswerWhenAnotherModuleRegisteredTFieldDefs)
{
    // Works on a bare TfsScript, not through run(), because the competing class has to be
    // registered before the DBF module is added.
    TfsScript s;
    TfsClassVariable *other = s.AddClass(QStringLiteral("TFieldDefs"), QStringLiteral("TPersistent"));
    // This Add has the parameters the script will use but throws when called, so a call that ends
    // up here cannot pass unnoticed.
    other->AddMethod(QStringLiteral("procedure Add(const Name: string; DataType: Integer; Size: Integer = 0; Required: Boolean = False)"),
                     TfsCallMethodNewEvent([](kw::VariantObject *, TfsClassVariable *, const QString &, TfsMethodHelper &) -> Variant {
                         throw kw::script::ScriptError(QStringLiteral("the other module's Add"));
                     }));
    // The type names are taken as well. The script below uses ftString, which this short list
    // contains.
    s.AddEnum(QStringLiteral("TFieldType"), QStringLiteral("ftUnknown, ftString"));
    const auto module = CreateDBFModule(&s);
    // The module must leave the earlier registration in place; the TDbf table's own FieldDefs
    // still have to answer to Add, Count and IndexOf.
    EXPECT_EQ(s.FindClass(QStringLiteral("TFieldDefs")), other);
    const QString file = tmp.file(QStringLiteral("shared.dbf"));
    s.Lines = (QStringLiteral("var R: Variant; T: TDbf;\nbegin\nT := TDbf.Create(nil); T.TableName := '%1'; T.TableLevel := 4;\n"
                              "T.FieldDefs.Add('NAME', ftString, 12, False); T.CreateTable;\n"
                              "R := IntToStr(T.FieldDefs.Count) + IntToStr(T.FieldDefs.IndexOf('name')); T.Free;\nend.")
                   .arg(file)
                   .split(u'\n'));
    // Compile and Run are ASSERTs because R means nothing unless both succeed.
    ASSERT_TRUE(s.Compile()) << s.ErrorMsg.toStdString();
    ASSERT_TRUE(s.Run()) << s.ErrorMsg.toStdString();
    // Two results side by side, not the number ten: Count is 1 and IndexOf is 0. The lookup uses
    // 'name' for a field added as 'NAME', so it ignores case.
    EXPECT_EQ(s.GetVariable(QStringLiteral("R")).toString(), QStringLiteral("10"));
    // Confirms that the definition reached the file, not just the object in memory.
    EXPECT_EQ(strings(read(file).value(QStringLiteral("fields"))), QStringList{QStringLiteral("NAME:C")});
}
