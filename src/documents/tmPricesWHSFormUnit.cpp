#include "documents/tmPricesWHSFormUnit.h"

#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/ToolbarHelperUnit.h"
#include "core/kwConfirmUnit.h"
#include "core/kwMessageUnit.h"
#include "core/kwWaitUnit1.h"
#include "documents/DocListsCommon.h"
#include "documents/tmPricesWHSUnit.h"
#include "grids/kwDBGrid.h"
#include "grids/kwDBStatusLabel.h"
#include "platform/fb/SqlText.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/rtl/Format.h"
#include "refbooks/kwRefText.h"
#include "refbooks/tmspravUnit.h"

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

using kw::Variant;
using kw::refbooks::text;

std::function<void(qint64 IDPrice)> TPricesWHSHooks::LoadFromDialog;

namespace {

const QString kSection = QStringLiteral("TtmPricesWHSForm");

QString headersOrder() { return QStringLiteral("a.id_client nulls first,a.id_prices_groups nulls first"); }

qint64 idOf(TFbDataSet *ds)
{
    if (!ds->Active() || ds->IsEmpty())
        return 0;
    TField *f = ds->FindField(QStringLiteral("ID"));
    return f && !f->IsNull() ? f->AsLargeInt() : 0;
}

QString asIDText(qint64 v) { return v == 0 ? QString() : QString::number(v); }

qint64 idNumber(const QString &ID)
{
    bool ok = false;
    const qint64 v = ID.trimmed().toLongLong(&ok);
    return ok ? v : 0;
}

void numberFormat(TDataSet *ds, const QString &name, const char16_t *format)
{
    if (TField *f = ds->FindField(name))
        f->OnGetText = [format](const TField &field, const QString &) {
            return field.IsNull() ? QString() : kw::formatFloat(format, field.AsFloat());
        };
}

}  // namespace

TtmPricesWHSForm::TtmPricesWHSForm(QObject *Owner)
    : QDialog(nullptr)
{
    if (auto *w = qobject_cast<QWidget *>(Owner))
        setParent(w, windowFlags() | Qt::Window);
    setObjectName(QStringLiteral("tmPricesWHSForm"));
    setWindowTitle(text(u"Прайс-листы"));
    setMinimumSize(600, 320);
    resize(1280, 720);
    Element = new TspravElementPriceWHS(this);
    CreateComponents();
    CreateActions();
    ReadSettings();
    UpdateActions();
    kw::docs::MakeChildWindow(this);
}

TtmPricesWHSForm::~TtmPricesWHSForm()
{
    try {
        WriteSettings();
    } catch (...) {
        // A settings file that cannot be written keeps the old values.
    }
    TableHeaders->AfterScroll = nullptr;
    TableHeaders->AfterOpen = nullptr;
    TableDetail->AfterOpen = nullptr;
    // The grids and the label watch the datasets: they go first.
    const QList<QWidget *> widgets = findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    qDeleteAll(widgets);
    delete dsDetail;
    delete dsHeaders;
    delete TableDetail;
    delete TableHeaders;
}

void TtmPricesWHSForm::setVisible(bool visible) { SetVisibleWithMdiFrame(this, visible); }

