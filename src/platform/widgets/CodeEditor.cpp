/*
 * Provides a source text editor with a painted gutter and rule-driven syntax colouring. A set of
 * rules per language feeds one line-by-line scanner, which hands an open block comment to the next
 * line through the block state; SQL goes to a highlighter of its own. The gutter widget passes
 * painting and clicks back to the editor, which walks the text blocks and asks the owner's
 * callbacks for glyphs and colours. Public methods count lines and columns from 1, Qt's blocks
 * from 0. After the owner's data changes, InvalidateLines has to be called to show it.
 */
#include "platform/widgets/CodeEditor.h"

#include "platform/widgets/SqlHighlighter.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QPainter>
#include <QSet>
#include <QSyntaxHighlighter>
#include <QTextBlock>

// ---- Highlighters ----------------------------------------------------------------------

namespace {

// Comment and text delimiters and the key words of a language.
struct TLanguageRules
{
    // Held in upper case unless CaseSensitive is set, so a lookup must fold the word in the same
    // way first.
    QSet<QString> Keywords;
    bool CaseSensitive = false;
    QStringList LineComments;                       // to the end of the line
    // The order matters: the position of a pair in this list is what the highlighter stores as
    // block state.
    QList<QPair<QString, QString>> BlockComments;   // over several lines
    QString Quotes;                                 // characters that open and close a text
    bool Markup = false;                            // HTML, XML: tags, attributes, <!-- -->
    bool Ini = false;                               // [section], name=, ; comments
};

// Splits a blank-separated list into a set. Words of a language that ignores case are folded to
// upper case here, to match the toUpper in highlightBlock.
QSet<QString> wordSet(const char *words, bool caseSensitive)
{
    QSet<QString> s;
    for (const QString &w : QString::fromLatin1(words).split(u' ', Qt::SkipEmptyParts))
        s.insert(caseSensitive ? w : w.toUpper());
    return s;
}

// Each rule set is a local static, built once on the first call and kept until the program ends.
// That lets a highlighter hold a plain reference to it. Sql and None get the empty set, which
// colours no key words, texts or comments.
const TLanguageRules &rulesOf(TCodeLanguage language)
{
    static const TLanguageRules pascal = [] {
        TLanguageRules r;
        r.Keywords = wordSet("and array as begin case class const constructor destructor div do downto else end "
                             "except exit finally for function goto if in inherited is label mod nil not object of "
                             "or procedure program property raise record repeat set shl shr string then to try type "
                             "unit until uses var while with xor true false",
                             false);
        r.LineComments = {QStringLiteral("//")};
        r.BlockComments = {{QStringLiteral("{"), QStringLiteral("}")}, {QStringLiteral("(*"), QStringLiteral("*)")}};
        r.Quotes = QStringLiteral("'");
        return r;
    }();
    static const TLanguageRules cpp = [] {
        TLanguageRules r;
        r.Keywords = wordSet("break case catch char class const continue default delete do double else enum false "
                             "float for if include int long new return short signed sizeof static struct switch "
                             "this throw true try typedef union unsigned var void while",
                             true);
        r.CaseSensitive = true;
        r.LineComments = {QStringLiteral("//")};
        r.BlockComments = {{QStringLiteral("/*"), QStringLiteral("*/")}};
        r.Quotes = QStringLiteral("\"'");
        return r;
    }();
    static const TLanguageRules basic = [] {
        TLanguageRules r;
        r.Keywords = wordSet("and as byref byval call case catch const dim do each else elseif end error exit "
                             "false finally for function if imports in is loop mod new next not nothing on or "
                             "private public redim resume return select set step sub then to true try until "
                             "wend while with xor",
                             false);
        // The blank after REM is part of the marker, so a name such as REMOTE does not start a
        // comment.
        r.LineComments = {QStringLiteral("'"), QStringLiteral("REM ")};
        r.Quotes = QStringLiteral("\"");
        return r;
    }();
    static const TLanguageRules js = [] {
        TLanguageRules r;
        r.Keywords = wordSet("break case catch continue default delete do else false finally for function if in "
                             "instanceof new null return switch this throw true try typeof var void while with",
                             true);
        r.CaseSensitive = true;
        r.LineComments = {QStringLiteral("//")};
        r.BlockComments = {{QStringLiteral("/*"), QStringLiteral("*/")}};
        r.Quotes = QStringLiteral("\"'");
        return r;
    }();
    static const TLanguageRules markup = [] {
        TLanguageRules r;
        // Markup has no key words: names inside a tag are coloured as attributes, and the text
        // between tags stays plain apart from numbers.
        r.Markup = true;
        r.BlockComments = {{QStringLiteral("<!--"), QStringLiteral("-->")}};
        r.Quotes = QStringLiteral("\"'");
        return r;
    }();
    static const TLanguageRules ini = [] {
        TLanguageRules r;
        r.Ini = true;
        r.LineComments = {QStringLiteral(";"), QStringLiteral("#")};
        return r;
    }();
    static const TLanguageRules form = [] {
        TLanguageRules r;
        r.Keywords = wordSet("object inherited inline end item true false", false);
        r.Quotes = QStringLiteral("'");
        return r;
    }();
    static const TLanguageRules batch = [] {
        TLanguageRules r;
        r.Keywords = wordSet("call cd choice cls copy del dir do echo else endlocal errorlevel exist exit for goto "
                             "if in md mkdir move not off on pause rd ren set setlocal shift start type",
                             false);
        r.LineComments = {QStringLiteral("REM "), QStringLiteral("::")};
        r.Quotes = QStringLiteral("\"");
        return r;
    }();
    static const TLanguageRules none;
    switch (language) {
    case TCodeLanguage::Pascal: return pascal;
    case TCodeLanguage::Cpp: return cpp;
    case TCodeLanguage::Basic: return basic;
    case TCodeLanguage::JavaScript: return js;
    case TCodeLanguage::Html:
    case TCodeLanguage::Xml: return markup;
    case TCodeLanguage::Ini: return ini;
    case TCodeLanguage::FormText: return form;
    case TCodeLanguage::Batch: return batch;
    case TCodeLanguage::None:
    case TCodeLanguage::Sql: break;
    }
    return none;
}

// Decides where words begin and end, both for key words and for the checks on the character before
// a number or a REM.
bool isWordChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

// Key words, texts, numbers and comments by a language's rules. The block
// state is the index + 1 of the block comment still open at the line's end.
class TCodeHighlighter : public QSyntaxHighlighter
{
public:
    TCodeHighlighter(TCodeLanguage language, QTextDocument *document)
        : QSyntaxHighlighter(document), Language(language), Rules(rulesOf(language))
    {
        keyword_.setForeground(QColor(0, 0, 128));
        keyword_.setFontWeight(QFont::Bold);
        string_.setForeground(QColor(0, 0, 255));
        number_.setForeground(QColor(0, 128, 128));
        comment_.setForeground(QColor(0, 128, 0));
        comment_.setFontItalic(true);
        tag_.setForeground(QColor(128, 0, 0));
        attribute_.setForeground(QColor(255, 0, 0));
    }
    // Kept so that HighlighterLanguage can tell the language again from the object alone.
    const TCodeLanguage Language;

protected:
    // Scans one line from left to right. Each branch colours a whole token and moves i past it, so
    // the order of the branches decides what wins: comments come before texts, and a comment sign
    // inside a text is never looked at because the text is consumed in one step.
    void highlightBlock(const QString &text) override
    {
        int i = 0;
        const int n = int(text.size());
        // The first line has the previous state -1, giving -2 here, and a line after a closed one
        // gives -1; neither opens a comment. In Pascal a state of 2 gives 1, the "(*" pair.
        int open = previousBlockState() - 1;
        // Set before any return, so that each way out means "nothing open" unless a branch below
        // says otherwise. Qt goes on to the next line when this value changes.
        setCurrentBlockState(0);
        if (open >= 0 && open < Rules.BlockComments.size()) {
            // Only the closing sign of the pair that was opened counts: inside "(*" a "}" ends
            // nothing.
            const int end = int(text.indexOf(Rules.BlockComments[open].second));
            if (end < 0) {
                setFormat(0, n, comment_);
                setCurrentBlockState(open + 1);
                return;
            }
            // Scanning resumes right behind the closing sign, so code after a comment on the same
            // line is coloured as usual.
            i = end + int(Rules.BlockComments[open].second.size());
            setFormat(0, i, comment_);
        }
        if (Rules.Ini) {
            const QString t = text.trimmed();
            if (t.startsWith(u'[')) {
                setFormat(0, n, keyword_);
                return;
            }
        }
        bool inTag = false;
        while (i < n) {
            const QChar c = text[i];
            // The sign starts a comment only when nothing but blanks stands before it; in
            // "Color=#FF" it belongs to the value.
            if (Rules.Ini && (c == u';' || c == u'#') && text.left(i).trimmed().isEmpty()) {
                setFormat(i, n - i, comment_);
                return;
            }
            // The first equals sign ends the name. For "Path=10" the four characters before it are
            // coloured, and the return leaves the value plain.
            if (Rules.Ini && c == u'=') {
                setFormat(0, i, attribute_);
                return;
            }
            bool matched = false;
            for (const QString &lc : Rules.LineComments) {
                // The test above has already dealt with ini comments, which depend on the position
                // in the line, so the general list is passed over.
                if (Rules.Ini)
                    break;
                // A marker made of letters, such as "REM ", is compared without regard to case and
                // must not continue a word; signs such as "//" match anywhere.
                const bool word = lc.at(0).isLetter();
                if (text.mid(i, lc.size()).compare(lc, word ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0
                    && (!word || i == 0 || !isWordChar(text[i - 1]))) {
                    setFormat(i, n - i, comment_);
                    return;
                }
            }
            for (int b = 0; b < Rules.BlockComments.size() && !matched; ++b) {
                const auto &bc = Rules.BlockComments[b];
                if (!text.mid(i).startsWith(bc.first))
                    continue;
                const int end = int(text.indexOf(bc.second, i + bc.first.size()));
                if (end < 0) {
                    setFormat(i, n - i, comment_);
                    // Stored as index + 1, because 0 already means that no comment is open.
                    setCurrentBlockState(b + 1);
                    return;
                }
                const int stop = end + int(bc.second.size());
                setFormat(i, stop - i, comment_);
                i = stop;
                matched = true;
            }
            if (matched)
                continue;
            // Takes the bracket and the tag name together, with signs like those in "</b" and
            // "<?xml". A "<!--" never gets here, since the block comments were tried first.
            if (Rules.Markup && !inTag && c == u'<') {
                int j = i + 1;
                while (j < n && (isWordChar(text[j]) || text[j] == u'/' || text[j] == u'?' || text[j] == u'!'
                                 || text[j] == u':' || text[j] == u'-'))
                    ++j;
                setFormat(i, j - i, tag_);
                i = j;
                inTag = true;
                continue;
            }
            if (Rules.Markup && inTag && (c == u'>')) {
                setFormat(i, 1, tag_);
                ++i;
                inTag = false;
                continue;
            }
            // In markup a quote counts only inside a tag; otherwise the apostrophe in a sentence
            // between tags would start a text.
            if (!Rules.Quotes.isEmpty() && Rules.Quotes.contains(c) && (!Rules.Markup || inTag)) {
                int j = i + 1;
                while (j < n && text[j] != c)
                    ++j;
                // A text without a closing quote ends with the line: j is then n, and the minimum
                // keeps the length from running one past the end. Texts are not carried to the
                // next line.
                const int stop = std::min(n, j + 1);
                setFormat(i, stop - i, string_);
                i = stop;
                continue;
            }
            // A digit that follows a word character belongs to a name. Letters and dots are taken
            // along, so "0x1F" and "2.5" are each coloured as one number.
            if (c.isDigit() && (i == 0 || !isWordChar(text[i - 1]))) {
                int j = i;
                while (j < n && (text[j].isLetterOrNumber() || text[j] == u'.'))
                    ++j;
                setFormat(i, j - i, number_);
                i = j;
                continue;
            }
            // The whole word is taken before the lookup, so "ending" is not coloured for the "end"
            // in it.
            if (isWordChar(c)) {
                int j = i;
                while (j < n && isWordChar(text[j]))
                    ++j;
                const QString word = text.mid(i, j - i);
                if (Rules.Markup && inTag)
                    setFormat(i, j - i, attribute_);
                else if (Rules.Keywords.contains(Rules.CaseSensitive ? word : word.toUpper()))
                    setFormat(i, j - i, keyword_);
                i = j;
                continue;
            }
            ++i;
        }
    }

private:
    // Refers to a static in rulesOf, which outlives each highlighter.
    const TLanguageRules &Rules;
    QTextCharFormat keyword_, string_, number_, comment_, tag_, attribute_;
};

}  // namespace

// Only the part after the last dot counts, so "a.sql.bat" is a batch file. A name without an
// extension gives an empty string, which matches no entry.
TCodeLanguage CodeLanguageByExt(const QString &FileName)
{
    const QString ext = QFileInfo(FileName).suffix().toUpper();
    static const QList<QPair<QString, TCodeLanguage>> table = {
        {QStringLiteral("PAS"), TCodeLanguage::Pascal},  {QStringLiteral("C"), TCodeLanguage::Cpp},
        {QStringLiteral("CPP"), TCodeLanguage::Cpp},     {QStringLiteral("VB"), TCodeLanguage::Basic},
        {QStringLiteral("VBS"), TCodeLanguage::Basic},   {QStringLiteral("BAS"), TCodeLanguage::Basic},
        {QStringLiteral("JS"), TCodeLanguage::JavaScript}, {QStringLiteral("SQL"), TCodeLanguage::Sql},
        {QStringLiteral("HTML"), TCodeLanguage::Html},   {QStringLiteral("HTM"), TCodeLanguage::Html},
        {QStringLiteral("XML"), TCodeLanguage::Xml},     {QStringLiteral("INI"), TCodeLanguage::Ini},
        {QStringLiteral("DFM"), TCodeLanguage::FormText}, {QStringLiteral("BAT"), TCodeLanguage::Batch},
    };
    for (const auto &e : table)
        if (e.first == ext)
            return e.second;
    return TCodeLanguage::None;
}

QSyntaxHighlighter *CreateCodeHighlighter(TCodeLanguage Language, QTextDocument *Document)
{
    switch (Language) {
    case TCodeLanguage::None: return nullptr;
    case TCodeLanguage::Sql: return new TSqlHighlighter(Document);
    default: return new TCodeHighlighter(Language, Document);
    }
}

// Works from the object's class, so a null pointer or a highlighter of another kind gives None.
TCodeLanguage HighlighterLanguage(const QSyntaxHighlighter *Highlighter)
{
    if (!Highlighter)
        return TCodeLanguage::None;
    if (dynamic_cast<const TSqlHighlighter *>(Highlighter))
        return TCodeLanguage::Sql;
    if (const auto *h = dynamic_cast<const TCodeHighlighter *>(Highlighter))
        return h->Language;
    return TCodeLanguage::None;
}

// ---- Gutter ----------------------------------------------------------------------------

class TCodeEditorGutter : public QWidget
{
public:
    explicit TCodeEditorGutter(TCodeEditor *editor) : QWidget(editor), editor_(editor)
    {
        setObjectName(QStringLiteral("Gutter"));
    }
    // Only the width matters; the height comes from the editor, which sets the geometry itself in
    // resizeEvent.
    QSize sizeHint() const override { return {editor_->GutterWidth(), 0}; }

protected:
    // The work is done in the editor because the block geometry it needs is protected in
    // QPlainTextEdit.
    void paintEvent(QPaintEvent *e) override { editor_->paintGutter(e); }
    void mousePressEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton)
            editor_->gutterClicked(int(e->position().y()));
    }

