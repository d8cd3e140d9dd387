#include "SampleLibrary.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace dispatchtest;
namespace DispatchCode = kw::DispatchCode;
using kw::DispatchKind;
using kw::Variant;

namespace {

class AutoObjectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kw::ComServer().RevokeFactories();
        registerThing();
    }
    void TearDown() override
    {
        kw::ComServer().RevokeFactories();
        kw::ComServer().SetOnLastRelease({});
    }
    static Variant call(kw::Dispatch &d, const QString &name, const QList<Variant> &args = {})
    {
        return d.call(name, args);
    }
};

} // namespace

TEST_F(AutoObjectTest, ArgumentsConvertToTheDeclaredTypesAndTakeDefaults)
{
    auto thing = kw::TAutoObject::create<Thing>();
    // Add(A: Integer; B: Integer = 10).
    EXPECT_EQ(call(*thing, "Add", {Variant(1)}).toInt(), 11);
    EXPECT_EQ(call(*thing, "ADD", {Variant("2"), Variant(2.5)}).toInt(), 4);  // 2.5 -> 2 (to even)
    EXPECT_EQ(call(*thing, "Add", {Variant(1), Variant(3.5)}).toInt(), 5);    // 3.5 -> 4
    EXPECT_EQ(call(*thing, "Flag").toString(), QStringLiteral("да"));
    EXPECT_EQ(call(*thing, "Flag", {Variant(0)}).toString(), QStringLiteral("нет"));
    EXPECT_EQ(call(*thing, "Flag", {Variant(-1)}).toString(), QStringLiteral("да"));
    EXPECT_EQ(call(*thing, "Flag", {Variant(2)}).toString(), QStringLiteral("да"));
    // A date argument: a double is an OLE date.
    EXPECT_DOUBLE_EQ(call(*thing, "Stamp", {Variant(45000.5)}).toDateTime().value(), 45001.5);
    EXPECT_EQ(call(*thing, "Stamp", {Variant(45000.5)}).type(), kw::VarType::Date);

    struct Case
    {
        QList<Variant> args;
        std::uint32_t code;
        QString parameter;
    } failures[] = {
        {{}, DispatchCode::ParamNotOptional, QStringLiteral("A")},
        {{Variant("много")}, DispatchCode::TypeMismatch, QStringLiteral("A")},
        {{Variant(1), Variant::null()}, DispatchCode::TypeMismatch, QStringLiteral("B")},
        {{Variant(1), Variant(2), Variant(3)}, DispatchCode::BadParamCount, QString()},
    };
    for (const Case &c : failures) {
        try {
            call(*thing, "Add", c.args);
            ADD_FAILURE() << "no failure for " << c.args.size() << " arguments";
        } catch (const kw::EOleArgumentError &e) {
            EXPECT_EQ(e.errorCode(), c.code);
            EXPECT_EQ(e.parameter(), c.parameter);
            if (!c.parameter.isEmpty()) {
                EXPECT_TRUE(e.message().contains(c.parameter)) << e.message().toStdString();
            }
        }
    }
}

TEST_F(AutoObjectTest, IdsRoundHalfToEven)
{
    auto thing = kw::TAutoObject::create<Thing>();
    const struct
    {
        double in;
        double out;
    } cases[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {1.4999, 1}, {9007199254740992.0, 9007199254740992.0}};
    for (const auto &c : cases)
        EXPECT_EQ(call(*thing, "Id", {Variant(c.in)}).toDouble(), c.out) << c.in;
    for (double bad : {1e20, -1e20, std::numeric_limits<double>::quiet_NaN()}) {
        try {
            call(*thing, "Id", {Variant(bad)});
            ADD_FAILURE() << bad;
        } catch (const kw::EOleException &e) {
            EXPECT_EQ(e.errorCode(), DispatchCode::Overflow);
        }
    }
}

