#pragma once

// Text encodings for mail, the web and XML: Base64 in MIME lines, URL query
// encoding, international host names, XML/HTML escaping and entity decoding.

#include <QString>

// Base64 of the text's Windows-1251 bytes with CR LF after every 76 output
// characters; with DeleteEOL the line breaks are removed again.
QString EncodeString(const QString &Value, bool DeleteEOL = true);
// Form-style URL encoding of the UTF-8 bytes (blank -> "+", others "%XX").
QString URLString(const QString &Value);
// The URL with its host name in IDNA (Punycode) form; the rest is kept as it stands.
QString URLToIDNA(const QString &URL);
// Escapes & < > " ' as XML entities.
QString EncodeXHTML(const QString &ASource);
// Replaces named HTML entities and then numeric ones (&#65; &#x41; &65;).
QString DecodeXHtml(const QString &ASource);
