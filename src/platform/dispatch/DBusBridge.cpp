/*
 * Serves automation objects to other programs over D-Bus. One virtual object receives the calls
 * for the factory path and everything below it; handle checks the caller's user, then routes to
 * the factory or to an exported object, and values are translated on the way in and out. Each
 * exported object belongs to the client it was handed to, and is held until that client releases
 * it, leaves the bus, or the bridge shuts down. Failures at any depth are thrown and become one
 * error reply in handle.
 */
#include "platform/dispatch/DBusBridge.h"

#include "platform/dispatch/AutoObject.h"
#include "platform/dispatch/ComServer.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusSignature>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <climits>
#include <optional>

#include <unistd.h>

namespace kw {

namespace {

// Serves as the service name and as the prefix of the library's interfaces: a library interface X
// is called as this prefix, a dot and X. Because callObject tests for the Dispatch interface
// first, a library interface must not be called Dispatch.
const QString kPrefix = QStringLiteral("ru.kavit.RovozA");
const QString kFactoryInterface = QStringLiteral("ru.kavit.RovozA.ClassFactory");
const QString kDispatchInterface = QStringLiteral("ru.kavit.RovozA.Dispatch");
const QString kIntrospectable = QStringLiteral("org.freedesktop.DBus.Introspectable");
const QString kPeer = QStringLiteral("org.freedesktop.DBus.Peer");

const QString kErrorFailed = QStringLiteral("ru.kavit.RovozA.Error");
const QString kErrorClass = QStringLiteral("ru.kavit.RovozA.ClassNotRegistered");
const QString kErrorArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
const QString kErrorMethod = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
const QString kErrorObject = QStringLiteral("org.freedesktop.DBus.Error.UnknownObject");
const QString kErrorAccess = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");

// A failure that becomes the reply's D-Bus error.
struct BusError
{
    // The D-Bus error name of the reply, one of the kError constants. The type is not a
    // std::exception, so handle has a clause of its own for it.
    QString name;
    QString message;
};

const char *kDocType = "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n";

// Written by hand to match what handle answers for these two interfaces; a method added there has
// to be described here as well.
QString standardInterfaces()
{
    return QStringLiteral("  <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
                          "    <method name=\"Introspect\">\n"
                          "      <arg name=\"xml_data\" type=\"s\" direction=\"out\"/>\n"
                          "    </method>\n"
                          "  </interface>\n"
                          "  <interface name=\"org.freedesktop.DBus.Peer\">\n"
                          "    <method name=\"Ping\"/>\n"
                          "    <method name=\"GetMachineId\">\n"
                          "      <arg name=\"machine_uuid\" type=\"s\" direction=\"out\"/>\n"
                          "    </method>\n"
                          "  </interface>\n");
}

// Describes what callDispatch accepts and has to change together with it. Flags is published as
// "q", though callDispatch also takes the other small integers and "u".
QString dispatchInterface()
{
    return QStringLiteral("  <interface name=\"ru.kavit.RovozA.Dispatch\">\n"
                          "    <method name=\"Invoke\">\n"
                          "      <arg name=\"Member\" type=\"s\" direction=\"in\"/>\n"
                          "      <arg name=\"Flags\" type=\"q\" direction=\"in\"/>\n"
                          "      <arg name=\"Args\" type=\"av\" direction=\"in\"/>\n"
                          "      <arg name=\"Value\" type=\"v\" direction=\"out\"/>\n"
                          "    </method>\n"
                          "    <method name=\"InvokeByDispID\">\n"
                          "      <arg name=\"DispID\" type=\"i\" direction=\"in\"/>\n"
                          "      <arg name=\"Flags\" type=\"q\" direction=\"in\"/>\n"
                          "      <arg name=\"Args\" type=\"av\" direction=\"in\"/>\n"
                          "      <arg name=\"Value\" type=\"v\" direction=\"out\"/>\n"
                          "    </method>\n"
                          "    <method name=\"GetIDsOfNames\">\n"
                          "      <arg name=\"Names\" type=\"as\" direction=\"in\"/>\n"
                          "      <arg name=\"DispIDs\" type=\"ai\" direction=\"out\"/>\n"
                          "    </method>\n"
                          "    <method name=\"Release\"/>\n"
                          "  </interface>\n");
}

QString factoryInterface()
{
    return QStringLiteral("  <interface name=\"ru.kavit.RovozA.ClassFactory\">\n"
                          "    <method name=\"CreateObject\">\n"
                          "      <arg name=\"ProgID\" type=\"s\" direction=\"in\"/>\n"
                          "      <arg name=\"Value\" type=\"o\" direction=\"out\"/>\n"
                          "    </method>\n"
                          "  </interface>\n");
}

// The D-Bus signature of a received argument.
QString signatureOf(const QVariant &q)
{
    // A container without a ready Qt type stays a QDBusArgument and reports its own signature;
    // that is how "av" is recognised. Types not listed, and the invalid QVariant of an absent
    // argument, give "?", which matches no declared signature.
    const int t = q.metaType().id();
    if (t == qMetaTypeId<QDBusVariant>())
        return QStringLiteral("v");
    if (t == qMetaTypeId<QDBusArgument>())
        return q.value<QDBusArgument>().currentSignature();
    if (t == qMetaTypeId<QDBusObjectPath>())
        return QStringLiteral("o");
    if (t == qMetaTypeId<QDBusSignature>())
        return QStringLiteral("g");
    switch (t) {
    case QMetaType::Bool: return QStringLiteral("b");
    case QMetaType::UChar: return QStringLiteral("y");
    case QMetaType::Short: return QStringLiteral("n");
    case QMetaType::UShort: return QStringLiteral("q");
    case QMetaType::Int: return QStringLiteral("i");
    case QMetaType::UInt: return QStringLiteral("u");
    case QMetaType::LongLong: return QStringLiteral("x");
    case QMetaType::ULongLong: return QStringLiteral("t");
    case QMetaType::Double: return QStringLiteral("d");
    case QMetaType::QString: return QStringLiteral("s");
    case QMetaType::QStringList: return QStringLiteral("as");
    case QMetaType::QByteArray: return QStringLiteral("ay");
    default: break;
    }
    return QStringLiteral("?");
}

// Lets a caller send a narrower number than declared. "d" takes each integer type, so ("d", "x")
// passes; "i" takes only the types whose whole range fits an int, so ("i", "q") passes and ("i",
// "u") does not.
bool acceptsSignature(const QString &declared, const QString &actual)
{
    if (declared == actual)
        return true;
    static const QString integers = QStringLiteral("ynqiuxt");
    // The size test is needed because contains looks for a substring: an empty signature or one
    // like "yn" would match too.
    if (declared == QLatin1String("d"))
        return actual.size() == 1 && integers.contains(actual);
    if (declared == QLatin1String("i"))
        return actual == QLatin1String("y") || actual == QLatin1String("n") || actual == QLatin1String("q");
    return false;
}

// The wire form "(sv)" for values D-Bus has no type for: a word naming the kind, then the payload.
// fromArgument reads the same form, so a new tag needs a branch there.
QVariant tagged(const QString &tag, const QVariant &payload)
{
    QDBusArgument a;
    a.beginStructure();
    a << tag << QDBusVariant(payload);
    a.endStructure();
    return QVariant::fromValue(a);
}

// Puts win over the other bits, and a method wins over a get: 3 gives Method, which the object can
// still resolve to a property get. 0 counts as a method call, and 16 alone gives no kind.
std::optional<DispatchKind> kindOfFlags(quint32 flags)
{
    if (flags & 12u)  // put, put by reference
        return DispatchKind::PropertyPut;
    if (flags & 1u || flags == 0)
        return DispatchKind::Method;
    if (flags & 2u)
        return DispatchKind::PropertyGet;
    return std::nullopt;
}

class BridgeObject;

} // namespace

// The state behind one bridge. Each path in objects is also listed under its owner in
// pathsOfClient, and code that adds or removes one has to do the same to the other.
struct DBusBridge::Private
{
    explicit Private(const QDBusConnection &c)
        : conn(c)
        , watcher(QString(), c, QDBusServiceWatcher::WatchForUnregistration)
    {
    }

