/*
 * Turns the lines of a folder listing into records. ParseLines rebuilds Items from Lines: with
 * names only, a line becomes a record directly, otherwise ParseFtpListLine tries the Unix form and
 * then the MS-DOS one. Both forms build their date through stamp, and a line neither accepts adds
 * no record, so Items can be shorter than Lines. Lines has to be filled before ParseLines runs,
 * which leaves it unchanged.
 */
#include "platform/inet/FtpList.h"

#include <QRegularExpression>

namespace kw::inet {

namespace {

// Compares three letters in any case, so "JAN" gives 1; 0 means no month matched and makes
// parseUnix reject the line.
int monthNumber(const QString &name)
{
    static const char *const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    const QString lower = name.left(3).toLower();
    for (int i = 0; i < 12; ++i)
        if (lower == QLatin1String(months[i]))
            return i + 1;
    return 0;
}

// Seconds are set to zero. When the date or the time is refused, out stays untouched and the
// caller drops the line.
bool stamp(int year, int month, int day, int hour, int minute, kw::TDateTime &out)
{
    kw::TDateTime date, time;
    if (!kw::TDateTime::tryEncodeDate(year, month, day, date) || !kw::TDateTime::tryEncodeTime(hour, minute, 0, 0, time))
        return false;
    out = kw::TDateTime::compose(date, time);
    return true;
}

bool parseUnix(const QString &line, TFTPListRec &rec, const QDateTime &now)
{
    // type and permissions, links, owner, [group], size, then the date in one of
    // three forms and, after one blank, the name (blanks inside kept).
    static const QRegularExpression re(QStringLiteral(
        R"(^([-dlcbpsD][-rwxsStTlL]{9})[+@.]?\s+\d+\s+\S+\s+(?:\S+\s+)?(\d+)\s+)"
        R"((?:([A-Za-z]{3})\s+(\d{1,2})\s+(?:(\d{1,2}):(\d{2})|(\d{4}))|(\d{4})-(\d{2})-(\d{2})\s+(\d{1,2}):(\d{2})))"
        R"(\s(.+)$)"));
    // Groups: 1 permissions, 2 size, 3 and 4 month and day, 5 and 6 hour and minute, 7 year, 8 to
    // 12 the ISO date and time, 13 the name. A form that took no part captures empty text, which
    // the branches below test.
    const QRegularExpressionMatch m = re.match(line);
    if (!m.hasMatch())
        return false;
    const QString permission = m.captured(1);
    kw::TDateTime time;
    if (!m.captured(3).isEmpty()) {
        const int month = monthNumber(m.captured(3));
        const int day = m.captured(4).toInt();
        if (month == 0)
            return false;
        if (!m.captured(7).isEmpty()) {
            if (!stamp(m.captured(7).toInt(), month, day, 0, 0, time))
                return false;
        } else {
            // No year: this year's date, or last year's when that lies ahead.
            int year = now.date().year();
            // Read on 10 January 2024, "Dec 31" first gives 31 December 2024, which is ahead, so
            // 2023 is used. A date of tomorrow still keeps this year.
            const QDate candidate(year, month, day);
            if (candidate.isValid() && candidate > now.date().addDays(1))
                --year;
            if (!stamp(year, month, day, m.captured(5).toInt(), m.captured(6).toInt(), time))
                return false;
        }
    } else if (!stamp(m.captured(8).toInt(), m.captured(9).toInt(), m.captured(10).toInt(), m.captured(11).toInt(),
                      m.captured(12).toInt(), time)) {
        return false;
    }
    QString name = m.captured(13);
    if (permission.startsWith(QLatin1Char('l'))) {
        const qsizetype arrow = name.indexOf(QLatin1String(" -> "));
        if (arrow > 0)
            name = name.left(arrow);
    }
    if (name.isEmpty())
        return false;
    // Written only after the last test that can fail, so parseDos gets rec unchanged when this
    // form does not fit.
    rec.FileName = name;
    rec.Directory = permission.startsWith(QLatin1Char('d')) || permission.startsWith(QLatin1Char('D'));
    rec.Readable = permission.size() > 1 && permission.at(1) == QLatin1Char('r');
    rec.FileSize = m.captured(2).toLongLong();
    rec.FileTime = time;
    rec.Mask = QStringLiteral("UNIX");
    rec.Permission = permission;
    return true;
}

bool parseDos(const QString &line, TFTPListRec &rec)
{
    static const QRegularExpression re(QStringLiteral(
        R"(^(\d{1,2})-(\d{1,2})-(\d{2}|\d{4})\s+(\d{1,2}):(\d{2})\s*([AaPp][Mm])?\s+(<DIR>|\d+)\s(.+)$)"));
    const QRegularExpressionMatch m = re.match(line);
    if (!m.hasMatch())
        return false;
    int year = m.captured(3).toInt();
    // 69 becomes 2069 and 70 becomes 1970; a year written with four digits is taken as it is.
    if (m.captured(3).size() == 2)
        year += year < 70 ? 2000 : 1900;
    int hour = m.captured(4).toInt();
    const QString half = m.captured(6).toUpper();
    if (!half.isEmpty()) {
        if (hour < 1 || hour > 12)
            return false;
        // 12 AM gives 0, 12 PM gives 12 and 3 PM gives 15. Without a half-day mark the hour is
        // read on the 24-hour clock.
        hour = hour % 12 + (half == QLatin1String("PM") ? 12 : 0);
    }
    kw::TDateTime time;
    if (!stamp(year, m.captured(1).toInt(), m.captured(2).toInt(), hour, m.captured(5).toInt(), time))
        return false;
    QString name = m.captured(8);
    // The name column starts after the blanks that pad the size column.
    while (name.startsWith(QLatin1Char(' ')))
        name.remove(0, 1);
    if (name.isEmpty())
        return false;
    const bool dir = m.captured(7) == QLatin1String("<DIR>");
    rec.FileName = name;
    rec.Directory = dir;
    // This form shows no permissions, so its entries count as readable.
    rec.Readable = true;
    rec.FileSize = dir ? 0 : m.captured(7).toLongLong();
    rec.FileTime = time;
    rec.Mask = QStringLiteral("MS-DOS");
    rec.Permission.clear();
    return true;
}

}  // namespace

bool ParseFtpListLine(const QString &Line, TFTPListRec &Rec, const QDateTime &Now)
{
    QString line = Line;
    while (line.endsWith(QLatin1Char('\r')) || line.endsWith(QLatin1Char('\n')))
        line.chop(1);
    if (line.trimmed().isEmpty())
        return false;
    // Filled locally and copied to Rec at the end, so the caller's record survives a line that no
    // form fits.
    TFTPListRec rec;
    rec.OriginalLine = line;
    if (!parseUnix(line, rec, Now.isValid() ? Now : QDateTime::currentDateTimeUtc()) && !parseDos(line, rec))
        return false;
    Rec = rec;
    return true;
}

void TFTPList::Clear()
{
    Lines.clear();
    Items.clear();
}

void TFTPList::ParseLines(bool NamesOnly, const QDateTime &Now)
{
    // Emptied first, so parsing the same Lines again does not double the entries.
    Items.clear();
    for (const QString &line : std::as_const(Lines)) {
        TFTPListRec rec;
        if (NamesOnly) {
            QString name = line;
            while (name.endsWith(QLatin1Char('\r')))
                name.chop(1);
            if (name.isEmpty())
                continue;
            // A bare name tells nothing about kind, size or date, so those fields keep their
            // defaults and a folder is not marked as one.
            rec.FileName = name;
            rec.OriginalLine = name;
            rec.Readable = true;
            rec.Mask = QStringLiteral("NAME");
            Items << rec;
        } else if (ParseFtpListLine(line, rec, Now)) {
            Items << rec;
        }
    }
}

}  // namespace kw::inet
