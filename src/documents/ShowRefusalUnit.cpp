#include "documents/ShowRefusalUnit.h"

#include "app/RepoManagerUnit.h"
#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/kwCursorUnit.h"
#include "documents/DocListsCommon.h"
#include "grids/kwDBGrid.h"
#include "grids/kwDBStatusLabel.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/rtl/Format.h"
#include "platform/widgets/ComboEdit.h"
#include "platform/widgets/NullableDateEdit.h"
#include "refbooks/kwRefComboEditUnit.h"
#include "refbooks/tmSubscriberUnit.h"

#include <QAction>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kSection = QStringLiteral("TShowRefusalForm");

void FormatNumbers(TDataSet *DataSet)
{
    for (int i = 0; i < DataSet->FieldCount(); ++i) {
        TField *f = DataSet->Fields(i);
        const TFieldType t = f->DataType();
        if (t == ftFloat || t == ftBCD || t == ftFMTBcd || t == ftCurrency)
            f->OnGetText = [](const TField &Field, const QString &) {
                return Field.IsNull() ? QString() : kw::formatFloat(u",0.00", Field.AsFloat());
            };
    }
}

}  // namespace

QString TShowRefusalForm::SummarySQL()
{
    return QStringList{
        QStringLiteral("select cast(@@regdt_field%reject.regdt@ as date) as f_regdt, count(*) as cnt,preq.id_org,"),
        QStringLiteral("(select name from subscriber"),
        QStringLiteral("   where id = preq.id_org) as name"),
        QStringLiteral("from reject"),
        QStringLiteral("inner join preq_rows on reject.id_preq_rows =preq_rows.id"),
        QStringLiteral("inner join preq on preq_rows.id_preq = preq.id"),
        QStringLiteral("where preq.id_org = @@id_org_param%preq.id_org@"),
        QStringLiteral("group by preq.id_org"),
        QStringLiteral("  ,cast(@@regdt_field1%reject.regdt@ as date)"),
        QStringLiteral("order by f_regdt desc"),
    }
        .join(QLatin1Char('\n'));
}

QString TShowRefusalForm::RowsSQL()
{
    return QStringList{
        QStringLiteral("select reject.*,@@regdt_field%reject.regdt@ as f_regdt,preq_rows.quantity as quantity_preq"),
        QStringLiteral("  ,preq_rows.price"),
        QStringLiteral("  ,@@name_GOODS@"),
        QStringLiteral("   as name_GOODS "),
        QStringLiteral("  ,@@name_producer@"),
        QStringLiteral("   as name_producer"),
        QStringLiteral("from reject"),
        QStringLiteral("inner join preq_rows on reject.id_preq_rows = preq_rows.id"),
        QStringLiteral("inner join preq on preq_rows.id_preq = preq.id"),
        QStringLiteral("left  join prices on preq_rows.id_prices = prices.id"),
        QStringLiteral("left  join prices_old on preq_rows.id_prices = prices_old.id"),
        QStringLiteral("where cast(@@regdt_field1%reject.regdt@ as date) = :regdt_val"),
        QStringLiteral("      and preq.id_org = :id_org_param"),
        QStringLiteral("order by name_GOODS,name_producer"),
    }
        .join(QLatin1Char('\n'));
}

