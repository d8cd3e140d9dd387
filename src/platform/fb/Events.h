#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace kw::fb {

class Database;

// Database events (POST_EVENT) of one connection. Names are registered with
// the server; when any attachment commits a POST_EVENT of a registered name,
// eventAlert() is emitted on the thread this object lives in (the Qt main
// thread for the main connection), once per delivery with the number of posts.
class Events : public QObject
{
    Q_OBJECT
public:
    explicit Events(Database *db = nullptr, QObject *parent = nullptr);
    ~Events() override;

    void setDatabase(Database *db);
    Database *database() const { return db_; }
    void setEventNames(const QStringList &names);
    const QStringList &eventNames() const { return names_; }

    // Registers the names on the connection (again after a reconnect).
    void registerEvents();
    void unregisterEvents();
    bool registered() const { return !groups_.empty(); }

Q_SIGNALS:
    void eventAlert(const QString &name, int count);

private:
    struct Group;
    struct Shared;
    void deliver(int group, quint64 serial, const QByteArray &counts);
    void connectionLost();
    void connectionRestored();
    void watch();
    void queue(Group &g);

    QPointer<Database> db_;
    QStringList names_;
    std::vector<std::unique_ptr<Group>> groups_;
    std::shared_ptr<Shared> shared_;
    quint64 serial_ = 0;
    bool reRegister_ = false;  // registered when the connection was lost
    QMetaObject::Connection lostConn_, restoredConn_;
};

}  // namespace kw::fb
