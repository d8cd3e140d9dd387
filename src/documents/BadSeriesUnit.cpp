/*
 * Keeps the list of rejected drug series: the letters that reject or repeal them, the optional
 * groups of letters, and the series rows themselves. Each reference element supplies the select
 * text and the form classes for its table, fills its edit dialog in OnGetValues and takes the
 * input back in OnSetValues. The list windows drive such an element by giving it a row's id with
 * SetID before they read, change or delete the record. Both the letter select and the forms ask
 * BSGroupsExist whether groups are there, and their answers have to agree. The choices for the
 * action field live in the ini file instead of the database.
 */
#include "documents/BadSeriesUnit.h"

#include "app/ExchangeTypes.h"
#include "app/tmDBUnit.h"
#include "core/kwConfirmUnit.h"
#include "core/kwMessageUnit.h"
#include "core/kwStringUtils.h"
#include "core/kwVariants.h"
#include "core/kwWaitUnit1.h"
#include "documents/EditListUnit.h"
#include "grids/kwDBGrid.h"
#include "platform/fb/FbError.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/ComboEdit.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/NullableDateEdit.h"
#include "refbooks/CountryCityUnit.h"
#include "refbooks/kwRefComboEditUnit.h"
#include "refbooks/kwRefText.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

using kw::Variant;
using kw::refbooks::text;
using namespace kw::refbooks;

// --- organ types -------------------------------------------------------------------------------

