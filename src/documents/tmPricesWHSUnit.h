#pragma once

// The wholesaler's price lists kept by hand: the price list element (a header
// in PRICES_HEADER with its rows in PRICES) and its two edit windows, the
// header editor "Прайс-лист" and the row editor "Редактор прайс-листов".
//
// A header is addressed to everyone (no subscriber, no group), to one
// subscriber or to a price group; its discount is relative to the general
// list. Changing the discount of a stored header replaces the header by a new
// one (a new id) in one write transaction: the delivery side treats a new
// discount as a new list.

#include "refbooks/kwRefElementUnit.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TComboEdit;
class TDataSet;
class TkwDBGrid;
class TSpravElementGroupOrgWHS;
class TSpravElementSubscriberCl;
struct TkwFont;

class TspravElementPriceWHS : public TkwRefElement
{
    Q_OBJECT
public:
    explicit TspravElementPriceWHS(QObject *Owner = nullptr);

    // Set by the price lists window from its row filter; no statement reads it.
    bool ActiveRowsOnly = false;
    // Whether the pick window offers deleting and changing headers.
    bool AllowDelete = true;

    QString TableName() const override { return QStringLiteral("PRICES_HEADER"); }
    QString TableNameDetail() const override { return QStringLiteral("PRICES"); }
    // Headers with Name_FULL, name_client, name_prices_groups, Can_Use_Name
    // and count_detail; no WHERE and no ORDER BY.
    QString SQLText() const override;
    // Rows of every list with the goods, producer and country columns and the
    // derived mark-up columns; the macro id_master narrows them (default 1=1).
    QString SQLTextDetail() const override;
    TkwFormClass GetEditFormClass() const override;
    TkwFormClass GetEditFormClassDetail() const override;
    void OnGetValues(QDialog *Form) override;
    void OnSetValues(QDialog *Form) override;
    void OnGetValuesDetail(QDialog *Form) override;
    void OnSetValuesDetail(QDialog *Form) override;
    // The pick window of the price lists.
    TkwFormClass GetSelectFormClass() const override;

    // Deletes a header with all its rows in one write transaction (nothing
    // when the header is gone already); a failure deletes nothing.
    void DeleteWithRows(const QString &HeaderID);

private:
    // Replaces the current header by a new row with the values set from Form,
    // deleting the old one, all in one write transaction. On failure nothing
    // changes in the database and the element keeps its id.
    void ReplaceHeader(QDialog *Form);
    void SetHeaderAddressValues(QDialog *Form);
};

// What a header that another workstation deleted meanwhile tells the user.
QString PriceHeaderGoneText();

// The font colour of a header row of the price lists (the dataset's current
// row): not ready, for one subscriber, for a group; unchanged otherwise.
void PriceHeaderFont(TDataSet *Headers, TkwFont &AFont);
// The font of a price row: bold in the mark-up colour when the price is
// above the cap (a cap of 0 marks nothing).
void PriceRowFont(TDataSet *Rows, TkwFont &AFont);

// The columns of the headers' grid (both windows) and of the rows' grid.
void AddPriceHeaderColumns(TkwDBGrid *Grid);
void AddPriceRowColumns(TkwDBGrid *Grid);

// The captions of the rounding list, index 0 to 10.
QStringList PriceRoundingItems();

// "Прайс-лист": whom the list is for, its discount and rounding, parent, code
// and readiness.
class TEditPriceHeaderWHSForm : public QDialog
{
    Q_OBJECT
public:
    explicit TEditPriceHeaderWHSForm(QObject *Owner);

    QRadioButton *RadioAll = nullptr;
    QRadioButton *RadioOne = nullptr;
    QRadioButton *RadioGroup = nullptr;
    TComboEdit *EditAgent = nullptr;
    TComboEdit *EditGroup = nullptr;
    TSpravElementSubscriberCl *AgentElement = nullptr;
    TSpravElementGroupOrgWHS *GroupElement = nullptr;
    QDoubleSpinBox *EditDiscount = nullptr;
    QLabel *LabelRounding = nullptr;
    QComboBox *ComboRounding = nullptr;
    QLineEdit *EditParent = nullptr;
    QLineEdit *EditCode = nullptr;
    QCheckBox *CheckCanUse = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnCancel = nullptr;

    // The parent field as an integer (0 when empty) and back (0 shown empty).
    int ParentValue() const;
    void SetParentValue(int Value);

private:
    void DiscountChanged();
};

// "Редактор прайс-листов": one price row.
class TEditPriceWHSForm : public QDialog
{
    Q_OBJECT
public:
    explicit TEditPriceWHSForm(QObject *Owner);

    TComboEdit *EditGoods = nullptr;
    TComboEdit *EditProducer = nullptr;
    TComboEdit *EditValuta = nullptr;
    TkwRefElement *GoodsElement = nullptr;
    TkwRefElement *ProducerElement = nullptr;
    TkwRefElement *ValutaElement = nullptr;
    QDoubleSpinBox *EditPrice = nullptr;
    QDoubleSpinBox *EditPriceFirst = nullptr;
    QDoubleSpinBox *EditPriceRtl = nullptr;
    QComboBox *ComboNDS = nullptr;
    QLineEdit *EditCode = nullptr;
    QDoubleSpinBox *EditExRate = nullptr;
    QDoubleSpinBox *EditMinAmount = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnCancel = nullptr;

private:
    void GoodsChosen();
};
