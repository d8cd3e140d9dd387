// The EAN-13 bar-code font text and its expression function.

#include "reports/Codage_CB_implUnit.h"

#include "core/kwStringUtils.h"
#include "platform/printing/QRExpression.h"
#include "platform/rtl/Format.h"

#include <exception>

namespace {

// The sets of digits 2 to 7 for each leading digit (A odd parity, B even parity).
constexpr const char *EanLeftParity[10] = {"AAAAAA", "AABABB", "AABBAB", "AABBBA", "ABAABB",
                                           "ABBAAB", "ABBBAA", "ABABAB", "ABABBA", "ABBABA"};

// Adapts GZCodeEAN13_A to the expression evaluator; a failure comes back as an error result, so no
// std::exception leaves Calculate.
class TkwCodage_CB_Function : public TQREvElement
{
public:
    TQREvResult Calculate(const QList<TQREvResult> &args) override
    {
        if (args.size() != 1)
            return TQREvResult::Error(QRWrongArguments(QStringLiteral("GZCodeEAN13_A")));
        try {
            const TQREvResult &a = args.front();
            QString text;
            switch (a.Kind) {
            // A number has lost its leading zeros by now; the padding in GZCodeEAN13_A puts them
            // back.
            case TQREvResultType::resInt:
                text = kw::intToStr(a.IntResult);
                break;
            case TQREvResultType::resDouble:
                text = kw::floatToStr(a.DblResult);
                break;
            default:
                text = a.StrResult;
                break;
            }
            return TQREvResult::Str(GZCodeEAN13_A(text));
        } catch (const std::exception &e) {
            return TQREvResult::Error(QStringLiteral("ERROR :") + QString::fromUtf8(e.what()));
        }
    }
};

}  // namespace

QString EncodeEAN13FontText(const QString &T)
{
    if (T.size() != 12)
        return QString();
    // Digits are checked before encoding because the first one indexes the ten-row parity table
    // and the others are added to letter codes.
    for (QChar c : T)
        if (c < u'0' || c > u'9')
            return QString();
    const QString withCheck = BarcodeAdd13(T);
    if (withCheck.size() != 13)
        return QString();
    auto digit = [&](int i) { return int(withCheck[i].unicode() - u'0'); };
    const int first = digit(0);
    QString out;
    out.reserve(15);
    out += withCheck[0];
    // For 460000000000 the leading 4 picks ABAABB, so the 6 becomes G (A + 6) and the five zeros
    // become K, A, A, K, K.
    for (int i = 1; i <= 6; ++i)
        out += QChar(char16_t((EanLeftParity[first][i - 1] == 'A' ? u'A' : u'K') + digit(i)));
    out += u'*';
    for (int i = 7; i <= 12; ++i)
        out += QChar(char16_t(u'a' + digit(i)));
    out += u'+';
    return out;
}

QString GZCodeEAN13_A(const QString &S)
{
    // A 13-digit code loses its own check digit here and gets the one BarcodeAdd13 works out;
    // "123" becomes "000000000123". A character that is no digit makes the result empty.
    QString t = S.left(12);
    if (t.size() < 12)
        t = QString(12 - t.size(), u'0') + t;
    return EncodeEAN13FontText(t);
}

void RegisterBarcodeTextFunction()
{
    RegisterQRFunction<TkwCodage_CB_Function>(
        QStringLiteral("GZCODEEAN13_A"), QStringLiteral("GZCodeEAN13_A(<Barcode>)|Returns Code String for barcode Code EAN13"),
        QStringLiteral("String"), QStringLiteral("7S"));
}
