#pragma once

// The lines of a script string list (TStringList). They are kept in blocks of at most
// MaxBlock lines, so that a line put anywhere moves the lines of one block only (a sorted
// list puts each new line where it belongs: in one array, 100,000 keys would move
// thousands of millions of texts), while a line is still found by its number at once in
// the block read last and by a binary search over the blocks' first numbers otherwise.
// It reads and changes like a QStringList for what lists of lines need, and converts to
// and from one.

#include <QString>
#include <QStringList>
#include <vector>

namespace kw::script {

class ScriptLines
{
public:
    static constexpr qsizetype MaxBlock = 512;

    ScriptLines() = default;
    explicit ScriptLines(const QStringList &lines) { assign(lines); }
    ScriptLines &operator=(const QStringList &lines)
    {
        assign(lines);
        return *this;
    }
    // A copy as one list (callers that want a QStringList take one).
    operator QStringList() const { return toList(); }
    QStringList toList() const;

    qsizetype size() const { return m_size; }
    qsizetype count() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }

    // Line i (0 <= i < size()).
    const QString &at(qsizetype i) const
    {
        const size_t b = blockOf(i);
        return m_blocks[b].at(i - m_starts[b]);
    }
    const QString &operator[](qsizetype i) const { return at(i); }
    QString &operator[](qsizetype i)
    {
        const size_t b = blockOf(i);
        return m_blocks[b][i - m_starts[b]];
    }

    void append(const QString &s);
    void push_back(const QString &s) { append(s); }
    ScriptLines &operator<<(const QString &s)
    {
        append(s);
        return *this;
    }
    void prepend(const QString &s) { insert(0, s); }
    // Puts s before line i (i == size() appends).
    void insert(qsizetype i, const QString &s);
    void removeAt(qsizetype i);
    QString takeAt(qsizetype i);
    void swapItemsAt(qsizetype i, qsizetype j);
    void clear();

    QString join(QChar separator) const;
    QString join(QStringView separator) const;

    bool operator==(const QStringList &other) const;
    bool operator!=(const QStringList &other) const { return !(*this == other); }
    bool operator==(const ScriptLines &other) const;
    bool operator!=(const ScriptLines &other) const { return !(*this == other); }

    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = QString;
        using difference_type = qsizetype;
        using pointer = const QString *;
        using reference = const QString &;
        const_iterator() = default;
        const_iterator(const ScriptLines *l, size_t block, qsizetype pos) : m_l(l), m_block(block), m_pos(pos) {}
        reference operator*() const { return m_l->m_blocks[m_block].at(m_pos); }
        pointer operator->() const { return &**this; }
        const_iterator &operator++()
        {
            if (++m_pos == m_l->m_blocks[m_block].size()) {
                ++m_block;
                m_pos = 0;
            }
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const const_iterator &o) const { return m_block == o.m_block && m_pos == o.m_pos; }
        bool operator!=(const const_iterator &o) const { return !(*this == o); }

    private:
        const ScriptLines *m_l = nullptr;
        size_t m_block = 0;
        qsizetype m_pos = 0;
    };
    const_iterator begin() const { return const_iterator(this, 0, 0); }
    const_iterator end() const { return const_iterator(this, m_blocks.size(), 0); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

private:
    void assign(const QStringList &lines);
    // The block holding line i: the one read last when it is there.
    size_t blockOf(qsizetype i) const
    {
        const size_t h = m_hint;
        if (h < m_blocks.size() && i >= m_starts[h] && i - m_starts[h] < m_blocks[h].size())
            return h;
        return findBlock(i);
    }
    size_t findBlock(qsizetype i) const;
    void dropBlockIfEmpty(size_t b);

    std::vector<QStringList> m_blocks;   // none empty
    std::vector<qsizetype> m_starts;     // the number of each block's first line
    qsizetype m_size = 0;
    mutable size_t m_hint = 0;
};

} // namespace kw::script
