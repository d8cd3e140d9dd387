#pragma once
// TTreeViewHelper: turns a TVirtualStringTree into a grouped check list filled
// from one query. Rows are grouped by chosen result columns (levels), every
// row gets a check box or a radio button, and the helper answers with the
// checked ids, codes or names, or with an SQL condition on the checked ids
// (long lists read from the temporary table TEMP_IDS, which TIDArray fills in
// the caller's transaction).
//
// The query's columns that the helper reads (missing ones read as 0 or empty;
// only "id" is required): id, id1, code, name, static_text, id_parent, cnt,
// DT, DT1, TXT, and the levels' FieldName and IDFieldName columns.
//
// The helper also keeps the tree's state between runs (groups order, column
// widths, sorting, check states, colours) in one settings store shared by all
// helpers: the file SettingsFolder + program name + "_TreeViewHelper.ini", or
// the registry key SettingsRegistryKey + "/TreeViewHelper".
//
// The helper is owned by its tree (a child QObject) and lives as long as it.

#include "grids/kwRefElementLink.h"
#include "platform/rtl/DateTime.h"
#include "platform/widgets/TColor.h"
#include "platform/widgets/VirtualStringTree.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class TClientDataSet;
class TkwIniFile;
class QAction;
namespace kw::fb {
class Transaction;
}

// One grouping level.
struct TGroupRec
{
    QString Name;         // caption in the groups-order dialog; empty: an anonymous level
    QString FieldName;    // column whose text forms the groups
    QString IDFieldName;  // column whose value becomes the group node's ID (may be missing)
    QString NullText;     // caption of the group of an empty value
};

enum TmyCheckType { mctUncheck, mctCheck, mctInvert };

// The record of every node of a helper's tree.
struct TTreeNodeRec
{
    qint64 ID = 0;
    qint64 ID1 = 0;
    QString Code;
    QString Name;
    QString StaticText;
    qint64 IDParent = 0;
    bool AnonymousGroup = false;
    bool IsGroup = false;
    qint32 Count = 0;
    TColor FontColor = clNone;
    TColor BGColor = clNone;
    TDateTime DT = 0;
    TDateTime DT1 = 0;
    QString TXT;
    bool Enabled = false;
};

// The empty state: zero numbers, empty texts, both flags and Enabled false, both colours none.
void InitTreeNodeRec(TTreeNodeRec &Rec);

using TInt64Array = QList<qint64>;

// One tagged id list.
struct TIDRecord
{
    qint64 ID = 0;       // the caller's number (0 from the helper)
    QString Name;        // the tag: the tree's object name
    TInt64Array Arr;     // ids
    QStringList StrArr;  // codes (the helper leaves it empty)
};

// Id lists to be written into TEMP_IDS in the transaction of the statement
// that reads them.
class TIDArray
{
public:
    TIDArray() = default;
    ~TIDArray() { Clear(); }

    int Count() const { return int(FIDArr.size()); }
    void Clear() { FIDArr.clear(); }
    // A copy of a record; raises "Неверный индекс в функции GetItem" outside 0..Count-1.
    TIDRecord GetItem(int Index) const;
    // Appends a record unless both arrays are empty.
    void Add(qint64 pID, const QString &pName, const TInt64Array &pArr, const QStringList &pStrArr);
    // Appends copies of all records of another list.
    void Add(const TIDArray &pIDArr);
    // Appends the tree's checked ids under the tree's name.
    void Add(TVirtualStringTree *TreeView);
    // Writes every record of more than 100 ids into TEMP_IDS (see SaveArray).
    void Save(QObject *Transaction) const;

    std::vector<TIDRecord> FIDArr;
};

// Writes the ids greater than 0 into TEMP_IDS under the tag, after deleting
// the tag's earlier rows, in the given transaction (started when inactive,
// never committed here).
void SaveArray(const TInt64Array &Arr, const QString &Tag, QObject *Transaction);

