/*
 * Turns the script engine's XML listing into lists of declaration texts and answers the editor's
 * questions from them by cutting those texts at "=", ":", "(" and "[". ScriptContentsListing keeps
 * one parsed listing and hands it out shared. For a completion, GetParentClassName first finds the
 * class of the identifier before the caret, looking in the listing and then in the script text,
 * and its result goes to GetCompletionList. An empty class name there means the full list, so an
 * identifier that cannot be resolved also leads to everything being offered.
 */
#include "scripting/ScriptContentsUnit.h"

#include "core/kwStringUtils.h"
#include "scripting/FastScriptUnit.h"

#include <QXmlStreamReader>

namespace {

// Reads the items below the current element until it ends.
QList<TScriptContentsItem> readContentsItems(QXmlStreamReader &xml)
{
    // Calls itself for nested items. Each call returns with the reader on the end tag of the
    // element it was called for, so the caller's loop goes on with the next sibling. An XML error
    // ends the loops at every level, and ParseScriptContents then drops what was read.
    QList<TScriptContentsItem> items;
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("item")) {
            // The reader stands on the start tag of the unknown element; without the skip the next
            // read would go inside it and take its children for items of this level.
            xml.skipCurrentElement();
            continue;
        }
        TScriptContentsItem item;
        item.Text = xml.attributes().value(QLatin1String("Text")).toString();
        item.Description = xml.attributes().value(QLatin1String("Description")).toString();
        item.Items = readContentsItems(xml);
        items << item;
    }
    return items;
}

QStringList contentsTexts(const QList<TScriptContentsItem> &items)
{
    QStringList out;
    for (const TScriptContentsItem &i : items)
        out << i.Text;
    return out;
}

// Formatting pieces of a shown line: the kind word in its colour, back to black, the next column,
// the name in bold, then the rest of the declaration.
const QString kColorBlack = QStringLiteral("\\color{clBlack}");
const QString kNameStart = QStringLiteral(" \\column{}\\style{+B}");
const QString kNameEnd = QStringLiteral("\\style{-B}");

QString kindColor(TScriptMemberKind kind)
{
    switch (kind) {
    case TScriptMemberKind::Function: return QStringLiteral("\\color{clBlue}");
    case TScriptMemberKind::Procedure: return QStringLiteral("\\color{clNavy}");
    case TScriptMemberKind::IndexProperty:
    case TScriptMemberKind::Property: return QStringLiteral("\\color{clGreen}");
    case TScriptMemberKind::Event: return QStringLiteral("\\color{clMaroon}");
    case TScriptMemberKind::None: break;
    }
    return QString();
}

// A member line of the completion list (of ClassName's members).
void addCompletionMember(const QString &text, const QString &className, bool plainIndexProperty,
                         QStringList &insertList, QStringList &itemList)
{
    // Splits "function Add(S: string): Integer" into the word "function", the name "Add" and the
    // tail "(S: string): Integer". Only the name is inserted. A text without a known kind word is
    // shown with "?" and kept whole as the rest.
    int length = 0;
    const TScriptMemberKind kind = ScriptMemberKind(text, &length);
    QString word = QStringLiteral("?");
    QString rest = text;
    if (kind != TScriptMemberKind::None) {
        word = text.left(length);
        rest = text.mid(length).trimmed();
    }
    qsizetype cut = rest.indexOf(u'(');
    // An index is written in brackets: the name ends before it.
    if (kind == TScriptMemberKind::IndexProperty) {
        // The earlier of "[" and "(" wins: "Items[Index: Integer]: TObject" is cut at 5, giving
        // the name "Items". Without this step the search for ":" below would cut inside the
        // brackets.
        const qsizetype bracket = rest.indexOf(u'[');
        if (bracket >= 0 && (cut < 0 || bracket < cut))
            cut = bracket;
    }
    // Without parameters the name ends at the type: "Count: Integer" gives "Count" and the tail ":
    // Integer".
    if (cut < 0
        && (kind == TScriptMemberKind::Function || kind == TScriptMemberKind::Property
            || kind == TScriptMemberKind::IndexProperty))
        cut = rest.indexOf(u':');
    const QString name = (cut < 0 ? rest : rest.left(cut)).trimmed();
    const QString tail = cut < 0 ? QString() : rest.mid(cut);
    // Index properties stay without a colour in the list of one class and are green in the full
    // list; the two calls in GetCompletionList differ in this flag.
    const QString color = plainIndexProperty && kind == TScriptMemberKind::IndexProperty ? QString() : kindColor(kind);
    // Both lists grow together, because a line of one belongs to the line of the other with the
    // same index.
    insertList << name;
    itemList << color + word + kColorBlack + kNameStart + name + kNameEnd + tail
                    + QStringLiteral("    \\color{clGreen}Class: ") + className;
}

