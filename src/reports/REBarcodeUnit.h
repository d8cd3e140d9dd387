#pragma once
// The printable bar code of layouts: its code (and an add-on code) are
// expressions of the report, evaluated per printed record. UPC and EAN codes are
// fitted to their length (cut, padded with zeros behind or, with NullsBefore, in
// front) and get their check digit when CheckFormat is set. A value that fails
// prints the code "0"; a code the symbology cannot draw prints nothing.

#include "platform/printing/QRBarcodePainter.h"
#include "platform/printing/QRControls.h"

#include <memory>

class TQREvaluator;
struct TQREvResult;

class TREBarcode : public TQRPrintable
{
    Q_OBJECT
public:
    explicit TREBarcode(QObject *Owner = nullptr);
    ~TREBarcode() override;

    // Color (of TQRControl) is the background.
    TColor BarColor = clBlack;
    TQRBarcodeType BarCodeType = TQRBarcodeType::bcCode128;
    bool AddCheckChar = false;
    bool BearerBars = false;
    bool ShowCode = true;
    bool ShowGuardChars = true;  // kept in layouts; the symbol draws no guard characters
    bool TallGuardbars = true;
    double BarToSpaceRatio = 1;  // kept in layouts; the symbol stretches over the element
    double BarWidth = 12;        // kept in layouts; the symbol stretches over the element
    TQRCode128Subset Code128Subset = TQRCode128Subset::csCodeB;
    QString Value = QStringLiteral("123");
    QString SupplementalValue = QStringLiteral("1");
    bool CheckFormat = true;
    bool NullsBefore() const { return nullsBefore_; }
    // True also sets CheckFormat.
    void SetNullsBefore(bool value);

    // The code and add-on the editor shows until a report prints.
    QString Code = QStringLiteral("123");
    QString Supplement = QStringLiteral("1");

    // The code text fitted as CheckFormat says (used by Print; public for tests).
    QString FittedCode(const QString &text) const;
    // The text of an expression's value as the element prints it: integers in
    // decimal, floats rounded to the even neighbour, strings as they are; empty
    // for another kind (ok false).
    static QString CodeText(const TQREvResult &value, bool *ok);
    // What the inner bar code draws now.
    TQRBarcodeOptions Options() const;
    // Copies every property from another element (the dialog's preview).
    void Assign(const TREBarcode &other);

    void Prepare() override;
    void Unprepare() override;
    void Print(double OfsX, double OfsY) override;
    void QRNotification(QObject *Sender, TQRNotifyOperation Operation) override;
    void PaintEditor(QPainter &painter, const QRect &rect) override;
    QString DesignText() const override;

private:
    // Evaluates the two expressions into Code and Supplement.
    void evaluate();
    bool nullsBefore_ = false;
    std::unique_ptr<TQREvaluator> valueEvaluator_;
    std::unique_ptr<TQREvaluator> supplementEvaluator_;
    QObject *master_ = nullptr;
};
