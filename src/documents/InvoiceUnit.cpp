/*
 * Shows one invoice in a window: a two-column list of header lines, a grid of its rows marked by
 * bad-series findings, and VAT totals below. OpenInvoice loads the data: it reads the header,
 * rebuilds the header menu, opens QueryRows and then computes the totals. TInvoiceForm carries the
 * frame and works on whatever select QueryRows holds; TInvoiceWHSForm supplies that select and the
 * grid columns in its constructor and adds markup colouring on top. The kind switches of the
 * bad-series menu filter the fetched rows, while the totals are summed by the database over the
 * whole invoice. The user's choice of header lines is kept in the ini file, written back before
 * another invoice is loaded and again on destruction.
 */
#include "documents/InvoiceUnit.h"

#include "app/ExchangeTypes.h"
#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/kwControls.h"
#include "core/kwCursorUnit.h"
#include "core/kwFormSaver.h"
#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "documents/BadSeriaKindsUnit.h"
#include "documents/DocReportUnit.h"
#include "documents/SearchInBadSeriesClientsUnit.h"
#include "grids/kwDBGrid.h"
#include "platform/fb/Query.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/widgets/ComboEdit.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

using kw::Variant;

namespace {

// Money as the program's format settings write it.
QString money(double v)
{
    const kw::FormatSettings &fs = kw::FormatSettings::global();
    return kw::floatToStrF(v, kw::FloatFormat::Currency, 18, fs.currencyDecimals, fs);
}

// A date column as text; empty for no date or day 0.
QString dateText(const Variant &v)
{
    if (v.isNull() || v.isEmpty())
        return QString();
    // Day 0 is the zero value of TDateTime, so it counts as "no date" here instead of being
    // printed as a day in 1899.
    const TDateTime d = v.toDateTime();
    if (d.value() == 0)
        return QString();
    return kw::dateToStr(d);
}

QString textOf(const Variant &v) { return v.isNull() || v.isEmpty() ? QString() : v.toString(); }

// A missing field and a null one both read as 0, which the markup checks of TInvoiceWHSForm treat
// as "no cap" when the field is a cap.
double floatOf(TField *f)
{
    if (!f || f->IsNull())
        return 0;
    return f->AsFloat();
}

// The header select returns at most one row per invoice id. The subscriber is inner-joined, so an
// invoice whose id_org matches no subscriber returns no row at all and the window gets no header
// lines; the user is left-joined, so an invoice without one still shows.
QString headerSQL()
{
    QStringList l = {
        QStringLiteral("select"),
        QStringLiteral("subs.name as name_org,"),
    };
    // The user who entered the invoice: shown in the wholesaler's role.
    if (AppSubscriberType == stWHS)
        l << QStringLiteral("usr.name as dbuser,");
    l << QStringLiteral("nakl.date_doc,") << QStringLiteral("nakl.number_doc,") << QStringLiteral("nakl.date_otgrus,")
      << QStringLiteral("nakl.factura_doc,") << QStringLiteral("nakl.date_storno,") << QStringLiteral("nakl.id_org2,")
      << QStringLiteral("(select name from org_tolmar where id = nakl.id_org2) as name_org2,")
      << QStringLiteral(
             "(select count (*) from invoice_rows nr where nr.id_invoice = nakl.id) as nakl_rows, --Кол-во позиций")
      << QStringLiteral("(select cast (sum (nr.price*nr.quantity) as numeric(15,2))  from invoice_rows nr where "
                        "nr.id_invoice = nakl.id) as summa --Сумма накладной")
      << QStringLiteral("from invoice nakl");
    // The join and the usr.name column above hang on the same condition and must change together.
    // In the other roles the result has no dbuser column, which is why OpenInvoice asks for its
    // index before reading it.
    if (AppSubscriberType == stWHS)
        l << QStringLiteral("left join db_user usr on usr.id = nakl.id_user");
    l << QStringLiteral("inner join subscriber subs on subs.id = nakl.id_org")
      << QStringLiteral("where nakl.id = :invoiceId");
    // The line break as separator is essential: some pieces end in a "--" comment, and joined with
    // a blank everything after the first of them would be commented out.
    return l.join(QLatin1Char('\n'));
}

// Prices include VAT, so the tax is taken out of the gross sum: 110 at a rate of 10 holds 110 * 10
// / (100 + 10) = 10 of VAT. NDS10_Summ and NDS18_Summ pick the rows with exactly these rates; a
// row at another rate counts in summ but in neither of the two. With no rows the count is 0 and
// the sums are null, which CalcTotals turns into 0.
QString totalsSQL()
{
    return QStringList{
        QStringLiteral("select"),
        QStringLiteral("count(*),"),
        QStringLiteral("sum (nr.PRICE * nr.QUANTITY) as summ, --Сумма с НДС"),
        QStringLiteral("round(sum (nr.PRICE * nr.QUANTITY * nr.nds / (100 + nr.nds)),2) as NDS_Summ, --Сумма НДС"),
        QStringLiteral("round(sum (nr.PRICE * nr.QUANTITY / (1 + nr.nds/100)),2) as WO_NDS_Summ, --Сумма без НДс"),
        QStringLiteral("round(sum (case nr.nds when 10 then nr.PRICE * nr.QUANTITY * nr.nds / (100 + nr.nds) else 0 "
                       "end),2) as NDS10_Summ,"),
        QStringLiteral("round(sum (case nr.nds when 18 then nr.PRICE * nr.QUANTITY * nr.nds / (100 + nr.nds) else 0 "
                       "end),2) as NDS18_Summ"),
        QStringLiteral("from invoice_ROWS nr"),
        QStringLiteral("where nr.id_invoice = :invoiceId"),
    }
        .join(QLatin1Char('\n'));
}

// Whether a field is numeric (its text is a number).
bool isNumeric(const TField *f)
{
    switch (f->DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
    case ftWord:
        return true;
    default:
        return false;
    }
}

}  // namespace

// --- TInvoiceForm ------------------------------------------------------------------------------

