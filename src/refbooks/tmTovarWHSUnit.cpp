/*
 * Lists the goods with their matching exchange data, edits a single goods record, and lists the
 * goods groups with their colours. The element classes give the table, the SQL and the window
 * classes; the forms build on them and hang their own texts and colours on the table and the grid.
 * For editing, the window is built first with its lists filled and its producer element bound,
 * then OnGetValues loads the record into it and OnSetValues takes the input back. The
 * wholesale-markup switch changes only how a percentage is displayed, never the stored value, and
 * its state is kept in the settings between openings.
 */
#include "refbooks/tmTovarWHSUnit.h"

#include "app/ExchangeTypes.h"
#include "app/FrameCommandsUnit.h"
#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/kwControls.h"
#include "core/kwVariants.h"
#include "grids/kwDBGrid.h"
#include "platform/dataset/DataSet.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/ComboEdit.h"
#include "refbooks/CodedBooksUnit.h"
#include "refbooks/CountryCityUnit.h"
#include "refbooks/kwRefComboEditUnit.h"
#include "refbooks/kwRefText.h"
#include "refbooks/tmValuteUnit.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QToolBar>
#include <QVBoxLayout>

#include <cmath>

using namespace kw::refbooks;

// Empty until another part of the program assigns it; ActionFindInBadSEriesExecute tests it before
// calling and otherwise falls back to a frame command.
std::function<void(QObject *, const QString &)> TGoodsBookHooks::FindInBadSeries;

namespace kw::refbooks {

// Rank 0 keeps the given background and ranks 1 to 3 take LevelColors[0] to [2]. Whatever else
// arrives takes LevelColors[3], so rank 4, rank 7 and a negative rank all look alike and the index
// can't leave the array.
TColor GroupLevelColor(int Rang, TColor Background)
{
    switch (Rang) {
    case 0:
        return Background;
    case 1:
    case 2:
    case 3:
        return LevelColors[Rang - 1];
    default:
        return LevelColors[3];
    }
}

// With Adapted set, a stored percentage is shown less 30: "55" gives "25" and "45" gives "15".
// Zero stays "0", while a negative value or one above zero but under 45 gives the error word.
// Empty text, and text that isn't a number, come back trimmed but otherwise unchanged.
QString WholesaleMarkupText(const QString &StoredText, bool Adapted)
{
    const QString t = StoredText.trimmed();
    if (t.isEmpty() || !Adapted)
        return t;
    bool ok = false;
    // The point is tried first, then the comma as decimal separator, so "50,5" is read as 50.5 and
    // shown as 20.5.
    double v = t.toDouble(&ok);
    if (!ok)
        v = QString(t).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    if (!ok)
        return t;
    if (v < 0)
        return text(u"Ошибка!");
    // Has to come before the test against 45, which would otherwise turn a plain zero into the
    // error word.
    if (v == 0)
        return QStringLiteral("0");
    if (v < 45)
        return text(u"Ошибка!");
    const double shown = v - 30;
    // Whole results go through an integer because QString::number on a double keeps six
    // significant digits and would switch to exponent form for large values.
    return shown == std::floor(shown) ? QString::number(qint64(shown)) : QString::number(shown);
}

namespace {
// A missing or null field counts as not equal, so callers can pass the result of FindField
// straight in.
bool fieldIs(const TField *f, double value) { return f && !f->IsNull() && f->AsFloat() == value; }
}  // namespace

// Changes the font colour in the ID column only; cells of other columns are left as they came.
// Each of the two colours applies when its switch is on, the colour is set in the settings and the
// row's flag equals 1.
void ColorRecipeAndVital(TDataSet *Table, TField *Field, TkwFont &AFont)
{
    if (!Table || !Field || Field->FieldName().compare(QLatin1String("ID"), Qt::CaseInsensitive) != 0)
        return;
    TMyIniFile *ini = AppIniFile();
    if (ini->DoColorIsRecepted() && ColorIsSet(ini->ColorIsREcepted()) &&
        fieldIs(Table->FindField(QStringLiteral("isrecepted")), 1)) {
        AFont.Color = ini->ColorIsREcepted();
        // Leaving here gives the prescription colour precedence: a goods row with both flags set
        // never reaches the vital-goods colour, unless the prescription colour is switched off or
        // not set.
        return;
    }
    if (ini->DoColorIsLiveNeed() && ColorIsSet(ini->ColorIsliveNeed()) &&
        fieldIs(Table->FindField(QStringLiteral("isliveneed")), 1))
        AFont.Color = ini->ColorIsliveNeed();
}

}  // namespace kw::refbooks