private:
    TCodeEditor *editor_;
};

namespace {
// Size of the glyph pictures. GutterWidth and paintGutter both build on these values, so the
// columns stay in step when they change.
constexpr int kGlyphWidth = 11;
constexpr int kGlyphHeight = 14;
constexpr int kBookmarkWidth = 12;
}  // namespace

// Draws the picture afresh on each call. An index out of range gives a fully transparent picture
// of the same size.
QPixmap TCodeEditor::GutterGlyph(int Index)
{
    QPixmap pm(kGlyphWidth, kGlyphHeight);
    pm.fill(Qt::transparent);
    if (Index < 0 || Index >= GlyphCount)
        return pm;
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Shared by the three breakpoint pictures, so that the mark keeps its place when its state
    // changes.
    const QRectF circle(1, 3, 9, 9);
    auto arrow = [&p] {
        const QPointF pts[] = {{1, 4}, {6, 4}, {6, 1.5}, {10.5, 7}, {6, 12.5}, {6, 10}, {1, 10}};
        p.setPen(QPen(Qt::black, 0.8));
        p.setBrush(QColor(0, 176, 0));
        p.drawPolygon(pts, 7);
    };
    switch (Index) {
    case 0:   // an executable line
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 255));
        p.drawEllipse(QRectF(3.5, 5.5, 4, 4));
        break;
    case 1:
        arrow();
        break;
    case 2:
        p.setPen(QPen(QColor(128, 0, 0), 0.8));
        p.setBrush(QColor(255, 0, 0));
        p.drawEllipse(circle);
        // Drawn after the circle, so the arrow lies on top and both remain visible.
        arrow();
        break;
    case 3:
        p.setPen(QPen(QColor(128, 0, 0), 0.8));
        p.setBrush(QColor(255, 0, 0));
        p.drawEllipse(circle);
        break;
    case 4:
        p.setPen(QPen(QColor(64, 64, 64), 0.8));
        p.setBrush(QColor(128, 128, 128));
        p.drawEllipse(circle);
        p.setPen(QPen(Qt::white, 1.2));
        p.drawLine(QPointF(3, 5), QPointF(8, 10));
        break;
    default:
        break;
    }
    return pm;
}

