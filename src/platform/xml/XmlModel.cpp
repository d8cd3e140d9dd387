/*
 * Parses XML text into a tree of elements that scripts can read and edit, and writes the tree back
 * as text, bytes or a file in a chosen code page. Input runs through loadFromFile, loadFromBytes,
 * decodeBytes and parseText; output runs through target, documentText, Writer and encodeText.
 * Lists own their items by shared pointer, while the way back up is a raw list pointer, so code
 * that takes an item out must reset it. Trees are parsed, written, copied and released with
 * explicit stacks, so deep nesting does not eat the call stack. Name lookups follow the options of
 * the owning document, or DefaultOptions without one. A character stream at the end reads and
 * writes text over a script stream.
 */
#include "platform/xml/XmlModel.h"

#include "platform/os/WriteFiles.h"
#include "platform/rtl/CodePages.h"
#include "platform/script/SystemLibrary.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kw::xml {

// Errors of the model leave through here as a ScriptError; cls is the exception class name the
// script sees, such as ERangeError or EFOpenError.
void raise(const QString &message, const char *cls)
{
    throw kw::script::ScriptError(message, QString::fromLatin1(cls));
}

namespace {

// Indexes arrive as qint64 and are checked before they are narrowed to size_t, so a negative or
// huge index from a script ends here instead of wrapping round.
[[noreturn]] void rangeError(qint64 i)
{
    raise(QStringLiteral("Индекс списка вне диапазона (%1)").arg(i), "ERangeError");
}

const QString kLineBreak = QStringLiteral("\r\n");

// Compares whole names; the caller decides beforehand whether both sides carry the prefix.
bool sameName(const QString &a, const QString &b, bool caseSensitive)
{
    return a.compare(b, caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive) == 0;
}

// ---- value texts ---------------------------------------------------------------

bool readInt(const QString &text, qint64 &out)
{
    bool ok = false;
    const QString t = text.trimmed();
    out = t.toLongLong(&ok);
    // A leading dollar sign marks hexadecimal: "$1F" fails as decimal, then "1F" in base 16 gives
    // 31. After a failure out holds 0, so callers must look at the result, not at the number.
    if (!ok && t.startsWith(u'$'))
        out = t.mid(1).toLongLong(&ok, 16);
    return ok;
}

// The whole text must be one number, with a comma or a dot as decimal sign and no regard to the
// locale. "1,5" gives 1.5; "1.5kg" fails because the parse stops before the end; "1,234.5" becomes
// "1.234.5" and fails too.
bool readFloat(const QString &text, double &out)
{
    QByteArray t = text.trimmed().toLatin1();
    t.replace(',', '.');
    const char *b = t.constData();
    const char *e = b + t.size();
    // std::from_chars does not take a leading plus, so it is skipped here; the check below then
    // rejects a text that was nothing but a plus sign.
    if (b != e && *b == '+')
        ++b;
    if (b == e)
        return false;
    const auto r = std::from_chars(b, e, out);
    return r.ec == std::errc() && r.ptr == e;
}

// True, false, or neither (-1).
int readBool(const QString &text)
{
    // Case and outer blanks do not matter, and "-1" counts as true like "1". Any text outside the
    // two lists gives -1, which lets callers fall back to their default.
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("true") || t == QLatin1String("1") || t == QLatin1String("-1") || t == QLatin1String("yes")
        || t == QLatin1String("y") || t == QLatin1String("t") || t == QLatin1String("да"))
        return 1;
    if (t == QLatin1String("false") || t == QLatin1String("0") || t == QLatin1String("no") || t == QLatin1String("n")
        || t == QLatin1String("f") || t == QLatin1String("нет"))
        return 0;
    return -1;
}

// std::to_chars without a precision gives the shortest text that reads back as the same double,
// with a dot in any locale: 0.1 stays "0.1". The non-finite values get fixed names first, and
// readFloat accepts those names again.
QString floatText(double v)
{
    if (!std::isfinite(v))
        return std::isnan(v) ? QStringLiteral("NAN") : v > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return QString::fromLatin1(buf, r.ptr - buf);
}

QString boolText(bool v) { return v ? QStringLiteral("True") : QStringLiteral("False"); }

// ---- writing ---------------------------------------------------------------------

// Characters written: markup escaped (sxoAutoEncodeEntity), characters the target
// code page lacks as references (sxoAutoEncodeValue; codePage 0: any character).
struct Escaper
{
    // A set of sxo bits; text() looks at sxoAutoEncodeEntity and sxoAutoEncodeValue.
    unsigned options;
    int codePage = 0;

    // Tries the character in the target page and asks whether it was lost. The Unicode pages can
    // hold any character, so they skip the trial; a page encodeText does not know raises from
    // here.
    bool representable(QChar c) const
    {
        if (codePage == 0 || codePage == 65001 || codePage == 1200 || codePage == 1201)
            return true;
        bool lossy = false;
        encodeText(QString(c), codePage, &lossy);
        return !lossy;
    }

    // Escapes one value for output. The two options work independently: one covers markup, the
    // other characters missing from the target page. With neither in force the text goes out
    // unchanged.
    QString text(const QString &s, bool attribute) const
    {
        const bool entities = options & sxoAutoEncodeEntity;
        const bool refs = (options & sxoAutoEncodeValue) && codePage != 0 && codePage != 65001 && codePage != 1200
                          && codePage != 1201;
        if (!entities && !refs)
            return s;
        QString out;
        out.reserve(s.size());
        for (qsizetype i = 0; i < s.size(); ++i) {
            const QChar c = s[i];
            const char16_t u = c.unicode();
            if (entities) {
                if (u == u'&') { out += QLatin1String("&amp;"); continue; }
                if (u == u'<') { out += QLatin1String("&lt;"); continue; }
                if (u == u'>') { out += QLatin1String("&gt;"); continue; }
                if (attribute && u == u'"') { out += QLatin1String("&quot;"); continue; }
                // An XML reader turns raw line breaks and tabs in an attribute into spaces, so
                // they go out as numeric references to survive a round trip; a line feed becomes
                // reference 10.
                if (attribute && (u == u'\n' || u == u'\r' || u == u'\t')) {
                    out += QStringLiteral("&#%1;").arg(int(u));
                    continue;
                }
            }
            // Characters below 0x80 are the same in the supported 8-bit pages, so the costly trial
            // encoding is left to the rest.
            if (refs && u >= 0x80 && !representable(c)) {
                char32_t code = u;
                // A character beyond U+FFFF takes two UTF-16 units but must be one reference, so
                // the low half is consumed here with ++i. D83D followed by DE00 gives U+1F600,
                // written as the number 128512.
                if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate())
                    code = QChar::surrogateToUcs4(c, s[++i]);
                out += QStringLiteral("&#%1;").arg(uint(code));
                continue;
            }
            out += c;
        }
        return out;
    }
};

// CDATA that holds "]]>" goes out as several sections.
QString cdataText(const QString &v)
{
    QString inner = v;
    // The cut falls between the two brackets and the closing angle sign: the first section ends
    // after the brackets and the next one begins with the sign, so neither holds the end mark.
    // Read back, the sections are separate CDATA items whose texts join to the old value.
    inner.replace(QStringLiteral("]]>"), QStringLiteral("]]]]><![CDATA[>"));
    return QStringLiteral("<![CDATA[") + inner + QStringLiteral("]]>");
}

// The loop runs until no pair is left, because one pass can leave a new one: "---" becomes "- --"
// and then "- - -". The text read back therefore differs from the value that was set.
QString commentText(const QString &v)
{
    QString inner = v;
    // "--" cannot stand inside a comment
    while (inner.contains(QStringLiteral("--")))
        inner.replace(QStringLiteral("--"), QStringLiteral("- -"));
    // A dash right before the end mark would form the forbidden pair again, so a space goes in
    // between.
    if (inner.endsWith(u'-'))
        inner += u' ';
    return QStringLiteral("<!--") + inner + QStringLiteral("-->");
}

// Collects the output of one save. The same Writer takes the prolog items and then the root, since
// out and firstLine carry over between calls of element(); a new Writer per item would lose the
// line breaks between them.
struct Writer
{
    unsigned options;
    QString indent;
    // Put in front of each indented line, before the caller's prefix and the indentation by depth.
    QString base;
    Escaper esc;
    QString out;
    // Breaks are written before a line, not after it, so the output neither starts nor ends with
    // one.
    bool firstLine = true;

    bool indenting() const { return options & sxoAutoIndent; }

    // Elements holding text pieces (mixed content) are written on one line, since
    // line breaks and indentation there would become part of their text.
    int inlineFrom = -1;

    // Appends one piece of output, on its own line when indenting is on and the piece lies no
    // deeper than the mixed element named by inlineFrom. With inlineFrom 1, pieces of depth 2 and
    // more follow directly on the text before them. Without sxoAutoIndent everything is simply
    // joined.
    void line(int depth, const QString &prefix, const QString &text)
    {
        if (indenting() && (inlineFrom < 0 || depth <= inlineFrom)) {
            if (!firstLine)
                out += kLineBreak;
            out += base;
            out += prefix;
            // trees built in code may be deeper than any document read; their
            // indentation stops growing there
            for (int i = 0, n = std::min(depth, MaxDepth); i < n; ++i)
                out += indent;
        }
        firstLine = false;
        out += text;
    }

    // Looks at the direct children alone, and at Text items alone; a CDATA child does not make an
    // element mixed.
    static bool holdsText(const TJclSimpleXMLElem &e)
    {
        for (int i = 0; i < e.childCount(); ++i)
            if (e.childAt(i)->kind() == ElemKind::Text)
                return true;
        return false;
    }

    QString props(const TJclSimpleXMLElem &e) const
    {
        QString s;
        // properties() creates the list on first use, so this check keeps saving from adding empty
        // lists to elements that have none. It also makes the const_cast below free of side
        // effects.
        if (!e.hasProperties())
            return s;
        for (const PropPtr &p : const_cast<TJclSimpleXMLElem &>(e).properties().items())
            s += u' ' + p->fullName() + QStringLiteral("=\"") + esc.text(p->value(), true) + u'"';
        return s;
    }

