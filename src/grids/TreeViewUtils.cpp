/*
 * Fills a check tree from a query, reads and sets its checks, turns the checked rows into SQL
 * conditions and keeps the tree's state in an ini store. A TTreeViewHelper is a child of its tree
 * and answers the tree's events from the record each node carries. GenerateList takes the group
 * order from the store, sorts the rows by the groups and builds new nodes, so saved checks and
 * colours have to be restored after it. For long lists GenCheckedSQL refers to TEMP_IDS, which
 * TIDArray::Save must fill in the same transaction before the condition is used.
 */
#include "grids/TreeViewUtils.h"

#include "core/SettingsFolderUnit.h"
#include "core/kwControls.h"
#include "core/kwIniUnit.h"
#include "grids/EditGroupsOrderUnit.h"
#include "grids/GetGridColorsUnit.h"
#include "grids/SearchInListUnit.h"
#include "grids/kwColorDialogUnit.h"
#include "grids/kwBDE.h"
#include "grids/kwDB.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"
#include "platform/widgets/Dialogs.h"

#include <QAction>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QMenu>
#include <QScreen>
#include <QSet>

#include <algorithm>
#include <memory>

static_assert(StaticTextRole == VSTStaticTextRole, "the list search reads the tree's static text role");

namespace {

// GenCheckedSQL and TIDArray::Save share this limit and both compare it with the whole list, the 0
// of the null node included. With 100 real IDs plus the null node the size is 101, so the
// condition reads TEMP_IDS and Save fills it. If only one of the tests changed, a condition could
// read a table nobody filled.
constexpr int kInlineIdLimit = 100;

// Doubles the quotes inside, so O'Neil becomes 'O''Neil' and does not end the literal early.
QString quoteSqlText(const QString &s)
{
    QString q = s;
    q.replace(u'\'', QStringLiteral("''"));
    return u'\'' + q + u'\'';
}

// The null node is told by its name: a leaf counts as one when its Name equals NullName.
bool isNullNode(const TTreeNodeRec *r, const QString &nullName) { return r && !r->IsGroup && r->Name == nullName; }

// The first "[" becomes "<" and the first "]" becomes ">", so that a name
// never reads as a section header.
QString keyName(const QString &name)
{
    QString s = name;
    const qsizetype a = s.indexOf(u'[');
    if (a >= 0)
        s[a] = u'<';
    const qsizetype b = s.indexOf(u']');
    if (b >= 0)
        s[b] = u'>';
    return s;
}

// Text that is not a whole number gives 0, and so does an empty one: " 12 " gives 12, "12a" gives
// 0.
qint64 storedNumber(const QString &text)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    return ok ? v : 0;
}

}  // namespace

// A blank record starts disabled; GenerateList sets Enabled on each node it fills.
void InitTreeNodeRec(TTreeNodeRec &Rec)
{
    Rec = TTreeNodeRec();
    Rec.Enabled = false;
}

// ---- TIDArray ------------------------------------------------------------------------

TIDRecord TIDArray::GetItem(int Index) const
{
    if (Index < 0 || Index >= Count())
        throw kw::Exception(QStringLiteral("Неверный индекс в функции GetItem"));
    return FIDArr[size_t(Index)];
}

// An entry without IDs and without texts is dropped, so a tree with nothing checked adds nothing.
void TIDArray::Add(qint64 pID, const QString &pName, const TInt64Array &pArr, const QStringList &pStrArr)
{
    if (pArr.isEmpty() && pStrArr.isEmpty())
        return;
    FIDArr.push_back({pID, pName, pArr, pStrArr});
}

void TIDArray::Add(const TIDArray &pIDArr)
{
    // The copy lets a list be added to itself: push_back on the vector being walked would
    // invalidate the loop's iterators.
    const std::vector<TIDRecord> copy = pIDArr.FIDArr;
    for (const TIDRecord &r : copy)
        FIDArr.push_back(r);
}

// The tag is the tree's object name, the same one GenCheckedSQL puts into its condition, and the
// IDs are the distinct checked ones.
void TIDArray::Add(TVirtualStringTree *TreeView)
{
    if (!TreeView)
        throw kw::Exception(QStringLiteral("В функции TIDArray.add ну указан объект Treeview"));
    TTreeViewHelper *h = GetHelper(TreeView, true);
    Add(0, TreeView->objectName(), h->GetCheckedIDsArr(), {});
}

// Shorter lists are skipped because GenCheckedSQL writes them into the condition itself. Two long
// entries with one name do not add up: the later one replaces the rows of the earlier.
void TIDArray::Save(QObject *Transaction) const
{
    for (const TIDRecord &r : FIDArr)
        if (r.Arr.size() > kInlineIdLimit)
            SaveArray(r.Arr, r.Name, Transaction);
}

// Replaces the rows of TEMP_IDS under Tag with Arr. The transaction is started when needed and
// left uncommitted, so the condition has to run in that same transaction to see the rows.
void SaveArray(const TInt64Array &Arr, const QString &Tag, QObject *Transaction)
{
    if (!Transaction)
        throw kw::Exception(QStringLiteral("Не указан параметр Transaction в процедуре SaveArray"));
    auto *tr = dynamic_cast<kw::fb::Transaction *>(Transaction);
    if (!tr)
        throw kw::Exception(QStringLiteral("Неизвестный тип транзакции %1 в процедуре SaveArray")
                                .arg(QString::fromLatin1(Transaction->metaObject()->className())));
    tr->startIfInactive();
    // Rows an earlier call left under this tag in the same transaction would
    // mix into the condition: the list is replaced, not added to.
    kw::fb::Query del(tr->defaultDatabase(), tr);
    del.setSQL(QStringLiteral("delete from TEMP_IDS where TAGVALUE = ?"));
    del.setParams({kw::Variant(Tag)});
    del.execQuery();
    kw::fb::Query ins(tr->defaultDatabase(), tr);
    ins.setSQL(QStringLiteral("insert into TEMP_IDS(ID, TAGVALUE) values (?, ?)"));
    ins.prepare();
    for (qint64 id : Arr) {
        // 0 stands for the null node, which the condition covers with "is null", so it is not
        // stored.
        if (id <= 0)
            continue;
        ins.setParams({kw::Variant(id), kw::Variant(Tag)});
        ins.execQuery();
    }
}

// ---- Store ---------------------------------------------------------------------------

namespace {
std::unique_ptr<TkwIniFile> &storeSlot()
{
    static std::unique_ptr<TkwIniFile> store;
    return store;
}
}  // namespace

// Opens the store on the first call, in the registry or as a file in the settings folder named
// after the program: app.exe gives app_TreeViewHelper.ini. The choice is not made again until
// ResetTreeViewHelperIni.
TkwIniFile *TreeViewHelperIni()
{
    std::unique_ptr<TkwIniFile> &store = storeSlot();
    if (!store) {
        if (UseRegistrySettings())
            store = std::make_unique<TkwIniFile>(SettingsRegistryKey() + QStringLiteral("/TreeViewHelper"), false);
        else
            store = std::make_unique<TkwIniFile>(SettingsFolder() + QFileInfo(ProgramFileName()).completeBaseName() +
                                                 QStringLiteral("_TreeViewHelper.ini"));
    }
    return store.get();
}

// Destroys the store, so pointers taken from TreeViewHelperIni before must not be used any more.
// The next call opens it anew by the settings of that moment.
void ResetTreeViewHelperIni() { storeSlot().reset(); }

// ---- GetHelper -----------------------------------------------------------------------

TTreeViewHelper *GetHelper(const QObject *Component, bool Must)
{
    // Must decides what a missing helper means: an exception, or a null the caller has to test.
    auto *h = Component ? FindComponentOfClass<TTreeViewHelper>(Component) : nullptr;
    if (!h && Must)
        throw kw::Exception(QStringLiteral("GetHelper: искомый объект типа TTreeViewHelper не найден"));
    return h;
}

// ---- Construction --------------------------------------------------------------------

namespace {
QObject *checkedOwner(QObject *owner)
{
    if (!qobject_cast<TVirtualStringTree *>(owner))
        throw kw::Exception(QStringLiteral("Owner должен быть элементом класса TVirtualStringTree"));
    return owner;
}
}  // namespace

