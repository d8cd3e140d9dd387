// The functions of the layout expression language itself: conditions, texts,
// numbers, the current date and time, and the aggregates.

#include "platform/printing/QRExpression.h"

#include "platform/rtl/DateTime.h"
#include "platform/rtl/Format.h"

#include <cmath>

namespace {

using K = TQREvResultType;

// Checks the arguments against a notation of N (number) and S (string) letters;
// returns the first error argument, WrongArguments, or a result of kind resInt
// when they fit.
class Checked : public TQREvElement
{
protected:
    // The arguments' count and kinds must fit `notation`; an error argument is the result.
    bool check(const QList<TQREvResult> &args, QStringView notation, TQREvResult &out) const
    {
        for (const TQREvResult &a : args)
            if (a.IsError()) {
                out = a;
                return false;
            }
        if (args.size() != notation.size()) {
            out = WrongArguments();
            return false;
        }
        for (qsizetype i = 0; i < args.size(); ++i) {
            const bool fits = notation[i] == u'N' ? args[i].IsNumber() : notation[i] == u'S'
                ? args[i].Kind == K::resString
                : true;
            if (!fits) {
                out = WrongArguments();
                return false;
            }
        }
        return true;
    }
};

class IfFunction : public Checked
{
public:
    int ConditionalArguments() const override { return 1; }
    TQREvResult Calculate(const QList<TQREvResult> &args) override
    {
        if (args.size() != 3)
            return WrongArguments();
        if (args[0].IsError())
            return args[0];
        if (args[0].Kind == K::resBool)
            return args[0].BooResult ? args[1] : args[2];
        if (args[0].IsNumber())
            return args[0].AsFloat() != 0 ? args[1] : args[2];
        return WrongArguments();
    }
};

class StrFunction : public Checked
{
public:
    TQREvResult Calculate(const QList<TQREvResult> &args) override
    {
        TQREvResult r;
        if (!check(args, u"N", r))
            return r;
        TQREvResult v = args[0];
        v.IsDate = false;
        v.IsNull = false;
        return TQREvResult::Str(v.Text());
    }
};

class CaseFunction : public Checked
{
public:
    enum Mode { Upper, Lower, Pretty };
    explicit CaseFunction(Mode mode) : mode_(mode) {}
    TQREvResult Calculate(const QList<TQREvResult> &args) override
    {
        TQREvResult r;
        if (!check(args, u"S", r))
            return r;
        const QString &s = args[0].StrResult;
        switch (mode_) {
        case Upper:
            return TQREvResult::Str(s.toUpper());
        case Lower:
            return TQREvResult::Str(s.toLower());
        case Pretty:
            return TQREvResult::Str(s.left(1).toUpper() + s.mid(1).toLower());
        }
        return r;
    }

private:
    Mode mode_;
};

class CopyFunction : public Checked
{
public:
    TQREvResult Calculate(const QList<TQREvResult> &args) override
    {
        TQREvResult r;
        if (!check(args, u"SNN", r))
            return r;
        const QString &s = args[0].StrResult;
        const double start = std::max(1.0, std::trunc(args[1].AsFloat()));
        const double count = std::trunc(args[2].AsFloat());
        if (count <= 0 || start > double(s.size()))
            return TQREvResult::Str(QString());
        const qsizetype from = qsizetype(start) - 1;
        return TQREvResult::Str(s.mid(from, qsizetype(std::min(count, double(s.size() - from)))));
    }
};

class MathFunction : public Checked
{
public:
    enum Mode { Int, Frac, Sqrt };
    explicit MathFunction(Mode mode) : mode_(mode) {}
    TQREvResult Calculate(const QList<TQREvResult> &args) override
    {
        TQREvResult r;
        if (!check(args, u"N", r))
            return r;
        const double x = args[0].AsFloat();
        switch (mode_) {
        case Int:
            if (args[0].Kind == K::resInt)
                return TQREvResult::Int(args[0].IntResult);
            if (std::abs(x) < 9.2e18)
                return TQREvResult::Int(qint64(std::trunc(x)));
            return TQREvResult::Float(std::trunc(x));
        case Frac:
            return TQREvResult::Float(x - std::trunc(x));
        case Sqrt:
            if (x < 0)
                return WrongArguments();
            return TQREvResult::Float(std::sqrt(x));
        }
        return r;
    }

private:
    Mode mode_;
};

class DivFunction : public Checked
{
public:
    TQREvResult Calculate(const QList<TQREvResult> &args) override
    {
        TQREvResult r;
        if (!check(args, u"NN", r))
            return r;
        if (args[0].Kind == K::resInt && args[1].Kind == K::resInt) {
            if (args[1].IntResult == 0)
                return TQREvResult::Error(QStringLiteral("Деление на ноль"));
            if (args[1].IntResult == -1)
                return TQREvResult::Int(-args[0].IntResult);
            return TQREvResult::Int(args[0].IntResult / args[1].IntResult);
        }
        const double y = std::trunc(args[1].AsFloat());
        if (y == 0)
            return TQREvResult::Error(QStringLiteral("Деление на ноль"));
        const double q = std::trunc(std::trunc(args[0].AsFloat()) / y);
        return std::abs(q) < 9.2e18 ? TQREvResult::Int(qint64(q)) : TQREvResult::Float(q);
    }
};

class NowFunction : public Checked
{
public:
    explicit NowFunction(bool date) : date_(date) {}
    TQREvResult Calculate(const QList<TQREvResult> &args) override
    {
        TQREvResult r;
        if (!check(args, u"", r))
            return r;
        const kw::TDateTime now = kw::TDateTime::now();
        return TQREvResult::Str(date_ ? kw::dateToStr(now) : kw::timeToStr(now));
    }

private:
    bool date_;
};

class FormatNumericFunction : public Checked
{
public:
    TQREvResult Calculate(const QList<TQREvResult> &args) override
    {
        TQREvResult r;
        if (!check(args, u"SN", r))
            return r;
        return TQREvResult::Str(kw::formatFloat(args[0].StrResult, args[1].AsFloat()));
    }
};

class TypeOfFunction : public TQREvElement
{
public:
    TQREvResult Calculate(const QList<TQREvResult> &args) override
    {
        if (args.size() != 1)
            return WrongArguments();
        switch (args[0].Kind) {
        case K::resInt:
            return TQREvResult::Str(QStringLiteral("INTEGER"));
        case K::resDouble:
            return TQREvResult::Str(QStringLiteral("FLOAT"));
        case K::resString:
            return TQREvResult::Str(QStringLiteral("STRING"));
        case K::resBool:
            return TQREvResult::Str(QStringLiteral("BOOLEAN"));
        case K::resError:
            break;
        }
        return TQREvResult::Str(QStringLiteral("ERROR"));
    }
};

// SUM, COUNT, MAX, MIN, AVERAGE: values of each record of the band's data.
class AggregateFunction : public TQREvElement
{
public:
    enum Mode { Sum, Count, Max, Min, Average };
    explicit AggregateFunction(Mode mode) : mode_(mode) {}
    bool IsAggregate() const override { return true; }
    void Reset() override
    {
        count_ = 0;
        intSum_ = 0;
        floatSum_ = 0;
        allInt_ = true;
        extreme_ = TQREvResult();
        error_ = TQREvResult();
    }
    void Aggregate(const QList<TQREvResult> &args) override
    {
        if (error_.IsError() && !error_.StrResult.isEmpty())
            return;
        if (mode_ == Count) {
            ++count_;
            return;
        }
        if (args.size() != 1) {
            error_ = WrongArguments();
            return;
        }
        const TQREvResult &v = args[0];
        if (v.IsError()) {
            error_ = v;
            return;
        }
        if (v.IsNull)
            return;  // a Null is no value: it is neither added nor counted
        if (mode_ == Max || mode_ == Min) {
            if (!v.IsNumber() && v.Kind != K::resString) {
                error_ = WrongArguments();
                return;
            }
            if (count_ == 0 || better(v, extreme_))
                extreme_ = v;
            ++count_;
            return;
        }
        if (!v.IsNumber()) {
            error_ = WrongArguments();
            return;
        }
        ++count_;
        if (allInt_ && v.Kind == K::resInt && !__builtin_add_overflow(intSum_, v.IntResult, &intSum_)) {
            floatSum_ += double(v.IntResult);
            return;
        }
        if (allInt_) {
            allInt_ = false;
            floatSum_ = double(intSum_);
        }
        floatSum_ += v.AsFloat();
    }
    TQREvResult Calculate(const QList<TQREvResult> &) override
    {
        if (error_.IsError() && !error_.StrResult.isEmpty())
            return error_;
        switch (mode_) {
        case Count:
            return TQREvResult::Int(count_);
        case Sum:
            return allInt_ ? TQREvResult::Int(intSum_) : TQREvResult::Float(floatSum_);
        case Average:
            return TQREvResult::Float(count_ ? (allInt_ ? double(intSum_) : floatSum_) / double(count_) : 0.0);
        case Max:
        case Min:
            return count_ ? extreme_ : TQREvResult::Int(0);
        }
        return TQREvResult::Int(0);
    }

private:
    bool better(const TQREvResult &v, const TQREvResult &than) const
    {
        int c = 0;
        if (v.IsNumber() && than.IsNumber())
            c = v.AsFloat() < than.AsFloat() ? -1 : v.AsFloat() > than.AsFloat() ? 1 : 0;
        else
            c = v.Text().compare(than.Text());
        return mode_ == Max ? c > 0 : c < 0;
    }

