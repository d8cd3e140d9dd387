/*
 * Shows the rejected series in a read-only grid, with a page of filters, a tool bar and a row of
 * counters. The constructor builds the widgets, and AfterCreate then places the descendant's
 * pickers and restores the saved sort order. OpenDoc has BuildSelectSQL set the statement, adds
 * the chosen order, opens Table and starts IdleTimer; from then on IdleStep fetches the remaining
 * rows in small batches between user events. FOpening keeps a sort change from reopening the table
 * while an opening or the restoring of settings is under way. Counter labels recolour themselves
 * through their change handlers, and the sort choice is written back once, on closing or
 * destruction.
 */
#include "documents/BaseBadSeriesUnit.h"

#include "app/RepoManagerUnit.h"
#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/KWCurrencyLabel.h"
#include "core/kwMath.h"
#include "core/kwMessageUnit.h"
#include "core/kwWaitUnit1.h"
#include "documents/BadSeriesUnit.h"
#include "grids/kwDBGrid.h"
#include "grids/kwDBStatusLabel.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Format.h"
#include "platform/widgets/ComboEdit.h"
#include "platform/widgets/NullableDateEdit.h"
#include "refbooks/kwRefComboEditUnit.h"
#include "refbooks/kwRefText.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

using kw::Variant;
using kw::refbooks::text;

namespace {

QLabel *caption(QWidget *parent, const QString &t)
{
    // Dropping the carriage returns turns "\r\n" in a caption into a plain line feed, so captions
    // such as "Период за-\r\nбраковки:" show as two lines.
    auto *l = new QLabel(QString(t).remove(QLatin1Char('\r')), parent);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

// Builds a whole-number counter that starts at 0. No change handler is attached yet, so setting
// this first value cannot reach labels that do not exist.
TKWCurrencyLabel *counter(QWidget *parent, const char *name)
{
    auto *l = new TKWCurrencyLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->SetDisplayFormat(QStringLiteral("0"));
    l->SetValue(0);
    l->setMinimumWidth(50);
    return l;
}

// Rows fetched by one idle step.
constexpr int kIdleFetchRows = 21;

}  // namespace

// The position of a caption is its meaning: BadSeriesSortClause switches on the same index, and
// that index is what the settings file stores. Inserting or reordering captions therefore needs
// the same change in the switch, and shifts the meaning of choices already saved.
QStringList BadSeriesSortCaptions()
{
    return {text(u"Без сортировки"), text(u"Письма по датам"), text(u"Письма по номерам"),
            text(u"Товар"),          text(u"Производитель"),   QStringLiteral("REGDT")};
}

// Returns the column list without the words "order by". Index 0 and any unknown index give an
// empty string, which OpenDoc takes as "leave the statement as it is". The aliases a, b, d and e
// must exist in the statement that BuildSelectSQL produces.
QString BadSeriesSortClause(int Index)
{
    // Each caption sorts by what it says.
    switch (Index) {
    case 1: return QStringLiteral("b.date_doc,a.name");
    case 2: return QStringLiteral("b.name,a.name");
    case 3: return QStringLiteral("a.Name,d.name,b.date_doc");
    case 4: return QStringLiteral("a.Name_producer,e.name,b.date_doc");
    case 5: return QStringLiteral("a.regdt");
    default: return QString();
    }
}

TBaseBadSeriesForm::TBaseBadSeriesForm(QWidget *Parent)
    : QDialog(Parent)
{
    setObjectName(QStringLiteral("BaseBadSeriesForm"));
    setWindowTitle(text(u"Забракованные серии"));
    setWindowFlag(Qt::Window, true);
    // Closing the window destroys the object, so it has to be created with new, and a pointer to
    // it must not be used after the close.
    setAttribute(Qt::WA_DeleteOnClose, true);
    resize(980, 600);

    // Table is not handed to a Qt parent here; the destructor deletes it, after the data source
    // that is built on it.
    Table = new TFbDataSet(DM ? DM->DB : nullptr, DM ? DM->trRead : nullptr);
    Table->Name = QStringLiteral("Table");
    DS = new TDataSource(Table);

    auto *root = new QVBoxLayout(this);

    // Top panel: the letter, the tool bar, the status and the fetch label.
    auto *top = new QHBoxLayout;
    root->addLayout(top);
    top->addWidget(caption(this, text(u"Письмо:")));
    EditLabLetter = new TComboEdit(this);
    EditLabLetter->setObjectName(QStringLiteral("EditLabLetter"));
    EditLabLetter->setMinimumWidth(220);
    top->addWidget(EditLabLetter);
    ToolBar = new QToolBar(this);
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    top->addWidget(ToolBar);
    // The window is both the owner of the action and the context of the connection, so the handler
    // cannot run after the window is gone.
    auto makeAction = [this](const char *name, const QString &caption, auto handler) {
        auto *a = new QAction(caption, this);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, handler);
        ToolBar->addAction(a);
        return a;
    };
    ActionOpen = makeAction("ActionOpen", text(u"Открыть"), [this] { ActionOpenExecute(); });
    ActionFind = makeAction("ActionFind", text(u"Расширенный поиск"), [this] { ActionFindExecute(); });
    ActionPrint = makeAction("ActionPrint", text(u"Печать"), [this] { ActionPrintExecute(); });
    LabStatus = new TDBStatusLabel(this);
    LabStatus->setObjectName(QStringLiteral("LabStatus"));
    top->addWidget(LabStatus);
    LabFetch = new QLabel(QStringLiteral("?"), this);
    LabFetch->setObjectName(QStringLiteral("LabFetch"));
    LabFetch->setMinimumWidth(70);
    top->addWidget(LabFetch);
    top->addStretch(1);

    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    root->addWidget(PageControl, 1);

