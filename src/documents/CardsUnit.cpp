#include "documents/CardsUnit.h"

#include "app/RepoManagerUnit.h"
#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/kwMessageUnit.h"
#include "core/kwShellUnit.h"
#include "core/kwShowHintUnit.h"
#include "core/kwWaitUnit1.h"
#include "documents/BadSeriaKindsUnit.h"
#include "documents/BadSeriesUnit.h"
#include "documents/CardsQueryUnit.h"
#include "documents/DocListsCommon.h"
#include "documents/ImportCardsVelmoraUnit.h"
#include "documents/SearchInBadSeriesClientsUnit.h"
#include "documents/cardsLoaderUnit.h"
#include "grids/kwDBGrid.h"
#include "grids/kwDBStatusLabel.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/rtl/Format.h"
#include "platform/widgets/Application.h"
#include "platform/widgets/ComboEdit.h"
#include "platform/widgets/NullableDateEdit.h"
#include "refbooks/CodedBooksUnit.h"
#include "refbooks/kwRefComboEditUnit.h"
#include "refbooks/kwRefText.h"
#include "refbooks/kwSubTextFilter.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

using kw::refbooks::text;

namespace {

const QString kSection = QStringLiteral("TCardsForm");
const QString kScriptsSection = QStringLiteral("ImportCardsScripts");
constexpr int kIdleFetchRows = 21;
constexpr int kQuietMs = 500;
constexpr int kLoaderAlertSeconds = 300;

class QtQuietTimer : public TCardsQuietTimer
{
public:
    QtQuietTimer()
    {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (OnFire)
                OnFire();
        });
    }
    void Restart(int Ms) override { timer_.start(Ms); }
    void Stop() override { timer_.stop(); }
    bool Active() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

QLabel *caption(QWidget *parent, const QString &t)
{
    auto *l = new QLabel(QString(t).remove(QLatin1Char('\r')), parent);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

QComboBox *list(QWidget *parent, const char *name, const QStringList &items, bool editable = false)
{
    auto *c = new QComboBox(parent);
    c->setObjectName(QString::fromLatin1(name));
    c->addItems(items);
    c->setEditable(editable);
    return c;
}

// A choice of an editable list: its first item (or nothing) adds nothing,
// the next two are the named states, any other text is typed.
TCardsChoice choiceOf(const QComboBox *c)
{
    TCardsChoice ch;
    const QString t = c->currentText().trimmed();
    if (t.isEmpty() || t == c->itemText(0))
        return ch;
    for (int i = 1; i < 3 && i < c->count(); ++i)
        if (t == c->itemText(i)) {
            ch.Item = i;
            return ch;
        }
    ch.Item = -1;
    ch.Text = t;
    return ch;
}

TCardsPick pickOf(const TkwRefElement *e, const TComboEdit *edit)
{
    TCardsPick p;
    bool ok = false;
    const qint64 id = e->ID().toLongLong(&ok);
    if (ok && id != 0)
        p.Id = id;
    else
        p.Text = edit->text().trimmed();
    return p;
}

QString dateText(const QDate &d) { return d.isValid() ? d.toString(QStringLiteral("dd.MM.yyyy")) : QString(); }

QString unquoted(QString s)
{
    s = s.trimmed();
    if (s.size() >= 2 && s.startsWith(QLatin1Char('"')) && s.endsWith(QLatin1Char('"')))
        s = s.mid(1, s.size() - 2);
    return s;
}

const char16_t *const kGridColumns[][2] = {
    {u"Card", u"№ Карточки"},
    {u"Code", u"Код"},
    {u"Name", u"Наименование"},
    {u"ed", u"Ед.Изм."},
    {u"BadSeria", u"Серия в браке"},
    {u"BadSeria_Letter", u"Забраковано в письме"},
    {u"BadSEria_param", u"Основание забраковки"},
    {u"BadSeria_Date_doc", u"Дата забраковки"},
    {u"fbstext", u"Статус забраковки"},
    {u"Date_doc", u"Дата прих."},
    {u"Number_doc", u"№ док."},
    {u"Doc_reason", u"Осн."},
    {u"Quantity", u"Количество"},
    {u"Price", u"Цена"},
    {u"Srok", u"Срок хран."},
    {u"Srok_certif", u"Срок сертификата"},
    {u"certif", u"Сертификат"},
    {u"Seria", u"Серия"},
    {u"Analize", u"№ Анализа"},
    {u"Name_ORG", u"Наим.Контрагента"},
    {u"code_producer", u"Код производителя"},
    {u"Name_producer", u"Производитель"},
    {u"code_country", u"Код страны производителя"},
    {u"Name_country", u"Страна-производитель"},
    {u"date_analize", u"Дата анализа"},
    {u"tamog", u"№ тамож.декл."},
    {u"BarCode", u"Штрих-код"},
    {u"MaxProcent", u"Макс.% нац."},
    {u"regn", u"Идент. номер"},
    {u"Storage", u"Склад"},
    {u"id_extern", u"Уникальный код (ключ)"},
    {u"code_analize", u"Код анализ. органа"},
    {u"name_analize", u"Наим. анализ. органа"},
    {u"code_certif", u"Код сертиф. органа"},
    {u"name_certif", u"Наименование сертиф. органа"},
    {u"name_tolmar", u"Наименование товара Kavit"},
    {u"name_producer_tolmar", u"Наименование производителя Kavit"},
    {u"name_country_tolmar", u"Наименование страны в Kavit"},
    {u"name_certif_tolmar", u"Наим. сертиф. органа в Tolmar"},
    {u"name_analize_tolmar", u"Наим. анализ. органа Kavit"},
    {u"badseria_name", u"Наим.товара в забракованных"},
    {u"badseria_form", u"Форма в забракованных сериях"},
};

// The local name and the exchange-wide id of each book whose link the
// colours show.
const char *const kLinkPairs[][2] = {
    {"NAME", "ID_GOODS_TOLMAR"},
    {"NAME_PRODUCER", "ID_PRODUCER_TOLMAR"},
    {"NAME_COUNTRY", "ID_COUNTRY_TOLMAR"},
    {"NAME_CERTIF", "ID_CERTIF_TOLMAR"},
    {"NAME_ANALIZE", "ID_ANALIZE_TOLMAR"},
};

}  // namespace