class TTreeViewHelper : public QObject, public IkwTreeViewSync
{
    Q_OBJECT
public:
    // Owner must be a TVirtualStringTree, else "Owner должен быть элементом
    // класса TVirtualStringTree" is raised.
    explicit TTreeViewHelper(QObject *AOwner);
    ~TTreeViewHelper() override;

    TVirtualStringTree *TreeView() const { return FTreeView; }

    // ---- Source ---------------------------------------------------------------------
    kw::fb::Transaction *FibTransaction = nullptr;
    // When set, the rows are read from local tables of this database (alias
    // or folder) by the local SQL instead.
    QString BDEDatabase;
    QString SQLText;

    // ---- Behaviour --------------------------------------------------------------------
    bool AllowEditGroupsOrder = true;
    bool UseNull = false;
    bool RadioCheck = false;
    bool SaveParamsGlobal = true;
    bool GetSQLAllways = false;  // kept; nothing reads it
    bool SaveFullCheckedList = false;
    TCheckState DefaultCheckState = csUncheckedNormal;

    // ---- Header names and the columns bound to them ---------------------------------------
    QString CodeHeaderName() const { return FCodeHeaderName; }
    void SetCodeHeaderName(const QString &Value);
    QString NullName = QStringLiteral("  [Не указано]");
    QString IDHeaderName() const { return FIDHeaderName; }
    void SetIDHeaderName(const QString &Value);
    QString ID1HeaderName() const { return FID1HeaderName; }
    void SetID1HeaderName(const QString &Value);
    QString DTHeaderName() const { return FDTHeaderName; }
    void SetDTHeaderName(const QString &Value);
    QString DT1HeaderName() const { return FDT1HeaderName; }
    void SetDT1HeaderName(const QString &Value);
    QString TXTHeaderName() const { return FTXTHeaderName; }
    void SetTXTHeaderName(const QString &Value);
    QString CountHeaderName() const { return FCountHeaderName; }
    void SetCountHeaderName(const QString &Value);
    QString ColorHeaderName() const { return FColorHeaderName; }
    void SetColorHeaderName(const QString &Value);
    int CodeHeaderIndex() const { return FCodeHeaderIndex; }
    int IDHeaderIndex() const { return FIDHeaderIndex; }
    int ID1HeaderIndex() const { return FID1HeaderIndex; }
    int DTHeaderIndex() const { return FDTHeaderIndex; }
    int DT1HeaderIndex() const { return FDT1HeaderIndex; }
    int TXTHeaderIndex() const { return FTXTHeaderIndex; }
    int CountHeaderIndex() const { return FCountHeaderIndex; }
    int ColorHeaderIndex() const { return FColorHeaderIndex; }
    // Searches the header again for all eight names (after columns were added).
    void UpdateHeaderIndexes();

    // ---- Levels -------------------------------------------------------------------------
    std::vector<TGroupRec> Groups;
    QList<int> GroupsOrder;
    void AddGroup(const QString &pName, const QString &pFieldName, const QString &pIDFieldName = QString(),
                  const QString &pNullText = QString());
    void SetGroupsOrder(const QList<int> &Value) { GroupsOrder = Value; }

    // ---- Set-up -------------------------------------------------------------------------
    void CheckDB() const;
    void InitFull();
    void InitGetTextFunc();
    void InitFreeNodeFunc();
    void InitColumnClickFunc();
    void InitPaintTextFunc();
    void InitProperties();
    void InitMenus();

