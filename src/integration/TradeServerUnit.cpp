#include "integration/TradeServerUnit.h"

#include "app/tmIniUnit.h"
#include "platform/rtl/Exception.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <unistd.h>

std::function<std::unique_ptr<ITMrTradeDB>()> CoTMrTradeDB::Factory;
std::function<QDBusConnection()> TradeServerBusHooks::Bus;
std::function<uint()> TradeServerBusHooks::OwnerUid;
int TradeServerBusHooks::CallTimeoutMs = 60000;

namespace {

const QString kUnavailable = QStringLiteral("Сервер торговой программы недоступен: ");

[[noreturn]] void raiseTrade(const QString &Message) { throw kw::Exception(Message); }

// What the calls of one server share: the connection, the owner's unique
// name (fixed once its uid was checked, so a later owner of the well-known
// name is never spoken to) and the time limit.
struct Peer
{
    QDBusConnection Bus;
    QString Owner;
    int TimeoutMs;

    QDBusMessage call(const QString &Path, const QString &Interface, const QString &Method,
                      const QList<QVariant> &Args = {}) const
    {
        QDBusMessage m = QDBusMessage::createMethodCall(Owner, Path, Interface, Method);
        m.setArguments(Args);
        const QDBusMessage reply = Bus.call(m, QDBus::Block, TimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return reply;
        const QDBusError e(reply);
        if (e.type() == QDBusError::ServiceUnknown || e.type() == QDBusError::Disconnected || !ownerThere())
            raiseTrade(QStringLiteral("Сервер торговой программы завершил работу (вызов %1)").arg(Method));
        if (e.type() == QDBusError::NoReply || e.type() == QDBusError::Timeout ||
            e.type() == QDBusError::TimedOut)
            raiseTrade(QStringLiteral("Сервер торговой программы не ответил на вызов %1 за %2 с")
                      .arg(Method)
                      .arg((TimeoutMs + 999) / 1000));
        QString text = reply.errorMessage();
        if (text.isEmpty())
            text = reply.errorName();
        raiseTrade(QStringLiteral("Ошибка сервера торговой программы в вызове %1: %2").arg(Method, text));
    }

    bool ownerThere() const
    {
        QDBusConnectionInterface *bus = Bus.interface();
        if (!bus)
            return false;
        const QDBusReply<bool> r = bus->isServiceRegistered(Owner);
        return r.isValid() && r.value();
    }

    // The reply's only argument, which must have the D-Bus type Signature.
    QVariant answer(const QDBusMessage &Reply, const QString &Method, const char *Signature) const
    {
        if (Reply.signature() != QLatin1String(Signature) || Reply.arguments().size() != 1)
            raiseTrade(QStringLiteral("Сервер торговой программы ответил на вызов %1 значением типа \"%2\" вместо \"%3\"")
                      .arg(Method, Reply.signature(), QLatin1String(Signature)));
        return Reply.arguments().constFirst();
    }
    bool callBool(const QString &Path, const QString &Interface, const QString &Method,
                  const QList<QVariant> &Args = {}) const
    {
        return answer(call(Path, Interface, Method, Args), Method, "b").toBool();
    }
    int callInt(const QString &Path, const QString &Interface, const QString &Method,
                const QList<QVariant> &Args = {}) const
    {
        return answer(call(Path, Interface, Method, Args), Method, "i").toInt();
    }
    QString callString(const QString &Path, const QString &Interface, const QString &Method,
                       const QList<QVariant> &Args = {}) const
    {
        return answer(call(Path, Interface, Method, Args), Method, "s").toString();
    }
    QString callPath(const QString &Path, const QString &Interface, const QString &Method) const
    {
        return answer(call(Path, Interface, Method), Method, "o").value<QDBusObjectPath>().path();
    }
};

class DBusTable : public ITmrTable
{
public:
    DBusTable(std::shared_ptr<const Peer> P, QString Path) : peer(std::move(P)), path(std::move(Path)) {}

