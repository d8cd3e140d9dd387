// Package types: the shipped rows of MAIL_MESSAGE_TYPES and how a type's properties
// are read, the data type of a code, the type of an outgoing package, the refusal of
// a package to oneself and the role admission of a received package.

#include "PackageTestSupport.h"

#include "mail/PackageTypes.h"
#include "mail/TolmarMailPackage.h"
#include "platform/fb/SchemaScripts.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFileInfo>

using namespace mailtest;

// Covers package types from the table row to the decision made with it. LoadPackageProperties()
// reads a row and its answer links into a TPackageProperties, which a package also offers after
// SetPackageType(); CheckPackageRoles() then compares its role letters with the sender and the own
// role. Choosing an outgoing type and finding the base type work on roles, ids and codes alone.
// The tests on PackageDMTest need the connected database, and the last test builds an older
// database of its own and upgrades it to see that existing rows survive.
TEST_F(PackageDMTest, EveryTypeTheSystemNamesIsShippedWithItsGeneralTypeAndRoles)
{
    struct Case
    {
        const char *code, *general, *sender, *recipient;
    };
    // A data type and its two companions share a stem: WR goes from W to R, while WRA and WRR go
    // back from R to W. The server is written X as a sender but XM as a recipient.
    const Case cases[] = {
        {"WR", "D", "W", "R"},     {"WRA", "A", "R", "W"},   {"WRR", "R", "R", "W"},
        {"WX", "D", "W", "XM"},    {"WXA", "A", "X", "W"},  {"WXR", "R", "X", "W"},
        {"XW", "D", "X", "W"},     {"XWA", "A", "W", "XM"},  {"XWR", "R", "W", "XM"},
        {"XR", "D", "X", "R"},     {"XRA", "A", "R", "XM"},  {"XRR", "R", "R", "XM"},
        {"RX", "D", "R", "XM"},    {"RXA", "A", "X", "R"},   {"RXR", "R", "X", "R"},
        {"RW", "D", "R", "W"},     {"RWA", "A", "W", "R"},   {"RWR", "R", "W", "R"},
        {"HX", "D", "H", "XM"},    {"HXA", "A", "X", "H"},   {"HXR", "R", "X", "H"},
        {"XH", "D", "X", "H"},     {"XHA", "A", "H", "XM"},  {"XHR", "R", "H", "XM"},
        {"U", "U", "WRXH", "WRXMH"}, {"PQ", "M", "X", "WRH"}, {"PQA", "M", "WRH", "XM"},
        {"ERR", "E", "WRXH", "WRXMH"}, {"IF", "M", "WRXH", "XM"}, {"A", "M", "WX", "WRH"},
        {"DS", "S", "X", "WRH"},   {"DSA", "S", "WRH", "XM"}, {"DSF", "S", "WRH", "XM"},
    };
    QSet<qint64> ids;
    for (const Case &c : cases) {
        const TPackageProperties t = LoadPackageProperties(QString::fromLatin1(c.code));
        EXPECT_EQ(t.CODE, QString::fromLatin1(c.code));
        EXPECT_EQ(t.GeneralType, QString::fromLatin1(c.general)) << c.code;
        EXPECT_EQ(t.SenderCODE, QString::fromLatin1(c.sender)) << c.code;
        EXPECT_EQ(t.RecipientCODE, QString::fromLatin1(c.recipient)) << c.code;
        EXPECT_FALSE(t.Description.isEmpty()) << c.code;
        EXPECT_GT(t.ID, 0) << c.code;
        ids.insert(t.ID);
    }
    EXPECT_EQ(ids.size(), qsizetype(std::size(cases)));
    // The two names of the answer link read one value.
    EXPECT_EQ(apptest::value(*other, QStringLiteral("select count(*) from mail_message_types "
                                           "where id_answer is distinct from answear_type")).toInt(), 0);
    // A new row gets its id by itself.
    apptest::exec(*other, QStringLiteral("insert into mail_message_types (char_code, general_type) values ('ZZ', 'M')"));
    EXPECT_GT(LoadPackageProperties(QStringLiteral("ZZ")).ID, 0);
}