TShowRefusalForm::TShowRefusalForm(QWidget *Owner)
    : QDialog(Owner)
{
    setObjectName(QStringLiteral("ShowRefusalForm"));
    setWindowTitle(QStringLiteral("Отказы"));
    setMinimumSize(630, 300);
    resize(900, 600);

    TableSummary = new TFbDataSet;
    TableDetail = new TFbDataSet;
    if (DM) {
        for (TFbDataSet *t : {TableSummary, TableDetail}) {
            t->setDatabase(DM->DB);
            t->setTransaction(DM->trRead);
        }
    }
    TableSummary->setSelectSQL(SummarySQL());
    TableSummary->Conditions().AddLine(QStringLiteral("datefilt_whs=cast(reject.regdt as date) >= :p_date"));
    TableSummary->Conditions().AddLine(QStringLiteral("datefiltto_whs=cast(reject.regdt as date) <= :p_dateto"));
    TableDetail->setSelectSQL(RowsSQL());
    TableSummary->AfterScroll = [this](TDataSet &) { SummaryAfterScroll(); };
    TableDetail->AfterOpen = [this](TDataSet &) { RowsAfterOpen(); };
    TableSummary->AfterOpen = [this](TDataSet &) {
        kw::docs::SetDisplayLabels(TableSummary, {QStringLiteral("F_REGDT=Дата"), QStringLiteral("CNT=Отказов"),
                                                  QStringLiteral("ID_ORG=Код орг."), QStringLiteral("NAME=Организация")});
        FormatNumbers(TableSummary);
    };
    dsSummary = new TDataSource(TableSummary);
    dsDetail = new TDataSource(TableDetail);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    auto *top = new QWidget(this);
    auto *tl = new QHBoxLayout(top);
    tl->setContentsMargins(4, 4, 4, 4);
    tl->addWidget(new QLabel(QStringLiteral("Организация:"), top));
    EditOrg = new TComboEdit(top);
    EditOrg->SetDirectInput(false);
    tl->addWidget(EditOrg, 1);
    tl->addWidget(new QLabel(QStringLiteral("Период с:"), top));
    EditDateFrom = new TNullableDateEdit(top);
    tl->addWidget(EditDateFrom);
    tl->addWidget(new QLabel(QStringLiteral("по:"), top));
    EditDateTo = new TNullableDateEdit(top);
    tl->addWidget(EditDateTo);
    ActionRefresh = new QAction(QStringLiteral("Обновить"), this);
    ActionRefresh->setToolTip(QStringLiteral("Открыть данные / обновить"));
    ButtonRefresh = new QToolButton(top);
    ButtonRefresh->setDefaultAction(ActionRefresh);
    tl->addWidget(ButtonRefresh);
    ActionPrintList = new QAction(QStringLiteral("Печать списка"), this);
    ActionPrintOne = new QAction(QStringLiteral("Печать выбранной записи"), this);
    ButtonPrint = new QToolButton(top);
    ButtonPrint->setText(QStringLiteral("Печать"));
    ButtonPrint->setPopupMode(QToolButton::MenuButtonPopup);
    auto *menu = new QMenu(ButtonPrint);
    menu->addAction(ActionPrintList);
    menu->addAction(ActionPrintOne);
    ButtonPrint->setMenu(menu);
    connect(ButtonPrint, &QToolButton::clicked, ActionPrintList, &QAction::trigger);
    tl->addWidget(ButtonPrint);
    root->addWidget(top);

    Splitter = new QSplitter(Qt::Vertical, this);
    GridSummary = new TkwDBGrid(Splitter);
    GridSummary->setObjectName(QStringLiteral("GridSummary"));
    GridSummary->setDataSource(dsSummary);
    GridSummary->ReadOnly = true;
    PanelBottom = new QWidget(Splitter);
    auto *bl = new QVBoxLayout(PanelBottom);
    bl->setContentsMargins(0, 0, 0, 0);
    GridDetail = new TkwDBGrid(PanelBottom);
    GridDetail->setObjectName(QStringLiteral("GridDetail"));
    GridDetail->setDataSource(dsDetail);
    GridDetail->ReadOnly = true;
    bl->addWidget(GridDetail, 1);
    DBStatusLabel1 = new TDBStatusLabel(PanelBottom);
    DBStatusLabel1->setDataSet(TableDetail);
    bl->addWidget(DBStatusLabel1);
    root->addWidget(Splitter, 1);

    RepoList = new TRepoManager(this);
    RepoList->GroupName = QStringLiteral("Отказы");
    RepoList->DataSet = TableSummary;
    RepoList->SubDataSet = TableDetail;
    RepoList->OnNeedData = [this, m = RepoList](QObject *) {
        m->VarList.clear();
        m->SetVar(QStringLiteral("VarDateFrom"), ReportQuotedStr(kw::docs::ReportDate(EditDateFrom)));
        m->SetVar(QStringLiteral("VarDateTo"), ReportQuotedStr(kw::docs::ReportDate(EditDateTo)));
        m->SetVar(QStringLiteral("VarSubscriber"), ReportQuotedStr(OrgElement->ID()));
        m->SetVar(QStringLiteral("VarSubscriberName"),
                  ReportQuotedStr(OrgElement->ID().isEmpty() ? QString() : OrgElement->AsString(QStringLiteral("Name"))));
    };
    RepoOne = new TRepoManager(this);
    RepoOne->GroupName = QStringLiteral("Отказ1");
    RepoOne->DataSet = TableDetail;
    RepoOne->OnNeedData = [this, m = RepoOne](QObject *) {
        m->VarList.clear();
        kw::docs::SetRowReportVars(m, TableSummary);
    };

    auto guarded = [this](void (TShowRefusalForm::*Slot)()) {
        return [this, Slot] {
            try {
                (this->*Slot)();
            } catch (const std::exception &e) {
                kw::docs::ShowErrorBox(e);
            }
        };
    };
    connect(ActionRefresh, &QAction::triggered, this, guarded(&TShowRefusalForm::OpenDoc));
    connect(ActionPrintList, &QAction::triggered, this, guarded(&TShowRefusalForm::ActionPrintListExecute));
    connect(ActionPrintOne, &QAction::triggered, this, guarded(&TShowRefusalForm::ActionPrintOneExecute));

    OrgElement = BindElementToComboEdit<TSpravElementSubscriberCl>(EditOrg, QString(), [this](QObject *) {
        if (!TableSummary->Active())
            return;
        try {
            OpenDoc();
        } catch (const std::exception &e) {
            kw::docs::ShowErrorBox(e);
        }
    });
    OrgElement->ShowSubscribers = ssALL;
    OrgElement->ShowOnlyActive = false;

    if (TMyIniFile *ini = AppIniFile()) {
        const int bottom = ini->ReadSplitter(kSection, QStringLiteral("panelbottom"), FDesignBottomHeight, 15, 0);
        Splitter->setSizes({std::max(100, 500 - bottom), bottom});
        kw::docs::SetDateEditValue(EditDateFrom, ini->ReadDate(kSection, QStringLiteral("datefrom"), 0).value());
    }
    // Without a kept start the window shows the last month up to today.
    if (EditDateFrom->IsNull()) {
        const QDate today = (TDM::Today ? TDM::Today().datePart() : TDateTime::today()).toQDate();
        EditDateFrom->SetDate(today.addMonths(-1));
        EditDateTo->SetDate(today);
    }
    if (!Owner)
        kw::docs::MakeChildWindow(this);
    // The lists open at once, so their columns show before the first refusal exists.
    if (DM && DM->DB->connected()) {
        try {
            OpenDoc();
        } catch (const std::exception &e) {
            kw::docs::ShowErrorBox(e);
        }
    }
}

