#pragma once

// The currencies book: currencies (VALUTA) with their rates to the national
// currency by date (VALUTA_RATE) as the detail list beside them.

#include "refbooks/kwRefElementUnit.h"
#include "refbooks/tmspravUnit.h"

#include <QDialog>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class TNullableDateEdit;

class TSpravElementValute : public TkwRefElement
{
    Q_OBJECT
public:
    using TkwRefElement::TkwRefElement;
    QString TableName() const override { return QStringLiteral("VALUTA"); }
    QString TableNameDetail() const override { return QStringLiteral("valuta_rate"); }
    QString SQLTextDetail() const override;
    TkwFormClass GetEditFormClass() const override;
    TkwFormClass GetEditFormClassDetail() const override;
    TkwFormClass GetSelectFormClass() const override;
    void OnGetValues(QDialog *Form) override;
    void OnSetValues(QDialog *Form) override;
    void OnGetValuesDetail(QDialog *Form) override;
    void OnSetValuesDetail(QDialog *Form) override;
};

// "Валюта": the currency's names, comment and code.
class TEditValuteForm : public QDialog
{
    Q_OBJECT
public:
    explicit TEditValuteForm(QObject *Owner);
    QLineEdit *EditName = nullptr;
    QLineEdit *EditSmallName = nullptr;
    QPlainTextEdit *EditComment = nullptr;
    QLineEdit *EditID = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnCancel = nullptr;
    // The comment's maximum length (0: none); longer text is cut as it is typed.
    void SetCommentMaxLength(int Length);

private:
    int FCommentMaxLength = 0;
};

// A rate of a currency: the rate and the date from which it holds.
class TEditValuteRateForm : public QDialog
{
    Q_OBJECT
public:
    explicit TEditValuteRateForm(QObject *Owner);
    ~TEditValuteRateForm() override;
    QLineEdit *EditRate = nullptr;
    TNullableDateEdit *EditDate = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnCancel = nullptr;

    // The rate as the box shows it: 5 decimals at most, no trailing zeros.
    static QString RateText(double Rate);
    // The typed rate; text that is no number raises kw::EConvertError.
    static double ParseRate(const QString &Text);
};

// "Справочник валют": the currencies, and their rates below them.
class TSpravValuteForm final : public TSpravForm
{
    Q_OBJECT
public:
    explicit TSpravValuteForm(QObject *Owner);
    ~TSpravValuteForm() override;

    QSplitter *Splitter = nullptr;
    TkwDBGrid *GridDetail = nullptr;

    // Add, change and delete act on the rates while the rates grid is the
    // window's active control, otherwise on the currencies.
    void ValuteAddExecute();
    void ValuteUpdateExecute();
    void ValuteDeleteExecute();
    // Re-reads the rates of the current currency (unless Force is off and
    // they are the current currency's already).
    void ReopenRates(bool Force = true);
    bool RatesActive() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void AfterCreate();
    void ApplyRatesHeight();
    bool FRatesReady = false;
    bool FHeightApplied = false;
    int FRatesHeight = 120;
    qint64 FRatesOf = -1;
};