    // A leaf item, or the start tag of an element with children (true).
    bool open(const TJclSimpleXMLElem &e, int depth, const QString &prefix)
    {
        switch (e.kind()) {
        case ElemKind::Comment: line(depth, prefix, commentText(e.value())); return false;
        case ElemKind::CData: line(depth, prefix, cdataText(e.value())); return false;
        case ElemKind::Text: line(depth, prefix, esc.text(e.value(), false)); return false;
        // The doctype goes out exactly as stored, without escaping, since its quotes and angle
        // signs are syntax. The same holds for the data of a processing instruction below.
        case ElemKind::DocType: line(depth, prefix, QStringLiteral("<!DOCTYPE ") + e.value() + u'>'); return false;
        case ElemKind::ProcessingInstruction:
            line(depth, prefix, QStringLiteral("<?") + e.fullName() + (e.value().isEmpty() ? QString() : u' ' + e.value())
                                    + QStringLiteral("?>"));
            return false;
        case ElemKind::Sheet:
        case ElemKind::MSOApplication:
            // These two kinds keep their data as properties, as splitPseudoAttributes left them,
            // so the properties are written and the value is not.
            line(depth, prefix, QStringLiteral("<?") + e.fullName() + props(e) + QStringLiteral("?>"));
            return false;
        case ElemKind::Classic: break;
        }
        const QString head = u'<' + e.fullName() + props(e);
        if (e.childCount() == 0) {
            if (e.value().isEmpty())
                line(depth, prefix, head + QStringLiteral("/>"));
            else
                line(depth, prefix, head + u'>' + esc.text(e.value(), false) + QStringLiteral("</") + e.fullName() + u'>');
            return false;
        }
        // An element with children may have a value as well if code set both; the value then comes
        // before the first child. The end tag is left to element().
        line(depth, prefix, head + u'>' + esc.text(e.value(), false));
        return true;
    }

    // Walks the tree depth first with its own stack, as trees built in code have no depth limit. A
    // frame stays until its children are done, and then the end tag is written.
    void element(const TJclSimpleXMLElem &top, const QString &prefix)
    {
        struct Frame
        {
            const TJclSimpleXMLElem *e;
            int next;
        };
        std::vector<Frame> stack;
        auto enter = [&](const TJclSimpleXMLElem &e, int depth) {
            if (!open(e, depth, prefix))
                return;
            stack.push_back({&e, 0});
            // The outermost mixed element sets the mark, and nested ones leave it alone:
            // everything inside is inline already, and the line breaks may come back when the
            // outermost one closes, not earlier.
            if (inlineFrom < 0 && holdsText(e))
                inlineFrom = depth;
        };
        enter(top, 0);
        while (!stack.empty()) {
            const TJclSimpleXMLElem *e = stack.back().e;
            // Pointer and index are copied out of the frame before enter() is called, because its
            // push_back may move the stack's storage and spoil a reference into it.
            const int i = stack.back().next++;
            const int depth = int(stack.size());
            if (i < e->childCount()) {
                enter(*e->childAt(i), depth);
            } else {
                // The element being closed has depth - 1. For the mixed element itself the larger
                // depth is passed on purpose, so that line() adds no break before the end tag,
                // which would become part of the text.
                line(inlineFrom >= 0 && depth - 1 == inlineFrom ? depth : depth - 1, prefix,
                     QStringLiteral("</") + e->fullName() + u'>');
                if (inlineFrom == depth - 1)
                    inlineFrom = -1;
                stack.pop_back();
            }
        }
    }
};

// Without a document the indentation is two spaces and no base. Code page 0 means the result stays
// a string, so no character is replaced by a reference.
Writer writerFor(unsigned options, const std::shared_ptr<TJclSimpleXML> &doc, int codePage = 0)
{
    Writer w{options, doc ? doc->indentString : QStringLiteral("  "), doc ? doc->baseIndentString : QString(),
             Escaper{options, codePage}, QString()};
    return w;
}

// ---- reading ---------------------------------------------------------------------

struct ParsedDocument
{
    // Comments, instructions and the doctype that stand outside the root element of a document.
    std::vector<ElemPtr> prolog;
    std::vector<ElemPtr> items;   // top-level items of a fragment; the root of a document
    QString encoding;
    bool standalone = false;
};

// Splits instruction data of the form name="value" into properties. A double-quoted value lands in
// group 3 and a single-quoted one in group 4; a group that took no part is null, which tells it
// from an empty value. Text that does not fit the pattern is passed over.
void splitPseudoAttributes(TJclSimpleXMLElem &e, const QString &data)
{
    static const QRegularExpression re(QStringLiteral(R"re(([A-Za-z_:][-A-Za-z0-9_:.]*)\s*=\s*("([^"]*)"|'([^']*)'))re"));
    auto it = re.globalMatch(data);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString v = m.captured(3).isNull() ? m.captured(4) : m.captured(3);
        e.properties().add(m.captured(1), v);
    }
}

// Builds the element for an instruction; parseText and the prolog share it. The target decides the
// kind, in any case of letters: xml-stylesheet with type and href becomes a Sheet with two
// properties, while an unknown target keeps its data as one value.
ElemPtr instruction(const QString &target, const QString &data, const std::shared_ptr<TJclSimpleXML> &doc)
{
    ElemKind kind = ElemKind::ProcessingInstruction;
    if (target.compare(QLatin1String("xml-stylesheet"), Qt::CaseInsensitive) == 0)
        kind = ElemKind::Sheet;
    else if (target.compare(QLatin1String("mso-application"), Qt::CaseInsensitive) == 0)
        kind = ElemKind::MSOApplication;
    auto e = std::make_shared<TJclSimpleXMLElem>(kind);
    e->setDocument(doc);
    e->setName(target);
    if (kind == ElemKind::ProcessingInstruction)
        e->setValue(data);
    else
        splitPseudoAttributes(*e, data);
    return e;
}

// Trims a run of text by the options and tells in keep whether it is worth an item. Blank text
// stays only with sxoKeepWhitespace, and not even then if a trim option is on, since trimming has
// already emptied it.
QString processText(const QString &text, unsigned options, bool &keep)
{
    QString t = text;
    if (options & sxoTrimPrecedingTextWhitespace) {
        qsizetype i = 0;
        while (i < t.size() && t[i].isSpace())
            ++i;
        t.remove(0, i);
    }
    if (options & sxoTrimFollowingTextWhitespace) {
        qsizetype n = t.size();
        while (n > 0 && t[n - 1].isSpace())
            --n;
        t.truncate(n);
    }
    bool blank = true;
    for (QChar c : t)
        if (!c.isSpace()) {
            blank = false;
            break;
        }
    keep = !t.isEmpty() && (!blank || (options & sxoKeepWhitespace));
    return t;
}

// Reads a document (or, with fragment, a sequence of items wrapped for the reader).
// Raises with the line and column of the first fault.
ParsedDocument parseText(const QString &text, unsigned options, const std::shared_ptr<TJclSimpleXML> &doc, bool fragment)
{
    ParsedDocument out;
    // An empty fragment is fine and gives no items, but a document needs a root, so blank text
    // gets a plain message before the reader starts.
    if (!fragment && text.trimmed().isEmpty())
        raise(QStringLiteral("Ошибка в тексте XML: нет корневого элемента"));
    QXmlStreamReader r;
    // The reader accepts one root element only, so the items of a fragment are put inside a
    // wrapper. Its length matters again below, when the column of an error is worked out.
    static const QString open = QStringLiteral("<kw-fragment>");
    if (fragment)
        r.addData(open + text + QStringLiteral("</kw-fragment>"));
    else
        r.addData(text);
    // Prefixes stay part of the names as written, and a prefix nobody declared is not an error.
    r.setNamespaceProcessing(false);

    // An element whose end tag has not come yet. The pointer is raw because the parent's list or
    // out.items owns the element; it is null for the wrapper of a fragment. text gathers
    // characters until a child or the end tag closes the run.
    struct Open
    {
        TJclSimpleXMLElem *e;
        QString text;
    };
    std::vector<Open> stack;
    bool rootSeen = false;
    // Adds a child to the innermost open element (or the top level).
    auto flushText = [&](Open &o) {
        // Turns the gathered run into a Text item, so that text keeps its place among the child
        // elements. The run is emptied even when it is dropped as blank, so the next one starts
        // afresh.
        if (o.text.isEmpty())
            return;
        bool keep = false;
        const QString t = processText(o.text, options, keep);
        o.text.clear();
        if (!keep)
            return;
        auto te = std::make_shared<TJclSimpleXMLElem>(ElemKind::Text);
        te->setDocument(doc);
        te->setValue(t);
        o.e->items().insertElem(te);
    };
    // Finds the place for a comment, an instruction or the doctype. In a fragment the wrapper
    // takes the bottom of the stack, so an item is inside a real element only from the second
    // entry on.
    auto place = [&](const ElemPtr &e) {
        const size_t base = fragment ? 1 : 0;
        if (stack.size() > base) {
            // Text read before this item must go into the list first, or the two would change
            // places.
            flushText(stack.back());
            stack.back().e->items().insertElem(e);
        } else if (fragment && !stack.empty()) {
            out.items.push_back(e);
        } else if (!rootSeen) {
            out.prolog.push_back(e);
        } else {
            out.prolog.push_back(e);
        }
    };

    while (!r.atEnd()) {
        switch (r.readNext()) {
        case QXmlStreamReader::StartDocument:
            out.encoding = r.documentEncoding().toString();
            out.standalone = r.isStandaloneDocument();
            break;
        case QXmlStreamReader::DTD: {
            QString t = r.text().toString().trimmed();
            // The reader hands over the whole declaration; the opening word, 9 characters long,
            // and the closing sign are cut off because Writer adds them again.
            if (t.startsWith(QLatin1String("<!DOCTYPE"), Qt::CaseInsensitive))
                t = t.mid(9);
            if (t.endsWith(u'>'))
                t.chop(1);
            auto e = std::make_shared<TJclSimpleXMLElem>(ElemKind::DocType);
            e->setDocument(doc);
            e->setValue(t.trimmed());
            place(e);
            break;
        }
        case QXmlStreamReader::Comment: {
            auto e = std::make_shared<TJclSimpleXMLElem>(ElemKind::Comment);
            e->setDocument(doc);
            e->setValue(r.text().toString());
            place(e);
            break;
        }
        case QXmlStreamReader::ProcessingInstruction:
            place(instruction(r.processingInstructionTarget().toString(), r.processingInstructionData().toString(), doc));
            break;
        case QXmlStreamReader::StartElement: {
            if (fragment && stack.empty()) {
                // the wrapper of a fragment
                stack.push_back({nullptr, QString()});
                break;
            }
            // The stack holds the elements already open, so the limit is tested before one more is
            // added, with one extra entry allowed for the wrapper. raiseError ends the loop and
            // lets the fault be reported below with its line and column.
            if (int(stack.size()) >= MaxDepth + (fragment ? 1 : 0)) {
                r.raiseError(QStringLiteral("вложенность элементов глубже %1 уровней").arg(MaxDepth));
                break;
            }
            auto e = std::make_shared<TJclSimpleXMLElem>(ElemKind::Classic);
            e->setDocument(doc);
            e->setFullName(r.qualifiedName().toString());
            const QXmlStreamAttributes attrs = r.attributes();
            // Asked first because properties() would create a list even for an element without
            // attributes.
            if (!attrs.isEmpty()) {
                TJclSimpleXMLProps &props = e->properties();
                for (const QXmlStreamAttribute &a : attrs) {
                    PropPtr p = props.add(QString(), a.value().toString());
                    p->setFullName(a.qualifiedName().toString());
                }
            }
            if (stack.empty() || (fragment && stack.size() == 1)) {
                if (!fragment)
                    rootSeen = true;
                if (fragment)
                    out.items.push_back(e);
                else
                    out.items.push_back(e);
            } else {
                // The text before a child element is stored ahead of it, which also turns that
                // text from a possible value into a Text item.
                flushText(stack.back());
                stack.back().e->items().insertElem(e);
            }
            // A raw pointer is enough: the element was handed to its owner just above, and nothing
            // is taken out of the tree during parsing.
            stack.push_back({e.get(), QString()});
            break;
        }
        case QXmlStreamReader::Characters: {
            // Outside the root the reader can report blanks alone, and they are not kept.
            if (stack.empty())
                break;
            Open &o = stack.back();
            if (!o.e) {
                // text between the items of a fragment
                bool keep = false;
                const QString t = processText(r.text().toString(), options, keep);
                if (keep) {
                    auto te = std::make_shared<TJclSimpleXMLElem>(r.isCDATA() ? ElemKind::CData : ElemKind::Text);
                    te->setDocument(doc);
                    te->setValue(r.isCDATA() ? r.text().toString() : t);
                    out.items.push_back(te);
                }
                break;
            }
            // CDATA becomes a child of its own with its text untouched by the trim options, after
            // any plain text that came before it. An element that holds CDATA therefore has
            // children, and its value stays empty.
            if (r.isCDATA()) {
                flushText(o);
                auto ce = std::make_shared<TJclSimpleXMLElem>(ElemKind::CData);
                ce->setDocument(doc);
                ce->setValue(r.text().toString());
                o.e->items().insertElem(ce);
            } else {
                // The reader may deliver one run in several pieces, so they are joined here;
                // trimming the pieces one by one would eat blanks in the middle of the text.
                o.text += r.text();
            }
            break;
        }
        case QXmlStreamReader::EndElement: {
            Open &o = stack.back();
            if (o.e) {
                // Text alone becomes the element's value, while text next to children becomes
                // items. "abc" alone gives the value abc and no children; "a", a child and "b"
                // give three children, Text, Classic and Text, and an empty value.
                if (o.e->childCount() == 0) {
                    bool keep = false;
                    const QString t = processText(o.text, options, keep);
                    o.e->setValue(keep ? t : QString());
                } else {
                    flushText(o);
                }
            }
            stack.pop_back();
            break;
        }
        case QXmlStreamReader::EntityReference:
            // an entity the reader does not expand (external ones) adds nothing
            break;
        default:
            break;
        }
    }
    if (r.hasError()) {
        // the reader counts columns from 0; people count from 1
        const qint64 line = r.lineNumber();
        qint64 column = r.columnNumber() + 1;
        // On the first line the 13 characters of the wrapper's start tag are taken off, so reader
        // column 15 is reported as 2; the limit of 1 covers a fault placed inside the tag itself.
        if (fragment && line == 1)
            column = std::max<qint64>(1, column - open.size());
        raise(QStringLiteral("Ошибка в тексте XML (строка %1, столбец %2): %3").arg(line).arg(column).arg(r.errorString()));
    }
    // After this check a document result has its root in items, so callers may use items.front()
    // without asking.
    if (!fragment && out.items.empty())
        raise(QStringLiteral("Ошибка в тексте XML: нет корневого элемента"));
    return out;
}

// The code page counts for Ansi, where 0 means 1251, and for Auto, where 0 is passed on as not
// known. The two Unicode encodings ignore it.
int codePageOf(StringEncoding enc, int codePage)
{
    switch (enc) {
    case StringEncoding::Ansi: return codePage == 0 ? 1251 : codePage;
    case StringEncoding::UTF8: return 65001;
    case StringEncoding::UTF16: return 1200;
    case StringEncoding::Auto: return codePage;
    }
    return 65001;
}

} // namespace

