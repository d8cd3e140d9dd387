/*
 * Shows when each kind of data in the database last changed, as a two-level tree of kinds and
 * organisations. UpdateListSQL builds one Firebird block that returns a row for each kind
 * (ROOT_LEVEL 0), followed by a row for each organisation having data of that kind (ROOT_LEVEL 1).
 * ActionOpenExecute runs it, copies the rows into the in-memory CDS, fills DT2 and adds the sort
 * indexes. SetNodes then builds the tree from CDS alone, so switching the grouping needs no new
 * query. Loading runs on the first show and on the open action, and the chosen grouping is kept in
 * the ini file between forms.
 */
#include "integration/ShowUpdatesUnit.h"

#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/kwControls.h"
#include "core/kwCursorUnit.h"
#include "core/kwFormSaver.h"
#include "core/kwWaitUnit1.h"
#include "grids/kwClientDataSetReaders.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/rtl/Format.h"
#include "platform/widgets/VirtualStringTree.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <map>

namespace {

const char *const kSection = "TShowUpdatesForm";
// The constructor reads the grouping under this section and key and the destructor writes it back,
// so renaming either one loses the stored choice.
const char *const kGroupKey = "editgroup";

// A kind whose date is the later of the maxima of two tables (the second read
// only when the first has one), and the same for the partner's date.
QString twoTableKind(const QString &name, const QString &t1, const QString &t2, bool partner)
{
    // The variables are shared by the whole block, so they are cleared here before each kind. If
    // the second table is empty, vardt1 stays null, the comparison is not true and the first
    // table's date stands.
    QString s = QStringLiteral(" vardt = null; vardt1 = null; vardt_other = null; vardt_other1 = null; "
                               "root_level = 0; select max(regdt) from %1 into :vardt; if (vardt is not null) then "
                               "begin select max(regdt) from %2 into :vardt1; if(vardt1>vardt ) then vardt = vardt1; "
                               "end ")
                    .arg(t1, t2);
    // Without a partner date this piece is left out, and dt_other comes out null because
    // vardt_other was cleared above.
    if (partner)
        s += QStringLiteral("select max(regdt_extern) from %1 into :vardt_other; if (vardt_other is not null) then "
                            "begin select max(regdt_extern) from %2 into :vardt_other1; if(vardt_other1>vardt_other ) "
                            "then vardt_other = vardt_other1; end ")
                 .arg(t1, t2);
    // DT0 is set only on the kind's row; the organisation rows that follow leave it alone and so
    // carry the kind's date. id_org and name_org are cleared because a preceding loop leaves its
    // last organisation in them.
    s += QStringLiteral("name = '%1'; DT0 = vardt; DT = vardt; dt_other = vardt_other; id_org = null; "
                        "name_org = null; suspend; ")
             .arg(name);
    return s;
}

}  // namespace

