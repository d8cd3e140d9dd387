/*
 * Drives kw::Dispatch through its by-name calls on a small Sample object. put, get and call turn a
 * name into an id with dispIdOfName, then hand id, kind and arguments to invoke, which Sample
 * overrides. Failures come back as EOleSysError, and its code and text are checked here too.
 */
#include "platform/dispatch/Dispatch.h"

#include <gtest/gtest.h>

using kw::DispatchKind;
using kw::DispatchParams;
using kw::Variant;

namespace {

// An object with one property "Name" and one method "Twice".
class Sample : public kw::Dispatch
{
public:
    QString className() const override { return QStringLiteral("TSample"); }
    int dispIdOfName(const QString &name) const override
    {
        // Ignoring case is what lets the test write NAME and read name as one property.
        if (name.compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0)
            return 1;
        if (name.compare(QLatin1String("Twice"), Qt::CaseInsensitive) == 0)
            return 2;
        return DispIdUnknown;
    }
    Variant invoke(int id, DispatchKind kind, DispatchParams &p) override
    {
        if (id == 1 && kind == DispatchKind::PropertyGet)
            return name;
        if (id == 1 && kind == DispatchKind::PropertyPut) {
            // value(0) yields a default Variant when no argument was passed, so a put without one
            // does not index past the list.
            name = p.args.value(0).toString();
            return {};
        }
        if (id == 2 && kind == DispatchKind::Method) {
            if (p.args.size() != 1)
                throw kw::EOleSysError(kw::DispatchCode::BadParamCount);
            return p.args[0].toInt() * 2;
        }
        throw kw::EOleSysError(kw::DispatchCode::MemberNotFound);
    }
    QString name;
};

} // namespace

TEST(Dispatch, CallsByNameAndProperties)
{
    Sample s;
    s.put(QStringLiteral("NAME"), Variant(QStringLiteral("Склад")));
    EXPECT_EQ(s.get(QStringLiteral("name")).toString(), QStringLiteral("Склад"));
    EXPECT_EQ(s.call(QStringLiteral("twice"), {Variant(21)}).toInt(), 42);
    try {
        s.call(QStringLiteral("Nope"));
        FAIL();
    } catch (const kw::EOleSysError &e) {
        EXPECT_EQ(e.errorCode(), kw::DispatchCode::UnknownName);
        EXPECT_EQ(e.message(), QStringLiteral("Неизвестное имя."));
    }
    try {
        // The name resolves here; the error comes from invoke, which wants exactly one argument.
        s.call(QStringLiteral("Twice"));
        FAIL();
    } catch (const kw::EOleSysError &e) {
        EXPECT_EQ(e.errorCode(), kw::DispatchCode::BadParamCount);
    }
    // A code without a known text falls back to its number in lower-case hex.
    EXPECT_EQ(kw::EOleSysError(0x8002FFFFu).message(), QStringLiteral("OLE error 8002ffff"));
}

TEST(Dispatch, ParamsFlags)
{
    // There are three arguments but one flag: an index past the flags, or a negative one, counts
    // as not by reference.
    DispatchParams p{{Variant(1), Variant(2), Variant(3)}, {true}};
    EXPECT_TRUE(p.isByRef(0));
    EXPECT_FALSE(p.isByRef(1));
    EXPECT_FALSE(p.isByRef(-1));
}