std::function<void(TCardsLoader &, QWidget *)> TCardsForm::LoaderDialog;
std::function<bool(QWidget *)> TCardsForm::VelmoraImport = [](QWidget *Parent) {
    return ImportCardsFromVelmora(Parent);
};

QString TCardsForm::LoaderFullCaption() { return text(u"Импорт картотеки (полная синхронизация)"); }
QString TCardsForm::LoaderAddCaption() { return text(u"Импорт картотеки (без удаления существующих записей)"); }
QString TCardsForm::VelmoraCaption() { return text(u"Импорт картотеки из программы Velmora"); }
QString TCardsForm::ScriptCaption() { return text(u"Загрузка с помощью скрипта"); }
QString TCardsForm::RefreshHintText()
{
    return text(u"Для обновления информации нажмите кнопку \"открыть/обновить\"");
}
QString TCardsForm::LoaderResultText(int Inserted, int Updated, int Deleted, int Missed)
{
    return text(u"Добавлено %1, изменено %2, удалено %3, пропущено (коды без наименований) %4 записей")
        .arg(Inserted)
        .arg(Updated)
        .arg(Deleted)
        .arg(Missed);
}

TCardsForm::TCardsForm(QWidget *Parent)
    : QDialog(Parent)
{
    setObjectName(QStringLiteral("CardsForm"));
    setWindowTitle(text(u"Анализ картотеки"));
    setWindowFlag(Qt::Window, true);
    setAttribute(Qt::WA_DeleteOnClose, true);
    resize(1000, 640);

    Table = new TFbDataSet(DM ? DM->DB : nullptr, DM ? DM->trRead : nullptr);
    Table->Name = QStringLiteral("Table");
    DS = new TDataSource(Table);

    auto *root = new QVBoxLayout(this);

    // Tool bar, the goods-name filter and the status.
    auto *top = new QHBoxLayout;
    root->addLayout(top);
    ToolBar = new QToolBar(this);
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    top->addWidget(ToolBar);
    SpButtonRefresh = new QAction(text(u"Открыть/обновить"), this);
    SpButtonRefresh->setObjectName(QStringLiteral("SpButtonRefresh"));
    connect(SpButtonRefresh, &QAction::triggered, this, [this] { RefreshExecute(); });
    ToolBar->addAction(SpButtonRefresh);

    ImportMenu = new QMenu(this);
    ImportMenu->setObjectName(QStringLiteral("ImportMenu"));
    ImportButton = new QToolButton(this);
    ImportButton->setObjectName(QStringLiteral("ImportButton"));
    ImportButton->setText(text(u"Импорт картотеки"));
    ImportButton->setPopupMode(QToolButton::MenuButtonPopup);
    ImportButton->setMenu(ImportMenu);
    connect(ImportButton, &QToolButton::clicked, this, [this] { RunImportEntry(FDefaultImport); });
    ToolBar->addWidget(ImportButton);

    BadMenu = new QMenu(this);
    BadMenu->setObjectName(QStringLiteral("BadMenu"));
    ActionBadSeries = new QAction(text(u"Забракованные серии"), this);
    ActionBadSeries->setObjectName(QStringLiteral("ActionBadSeries"));
    ActionBadSeries->setMenu(BadMenu);
    connect(ActionBadSeries, &QAction::triggered, this, [this] {
        if (QWidget *w = ToolBar->widgetForAction(ActionBadSeries))
            BadMenu->popup(w->mapToGlobal(QPoint(0, w->height())));
    });
    ToolBar->addAction(ActionBadSeries);

    ActionPrint = new QAction(text(u"Печать"), this);
    ActionPrint->setObjectName(QStringLiteral("ActionPrint"));
    connect(ActionPrint, &QAction::triggered, this, [this] { PrintExecute(); });
    ToolBar->addAction(ActionPrint);

    top->addWidget(new QLabel(text(u"  Товар:"), this));
    EditFilterName = new QLineEdit(this);
    EditFilterName->setObjectName(QStringLiteral("EditFilterName"));
    EditFilterName->setMinimumWidth(200);
    top->addWidget(EditFilterName);
    LabStatus = new TDBStatusLabel(this);
    LabStatus->setObjectName(QStringLiteral("LabStatus"));
    top->addWidget(LabStatus);
    LabFetch = new QLabel(this);
    LabFetch->setObjectName(QStringLiteral("LabFetch"));
    LabFetch->setMinimumWidth(70);
    top->addWidget(LabFetch);
    top->addStretch(1);

    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    root->addWidget(PageControl, 1);

    // "Данные".
    TabData = new QWidget(PageControl);
    TabData->setObjectName(QStringLiteral("TabData"));
    auto *dataLayout = new QVBoxLayout(TabData);
    DBGrid1 = new TkwDBGrid(TabData);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->ReadOnly = true;
    DBGrid1->setOptions(dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs |
                        dgCancelOnExit | dgTitleClick);
    for (const auto &col : kGridColumns) {
        TkwColumn *c = DBGrid1->Columns().Add();
        c->FieldName = QString::fromUtf16(col[0]);
        c->Title.Caption = QString::fromUtf16(col[1]);
        c->Width = 110;
    }
    DBGrid1->setDataSource(DS);
    DBGrid1->OnGetCellParams = [this](QObject *, TField *Field, TkwFont &AFont, TColor &Background, bool Highlight) {
        if (Highlight)
            return;
        GetCellParams(AFont, Background);
        if (Field && Field->FieldName().compare(QStringLiteral("ISRECEPTED"), Qt::CaseInsensitive) == 0 &&
            !Field->IsNull() && Field->AsInteger() == 1)
            AFont.Color = AppIniFile()->ColorIsREcepted();
    };
    DBGrid1->installEventFilter(this);
    dataLayout->addWidget(DBGrid1, 1);
    LabSearch = new QLabel(TabData);
    LabSearch->setObjectName(QStringLiteral("LabSearch"));
    dataLayout->addWidget(LabSearch);
    PageControl->addTab(TabData, text(u"Данные"));

    // "Общие".
    TabCommon = new QWidget(PageControl);
    TabCommon->setObjectName(QStringLiteral("TabCommon"));
    auto *g = new QGridLayout(TabCommon);
    int row = 0;
    auto put = [&](const QString &title, QWidget *w, int col = 0) {
        g->addWidget(caption(TabCommon, title), row, col * 2);
        g->addWidget(w, row, col * 2 + 1);
        if (col == 1)
            ++row;
    };
    EditSource = list(TabCommon, "EditSource", CardsSourceItems());
    EditOrder = list(TabCommon, "EditOrder", CardsOrderItems());
    put(text(u"Источник \r\nинформации:"), EditSource);
    put(text(u"Сортировка:"), EditOrder, 1);
    EditStorage = list(TabCommon, "EditStorage", {}, true);
    EditFiltOstat = list(TabCommon, "EditFiltOstat", CardsStockItems());
    put(text(u"Код склада:"), EditStorage);
    put(text(u"Остатки:"), EditFiltOstat, 1);
    EditProducer = new TComboEdit(TabCommon);
    EditProducer->setObjectName(QStringLiteral("EditProducer"));
    EditOrg = new TComboEdit(TabCommon);
    EditOrg->setObjectName(QStringLiteral("EditOrg"));
    put(text(u"Производитель:"), EditProducer);
    put(text(u"Поставщик:"), EditOrg, 1);
    EditDateMin = new TNullableDateEdit(TabCommon);
    EditDateMin->setObjectName(QStringLiteral("EditDateMin"));
    EditDateMax = new TNullableDateEdit(TabCommon);
    EditDateMax->setObjectName(QStringLiteral("EditDateMax"));
    put(text(u"Приходы от:"), EditDateMin);
    put(text(u"до:"), EditDateMax, 1);
    EditSeria = list(TabCommon, "EditSeria", {QString(), text(u"Непустые серии"), text(u"Без серий")}, true);
    EditCard = new QLineEdit(TabCommon);
    EditCard->setObjectName(QStringLiteral("EditCard"));
    put(text(u"Серия:"), EditSeria);
    put(text(u"Карточка:"), EditCard, 1);
    EditBarcode = list(TabCommon, "EditBarcode", {QString(), text(u"Со штрихкодами"), text(u"Без штрихкодов")}, true);
    EditCertif = list(TabCommon, "EditCertif", {QString(), text(u"С сертификатом"), text(u"Без сертификата")}, true);
    put(text(u"Штрих-код:"), EditBarcode);
    put(text(u"Сертификат:"), EditCertif, 1);
    EditAnalize = list(TabCommon, "EditAnalize", {QString(), text(u"С анализом"), text(u"Без анализа")}, true);
    EditRegn = list(TabCommon, "EditRegn", {QString(), text(u"С идент. номерами"), text(u"Без идент. номеров")}, true);
    put(text(u"Анализ:"), EditAnalize);
    put(text(u"Идент. номер:"), EditRegn, 1);
    EditTamog = list(TabCommon, "EditTamog", {QString(), text(u"С декларацией"), text(u"Без декларации")}, true);
    EditNumberDoc = new QLineEdit(TabCommon);
    EditNumberDoc->setObjectName(QStringLiteral("EditNumberDoc"));
    put(text(u"Тамож. декл.:"), EditTamog);
    put(text(u"№ накладной:"), EditNumberDoc, 1);
    EditRecepted = list(TabCommon, "EditRecepted", {text(u"Все"), text(u"Рецептурные"), text(u"Не требуется")});
    EditLiveNeed = list(TabCommon, "EditLiveNeed", {text(u"Все"), text(u"Жизненноважные"), text(u"Остальные")});
    put(text(u"Рецептурная \r\nгруппа:"), EditRecepted);
    put(text(u"Жизненно \r\nважные:"), EditLiveNeed, 1);
    EditSrok = new TNullableDateEdit(TabCommon);
    EditSrok->setObjectName(QStringLiteral("EditSrok"));
    EditSrokCertif = new TNullableDateEdit(TabCommon);
    EditSrokCertif->setObjectName(QStringLiteral("EditSrokCertif"));
    put(text(u"Срок годности \r\nне ранее:"), EditSrok);
    put(text(u"Сертификат \r\nдействует до:"), EditSrokCertif, 1);
    g->setColumnStretch(1, 1);
    g->setColumnStretch(3, 1);
    g->setRowStretch(row + 1, 1);
    PageControl->addTab(TabCommon, text(u"Общие"));

    // "Фильтры по браку".
    TabBad = new QWidget(PageControl);
    TabBad->setObjectName(QStringLiteral("TabBad"));
    auto *b = new QGridLayout(TabBad);
    CheckBadAll = new QCheckBox(text(u"Фильтровать все с браком"), TabBad);
    CheckBadAll->setObjectName(QStringLiteral("CheckBadAll"));
    b->addWidget(CheckBadAll, 0, 0, 1, 2);
    for (int k = 0; k < 6; ++k) {
        CheckBadKind[k] = new QCheckBox(BadSeriaKindText(k + 1), TabBad);
        CheckBadKind[k]->setObjectName(QStringLiteral("CheckBadKind%1").arg(k + 1));
        b->addWidget(CheckBadKind[k], k + 1, 0, 1, 2);
    }
    // Kind 6 is switched from the menu only.
    CheckBadKind[5]->setVisible(false);
    EditBadDateMin = new TNullableDateEdit(TabBad);
    EditBadDateMin->setObjectName(QStringLiteral("EditBadDateMin"));
    EditBadDateMax = new TNullableDateEdit(TabBad);
    EditBadDateMax->setObjectName(QStringLiteral("EditBadDateMax"));
    EditBadDateKind = list(TabBad, "EditBadDateKind", {text(u"Дата забраковки"), text(u"Дата регистрации в базе")});
    auto *dates = new QHBoxLayout;
    dates->addWidget(EditBadDateKind);
    dates->addWidget(new QLabel(text(u"с:"), TabBad));
    dates->addWidget(EditBadDateMin);
    dates->addWidget(new QLabel(text(u"по:"), TabBad));
    dates->addWidget(EditBadDateMax);
    dates->addStretch(1);
    b->addLayout(dates, 7, 0, 1, 2);
    EditLetter = new TComboEdit(TabBad);
    EditLetter->setObjectName(QStringLiteral("EditLetter"));
    b->addWidget(caption(TabBad, text(u"Письмо:")), 8, 0);
    b->addWidget(EditLetter, 8, 1);
    b->setColumnStretch(1, 1);
    b->setRowStretch(9, 1);
    PageControl->addTab(TabBad, text(u"Фильтры по браку"));

    // "Статус регистрации".
    TabRegister = new QWidget(PageControl);
    TabRegister->setObjectName(QStringLiteral("TabRegister"));
    auto *r = new QGridLayout(TabRegister);
    const char16_t *const regTitles[] = {u"Товары:", u"Производители:", u"Страны:", u"Сертифицирующие органы:",
                                         u"Анализирующие органы:"};
    for (int i = 0; i < 5; ++i) {
        EditRegistered[i] = list(TabRegister, "", {text(u"Все"), text(u"Зарегистрированные"),
                                                   text(u"Незарегистрированные")});
        EditRegistered[i]->setObjectName(QStringLiteral("EditRegistered%1").arg(i));
        r->addWidget(caption(TabRegister, text(regTitles[i])), i, 0);
        r->addWidget(EditRegistered[i], i, 1);
    }
    r->setColumnStretch(2, 1);
    r->setRowStretch(5, 1);
    PageControl->addTab(TabRegister, text(u"Статус регистрации"));

    // The bad-series menu.
    ActionBadByCode = BadMenu->addAction(text(u"Забракованные серии по данному коду "));
    ActionBadByCode->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F3));
    connect(ActionBadByCode, &QAction::triggered, this, [this] { SearchBadByCode(); });
    ActionBadBySeria = BadMenu->addAction(text(u"Поиск в браке по выбранной серии"));
    ActionBadBySeria->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    connect(ActionBadBySeria, &QAction::triggered, this, [this] { SearchBadBySeria(); });
    addAction(ActionBadByCode);
    addAction(ActionBadBySeria);
    BadMenu->addSeparator();
    ActionBadAll = BadMenu->addAction(text(u"Фильтровать все с браком"));
    ActionBadAll->setCheckable(true);
    connect(ActionBadAll, &QAction::triggered, this, [this](bool on) {
        SetBadAll(on);
        CreateHintI(RefreshHintText());
    });
    for (int k = 0; k < 6; ++k) {
        ActionBadKind[k] = BadMenu->addAction(BadSeriaKindFilterCaption(k + 1));
        ActionBadKind[k]->setCheckable(true);
        connect(ActionBadKind[k], &QAction::triggered, this, [this, k](bool on) {
            SetBadKind(k + 1, on);
            CreateHintI(RefreshHintText());
        });
    }
    // The page's check boxes and the menu's toggles are one state.
    connect(CheckBadAll, &QCheckBox::toggled, this, [this](bool on) {
        if (!FSyncingBad)
            SetBadAll(on);
    });
    for (int k = 0; k < 6; ++k)
        connect(CheckBadKind[k], &QCheckBox::toggled, this, [this, k](bool on) {
            if (!FSyncingBad)
                SetBadKind(k + 1, on);
        });

    // The pickers.
    ProducerElement = BindElementToComboEdit<TSpravElementProducerWHS>(EditProducer);
    OrgElement = BindElementToComboEdit<TSpravElementAgentWHS>(EditOrg);
    LetterElement = BindElementToComboEdit<TSpravElementLabLetter>(EditLetter);
    LabStatus->setDataSet(Table);

    // The goods-name filter after a quiet moment, or at once on Enter.
    SetQuietTimer(std::make_unique<QtQuietTimer>());
    connect(EditFilterName, &QLineEdit::textEdited, this, [this] { FQuietTimer->Restart(kQuietMs); });
    connect(EditFilterName, &QLineEdit::returnPressed, this, [this] {
        FQuietTimer->Stop();
        ApplyNameFilter(true);
        DBGrid1->setFocus();
    });

    connect(EditSource, &QComboBox::currentIndexChanged, this, [this] { SourceChanged(); });

    Table->AfterOpen = [this](TDataSet &) { ConfigureFields(); };
    Table->AfterScroll = [this](TDataSet &) { RowChanged(); };

    FIdleTimer = new QTimer(this);
    FIdleTimer->setObjectName(QStringLiteral("IdleTimer"));
    FIdleTimer->setInterval(0);
    connect(FIdleTimer, &QTimer::timeout, this, [this] { IdleStep(); });

    ReadSettings();
    SourceChanged();
    SearchBuffer.clear();
    ShowSearchBuffer();
    PageControl->setCurrentWidget(TabCommon);
    BuildImportMenu();
    // A list window of the main window like every other list: in its window area, with a
    // button in the window bar, closed by "Закрыть все окна".
    if (!parentWidget() || parentWidget() == kw::widgets::mainForm())
        kw::docs::MakeChildWindow(this);
}

