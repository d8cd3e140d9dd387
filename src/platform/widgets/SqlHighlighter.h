#pragma once

// Colouring of SQL text in a text editor: key words, quoted texts, numbers,
// "--" line comments and "/* */" comments over several lines.

#include <QSyntaxHighlighter>
#include <QTextCharFormat>

class QTextDocument;

class TSqlHighlighter : public QSyntaxHighlighter
{
public:
    explicit TSqlHighlighter(QTextDocument *Document);

    // The format given to a kind of text (for tests and settings).
    enum class Kind { Keyword, String, Number, Comment, Identifier };
    QTextCharFormat format(Kind kind) const;

protected:
    void highlightBlock(const QString &text) override;

private:
    QTextCharFormat keyword_, string_, number_, comment_, identifier_;
};