QString upperCase(const QString &s)
{
    return s.toUpper();
}

// ---- code pages ------------------------------------------------------------------

int codePageOfName(const QString &encodingName)
{
    // Blanks, letter case and underscores are levelled out first, so "UTF_8" is looked up as
    // "utf8".
    QString n = encodingName.trimmed().toLower();
    n.remove(u'_');
    if (n.isEmpty())
        return 0;
    static const struct { const char *name; int cp; } names[] = {
        {"windows-1251", 1251}, {"cp1251", 1251}, {"win-1251", 1251}, {"x-cp1251", 1251}, {"1251", 1251},
        {"cp866", 866}, {"ibm866", 866}, {"866", 866}, {"koi8-r", 20866}, {"koi8r", 20866},
        {"utf-8", 65001}, {"utf8", 65001}, {"utf-16", 1200}, {"utf-16le", 1200}, {"unicode", 1200},
        {"utf-16be", 1201}, {"iso-8859-1", 28591}, {"latin1", 28591}, {"iso8859-1", 28591},
        {"us-ascii", 20127}, {"ascii", 20127},
    };
    for (const auto &e : names)
        if (n == QLatin1String(e.name))
            return e.cp;
    // 0 means the name is unknown; loadFromBytes makes that an error, while target falls back to
    // UTF-8.
    return 0;
}

QString nameOfCodePage(int codePage)
{
    switch (codePage) {
    case 1251: return QStringLiteral("windows-1251");
    case 866: return QStringLiteral("cp866");
    case 20866: return QStringLiteral("koi8-r");
    case 28591: return QStringLiteral("iso-8859-1");
    case 20127: return QStringLiteral("us-ascii");
    case 1200: return QStringLiteral("UTF-16");
    case 1201: return QStringLiteral("UTF-16BE");
    default: return QStringLiteral("UTF-8");
    }
}

// Turns bytes into text and drops a leading byte order mark for the Unicode pages, so the parser
// never meets it. An unsupported page raises.
QString decodeBytes(const QByteArray &bytes, int codePage)
{
    switch (codePage) {
    case 1251: return kw::decodeCodePage(kw::CodePage::Win1251, bytes);
    case 866: return kw::decodeCodePage(kw::CodePage::Cp866, bytes);
    case 20866: return kw::decodeCodePage(kw::CodePage::Koi8R, bytes);
    case 28591:
    case 20127: return QString::fromLatin1(bytes);
    case 65001: {
        // Broken UTF-8 is refused rather than filled with replacement characters, which would
        // silently change data that is saved again later.
        if (!kw::isValidUtf8(bytes))
            raise(QStringLiteral("Текст не в кодировке UTF-8"));
        QByteArrayView v(bytes);
        if (v.startsWith("\xEF\xBB\xBF"))
            v = v.sliced(3);
        return QString::fromUtf8(v);
    }
    case 1200:
    case 1201: {
        QStringDecoder d(codePage == 1200 ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE,
                         QStringDecoder::Flag::Stateless);
        QString s = d(bytes);
        // A mark still in the text after decoding is cut off, so the text begins with its real
        // content.
        if (s.startsWith(QChar(0xFEFF)))
            s.remove(0, 1);
        return s;
    }
    default:
        raise(QStringLiteral("Кодовая страница %1 не поддерживается").arg(codePage));
    }
}

// Turns text into bytes. A character the page lacks is reported through lossy, which may be null
// and is reset first; Escaper relies on this to find out what needs a reference. The Unicode
// branches leave lossy false.
QByteArray encodeText(const QString &text, int codePage, bool *lossy)
{
    if (lossy)
        *lossy = false;
    switch (codePage) {
    case 1251: return kw::encodeCodePage(kw::CodePage::Win1251, text, lossy);
    case 866: return kw::encodeCodePage(kw::CodePage::Cp866, text, lossy);
    case 20866: return kw::encodeCodePage(kw::CodePage::Koi8R, text, lossy);
    case 28591:
    case 20127: {
        // In these two pages the byte equals the character code, up to the limit. U+00E9 becomes
        // byte E9 in 28591, but a question mark with lossy set in 20127.
        const char16_t limit = codePage == 28591 ? 0xFF : 0x7F;
        QByteArray out;
        out.reserve(text.size());
        for (QChar c : text) {
            if (c.unicode() > limit) {
                if (lossy)
                    *lossy = true;
                out += '?';
            } else {
                out += char(c.unicode());
            }
        }
        return out;
    }
    case 65001: return text.toUtf8();
    case 1200:
    case 1201: {
        QStringEncoder e(codePage == 1200 ? QStringEncoder::Utf16LE : QStringEncoder::Utf16BE,
                         QStringEncoder::Flag::Stateless);
        return e(text);
    }
    default:
        raise(QStringLiteral("Кодовая страница %1 не поддерживается").arg(codePage));
    }
}

// ---- data ------------------------------------------------------------------------

qint64 TJclSimpleData::intValue() const
{
    // Text that is not a number gives -1, so the result alone does not tell it from a stored -1.
    // The lists offer intValue with a default for that case.
    qint64 v = 0;
    return readInt(m_value, v) ? v : -1;
}

void TJclSimpleData::setIntValue(qint64 v) { m_value = QString::number(v); }

// Text that readBool does not recognise counts as false here, as an empty value does.
bool TJclSimpleData::boolValue() const { return readBool(m_value) == 1; }

void TJclSimpleData::setBoolValue(bool v) { m_value = boolText(v); }

double TJclSimpleData::floatValue() const
{
    double d = 0;
    return readFloat(m_value, d) ? d : 0.0;
}

void TJclSimpleData::setFloatValue(double v) { m_value = floatText(v); }

// Splits at the first colon: "a:b:c" gives the prefix "a" and the name "b:c". Without a colon the
// old prefix is cleared, so the call replaces the full name.
void TJclSimpleXMLData::setFullName(const QString &qualified)
{
    const qsizetype colon = qualified.indexOf(u':');
    if (colon < 0) {
        m_nameSpace.clear();
        setName(qualified);
    } else {
        m_nameSpace = qualified.left(colon);
        setName(qualified.mid(colon + 1));
    }
}

// ---- properties ----------------------------------------------------------------------