TCardsForm::~TCardsForm()
{
    WriteSettings();
    FIdleTimer->stop();
    FQuietTimer.reset();
    Table->AfterOpen = nullptr;
    Table->AfterScroll = nullptr;
    LabStatus->setDataSet(nullptr);
    DBGrid1->OnGetCellParams = nullptr;
    DBGrid1->setDataSource(nullptr);
    delete DS;
    delete Table;
}

// --- settings -------------------------------------------------------------------

void TCardsForm::ReadSettings()
{
    auto read = [](const char *key) {
        try {
            return AppIniFile()->ReadInteger(kSection, QString::fromLatin1(key), 0);
        } catch (const std::exception &) {
            return 0;
        }
    };
    auto set = [](QComboBox *c, int v) { c->setCurrentIndex(v >= 0 && v < c->count() ? v : 0); };
    set(EditSource, read("SourceIndex"));
    set(EditOrder, std::max(0, read("EditOrder")));
    set(EditFiltOstat, read("EditFiltOstat"));
    FDefaultImport = read("defaultImportPopupIndex");
}

void TCardsForm::WriteSettings()
{
    if (FSettingsWritten)
        return;
    FSettingsWritten = true;
    try {
        TMyIniFile *ini = AppIniFile();
        ini->WriteInteger(kSection, QStringLiteral("SourceIndex"), EditSource->currentIndex());
        ini->WriteInteger(kSection, QStringLiteral("EditOrder"), std::max(0, EditOrder->currentIndex()));
        ini->WriteInteger(kSection, QStringLiteral("EditFiltOstat"), EditFiltOstat->currentIndex());
        ini->WriteInteger(kSection, QStringLiteral("defaultImportPopupIndex"), FDefaultImport);
    } catch (...) {
        // A settings file that cannot be written keeps the old values.
    }
}

