// The list window of a reference book: its parts, modes, creation steps, the
// control interface and the write actions. The search, sort, filters, row
// colours and background fetching are in tmspravSearch.cpp.

#include "refbooks/tmspravUnit.h"

#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/DMSharedUnit.h"
#include "core/kwConfirmUnit.h"
#include "core/kwControls.h"
#include "core/kwCursorUnit.h"
#include "core/kwFormSaver.h"
#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "grids/kwDBGrid.h"
#include "grids/kwDBStatusLabel.h"
#include "grids/kwdbGridSaver.h"
#include "platform/fb/FbError.h"
#include "platform/fb/SqlText.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/ImageList.h"
#include "refbooks/AdvFindUnit.h"
#include "refbooks/JoinIDsUnit.h"
#include "refbooks/kwRefElementUnit.h"
#include "refbooks/kwRefText.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QCollator>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

using kw::Variant;

namespace {

using kw::refbooks::text;

// The list windows in the order they were last activated (newest first).
QList<QPointer<TSpravForm>> &activationOrder()
{
    // The pointers turn null when a window is destroyed, so an entry cannot dangle; readers still
    // have to skip the null ones.
    static QList<QPointer<TSpravForm>> list;
    return list;
}

// Takes the window out before putting it in front, so it is listed once: with A, B, C in the list,
// activating C gives C, A, B. Entries of destroyed windows go at the same time.
void noteActivation(TSpravForm *form)
{
    QList<QPointer<TSpravForm>> &list = activationOrder();
    list.removeIf([form](const QPointer<TSpravForm> &p) { return !p || p == form; });
    list.prepend(form);
}

// Follows the keyboard focus: a list window whose control gets the focus
// becomes the current one (MDI children are activated that way).
void watchFocus()
{
    // Each window calls this from its constructor, but the application needs one connection.
    // Without an application object the flag stays off, so a later call can still connect.
    static bool connected = false;
    if (connected || !qApp)
        return;
    connected = true;
    QObject::connect(qApp, &QApplication::focusChanged, qApp, [](QWidget *, QWidget *now) {
        // The focused control is usually nested several panels deep, so its parents are climbed up
        // to the list window. When the focus leaves the application there is no control and the
        // order stays as it is.
        for (QWidget *w = now; w; w = w->parentWidget())
            if (auto *form = qobject_cast<TSpravForm *>(w)) {
                noteActivation(form);
                return;
            }
    });
}

QAction *makeAction(QWidget *owner, const QString &name, const QString &caption, const QString &hint,
                    const QList<QKeySequence> &keys, int image = -1)
{
    auto *a = new QAction(caption, owner);
    a->setObjectName(name);
    if (!hint.isEmpty()) {
        a->setToolTip(hint);
        a->setStatusTip(hint);
    }
    a->setShortcuts(keys);
    // The shortcuts work only while the focus is inside this window. With a wider context several
    // open lists would compete for Insert, F2 or Delete.
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // An image of -1 means no icon; without the shared module the action is created without one
    // too.
    if (image >= 0)
        if (TDMShared *shared = DMShared())
            a->setIcon(shared->ImageList16()->Icon(image));
    // An action's shortcut works only when the action is attached to a widget, so it is added to
    // the window even if it appears in no menu or tool bar.
    owner->addAction(a);
    return a;
}

QWidget *panel(QWidget *parent, const QString &name)
{
    auto *p = new QWidget(parent);
    p->setObjectName(name);
    return p;
}

// The foreign-key violation of Firebird.
bool isReferenceViolation(const kw::fb::FbError &e) { return e.sqlCode() == -530 && e.gdsCode() == 335544466L; }

// An id as the list's ID column takes it: a number when it is one.
Variant idValue(const QString &id)
{
    // Spaces around the id are ignored: " 42 " becomes the number 42, while "A7" stays text.
    bool ok = false;
    const qint64 n = id.trimmed().toLongLong(&ok);
    return ok ? Variant(n) : Variant(id.trimmed());
}

}  // namespace

// --- construction ----------------------------------------------------------------------------

TSpravForm::TSpravForm(QObject *Owner, const TkwRefElementClass &ElementClass)
    : QDialog(nullptr), FOwner(Owner), FElementClass(std::make_unique<TkwRefElementClass>(ElementClass))
{
    // The window is a pick window when an element (any object that is neither
    // the application nor a window) created it.
    FDialogWithChoice = Owner && Owner != qApp && !Owner->isWidgetType();
    // The flags are passed on explicitly, because setParent without them would turn the dialog
    // into a plain child widget. A pick window hangs on the window of its caller, since the
    // element that created it is no widget.
    if (auto *w = qobject_cast<QWidget *>(Owner))
        setParent(w, windowFlags());
    else if (FDialogWithChoice)
        if (QWidget *caller = OwnerWindow(Owner->parent()))
            setParent(caller, windowFlags());
    // The element first, so that everything the window does finds it.
    Element = ElementClass.Create ? ElementClass.Create(this) : nullptr;
    // Default columns for the search box; FilterBySubText hands both names over at each search, so
    // a change takes effect with the next one.
    SearchField = QStringLiteral("Name");
    SearchFieldIndexed = QStringLiteral("NameNorm");
    FCollator = std::make_unique<QCollator>(QLocale(QLocale::Russian, QLocale::Russia));
    FCollator->setCaseSensitivity(Qt::CaseInsensitive);
    setWindowTitle(text(u"Справочник"));
    setMinimumSize(630, 180);
    setSizeGripEnabled(FDialogWithChoice);
    // The components come first: the actions are put on the tool bar, the menus and the buttons
    // made there.
    CreateComponents();
    CreateActions();
    // A list window frees itself when closed. A pick window must outlive its closing, because the
    // caller still reads the choice from it.
    if (!FDialogWithChoice) {
        setAttribute(Qt::WA_DeleteOnClose, true);
        AdjustMDIChildStyle(this);
    }
    // The table is not opened here. That is left to AfterConstruction, which runs at the first
    // show or at the first call that needs the list.
    watchFocus();
}

