#include "platform/printing/FR3Expression.h"

#include "platform/rtl/DateTime.h"
#include "platform/rtl/Format.h"

#include <cmath>
#include <limits>

namespace {

enum class Tok { End, Num, Str, Name, Field, Op, LParen, RParen, Comma, Bad };

struct Token
{
    Tok Kind = Tok::End;
    QString Text;   // name, string, operator; the data set of a field
    QString Field;  // a field's name
    double Number = 0;
    bool IsInt = false;
};

bool isNameStart(QChar c) { return c.isLetter() || c == u'_'; }
bool isNameChar(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'#'; }

// Reads `ds."field"`, `ds.field` or a plain name at i.
void readNameOrField(const QString &s, int &i, Token &t)
{
    const int start = i;
    while (i < s.size() && isNameChar(s[i]))
        ++i;
    t.Kind = Tok::Name;
    t.Text = s.mid(start, i - start);
    if (i + 1 < s.size() && s[i] == u'.') {
        if (s[i + 1] == u'"') {
            const int close = s.indexOf(u'"', i + 2);
            if (close < 0) {
                t.Kind = Tok::Bad;
                return;
            }
            t.Kind = Tok::Field;
            t.Field = s.mid(i + 2, close - i - 2);
            i = close + 1;
        } else if (isNameStart(s[i + 1])) {
            int j = i + 1;
            while (j < s.size() && isNameChar(s[j]))
                ++j;
            t.Kind = Tok::Field;
            t.Field = s.mid(i + 1, j - i - 1);
            i = j;
        }
    }
}

QList<Token> tokenize(const QString &s, QString &error)
{
    QList<Token> out;
    int i = 0;
    while (i < s.size()) {
        const QChar c = s[i];
        if (c.isSpace()) {
            ++i;
            continue;
        }
        Token t;
        if (c.isDigit()) {
            const int start = i;
            while (i < s.size() && s[i].isDigit())
                ++i;
            bool isInt = true;
            if (i + 1 < s.size() && s[i] == u'.' && s[i + 1].isDigit()) {
                isInt = false;
                ++i;
                while (i < s.size() && s[i].isDigit())
                    ++i;
            }
            t.Kind = Tok::Num;
            t.IsInt = isInt;
            t.Number = s.mid(start, i - start).toDouble();
        } else if (c == u'\'') {
            QString text;
            ++i;
            bool closed = false;
            while (i < s.size()) {
                if (s[i] == u'\'') {
                    if (i + 1 < s.size() && s[i + 1] == u'\'') {
                        text += u'\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                text += s[i++];
            }
            if (!closed) {
                error = QStringLiteral("Незакрытая строка в выражении");
                return {};
            }
            t.Kind = Tok::Str;
            t.Text = text;
        } else if (c == u'<' && i + 1 < s.size() && (isNameStart(s[i + 1]))) {
            // <name> or <ds."field">: looked for before the operator
            const int close = s.indexOf(u'>', i + 1);
            int j = i + 1;
            Token inner;
            if (close > 0) {
                readNameOrField(s, j, inner);
            }
            if (close > 0 && j == close && inner.Kind != Tok::Bad) {
                t = inner;
                i = close + 1;
            } else {
                t.Kind = Tok::Op;
                t.Text = QStringLiteral("<");
                ++i;
            }
        } else if (isNameStart(c)) {
            readNameOrField(s, i, t);
            if (t.Kind == Tok::Bad) {
                error = QStringLiteral("Незакрытое имя поля в выражении");
                return {};
            }
        } else if (c == u'(') {
            t.Kind = Tok::LParen;
            ++i;
        } else if (c == u')') {
            t.Kind = Tok::RParen;
            ++i;
        } else if (c == u',') {
            t.Kind = Tok::Comma;
            ++i;
        } else if (QStringLiteral("+-*/=<>").contains(c)) {
            t.Kind = Tok::Op;
            t.Text = c;
            ++i;
            if (i < s.size() && ((c == u'<' && (s[i] == u'>' || s[i] == u'=')) || (c == u'>' && s[i] == u'='))) {
                t.Text += s[i];
                ++i;
            }
        } else {
            error = QStringLiteral("Недопустимый символ «%1» в выражении").arg(c);
            return {};
        }
        out << t;
    }
    out << Token{};
    return out;
}

TQREvResult err(const QString &text) { return TQREvResult::Error(text); }

bool isKeyword(const Token &t, const char *word)
{
    return t.Kind == Tok::Name && t.Text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

double dateNow() { return kw::TDateTime::now().value(); }

QString asText(const TQREvResult &v)
{
    if (v.Kind == TQREvResultType::resBool)
        return v.BooResult ? QStringLiteral("True") : QStringLiteral("False");
    return v.Text();
}

bool toNumber(const TQREvResult &v, double &out)
{
    if (v.IsNumber() || v.Kind == TQREvResultType::resBool) {
        out = v.AsFloat();
        return true;
    }
    if (v.Kind == TQREvResultType::resString) {
        if (v.StrResult.trimmed().isEmpty()) {
            out = 0;
            return true;
        }
        return kw::tryStrToFloat(v.StrResult.trimmed(), out);
    }
    return false;
}

TQREvResult number(double d)
{
    if (std::abs(d) < 9.0e15 && d == std::floor(d))
        return TQREvResult::Int(qint64(d));
    return TQREvResult::Float(d);
}

bool truth(const TQREvResult &v)
{
    if (v.Kind == TQREvResultType::resBool)
        return v.BooResult;
    if (v.IsNumber())
        return v.AsFloat() != 0;
    return false;
}

}  // namespace

struct TFR3Expression::Node
{
    enum Kind { Const, Field, Name, Unary, Binary, Call } kind = Const;
    TQREvResult value;
    QString a, b;  // data set and field; a name; an operator or a function
    std::vector<std::unique_ptr<Node>> args;
    // Aggregates: the band and the running values.
    QString band;
    double sum = 0, minV = 0, maxV = 0;
    qint64 count = 0;
    bool isAggregate = false;

    TQREvResult eval(const TFR3Context &ctx);
    TQREvResult call(const TFR3Context &ctx);
    TQREvResult binary(const TQREvResult &l, const TQREvResult &r) const;
    void walk(const std::function<void(Node &)> &f)
    {
        f(*this);
        for (auto &n : args)
            n->walk(f);
    }
};

namespace {

class Parser
{
public:
    explicit Parser(QList<Token> tokens) : t_(std::move(tokens)) {}
    QString error;

    std::unique_ptr<TFR3Expression::Node> parse()
    {
        auto n = relation();
        if (!n)
            return nullptr;
        if (t_[pos_].Kind != Tok::End)
            return fail(QStringLiteral("Лишний текст в выражении"));
        return n;
    }

private:
    using NodeP = std::unique_ptr<TFR3Expression::Node>;
    QList<Token> t_;
    int pos_ = 0;
    int depth_ = 0;

    NodeP fail(const QString &text)
    {
        if (error.isEmpty())
            error = text;
        return nullptr;
    }
    const Token &peek() const { return t_[pos_]; }
    bool isOp(const char *op) const { return peek().Kind == Tok::Op && peek().Text == QLatin1String(op); }

    NodeP makeBinary(const QString &op, NodeP l, NodeP r)
    {
        auto n = std::make_unique<TFR3Expression::Node>();
        n->kind = TFR3Expression::Node::Binary;
        n->a = op;
        n->args.push_back(std::move(l));
        n->args.push_back(std::move(r));
        return n;
    }

    NodeP relation()
    {
        if (++depth_ > 200)
            return fail(QStringLiteral("Выражение слишком глубоко вложено"));
        auto l = additive();
        while (l && peek().Kind == Tok::Op && QStringList{"=", "<>", "<", ">", "<=", ">="}.contains(peek().Text)) {
            const QString op = t_[pos_++].Text;
            auto r = additive();
            if (!r)
                return nullptr;
            l = makeBinary(op, std::move(l), std::move(r));
        }
        --depth_;
        return l;
    }
    NodeP additive()
    {
        auto l = multiplicative();
        while (l && (isOp("+") || isOp("-") || isKeyword(peek(), "or") || isKeyword(peek(), "xor"))) {
            const QString op = t_[pos_++].Text.toLower();
            auto r = multiplicative();
            if (!r)
                return nullptr;
            l = makeBinary(op, std::move(l), std::move(r));
        }
        return l;
    }
    NodeP multiplicative()
    {
        auto l = unary();
        while (l && (isOp("*") || isOp("/") || isKeyword(peek(), "div") || isKeyword(peek(), "mod") ||
                     isKeyword(peek(), "and"))) {
            const QString op = t_[pos_++].Text.toLower();
            auto r = unary();
            if (!r)
                return nullptr;
            l = makeBinary(op, std::move(l), std::move(r));
        }
        return l;
    }
    NodeP unary()
    {
        if (isOp("-") || isKeyword(peek(), "not") || isOp("+")) {
            const QString op = t_[pos_++].Text.toLower();
            if (++depth_ > 200)
                return fail(QStringLiteral("Выражение слишком глубоко вложено"));
            auto arg = unary();
            --depth_;
            if (!arg)
                return nullptr;
            if (op == QLatin1String("+"))
                return arg;
            auto n = std::make_unique<TFR3Expression::Node>();
            n->kind = TFR3Expression::Node::Unary;
            n->a = op;
            n->args.push_back(std::move(arg));
            return n;
        }
        return primary();
    }
    NodeP primary()
    {
        const Token t = peek();
        auto n = std::make_unique<TFR3Expression::Node>();
        switch (t.Kind) {
        case Tok::Num:
            ++pos_;
            n->value = t.IsInt ? TQREvResult::Int(qint64(t.Number)) : TQREvResult::Float(t.Number);
            return n;
        case Tok::Str:
            ++pos_;
            n->value = TQREvResult::Str(t.Text);
            return n;
        case Tok::Field:
            ++pos_;
            n->kind = TFR3Expression::Node::Field;
            n->a = t.Text;
            n->b = t.Field;
            return n;
        case Tok::LParen: {
            ++pos_;
            auto inner = relation();
            if (!inner)
                return nullptr;
            if (peek().Kind != Tok::RParen)
                return fail(QStringLiteral("Ожидается «)»"));
            ++pos_;
            return inner;
        }
        case Tok::Name: {
            ++pos_;
            if (isKeyword(t, "true") || isKeyword(t, "false")) {
                n->value = TQREvResult::Bool(isKeyword(t, "true"));
                return n;
            }
            if (peek().Kind == Tok::LParen) {
                ++pos_;
                n->kind = TFR3Expression::Node::Call;
                n->a = t.Text.toUpper();
                if (peek().Kind != Tok::RParen) {
                    for (;;) {
                        // The band argument of an aggregate is a name, not a value.
                        auto arg = relation();
                        if (!arg)
                            return nullptr;
                        n->args.push_back(std::move(arg));
                        if (peek().Kind == Tok::Comma) {
                            ++pos_;
                            continue;
                        }
                        break;
                    }
                }
                if (peek().Kind != Tok::RParen)
                    return fail(QStringLiteral("Ожидается «)» после аргументов %1").arg(t.Text));
                ++pos_;
                static const QStringList aggregates{"SUM", "AVG", "MIN", "MAX", "COUNT"};
                if (aggregates.contains(n->a)) {
                    n->isAggregate = true;
                    if (n->a == QLatin1String("COUNT")) {
                        // COUNT(band)
                        if (n->args.size() == 1 && n->args[0]->kind == TFR3Expression::Node::Name) {
                            n->band = n->args[0]->a.toLower();
                            n->args.clear();
                        }
                    } else if (n->args.size() >= 2 && n->args[1]->kind == TFR3Expression::Node::Name) {
                        n->band = n->args[1]->a.toLower();
                        n->args.resize(1);
                    }
                    if ((n->a == QLatin1String("COUNT") && !n->args.empty()) ||
                        (n->a != QLatin1String("COUNT") && n->args.size() != 1))
                        return fail(QStringLiteral("Неверные аргументы %1").arg(t.Text));
                }
                return n;
            }
            n->kind = TFR3Expression::Node::Name;
            n->a = t.Text;
            return n;
        }
        case Tok::End:
            return fail(QStringLiteral("Выражение не закончено"));
        default:
            return fail(QStringLiteral("Неожиданный символ «%1» в выражении").arg(t.Text));
        }
    }
};

}  // namespace

TQREvResult TFR3Expression::Node::binary(const TQREvResult &l, const TQREvResult &r) const
{
    if (l.IsError())
        return l;
    if (r.IsError())
        return r;
    const QString &op = a;
    if (op == QLatin1String("and") || op == QLatin1String("or") || op == QLatin1String("xor")) {
        if (l.Kind == TQREvResultType::resInt && r.Kind == TQREvResultType::resInt) {
            if (op == QLatin1String("and"))
                return TQREvResult::Int(l.IntResult & r.IntResult);
            if (op == QLatin1String("or"))
                return TQREvResult::Int(l.IntResult | r.IntResult);
            return TQREvResult::Int(l.IntResult ^ r.IntResult);
        }
        const bool x = truth(l), y = truth(r);
        if (op == QLatin1String("and"))
            return TQREvResult::Bool(x && y);
        if (op == QLatin1String("or"))
            return TQREvResult::Bool(x || y);
        return TQREvResult::Bool(x != y);
    }
    const bool strings = l.Kind == TQREvResultType::resString || r.Kind == TQREvResultType::resString;
    if (op == QLatin1String("+") && strings)
        return TQREvResult::Str(asText(l) + asText(r));
    if (QStringList{"=", "<>", "<", ">", "<=", ">="}.contains(op)) {
        int c = 0;
        double x = 0, y = 0;
        if (!strings || (l.IsNumber() && toNumber(r, y)) || (r.IsNumber() && toNumber(l, x))) {
            toNumber(l, x);
            toNumber(r, y);
            c = x < y ? -1 : (x > y ? 1 : 0);
        } else {
            c = QString::compare(asText(l), asText(r));
        }
        if (op == QLatin1String("="))
            return TQREvResult::Bool(c == 0);
        if (op == QLatin1String("<>"))
            return TQREvResult::Bool(c != 0);
        if (op == QLatin1String("<"))
            return TQREvResult::Bool(c < 0);
        if (op == QLatin1String(">"))
            return TQREvResult::Bool(c > 0);
        if (op == QLatin1String("<="))
            return TQREvResult::Bool(c <= 0);
        return TQREvResult::Bool(c >= 0);
    }
    double x = 0, y = 0;
    if (!toNumber(l, x) || !toNumber(r, y))
        return err(QStringLiteral("Операция «%1» требует чисел").arg(op));
    const bool ints = l.Kind != TQREvResultType::resDouble && r.Kind != TQREvResultType::resDouble &&
                      x == std::floor(x) && y == std::floor(y);
    // A date moved by a number of days stays a date.
    if ((op == QLatin1String("+") || op == QLatin1String("-")) && l.IsDate != r.IsDate)
        return TQREvResult::Date(op == QLatin1String("+") ? x + y : x - y);
    if (op == QLatin1String("+"))
        return ints ? number(x + y) : TQREvResult::Float(x + y);
    if (op == QLatin1String("-"))
        return ints ? number(x - y) : TQREvResult::Float(x - y);
    if (op == QLatin1String("*"))
        return ints ? number(x * y) : TQREvResult::Float(x * y);
    if (y == 0)
        return err(QStringLiteral("Деление на ноль"));
    if (op == QLatin1String("/"))
        return TQREvResult::Float(x / y);
    if (op == QLatin1String("div"))
        return TQREvResult::Int(qint64(std::trunc(x / y)));
    return TQREvResult::Int(qint64(x) % qint64(y));  // mod
}

TQREvResult TFR3Expression::Node::eval(const TFR3Context &ctx)
{
    switch (kind) {
    case Const:
        return value;
    case Field: {
        TQREvResult out;
        if (ctx.Field && ctx.Field(a, b, out))
            return out;
        return err(QStringLiteral("Поле %1.\"%2\" не найдено").arg(a, b));
    }
    case Name: {
        const QString up = a.toUpper();
        if (up == QLatin1String("PAGE#") || up == QLatin1String("PAGE"))
            return TQREvResult::Int(ctx.Page);
        if (up == QLatin1String("TOTALPAGES#"))
            return TQREvResult::Int(ctx.TotalPages);
        if (up == QLatin1String("LINE#"))
            return TQREvResult::Int(ctx.Line);
        TQREvResult out;
        if (ctx.Variable && ctx.Variable(a, out))
            return out;
        if (up == QLatin1String("DATE"))
            return TQREvResult::Date(std::floor(dateNow()));
        if (up == QLatin1String("TIME")) {
            TQREvResult t = TQREvResult::Date(dateNow() - std::floor(dateNow()));
            return t;
        }
        if (up == QLatin1String("NOW"))
            return TQREvResult::Date(dateNow());
        return err(QStringLiteral("Неизвестное имя: %1").arg(a));
    }
    case Unary: {
        const TQREvResult v = args[0]->eval(ctx);
        if (v.IsError())
            return v;
        if (a == QLatin1String("not")) {
            if (v.Kind == TQREvResultType::resInt)
                return TQREvResult::Int(~v.IntResult);
            return TQREvResult::Bool(!truth(v));
        }
        double x = 0;
        if (!toNumber(v, x))
            return err(QStringLiteral("Операция «-» требует числа"));
        return v.Kind == TQREvResultType::resDouble ? TQREvResult::Float(-x) : number(-x);
    }
    case Binary:
        return binary(args[0]->eval(ctx), args[1]->eval(ctx));
    case Call:
        return call(ctx);
    }
    return err(QString());
}

TQREvResult TFR3Expression::Node::call(const TFR3Context &ctx)
{
    if (isAggregate) {
        if (a == QLatin1String("SUM"))
            return number(sum);
        if (a == QLatin1String("COUNT"))
            return TQREvResult::Int(count);
        if (a == QLatin1String("AVG"))
            return count ? TQREvResult::Float(sum / double(count)) : TQREvResult::Int(0);
        if (a == QLatin1String("MIN"))
            return count ? number(minV) : TQREvResult::Int(0);
        return count ? number(maxV) : TQREvResult::Int(0);
    }
    const QString wrong = QStringLiteral("Неверные аргументы %1").arg(a);
    if (a == QLatin1String("IIF")) {
        if (args.size() != 3)
            return err(wrong);
        const TQREvResult c = args[0]->eval(ctx);
        if (c.IsError())
            return c;
        return truth(c) ? args[1]->eval(ctx) : args[2]->eval(ctx);
    }
    QList<TQREvResult> v;
    for (auto &n : args) {
        v << n->eval(ctx);
        if (v.last().IsError())
            return v.last();
    }
    auto num = [&](int i, double &out) { return i < v.size() && toNumber(v[i], out); };
    auto str = [&](int i) { return i < v.size() ? asText(v[i]) : QString(); };
    auto argc = [&](int n) { return v.size() == n; };
    double x = 0, y = 0;
    if (a == QLatin1String("FORMATFLOAT") && argc(2) && num(1, x))
        return TQREvResult::Str(kw::formatFloat(str(0), x));
    if (a == QLatin1String("FORMATDATETIME") && argc(2) && num(1, x))
        return TQREvResult::Str(kw::formatDateTime(str(0), kw::TDateTime(x)));
    if (a == QLatin1String("DATETOSTR") && argc(1) && num(0, x))
        return TQREvResult::Str(kw::dateToStr(kw::TDateTime(x)));
    if (a == QLatin1String("COPY") && argc(3) && num(1, x) && num(2, y)) {
        const QString s = str(0);
        const int from = std::max(1, int(x));
        return TQREvResult::Str(y <= 0 ? QString() : s.mid(from - 1, int(y)));
    }
    if (a == QLatin1String("POS") && argc(2))
        return TQREvResult::Int(str(1).indexOf(str(0)) + 1);
    if (a == QLatin1String("LENGTH") && argc(1))
        return TQREvResult::Int(str(0).size());
    if (a == QLatin1String("UPPERCASE") && argc(1))
        return TQREvResult::Str(str(0).toUpper());
    if (a == QLatin1String("LOWERCASE") && argc(1))
        return TQREvResult::Str(str(0).toLower());
    if (a == QLatin1String("TRIM") && argc(1))
        return TQREvResult::Str(str(0).trimmed());
    if (a == QLatin1String("INTTOSTR") && argc(1) && num(0, x))
        return TQREvResult::Str(kw::intToStr(qint64(x)));
    if (a == QLatin1String("FLOATTOSTR") && argc(1) && num(0, x))
        return TQREvResult::Str(kw::floatToStr(x));
    if (a == QLatin1String("STRTOINT") && argc(1)) {
        qint64 n = 0;
        if (!kw::tryStrToInt64(str(0).trimmed(), n))
            return err(QStringLiteral("«%1» не является целым числом").arg(str(0)));
        return TQREvResult::Int(n);
    }
    if (a == QLatin1String("STRTOFLOAT") && argc(1)) {
        if (!kw::tryStrToFloat(str(0).trimmed(), x))
            return err(QStringLiteral("«%1» не является числом").arg(str(0)));
        return TQREvResult::Float(x);
    }
    if (a == QLatin1String("ROUND") && argc(1) && num(0, x))
        return TQREvResult::Int(qint64(std::llround(x)));
    if (a == QLatin1String("INT") && argc(1) && num(0, x))
        return TQREvResult::Float(std::trunc(x));
    if (a == QLatin1String("FRAC") && argc(1) && num(0, x))
        return TQREvResult::Float(x - std::trunc(x));
    if (a == QLatin1String("ABS") && argc(1) && num(0, x))
        return v[0].Kind == TQREvResultType::resDouble ? TQREvResult::Float(std::abs(x)) : number(std::abs(x));
    if (a == QLatin1String("DATE") && argc(0))
        return TQREvResult::Date(std::floor(dateNow()));
    if (a == QLatin1String("TIME") && argc(0))
        return TQREvResult::Date(dateNow() - std::floor(dateNow()));
    static const QStringList known{"FORMATFLOAT", "FORMATDATETIME", "DATETOSTR", "COPY",      "POS",
                                   "LENGTH",      "UPPERCASE",      "LOWERCASE", "TRIM",      "INTTOSTR",
                                   "FLOATTOSTR",  "STRTOINT",       "STRTOFLOAT", "ROUND",    "INT",
                                   "FRAC",        "ABS",            "DATE",      "TIME"};
    if (known.contains(a))
        return err(wrong);
    return err(QStringLiteral("Неизвестная функция: %1").arg(a));
}

TFR3Expression::TFR3Expression() = default;
TFR3Expression::~TFR3Expression() = default;

bool TFR3Expression::Parse(const QString &text)
{
    root_.reset();
    ok_ = false;
    if (text.size() > 65536) {
        error_ = err(QStringLiteral("Выражение слишком длинное"));
        return false;
    }
    QString error;
    QList<Token> tokens = tokenize(text, error);
    if (!error.isEmpty()) {
        error_ = err(error);
        return false;
    }
    Parser p(std::move(tokens));
    root_ = p.parse();
    if (!root_) {
        error_ = err(p.error.isEmpty() ? QStringLiteral("Ошибка в выражении") : p.error);
        return false;
    }
    ok_ = true;
    return true;
}

TQREvResult TFR3Expression::Value(const TFR3Context &context)
{
    if (!ok_)
        return error_;
    return root_->eval(context);
}

bool TFR3Expression::UsesTotalPages() const
{
    bool uses = false;
    if (root_)
        root_->walk([&](Node &n) {
            if (n.kind == Node::Name && n.a.compare(QLatin1String("TotalPages#"), Qt::CaseInsensitive) == 0)
                uses = true;
        });
    return uses;
}

bool TFR3Expression::HasAggregates() const
{
    bool has = false;
    if (root_)
        root_->walk([&](Node &n) { has = has || n.isAggregate; });
    return has;
}

QStringList TFR3Expression::AggregateBands() const
{
    QStringList out;
    if (root_)
        root_->walk([&](Node &n) {
            if (n.isAggregate && !out.contains(n.band))
                out << n.band;
        });
    return out;
}

void TFR3Expression::Accumulate(const QString &band, const TFR3Context &context)
{
    if (!root_)
        return;
    root_->walk([&](Node &n) {
        if (!n.isAggregate || n.band != band)
            return;
        if (n.a == QLatin1String("COUNT")) {
            ++n.count;
            return;
        }
        const TQREvResult v = n.args[0]->eval(context);
        double x = 0;
        if (v.IsError() || v.IsNull || !toNumber(v, x))
            return;
        if (n.count == 0) {
            n.minV = n.maxV = x;
        } else {
            n.minV = std::min(n.minV, x);
            n.maxV = std::max(n.maxV, x);
        }
        n.sum += x;
        ++n.count;
    });
}

void TFR3Expression::ResetAggregates()
{
    if (root_)
        root_->walk([](Node &n) {
            n.sum = n.minV = n.maxV = 0;
            n.count = 0;
        });
}

TQREvResult TFR3Expression::Evaluate(const QString &text, const TFR3Context &context)
{
    TFR3Expression e;
    e.Parse(text);
    return e.Value(context);
}

QList<TFR3TextPart> SplitFR3Text(const QString &text)
{
    QList<TFR3TextPart> out;
    QString plain;
    int i = 0;
    while (i < text.size()) {
        if (text[i] != u'[') {
            plain += text[i++];
            continue;
        }
        // The matching bracket: nested brackets and quoted strings skipped.
        int depth = 0;
        int j = i;
        bool inString = false;
        for (; j < text.size(); ++j) {
            const QChar c = text[j];
            if (c == u'\'')
                inString = !inString;
            else if (!inString && c == u'[')
                ++depth;
            else if (!inString && c == u']' && --depth == 0)
                break;
        }
        if (j >= text.size()) {
            plain += text.mid(i);
            break;
        }
        if (!plain.isEmpty())
            out << TFR3TextPart{false, plain};
        plain.clear();
        out << TFR3TextPart{true, text.mid(i + 1, j - i - 1)};
        i = j + 1;
    }
    if (!plain.isEmpty())
        out << TFR3TextPart{false, plain};
    return out;
}