    // ---- Filling and checking -------------------------------------------------------------
    void GenerateList();
    void CheckGroupValues(TVirtualNode *Node);
    void SetCheckedAll(TmyCheckType CheckType) { SetCheckedAll(nullptr, CheckType); }
    void SetCheckedAll(TVirtualNode *ParentNode, TmyCheckType CheckType);
    bool SetSingleCheck(qint64 ID) { return SetSingleCheck(nullptr, ID); }
    bool SetSingleCheck(TVirtualNode *ParentNode, qint64 ID);
    void SetChecked(qint64 ID, TCheckState CheckState);
    bool IsChecked(qint64 ID, TCheckState CheckState) const;
    TVirtualNode *FindNode(qint64 ID, bool IsGroup) const;
    void SetEnabled(qint64 ID, bool Value);
    void SetEnabledAll(bool Value);
    int CheckedCount(TVirtualNode *ParentNode = nullptr, bool OnlyEnabled = false) const;
    bool HasChecked(TVirtualNode *ParentNode = nullptr) const { return CheckedCount(ParentNode, false) > 0; }
    bool CheckedAll(TVirtualNode *ParentNode = nullptr) const;
    qint64 GetCheckedIDFirst() const;
    QString GetCheckedCodeFirst() const;

    TInt64Array GetIDsArr(TVirtualNode *ParentNode, bool OnlyEnabled, bool OnlyChecked) const;
    TInt64Array GetCheckedIDsArr(TVirtualNode *ParentNode = nullptr, bool OnlyEnabled = false) const;
    QString GetIDsAsString(TVirtualNode *ParentNode, bool OnlyEnabled, bool OnlyChecked) const;
    QString GetCheckedIDsAsString(TVirtualNode *ParentNode = nullptr, bool OnlyEnabled = false) const;
    QStringList GetCodesArr(TVirtualNode *ParentNode, bool OnlyEnabled, bool OnlyChecked) const;
    QStringList GetCheckedCodesArr(TVirtualNode *ParentNode = nullptr, bool OnlyEnabled = false) const;
    QString GetCodesAsString(TVirtualNode *ParentNode, bool OnlyEnabled, bool OnlyChecked) const;
    QString GetCheckedCodesAsString(TVirtualNode *ParentNode = nullptr, bool OnlyEnabled = false) const;
    QStringList GetNamesArr(TVirtualNode *ParentNode, bool OnlyEnabled, bool OnlyChecked) const;
    QStringList GetCheckedNamesArr(TVirtualNode *ParentNode = nullptr, bool OnlyEnabled = false) const;
    QString GetNamesAsString(TVirtualNode *ParentNode, bool OnlyEnabled, bool OnlyChecked) const;
    QString GetCheckedNamesAsString(TVirtualNode *ParentNode = nullptr, bool OnlyEnabled = false) const;

    // SQL condition on the checked ids, ending in "\r\n"; empty when none is
    // checked. IDArr, when given, gets the ids under the tree's name.
    QString GenCheckedSQL(const QString &FieldName, TIDArray *IDArr = nullptr) const;
    // Expression holds two "%s": the first gets the id condition, the second
    // ExpressionNull when the null node is checked.
    QString GenCheckedSQL(const QString &Expression, const QString &ExpressionNull, TIDArray *IDArr) const;

    // Coupling with a reference-book element.
    void SynchronizeFrom(IkwRefElementID *Source) override;
    // Source: a picker edit owning an element, or the element itself.
    void SynchronizeFrom(QObject *Source);
    void SynchronizeTo(QObject *Destination);

    QString OwnerFormName() const;
    void ClearEvents();

    // Group states from their children (after check states were restored).
    void UpdateParentCheckStates();

    // ---- State kept between runs ------------------------------------------------------------
    QString TreeSection() const;
    QString LayoutSection() const;
    QString CheckSection() const { return TreeSection() + QStringLiteral(".CheckedItems"); }
    QString BGColorSection() const { return TreeSection() + QStringLiteral(".BGColors"); }
    QString FontColorSection() const { return TreeSection() + QStringLiteral(".FontColors"); }
    void SaveGroupsOrder();
    void RestoreGroupsOrder();
    void ClearGroupsOrderIni();
    void SaveGrid();
    void RestoreGrid();
    void InitSorting();
    void SaveSorting();
    void SaveCheckedList();
    void RestoreCheckedList();
    void SaveColorField();
    void RestoreColorField();
    // The groups-order dialog; true when the user accepted it.
    bool EditGroupsOrder();