void TtmPricesWHSForm::CreateComponents()
{
    TableHeaders = new TFbDataSet(DM ? DM->DB : nullptr, DM ? DM->trRead : nullptr);
    TableHeaders->Name = QStringLiteral("TableHeaders");
    TableHeaders->FetchBlock = 1 << 30;  // every header at once
    TableDetail = new TFbDataSet(DM ? DM->DB : nullptr, DM ? DM->trRead : nullptr);
    TableDetail->Name = QStringLiteral("TableDetail");
    dsHeaders = new TDataSource(TableHeaders);
    dsDetail = new TDataSource(TableDetail);
    TableHeaders->AfterOpen = [this](TDataSet &) { HeadersAfterOpen(); };
    TableHeaders->AfterScroll = [this](TDataSet &) { HeadersAfterScroll(); };
    TableDetail->AfterOpen = [this](TDataSet &) { RowsAfterOpen(); };

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("PanelToolbar"));
    auto *barLay = new QHBoxLayout(bar);
    barLay->setContentsMargins(2, 2, 2, 2);
    ToolBar1 = new QToolBar(bar);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextOnly);
    barLay->addWidget(ToolBar1, 1);
    DBStatusLabel1 = new TDBStatusLabel(bar);
    DBStatusLabel1->setObjectName(QStringLiteral("DBStatusLabel1"));
    DBStatusLabel1->setDataSet(TableDetail);
    barLay->addWidget(DBStatusLabel1);
    root->addWidget(bar);

    Splitter1 = new QSplitter(Qt::Vertical, this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setChildrenCollapsible(false);
    root->addWidget(Splitter1, 1);
    PanelTop = new QWidget(Splitter1);
    PanelTop->setObjectName(QStringLiteral("PanelTop"));
    PanelTop->setMinimumHeight(60);
    auto *topLay = new QHBoxLayout(PanelTop);
    topLay->setContentsMargins(0, 0, 0, 0);
    GridR = new TkwDBGrid(PanelTop);
    GridR->setObjectName(QStringLiteral("GridR"));
    GridR->ReadOnly = true;
    AddPriceHeaderColumns(GridR);
    GridR->setDataSource(dsHeaders);
    topLay->addWidget(GridR, 1);

    auto *filters = new QWidget(PanelTop);
    filters->setObjectName(QStringLiteral("PanelFilters"));
    auto *fl = new QGridLayout(filters);
    fl->setContentsMargins(4, 4, 4, 4);
    auto combo = [filters](const char *name, const QStringList &items) {
        auto *c = new QComboBox(filters);
        c->setObjectName(QString::fromLatin1(name));
        c->addItems(items);
        c->setCurrentIndex(0);
        return c;
    };
    auto caption = [filters](const QString &t) {
        return new QLabel(QString(t).remove(QLatin1Char('\r')), filters);
    };
    ComboSort = combo("ComboSort", {text(u"Без сортировки"), text(u"Товар,Производитель,Цена")});
    ComboCanUse =
        combo("ComboCanUse", {text(u"Все прайс-листы"), text(u"Доступные"), text(u"Предварительная обработка")});
    ComboDetail = combo("ComboDetail", {text(u"Только выбранный прайс"), text(u"Все прайс-листы")});
    ComboActual = combo("ComboActual", {text(u"Только активные строки"), text(u"Все строки")});
    QLabel *labCanUse = caption(text(u"Готовность:"));
    const QString canUseHint = text(u"Фильтрация прайсов, котовых к отправке клиентам");
    labCanUse->setToolTip(canUseHint);
    ComboCanUse->setToolTip(canUseHint);
    QLabel *labDetail = caption(text(u"Фильтр по \r\nсоставу:"));
    const QString detailHint = text(u"Фильтрация детализации \r\nпо заголовкам").remove(QLatin1Char('\r'));
    labDetail->setToolTip(detailHint);
    ComboDetail->setToolTip(detailHint);
    QLabel *labActual = caption(text(u"Фильтр по \r\nактуальности:"));
    const QString actualHint = text(u"Фильтрация по актуальности строк цен");
    labActual->setToolTip(actualHint);
    ComboActual->setToolTip(actualHint);
    int row = 0;
    for (const auto &[label, box] : {std::pair<QLabel *, QComboBox *>{caption(text(u"Сортировка:")), ComboSort},
                                     {labCanUse, ComboCanUse},
                                     {labDetail, ComboDetail},
                                     {labActual, ComboActual}}) {
        fl->addWidget(label, row, 0);
        fl->addWidget(box, row++, 1);
    }
    fl->setRowStretch(row, 1);
    topLay->addWidget(filters);

    GridDetail2 = new TkwDBGrid(Splitter1);
    GridDetail2->setObjectName(QStringLiteral("GridDetail2"));
    GridDetail2->ReadOnly = true;
    AddPriceRowColumns(GridDetail2);
    GridDetail2->setDataSource(dsDetail);
    Splitter1->addWidget(PanelTop);
    Splitter1->addWidget(GridDetail2);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
}

void TtmPricesWHSForm::Run(void (TtmPricesWHSForm::*Command)())
{
    try {
        (this->*Command)();
    } catch (const std::exception &e) {
        kw::docs::ShowErrorBox(e);
    }
}