// --- filters ----------------------------------------------------------------------

void TCardsForm::SourceChanged()
{
    const bool cards = EditSource->currentIndex() == csCards;
    EditStorage->setEnabled(cards);
    EditFiltOstat->setEnabled(cards);
    if (!cards) {
        EditStorage->clear();
        EditStorage->setCurrentText(QString());
        return;
    }
    const QString typed = EditStorage->currentText();
    EditStorage->clear();
    if (!DM || !DM->DB || !DM->DB->connected())
        return;
    try {
        kw::fb::Query q(DM->DB, DM->trRead);
        DM->trRead->startIfInactive();
        q.setSQL(QStringLiteral("select distinct storage from cards order by 1"));
        q.execQuery();
        QStringList items;
        while (!q.eof()) {
            const QString s = q.asString(0);
            if (!s.isEmpty())
                items << s;
            q.next();
        }
        q.close();
        EditStorage->addItems(items);
    } catch (const std::exception &e) {
        kwMessageError(QString::fromUtf8(e.what()));
    }
    EditStorage->setCurrentText(typed);
}

TCardsFilter TCardsForm::Filter() const
{
    TCardsFilter f;
    f.Source = EditSource->currentIndex() == csCards ? csCards : csInvoices;
    if (f.Source == csCards) {
        f.Storage = EditStorage->currentText().trimmed();
        f.Stock = std::max(0, EditFiltOstat->currentIndex());
    }
    f.Producer = pickOf(ProducerElement, EditProducer);
    f.Org = pickOf(OrgElement, EditOrg);
    f.DateMin = EditDateMin->Date();
    f.DateMax = EditDateMax->Date();
    f.Seria = choiceOf(EditSeria);
    f.Card = EditCard->text().trimmed();
    f.Barcode = choiceOf(EditBarcode);
    f.Certif = choiceOf(EditCertif);
    f.Analize = choiceOf(EditAnalize);
    f.Regn = choiceOf(EditRegn);
    f.Tamog = choiceOf(EditTamog);
    f.Recepted = std::max(0, EditRecepted->currentIndex());
    f.LiveNeed = std::max(0, EditLiveNeed->currentIndex());
    f.NumberDoc = EditNumberDoc->text().trimmed();
    f.Srok = EditSrok->Date();
    f.SrokCertif = EditSrokCertif->Date();
    f.BadAll = CheckBadAll->isChecked();
    for (int k = 0; k < 6; ++k)
        f.BadKinds[k] = CheckBadKind[k]->isChecked();
    f.BadDateMin = EditBadDateMin->Date();
    f.BadDateMax = EditBadDateMax->Date();
    f.BadDateKind = std::max(0, EditBadDateKind->currentIndex());
    f.Letter = pickOf(LetterElement, EditLetter);
    for (int i = 0; i < 5; ++i)
        f.Registered[i] = std::max(0, EditRegistered[i]->currentIndex());
    f.Order = std::max(0, EditOrder->currentIndex());
    return f;
}

