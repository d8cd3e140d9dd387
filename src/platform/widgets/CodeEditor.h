#pragma once

// TCodeEditor: the program's text editor for scripts and other source files.
// A plain text editor with a gutter on the left (line numbers, one small glyph
// per line chosen by the owner, bookmark numbers; clicks on it are reported),
// a fixed-pitch font, tab width 2 with tabs kept as typed, a right edge line
// (column 120), line colours chosen by the owner, ten bookmarks
// (Ctrl+Shift+1..0 sets or clears, Ctrl+1..0 jumps) and block indent and
// unindent of the selected lines (Ctrl+Shift+I, Ctrl+Shift+U).
//
// Syntax colouring: CodeLanguageByExt picks a language by a file's extension
// and CreateCodeHighlighter makes the matching highlighter (key words, texts,
// numbers, comments; SQL through TSqlHighlighter).

#include <QColor>
#include <QPlainTextEdit>

#include <functional>

class QSyntaxHighlighter;
class QTextDocument;
class TCodeEditorGutter;

enum class TCodeLanguage { None, Pascal, Cpp, Basic, JavaScript, Sql, Html, Xml, Ini, FormText, Batch };

// ".PAS" Pascal; ".C", ".CPP" C++; ".VB", ".VBS", ".BAS" Basic; ".JS"
// JavaScript; ".SQL"; ".HTML", ".HTM"; ".XML"; ".INI"; ".DFM" form text;
// ".BAT" batch; anything else None (compared without regard to case).
TCodeLanguage CodeLanguageByExt(const QString &FileName);
// The highlighter of a language on the document (nullptr for None).
QSyntaxHighlighter *CreateCodeHighlighter(TCodeLanguage Language, QTextDocument *Document);
// The language a highlighter made by CreateCodeHighlighter colours.
TCodeLanguage HighlighterLanguage(const QSyntaxHighlighter *Highlighter);

class TCodeEditor : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit TCodeEditor(QWidget *parent = nullptr);
    ~TCodeEditor() override;

    // The gutter glyph of a 1-based line: 0..GlyphCount-1, or -1 for none.
    std::function<int(int Line)> OnGutterGlyph;
    // Colours of a whole 1-based line: return true and set them to colour it.
    std::function<bool(int Line, QColor &Foreground, QColor &Background)> OnSpecialLineColors;
    // A left click on the gutter beside a 1-based line.
    std::function<void(int Line)> OnGutterClick;

    static constexpr int GlyphCount = 5;
    // The 11 by 14 pixel gutter pictures: 0 an executable line, 1 the current
    // line of a paused run, 2 a breakpoint on that line, 3 a breakpoint, 4 a
    // breakpoint on a line without code.
    static QPixmap GutterGlyph(int Index);

    int RightEdge = 120;

    // The language of the colouring; None removes it.
    void SetLanguage(TCodeLanguage Language);
    TCodeLanguage Language() const { return FLanguage; }
    QSyntaxHighlighter *Highlighter() const { return FHighlighter; }

    // Caret position, 1-based.
    int CaretLine() const;
    int CaretColumn() const;
    void SetCaretPos(int Line, int Column);
    int LineCount() const;
    // The 1-based line shown at a point of the gutter or text; 0 below the text.
    int LineAtY(int Y) const;

    // Bookmarks 0..9 (the keys 1..9 and 0); a line of 0 means none.
    int BookmarkLine(int Index) const;
    void SetBookmark(int Index, int Line);
    // The bookmark on a line, or -1.
    int BookmarkAtLine(int Line) const;
    bool GotoBookmark(int Index);

    // Indents the lines of the selection (or the caret's) by two spaces, or
    // takes up to two spaces (or one tab) from their start.
    void BlockIndent();
    void BlockUnindent();

    // Recomputes the line colours and repaints the text and the gutter (after
    // the owner's state behind the callbacks changed).
    void InvalidateLines();

    QWidget *Gutter() const;
    int GutterWidth() const;

protected:
    void resizeEvent(QResizeEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

private:
    friend class TCodeEditorGutter;
    void paintGutter(QPaintEvent *e);
    void gutterClicked(int y);
    void updateGutterWidth();
    void updateGutter(const QRect &rect, int dy);
    void updateLineColors();
    void shiftLines(bool indent);

    TCodeEditorGutter *FGutter = nullptr;
    QSyntaxHighlighter *FHighlighter = nullptr;
    TCodeLanguage FLanguage = TCodeLanguage::None;
    int FBookmarks[10] = {};
};