TTreeViewHelper::TTreeViewHelper(QObject *AOwner) : QObject(checkedOwner(AOwner))
{
    FTreeView = qobject_cast<TVirtualStringTree *>(AOwner);
    // The helper is a child of the tree, and a QObject deletes its children in its base
    // destructor, when the tree's own event members are already gone. So the handlers are taken
    // off on this signal, and FTreeGone keeps the destructor from touching them later.
    connect(FTreeView, &TVirtualStringTree::treeDestroying, this, [this] {
        ClearEvents();
        FTreeGone = true;
    });
    // A name that matches no column gives the index -1, and its value then has no column. ID and
    // ID1 start with the same name; TreeStdGetText tests ID first, so ID1 appears only after it
    // gets a name of its own.
    SetCodeHeaderName(QStringLiteral("Код"));
    SetIDHeaderName(QStringLiteral("ID"));
    SetID1HeaderName(QStringLiteral("ID"));
    SetDTHeaderName(QStringLiteral("Дата"));
    SetDT1HeaderName(QStringLiteral("?"));
    SetTXTHeaderName(QStringLiteral("?"));
    SetCountHeaderName(QStringLiteral("Записей"));
    SetColorHeaderName(QStringLiteral("Цвет"));
}

TTreeViewHelper::~TTreeViewHelper()
{
    Groups.clear();
    GroupsOrder.clear();
    if (!FTreeGone)
        ClearEvents();
}

// Looks the column up by its caption; the last one with that caption wins. The index is not
// followed later, so UpdateHeaderIndexes has to run after the columns change.
void TTreeViewHelper::setHeaderName(QString &Name, int &Index, const QString &Value)
{
    Name = Value;
    Index = -1;
    if (!FTreeView)
        return;
    for (int i = 0; i < FTreeView->ColumnCount(); ++i)
        if (FTreeView->ColumnText(i) == Value)
            Index = i;
}

void TTreeViewHelper::SetCodeHeaderName(const QString &V) { setHeaderName(FCodeHeaderName, FCodeHeaderIndex, V); }
void TTreeViewHelper::SetIDHeaderName(const QString &V) { setHeaderName(FIDHeaderName, FIDHeaderIndex, V); }
void TTreeViewHelper::SetID1HeaderName(const QString &V) { setHeaderName(FID1HeaderName, FID1HeaderIndex, V); }
void TTreeViewHelper::SetDTHeaderName(const QString &V) { setHeaderName(FDTHeaderName, FDTHeaderIndex, V); }
void TTreeViewHelper::SetDT1HeaderName(const QString &V) { setHeaderName(FDT1HeaderName, FDT1HeaderIndex, V); }
void TTreeViewHelper::SetTXTHeaderName(const QString &V) { setHeaderName(FTXTHeaderName, FTXTHeaderIndex, V); }
void TTreeViewHelper::SetCountHeaderName(const QString &V) { setHeaderName(FCountHeaderName, FCountHeaderIndex, V); }
void TTreeViewHelper::SetColorHeaderName(const QString &V) { setHeaderName(FColorHeaderName, FColorHeaderIndex, V); }

void TTreeViewHelper::UpdateHeaderIndexes()
{
    SetCodeHeaderName(FCodeHeaderName);
    SetIDHeaderName(FIDHeaderName);
    SetID1HeaderName(FID1HeaderName);
    SetDTHeaderName(FDTHeaderName);
    SetDT1HeaderName(FDT1HeaderName);
    SetTXTHeaderName(FTXTHeaderName);
    SetCountHeaderName(FCountHeaderName);
    SetColorHeaderName(FColorHeaderName);
}

// The position in Groups is the group's number. GroupsOrder and the stored order refer to it, so
// putting a new group before old ones changes what a saved order means.
void TTreeViewHelper::AddGroup(const QString &pName, const QString &pFieldName, const QString &pIDFieldName,
                               const QString &pNullText)
{
    Groups.push_back({pName, pFieldName, pIDFieldName, pNullText});
}

// A query text is needed, and one of two sources: a BDE database name or FibTransaction.
void TTreeViewHelper::CheckDB() const
{
    if ((BDEDatabase.isEmpty() && !FibTransaction) || SQLText.isEmpty())
        throw kw::Exception(QStringLiteral("TTreeViewHelper: не проинициализирован доступ к базе данных"));
}

// ---- Init ----------------------------------------------------------------------------

void TTreeViewHelper::InitFull()
{
    InitGetTextFunc();
    InitPaintTextFunc();
    InitColumnClickFunc();
    InitProperties();
    InitMenus();
    InitFreeNodeFunc();
}

namespace {
template <class E, class F>
void setIfUnassigned(E &event, F fn, const void *owner)
{
    // A handler the form set earlier stays. The owner marks the helper's own handlers, so that
    // ClearEvents can remove only those.
    if (!event.Assigned())
        event.Set(std::move(fn), owner);
}
}  // namespace

void TTreeViewHelper::InitGetTextFunc()
{
    if (!FTreeView)
        return;
    setIfUnassigned(FTreeView->OnGetText,
                    [this](TVirtualStringTree *s, TVirtualNode *n, int c, TVSTTextType t, QString &text) {
                        TreeStdGetText(s, n, c, t, text);
                    },
                    this);
}

void TTreeViewHelper::InitFreeNodeFunc()
{
    if (!FTreeView)
        return;
    setIfUnassigned(FTreeView->OnFreeNode, [this](TVirtualStringTree *s, TVirtualNode *n) { StdTreeFreeNode(s, n); },
                    this);
}

void TTreeViewHelper::InitColumnClickFunc()
{
    if (!FTreeView)
        return;
    setIfUnassigned(FTreeView->OnColumnClick,
                    [this](TVirtualStringTree *s, TVirtualNode *n, int c) { TreeStdColumnClick(s, n, c); }, this);
}

// The four events are taken one by one: a form with its own OnPaintText still gets the backgrounds
// and the cursor from here.
void TTreeViewHelper::InitPaintTextFunc()
{
    if (!FTreeView)
        return;
    setIfUnassigned(FTreeView->OnPaintText, [this](TVirtualStringTree *s, TVSTPaintTextParams &p) { TreeStdPaintText(s, p); },
                    this);
    setIfUnassigned(FTreeView->OnBeforeItemErase,
                    [this](TVirtualStringTree *s, TVirtualNode *n, QColor &c) { TreeStdBeforeItemErase(s, n, c); }, this);
    setIfUnassigned(FTreeView->OnBeforeCellPaint,
                    [this](TVirtualStringTree *s, TVirtualNode *n, int col, QColor &c) { TreeStdBeforeCellPaint(s, n, col, c); },
                    this);
    setIfUnassigned(FTreeView->OnGetCursor,
                    [this](TVirtualStringTree *s, TVirtualNode *n, int col, Qt::CursorShape &c) {
                        TreeStdGetCursor(s, n, col, c);
                    },
                    this);
}

// Adds flags to those already chosen and clears none. The first column becomes the auto-sized one
// only if no other was set.
void TTreeViewHelper::InitProperties()
{
    if (!FTreeView)
        return;
    FTreeView->MiscOptions |= toCheckSupport;
    FTreeView->StringOptions |= toShowStaticText;
    FTreeView->SetPaintOptions(FTreeView->PaintOptions | toHotTrack | toShowVertGridLines);
    FTreeView->SetSelectionOptions(FTreeView->SelectionOptions | toExtendedFocus | toFullRowSelect);
    if (FTreeView->AutoSizeIndex() < 0)
        FTreeView->SetAutoSizeIndex(0);
}

// Works on the tree that PopupComponent gives for the menu, not on FTreeView, so the action's
// parent has to be the menu. Afterwards OnChecked is called once with a null node for the whole
// change, and its handlers must accept that.
void TTreeViewHelper::menuCheck(QAction *Action, TmyCheckType Type)
{
    auto *menu = Action ? qobject_cast<QMenu *>(Action->parent()) : nullptr;
    auto *tree = qobject_cast<TVirtualStringTree *>(PopupComponent(menu));
    if (!tree)
        return;
    if (TTreeViewHelper *h = GetHelper(tree, false))
        h->SetCheckedAll(Type);
    tree->OnChecked(tree, nullptr);
}