// The links form a chain WRR, WR, WRA: CODEAnswer is the type a row points to, and CODEParent is
// the type that points to it. So WR has the answer WRA and the parent WRR, WRA has no answer and
// WRR no parent.
TEST_F(PackageDMTest, PropertiesFollowTheAnswerLinks)
{
    struct Case
    {
        const char *code, *answer, *parent;
        bool attach;
    };
    const Case cases[] = {
        {"WR", "WRA", "WRR", true},
        {"WRA", "", "WR", false},
        {"WRR", "WR", "", false},
        {"XH", "XHA", "XHR", true},
        {"DS", "", "", true},
    };
    for (const Case &c : cases) {
        TTolmarMailPackage p;
        p.SetPackageType(QString::fromLatin1(c.code).toLower());
        const TPackageProperties &t = p.PackageProperties();
        EXPECT_EQ(p.PackageType(), QString::fromLatin1(c.code));
        EXPECT_EQ(t.CODEAnswer, QString::fromLatin1(c.answer)) << c.code;
        EXPECT_EQ(t.CODEParent, QString::fromLatin1(c.parent)) << c.code;
        // *c.answer is the first character and is zero for an empty text, so an id has to be
        // present exactly when its code is.
        EXPECT_EQ(t.IDAnswer != 0, *c.answer != 0) << c.code;
        EXPECT_EQ(t.IDParent != 0, *c.parent != 0) << c.code;
        EXPECT_EQ(t.Attach, c.attach) << c.code;
    }
    TTolmarMailPackage data;
    data.SetPackageType(QStringLiteral("WR"));
    EXPECT_EQ(data.PackageProperties().IDAnswer, LoadPackageProperties(QStringLiteral("WRA")).ID);

    // An unknown code does not fail: it leaves a record with id 0 and empty texts, so a caller has
    // to test the ID or the code.
    TTolmarMailPackage unknown;
    unknown.SetPackageType(QStringLiteral("QQ"));
    const TPackageProperties &none = unknown.PackageProperties();
    EXPECT_EQ(none.ID, 0);
    EXPECT_TRUE(none.CODE.isEmpty() && none.SenderCODE.isEmpty() && none.RecipientCODE.isEmpty()
                && none.GeneralType.isEmpty() && none.Description.isEmpty() && none.CODEParent.isEmpty());
    EXPECT_EQ(none.IDParent, 0);
    EXPECT_FALSE(none.Attach);

    // Long texts are cut to 255 characters (a site may widen the column).
    apptest::exec(*other, QStringLiteral("alter table mail_message_types alter description type varchar(400)"));
    apptest::exec(*other, QStringLiteral("update mail_message_types set description = :d where char_code = 'WR'"),
                  {QString(300, QLatin1Char('x'))});
    EXPECT_EQ(LoadPackageProperties(QStringLiteral("WR")).Description.size(), 255);
}

