// The printable bar code of layouts.

#include "reports/REBarcodeUnit.h"

#include "core/kwStringUtils.h"
#include "platform/printing/QRExpression.h"
#include "platform/printing/QRPrinter.h"
#include "platform/printing/QuickRep.h"
#include "platform/rtl/Format.h"

#include <QPainter>
#include <QRect>

#include <cmath>

namespace {

// The data length of UPC and EAN codes (without the check digit); 0 for others.
int rebDataLength(TQRBarcodeType type)
{
    switch (type) {
    case TQRBarcodeType::bcUPC_A:
        return 11;
    case TQRBarcodeType::bcUPC_E:
        return 6;
    case TQRBarcodeType::bcEAN_8:
        return 7;
    case TQRBarcodeType::bcEAN_13:
        return 12;
    default:
        return 0;
    }
}

// A floating-point value rounded to the nearest integer, halves to the even one.
QString rebRoundedHalfEven(double v)
{
    // Follows the current rounding mode, by default to the even neighbour: 2.5 gives 2 and 3.5
    // gives 4.
    const double r = std::nearbyint(v);
    // Infinity, NaN and values near or past the qint64 limit cannot be converted to an integer, so
    // they are formatted as floats.
    if (!std::isfinite(r) || std::fabs(r) > 9.2e18)
        return kw::floatToStr(r);
    return kw::intToStr(qint64(r));
}

}  // namespace

TREBarcode::TREBarcode(QObject *Owner) : TQRPrintable(Owner)
{
    bounds_ = QRectF(0, 0, QRPixelsToMM(150, 100), QRPixelsToMM(50, 100));
}

// Defined here because the header merely declares TQREvaluator, and the unique_ptr members need
// the full type to delete it.
TREBarcode::~TREBarcode() = default;

void TREBarcode::SetNullsBefore(bool value)
{
    // FittedCode pads nothing while CheckFormat is off, so switching this on brings CheckFormat
    // with it. Switching it off leaves CheckFormat as it is.
    nullsBefore_ = value;
    if (value)
        CheckFormat = true;
}

QString TREBarcode::CodeText(const TQREvResult &v, bool *ok)
{
    *ok = true;
    switch (v.Kind) {
    case TQREvResultType::resInt:
        return kw::intToStr(v.IntResult);
    case TQREvResultType::resDouble:
        return rebRoundedHalfEven(v.DblResult);
    case TQREvResultType::resString:
        return v.StrResult;
    default:
        *ok = false;
        return QString();
    }
}

QString TREBarcode::FittedCode(const QString &text) const
{
    const int length = rebDataLength(BarCodeType);
    if (!CheckFormat || length == 0)
        return text;
    // A code typed with its check digit loses it here and gets a computed one below. Short data is
    // filled up: for EAN-13 "4601234" becomes "460123400000", or "000004601234" with zeros in
    // front.
    QString s = text.left(length);
    if (s.size() < length) {
        const QString zeros(length - s.size(), u'0');
        s = nullsBefore_ ? zeros + s : s + zeros;
    }
    // This type is handed on as its six data digits, without a check digit.
    if (BarCodeType == TQRBarcodeType::bcUPC_E)
        return s;
    if (BarCodeType == TQRBarcodeType::bcEAN_13) {
        // The result counts only when it has all 13 characters; otherwise the twelve data
        // characters go on alone.
        const QString withCheck = BarcodeAdd13(s);
        return withCheck.size() == 13 ? withCheck : s;
    }
    // A null character means that no digit could be computed, and the data stays as it is.
    const QChar check = QRBarcodeCheckDigit(s);
    return check.isNull() ? s : s + check;
}

TQRBarcodeOptions TREBarcode::Options() const
{
    TQRBarcodeOptions o;
    o.Type = BarCodeType;
    o.Code = Code;
    o.Supplement = Supplement;
    o.Subset = Code128Subset;
    o.AddCheckChar = AddCheckChar;
    o.ShowCode = ShowCode;
    o.TallGuardBars = TallGuardbars;
    o.BearerBars = BearerBars;
    o.Color = Color;
    o.BarColor = BarColor;
    o.Font = Font;
    return o;
}

// The shown Code and Supplement, the position and the evaluators stay those of the target.
void TREBarcode::Assign(const TREBarcode &other)
{
    Color = other.Color;
    BarColor = other.BarColor;
    Font = other.Font;
    BarCodeType = other.BarCodeType;
    AddCheckChar = other.AddCheckChar;
    BearerBars = other.BearerBars;
    ShowCode = other.ShowCode;
    ShowGuardChars = other.ShowGuardChars;
    TallGuardbars = other.TallGuardbars;
    BarToSpaceRatio = other.BarToSpaceRatio;
    BarWidth = other.BarWidth;
    Code128Subset = other.Code128Subset;
    Value = other.Value;
    SupplementalValue = other.SupplementalValue;
    CheckFormat = other.CheckFormat;
    // Copied directly, since the setter would switch CheckFormat on even where the other element
    // has it off.
    nullsBefore_ = other.nullsBefore_;
}