// The var-section scan of GetParentClassName.
const QString kScanDelimiters = QStringLiteral(" \t\r\n;:=,()><+-*/.?!");

bool isScanBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// Skips a comment or a quoted text starting at pos; false when none starts there.
bool skipCommentOrString(const QString &text, qsizetype &pos)
{
    // Moves pos behind the closing mark, or to the end of the text when the mark is missing. The
    // caller must pass a pos inside the text. A doubled quote needs no case of its own: 'it''s' is
    // passed as two quoted texts, one right after the other.
    const qsizetype n = text.size();
    auto skipTo = [&](const QString &closing, qsizetype from) {
        const qsizetype at = text.indexOf(closing, from);
        pos = at < 0 ? n : at + closing.size();
    };
    if (text.at(pos) == u'/' && pos + 1 < n && text.at(pos + 1) == u'/') {
        skipTo(QStringLiteral("\n"), pos + 2);
        return true;
    }
    if (text.at(pos) == u'{') {
        skipTo(QStringLiteral("}"), pos + 1);
        return true;
    }
    if (text.at(pos) == u'(' && pos + 1 < n && text.at(pos + 1) == u'*') {
        skipTo(QStringLiteral("*)"), pos + 2);
        return true;
    }
    if (text.at(pos) == u'\'') {
        skipTo(QStringLiteral("'"), pos + 1);
        return true;
    }
    return false;
}

// From the first "var" of the script on: the type written after the identifier.
QString typeAfterIdentifier(const QString &text, qsizetype from, const QString &identifier)
{
    // GetWordFrom counts positions from 1 and QString from 0, hence the shifts by one here and
    // below.
    int pos = int(from) + 1;
    for (;;) {
        const PositionRecord w = GetWordFrom(text, pos, kScanDelimiters, true, true);
        if (w.Position < 0)
            return QString();
        // The 1-based position just behind the word, where the next search starts.
        pos = w.Position + int(w.Text.size());
        if (w.Text != identifier)
            continue;
        // The colon is searched from behind the identifier, across other names: for A in "A, B:
        // TFoo" it passes over ", B" and the type read is TFoo.
        const qsizetype colon = text.indexOf(u':', pos - 1);
        if (colon < 0)
            return QString();
        // The colon's index plus 2 is the 1-based position of the character after it.
        const PositionRecord type = GetWordFrom(text, int(colon) + 2, kScanDelimiters, true, true);
        return type.Position < 0 ? QString() : type.Text;
    }
}

