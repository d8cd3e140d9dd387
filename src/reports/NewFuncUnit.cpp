// The program's functions of the layout expression language. None of them
// raises: a failure comes back as an error value with its text.

#include "reports/NewFuncUnit.h"

#include "core/kwStringUtils.h"
#include "platform/printing/QRExpression.h"
#include "platform/rtl/Format.h"

#include <cmath>
#include <exception>

namespace {

QString nfExceptionText(const char *prefix)
{
    try {
        throw;
    } catch (const std::exception &e) {
        return QString::fromLatin1(prefix) + QString::fromUtf8(e.what());
    } catch (...) {
        return QString::fromLatin1(prefix) + QStringLiteral("unknown error");
    }
}

bool nfUsable(const QList<TQREvResult> &args)
{
    return !args.isEmpty() && !args.front().IsError();
}

class TkwRoundFunction : public TQREvElement
{
public:
    TQREvResult Calculate(const QList<TQREvResult> &args) override
    {
        const QString wrong = QRWrongArguments(QStringLiteral("ROUND"));
        if (!nfUsable(args) || (args.size() > 1 && args[1].IsError()))
            return TQREvResult::Error(wrong);
        try {
            qint64 n = 0;
            if (args.size() > 1)
                n = args[1].Kind == TQREvResultType::resInt ? args[1].IntResult : qint64(std::trunc(args[1].AsFloat()));
            if (n < 0 || n > 9)
                return TQREvResult::Error(wrong);
            return TQREvResult::Float(kwRoundHalfAwayFromZero(args[0].AsFloat(), int(n)));
        } catch (...) {
            return TQREvResult::Error(nfExceptionText("ERROR:"));
        }
    }
};

class TkwABSFunction : public TQREvElement
{
public:
    TQREvResult Calculate(const QList<TQREvResult> &args) override
    {
        if (!nfUsable(args))
            return TQREvResult::Error(QRWrongArguments(QStringLiteral("ABS")));
        return TQREvResult::Float(std::fabs(args[0].AsFloat()));
    }
};

class TkwIsNOtNullFunction : public TQREvElement
{
public:
    TQREvResult Calculate(const QList<TQREvResult> &args) override
    {
        if (!nfUsable(args))
            return TQREvResult::Error(QRWrongArguments(QStringLiteral("ISNOTNULL")));
        const TQREvResult &a = args[0];
        const bool notNull = a.Kind == TQREvResultType::resInt ? a.IntResult != 0 : a.AsFloat() != 0;
        return TQREvResult::Int(notNull ? 1 : 0);
    }
};

class TkwEQUALSFunction : public TQREvElement
{
public:
    TQREvResult Calculate(const QList<TQREvResult> &args) override
    {
        try {
            if (args.isEmpty())
                return TQREvResult::Int(1);
            const TQREvResult &a = args[0];
            const bool aInt = a.Kind == TQREvResultType::resInt;
            const double aFloat = aInt ? double(a.IntResult) : a.DblResult;
            for (qsizetype i = 1; i < args.size(); ++i) {
                const TQREvResult &b = args[i];
                bool equal = true;
                if (b.Kind == TQREvResultType::resInt)
                    equal = aInt ? a.IntResult == b.IntResult : aFloat == double(b.IntResult);
                else if (b.Kind == TQREvResultType::resDouble)
                    equal = aFloat == b.DblResult;
                if (!equal)
                    return TQREvResult::Int(0);
            }
            return TQREvResult::Int(1);
        } catch (...) {
            return TQREvResult::Error(nfExceptionText("ERROR:"));
        }
    }
};

class TkwQuotedFunction : public TQREvElement
{
public:
    TQREvResult Calculate(const QList<TQREvResult> &args) override
    {
        if (args.size() != 1)
            return TQREvResult::Error(QRWrongArguments(QStringLiteral("QUOTED")));
        try {
            const TQREvResult &a = args[0];
            QString text;
            switch (a.Kind) {
            case TQREvResultType::resInt:
                text = kw::intToStr(a.IntResult);
                break;
            case TQREvResultType::resDouble:
                text = kw::floatToStr(a.DblResult);
                break;
            case TQREvResultType::resBool:
                text = a.BooResult ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
                break;
            default:
                text = a.StrResult;
                break;
            }
            text.replace(u'\'', QStringLiteral("''"));
            return TQREvResult::Str(u'\'' + text + u'\'');
        } catch (...) {
            return TQREvResult::Error(nfExceptionText("ERROR :"));
        }
    }
};

class TkwFormatDateTimeFunction : public TQREvElement
{
public:
    TQREvResult Calculate(const QList<TQREvResult> &args) override
    {
        if (args.size() < 2 || args.size() > 3)
            return TQREvResult::Error(QRWrongArguments(QStringLiteral("kwFormatDateTime")));
        try {
            const QString nullText = args.size() > 2 ? args[2].Text() : QString();
            return TQREvResult::Str(kwFormatDateTime(args[0].Text(), TDateTime(args[1].AsFloat()), nullText));
        } catch (...) {
            return TQREvResult::Error(nfExceptionText("ERROR :"));
        }
    }
};

}  // namespace