TInvoiceForm::TInvoiceForm(QObject *Owner)
    : QDialog(nullptr)
{
    // Owned by the application, or by nobody, the window stands alone; any other owner makes it a
    // dialog. The flag also decides how the position is restored and saved and whether closing
    // frees the window.
    FDialogMode = Owner && Owner != qApp;
    // Only an owner that is a widget can become the parent, and then it is the widget's top-level
    // window. An owner of another kind leaves the dialog without a parent, so nothing but the
    // caller will delete it.
    if (FDialogMode)
        if (auto *w = qobject_cast<QWidget *>(Owner))
            setParent(w->window(), Qt::Window);
    setObjectName(QStringLiteral("InvoiceForm"));
    setWindowTitle(QStringLiteral("Накладная"));
    setWindowFlag(Qt::Window, true);
    setMinimumSize(720, 480);
    resize(980, 600);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(2, 2, 2, 2);

    ToolBar = new QToolBar(this);
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    root->addWidget(ToolBar);

    ActionPrint = new QAction(QStringLiteral("Печатать"), this);
    ActionPrint->setObjectName(QStringLiteral("ActionPrint"));
    ActionPrint->setToolTip(QStringLiteral("Печатать документ"));
    connect(ActionPrint, &QAction::triggered, this, [this] { ActionPrintExecute(); });
    ToolBar->addAction(ActionPrint);

    BadSeriaMenu = new QMenu(this);
    BadSeriaMenu->setObjectName(QStringLiteral("BadSeriaMenu"));
    auto addItem = [this](const QString &caption, const char *name, const QKeySequence &keys) {
        auto *a = new QAction(caption, this);
        a->setObjectName(QLatin1String(name));
        if (!keys.isEmpty()) {
            a->setShortcut(keys);
            a->setShortcutContext(Qt::WindowShortcut);
            // The action is attached to the window as well as to the menu, so that its shortcut
            // works while the pop-up menu is closed.
            addAction(a);
        }
        BadSeriaMenu->addAction(a);
        return a;
    };
    ActionFindByCode = addItem(QStringLiteral("Забракованные серии по данному коду "), "ActionFindByCode",
                               QKeySequence(Qt::ALT | Qt::Key_F3));
    ActionFindBySeria = addItem(QStringLiteral("Поиск в браке по выбранной серии"), "ActionFindBySeria",
                                QKeySequence(Qt::ALT | Qt::Key_F4));
    ActionSummary = addItem(QStringLiteral("Забракованные серии по всему документу"), "ActionSummary",
                            QKeySequence(Qt::ALT | Qt::Key_F1));
    ActionAdvFind = addItem(QStringLiteral("Расширенный поиск по браку"), "ActionAdvFind", QKeySequence());
    ActionAdvFind->setVisible(false);
    ActionAdvFind->setEnabled(false);
    BadSeriaMenu->addSeparator();
    ActionFilterAll = addItem(QStringLiteral("Фильтровать все с браком"), "ActionFilterAll", QKeySequence());
    ActionFilterAll->setCheckable(true);
    BadSeriaMenu->addSeparator();
    // Kinds count from 1 and the array from 0: kind 1 sits in ActionKind[0]. ApplyKindFilter,
    // KindClick and ActionSummaryExecute rely on the same shift.
    for (int k = 1; k <= BadSeriaKindCount; ++k) {
        QAction *a = addItem(BadSeriaKindFilterCaption(k), "", QKeySequence());
        a->setObjectName(QStringLiteral("ActionKind%1").arg(k));
        a->setCheckable(true);
        ActionKind[size_t(k - 1)] = a;
        // Connected to triggered, not toggled: setChecked in the code does not emit triggered, so
        // FilterAllClick can switch all the kinds without KindClick running and filtering again
        // for each one.
        connect(a, &QAction::triggered, this, [this, k] { KindClick(k); });
    }
    connect(ActionFindByCode, &QAction::triggered, this, [this] { ActionFindByCodeExecute(); });
    connect(ActionFindBySeria, &QAction::triggered, this, [this] { ActionFindBySeriaExecute(); });
    connect(ActionSummary, &QAction::triggered, this, [this] { ActionSummaryExecute(); });
    connect(ActionFilterAll, &QAction::triggered, this, [this] { FilterAllClick(); });

    BtnBadSeria = new QToolButton(this);
    BtnBadSeria->setObjectName(QStringLiteral("BtnBadSeria"));
    BtnBadSeria->setText(QStringLiteral("Брак"));
    BtnBadSeria->setMenu(BadSeriaMenu);
    BtnBadSeria->setPopupMode(QToolButton::InstantPopup);
    ToolBar->addWidget(BtnBadSeria);

    HeaderList = new QTableWidget(this);
    HeaderList->setObjectName(QStringLiteral("HeaderList"));
    HeaderList->setColumnCount(2);
    HeaderList->horizontalHeader()->hide();
    HeaderList->verticalHeader()->hide();
    HeaderList->horizontalHeader()->setStretchLastSection(true);
    HeaderList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    HeaderList->setSelectionMode(QAbstractItemView::NoSelection);
    HeaderList->setShowGrid(false);
    HeaderList->setWordWrap(false);
    HeaderList->setFocusPolicy(Qt::NoFocus);
    HeaderList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    HeaderList->setContextMenuPolicy(Qt::CustomContextMenu);
    HeaderPopup = new QMenu(this);
    HeaderPopup->setObjectName(QStringLiteral("HeaderPopup"));
    connect(HeaderList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { HeaderPopup->popup(HeaderList->viewport()->mapToGlobal(p)); });
    root->addWidget(HeaderList);

    // Without the data module the dataset is created unconnected, so the window can still be
    // built; OpenInvoice is the place that refuses to go on.
    QueryRows = new TFbDataSet(DM ? DM->DB : nullptr, DM ? DM->trRead : nullptr);
    QueryRows->Name = QStringLiteral("QueryRows");
    QueryRows->FetchBlock = 1000;
    if (DM)
        QueryRows->setUpdateTransaction(DM->trWrite);
    DS = new TDataSource(QueryRows);
    Grid = new TkwDBGrid(this);
    Grid->setObjectName(QStringLiteral("Grid"));
    Grid->ReadOnly = true;
    Grid->setOptions(dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs | dgCancelOnExit);
    Grid->setDataSource(DS);
    // The local int bridges the types: RowsGetCellParams takes the background as an int reference,
    // while the grid hands over a TColor. The value has to be copied back or the row colours would
    // be lost.
    Grid->OnGetCellParams = [this](QObject *, TField *Field, TkwFont &AFont, TColor &Background, bool Highlight) {
        int bg = Background;
        RowsGetCellParams(Field, AFont, bg, Highlight);
        Background = bg;
    };
    root->addWidget(Grid, 1);

    auto *bottom = new QHBoxLayout;
    LabNDS10 = new QLabel(this);
    LabNDS10->setObjectName(QStringLiteral("LabNDS10"));
    LabNDS18 = new QLabel(this);
    LabNDS18->setObjectName(QStringLiteral("LabNDS18"));
    LabSumm = new QLabel(this);
    LabSumm->setObjectName(QStringLiteral("LabSumm"));
    LabWoNDS = new QLabel(this);
    LabWoNDS->setObjectName(QStringLiteral("LabWoNDS"));
    for (QLabel *l : {LabNDS10, LabNDS18, LabWoNDS, LabSumm})
        bottom->addWidget(l);
    bottom->addStretch(1);
    root->addLayout(bottom);

    if (FDialogMode) {
        RestoreFormPosition(this, false, true, QString(), true, false);
    } else {
        // A standalone window frees itself when closed, so a pointer kept to it is dead from then
        // on. In dialog mode closing only hides the window, and it lives until its caller or its
        // parent window deletes it.
        setAttribute(Qt::WA_DeleteOnClose, true);
        RestorePositionThenAdjustMDI(this);
    }
}

