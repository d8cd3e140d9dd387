/*
 * Connects archive work to a wait window and supplies helpers for entry names, masks and sizes.
 * The window is reached only through the hook's callbacks, where progress returns false to stop
 * the work. Of the name helpers, archiveStoredName rewrites a name into a relative one, while
 * archiveNameIsSafe only accepts or refuses it.
 */
#include "core/kwArchiveSupport.h"

#include "core/kwFiles.h"
#include "core/kwWaitUnit1.h"
#include "platform/rtl/CodePages.h"

#include <QPointer>
#include <algorithm>

TArchiveWaitHook ArchiveWaitHook(TMyWait *wait)
{
    TArchiveWaitHook hook;
    if (!wait)
        return hook;
    // QPointer becomes null when the window is destroyed, so a hook that outlives it lets the work
    // continue.
    QPointer<TMyWait> w(wait);
    hook.progress = [w](qint64 done, qint64 total, const QString &entry) {
        if (!w)
            return true;
        // An unknown or zero total leaves the bar alone and avoids a division by zero.
        if (done >= 0 && total > 0) {
            const int percent = int(std::clamp<qint64>(done * 100 / total, 0, 100));
            w->SetProgressBarPosition(kwArchiveBarPosition(percent, w->ProgressBarMin(), w->ProgressBarMax()));
        }
        if (!entry.isEmpty())
            w->SetAdvancedText(entry);
        return !w->CheckStop();
    };
    hook.status = [w](const QString &text) {
        if (w)
            w->SetAdvancedText(text);
    };
    hook.stopRequested = [w] { return w && w->CheckStop(); };
    return hook;
}

int kwArchiveBarPosition(int percent, int barMin, int barMax)
{
    if (barMax == barMin)
        return barMin;
    percent = qBound(0, percent, 100);
    // The 64-bit product cannot overflow on wide bars: 50 percent of 10..210 gives 10 + 50 * 200 /
    // 100 = 110.
    return barMin + int(qint64(percent) * (qint64(barMax) - barMin) / 100);
}

TArchiveLimits &ArchiveLimits()
{
    static TArchiveLimits limits;
    return limits;
}

namespace kw::detail {

QString archiveStoredName(const QString &name)
{
    QString s = name;
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (s.size() >= 2 && s.at(1) == QLatin1Char(':') && s.at(0).isLetter())
        s.remove(0, 2);
    QStringList kept;
    for (const QString &part : s.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // Dot parts are dropped, not resolved: "C:\a\..\b.txt" becomes "a/b.txt".
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            continue;
        kept << part;
    }
    return kept.join(QLatin1Char('/'));
}

bool archiveNameIsSafe(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    QString s = name;
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (s.startsWith(QLatin1Char('/')))
        return false;
    if (s.size() >= 2 && s.at(1) == QLatin1Char(':'))
        return false;
    for (const QString &part : s.split(QLatin1Char('/'))) {
        // Only a whole ".." part is refused; "a..b" passes.
        if (part == QLatin1String(".."))
            return false;
    }
    return true;
}

QStringList splitArchiveList(const QString &text)
{
    QStringList out;
    for (const QString &item : text.split(QLatin1Char(';'))) {
        const QString t = item.trimmed();
        if (!t.isEmpty())
            out << t;
    }
    return out;
}

bool matchesArchiveMask(const QString &name, const QString &mask)
{
    return !mask.isEmpty() && MatchesMaskList(name, mask);
}

bool matchesArchiveMaskList(const QString &name, const QString &maskList)
{
    // A list of only blanks and semicolons matches nothing.
    return !splitArchiveList(maskList).isEmpty() && MatchesMaskList(name, maskList);
}

QString decodeCp866(const QByteArray &bytes)
{
    return kw::decodeCodePage(kw::CodePage::Cp866, bytes);
}

QString formatByteCount(qint64 bytes)
{
    QString digits = QString::number(bytes);
    // Working from the right keeps the remaining positions valid: 1234567 is split at 4, then at
    // 1.
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QChar(0x00A0));
    return digits;
}

} // namespace kw::detail
