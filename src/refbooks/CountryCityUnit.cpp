/*
 * Provides the helpers that build reference book dialogs and lists, then uses them for two books,
 * countries and cities. A dialog constructor calls AddEditRow for its fields and AddOkCancel for
 * the buttons, and both share one layout that formLayout creates on first use. The elements carry
 * values between the record and the dialog: OnGetValues loads the fields and OnSetValues stores
 * them. The list windows add their columns by field name and decide which edit actions are
 * allowed. CodedBooksUnit builds its windows with the same helpers.
 */
#include "refbooks/CountryCityUnit.h"

#include "app/ExchangeTypes.h"
#include "app/tmDBUnit.h"
#include "core/kwVariants.h"
#include "grids/kwDBGrid.h"
#include "platform/widgets/ComboEdit.h"
#include "platform/widgets/Dialogs.h"
#include "refbooks/ProdGlossaryUnit.h"
#include "refbooks/kwRefComboEditUnit.h"
#include "platform/fbdataset/FbDataSet.h"

#include <QAction>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kw::refbooks {

// Returns 0 for "length unknown", both when there is no data module and when the lookup throws a
// standard exception, so a dialog can still be filled without the column's description.
int ColumnCharLength(const QString &Table, const QString &Column)
{
    if (!DM)
        return 0;
    try {
        return DM->GetField(Table, Column).CharacterLength;
    } catch (const std::exception &) {
        return 0;
    }
}

void LimitToColumn(QLineEdit *Edit, const QString &Table, const QString &Column)
{
    const int n = ColumnCharLength(Table, Column);
    // A known length such as 60 is used as it is. For 0 the limit becomes 32767, QLineEdit's own
    // default, because a maximum length of 0 would leave the field unable to hold any text.
    Edit->setMaxLength(n > 0 ? n : 32767);
}

namespace {
// Finds the form's row layout, building it on the first call. The form must have no layout of its
// own beforehand: a QVBoxLayout made elsewhere would be accepted as the root, but the search for
// "rows" in it would return null.
QFormLayout *formLayout(QDialog *Form)
{
    auto *root = qobject_cast<QVBoxLayout *>(Form->layout());
    if (!root) {
        root = new QVBoxLayout(Form);
        auto *rows = new QFormLayout;
        // The object name is the only link to this layout: the search below and the country row in
        // TEditCodedWHSForm both look for "rows".
        rows->setObjectName(QStringLiteral("rows"));
        root->addLayout(rows);
        // Keeps the dialog at the size its contents ask for, so it grows with each added row and
        // the user cannot resize it.
        root->setSizeConstraint(QLayout::SetFixedSize);
    }
    return root->findChild<QFormLayout *>(QStringLiteral("rows"));
}
}  // namespace

// The form becomes the parent and deletes the edit, so callers keep the returned pointer without
// owning it. Each call appends below the rows already there.
QLineEdit *AddEditRow(QDialog *Form, const QString &Caption, const QString &Name)
{
    auto *e = new QLineEdit(Form);
    e->setObjectName(Name);
    e->setMinimumWidth(300);
    formLayout(Form)->addRow(Caption, e);
    return e;
}

void AddOkCancel(QDialog *Form, QPushButton *&Ok, QPushButton *&Cancel)
{
    // Called for its side effect: it makes sure the root layout exists with the rows in it. The
    // buttons then land below the rows, and the cast at the end of this function is valid.
    formLayout(Form);
    Ok = new QPushButton(QStringLiteral("OK"), Form);
    Ok->setObjectName(QStringLiteral("BitBtn1"));
    Ok->setDefault(true);
    Cancel = new QPushButton(QStringLiteral("Отмена"), Form);
    Cancel->setObjectName(QStringLiteral("BitBtn2"));
    // done() closes the dialog with the mr codes as its result, not with Qt's Accepted and
    // Rejected. Escape does not pass through these handlers; it ends in QDialog::reject.
    QObject::connect(Ok, &QPushButton::clicked, Form, [Form] { Form->done(mrOk); });
    QObject::connect(Cancel, &QPushButton::clicked, Form, [Form] { Form->done(mrCancel); });
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Ok);
    buttons->addWidget(Cancel);
    static_cast<QVBoxLayout *>(Form->layout())->addLayout(buttons);
}

// Field has to name a column of the form's query; nothing is checked here. The grid must already
// exist, so call this from the body of a list window's constructor, after the base has been built.
void AddListColumn(TSpravForm *Form, const QString &Field, const QString &Title, int Width)
{
    TkwColumn *c = Form->Grid->Columns().Add();
    c->FieldName = Field;
    c->Title.Caption = Title;
    c->Width = Width;
}

}  // namespace kw::refbooks