// ---- Editor ----------------------------------------------------------------------------

TCodeEditor::TCodeEditor(QWidget *parent) : QPlainTextEdit(parent)
{
    FGutter = new TCodeEditorGutter(this);
    QFont f(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::Monospace);
    // QFontInfo describes the font really found, not the one asked for. When Courier New is absent
    // and a proportional font steps in, the next choice is tried, ending with the system's fixed
    // font.
    if (!QFontInfo(f).fixedPitch())
        f = QFont(QStringLiteral("DejaVu Sans Mono"));
    if (!QFontInfo(f).fixedPitch())
        f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSize(10);
    setFont(f);
    document()->setDefaultFont(f);
    // Measured in pixels of this font, so it has to follow the choice of font and size; a later
    // font change needs it set again.
    setTabStopDistance(2 * QFontMetricsF(f).horizontalAdvance(u' '));
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setWordWrapMode(QTextOption::NoWrap);
    // A new line count can need another digit in the gutter, and it shifts the line numbers by
    // which the owner chooses colours, so both are worked out again.
    connect(this, &QPlainTextEdit::blockCountChanged, this, [this] {
        updateGutterWidth();
        updateLineColors();
    });
    connect(this, &QPlainTextEdit::updateRequest, this, &TCodeEditor::updateGutter);
    // No signal has come yet for the empty document, so the first margin is set by hand.
    updateGutterWidth();
}