// Returns the text of the block. Output columns keep their values from one suspend to the next:
// organisation rows inherit name and DT0 from their kind's row this way, and each part must reset
// whatever an earlier part may have left. A new kind therefore has to emit its level 0 row first
// and its organisations straight after. DT2 is returned null and is filled on the client.
QString UpdateListSQL()
{
    QString s = QStringLiteral(
        "execute block returns (NAME varchar(200),DT0 timestamp,DT timestamp,dt_other timestamp, dt_answer "
        "timestamp,dt2 timestamp,ID_ORG bigint, name_org varchar(250),root_level smallint,child_c integer) as "
        "declare variable vardt timestamp; declare variable vardt1 timestamp; declare variable vardt_other timestamp; "
        "declare variable vardt_other1 timestamp; begin name_org = null; id_org = null; dt2=null;child_c =null; "
        "dt_answer = null; ");
    s += twoTableKind(QStringLiteral("Забракованные серии"), QStringLiteral("lab_letters"), QStringLiteral("badseria"),
                      true);
    s += twoTableKind(QStringLiteral("Реестр цен производителей"), QStringLiteral("registry"),
                      QStringLiteral("registry_rows"), true);

    s += twoTableKind(QStringLiteral("Созданы накладные"), QStringLiteral("invoice"), QStringLiteral("invoice_rows"),
                      false);
    // The inner joins leave out organisations whose invoices have no rows at all. The later of the
    // header and row dates becomes DT.
    s += QStringLiteral(
        " for select subscriber.id,subscriber.name,  max(invoice.regdt),max(invoice_rows.regdt) from subscriber inner "
        "join invoice on subscriber.id = invoice.id_org  inner join invoice_rows on invoice_rows.id_invoice=invoice.id "
        "group by subscriber.id,subscriber.name  into :id_org,:name_org,:vardt,:vardt1 do begin  if(vardt1>vardt ) "
        "then vardt = vardt1; DT = vardt; DT_other = null; root_level = 1; suspend; end");

    s += twoTableKind(QStringLiteral("Получены заявки"), QStringLiteral("preq"), QStringLiteral("preq_rows"), true);
    s += QStringLiteral(
        " for select subscriber.id,subscriber.name,  max(preq.regdt),max(preq_rows.regdt), max(preq.regdt_extern), "
        "max(preq_rows.regdt_extern) from subscriber inner join preq on subscriber.id = preq.id_org  inner join "
        "preq_rows on preq_rows.id_preq=preq.id group by subscriber.id,subscriber.name  into "
        ":id_org,:name_org,:vardt,:vardt1,:vardt_other,:vardt_other1 do begin  if(vardt1>vardt ) then vardt = vardt1; "
        "if(vardt_other1>vardt_other ) then vardt_other = vardt_other1; DT = vardt; DT_other = vardt_other; "
        "root_level = 1; suspend; end");

    // With a single table the maxima go straight into the output columns, so no helper variables
    // are compared. The columns left from the previous organisation loop are cleared first.
    s += QStringLiteral(" id_org = null; name_org = null; root_level = 0; DT = null; dt_other = null; select "
                        "max(regdt) from defect into :DT; select max(regdt_extern) from defect into :dt_other; "
                        "DT0 = DT; name = 'Дефектура'; suspend; ");
    s += QStringLiteral(
        " for select subscriber.id,subscriber.name,  max(defect.regdt), max(defect.regdt_extern) from subscriber "
        "inner join defect on subscriber.id = defect.id_org  group by subscriber.id,subscriber.name  into "
        ":id_org,:name_org,:DT,:dt_other do begin  root_level = 1; suspend; end");

    s += QStringLiteral(" id_org = null; name_org = null; dt_other = null;");
    // Four tables are compared in turn. The "vardt is null" test lets a later table supply the
    // date when the earlier ones are empty, unlike the two-table kinds. The piece ends in "name =
    // " and is completed by the literal added next, so the two must stay adjacent.
    s += QStringLiteral(
        " vardt = null; root_level = 0; vardt1 = null; select max(regdt) from prices into :vardt; select max(regdt) "
        "from prices_header into :vardt1; if( vardt is null or vardt1>vardt ) then vardt = vardt1; select max(regdt) "
        "from prices_groups into :vardt1; if( vardt is null or vardt1>vardt ) then vardt = vardt1; select max(regdt) "
        "from prices_groups_org into :vardt1; if( vardt is null or vardt1>vardt ) then vardt = vardt1; name = ");
    s += QStringLiteral("'Прайс-листы'; DT0 = vardt; DT = vardt; suspend; ");
    s += QStringLiteral(
        " for select subscriber.id,subscriber.name,  max(prices_header.regdt),max(prices.regdt) from subscriber inner "
        "join prices_header on subscriber.id = prices_header.id_client  inner join prices on "
        "prices.id_prices_header=prices_header.id group by subscriber.id,subscriber.name  into "
        ":id_org,:name_org,:vardt,:vardt1 do begin  if(vardt1>vardt ) then vardt = vardt1; DT = vardt; DT_other = "
        "null; root_level = 1; suspend; end");

    s += QStringLiteral(" id_org = null; name_org = null; dt_other = null; root_level = 0; DT = null; select "
                        "max(regdt) from reject into :DT; DT0 = DT; name = 'Отказы'; suspend; ");
    // Refusals are tied to an organisation only through the request row and its request, hence the
    // chain of joins. name and DT0 still hold the values of the kind's row.
    s += QStringLiteral(
        " for select subscriber.id,subscriber.name,  max(reject.regdt) from subscriber inner join preq on "
        "subscriber.id = preq.id_org  inner join preq_rows on preq_rows.id_preq=preq.id  inner join reject on "
        "reject.id_preq_rows=preq_rows.id group by subscriber.id,subscriber.name  into :id_org,:name_org,:DT do "
        "begin  DT_other = null; root_level = 1; suspend; end");
    s += QStringLiteral(" end;");
    return s;
}

