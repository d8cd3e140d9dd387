#include "documents/tmSpravPReqsWHSUnit.h"

#include "app/RepoManagerUnit.h"
#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/kwCursorUnit.h"
#include "core/kwFormSaver.h"
#include "core/kwMessageUnit.h"
#include "core/kwWaitUnit1.h"
#include "documents/DocListsCommon.h"
#include "grids/kwDBGrid.h"
#include "grids/kwDBStatusLabel.h"
#include "platform/fb/SqlText.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/rtl/Format.h"
#include "platform/widgets/ComboEdit.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/NullableDateEdit.h"
#include "refbooks/kwRefComboEditUnit.h"
#include "refbooks/tmSubscriberUnit.h"
#include "refbooks/tmspravUnit.h"

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QString kSection = QStringLiteral("TtmSpravPReqsWHSForm");

// Numbers of both lists: thousands separators and two decimals.
void FormatNumbers(TDataSet *DataSet)
{
    for (int i = 0; i < DataSet->FieldCount(); ++i) {
        TField *f = DataSet->Fields(i);
        if (kw::ds::isNumericType(f->DataType()) && f->DataType() != ftSmallint && f->DataType() != ftInteger &&
            f->DataType() != ftLargeint)
            f->OnGetText = [](const TField &Field, const QString &) {
                return Field.IsNull() ? QString() : kw::formatFloat(u",0.00", Field.AsFloat());
            };
    }
}

// The discount text handler of Field, compared with its twin column.
void BindDiscount(TDataSet *DataSet, const QString &Field, const QString &Twin)
{
    TField *f = DataSet->FindField(Field);
    TField *t = DataSet->FindField(Twin);
    if (!f || !t)
        return;
    f->OnGetText = [t](const TField &Value, const QString &) {
        const QString text = Value.IsNull() ? QString() : kw::formatFloat(u",0.00", Value.AsFloat());
        return DiscountText(Value.AsFloat(), t->AsFloat(), text);
    };
}

}  // namespace

// --- The element -------------------------------------------------------------------------

TSpravElementPReqWHS::TSpravElementPReqWHS(QObject *Owner)
    : TkwRefElement(Owner)
{
}

QString TSpravElementPReqWHS::SQLText() const
{
    return QStringLiteral(
        "select z.id, z.code,subs.id as org_id, subs.name as org_name, z.info, z.date_doc, z.time_doc,\r\n"
        " z.date_storno,\r\n"
        " z.id_org2,(select name from org_tolmar where id = z.id_org2) as org2_name , \r\n"
        " (select count(*) from preq_rows zr where zr.id_preq = z.id) as rows_count,\r\n"
        " (select sum(zr.quantity * coalesce(p.price,p_o.price))  from preq_rows zr left join prices p on "
        "zr.id_prices =p.id  left join prices_old p_o on zr.id_prices=p_o.id where zr.id_preq = z.id) as "
        "PReq_sum,\r\n"
        " (select sum(zr.quantity * zr.price) from preq_rows zr where zr.id_preq = z.id) as PReq_sum_discount,\r\n"
        " z.regdt_used_trade\r\n"
        " from preq z join subscriber subs on z.id_org = subs.id\r\n"
        " order by date_doc, time_doc, subs.name");
}

QString TSpravElementPReqWHS::SQLTextDetail() const
{
    return QStringLiteral(
        "select zr.id, coalesce(t.name,t_old.name) as GOODSname,\r\n"
        " coalesce(p.name,p_old.name,'-')||'/'||coalesce(c.name,c_old.name,'-') as producer_country,\r\n"
        " coalesce(t.isliveneed,t_old.isliveneed) as isliveneed, coalesce(t.isrecepted,t_old.isrecepted) as "
        "isrecepted,\r\n"
        " coalesce(t.maxprocent,t_old.maxprocent) as maxprocent, coalesce(t.nds,t_old.nds) as nds, zr.quantity, "
        "zr.price as PRICE_DISCOUNT,\r\n"
        " coalesce(pr.price,pr_old.price) as price,\r\n"
        " zr.quantity * zr.price as Row_sum_discount,\r\n"
        " zr.quantity * coalesce(pr.price,pr_old.price) as Row_sum,\r\n"
        " coalesce(pr.price_first,pr_old.price_first)  as price_first\r\n"
        " from preq_rows zr\r\n"
        " inner join preq z on zr.id_preq = z.id\r\n"
        " left join prices pr on zr.id_prices = pr.id\r\n"
        " left join GOODS t on pr.id_GOODS = t.id\r\n"
        " left join producer p on pr.id_producer = p.id\r\n"
        " left join country c on c.id = p.id_country\r\n"
        " left join prices_old pr_old on zr.id_prices = pr_old.id\r\n"
        " left join GOODS t_old on pr_old.id_GOODS = t_old.id\r\n"
        " left join producer p_old on pr_old.id_producer = p_old.id\r\n"
        " left join country c_old on c_old.id = p_old.id_country\r\n"
        " where z.id = :id");
}

