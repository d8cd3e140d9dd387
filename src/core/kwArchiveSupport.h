#pragma once

// Pieces shared by the ZIP and 7-Zip units: the error type, the wait-window hook,
// the limits that keep a hostile archive from filling the disk or the memory, entry
// name rules and the ";"-separated mask lists.

#include "platform/rtl/Exception.h"

#include <QString>
#include <QStringList>
#include <functional>

class TMyWait;

// Raised by every archive operation; the message is what the user sees.
class EArchiveError : public kw::Exception
{
public:
    using kw::Exception::Exception;
};

// The connection of an archive operation to a wait window. Every member is optional.
// The wait window (or any other caller) fills it; the operations call it in the
// thread that started them.
struct TArchiveWaitHook
{
    // Progress of the whole operation: done of total (bytes; total may be 0 when it is
    // not known), with the entry being worked on. Returning false asks to stop.
    std::function<bool(qint64 done, qint64 total, const QString &entry)> progress;
    // A status line for the wait window's advanced text ("Упаковка файлов").
    std::function<void(const QString &text)> status;
    // Asked now and then by long operations: true when the user pressed stop.
    std::function<bool()> stopRequested;
};

// A hook that drives a wait window: the bar follows the percentage within the bar's
// bounds, the current entry and status texts become the advanced text, pending events
// are handled on every report, and a stop pressed in the window stops the operation.
// A null wait gives an empty hook.
TArchiveWaitHook ArchiveWaitHook(TMyWait *wait);

// Bar position for a percentage on a bar with the given bounds; equal bounds give min.
int kwArchiveBarPosition(int percent, int barMin, int barMax);

// Limits for unpacking. The defaults are generous; the settings object sets them.
struct TArchiveLimits
{
    qint64 MaxEntries = 100000;                         // entries in one archive
    qint64 MaxUnpackedSize = 16LL * 1024 * 1024 * 1024; // bytes written to disk by one extraction
    qint64 MaxUnpackedMemory = 1024LL * 1024 * 1024;    // bytes unpacked into memory by one call
};

// The process-wide limits (read by every unpacking operation).
TArchiveLimits &ArchiveLimits();

namespace kw::detail {

// Stored form of a name for writing: "/" separators, no drive letter, no leading
// separator, no "." or ".." parts. Empty when nothing is left.
QString archiveStoredName(const QString &name);

// True when an entry name read from an archive is safe to extract below a folder:
// relative, no drive letter, no ".." part, no control characters.
bool archiveNameIsSafe(const QString &name);

// Splits a ";" list into its non-empty, trimmed items.
QStringList splitArchiveList(const QString &text);

// File-name mask match (MatchesMaskList rules, letter case ignored); "*.*" matches
// every name, an empty mask none.
bool matchesArchiveMask(const QString &name, const QString &mask);
// True when the name matches at least one mask of a ";" list (false for an empty list).
bool matchesArchiveMaskList(const QString &name, const QString &maskList);

// Decodes a byte in the DOS Cyrillic code page (names in archives written by old tools).
QString decodeCp866(const QByteArray &bytes);

// Human-readable byte count for messages ("1 073 741 824").
QString formatByteCount(qint64 bytes);

} // namespace kw::detail
