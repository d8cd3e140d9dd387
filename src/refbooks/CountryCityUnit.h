#pragma once

// The countries book (table COUNTRY with English names and country codes, the
// country picker of other books, with the glossary of alternative country
// names) and the exchange-wide cities book (CITY_TOLMAR, a read-only picker in
// the wholesaler's workstation).

#include "refbooks/kwRefElementUnit.h"
#include "refbooks/tmspravUnit.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class TComboEdit;

class TSpravElementCountry : public TkwRefElement
{
    Q_OBJECT
public:
    using TkwRefElement::TkwRefElement;
    QString TableName() const override;
    TkwFormClass GetEditFormClass() const override;
    TkwFormClass GetSelectFormClass() const override;
    void OnGetValues(QDialog *Form) override;
    void OnSetValues(QDialog *Form) override;
};

class TEditCountryForm : public QDialog
{
    Q_OBJECT
public:
    explicit TEditCountryForm(QObject *Owner);
    QLineEdit *EditName = nullptr;
    QLineEdit *EditNameEng = nullptr;
    QLineEdit *EditCode = nullptr;
    QLineEdit *EditID = nullptr;
    QPushButton *BitBtn1 = nullptr;
    QPushButton *BitBtn2 = nullptr;
};

// "Справочник стран" with the glossary button: while the glossary window is
// open it follows the current country.
class TSpravCountryForm : public TSpravForm
{
    Q_OBJECT
public:
    explicit TSpravCountryForm(QObject *Owner);
    bool GlossaryWindowOpen() const override;
    void BtnGlossaryClick();
};

class TSpravElementCity : public TkwRefElement
{
    Q_OBJECT
public:
    using TkwRefElement::TkwRefElement;
    QString TableName() const override;
    QString SQLText() const override;
    TkwFormClass GetEditFormClass() const override;
    TkwFormClass GetSelectFormClass() const override;
    void OnGetValues(QDialog *Form) override;
    void OnSetValues(QDialog *Form) override;
};

class TEditCityForm : public QDialog
{
    Q_OBJECT
public:
    explicit TEditCityForm(QObject *Owner);
    QLineEdit *EditName = nullptr;
    TComboEdit *EditCountry = nullptr;
    QLineEdit *EditNameEng = nullptr;
    QLineEdit *EditID = nullptr;
    QPushButton *BitBtn1 = nullptr;
    QPushButton *BitBtn2 = nullptr;
};

// "Справочник городов": changes only in a workstation without a role.
class TSpravCityForm : public TSpravForm
{
    Q_OBJECT
public:
    explicit TSpravCityForm(QObject *Owner);
};

// --- What the books' windows share ------------------------------------------

namespace kw::refbooks {
// The longest text the column takes (its character length); 0 when unknown.
int ColumnCharLength(const QString &Table, const QString &Column);
// Sets the edit's maximum length from the column (unlimited when unknown).
void LimitToColumn(QLineEdit *Edit, const QString &Table, const QString &Column);
// A labelled line of an edit window; returns the edit.
QLineEdit *AddEditRow(QDialog *Form, const QString &Caption, const QString &Name);
// "OK" (mrOk, default) and "Отмена" (mrCancel) under the rows.
void AddOkCancel(QDialog *Form, QPushButton *&Ok, QPushButton *&Cancel);
// A grid column of a list window.
void AddListColumn(TSpravForm *Form, const QString &Field, const QString &Title, int Width = 120);
}  // namespace kw::refbooks