TkwFormClass TSpravElementPReqWHS::GetSelectFormClass() const
{
    return kwFormClass<TtmSpravPReqsWHSForm>();
}

QString DiscountText(double Value, double Twin, const QString &ValueText)
{
    if (Twin == 0 || std::fabs(Value - Twin) <= 0.00001)
        return QString();
    const double percent = (Value - Twin) / Twin * 100;
    return ValueText + QStringLiteral(" (") + kw::floatToStrF(percent, kw::FloatFormat::General, 2, 0) +
           QStringLiteral("%)");
}

// --- The window ----------------------------------------------------------------------------

TtmSpravPReqsWHSForm::TtmSpravPReqsWHSForm(QObject *Owner)
    : QDialog(nullptr), FOwner(Owner), FIsDialog(kw::docs::IsPickOwner(Owner))
{
    if (auto *w = qobject_cast<QWidget *>(Owner))
        setParent(w, windowFlags() | Qt::Window);
    else if (FIsDialog)
        if (QWidget *caller = OwnerWindow(Owner->parent()))
            setParent(caller, windowFlags());
    setObjectName(QStringLiteral("tmSpravPReqsWHSForm"));
    setWindowTitle(QStringLiteral("Заявки"));
    setMinimumSize(630, 300);
    resize(960, 620);
    // 1. The element, the settings, the dates and the subscriber picker.
    Element = new TSpravElementPReqWHS(this);
    CreateComponents();
    CreateActions();
    ReadSettings();
    const QDate today = (TDM::Today ? TDM::Today().datePart() : TDateTime::today()).toQDate();
    EditDateFrom->SetDate(today.addDays(-1));
    EditDateTo->SetDate(today);
    OrgElement = BindElementToComboEdit<TSpravElementSubscriberCl>(EditOrg);
    OrgElement->ShowSubscribers = ssALL;
    OrgElement->ShowOnlyActive = false;
    // 2. The named conditions of the headers.
    DefineConditions();
    // 3. The use of the window.
    PanelSelect->setVisible(FIsDialog);
    ActionSelect->setVisible(FIsDialog);
    ActionSelect->setEnabled(FIsDialog);
    // 4. The placement and the list.
    if (!FIsDialog)
        kw::docs::MakeChildWindow(this);
    else
        RestoreFormPosition(this, false, true, QString(), true, false);
    try {
        OpenDoc();
    } catch (const std::exception &e) {
        kw::docs::ShowErrorBox(e);
    }
}

TtmSpravPReqsWHSForm::~TtmSpravPReqsWHSForm()
{
    try {
        WriteSettings();
        if (FIsDialog)
            SaveFormPosition(this);
    } catch (...) {
    }
    // The grids and labels watch the datasets: they go first.
    const QList<QWidget *> widgets = findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    qDeleteAll(widgets);
    delete TableDetail;
    delete TablePReqs;
    delete dsPReqs;
    delete dsDetail;
}

void TtmSpravPReqsWHSForm::setVisible(bool visible)
{
    SetVisibleWithMdiFrame(this, visible);
}

