#pragma once

// Pieces the dialect front ends share: number scanning for the lexers that read
// numbers alike, and the guard against constructs nested too deep.

#include "platform/script/ScriptBinder.h"

namespace kw::script::detail {

// How deep statements and expressions may stand inside each other; deeper source is
// refused before it can exhaust the stack.
constexpr int MaxNesting = 200;

// Holds one level of nesting for as long as the parser is inside a construct.
class NestingGuard
{
public:
    NestingGuard(int &depth, ScriptBinder &b, const SrcPos &pos) : m_depth(depth)
    {
        if (++m_depth > MaxNesting)
            b.error(QStringLiteral("Nesting too deep"), pos);
    }
    ~NestingGuard() { --m_depth; }
    NestingGuard(const NestingGuard &) = delete;
    NestingGuard &operator=(const NestingGuard &) = delete;

private:
    int &m_depth;
};

// Operators read so far in the expression being parsed (parenthesised parts and
// arguments count on their own). Past ChainThreshold a parser hands further operands
// of a level to appendToChain, so a flat run of any length costs one node level.
class OperatorCount
{
public:
    explicit OperatorCount(int &count) : m_count(count), m_saved(count) { m_count = 0; }
    ~OperatorCount() { m_count = m_saved; }
    OperatorCount(const OperatorCount &) = delete;
    OperatorCount &operator=(const OperatorCount &) = delete;

private:
    int &m_count;
    int m_saved;
};

// Appends one operator and its operand to the level's chain; chain is the loop's own
// chain (null before the first call), acc what the loop has built so far.
ExprPtr appendToChain(ExprPtr acc, ChainExpr *&chain, ChainExpr::Link link, const SrcPos &pos);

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