using namespace kw::refbooks;

// --- countries -------------------------------------------------------------------------------

QString TSpravElementCountry::TableName() const { return QStringLiteral("COUNTRY"); }

// Unlike the coded books, this element offers its edit window without looking at the settings or
// the role.
TkwFormClass TSpravElementCountry::GetEditFormClass() const { return kwFormClass<TEditCountryForm>(); }

TkwFormClass TSpravElementCountry::GetSelectFormClass() const { return kwFormClass<TSpravCountryForm>(); }

// Each limit is read from the column the field is saved to. The id gets no limit.
void TSpravElementCountry::OnGetValues(QDialog *Form)
{
    auto *f = static_cast<TEditCountryForm *>(Form);
    LimitToColumn(f->EditName, TableName(), QStringLiteral("NAME"));
    LimitToColumn(f->EditNameEng, TableName(), QStringLiteral("NAMEENG"));
    LimitToColumn(f->EditCode, TableName(), QStringLiteral("CODE"));
    f->EditName->setText(AsString(QStringLiteral("NAME")));
    f->EditNameEng->setText(AsString(QStringLiteral("NameEng")));
    f->EditCode->setText(AsString(QStringLiteral("Code")));
    f->EditID->setText(AsString(QStringLiteral("id")));
}

// Only the name is passed as plain text; the optional fields and the id go through
// AsVarNull_String, as in the coded books.
void TSpravElementCountry::OnSetValues(QDialog *Form)
{
    auto *f = static_cast<TEditCountryForm *>(Form);
    SetValue(QStringLiteral("NAME"), f->EditName->text());
    SetValue(QStringLiteral("NameEng"), AsVarNull_String(f->EditNameEng->text()));
    SetValue(QStringLiteral("CODE"), AsVarNull_String(f->EditCode->text()));
    SetValue(QStringLiteral("id"), AsVarNull_String(f->EditID->text()));
}

TEditCountryForm::TEditCountryForm(QObject *Owner)
    : QDialog(OwnerWindow(Owner))
{
    setObjectName(QStringLiteral("EditCountryForm"));
    setWindowTitle(QStringLiteral("Страна"));
    EditName = AddEditRow(this, QStringLiteral("Название:"), QStringLiteral("EditName"));
    EditNameEng = AddEditRow(this, QStringLiteral("Eng:"), QStringLiteral("EditNameEng"));
    EditCode = AddEditRow(this, QStringLiteral("Код страны:"), QStringLiteral("EditCode"));
    EditCode->setAlignment(Qt::AlignCenter);
    // The id stays enabled here, so what the user types in it is what OnSetValues stores.
    EditID = AddEditRow(this, QStringLiteral("Код:"), QStringLiteral("EditID"));
    EditID->setAlignment(Qt::AlignCenter);
    AddOkCancel(this, BitBtn1, BitBtn2);
}

TSpravCountryForm::TSpravCountryForm(QObject *Owner)
    : TSpravForm(Owner, kwRefElementClass<TSpravElementCountry>())
{
    setWindowTitle(QStringLiteral("Справочник стран"));
    AddListColumn(this, QStringLiteral("name"), QStringLiteral("Наименование"), 200);
    AddListColumn(this, QStringLiteral("NameENG"), QStringLiteral("Наименование Англ."), 200);
    AddListColumn(this, QStringLiteral("ID"), QStringLiteral("Код"), 70);
    AddListColumn(this, QStringLiteral("CODE"), QStringLiteral("Код страны"), 70);
    SetEditActionAllowed(ActionClearExternalCodes, true);
    SetGlossaryButtonVisible(true);
    connect(BtnGlossary, &QToolButton::clicked, this, [this] { BtnGlossaryClick(); });
}

// Counts as open as soon as the glossary form exists, whichever list window created it.
bool TSpravCountryForm::GlossaryWindowOpen() const { return GlossaryForm() != nullptr; }

// Same sequence as in the coded books, with the type fixed to gtCountry: book, row, then show. The
// id stays empty when the list is closed or has no rows.
void TSpravCountryForm::BtnGlossaryClick()
{
    TGlossaryForm *g = EnsureGlossaryForm();
    g->SetGlossaryType(gtCountry);
    QString id;
    if (Table->Active() && !Table->IsEmpty())
        id = Table->FieldByName(QStringLiteral("id")).AsString();
    g->SetID(id);
    g->show();
}

// --- cities ----------------------------------------------------------------------------------

QString TSpravElementCity::TableName() const { return QStringLiteral("CITY") + QStringLiteral("_tolmar"); }

