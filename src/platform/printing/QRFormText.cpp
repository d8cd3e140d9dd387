/*
 * Turns the text form of a report template into a live TQuickRep with its bands, elements and data
 * set components. A recursive-descent parser first reads the whole text into a tree of nodes, so a
 * syntax error is reported before any component exists. The builder then walks that tree, creates
 * the components, converts each value with the FormText... functions and queues the properties
 * that name other components. Queued names are bound once the tree is built; those the text does
 * not define go back in Unresolved, for BindQRFormTextReferences to settle against the report's
 * children. Classes and extra properties must be registered before a text that uses them is read.
 */
#include "platform/printing/QRFormText.h"

#include "platform/dataset/DataSet.h"
#include "platform/printing/QRElements.h"
#include "platform/printing/QuickRep.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/TColor.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QDir>

#include <cmath>
#include <limits>
#include <optional>

// ---------------------------------------------------------------- conversions

namespace {

// The conversions below know the value but neither file nor property, so they throw the bare
// reason; Builder::applyWith catches it and adds both, with the line.
[[noreturn]] void bad(const QString &reason)
{
    throw kw::Exception(reason);
}

// The wording for the "but got" half of an error message. An identifier is shown with its text,
// since a misspelt name is easier to find that way.
QString kindText(const TFormTextValue &v)
{
    switch (v.kind) {
    case TFormTextValue::Kind::Integer: return QStringLiteral("целое число");
    case TFormTextValue::Kind::Float: return QStringLiteral("дробное число");
    case TFormTextValue::Kind::String: return QStringLiteral("текст");
    case TFormTextValue::Kind::Ident: return QStringLiteral("имя ") + v.text;
    case TFormTextValue::Kind::Set: return QStringLiteral("набор [...]");
    case TFormTextValue::Kind::List: return QStringLiteral("список (...)");
    case TFormTextValue::Kind::Binary: return QStringLiteral("двоичные данные {...}");
    case TFormTextValue::Kind::Collection: return QStringLiteral("коллекция <...>");
    }
    return QString();
}

// Does not return, so a conversion can end with a call to it and needs no value after it. A text
// where a number belongs reads "ожидается число, а не текст".
[[noreturn]] void expected(const QString &what, const TFormTextValue &v)
{
    bad(QStringLiteral("ожидается %1, а не %2").arg(what, kindText(v)));
}

}  // namespace

// Both bounds are inclusive. A Float is refused even when it is whole, so 5.0 fails where 5
// passes; callers narrow the result to int and rely on the bounds for that.
qint64 FormTextInteger(const TFormTextValue &Value, qint64 Min, qint64 Max)
{
    if (Value.kind != TFormTextValue::Kind::Integer)
        expected(QStringLiteral("целое число"), Value);
    if (Value.integer < Min || Value.integer > Max)
        bad(QStringLiteral("значение %1 вне пределов от %2 до %3").arg(Value.integer).arg(Min).arg(Max));
    return Value.integer;
}

// Takes both number kinds, because a whole measure may be written as 10 or as 10.0. The finiteness
// test stands beside the range test because comparisons with NaN are false and would let it
// through.
double FormTextNumber(const TFormTextValue &Value, double Min, double Max)
{
    double d = 0;
    if (Value.kind == TFormTextValue::Kind::Integer)
        d = double(Value.integer);
    else if (Value.kind == TFormTextValue::Kind::Float)
        d = Value.number;
    else
        expected(QStringLiteral("число"), Value);
    if (!std::isfinite(d) || d < Min || d > Max)
        bad(QStringLiteral("значение %1 вне пределов от %2 до %3").arg(d).arg(Min).arg(Max));
    return d;
}