// One trailing A or R is taken off a known pair: WRA gives WR, but WRAA and WRX give nothing. XH
// and its companions come out as HX, while XW and WX stay apart. Unlike SetPackageType() this does
// not fold case, so "wr" has no base type.
TEST(PackageTypes, BaseTypeOfACode)
{
    const std::pair<const char *, const char *> cases[] = {
        {"WX", "WX"},  {"WXA", "WX"}, {"WXR", "WX"}, {"WR", "WR"},  {"WRA", "WR"}, {"WRR", "WR"},
        {"XW", "XW"},  {"XWA", "XW"}, {"XWR", "XW"}, {"XR", "XR"},  {"XRA", "XR"}, {"XRR", "XR"},
        {"RX", "RX"},  {"RXA", "RX"}, {"RXR", "RX"}, {"RW", "RW"},  {"RWA", "RW"}, {"RWR", "RW"},
        {"HX", "HX"},  {"HXA", "HX"}, {"HXR", "HX"}, {"XH", "HX"},  {"XHA", "HX"}, {"XHR", "HX"},
        {"PQ", ""},    {"wr", ""},    {"WRX", ""},   {"", ""},      {"DSA", ""},   {"WRAA", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BasePackageType(QString::fromLatin1(c.first)), QString::fromLatin1(c.second)) << c.first;
}

// A data code is the own letter followed by the recipient's, and a request is the reverse
// direction plus R. An stWHS writing to an stRTL sends WR and asks with RWR; an stRTL writing to
// recipient 0 sends RX and asks with XRR.
TEST(PackageTypes, OutgoingTypeByOwnRoleRecipientAndRequest)
{
    struct Case
    {
        TSubscriberTypes own;
        qint64 recipient;
        TSubscriberTypes recipientRole;
        const char *data, *request;
    };
    // Recipient 0 is the server, and the own role stNONE makes the sender the server, which gives
    // the X on that side. An stWHS writing to another stWHS still gets WR, and from the server a
    // recipient of role stNONE is treated like stMGREM, giving XH.
    const Case cases[] = {
        {stWHS, 1002, stRTL, "WR", "RWR"},   {stWHS, 1005, stWHS, "WR", "RWR"},
        {stWHS, 0, stNONE, "WX", "XWR"},     {stRTL, 1001, stWHS, "RW", "WRR"},
        {stRTL, 0, stNONE, "RX", "XRR"},     {stNONE, 1002, stRTL, "XR", "RXR"},
        {stNONE, 1001, stWHS, "XW", "WXR"},  {stNONE, 1009, stMGREM, "XH", "HXR"},
        {stNONE, 1010, stNONE, "XH", "HXR"}, {stMGREM, 0, stNONE, "HX", "XHR"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(OutgoingPackageType(c.own, c.recipient, c.recipientRole, false), QString::fromLatin1(c.data))
            << c.own << " " << c.recipient;
        EXPECT_EQ(OutgoingPackageType(c.own, c.recipient, c.recipientRole, true), QString::fromLatin1(c.request))
            << c.own << " " << c.recipient;
    }
}

TEST(PackageTypes, APackageToOneselfIsRefused)
{
    QStringList errors{QStringLiteral("earlier")};
    EXPECT_EQ(CheckPackageRecipient(1001, 1001, errors), pprError);
    EXPECT_EQ(errors, QStringList({QStringLiteral("earlier"), QStringLiteral("Ошибка: Нельзя послать пакет самому себе")}));
    EXPECT_EQ(CheckPackageRecipient(1002, 1001, errors), pprNone);
    EXPECT_EQ(CheckPackageRecipient(0, 1001, errors), pprNone);
    EXPECT_EQ(errors.size(), 2);
}

TEST(PackageTypes, RoleAdmissionOfAReceivedType)
{
    const QString cannotSend = QStringLiteral("Данные типы пользователей не могут посылать пакеты данного типа.");
    const QString cannotReceive = QStringLiteral("Данные типы пользователей не могут получать пакеты данного типа.");
    const QString notThisSubscriber = QStringLiteral("Данный подписчик не может присылать пакеты данного типа");
    // Two sender letters show that either one admits: X and W may both send this type.
    TPackageProperties shared;
    shared.CODE = QStringLiteral("XWQ");
    shared.GeneralType = QStringLiteral("D");
    shared.SenderCODE = QStringLiteral("XW");
    shared.RecipientCODE = QStringLiteral("W");
    TPackageProperties script;
    script.CODE = QStringLiteral("DS");
    script.GeneralType = QStringLiteral("S");
    script.SenderCODE = QStringLiteral("X");
    script.RecipientCODE = QStringLiteral("WRH");
    // A default record has empty role texts, so it fits no sender and no recipient; the expected
    // cannotSend text shows that the sender is checked first.
    TPackageProperties unknown;

    struct Case
    {
        const char *what;
        const TPackageProperties &type;
        const char *sender;
        qint64 senderId;
        const char *own;
        // A refusal by role keeps recNone; a caller has to look at Accepted, because the error
        // code alone does not tell it from success.
        TPackageProcessingResultErrorCode code;
        QString text;  // empty: accepted
    };
    // An empty role letter needs a refusal of its own, since a plain search finds the empty text
    // in "XW". For the script type the letter X is not enough: sender id 0 passes and id 1007 is
    // turned down with recInvalidSubscriber.
    const Case cases[] = {
        {"server", shared, "X", 0, "W", recNone, QString()},
        {"wholesaler", shared, "W", 1005, "W", recNone, QString()},
        {"retail", shared, "R", 1002, "W", recNone, cannotSend},
        {"not for this role", shared, "X", 0, "R", recNone, cannotReceive},
        {"empty role letter", shared, "", 0, "W", recNone, cannotSend},
        {"script from the server", script, "X", 0, "W", recNone, QString()},
        {"script from a subscriber of role X", script, "X", 1007, "W", recInvalidSubscriber, notThisSubscriber},
        {"unknown type", unknown, "X", 0, "W", recNone, cannotSend},
    };
    for (const Case &c : cases) {
        const TPackageAdmission a = CheckPackageRoles(c.type, QString::fromLatin1(c.sender), c.senderId,
                                                      QString::fromLatin1(c.own));
        EXPECT_EQ(a.Accepted, c.text.isEmpty()) << c.what;
        EXPECT_EQ(a.Text, c.text) << c.what;
        EXPECT_EQ(a.ErrorCode, c.code) << c.what;
    }
}

TEST_F(PackageDMTest, ShippedRowsLetOnlyTheServerSendQueriesAndScripts)
{
    const TPackageProperties pq = LoadPackageProperties(QStringLiteral("PQ"));
    EXPECT_TRUE(CheckPackageRoles(pq, QStringLiteral("X"), 0).Accepted);
    EXPECT_FALSE(CheckPackageRoles(pq, QStringLiteral("W"), 1005).Accepted);
    EXPECT_FALSE(CheckPackageRoles(pq, QStringLiteral("R"), 1002).Accepted);
    // The sender id counts for PQ too, whose general type is M and not S.
    EXPECT_EQ(CheckPackageRoles(pq, QStringLiteral("X"), 1007).ErrorCode, recInvalidSubscriber);

    const TPackageProperties ds = LoadPackageProperties(QStringLiteral("DS"));
    EXPECT_TRUE(CheckPackageRoles(ds, QStringLiteral("X"), 0).Accepted);
    EXPECT_EQ(CheckPackageRoles(ds, QStringLiteral("X"), 1007).ErrorCode, recInvalidSubscriber);

    // A wholesaler takes data of retail subscribers and the server, not its own kind.
    EXPECT_TRUE(CheckPackageRoles(LoadPackageProperties(QStringLiteral("RW")), QStringLiteral("R"), 1002).Accepted);
    EXPECT_TRUE(CheckPackageRoles(LoadPackageProperties(QStringLiteral("XW")), QStringLiteral("X"), 0).Accepted);
    // W may send WR, so the refusal comes from the recipient side, where the row names R.
    EXPECT_FALSE(CheckPackageRoles(LoadPackageProperties(QStringLiteral("WR")), QStringLiteral("W"), 1005).Accepted);
    EXPECT_TRUE(CheckPackageRoles(LoadPackageProperties(QStringLiteral("WRA")), QStringLiteral("R"), 1002).Accepted);
}

namespace {
class TypeTableUpgrade : public kw::test::TempDirTest
{
};
} // namespace

// The upgrade must work on a table that already has rows: a value the site wrote stays, an empty
// one is filled, and a code of its own is left alone.
TEST_F(TypeTableUpgrade, KeepsTheRowsADatabaseHadAndFillsWhatTheyLack)
{
    // A database built by the scripts before the type table was filled, with rows of its own.
    const QString older = tmp.file(QStringLiteral("older"));
    QDir().mkpath(older);
    const QVector<kw::fb::SchemaScript> scripts = kw::fb::schemaScripts(kw::test::sourceDir() + QStringLiteral("/db/schema"));
    // Copying stops at the first script named after the type table, which also holds back those
    // after it in the list. The older database thus ends right before the table is filled.
    int typesScript = 0;
    for (const kw::fb::SchemaScript &s : scripts) {
        if (QFileInfo(s.path).fileName().contains(QStringLiteral("mail_message_types")))
            typesScript = s.number;
        else if (typesScript == 0)
            QFile::copy(s.path, older + u'/' + QFileInfo(s.path).fileName());
    }
    // Without a match the older directory would hold the whole schema and the upgrade would have
    // nothing to show.
    ASSERT_GT(typesScript, 0);
    kw::fb::Database db;
    db.setDatabaseName(tmp.file(QStringLiteral("older.fdb")));
    db.setUserName(QStringLiteral("SYSDBA"));
    kw::fb::createSchemaDatabase(db, older);
    // The three rows leave out id, roles, description and answer link. WR and A are shipped codes
    // that the upgrade meets as existing rows; ZZZ is not shipped, so its sender must still be
    // null at the end.
    apptest::exec(db, QStringLiteral("insert into mail_message_types (char_code, short_name, general_type) "
                                     "values ('WR', 'Прайс-лист аптеке', 'D')"));
    apptest::exec(db, QStringLiteral("insert into mail_message_types (char_code, short_name, general_type) "
                                     "values ('A', 'Информация', 'M')"));
    apptest::exec(db, QStringLiteral("insert into mail_message_types (char_code, short_name, general_type) "
                                     "values ('ZZZ', 'Своё', 'M')"));

    kw::fb::upgradeSchema(db, kw::test::sourceDir() + QStringLiteral("/db/schema"));
    const auto text = [&db](const char *sql) { return apptest::value(db, QString::fromUtf8(sql)).toString(); };
    EXPECT_EQ(text("select short_name from mail_message_types where char_code = 'WR'"), QStringLiteral("Прайс-лист аптеке"));
    EXPECT_EQ(text("select recipient from mail_message_types where char_code = 'WR'"), QStringLiteral("R"));
    EXPECT_EQ(text("select b.char_code from mail_message_types a join mail_message_types b on b.id = a.id_answer "
                   "where a.char_code = 'WR'"),
              QStringLiteral("WRA"));
    EXPECT_FALSE(text("select description from mail_message_types where char_code = 'WRA'").isEmpty());
    EXPECT_EQ(apptest::value(db, QStringLiteral("select count(*) from mail_message_types where id is null")).toInt(), 0);
    // count(distinct id) passes over nulls, so equality with count(*) means that each row has an
    // id of its own.
    EXPECT_EQ(apptest::value(db, QStringLiteral("select count(distinct id) from mail_message_types")).toInt(),
              apptest::value(db, QStringLiteral("select count(*) from mail_message_types")).toInt());
    EXPECT_TRUE(apptest::value(db, QStringLiteral("select sender from mail_message_types where char_code = 'ZZZ'")).isNull());
    // Firebird stores unquoted names in upper case, hence the spelling; the helper table must be
    // gone after the upgrade.
    EXPECT_EQ(apptest::value(db, QStringLiteral("select count(*) from rdb$relations "
                                                "where rdb$relation_name = 'TMP_MAIL_MESSAGE_TYPES'")).toInt(), 0);
}