// Can be called again: an item is looked up by its caption and made only if it is missing, also in
// a menu the form brought along.
void TTreeViewHelper::InitMenus()
{
    if (!FTreeView)
        return;
    QMenu *menu = FTreeView->PopupMenu();
    if (!menu) {
        menu = new QMenu(FTreeView);
        FTreeView->SetPopupMenu(menu);
    }
    auto find = [menu](const QString &caption) -> QAction * {
        for (QAction *a : menu->actions())
            if (a->text() == caption)
                return a;
        return nullptr;
    };
    auto add = [&](const QString &caption, auto fn) -> QAction * {
        if (QAction *a = find(caption))
            return a;
        auto *a = new QAction(caption, menu);
        menu->addAction(a);
        connect(a, &QAction::triggered, this, [a, fn] { fn(a); });
        return a;
    };
    add(CheckAllCaption(), [this](QAction *a) { menuCheck(a, mctCheck); });
    add(UncheckAllCaption(), [this](QAction *a) { menuCheck(a, mctUncheck); });
    add(InvertCaption(), [this](QAction *a) { menuCheck(a, mctInvert); });
    QAction *search = add(SearchCaption(), [this](QAction *) {
        if (FTreeView)
            ShowSearchInList(FTreeView);
    });
    // The shortcut has to work while the tree has the focus and the menu is closed, so the action
    // is added to the tree as well. An item that already has a shortcut is left alone, which also
    // covers a second call.
    if (search->shortcut().isEmpty()) {
        search->setShortcut(QKeySequence(QStringLiteral("Ctrl+F")));
        search->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        FTreeView->addAction(search);
    }
    add(ExpandAllCaption(), [this](QAction *) {
        if (FTreeView)
            FTreeView->FullExpand();
    });
    add(CollapseAllCaption(), [this](QAction *) {
        if (FTreeView)
            FTreeView->FullCollapse();
    });
    // An existing item follows AllowEditGroupsOrder; a new one is made only when editing is
    // allowed.
    if (QAction *edit = find(EditGroupsCaption()))
        edit->setEnabled(AllowEditGroupsOrder);
    else if (AllowEditGroupsOrder)
        add(EditGroupsCaption(), [this](QAction *) { EditGroupsOrder(); });
}

// ---- Building ------------------------------------------------------------------------

TTreeNodeRec *TTreeViewHelper::NodeRec(const TVirtualNode *Node) const
{
    // Gives null for the root and for a tree whose nodes hold data of another size, so callers
    // test the result. GenerateList uses it untested on nodes it has just added, because it has
    // set the data type itself.
    if (!FTreeView || !Node || Node == FTreeView->RootNode() || FTreeView->NodeDataSize() != int(sizeof(TTreeNodeRec)))
        return nullptr;
    return FTreeView->NodeData<TTreeNodeRec>(Node);
}

void TTreeViewHelper::readRows(TClientDataSet &Rows)
{
    if (!BDEDatabase.isEmpty()) {
        BDEReadQuery(&Rows, SQLText, {}, BDEDatabase);
    } else {
        FIBReadQueryNoParams(&Rows, SQLText, FibTransaction);
    }
}

// Rebuilds the tree in one pass over rows sorted by the group fields: a changed group value opens
// a new group node, and the row goes under the innermost group. With the order City, Street the
// rows (A, Main), (A, Oak), (B, Main) give A with Main and Oak, and B with its own Main.
void TTreeViewHelper::GenerateList()
{
    CheckDB();
    TVirtualStringTree *tree = FTreeView;
    if (!tree)
        return;
    tree->BeginUpdate();
    try {
        // A stored order replaces the one set in code, so a change of GroupsOrder has to be saved
        // before this call.
        RestoreGroupsOrder();
        // One unnamed group is enough: null nodes then go into the anonymous groups instead of the
        // top of the tree.
        const bool anonymous =
            std::any_of(Groups.begin(), Groups.end(), [](const TGroupRec &g) { return g.Name.isEmpty(); });
        // Must come before the first AddChild, since NodeRec gives null as long as the data size
        // does not match.
        tree->SetNodeDataType<TTreeNodeRec>();
        tree->Clear();

        // The order may come from the store, where text that is not a number has become 0, so each
        // number is checked before it is used as an index into Groups.
        for (int i = 0; i < GroupsOrder.size(); ++i) {
            const int g = GroupsOrder[i];
            if (g < 0 || g >= int(Groups.size()))
                throw kw::Exception(QStringLiteral("GenerateList: Неверное значение элемента GroupOrder[%1]=%2").arg(i).arg(g));
            if (Groups[size_t(g)].FieldName.isEmpty())
                throw kw::Exception(QStringLiteral("GenerateList: Не указано имя поля, связанного с группой %1").arg(g));
        }

        auto rows = std::make_unique<TClientDataSet>();
        readRows(*rows);

        struct Level
        {
            const TGroupRec *group;
            TField *field;
            TField *idField;
            QString value;
            TVirtualNode *node = nullptr;
        };
        std::vector<Level> levels;
        QStringList sortFields;
        for (int g : GroupsOrder) {
            const TGroupRec &grp = Groups[size_t(g)];
            TField *f = rows->FindField(grp.FieldName);
            if (!f)
                throw kw::Exception(QStringLiteral("GenerateList: поле %1 не найдено в сгенерированной таблице").arg(grp.FieldName));
            levels.push_back({&grp, f, grp.IDFieldName.isEmpty() ? nullptr : rows->FindField(grp.IDFieldName), QString()});
            sortFields << f->FieldName();
        }
        // Of these fields only id is required. A missing optional one leaves a null pointer here
        // and gives 0, an empty text or a zero date in the record.
        TField *fId = &rows->FieldByName(QStringLiteral("id"));
        TField *fId1 = rows->FindField(QStringLiteral("id1"));
        TField *fCode = rows->FindField(QStringLiteral("code"));
        TField *fName = rows->FindField(QStringLiteral("name"));
        TField *fStatic = rows->FindField(QStringLiteral("static_text"));
        TField *fParent = rows->FindField(QStringLiteral("id_parent"));
        TField *fCnt = rows->FindField(QStringLiteral("cnt"));
        TField *fDT = rows->FindField(QStringLiteral("DT"));
        TField *fDT1 = rows->FindField(QStringLiteral("DT1"));
        TField *fTXT = rows->FindField(QStringLiteral("TXT"));
        if (fName)
            sortFields << fName->FieldName();
        // Equal group values have to stand together, as the loop compares a row only with the
        // group still open; unsorted rows would open the same group several times.
        if (!sortFields.isEmpty())
            rows->setIndexFieldNames(sortFields.join(u';'));

        // A tab stands for "no group open". It differs from an empty text, so a first row with an
        // empty field still opens its group.
        const QString tab = QStringLiteral("\t");
        for (Level &l : levels) {
            l.value = tab;
            l.node = nullptr;
        }

        const TCheckType leafType = RadioCheck ? TCheckType::ctRadioButton : TCheckType::ctCheckBox;
        const TCheckState leafState = RadioCheck ? csUncheckedNormal : DefaultCheckState;
        // radioState counts only in radio mode: there the null node at the top starts checked
        // while the leaves start unchecked. With check boxes the node gets DefaultCheckState like
        // any leaf.
        auto addNullNode = [&](TVirtualNode *parent, TCheckState radioState) {
            TVirtualNode *n = tree->AddChild(parent);
            TTreeNodeRec *r = NodeRec(n);
            InitTreeNodeRec(*r);
            r->Name = NullName;
            r->Enabled = true;
            tree->SetCheckType(n, RadioCheck ? TCheckType::ctRadioButton : TCheckType::ctCheckBox);
            tree->SetCheckState(n, RadioCheck ? radioState : DefaultCheckState);
            n->Expanded = true;
        };
        if (!anonymous && UseNull)
            addNullNode(nullptr, csCheckedNormal);

        for (rows->First(); !rows->Eof(); rows->Next()) {
            for (size_t li = 0; li < levels.size(); ++li) {
                Level &l = levels[li];
                const QString text = l.field->AsString();
                if (text == l.value)
                    continue;
                l.value = text;
                // A new outer group closes the inner ones. Without the reset, Main under B would
                // be taken for the Main still open under A.
                for (size_t d = li + 1; d < levels.size(); ++d)
                    levels[d].value = tab;
                TVirtualNode *g = tree->AddChild(li == 0 ? nullptr : levels[li - 1].node);
                l.node = g;
                TTreeNodeRec *r = NodeRec(g);
                InitTreeNodeRec(*r);
                r->IsGroup = true;
                r->Enabled = true;
                r->ID = l.idField ? l.idField->AsLargeInt() : 0;
                // An empty value shows the group's NullText, and "[-]" if that is empty too.
                r->Name = !text.isEmpty() ? text : !l.group->NullText.isEmpty() ? l.group->NullText : QStringLiteral("[-]");
                r->AnonymousGroup = l.group->Name.isEmpty();
                g->Expanded = true;
                if (!RadioCheck) {
                    tree->SetCheckType(g, TCheckType::ctTriStateCheckBox);
                    tree->SetCheckState(g, DefaultCheckState);
                }
                if (r->AnonymousGroup && UseNull)
                    addNullNode(g, DefaultCheckState);
            }
            TVirtualNode *leaf = tree->AddChild(levels.empty() ? nullptr : levels.back().node);
            TTreeNodeRec *r = NodeRec(leaf);
            InitTreeNodeRec(*r);
            r->ID = fId->AsLargeInt();
            r->ID1 = fId1 ? fId1->AsLargeInt() : 0;
            r->Code = fCode ? fCode->AsString() : QString();
            r->Name = fName ? fName->AsString() : QString();
            r->StaticText = fStatic ? fStatic->AsString() : QString();
            r->IDParent = fParent ? fParent->AsLargeInt() : 0;
            r->Count = fCnt ? fCnt->AsInteger() : 0;
            r->DT = fDT ? fDT->AsDateTime() : TDateTime(0);
            r->DT1 = fDT1 ? fDT1->AsDateTime() : TDateTime(0);
            r->TXT = fTXT ? fTXT->AsString() : QString();
            r->Enabled = true;
            leaf->Expanded = true;
            tree->SetCheckType(leaf, leafType);
            tree->SetCheckState(leaf, leafState);
        }
        CheckGroupValues(nullptr);
    } catch (...) {
        // No half-built tree is left behind.
        tree->Clear();
        // Matches BeginUpdate on this path too; the exception goes on to the caller.
        tree->EndUpdate();
        throw;
    }
    tree->EndUpdate();
}