void TtmPricesWHSForm::CreateActions()
{
    auto act = [this](const QString &Caption, const QString &Hint, void (TtmPricesWHSForm::*Command)()) {
        auto *a = new QAction(Caption, this);
        a->setToolTip(Hint.isEmpty() ? Caption : Hint);
        a->setStatusTip(Hint);
        connect(a, &QAction::triggered, this, [this, Command] { Run(Command); });
        return a;
    };
    ActionRefresh = act(text(u"Открыть / Обновить"), QString(), &TtmPricesWHSForm::OpenDoc);
    ActionLoad =
        act(text(u"Загрузить прайс из файла"), text(u"Загрузить прайс из файла"), &TtmPricesWHSForm::ActionLoadExecute);
    ActionChangeHeader = act(text(u"Изменить параметры прайс-листа"), QString(),
                             &TtmPricesWHSForm::ActionChangeHeaderExecute);
    ActionNewHeader = act(text(u"Новый прайс-лист"), QString(), &TtmPricesWHSForm::ActionNewHeaderExecute);
    ActionDeleteHeader = act(text(u"Удалить прайс-лист"), QString(), &TtmPricesWHSForm::ActionDeleteHeaderExecute);
    ActionChangeRow = act(text(u"Изменить цену"), QString(), &TtmPricesWHSForm::ActionChangeRowExecute);
    ActionAddRow = act(text(u"Новый товар (F6)"), QString(), &TtmPricesWHSForm::ActionAddRowExecute);
    ActionAddRow->setShortcut(QKeySequence(Qt::Key_F6));
    ActionAddRow->setShortcutContext(Qt::WindowShortcut);
    ActionDeleteRow = act(text(u"Удалить"), QString(), &TtmPricesWHSForm::ActionDeleteRowExecute);
    addAction(ActionAddRow);

    ToolBar1->addAction(ActionRefresh);
    ToolBar1->addAction(ActionLoad);
    ToolBar1->addSeparator();
    ToolBar1->addAction(ActionChangeHeader);
    ToolBar1->addAction(ActionNewHeader);
    ToolBar1->addAction(ActionDeleteHeader);
    ToolBar1->addSeparator();
    ToolBar1->addAction(ActionChangeRow);
    ToolBar1->addAction(ActionAddRow);
    ToolBar1->addAction(ActionDeleteRow);
    ToolbarHelper = new TToolbarHelper(ToolBar1);

    // The menus' items run their buttons' commands and follow their states.
    auto item = [this](QMenu *menu, const QString &Caption, QAction *Button) {
        QAction *a = menu->addAction(Caption);
        connect(a, &QAction::triggered, this, [Button] {
            if (Button->isEnabled())
                Button->trigger();
        });
        return a;
    };
    PopupHeaders = new QMenu(this);
    PopupHeaders->setObjectName(QStringLiteral("PopupHeaders"));
    NHeaderEdit = item(PopupHeaders, text(u"Редактировать"), ActionChangeHeader);
    NHeaderAdd = item(PopupHeaders, text(u"Добавить"), ActionNewHeader);
    NHeaderDelete = item(PopupHeaders, text(u"Удалить"), ActionDeleteHeader);
    PopupHeaders->setDefaultAction(NHeaderEdit);
    GridR->setPopupMenu(PopupHeaders);
    GridR->OnDblClick = [this](QObject *) { NHeaderEdit->trigger(); };

    PopupRows = new QMenu(this);
    PopupRows->setObjectName(QStringLiteral("PopupRows"));
    NRowEdit = item(PopupRows, text(u"Редактировать"), ActionChangeRow);
    NRowAdd = item(PopupRows, text(u"Добавить"), ActionAddRow);
    NRowDelete = item(PopupRows, text(u"Удалить"), ActionDeleteRow);
    NRowEdit->setShortcut(QKeySequence(Qt::Key_F2));
    NRowAdd->setShortcut(QKeySequence(Qt::Key_Insert));
    NRowDelete->setShortcut(QKeySequence(Qt::Key_Delete));
    for (QAction *a : {NRowEdit, NRowAdd, NRowDelete}) {
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        GridDetail2->addAction(a);
    }
    PopupRows->setDefaultAction(NRowEdit);
    GridDetail2->setPopupMenu(PopupRows);
    GridDetail2->OnDblClick = [this](QObject *) { NRowEdit->trigger(); };
    for (QMenu *m : {PopupHeaders, PopupRows})
        connect(m, &QMenu::aboutToShow, this, [this] { UpdateActions(); });

    // Colours: highlighted cells keep theirs.
    GridR->OnGetCellParams = [this](QObject *, TField *, TkwFont &AFont, TColor &, bool Highlight) {
        if (!Highlight)
            PriceHeaderFont(TableHeaders, AFont);
    };
    GridDetail2->OnGetCellParams = [this](QObject *, TField *, TkwFont &AFont, TColor &, bool Highlight) {
        if (!Highlight)
            PriceRowFont(TableDetail, AFont);
    };

    // Changes of the lists' choices that reopen them.
    connect(ComboSort, &QComboBox::currentIndexChanged, this, [this] { Reopen(TableDetail->Active()); });
    for (QComboBox *c : {ComboCanUse, ComboDetail, ComboActual})
        connect(c, &QComboBox::currentIndexChanged, this, [this] { Reopen(TableHeaders->Active()); });
}

