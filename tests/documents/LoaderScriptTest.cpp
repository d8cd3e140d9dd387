// The loaders as user scripts see them: TPriceLoader, TDefectLoader and TCardsLoader
// created, set and run by PascalScript programs on the script engine, against a private
// copy of the project's database and the text fixtures.

#include "LoaderFixture.h"

#include "app/tmDBUnit.h"
#include "documents/LoaderScripts.h"
#include "platform/script/fsScript.h"
#include "scripting/FsFuncUnit.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

using loadertest::LoaderTest;

namespace {

// Each call of run() makes a new engine, so scripts share nothing but the database and the
// installed classes.
class LoaderScriptTest : public LoaderTest
{
protected:
    void SetUp() override
    {
        LoaderTest::SetUp();
        // The installers run before every test, so they have to bear being called repeatedly in
        // one process. The engines made later find the loader classes through AddRTTI.
        InstallScriptLibraries();
        InstallPriceLoaderScript();
        InstallDefectLoaderScript();
        InstallCardsLoaderScript();
    }

    // Runs a PascalScript with the fixture folder in FIXTURES; its ShowMessage lines come
    // back, and a failure as "ERROR: <message>".
    QStringList run(const QString &text)
    {
        TfsScript s;
        s.AddRTTI();
        // The path ends with a slash, so a script adds the bare file name to it.
        s.AddConst(QStringLiteral("FIXTURES"), QStringLiteral("string"),
                   kw::Variant(kw::test::sourceDir() + QStringLiteral("/tests/documents/fixtures/")));
        QStringList out;
        s.OnMessage = [&](const QString &t) { out << t; };
        s.Lines = text.split(QLatin1Char('\n'));
        // The error is added after the messages shown so far, so a script that fails halfway
        // returns both, with the error last.
        if (!s.Run())
            out << QStringLiteral("ERROR: ") + s.ErrorMsg;
        return out;
    }
};

TEST_F(LoaderScriptTest, PriceListsAreAddressedOneByOne)
{
    // Two lists, so that FindPrice has to choose by code and the two slots of the loader can hold
    // different ids.
    apptest::exec(*other, QStringLiteral("INSERT INTO PRICES_HEADER (ID, CODE) VALUES (501, 'P-1')"));
    apptest::exec(*other, QStringLiteral("INSERT INTO PRICES_HEADER (ID, CODE) VALUES (502, 'P-2')"));
    // The second slot is filled before the first, and both are then read back. If Field_Price or
    // ID_Price were kept once for the whole loader, the later values PRICE1 and 501 would have
    // replaced PRICE2 and 502.
    const QStringList out = run(QStringLiteral(R"(
var L: TPriceLoader;
begin
  L := TPriceLoader.Create;
  ShowMessage(IntToStr(L.PricesCount) + ' ' + IntToStr(L.CurrentPrice));
  L.PricesCount := 2;
  L.CurrentPrice := 1;
  L.Field_Price := 'PRICE2';
  L.ID_Price := 502;
  L.CurrentPrice := 0;
  L.Field_Price := 'PRICE1';
  L.ID_Price := 501;
  ShowMessage(L.Field_Price + ' ' + FloatToStr(L.ID_Price));
  L.CurrentPrice := 1;
  ShowMessage(L.Field_Price + ' ' + FloatToStr(L.ID_Price) + ' ' + IntToStr(L.PricesCount));
  ShowMessage(FloatToStr(L.FindPrice(['CODE'], ['P-2'])));
  ShowMessage(FloatToStr(L.FindPrice(['code'], ['нет такого'])));
  L.field_price_NDS := 'NDS';
  ShowMessage(L.Field_Price_nds);
  L.Free;
end.
)"));
    // A new loader has one list with index 0. After the count is set to 2 each index returns its
    // own pair, an unknown code gives 0, and NDS comes back although the property was written and
    // read in different letter case.
    EXPECT_EQ(out, (QStringList{QStringLiteral("1 0"), QStringLiteral("PRICE1 501"), QStringLiteral("PRICE2 502 2"),
                                QStringLiteral("502"), QStringLiteral("0"), QStringLiteral("NDS")}));
}

// A user's price hand-over: the loader reads the Windows-code-page text file and fills the
// list; the loader's own error reaches the script with its message.
TEST_F(LoaderScriptTest, AScriptLoadsAPriceFileAndHearsTheLoadersErrors)
{
    apptest::exec(*other, QStringLiteral("INSERT INTO PRICES_HEADER (ID, CODE) VALUES (501, 'P-1')"));
    // The first load passes all its arguments, with tab as the separator; the second passes the
    // file name only and so relies on the defaults. There is no except part, so the error frees
    // the loader in finally and then ends the script.
    const QStringList out = run(QStringLiteral(R"(
var L: TPriceLoader;
begin
  L := TPriceLoader.Create;
  try
    L.ShowWait := False;
    L.ID_Price := 501;
    L.Field_Code := 'CODE';
    L.Field_Name_GOODS := 'NAME';
    L.Field_Name_Producer := 'PRODUCER';
    L.Field_Price := 'PRICE';
    L.Field_Price_nds := 'NDS';
    L.Field_Quantity := 'QTY';
    L.LoadFromTXT(FIXTURES + 'price.txt', #9, True, '', ctNone);
    ShowMessage('loaded');
    L.LoadFromTXT(FIXTURES + 'нет.txt');
  finally
    L.Free;
  end;
end.
)"));
    // ASSERT, because both entries are indexed below: one message from the load that worked and
    // one error from the load that did not.
    ASSERT_EQ(out.size(), 2) << out.join(u'|').toStdString();
    EXPECT_EQ(out[0], QStringLiteral("loaded"));
    // Only the beginning is compared, which leaves the engine free to add something after the
    // loader's message.
    EXPECT_TRUE(out[1].startsWith(QStringLiteral("ERROR: Файл не найден"))) << out[1].toStdString();
    // Read after the failed second load, so this also shows that the rows of the first load stay
    // in place.
    EXPECT_EQ(rows(QStringLiteral("select p.code, g.name, p.price from prices p join goods g on g.id = p.id_goods "
                                  "where p.id_prices_header = 501 order by p.code")),
              (QStringList{QStringLiteral("A1|Аспирин|100.5"), QStringLiteral("A2|Анальгин|20"),
                           QStringLiteral("A3|Но-шпа|30.25"), QStringLiteral("A4|Парацетамол \"табл.\"|40")}));
}

TEST_F(LoaderScriptTest, DefectCountersAreReadOnlyAndTheDocumentDateIsBoundToNothing)
{
    apptest::exec(*other, QStringLiteral("INSERT INTO DB_USER (ID, NAME) VALUES (1001, 'Оператор')"));
    // The loader asks this hook for the user its rows belong to; the id is the one inserted just
    // above.
    TDMHooks::UserDBID = [] { return qint64(1001); };
    // The second load takes tab-separated lines with only the columns NAME and BAL, so the goods
    // code has to be unmapped first. Clearing and deletion are switched off, so the rows of the
    // first load are still there to be updated.
    const QStringList out = run(QStringLiteral(R"(
var L: TDefectLoader; S: TStringList;
begin
  L := TDefectLoader.Create;
  S := TStringList.Create;
  L.ShowWait := False;
  L.Field_Name_GOODS := 'NAME';
  L.Field_Code_GOODS := 'CODE';
  L.Field_Balance := 'BAL';
  L.Field_Date_doc := 'DATE';
  ShowMessage('[' + L.Field_Date_doc + ']');
  L.LoadFromTXT(FIXTURES + 'defect.txt');
  ShowMessage(IntToStr(L.RecordsInserted) + ' ' + IntToStr(L.RecordsDeleted) + ' ' + IntToStr(L.RecordsUpdated));
  S.Add('NAME'#9'BAL');
  S.Add('Йод'#9'9');
  L.ClearBeforeLoad := False;
  L.WithDelete := False;
  L.Field_Code_GOODS := '';
  L.LoadFromStrings(S);
  ShowMessage(IntToStr(L.RecordsInserted) + ' ' + IntToStr(L.RecordsUpdated));
  S.Free;
  L.Free;
end.
)"));
    // The date field reads back empty although DATE was written to it. The first load inserts
    // three rows; the second meets "Йод" again and updates it, and the counter going from 3 to 0
    // shows that it starts anew with each load.
    EXPECT_EQ(out, (QStringList{QStringLiteral("[]"), QStringLiteral("3 0 0"), QStringLiteral("0 1")}));
    EXPECT_EQ(rows(QStringLiteral("select g.name, d.balance from ext_defectura d join goods g on g.id = d.id_goods "
                                  "where g.name = 'Йод'")),
              QStringList{QStringLiteral("Йод|9")});

    // The counters take no writes.
    const QStringList refused = run(QStringLiteral(R"(
var L: TDefectLoader;
begin
  L := TDefectLoader.Create;
  L.RecordsInserted := 5;
  ShowMessage(IntToStr(L.RecordsInserted));
end.
)"));
    // Guards against the plain outcome of a working write, which would show 5 and no error.
    EXPECT_NE(refused, QStringList{QStringLiteral("5")});
    // last() needs a non-empty list, so the test stops here if the script returned nothing.
    ASSERT_FALSE(refused.isEmpty());
    EXPECT_TRUE(refused.last().startsWith(QStringLiteral("ERROR: "))) << refused.join(u'|').toStdString();
}

TEST_F(LoaderScriptTest, CardsAreLoadedWithDeletionThatScriptsCannotSwitchOff)
{
    apptest::exec(*other, QStringLiteral("INSERT INTO GOODS (ID, CODE, NAME) VALUES (7, 'G7', 'Старый')"));
    // The card K9 has no row in cards.txt, which makes it the one the load must delete.
    apptest::exec(*other, QStringLiteral("INSERT INTO CARDS (ID, ID_GOODS, ID_EXTERN) VALUES (70, 7, 'K9')"));
    // Field_srok is given a date instead of a column name, and both it and the passport date are
    // read back in other letter case. The passport column is unmapped again before the load, so it
    // takes no part in it.
    const QStringList out = run(QStringLiteral(R"(
var L: TCardsLoader;
begin
  L := TCardsLoader.Create;
  L.ShowWait := False;
  L.Field_ID_Extern := 'EXT';
  L.field_name_goods := 'NAME';
  L.Field_Price := 'PRICE';
  L.Field_Quantity := 'QTY';
  L.FIELD_SERIA := 'SERIA';
  L.Field_srok := '01.02.2030';
  L.Field_DatePassport := 'PASSDATE';
  ShowMessage(L.Field_Srok + ' ' + L.Field_DatePassport);
  L.Field_DatePassport := '';
  L.LoadFromTXT(FIXTURES + 'cards.txt');
  ShowMessage(IntToStr(L.RecordsInserted) + ' ' + IntToStr(L.RecordsDeleted) + ' ' + IntToStr(L.RecordsMissed));
  L.Free;
end.
)"));
    // Two inserted are K1 and K2, one deleted is K9, and no row was missed.
    EXPECT_EQ(out, (QStringList{QStringLiteral("01.02.2030 PASSDATE"), QStringLiteral("2 1 0")}));
    EXPECT_EQ(rows(QStringLiteral("select id_extern, seria from cards order by id_extern")),
              (QStringList{QStringLiteral("K1|S-1"), QStringLiteral("K2|S-2")}));

    const QStringList refused = run(QStringLiteral(R"(
var L: TCardsLoader;
begin
  L := TCardsLoader.Create;
  L.WithDelete := False;
end.
)"));
    // Exactly one entry, as the script shows no message of its own; anything more would mean it
    // did not stop at the refused write.
    ASSERT_EQ(refused.size(), 1);
    EXPECT_TRUE(refused.first().startsWith(QStringLiteral("ERROR: "))) << refused.first().toStdString();
}

// The read handler of a class answers a name it does not know with an empty value, and its
// write handler leaves the loader alone.
TEST_F(LoaderScriptTest, TheHandlersIgnoreNamesTheyDoNotKnow)
{
    TfsScript s;
    s.AddRTTI();
    // The classes are looked up by name on an engine that has run no script, so registration alone
    // has to provide them.
    for (const char *name : {"TPriceLoader", "TDefectLoader", "TCardsLoader"}) {
        SCOPED_TRACE(name);
        TfsClassVariable *cls = s.FindClass(QString::fromLatin1(name));
        ASSERT_NE(cls, nullptr);
        TfsMember *create = cls->Find(QStringLiteral("Create"));
        // WaitText serves only as the way to the handlers. They receive the property name as an
        // argument, so the calls below can hand them a different name.
        TfsMember *waitText = cls->Find(QStringLiteral("WaitText"));
        // Checked before use, because a missing member would be a null pointer in the calls below.
        ASSERT_NE(create, nullptr);
        ASSERT_NE(waitText, nullptr);
        // Calls the constructor directly, with the class, no instance and no arguments, the same
        // as TLoader.Create in a script without parameters.
        const kw::Variant obj = create->invoke(&s, nullptr, cls, nullptr, 0);
        auto instance = kw::script::toObject(obj);
        ASSERT_NE(instance, nullptr);
        waitText->setter(instance.get(), cls, QStringLiteral("WAITTEXT"), kw::Variant(QStringLiteral("Ждите")));
        EXPECT_TRUE(waitText->getter(instance.get(), cls, QStringLiteral("NOSUCHPROPERTY")).isEmpty());
        // The write of an unknown name must neither fail nor land in the property whose member was
        // used. Reading WAITTEXT afterwards still has to give the value set before.
        waitText->setter(instance.get(), cls, QStringLiteral("NOSUCHPROPERTY"), kw::Variant(QStringLiteral("x")));
        EXPECT_EQ(waitText->getter(instance.get(), cls, QStringLiteral("WAITTEXT")).toString(),
                  QStringLiteral("Ждите"));
    }
}

// The code page conversions are known to scripts by name, in their order.
TEST_F(LoaderScriptTest, ConversionTypesAreKnownInOrder)
{
    // Each ordinal is one digit, so the joined text shows every position at once: two constants
    // that changed places would swap their digits.
    const QStringList out = run(QStringLiteral(R"(
begin
  ShowMessage(IntToStr(Ord(ctAnsi2OEM)) + IntToStr(Ord(ctNone)) + IntToStr(Ord(ctOem2ANSI)) +
    IntToStr(Ord(ctAnsi2Koi8)) + IntToStr(Ord(ctKoi82Ansi)) + IntToStr(Ord(ctAnsi2UTF8)) +
    IntToStr(Ord(ctUTF82Ansi)) + IntToStr(Ord(ctUTF82String)) + IntToStr(Ord(ctString2UTF8)));
end.
)"));
    EXPECT_EQ(out, QStringList{QStringLiteral("012345678")});
}

}  // namespace