TCodeEditor::~TCodeEditor() = default;

QWidget *TCodeEditor::Gutter() const { return FGutter; }

int TCodeEditor::GutterWidth() const
{
    int digits = 1;
    for (int max = std::max(1, blockCount()); max >= 10; max /= 10)
        ++digits;
    digits = std::max(digits, 3);
    return 4 + kBookmarkWidth + kGlyphWidth + 2 + fontMetrics().horizontalAdvance(u'9') * digits + 6;
}

// Keeps the left strip free of text. The top margin stays 0, so a y in the gutter equals the same
// y in the viewport, on which LineAtY and paintGutter rely.
void TCodeEditor::updateGutterWidth() { setViewportMargins(GutterWidth(), 0, 0, 0); }

// Follows the text area: a scroll by dy moves the gutter's pixels along, any other request
// repaints just the rows concerned.
void TCodeEditor::updateGutter(const QRect &rect, int dy)
{
    if (dy)
        FGutter->scroll(0, dy);
    else
        FGutter->update(0, rect.y(), FGutter->width(), rect.height());
}

void TCodeEditor::resizeEvent(QResizeEvent *e)
{
    QPlainTextEdit::resizeEvent(e);
    const QRect cr = contentsRect();
    FGutter->setGeometry(QRect(cr.left(), cr.top(), GutterWidth(), cr.height()));
}

