// The D-Bus bridge on a private session bus, called by a Qt client on a second
// connection of the test process.
#include "SampleLibrary.h"

#include "platform/dispatch/DBusBridge.h"
#include "support/DBusSession.h"
#include "support/QtPrinters.h"
#include "support/TestPaths.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace dispatchtest;
using kw::DBusBridge;

namespace {

QString bridgeTestConnectionName(const char *role)
{
    static int n = 0;
    return QStringLiteral("bridge-test-%1-%2").arg(QLatin1String(role)).arg(++n);
}

class BridgeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kw::ComServer().RevokeFactories();
        registerThing();
        ASSERT_TRUE(bus.start()) << bus.errorString().toStdString();
        serverName = bridgeTestConnectionName("server");
        clientName = bridgeTestConnectionName("client");
        server = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus.address(), serverName));
        client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus.address(), clientName));
        ASSERT_TRUE(server->isConnected());
        ASSERT_TRUE(client->isConnected());
        bridge = std::make_unique<DBusBridge>(*server);
        ASSERT_TRUE(bridge->exportObjects()) << bridge->errorString().toStdString();
        ASSERT_TRUE(bridge->takeName()) << bridge->errorString().toStdString();
    }
    void TearDown() override
    {
        bridge.reset();
        waitReleased() = false;
        client.reset();
        server.reset();
        QDBusConnection::disconnectFromBus(clientName);
        QDBusConnection::disconnectFromBus(serverName);
        kw::ComServer().RevokeFactories();
        EXPECT_EQ(kw::ComServer().ObjectCount(), 0);
    }

    QDBusMessage call(const QString &path, const QString &iface, const QString &member, const QVariantList &args = {},
                      QDBusConnection *via = nullptr)
    {
        QDBusMessage m = QDBusMessage::createMethodCall(DBusBridge::serviceName(), path, iface, member);
        m.setArguments(args);
        return (via ? via : client.get())->call(m, QDBus::BlockWithGui, 30000);
    }
    QString create(const QString &progId, QDBusConnection *via = nullptr)
    {
        const QDBusMessage r = call(DBusBridge::factoryPath(), QStringLiteral("ru.kavit.RovozA.ClassFactory"),
                                    QStringLiteral("CreateObject"), {progId}, via);
        EXPECT_EQ(r.type(), QDBusMessage::ReplyMessage) << r.errorMessage().toStdString();
        return r.arguments().value(0).value<QDBusObjectPath>().path();
    }
    static QVariantList invokeArgs(const QString &member, ushort flags, const QVariantList &args)
    {
        QDBusArgument a;
        a.beginArray(QMetaType::fromType<QDBusVariant>());
        for (const QVariant &v : args)
            a << QDBusVariant(v);
        a.endArray();
        return {member, QVariant::fromValue(flags), QVariant::fromValue(a)};
    }
    QDBusMessage invoke(const QString &path, const QString &member, ushort flags, const QVariantList &args = {})
    {
        return call(path, QStringLiteral("ru.kavit.RovozA.Dispatch"), QStringLiteral("Invoke"),
                    invokeArgs(member, flags, args));
    }
    static QVariant tagged(const QString &tag, const QVariant &payload)
    {
        QDBusArgument a;
        a.beginStructure();
        a << tag << QDBusVariant(payload);
        a.endStructure();
        return QVariant::fromValue(a);
    }
    // The value of a Variant reply ("v") as text: basic values as they are, (sv)
    // structs as "tag:payload", arrays as "[a,b]".
    static QString shown(const QVariant &v)
    {
        if (v.metaType() == QMetaType::fromType<QDBusVariant>())
            return shown(v.value<QDBusVariant>().variant());
        if (v.metaType() == QMetaType::fromType<QDBusObjectPath>())
            return QStringLiteral("o:") + v.value<QDBusObjectPath>().path();
        if (v.metaType() == QMetaType::fromType<QDBusArgument>()) {
            const QDBusArgument a = v.value<QDBusArgument>();
            if (a.currentType() == QDBusArgument::StructureType) {
                QString tag;
                QDBusVariant p;
                a.beginStructure();
                a >> tag >> p;
                a.endStructure();
                return tag + QLatin1Char(':') + shown(p.variant());
            }
            QStringList items;
            a.beginArray();
            while (!a.atEnd())
                items << shown(a.asVariant());
            a.endArray();
            return QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
        }
        return QString::fromLatin1(v.metaType().name()) + QLatin1Char(':') + v.toString();
    }

    kw::test::DBusSession bus;
    QString serverName, clientName;
    std::unique_ptr<QDBusConnection> server, client;
    std::unique_ptr<DBusBridge> bridge;
};