ElemPtr TJclSimpleXMLProp::parent() const
{
    // A property in a list belongs to the list's element. One outside any list answers with the
    // element it was made for, if that still lives, or with null.
    if (m_list)
        return m_list->parent();
    return m_madeFor.lock();
}

std::shared_ptr<TJclSimpleXML> TJclSimpleXMLProp::document() const
{
    ElemPtr p = parent();
    return p ? p->document() : nullptr;
}

void TJclSimpleXMLProp::scriptFree()
{
    if (m_list)
        m_list->take(this);
    scriptMarks.freed = true;
}

QString TJclSimpleXMLProp::text(unsigned options) const
{
    // No code page is given to the Escaper, so markup may be escaped but characters are not turned
    // into references for lack of a place in a page.
    return fullName() + QStringLiteral("=\"") + Escaper{options}.text(m_value, true) + u'"';
}

// Scripts may hold a property longer than its list lives, so its raw back pointer is cleared
// before the list goes.
TJclSimpleXMLProps::~TJclSimpleXMLProps()
{
    for (const PropPtr &p : m_items)
        p->m_list = nullptr;
}

void TJclSimpleXMLProps::scriptFree()
{
    clear();
    scriptMarks.freed = true;
}

// A list without a living parent compares names without regard to case.
bool TJclSimpleXMLProps::caseSensitive() const
{
    ElemPtr p = parent();
    return p && (p->options() & sxoCaseSensitive);
}

PropPtr TJclSimpleXMLProps::item(qint64 i) const
{
    if (i < 0 || i >= qint64(m_items.size()))
        rangeError(i);
    return m_items[size_t(i)];
}

// A name with a colon is compared with the full name, any other with the local name alone: "href"
// also finds "xlink:href". The first match wins and -1 means none.
int TJclSimpleXMLProps::indexOf(const QString &name) const
{
    const bool cs = caseSensitive();
    const bool full = name.contains(u':');
    for (size_t i = 0; i < m_items.size(); ++i)
        if (sameName(full ? m_items[i]->fullName() : m_items[i]->name(), name, cs))
            return int(i);
    return -1;
}

// With sxoAutoCreate a missing property is added with an empty value, so even a lookup can change
// the document. Otherwise the result is null.
PropPtr TJclSimpleXMLProps::itemNamed(const QString &name)
{
    const int i = indexOf(name);
    if (i >= 0)
        return m_items[size_t(i)];
    ElemPtr p = parent();
    if (p && (p->options() & sxoAutoCreate))
        return add(name, QString());
    return nullptr;
}

PropPtr TJclSimpleXMLProps::add(const QString &name, const QString &value)
{
    return insert(qint64(m_items.size()), name, value);
}

// The index may equal the count, which appends. Names are not checked for duplicates; a lookup by
// name then finds the earlier one.
PropPtr TJclSimpleXMLProps::insert(qint64 index, const QString &name, const QString &value)
{
    if (index < 0 || index > qint64(m_items.size()))
        rangeError(index);
    auto p = std::make_shared<TJclSimpleXMLProp>();
    if (name.contains(u':'))
        p->setFullName(name);
    else
        p->setName(name);
    p->setValue(value);
    // The back pointer is set here and must be reset wherever the property leaves the list, as
    // clear(), remove() and the destructor do.
    p->m_list = this;
    m_items.insert(m_items.begin() + index, p);
    return p;
}

void TJclSimpleXMLProps::clear()
{
    for (const PropPtr &p : m_items)
        p->m_list = nullptr;
    m_items.clear();
}

void TJclSimpleXMLProps::remove(qint64 index)
{
    if (index < 0 || index >= qint64(m_items.size()))
        rangeError(index);
    m_items[size_t(index)]->m_list = nullptr;
    m_items.erase(m_items.begin() + index);
}

// Takes out the first match only; a name that is not there is no error.
void TJclSimpleXMLProps::removeNamed(const QString &name)
{
    const int i = indexOf(name);
    if (i >= 0)
        remove(i);
}

void TJclSimpleXMLProps::take(TJclSimpleXMLProp *p)
{
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].get() == p) {
            remove(qint64(i));
            return;
        }
}

// Puts the properties named in order first, in that order, and leaves the rest behind them as they
// were. With c, a, b and the order b, a the result is b, a, c. A name given twice picks up a
// second property of that name.
void TJclSimpleXMLProps::sortProperties(const QStringList &order)
{
    std::vector<PropPtr> sorted;
    std::vector<PropPtr> rest = m_items;
    const bool cs = caseSensitive();
    for (const QString &n : order) {
        for (auto it = rest.begin(); it != rest.end(); ++it)
            if (sameName((*it)->name(), n, cs) || sameName((*it)->fullName(), n, cs)) {
                sorted.push_back(*it);
                // The erase makes the iterator invalid, so the loop must be left at once.
                rest.erase(it);
                break;
            }
    }
    sorted.insert(sorted.end(), rest.begin(), rest.end());
    m_items = std::move(sorted);
}

// The default stands in for a missing property only; one that exists with an empty value gives the
// empty text. The typed readers below also use the default when the text does not parse.
QString TJclSimpleXMLProps::value(const QString &name, const QString &def) const
{
    const int i = indexOf(name);
    return i < 0 ? def : m_items[size_t(i)]->value();
}

qint64 TJclSimpleXMLProps::intValue(const QString &name, qint64 def) const
{
    const int i = indexOf(name);
    qint64 v = 0;
    return i >= 0 && readInt(m_items[size_t(i)]->value(), v) ? v : def;
}

bool TJclSimpleXMLProps::boolValue(const QString &name, bool def) const
{
    const int i = indexOf(name);
    const int b = i < 0 ? -1 : readBool(m_items[size_t(i)]->value());
    return b < 0 ? def : b == 1;
}

double TJclSimpleXMLProps::floatValue(const QString &name, double def) const
{
    const int i = indexOf(name);
    double d = 0;
    return i >= 0 && readFloat(m_items[size_t(i)]->value(), d) ? d : def;
}

// Borrows the document parser by putting the text into an empty helper element named p. Nothing is
// added unless the whole text parses, and the new properties join the existing ones instead of
// replacing them.
void TJclSimpleXMLProps::loadFromText(const QString &text)
{
    ElemPtr p = parent();
    const ParsedDocument d = parseText(QStringLiteral("<p ") + text + QStringLiteral("/>"),
                                       p ? p->options() : DefaultOptions, nullptr, false);
    const ElemPtr &e = d.items.front();
    if (e->hasProperties())
        for (const PropPtr &src : e->properties().items())
            add(src->fullName(), src->value());
}

QString TJclSimpleXMLProps::saveToText(unsigned options) const
{
    QString s;
    // The space in front of each property lets the result follow an element name directly.
    for (const PropPtr &p : m_items)
        s += u' ' + p->text(options);
    return s;
}

// ---- elements ------------------------------------------------------------------------

// Releases a list of elements without recursion: the children of an element that
// nothing else holds are moved onto the list before it goes.
struct Release
{
    static void all(std::vector<ElemPtr> &nodes)
    {
        // Plain destruction would recurse once per level and could overflow the stack on a deep
        // tree. Here a node gives its children to the list before it dies, so at most one level is
        // destroyed at a time.
        while (!nodes.empty()) {
            ElemPtr n = std::move(nodes.back());
            nodes.pop_back();
            if (!n)
                continue;
            n->m_list = nullptr;
            // A use count of 1 means this is the last reference to the element, and the second
            // test says the same of its child list. If a script still holds either, the subtree
            // stays whole and the element is merely detached.
            if (n.use_count() == 1 && n->m_items && n->m_items.use_count() == 1) {
                for (ElemPtr &c : n->m_items->m_items)
                    nodes.push_back(std::move(c));
                n->m_items->m_items.clear();
            }
        }
    }
};

TJclSimpleXMLElem::TJclSimpleXMLElem(ElemKind kind) : TJclSimpleXMLData(classOf(kind)), m_kind(kind) {}

// The child list can outlive the element when a script holds it, so its raw parent pointer is
// cleared first. If nobody else holds the list, its children are released through Release, without
// recursion.
TJclSimpleXMLElem::~TJclSimpleXMLElem()
{
    if (m_items) {
        m_items->m_parentRaw = nullptr;
        if (m_items.use_count() == 1) {
            std::vector<ElemPtr> kids = std::move(m_items->m_items);
            m_items->m_items.clear();
            Release::all(kids);
        }
    }
}

QString TJclSimpleXMLElem::classOf(ElemKind kind)
{
    switch (kind) {
    case ElemKind::Classic: return QStringLiteral("TJclSimpleXMLElemClassic");
    case ElemKind::Comment: return QStringLiteral("TJclSimpleXMLElemComment");
    case ElemKind::CData: return QStringLiteral("TJclSimpleXMLElemCData");
    case ElemKind::Text: return QStringLiteral("TJclSimpleXMLElemText");
    case ElemKind::DocType: return QStringLiteral("TJclSimpleXMLElemDocType");
    case ElemKind::ProcessingInstruction: return QStringLiteral("TJclSimpleXMLElemProcessingInstruction");
    case ElemKind::Sheet: return QStringLiteral("TJclSimpleXMLElemSheet");
    case ElemKind::MSOApplication: return QStringLiteral("TJclSimpleXMLElemMSOApplication");
    }
    return QStringLiteral("TJclSimpleXMLElem");
}

// Drops the cached upper-case name; code that writes m_name directly would leave upperName() with
// the old text.
void TJclSimpleXMLElem::setName(const QString &n)
{
    m_name = n;
    m_upperValid = false;
}

// Worked out on first use and kept until setName. The result is a reference into the element, so
// it must not be kept beyond a change of name or the element's life.
const QString &TJclSimpleXMLElem::upperName() const
{
    if (!m_upperValid) {
        m_upper = upperCase(m_name);
        m_upperValid = true;
    }
    return m_upper;
}

// Null for an element in no list, such as the document's root, and also for one in a list without
// a raw parent.
TJclSimpleXMLElem *TJclSimpleXMLElem::parent() const
{
    return m_list ? m_list->m_parentRaw : nullptr;
}

std::shared_ptr<TJclSimpleXML> TJclSimpleXMLElem::document() const
{
    return m_doc.lock();
}

// Elements hold their document weakly, so one that outlives it goes on with DefaultOptions.
unsigned TJclSimpleXMLElem::options() const
{
    auto d = m_doc.lock();
    return d ? d->options() : DefaultOptions;
}

TJclSimpleXMLElems &TJclSimpleXMLElem::items()
{
    return *itemsPtr();
}

