#pragma once

#include <QString>
#include <functional>

namespace kw::fb {

// Backup and restore through the service manager of the embedded engine
// (empty server) or of a Firebird server. Verbose output lines are handed to
// `onLine` as the service produces them. Errors raise FbError.
class Services
{
public:
    Services() = default;
    void setServer(const QString &server) { server_ = server; }  // "host" or "host/port"; empty: embedded
    void setUserName(const QString &user) { user_ = user; }
    void setPassword(const QString &password) { password_ = password; }
    void setOnLine(std::function<void(const QString &)> f) { onLine_ = std::move(f); }

    // database: the path as the service's machine sees it.
    void backup(const QString &database, const QString &backupFile, bool verbose = true);
    // replace: overwrite an existing database file.
    void restore(const QString &backupFile, const QString &database, bool replace = false,
                 bool verbose = true, int pageSize = 0);

private:
    void runService(const QByteArray &start);
    QString server_, user_, password_;
    std::function<void(const QString &)> onLine_;
};

}  // namespace kw::fb
