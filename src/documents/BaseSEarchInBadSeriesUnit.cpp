/*
 * A search window over the list of rejected series. The constructor builds the criteria fields,
 * the result grid and the actions; a search turns the filled criteria into one select statement
 * with named parameters and opens it in Query, which feeds the grid through DS. While the user
 * moves through the rows, QueryAfterScroll passes the current row's identifier to the object in
 * ProxyOwner, so returning to that owner merely brings its window forward. Criteria changed by
 * code go through SetCriteriaQuietly, whose counter keeps the change handlers from starting a
 * search or writing the settings. DM must exist before a statement is built, and ActionFindExecute
 * checks this.
 */
#include "documents/BaseSEarchInBadSeriesUnit.h"

#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/kwCursorUnit.h"
#include "core/kwMessageUnit.h"
#include "documents/BadSeriesUnit.h"
#include "grids/kwDBGrid.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/rtl/DateTime.h"
#include "platform/widgets/Application.h"
#include "platform/widgets/ComboEdit.h"
#include "platform/widgets/NullableDateEdit.h"
#include "refbooks/CodedBooksUnit.h"
#include "refbooks/kwRefComboEditUnit.h"
#include "refbooks/kwRefInterfaceUnit.h"
#include "refbooks/kwRefText.h"
#include "refbooks/tmTovarWHSUnit.h"

#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

using kw::Variant;
using kw::refbooks::text;