void TtmPricesWHSForm::Reopen(bool When)
{
    if (When && !FOpening)
        Run(&TtmPricesWHSForm::OpenDoc);
}

void TtmPricesWHSForm::ReadSettings()
{
    TMyIniFile *ini = AppIniFile();
    if (!ini)
        return;
    auto index = [](QComboBox *Box, int Value) {
        const QSignalBlocker block(Box);
        Box->setCurrentIndex(Value >= 0 && Value < Box->count() ? Value : 0);
    };
    index(ComboSort, ini->ReadInteger(kSection, QStringLiteral("Sort"), 0));
    index(ComboCanUse, ini->ReadInteger(kSection, QStringLiteral("filtercan_use"), 0));
    index(ComboDetail, ini->ReadInteger(kSection, QStringLiteral("filterdetail"), 0));
    const int minimum = std::max(1, PanelTop->minimumHeight());
    const int top = ini->ReadSplitter(kSection, QStringLiteral("splitter"), FDesignTopHeight, minimum, 0);
    Splitter1->setSizes({top, std::max(100, height() - top)});
}

void TtmPricesWHSForm::WriteSettings()
{
    TMyIniFile *ini = AppIniFile();
    if (!ini)
        return;
    ini->WriteInteger(kSection, QStringLiteral("Sort"), ComboSort->currentIndex());
    ini->WriteInteger(kSection, QStringLiteral("filtercan_use"), ComboCanUse->currentIndex());
    ini->WriteInteger(kSection, QStringLiteral("filterdetail"), ComboDetail->currentIndex());
    const QList<int> sizes = Splitter1->sizes();
    if (!sizes.isEmpty() && sizes.first() > 0)
        ini->WriteInteger(kSection, QStringLiteral("splitter"),
                          std::max({1, PanelTop->minimumHeight(), sizes.first()}));
}

qint64 TtmPricesWHSForm::CurrentHeaderID() const { return idOf(TableHeaders); }

qint64 TtmPricesWHSForm::CurrentRowID() const { return idOf(TableDetail); }

void TtmPricesWHSForm::OpenDoc()
{
    TMyWait wait(text(u"Идет просмотр"));
    FOpening = true;
    struct Done
    {
        TtmPricesWHSForm *f;
        ~Done()
        {
            f->FOpening = false;
            f->UpdateActions();
        }
    } done{this};
    const qint64 remembered = CurrentHeaderID();
    TableDetail->Close();
    TableHeaders->Close();
    Element->ActiveRowsOnly = ComboActual->currentIndex() == 0;

    TableHeaders->setSelectSQL(kw::fb::sql::setOrderClause(Element->SQLText(), headersOrder()));
    switch (ComboCanUse->currentIndex()) {
    case 1: TableHeaders->setMainCondition(QStringLiteral("a.can_use = 1")); break;
    case 2: TableHeaders->setMainCondition(QStringLiteral("a.can_use = 0")); break;
    default: TableHeaders->setMainCondition(QString()); break;
    }
    TableHeaders->UpdateTableName = Element->TableName();
    TableHeaders->KeyFields = QStringLiteral("ID");
    TableHeaders->Open();
    if (remembered != 0)
        TableHeaders->Locate(QStringLiteral("ID"), Variant(remembered));
    OpenRows();
}