TInvoiceForm::~TInvoiceForm()
{
    // This can still read HeaderPopup, because the menu is a child of the window and Qt deletes
    // children only after this destructor body has run.
    SaveHeaderSettings();
    if (FDialogMode)
        SaveFormPosition(this);
    // The grid watches the dataset: it goes first.
    delete Grid;
    Grid = nullptr;
    delete QueryRows;
    delete DS;
}

// The class name serves as the ini section, so each window class remembers its own choice of
// header lines. The name sticks after the first call: a call from the constructor of TInvoiceForm
// would fix the base class name for the derived windows too. BuildHeaderMenu normally makes the
// first call, which leaves the right name in place for the destructor.
QString TInvoiceForm::SettingsSection() const
{
    // Taken once the window is complete (a destructor sees only its own class).
    if (FSection.isEmpty())
        FSection = QString::fromLatin1(metaObject()->className());
    return FSection;
}

void TInvoiceForm::SaveHeaderSettings()
{
    // No header lines means no invoice has been loaded, or it was not found, so there are no
    // choices to write.
    if (FInvoiceProps.isEmpty())
        return;
    TMyIniFile *ini = AppIniFile();
    if (!ini)
        return;
    // The caption of the menu item is the ini key, and BuildHeaderMenu reads it back by the same
    // text. Renaming a header line therefore drops the user's saved choice for it.
    for (QAction *a : HeaderPopup->actions())
        ini->WriteBool(SettingsSection(), a->text(), a->isChecked());
}

// Can be called repeatedly on one window to show another invoice. It throws kw::Exception without
// a database connection; by then the old rows are closed and the old properties cleared. An id
// that matches no invoice is not an error: the header stays empty, the title is unchanged and the
// totals come out as 0.
void TInvoiceForm::OpenInvoice(qint64 InvoiceID)
{
    TWaitCursor wait;
    ID = InvoiceID;
    // Must come before FInvoiceProps is cleared, since SaveHeaderSettings writes nothing when the
    // list is empty, and before BuildHeaderMenu deletes the menu items holding the check marks.
    SaveHeaderSettings();
    FInvoiceProps.clear();
    QueryRows->Close();
    if (!DM || !DM->DB)
        throw kw::Exception(QStringLiteral("Нет соединения с базой данных"));

    // 1-2. The header.
    {
        // The block ends the header query before the rows are opened, as both work on the same
        // read transaction object.
        kw::fb::Query q(DM->DB, DM->trRead);
        q.setStartTransaction(true);
        q.setSQL(headerSQL());
        q.setParam(QStringLiteral("invoiceId"), Variant(InvoiceID));
        q.execQuery();
        if (!q.eof()) {
            const QString number = textOf(q.value(QStringLiteral("number_doc")));
            const QString date = dateText(q.value(QStringLiteral("date_doc")));
            // Each line is "name=value". The name becomes the menu caption, the ini key and the
            // left column of the header, and the order here is the order of both the menu and the
            // list.
            FInvoiceProps << QStringLiteral("№ накладной=") + number << QStringLiteral("Дата накладной=") + date
                          << QStringLiteral("Контрагент=") + textOf(q.value(QStringLiteral("name_org")))
                          << QStringLiteral("Грузополучатель (филиал)=") + textOf(q.value(QStringLiteral("name_org2")))
                          << QStringLiteral("Дата отгрузки=") + dateText(q.value(QStringLiteral("date_otgrus")))
                          << QStringLiteral("Счет-фактура=") + textOf(q.value(QStringLiteral("factura_doc")))
                          << QStringLiteral("Оператор=") +
                                 (q.fieldIndex(QStringLiteral("dbuser")) >= 0
                                      ? textOf(q.value(QStringLiteral("dbuser")))
                                      : QString());
            setWindowTitle(QStringLiteral("Накладная № %1 от %2").arg(number, date));
        }
        q.close();
    }
    // 3. The header menu and list.
    BuildHeaderMenu();
    ShowHeaderLines();

    // 4. The rows and the totals.
    if (!QueryRows->SelectSQL().trimmed().isEmpty()) {
        QueryRows->setParam(QStringLiteral("invoiceId"), Variant(InvoiceID));
        QueryRows->Open();
        // All rows are fetched at once, so the kind filter and the summary of bad series work on
        // the complete invoice and not on the first block of 1000.
        QueryRows->FetchAll();
        SetFieldFormats();
        // Check marks set for the previous invoice stay on, so the filter is applied again to the
        // new rows.
        ApplyKindFilter();
    }
    CalcTotals();
}

