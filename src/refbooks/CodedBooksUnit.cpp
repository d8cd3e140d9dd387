/*
 * Implements four reference books on one pattern: an element class supplies the table, the SQL,
 * the window classes and the save order, a dialog edits one row, and a list window shows the
 * joined rows. The shared base classes do the work, while the derived ones mostly return constants
 * or add columns. For an edit, GetEditFormClass picks the dialog, OnGetValues fills it from the
 * element and OnSetValues writes its fields back in the order given by SetOrder. List columns are
 * tied to the queries by field name alone, so an alias changed in SQLText must change in the list
 * constructor too.
 */
#include "refbooks/CodedBooksUnit.h"

#include "app/ExchangeTypes.h"
#include "app/tmIniUnit.h"
#include "core/kwVariants.h"
#include "platform/dataset/DataSet.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/widgets/ComboEdit.h"
#include "refbooks/CountryCityUnit.h"
#include "refbooks/ProdGlossaryUnit.h"
#include "refbooks/kwRefComboEditUnit.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

using namespace kw::refbooks;

// --- elements --------------------------------------------------------------------------------

TkwFormClass TSpravElementCodedWHS::GetEditFormClass() const
{
    // The check serves the whole family: the four books override EditFormClass and leave this
    // method alone. With the role stNONE, for example, the result is an empty class even when
    // DisableRefEdit is off.
    if (AppIniFile()->DisableRefEdit() || (AppSubscriberType != stRTL && AppSubscriberType != stWHS))
        return {};
    return EditFormClass();
}

// Copies the element's values into the dialog. The cast is unchecked, so whatever class
// EditFormClass returns has to derive from TEditCodedWHSForm.
void TSpravElementCodedWHS::OnGetValues(QDialog *Form)
{
    auto *f = static_cast<TEditCodedWHSForm *>(Form);
    // QLineEdit cuts a text longer than its maximum length, so a value loaded below is held to the
    // column's size as well as one typed by the user.
    LimitToColumn(f->EditName, TableName(), QStringLiteral("NAME"));
    LimitToColumn(f->EditCode, TableName(), QStringLiteral("CODE"));
    f->EditName->setText(AsString(QStringLiteral("NAME")));
    f->EditCode->setText(AsString(QStringLiteral("code")));
    // Two cases are skipped here: a dialog built without a country picker, where EditCountry is
    // null, and a picker for which GetElement returns no element.
    if (f->EditCountry)
        if (TkwRefElement *country = GetElement(f->EditCountry, false))
            country->SetID(AsString(QStringLiteral("id_country")));
    f->EditID->setText(AsString(QStringLiteral("id")));
}

// Writes the dialog back field by field, in the sequence SetOrder gives instead of a fixed one, so
// each book decides which value is set first.
void TSpravElementCodedWHS::OnSetValues(QDialog *Form)
{
    auto *f = static_cast<TEditCodedWHSForm *>(Form);
    // The comparison is case sensitive and there is no final else: a name spelled "Name" in
    // SetOrder, or one without a branch here, would be passed over silently and its field not
    // written.
    for (const QString &name : SetOrder()) {
        if (name == QLatin1String("NAME")) {
            // The name is passed as plain text, so an emptied name arrives as an empty string; the
            // other fields go through AsVarNull_String first.
            SetValue(QStringLiteral("NAME"), f->EditName->text());
        } else if (name == QLatin1String("CODE")) {
            SetValue(QStringLiteral("CODE"), AsVarNull_String(f->EditCode->text()));
        } else if (name == QLatin1String("ID")) {
            SetValue(QStringLiteral("ID"), AsVarNull_String(f->EditID->text()));
        } else if (name == QLatin1String("ID_COUNTRY") && f->EditCountry) {
            // A picker without an element is treated like one with no country chosen: an empty id
            // goes through AsVarNull_String.
            TkwRefElement *country = GetElement(f->EditCountry, false);
            SetValue(QStringLiteral("ID_COUNTRY"), AsVarNull_String(country ? country->ID() : QString()));
        }
    }
}

// Counterparties.
QString TSpravElementAgentWHS::TableName() const { return QStringLiteral("ORG"); }