void TtmSpravPReqsWHSForm::CreateComponents()
{
    TablePReqs = new TFbDataSet;
    TableDetail = new TFbDataSet;
    if (DM) {
        TablePReqs->setDatabase(DM->DB);
        TablePReqs->setTransaction(DM->trRead);
        TableDetail->setDatabase(DM->DB);
        TableDetail->setTransaction(DM->trRead);
    }
    TablePReqs->FetchBlock = 1 << 30;  // all records fetched
    dsPReqs = new TDataSource(TablePReqs);
    dsDetail = new TDataSource(TableDetail);
    TablePReqs->AfterOpen = [this](TDataSet &) { HeadersAfterOpen(); };
    TablePReqs->AfterScroll = [this](TDataSet &) { HeadersAfterScroll(); };
    TableDetail->BeforeOpen = [this](TDataSet &) {
        TableDetail->setParam(QStringLiteral("id"), kw::Variant(CurrentID()));
    };
    TableDetail->AfterOpen = [this](TDataSet &) { RowsAfterOpen(); };

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto *bar = new QWidget(this);
    auto *barLay = new QHBoxLayout(bar);
    barLay->setContentsMargins(2, 2, 2, 2);
    ToolBar1 = new QToolBar(bar);
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextOnly);
    barLay->addWidget(ToolBar1, 1);
    DBStatusLabel1 = new TDBStatusLabel(bar);
    DBStatusLabel1->setDataSet(TablePReqs);
    barLay->addWidget(DBStatusLabel1);
    root->addWidget(bar);

    Splitter1 = new QSplitter(Qt::Vertical, this);
    root->addWidget(Splitter1, 1);
    PanelTop = new QWidget(Splitter1);
    auto *topLay = new QHBoxLayout(PanelTop);
    topLay->setContentsMargins(0, 0, 0, 0);
    GridPReqs = new TkwDBGrid(PanelTop);
    GridPReqs->setObjectName(QStringLiteral("GridPReqs"));
    GridPReqs->setDataSource(dsPReqs);
    GridPReqs->ReadOnly = true;
    topLay->addWidget(GridPReqs, 1);

    auto *filters = new QWidget(PanelTop);
    auto *fl = new QGridLayout(filters);
    fl->setContentsMargins(4, 4, 4, 4);
    int row = 0;
    auto *labDates = new QLabel(QStringLiteral("Даты от:"), filters);
    labDates->setToolTip(QStringLiteral("Фильтры по датам оформления заявок"));
    EditDateFrom = new TNullableDateEdit(filters);
    EditDateFrom->setToolTip(QStringLiteral("Фильтр по начальной дате диапазона"));
    fl->addWidget(labDates, row, 0);
    fl->addWidget(EditDateFrom, row++, 1);
    fl->addWidget(new QLabel(QStringLiteral("до:"), filters), row, 0);
    EditDateTo = new TNullableDateEdit(filters);
    EditDateTo->setToolTip(QStringLiteral("Фильтр по конечной дате диапазона"));
    fl->addWidget(EditDateTo, row++, 1);
    auto *labStorno = new QLabel(QStringLiteral("Сторно:"), filters);
    ComboStorno = new QComboBox(filters);
    ComboStorno->setToolTip(QStringLiteral("Фильтрация по дате сторно"));
    ComboStorno->addItems({QStringLiteral("Все заявки"), QStringLiteral("Только активные"),
                           QStringLiteral("Отсторнированные")});
    fl->addWidget(labStorno, row, 0);
    fl->addWidget(ComboStorno, row++, 1);
    auto *labUsed = new QLabel(QStringLiteral("Обработка:"), filters);
    ComboUsedTrade = new QComboBox(filters);
    ComboUsedTrade->setToolTip(QStringLiteral("Фильтрация заявок по признаку их обработки и импорта"));
    ComboUsedTrade->addItems(
        {QStringLiteral("Все заявки"), QStringLiteral("НЕ обработанные"), QStringLiteral("Обработанные")});
    fl->addWidget(labUsed, row, 0);
    fl->addWidget(ComboUsedTrade, row++, 1);
    fl->addWidget(new QLabel(QStringLiteral("Организация:"), filters), row, 0);
    EditOrg = new TComboEdit(filters);
    EditOrg->SetDirectInput(false);
    fl->addWidget(EditOrg, row++, 1);
    fl->addWidget(new QLabel(QStringLiteral("Сортировка:"), filters), row, 0);
    ComboSort = new QComboBox(filters);
    ComboSort->addItems({QStringLiteral("Без сортировки"), QStringLiteral("Товар,Производитель,Цена")});
    fl->addWidget(ComboSort, row++, 1);
    fl->setRowStretch(row, 1);
    topLay->addWidget(filters);

    GridDetail = new TkwDBGrid(Splitter1);
    GridDetail->setObjectName(QStringLiteral("GridDetail"));
    GridDetail->setDataSource(dsDetail);
    GridDetail->ReadOnly = true;
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);

    PanelSelect = new QWidget(this);
    auto *sel = new QHBoxLayout(PanelSelect);
    sel->addStretch(1);
    BtnSelect = new QPushButton(QStringLiteral("Выбор"), PanelSelect);
    BtnNoVibor = new QPushButton(QStringLiteral("Без выбора"), PanelSelect);
    BtnCancel = new QPushButton(QStringLiteral("Закрыть"), PanelSelect);
    sel->addWidget(BtnSelect);
    sel->addWidget(BtnNoVibor);
    sel->addWidget(BtnCancel);
    root->addWidget(PanelSelect);

    RepoList = new TRepoManager(this);
    RepoList->GroupName = QStringLiteral("Заявки");
    RepoList->DataSet = TablePReqs;
    RepoList->SubDataSet = TableDetail;
    RepoList->VarDescriptions = {
        QStringLiteral("VarSort=Сортировка"),
        QStringLiteral("VarFilterUSEDTRADE=Фильтр по факту обработки"),
        QStringLiteral("VarFilterORG=Фильтр организаций - код"),
        QStringLiteral("VarFilterORGNAME=Фильтр организаций - наименование"),
        QStringLiteral("VarFilterDateFrom=Фильтр по нач.дате"),
        QStringLiteral("VarFilterDateTo=Фильтр по кон.дате"),
        QStringLiteral("VarFilterStorno=Фильтр сторно"),
    };
    RepoList->OnNeedData = [this, m = RepoList](QObject *) { FillListVars(m); };
    RepoOne = new TRepoManager(this);
    RepoOne->GroupName = QStringLiteral("Заявка");
    RepoOne->DataSet = TableDetail;
    RepoOne->OnNeedData = [this, m = RepoOne](QObject *) {
        m->VarList.clear();
        kw::docs::SetRowReportVars(m, TablePReqs);
    };
}