// Adds the counts of the children to each group and takes their latest dates, deepest groups
// first, so an outer group sees finished totals: subgroups with 3 and 4 give 7. The sum starts
// from the count the group already holds, so this runs once per build; a second call would add the
// children again.
void TTreeViewHelper::CheckGroupValues(TVirtualNode *Node)
{
    if (!FTreeView)
        return;
    std::function<void(TVirtualNode *)> walk = [&](TVirtualNode *n) {
        for (auto &c : n->Children)
            walk(c.get());
        TTreeNodeRec *r = NodeRec(n);
        if (!r || !r->IsGroup)
            return;
        for (auto &c : n->Children) {
            const TTreeNodeRec *cr = NodeRec(c.get());
            if (!cr)
                continue;
            r->Count += cr->Count;
            if (cr->DT > r->DT)
                r->DT = cr->DT;
            if (cr->DT1 > r->DT1)
                r->DT1 = cr->DT1;
        }
    };
    FTreeView->BeginUpdate();
    walk(Node ? Node : FTreeView->RootNode());
    FTreeView->EndUpdate();
}

// ---- Checks --------------------------------------------------------------------------

template <class F>
void TTreeViewHelper::forEachBelow(const TVirtualNode *Parent, F &&fn) const
{
    if (!FTreeView)
        return;
    const TVirtualNode *p = Parent ? Parent : FTreeView->RootNode();
    std::function<void(const TVirtualNode *)> walk = [&](const TVirtualNode *n) {
        // A node comes before its children. fn must not add or remove nodes, as this walks the
        // live child list.
        for (auto &c : n->Children) {
            fn(c.get());
            walk(c.get());
        }
    };
    walk(p);
}

void TTreeViewHelper::SetCheckedAll(TVirtualNode *ParentNode, TmyCheckType CheckType)
{
    if (!FTreeView)
        return;
    FTreeView->BeginUpdate();
    forEachBelow(ParentNode, [&](const TVirtualNode *cn) {
        auto *n = const_cast<TVirtualNode *>(cn);
        if (n->CheckType == TCheckType::ctNone)
            return;
        switch (CheckType) {
        case mctCheck:
            FTreeView->SetCheckState(n, csCheckedNormal);
            break;
        case mctUncheck:
            FTreeView->SetCheckState(n, csUncheckedNormal);
            break;
        case mctInvert:
            // A mixed box stays as it is: only the two plain states swap.
            if (n->CheckState == csCheckedNormal)
                FTreeView->SetCheckState(n, csUncheckedNormal);
            else if (n->CheckState == csUncheckedNormal)
                FTreeView->SetCheckState(n, csCheckedNormal);
            break;
        }
    });
    FTreeView->EndUpdate();
}

// Unchecks everything below ParentNode, then checks the first leaf in tree order with this ID;
// further leaves with the same ID stay unchecked. If there is none, the result is false and the
// old checks are gone all the same.
bool TTreeViewHelper::SetSingleCheck(TVirtualNode *ParentNode, qint64 ID)
{
    if (!FTreeView)
        return false;
    SetCheckedAll(ParentNode, mctUncheck);
    TVirtualNode *found = nullptr;
    forEachBelow(ParentNode, [&](const TVirtualNode *n) {
        const TTreeNodeRec *r = NodeRec(n);
        if (!found && r && !r->IsGroup && r->ID == ID)
            found = const_cast<TVirtualNode *>(n);
    });
    if (!found)
        return false;
    // Has to come before the loop, which asks the child for its state: a group whose only child is
    // this leaf becomes checked, a group of three becomes mixed.
    FTreeView->SetCheckState(found, csCheckedNormal);
    // The boxes of the groups above follow.
    for (TVirtualNode *p = found->Parent; p && p != FTreeView->RootNode(); p = p->Parent)
        if (p->CheckType == TCheckType::ctTriStateCheckBox)
            FTreeView->SetCheckState(p, p->ChildCount() == 1 && p->Children.front()->IsChecked() ? csCheckedNormal
                                                                                                 : csMixedNormal);
    FTreeView->Invalidate();
    return true;
}

// Sets all leaves with this ID, as one ID can stand under several groups; a group with an equal ID
// is passed over.
void TTreeViewHelper::SetChecked(qint64 ID, TCheckState CheckState)
{
    forEachBelow(nullptr, [&](const TVirtualNode *n) {
        const TTreeNodeRec *r = NodeRec(n);
        if (r && !r->IsGroup && r->ID == ID)
            FTreeView->SetCheckState(const_cast<TVirtualNode *>(n), CheckState);
    });
}

// The first leaf with this ID decides; the result is also false when there is none.
bool TTreeViewHelper::IsChecked(qint64 ID, TCheckState CheckState) const
{
    if (!FTreeView)
        return false;
    for (TVirtualNode *n = FTreeView->GetFirst(); n; n = FTreeView->GetNext(n)) {
        const TTreeNodeRec *r = NodeRec(n);
        if (r && !r->IsGroup && r->ID == ID)
            return n->CheckState == CheckState;
    }
    return false;
}

TVirtualNode *TTreeViewHelper::FindNode(qint64 ID, bool IsGroup) const
{
    if (!FTreeView)
        return nullptr;
    for (TVirtualNode *n = FTreeView->GetFirst(); n; n = FTreeView->GetNext(n)) {
        const TTreeNodeRec *r = NodeRec(n);
        if (r && r->IsGroup == IsGroup && r->ID == ID)
            return n;
    }
    return nullptr;
}

// Unlike SetChecked, this also reaches groups with the same ID. The node's own flag and the
// record's Enabled are kept in step.
void TTreeViewHelper::SetEnabled(qint64 ID, bool Value)
{
    forEachBelow(nullptr, [&](const TVirtualNode *cn) {
        auto *n = const_cast<TVirtualNode *>(cn);
        TTreeNodeRec *r = NodeRec(n);
        if (r && r->ID == ID) {
            FTreeView->SetDisabled(n, !Value);
            r->Enabled = Value;
        }
    });
}

void TTreeViewHelper::SetEnabledAll(bool Value)
{
    if (!FTreeView)
        return;
    FTreeView->BeginUpdate();
    forEachBelow(nullptr, [&](const TVirtualNode *cn) {
        auto *n = const_cast<TVirtualNode *>(cn);
        FTreeView->SetDisabled(n, !Value);
        if (TTreeNodeRec *r = NodeRec(n))
            r->Enabled = Value;
    });
    FTreeView->EndUpdate();
}

