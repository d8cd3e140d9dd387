/*
 * Builds the subscribers select, shows it in a list window, and edits the codes kept for one
 * subscriber in subscriber_codes. The element composes its SQL from two public switches and the
 * workstation's role; the list window takes that text in its constructor, so the switches must be
 * set before then. From the current row the window passes an ID to the codes dialog, which loads
 * the rows into a client dataset through SetID and lets them be changed in memory. The stored
 * codes change in Save, run by the OK button, so Cancel simply drops the copy.
 */
#include "refbooks/tmSubscriberUnit.h"

#include "app/ExchangeTypes.h"
#include "app/tmDBUnit.h"
#include "core/kwCursorUnit.h"
#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "grids/kwDB.h"
#include "grids/kwDBGrid.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/DataSet.h"
#include "platform/fb/FbError.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/widgets/Dialogs.h"
#include "refbooks/CodedBooksUnit.h"
#include "refbooks/kwRefText.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QToolBar>
#include <QVBoxLayout>

#include <memory>

using kw::Variant;

namespace {

using kw::refbooks::text;

// Columns appear in the order of the calls. In the codes dialog that order matters: AddRow opens
// the editor in column 0 and expects CODE there.
void addColumn(TkwDBGrid *grid, const QString &field, const QString &caption, int width, bool readOnly = false)
{
    TkwColumn *c = grid->Columns().Add();
    c->FieldName = field;
    c->Title.Caption = caption;
    c->Width = width;
    c->ReadOnly = readOnly;
}

// The type clause of a kind of list for a workstation of the given role.
QString typeClause(TShowSubscribers show, TSubscriberTypes role)
{
    const QString wholesalers = QStringLiteral(" where SUBSCRIBER_TYPE = 2");
    const QString retailers = QStringLiteral(" where SUBSCRIBER_TYPE = 1");
    // A role that is neither stWHS nor stRTL gives no clause for ssSAMETYPE and ssOPPOSITETYPE, so
    // the list then shows both types instead of coming out empty. Example: role stRTL with
    // ssOPPOSITETYPE gives " where SUBSCRIBER_TYPE = 2".
    switch (show) {
    case ssWHS:
        return wholesalers;
    case ssRTL:
        return retailers;
    case ssSAMETYPE:
        return role == stWHS ? wholesalers : role == stRTL ? retailers : QString();
    case ssOPPOSITETYPE:
        return role == stWHS ? retailers : role == stRTL ? wholesalers : QString();
    case ssALL:
        break;
    }
    return QString();
}

// The unique key of the codes: the code is bound to another subscriber.
constexpr long kUniqueKeyViolation = 335544665L;

}  // namespace

// --- the element -----------------------------------------------------------------------------

TSpravElementSubscriberCl::TSpravElementSubscriberCl(QObject *Owner)
    : TkwRefElement(Owner)
{
}

// Glues the select together from pieces, so each piece has to bring its own leading or trailing
// space. The join is an inner one: a subscriber without a row in ORG_TOLMAR does not appear in the
// list.
QString TSpravElementSubscriberCl::SQLText() const
{
    QString s = QStringLiteral("select a.*, b.*,(select name from ");
    s += QStringLiteral("city_tolmar");
    s += QStringLiteral(" where id = b.id_city");
    s += QStringLiteral("_tolmar");
    s += QStringLiteral(") as name_city, ");
    // The bad-series groups the workstation is subscribed to, on its own row only.
    if (DM && DM->DB && DM->DB->connected() && DM->TableExists(QStringLiteral("bs_groups"))) {
        s += QStringLiteral("(select list(y1.name) from ");
        s += QStringLiteral(" bs_groups y1 ");
        // The condition looks at the outer row and puts no limit on y1. On the workstation's own
        // row the subselect lists the names in bs_groups; on other rows nothing matches and LIST
        // gives null. With MyID 17, row 17 gets the names and row 18 gets null.
        s += QStringLiteral(" where a.id =") + QString::number(DM->MyID());
        s += QStringLiteral(" ) ");
    } else {
        // Keeps the list_names_bs_groups column in the result when the table is absent or there is
        // no connection, so the grid column of that name still has its field.
        s += QStringLiteral("cast(null as varchar(100))");
    }
    s += QStringLiteral(" as list_names_bs_groups ");
    s += QStringLiteral("from SUBSCRIBER A join ");
    s += QStringLiteral("ORG_TOLMAR");
    s += QStringLiteral(" b on a.id = b.id");
    s += typeClause(ShowSubscribers, AppSubscriberType);
    // Works with and without a type clause. After " where SUBSCRIBER_TYPE = 2" it extends the
    // where; with an empty clause it extends the join's "on a.id = b.id", which for an inner join
    // filters the rows just the same. Any text put between the two must keep that true.
    if (ShowOnlyActive)
        s += QStringLiteral(" and isenabled = 1");
    return s;
}