// --- the goods element -----------------------------------------------------------------------

QString TSpravElementTovarWHS::TableName() const { return QStringLiteral("GOODS"); }

// The left joins keep goods that have no producer, no row in GOODS_codes or no exchange
// counterpart; their joined columns are then null. The exchange goods are reached through
// GOODS_codes, so that join must stand before the one to goods_tolmar. The aliases (name_producer,
// tolmar_name, tolmar_MAXPROCENT and others) are the field names used by the list columns and by
// TableAfterOpen, so rename them in all these places together.
QString TSpravElementTovarWHS::SQLText() const
{
    return QStringLiteral("select a.*,e.code as tolmar_code, c.code as code_producer,c.name as name_producer,"
                          "d.isbad,d.isbad_comment,d.ismissed, d.id_GOODS_tolmar as TOLMAR_ID, e.Name as "
                          "tolmar_name, e.ISLIVENEED as tolmar_ISLIVENEED, e.MAXPROCENT as tolmar_MAXPROCENT") +
           QStringLiteral(" ,d.ismissed as tolmar_ismissed") + QStringLiteral(" from ") + TableName() +
           QStringLiteral(" a ") + QStringLiteral(" left join producer") + QStringLiteral(" c on a.id_producer") +
           QStringLiteral(" = c.id") + QStringLiteral(" left join ") + TableName() +
           QStringLiteral("_codes d on a.id = d.id") + QStringLiteral(" left join ") + QStringLiteral("goods_tolmar") +
           QStringLiteral(" e on d.id_GOODS") + QStringLiteral("_tolmar") + QStringLiteral(" = e.ID");
}

// An empty class is returned when the settings disable editing of the books, or when the
// subscriber type is neither stRTL nor stWHS.
TkwFormClass TSpravElementTovarWHS::GetEditFormClass() const
{
    if (AppIniFile()->DisableRefEdit() || (AppSubscriberType != stRTL && AppSubscriberType != stWHS))
        return {};
    return kwFormClass<TEditTovarWHSForm>();
}

TkwFormClass TSpravElementTovarWHS::GetSelectFormClass() const { return kwFormClass<TSpravTovarWHSForm>(); }

namespace {

// Null becomes 0, since the spin boxes and check boxes have no null state. Halves round away from
// zero: 2.5 gives 3.
int roundedInt(const TkwRefElement *e, const QString &name)
{
    if (e->IsNull(name))
        return 0;
    return int(std::lround(e->AsDouble(name)));
}

// The integer of a typed text; Empty for an empty text; a conversion error
// for anything else.
int integerOf(const QString &Text, int Empty)
{
    const QString t = Text.trimmed();
    if (t.isEmpty())
        return Empty;
    // The whole text must be an integer: " 18 " gives 18, but "18%" and "18.5" throw, with the
    // text quoted as it was typed.
    bool ok = false;
    const int v = t.toInt(&ok);
    if (!ok)
        throw kw::EConvertError(QStringLiteral("'%1' - неверное целое число").arg(Text));
    return v;
}

}  // namespace

