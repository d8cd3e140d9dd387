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
    // Restores a backup file of this computer into `database` (the path as the
    // service's machine sees it); replace: overwrite an existing database file.
    //
    // The file is read here and handed to the service as its input, so the
    // engine itself sees where the copy ends: a copy that ends before its last
    // record (a truncated file, half an archive entry) fails with
    // incompleteBackupText() instead of being taken as a shorter database, and
    // the engine never asks a terminal for "the next volume". A run counts only
    // when the service reports no error and its log ends with the engine's
    // closing line. The engine leaves what it had created under `database` when
    // it fails; removing it is the caller's business.
    void restore(const QString &backupFile, const QString &database, bool replace = false,
                 bool verbose = true, int pageSize = 0);

    // The message of a restore whose copy ended too early.
    static QString incompleteBackupText(const QString &backupFile);

private:
    struct Input;
    void runService(const QByteArray &start, Input *input = nullptr);
    QString server_, user_, password_;
    std::function<void(const QString &)> onLine_;
};

}  // namespace kw::fb