void TtmSpravPReqsWHSForm::CreateActions()
{
    auto act = [this](const QString &Caption, const QString &Hint, void (TtmSpravPReqsWHSForm::*Slot)()) {
        auto *a = new QAction(Caption, this);
        a->setToolTip(Hint.isEmpty() ? Caption : Hint);
        a->setStatusTip(Hint);
        connect(a, &QAction::triggered, this, [this, Slot] {
            try {
                (this->*Slot)();
            } catch (const std::exception &e) {
                kw::docs::ShowErrorBox(e);
            }
        });
        return a;
    };
    ActionOpen = act(QStringLiteral("Открыть список"), QString(), &TtmSpravPReqsWHSForm::OpenDoc);
    ActionUsedTrade = act(QStringLiteral("Пометка об обработке"),
                          QStringLiteral("Установить/снять пометку об обработке"),
                          &TtmSpravPReqsWHSForm::ActionUsedTradeExecute);
    ActionUsedTrade->setEnabled(false);
    ActionSyncAll = act(QStringLiteral("Экспорт непринятых заявок"), QString(),
                        &TtmSpravPReqsWHSForm::ActionSyncAllExecute);
    ActionSyncOne =
        act(QStringLiteral("Экспорт одной заявки"), QString(), &TtmSpravPReqsWHSForm::ActionSyncOneExecute);
    ActionPrint = act(QStringLiteral("Печать"), QStringLiteral("Печать списка"), &TtmSpravPReqsWHSForm::ActionPrintExecute);
    ActionPrintOne =
        act(QStringLiteral("Печать одной заявки"), QString(), &TtmSpravPReqsWHSForm::ActionPrintOneExecute);
    ActionSelect = act(QStringLiteral("Выбор"), QString(), &TtmSpravPReqsWHSForm::ActionSelectExecute);

    ToolBar1->addAction(ActionOpen);
    ToolBar1->addAction(ActionUsedTrade);
    ToolBar1->addAction(ActionSyncAll);
    ButtonPrint = new QToolButton(ToolBar1);
    ButtonPrint->setText(QStringLiteral("Печать"));
    ButtonPrint->setToolTip(QStringLiteral("Печать"));
    ButtonPrint->setPopupMode(QToolButton::MenuButtonPopup);
    auto *printMenu = new QMenu(ButtonPrint);
    printMenu->addAction(ActionPrint);
    printMenu->addAction(ActionPrintOne);
    ButtonPrint->setMenu(printMenu);
    connect(ButtonPrint, &QToolButton::clicked, ActionPrint, &QAction::trigger);
    ToolBar1->addWidget(ButtonPrint);

    PopupPReqs = new QMenu(this);
    PopupPReqs->addAction(ActionUsedTrade);
    PopupPReqs->addAction(ActionSelect);
    PopupPReqs->setDefaultAction(ActionSelect);
    PopupPReqs->addAction(ActionSyncOne);
    PopupPReqs->addAction(ActionPrintOne);
    GridPReqs->setPopupMenu(PopupPReqs);
    GridPReqs->OnDblClick = [this](QObject *) {
        if (FIsDialog)
            ActionSelect->trigger();
    };
    GridPReqs->OnGetCellParams = [this](QObject *, TField *, TkwFont &AFont, TColor &, bool Highlight) {
        if (Highlight || !TablePReqs->Active() || TablePReqs->IsEmpty())
            return;
        TField *f = TablePReqs->FindField(QStringLiteral("REGDT_USED_TRADE"));
        if (f && f->IsNull() && AppIniFile())
            AFont.Color = AppIniFile()->ColorNotUse();
    };

    connect(BtnSelect, &QPushButton::clicked, ActionSelect, &QAction::trigger);
    connect(BtnNoVibor, &QPushButton::clicked, this, [this] { ActionNoViborExecute(); });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });

    // Changes that reopen.
    connect(ComboSort, &QComboBox::currentIndexChanged, this, [this] {
        if (TableDetail->Active())
            try {
                OpenDoc();
            } catch (const std::exception &e) {
                kw::docs::ShowErrorBox(e);
            }
    });
    auto reopenIfOpen = [this] {
        if (TablePReqs->Active())
            try {
                OpenDoc();
            } catch (const std::exception &e) {
                kw::docs::ShowErrorBox(e);
            }
    };
    connect(ComboUsedTrade, &QComboBox::currentIndexChanged, this, reopenIfOpen);
    connect(ComboStorno, &QComboBox::currentIndexChanged, this, reopenIfOpen);
}

