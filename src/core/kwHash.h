#pragma once

// Digests of streams and the maker's decimal section hash of a text.

#include <QCryptographicHash>
#include <QString>

#include <cstdint>
#include "platform/rtl/Exception.h"

class QIODevice;

// SHA-256 as 64 upper-case hexadecimal digits. Size <= 0: the whole stream from
// position 0; otherwise Size bytes from the current position.
QString GetHashSHA256(QIODevice &Stream, qint64 Size = 0);
QString HashStreamToHex(QCryptographicHash::Algorithm Hash, QIODevice &Stream, qint64 Size);

class EkwHashOverflow : public kw::Exception
{
public:
    EkwHashOverflow();
};

// The text cut into SectionsCount sections from its end; each section's sum of
// UTF-16 codes (above 1000 taken mod 1000) gives three decimal digits, the last
// section the lowest. Raises EkwHashOverflow beyond the 64-bit range.
std::int64_t GetHashKW(const QString &Value, int SectionsCount = 3);