void SetVisibleWithMdiFrame(QDialog *Dialog, bool Visible)
{
    // An MDI child shows with its frame.
    auto *sub = qobject_cast<QMdiSubWindow *>(Dialog->parentWidget());
    // The base method is named explicitly: TSpravForm::setVisible calls this function, so a
    // virtual call would never end.
    Dialog->QDialog::setVisible(Visible);
    // A child of a hidden frame stays invisible even after its own setVisible, so the frame is
    // shown too.
    if (Visible && sub && !sub->isVisible())
        sub->show();
}

void TSpravForm::setVisible(bool visible)
{
    SetVisibleWithMdiFrame(this, visible);
}

TSpravForm::~TSpravForm()
{
    // The settings are read from the sort list and the mode buttons, so they are saved while those
    // controls still exist.
    FormDestroy();
    activationOrder().removeIf([this](const QPointer<TSpravForm> &p) { return !p || p == this; });
    // The grids and labels of the window (a book's too) watch the datasets:
    // they go before the datasets do.
    const QList<QWidget *> widgets = findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    // Only the direct children are deleted here; the nested ones go with their parents.
    qDeleteAll(widgets);
    // The datasets and data sources were created without a parent, so nothing else in the window
    // frees them.
    delete Table;
    delete TableDetail;
    delete DS;
    delete dsDetail;
}