// Counts nodes, not values: an ID shown under two groups and checked in both counts 2, while
// GetCheckedIDsArr gives it once. A checked null node counts as well.
int TTreeViewHelper::CheckedCount(TVirtualNode *ParentNode, bool OnlyEnabled) const
{
    int count = 0;
    forEachBelow(ParentNode, [&](const TVirtualNode *n) {
        const TTreeNodeRec *r = NodeRec(n);
        if (!r || r->IsGroup || n->CheckType == TCheckType::ctNone || n->CheckState != csCheckedNormal)
            return;
        if (OnlyEnabled && n->Disabled)
            return;
        ++count;
    });
    return count;
}

// Only a plainly unchecked leaf makes this false, so an empty tree gives true.
bool TTreeViewHelper::CheckedAll(TVirtualNode *ParentNode) const
{
    bool all = true;
    forEachBelow(ParentNode, [&](const TVirtualNode *n) {
        const TTreeNodeRec *r = NodeRec(n);
        if (r && !r->IsGroup && n->CheckType != TCheckType::ctNone && n->CheckState == csUncheckedNormal)
            all = false;
    });
    return all;
}

// 0 has two meanings: nothing is checked, or the first checked leaf is the null node. CheckedCount
// tells them apart.
qint64 TTreeViewHelper::GetCheckedIDFirst() const
{
    const TInt64Array ids = GetCheckedIDsArr();
    return ids.isEmpty() ? 0 : ids.front();
}

QString TTreeViewHelper::GetCheckedCodeFirst() const
{
    const QStringList codes = GetCheckedCodesArr();
    return codes.isEmpty() ? QString() : codes.front();
}

// ---- Collections ---------------------------------------------------------------------

bool TTreeViewHelper::contributes(const TVirtualNode *Node, bool OnlyEnabled, bool OnlyChecked, Collect What) const
{
    // One filter for all the getters. Groups are left out, and the null node is let in once it
    // passes the check and enabled tests. Other leaves need an ID other than 0 for IDs, and a
    // non-empty Code for codes and names alike.
    const TTreeNodeRec *r = NodeRec(Node);
    if (!r || Node->CheckType == TCheckType::ctNone || r->IsGroup)
        return false;
    if (OnlyChecked && Node->CheckState != csCheckedNormal)
        return false;
    if (OnlyEnabled && Node->Disabled)
        return false;
    if (isNullNode(r, NullName))
        return true;
    return What == Collect::IDs ? r->ID != 0 : !r->Code.isEmpty();
}

// Gathers distinct values in tree order. What decides which of the two targets is filled, so the
// other one may be null.
void TTreeViewHelper::collect(const TVirtualNode *Parent, bool OnlyEnabled, bool OnlyChecked, Collect What,
                              TInt64Array *Ids, QStringList *Texts) const
{
    QSet<qint64> seenIds;
    QSet<QString> seenTexts;
    forEachBelow(Parent, [&](const TVirtualNode *n) {
        if (!contributes(n, OnlyEnabled, OnlyChecked, What))
            return;
        const TTreeNodeRec *r = NodeRec(n);
        const bool isNull = isNullNode(r, NullName);
        switch (What) {
        case Collect::IDs: {
            // The null node is passed on as 0, the mark GenCheckedSQL later turns into "is null".
            const qint64 v = isNull ? 0 : r->ID;
            if (!seenIds.contains(v)) {
                seenIds.insert(v);
                Ids->append(v);
            }
            break;
        }
        case Collect::Codes:
        case Collect::Names: {
            const QString v = What == Collect::Codes ? (isNull ? QString() : r->Code) : r->Name;
            // Texts are compared without case and the first spelling stays: "Ab", "AB", "c" give
            // "Ab", "c".
            const QString key = v.toUpper();
            if (!seenTexts.contains(key)) {
                seenTexts.insert(key);
                Texts->append(v);
            }
            break;
        }
        }
    });
}

TInt64Array TTreeViewHelper::GetIDsArr(TVirtualNode *ParentNode, bool OnlyEnabled, bool OnlyChecked) const
{
    TInt64Array r;
    collect(ParentNode, OnlyEnabled, OnlyChecked, Collect::IDs, &r, nullptr);
    return r;
}

TInt64Array TTreeViewHelper::GetCheckedIDsArr(TVirtualNode *ParentNode, bool OnlyEnabled) const
{
    return GetIDsArr(ParentNode, OnlyEnabled, true);
}

namespace {
QString joinIds(const TInt64Array &ids)
{
    QStringList parts;
    parts.reserve(ids.size());
    for (qint64 v : ids)
        parts << QString::number(v);
    return parts.join(u',');
}
}  // namespace

QString TTreeViewHelper::GetIDsAsString(TVirtualNode *ParentNode, bool OnlyEnabled, bool OnlyChecked) const
{
    return joinIds(GetIDsArr(ParentNode, OnlyEnabled, OnlyChecked));
}

QString TTreeViewHelper::GetCheckedIDsAsString(TVirtualNode *ParentNode, bool OnlyEnabled) const
{
    return GetIDsAsString(ParentNode, OnlyEnabled, true);
}

QStringList TTreeViewHelper::GetCodesArr(TVirtualNode *ParentNode, bool OnlyEnabled, bool OnlyChecked) const
{
    QStringList r;
    collect(ParentNode, OnlyEnabled, OnlyChecked, Collect::Codes, nullptr, &r);
    return r;
}

QStringList TTreeViewHelper::GetCheckedCodesArr(TVirtualNode *ParentNode, bool OnlyEnabled) const
{
    return GetCodesArr(ParentNode, OnlyEnabled, true);
}

QString TTreeViewHelper::GetCodesAsString(TVirtualNode *ParentNode, bool OnlyEnabled, bool OnlyChecked) const
{
    return GetCodesArr(ParentNode, OnlyEnabled, OnlyChecked).join(u',');
}

QString TTreeViewHelper::GetCheckedCodesAsString(TVirtualNode *ParentNode, bool OnlyEnabled) const
{
    return GetCodesAsString(ParentNode, OnlyEnabled, true);
}

QStringList TTreeViewHelper::GetNamesArr(TVirtualNode *ParentNode, bool OnlyEnabled, bool OnlyChecked) const
{
    QStringList r;
    collect(ParentNode, OnlyEnabled, OnlyChecked, Collect::Names, nullptr, &r);
    return r;
}

QStringList TTreeViewHelper::GetCheckedNamesArr(TVirtualNode *ParentNode, bool OnlyEnabled) const
{
    return GetNamesArr(ParentNode, OnlyEnabled, true);
}

QString TTreeViewHelper::GetNamesAsString(TVirtualNode *ParentNode, bool OnlyEnabled, bool OnlyChecked) const
{
    return GetNamesArr(ParentNode, OnlyEnabled, OnlyChecked).join(u',');
}

QString TTreeViewHelper::GetCheckedNamesAsString(TVirtualNode *ParentNode, bool OnlyEnabled) const
{
    return GetNamesAsString(ParentNode, OnlyEnabled, true);
}

// ---- Conditions ----------------------------------------------------------------------

QString TTreeViewHelper::GenCheckedSQL(const QString &FieldName, TIDArray *IDArr) const
{
    // Nothing checked gives an empty text and no condition, which the caller has to allow for. The
    // IDs 5, 7 and the null node on F give "(F in (5,7) or F is null)".
    const TInt64Array ids = GetCheckedIDsArr();
    if (ids.isEmpty())
        return QString();
    const QString name = FTreeView ? FTreeView->objectName() : QString();
    TInt64Array nonZero;
    for (qint64 v : ids)
        if (v != 0)
            nonZero << v;
    // A 0 can only come from the null node, so a shorter nonZero means that null is wanted too.
    const bool hasNull = nonZero.size() != ids.size();
    QString cond;
    // With only the null node checked there is no list to write, and an empty "in ()" is not valid
    // SQL.
    if (nonZero.isEmpty()) {
        cond = FieldName + QStringLiteral(" is null");
    } else {
        // A long list stays out of the text and is read from TEMP_IDS under the tree's object
        // name. A tree without a name has no tag, so its list is written out at any length.
        if (ids.size() > kInlineIdLimit && !name.isEmpty())
            cond = FieldName + QStringLiteral(" in (select ID from TEMP_IDS where TAGValue = ") + quoteSqlText(name) + u')';
        else
            cond = FieldName + QStringLiteral(" in (") + joinIds(nonZero) + u')';
        // The brackets keep the "or" together when the caller joins this to other conditions with
        // "and".
        if (hasNull)
            cond = u'(' + cond + QStringLiteral(" or ") + FieldName + QStringLiteral(" is null)");
    }
    // The whole list with its 0 is passed on, so that TIDArray::Save measures the same size as the
    // test above.
    if (IDArr && !name.isEmpty())
        IDArr->Add(0, name, ids, {});
    return cond + QStringLiteral("\r\n");
}

