/*
 * Keeps the label's text in step with its value, enabled state and number settings: the setters
 * here store the new state first and then reach UpdateCaption, which picks the text.
 */
#include "core/KWCurrencyLabel.h"

#include "platform/rtl/Format.h"

#include <QEvent>

TKWCurrencyLabel::TKWCurrencyLabel(QWidget *parent)
    : QLabel(parent)
{
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setTextFormat(Qt::PlainText);
    UpdateCaption();
}

const kw::FormatSettings &TKWCurrencyLabel::settings() const
{
    return settings_ ? *settings_ : kw::FormatSettings::global();
}

void TKWCurrencyLabel::SetFormatSettings(const kw::FormatSettings &s)
{
    settings_ = s;
    UpdateCaption();
}

void TKWCurrencyLabel::SetValue(double value)
{
    // The handler runs when both fields hold the new value but before the text is redrawn, so it
    // can rely on Value() and not yet on text().
    const bool changed = value != FValue;
    FValue = value;
    CashValue = value;
    if (changed && OnChangeValue)
        OnChangeValue(this);
    UpdateCaption();
}

void TKWCurrencyLabel::SetCurrency(bool value)
{
    FCurrency = value;
    // Setting the same value again redraws without calling OnChangeValue, but it also resets
    // CashValue to the shown value.
    SetValue(FValue);
}

void TKWCurrencyLabel::UpdateCaption()
{
    const kw::FormatSettings &fs = settings();
    QString text;
    // The disabled state wins over every format: with a point as separator the text is "-.--".
    if (!isEnabled())
        text = QStringLiteral("-") + fs.decimalSeparator + QStringLiteral("--");
    else if (!FDisplayFormat.isEmpty())
        text = kw::formatFloat(FDisplayFormat, FValue, fs);
    else if (FCurrency)
        text = kw::formatFloat(u",0.00##;;;", FValue, fs);
    else
        text = kw::floatToStr(FValue, fs);
    setText(text);
}

void TKWCurrencyLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        UpdateCaption();
        if (OnChangeEnabled)
            OnChangeEnabled(this);
    }
}

void TKWCurrencyLabel::enterEvent(QEnterEvent *event)
{
    QLabel::enterEvent(event);
    if (OnMouseEnter)
        OnMouseEnter(this);
}

void TKWCurrencyLabel::leaveEvent(QEvent *event)
{
    QLabel::leaveEvent(event);
    if (OnMouseLeave)
        OnMouseLeave(this);
}
