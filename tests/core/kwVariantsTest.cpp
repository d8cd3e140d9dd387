/*
 * Checks the helpers that move values in and out of variants: reading with a default for Null,
 * writing Null in place of a marker value, and choosing between values. The reading and writing
 * halves mirror each other, since a value stored as Null is later replaced by the reader's
 * default. Each test builds its own variants, so order does not matter.
 */
#include "core/kwVariants.h"

#include "platform/rtl/Exception.h"

#include <gtest/gtest.h>

using kw::Variant;
using kw::VarType;

TEST(kwVariants, ReadingNullStringsAndOtherKinds)
{
    const Variant null = Variant::null();
    // The default stands in for Null only. Text that is not a number gives 0, and so does an
    // unassigned Variant(), which is not the same as Null.
    EXPECT_EQ(AsInteger(null, 5), 5);
    EXPECT_EQ(AsInteger(Variant(QStringLiteral("abc")), 5), 0);
    EXPECT_EQ(AsInteger(Variant(QStringLiteral("42")), 5), 42);
    EXPECT_EQ(AsInteger(Variant(7.5)), 8);
    EXPECT_EQ(AsInteger(Variant()), 0);
    EXPECT_EQ(AsInt64(null, -1), -1);
    EXPECT_EQ(AsInt64(Variant(QStringLiteral("9000000000"))), 9000000000LL);
    EXPECT_EQ(AsInt64(Variant(qint64(1) << 40)), qint64(1) << 40);
    // The space between digit groups is skipped, the comma is the decimal sign and the trailing
    // unit is ignored.
    EXPECT_DOUBLE_EQ(AsFloat(Variant(QStringLiteral("1 234,50 руб")), 9), 1234.5);
    EXPECT_DOUBLE_EQ(AsFloat(Variant(QStringLiteral("x")), 9), 0);
    EXPECT_DOUBLE_EQ(AsFloat(null, 9), 9);
    EXPECT_DOUBLE_EQ(AsFloat(Variant(3)), 3);
    // raw() counts ten-thousandths, so 12.345678 is rounded to 12.3457 and held as 123457.
    EXPECT_EQ(AsCurrency(Variant(QStringLiteral("12,345678"))).raw(), 123457);
    EXPECT_EQ(AsCurrency(null, kw::Currency(3)).raw(), 30000);
    EXPECT_EQ(AsCurrency(Variant(1.5)).raw(), 15000);
    EXPECT_TRUE(AsBoolean(Variant(QStringLiteral("да"))));
    // The text is recognised as a false value, so the default true is not used.
    EXPECT_FALSE(AsBoolean(Variant(QStringLiteral("нет")), true));
    EXPECT_TRUE(AsBoolean(null, true));
    EXPECT_TRUE(AsBoolean(Variant(-1)));
    EXPECT_EQ(AsDateTime(null, kw::TDateTime(5)).value(), 5);
    EXPECT_EQ(AsDateTime(Variant(QStringLiteral("garbage")), kw::TDateTime(5)).value(), 0);
    EXPECT_EQ(AsDateTime(Variant(kw::TDateTime(45000.25))).value(), 45000.25);
    EXPECT_EQ(AsString(null, QStringLiteral("—")), QStringLiteral("—"));
    EXPECT_EQ(AsString(Variant(QStringLiteral("Склад"))), QStringLiteral("Склад"));
    EXPECT_EQ(AsString(Variant(12)), QStringLiteral("12"));
    EXPECT_EQ(AsChar(Variant(QStringLiteral("Жук"))), QChar(u'Ж'));
    // Unlike the numeric readers, AsChar also falls back to the default for an empty string, as
    // there is no first character to return.
    EXPECT_EQ(AsChar(Variant(QString()), QChar(u'-')), QChar(u'-'));
    EXPECT_EQ(AsChar(null, QChar(u'-')), QChar(u'-'));
    // Kinds the conversion cannot handle raise the runtime's error.
    EXPECT_THROW(AsInteger(Variant(kw::VarArray(0, 1))), kw::EVariantError);
}

