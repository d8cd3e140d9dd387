#pragma once

// Reading through GMime: header values and the MIME structure. Internal to the inet
// layer; no GMime type leaves MimeParse.cpp.

#include "platform/inet/MimeMessage.h"

#include <QByteArrayView>

namespace kw::inet::parse {

// Header values as TMimeHeaders holds them (raw, possibly folded).
QList<TkwMailAddress> addressList(const QString &rawValue);
QString headerText(const QString &rawValue);
// Local time; 0 when the text is not a date.
TDateTime date(const QString &rawValue);
// Media type in lower case ("" when the value is empty) and its charset parameter.
void contentType(const QString &rawValue, QString &mediaType, QString &charset);

// The decoded content of a message whose header block is `headers` and whose
// content follows it: the body lines of a single text part, or the parts of a
// multipart.
void content(const TMimeHeaders &headers, QByteArrayView body, QStringList &bodyLines, QList<TMimePart> &parts);

} // namespace kw::inet::parse