// Must run inside the gutter's own paint event, since the painter opens on that widget. It starts
// at the first visible block and stops below the area to repaint, so the cost depends on the rows
// shown and not on the length of the text.
void TCodeEditor::paintGutter(QPaintEvent *e)
{
    QPainter p(FGutter);
    p.fillRect(e->rect(), palette().color(QPalette::Window));
    p.setPen(palette().color(QPalette::Mid));
    p.drawLine(FGutter->width() - 1, e->rect().top(), FGutter->width() - 1, e->rect().bottom());
    QTextBlock block = firstVisibleBlock();
    // contentOffset turns document coordinates into viewport ones. From here on each row starts
    // where the one before ended, which leaves no gaps from rounding.
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    int bottom = top + qRound(blockBoundingRect(block).height());
    // With digits 8 pixels wide and three of them the gutter is 59 wide: numbers end at 42, and
    // the glyph covers 44 to 55.
    const int numberRight = FGutter->width() - 4 - kGlyphWidth - 2;
    QFont small = font();
    // Two points below the text font but not under 6, so 10 gives 8. A font sized in pixels
    // reports -1 and also ends at 6.
    small.setPointSizeF(std::max(6.0, font().pointSizeF() - 2));
    while (block.isValid() && top <= e->rect().bottom()) {
        if (block.isVisible() && bottom >= e->rect().top()) {
            const int line = block.blockNumber() + 1;
            const int h = bottom - top;
            p.setPen(palette().color(QPalette::WindowText));
            p.setFont(font());
            p.drawText(QRect(0, top, numberRight, h), Qt::AlignRight | Qt::AlignVCenter, QString::number(line));
            if (const int mark = BookmarkAtLine(line); mark >= 0) {
                const QRect r(2, top + (h - 11) / 2, kBookmarkWidth - 2, 11);
                p.setPen(Qt::black);
                p.setBrush(QColor(255, 255, 160));
                p.drawRect(r);
                p.setFont(small);
                // Shows the key and not the index: bookmark 0 appears as 1, bookmark 9 as 0.
                p.drawText(r, Qt::AlignCenter, QString::number((mark + 1) % 10));
                p.setBrush(Qt::NoBrush);
            }
            // Asked anew for each painted row, so the callback should be quick and must not change
            // the text.
            const int glyph = OnGutterGlyph ? OnGutterGlyph(line) : -1;
            if (glyph >= 0 && glyph < GlyphCount)
                p.drawPixmap(numberRight + 2, top + (h - kGlyphHeight) / 2, GutterGlyph(glyph));
        }
        block = block.next();
        top = bottom;
        bottom = top + qRound(blockBoundingRect(block).height());
    }
}

