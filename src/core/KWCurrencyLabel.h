/*
 * Holds two figures: FValue, which is displayed, and CashValue, a sum that AddCashValue builds
 * without redrawing. SetValue makes both equal, so a flush shows the sum, while a direct change of
 * the value drops whatever was pending.
 */
#pragma once
// A label that shows a money value and adds values up.

#include "platform/rtl/FormatSettings.h"

#include <QLabel>
#include <functional>
#include <optional>

enum TFrameStyle { fsLowered = 0, fsRaised = 1 };

class TKWCurrencyLabel : public QLabel
{
    Q_OBJECT
public:
    explicit TKWCurrencyLabel(QWidget *parent = nullptr);

    double Value() const { return FValue; }
    void SetValue(double value);
    bool Currency() const { return FCurrency; }
    void SetCurrency(bool value);
    QString DisplayFormat() const { return FDisplayFormat; }
    // Shows with the next change of the value.
    void SetDisplayFormat(const QString &value) { FDisplayFormat = value; }
    bool Is3D = false;
    TFrameStyle FrameStyle = fsLowered;
    qint64 ID = 0;
    QString StringTag;
    // Value when enabled, else 0.
    double EnabledValue() const { return isEnabled() ? FValue : 0.0; }

    std::function<void(TKWCurrencyLabel *)> OnChangeValue;
    std::function<void(TKWCurrencyLabel *)> OnChangeEnabled;
    std::function<void(TKWCurrencyLabel *)> OnMouseEnter;
    std::function<void(TKWCurrencyLabel *)> OnMouseLeave;

    void AddVAlue(double pValue) { SetValue(FValue + pValue); }
    void Clear() { SetValue(0); }
    // With 10 shown, adding 5 and then 2.5 leaves 10 on screen and 17.5 in CashValue;
    // FlushCashValue then shows 17.5 and calls OnChangeValue once.
    void AddCashValue(double pValue) { CashValue += pValue; }
    void FlushCashValue() { SetValue(CashValue); }
    // The sum restarts from 0, not from the shown value, so a flush straight after this shows 0.
    void ClearCashValue() { CashValue = 0; }
    double GetCashValue() const { return CashValue; }

    // Number settings of this label (the program's settings unless given).
    void SetFormatSettings(const kw::FormatSettings &settings);

protected:
    void changeEvent(QEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    double CashValue = 0;

private:
    void UpdateCaption();
    const kw::FormatSettings &settings() const;
    double FValue = 0;
    bool FCurrency = true;
    QString FDisplayFormat;
    // While empty, the global settings are looked up at each redraw; once set, the label uses its
    // own copy.
    std::optional<kw::FormatSettings> settings_;
};