namespace {

QLabel *caption(QWidget *parent, const QString &t)
{
    auto *l = new QLabel(t, parent);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

// A picker that was never bound counts as one with nothing chosen, so the filter code needs no
// null check of its own.
QString idOf(TkwRefElement *e) { return e ? e->ID() : QString(); }

}  // namespace

// The order matters here: Query and the grid exist before the handlers that read them are
// connected, and the saved check state is restored last, once its toggled handler is in place and
// can be held back.
TBaseSearchInBadSeriesForm::TBaseSearchInBadSeriesForm(QWidget *Parent)
    : QDialog(Parent)
{
    setObjectName(QStringLiteral("BaseSearchInBadSeriesForm"));
    setWindowTitle(text(u"Поиск в справочнике забракованных серий"));
    setWindowFlag(Qt::Window, true);
    // Closing the window destroys it, so it has to be created on the heap, and a plain pointer to
    // it must not be used after close().
    setAttribute(Qt::WA_DeleteOnClose, true);
    resize(900, 560);

    auto *root = new QVBoxLayout(this);
    auto *criteria = new QGridLayout;
    root->addLayout(criteria);

    EditSeria = new QLineEdit(this);
    EditSeria->setObjectName(QStringLiteral("EditSeria"));
    CheckSeriaEqual = new QCheckBox(text(u"Точное совпадение"), this);
    CheckSeriaEqual->setObjectName(QStringLiteral("CheckSeriaEqual"));
    EditTovar = new TComboEdit(this);
    EditTovar->setObjectName(QStringLiteral("EditTovar"));
    EditProducer = new TComboEdit(this);
    EditProducer->setObjectName(QStringLiteral("EditProducer"));
    LabCountryThis = new QLabel(this);
    LabCountryThis->setObjectName(QStringLiteral("LabCountryThis"));
    EditUpak = new QLineEdit(this);
    EditUpak->setObjectName(QStringLiteral("EditUpak"));
    EditUpak->setToolTip(text(u"Упаковщик"));
    EditParamName = new QLineEdit(this);
    EditParamName->setObjectName(QStringLiteral("EditParamName"));
    EditMinbreakdate = new TNullableDateEdit(this);
    EditMinbreakdate->setObjectName(QStringLiteral("EditMinbreakdate"));
    EditMaxbreakDate = new TNullableDateEdit(this);
    EditMaxbreakDate->setObjectName(QStringLiteral("EditMaxbreakDate"));
    EditLabLetter = new TComboEdit(this);
    EditLabLetter->setObjectName(QStringLiteral("EditLabLetter"));
    EditLabLetterRepeal = new TComboEdit(this);
    EditLabLetterRepeal->setObjectName(QStringLiteral("EditLabLetterRepeal"));

    criteria->addWidget(caption(this, text(u"Серия")), 0, 0);
    criteria->addWidget(EditSeria, 0, 1);
    criteria->addWidget(CheckSeriaEqual, 0, 2);
    criteria->addWidget(caption(this, text(u"Товар")), 1, 0);
    criteria->addWidget(EditTovar, 1, 1, 1, 2);
    // The caption text breaks its lines with CR LF; the CR is removed so that the label gets a
    // plain line feed as its break.
    criteria->addWidget(caption(this, text(u"Произво-\r\nдитель").remove(QLatin1Char('\r'))), 2, 0);
    criteria->addWidget(EditProducer, 2, 1);
    criteria->addWidget(LabCountryThis, 2, 2);
    criteria->addWidget(caption(this, text(u"упаков-\r\nщик").remove(QLatin1Char('\r'))), 3, 0);
    criteria->addWidget(EditUpak, 3, 1, 1, 2);
    criteria->addWidget(caption(this, text(u"Осно-\r\nвание:").remove(QLatin1Char('\r'))), 4, 0);
    criteria->addWidget(EditParamName, 4, 1, 1, 2);
    auto *period = new QHBoxLayout;
    period->addWidget(new QLabel(text(u"с:"), this));
    period->addWidget(EditMinbreakdate);
    period->addWidget(new QLabel(text(u"по:"), this));
    period->addWidget(EditMaxbreakDate);
    period->addStretch(1);
    criteria->addWidget(caption(this, text(u"Период за-\r\nбраковки:").remove(QLatin1Char('\r'))), 0, 3);
    criteria->addLayout(period, 0, 4);
    criteria->addWidget(caption(this, text(u"Письмо:")), 1, 3);
    criteria->addWidget(EditLabLetter, 1, 4);
    criteria->addWidget(caption(this, text(u"Отме-\r\nнено:").remove(QLatin1Char('\r'))), 2, 3);
    criteria->addWidget(EditLabLetterRepeal, 2, 4);

    auto *buttons = new QHBoxLayout;
    LabStatus = new QLabel(this);
    LabStatus->setObjectName(QStringLiteral("LabStatus"));
    buttons->addWidget(LabStatus, 1);
    BtnFind = new QPushButton(text(u"Поиск"), this);
    BtnFind->setObjectName(QStringLiteral("BtnFind"));
    BtnReturn = new QPushButton(text(u"Возврат"), this);
    BtnReturn->setObjectName(QStringLiteral("BtnReturn"));
    BtnExit = new QPushButton(text(u"Выход"), this);
    BtnExit->setObjectName(QStringLiteral("BtnExit"));
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then click
    // one of them. Enter belongs to keyPressEvent here, which chooses between searching and
    // returning.
    for (QPushButton *b : {BtnFind, BtnReturn, BtnExit}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    root->addLayout(buttons);

    // Neither Query nor DS is given to the window as a child; the destructor deletes them. Without
    // DM the dataset gets null handles, which does no harm to the layout because ActionFindExecute
    // stops before opening it.
    Query = new TFbDataSet(DM ? DM->DB : nullptr, DM ? DM->trRead : nullptr);
    Query->Name = QStringLiteral("Query");
    DS = new TDataSource(Query);
    Grid = new TkwDBGrid(this);
    Grid->setObjectName(QStringLiteral("Grid"));
    Grid->ReadOnly = true;
    Grid->setOptions(dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs | dgCancelOnExit |
                     dgTitleClick);
    // The field names have to match the columns of the statement in BuildAndOpen: NAME, SERIA and
    // their like come from a.*, while the LETTER_, CURR_ and TOLMAR_ names are aliases given
    // there. Renaming an alias means changing this table too.
    const std::pair<const char *, const char16_t *> columns[] = {
        {"NAME", u"Наименование"},
        {"SERIA", u"Серия"},
        {"NAME_PRODUCER", u"Производитель"},
        {"NAME_COUNTRY", u"Страна"},
        {"FORM", u"Форма выпуска"},
        {"LETTER_NAME", u"Письмо"},
        {"LETTER_DATE_DOC", u"Дата письма"},
        {"LETTER_ORGAN_TYPE_NAME", u"Орган"},
        {"LETTER_REPEAL_NAME", u"Отменено письмом"},
        {"LETTER_REPEAL_DATE_DOC", u"Дата отмены"},
        {"NAME_UPAK", u"Упаковщик"},
        {"PARAM", u"Причина забраковки"},
        {"PAR_ACTION", u"Действие"},
        {"CURR_GOODS_NAME", u"Товар (свой)"},
        {"CURR_PRODUCER_NAME", u"Производитель (свой)"},
        {"TOLMAR_GOODS_NAME", u"Товар Kavit"},
        {"TOLMAR_PRODUCER_NAME", u"Производитель Kavit"},
    };
    for (const auto &[field, title] : columns) {
        TkwColumn *c = Grid->Columns().Add();
        c->FieldName = QString::fromLatin1(field);
        c->Title.Caption = text(title);
        c->Width = 120;
    }
    Grid->setDataSource(DS);
    root->addWidget(Grid, 1);

    // The action becomes a child of the window and is also added to the window's own action list.
    // The window is the context of the connection, so the handler is dropped together with it.
    auto makeAction = [this](const QString &name, const QString &caption, auto handler) {
        auto *a = new QAction(caption, this);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, handler);
        addAction(a);
        return a;
    };
    ActionFind = makeAction(QStringLiteral("ActionFind"), text(u"Поиск"), [this] { ActionFindExecute(); });
    ActionReturn = makeAction(QStringLiteral("ActionReturn"), text(u"Вернуться"), [this] { ActionReturnExecute(); });
    ActionExit = makeAction(QStringLiteral("ActionExit"), text(u"Выход"), [this] { close(); });
    ActionSelect = makeAction(QStringLiteral("ActionSelect"), text(u"Выбор"), [this] { ActionSelectExecute(); });
    // The buttons trigger the actions instead of calling the methods, so a button and the menu
    // entry for the same command run through one path.
    connect(BtnFind, &QPushButton::clicked, ActionFind, &QAction::trigger);
    connect(BtnReturn, &QPushButton::clicked, ActionReturn, &QAction::trigger);
    connect(BtnExit, &QPushButton::clicked, ActionExit, &QAction::trigger);
    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    PopupMenu->addAction(ActionSelect);
    PopupMenu->addAction(ActionReturn);
    Grid->setPopupMenu(PopupMenu);

    // The hook captures this, so it must be cleared before Query goes; the destructor does that
    // first.
    Query->AfterScroll = [this](TDataSet &) { QueryAfterScroll(); };

    // The pickers; choosing goods re-runs an open search.
    TovarElement = BindElementToComboEdit<TSpravElementTovarWHS>(EditTovar, QString(), [this](QObject *) {
        // Choosing goods repeats a search that is already open but does not start the first one. A
        // change made through SetCriteriaQuietly is ignored.
        if (!FSettingCriteria && Query->Active())
            ActionFindExecute();
    });
    // Choosing a producer refreshes the country label and leaves the found rows as they are until
    // the next search.
    ProducerElement = BindElementToComboEdit<TSpravElementProducerWHS>(EditProducer, QString(),
                                                                        [this](QObject *) { RefreshCountry(); });
    LetterElement = BindElementToComboEdit<TSpravElementLabLetter>(EditLabLetter);
    LetterRepealElement = BindElementToComboEdit<TSpravElementLabLetter>(EditLabLetterRepeal);
    connect(CheckSeriaEqual, &QCheckBox::toggled, this, [this] {
        // Restoring the saved state also fires toggled. Without this check the value just read
        // would be written straight back to the settings.
        if (FSettingCriteria)
            return;
        try {
            AppIniFile()->WriteBool(SettingsSection(), QStringLiteral("CheckSeriaEqual"), CheckSeriaEqual->isChecked());
        } catch (const std::exception &) {
            // Kept for this window only.
        }
        // The check box changes how the series is compared, so rows already shown would no longer
        // match it; an open search is run again.
        if (Query->Active())
            ActionFindExecute();
    });

    // The state: exact match restored, focus on the series.
    try {
        // The default is false, so a first start searches by a part of the series.
        SetCriteriaQuietly([this] {
            CheckSeriaEqual->setChecked(
                AppIniFile()->ReadBool(SettingsSection(), QStringLiteral("CheckSeriaEqual"), false));
        });
    } catch (const std::exception &) {
        // Unreadable settings: exact match stays off.
    }
    EditSeria->setFocus();
}

TBaseSearchInBadSeriesForm::~TBaseSearchInBadSeriesForm()
{
    // An exception leaving a destructor ends the program, hence the catch for every type and not
    // just std::exception.
    try {
        AppIniFile()->WriteBool(SettingsSection(), QStringLiteral("CheckSeriaEqual"), CheckSeriaEqual->isChecked());
    } catch (...) {
        // A settings file that cannot be written keeps the old choice.
    }
    // The order of this teardown is needed: the hook goes first so that closing the data cannot
    // call back into a half-destroyed window, then the grid lets go of DS, then DS is deleted
    // before the Query it refers to. The grid itself is a child widget and is still alive here,
    // since QWidget deletes children later.
    Query->AfterScroll = nullptr;
    Grid->setDataSource(nullptr);
    delete DS;
    delete Query;
}

// The constructor's read, the toggle handler's write and the destructor's write all use this
// section, so a change of the name loses the saved choice.
QString TBaseSearchInBadSeriesForm::SettingsSection() const
{
    // The derived window's class: its constructor has not run yet while the
    // base reads, so the name is fixed here.
    return QStringLiteral("TSearchInBadSeriesClientsForm");
}

// Enter and Escape are handled before QDialog sees them, because its own handling would press a
// default button or reject the dialog. Keys arrive here when the focused child has not consumed
// them; others go on to QDialog.
void TBaseSearchInBadSeriesForm::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        ActionSelectExecute();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        close();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Runs Change with the criteria handlers muted. FSettingCriteria is a counter and not a flag, so
// calls may be nested: it goes 1, 2, 1, 0, and the handlers wake up when the outermost call ends.
void TBaseSearchInBadSeriesForm::SetCriteriaQuietly(const std::function<void()> &Change)
{
    ++FSettingCriteria;
    // The destructor takes the count back even when Change throws, as reading the settings may;
    // otherwise the handlers would stay muted for the life of the window.
    struct Done
    {
        int &n;
        ~Done() { --n; }
    } done{FSettingCriteria};
    Change();
}

// Asks the database for the normalised form, so that the typed series is brought to the same shape
// as the stored serianorm. The routine may exist as a selectable procedure or as a function, and
// the two need different statements. A null or empty answer becomes an empty string. DM is used
// unchecked, so the caller must have made sure of it.
QString TBaseSearchInBadSeriesForm::NormalizeSeries(const QString &Seria)
{
    const bool procedure = DM->IsProcedure(QStringLiteral("get_normalize_series"));
    const Variant v = DM->QueryValue(procedure ? QStringLiteral("select result from get_normalize_series(:name)")
                                               : QStringLiteral("select get_normalize_series(:name) from db_vars"),
                                     TParamValues{Variant(Seria)});
    return v.isEmptyOrNull() ? QString() : v.toString();
}

// Ends quietly without DM, and also after a failed search, whose error BuildAndOpen has already
// shown. With no rows found the owner's identifier stays as it was.
void TBaseSearchInBadSeriesForm::ActionFindExecute()
{
    if (!DM)
        return;
    if (!BuildAndOpen())
        return;
    if (!Query->IsEmpty()) {
        // Focus in the grid also changes what Enter means: ActionSelectExecute now returns to the
        // owner instead of searching again.
        Grid->setFocus();
        // The first row is the current one: the proxy owner follows it too.
        QueryAfterScroll();
    }
}

// Collects the statement and its parameters from the filled criteria, then reopens Query. Returns
// false after showing the error when any step throws, including the helper queries for the series
// and the goods group.
bool TBaseSearchInBadSeriesForm::BuildAndOpen()
{
    TWaitCursor wait;
    Grid->setEnabled(false);
    // Turns the grid on again on every way out, the error return included. It happens before
    // ActionFindExecute goes on, which matters because a disabled widget cannot take the focus.
    struct Enable
    {
        TkwDBGrid *g;
        ~Enable() { g->setEnabled(true); }
    } enable{Grid};
    try {
        // The inner join drops a series without its letter b, while the repealing letter c and the
        // goods, producer and country tables are left joins, so a series lacking them still
        // appears with nulls. If several rows of GOODS_codes or producer_codes point to the same
        // exchange-wide record, the series is repeated for each. The closing 1=1 lets every filter
        // below begin with "and", whichever of them comes first.
        QStringList sql{
            QStringLiteral("select a.*,b.name as letter_name,b.date_doc as letter_date_doc,b.descr as "
                           "letter_descr,b.organ_type as letter_organ_type,(") +
                OrganTypeCaseSQL(QStringLiteral("b.organ_type")) + QStringLiteral(") as letter_organ_type_name") +
                QStringLiteral(",c.name as letter_repeal_name,c.date_doc as letter_repeal_date_doc") +
                QStringLiteral(",(") + OrganTypeCaseSQL(QStringLiteral("c.organ_type")) +
                QStringLiteral(") as letter_repeal_organ_type_name") + QStringLiteral(",t.id as curr_GOODS_id") +
                QStringLiteral(",t.name as curr_GOODS_name") + QStringLiteral(",p.name as curr_producer_name") +
                QStringLiteral(",cou.name as curr_country_name") + QStringLiteral(",tx.name as tolmar_GOODS_name") +
                QStringLiteral(",px.name as tolmar_producer_name") + QStringLiteral(",cx.name as tolmar_country_name") +
                QStringLiteral(" from BADSERIA a inner join lab_letters b on a.id_lab_letters=b.id") +
                QStringLiteral(" left join lab_letters c on a.id_lab_letters_repeal = c.id") +
                QStringLiteral(" left join GOODS_tolmar tx on a.id_GOODS_tolmar = tx.id") +
                QStringLiteral(" left join GOODS_codes tc on tc.ID_GOODS_TOLMAR = tx.id") +
                QStringLiteral(" left join GOODS t on t.ID = tc.id") +
                QStringLiteral(" left join producer_tolmar px on a.id_producer_tolmar = px.id") +
                QStringLiteral(" left join producer_codes pc on pc.id_producer_tolmar = px.id") +
                QStringLiteral(" left join producer p on pc.id = p.id") +
                QStringLiteral(" left join country cou on cou.id = p.id_country") +
                QStringLiteral(" left join country_tolmar cx on px.id_country_tolmar = cx.id") +
                QStringLiteral(" where 1=1 ")};
        // Values are gathered beside the text and bound after the statement is set, so each name
        // here must equal its placeholder without the colon.
        QList<std::pair<QString, Variant>> params;
        // Makes a "contains" pattern: "abc" becomes "%abc%". A % or _ typed by the user keeps its
        // wildcard meaning.
        auto like = [](const QString &typed) -> QString { return QLatin1Char('%') + typed + QLatin1Char('%'); };

        // Rejection period.
        if (EditMinbreakdate->Date().isValid()) {
            // The period is compared with the date of the rejecting letter and includes both ends;
            // a date left unset adds no condition on its side.
            sql << QStringLiteral("and b.date_doc>=:p_min_date_doc");
            params.append({QStringLiteral("p_min_date_doc"),
                           Variant(kw::TDateTime::fromQDate(EditMinbreakdate->Date()))});
        }
        if (EditMaxbreakDate->Date().isValid()) {
            sql << QStringLiteral("and b.date_doc<=:p_max_date_doc");
            params.append({QStringLiteral("p_max_date_doc"),
                           Variant(kw::TDateTime::fromQDate(EditMaxbreakDate->Date()))});
        }
        // Letters.
        if (const QString id = idOf(LetterElement); !id.isEmpty()) {
            sql << QStringLiteral("and a.id_lab_letters=:p_id_lab_letters");
            params.append({QStringLiteral("p_id_lab_letters"), Variant(id.toLongLong())});
        }
        if (const QString id = idOf(LetterRepealElement); !id.isEmpty()) {
            sql << QStringLiteral("and a.id_lab_letters_repeal=:p_id_lab_letters_repeal");
            params.append({QStringLiteral("p_id_lab_letters_repeal"), Variant(id.toLongLong())});
        }
        // Series, compared as the database normalises them.
        if (!EditSeria->text().trimmed().isEmpty()) {
            // The text is normalised before the wildcards are added, so the database routine never
            // sees the % signs. If it returns "12A", the pattern is "%12A%", or plain "12A" with
            // exact match, where like without wildcards works as equality.
            QString norm = NormalizeSeries(EditSeria->text());
            if (!CheckSeriaEqual->isChecked())
                norm = like(norm);
            sql << QStringLiteral("and (      serianorm like  :p_seria)");
            params.append({QStringLiteral("p_seria"), Variant(norm)});
        }
        // Goods: the exchange-wide goods, or every goods of its bad-series group.
        const QString nn = NNThis();
        // Removes the note of an earlier search, so it does not stay beside results for other
        // goods.
        LabStatus->clear();
        if (!nn.isEmpty()) {
            // The text "0" is not the same as empty: goods were chosen but have no counterpart.
            // The note explains the result, and the search still goes on with identifier 0.
            if (nn == QLatin1String("0"))
                LabStatus->setText(text(u"Товар не сопоставлен со справочником Kavit: ничего не найдено"));
            // Goods that share a bad-series group are searched together. With group 7 the filter
            // takes all goods of group 7; with a null or zero group it takes just the chosen
            // identifier.
            const Variant group = DM->QueryValue(
                QStringLiteral("select id_group_bad_series from GOODS_tolmar where id = :id_GOODS"),
                TParamValues{Variant(nn.toLongLong())});
            if (!group.isEmptyOrNull() && group.toInt64() != 0) {
                sql << QStringLiteral("and a.id_GOODS_tolmar in (select id from GOODS_tolmar where "
                                      "id_group_bad_series=:p_group_bad_series)");
                params.append({QStringLiteral("p_group_bad_series"), Variant(group.toInt64())});
            } else {
                sql << QStringLiteral("and a.id_GOODS_tolmar = :id_GOODS");
                params.append({QStringLiteral("id_GOODS"), Variant(nn.toLongLong())});
            }
        } else if (!EditTovar->text().isEmpty()) {
            // Typed text counts when no goods were picked from the book. It may match the name
            // stored in the series itself or the name of the linked goods. The outer brackets keep
            // the "or" from cancelling the filters joined before and after it.
            sql << QStringLiteral(" and (") << QStringLiteral(" upper(a.name) like upper(:p_goods_name)")
                << QStringLiteral(" or (not a.id_GOODS_tolmar is NULL ) and a.id_GOODS_tolmar in (")
                << QStringLiteral("     select id from GOODS_tolmar where upper(name) like upper(:p_goods_name))")
                << QStringLiteral(")");
            // One value serves both places where the placeholder stands in the condition.
            params.append({QStringLiteral("p_goods_name"), Variant(like(EditTovar->text()))});
        }
        // Producer.
        if (const qint64 producer = ProducerThis(); producer != 0) {
            // A producer identifier of 0 means none was chosen, and the typed text is then tried
            // instead.
            sql << QStringLiteral("and a.id_producer_tolmar = :p_id_producer");
            params.append({QStringLiteral("p_id_producer"), Variant(producer)});
        } else if (!EditProducer->text().isEmpty()) {
            // Built like the goods text filter: the name written in the series or the name of the
            // linked producer, in brackets for the same reason.
            sql << QStringLiteral(" and (") << QStringLiteral("upper(a.name_producer) like upper(:p_producer_name)")
                << QStringLiteral("or ((not a.id_producer_tolmar is NULL) and  a.id_producer_tolmar in (select id "
                                  "from producer_tolmar where upper(name) like upper(:p_producer_name)))")
                << QStringLiteral(")");
            params.append({QStringLiteral("p_producer_name"), Variant(like(EditProducer->text()))});
        }
        // Packer and reason.
        if (!EditUpak->text().isEmpty()) {
            // Both sides go through upper, so the letter case of the typed text does not matter.
            sql << QStringLiteral(" and (") << QStringLiteral("upper(name_upak) like upper(:p_upak)")
                << QStringLiteral(")");
            params.append({QStringLiteral("p_upak"), Variant(like(EditUpak->text()))});
        }
        if (!EditParamName->text().isEmpty()) {
            sql << QStringLiteral("and upper(param) like upper(:p_param)");
            params.append({QStringLiteral("p_param"), Variant(like(EditParamName->text()))});
        }
        sql << QStringLiteral("order by a.name");

        Query->Close();
        // The line feed also separates the fragments; several have no space at their ends and
        // would run into each other if joined with nothing.
        Query->setSelectSQL(sql.join(QLatin1Char('\n')));
        for (const auto &[name, value] : params)
            Query->setParam(name, value);
        Query->Open();
    } catch (const std::exception &e) {
        kwMessageError(QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

// Hands the current row to the owner on every move, so no separate confirmation is needed later.
// Does nothing without an owner, an open Query or a row.
void TBaseSearchInBadSeriesForm::QueryAfterScroll()
{
    QObject *owner = ProxyOwner.data();
    if (!owner || !Query->Active() || Query->IsEmpty())
        return;
    // A column that is absent and one that is null both read as an empty string, so callers test
    // one case.
    auto fieldText = [this](const char *name) {
        TField *f = Query->FindField(QString::fromLatin1(name));
        return f && !f->IsNull() ? f->AsString() : QString();
    };
    if (auto *ref = dynamic_cast<IkwRefControlInterface *>(owner)) {
        // The owner's element class decides which identifier fits: a goods picker needs the own
        // goods, a bad-series picker needs the series. Elements of other classes are left alone.
        const QString cls = ref->GetElementClassName();
        if (cls == QLatin1String("TSpravElementTovar") || cls == QLatin1String("TSpravElementTovarWHS")) {
            const QString goods = fieldText("curr_GOODS_id");
            // A row whose goods are not matched to own goods leaves the picker's earlier choice in
            // place instead of clearing it.
            if (!goods.isEmpty())
                ref->SetID(goods);
        } else if (cls == QLatin1String("TSpravElementBadSeries")) {
            ref->SetID(fieldText("id"));
        }
    }
    // This is a separate test and not an else branch: an owner that implements both interfaces is
    // served through both.
    if (auto *doc = dynamic_cast<IDocControlInterface *>(owner))
        doc->SetID(fieldText("id"));
}

// Brings the owner forward; its identifier was already set while scrolling. The owner must be a
// widget and implement one of the two interfaces that QueryAfterScroll serves, otherwise nothing
// happens. The search window stays open.
void TBaseSearchInBadSeriesForm::ActionReturnExecute()
{
    auto *owner = qobject_cast<QWidget *>(ProxyOwner.data());
    if (!owner ||
        (!dynamic_cast<IkwRefControlInterface *>(owner) && !dynamic_cast<IDocControlInterface *>(owner)))
        return;
    owner->show();
    owner->raise();
    owner->activateWindow();
    if (QWidget *main = kw::widgets::mainForm()) {
        main->show();
        // The main window is activated when the owner lives inside it. For an owner in a window of
        // its own this would take the activation away again.
        if (owner->window() == main)
            main->activateWindow();
    }
}

// Enter and the menu's choice share this method: with the focus in a grid that has rows it returns
// to the owner, and in any other state, such as typing in a criterion, it searches.
void TBaseSearchInBadSeriesForm::ActionSelectExecute()
{
    if (Grid->hasFocus() && Query->Active() && !Query->IsEmpty())
        ActionReturnExecute();
    else
        ActionFindExecute();
}

// Follows the chosen producer to its country and shows the country's name. No producer, no country
// or an unknown country leaves the label empty, so the name of an earlier producer does not
// linger.
void TBaseSearchInBadSeriesForm::RefreshCountry()
{
    QString name;
    try {
        if (ProducerElement && !ProducerElement->ID().isEmpty()) {
            const QString country = ProducerElement->AsString(QStringLiteral("ID_COUNTRY"));
            if (!country.isEmpty()) {
                // A temporary element without a parent, used for this one lookup and gone at the
                // end of the block.
                TSpravElementCountryWHS lookup(nullptr);
                lookup.SetID(country);
                if (!lookup.ID().isEmpty())
                    name = lookup.AsString(QStringLiteral("NAME"));
            }
        }
    } catch (const std::exception &) {
        // The country is just a hint beside the picker, so a failed lookup blanks it instead of
        // interrupting the user with a message.
        name.clear();
    }
    LabCountryThis->setText(name);
}
