/*
 * Fixes how Variant, a value whose kind is known only at run time, is built, converted, compared
 * and exchanged with QVariant, and how the arrays it holds behave. A conversion that cannot be
 * made throws EVariantError instead of giving a default; an unassigned value is the exception.
 * Arrays are values, separate in each copy, while objects are held by shared pointer and compared
 * by identity. No format settings are passed, so numbers and dates in text follow the defaults,
 * with a decimal comma and day first.
 */
#include "platform/rtl/Variant.h"

#include "platform/rtl/Exception.h"

#include <gtest/gtest.h>

using kw::Currency;
using kw::VarArray;
using kw::Variant;
using kw::VarType;

namespace {

// The least an object needs here to be held by a Variant; its class name is what typeName reports
// for it.
class Thing : public kw::VariantObject
{
public:
    QString className() const override { return QStringLiteral("TThing"); }
};

} // namespace

TEST(VariantTest, UnassignedAndNullAreDistinct)
{
    const Variant empty;
    const Variant null = Variant::null();
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(empty.isNull());
    EXPECT_TRUE(null.isNull());
    EXPECT_FALSE(null.isEmpty());
    EXPECT_FALSE(empty == null);
    EXPECT_EQ(empty.type(), VarType::Empty);
    EXPECT_EQ(null.type(), VarType::Null);
    // Unassigned converts silently, Null does not.
    EXPECT_EQ(empty.toInt(), 0);
    EXPECT_EQ(empty.toString(), QString());
    EXPECT_FALSE(empty.toBool());
    EXPECT_THROW(null.toInt(), kw::EVariantError);
    EXPECT_THROW(null.toString(), kw::EVariantError);
    EXPECT_THROW(null.toDateTime(), kw::EVariantError);
    // Caught by hand because the message is compared as well as the type; FAIL covers the case
    // where nothing is thrown.
    try {
        null.toDouble();
        FAIL();
    } catch (const kw::EVariantError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Не могу преобразовать вариант типа (Null) в тип (Double)"));
    }
}

// An unsigned int goes to Int64 because its upper half does not fit Integer, while a short widens
// to Integer. An empty object pointer becomes Null and not an object kind holding nothing.
TEST(VariantTest, KindsFromConstructors)
{
    struct Case
    {
        Variant v;
        VarType type;
    } cases[] = {
        {Variant(5), VarType::Integer},
        {Variant(qint64(5)), VarType::Int64},
        {Variant(short(5)), VarType::Integer},
        {Variant(5u), VarType::Int64},
        {Variant(2.5), VarType::Double},
        {Variant(Currency(2)), VarType::Currency},
        {Variant(true), VarType::Boolean},
        {Variant("текст"), VarType::UString},
        {Variant(QStringLiteral("x")), VarType::UString},
        {Variant(TDateTime(45029.5)), VarType::Date},
        {Variant(VarArray(0, 2)), VarType(0x200C)},
        {Variant(std::make_shared<Thing>()), VarType::Dispatch},
        {Variant(std::shared_ptr<kw::VariantObject>()), VarType::Null},
    };
    for (const auto &c : cases)
        EXPECT_EQ(int(c.v.type()), int(c.type)) << c.v.typeName().toStdString();
    EXPECT_EQ(Variant(std::make_shared<Thing>()).typeName(), QStringLiteral("TThing"));
}

// True is -1 as a number, also when it comes from text. Halves go to the even neighbour for
// doubles and currency alike, so 2.5 gives 2 and 3.5 gives 4, unlike the number formatting, where
// ties go away from zero. Text is rounded as well: "12,6" gives 13.
TEST(VariantTest, ConversionsFollowClassicCastingRules)
{
    EXPECT_EQ(Variant(true).toInt(), -1);
    EXPECT_EQ(Variant(true).toString(), QStringLiteral("True"));
    EXPECT_EQ(Variant(2.5).toInt(), 2); // tie to even
    EXPECT_EQ(Variant(3.5).toInt(), 4);
    EXPECT_EQ(Variant(-2.5).toInt64(), -2);
    EXPECT_EQ(Variant(Currency::fromRaw(25000)).toInt(), 2);
    EXPECT_EQ(Variant(Currency::fromRaw(35000)).toInt(), 4);
    EXPECT_EQ(Variant("12").toInt(), 12);
    EXPECT_EQ(Variant("12,6").toInt(), 13);
    EXPECT_EQ(Variant("true").toInt(), -1);
    EXPECT_EQ(Variant("1,5").toDouble(), 1.5);
    EXPECT_TRUE(Variant("1").toBool());
    EXPECT_FALSE(Variant("False").toBool());
    EXPECT_EQ(Variant(1.5).toString(), QStringLiteral("1,5"));
    EXPECT_EQ(Variant(qint64(1) << 40).toString(), QStringLiteral("1099511627776"));
    EXPECT_EQ(Variant(Currency::fromRaw(12345)).toString(), QStringLiteral("1,2345"));
    EXPECT_EQ(Variant(1.5).toCurrency().raw(), 15000);
    EXPECT_EQ(Variant(TDateTime(45029.5)).toString(), QStringLiteral("13.04.2023 12:00:00"));
    // A whole day number prints without a time, while the half day above adds 12:00:00.
    EXPECT_EQ(Variant(TDateTime(45029)).toString(), QStringLiteral("13.04.2023"));
    EXPECT_EQ(Variant("13.04.2023 12:00").toDateTime().value(), 45029.5);
    EXPECT_EQ(Variant(45029.25).toDateTime().value(), 45029.25);

    const char *bad[] = {"abc", "", "1.5.5"};
    for (const char *s : bad) {
        EXPECT_THROW(Variant(s).toInt(), kw::EVariantError) << s;
        EXPECT_THROW(Variant(s).toDouble(), kw::EVariantError) << s;
    }
    // The low 32 bits of this value are all zero, so plain truncation would quietly give 0; an
    // exception is required.
    EXPECT_THROW(Variant(qint64(1) << 40).toInt(), kw::EVariantError);
    EXPECT_THROW(Variant(1e300).toInt64(), kw::EVariantError);
    EXPECT_THROW(Variant(VarArray(0, 1)).toString(), kw::EVariantError);
    EXPECT_THROW(Variant(std::make_shared<Thing>()).toInt(), kw::EVariantError);
}