std::shared_ptr<TJclSimpleXMLElems> TJclSimpleXMLElem::itemsPtr()
{
    if (!m_items) {
        m_items = std::make_shared<TJclSimpleXMLElems>();
        // weak_from_this gives a usable pointer only if a shared pointer already owns the element,
        // so elements have to be made with make_shared. The raw pointer next to it serves the
        // quick walk up the tree and is cleared by the destructor.
        m_items->m_parent = weak_from_this();
        m_items->m_parentRaw = this;
    }
    return m_items;
}

TJclSimpleXMLProps &TJclSimpleXMLElem::properties()
{
    return *propertiesPtr();
}

std::shared_ptr<TJclSimpleXMLProps> TJclSimpleXMLElem::propertiesPtr()
{
    if (!m_props) {
        m_props = std::make_shared<TJclSimpleXMLProps>();
        m_props->m_parent = weak_from_this();
    }
    return m_props;
}

// These small queries look at the lists without creating them, unlike items() and properties(), so
// they suit const code such as the Writer.
bool TJclSimpleXMLElem::hasItems() const { return m_items && !m_items->m_items.empty(); }
int TJclSimpleXMLElem::childCount() const { return m_items ? int(m_items->m_items.size()) : 0; }
// Has no range check and needs an existing list; callers stay below childCount().
const ElemPtr &TJclSimpleXMLElem::childAt(int i) const { return m_items->m_items[size_t(i)]; }
bool TJclSimpleXMLElem::hasProperties() const { return m_props && !m_props->m_items.empty(); }

// Takes over the name, value, properties and children of another element as deep copies, while
// this element keeps its own kind and document. Assigning an element to itself does nothing.
void TJclSimpleXMLElem::assign(const TJclSimpleXMLElem &other)
{
    if (&other == this)
        return;
    // Copy first, then replace: the other element may sit below this one.
    struct Frame
    {
        const TJclSimpleXMLElem *src;
        TJclSimpleXMLElem *dst;
    };
    // Copies what belongs to the element itself. Children are left to the loop below, which keeps
    // the copying free of recursion.
    auto copyOwn = [](const TJclSimpleXMLElem &s, TJclSimpleXMLElem &d) {
        d.m_nameSpace = s.m_nameSpace;
        d.setName(s.m_name);
        d.m_value = s.m_value;
        if (s.hasProperties())
            for (const PropPtr &p : s.m_props->m_items)
                d.properties().add(p->fullName(), p->value());
    };
    auto copy = std::make_shared<TJclSimpleXMLElem>(m_kind);
    copy->m_doc = m_doc;
    copyOwn(other, *copy);
    std::vector<Frame> stack{{&other, copy.get()}};
    while (!stack.empty()) {
        const Frame f = stack.back();
        stack.pop_back();
        for (int i = 0; i < f.src->childCount(); ++i) {
            // Children are inserted in order while their parent is handled, so the order in which
            // the stack later takes the frames does not matter.
            const TJclSimpleXMLElem &c = *f.src->childAt(i);
            auto n = std::make_shared<TJclSimpleXMLElem>(c.m_kind);
            n->m_doc = m_doc;
            copyOwn(c, *n);
            f.dst->items().insertElem(n);
            if (c.childCount() > 0)
                stack.push_back({&c, n.get()});
        }
    }
    // From here on the source may be gone, if it was a descendant of this element, so the code
    // below reads from the copy alone.
    clear();
    m_nameSpace = copy->m_nameSpace;
    setName(copy->m_name);
    m_value = copy->m_value;
    if (copy->m_props)
        for (const PropPtr &p : copy->m_props->m_items)
            properties().add(p->fullName(), p->value());
    if (copy->m_items) {
        // The second set of references keeps the elements and their subtrees whole through the
        // clear(), which then just detaches them. insertElem can take them without removing each
        // from its old list.
        std::vector<ElemPtr> kids = copy->m_items->m_items;
        copy->m_items->clear();
        for (const ElemPtr &k : kids)
            items().insertElem(k);
    }
}

// Empties the children and properties; name and value stay.
void TJclSimpleXMLElem::clear()
{
    if (m_items)
        m_items->clear();
    if (m_props)
        m_props->clear();
}

// The level text is put in front of each indented line. The result stays a string, so no code page
// limits the characters.
QString TJclSimpleXMLElem::saveToString(const QString &level) const
{
    Writer w = writerFor(options(), document());
    w.element(*this, level);
    return w.out;
}

void TJclSimpleXMLElem::loadFromString(const QString &text)
{
    // Parsing comes first, so faulty text raises and leaves the element as it was. Items outside
    // the root of the text are not taken over.
    ParsedDocument d = parseText(text, options(), document(), false);
    assign(*d.items.front());
}

// Reads the value as hexadecimal digits, with or without spaces between them: "48 65" gives the
// two bytes 0x48 and 0x65.
QByteArray TJclSimpleXMLElem::binaryValue() const
{
    QByteArray hex = m_value.trimmed().toLatin1();
    hex.replace(' ', QByteArray());
    return QByteArray::fromHex(hex);
}

int TJclSimpleXMLElem::childIndex(const TJclSimpleXMLElem *child) const
{
    return m_items ? m_items->indexOf(child) : -1;
}

// The position among the siblings of the same name, counted from 0: for children a, b, a the last
// one gives 1. An element that is not in this list gives -1.
int TJclSimpleXMLElem::namedIndex(const TJclSimpleXMLElem *child) const
{
    if (!m_items || !child || child->m_list != m_items.get())
        return -1;
    int n = 0;
    for (const ElemPtr &e : m_items->m_items) {
        if (e.get() == child)
            return n;
        if (m_items->matches(*e, child->m_name))
            ++n;
    }
    return -1;
}

// Frees the element on behalf of a script. Unlike Release, this marks the whole subtree as freed
// and takes it apart even where other references exist, so that a handle to any descendant can be
// recognised as dead.
void TJclSimpleXMLElem::scriptFree()
{
    if (m_list)
        m_list->removeElem(this);
    // What the element held goes with it, each element as soon as its children are
    // on the list.
    std::vector<ElemPtr> pending;
    if (m_items) {
        pending = std::move(m_items->m_items);
        m_items->m_items.clear();
    }
    while (!pending.empty()) {
        ElemPtr e = std::move(pending.back());
        pending.pop_back();
        e->scriptMarks.freed = true;
        // The list this pointer named is being emptied, so it must not stay behind in an element
        // that a script still holds.
        e->m_list = nullptr;
        if (e->m_items) {
            for (ElemPtr &c : e->m_items->m_items)
                pending.push_back(std::move(c));
            e->m_items->m_items.clear();
        }
    }
    if (m_props)
        m_props->clear();
    scriptMarks.freed = true;
}

// ---- element lists ---------------------------------------------------------------------

TJclSimpleXMLElems::~TJclSimpleXMLElems()
{
    // The items are moved out before they are released, so the list is already empty while
    // elements go away.
    std::vector<ElemPtr> kids = std::move(m_items);
    m_items.clear();
    Release::all(kids);
}

// Sets the parent and document of a list that is not the element's own child list. The raw parent
// stays unset, so items in it report no parent and options come from the document.
void TJclSimpleXMLElems::setLooseParent(const ElemPtr &e)
{
    m_parent = e;
    if (e)
        m_doc = e->document();
}

void TJclSimpleXMLElems::scriptFree()
{
    clear();
    scriptMarks.freed = true;
}

// The parent element is asked first, then the document of a loose list; with neither, the defaults
// apply.
unsigned TJclSimpleXMLElems::options() const
{
    if (m_parentRaw)
        return m_parentRaw->options();
    auto d = m_doc.lock();
    return d ? d->options() : DefaultOptions;
}

// The same colon rule as for properties: "x:a" must match the full name, while "a" matches the
// local name under any prefix.
bool TJclSimpleXMLElems::matches(const TJclSimpleXMLElem &e, const QString &name) const
{
    const bool cs = options() & sxoCaseSensitive;
    if (name.contains(u':'))
        return sameName(e.fullName(), name, cs);
    return sameName(e.name(), name, cs);
}

// Stores each element's position in the element itself, so that a run of indexOf(element) calls
// costs one pass and not one search per call. Changes that shift positions must reset m_numbered.
void TJclSimpleXMLElems::renumber() const
{
    for (size_t i = 0; i < m_items.size(); ++i)
        m_items[i]->m_index = int(i);
    m_numbered = true;
}

ElemPtr TJclSimpleXMLElems::item(qint64 i) const
{
    if (i < 0 || i >= qint64(m_items.size()))
        rangeError(i);
    return m_items[size_t(i)];
}

// With sxoAutoCreate a missing name is added as a new Classic element at the end, so reading
// through this method can change the tree.
ElemPtr TJclSimpleXMLElems::itemNamed(const QString &name)
{
    const int i = indexOf(name);
    if (i >= 0)
        return m_items[size_t(i)];
    if (options() & sxoAutoCreate)
        return add(ElemKind::Classic, name);
    return nullptr;
}

// Makes this list the element's owner on paper; the caller then puts it into m_items. All checks
// come before the first change, so a refused element stays where it was.
void TJclSimpleXMLElems::adopt(const ElemPtr &e)
{
    if (!e)
        raise(QStringLiteral("Элемент XML не создан (nil)"));
    // only an element with children can be above the list's parent
    const bool mayHold = e->childCount() > 0;
    // For an element without children the loop stops after the direct parent, which keeps
    // appending cheap in deep trees. An element with children is compared with all ancestors, as a
    // cycle of shared pointers would never be released.
    for (const TJclSimpleXMLElem *up = m_parentRaw; up && (mayHold || up == m_parentRaw); up = up->parent())
        if (up == e.get())
            raise(QStringLiteral("Элемент XML нельзя вложить в самого себя"));
    if (kw::script::ObjectHandles::isFreed(e.get()))
        raise(QStringLiteral("Invalid class typecast"), "EInvalidCast");
    // An element stands in one list at a time, so inserting it here moves it out of its old list,
    // which may be this one.
    if (e->m_list)
        e->m_list->removeElem(e.get());
    e->m_list = this;
    if (m_parentRaw) {
        if (auto d = m_parentRaw->m_doc.lock())
            e->m_doc = d;
    }
}