// With the table ORG this joins ORG_codes on the row's own id and then ORG_tolmar on
// d.id_ORG_tolmar. All joins are left joins, so a counterparty without a country or a binding
// still appears, with nulls in those columns. The order matters: e can only be reached through d.
QString TSpravElementAgentWHS::SQLText() const
{
    const QString t = TableName();
    return QStringLiteral("select a.*,d.isbad,d.isbad_comment,d.ismissed,d.id_ORG_tolmar as TOLMAR_ID  ,b.code as "
                          "code_country,b.Name as name_country  ,e.name as tolmar_name from ") +
           t + QStringLiteral(" a left join country b on a.id_country = b.id ") + QStringLiteral("  left join ") + t +
           QStringLiteral("_codes d on a.id = d.id") + QStringLiteral("  left join ") + t +
           QStringLiteral("_tolmar e on d.id_ORG_tolmar = e.id");
}

TkwFormClass TSpravElementAgentWHS::GetSelectFormClass() const { return kwFormClass<TSpravAgentWHSForm>(); }
TkwFormClass TSpravElementAgentWHS::EditFormClass() const { return kwFormClass<TEditAgentWHSForm>(); }
QStringList TSpravElementAgentWHS::SetOrder() const
{
    // These must be the upper-case names OnSetValues compares with. ID_COUNTRY is listed because
    // this book's dialog has the country picker.
    return {QStringLiteral("NAME"), QStringLiteral("ID"), QStringLiteral("CODE"), QStringLiteral("ID_COUNTRY")};
}

// Countries.
QString TSpravElementCountryWHS::TableName() const { return QStringLiteral("Country"); }

// TOLMAR_ID is taken from the binding row d, not from e, so the bound id shows even if
// Country_tolmar has no such row; only tolmar_name is then null.
QString TSpravElementCountryWHS::SQLText() const
{
    const QString t = TableName();
    return QStringLiteral("select a.*,d.isbad,d.isbad_comment,d.id_country_tolmar as TOLMAR_ID, e.name as "
                          "tolmar_name from ") +
           t + QStringLiteral(" a left join ") + t + QStringLiteral("_codes d on a.id = d.ID") +
           QStringLiteral(" left join ") + t + QStringLiteral("_tolmar e on d.id_country_tolmar = e.id");
}

TkwFormClass TSpravElementCountryWHS::GetSelectFormClass() const { return kwFormClass<TSpravCountryWHSForm>(); }
TkwFormClass TSpravElementCountryWHS::EditFormClass() const { return kwFormClass<TEditCountryWHSForm>(); }
QStringList TSpravElementCountryWHS::SetOrder() const
{
    // ID_COUNTRY is left out, as the dialog of this book is built without a picker.
    return {QStringLiteral("NAME"), QStringLiteral("CODE"), QStringLiteral("ID")};
}

// Producers.
QString TSpravElementProducerWHS::TableName() const { return QStringLiteral("Producer"); }

// Two countries are read here: b is the country of the own row, and f is the country of the bound
// Producer_tolmar row, reached through e. Without a binding, e and f are both null while
// name_country is still filled. TOLMAR_ID comes from e here, so it is null when the bound row does
// not exist.
QString TSpravElementProducerWHS::SQLText() const
{
    const QString t = TableName();
    return QStringLiteral("select a.*,b.code as code_country,b.name as name_country,d.isbad,d.isbad_comment,d.id_") +
           t + QStringLiteral("_tolmar, ") + QStringLiteral("e.name as tolmar_name, e.id as TOLMAR_ID,") +
           QStringLiteral("f.name as tolmar_name_country ") + QStringLiteral(" from ") + t +
           QStringLiteral(" a left join country b on a.id_country=b.id ") + QStringLiteral(" left join ") + t +
           QStringLiteral("_codes d on a.id = d.id") + QStringLiteral(" left join ") + t +
           QStringLiteral("_tolmar e on d.id_producer_tolmar=e.id") +
           QStringLiteral(" left join country_tolmar f on e.id_country_tolmar=f.id ");
}