QString typeInVarSection(const QString &text, const QString &identifier)
{
    // Walks the script word by word at its outer level to find the first "var" that is not inside
    // a routine, so a routine's local variables are not taken for global ones. The words arrive
    // upper-cased, and identifier must be upper-cased too.
    const qsizetype n = text.size();
    qsizetype pos = 0;
    bool inRoutine = false;
    int depth = 0;
    while (pos < n) {
        if (isScanBlank(text.at(pos))) {
            ++pos;
            continue;
        }
        // Comments come before the delimiters because "/" and "(" are delimiters themselves:
        // stepping over them singly would let the words of a comment be read as code.
        if (skipCommentOrString(text, pos))
            continue;
        if (kScanDelimiters.contains(text.at(pos))) {
            ++pos;
            continue;
        }
        const PositionRecord w = GetWordFrom(text, int(pos) + 1, kScanDelimiters, false, true);
        // Back to a 0-based index, just behind the word.
        pos = w.Position - 1 + w.Text.size();
        const QString &word = w.Text;
        if (inRoutine) {
            // A routine ends with the "end" of its first "begin"; "try" and "case"
            // blocks inside it close with an "end" of their own.
            if (word == QLatin1String("BEGIN")
                || (depth > 0 && (word == QLatin1String("TRY") || word == QLatin1String("CASE"))))
                ++depth;
            else if (word == QLatin1String("END") && depth > 0 && --depth == 0)
                inRoutine = false;
            // Everything in a routine is passed over, its "var" included. In "begin case X of 1:
            // Y; end; end" the depth goes 1, 2, 1, 0, and the last "end" leaves the routine.
            continue;
        }
        if (word == QLatin1String("PROCEDURE") || word == QLatin1String("FUNCTION")) {
            inRoutine = true;
            depth = 0;
        } else if (word == QLatin1String("BEGIN")) {
            // The main block has begun with no global "var" before it, so there is no declaration
            // to find.
            return QString();
        } else if (word == QLatin1String("VAR")) {
            return typeAfterIdentifier(text, pos, identifier);
        }
    }
    return QString();
}

}  // namespace

TScriptContents ParseScriptContents(const QString &Xml)
{
    TScriptContents c;
    QXmlStreamReader xml(Xml);
    // The root element is entered whatever its name; empty text has none and gives the empty
    // listing.
    if (!xml.readNextStartElement())
        return c;
    while (xml.readNextStartElement()) {
        const QString section = xml.name().toString();
        // Read before the section's name is looked at, so that an unknown section is used up too
        // and the loop reaches the one after it. A section that occurs twice keeps its last
        // content.
        const QList<TScriptContentsItem> items = readContentsItems(xml);
        if (section == QLatin1String("Functions"))
            c.Functions = items;
        else if (section == QLatin1String("Classes"))
            c.Classes = items;
        else if (section == QLatin1String("Types"))
            c.Types = contentsTexts(items);
        else if (section == QLatin1String("Variables"))
            c.Variables = contentsTexts(items);
    }
    // A listing broken off halfway is dropped as a whole, not returned with some sections filled.
    if (xml.hasError())
        return TScriptContents();
    return c;
}

std::shared_ptr<const TScriptContents> ScriptContentsListing()
{
    // The number of registered modules tells whether the kept listing is still current. A rebuild
    // makes a new object, so a holder of the earlier pointer keeps an unchanged listing.
    static std::shared_ptr<const TScriptContents> listing;
    static qsizetype modules = -1;
    // Taken before the host is built: if building it registered further modules, the next call
    // would see a different count and build again.
    const qsizetype count = fsRTTIModules().size();
    if (!listing || count != modules) {
        const TMyFastScript host;
        listing = std::make_shared<const TScriptContents>(ParseScriptContents(host.ContentsXml()));
        modules = count;
    }
    return listing;
}

TScriptMemberKind ScriptMemberKind(const QString &Text, int *WordLength)
{
    static const struct
    {
        const char *word;
        TScriptMemberKind kind;
    } words[] = {
        {"function", TScriptMemberKind::Function},
        {"procedure", TScriptMemberKind::Procedure},
        {"index property", TScriptMemberKind::IndexProperty},
        {"property", TScriptMemberKind::Property},
        {"event", TScriptMemberKind::Event},
    };
    // The text must begin with the word itself; a leading blank already gives None.
    for (const auto &w : words) {
        const QLatin1String word(w.word);
        if (!Text.startsWith(word, Qt::CaseInsensitive))
            continue;
        if (Text.size() > word.size()) {
            const QChar next = Text.at(word.size());
            // "functional" begins with "function", but a letter follows, so it is no match; a text
            // that is just "function" matches with length 8.
            if (next.isLetterOrNumber() || next == u'_')
                continue;
        }
        if (WordLength)
            *WordLength = int(word.size());
        return w.kind;
    }
    if (WordLength)
        *WordLength = 0;
    return TScriptMemberKind::None;
}

