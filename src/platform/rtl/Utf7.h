#pragma once

// UTF-7 (RFC 2152) text, through the C library's converter (Qt has none).

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace kw {

// Decoding stops quietly at the first malformed sequence; a system without the
// converter raises kw::EConvertError.
QByteArray encodeUtf7(QStringView text);
QString decodeUtf7(QByteArrayView bytes);

} // namespace kw