namespace {

// A null column becomes a default TDateTime, so callers can compare and store dates without
// testing for null.
TDateTime fieldDate(TClientDataSet &ds, const char *name)
{
    const TField &f = ds.FieldByName(QString::fromLatin1(name));
    return f.IsNull() ? TDateTime() : f.AsDateTime();
}

// Names are cut to 200 characters. The query's name_org may hold 250, so a long organisation name
// is shortened in the tree.
void fillNode(TUpdateNodeData *d, const QString &name, TDateTime dt, TDateTime other, TDateTime answer)
{
    d->Name = name.left(200);
    d->DT = dt;
    d->DT_OTHER = other;
    d->DT_ANSWER = answer;
}

// Only moves the date forward; an equal or earlier value leaves the target as it is.
void raiseTo(TDateTime &target, TDateTime value)
{
    if (value.value() > target.value())
        target = value;
}

}  // namespace

TShowUpdatesForm::TShowUpdatesForm(QWidget *Owner) : QWidget(Owner), CDS(std::make_unique<TClientDataSet>())
{
    setObjectName(QStringLiteral("ShowUpdatesForm"));
    setWindowTitle(QStringLiteral("Список обновлений в базе данных"));
    // Closing the form destroys it, which is also when the destructor stores the grouping.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(720, 480);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto *bar = new QToolBar(this);
    ActionOpen = new QAction(QStringLiteral("Открыть/обновить"), this);
    ActionOpen->setObjectName(QStringLiteral("ActionOpen"));
    ActionOpen->setShortcut(QKeySequence(Qt::Key_F5));
    connect(ActionOpen, &QAction::triggered, this, [this] { ActionOpenExecute(); });
    bar->addAction(ActionOpen);
    bar->addSeparator();
    EditGroup = new QComboBox(bar);
    EditGroup->setObjectName(QStringLiteral("EditGroup"));
    EditGroup->addItems({QStringLiteral("Сгруппировать по типу"), QStringLiteral("Сгруппировать по организациям")});
    bar->addWidget(EditGroup);
    layout->addWidget(bar);

    Tree = new TVirtualStringTree(this);
    Tree->setObjectName(QStringLiteral("Tree"));
    // Each node carries a TUpdateNodeData, which SetNodes fills and the handlers below read back
    // through NodeData.
    Tree->SetNodeDataType<TUpdateNodeData>();
    Tree->AddColumn(QStringLiteral("Тип обновления/Организация"), 330);
    Tree->AddColumn(QStringLiteral("Изменено"), 150);
    Tree->AddColumn(QStringLiteral("Изменено контрагентом"), 170);
    Tree->SetPaintOptions(Tree->PaintOptions | toShowRoot | toShowButtons | toShowHorzGridLines |
                          toShowVertGridLines);
    Tree->IncrementalSearchTimeout = 3000;
    layout->addWidget(Tree, 1);
    StatusBar = new QStatusBar(this);
    StatusBar->setSizeGripEnabled(false);
    layout->addWidget(StatusBar);

    Tree->OnGetText.Set([](TVirtualStringTree *t, TVirtualNode *n, int column, TVSTTextType, QString &text) {
        const auto *d = t->NodeData<TUpdateNodeData>(n);
        if (!d)
            return;
        // A date of 0 means there is none and gives an empty cell.
        const auto date = [](TDateTime v) { return v.value() == 0 ? QString() : kw::dateTimeToStr(v); };
        switch (column) {
        case 0: text = d->Name; break;
        case 1: text = date(d->DT); break;
        case 2: text = date(d->DT_OTHER); break;
        default: text.clear();
        }
    });
    Tree->OnPaintText.Set([](TVirtualStringTree *t, TVSTPaintTextParams &p) {
        const auto *d = t->NodeData<TUpdateNodeData>(p.Node);
        if (!d)
            return;
        // Only the day part of today is taken, so a change at any hour today counts: against
        // 45000, a stamp of 45000.25 is coloured and 44999.9 is not. TDM::Today, when set,
        // supplies the day in place of the system clock.
        const double today = TDM::Today ? TDM::Today().datePart().value() : TDateTime::now().datePart().value();
        if (d->DT.value() >= today || d->DT_OTHER.value() >= today || d->DT_ANSWER.value() >= today)
            p.Color = QColor(0, 0, 128);
    });
    Tree->OnIncrementalSearch.Set(
        [this](TVirtualStringTree *t, TVirtualNode *n, const QString &text, int &result) {
            StatusBar->showMessage(QStringLiteral("Поиск : ") + text);
            const auto *d = t->NodeData<TUpdateNodeData>(n);
            QString name = d ? d->Name : QString();
            // Leading quotes, brackets and spaces are skipped before comparing, so typing "ab"
            // finds a node named "(Abc)". The result is 0 for a match and 1 otherwise, and case is
            // ignored.
            int first = 0;
            while (first < name.size() && !name.at(first).isLetterOrNumber())
                ++first;
            name = name.mid(first);
            result = name.left(text.size()).compare(text, Qt::CaseInsensitive) == 0 ? 0 : 1;
        });
    Tree->OnIncrementalSearchState.Set([this](TVirtualStringTree *, bool searching) {
        if (!searching)
            StatusBar->clearMessage();
    });

    // The stored number is clamped to the two entries of the box, so a value of 7 in the ini file
    // selects index 1. It is set before the signal is connected, so restoring it does not call
    // EditGroupChange.
    EditGroup->setCurrentIndex(
        qBound(0, AppIniFile()->ReadInteger(QString::fromLatin1(kSection), QString::fromLatin1(kGroupKey), 0), 1));
    connect(EditGroup, &QComboBox::currentIndexChanged, this, [this] { EditGroupChange(); });

    if (DM)
        FibDS = std::make_unique<TFbDataSet>(DM->DB, DM->trRead);
    else
        FibDS = std::make_unique<TFbDataSet>();
    new TkwFormSaver(this);
    AdjustMDIChildStyle(this);
}