double kwRoundHalfAwayFromZero(double x, int n)
{
    qint32 m = 1;
    for (int k = 0; k < n; ++k)
        m *= 10;
    const long double g = static_cast<long double>(x) * m;
    long double i = std::trunc(g);
    const long double f = g - i;
    if (std::fabs(f) >= 0.5L)
        i += g > 0 ? 1 : -1;
    return double(i / m);
}

void RegisterNewFunctions()
{
    const QString vendor = QStringLiteral("Dovral");
    const QString equalsHelp = QStringLiteral("|=1,если равны, иначе =0");
    RegisterQRFunction<TkwRoundFunction>(QStringLiteral("ROUND"),
                                         QStringLiteral("ROUND(<Exp>[,<n>])|Округление <expr> до <n> -(0-по умолчанию)"),
                                         vendor, QStringLiteral("2NN"));
    RegisterQRFunction<TkwRoundFunction>(QStringLiteral("ОКРУГЛ"),
                                         QStringLiteral("ОКРУГЛ(<Exp>[,<n>])|Округление <expr> до <n> -(0-по умолчанию)"),
                                         vendor, QStringLiteral("2NN"));
    RegisterQRFunction<TkwABSFunction>(QStringLiteral("ABS"), QStringLiteral("ABS(<Exp>)|АБСОЛЮТНОЕ ЗНАЧЕНИЕ <expr>"),
                                       vendor, QStringLiteral("2N"));
    RegisterQRFunction<TkwIsNOtNullFunction>(QStringLiteral("ISNOTNULL"),
                                             QStringLiteral("ISNOTNULL(<Exp>)|=1,если не нуль, иначе =0"), vendor,
                                             QStringLiteral("2N"));
    RegisterQRFunction<TkwIsNOtNullFunction>(QStringLiteral("НЕНУЛЬ"), QStringLiteral("НЕНУЛЬ(<Exp>)|=1,если не нуль, иначе =0"),
                                             vendor, QStringLiteral("2N"));
    RegisterQRFunction<TkwEQUALSFunction>(QStringLiteral("EQUALS"), QStringLiteral("EQUALS(<Exp>,<Exp>[,..])") + equalsHelp,
                                          vendor, QStringLiteral("2NN"));
    RegisterQRFunction<TkwEQUALSFunction>(QStringLiteral("РАВНЫ"), QStringLiteral("РАВНЫ(<Exp>,<Exp>[,..])") + equalsHelp,
                                          vendor, QStringLiteral("2NN"));
    RegisterQRFunction<TkwQuotedFunction>(QStringLiteral("QUOTED"),
                                          QStringLiteral("QUOTED(<EXP>)|Взять <EXP> в кавычки - результат-строка"), vendor,
                                          QStringLiteral("7S"));
    RegisterQRFunction<TkwQuotedFunction>(QStringLiteral("КАВЫЧКИ"),
                                          QStringLiteral("КАВЫЧКИ(<EXP>)|Взять <EXP> в кавычки - результат-строка"), vendor,
                                          QStringLiteral("7S"));
    RegisterQRFunction<TkwFormatDateTimeFunction>(
        QStringLiteral("kwFormatDateTime"),
        QStringLiteral("kwFormatDateTime(<FORMAT>,<VALUE> [,<NULLSTR>]|Форматировать дату/время с контролем нулевого значения"),
        vendor, QStringLiteral("3SNS"));
}
