/*
 * Shows the invoices in a window that works on its own or as a picker, and lets the user open,
 * delete, storno, mark as ready, print and hand them over. The filter boxes of the settings page
 * go through WithStatus and SetParamsAndMacros into SQL templates; OpenInvoiceList runs the list,
 * then CalcInvoiceListSummary runs the totals with the same period, subscriber, storno and status.
 * The actions that change an invoice take its id from CurrentID, write, and reopen the list.
 * UpdateActions has to run after the dataset opens, because the buttons follow its state. A date
 * dialog and a plain reference element complete the unit.
 */
#include "documents/InvoiceListUnit.h"

#include "app/ExchangeTypes.h"
#include "app/StartUpUnit.h"
#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/kwConfirmUnit.h"
#include "core/kwControls.h"
#include "core/kwFormSaver.h"
#include "core/kwMessageUnit.h"
#include "core/kwWaitUnit1.h"
#include "documents/DocReportUnit.h"
#include "documents/InvoiceUnit.h"
#include "grids/kwDBGrid.h"
#include "grids/kwDBStatusLabel.h"
#include "platform/fb/Query.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/widgets/Application.h"
#include "platform/widgets/ComboEdit.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/NullableDateEdit.h"
#include "refbooks/kwRefComboEditUnit.h"
#include "refbooks/tmSubscriberUnit.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>

using kw::Variant;