    // "Данные": the grid.
    TabData = new QWidget(PageControl);
    TabData->setObjectName(QStringLiteral("TabData"));
    auto *dataLayout = new QVBoxLayout(TabData);
    Grid = new TkwDBGrid(TabData);
    Grid->setObjectName(QStringLiteral("Grid"));
    Grid->ReadOnly = true;
    Grid->setOptions(dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs | dgCancelOnExit |
                     dgTitleClick);
    // Columns appear in this order and are tied to the result set by field name alone, so a
    // renamed column in the select has to be renamed here too.
    const std::pair<const char *, const char16_t *> columns[] = {
        {"NAME", u"Наименование"},
        {"SERIA", u"Серия"},
        {"FORM", u"Форма выпуска"},
        {"NAME_PRODUCER", u"Производитель"},
        {"NAME_COUNTRY", u"Страна"},
        {"LETTER_NAME", u"Письмо"},
        {"LETTER_DATE_DOC", u"Дата письма"},
        {"LETTER_ORGAN_TYPE_NAME", u"Орган"},
        {"LETTER_REPEAL_NAME", u"Отменено письмом"},
        {"LETTER_REPEAL_DATE_DOC", u"Дата отмены"},
        {"NAME_UPAK", u"Упаковщик"},
        {"PARAM", u"Причина забраковки"},
        {"PAR_ACTION", u"Действие"},
        {"TC_CODE", u"Код товара"},
        {"TC_NAME", u"Товар (свой)"},
        {"PC_CODE", u"Код произв."},
        {"PC_NAME", u"Производитель (свой)"},
        {"PC_NAME_COUNTRY", u"Страна (своя)"},
        {"TOLMAR_GOODS_NAME", u"Товар Kavit"},
        {"TOLMAR_PRODUCER_NAME", u"Производитель Kavit"},
        {"TOLMAR_COUNTRY_NAME", u"Страна Kavit"},
        {"REGDT", u"Изменено"},
    };
    for (const auto &[field, title] : columns) {
        TkwColumn *c = Grid->Columns().Add();
        c->FieldName = QString::fromLatin1(field);
        c->Title.Caption = text(title);
        c->Width = 120;
    }
    Grid->setDataSource(DS);
    // A highlighted row keeps the grid's own font, so the row colours never compete with the
    // selection. GetRowFont reads the values from Table, so during the call Table's fields must be
    // those of the row being drawn.
    Grid->OnGetCellParams = [this](QObject *, TField *, TkwFont &AFont, TColor &, bool Highlight) {
        if (!Highlight)
            GetRowFont(AFont);
    };
    dataLayout->addWidget(Grid);
    PageControl->addTab(TabData, text(u"Данные"));

    // "Общие": the filters.
    TabCommon = new QWidget(PageControl);
    TabCommon->setObjectName(QStringLiteral("TabCommon"));
    auto *g = new QGridLayout(TabCommon);
    EditSort = new QComboBox(TabCommon);
    EditSort->setObjectName(QStringLiteral("EditSort"));
    EditSort->addItems(BadSeriesSortCaptions());
    g->addWidget(caption(TabCommon, text(u"Сортировка:")), 0, 0);
    g->addWidget(EditSort, 0, 1);