QString TTreeViewHelper::GenCheckedSQL(const QString &Expression, const QString &ExpressionNull, TIDArray *IDArr) const
{
    // The first "%s" of Expression gets the "in" part, the second gets ExpressionNull if the null
    // node is checked and nothing otherwise. "(F%s%s)" with " or F is null" and the IDs 0 and 5
    // gives "(F in (5) or F is null)".
    const TInt64Array ids = GetCheckedIDsArr();
    if (ids.isEmpty())
        return QString();
    const QString name = FTreeView ? FTreeView->objectName() : QString();
    TInt64Array nonZero;
    for (qint64 v : ids)
        if (v != 0)
            nonZero << v;
    const bool hasNull = nonZero.size() != ids.size();
    QString first;
    if (ids.size() > kInlineIdLimit && !name.isEmpty())
        first = QStringLiteral(" in (select ID from TEMP_IDS where TAGValue = ") + quoteSqlText(name) + u')';
    else if (!nonZero.isEmpty())
        first = QStringLiteral(" in (") + joinIds(nonZero) + u')';
    const QString second = hasNull ? ExpressionNull : QString();
    // The two "%s" are filled in order; the texts put in are not searched again.
    QString result;
    const QString parts[2] = {first, second};
    int used = 0;
    for (qsizetype i = 0; i < Expression.size(); ++i) {
        if (used < 2 && Expression[i] == u'%' && i + 1 < Expression.size() && Expression[i + 1] == u's') {
            result += parts[used++];
            ++i;
        } else {
            result += Expression[i];
        }
    }
    if (IDArr && !name.isEmpty())
        IDArr->Add(0, name, ids, {});
    return result.isEmpty() ? result : result + QStringLiteral("\r\n");
}

// ---- Reference elements --------------------------------------------------------------

void TTreeViewHelper::SynchronizeFrom(IkwRefElementID *Source)
{
    if (!Source || !FTreeView)
        return;
    const qint64 id = Source->GetIDInt();
    const int checked = CheckedCount(nullptr, false);
    // An ID of 0 clears a single check but leaves a choice of several rows alone.
    if (id == 0) {
        if (checked == 1)
            SetCheckedAll(mctUncheck);
        return;
    }
    if (checked == 1 && GetCheckedIDFirst() == id)
        return;
    // Replaces whatever was checked, also several rows; an id that no leaf has leaves the tree
    // with nothing checked.
    SetSingleCheck(id);
}

void TTreeViewHelper::SynchronizeFrom(QObject *Source)
{
    if (!Source)
        return;
    IkwRefElementID *e = dynamic_cast<IkwRefElementID *>(Source);
    if (!e)
        e = FindRefElementID(Source, false);
    SynchronizeFrom(e);
}

void TTreeViewHelper::SynchronizeTo(QObject *Destination)
{
    IkwRefElementID *e = FindRefElementID(Destination, true);
    const int checked = CheckedCount(nullptr, false);
    // The element holds one ID, so only a single checked row is passed on; none or several give 0.
    // SetIDInt is called only when the value differs, so a repeated call changes nothing.
    if (checked == 1) {
        const qint64 id = GetCheckedIDFirst();
        if (id != e->GetIDInt())
            e->SetIDInt(id);
    } else if (e->GetIDInt() != 0) {
        e->SetIDInt(0);
    }
}

QString TTreeViewHelper::OwnerFormName() const
{
    if (!FTreeView)
        return QString();
    QWidget *w = FTreeView->window();
    if (!w || w == FTreeView)
        return FTreeView->objectName();
    // The class name, not the object name, so all windows of one class share their stored state.
    return QString::fromLatin1(w->metaObject()->className());
}

// Handlers set by others stay, as each is marked with its owner. An event newly hooked with
// setIfUnassigned needs its line here too, or it could still call a destroyed helper.
void TTreeViewHelper::ClearEvents()
{
    TVirtualStringTree *t = FTreeView;
    if (!t)
        return;
    t->OnGetText.ClearIfOwner(this);
    t->OnFreeNode.ClearIfOwner(this);
    t->OnColumnClick.ClearIfOwner(this);
    t->OnPaintText.ClearIfOwner(this);
    t->OnBeforeItemErase.ClearIfOwner(this);
    t->OnBeforeCellPaint.ClearIfOwner(this);
    t->OnGetCursor.ClearIfOwner(this);
    t->OnCompareNodes.ClearIfOwner(this);
    t->OnHeaderClick.ClearIfOwner(this);
}

void TTreeViewHelper::UpdateParentCheckStates()
{
    if (!FTreeView)
        return;
    // Works from the leaves up, so each group is judged by children already settled. Of three
    // boxes, three checked give checked, one gives mixed and none gives unchecked; a mixed child
    // makes the group mixed.
    std::function<void(TVirtualNode *)> walk = [&](TVirtualNode *n) {
        for (auto &c : n->Children)
            walk(c.get());
        if (n == FTreeView->RootNode() || n->Children.empty())
            return;
        int checked = 0;
        bool mixed = false;
        for (auto &c : n->Children) {
            if (c->CheckType == TCheckType::ctNone)
                continue;
            if (c->CheckState == csMixedNormal || c->CheckState == csMixedPressed)
                mixed = true;
            else if (c->CheckState == csCheckedNormal || c->CheckState == csCheckedPressed)
                ++checked;
        }
        const int all = n->ChildCount();
        const TCheckState s = mixed || (checked > 0 && checked < all) ? csMixedNormal
                              : checked == all                        ? csCheckedNormal
                                                                      : csUncheckedNormal;
        FTreeView->SetCheckState(n, s);
    };
    FTreeView->BeginUpdate();
    walk(FTreeView->RootNode());
    FTreeView->EndUpdate();
}

// ---- Standard handlers ---------------------------------------------------------------

void TTreeViewHelper::TreeStdGetText(TVirtualStringTree *Sender, TVirtualNode *Node, int Column,
                                     TVSTTextType TextType, QString &CellText)
{
    const TTreeNodeRec *r = NodeRec(Node);
    if (!r)
        return;
    if (TextType == ttStatic) {
        if (Column > 0)
            return;
        QString text;
        // A node with 4 children and the static text "x" shows "(4) x".
        if (Node->HasChildren())
            text = u'(' + QString::number(Node->ChildCount()) + QStringLiteral(") ");
        if (!r->StaticText.isEmpty()) {
            text += r->StaticText;
        } else {
            // Code and ID stand in here only while they have no column of their own: a leaf with
            // code A1 and ID 7 then shows "A1 : 7".
            if (FCodeHeaderIndex < 0 && !r->Code.isEmpty())
                text = r->Code;
            if (FIDHeaderIndex < 0 && r->ID != 0) {
                if (!text.isEmpty())
                    text += QStringLiteral(" : ");
                text += QString::number(r->ID);
            }
        }
        CellText = text;
        return;
    }
    Q_UNUSED(Sender);
    // Tested first, so that an index of -1 cannot match further down: Column is above 0 there. A
    // zero ID and an empty date leave the cell empty.
    if (Column <= 0)
        CellText = r->Name;
    else if (Column == FCodeHeaderIndex)
        CellText = r->Code;
    else if (Column == FCountHeaderIndex)
        CellText = QString::number(r->Count);
    else if (Column == FIDHeaderIndex)
        CellText = r->ID == 0 ? QString() : QString::number(r->ID);
    else if (Column == FID1HeaderIndex)
        CellText = r->ID1 == 0 ? QString() : QString::number(r->ID1);
    else if (Column == FDTHeaderIndex)
        CellText = r->DT.isNull() ? QString() : kw::dateTimeToStr(r->DT);
    else if (Column == FDT1HeaderIndex)
        CellText = r->DT1.isNull() ? QString() : kw::dateTimeToStr(r->DT1);
    else if (Column == FTXTHeaderIndex)
        CellText = r->TXT;
    else if (Column == FColorHeaderIndex)
        CellText = r->FontColor == clNone ? QStringLiteral("не указан") : kw::detail::colorCaption(r->FontColor);
}