    struct Exported
    {
        // This reference keeps the object alive on behalf of the client.
        std::shared_ptr<TAutoObject> object;
        QString owner;
    };

    QDBusConnection conn;
    std::unique_ptr<QDBusVirtualObject> virtualObject;
    QDBusServiceWatcher watcher;
    QHash<QString, Exported> objects;               // path -> object
    QHash<QString, QSet<QString>> pathsOfClient;    // unique name -> paths
    // Holds successful lookups only; the entry goes when the client leaves.
    QHash<QString, qint64> uidOfClient;
    QSet<QString> watched;
    QSet<QString> gone;  // clients that left the bus (unique names are never reused)
    std::function<qint64(const QString &)> uidSource;
    // Only grows, even across a shutdown, so an old path never comes to mean a different object.
    quint64 nextId = 1;
    bool exported = false;
    bool named = false;
    // Set by shutdown and cleared by exportObjects; while it is set, exportObject refuses to hand
    // out paths.
    bool down = false;
    QString error;

    bool handle(const QDBusMessage &msg, const QDBusConnection &connection);
    QString introspect(const QString &path, const QString &caller) const;

    qint64 uidOf(const QString &sender);
    QString exportObject(const std::shared_ptr<TAutoObject> &object, const QString &owner);
    void release(const QString &path);
    void releaseClient(const QString &owner);
    void watch(const QString &owner);

    QVariant toBus(const Variant &v, const QString &owner);
    Variant fromBus(const QVariant &q, const QString &owner);
    Variant fromArgument(const QDBusArgument &arg, const QString &owner);
    QVariant resultToBus(const Variant &r, const TlType &type, const QString &owner);

    QVariantList callFactory(const QDBusMessage &msg);
    QVariantList callObject(const QDBusMessage &msg, const QString &path);
    QVariantList callDispatch(const QDBusMessage &msg, const QString &path, const Exported &e);
    QList<Variant> argumentList(const QVariant &q, const QString &owner);
};

namespace {

// Passes Qt's virtual object callbacks on to Private. It holds a plain pointer, which is valid
// because Private owns this object.
class BridgeObject : public QDBusVirtualObject
{
public:
    explicit BridgeObject(DBusBridge::Private *d)
        : d_(d)
    {
    }
    // No caller is known here, so the list of a client's objects stays out; handle answers
    // Introspect calls itself for that reason.
    QString introspect(const QString &path) const override { return d_->introspect(path, QString()); }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        return d_->handle(message, connection);
    }

private:
    DBusBridge::Private *d_;
};

} // namespace

// ---------------------------------------------------------------------------
// Peers and objects