TkwFormClass TSpravElementSubscriberCl::GetSelectFormClass() const
{
    return kwFormClass<TSpravSubscriberClForm>();
}

// Prefers the name already loaded in the element and asks the database when that is missing or
// empty. Without an ID there is nothing to look up, and an ID with no row, or a null name, also
// gives an empty string.
QString TSpravElementSubscriberCl::GetNameValue()
{
    if (ValueExists(QStringLiteral("Name"))) {
        const QString name = AsString(QStringLiteral("Name"));
        if (!name.isEmpty())
            return name;
    }
    if (ID().isEmpty())
        return QString();
    // A query object of its own, on the connection and transaction of QueryRead, leaves the
    // statement and the row held by QueryRead untouched.
    kw::fb::Query q(QueryRead->database(), QueryRead->transaction());
    q.setStartTransaction(true);
    q.setSQL(QStringLiteral("select name from ORG") + QStringLiteral("_tolmar") + QStringLiteral(" where id = :id"));
    q.setParam(QStringLiteral("id"), Variant(ID()));
    q.execQuery();
    const QString name = q.eof() || q.isNull(0) ? QString() : q.asString(0);
    q.close();
    return name;
}

// --- the list window ---------------------------------------------------------------------------

TSpravSubscriberClForm::TSpravSubscriberClForm(QObject *Owner)
    : TSpravForm(Owner, kwRefElementClass<TSpravElementSubscriberCl>())
{
    setWindowTitle(text(u"Подписчики"));
    // A picker's kind of list carries over; its activity filter does not.
    if (auto *picker = qobject_cast<TSpravElementSubscriberCl *>(Owner))
        if (auto *own = qobject_cast<TSpravElementSubscriberCl *>(Element))
            own->ShowSubscribers = picker->ShowSubscribers;
    // Has to follow the copying of ShowSubscribers: SQLText reads that field when called, and a
    // later change would not reach the table's select.
    if (auto *own = qobject_cast<TSpravElementSubscriberCl *>(Element))
        Table->setSelectSQL(own->SQLText());

    addColumn(Grid, QStringLiteral("name"), text(u"Наименование"), 220);
    addColumn(Grid, QStringLiteral("telephone"), text(u"Телефон"), 100);
    addColumn(Grid, QStringLiteral("name_city"), text(u"Город"), 100);
    addColumn(Grid, QStringLiteral("comment"), text(u"Комментарий"), 120);
    addColumn(Grid, QStringLiteral("email"), text(u"e-mail"), 120);
    addColumn(Grid, QStringLiteral("address"), text(u"Адрес"), 160);
    addColumn(Grid, QStringLiteral("tolmar_mail"), text(u"Почта Kavit"), 140);
    addColumn(Grid, QStringLiteral("ID"), text(u"Код"), 70);
    addColumn(Grid, QStringLiteral("isEnabled"), text(u"Активен."), 60);
    addColumn(Grid, QStringLiteral("subscriber_type"), text(u"Тип подписчика"), 150);
    addColumn(Grid, QStringLiteral("fax"), text(u"Факс"), 100);
    addColumn(Grid, QStringLiteral("name_contact"), text(u"Контактное лицо"), 140);
    addColumn(Grid, QStringLiteral("list_names_bs_groups"), text(u"Подписан на группы забраковок"), 180);

    // The assignment takes the place of whatever handler was set before, so TableAfterOpen is
    // called here explicitly, ahead of this window's own step.
    Table->AfterOpen = [this](TDataSet &) {
        TableAfterOpen();
        SubscriberTableAfterOpen();
    };

    ActionUSERCODES = new QAction(text(u"Пользовательские коды внешнего справочника"), this);
    ActionUSERCODES->setObjectName(QStringLiteral("ActionUSERCODES"));
    ActionUSERCODES->setToolTip(ActionUSERCODES->text());
    addAction(ActionUSERCODES);
    ToolBar1->addAction(ActionUSERCODES);
    MainPopup->addAction(ActionUSERCODES);
    connect(ActionUSERCODES, &QAction::triggered, this, [this] { ActionUSERCODESExecute(); });

    // Subscribers come with the exchange's packages: nothing is edited here.
    for (QAction *a : {ActionAdvSearch}) {
        a->setEnabled(false);
        a->setVisible(false);
    }
    AfterConstruction();
}