// Form must be the TEditTovarWHSForm named by GetEditFormClass, because the cast isn't checked. A
// field added here needs its counterpart in OnSetValues, or the user's change to it is lost.
void TSpravElementTovarWHS::OnGetValues(QDialog *Form)
{
    auto *f = static_cast<TEditTovarWHSForm *>(Form);
    const QString t = TableName();
    LimitToColumn(f->EditName, t, QStringLiteral("NAME"));
    LimitToColumn(f->EditForm, t, QStringLiteral("FORM"));
    LimitToColumn(f->EditCode, t, QStringLiteral("CODE"));
    LimitToColumn(f->EditCode1, t, QStringLiteral("CODE1"));
    LimitToColumn(f->EditCode2, t, QStringLiteral("CODE2"));
    f->EditName->setText(AsString(QStringLiteral("NAME")));
    f->EditForm->setText(AsString(QStringLiteral("form")));
    f->EditCode->setText(AsString(QStringLiteral("code")));
    f->EditCode1->setText(AsString(QStringLiteral("code1")));
    f->EditCode2->setText(AsString(QStringLiteral("code2")));
    f->EditNDS->setEditText(AsString(QStringLiteral("NDS")));
    f->EditED->setEditText(AsString(QStringLiteral("ed")));
    // A null capacity or pack size appears as 0 here, and OnSetValues then stores 1 even if the
    // user never touched the box.
    f->EditEm->setValue(roundedInt(this, QStringLiteral("em")));
    f->EditDivNum->setValue(roundedInt(this, QStringLiteral("divnum")));
    f->CheckIsLiveNeed->setChecked(roundedInt(this, QStringLiteral("isliveneed")) != 0);
    f->CheckIsRecepted->setChecked(roundedInt(this, QStringLiteral("isrecepted")) != 0);
    f->CheckIsPril->setChecked(roundedInt(this, QStringLiteral("ispril")) != 0);
    f->CheckIsProtocol->setChecked(roundedInt(this, QStringLiteral("isprotocol")) != 0);
    f->EditMaxProcent->setEditText(AsString(QStringLiteral("maxprocent")));
    // The producer is loaded by handing its id to the element bound to the box in the window's
    // constructor; with no element bound, the box is left alone.
    if (TkwRefElement *producer = GetElement(f->EditProducer, false))
        producer->SetID(AsString(QStringLiteral("id_producer")));
    f->EditID->setText(AsString(QStringLiteral("id")));
}

// Takes the input back in the field names OnGetValues read. The optional texts pass through
// AsVarNull_String, while NAME is handed over just as typed.
void TSpravElementTovarWHS::OnSetValues(QDialog *Form)
{
    auto *f = static_cast<TEditTovarWHSForm *>(Form);
    SetValue(QStringLiteral("NAME"), f->EditName->text());
    SetValue(QStringLiteral("form"), AsVarNull_String(f->EditForm->text()));
    SetValue(QStringLiteral("code"), AsVarNull_String(f->EditCode->text()));
    SetValue(QStringLiteral("code1"), AsVarNull_String(f->EditCode1->text()));
    SetValue(QStringLiteral("code2"), AsVarNull_String(f->EditCode2->text()));
    // The box is editable, so anything can be typed: empty text counts as 0, and text that isn't
    // an integer throws and ends the method here. The maximum markup below follows the same rule.
    SetValue(QStringLiteral("NDS"), integerOf(f->EditNDS->currentText(), 0));
    SetValue(QStringLiteral("ed"), AsVarNull_String(f->EditED->currentText()));
    // Capacity and pack size are kept at 1 or more. The spin boxes accept zero and negative
    // numbers, so 0 or -5 is stored as 1.
    SetValue(QStringLiteral("em"), f->EditEm->value() > 0 ? f->EditEm->value() : 1);
    SetValue(QStringLiteral("divnum"), f->EditDivNum->value() > 0 ? f->EditDivNum->value() : 1);
    SetValue(QStringLiteral("isliveneed"), f->CheckIsLiveNeed->isChecked() ? 1 : 0);
    SetValue(QStringLiteral("isrecepted"), f->CheckIsRecepted->isChecked() ? 1 : 0);
    SetValue(QStringLiteral("isprotocol"), f->CheckIsProtocol->isChecked() ? 1 : 0);
    SetValue(QStringLiteral("ispril"), f->CheckIsPril->isChecked() ? 1 : 0);
    SetValue(QStringLiteral("maxprocent"), integerOf(f->EditMaxProcent->currentText(), 0));
    TkwRefElement *producer = GetElement(f->EditProducer, false);
    SetValue(QStringLiteral("id_producer"), AsVarNull_String(producer ? producer->ID() : QString()));
    // The code box is disabled, so this passes on the id that OnGetValues put there.
    SetValue(QStringLiteral("id"), AsVarNull_String(f->EditID->text()));
}