TkwFormClass TSpravElementProducerWHS::GetSelectFormClass() const { return kwFormClass<TSpravProducerWHSForm>(); }
TkwFormClass TSpravElementProducerWHS::EditFormClass() const { return kwFormClass<TEditProducerWHSForm>(); }
QStringList TSpravElementProducerWHS::SetOrder() const
{
    return {QStringLiteral("NAME"), QStringLiteral("CODE"), QStringLiteral("ID_COUNTRY"), QStringLiteral("ID")};
}

// Certification bodies.
QString TSpravElementSertifWHS::TableName() const { return QStringLiteral("Certif"); }

// The table name is also spliced into column names: with Certif, the join condition becomes
// d.id_Certif_tolmar= e.id. Changing TableName therefore changes the columns the query expects in
// Certif_codes.
QString TSpravElementSertifWHS::SQLText() const
{
    const QString t = TableName();
    return QStringLiteral("select a.*,d.isbad,d.isbad_comment,d.id_") + t +
           QStringLiteral("_tolmar as tolmar_ID, e.name as tolmar_name") + QStringLiteral(" from ") + t +
           QStringLiteral(" a left join ") + t + QStringLiteral("_codes d on a.id = d.ID ") +
           QStringLiteral(" left join ") + t + QStringLiteral("_tolmar e on d.id_") + t +
           QStringLiteral("_tolmar= e.id");
}

TkwFormClass TSpravElementSertifWHS::GetSelectFormClass() const { return kwFormClass<TSpravSertifWHSForm>(); }
TkwFormClass TSpravElementSertifWHS::EditFormClass() const { return kwFormClass<TEditSertifWHSForm>(); }
QStringList TSpravElementSertifWHS::SetOrder() const
{
    return {QStringLiteral("NAME"), QStringLiteral("CODE"), QStringLiteral("ID")};
}

// --- edit windows ----------------------------------------------------------------------------

TEditCodedWHSForm::TEditCodedWHSForm(QObject *Owner, const QString &Caption, bool WithCountry)
    : QDialog(OwnerWindow(Owner))
{
    // Rows appear in the order they are added, which gives name, code, country where there is one,
    // and id. Creating the buttons last also puts them at the end of Qt's default tab order.
    setWindowTitle(Caption);
    // CustomizeWindowHint with only the title hint leaves the title bar without a close button, so
    // the window is left through its buttons or the keyboard.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    EditName = AddEditRow(this, QStringLiteral("Название:"), QStringLiteral("EditName"));
    EditCode = AddEditRow(this, QStringLiteral("Код в фирме:"), QStringLiteral("EditCode"));
    if (WithCountry) {
        EditCountry = new TComboEdit(this);
        EditCountry->setObjectName(QStringLiteral("EditCountry"));
        // The "rows" layout is created by the first AddEditRow call, so this has to come after at
        // least one of them; before that, layout() is null. The name must match the one set in
        // CountryCityUnit.
        static_cast<QVBoxLayout *>(layout())->findChild<QFormLayout *>(QStringLiteral("rows"))
            ->addRow(QStringLiteral("Страна:"), EditCountry);
    }
    EditID = AddEditRow(this, QStringLiteral("Код:"), QStringLiteral("EditID"));
    // The id is shown but cannot be typed over; OnSetValues still sends it back with the other
    // values.
    EditID->setEnabled(false);
    AddOkCancel(this, BitBtn1, BitBtn2);
}

TEditAgentWHSForm::TEditAgentWHSForm(QObject *Owner)
    : TEditCodedWHSForm(Owner, QStringLiteral("Организация"), true)
{
    // The picker gets the plain country element, while the producer dialog binds
    // TSpravElementCountryWHS. Both name the country table, but they bring different list and edit
    // windows.
    BindElementToComboEdit<TSpravElementCountry>(EditCountry);
}

TEditCountryWHSForm::TEditCountryWHSForm(QObject *Owner)
    : TEditCodedWHSForm(Owner, QStringLiteral("Страна"), false)
{
}

