/*
 * A window with two grids: price registries above, the rows of the chosen registry or of several
 * registries below, and counters of rows without codes at the bottom. The element object holds the
 * current registry id and row id, and scrolling either grid copies its id there. OpenDoc does the
 * main work: it reopens the registries, fills the macros of the CensSQL template from the filter
 * controls, opens the rows and counts them. FOpening and FSyncing are shared by the handlers and
 * keep an opening or a scroll from starting another one.
 */
#include "documents/ProducerReestrWHSUnit.h"

#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/KWCurrencyLabel.h"
#include "core/kwMessageUnit.h"
#include "core/kwWaitUnit1.h"
#include "documents/BaseBadSeriesUnit.h"
#include "documents/DocListsCommon.h"
#include "grids/kwDBGrid.h"
#include "grids/kwDBStatusLabel.h"
#include "platform/fb/Query.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/rtl/DateTime.h"
#include "platform/widgets/ComboEdit.h"
#include "refbooks/CodedBooksUnit.h"
#include "refbooks/kwRefComboEditUnit.h"
#include "refbooks/kwRefText.h"
#include "refbooks/tmspravUnit.h"
#include "refbooks/tmTovarWHSUnit.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

using kw::Variant;
using kw::refbooks::text;

// --- the element ------------------------------------------------------------------

QString TSpravElementProducerReestrWHS::TableName() const { return QStringLiteral("registry"); }

QString TSpravElementProducerReestrWHS::TableNameDetail() const { return QStringLiteral("registry_rows"); }

// The table name also builds the foreign key: "registry" gives "where id_registry = a.id".
// detail_count counts the rows of a registry, detail_registered_count only those that have both
// the goods id and the producer id, so a row with one of the two is left out.
QString TSpravElementProducerReestrWHS::SQLText() const
{
    const QString t = TableName();
    const QString d = TableNameDetail();
    return QStringLiteral(" select a.*  ,cast(case a.isregistry when 0 then '") + text(u"Дополнение") +
           QStringLiteral("' else '") + text(u"Реестр") + QStringLiteral("' end    as varchar(30)) as IsregistryName ") +
           QStringLiteral(" ,(select count(*) from ") + d + QStringLiteral(" where id_") + t +
           QStringLiteral(" = a.id) as detail_count ") + QStringLiteral(" ,(select count(*) from ") + d +
           QStringLiteral(" where id_") + t + QStringLiteral(" = a.id ") +
           QStringLiteral(" and id_GOODS_tolmar is not null and id_producer_tolmar is not null ) as "
                          "detail_registered_count ") +
           QStringLiteral(" from ") + t + QStringLiteral(" a");
}

TkwFormClass TSpravElementProducerReestrWHS::GetSelectFormClass() const
{
    return kwFormClass<TProducerReestrForm>();
}

// A row id belongs to one registry, so setting the registry also empties the detail id. This
// happens even when the same id is set again, which is why the scroll handler compares the ids
// before it calls this.
void TSpravElementProducerReestrWHS::SetID(const QString &Value)
{
    TkwRefElement::SetID(Value);
    TkwRefElement::SetIDDetail(QString());
}

// Finds the latest date among full registries (isregistry=1), then the highest id of that date.
// The outer select doesn't test isregistry: with a registry 5 and a supplement 7 of the same date
// the result is 7. OpenDoc uses only the date of the returned id, which is the same for both.
qint64 TSpravElementProducerReestrWHS::GetActualReestr()
{
    // Closes the query on every way out, also when execQuery raises. The result is read before the
    // destructor runs. The destructor swallows errors because an exception that leaves a
    // destructor ends the program.
    struct CloseQuery
    {
        kw::fb::Query *q;
        ~CloseQuery()
        {
            try {
                q->close();
            } catch (...) {
                // Nothing left to close on a lost connection.
            }
        }
    } closeQuery{QueryRead};
    QueryRead->close();
    QueryRead->setSQL(QStringLiteral("select max(id) from  registry c  where c.dateregistry  in (   select "
                                     "max(a.dateregistry) from registry a where isregistry=1   ) "));
    QueryRead->execQuery();
    // max() over no rows still returns one row, holding NULL, so the null test is what catches a
    // table without registries. The caller takes 0 as "none".
    return QueryRead->eof() || QueryRead->isNull(0) ? 0 : QueryRead->asInt64(0);
}

// --- helpers ------------------------------------------------------------------------

QString ReestrCurrencySuffix(const QString &NameValuta)
{
    // The name must match exactly. The suffix brings its own leading space, so a price shown as
    // 12.50 in "Евро" becomes "12.50 €"; an unknown currency gets an empty suffix and the price
    // stays as it was.
    if (NameValuta == text(u"Руб"))
        return text(u" р");
    if (NameValuta == text(u"Евро"))
        return text(u" €");
    if (NameValuta == text(u"Долл США"))
        return QStringLiteral(" $");
    return QString();
}

// Index is the position in EditSort. Position 0 and any value outside 1 to 3 give an empty string,
// and OpenDoc then adds no "order by" at all.
QString ReestrSortClause(int Index)
{
    // The aliases a, b and c are those of CensSQL and must change together with it. In case 1 the
    // pattern guards the cast, which would raise on text: codes 10, 9 and A1 get the first keys 0,
    // 0 and 1 and come out as 9, 10, A1. Equal values such as 7 and 7.0 are then ordered by the
    // code text.
    switch (Index) {
    case 1:
        // Codes that are numbers by their value, the others after them by text.
        return QStringLiteral(
            "case when trim(a.code) similar to '[0-9]{1,15}([.][0-9]{1,6})?' then 0 else 1 end,"
            "case when trim(a.code) similar to '[0-9]{1,15}([.][0-9]{1,6})?' then cast(trim(a.code) as double "
            "precision) end,a.code");
    case 2: return QStringLiteral("c.Name,a.name,a.form");
    case 3: return QStringLiteral("b.Name,a.name_producer");
    default: return QString();
    }
}