    EditMinBreakDate = new TNullableDateEdit(TabCommon);
    EditMinBreakDate->setObjectName(QStringLiteral("EditMinBreakDate"));
    EditMaxBreakDate = new TNullableDateEdit(TabCommon);
    EditMaxBreakDate->setObjectName(QStringLiteral("EditMaxBreakDate"));
    auto *breakPeriod = new QHBoxLayout;
    breakPeriod->addWidget(new QLabel(text(u"с:"), TabCommon));
    breakPeriod->addWidget(EditMinBreakDate);
    breakPeriod->addWidget(new QLabel(text(u"по:"), TabCommon));
    breakPeriod->addWidget(EditMaxBreakDate);
    breakPeriod->addStretch(1);
    g->addWidget(caption(TabCommon, text(u"Период за-\r\nбраковки:")), 1, 0);
    g->addLayout(breakPeriod, 1, 1);

    EditLabLetterRepeal = new TComboEdit(TabCommon);
    EditLabLetterRepeal->setObjectName(QStringLiteral("EditLabLetterRepeal"));
    g->addWidget(caption(TabCommon, text(u"Письмо \r\nотмены:")), 2, 0);
    g->addWidget(EditLabLetterRepeal, 2, 1);

    // The descendant's pickers go into these slots.
    auto slot = [this, g](QLabel *&label, QWidget *&slotWidget, const QString &title, int row) {
        label = caption(TabCommon, title);
        g->addWidget(label, row, 0);
        slotWidget = new QWidget(TabCommon);
        auto *l = new QHBoxLayout(slotWidget);
        l->setContentsMargins(0, 0, 0, 0);
        g->addWidget(slotWidget, row, 1);
    };
    // The lambda takes the label and the slot by reference and fills the form's fields, which
    // AfterCreate needs later. Rows 3 and 5 are also used by the two "Только незарегистрированные"
    // boxes in column 2, so the row numbers have to stay in step.
    slot(LabTovar, TovarSlot, text(u"Товар:"), 3);
    slot(LabTovarGroup, TovarGroupSlot, text(u"Группа (тов):"), 4);
    slot(LabProducer, ProducerSlot, text(u"Производитель:"), 5);
    CheckUnregTovar = new QCheckBox(text(u"Только незарегистрированные"), TabCommon);
    CheckUnregTovar->setObjectName(QStringLiteral("CheckUnregTovar"));
    CheckUnregTovar->setToolTip(
        text(u"Показать только незарегистрированные товары\r\n(не сопоставленные с внутренним справочником)")
            .remove(QLatin1Char('\r')));
    g->addWidget(CheckUnregTovar, 3, 2);
    CheckUnregProducer = new QCheckBox(text(u"Только незарегистрированные"), TabCommon);
    CheckUnregProducer->setObjectName(QStringLiteral("CheckUnregProducer"));
    CheckUnregProducer->setToolTip(
        text(u"Показать только незарегистрированных производителей \r\n(не сопоставленных с внутренним справочником)")
            .remove(QLatin1Char('\r')));
    g->addWidget(CheckUnregProducer, 5, 2);

    EditMinRegdt = new TNullableDateEdit(TabCommon);
    EditMinRegdt->setObjectName(QStringLiteral("EditMinRegdt"));
    EditMaxRegdt = new TNullableDateEdit(TabCommon);
    EditMaxRegdt->setObjectName(QStringLiteral("EditMaxRegdt"));
    auto *regPeriod = new QHBoxLayout;
    regPeriod->addWidget(new QLabel(text(u"с:"), TabCommon));
    regPeriod->addWidget(EditMinRegdt);
    regPeriod->addWidget(new QLabel(text(u"по:"), TabCommon));
    regPeriod->addWidget(EditMaxRegdt);
    regPeriod->addStretch(1);
    g->addWidget(caption(TabCommon, text(u"Период изме-\r\nненных и новых \r\nзаписей:")), 6, 0);
    g->addLayout(regPeriod, 6, 1);
    // Column 1 takes the spare width and the empty row 7 the spare height, which keeps the filters
    // together at the top.
    g->setColumnStretch(1, 1);
    g->setRowStretch(7, 1);
    PageControl->addTab(TabCommon, text(u"Общие"));