// Builds the window from top to bottom: tool row, list, choice buttons, then timers and menus. The
// datasets come first because the grid and the status label are attached to them. Nothing is read
// from the database here.
void TSpravForm::CreateComponents()
{
    Table = new TFbDataSet;
    Table->Name = QStringLiteral("Table");
    TableDetail = new TFbDataSet;
    TableDetail->Name = QStringLiteral("TableDetail");
    DS = new TDataSource(Table);
    dsDetail = new TDataSource(TableDetail);
    // These handlers tie the window to the life of the list: filters go in before opening, menu
    // and row fields are renewed after it, the detail list follows the cursor, and the cached
    // fields are dropped before closing.
    Table->BeforeOpen = [this](TDataSet &) { TableBeforeOpen(); };
    Table->AfterOpen = [this](TDataSet &) { TableAfterOpen(); };
    Table->AfterScroll = [this](TDataSet &) { TableAfterScroll(); };
    Table->BeforeClose = [this](TDataSet &) { ClearRowFields(); };
    TableDetail->BeforeOpen = [this](TDataSet &) { TableDetailBeforeOpen(); };
    TableDetail->AfterOpen = [this](TDataSet &) { TableDetailAfterOpen(); };
    auto compare = [this](QStringView a, QStringView b) { return TableCompareFieldValues(a, b); };
    Table->OnCompareText = compare;
    TableDetail->OnCompareText = compare;

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // The tool row.
    PanelTop = panel(this, QStringLiteral("PanelTop"));
    auto *top = new QHBoxLayout(PanelTop);
    top->setContentsMargins(2, 2, 2, 2);
    Bevel2 = new QFrame(PanelTop);
    Bevel2->setObjectName(QStringLiteral("Bevel2"));
    Bevel2->setFrameShape(QFrame::VLine);
    Bevel2->setFrameShadow(QFrame::Sunken);
    ToolBar1 = new QToolBar(PanelTop);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setIconSize(QSize(16, 16));
    Panel1 = panel(PanelTop, QStringLiteral("Panel1"));
    PanelEdits = panel(PanelTop, QStringLiteral("PanelEdits"));
    auto *edits = new QHBoxLayout(PanelEdits);
    edits->setContentsMargins(0, 0, 0, 0);
    EditSubText = new QLineEdit(PanelEdits);
    EditSubText->setObjectName(QStringLiteral("EditSubText"));
    EditSubText->setToolTip(text(u"Фильтрация справочника"));
    EditSubText->setMinimumWidth(140);
    PanelSTatus = panel(PanelEdits, QStringLiteral("PanelSTatus"));
    auto *status = new QVBoxLayout(PanelSTatus);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(0);
    DBStatusLabel1 = new TDBStatusLabel(PanelSTatus);
    DBStatusLabel1->setObjectName(QStringLiteral("DBStatusLabel1"));
    LabFetched = new QLabel(PanelSTatus);
    LabFetched->setObjectName(QStringLiteral("LabFetched"));
    status->addWidget(DBStatusLabel1);
    status->addWidget(LabFetched);
    edits->addWidget(EditSubText, 1);
    edits->addWidget(PanelSTatus);
    Panel224asdfasd = panel(PanelTop, QStringLiteral("Panel224asdfasd"));
    auto *sort = new QHBoxLayout(Panel224asdfasd);
    sort->setContentsMargins(0, 0, 0, 0);
    Image1 = new QLabel(Panel224asdfasd);
    Image1->setObjectName(QStringLiteral("Image1"));
    if (TDMShared *shared = DMShared())
        Image1->setPixmap(shared->ImageList16()->Icon(SharedImages::iiArrowDown).pixmap(16, 16));
    // A label sends no click signal, so the picture's clicks are caught in eventFilter.
    Image1->installEventFilter(this);
    EditIndexFieldName = new QComboBox(Panel224asdfasd);
    EditIndexFieldName->setObjectName(QStringLiteral("EditIndexFieldName"));
    EditIndexFieldName->setToolTip(text(u"Сортировка справочника"));
    EditIndexFieldName->setMinimumWidth(140);
    ToolBar2 = new QToolBar(Panel224asdfasd);
    ToolBar2->setObjectName(QStringLiteral("ToolBar2"));
    BtnDoStarting = new QToolButton(ToolBar2);
    BtnDoStarting->setObjectName(QStringLiteral("BtnDoStarting"));
    BtnDoStarting->setText(QStringLiteral("A.."));
    BtnDoStarting->setToolTip(text(u"Переключить на поиск с начала строки \r\nпо нормированной строке (более быстрый) (F12)"));
    BtnDoStarting->setCheckable(true);
    BtnDoContaining = new QToolButton(ToolBar2);
    BtnDoContaining->setObjectName(QStringLiteral("BtnDoContaining"));
    BtnDoContaining->setText(QStringLiteral("..A.."));
    BtnDoContaining->setToolTip(text(u"Переключить на поиск любого вхождения \r\nв оригинальную строку - менее быстрый, "
                                     u"\r\nно более точный (F12)"));
    BtnDoContaining->setCheckable(true);
    ToolBar2->addWidget(BtnDoStarting);
    ToolBar2->addWidget(BtnDoContaining);
    FModeGroup = new QButtonGroup(this);
    FModeGroup->addButton(BtnDoStarting);
    FModeGroup->addButton(BtnDoContaining);
    // Exactly one mode is on at a time, so looking at BtnDoContaining alone is enough to save the
    // mode.
    FModeGroup->setExclusive(true);
    sort->addWidget(Image1);
    sort->addWidget(EditIndexFieldName, 1);
    sort->addWidget(ToolBar2);
    top->addWidget(Bevel2);
    top->addWidget(ToolBar1);
    top->addWidget(Panel1);
    top->addWidget(PanelEdits, 1);
    top->addWidget(Panel224asdfasd);
    root->addWidget(PanelTop);

    // The list.
    PanelAllClient = panel(this, QStringLiteral("PanelAllClient"));
    auto *client = new QVBoxLayout(PanelAllClient);
    client->setContentsMargins(0, 0, 0, 0);
    Grid = new TkwDBGrid(PanelAllClient);
    Grid->setObjectName(QStringLiteral("Grid"));
    // Rows are not edited in place: adding, changing and deleting go through the element and its
    // dialogs.
    Grid->ReadOnly = true;
    // Multiple selection is off at first. ActionSelectALLExecute adds dgMultiSelect, and the
    // delete and select actions check for it to decide between one row and many.
    Grid->setOptions(dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs |
                     dgConfirmDelete | dgCancelOnExit | dgTitleClick | dgTitleHotTrack);
    Grid->setDataSource(DS);
    Grid->OnGetCellParams = [this](QObject *Sender, TField *Field, TkwFont &AFont, TColor &Background,
                                   bool Highlight) { GridGetCellParams(Sender, Field, AFont, Background, Highlight); };
    Grid->installEventFilter(this);
    client->addWidget(Grid);
    root->addWidget(PanelAllClient, 1);
    DBStatusLabel1->setDataSet(Table);

    // The choice buttons.
    PanelBottom = panel(this, QStringLiteral("PanelBottom"));
    auto *bottom = new QHBoxLayout(PanelBottom);
    bottom->setContentsMargins(4, 4, 4, 4);
    // The question marks are a placeholder until FormCreate empties the search buffer.
    BufferText = new QLabel(QStringLiteral("???"), PanelBottom);
    BufferText->setObjectName(QStringLiteral("BufferText"));
    PanelSelect = panel(PanelBottom, QStringLiteral("PanelSelect"));
    auto *select = new QHBoxLayout(PanelSelect);
    select->setContentsMargins(0, 0, 0, 0);
    auto button = [this](const QString &name, const QString &caption) {
        auto *b = new QPushButton(caption, PanelSelect);
        b->setObjectName(name);
        // An auto-default button would take Enter for itself in a dialog; here Enter has to reach
        // the shortcut of ActionSelect.
        b->setAutoDefault(false);
        return b;
    };
    Button2 = button(QStringLiteral("Button2"), text(u"Выбор"));
    btnNoVibor = button(QStringLiteral("btnNoVibor"), text(u"Без выбора"));
    BitBtnCancel = button(QStringLiteral("BitBtnCancel"), text(u"Закрыть"));
    select->addWidget(Button2);
    select->addWidget(btnNoVibor);
    select->addWidget(BitBtnCancel);
    bottom->addWidget(BufferText, 1);
    bottom->addWidget(PanelSelect);
    root->addWidget(PanelBottom);

    SearchTimer = new QTimer(this);
    SearchTimer->setObjectName(QStringLiteral("SearchTimer"));
    SearchTimer->setInterval(500);
    // The timer keeps repeating until somebody stops it, so each handler that starts a search
    // stops it first.
    SearchTimer->setSingleShot(false);
    connect(SearchTimer, &QTimer::timeout, this, &TSpravForm::SearchTimerTimer);
    ApplicationEvents123 = new QTimer(this);
    ApplicationEvents123->setObjectName(QStringLiteral("ApplicationEvents123"));
    // With a zero interval the timer fires whenever the event loop has nothing else to do.
    // TableAfterOpen starts it when there are rows left to fetch.
    ApplicationEvents123->setInterval(0);
    connect(ApplicationEvents123, &QTimer::timeout, this, &TSpravForm::ApplicationEvents123Idle);

    FilterPopup = new QMenu(this);
    FilterPopup->setObjectName(QStringLiteral("FilterPopup"));
    FilterGroup = new QActionGroup(this);
    FilterGroup->setExclusive(true);
    MainPopup = new QMenu(this);
    MainPopup->setObjectName(QStringLiteral("MainPopup"));
    Grid->setPopupMenu(MainPopup);

    // Restarting at each change means that the search runs 500 ms after the last character, not
    // once per character. Text set from code also arrives here, which is how SetFilterString
    // filters the list.
    connect(EditSubText, &QLineEdit::textChanged, this, [this] {
        SearchTimer->stop();
        SearchTimer->start();
    });
    EditSubText->installEventFilter(this);
    connect(BtnDoStarting, &QToolButton::clicked, this, [this] { SearchModeClick(); });
    connect(BtnDoContaining, &QToolButton::clicked, this, [this] { SearchModeClick(); });
    // The activated signal comes only from the user's choice, so filling the list or restoring the
    // saved sort does not start a second sort.
    connect(EditIndexFieldName, &QComboBox::activated, this, [this] { EditIndexFieldNameChange(); });
}