// Returns a template, not a finished query. In @@name%default@ the part after the percent sign
// applies until OpenDoc sets the macro of that name. Most filter defaults compare a column with
// itself or say 1=1, so an unset filter lets the rows through.
QString TProducerReestrForm::CensSQL()
{
    // NULL never equals itself, so the goods and producer defaults add "or ... is null" to keep
    // rows without an id. The tm_where default does restrict: it leaves only rows with
    // tc.ismissed>0 until OpenDoc empties it. The macros that name t, tc, p, pc or cou depend on
    // tc_join and pc_join, so emptying a join means replacing them too.
    return QStringList{
        QStringLiteral("select a.*,d.name as registry_name,d.isregistry,d.dateregistry,d.dateinput"),
        QStringLiteral(",b.name as tolmar_producer_Name"),
        QStringLiteral(",c.nameeng as tolmar_GOODS_nameeng"),
        QStringLiteral(",c.Name as tolmar_GOODS_Name"),
        QStringLiteral(",e.name as tolmar_valuta_name"),
        QStringLiteral(",f.name as tolmar_country_name"),
        QStringLiteral(",@@tc_code%t.code@ as tc_code"),
        QStringLiteral(",@@tc_name%trim( coalesce(t.name,'') || ' ' || coalesce(t.form,''))@ as tc_name"),
        QStringLiteral(",@@isbad_GOODS%tc.isbad@ as isbad_GOODS"),
        QStringLiteral(",@@pc_code%p.code@ as pc_code"),
        QStringLiteral(",@@pc_name%p.name@ as pc_name"),
        QStringLiteral(",@@pc_code_country%cou.code@ as pc_code_country"),
        QStringLiteral(",@@pc_name_country%cou.name@ as pc_name_country"),
        QStringLiteral(",@@isbad_producer%pc.isbad@ as isbad_producer"),
        QStringLiteral(",@@tc_ismissed%tc.ismissed@ as ismissed"),
        QString(),
        QStringLiteral("from"),
        QStringLiteral("registry d "),
        QStringLiteral("inner join registry_rows a on d.id = a.id_registry"),
        QStringLiteral("left join producer_tolmar b on a.id_producer_tolmar = b.id"),
        QStringLiteral("left join country_tolmar f on f.id = b.id_country_tolmar"),
        QStringLiteral("left join GOODS_tolmar c on a.id_GOODS_tolmar = c.id"),
        QStringLiteral("left join valuta_tolmar e on a.id_valuta_tolmar = e.id"),
        QString(),
        QString(),
        QStringLiteral("@@tc_join%left join GOODS_codes tc on a.id_GOODS_tolmar = tc.id_GOODS_tolmar left join "
                       "GOODS t on tc.id = t.id@"),
        QStringLiteral("@@pc_join%left join producer_codes pc on a.id_producer_tolmar = pc.id_producer_tolmar left "
                       "join producer p on pc.id = p.id left join country_codes cc on p.id_country = cc.id left join "
                       "country cou on cou.id = cc.id@"),
        QString(),
        QStringLiteral("where"),
        QStringLiteral("(a.id_GOODS_tolmar=@@id_GOODS%a.id_GOODS_tolmar or a.id_GOODS_tolmar is null@)"),
        QStringLiteral("and (@@only_reg_GOODS%1=1@)"),
        QStringLiteral("and (@@ID_GROUP%1=1@)"),
        QStringLiteral("and (a.id_producer_tolmar=@@ID_PRODUCER%A.ID_PRODUCER_tolmar or a.id_producer_tolmar is "
                       "null@)"),
        QStringLiteral("and (@@only_reg_producer%1=1@)"),
        QStringLiteral("and a.id_registry=@@ID_registry%a.id_registry@"),
        QStringLiteral("and d.dateregistry>=@@DATEregistry%d.dateregistry@"),
        QString(),
        QStringLiteral("@@tm_where% and tc.ismissed>0@"),
    }
        .join(QLatin1Char('\n'));
}

// --- the window ---------------------------------------------------------------------

