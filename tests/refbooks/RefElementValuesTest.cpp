// Named values, filter parameters, the multi-select list and argument checks
// of the element: no database needed.

#include "RefBookFixture.h"

#include <gtest/gtest.h>

using namespace reftest;
using kw::Variant;

namespace {

// Checks how an element stores and reads back what it is given: named values and their
// conversions, filter parameters and picked IDs, along with ID normalising, class references and
// nesting counters. Most tests build an element on the stack, set something and read it back
// through the getters. messageOf turns a thrown kw::Exception into its text, so a wrong or absent
// error shows up as a failed string comparison. With no throw it gives a marker that no expected
// message equals, and exceptions of other types pass through it.
QString messageOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const kw::Exception &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

}  // namespace

TEST(RefElementValues, NamesAreUpperCasedAndLookedUpWithoutCase)
{
    TBookElement e;
    e.SetValue(QStringLiteral("Name"), QStringLiteral("Россия"));
    e.SetValue(QStringLiteral("code"), QStringLiteral("RU"));
    // The same name as the first entry in another case, so it overwrites that value in place: the
    // count stays at 2 and NAME keeps index 0.
    e.SetValue(QStringLiteral("NAME"), QStringLiteral("Германия"));
    ASSERT_EQ(e.GetValueCount(), 2);
    EXPECT_EQ(e.GetValueName(0), QStringLiteral("NAME"));
    EXPECT_EQ(e.GetValueName(1), QStringLiteral("CODE"));
    EXPECT_EQ(e.AsString(QStringLiteral("nAmE")), QStringLiteral("Германия"));
    EXPECT_TRUE(e.ValueExists(QStringLiteral("code")));
    EXPECT_TRUE(e.FieldExists(QStringLiteral("Code")));
    // Reading past the end yields an empty name and a null value, while writing past it throws, as
    // index 2 of two entries does below.
    EXPECT_EQ(e.GetValueName(5), QString());
    EXPECT_TRUE(e.GetValue(5).isNull());

    e.SetValue(1, QStringLiteral("DE"));
    EXPECT_EQ(e.AsString(QStringLiteral("CODE")), QStringLiteral("DE"));
    EXPECT_EQ(messageOf([&] { e.SetValue(2, 1); }), QStringLiteral("Неправильно указан индекс поля"));
    EXPECT_EQ(messageOf([&] { e.SetValueDetail(0, 1); }), QStringLiteral("Неправильно указан индекс поля"));
}

TEST(RefElementValues, ConversionsFollowTheValueRules)
{
    TBookElement e;
    e.SetValue(QStringLiteral("HALF_DOWN"), 2.5);
    e.SetValue(QStringLiteral("HALF_UP"), 3.5);
    e.SetValue(QStringLiteral("NEG_HALF"), -2.5);
    e.SetValue(QStringLiteral("TEXT"), QStringLiteral("12"));
    e.SetValue(QStringLiteral("DAY"), kw::TDateTime(45352.75));
    e.SetValue(QStringLiteral("MONEY"), 1.23456);
    e.SetValue(QStringLiteral("BIG"), 3e10);
    e.SetValue(QStringLiteral("NULL"), Variant::null());
    e.SetValue(QStringLiteral("FLAG"), true);
    e.SetValue(QStringLiteral("ZERO"), 0.4);

    struct Case
    {
        const char *name;
        double asDouble;
        bool isNull;
        QString asString;
    };
    // The floating getters do not parse text, so "12" reads as 0, and an absent name reads like a
    // null. The expected text of DAY comes from the value itself, which keeps the date format out
    // of this test.
    const Case cases[] = {
        {"HALF_DOWN", 2.5, false, QStringLiteral("2,5")},
        {"TEXT", 0.0, false, QStringLiteral("12")},
        {"DAY", 45352.75, false, e.GetValue(QStringLiteral("DAY")).toString()},
        {"NULL", 0.0, true, QString()},
        {"ABSENT", 0.0, true, QString()},
    };
    for (const Case &c : cases) {
        const QString n = QString::fromLatin1(c.name);
        EXPECT_DOUBLE_EQ(e.AsDouble(n), c.asDouble) << c.name;
        EXPECT_DOUBLE_EQ(e.AsFloat(n), c.asDouble) << c.name;
        EXPECT_EQ(e.IsNull(n), c.isNull) << c.name;
        EXPECT_EQ(e.AsString(n), c.asString) << c.name;
    }
    EXPECT_TRUE(e.GetValue(QStringLiteral("ABSENT")).isNull());

    // Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
    EXPECT_EQ(e.AsInteger(QStringLiteral("HALF_DOWN")), 2);
    EXPECT_EQ(e.AsInteger(QStringLiteral("HALF_UP")), 4);
    EXPECT_EQ(e.AsInteger(QStringLiteral("NEG_HALF")), -2);
    EXPECT_EQ(e.AsInt64(QStringLiteral("BIG")), 30000000000LL);
    EXPECT_EQ(e.AsLargeInt(QStringLiteral("HALF_UP")), 4);
    // 3e10 is above the 32-bit limit of 2147483647, so AsInteger throws where AsInt64 returns it
    // whole.
    EXPECT_THROW(e.AsInteger(QStringLiteral("BIG")), kw::EConvertError);
    // Currency keeps four decimals as a scaled integer: 1.23456 times 10000 is 12345.6, rounded to
    // 12346.
    EXPECT_EQ(e.AsCurrency(QStringLiteral("MONEY")), kw::Currency::fromRaw(12346));
    EXPECT_DOUBLE_EQ(e.AsDateTime(QStringLiteral("DAY")).value(), 45352.75);
    EXPECT_DOUBLE_EQ(e.AsDateTime(QStringLiteral("NULL")).value(), 0.0);
    EXPECT_DOUBLE_EQ(e.AsDateTime(QStringLiteral("ABSENT")).value(), 0.0);
    EXPECT_TRUE(e.AsBool(QStringLiteral("FLAG")));
    // 0.4 is not zero, yet it reads as false: the flag goes by the whole number it becomes, here
    // 0.
    EXPECT_FALSE(e.AsBool(QStringLiteral("ZERO")));
    EXPECT_FALSE(e.AsBool(QStringLiteral("ABSENT")));
}