void TREBarcode::Prepare()
{
    TQuickRep *report = ParentReport();
    TQRControl *master = QRDataMaster(this);
    master_ = master;
    const QList<TDataSet *> dataSets = QRReportDataSets(report, master);
    valueEvaluator_ = std::make_unique<TQREvaluator>();
    supplementEvaluator_ = std::make_unique<TQREvaluator>();
    // Environment and data sets are set before the expressions are prepared, as these may refer to
    // them.
    for (auto *e : {valueEvaluator_.get(), supplementEvaluator_.get()}) {
        e->SetEnvironment(QRReportEnvironment(report));
        e->SetDataSets(dataSets);
    }
    valueEvaluator_->Prepare(Value);
    supplementEvaluator_->Prepare(SupplementalValue);
    valueEvaluator_->ResetAggregates();
    supplementEvaluator_->ResetAggregates();
    // Row notifications serve the running totals alone, so an element without aggregates does not
    // register.
    if (report && (valueEvaluator_->IsAggregate() || supplementEvaluator_->IsAggregate()))
        report->AddNotifyClient(this);
}

void TREBarcode::Unprepare()
{
    if (TQuickRep *report = ParentReport())
        report->RemoveNotifyClient(this);
    valueEvaluator_.reset();
    supplementEvaluator_.reset();
    master_ = nullptr;
}

void TREBarcode::QRNotification(QObject *Sender, TQRNotifyOperation Operation)
{
    // Only rows of this element's own master count; advances of other data sets would add the same
    // row to the totals again.
    if (Operation != TQRNotifyOperation::qrMasterDataAdvanced || Sender != master_)
        return;
    if (valueEvaluator_)
        valueEvaluator_->UpdateAggregates();
    if (supplementEvaluator_)
        supplementEvaluator_->UpdateAggregates();
}

void TREBarcode::evaluate()
{
    auto valueOf = [this](TQREvaluator *prepared, const QString &expression) {
        // The prepared evaluator carries the running totals, but it fits only as long as the
        // property still holds the expression it was prepared with. Otherwise the text is
        // evaluated afresh.
        if (prepared && prepared->Expression() == expression)
            return prepared->Value();
        TQuickRep *report = ParentReport();
        return TQREvaluator::Evaluate(expression, QRReportEnvironment(report),
                                      QRReportDataSets(report, QRDataMaster(this)));
    };
    QString text;
    const TQREvResult value = valueOf(valueEvaluator_.get(), Value);
    if (value.IsError()) {
        text = QStringLiteral("0");
        Supplement.clear();
    } else {
        bool ok = false;
        text = CodeText(value, &ok);
        if (!ok)
            text = QStringLiteral("1");
    }
    // Trimmed before the fitting, so that blanks do not take the places of digits.
    text = text.trimmed();
    text = FittedCode(text);
    // Catches blank text that was not padded, as with CheckFormat off or a type without fixed
    // length.
    Code = text.trimmed().isEmpty() ? QStringLiteral("0") : text;
    // An empty add-on expression means no add-on code.
    if (SupplementalValue.trimmed().isEmpty()) {
        Supplement.clear();
        return;
    }
    const TQREvResult supplement = valueOf(supplementEvaluator_.get(), SupplementalValue);
    // A failed add-on also replaces the main code, even if that was evaluated well.
    if (supplement.IsError()) {
        Code = QStringLiteral("0");
        Supplement = QStringLiteral("0");
        return;
    }
    bool ok = false;
    const QString s = CodeText(supplement, &ok);
    if (ok)
        Supplement = s;
    else
        Code = QStringLiteral("1");
}

void TREBarcode::Print(double OfsX, double OfsY)
{
    if (!Enabled)
        return;
    TQRPrinter *printer = Printer();
    if (!printer)
        return;
    try {
        // Must come first: Options copies Code and Supplement as this call leaves them.
        evaluate();
        const QRect r = PageRect(OfsX, OfsY);
        QRPrintBarcode(printer->Canvas(), r, Options());
        PrintFrame(r);
    } catch (...) {
        // The record prints without its bar code.
    }
}

// Nothing is evaluated here, so the editor shows the code last set. If that cannot be drawn as a
// symbol, the plain element look takes over.
void TREBarcode::PaintEditor(QPainter &painter, const QRect &rect)
{
    if (!QRPaintBarcode(painter, rect, Options()))
        TQRPrintable::PaintEditor(painter, rect);
}

QString TREBarcode::DesignText() const
{
    return Value;
}
