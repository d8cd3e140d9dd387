/*
 * Holds a list of lines as a row of blocks, with a parallel row of the line number at which each
 * block starts. Every edit keeps three things in step: the blocks, the start numbers after the
 * changed block, and the total size. No block stays empty, because lookup and iteration count on a
 * line being present in each. The remembered block is only a guess that blockOf checks before use,
 * so edits may leave it stale.
 */
#include "platform/script/ScriptLines.h"

#include <algorithm>

namespace kw::script {

void ScriptLines::assign(const QStringList &lines)
{
    m_blocks.clear();
    m_starts.clear();
    m_size = lines.size();
    m_hint = 0;
    if (m_size <= MaxBlock) {
        if (m_size > 0) {
            m_blocks.push_back(lines);   // shares the list's texts
            m_starts.push_back(0);
        }
        return;
    }
    // 1,000 lines give starts 0 and 512, with 512 and 488 lines.
    for (qsizetype i = 0; i < m_size; i += MaxBlock) {
        m_starts.push_back(i);
        m_blocks.push_back(lines.mid(i, MaxBlock));
    }
}

QStringList ScriptLines::toList() const
{
    if (m_blocks.size() == 1)
        return m_blocks.front();
    QStringList out;
    out.reserve(m_size);
    for (const QStringList &b : m_blocks)
        out += b;
    return out;
}

size_t ScriptLines::findBlock(qsizetype i) const
{
    // the last block starting at or before line i
    const auto it = std::upper_bound(m_starts.begin(), m_starts.end(), i);
    m_hint = size_t(it - m_starts.begin()) - 1;
    return m_hint;
}

void ScriptLines::append(const QString &s)
{
    if (m_blocks.empty() || m_blocks.back().size() >= MaxBlock) {
        // The new block starts at the size before this line is counted.
        m_starts.push_back(m_size);
        m_blocks.emplace_back();
        m_blocks.back().reserve(MaxBlock);
    }
    m_blocks.back().append(s);
    ++m_size;
}

void ScriptLines::insert(qsizetype i, const QString &s)
{
    if (i == m_size) {
        append(s);
        return;
    }
    // A line number that starts a block puts s at the front of that block, not at the end of the
    // one before.
    const size_t b = blockOf(i);
    QStringList &block = m_blocks[b];
    block.insert(i - m_starts[b], s);
    ++m_size;
    for (size_t k = b + 1; k < m_starts.size(); ++k)
        ++m_starts[k];
    if (block.size() > MaxBlock) {
        // a full block splits in two halves
        const qsizetype half = block.size() / 2;
        // 513 lines split into 256 and 257. The tail is copied out first, since inserting into
        // m_blocks invalidates the reference block.
        QStringList tail = block.mid(half);
        block.resize(half);
        m_blocks.insert(m_blocks.begin() + qsizetype(b) + 1, std::move(tail));
        m_starts.insert(m_starts.begin() + qsizetype(b) + 1, m_starts[b] + half);
    }
}

void ScriptLines::dropBlockIfEmpty(size_t b)
{
    if (!m_blocks[b].isEmpty())
        return;
    m_blocks.erase(m_blocks.begin() + qsizetype(b));
    m_starts.erase(m_starts.begin() + qsizetype(b));
    m_hint = 0;
}

void ScriptLines::removeAt(qsizetype i)
{
    const size_t b = blockOf(i);
    m_blocks[b].removeAt(i - m_starts[b]);
    --m_size;
    // Lowering later starts before the drop makes the next block start at 0 when the first one
    // goes.
    for (size_t k = b + 1; k < m_starts.size(); ++k)
        --m_starts[k];
    dropBlockIfEmpty(b);
}

QString ScriptLines::takeAt(qsizetype i)
{
    const size_t b = blockOf(i);
    QString s = m_blocks[b].takeAt(i - m_starts[b]);
    --m_size;
    for (size_t k = b + 1; k < m_starts.size(); ++k)
        --m_starts[k];
    dropBlockIfEmpty(b);
    return s;
}

void ScriptLines::swapItemsAt(qsizetype i, qsizetype j)
{
    if (i != j)
        std::swap((*this)[i], (*this)[j]);
}

void ScriptLines::clear()
{
    m_blocks.clear();
    m_starts.clear();
    m_size = 0;
    m_hint = 0;
}

QString ScriptLines::join(QChar separator) const
{
    return join(QStringView(&separator, 1));
}

QString ScriptLines::join(QStringView separator) const
{
    if (m_blocks.size() == 1)
        return m_blocks.front().join(separator);
    // Three lines with a two-character separator need 2 * 2 characters besides their texts.
    qsizetype total = m_size > 0 ? (m_size - 1) * separator.size() : 0;
    for (const QStringList &b : m_blocks)
        for (const QString &s : b)
            total += s.size();
    QString out;
    out.reserve(total);
    bool first = true;
    for (const QStringList &b : m_blocks)
        for (const QString &s : b) {
            if (!first)
                out += separator;
            first = false;
            out += s;
        }
    return out;
}

bool ScriptLines::operator==(const QStringList &other) const
{
    if (other.size() != m_size)
        return false;
    qsizetype i = 0;
    for (const QString &s : *this)
        if (s != other.at(i++))
            return false;
    return true;
}

bool ScriptLines::operator==(const ScriptLines &other) const
{
    if (other.m_size != m_size)
        return false;
    // Equal lists can be split at different places, so lines are compared, not blocks; the equal
    // sizes keep b within its list.
    auto a = begin(), b = other.begin();
    for (; a != end(); ++a, ++b)
        if (*a != *b)
            return false;
    return true;
}

} // namespace kw::script
