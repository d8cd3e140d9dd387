/*
 * Checks late-bound method calls against a fake automation server kept in a Variant, and the
 * copying of a stream object into a device. A call turns the method name into an id through
 * dispIdOfName, hands the arguments to invoke and copies those marked as by reference back into
 * the caller's list. Errors thrown by the server reach the caller with the method name put in
 * front.
 */
#include "core/kwOleUtils.h"

#include <QBuffer>
#include <gtest/gtest.h>

using kw::DispatchKind;
using kw::DispatchParams;
using kw::Variant;

namespace {

// A fake automation server:
//   SetTo42(x)        sets its first argument to 42 (by reference when asked)
//   Append(s, t)      appends t to s in place and returns the length
//   Count(...)        returns the number of arguments and the first one's text
//   Fail(), SysFail() report failures
class FakeServer : public kw::Dispatch
{
public:
    QString className() const override { return QStringLiteral("TFakeServer"); }
    // An id is the position in the list plus one, and case is ignored, so append finds 2. A name
    // outside the list gives DispIdUnknown, which the caller reports as a method not found. The
    // entry called Unknown is listed on purpose: it gets id 6 and reaches the default branch of
    // invoke.
    int dispIdOfName(const QString &name) const override
    {
        static const QStringList names{QStringLiteral("SetTo42"), QStringLiteral("Append"),
                                       QStringLiteral("Count"), QStringLiteral("Fail"),
                                       QStringLiteral("SysFail"), QStringLiteral("Unknown")};
        for (int i = 0; i < names.size(); ++i)
            if (names[i].compare(name, Qt::CaseInsensitive) == 0)
                return i + 1;
        return DispIdUnknown;
    }
    Variant invoke(int id, DispatchKind kind, DispatchParams &p) override
    {
        lastKind = kind;
        switch (id) {
        case 1:
            // The argument is written only when it was passed by reference, so the tests can see
            // whether the flag got through.
            if (p.isByRef(0))
                p.args[0] = 42;
            return {};
        case 2:
            if (p.isByRef(0))
                p.args[0] = QString(p.args[0].toString() + p.args[1].toString());
            // The length is taken after the append: five characters of the first text and two of
            // the second give 7.
            return int(p.args[0].toString().size());
        case 3:
            // value(0) gives a default Variant for an empty list, so a call without arguments
            // returns 0: instead of reading out of range.
            return QString(QString::number(p.args.size()) + QLatin1Char(':') + p.args.value(0).toString());
        case 4:
            throw kw::EOleException(QStringLiteral("нет связи"), 0x80041234u, QStringLiteral("Server.App"),
                                    QStringLiteral("help.chm"), 17);
        case 5:
            throw kw::EOleSysError(QStringLiteral("x"), kw::DispatchCode::TypeMismatch);
        default:
            // This code has no message of its own, so the caller is expected to show it as a
            // hexadecimal number.
            throw kw::EOleSysError(QStringLiteral("x"), 0x8002ABCDu);
        }
    }
    DispatchKind lastKind = DispatchKind::PropertyGet;
};

Variant server()
{
    return Variant(std::shared_ptr<kw::VariantObject>(std::make_shared<FakeServer>()));
}

} // namespace

TEST(InvokeOLEMethod, ByReferenceArgumentsComeBack)
{
    const Variant obj = server();
    // The same call is made twice: flagged as by reference it changes 7 to 42, and with an empty
    // flag list the caller keeps its 7.
    QList<Variant> params{Variant(7)};
    InvokeOLEMethod(obj, QStringLiteral("SetTo42"), params, {true});
    EXPECT_EQ(params[0].toInt(), 42);
    QList<Variant> same{Variant(7)};
    InvokeOLEMethod(obj, QStringLiteral("SetTo42"), same, {});
    EXPECT_EQ(same[0].toInt(), 7);

    QList<Variant> text{Variant(QStringLiteral("Счёт ")), Variant(QStringLiteral("№5"))};
    EXPECT_EQ(InvokeOLEMethod(obj, QStringLiteral("append"), text, {true, false}).toInt(), 7);
    EXPECT_EQ(text[0].toString(), QStringLiteral("Счёт №5"));
    EXPECT_TRUE(text[0].isString());

    // Arguments of several kinds must pass in one call. The first comes back as 1,5 because the
    // text uses the program's decimal comma.
    QList<Variant> mixed{Variant(1.5), Variant(true), Variant(qint64(1) << 40),
                         Variant(kw::Currency::fromRaw(12345)), Variant(kw::TDateTime(45000.5))};
    EXPECT_EQ(InvokeOLEMethod(obj, QStringLiteral("Count"), mixed, {}).toString(), QStringLiteral("5:1,5"));
    QList<Variant> none;
    EXPECT_EQ(InvokeOLEMethod(obj, QStringLiteral("Count"), none, {}).toString(), QStringLiteral("0:"));
}

