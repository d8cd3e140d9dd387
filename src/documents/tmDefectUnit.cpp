#include "documents/tmDefectUnit.h"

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
#include <QToolBar>
#include <QVBoxLayout>

namespace {

const QString kSection = QStringLiteral("TTMDefectForm");

struct ColumnDef
{
    const char *field;
    const char16_t *title;
    int width;  // 0: the grid's default
    bool centred;
};
const ColumnDef kColumns[] = {
    {"name", u"Наименование", 194, false},
    {"name_GOODS", u"Наименование по справочнику", 160, false},
    {"quantity", u"Кол-во требуется", 104, true},
    {"price", u"Цена", 109, false},
    {"date_doc", u"Дата ввода", 0, false},
    {"name_org", u"Организация", 132, false},
};

}  // namespace

QString TTMDefectForm::SelectSQL()
{
    return QStringList{
        QStringLiteral("select defect.*,GOODS.name as name_GOODS"),
        QStringLiteral(",@@ORG_FIELD%cast(' ' as varchar(250))@ as name_org"),
        QStringLiteral("from defect"),
        QStringLiteral("left join GOODS on defect.id_GOODS = GOODS.id"),
        QStringLiteral("where @@m_date_from%1=1@ "),
        QStringLiteral("      and @@m_date_to%1=1@ "),
        QStringLiteral("      and @@m_org%1=1@"),
        QStringLiteral("order by defect.date_doc desc,defect.name"),
    }
        .join(QLatin1Char('\n'));
}

TTMDefectForm::TTMDefectForm(QWidget *Owner)
    : QDialog(Owner)
{
    setObjectName(QStringLiteral("TMDefectForm"));
    setWindowTitle(QStringLiteral("Дефектура"));
    setMinimumWidth(630);
    resize(900, 560);
    Table = new TFbDataSet;
    if (DM) {
        Table->setDatabase(DM->DB);
        Table->setTransaction(DM->trRead);
    }
    Table->setSelectSQL(SelectSQL());
    Table->UpdateTableName = QStringLiteral("DEFECT");
    Table->KeyFields = QStringLiteral("ID");
    Table->ReadOnly = true;
    Table->AfterOpen = [this](TDataSet &) { TableAfterOpen(); };
    DS = new TDataSource(Table);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    ActionOpen = bar->addAction(QStringLiteral("Открыть/обновить"));
    ActionOpen->setToolTip(QStringLiteral("Открыть данные / обновить"));
    ActionPrint = bar->addAction(QStringLiteral("Печать"));
    ActionPrint->setToolTip(QStringLiteral("Печать списка"));
    root->addWidget(bar);

    auto *filters = new QWidget(this);
    auto *fl = new QHBoxLayout(filters);
    fl->setContentsMargins(4, 2, 4, 2);
    fl->addWidget(new QLabel(QStringLiteral("Период с:"), filters));
    EditDateFrom = new TNullableDateEdit(filters);
    EditDateFrom->setToolTip(QStringLiteral("Фильтр по начальной дате"));
    fl->addWidget(EditDateFrom);
    fl->addWidget(new QLabel(QStringLiteral("по:"), filters));
    EditDateTo = new TNullableDateEdit(filters);
    EditDateTo->setToolTip(QStringLiteral("Фильтр по конечной дате"));
    fl->addWidget(EditDateTo);
    PanelOrg = new QWidget(filters);
    auto *ol = new QHBoxLayout(PanelOrg);
    ol->setContentsMargins(0, 0, 0, 0);
    EditOrg = new TComboEdit(PanelOrg);
    EditOrg->SetDirectInput(false);
    EditOrg->setToolTip(QStringLiteral("Фильтр по организации (заказчику)"));
    ol->addWidget(EditOrg);
    fl->addWidget(PanelOrg, 1);
    DBStatusLabel1 = new TDBStatusLabel(filters);
    DBStatusLabel1->setDataSet(Table);
    fl->addWidget(DBStatusLabel1);
    root->addWidget(filters);

    Grid = new TkwDBGrid(this);
    Grid->setObjectName(QStringLiteral("Grid"));
    Grid->setDataSource(DS);
    Grid->ReadOnly = true;
    SetColumns();
    root->addWidget(Grid, 1);

    RepoManager = new TRepoManager(this);
    RepoManager->GroupName = QStringLiteral("Дефектура");
    RepoManager->DataSet = Table;
    RepoManager->OnNeedData = [this, m = RepoManager](QObject *) {
        m->VarList.clear();
        m->SetVar(QStringLiteral("VarDateFrom"), ReportQuotedStr(kw::docs::ReportDate(EditDateFrom)));
        m->SetVar(QStringLiteral("VarDateTo"), ReportQuotedStr(kw::docs::ReportDate(EditDateTo)));
        const QString id = OrgElement->ID();
        m->SetVar(QStringLiteral("VarORG"), ReportQuotedStr(id));
        m->SetVar(QStringLiteral("VarORGNAME"),
                  ReportQuotedStr(id.isEmpty() ? QString() : OrgElement->AsString(QStringLiteral("Name"))));
    };

    auto guarded = [this](void (TTMDefectForm::*Slot)()) {
        return [this, Slot] {
            try {
                (this->*Slot)();
            } catch (const std::exception &e) {
                kw::docs::ShowErrorBox(e);
            }
        };
    };
    connect(ActionOpen, &QAction::triggered, this, guarded(&TTMDefectForm::OpenDoc));
    connect(ActionPrint, &QAction::triggered, this, guarded(&TTMDefectForm::ActionPrintExecute));

    // 1.-3. The subscriber panel, the start date, the picker.
    PanelOrg->setVisible(true);
    if (TMyIniFile *ini = AppIniFile())
        kw::docs::SetDateEditValue(EditDateFrom, ini->ReadDate(kSection, QStringLiteral("datefrom"), 0).value());
    OrgElement = BindElementToComboEdit<TSpravElementSubscriberCl>(EditOrg, QString(), [this](QObject *) {
        if (!Table->Active())
            return;
        try {
            OpenDoc();
        } catch (const std::exception &e) {
            kw::docs::ShowErrorBox(e);
        }
    });
    OrgElement->ShowSubscribers = ssALL;
    OrgElement->ShowOnlyActive = false;
    if (!Owner)
        kw::docs::MakeChildWindow(this);
}