// Creates the actions first, then their connections, then the tool bar and the menu that show
// them. The mode and the edit rights are applied last, since they work on all of these.
void TSpravForm::CreateActions()
{
    using SI = QKeySequence;
    ActionAdd = makeAction(this, QStringLiteral("ActionAdd"), text(u"Добавить"), text(u"Добавить запись"),
                           {SI(Qt::Key_Insert)}, SharedImages::iiAdd);
    ActionDelete = makeAction(this, QStringLiteral("ActionDelete"), text(u"Удалить"), text(u"Удалить запись"),
                              {SI(Qt::Key_Delete)}, SharedImages::iiDelete);
    ActionRefresh = makeAction(this, QStringLiteral("ActionRefresh"), text(u"Обновить"), text(u"Обновить данные"),
                               {SI(Qt::CTRL | Qt::Key_R)}, SharedImages::iiRefresh);
    ActionUpdate = makeAction(this, QStringLiteral("ActionUpdate"), text(u"Изменить"), text(u"Изменить запись"),
                              {SI(Qt::Key_F2)}, SharedImages::iiEdit);
    // Both Enter keys are bound, the main one and the one on the number pad. SetDialogWithChoice
    // disables the action in a list window, where Enter chooses nothing.
    ActionSelect = makeAction(this, QStringLiteral("ActionSelect"), text(u"Выбор"), QString(),
                              {SI(Qt::Key_Return), SI(Qt::Key_Enter)}, SharedImages::iiOk);
    ActionCancel = makeAction(this, QStringLiteral("ActionCancel"), text(u"Закрыть"), QString(),
                              {SI(Qt::Key_Escape)}, SharedImages::iiCancel);
    ActionNOVibor = makeAction(this, QStringLiteral("ActionNOVibor"), text(u"Без выбора"), QString(), {});
    ActionFetchALL = makeAction(this, QStringLiteral("ActionFetchALL"), text(u"Добрать все записи"),
                                text(u"Добрать все записи с сервера"), {SI(Qt::ALT | Qt::Key_F)},
                                SharedImages::iiArrowDown);
    ActionJoin = makeAction(this, QStringLiteral("ActionJoin"), QStringLiteral("ActionJoin"),
                            text(u"Объединить с другим кодом"), {}, SharedImages::iiSync);
    ActionAdvSearch = makeAction(this, QStringLiteral("ActionAdvSearch"), text(u"Расширенный поиск"),
                                 text(u"Расширенный поиск"), {SI(Qt::Key_F3)}, SharedImages::iiFind);
    NotVisibleActionChangeSearchOpt =
        makeAction(this, QStringLiteral("NotVisibleActionChangeSearchOpt"), QString(), QString(), {SI(Qt::Key_F12)});
    ActionSelectALL = makeAction(this, QStringLiteral("ActionSelectALL"), text(u"Выделить все записи"), QString(),
                                 {SI(Qt::CTRL | Qt::Key_A)});
    ActionClearExternalCodes = makeAction(this, QStringLiteral("ActionClearExternalCodes"),
                                          text(u"Очистить коды во внешних справочниках"), QString(), {});
    // Hidden unless a book allows it through SetEditActionAllowed. The other edit actions have no
    // such property, which UpdateEditActions reads as allowed.
    ActionClearExternalCodes->setProperty("kwAllowed", false);
    ActionFilterClear = makeAction(this, QStringLiteral("ActionFilterClear"), text(u"Без фильтра"), QString(), {});
    ActionFilterButton = makeAction(this, QStringLiteral("ActionFilterButton"), text(u"Фильтр"), text(u"Фильтр"),
                                    {}, SharedImages::iiFilter);
    ActionFilterButton->setCheckable(true);

    connect(ActionAdd, &QAction::triggered, this, [this] { ActionAddExecute(); });
    connect(ActionDelete, &QAction::triggered, this, [this] { ActionDeleteExecute(); });
    connect(ActionRefresh, &QAction::triggered, this, [this] { ActionRefreshExecute(); });
    connect(ActionUpdate, &QAction::triggered, this, [this] { ActionUpdateExecute(); });
    connect(ActionSelect, &QAction::triggered, this, [this] { ActionSelectExecute(); });
    connect(ActionCancel, &QAction::triggered, this, [this] { ActionCancelExecute(); });
    connect(ActionNOVibor, &QAction::triggered, this, [this] { ActionNOViborExecute(); });
    connect(ActionFetchALL, &QAction::triggered, this, [this] { ActionFetchALLExecute(); });
    connect(ActionJoin, &QAction::triggered, this, [this] { ActionJoinExecute(); });
    connect(ActionAdvSearch, &QAction::triggered, this, [this] { ActionAdvSearchExecute(); });
    connect(NotVisibleActionChangeSearchOpt, &QAction::triggered, this,
            [this] { NotVisibleActionChangeSearchOptExecute(); });
    connect(ActionSelectALL, &QAction::triggered, this, [this] { ActionSelectALLExecute(); });
    connect(ActionClearExternalCodes, &QAction::triggered, this, [this] { ActionClearExternalCodesExecute(); });
    connect(ActionFilterClear, &QAction::triggered, this, [this] { ActionFilterClearExecute(); });
    connect(ActionFilterButton, &QAction::triggered, this, [this] { ActionFilterButtonExecute(); });
    // The buttons only trigger the actions, so there is a single path for the key, the menu and
    // the button.
    connect(Button2, &QPushButton::clicked, ActionSelect, &QAction::trigger);
    connect(btnNoVibor, &QPushButton::clicked, ActionNOVibor, &QAction::trigger);
    connect(BitBtnCancel, &QPushButton::clicked, ActionCancel, &QAction::trigger);

    // The tool bar.
    auto tool = [this](QAction *a, const QString &name) {
        ToolBar1->addAction(a);
        auto *b = qobject_cast<QToolButton *>(ToolBar1->widgetForAction(a));
        if (b)
            b->setObjectName(name);
        return b;
    };
    ButtonChange = tool(ActionUpdate, QStringLiteral("ButtonChange"));
    ButtonAdd = tool(ActionAdd, QStringLiteral("ButtonAdd"));
    ButtonDelete = tool(ActionDelete, QStringLiteral("ButtonDelete"));
    ButtonRefresh = tool(ActionRefresh, QStringLiteral("ButtonRefresh"));
    ToolButton1 = tool(ActionFetchALL, QStringLiteral("ToolButton1"));
    ToolButton2 = tool(ActionJoin, QStringLiteral("ToolButton2"));
    ToolButton3 = tool(ActionAdvSearch, QStringLiteral("ToolButton3"));
    BtnGlossary = new QToolButton(ToolBar1);
    BtnGlossary->setObjectName(QStringLiteral("BtnGlossary"));
    BtnGlossary->setToolTip(text(u"Глоссарий"));
    BtnGlossary->setText(text(u"Глоссарий"));
    BtnGlossary->setEnabled(false);
    // A widget on a tool bar is shown and hidden through the action that addWidget returns, so
    // that action is kept.
    FGlossaryAction = ToolBar1->addWidget(BtnGlossary);
    FGlossaryAction->setVisible(false);
    ToolButtonFilter = new QToolButton(ToolBar1);
    ToolButtonFilter->setObjectName(QStringLiteral("ToolButtonFilter"));
    ToolButtonFilter->setDefaultAction(ActionFilterButton);
    ToolButtonFilter->setMenu(FilterPopup);
    // The button itself switches the filter on and off, while the arrow beside it opens the list
    // of filters.
    ToolButtonFilter->setPopupMode(QToolButton::MenuButtonPopup);
    ToolBar1->addWidget(ToolButtonFilter);

    // The grid's menu.
    N1 = ActionAdd;
    N2 = ActionDelete;
    NUpdate = ActionUpdate;
    N4 = ActionRefresh;
    N3 = ActionFetchALL;
    NALLSEL112 = ActionSelectALL;
    N5 = ActionAdvSearch;
    NSelect = ActionSelect;
    N15 = ActionClearExternalCodes;
    MainPopup->addActions({N1, N2, NUpdate, N4, N3, NALLSEL112, N5, NSelect, N15});

    // Needs NSelect, NUpdate and MainPopup, so it cannot be called earlier.
    SetDialogWithChoice(FDialogWithChoice);
    UpdateEditActions();
}

