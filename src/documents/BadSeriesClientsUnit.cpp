/*
 * Shows the rejected series in a list window, filtered by letter group, dates, letters, goods and
 * producer, and counts them for the labels. The filter controls are the shared state:
 * BuildSelectSQL turns them into the list statement, CountBadSeries into four counts, and
 * CommonFilterLines supplies the group and rejection-period conditions to both. Conditions and
 * their values are collected side by side, then bound by name once the statement text is set. The
 * search window keeps a pointer to the list that called it last, which the destructor clears.
 */
#include "documents/BadSeriesClientsUnit.h"

#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/KWCurrencyLabel.h"
#include "core/kwMessageUnit.h"
#include "documents/BadSeriesUnit.h"
#include "documents/DocListsCommon.h"
#include "documents/SearchInBadSeriesClientsUnit.h"
#include "documents/UnitFormDefectHeaderSelect.h"
#include "grids/kwDBGrid.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/rtl/DateTime.h"
#include "platform/widgets/Application.h"
#include "platform/widgets/ComboEdit.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/NullableDateEdit.h"
#include "refbooks/CodedBooksUnit.h"
#include "refbooks/kwRefComboEditUnit.h"
#include "refbooks/kwRefText.h"
#include "refbooks/tmTovarWHSUnit.h"

#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QToolBar>

using kw::Variant;
using kw::refbooks::text;

namespace {

// Callers test the date with isValid first, so an empty date edit adds no condition and never gets
// here.
Variant dateParam(const QDate &d) { return Variant(kw::TDateTime::fromQDate(d)); }

// The not-registered counters: the condition each one adds.
const char *const kNullIdConditions[3] = {
    "(a.id_GOODS_tolmar is null or a.id_Producer_tolmar is null)",
    "(a.id_GOODS_tolmar is null)",
    "(a.id_producer_tolmar is null  and name_producer is not null)",
};

}  // namespace

TBadSeriesForm::TBadSeriesForm(QObject *Owner)
    : TBaseBadSeriesForm(qobject_cast<QWidget *>(Owner))
{
    setObjectName(QStringLiteral("BadSeriesForm"));

    // The letter group picker, only where the database has groups.
    LabBSGroup = new QLabel(text(u"Группа:"), this);
    LabBSGroup->setObjectName(QStringLiteral("LabBSGroup"));
    EditBSGroup = new TComboEdit(this);
    EditBSGroup->setObjectName(QStringLiteral("EditBSGroup"));
    EditBSGroup->setMinimumWidth(160);
    // The picker goes into the row that is the first item of the layout around EditLabLetter, at
    // positions 2 and 3. The cast checks only the kind of that row; the parent's layout and its
    // first item must exist.
    if (auto *top = qobject_cast<QHBoxLayout *>(EditLabLetter->parentWidget()->layout()->itemAt(0)->layout())) {
        top->insertWidget(2, LabBSGroup);
        top->insertWidget(3, EditBSGroup);
    }
    // Asked once and kept: CommonFilterLines reads the same flag, so without groups the hidden
    // picker adds no condition and id_bs_groups is not mentioned in the filters.
    FHasGroups = BSGroupsExist();
    LabBSGroup->setVisible(FHasGroups);
    EditBSGroup->setVisible(FHasGroups);

    EditTovarBox = new TComboEdit(TabCommon);
    EditTovarBox->setObjectName(QStringLiteral("EditTovar"));
    EditTovarGroupBox = new TComboEdit(TabCommon);
    EditTovarGroupBox->setObjectName(QStringLiteral("EditTovarGroup"));
    EditProducerBox = new TComboEdit(TabCommon);
    EditProducerBox->setObjectName(QStringLiteral("EditProducer"));
    CheckOurCodes = new QCheckBox(text(u"Показать наши коды"), TabCommon);
    CheckOurCodes->setObjectName(QStringLiteral("CheckOurCodes"));
    if (auto *g = qobject_cast<QGridLayout *>(TabCommon->layout()))
        g->addWidget(CheckOurCodes, 0, 2);

    // The filters read the picked ID from these elements, not the text in the boxes. The goods
    // group is the exception: BuildSelectSQL also accepts its typed text.
    BSGroupElement = BindElementToComboEdit<TSpravElementBSGroups>(EditBSGroup);
    TovarElement = BindElementToComboEdit<TSpravElementTovarWHS>(EditTovarBox);
    TovarGroupElement = BindElementToComboEdit<TSpravElementTovarGroupWHS>(EditTovarGroupBox);
    ProducerElement = BindElementToComboEdit<TSpravElementProducerWHS>(EditProducerBox);

    ActionAddToReport = new QAction(text(u"Добавить к отчету в Росздравнадзор"), this);
    ActionAddToReport->setObjectName(QStringLiteral("ActionAddToReport"));
    connect(ActionAddToReport, &QAction::triggered, this, [this] { ActionAddToReportExecute(); });
    GridPopup = new QMenu(this);
    GridPopup->setObjectName(QStringLiteral("GridPopup"));
    GridPopup->addAction(ActionAddToReport);
    Grid->setPopupMenu(GridPopup);

    // The statement methods use the check box, the boxes and their elements without a null test,
    // so all of them must exist before the list is opened.
    AfterCreate();
    ActionOpenExecute();
    // A list window of the main window like every other list: in its window area, with a
    // button in the window bar, closed by "Закрыть все окна".
    if (!parentWidget() || parentWidget() == kw::widgets::mainForm())
        kw::docs::MakeChildWindow(this);
}