    bool GetAvailable() override { return peer->callBool(path, iface(), QStringLiteral("GetAvailable")); }
    void SetActive(bool Value) override { peer->call(path, iface(), QStringLiteral("SetActive"), {Value}); }
    void First() override { peer->call(path, iface(), QStringLiteral("First")); }
    void Next() override { peer->call(path, iface(), QStringLiteral("Next")); }
    bool GetEof() override { return peer->callBool(path, iface(), QStringLiteral("GetEof")); }
    int GetRecordCount() override { return peer->callInt(path, iface(), QStringLiteral("GetRecordCount")); }
    bool GetDateFilterable() override { return peer->callBool(path, iface(), QStringLiteral("GetDateFilterable")); }
    void SetDateFrom(kw::TDateTime Value) override
    {
        peer->call(path, iface(), QStringLiteral("SetDateFrom"), {Value.value()});
    }
    QString GetFieldAsString(const QString &FieldName) override
    {
        return peer->callString(path, iface(), QStringLiteral("GetFieldAsString"), {FieldName});
    }
    int GetFieldAsInteger(const QString &FieldName) override
    {
        return peer->callInt(path, iface(), QStringLiteral("GetFieldAsInteger"), {FieldName});
    }
    bool FindCode(const QString &Code) override
    {
        return peer->callBool(path, iface(), QStringLiteral("FindCode"), {Code});
    }
    bool FieldExists(const QString &FieldName) override
    {
        return peer->callBool(path, iface(), QStringLiteral("FieldExists"), {FieldName});
    }

private:
    static QString iface() { return QString::fromLatin1(TradeServerBus::TableInterface); }
    std::shared_ptr<const Peer> peer;
    QString path;
};

class DBusTradeDB : public ITMrTradeDB
{
public:
    explicit DBusTradeDB(std::shared_ptr<const Peer> P) : peer(std::move(P)) {}

    void TestCall() override { peer->call(path(), iface(), QStringLiteral("TestCall")); }
    void SetActive(bool Value) override { peer->call(path(), iface(), QStringLiteral("SetActive"), {Value}); }
    std::shared_ptr<ITmrTable> MainTable() override { return table(QStringLiteral("MainTable")); }
    std::shared_ptr<ITmrTable> DeletedTable() override { return table(QStringLiteral("DeletedTable")); }
    std::shared_ptr<ITmrTable> ThirdTable() override { return table(QStringLiteral("ThirdTable")); }
    void SelectBook(int Index) override { peer->call(path(), iface(), QStringLiteral("SelectBook"), {Index}); }

private:
    static QString path() { return QString::fromLatin1(TradeServerBus::ObjectPath); }
    static QString iface() { return QString::fromLatin1(TradeServerBus::ServerInterface); }
    std::shared_ptr<ITmrTable> table(const QString &Method)
    {
        return std::make_shared<DBusTable>(peer, peer->callPath(path(), iface(), Method));
    }
    std::shared_ptr<const Peer> peer;
};

}  // namespace

QString TradeServerServiceName()
{
    return AppIniFile()
        ->ReadString(QString::fromLatin1(TradeServerBus::SettingSection), QString::fromLatin1(TradeServerBus::SettingKey),
                     QString::fromLatin1(TradeServerBus::DefaultService))
        .trimmed();
}

std::unique_ptr<ITMrTradeDB> ConnectTradeServer(const QDBusConnection &Bus, const QString &Service, uint OwnerUid,
                                                int CallTimeoutMs)
{
    if (Service.isEmpty())
        raiseTrade(kUnavailable + QStringLiteral("не задано имя службы D-Bus (") +
              QString::fromLatin1(TradeServerBus::SettingSection) + QLatin1Char('/') +
              QString::fromLatin1(TradeServerBus::SettingKey) + QLatin1Char(')'));
    if (!Bus.isConnected()) {
        // The bus library's English reason is the detail of a Russian sentence.
        const QString detail = Bus.lastError().message().trimmed();
        raiseTrade(kUnavailable + QStringLiteral("нет соединения с сеансовой шиной D-Bus.") +
                   (detail.isEmpty() ? QString() : QStringLiteral("\nСообщение D-Bus: ") + detail));
    }
    QDBusConnectionInterface *bus = Bus.interface();
    const QDBusReply<QString> owner = bus ? bus->serviceOwner(Service) : QDBusReply<QString>();
    if (!owner.isValid() || owner.value().isEmpty())
        raiseTrade(kUnavailable + QStringLiteral("служба ") + Service + QStringLiteral(" не найдена"));
    const QDBusReply<uint> uid = bus->serviceUid(owner.value());
    if (!uid.isValid())
        raiseTrade(kUnavailable + QStringLiteral("служба ") + Service + QStringLiteral(" не найдена"));
    if (uid.value() != OwnerUid)
        raiseTrade(kUnavailable + QStringLiteral("служба ") + Service +
              QStringLiteral(" запущена другим пользователем (uid %1)").arg(uid.value()));
    auto peer = std::make_shared<Peer>(Peer{Bus, owner.value(), CallTimeoutMs});
    return std::make_unique<DBusTradeDB>(std::move(peer));
}

std::unique_ptr<ITMrTradeDB> CoTMrTradeDB::Create()
{
    if (Factory)
        return Factory();
    const QDBusConnection bus = TradeServerBusHooks::Bus ? TradeServerBusHooks::Bus() : QDBusConnection::sessionBus();
    const uint uid = TradeServerBusHooks::OwnerUid ? TradeServerBusHooks::OwnerUid() : uint(::getuid());
    return ConnectTradeServer(bus, TradeServerServiceName(), uid, TradeServerBusHooks::CallTimeoutMs);
}