// --- the goods edit window -------------------------------------------------------------------

namespace {

// The box takes free text besides its entries; NoInsert keeps Enter from adding the typed text to
// the list.
QComboBox *addListRow(QDialog *Form, QFormLayout *Rows, const QString &Caption, const QString &Name)
{
    auto *c = new QComboBox(Form);
    c->setObjectName(Name);
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    Rows->addRow(Caption, c);
    return c;
}

QSpinBox *addIntegerRow(QDialog *Form, QFormLayout *Rows, const QString &Caption, const QString &Name)
{
    auto *s = new QSpinBox(Form);
    s->setObjectName(Name);
    // A QSpinBox starts with the range 0 to 99 and clamps setValue to it, so without a wider range
    // a loaded 250 would turn into 99.
    s->setRange(-999999999, 999999999);
    Rows->addRow(Caption, s);
    return s;
}

// First heads the list and is the only entry when there is no data module. The values of the query
// follow it in the query's own order.
void fillList(QComboBox *Box, const QString &First, const QString &SQL)
{
    Box->clear();
    QStringList items{First};
    if (DM) {
        QStringList values;
        DM->FillInStrings(SQL, values, true);
        items << values;
    }
    Box->addItems(items);
    // Adding entries to an empty box selects the first one, so the selection and the text are
    // cleared; the box stays blank until OnGetValues sets its text.
    Box->setCurrentIndex(-1);
    Box->setEditText(QString());
}

}  // namespace

