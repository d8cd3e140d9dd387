// The JSON document model: text in and out, order and repeated names, positions
// of a partial parse, ownership between containers, and hostile input.
#include "platform/json/JsonModel.h"

#include "support/QStringPrint.h"

#include <gtest/gtest.h>

namespace {

using namespace kw::json;

// Refused text comes back as a marker string, so a failed parse shows up as an ordinary mismatch
// and not as a null access.
QString roundTrip(const QString &text)
{
    NodePtr v = parseValue(text);
    return v ? v->toJSON() : QStringLiteral("<nil>");
}

TEST(JsonModel, TextComesBackCompactWithOrderDuplicatesAndNumberTextsKept)
{
    // Numbers keep their text, so 2.50 is not shortened and thirty digits lose nothing. Strings
    // are decoded and written anew: an escaped slash comes back plain, a surrogate pair becomes
    // one character of four UTF-8 bytes, and control characters stay escaped.
    const struct { const char *in; const char *out; } cases[] = {
        {R"({"b":1,"a":2,"b":3})", R"({"b":1,"a":2,"b":3})"},
        {" [ 1 , 2.50 , -0.0, 1E300, 123456789012345678901234567890 ] ", "[1,2.50,-0.0,1E300,123456789012345678901234567890]"},
        {R"({"t":true,"f":false,"n":null,"e":{},"a":[]})", R"({"t":true,"f":false,"n":null,"e":{},"a":[]})"},
        {R"("Аспирин \"форте\"\n\u0001\/")", "\"Аспирин \\\"форте\\\"\\n\\u0001/\""},
        {R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(roundTrip(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(JsonModel, BadTextGivesNothing)
{
    // Two entries hold broken UTF-8, which is why the list goes through the byte parser. No entry
    // contains a zero byte, so strlen gives the full length.
    const char *bad[] = {"", "{", R"({"a":)", "[1,]", "{'a':1}", "[1] x", "01", "\"\\ud800\"", "nul",
                         "[\"\x80\"]", "\"\xC3\"", "{\"a\" 1}", "[1}", "NaN", "\"tab\tinside\"",
                         // beyond the range of a double
                         "[1E400]", "-1e99999999999"};
    for (const char *t : bad) {
        EXPECT_EQ(parseValueUtf8(t, strlen(t)), nullptr) << t;
    }
}

TEST(JsonModel, NestingLimitRefusesDeeperTextWithoutCrashing)
{
    const QString deep(100000, u'[');
    EXPECT_EQ(parseValue(deep), nullptr);
    // These brackets all match, so only the depth can be the reason for refusal.
    const QString closedDeep = QString(100000, u'[') + QString(100000, u']');
    EXPECT_EQ(parseValue(closedDeep), nullptr);
    // The limit is inclusive: MaxDepth levels parse and one more does not.
    const QString atLimit = QString(MaxDepth, u'[') + QString(MaxDepth, u']');
    EXPECT_NE(parseValue(atLimit), nullptr);
    const QString overLimit = QString(MaxDepth + 1, u'[') + QString(MaxDepth + 1, u']');
    EXPECT_EQ(parseValue(overLimit), nullptr);
    TJSONObject o;
    // The object's own parse obeys the limit too and takes over no half-read pair.
    EXPECT_LT(o.parse(QStringLiteral("{\"a\":") + closedDeep + u'}'), 0);
    EXPECT_EQ(o.size(), 0);
}

TEST(JsonModel, DeepTreesBuiltInCodeAreWrittenAndFreedWithoutRecursion)
{
    // The parser's nesting limit does not apply to trees built in code, so writing and freeing
    // must cope with any depth without using the call stack.
    const int depth = 200000;
    // built from the inside out, as a parser would
    auto root = std::make_shared<TJSONArray>();
    for (int i = 0; i < depth; ++i) {
        auto outer = std::make_shared<TJSONArray>();
        outer->add(root);
        root = outer;
    }
    const QString text = root->toJSON();
    // The innermost array and its 200000 wrappers write two brackets each, 400002 characters in
    // all.
    EXPECT_EQ(text.size(), 2 * (depth + 1));
    EXPECT_TRUE(text.startsWith(QStringLiteral("[[[")));
    root.reset();   // the whole chain goes without a deep destructor chain

    auto obj = std::make_shared<TJSONObject>();
    for (int i = 0; i < depth; ++i) {
        auto outer = std::make_shared<TJSONObject>();
        outer->addPair(std::make_shared<TJSONPair>(std::make_shared<TJSONString>(QStringLiteral("k")), obj));
        obj = outer;
    }
    EXPECT_TRUE(obj->toJSON().startsWith(QStringLiteral("{\"k\":{\"k\":")));
    // scriptFree() empties the object although the shared pointer still holds it, so size() may be
    // asked afterwards.
    obj->scriptFree();
    EXPECT_EQ(obj->size(), 0);
}

TEST(JsonModel, PartialParseCountsCharactersFromThePosition)
{
    // The result is the number of characters read from pos, leading blanks included, and a count
    // of 0 means up to the end. The object after xx gives 17 because Cyrillic letters count as one
    // each; text after the closing brace is ignored. A count of 5 cuts the first text after the
    // colon, and positions outside the text fail.
    const struct { const char *data; qint64 pos, count; int result; int pairs; } cases[] = {
        {R"({"a":1})", 0, 0, 7, 1},
        {R"(xx{"имя":"Аспирин"} tail)", 2, 0, 17, 1},
        {R"({"a":1}{"b":2})", 7, 7, 7, 1},
        {R"({"a":1,"a":2})", 0, 0, 13, 2},
        {R"( {"a":1})", 0, 0, 8, 1},
        {R"({"a":1})", 0, 5, -1, 0},
        {R"([1,2])", 0, 0, -1, 0},
        {R"({"a":)", 0, 0, -1, 0},
        {R"({"a":1})", 9, 0, -1, 0},
        {R"({"a":1})", -1, 0, -1, 0},
    };
    for (const auto &c : cases) {
        TJSONObject o;
        const int r = o.parse(QString::fromUtf8(c.data), c.pos, c.count);
        if (c.result < 0)
            EXPECT_LT(r, 0) << c.data;
        else
            EXPECT_EQ(r, c.result) << c.data;
        EXPECT_EQ(o.size(), c.pairs) << c.data;
    }
    // Pairs parsed join those the object has.
    TJSONObject o;
    o.addPair(std::make_shared<TJSONPair>(std::make_shared<TJSONString>(QStringLiteral("x")), makeNull()));
    EXPECT_EQ(o.parse(QStringLiteral("{\"y\":[1]}")), 9);
    EXPECT_EQ(o.toJSON(), QStringLiteral("{\"x\":null,\"y\":[1]}"));
    // A failed parse leaves the earlier pairs as they were.
    EXPECT_EQ(o.parse(QStringLiteral("{\"z\":")), -1);
    EXPECT_EQ(o.toJSON(), QStringLiteral("{\"x\":null,\"y\":[1]}"));
}

TEST(JsonModel, ANodeLivesInOneContainerAndNeverInsideItself)
{
    auto a = std::make_shared<TJSONArray>();
    auto b = std::make_shared<TJSONArray>();
    auto s = std::make_shared<TJSONString>(QStringLiteral("x"));
    a->add(s);
    b->add(s);   // moves
    EXPECT_EQ(a->size(), 0);
    EXPECT_EQ(b->size(), 1);
    EXPECT_EQ(s->container(), b.get());
    // Adding an array to itself would close a ring, and so would adding a to b once a holds b.
    EXPECT_THROW(b->add(b), kw::Exception);
    a->add(b);
    EXPECT_THROW(b->add(a), kw::Exception);
    EXPECT_EQ(a->toJSON(), QStringLiteral("[[\"x\"]]"));
    // A pair belongs in an object and is refused as an array element.
    EXPECT_THROW(a->add(std::make_shared<TJSONPair>()), kw::Exception);

    // A pair taken out belongs to the caller; freeing it leaves the object whole.
    auto o = std::make_shared<TJSONObject>();
    o->addPair(std::make_shared<TJSONPair>(std::make_shared<TJSONString>(QStringLiteral("a")), a));
    o->addPair(std::make_shared<TJSONPair>(std::make_shared<TJSONString>(QStringLiteral("c")), makeTrue()));
    auto p = o->removePair(QStringLiteral("a"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->container(), nullptr);
    // Freeing the pair frees the value inside it. The test still holds a shared pointer to that
    // array, so its mark can be read.
    p->scriptFree();
    EXPECT_TRUE(a->scriptMarks.freed);
    EXPECT_EQ(o->toJSON(), QStringLiteral("{\"c\":true}"));
    EXPECT_EQ(o->removePair(QStringLiteral("nope")), nullptr);

    // Freeing a held value takes it out of its container.
    auto v = o->getByName(QStringLiteral("c"))->pairValue();
    // The pair keeps its name and its place; the value it lost is written as null.
    v->scriptFree();
    EXPECT_EQ(o->toJSON(), QStringLiteral("{\"c\":null}"));
}

TEST(JsonModel, NumbersReadAndWrite)
{
    EXPECT_EQ(TJSONNumber::fromDouble(12.5)->toJSON(), QStringLiteral("12.5"));
    EXPECT_EQ(TJSONNumber::fromDouble(0.1)->toJSON(), QStringLiteral("0.1"));
    EXPECT_EQ(TJSONNumber::fromInt(-42)->toJSON(), QStringLiteral("-42"));
    // JSON has no way to write NaN, so it is refused when the number is made.
    EXPECT_THROW(TJSONNumber::fromDouble(std::numeric_limits<double>::quiet_NaN()), kw::Exception);
    // asInt() cuts towards zero, so -7.9 gives -7. 9007199254740993 is 2^53 + 1: exact as an
    // integer, but rounded to the even neighbour as a double. Out-of-range text saturates at the
    // smallest integer or at minus infinity, and a value too small becomes 0.
    const struct { const char *text; qint64 asInt; double asDouble; } cases[] = {
        {"12.5", 12, 12.5}, {"-7.9", -7, -7.9}, {"9007199254740993", 9007199254740993LL, 9007199254740992.0},
        {"1e2", 100, 100.0}, {"-1e999", std::numeric_limits<qint64>::min(), -HUGE_VAL}, {"1e-999", 0, 0.0},
    };
    for (const auto &c : cases) {
        TJSONNumber n{QString::fromLatin1(c.text)};
        EXPECT_EQ(n.asInt(), c.asInt) << c.text;
        EXPECT_EQ(n.asDouble(), c.asDouble) << c.text;
    }
    TJSONNumber empty;
    EXPECT_TRUE(empty.isNull());
    EXPECT_EQ(empty.toJSON(), QStringLiteral("null"));
}

} // namespace