    Mode mode_;
    qint64 count_ = 0;
    qint64 intSum_ = 0;
    double floatSum_ = 0;
    bool allInt_ = true;
    TQREvResult extreme_;
    TQREvResult error_;
};

template <typename T, typename... A>
TQREvElementFactory make(A... a)
{
    return [a...] { return std::unique_ptr<TQREvElement>(new T(a...)); };
}

}  // namespace

QList<TQRFunctionInfo> QRStandardFunctions()
{
    const QString vendor = QStringLiteral("Kavit");
    auto f = [&](const char *name, const char *description, const char *arguments, TQREvElementFactory factory) {
        return TQRFunctionInfo{QString::fromLatin1(name), QString::fromUtf8(description), vendor,
                               QString::fromLatin1(arguments), std::move(factory)};
    };
    return {
        f("IF", "IF(<Условие>, <Выр1>, <Выр2>)|Выр1, если условие истинно, иначе Выр2", "4NSS", make<IfFunction>()),
        f("STR", "STR(<Число>)|Число в виде строки", "3N", make<StrFunction>()),
        f("UPPER", "UPPER(<Строка>)|Строка заглавными буквами", "3S", make<CaseFunction>(CaseFunction::Upper)),
        f("LOWER", "LOWER(<Строка>)|Строка строчными буквами", "3S", make<CaseFunction>(CaseFunction::Lower)),
        f("PRETTY", "PRETTY(<Строка>)|Первая буква заглавная, остальные строчные", "3S",
          make<CaseFunction>(CaseFunction::Pretty)),
        f("COPY", "COPY(<Строка>, <Начало>, <Длина>)|Часть строки с позиции Начало (от 1)", "3SNN",
          make<CopyFunction>()),
        f("INT", "INT(<Число>)|Целая часть числа", "2N", make<MathFunction>(MathFunction::Int)),
        f("FRAC", "FRAC(<Число>)|Дробная часть числа", "2N", make<MathFunction>(MathFunction::Frac)),
        f("SQRT", "SQRT(<Число>)|Квадратный корень", "2N", make<MathFunction>(MathFunction::Sqrt)),
        f("DIV", "DIV(<Делимое>, <Делитель>)|Целочисленное деление", "2NN", make<DivFunction>()),
        f("DATE", "DATE|Текущая дата", "1", make<NowFunction>(true)),
        f("TIME", "TIME|Текущее время", "1", make<NowFunction>(false)),
        f("FORMATNUMERIC", "FORMATNUMERIC(<Маска>, <Число>)|Число по маске, например '### ##0.00'", "3SN",
          make<FormatNumericFunction>()),
        f("TYPEOF", "TYPEOF(<Выр>)|Тип значения: INTEGER, FLOAT, STRING, BOOLEAN или ERROR", "6N",
          make<TypeOfFunction>()),
        f("SUM", "SUM(<Выр>)|Сумма по записям", "5N", make<AggregateFunction>(AggregateFunction::Sum)),
        f("COUNT", "COUNT|Число записей", "5", make<AggregateFunction>(AggregateFunction::Count)),
        f("MAX", "MAX(<Выр>)|Наибольшее значение", "5N", make<AggregateFunction>(AggregateFunction::Max)),
        f("MIN", "MIN(<Выр>)|Наименьшее значение", "5N", make<AggregateFunction>(AggregateFunction::Min)),
        f("AVERAGE", "AVERAGE(<Выр>)|Среднее значение", "5N", make<AggregateFunction>(AggregateFunction::Average)),
    };
}