    // Bottom panel: the counters.
    auto *bottom = new QHBoxLayout;
    root->addLayout(bottom);
    LabAllCount = counter(this, "LabAllCount");
    LabNotRegCount = counter(this, "LabNotRegCount");
    LabNotRegPercent = counter(this, "LabNotRegPercent");
    LabNotRegPercent->SetDisplayFormat(QStringLiteral("0.0"));
    LabNoGoodsCount = counter(this, "LabNoGoodsCount");
    LabNoProducerCount = counter(this, "LabNoProducerCount");
    bottom->addWidget(new QLabel(text(u"Всего записей:"), this));
    bottom->addWidget(LabAllCount);
    bottom->addWidget(new QLabel(text(u"НЕ зарегистрировано:"), this));
    bottom->addWidget(LabNotRegCount);
    bottom->addWidget(new QLabel(QStringLiteral("="), this));
    bottom->addWidget(LabNotRegPercent);
    bottom->addWidget(new QLabel(QStringLiteral("%"), this));
    bottom->addWidget(new QLabel(text(u"Без кодов товаров:"), this));
    bottom->addWidget(LabNoGoodsCount);
    bottom->addWidget(new QLabel(text(u"Без производителей:"), this));
    bottom->addWidget(LabNoProducerCount);
    bottom->addStretch(1);
    // The handlers are attached only after all five labels exist, because UpdateNotRegistered
    // touches three of them. It writes to LabNotRegPercent, which has no handler, so the calls do
    // not loop.
    LabAllCount->OnChangeValue = [this](TKWCurrencyLabel *) { UpdateNotRegistered(); };
    LabNotRegCount->OnChangeValue = [this](TKWCurrencyLabel *) { UpdateNotRegistered(); };
    LabNoGoodsCount->OnChangeValue = [this](TKWCurrencyLabel *l) { SetCounterAlarm(l, l->Value() != 0, LabAllCount); };
    LabNoProducerCount->OnChangeValue = [this](TKWCurrencyLabel *l) { SetCounterAlarm(l, l->Value() != 0, LabAllCount); };

    // Creation: the data page forward, the element, the letter pickers.
    PageControl->setCurrentWidget(TabData);
    // Element holds the id behind ID, SetID and idint. The two letter elements below belong to the
    // pickers, and ReportVariables takes the picked ids from them.
    Element = new TSpravElementBadSeries(this);
    LetterElement = BindElementToComboEdit<TSpravElementLabLetter>(EditLabLetter);
    LetterRepealElement = BindElementToComboEdit<TSpravElementLabLetter>(EditLabLetterRepeal);
    LabStatus->setDataSet(Table);

    // A new sort order reopens the list at once, but only when it is already open; before the
    // first opening the choice just waits for OpenDoc.
    connect(EditSort, &QComboBox::currentIndexChanged, this, [this] {
        if (!FOpening && Table->Active())
            ActionOpenExecute();
    });

    // Fetching while idle: quick steps while rows remain, slow ones for the
    // elapsed-time text.
    IdleTimer = new QTimer(this);
    // With interval 0 the timer fires as soon as the event loop has nothing else to do. It is not
    // started here: OpenDoc does that after a successful opening.
    IdleTimer->setObjectName(QStringLiteral("IdleTimer"));
    IdleTimer->setInterval(0);
    connect(IdleTimer, &QTimer::timeout, this, [this] { IdleStep(); });
}

// The child widgets outlive this body, since QWidget deletes them later, when the fields of this
// class are already gone. So the links from the widgets to Table and to this object are cut first,
// and only then are the data source and the table deleted.
TBaseBadSeriesForm::~TBaseBadSeriesForm()
{
    WriteSettings();
    IdleTimer->stop();
    LabStatus->setDataSet(nullptr);
    // The grid and the counter labels hold lambdas that captured this; clearing them prevents a
    // late repaint or value change from calling into a half-destroyed form.
    Grid->OnGetCellParams = nullptr;
    Grid->setDataSource(nullptr);
    LabAllCount->OnChangeValue = nullptr;
    LabNotRegCount->OnChangeValue = nullptr;
    LabNoGoodsCount->OnChangeValue = nullptr;
    LabNoProducerCount->OnChangeValue = nullptr;
    delete DS;
    delete Table;
}