// An index below 0 or past the end appends. It is compared after adopt(), when an element moved
// within the same list has already left it: in a, b, c, inserting a at 2 finds b, c left and gives
// b, c, a.
ElemPtr TJclSimpleXMLElems::insertElem(const ElemPtr &e, qint64 index)
{
    adopt(e);
    if (index < 0 || index >= qint64(m_items.size())) {
        // Appending shifts nobody, so the numbering stays valid if the newcomer gets its number
        // now.
        if (m_numbered)
            e->m_index = int(m_items.size());
        m_items.push_back(e);
    } else {
        m_items.insert(m_items.begin() + index, e);
        m_numbered = false;
    }
    return e;
}

ElemPtr TJclSimpleXMLElems::add(ElemKind kind, const QString &name, const QString &value)
{
    auto e = std::make_shared<TJclSimpleXMLElem>(kind);
    // The document is set before the element enters the list, because a loose list passes none on
    // in adopt().
    if (m_parentRaw)
        e->m_doc = m_parentRaw->m_doc;
    else
        e->m_doc = m_doc;
    if (name.contains(u':') && kind == ElemKind::Classic)
        e->setFullName(name);
    else
        e->setName(name);
    e->setValue(value);
    return insertElem(e);
}

// Stricter than insertElem: an index outside 0 to the count raises instead of appending.
ElemPtr TJclSimpleXMLElems::insert(ElemKind kind, const QString &name, qint64 index)
{
    if (index < 0 || index > qint64(m_items.size()))
        rangeError(index);
    auto e = std::make_shared<TJclSimpleXMLElem>(kind);
    e->m_doc = m_parentRaw ? m_parentRaw->m_doc : m_doc;
    e->setFullName(name);
    return insertElem(e, index);
}

void TJclSimpleXMLElems::clear()
{
    std::vector<ElemPtr> kids = std::move(m_items);
    m_items.clear();
    m_numbered = false;
    Release::all(kids);
}

// Detaches one element and releases its subtree, unless something else still holds the element;
// then it lives on with its children but without a parent.
void TJclSimpleXMLElems::remove(qint64 index)
{
    if (index < 0 || index >= qint64(m_items.size()))
        rangeError(index);
    std::vector<ElemPtr> gone{m_items[size_t(index)]};
    m_items.erase(m_items.begin() + index);
    m_numbered = false;
    Release::all(gone);
}

void TJclSimpleXMLElems::removeNamed(const QString &name)
{
    const int i = indexOf(name);
    if (i >= 0)
        remove(i);
}

// Finds the element by identity and returns its old position, or -1. The subtree is left whole,
// unlike in remove(), since the element usually goes on to another list; adopt() depends on this.
int TJclSimpleXMLElems::removeElem(const TJclSimpleXMLElem *e)
{
    const int i = indexOf(e);
    if (i < 0)
        return -1;
    // the caller may hold the element; only the list's reference goes
    m_items[size_t(i)]->m_list = nullptr;
    m_items.erase(m_items.begin() + i);
    m_numbered = false;
    return i;
}

// The target is the position after the move: in a, b, c, d moving 0 to 2 takes a out and puts it
// at 2 of the rest, giving b, c, a, d. Both indexes must name existing items.
void TJclSimpleXMLElems::move(qint64 from, qint64 to)
{
    const qint64 n = qint64(m_items.size());
    if (from < 0 || from >= n)
        rangeError(from);
    if (to < 0 || to >= n)
        rangeError(to);
    ElemPtr e = m_items[size_t(from)];
    m_items.erase(m_items.begin() + from);
    m_items.insert(m_items.begin() + to, e);
    m_numbered = false;
}

// Returns the first match of any kind of item, whereas named() considers Classic elements alone.
int TJclSimpleXMLElems::indexOf(const QString &name) const
{
    for (size_t i = 0; i < m_items.size(); ++i)
        if (matches(*m_items[i], name))
            return int(i);
    return -1;
}

// A constant-time lookup once the list is numbered. An element of another list is turned away by
// its back pointer.
int TJclSimpleXMLElems::indexOf(const TJclSimpleXMLElem *e) const
{
    if (!e || e->m_list != this)
        return -1;
    if (!m_numbered)
        renumber();
    const int i = e->m_index;
    // The stored number is trusted only if that slot really holds the element.
    return i >= 0 && size_t(i) < m_items.size() && m_items[size_t(i)].get() == e ? i : -1;
}

QString TJclSimpleXMLElems::value(const QString &name, const QString &def) const
{
    const int i = indexOf(name);
    return i < 0 ? def : m_items[size_t(i)]->value();
}

// The default covers both a missing element and a value that is not a number; floatValue and
// boolValue work alike.
qint64 TJclSimpleXMLElems::intValue(const QString &name, qint64 def) const
{
    const int i = indexOf(name);
    qint64 v = 0;
    return i >= 0 && readInt(m_items[size_t(i)]->value(), v) ? v : def;
}

double TJclSimpleXMLElems::floatValue(const QString &name, double def) const
{
    const int i = indexOf(name);
    double d = 0;
    return i >= 0 && readFloat(m_items[size_t(i)]->value(), d) ? d : def;
}

bool TJclSimpleXMLElems::boolValue(const QString &name, bool def) const
{
    const int i = indexOf(name);
    const int b = i < 0 ? -1 : readBool(m_items[size_t(i)]->value());
    return b < 0 ? def : b == 1;
}

// Orders by local name, with case as the options say. The sort is stable, so elements of equal
// name keep their order, which matters for repeated records.
void TJclSimpleXMLElems::sort()
{
    const bool cs = options() & sxoCaseSensitive;
    std::stable_sort(m_items.begin(), m_items.end(), [cs](const ElemPtr &a, const ElemPtr &b) {
        return a->name().compare(b->name(), cs ? Qt::CaseSensitive : Qt::CaseInsensitive) < 0;
    });
    m_numbered = false;
}

// Returns a copy of the matching pointers in list order, so callers may change the list while they
// go through the result.
std::vector<ElemPtr> TJclSimpleXMLElems::named(const QString &name) const
{
    std::vector<ElemPtr> out;
    for (const ElemPtr &e : m_items)
        if (e->kind() == ElemKind::Classic && matches(*e, name))
            out.push_back(e);
    return out;
}

// Parses the text as a fragment and appends its items to what is there. A fault raises before the
// first item is added.
void TJclSimpleXMLElems::loadFromString(const QString &text)
{
    std::shared_ptr<TJclSimpleXML> doc = m_parentRaw ? m_parentRaw->document() : m_doc.lock();
    ParsedDocument d = parseText(text, options(), doc, true);
    for (const ElemPtr &e : d.items)
        insertElem(e);
}

QString TJclSimpleXMLElems::saveToString(const QString &level) const
{
    std::shared_ptr<TJclSimpleXML> doc = m_parentRaw ? m_parentRaw->document() : m_doc.lock();
    // One Writer serves all the items, so the line breaks between them come out right.
    Writer w = writerFor(options(), doc);
    for (const ElemPtr &e : m_items)
        w.element(*e, level);
    return w.out;
}

// ---- named views ------------------------------------------------------------------------

std::vector<ElemPtr> TJclSimpleXMLNamedElems::list() const
{
    // Collected anew on each call, so the view follows edits to the list at the price of a full
    // pass per access. Without a list behind it the view is empty.
    return m_elems ? m_elems->named(m_name) : std::vector<ElemPtr>();
}

// The index counts the matching elements, not all items of the list behind the view.
ElemPtr TJclSimpleXMLNamedElems::item(qint64 i) const
{
    const std::vector<ElemPtr> l = list();
    if (i < 0 || i >= qint64(l.size()))
        rangeError(i);
    return l[size_t(i)];
}

ElemPtr TJclSimpleXMLNamedElems::add(ElemKind kind, const QString &value)
{
    if (!m_elems)
        raise(QStringLiteral("Список элементов не задан"));
    // Only Classic elements take the view's name; other kinds are added to the list without one
    // and do not show up in this view.
    return m_elems->add(kind, kind == ElemKind::Classic ? m_name : QString(), value);
}

ElemPtr TJclSimpleXMLNamedElems::addFirst()
{
    if (!m_elems)
        raise(QStringLiteral("Список элементов не задан"));
    const std::vector<ElemPtr> l = list();
    // The new element goes right before the first of its name, or to the end if there is none: for
    // x, a, a and the name a, that is position 1.
    const int at = l.empty() ? m_elems->count() : m_elems->indexOf(l.front().get());
    return m_elems->insert(ElemKind::Classic, m_name, at);
}

void TJclSimpleXMLNamedElems::clear()
{
    // list() is a copy, so removing while looping is fine; positions are looked up again for each
    // element because the earlier removals shifted them.
    for (const ElemPtr &e : list())
        m_elems->remove(m_elems->indexOf(e.get()));
}

void TJclSimpleXMLNamedElems::remove(qint64 index)
{
    const ElemPtr e = item(index);
    m_elems->remove(m_elems->indexOf(e.get()));
}

void TJclSimpleXMLNamedElems::move(qint64 from, qint64 to)
{
    const std::vector<ElemPtr> l = list();
    if (from < 0 || from >= qint64(l.size()))
        rangeError(from);
    if (to < 0 || to >= qint64(l.size()))
        rangeError(to);
    // View positions are turned into list positions, so elements of other names count as well. In
    // a1, x, a2 moving 0 to 1 becomes a move from 0 to 2 and gives x, a2, a1.
    m_elems->move(m_elems->indexOf(l[size_t(from)].get()), m_elems->indexOf(l[size_t(to)].get()));
}

// Searches by value, with exact case, and returns a position within the view; the overload below
// searches by identity.
int TJclSimpleXMLNamedElems::indexOf(const QString &value) const
{
    const std::vector<ElemPtr> l = list();
    for (size_t i = 0; i < l.size(); ++i)
        if (l[i]->value() == value)
            return int(i);
    return -1;
}

int TJclSimpleXMLNamedElems::indexOf(const TJclSimpleXMLElem *e) const
{
    const std::vector<ElemPtr> l = list();
    for (size_t i = 0; i < l.size(); ++i)
        if (l[i].get() == e)
            return int(i);
    return -1;
}

// ---- prolog ----------------------------------------------------------------------------------

void TJclSimpleXMLElemsProlog::scriptFree()
{
    clear();
    scriptMarks.freed = true;
}

// Prolog items sit in a plain vector and not in an element list, so they have no parent and no
// list pointer to maintain. The other add methods below store theirs the same way.
ElemPtr TJclSimpleXMLElemsProlog::addComment(const QString &value)
{
    auto e = std::make_shared<TJclSimpleXMLElem>(ElemKind::Comment);
    e->setDocument(m_doc.lock());
    e->setValue(value);
    m_items.push_back(e);
    return e;
}