void TCardsForm::SetBadAll(bool On)
{
    FSyncingBad = true;
    CheckBadAll->setChecked(On);
    ActionBadAll->setChecked(On);
    for (int k = 0; k < 6; ++k) {
        CheckBadKind[k]->setChecked(On);
        ActionBadKind[k]->setChecked(On);
    }
    FSyncingBad = false;
}

void TCardsForm::SetBadKind(int Kind, bool On)
{
    if (Kind < 1 || Kind > 6)
        return;
    FSyncingBad = true;
    CheckBadKind[Kind - 1]->setChecked(On);
    ActionBadKind[Kind - 1]->setChecked(On);
    FSyncingBad = false;
}

// --- refresh ----------------------------------------------------------------------

void TCardsForm::OpenDoc()
{
    FIdleTimer->stop();
    Table->Close();
    TMyWait wait(text(u"Идет сбор данных"), this);
    const TCardsStatement st = BuildCardsStatement(Filter());
    Table->setSelectSQL(st.SQL);
    for (const auto &[name, value] : st.Params)
        Table->setParam(name, value);
    Table->Open();
    PageControl->setCurrentWidget(TabData);
    LabFetch->setText(QString::number(Table->RecordCount()));
    if (AppIniFile()->AutoFetch())
        FIdleTimer->start();
}