// Cannot be called from this class's own constructor: at that point metaObject() still answers for
// the base class, and FSection would get the wrong name. A picker that is null leaves its slot
// empty, while adding one to the slot's layout also makes it a child of the slot.
void TBaseBadSeriesForm::AfterCreate()
{
    if (QWidget *w = EditTovar())
        TovarSlot->layout()->addWidget(w);
    if (QWidget *w = EditTovarGroup())
        TovarGroupSlot->layout()->addWidget(w);
    if (QWidget *w = Editproducer())
        ProducerSlot->layout()->addWidget(w);
    FSection = QString::fromLatin1(metaObject()->className());
    // Setting the combo box below emits currentIndexChanged; the flag keeps that from being taken
    // for a user's choice.
    FOpening = true;
    int sort = 0;
    try {
        sort = AppIniFile()->ReadInteger(SettingsSection(), QStringLiteral("Sort"), EditSort->currentIndex());
    } catch (const std::exception &) {
        sort = 0;
    }
    // A stored index outside the list falls back to 0. With six captions 0 to 5 are accepted,
    // while -1 or 6 selects "Без сортировки".
    EditSort->setCurrentIndex(sort >= 0 && sort < EditSort->count() ? sort : 0);
    FOpening = false;
}

QString TBaseBadSeriesForm::SettingsSection() const
{
    // Fixed once the descendant is built, so the destructor writes there too.
    return FSection.isEmpty() ? QString::fromLatin1(metaObject()->className()) : FSection;
}

// Reached from both closeEvent and the destructor, and only the first call writes. The flag is set
// before the attempt, so a failed write is not repeated. Every exception is swallowed because one
// that escaped during destruction would end the program.
void TBaseBadSeriesForm::WriteSettings()
{
    if (FSettingsWritten)
        return;
    FSettingsWritten = true;
    try {
        AppIniFile()->WriteInteger(SettingsSection(), QStringLiteral("Sort"), EditSort->currentIndex());
    } catch (...) {
        // A settings file that cannot be written keeps the old sort.
    }
}

void TBaseBadSeriesForm::closeEvent(QCloseEvent *event)
{
    // The class is still the descendant's here.
    WriteSettings();
    QDialog::closeEvent(event);
}

// Clock, when set, replaces the system time. The elapsed-time code in OpenDoc and IdleStep reads
// time only through here, so both ends of an interval come from the same source.
QDateTime TBaseBadSeriesForm::now() const { return Clock ? Clock() : QDateTime::currentDateTime(); }

// --- public operations --------------------------------------------------------

QString TBaseBadSeriesForm::ID() const { return Element->ID(); }

void TBaseBadSeriesForm::SetID(const QString &Value) { Element->SetID(Value); }

// Gives 0 when the id is empty or not a whole number, so 0 cannot be told apart from "no id":
// "125" gives 125, while "" and "12a" give 0.
qint64 TBaseBadSeriesForm::idint() const
{
    bool ok = false;
    const qint64 v = Element->ID().toLongLong(&ok);
    return ok ? v : 0;
}

void TBaseBadSeriesForm::Setidint(qint64 Value) { Element->SetIDInt(Value); }

// Runs the statement Table already holds. Changed filters or sort order are not picked up here;
// that takes OpenDoc.
void TBaseBadSeriesForm::OpenTable()
{
    Table->Close();
    Table->Open();
}

// Returns false without searching when the table is closed or the id is empty. An id that reads as
// a whole number is searched for as an integer, any other as text.
bool TBaseBadSeriesForm::FindRecord(const QString &ID)
{
    if (!Table->Active() || ID.isEmpty())
        return false;
    bool ok = false;
    const qint64 id = ID.toLongLong(&ok);
    return Table->Locate(QStringLiteral("ID"), ok ? Variant(id) : Variant(ID));
}

QString TBaseBadSeriesForm::GetElementClassName() const { return Element->ClassName(); }

// The window offers a single selection: index 0 is the current id, and every other index gives an
// empty string, which marks the end for a caller that walks the indexes.
QString TBaseBadSeriesForm::GetMultiSelectID(qint64 Index) const { return Index == 0 ? ID() : QString(); }

// --- opening ------------------------------------------------------------------