namespace {

// The value is set to 0 before the constructor attaches the OnChangeValue handlers, so building
// the counters starts no calculation.
TKWCurrencyLabel *counter(QWidget *parent, const char *name)
{
    auto *l = new TKWCurrencyLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->SetDisplayFormat(QStringLiteral("0"));
    l->SetValue(0);
    l->setMinimumWidth(50);
    return l;
}

// The texts carry \r\n as line break; the carriage return is removed so that only the line feed
// reaches the label.
QLabel *caption(QWidget *parent, const QString &t)
{
    auto *l = new QLabel(QString(t).remove(QLatin1Char('\r')), parent);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

// Shared by the goods and the producer filter. The order is fixed by the switches in OpenDoc: 0
// sets no condition, 1 wants a registered code, 2 wants none.
QStringList registeredCaptions()
{
    return {text(u"Все"), text(u"Только зарегистрированные"), text(u"Незарегистрированные")};
}

// A missing field and a NULL both give 0. A caller for whom NULL differs from 0 has to test it
// separately, as the colouring of the registry grid does.
int intOf(TDataSet *ds, const char *name)
{
    TField *f = ds->FindField(QString::fromLatin1(name));
    return f && !f->IsNull() ? f->AsInteger() : 0;
}

}  // namespace

// Builds the datasets, then the controls, then reads the settings, and connects the signals last.
// Neither dataset is opened here: the registries wait for Open or OpenDoc, the rows for OpenDoc.
TProducerReestrForm::TProducerReestrForm(QObject *Owner)
    : QDialog(OwnerWindow(Owner))
{
    setObjectName(QStringLiteral("ProducerReestrForm"));
    setWindowTitle(text(u"Реестр цен производителей"));
    setWindowFlag(Qt::Window, true);
    resize(1000, 640);

    QueryNumbers = new TFbDataSet(DM ? DM->DB : nullptr, DM ? DM->trRead : nullptr);
    QueryNumbers->Name = QStringLiteral("QueryNumbers");
    // The order matters beyond display: when the current registry is gone, OpenDoc falls back on
    // the first row, which is the first by date and then by id.
    QueryNumbers->setSelectSQL(QStringList{QStringLiteral("select a.*,"),
                                           QStringLiteral("cast(case a.isregistry when 0 then '") +
                                               text(u"Дополнение") + QStringLiteral("' else '") + text(u"Реестр") +
                                               QStringLiteral("' end    as varchar(20)) as IsregistryName"),
                                           QString(), QStringLiteral("from registry a"),
                                           QStringLiteral("order by dateregistry,id")}
                                   .join(QLatin1Char('\n')));
    DSNumbers = new TDataSource(QueryNumbers);
    QueryCens = new TFbDataSet(DM ? DM->DB : nullptr, DM ? DM->trRead : nullptr);
    QueryCens->Name = QStringLiteral("QueryCens");
    DSCens = new TDataSource(QueryCens);

    auto *root = new QVBoxLayout(this);
    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    root->addWidget(PageControl);

    // "Общие".
    TabCommon = new QWidget(PageControl);
    TabCommon->setObjectName(QStringLiteral("TabCommon"));
    auto *gc = new QGridLayout(TabCommon);
    EditSort = new QComboBox(TabCommon);
    EditSort->setObjectName(QStringLiteral("EditSort"));
    // The item positions are a contract: they go to ReestrSortClause and are saved as the "Sort"
    // setting. Inserting an item in the middle would change the meaning of both.
    EditSort->addItems({text(u"Без сортировки"), text(u"Код в реестре"), text(u"Товар"), text(u"Производитель")});
    EditFilterRegistry = new QComboBox(TabCommon);
    EditFilterRegistry->setObjectName(QStringLiteral("EditFilterRegistry"));
    // The positions are tested as numbers in OpenDoc and in the scroll handler of the registries,
    // where 0 means that the rows depend on the current registry.
    EditFilterRegistry->addItems(
        {text(u"Только выбранный реестр"), text(u"Все актуальные реестры и дополнения"), text(u"Все реестры")});
    CheckOurCodes = new QCheckBox(text(u"Показать в кодах складской программы"), TabCommon);
    CheckOurCodes->setObjectName(QStringLiteral("CheckOurCodes"));
    // This box isn't among the saved settings, so each new window starts with own codes shown.
    CheckOurCodes->setChecked(true);
    CheckMissed = new QCheckBox(text(u"Показать пропуски товаров"), TabCommon);
    CheckMissed->setObjectName(QStringLiteral("CheckMissed"));
    for (QCheckBox *c : {CheckOurCodes, CheckMissed})
        c->setToolTip(text(u"Показать пересечения\r\nс таблицей пропусков товаров.").remove(QLatin1Char('\r')));
    gc->addWidget(caption(TabCommon, text(u"Сортировка:")), 0, 0);
    gc->addWidget(EditSort, 0, 1);
    gc->addWidget(caption(TabCommon, text(u"Фильтрация \r\nреестров:")), 1, 0);
    gc->addWidget(EditFilterRegistry, 1, 1);
    gc->addWidget(CheckOurCodes, 0, 2);
    gc->addWidget(CheckMissed, 1, 2);
    gc->setColumnStretch(3, 1);
    PageControl->addTab(TabCommon, text(u"Общие"));

    // "Фильтры".
    TabFilters = new QWidget(PageControl);
    TabFilters->setObjectName(QStringLiteral("TabFilters"));
    auto *gf = new QGridLayout(TabFilters);
    EditTovar = new TComboEdit(TabFilters);
    EditTovar->setObjectName(QStringLiteral("EditTovar"));
    EditTovarGroup = new TComboEdit(TabFilters);
    EditTovarGroup->setObjectName(QStringLiteral("EditTovarGroup"));
    EditProducer = new TComboEdit(TabFilters);
    EditProducer->setObjectName(QStringLiteral("EditProducer"));
    EditRegGoods = new QComboBox(TabFilters);
    EditRegGoods->setObjectName(QStringLiteral("EditRegGoods"));
    EditRegGoods->addItems(registeredCaptions());
    EditRegProducer = new QComboBox(TabFilters);
    EditRegProducer->setObjectName(QStringLiteral("EditRegProducer"));
    EditRegProducer->addItems(registeredCaptions());
    gf->addWidget(caption(TabFilters, text(u"Товар:")), 0, 0);
    gf->addWidget(EditTovar, 0, 1);
    gf->addWidget(caption(TabFilters, text(u"Регистр.:")), 0, 2);
    gf->addWidget(EditRegGoods, 0, 3);
    gf->addWidget(caption(TabFilters, text(u"Группа (тов):")), 1, 0);
    gf->addWidget(EditTovarGroup, 1, 1);
    gf->addWidget(caption(TabFilters, text(u"Произ-\r\nводитель:")), 2, 0);
    gf->addWidget(EditProducer, 2, 1);
    gf->addWidget(caption(TabFilters, text(u"Регистр.:")), 2, 2);
    gf->addWidget(EditRegProducer, 2, 3);
    gf->setColumnStretch(1, 1);
    PageControl->addTab(TabFilters, text(u"Фильтры"));

    BtnOpen = new QPushButton(text(u"Открыть / Обновить"), this);
    BtnOpen->setObjectName(QStringLiteral("BtnOpen"));
    // Push buttons in a QDialog are auto-default, so Enter pressed in one of the fields could
    // otherwise trigger the opening.
    BtnOpen->setAutoDefault(false);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(BtnOpen);
    LabStatus = new TDBStatusLabel(this);
    LabStatus->setObjectName(QStringLiteral("LabStatus"));
    buttons->addWidget(LabStatus);
    buttons->addStretch(1);
    root->addLayout(buttons);

    // The registries above, their rows below.
    Splitter = new QSplitter(Qt::Vertical, this);
    Splitter->setObjectName(QStringLiteral("Splitter"));
    PanelNumbers = new QWidget(Splitter);
    auto *numbersLayout = new QVBoxLayout(PanelNumbers);
    numbersLayout->setContentsMargins(0, 0, 0, 0);
    GridNumbers = new TkwDBGrid(PanelNumbers);
    GridNumbers->setObjectName(QStringLiteral("GridNumbers"));
    GridNumbers->ReadOnly = true;
    // The field names are in upper case because Firebird folds unquoted names: the alias
    // IsregistryName of the query arrives as ISREGISTRYNAME.
    const std::pair<const char *, const char16_t *> numberColumns[] = {
        {"NAME", u"Реестр"},
        {"ISREGISTRYNAME", u"Вид"},
        {"DATEREGISTRY", u"Дата реестра"},
        {"DATEINPUT", u"Получен"},
    };
    for (const auto &[field, title] : numberColumns) {
        TkwColumn *c = GridNumbers->Columns().Add();
        c->FieldName = QString::fromLatin1(field);
        c->Title.Caption = text(title);
        c->Width = 140;
    }
    GridNumbers->setDataSource(DSNumbers);
    // Supplements (isregistry 0) get the info background. The NULL test is needed because intOf
    // turns NULL into 0, while the query names such a row "Реестр". The highlighted row keeps its
    // own colours.
    GridNumbers->OnGetCellParams = [this](QObject *, TField *, TkwFont &, TColor &Background, bool Highlight) {
        if (!Highlight && QueryNumbers->FindField(QStringLiteral("isregistry")) &&
            !QueryNumbers->FieldByName(QStringLiteral("isregistry")).IsNull() &&
            intOf(QueryNumbers, "isregistry") == 0)
            Background = clInfoBk;
    };
    numbersLayout->addWidget(GridNumbers);
    auto *censPanel = new QWidget(Splitter);
    auto *censLayout = new QVBoxLayout(censPanel);
    censLayout->setContentsMargins(0, 0, 0, 0);
    GridCens = new TkwDBGrid(censPanel);
    GridCens->setObjectName(QStringLiteral("GridCens"));
    GridCens->ReadOnly = true;
    // The TC_ and PC_ columns show the program's own codes. They stay in the grid when own codes
    // are switched off, because OpenDoc then selects NULL under the same names.
    const std::pair<const char *, const char16_t *> censColumns[] = {
        {"CODE", u"Код в реестре"},
        {"NAME", u"Наименование"},
        {"FORM", u"Форма выпуска"},
        {"NAME_PRODUCER", u"Производитель"},
        {"PRICEVAL", u"Цена"},
        {"TC_CODE", u"Код товара"},
        {"TC_NAME", u"Товар (свой)"},
        {"PC_CODE", u"Код произв."},
        {"PC_NAME", u"Производитель (свой)"},
        {"PC_NAME_COUNTRY", u"Страна (своя)"},
        {"TOLMAR_GOODS_NAME", u"Товар Kavit"},
        {"TOLMAR_PRODUCER_NAME", u"Производитель Kavit"},
        {"TOLMAR_COUNTRY_NAME", u"Страна Kavit"},
        {"REGISTRY_NAME", u"Реестр"},
        {"DATEREGISTRY", u"Дата реестра"},
    };
    for (const auto &[field, title] : censColumns) {
        TkwColumn *c = GridCens->Columns().Add();
        c->FieldName = QString::fromLatin1(field);
        c->Title.Caption = text(title);
        c->Width = 120;
    }
    GridCens->setDataSource(DSCens);
    GridCens->OnGetCellParams = [this](QObject *, TField *, TkwFont &AFont, TColor &, bool Highlight) {
        if (!Highlight)
            GetCensRowFont(AFont);
    };
    censLayout->addWidget(GridCens);
    Splitter->addWidget(PanelNumbers);
    Splitter->addWidget(censPanel);
    // Only the rows panel has a stretch factor, so it takes up the change when the window is
    // resized. The height of the registries panel is the one the settings keep.
    Splitter->setStretchFactor(1, 1);
    root->addWidget(Splitter, 1);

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
    bottom->addWidget(new QLabel(text(u"Без кодов производителей:"), this));
    bottom->addWidget(LabNoProducerCount);
    bottom->addStretch(1);
    // Both counters feed the percentage. OpenDoc sets the total first and the unregistered count
    // after it, so a value computed in between from the new total and the old count is replaced at
    // once.
    LabAllCount->OnChangeValue = [this](TKWCurrencyLabel *) { UpdateNotRegistered(); };
    LabNotRegCount->OnChangeValue = [this](TKWCurrencyLabel *) { UpdateNotRegistered(); };
    LabNoGoodsCount->OnChangeValue = [this](TKWCurrencyLabel *l) { SetCounterAlarm(l, l->Value() != 0, LabAllCount); };
    LabNoProducerCount->OnChangeValue = [this](TKWCurrencyLabel *l) {
        SetCounterAlarm(l, l->Value() != 0, LabAllCount);
    };

    // Creation: the element and the pickers, the settings, the first page.
    Element = new TSpravElementProducerReestrWHS(this);
    // A changed goods, group or producer picker reloads the rows only when they are already open.
    // FOpening keeps a change made during an opening from starting a second one.
    auto reopenRows = [this](QObject *) {
        if (!FOpening && QueryCens->Active())
            OpenDocSafe();
    };
    TovarElement = BindElementToComboEdit<TSpravElementTovarWHS>(EditTovar, QString(), reopenRows);
    TovarGroupElement = BindElementToComboEdit<TSpravElementTovarGroupWHS>(EditTovarGroup, QString(), reopenRows);
    ProducerElement = BindElementToComboEdit<TSpravElementProducerWHS>(EditProducer, QString(), reopenRows);
    // Read before the signals are connected below, so restoring the combo positions reaches no
    // handler.
    ReadSettings();
    PageControl->setCurrentWidget(TabCommon);
    LabStatus->setDataSet(QueryCens);

    connect(BtnOpen, &QPushButton::clicked, this, [this] { OpenDocSafe(); });
    // Sorting matters only for rows already loaded, so this waits for QueryCens. The registry
    // filter and the own-codes box test QueryNumbers instead: after Open, which loads the
    // registries alone, changing one of them loads the rows for the first time.
    connect(EditSort, &QComboBox::currentIndexChanged, this, [this] {
        if (!FOpening && QueryCens->Active())
            OpenDocSafe();
    });
    connect(EditFilterRegistry, &QComboBox::currentIndexChanged, this, [this] {
        if (!FOpening && QueryNumbers->Active())
            OpenDocSafe();
    });
    // clicked is sent for the user's action and not for setChecked. CheckMissed and the two
    // registration combos have no handler here; a change in them takes effect at the next opening.
    connect(CheckOurCodes, &QCheckBox::clicked, this, [this] {
        if (!FOpening && QueryNumbers->Active())
            OpenDocSafe();
    });
    // The element follows the lists' rows (and moves them back when set
    // from outside: the sync flag stops the round trip).
    QueryNumbers->AfterScroll = [this](TDataSet &ds) {
        if (FOpening || FSyncing)
            return;
        TField *id = ds.FindField(QStringLiteral("ID"));
        // An unchanged id isn't set again, since SetID would also empty the detail id.
        if (id && !ds.IsEmpty() && Element->ID() != id->AsString()) {
            FSyncing = true;
            // Clears the flag at the end of this block, also when SetID raises. While it is set,
            // FindRec answers true without moving the grid, so the element can't send the grid
            // back into this handler.
            struct Done
            {
                bool &b;
                ~Done() { b = false; }
            } done{FSyncing};
            Element->SetID(id->AsString());
        }
        // Only with filter 0 do the rows depend on the current registry; with the other two,
        // scrolling the registries changes nothing below. OpenDoc reads the id of the row just
        // reached before it reopens the list, so it loads the registry the user moved to.
        if (QueryCens->Active() && GridCens->isEnabled() && EditFilterRegistry->currentIndex() == 0)
            OpenDocSafe();
    };
    QueryCens->AfterScroll = [this](TDataSet &ds) {
        if (FOpening || FSyncing)
            return;
        TField *id = ds.FindField(QStringLiteral("ID"));
        // Unlike a scroll in the registries, this only records the row id in the element; nothing
        // is reloaded.
        if (id && !ds.IsEmpty() && Element->IDDetail() != id->AsString()) {
            FSyncing = true;
            struct Done
            {
                bool &b;
                ~Done() { b = false; }
            } done{FSyncing};
            Element->SetIDDetail(id->AsString());
        }
    };
    // A child window of the main window like every other list.
    kw::docs::MakeChildWindow(this);
}

TProducerReestrForm::~TProducerReestrForm()
{
    // The settings come first, while the splitter and combos are untouched. The handlers and data
    // links go next, because they reach this object and its datasets, and the child widgets are
    // destroyed only later by the base class. Each data source is deleted before the dataset it
    // points to.
    WriteSettings();
    QueryNumbers->AfterScroll = nullptr;
    QueryCens->AfterScroll = nullptr;
    LabStatus->setDataSet(nullptr);
    GridNumbers->OnGetCellParams = nullptr;
    GridCens->OnGetCellParams = nullptr;
    GridNumbers->setDataSource(nullptr);
    GridCens->setDataSource(nullptr);
    LabAllCount->OnChangeValue = nullptr;
    LabNotRegCount->OnChangeValue = nullptr;
    LabNoGoodsCount->OnChangeValue = nullptr;
    LabNoProducerCount->OnChangeValue = nullptr;
    delete DSCens;
    delete QueryCens;
    delete DSNumbers;
    delete QueryNumbers;
}

void TProducerReestrForm::setVisible(bool visible) { SetVisibleWithMdiFrame(this, visible); }

void TProducerReestrForm::closeEvent(QCloseEvent *event)
{
    // Saves the state the user leaves. The destructor calls WriteSettings too, but by then
    // FSettingsWritten makes that call do nothing.
    WriteSettings();
    QDialog::closeEvent(event);
}

void TProducerReestrForm::ReadSettings()
{
    FOpening = true;
    const QString section = QStringLiteral("TProducerReestrForm");
    try {
        const int sort = AppIniFile()->ReadInteger(section, QStringLiteral("Sort"), 0);
        // A saved position outside the list falls back to 0: with four sort items, a stored 7
        // selects the first one. Without this check setCurrentIndex could leave the combo with no
        // usable choice.
        EditSort->setCurrentIndex(sort >= 0 && sort < EditSort->count() ? sort : 0);
        const int filter = AppIniFile()->ReadInteger(section, QStringLiteral("filterregistry"), 0);
        EditFilterRegistry->setCurrentIndex(filter >= 0 && filter < EditFilterRegistry->count() ? filter : 0);
        const int splitter = AppIniFile()->ReadInteger(section, QStringLiteral("splitter"), 160);
        // The sizes needn't add up to the height of the splitter: QSplitter spreads the difference
        // by their relative weight. The lower bounds keep both panels visible even after a stored
        // 0.
        Splitter->setSizes({std::max(20, splitter), std::max(200, height())});
    } catch (const std::exception &) {
        // Unreadable settings: the designed state stays.
    }
    FOpening = false;
}

void TProducerReestrForm::WriteSettings()
{
    if (FSettingsWritten)
        return;
    // Set before the writing, so a failed attempt isn't repeated from the destructor.
    FSettingsWritten = true;
    const QString section = QStringLiteral("TProducerReestrForm");
    // Everything is caught because the destructor calls this method as well, and an exception
    // leaving it would end the program.
    try {
        AppIniFile()->WriteInteger(section, QStringLiteral("Sort"), EditSort->currentIndex());
        AppIniFile()->WriteInteger(section, QStringLiteral("filterregistry"), EditFilterRegistry->currentIndex());
        const QList<int> sizes = Splitter->sizes();
        // A panel dragged shut has size 0; at least 20 is stored so that it can be seen next time.
        // The default in value() covers an empty size list.
        AppIniFile()->WriteInteger(section, QStringLiteral("splitter"), std::max(20, sizes.value(0, 20)));
    } catch (...) {
        // A settings file that cannot be written keeps the old values.
    }
}

// --- opening --------------------------------------------------------------------------

void TProducerReestrForm::OpenDocSafe()
{
    // The signal and scroll handlers call this wrapper because an exception must not pass through
    // Qt's event loop. By the time the message appears, the guard in OpenDoc has already enabled
    // the grid and cleared FOpening.
    try {
        OpenDoc();
    } catch (const std::exception &e) {
        kwMessageError(QString::fromUtf8(e.what()));
    }
}

void TProducerReestrForm::OpenDoc()
{
    // The missed mark is read through the tc join, which is dropped when own codes are off, so
    // this pair of options can't be served. The test stands before anything is closed, and the
    // rows on screen stay as they are.
    if (CheckMissed->isChecked() && !CheckOurCodes->isChecked()) {
        kwMessageWarning(text(u"Нельзя увидеть помеченные как пропущенные позиции,\r не выбрав опцию '") +
                         CheckOurCodes->text() + QLatin1Char('\''));
        return;
    }
    TMyWait wait(text(u"Идет просмотр"), this);
    // Close, Open, First and Locate below all move the datasets; with the flag set, the scroll
    // handlers and the combos ignore it.
    FOpening = true;
    GridCens->setEnabled(false);
    QueryCens->DisableControls();
    // Runs on return and on error alike. FOpening is cleared last, so whatever EnableControls
    // triggers still finds it set. Being declared after the wait window, the guard runs before
    // that window goes away.
    struct Restore
    {
        TProducerReestrForm *f;
        ~Restore()
        {
            f->QueryCens->EnableControls();
            f->GridCens->setEnabled(true);
            f->FOpening = false;
        }
    } restore{this};
    QueryCens->Close();

    // The registry: the current one kept while it exists, else the first.
    qint64 registry = 0;
    // The id has to be taken before Close, which loses the current row. It stays 0 on the first
    // opening or with an empty list.
    if (QueryNumbers->Active() && !QueryNumbers->IsEmpty())
        registry = QueryNumbers->FieldByName(QStringLiteral("ID")).AsLargeInt();
    QueryNumbers->Close();
    QueryNumbers->Open();
    if (registry == 0 || !Element->IsValidID(QString::number(registry))) {
        registry = 0;
        if (!QueryNumbers->IsEmpty()) {
            QueryNumbers->First();
            registry = QueryNumbers->FieldByName(QStringLiteral("ID")).AsLargeInt();
        }
    }

    // Read once, so that the query, the counters and the row colours work with the same choice.
    const bool own = CheckOurCodes->isChecked();
    QString sql = CensSQL();
    if (const QString order = ReestrSortClause(EditSort->currentIndex()); !order.isEmpty())
        sql += QStringLiteral("\norder by ") + order;
    QueryCens->setSelectSQL(sql);
    // Puts the template's defaults back before the filters are applied, so a filter cleared since
    // the last opening leaves no condition behind.
    QueryCens->query().resetMacros();
    // The values are collected here and bound only after the last macro is set, because the
    // parameters come into the query text through the macros.
    QList<std::pair<QString, Variant>> params;
    auto macro = [this](const char *name, const QString &value) {
        QueryCens->setMacro(QString::fromLatin1(name), value);
    };

    if (!TovarElement->ID().isEmpty()) {
        // Rows without exchange-wide goods stay in the list.
        macro("id_GOODS", QStringLiteral(":p_id_goods or a.id_GOODS_tolmar is null"));
        // The rows hold ids of GOODS_tolmar, so the Tolmar id of the chosen goods is bound and not
        // its own ID. The same goes for the producer below.
        params.append({QStringLiteral("p_id_goods"), Variant(TovarElement->Tolmar_IDInt())});
    }
    switch (EditRegGoods->currentIndex()) {
    case 1:
        // The exists test has its own alias tc2, so it works with tc_join removed and can't
        // multiply rows when several own goods share one id.
        macro("only_reg_GOODS",
              QStringLiteral("exists (select 1 from GOODS_codes tc2 where tc2.id_GOODS_tolmar = c.id)"));
        break;
    case 2:
        // A row without a goods id counts as unregistered as well. The "or" is harmless to the
        // other conditions because the template puts this macro in brackets.
        macro("only_reg_GOODS", QStringLiteral("a.id_GOODS_tolmar is null or not exists (select 1 from GOODS_codes "
                                               "tc2 where tc2.id_GOODS_tolmar = c.id)"));
        break;
    default: break;
    }
    switch (EditRegProducer->currentIndex()) {
    case 1:
        macro("only_reg_producer",
              QStringLiteral("exists (select 1 from producer_codes pc2 where pc2.id_producer_tolmar = b.id)"));
        break;
    case 2:
        macro("only_reg_producer", QStringLiteral("a.id_producer_tolmar is null or not exists (select 1 from "
                                                  "producer_codes pc2 where pc2.id_producer_tolmar = b.id)"));
        break;
    default: break;
    }
    if (!TovarGroupElement->ID().isEmpty()) {
        // A prefix match, so a group A02 also finds goods coded A02B. Rows without linked goods
        // have no c.code and drop out here, unlike with the goods filter above.
        macro("ID_GROUP", QStringLiteral("c.code starting :p_id_group"));
        params.append({QStringLiteral("p_id_group"), Variant(TovarGroupElement->ID())});
    } else if (const QString typed = EditTovarGroup->text().trimmed(); !typed.isEmpty()) {
        // With no group chosen, the typed text serves as the prefix, trimmed and in upper case: "
        // a02 " searches for A02.
        macro("ID_GROUP", QStringLiteral("c.code starting :p_id_group"));
        params.append({QStringLiteral("p_id_group"), Variant(typed.toUpper())});
    }
    if (!ProducerElement->ID().isEmpty()) {
        macro("ID_PRODUCER", QStringLiteral(":p_id_producer or a.id_producer_tolmar is null"));
        params.append({QStringLiteral("p_id_producer"), Variant(ProducerElement->Tolmar_IDInt())});
    }
    switch (EditFilterRegistry->currentIndex()) {
    case 0:
        macro("ID_registry", QStringLiteral(":p_id_registry"));
        params.append({QStringLiteral("p_id_registry"), Variant(registry)});
        break;
    case 1: {
        // The latest full registry only supplies a lower bound for the date. With full registries
        // of 1 March and 1 June and a supplement of 10 June, the rows of 1 June and 10 June are
        // shown. If no registry or no date is found, the macro keeps its default and sets no
        // bound.
        TSpravElementProducerReestrWHS actual(nullptr);
        const qint64 id = actual.GetActualReestr();
        if (id != 0) {
            const Variant date = DM->QueryValue(QStringLiteral("select dateregistry from registry where id = :id"),
                                                TParamValues{Variant(id)});
            if (!date.isEmptyOrNull()) {
                macro("DATEregistry", QStringLiteral(":p_dateregistry"));
                params.append({QStringLiteral("p_dateregistry"), date});
            }
        }
        break;
    }
    default: break;
    }
    // Without this the default of tm_where would show only missed goods. The constant 0 also keeps
    // GetCensRowFont from using the missed colour. When own codes are off, this branch has always
    // run, since the check at the top refuses the other combination, so no mention of tc is left
    // without its join.
    if (!CheckMissed->isChecked()) {
        macro("tm_where", QString());
        macro("tc_ismissed", QStringLiteral("cast(0 as smallint)"));
    }
    // Both joins go, and with them each remaining column that reads from them. The replacements
    // keep the field names, because the grid columns and the FieldByName calls of the counters
    // rely on them.
    if (!own) {
        for (const char *name : {"tc_code", "pc_code", "tc_name", "pc_name", "pc_code_country", "pc_name_country"})
            macro(name, QStringLiteral("cast(null as varchar(10))"));
        macro("isbad_GOODS", QStringLiteral("cast(0 as smallint)"));
        macro("isbad_producer", QStringLiteral("cast(0 as smallint)"));
        macro("tc_join", QString());
        macro("pc_join", QString());
    }
    for (const auto &[name, value] : params)
        QueryCens->setParam(name, value);
    // Records how the rows on screen were opened, set before Open because the grid may ask for
    // colours as soon as rows arrive. The check box itself can differ later, when OpenDoc refuses
    // an opening and the old rows remain.
    FOwnCodesShown = own;
    QueryCens->Open();
    // Changes only the displayed text; the field's value stays a number without the suffix. A row
    // with no currency name shows the plain price.
    if (TField *price = QueryCens->FindField(QStringLiteral("PRICEVAL")))
        price->OnGetText = [](const TField &f, const QString &shown) -> QString {
            TField *valuta = f.DataSet()->FindField(QStringLiteral("NAME_VALUTA"));
            if (!valuta || valuta->IsNull())
                return shown;
            return shown + ReestrCurrencySuffix(valuta->AsString());
        };
    if (registry != 0)
        QueryNumbers->Locate(QStringLiteral("ID"), Variant(registry));
    // Set by hand because the scroll handler, which normally does it, is silent while FOpening is
    // set. This also empties the detail id.
    if (registry != 0)
        Element->SetID(QString::number(registry));

    // The counters over every row.
    QueryCens->FetchAll();
    const int tcCode = QueryCens->FieldByName(QStringLiteral("tc_code")).Index();
    const int pcCode = QueryCens->FieldByName(QStringLiteral("pc_code")).Index();
    const int goods = QueryCens->FieldByName(QStringLiteral("id_goods_tolmar")).Index();
    const int producer = QueryCens->FieldByName(QStringLiteral("id_producer_tolmar")).Index();
    // Own codes are texts, so an empty string counts as missing like NULL; for the ids in
    // missingId a 0 does.
    auto missing = [this](int row, int field) {
        const Variant v = QueryCens->rowValue(row, field);
        return v.isEmptyOrNull() || v.toString().isEmpty();
    };
    auto missingId = [this](int row, int field) {
        const Variant v = QueryCens->rowValue(row, field);
        return v.isEmptyOrNull() || v.toInt64() == 0;
    };
    qint64 notReg = 0, noGoods = 0, noProducer = 0;
    // Reads by row number, without moving the cursor. A row lacking both codes adds to both
    // partial counters but once to notReg: one row without goods and one without either give
    // noGoods 2, noProducer 1, notReg 2. The unit is a result row, so a registry row joined to two
    // own goods counts twice.
    for (int row = 0; row < QueryCens->rowCount(); ++row) {
        const bool g = own ? missing(row, tcCode) : missingId(row, goods);
        const bool p = own ? missing(row, pcCode) : missingId(row, producer);
        noGoods += g ? 1 : 0;
        noProducer += p ? 1 : 0;
        notReg += (g || p) ? 1 : 0;
    }
    if (!QueryCens->IsEmpty())
        QueryCens->First();
    LabAllCount->SetValue(double(QueryCens->rowCount()));
    LabNotRegCount->SetValue(double(notReg));
    LabNoGoodsCount->SetValue(double(noGoods));
    LabNoProducerCount->SetValue(double(noProducer));
}

void TProducerReestrForm::UpdateNotRegistered()
{
    // Runs from the handlers of both counters, so it reads their current values from the labels
    // and needs no arguments.
    LabNotRegPercent->SetValue(NotRegisteredPercent(LabAllCount->Value(), LabNotRegCount->Value()));
    SetCounterAlarm(LabNotRegCount, LabNotRegCount->Value() != 0, LabAllCount);
}

void TProducerReestrForm::GetCensRowFont(TkwFont &AFont)
{
    // The checks go by priority: a bad code wins over a missing one, and a missing one over a
    // missed mark. This one needs no test of FOwnCodesShown, as both fields are the constant 0
    // when own codes are off.
    if (intOf(QueryCens, "isbad_GOODS") == 1 || intOf(QueryCens, "isbad_producer") == 1) {
        AFont.Color = AppIniFile()->ColorBadCode();
        return;
    }
    // With own codes off, tc_code and pc_code are NULL in every row, and the next test would
    // colour the whole list as lacking codes.
    if (!FOwnCodesShown)
        return;
    TField *tc = QueryCens->FindField(QStringLiteral("tc_code"));
    TField *pc = QueryCens->FindField(QStringLiteral("pc_code"));
    if ((tc && tc->IsNull()) || (pc && pc->IsNull()))
        AFont.Color = AppIniFile()->ColorNullcode();
    else if (intOf(QueryCens, "ismissed") != 0)
        AFont.Color = AppIniFile()->ColorMissTovar();
}

// --- control interfaces ------------------------------------------------------------------

QString TProducerReestrForm::GetID() { return Element->ID(); }

void TProducerReestrForm::SetID(const QString &Value) { Element->SetID(Value); }

qint64 TProducerReestrForm::GetIDInt()
{
    // An empty or non-numeric id gives 0, the same value that OpenDoc uses for "no registry".
    // GetIDIntDetail follows the same rule.
    bool ok = false;
    const qint64 v = Element->ID().toLongLong(&ok);
    return ok ? v : 0;
}

void TProducerReestrForm::SetIDInt(qint64 Value) { Element->SetIDInt(Value); }

void TProducerReestrForm::Open()
{
    // Loads the registries only; the rows below are left as they are. The flag keeps the scroll
    // handler from overwriting the element's id with that of the first row, and the guard clears
    // it even if Open raises.
    FOpening = true;
    struct Done
    {
        bool &b;
        ~Done() { b = false; }
    } done{FOpening};
    QueryNumbers->Close();
    QueryNumbers->Open();
}

bool TProducerReestrForm::FindRec(const QString &ID)
{
    // During a sync the id comes from the row the grid already stands on, so the answer is yes and
    // no move is needed.
    if (FSyncing)
        return true;
    if (!QueryNumbers->Active() || ID.isEmpty())
        return false;
    bool ok = false;
    // A numeric id is searched as a 64-bit number, so "42" looks for the value 42; other text is
    // searched as it stands. A successful move runs the scroll handler, which may in turn reload
    // the rows.
    const qint64 id = ID.toLongLong(&ok);
    return QueryNumbers->Locate(QStringLiteral("ID"), ok ? Variant(id) : Variant(ID));
}

QString TProducerReestrForm::GetElementClassName() { return Element->ClassName(); }

// The window has no multiple selection: index 0 is the current registry, and an empty string at
// any other index tells the caller that there are no more.
QString TProducerReestrForm::GetMultiSelectID(qint64 Index) { return Index == 0 ? GetID() : QString(); }

QString TProducerReestrForm::GetIDDetail() { return Element->IDDetail(); }

void TProducerReestrForm::SetIDDetail(const QString &Value) { Element->SetIDDetail(Value); }

qint64 TProducerReestrForm::GetIDIntDetail()
{
    bool ok = false;
    const qint64 v = Element->IDDetail().toLongLong(&ok);
    return ok ? v : 0;
}

void TProducerReestrForm::SetIDIntDetail(qint64 Value) { Element->SetIDIntDetail(Value); }

void TProducerReestrForm::OpenDetail()
{
    // Refreshes the query as OpenDoc last built it, so filters changed since then don't count.
    // Rows that were never opened stay closed.
    if (QueryCens->Active())
        QueryCens->Refresh();
}

bool TProducerReestrForm::FindRecDetail(const QString &ID)
{
    if (FSyncing)
        return true;
    // Looks only among the rows now open: a row hidden by a filter or belonging to a registry not
    // shown gives false. ID here is that of registry_rows, which a.* of the template brings in.
    if (!QueryCens->Active() || ID.isEmpty())
        return false;
    bool ok = false;
    const qint64 id = ID.toLongLong(&ok);
    return QueryCens->Locate(QStringLiteral("ID"), ok ? Variant(id) : Variant(ID));
}