// True and False reach this point as plain identifiers, since the lexer has no boolean token. Any
// other identifier, and any other kind such as the integer 1, ends in the error.
bool FormTextBoolean(const TFormTextValue &Value)
{
    if (Value.kind == TFormTextValue::Kind::Ident) {
        if (Value.text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
            return true;
        if (Value.text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
            return false;
    }
    expected(QStringLiteral("True или False"), Value);
}

QString FormTextString(const TFormTextValue &Value)
{
    if (Value.kind != TFormTextValue::Kind::String)
        expected(QStringLiteral("текст в кавычках"), Value);
    return Value.text;
}

// Returns the position of the name in Names, compared without regard to case. Callers cast that
// position straight to a C++ enum, so a list must keep the order of its enumerators: inserting a
// name in the middle shifts the meaning of all that follow.
int FormTextEnum(const TFormTextValue &Value, const QStringList &Names)
{
    if (Value.kind != TFormTextValue::Kind::Ident)
        expected(QStringLiteral("одно из имен ") + Names.join(QStringLiteral(", ")), Value);
    for (int i = 0; i < Names.size(); ++i)
        if (Names[i].compare(Value.text, Qt::CaseInsensitive) == 0)
            return i;
    bad(QStringLiteral("неизвестное значение %1 (допустимы: %2)").arg(Value.text, Names.join(QStringLiteral(", "))));
}

// Accepts a number or a colour name known to StringToColor.
qint32 FormTextColor(const TFormTextValue &Value)
{
    TColor c = 0;
    if (Value.kind == TFormTextValue::Kind::Integer) {
        // The range spans both signed and unsigned 32 bits, because the same bits can be written
        // either way. $80000005 is read as 2147483653 and the casts turn it into -2147483643; a
        // negative number in range keeps its value.
        if (Value.integer < std::numeric_limits<qint32>::min() || Value.integer > std::numeric_limits<quint32>::max())
            bad(QStringLiteral("значение цвета %1 вне пределов").arg(Value.integer));
        return qint32(quint32(Value.integer));
    }
    if (Value.kind == TFormTextValue::Kind::Ident) {
        if (StringToColor(Value.text, c))
            return c;
        bad(QStringLiteral("неизвестный цвет %1").arg(Value.text));
    }
    expected(QStringLiteral("цвет"), Value);
}

// Each item must itself be a quoted text; one number or name among them fails the whole list. An
// empty list gives an empty QStringList.
QStringList FormTextStrings(const TFormTextValue &Value)
{
    if (Value.kind != TFormTextValue::Kind::List)
        expected(QStringLiteral("список строк ( ... )"), Value);
    QStringList lines;
    for (const TFormTextValue &item : Value.items)
        lines << FormTextString(item);
    return lines;
}

// ---------------------------------------------------------------- registry

TQRDataSetComponent::TQRDataSetComponent(std::unique_ptr<TDataSet> DataSet, QObject *Owner)
    : QObject(Owner), dataSet_(std::move(DataSet))
{
}

// Defined here, where DataSet.h makes TDataSet a complete type, which the unique_ptr needs to
// delete it.
TQRDataSetComponent::~TQRDataSetComponent() = default;

namespace {

// A static inside a function exists from the first call on, so registrations made by static
// initialisers of other source files find it ready. Keys are upper case, as class names are
// compared without case.
QHash<QString, TFormTextClass> &componentClasses()
{
    static QHash<QString, TFormTextClass> r;
    return r;
}

// Setters per upper-case class name, kept in the order of registration. Builder::apply tries them
// in that order before the built-in properties.
QHash<QString, QList<TFormTextSetter>> &extraProperties()
{
    static QHash<QString, QList<TFormTextSetter>> r;
    return r;
}

}  // namespace

// A second registration under the same name replaces the first. The builder keeps pointers to the
// entries while it works, so nothing may be registered during a build.
void RegisterFormTextClass(const QString &ClassName, TFormTextClass Class)
{
    componentClasses().insert(ClassName.toUpper(), std::move(Class));
}

// Adds to the setters the class already has instead of replacing them. The name has to be that of
// the C++ class of the control, because apply looks it up by its meta object and not by the class
// written in the text.
void RegisterFormTextProperties(const QString &ClassName, TFormTextSetter Setter)
{
    extraProperties()[ClassName.toUpper()].append(std::move(Setter));
}

// ---------------------------------------------------------------- parser

namespace {

// One component as written, before anything is created. The name is empty when the text gives the
// class alone; line is that of the opening keyword and serves the error messages. Properties and
// children keep the order of the text, which is also the order of building.
struct Node
{
    QString name;
    QString cls;
    int line = 0;
    std::vector<TFormTextProperty> props;
    std::vector<Node> children;
};

// A default token is End, which is what lex returns at the end of the text. Numbers leave text
// empty and fill integer or number; each token carries its own line, since the parser's line
// counter may have moved on by the time an error is raised.
struct Token
{
    enum Kind { End, Ident, Integer, Float, String, Symbol } kind = End;
    QString text;  // identifier, decoded string, or the symbol
    qint64 integer = 0;
    double number = 0;
    int line = 0;
};

// Recursive descent with one token of lookahead: peek fills peeked_, next takes it from there or
// lexes a new one. Keywords are ordinary identifiers compared where the grammar expects them, so
// the lexer needs no list of them.
class Parser
{
public:
    Parser(const QString &text, const QString &source) : s_(text), source_(source) {}

    // One root component is allowed. The token after its closing end must be End, so a second
    // object or stray text is an error and not silently dropped.
    Node parseRoot()
    {
        Token t = next();
        if (t.kind == Token::End)
            fail(t.line, QStringLiteral("файл пуст"));
        Node root = parseObject(t, 1);
        Token rest = next();
        if (rest.kind != Token::End)
            fail(rest.line, QStringLiteral("после последнего end стоит лишний текст"));
        return root;
    }

    // Public and const so that the builder can report its own errors in the same form, with the
    // source and the line.
    [[noreturn]] void fail(int line, const QString &reason) const
    {
        throw kw::Exception(
            QStringLiteral("Шаблон макета %1 не прочитан: строка %2: %3").arg(source_, QString::number(line), reason));
    }

private:
    static bool isKeyword(const Token &t, const char *word)
    {
        return t.kind == Token::Ident && t.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    }
    static bool isSymbol(const Token &t, char16_t c)
    {
        return t.kind == Token::Symbol && t.text.size() == 1 && t.text[0] == QChar(c);
    }
    static bool isObjectStart(const Token &t)
    {
        return isKeyword(t, "object") || isKeyword(t, "inherited") || isKeyword(t, "inline");
    }

    Token expectIdent(const QString &what)
    {
        Token t = next();
        if (t.kind != Token::Ident)
            fail(t.line, QStringLiteral("ожидается %1").arg(what));
        return t;
    }

    // Called with the opening keyword already taken, and returns just after the matching end. The
    // three opening words are treated alike; which of them was used is not kept.
    Node parseObject(const Token &start, int depth)
    {
        if (!isObjectStart(start))
            fail(start.line, QStringLiteral("ожидается object"));
        // Checked before descending, so the limit bounds the recursion here and in the builder,
        // which walks the same tree. The root counts as level 1.
        if (depth > kQRFormTextMaxDepth)
            fail(start.line, QStringLiteral("компоненты вложены глубже %1 уровней").arg(kQRFormTextMaxDepth));
        // Counts over the whole text, not per level, so a flat list of components is bounded as
        // well as a deep one.
        if (++components_ > kQRFormTextMaxComponents)
            fail(start.line, QStringLiteral("компонентов больше %1").arg(kQRFormTextMaxComponents));
        Node node;
        node.line = start.line;
        Token first = expectIdent(QStringLiteral("имя или класс компонента"));
        // The first identifier is a name only when a colon follows: "object Label1: TQRLabel"
        // gives both, while "object TQRLabel" gives the class and an unnamed component.
        if (isSymbol(peek(), u':')) {
            next();
            node.name = first.text;
            node.cls = expectIdent(QStringLiteral("класс компонента после двоеточия")).text;
        } else {
            node.cls = first.text;
        }
        // The number is checked for form and then dropped; components keep the order of the text.
        if (isSymbol(peek(), u'[')) {  // the place of an inherited component
            next();
            Token n = next();
            if (n.kind != Token::Integer || !isSymbol(next(), u']'))
                fail(n.line, QStringLiteral("после [ ожидается номер и ]"));
        }
        // The body mixes properties and nested components in any order. The tests for end and for
        // the opening words come before the property case, because all of these are identifiers to
        // the lexer.
        for (;;) {
            Token t = next();
            // Reports the line where the component began, as the end of the text says nothing
            // about which one was left open.
            if (t.kind == Token::End)
                fail(node.line, QStringLiteral("компонент %1 не закрыт словом end").arg(label(node)));
            if (isKeyword(t, "end"))
                break;
            if (isObjectStart(t)) {
                node.children.push_back(parseObject(t, depth + 1));
                continue;
            }
            if (t.kind != Token::Ident)
                fail(t.line, QStringLiteral("ожидается свойство, object или end"));
            QString prop = dotted(t);
            Token eq = next();
            if (!isSymbol(eq, u'='))
                fail(eq.line, QStringLiteral("после свойства %1 ожидается =").arg(prop));
            node.props.push_back({prop, parseValue(0)});
        }
        return node;
    }

    static QString label(const Node &n) { return n.name.isEmpty() ? n.cls : n.name; }

    // Joins a dotted name such as Font.Name into one string. Space around the dots is skipped by
    // the lexer, so "Font . Name" gives the same result.
    QString dotted(const Token &first)
    {
        QString name = first.text;
        while (isSymbol(peek(), u'.')) {
            next();
            name += QLatin1Char('.');
            name += expectIdent(QStringLiteral("имя после точки")).text;
        }
        return name;
    }

    // Reads one value. depth is 0 for the value of a component's property and grows by one inside
    // each list or collection, which bounds the recursion whatever the nesting of components.
    TFormTextValue parseValue(int depth)
    {
        Token t = next();
        TFormTextValue v;
        v.line = t.line;
        if (depth > kQRFormTextMaxDepth)
            fail(t.line, QStringLiteral("значения вложены глубже %1 уровней").arg(kQRFormTextMaxDepth));
        // The lexer gives digits without a sign, so the sign is applied here. As the digits must
        // fit qint64 by themselves, the lowest integer that can be read is -9223372036854775807.
        bool negative = false;
        if (isSymbol(t, u'-') || isSymbol(t, u'+')) {
            negative = isSymbol(t, u'-');
            t = next();
            if (t.kind != Token::Integer && t.kind != Token::Float)
                fail(t.line, QStringLiteral("после знака ожидается число"));
        }
        switch (t.kind) {
        case Token::Integer:
            v.kind = TFormTextValue::Kind::Integer;
            v.integer = negative ? -t.integer : t.integer;
            return v;
        case Token::Float:
            v.kind = TFormTextValue::Kind::Float;
            v.number = negative ? -t.number : t.number;
            return v;
        case Token::String:
            v.kind = TFormTextValue::Kind::String;
            v.text = t.text;
            // Long texts are written as pieces joined by plus signs, often one piece a line. The
            // length is checked after each piece, so a long chain stops as soon as it passes the
            // limit.
            while (isSymbol(peek(), u'+')) {
                next();
                Token more = next();
                if (more.kind != Token::String)
                    fail(more.line, QStringLiteral("после + ожидается текст в кавычках"));
                v.text += more.text;
                if (v.text.size() > kQRFormTextMaxBytes)
                    fail(more.line, QStringLiteral("текст слишком длинный"));
            }
            return v;
        // Covers True, False, nil, enum names and component names; what the word means is decided
        // by the conversion of the property it belongs to.
        case Token::Ident:
            v.kind = TFormTextValue::Kind::Ident;
            v.text = dotted(t);
            return v;
        // A symbol may open a bracketed value, which the tests after the switch sort out.
        case Token::Symbol:
            break;
        case Token::End:
            fail(t.line, QStringLiteral("файл оборван: ожидается значение"));
        }
        // Members are kept as text, numbers included, for FormTextEnum to look up later. "[]"
        // gives an empty set, and a comma just before the closing bracket is accepted.
        if (isSymbol(t, u'[')) {
            v.kind = TFormTextValue::Kind::Set;
            Token m = next();
            while (!isSymbol(m, u']')) {
                if (m.kind != Token::Ident && m.kind != Token::Integer)
                    fail(m.line, QStringLiteral("в наборе [...] ожидается имя"));
                v.names << (m.kind == Token::Ident ? m.text : QString::number(m.integer));
                m = next();
                if (isSymbol(m, u','))
                    m = next();
                else if (!isSymbol(m, u']'))
                    fail(m.line, QStringLiteral("в наборе [...] ожидается , или ]"));
            }
            return v;
        }
        // Items need no comma between them: line breaks or spaces are enough, and a single comma
        // after an item is skipped. So "(1 2)" and "(1, 2)" both give two items.
        if (isSymbol(t, u'(')) {
            v.kind = TFormTextValue::Kind::List;
            while (!isSymbol(peek(), u')')) {
                // Without this test an unclosed list would fail inside parseValue with a message
                // that does not tell where the list began.
                if (peek().kind == Token::End)
                    fail(t.line, QStringLiteral("список со строки %1 не закрыт").arg(t.line));
                v.items.push_back(parseValue(depth + 1));
                if (isSymbol(peek(), u','))
                    next();
            }
            next();
            return v;
        }
        if (isSymbol(t, u'{')) {
            v.kind = TFormTextValue::Kind::Binary;
            v.binary = readBinary(t.line);
            return v;
        }
        // Each entry runs from item to end and holds properties only, no nested components. The
        // entries become separate property lists in v.collection, in the order of the text.
        if (isSymbol(t, u'<')) {
            v.kind = TFormTextValue::Kind::Collection;
            for (;;) {
                Token i = next();
                if (isSymbol(i, u'>'))
                    break;
                if (!isKeyword(i, "item"))
                    fail(i.line, QStringLiteral("в коллекции <...> ожидается item или >"));
                // As with components, an index after item is checked and dropped.
                if (isSymbol(peek(), u'[')) {
                    next();
                    if (next().kind != Token::Integer || !isSymbol(next(), u']'))
                        fail(i.line, QStringLiteral("после item [ ожидается номер и ]"));
                }
                std::vector<TFormTextProperty> props;
                for (;;) {
                    Token p = next();
                    if (isKeyword(p, "end"))
                        break;
                    if (p.kind != Token::Ident)
                        fail(p.line, QStringLiteral("в элементе коллекции ожидается свойство или end"));
                    QString prop = dotted(p);
                    if (!isSymbol(next(), u'='))
                        fail(p.line, QStringLiteral("после свойства %1 ожидается =").arg(prop));
                    props.push_back({prop, parseValue(depth + 1)});
                }
                v.collection.push_back(std::move(props));
            }
            return v;
        }
        fail(t.line, QStringLiteral("неожиданный знак %1").arg(t.text));
    }

    // Reads characters directly and not tokens, because the lexer would split hex digits into
    // numbers and names: 4A would be a malformed number. It relies on pos_ standing just behind
    // the opening brace, so nothing may have been peeked past it.
    QByteArray readBinary(int startLine)
    {
        peeked_.reset();
        QByteArray out;
        int high = -1;
        for (;;) {
            if (pos_ >= s_.size())
                fail(startLine, QStringLiteral("двоичные данные со строки %1 не закрыты знаком }").arg(startLine));
            const QChar c = s_[pos_++];
            if (c == u'}')
                break;
            // Line breaks are counted by hand here, since skipSpace does not run; otherwise every
            // later message would give too small a line number.
            if (c == u'\n') {
                ++line_;
                continue;
            }
            if (c.isSpace())
                continue;
            const int d = QStringView(&c, 1).toInt(nullptr, 16);
            // The digit is accepted by its character and not by the result of toInt, so digits of
            // other scripts are refused and d can be relied on below.
            const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
            if (!hex)
                fail(line_, QStringLiteral("в двоичных данных недопустимый знак %1").arg(c));
            // Two digits make a byte, the first one the high half: 4 and A give 4 * 16 + 10 = 74.
            // The pending half survives spaces and line breaks, so a pair may be split over two
            // lines.
            if (high < 0) {
                high = d;
            } else {
                out.append(char(high * 16 + d));
                high = -1;
            }
        }
        if (high >= 0)
            fail(line_, QStringLiteral("в двоичных данных нечетное число цифр"));
        return out;
    }

    // The reference points into peeked_ and is good until the next call of next or readBinary.
    // Peeking moves pos_ and line_ forward, which is why messages use the line of a token.
    const Token &peek()
    {
        if (!peeked_)
            peeked_ = lex();
        return *peeked_;
    }

    Token next()
    {
        if (peeked_) {
            Token t = std::move(*peeked_);
            peeked_.reset();
            return t;
        }
        return lex();
    }

    // Moves to the next character that is not space and is the place where line breaks between
    // tokens are counted.
    void skipSpace()
    {
        while (pos_ < s_.size()) {
            const QChar c = s_[pos_];
            if (c == u'\n')
                ++line_;
            else if (!c.isSpace())
                break;
            ++pos_;
        }
    }

    // Letters of any alphabet count, so Cyrillic names are read as identifiers too.
    static bool identStart(QChar c) { return c == u'_' || c.isLetter(); }
    static bool identPart(QChar c) { return c == u'_' || c.isLetterOrNumber(); }

    // Returns one token from pos_ on and leaves pos_ behind it. At the end of the text it gives
    // End again on each further call, so callers may peek there freely.
    Token lex()
    {
        skipSpace();
        Token t;
        t.line = line_;
        if (pos_ >= s_.size())
            return t;
        const QChar c = s_[pos_];
        if (identStart(c)) {
            const qsizetype b = pos_;
            while (pos_ < s_.size() && identPart(s_[pos_]))
                ++pos_;
            t.kind = Token::Ident;
            t.text = s_.mid(b, pos_ - b);
            if (t.text.size() > 255)
                fail(t.line, QStringLiteral("имя длиннее 255 знаков"));
            return t;
        }
        // A hexadecimal number: $FF gives 255. All letters and digits are taken first, so "$1G" is
        // an error and not 1 followed by a name; a lone $ fails too, as does a value above the
        // largest qint64.
        if (c == u'$') {
            const qsizetype b = ++pos_;
            while (pos_ < s_.size() && s_[pos_].isLetterOrNumber())
                ++pos_;
            bool ok = false;
            const quint64 u = QStringView(s_).mid(b, pos_ - b).toULongLong(&ok, 16);
            if (!ok || u > quint64(std::numeric_limits<qint64>::max()))
                fail(t.line, QStringLiteral("неверное шестнадцатеричное число"));
            t.kind = Token::Integer;
            t.integer = qint64(u);
            return t;
        }
        if (c.isDigit())
            return lexNumber(t);
        if (c == u'\'' || c == u'#')
            return lexString(t);
        if (QStringView(u"=:[](){}<>,+-.").contains(c)) {
            ++pos_;
            t.kind = Token::Symbol;
            t.text = c;
            return t;
        }
        fail(t.line, QStringLiteral("недопустимый знак %1").arg(c));
    }

    // Reads an unsigned number and decides between Integer and Float by its form. A fraction, an
    // exponent or a type letter makes it a Float, even when the value is whole.
    Token lexNumber(Token &t)
    {
        const qsizetype b = pos_;
        bool isFloat = false;
        while (pos_ < s_.size() && s_[pos_].isDigit())
            ++pos_;
        // The point belongs to the number only when a digit follows; otherwise it stays for the
        // next token.
        if (pos_ + 1 < s_.size() && s_[pos_] == u'.' && s_[pos_ + 1].isDigit()) {
            isFloat = true;
            ++pos_;
            while (pos_ < s_.size() && s_[pos_].isDigit())
                ++pos_;
        }
        // The exponent is tried with a separate index, and pos_ moves only when a digit really
        // follows. In "1e" the letter is therefore left over and the check for trailing letters
        // below refuses it.
        if (pos_ < s_.size() && (s_[pos_] == u'e' || s_[pos_] == u'E')) {
            qsizetype e = pos_ + 1;
            if (e < s_.size() && (s_[e] == u'+' || s_[e] == u'-'))
                ++e;
            if (e < s_.size() && s_[e].isDigit()) {
                isFloat = true;
                pos_ = e;
                while (pos_ < s_.size() && s_[pos_].isDigit())
                    ++pos_;
            }
        }
        // Taken before the type letter is skipped, so that letter does not reach the conversion:
        // "12.5s" converts "12.5" and "10d" gives the Float 10.
        const QStringView digits = QStringView(s_).mid(b, pos_ - b);
        // Single, currency and date values carry a letter after the digits.
        if (pos_ < s_.size() && QStringView(u"sScCdD").contains(s_[pos_])
            && (pos_ + 1 >= s_.size() || !identPart(s_[pos_ + 1]))) {
            ++pos_;
            isFloat = true;
        }
        // A number must not run into a name. Without this "12abc" would be read as 12 followed by
        // an identifier.
        if (pos_ < s_.size() && identPart(s_[pos_]))
            fail(t.line, QStringLiteral("неверное число %1").arg(digits.toString() + s_[pos_]));
        bool ok = false;
        if (isFloat) {
            t.kind = Token::Float;
            t.number = digits.toDouble(&ok);
        } else {
            t.kind = Token::Integer;
            t.integer = digits.toLongLong(&ok);
        }
        if (!ok)
            fail(t.line, QStringLiteral("число %1 вне допустимых пределов").arg(digits.toString()));
        return t;
    }

    // Quoted parts and character codes that touch form one text: 'a'#13#10'b' gives a, carriage
    // return, line feed, b. Anything else, a space included, ends it, which is how texts on
    // separate lines of a list stay separate items.
    Token lexString(Token &t)
    {
        t.kind = Token::String;
        while (pos_ < s_.size()) {
            const QChar c = s_[pos_];
            if (c == u'\'') {
                ++pos_;
                for (;;) {
                    // A quoted part must close on its own line, so a forgotten quote is reported
                    // there and does not swallow the rest of the file.
                    if (pos_ >= s_.size() || s_[pos_] == u'\n' || s_[pos_] == u'\r')
                        fail(t.line, QStringLiteral("текст не закрыт кавычкой в конце строки"));
                    const QChar d = s_[pos_++];
                    if (d == u'\'') {
                        // A doubled quote stands for one quote inside the text: 'It''s' gives
                        // It's.
                        if (pos_ < s_.size() && s_[pos_] == u'\'') {
                            t.text += u'\'';
                            ++pos_;
                            continue;
                        }
                        break;
                    }
                    t.text += d;
                }
            } else if (c == u'#') {
                // The code is decimal, or hexadecimal after a dollar sign: #13 and #$0D are the
                // same character.
                ++pos_;
                const qsizetype b = pos_;
                bool hex = false;
                if (pos_ < s_.size() && s_[pos_] == u'$') {
                    hex = true;
                    ++pos_;
                }
                const qsizetype db = pos_;
                while (pos_ < s_.size() && (hex ? s_[pos_].isLetterOrNumber() : s_[pos_].isDigit()))
                    ++pos_;
                bool ok = false;
                const uint code = QStringView(s_).mid(db, pos_ - db).toUInt(&ok, hex ? 16 : 10);
                // Refuses an empty or oversized code, one written with more than 8 characters (the
                // dollar sign counted), and values that are no Unicode character: above 10FFFF, or
                // in the surrogate range.
                if (!ok || pos_ - b > 8 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                    fail(t.line, QStringLiteral("неверный код знака #%1").arg(QStringView(s_).mid(b, pos_ - b)));
                const char32_t ch = char32_t(code);
                // Goes through UCS-4 because a code above FFFF needs two UTF-16 units: #$1F600
                // adds two QChars to the text.
                t.text += QString::fromUcs4(&ch, 1);
            } else {
                break;
            }
        }
        return t;
    }

    // A copy of the text, so the string views made while lexing do not depend on the caller's
    // string.
    QString s_;
    QString source_;
    qsizetype pos_ = 0;
    // The line of pos_, counted from 1. After a peek it may already be past the token in hand.
    int line_ = 1;
    int components_ = 0;
    std::optional<Token> peeked_;
};

// ---------------------------------------------------------------- builder

const QStringList kPenStyles{"psSolid", "psDash", "psDot", "psDashDot", "psDashDotDot", "psClear", "psInsideFrame"};
// This and the other name lists are indexed by enumerator value through FormTextEnum. Here bsCross
// is at 6 and becomes TQRBrushStyle(6).
const QStringList kBrushStyles{"bsSolid",     "bsClear",     "bsHorizontal", "bsVertical",
                               "bsFDiagonal", "bsBDiagonal", "bsCross",      "bsDiagCross"};
const QStringList kPenModes{"pmBlack",       "pmWhite",       "pmNop",        "pmNot",   "pmCopy",    "pmNotCopy",
                            "pmMergePenNot", "pmMaskPenNot",  "pmMergeNotPen", "pmMaskNotPen", "pmMerge", "pmNotMerge",
                            "pmMask",        "pmNotMask",     "pmXor",        "pmNotXor"};
const QStringList kAlignments{"taLeftJustify", "taRightJustify", "taCenter"};
const QStringList kShapes{"qrsRectangle",    "qrsCircle",       "qrsVertLine", "qrsHorLine",       "qrsTopAndBottom",
                          "qrsRightAndLeft", "qrsRoundRect",    "qrsLeftDiagonal", "qrsRightDiagonal"};
const QStringList kBandTypes{"rbTitle",       "rbPageHeader", "rbDetail",       "rbPageFooter",
                             "rbSummary",     "rbGroupHeader", "rbGroupFooter", "rbSubDetail",
                             "rbColumnHeader", "rbOverlay",    "rbWild",         "rbChild"};
// Looked up by position like the other lists: A4 is at 9, so it becomes TQRPaperSize(9).
const QStringList kPaperSizes{"Default", "Letter", "LetterSmall", "Tabloid", "Ledger", "Legal", "Statement",
                              "Executive", "A3", "A4", "A4Small", "A5", "B4", "B5", "Folio", "Quarto", "qr10X14",
                              "qr11X17", "Note", "Env9", "Env10", "Env11", "Env12", "Env14", "CSheet", "DSheet",
                              "ESheet", "Custom"};
const QStringList kBins{"First", "Upper",       "Lower",       "Middle",        "Manual",   "Envelope", "EnvManual",
                        "Auto",  "Tractor",     "SmallFormat", "LargeFormat",   "LargeCapacity", "Cassette", "Last"};
const QStringList kSysData{"qrsTime",        "qrsDate",         "qrsDateTime", "qrsPageNumber",
                           "qrsReportTitle", "qrsDetailCount", "qrsDetailNo"};
const QStringList kUnits{"MM", "Inches", "Pixels", "Characters", "Native"};
const QStringList kPitches{"fpDefault", "fpVariable", "fpFixed"};
const QStringList kOrientations{"poPortrait", "poLandscape"};

// A charset may be written as its number or as one of the constants below; RUSSIAN_CHARSET and 204
// give the same. Unlike the other enums the values have gaps, so each name carries its number. A
// plain number from 0 to 255 is taken without a look at the table.
int charsetOf(const TFormTextValue &v)
{
    static const QList<QPair<const char *, int>> names{
        {"ANSI_CHARSET", 0},        {"DEFAULT_CHARSET", 1},    {"SYMBOL_CHARSET", 2},      {"MAC_CHARSET", 77},
        {"SHIFTJIS_CHARSET", 128},  {"HANGEUL_CHARSET", 129},  {"JOHAB_CHARSET", 130},     {"GB2312_CHARSET", 134},
        {"CHINESEBIG5_CHARSET", 136}, {"GREEK_CHARSET", 161},  {"TURKISH_CHARSET", 162},   {"VIETNAMESE_CHARSET", 163},
        {"HEBREW_CHARSET", 177},    {"ARABIC_CHARSET", 178},   {"BALTIC_CHARSET", 186},    {"RUSSIAN_CHARSET", 204},
        {"THAI_CHARSET", 222},      {"EASTEUROPE_CHARSET", 238}, {"OEM_CHARSET", 255}};
    if (v.kind == TFormTextValue::Kind::Integer)
        return int(FormTextInteger(v, 0, 255));
    if (v.kind == TFormTextValue::Kind::Ident)
        for (const auto &[name, value] : names)
            if (v.text.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return value;
    // Tells an unknown name, which is quoted in the message, from a value of the wrong kind.
    if (v.kind == TFormTextValue::Kind::Ident)
        bad(QStringLiteral("неизвестная кодировка шрифта %1").arg(v.text));
    expected(QStringLiteral("кодировка шрифта"), v);
}

// Bound of pixel positions (either sign) and sizes (from 0); it keeps values well inside int
// before they are narrowed.
constexpr qint64 kMaxPixels = 100000;

using RefSink = std::function<void(const QString &name, std::function<bool(QObject *)> bind)>;

// The reference a property names: nil, or a component to bind later.
bool reference(const TFormTextValue &v, const RefSink &sink, std::function<bool(QObject *)> bind)
{
    if (v.kind != TFormTextValue::Kind::Ident)
        expected(QStringLiteral("имя компонента"), v);
    // nil queues nothing, so the slot keeps the value it has. Otherwise the name is only queued,
    // because the component may stand further down in the text.
    if (v.text.compare(QLatin1String("nil"), Qt::CaseInsensitive) != 0)
        sink(v.text, std::move(bind));
    return true;
}

// Sets one font property. Like the other ...Property functions it expects the name in lower case
// and returns false for a name it does not know; a bad value of a known property throws.
bool fontProperty(TQRFont &f, const QString &p, const TFormTextValue &v)
{
    if (p == u"font.charset")
        f.Charset = charsetOf(v);
    else if (p == u"font.color")
        f.Color = FormTextColor(v);
    else if (p == u"font.height")
        f.SetHeight(int(FormTextInteger(v, -2000, 2000)));
    else if (p == u"font.name") {
        const QString name = FormTextString(v);
        if (name.size() > 64)
            bad(QStringLiteral("имя шрифта длиннее 64 знаков"));
        f.Name = name;
    } else if (p == u"font.pitch")
        f.Pitch = TQRFontPitch(FormTextEnum(v, kPitches));
    else if (p == u"font.size")
        f.Size = int(FormTextInteger(v, 1, 1500));
    else if (p == u"font.style") {
        if (v.kind != TFormTextValue::Kind::Set)
            expected(QStringLiteral("набор [fsBold, fsItalic, fsUnderline, fsStrikeOut]"), v);
        // The set states the whole style, so all four flags are cleared first: [fsBold] leaves
        // bold alone on, and [] turns everything off.
        f.Bold = f.Italic = f.Underline = f.StrikeOut = false;
        for (const QString &m : v.names) {
            // A member is wrapped as an identifier value so that FormTextEnum can look it up. Its
            // missing line does no harm, since the message takes the line of the whole property.
            TFormTextValue one;
            one.kind = TFormTextValue::Kind::Ident;
            one.text = m;
            switch (FormTextEnum(one, {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"})) {
            case 0: f.Bold = true; break;
            case 1: f.Italic = true; break;
            case 2: f.Underline = true; break;
            default: f.StrikeOut = true; break;
            }
        }
    } else
        return false;
    return true;
}

// The properties shared by all controls, and the last stop for those no class branch took; names
// it does not know go on to the font.
bool controlProperty(TQRControl *c, const QString &p, const TFormTextValue &v)
{
    if (p == u"left")
        c->SetLeft(int(FormTextInteger(v, -kMaxPixels, kMaxPixels)));
    else if (p == u"top")
        c->SetTop(int(FormTextInteger(v, -kMaxPixels, kMaxPixels)));
    else if (p == u"width")
        c->SetWidth(int(FormTextInteger(v, 0, kMaxPixels)));
    else if (p == u"height")
        c->SetHeight(int(FormTextInteger(v, 0, kMaxPixels)));
    else if (p == u"enabled")
        c->Enabled = FormTextBoolean(v);
    else if (p == u"color")
        c->Color = FormTextColor(v);
    else if (p == u"brush.color")
        c->Brush.Color = FormTextColor(v);
    else if (p == u"brush.style")
        c->Brush.Style = TQRBrushStyle(FormTextEnum(v, kBrushStyles));
    else if (p == u"frame.color")
        c->Frame.Color = FormTextColor(v);
    else if (p == u"frame.drawtop")
        c->Frame.DrawTop = FormTextBoolean(v);
    else if (p == u"frame.drawbottom")
        c->Frame.DrawBottom = FormTextBoolean(v);
    else if (p == u"frame.drawleft")
        c->Frame.DrawLeft = FormTextBoolean(v);
    else if (p == u"frame.drawright")
        c->Frame.DrawRight = FormTextBoolean(v);
    else if (p == u"frame.width")
        c->Frame.Width = int(FormTextInteger(v, 0, 100));
    else if (p == u"frame.style")
        c->Frame.Style = TQRPenStyle(FormTextEnum(v, kPenStyles));
    else
        return fontProperty(c->Font, p, v);
    return true;
}

// The binder keeps the bare address of the field to fill. The control that holds the field must
// stay alive until the reference is bound, which for unresolved names is as late as
// BindQRFormTextReferences.
bool dataSetReference(const TFormTextValue &v, const RefSink &sink, TDataSet **slot)
{
    return reference(v, sink, [slot](QObject *o) {
        auto *d = qobject_cast<TQRDataSetComponent *>(o);
        // False means that the component was found but is of the wrong type; whoever runs the
        // binder turns that into an error.
        if (!d)
            return false;
        *slot = d->DataSet();
        return true;
    });
}

// The same for a reference to a band, with T as the required band class. The slot is a QPointer,
// so it turns null by itself when the band is destroyed.
template <typename T>
bool bandReference(const TFormTextValue &v, const RefSink &sink, QPointer<T> *slot)
{
    return reference(v, sink, [slot](QObject *o) {
        auto *b = qobject_cast<T *>(o);
        if (!b)
            return false;
        *slot = b;
        return true;
    });
}

// Finds the class of the control by casts and handles the properties of that class; each branch
// hands the rest to controlProperty. The result is false when no one knew the name.
bool elementProperty(TQRControl *c, const QString &p, const TFormTextValue &v, const RefSink &sink)
{
    // Page measures go through the setters of Page, and buildup depends on order: Builder::build
    // applies units and zoom before the rest.
    if (auto *r = qobject_cast<TQuickRep *>(c)) {
        if (p == u"dataset")
            return dataSetReference(v, sink, &r->DataSet);
        if (p == u"page.orientation")
            r->Page.Orientation = TQROrientation(FormTextEnum(v, kOrientations));
        else if (p == u"page.papersize")
            r->Page.PaperSize = TQRPaperSize(FormTextEnum(v, kPaperSizes));
        else if (p == u"page.columns")
            r->Page.Columns = int(FormTextInteger(v, 1, 100));
        else if (p == u"page.ruler")
            r->Page.Ruler = FormTextBoolean(v);
        else if (p == u"page.topmargin")
            r->Page.SetTopMargin(FormTextNumber(v, 0, 1e5));
        else if (p == u"page.bottommargin")
            r->Page.SetBottomMargin(FormTextNumber(v, 0, 1e5));
        else if (p == u"page.leftmargin")
            r->Page.SetLeftMargin(FormTextNumber(v, 0, 1e5));
        else if (p == u"page.rightmargin")
            r->Page.SetRightMargin(FormTextNumber(v, 0, 1e5));
        else if (p == u"page.columnspace")
            r->Page.SetColumnSpace(FormTextNumber(v, 0, 1e5));
        else if (p == u"page.length")
            r->Page.SetLength(FormTextNumber(v, 1e-3, 1e5));
        else if (p == u"page.width")
            r->Page.SetWidth(FormTextNumber(v, 1e-3, 1e5));
        else if (p == u"printersettings.copies")
            r->PrinterSettings.Copies = int(FormTextInteger(v, 1, 1000));
        else if (p == u"printersettings.duplex")
            r->PrinterSettings.Duplex = FormTextBoolean(v);
        else if (p == u"printersettings.outputbin")
            r->PrinterSettings.OutputBin = TQRBin(FormTextEnum(v, kBins));
        else if (p == u"printifempty")
            r->PrintIfEmpty = FormTextBoolean(v);
        else if (p == u"snaptogrid")
            r->SnapToGrid = FormTextBoolean(v);
        else if (p == u"reporttitle")
            r->ReportTitle = FormTextString(v);
        else if (p == u"options") {
            if (v.kind != TFormTextValue::Kind::Set)
                expected(QStringLiteral("набор [FirstPageHeader, LastPageFooter]"), v);
            // As with the font style, the set gives the full state: an option that is not listed
            // is switched off.
            r->Options.FirstPageHeader = r->Options.LastPageFooter = false;
            for (const QString &m : v.names) {
                TFormTextValue one;
                one.kind = TFormTextValue::Kind::Ident;
                one.text = m;
                (FormTextEnum(one, {"FirstPageHeader", "LastPageFooter"}) == 0 ? r->Options.FirstPageHeader
                                                                              : r->Options.LastPageFooter) = true;
            }
        } else if (p == u"units")
            r->SetUnits(TQRUnit(FormTextEnum(v, kUnits)));
        else if (p == u"zoom")
            r->SetZoom(int(FormTextInteger(v, 10, 1000)));
        else if (p == u"left" || p == u"top" || p == u"width" || p == u"height")
            return true;  // the report's bounds follow its page
        else
            return controlProperty(c, p, v);
        return true;
    }
    // A variable declared in an if condition stays visible in the else branches after it, so g, sd
    // and ch are each cast once and then tested for null with each name. Moving a branch above the
    // one that declares its variable breaks this.
    if (auto *b = qobject_cast<TQRCustomBand *>(c)) {
        if (p == u"bandtype")
            b->BandType = TQRBandType(FormTextEnum(v, kBandTypes));
        else if (p == u"forcenewpage")
            b->ForceNewPage = FormTextBoolean(v);
        else if (p == u"forcenewcolumn")
            b->ForceNewColumn = FormTextBoolean(v);
        else if (p == u"aligntobottom")
            b->AlignToBottom = FormTextBoolean(v);
        else if (auto *g = qobject_cast<TQRGroup *>(b); g && p == u"expression")
            g->Expression = FormTextString(v);
        else if (g && p == u"footerband")
            return bandReference(v, sink, &g->FooterBand);
        else if (g && p == u"master")
            return bandReference(v, sink, &g->Master);
        else if (auto *sd = qobject_cast<TQRSubDetail *>(b); sd && p == u"dataset")
            return dataSetReference(v, sink, &sd->DataSet);
        else if (sd && p == u"master")
            return bandReference(v, sink, &sd->Master);
        else if (sd && p == u"headerband")
            return bandReference(v, sink, &sd->HeaderBand);
        else if (sd && p == u"footerband")
            return bandReference(v, sink, &sd->FooterBand);
        else if (sd && p == u"printifempty")
            sd->PrintIfEmpty = FormTextBoolean(v);
        else if (auto *ch = qobject_cast<TQRChildBand *>(b); ch && p == u"parentband")
            return bandReference(v, sink, &ch->ParentBand);
        else
            return controlProperty(c, p, v);
        return true;
    }
    // Transparent is common to the printable elements, so it is handled before the branches by
    // class.
    auto *e = qobject_cast<TQRPrintable *>(c);
    if (e && p == u"transparent") {
        e->Transparent = FormTextBoolean(v);
        return true;
    }
    // The label subclasses share this branch: the common label properties come first, then those
    // of the subclass, with the cast results d, x and s reused down the chain. The name mask means
    // a different field for TQRDBText and for TQRExpr.
    if (auto *l = qobject_cast<TQRCustomLabel *>(c)) {
        if (p == u"caption")
            l->Caption = FormTextString(v);
        else if (p == u"alignment")
            l->Alignment = TQRAlignment(FormTextEnum(v, kAlignments));
        else if (p == u"autosize")
            l->AutoSize = FormTextBoolean(v);
        else if (p == u"autostretch")
            l->AutoStretch = FormTextBoolean(v);
        else if (p == u"wordwrap")
            l->WordWrap = FormTextBoolean(v);
        else if (auto *d = qobject_cast<TQRDBText *>(l); d && p == u"dataset")
            return dataSetReference(v, sink, &d->DataSet);
        else if (d && p == u"datafield")
            d->DataField = FormTextString(v);
        else if (d && p == u"mask")
            d->Mask = FormTextString(v);
        else if (auto *x = qobject_cast<TQRExpr *>(l); x && p == u"expression")
            x->Expression = FormTextString(v);
        else if (x && p == u"mask")
            x->Mask = FormTextString(v);
        else if (x && p == u"resetafterprint")
            x->ResetAfterPrint = FormTextBoolean(v);
        else if (auto *s = qobject_cast<TQRSysData *>(l); s && p == u"data")
            s->Data = TQRSysDataType(FormTextEnum(v, kSysData));
        else if (s && p == u"text")
            s->Text = FormTextString(v);
        else if (auto *m = qobject_cast<TQRMemo *>(l); m && p == u"lines.strings")
            m->Lines = FormTextStrings(v);
        else
            return controlProperty(c, p, v);
        return true;
    }
    if (auto *rt = qobject_cast<TQRRichText *>(c)) {
        if (p == u"alignment")
            rt->Alignment = TQRAlignment(FormTextEnum(v, kAlignments));
        else if (p == u"autostretch")
            rt->AutoStretch = FormTextBoolean(v);
        else if (p == u"lines.strings")
            rt->SetLines(FormTextStrings(v));
        else
            return controlProperty(c, p, v);
        return true;
    }
    if (auto *im = qobject_cast<TQRImage *>(c)) {
        if (p == u"stretch")
            im->Stretch = FormTextBoolean(v);
        else if (p == u"center")
            im->Center = FormTextBoolean(v);
        else if (p == u"autosize")
            im->AutoSize = FormTextBoolean(v);
        else
            return controlProperty(c, p, v);
        return true;
    }
    if (auto *di = qobject_cast<TQRDBImage *>(c)) {
        if (p == u"dataset")
            return dataSetReference(v, sink, &di->DataSet);
        if (p == u"datafield")
            di->DataField = FormTextString(v);
        else if (p == u"stretch")
            di->Stretch = FormTextBoolean(v);
        else if (p == u"center")
            di->Center = FormTextBoolean(v);
        else if (p == u"autosize")
            di->AutoSize = FormTextBoolean(v);
        else
            return controlProperty(c, p, v);
        return true;
    }
    if (auto *sh = qobject_cast<TQRShape *>(c)) {
        if (p == u"shape")
            sh->Shape = TQRShapeType(FormTextEnum(v, kShapes));
        else if (p == u"pen.color")
            sh->Pen.Color = FormTextColor(v);
        else if (p == u"pen.mode")
            sh->Pen.Mode = TQRPenMode(FormTextEnum(v, kPenModes));
        else if (p == u"pen.style")
            sh->Pen.Style = TQRPenStyle(FormTextEnum(v, kPenStyles));
        else if (p == u"pen.width")
            sh->Pen.Width = int(FormTextInteger(v, 0, 100));
        else if (p == u"roundfactor")
            sh->RoundFactor = FormTextNumber(v, 0, 1);
        else
            return controlProperty(c, p, v);
        return true;
    }
    // Controls of any other class get the shared properties alone.
    return controlProperty(c, p, v);
}

// Turns the node tree into components. It serves one build, because the result is moved out at the
// end, and it holds the parser by reference for its error messages, so the parser must outlive it.
class Builder
{
public:
    Builder(const Parser &parser, const QString &source) : parser_(parser), source_(source) {}

    TQRFormTextResult build(const Node &root)
    {
        if (root.cls.compare(QLatin1String("TQuickRep"), Qt::CaseInsensitive) != 0)
            parser_.fail(root.line, QStringLiteral("шаблон должен начинаться с отчета TQuickRep, а не с %1").arg(root.cls));
        // The result owns the report from the start, so an exception further on destroys it along
        // with the builder.
        result_.Report = std::make_unique<TQuickRep>();
        TQuickRep *report = result_.Report.get();
        report->setObjectName(root.name);
        remember(root, report);
        // Units and zoom first: page measures and pixel bounds are read in them.
        for (const auto &[prop, value] : root.props) {
            const QString p = prop.toLower();
            if (p == u"units" || p == u"zoom")
                apply(root, report, prop, value);
        }
        // The second pass takes exactly the properties the first one left out, so each is applied
        // once, in the order of the text.
        for (const auto &[prop, value] : root.props) {
            const QString p = prop.toLower();
            if (p != u"units" && p != u"zoom")
                apply(root, report, prop, value);
        }
        for (const Node &child : root.children)
            buildChild(child, report, 1);
        // References to components the text defines.
        QList<TQRFormTextResult::Pending> open;
        // Done after all components exist, so a band may name a footer that stands below it. Names
        // are compared in lower case, as remember stores them.
        for (TQRFormTextResult::Pending &ref : pending_) {
            QObject *target = names_.value(ref.Name.toLower());
            // An unknown name is no error yet: the component may be one the program adds to the
            // report itself before calling BindQRFormTextReferences.
            if (!target) {
                open << ref;
                continue;
            }
            if (!ref.Bind(target))
                parser_.fail(lineOf(ref), QStringLiteral("%1: компонент %2 не подходит для этого свойства")
                                               .arg(ref.Where, ref.Name));
        }
        result_.Unresolved = open;
        result_.Source = source_;
        // The Loaded hooks run last, in the order of creation, when the properties are set and the
        // references within the text are bound. References left in Unresolved are still open at
        // this point.
        for (const auto &[object, cls] : loaded_)
            if (cls->Loaded)
                cls->Loaded(object);
        // result_ is a member, so without the move it would be copied, which its unique_ptr does
        // not allow.
        return std::move(result_);
    }

private:
    // Gets the line back from the end of Where: "Band1.FooterBand, строка 12" gives 12. The text
    // built in apply must therefore go on ending with a space and the line number.
    static int lineOf(const TQRFormTextResult::Pending &p) { return p.Where.section(u' ', -1).toInt(); }

    // Names are unique in the whole text without regard to case, as references are looked up by
    // them. Unnamed components are skipped, so there may be many of them, but nothing can refer to
    // them.
    void remember(const Node &n, QObject *o)
    {
        if (n.name.isEmpty())
            return;
        const QString key = n.name.toLower();
        if (names_.contains(key))
            parser_.fail(n.line, QStringLiteral("имя %1 уже занято другим компонентом").arg(n.name));
        names_.insert(key, o);
    }

    // Creates one component and, through recursion, what lies on it. level 1 is the report's
    // surface, 2 a band, and above that an element; parent is null at level 1 and set at deeper
    // ones.
    void buildChild(const Node &n, TQuickRep *report, int level, TQRControl *parent = nullptr)
    {
        const QString where = n.name.isEmpty() ? n.cls : n.name;
        if (n.cls.compare(QLatin1String("TQuickRep"), Qt::CaseInsensitive) == 0)
            parser_.fail(n.line, QStringLiteral("отчет %1 вложен в другой компонент").arg(where));
        // The registered component classes are asked before the report's controls, so a
        // registration wins over a control class of the same name.
        const auto cls = componentClasses().constFind(n.cls.toUpper());
        if (cls != componentClasses().constEnd()) {
            if (level != 1)
                parser_.fail(n.line, QStringLiteral("компонент %1 (%2) может лежать только на отчете").arg(where, n.cls));
            QObject *o = cls->Create ? cls->Create(report) : nullptr;
            if (!o)
                parser_.fail(n.line, QStringLiteral("компонент %1 (%2) не создан").arg(where, n.cls));
            o->setObjectName(n.name);
            // A data set also gets the component's name, in addition to the object name set above.
            if (auto *d = qobject_cast<TQRDataSetComponent *>(o); d && d->DataSet())
                d->DataSet()->Name = n.name;
            remember(n, o);
            for (const auto &[prop, value] : n.props)
                applyWith(n, prop, value, [&](const QString &p, const TFormTextValue &v) {
                    // A class without a SetProperty hook has its properties skipped, like unknown
                    // ones.
                    return cls->SetProperty && cls->SetProperty(o, p, v);
                });
            if (!n.children.empty())
                parser_.fail(n.children.front().line,
                             QStringLiteral("на компоненте %1 (%2) не могут лежать другие").arg(where, n.cls));
            // Keeps the address of the registry entry for the Loaded call at the end of build; it
            // stays good as long as the registry is not changed.
            loaded_.append({o, &*cls});
            return;
        }
        if (!IsQRClassRegistered(n.cls))
            parser_.fail(n.line, QStringLiteral("класс %1 компонента %2 не поддерживается").arg(n.cls, where));
        TQRControl *c = CreateQRControl(n.cls, report);
        if (!c)
            parser_.fail(n.line, QStringLiteral("компонент %1 (%2) не создан").arg(where, n.cls));
        const bool isBand = qobject_cast<TQRCustomBand *>(c) != nullptr;
        // Bands are excluded explicitly, so that a class that is both band and printable counts as
        // a band.
        const bool isElement = !isBand && qobject_cast<TQRPrintable *>(c) != nullptr;
        // Three rules keep the layout two levels deep: bands lie on the report, elements on bands,
        // and nothing on elements. In each case the control is deleted first, because fail throws
        // and does not come back.
        if (level == 1 && !isBand) {
            delete c;
            parser_.fail(n.line, QStringLiteral("элемент %1 (%2) должен лежать на полосе, а не на отчете").arg(where, n.cls));
        }
        if (level == 2 && !isElement) {
            delete c;
            parser_.fail(n.line, QStringLiteral("компонент %1 (%2) не может лежать на полосе %3")
                                     .arg(where, n.cls, parent->Name()));
        }
        if (level > 2) {
            delete c;
            parser_.fail(n.line, QStringLiteral("на элементе %1 не может лежать компонент %2").arg(parent->Name(), where));
        }
        c->SetName(n.name);
        // The report was passed on creation for all controls; the parent is the report for a band
        // but the band for an element.
        c->SetParent(level == 1 ? report : parent);
        remember(n, c);
        for (const auto &[prop, value] : n.props)
            apply(n, c, prop, value);
        for (const Node &child : n.children)
            buildChild(child, report, level + 1, c);
    }

    // Applies one property to a control. Registered setters come first and the first that returns
    // true ends the search, so they can also take over a built-in property.
    void apply(const Node &n, TQRControl *c, const QString &prop, const TFormTextValue &value)
    {
        const QString cls = QString::fromLatin1(c->metaObject()->className()).toUpper();
        applyWith(n, prop, value, [&](const QString &p, const TFormTextValue &v) {
            for (const TFormTextSetter &extra : extraProperties().value(cls))
                if (extra(c, p, v))
                    return true;
            // Called while the property is being set, hence the captures by reference. What it
            // queues outlives this call, so the name, the place and the binder are stored by
            // value.
            const RefSink sink = [&](const QString &name, std::function<bool(QObject *)> bind) {
                pending_.append({name,
                                 QStringLiteral("%1.%2, строка %3")
                                     .arg(n.name.isEmpty() ? n.cls : n.name, prop)
                                     .arg(v.line),
                                 std::move(bind)});
            };
            return elementProperty(c, p, v, sink);
        });
    }

    // Common to controls and registered components. Setters get the name in lower case, while
    // messages show it as the text has it.
    template <typename F>
    void applyWith(const Node &n, const QString &prop, const TFormTextValue &value, F &&setter)
    {
        try {
            // Unknown properties (event handlers among them) are skipped.
            setter(prop.toLower(), value);
        } catch (const kw::Exception &e) {
            // Rethrows with file, line, component and property added to the bare reason from the
            // conversion. The line is that of the value, which may be below the property name.
            parser_.fail(value.line, QStringLiteral("%1.%2: %3").arg(n.name.isEmpty() ? n.cls : n.name, prop, e.message()));
        }
    }

    const Parser &parser_;
    QString source_;
    TQRFormTextResult result_;
    // Lower-case name to component, for finding duplicates and binding references.
    QHash<QString, QObject *> names_;
    QList<TQRFormTextResult::Pending> pending_;
    QList<QPair<QObject *, const TFormTextClass *>> loaded_;
};

}  // namespace

// Checks the raw bytes before decoding, from cheap to costly. Any failure, here or later, is a
// kw::Exception that names Source, and no partly built report is handed out.
TQRFormTextResult ReadQRFormText(const QByteArray &Text, const QString &Source)
{
    if (Text.size() > kQRFormTextMaxBytes)
        throw kw::Exception(QStringLiteral("Шаблон макета %1 не прочитан: файл больше %2 МБ")
                                .arg(Source, QString::number(kQRFormTextMaxBytes / (1024 * 1024))));
    // TPF0 opens the binary form of such a file. It gets its own message, because the user can
    // save the file again as text.
    if (Text.startsWith("TPF0"))
        throw kw::Exception(
            QStringLiteral("Шаблон макета %1 сохранен в двоичном виде: сохраните его как текст").arg(Source));
    // A zero byte does not occur in text of one-byte encodings or UTF-8, but it does in UTF-16
    // text with Latin letters, which is refused here as well.
    if (Text.contains('\0'))
        throw kw::Exception(
            QStringLiteral("Шаблон макета %1 не прочитан: это не текст").arg(Source));
    const QString text = kw::decodeUtf8Or1251(Text);
    Parser parser(text, Source);
    const Node root = parser.parseRoot();
    Builder builder(parser, Source);
    return builder.build(root);
}

// Source becomes the path with native separators, so later messages show the file as the user
// knows it.
TQRFormTextResult ReadQRFormTextFile(const QString &FileName)
{
    const QString shown = QDir::toNativeSeparators(FileName);
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly))
        throw kw::Exception(QStringLiteral("Шаблон макета %1 не прочитан: %2").arg(shown, f.errorString()));
    if (f.size() > kQRFormTextMaxBytes)
        throw kw::Exception(QStringLiteral("Шаблон макета %1 не прочитан: файл больше %2 МБ")
                                .arg(shown, QString::number(kQRFormTextMaxBytes / (1024 * 1024))));
    // Reads one byte more than allowed. Should the file turn out longer than size told, that extra
    // byte makes the size check in ReadQRFormText fail, where a read of exactly the limit would
    // pass a cut-off text.
    return ReadQRFormText(f.read(kQRFormTextMaxBytes + 1), shown);
}

// To be called when the components the text did not define have been added to the report. Does
// nothing without a report or open references.
void BindQRFormTextReferences(TQRFormTextResult &Result)
{
    if (!Result.Report)
        return;
    for (TQRFormTextResult::Pending &ref : Result.Unresolved) {
        QObject *target = nullptr;
        // Looks at the direct children of the report only, comparing object names without case;
        // the first match is taken.
        for (QObject *o : Result.Report->children())
            if (o->objectName().compare(ref.Name, Qt::CaseInsensitive) == 0) {
                target = o;
                break;
            }
        if (!target)
            throw kw::Exception(QStringLiteral("Шаблон макета %1 не прочитан: %2: нет компонента %3")
                                    .arg(Result.Source, ref.Where, ref.Name));
        if (!ref.Bind(target))
            throw kw::Exception(QStringLiteral("Шаблон макета %1 не прочитан: %2: компонент %3 не подходит для этого свойства")
                                    .arg(Result.Source, ref.Where, ref.Name));
    }
    // Reached only when every reference was bound. After an exception the list is still complete,
    // so the call can be repeated and binds the earlier ones once more.
    Result.Unresolved.clear();
}
