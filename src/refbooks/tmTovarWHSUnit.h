#pragma once

// The wholesaler's goods book (GOODS, each row optionally bound to an
// exchange-wide goods row through GOODS_CODES), the exchange's goods groups
// (GOODS_GROUP_TOLMAR, read-only here, coloured by level) and the shared
// helpers of the goods lists: the wholesale-markup display and the
// prescription and vital colours of a row's ID cell.

#include "platform/widgets/TColor.h"
#include "refbooks/kwRefElementUnit.h"
#include "refbooks/tmspravUnit.h"

#include <QDialog>

#include <functional>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class TComboEdit;
class TDataSet;
struct TkwFont;

class TSpravElementTovarWHS : public TkwRefElement
{
    Q_OBJECT
public:
    using TkwRefElement::TkwRefElement;
    QString TableName() const override;
    QString SQLText() const override;
    // None while DisableRefEdit is set or the role is neither stRTL nor stWHS.
    TkwFormClass GetEditFormClass() const override;
    TkwFormClass GetSelectFormClass() const override;
    void OnGetValues(QDialog *Form) override;
    // A VAT or markup text that is not an integer raises kw::EConvertError.
    void OnSetValues(QDialog *Form) override;
};

// "Товар".
class TEditTovarWHSForm : public QDialog
{
    Q_OBJECT
public:
    explicit TEditTovarWHSForm(QObject *Owner);
    QLineEdit *EditName = nullptr;
    QLineEdit *EditForm = nullptr;
    QLineEdit *EditCode = nullptr;
    QLineEdit *EditCode1 = nullptr;
    QLineEdit *EditCode2 = nullptr;
    QComboBox *EditNDS = nullptr;
    QComboBox *EditED = nullptr;
    QSpinBox *EditEm = nullptr;
    QSpinBox *EditDivNum = nullptr;
    QComboBox *EditMaxProcent = nullptr;
    TComboEdit *EditProducer = nullptr;
    // Shown but disabled: no column of GOODS keeps a currency.
    TComboEdit *EditValute = nullptr;
    QCheckBox *CheckIsLiveNeed = nullptr;
    QCheckBox *CheckIsRecepted = nullptr;
    QCheckBox *CheckIsPril = nullptr;
    QCheckBox *CheckIsProtocol = nullptr;
    QLineEdit *EditID = nullptr;
    QPushButton *BitBtn1 = nullptr;
    QPushButton *BitBtn2 = nullptr;
};

// What other parts plug into the goods windows.
struct TGoodsBookHooks
{
    // Opens the search of bad series met at the subscribers for the goods row
    // GoodsID, with ProxyOwner as the window's owner, and runs the search.
    // Empty until the documents part installs it; the goods list then runs
    // the main window's command "ActionFindBadSeria".
    static std::function<void(QObject *ProxyOwner, const QString &GoodsID)> FindInBadSeries;
};

// "Справочник товаров".
class TSpravTovarWHSForm : public TSpravForm
{
    Q_OBJECT
public:
    explicit TSpravTovarWHSForm(QObject *Owner);
    ~TSpravTovarWHSForm() override;

    QWidget *PanelWHSMaxProcent = nullptr;
    QCheckBox *CheckWHSMaxProcent = nullptr;
    QAction *ActionWHSMaxProcent = nullptr;
    QAction *ActionFindInBadSEries = nullptr;

    void TableAfterOpen();
    void ActionFindInBadSEriesExecute();
};

// The goods groups of the exchange (no edit window).
class TSpravElementTovarGroupWHS : public TkwRefElement
{
    Q_OBJECT
public:
    using TkwRefElement::TkwRefElement;
    QString TableName() const override;
    TkwFormClass GetSelectFormClass() const override;
    void OnGetValues(QDialog *) override {}
    void OnSetValues(QDialog *) override {}
};

// "Справочник групп товаров" with the legend of the four levels.
class TSpravTovarGroupWHSForm : public TSpravForm
{
    Q_OBJECT
public:
    explicit TSpravTovarGroupWHSForm(QObject *Owner);
    QWidget *PanelLegend = nullptr;
    QLabel *Shape[4] = {nullptr, nullptr, nullptr, nullptr};
};

namespace kw::refbooks {

// The colours of the goods group levels 1 to 4: lime, green, olive, maroon.
constexpr TColor LevelColors[4] = {65280, 32768, 32896, 128};

// The background a group's level gives its row; Background when RANG is 0.
TColor GroupLevelColor(int Rang, TColor Background);

// The wholesale-markup display of an exchange-wide maximum markup (the text
// of the stored value; empty for Null). With Adapted off the value as
// stored; on: negative and 1..44 "Ошибка!", 0 "0", 45 and more the value
// minus 30.
QString WholesaleMarkupText(const QString &StoredText, bool Adapted);

// A colour setting that colours: neither none nor 0.
inline bool ColorIsSet(TColor Color) { return Color != clNone && Color != 0; }

// The prescription, then vital, rule of the goods lists: the font of the ID
// cell takes the setting's colour. Reads the fields "isrecepted" and
// "isliveneed" of the row the grid paints.
void ColorRecipeAndVital(TDataSet *Table, TField *Field, TkwFont &AFont);

}  // namespace kw::refbooks