TBadSeriesForm::~TBadSeriesForm()
{
    // The search window can outlive this list, so its pointer back must not be left dangling. It
    // is cleared only when it still names this list; another list may have taken the search window
    // over in the meantime.
    if (TSearchInBadSeriesClientsForm *f = TSearchInBadSeriesClientsForm::Instance();
        f && f->ProxyOwner.data() == this)
        f->ProxyOwner = nullptr;
}

// --- the statements ---------------------------------------------------------------

QStringList TBadSeriesForm::CommonFilterLines(QList<std::pair<QString, Variant>> &Params) const
{
    // Each line starts with "and" and uses the alias b, so the caller needs a "where" before the
    // lines and lab_letters joined as b. Params gets one value for each placeholder, under the
    // same name.
    QStringList lines;
    if (FHasGroups) {
        bool ok = false;
        // An empty or non-numeric ID leaves ok false, and 0 also counts as no group, so in these
        // cases the rows of every group stay in.
        const qint64 group = BSGroupElement->ID().toLongLong(&ok);
        if (ok && group != 0) {
            // CountBadSeries looks for this exact text to decide on its join; change the two
            // together.
            lines << QStringLiteral("and b.id_bs_groups = :id_bs_groups");
            Params.append({QStringLiteral("id_bs_groups"), Variant(group)});
        }
    }
    // Both ends of the period are inclusive, and either may be left open.
    if (const QDate d = EditMinBreakDate->Date(); d.isValid()) {
        lines << QStringLiteral("and b.date_doc>=:p_min_date_doc");
        Params.append({QStringLiteral("p_min_date_doc"), dateParam(d)});
    }
    if (const QDate d = EditMaxBreakDate->Date(); d.isValid()) {
        lines << QStringLiteral("and b.date_doc<=:p_max_date_doc");
        Params.append({QStringLiteral("p_max_date_doc"), dateParam(d)});
    }
    return lines;
}