void TInvoiceForm::BuildHeaderMenu()
{
    // The actions are children of this menu, so clear() deletes them as well; pointers to old
    // items must not be kept across OpenInvoice.
    HeaderPopup->clear();
    TMyIniFile *ini = AppIniFile();
    for (const QString &line : FInvoiceProps) {
        const QString name = line.section(QLatin1Char('='), 0, 0);
        auto *a = new QAction(name, HeaderPopup);
        a->setCheckable(true);
        // The state is set before the signal is connected, so filling the menu does not redraw the
        // header once per item. A line with no saved choice is shown.
        a->setChecked(ini ? ini->ReadBool(SettingsSection(), name, true) : true);
        connect(a, &QAction::toggled, this, [this] { ShowHeaderLines(); });
        HeaderPopup->addAction(a);
    }
    // Lines exist but none is shown: the first one is.
    const QList<QAction *> items = HeaderPopup->actions();
    bool any = false;
    for (QAction *a : items)
        any = any || a->isChecked();
    if (!items.isEmpty() && !any) {
        // The blocker holds back toggled, because OpenInvoice calls ShowHeaderLines right after
        // the menu is built. The rule that one line stays visible is applied only here: a user may
        // still uncheck every line of the open invoice and sees one again at the next load.
        const QSignalBlocker block(items.first());
        items.first()->setChecked(true);
    }
}

QAction *TInvoiceForm::HeaderItem(const QString &Name) const
{
    for (QAction *a : HeaderPopup->actions())
        if (a->text() == Name)
            return a;
    return nullptr;
}

QStringList TInvoiceForm::ShownHeaderLines() const
{
    QStringList out;
    const QList<QAction *> items = HeaderPopup->actions();
    // Menu item i belongs to property i. BuildHeaderMenu creates exactly one item per line in the
    // same order, and an extra item or a separator in this menu would shift the pairs.
    for (int i = 0; i < items.size() && i < FInvoiceProps.size(); ++i)
        if (items[i]->isChecked())
            out << FInvoiceProps[i];
    return out;
}

// Fills the header from the checked lines and then fits the height. It runs at each load and at
// each toggle in the header menu. The background comes from the palette of Grid, so it cannot be
// called before the grid exists.
void TInvoiceForm::ShowHeaderLines()
{
    const QStringList lines = ShownHeaderLines();
    HeaderList->clearContents();
    HeaderList->setRowCount(int(lines.size()));
    QFont bold = HeaderList->font();
    bold.setBold(true);
    const QBrush background = Grid->palette().brush(QPalette::Base);
    for (int r = 0; r < lines.size(); ++r) {
        const QString name = lines[r].section(QLatin1Char('='), 0, 0);
        // Takes everything after the first "=", so a value that itself holds the sign stays whole:
        // "Счет-фактура=A=1" gives "A=1".
        const QString value = lines[r].section(QLatin1Char('='), 1);
        auto *n = new QTableWidgetItem(name + QLatin1Char(':'));
        n->setFont(bold);
        n->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        n->setBackground(background);
        auto *v = new QTableWidgetItem(QStringLiteral("  ") + value);
        v->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        v->setBackground(background);
        HeaderList->setItem(r, 0, n);
        HeaderList->setItem(r, 1, v);
    }
    HeaderList->resizeColumnToContents(0);
    FitHeaderList();
}

void TInvoiceForm::FitHeaderList()
{
    // The list is as high as its lines.
    int h = 0;
    for (int r = 0; r < HeaderList->rowCount(); ++r)
        h += HeaderList->rowHeight(r);
    h += 2 * HeaderList->frameWidth() + 1;
    // The vertical scroll bar is switched off, so a height too small would hide lines with no way
    // to reach them. The frame counts twice, for top and bottom; with no lines just the frame and
    // one pixel remain.
    HeaderList->setFixedHeight(h);
}

// Display formats are chosen by parts of the field name, not by a list of columns, so a new
// numeric column of the select gets its format from its alias. Needs an open dataset, as the
// fields are taken from it. Only the shown text changes; filters, colours and sums read the values
// themselves.
void TInvoiceForm::SetFieldFormats()
{
    for (int i = 0; i < QueryRows->FieldCount(); ++i) {
        TField *f = QueryRows->Fields(i);
        const QString name = f->FieldName().toUpper();
        if (f->DataType() == ftBoolean || name == QLatin1String("ISRECEPTED")) {
            f->OnGetText = [](const TField &field, const QString &t) {
                // An empty text stands for null and stays empty, so an unknown value is not shown
                // as "Нет".
                if (t.isEmpty())
                    return t;
                return field.AsBoolean() ? QStringLiteral("Да") : QStringLiteral("Нет");
            };
            continue;
        }
        if (!isNumeric(f))
            continue;
        QString pattern;
        // The first match wins. Quantities show no decimals, prices and sums at least two and up
        // to four (12.5 becomes 12.50), percents up to two and none when whole (45 stays 45). A
        // numeric field matching none of them, such as NDS, keeps its plain text.
        if (name.contains(QLatin1String("QUANTITY")))
            pattern = QStringLiteral("0");
        else if (name.contains(QLatin1String("PRICE")) || name.contains(QLatin1String("SUMM")))
            pattern = QStringLiteral("0.00##");
        else if (name.contains(QLatin1String("PROCENT")) || name.contains(QLatin1String("PERCENT")))
            pattern = QStringLiteral("0.##");
        if (pattern.isEmpty())
            continue;
        f->OnGetText = [pattern](const TField &, const QString &t) {
            double v = 0;
            // A text that does not parse as a number is shown unchanged rather than as 0.
            if (t.isEmpty() || !kw::tryStrToFloat(t, v))
                return t;
            return kw::formatFloat(pattern, v);
        };
    }
}