// Builds the rows from top to bottom, then binds the elements and fills the lists. The wait cursor
// lasts until the constructor ends, which covers the list queries.
TEditTovarWHSForm::TEditTovarWHSForm(QObject *Owner) : QDialog(OwnerWindow(Owner))
{
    TWaitCursor wait;
    setWindowTitle(text(u"Товар"));
    // With CustomizeWindowHint only the hints named here apply, so the title bar has no close
    // button and the user leaves by the two buttons or the keyboard.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    EditName = AddEditRow(this, text(u"Наименование:"), QStringLiteral("EditName"));
    EditForm = AddEditRow(this, text(u"Форма выпуска"), QStringLiteral("EditForm"));
    EditCode = AddEditRow(this, text(u"Код внешний:"), QStringLiteral("EditCode"));
    EditCode1 = AddEditRow(this, text(u"Код группы 1:"), QStringLiteral("EditCode1"));
    EditCode2 = AddEditRow(this, text(u"Код группы 2:"), QStringLiteral("EditCode2"));
    // The form layout is looked up by its object name "rows" and exists only after the AddEditRow
    // calls above, so at least one of them must come first.
    auto *rows = static_cast<QVBoxLayout *>(layout())->findChild<QFormLayout *>(QStringLiteral("rows"));
    EditNDS = addListRow(this, rows, text(u"НДС(%):"), QStringLiteral("EditNDS"));
    EditED = addListRow(this, rows, text(u"Ед. измерения:"), QStringLiteral("EditED"));
    EditEm = addIntegerRow(this, rows, text(u"Емкость:"), QStringLiteral("EditEm"));
    EditDivNum = addIntegerRow(this, rows, text(u"Фасовка:"), QStringLiteral("EditDivNum"));
    EditMaxProcent = addListRow(this, rows, text(u"Макс.% нац."), QStringLiteral("EditMaxProcent"));
    EditMaxProcent->setToolTip(text(u"Максимальный процент наценки\r\nот цены производителя  (розница)"));
    EditProducer = new TComboEdit(this);
    EditProducer->setObjectName(QStringLiteral("EditProducer"));
    rows->addRow(text(u"Производитель:"), EditProducer);
    EditValute = new TComboEdit(this);
    EditValute->setObjectName(QStringLiteral("EditValute"));
    rows->addRow(text(u"Валюта:"), EditValute);
    auto check = [this, rows](const QString &caption, const QString &name) {
        auto *c = new QCheckBox(caption, this);
        c->setObjectName(name);
        rows->addRow(QString(), c);
        return c;
    };
    CheckIsLiveNeed = check(text(u"Входит в список жизненно важных"), QStringLiteral("CheckIsLiveNeed"));
    CheckIsRecepted = check(text(u"Отпускается по рецепту"), QStringLiteral("CheckIsRecepted"));
    CheckIsPril = check(text(u"Включить в приложение в накл."), QStringLiteral("CheckIsPril"));
    CheckIsProtocol = check(text(u"Включить в протокол согласования"), QStringLiteral("CheckIsProtocol"));
    EditID = AddEditRow(this, text(u"Код:"), QStringLiteral("EditID"));
    EditID->setEnabled(false);
    AddOkCancel(this, BitBtn1, BitBtn2);
    BitBtn1->setText(QStringLiteral("Ok"));
    BitBtn2->setText(text(u"&Отмена"));

    BindElementToComboEdit<TSpravElementValute>(EditValute);
    EditValute->setEnabled(false);
    // Must be done before OnGetValues and OnSetValues run, as both ask GetElement for the element
    // bound to this box.
    BindElementToComboEdit<TSpravElementProducerWHS>(EditProducer);
    fillList(EditED, QString(), QStringLiteral("select distinct id from enum_ed order by upper(id)"));
    // "0" is offered first here and for the maximum markup, the same number that integerOf gives
    // for a box left empty.
    fillList(EditNDS, QStringLiteral("0"), QStringLiteral("select distinct id from enum_nds order by id"));
    fillList(EditMaxProcent, QStringLiteral("0"),
             QStringLiteral("select distinct id from enum_maxprocent order by id"));
    EditName->setFocus();
}

// --- the goods list --------------------------------------------------------------------------

