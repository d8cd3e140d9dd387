#pragma once

// Single-byte Cyrillic code pages: Windows-1251 (the database and "ANSI" code page),
// 866 (the DOS/OEM code page of old text files) and KOI8-R (mail).
// Every byte of each page maps to one UTF-16 code unit and back, so any byte
// sequence survives decode + encode unchanged. Characters a page lacks are written
// as '?' (one per code point), as Windows does by default.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace kw {

enum class CodePage { Win1251, Cp866, Koi8R };

// The character of one byte.
char16_t codePageChar(CodePage cp, unsigned char byte);

// The byte of one UTF-16 code unit, or -1 when the page has no such character.
int codePageByte(CodePage cp, char16_t ch);

// Whole buffers; decoding never fails.
QString decodeCodePage(CodePage cp, QByteArrayView bytes);
// Encodes text; unmappable characters become '?'. When lossy is given it is set to
// true if any character was replaced.
QByteArray encodeCodePage(CodePage cp, QStringView text, bool *lossy = nullptr);

inline QString fromWin1251(QByteArrayView bytes) { return decodeCodePage(CodePage::Win1251, bytes); }
inline QByteArray toWin1251(QStringView text) { return encodeCodePage(CodePage::Win1251, text); }

// True when the bytes are well-formed UTF-8 (a BOM is allowed).
bool isValidUtf8(QByteArrayView bytes);

// A file name's bytes as a line of text that names them exactly (list lines,
// records, notifications): its well-formed UTF-8 as text, and "%", CR, LF and
// every byte outside well-formed UTF-8 (a name in a Windows code page, as a
// shared folder may give) as %XX. unescapeNameBytes gives the bytes back.
QString escapeNameBytes(QByteArrayView bytes);
QByteArray unescapeNameBytes(QStringView text);

// Reads a file that this workstation wrote as UTF-8 but that may still be an old
// Windows-1251 file: UTF-8 when it is valid UTF-8 (a leading BOM is dropped),
// otherwise Windows-1251.
QString decodeUtf8Or1251(QByteArrayView bytes);

} // namespace kw