// The sums come from a query of their own and not from the grid, so the kind filter does not
// change them. Without a connection or an invoice id the labels show zeros and nothing is thrown.
void TInvoiceForm::CalcTotals()
{
    double nds10 = 0, nds18 = 0, summ = 0, wo = 0;
    if (DM && DM->DB && ID != 0) {
        kw::fb::Query q(DM->DB, DM->trRead);
        q.setStartTransaction(true);
        q.setSQL(totalsSQL());
        q.setParam(QStringLiteral("invoiceId"), Variant(ID));
        q.execQuery();
        if (!q.eof()) {
            auto num = [&](const char *n) {
                const Variant v = q.value(QLatin1String(n));
                return v.isNull() ? 0.0 : v.toDouble();
            };
            nds10 = num("NDS10_Summ");
            nds18 = num("NDS18_Summ");
            summ = num("summ");
            wo = num("WO_NDS_Summ");
        }
        q.close();
    }
    LabNDS10->setText(QStringLiteral("НДС 10%:  ") + money(nds10));
    LabNDS18->setText(QStringLiteral("НДС 18%:  ") + money(nds18));
    LabSumm->setText(QStringLiteral("Итого:  ") + money(summ));
    LabWoNDS->setText(QStringLiteral("За товар:  ") + money(wo));
}

void TInvoiceForm::ActionPrintExecute()
{
    RunDocumentReport(QStringLiteral("Накладная"), QueryRows, {{QStringLiteral("VarID"), QString::number(ID)}});
}

// Searches the bad-series list for the goods of the current row, with its series or without. Does
// nothing when there are no rows or the row has no goods id. The search window is shared: an open
// one is reused and brought to the front, and only if there is none is a new one made.
void TInvoiceForm::FindInBadSeries(bool WithSeria)
{
    if (!QueryRows->Active() || QueryRows->IsEmpty())
        return;
    TField *goods = QueryRows->FindField(QStringLiteral("ID_GOODS"));
    if (!goods || goods->IsNull())
        return;
    const QString goodsId = goods->AsString();
    QString seria;
    if (WithSeria)
        if (TField *s = QueryRows->FindField(QStringLiteral("SERIA")))
            seria = s->AsString();
    TSearchInBadSeriesClientsForm *f = TSearchInBadSeriesClientsForm::Instance();
    if (!f)
        f = GetSearchInBadSeriesForm(nullptr);
    f->show();
    f->raise();
    // The row's goods (and series) replace what the search held.
    f->SetCriteriaQuietly([&] {
        f->SetNNThis(goodsId);
        f->EditSeria->setText(seria);
    });
    f->ActionFindExecute();
}

void TInvoiceForm::ActionFindByCodeExecute() { FindInBadSeries(false); }

void TInvoiceForm::ActionFindBySeriaExecute() { FindInBadSeries(true); }

// Counts the rows by bad-series kind, shows the result as a message and returns the same text to
// the caller. The kind field is 1 to BadSeriaKindCount for a finding; null, 0 and other values are
// not counted.
QString TInvoiceForm::ActionSummaryExecute()
{
    ActionKind[0]->setChecked(false);
    ApplyKindFilter();
    // One element more than there are kinds, so that the kind is its own index and element 0 stays
    // unused.
    std::array<int, BadSeriaKindCount + 1> counts{};
    if (QueryRows->Active()) {
        // The walk moves the current row of the dataset the grid shows. The controls are switched
        // off so the grid does not follow it, and the row number is kept to return to the same row
        // afterwards.
        QueryRows->DisableControls();
        const int rec = QueryRows->RecNo();
        TField *kind = QueryRows->FindField(QStringLiteral("ISBADSERIA"));
        for (QueryRows->First(); kind && !QueryRows->Eof(); QueryRows->Next()) {
            // In this loop continue still runs Next(), so a null kind is skipped without stalling
            // the walk.
            if (kind->IsNull())
                continue;
            const int k = kind->AsInteger();
            if (k >= 1 && k <= BadSeriaKindCount)
                ++counts[size_t(k)];
        }
        if (rec > 0)
            QueryRows->setRecNo(rec);
        QueryRows->EnableControls();
    }
    const QString s = BadSeriaSummaryText(counts);
    if (s.isEmpty()) {
        kwMessage(BadSeriaNothingFoundText(), QStringLiteral("!"));
        return BadSeriaNothingFoundText();
    }
    kwMessageWarning(s, QStringLiteral("!"));
    return s;
}

// Copies the state of the common switch to every kind, on or off, and filters once at the end.
void TInvoiceForm::FilterAllClick()
{
    const bool on = ActionFilterAll->isChecked();
    for (QAction *a : ActionKind)
        a->setChecked(on);
    ApplyKindFilter();
}

void TInvoiceForm::KindClick(int Kind)
{
    if (Kind < 1 || Kind > BadSeriaKindCount)
        return;
    // Unchecking one kind also releases "all with bad series", leaving the other kinds as they
    // are. Checking the kinds one by one does not set the common switch.
    if (!ActionKind[size_t(Kind - 1)]->isChecked())
        ActionFilterAll->setChecked(false);
    ApplyKindFilter();
}

// Turns the check marks into a dataset filter; the condition is composed by BadSeriaKindFilter.
// Runs after each click in the menu, after each load and before the summary is counted.
void TInvoiceForm::ApplyKindFilter()
{
    std::array<bool, BadSeriaKindCount> kinds{};
    for (int k = 0; k < BadSeriaKindCount; ++k)
        kinds[size_t(k)] = ActionKind[size_t(k)]->isChecked();
    const QString filter = BadSeriaKindFilter(ActionFilterAll->isChecked(), kinds);
    // With the rows closed or no ISBADSERIA field the filter is only stored and kept switched off,
    // since its condition could not be evaluated. OpenInvoice calls this again once the rows are
    // there.
    if (!QueryRows->Active() || !QueryRows->FindField(QStringLiteral("ISBADSERIA"))) {
        QueryRows->setFiltered(false);
        QueryRows->setFilter(filter);
        return;
    }
    QueryRows->setFilter(filter);
    // An empty condition switches filtering off, so all rows are shown.
    QueryRows->setFiltered(!filter.isEmpty());
}

