// A stand-in for the trade program's server on the D-Bus session bus, serving
// the books of a JSON fixture:
//
//   fake_trade_server <service name> <fixture.json>
//
//   {"books": [ {"available": true, "dateFilterable": true,
//                "records": [{"CODE": "RU", "NAME": "Россия", "changed": 46000}],
//                "deletedAvailable": false, "deleted": []}, ... five, by book index ],
//    "silent": "TestCall",       a method it never answers
//    "badTypes": true,           GetRecordCount answers a text
//    "exitAfterNext": 3}         ends the process at the third Next
//
// It prints "ready" once the name is taken.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <unistd.h>

namespace {

const QString kRoot = QStringLiteral("/ru/kavit/TMrTradeDB");

struct Cursor
{
    int Pos = 0;
    double From = 0;
};

class FakeServer : public QDBusVirtualObject
{
public:
    explicit FakeServer(QJsonObject F) : fixture(std::move(F)) {}

    QString introspect(const QString &) const override { return QString(); }

    bool handleMessage(const QDBusMessage &m, const QDBusConnection &c) override
    {
        if (m.member() == fixture.value(QStringLiteral("silent")).toString())
            return true;  // never answered
        const QString path = m.path();
        const QList<QVariant> a = m.arguments();
        if (path == kRoot)
            return server(m, c, a);
        // <root>/book<N>/<main|deleted|third>
        const QStringList parts = path.mid(kRoot.size() + 1).split(QLatin1Char('/'));
        if (parts.size() != 2 || !parts[0].startsWith(QLatin1String("book")))
            return false;
        const int book = parts[0].mid(4).toInt();
        return table(m, c, a, book, parts[1], cursors[path]);
    }

private:
    QJsonObject book(int Index) const { return fixture.value(QStringLiteral("books")).toArray().at(Index).toObject(); }

    bool server(const QDBusMessage &m, const QDBusConnection &c, const QList<QVariant> &a)
    {
        const QString name = m.member();
        if (name == QLatin1String("TestCall") || name == QLatin1String("SetActive"))
            return c.send(m.createReply());
        if (name == QLatin1String("SelectBook")) {
            selected = a.value(0).toInt();
            return c.send(m.createReply());
        }
        const QHash<QString, QString> tables = {{QStringLiteral("MainTable"), QStringLiteral("main")},
                                                {QStringLiteral("DeletedTable"), QStringLiteral("deleted")},
                                                {QStringLiteral("ThirdTable"), QStringLiteral("third")}};
        if (tables.contains(name)) {
            const QString p = kRoot + QStringLiteral("/book%1/").arg(selected) + tables.value(name);
            return c.send(m.createReply(QVariant::fromValue(QDBusObjectPath(p))));
        }
        return c.send(m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), name));
    }

    QList<QJsonObject> rows(const QJsonObject &Book, const QString &Kind, const Cursor &Cur) const
    {
        QList<QJsonObject> out;
        if (Kind == QLatin1String("third"))
            return out;
        for (const QJsonValue &v : Book.value(Kind == QLatin1String("main") ? QStringLiteral("records")
                                                                             : QStringLiteral("deleted"))
                                       .toArray()) {
            const QJsonObject r = v.toObject();
            if (r.value(QStringLiteral("changed")).toDouble(1e6) >= Cur.From)
                out << r;
        }
        return out;
    }

    bool table(const QDBusMessage &m, const QDBusConnection &c, const QList<QVariant> &a, int Index,
               const QString &Kind, Cursor &Cur)
    {
        const QJsonObject b = book(Index);
        const QList<QJsonObject> list = rows(b, Kind, Cur);
        const QString name = m.member();
        auto reply = [&](const QVariant &v) { return c.send(m.createReply(v)); };
        if (name == QLatin1String("GetAvailable"))
            return reply(Kind == QLatin1String("main") ? b.value(QStringLiteral("available")).toBool(true)
                                                       : b.value(QStringLiteral("deletedAvailable")).toBool(false));
        if (name == QLatin1String("SetActive"))
            return c.send(m.createReply());
        if (name == QLatin1String("First")) {
            Cur.Pos = 0;
            return c.send(m.createReply());
        }
        if (name == QLatin1String("Next")) {
            ++Cur.Pos;
            if (++nexts == fixture.value(QStringLiteral("exitAfterNext")).toInt(-1))
                ::_exit(3);
            return c.send(m.createReply());
        }
        if (name == QLatin1String("GetEof"))
            return reply(Cur.Pos >= list.size());
        if (name == QLatin1String("GetRecordCount")) {
            if (fixture.value(QStringLiteral("badTypes")).toBool())
                return reply(QStringLiteral("много"));
            return reply(int(list.size()));
        }
        if (name == QLatin1String("GetDateFilterable"))
            return reply(b.value(QStringLiteral("dateFilterable")).toBool(true));
        if (name == QLatin1String("SetDateFrom")) {
            Cur.From = a.value(0).toDouble();
            return c.send(m.createReply());
        }
        const QString field = a.value(0).toString();
        if (name == QLatin1String("GetFieldAsString") || name == QLatin1String("GetFieldAsInteger")) {
            if (Cur.Pos >= list.size())
                return c.send(m.createErrorReply(QStringLiteral("ru.kavit.TMrTradeDB.Error"), QStringLiteral("EOF")));
            const QJsonValue v = list.at(Cur.Pos).value(field);
            if (name == QLatin1String("GetFieldAsString"))
                return reply(v.isDouble() ? QString::number(v.toInt()) : v.toString());
            return reply(v.isDouble() ? v.toInt() : v.toString().toInt());
        }
        if (name == QLatin1String("FindCode")) {
            // The whole book, whatever the date filter.
            for (const QJsonValue &v : b.value(QStringLiteral("records")).toArray())
                if (v.toObject().value(QStringLiteral("CODE")).toString() == field)
                    return reply(true);
            return reply(false);
        }
        if (name == QLatin1String("FieldExists")) {
            for (const QJsonObject &r : rows(b, Kind, Cursor{}))
                if (r.contains(field))
                    return reply(true);
            return reply(false);
        }
        return c.send(m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), name));
    }

    QJsonObject fixture;
    int selected = 0;
    int nexts = 0;
    QHash<QString, Cursor> cursors;
};

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: fake_trade_server <service> <fixture.json>\n");
        return 2;
    }
    QFile f(QString::fromLocal8Bit(argv[2]));
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read the fixture\n");
        return 2;
    }
    FakeServer server(QJsonDocument::fromJson(f.readAll()).object());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerVirtualObject(kRoot, &server, QDBusConnection::SubPath) ||
        !bus.registerService(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "cannot serve: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
