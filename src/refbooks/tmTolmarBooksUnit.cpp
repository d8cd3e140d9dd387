/*
 * Supplies the lookup elements and list windows for goods, producers and countries; most of the
 * code ties a tree of goods groups to the goods list. GroupArr holds the groups, each tree node
 * carries its index there, and FNodes and FGroupIndex lead from index to node and from code to
 * index, so they are rebuilt together. A group's Opened flag drives its icon and, with the
 * checkbox on, the SQL macro that filters the list. FControlsDisabled holds back refiltering and
 * positioning during bulk changes; code that lifts it then calls CheckFiltGroups once.
 */
#include "refbooks/tmTolmarBooksUnit.h"

#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/kwCursorUnit.h"
#include "grids/kwDBGrid.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/fbdataset/FbDataSet.h"
#include "refbooks/CountryCityUnit.h"
#include "refbooks/kwRefText.h"
#include "refbooks/tmTovarWHSUnit.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSplitter>
#include <QStyle>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

using namespace kw::refbooks;

namespace {
// Both strings must match the macro written in the goods SQLText: the name for setMacro to reach
// it, the default for CheckFiltGroups to recognise an unfiltered list.
const QString kMacro = QStringLiteral("WhereGroupFilter");
const QString kMacroDefault = QStringLiteral("1=1");
constexpr int kDesignTreeWidth = 220;
// Serves twice: as the minimum width of the tree panel and as the lower bound for the saved
// splitter position.
constexpr int kSplitterMin = 30;
}  // namespace

// Doubles the apostrophes and wraps the value in quotes, so 01'2 becomes '01''2'. Needed because
// the group filter is put into the statement as macro text, where a code cannot be passed as a
// parameter.
QString kw::refbooks::QuotedSqlText(const QString &Value)
{
    QString s = Value;
    s.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + s + QLatin1Char('\'');
}

// --- elements --------------------------------------------------------------------------------

QString TSpravElementTovarTolmarCl::TableName() const { return QStringLiteral("GOODS_TOLMAR"); }

QString TSpravElementTovarTolmarCl::SQLText() const
{
    // The part between the @ signs is a macro with its default after the percent sign. Until a
    // filter is set the condition reads "where 1=1" and lists all goods.
    return QStringLiteral("select * from ") + TableName() + QStringLiteral(" a where @@WhereGroupFilter%1=1@");
}

TkwFormClass TSpravElementTovarTolmarCl::GetSelectFormClass() const
{
    return kwFormClass<TSpravTovarTolmarClForm>();
}

// Finds the most specific group of the goods by asking for groups whose ID the goods code begins
// with. A longer prefix sorts after a shorter one, so max picks the deepest: for code 010203 with
// groups 01 and 0102 the answer is 0102. An empty code or no match gives an empty string.
QString TSpravElementTovarTolmarCl::GetGroup()
{
    const QString code = AsString(QStringLiteral("CODE"));
    if (code.isEmpty())
        return {};
    // QueryRead is a shared reader, so it is closed before its statement is changed and again once
    // the value has been copied out.
    QueryRead->close();
    QueryRead->setSQL(
        QStringLiteral("select max(id) from GOODS_group_Tolmar where cast(:ID as varchar(50)) starting ID"));
    QueryRead->setParam(QStringLiteral("ID"), kw::Variant(code));
    QueryRead->execQuery();
    const QString group = QueryRead->eof() || QueryRead->isNull(0) ? QString() : QueryRead->asString(0);
    QueryRead->close();
    return group;
}

QString TSpravElementProducerTolmarCl::TableName() const { return QStringLiteral("PRODUCER_TOLMAR"); }

QString TSpravElementProducerTolmarCl::SQLText() const
{
    // The left join keeps producers that have no matching country; their country_name is null.
    return QStringLiteral("select a.*,b.name as country_name  from producer_tolmar a left join country_tolmar b on "
                          "a.id_country_tolmar=b.id");
}

TkwFormClass TSpravElementProducerTolmarCl::GetSelectFormClass() const
{
    return kwFormClass<TSpravProducerTolmarClForm>();
}

QString TSpravElementCountryTolmarCl::TableName() const { return QStringLiteral("COUNTRY_TOLMAR"); }