// Called by the grid for every cell it draws, so it should stay cheap. The colours come from the
// ini file and depend on the current row of QueryRows. A highlighted cell keeps the selection
// colours. The version in TInvoiceWHSForm runs this one first and builds on its result.
void TInvoiceForm::RowsGetCellParams(TField *Field, TkwFont &AFont, int &Background, bool Highlight)
{
    if (Highlight || !QueryRows->Active())
        return;
    TMyIniFile *ini = AppIniFile();
    if (!ini)
        return;
    if (TField *kind = QueryRows->FindField(QStringLiteral("ISBADSERIA")); kind && !kind->IsNull()) {
        // The two tables are indexed by kind minus 1 and must keep the same order: kind 3 takes
        // ColorBadSeriaFactor3 for the text and ColorBadSeriaFactor3BG for the background.
        static const std::array<TColor (TMyIniFile::*)() const, 6> fonts = {
            &TMyIniFile::ColorBadSeriaFactor1, &TMyIniFile::ColorBadSeriaFactor2, &TMyIniFile::ColorBadSeriaFactor3,
            &TMyIniFile::ColorBadSeriaFactor4, &TMyIniFile::ColorBadSeriaFactor5, &TMyIniFile::ColorBadSeriaFactor6};
        static const std::array<TColor (TMyIniFile::*)() const, 6> backs = {
            &TMyIniFile::ColorBadSeriaFactor1BG, &TMyIniFile::ColorBadSeriaFactor2BG,
            &TMyIniFile::ColorBadSeriaFactor3BG, &TMyIniFile::ColorBadSeriaFactor4BG,
            &TMyIniFile::ColorBadSeriaFactor5BG, &TMyIniFile::ColorBadSeriaFactor6BG};
        const int k = kind->AsInteger();
        if (k >= 1 && k <= 6) {
            const TColor fc = (ini->*fonts[size_t(k - 1)])();
            const TColor bc = (ini->*backs[size_t(k - 1)])();
            // A colour of 0 or less counts as not set and leaves what the grid proposed. Text and
            // background are tested separately, so a kind may change just one of them.
            if (fc > 0)
                AFont.Color = fc;
            if (bc > 0)
                Background = bc;
        }
    }
    // Comes after the bad-series colours and overrides their text colour, but only in the
    // ISRECEPTED cell itself; the background of the row's kind remains.
    if (Field && Field->FieldName().compare(QLatin1String("ISRECEPTED"), Qt::CaseInsensitive) == 0 &&
        !Field->IsNull() && Field->AsInteger() == 1)
        AFont.Color = ini->ColorIsREcepted();
}

// --- TInvoiceWHSForm ---------------------------------------------------------------------------

double AdjustMarkupPercent(double Value)
{
    if (Value <= 1)
        return 0;
    if (Value <= 31)
        return Value + 30;
    return Value;
}