TEST(kwVariants, WritingOptionalValues)
{
    EXPECT_TRUE(AsVarNull_Integer(0).isNull());
    EXPECT_EQ(AsVarNull_Integer(3).type(), VarType::Integer);
    // The second argument is the value that is stored as Null; it is 0 when omitted.
    EXPECT_TRUE(AsVarNull_Integer(-1, -1).isNull());
    EXPECT_TRUE(AsVarNull_Int64(7, 7).isNull());
    EXPECT_EQ(AsVarNull_Int64(7).type(), VarType::Int64);
    EXPECT_TRUE(AsVarNull_Double(0.0).isNull());
    EXPECT_EQ(AsVarNull_Double(0.5).type(), VarType::Double);
    EXPECT_TRUE(AsVarNull_DT(kw::TDateTime()).isNull());
    EXPECT_EQ(AsVarNull_DT(kw::TDateTime(45000)).type(), VarType::Date);
    // The flag trims only for the emptiness test. A text that is kept retains its spaces, as " a "
    // shows below.
    EXPECT_TRUE(AsVarNull_String(QStringLiteral("  "), true).isNull());
    EXPECT_EQ(AsVarNull_String(QStringLiteral("  ")).toString(), QStringLiteral("  "));
    EXPECT_EQ(AsVarNull_String(QStringLiteral(" a "), true).toString(), QStringLiteral(" a "));
    EXPECT_TRUE(AsVarNull_String(QStringLiteral("нет"), false, QStringLiteral("нет")).isNull());
    // True is stored as the integer 1, not as a boolean, and false as Null, so a reader gets false
    // back only if its default is false.
    const Variant t = AsVarNull_Bool(true);
    EXPECT_EQ(t.type(), VarType::Integer);
    EXPECT_EQ(t.toInt(), 1);
    EXPECT_TRUE(AsVarNull_Bool(false).isNull());
}

TEST(kwVariants, NullIfCoalesceIfthen)
{
    const Variant null = Variant::null();
    EXPECT_TRUE(NullIf(Variant(0), Variant(0)).toInt() == 0);
    EXPECT_TRUE(NullIf(Variant(5), Variant(5), null).isNull());
    EXPECT_TRUE(NullIf(Variant(0.0), Variant(0), null).isNull());        // numbers by value
    EXPECT_TRUE(NullIf(Variant(qint64(2)), Variant(2.0), null).isNull());
    // A numeric string equals the number it spells. Text that is no number, such as "abc" against
    // 0 below, is simply unequal and raises no error.
    EXPECT_TRUE(NullIf(Variant(QStringLiteral("5")), Variant(5), null).isNull());
    EXPECT_TRUE(NullIf(null, null, Variant(QStringLiteral("x"))).isString()); // two Nulls are equal
    // Strings are compared with case, so "a" and "A" differ and the first value is returned.
    EXPECT_EQ(NullIf(Variant(QStringLiteral("a")), Variant(QStringLiteral("A")), null).toString(),
              QStringLiteral("a"));
    EXPECT_EQ(NullIf(Variant(QStringLiteral("abc")), Variant(0), null).toString(), QStringLiteral("abc"));
    EXPECT_EQ(NullIf(Variant(1), null, null).toInt(), 1);

    // Zero is a real value and stops the search; only Null is passed over.
    EXPECT_EQ(Coalesce_Var({null, Variant(0), null}).toInt(), 0);
    EXPECT_TRUE(Coalesce_Var({null, null, null, null, null}).isNull());
    EXPECT_TRUE(Coalesce_Var(QList<Variant>{}).isNull());
    EXPECT_EQ(Coalesce_Var(QList<Variant>{null, Variant(QStringLiteral("b"))}).toString(), QStringLiteral("b"));
    EXPECT_EQ(ifthen_variant(true, Variant(1), Variant(2)).toInt(), 1);
    EXPECT_TRUE(ifthen_variant(false, Variant(1), null).isNull());

    // The index of the first match counts from 0: б is the second character of the text, hence 1.
    EXPECT_EQ(IndexOfChar(QChar(u'б'), QStringLiteral("абаб")), 1);
    EXPECT_EQ(IndexOfChar(QChar(u'x'), QStringLiteral("абаб")), -1);
    TVarListObject o(Variant(5));
    EXPECT_EQ(o.Value.toInt(), 5);
}