TEST_F(AutoObjectTest, FailuresRunThroughTheErrorFrame)
{
    auto thing = kw::TAutoObject::create<Thing>();
    try {
        call(*thing, "Fail", {Variant(QStringLiteral("Нельзя редактировать данный объект"))});
        FAIL();
    } catch (const kw::EOleException &e) {
        EXPECT_EQ(e.errorCode(), DispatchCode::Unexpected);
        EXPECT_EQ(e.message(), QStringLiteral("Нельзя редактировать данный объект"));
        EXPECT_EQ(e.source(), QStringLiteral("Sample.Thing"));
    }
    // A declared member without code, an unknown id: no failure of the object's own.
    try {
        call(*thing, "NoCode");
        FAIL();
    } catch (const kw::EOleException &) {
        FAIL();
    } catch (const kw::EOleSysError &e) {
        EXPECT_EQ(e.errorCode(), DispatchCode::NotImplemented);
    }
    kw::DispatchParams none;
    try {
        thing->invoke(999, DispatchKind::Method, none);
        FAIL();
    } catch (const kw::EOleException &) {
        FAIL() << "an unknown member is no failure of the object";
    } catch (const kw::EOleSysError &e) {
        EXPECT_EQ(e.errorCode(), DispatchCode::MemberNotFound);
    }
    EXPECT_EQ(thing->dispIdOfName(QStringLiteral("nosuch")), kw::Dispatch::DispIdUnknown);
}

TEST_F(AutoObjectTest, PropertiesAndInheritedMembers)
{
    auto thing = kw::TAutoObject::create<Thing>();
    // Get and put share the id; the base interface's members are reachable.
    EXPECT_EQ(thing->dispIdOfName(QStringLiteral("name")), 101);
    thing->put(QStringLiteral("Name"), Variant(42));
    EXPECT_EQ(thing->get(QStringLiteral("NAME")).toString(), QStringLiteral("42"));
    // A late-bound "method" call of a property reads it; a get of a method without
    // parameters calls it.
    EXPECT_EQ(call(*thing, "Name").toString(), QStringLiteral("42"));
    EXPECT_EQ(thing->get(QStringLiteral("Quick")).toInt(), 7);
    EXPECT_THROW(thing->get(QStringLiteral("Add")), kw::EOleSysError);
    // An interface result is the object.
    const Variant child = thing->get(QStringLiteral("Child"));
    ASSERT_TRUE(child.isObject());
    EXPECT_EQ(child.object()->className(), QStringLiteral("TThing"));
}

TEST_F(AutoObjectTest, FactoriesByProgIdCountObjects)
{
    int lastReleases = 0;
    kw::ComServer().SetOnLastRelease([&] { ++lastReleases; });
    const int before = kw::ComServer().ObjectCount();
    ASSERT_EQ(before, 0);
    {
        Variant a = kw::CreateOleObject(QStringLiteral("sample.thing"));
        Variant b = kw::CreateOleObject(QStringLiteral(" Sample.THING "));
        EXPECT_EQ(kw::ComServer().ObjectCount(), 2);
        EXPECT_NE(a.object(), b.object());
        b = Variant();
        EXPECT_EQ(lastReleases, 0);
        EXPECT_EQ(kw::ComServer().ObjectCount(), 1);
    }
    EXPECT_EQ(kw::ComServer().ObjectCount(), 0);
    EXPECT_EQ(lastReleases, 1);
    for (const QString &unknown : {QStringLiteral("Sample.Base"), QStringLiteral("Sample.Nope"), QString()}) {
        try {
            kw::CreateOleObject(unknown);
            ADD_FAILURE() << unknown.toStdString();
        } catch (const kw::EOleSysError &e) {
            EXPECT_EQ(e.errorCode(), DispatchCode::ClassNotRegistered);
            EXPECT_EQ(e.message(), QStringLiteral("Класс не зарегистрирован"));
        }
    }
}

TEST_F(AutoObjectTest, DescriptionOfTheLibrary)
{
    const kw::TypeLibrary &lib = sampleLibrary();
    const auto chain = lib.chain(QStringLiteral("IThing"));
    ASSERT_EQ(chain.size(), 2);
    EXPECT_EQ(chain[0]->name, QStringLiteral("IBase"));
    EXPECT_EQ(lib.coClassOf(QStringLiteral("ithing"))->name, QStringLiteral("Thing"));
    EXPECT_THROW(lib.chain(QStringLiteral("IMissing")), std::logic_error);
    const QString xml = lib.introspection(QStringLiteral("IThing"), QStringLiteral("ru.kavit.RovozA"));
    EXPECT_TRUE(xml.contains(QStringLiteral("<interface name=\"ru.kavit.RovozA.IBase\">")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<interface name=\"ru.kavit.RovozA.IThing\">")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<method name=\"get_Name\">")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<method name=\"put_Name\">")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<annotation name=\"ru.kavit.RovozA.Default.B\" value=\"10\"/>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<annotation name=\"ru.kavit.RovozA.Default.On\" value=\"true\"/>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<annotation name=\"ru.kavit.RovozA.Type.Value\" value=\"IThing\"/>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<arg name=\"When\" type=\"d\" direction=\"in\"/>")));
}