void TSpravSubscriberClForm::showEvent(QShowEvent *event)
{
    TSpravForm::showEvent(event);
    // Repeats what the constructor did, after the base handler has run, so the action stays hidden
    // whatever that handler does to it.
    ActionAdvSearch->setEnabled(false);
    ActionAdvSearch->setVisible(false);
    // The window comes to the front even when another program is active.
    QWidget *w = window();
    w->raise();
    w->activateWindow();
}

// Hangs display texts on the fields after an open, changing what is shown and not the stored
// values. Each field is looked up first, so a select without one of these columns just goes
// without its text.
void TSpravSubscriberClForm::SubscriberTableAfterOpen()
{
    auto nonZero = [](const TField &f) { return !f.IsNull() && f.AsFloat() != 0; };
    for (const char *name : {"badseria_enabled", "registry_enabled", "badseria_can_partial"})
        if (TField *f = Table->FindField(QLatin1String(name)))
            f->OnGetText = [nonZero](const TField &fld, const QString &) {
                return nonZero(fld) ? text(u"Допуск") : QString();
            };
    if (TField *f = Table->FindField(QStringLiteral("isenabled")))
        f->OnGetText = [nonZero](const TField &fld, const QString &) {
            return nonZero(fld) ? text(u"Активен") : QString();
        };
    if (TField *f = Table->FindField(QStringLiteral("subscriber_type")))
        f->OnGetText = [](const TField &fld, const QString &) {
            if (fld.IsNull())
                return QString();
            // The numbers agree with typeClause: 1 is a recipient and 2 a supplier of price lists.
            // Null or another number shows as blank.
            switch (fld.AsInteger()) {
            case 1:
                return text(u"Получатель прайс-листов");
            case 2:
                return text(u"Поставщик прайс-листов");
            default:
                return QString();
            }
        };
}

void TSpravSubscriberClForm::ActionUSERCODESExecute()
{
    // The ID below is read from the current row, so a closed or empty table has to be turned away
    // first.
    if (!Table->Active() || Table->IsEmpty()) {
        kwMessageWarning(text(u"Таблица пуста!"), QStringLiteral("!"));
        return;
    }
    ShowSubscriberExternalCodes(Table->FieldByName(QStringLiteral("ID")).AsLargeInt());
}

// --- the external codes window -------------------------------------------------------------------

void ShowSubscriberExternalCodes(qint64 ID)
{
    // The dialog lives on the stack for the length of the call. SetID comes before the modal loop,
    // so the window appears with its rows already loaded.
    TEditSubscriberExternalCodesForm form(QApplication::activeWindow());
    form.SetID(ID);
    kw::widgets::execModal(&form);
}

