/*
 * Each line of SQL is coloured in one left-to-right scan, with comments, quoted text, numbers and
 * words each consumed whole before the scan goes on. The only thing carried between lines is the
 * block state, which tells the next line that a block comment is still open. QSyntaxHighlighter
 * calls highlightBlock for changed lines and continues to the following ones when that state
 * changes. Words are looked up in a keyword set shared by all highlighters.
 */
#include "platform/widgets/SqlHighlighter.h"

#include <QSet>
#include <QTextDocument>

namespace {

// The set is built on the first call and kept. Entries must be in capitals, because the lookup
// capitalises the word first.
const QSet<QString> &keywords()
{
    static const QSet<QString> words = [] {
        QSet<QString> s;
        for (const char *w :
             {"ACTIVE",   "ADD",      "ALL",       "ALTER",     "AND",        "ANY",       "AS",        "ASC",
              "AT",       "AUTODDL",  "BEFORE",    "AFTER",     "BEGIN",      "BETWEEN",   "BIGINT",    "BLOB",
              "BLOCK",    "BY",       "CASE",      "CAST",      "CHAR",       "CHARACTER", "CHECK",     "COLLATE",
              "COLUMN",   "COMMIT",   "COMPUTED",  "CONSTRAINT", "CREATE",    "CURRENT_DATE", "CURRENT_TIMESTAMP",
              "DATABASE", "DATE",     "DECIMAL",   "DECLARE",   "DEFAULT",    "DELETE",    "DESC",      "DISTINCT",
              "DO",       "DOMAIN",   "DOUBLE",    "DROP",      "ELSE",       "END",       "ENTRY_POINT", "EXCEPTION",
              "EXECUTE",  "EXISTS",   "EXIT",      "EXTERNAL",  "FIRST",      "FLOAT",     "FOR",       "FOREIGN",
              "FROM",     "FULL",     "FUNCTION",  "GEN_ID",    "GENERATOR",  "GRANT",     "GROUP",     "HAVING",
              "IF",       "IN",       "INACTIVE",  "INDEX",     "INNER",      "INSERT",    "INTEGER",   "INTO",
              "IS",       "JOIN",     "KEY",       "LEFT",      "LIKE",       "MATCHING",  "MERGE",     "NOT",
              "NULL",     "NUMERIC",  "OF",        "ON",        "OR",         "ORDER",     "OUTER",     "POSITION",
              "PRECISION", "PRIMARY", "PROCEDURE", "RECREATE",  "REFERENCES", "RETURNING", "RETURNS",   "REVOKE",
              "RIGHT",    "ROLE",     "ROLLBACK",  "ROWS",      "SELECT",     "SEQUENCE",  "SET",       "SKIP",
              "SMALLINT", "SOME",     "STARTING",  "SUSPEND",   "TABLE",      "TERM",      "THEN",      "TIME",
              "TIMESTAMP", "TO",      "TRIGGER",   "UNION",     "UNIQUE",     "UPDATE",    "USING",     "VALUE",
              "VALUES",   "VARCHAR",  "VARIABLE",  "VIEW",      "WHEN",       "WHERE",     "WHILE",     "WITH"})
            s.insert(QString::fromLatin1(w));
        return s;
    }();
    return words;
}

// Counting "_" and "$" as part of a word keeps a name such as MON$DATE whole, so its DATE is not
// coloured as a keyword.
bool isWordChar(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'$'; }

}  // namespace

TSqlHighlighter::TSqlHighlighter(QTextDocument *Document) : QSyntaxHighlighter(Document)
{
    keyword_.setForeground(QColor(0, 0, 160));
    keyword_.setFontWeight(QFont::Bold);
    string_.setForeground(QColor(160, 0, 0));
    number_.setForeground(QColor(0, 128, 128));
    comment_.setForeground(QColor(0, 128, 0));
    comment_.setFontItalic(true);
    identifier_.setForeground(QColor(128, 0, 128));
}

// Gives out the same formats that highlightBlock paints with; a value matching no case gets a
// plain format.
QTextCharFormat TSqlHighlighter::format(Kind kind) const
{
    switch (kind) {
    case Kind::Keyword: return keyword_;
    case Kind::String: return string_;
    case Kind::Number: return number_;
    case Kind::Comment: return comment_;
    case Kind::Identifier: return identifier_;
    }
    return {};
}

void TSqlHighlighter::highlightBlock(const QString &text)
{
    // Block state 1: inside a "/* */" comment that began on an earlier line.
    int i = 0;
    const int n = int(text.size());
    // The state starts at 0, so only the paths that find an unclosed comment have to set 1.
    setCurrentBlockState(0);
    if (previousBlockState() == 1) {
        const int end = int(text.indexOf(QLatin1String("*/")));
        if (end < 0) {
            setFormat(0, n, comment_);
            setCurrentBlockState(1);
            return;
        }
        setFormat(0, end + 2, comment_);
        i = end + 2;
    }
    // Every branch must move i past what it consumed, or the loop would not end. Skipping whole
    // tokens also keeps "--" inside a string from starting a comment.
    while (i < n) {
        const QChar c = text[i];
        if (c == u'-' && i + 1 < n && text[i + 1] == u'-') {
            setFormat(i, n - i, comment_);
            return;
        }
        if (c == u'/' && i + 1 < n && text[i + 1] == u'*') {
            const int end = int(text.indexOf(QLatin1String("*/"), i + 2));
            if (end < 0) {
                setFormat(i, n - i, comment_);
                setCurrentBlockState(1);
                return;
            }
            setFormat(i, end + 2 - i, comment_);
            i = end + 2;
            continue;
        }
        if (c == u'\'' || c == u'"') {
            // A quote inside is written twice.
            int j = i + 1;
            while (j < n) {
                if (text[j] == c) {
                    // A doubled quote is stepped over as a pair. In 'it''s' the pair at 3 and 4
                    // moves j to 5, and the quote at 6 ends the string with a length of 7.
                    if (j + 1 < n && text[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // Without a closing quote j stops at n, and qMin keeps the length within the line: for
            // 'abc it is 4, not 5. An open string is not carried to the next line.
            const int len = qMin(j + 1, n) - i;
            setFormat(i, len, c == u'\'' ? string_ : identifier_);
            i += len;
            continue;
        }
        // This test must come before the word test, which accepts digits too. Digits after a
        // letter, as in T1, are consumed with the word and get no number colour.
        if (c.isDigit()) {
            int j = i;
            // Dots are taken freely, so 1.5 is one number. In 1e5 only the 1 is coloured, and e5
            // is then read as a word.
            while (j < n && (text[j].isDigit() || text[j] == u'.'))
                ++j;
            setFormat(i, j - i, number_);
            i = j;
            continue;
        }
        if (isWordChar(c)) {
            int j = i;
            while (j < n && isWordChar(text[j]))
                ++j;
            // The whole word is compared in capitals: "select" matches, "selected" does not. Other
            // words keep the default format.
            if (keywords().contains(text.mid(i, j - i).toUpper()))
                setFormat(i, j - i, keyword_);
            i = j;
            continue;
        }
        // Spaces, operators and punctuation are passed over uncoloured.
        ++i;
    }
}