TShowUpdatesForm::~TShowUpdatesForm()
{
    // The combo box is a child widget and is deleted only by the base destructor, so it can still
    // be read here.
    AppIniFile()->WriteInteger(QString::fromLatin1(kSection), QString::fromLatin1(kGroupKey),
                               EditGroup->currentIndex());
}

void TShowUpdatesForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first show loads the data; hiding and showing the form again keeps the rows until
    // the user refreshes.
    if (!FShown) {
        FShown = true;
        ActionOpenExecute();
    }
}

void TShowUpdatesForm::EditGroupChange()
{
    // Regroups the rows already loaded. Before the first load, or after a failed one, there is
    // nothing to group.
    if (CDS->Active())
        SetNodes();
}

void TShowUpdatesForm::ActionOpenExecute()
{
    TMyWait wait(QStringLiteral("Идет сбор данных"));
    CDS->DisableControls();
    // The guard turns the controls back on at every exit, including an exception from the query.
    struct TEnable
    {
        TClientDataSet *ds;
        ~TEnable() { ds->EnableControls(); }
    } enable{CDS.get()};

    // The same three index names are added again below, so those of the previous load are removed
    // first. If the query then raises, CDS stays closed while the tree still shows its old nodes.
    CDS->Close();
    for (const QString &name : CDS->GetIndexNames())
        CDS->DeleteIndex(name);
    CDS->setIndexName(QString());
    FibDS->Close();

    FibDS->setSelectSQL(UpdateListSQL());
    FibDS->Open();
    // The rows are copied into CDS, so the database cursor can be closed at once and all further
    // work is done in memory.
    ReadDataSet(CDS.get(), FibDS.get());
    FibDS->Close();

    // Every row takes the DT of the first row of its organisation (kind rows are one
    // group) as DT2.
    CDS->AddIndex(QStringLiteral("ORG_DT_INDEX"), QStringLiteral("id_org"));
    // Ordering by id_org puts the rows of one organisation next to each other, which the group
    // test in the loop relies on. DT2 is not part of this index, so writing it does not move the
    // current row.
    CDS->setIndexName(QStringLiteral("ORG_DT_INDEX"));
    bool first = true;
    kw::Variant group;
    kw::Variant groupDT;
    TField &idOrg = CDS->FieldByName(QStringLiteral("ID_ORG"));
    for (CDS->First(); !CDS->Eof(); CDS->Next()) {
        const kw::Variant id = idOrg.AsVariant();
        // Two null ids count as the same group, and the numbers are compared only when both are
        // present. The flag is needed because group starts out null: if a kind row came first, it
        // would seem to continue a group and groupDT would never be read.
        if (first || id.isNull() != group.isNull() || (!id.isNull() && id.toInt64() != group.toInt64())) {
            first = false;
            group = id;
            groupDT = CDS->FieldByName(QStringLiteral("DT")).AsVariant();
        }
        CDS->Edit();
        CDS->FieldByName(QStringLiteral("DT2")).setAsVariant(groupDT);
        CDS->Post();
    }
    // DT0 and DT run descending and ROOT_LEVEL ascending: the latest changed kind comes first, its
    // own row ahead of its organisations, and those from newest to oldest.
    CDS->AddIndex(QStringLiteral("CODE_INDEX"), QStringLiteral("DT0;ROOT_LEVEL;DT"), 0, QStringLiteral("DT0;DT"));
    // ROOT_LEVEL leads, so the kind rows come before all organisation rows. Must be built on
    // filled DT2 values, which keep the rows of an organisation together and put the latest
    // changed organisations first.
    CDS->AddIndex(QStringLiteral("ORG_INDEX"), QStringLiteral("ROOT_LEVEL;DT2;DT"), 0, QStringLiteral("DT2;DT"));
    SetNodes();
}

