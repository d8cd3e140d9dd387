#pragma once
// The string prompt; it also takes a bar-code scan while it is active.

#include "core/QueryDateUnit.h"

#include <functional>

class QComboBox;

class TQueryStringForm : public kw::detail::QueryDialogBase
{
    Q_OBJECT
public:
    explicit TQueryStringForm(QWidget *parent = nullptr);
    QComboBox *EditValue = nullptr;
    QPushButton *Button1 = nullptr;  // "Принять"

    bool CheckNotEmptyValue() const { return FCheckNotEmptyVAlue; }
    void SetCheckNotEmptyValue(bool value) { FCheckNotEmptyVAlue = value; }

    // A scanned code replaces the text and is consumed (code is emptied).
    void ReceiveBarCode(QString &code);

    // Called for every new form, so the scanner driver can attach its receiver.
    static void SetCreateHook(std::function<void(TQueryStringForm *)> hook);

private:
    void Button1Click();
    bool FCheckNotEmptyVAlue = false;
};

bool QueryString(QString &pValue, const QString &pCaption = QString(), bool pCheckNotEmptyValue = false);