TkwRefElementClass TSpravForm::GetElementClass() const { return *FElementClass; }

QString TSpravForm::TableName() const { return Element ? Element->TableName() : QString(); }

// --- the creation steps -----------------------------------------------------------------

QString TSpravForm::SectionName() const
{
    // The name is computed once and kept. During destruction metaObject() no longer reports the
    // derived class, so a name first asked for in FormDestroy would lead to a different settings
    // section.
    if (FSectionName.isEmpty())
        FSectionName = QString::fromLatin1(metaObject()->className());
    return FSectionName;
}

// The second half of construction, run outside the constructor so that overridden methods of a
// derived book take effect. It is called on the first show and by the methods that need the list,
// whichever comes first.
void TSpravForm::AfterConstruction()
{
    // FCreated makes later calls do nothing. FCreating stops calls that come back here while
    // FormCreate is still running.
    if (FCreated || FCreating)
        return;
    // Fixes the section name now, while the object still has its full class.
    SectionName();
    FCreating = true;
    FormCreate();
    FCreating = false;
    FCreated = true;
}

void TSpravForm::FormCreate()
{
    // 1. The mode (an MDI child became one when it was created).
    SetDialogWithChoice(FDialogWithChoice);
    // 2. The placement (an MDI child's frame is placed by the main window).
    if (isWindow())
        RestoreFormPosition(this, false, true, QString(), true, false);
    UpdateVisibleForms();
    // 3. The connection.
    if (DM) {
        // A connection or transaction that a book has already set is kept; only missing ones are
        // filled in. Without the data module the tables stay unconnected.
        if (!Table->transaction())
            Table->setTransaction(DM->trRead);
        if (!Table->database())
            Table->setDatabase(DM->DB);
        if (!TableDetail->transaction())
            TableDetail->setTransaction(DM->trRead);
        if (!TableDetail->database())
            TableDetail->setDatabase(DM->DB);
    }
    try {
        // 4. Pick windows and list windows keep separate column layouts.
        if (TkwGridHelper *saver = Grid->Saver()) {
            // A book on table T keeps its list layout under "T" and its pick window layout under
            // "T.dialog", so resizing columns in one does not affect the other.
            saver->setProperty("ThVariant", FDialogWithChoice ? TableName() + QStringLiteral(".dialog") : TableName());
            saver->setProperty("Enabled", true);
        }
        // 5. The select.
        if (Table->SelectSQL().trimmed().isEmpty()) {
            // A select that is already set wins, then the element's own text, and last a plain
            // select of the whole table. The alias a is also the one that the default detail
            // select uses.
            const QString sql = Element ? Element->SQLText() : QString();
            Table->setSelectSQL(sql.trimmed().isEmpty() ? QStringLiteral("select * from ") + TableName() +
                                                              QStringLiteral(" a")
                                                        : sql);
        }
        // 6. Where changes go and how a row is read again.
        Table->UpdateTableName = TableName();
        // RefreshRecord, InsertRowByKey and the searches for an id rely on the list having an ID
        // column.
        Table->KeyFields = QStringLiteral("ID");
        // 7. The detail list follows the master row through the macro id_master.
        if (TableDetail->SelectSQL().trimmed().isEmpty() && Element) {
            // Without a select of its own, detail table D of table T gets: select * from D a where
            // a.id_T=@@id_master%a.id_T@. The part after the percent sign is the default, so the
            // column is compared with itself until TableAfterScroll sets a number.
            const QString sql = Element->SQLTextDetail();
            const QString detail = Element->TableNameDetail();
            if (!sql.trimmed().isEmpty())
                TableDetail->setSelectSQL(sql);
            else if (!detail.trimmed().isEmpty())
                TableDetail->setSelectSQL(QStringLiteral("select * from ") + detail + QStringLiteral(" a ") +
                                          QStringLiteral(" where  a.id_") + TableName() +
                                          QStringLiteral("=@@id_master%a.id_") + TableName() + QStringLiteral("@"));
        }
        // 8. The list.
        Table->DisableControls();
        try {
            Table->Open();
        } catch (...) {
            // The controls must be released on failure as well, or the grid would stay frozen
            // behind the error message.
            Table->EnableControls();
            throw;
        }
        Table->EnableControls();
        Grid->Loaded();
        // 9. The sort.
        FillIndexList();
    } catch (const std::exception &e) {
        // 10.
        kwMessageError(QString::fromUtf8(e.what()));
    }
    // 11.
    SetThSearchBuffer(QString());
    ReadSearchMode();
    UpdateEditActions();
    Grid->setFocus();
}

void TSpravForm::FormDestroy()
{
    try {
        // A window that was never fully created has no sort or mode of the user's, and saving it
        // would overwrite the stored ones with blanks.
        if (FCreated) {
            const QString section = SectionName();
            // The item's text is saved, with the descending suffix if it has one; FillIndexList
            // looks for the same text next time.
            AppIniFile()->WriteString(section, QStringLiteral("Index"), EditIndexFieldName->currentText());
            AppIniFile()->WriteBool(section, QStringLiteral("DoContaining"), BtnDoContaining->isChecked());
            // Matches the condition in FormCreate: a window inside the main window neither saves
            // nor restores a position.
            if (isWindow())
                SaveFormPosition(this);
        }
    } catch (...) {
        // A settings file that cannot be written keeps its old values.
    }
}

