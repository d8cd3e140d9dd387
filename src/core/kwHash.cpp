#include "core/kwHash.h"

#include <QIODevice>

EkwHashOverflow::EkwHashOverflow()
    : kw::Exception(QStringLiteral("Арифметическое переполнение"))
{
}

QString HashStreamToHex(QCryptographicHash::Algorithm Hash, QIODevice &Stream, qint64 Size)
{
    QCryptographicHash h(Hash);
    qint64 left = Size;
    if (Size <= 0) {
        Stream.seek(0);
        left = -1;
    }
    char buf[64 * 1024];
    while (left != 0) {
        const qint64 want = left < 0 ? qint64(sizeof buf) : std::min<qint64>(left, sizeof buf);
        const qint64 got = Stream.read(buf, want);
        if (got <= 0)
            break;
        h.addData(QByteArrayView(buf, got));
        if (left > 0)
            left -= got;
    }
    return QString::fromLatin1(h.result().toHex().toUpper());
}

QString GetHashSHA256(QIODevice &Stream, qint64 Size)
{
    return HashStreamToHex(QCryptographicHash::Sha256, Stream, Size);
}

std::int64_t GetHashKW(const QString &Value, int SectionsCount)
{
    const qint64 len = Value.size();
    if (len == 0)
        return 0;
    const int n = SectionsCount == 0 ? 1 : SectionsCount;
    if (n < 0)
        return 0;
    qint64 size = len / n;
    if (double(len % n) >= double(n) / 2)
        ++size;
    if (size < 1)
        size = 1;
    const char16_t *text = reinterpret_cast<const char16_t *>(Value.utf16());
    std::int64_t result = 0;
    std::int64_t weight = 1;
    for (int i = 1; i <= n; ++i) {
        if (i > 1 && __builtin_mul_overflow(weight, std::int64_t(1000), &weight))
            throw EkwHashOverflow();
        const qint64 hi = len - qint64(i - 1) * size; // 1-based, inclusive
        qint64 lo = i == n ? 1 : len - qint64(i) * size + 1;
        if (lo < 1)
            lo = 1; // positions before the start hold nothing
        std::int64_t sum = 0;
        for (qint64 p = lo; p <= hi; ++p)
            sum += text[p - 1];
        if (sum > 1000)
            sum %= 1000;
        std::int64_t part = 0;
        if (__builtin_mul_overflow(sum, weight, &part) || __builtin_add_overflow(result, part, &result))
            throw EkwHashOverflow();
    }
    return result;
}
