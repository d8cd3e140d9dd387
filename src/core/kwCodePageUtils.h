#pragma once

// Recoding between the Cyrillic code pages, UTF-8 and the program's text; hex
// helpers; Cyrillic <-> Latin transliteration and the Russian keyboard layout.
//
// Byte strings held in a QString come in two forms:
//  - code-page form: each byte is the character Windows-1251 gives it, so writing
//    the string out in Windows-1251 reproduces the bytes;
//  - code-unit form: each character's code is the byte.

#include "platform/rtl/CodePages.h"

#include <QString>

#include <cstdint>

class QIODevice;

enum ConversionTypes {
    ctAnsi2OEM = 0,
    ctNone = 1,
    ctOem2ANSI = 2,
    ctAnsi2Koi8 = 3,
    ctKoi82Ansi = 4,
    ctAnsi2UTF8 = 5,
    ctUTF82Ansi = 6,
    ctUTF82String = 7,
    ctString2UTF8 = 8
};

enum TFileWriteStringTypes {
    wstUnicode = 0, // UTF-16 little-endian
    wstUTF8 = 1,
    wstASCII = 2, // Windows-1251
    wst866 = 3,
    wstKoi8 = 4
};

QString ConversionString(const QString &str, ConversionTypes Conversion);
// "KOI8-R" and "UTF-8" (any case) decode; any other charset leaves the text as it is.
QString CharsetToString(const QString &Text, const QString &Charset);

// UTF-8 bytes of the text's Windows-1251 form, in code-page form.
QString StringToUTF8(const QString &Source);
// Decodes UTF-8 given in code-unit form (one- to three-byte sequences); stops
// silently at the first malformed or truncated sequence.
QString UTF8ToString(const QString &Source);

// Writes the text without a byte-order mark at the file's position; returns the
// count of bytes written, negative on error.
qint64 FileWriteString(QIODevice &Handle, const QString &Text, TFileWriteStringTypes StringType = wstUnicode);
qint64 FileWriteString(int Handle, const QString &Text, TFileWriteStringTypes StringType = wstUnicode);
QByteArray EncodeFileString(const QString &Text, TFileWriteStringTypes StringType);

// The character's byte in the code page ('?' when the page lacks it).
std::uint8_t GetOrdASCII(QChar ch);
std::uint8_t GetOrd866(QChar ch);
std::uint8_t GetOrdKoi8(QChar ch);
kw::CodePage GetEncoding1251();
kw::CodePage GetEncoding866();
kw::CodePage GetEncodingKoi8();

QString StringToHex(const QString &Value, bool InsertDelimiter = false);
// Blanks are ignored; decoding stops at the first invalid pair, the remaining
// bytes become blanks. Result in code-page form.
QString HexToString(const QString &Value);
QString ByteToHex(std::uint8_t Value);
std::uint8_t HexToByte(const QString &Value);

QString TransToLatChars(const QString &Value, bool toUpper);
QString TransToRusChars(const QString &Value, bool toUpper);
void TransToRusCharsBuf(QChar *Buffer, qsizetype Length, bool toUpper);
QString RusKeyboardToLat(const QString &Value);
