#pragma once

// How the program reads what a server says: the reply lines of POP3, SMTP and FTP and
// the status line of HTTP. Bytes that are valid UTF-8 are read as UTF-8; anything else
// as Windows-1251, the code page that Russian servers not speaking UTF-8 answer in and
// the one the program falls back to for files. Every client of this folder reads a
// server's text through this one function, so a Russian answer reads the same whatever
// the protocol.

#include "platform/rtl/CodePages.h"

#include <QByteArrayView>
#include <QString>

namespace kw::inet {

inline QString serverText(QByteArrayView bytes)
{
    return kw::decodeUtf8Or1251(bytes);
}

} // namespace kw::inet