TEditSubscriberExternalCodesForm::TEditSubscriberExternalCodesForm(QWidget *Owner)
    : QDialog(Owner)
{
    setObjectName(QStringLiteral("EditSubscriberExternalCodesForm"));
    setWindowTitle(text(u"Коды подписчика в торг. программе"));
    // Neither object gets a Qt parent here, so the destructor deletes both.
    Codes = new TClientDataSet;
    DS = new TDataSource(Codes);
    // Attached before any rows are loaded, so that each row posted later, typed or picked, gets
    // its NAME from its CODE.
    Codes->BeforePost = [this](TDataSet &) { CodesBeforePost(); };

    auto *root = new QVBoxLayout(this);
    LabSubscriberName = new QLabel(this);
    LabSubscriberName->setObjectName(QStringLiteral("LabSubscriberName"));
    LabSubscriberName->setTextFormat(Qt::PlainText);
    QFont bold = LabSubscriberName->font();
    bold.setBold(true);
    LabSubscriberName->setFont(bold);
    root->addWidget(LabSubscriberName);

    Grid = new TkwDBGrid(this);
    Grid->setObjectName(QStringLiteral("Grid"));
    Grid->setOptions(kDefaultGridOptions & ~dgConfirmDelete);
    Grid->setDataSource(DS);
    addColumn(Grid, QStringLiteral("CODE"), text(u"КОД"), 120);
    addColumn(Grid, QStringLiteral("NAME"), text(u"Наименование"), 260, true);
    root->addWidget(Grid, 1);

    PopupMenu = new QMenu(this);
    NAdd = PopupMenu->addAction(text(u"Добавить"));
    NAdd->setObjectName(QStringLiteral("NAdd"));
    NAdd->setShortcut(QKeySequence(Qt::Key_Insert));
    NDelete = PopupMenu->addAction(text(u"Удалить"));
    NDelete->setObjectName(QStringLiteral("NDelete"));
    NDelete->setShortcut(QKeySequence(Qt::Key_Delete));
    NPick = PopupMenu->addAction(text(u"Выбрать организацию..."));
    NPick->setObjectName(QStringLiteral("NPick"));
    NPick->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    for (QAction *a : {NAdd, NDelete, NPick}) {
        // Together with adding the actions to the grid, this makes the keys work while the focus
        // is in the grid or in a widget inside it, such as a cell editor, and not on the dialog's
        // buttons.
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        Grid->addAction(a);
    }
    Grid->setPopupMenu(PopupMenu);
    connect(NAdd, &QAction::triggered, this, [this] { AddRow(); });
    connect(NDelete, &QAction::triggered, this, [this] {
        if (Codes->Active() && !Codes->IsEmpty())
            Codes->Delete();
    });
    connect(NPick, &QAction::triggered, this, [this] { PickCounterparty(); });
    Grid->OnDblClick = [this](QObject *) { PickCounterparty(); };

    auto *buttons = new QHBoxLayout;
    BtnPick = new QPushButton(QStringLiteral("..."), this);
    BtnPick->setObjectName(QStringLiteral("BtnPick"));
    BtnPick->setToolTip(text(u"Выбрать организацию, код которой получит строка"));
    // QDialog presses an auto-default button on Enter. Turning this off on all three buttons keeps
    // Enter, pressed while typing a code, from picking, saving or closing.
    BtnPick->setAutoDefault(false);
    connect(BtnPick, &QPushButton::clicked, this, [this] { PickCounterparty(); });
    buttons->addWidget(BtnPick);
    buttons->addStretch(1);
    BtnOk = new QPushButton(text(u"ОК"), this);
    BtnOk->setObjectName(QStringLiteral("BtnOk"));
    BtnOk->setAutoDefault(false);
    BtnCancel = new QPushButton(text(u"Отмена"), this);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    BtnCancel->setAutoDefault(false);
    connect(BtnOk, &QPushButton::clicked, this, [this] { BtnOkClick(); });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancel);
    root->addLayout(buttons);
    resize(460, 320);
}

// The grid is a child widget, which Qt would delete after this body has ended, when DS and Codes
// would already be gone; hence the explicit delete ahead of them.
TEditSubscriberExternalCodesForm::~TEditSubscriberExternalCodesForm()
{
    // The grid watches the working copy: it goes first.
    delete Grid;
    delete DS;
    delete Codes;
}