void TBadSeriesForm::BuildSelectSQL(TFbDataSet *DataSet)
{
    const bool own = CheckOurCodes->isChecked();
    // Without own codes the same column names are still selected, as typed nulls or zeros, so grid
    // columns and code that look up tc_code or pc_name find their fields in both modes.
    const QString GC =
        own ? QStringLiteral(",t.code as tc_code, trim( coalesce(t.name,'') || ' ' || coalesce(t.form,'')) as "
                             "tc_name, tc.isbad as tc_isbad")
            : QStringLiteral(",cast(null as varchar(10)) as tc_code, cast(null as varchar(10)) as tc_name, "
                             "cast(null as smallint) as tc_isbad");
    const QString PC = own ? QStringLiteral(",p.code as pc_code, p.name as pc_name, pc.isbad as pc_isbad")
                           : QStringLiteral(",cast(null as varchar(10)) as pc_code, cast(null as varchar(10)) as "
                                            "pc_name, cast(0 as smallint) as pc_isbad");
    const QString CC =
        own ? QStringLiteral(",cou.code as pc_code_country, cou.name as pc_name_country, cc.isbad as cc_isbad")
            : QStringLiteral(",cast(null as varchar(10)) as pc_code_country, cast(null as varchar(10)) as "
                             "pc_name_country,cast(0 as smallint) as cc_isbad");
    // These joins bring in the aliases tc, t, pc, p, cc and cou. Any text that uses one of them
    // must therefore depend on own as well. A rejected series linked to several own codes appears
    // once for each of them.
    const QString GJ = own ? QStringLiteral(" left join GOODS_codes tc on a.id_GOODS_tolmar = tc.id_GOODS_tolmar "
                                            "left join GOODS t on tc.id = t.id")
                           : QString();
    const QString PJ =
        own ? QStringLiteral(" left join producer_codes pc on a.id_producer_tolmar = pc.id_producer_tolmar left join "
                             "producer p on p.id=pc.id left join country_codes cc on p.id_country = cc.id left join "
                             "country cou on cou.id = cc.ID")
            : QString();

    // The columns added to a.* all carry an alias, so a field called ID can only be the one of the
    // BADSERIA row, which GetID reads. The closing "where 1=1" lets each filter start with "and",
    // whichever of them comes first.
    QStringList sql{
        QStringLiteral("select a.*, b.name as letter_name, b.code as letter_code, b.date_doc as letter_date_doc, "
                       "b.date_reg as letter_date_reg, b.descr as letter_descr, b.organ_type as letter_organ_type,(") +
        OrganTypeCaseSQL(QStringLiteral("b.organ_type")) + QStringLiteral(") as letter_organ_type_name") +
        QStringLiteral(",b.regdt as letter_Regdt") +
        QStringLiteral(",c.name as letter_repeal_name, c.date_doc as letter_repeal_date_doc") + QStringLiteral(",(") +
        OrganTypeCaseSQL(QStringLiteral("c.organ_type")) + QStringLiteral(") as letter_repeal_organ_type_name") +
        QStringLiteral(",d.name as tolmar_GOODS_name") + QStringLiteral(",e.name as tolmar_producer_name") +
        QStringLiteral(",cx.name as tolmar_country_name ") + GC + PC + CC +
        QStringLiteral(" from lab_letters b inner join BADSERIA a on a.id_lab_letters = b.id") +
        QStringLiteral(" left join lab_letters c on a.id_lab_letters_repeal = c.id") +
        QStringLiteral(" left join GOODS_tolmar d on a.id_GOODS_tolmar = d.id") +
        QStringLiteral(" left join producer_tolmar e on a.id_producer_tolmar = e.id") +
        QStringLiteral(" left join country_tolmar cx on cx.id = e.id_country_tolmar") + GJ + PJ +
        QStringLiteral(" where 1=1")};
    QList<std::pair<QString, Variant>> params;

    // 1, 2: the group and the rejection period.
    sql << CommonFilterLines(params);
    // 3, 4: the period of changed and new rows.
    auto changed = [&](const QDate &d, const QString &op, const QString &param) {
        // A row passes when the letter or the series itself matches, or, with own codes, one of
        // the three code links. The cast drops the time of day, so the last day counts in full.
        // For the lower bound the line begins "and (cast(b.regdt as date)>=:p_min_regdt or ...".
        // The name occurs several times but is added to params once.
        QString line = QStringLiteral("and (cast(b.regdt as date)%1:%2 or cast(a.regdt as date) %1 :%2 ").arg(op, param);
        if (own)
            line += QStringLiteral("or cast(cc.regdt as date) %1 :%2 or cast(pc.regdt as date) %1 :%2 "
                                   "or cast(tc.regdt as date) %1 :%2")
                        .arg(op, param);
        sql << line + QStringLiteral(")");
        params.append({param, dateParam(d)});
    };
    if (const QDate d = EditMinRegdt->Date(); d.isValid())
        changed(d, QStringLiteral(">="), QStringLiteral("p_min_regdt"));
    if (const QDate d = EditMaxRegdt->Date(); d.isValid())
        changed(d, QStringLiteral("<="), QStringLiteral("p_max_regdt"));
    // 5, 6: the letters.
    if (const QString id = LetterElement->ID(); !id.isEmpty()) {
        sql << QStringLiteral("and a.id_lab_letters=:p_id_lab_letters");
        params.append({QStringLiteral("p_id_lab_letters"), Variant(id.toLongLong())});
    }
    if (const QString id = LetterRepealElement->ID(); !id.isEmpty()) {
        sql << QStringLiteral("and a.id_lab_letters_repeal=:p_id_lab_letters_repeal");
        params.append({QStringLiteral("p_id_lab_letters_repeal"), Variant(id.toLongLong())});
    }
    // 7, 8: the goods.
    if (!TovarElement->ID().isEmpty()) {
        // The element's ID only tells whether something is picked; the value compared is its
        // Tolmar_IDInt, since the column refers to GOODS_tolmar and not to the own goods table.
        sql << QStringLiteral("and a.id_GOODS_tolmar =:id_GOODS");
        params.append({QStringLiteral("id_GOODS"), Variant(TovarElement->Tolmar_IDInt())});
    }
    // With own codes shown, "not registered" means that no own code is linked. That includes rows
    // without id_GOODS_tolmar, because the left join finds nothing for them.
    if (CheckUnregTovar->isChecked())
        sql << (own ? QStringLiteral("and (tc.id is null)") : QStringLiteral("and (a.id_GOODS_tolmar is null)"));
    // 9: the goods group: the picked group's code prefix, or the typed text.
    if (!TovarGroupElement->ID().isEmpty()) {
        sql << QStringLiteral("and d.code starting :id_group");
        params.append({QStringLiteral("id_group"), Variant(TovarGroupElement->ID())});
    } else if (const QString typed = EditTovarGroupBox->text().trimmed(); !typed.isEmpty()) {
        // The typed text is used only when no group is picked, so id_group is bound once. Typing "
        // ab1 " searches for codes that start with "AB1", such as "AB12".
        sql << QStringLiteral("and d.code starting :id_group");
        params.append({QStringLiteral("id_group"), Variant(typed.toUpper())});
    }
    // 10, 11: the producer.
    if (!ProducerElement->ID().isEmpty()) {
        sql << QStringLiteral("and a.id_producer_tolmar =:id_producer");
        params.append({QStringLiteral("id_producer"), Variant(ProducerElement->Tolmar_IDInt())});
    }
    if (CheckUnregProducer->isChecked())
        sql << (own ? QStringLiteral("and (pc.id is null)") : QStringLiteral("and (a.id_producer_tolmar is null)"));

    // The parameters belong to the new statement, so they are set after its text. The dataset is
    // left closed; opening it is up to the caller.
    DataSet->Close();
    DataSet->setSelectSQL(sql.join(QLatin1Char('\n')));
    for (const auto &[name, value] : params)
        DataSet->setParam(name, value);
}