TkwFormClass TSpravElementCountryTolmarCl::GetSelectFormClass() const
{
    return kwFormClass<TSpravCountryTolmarClForm>();
}

// --- the goods list with its group tree --------------------------------------------------------

TSpravTovarTolmarClForm::TSpravTovarTolmarClForm(QObject *Owner)
    : TSpravForm(Owner, kwRefElementClass<TSpravElementTovarTolmarCl>())
{
    setWindowTitle(text(u"Справочник товаров Kavit"));
    const struct
    {
        const char *field;
        const char16_t *title;
        int width;
    } columns[] = {
        {"name", u"Наименование", 260},   {"namenorm", u"Наименование нормированное", 200},
        {"CODE", u"Код группы", 90},      {"ED", u"Ед.изм.", 60},
        {"NDS", u"НДС %", 50},            {"maxprocent", u"Макс. % нац.", 60},
        {"divnum", u"Фасовка", 60},       {"IsLiveNeed", u"Жизн.важн.", 60},
        {"IsRecepted", u"Отпускается по рецепту", 70}, {"nameeng", u"English", 140},
        {"ID", u"Код", 70},               {"EM", u"Емкость места", 60},
        {"mnn", u"МНН", 160},
    };
    for (const auto &c : columns)
        AddListColumn(this, QString::fromLatin1(c.field), text(c.title), c.width);

    // The tree panel at the left of the list.
    auto *client = qobject_cast<QBoxLayout *>(PanelAllClient->layout());
    // The grid leaves the panel's layout before it goes into the splitter, and the splitter then
    // takes its place in that layout.
    client->removeWidget(Grid);
    Splitter = new QSplitter(Qt::Horizontal, PanelAllClient);
    Splitter->setObjectName(QStringLiteral("Splitter1"));
    Splitter->setChildrenCollapsible(false);
    PanelLeft = new QWidget(Splitter);
    PanelLeft->setObjectName(QStringLiteral("PanelLeft"));
    PanelLeft->setMinimumWidth(kSplitterMin);
    auto *left = new QVBoxLayout(PanelLeft);
    left->setContentsMargins(0, 0, 0, 0);
    CheckFiltGroup = new QCheckBox(text(u"фильтровать"), PanelLeft);
    CheckFiltGroup->setObjectName(QStringLiteral("CheckFiltGroup"));
    SpGroupsTree = new QTreeWidget(PanelLeft);
    SpGroupsTree->setObjectName(QStringLiteral("SpGroupsTree"));
    SpGroupsTree->setHeaderHidden(true);
    SpGroupsTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Double clicks are handled by the itemDoubleClicked connection below, which toggles groups
    // without children. Groups with children open and close through expanding and collapsing.
    SpGroupsTree->setExpandsOnDoubleClick(false);
    SpGroupsTree->setContextMenuPolicy(Qt::CustomContextMenu);
    // Lets eventFilter see the tree's key presses before the tree does.
    SpGroupsTree->installEventFilter(this);
    left->addWidget(CheckFiltGroup);
    left->addWidget(SpGroupsTree, 1);
    Splitter->addWidget(PanelLeft);
    Splitter->addWidget(Grid);
    Splitter->setStretchFactor(1, 1);
    client->addWidget(Splitter);
    // An opened group: the open folder marked with a green dot, so that it
    // differs from a closed one in every style.
    FClosedIcon = style()->standardIcon(QStyle::SP_DirClosedIcon);
    QPixmap opened = style()->standardIcon(QStyle::SP_DirOpenIcon).pixmap(16, 16);
    {
        // The inner block ends the painter before the pixmap is turned into an icon. The dot
        // covers 8.5 to 15.5 on both axes, the lower right corner of the 16 by 16 picture.
        QPainter painter(&opened);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::white);
        painter.setBrush(QColor(0, 160, 0));
        painter.drawEllipse(QRectF(8.5, 8.5, 7, 7));
    }
    FOpenedIcon = QIcon(opened);

    TreePopup = new QMenu(this);
    ActionOpenAll = TreePopup->addAction(text(u"Открыть все"));
    ActionOpenAll->setObjectName(QStringLiteral("ActionOpenAll"));
    ActionCloseAll = TreePopup->addAction(text(u"Закрыть все"));
    ActionCloseAll->setObjectName(QStringLiteral("ActionCloseAll"));
    TreePopup->addSeparator();
    ActionRefreshGroups = TreePopup->addAction(text(u"Обновить список групп"));
    ActionRefreshGroups->setObjectName(QStringLiteral("ActionRefreshGroups"));
    connect(ActionOpenAll, &QAction::triggered, this, [this] { SetAllGroupsOpened(true); });
    connect(ActionCloseAll, &QAction::triggered, this, [this] { SetAllGroupsOpened(false); });
    connect(ActionRefreshGroups, &QAction::triggered, this, [this] {
        ActionRefreshGroupsExecute();
        LocateSelectedGroup();
    });
    // The position is in viewport coordinates, which suits itemAt and is why the viewport does the
    // mapping to the screen. The item under the pointer becomes current before the menu opens.
    connect(SpGroupsTree, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        if (QTreeWidgetItem *item = SpGroupsTree->itemAt(pos))
            SpGroupsTree->setCurrentItem(item);
        TreePopup->popup(SpGroupsTree->viewport()->mapToGlobal(pos));
    });
    // SetGroupOpened expands the node itself, which raises this signal again. By then the Opened
    // flag is already set, so the check ends the circle; the collapse handler below works the same
    // way.
    connect(SpGroupsTree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem *item) {
        if (!IsGroupOpened(item))
            SetGroupOpened(item, true);
    });
    connect(SpGroupsTree, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem *item) {
        if (IsGroupOpened(item))
            SetGroupOpened(item, false);
    });
    connect(SpGroupsTree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item, int) {
        if (item && item->childCount() == 0)
            ToggleNode(item);
    });
    // Both signals are needed: currentItemChanged covers the keyboard, while a click on the group
    // that is already current raises just itemClicked and brings a list that was scrolled away
    // back to it.
    connect(SpGroupsTree, &QTreeWidget::itemClicked, this, [this] { LocateSelectedGroup(); });
    connect(SpGroupsTree, &QTreeWidget::currentItemChanged, this, [this] { LocateSelectedGroup(); });
    connect(CheckFiltGroup, &QCheckBox::toggled, this, [this] { CheckFiltGroups(); });

    // The select is set here so that the filter of the saved groups is in
    // place before the list first opens.
    Table->setSelectSQL(Element->SQLText());
    // The handler already in place is kept and called first; the one for BeforeClose is kept too
    // and called last.
    auto afterOpen = Table->AfterOpen;
    Table->AfterOpen = [this, afterOpen](TDataSet &ds) {
        if (afterOpen)
            afterOpen(ds);
        FCodeField = Table->FindField(QStringLiteral("CODE"));
        const QString yes = text(u"Да");
        // Makes a handler that shows a fixed word for a set flag. Empty text and anything that
        // reads as zero, such as "0" or "0.00", show as blank; "1" or a non-numeric text shows the
        // word.
        auto nonZero = [](const QString &shown) {
            return [shown](const TField &, const QString &Text) {
                const QString t = Text.trimmed();
                bool ok = false;
                const double v = t.toDouble(&ok);
                return t.isEmpty() || (ok && v == 0) ? QString() : shown;
            };
        };
        if (TField *f = Table->FindField(QStringLiteral("IsLiveneed")))
            f->OnGetText = nonZero(yes);
        if (TField *f = Table->FindField(QStringLiteral("IsREcepted")))
            f->OnGetText = nonZero(text(u"Рецепт"));
    };
    auto beforeClose = Table->BeforeClose;
    Table->BeforeClose = [this, beforeClose](TDataSet &ds) {
        // The cached field belongs to the open table, so it is dropped before closing and looked
        // up again after the next open. Code using it in between has to check for null.
        FCodeField = nullptr;
        if (beforeClose)
            beforeClose(ds);
    };
    Grid->OnGetCellParams = [this](QObject *, TField *Field, TkwFont &AFont, TColor &Background,
                                   bool Highlight) {
        // Highlighted cells keep the colours they came with, so the selection stays visible.
        if (Highlight)
            return;
        TMyIniFile *ini = AppIniFile();
        const QString code = FCodeField && !FCodeField->IsNull() ? FCodeField->AsString() : QString();
        // FindGoodsGroup leaves the index of the found group in OLDIDGR, which is valid here
        // because it has just returned true. Background and font are applied separately, as a
        // group may have just one of them.
        if (ini->DoGroupColors() && !GroupArr.isEmpty() && FindGoodsGroup(code, true)) {
            const GroupREc &g = GroupArr[OLDIDGR];
            if (ColorIsSet(g.Color))
                Background = g.Color;
            if (ColorIsSet(g.FontColor))
                AFont.Color = g.FontColor;
        }
        if (ini->DoColorActiveGroup() && ColorIsSet(ini->ColorActiveGroup()) && Field &&
            Field->FieldName().compare(QLatin1String("NAME"), Qt::CaseInsensitive) == 0) {
            const int i = GroupIndex(SpGroupsTree->currentItem());
            // Runs after the group colours, so the active group's colour wins in the NAME column.
            // The empty ID is ruled out because every code begins with an empty string.
            if (i >= 0 && !GroupArr[i].ID.isEmpty() && code.startsWith(GroupArr[i].ID))
                AFont.Color = ini->ColorActiveGroup();
        }
        ColorRecipeAndVital(Table, Field, AFont);
    };

    // The saved state: tree width, the filter switch, the opened groups.
    FControlsDisabled = true;
    const QString section = QString::fromLatin1(metaObject()->className());
    const int width = AppIniFile()->ReadSplitter(section, QStringLiteral("splitterleft"), kDesignTreeWidth,
                                                 kSplitterMin, 4000);
    // The second size gives the list three times the tree's width but at least 600: a tree of 220
    // gets 660 beside it, a tree of 100 gets 600.
    Splitter->setSizes({width, qMax(width * 3, 600)});
    CheckFiltGroup->setChecked(AppIniFile()->ReadBool(section, QStringLiteral("FilterGroups"), false));
    try {
        ActionRefreshGroupsExecute();
    } catch (const std::exception &) {
        // A database without the groups table shows an empty tree.
        GroupArr.clear();
        FNodes.clear();
        SpGroupsTree->clear();
        ResetGroupCache();
    }
    FControlsDisabled = false;
    CheckFiltGroups();
}

