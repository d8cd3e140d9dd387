/*
 * Scans numbers and builds operator chains for the dialect front ends. Both scanners move an index
 * over the source, convert the piece they passed and return where it ends, so the caller must
 * continue from the returned index.
 */
#include "platform/script/FrontEndSupport.h"

#include <cctype>

namespace kw::script::detail {

qsizetype scanHexDigits(ScriptBinder &b, const QString &src, qsizetype from, const SrcPos &pos, qint64 &out)
{
    const qsizetype n = src.size();
    qsizetype j = from;
    while (j < n && isxdigit(src[j].toLatin1()))
        ++j;
    bool ok = false;
    out = src.mid(from, j - from).toLongLong(&ok, 16);
    if (!ok)
        b.error(QStringLiteral("Invalid number"), pos);
    return j;
}

qsizetype scanDecimal(ScriptBinder &b, const QString &src, qsizetype from, bool stopBeforeRange, const SrcPos &pos,
                      NumberLiteral &out)
{
    const qsizetype n = src.size();
    qsizetype j = from;
    bool isFloat = false;
    while (j < n && src[j].isDigit())
        ++j;
    // With stopBeforeRange, 1..5 ends after the 1; without it the first dot is taken as a
    // fraction.
    if (j < n && src[j] == u'.' && !(stopBeforeRange && j + 1 < n && src[j + 1] == u'.')) {
        isFloat = true;
        ++j;
        while (j < n && src[j].isDigit())
            ++j;
    }
    if (j < n && (src[j] == u'e' || src[j] == u'E')) {
        // The exponent is looked at through k first, so in 2e+x the number ends after 2.
        qsizetype k = j + 1;
        if (k < n && (src[k] == u'+' || src[k] == u'-'))
            ++k;
        if (k < n && src[k].isDigit()) {
            isFloat = true;
            j = k;
            while (j < n && src[j].isDigit())
                ++j;
        }
    }
    const QString num = src.mid(from, j - from);
    bool ok = false;
    if (!isFloat) {
        out.i = num.toLongLong(&ok);
        isFloat = !ok;
    }
    out.isFloat = isFloat;
    if (isFloat) {
        out.f = num.toDouble(&ok);
        if (!ok)
            b.error(QStringLiteral("Invalid number"), pos);
    }
    return j;
}

ExprPtr appendToChain(ExprPtr acc, ChainExpr *&chain, ChainExpr::Link link, const SrcPos &pos)
{
    // A chain is extended only while it is still the top node; otherwise a new one takes acc as
    // its first operand, which keeps left-to-right order.
    if (!chain || acc.get() != chain) {
        auto c = std::make_unique<ChainExpr>();
        c->pos = pos;
        c->first = std::move(acc);
        chain = c.get();
        acc = std::move(c);
    }
    chain->links.push_back(std::move(link));
    return acc;
}

} // namespace kw::script::detail