TEST(RefElementValues, DetailValuesAreAListOfTheirOwn)
{
    TBookElement e;
    e.SetValue(QStringLiteral("NOTE"), Variant::null());
    e.SetValueDetail(QStringLiteral("Note"), QStringLiteral("detail"));
    e.SetValueDetail(QStringLiteral("HUGE"), 4294967296.0 * 3 + 1);  // low 32 bits: 1
    e.SetValueDetail(QStringLiteral("LOWZERO"), 4294967296.0 * 2);  // low 32 bits: 0
    EXPECT_TRUE(e.IsNull(QStringLiteral("NOTE")));
    EXPECT_FALSE(e.DetailIsNull(QStringLiteral("NOTE")));
    EXPECT_EQ(e.DetailAsString(QStringLiteral("note")), QStringLiteral("detail"));
    EXPECT_TRUE(e.ValueDetailExists(QStringLiteral("NOTE")));
    EXPECT_EQ(e.GetValueNameDetail(0), QStringLiteral("NOTE"));
    EXPECT_TRUE(e.DetailAsBool(QStringLiteral("HUGE")));
    // 8589934592 is not zero but its low 32 bits are, and DetailAsBool goes by those bits.
    EXPECT_FALSE(e.DetailAsBool(QStringLiteral("LOWZERO")));
}

TEST(RefElementValues, FilterParametersAndFilterStringLines)
{
    TBookElement e;
    e.SetFilterParam(QStringLiteral("byCode"), QStringLiteral("a.CODE = 'RU'"));
    e.SetFilterParam(QStringLiteral("BYCODE"), QStringLiteral("a.CODE = 'DE'"));
    e.SetFilterParamDetail(QStringLiteral("d"), QStringLiteral("1=1"));
    EXPECT_EQ(e.GetFilterParamCount(), 1);
    EXPECT_EQ(e.GetFilterParamName(0), QStringLiteral("BYCODE"));
    EXPECT_EQ(e.GetFilterParam(QStringLiteral("ByCode")), QStringLiteral("a.CODE = 'DE'"));
    EXPECT_EQ(e.GetFilterParam(0), QStringLiteral("a.CODE = 'DE'"));
    EXPECT_EQ(e.GetFilterParam(QStringLiteral("none")), QString());
    EXPECT_TRUE(e.FilterParamExists(QStringLiteral("bycode")));
    EXPECT_EQ(e.GetFilterParamNameDetail(0), QStringLiteral("D"));
    EXPECT_EQ(e.FilterParamDetailAsString(QStringLiteral("D")), QStringLiteral("1=1"));

    e.SetFilterStringLine(3, QStringLiteral("third"));
    EXPECT_EQ(e.FilterString(), QStringLiteral("\r\n\r\nthird"));
    e.SetFilterStringLine(1, QStringLiteral("first"));
    EXPECT_EQ(e.FilterString(), QStringLiteral("first\r\n\r\nthird"));
}

