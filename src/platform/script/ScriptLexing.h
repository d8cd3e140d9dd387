#pragma once

// Pieces of the lexers that the line-oriented and the C-like dialects read alike.

#include "platform/script/ScriptBinder.h"

namespace kw::script::detail {

struct NumberLiteral
{
    bool isFloat = false;
    qint64 i = 0;
    double f = 0;
};

// Reads the hexadecimal digits from src[from] into out; returns where they end.
// "Invalid number" at pos when there are none or too many.
qsizetype scanHexDigits(ScriptBinder &b, const QString &src, qsizetype from, const SrcPos &pos, qint64 &out);

// Reads the decimal number starting at src[from]: digits, an optional fraction and an
// optional exponent; returns where it ends. With stopBeforeRange a ".." after the
// digits is left to the parser. A whole number too large for 64 bits becomes a float.
qsizetype scanDecimal(ScriptBinder &b, const QString &src, qsizetype from, bool stopBeforeRange, const SrcPos &pos,
                      NumberLiteral &out);

} // namespace kw::script::detail