void TtmPricesWHSForm::OpenRows()
{
    TableDetail->Close();
    if (!TableHeaders->Active())
        return;
    QString sql = Element->SQLTextDetail();
    if (ComboSort->currentIndex() > 0)
        sql = kw::fb::sql::setOrderClause(sql, QStringLiteral("b.name,b.form,c.name,a.price desc"));
    TableDetail->setSelectSQL(sql);
    TableDetail->query().resetMacros();
    if (ComboDetail->currentIndex() == 0) {
        // The chosen list only; without a header, no rows at all.
        const qint64 header = CurrentHeaderID();
        if (header != 0) {
            TableDetail->setMacro(QStringLiteral("id_master"), QStringLiteral("a.id_prices_header = :p_id_header"));
            TableDetail->setParam(QStringLiteral("p_id_header"), Variant(header));
        } else {
            TableDetail->setMacro(QStringLiteral("id_master"), QStringLiteral("1=0"));
        }
    }
    TableDetail->UpdateTableName = Element->TableNameDetail();
    TableDetail->KeyFields = QStringLiteral("ID");
    TableDetail->Open();
}

void TtmPricesWHSForm::HeadersAfterOpen()
{
    kw::docs::SetDisplayLabels(
        TableHeaders,
        {QStringLiteral("ID=Код"), QStringLiteral("NAME_FULL=Прайс-лист"), QStringLiteral("NAME_CLIENT=Подписчик"),
         QStringLiteral("NAME_PRICES_GROUPS=Группа"), QStringLiteral("CAN_USE_NAME=Готовность"),
         QStringLiteral("COUNT_DETAIL=Строк"), QStringLiteral("DISCOUNT=Скидка/надбавка"),
         QStringLiteral("ROUNDING=Округление"), QStringLiteral("CODE=Код прайса"),
         QStringLiteral("ID_PARENT_ORG=Parent-прайс")});
}

void TtmPricesWHSForm::HeadersAfterScroll()
{
    if (FOpening)
        return;
    if (TableDetail->Active() && ComboDetail->currentIndex() == 0)
        Run(&TtmPricesWHSForm::OpenRows);
    UpdateActions();
}

void TtmPricesWHSForm::RowsAfterOpen()
{
    kw::docs::SetDisplayLabels(
        TableDetail,
        {QStringLiteral("ID=Код"), QStringLiteral("NAME_GOODS=Товар"), QStringLiteral("FORM_GOODS=Форма выпуска"),
         QStringLiteral("CODE_GOODS=Код товара"), QStringLiteral("NAME_PRODUCER=Производитель"),
         QStringLiteral("NAME_COUNTRY=Страна"), QStringLiteral("PRICE=Цена"),
         QStringLiteral("PRICE_FIRST=Цена производителя"), QStringLiteral("PRICE_RTL=Цена реком. розницы"),
         QStringLiteral("NDS=НДС"), QStringLiteral("CODE=Код/артикул"), QStringLiteral("EX_RATE=Курс"),
         QStringLiteral("NAME_VALUTA=Валюта"), QStringLiteral("PRICE_RUB=Цена в рублях"),
         QStringLiteral("MIN_AMOUNT=Норма упаковки"), QStringLiteral("AMOUNT=Остаток"),
         QStringLiteral("MAXPRICE_FIRST=Предельная цена"), QStringLiteral("PROCENT_FIRST=Наценка, %"),
         QStringLiteral("MAXPROCENT_GOODS=Макс. наценка"), QStringLiteral("NAME_CLIENT=Подписчик"),
         QStringLiteral("NAME_GROUP=Группа")});
    // Numbers show two decimals unless a column has its own format.
    for (int i = 0; i < TableDetail->FieldCount(); ++i) {
        TField *f = TableDetail->Fields(i);
        if (kw::ds::isNumericType(f->DataType()) && f->DataType() != ftSmallint && f->DataType() != ftInteger &&
            f->DataType() != ftLargeint)
            numberFormat(TableDetail, f->FieldName(), u"#.00");
    }
    numberFormat(TableDetail, QStringLiteral("maxprice_first"), u"#.00");
    numberFormat(TableDetail, QStringLiteral("amount"), u"#.#");
    numberFormat(TableDetail, QStringLiteral("ex_rate"), u"#.#####");
    UpdateActions();
}

