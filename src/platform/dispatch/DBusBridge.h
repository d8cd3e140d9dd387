#pragma once

// The automation server on a D-Bus session bus (the contract is
// docs/automation.md): the name ru.kavit.RovozA, the class factory at
// /ru/kavit/RovozA, and one object path per object a client holds, with one
// D-Bus interface per interface of the object's chain plus the generic
// ru.kavit.RovozA.Dispatch. Only callers running under this program's user are
// served. Objects live until the client releases them or leaves the bus.
// Calls run in the main thread; a member that waits (a modal window, a nested
// loop) replies when it returns, other calls being served meanwhile.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QDBusConnection;

namespace kw {

class DBusBridge : public QObject
{
public:
    static QString serviceName();      // "ru.kavit.RovozA"
    static QString factoryPath();      // "/ru/kavit/RovozA"
    static QString objectsPath();      // "/ru/kavit/RovozA/objects"
    static QString interfacePrefix();  // "ru.kavit.RovozA"

    explicit DBusBridge(const QDBusConnection &connection, QObject *parent = nullptr);
    ~DBusBridge() override;

    // Serves the factory and the object paths; false (errorString) when another
    // object holds the path on this connection or the connection is down.
    bool exportObjects();
    // Takes the service name without waiting in the queue; false (errorString)
    // when another program holds it.
    bool takeName();
    QString errorString() const;
    // Lets go of every object clients hold, the name and the paths.
    void shutdown();

    // Objects exported to clients (paths alive).
    int exportedCount() const;
    // The user id of a caller (by its unique bus name), -1 when unknown. The
    // default asks the bus daemon; tests replace it.
    void setPeerUidSource(std::function<qint64(const QString &sender)> source);

    struct Private;

private:
    std::unique_ptr<Private> d;
};

} // namespace kw