TSpravTovarWHSForm::TSpravTovarWHSForm(QObject *Owner)
    : TSpravForm(Owner, kwRefElementClass<TSpravElementTovarWHS>())
{
    setWindowTitle(text(u"Справочник товаров"));
    // Field names must match what SQLText selects, either a column of the goods table or one of
    // the joined aliases.
    const struct
    {
        const char *field;
        const char16_t *title;
        int width;
    } columns[] = {
        {"ID", u"Код", 70},
        {"name", u"Наименование", 240},
        {"form", u"Форма выпуска", 120},
        {"code", u"Код внешнего справочника", 90},
        {"ED", u"Ед.изм.", 60},
        {"EM", u"Емкость", 60},
        {"NDS", u"НДС %", 50},
        {"divnum", u"Фасовка", 60},
        {"maxprocent", u"Макс. % нац.", 60},
        {"IsLiveNeed", u"Жизн.важн.", 60},
        {"IsRecepted", u"Отпускается по рецепту", 70},
        {"nameeng", u"English", 120},
        {"ispril", u"Включить в приложение", 70},
        {"isprotocol", u"Включать в протокол соглас.", 70},
        {"isbad", u"ОТК", 50},
        {"isbad_comment", u"Комментарий к ОТК", 160},
        {"name_producer", u"Производитель", 160},
        {"name_valuta", u"Валюта", 60},
        {"tolmar_name", u"Kavit наименование", 200},
        {"tolmar_code", u"Группа в справочнике Kavit", 90},
        {"Tolmar_id", u"Kavit код", 70},
        {"tolmar_ISLIVENEED", u"Kavit Жизн.важн.", 60},
        {"tolmar_MAXPROCENT", u"Kavit Макс. % нац.", 60},
        {"code1", u"Код гр.1", 60},
        {"Code2", u"Код гр.2", 60},
    };
    for (const auto &c : columns)
        AddListColumn(this, QString::fromLatin1(c.field), text(c.title), c.width);

    // The wholesale-markup switch at the right of the bottom bar.
    ActionWHSMaxProcent = new QAction(text(u"Показать оптовый макс. % наценки"), this);
    ActionWHSMaxProcent->setObjectName(QStringLiteral("ActionWHSMaxProcent"));
    ActionWHSMaxProcent->setCheckable(true);
    PanelWHSMaxProcent = new QWidget(PanelBottom);
    PanelWHSMaxProcent->setObjectName(QStringLiteral("PanelWHSMaxProcent"));
    auto *panel = new QHBoxLayout(PanelWHSMaxProcent);
    panel->setContentsMargins(0, 0, 0, 0);
    CheckWHSMaxProcent = new QCheckBox(ActionWHSMaxProcent->text(), PanelWHSMaxProcent);
    CheckWHSMaxProcent->setObjectName(QStringLiteral("CheckWHSMaxProcent"));
    panel->addWidget(CheckWHSMaxProcent);
    if (auto *bottom = qobject_cast<QBoxLayout *>(PanelBottom->layout()))
        bottom->addWidget(PanelWHSMaxProcent);
    // The box and the action keep each other in step. This doesn't loop, because toggled is
    // emitted only when the state really changes, so the second setChecked does nothing.
    connect(CheckWHSMaxProcent, &QCheckBox::toggled, ActionWHSMaxProcent, &QAction::setChecked);
    connect(ActionWHSMaxProcent, &QAction::toggled, this, [this](bool on) {
        CheckWHSMaxProcent->setChecked(on);
        // A repaint is enough, with no reopening of the table: the markup text is worked out from
        // the switch each time it is asked for.
        Grid->viewport()->update();
    });
    MainPopup->addAction(ActionWHSMaxProcent);
    PanelWHSMaxProcent->hide();
    // Only a wholesale subscriber sees the switch. For others it stays unchecked, so
    // WholesaleMarkupText shows the stored percentage.
    if (AppSubscriberType == stWHS) {
        ActionWHSMaxProcent->setVisible(true);
        PanelWHSMaxProcent->show();
        // Read after the connections are made, so a stored true also ticks the check box. The
        // destructor writes the same section and key; change them in both places.
        ActionWHSMaxProcent->setChecked(AppIniFile()->ReadBool(
            QString::fromLatin1(metaObject()->className()), QStringLiteral("AdaptedProcent"), false));
    } else {
        ActionWHSMaxProcent->setVisible(false);
    }

    ActionFindInBadSEries = new QAction(text(u"Поиск в справочнике забракованных серий"), this);
    ActionFindInBadSEries->setObjectName(QStringLiteral("ActionFindInBadSEries"));
    ToolBar1->addAction(ActionFindInBadSEries);
    connect(ActionFindInBadSEries, &QAction::triggered, this, [this] { ActionFindInBadSEriesExecute(); });

    Table->AfterOpen = [this](TDataSet &) { TableAfterOpen(); };
    // This handler calls GridGetCellParams itself, so the list's general colouring is kept, and
    // calls it first so that the prescription and vital colours are laid over it. Highlighted
    // cells skip the second step and keep their highlight font.
    Grid->OnGetCellParams = [this](QObject *Sender, TField *Field, TkwFont &AFont, TColor &Background,
                                   bool Highlight) {
        GridGetCellParams(Sender, Field, AFont, Background, Highlight);
        if (!Highlight)
            ColorRecipeAndVital(Table, Field, AFont);
    };
}

