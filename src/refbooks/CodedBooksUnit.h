#pragma once

// The wholesaler's coded books: counterparties (ORG), countries (COUNTRY),
// producers (PRODUCER) and certification bodies (CERTIF). Each own row has
// the code the trade program knows it by and may be bound, through
// <table>_CODES, to the exchange-wide row of <table>_TOLMAR; a binding can be
// marked rejected with a reason. The lists show the binding and the marks in
// the settings' colours. They are edited only while the setting
// DisableRefEdit is off and the workstation is a retailer or a wholesaler.

#include "refbooks/kwRefElementUnit.h"
#include "refbooks/tmspravUnit.h"

#include <QDialog>

class QLineEdit;
class QPushButton;
class TComboEdit;

// The element of the family: table, select, windows and values come from the
// members below.
class TSpravElementCodedWHS : public TkwRefElement
{
    Q_OBJECT
public:
    using TkwRefElement::TkwRefElement;
    // None while DisableRefEdit is set or the role is neither stRTL nor stWHS.
    TkwFormClass GetEditFormClass() const override;
    void OnGetValues(QDialog *Form) override;
    void OnSetValues(QDialog *Form) override;

protected:
    virtual TkwFormClass EditFormClass() const = 0;
    // The order in which OnSetValues sets the values.
    virtual QStringList SetOrder() const = 0;
};

class TSpravElementAgentWHS : public TSpravElementCodedWHS
{
    Q_OBJECT
public:
    using TSpravElementCodedWHS::TSpravElementCodedWHS;
    QString TableName() const override;
    QString SQLText() const override;
    TkwFormClass GetSelectFormClass() const override;

protected:
    TkwFormClass EditFormClass() const override;
    QStringList SetOrder() const override;
};

class TSpravElementCountryWHS : public TSpravElementCodedWHS
{
    Q_OBJECT
public:
    using TSpravElementCodedWHS::TSpravElementCodedWHS;
    QString TableName() const override;
    QString SQLText() const override;
    TkwFormClass GetSelectFormClass() const override;

protected:
    TkwFormClass EditFormClass() const override;
    QStringList SetOrder() const override;
};

class TSpravElementProducerWHS : public TSpravElementCodedWHS
{
    Q_OBJECT
public:
    using TSpravElementCodedWHS::TSpravElementCodedWHS;
    QString TableName() const override;
    QString SQLText() const override;
    TkwFormClass GetSelectFormClass() const override;

protected:
    TkwFormClass EditFormClass() const override;
    QStringList SetOrder() const override;
};

class TSpravElementSertifWHS : public TSpravElementCodedWHS
{
    Q_OBJECT
public:
    using TSpravElementCodedWHS::TSpravElementCodedWHS;
    QString TableName() const override;
    QString SQLText() const override;
    TkwFormClass GetSelectFormClass() const override;

protected:
    TkwFormClass EditFormClass() const override;
    QStringList SetOrder() const override;
};

// The edit window of the family: name, trade-program code, the country picker
// (counterparties and producers) and the id.
class TEditCodedWHSForm : public QDialog
{
    Q_OBJECT
public:
    TEditCodedWHSForm(QObject *Owner, const QString &Caption, bool WithCountry);
    QLineEdit *EditName = nullptr;
    QLineEdit *EditCode = nullptr;
    TComboEdit *EditCountry = nullptr;  // none without a country picker
    QLineEdit *EditID = nullptr;
    QPushButton *BitBtn1 = nullptr;
    QPushButton *BitBtn2 = nullptr;
};

class TEditAgentWHSForm : public TEditCodedWHSForm
{
    Q_OBJECT
public:
    explicit TEditAgentWHSForm(QObject *Owner);
};

class TEditCountryWHSForm : public TEditCodedWHSForm
{
    Q_OBJECT
public:
    explicit TEditCountryWHSForm(QObject *Owner);
};

class TEditProducerWHSForm : public TEditCodedWHSForm
{
    Q_OBJECT
public:
    explicit TEditProducerWHSForm(QObject *Owner);
};

class TEditSertifWHSForm : public TEditCodedWHSForm
{
    Q_OBJECT
public:
    explicit TEditSertifWHSForm(QObject *Owner);
};

// The list window of the family: the rejection columns on one line and "Bad!"
// for a rejected row, "Очистить коды во внешних справочниках".
class TSpravCodedWHSForm : public TSpravForm
{
    Q_OBJECT
public:
    TSpravCodedWHSForm(QObject *Owner, const TkwRefElementClass &ElementClass);
    void TableAfterOpen();
    // Books with a glossary: the button opens it for the current row, and it
    // follows the list while it is open.
    bool GlossaryWindowOpen() const override;
    void BtnGlossaryClick();

protected:
    void UseGlossary(int Type);

private:
    int FGlossaryType = -1;
};

class TSpravAgentWHSForm : public TSpravCodedWHSForm
{
    Q_OBJECT
public:
    explicit TSpravAgentWHSForm(QObject *Owner);
};

class TSpravCountryWHSForm : public TSpravCodedWHSForm
{
    Q_OBJECT
public:
    explicit TSpravCountryWHSForm(QObject *Owner);
};

class TSpravProducerWHSForm : public TSpravCodedWHSForm
{
    Q_OBJECT
public:
    explicit TSpravProducerWHSForm(QObject *Owner);
};

class TSpravSertifWHSForm : public TSpravCodedWHSForm
{
    Q_OBJECT
public:
    explicit TSpravSertifWHSForm(QObject *Owner);
};
