#pragma once

// The exchange-wide books of goods (GOODS_TOLMAR), producers
// (PRODUCER_TOLMAR) and countries (COUNTRY_TOLMAR), read-only in this
// workstation. The goods list has a tree of the exchange's goods groups on
// its left: opening groups narrows the list to their goods (with
// "фильтровать" checked), and each row takes the colours of its group.
//
// A group's code begins with its parent's code, and a goods code begins
// with its group's code. Everything here matches codes by prefix: the tree
// filter, the row colours (the longest matching group code wins) and
// GetGroup.

#include "platform/widgets/TColor.h"
#include "refbooks/kwRefElementUnit.h"
#include "refbooks/tmspravUnit.h"

#include <QHash>
#include <QIcon>
#include <QVector>

class QAction;
class QCheckBox;
class QMenu;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;

class TSpravElementTovarTolmarCl : public TkwRefElement
{
    Q_OBJECT
public:
    using TkwRefElement::TkwRefElement;
    QString TableName() const override;
    QString SQLText() const override;
    TkwFormClass GetSelectFormClass() const override;
    void OnGetValues(QDialog *) override {}
    void OnSetValues(QDialog *) override {}
    // The code of the current goods row's group: the longest group code the
    // goods code begins with; empty without a code or a group.
    QString GetGroup();
};

class TSpravElementProducerTolmarCl : public TkwRefElement
{
    Q_OBJECT
public:
    using TkwRefElement::TkwRefElement;
    QString TableName() const override;
    QString SQLText() const override;
    TkwFormClass GetSelectFormClass() const override;
    void OnGetValues(QDialog *) override {}
    void OnSetValues(QDialog *) override {}
};

class TSpravElementCountryTolmarCl : public TkwRefElement
{
    Q_OBJECT
public:
    using TkwRefElement::TkwRefElement;
    QString TableName() const override;
    TkwFormClass GetSelectFormClass() const override;
    void OnGetValues(QDialog *) override {}
    void OnSetValues(QDialog *) override {}
};

// One goods group of the tree.
struct GroupREc
{
    QString ID;  // the group code, at most 11 characters
    bool Opened = false;
    TColor Color = 0;      // background of the group's goods (0 or none: no colour)
    TColor FontColor = 0;  // font of the group's goods (likewise)
};

// "Справочник товаров Kavit".
class TSpravTovarTolmarClForm : public TSpravForm
{
    Q_OBJECT
public:
    explicit TSpravTovarTolmarClForm(QObject *Owner);
    ~TSpravTovarTolmarClForm() override;

    QWidget *PanelLeft = nullptr;
    QCheckBox *CheckFiltGroup = nullptr;  // "фильтровать"
    QTreeWidget *SpGroupsTree = nullptr;
    QSplitter *Splitter = nullptr;
    QMenu *TreePopup = nullptr;
    QAction *ActionOpenAll = nullptr;
    QAction *ActionCloseAll = nullptr;
    QAction *ActionRefreshGroups = nullptr;

    // The groups in code order; node n of the tree stands for GroupArr[n].
    QVector<GroupREc> GroupArr;
    // The one-entry cache of FindGoodsGroup.
    QString OLDNNGR;
    int OLDIDGR = -1;
    bool OldFindResult = false;

    // Reads the groups and builds the tree again, with the opened states of
    // the settings.
    void ActionRefreshGroupsExecute();
    void SetGroupOpened(QTreeWidgetItem *Node, bool Value);
    bool IsGroupOpened(QTreeWidgetItem *Node) const;
    // Every group opened (or closed), then the filter once.
    void SetAllGroupsOpened(bool Value);
    // Moves the list to the first goods of the selected group.
    void LocateSelectedGroup();
    // Puts the filter of the opened groups into the list (reopening it) when
    // "фильтровать" is checked; takes it away when not.
    void CheckFiltGroups();
    // The filter text of a node and its subtree.
    QString BuildGroupFilter(QTreeWidgetItem *Node) const;
    // The group of a goods code (longest matching code; with NeedColour only
    // groups that colour); the index lands in OLDIDGR.
    bool FindGoodsGroup(const QString &Code, bool NeedColour);
    // The index in GroupArr a node stands for; -1 for none.
    int GroupIndex(QTreeWidgetItem *Node) const;
    QTreeWidgetItem *GroupNode(int Index) const;

    // The longest group code kept.
    static constexpr int MaxGroupCode = 11;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void ResetGroupCache();
    void ToggleNode(QTreeWidgetItem *Node);
    void SaveSettings();
    bool FControlsDisabled = false;
    QHash<QString, int> FGroupIndex;
    QVector<QTreeWidgetItem *> FNodes;
    TField *FCodeField = nullptr;
    QIcon FOpenedIcon, FClosedIcon;
};

// "Справочник производителей товаров Tolmar".
class TSpravProducerTolmarClForm : public TSpravForm
{
    Q_OBJECT
public:
    explicit TSpravProducerTolmarClForm(QObject *Owner);
};

// "Справочник стран Kavit".
class TSpravCountryTolmarClForm : public TSpravForm
{
    Q_OBJECT
public:
    explicit TSpravCountryTolmarClForm(QObject *Owner);
};

namespace kw::refbooks {
// A code as an SQL string literal: in single quotes, quotes inside doubled.
QString QuotedSqlText(const QString &Value);
}  // namespace kw::refbooks