TShowRefusalForm::~TShowRefusalForm()
{
    try {
        if (TMyIniFile *ini = AppIniFile()) {
            const QList<int> sizes = Splitter->sizes();
            if (sizes.size() > 1 && sizes[1] > 0)
                ini->WriteInteger(kSection, QStringLiteral("panelbottom"), sizes[1]);
            ini->WriteDate(kSection, QStringLiteral("datefrom"), kw::docs::DateEditValue(EditDateFrom));
        }
    } catch (...) {
    }
    const QList<QWidget *> widgets = findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    qDeleteAll(widgets);
    delete TableDetail;
    delete TableSummary;
    delete dsSummary;
    delete dsDetail;
}

void TShowRefusalForm::SetRowMacros()
{
    TableDetail->setMacro(QStringLiteral("name_GOODS"),
                          QStringLiteral("(select name from GOODS where id = coalesce(prices.id_goods,prices_old.id_goods))"));
    TableDetail->setMacro(
        QStringLiteral("name_producer"),
        QStringLiteral("(select name from producer where id = coalesce(prices.id_producer,prices_old.id_producer))"));
}

void TShowRefusalForm::OpenDoc()
{
    QCoreApplication::processEvents();
    TWaitCursor wait;
    TableDetail->Close();
    TableSummary->Close();
    SetRowMacros();
    // The subscriber is bound as a parameter, never spliced into the text.
    const qint64 org = OrgElement->GetIDInt();
    if (org != 0)
        TableSummary->setMacro(QStringLiteral("id_org_param"), QStringLiteral(":p_id_org"));
    else
        TableSummary->query().resetMacro(QStringLiteral("id_org_param"));
    TFbConditions &c = TableSummary->Conditions();
    const bool from = !EditDateFrom->IsNull(), to = !EditDateTo->IsNull();
    if (from || to) {
        c.CancelApply();
        c.SetEnabled(QStringLiteral("datefilt_whs"), from);
        c.SetEnabled(QStringLiteral("datefiltto_whs"), to);
        c.Apply();
        if (from)
            TableSummary->setParam(QStringLiteral("p_date"), kw::Variant(TDateTime::fromQDate(EditDateFrom->Date())));
        if (to)
            TableSummary->setParam(QStringLiteral("p_dateto"), kw::Variant(TDateTime::fromQDate(EditDateTo->Date())));
    } else {
        c.CancelApply();
    }
    if (org != 0)
        TableSummary->setParam(QStringLiteral("p_id_org"), kw::Variant(org));
    TableSummary->Open();
    // The rows of the first group (the scroll of the open does not reach closed rows).
    SummaryAfterScroll();
}