void TtmPricesWHSForm::UpdateActions()
{
    const bool header = CurrentHeaderID() != 0;
    const bool rowHere = header && CurrentRowID() != 0;
    ActionChangeHeader->setEnabled(header);
    ActionNewHeader->setEnabled(TableHeaders->Active());
    ActionDeleteHeader->setEnabled(header);
    ActionChangeRow->setEnabled(rowHere);
    ActionAddRow->setEnabled(header && TableDetail->Active());
    ActionDeleteRow->setEnabled(rowHere);
    NHeaderEdit->setEnabled(ActionChangeHeader->isEnabled());
    NHeaderAdd->setEnabled(ActionNewHeader->isEnabled());
    NHeaderDelete->setEnabled(ActionDeleteHeader->isEnabled());
    NRowEdit->setEnabled(ActionChangeRow->isEnabled());
    NRowAdd->setEnabled(ActionAddRow->isEnabled());
    NRowDelete->setEnabled(ActionDeleteRow->isEnabled());
}

void TtmPricesWHSForm::RefreshHeaderRow()
{
    // The header's row count changed.
    if (!TableHeaders->Active() || TableHeaders->IsEmpty())
        return;
    FOpening = true;
    struct Done
    {
        bool &b;
        ~Done() { b = false; }
    } done{FOpening};
    TableHeaders->RefreshRecord();
}

bool TtmPricesWHSForm::HeaderStillThere(qint64 ID)
{
    if (Element->IsValidID(QString::number(ID)))
        return true;
    kwMessageWarning(PriceHeaderGoneText());
    OpenDoc();
    return false;
}

void TtmPricesWHSForm::ActionChangeHeaderExecute()
{
    const qint64 header = CurrentHeaderID();
    if (header == 0 || !HeaderStillThere(header))
        return;
    Element->SetID(QString::number(header));
    Element->UpdateDialog();
    UpdateActions();
}

void TtmPricesWHSForm::ActionNewHeaderExecute()
{
    if (!TableHeaders->Active())
        return;
    Element->ClearValues();
    Element->InsertDialog();
    UpdateActions();
}

void TtmPricesWHSForm::ActionDeleteHeaderExecute()
{
    const qint64 header = CurrentHeaderID();
    if (header == 0) {
        kwMessage(text(u"Не вижу прайс-листов"), QStringLiteral("!"));
        return;
    }
    if (GetConfirm(text(u"Удалить прайс-лист?")) != 1)
        return;
    {
        TMyWait wait(text(u"Идет удаление прайс-листа"));
        Element->SetID(QString::number(header));
        if (Element->IsValidID(QString::number(header)))
            Element->DeleteWithRows(QString::number(header));
    }
    OpenDoc();
}

void TtmPricesWHSForm::ActionChangeRowExecute()
{
    const qint64 header = CurrentHeaderID();
    const qint64 row = CurrentRowID();
    if (header == 0 || row == 0)
        return;
    Element->SetID(QString::number(header));
    Element->SetIDDetail(QString::number(row));
    if (!Element->IsValidIDDetail(QString::number(row))) {
        // The row went meanwhile (another workstation or a load).
        kwMessageWarning(text(u"Строка прайс-листа не найдена: ее удалили. Список обновлен."));
        OpenRows();
        UpdateActions();
        return;
    }
    Element->UpdateDialogDetail();
    UpdateActions();
}

void TtmPricesWHSForm::ActionAddRowExecute()
{
    const qint64 header = CurrentHeaderID();
    if (header == 0 || !TableDetail->Active() || !HeaderStillThere(header))
        return;
    Element->ClearValuesDetail();
    Element->SetID(QString::number(header));
    if (Element->InsertDialogdetail()) {
        const QString added = Element->IDDetail();
        RefreshHeaderRow();
        OpenRows();
        if (!added.isEmpty())
            TableDetail->Locate(QStringLiteral("ID"), Variant(idNumber(added)));
    }
    UpdateActions();
}

