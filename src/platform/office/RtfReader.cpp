/*
 * Turns RTF bytes into a text document in one forward pass. The parser keeps a stack of group
 * states: an opening brace copies the state of the group around it and a closing brace drops the
 * copy, so formatting set in a group ends with it. Characters gather in a pending run and go into
 * the document with the current format just before that format, the paragraph or the group
 * changes; a change made without this flush would restyle text already read. The destination of
 * the current group decides whether characters become text, font names, colour entries or nothing.
 * Errors leave by exception, before the caller's document is touched.
 */
#include "platform/office/RtfReader.h"

#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exception.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <vector>

namespace kw::office {

namespace {
namespace rtfin {

[[noreturn]] void fail(const QString &reason, qsizetype pos)
{
    throw kw::Exception(QStringLiteral("Не удалось прочитать RTF: %1 (позиция %2)").arg(reason).arg(pos));
}

// Where the characters of the current group go. Nested groups inherit the value with the rest of
// the state, so one skipped group takes everything inside it along.
enum class Destination { Text, FontTable, ColorTable, Skip };

// What a closing brace restores. parse() copies the whole state for a new group and resets only
// firstWord and starred, which describe the new group itself.
struct GroupState
{
    Destination dest = Destination::Text;
    QTextCharFormat format;
    // The number of the last \fN, -1 while there is none. Inside the font table it is the number
    // of the entry being read.
    int font = -1;
    int uc = 1;            // fallback characters after \uN
    bool firstWord = true;  // no control word read yet in this group
    bool starred = false;   // the group began with \*
};

// The code page of 8-bit characters: the Cyrillic pages the program knows, Latin-1 otherwise.
char16_t byteChar(int codePage, unsigned char byte)
{
    switch (codePage) {
    case 866:
        return kw::codePageChar(kw::CodePage::Cp866, byte);
    case 20866:
        return kw::codePageChar(kw::CodePage::Koi8R, byte);
    case 1251:
        return kw::codePageChar(kw::CodePage::Win1251, byte);
    default:
        break;
    }
    // Windows-1252 differs from Latin-1 only in 0x80-0x9F: byte 0x80 gives U+20AC there. Slots
    // without a character, such as 0x81, keep their own value.
    if (codePage == 1252 && byte >= 0x80 && byte < 0xA0) {
        static const char16_t cp1252[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                            0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
        return cp1252[byte - 0x80];
    }
    return char16_t(byte);
}

// The code page of a font's character set (\fcharsetN); 0 when the document's own applies.
int charsetCodePage(int charset)
{
    switch (charset) {
    case 204:
        return 1251;
    case 0:
        return 1252;
    default:
        return 0;
    }
}

// Destinations whose content is not shown: skipped whole, nothing in them is loaded.
bool skippedDestination(const QByteArray &word)
{
    // apply() asks only about the first control word of a group, so a word such as "title" further
    // inside a group does not hide anything.
    static const QList<QByteArray> words = {
        "pict",      "object",   "objdata",  "fldinst",    "stylesheet", "info",       "header",
        "headerl",   "headerr",  "headerf",  "footer",     "footerl",    "footerr",    "footerf",
        "footnote",  "annotation", "listtable", "listoverridetable", "rsidtbl", "generator", "themedata",
        "colorschememapping", "latentstyles", "datastore", "xmlnstbl", "filetbl", "revtbl", "pgdsctbl",
        "template",  "nonshppict", "shp",    "shpinst",    "atnid",      "atnauthor",  "bkmkstart",
        "bkmkend",   "xe",       "tc",       "txe",        "userprops",  "docvar",     "mmathPr",
        "ftnsep",    "ftnsepc",  "ftncn",    "aftnsep",    "aftnsepc",   "aftncn",     "operator",
        "author",    "title",    "subject",  "keywords",   "comment",    "doccomm",    "company"};
    return words.contains(word);
}

class Parser
{
public:
    Parser(QByteArrayView rtf, QTextDocument &doc, const RtfReadLimits &limits)
        : rtf_(rtf), doc_(doc), limits_(limits), cursor_(&doc)
    {
    }

    void run()
    {
        if (rtf_.size() > limits_.maxBytes)
            fail(QStringLiteral("файл больше %1 МБ").arg(limits_.maxBytes / (1024 * 1024)), limits_.maxBytes);
        qsizetype start = 0;
        while (start < rtf_.size() && isBlank(rtf_[start]))
            ++start;
        // Slicing at the very end gives an empty view, so empty or all-blank input fails here with
        // a message instead of reading past the data.
        if (!rtf_.sliced(start).startsWith(QByteArrayView("{\\rtf")))
            fail(QStringLiteral("нет заголовка {\\rtf"), start);
        doc_.clear();
        cursor_ = QTextCursor(&doc_);
        pos_ = start;
        parse();
        flush();
    }

private:
    static bool isBlank(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }
    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    GroupState &state() { return stack_.back(); }

    // Reads until the first group closes; reaching the end of the bytes before that is an error.
    // Every branch moves pos_ forward, either here or in controlWord(), which keeps the loop
    // finite.
    void parse()
    {
        const qsizetype n = rtf_.size();
        while (pos_ < n) {
            const char c = rtf_[pos_];
            if (c == '{') {
                // Checked before the push: with a limit of 200 the 201st nested brace fails.
                if (int(stack_.size()) >= limits_.maxDepth)
                    fail(QStringLiteral("вложенность групп больше %1").arg(limits_.maxDepth), pos_);
                GroupState next = stack_.empty() ? GroupState() : stack_.back();
                next.firstWord = true;
                next.starred = false;
                stack_.push_back(next);
                skipFallback_ = 0;
                ++pos_;
                continue;
            }
            if (c == '}') {
                if (stack_.empty())
                    fail(QStringLiteral("лишняя закрывающая скобка"), pos_);
                // The group has to be finished while its state is still on the stack; the test for
                // the end of the document comes after that.
                endGroup();
                ++pos_;
                if (stack_.empty()) {
                    // The document ends here; what follows (blanks, a NUL) is not read.
                    return;
                }
                continue;
            }
            if (stack_.empty())
                fail(QStringLiteral("текст вне групп"), pos_);
            if (c == '\\') {
                controlWord();
                continue;
            }
            ++pos_;
            // Raw line breaks only lay out the file and are not text: paragraphs come from \par or
            // from a backslash before the line break.
            if (c == '\r' || c == '\n' || c == 0)
                continue;
            if (c == '\t') {
                character(u'\t');
                continue;
            }
            byteCharacter(static_cast<unsigned char>(c));
        }
        fail(QStringLiteral("файл оборван: не закрыто групп: %1").arg(stack_.size()), pos_);
    }

    void endGroup()
    {
        GroupState &s = state();
        if (s.dest == Destination::Text)
            flush();  // the text so far keeps the format of the group it stood in
        // Covers an entry that was not closed by ';'. When ';' was seen the name is already stored
        // and empty, so nothing is stored twice. storeFont() reads the group's font number, hence
        // the place before the pop.
        if (s.dest == Destination::FontTable && !fontName_.isEmpty() && s.font >= 0)
            storeFont();
        stack_.pop_back();
        skipFallback_ = 0;
    }

    // Splits a control word into at most 32 letters, an optional sign and at most 10 digits. In
    // "\fs24 Text" the word is "fs", the parameter 24, the blank is swallowed and reading goes on
    // at "T".
    void controlWord()
    {
        const qsizetype start = pos_;
        ++pos_;  // the backslash
        if (pos_ >= rtf_.size())
            fail(QStringLiteral("обрыв после \\"), start);
        const char c = rtf_[pos_];
        if (!isLetter(c)) {
            ++pos_;
            controlSymbol(c, start);
            return;
        }
        qsizetype wordStart = pos_;
        while (pos_ < rtf_.size() && isLetter(rtf_[pos_]) && pos_ - wordStart < 32)
            ++pos_;
        const QByteArray word = rtf_.sliced(wordStart, pos_ - wordStart).toByteArray();
        bool hasParam = false;
        bool negative = false;
        qint64 param = 0;
        if (pos_ < rtf_.size() && rtf_[pos_] == '-') {
            negative = true;
            ++pos_;
        }
        const qsizetype digitsStart = pos_;
        while (pos_ < rtf_.size() && isDigit(rtf_[pos_]) && pos_ - digitsStart < 10) {
            param = param * 10 + (rtf_[pos_] - '0');
            ++pos_;
        }
        hasParam = pos_ > digitsStart;
        if (negative && !hasParam)
            fail(QStringLiteral("знак без числа после \\%1").arg(QString::fromLatin1(word)), start);
        if (negative)
            param = -param;
        // One blank ends the word and belongs to it; a second blank would be text.
        if (pos_ < rtf_.size() && rtf_[pos_] == ' ')
            ++pos_;
        // Ten digits fit in 64 bits but not in an int: 9999999999 becomes 2147483647 rather than
        // wrapping round.
        apply(word, hasParam, int(std::clamp<qint64>(param, INT_MIN, INT_MAX)), start);
    }

    // Handles a backslash followed by something other than a letter; pos_ already stands behind
    // that character. Characters produced here go through the same sinks as plain text, so they
    // also count as fallback characters.
    void controlSymbol(char c, qsizetype start)
    {
        GroupState &s = state();
        switch (c) {
        case '\\':
        case '{':
        case '}':
            character(char16_t(c));
            return;
        case '\'': {
            if (pos_ + 2 > rtf_.size())
                fail(QStringLiteral("обрыв в \\'hh"), start);
            bool ok = false;
            // Two hex digits form one byte in the current code page: \'e0 is 0xE0, which
            // Windows-1251 reads as U+0430.
            const int byte = QByteArray(rtf_.data() + pos_, 2).toInt(&ok, 16);
            if (!ok)
                fail(QStringLiteral("неверный код символа в \\'hh"), start);
            pos_ += 2;
            byteCharacter(static_cast<unsigned char>(byte));
            return;
        }
        case '*':
            // Only marks the group. firstWord stays true because only apply() clears it, so the
            // word that follows still counts as the first and turns the group into a skipped one.
            s.starred = true;
            return;
        case '~':
            character(u'\u00A0');
            return;
        case '_':
            character(u'\u2011');
            return;
        case '-':
            return;  // an optional hyphen
        case '\r':
        case '\n':
            if (s.dest == Destination::Text)
                paragraph();
            return;
        case '\t':
            character(u'\t');
            return;
        default:
            return;
        }
    }

    // Acts on one control word. The order of the tests matters: skipped groups first, then
    // fallback counting, then words that open a destination, then the tables, and only at the end
    // words that change the text.
    void apply(const QByteArray &word, bool hasParam, int param, qsizetype start)
    {
        GroupState &s = state();
        const bool first = s.firstWord;
        s.firstWord = false;
        // Even in a skipped group \bin has to be obeyed: its raw bytes may contain braces, which
        // would upset the group count if they were parsed.
        if (s.dest == Destination::Skip) {
            if (word == "bin" && hasParam)
                skipBinary(param, start);
            return;
        }
        if (skipFallback_ > 0 && s.dest == Destination::Text) {
            --skipFallback_;
            if (word == "bin" && hasParam)
                skipBinary(param, start);
            return;
        }
        if (first && (s.starred || skippedDestination(word))) {
            s.dest = Destination::Skip;
            return;
        }
        if (word == "fonttbl") {
            s.dest = Destination::FontTable;
            return;
        }
        if (word == "colortbl") {
            s.dest = Destination::ColorTable;
            return;
        }
        if (word == "bin") {
            skipBinary(hasParam ? param : 0, start);
            return;
        }
        if (s.dest == Destination::FontTable) {
            // A font number starts a new entry, so the name and the character set of the entry
            // before must not carry over.
            if (word == "f" && hasParam) {
                s.font = param;
                fontName_.clear();
                fontCharset_ = -1;
            } else if (word == "fcharset" && hasParam) {
                fontCharset_ = param;
            }
            return;
        }
        if (s.dest == Destination::ColorTable) {
            if (word == "red")
                red_ = std::clamp(param, 0, 255);
            else if (word == "green")
                green_ = std::clamp(param, 0, 255);
            else if (word == "blue")
                blue_ = std::clamp(param, 0, 255);
            // Set by whatever control word stands in the entry. An entry without one stays unset
            // and becomes an invalid colour, which means the automatic one.
            colorSet_ = true;
            return;
        }

        // The document's text.
        const bool on = !hasParam || param != 0;
        if (word == "ansicpg" && hasParam) {
            codePage_ = param;
        } else if (word == "deff" && hasParam) {
            // Only the number is kept, because the font table usually follows later; the code page
            // lookup and \plain find the entry by it. A font already chosen is not replaced.
            if (s.font < 0)
                s.font = param;
        } else if (word == "par" || word == "sect") {
            paragraph();
        } else if (word == "row") {
            // Tables are flattened: a cell ends with a tab and a row with a paragraph, so a row of
            // "a" and "b" reads as "a", tab, "b", tab.
            paragraph();
        } else if (word == "cell" || word == "tab") {
            character(u'\t');
        } else if (word == "line") {
            // The Unicode line separator breaks the line and stays in the same paragraph, so the
            // alignment goes on.
            character(u'\u2028');
        } else if (word == "page") {
            paragraph();
        } else if (word == "b") {
            // A switch without a number or with a non-zero one turns on: \b and \b1 start bold,
            // \b0 ends it.
            setFormat([&](QTextCharFormat &f) { f.setFontWeight(on ? QFont::Bold : QFont::Normal); });
        } else if (word == "i") {
            setFormat([&](QTextCharFormat &f) { f.setFontItalic(on); });
        } else if (word == "ul" || word == "uld" || word == "uldb" || word == "ulw") {
            setFormat([&](QTextCharFormat &f) { f.setFontUnderline(on); });
        } else if (word == "ulnone") {
            setFormat([&](QTextCharFormat &f) { f.setFontUnderline(false); });
        } else if (word == "strike" || word == "striked") {
            setFormat([&](QTextCharFormat &f) { f.setFontStrikeOut(on); });
        } else if (word == "fs") {
            // Sizes are in half points: \fs20 gives 10 pt, and a bare \fs means 24, that is 12 pt.
            // The clamp keeps the result between 1 and 1638 pt.
            const int halfPoints = hasParam ? std::clamp(param, 2, 3276) : 24;
            setFormat([&](QTextCharFormat &f) { f.setFontPointSize(halfPoints / 2.0); });
        } else if (word == "f" && hasParam) {
            // The number is remembered even when the font table lacks it; the family then stays as
            // it was and bytes are read in the document's code page.
            s.font = param;
            const auto it = fonts_.constFind(param);
            if (it != fonts_.constEnd()) {
                const QString family = it->first;
                setFormat([&](QTextCharFormat &f) { f.setFontFamilies({family}); });
            }
        } else if (word == "cf") {
            const QColor color = colorAt(hasParam ? param : 0);
            setFormat([&](QTextCharFormat &f) {
                if (color.isValid())
                    f.setForeground(color);
                else
                    f.clearForeground();
            });
        } else if (word == "highlight" || word == "cb" || word == "chcbpat") {
            const QColor color = colorAt(hasParam ? param : 0);
            setFormat([&](QTextCharFormat &f) {
                if (color.isValid())
                    f.setBackground(color);
                else
                    f.clearBackground();
            });
        } else if (word == "plain") {
            // Clears the character format but not the font number, so the family of the current
            // font is put back.
            const int font = s.font;
            setFormat([&](QTextCharFormat &f) {
                f = QTextCharFormat();
                const auto it = fonts_.constFind(font);
                if (it != fonts_.constEnd())
                    f.setFontFamilies({it->first});
            });
        } else if (word == "pard") {
            // Alignment is the only paragraph property kept, so it is all there is to reset.
            setAlignment(Qt::AlignLeft);
        } else if (word == "ql") {
            setAlignment(Qt::AlignLeft);
        } else if (word == "qc") {
            setAlignment(Qt::AlignHCenter);
        } else if (word == "qr") {
            setAlignment(Qt::AlignRight);
        } else if (word == "qj") {
            setAlignment(Qt::AlignJustify);
        } else if (word == "uc" && hasParam) {
            s.uc = std::clamp(param, 0, 10);
        } else if (word == "u" && hasParam) {
            int code = param;
            if (code < 0)
                code += 65536;
            if (code >= 0 && code <= 0xFFFF)
                character(char16_t(code));
            skipFallback_ = s.uc;
        } else if (word == "emdash") {
            character(u'\u2014');
        } else if (word == "endash") {
            character(u'\u2013');
        } else if (word == "bullet") {
            character(u'\u2022');
        } else if (word == "lquote") {
            character(u'\u2018');
        } else if (word == "rquote") {
            character(u'\u2019');
        } else if (word == "ldblquote") {
            character(u'\u201C');
        } else if (word == "rdblquote") {
            character(u'\u201D');
        } else if (word == "fldrslt" || word == "field") {
            // a field's shown result is ordinary text; its instructions are skipped above
        }
    }

    void skipBinary(int count, qsizetype start)
    {
        // pos_ already stands on the first data byte. The count is compared with what is left
        // instead of being added first, so a huge value cannot overflow.
        if (count < 0 || count > rtf_.size() - pos_)
            fail(QStringLiteral("двоичные данные за концом файла"), start);
        pos_ += count;
    }

    // An invalid colour tells the callers to clear the property. Index 0 is the automatic colour;
    // an index past the table is treated the same way.
    QColor colorAt(int index) const
    {
        if (index <= 0 || index >= colors_.size())
            return QColor();
        return colors_.at(index);
    }

    // Files the collected name under the group's font number, replacing an earlier entry of that
    // number. Emptying the name marks the entry as done for endGroup().
    void storeFont()
    {
        QString name = fontName_.trimmed();
        if (name.endsWith(QLatin1Char(';')))
            name.chop(1);
        fonts_.insert(state().font, {name.trimmed(), fontCharset_});
        fontName_.clear();
    }

    // The font's character set wins over the document's page, except that \fcharset0 does not
    // override a page other than 1252. With a 1251 document, a \fcharset0 font is still read as
    // 1251, while \fcharset204 gives 1251 even in a 1252 document.
    int currentCodePage() const
    {
        const auto it = fonts_.constFind(stack_.back().font);
        if (it != fonts_.constEnd()) {
            const int cp = charsetCodePage(it->second);
            if (cp != 0 && !(cp == 1252 && codePage_ != 1252))
                return cp;
        }
        return codePage_;
    }

    void byteCharacter(unsigned char byte)
    {
        // One byte is one fallback character, whether written raw or as \'hh. Returning here keeps
        // character() from counting it a second time.
        if (stack_.back().dest == Destination::Text && skipFallback_ > 0) {
            --skipFallback_;
            return;
        }
        character(byteChar(currentCodePage(), byte));
    }

    // The sink for every decoded character; the destination of the current group decides what
    // becomes of it.
    void character(char16_t ch)
    {
        GroupState &s = state();
        switch (s.dest) {
        case Destination::Skip:
            return;
        case Destination::FontTable:
            if (s.font < 0)
                return;
            if (ch == u';') {
                storeFont();
                return;
            }
            if (fontName_.size() < 256)
                fontName_.append(QChar(ch));
            return;
        case Destination::ColorTable:
            if (ch == u';') {
                // Entries without a colour are added as well, since \cf and \highlight refer to
                // the position: in ";\red255\green0\blue0;" index 0 is automatic and index 1 is
                // red.
                colors_.append(colorSet_ ? QColor(red_, green_, blue_) : QColor());
                red_ = green_ = blue_ = 0;
                colorSet_ = false;
            }
            return;
        case Destination::Text:
            break;
        }
        if (skipFallback_ > 0) {
            --skipFallback_;
            return;
        }
        pending_.append(QChar(ch));
    }

    template <typename F>
    void setFormat(F &&change)
    {
        // In "ab\b cd" the letters "ab" have to reach the document before bold is set, or they
        // would become bold too.
        flush();
        change(state().format);
    }

    // Changes the paragraph the cursor stands in, including text already in it. Alignment lives in
    // the document and not in the group state, so a closing brace does not undo it.
    void setAlignment(Qt::Alignment alignment)
    {
        flush();
        QTextBlockFormat f = cursor_.blockFormat();
        f.setAlignment(alignment);
        cursor_.setBlockFormat(f);
    }

    void paragraph()
    {
        flush();
        // The new paragraph takes over the alignment of the one before, which holds until \pard or
        // another alignment word.
        cursor_.insertBlock(cursor_.blockFormat(), state().format);
    }

    void flush()
    {
        if (stack_.empty())
            return;
        flushWith(state().format);
    }

    void flushWith(const QTextCharFormat &format)
    {
        if (pending_.isEmpty())
            return;
        cursor_.insertText(pending_, format);
        pending_.clear();
    }

    // Only a view: the caller's bytes have to stay in place while the parser runs.
    QByteArrayView rtf_;
    QTextDocument &doc_;
    RtfReadLimits limits_;
    QTextCursor cursor_;
    qsizetype pos_ = 0;
    std::vector<GroupState> stack_;
    // Characters read but not yet in the document; they all share the format of the current group.
    QString pending_;
    int skipFallback_ = 0;
    int codePage_ = 1251;
    // Font number to family name and \fcharset value, -1 when the entry named none.
    QHash<int, std::pair<QString, int>> fonts_;
    QString fontName_;
    int fontCharset_ = -1;
    QList<QColor> colors_;
    bool colorSet_ = false;
    int red_ = 0, green_ = 0, blue_ = 0;
};

}  // namespace rtfin
}  // namespace

void RtfReader::read(QByteArrayView rtf, QTextDocument &document, const RtfReadLimits &limits)
{
    // Read into a document of our own first, so a damaged file leaves the target as it was.
    QTextDocument parsed;
    // The content is handed over as HTML, so both documents start from the same default font.
    parsed.setDefaultFont(document.defaultFont());
    rtfin::Parser(rtf, parsed, limits).run();
    document.setHtml(parsed.toHtml());
}

bool RtfReader::looksLikeRtf(QByteArrayView bytes)
{
    // The same blanks and the same prefix as in Parser::run(), so what is accepted here passes the
    // header test there. Only the beginning is looked at; a file accepted here can still fail to
    // parse.
    qsizetype i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\r' || bytes[i] == '\n' || bytes[i] == '\t'))
        ++i;
    return bytes.sliced(i).startsWith(QByteArrayView("{\\rtf"));
}

}  // namespace kw::office
