#pragma once

// The registry of rejected series: letters of the control bodies
// (LAB_LETTERS), the series each letter rejects (BADSERIA, the letter's
// detail rows) and the optional groups of letters (BS_Groups). Their
// elements, edit windows, the letters list "Письма" and the groups list.
//
// The issuing bodies of letters (organ types 1..4) are named by
// OrganTypeName; OrganTypeCaseSQL gives the same names inside a select.

#include "refbooks/kwRefElementUnit.h"
#include "refbooks/tmspravUnit.h"

#include <QDialog>
#include <QStringList>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class TComboEdit;
class TNullableDateEdit;

// --- organ types -------------------------------------------------------------

// The name of organ types 1..4; empty for any other value.
QString OrganTypeName(int OrganType);
// The type whose name equals Name exactly (case counts); -1 when none does.
int OrganTypeByName(const QString &Name);
// "case <Column> when 1 then '...' ... when 4 then '...' else null end".
QString OrganTypeCaseSQL(const QString &Column);
// The letter editor's list of organs (the fourth spelled with a capital).
QStringList OrganTypeEditorNames();

// Whether the database has the table of letter groups.
bool BSGroupsExist();

// --- elements ----------------------------------------------------------------

class TSpravElementLabLetter : public TkwRefElement
{
    Q_OBJECT
public:
    using TkwRefElement::TkwRefElement;
    QString TableName() const override;
    QString TableNameDetail() const override;
    QString SQLText() const override;
    // Only a workstation that is neither a retailer nor a wholesaler edits
    // letters; here they are read-only.
    TkwFormClass GetEditFormClass() const override;
    TkwFormClass GetSelectFormClass() const override;
    void OnGetValues(QDialog *Form) override;
    void OnSetValues(QDialog *Form) override;
};

class TSpravElementBSGroups : public TkwRefElement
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

class TSpravElementBadSeries : public TkwRefElement
{
    Q_OBJECT
public:
    using TkwRefElement::TkwRefElement;
    QString TableName() const override;
    QString SQLText() const override;
    TkwFormClass GetEditFormClass() const override;
    void OnGetValues(QDialog *Form) override;
    // "Не указан товар" for an empty name, "Не указана серия" for a blank
    // series: nothing is stored then.
    void OnSetValues(QDialog *Form) override;
};

// --- edit windows ------------------------------------------------------------

// "Письмо".
class TEditLabLetterForm : public QDialog
{
    Q_OBJECT
public:
    explicit TEditLabLetterForm(QObject *Owner);
    QLineEdit *EditName = nullptr;
    QComboBox *EditOrganType = nullptr;
    TNullableDateEdit *EditDateDOc = nullptr;
    QPlainTextEdit *EditDescr = nullptr;
    TNullableDateEdit *EditDateReg = nullptr;
    QLineEdit *EditCODE = nullptr;
    QLabel *LabBSGroup = nullptr;
    TComboEdit *EditBSGroup = nullptr;
    QLineEdit *EditID = nullptr;
    QCheckBox *CheckCan_Use = nullptr;
    QPushButton *BitBtn1 = nullptr;
    QPushButton *BitBtn2 = nullptr;
    int DescrMaxLength = 0;
};

// "Набор забракованных серий".
class TEditBSGroupsForm : public QDialog
{
    Q_OBJECT
public:
    explicit TEditBSGroupsForm(QObject *Owner);
    QLineEdit *EditName = nullptr;
    QLineEdit *EditID = nullptr;
    QPushButton *BitBtn1 = nullptr;
    QPushButton *BitBtn2 = nullptr;
};

// "Забракованная серия - редактирование".
class TEditBadSeriesForm : public QDialog
{
    Q_OBJECT
public:
    explicit TEditBadSeriesForm(QObject *Owner);
    QLineEdit *EditCode = nullptr;
    QLineEdit *EditNameTovar = nullptr;
    QLineEdit *EditForm = nullptr;
    QLineEdit *EditNameProducer = nullptr;
    QLineEdit *EditCountry = nullptr;
    QLineEdit *EditSeria = nullptr;
    QLineEdit *EditNameUpak = nullptr;
    QLineEdit *EditNamePost = nullptr;
    QLineEdit *EditParam = nullptr;
    QComboBox *EditParAction = nullptr;
    QToolButton *BtnParAction = nullptr;
    QLineEdit *EditBrakInfo = nullptr;
    TComboEdit *EditLetter = nullptr;
    QLabel *LabDateLetter = nullptr;
    TComboEdit *EditLetterRepeal = nullptr;
    QLabel *LabDateLetterRepeal = nullptr;
    QLabel *LabInputDate = nullptr;
    QPushButton *BitBtn1 = nullptr;
    QPushButton *BitBtn2 = nullptr;

    // The choices of "Действие" as the database settings keep them.
    QStringList ParActions() const;
    // "...": edits the choices; OK writes them back.
    void BtnParActionClick();
    // Shows the picked letters' dates beside the pickers.
    void RefreshLetterDates();
};

// The database settings that keep the choices of "Действие".
QStringList ReadParActionList();
void WriteParActionList(const QStringList &Items);

// --- lists -------------------------------------------------------------------

// "Письма": the letters with the current letter's description below and the
// group filter.
class TSpravLabLetterForm : public TSpravForm
{
    Q_OBJECT
public:
    explicit TSpravLabLetterForm(QObject *Owner);

    QWidget *PanelDescr = nullptr;
    QPlainTextEdit *MemoDescr = nullptr;
    QLabel *LabBSGroup = nullptr;
    TComboEdit *EditBSGroup = nullptr;
    TkwRefElement *GroupElement = nullptr;
    QAction *ActionCanUse = nullptr;

    // The id of the group picked in the filter; empty for none.
    QString FilterGroupID() const;
    // "Добавить": a letter added while a group is picked starts in that group.
    void LabLetterAddExecute();
    void LabLetterDeleteExecute();
    void ActionCanUseExecute();
    void UpdateCanUseAction();

private:
    void BeforeOpenGroup();
    void ShowDescr();
};

// "Справочник групп забракованных серий": changes only in a workstation
// without a role.
class TSpravBSGroupsForm : public TSpravForm
{
    Q_OBJECT
public:
    explicit TSpravBSGroupsForm(QObject *Owner);
};