void TBadSeriesForm::CountBadSeries()
{
    if (!DM)
        return;
    // The query belongs to DM and not to this window, so it has to be handed back closed and
    // without the NULL_ID macro, also when a count throws. closeQuery does this on every way out.
    kw::fb::Query *q = DM->QueryRead;
    struct CloseQuery
    {
        kw::fb::Query *q;
        ~CloseQuery()
        {
            // A destructor must not let an exception out: it would end the program, for instance
            // while the error of a failed count is already on its way up.
            try {
                q->close();
                q->resetMacros();
            } catch (...) {
                // Nothing left to close on a lost connection.
            }
        }
    } closeQuery{q};

    QList<std::pair<QString, Variant>> params;
    QStringList sql{QStringLiteral("select count(*) from badseria a")};
    const QStringList common = CommonFilterLines(params);
    // The letters are joined only when a condition uses b. With just a letter picked, the
    // statement stays on badseria alone, as id_lab_letters is its own column.
    if (EditMinBreakDate->Date().isValid() || EditMaxBreakDate->Date().isValid() ||
        common.contains(QStringLiteral("and b.id_bs_groups = :id_bs_groups")))
        sql << QStringLiteral("  inner join lab_letters b on a.id_lab_letters=b.id");
    sql << QStringLiteral("where 1=1") << common;
    if (const QString id = LetterElement->ID(); !id.isEmpty()) {
        sql << QStringLiteral("and a.id_lab_letters=:p_id_lab_letters");
        params.append({QStringLiteral("p_id_lab_letters"), Variant(id.toLongLong())});
    }
    if (const QString id = LetterRepealElement->ID(); !id.isEmpty()) {
        sql << QStringLiteral("and a.id_lab_letters_repeal=:p_id_lab_letters_repeal");
        params.append({QStringLiteral("p_id_lab_letters_repeal"), Variant(id.toLongLong())});
    }
    // Binds the values anew for each run, because a changed macro changes the statement. The count
    // is read before the close, which also makes the query ready for the next text or macro.
    auto run = [&]() -> qint64 {
        for (const auto &[name, value] : params)
            q->setParam(name, value);
        q->execQuery();
        const qint64 n = q->eof() ? 0 : q->asInt64(0);
        q->close();
        return n;
    };

    q->close();
    q->setSQL(sql);
    const qint64 all = run();
    // The total has been counted without this line. A macro is needed here because a whole
    // condition is put in, while a parameter can carry only a value.
    q->setSQL(sql + QStringList{QStringLiteral("and @@NULL_ID@")});
    qint64 counts[3] = {0, 0, 0};
    // The three counts overlap and do not add up. A row with neither id but with a producer name
    // is counted in all three; without that name it is missing from the last.
    for (int i = 0; i < 3; ++i) {
        q->setMacro(QStringLiteral("NULL_ID"), QString::fromLatin1(kNullIdConditions[i]));
        counts[i] = run();
    }
    // The labels change only after all four counts have succeeded, so a failure never leaves a mix
    // of old and new numbers.
    LabAllCount->SetValue(double(all));
    LabNotRegCount->SetValue(double(counts[0]));
    LabNoGoodsCount->SetValue(double(counts[1]));
    LabNoProducerCount->SetValue(double(counts[2]));
}