void TSpravForm::showEvent(QShowEvent *event)
{
    // Comes before the base handler, so that the list is already filled when the window appears.
    AfterConstruction();
    QDialog::showEvent(event);
    UpdateEditActions();
    NoteActivated();
}

void TSpravForm::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // The same event arrives when the window loses activation, which must not move it to the front
    // of the order.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        NoteActivated();
}

void TSpravForm::NoteActivated() { noteActivation(this); }

// Newest first. Hidden windows are left out but keep their place in the order.
QList<TSpravForm *> TSpravForm::ActivatedForms()
{
    QList<TSpravForm *> out;
    for (const QPointer<TSpravForm> &p : std::as_const(activationOrder()))
        if (p && p->isVisible())
            out << p.data();
    return out;
}

void TSpravForm::closeEvent(QCloseEvent *event)
{
    // A pick window is only hidden; its caller decides how long it lives.
    if (FDialogWithChoice) {
        QDialog::closeEvent(event);
        return;
    }
    // A list window is freed when closed, with its frame in the main window.
    event->accept();
    // Deleting the frame takes the list window inside with it. Deletion is deferred because this
    // handler is still running on the object.
    if (auto *sub = qobject_cast<QMdiSubWindow *>(parentWidget()))
        sub->deleteLater();
    else
        deleteLater();
}

void TSpravForm::reject()
{
    // Keeps Escape from hiding a list window, which the inherited reject would do.
    if (FDialogWithChoice)
        done(mrCancel);
}

// Switches what a double purpose window offers: in pick mode choosing is the default menu action
// and the choice buttons are visible, in list mode changing a record is the default. It does not
// change the parent or the closing behaviour, which the constructor has settled.
void TSpravForm::SetDialogWithChoice(bool Value)
{
    FDialogWithChoice = Value;
    MainPopup->setDefaultAction(Value ? NSelect : NUpdate);
    ActionSelect->setEnabled(Value);
    ActionCancel->setEnabled(Value);
    PanelSelect->setVisible(Value);
}

void TSpravForm::SetEditActionAllowed(QAction *Action, bool Allowed)
{
    // The permission is stored on the action itself, so it survives later calls of
    // UpdateEditActions, such as the one at each show.
    Action->setProperty("kwAllowed", Allowed);
    UpdateEditActions();
}

void TSpravForm::SetGlossaryButtonVisible(bool Visible)
{
    FGlossaryAction->setVisible(Visible);
    BtnGlossary->setEnabled(Visible);
}

void TSpravForm::UpdateEditActions()
{
    // An element without an edit form makes the book read-only: all five actions are switched off,
    // whatever their own permission says.
    const bool editable = Element && bool(Element->GetEditFormClass());
    for (QAction *a : {ActionAdd, ActionDelete, ActionUpdate, ActionJoin, ActionClearExternalCodes}) {
        // A missing property means allowed, so a book only has to state the exceptions.
        const QVariant allowed = a->property("kwAllowed");
        const bool on = editable && (!allowed.isValid() || allowed.toBool());
        a->setEnabled(on);
        a->setVisible(on);
    }
}

// --- the control interface ---------------------------------------------------------------

QString TSpravForm::GetID() { return Element ? Element->ID() : QString(); }

void TSpravForm::SetID(const QString &Value)
{
    // The id may be set before the window is first shown, so the list is created and opened first.
    AfterConstruction();
    if (Element)
        Element->SetID(Value);
}

qint64 TSpravForm::GetIDInt() { return Element ? Element->GetIDInt() : 0; }

void TSpravForm::SetIDInt(qint64 Value) { SetID(QString::number(Value)); }

// Called after a write to bring the list in line with it; the first opening of the table happens
// in AfterConstruction.
void TSpravForm::Open()
{
    AfterConstruction();
    if (!Element)
        return;
    // The write itself succeeded: a list that cannot follow it says so and
    // keeps its rows.
    try {
        FollowLastWrite();
    } catch (const std::exception &e) {
        kwMessageError(QString::fromUtf8(e.what()));
    }
}

// Touches only the row concerned, so the select need not run again and the user keeps the place in
// the list. Only an unknown operation leads to a full refresh.
void TSpravForm::FollowLastWrite()
{
    switch (Element->LastOperationKind()) {
    case lokUnknown:
        ActionRefreshExecute();
        break;
    case lokUpdate:
        if (Table->Active() && !Table->IsEmpty())
            Table->RefreshRecord();
        break;
    case lokDetailUpdate:
        if (TableDetail->Active() && !TableDetail->IsEmpty())
            TableDetail->RefreshRecord();
        break;
    case lokInsert:
        // The new row is read by its key and added to the list. Without an id from the element
        // there is nothing to look for.
        if (Table->Active() && !Element->ID().isEmpty())
            Table->InsertRowByKey(idValue(Element->ID()));
        break;
    case lokDelete:
        // Removes the row from the fetched rows only. It names no id, so the cursor must still be
        // on the deleted row.
        if (Table->Active())
            Table->DeleteFromCache();
        break;
    // The detail list is not changed here for these two kinds.
    case lokDetailInsert:
    case lokDetailDelete:
        break;
    }
}

bool TSpravForm::FindRec(const QString &ID)
{
    AfterConstruction();
    // After an insert no search is made: Open adds the new row by its key instead. A closed list
    // or a blank id also counts as not found.
    if (!Table->Active() || ID.trimmed().isEmpty() || !Element || Element->LastOperationKind() == lokInsert)
        return false;
    try {
        return Table->Locate(QStringLiteral("ID"), idValue(ID));
    } catch (const kw::Exception &) {
        return false;  // an id the column cannot hold names no row
    }
}

void TSpravForm::CheckSetIDEvent() {}

QString TSpravForm::GetElementClassName() { return FElementClass->ClassName; }

qint64 TSpravForm::GetMultiSelectIDCount() { return Element ? Element->MultiSelectIDCount() : 0; }