// The pieces join up to "CITY_tolmar a left join country_tolmar b on a.id_country_tolmar = b.ID".
// The left join keeps cities without a country, with Country_Name null.
QString TSpravElementCity::SQLText() const
{
    return QStringLiteral("select a.*,b.name as Country_Name,b.NameEng as Country_NameEng from CITY") +
           QStringLiteral("_tolmar") + QStringLiteral(" a left join country") + QStringLiteral("_tolmar") +
           QStringLiteral(" b on a.id_country") + QStringLiteral("_tolmar") + QStringLiteral(" = b.ID");
}

TkwFormClass TSpravElementCity::GetEditFormClass() const { return kwFormClass<TEditCityForm>(); }

TkwFormClass TSpravElementCity::GetSelectFormClass() const { return kwFormClass<TSpravCityForm>(); }

void TSpravElementCity::OnGetValues(QDialog *Form)
{
    auto *f = static_cast<TEditCityForm *>(Form);
    LimitToColumn(f->EditName, TableName(), QStringLiteral("NAME"));
    f->EditName->setText(AsString(QStringLiteral("NAME")));
    if (TkwRefElement *country = GetElement(f->EditCountry, false))
        country->SetID(AsString(QStringLiteral("ID_COUNTRY_TOLMAR")));
    f->EditNameEng->setText(AsString(QStringLiteral("NameEng")));
    f->EditID->setText(AsString(QStringLiteral("id")));
}

// A missing country element counts as no country: an empty id is stored the same way as an emptied
// field.
void TSpravElementCity::OnSetValues(QDialog *Form)
{
    auto *f = static_cast<TEditCityForm *>(Form);
    SetValue(QStringLiteral("NAME"), f->EditName->text());
    TkwRefElement *country = GetElement(f->EditCountry, false);
    SetValue(QStringLiteral("id_country_tolmar"), AsVarNull_String(country ? country->ID() : QString()));
    SetValue(QStringLiteral("nameeng"), AsVarNull_String(f->EditNameEng->text()));
    SetValue(QStringLiteral("id"), AsVarNull_String(f->EditID->text()));
}

TEditCityForm::TEditCityForm(QObject *Owner)
    : QDialog(OwnerWindow(Owner))
{
    setObjectName(QStringLiteral("EditCityForm"));
    setWindowTitle(QStringLiteral("Город"));
    EditName = AddEditRow(this, QStringLiteral("Название:"), QStringLiteral("EditName"));
    EditCountry = new TComboEdit(this);
    EditCountry->setObjectName(QStringLiteral("EditCountry"));
    // Added through formLayout because AddEditRow only makes line edits; placed here, the picker
    // sits between the name and the English name.
    formLayout(this)->addRow(QStringLiteral("Страна:"), EditCountry);
    EditNameEng = AddEditRow(this, QStringLiteral("Eng:"), QStringLiteral("EditNameEng"));
    // OnGetValues sets a limit from the database for the name only, so this fixed one stays in
    // force for the English name.
    EditNameEng->setMaxLength(100);
    EditID = AddEditRow(this, QStringLiteral("Код:"), QStringLiteral("EditID"));
    // Runs on every change of the text, both on typing and when OnGetValues sets the id.
    connect(EditID, &QLineEdit::textChanged, this, [this] { ReplaceNonDigitsInEdit(EditID); });
    AddOkCancel(this, BitBtn1, BitBtn2);
    BindElementToComboEdit<TSpravElementCountry>(EditCountry);
}

TSpravCityForm::TSpravCityForm(QObject *Owner)
    : TSpravForm(Owner, kwRefElementClass<TSpravElementCity>())
{
    setWindowTitle(QStringLiteral("Справочник городов"));
    AddListColumn(this, QStringLiteral("name"), QStringLiteral("Наименование"), 200);
    AddListColumn(this, QStringLiteral("Country_Name"), QStringLiteral("Страна"), 160);
    AddListColumn(this, QStringLiteral("nameeng"), QStringLiteral("Наименование англ."), 200);
    AddListColumn(this, QStringLiteral("ID"), QStringLiteral("Код"), 70);
    // The exchange keeps the cities: only a workstation without a role changes them.
    const bool editable = AppSubscriberType == stNONE;
    // The flag is passed on in both cases, so the five actions are also switched off explicitly:
    // with stWHS editable is false and none is allowed, with stNONE all are. The coded books go
    // the other way and give stNONE no edit window.
    for (QAction *a : {ActionAdd, ActionUpdate, ActionDelete, ActionJoin, ActionClearExternalCodes})
        SetEditActionAllowed(a, editable);
}