void TShowRefusalForm::SummaryAfterScroll()
{
    TableDetail->Close();
    if (!TableSummary->Active())
        return;
    SetRowMacros();
    if (TableSummary->IsEmpty()) {
        // No group: the rows open empty, so their columns show.
        TableDetail->setParam(QStringLiteral("regdt_val"), kw::Variant::null());
        TableDetail->setParam(QStringLiteral("id_org_param"), kw::Variant::null());
        TableDetail->Open();
        return;
    }
    TableDetail->setParam(QStringLiteral("regdt_val"),
                          kw::Variant(TableSummary->FieldByName(QStringLiteral("F_REGDT")).AsDateTime().datePart()));
    TableDetail->setParam(QStringLiteral("id_org_param"),
                          kw::Variant(TableSummary->FieldByName(QStringLiteral("ID_ORG")).AsLargeInt()));
    TableDetail->Open();
}

void TShowRefusalForm::RowsAfterOpen()
{
    kw::docs::SetDisplayLabels(
        TableDetail, {QStringLiteral("ID=Код"), QStringLiteral("ID_PREQ_ROWS=Строка заявки"),
                      QStringLiteral("QUANTITY=Кол-во отказа"), QStringLiteral("INFO=Причина"),
                      QStringLiteral("REGDT=Время отказа"), QStringLiteral("F_REGDT=Дата отказа"),
                      QStringLiteral("QUANTITY_PREQ=Кол-во в заявке"), QStringLiteral("PRICE=Цена"),
                      QStringLiteral("NAME_GOODS=Товар"), QStringLiteral("NAME_PRODUCER=Производитель")});
    FormatNumbers(TableDetail);
    for (const char *name : {"QUANTITY", "QUANTITY_PREQ"})
        if (TField *f = TableDetail->FindField(QString::fromLatin1(name)))
            f->OnGetText = [](const TField &Field, const QString &) {
                return Field.IsNull() ? QString() : kw::formatFloat(u"#.######", Field.AsFloat());
            };
}

void TShowRefusalForm::ActionPrintListExecute()
{
    RepoList->Execute(0);
}

void TShowRefusalForm::ActionPrintOneExecute()
{
    RepoOne->Execute(0);
}