qint64 DBusBridge::Private::uidOf(const QString &sender)
{
    // Remembers the answer so that only a client's first call costs a round trip to the bus. An
    // unknown user is returned as -1, which can never equal the process's own user id, and is not
    // stored, so the next call asks again.
    const auto it = uidOfClient.constFind(sender);
    if (it != uidOfClient.cend())
        return it.value();
    qint64 uid = -1;
    if (uidSource) {
        uid = uidSource(sender);
    } else if (QDBusConnectionInterface *bus = conn.interface()) {
        const QDBusReply<uint> r = bus->serviceUid(sender);
        if (r.isValid())
            uid = r.value();
    }
    if (uid >= 0) {
        // The watch is what later lets releaseClient drop the stored id.
        watch(sender);
        uidOfClient.insert(sender, uid);
    }
    return uid;
}

void DBusBridge::Private::watch(const QString &owner)
{
    // Both uidOf and exportObject ask for the watch, so a repeated request has to do nothing.
    if (watched.contains(owner))
        return;
    watched.insert(owner);
    watcher.addWatchedService(owner);
    // A client that left before the watch began is not reported by it.
    if (QDBusConnectionInterface *bus = conn.interface()) {
        const QDBusReply<bool> there = bus->isServiceRegistered(owner);
        if (there.isValid() && !there.value())
            gone.insert(owner);
    }
}

QString DBusBridge::Private::exportObject(const std::shared_ptr<TAutoObject> &object, const QString &owner)
{
    // A member may still be running when shutdown happens; without this test its result would be
    // exported after the tables were emptied.
    if (down)
        throw BusError{kErrorFailed, QStringLiteral("Сервер автоматизации остановлен")};
    // The same object handed twice to one client keeps its path, and no count is kept: a single
    // Release ends it however often it was returned. Another client gets a path of its own to the
    // same object.
    for (const QString &path : pathsOfClient.value(owner))
        if (objects.value(path).object == object)
            return path;
    const QString path = DBusBridge::objectsPath() + QLatin1Char('/') + QString::number(nextId++);
    watch(owner);
    // No departure will be reported for a client that has already left, so an entry made for it
    // now would keep the object alive until shutdown.
    if (gone.contains(owner))
        throw BusError{kErrorObject, QStringLiteral("Клиент %1 отключился").arg(owner)};
    objects.insert(path, Exported{object, owner});
    pathsOfClient[owner].insert(path);
    return path;
}

void DBusBridge::Private::release(const QString &path)
{
    const auto it = objects.find(path);
    if (it == objects.end())
        return;
    // The reference is moved out and both tables are brought up to date before the object can die,
    // because its destructor may run the last-release handler, which could come back into the
    // bridge. The owner is copied because erase destroys the entry.
    std::shared_ptr<TAutoObject> object = std::move(it->object);
    const QString owner = it->owner;
    objects.erase(it);
    auto paths = pathsOfClient.find(owner);
    if (paths != pathsOfClient.end()) {
        paths->remove(path);
        // Empty sets are removed, so the keys of pathsOfClient are just the clients that hold
        // objects.
        if (paths->isEmpty())
            pathsOfClient.erase(paths);
    }
    object.reset();  // may destroy it (and end an automation run)
}

void DBusBridge::Private::releaseClient(const QString &owner)
{
    uidOfClient.remove(owner);
    // The name goes into gone only if it was watched, which lets a call of this client that is
    // still running notice the departure in exportObject.
    if (watched.remove(owner)) {
        watcher.removeWatchedService(owner);
        gone.insert(owner);
    }
    const QSet<QString> paths = pathsOfClient.take(owner);
    // Collects the references so that the objects are destroyed together at the end, when neither
    // table mentions them any more.
    std::vector<std::shared_ptr<TAutoObject>> dropped;
    for (const QString &path : paths) {
        auto it = objects.find(path);
        if (it != objects.end()) {
            dropped.push_back(std::move(it->object));
            objects.erase(it);
        }
    }
    dropped.clear();
}

// ---------------------------------------------------------------------------
// Values