void TBaseBadSeriesForm::OpenDoc()
{
    // Lives until the method returns or throws, so the wait notice covers the whole opening.
    TMyWait wait(text(u"Идет просмотр"), this);
    // The clock starts before the query is run, so the time shown at the end covers the opening as
    // well as all the idle fetching.
    TimeQuery = now();
    TimeQuery1 = QDateTime();
    FFetchFailed = false;
    // An idle step must not find the table half rebuilt. The timer is started again only on the
    // last line, so an opening that throws leaves it stopped.
    IdleTimer->stop();
    FOpening = true;
    Table->DisableControls();
    struct Restore
    {
        // The destructor runs on a normal exit and on an exception alike. Without it a failed
        // query would leave the controls disabled and FOpening set, and later sort changes would
        // be ignored.
        TBaseBadSeriesForm *f;
        ~Restore()
        {
            f->Table->EnableControls();
            f->FOpening = false;
        }
    } restore{this};
    Table->Close();
    BuildSelectSQL(Table);
    if (const QString order = BadSeriesSortClause(EditSort->currentIndex()); !order.isEmpty()) {
        // The statement keeps its parameters with the order clause added.
        kw::fb::Query &q = Table->query();
        // q refers to the table's own query, so names and values are copied out before the text is
        // replaced and then set again by name.
        QList<std::pair<QString, Variant>> params;
        for (int i = 0; i < q.paramCount(); ++i)
            params.append({q.paramName(i), q.param(i)});
        // The clause goes at the very end, so the statement from BuildSelectSQL must not carry an
        // "order by" of its own. For index 2 the added line is "order by b.name,a.name".
        Table->setSelectSQL(Table->SelectSQL() + QStringLiteral("\norder by ") + order);
        for (const auto &[name, value] : params)
            Table->setParam(name, value);
    }
    Table->Open();
    // This is the number of rows fetched so far, not the total; IdleStep raises it after each
    // batch.
    LabFetch->setText(QString::number(Table->RecordCount()));
    CountBadSeries();
    PageControl->setCurrentWidget(TabData);
    Grid->setFocus();
    // The previous run may have left the interval at 250 ms, which would slow the fetching down.
    IdleTimer->setInterval(0);
    IdleTimer->start();
}

// The boundary for errors: OpenDoc lets exceptions through, and here they become a message, since
// an exception must not escape into Qt's event loop.
void TBaseBadSeriesForm::ActionOpenExecute()
{
    try {
        OpenDoc();
    } catch (const std::exception &e) {
        kwMessageError(QString::fromUtf8(e.what()));
    }
}

// --- idle-time fetching ---------------------------------------------------------

void TBaseBadSeriesForm::IdleStep()
{
    // Nothing is left to do on a closed table or after a failed fetch, so the timer stops itself
    // until OpenDoc starts it again.
    if (!Table->Active() || FFetchFailed) {
        IdleTimer->stop();
        return;
    }
    if (Table->CanFetchMore()) {
        try {
            Table->FetchMore(kIdleFetchRows);
        } catch (const std::exception &e) {
            // A lost connection stops the fetching until the next opening:
            // one message, no loop of errors.
            FFetchFailed = true;
            // The timer is stopped before the message is shown, because a message window can run
            // its own event loop, in which further idle steps would fire.
            IdleTimer->stop();
            LabFetch->clear();
            kwMessageError(QString::fromUtf8(e.what()));
            return;
        }
        // One batch per step, then back to the event loop, so the window keeps responding while a
        // long list loads.
        LabFetch->setText(QString::number(Table->RecordCount()));
        return;
    }
    // Everything fetched: the elapsed time for a while, then nothing.
    IdleTimer->setInterval(250);
    // An empty label means that there is no text left to time out, so the timer can rest.
    if (LabFetch->text().isEmpty()) {
        IdleTimer->stop();
        return;
    }
    if (TimeQuery.isValid()) {
        // Runs once per opening, because TimeQuery is cleared right after. For 12340 ms the
        // division gives 12.34, rounding to one decimal gives 12.3, and the label reads the number
        // followed by " sec.". TimeQuery1 then marks when the text appeared.
        const double secs = TimeQuery.msecsTo(now()) / 1000.0;
        LabFetch->setText(kw::floatToStr(kwRoundTo(secs, -1)) + QStringLiteral(" sec."));
        TimeQuery = QDateTime();
        TimeQuery1 = now();
        LabStatus->UpdateStatus();
    } else if (TimeQuery1.isValid() && TimeQuery1.msecsTo(now()) > 3000) {
        // The text stays for a little over three seconds: steps now come every 250 ms, and the
        // first one that finds more than 3000 ms gone clears it and ends the timer.
        LabFetch->clear();
        IdleTimer->stop();
    }
}

