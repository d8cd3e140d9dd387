#pragma once

// The trade program's server: its reference books (goods, producers,
// certification bodies, counterparties, countries) as tables the workstation
// reads record by record. Only the operations below are used; the server is
// an outside program, reached over the D-Bus session bus (see
// docs/trade-server-dbus.md), and tests put a fake of their own in its place.
//
// Every operation raises kw::Exception when the server fails or cannot be
// reached.

#include "platform/rtl/DateTime.h"

#include <QString>
#include <functional>
#include <memory>

class QDBusConnection;

// One table of the selected book: a cursor over its records.
class ITmrTable
{
public:
    virtual ~ITmrTable() = default;
    // Whether the table can be read at all.
    virtual bool GetAvailable() = 0;
    virtual void SetActive(bool Value) = 0;
    virtual void First() = 0;
    virtual void Next() = 0;
    virtual bool GetEof() = 0;
    virtual int GetRecordCount() = 0;
    // Whether SetDateFrom can limit the table to records changed since a date.
    virtual bool GetDateFilterable() = 0;
    virtual void SetDateFrom(kw::TDateTime Value) = 0;
    virtual QString GetFieldAsString(const QString &FieldName) = 0;
    virtual int GetFieldAsInteger(const QString &FieldName) = 0;
    // Whether the book holds a record with that CODE; it searches the whole
    // book, whatever date SetDateFrom was given.
    virtual bool FindCode(const QString &Code) = 0;
    virtual bool FieldExists(const QString &FieldName) = 0;
};

// The server: a book is selected by its index (0 goods, 1 producers,
// 2 certification bodies, 3 counterparties, 4 countries) and then read
// through its tables.
class ITMrTradeDB
{
public:
    virtual ~ITMrTradeDB() = default;
    // Succeeds when the server works.
    virtual void TestCall() = 0;
    virtual void SetActive(bool Value) = 0;
    // The selected book's records, its deleted records, and a further table
    // of which only the availability is read.
    virtual std::shared_ptr<ITmrTable> MainTable() = 0;
    virtual std::shared_ptr<ITmrTable> DeletedTable() = 0;
    virtual std::shared_ptr<ITmrTable> ThirdTable() = 0;
    virtual void SelectBook(int Index) = 0;
};

// Where the server comes from.
struct CoTMrTradeDB
{
    // The configured server: Factory when set (tests), otherwise the D-Bus
    // service named by the program setting "integration"/"TradeServerBusName".
    // Raises "Сервер торговой программы недоступен: " + the reason.
    static std::unique_ptr<ITMrTradeDB> Create();
    static std::function<std::unique_ptr<ITMrTradeDB>()> Factory;
};

// The D-Bus names of the server.
namespace TradeServerBus {
inline const char *const DefaultService = "ru.kavit.TMrTradeDB";
inline const char *const ObjectPath = "/ru/kavit/TMrTradeDB";
inline const char *const ServerInterface = "ru.kavit.TMrTradeDB";
inline const char *const TableInterface = "ru.kavit.TmrTable";
inline const char *const SettingSection = "integration";
inline const char *const SettingKey = "TradeServerBusName";
}  // namespace TradeServerBus

// The service name the program settings give (the default when the key is absent).
QString TradeServerServiceName();

// The D-Bus back end over a connection: the name's owner must run under
// OwnerUid; every call waits at most CallTimeoutMs.
std::unique_ptr<ITMrTradeDB> ConnectTradeServer(const QDBusConnection &Bus, const QString &Service, uint OwnerUid,
                                                int CallTimeoutMs);

// What the D-Bus back end of Create uses: the bus (default: the session
// bus), the uid the owner must have (default: this process's) and the time
// a call may take (default 60 s). Tests replace them; empty restores.
struct TradeServerBusHooks
{
    static std::function<QDBusConnection()> Bus;
    static std::function<uint()> OwnerUid;
    static int CallTimeoutMs;
};
