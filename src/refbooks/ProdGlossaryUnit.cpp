/*
 * Shows the alternative names kept for one entry of a book and lets the user delete one of them. A
 * static guarded pointer holds the window, so a list gets the existing one, or a new one after it
 * was closed. The grid's query is a template whose macros SetID fills from the current glossary
 * type before it binds the id, so the type has to be set before the id. A delete runs through
 * another query in the write transaction, and SetID then reads the list again.
 */
#include "refbooks/ProdGlossaryUnit.h"

#include "app/tmDBUnit.h"
#include "core/kwCursorUnit.h"
#include "core/kwFormSaver.h"
#include "core/kwMessageUnit.h"
#include "grids/kwDBGrid.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/fbdataset/FbDataSet.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// The reference lets callers assign the pointer as well as read it. QPointer turns null by itself
// once the form is destroyed.
QPointer<TGlossaryForm> &glossaryRef()
{
    static QPointer<TGlossaryForm> form;
    return form;
}

// Blank text becomes null, and a comparison with null matches no row, so the list stays empty.
// "42" is bound as a number, " AB " as the text "AB".
kw::Variant idValue(const QString &ID)
{
    const QString t = ID.trimmed();
    if (t.isEmpty())
        return kw::Variant::null();
    bool ok = false;
    const qint64 n = t.toLongLong(&ok);
    return ok ? kw::Variant(n) : kw::Variant(t);
}

}  // namespace

TGlossaryForm *GlossaryForm() { return glossaryRef().data(); }

// No parent widget is passed, so closing the list that asked for the window does not take the
// glossary with it.
TGlossaryForm *EnsureGlossaryForm()
{
    if (!glossaryRef())
        glossaryRef() = new TGlossaryForm(nullptr);
    return glossaryRef().data();
}

TGlossaryForm::TGlossaryForm(QObject *Owner)
    : QDialog(qobject_cast<QWidget *>(Owner))
{
    setObjectName(QStringLiteral("GlossaryForm"));
    setWindowTitle(QStringLiteral("Глоссарий"));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setAttribute(Qt::WA_DeleteOnClose, true);
    resize(520, 320);

    Query = new TFbDataSet(DM ? DM->DB : nullptr, DM ? DM->trRead : nullptr);
    Query->Name = QStringLiteral("Query");
    // The text after % is a macro's default. With name2 and code2 unset, both columns are typed
    // nulls, so the four fields the grid is bound to exist for every glossary type.
    Query->setSelectSQL(QStringList{
        QStringLiteral("select a.name,@@ID_Name@ as id "),
        QStringLiteral(",@@name2%cast(null as varchar(100))@ as name2"),
        QStringLiteral(",@@code2%cast(null as varchar(100))@ as code2"),
        QStringLiteral("from @@TABLENAME@ a"),
        QStringLiteral("@@join_table2@"),
        QStringLiteral("where @@ID_NAME@ =  :ID"),
        QStringLiteral("order by a.Name"),
    }.join(QLatin1Char('\n')));
    DataSource1 = new TDataSource(Query);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Grid = new TkwDBGrid(this);
    Grid->setObjectName(QStringLiteral("Grid"));
    Grid->ReadOnly = true;
    Grid->setOptions(dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs | dgCancelOnExit);
    const std::pair<const char *, QString> columns[] = {
        {"Name", QStringLiteral("Наименование")},
        {"ID", QStringLiteral("Код")},
        {"name2", QStringLiteral("Доп.наим.")},
        {"code2", QStringLiteral("Доп.код")},
    };
    for (const auto &[field, caption] : columns) {
        TkwColumn *c = Grid->Columns().Add();
        c->FieldName = QString::fromLatin1(field);
        c->Title.Caption = caption;
        c->Width = c->FieldName == QLatin1String("Name") || c->FieldName == QLatin1String("name2") ? 180 : 70;
    }
    Grid->setDataSource(DataSource1);
    layout->addWidget(Grid);

    PopupMenu1 = new QMenu(this);
    N1 = new QAction(QStringLiteral("Удалить"), this);
    N1->setObjectName(QStringLiteral("N1"));
    N1->setShortcut(QKeySequence(Qt::Key_Delete));
    N1->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(N1, &QAction::triggered, this, [this] { N1Click(); });
    PopupMenu1->addAction(N1);
    // The popup menu alone would give the Delete shortcut no widget to work in. Added to the form,
    // and with the WidgetWithChildren context, it also works while the grid has the focus.
    addAction(N1);
    Grid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Grid, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { PopupMenu1->popup(Grid->viewport()->mapToGlobal(p)); });

    auto *saver = new TkwFormSaver(this);
    saver->Loaded();
}

TGlossaryForm::~TGlossaryForm()
{
    // Covers a form destroyed without being closed. The comparison protects the pointer when it
    // already refers to a newer window.
    if (glossaryRef().data() == this)
        glossaryRef() = nullptr;
    // The grid is a child widget and outlives this destructor's body, so it is detached before its
    // data source goes. The data source is deleted ahead of the dataset it was built on.
    Grid->setDataSource(nullptr);
    delete DataSource1;
    delete Query;
}