void TtmSpravPReqsWHSForm::DefineConditions()
{
    TFbConditions &c = TablePReqs->Conditions();
    c.AddLine(QStringLiteral("All=1=1 /*Все заявки*/"));
    c.AddLine(QStringLiteral("UsedTrade=z.regdt_used_trade is null /*Заявки, еще не обработанные*/"));
    c.AddLine(QStringLiteral("NotUsedTrade=z.regdt_used_trade is not null /*Заявки, обработанные*/"));
    c.AddLine(QStringLiteral("Org=z.id_org = :org"));
    c.AddLine(QStringLiteral("DateFrom=z.date_doc >= :p_date_from"));
    c.AddLine(QStringLiteral("DateTo=z.date_doc <=:p_date_to"));
    c.AddLine(QStringLiteral("Storno=z.date_storno is not null"));
    c.AddLine(QStringLiteral("NotStorno=z.date_storno is null"));
}

void TtmSpravPReqsWHSForm::ReadSettings()
{
    TMyIniFile *ini = AppIniFile();
    if (!ini)
        return;
    auto index = [](QComboBox *Box, int Value) {
        Box->blockSignals(true);
        Box->setCurrentIndex(Value >= 0 && Value < Box->count() ? Value : 0);
        Box->blockSignals(false);
    };
    index(ComboSort, ini->ReadInteger(kSection, QStringLiteral("Sort"), 0));
    index(ComboUsedTrade, ini->ReadInteger(kSection, QStringLiteral("filterusedtrade"), 0));
    index(ComboStorno, ini->ReadInteger(kSection, QStringLiteral("Storno"), 0));
    // The top panel keeps its height; at least 30 pixels of it stay.
    const int top = ini->ReadSplitter(kSection, QStringLiteral("splitter1"), FDesignTopHeight, 30, 0);
    Splitter1->setSizes({top, std::max(100, 600 - top)});
}

