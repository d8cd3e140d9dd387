#include "platform/widgets/SqlHighlighter.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

// The kind of text the highlighter gave the character at `pos` of line `line`.
QString kindAt(QTextDocument *doc, TSqlHighlighter &h, int line, int pos)
{
    const QTextBlock b = doc->findBlockByNumber(line);
    for (const QTextLayout::FormatRange &r : b.layout()->formats())
        if (pos >= r.start && pos < r.start + r.length) {
            using K = TSqlHighlighter::Kind;
            for (K k : {K::Keyword, K::String, K::Number, K::Comment, K::Identifier})
                if (r.format == h.format(k))
                    return QString::number(int(k));
        }
    return QStringLiteral("-");
}

}  // namespace

TEST(SqlHighlighter, KindsOfTextAcrossLines)
{
    QPlainTextEdit edit;
    TSqlHighlighter h(edit.document());
    edit.setPlainText(QStringLiteral("select 'it''s -- not a comment', 42 from \"Org\" /* a\n"
                                     "still select */ where x -- rest\n"
                                     "commit;"));
    QTextDocument *doc = edit.document();
    using K = TSqlHighlighter::Kind;
    const QString kw = QString::number(int(K::Keyword)), str = QString::number(int(K::String)),
                  num = QString::number(int(K::Number)), com = QString::number(int(K::Comment)),
                  id = QString::number(int(K::Identifier));
    const struct
    {
        int line, pos;
        QString kind;
    } cases[] = {
        {0, 0, kw},    // select
        {0, 8, str},   // inside the quoted text
        {0, 20, str},  // "--" inside a quoted text is text
        {0, 33, num},  // 42
        {0, 36, kw},   // from
        {0, 42, id},   // "Org"
        {0, 48, com},  // the comment's start
        {1, 6, com},   // the comment goes on: "select" in it is not a key word
        {1, 16, kw},   // where
        {1, 22, "-"},  // x
        {1, 25, com},  // line comment
        {2, 0, kw},    // commit
    };
    for (const auto &c : cases)
        EXPECT_EQ(kindAt(doc, h, c.line, c.pos), c.kind) << c.line << ":" << c.pos;
}