void TEditSubscriberExternalCodesForm::SetID(qint64 ID)
{
    TWaitCursor wait;
    // Set before the reading, so it holds the subscriber even if the load fails. In that case
    // BtnOkClick relies on Codes being inactive to refuse the save.
    FID = ID;
    Codes->Close();
    try {
        const Variant name = DM->QueryValue(QStringLiteral("select name from subscriber where id = :id"),
                                            {Variant(ID)});
        LabSubscriberName->setText(name.isEmptyOrNull() ? QString() : name.toString());
        // A subselect used as a column must return at most one row in Firebird; "first 1" keeps a
        // code shared by several org rows from failing the whole query. A code unknown to org
        // gives a null name, and its row is still loaded.
        FIBReadQuery(Codes,
                     QStringLiteral("select a.id,a.id_subscriber,a.code,(select first 1 org.name from org where "
                                    "org.code = a.code) as name from subscriber_codes a where a.id_subscriber = :id"),
                     {Variant(ID)}, DM->trRead);
        // Makes the fields writable, including NAME, which comes from a subselect but is filled by
        // CodesBeforePost.
        for (int i = 0; i < Codes->FieldCount(); ++i)
            Codes->Fields(i)->ReadOnly = false;
    } catch (const std::exception &e) {
        CreateHint(text(u"Произошла ошибка при создании списка кодов подписчика: \r") + QString::fromUtf8(e.what()));
    }
}

void TEditSubscriberExternalCodesForm::AddRow()
{
    if (!Codes->Active())
        return;
    // Finishes a row still being edited, so that what was typed there is posted before the new row
    // begins.
    if (Codes->State() != dsBrowse)
        Codes->Post();
    // A posted empty row the grid shows; its code is typed in place (a row
    // left without a code is not saved).
    Codes->Append();
    Codes->Post();
    const QModelIndex cell = Grid->model()->index(Codes->currentRow(), 0);
    if (cell.isValid()) {
        Grid->setCurrentIndex(cell);
        if (Grid->isVisible())
            Grid->edit(cell);
    }
}

// Runs inside every Post, while the row can still be written, and overwrites NAME from the current
// CODE. An unknown code is not refused: its name is simply left empty.
void TEditSubscriberExternalCodesForm::CodesBeforePost()
{
    const QString code = Codes->FieldByName(QStringLiteral("CODE")).AsString();
    const Variant name =
        DM->QueryValue(QStringLiteral("select first 1 name from org where code = :code"), {Variant(code)});
    Codes->FieldByName(QStringLiteral("NAME")).setAsString(name.isEmptyOrNull() ? QString() : name.toString());
}

void TEditSubscriberExternalCodesForm::PickCounterparty()
{
    if (!Codes->Active())
        return;
    // With no rows there is none to take the code, so one is created. If the picker is then
    // cancelled, that blank row stays and Save skips it.
    if (Codes->IsEmpty())
        AddRow();
    const QString code = Codes->FieldByName(QStringLiteral("CODE")).AsString().trimmed();
    std::unique_ptr<TSpravElementAgentWHS> agent = std::make_unique<TSpravElementAgentWHS>();
    // The picker opens on the counterparty that has the row's code.
    if (!code.isEmpty())
        agent->Locate(QStringLiteral("CODE"), Variant(code));
    if (!agent->SelectDialog() || agent->ID().isEmpty())
        return;
    // The new row's editor or the user may already have put the dataset into an editing state;
    // Edit is needed just from browse. The Post below then fills NAME through CodesBeforePost.
    if (Codes->State() == dsBrowse)
        Codes->Edit();
    Codes->FieldByName(QStringLiteral("CODE")).setAsString(agent->AsString(QStringLiteral("CODE")));
    Codes->Post();
}