// Adds up the rows exactly as paintGutter does, so a click hits the line drawn there. The lower
// edge belongs to the next row, which gives each pixel one line. A point below the last line finds
// none and returns 0.
int TCodeEditor::LineAtY(int Y) const
{
    QTextBlock block = firstVisibleBlock();
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    while (block.isValid()) {
        const int bottom = top + qRound(blockBoundingRect(block).height());
        if (Y >= top && Y < bottom)
            return block.blockNumber() + 1;
        top = bottom;
        block = block.next();
    }
    return 0;
}

void TCodeEditor::gutterClicked(int y)
{
    const int line = LineAtY(y);
    if (line > 0 && OnGutterClick)
        OnGutterClick(line);
}

// The base class paints first, so the edge line lies over the text. A RightEdge of 0 or less turns
// it off.
void TCodeEditor::paintEvent(QPaintEvent *e)
{
    QPlainTextEdit::paintEvent(e);
    if (RightEdge <= 0)
        return;
    QPainter p(viewport());
    // Follows horizontal scrolling through contentOffset. Unscrolled, with a margin of 4 and
    // digits 8 wide, column 120 lies at 4 + 960 = 964. One digit's width is enough because the
    // font has a fixed pitch.
    const int x = qRound(contentOffset().x() + document()->documentMargin()
                         + QFontMetricsF(font()).horizontalAdvance(u'0') * RightEdge);
    p.setPen(QColor(192, 192, 192));
    p.drawLine(x, e->rect().top(), x, e->rect().bottom());
}