ElemPtr TJclSimpleXMLElemsProlog::addDocType(const QString &value)
{
    auto e = std::make_shared<TJclSimpleXMLElem>(ElemKind::DocType);
    e->setDocument(m_doc.lock());
    e->setValue(value);
    m_items.push_back(e);
    return e;
}

ElemPtr TJclSimpleXMLElemsProlog::addStyleSheet(const QString &type, const QString &href)
{
    auto e = std::make_shared<TJclSimpleXMLElem>(ElemKind::Sheet);
    e->setDocument(m_doc.lock());
    e->setName(QStringLiteral("xml-stylesheet"));
    // The data is kept as properties because Writer builds the instruction of a Sheet from its
    // properties; setting the value would write nothing.
    e->properties().add(QStringLiteral("type"), type);
    e->properties().add(QStringLiteral("href"), href);
    m_items.push_back(e);
    return e;
}

ElemPtr TJclSimpleXMLElemsProlog::addMSOApplication(const QString &progId)
{
    auto e = std::make_shared<TJclSimpleXMLElem>(ElemKind::MSOApplication);
    e->setDocument(m_doc.lock());
    e->setName(QStringLiteral("mso-application"));
    e->properties().add(QStringLiteral("progid"), progId);
    m_items.push_back(e);
    return e;
}

ElemPtr TJclSimpleXMLElemsProlog::addProcessingInstruction(const QString &target, const QString &value)
{
    auto e = instruction(target, value, m_doc.lock());
    m_items.push_back(e);
    return e;
}

// Removes the items alone; encoding and standalone keep their values.
void TJclSimpleXMLElemsProlog::clear()
{
    Release::all(m_items);
    m_items.clear();
}

QString TJclSimpleXMLElemsProlog::saveToString(unsigned options) const
{
    auto doc = m_doc.lock();
    Writer w = writerFor(options, doc);
    const QString enc = encoding.isEmpty() ? QStringLiteral("UTF-8") : encoding;
    // The declaration is the first line of this Writer, so nothing comes before it, as XML
    // demands. Here it is written whatever sxoDoNotSaveProlog says.
    w.line(0, QString(), QStringLiteral("<?xml version=\"1.0\" encoding=\"") + enc + u'"'
                             + (standalone ? QStringLiteral(" standalone=\"yes\"") : QString()) + QStringLiteral("?>"));
    for (const ElemPtr &e : m_items)
        w.element(*e, QString());
    return w.out;
}

void TJclSimpleXMLElemsProlog::loadFromString(const QString &text)
{
    auto doc = m_doc.lock();
    // the prolog alone has no root: one is added for the reader and dropped
    ParsedDocument d = parseText(text + QStringLiteral("<kw-prolog-end/>"), doc ? doc->options() : DefaultOptions, doc, false);
    // The old prolog is dropped only now, after the text has parsed without a fault.
    clear();
    encoding = d.encoding;
    standalone = d.standalone;
    m_items = std::move(d.prolog);
}

// ---- the document ------------------------------------------------------------------------------

std::shared_ptr<TJclSimpleXML> TJclSimpleXML::create()
{
    // The prolog and root need a weak pointer to the document, which exists only once a shared
    // pointer owns it. That is why the constructor cannot set them and documents should come from
    // here.
    auto d = std::make_shared<TJclSimpleXML>();
    d->m_prolog->m_doc = d;
    d->m_root->m_doc = d;
    return d;
}

TJclSimpleXML::TJclSimpleXML()
    : m_root(std::make_shared<TJclSimpleXMLElem>(ElemKind::Classic)),
      m_prolog(std::make_shared<TJclSimpleXMLElemsProlog>())
{
    m_prolog->encoding = QStringLiteral("UTF-8");
}

TJclSimpleXML::~TJclSimpleXML()
{
    // The root is handed to Release so that a deep tree is taken down without recursion.
    std::vector<ElemPtr> r{std::move(m_root)};
    Release::all(r);
}

void TJclSimpleXML::scriptFree()
{
    std::vector<ElemPtr> r{std::move(m_root)};
    // An empty root takes the old one's place, so that later calls on a freed document do not meet
    // a null pointer.
    m_root = std::make_shared<TJclSimpleXMLElem>(ElemKind::Classic);
    Release::all(r);
    m_prolog->clear();
    scriptMarks.freed = true;
}

void TJclSimpleXML::setRoot(const ElemPtr &root)
{
    if (!root)
        raise(QStringLiteral("Элемент XML не создан (nil)"));
    if (root == m_root)
        return;
    // The new root leaves its list before the old tree is released. This order lets a descendant
    // of the old root become the new root without being taken apart with the rest.
    if (root->m_list)
        root->m_list->removeElem(root.get());
    std::vector<ElemPtr> old{std::move(m_root)};
    m_root = root;
    m_root->m_doc = weak_from_this();
    Release::all(old);
}

void TJclSimpleXML::loadFromString(const QString &text)
{
    auto self = shared_from_this();
    // Everything that can fail on bad input happens in this parse, so a fault leaves the loaded
    // document as it was.
    ParsedDocument d = parseText(text, m_options, self, false);
    auto prolog = std::make_shared<TJclSimpleXMLElemsProlog>();
    prolog->m_doc = self;
    prolog->encoding = d.encoding.isEmpty() ? QStringLiteral("UTF-8") : d.encoding;
    prolog->standalone = d.standalone;
    prolog->m_items = std::move(d.prolog);
    std::vector<ElemPtr> old{std::move(m_root)};
    m_root = d.items.front();
    // The prolog object is refilled rather than replaced, so a script that holds it sees the new
    // content.
    m_prolog->clear();
    m_prolog->encoding = prolog->encoding;
    m_prolog->standalone = prolog->standalone;
    m_prolog->m_items = std::move(prolog->m_items);
    Release::all(old);
}

// Works out the code page, decodes, then parses. For Auto the order is byte order mark, a UTF-16
// pattern of the opening characters, the encoding named in the declaration, and last a test for
// valid UTF-8 with 1251 as the fallback.
void TJclSimpleXML::loadFromBytes(const QByteArray &bytes, StringEncoding enc, int codePage)
{
    int cp = 0;
    QByteArrayView data(bytes);
    if (enc == StringEncoding::Auto) {
        if (data.startsWith("\xEF\xBB\xBF"))
            cp = 65001;
        else if (data.startsWith("\xFF\xFE") || data.startsWith(QByteArrayView("<\0?\0", 4)))
            cp = 1200;
        else if (data.startsWith("\xFE\xFF") || data.startsWith(QByteArrayView("\0<\0?", 4)))
            cp = 1201;
        else {
            static const QRegularExpression decl(QStringLiteral(R"re(^\s*<\?xml\s[^>]*?encoding\s*=\s*["']([A-Za-z0-9._:-]+)["'])re"));
            // The first 1024 bytes are read as Latin-1, which maps each byte to one character and
            // cannot fail; the declaration itself is plain ASCII in the 8-bit pages.
            const auto m = decl.match(QString::fromLatin1(data.first(std::min<qsizetype>(1024, data.size()))));
            if (m.hasMatch()) {
                cp = codePageOfName(m.captured(1));
                if (cp == 0)
                    raise(QStringLiteral("Кодировка «%1» не поддерживается").arg(m.captured(1)));
            } else {
                cp = kw::isValidUtf8(data) ? 65001 : 1251;
            }
        }
        // The caller's page replaces the guess only for 8-bit data without the word "encoding"
        // near its start. Undeclared bytes that are not valid UTF-8 are first taken as 1251, and
        // with codePage 866 are read as 866.
        if (codePage != 0 && cp != 65001 && cp != 1200 && cp != 1201 && !data.first(std::min<qsizetype>(1024, data.size())).contains(QByteArrayView("encoding")))
            cp = codePage;
    } else {
        cp = codePageOf(enc, codePage);
    }
    const QString text = decodeBytes(bytes, cp);
    loadFromString(text);
    // Recorded last, so a failed decode or parse does not change it.
    m_codePage = cp;
}

void TJclSimpleXML::loadFromFile(const QString &fileName, StringEncoding enc, int codePage)
{
    QString path = fileName;
    // Paths with backslashes are accepted by turning them into slashes; the messages show the name
    // as the caller gave it.
    path.replace(u'\\', u'/');
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        raise(QStringLiteral("Не удается открыть файл \"%1\"").arg(fileName), "EFOpenError");
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        raise(QStringLiteral("Ошибка чтения файла \"%1\"").arg(fileName), "EReadError");
    loadFromBytes(bytes, enc, codePage);
}

TJclSimpleXML::Target TJclSimpleXML::target(StringEncoding enc, int codePage) const
{
    int cp = 0;
    if (enc == StringEncoding::Auto) {
        // For Auto a given page comes first, then the one the prolog names, then UTF-8. If the
        // prolog says "cp1251" and the page is 1251, that spelling is kept; for page 866 the
        // declaration becomes "cp866".
        cp = codePage != 0 ? codePage : codePageOfName(m_prolog->encoding);
        if (cp == 0)
            cp = 65001;
    } else {
        cp = codePageOf(enc, codePage);
    }
    // the declaration keeps the document's own spelling when it names this code page
    QString declared = codePageOfName(m_prolog->encoding) == cp ? m_prolog->encoding : nameOfCodePage(cp);
    return {enc, cp, declared};
}

namespace {

// Shared by all ways of saving. declared goes into the declaration and codePage decides which
// characters need references; 0 means none. The document must be owned by a shared pointer, or
// shared_from_this throws.
QString documentText(const TJclSimpleXML &doc, const QString &declared, int codePage)
{
    const unsigned options = doc.options();
    Writer w = writerFor(options, const_cast<TJclSimpleXML &>(doc).shared_from_this(), codePage);
    if (!(options & sxoDoNotSaveProlog)) {
        const auto &p = *doc.prolog();
        w.line(0, QString(), QStringLiteral("<?xml version=\"1.0\" encoding=\"") + declared + u'"'
                                 + (p.standalone ? QStringLiteral(" standalone=\"yes\"") : QString()) + QStringLiteral("?>"));
        for (const ElemPtr &e : p.items())
            w.element(*e, QString());
    }
    if (doc.root())
        w.element(*doc.root(), QString());
    return w.out;
}

} // namespace

QString TJclSimpleXML::saveToString() const
{
    const QString enc = m_prolog->encoding.isEmpty() ? QStringLiteral("UTF-8") : m_prolog->encoding;
    // Code page 0 keeps characters as they are even if the declaration names a narrow page, since
    // the result is a string.
    return documentText(*this, enc, 0);
}