// The settings are read from live widgets, so they are saved while the children still exist. The
// filter is removed because the tree is destroyed later, by a base class, when this class's
// eventFilter is no longer there.
TSpravTovarTolmarClForm::~TSpravTovarTolmarClForm()
{
    SaveSettings();
    SpGroupsTree->removeEventFilter(this);
}

void TSpravTovarTolmarClForm::SaveSettings()
{
    try {
        TMyIniFile *ini = AppIniFile();
        const QString section = QString::fromLatin1(metaObject()->className());
        // One update of the section: its other keys kept, ours replaced.
        QList<QPair<QString, QString>> values;
        // Maps the upper-cased key name to its place in values, so a key that differs just in
        // letter case is replaced and not added a second time.
        QHash<QString, int> at;
        for (const QString &line : ini->ReadSectionValues(section)) {
            // Splits at the first equals sign, so a value may contain more of them: "a=b=c" gives
            // name a and value b=c. A line without the sign is kept as a name with an empty value.
            const int eq = line.indexOf(QLatin1Char('='));
            const QString name = eq < 0 ? line : line.left(eq);
            at.insert(name.toUpper(), int(values.size()));
            values.append({name, eq < 0 ? QString() : line.mid(eq + 1)});
        }
        auto put = [&](const QString &name, const QString &value) {
            const auto it = at.constFind(name.toUpper());
            if (it != at.constEnd()) {
                values[*it].second = value;
            } else {
                at.insert(name.toUpper(), int(values.size()));
                values.append({name, value});
            }
        };
        const QList<int> sizes = Splitter->sizes();
        put(QStringLiteral("splitterleft"), QString::number(sizes.isEmpty() ? PanelLeft->width() : sizes[0]));
        put(QStringLiteral("FilterGroups"), CheckFiltGroup->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
        // Writes the groups now loaded. If the tree is empty, the opened states saved earlier stay
        // in the section as they were.
        for (const GroupREc &g : GroupArr)
            put(QStringLiteral("grnode") + g.ID, g.Opened ? QStringLiteral("1") : QStringLiteral("0"));
        ini->ReplaceSection(section, values);
    } catch (...) {
        // A settings file that cannot be written keeps its old values.
    }
}

// The reset state doubles as the answer for goods without a code: an empty code equals the cleared
// OLDNNGR, and FindGoodsGroup returns false straight away.
void TSpravTovarTolmarClForm::ResetGroupCache()
{
    OLDNNGR.clear();
    OLDIDGR = -1;
    OldFindResult = false;
}

// Turns a node into an index into GroupArr, or -1 for a null node, a node without a number or a
// number out of range. Callers test for -1 and so need no null check of their own.
int TSpravTovarTolmarClForm::GroupIndex(QTreeWidgetItem *Node) const
{
    if (!Node)
        return -1;
    bool ok = false;
    const int i = Node->data(0, Qt::UserRole).toInt(&ok);
    return ok && i >= 0 && i < GroupArr.size() ? i : -1;
}

QTreeWidgetItem *TSpravTovarTolmarClForm::GroupNode(int Index) const
{
    return Index >= 0 && Index < FNodes.size() ? FNodes[Index] : nullptr;
}

void TSpravTovarTolmarClForm::ActionRefreshGroupsExecute()
{
    TWaitCursor wait;
    const bool wasDisabled = FControlsDisabled;
    FControlsDisabled = true;
    SpGroupsTree->setUpdatesEnabled(false);
    // Clearing and filling the tree would otherwise raise current-item and expand signals while
    // the array and the tree do not yet match.
    const QSignalBlocker block(SpGroupsTree);
    GroupArr.clear();
    FNodes.clear();
    FGroupIndex.clear();
    ResetGroupCache();
    SpGroupsTree->clear();
    // Puts the tree's repainting and the flag back on every way out, including the early return
    // without DM and an exception from the query.
    struct Restore
    {
        TSpravTovarTolmarClForm *f;
        bool disabled;
        ~Restore()
        {
            f->SpGroupsTree->setUpdatesEnabled(true);
            f->FControlsDisabled = disabled;
        }
    } restore{this, wasDisabled};
    if (!DM)
        return;

    // The array is built from the rows actually read.
    kw::fb::Query q(DM->DB, DM->trRead);
    DM->trRead->startIfInactive();
    q.setSQL(QStringLiteral("select * from GOODS_group_tolmar a order by id"));
    q.execQuery();
    const int iID = q.fieldIndex(QStringLiteral("ID"));
    const int iName = q.fieldIndex(QStringLiteral("NAME"));
    const int iColor = q.fieldIndex(QStringLiteral("COLOR"));
    const int iFont = q.fieldIndex(QStringLiteral("FONTCOLOR"));
    QTreeWidgetItem *last = nullptr;
    // Relies on the order by id, which puts a group right before the groups whose codes extend it.
    // With 01, 0101, 0102, 02: 0101 goes under 01; 0102 does not begin with 0101, so the search
    // climbs to 01; 02 climbs past 01 and becomes a top-level node.
    for (; !q.eof(); q.next()) {
        const QString fullID = q.asString(iID).trimmed();
        GroupREc g;
        // The ID used for matching is cut to MaxGroupCode characters, the same limit
        // FindGoodsGroup applies, while the node's caption shows the full one.
        g.ID = fullID.left(MaxGroupCode);
        g.Color = iColor >= 0 && !q.isNull(iColor) ? TColor(q.asInt64(iColor)) : 0;
        g.FontColor = iFont >= 0 && !q.isNull(iFont) ? TColor(q.asInt64(iFont)) : 0;
        // The parent: the last added node or its nearest ancestor whose code
        // the new code begins with.
        QTreeWidgetItem *parent = last;
        while (parent && !g.ID.startsWith(GroupArr[GroupIndex(parent)].ID))
            parent = parent->parent();
        auto *node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(SpGroupsTree);
        const int index = int(GroupArr.size());
        node->setText(0, fullID + QStringLiteral(" : ") + (iName >= 0 ? q.asString(iName) : QString()));
        node->setData(0, Qt::UserRole, index);
        node->setIcon(0, FClosedIcon);
        GroupArr.append(g);
        FNodes.append(node);
        FGroupIndex.insert(g.ID, index);
        last = node;
    }
    q.close();

    const QString section = QString::fromLatin1(metaObject()->className());
    TMyIniFile *ini = AppIniFile();
    // FControlsDisabled is still set here, so the calls restore flags, icons and expansion without
    // touching the list.
    for (int i = 0; i < GroupArr.size(); ++i)
        SetGroupOpened(FNodes[i], ini->ReadBool(section, QStringLiteral("grnode") + GroupArr[i].ID, false));
    // Restored by hand, ahead of the guard, because CheckFiltGroups returns at once while the flag
    // is set. When the constructor makes this call the flag stays set, and the filter waits for
    // the constructor's own call.
    FControlsDisabled = wasDisabled;
    CheckFiltGroups();
}

bool TSpravTovarTolmarClForm::IsGroupOpened(QTreeWidgetItem *Node) const
{
    const int i = GroupIndex(Node);
    return i >= 0 && GroupArr[i].Opened;
}

void TSpravTovarTolmarClForm::SetGroupOpened(QTreeWidgetItem *Node, bool Value)
{
    const int i = GroupIndex(Node);
    if (i < 0)
        return;
    // The flag has to change before setExpanded below: the expand and collapse handlers compare
    // against it to tell whether the work is already done.
    GroupArr[i].Opened = Value;
    Node->setIcon(0, Value ? FOpenedIcon : FClosedIcon);
    // The filter comes first, since it may close and reopen the table; the list is then positioned
    // on the selected group in the new rows.
    CheckFiltGroups();
    LocateSelectedGroup();
    if (Node->childCount() > 0 && Node->isExpanded() != Value)
        Node->setExpanded(Value);
}

void TSpravTovarTolmarClForm::ToggleNode(QTreeWidgetItem *Node)
{
    if (GroupIndex(Node) >= 0)
        SetGroupOpened(Node, !IsGroupOpened(Node));
}

// Changes the whole tree under one lock, so the list is reopened at most once at the end and not
// once per group. After an exception the controls are enabled again before it goes on to the
// caller.
void TSpravTovarTolmarClForm::SetAllGroupsOpened(bool Value)
{
    FControlsDisabled = true;
    Table->DisableControls();
    SpGroupsTree->setUpdatesEnabled(false);
    try {
        for (QTreeWidgetItemIterator it(SpGroupsTree); *it; ++it)
            SetGroupOpened(*it, Value);
    } catch (...) {
        SpGroupsTree->setUpdatesEnabled(true);
        Table->EnableControls();
        FControlsDisabled = false;
        throw;
    }
    SpGroupsTree->setUpdatesEnabled(true);
    Table->EnableControls();
    FControlsDisabled = false;
    CheckFiltGroups();
}

void TSpravTovarTolmarClForm::LocateSelectedGroup()
{
    if (FControlsDisabled || !Table->Active() || Table->ControlsDisabled())
        return;
    const int i = GroupIndex(SpGroupsTree->currentItem());
    if (i < 0 || !FCodeField)
        return;
    const QString code = GroupArr[i].ID;
    // A current row that already has exactly this code is left alone, so a repeated click does not
    // throw the user back to the first goods of the group.
    if (!Table->IsEmpty() && FCodeField->AsString() == code)
        return;
    // The partial key finds goods whose code merely begins with the group's code, so a group whose
    // goods all sit in subgroups can be found too.
    Table->Locate(QStringLiteral("CODE"), kw::Variant(code), loPartialKey);
}

// Describes one branch of the tree as SQL. A closed top-level group gives nothing, whatever is
// opened below it; an opened one admits its prefix, and closed subgroups are then cut out. With 01
// opened, 0101 closed, 0102 opened and 010201 closed, the result admits 01 and excludes 0101 and
// 010201.
QString TSpravTovarTolmarClForm::BuildGroupFilter(QTreeWidgetItem *Node) const
{
    const int i = GroupIndex(Node);
    if (i < 0)
        return {};
    const GroupREc &g = GroupArr[i];
    QString s;
    if (!Node->parent()) {
        if (!g.Opened)
            return {};
        s = QStringLiteral(" code  starting ") + QuotedSqlText(g.ID);
    } else if (!g.Opened) {
        // Returns without visiting the children, since excluding this prefix already excludes the
        // longer codes beneath it.
        return QStringLiteral(" and code not starting ") + QuotedSqlText(g.ID);
    }
    for (int c = 0; c < Node->childCount(); ++c)
        s += BuildGroupFilter(Node->child(c));
    return s;
}

void TSpravTovarTolmarClForm::CheckFiltGroups()
{
    if (FControlsDisabled)
        return;
    kw::fb::Query &q = Table->query();
    const QString current = q.macroValue(kMacro);
    bool changed = false;
    if (CheckFiltGroup->isChecked()) {
        // Goods without a code belong to no group and stay visible. This first condition also
        // keeps the clause valid SQL when no group is opened. The branches can be joined by "or"
        // without brackets because "and" binds tighter.
        QString clause = QStringLiteral(" ( code is null ");
        for (int t = 0; t < SpGroupsTree->topLevelItemCount(); ++t) {
            const QString s = BuildGroupFilter(SpGroupsTree->topLevelItem(t));
            if (!s.isEmpty())
                clause += QStringLiteral(" or ") + s;
        }
        clause += QStringLiteral(") ");
        if (clause != current) {
            q.setMacro(kMacro, clause);
            changed = true;
        }
    } else if (current != kMacroDefault) {
        q.resetMacro(kMacro);
        changed = true;
    }
    // Reopening rereads the list, so it happens just when the clause has really changed. On a
    // table not yet open the macro is set and waits for the first Open.
    if (changed && Table->Active()) {
        TWaitCursor wait;
        Table->Close();
        Table->Open();
    }
}

bool TSpravTovarTolmarClForm::FindGoodsGroup(const QString &Code, bool NeedColour)
{
    if (GroupArr.isEmpty()) {
        ResetGroupCache();
        return false;
    }
    // The grid asks for each cell it draws, and the cells of one row share a code, so remembering
    // the last answer saves repeating the search along the row.
    if (Code == OLDNNGR)
        return OldFindResult;
    OLDNNGR = Code;
    OLDIDGR = -1;
    // The longest group code the goods code begins with; a group that does
    // not colour gives way to a shorter one when colours are wanted.
    for (qsizetype len = qMin<qsizetype>(Code.size(), MaxGroupCode); len > 0; --len) {
        // Tries ever shorter prefixes. For code 010203 with groups 01 (coloured) and 0102 (no
        // colours), the search passes 010203 and 01020, finds 0102, rejects it when colours are
        // wanted, and settles on 01.
        const auto it = FGroupIndex.constFind(Code.left(len));
        if (it == FGroupIndex.constEnd())
            continue;
        const GroupREc &g = GroupArr[*it];
        if (!NeedColour || ColorIsSet(g.Color) || ColorIsSet(g.FontColor)) {
            OLDIDGR = *it;
            break;
        }
    }
    OldFindResult = OLDIDGR >= 0;
    return OldFindResult;
}

// Space and Enter toggle the current group. Returning true swallows the key, so the tree does not
// also act on it; with no current group ToggleNode does nothing. Other keys and events go on to
// the base class.
bool TSpravTovarTolmarClForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == SpGroupsTree && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
            ToggleNode(SpGroupsTree->currentItem());
            return true;
        }
    }
    return TSpravForm::eventFilter(watched, event);
}