void TTreeViewHelper::StdTreeFreeNode(TVirtualStringTree *, TVirtualNode *Node)
{
    if (TTreeNodeRec *r = NodeRec(Node))
        InitTreeNodeRec(*r);
}

void TTreeViewHelper::TreeStdColumnClick(TVirtualStringTree *Sender, TVirtualNode *Node, int Column)
{
    TTreeNodeRec *r = NodeRec(Node);
    // FColorHeaderIndex is -1 without a colour column; the test for a negative Column keeps the
    // two from matching.
    if (!r || !Sender || Column < 0 || Column != FColorHeaderIndex)
        return;
    TGetGridColorsForm form(Sender);
    const QRect cell = Sender->GetDisplayRect(Node, Column);
    const QPoint corner = Sender->viewport()->mapToGlobal(cell.bottomRight());
    form.adjustSize();
    const QScreen *screen = Sender->screen() ? Sender->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1 << 20, 1 << 20);
    // Puts the form's right edge under the cell's right edge. QRect's corner is the last pixel
    // inside, hence the + 1: with corner.x() 499 and width 200, left is 300 and the form covers
    // 300 to 499.
    int left = corner.x() + 1 - form.width();
    int top = corner.y() + 1;
    // Keeps the form on the screen. The max matters when the form is larger than the area: clamp
    // needs an upper bound that is not below the lower one.
    left = std::clamp(left, area.left(), std::max(area.left(), area.right() + 1 - form.width()));
    top = std::clamp(top, area.top(), std::max(area.top(), area.bottom() + 1 - form.height()));
    form.move(left, top);
    form.ColorFont->SetSelected(r->FontColor);
    form.ColorBack->SetSelected(r->BGColor);
    if (kw::widgets::execModal(&form) != QDialog::Accepted)
        return;
    // Only the record changes here; SaveColorField has to be called to keep the colours.
    r->FontColor = form.ColorFont->Selected();
    r->BGColor = form.ColorBack->Selected();
    Sender->InvalidateNode(Node);
}

void TTreeViewHelper::TreeStdPaintText(TVirtualStringTree *Sender, TVSTPaintTextParams &Params)
{
    const TTreeNodeRec *r = NodeRec(Params.Node);
    if (!r)
        return;
    if (Params.TextType == ttStatic) {
        Params.Color = TColorToQColor(clHotLight, Sender ? Sender->palette() : QPalette());
        // A QFont has its size in points or in pixels, and the other one reads as -1, so both are
        // tried. Sizes of 1 or less stay, as a font size has to be above 0.
        if (Params.Font.pointSizeF() > 1)
            Params.Font.setPointSizeF(Params.Font.pointSizeF() - 1);
        else if (Params.Font.pixelSize() > 1)
            Params.Font.setPixelSize(Params.Font.pixelSize() - 1);
        return;
    }
    if (Params.Column >= 0 && Params.Column == FColorHeaderIndex) {
        if (r->FontColor != clNone)
            Params.Color = TColorToQColor(r->FontColor, Sender ? Sender->palette() : QPalette());
        return;
    }
    if (r->IsGroup)
        Params.Font.setBold(true);
}

void TTreeViewHelper::TreeStdBeforeItemErase(TVirtualStringTree *Sender, TVirtualNode *Node, QColor &ItemColor)
{
    const TTreeNodeRec *r = NodeRec(Node);
    if (r && r->AnonymousGroup)
        ItemColor = TColorToQColor(clActiveBorder, Sender ? Sender->palette() : QPalette());
}

void TTreeViewHelper::TreeStdBeforeCellPaint(TVirtualStringTree *Sender, TVirtualNode *Node, int Column, QColor &CellColor)
{
    const TTreeNodeRec *r = NodeRec(Node);
    if (r && Column >= 0 && Column == FColorHeaderIndex && r->BGColor != clNone)
        CellColor = TColorToQColor(r->BGColor, Sender ? Sender->palette() : QPalette());
}

void TTreeViewHelper::TreeStdGetCursor(TVirtualStringTree *, TVirtualNode *, int Column, Qt::CursorShape &Cursor)
{
    if (Column >= 0 && Column == FColorHeaderIndex)
        Cursor = Qt::PointingHandCursor;
}

void TTreeViewHelper::TreeStdCompareNodes(TVirtualStringTree *, TVirtualNode *Node1, TVirtualNode *Node2, int Column,
                                          int &Result)
{
    const TTreeNodeRec *a = NodeRec(Node1);
    const TTreeNodeRec *b = NodeRec(Node2);
    if (!a || !b || Column < 0)
        return;
    // Dates compare the other way round: the later one gives -1, so ascending order puts the
    // newest first. A column without a branch here leaves Result as the tree passed it in.
    if (Column == 0)
        Result = QString::compare(a->Name, b->Name, Qt::CaseInsensitive);
    else if (Column == FCountHeaderIndex)
        Result = a->Count < b->Count ? -1 : a->Count > b->Count ? 1 : 0;
    else if (Column == FDTHeaderIndex)
        Result = a->DT > b->DT ? -1 : a->DT < b->DT ? 1 : 0;
    else if (Column == FDT1HeaderIndex)
        Result = a->DT1 > b->DT1 ? -1 : a->DT1 < b->DT1 ? 1 : 0;
    else if (Column == FTXTHeaderIndex)
        Result = QString::compare(a->TXT, b->TXT, Qt::CaseInsensitive);
}

void TTreeViewHelper::TreeStdHeaderClick(TVirtualStringTree *Sender, int Column, Qt::MouseButton Button,
                                         Qt::KeyboardModifiers)
{
    if (!Sender || Button != Qt::LeftButton)
        return;
    // A second click on the sorted column turns the direction; a click on another column keeps the
    // direction in force.
    if (Column == Sender->SortColumn())
        Sender->SetSortDirection(Sender->SortDirection() == sdAscending ? sdDescending : sdAscending);
    else
        Sender->SetSortColumn(Column);
}

// ---- State ---------------------------------------------------------------------------

QString TTreeViewHelper::TreeSection() const
{
    return OwnerFormName() + u'.' + (FTreeView ? FTreeView->objectName() : QString());
}

QString TTreeViewHelper::LayoutSection() const
{
    // With SaveParamsGlobal the helpers share one group order and one set of column widths.
    // Sorting stays per tree, as it uses TreeSection directly.
    return SaveParamsGlobal ? QStringLiteral("TTreeViewHelper") : TreeSection();
}

void TTreeViewHelper::SaveGroupsOrder()
{
    QStringList parts;
    for (int g : GroupsOrder)
        parts << QString::number(g);
    TreeViewHelperIni()->WriteString(LayoutSection(), QStringLiteral("GroupsOrder"), parts.join(u','));
}

void TTreeViewHelper::RestoreGroupsOrder()
{
    const QString v = TreeViewHelperIni()->ReadString(LayoutSection(), QStringLiteral("GroupsOrder"), QStringLiteral("?"));
    // "?" tells a missing key from an empty value: missing keeps the order set in code, while
    // empty is a saved choice of no groups at all.
    if (v == QLatin1String("?"))
        return;
    QList<int> order;
    if (!v.isEmpty())
        for (const QString &p : v.split(u','))
            order << int(storedNumber(p));
    GroupsOrder = order;
}

void TTreeViewHelper::ClearGroupsOrderIni()
{
    TreeViewHelperIni()->DeleteKey(LayoutSection(), QStringLiteral("GroupsOrder"));
}

void TTreeViewHelper::SaveGrid()
{
    // With the header hidden nothing is written, so widths saved earlier stay.
    if (!FTreeView || !FTreeView->HeaderVisible())
        return;
    TkwIniFile *ini = TreeViewHelperIni();
    for (int i = 0; i < FTreeView->ColumnCount(); ++i)
        ini->WriteInteger(LayoutSection(), QStringLiteral("Columns%1.width").arg(i), FTreeView->ColumnWidth(i));
}