    // ---- Standard handlers ---------------------------------------------------------------
    void TreeStdGetText(TVirtualStringTree *Sender, TVirtualNode *Node, int Column, TVSTTextType TextType, QString &CellText);
    void StdTreeFreeNode(TVirtualStringTree *Sender, TVirtualNode *Node);
    void TreeStdColumnClick(TVirtualStringTree *Sender, TVirtualNode *Node, int Column);
    void TreeStdPaintText(TVirtualStringTree *Sender, TVSTPaintTextParams &Params);
    void TreeStdBeforeItemErase(TVirtualStringTree *Sender, TVirtualNode *Node, QColor &ItemColor);
    void TreeStdBeforeCellPaint(TVirtualStringTree *Sender, TVirtualNode *Node, int Column, QColor &CellColor);
    void TreeStdGetCursor(TVirtualStringTree *Sender, TVirtualNode *Node, int Column, Qt::CursorShape &Cursor);
    void TreeStdCompareNodes(TVirtualStringTree *Sender, TVirtualNode *Node1, TVirtualNode *Node2, int Column, int &Result);
    void TreeStdHeaderClick(TVirtualStringTree *Sender, int Column, Qt::MouseButton Button, Qt::KeyboardModifiers Shift);

    // The node's record (null for the root or no node).
    TTreeNodeRec *NodeRec(const TVirtualNode *Node) const;
    // The node key under which check states and colours are kept.
    QString NodeKey(TVirtualNode *Node) const;

    // Menu item captions.
    static QString CheckAllCaption() { return QStringLiteral("Включить все"); }
    static QString UncheckAllCaption() { return QStringLiteral("Отключить все"); }
    static QString InvertCaption() { return QStringLiteral("Инвертировать выбор"); }
    static QString SearchCaption() { return QStringLiteral("Поиск"); }
    static QString ExpandAllCaption() { return QStringLiteral("Развернуть все"); }
    static QString CollapseAllCaption() { return QStringLiteral("Свернуть все"); }
    static QString EditGroupsCaption() { return QStringLiteral("Редактировать группировки"); }

private:
    enum class Collect { IDs, Codes, Names };
    void collect(const TVirtualNode *Parent, bool OnlyEnabled, bool OnlyChecked, Collect What, TInt64Array *Ids,
                 QStringList *Texts) const;
    bool contributes(const TVirtualNode *Node, bool OnlyEnabled, bool OnlyChecked, Collect What) const;
    void setHeaderName(QString &Name, int &Index, const QString &Value);
    bool belowOrAll(const TVirtualNode *Parent, const TVirtualNode *Node) const;
    void menuCheck(QAction *Action, TmyCheckType Type);
    void readRows(TClientDataSet &Rows);
    template <class F>
    void forEachBelow(const TVirtualNode *Parent, F &&fn) const;

    QPointer<TVirtualStringTree> FTreeView;
    bool FTreeGone = false;
    QString FCodeHeaderName, FIDHeaderName, FID1HeaderName, FDTHeaderName, FDT1HeaderName, FTXTHeaderName,
        FCountHeaderName, FColorHeaderName;
    int FCodeHeaderIndex = -1, FIDHeaderIndex = -1, FID1HeaderIndex = -1, FDTHeaderIndex = -1, FDT1HeaderIndex = -1,
        FTXTHeaderIndex = -1, FCountHeaderIndex = -1, FColorHeaderIndex = -1;
};

// The helper a component owns; with Must, raises "GetHelper: искомый объект
// типа TTreeViewHelper не найден" when it has none.
TTreeViewHelper *GetHelper(const QObject *Component, bool Must);

// The settings store shared by all helpers (created on first use).
TkwIniFile *TreeViewHelperIni();
// Drops the shared store, so that the next use opens it anew (tests change
// the settings folder between cases).
void ResetTreeViewHelperIni();