void TtmSpravPReqsWHSForm::WriteSettings()
{
    TMyIniFile *ini = AppIniFile();
    if (!ini)
        return;
    ini->WriteInteger(kSection, QStringLiteral("Sort"), ComboSort->currentIndex());
    ini->WriteInteger(kSection, QStringLiteral("filterusedtrade"), ComboUsedTrade->currentIndex());
    ini->WriteInteger(kSection, QStringLiteral("Storno"), ComboStorno->currentIndex());
    const QList<int> sizes = Splitter1->sizes();
    if (!sizes.isEmpty() && sizes.first() > 0)
        ini->WriteInteger(kSection, QStringLiteral("splitter1"), sizes.first());
}

qint64 TtmSpravPReqsWHSForm::CurrentID() const
{
    if (!TablePReqs->Active() || TablePReqs->IsEmpty())
        return 0;
    return TablePReqs->FieldByName(QStringLiteral("ID")).AsLargeInt();
}

void TtmSpravPReqsWHSForm::OpenDoc()
{
    TMyWait wait(QStringLiteral("Идет просмотр"));
    const qint64 remembered = CurrentID();
    TableDetail->Close();
    TablePReqs->Close();
    TablePReqs->setSelectSQL(Element->SQLText());
    QString rows = Element->SQLTextDetail();
    if (ComboSort->currentIndex() > 0)
        rows = kw::fb::sql::setOrderClause(rows, QStringLiteral("GOODSname, producer_country, price"));
    TableDetail->setSelectSQL(rows);

    TFbConditions &c = TablePReqs->Conditions();
    c.CancelApply();
    c.DisableAll();
    const int used = ComboUsedTrade->currentIndex();
    if (used >= 0 && used <= 2)
        c.SetEnabled(used, true);
    const qint64 org = OrgElement ? OrgElement->GetIDInt() : 0;
    if (org != 0)
        c.SetEnabled(QStringLiteral("Org"), true);
    if (!EditDateFrom->IsNull())
        c.SetEnabled(QStringLiteral("DateFrom"), true);
    if (!EditDateTo->IsNull())
        c.SetEnabled(QStringLiteral("DateTo"), true);
    if (ComboStorno->currentIndex() == 1)
        c.SetEnabled(QStringLiteral("NotStorno"), true);
    else if (ComboStorno->currentIndex() == 2)
        c.SetEnabled(QStringLiteral("Storno"), true);
    c.Apply();
    if (org != 0)
        TablePReqs->setParam(QStringLiteral("org"), kw::Variant(org));
    if (!EditDateFrom->IsNull())
        TablePReqs->setParam(QStringLiteral("p_date_from"),
                             kw::Variant(TDateTime::fromQDate(EditDateFrom->Date())));
    if (!EditDateTo->IsNull())
        TablePReqs->setParam(QStringLiteral("p_date_to"), kw::Variant(TDateTime::fromQDate(EditDateTo->Date())));

    TablePReqs->UpdateTableName = QStringLiteral("PREQ");
    TablePReqs->KeyFields = QStringLiteral("ID");
    TableDetail->UpdateTableName = QStringLiteral("PREQ_ROWS");
    TableDetail->KeyFields = QStringLiteral("ID");
    OpenHeaders();
    OpenRows();
    if (remembered != 0)
        TablePReqs->Locate(QStringLiteral("ID"), kw::Variant(remembered));
    UpdateMarkAction();
}

void TtmSpravPReqsWHSForm::OpenHeaders()
{
    TablePReqs->Open();
}

void TtmSpravPReqsWHSForm::OpenRows()
{
    TableDetail->Close();
    TableDetail->Open();
}