// Selects one invoice's rows with goods, certificates, producer, registry price and bad-series
// finding. The left joins keep a row whose goods or producer is unknown. The shown producer is the
// row's own, else that of the goods, but both procedures get only the row's own one. They are
// called per row and joined on 1=1, so a row without a finding stays. The invoice is joined
// because the registry price depends on its date.
QString TInvoiceWHSForm::RowsSQL()
{
    // Worked figures: with price_first 100, nds 10 and price 132 the producer's price with VAT is
    // 110 and the markup (132 / 110 - 1) * 100 = 20. With maxprocent 45 the highest price is 100 *
    // 1.1 * 1.45 = 159.50, cut and not rounded at two decimals. A missing or zero price_first
    // gives a markup of 100 instead of a division by zero. A quantity of 25 with EM 10 gives UPA 2
    // and ROSN 5.
    return QStringList{
        QStringLiteral("select"),
        QStringLiteral("    nr.ID,"),
        QStringLiteral("    nr.ID_invoice,"),
        QStringLiteral("    nr.ID_GOODS,"),
        QStringLiteral("    t.name,"),
        QStringLiteral("    t.form as Forma,"),
        QStringLiteral("    coalesce (proizv.name,  proizv2.name) as ProducerName,"),
        QStringLiteral("    coalesce (c1.name,  c2.name) as CountryName,"),
        QStringLiteral("    nr.BARCODE,"),
        QStringLiteral("    round (nr.PRICE ,2) as PRICE,"),
        QStringLiteral("    round (nr.price /(1.0000 + nr.nds / 100.0000)  ,2) as price_wo_nds, -- Цена без НДС"),
        QStringLiteral("    round (nr.QUANTITY  ,2) as quantity,"),
        QStringLiteral("    round ((nr.PRICE * nr.QUANTITY) ,2) as summ, --Сумма с НДС"),
        QStringLiteral("    nr.PRICE_FIRST, --Цена производителя без НДС"),
        QStringLiteral("    round(nr.price_first * (1.0000 + nr.nds / 100.0000),2)  as Producer_Price_NDS , --Цена "
                       "производителя с НДС"),
        QStringLiteral("    case when coalesce(nr.price_first,0)=0 then 100.0000 else  (nr.price / (nr.price_first * ( "
                       "1.0000+nr.nds/100.0000)) -1.0000 ) * 100.0000 end as Producer_Procent_Nacenki , --Процент "
                       "наценки производителя"),
        QStringLiteral("    nr.MAXPROCENT, -- Максимальный процент наценки согласно накладной"),
        QStringLiteral("    case nr.MAXPROCENT when 0 then 0 else"),
        QStringLiteral("    trunc(nr.price_first * (1.0000+ nr.nds/100.0000) * (1.0000+ nr.maxprocent /100.0000),2) "
                       "end as Maxrs_price, -- Если Макс. процент >0, то считаем макс цену для данного товара"),
        QStringLiteral("    case nr.MAXPROCENT when 60 then 30 when 45 then 15 else 0 end as Max_Procent_for_WHS, "
                       "--Макс. процент для поставщика"),
        QStringLiteral("    t.maxprocent as T_MaxProcent, -- Макс. процент согласно таблице GOODS"),
        QStringLiteral("    case t.MAXPROCENT when 0 then 0 else"),
        QStringLiteral("    round(trunc(nr.price_first * (1.0000+ t.nds/100.0000) * (1.0000+ t.maxprocent "
                       "/100.0000),2),2) end as Maxrs_price_GOODS, -- Макс. цена согласно таблице GOODS"),
        QStringLiteral("    tx.maxprocent as TX_MaxProcent,"),
        QStringLiteral("    nr.NDS,"),
        QStringLiteral("    round (  nr.PRICE * nr.QUANTITY * nr.nds / (100.0000 + nr.nds) ,2) as NDS_Summ, --Сумма "
                       "НДС"),
        QStringLiteral("    round (nr.PRICE * nr.QUANTITY / (1.0000 +  nr.nds / 100.0000),2) as WO_NDS_Summ, --Сумма "
                       "НДС Товара без НДс"),
        QStringLiteral("    round (nr.EM ) as EM,"),
        // Whole packs and the units left over (both 0 without a pack capacity).
        QStringLiteral("    case when coalesce(nr.EM, 0) = 0 then 0 else trunc(nr.QUANTITY / nr.EM) end as UPA,"),
        QStringLiteral("    case when coalesce(nr.EM, 0) = 0 then 0 else round(nr.QUANTITY - trunc(nr.QUANTITY / "
                       "nr.EM) * nr.EM) end as ROSN,"),
        QStringLiteral("    pr.price registryprice,"),
        QStringLiteral("    fbs.ISBADSERIA,"),
        QStringLiteral("    case fbs.isbadseria"),
        QStringLiteral("        when 0 then 'Не найдено ничего в браке'"),
        QStringLiteral("        when 1 then 'Эта серия найдена в браке у данного производителя'"),
        QStringLiteral("        when 2 then 'Эта серия найдена в браке у одного из производителей'"),
        QStringLiteral("        when 3 then 'Похожая серия найдена в браке у данного производителя'"),
        QStringLiteral("        when 4 then 'Похожая серия найдена в браке у одного из производителей'"),
        QStringLiteral("        when 5 then 'Все серии у данного производителя найдены в браке'"),
        QStringLiteral("        when 6 then 'Эта серия с похожим наименованием товара найдена в браке'"),
        QStringLiteral("    end as FBSText,"),
        QStringLiteral("    b.seria as BadSeria,"),
        QStringLiteral("    b.dateseria as BadSeriaBreakDate,"),
        QStringLiteral("    ll.name as BadSeriaMess,"),
        QStringLiteral("    b.param as BadSeriaParamName,"),
        QStringLiteral("    nr.ED,"),
        QStringLiteral("    nr.SERIA,"),
        QStringLiteral("    nr.ID_Certif,"),
        QStringLiteral("    sert.name as CertifName, -- Название сертифицирующего органа, выдавщего сертификат"),
        QStringLiteral("    nr.Certif,"),
        QStringLiteral("    nr.ID_ANALIZE,"),
        QStringLiteral("    sert2.name as AnalizeName, -- Название сертифицирующего органа, выдавщего анализ"),
        QStringLiteral("    nr.ANALIZE,"),
        QStringLiteral("    nr.DATE_Certif,"),
        QStringLiteral("    nr.DATE_ANALIZE,"),
        QStringLiteral("    nr.REGN,"),
        QStringLiteral("    nr.TAMOG,"),
        QStringLiteral("    nr.PASSPORT,"),
        QStringLiteral("    nr.DATE_PASSPORT,"),
        QStringLiteral("    nr.FSORT,"),
        QStringLiteral("    nr.GOST,"),
        QStringLiteral("    nr.srok, "),
        QStringLiteral("    nr.price_registry,"),
        QStringLiteral("    nr.REGDT"),
        QStringLiteral("from invoice_ROWS nr"),
        QStringLiteral("inner join invoice nakl on nakl.id = nr.id_invoice"),
        QStringLiteral("left join GOODS t on nr.id_GOODS = t.id"),
        QStringLiteral("left join Certif sert on nr.id_Certif = sert.id"),
        QStringLiteral("left join Certif sert2 on nr.id_analize = sert2.id"),
        QStringLiteral("left join producer proizv on proizv.id = nr.id_producer"),
        QStringLiteral("left join producer proizv2 on proizv2.id = t.id_producer"),
        QStringLiteral("left join country c1 on c1.id = proizv.id_country"),
        QStringLiteral("left join country c2 on c2.id = proizv2.id_country"),
        QStringLiteral("left join GOODS_codes tc on tc.id = t.id"),
        QStringLiteral("left join GOODS_tolmar tx on tc.id_GOODS_tolmar = tx.id"),
        QStringLiteral("left join producer_codes pc on pc.id = proizv.id"),
        QStringLiteral("left join producer_tolmar px on pc.id_producer_tolmar = px.id"),
        QStringLiteral("left join find_in_badSeria(tx.id, px.id, nr.seria,t.name) fbs on 1=1"),
        // The registry knows the exchange-wide producer.
        QStringLiteral("left join get_registry_price(tx.id, px.id, nakl.date_doc) pr on 1=1"),
        QStringLiteral("left join badseria b on fbs.ID_badseria = b.id"),
        QStringLiteral("left join lab_letters ll  on ll.id = b.id_lab_letters"),
        QStringLiteral("where nr.id_invoice = :invoiceId"),
    }
        .join(QLatin1Char('\n'));
}