TEditProducerWHSForm::TEditProducerWHSForm(QObject *Owner)
    : TEditCodedWHSForm(Owner, QStringLiteral("Производитель"), true)
{
    BindElementToComboEdit<TSpravElementCountryWHS>(EditCountry);
}

TEditSertifWHSForm::TEditSertifWHSForm(QObject *Owner)
    : TEditCodedWHSForm(Owner, QStringLiteral("Орган сертификации"), false)
{
    // Although the field is disabled, textChanged also fires for setText, so the handler runs on
    // the id that OnGetValues loads.
    connect(EditID, &QLineEdit::textChanged, this, [this] { ReplaceNonDigitsInEdit(EditID); });
}

// --- list windows ----------------------------------------------------------------------------

TSpravCodedWHSForm::TSpravCodedWHSForm(QObject *Owner, const TkwRefElementClass &ElementClass)
    : TSpravForm(Owner, ElementClass)
{
    // AfterOpen is a single handler slot, so TableAfterOpen below calls the base method itself to
    // keep its work.
    Table->AfterOpen = [this](TDataSet &) { TableAfterOpen(); };
    SetEditActionAllowed(ActionClearExternalCodes, true);
}

void TSpravCodedWHSForm::TableAfterOpen()
{
    TSpravForm::TableAfterOpen();
    // Changes only the text handed out for display: "a\r\nb" becomes "a b", so a reason of several
    // lines fits one grid row. A lone "\n" is left as it is. FindField may return null, in which
    // case nothing is attached.
    if (TField *comment = Table->FindField(QStringLiteral("isbad_comment")))
        comment->OnGetText = [](const TField &, const QString &Text) {
            QString s = Text;
            return s.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        };
    if (TField *bad = Table->FindField(QStringLiteral("isbad")))
        bad->OnGetText = [](const TField &, const QString &Text) {
            // The text of the row's own value (the grid asks for any row).
            const QString t = Text.trimmed();
            // Blank text and "0" give an empty cell and anything else gives "Bad!": " 0 " is
            // trimmed and shows nothing, "1" shows the mark.
            return !t.isEmpty() && t != QLatin1String("0") ? QStringLiteral("Bad!") : QString();
        };
}

// Meant to be called once, from the constructor of a book with a glossary: a second call would add
// a second connection, and each click would then run the handler twice.
void TSpravCodedWHSForm::UseGlossary(int Type)
{
    FGlossaryType = Type;
    SetGlossaryButtonVisible(true);
    connect(BtnGlossary, &QToolButton::clicked, this, [this] { BtnGlossaryClick(); });
}

// A book that did not call UseGlossary keeps the type -1 and answers false, even if another list
// has the glossary window open.
bool TSpravCodedWHSForm::GlossaryWindowOpen() const { return FGlossaryType >= 0 && GlossaryForm() != nullptr; }

// Sets the book and then the row before showing the window, so it comes up on the current record.
// A closed or empty table gives an empty id, which avoids reading a field where there is no row.
void TSpravCodedWHSForm::BtnGlossaryClick()
{
    if (FGlossaryType < 0)
        return;
    TGlossaryForm *g = EnsureGlossaryForm();
    g->SetGlossaryType(GlossaryTypes(FGlossaryType));
    QString id;
    if (Table->Active() && !Table->IsEmpty())
        id = Table->FieldByName(QStringLiteral("id")).AsString();
    g->SetID(id);
    g->show();
}

// The base constructor has to create the grid before the columns can be added. Field names refer
// to the aliases in SQLText, such as name_country and tolmar_name; the differing letter case is
// harmless in the SQL, where Firebird folds unquoted names.
TSpravAgentWHSForm::TSpravAgentWHSForm(QObject *Owner)
    : TSpravCodedWHSForm(Owner, kwRefElementClass<TSpravElementAgentWHS>())
{
    setWindowTitle(QStringLiteral("Справочник контрагентов"));
    AddListColumn(this, QStringLiteral("name"), QStringLiteral("Наименование"), 220);
    AddListColumn(this, QStringLiteral("code"), QStringLiteral("Код в фирме"), 80);
    AddListColumn(this, QStringLiteral("name_country"), QStringLiteral("Страна"), 120);
    AddListColumn(this, QStringLiteral("isbad"), QStringLiteral("Забракован"), 70);
    AddListColumn(this, QStringLiteral("isbad_comment"), QStringLiteral("Основание забраковки"), 200);
    AddListColumn(this, QStringLiteral("ID"), QStringLiteral("Код"), 70);
    AddListColumn(this, QStringLiteral("tolmar_id"), QStringLiteral("Kavit код"), 70);
    AddListColumn(this, QStringLiteral("tolmar_name"), QStringLiteral("Kavit наименование"), 220);
    UseGlossary(gtOrg);
}