TSpravTovarWHSForm::~TSpravTovarWHSForm()
{
    if (AppSubscriberType == stWHS && Created()) {
        // An exception that escaped a destructor would end the program, so whatever the settings
        // throw stops here.
        try {
            AppIniFile()->WriteBool(QString::fromLatin1(metaObject()->className()), QStringLiteral("AdaptedProcent"),
                                    ActionWHSMaxProcent->isChecked());
        } catch (...) {
            // A settings file that cannot be written keeps its old value.
        }
    }
}

// Attaches the display texts after the base class has done its own work on the opened table.
// Fields that the table lacks are skipped, and the stored values aren't changed.
void TSpravTovarWHSForm::TableAfterOpen()
{
    TSpravForm::TableAfterOpen();
    // Makes a text handler for a flag field: empty text and a zero in any spelling ("0", "0.00")
    // show nothing, and everything else, even text that isn't a number, shows the given word. The
    // word is captured by value because the handler outlives this method.
    auto nonZero = [](const QString &shown) {
        return [shown](const TField &, const QString &Text) {
            const QString t = Text.trimmed();
            if (t.isEmpty())
                return QString();
            bool ok = false;
            const double v = t.toDouble(&ok);
            return ok && v == 0 ? QString() : shown;
        };
    };
    const QString yes = text(u"Да");
    for (const char *name : {"IsLiveneed", "tolmar_ISLIVENEED", "IsPril", "IsProtocol"})
        if (TField *f = Table->FindField(QString::fromLatin1(name)))
            f->OnGetText = nonZero(yes);
    if (TField *f = Table->FindField(QStringLiteral("IsREcepted")))
        f->OnGetText = nonZero(text(u"Рецепт"));
    if (TField *f = Table->FindField(QStringLiteral("IsBad")))
        f->OnGetText = nonZero(QStringLiteral("Bad!"));
    // Line breaks become spaces so the comment reads as one line in its cell: "a\r\nb" shows as "a
    // b". A lone \n is left in place.
    if (TField *f = Table->FindField(QStringLiteral("IsBad_comment")))
        f->OnGetText = [](const TField &, const QString &Text) {
            QString s = Text;
            return s.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        };
    if (TField *f = Table->FindField(QStringLiteral("tolmar_MAXPROCENT")))
        f->OnGetText = [this](const TField &, const QString &Text) {
            // The switch is read at the moment of display, not when the table opens, which is why
            // toggling it needs only a repaint.
            return WholesaleMarkupText(Text, ActionWHSMaxProcent->isChecked());
        };
}

// The id stays empty when the table is closed, has no rows or has no ID field, and the hook is
// called even then, so it must cope with an empty id. The fallback command gets no id at all.
void TSpravTovarWHSForm::ActionFindInBadSEriesExecute()
{
    QString id;
    if (Table->Active() && !Table->IsEmpty())
        if (TField *f = Table->FindField(QStringLiteral("ID")))
            id = f->AsString();
    if (TGoodsBookHooks::FindInBadSeries) {
        TGoodsBookHooks::FindInBadSeries(this, id);
        return;
    }
    ExecuteFrameCommand(QStringLiteral("ActionFindBadSeria"));
}

// --- goods groups ----------------------------------------------------------------------------

QString TSpravElementTovarGroupWHS::TableName() const { return QStringLiteral("GOODS_GROUP_TOLMAR"); }

TkwFormClass TSpravElementTovarGroupWHS::GetSelectFormClass() const
{
    return kwFormClass<TSpravTovarGroupWHSForm>();
}