TInvoiceWHSForm::TInvoiceWHSForm(QObject *Owner)
    : TInvoiceForm(Owner)
{
    setObjectName(QStringLiteral("InvoiceWHSForm"));
    // Set in the constructor, before any OpenInvoice, because the base class skips the rows while
    // the select is blank. The select must keep the parameter name invoiceId, which OpenInvoice
    // fills.
    QueryRows->setSelectSQL(RowsSQL());
    // The order of this table is the order of the grid columns. Field names are in upper case
    // because Firebird returns unquoted aliases that way. A column added here needs its field in
    // RowsSQL.
    const std::pair<const char *, const char16_t *> columns[] = {
        {"ID", u"Код"},
        {"NAME", u"Наименование"},
        {"ED", u"Ед.Изм."},
        {"QUANTITY", u"Кол-во"},
        {"PRICE", u"Цена"},
        {"PRICE_FIRST", u"Цена произв."},
        {"PRODUCER_PRICE_NDS", u"Цена произв-ля с НДС в т.ч."},
        {"PRODUCER_PROCENT_NACENKI", u"% нац. от произв-ля"},
        {"NDS", u"НДС"},
        {"NDS_SUMM", u"НДС-Сумма"},
        {"SUMM", u"На сумму"},
        {"UPA", u"Упаковок"},
        {"EM", u"Емкость"},
        {"ROSN", u"ROSN"},
        {"WO_NDS_SUMM", u"Товар-Сумма"},
        {"SROK", u"Срок годности"},
        {"SERIA", u"Серия"},
        {"CERTIF", u"Сертификат"},
        {"ANALIZE", u"№ анализа"},
        {"PRODUCERNAME", u"Производитель"},
        {"CERTIFNAME", u"Наим.серт.орг."},
        {"ANALIZENAME", u"Наим.анализ.орг."},
        {"DATE_CERTIF", u"Дата сертификата"},
        {"DATE_ANALIZE", u"Дата анализа"},
        {"REGISTRYPRICE", u"Цена-Реестр"},
        {"REGISTRYPROCENT", u"Реестр-%"},
        {"TAMOG", u"№ тамож.декл."},
        {"COUNTRYNAME", u"Страна-производитель"},
        {"BARCODE", u"Штрих"},
        {"MAXRS_PRICE", u"Макс.Цена"},
        {"PASSPORT", u"Паспорт"},
        {"DATE_PASSPORT", u"Дата выдачи паспорта"},
        {"PRICE_WO_NDS", u"Цена без НДС"},
        {"REGN", u"Идент. номер"},
        {"FBSTEXT", u"Брак"},
        {"BADSERIA", u"Серия в списке брака"},
        {"BADSERIAMESS", u"Забраковано в письме"},
        {"BADSERIAPARAMNAME", u"Основание забраковки"},
        {"BADSERIABREAKDATE", u"Дата забраковки"},
        {"ISRECEPTED", u"по рецепту"},
        {"MAXPROCENT", u"Макс. % нац."},
        {"PRICE_REGISTRY", u"Цена реестра (накл)"},
    };
    for (const auto &c : columns) {
        TkwColumn *col = Grid->Columns().Add();
        col->FieldName = QLatin1String(c.first);
        col->Title.Caption = QString::fromUtf16(c.second);
        col->Width = 90;
    }
}

// Adds the markup warnings to the bad-series colours. A producer markup of 50 against a MAXPROCENT
// of 15, adjusted to 45, is marked; against 30, adjusted to 60, it is not. When the text still has
// the grid's colour the whole row changes colour; when it is already coloured only the percent
// cells do.
void TInvoiceWHSForm::RowsGetCellParams(TField *Field, TkwFont &AFont, int &Background, bool Highlight)
{
    // Kept from before the base class paints the row, so that a percent cell can drop the
    // bad-series background again.
    const int backgroundBefore = Background;
    TInvoiceForm::RowsGetCellParams(Field, AFont, Background, Highlight);
    if (Highlight || !QueryRows->Active())
        return;
    TMyIniFile *ini = AppIniFile();
    if (!ini)
        return;
    const TColor gridColor = Grid->GridFont().Color;
    const QString producerMarkup = QStringLiteral("PRODUCER_PROCENT_NACENKI");
    auto read = [this, &producerMarkup](const QString &name) {
        const double v = floatOf(QueryRows->FindField(name));
        // Only the caps go through AdjustMarkupPercent. The producer markup is a computed
        // percentage, and a real 20 must not turn into 50.
        return name == producerMarkup ? v : AdjustMarkupPercent(v);
    };
    struct Check
    {
        const char *value;
        const char *cap;
        bool capBelow;  // marked when the cap is below the value (else above)
    };
    // The first two rows compare the actual markup with the cap of the invoice and with that of
    // GOODS_tolmar. The last two compare these caps with each other in both directions, so
    // together they mark any difference between them.
    static const Check checks[] = {
        {"PRODUCER_PROCENT_NACENKI", "MAXPROCENT", true},
        {"PRODUCER_PROCENT_NACENKI", "TX_MAXPROCENT", true},
        {"MAXPROCENT", "TX_MAXPROCENT", true},
        {"MAXPROCENT", "TX_MAXPROCENT", false},
    };
    // Looks for "ROCENT" in the upper-cased field name, which catches MAXPROCENT and
    // PRODUCER_PROCENT_NACENKI alike.
    const bool procentCell = Field && Field->FieldName().toUpper().contains(QLatin1String("ROCENT"));
    for (const Check &c : checks) {
        const double value = read(QLatin1String(c.value));
        const double cap = read(QLatin1String(c.cap));
        // No cap, nothing to exceed: this also covers a null cap and, through AdjustMarkupPercent,
        // one of up to 1.
        if (cap <= 0)
            continue;
        // The margin of 0.001 keeps rounding noise of the floating-point values from marking equal
        // percentages.
        const bool marked = c.capBelow ? value - cap > 0.001 : cap - value > 0.001;
        if (!marked)
            continue;
        // Once one check has coloured the text, a later match normally reaches only the percent
        // cells through the branch below. Text coloured by a bad series or as a prescription item
        // therefore keeps its colour outside those cells.
        if (AFont.Color == gridColor) {
            AFont.Color = ini->ColorMaxPercent();
        } else if (procentCell) {
            AFont.Color = ini->ColorMaxPercent();
            Background = backgroundBefore;
        }
    }
}

// Returns the window even when loading fails: an exception derived from std::exception is shown as
// a hint and the window stays as far as it was filled. Other exceptions pass on to the caller.
// With the application as owner the window deletes itself on closing, so the returned pointer must
// not be used after that.
TInvoiceWHSForm *CreateAndOpenInvoice(QObject *Owner, qint64 InvoiceID)
{
    auto *f = new TInvoiceWHSForm(Owner);
    f->repaint();
    try {
        f->OpenInvoice(InvoiceID);
    } catch (const std::exception &e) {
        CreateHintE(QString::fromUtf8(e.what()), QStringLiteral("ошибка при открытии формы"));
    }
    return f;
}
