// Firebird from scripts: the one-call query functions, query, field and transaction
// objects, a script's own database and dataset, run through the program's host against
// the data module over a private test database.
#include "scripting/FastScriptUnit.h"
#include "scripting/FsFibRTTIAdv.h"
#include "ScriptRunResult.h"

#include "app/LoginUnit.h"
#include "app/UserProgramUnit.h"
#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/SettingsFolderUnit.h"
#include "platform/rtl/FormatSettings.h"
#include "support/PortableProgram.h"
#include "support/FbSql.h"
#include "support/FbTestDatabase.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using kw::Variant;

const QStringList kWords = {QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
                            QStringLiteral("read_committed")};

class FibScriptTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        savedFormats = kw::FormatSettings::global();
        SetProgramFileNameForSettings(kw::test::portableProgram(tmp.file(QStringLiteral("prog"))));
        FreeAppIniFile();
        FBUserProgram() = TFBUserProgram();
        base = std::make_unique<kw::test::TestDatabase>(tmp);
        {
            auto db = base->connect();
            kw::test::execSql(*db, kWords,
                              QStringLiteral("create table SCRIPT_ROWS (ID integer not null primary key, NAME varchar(40), "
                                             "QTY integer check (QTY >= 0), T time, TS timestamp, DATA blob sub_type 0)"));
        }
        TFBUserProgram &u = FBUserProgram();
        u.UserName = QStringLiteral("SYSDBA");
        u.DatabaseName = base->path();
        u.Logged = true;
        TDMHooks::SetDatabaseConnectParams = [](TFIBDatabase *db) { kw::detail::FillConnectParams(db); };
        TDMHooks::ErrorBox = [](const QString &) {};
        dm = std::make_unique<TDM>();
        base->configure(*dm->DB);
        dm->DB->open();
        InstallScriptHost();
    }
    void TearDown() override
    {
        dm.reset();
        TDMHooks::SetDatabaseConnectParams = {};
        TDMHooks::CheckDatabaseSchema = {};
        TDMHooks::ErrorBox = {};
        FBUserProgram() = TFBUserProgram();
        FreeAppIniFile();
        SetProgramFileNameForSettings(QString());
        kw::FormatSettings::setGlobal(savedFormats);
    }
    // Runs a program and gives its variable R ("Error: <message>" when the run fails).
    QString run(const QString &program, const QString &dialect = QStringLiteral("PascalScript"))
    {
        TMyFastScript s;
        s.SyntaxType = dialect;
        // What a second connection sees at this moment of the script.
        s.AddMethod(QStringLiteral("function SeenRows: Integer"),
                    TfsCallMethodNewEvent([this](kw::VariantObject *, TfsClassVariable *, const QString &,
                                                 TfsMethodHelper &) { return Variant(qint32(seenRows())); }));
        return kw::test::runForR(s, program);
    }
    QString body(const QString &statements, const QString &vars = QString())
    {
        return run(QStringLiteral("var R, V: Variant; %1\nbegin\n%2\nend.").arg(vars, statements));
    }
    qint64 seenRows()
    {
        auto db = base->connect();
        return kw::test::firstValue(*db, kWords, QStringLiteral("select count(*) from SCRIPT_ROWS")).toInt64();
    }
    void addRows()
    {
        auto db = base->connect();
        const char *names[] = {"альфа", "бета", "гамма"};
        for (int i = 0; i < 3; ++i)
            kw::test::execSql(*db, kWords,
                              QStringLiteral("insert into SCRIPT_ROWS (ID, NAME, QTY, TS) values (?, ?, ?, ?)"),
                              {Variant(qint32(i + 1)), Variant(QString::fromUtf8(names[i])), Variant(qint32(10 * (i + 1))),
                               Variant(kw::TDateTime(kw::TDateTime::encodeDate(2024, 3, i + 1) + kw::TDateTime::encodeTime(13, 45, 30)))});
    }

    kw::FormatSettings savedFormats;
    std::unique_ptr<kw::test::TestDatabase> base;
    std::unique_ptr<TDM> dm;
};

}  // namespace