QVariant DBusBridge::Private::toBus(const Variant &v, const QString &owner)
{
    if (v.isArray()) {
        const VarArray &a = v.array();
        QDBusArgument arg;
        // Two dimensions become an array of rows ("aav"), one becomes "av". Bounds are not sent:
        // an array of 1..2 by 1..3 goes out as two rows of three values, and fromArgument numbers
        // from zero when it reads such an array.
        if (a.dimCount() == 2) {
            arg.beginArray(QMetaType::fromType<QVariantList>());
            for (int i = a.lowBound(1); i <= a.highBound(1); ++i) {
                arg.beginArray(QMetaType::fromType<QDBusVariant>());
                for (int j = a.lowBound(2); j <= a.highBound(2); ++j)
                    arg << QDBusVariant(toBus(a.at(i, j), owner));
                arg.endArray();
            }
            arg.endArray();
        } else {
            arg.beginArray(QMetaType::fromType<QDBusVariant>());
            // An array without dimensions goes out as an empty one.
            if (a.dimCount() == 1)
                for (int i = a.lowBound(1); i <= a.highBound(1); ++i)
                    arg << QDBusVariant(toBus(a.at(i), owner));
            arg.endArray();
        }
        return QVariant::fromValue(arg);
    }
    switch (v.type()) {
    // A D-Bus variant cannot be empty, so a zero fills the place; the reader ignores it.
    case VarType::Empty: return tagged(QStringLiteral("Empty"), QVariant(int(0)));
    case VarType::Null: return tagged(QStringLiteral("Null"), QVariant(int(0)));
    case VarType::Integer: return QVariant(int(v.toInt()));
    case VarType::Int64: return QVariant(qlonglong(v.toInt64()));
    case VarType::Double: return QVariant(v.toDouble());
    // Sent as the raw integer, which keeps the amount exact where a double could round it.
    case VarType::Currency: return tagged(QStringLiteral("Currency"), QVariant(qlonglong(v.toCurrency().raw())));
    // The tag tells a date from an ordinary double, since both travel as "d".
    case VarType::Date: return tagged(QStringLiteral("Date"), QVariant(v.toDateTime().value()));
    case VarType::Boolean: return QVariant(v.toBool());
    case VarType::UString: return QVariant(v.toString());
    case VarType::Dispatch: {
        // Only automation objects can be called through the bridge, so other kinds of object are
        // refused. Sending one exports it to the receiving client as a side effect.
        const auto object = std::dynamic_pointer_cast<TAutoObject>(v.object());
        if (!object)
            throw BusError{kErrorFailed, QStringLiteral("Объект %1 не передаётся по шине").arg(v.object()->className())};
        return QVariant::fromValue(QDBusObjectPath(exportObject(object, owner)));
    }
    default: break;
    }
    throw BusError{kErrorFailed, QStringLiteral("Значение этого типа не передаётся по шине")};
}

// The reverse of toBus, also used for each element of an array. It throws BusError for whatever it
// does not take, so a bad value stops the call before the member runs.
Variant DBusBridge::Private::fromBus(const QVariant &q, const QString &owner)
{
    const int t = q.metaType().id();
    if (t == qMetaTypeId<QDBusVariant>())
        return fromBus(q.value<QDBusVariant>().variant(), owner);
    if (t == qMetaTypeId<QDBusArgument>())
        return fromArgument(q.value<QDBusArgument>(), owner);
    if (t == qMetaTypeId<QDBusObjectPath>()) {
        const QString path = q.value<QDBusObjectPath>().path();
        const auto it = objects.constFind(path);
        // An object path cannot be empty in D-Bus, so the root path stands for "no object";
        // resultToBus writes the same.
        if (path == QLatin1String("/"))
            return Variant::null();
        // A path of another client is answered just like one that does not exist.
        if (it == objects.cend() || it->owner != owner)
            throw BusError{kErrorObject, QStringLiteral("Объект %1 не существует или освобождён").arg(path)};
        // The member receives the very object that was exported, not a proxy for it.
        return Variant(std::shared_ptr<VariantObject>(it->object));
    }
    switch (t) {
    case QMetaType::Bool: return Variant(q.toBool());
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int: return Variant(q.toInt());
    // Unsigned 32-bit values go to 64 bits because 3000000000, for one, does not fit an int.
    case QMetaType::UInt:
    case QMetaType::LongLong: return Variant(q.toLongLong());
    case QMetaType::ULongLong:
        // Variant integers are signed here: 9223372036854775807 passes, and one more would turn
        // negative in the cast below.
        if (q.toULongLong() > quint64(LLONG_MAX))
            throw BusError{kErrorArgs, QStringLiteral("Число %1 вне допустимого диапазона").arg(q.toULongLong())};
        return Variant(qint64(q.toULongLong()));
    case QMetaType::Double: return Variant(q.toDouble());
    case QMetaType::QString: return Variant(q.toString());
    case QMetaType::QStringList: {
        const QStringList list = q.toStringList();
        // Three strings give the bounds 0..2, and an empty list gives 0..-1.
        VarArray a(0, int(list.size()) - 1);
        for (int i = 0; i < list.size(); ++i)
            a.at(i) = Variant(list[i]);
        return Variant(std::move(a));
    }
    default: break;
    }
    // Byte arrays end here too: signatureOf can name them "ay", but no case above converts them.
    throw BusError{kErrorArgs, QStringLiteral("Значение типа «%1» не принимается").arg(signatureOf(q))};
}

