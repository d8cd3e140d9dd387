#pragma once

// Entries of an FTP folder listing. LIST answers come in the Unix form
// ("drwxr-xr-x 2 owner group 4096 Jan 15 12:00 name", also without the group,
// with a year instead of the time, or with an ISO date) or the MS-DOS form
// ("01-15-24  03:04PM  <DIR>  name", "01-15-2024  15:04  1234 name"). A line
// no form fits (a "total" line, a blank, garbage) is left out.

#include "platform/rtl/DateTime.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kw::inet {

struct TFTPListRec
{
    QString FileName;
    bool Directory = false;
    bool Readable = false;
    qint64 FileSize = 0;
    kw::TDateTime FileTime;      // as the server shows it (no zone conversion)
    QString OriginalLine;
    QString Mask;                // the form the line was read in: "UNIX", "MS-DOS" or "NAME"
    QString Permission;          // "drwxr-xr-x" (Unix), "" (MS-DOS)
    // A symbolic link (Unix "l"): FileName is the link's own name.
    bool IsLink() const { return Permission.startsWith(QLatin1Char('l')); }
};

// Reads one listing line; false when no form fits. Now is the time a Unix date
// without a year is read against (a date more than a day ahead is last year's).
bool ParseFtpListLine(const QString &Line, TFTPListRec &Rec, const QDateTime &Now);

class TFTPList
{
public:
    // The lines as the server sent them.
    QStringList Lines;
    QList<TFTPListRec> Items;
    int Count() const { return int(Items.size()); }
    void Clear();
    // Fills Items from Lines; with NamesOnly every line is a name (an NLST answer).
    void ParseLines(bool NamesOnly = false, const QDateTime &Now = QDateTime());
};

}  // namespace kw::inet
