/*
 * Builds the SQL, the saving and deleting, the grid columns and colours, and the two editors for
 * price list headers and their rows. The element's statements supply computed columns, which the
 * grids display and the font functions read. OnGetValues and OnGetValuesDetail copy the current
 * record into an editor; OnSetValues and OnSetValuesDetail carry its contents back and throw to
 * refuse a save. Changing the discount of a stored header makes OnSetValues call ReplaceHeader,
 * after which the element stands on a new ID. DeleteWithRows and ReplaceHeader share QueryWrite
 * and its transaction, and commit just when they started that transaction themselves.
 */
#include "documents/tmPricesWHSUnit.h"

#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/kwVariants.h"
#include "documents/tmGetPricesListWHSUnit.h"
#include "grids/kwDBGrid.h"
#include "platform/dataset/DataSet.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/ComboEdit.h"
#include "platform/widgets/Dialogs.h"
#include "refbooks/CodedBooksUnit.h"
#include "refbooks/kwRefComboEditUnit.h"
#include "refbooks/kwRefText.h"
#include "refbooks/tmGroupOrgUnit.h"
#include "refbooks/tmSubscriberUnit.h"
#include "refbooks/tmTovarWHSUnit.h"
#include "refbooks/tmValuteUnit.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

using kw::Variant;
using kw::refbooks::text;