Variant DBusBridge::Private::fromArgument(const QDBusArgument &arg, const QString &owner)
{
    const QString sig = arg.currentSignature();
    switch (arg.currentType()) {
    case QDBusArgument::StructureType: {
        // The tagged pair that toBus writes is the only structure accepted.
        if (sig != QLatin1String("(sv)"))
            throw BusError{kErrorArgs, QStringLiteral("Значение типа «%1» не принимается").arg(sig)};
        QString tag;
        QDBusVariant payload;
        // Reading moves the position inside the argument, so the structure has to be opened, read
        // and closed in this order.
        arg.beginStructure();
        arg >> tag >> payload;
        arg.endStructure();
        const QVariant p = payload.variant();
        if (tag == QLatin1String("Null"))
            return Variant::null();
        if (tag == QLatin1String("Empty"))
            return Variant();
        // A whole number is accepted as well, so a client may send a date without a time as an
        // integer.
        if (tag == QLatin1String("Date") && acceptsSignature(QStringLiteral("d"), signatureOf(p)))
            return Variant(TDateTime(p.toDouble()));
        // The payload is the raw integer of the amount. The signature test admits numbers and the
        // type test then shuts out doubles, which would otherwise be cut to a wrong amount.
        if (tag == QLatin1String("Currency") && acceptsSignature(QStringLiteral("d"), signatureOf(p)) &&
            p.metaType().id() != QMetaType::Double)
            return Variant(Currency::fromRaw(p.toLongLong()));
        throw BusError{kErrorArgs, QStringLiteral("Неизвестный вид значения («%1», «%2»)").arg(tag, signatureOf(p))};
    }
    case QDBusArgument::ArrayType: {
        QList<Variant> items;
        arg.beginArray();
        // Elements go through fromBus, so object paths inside an array get the same owner check as
        // single ones.
        while (!arg.atEnd())
            items.append(fromBus(arg.asVariant(), owner));
        arg.endArray();
        // An array of equally long arrays ("aav") is a two-dimensional one.
        if (sig.startsWith(QLatin1String("aa")) && !items.isEmpty()) {
            // The first row sets the width. [[1,2],[3,4]] becomes a 0..1 by 0..1 array; rows of
            // two and three values, or empty rows, stay a one-dimensional array of arrays. An "av"
            // whose elements happen to be equally long arrays is left alone as well, because its
            // signature does not start with "aa".
            const qsizetype width = items[0].isArray() ? items[0].array().size() : -1;
            bool rectangular = width > 0;
            for (const Variant &row : items)
                rectangular = rectangular && row.isArray() && row.array().dimCount() == 1 && row.array().size() == width;
            if (rectangular) {
                VarArray a(0, int(items.size()) - 1, 0, int(width) - 1);
                for (int i = 0; i < items.size(); ++i)
                    for (int j = 0; j < width; ++j)
                        a.at(i, j) = items[i].array().items()[j];
                return Variant(std::move(a));
            }
        }
        VarArray a(0, int(items.size()) - 1);
        for (int i = 0; i < items.size(); ++i)
            a.at(i) = items[i];
        return Variant(std::move(a));
    }
    // asVariant takes the value out as a plain Qt type, which fromBus can then convert.
    case QDBusArgument::BasicType:
    case QDBusArgument::VariantType: return fromBus(arg.asVariant(), owner);
    default: break;
    }
    throw BusError{kErrorArgs, QStringLiteral("Значение типа «%1» не принимается").arg(sig)};
}

// Used for typed calls, where the declaration fixes the reply's signature. A date therefore goes
// out as a bare "d" here, while toBus has to tag it; only a result declared as Variant takes the
// self-describing form.
QVariant DBusBridge::Private::resultToBus(const Variant &r, const TlType &type, const QString &owner)
{
    switch (type.base) {
    case TlBaseType::Void: return QVariant();
    case TlBaseType::Text: return QVariant(r.toString());
    case TlBaseType::Boolean: return QVariant(r.toBool());
    case TlBaseType::Integer:
    case TlBaseType::Enum: return QVariant(r.toInt());
    case TlBaseType::Double: return QVariant(r.toDouble());
    case TlBaseType::DateTime: return QVariant(r.toDateTime().value());
    case TlBaseType::Variant: return QVariant::fromValue(QDBusVariant(toBus(r, owner)));
    case TlBaseType::Interface:
        // The root path again means "no object", the counterpart of the test in fromBus.
        if (r.isEmptyOrNull())
            return QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")));
        return toBus(r, owner);
    }
    return QVariant();
}

QList<Variant> DBusBridge::Private::argumentList(const QVariant &q, const QString &owner)
{
    const Variant v = fromBus(q, owner);
    if (!v.isArray())
        throw BusError{kErrorArgs, QStringLiteral("Параметры вызова передаются массивом вариантов (av)")};
    const VarArray &a = v.array();
    // A two-dimensional array counts as one value and becomes the only argument.
    if (a.dimCount() != 1)
        return {v};
    return a.items();
}

// ---------------------------------------------------------------------------
// Calls

QString DBusBridge::Private::introspect(const QString &path, const QString &caller) const
{
    QString xml = QString::fromLatin1(kDocType) + QStringLiteral("<node>\n") + standardInterfaces();
    // The factory node shows the objects node, and that node shows only what the caller itself
    // holds. A path that is not known still gets a valid document with just the standard
    // interfaces.
    if (path == DBusBridge::factoryPath()) {
        xml += factoryInterface() + QStringLiteral("  <node name=\"objects\"/>\n");
    } else if (path == DBusBridge::objectsPath()) {
        for (const QString &p : pathsOfClient.value(caller))
            xml += QStringLiteral("  <node name=\"%1\"/>\n").arg(p.mid(DBusBridge::objectsPath().size() + 1));
    } else if (const auto it = objects.constFind(path); it != objects.cend()) {
        const TAutoClass &c = it->object->autoClass();
        xml += dispatchInterface() + c.library().introspection(c.defaultInterface().name, kPrefix);
    }
    return xml + QStringLiteral("</node>\n");
}