void TCardsForm::RefreshExecute()
{
    try {
        OpenDoc();
    } catch (const std::exception &e) {
        kwMessageError(QString::fromUtf8(e.what()));
    }
}

void TCardsForm::ConfigureFields()
{
    if (TField *f = Table->FindField(QStringLiteral("ISLIVENEED")))
        f->OnGetText = [](const TField &F, const QString &) {
            return !F.IsNull() && F.AsInteger() != 0 ? text(u"Жизн.важн.") : QString();
        };
    auto format = [this](const char *name, const QString &pattern) {
        if (TField *f = Table->FindField(QString::fromLatin1(name)))
            f->OnGetText = [pattern](const TField &F, const QString &) {
                return F.IsNull() ? QString() : kw::formatFloat(pattern, F.AsFloat());
            };
    };
    format("QUANTITY", QStringLiteral("#.#"));
    format("PRICE", QStringLiteral("#.00##"));
}

void TCardsForm::IdleStep()
{
    if (!Table->Active() || !AppIniFile()->AutoFetch()) {
        FIdleTimer->stop();
        return;
    }
    if (Table->CanFetchMore()) {
        try {
            Table->FetchMore(kIdleFetchRows);
        } catch (const std::exception &e) {
            FIdleTimer->stop();
            LabFetch->clear();
            kwMessageError(QString::fromUtf8(e.what()));
            return;
        }
        LabFetch->setText(QString::number(Table->RecordCount()));
        return;
    }
    FIdleTimer->stop();
    LabFetch->clear();
    LabStatus->UpdateStatus();
}

// --- goods-name filter ------------------------------------------------------------

void TCardsForm::SetQuietTimer(std::unique_ptr<TCardsQuietTimer> Timer)
{
    FQuietTimer = std::move(Timer);
    FQuietTimer->OnFire = [this] { ApplyNameFilter(false); };
}

void TCardsForm::ApplyNameFilter(bool PreferNorm)
{
    if (!Table->Active())
        return;
    QString field = QStringLiteral("NAME");
    if (PreferNorm && Table->FindField(QStringLiteral("NAMENORM")))
        field = QStringLiteral("NAMENORM");
    FilterDataSetBySubText(Table, EditFilterName->text(), field, field);
}

// --- incremental search -----------------------------------------------------------

void TCardsForm::ShowSearchBuffer() { LabSearch->setText(SearchBuffer); }

bool TCardsForm::SearchKeyPress(const QString &Text)
{
    TField *f = DBGrid1->SelectedField();
    if (!Table->Active() || !f || Text.size() != 1 || f->DataType() != ftString)
        return false;
    const QChar c = Text.at(0);
    static const QString extra = QStringLiteral("\"+,-=`");
    const bool searchable = c.isLetterOrNumber() || c == QLatin1Char(' ') || extra.contains(c);
    if (!searchable) {
        SearchBuffer.clear();
        ShowSearchBuffer();
        return false;
    }
    if (f->Size() > 0 && SearchBuffer.size() >= f->Size())
        return false;
    SearchBuffer += c;
    ShowSearchBuffer();
    const QString wanted = SearchBuffer.toUpper();
    if (f->FieldName().compare(QStringLiteral("CARD"), Qt::CaseInsensitive) == 0 &&
        !f->AsString().toUpper().startsWith(wanted)) {
        const QString name = f->FieldName();
        Table->FetchAll();
        Table->DisableControls();
        const int keep = Table->RecNo();
        bool found = false;
        for (Table->First(); !Table->Eof(); Table->Next())
            if (Table->FieldByName(name).AsString().toUpper().startsWith(wanted)) {
                found = true;
                break;
            }
        if (!found)
            Table->setRecNo(keep);
        Table->EnableControls();
    }
    return true;
}

void TCardsForm::SearchKeyRelease(const QString &Text)
{
    if (Text.isEmpty() && !SearchBuffer.isEmpty()) {
        SearchBuffer.clear();
        ShowSearchBuffer();
    }
}