const QString kThing = QStringLiteral("ru.kavit.RovozA.IThing");
const QString kBase = QStringLiteral("ru.kavit.RovozA.IBase");

} // namespace

TEST_F(BridgeTest, TypedCallsPropertiesAndDefaults)
{
    const QString path = create(QStringLiteral("Sample.Thing"));
    ASSERT_TRUE(path.startsWith(DBusBridge::objectsPath() + QLatin1Char('/'))) << path.toStdString();
    EXPECT_EQ(kw::ComServer().ObjectCount(), 1);

    QDBusMessage r = call(path, kThing, QStringLiteral("Add"), {5, 6});
    EXPECT_EQ(r.arguments().value(0).toInt(), 11);
    // The omitted trailing argument takes its default.
    r = call(path, kThing, QStringLiteral("Add"), {5});
    EXPECT_EQ(r.arguments().value(0).toInt(), 15);
    // Inherited members live on the base interface; properties are get_X/put_X.
    r = call(path, kBase, QStringLiteral("put_Name"), {QStringLiteral("Склад")});
    EXPECT_EQ(r.type(), QDBusMessage::ReplyMessage) << r.errorMessage().toStdString();
    EXPECT_TRUE(r.arguments().isEmpty());
    r = call(path, kBase, QStringLiteral("get_Name"));
    EXPECT_EQ(r.arguments().value(0).toString(), QStringLiteral("Склад"));
    // Without an interface the member is found by name.
    r = call(path, QString(), QStringLiteral("get_Name"));
    EXPECT_EQ(r.arguments().value(0).toString(), QStringLiteral("Склад"));
    // A date crosses as a double OLE date.
    r = call(path, kThing, QStringLiteral("Stamp"), {45000.5});
    EXPECT_EQ(r.arguments().value(0).toDouble(), 45001.5);
    // An interface result is an object path of the caller's own.
    r = call(path, kThing, QStringLiteral("get_Child"));
    const QString child = r.arguments().value(0).value<QDBusObjectPath>().path();
    EXPECT_TRUE(child.startsWith(DBusBridge::objectsPath())) << child.toStdString();
    EXPECT_NE(child, path);
    r = call(child, kThing, QStringLiteral("Quick"));
    EXPECT_EQ(r.arguments().value(0).toInt(), 7);
    // The same object handed out again keeps its path.
    r = call(path, kThing, QStringLiteral("get_Child"));
    EXPECT_EQ(r.arguments().value(0).value<QDBusObjectPath>().path(), child);
    EXPECT_EQ(bridge->exportedCount(), 2);
}