void TtmPricesWHSForm::ActionDeleteRowExecute()
{
    const qint64 header = CurrentHeaderID();
    const qint64 row = CurrentRowID();
    if (header == 0 || row == 0)
        return;
    if (GetConfirm(text(u"Удалить эту позицию?")) != 1)
        return;
    Element->SetID(QString::number(header));
    if (Element->IsValidIDDetail(QString::number(row)))
        Element->DeleteDetail(QString::number(row));
    RefreshHeaderRow();
    OpenRows();
    UpdateActions();
}

void TtmPricesWHSForm::ActionLoadExecute()
{
    if (!TableHeaders->Active()) {
        kwMessageError(text(u"Прайс-листы не открыты"));
        return;
    }
    const qint64 header = CurrentHeaderID();
    if (header == 0) {
        kwMessageWarning(text(u"Необходимо сначала создать чистый прайс-лист, выделить его, потом можно загружать"),
                         QStringLiteral("!"));
        return;
    }
    const QString name = TableHeaders->FieldByName(QStringLiteral("Name_FULL")).AsString();
    if (GetConfirm(QLatin1Char('\'') + text(u"Вы хотите загрузить новые данные в прайс-лист ") + name +
                   QStringLiteral("?'")) != 1)
        return;
    if (!TPricesWHSHooks::LoadFromDialog) {
        kwMessageWarning(text(u"Загрузка прайс-листа из файла в этой сборке программы недоступна."));
        return;
    }
    TPricesWHSHooks::LoadFromDialog(header);
    ActionRefresh->trigger();
}

// --- control interfaces -------------------------------------------------------------------

QString TtmPricesWHSForm::GetID() { return Element->ID(); }

void TtmPricesWHSForm::SetID(const QString &Value) { Element->SetID(Value); }

qint64 TtmPricesWHSForm::GetIDInt() { return idNumber(Element->ID()); }

void TtmPricesWHSForm::SetIDInt(qint64 Value) { Element->SetID(asIDText(Value)); }

void TtmPricesWHSForm::Open()
{
    const bool rows = TableDetail->Active();
    {
        FOpening = true;
        struct Done
        {
            bool &b;
            ~Done() { b = false; }
        } done{FOpening};
        TableHeaders->Close();
        TableHeaders->Open();
        // Back at the element's header (the one just written).
        if (const qint64 id = idNumber(Element->ID()); id != 0)
            TableHeaders->Locate(QStringLiteral("ID"), Variant(id));
    }
    if (rows)
        OpenRows();
    UpdateActions();
}

bool TtmPricesWHSForm::FindRec(const QString &ID)
{
    if (!TableHeaders->Active() || ID.trimmed().isEmpty())
        return false;
    const qint64 id = idNumber(ID);
    return id != 0 && TableHeaders->Locate(QStringLiteral("ID"), Variant(id));
}

QString TtmPricesWHSForm::GetElementClassName() { return Element->ClassName(); }

QString TtmPricesWHSForm::GetMultiSelectID(qint64 Index) { return Index == 0 ? Element->ID() : QString(); }

QString TtmPricesWHSForm::GetIDDetail() { return Element->IDDetail(); }

void TtmPricesWHSForm::SetIDDetail(const QString &Value) { Element->SetIDDetail(Value); }

qint64 TtmPricesWHSForm::GetIDIntDetail() { return idNumber(Element->IDDetail()); }

void TtmPricesWHSForm::SetIDIntDetail(qint64 Value) { Element->SetIDDetail(asIDText(Value)); }

void TtmPricesWHSForm::OpenDetail()
{
    if (TableDetail->Active())
        TableDetail->Refresh();
}

bool TtmPricesWHSForm::FindRecDetail(const QString &ID)
{
    if (!TableDetail->Active() || ID.trimmed().isEmpty())
        return false;
    const qint64 id = idNumber(ID);
    return id != 0 && TableDetail->Locate(QStringLiteral("ID"), Variant(id));
}