// Qt defers the deletion until after this event, so the pointer is cleared here; otherwise
// EnsureGlossaryForm could still hand out the closing window.
void TGlossaryForm::closeEvent(QCloseEvent *event)
{
    // The window is freed when closed (WA_DeleteOnClose); a new one is made
    // the next time a list asks for it.
    if (glossaryRef().data() == this)
        glossaryRef() = nullptr;
    QDialog::closeEvent(event);
}

void TGlossaryForm::SetGlossaryType(GlossaryTypes Value)
{
    // Setting the same type again leaves the open list untouched.
    if (Value == FGlossaryType)
        return;
    try {
        // Closing first keeps rows of the old type from standing under the new one. If Close
        // raises, the type does not change.
        Query->Close();
        FGlossaryType = Value;
    } catch (const std::exception &e) {
        kwMessageError(QStringLiteral("Ошибка: ") + QString::fromUtf8(e.what()));
    }
}

void TGlossaryForm::SetID(const QString &Value)
{
    TWaitCursor wait;
    // The macros change the SQL text itself, so the dataset is closed before they are set and
    // opened again at the end.
    Query->Close();
    Query->setMacro(QStringLiteral("ID_NAME"), GetGlossaryIDFieldName(FGlossaryType));
    Query->setMacro(QStringLiteral("TABLENAME"), GetGlossaryTableName(FGlossaryType));
    // Only producers have a second name and code here, those of their country. The left join keeps
    // the names whose country is missing.
    if (FGlossaryType == gtProducer) {
        Query->setMacro(QStringLiteral("name2"), QStringLiteral("cn.name"));
        Query->setMacro(QStringLiteral("code2"), QStringLiteral("cn.id"));
        Query->setMacro(QStringLiteral("join_table2"), QStringLiteral("left join country cn on a.id_country = cn.id"));
    } else {
        // The window may have shown producers before. Without the reset the columns would still
        // refer to cn, which is no longer joined.
        Query->query().resetMacro(QStringLiteral("name2"));
        Query->query().resetMacro(QStringLiteral("code2"));
        Query->setMacro(QStringLiteral("join_table2"), QString());
    }
    Query->setParam(QStringLiteral("ID"), idValue(Value));
    Query->Open();

    QString name;
    // The entry's own name is read from the book's base table, since the list holds only its
    // alternative names. An empty id skips this, and the caption then shows no name.
    if (!Value.trimmed().isEmpty() && DM) {
        kw::fb::Query *q = DM->QueryRead;
        q->close();
        q->setSQL(QStringLiteral(" select name from ") + GetGlossaryBaseTableName(FGlossaryType) +
                  QStringLiteral(" where id = :id"));
        q->setParam(QStringLiteral("id"), idValue(Value));
        try {
            q->execQuery();
            if (!q->eof())
                name = q->asString(0);
        } catch (...) {
            // This query belongs to DM and outlasts the call, so it is closed on failure too
            // before the error goes on.
            q->close();
            throw;
        }
        q->close();
    }
    setWindowTitle(QStringLiteral("Глоссарий: ") + Value + QStringLiteral(": ") + name);
    FID = Value;
}

void TGlossaryForm::N1Click()
{
    if (!Query->Active() || Query->IsEmpty() || !DM)
        return;
    // The name and the row number are taken before the delete, because SetID reopens the dataset
    // at the end.
    const kw::Variant name = Query->FieldByName(QStringLiteral("name")).AsVariant();
    const int row = Query->RecNo();
    // Only the shown entry loses the name: another entry may have been met
    // under the same one.
    kw::fb::Query *q = DM->QueryUpdate;
    kw::fb::Transaction *tr = DM->trWrite;
    q->close();
    q->setTransaction(tr);
    q->setSQL(QStringLiteral("delete from ") + GetGlossaryTableName(FGlossaryType) + QStringLiteral(" where name = :name and ") +
              GetGlossaryIDFieldName(FGlossaryType) + QStringLiteral(" = :id"));
    q->setParam(QStringLiteral("name"), name);
    q->setParam(QStringLiteral("id"), idValue(FID));
    // The write transaction may already be running, so it is started only when needed; the commit
    // or rollback below ends it either way.
    if (!tr->active())
        tr->start();
    try {
        q->execQuery();
        q->close();
        // The list reads through trRead, a different transaction, so the delete has to be
        // committed before SetID reads the names again.
        tr->commit();
    } catch (...) {
        q->close();
        if (tr->active())
            tr->rollback();
        throw;
    }
    SetID(FID);
    if (Query->Active()) {
        try {
            // The rows are ordered by name, so the old number now belongs to the next entry: after
            // deleting row 2 of 4, the cursor stands on the former row 3.
            Query->setRecNo(row);
        } catch (...) {
            // The list is shorter now; staying on the first row is fine.
        }
    }
}