QString TSpravForm::GetMultiSelectID(qint64 Index) { return Element ? Element->GetMultiSelectID(Index) : QString(); }

QString TSpravForm::GetFilterString() { return EditSubText->text(); }

void TSpravForm::SetFilterString(const QString &Value)
{
    AfterConstruction();
    // Only changes the text; the filter follows through the search timer, 500 ms later.
    EditSubText->setText(Value);
}

// --- opening and moving ---------------------------------------------------------------------

namespace {

// Puts the filter parameters that are conditions into the select's main WHERE
// clause (once each, as their macros) and gives every parameter its value.
void applyListFilters(TFbDataSet *ds, const QList<TFilterParam> &params)
{
    if (params.isEmpty())
        return;
    kw::fb::Query &q = ds->query();
    // The conditions are worked out from the select as it is now, including macros added at an
    // earlier opening.
    const QString sql = q.sql();
    QStringList pieces;
    // A select that already contains the macro is left alone, so opening the list again does not
    // repeat the condition. Two new parameters p1 and p2 give the pieces @@p1@ and @@p2@, joined
    // with "and".
    for (const TFilterParam &p : RefFilterConditions(sql, params))
        if (!q.hasMacro(p.Name))
            pieces << QStringLiteral(" @@") + p.Name + QLatin1Char('@');
    if (!pieces.isEmpty())
        q.setSQL(kw::fb::sql::addToMainWhere(sql, pieces.join(QStringLiteral(" and "))));
    // The values are set at each opening, even if no macro had to be added, since they may have
    // changed since the last one.
    ApplyRefFilterParams(&q, params);
}

// Blob columns show their text on one line.
void blobsOnOneLine(TDataSet *ds)
{
    for (int i = 0; i < ds->FieldCount(); ++i) {
        TField *f = ds->Fields(i);
        // Affects only the text shown; the stored value keeps its line breaks. Only the pair of
        // carriage return and line feed is replaced.
        if (f->DataType() == ftMemo || f->DataType() == ftBlob)
            f->OnGetText = [](const TField &, const QString &t) {
                QString s = t;
                return s.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
            };
    }
}

}  // namespace

void TSpravForm::TableBeforeOpen()
{
    if (!Element)
        return;
    // A pick window takes over the filters of the element that opened it. They are copied at each
    // opening, so a refresh picks up changes made in the caller. The detail filters are passed on
    // here too, ready for when the detail list opens.
    if (auto *owner = qobject_cast<TkwRefElement *>(FOwner.data())) {
        for (const TFilterParam &p : owner->FilterParams())
            Element->SetFilterParam(p.Name, p.Value);
        for (const TFilterParam &p : owner->FilterParamsDetail())
            Element->SetFilterParamDetail(p.Name, p.Value);
    }
    applyListFilters(Table, Element->FilterParams());
}

void TSpravForm::TableDetailBeforeOpen()
{
    if (Element)
        applyListFilters(TableDetail, Element->FilterParamsDetail());
}

void TSpravForm::TableAfterOpen()
{
    // Repeated after each opening, as the display handlers and the cached fields have to fit the
    // fields of the table as now opened.
    blobsOnOneLine(Table);
    BindRowFields();
    BuildFilterMenu();
    // Clears the count left by the previous opening before background fetching starts again.
    FFetchedShown = false;
    LabFetched->clear();
    if (Table->CanFetchMore() && AppIniFile()->AutoFetch())
        ApplicationEvents123->start();
}

void TSpravForm::TableDetailAfterOpen()
{
    blobsOnOneLine(TableDetail);
    if (Element) {
        // Set here and not in FormCreate, so the detail list gets its table and key whenever it is
        // opened, no matter who opens it.
        TableDetail->UpdateTableName = Element->TableNameDetail();
        TableDetail->KeyFields = QStringLiteral("ID");
    }
}

void TSpravForm::TableAfterScroll()
{
    // With the glossary window open, clicking its button again makes it follow the new current
    // row.
    if (BtnGlossary->isEnabled() && FGlossaryAction->isVisible() && GlossaryWindowOpen())
        BtnGlossary->click();
    // The detail list follows the current row once it has been opened.
    if (TableDetail->SelectSQL().trimmed().isEmpty() ||
        !(TableDetail->Active() || TableDetail->query().prepared()))
        return;
    // 0 stands for having no current row, so an empty main list does not leave the rates or other
    // details of the previous row on show.
    qint64 id = 0;
    if (Table->Active() && !Table->IsEmpty())
        if (TField *f = Table->FindField(QStringLiteral("id")); f && !f->IsNull())
            id = f->AsLargeInt();
    // The macro changes the text of the select, so the list is closed, given the new id and opened
    // again.
    TableDetail->Close();
    TableDetail->setMacro(QStringLiteral("id_master"), QString::number(id));
    TableDetail->Open();
}

// --- the actions ---------------------------------------------------------------------------

void TSpravForm::ActionAddExecute()
{
    if (!Element)
        return;
    // Values left from the record edited last must not appear in the form for a new one.
    Element->ClearValues();
    Element->InsertDialog();
}

void TSpravForm::ActionUpdateExecute()
{
    if (!Element)
        return;
    // On an empty list the change action adds a record instead, with the same steps as
    // ActionAddExecute.
    if (Table->Active() && !Table->IsEmpty()) {
        SetID(Table->FieldByName(QStringLiteral("ID")).AsString());
        Element->UpdateDialog();
    } else {
        Element->ClearValues();
        Element->InsertDialog();
    }
}