TEST_F(BridgeTest, LateBoundCallsAndVariantValues)
{
    const QString path = create(QStringLiteral("SAMPLE.thing"));
    // Flags: 1 method, 2 get, 4 put.
    QDBusMessage r = invoke(path, QStringLiteral("add"), 1, {40});
    EXPECT_EQ(shown(r.arguments().value(0)), QStringLiteral("int:50"));
    r = invoke(path, QStringLiteral("Name"), 4, {QStringLiteral("x")});
    EXPECT_EQ(shown(r.arguments().value(0)), QStringLiteral("Empty:int:0"));
    r = invoke(path, QStringLiteral("Name"), 2);
    EXPECT_EQ(shown(r.arguments().value(0)), QStringLiteral("QString:x"));
    r = call(path, QStringLiteral("ru.kavit.RovozA.Dispatch"), QStringLiteral("InvokeByDispID"),
             {201, QVariant::fromValue(ushort(1)), invokeArgs(QString(), 0, {1, 2})[2]});
    EXPECT_EQ(shown(r.arguments().value(0)), QStringLiteral("int:3"));
    r = call(path, QStringLiteral("ru.kavit.RovozA.Dispatch"), QStringLiteral("GetIDsOfNames"),
             {QStringList{QStringLiteral("ADD"), QStringLiteral("b"), QStringLiteral("zz")}});
    EXPECT_EQ(qdbus_cast<QList<int>>(r.arguments().value(0)), (QList<int>{201, 1, -1}));

    // What a Variant carries, there and back through Echo.
    QDBusArgument list;
    list.beginArray(QMetaType::fromType<QDBusVariant>());
    list << QDBusVariant(1) << QDBusVariant(QStringLiteral("два")) << QDBusVariant(tagged(QStringLiteral("Null"), 0));
    list.endArray();
    QDBusArgument grid;
    grid.beginArray(QMetaType::fromType<QVariantList>());
    for (int row = 0; row < 2; ++row) {
        grid.beginArray(QMetaType::fromType<QDBusVariant>());
        grid << QDBusVariant(row) << QDBusVariant(row * 10);
        grid.endArray();
    }
    grid.endArray();
    const struct
    {
        QVariant in;
        const char *out;
    } cases[] = {
        {QVariant(true), "bool:true"},
        {QVariant(qlonglong(1) << 40), "qlonglong:1099511627776"},
        {QVariant(2.25), "double:2.25"},
        {QVariant(QStringLiteral("текст")), "QString:текст"},
        {tagged(QStringLiteral("Null"), 0), "Null:int:0"},
        {tagged(QStringLiteral("Empty"), 0), "Empty:int:0"},
        {tagged(QStringLiteral("Date"), 45000.25), "Date:double:45000.25"},
        {tagged(QStringLiteral("Currency"), qlonglong(123456)), "Currency:qlonglong:123456"},
        {QVariant::fromValue(list), "[int:1,QString:два,Null:int:0]"},
        {QVariant::fromValue(grid), "[[int:0,int:0],[int:1,int:10]]"},
    };
    for (const auto &c : cases) {
        r = invoke(path, QStringLiteral("Echo"), 1, {c.in});
        EXPECT_EQ(r.type(), QDBusMessage::ReplyMessage) << c.out << ": " << r.errorMessage().toStdString();
        EXPECT_EQ(shown(r.arguments().value(0)), QString::fromUtf8(c.out));
    }
}