// Gives the text as it would be encoded for the target, with its declaration and references, but
// still as a string.
QString TJclSimpleXML::saveToStringEncoding(StringEncoding enc, int codePage) const
{
    const Target t = target(enc, codePage);
    return documentText(*this, t.declared, t.codePage);
}

QByteArray TJclSimpleXML::saveToBytes(StringEncoding enc, int codePage) const
{
    // The text and the bytes use the same target, so the declaration, the references and the
    // encoding agree.
    const Target t = target(enc, codePage);
    const QString text = documentText(*this, t.declared, t.codePage);
    QByteArray out;
    // A byte order mark is written for the Unicode pages unless sxoDoNotSaveBOM is set; the 8-bit
    // pages have none.
    const bool bom = !(m_options & sxoDoNotSaveBOM);
    if (bom && t.codePage == 65001)
        out = "\xEF\xBB\xBF";
    else if (bom && t.codePage == 1200)
        out = "\xFF\xFE";
    else if (bom && t.codePage == 1201)
        out = "\xFE\xFF";
    out += encodeText(text, t.codePage);
    return out;
}

void TJclSimpleXML::saveToFile(const QString &fileName, StringEncoding enc, int codePage) const
{
    // The bytes are made before the file is opened, so a document that cannot be encoded does not
    // touch the file.
    const QByteArray bytes = saveToBytes(enc, codePage);
    QString path = fileName;
    path.replace(u'\\', u'/');
    TSaveFile f(path);
    f.setDirectWriteFallback(true);
    if (!f.open(QIODevice::WriteOnly))
        raise(QStringLiteral("Не удается создать файл \"%1\"").arg(fileName), "EFCreateError");
    // A short write and a failed commit() are both reported as a write error; the data does not
    // count as saved before the commit.
    if (f.write(bytes) != bytes.size() || !f.commit())
        raise(QStringLiteral("Ошибка записи в файл \"%1\"").arg(fileName), "EWriteError");
}

// ---- character streams ---------------------------------------------------------------------

TJclStringStream::TJclStringStream(const std::shared_ptr<kw::script::ScriptStream> &stream, bool ownsStream,
                                   StringEncoding enc, int codePage)
    : m_stream(stream), m_owns(ownsStream), m_enc(enc), m_codePage(codePage == 0 ? 1251 : codePage)
{
}

// The stream underneath is freed along with this object only if it was handed over as owned.
void TJclStringStream::scriptFree()
{
    if (m_owns && m_stream)
        kw::script::freeScriptObject(m_stream);
    scriptMarks.freed = true;
}

qint64 TJclStringStream::position() const
{
    // Counts bytes of the stream, not characters. After the first half of a surrogate pair it
    // already stands behind the whole sequence.
    return m_stream ? m_stream->position() : 0;
}

// Origin 1 counts from the current position, 2 from the end, anything else from the start; a
// target before the start becomes 0. A waiting low surrogate is dropped, as it belongs to the old
// place.
qint64 TJclStringStream::seek(qint64 offset, int origin)
{
    if (!m_stream)
        return 0;
    qint64 to = offset;
    if (origin == 1)
        to = m_stream->position() + offset;
    else if (origin == 2)
        to = m_stream->size() + offset;
    m_stream->seek(std::max<qint64>(0, to));
    m_pendingLow = QChar();
    return m_stream->position();
}

// Steps over a byte order mark if it fits the encoding. With Auto the mark also settles the
// encoding for later calls. Without a fitting mark the position goes back to where it was and the
// result is 0.
int TJclStringStream::skipBOM()
{
    if (!m_stream)
        return 0;
    const qint64 at = m_stream->position();
    const QByteArray head = m_stream->read(3);
    int n = 0;
    if (head.startsWith("\xEF\xBB\xBF") && (m_enc == StringEncoding::Auto || m_enc == StringEncoding::UTF8)) {
        m_enc = StringEncoding::UTF8;
        n = 3;
    } else if (head.startsWith("\xFF\xFE") && (m_enc == StringEncoding::Auto || m_enc == StringEncoding::UTF16)) {
        m_enc = StringEncoding::UTF16;
        n = 2;
    }
    m_stream->seek(at + n);
    return n;
}

int TJclStringStream::writeBOM()
{
    if (!m_stream)
        return 0;
    QByteArray bom;
    // Auto settles on UTF-8 here, so what follows matches the mark. Ansi has no mark: nothing but
    // an empty block is written and the result is 0.
    if (m_enc == StringEncoding::UTF8 || m_enc == StringEncoding::Auto)
        bom = "\xEF\xBB\xBF";
    else if (m_enc == StringEncoding::UTF16)
        bom = "\xFF\xFE";
    if (m_enc == StringEncoding::Auto)
        m_enc = StringEncoding::UTF8;
    m_stream->write(bom);
    return int(bom.size());
}

// Decodes one UTF-16 unit and reports the bytes used. A waiting low surrogate is returned with 0
// bytes and is not cleared; that is left to readChar. False means the end, while bad input gives
// U+FFFD.
bool TJclStringStream::decodeOne(QChar &c, qint64 &bytes)
{
    bytes = 0;
    if (!m_pendingLow.isNull()) {
        c = m_pendingLow;
        return true;
    }
    if (!m_stream)
        return false;
    const QByteArray first = m_stream->read(1);
    if (first.isEmpty())
        return false;
    bytes = 1;
    const uchar b = uchar(first[0]);
    switch (m_enc) {
    case StringEncoding::Ansi:
    case StringEncoding::Auto:
        c = decodeBytes(first, m_codePage).at(0);
        return true;
    case StringEncoding::UTF16: {
        const QByteArray second = m_stream->read(1);
        bytes = 1 + second.size();
        // The low byte comes first: 41 04 gives U+0441. A single byte left at the end gives the
        // replacement character.
        c = second.isEmpty() ? QChar(0xFFFD) : QChar(char16_t(b | (uchar(second[0]) << 8)));
        return true;
    }
    case StringEncoding::UTF8: break;
    }
    // The lead byte tells how many bytes follow: D0 has 1, E2 has 2, F0 has 3. A byte that cannot
    // start a sequence gives -1 and is used up alone as one replacement character.
    int more = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    if (more < 0) {
        c = QChar(0xFFFD);
        return true;
    }
    QByteArray seq = first;
    if (more > 0) {
        const qint64 at = m_stream->position();
        const QByteArray rest = m_stream->read(more);
        int ok = 0;
        while (ok < rest.size() && (uchar(rest[ok]) & 0xC0) == 0x80)
            ++ok;
        if (ok < more) {
            // After a broken sequence, reading goes on at the first byte that did not fit. For E2
            // 82 41 one of two bytes fits, so E2 82 becomes U+FFFD and 41 is read next as "A".
            m_stream->seek(at + ok);
            bytes += ok;
            c = QChar(0xFFFD);
            return true;
        }
        seq += rest;
        bytes += more;
    }
    const QString s = QString::fromUtf8(seq);
    c = s.isEmpty() ? QChar(0xFFFD) : s[0];
    // A four-byte sequence becomes two UTF-16 units; the second waits here for the next call.
    if (s.size() > 1)
        m_pendingLow = s[1];
    return true;
}

bool TJclStringStream::readChar(QChar &c)
{
    qint64 n = 0;
    // Noted before decoding, because decodeOne may itself leave a new low surrogate waiting, and
    // that one must not be cleared.
    const bool wasPending = !m_pendingLow.isNull();
    if (!decodeOne(c, n))
        return false;
    if (wasPending)
        m_pendingLow = QChar();
    return true;
}

bool TJclStringStream::peekChar(QChar &c)
{
    if (!m_pendingLow.isNull()) {
        c = m_pendingLow;
        return true;
    }
    if (!m_stream)
        return false;
    const qint64 at = m_stream->position();
    qint64 n = 0;
    const bool ok = decodeOne(c, n);
    m_stream->seek(at);
    // The position was put back before the whole sequence, so a low half left by this look ahead
    // would be delivered twice if it stayed.
    m_pendingLow = QChar();
    return ok;
}

// start counts from 1, as script strings do. Characters overwrite the buffer from there, and a gap
// is filled with spaces: "ab" with start 4 and the input "xy" becomes "ab xy". Returns the number
// of characters read, which is less than count at the end of the stream.
int TJclStringStream::readString(QString &buffer, int start, int count)
{
    if (start < 1)
        start = 1;
    int read = 0;
    QChar c;
    while (read < count && readChar(c)) {
        const int at = start - 1 + read;
        if (buffer.size() <= at)
            buffer.resize(at + 1, u' ');
        buffer[at] = c;
        ++read;
    }
    return read;
}

// Auto writes UTF-8, in line with writeBOM.
QByteArray TJclStringStream::encode(const QString &text) const
{
    switch (m_enc) {
    case StringEncoding::Ansi: return encodeText(text, m_codePage);
    case StringEncoding::UTF16: return encodeText(text, 1200);
    case StringEncoding::UTF8:
    case StringEncoding::Auto: return text.toUtf8();
    }
    return text.toUtf8();
}

// start counts from 1, and a part reaching past the end is cut short. Returns the characters
// written, not the bytes; a negative count writes none.
int TJclStringStream::writeString(const QString &buffer, int start, int count)
{
    if (start < 1)
        start = 1;
    const QString part = buffer.mid(start - 1, std::max(0, count));
    write(part);
    return int(part.size());
}

bool TJclStringStream::writeChar(QChar c)
{
    write(QString(c));
    return true;
}

void TJclStringStream::write(const QString &text)
{
    // Writing without a stream is an error, since data would be lost; the reading methods just
    // report that nothing is there.
    if (!m_stream)
        raise(QStringLiteral("Поток не задан"));
    m_stream->write(encode(text));
}

QString TJclStringStream::readAll()
{
    if (!m_stream)
        return QString();
    QString out;
    // A low surrogate still waiting belongs in front of the rest, as its bytes have already been
    // read.
    if (!m_pendingLow.isNull()) {
        out += m_pendingLow;
        m_pendingLow = QChar();
    }
    const QByteArray rest = m_stream->read(std::max<qint64>(0, m_stream->size() - m_stream->position()));
    switch (m_enc) {
    case StringEncoding::Ansi:
    case StringEncoding::Auto: out += decodeBytes(rest, m_codePage); break;
    // Decoded leniently, unlike decodeBytes, which raises on invalid UTF-8; this fits the
    // character-wise reading, where bad bytes become replacement characters.
    case StringEncoding::UTF8: out += QString::fromUtf8(rest); break;
    case StringEncoding::UTF16: out += decodeBytes(rest, 1200); break;
    }
    return out;
}

} // namespace kw::xml
