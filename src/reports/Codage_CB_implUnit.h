#pragma once
// The EAN-13 bar-code font text: a goods code turned into the 15 characters that
// an EAN-13 bar-code font draws as the symbol (first digit, six digits of set A
// "A".."J" or set B "K".."T" by the parity the first digit chooses, "*", six
// digits "a".."j" with the check digit last, "+").

#include <QString>

// The first 12 characters of S, padded in front with "0" to 12, as font text.
QString GZCodeEAN13_A(const QString &S);
// Empty unless T is exactly 12 digits; else the 15 characters of the font text.
QString EncodeEAN13FontText(const QString &T);

// The expression function GZCODEEAN13_A of layouts.
void RegisterBarcodeTextFunction();
