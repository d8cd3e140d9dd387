#pragma once

// When a file that turned up in a watched folder is whole, so that it may be handed on
// (to the trade program's commands, into the mail): no other process holds a lock on it
// that a reader should respect, and it has stayed the same for a settle time.

#include <QHash>
#include <QSet>
#include <QString>
#include <QtGlobal>

// Another process holds an exclusive flock (CanExclusiveOpen) or a POSIX or
// open-file-description write lock on the file. A file that cannot be opened counts
// as held.
bool FileLockedByWriter(const QString &Path);

// The files a scan has seen new and not yet taken, each with the stamp it had when it
// was first seen so and when that was (on the deferred-call queue's clock). A file
// has settled once its stamp has stayed the same for the settle time: judged by its
// modification time against the clock, or, where that clock cannot be trusted (a file
// server's), by what this object saw from scan to scan. A writer that keeps the file
// open without locking it and pauses between writes is so not taken halfway.
class TSettlingFiles
{
public:
    // Time and Size are the file's stamp as the scan listed it (the time in any unit:
    // it is only compared), AgeMs how long ago it was last modified. True when it has
    // settled (it is then forgotten here); otherwise RetryMs is lowered to the time
    // left. A settle time of 0 or less takes every file.
    bool Settled(const QString &Path, qint64 Time, qint64 Size, qint64 AgeMs, qint64 SettleMs, qint64 &RetryMs);
    // Forgets the files that are no longer listed.
    void KeepOnly(const QSet<QString> &Listed);
    void Clear() { FFiles.clear(); }

private:
    struct TSeen
    {
        qint64 Time = 0;
        qint64 Size = 0;
        qint64 Since = 0;
    };
    QHash<QString, TSeen> FFiles;
};