TTMDefectForm::~TTMDefectForm()
{
    try {
        if (TMyIniFile *ini = AppIniFile())
            ini->WriteDate(kSection, QStringLiteral("datefrom"), kw::docs::DateEditValue(EditDateFrom));
    } catch (...) {
    }
    const QList<QWidget *> widgets = findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    qDeleteAll(widgets);
    delete Table;
    delete DS;
}

void TTMDefectForm::SetColumns()
{
    Grid->Columns().Clear();
    for (const ColumnDef &d : kColumns) {
        TkwColumn *c = Grid->Columns().Add();
        c->FieldName = QString::fromLatin1(d.field);
        c->Title.Caption = QString::fromUtf16(d.title);
        if (d.width > 0)
            c->Width = d.width;
        if (d.centred)
            c->Title.Alignment = taCenter;
    }
}

void TTMDefectForm::OpenDoc()
{
    QCoreApplication::processEvents();
    TWaitCursor wait;
    Table->Close();
    Table->setMacro(QStringLiteral("ORG_FIELD"), QStringLiteral("(select name from subscriber where id = defect.id_org)"));
    const qint64 org = OrgElement->GetIDInt();
    if (org != 0)
        Table->setMacro(QStringLiteral("m_org"), QStringLiteral("id_org = :ID_ORG"));
    else
        Table->query().resetMacro(QStringLiteral("m_org"));
    if (!EditDateFrom->IsNull())
        Table->setMacro(QStringLiteral("m_date_from"), QStringLiteral("date_doc>=:p_date_from"));
    else
        Table->query().resetMacro(QStringLiteral("m_date_from"));
    if (!EditDateTo->IsNull())
        Table->setMacro(QStringLiteral("m_date_to"), QStringLiteral("date_doc<=:p_date_to"));
    else
        Table->query().resetMacro(QStringLiteral("m_date_to"));
    if (org != 0)
        Table->setParam(QStringLiteral("ID_ORG"), kw::Variant(org));
    if (!EditDateFrom->IsNull())
        Table->setParam(QStringLiteral("p_date_from"), kw::Variant(TDateTime::fromQDate(EditDateFrom->Date())));
    if (!EditDateTo->IsNull())
        Table->setParam(QStringLiteral("p_date_to"), kw::Variant(TDateTime::fromQDate(EditDateTo->Date())));
    Table->Open();
}

void TTMDefectForm::TableAfterOpen()
{
    if (TField *q = Table->FindField(QStringLiteral("QUANTITY")))
        q->OnGetText = [](const TField &f, const QString &) {
            return f.IsNull() ? QString() : kw::formatFloat(u"#.######", f.AsFloat());
        };
    if (TField *p = Table->FindField(QStringLiteral("PRICE")))
        p->OnGetText = [](const TField &f, const QString &) {
            return f.IsNull() ? QString() : kw::formatFloat(u"#.00", f.AsFloat());
        };
    if (TField *n = Table->FindField(QStringLiteral("NAME_ORG")))
        n->Visible = true;
    Grid->LayoutChanged();
}

void TTMDefectForm::ActionPrintExecute()
{
    RepoManager->Execute(0);
}
