/*
 * Places the build's version in the program behind a fixed mark and finds such a mark again in the
 * bytes of a program file. versionAt does the search both for bytes in memory and for a file
 * mapped from disk, and CompareProgramVersions puts two of the resulting texts in order.
 */
#include "app/ProgramVersionUnit.h"

#include "core/SettingsFolderUnit.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Format.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstring>

#ifndef KW_PROGRAM_VERSION
#define KW_PROGRAM_VERSION ""
#endif

// The version mark of this build (see the header); kept in the file even
// where nothing reads it.
extern "C" __attribute__((used)) const char kw_program_version_mark[] = "\0KAVIT-WHS-VERSION=" KW_PROGRAM_VERSION;

namespace {

// The mark's head, put together at run time so that this reader's own code
// holds no second copy of it.
QByteArray markHead()
{
    // The zero byte is added by count, because appending a literal that starts with one would stop
    // at it and add nothing.
    QByteArray head(1, '\0');
    head += "KAVIT-WHS";
    head += "-VERSION=";
    return head;
}

// Accepts up to 64 digits and dots in any arrangement. "1..2" passes here, but
// CompareProgramVersions gives no result for it because of the empty part.
bool isVersionText(const QByteArray &text)
{
    if (text.isEmpty() || text.size() > 64)
        return false;
    for (const char c : text)
        if (!(c >= '0' && c <= '9') && c != '.')
            return false;
    return true;
}

QString versionAt(const char *data, qsizetype size)
{
    const QByteArray head = markHead();
    const char *end = data + size;
    const char *from = data;
    while (from < end) {
        const void *found = ::memmem(from, size_t(end - from), head.constData(), size_t(head.size()));
        if (!found)
            break;
        const char *value = static_cast<const char *>(found) + head.size();
        const char *stop = static_cast<const char *>(::memchr(value, '\0', size_t(end - value)));
        if (stop) {
            const QByteArray text(value, stop - value);
            if (isVersionText(text))
                return QString::fromLatin1(text);
        }
        // A head with no closing zero or no valid version after it does not end the search; it
        // goes on one byte further.
        from = static_cast<const char *>(found) + 1;
    }
    return {};
}

}  // namespace

QString ProgramVersion()
{
    // Skips the leading zero byte, at which strchr would otherwise stop without finding the "=".
    const char *text = kw_program_version_mark + 1;
    return QString::fromLatin1(std::strchr(text, '=') + 1);
}

QString ProgramFileDate()
{
    const QFileInfo f(ProgramFileName());
    if (!f.exists())
        return QString();
    const kw::FormatSettings &fs = kw::FormatSettings::global();
    return kw::formatDateTime(fs.shortDateFormat, TDateTime::fromQDateTime(f.lastModified()), fs);
}

QString ProgramVersionOf(const QByteArray &Program)
{
    return versionAt(Program.constData(), Program.size());
}

QString ProgramFileVersion(const QString &Path)
{
    QFile f(Path);
    if (!f.open(QIODevice::ReadOnly) || f.size() == 0)
        return {};
    // The version is copied into a QString before unmap, so it outlives the mapping. If mapping
    // fails, the file is read whole instead.
    if (uchar *mapped = f.map(0, f.size())) {
        const QString v = versionAt(reinterpret_cast<const char *>(mapped), f.size());
        f.unmap(mapped);
        return v;
    }
    return ProgramVersionOf(f.readAll());
}

std::optional<int> CompareProgramVersions(const QString &A, const QString &B)
{
    const auto parts = [](const QString &v) -> std::optional<QList<qint64>> {
        if (v.isEmpty())
            return std::nullopt;
        QList<qint64> out;
        for (const QString &p : v.split(u'.')) {
            bool ok = false;
            const qint64 n = p.toLongLong(&ok);
            if (!ok || n < 0)
                return std::nullopt;
            out << n;
        }
        return out;
    };
    const auto a = parts(A), b = parts(B);
    if (!a || !b)
        return std::nullopt;
    for (qsizetype i = 0; i < qMax(a->size(), b->size()); ++i) {
        const qint64 x = a->value(i, 0), y = b->value(i, 0);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}