void TShowUpdatesForm::SetNodes()
{
    if (!CDS->Active())
        return;
    TWaitCursor hourglass;
    Tree->BeginUpdate();
    // Ends the tree update at every exit, so an exception while nodes are being built does not
    // leave the tree locked.
    struct TEnd
    {
        TVirtualStringTree *t;
        ~TEnd() { t->EndUpdate(); }
    } end{Tree};
    Tree->Clear();
    TField &name = CDS->FieldByName(QStringLiteral("NAME"));
    TField &nameOrg = CDS->FieldByName(QStringLiteral("NAME_ORG"));
    TField &rootLevel = CDS->FieldByName(QStringLiteral("ROOT_LEVEL"));
    TField &idOrg = CDS->FieldByName(QStringLiteral("ID_ORG"));
    const bool byType = EditGroup->currentIndex() == 0;
    CDS->setIndexName(byType ? QStringLiteral("CODE_INDEX") : QStringLiteral("ORG_INDEX"));
    std::map<QString, TVirtualNode *> kinds;
    std::map<qint64, TVirtualNode *> orgs;
    TVirtualNode *lastKind = nullptr;
    for (CDS->First(); !CDS->Eof(); CDS->Next()) {
        const TDateTime dt = fieldDate(*CDS, "DT");
        const TDateTime other = fieldDate(*CDS, "DT_OTHER");
        const TDateTime answer = fieldDate(*CDS, "DT_ANSWER");
        // Kind rows become top-level nodes in both groupings. Grouped by organisation, they stand
        // without children ahead of the organisations.
        if (rootLevel.AsInteger() == 0) {
            lastKind = Tree->AddChild(nullptr);
            kinds[name.AsString()] = lastKind;
            fillNode(Tree->NodeData<TUpdateNodeData>(lastKind), name.AsString(), dt, other, answer);
            continue;
        }
        if (byType) {
            // Under its own kind, also when two kinds changed at the same moment.
            const auto k = kinds.find(name.AsString());
            // If kinds A and B both have DT0 45000, the index gives A, B and then the
            // organisations of both. lastKind is B by then, so only the lookup by name puts A's
            // organisations under A.
            TVirtualNode *parent = k != kinds.end() ? k->second : lastKind;
            TVirtualNode *n = Tree->AddChild(parent);
            fillNode(Tree->NodeData<TUpdateNodeData>(n), nameOrg.AsString(), dt, other, answer);
            continue;
        }
        const qint64 id = idOrg.AsLargeInt();
        // The reference points into the map: a new id gives a null entry, and the assignment below
        // stores the node there for later rows. Rows of organisations sharing the same DT2 may be
        // interleaved, and the lookup still finds the right parent.
        TVirtualNode *&org = orgs[id];
        if (!org) {
            org = Tree->AddChild(nullptr);
            fillNode(Tree->NodeData<TUpdateNodeData>(org), nameOrg.AsString(), dt, other, answer);
        } else {
            auto *d = Tree->NodeData<TUpdateNodeData>(org);
            // The header shows the latest of each date separately. Rows are ordered by DT, not by
            // the partner's date: with 45010/45001 followed by 45005/45003 the header ends as
            // 45010/45003.
            raiseTo(d->DT, dt);
            raiseTo(d->DT_OTHER, other);
            raiseTo(d->DT_ANSWER, answer);
        }
        TVirtualNode *n = Tree->AddChild(org);
        // Under an organisation the child is labelled with the kind's name, the reverse of the
        // grouping by type.
        fillNode(Tree->NodeData<TUpdateNodeData>(n), name.AsString(), dt, other, answer);
    }
}

TShowUpdatesForm *ShowUpdates()
{
    // The form deletes itself on closing, so the returned pointer must not be used after that.
    return CreateAndShowForm<TShowUpdatesForm>(nullptr);
}