QVariantList DBusBridge::Private::callFactory(const QDBusMessage &msg)
{
    const QString iface = msg.interface();
    // D-Bus lets a caller leave the interface out, so an empty one is accepted when the method
    // name fits.
    if ((iface.isEmpty() || iface == kFactoryInterface) && msg.member() == QLatin1String("CreateObject")) {
        const QVariantList args = msg.arguments();
        if (args.size() != 1 || signatureOf(args[0]) != QLatin1String("s"))
            throw BusError{kErrorArgs, QStringLiteral("CreateObject ожидает один параметр ProgID (s)")};
        const QString progId = args[0].toString();
        std::shared_ptr<TAutoObject> object;
        try {
            object = ComServer().CreateObject(progId);
        } catch (const EOleArgumentError &) {
            // Passed on unchanged because handle reports it as invalid arguments rather than as a
            // general failure.
            throw;
        } catch (const EOleException &e) {
            throw BusError{kErrorFailed, e.message()};
        } catch (const EOleSysError &e) {
            // An unknown program identifier gets an error name of its own, so a client can tell it
            // from a class that exists but failed to start.
            if (e.errorCode() == DispatchCode::ClassNotRegistered)
                throw BusError{kErrorClass, e.message() + QStringLiteral(": ") + progId};
            throw BusError{kErrorFailed, e.message()};
        }
        // The bridge takes its reference here; if the export throws, the local one is the last and
        // the new object is destroyed.
        return {QVariant::fromValue(QDBusObjectPath(exportObject(object, msg.service())))};
    }
    throw BusError{kErrorMethod, QStringLiteral("Метод %1.%2 не найден").arg(iface, msg.member())};
}

// Answers the late-bound interface: members are chosen by name or id at run time and values travel
// as variants. All its methods act on the object that callObject has already checked against the
// caller.
QVariantList DBusBridge::Private::callDispatch(const QDBusMessage &msg, const QString &path, const Exported &e)
{
    const QString member = msg.member();
    const QVariantList args = msg.arguments();
    const QString owner = msg.service();
    const std::shared_ptr<TAutoObject> object = e.object;
    // The common tail of Invoke and InvokeByDispID, which differ only in how the first argument
    // names the member. The count is tested first because the signature tests index the list.
    const auto invoke = [&](int dispId, const QString &shownName) -> QVariantList {
        if (args.size() != 3 || signatureOf(args[2]) != QLatin1String("av") ||
            (!acceptsSignature(QStringLiteral("i"), signatureOf(args[1])) && signatureOf(args[1]) != QLatin1String("u")))
            throw BusError{kErrorArgs, QStringLiteral("%1 ожидает параметры (%2, q Flags, av Args)")
                                           .arg(member, member == QLatin1String("Invoke") ? QStringLiteral("s Member")
                                                                                           : QStringLiteral("i DispID"))};
        const auto kind = kindOfFlags(quint32(args[1].toUInt()));
        if (!kind)
            throw BusError{kErrorArgs, QStringLiteral("Недопустимые флаги вызова: %1").arg(args[1].toUInt())};
        // Tested after the shape and the flags, so a malformed call is reported as such even when
        // the member is unknown too.
        if (dispId == Dispatch::DispIdUnknown)
            throw BusError{kErrorMethod, QStringLiteral("Член %1 не найден в объекте %2").arg(shownName, object->progId())};
        DispatchParams params{argumentList(args[2], owner), {}};
        const Variant r = object->invoke(dispId, *kind, params);
        // The value describes itself, whatever the member declares, so a date result arrives as
        // the pair ("Date", d).
        return {QVariant::fromValue(QDBusVariant(toBus(r, owner)))};
    };
    if (member == QLatin1String("Invoke")) {
        // value(0) gives an invalid QVariant when no argument was sent; its signature is "?", so
        // the test below catches that case too.
        const QString name = args.value(0).toString();
        if (signatureOf(args.value(0)) != QLatin1String("s"))
            throw BusError{kErrorArgs, QStringLiteral("Invoke ожидает параметры (s Member, q Flags, av Args)")};
        return invoke(object->dispIdOfName(name), name);
    }
    if (member == QLatin1String("InvokeByDispID")) {
        if (!acceptsSignature(QStringLiteral("i"), signatureOf(args.value(0))))
            throw BusError{kErrorArgs, QStringLiteral("InvokeByDispID ожидает параметры (i DispID, q Flags, av Args)")};
        const int id = args.value(0).toInt();
        // An id counts as known whatever its kind, and an unknown one is named in the error. If
        // the id exists but not for the requested kind, the object itself raises MemberNotFound.
        const bool known = std::any_of(object->autoClass().members().cbegin(), object->autoClass().members().cend(),
                                       [id](const TlMember *m) { return m->dispId == id; });
        return invoke(known ? id : Dispatch::DispIdUnknown, QString::number(id));
    }
    if (member == QLatin1String("GetIDsOfNames")) {
        if (args.size() != 1 || signatureOf(args[0]) != QLatin1String("as"))
            throw BusError{kErrorArgs, QStringLiteral("GetIDsOfNames ожидает параметр (as Names)")};
        const QStringList names = args[0].toStringList();
        if (names.isEmpty())
            return {QVariant::fromValue(QList<int>())};
        // The first name is the member, the rest are names of its parameters. For a member with
        // the parameters (Path, Mode), asking for [member, "mode", "x"] gives [id, 1, -1]:
        // positions count from zero and -1 marks an unknown name.
        const int id = object->dispIdOfName(names[0]);
        if (id == Dispatch::DispIdUnknown)
            throw BusError{kErrorMethod, QStringLiteral("Член %1 не найден в объекте %2").arg(names[0], object->progId())};
        QList<int> ids{id};
        const TlMember *m = nullptr;
        // The first kind that exists supplies the parameter names; a put is tried before a get.
        for (DispatchKind k : {DispatchKind::Method, DispatchKind::PropertyPut, DispatchKind::PropertyGet})
            if (!m)
                m = object->autoClass().member(id, k);
        for (qsizetype i = 1; i < names.size(); ++i) {
            int index = -1;
            for (qsizetype p = 0; m && p < m->params.size(); ++p)
                if (m->params[p].name.compare(names[i], Qt::CaseInsensitive) == 0)
                    index = int(p);
            ids.append(index);
        }
        return {QVariant::fromValue(ids)};
    }
    if (member == QLatin1String("Release")) {
        // This method and callObject still hold the object, so it is not destroyed inside release.
        // If nobody else holds it, it goes as they return, before handle sends the reply.
        release(path);
        return {};
    }
    throw BusError{kErrorMethod, QStringLiteral("Метод %1.%2 не найден").arg(kDispatchInterface, member)};
}