void TtmSpravPReqsWHSForm::HeadersAfterOpen()
{
    kw::docs::SetDisplayLabels(
        TablePReqs, {QStringLiteral("ID=Код"), QStringLiteral("CODE=Номер"), QStringLiteral("ORG_ID=Код орг."),
                     QStringLiteral("ORG_NAME=Организация"), QStringLiteral("INFO=Примечание"),
                     QStringLiteral("DATE_DOC=Дата"), QStringLiteral("TIME_DOC=Время"),
                     QStringLiteral("DATE_STORNO=Дата сторно"), QStringLiteral("ID_ORG2=Код сети"),
                     QStringLiteral("ORG2_NAME=Сеть"), QStringLiteral("ROWS_COUNT=Строк"),
                     QStringLiteral("PREQ_SUM=Сумма по прайсу"), QStringLiteral("PREQ_SUM_DISCOUNT=Сумма заказа"),
                     QStringLiteral("REGDT_USED_TRADE=Обработана")});
    FormatNumbers(TablePReqs);
    BindDiscount(TablePReqs, QStringLiteral("PREQ_SUM_DISCOUNT"), QStringLiteral("PREQ_SUM"));
    if (TField *info = TablePReqs->FindField(QStringLiteral("INFO")))
        info->OnGetText = [](const TField &f, const QString &) { return f.AsString(); };
    for (int i = 0; i < GridPReqs->Columns().Count(); ++i) {
        TkwColumn *col = GridPReqs->Columns()[i];
        if (col->FieldName.compare(QStringLiteral("usr_name"), Qt::CaseInsensitive) == 0 ||
            col->FieldName.compare(QStringLiteral("can_use_text"), Qt::CaseInsensitive) == 0)
            col->Visible = false;
    }
}

void TtmSpravPReqsWHSForm::HeadersAfterScroll()
{
    if (TableDetail->Active())
        OpenRows();
    UpdateMarkAction();
}

void TtmSpravPReqsWHSForm::RowsAfterOpen()
{
    kw::docs::SetDisplayLabels(
        TableDetail, {QStringLiteral("ID=Код"), QStringLiteral("GOODSNAME=Товар"),
                      QStringLiteral("PRODUCER_COUNTRY=Производитель/страна"), QStringLiteral("ISLIVENEED=ЖНВЛС"),
                      QStringLiteral("ISRECEPTED=Рецепт"), QStringLiteral("MAXPROCENT=Макс. наценка"),
                      QStringLiteral("NDS=НДС"), QStringLiteral("QUANTITY=Кол-во"),
                      QStringLiteral("PRICE_DISCOUNT=Цена заказа"), QStringLiteral("PRICE=Цена по прайсу"),
                      QStringLiteral("ROW_SUM_DISCOUNT=Сумма заказа"), QStringLiteral("ROW_SUM=Сумма по прайсу"),
                      QStringLiteral("PRICE_FIRST=Цена изготовителя")});
    FormatNumbers(TableDetail);
    BindDiscount(TableDetail, QStringLiteral("PRICE_DISCOUNT"), QStringLiteral("PRICE"));
    BindDiscount(TableDetail, QStringLiteral("ROW_SUM_DISCOUNT"), QStringLiteral("ROW_SUM"));
    if (TField *q = TableDetail->FindField(QStringLiteral("QUANTITY")))
        q->OnGetText = [](const TField &f, const QString &) {
            return f.IsNull() ? QString() : kw::formatFloat(u"0", f.AsFloat());
        };
}

void TtmSpravPReqsWHSForm::UpdateMarkAction()
{
    ActionUsedTrade->setEnabled(CurrentID() != 0);
}

void TtmSpravPReqsWHSForm::ActionUsedTradeExecute()
{
    const qint64 id = CurrentID();
    if (id == 0)
        return;
    const QString key = QString::number(id);
    if (!Element->IsValidID(key)) {
        // Deleted meanwhile: the list shows what is there now.
        kwMessageWarning(QStringLiteral("Заявка не найдена: она удалена. Список будет обновлён."));
        Open();
        return;
    }
    Element->SetID(key);
    if (Element->AsDouble(QStringLiteral("REGDT_USED_TRADE")) != 0)
        Element->SetValue(QStringLiteral("REGDT_USED_TRADE"), kw::Variant::null());
    else {
        const TDateTime today = TDM::Today ? TDM::Today().datePart() : TDateTime::today();
        Element->SetValue(QStringLiteral("REGDT_USED_TRADE"), kw::Variant(today));
    }
    Element->Update();  // reopens the headers through Open
}

void TtmSpravPReqsWHSForm::ActionSyncAllExecute()
{
    kw::docs::HandOverRequests(0);
}

void TtmSpravPReqsWHSForm::ActionSyncOneExecute()
{
    const qint64 id = CurrentID();
    if (id == 0) {
        kwMessageWarning(QStringLiteral("Таблица пуста!"), QStringLiteral("!"));
        return;
    }
    kw::docs::HandOverRequests(id);
}

