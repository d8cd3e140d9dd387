#pragma once

// The price-list groups book: named groups of organisations (PRICES_GROUPS)
// that a price list can be addressed to, and their members
// (PRICES_GROUPS_ORG: a subscriber, an exchange-wide city or both) in a panel
// beside them.

#include "refbooks/kwRefElementUnit.h"
#include "refbooks/kwRefInterfaceUnit.h"
#include "refbooks/tmspravUnit.h"

#include <QDialog>

class QLineEdit;
class QPushButton;
class QSplitter;
class QToolBar;
class QToolButton;
class TComboEdit;

class TSpravElementGroupOrgWHS : public TkwRefElement
{
    Q_OBJECT
public:
    using TkwRefElement::TkwRefElement;
    QString TableName() const override { return QStringLiteral("PRICES_GROUPS"); }
    QString TableNameDetail() const override { return QStringLiteral("prices_groups_org"); }
    QString SQLTextDetail() const override;
    TkwFormClass GetEditFormClass() const override;
    TkwFormClass GetEditFormClassDetail() const override;
    TkwFormClass GetSelectFormClass() const override;
    void OnGetValues(QDialog *Form) override;
    void OnSetValues(QDialog *Form) override;
    void OnGetValuesDetail(QDialog *Form) override;
    void OnSetValuesDetail(QDialog *Form) override;
};

// "Группа организаций": the group's name.
class TEditGroupOrgWHSForm : public QDialog
{
    Q_OBJECT
public:
    explicit TEditGroupOrgWHSForm(QObject *Owner);
    QLineEdit *EditName = nullptr;
    QLineEdit *EditID = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnCancel = nullptr;
};

// "Группа организаций": a member, a subscriber and/or a city.
class TEditGroupOrgDetailWHSForm : public QDialog
{
    Q_OBJECT
public:
    explicit TEditGroupOrgDetailWHSForm(QObject *Owner);
    TComboEdit *EditAgent = nullptr;
    TComboEdit *EditCity = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnCancel = nullptr;
    TkwRefElement *AgentElement() const;
    TkwRefElement *CityElement() const;
};

// "Группы организаций для прайс-листов": the groups, and the members of the
// current group at their right.
class TSpravGroupOrgWHSForm final : public TSpravForm, public IkwRefControlInterfaceDetail
{
    Q_OBJECT
public:
    explicit TSpravGroupOrgWHSForm(QObject *Owner);
    ~TSpravGroupOrgWHSForm() override;

    QSplitter *Splitter = nullptr;
    QWidget *PanelDetail = nullptr;
    QToolBar *ToolBarDetail = nullptr;
    QToolButton *BtnAddDEtail = nullptr;
    QToolButton *BtnDeleteDetail = nullptr;
    TkwDBGrid *GridDetail = nullptr;
    QMenu *PopupDetail = nullptr;
    QAction *NAddDetail = nullptr;
    QAction *NDeleteDetail = nullptr;

    // The members' commands (the tool buttons and the members' menu).
    void DetailAddExecute();
    void DetailDeleteExecute();
    // Re-reads the members of the current group (unless Force is off and
    // they are the current group's already).
    void ReopenMembers(bool Force = true);

    // --- IkwRefControlInterfaceDetail -----------------------------------------
    QString GetIDDetail() override;
    void SetIDDetail(const QString &Value) override;
    qint64 GetIDIntDetail() override;
    void SetIDIntDetail(qint64 Value) override;
    void OpenDetail() override;
    bool FindRecDetail(const QString &ID) override;
    void CheckSetIDEventDetail() override {}
    QString GetElementClassName() override { return TSpravForm::GetElementClassName(); }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void AfterCreate();
    bool FMembersReady = false;
    bool FWidthApplied = false;
    int FPanelWidth = 260;
    qint64 FMembersOf = -1;
};