// Compares the stored IDs with the working copy and turns the difference into deletes, updates and
// inserts. The first statement that fails undoes the others, and the copy keeps its rows for
// another try.
bool TEditSubscriberExternalCodesForm::Save()
{
    TWaitCursor wait;
    if (Codes->State() != dsBrowse)
        Codes->Post();
    // The loop below walks the dataset from first to last row; with controls disabled the grid
    // does not follow each step. The guard enables them again on every way out, exceptions
    // included.
    Codes->DisableControls();
    struct Enable
    {
        TClientDataSet *ds;
        ~Enable() { ds->EnableControls(); }
    } enable{Codes};

    // With nowait, a row locked by another transaction raises an error at once, which is reported
    // below, instead of leaving the window hanging.
    kw::fb::Transaction tr(DM->DB, {QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
                                    QStringLiteral("read_committed")});
    try {
        tr.start();
        kw::fb::Query q(DM->DB, &tr);
        // What is stored now.
        QSet<qint64> stored;
        q.setSQL(QStringLiteral("select id from subscriber_codes where id_subscriber = :ID"));
        q.setParam(QStringLiteral("ID"), Variant(FID));
        for (q.execQuery(); !q.eof(); q.next())
            stored.insert(q.asInt64(0));
        q.close();
        // What the working copy keeps (rows without a code count as removed).
        struct Row
        {
            qint64 id;
            QString code;
        };
        QList<Row> rows;
        QSet<qint64> kept;
        Codes->First();
        while (!Codes->Eof()) {
            const TField &id = Codes->FieldByName(QStringLiteral("ID"));
            const QString code = Codes->FieldByName(QStringLiteral("CODE")).AsString().trimmed();
            const qint64 rowID = id.IsNull() ? 0 : id.AsLargeInt();
            // A loaded row whose code was blanked gets into neither rows nor kept, so the delete
            // loop removes it. A new blank row has no ID and just disappears.
            if (!code.isEmpty()) {
                rows << Row{rowID, code};
                if (rowID != 0)
                    kept.insert(rowID);
            }
            Codes->Next();
        }
        // Deletes go first to free their codes for the unique key. Say row 5 holds "A" and row 6
        // "B"; the user removes row 5 and types "A" into row 6. Updating row 6 before deleting row
        // 5 would be refused.
        for (const qint64 id : std::as_const(stored))
            if (!kept.contains(id)) {
                q.setSQL(QStringLiteral("delete from subscriber_codes where id = :id"));
                q.setParams({Variant(id)});
                q.execQuery();
            }
        for (const Row &r : std::as_const(rows)) {
            // A row loaded earlier but deleted by someone else since then has an ID that is no
            // longer in stored. An update would touch nothing and lose the code, so such a row is
            // inserted anew.
            if (r.id != 0 && stored.contains(r.id)) {
                q.setSQL(QStringLiteral(
                    "update subscriber_codes set id_subscriber = :ID_SUBSCRIBER ,code= :CODE where id  = :ID"));
                q.setParams({Variant(FID), Variant(r.code), Variant(r.id)});
            } else {
                q.setSQL(QStringLiteral(
                    "insert into subscriber_codes (id_subscriber,code) values (:ID_SUBSCRIBER,:CODE)"));
                q.setParams({Variant(FID), Variant(r.code)});
            }
            q.execQuery();
        }
        tr.commit();
        return true;
    } catch (const kw::fb::FbError &e) {
        // Rolled back before the message appears, so the transaction holds no locks while the user
        // reads it.
        if (tr.active())
            tr.rollback();
        if (e.gdsCode() == kUniqueKeyViolation || e.isUniqueViolation())
            kwMessageError(text(u"Ошибка : один из кодов уже используется в другой связке"));
        else
            kwMessageError(text(u"Ошибка : ") + e.message());
    } catch (const std::exception &e) {
        if (tr.active())
            tr.rollback();
        kwMessageError(text(u"Ошибка : ") + QString::fromUtf8(e.what()));
    }
    return false;
}

// The dialog closes after a successful Save. A refused one leaves it open with the typed codes, so
// they can be corrected and saved again.
void TEditSubscriberExternalCodesForm::BtnOkClick()
{
    if (FID == 0) {
        kwMessageError(text(u"Не указан код подписчика"));
        return;
    }
    if (!Codes->Active()) {
        kwMessageError(text(u"Коды подписчика не прочитаны: сохранять нечего"));
        return;
    }
    if (Save())
        done(mrOk);
}