// --- counters -------------------------------------------------------------------

double NotRegisteredPercent(double All, double NotRegistered)
{
    // The share in percent, rounded to one decimal: 15 of 200 gives 7.5 and 1 of 3 gives 33.3. An
    // empty list gives 0 instead of a division by zero.
    return All == 0 ? 0.0 : kwRoundTo(NotRegistered / All * 100.0, -1);
}

TColor CounterColor(const TKWCurrencyLabel *Label)
{
    return QColorToTColor(Label->palette().color(QPalette::WindowText));
}

// The ordinary colour is taken from another label because Label itself may already be red from an
// earlier alarm. Only the WindowText role changes; the rest of the palette is kept.
void SetCounterAlarm(TKWCurrencyLabel *Label, bool Alarm, const TKWCurrencyLabel *Normal)
{
    QPalette p = Label->palette();
    p.setColor(QPalette::WindowText,
               Alarm ? TColorToQColor(clRed) : Normal->palette().color(QPalette::WindowText));
    Label->setPalette(p);
}

// Called when either the total or the unregistered count changes. While the two are being updated
// one after the other the percentage may mix old and new values; the second change puts it right.
void TBaseBadSeriesForm::UpdateNotRegistered()
{
    const double all = LabAllCount->Value();
    const double notReg = LabNotRegCount->Value();
    LabNotRegPercent->SetValue(NotRegisteredPercent(all, notReg));
    SetCounterAlarm(LabNotRegCount, notReg != 0, LabAllCount);
}

// --- row colours ------------------------------------------------------------------

void TBaseBadSeriesForm::GetRowFont(TkwFont &AFont)
{
    // A column that is absent or null counts as 0, so a select without these flags still paints
    // its rows in the ordinary colour.
    auto intOf = [this](const char *name) -> int {
        TField *f = Table->FindField(QString::fromLatin1(name));
        return f && !f->IsNull() ? f->AsInteger() : 0;
    };
    // A bad goods or producer code outranks a repealing letter: a row with both gets the colour
    // from the settings and never reaches the green below.
    if (intOf("pc_isbad") == 1 || intOf("tc_isbad") == 1) {
        AFont.Color = AppIniFile()->ColorBadCode();
        return;
    }
    if (TField *f = Table->FindField(QStringLiteral("id_lab_letters_repeal")); f && !f->IsNull())
        AFont.Color = clGreen;
}

// --- printing ---------------------------------------------------------------------

QList<std::pair<QString, QString>> TBaseBadSeriesForm::ReportVariables() const
{
    // An empty date becomes a quoted empty string, so the report variable is always defined.
    auto date = [](TNullableDateEdit *e) {
        const QDate d = e->Date();
        return ReportQuotedStr(d.isValid() ? d.toString(QStringLiteral("dd.MM.yyyy")) : QString());
    };
    // The period of changed records travels under the names VarMinInputDate and VarMaxInputDate.
    // For letters both the id and the visible text are passed, the former from the element and the
    // latter from the edit box.
    return {
        {QStringLiteral("VarMinBreakDate"), date(EditMinBreakDate)},
        {QStringLiteral("VarMaxBreakDate"), date(EditMaxBreakDate)},
        {QStringLiteral("VarMinInputDate"), date(EditMinRegdt)},
        {QStringLiteral("VarMaxInputDate"), date(EditMaxRegdt)},
        {QStringLiteral("VARLabLetter"), ReportQuotedStr(LetterElement->ID())},
        {QStringLiteral("VARLabLetterName"), ReportQuotedStr(EditLabLetter->text())},
        {QStringLiteral("VARLabLetterRepeal"), ReportQuotedStr(LetterRepealElement->ID())},
        {QStringLiteral("VARLabLetterRepealName"), ReportQuotedStr(EditLabLetterRepeal->text())},
    };
}

void TBaseBadSeriesForm::ActionPrintExecute()
{
    try {
        TRepoManager rm;
        rm.GroupName = text(u"Справочник забракованных серий");
        // The report works on the same Table the grid shows, and the variables have to be set
        // before Execute. A failure ends in a message, as in ActionOpenExecute.
        rm.DataSet = Table;
        for (const auto &[name, value] : ReportVariables())
            rm.SetVar(name, value);
        rm.Execute(0);
    } catch (const std::exception &e) {
        kwMessageError(QString::fromUtf8(e.what()));
    }
}
