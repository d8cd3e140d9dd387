/*
 * Edits currencies and their rates in one window: the currencies in the upper grid, the rates of
 * the current currency in the lower one. Moving in the upper grid leads to ReopenRates, which
 * binds the currency's id to the detail query and reads the rates again only when the id has
 * changed or when forced. Add, update and delete are shared by both grids and go to the currency
 * or the rate depending on where the focus is. The element moves values between the datasets and
 * the two edit windows, and the height of the lower grid is kept in the settings. ReopenRates does
 * nothing until AfterCreate has raised FRatesReady.
 */
#include "refbooks/tmValuteUnit.h"

#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/kwFormSaver.h"
#include "core/kwMessageUnit.h"
#include "core/kwVariants.h"
#include "grids/kwDBGrid.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/NullableDateEdit.h"
#include "refbooks/kwRefComboEditUnit.h"
#include "refbooks/kwRefText.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include <cmath>

using kw::Variant;

namespace {

using kw::refbooks::text;

// Columns appear in the order of the calls.
void addColumn(TkwDBGrid *grid, const QString &field, const QString &caption, int width)
{
    TkwColumn *c = grid->Columns().Add();
    c->FieldName = field;
    c->Title.Caption = caption;
    c->Width = width;
}

// "OK" and "Отмена" at the bottom of an edit window.
void addButtons(QDialog *form, QVBoxLayout *root, QPushButton *&ok, QPushButton *&cancel)
{
    auto *box = new QDialogButtonBox(form);
    ok = box->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("BtnOk"));
    ok->setDefault(true);
    cancel = box->addButton(text(u"Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("BtnCancel"));
    // The form is the context object of both connections, so they end with it.
    QObject::connect(ok, &QPushButton::clicked, form, [form] { form->done(mrOk); });
    QObject::connect(cancel, &QPushButton::clicked, form, [form] { form->done(mrCancel); });
    root->addWidget(box);
}

}  // namespace

// --- the element -----------------------------------------------------------------------------

QString TSpravElementValute::SQLTextDetail() const
{
    // ReopenRates binds :id_master to the id of the current currency, or to 0 when there is none.
    // The parameter name here and there must stay the same.
    return QStringLiteral("select *  from ") + QStringLiteral("valuta_rate") +
           QStringLiteral(" where id_valuta = :id_master");
}

TkwFormClass TSpravElementValute::GetEditFormClass() const { return kwFormClass<TEditValuteForm>(); }
// The detail class is the window for one rate; the other two are the window for one currency and
// the list of currencies.
TkwFormClass TSpravElementValute::GetEditFormClassDetail() const { return kwFormClass<TEditValuteRateForm>(); }
TkwFormClass TSpravElementValute::GetSelectFormClass() const { return kwFormClass<TSpravValuteForm>(); }

void TSpravElementValute::OnGetValues(QDialog *Form)
{
    auto *f = static_cast<TEditValuteForm *>(Form);
    f->EditName->setText(AsString(QStringLiteral("NAME")));
    f->EditSmallName->setText(AsString(QStringLiteral("smallname")));
    f->EditComment->setPlainText(AsString(QStringLiteral("comment")));
    if (DM && DM->DB && DM->DB->connected()) {
        // The column descriptions are fetched once and looked up three times. The texts are
        // already in place at this point, so a limit shorter than a text cuts it.
        const TableFieldARR fields = DM->GetFields(TableName());
        if (const int n = TDM::GetField(fields, QStringLiteral("NAME")).CharacterLength)
            f->EditName->setMaxLength(n);
        if (const int n = TDM::GetField(fields, QStringLiteral("SMALLNAME")).CharacterLength)
            f->EditSmallName->setMaxLength(n);
        f->SetCommentMaxLength(TDM::GetField(fields, QStringLiteral("COMMENT")).CharacterLength);
    }
    f->EditID->setText(AsString(QStringLiteral("id")));
}

// The id is taken from the window as well, because the code field of this window can be edited.
void TSpravElementValute::OnSetValues(QDialog *Form)
{
    auto *f = static_cast<TEditValuteForm *>(Form);
    SetValue(QStringLiteral("NAME"), f->EditName->text());
    SetValue(QStringLiteral("comment"), AsVarNull_String(f->EditComment->toPlainText()));
    SetValue(QStringLiteral("smallname"), AsVarNull_String(f->EditSmallName->text()));
    SetValue(QStringLiteral("id"), AsVarNull_String(f->EditID->text()));
}

void TSpravElementValute::OnGetValuesDetail(QDialog *Form)
{
    auto *f = static_cast<TEditValuteRateForm *>(Form);
    f->EditRate->setText(TEditValuteRateForm::RateText(DetailAsDouble(QStringLiteral("rate"))));
    const kw::TDateTime d = DetailAsDateTime(QStringLiteral("firstdate"));
    // A Null date becomes an invalid QDate, which stands for an empty date field;
    // OnSetValuesDetail turns it back into Null.
    f->EditDate->SetDate(d.isNull() ? QDate() : d.toQDate());
}

void TSpravElementValute::OnSetValuesDetail(QDialog *Form)
{
    auto *f = static_cast<TEditValuteRateForm *>(Form);
    // ParseRate raises on a text that is not a number, in which case neither the rate nor the date
    // is set.
    SetValueDetail(QStringLiteral("rate"), TEditValuteRateForm::ParseRate(f->EditRate->text()));
    const QDate d = f->EditDate->Date();
    SetValueDetail(QStringLiteral("firstdate"),
                   d.isValid() ? Variant(kw::TDateTime::fromQDate(d)) : Variant::null());
}

// --- the edit windows ------------------------------------------------------------------------

TEditValuteForm::TEditValuteForm(QObject *Owner)
    : QDialog(OwnerWindow(Owner))
{
    setObjectName(QStringLiteral("EditValuteForm"));
    setWindowTitle(text(u"Валюта"));
    auto *root = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    EditName = new QLineEdit(this);
    EditName->setObjectName(QStringLiteral("EditName"));
    EditSmallName = new QLineEdit(this);
    EditSmallName->setObjectName(QStringLiteral("EditSmallName"));
    EditComment = new QPlainTextEdit(this);
    EditComment->setObjectName(QStringLiteral("EditComment"));
    // Tab moves on to the next field instead of being typed into the comment.
    EditComment->setTabChangesFocus(true);
    EditID = new QLineEdit(this);
    EditID->setObjectName(QStringLiteral("EditID"));
    form->addRow(text(u"Название:"), EditName);
    form->addRow(text(u"Наименование укор.:"), EditSmallName);
    form->addRow(text(u"Комментарии:"), EditComment);
    form->addRow(text(u"Код:"), EditID);
    root->addLayout(form);
    addButtons(this, root, BtnOk, BtnCancel);
    connect(EditID, &QLineEdit::textChanged, this, [this] { ReplaceNonDigitsInEdit(EditID); });
    // QPlainTextEdit has no length limit of its own, so the text is cut after each change. With a
    // limit of 5, typing x after the a of "abcde" gives "axbcde", which is cut to "axbcd": the end
    // of the text is lost, not the new character. A limit of 0 or less means no limit.
    connect(EditComment, &QPlainTextEdit::textChanged, this, [this] {
        if (FCommentMaxLength <= 0)
            return;
        const QString t = EditComment->toPlainText();
        if (t.size() <= FCommentMaxLength)
            return;
        // Without the blocker, replacing the text would emit textChanged again from inside this
        // handler.
        QSignalBlocker block(EditComment);
        EditComment->setPlainText(t.left(FCommentMaxLength));
        // setPlainText puts the cursor at the start, so it is moved to the end for the typing to
        // go on.
        EditComment->moveCursor(QTextCursor::End);
    });
    resize(380, 240);
}

// Also cuts a text that is already in the field, since OnGetValues sets the comment before the
// limit. The handler of textChanged then finds the text within the limit and leaves it alone.
void TEditValuteForm::SetCommentMaxLength(int Length)
{
    FCommentMaxLength = Length;
    if (Length > 0 && EditComment->toPlainText().size() > Length)
        EditComment->setPlainText(EditComment->toPlainText().left(Length));
}

TEditValuteRateForm::TEditValuteRateForm(QObject *Owner)
    : QDialog(OwnerWindow(Owner))
{
    setObjectName(QStringLiteral("EditValuteRateForm"));
    setWindowTitle(text(u"Редактор счетов организации"));
    auto *root = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    EditRate = new QLineEdit(this);
    EditRate->setObjectName(QStringLiteral("EditRate"));
    EditRate->setAlignment(Qt::AlignRight);
    EditDate = new TNullableDateEdit(this);
    EditDate->setObjectName(QStringLiteral("EditDate"));
    form->addRow(text(u"Курс к национальной валюте:"), EditRate);
    form->addRow(text(u"Дата регистрации:"), EditDate);
    root->addLayout(form);
    addButtons(this, root, BtnOk, BtnCancel);
    // The position is restored once all the fields and buttons exist; the destructor saves it.
    RestoreFormPosition(this, true, false);
}

TEditValuteRateForm::~TEditValuteRateForm()
{
    // An exception that left a destructor would end the program, so it is swallowed here.
    try {
        SaveFormPosition(this);
    } catch (...) {
        // A settings file that cannot be written keeps the old place.
    }
}

// Shows a rate with at most five decimals and no trailing zeros: 27.5 is formatted as "27.50000"
// and shown as "27.5", and 30 loses its zeros and then the separator, giving "30".
QString TEditValuteRateForm::RateText(double Rate)
{
    QString s = kw::floatToStrF(Rate, kw::FloatFormat::Fixed, 18, 5);
    const QChar sep = kw::FormatSettings::global().decimalSeparator;
    // Zeros are cut only when there is a separator. The loop stops at it, so the zeros of the
    // whole part stay: 100 remains "100", and 0 remains "0".
    if (s.contains(sep)) {
        while (s.endsWith(QLatin1Char('0')))
            s.chop(1);
        if (s.endsWith(sep))
            s.chop(1);
    }
    return s;
}

// Reads a rate typed by the user. When the settings use a comma, "27.5" is read as "27,5"; a text
// that already contains the comma is passed on unchanged. Infinity and NaN are refused along with
// texts that do not parse, and the message quotes the text as it was typed.
double TEditValuteRateForm::ParseRate(const QString &Text)
{
    QString t = Text.trimmed();
    const QChar sep = kw::FormatSettings::global().decimalSeparator;
    // Either separator is taken: the one of the settings and the point.
    if (sep != QLatin1Char('.') && !t.contains(sep))
        t.replace(QLatin1Char('.'), sep);
    double value = 0;
    if (!kw::tryStrToFloat(t, value) || !std::isfinite(value))
        throw kw::EConvertError(text(u"'%1' не является правильным числом").arg(Text));
    return value;
}

// --- the list window ---------------------------------------------------------------------------

TSpravValuteForm::TSpravValuteForm(QObject *Owner)
    : TSpravForm(Owner, kwRefElementClass<TSpravElementValute>())
{
    setWindowTitle(text(u"Справочник валют"));
    addColumn(Grid, QStringLiteral("name"), text(u"Наименование"), 200);
    addColumn(Grid, QStringLiteral("smallname"), text(u"Наименование краткое"), 90);
    addColumn(Grid, QStringLiteral("comment"), text(u"Комментарий"), 200);
    addColumn(Grid, QStringLiteral("ID"), text(u"Код"), 70);

    // The rates below the currencies, behind a splitter.
    Splitter = new QSplitter(Qt::Vertical, PanelAllClient);
    Splitter->setObjectName(QStringLiteral("Splitter1"));
    Splitter->setChildrenCollapsible(false);
    // The list's own grid is taken out of the panel's layout and moved into the splitter, which
    // then takes its place in the layout. The currencies must be added before the rates: the
    // stretch factors and ApplyRatesHeight address them as parts 0 and 1.
    PanelAllClient->layout()->removeWidget(Grid);
    Splitter->addWidget(Grid);
    GridDetail = new TkwDBGrid(Splitter);
    GridDetail->setObjectName(QStringLiteral("GridDetail"));
    GridDetail->ReadOnly = true;
    GridDetail->setOptions(dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs |
                           dgCancelOnExit | dgTitleClick);
    // The same 20 is the lower bound AfterCreate puts on the stored height.
    GridDetail->setMinimumHeight(20);
    GridDetail->setDataSource(dsDetail);
    addColumn(GridDetail, QStringLiteral("firstdate"), text(u"Дата рег."), 90);
    addColumn(GridDetail, QStringLiteral("rate"), text(u"Курс"), 100);
    Splitter->addWidget(GridDetail);
    // Extra height of the window goes to the currencies, while the rates keep theirs.
    Splitter->setStretchFactor(0, 1);
    Splitter->setStretchFactor(1, 0);
    PanelAllClient->layout()->addWidget(Splitter);

    // The rates follow the current currency.
    Table->AfterScroll = [this](TDataSet &) {
        // The list's own after-scroll step would re-read the detail rows on every
        // move; here they are re-read only when the master row changes.
        ReopenRates(false);
    };
    // The base window's connections are removed first; otherwise each command would run both the
    // base action and the one connected below. The base actions are still reached, through the
    // Valute methods, when the focus is outside the rates.
    QObject::disconnect(ActionAdd, &QAction::triggered, this, nullptr);
    QObject::disconnect(ActionUpdate, &QAction::triggered, this, nullptr);
    QObject::disconnect(ActionDelete, &QAction::triggered, this, nullptr);
    connect(ActionAdd, &QAction::triggered, this, [this] { ValuteAddExecute(); });
    connect(ActionUpdate, &QAction::triggered, this, [this] { ValuteUpdateExecute(); });
    connect(ActionDelete, &QAction::triggered, this, [this] { ValuteDeleteExecute(); });
    // The rates grid offers the same commands.
    GridDetail->setContextMenuPolicy(Qt::ActionsContextMenu);
    // These are the same action objects as those of the list, so their handlers have to find out
    // from the focus which grid is meant.
    GridDetail->addActions({ActionAdd, ActionUpdate, ActionDelete, ActionRefresh});

    AfterConstruction();
    // Needs the splitter and both grids, and makes the first read of the rates.
    AfterCreate();
}

TSpravValuteForm::~TSpravValuteForm()
{
    // The height is saved only after the window has been shown, since before that the grid has no
    // real height to keep. The class name used as the section is the same here and in AfterCreate.
    try {
        if (Created() && FHeightApplied)
            AppIniFile()->WriteInteger(QString::fromLatin1(metaObject()->className()), QStringLiteral("splitter"),
                                       GridDetail->height());
    } catch (...) {
        // A settings file that cannot be written keeps the old height.
    }
}

void TSpravValuteForm::AfterCreate()
{
    try {
        const int stored = AppIniFile()->ReadInteger(QString::fromLatin1(metaObject()->className()),
                                                     QStringLiteral("splitter"), 120);
        // A stored height below 20 is raised to 20; with nothing stored it is 120.
        FRatesHeight = std::max(stored, 20);
        ApplyRatesHeight();
        // Scroll events that come before this point do not read the rates. The flag must be up
        // before the call below, which would otherwise return at once.
        FRatesReady = true;
        ReopenRates();
    } catch (const std::exception &e) {
        kwMessageError(QString::fromUtf8(e.what()));
    }
}

// Gives the rates their height and the currencies the rest. A splitter 600 high with rates of 120
// is split into 480 and 120. Before the layout has run, the splitter may report a small height
// such as 30; the total is then taken as 220, which leaves 100 for the currencies instead of a
// negative size.
void TSpravValuteForm::ApplyRatesHeight()
{
    const int total = std::max(Splitter->height(), FRatesHeight + 100);
    Splitter->setSizes({total - FRatesHeight, FRatesHeight});
}

void TSpravValuteForm::showEvent(QShowEvent *event)
{
    TSpravForm::showEvent(event);
    // The first time the window has its size the rates grid takes its height.
    if (!FHeightApplied) {
        // Later shows skip this step, so a height the user has dragged survives hiding and showing
        // the window. The destructor also reads the flag.
        FHeightApplied = true;
        ApplyRatesHeight();
    }
}

// Tells whether the commands are meant for the rates. focusWidget() gives the focus child of this
// window even while a popup menu is open, and the ancestor test covers the widgets inside the
// grid.
bool TSpravValuteForm::RatesActive() const
{
    const QWidget *focus = focusWidget();
    return focus && (focus == GridDetail || GridDetail->isAncestorOf(focus));
}

void TSpravValuteForm::ReopenRates(bool Force)
{
    if (!FRatesReady || TableDetail->SelectSQL().trimmed().isEmpty())
        return;
    // The id stays 0 when the list is closed or empty or its id is Null, so the rates of the
    // previous currency do not stay on screen.
    qint64 id = 0;
    if (Table->Active() && !Table->IsEmpty())
        if (TField *f = Table->FindField(QStringLiteral("id")); f && !f->IsNull())
            id = f->AsLargeInt();
    // Scroll events that leave the currency unchanged end here. With Force the rates are read
    // again for the same id, which is needed after they have been changed. A detail table that is
    // not open is also read again, so a failed opening is retried on the next call.
    if (!Force && id == FRatesOf && TableDetail->Active())
        return;
    FRatesOf = id;
    TableDetail->Close();
    // The query is closed, given the new id and opened again, as an open one would keep the rows
    // of the previous currency.
    TableDetail->setParam(QStringLiteral("id_master"), Variant(id));
    TableDetail->Open();
}

void TSpravValuteForm::ValuteAddExecute()
{
    if (!RatesActive()) {
        ActionAddExecute();
        return;
    }
    // A rate belongs to a currency, so without a current one there is nothing to add to.
    if (!Element || !Table->Active() || Table->IsEmpty())
        return;
    Element->SetID(Table->FieldByName(QStringLiteral("id")).AsString());
    // OnGetValuesDetail fills the window from the detail values, so those of a rate edited earlier
    // are dropped first.
    Element->ClearValuesDetail();
    const bool added = Element->InsertDialogdetail();
    const QString newID = Element->IDDetail();
    // The rates are read again whether or not the window was accepted. Reopening loses the current
    // row, so the new rate is then looked up by its id.
    ReopenRates();
    if (added && !newID.isEmpty())
        TableDetail->Locate(QStringLiteral("ID"), Variant(newID.toLongLong()));
}

void TSpravValuteForm::ValuteUpdateExecute()
{
    if (!RatesActive()) {
        ActionUpdateExecute();
        return;
    }
    if (!Element || !Table->Active() || Table->IsEmpty())
        return;
    // With no rate to edit, the command adds one instead.
    if (!TableDetail->Active() || TableDetail->IsEmpty()) {
        ValuteAddExecute();
        return;
    }
    // The rate first: positioning the currencies re-reads the rates.
    const QString rateID = TableDetail->FieldByName(QStringLiteral("id")).AsString();
    // The element is given the currency before the rate, and the rate's id comes from the variable
    // because the detail table may by now stand on another row.
    SetID(Table->FieldByName(QStringLiteral("id")).AsString());
    Element->SetIDDetail(rateID);
    Element->UpdateDialogDetail();
    ReopenRates();
    // Returns to the edited rate after the reopening.
    TableDetail->Locate(QStringLiteral("ID"), Variant(rateID.toLongLong()));
}

void TSpravValuteForm::ValuteDeleteExecute()
{
    if (!RatesActive()) {
        ActionDeleteExecute();
        return;
    }
    if (!Element || !Table->Active() || Table->IsEmpty() || !TableDetail->Active() || TableDetail->IsEmpty())
        return;
    try {
        Element->DeleteDetail(TableDetail->FieldByName(QStringLiteral("id")).AsString());
    } catch (const std::exception &e) {
        // A failed deletion is shown to the user, and the rates are still read again below, so the
        // grid shows what the table really holds.
        kwMessageError(QString::fromUtf8(e.what()));
    }
    ReopenRates();
}