TEST(VariantTest, ArraysHaveBoundsAndValueSemantics)
{
    // Bounds come in low and high pairs, so this is 3 by 2 with indices 1..3 and 0..1. Dimensions
    // are numbered from 1, which makes lowBound(3) out of range.
    VarArray a(1, 3, 0, 1);
    EXPECT_EQ(a.dimCount(), 2);
    EXPECT_EQ(a.lowBound(1), 1);
    EXPECT_EQ(a.highBound(2), 1);
    a.at(3, 1) = Variant("x");
    a.at(1, 0) = Variant(7);
    EXPECT_THROW(a.at(4, 0), kw::EVariantError);
    EXPECT_THROW(a.at(1), kw::EVariantError); // wrong number of indices
    EXPECT_THROW(a.lowBound(3), kw::EVariantError);

    Variant v(a);
    Variant copy = v;
    // Writing through arrayRef must reach only this copy; v still has to show 7 afterwards.
    copy.arrayRef().at(1, 0) = Variant(8);
    EXPECT_EQ(v.array().at(1, 0).toInt(), 7);
    EXPECT_EQ(copy.array().at(1, 0).toInt(), 8);
    EXPECT_EQ(v.array().at(3, 1).toString(), QStringLiteral("x"));
    EXPECT_TRUE(v.array().at(2, 0).isEmpty());

    VarArray one(0, 1);
    one.at(1) = Variant(2.5);
    // The argument is the new upper bound, not a size: 0..1 becomes 0..3, kept elements hold their
    // values and new ones are unassigned. Likewise redim(0) leaves one element.
    one.redim(3);
    EXPECT_EQ(one.highBound(), 3);
    EXPECT_EQ(one.at(1).toDouble(), 2.5);
    EXPECT_TRUE(one.at(3).isEmpty());
    one.redim(0);
    EXPECT_EQ(one.size(), 1);
    // A lower bound above the upper one is refused.
    EXPECT_THROW(VarArray(5, 2), kw::EVariantError);
    EXPECT_THROW(Variant(1).array(), kw::EVariantError);
}

// Kinds must match before values count, so an Integer 1 differs from an Int64 1 and from 1.0. Two
// objects of the same class are equal only if they are the same instance.
TEST(VariantTest, EqualityIsSameKindAndValue)
{
    EXPECT_TRUE(Variant(1) == Variant(1));
    EXPECT_FALSE(Variant(1) == Variant(qint64(1)));
    EXPECT_FALSE(Variant(1) == Variant(1.0));
    const auto obj = std::make_shared<Thing>();
    EXPECT_TRUE(Variant(obj) == Variant(obj));
    EXPECT_FALSE(Variant(obj) == Variant(std::make_shared<Thing>()));
    EXPECT_EQ(Variant(obj).object().get(), obj.get());
    // Asking a non-object for its object gives a null pointer, whereas asking a non-array for its
    // array throws.
    EXPECT_EQ(Variant(1).object(), nullptr);
}

// Unassigned pairs with an invalid QVariant and Null with a null one, so the two stay distinct
// across the exchange.
TEST(VariantTest, QtForms)
{
    EXPECT_FALSE(Variant().toQVariant().isValid());
    EXPECT_TRUE(Variant::null().toQVariant().isNull());
    EXPECT_TRUE(Variant::fromQVariant(QVariant()).isEmpty());
    EXPECT_TRUE(Variant::fromQVariant(QVariant::fromValue(nullptr)).isNull());
    const Variant values[] = {Variant(7), Variant(qint64(1) << 40), Variant(2.5), Variant(true), Variant("строка"),
                              Variant(TDateTime(45029.75))};
    for (const Variant &v : values)
        EXPECT_TRUE(Variant::fromQVariant(v.toQVariant()) == v) << v.typeName().toStdString();
    EXPECT_EQ(Variant(Currency::fromRaw(12345)).toQVariant().toDouble(), 1.2345);
    EXPECT_EQ(Variant::fromQVariant(QVariant(QDate(2023, 4, 13))).toDateTime().value(), 45029);
    EXPECT_EQ(Variant::fromQVariant(QVariant(QByteArray("ab"))).toString(), QStringLiteral("ab"));

    VarArray a(1, 2, 0, 1);
    a.at(2, 1) = Variant(5);
    // Each dimension becomes a level of nested lists counted from zero, so element (2, 1) of
    // bounds 1..2 and 0..1 is found at [1][1].
    const QVariantList rows = Variant(a).toQVariant().toList();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1].toList()[1].toInt(), 5);
    // A Qt list carries no bounds, so an array made from one starts at 0.
    const Variant back = Variant::fromQVariant(QVariant(QVariantList{1, QStringLiteral("x")}));
    EXPECT_EQ(back.array().lowBound(), 0);
    EXPECT_EQ(back.array().at(1).toString(), QStringLiteral("x"));
}