void TSpravForm::ActionDeleteExecute()
{
    if (!Element)
        return;
    // With multiple selection the selected rows are deleted, otherwise the current one.
    const bool multi = Grid->hasOption(dgMultiSelect);
    if (multi) {
        if (Grid->SelectedRows().empty())
            return;
    } else if (!Table->Active() || Table->IsEmpty() || !Grid->hasFocus()) {
        return;
    }
    if (GetConfirm(text(u"Удалить записи?")) != 1)
        return;
    // A failed delete leaves its row; the reason is shown.
    auto deleteRow = [this] {
        // Only database errors are handled here, so in a multiple delete one refused row does not
        // stop the rest. Other exceptions leave the action.
        try {
            Element->Delete();
        } catch (const kw::fb::FbError &e) {
            if (isReferenceViolation(e))
                kwMessageWarning(text(u"Удаление не возможно. На данную запись имеются ссылки из других "
                                      u"справочников или документов."),
                                 text(u"Операция не удалась"));
            else
                kwMessageError(e.message());
        }
    };
    if (multi) {
        {
            TWaitCursor wait;
            Table->DisableControls();
            Element->DisableControls();
            // Releases the controls when the block ends, also if an exception leaves the loop. The
            // braces around it make sure this happens before the refresh below.
            struct Enable
            {
                TSpravForm *f;
                ~Enable()
                {
                    f->Element->EnableControls();
                    f->Table->EnableControls();
                }
            } enable{this};
            // The count is taken once: rows deleted on the server stay in the fetched list until
            // the refresh, so the selection indexes hold throughout the loop.
            const int n = int(Grid->SelectedRows().size());
            for (int i = 0; i < n; ++i) {
                Grid->GotoSelection(i);
                Element->SetID(Table->FieldByName(QStringLiteral("id")).AsString());
                deleteRow();
            }
        }
        // The whole list is read again once, instead of adjusting it after each row.
        ActionRefreshExecute();
        return;
    }
    SetID(Table->FieldByName(QStringLiteral("ID")).AsString());
    deleteRow();
    // The cursor has not moved since the id was taken, so FollowLastWrite removes the right row
    // from the list.
    Open();
}

void TSpravForm::ActionRefreshExecute()
{
    TWaitCursor wait;
    Variant id;
    // Remembers the current id, since closing the table loses the position.
    const bool haveRow = Table->Active() && !Table->IsEmpty() && Table->FindField(QStringLiteral("ID"));
    if (haveRow)
        id = Table->FieldByName(QStringLiteral("ID")).AsVariant();
    Table->Close();
    Table->Open();
    // If the row is gone or no longer passes the filter, the list stays where the opening put it.
    if (haveRow && !id.isEmptyOrNull())
        Table->Locate(QStringLiteral("ID"), id);
}

void TSpravForm::ActionSelectExecute()
{
    if (!Element)
        return;
    if (!Table->Active() || Table->IsEmpty()) {
        // With nothing to choose the id is emptied and the window stays open.
        Element->SetID(QString());
        return;
    }
    SetID(Table->FieldByName(QStringLiteral("ID")).AsString());
    if (Grid->hasOption(dgMultiSelect)) {
        const int n = int(Grid->SelectedRows().size());
        // The count is set before the ids, which are then stored by index from 0. If nothing is
        // selected the count is 0, and only the element's ID tells the current row.
        Element->SetMultiSelectIDCount(n);
        Table->DisableControls();
        // Visiting the selected rows moves the cursor, so the place is remembered and restored
        // afterwards; the controls are off meanwhile to keep the grid still.
        const TBookmark here = Table->GetBookmark();
        for (int i = 0; i < n; ++i) {
            Grid->GotoSelection(i);
            Element->SetMultiSelectID(Table->FieldByName(QStringLiteral("ID")).AsString(), i);
        }
        if (Table->BookmarkValid(here))
            Table->GotoBookmark(here);
        Table->EnableControls();
    } else {
        // A single choice is also stored as a list of one, so a caller can read the result the
        // same way in both modes.
        Element->SetMultiSelectIDCount(1);
        Element->SetMultiSelectID(Element->ID(), 0);
    }
    done(mrOk);
}

void TSpravForm::ActionCancelExecute()
{
    if (FDialogWithChoice)
        done(mrCancel);
}

void TSpravForm::ActionNOViborExecute()
{
    // Closes with mrOk and an empty id: the caller learns that no value was chosen deliberately,
    // which differs from cancelling.
    if (Element)
        Element->SetID(QString());
    done(mrOk);
}

void TSpravForm::ActionFetchALLExecute()
{
    if (!Table->Active())
        return;
    TWaitCursor wait;
    Table->FetchAll();
    // Called directly to remove the running count and stop the background timer at once, now that
    // no rows are left.
    ApplicationEvents123Idle();
}

void TSpravForm::ActionJoinExecute() { ExecuteJoinIDs(this); }

void TSpravForm::ActionAdvSearchExecute()
{
    // The window is handed from list to list, so its parent is set anew each time. An ordinary
    // list gives it no parent, also undoing the tie to an earlier pick window.
    TAdvFindForm *find = GetAdvFindForm();
    // A modal pick window lets only its own windows work: the find window
    // becomes one of them while the pick window is open.
    if (FDialogWithChoice && isModal())
        find->setParent(this, find->windowFlags());
    else if (find->parentWidget())
        find->setParent(nullptr, find->windowFlags());
    // Changing the parent hides a window, so it has to be shown again even if it was open before.
    find->show();
    find->raise();
    find->activateWindow();
}

void TSpravForm::ActionSelectALLExecute()
{
    // The option stays on afterwards, so from then on deleting and choosing in this window work on
    // the selection and not on the current row.
    if (!Grid->hasOption(dgMultiSelect))
        Grid->setOptions(Grid->Options() | dgMultiSelect);
    Grid->SelectAll();
}

void TSpravForm::ActionClearExternalCodesExecute()
{
    if (!Table->Active() || Table->IsEmpty()) {
        kwMessage(text(u"Таблица пуста"));
        return;
    }
    // The names are built from the book's table: for table T the statement updates T_codes and
    // sets id_T to null where it equals the id of the current row.
    const QString table = TableName();
    const QString id = Table->FieldByName(QStringLiteral("id")).AsString();
    // Name is used only in the message, so a list without that column is accepted.
    const TField *name = Table->FindField(QStringLiteral("Name"));
    if (!DM)
        return;
    // The id goes in as a parameter, as a number if it is one; only the table name becomes part of
    // the statement's text.
    DM->ExecSQL(QStringLiteral("update ") + table + QStringLiteral("_codes set id_") + table +
                    QStringLiteral(" = null where id_") + table + QStringLiteral(" = :id_") + table,
                {idValue(id)}, 2);
    CreateHint(text(u"Данные по коду ") + id + QStringLiteral(" (") + (name ? name->AsString() : QString()) +
                   text(u") обнулены."),
               text(u"Очистка внешних кодов"));
}