QVariantList DBusBridge::Private::callObject(const QDBusMessage &msg, const QString &path)
{
    const auto it = objects.constFind(path);
    // Ownership is tested on every call, so a path works only for the client it was given to.
    if (it == objects.cend() || it->owner != msg.service())
        throw BusError{kErrorObject, QStringLiteral("Объект %1 не существует или освобождён").arg(path)};
    // A copy, because the member may run for long while the client releases the path or leaves;
    // the iterator would then be invalid and the object could be gone.
    const Exported e = *it;
    const QString iface = msg.interface();
    if (iface == kDispatchInterface)
        return callDispatch(msg, path, e);
    const TAutoClass &c = e.object->autoClass();
    QString libraryInterface;
    if (!iface.isEmpty()) {
        // Strips the prefix to get the library's own interface name. A foreign interface leaves an
        // empty string, which has to be refused here because busMember takes an empty name to mean
        // the whole chain.
        libraryInterface = iface.startsWith(kPrefix + QLatin1Char('.')) ? iface.mid(kPrefix.size() + 1) : QString();
        if (std::none_of(c.chain().cbegin(), c.chain().cend(),
                         [&](const TlInterface *i) { return !libraryInterface.isEmpty() && i->name == libraryInterface; }))
            throw BusError{kErrorMethod,
                           QStringLiteral("Интерфейс %1 не поддерживается объектом %2").arg(iface, e.object->progId())};
    }
    const TlMember *m = c.busMember(libraryInterface, msg.member());
    if (!m) {
        // Without an interface the library's members are tried first and the late-bound methods
        // second, so a member named like one of those hides it.
        if (iface.isEmpty())
            return callDispatch(msg, path, e);
        throw BusError{kErrorMethod, QStringLiteral("Член %1 не найден в объекте %2").arg(msg.member(), e.object->progId())};
    }
    const QVariantList args = msg.arguments();
    // Has to come before the loop, which indexes the parameters by argument. Too few arguments are
    // left to invokeMember, which fills in defaults or raises the error.
    if (args.size() > m->params.size())
        throw BusError{kErrorArgs, QStringLiteral("Член %1 принимает параметров: %2, передано: %3")
                                       .arg(m->name)
                                       .arg(m->params.size())
                                       .arg(args.size())};
    QList<Variant> values;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const TlParam &p = m->params[i];
        const QString declared = TypeLibrary::busSignature(p.type);
        const QString actual = signatureOf(args[i]);
        // Stricter than the late-bound way: the wire type must match the declaration, so the text
        // "5" is refused for an integer parameter that Invoke would leave to the Variant
        // conversion.
        if (!acceptsSignature(declared, actual))
            throw BusError{kErrorArgs, QStringLiteral("Параметр %1 члена %2: ожидается тип «%3», передан «%4»")
                                           .arg(p.name, m->name, declared, actual)};
        values.append(fromBus(args[i], msg.service()));
    }
    // The bus name has already settled which member is meant, so there is no fallback between
    // methods and property gets here.
    const Variant r = e.object->invokeMember(*m, values);
    if (m->result.isVoid())
        return {};
    return {resultToBus(r, m->result, msg.service())};
}

bool DBusBridge::Private::handle(const QDBusMessage &msg, const QDBusConnection &connection)
{
    // False leaves the message to QtDBus. For a method call the result is always true, since each
    // path below answers it, with an error reply if need be.
    if (msg.type() != QDBusMessage::MethodCallMessage)
        return false;
    const QString path = msg.path();
    const auto reply = [&](const QVariantList &out) {
        // A caller may mark a call as needing no reply; the work is still done and nothing is sent
        // back.
        if (!msg.isReplyRequired())
            return;
        QDBusMessage r = msg.createReply(out);
        connection.send(r);
    };
    const auto fail = [&](const QString &name, const QString &text) {
        if (msg.isReplyRequired())
            connection.send(msg.createErrorReply(name, text));
    };
    // No exception may travel on into Qt's message delivery, so the lookup of the user sits inside
    // the block as well.
    try {
        // Comes before everything else, so introspection and Ping are refused to other users too.
        // A user that could not be found out is -1 and fails the same test.
        if (uidOf(msg.service()) != qint64(::getuid())) {
            fail(kErrorAccess, QStringLiteral("Сервер автоматизации обслуживает только программы своего пользователя"));
            return true;
        }
        if (msg.interface() == kIntrospectable && msg.member() == QLatin1String("Introspect")) {
            reply({introspect(path, msg.service())});
            return true;
        }
        if (msg.interface() == kPeer) {
            if (msg.member() == QLatin1String("Ping"))
                reply({});
            else if (msg.member() == QLatin1String("GetMachineId"))
                reply({QString::fromLatin1(QDBusConnection::localMachineId())});
            else
                fail(kErrorMethod, QStringLiteral("Метод %1.%2 не найден").arg(msg.interface(), msg.member()));
            return true;
        }
        // Only the exact factory path creates objects, and only paths below the objects node reach
        // one; the objects node itself answers nothing but the standard calls above.
        if (path == DBusBridge::factoryPath())
            reply(callFactory(msg));
        else if (path.startsWith(DBusBridge::objectsPath() + QLatin1Char('/')))
            reply(callObject(msg, path));
        else
            throw BusError{kErrorObject, QStringLiteral("Объект %1 не существует").arg(path)};
    } catch (const BusError &e) {
        fail(e.name, e.message);
    } catch (const EOleArgumentError &e) {
        // The clauses go from specific to general: each maps a family of errors to a D-Bus error
        // name, and the broad ones below would hide that distinction if they came first.
        fail(kErrorArgs, e.message());
    } catch (const EOleException &e) {
        fail(kErrorFailed, e.message());
    } catch (const EOleSysError &e) {
        // These two codes mean that the object lacks the member, so the client sees the standard
        // unknown-method error.
        if (e.errorCode() == DispatchCode::MemberNotFound || e.errorCode() == DispatchCode::UnknownName)
            fail(kErrorMethod, e.message());
        else
            fail(kErrorFailed, e.message());
    } catch (const Exception &e) {
        fail(kErrorFailed, e.message());
    } catch (const std::exception &e) {
        fail(kErrorFailed, QString::fromUtf8(e.what()));
    } catch (...) {
        fail(kErrorFailed, EOleSysError::systemMessage(DispatchCode::Unexpected));
    }
    return true;
}