namespace {

QString money(double v)
{
    // The number of decimals comes from the program's global format settings, so the totals line
    // follows the same settings as other code that uses them.
    const kw::FormatSettings &fs = kw::FormatSettings::global();
    return kw::floatToStrF(v, kw::FloatFormat::Currency, 18, fs.currencyDecimals, fs);
}

const char *const kSection = "TInvoiceListForm";

QString section() { return QString::fromLatin1(kSection); }

// The day of a date box as the filters count it: 0 when empty.
double dayOf(const TNullableDateEdit *e)
{
    // An empty start date gives 0, so in OpenInvoiceList a period with just an end date passes the
    // check: 0 is not above the day number of a present-day end.
    const QDate d = e->Date();
    return d.isValid() ? TDateTime::fromQDate(d).value() : 0.0;
}

// SetFieldFormats asks this before it attaches a number pattern, so a text column whose name
// happens to contain SUMM keeps its text as it is.
bool isNumeric(const TField *f)
{
    switch (f->DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
    case ftWord:
        return true;
    default:
        return false;
    }
}

// The text starts with a comma because the macro stands directly after the last fixed column of
// ListSQL. It refers to the alias badseria_count, so it is valid only together with the
// badcountjoin macro.
QString badSeriesCountsOn()
{
    return QStringLiteral(",badseria_count.ISBADSERIA_COUNT1, badseria_count.ISBADSERIA_COUNT2, "
                          "badseria_count.ISBADSERIA_COUNT3, badseria_count.ISBADSERIA_COUNT4, "
                          "badseria_count.ISBADSERIA_COUNT5 ");
}

// Gives the same five column names as badSeriesCountsOn, as typed nulls. The set of fields
// therefore stays the same whether the slow search is on or off, and the labels and cell colours
// need no second case.
QString badSeriesCountsOff()
{
    return QStringLiteral(",cast(null as integer) as ISBADSERIA_COUNT1,cast(null as integer) as ISBADSERIA_COUNT2, "
                          "cast(null as integer) as ISBADSERIA_COUNT3, cast(null as integer) as ISBADSERIA_COUNT4, "
                          "cast(null as integer) as ISBADSERIA_COUNT5");
}

QLabel *rightLabel(const QString &t, QWidget *parent)
{
    auto *l = new QLabel(t, parent);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

}  // namespace

// --- TGetDateStornoForm ------------------------------------------------------------------------

TGetDateStornoForm::TGetDateStornoForm(QWidget *Parent)
    : QDialog(Parent)
{
    // The dialog only collects the choice; it accepts OK even with an empty date. StornoExecute
    // checks the date and writes to the database, so a new caller has to make the same check
    // itself.
    setObjectName(QStringLiteral("GetDateStornoForm"));
    setWindowTitle(QStringLiteral("Запрос даты:"));
    auto *root = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    // Both radio buttons have the dialog as parent, which makes Qt treat them as one exclusive
    // group: checking one clears the other without a button group.
    RadioDate = new QRadioButton(QStringLiteral("Ввести дату:"), this);
    RadioDate->setObjectName(QStringLiteral("RadioDate"));
    RadioDate->setChecked(true);
    EditDate = new TNullableDateEdit(this);
    EditDate->setObjectName(QStringLiteral("EditDate"));
    EditDate->setToolTip(QStringLiteral("Укажите дату"));
    row->addWidget(RadioDate);
    row->addWidget(EditDate, 1);
    root->addLayout(row);
    RadioCancel = new QRadioButton(QStringLiteral("Отменить сторно"), this);
    RadioCancel->setObjectName(QStringLiteral("RadioCancel"));
    root->addWidget(RadioCancel);
    // A date typed in chooses the date.
    connect(EditDate, &QDateEdit::dateChanged, this, [this] {
        // Clearing the date leaves the choice alone; only a real date moves it back from "Отменить
        // сторно" to the date option.
        if (!EditDate->IsNull())
            RadioDate->setChecked(true);
    });
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    BtnOK = new QPushButton(QStringLiteral("OK"), this);
    BtnOK->setObjectName(QStringLiteral("BtnOK"));
    BtnOK->setDefault(true);
    BtnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    buttons->addWidget(BtnOK);
    buttons->addWidget(BtnCancel);
    root->addLayout(buttons);
    connect(BtnOK, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
}

// --- TInvoiceListForm --------------------------------------------------------------------------

QString TInvoiceListForm::ListSQL()
{
    // In the template, @@name%text@ is a macro with a default text: resetMacro brings the default
    // back, setMacro replaces it. The lines must be joined by line breaks, since the "--" comments
    // run to the end of their line and would otherwise swallow the SQL after them. The where
    // clause opens with a condition that is present in every case, so each optional piece can
    // start with "and".
    return QStringList{
        QStringLiteral("select  /* следим также за refreshSQL */"),
        QStringLiteral("nakl.id,"),
        QStringLiteral("subs.name as name_org,"),
        QStringLiteral("@@user_field%usr.name as dbuser,@"),
        QStringLiteral("nakl.date_doc,"),
        QStringLiteral("nakl.number_doc,"),
        QStringLiteral("nakl.date_otgrus,"),
        QStringLiteral("nakl.factura_doc,"),
        QStringLiteral("nakl.date_storno,"),
        QStringLiteral("nakl.ext_info,"),
        QStringLiteral("nakl.id_org2,"),
        QStringLiteral("(select name from org_tolmar where id = nakl.id_org2) as name_org2,"),
        QStringLiteral("@@canuse@,"),
        QStringLiteral("@@isimported@,"),
        QStringLiteral("(select count (*) from invoice_rows nr where nr.id_invoice = nakl.id) as nakl_rows, --Кол-во "
                       "позиций"),
        QStringLiteral("(select cast (sum (nr.price*nr.quantity) as numeric(15,4)) from invoice_rows nr where "
                       "nr.id_invoice = nakl.id) as summa --Сумма накладной"),
        QString(),
        QStringLiteral("@@badseriacount@"),
        QString(),
        QString(),
        QString(),
        QStringLiteral("from invoice nakl"),
        // An invoice written without its user (handed over by the trade program)
        // is listed all the same.
        QStringLiteral("@@user_table%left join db_user usr on usr.id = nakl.id_user@"),
        QStringLiteral("inner join subscriber subs on subs.id = nakl.id_org"),
        QStringLiteral("@@badcountjoin%left join get_invoice_badseria_count (nakl.id) badseria_count on 1=1@"),
        QStringLiteral("where"),
        QStringLiteral(" nakl.id_org  =  @@id_org%nakl.id_org@"),
        QStringLiteral(" @@m_start_date% and nakl.date_doc>=:start_date@"),
        QStringLiteral(" @@m_end_date% and nakl.date_doc<=:end_date@"),
        QStringLiteral(" @@m_date_storno@ "),
        QString(),
        QStringLiteral("@@badseriacount_filter%and ( badseria_count.ISBADSERIA_COUNT1>0 or  "
                       "badseria_count.ISBADSERIA_COUNT2 >0 or  badseria_count.ISBADSERIA_COUNT3 > 0 or "
                       "badseria_count.ISBADSERIA_COUNT4 >0 or  badseria_count.ISBADSERIA_COUNT5 >0)@"),
        QString(),
        QStringLiteral("order by @@m_order@"),
    }
        .join(QLatin1Char('\n'));
}

// Prices include the tax, so the tax part is amount * nds / (100 + nds): a row of 110 at 10
// percent holds 110 * 10 / 110 = 10. The aliases nakl and nr and the filter macros match those of
// ListSQL, which lets WithStatus and SetParamsAndMacros serve both texts. A new filter macro that
// SetParamsAndMacros sets without asking hasMacro belongs in both.
QString TInvoiceListForm::TotalsSQL()
{
    return QStringList{
        QStringLiteral("select"),
        QStringLiteral("    count(*),"),
        QStringLiteral("    sum (nr.PRICE * nr.QUANTITY) as summ, --Сумма с НДС"),
        QStringLiteral("    round(sum ( nr.PRICE * nr.QUANTITY  * nr.nds / (100 + nr.nds)),2) as NDS_Summ, --Сумма НДС"),
        QStringLiteral("    round(sum (nr.price * nr.quantity/ (1+ nr.nds / 100)),2) as WO_NDS_Summ, --Сумма без НДс"),
        QStringLiteral("    round(sum (case nr.nds when 10 then nr.PRICE * nr.QUANTITY  * nr.nds / (100 + nr.nds) else 0 "
                       "end),2) as NDS10_Summ,"),
        QStringLiteral("    round(sum (case nr.nds when 18 then nr.PRICE * nr.QUANTITY  * nr.nds / (100 + nr.nds) else 0 "
                       "end),2) as NDS18_Summ"),
        QStringLiteral("from"),
        QStringLiteral("invoice nakl join invoice_ROWS nr on nakl.id = nr.id_invoice"),
        QStringLiteral("where"),
        QStringLiteral(" nakl.id_org  =  @@id_org%nakl.id_org@"),
        QStringLiteral(" @@m_start_date% and nakl.date_doc>=:start_date@"),
        QStringLiteral(" @@m_end_date% and nakl.date_doc<=:end_date@"),
        QStringLiteral(" @@m_date_storno@ "),
    }
        .join(QLatin1Char('\n'));
}

// Each entry is "name=condition", and its position must match the items of ComboStatus, because
// WithStatus picks by index. The states compare the invoice's sid with the two marks of the
// organisation's WR row in sync. With sync_sid 20 and ack_sync_sid 10, a ready invoice with sid 25
// is not sent, one with 15 is sent but not confirmed, and one with 8 is confirmed.
QStringList TInvoiceListForm::StatusConditions()
{
    // The placeholder %1 takes the name of the mark column. The subselect stands where a single
    // value is expected, so sync may hold at most one WR row per organisation. Without such a row
    // it yields null, which the coalesce turns into 0, and a ready invoice with a positive sid
    // counts as not sent.
    const QString wr = QStringLiteral("(select %1 from sync where package_type = 'WR' and id_org = nakl.id_org)");
    return {
        QStringLiteral("All=1=1 /*Все накладные*/"),
        QStringLiteral("Edit=nakl.can_use = 0 /*Накладные, не готовые к отправке*/"),
        QStringLiteral("NotSent=nakl.can_use = 1 and nakl.sid > coalesce(") + wr.arg(QStringLiteral("sync_sid")) +
            QStringLiteral(",0)/*Накладные, готовые к отправке, но неотправленные */"),
        QStringLiteral("SentNotACK=nakl.can_use = 1 and nakl.sid <= coalesce(") + wr.arg(QStringLiteral("sync_sid")) +
            QStringLiteral(",0) and nakl.sid > coalesce(") + wr.arg(QStringLiteral("ack_sync_sid")) +
            QStringLiteral(",0)  /*Отправленные, но не подтвержденные*/"),
        QStringLiteral("SentACK=nakl.can_use = 1 and nakl.sid <= coalesce(") + wr.arg(QStringLiteral("ack_sync_sid")) +
            QStringLiteral(",0) /*Отправленные и подтвержденные*/"),
    };
}

// Builds both pages and the actions first, then sets the mode, the subscriber picker, the stored
// settings and the default period. No query runs here: the user looks at the filters first and
// opens the list with ActionRefresh.
TInvoiceListForm::TInvoiceListForm(QObject *Owner)
    : QDialog(nullptr)
{
    // An owner other than the application object makes the window a picker; no owner, or the
    // application itself, makes it an independent window. Double click, ownership, saved position
    // and the way of closing all depend on this flag.
    FDialogWithChoice = Owner && Owner != qApp;
    // The picker is attached to the top-level window of its owner, and Qt::Window keeps it a
    // separate window instead of an embedded child.
    if (FDialogWithChoice)
        if (auto *w = qobject_cast<QWidget *>(Owner))
            setParent(w->window(), Qt::Window);
    setObjectName(QStringLiteral("InvoiceListForm"));
    setWindowTitle(QStringLiteral("Список накладных"));
    setWindowFlag(Qt::Window, true);
    setMinimumSize(720, 400);
    resize(980, 560);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(2, 2, 2, 2);
    ToolBar = new QToolBar(this);
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    root->addWidget(ToolBar);

    auto action = [this](const QString &caption, const char *name, const QString &hint = QString()) {
        auto *a = new QAction(caption, this);
        a->setObjectName(QLatin1String(name));
        if (!hint.isEmpty())
            a->setToolTip(hint);
        return a;
    };
    ActionRefresh = action(QStringLiteral("Открыть/обновить данные"), "ActionRefresh");
    ActionOpenInvoice = action(QStringLiteral("Открыть выбранную накладную для просмотра"), "ActionOpenInvoice");
    ActionChangeCan_UseInvoice =
        action(QStringLiteral("Сменить статус \"готов к передаче\""), "ActionChangeCan_UseInvoice");
    ActionDelete = action(QStringLiteral("Удалить документ"), "ActionDelete");
    ActionStorno = action(QStringLiteral("Сторно"), "ActionStorno", QStringLiteral("Оформить/отменить сторно"));
    ActionPrint = action(QStringLiteral("Печать"), "ActionPrint");
    ActionSync = action(QStringLiteral("Передача накладных в торг.программу"), "ActionSync",
                        QStringLiteral("Передача в торговую программу накладных"));
    ActionSelect = action(QStringLiteral("Выбор"), "ActionSelect", QStringLiteral("Выбрать накладную"));
    ActionCancel = action(QStringLiteral("Отмена"), "ActionCancel");
    ActionBadSeries = action(QStringLiteral("Отобразить информацию о браке (медленный поиск)"), "ActionBadSeries");
    ItemOpenInvoice = action(QStringLiteral("Открыть накладную"), "ItemOpenInvoice");
    ActionChangeIsImported = action(QStringLiteral("Сменить статус \"импортирован\""), "ActionChangeIsImported");
    ActionSyncOne = action(QStringLiteral("Передача выбранной накладной"), "ActionSyncOne");
    // The retail role's items: not in this workstation.
    for (QAction *a : {ActionChangeIsImported, ActionSyncOne}) {
        a->setVisible(false);
        a->setEnabled(false);
    }

    ToolBar->addAction(ActionRefresh);
    ToolBar->addAction(ActionOpenInvoice);
    ToolBar->addSeparator();
    ToolBar->addAction(ActionChangeCan_UseInvoice);
    ToolBar->addAction(ActionDelete);
    ToolBar->addAction(ActionStorno);
    ToolBar->addSeparator();
    ToolBar->addAction(ActionPrint);
    ToolBar->addAction(ActionSync);

    connect(ActionRefresh, &QAction::triggered, this, [this] { OpenInvoiceList(); });
    connect(ActionOpenInvoice, &QAction::triggered, this, [this] {
        // The action is disabled while the invoice opens, so a second click cannot start another
        // one meanwhile. UpdateActions restores it on both paths, and the exception is passed on
        // after that.
        ActionOpenInvoice->setEnabled(false);
        try {
            SelectInvoice();
        } catch (...) {
            UpdateActions();
            throw;
        }
        UpdateActions();
    });
    connect(ItemOpenInvoice, &QAction::triggered, this, [this] { SelectInvoice(); });
    connect(ActionChangeCan_UseInvoice, &QAction::triggered, this, [this] { ChangeCanUseExecute(); });
    connect(ActionDelete, &QAction::triggered, this, [this] { DeleteInvoice(); });
    connect(ActionStorno, &QAction::triggered, this, [this] { StornoExecute(); });
    connect(ActionPrint, &QAction::triggered, this, [this] { PrintExecute(); });
    connect(ActionSync, &QAction::triggered, this, [this] { SyncExecute(); });
    connect(ActionSelect, &QAction::triggered, this, [this] { SelectExecute(); });
    connect(ActionCancel, &QAction::triggered, this, [this] { CancelExecute(); });

    Pages = new QTabWidget(this);
    Pages->setObjectName(QStringLiteral("Pages"));
    root->addWidget(Pages, 1);

    // Page "Данные".
    PageData = new QWidget(Pages);
    PageData->setObjectName(QStringLiteral("PageData"));
    auto *dataLayout = new QVBoxLayout(PageData);
    dataLayout->setContentsMargins(0, 0, 0, 0);
    // Query and DS get no widget as parent, so the destructor has to delete them. Without a data
    // module the dataset is created with null connections, which lets the window be built but not
    // filled.
    Query = new TFbDataSet(DM ? DM->DB : nullptr, DM ? DM->trRead : nullptr);
    Query->Name = QStringLiteral("Query");
    Query->FetchBlock = 1000;
    DS = new TDataSource(Query);
    Grid = new TkwDBGrid(PageData);
    Grid->setObjectName(QStringLiteral("Grid"));
    Grid->ReadOnly = true;
    Grid->setOptions(dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs | dgRowSelect |
                     dgAlwaysShowSelection | dgCancelOnExit | dgTitleClick);
    Grid->setDataSource(DS);
    // In picker mode a double click chooses the row and closes the window; otherwise it opens the
    // invoice.
    Grid->OnDblClick = [this](QObject *) {
        if (FDialogWithChoice)
            SelectExecute();
        else
            SelectInvoice();
    };
    Grid->OnGetCellParams = [this](QObject *, TField *Field, TkwFont &AFont, TColor &Background, bool Highlight) {
        // A highlighted cell keeps the grid's own colours, so the selected row stays readable. For
        // other cells the order matters: the colour of an invoice that is not ready is set first
        // for the whole row, and a bad-series cell may replace it afterwards.
        if (Highlight || !Query->Active())
            return;
        TMyIniFile *ini = AppIniFile();
        if (!ini)
            return;
        // A null CAN_USE is not treated as "not ready" here. A configured colour of 0 means that
        // no colour is set, so the grid's default remains.
        if (TField *cu = Query->FindField(QStringLiteral("CAN_USE")); cu && !cu->IsNull() && cu->AsInteger() == 0)
            if (ini->ColorNotUse() != 0)
                AFont.Color = ini->ColorNotUse();
        if (!Field)
            return;
        const QString name = Field->FieldName().toUpper();
        static const std::array<TColor (TMyIniFile::*)() const, 5> fonts = {
            &TMyIniFile::ColorBadSeriaFactor1, &TMyIniFile::ColorBadSeriaFactor2, &TMyIniFile::ColorBadSeriaFactor3,
            &TMyIniFile::ColorBadSeriaFactor4, &TMyIniFile::ColorBadSeriaFactor5};
        static const std::array<TColor (TMyIniFile::*)() const, 5> backs = {
            &TMyIniFile::ColorBadSeriaFactor1BG, &TMyIniFile::ColorBadSeriaFactor2BG,
            &TMyIniFile::ColorBadSeriaFactor3BG, &TMyIniFile::ColorBadSeriaFactor4BG,
            &TMyIniFile::ColorBadSeriaFactor5BG};
        // The number at the end of the column name selects the colour pair: ISBADSERIA_COUNT3 uses
        // entry 2 of both arrays. A null or zero count returns before any colour is applied, which
        // also covers the null columns shown while the search is off.
        for (int k = 1; k <= 5; ++k) {
            if (name != QStringLiteral("ISBADSERIA_COUNT%1").arg(k))
                continue;
            if (Field->IsNull() || Field->AsInteger() == 0)
                return;
            if (const TColor c = (ini->*fonts[size_t(k - 1)])(); c != 0)
                AFont.Color = c;
            if (const TColor c = (ini->*backs[size_t(k - 1)])(); c != 0)
                Background = c;
        }
    };
    connect(Grid->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int s) { SortByColumn(s); });
    GridPopup = new QMenu(Grid);
    GridPopup->setObjectName(QStringLiteral("GridPopup"));
    GridPopup->addAction(ItemOpenInvoice);
    GridPopup->addAction(ActionSelect);
    GridPopup->addAction(ActionChangeCan_UseInvoice);
    GridPopup->addAction(ActionDelete);
    GridPopup->addAction(ActionStorno);
    GridPopup->addAction(ActionChangeIsImported);
    GridPopup->addAction(ActionSyncOne);
    ActionDelete->setShortcut(QKeySequence(Qt::Key_Delete));
    // The shortcut works only while the focus is in a widget that holds the action, and for that
    // the action must be added to the grid itself. With a window-wide context, the Delete key
    // pressed in a date or subscriber box would ask to delete an invoice.
    ActionDelete->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    Grid->addAction(ActionDelete);
    Grid->setContextMenuPolicy(Qt::CustomContextMenu);
    // For a scroll area the requested point is given in viewport coordinates, so it is mapped from
    // the viewport. Mapping from the grid would shift the menu by the size of the headers.
    connect(Grid, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { GridPopup->popup(Grid->viewport()->mapToGlobal(p)); });
    dataLayout->addWidget(Grid, 1);
    Pages->addTab(PageData, QStringLiteral("Данные"));

    // Page "Настройки".
    PageSettings = new QWidget(Pages);
    PageSettings->setObjectName(QStringLiteral("PageSettings"));
    auto *grid = new QGridLayout(PageSettings);
    EditDateFrom = new TNullableDateEdit(PageSettings);
    EditDateFrom->setObjectName(QStringLiteral("EditDateFrom"));
    EditDateTo = new TNullableDateEdit(PageSettings);
    EditDateTo->setObjectName(QStringLiteral("EditDateTo"));
    auto *period = new QHBoxLayout;
    period->addWidget(new QLabel(QStringLiteral("c:"), PageSettings));
    period->addWidget(EditDateFrom);
    period->addWidget(new QLabel(QStringLiteral("по:"), PageSettings));
    period->addWidget(EditDateTo);
    period->addStretch(1);
    grid->addWidget(rightLabel(QStringLiteral("Временной интервал:"), PageSettings), 0, 0);
    grid->addLayout(period, 0, 1);
    EditSubscriber = new TComboEdit(PageSettings);
    EditSubscriber->setObjectName(QStringLiteral("EditSubscriber"));
    grid->addWidget(rightLabel(QStringLiteral("Контрагент:"), PageSettings), 1, 0);
    grid->addWidget(EditSubscriber, 1, 1);
    ComboStatus = new QComboBox(PageSettings);
    ComboStatus->setObjectName(QStringLiteral("ComboStatus"));
    // The order of the items is the order of StatusConditions, and the index is also passed to the
    // printed report. An item added here needs its condition at the same position there.
    ComboStatus->addItems({QStringLiteral("Все"), QStringLiteral("Редактируемые"), QStringLiteral("Неотправленые"),
                           QStringLiteral("Отправленные, но не подтвержденные"), QStringLiteral("Подтвержденные")});
    grid->addWidget(rightLabel(QStringLiteral("Фильтр статуса готовности:"), PageSettings), 2, 0);
    grid->addWidget(ComboStatus, 2, 1);
    ComboStorno = new QComboBox(PageSettings);
    ComboStorno->setObjectName(QStringLiteral("ComboStorno"));
    // SetParamsAndMacros reads the index: 1 keeps invoices without a storno date, 2 those with
    // one, and anything else does not filter.
    ComboStorno->addItems({QStringLiteral("Все"), QStringLiteral("Без сторно"), QStringLiteral("Отмененные")});
    grid->addWidget(rightLabel(QStringLiteral("Фильтр сторно:"), PageSettings), 3, 0);
    grid->addWidget(ComboStorno, 3, 1);
    ComboSort = new QComboBox(PageSettings);
    ComboSort->setObjectName(QStringLiteral("ComboSort"));
    // The index selects the order by text in SetParamsAndMacros: 0 sorts by id, 1 by date and
    // number, 2 by organisation, date and number. ReadSettings limits the stored value to 0..2, so
    // a fourth item needs that limit raised.
    ComboSort->addItems({QStringLiteral("Хронология ввода"), QStringLiteral("Дата, Номер документа"),
                         QStringLiteral("Организация, дата, номер")});
    grid->addWidget(rightLabel(QStringLiteral("Сортировка:"), PageSettings), 4, 0);
    grid->addWidget(ComboSort, 4, 1);
    CheckBadSeries = new QCheckBox(ActionBadSeries->text(), PageSettings);
    CheckBadSeries->setObjectName(QStringLiteral("CheckBadSeries"));
    grid->addWidget(CheckBadSeries, 5, 1);
    CheckBadSeriesFilter =
        new QCheckBox(QStringLiteral("Отфильтровать накладные с забракованными позициями"), PageSettings);
    CheckBadSeriesFilter->setObjectName(QStringLiteral("CheckBadSeriesFilter"));
    CheckBadSeriesFilter->setToolTip(
        QStringLiteral("Показывет, сколько строк в данной накладной \r\nпопали под один из критериев забраковки"));
    grid->addWidget(CheckBadSeriesFilter, 6, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(7, 1);
    connect(CheckBadSeries, &QCheckBox::toggled, this, [this] { BadSeriesChanged(); });
    connect(ActionBadSeries, &QAction::triggered, this, [this] { BadSeriesChanged(); });
    Pages->addTab(PageSettings, QStringLiteral("Настройки"));

    // Bottom: the totals, the record number and the selection panel.
    auto *bottom = new QHBoxLayout;
    LabTotals = new QLabel(this);
    LabTotals->setObjectName(QStringLiteral("LabTotals"));
    StatusLabel = new TDBStatusLabel(this);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    StatusLabel->setDataSet(Query);
    bottom->addWidget(StatusLabel);
    bottom->addWidget(LabTotals, 1);
    root->addLayout(bottom);
    PanelSelect = new QWidget(this);
    PanelSelect->setObjectName(QStringLiteral("PanelSelect"));
    auto *sel = new QHBoxLayout(PanelSelect);
    sel->addStretch(1);
    BtnSelect = new QPushButton(QStringLiteral("Выбор"), PanelSelect);
    BtnSelect->setObjectName(QStringLiteral("BtnSelect"));
    BtnSelect->setDefault(true);
    BtnCancel = new QPushButton(QStringLiteral("Отмена"), PanelSelect);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    sel->addWidget(BtnSelect);
    sel->addWidget(BtnCancel);
    root->addWidget(PanelSelect);
    connect(BtnSelect, &QPushButton::clicked, ActionSelect, &QAction::trigger);
    connect(BtnCancel, &QPushButton::clicked, ActionCancel, &QAction::trigger);

    // 1. The mode.
    if (FDialogWithChoice) {
        PanelSelect->setVisible(true);
        GridPopup->setDefaultAction(ActionSelect);
        ActionSelect->setEnabled(true);
        // The owner may have asked for a choice while the program was minimised; the main window
        // is brought back first so that the picker does not open over a hidden program.
        if (QWidget *main = kw::widgets::mainForm()) {
            if (main->isMinimized())
                main->showNormal();
            main->raise();
        }
    } else {
        PanelSelect->setVisible(false);
        GridPopup->setDefaultAction(ItemOpenInvoice);
        ActionSelect->setEnabled(false);
        // An independent window has no caller waiting for it, so it deletes itself on closing. The
        // picker must not: after done() its caller still needs the object to read the chosen row.
        setAttribute(Qt::WA_DeleteOnClose, true);
    }
    // 2. The subscriber picker: every subscriber, inactive ones too.
    SubscriberElement = BindElementToComboEdit<TSpravElementSubscriberCl>(EditSubscriber);
    // If the binding gives no element of this class, the limits are left out and the window still
    // opens. Code that reads SubscriberElement later therefore checks it for null.
    if (auto *se = qobject_cast<TSpravElementSubscriberCl *>(SubscriberElement)) {
        se->ShowSubscribers = ssALL;
        se->ShowOnlyActive = false;
    }
    // 3. Settings and placement.
    ReadSettings();
    if (FDialogWithChoice)
        RestoreFormPosition(this, false, true, QString(), true, false);
    else
        RestorePositionThenAdjustMDI(this);
    // This call is needed although the check box is connected to the same method: toggled is
    // emitted only on a change, so a stored "off" sends no signal, and the dependent filter box
    // would stay enabled.
    BadSeriesChanged();
    // 4. The settings page first; the list is not opened.
    Pages->setCurrentWidget(PageSettings);
    LabTotals->clear();
    // The date source of the data module is used when one is set, otherwise the clock of this
    // computer. The period is reset at each start to yesterday and today: on 5 March it runs from
    // 4 March to 5 March.
    const QDate today = (TDM::Today ? TDM::Today() : TDateTime::fromQDate(QDate::currentDate())).toQDate();
    EditDateFrom->SetDate(today.addDays(-1));
    EditDateTo->SetDate(today);
    UpdateActions();
}

// The order matters. The settings are read from widgets that must still exist. The status label
// and the grid refer to the dataset, so the label is detached and the grid deleted before Query
// and DS go. Left to Qt, the child widgets would be destroyed after this body, when the dataset is
// already gone.
TInvoiceListForm::~TInvoiceListForm()
{
    WriteSettings();
    if (FDialogWithChoice)
        SaveFormPosition(this);
    StatusLabel->setDataSet(nullptr);
    delete Grid;
    Grid = nullptr;
    delete Query;
    delete DS;
}

void TInvoiceListForm::ReadSettings()
{
    TMyIniFile *ini = AppIniFile();
    if (!ini)
        return;
    // The stored number is limited to the three items of the box, so an edited or outdated setting
    // cannot leave it without a selection: 7 becomes 2 and -1 becomes 0.
    ComboSort->setCurrentIndex(qBound(0, ini->ReadInteger(section(), QStringLiteral("editsort"), 0), 2));
    ComboStorno->setCurrentIndex(qBound(0, ini->ReadInteger(section(), QStringLiteral("filterstorno"), 0), 2));
    // The wholesaler's window starts with every status; invoicestatus is only written.
    ComboStatus->setCurrentIndex(0);
    CheckBadSeries->setChecked(ini->ReadBool(section(), QStringLiteral("BadSeries"), false));
}

// Runs from the destructor, so the values are stored however the window was closed. The period,
// the subscriber and the bad-series filter box are not stored.
void TInvoiceListForm::WriteSettings()
{
    TMyIniFile *ini = AppIniFile();
    if (!ini)
        return;
    ini->WriteBool(section(), QStringLiteral("BadSeries"), CheckBadSeries->isChecked());
    ini->WriteInteger(section(), QStringLiteral("editsort"), ComboSort->currentIndex());
    ini->WriteInteger(section(), QStringLiteral("filterstorno"), ComboStorno->currentIndex());
    ini->WriteInteger(section(), QStringLiteral("invoicestatus"), ComboStatus->currentIndex());
}

// The filter depends on the counts: its SQL uses the badseria_count join, which exists only while
// the search is on. Switching the search off therefore clears and disables the filter too.
void TInvoiceListForm::BadSeriesChanged()
{
    const bool on = CheckBadSeries->isChecked();
    CheckBadSeriesFilter->setEnabled(on);
    if (!on)
        CheckBadSeriesFilter->setChecked(false);
}

// Puts the chosen status condition into either SQL text. It must go before the order by of the
// list; the totals have no order by and simply get it at the end. The last occurrence is taken, so
// an earlier one inside a subselect would not be mistaken for the final clause.
QString TInvoiceListForm::WithStatus(const QString &Sql) const
{
    const QStringList conditions = StatusConditions();
    const int i = qBound(0, ComboStatus->currentIndex(), int(conditions.size()) - 1);
    // Taking everything after the first "=" keeps later signs in the condition: "All=1=1" gives
    // "1=1". The name before the sign must therefore not contain one.
    const QString condition = conditions[i].section(QLatin1Char('='), 1);
    const QString piece = QStringLiteral("\n and (") + condition + QStringLiteral("\n)\n");
    const int order = Sql.lastIndexOf(QLatin1String("order by"), -1, Qt::CaseInsensitive);
    if (order < 0)
        return Sql + piece;
    return Sql.left(order) + piece + Sql.mid(order);
}

// Carries the filter boxes into a query whose SQL is already set, because the macros and
// parameters belong to that text. With List false it stops after the filters shared with the
// totals; the rest concerns columns, joins and sorting that only the list has.
void TInvoiceListForm::SetParamsAndMacros(kw::fb::Query &Q, bool List)
{
    const QDate from = EditDateFrom->Date();
    const QDate to = EditDateTo->Date();
    // The parameter start_date exists only inside the default text of its macro, so the macro is
    // restored before the value is bound. Without a date the macro is blanked, and the parameter
    // disappears with it instead of staying unbound. The end date works the same way.
    if (from.isValid()) {
        Q.resetMacro(QStringLiteral("m_start_date"));
        Q.setParam(QStringLiteral("start_date"), Variant(TDateTime::fromQDate(from)));
    } else {
        Q.setMacro(QStringLiteral("m_start_date"), QString());
    }
    if (to.isValid()) {
        Q.resetMacro(QStringLiteral("m_end_date"));
        Q.setParam(QStringLiteral("end_date"), Variant(TDateTime::fromQDate(to)));
    } else {
        Q.setMacro(QStringLiteral("m_end_date"), QString());
    }
    switch (ComboStorno->currentIndex()) {
    case 1: Q.setMacro(QStringLiteral("m_date_storno"), QStringLiteral(" and nakl.date_storno is null ")); break;
    case 2: Q.setMacro(QStringLiteral("m_date_storno"), QStringLiteral(" and nakl.date_storno is not null ")); break;
    default: Q.setMacro(QStringLiteral("m_date_storno"), QString()); break;
    }
    // The subscriber is bound as a parameter.
    const QString subscriber = SubscriberElement ? SubscriberElement->ID().trimmed() : QString();
    // Without a subscriber the default text compares nakl.id_org with itself, which holds for each
    // invoice that has an organisation. With one, the macro becomes a parameter, and the id is
    // converted from text; text that is not a number would become 0.
    if (!subscriber.isEmpty()) {
        Q.setMacro(QStringLiteral("id_org"), QStringLiteral(":id_org"));
        Q.setParam(QStringLiteral("id_org"), Variant(subscriber.toLongLong()));
    } else {
        Q.resetMacro(QStringLiteral("id_org"));
    }
    if (!List)
        return;
    // One macro supplies two columns: the number CAN_USE, which the row colours and
    // ChangeCanUseExecute read, and the text shown to the user. Both branches of the case are cast
    // to the same length, so the column keeps one type.
    if (Q.hasMacro(QStringLiteral("canuse")))
        Q.setMacro(QStringLiteral("canuse"),
                   QStringLiteral(" nakl.can_use,case nakl.can_use when 1 then cast('Готово к отправке' as "
                                  "varchar(20)) else cast('                 ' as varchar(20)) end as can_use_text"));
    // The list keeps the two import columns with constant values, and SetFieldFormats hides them.
    if (Q.hasMacro(QStringLiteral("isimported")))
        Q.setMacro(QStringLiteral("isimported"),
                   QStringLiteral(" 0 as isimported, cast ('                 ' as varchar(20)) as isimported_text"));
    if (Q.hasMacro(QStringLiteral("m_order"))) {
        switch (ComboSort->currentIndex()) {
        case 1: Q.setMacro(QStringLiteral("m_order"), QStringLiteral("nakl.date_doc,nakl.number_doc")); break;
        case 2:
            Q.setMacro(QStringLiteral("m_order"), QStringLiteral("subs.name,nakl.date_doc,nakl.number_doc"));
            break;
        default: Q.setMacro(QStringLiteral("m_order"), QStringLiteral("nakl.id")); break;
        }
    }
    Q.resetMacro(QStringLiteral("user_field"));
    Q.resetMacro(QStringLiteral("user_table"));
    // The filter is switched on only when both boxes are checked, since its condition uses the
    // joined counts. In the other cases it has to be blanked explicitly, because its default text
    // is the active filter.
    if (Q.hasMacro(QStringLiteral("badseriacount_filter"))) {
        if (CheckBadSeries->isChecked() && CheckBadSeriesFilter->isChecked())
            Q.resetMacro(QStringLiteral("badseriacount_filter"));
        else
            Q.setMacro(QStringLiteral("badseriacount_filter"), QString());
    }
    // The columns and the join are switched together. The real counts without the join would refer
    // to an unknown alias, and the join without the counts would run the slow search for nothing.
    if (Q.hasMacro(QStringLiteral("badseriacount"))) {
        if (CheckBadSeries->isChecked()) {
            Q.setMacro(QStringLiteral("badseriacount"), badSeriesCountsOn());
            Q.resetMacro(QStringLiteral("badcountjoin"));
        } else {
            Q.setMacro(QStringLiteral("badseriacount"), badSeriesCountsOff());
            Q.setMacro(QStringLiteral("badcountjoin"), QString());
        }
    }
}

// Rereads the list with the current filters, refreshes the totals and shows the data page. It is
// both the refresh command and the last step of deleting, storno and the change of readiness,
// which is why it tries to stay on the same invoice.
void TInvoiceListForm::OpenInvoiceList()
{
    TMyWait wait(QStringLiteral("Идет сбор данных"));
    // 2. A period that ends before it starts: nothing happens.
    if (dayOf(EditDateTo) < dayOf(EditDateFrom))
        return;
    // 3.
    const qint64 remembered = CurrentID();
    Query->Close();
    // The text is set first and the macros after it; they work on the query that holds this text.
    Query->setSelectSQL(WithStatus(ListSQL()));
    SetParamsAndMacros(Query->query(), true);
    // 4.
    Query->Open();
    Query->FetchAll();
    // The remembered invoice may be missing now, because it was deleted or no longer fits the
    // filters. A failed search is therefore ignored, and the refresh goes on with formats, totals
    // and buttons.
    if (remembered != 0) {
        try {
            Query->Locate(QStringLiteral("ID"), Variant(remembered));
        } catch (const std::exception &) {
        }
    }
    // The fields exist once the dataset is open, so labels and formats are applied again after
    // each opening. The totals come after it as well, because they copy parameters from the list's
    // query.
    SetFieldFormats();
    CalcInvoiceListSummary();
    Pages->setCurrentWidget(PageData);
    UpdateActions();
}

// Works on the fields the query actually returned, matched by upper-case name, so a missing column
// does no harm and a column without an entry keeps its own name. Hidden fields stay readable
// through FindField: CAN_USE is still needed for the colours and the status change.
void TInvoiceListForm::SetFieldFormats()
{
    static const std::pair<const char *, const char16_t *> labels[] = {
        {"ID", u"Код"},
        {"NAME_ORG", u"Контрагент"},
        {"DBUSER", u"Оператор"},
        {"DATE_DOC", u"Дата"},
        {"NUMBER_DOC", u"Номер"},
        {"DATE_OTGRUS", u"Дата отгрузки"},
        {"FACTURA_DOC", u"Счет-фактура"},
        {"DATE_STORNO", u"Дата сторно"},
        {"EXT_INFO", u"Примечание"},
        {"NAME_ORG2", u"Грузополучатель (филиал)"},
        {"CAN_USE_TEXT", u"Статус"},
        {"NAKL_ROWS", u"Позиций"},
        {"SUMMA", u"Сумма"},
        {"ISBADSERIA_COUNT1", u"Брак"},
        {"ISBADSERIA_COUNT2", u"Брак у др. произв."},
        {"ISBADSERIA_COUNT3", u"Похожие"},
        {"ISBADSERIA_COUNT4", u"Похожие у др. произв."},
        {"ISBADSERIA_COUNT5", u"Все серии произв."},
    };
    for (int i = 0; i < Query->FieldCount(); ++i) {
        TField *f = Query->Fields(i);
        const QString name = f->FieldName().toUpper();
        for (const auto &l : labels)
            if (name == QLatin1String(l.first))
                f->DisplayLabel = QString::fromUtf16(l.second);
        if (name == QLatin1String("ISIMPORTED_TEXT") || name == QLatin1String("ISIMPORTED") ||
            name == QLatin1String("CAN_USE") || name == QLatin1String("ID_ORG2"))
            f->Visible = false;
        if (!isNumeric(f))
            continue;
        QString pattern;
        // The pattern shows at least two and at most four decimals: 12.5 appears as 12.50 and
        // 12.3456 stays complete. NAKL_ROWS matches neither test and keeps its plain number.
        if (name.contains(QLatin1String("SUMM")))
            pattern = QStringLiteral("0.00##");
        else if (name.contains(QLatin1String("PROCENT")) || name.contains(QLatin1String("PERCENT")))
            pattern = QStringLiteral("0.##");
        if (pattern.isEmpty())
            continue;
        // The pattern is captured by value because the handler outlives this loop pass. Empty
        // text, as from a null sum, and text that is not a number are returned unchanged, so a
        // null does not turn into 0.00.
        f->OnGetText = [pattern](const TField &, const QString &t) {
            double v = 0;
            if (t.isEmpty() || !kw::tryStrToFloat(t, v))
                return t;
            return kw::formatFloat(pattern, v);
        };
    }
    // The grid has to be told, because the captions and the visibility were changed on the fields
    // and not on its columns.
    Grid->LayoutChanged();
}

// Computes the tax and the amount in the database with a separate query, so the current row of the
// list is not moved. It relies on the list having been opened just before, as OpenInvoiceList
// does.
void TInvoiceListForm::CalcInvoiceListSummary()
{
    if (!DM || !DM->DB)
        return;
    kw::fb::Query q(DM->DB, DM->trRead);
    q.setStartTransaction(true);
    q.setSQL(WithStatus(TotalsSQL()));
    SetParamsAndMacros(q, false);
    // The list's parameters the totals also have.
    kw::fb::Query &list = Query->query();
    // Copying by name gives the totals exactly the values the list was opened with. Parameters
    // that the totals text lacks are skipped.
    for (int i = 0; i < list.paramCount(); ++i) {
        const QString name = list.paramName(i);
        if (q.hasParam(name))
            q.setParam(name, list.param(i));
    }
    q.execQuery();
    double nds = 0, summ = 0;
    // A sum without group by returns one row even when no invoice matches, and its values are null
    // then; they are shown as zero.
    if (!q.eof()) {
        const Variant n = q.value(QStringLiteral("NDS_Summ"));
        const Variant s = q.value(QStringLiteral("summ"));
        nds = n.isNull() ? 0 : n.toDouble();
        summ = s.isNull() ? 0 : s.toDouble();
    }
    q.close();
    LabTotals->setText(QStringLiteral("НДС: %1    Итого: %2").arg(money(nds), money(summ)));
}

// Returns 0 for "no invoice": a closed or empty list, a missing ID field or a null id.
// OpenInvoiceList relies on this to skip the search for the old row.
qint64 TInvoiceListForm::CurrentID() const
{
    if (!Query->Active() || Query->IsEmpty())
        return 0;
    TField *f = Query->FindField(QStringLiteral("ID"));
    return f && !f->IsNull() ? f->AsLargeInt() : 0;
}

// Sets the buttons from the dataset and the role of the workstation. Deleting, storno and the
// change of readiness need a current row and the stWHS role; opening needs only the row; choosing
// also needs picker mode. It does not follow the dataset by itself, so the code that opens it has
// to call this.
void TInvoiceListForm::UpdateActions()
{
    const bool current = Query->Active() && !Query->IsEmpty();
    const bool whs = AppSubscriberType == stWHS;
    ActionOpenInvoice->setEnabled(current);
    ItemOpenInvoice->setEnabled(current);
    for (QAction *a : {ActionDelete, ActionStorno, ActionChangeCan_UseInvoice})
        a->setEnabled(current && whs);
    ActionSelect->setEnabled(FDialogWithChoice && current);
}

// The actions call this before they touch a row. The order of the tests matters: fields and rows
// can be examined only once the dataset is active. Each failure shows its own warning, and the
// caller just returns.
bool TInvoiceListForm::CheckList()
{
    if (!Query->Active()) {
        kwMessageWarning(QStringLiteral("Данные не открыты"), QStringLiteral("!"));
        return false;
    }
    if (!Query->FindField(QStringLiteral("ID"))) {
        kwMessageWarning(QStringLiteral("Не найдено поле-идентификатор накладной"), QStringLiteral("!"));
        return false;
    }
    if (Query->IsEmpty()) {
        kwMessageWarning(QStringLiteral("Таблица пуста"), QStringLiteral("!"));
        return false;
    }
    return true;
}

void TInvoiceListForm::SelectInvoice()
{
    if (!CheckList())
        return;
    // In picker mode the invoice belongs to this window, runs modally and is deleted here when it
    // ends. Otherwise it belongs to the application and is only shown, so it must not be deleted
    // or used after this call.
    QObject *owner = FDialogWithChoice ? static_cast<QObject *>(this) : qApp;
    TInvoiceWHSForm *f = CreateAndOpenInvoice(owner, CurrentID());
    if (FDialogWithChoice) {
        kw::widgets::execModal(f);
        delete f;
    } else {
        f->show();
    }
}

// The question comes first, then the list is checked, and the id is read before anything is
// written. The delete runs in the write transaction of the data module; the list is reopened only
// after a successful commit.
void TInvoiceListForm::DeleteInvoice()
{
    if (GetConfirm(QStringLiteral("Удалить документ?")) != 1)
        return;
    if (!CheckList())
        return;
    const qint64 id = CurrentID();
    try {
        DM->trWrite->start();
        kw::fb::Query q(DM->DB, DM->trWrite);
        q.setSQL(QStringLiteral("delete from invoice where id = :id_invoice"));
        q.setParam(QStringLiteral("id_invoice"), Variant(id));
        q.execQuery();
        q.close();
        DM->trWrite->commit();
    } catch (const std::exception &e) {
        // The exception may come from start itself, before a transaction exists, so the rollback
        // is done only when one is active. It precedes the message, so the transaction is not held
        // open while the user reads it.
        if (DM->trWrite->active())
            DM->trWrite->rollback();
        kwMessageError(QStringLiteral("Ошибка: ") + QString::fromUtf8(e.what()));
        return;
    }
    OpenInvoiceList();
}

// Writes or clears date_storno of the current invoice. The id is taken before the dialog opens, so
// the answer applies to the row the user started from. Leaving the dialog other than by OK changes
// nothing, and neither does OK with an empty date; the list is reopened only after an update.
void TInvoiceListForm::StornoExecute()
{
    if (!CheckList())
        return;
    const qint64 id = CurrentID();
    TGetDateStornoForm dlg(this);
    if (kw::widgets::execModal(&dlg) != mrOk)
        return;
    if (dlg.RadioDate->isChecked()) {
        if (dlg.EditDate->IsNull()) {
            kwMessageWarning(QStringLiteral("Не указана дата сторно"), QStringLiteral("!"));
            return;
        }
        DM->ExecSQL(QStringLiteral("update invoice set date_storno = :date_storno where id = :ID"),
                    {Variant(TDateTime::fromQDate(dlg.EditDate->Date())), Variant(id)});
    } else if (dlg.RadioCancel->isChecked()) {
        DM->ExecSQL(QStringLiteral("update invoice set date_storno = null where id = :ID"), {Variant(id)});
    } else {
        kwMessageWarning(QStringLiteral("Не указан ни один из вариантов - указать дату сторно или указать \"нет "
                                        "сторно\""),
                         QStringLiteral("!"));
        return;
    }
    OpenInvoiceList();
}

// Switches the invoice between "being edited" and "ready to send". The present value comes from
// the loaded row, where null counts as 0, so such an invoice becomes ready.
void TInvoiceListForm::ChangeCanUseExecute()
{
    if (!CheckList())
        return;
    const qint64 id = CurrentID();
    TField *cu = Query->FindField(QStringLiteral("CAN_USE"));
    const int current = cu && !cu->IsNull() ? cu->AsInteger() : 0;
    // A failed change is rolled back and shown; nothing is half written.
    try {
        DM->trWrite->start();
        // This query object belongs to the data module and is shared. It is closed before reuse
        // and gets the write transaction explicitly, so nothing left from an earlier use affects
        // the update.
        TFIBQuery *q = DM->QueryUpdate;
        q->close();
        q->setTransaction(DM->trWrite);
        q->setSQL(QStringLiteral("update invoice set can_use = :can_use  where id=:id"));
        // The exclusive or swaps the two states: 0 becomes 1 and 1 becomes 0. It works as a switch
        // only while the column holds just these two values.
        q->setParam(QStringLiteral("can_use"), Variant(current ^ 1));
        q->setParam(QStringLiteral("id"), Variant(id));
        q->execQuery();
        q->close();
        DM->trWrite->commit();
    } catch (const std::exception &e) {
        if (DM->trWrite->active())
            DM->trWrite->rollback();
        kwMessageError(QStringLiteral("Ошибка: ") + QString::fromUtf8(e.what()));
        return;
    }
    OpenInvoiceList();
}

void TInvoiceListForm::PrintExecute()
{
    // The report finds these values by name, so the names, with their mixed case, are part of the
    // agreement with the report template. An empty date or subscriber is passed as an empty
    // string, not left out.
    TDocReportVars vars;
    auto dateVar = [](const TNullableDateEdit *e) {
        return e->IsNull() ? QString() : e->Date().toString(QStringLiteral("dd.MM.yyyy"));
    };
    vars << qMakePair(QStringLiteral("VarFilterDateFrom"), dateVar(EditDateFrom))
         << qMakePair(QStringLiteral("varFilterDateTo"), dateVar(EditDateTo))
         << qMakePair(QStringLiteral("VARSUBSCRIBER"), SubscriberElement ? SubscriberElement->ID() : QString())
         << qMakePair(QStringLiteral("VARSUBSCRIBER_NAME"),
                      SubscriberElement && !SubscriberElement->ID().isEmpty() ? SubscriberElement->GetNameValue()
                                                                              : QString())
         << qMakePair(QStringLiteral("VarFilterStatus"), QString::number(ComboStatus->currentIndex()))
         << qMakePair(QStringLiteral("VarFilterStatusText"), ComboStatus->currentText())
         << qMakePair(QStringLiteral("VarBadSeriesCheckedFlag"),
                      CheckBadSeries->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    RunDocumentReport(QStringLiteral("Список накладных"), Query, vars);
}

void TInvoiceListForm::SyncExecute()
{
    // UpdateActions does not touch ActionSync, so the button stays enabled in every role and the
    // role is tested here.
    if (AppSubscriberType != stWHS)
        return;
    RunInvoiceHandOver(ActionSync->text());
}

void TInvoiceListForm::SelectExecute()
{
    // The grid's double click calls this directly, past the enabled state of the action, so the
    // conditions are tested again. The chosen invoice is not passed on here: mrOk tells the caller
    // to take the current row.
    if (!FDialogWithChoice || !Query->Active() || Query->IsEmpty())
        return;
    done(mrOk);
}

void TInvoiceListForm::CancelExecute()
{
    if (FDialogWithChoice) {
        done(mrCancel);
        // Started by an automation client: the program gives way to the client's windows.
        if (IsStartedForAutomation())
            kw::widgets::minimizeApplication();
    } else {
        // In the independent window closing also deletes the object, because of WA_DeleteOnClose,
        // and the destructor then stores the settings.
        close();
    }
}

// Sorts by the clicked column: the first click sorts ascending, the next one on the same column
// descending, and so on in turn, while another column starts ascending again. Clicks on a closed
// list or on a column without a field of the query are ignored.
void TInvoiceListForm::SortByColumn(int Column)
{
    if (!Query->Active() || Column < 0 || Column >= Grid->Columns().Count())
        return;
    TkwColumn *c = Grid->Columns().Items(Column);
    if (!c || c->FieldName.isEmpty() || !Query->FindField(c->FieldName))
        return;
    // Both the position and the field name are compared, because a column can hold another field
    // after the layout changes; the position alone would then reverse the order of a column
    // clicked for the first time.
    if (FSortColumn == Column && FSortField.compare(c->FieldName, Qt::CaseInsensitive) == 0)
        FSortDesc = !FSortDesc;
    else
        FSortDesc = false;
    FSortColumn = Column;
    FSortField = c->FieldName;
    Query->Sort({c->FieldName}, {FSortDesc});
}

// --- the plain reference element -----------------------------------------------------------------

QString TSpravElementInvoiceList::TableName() const { return QStringLiteral("invoice"); }

// A fixed text without macros, so the filters of TInvoiceListForm have no effect on it. The join
// in the where clause leaves out invoices whose organisation is not found in subscriber. The
// amount is cast to two decimals here, while the main list keeps four.
QString TSpravElementInvoiceList::SQLText() const
{
    return QStringLiteral(
        "select \r\nnakl.Id,\r\nsubs.name as name,\r\nnakl.date_doc,\r\nnakl.number_doc,\r\nnakl.date_otgrus,\r\n"
        "nakl.factura_doc,\r\nnakl.date_storno,\r\n(select count (*) from invoice_rows nr where nr.id_invoice = "
        "nakl.id) as rows_count,\r\n(select cast (sum (nr.price*nr.quantity) as numeric(15,2)) from invoice_rows nr "
        "where nr.id_invoice = nakl.id) as summa\r\n\r\n\r\n from invoice nakl,  subscriber subs\r\n where\r\n(subs.id "
        "= nakl.id_ORG)\r\norder by date_doc");
}

// The empty class means that this reference offers no form of its own for editing an element.
TkwFormClass TSpravElementInvoiceList::GetEditFormClass() const { return {}; }

// The element names its selection form here, and TSpravInvoiceListForm names this element in its
// constructor and in GetElementClass. The pair has to be changed together.
TkwFormClass TSpravElementInvoiceList::GetSelectFormClass() const { return kwFormClass<TSpravInvoiceListForm>(); }

TSpravInvoiceListForm::TSpravInvoiceListForm(QObject *Owner)
    : TSpravForm(Owner, kwRefElementClass<TSpravElementInvoiceList>())
{
    // The object name differs from that of TInvoiceListForm although the window title is the same,
    // so the two windows can be told apart by name.
    setObjectName(QStringLiteral("SpravInvoiceListForm"));
    setWindowTitle(QStringLiteral("Список накладных"));
}

TkwRefElementClass TSpravInvoiceListForm::GetElementClass() const
{
    return kwRefElementClass<TSpravElementInvoiceList>();
}