QString ScriptMemberKindWord(TScriptMemberKind Kind)
{
    switch (Kind) {
    case TScriptMemberKind::Function: return QStringLiteral("function");
    case TScriptMemberKind::Procedure: return QStringLiteral("procedure");
    case TScriptMemberKind::IndexProperty: return QStringLiteral("index property");
    case TScriptMemberKind::Property: return QStringLiteral("property");
    case TScriptMemberKind::Event: return QStringLiteral("event");
    case TScriptMemberKind::None: break;
    }
    return QString();
}

QString ScriptCategoryDisplayName(const QString &Category)
{
    static const struct
    {
        const char *code, *name;
    } names[] = {
        {"ctMath", "Mathematical"}, {"ctAggregate", "Aggregate"}, {"ctConv", "Conversion"},
        {"ctString", "Strings"},    {"ctOther", "CommonUtils"},   {"ctDate", "DateTime"},
        {"ctFormat", "Format"},
    };
    for (const auto &n : names)
        if (Category == QLatin1String(n.code))
            return QString::fromLatin1(n.name);
    return Category;
}

TScriptClassLine SplitScriptClassLine(const QString &Text)
{
    TScriptClassLine line;
    // For "TStringList = class(TStrings)" Name is "TStringList" and Extra "class(TStrings)"; there
    // "(" is at 5 and ")" at 14, so the 8 characters from 6 on, "TStrings", are the ancestor.
    // Without ")" the ancestor runs to the end of the text, and without "(" it stays empty.
    const qsizetype eq = Text.indexOf(u'=');
    if (eq < 0) {
        line.Name = Text.trimmed();
        return line;
    }
    line.Name = Text.left(eq).trimmed();
    line.Extra = Text.mid(eq + 1).trimmed();
    const qsizetype open = line.Extra.indexOf(u'(');
    const qsizetype close = line.Extra.lastIndexOf(u')');
    if (open >= 0)
        line.Ancestor = line.Extra.mid(open + 1, (close > open ? close : line.Extra.size()) - open - 1).trimmed();
    return line;
}

void GetCompletionList(const TScriptContents &Contents, const QString &PClassName, QStringList &InsertList,
                       QStringList &ItemList)
{
    InsertList.clear();
    ItemList.clear();
    if (!PClassName.isEmpty()) {
        // Classes in the listing's order: an ancestor listed after its class adds its members too.
        QString sought = PClassName;
        // One pass is enough because sought moves on to the ancestor after each match. Once a
        // class has no ancestor, sought is empty and nothing further matches, not even a class
        // line with an empty name.
        for (const TScriptContentsItem &c : Contents.Classes) {
            const TScriptClassLine line = SplitScriptClassLine(c.Text);
            if (sought.isEmpty() || line.Name.compare(sought, Qt::CaseInsensitive) != 0)
                continue;
            for (const TScriptContentsItem &m : c.Items)
                addCompletionMember(m.Text, line.Name, true, InsertList, ItemList);
            sought = line.Ancestor;
        }
        return;
    }

    for (const TScriptContentsItem &category : Contents.Functions) {
        // Only the prefix is cut here: "ctString" is shown as "String", while
        // ScriptCategoryDisplayName gives "Strings" for the same code.
        const QString shownCategory =
            category.Text.startsWith(QLatin1String("ct")) ? category.Text.mid(2) : category.Text;
        for (const TScriptContentsItem &f : category.Items) {
            int length = 0;
            const TScriptMemberKind kind = ScriptMemberKind(f.Text, &length);
            const bool isFunction = kind == TScriptMemberKind::Function;
            const bool isProcedure = kind == TScriptMemberKind::Procedure;
            const QString word = isFunction || isProcedure ? f.Text.left(length) : QStringLiteral("?");
            const QString rest = isFunction || isProcedure ? f.Text.mid(length).trimmed() : f.Text.trimmed();
            qsizetype cut = rest.indexOf(u'(');
            // A function without parameters is cut at its result type: "Now: TDateTime" gives the
            // name "Now".
            if (cut < 0 && isFunction)
                cut = rest.indexOf(u':');
            const QString name = (cut < 0 ? rest : rest.left(cut)).trimmed();
            const QString tail = cut < 0 ? QString() : rest.mid(cut);
            InsertList << name;
            ItemList << kindColor(kind) + word + kNameStart + name + kNameEnd + tail
                            + QStringLiteral("    \\color{clGreen}:") + shownCategory;
        }
    }
    for (const TScriptContentsItem &c : Contents.Classes) {
        const TScriptClassLine line = SplitScriptClassLine(c.Text);
        InsertList << line.Name;
        ItemList << QStringLiteral("\\color{clPurple}class") + kColorBlack + kNameStart + line.Name + kNameEnd
                        + QStringLiteral("    \\color{clGreen} ") + line.Extra;
        for (const TScriptContentsItem &m : c.Items)
            addCompletionMember(m.Text, line.Name, false, InsertList, ItemList);
    }
    for (const QString &type : Contents.Types) {
        // "TAlign: (alNone,alTop)" gives two lines, alNone and alTop, each shown with TAlign as
        // its type. A line without a colon has no values to offer.
        const qsizetype colon = type.indexOf(u':');
        if (colon < 0)
            continue;
        const QString typeName = type.left(colon).trimmed();
        QString values = type.mid(colon + 1).trimmed();
        if (values.startsWith(u'('))
            values.remove(0, 1);
        if (values.endsWith(u')'))
            values.chop(1);
        for (const QString &v : values.split(u',')) {
            const QString value = v.trimmed();
            // Splitting "()" or "(a,,b)" leaves empty parts, which would become proposal lines
            // that insert nothing.
            if (value.isEmpty())
                continue;
            InsertList << value;
            ItemList << QStringLiteral("\\color{clGray}enum") + kColorBlack + kNameStart + value + kNameEnd
                            + QStringLiteral("    \\color{clGreen}:") + typeName;
        }
    }
    for (const QString &var : Contents.Variables) {
        const qsizetype colon = var.indexOf(u':');
        if (colon < 0)
            continue;
        InsertList << var.left(colon).trimmed();
        ItemList << QStringLiteral("\\color{clMaroon}var") + kColorBlack + kNameStart + var.left(colon) + kNameEnd
                        + var.mid(colon);
    }
}