void TTreeViewHelper::RestoreGrid()
{
    if (!FTreeView)
        return;
    TkwIniFile *ini = TreeViewHelperIni();
    const QString section = LayoutSection();
    for (int i = 0; i < FTreeView->ColumnCount(); ++i) {
        // Widths go by column position, and a column without a stored value keeps its present
        // width.
        const QString key = QStringLiteral("Columns%1.width").arg(i);
        const QString v = ini->ReadString(section, key, QString());
        if (!v.isEmpty())
            FTreeView->SetColumnWidth(i, int(storedNumber(v)));
    }
}

void TTreeViewHelper::InitSorting()
{
    if (!FTreeView)
        return;
    setIfUnassigned(FTreeView->OnCompareNodes,
                    [this](TVirtualStringTree *s, TVirtualNode *a, TVirtualNode *b, int c, int &r) {
                        TreeStdCompareNodes(s, a, b, c, r);
                    },
                    this);
    setIfUnassigned(FTreeView->OnHeaderClick,
                    [this](TVirtualStringTree *s, int c, Qt::MouseButton b, Qt::KeyboardModifiers m) {
                        TreeStdHeaderClick(s, c, b, m);
                    },
                    this);
    TkwIniFile *ini = TreeViewHelperIni();
    const QString section = TreeSection();
    // The comparer is already in place here. Sorting is switched off while the direction changes,
    // and the stored column comes last, when its direction is known.
    FTreeView->SetSortColumn(-1);
    FTreeView->SetSortDirection(TSortDirection(
        ini->ReadInteger(section, QStringLiteral("treeorgsortdirection"), int(FTreeView->SortDirection())) == 1 ? 1 : 0));
    FTreeView->SetSortColumn(ini->ReadInteger(section, QStringLiteral("treeorgsortcolumn"), -1));
}

void TTreeViewHelper::SaveSorting()
{
    if (!FTreeView)
        return;
    TkwIniFile *ini = TreeViewHelperIni();
    ini->WriteInteger(TreeSection(), QStringLiteral("treeorgsortcolumn"), FTreeView->SortColumn());
    ini->WriteInteger(TreeSection(), QStringLiteral("treeorgsortdirection"), int(FTreeView->SortDirection()));
}

namespace {
// Every node with its key, in tree order, in one pass.
template <class F>
void forEachKeyed(TVirtualStringTree *tree, const TTreeViewHelper *h, F &&fn)
{
    // The key of the last anonymous group passed goes in front of the nodes after it, as the same
    // leaf can stand in several such groups. Anonymous group 12 with leaf 5 gives "12:5"; a named
    // group 3 "Sales" without a code gives "3::Sales". Stored checks and colours are found by
    // these texts, so another format would lose them.
    QString anonymousKey;
    for (TVirtualNode *n = tree->GetFirst(); n; n = tree->GetNext(n)) {
        const TTreeNodeRec *r = h->NodeRec(n);
        if (!r)
            continue;
        if (r->AnonymousGroup)
            anonymousKey = r->ID != 0 ? QString::number(r->ID) : !r->Code.isEmpty() ? r->Code : keyName(r->Name);
        const QString own = r->IsGroup ? keyName(QString::number(r->ID) + u':' + r->Code + u':' + r->Name)
                                       : QString::number(r->ID);
        fn(n, anonymousKey.isEmpty() ? own : anonymousKey + u':' + own);
    }
}

QHash<QString, QString> sectionValues(TkwIniFile *ini, const QString &section)
{
    QHash<QString, QString> values;
    for (const QString &line : ini->ReadSectionValues(section)) {
        // Splits at the first "=", so a value may contain more of them. Keys are put in upper
        // case, and the restoring methods look them up the same way.
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        values.insert(line.left(eq).trimmed().toUpper(), line.mid(eq + 1).trimmed());
    }
    return values;
}
}  // namespace

QString TTreeViewHelper::NodeKey(TVirtualNode *Node) const
{
    QString found;
    // Walks the whole tree, as a key depends on the groups passed before the node; for many keys
    // one forEachKeyed is far cheaper. The result is empty if the node is not met.
    if (FTreeView)
        forEachKeyed(FTreeView, this, [&](TVirtualNode *n, const QString &key) {
            if (n == Node)
                found = key;
        });
    return found;
}

void TTreeViewHelper::SaveCheckedList()
{
    if (!FTreeView)
        return;
    QList<QPair<QString, QString>> values;
    forEachKeyed(FTreeView, this, [&](TVirtualNode *n, const QString &key) {
        const TTreeNodeRec *r = NodeRec(n);
        // Groups are not stored, since UpdateParentCheckStates works them out from the leaves.
        if (r->IsGroup || n->CheckType == TCheckType::ctNone)
            return;
        // A leaf missing from the saved section comes back with DefaultCheckState. If that default
        // is checked, SaveFullCheckedList is what makes an unchecked leaf come back unchecked.
        if (n->CheckState == csUncheckedNormal && !SaveFullCheckedList)
            return;
        values.append({key, QString::number(int(n->CheckState))});
    });
    TreeViewHelperIni()->ReplaceSection(CheckSection(), values);
}

void TTreeViewHelper::RestoreCheckedList()
{
    if (!FTreeView)
        return;
    TkwIniFile *ini = TreeViewHelperIni();
    const QString section = CheckSection();
    FTreeView->BeginUpdate();
    try {
        // Without a saved section the leaves keep their present checks, and only the groups are
        // worked out again.
        if (ini->SectionExists(section)) {
            const QHash<QString, QString> stored = sectionValues(ini, section);
            forEachKeyed(FTreeView, this, [&](TVirtualNode *n, const QString &key) {
                const TTreeNodeRec *r = NodeRec(n);
                if (r->IsGroup || n->CheckType == TCheckType::ctNone)
                    return;
                const QString v = stored.value(key.toUpper());
                TCheckState s = DefaultCheckState;
                if (!v.isEmpty()) {
                    const qint64 x = storedNumber(v);
                    // A number outside the range of states counts as unchecked, so no invalid
                    // value is cast to the enum.
                    s = x >= csUncheckedNormal && x <= csMixedPressed ? TCheckState(x) : csUncheckedNormal;
                }
                FTreeView->SetCheckState(n, s);
            });
        }
        UpdateParentCheckStates();
    } catch (...) {
        FTreeView->EndUpdate();
        throw;
    }
    FTreeView->EndUpdate();
}

void TTreeViewHelper::SaveColorField()
{
    if (!FTreeView)
        return;
    QList<QPair<QString, QString>> bg, font;
    forEachKeyed(FTreeView, this, [&](TVirtualNode *n, const QString &key) {
        // Groups are stored too, as they can have colours of their own. clNone is expressed by
        // having no entry.
        const TTreeNodeRec *r = NodeRec(n);
        if (r->FontColor != clNone)
            font.append({key, QString::number(r->FontColor)});
        if (r->BGColor != clNone)
            bg.append({key, QString::number(r->BGColor)});
    });
    TkwIniFile *ini = TreeViewHelperIni();
    ini->ReplaceSection(BGColorSection(), bg);
    ini->ReplaceSection(FontColorSection(), font);
}

void TTreeViewHelper::RestoreColorField()
{
    if (!FTreeView)
        return;
    TkwIniFile *ini = TreeViewHelperIni();
    if (!ini->SectionExists(BGColorSection()) && !ini->SectionExists(FontColorSection()))
        return;
    const QHash<QString, QString> bg = sectionValues(ini, BGColorSection());
    const QHash<QString, QString> font = sectionValues(ini, FontColorSection());
    FTreeView->BeginUpdate();
    // A node without an entry keeps the colours it has.
    forEachKeyed(FTreeView, this, [&](TVirtualNode *n, const QString &key) {
        TTreeNodeRec *r = NodeRec(n);
        const QString k = key.toUpper();
        if (auto it = bg.constFind(k); it != bg.constEnd())
            r->BGColor = TColor(storedNumber(*it));
        if (auto it = font.constFind(k); it != font.constEnd())
            r->FontColor = TColor(storedNumber(*it));
    });
    FTreeView->EndUpdate();
}

bool TTreeViewHelper::EditGroupsOrder()
{
    TEditGroupsOrderForm form(FTreeView);
    QStringList names;
    for (const TGroupRec &g : Groups)
        names << g.Name;
    form.SetLevels(names, GroupsOrder);
    if (kw::widgets::execModal(&form) != QDialog::Accepted)
        return false;
    GroupsOrder = form.CheckedOrder();
    // Saved before GenerateList, which begins by reading the stored order and would otherwise
    // bring the old one back.
    SaveGroupsOrder();
    GenerateList();
    return true;
}