TEST(RefElementValues, MultiSelectListGrowsToTheIndex)
{
    TBookElement e;
    // The index is the second argument: ID 7 at index 2 makes three entries, with 0 and 1 left
    // empty.
    e.SetMultiSelectID(QStringLiteral("7"), 2);
    ASSERT_EQ(e.MultiSelectIDCount(), 3);
    EXPECT_EQ(e.GetMultiSelectID(0), QString());
    EXPECT_EQ(e.GetMultiSelectID(2), QStringLiteral("7"));
    EXPECT_EQ(e.GetMultiSelectID(3), QString());
    e.SetMultiSelectIDCount(1);
    EXPECT_EQ(e.MultiSelectIDCount(), 1);
}

TEST(RefElementValues, LocateChecksItsArgumentsFirst)
{
    TBookElement e;
    kw::VarArray two(0, 1), three(0, 2), one(0, 0);
    const QString notEnough = QStringLiteral("Недостаточно параметров");
    const QString mismatch = QStringLiteral("Несовпадение наборов параметров");
    struct Case
    {
        QString names;
        Variant values;
        QString message;
    };
    // The number of names, split at semicolons, must equal the number of values, and a lone value
    // does not match two names.
    const Case cases[] = {
        {QString(), Variant(1), notEnough},
        {QStringLiteral("NAME;CODE"), Variant(1), mismatch},
        {QStringLiteral("NAME;CODE"), Variant(three), mismatch},
        {QStringLiteral("NAME"), Variant(two), mismatch},
    };
    for (const Case &c : cases)
        EXPECT_EQ(messageOf([&] { e.Locate(c.names, c.values); }), c.message) << c.names.toStdString();
}

TEST(RefElementValues, IdsAreTrimmedAndZerosAreNoId)
{
    struct Case
    {
        QString in, out;
    };
    // A string of zeros means no ID and becomes empty, but other IDs keep their leading zeros: "
    // 010 " becomes "010". SameRefID below ignores such zeros when it compares.
    const Case cases[] = {{QStringLiteral(" 123 "), QStringLiteral("123")},
                          {QStringLiteral("0"), QString()},
                          {QStringLiteral("000"), QString()},
                          {QStringLiteral(""), QString()},
                          {QStringLiteral(" 010 "), QStringLiteral("010")}};
    for (const Case &c : cases)
        EXPECT_EQ(NormalizeRefID(c.in), c.out) << c.in.toStdString();
    EXPECT_TRUE(SameRefID(QStringLiteral("0010"), QStringLiteral(" 10")));
    EXPECT_FALSE(SameRefID(QStringLiteral("10"), QStringLiteral("11")));
    EXPECT_TRUE(SameRefID(QStringLiteral("00"), QString()));
}

TEST(RefElementValues, ClassReferencesNameTheirClass)
{
    const TkwRefElementClass c = kwRefElementClass<TOtherBookElement>();
    EXPECT_EQ(c.ClassName, QStringLiteral("reftest::TOtherBookElement"));
    std::unique_ptr<TkwRefElement> e(c.Create(nullptr));
    EXPECT_EQ(e->ClassName(), c.ClassName);
    EXPECT_TRUE(qobject_cast<TBookElement *>(e.get()));
    EXPECT_EQ(kwFormClass<TBookEditForm>().ClassName, QStringLiteral("reftest::TBookEditForm"));
    EXPECT_FALSE(bool(TkwFormClass{}));
}

TEST(RefElementValues, ControlAndEventCountersStopAtZero)
{
    TBookElement e;
    // Enabling at zero must not count down to -1: the two disables and one enable below would then
    // end at 0 instead of 1 and leave the controls enabled.
    e.EnableControls();
    EXPECT_FALSE(e.ControlsDisabled());
    e.DisableControls();
    e.DisableControls();
    e.EnableControls();
    EXPECT_TRUE(e.ControlsDisabled());
    e.EnableControls();
    EXPECT_FALSE(e.ControlsDisabled());

    int fired = 0;
    e.OnSetID = [&](QObject *sender) {
        EXPECT_EQ(sender, &e);
        ++fired;
    };
    // Ignored at zero as well, so the one disable below is enough to silence the event: CheckSetID
    // fires at 0, is silent at 1 and fires again at 0, two calls in all.
    e.EnableSetIDEvents();
    e.CheckSetID();
    e.DisableSetIDEvents();
    e.CheckSetID();
    e.EnableSetIDEvents();
    e.CheckSetID();
    EXPECT_EQ(fired, 2);
}