TSpravCountryWHSForm::TSpravCountryWHSForm(QObject *Owner)
    : TSpravCodedWHSForm(Owner, kwRefElementClass<TSpravElementCountryWHS>())
{
    setWindowTitle(QStringLiteral("Справочник стран"));
    AddListColumn(this, QStringLiteral("name"), QStringLiteral("Наименование"), 200);
    AddListColumn(this, QStringLiteral("code"), QStringLiteral("Код"), 60);
    AddListColumn(this, QStringLiteral("ID"), QString(), 70);
    AddListColumn(this, QStringLiteral("isbad"), QStringLiteral("Забракован"), 70);
    AddListColumn(this, QStringLiteral("isbad_comment"), QStringLiteral("Комментарии к забраковке"), 200);
    AddListColumn(this, QStringLiteral("tolmar_name"), QStringLiteral("Kavit наименование"), 200);
    AddListColumn(this, QStringLiteral("tolmar_id"), QStringLiteral("Kavit код"), 70);
    UseGlossary(gtCountry);
}

// UseGlossary is not called, so FGlossaryType stays -1 and BtnGlossaryClick returns at once for
// this book. The two country columns come from different joins, name_country from the own row and
// tolmar_name_country from the bound one.
TSpravProducerWHSForm::TSpravProducerWHSForm(QObject *Owner)
    : TSpravCodedWHSForm(Owner, kwRefElementClass<TSpravElementProducerWHS>())
{
    setWindowTitle(QStringLiteral("Справочник производителей товаров"));
    AddListColumn(this, QStringLiteral("name"), QStringLiteral("Наименование"), 220);
    AddListColumn(this, QStringLiteral("code"), QStringLiteral("Код"), 70);
    AddListColumn(this, QStringLiteral("tolmar_name"), QStringLiteral("Kavit наименование"), 220);
    AddListColumn(this, QStringLiteral("name_country"), QStringLiteral("Страна"), 120);
    AddListColumn(this, QStringLiteral("tolmar_name_country"), QStringLiteral("Kavit наименование страны"), 160);
    AddListColumn(this, QStringLiteral("ID"), QString(), 70);
    AddListColumn(this, QStringLiteral("isBad"), QStringLiteral("Забраковано"), 70);
    AddListColumn(this, QStringLiteral("isbad_comment"), QStringLiteral("Комментарии к забраковке"), 200);
}

// Shows both sides of the binding: the own name, code and id first, then the rejection marks, then
// the name and id of the bound row.
TSpravSertifWHSForm::TSpravSertifWHSForm(QObject *Owner)
    : TSpravCodedWHSForm(Owner, kwRefElementClass<TSpravElementSertifWHS>())
{
    setWindowTitle(QStringLiteral("Справочник органов сертификации"));
    AddListColumn(this, QStringLiteral("name"), QStringLiteral("Наименование"), 220);
    AddListColumn(this, QStringLiteral("code"), QStringLiteral("Код"), 70);
    AddListColumn(this, QStringLiteral("ID"), QString(), 70);
    AddListColumn(this, QStringLiteral("isbad"), QStringLiteral("Забраковано"), 70);
    AddListColumn(this, QStringLiteral("isbad_comment"), QStringLiteral("Комментарии к забраковке кода"), 200);
    AddListColumn(this, QStringLiteral("tolmar_name"), QStringLiteral("Kavit наименование"), 220);
    AddListColumn(this, QStringLiteral("tolmar_id"), QStringLiteral("Kavit код"), 70);
    UseGlossary(gtCertif);
}
