/*
 * Converts between UTF-16 strings and UTF-7 bytes by running both directions through one iconv
 * helper. The helper opens a converter, drains it through a fixed buffer, flushes its shift state
 * and closes it again, so no state passes from one call to the next.
 */
#include "platform/rtl/Utf7.h"

#include "platform/rtl/Exception.h"

#include <cerrno>
#include <iconv.h>

namespace kw {

namespace {

// Runs one conversion through iconv; what converted before an error is kept.
QByteArray iconvRun(const char *to, const char *from, QByteArrayView input)
{
    iconv_t cd = ::iconv_open(to, from);
    if (cd == iconv_t(-1))
        throw EConvertError(QStringLiteral("Преобразование %1 -> %2 недоступно").arg(QLatin1String(from), QLatin1String(to)));
    QByteArray out;
    // iconv wants a non-const input pointer, hence the private copy.
    QByteArray in(input.data(), input.size());
    char *inPtr = in.data();
    size_t inLeft = size_t(in.size());
    char buffer[4096];
    for (;;) {
        char *outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t rc = ::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buffer, qsizetype(sizeof buffer - outLeft));
        // E2BIG only means the output buffer is full; inPtr and inLeft have already advanced, so
        // the next round resumes there.
        if (rc == size_t(-1) && errno == E2BIG)
            continue;
        break;
    }
    // the closing shift sequence
    char *outPtr = buffer;
    size_t outLeft = sizeof buffer;
    ::iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, qsizetype(sizeof buffer - outLeft));
    ::iconv_close(cd);
    return out;
}

} // namespace

QByteArray encodeUtf7(QStringView text)
{
    const QByteArray utf16(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    return iconvRun("UTF-7", "UTF-16LE", utf16);
}

QString decodeUtf7(QByteArrayView bytes)
{
    // Naming the byte order keeps a byte order mark out of the result.
    const QByteArray utf16 = iconvRun("UTF-16LE", "UTF-7", bytes);
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(utf16.constData()), utf16.size() / 2);
}

} // namespace kw