bool TCardsForm::eventFilter(QObject *Watched, QEvent *Event)
{
    if (Watched == DBGrid1) {
        if (Event->type() == QEvent::KeyPress) {
            auto *k = static_cast<QKeyEvent *>(Event);
            if (!(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && !k->text().isEmpty() &&
                k->text().at(0).isPrint())
                return SearchKeyPress(k->text());
            if (!k->text().isEmpty())
                SearchKeyPress(k->text());
        } else if (Event->type() == QEvent::KeyRelease) {
            auto *k = static_cast<QKeyEvent *>(Event);
            const bool navigation = k->key() == Qt::Key_Shift || k->key() == Qt::Key_Control ||
                                    k->key() == Qt::Key_Alt;
            if (!navigation && !k->isAutoRepeat())
                SearchKeyRelease(k->text().isEmpty() || !k->text().at(0).isPrint() ? QString() : k->text());
        }
    }
    return QDialog::eventFilter(Watched, Event);
}

// --- colours ------------------------------------------------------------------------

void TCardsForm::GetCellParams(TkwFont &AFont, TColor &Background)
{
    if (!Table->Active())
        return;
    TMyIniFile *ini = AppIniFile();
    for (const auto &pair : kLinkPairs) {
        TField *local = Table->FindField(QString::fromLatin1(pair[0]));
        TField *linked = Table->FindField(QString::fromLatin1(pair[1]));
        if (local && linked && !local->AsString().isEmpty() && linked->IsNull())
            AFont.Color = ini->ColorNullcode();
    }
    TField *bad = Table->FindField(QStringLiteral("ISBADSERIA"));
    const int kind = bad && !bad->IsNull() ? bad->AsInteger() : 0;
    const TColor fonts[] = {ini->ColorBadSeriaFactor1(), ini->ColorBadSeriaFactor2(), ini->ColorBadSeriaFactor3(),
                            ini->ColorBadSeriaFactor4(), ini->ColorBadSeriaFactor5(), ini->ColorBadSeriaFactor6()};
    const TColor backs[] = {ini->ColorBadSeriaFactor1BG(), ini->ColorBadSeriaFactor2BG(),
                            ini->ColorBadSeriaFactor3BG(), ini->ColorBadSeriaFactor4BG(),
                            ini->ColorBadSeriaFactor5BG(), ini->ColorBadSeriaFactor6BG()};
    if (kind >= 1 && kind <= 6) {
        if (fonts[kind - 1] > 0)
            AFont.Color = fonts[kind - 1];
        if (backs[kind - 1] > 0)
            Background = backs[kind - 1];
    }
}

// --- bad series -------------------------------------------------------------------

void TCardsForm::RowChanged()
{
    if (!Table->Active() || Table->ControlsDisabled())
        return;
    TField *goods = Table->FindField(QStringLiteral("ID_GOODS"));
    TField *seria = Table->FindField(QStringLiteral("SERIA"));
    TField *producer = Table->FindField(QStringLiteral("ID_PRODUCER"));
    SearchInBadSeries(false, false, goods ? goods->AsString() : QString(), seria ? seria->AsString() : QString(),
                      producer && !producer->IsNull() ? producer->AsLargeInt() : 0);
}

void TCardsForm::SearchBadByCode()
{
    if (!Table->Active()) {
        kwMessageWarning(text(u"Таблица не открыта"));
        return;
    }
    TField *goods = Table->FindField(QStringLiteral("ID_GOODS"));
    SearchInBadSeries(true, true, goods ? goods->AsString() : QString(), QString(), 0);
}

void TCardsForm::SearchBadBySeria()
{
    if (!Table->Active()) {
        kwMessageWarning(text(u"Таблица не открыта"));
        return;
    }
    TField *seria = Table->FindField(QStringLiteral("SERIA"));
    SearchInBadSeries(true, true, QString(), seria ? seria->AsString() : QString(), 0);
}

// --- import -----------------------------------------------------------------------

void TCardsForm::BuildImportMenu()
{
    ImportMenu->clear();
    ImportActions.clear();
    auto add = [this](const QString &caption, const std::function<void()> &run) {
        QAction *a = ImportMenu->addAction(caption);
        const int index = int(ImportActions.size());
        connect(a, &QAction::triggered, this, [this, index, run] {
            SetDefaultImport(index);
            run();
        });
        ImportActions << a;
        return a;
    };
    add(LoaderFullCaption(), [this] { RunLoader(true); });
    add(LoaderAddCaption(), [this] { RunLoader(false); });
    add(VelmoraCaption(), [this] { RunVelmora(); });
    QAction *script = add(ScriptCaption(), [this] {
        RunImportCommand(AppIniFile()->IntegrationCardsImportCommand(),
                         AppIniFile()->IntegrationCardsImportFileName());
    });
    script->setEnabled(AppIniFile()->IntegrationCardsImportCommand() > 0);

    QStringList lines;
    if (DM && DM->IniFile()) {
        try {
            lines = DM->IniFile()->ReadSectionValues(kScriptsSection);
        } catch (const std::exception &e) {
            kwMessageError(QString::fromUtf8(e.what()));
        }
    }
    bool separated = false;
    for (const QString &line : lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? line : line.left(eq);
        if (name.trimmed().isEmpty())
            continue;
        if (!separated) {
            ImportMenu->addSeparator();
            separated = true;
        }
        // Each entry runs its own file with the configured command kind.
        const QString file = unquoted(AppIniFile()->CheckDirparams(eq < 0 ? QString() : line.mid(eq + 1)));
        QAction *a = add(name, [this, file] { RunImportCommand(AppIniFile()->IntegrationCardsImportCommand(), file); });
        a->setToolTip(file);
        a->setStatusTip(file);
        a->setData(file);
    }
    ImportMenu->setToolTipsVisible(true);
    SetDefaultImport(FDefaultImport >= 0 && FDefaultImport < ImportActions.size() ? FDefaultImport : 0);
}

void TCardsForm::SetDefaultImport(int Index)
{
    if (Index < 0 || Index >= ImportActions.size())
        Index = 0;
    FDefaultImport = Index;
    for (int i = 0; i < ImportActions.size(); ++i) {
        QFont f = ImportActions[i]->font();
        f.setBold(i == Index);
        ImportActions[i]->setFont(f);
    }
    if (!ImportActions.isEmpty())
        ImportButton->setToolTip(ImportActions[Index]->text());
}

void TCardsForm::RunImportEntry(int Index)
{
    if (Index < 0 || Index >= ImportActions.size())
        Index = 0;
    if (ImportActions.isEmpty())
        return;
    QAction *a = ImportActions[Index];
    if (a->isEnabled())
        a->trigger();
}

void TCardsForm::RunLoader(bool WithDelete)
{
    TCardsLoader loader;
    loader.WithDelete = WithDelete;
    try {
        if (LoaderDialog)
            LoaderDialog(loader, this);
        else
            kwMessageWarning(text(u"Загрузка картотеки из файла недоступна в этой сборке программы"));
    } catch (const std::exception &e) {
        kwMessageError(QString::fromUtf8(e.what()));
    }
    RefreshExecute();
    CreateHintI(LoaderResultText(loader.RecordsInserted(), loader.RecordsUpdated(), loader.RecordsDeleted(),
                                 loader.RecordsMissed()),
                QString(), kLoaderAlertSeconds);
}

void TCardsForm::RunVelmora()
{
    bool done = false;
    try {
        done = VelmoraImport && VelmoraImport(this);
    } catch (const std::exception &e) {
        kwMessageError(QString::fromUtf8(e.what()));
    }
    if (done)
        RefreshExecute();
}

void TCardsForm::RunImportCommand(int Kind, const QString &FileName)
{
    const QString file = unquoted(FileName);
    if (Kind < cicWindowsScript || Kind > cicProgram)
        return;
    if (file.isEmpty()) {
        kwMessageWarning(text(u"Не задан файл загрузки картотеки"));
        return;
    }
    if (!QFileInfo::exists(file)) {
        kwMessageWarning(text(u"Файл загрузки картотеки не найден: ") + file);
        return;
    }
    switch (Kind) {
    case cicWindowsScript:
        if (!TDMHooks::RunActiveScriptFile) {
            kwMessageWarning(text(u"Сценарии Windows Script недоступны в этой сборке программы"));
            return;
        }
        try {
            TDMHooks::RunActiveScriptFile(file, {});
        } catch (const std::exception &e) {
            kwMessageError(QString::fromUtf8(e.what()));
        }
        return;
    case cicEngineScript:
        if (!TDMHooks::RunEngineScriptFile) {
            kwMessageWarning(text(u"Сценарии недоступны в этой сборке программы"));
            return;
        }
        try {
            TDMHooks::RunEngineScriptFile(file, {});
        } catch (const std::exception &e) {
            CreateHintE(QString::fromUtf8(e.what()), text(u"Ошибка при выполнении скрипта"));
        }
        return;
    case cicProgram: {
        bool started = false;
        const int rc = ShellRunAndWait(file, QString(), QFileInfo(file).absolutePath(), esNormal, &started);
        if (!started)
            kwMessageError(text(u"Не удалось запустить \"%1\" (код %2)").arg(file).arg(rc));
        else if (rc != 0)
            kwMessageWarning(text(u"Программа \"%1\" завершилась с кодом %2").arg(file).arg(rc));
        return;
    }
    default:
        return;
    }
}

// --- printing ---------------------------------------------------------------------

QList<std::pair<QString, QString>> TCardsForm::ReportVariables() const
{
    auto q = [](const QString &v) { return ReportQuotedStr(v); };
    auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    QList<std::pair<QString, QString>> v = {
        {QStringLiteral("varSource"), q(EditSource->currentText())},
        {QStringLiteral("varOrder"), q(EditOrder->currentText())},
        {QStringLiteral("varStorage"), q(EditStorage->currentText())},
        {QStringLiteral("varQuantity"), q(EditFiltOstat->currentText())},
        {QStringLiteral("varProducer"), q(ProducerElement->ID())},
        {QStringLiteral("varProducerName"), q(EditProducer->text())},
        {QStringLiteral("varOrg"), q(OrgElement->ID())},
        {QStringLiteral("varOrgName"), q(EditOrg->text())},
        {QStringLiteral("varDateDocMin"), q(dateText(EditDateMin->Date()))},
        {QStringLiteral("varDateDocMax"), q(dateText(EditDateMax->Date()))},
        {QStringLiteral("varSEria"), q(EditSeria->currentText())},
        {QStringLiteral("varCard"), q(EditCard->text())},
        {QStringLiteral("varBArcode"), q(EditBarcode->currentText())},
        {QStringLiteral("varCertif"), q(EditCertif->currentText())},
        {QStringLiteral("varAnalize"), q(EditAnalize->currentText())},
        {QStringLiteral("varREgn"), q(EditRegn->currentText())},
        {QStringLiteral("varTAmog"), q(EditTamog->currentText())},
        {QStringLiteral("varREcepted"), q(EditRecepted->currentText())},
        {QStringLiteral("varLiveNeed"), q(EditLiveNeed->currentText())},
        {QStringLiteral("varNumberDoc"), q(EditNumberDoc->text())},
        {QStringLiteral("varSrok"), q(dateText(EditSrok->Date()))},
        {QStringLiteral("varSrokCertif"), q(dateText(EditSrokCertif->Date()))},
        {QStringLiteral("varFilterName"), q(EditFilterName->text())},
        {QStringLiteral("varBarSeries"), flag(CheckBadAll->isChecked())},
    };
    for (int k = 0; k < 6; ++k)
        v.append({QStringLiteral("varBarSeries%1").arg(k + 1), flag(CheckBadKind[k]->isChecked())});
    v.append({QStringLiteral("varBadSeriesMinDate"), q(dateText(EditBadDateMin->Date()))});
    v.append({QStringLiteral("varBadSeriesMaxDate"), q(dateText(EditBadDateMax->Date()))});
    v.append({QStringLiteral("varBadSeriesDatesParam"), q(EditBadDateKind->currentText())});
    v.append({QStringLiteral("varBadSEriesLetter"), q(EditLetter->text())});
    return v;
}

void TCardsForm::PrintExecute()
{
    if (!Table->Active()) {
        kwMessageWarning(text(u"Таблица не открыта"));
        return;
    }
    try {
        TRepoManager rm;
        rm.GroupName = text(u"Картотека");
        rm.DataSet = Table;
        rm.VarDescriptions = {text(u"varNumber_doc=Номер накладной"), text(u"varBadSeries=Фильтр по браку")};
        rm.OnNeedData = [this, m = &rm](QObject *) {
            for (const auto &[name, value] : ReportVariables())
                m->SetVar(name, value);
        };
        rm.Execute(0);
    } catch (const std::exception &e) {
        kwMessageError(QString::fromUtf8(e.what()));
    }
}