TEST_F(FibScriptTest, OneCallFunctionsTakeAnArrayOrNoParameters)
{
    addRows();
    const QString users = dm->QueryValue(QStringLiteral("select count(*) from DB_USER")).toString();
    struct Case
    {
        const char *name;
        const char *statements;
        QString result;
    };
    const Case cases[] = {
        {"0 for the list runs without parameters",
         "R := FIBQueryValue('select count(*) from DB_USER', 0, MainReadTransaction);", users},
        {"a single value is no list either",
         "R := FIBQueryValue('select count(*) from DB_USER', 5, MainReadTransaction);", users},
        {"parameters from VarArrayOf",
         "R := FIBQueryValue('select NAME from SCRIPT_ROWS where ID = ? and QTY = ?', VarArrayOf([2, 20]), "
         "MainReadTransaction);",
         QStringLiteral("бета")},
        {"no rows give an empty row",
         "V := FIBQueryValues('select ID, NAME from SCRIPT_ROWS where ID < 0', [], MainReadTransaction); "
         "R := IntToStr(VarArrayHighBound(V, 1));",
         QStringLiteral("-1")},
        {"the first row",
         "V := FIBQueryValues('select ID, NAME from SCRIPT_ROWS order by ID', [], MainReadTransaction); "
         "R := IntToStr(VarArrayHighBound(V, 1)) + ':' + V[1];",
         QStringLiteral("1:альфа")},
        {"the first field of every row",
         "V := FIBQueryValuesRows('select NAME from SCRIPT_ROWS where ID > ? order by ID', [1], MainReadTransaction); "
         "R := IntToStr(VarArrayHighBound(V, 1)) + ':' + V[0] + ',' + V[1];",
         QStringLiteral("1:бета,гамма")},
        {"no rows give an empty column",
         "V := FIBQueryValuesRows('select NAME from SCRIPT_ROWS where ID < 0', [], MainReadTransaction); "
         "R := IntToStr(VarArrayHighBound(V, 1));",
         QStringLiteral("-1")},
        {"columns by rows",
         "V := FIBQueryValues2D('select ID, NAME from SCRIPT_ROWS order by ID', [], MainReadTransaction); "
         "R := IntToStr(VarArrayHighBound(V, 1)) + 'x' + IntToStr(VarArrayHighBound(V, 2)) + ':' + V[1, 2];",
         QStringLiteral("1x2:гамма")},
        {"no rows give an empty table",
         "V := FIBQueryValues2D('select ID, NAME from SCRIPT_ROWS where ID < 0', [], MainReadTransaction); "
         "R := IntToStr(VarArrayHighBound(V, 1));",
         QStringLiteral("-1")},
        {"into a client dataset",
         "C := TClientDataset.Create(nil); "
         "FIBReadQuery(C, 'select ID, NAME from SCRIPT_ROWS where QTY >= ? order by ID', [20], MainReadTransaction); "
         "C.First; R := IntToStr(C.RecordCount) + ':' + C.FieldByName('NAME').AsString; C.Free;",
         QStringLiteral("2:бета")},
        {"an SQL error reaches the script with the engine's text",
         "R := FIBQueryValue('select nothing from nowhere', [], MainReadTransaction);", QStringLiteral("Error: ")},
        {"another object for the transaction",
         "R := FIBQueryValue('select 1 from rdb$database', [], TStringList.Create);",
         QStringLiteral("Error: Invalid class typecast")},
        {"no transaction", "R := FIBQueryValue('select 1 from rdb$database', [], nil);",
         QStringLiteral("Error: Не указана транзакция")},
        {"another object for the database", "R := FibExecSQL('select 1 from rdb$database', [], MainReadTransaction);",
         QStringLiteral("Error: Invalid class typecast")},
        {"the report designer's database is not there yet",
         "R := FibExecSQLFRX('select 1 from rdb$database', [], nil);", QStringLiteral("Error: ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString result = body(QString::fromUtf8(c.statements), QStringLiteral("C: TClientDataset;"));
        if (c.result == QLatin1String("Error: "))
            EXPECT_TRUE(result.startsWith(c.result)) << result.toStdString();
        else
            EXPECT_EQ(result, c.result);
    }
    EXPECT_TRUE(body(QStringLiteral("R := FIBQueryValue('select nothing from nowhere', [], MainReadTransaction);"))
                    .contains(QStringLiteral("NOWHERE")));
    const QString frx = body(QStringLiteral("R := FibExecSQLFRX('select 1 from rdb$database', [], nil);"));
    EXPECT_TRUE(frx.contains(QStringLiteral("нет базы данных документов отчетов"))) << frx.toStdString();
    EXPECT_FALSE(frx.contains(QStringLiteral("Печатные формы")));
}

TEST_F(FibScriptTest, FibExecSQLCommitsItsOwnTransactionOrLeavesNothing)
{
    EXPECT_EQ(body(QStringLiteral("FibExecSQL('insert into SCRIPT_ROWS (ID, QTY) values (?, ?)', [1, 5], MainFibDatabase); "
                                  "R := SeenRows;")),
              QStringLiteral("1"));
    // The first insert of the block is undone with the failing second one.
    const QString failed = body(QStringLiteral(
        "FibExecSQL('execute block as begin insert into SCRIPT_ROWS (ID, QTY) values (2, 1); "
        "insert into SCRIPT_ROWS (ID, QTY) values (3, -1); end', [], MainFibDatabase);"));
    EXPECT_TRUE(failed.startsWith(QStringLiteral("Error: "))) << failed.toStdString();
    EXPECT_EQ(seenRows(), 1);
    EXPECT_EQ(dm->QueryValue(QStringLiteral("select count(*) from SCRIPT_ROWS where ID = 2")).toInt(), 0);
}

TEST_F(FibScriptTest, AStartedTransactionShowsItsRowsOnlyAfterCommit)
{
    // A transaction of the script's own, started by the script: the function leaves it open.
    EXPECT_EQ(body(QStringLiteral("T := TpFIBTransaction.Create(nil); T.DefaultDatabase := MainFibDatabase;\n"
                                  "T.StartTransaction;\n"
                                  "FibExecSQLTr('insert into SCRIPT_ROWS (ID, QTY) values (?, ?)', [7, 1], T);\n"
                                  "R := IntToStr(SeenRows) + ' ' + BoolToStr(T.InTransaction, True);\n"
                                  "T.Commit; R := R + ' ' + IntToStr(SeenRows); T.Free;"),
                   QStringLiteral("T: TpFIBTransaction;")),
              QStringLiteral("0 True 1"));
    // An inactive transaction is started and committed by the function itself.
    EXPECT_EQ(body(QStringLiteral("FibExecSQLTr('insert into SCRIPT_ROWS (ID, QTY) values (?, ?)', [8, 1], MainWriteTransaction);\n"
                                  "R := IntToStr(SeenRows) + ' ' + BoolToStr(MainWriteTransaction.InTransaction, True);")),
              QStringLiteral("2 False"));
    // A script's rollback leaves nothing.
    EXPECT_EQ(body(QStringLiteral("MainWriteTransaction.StartTransaction;\n"
                                  "FibExecSQLTr('insert into SCRIPT_ROWS (ID, QTY) values (?, ?)', [9, 1], MainWriteTransaction);\n"
                                  "MainWriteTransaction.RollbackRetaining; MainWriteTransaction.Rollback; R := SeenRows;")),
              QStringLiteral("2"));
}

TEST_F(FibScriptTest, AQueryWalksItsRowsThroughFieldsAndParameters)
{
    addRows();
    const QString program = QStringLiteral(
        "var R: Variant; Q: TFIBQuery;\n"
        "begin\n"
        "  Q := TFIBQuery.Create(nil);\n"
        "  Q.Database := MainFibDatabase; Q.Transaction := MainReadTransaction;\n"
        "  if not MainReadTransaction.InTransaction then MainReadTransaction.StartTransaction;\n"
        "  Q.SQL.Text := 'select ID, NAME from SCRIPT_ROWS where ID >= :MINID order by ID';\n"
        "  Q.ParamByName('MINID').AsInteger := 2;\n"
        "  Q.ExecQuery;\n"
        "  R := IntToStr(Q.FieldCount) + IntToStr(Q.ParamCount) + BoolToStr(Q.Bof, True) + ':';\n"
        "  while not Q.Eof do begin\n"
        "    R := R + Q.FieldByName('name').AsString + ';';\n"
        "    Q.Next;\n"
        "  end;\n"
        "  R := R + BoolToStr(Q.FindField('NOPE') = nil, True) + BoolToStr(Q.FindParam('NOPE') = nil, True);\n"
        "  try\n"
        "    Q.FieldByName('NOPE');\n"
        "  except\n"
        "    R := R + '|' + ExceptionMessage;\n"
        "  end;\n"
        "  try\n"
        "    Q.ParamByName('NOPE');\n"
        "  except\n"
        "    R := R + '|' + ExceptionMessage;\n"
        "  end;\n"
        "  Q.Close;\n"
        "  Q.GoToFirstRecordOnExecute := False;\n"
        "  Q.ExecQuery; R := R + '|' + BoolToStr(Q.Eof, True);\n"
        "  Q.Next; R := R + Q.FieldByName('ID').AsString;\n"
        "  Q.Free;\n"
        "end.");
    EXPECT_EQ(run(program), QStringLiteral("21True:бета;гамма;TrueTrue|Поле NOPE не найдено|Параметр NOPE не найден|False2"));
}

TEST_F(FibScriptTest, FieldsReadAndWriteTheirTypes)
{
    addRows();
    const QString blob = tmp.file(QStringLiteral("in.bin"));
    QByteArray bytes;
    for (int i = 0; i < 70000; ++i)
        bytes.append(char(i * 7 % 256));
    {
        QFile f(blob);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    const QString out = tmp.file(QStringLiteral("out.bin"));
    const QString program = QStringLiteral(
        "var R: Variant; Q: TFIBQuery; T: TpFIBTransaction; D: TDateTime;\n"
        "begin\n"
        "  T := TpFIBTransaction.Create(nil); T.DefaultDatabase := MainFibDatabase; T.StartTransaction;\n"
        "  Q := TFIBQuery.Create(nil); Q.Transaction := T;\n"
        "  Q.SQL.Text := 'select TS, NAME from SCRIPT_ROWS where ID = 1'; Q.ExecQuery;\n"
        "  D := Q.FieldByName('TS').AsTime;\n"
        "  R := FormatDateTime('yyyy-mm-dd hh:nn:ss', D);\n"
        "  R := R + ' ' + IntToStr(Q.FieldByName('NAME').SQLType) + ' ' + IntToStr(Q.FieldByName('NAME').ServerSQLType);\n"
        "  R := R + ' ' + Q.FieldByName('NAME').RelationName + '.' + Q.FieldByName('NAME').SqlName;\n"
        "  R := R + ' ' + BoolToStr(Q.FieldByName('TS').IsDateTimeType(Q.FieldByName('TS').SQLType), True);\n"
        "  Q.Close;\n"
        "  Q.SQL.Text := 'update SCRIPT_ROWS set T = :T, QTY = :QTY, NAME = :NAME, DATA = :DATA where ID = 2';\n"
        "  Q.ParamByName('T').AsTime := EncodeDate(2030, 1, 2) + EncodeTime(8, 9, 10, 0);\n"
        "  Q.ParamByName('QTY').AsInteger := 5;\n"
        "  Q.ParamByName('QTY').IsNull := True;\n"
        "  R := R + ' ' + VarToStr(Q.ParamByName('QTY').OldValue);\n"
        "  Q.ParamByName('NAME').AsString := 'новое';\n"
        "  Q.ParamByName('DATA').LoadFromFile('%1');\n"
        "  Q.ExecQuery; Q.Close;\n"
        "  Q.SQL.Text := 'select T, QTY, DATA from SCRIPT_ROWS where ID = 2'; Q.ExecQuery;\n"
        "  R := R + ' ' + FormatDateTime('yyyy hh:nn:ss', Q.FieldByName('T').AsDateTime);\n"
        "  R := R + ' ' + BoolToStr(Q.FieldByName('QTY').IsNull, True);\n"
        "  R := R + ' ' + BoolToStr(Q.FieldByName('DATA').IsBlob, True);\n"
        "  Q.FieldByName('DATA').SaveToFileStream('%2');\n"
        "  T.Commit; Q.Free; T.Free;\n"
        "end.")
                                .arg(blob, out);
    EXPECT_EQ(run(program),
              QStringLiteral("2024-03-01 13:45:30 448 449 SCRIPT_ROWS.NAME True 5 1899 08:09:10 True True"));
    QFile back(out);
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_TRUE(back.readAll() == bytes);
    // What the script wrote is in the database.
    EXPECT_EQ(dm->QueryValue(QStringLiteral("select NAME from SCRIPT_ROWS where ID = 2")).toString(), QStringLiteral("новое"));
    EXPECT_TRUE(dm->QueryValue(QStringLiteral("select QTY from SCRIPT_ROWS where ID = 2")).isNull());
}

TEST_F(FibScriptTest, TransactionsHaveTheirOwnNumbersAndNeedALiveDatabase)
{
    EXPECT_EQ(body(QStringLiteral("A := TpFIBTransaction.Create(nil); A.DefaultDatabase := MainFibDatabase;\n"
                                  "B := TpFIBTransaction.Create(nil); B.DefaultDatabase := MainFibDatabase;\n"
                                  "R := IntToStr(A.TransactionID);\n"
                                  "A.StartTransaction; B.StartTransaction;\n"
                                  "R := R + BoolToStr((A.TransactionID > 0) and (A.TransactionID <> B.TransactionID), True);\n"
                                  "A.CommitRetaining; R := R + BoolToStr(A.InTransaction, True);\n"
                                  "A.Commit; B.Rollback;"),
                   QStringLiteral("A, B: TpFIBTransaction;")),
              QStringLiteral("0TrueTrue"));
    const QString closed = body(QStringLiteral("D := TpFIBDatabase.Create(nil); A := TpFIBTransaction.Create(nil);\n"
                                               "A.DefaultDatabase := D; A.StartTransaction;"),
                                QStringLiteral("A: TpFIBTransaction; D: TpFIBDatabase;"));
    EXPECT_EQ(closed, QStringLiteral("Error: Нет подключения к базе данных"));
    // A database closed under an open query: the next row and the commit raise, nothing crashes.
    EXPECT_EQ(body(QStringLiteral("D := TpFIBDatabase.Create(nil); D.DBName := '%1'; D.ConnectParams.UserName := 'SYSDBA';\n"
                                  "D.Connected := True;\n"
                                  "A := TpFIBTransaction.Create(nil); A.DefaultDatabase := D; A.StartTransaction;\n"
                                  "Q := TFIBQuery.Create(nil); Q.Transaction := A; Q.SQL.Text := 'select NAME from DB_USER';\n"
                                  "Q.ExecQuery; D.Connected := False; R := '';\n"
                                  "try Q.Next; except R := ExceptionMessage; end;\n"
                                  "try A.Commit; except R := R + '|' + ExceptionMessage; end;\n"
                                  "Q.Free; A.Free; D.Free;")
                       .arg(base->path()),
                   QStringLiteral("A: TpFIBTransaction; D: TpFIBDatabase; Q: TFIBQuery;")),
              QStringLiteral("Нет подключения к базе данных|Транзакция не активна"));
    EXPECT_EQ(body(QStringLiteral("A := TpFIBTransaction.Create(nil); A.DefaultDatabase := TStringList.Create;"),
                   QStringLiteral("A: TpFIBTransaction;")),
              QStringLiteral("Error: Invalid class typecast"));
}

TEST_F(FibScriptTest, AScriptOpensItsOwnDatabaseAndPostsThroughADataSet)
{
    addRows();
    const QString program = QStringLiteral(
        "var R: Variant; D: TpFIBDatabase; T: TpFIBTransaction; S: TpFIBDataSet;\n"
        "begin\n"
        "  D := TpFIBDatabase.Create(nil);\n"
        "  D.DBName := '%1';\n"
        "  D.ConnectParams.UserName := 'SYSDBA';\n"
        "  D.ConnectParams.Password := 'секрет';\n"
        "  D.ConnectParams.CharSet := 'UTF8';\n"
        "  D.SQLDialect := 3;\n"
        "  D.Connected := True;\n"
        "  R := BoolToStr(D.Connected, True) + '[' + D.ConnectParams.Password + ']' + D.ConnectParams.UserName;\n"
        "  T := TpFIBTransaction.Create(nil); T.DefaultDatabase := D;\n"
        "  T.TRParams.Text := 'write' + #13#10 + 'nowait' + #13#10 + 'rec_version' + #13#10 + 'read_committed';\n"
        "  S := TpFIBDataSet.Create(nil);\n"
        "  S.Database := D; S.Transaction := T; S.AutoCommit := True;\n"
        "  S.AutoUpdateOptions.UpdateTableName := 'SCRIPT_ROWS';\n"
        "  S.SelectSQL.Text := 'select ID, NAME, QTY from SCRIPT_ROWS order by ID';\n"
        "  S.Open;\n"
        "  R := R + ' ' + IntToStr(S.RecordCount) + S.FieldByName('NAME').AsString;\n"
        "  S.Append; S.FieldByName('ID').AsInteger := 40; S.FieldByName('NAME').AsString := 'дельта';\n"
        "  S.FieldByName('QTY').AsInteger := 4; S.Post;\n"
        "  R := R + ' ' + IntToStr(SeenRows);\n"
        "  S.Close; T.Free; D.Connected := False; R := R + BoolToStr(D.Connected, True);\n"
        "  S.Free; D.Free;\n"
        "end.")
                                .arg(base->path());
    EXPECT_EQ(run(program), QStringLiteral("True[]SYSDBA 3альфа 4False"));
    EXPECT_EQ(dm->QueryValue(QStringLiteral("select NAME from SCRIPT_ROWS where ID = 40")).toString(),
              QStringLiteral("дельта"));
}

TEST_F(FibScriptTest, KnownClassesKeepTheirRecordsAndGainTheMembers)
{
    TfsScript s;
    TfsClassVariable *db = s.AddClass(QStringLiteral("TFIBDatabase"), QStringLiteral("TComponent"));
    TfsClassVariable *tr = s.AddClass(QStringLiteral("TFIBTransaction"), QStringLiteral("TComponent"));
    tr->AddMethod(QStringLiteral("procedure Commit"),
                  TfsCallMethodNewEvent([](kw::VariantObject *, TfsClassVariable *, const QString &, TfsMethodHelper &) {
                      return Variant(QStringLiteral("own"));
                  }));
    const auto module = CreateFibRTTIAdvModule(&s);
    EXPECT_EQ(s.FindClass(QStringLiteral("TFIBDatabase")), db);
    EXPECT_EQ(db->Find(QStringLiteral("DBName")), nullptr);
    EXPECT_EQ(s.FindClass(QStringLiteral("TFIBTransaction")), tr);
    for (const char *m : {"StartTransaction", "CommitRetaining", "Rollback", "RollbackRetaining", "InTransaction",
                          "TransactionID"})
        EXPECT_NE(tr->Find(QString::fromLatin1(m)), nullptr) << m;
    // The first definition of a name stays.
    EXPECT_EQ(tr->Find(QStringLiteral("Commit")), tr->Members.front().get());
    // The p-classes stand on the known records.
    TfsClassVariable *pdb = s.FindClass(QStringLiteral("TpFIBDatabase"));
    ASSERT_NE(pdb, nullptr);
    EXPECT_TRUE(pdb->InheritsFrom(db));
    EXPECT_NE(pdb->Find(QStringLiteral("ConnectParams")), nullptr);
    EXPECT_NE(s.Find(QStringLiteral("FibExecSQLFRX")).method, nullptr);
    EXPECT_EQ(s.Find(QStringLiteral("FIBQueryValues2D")).method->category, QStringLiteral("FIBPlus(Dovral)"));
    for (const char *name : {"TUpdateKinds", "TpFIBDsOptions", "TTransactionKind", "tkUpdateTransaction", "TSQLs",
                             "TFIBXSQLVAR", "TpFibQuery", "TpFIBDataset"})
        EXPECT_NE(s.Find(QString::fromLatin1(name)).kind, TfsItem::None) << name;
}

TEST_F(FibScriptTest, OtherDialectsQueryTheDatabase)
{
    addRows();
    EXPECT_EQ(run(QStringLiteral("variant R;\n{\n  R = FIBQueryValue(\"select NAME from SCRIPT_ROWS where ID = ?\", "
                                 "[3], MainReadTransaction);\n}"),
                  QStringLiteral("C++Script")),
              QStringLiteral("гамма"));
    EXPECT_EQ(run(QStringLiteral("var R;\nR = FIBQueryValue(\"select count(*) from SCRIPT_ROWS\", 0, MainReadTransaction);"),
                  QStringLiteral("JScript")),
              QStringLiteral("3"));
    EXPECT_EQ(run(QStringLiteral("dim R, V\nV = FIBQueryValuesRows(\"select ID from SCRIPT_ROWS order by ID\", 0, "
                                 "MainReadTransaction)\nR = VarArrayHighBound(V, 1)"),
                  QStringLiteral("BasicScript")),
              QStringLiteral("2"));
}

TEST_F(FibScriptTest, MacrosStreamsAndNilObjects)
{
    addRows();
    const QString program = QStringLiteral(
        "var R: Variant; Q: TFIBQuery; M: TMemoryStream; N: TFIBQuery;\n"
        "begin\n"
        "  if not MainReadTransaction.InTransaction then MainReadTransaction.StartTransaction;\n"
        "  Q := TpFIBQuery.Create(nil); Q.Transaction := MainReadTransaction;\n"
        "  Q.SQL.Add('select count(*) from SCRIPT_ROWS');\n"
        "  Q.SQL.Add('where @@COND%1=1@');\n"
        "  R := BoolToStr(Q.ParamByName('COND').IsDefMacroValue, True);\n"
        "  Q.ParamByName('COND').AsString := 'ID >= 2';\n"
        "  Q.ExecQuery; R := R + ' ' + Q.FieldByName('COUNT').AsString;\n"
        "  R := R + BoolToStr(Q.ParamByName('COND').IsDefMacroValue, True);\n"
        "  Q.ParamByName('COND').SetDefMacroValue;\n"
        "  Q.Close; Q.ExecQuery; R := R + ' ' + Q.FieldByName('COUNT').AsString;\n"
        "  Q.Close;\n"
        "  Q.SQL.Text := 'select NAME from SCRIPT_ROWS where ID = ?';\n"
        "  try Q.ParamByName('NAME'); except R := R + ' ' + ExceptionMessage; end;\n"
        "end.");
    // A parameter "?" has no name: ParamByName of a column name raises.
    EXPECT_EQ(run(program), QStringLiteral("True 2False 3 Параметр NAME не найден"));
    const QString streams = QStringLiteral(
        "var R: Variant; Q: TFIBQuery; M: TMemoryStream; N: TFIBQuery;\n"
        "begin\n"
        "  Q := TFIBQuery.Create(nil); Q.Database := MainFibDatabase; Q.Transaction := MainWriteTransaction;\n"
        "  MainWriteTransaction.StartTransaction;\n"
        "  M := TMemoryStream.Create; M.WriteString('abc');\n"
        "  Q.SQL.Text := 'update SCRIPT_ROWS set DATA = :DATA where ID = 3';\n"
        "  Q.ParamByName('DATA').LoadFromStream(M); Q.ExecQuery; Q.Close;\n"
        "  Q.SQL.Text := 'select DATA from SCRIPT_ROWS where ID = 3'; Q.ExecQuery;\n"
        "  M.Clear; Q.FieldByName('DATA').SaveToStream(M); R := IntToStr(M.Size);\n"
        "  Q.FieldByName('DATA').Clear; R := R + BoolToStr(Q.FieldByName('DATA').IsNull, True);\n"
        "  MainWriteTransaction.Commit;\n"
        "  N := nil; R := R + '[' + VarToStr(N.Eof) + ']';\n"
        "  N.GoToFirstRecordOnExecute := True;\n"
        "end.");
    EXPECT_EQ(run(streams), QStringLiteral("3True[]"));
    EXPECT_EQ(dm->QueryValue(QStringLiteral("select DATA from SCRIPT_ROWS where ID = 3")).toString(), QStringLiteral("abc"));
}

TEST_F(FibScriptTest, TheReportDesignersDatabaseGetsLibraryNameOnlyWhenKnown)
{
    TfsScript without;
    const auto a = CreateFibRTTIAdvModule(&without);
    EXPECT_EQ(without.FindClass(QStringLiteral("TfrxFIBDatabase")), nullptr);
    EXPECT_NE(without.Find(QStringLiteral("FibExecSQLFRX")).method, nullptr);

    TfsScript with;
    TfsClassVariable *frx = with.AddClass(QStringLiteral("TfrxFIBDatabase"), QStringLiteral("TComponent"));
    const auto b = CreateFibRTTIAdvModule(&with);
    EXPECT_NE(frx->Find(QStringLiteral("LibraryName")), nullptr);
}
