/*
 * Builds a tabbed window with three editable one-column lists and writes their changes straight to
 * the tables. The constructor makes a TEnumDataSet for each list, puts a grid over it and opens
 * it; rows are read in the read transaction of DM. Posting or deleting a row calls the dataset's
 * hooks, which run one statement through trWrite, shared by the three lists. The destructor takes
 * the parts down with the grids before the data.
 */
#include "refbooks/tmEnumsUnit.h"

#include "app/tmDBUnit.h"
#include "core/kwControls.h"
#include "core/kwFormSaver.h"
#include "grids/kwDB.h"
#include "grids/kwDBGrid.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/fbdataset/FbDataSet.h"
#include "refbooks/kwRefElementUnit.h"
#include "refbooks/kwRefText.h"

#include <QTabWidget>
#include <QVBoxLayout>

using kw::refbooks::text;

namespace {

// A value list written by its own insert, update (NEW_ID, OLD_ID) and delete
// statements, each committed at once in the window's write transaction.
class TEnumDataSet : public TFbDataSet
{
public:
    TEnumDataSet(const QString &Table, kw::fb::Transaction *Write) : FTable(Table), FWrite(Write) {}

protected:
    void doBeforePost(kw::ds::EditBuffer &buf, bool inserting, const kw::ds::CellSource *old) override
    {
        // The selects return ID alone, so field 0 is both the key and the whole row. An edit
        // therefore changes the key, and the old value is needed to find the row.
        const TField *id = Fields(0);
        if (inserting)
            run(QStringLiteral("INSERT INTO %1(ID) VALUES(:ID)").arg(FTable),
                {{QStringLiteral("ID"), id->valueIn(buf)}});
        else
            run(QStringLiteral("UPDATE %1 SET ID = :NEW_ID WHERE ID = :OLD_ID").arg(FTable),
                {{QStringLiteral("NEW_ID"), id->valueIn(buf)},
                 {QStringLiteral("OLD_ID"), old ? id->valueIn(*old) : kw::Variant()}});
    }
    void doBeforeDelete(const kw::ds::CellSource &rec) override
    {
        run(QStringLiteral("DELETE FROM %1 WHERE ID = :OLD_ID").arg(FTable),
            {{QStringLiteral("OLD_ID"), Fields(0)->valueIn(rec)}});
    }

private:
    void run(const QString &SQL, const QList<QPair<QString, kw::Variant>> &Params)
    {
        // The table name is put into the SQL text, as a parameter cannot stand for a table, while
        // the ids go in as parameter values. The query is local to the lambda, so it is destroyed
        // before runInTransaction gets control back. An error is not caught here.
        kw::fb::runInTransaction(*FWrite, [&] {
            kw::fb::Query q(database(), FWrite);
            q.setSQL(SQL);
            for (const auto &p : Params)
                q.setParam(p.first, p.second);
            q.execQuery();
        });
    }
    QString FTable;
    kw::fb::Transaction *FWrite;
};

}  // namespace

TEnumsForm::TEnumsForm(QObject *Owner) : QDialog(OwnerWindow(Owner))
{
    setObjectName(QStringLiteral("EnumsForm"));
    setWindowTitle(text(u"Множества"));
    // Closing deletes the window, so it must be created with new.
    setAttribute(Qt::WA_DeleteOnClose, true);
    setMaximumHeight(400);
    kw::fb::Database *db = DM ? DM->DB : nullptr;
    trWrite = new kw::fb::Transaction(db, {}, this);
    SetFIBTransactionParams(trWrite, true, false, false);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setDocumentMode(true);
    root->addWidget(PageControl1);

    auto makeSet = [&](const QString &table, const QString &select) {
        auto *ds = new TEnumDataSet(table, trWrite);
        ds->setDatabase(db);
        // Without DM the sets are still built, but with no database and no transaction, and the
        // loop at the end of the constructor leaves them closed.
        if (DM)
            ds->setTransaction(DM->trRead);
        ds->setSelectSQL(select);
        ds->UpdateTableName = table;
        ds->KeyFields = QStringLiteral("ID");
        return ds;
    };
    DataSetED = makeSet(QStringLiteral("ENUM_ED"), QStringLiteral("select ID from enum_ed order by ID"));
    DataSetNDS = makeSet(QStringLiteral("ENUM_NDS"), QStringLiteral("SELECT ID FROM ENUM_NDS order by ID"));
    DataSetMaxProcent =
        makeSet(QStringLiteral("ENUM_MAXPROCENT"), QStringLiteral("SELECT ID FROM ENUM_MAXPROCENT order by ID"));
    GridED = addPage(text(u"Единицы измерений"), QStringLiteral("GridED"), DataSetED);
    GridNDS = addPage(text(u"Ставки НДС"), QStringLiteral("GridNDS"), DataSetNDS);
    GridMaxProcent = addPage(text(u"Макс.% наценки"), QStringLiteral("GridMaxProcent"), DataSetMaxProcent);

    PageControl1->setCurrentIndex(0);
    // The placement is kept by the form saver; in an MDI frame the window
    // becomes a child of it.
    auto *saver = new TkwFormSaver(this);
    saver->CheckMDI = true;
    saver->Loaded();
    for (TFbDataSet *ds : {DataSetED, DataSetNDS, DataSetMaxProcent})
        if (ds->database())
            ds->Open();
}

TkwDBGrid *TEnumsForm::addPage(const QString &Caption, const QString &Name, TFbDataSet *DataSet)
{
    auto *grid = new TkwDBGrid(PageControl1);
    grid->setObjectName(Name);
    grid->setOptions(dgEditing | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs |
                     dgCancelOnExit);
    // The page count before the tab is added is this page's slot in FSources: 0, 1, 2. The array
    // has three slots, so a fourth page needs a larger one.
    const int i = PageControl1->count();
    FSources[i] = new TDataSource(DataSet);
    grid->setDataSource(FSources[i]);
    TkwColumn *c = grid->Columns().Add();
    c->FieldName = QStringLiteral("ID");
    c->Width = 200;
    PageControl1->addTab(grid, Caption);
    return grid;
}

TEnumsForm::~TEnumsForm()
{
    // The grids go with the tab widget, first, while the sources and datasets they show still
    // exist. An exception must not leave a destructor, hence the empty handlers around Cancel and
    // rollback.
    delete PageControl1;
    PageControl1 = nullptr;
    for (TFbDataSet *ds : {DataSetED, DataSetNDS, DataSetMaxProcent}) {
        try {
            // An unfinished edit is dropped, not posted.
            if (ds->State() == dsEdit || ds->State() == dsInsert)
                ds->Cancel();
        } catch (...) {
        }
        delete ds;
    }
    for (TDataSource *s : FSources)
        delete s;
    if (trWrite->active()) {
        try {
            trWrite->rollback();
        } catch (...) {
        }
    }
}