namespace {

// A text as an SQL string literal.
QString priceSqlLiteral(const QString &value)
{
    // Doubling each quote keeps it inside the literal: O'Neil becomes 'O''Neil'.
    QString t = value;
    t.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + t + QLatin1Char('\'');
}

// Returns both buttons through the reference parameters, so that each editor can keep them in its
// own BtnOk and BtnCancel.
void priceAddButtons(QDialog *form, QVBoxLayout *root, QPushButton *&ok, QPushButton *&cancel)
{
    auto *box = new QDialogButtonBox(form);
    ok = box->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("BtnOk"));
    ok->setDefault(true);
    cancel = box->addButton(text(u"Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("BtnCancel"));
    // The clicks end the dialog directly with mrOk or mrCancel; the button box's accepted and
    // rejected signals stay unconnected, so connecting them as well would finish the dialog twice.
    QObject::connect(ok, &QPushButton::clicked, form, [form] { form->done(mrOk); });
    QObject::connect(cancel, &QPushButton::clicked, form, [form] { form->done(mrCancel); });
    root->addWidget(box);
}

// A decimal edit that takes a comma or a point as the separator, shows a
// comma, and with TrimZeros drops the trailing zeros of the fraction.
class TPriceDecimalEdit : public QDoubleSpinBox
{
public:
    TPriceDecimalEdit(QWidget *parent, bool trimZeros)
        : QDoubleSpinBox(parent), FTrimZeros(trimZeros)
    {
    }

    QString textFromValue(double value) const override
    {
        // QString::number writes a point whatever the locale, so the trimming below can look for a
        // point and the comma is put in last.
        QString t = QString::number(value, 'f', decimals());
        // The test for a point protects whole numbers: without it, 100 shown with no decimals
        // would shrink to 1. With five decimals, 12.50000 becomes 12,5 and 3.00000 becomes 3.
        if (FTrimZeros && t.contains(QLatin1Char('.'))) {
            while (t.endsWith(QLatin1Char('0')))
                t.chop(1);
            if (t.endsWith(QLatin1Char('.')))
                t.chop(1);
        }
        return t.replace(QLatin1Char('.'), QLatin1Char(','));
    }
    double valueFromText(const QString &text) const override
    {
        // Normalises the text the same way as validate does, so whatever was accepted there is
        // read as the same number here. Text that is not a number gives 0.
        QString t = text.trimmed();
        t.replace(QLatin1Char(','), QLatin1Char('.'));
        t.remove(QLatin1Char(' '));
        return t.toDouble();
    }
    QValidator::State validate(QString &input, int &) const override
    {
        // Works on a copy, so the user's own separator and spaces stay in the field while typing.
        QString t = input.trimmed();
        t.replace(QLatin1Char(','), QLatin1Char('.'));
        t.remove(QLatin1Char(' '));
        // Beginnings of a number have to be Intermediate, because Invalid would block the
        // keystroke and the number could not be typed at all.
        if (t.isEmpty() || t == QLatin1String("-") || t == QLatin1String("."))
            return QValidator::Intermediate;
        const int dot = int(t.indexOf(QLatin1Char('.')));
        // Refuses too many fraction digits or a second separator. With two decimals, 1,23 passes,
        // but 1,234 leaves 5 - 1 - 1 = 3 digits after the point and is refused.
        if (dot >= 0 && (t.size() - dot - 1 > decimals() || t.indexOf(QLatin1Char('.'), dot + 1) >= 0))
            return QValidator::Invalid;
        bool ok = false;
        const double v = t.toDouble(&ok);
        if (!ok || (t.startsWith(QLatin1Char('-')) && minimum() >= 0))
            return QValidator::Invalid;
        // More digits cannot bring a number back under the maximum, so this is refused at once.
        // Too small a value is just Intermediate: with the minimum 0.00001, a typed 0 may still
        // grow into 0,5.
        if (v > maximum())
            return QValidator::Invalid;
        return v < minimum() ? QValidator::Intermediate : QValidator::Acceptable;
    }

private:
    bool FTrimZeros;
};

QDoubleSpinBox *priceDecimalEdit(QWidget *parent, const char *name, int decimals, double minimum)
{
    // Fields with two decimals keep both digits, as in 5,00; finer ones, such as the rate with
    // five, drop their trailing zeros.
    auto *e = new TPriceDecimalEdit(parent, decimals > 2);
    e->setObjectName(QString::fromLatin1(name));
    // Must come before setRange, because QDoubleSpinBox rounds the bounds to the current number of
    // decimals: with the default two, a minimum of 0.00001 would turn into 0.
    e->setDecimals(decimals);
    e->setRange(minimum, 999999999999.0);
    e->setButtonSymbols(QAbstractSpinBox::NoButtons);
    return e;
}

// Rounded to the nearest integer as the element's values round (halves to even).
int priceRoundedInt(double v)
{
    // NaN and infinity have no int value, and casting them would be undefined behaviour.
    if (!std::isfinite(v))
        return 0;
    // In the default rounding mode 2.5 gives 2 and 3.5 gives 4.
    const double r = std::nearbyint(v);
    // A value outside the int range gives 0; it is not clamped to the nearest limit.
    if (r > std::numeric_limits<int>::max() || r < std::numeric_limits<int>::min())
        return 0;
    return int(r);
}

}  // namespace

// --- the element -----------------------------------------------------------------------------

TspravElementPriceWHS::TspravElementPriceWHS(QObject *Owner)
    : TkwRefElement(Owner)
{
    AllowDelete = true;
}

// Name_FULL is chosen by priority: the client's name, else the group's name in brackets, else the
// general text with the header's code, so a general list with ID 17 reads "< Общий > (код 17)".
// The joins are left joins because a general list has neither client nor group and must still
// appear.
QString TspravElementPriceWHS::SQLText() const
{
    // Appended twice below: the first closes the inner case (group or general), the second the
    // outer one (client or not).
    const QString caseEnd = QStringLiteral("   end");
    return QStringLiteral("   select a.*  ,   cast(   case when a.id_client  is not null   then b.Name   else   case "
                          "when a.id_prices_groups is not null   then ") +
           priceSqlLiteral(QStringLiteral("[")) + QStringLiteral("||c.name||") + priceSqlLiteral(QStringLiteral("]")) +
           // General lists all bear one name: their code tells them apart.
           QStringLiteral("   else ") + priceSqlLiteral(text(u"< Общий > (код ")) + QStringLiteral("||a.id||") +
           priceSqlLiteral(QStringLiteral(")")) + caseEnd + caseEnd +
           QStringLiteral("   as varchar(200)) as Name_FULL  ,") + QStringLiteral("   b.name as name_client ,") +
           QStringLiteral("   c.name as name_prices_groups ,") + QStringLiteral("   cast(case a.can_use when 1 then ") +
           priceSqlLiteral(text(u"Ок!")) + QStringLiteral(" else ") + priceSqlLiteral(text(u"В обработке")) +
           QStringLiteral(" end as varchar(20)) as Can_Use_Name  ,") +
           QStringLiteral("   (select count(*) from PRICES where id_prices_header = a.id) as count_detail") +
           QStringLiteral("   from PRICES_HEADER a") + QStringLiteral("   left join subscriber b on a.id_client = b.id") +
           QStringLiteral("   left join prices_groups c on a.id_prices_groups = c.id");
}

// The price caps and markups are computed here from the producer's price. With price_first 100,
// nds 10, maxprocent 20 and price 143: maxprice_first is 100 * 1.1 * 1.2 = 132.00, procent_first
// is (143 / 110 - 1) * 100 = 30, maxprice_rosn_first is 100 * 1.1 * 1.5 = 165.00, and
// maxprice_ostat_first is 165 - 143 = 22. A price_first of 0 or null gives procent_first 0, which
// avoids a division by zero. The inner join drops rows that have no header.
QString TspravElementPriceWHS::SQLTextDetail() const
{
    // The header's client is a subscriber: its name comes from SUBSCRIBER, as
    // in the headers' statement.
    return QStringLiteral(
               " select a.*  ,trunc(a.price_first * (1+ a.nds/100.000) * (1+ coalesce(b.maxprocent,0) /100.000),2) "
               "as maxprice_first ,trunc(a.price_first * (1+ a.nds/100.000) * (1+ case b.maxprocent when 0 then 0 "
               "else b.maxprocent+30 end /100.000),2) as maxprice_rosn_first ,round(case when "
               "coalesce(a.price_first,0)=0 then 0 else  (a.price / (a.price_first * ( 1+coalesce(a.nds,0)/100.000)) "
               "-1 ) * 100 end ,2) as procent_first ,b.name as name_GOODS ,b.form as form_GOODS ,b.code as code_GOODS "
               ",b.maxprocent as maxprocent_GOODS ,cast(case b.maxprocent when 0 then 0 else b.maxprocent + 30 end as "
               "smallint) as maxprocent_rosn_GOODS , round(maxvalue(0,                case when "
               "coalesce(b.maxprocent,0) = 0 or coalesce(a.price_first,0)=0                then 0                "
               "else  b.maxprocent +                     30                     -round(case when "
               "coalesce(a.price_first,0)=0                                 then 0                                 "
               "else (a.price / (a.price_first  * ( 1+coalesce(a.nds,0)/100.000)) -1 ) * 100 end,2)                "
               "end ),2)  as maxprocent_ostat_GOODS  ,maxvalue(0,trunc(a.price_first * (1+ "
               "coalesce(a.nds,0)/100.000) * (1+ case b.maxprocent when 0 then 0 else b.maxprocent+30 end "
               "/100.000),2)-a.price) as maxprice_ostat_first ,c.name as name_producer ,c.code as code_producer "
               ",cc.name as name_country ,cc.code as code_country ,(select name from SUBSCRIBER where id = "
               "d.id_client ) as name_client ,(select name from prices_groups where id = d.id_prices_groups ) as "
               "name_group ,(select amount from prices_amount where id = a.id) as amount , price * ex_rate as "
               "price_rub  ,(select name  from valuta where id = a.id_valuta) as name_valuta , min_amount  from ") +
           TableNameDetail() + QStringLiteral(" a") + QStringLiteral(" inner join ") + TableName() +
           QStringLiteral(" d on a.id_prices_header = d.id") + QStringLiteral(" left join GOODS b on a.id_GOODS = b.id") +
           QStringLiteral(" left join producer c on a.id_producer = c.id") +
           QStringLiteral(" left join country cc on c.id_country = cc.id") +
           QStringLiteral(" where  @@id_master%1=1@");
}

// OnGetValues and OnSetValues cast the dialog to this class with static_cast, which checks nothing
// at run time, so the class returned here and those casts must change together. The same holds for
// GetEditFormClassDetail and the two detail methods.
TkwFormClass TspravElementPriceWHS::GetEditFormClass() const { return kwFormClass<TEditPriceHeaderWHSForm>(); }

TkwFormClass TspravElementPriceWHS::GetEditFormClassDetail() const { return kwFormClass<TEditPriceWHSForm>(); }

TkwFormClass TspravElementPriceWHS::GetSelectFormClass() const { return kwFormClass<TtmGetPricesListWHSForm>(); }

// OnSetValues throws this text when the header being edited no longer exists.
QString PriceHeaderGoneText()
{
    return text(u"Прайс-лист не найден: его удалили с другого рабочего места. Список обновлен.");
}

// Deletes the rows first and then the header, in one transaction, so that a failure cannot leave a
// header stripped of its rows. An empty ID returns at once and leaves the last operation kind as
// it was.
void TspravElementPriceWHS::DeleteWithRows(const QString &HeaderID)
{
    const QString id = NormalizeRefID(HeaderID);
    if (id.isEmpty())
        return;
    // Reset before the work, so that after a failure the kind of an earlier operation is not taken
    // for the result of this one; lokDelete is set once both statements have gone through.
    SetLastOperationKind(lokUnknown);
    kw::fb::Transaction *tr = QueryWrite->transaction();
    // True when this call started the transaction. If the caller had already started it, the
    // commit is left to the caller.
    const bool opener = tr->startIfInactive();
    try {
        const QStringList statements = {
            QStringLiteral("delete from ") + TableNameDetail() + QStringLiteral(" where ID_PRICES_HEADER = :p_ID"),
            QStringLiteral("delete from ") + TableName() + QStringLiteral(" where ID = :p_ID")};
        for (const QString &sql : statements) {
            QueryWrite->close();
            QueryWrite->setSQL(sql);
            QueryWrite->setParam(QStringLiteral("p_ID"), Variant(id));
            QueryWrite->execQuery();
        }
        QueryWrite->close();
        if (opener)
            tr->commit();
    } catch (...) {
        QueryWrite->close();
        // The rollback does not depend on opener: a failure also undoes what the caller did
        // earlier in the same transaction.
        if (tr->active()) {
            // An error in the rollback is swallowed so that the throw below passes on the original
            // one.
            try {
                tr->rollback();
            } catch (...) {
            }
        }
        // Rethrows the exception that ended the deletion, so the caller learns that nothing was
        // deleted.
        throw;
    }
    SetLastOperationKind(lokDelete);
}

void TspravElementPriceWHS::OnGetValues(QDialog *Form)
{
    auto *f = static_cast<TEditPriceHeaderWHSForm *>(Form);
    // The radio buttons are not set here. They start at "Для всех" in the editor's constructor and
    // follow the two elements through their OnSetID handlers.
    f->AgentElement->SetID(AsString(QStringLiteral("id_client")));
    f->GroupElement->SetID(AsString(QStringLiteral("id_prices_groups")));
    f->CheckCanUse->setChecked(AsInteger(QStringLiteral("can_use")) != 0);
    const double discount = AsDouble(QStringLiteral("discount"));
    f->EditDiscount->setValue(discount);
    // With a zero discount the stored rounding is not shown, and the list stays at its current
    // item.
    if (discount != 0)
        f->ComboRounding->setCurrentIndex(AsInteger(QStringLiteral("rounding")));
    // Set explicitly because valueChanged is not emitted when the value equals the one already in
    // the field. It asks the field and not the stored number, since the field rounds to two
    // decimals: 0.004 counts as 0 here.
    f->ComboRounding->setEnabled(f->EditDiscount->value() != 0);
    f->LabelRounding->setEnabled(f->EditDiscount->value() != 0);
    f->EditCode->setText(AsString(QStringLiteral("CODE")));
    // A length of 0 is skipped, because setMaxLength(0) would keep the user from typing anything.
    if (DM && DM->DB && DM->DB->connected())
        if (const int n = DM->GetField(TableName(), QStringLiteral("CODE")).CharacterLength)
            f->EditCode->setMaxLength(n);
    f->SetParentValue(AsInteger(QStringLiteral("id_parent_org")));
}

// Whom the list is for is taken from the two elements' IDs, not from the radio buttons. SQLText
// tells the kinds of list apart by whether these columns are null, hence AsVarNull_String and not
// a plain string.
void TspravElementPriceWHS::SetHeaderAddressValues(QDialog *Form)
{
    auto *f = static_cast<TEditPriceHeaderWHSForm *>(Form);
    SetValue(QStringLiteral("id_client"), AsVarNull_String(f->AgentElement->ID()));
    SetValue(QStringLiteral("id_prices_groups"), AsVarNull_String(f->GroupElement->ID()));
    SetValue(QStringLiteral("Can_use"), Variant(f->CheckCanUse->isChecked() ? 1 : 0));
}

void TspravElementPriceWHS::OnSetValues(QDialog *Form)
{
    auto *f = static_cast<TEditPriceHeaderWHSForm *>(Form);
    const double discount = f->EditDiscount->value();
    // Only a stored header (the values are the current row's) is replaced; an
    // insert clears the value ID first.
    const QString storedID = AsString(QStringLiteral("ID"));
    // Both IDs must be present and equal; otherwise the values do not belong to the current
    // record, and the save counts as that of a new header.
    const bool stored = !ID().isEmpty() && !storedID.isEmpty() && SameRefID(storedID, ID());
    // A header deleted on another workstation while the editor was open is
    // not brought back by saving it.
    if (stored && !IsValidID(ID()))
        throw kw::Exception(PriceHeaderGoneText());
    // Has to be worked out before SetValue below overwrites the old discount. A stored 5 against
    // an entered 7 replaces the header; an unchanged discount, or a stored null, does not.
    const bool replace =
        stored && !IsNull(QStringLiteral("discount")) && AsDouble(QStringLiteral("discount")) != discount;
    SetHeaderAddressValues(Form);
    SetValue(QStringLiteral("discount"), Variant(discount));
    SetValue(QStringLiteral("id_parent_org"), AsVarNull_Integer(f->ParentValue()));
    SetValue(QStringLiteral("CODE"), AsVarNull_String(f->EditCode->text()));
    // A zero discount leaves the rounding value untouched. qMax turns the index -1, meaning
    // nothing selected, into 0.
    if (discount != 0)
        SetValue(QStringLiteral("rounding"), Variant(qMax(0, f->ComboRounding->currentIndex())));
    // Must come last, since ReplaceHeader inserts the values that have been set above.
    if (replace)
        ReplaceHeader(Form);
}

// Deletes the stored header and inserts the element's current values as a new one, both in one
// transaction, so that a failed insert also brings the old header back. The database supplies the
// new ID. No statement here touches the detail table.
void TspravElementPriceWHS::ReplaceHeader(QDialog *Form)
{
    Q_UNUSED(Form);
    const QString oldID = ID();
    const QStringList columns = TableColumns(TableName());
    QStringList names;
    // Values may also hold joined and computed fields from SQLText, such as Name_FULL, which
    // cannot be inserted, so the names are limited to the table's own columns. ID and SID are left
    // out so that the old record's identity is not copied. The comparison is case-sensitive.
    for (const TVarField &v : Values())
        if (columns.contains(v.Name) && v.Name != QLatin1String("ID") && v.Name != QLatin1String("SID"))
            names << v.Name;
    QStringList placeholders;
    // Each parameter is named after its column, which lets the loop below bind the values by the
    // same names.
    for (const QString &n : names)
        placeholders << QLatin1Char(':') + n;
    kw::fb::Transaction *tr = QueryWrite->transaction();
    const bool opener = tr->startIfInactive();
    QString newID;
    try {
        QueryWrite->close();
        QueryWrite->setSQL(QStringLiteral("delete from ") + TableName() + QStringLiteral(" where ID = :p_ID"));
        QueryWrite->setParam(QStringLiteral("p_ID"), Variant(oldID));
        QueryWrite->execQuery();
        QueryWrite->close();
        QueryWrite->setSQL(QStringLiteral("insert into ") + TableName() + QStringLiteral(" (") +
                           names.join(QLatin1Char(',')) + QStringLiteral(") values (") +
                           placeholders.join(QLatin1Char(',')) + QStringLiteral(") returning id"));
        for (const QString &n : names) {
            const Variant v = GetValue(n);
            QueryWrite->setParam(n, v.isNull() ? Variant::null() : v);
        }
        QueryWrite->execQuery();
        // The returned ID has to be read before the query is closed.
        newID = ::AsString(QueryWrite->value(0));
        QueryWrite->close();
        if (opener)
            tr->commit();
    } catch (...) {
        QueryWrite->close();
        // As in DeleteWithRows, the rollback also covers a transaction that the caller started,
        // and its own error does not hide the original one.
        if (tr->active()) {
            try {
                tr->rollback();
            } catch (...) {
            }
        }
        throw;
    }
    // Reached once the statements have succeeded, so a failure leaves the element on the old ID.
    // Without SetID it would go on pointing at the deleted record.
    SetLastOperationKind(lokInsert);
    SetID(newID);
}

void TspravElementPriceWHS::OnGetValuesDetail(QDialog *Form)
{
    auto *f = static_cast<TEditPriceWHSForm *>(Form);
    // The goods must be set before the producer: the editor's GoodsChosen handler may fill in the
    // goods' own producer, and the next line then puts back the one stored in the row.
    f->GoodsElement->SetID(DetailAsString(QStringLiteral("id_GOODS")));
    f->ProducerElement->SetID(DetailAsString(QStringLiteral("ID_producer")));
    f->ValutaElement->SetID(DetailAsString(QStringLiteral("id_valuta")));
    f->EditPrice->setValue(DetailAsDouble(QStringLiteral("price")));
    f->EditPriceRtl->setValue(DetailAsDouble(QStringLiteral("price_rtl")));
    f->EditPriceFirst->setValue(DetailAsDouble(QStringLiteral("price_first")));
    // The rate goes in as text because the box is editable, so a rate missing from its list is
    // shown too.
    f->ComboNDS->setEditText(QString::number(priceRoundedInt(DetailAsDouble(QStringLiteral("NDS")))));
    f->EditCode->setText(DetailAsString(QStringLiteral("code")));
    const double rate = DetailAsDouble(QStringLiteral("ex_rate"));
    // A rate of 0 becomes 1; the field's minimum would otherwise pull it up to 0.00001, and
    // price_rub, which is price * ex_rate, would come out close to zero.
    f->EditExRate->setValue(rate != 0 ? rate : 1.0);
    // An amount of 0 appears as the field's minimum, 0.00001; OnSetValuesDetail truncates it back
    // to 0.
    f->EditMinAmount->setValue(priceRoundedInt(DetailAsDouble(QStringLiteral("min_amount"))));
}

// Runs its checks before the first SetValueDetail, so a refused save leaves the row's values
// unchanged. The header and the goods are required, the producer is optional.
void TspravElementPriceWHS::OnSetValuesDetail(QDialog *Form)
{
    auto *f = static_cast<TEditPriceWHSForm *>(Form);
    if (ID().isEmpty())
        throw kw::Exception(text(u"Сохранить не получится, поскольку нет ссылки на шапку прайс-листа"));
    if (f->GoodsElement->ID().isEmpty())
        throw kw::Exception(text(u"Не указан товар"));
    // The book rows may have gone since they were picked (another workstation).
    if (!f->GoodsElement->IsValidID(f->GoodsElement->ID()))
        throw kw::Exception(text(u"Товар не найден в справочнике товаров: выберите его заново"));
    // An empty producer passes; one that was picked must still exist in its book.
    if (!f->ProducerElement->ID().isEmpty() && !f->ProducerElement->IsValidID(f->ProducerElement->ID()))
        throw kw::Exception(text(u"Производитель не найден в справочнике производителей: выберите его заново"));
    SetValueDetail(QStringLiteral("ID_PRICES_HEADER"), Variant(ID()));
    SetValueDetail(QStringLiteral("id_GOODS"), Variant(f->GoodsElement->ID()));
    SetValueDetail(QStringLiteral("ID_PRODUCER"), AsVarNull_String(f->ProducerElement->ID()));
    SetValueDetail(QStringLiteral("PRICE"), Variant(f->EditPrice->value()));
    SetValueDetail(QStringLiteral("PRICE_RTL"), Variant(f->EditPriceRtl->value()));
    SetValueDetail(QStringLiteral("PRICE_FIRST"), Variant(f->EditPriceFirst->value()));
    bool ok = false;
    // Whole numbers are taken; an empty box or a text such as 10,5 fails to parse and is saved as
    // 0.
    const int nds = f->ComboNDS->currentText().trimmed().toInt(&ok);
    SetValueDetail(QStringLiteral("NDS"), Variant(ok ? nds : 0));
    SetValueDetail(QStringLiteral("code"), AsVarNull_String(f->EditCode->text()));
    SetValueDetail(QStringLiteral("ex_rate"), Variant(f->EditExRate->value()));
    SetValueDetail(QStringLiteral("id_valuta"), AsVarNull_String(f->ValutaElement->ID()));
    // The fraction is cut off, not rounded: 12,7 is saved as 12, and the minimum 0.00001 turns
    // into 0.
    SetValueDetail(QStringLiteral("min_amount"), AsVarNull_Integer(int(std::trunc(f->EditMinAmount->value()))));
}

namespace {

// A field missing from the data set counts as zero, the same as a null, so a query without that
// column does not raise an error here.
bool priceZero(TDataSet *ds, const char *name)
{
    TField *f = ds->FindField(QString::fromLatin1(name));
    return !f || f->IsNull() || f->AsFloat() == 0;
}

// Looks for a value of any kind: 0 counts as present, while null and a missing field do not.
bool priceHas(TDataSet *ds, const char *name)
{
    TField *f = ds->FindField(QString::fromLatin1(name));
    return f && !f->IsNull();
}

}  // namespace

// The first match decides the colour: not ready, then for one client, then for a group. So an
// unfinished list for a client gets ColorNotUse, and a ready general list keeps the font it came
// with.
void PriceHeaderFont(TDataSet *Headers, TkwFont &AFont)
{
    if (!Headers || !Headers->Active() || Headers->IsEmpty() || !AppIniFile())
        return;
    if (priceZero(Headers, "can_use"))
        AFont.Color = AppIniFile()->ColorNotUse();
    else if (priceHas(Headers, "id_client"))
        AFont.Color = AppIniFile()->ColorPriceOneClient();
    else if (priceHas(Headers, "id_prices_groups"))
        AFont.Color = AppIniFile()->ColorPriceGroup();
}

// Marks a row whose price is above the cap maxprice_first from SQLTextDetail. With a cap of
// 132.00, a price of 140 is marked and one of exactly 132 is not.
void PriceRowFont(TDataSet *Rows, TkwFont &AFont)
{
    if (!Rows || !Rows->Active() || Rows->IsEmpty() || !AppIniFile())
        return;
    TField *cap = Rows->FindField(QStringLiteral("maxprice_first"));
    TField *price = Rows->FindField(QStringLiteral("price"));
    // A cap of 0 means that there is nothing to compare with: it comes out when price_first is 0,
    // and without this test every such row with a positive price would be marked.
    if (!cap || !price || cap->IsNull() || price->IsNull() || cap->AsFloat() == 0)
        return;
    if (price->AsFloat() > cap->AsFloat()) {
        AFont.Color = AppIniFile()->ColorMaxPercent();
        AFont.setBold(true);
    }
}

namespace {

// One grid column: the data set field, the caption as UTF-16 text that goes through text(), and
// the width.
struct PriceColumn
{
    const char *field;
    const char16_t *title;
    int width;
};

void addPriceColumns(TkwDBGrid *grid, std::initializer_list<PriceColumn> columns)
{
    for (const PriceColumn &c : columns) {
        TkwColumn *col = grid->Columns().Add();
        col->FieldName = QString::fromLatin1(c.field);
        col->Title.Caption = text(c.title);
        col->Width = c.width;
    }
}

}  // namespace

// NAME_FULL, CAN_USE_NAME and COUNT_DETAIL exist just as aliases in SQLText, so renaming one there
// requires the same change here.
void AddPriceHeaderColumns(TkwDBGrid *Grid)
{
    addPriceColumns(Grid, {{"NAME_FULL", u"Прайс-лист", 220},
                           {"CAN_USE_NAME", u"Готовность", 90},
                           {"COUNT_DETAIL", u"Строк", 60},
                           {"DISCOUNT", u"Скидка/надбавка", 110},
                           {"CODE", u"Код прайса", 90},
                           {"ID_PARENT_ORG", u"Parent-прайс", 90},
                           {"ID", u"Код", 60}});
}

// Many of these fields are aliases from SQLTextDetail and must keep the names given there.
// MAXPROCENT_GOODS is the goods' own maxprocent, without the 30 points that maxprocent_rosn_GOODS
// adds.
void AddPriceRowColumns(TkwDBGrid *Grid)
{
    addPriceColumns(Grid, {{"NAME_GOODS", u"Товар", 220},
                           {"FORM_GOODS", u"Форма выпуска", 120},
                           {"NAME_PRODUCER", u"Производитель", 140},
                           {"NAME_COUNTRY", u"Страна", 90},
                           {"PRICE", u"Цена", 80},
                           {"PRICE_FIRST", u"Цена производителя", 90},
                           {"PRICE_RTL", u"Цена реком. розницы", 90},
                           {"NDS", u"НДС", 45},
                           {"MAXPRICE_FIRST", u"Предельная цена", 90},
                           {"PROCENT_FIRST", u"Наценка, %", 70},
                           {"MAXPROCENT_GOODS", u"Макс. наценка", 70},
                           {"CODE", u"Код/артикул", 90},
                           {"NAME_VALUTA", u"Валюта", 70},
                           {"EX_RATE", u"Курс", 70},
                           {"PRICE_RUB", u"Цена в рублях", 80},
                           {"MIN_AMOUNT", u"Норма упаковки", 70},
                           {"AMOUNT", u"Остаток", 70},
                           {"NAME_CLIENT", u"Подписчик", 140},
                           {"NAME_GROUP", u"Группа", 120},
                           {"ID", u"Код", 60}});
}

// The position in this list is what OnSetValues saves as the rounding: "- Точно" is 0, "- до 1
// руб." is 4 and the last item is 10. Inserting or moving an item would change the meaning of
// headers already stored, so new ones belong at the end.
QStringList PriceRoundingItems()
{
    return {text(u"- Точно"),        text(u"- до 5 коп."),    text(u"- до 10 коп."), text(u"- до 50 коп."),
            text(u"- до 1 руб."),    text(u"- до 5 руб."),    text(u"- до 10 руб."), text(u"- до 50 руб."),
            text(u"- до 100 руб."), text(u"<50р-10к,<100р-50к,>100р-1р"),
            text(u"<10р-5к,<50р-10к,<100р-50к,>100р-1р")};
}

// --- the header editor -----------------------------------------------------------------------

TEditPriceHeaderWHSForm::TEditPriceHeaderWHSForm(QObject *Owner)
    : QDialog(OwnerWindow(Owner))
{
    setObjectName(QStringLiteral("EditPriceHeaderWHSForm"));
    setWindowTitle(text(u"Прайс-лист"));
    auto *root = new QVBoxLayout(this);
    auto *grid = new QGridLayout;
    RadioAll = new QRadioButton(text(u"Для всех"), this);
    RadioAll->setObjectName(QStringLiteral("RadioAll"));
    RadioAll->setChecked(true);
    RadioOne = new QRadioButton(text(u"Для одной организации"), this);
    RadioOne->setObjectName(QStringLiteral("RadioOne"));
    RadioGroup = new QRadioButton(text(u"Для группы организаций"), this);
    RadioGroup->setObjectName(QStringLiteral("RadioGroup"));
    auto *radios = new QButtonGroup(this);
    radios->addButton(RadioAll);
    radios->addButton(RadioOne);
    radios->addButton(RadioGroup);
    EditAgent = new TComboEdit(this);
    EditAgent->setObjectName(QStringLiteral("EditAgent"));
    EditAgent->SetDirectInput(false);
    EditGroup = new TComboEdit(this);
    EditGroup->setObjectName(QStringLiteral("EditGroup"));
    EditGroup->SetDirectInput(false);
    grid->addWidget(RadioAll, 0, 0, 1, 2);
    grid->addWidget(RadioOne, 1, 0);
    grid->addWidget(EditAgent, 1, 1);
    grid->addWidget(RadioGroup, 2, 0);
    grid->addWidget(EditGroup, 2, 1);

    EditDiscount = new TPriceDecimalEdit(this, false);
    EditDiscount->setObjectName(QStringLiteral("EditDiscount"));
    // The range goes below zero because one signed number serves for both a discount and a
    // surcharge.
    EditDiscount->setRange(-100000.0, 100000.0);
    EditDiscount->setDecimals(2);
    grid->addWidget(new QLabel(text(u"Скидка/надбавка относи-\nтельно общего прайса:"), this), 3, 0);
    grid->addWidget(EditDiscount, 3, 1);
    LabelRounding = new QLabel(text(u"Округлять:"), this);
    LabelRounding->setObjectName(QStringLiteral("LabelRounding"));
    ComboRounding = new QComboBox(this);
    ComboRounding->setObjectName(QStringLiteral("ComboRounding"));
    ComboRounding->addItems(PriceRoundingItems());
    grid->addWidget(LabelRounding, 4, 0);
    grid->addWidget(ComboRounding, 4, 1);
    EditParent = new QLineEdit(this);
    EditParent->setObjectName(QStringLiteral("EditParent"));
    EditParent->setValidator(new QIntValidator(EditParent));
    grid->addWidget(new QLabel(text(u"Parent-прайс:"), this), 5, 0);
    grid->addWidget(EditParent, 5, 1);
    EditCode = new QLineEdit(this);
    EditCode->setObjectName(QStringLiteral("EditCode"));
    grid->addWidget(new QLabel(text(u"Код прайса:"), this), 6, 0);
    grid->addWidget(EditCode, 6, 1);
    CheckCanUse = new QCheckBox(text(u"Прайс готов к распространению"), this);
    CheckCanUse->setObjectName(QStringLiteral("CheckCanUse"));
    grid->addWidget(CheckCanUse, 7, 0, 1, 2);
    root->addLayout(grid);
    priceAddButtons(this, root, BtnOk, BtnCancel);

    AgentElement = BindElementToComboEdit<TSpravElementSubscriberCl>(EditAgent);
    AgentElement->ShowSubscribers = ssALL;
    AgentElement->ShowOnlyActive = false;
    GroupElement = BindElementToComboEdit<TSpravElementGroupOrgWHS>(EditGroup);
    // Choosing a subscriber or a group marks whom the list is for; clicking
    // "Для всех" clears both.
    AgentElement->OnSetID = [this](QObject *) {
        // Without the test for an empty ID, clearing the elements from "Для всех" could tick "Для
        // одной организации" instead.
        if (!AgentElement->ID().isEmpty())
            RadioOne->setChecked(true);
    };
    GroupElement->OnSetID = [this](QObject *) {
        if (!GroupElement->ID().isEmpty())
            RadioGroup->setChecked(true);
    };
    // Uses clicked, which a setChecked call in code does not emit, so the IDs are cleared on the
    // user's click and not when the program changes the buttons.
    connect(RadioAll, &QRadioButton::clicked, this, [this] {
        AgentElement->SetID(QString());
        GroupElement->SetID(QString());
        // Ticked again after both elements were cleared, so that "Для всех" is the final choice
        // whatever their handlers did.
        RadioAll->setChecked(true);
    });
    connect(EditDiscount, &QDoubleSpinBox::valueChanged, this, [this] { DiscountChanged(); });
    // The field starts at 0 and has emitted no signal yet, so this call is what disables the
    // rounding at the start.
    DiscountChanged();
    resize(460, 300);
}

// Rounding can be chosen while the discount is not zero, which matches OnSetValues: it saves the
// rounding in just that case.
void TEditPriceHeaderWHSForm::DiscountChanged()
{
    const bool on = EditDiscount->value() != 0;
    LabelRounding->setEnabled(on);
    ComboRounding->setEnabled(on);
}

// An empty field, or a lone minus that the validator lets through while typing, gives 0, which
// stands for no parent.
int TEditPriceHeaderWHSForm::ParentValue() const
{
    bool ok = false;
    const int v = EditParent->text().trimmed().toInt(&ok);
    return ok ? v : 0;
}

// Shows 0 as an empty field, which ParentValue reads back as 0.
void TEditPriceHeaderWHSForm::SetParentValue(int Value)
{
    EditParent->setText(Value == 0 ? QString() : QString::number(Value));
}

// --- the row editor --------------------------------------------------------------------------

TEditPriceWHSForm::TEditPriceWHSForm(QObject *Owner)
    : QDialog(OwnerWindow(Owner))
{
    setObjectName(QStringLiteral("EditPriceWHSForm"));
    setWindowTitle(text(u"Редактор прайс-листов"));
    auto *root = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    EditGoods = new TComboEdit(this);
    EditGoods->setObjectName(QStringLiteral("EditGoods"));
    EditProducer = new TComboEdit(this);
    EditProducer->setObjectName(QStringLiteral("EditProducer"));
    EditValuta = new TComboEdit(this);
    EditValuta->setObjectName(QStringLiteral("EditValuta"));
    EditPrice = priceDecimalEdit(this, "EditPrice", 2, 0);
    EditPriceFirst = priceDecimalEdit(this, "EditPriceFirst", 2, 0);
    EditPriceRtl = priceDecimalEdit(this, "EditPriceRtl", 2, 0);
    ComboNDS = new QComboBox(this);
    ComboNDS->setObjectName(QStringLiteral("ComboNDS"));
    ComboNDS->setEditable(true);
    // Added before the database is asked, so the box has an entry even without a connection;
    // findText below then skips a second 0 and other repeats.
    ComboNDS->addItem(QStringLiteral("0"));
    if (DM && DM->DB && DM->DB->connected()) {
        QStringList rates;
        DM->FillInStrings(QStringLiteral("select distinct id from enum_nds order by id"), rates, true);
        for (const QString &r : rates)
            if (ComboNDS->findText(r) < 0)
                ComboNDS->addItem(r);
    }
    EditCode = new QLineEdit(this);
    EditCode->setObjectName(QStringLiteral("EditCode"));
    // A fixed limit, unlike the header's code, whose length OnGetValues takes from the table's
    // field.
    EditCode->setMaxLength(20);
    // The positive minimum keeps a rate of 0 from being entered or saved.
    EditExRate = priceDecimalEdit(this, "EditExRate", 5, 0.00001);
    // Needed for a new row: the range has already moved the initial 0 up to 0.00001.
    EditExRate->setValue(1.0);
    EditMinAmount = priceDecimalEdit(this, "EditMinAmount", 5, 0.00001);
    form->addRow(text(u"Наименование товара:"), EditGoods);
    form->addRow(text(u"Производитель:"), EditProducer);
    form->addRow(text(u"Цена"), EditPrice);
    form->addRow(text(u"Цена производителя"), EditPriceFirst);
    form->addRow(text(u"Цена реко-\nменд. розницы"), EditPriceRtl);
    form->addRow(text(u"НДС (%):"), ComboNDS);
    form->addRow(text(u"Код/артикул"), EditCode);
    form->addRow(text(u"Валюта:"), EditValuta);
    form->addRow(text(u"Курс \nвалюты"), EditExRate);
    form->addRow(text(u"Норма\nупаковки"), EditMinAmount);
    root->addLayout(form);
    priceAddButtons(this, root, BtnOk, BtnCancel);

    GoodsElement = BindElementToComboEdit<TSpravElementTovarWHS>(EditGoods);
    // GoodsChosen uses ProducerElement, which is assigned on the next line, so no goods ID may be
    // set between the two.
    GoodsElement->OnSetID = [this](QObject *) { GoodsChosen(); };
    ProducerElement = BindElementToComboEdit<TSpravElementProducerWHS>(EditProducer);
    ValutaElement = BindElementToComboEdit<TSpravElementValute>(EditValuta);
    setTabOrder(ComboNDS, EditCode);
    ComboNDS->setFocus();
    resize(480, 360);
}

// Runs when the goods' ID is set, and replaces a producer picked earlier if the goods have one of
// their own. Empty goods, or goods without a producer, leave the producer field as it is.
void TEditPriceWHSForm::GoodsChosen()
{
    // The goods' own producer is a suggestion: a failure to read it changes nothing.
    try {
        if (GoodsElement->ID().isEmpty())
            return;
        const QString producer = GoodsElement->AsString(QStringLiteral("ID_PRODUCER"));
        if (!producer.isEmpty())
            ProducerElement->SetID(producer);
    } catch (...) {
    }
}