// --- row colours ------------------------------------------------------------------

void TBadSeriesForm::GetRowFont(TkwFont &AFont)
{
    TBaseBadSeriesForm::GetRowFont(AFont);
    // FindField may answer null when the open statement has no such column; the row then keeps the
    // font of the base class.
    TField *goods = Table->FindField(QStringLiteral("id_GOODS_tolmar"));
    TField *producer = Table->FindField(QStringLiteral("id_producer_tolmar"));
    // Set after the base class, so this colour replaces the one chosen there. One missing id is
    // enough, the same rule as the first of the not-registered counts.
    if ((goods && goods->IsNull()) || (producer && producer->IsNull()))
        AFont.Color = AppIniFile()->ColorNullcode();
}

// --- the search window and the report ------------------------------------------------

void TBadSeriesForm::ActionFindExecute()
{
    // An existing search window is reused and pointed at this list, so its results go with the
    // list that called it last.
    TSearchInBadSeriesClientsForm *f = TSearchInBadSeriesClientsForm::Instance();
    if (f)
        f->ProxyOwner = this;
    else
        f = GetSearchInBadSeriesForm(this);
    f->show();
    f->raise();
    f->activateWindow();
}

void TBadSeriesForm::ActionAddToReportExecute()
{
    // The report takes its data from the table, so there must be an open one with at least one
    // row.
    if (!Table->Active() || Table->IsEmpty())
        return;
    TFormDefectHeaderSelect dialog(this);
    // The dialog lives only for this call and reads the list's own table, which stays open behind
    // it while the modal dialog runs.
    dialog.Source = Table;
    kw::widgets::execModal(&dialog);
}

// --- IDocControlInterface ---------------------------------------------------------------

QString TBadSeriesForm::GetID()
{
    // An empty text stands for "no record": table closed, no rows, no ID field or a null in it.
    if (!Table->Active() || Table->IsEmpty())
        return QString();
    TField *f = Table->FindField(QStringLiteral("ID"));
    return f && !f->IsNull() ? f->AsString() : QString();
}

// A value that is not found goes unreported here; FindRec does the same search and returns the
// outcome.
void TBadSeriesForm::SetID(const QString &Value) { FindRecord(Value); }

qint64 TBadSeriesForm::GetIDInt()
{
    // No record and an ID that is not a number both give 0, so callers cannot tell the two apart.
    bool ok = false;
    const qint64 v = GetID().toLongLong(&ok);
    return ok ? v : 0;
}

void TBadSeriesForm::Open() { OpenTable(); }

bool TBadSeriesForm::FindRec(const QString &ID) { return FindRecord(ID); }