// ---------------------------------------------------------------------------
// DBusBridge

QString DBusBridge::serviceName()
{
    return kPrefix;
}

QString DBusBridge::factoryPath()
{
    return QStringLiteral("/ru/kavit/RovozA");
}

QString DBusBridge::objectsPath()
{
    return QStringLiteral("/ru/kavit/RovozA/objects");
}

QString DBusBridge::interfacePrefix()
{
    return kPrefix;
}

DBusBridge::DBusBridge(const QDBusConnection &connection, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(connection))
{
    d->virtualObject = std::make_unique<BridgeObject>(d.get());
    // When a client ends or crashes without Release, this is what frees its objects.
    QObject::connect(&d->watcher, &QDBusServiceWatcher::serviceUnregistered, this,
                     [this](const QString &name) { d->releaseClient(name); });
}

DBusBridge::~DBusBridge()
{
    // Runs while Private is still whole: the path must leave the connection before the virtual
    // object behind it is destroyed.
    shutdown();
}

bool DBusBridge::exportObjects()
{
    if (d->exported)
        return true;
    if (!d->conn.isConnected()) {
        d->error = QStringLiteral("Нет соединения с сеансовой шиной D-Bus: ") + d->conn.lastError().message();
        return false;
    }
    // SubPath sends calls for all paths below this one to the same object, so exported objects
    // need no registration of their own.
    if (!d->conn.registerVirtualObject(factoryPath(), d->virtualObject.get(), QDBusConnection::SubPath)) {
        d->error = QStringLiteral("Путь %1 уже занят на шине").arg(factoryPath());
        return false;
    }
    d->exported = true;
    // Lets the bridge be used again after a shutdown.
    d->down = false;
    return true;
}

bool DBusBridge::takeName()
{
    if (d->named)
        return true;
    QDBusConnectionInterface *bus = d->conn.interface();
    if (!bus) {
        d->error = QStringLiteral("Нет соединения с сеансовой шиной D-Bus");
        return false;
    }
    // With queueing off, a second program gets its refusal at once instead of waiting for the
    // name, and without replacement the name cannot be taken from the running one.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> r = bus->registerService(
        serviceName(), QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!r.isValid()) {
        d->error = r.error().message();
        return false;
    }
    if (r.value() != QDBusConnectionInterface::ServiceRegistered) {
        d->error = QStringLiteral("Имя %1 на шине занято другой программой").arg(serviceName());
        return false;
    }
    d->named = true;
    return true;
}

QString DBusBridge::errorString() const
{
    return d->error;
}

void DBusBridge::shutdown()
{
    // Set first, so that a call still running cannot export anything while the rest is taken
    // apart. The name and the path go next, which stops new calls, and the objects go last. A
    // second run finds nothing left to do.
    d->down = true;
    if (d->named) {
        if (QDBusConnectionInterface *bus = d->conn.interface())
            bus->unregisterService(serviceName());
        d->named = false;
    }
    if (d->exported) {
        d->conn.unregisterObject(factoryPath(), QDBusConnection::UnregisterTree);
        d->exported = false;
    }
    // A copy of the keys, because releaseClient removes entries from the hash.
    const QStringList clients = d->pathsOfClient.keys();
    for (const QString &c : clients)
        d->releaseClient(c);
    d->objects.clear();
    // Clients that called but hold no object are not in the list above, so their ids and watches
    // are cleared here.
    d->uidOfClient.clear();
    d->watched.clear();
    d->gone.clear();
    d->watcher.setWatchedServices({});
}

int DBusBridge::exportedCount() const
{
    return int(d->objects.size());
}

void DBusBridge::setPeerUidSource(std::function<qint64(const QString &)> source)
{
    d->uidSource = std::move(source);
    // Stored ids came from the previous source. Setting an empty function returns to asking the
    // bus.
    d->uidOfClient.clear();
}

} // namespace kw