// Asks the owner about every line of the document, not just the visible ones, and replaces all
// extra selections of the editor. Without a callback the empty list clears earlier colours.
void TCodeEditor::updateLineColors()
{
    QList<QTextEdit::ExtraSelection> list;
    if (OnSpecialLineColors) {
        for (QTextBlock b = document()->firstBlock(); b.isValid(); b = b.next()) {
            QColor fg, bg;
            if (!OnSpecialLineColors(b.blockNumber() + 1, fg, bg))
                continue;
            QTextEdit::ExtraSelection s;
            // The cursor selects nothing; FullWidthSelection spreads the format over the whole
            // line, empty lines included.
            s.cursor = QTextCursor(b);
            s.format.setProperty(QTextFormat::FullWidthSelection, true);
            // A colour the callback left unset stays invalid and keeps the normal one.
            if (fg.isValid())
                s.format.setForeground(fg);
            if (bg.isValid())
                s.format.setBackground(bg);
            list.append(s);
        }
    }
    setExtraSelections(list);
}

void TCodeEditor::InvalidateLines()
{
    updateLineColors();
    viewport()->update();
    FGutter->update();
}

void TCodeEditor::SetLanguage(TCodeLanguage Language)
{
    // The old highlighter goes first, as two on one document would overwrite each other's formats.
    // Deleting null on the first call does nothing, and None leaves the pointer null.
    delete FHighlighter;
    FHighlighter = CreateCodeHighlighter(Language, document());
    FLanguage = Language;
}

int TCodeEditor::CaretLine() const { return textCursor().blockNumber() + 1; }

// Counts characters, so a tab is one column however wide it is shown.
int TCodeEditor::CaretColumn() const { return textCursor().positionInBlock() + 1; }

int TCodeEditor::LineCount() const { return blockCount(); }

void TCodeEditor::SetCaretPos(int Line, int Column)
{
    QTextBlock b = document()->findBlockByNumber(std::clamp(Line, 1, blockCount()) - 1);
    QTextCursor c(b);
    // The block's length includes its line end, so length - 1 is the place behind the last
    // character; column 50 in a line of 10 characters gives column 11.
    c.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, std::clamp(Column - 1, 0, b.length() - 1));
    setTextCursor(c);
    ensureCursorVisible();
}