namespace {

// The position is the contract: ORGAN_TYPE 1 to 4 is stored in the database and read here as index
// 0 to 3. Changing the order would give stored letters another organ. The count 4 is repeated in
// the bounds check and in both loops below, so a fifth name has to be added there and in the
// editor's list too.
const char16_t *const kOrganNames[4] = {u"Департамент КК РФ", u"Представительство производителя",
                                        u"Региональная лаборатория", u"ФС надзора"};

// Doubles every apostrophe before quoting, so the text cannot end the SQL literal early: a'b
// becomes 'a''b'. Here it wraps only the built-in organ names; the group id picked by the user
// goes to the statement as a parameter.
QString sqlLiteral(const QString &s)
{
    QString q = s;
    q.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// Three cases give an empty string: an empty value, a NULL, and a value that converts to a null
// date. The caller can put the result straight into a label.
QString dateText(const Variant &v)
{
    if (v.isEmptyOrNull())
        return QString();
    const kw::TDateTime d = v.toDateTime();
    return d.isNull() ? QString() : d.toQDate().toString(QStringLiteral("dd.MM.yyyy"));
}

// A cleared editor becomes a database NULL, not a zero date, so a letter without a date stays
// without one after a save. setDate is the way back and clears the editor for NULL.
Variant dateValue(const TNullableDateEdit *e)
{
    const QDate d = e->Date();
    return d.isValid() ? Variant(kw::TDateTime::fromQDate(d)) : Variant::null();
}

void setDate(TNullableDateEdit *e, const Variant &v)
{
    if (v.isEmptyOrNull()) {
        e->Clear();
        return;
    }
    const kw::TDateTime d = v.toDateTime();
    e->SetDate(d.isNull() ? QDate() : d.toQDate());
}

// Creates the dialog's layout on the first call and finds the form layout by its object name
// "rows" on later ones. The lookup depends on that name, and addLayout makes the rows a child of
// the root, which is what findChild searches. A dialog that already has a vertical layout without
// a child of that name would give a null pointer.
QFormLayout *rowsOf(QDialog *Form)
{
    auto *root = qobject_cast<QVBoxLayout *>(Form->layout());
    if (!root) {
        root = new QVBoxLayout(Form);
        auto *rows = new QFormLayout;
        rows->setObjectName(QStringLiteral("rows"));
        root->addLayout(rows);
    }
    return root->findChild<QFormLayout *>(QStringLiteral("rows"));
}

// With Beside the picker shares its row with a framed label, which RefreshLetterDates later fills
// with the letter's date. Label hands back the caption, so that a caller can hide it together with
// the picker. The dialog owns all these widgets; the returned pointers must not be deleted.
TComboEdit *addPicker(QDialog *Form, const QString &Caption, const QString &Name, QLabel **Beside = nullptr,
                      QLabel **Label = nullptr)
{
    auto *e = new TComboEdit(Form);
    e->setObjectName(Name);
    e->setMinimumWidth(300);
    auto *label = new QLabel(Caption, Form);
    if (Label)
        *Label = label;
    if (Beside) {
        auto *row = new QHBoxLayout;
        // Stretch 1 gives the spare width to the picker. The label's object name depends on the
        // picker's: "EditLetter" gets LabDateLetter and every other name gets LabDateLetterRepeal,
        // so a third picker with such a label would need a name of its own.
        row->addWidget(e, 1);
        *Beside = new QLabel(Form);
        (*Beside)->setObjectName(Name == QLatin1String("EditLetter") ? QStringLiteral("LabDateLetter")
                                                                      : QStringLiteral("LabDateLetterRepeal"));
        (*Beside)->setMinimumWidth(80);
        (*Beside)->setFrameShape(QFrame::StyledPanel);
        row->addWidget(*Beside);
        rowsOf(Form)->addRow(label, row);
    } else {
        rowsOf(Form)->addRow(label, e);
    }
    return e;
}

}  // namespace

// Numbers outside 1 to 4 give an empty string, which covers the 0 that the letter dialog stores
// when no organ is chosen. The check also keeps the array index in bounds.
QString OrganTypeName(int OrganType)
{
    if (OrganType < 1 || OrganType > 4)
        return QString();
    return QString::fromUtf16(kOrganNames[OrganType - 1]);
}

// Compares the whole name with case taken into account. An unknown or empty name gives -1, not 0,
// because 0 is what a letter without a chosen organ holds.
int OrganTypeByName(const QString &Name)
{
    for (int t = 1; t <= 4; ++t)
        if (Name == OrganTypeName(t))
            return t;
    return -1;
}

// Turns the number into its name inside the query, so lists can show the organ as an ordinary
// column. For b.organ_type the text begins "case b.organ_type when 1 then" and goes on through 4.
// The else branch makes 0, NULL and unknown numbers come out as NULL. Column is inserted as it is
// and must be a plain column expression.
QString OrganTypeCaseSQL(const QString &Column)
{
    QString s = QStringLiteral("case ") + Column;
    for (int t = 1; t <= 4; ++t)
        s += QStringLiteral(" when ") + QString::number(t) + QStringLiteral(" then ") + sqlLiteral(OrganTypeName(t));
    return s + QStringLiteral(" else null end");
}

// The order must match the numbers 1 to 4, since the dialog converts by index and not by text. The
// fourth caption is spelled with a capital letter that the name table lacks, so OrganTypeByName
// does not recognise it; do not convert the combo's text with that function.
QStringList OrganTypeEditorNames()
{
    return {OrganTypeName(1), OrganTypeName(2), OrganTypeName(3), text(u"ФС Надзора")};
}

// A missing data module or a failed check counts as "no groups". The callers then leave out the
// group column, the filter and the picker instead of failing while a window or a query is being
// built.
bool BSGroupsExist()
{
    if (!DM)
        return false;
    try {
        return DM->TableExists(QStringLiteral("BS_GROUPS"));
    } catch (const std::exception &) {
        return false;
    }
}

// --- letters -----------------------------------------------------------------------------------

QString TSpravElementLabLetter::TableName() const { return QStringLiteral("LAB_LETTERS"); }

QString TSpravElementLabLetter::TableNameDetail() const { return QStringLiteral("BADSERIA"); }

QString TSpravElementLabLetter::SQLText() const
{
    const bool groups = BSGroupsExist();
    const QString g =
        groups ? QStringLiteral(",(select name from bs_groups where id = a.id_bs_groups) as name_bs_groups") : QString();
    // The macro's default text compares the column with itself, and "is not distinct from" makes
    // that true even for NULL, so without a filter letters that have no group are listed too. A
    // plain "=" would lose them. BeforeOpenGroup swaps the default for a parameter. Without the
    // groups table the condition is 1=1 and there is no macro at all.
    const QString w =
        groups ? QStringLiteral("a.id_bs_groups is not distinct from @@BS_GROUP%a.id_bs_groups@") : QStringLiteral("1=1");
    return QStringLiteral("select a.*,(") + OrganTypeCaseSQL(QStringLiteral("a.organ_type")) +
           QStringLiteral(") as organ_type_name") + g + QStringLiteral(" from ") + QStringLiteral("LAB_LETTERS") +
           QStringLiteral(" a ") + QStringLiteral(" where ") + w;
}

// For two subscriber types there is no edit form. UpdateCanUseAction reads the same answer to hide
// the action that releases letters, so a change here also changes who sees that action.
TkwFormClass TSpravElementLabLetter::GetEditFormClass() const
{
    if (AppSubscriberType == stRTL || AppSubscriberType == stWHS)
        return {};
    return kwFormClass<TEditLabLetterForm>();
}

TkwFormClass TSpravElementLabLetter::GetSelectFormClass() const { return kwFormClass<TSpravLabLetterForm>(); }

// The cast is unchecked: Form must be the class that GetEditFormClass returns. The same holds for
// the other OnGetValues and OnSetValues methods here.
void TSpravElementLabLetter::OnGetValues(QDialog *Form)
{
    auto *f = static_cast<TEditLabLetterForm *>(Form);
    LimitToColumn(f->EditName, TableName(), QStringLiteral("NAME"));
    LimitToColumn(f->EditCODE, TableName(), QStringLiteral("CODE"));
    f->DescrMaxLength = ColumnCharLength(TableName(), QStringLiteral("DESCR"));
    f->EditName->setText(AsString(QStringLiteral("NAME")));
    const int organ = IsNull(QStringLiteral("ORGAN_TYPE")) ? 0 : AsInteger(QStringLiteral("ORGAN_TYPE"));
    // Stored 1 to 4 selects index 0 to 3. A NULL was turned into 0 above, and like any number
    // beyond the list it selects -1, which shows nothing. OnSetValues reverses this by adding 1,
    // so an empty choice (-1) is saved as 0 and a letter that had NULL there holds 0 after a save.
    f->EditOrganType->setCurrentIndex(organ >= 1 && organ <= f->EditOrganType->count() ? organ - 1 : -1);
    setDate(f->EditDateDOc, GetValue(QStringLiteral("DATE_DOC")));
    f->EditDescr->setPlainText(AsString(QStringLiteral("DESCR")));
    setDate(f->EditDateReg, GetValue(QStringLiteral("DATE_REG")));
    f->EditCODE->setText(AsString(QStringLiteral("CODE")));
    // isVisibleTo tells whether the picker was hidden explicitly, even while the dialog itself is
    // not on screen yet; isVisible would be false at that moment. The constructor hides the picker
    // when there is no groups table, so the group column is neither read nor written then.
    if (f->EditBSGroup->isVisibleTo(f))
        if (TkwRefElement *group = GetElement(f->EditBSGroup, false))
            group->SetID(AsString(QStringLiteral("ID_BS_GROUPS")));
    f->EditID->setText(AsString(QStringLiteral("ID")));
    f->CheckCan_Use->setChecked(!IsNull(QStringLiteral("CAN_USE")) && AsInteger(QStringLiteral("CAN_USE")) == 1);
}

void TSpravElementLabLetter::OnSetValues(QDialog *Form)
{
    auto *f = static_cast<TEditLabLetterForm *>(Form);
    SetValue(QStringLiteral("NAME"), f->EditName->text());
    SetValue(QStringLiteral("ORGAN_TYPE"), Variant(f->EditOrganType->currentIndex() + 1));
    SetValue(QStringLiteral("DATE_DOC"), dateValue(f->EditDateDOc));
    QString descr = f->EditDescr->toPlainText();
    // A plain text editor has no length limit of its own, so the text is cut here to the column
    // length that OnGetValues stored in the form. A length of 0 means no limit is known and the
    // text is left whole.
    if (f->DescrMaxLength > 0 && descr.size() > f->DescrMaxLength)
        descr.truncate(f->DescrMaxLength);
    SetValue(QStringLiteral("DESCR"), AsVarNull_String(descr));
    SetValue(QStringLiteral("DATE_REG"), dateValue(f->EditDateReg));
    SetValue(QStringLiteral("CODE"), AsVarNull_String(f->EditCODE->text()));
    if (f->EditBSGroup->isVisibleTo(f))
        if (TkwRefElement *group = GetElement(f->EditBSGroup, false))
            SetValue(QStringLiteral("ID_BS_GROUPS"), AsVarNull_String(group->ID()));
    SetValue(QStringLiteral("ID"), AsVarNull_String(f->EditID->text()));
    SetValue(QStringLiteral("CAN_USE"), Variant(f->CheckCan_Use->isChecked() ? 1 : 0));
}

TEditLabLetterForm::TEditLabLetterForm(QObject *Owner)
    : QDialog(OwnerWindow(Owner))
{
    setObjectName(QStringLiteral("EditLabLetterForm"));
    setWindowTitle(text(u"Письмо"));
    EditName = AddEditRow(this, text(u"Номер:"), QStringLiteral("EditName"));
    EditOrganType = new QComboBox(this);
    EditOrganType->setObjectName(QStringLiteral("EditOrganType"));
    EditOrganType->addItems(OrganTypeEditorNames());
    // Adding items to an empty combo box selects the first one. Going back to -1 keeps a new
    // letter from starting with an organ nobody chose.
    EditOrganType->setCurrentIndex(-1);
    rowsOf(this)->addRow(text(u"Орган:"), EditOrganType);
    EditDateDOc = new TNullableDateEdit(this);
    EditDateDOc->setObjectName(QStringLiteral("EditDateDOc"));
    rowsOf(this)->addRow(text(u"Дата:"), EditDateDOc);
    EditDescr = new QPlainTextEdit(this);
    EditDescr->setObjectName(QStringLiteral("EditDescr"));
    EditDescr->setMinimumHeight(70);
    rowsOf(this)->addRow(text(u"Описание:"), EditDescr);
    EditDateReg = new TNullableDateEdit(this);
    EditDateReg->setObjectName(QStringLiteral("EditDateReg"));
    rowsOf(this)->addRow(text(u"Дата регистрации:"), EditDateReg);
    EditCODE = AddEditRow(this, text(u"Код документа в базе ЦКК:"), QStringLiteral("EditCODE"));
    EditBSGroup = addPicker(this, text(u"Группа:"), QStringLiteral("EditBSGroup"), nullptr, &LabBSGroup);
    EditID = AddEditRow(this, text(u"Код:"), QStringLiteral("EditID"));
    connect(EditID, &QLineEdit::textChanged, this, [this] { ReplaceNonDigitsInEdit(EditID); });
    CheckCan_Use = new QCheckBox(text(u"Письмо готово к распространению"), this);
    CheckCan_Use->setObjectName(QStringLiteral("CheckCan_Use"));
    rowsOf(this)->addRow(QString(), CheckCan_Use);
    AddOkCancel(this, BitBtn1, BitBtn2);
    BindElementToComboEdit<TSpravElementBSGroups>(EditBSGroup);
    // The caption and the picker are hidden together. This is more than looks: OnGetValues and
    // OnSetValues take the picker's hidden state as the sign that the group column is to be left
    // alone.
    const bool groups = BSGroupsExist();
    EditBSGroup->setVisible(groups);
    LabBSGroup->setVisible(groups);
}

// --- groups ------------------------------------------------------------------------------------

QString TSpravElementBSGroups::TableName() const { return QStringLiteral("BS_Groups"); }

QString TSpravElementBSGroups::SQLText() const { return QStringLiteral("select * from ") + TableName(); }

TkwFormClass TSpravElementBSGroups::GetEditFormClass() const { return kwFormClass<TEditBSGroupsForm>(); }

TkwFormClass TSpravElementBSGroups::GetSelectFormClass() const { return kwFormClass<TSpravBSGroupsForm>(); }

void TSpravElementBSGroups::OnGetValues(QDialog *Form)
{
    auto *f = static_cast<TEditBSGroupsForm *>(Form);
    LimitToColumn(f->EditName, QStringLiteral("BS_GROUPS"), QStringLiteral("NAME"));
    f->EditName->setText(AsString(QStringLiteral("NAME")));
    f->EditID->setText(AsString(QStringLiteral("ID")));
}

void TSpravElementBSGroups::OnSetValues(QDialog *Form)
{
    auto *f = static_cast<TEditBSGroupsForm *>(Form);
    SetValue(QStringLiteral("NAME"), f->EditName->text());
    SetValue(QStringLiteral("ID"), AsVarNull_String(f->EditID->text()));
}

TEditBSGroupsForm::TEditBSGroupsForm(QObject *Owner)
    : QDialog(OwnerWindow(Owner))
{
    setObjectName(QStringLiteral("EditBSGroupsForm"));
    setWindowTitle(text(u"Набор забракованных серий"));
    EditName = AddEditRow(this, text(u"Название:"), QStringLiteral("EditName"));
    EditID = AddEditRow(this, text(u"Код:"), QStringLiteral("EditID"));
    connect(EditID, &QLineEdit::textChanged, this, [this] { ReplaceNonDigitsInEdit(EditID); });
    AddOkCancel(this, BitBtn1, BitBtn2);
}

// --- bad series --------------------------------------------------------------------------------

QString TSpravElementBadSeries::TableName() const { return QStringLiteral("BADSERIA"); }

QString TSpravElementBadSeries::SQLText() const
{
    // The letter is joined with an inner join, so a series whose ID_LAB_LETTERS matches no letter
    // does not appear. The repealing letter is optional and therefore comes through a left join;
    // its columns are NULL for a series still in force. The aliases keep the two letters' columns
    // apart, since both come from lab_letters.
    return QStringLiteral("select a.*,b.name as letter_name,b.date_doc as letter_date_doc,b.descr as "
                          "letter_descr,b.organ_type as letter_organ_type,b.can_use as letter_can_use,(") +
           OrganTypeCaseSQL(QStringLiteral("b.organ_type")) + QStringLiteral(") as letter_organ_type_name") +
           QStringLiteral(",c.name as letter_repeal_name,c.date_doc as letter_repeal_date_doc") +
           QStringLiteral(",(") + OrganTypeCaseSQL(QStringLiteral("c.organ_type")) +
           QStringLiteral(") as letter_repeal_organ_type_name") +
           QStringLiteral(" from BADSERIA a join lab_letters b on a.id_lab_letters=b.id") +
           QStringLiteral(" left join lab_letters c on a.id_lab_letters_repeal = c.id ") + QStringLiteral(" where 1=1");
}

TkwFormClass TSpravElementBadSeries::GetEditFormClass() const { return kwFormClass<TEditBadSeriesForm>(); }

void TSpravElementBadSeries::OnGetValues(QDialog *Form)
{
    auto *f = static_cast<TEditBadSeriesForm *>(Form);
    const QString t = TableName();
    // One table pairs each line edit with its column for both the length limit and the loading.
    // Saving does not use it, so a new field needs a line here and another in OnSetValues.
    // PAR_ACTION is handled apart because its editor is a combo box.
    const std::pair<QLineEdit *, const char *> limited[] = {
        {f->EditCode, "CODE"},          {f->EditNameTovar, "NAME"}, {f->EditForm, "FORM"},
        {f->EditNameProducer, "NAME_PRODUCER"}, {f->EditCountry, "NAME_COUNTRY"}, {f->EditSeria, "SERIA"},
        {f->EditNameUpak, "NAME_UPAK"}, {f->EditNamePost, "NAME_POST"}, {f->EditParam, "PARAM"},
        {f->EditBrakInfo, "BRAKINFO"},
    };
    for (const auto &[edit, column] : limited) {
        LimitToColumn(edit, t, QString::fromLatin1(column));
        edit->setText(AsString(QString::fromLatin1(column)));
    }
    // The combo is editable, so setCurrentText shows the stored action even when the ini list no
    // longer offers it, and a save then keeps it.
    f->EditParAction->setCurrentText(AsString(QStringLiteral("PAR_ACTION")));
    if (TkwRefElement *letter = GetElement(f->EditLetter, false))
        letter->SetID(AsString(QStringLiteral("ID_LAB_LETTERS")));
    if (TkwRefElement *repeal = GetElement(f->EditLetterRepeal, false))
        repeal->SetID(AsString(QStringLiteral("ID_LAB_LETTERS_REPEAL")));
    // Runs after both SetID calls because the date labels are read from the elements behind the
    // pickers. The entry date below is for display only; OnSetValues does not write it back.
    f->RefreshLetterDates();
    const Variant input = GetValue(QStringLiteral("DATEINPUT"));
    if (!input.isEmptyOrNull())
        f->LabInputDate->setText(text(u"Дата ввода в базу: ") +
                                 input.toDateTime().toQDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm")));
    else
        f->LabInputDate->clear();
}

void TSpravElementBadSeries::OnSetValues(QDialog *Form)
{
    auto *f = static_cast<TEditBadSeriesForm *>(Form);
    // Both checks stand before the first SetValue, so refused input leaves the element's values as
    // they were. A series made only of blanks is refused, but trimming serves the test alone: the
    // text is stored as typed.
    if (f->EditNameTovar->text().isEmpty())
        throw kw::Exception(text(u"Не указан товар"));
    if (f->EditSeria->text().trimmed().isEmpty())
        throw kw::Exception(text(u"Не указана серия"));
    SetValue(QStringLiteral("CODE"), AsVarNull_String(f->EditCode->text()));
    SetValue(QStringLiteral("NAME"), f->EditNameTovar->text());
    SetValue(QStringLiteral("FORM"), f->EditForm->text());
    SetValue(QStringLiteral("NAME_PRODUCER"), AsVarNull_String(f->EditNameProducer->text()));
    SetValue(QStringLiteral("NAME_COUNTRY"), AsVarNull_String(f->EditCountry->text()));
    SetValue(QStringLiteral("SERIA"), f->EditSeria->text());
    SetValue(QStringLiteral("NAME_UPAK"), AsVarNull_String(f->EditNameUpak->text()));
    SetValue(QStringLiteral("NAME_POST"), AsVarNull_String(f->EditNamePost->text()));
    SetValue(QStringLiteral("PARAM"), AsVarNull_String(f->EditParam->text()));
    SetValue(QStringLiteral("PAR_ACTION"), AsVarNull_String(f->EditParAction->currentText()));
    SetValue(QStringLiteral("BRAKINFO"), AsVarNull_String(f->EditBrakInfo->text()));
    TkwRefElement *letter = GetElement(f->EditLetter, false);
    // A picker without an element is treated like one with nothing picked: both pass an empty id
    // on.
    SetValue(QStringLiteral("ID_LAB_LETTERS"), AsVarNull_String(letter ? letter->ID() : QString()));
    TkwRefElement *repeal = GetElement(f->EditLetterRepeal, false);
    SetValue(QStringLiteral("ID_LAB_LETTERS_REPEAL"), AsVarNull_String(repeal ? repeal->ID() : QString()));
}

QStringList ReadParActionList()
{
    QStringList items;
    if (!DM || !DM->IniFile())
        return items;
    // Both the semicolon and the comma separate items, and empty ones are dropped afterwards, so
    // "a;;b" gives a and b. Without a data module or an ini file the list is empty and the field
    // can still be typed into.
    StringToList(DM->IniFile()->ReadString(QStringLiteral("enums"), QStringLiteral("par_action"), QString()), items,
                 QStringLiteral(";,"), false, true);
    items.removeAll(QString());
    return items;
}

void WriteParActionList(const QStringList &Items)
{
    if (!DM || !DM->IniFile())
        return;
    DM->IniFile()->WriteString(QStringLiteral("enums"), QStringLiteral("par_action"), ListToString(Items));
}

TEditBadSeriesForm::TEditBadSeriesForm(QObject *Owner)
    : QDialog(OwnerWindow(Owner))
{
    setObjectName(QStringLiteral("EditBadSeriesForm"));
    setWindowTitle(text(u"Забракованная серия - редактирование"));
    EditCode = AddEditRow(this, text(u"Код (внешний)"), QStringLiteral("EditCode"));
    EditNameTovar = AddEditRow(this, text(u"Наименование"), QStringLiteral("EditNameTovar"));
    EditForm = AddEditRow(this, text(u"Форма выпуска"), QStringLiteral("EditForm"));
    EditNameProducer = AddEditRow(this, text(u"Производитель"), QStringLiteral("EditNameProducer"));
    EditCountry = AddEditRow(this, text(u"Страна"), QStringLiteral("EditCountry"));
    EditSeria = AddEditRow(this, text(u"Серия"), QStringLiteral("EditSeria"));
    EditNameUpak = AddEditRow(this, text(u"Упаковщик"), QStringLiteral("EditNameUpak"));
    EditNamePost = AddEditRow(this, text(u"Поставщик"), QStringLiteral("EditNamePost"));
    EditParam = AddEditRow(this, text(u"Причина забраковки"), QStringLiteral("EditParam"));

    EditParAction = new QComboBox(this);
    EditParAction->setObjectName(QStringLiteral("EditParAction"));
    EditParAction->setEditable(true);
    BtnParAction = new QToolButton(this);
    BtnParAction->setObjectName(QStringLiteral("BtnParAction"));
    BtnParAction->setText(QStringLiteral("..."));
    auto *actionRow = new QHBoxLayout;
    actionRow->addWidget(EditParAction, 1);
    actionRow->addWidget(BtnParAction);
    rowsOf(this)->addRow(text(u"Действие"), actionRow);
    connect(BtnParAction, &QToolButton::clicked, this, [this] { BtnParActionClick(); });

    EditBrakInfo = AddEditRow(this, text(u"Информация о письме брака"), QStringLiteral("EditBrakInfo"));
    EditLetter = addPicker(this, text(u"Письмо"), QStringLiteral("EditLetter"), &LabDateLetter);
    EditLetterRepeal = addPicker(this, text(u"Отменено"), QStringLiteral("EditLetterRepeal"), &LabDateLetterRepeal);
    LabInputDate = new QLabel(this);
    LabInputDate->setObjectName(QStringLiteral("LabInputDate"));
    rowsOf(this)->addRow(QString(), LabInputDate);
    AddOkCancel(this, BitBtn1, BitBtn2);

    // An error while binding the pickers or reading the ini file is shown and goes no further, so
    // the dialog still gets built. All widgets exist by now, which RefreshLetterDates needs, as
    // the pickers may call it from here on.
    try {
        auto refresh = [this](QObject *) { RefreshLetterDates(); };
        BindElementToComboEdit<TSpravElementLabLetter>(EditLetter, QString(), refresh);
        BindElementToComboEdit<TSpravElementLabLetter>(EditLetterRepeal, QString(), refresh);
        EditParAction->addItems(ReadParActionList());
        // Filling the empty combo selects its first item; without this line a new series would
        // start with that action already entered.
        EditParAction->setCurrentIndex(-1);
    } catch (const std::exception &e) {
        kwMessageError(QString::fromUtf8(e.what()));
    }
}

QStringList TEditBadSeriesForm::ParActions() const
{
    QStringList out;
    for (int i = 0; i < EditParAction->count(); ++i)
        out << EditParAction->itemText(i);
    return out;
}

// Edits a copy of the choices, so a cancelled list window changes nothing. Clearing and refilling
// the combo also replaces the text in its edit line, hence current is saved before and put back
// after, even if that item has just been removed. The combo is refilled before the ini file is
// written: if writing fails, the message is shown and the new choices last only as long as this
// dialog.
void TEditBadSeriesForm::BtnParActionClick()
{
    QStringList items = ParActions();
    if (!EditListForm(items, this))
        return;
    const QString current = EditParAction->currentText();
    items.removeAll(QString());
    EditParAction->clear();
    EditParAction->addItems(items);
    EditParAction->setCurrentText(current);
    try {
        WriteParActionList(items);
    } catch (const std::exception &e) {
        kwMessageError(QString::fromUtf8(e.what()));
    }
}

void TEditBadSeriesForm::RefreshLetterDates()
{
    const std::pair<TComboEdit *, QLabel *> pairs[] = {{EditLetter, LabDateLetter},
                                                       {EditLetterRepeal, LabDateLetterRepeal}};
    for (const auto &[picker, label] : pairs) {
        TkwRefElement *e = GetElement(picker, false);
        // The id is tested before the date is read, so a picker with nothing chosen clears its
        // label instead of leaving the date of the previous letter.
        label->setText(e && !e->ID().isEmpty() ? dateText(e->GetValue(QStringLiteral("DATE_DOC"))) : QString());
    }
}

// --- letters list ------------------------------------------------------------------------------

TSpravLabLetterForm::TSpravLabLetterForm(QObject *Owner)
    : TSpravForm(Owner, kwRefElementClass<TSpravElementLabLetter>())
{
    setObjectName(QStringLiteral("SpravLabLetterForm"));
    setWindowTitle(text(u"Письма"));
    AddListColumn(this, QStringLiteral("NAME"), text(u"Номер"), 120);
    AddListColumn(this, QStringLiteral("DATE_DOC"), text(u"Дата"), 80);
    AddListColumn(this, QStringLiteral("ORGAN_TYPE_NAME"), text(u"Орган"), 200);
    AddListColumn(this, QStringLiteral("DATE_REG"), text(u"Дата регистрации"), 90);
    AddListColumn(this, QStringLiteral("CODE"), text(u"Код документа в базе ЦКК"), 110);
    const bool groups = BSGroupsExist();
    if (groups)
        AddListColumn(this, QStringLiteral("NAME_BS_GROUPS"), text(u"Группа"), 140);
    AddListColumn(this, QStringLiteral("ID"), text(u"Код"), 70);

    // Below the grid: the current letter's description and the group filter.
    PanelDescr = new QWidget(PanelAllClient);
    PanelDescr->setObjectName(QStringLiteral("PanelDescr"));
    auto *below = new QVBoxLayout(PanelDescr);
    below->setContentsMargins(0, 0, 0, 0);
    MemoDescr = new QPlainTextEdit(PanelDescr);
    MemoDescr->setObjectName(QStringLiteral("MemoDescr"));
    MemoDescr->setReadOnly(true);
    MemoDescr->setMaximumHeight(70);
    below->addWidget(MemoDescr);
    auto *groupRow = new QHBoxLayout;
    LabBSGroup = new QLabel(text(u"Группа:"), PanelDescr);
    LabBSGroup->setObjectName(QStringLiteral("LabBSGroup"));
    EditBSGroup = new TComboEdit(PanelDescr);
    EditBSGroup->setObjectName(QStringLiteral("EditBSGroup"));
    groupRow->addWidget(LabBSGroup);
    groupRow->addWidget(EditBSGroup, 1);
    below->addLayout(groupRow);
    PanelAllClient->layout()->addWidget(PanelDescr);
    // The grid takes the extra height when the window grows, while the description and the filter
    // below it keep theirs.
    if (auto *client = qobject_cast<QBoxLayout *>(PanelAllClient->layout()))
        client->setStretchFactor(Grid, 1);
    MemoDescr->setMaximumHeight(54);
    resize(760, 480);
    // A changed group has to reopen the table, because the filter is put into the statement only
    // in BeforeOpen. A closed table is left closed; it picks up the group at its next opening.
    GroupElement = BindElementToComboEdit<TSpravElementBSGroups>(EditBSGroup, QString(), [this](QObject *) {
        if (Table->Active()) {
            Table->Close();
            Table->Open();
        }
    });
    LabBSGroup->setVisible(groups);
    EditBSGroup->setVisible(groups);

    // Assigning a handler replaces the one that was there, so each of the three first calls the
    // base window's method and then adds its own step. Leaving out such a call would lose the base
    // behaviour for that event. BeforeOpen is the last moment to change the filter, before the
    // statement runs.
    Table->BeforeOpen = [this](TDataSet &) {
        TableBeforeOpen();
        BeforeOpenGroup();
    };
    Table->AfterOpen = [this](TDataSet &) {
        TableAfterOpen();
        ShowDescr();
    };
    Table->AfterScroll = [this](TDataSet &) {
        TableAfterScroll();
        ShowDescr();
    };

    // A letter added while a group is picked starts in that group.
    QObject::disconnect(ActionAdd, &QAction::triggered, this, nullptr);
    // The disconnect with a null slot has removed every link from this action to this window.
    // Without it an earlier handler would run as well, and one click would start two additions.
    connect(ActionAdd, &QAction::triggered, this, [this] { LabLetterAddExecute(); });
    // The delete of letters takes their series with them.
    QObject::disconnect(ActionDelete, &QAction::triggered, this, nullptr);
    connect(ActionDelete, &QAction::triggered, this, [this] { LabLetterDeleteExecute(); });

    ActionCanUse = new QAction(text(u"Разрешить выбранные письма к распространению"), this);
    ActionCanUse->setObjectName(QStringLiteral("ActionCanUse"));
    connect(ActionCanUse, &QAction::triggered, this, [this] { ActionCanUseExecute(); });
    ToolBar1->addAction(ActionCanUse);
    MainPopup->addSeparator();
    MainPopup->addAction(ActionCanUse);
    UpdateCanUseAction();
}

void TSpravLabLetterForm::LabLetterAddExecute()
{
    if (!Element)
        return;
    // The element is shared by the window's actions and may still hold the last letter it was used
    // for. Clearing must come before the group is set, or the preset would be wiped too.
    Element->ClearValues();
    const QString group = FilterGroupID();
    if (!group.isEmpty() && EditBSGroup->isVisibleTo(this))
        Element->SetValue(QStringLiteral("ID_BS_GROUPS"), Variant(group.toLongLong()));
    Element->InsertDialog();
}

QString TSpravLabLetterForm::FilterGroupID() const { return GroupElement ? GroupElement->ID() : QString(); }

// With group 7 picked, the condition becomes "a.id_bs_groups is not distinct from :P_BS_GROUP"
// with 7 bound to it, and only that group's letters remain. With nothing picked the macro is
// reset, which matters after an earlier filter, because the query keeps its macro between
// openings. The hasMacro test covers databases without groups, whose statement has no such place.
void TSpravLabLetterForm::BeforeOpenGroup()
{
    kw::fb::Query &q = Table->query();
    if (!q.hasMacro(QStringLiteral("BS_GROUP")))
        return;
    const QString group = FilterGroupID();
    if (group.isEmpty()) {
        q.resetMacro(QStringLiteral("BS_GROUP"));
        return;
    }
    // The picked id travels as a bound value.
    q.setMacro(QStringLiteral("BS_GROUP"), QStringLiteral(":P_BS_GROUP"));
    q.setParam(QStringLiteral("P_BS_GROUP"), Variant(group.toLongLong()));
}

// Runs after opening and after each move to another row. A closed or empty table clears the memo,
// so the text of a letter no longer shown does not remain.
void TSpravLabLetterForm::ShowDescr()
{
    QString descr;
    if (Table->Active() && !Table->IsEmpty())
        if (TField *f = Table->FindField(QStringLiteral("descr")))
            descr = f->AsString();
    MemoDescr->setPlainText(descr);
}

// The right to release letters follows the right to edit them: where the element offers no edit
// form, the action is both disabled and hidden.
void TSpravLabLetterForm::UpdateCanUseAction()
{
    const bool on = Element && bool(Element->GetEditFormClass());
    ActionCanUse->setEnabled(on);
    ActionCanUse->setVisible(on);
}

namespace {

// The id of the current row of the list, empty when there is none.
QString currentRowID(TFbDataSet *Table)
{
    if (!Table->Active() || Table->IsEmpty())
        return QString();
    TField *f = Table->FindField(QStringLiteral("id"));
    return f && !f->IsNull() ? f->AsString() : QString();
}

}  // namespace

// With multiple selection it deletes the selected letters after one question; otherwise it deletes
// the current letter and asks only when the letter has series. In both ways the series go first
// and the letter after them, since the series rows refer to it.
void TSpravLabLetterForm::LabLetterDeleteExecute()
{
    if (!Element)
        return;
    if (Grid->hasOption(dgMultiSelect)) {
        const int n = int(Grid->SelectedRows().size());
        if (n == 0)
            return;
        if (GetConfirm(text(u"Удалить письма с их содержимыми (") + QString::number(n) + text(u" писем)?")) != 1)
            return;
        {
            TMyWait wait(text(u"Идет удаление писем и их содержимых в справочнике забракованных серий"));
            wait.SetProgressBounds(0, n);
            wait.ShowProgress();
            Table->DisableControls();
            Element->DisableControls();
            // The destructor turns the controls back on however the block is left, an exception
            // included, and in the reverse order of turning them off. The surrounding braces end
            // its life before the grid is refreshed, so the refresh reaches a live grid.
            struct Enable
            {
                TSpravLabLetterForm *f;
                ~Enable()
                {
                    f->Element->EnableControls();
                    f->Table->EnableControls();
                }
            } enable{this};
            for (int i = 0; i < n; ++i) {
                Grid->GotoSelection(i);
                const QString id = currentRowID(Table);
                // Counted before the checks, so letters that are skipped still move the bar and it
                // reaches n at the end.
                wait.SetProgressBarPosition(i + 1);
                // A letter deleted meanwhile by someone else is simply gone.
                if (id.isEmpty() || !Element->IsValidID(id))
                    continue;
                // The catch is inside the loop: a letter that cannot be deleted produces a
                // message, and the remaining ones are still processed.
                try {
                    Element->SetID(id);
                    Element->DeleteAllDetail();
                    Element->Delete();
                } catch (const std::exception &e) {
                    // A letter that got new series meanwhile stays; the reason is shown.
                    kwMessageError(QString::fromUtf8(e.what()));
                }
            }
        }
        // The selection is dropped before the refresh because it points at rows that may have just
        // been deleted.
        Grid->UnselectAll();
        Table->Refresh();
        return;
    }
    // The focus test keeps the action from deleting a letter while the user is working in another
    // field, such as the group filter.
    if (!Table->Active() || Table->IsEmpty() || !Grid->hasFocus())
        return;
    const QString id = currentRowID(Table);
    if (id.isEmpty())
        return;
    // The list may be older than the database. If the letter is already gone, nothing is deleted
    // and the refresh at the end removes its row.
    if (Element->IsValidID(id)) {
        Element->SetID(id);
        const qint64 count = Element->CountDetail();
        if (count > 0) {
            if (GetConfirm(text(u"Удалить все содержимое этого письма?\rВсего ") + QString::number(count) +
                           text(u" записей.")) != 1)
                return;
            Element->DeleteAllDetail();
        }
        Element->Delete();
    }
    Table->Refresh();
}

void TSpravLabLetterForm::ActionCanUseExecute()
{
    if (!Element)
        return;
    if (Grid->hasOption(dgMultiSelect)) {
        const int n = int(Grid->SelectedRows().size());
        if (n == 0)
            return;
        if (GetConfirm(text(u"Пометить все выбранные письма с как разрешенные к распространению (") +
                       QString::number(n) + text(u" писем)?")) != 1)
            return;
        {
            TMyWait wait(text(u"Идет включение писем.."));
            // The batch uses an element of its own, so the window's Element keeps its record.
            // Letters already released are not written again. There is no catch per letter here,
            // unlike in the delete: an error ends the run, and Enable still turns the controls
            // back on.
            TSpravElementLabLetter letter(nullptr);
            Table->DisableControls();
            struct Enable
            {
                TFbDataSet *t;
                ~Enable() { t->EnableControls(); }
            } enable{Table};
            for (int i = 0; i < n; ++i) {
                Grid->GotoSelection(i);
                const QString id = currentRowID(Table);
                if (id.isEmpty() || !letter.IsValidID(id))
                    continue;
                letter.SetID(id);
                if (letter.AsInteger(QStringLiteral("CAN_USE")) == 0) {
                    letter.SetValue(QStringLiteral("CAN_USE"), Variant(1));
                    letter.Update();
                }
            }
        }
        Table->Refresh();
        return;
    }
    const QString id = currentRowID(Table);
    if (id.isEmpty())
        return;
    if (!Element->IsValidID(id)) {
        // Deleted meanwhile: the list drops it.
        Table->Refresh();
        return;
    }
    Element->SetID(id);
    // NULL counts as not released, the same as 0. A letter that is already released ends here
    // without a question or a write.
    if (!Element->IsNull(QStringLiteral("CAN_USE")) && Element->AsInteger(QStringLiteral("CAN_USE")) != 0)
        return;
    if (GetConfirm(text(u"Пометить письмо как разрешенное к распространению?")) != 1)
        return;
    Element->SetValue(QStringLiteral("CAN_USE"), Variant(1));
    Element->Update();
    Table->Refresh();
}

// --- groups list -------------------------------------------------------------------------------

TSpravBSGroupsForm::TSpravBSGroupsForm(QObject *Owner)
    : TSpravForm(Owner, kwRefElementClass<TSpravElementBSGroups>())
{
    setObjectName(QStringLiteral("SpravBSGroupsForm"));
    setWindowTitle(text(u"Справочник групп забракованных серий"));
    AddListColumn(this, QStringLiteral("NAME"), text(u"Название"), 250);
    AddListColumn(this, QStringLiteral("ID"), text(u"Код"), 70);
    // Groups can be changed only when the subscriber type is stNONE. For the other types the five
    // listed actions are refused and the window serves for viewing and picking.
    const bool editable = AppSubscriberType == stNONE;
    for (QAction *a : {ActionAdd, ActionUpdate, ActionDelete, ActionJoin, ActionClearExternalCodes})
        SetEditActionAllowed(a, editable);
}
