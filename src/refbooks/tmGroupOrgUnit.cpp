/*
 * Implements a master-detail book: a list of groups, the members of the current group beside it,
 * and an edit dialog for each level. TSpravElementGroupOrgWHS supplies the detail select and the
 * dialog classes and moves values between a record and its dialog. The list window runs that
 * select through ReopenMembers, which scrolling, adding and deleting all end in. Before a member
 * is added or deleted, the element is told the current group and, for a delete, the member. The
 * constructor wires everything first; members are read only after AfterCreate sets FMembersReady.
 */
#include "refbooks/tmGroupOrgUnit.h"

#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/DMSharedUnit.h"
#include "core/kwConfirmUnit.h"
#include "core/kwMessageUnit.h"
#include "core/kwVariants.h"
#include "grids/kwDBGrid.h"
#include "platform/dataset/DataSet.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/widgets/ComboEdit.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/ImageList.h"
#include "refbooks/CountryCityUnit.h"
#include "refbooks/kwRefComboEditUnit.h"
#include "refbooks/tmSubscriberUnit.h"
#include "refbooks/kwRefText.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

using kw::Variant;

namespace {

using kw::refbooks::text;

void addColumn(TkwDBGrid *grid, const QString &field, const QString &caption, int width)
{
    TkwColumn *c = grid->Columns().Add();
    c->FieldName = field;
    c->Title.Caption = caption;
    c->Width = width;
}

// Adds the OK and Cancel buttons at the bottom of a dialog and hands them back through the two
// references. The dialog closes with mrOk or mrCancel as its result, which the code that runs it
// can compare. The form is also the context of both connections, so they end with it.
void addButtons(QDialog *form, QVBoxLayout *root, QPushButton *&ok, QPushButton *&cancel)
{
    auto *box = new QDialogButtonBox(form);
    ok = box->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("BtnOk"));
    ok->setDefault(true);
    cancel = box->addButton(text(u"Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("BtnCancel"));
    QObject::connect(ok, &QPushButton::clicked, form, [form] { form->done(mrOk); });
    QObject::connect(cancel, &QPushButton::clicked, form, [form] { form->done(mrCancel); });
    root->addWidget(box);
}

// An id as a list's ID column takes it.
Variant idValue(const QString &id)
{
    // A number in text form becomes an integer, so " 42 " gives 42; anything else stays text
    // without its outer blanks. An empty id would become an empty text, so both callers test for
    // that before they search.
    bool ok = false;
    const qint64 n = id.trimmed().toLongLong(&ok);
    return ok ? Variant(n) : Variant(id.trimmed());
}

}  // namespace

// --- the element -----------------------------------------------------------------------------

QString TSpravElementGroupOrgWHS::SQLTextDetail() const
{
    // The pieces are joined with nothing between them, so the blanks inside them are what
    // separates the words. In SQL, joining text with Null gives Null, and name_org_city relies on
    // it: a subscriber "A" whose organisation is in city "B" shows as "A (B)", and as "A ( )" when
    // that city is not found. Without a subscriber the first part is Null and coalesce falls back
    // to the member's own city, "(B)". The left joins keep members that lack either one.
    // ReopenMembers fills id_master by this name.
    const QStringList pieces = {
        QStringLiteral("select a.*,b.name as name,cx.name as name_city, coalesce(b.name  || "),
        QStringLiteral("' '"),
        QStringLiteral(" || "),
        QStringLiteral("'('"),
        QStringLiteral(" || coalesce((select cx1.name from org"),
        QStringLiteral("_TOLMAR"),
        QStringLiteral(" oxp join city"),
        QStringLiteral("_TOLMAR"),
        QStringLiteral(" cx1 on oxp.id_city"),
        QStringLiteral("_TOLMAR"),
        QStringLiteral(" = cx1.id where oxp.id=b.id ), "),
        QStringLiteral("' '"),
        QStringLiteral(") || "),
        QStringLiteral("')'"),
        QStringLiteral(" , "),
        QStringLiteral("'('"),
        QStringLiteral("|| cx.Name || "),
        QStringLiteral("')'"),
        QStringLiteral(") "),
        QStringLiteral(" as name_org_city"),
        QStringLiteral(" from "),
        QStringLiteral("prices_groups_org"),
        QStringLiteral(" a "),
        QStringLiteral("left join subscriber b on a.id_price_client=b.id "),
        QStringLiteral(" left join city"),
        QStringLiteral("_TOLMAR"),
        QStringLiteral(" cx on cx.id = a.id_city"),
        QStringLiteral("_TOLMAR"),
        QStringLiteral(" where a.id_"),
        QStringLiteral("PRICES_GROUPS"),
        QStringLiteral("=:id_master"),
    };
    return pieces.join(QString());
}

// The OnGet and OnSet methods below cast the dialog to these classes without a check, so a class
// returned here and the cast that goes with it must change together.
TkwFormClass TSpravElementGroupOrgWHS::GetEditFormClass() const { return kwFormClass<TEditGroupOrgWHSForm>(); }
TkwFormClass TSpravElementGroupOrgWHS::GetEditFormClassDetail() const
{
    return kwFormClass<TEditGroupOrgDetailWHSForm>();
}
TkwFormClass TSpravElementGroupOrgWHS::GetSelectFormClass() const { return kwFormClass<TSpravGroupOrgWHSForm>(); }

void TSpravElementGroupOrgWHS::OnGetValues(QDialog *Form)
{
    auto *f = static_cast<TEditGroupOrgWHSForm *>(Form);
    f->EditName->setText(AsString(QStringLiteral("NAME")));
    // The length limit comes from the column's description, which needs a live connection. Without
    // one, or when the length is 0, the edit keeps its default limit.
    if (DM && DM->DB && DM->DB->connected())
        if (const int n = DM->GetField(TableName(), QStringLiteral("NAME")).CharacterLength)
            f->EditName->setMaxLength(n);
    f->EditID->setText(AsString(QStringLiteral("id")));
}

void TSpravElementGroupOrgWHS::OnSetValues(QDialog *Form)
{
    auto *f = static_cast<TEditGroupOrgWHSForm *>(Form);
    SetValue(QStringLiteral("NAME"), f->EditName->text());
    // EditID is disabled in the dialog, so the user cannot change it and the id goes back as
    // OnGetValues put it there.
    SetValue(QStringLiteral("id"), AsVarNull_String(f->EditID->text()));
}

void TSpravElementGroupOrgWHS::OnGetValuesDetail(QDialog *Form)
{
    auto *f = static_cast<TEditGroupOrgDetailWHSForm *>(Form);
    // The combo edits are filled through their bound elements, by id and not by text.
    // OnSetValuesDetail reads the ids back the same way.
    f->AgentElement()->SetID(DetailAsString(QStringLiteral("ID_PRICE_CLIENT")));
    f->CityElement()->SetID(DetailAsString(QStringLiteral("ID_CITY_TOLMAR")));
}

void TSpravElementGroupOrgWHS::OnSetValuesDetail(QDialog *Form)
{
    auto *f = static_cast<TEditGroupOrgDetailWHSForm *>(Form);
    SetValueDetail(QStringLiteral("ID_PRICE_CLIENT"), AsVarNull_String(f->AgentElement()->ID()));
    SetValueDetail(QStringLiteral("ID_CITY_TOLMAR"), AsVarNull_String(f->CityElement()->ID()));
}

// --- the edit windows ------------------------------------------------------------------------

TEditGroupOrgWHSForm::TEditGroupOrgWHSForm(QObject *Owner)
    : QDialog(OwnerWindow(Owner))
{
    setObjectName(QStringLiteral("EditGroupOrgWHSForm"));
    setWindowTitle(text(u"Группа организаций"));
    auto *root = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    EditName = new QLineEdit(this);
    EditName->setObjectName(QStringLiteral("EditName"));
    EditID = new QLineEdit(this);
    EditID->setObjectName(QStringLiteral("EditID"));
    EditID->setEnabled(false);
    // Wide enough for ten digits in the current font, plus 12 pixels for the frame and margins.
    EditID->setMaximumWidth(EditID->fontMetrics().horizontalAdvance(QStringLiteral("0000000000")) + 12);
    form->addRow(text(u"Название:"), EditName);
    form->addRow(text(u"Код:"), EditID);
    root->addLayout(form);
    addButtons(this, root, BtnOk, BtnCancel);
    resize(360, 120);
}

TEditGroupOrgDetailWHSForm::TEditGroupOrgDetailWHSForm(QObject *Owner)
    : QDialog(OwnerWindow(Owner))
{
    setObjectName(QStringLiteral("EditGroupOrgDetailWHSForm"));
    setWindowTitle(text(u"Группа организаций"));
    auto *root = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    EditAgent = new TComboEdit(this);
    EditAgent->setObjectName(QStringLiteral("EditAgent"));
    EditCity = new TComboEdit(this);
    EditCity->setObjectName(QStringLiteral("EditCity"));
    form->addRow(text(u"Название:"), EditAgent);
    form->addRow(text(u"Город:"), EditCity);
    root->addLayout(form);
    addButtons(this, root, BtnOk, BtnCancel);
    // Binding gives each combo edit its element, and AgentElement and CityElement look it up again
    // later, so it has to be done before the dialog is filled. The city's result is not kept, as
    // nothing more is set on it.
    BindElementToComboEdit<TSpravElementCity>(EditCity);
    auto *agent = BindElementToComboEdit<TSpravElementSubscriberCl>(EditAgent);
    // These settings belong to the bound element, so they can be made only after the binding. They
    // leave the choice of a member open to all subscribers, not just the active ones.
    agent->ShowSubscribers = ssALL;
    agent->ShowOnlyActive = false;
    resize(420, 120);
}

TkwRefElement *TEditGroupOrgDetailWHSForm::AgentElement() const { return GetElement(EditAgent); }
TkwRefElement *TEditGroupOrgDetailWHSForm::CityElement() const { return GetElement(EditCity); }

// --- the list window ---------------------------------------------------------------------------

TSpravGroupOrgWHSForm::TSpravGroupOrgWHSForm(QObject *Owner)
    : TSpravForm(Owner, kwRefElementClass<TSpravElementGroupOrgWHS>())
{
    setWindowTitle(text(u"Группы организаций для прайс-листов"));
    addColumn(Grid, QStringLiteral("name"), text(u"Наименование"), 240);
    addColumn(Grid, QStringLiteral("ID"), text(u"Код"), 70);

    // The members at the right of the groups, behind a splitter.
    Splitter = new QSplitter(Qt::Horizontal, PanelAllClient);
    Splitter->setObjectName(QStringLiteral("Splitter1"));
    Splitter->setChildrenCollapsible(false);
    // The base window has already put the grid into this panel's layout. It is taken out before
    // the splitter adopts it, and at the end the splitter itself goes into the layout in its
    // place.
    PanelAllClient->layout()->removeWidget(Grid);
    Splitter->addWidget(Grid);
    PanelDetail = new QWidget(Splitter);
    PanelDetail->setObjectName(QStringLiteral("PanelDetail"));
    PanelDetail->setMinimumWidth(30);
    auto *detail = new QVBoxLayout(PanelDetail);
    detail->setContentsMargins(0, 0, 0, 0);
    detail->setSpacing(0);
    ToolBarDetail = new QToolBar(PanelDetail);
    ToolBarDetail->setObjectName(QStringLiteral("ToolBarDetail"));
    ToolBarDetail->setIconSize(QSize(16, 16));
    // Copies the look of one of the list's actions onto a separate button. The action itself is
    // not attached, because a click would then run the command for the group instead of the one
    // for the member. The icon and texts are copied once; later just the enabled state is
    // followed.
    auto tool = [this](const QString &name, QAction *like) {
        auto *b = new QToolButton(ToolBarDetail);
        b->setObjectName(name);
        b->setIcon(like->icon());
        b->setText(like->text());
        b->setToolTip(like->toolTip());
        ToolBarDetail->addWidget(b);
        return b;
    };
    BtnAddDEtail = tool(QStringLiteral("BtnAddDEtail"), ActionAdd);
    BtnDeleteDetail = tool(QStringLiteral("BtnDeleteDetail"), ActionDelete);
    GridDetail = new TkwDBGrid(PanelDetail);
    GridDetail->setObjectName(QStringLiteral("GridDetail"));
    GridDetail->ReadOnly = true;
    GridDetail->setOptions(dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs |
                           dgCancelOnExit | dgTitleClick);
    GridDetail->setDataSource(dsDetail);
    addColumn(GridDetail, QStringLiteral("name_org_city"), text(u"Организация/Город"), 220);
    addColumn(GridDetail, QStringLiteral("code"), text(u"Код внешний"), 90);
    addColumn(GridDetail, QStringLiteral("id"), text(u"Код"), 70);
    PopupDetail = new QMenu(GridDetail);
    PopupDetail->setObjectName(QStringLiteral("PopupDetail"));
    NAddDetail = PopupDetail->addAction(ActionAdd->icon(), ActionAdd->text());
    NAddDetail->setObjectName(QStringLiteral("NAddDetail"));
    NDeleteDetail = PopupDetail->addAction(ActionDelete->icon(), ActionDelete->text());
    NDeleteDetail->setObjectName(QStringLiteral("NDeleteDetail"));
    GridDetail->setPopupMenu(PopupDetail);
    detail->addWidget(ToolBarDetail);
    detail->addWidget(GridDetail, 1);
    Splitter->addWidget(PanelDetail);
    // When the window is resized, the extra width goes to the groups and the members' panel keeps
    // its own.
    Splitter->setStretchFactor(0, 1);
    Splitter->setStretchFactor(1, 0);
    PanelAllClient->layout()->addWidget(Splitter);

    connect(BtnAddDEtail, &QToolButton::clicked, this, [this] { DetailAddExecute(); });
    connect(NAddDetail, &QAction::triggered, this, [this] { DetailAddExecute(); });
    connect(BtnDeleteDetail, &QToolButton::clicked, this, [this] { DetailDeleteExecute(); });
    connect(NDeleteDetail, &QAction::triggered, this, [this] { DetailDeleteExecute(); });
    // The members' commands follow the list's own ones (shown, enabled).
    auto follow = [this] {
        // The connections below fire on a change of either action, so the state at the start has
        // to be set by the direct call after AfterConstruction.
        for (QToolButton *b : {BtnAddDEtail, BtnDeleteDetail})
            b->setEnabled((b == BtnAddDEtail ? ActionAdd : ActionDelete)->isEnabled());
        NAddDetail->setEnabled(ActionAdd->isEnabled());
        NDeleteDetail->setEnabled(ActionDelete->isEnabled());
    };
    connect(ActionAdd, &QAction::changed, this, follow);
    connect(ActionDelete, &QAction::changed, this, follow);

    // The members follow the current group.
    Table->AfterScroll = [this](TDataSet &) {
        // The list's own after-scroll step would re-read the detail rows on every
        // move; here they are re-read only when the master row changes.
        ReopenMembers(false);
    };
    // The scroll handler is in place by now, but ReopenMembers returns at once until AfterCreate
    // sets FMembersReady, so scrolling during this step does not read members.
    AfterConstruction();
    follow();
    AfterCreate();
}

TSpravGroupOrgWHSForm::~TSpravGroupOrgWHSForm()
{
    // The width is stored only if the window was fully created and shown; before the first show
    // the panel has no width the user has chosen. The child widgets still exist here, since the
    // base destructors run after this body.
    try {
        if (Created() && FWidthApplied)
            AppIniFile()->WriteInteger(QString::fromLatin1(metaObject()->className()), QStringLiteral("splitter"),
                                       PanelDetail->width());
    } catch (...) {
        // A settings file that cannot be written keeps the old width.
    }
}

void TSpravGroupOrgWHSForm::AfterCreate()
{
    try {
        // FPanelWidth goes in as the default, 260 unless changed, and comes back as the width to
        // apply. It is not applied here but in the first showEvent. The section is the class name,
        // the same one the destructor writes to.
        FPanelWidth = AppIniFile()->ReadSplitter(QString::fromLatin1(metaObject()->className()),
                                                 QStringLiteral("splitter"), FPanelWidth,
                                                 PanelDetail->minimumWidth(), 4000);
        // Must be set before the call below, which would otherwise do nothing.
        FMembersReady = true;
        ReopenMembers();
    } catch (const std::exception &e) {
        kwMessageError(QString::fromUtf8(e.what()));
    }
}

void TSpravGroupOrgWHSForm::showEvent(QShowEvent *event)
{
    TSpravForm::showEvent(event);
    // Done on the first show only, so that hiding and showing the window again keeps the position
    // the user dragged the splitter to.
    if (!FWidthApplied) {
        FWidthApplied = true;
        // Leaves the groups at least 100 in the sum: with a splitter 800 wide and a panel of 260
        // the sizes are 540 and 260, with one 300 wide they are 100 and 260. QSplitter then fits
        // the sizes to its real width.
        const int total = std::max(Splitter->width(), FPanelWidth + 100);
        Splitter->setSizes({total - FPanelWidth, FPanelWidth});
    }
}

void TSpravGroupOrgWHSForm::ReopenMembers(bool Force)
{
    if (!FMembersReady || TableDetail->SelectSQL().trimmed().isEmpty())
        return;
    // The id stays 0 when the list is closed or empty or the id is Null. FMembersOf starts at -1,
    // so even 0 counts as a change the first time.
    qint64 id = 0;
    if (Table->Active() && !Table->IsEmpty())
        if (TField *f = Table->FindField(QStringLiteral("id")); f && !f->IsNull())
            id = f->AsLargeInt();
    // An unforced call also checks that the detail is open, so a closed detail is read again even
    // for the same group. Calls after an add or a delete are forced, because there the group is
    // the same but its rows may differ.
    if (!Force && id == FMembersOf && TableDetail->Active())
        return;
    // The dataset is closed before the parameter changes, and the new group's rows come with the
    // reopening.
    FMembersOf = id;
    TableDetail->Close();
    TableDetail->setParam(QStringLiteral("id_master"), Variant(id));
    TableDetail->Open();
}

void TSpravGroupOrgWHSForm::DetailAddExecute()
{
    if (!Element)
        return;
    if (!Table->Active() || Table->IsEmpty()) {
        kwMessageWarning(text(u"Сначала нужно создать группу, потом можно будет добавлять в нее элементы"),
                         QStringLiteral("!"));
        return;
    }
    // The element gets the group first, then the detail values left from an earlier member are
    // cleared, and only then the dialog opens.
    Element->SetID(Table->FieldByName(QStringLiteral("id")).AsString());
    Element->ClearValuesDetail();
    const bool added = Element->InsertDialogdetail();
    // The new id is taken before the members are re-read. They are re-read even after a cancelled
    // dialog, but the search for the new row is made only when one was added.
    const QString newID = Element->IDDetail();
    ReopenMembers();
    if (added && !newID.isEmpty())
        TableDetail->Locate(QStringLiteral("ID"), idValue(newID));
}

void TSpravGroupOrgWHSForm::DetailDeleteExecute()
{
    if (!Element)
        return;
    if (!TableDetail->Active() || TableDetail->IsEmpty()) {
        kwMessageWarning(text(u"Таблица пуста!"), QStringLiteral("!"));
        return;
    }
    // Any answer but 1 leaves the member in place.
    if (GetConfirm(text(u"Удалить запись?")) != 1)
        return;
    // The member's id is read from the row the user stands on, and the element gets the group
    // before the member. The error handler covers just the delete itself, so a refused delete is
    // shown and the list is still re-read below.
    const QString member = TableDetail->FieldByName(QStringLiteral("id")).AsString();
    if (Table->Active() && !Table->IsEmpty())
        Element->SetID(Table->FieldByName(QStringLiteral("id")).AsString());
    Element->SetIDDetail(member);
    // A member another workstation removed meanwhile is simply gone.
    if (Element->IsValidIDDetail()) {
        try {
            Element->DeleteDetail();
        } catch (const std::exception &e) {
            kwMessageError(QString::fromUtf8(e.what()));
        }
    }
    ReopenMembers();
}

// --- the detail interface --------------------------------------------------------------------

QString TSpravGroupOrgWHSForm::GetIDDetail()
{
    // The member the user stands on is the element's detail row.
    if (Element && TableDetail->Active() && !TableDetail->IsEmpty()) {
        const QString id = TableDetail->FieldByName(QStringLiteral("id")).AsString();
        // The element is moved only when its detail id differs from the row's, so repeated calls
        // on the same row do not set it again. With no current member, the id the element already
        // holds is returned.
        if (!SameRefID(id, Element->IDDetail())) {
            Element->DisableControls();
            Element->SetIDDetail(id);
            Element->EnableControls();
        }
    }
    return Element ? Element->IDDetail() : QString();
}

void TSpravGroupOrgWHSForm::SetIDDetail(const QString &Value)
{
    AfterConstruction();
    if (Element)
        Element->SetIDDetail(Value);
}

qint64 TSpravGroupOrgWHSForm::GetIDIntDetail()
{
    // An empty id or one that is not a number gives 0.
    bool ok = false;
    const qint64 n = GetIDDetail().toLongLong(&ok);
    return ok ? n : 0;
}

void TSpravGroupOrgWHSForm::SetIDIntDetail(qint64 Value) { SetIDDetail(QString::number(Value)); }

// The detail has no refresh of its own; this runs the list's refresh action.
void TSpravGroupOrgWHSForm::OpenDetail() { ActionRefresh->trigger(); }

bool TSpravGroupOrgWHSForm::FindRecDetail(const QString &ID)
{
    AfterConstruction();
    // Looks among the loaded members of the current group and does not switch groups. A blank id
    // is never searched for.
    if (!TableDetail->Active() || ID.trimmed().isEmpty())
        return false;
    try {
        return TableDetail->Locate(QStringLiteral("ID"), idValue(ID));
    } catch (const kw::Exception &) {
        return false;
    }
}