TEST(InvokeOLEMethod, Errors)
{
    const Variant obj = server();
    QList<Variant> params;
    struct Case {
        Variant target;
        const char *method;
        const char *message;
    };
    // A target that is no object fails before the name is looked up. For a system error the
    // server's own text x is not shown; the message comes from the error code.
    const Case cases[] = {
        {Variant(5), "SetTo42", "IDispatch not found in Variant parameter (function AsDispatch)"},
        {Variant(), "SetTo42", "IDispatch not found in Variant parameter (function AsDispatch)"},
        {obj, "NoSuchMethod", "Метод NoSuchMethod не найден в указанном объекте"},
        {obj, "Fail", "Ошибка выполнения метода Fail: нет связи"},
        {obj, "SysFail", "Ошибка выполнения метода SysFail: Несоответствие типов."},
        {obj, "Unknown", "Ошибка выполнения метода Unknown: OLE error 8002abcd"},
    };
    for (const Case &c : cases) {
        try {
            InvokeOLEMethod(c.target, QString::fromUtf8(c.method), params, {});
            // ADD_FAILURE notes the missing exception and lets the loop go on to the remaining
            // cases.
            ADD_FAILURE() << c.method;
        } catch (const kw::EOleError &e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
        }
    }
    // Adding the method name to the message must not lose the code, source, help file and help
    // context that the server supplied.
    try {
        InvokeOLEMethod(obj, QStringLiteral("Fail"), params, {});
    } catch (const kw::EOleException &e) {
        EXPECT_EQ(e.errorCode(), 0x80041234u);
        EXPECT_EQ(e.source(), QStringLiteral("Server.App"));
        EXPECT_EQ(e.helpFile(), QStringLiteral("help.chm"));
        EXPECT_EQ(e.helpContext(), 17);
    }
    // Kinds a late-bound call cannot carry.
    for (const Variant &bad : {Variant::null(), Variant(), Variant(kw::VarArray(0, 1))}) {
        QList<Variant> p{bad};
        try {
            InvokeOLEMethod(obj, QStringLiteral("Count"), p, {});
            ADD_FAILURE();
        } catch (const kw::EOleError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Неправильное значение параметра в AssignVariant"));
        }
    }
    // One call takes at most 32 arguments: 33 throw, and 32 still reach the server.
    QList<Variant> many(33, Variant(1));
    EXPECT_THROW(InvokeOLEMethod(obj, QStringLiteral("Count"), many, {}), kw::EConvertError);
    QList<Variant> max(32, Variant(1));
    EXPECT_EQ(InvokeOLEMethod(obj, QStringLiteral("Count"), max, {}).toString(), QStringLiteral("32:1"));
    EXPECT_TRUE(IsByRefParam(1, {false, true}));
    // A parameter beyond the end of the flag list counts as passed by value, so a short or empty
    // list is allowed.
    EXPECT_FALSE(IsByRefParam(2, {false, true}));
    EXPECT_EQ(GetDispIDOfName(obj, QStringLiteral("append")), 2);
}

namespace {
class BufferStream : public kw::StreamObject
{
public:
    // The data has to be set before the buffer is opened, because an open QBuffer refuses setData.
    explicit BufferStream(const QByteArray &data) { buf.setData(data); buf.open(QIODevice::ReadOnly); }
    // The pointer leads to a member, so it is valid only as long as this object lives.
    QIODevice *device() override { return &buf; }
    QBuffer buf;
};
} // namespace

TEST(CopyOleStreamToStream, CopiesWholeContentAtDestinationPosition)
{
    auto src = std::make_shared<BufferStream>(QByteArray("hello"));
    // The source stands at 3 and the destination at 2. The expected abhello shows that the source
    // is read from its start, while writing continues where the destination stands.
    src->buf.seek(3);
    QBuffer dst;
    dst.open(QIODevice::ReadWrite);
    dst.write("ab");
    CopyOleStreamToStream(Variant(std::shared_ptr<kw::VariantObject>(src)), dst);
    EXPECT_EQ(dst.data(), QByteArray("abhello"));
    EXPECT_THROW(CopyOleStreamToStream(Variant(1), dst), kw::EOleError);
}