void TtmSpravPReqsWHSForm::FillListVars(TRepoManager *Manager)
{
    Manager->VarList.clear();
    Manager->SetVar(QStringLiteral("VarSort"), ReportQuotedStr(ComboSort->currentText()));
    Manager->SetVar(QStringLiteral("VarFilterUSEDTRADE"),
                    ReportQuotedStr(QString::number(ComboUsedTrade->currentIndex())));
    Manager->SetVar(QStringLiteral("VarFilterORG"), ReportQuotedStr(OrgElement ? OrgElement->ID() : QString()));
    Manager->SetVar(QStringLiteral("VarFilterORGNAME"), ReportQuotedStr(EditOrg->text()));
    Manager->SetVar(QStringLiteral("VarFilterDateFrom"), ReportQuotedStr(kw::docs::ReportDate(EditDateFrom)));
    Manager->SetVar(QStringLiteral("VarFilterDateTo"), ReportQuotedStr(kw::docs::ReportDate(EditDateTo)));
    Manager->SetVar(QStringLiteral("VarFilterStorno"), ReportQuotedStr(QString::number(ComboStorno->currentIndex())));
}

void TtmSpravPReqsWHSForm::ActionPrintExecute()
{
    RepoList->Execute(0);
}

void TtmSpravPReqsWHSForm::ActionPrintOneExecute()
{
    RepoOne->Execute(0);
}

void TtmSpravPReqsWHSForm::ActionSelectExecute()
{
    if (!FIsDialog)
        return;
    const qint64 id = CurrentID();
    if (id == 0) {
        Element->SetID(QString());
        return;
    }
    Element->DisableControls();
    Element->SetID(QString::number(id));
    Element->EnableControls();
    Element->SetMultiSelectIDCount(1);
    Element->SetMultiSelectID(QString::number(id), 0);
    done(mrOk);
}

void TtmSpravPReqsWHSForm::ActionNoViborExecute()
{
    done(mrIgnore);
}

// --- Interfaces ----------------------------------------------------------------------------

QString TtmSpravPReqsWHSForm::GetID()
{
    return Element->ID();
}

void TtmSpravPReqsWHSForm::SetID(const QString &Value)
{
    Element->SetID(Value);
}

qint64 TtmSpravPReqsWHSForm::GetIDInt()
{
    return Element->GetIDInt();
}

void TtmSpravPReqsWHSForm::SetIDInt(qint64 Value)
{
    Element->SetIDInt(Value);
}

void TtmSpravPReqsWHSForm::Open()
{
    const qint64 remembered = CurrentID();
    TableDetail->Close();
    TablePReqs->Close();
    OpenHeaders();
    OpenRows();
    if (remembered != 0)
        TablePReqs->Locate(QStringLiteral("ID"), kw::Variant(remembered));
    UpdateMarkAction();
}

bool TtmSpravPReqsWHSForm::FindRec(const QString &ID)
{
    if (!TablePReqs->Active() || NormalizeRefID(ID).isEmpty())
        return false;
    return TablePReqs->Locate(QStringLiteral("ID"), kw::Variant(NormalizeRefID(ID).toLongLong()));
}

QString TtmSpravPReqsWHSForm::GetElementClassName()
{
    return Element->ClassName();
}

QString TtmSpravPReqsWHSForm::GetMultiSelectID(qint64 Index)
{
    return Index == 0 ? Element->ID() : QString();
}

QString TtmSpravPReqsWHSForm::GetIDDetail()
{
    return Element->IDDetail();
}

void TtmSpravPReqsWHSForm::SetIDDetail(const QString &Value)
{
    Element->SetIDDetail(Value);
}

qint64 TtmSpravPReqsWHSForm::GetIDIntDetail()
{
    return Element->GetIDIntDetail();
}

void TtmSpravPReqsWHSForm::SetIDIntDetail(qint64 Value)
{
    Element->SetIDIntDetail(Value);
}

void TtmSpravPReqsWHSForm::OpenDetail()
{
    if (TableDetail->Active())
        TableDetail->Refresh();
}

bool TtmSpravPReqsWHSForm::FindRecDetail(const QString &ID)
{
    if (!TableDetail->Active() || NormalizeRefID(ID).isEmpty())
        return false;
    return TableDetail->Locate(QStringLiteral("ID"), kw::Variant(NormalizeRefID(ID).toLongLong()));
}