TEST_F(BridgeTest, FailuresAnswerWithTheirErrorNames)
{
    QDBusMessage r = call(DBusBridge::factoryPath(), QStringLiteral("ru.kavit.RovozA.ClassFactory"),
                          QStringLiteral("CreateObject"), {QStringLiteral("Sample.Base")});
    EXPECT_EQ(r.errorName(), QStringLiteral("ru.kavit.RovozA.ClassNotRegistered"));
    EXPECT_TRUE(r.errorMessage().startsWith(QStringLiteral("Класс не зарегистрирован"))) << r.errorMessage().toStdString();

    const QString path = create(QStringLiteral("Sample.Thing"));
    const struct
    {
        QString iface, member;
        QVariantList args;
        const char *error;
        const char *text;  // a part of the message
    } cases[] = {
        {kThing, QStringLiteral("Fail"), {QStringLiteral("Нет такой записи")}, "ru.kavit.RovozA.Error", "Нет такой записи"},
        {kThing, QStringLiteral("Add"), {QStringLiteral("x")}, "org.freedesktop.DBus.Error.InvalidArgs", "A"},
        {kThing, QStringLiteral("Add"), {1, QStringLiteral("x")}, "org.freedesktop.DBus.Error.InvalidArgs", "B"},
        {kThing, QStringLiteral("Add"), {}, "org.freedesktop.DBus.Error.InvalidArgs", "A"},
        {kThing, QStringLiteral("Add"), {1, 2, 3}, "org.freedesktop.DBus.Error.InvalidArgs", "Add"},
        {kThing, QStringLiteral("Nope"), {}, "org.freedesktop.DBus.Error.UnknownMethod", "Nope"},
        {QStringLiteral("ru.kavit.RovozA.IOther"), QStringLiteral("Add"), {1}, "org.freedesktop.DBus.Error.UnknownMethod",
         "IOther"},
        {kThing, QStringLiteral("NoCode"), {}, "ru.kavit.RovozA.Error", ""},
    };
    for (const auto &c : cases) {
        r = call(path, c.iface, c.member, c.args);
        EXPECT_EQ(r.errorName(), QString::fromLatin1(c.error)) << c.member.toStdString() << " " << c.args.size();
        EXPECT_TRUE(r.errorMessage().contains(QString::fromUtf8(c.text))) << r.errorMessage().toStdString();
    }
    // Late-bound: an unknown name, a value the parameter cannot take.
    r = invoke(path, QStringLiteral("Nope"), 1);
    EXPECT_EQ(r.errorName(), QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
    r = invoke(path, QStringLiteral("Add"), 1, {QStringLiteral("много")});
    EXPECT_EQ(r.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    EXPECT_TRUE(r.errorMessage().contains(QLatin1Char('A'))) << r.errorMessage().toStdString();
    // The object stays usable after failures.
    r = call(path, kThing, QStringLiteral("Quick"));
    EXPECT_EQ(r.arguments().value(0).toInt(), 7);
    // A released object is gone.
    r = call(path, QStringLiteral("ru.kavit.RovozA.Dispatch"), QStringLiteral("Release"));
    EXPECT_EQ(r.type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(kw::ComServer().ObjectCount(), 0);
    r = call(path, kThing, QStringLiteral("Quick"));
    EXPECT_EQ(r.errorName(), QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"));
}

TEST_F(BridgeTest, OnlyTheSameUserIsServed)
{
    const QString own = create(QStringLiteral("Sample.Thing"));
    bridge->setPeerUidSource([](const QString &) { return qint64(::getuid()) + 1; });
    QDBusMessage r = call(DBusBridge::factoryPath(), QStringLiteral("ru.kavit.RovozA.ClassFactory"),
                          QStringLiteral("CreateObject"), {QStringLiteral("Sample.Thing")});
    EXPECT_EQ(r.errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    r = call(own, kThing, QStringLiteral("Quick"));
    EXPECT_EQ(r.errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    r = call(own, QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    EXPECT_EQ(r.errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    EXPECT_EQ(kw::ComServer().ObjectCount(), 1);
}

TEST_F(BridgeTest, ObjectsGoWithTheirClient)
{
    const QString otherName = bridgeTestConnectionName("other");
    {
        QDBusConnection other = QDBusConnection::connectToBus(bus.address(), otherName);
        create(QStringLiteral("Sample.Thing"), &other);
        const QString path = create(QStringLiteral("Sample.Thing"), &other);
        // Another client cannot use them.
        EXPECT_EQ(call(path, kThing, QStringLiteral("Quick")).errorName(),
                  QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"));
    }
    create(QStringLiteral("Sample.Thing"));
    EXPECT_EQ(kw::ComServer().ObjectCount(), 3);
    QDBusConnection::disconnectFromBus(otherName);
    for (int i = 0; i < 500 && kw::ComServer().ObjectCount() != 1; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ::usleep(10000);
    }
    EXPECT_EQ(kw::ComServer().ObjectCount(), 1);
    EXPECT_EQ(bridge->exportedCount(), 1);
}

// Two other programs (python3-dbus clients): one calls a member that runs a
// loop of its own, the other is served meanwhile.
TEST_F(BridgeTest, AWaitingMemberRepliesWhenItReturnsWhileOthersAreServed)
{
    const QString script = kw::test::sourceDir() + QStringLiteral("/tests/automation/clients/rovoza_calls.py");
    const auto steps = [](const char *member) {
        return QStringLiteral("[{\"new\": \"a\", \"progid\": \"Sample.Thing\"},"
                              " {\"call\": \"a\", \"iface\": \"IThing\", \"member\": \"%1\"}]")
            .arg(QLatin1String(member))
            .toUtf8();
    };
    auto waiting = bus.startClient(kw::test::DBusSession::python(), {script});
    waiting->write(steps("Wait"));
    waiting->closeWriteChannel();
    // Once Wait runs, the second client comes; it is checked from inside Wait's own
    // loop (the timer fires there), and then Wait is let go.
    std::unique_ptr<QProcess> quick;
    bool answeredMeanwhile = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!quick) {
            if (!waitRunning())
                return;
            quick = bus.startClient(kw::test::DBusSession::python(), {script});
            quick->write(steps("Quick"));
            quick->closeWriteChannel();
            return;
        }
        if (waitReleased() || quick->state() != QProcess::NotRunning)
            return;
        answeredMeanwhile = waitRunning();
        waitReleased() = true;
    });
    poll.start(20);
    ASSERT_TRUE(kw::test::waitForProcessServing(*waiting, 60000));
    poll.stop();
    ASSERT_TRUE(quick);
    quick->waitForFinished(10000);
    EXPECT_TRUE(answeredMeanwhile);
    EXPECT_TRUE(quick->readAllStandardOutput().contains("{\"ok\": 7}"));
    EXPECT_TRUE(waiting->readAllStandardOutput().contains("{\"ok\": true}"));
}

TEST_F(BridgeTest, IntrospectionDescribesTheObject)
{
    const QString path = create(QStringLiteral("Sample.Thing"));
    const QString xml = call(path, QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"))
                            .arguments()
                            .value(0)
                            .toString();
    for (const char *part : {"<interface name=\"ru.kavit.RovozA.Dispatch\">", "<method name=\"Invoke\">",
                             "<interface name=\"ru.kavit.RovozA.IBase\">", "<interface name=\"ru.kavit.RovozA.IThing\">",
                             "<annotation name=\"ru.kavit.RovozA.DispId\" value=\"201\"/>",
                             "<interface name=\"org.freedesktop.DBus.Introspectable\">"})
        EXPECT_TRUE(xml.contains(QLatin1String(part))) << part;
    const QString factory = call(DBusBridge::factoryPath(), QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                 QStringLiteral("Introspect"))
                                .arguments()
                                .value(0)
                                .toString();
    EXPECT_TRUE(factory.contains(QStringLiteral("<method name=\"CreateObject\">")));
    EXPECT_TRUE(factory.contains(QStringLiteral("<node name=\"objects\"/>")));
}

TEST_F(BridgeTest, TheNameIsTakenOnceAndGivenBackAtShutdown)
{
    const QString secondName = bridgeTestConnectionName("second");
    {
        QDBusConnection second = QDBusConnection::connectToBus(bus.address(), secondName);
        DBusBridge other(second);
        EXPECT_FALSE(other.takeName());
        EXPECT_TRUE(other.errorString().contains(DBusBridge::serviceName()));
        create(QStringLiteral("Sample.Thing"));
        bridge->shutdown();
        EXPECT_EQ(kw::ComServer().ObjectCount(), 0);
        EXPECT_TRUE(other.takeName()) << other.errorString().toStdString();
    }
    QDBusConnection::disconnectFromBus(secondName);
}