QString GetParentClassName(const TScriptContents &Contents, const QString &Text, int X, int Y)
{
    // For "  Memo1.Li" with the caret at column 11, the first walk back passes "Li" and meets the
    // dot at 7; the second passes "Memo1" and stops at 2, so the identifier is "MEMO1". Only the
    // part directly before the dot counts: in "A.B." it is B.
    QStringList lines = Text.split(u'\n');
    if (Y < 1 || Y > lines.size())
        return QString();
    QString line = lines.at(Y - 1);
    // Splitting at the line feed leaves the carriage return of a Windows line end on the line.
    if (line.endsWith(u'\r'))
        line.chop(1);
    // Cut at the caret, so text to its right has no say; upper-cased because the search in the
    // script text compares exactly.
    line = line.left(std::max(0, X - 1)).toUpper();
    qsizetype i = line.size();
    while (i > 0 && IsAlphaDigit(line.at(i - 1)))
        --i;
    if (i == 0 || line.at(i - 1) != u'.')
        return QString();
    const qsizetype end = i - 1;
    i = end;
    while (i > 0 && IsAlphaDigit(line.at(i - 1)))
        --i;
    const QString identifier = line.mid(i, end - i);
    if (identifier.isEmpty())
        return QString();

    // The listing is asked first, so a class name written before the dot works as well, and an
    // engine class or variable wins over a script variable of the same name.
    for (const TScriptContentsItem &c : Contents.Classes) {
        const TScriptClassLine cl = SplitScriptClassLine(c.Text);
        if (cl.Name.compare(identifier, Qt::CaseInsensitive) == 0)
            return cl.Name;
    }
    for (const QString &var : Contents.Variables) {
        const qsizetype colon = var.indexOf(u':');
        if (colon >= 0 && var.left(colon).trimmed().compare(identifier, Qt::CaseInsensitive) == 0)
            return var.mid(colon + 1).trimmed();
    }
    // The whole text is searched, not just the part before the caret. The type comes back
    // upper-cased, which does no harm because GetCompletionList ignores letter case.
    return typeInVarSection(Text, identifier);
}