int TCodeEditor::BookmarkLine(int Index) const { return Index >= 0 && Index < 10 ? FBookmarks[Index] : 0; }

void TCodeEditor::SetBookmark(int Index, int Line)
{
    if (Index < 0 || Index >= 10)
        return;
    FBookmarks[Index] = Line;
    FGutter->update();
}

// Unused places hold 0, hence the test for a positive line. When several bookmarks share a line,
// the lowest index is returned.
int TCodeEditor::BookmarkAtLine(int Line) const
{
    for (int i = 0; i < 10; ++i)
        if (Line > 0 && FBookmarks[i] == Line)
            return i;
    return -1;
}

bool TCodeEditor::GotoBookmark(int Index)
{
    const int line = BookmarkLine(Index);
    // The stored number may lie beyond the end once lines have been deleted; then the caret stays
    // where it is.
    if (line <= 0 || line > blockCount())
        return false;
    SetCaretPos(line, 1);
    return true;
}

void TCodeEditor::shiftLines(bool indent)
{
    QTextCursor c = textCursor();
    QTextBlock first = document()->findBlock(c.selectionStart());
    QTextBlock last = document()->findBlock(c.selectionEnd());
    if (c.hasSelection() && last != first && c.selectionEnd() == last.position())
        last = last.previous();
    // Groups the edits of all lines into one undo step, although they are made through other
    // cursors on the same document.
    c.beginEditBlock();
    for (QTextBlock b = first; b.isValid(); b = b.next()) {
        QTextCursor e(b);
        if (indent) {
            e.insertText(QStringLiteral("  "));
        } else {
            const QString t = b.text();
            // One tab, else two blanks, else one blank, else nothing. With 0 the cursor selects
            // nothing and the removal has no effect.
            const int take = t.startsWith(u'\t') ? 1 : (t.startsWith(QLatin1String("  ")) ? 2 : (t.startsWith(u' ') ? 1 : 0));
            e.movePosition(QTextCursor::Right, QTextCursor::KeepAnchor, take);
            e.removeSelectedText();
        }
        // Tested after the edit, so the last line is shifted too. The blocks stay the same ones,
        // as no line is added or removed.
        if (b == last)
            break;
    }
    c.endEditBlock();
}

void TCodeEditor::BlockIndent() { shiftLines(true); }

void TCodeEditor::BlockUnindent() { shiftLines(false); }

void TCodeEditor::keyPressEvent(QKeyEvent *e)
{
    // Drops other flags such as the keypad's, so that the exact comparisons below also hold for
    // digits typed there.
    const Qt::KeyboardModifiers mods = e->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    // Digits by their key code; with Shift, the keyboard may report the shifted sign.
    int digit = -1;
    if (e->key() >= Qt::Key_0 && e->key() <= Qt::Key_9)
        digit = e->key() - Qt::Key_0;
    else if (const qsizetype at = QStringLiteral(")!@#$%^&*(").indexOf(QChar(e->key())); e->key() < 0x80 && at >= 0)
        digit = int(at);
    if (digit >= 0 && (mods == Qt::ControlModifier || mods == (Qt::ControlModifier | Qt::ShiftModifier))) {
        // Key 1 is bookmark 0, key 9 is bookmark 8, and key 0 comes last as bookmark 9.
        const int index = digit == 0 ? 9 : digit - 1;
        if (mods & Qt::ShiftModifier) {
            const int line = CaretLine();
            // Pressed again on the same line it clears the bookmark; on another line it moves it
            // there.
            SetBookmark(index, BookmarkLine(index) == line ? 0 : line);
        } else {
            GotoBookmark(index);
        }
        // The key is used up even when there was no bookmark to jump to.
        e->accept();
        return;
    }
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && (e->key() == Qt::Key_I || e->key() == Qt::Key_U)) {
        if (e->key() == Qt::Key_I)
            BlockIndent();
        else
            BlockUnindent();
        e->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(e);
}
