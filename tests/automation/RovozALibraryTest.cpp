/*
 * Checks the description of the RovozA automation library against fixed expected values, with no
 * server, database or client involved. The first test walks the tables in memory: member counts,
 * inheritance, dispatch ids, parameter defaults, coclasses and identifiers. The second looks at
 * the introspection XML produced from the same library, where ids and defaults appear as
 * annotations. Both start from RovozA::Library(), and members are looked up by name and kind,
 * because the get and put of one property share a name.
 */
#include "automation/RovozA_TLB.h"
#include "platform/dispatch/TypeLibrary.h"
#include "support/QtPrinters.h"

#include <QSet>
#include <gtest/gtest.h>

using kw::DispatchKind;
using kw::TlBaseType;
using kw::TlMember;

namespace {

// Searches only the interface's own members, not those of its parent, and returns nullptr when
// nothing fits. For a property the kind must be given, since the default finds methods only. The
// pointer refers into i.members and is valid as long as that list.
const TlMember *findMember(const kw::TlInterface &i, const char *name, DispatchKind kind = DispatchKind::Method)
{
    for (const TlMember &m : i.members)
        if (m.name == QLatin1String(name) && m.kind == kind)
            return &m;
    return nullptr;
}

}  // namespace

TEST(RovozALibrary, InterfacesMembersAndCoclassesAsTheTablesGiveThem)
{
    const kw::TypeLibrary &lib = RovozA::Library();
    EXPECT_EQ(lib.name(), QStringLiteral("RovozA"));
    EXPECT_EQ(lib.majorVersion(), 1);
    EXPECT_EQ(lib.minorVersion(), 0);
    EXPECT_EQ(lib.helpString(), QStringLiteral("RovozA Library"));
    EXPECT_EQ(lib.interfaces().size(), 23);
    EXPECT_EQ(lib.coClasses().size(), 23);

    // Member counts: a read-write property counts twice (get and put).
    const struct
    {
        // The number of members declared by the interface itself; inherited ones are not included.
        // ITMRefusal thus has 0 although it extends ITMTable with its 77.
        const char *iface;
        int own;
        const char *parent;
    } counts[] = {
        {"ITMSrv", 14, ""},          {"ITMTable", 77, ""},       {"ITMEMailMessage", 50, ""},
        {"ITMBackup", 11, ""},       {"ITMWaitForm", 20, ""},    {"ITMRefTable", 3, "ITMTable"},
        {"ITMSubscribers", 7, "ITMTable"}, {"ITMRefusal", 0, "ITMTable"}, {"ITMEMail", 11, "ITMTable"},
        {"ITMPreqList", 3, "ITMTable"},    {"ITMPricesList", 1, "ITMTable"},
    };
    for (const auto &c : counts) {
        const kw::TlInterface *i = lib.findInterface(QString::fromLatin1(c.iface));
        // Fatal, because the checks below dereference the pointer.
        ASSERT_NE(i, nullptr) << c.iface;
        EXPECT_EQ(i->members.size(), c.own) << c.iface;
        EXPECT_EQ(i->parent, QString::fromLatin1(c.parent)) << c.iface;
    }
    // Counts direct children of ITMTable over the whole library, including those not listed in the
    // table above.
    int derived = 0;
    for (const kw::TlInterface &i : lib.interfaces())
        if (i.parent == QLatin1String("ITMTable"))
            ++derived;
    EXPECT_EQ(derived, 18);

    // Dispatch ids, kinds, parameters and defaults.
    const kw::TlInterface &srv = *lib.findInterface(QStringLiteral("ITMSrv"));
    EXPECT_EQ(srv.helpString, QStringLiteral("Dispatch interface for TolmarWSSrv Object"));
    // These 13 methods and the read-only property Connected make up the 14 members counted for
    // ITMSrv. Clients may bind by number, so an id must keep its value even when members are added
    // or moved.
    const struct
    {
        const char *name;
        int dispId;
    } srvIds[] = {{"Connect", 201},          {"GetTradeSyncTime", 203},  {"SetTradeSyncTime", 204},
                  {"GetCurrentUser", 205},   {"ConnectWP", 206},         {"GetCurrentUserName", 207},
                  {"GetCurrentPassword", 208}, {"CreateNotify", 209},    {"SyncTrade", 210},
                  {"CreateHint", 211},       {"CreateHintError", 212},   {"CreateHintWarning", 213},
                  {"CreateHintInformation", 214}};
    for (const auto &c : srvIds) {
        const TlMember *m = findMember(srv, c.name);
        ASSERT_NE(m, nullptr) << c.name;
        EXPECT_EQ(m->dispId, c.dispId) << c.name;
    }
    ASSERT_NE(findMember(srv, "Connected", DispatchKind::PropertyGet), nullptr);
    EXPECT_EQ(findMember(srv, "Connected", DispatchKind::PropertyPut), nullptr);
    const TlMember *sync = findMember(srv, "SyncTrade");
    ASSERT_EQ(sync->params.size(), 3);
    // SyncTrade may be called with no arguments at all: each of its three flags is then true.
    for (const kw::TlParam &p : sync->params)
        EXPECT_TRUE(p.hasDefault() && p.defaultValue.toBool()) << p.name.toStdString();
    const TlMember *hint = findMember(srv, "CreateHintWarning");
    ASSERT_EQ(hint->params.size(), 3);
    EXPECT_EQ(hint->params[0].name, QStringLiteral("MSG"));
    // Only the trailing parameter is checked to have a default, -1; the second one has to be
    // passed by the caller.
    EXPECT_FALSE(hint->params[1].hasDefault());
    EXPECT_EQ(hint->params[2].defaultValue.toInt(), -1);
    const TlMember *set = findMember(srv, "SetTradeSyncTime");
    EXPECT_EQ(set->params[1].type.base, TlBaseType::DateTime);
    EXPECT_TRUE(set->result.isVoid());

    const kw::TlInterface &table = *lib.findInterface(QStringLiteral("ITMTable"));
    // The first and the last member pin both ends of the table, so a member added at either end
    // shows up here as well as in the count.
    EXPECT_EQ(table.members.first().name, QStringLiteral("Srv"));
    EXPECT_EQ(table.members.first().result.name, QStringLiteral("ITMSrv"));
    EXPECT_EQ(table.members.last().name, QStringLiteral("SaveToVarArray1"));
    EXPECT_EQ(table.members.last().dispId, 1111);
    EXPECT_EQ(findMember(table, "Post")->dispId, 509);
    EXPECT_EQ(findMember(table, "Post")->result.base, TlBaseType::Double);
    EXPECT_EQ(findMember(table, "AsString", DispatchKind::PropertyPut)->dispId, 520);
    const TlMember *bde = findMember(table, "SaveToBDE");
    // Only the first argument is required; the second falls back to an empty string and the third
    // to true.
    EXPECT_EQ(bde->requiredCount(), 1);
    EXPECT_EQ(bde->params[1].defaultValue.toString(), QString());
    EXPECT_TRUE(bde->params[2].defaultValue.toBool());
    EXPECT_EQ(findMember(table, "SaveToString")->requiredCount(), 0);

    const kw::TlInterface &wait = *lib.findInterface(QStringLiteral("ITMWaitForm"));
    const TlMember *bounds = findMember(wait, "SetProgressBounds");
    // The defaults 0 and 100 are the bounds a wait window gets when a client calls
    // SetProgressBounds without arguments.
    EXPECT_EQ(bounds->params[0].defaultValue.toInt(), 0);
    EXPECT_EQ(bounds->params[1].defaultValue.toInt(), 100);
    const kw::TlInterface &msg = *lib.findInterface(QStringLiteral("ITMEMailMessage"));
    EXPECT_EQ(findMember(msg, "MessageSize", DispatchKind::PropertyGet)->dispId, 204);
    EXPECT_EQ(findMember(msg, "Recipients", DispatchKind::PropertyPut)->dispId, 229);
    EXPECT_EQ(findMember(msg, "MessageType", DispatchKind::PropertyGet)->dispId, 231);
    const kw::TlInterface &ref = *lib.findInterface(QStringLiteral("ITMRefTable"));
    // A property put carries the new value as its parameter, so the enumeration type is found
    // there and not in the result.
    EXPECT_EQ(findMember(ref, "TableType", DispatchKind::PropertyPut)->params[0].type.name,
              QStringLiteral("TTMRefTableType"));
    // The chain holds the interface itself and its parent ITMTable.
    EXPECT_EQ(lib.chain(QStringLiteral("ITMRefTable")).size(), 2);

    // Coclasses: one default interface each, the help string "<name> Object".
    const kw::TlCoClass *tmSrv = lib.findCoClass(QStringLiteral("TMSrv"));
    EXPECT_EQ(tmSrv->helpString, QStringLiteral("TolmarWSSrv Object"));
    EXPECT_EQ(lib.progId(*tmSrv), QStringLiteral("RovozA.TMSrv"));
    // The help text is stored for each coclass and not built from its name: here it is empty, and
    // for TMEMailMessage below it names the unit.
    EXPECT_EQ(lib.findCoClass(QStringLiteral("TMTable"))->helpString, QString());
    EXPECT_EQ(lib.findCoClass(QStringLiteral("TMEMailMessage"))->helpString, QStringLiteral("TMEMailMessageImplUnit Object"));
    for (const kw::TlCoClass &c : lib.coClasses())
        EXPECT_NE(lib.findInterface(c.defaultInterface), nullptr) << c.name.toStdString();

    // Every identifier is set and unique.
    QSet<QUuid> ids{lib.guid()};
    for (const kw::TlInterface &i : lib.interfaces())
        ids.insert(i.guid);
    for (const kw::TlCoClass &c : lib.coClasses())
        ids.insert(c.guid);
    for (const kw::TlEnum &e : lib.enums())
        ids.insert(e.guid);
    // The set drops duplicates, so a repeated identifier would make it smaller than 48: one
    // library, 23 interfaces, 23 coclasses and one enumeration. An identifier left unset would be
    // the null one, excluded by the next check.
    EXPECT_EQ(ids.size(), 1 + 23 + 23 + 1);
    EXPECT_FALSE(ids.contains(QUuid()));
    const kw::TlEnum *e = lib.findEnum(QStringLiteral("TTMRefTableType"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->values.size(), 6);
    EXPECT_EQ(e->values[5], qMakePair(QStringLiteral("ttValute"), 5));
}

TEST(RovozALibrary, IntrospectionOfTheRootObject)
{
    const QString xml = RovozA::Library().introspection(QStringLiteral("ITMSrv"), QStringLiteral("ru.kavit.RovozA"));
    const qsizetype at = xml.indexOf(QStringLiteral("<method name=\"SetTradeSyncTime\">"));
    ASSERT_GE(at, 0) << xml.toStdString();
    // Cuts out the text from this method's opening tag up to its closing tag, so that the checks
    // below cannot be met by another method.
    const QString method = xml.mid(at, xml.indexOf(QStringLiteral("</method>"), at) - at);
    EXPECT_TRUE(method.contains(QStringLiteral("<annotation name=\"ru.kavit.RovozA.DispId\" value=\"204\"/>")));
    // The two arguments are matched as one string, line break and indentation included, which
    // fixes their order: Name, then Value, with the date passed as type "d".
    EXPECT_TRUE(method.contains(QStringLiteral("<arg name=\"Name\" type=\"s\" direction=\"in\"/>\n      "
                                               "<arg name=\"Value\" type=\"d\" direction=\"in\"/>")))
        << method.toStdString();
    // A method without a result has no out argument.
    EXPECT_FALSE(method.contains(QStringLiteral("direction=\"out\"")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<method name=\"get_Connected\">")));
    // A read-only property yields a get_ method and no put_ method.
    EXPECT_FALSE(xml.contains(QStringLiteral("put_Connected")));
    // Default values are written as annotations that carry the parameter's name, with numbers and
    // flags both as text.
    EXPECT_TRUE(xml.contains(QStringLiteral("<annotation name=\"ru.kavit.RovozA.Default.Sec\" value=\"-1\"/>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<annotation name=\"ru.kavit.RovozA.Default.ShowDialog\" value=\"true\"/>")));
}