// --- producers and countries -------------------------------------------------------------------

TSpravProducerTolmarClForm::TSpravProducerTolmarClForm(QObject *Owner)
    : TSpravForm(Owner, kwRefElementClass<TSpravElementProducerTolmarCl>())
{
    setWindowTitle(text(u"Справочник производителей товаров Tolmar"));
    AddListColumn(this, QStringLiteral("name"), text(u"Наименование"), 240);
    AddListColumn(this, QStringLiteral("nameeng"), text(u"Наименование англ."), 200);
    // This field is not in the producer table itself: it is the alias that the element's SQLText
    // gives to the joined country's name.
    AddListColumn(this, QStringLiteral("country_name"), text(u"Страна"), 140);
    AddListColumn(this, QStringLiteral("ID"), text(u"Код"), 70);
}

TSpravCountryTolmarClForm::TSpravCountryTolmarClForm(QObject *Owner)
    : TSpravForm(Owner, kwRefElementClass<TSpravElementCountryTolmarCl>())
{
    setWindowTitle(text(u"Справочник стран Kavit"));
    AddListColumn(this, QStringLiteral("name"), text(u"Наименование"), 200);
    AddListColumn(this, QStringLiteral("NameENG"), text(u"Наименование Англ."), 200);
    AddListColumn(this, QStringLiteral("ID"), text(u"Код"), 70);
    AddListColumn(this, QStringLiteral("CODE"), text(u"Код страны"), 70);
}