namespace {

QPixmap ellipse(TColor Color)
{
    QPixmap p(20, 14);
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::black);
    // A TColor holds red in its lowest byte, then green, then blue: 0x0000FF is pure red and
    // 0xFF0000 pure blue. Passing the number to QColor directly would swap red and blue.
    painter.setBrush(QColor(Color & 0xFF, (Color >> 8) & 0xFF, (Color >> 16) & 0xFF));
    // The one-pixel margin leaves room for the smoothed outline, which would otherwise be cut at
    // the pixmap's edge.
    painter.drawEllipse(QRectF(1, 1, 18, 12));
    return p;
}

}  // namespace

// Sets up the columns, a legend of the level colours and the cell colouring. The legend and the
// grid share LevelColors, so a changed colour shows in both.
TSpravTovarGroupWHSForm::TSpravTovarGroupWHSForm(QObject *Owner)
    : TSpravForm(Owner, kwRefElementClass<TSpravElementTovarGroupWHS>())
{
    setWindowTitle(text(u"Справочник групп товаров"));
    AddListColumn(this, QStringLiteral("ID"), text(u"Код"), 90);
    AddListColumn(this, QStringLiteral("name"), text(u"Наименование"), 260);
    AddListColumn(this, QStringLiteral("color"), text(u"Цвет выделения группы"), 110);
    AddListColumn(this, QStringLiteral("fontcolor"), text(u"Цвет выделения группы для шрифта"), 110);

    PanelLegend = new QWidget(this);
    PanelLegend->setObjectName(QStringLiteral("PanelLegend"));
    auto *legend = new QHBoxLayout(PanelLegend);
    legend->setContentsMargins(4, 2, 4, 2);
    const char16_t *labels[4] = {u" 1-й уровень", u" 2-й уровень", u" 3-й уровень", u" 4-й уровень"};
    // Entry i explains rank i + 1: the first ellipse has LevelColors[0], the colour
    // GroupLevelColor gives for rank 1. Ranks above 4 share the last ellipse's colour.
    for (int i = 0; i < 4; ++i) {
        Shape[i] = new QLabel(PanelLegend);
        Shape[i]->setObjectName(QStringLiteral("Shape%1").arg(i + 1));
        Shape[i]->setPixmap(ellipse(LevelColors[i]));
        legend->addWidget(Shape[i]);
        auto *label = new QLabel(text(labels[i]), PanelLegend);
        label->setObjectName(QStringLiteral("Label%1").arg(i + 1));
        legend->addWidget(label);
    }
    legend->addStretch(1);
    // Places the legend directly after the list's panel. If the panel weren't in this layout,
    // indexOf would give -1 and the legend would land at the top.
    if (auto *root = qobject_cast<QBoxLayout *>(layout()))
        root->insertWidget(root->indexOf(PanelAllClient) + 1, PanelLegend);

    Grid->OnGetCellParams = [this](QObject *Sender, TField *Field, TkwFont &AFont, TColor &Background,
                                   bool Highlight) {
        GridGetCellParams(Sender, Field, AFont, Background, Highlight);
        // Highlighted cells keep the colours set by the base handler. The field count is tested
        // because Fields(0) is used further down.
        if (Highlight || !Field || !Table->Active() || Table->FieldCount() == 0)
            return;
        // The colour columns with a value show the colour itself.
        const QString name = Field->FieldName().toUpper();
        if ((name == QLatin1String("COLOR") || name == QLatin1String("FONTCOLOR")) && !Field->IsNull()) {
            Background = TColor(Field->AsFloat());
            // Font and background get the same colour, so the number vanishes and the cell becomes
            // a plain swatch. In a row without a colour the cell is drawn as usual.
            AFont.Color = Background;
            return;
        }
        // The level colour marks only the table's first field; the other columns keep their
        // background.
        if (Field != Table->Fields(0))
            return;
        // Without a RANG field, or with a null in it, the background stays as it was, the same
        // result as for rank 0.
        if (TField *rang = Table->FindField(QStringLiteral("RANG")); rang && !rang->IsNull())
            Background = GroupLevelColor(int(rang->AsFloat()), Background);
    };
}
