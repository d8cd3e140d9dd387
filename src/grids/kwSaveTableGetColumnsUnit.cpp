/*
 * Lets the user mark, rename and reorder the columns of a dataset and exports it in the format
 * given by the extension of Table->TableName. FormShow fills the list from Grid or, without one,
 * from ThData; FRows runs parallel to the rows of FormGrid and ties each to its column or field.
 * BitBtnOkClick hides the form and calls exportTo, which picks a text, Excel or document writer or
 * exportTable. After a failure ShowModal shows the form again with the list kept. SaveVar and
 * RestoreVar keep the order, marks and captions in a text file.
 */
#include "grids/kwSaveTableGetColumnsUnit.h"

#include "core/kwFormSaver.h"
#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "core/kwWaitUnit1.h"
#include "grids/kwBDE.h"
#include "grids/kwDBDataSet.h"
#include "grids/kwDBGrid.h"
#include "grids/kwSaveTableToExcel8Unit.h"
#include "grids/kwSeeDocUnit.h"
#include "grids/kwSeeTableUnit.h"
#include "grids/kwTableSaverReadVarColumnsUnit.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/os/IniFiles.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exception.h"
#include "platform/tables/Table.h"
#include "platform/widgets/Dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <map>

namespace {

// The kind of target table: it selects the branches of exportTable and the type replacements of
// mappedType.
enum ExportTableKind { ekNativeDbf = 0, ekLocalTable = 1, ekClientDataSet = 2 };

// The extension of a file name with its dot, as typed: "" without one, "." for a name
// ending in a dot.
QString typedExtension(const QString &name)
{
    // A dot counts only after the last separator of either style: "dir.x/tab" has its slash at 5
    // and its dot at 3, so the result is empty.
    const qsizetype slash = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > slash ? name.mid(dot) : QString();
}

// "001", "012", "123", "1234".
QString variantNumber(int n)
{
    return QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0'));
}

// The mark column: a small sunken box, with a black dot when the row is marked.
class MarkDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        p->save();
        p->fillRect(option.rect, option.palette.base());
        // The box is at most 12 pixels wide, less in a narrow cell, and is centred in it.
        const int side = std::min({option.rect.width(), option.rect.height(), 13}) - 1;
        const QRect box(option.rect.x() + (option.rect.width() - side) / 2,
                        option.rect.y() + (option.rect.height() - side) / 2, side, side);
        p->setPen(QColor(0x80, 0x80, 0x80));
        p->drawLine(box.topLeft(), box.topRight());
        p->drawLine(box.topLeft(), box.bottomLeft());
        p->setPen(QColor(0xC0, 0xC0, 0xC0));
        p->drawLine(box.bottomLeft(), box.bottomRight());
        p->drawLine(box.topRight(), box.bottomRight());
        p->setPen(Qt::white);
        p->drawLine(box.bottomLeft() + QPoint(1, -1), box.bottomRight() + QPoint(-1, -1));
        // The mark is the text of the cell itself, so no separate state has to be kept in step
        // with the painting.
        if (index.data().toString() == TSaveTableGetColumnsForm::MarkText()) {
            p->setRenderHint(QPainter::Antialiasing);
            p->setPen(Qt::NoPen);
            p->setBrush(Qt::black);
            // Half the box but at least 3 pixels: a box of 12 gets a dot of 6.
            const int d = std::max(3, side / 2);
            p->drawEllipse(QRect(box.center().x() - d / 2, box.center().y() - d / 2, d, d));
        }
        p->restore();
    }
};

// Gives the type a field gets in the target table, replacing those that the given kind of target
// does not take here. For example ftBCD stays as it is for a client dataset and becomes ftFloat
// for the other two kinds.
TFieldType mappedType(TFieldType t, int kind)
{
    switch (t) {
    // Copied numbers have to be stored as they are, so the target gets a plain integer and not a
    // counter of its own.
    case ftAutoInc:
        return ftInteger;
    case ftBCD:
        return kind == ekClientDataSet ? t : ftFloat;
    case ftCurrency:
        return kind == ekNativeDbf ? ftFloat : t;
    case ftLargeint:
        return kind == ekLocalTable ? ftFloat : t;
    case ftTime:
        return kind == ekClientDataSet ? t : ftDateTime;
    default:
        return t;
    }
}

QString variantFileText(const QByteArray &bytes)
{
    // The three bytes of the mark are skipped so that the first key begins with its own letter.
    // SaveVar writes no mark in either encoding, so its files take the other path.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    return kw::decodeUtf8Or1251(bytes);
}

}  // namespace

TSaveTableGetColumnsForm::TSaveTableGetColumnsForm(QWidget *AOwner) : QDialog(AOwner), FTable(std::make_unique<TTable>())
{
    // FTable owns the object; Table is a plain pointer to it and must not be deleted.
    Table = FTable.get();
    setObjectName(QStringLiteral("SaveTableGetColumnsForm"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // Equal minimum and maximum fix the width; only the height can be changed.
    setMinimumWidth(420);
    setMaximumWidth(420);
    resize(420, 420);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 0);
    auto *top = new QHBoxLayout;
    QStyle *st = style();
    auto toolButton = [this, top](const char *name, QStyle::StandardPixmap pix) {
        auto *b = new QToolButton(this);
        b->setObjectName(QLatin1String(name));
        b->setIcon(style()->standardIcon(pix));
        b->setAutoRaise(true);
        top->addWidget(b);
        return b;
    };
    SpeedButtonRestore = toolButton("SpeedButtonRestore", QStyle::SP_DialogOpenButton);
    SpeedButtonSave = toolButton("SpeedButtonSave", QStyle::SP_DialogSaveButton);
    SpeedButtonUp = toolButton("SpeedButtonUp", QStyle::SP_ArrowUp);
    SpeedButtonDown = toolButton("SpeedButtonDown", QStyle::SP_ArrowDown);
    top->addSpacing(8);
    EditVersion = new QLineEdit(this);
    EditVersion->setObjectName(QStringLiteral("EditVersion"));
    EditVersion->setFixedWidth(36);
    top->addWidget(EditVersion);
    UpDown1 = new QWidget(this);
    UpDown1->setObjectName(QStringLiteral("UpDown1"));
    {
        auto *ud = new QVBoxLayout(UpDown1);
        ud->setContentsMargins(0, 0, 0, 0);
        ud->setSpacing(0);
        // Text that is not a number counts as 0 and the result is held within 0 to 99: "abc"
        // stepped up gives 1, and "-1" stepped down gives 0.
        auto step = [this](int delta) {
            bool ok = false;
            const int v = EditVersion->text().trimmed().toInt(&ok);
            EditVersion->setText(QString::number(std::clamp((ok ? v : 0) + delta, 0, 99)));
        };
        auto *up = new QToolButton(UpDown1);
        up->setArrowType(Qt::UpArrow);
        up->setFixedSize(16, 11);
        auto *down = new QToolButton(UpDown1);
        down->setArrowType(Qt::DownArrow);
        down->setFixedSize(16, 11);
        ud->addWidget(up);
        ud->addWidget(down);
        connect(up, &QToolButton::clicked, this, [step] { step(1); });
        connect(down, &QToolButton::clicked, this, [step] { step(-1); });
    }
    top->addWidget(UpDown1);
    LabVersion = new QLabel(this);
    top->addWidget(LabVersion);
    top->addStretch();
    layout->addLayout(top);
    CheckShowResult = new QCheckBox(this);
    CheckShowResult->setChecked(true);
    layout->addWidget(CheckShowResult);

    FormGrid = new QTableWidget(0, 2, this);
    FormGrid->setObjectName(QStringLiteral("FormGrid"));
    FormGrid->setHorizontalHeaderLabels({QString(), QStringLiteral("Заголовок колонки")});
    FormGrid->setColumnWidth(0, 16);
    FormGrid->setColumnWidth(1, 353);
    FormGrid->horizontalHeader()->setStretchLastSection(true);
    FormGrid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    // Rows are dragged by their header; headerSectionMoved turns the drag into an exchange of
    // rows.
    FormGrid->verticalHeader()->setSectionsMovable(true);
    FormGrid->verticalHeader()->setDefaultSectionSize(20);
    FormGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    FormGrid->setSelectionBehavior(QAbstractItemView::SelectItems);
    FormGrid->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked |
                              QAbstractItemView::AnyKeyPressed);
    FormGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The view does not take ownership of a delegate, so the grid is made its parent.
    FormGrid->setItemDelegateForColumn(0, new MarkDelegate(FormGrid));
    // Moves without a pressed button must arrive too, since eventFilter shows the row under the
    // pointer in the status bar.
    FormGrid->setMouseTracking(true);
    // Mouse events of a scroll area go to its viewport, so the filter is installed there and not
    // on the grid.
    FormGrid->viewport()->installEventFilter(this);
    FormGrid->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(FormGrid, 1);

    PopupMenu = new QMenu(this);
    NPlus = PopupMenu->addAction(QString());
    NMinus = PopupMenu->addAction(QString());
    connect(FormGrid, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupMenu->popup(FormGrid->viewport()->mapToGlobal(pos)); });
    connect(NPlus, &QAction::triggered, this, [this] { NPlusClick(NPlus); });
    connect(NMinus, &QAction::triggered, this, [this] { NPlusClick(NMinus); });

    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    BtnOk = new QPushButton(st->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("Принять"), this);
    BtnOk->setDefault(true);
    SpeedButtonCancel = new QPushButton(st->standardIcon(QStyle::SP_DialogCancelButton), QString(), this);
    bottom->addWidget(BtnOk);
    bottom->addWidget(SpeedButtonCancel);
    layout->addLayout(bottom);
    StatusBar = new QStatusBar(this);
    StatusBar->setSizeGripEnabled(false);
    FStatusPanel1 = new QLabel(this);
    FStatusPanel1->setMinimumWidth(40);
    FStatusPanel2 = new QLabel(this);
    StatusBar->addWidget(FStatusPanel1);
    StatusBar->addWidget(FStatusPanel2, 1);
    layout->addWidget(StatusBar);

    connect(BtnOk, &QPushButton::clicked, this, &TSaveTableGetColumnsForm::BitBtnOkClick);
    connect(SpeedButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(SpeedButtonUp, &QToolButton::clicked, this, &TSaveTableGetColumnsForm::SpeedButtonUpClick);
    connect(SpeedButtonDown, &QToolButton::clicked, this, &TSaveTableGetColumnsForm::SpeedButtonDownClick);
    connect(SpeedButtonSave, &QToolButton::clicked, this, &TSaveTableGetColumnsForm::SpeedButtonSaveClick);
    connect(SpeedButtonRestore, &QToolButton::clicked, this, &TSaveTableGetColumnsForm::SpeedButtonRestoreClick);
    connect(FormGrid, &QTableWidget::currentCellChanged, this,
            [this](int row, int, int, int) { ShowRowInStatus(row); });
    // Only a change of the mark repaints the row. refreshRow changes the item in column 1, which
    // comes back here as another change and is stopped by the column test.
    connect(FormGrid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        if (item->column() == 0)
            refreshRow(item->row());
    });
    connect(FormGrid->verticalHeader(), &QHeaderView::sectionMoved, this,
            &TSaveTableGetColumnsForm::headerSectionMoved);

    FSaver = new TkwFormSaver(this);
    FSaver->RestorePosOnly = true;
    // Sets texts on widgets, so it has to come after all of them have been created.
    FormCreate();
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TSaveTableGetColumnsForm::~TSaveTableGetColumnsForm() = default;

void TSaveTableGetColumnsForm::FormCreate()
{
    setWindowTitle(QStringLiteral("Сохранить колонки:"));
    NPlus->setText(QStringLiteral("Пометить все"));
    NMinus->setText(QStringLiteral("Снять все пометки"));
    SpeedButtonRestore->setToolTip(QStringLiteral("Загрузить настройки"));
    SpeedButtonSave->setToolTip(QStringLiteral("Сохранить настройки"));
    SpeedButtonUp->setToolTip(QStringLiteral("Переместить выше (поставить колонку левее)"));
    SpeedButtonDown->setToolTip(QStringLiteral("Переместить ниже (поставить колонку правее)"));
    CheckShowResult->setText(QStringLiteral("Показать результирующую таблицу"));
    SpeedButtonCancel->setText(QStringLiteral("Отменить"));
    LabVersion->setText(QStringLiteral("- версия таблицы"));
}

// ---------------------------------------------------------------------------------- rows

int TSaveTableGetColumnsForm::RowCount() const
{
    return FormGrid->rowCount();
}

bool TSaveTableGetColumnsForm::RowMarked(int row) const
{
    const QTableWidgetItem *it = FormGrid->item(row, 0);
    return it && it->text() == MarkText();
}

void TSaveTableGetColumnsForm::setRowMarked(int row, bool marked)
{
    // Changing the text emits itemChanged, and the handler connected in the constructor then
    // recolours the caption.
    if (QTableWidgetItem *it = FormGrid->item(row, 0))
        it->setText(marked ? MarkText() : QString());
}

void TSaveTableGetColumnsForm::ToggleRow(int row)
{
    if (row >= 0 && row < RowCount())
        setRowMarked(row, !RowMarked(row));
}

QString TSaveTableGetColumnsForm::RowCaption(int row) const
{
    const QTableWidgetItem *it = FormGrid->item(row, 1);
    return it ? it->text() : QString();
}

void TSaveTableGetColumnsForm::setRowCaption(int row, const QString &caption)
{
    if (QTableWidgetItem *it = FormGrid->item(row, 1))
        it->setText(caption);
}

TkwColumn *TSaveTableGetColumnsForm::RowColumn(int row) const
{
    // Null means either a row outside the list or a row made straight from a dataset field.
    return row >= 0 && row < int(FRows.size()) ? FRows[size_t(row)].column : nullptr;
}

TField *TSaveTableGetColumnsForm::ColumnRowField(int row) const
{
    if (row < 0 || row >= int(FRows.size()))
        return nullptr;
    const RowObject &o = FRows[size_t(row)];
    // A column is asked for its field each time, and the answer may be null; ColumnRowFieldName
    // turns that into an empty name.
    return o.column ? o.column->Field() : o.field;
}

QString TSaveTableGetColumnsForm::ColumnRowFieldName(int row) const
{
    const TField *f = ColumnRowField(row);
    return f ? f->FieldName() : QString();
}

void TSaveTableGetColumnsForm::CollectChosenColumns(QStringList &list) const
{
    for (int r = 0; r < RowCount(); ++r) {
        if (!RowMarked(r))
            continue;
        const QString field = ColumnRowFieldName(r);
        const QString caption = RowCaption(r);
        // An entry is "NAME=Caption", or whichever of the two parts is not empty; a marked row
        // with neither adds nothing.
        if (!field.isEmpty() && !caption.isEmpty())
            list << field + u'=' + caption;
        else if (!field.isEmpty())
            list << field;
        else if (!caption.isEmpty())
            list << caption;
    }
}

void TSaveTableGetColumnsForm::addRow(const RowObject &object, const QString &caption)
{
    // The grid row and its entry in FRows are added together, as the same index is used for both
    // everywhere.
    const int r = FormGrid->rowCount();
    FormGrid->insertRow(r);
    FRows.push_back(object);
    auto *mark = new QTableWidgetItem(MarkText());
    // Without the editable flag typing cannot open an editor in the mark column; the mark changes
    // through setRowMarked only.
    mark->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    FormGrid->setItem(r, 0, mark);
    FormGrid->setItem(r, 1, new QTableWidgetItem(caption));
    refreshRow(r);
}

void TSaveTableGetColumnsForm::refreshRow(int row)
{
    if (QTableWidgetItem *it = FormGrid->item(row, 1)) {
        const QBrush brush = RowMarked(row) ? palette().brush(QPalette::Text) : QBrush(Qt::gray);
        // An unchanged colour is not set again, which saves a needless change signal.
        if (it->foreground() != brush)
            it->setForeground(brush);
    }
}

void TSaveTableGetColumnsForm::swapRows(int a, int b)
{
    if (a == b || a < 0 || b < 0 || a >= RowCount() || b >= RowCount())
        return;
    // The object has to travel with the mark and the caption, or a caption would end up beside
    // another field.
    std::swap(FRows[size_t(a)], FRows[size_t(b)]);
    for (int c = 0; c < 2; ++c) {
        // takeItem hands the item over without deleting it, so both cells can be emptied before
        // the items are put back crosswise.
        QTableWidgetItem *ia = FormGrid->takeItem(a, c);
        QTableWidgetItem *ib = FormGrid->takeItem(b, c);
        FormGrid->setItem(a, c, ib);
        FormGrid->setItem(b, c, ia);
    }
    refreshRow(a);
    refreshRow(b);
}

void TSaveTableGetColumnsForm::headerSectionMoved(int /*logical*/, int oldVisual, int newVisual)
{
    // Putting the section back below emits sectionMoved again; the flag keeps that call from
    // moving rows.
    if (FMovingSection)
        return;
    // The header's order is put back and the rows themselves change places.
    FMovingSection = true;
    QHeaderView *h = FormGrid->verticalHeader();
    // After this visual and logical positions agree again, which is why visual positions may serve
    // as row numbers below.
    h->moveSection(newVisual, oldVisual);
    FMovingSection = false;
    const int step = newVisual > oldVisual ? 1 : -1;
    // Neighbours are swapped one by one, so the dragged row travels and the others keep their
    // order. From 1 to 3 the swaps are 1 with 2, then 2 with 3: the old rows 2 and 3 move up by
    // one.
    for (int r = oldVisual; r != newVisual; r += step)
        swapRows(r, r + step);
    FormGrid->setCurrentCell(newVisual, std::max(0, FormGrid->currentColumn()));
}

// ----------------------------------------------------------------------------- showing

void TSaveTableGetColumnsForm::showEvent(QShowEvent *event)
{
    FormShow();
    QDialog::showEvent(event);
}

void TSaveTableGetColumnsForm::FormShow()
{
    // Filled on the first showing only; when the form comes back after a failed export, the user's
    // marks, order and captions are still there.
    if (!FFilled) {
        FFilled = true;
        FormGrid->setRowCount(0);
        FRows.clear();
        // The grid takes precedence: its visible columns give the rows and captions. The fields of
        // ThData are listed only when there is no grid.
        if (Grid) {
            TkwDBGridColumns &cols = Grid->Columns();
            for (int i = 0; i < cols.Count(); ++i) {
                TkwColumn *c = cols.Items(i);
                if (c->Visible)
                    addRow({c, nullptr}, c->DisplayCaption());
            }
        } else if (ThData) {
            for (int i = 0; i < ThData->FieldCount(); ++i)
                addRow({nullptr, ThData->Fields(i)}, ThData->Fields(i)->FieldName());
        }
        if (RowCount() > 0)
            FormGrid->setCurrentCell(0, 1);
    }
    const QString ext = typedExtension(Table->TableName.trimmed()).toUpper();
    // The version box is offered for the formats that exportTable creates with a table level: no
    // extension, a lone dot, .DB and .DBF.
    const bool visible = ext.isEmpty() || ext == QLatin1String(".") || ext == QLatin1String(".DB") ||
                         ext == QLatin1String(".DBF");
    // The starting value is 0 for .DBF, 5 for the other three and -1 for the rest. The -1 is never
    // used as a level, because levelFromBox returns 0 for a hidden box.
    EditVersion->setText(ext == QLatin1String(".DBF") ? QStringLiteral("0") : visible ? QStringLiteral("5")
                                                                                       : QStringLiteral("-1"));
    EditVersion->setVisible(visible);
    UpDown1->setVisible(visible);
    LabVersion->setVisible(visible);
    // Comes after the current cell is set, since that has already written the first row's
    // description into the same panel.
    showStatus(u' ' + Table->TableName);
}

void TSaveTableGetColumnsForm::showStatus(const QString &text)
{
    FStatusPanel2->setText(text);
}

QString TSaveTableGetColumnsForm::StatusText() const
{
    return FStatusPanel2->text();
}

void TSaveTableGetColumnsForm::ShowRowInStatus(int row)
{
    // The grid reports row -1 when it loses its current cell; the status text then stays as it
    // was.
    if (row < 0 || row >= RowCount())
        return;
    if (TkwColumn *c = RowColumn(row))
        showStatus(QStringLiteral("Колонка : ") + c->DisplayCaption());
    else
        showStatus(QStringLiteral("Поле : ") + ColumnRowFieldName(row));
}

bool TSaveTableGetColumnsForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == FormGrid->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto *me = static_cast<QMouseEvent *>(event);
            const QModelIndex idx = FormGrid->indexAt(me->position().toPoint());
            if (idx.isValid()) {
                FDownRow = idx.row();
                FDownCol = idx.column();
                // Makes the pressed cell current at once, so the test on release can compare the
                // current row with the pressed one.
                FormGrid->setCurrentCell(idx.row(), idx.column());
            } else {
                FDownRow = FDownCol = -1;
            }
            break;
        }
        case QEvent::MouseButtonRelease:
            // A click toggles only if it began in the mark column and the pressed row is still
            // current, so a drag to another row changes nothing.
            if (FDownCol == 0 && FDownRow >= 0 && FormGrid->currentRow() == FDownRow)
                ToggleRow(FDownRow);
            break;
        case QEvent::MouseButtonDblClick: {
            auto *me = static_cast<QMouseEvent *>(event);
            const QModelIndex idx = FormGrid->indexAt(me->position().toPoint());
            FDownRow = idx.isValid() ? idx.row() : -1;
            FDownCol = idx.isValid() ? idx.column() : -1;
            // A double click on a caption toggles the mark once. In the mark column the toggling
            // is left to the two releases, so a double click there ends with the mark it started
            // with.
            if (FDownCol == 1)
                ToggleRow(FDownRow);
            // The event stops here, so the view itself does not react to the double click.
            return true;
        }
        case QEvent::MouseMove: {
            auto *me = static_cast<QMouseEvent *>(event);
            const QModelIndex idx = FormGrid->indexAt(me->position().toPoint());
            if (idx.isValid())
                ShowRowInStatus(idx.row());
            break;
        }
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TSaveTableGetColumnsForm::SpeedButtonUpClick()
{
    const int r = FormGrid->currentRow();
    // Covers both the first row and no current row, which is -1.
    if (r <= 0)
        return;
    swapRows(r, r - 1);
    // The current cell follows the moved row, so repeated clicks carry the same row further up.
    FormGrid->setCurrentCell(r - 1, std::max(0, FormGrid->currentColumn()));
}

void TSaveTableGetColumnsForm::SpeedButtonDownClick()
{
    const int r = FormGrid->currentRow();
    if (r < 0 || r >= RowCount() - 1)
        return;
    swapRows(r, r + 1);
    FormGrid->setCurrentCell(r + 1, std::max(0, FormGrid->currentColumn()));
}

void TSaveTableGetColumnsForm::NPlusClick(QAction *Sender)
{
    // Both menu items come here; anything other than NPlus clears the marks.
    const bool mark = Sender == NPlus;
    for (int r = 0; r < RowCount(); ++r)
        setRowMarked(r, mark);
}

// ---------------------------------------------------------------------------- variants

bool TSaveTableGetColumnsForm::SaveVar(const QString &FileName)
{
    QString text;
    // Every row is written, marked or not, in its present order and counted from 1. The first one
    // gives the keys Column001Field, Column001Visible and Column001Title.
    for (int r = 0; r < RowCount(); ++r) {
        const QString n = variantNumber(r + 1);
        text += QStringLiteral("Column") + n + QStringLiteral("Field=") + ColumnRowFieldName(r) + QStringLiteral("\r\n");
        text += QStringLiteral("Column") + n + QStringLiteral("Visible=") + (RowMarked(r) ? u'1' : u'0') +
                QStringLiteral("\r\n");
        text += QStringLiteral("Column") + n + QStringLiteral("Title=") + RowCaption(r) + QStringLiteral("\r\n");
    }
    // Windows-1251 as the files have always been; a caption that code page cannot hold
    // keeps the whole file in UTF-8 rather than losing letters.
    bool lossy = false;
    QByteArray bytes = kw::encodeCodePage(kw::CodePage::Win1251, text, &lossy);
    if (lossy)
        bytes = text.toUtf8();
    try {
        // A failed write is reported with a hint and the result false; the exception does not
        // leave the method.
        kw::writeFileAtomically(FileName, bytes);
    } catch (const std::exception &e) {
        CreateHintW(QStringLiteral("Не удалось сохранить настройки колонок: ") + QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

void TSaveTableGetColumnsForm::RestoreVar(const QString &FileName)
{
    std::map<QString, QString> values;
    QFile f(FileName);
    // If the file cannot be opened, the map stays empty, the loop below ends at its first step and
    // the list is not changed.
    if (f.open(QIODevice::ReadOnly)) {
        const QString text = variantFileText(f.readAll());
        for (QStringView line : QStringView(text).split(u'\n')) {
            if (line.endsWith(u'\r'))
                line.chop(1);
            // The first equals sign divides the line, so a title may contain more of them. The
            // value is not trimmed and keeps its spaces.
            const qsizetype eq = line.indexOf(u'=');
            if (eq <= 0)
                continue;
            const QString key = line.left(eq).trimmed().toString().toUpper();
            // Of repeated keys the first one counts. Keys are stored in upper case and looked up
            // that way, so their case in the file does not matter.
            if (!values.count(key))
                values[key] = line.mid(eq + 1).toString();
        }
    }
    auto value = [&values](const QString &key, bool *found = nullptr) {
        auto it = values.find(key.toUpper());
        if (found)
            *found = it != values.end();
        return it == values.end() ? QString() : it->second;
    };
    // Entries are read by number until the first one whose field name is missing or empty or whose
    // Visible value is not a number.
    for (int i = 1;; ++i) {
        const QString n = QStringLiteral("Column") + variantNumber(i);
        const QString field = value(n + QStringLiteral("Field"));
        if (field.isEmpty())
            break;
        bool ok = false;
        const int visible = value(n + QStringLiteral("Visible")).trimmed().toInt(&ok);
        if (!ok)
            break;
        const QString title = value(n + QStringLiteral("Title"));
        const int row = i - 1;
        if (row >= RowCount())
            continue;
        // Rows above this position are already placed, so the search starts here. With A, B, C in
        // the list and C, A in the file, C is swapped to the top giving C, B, A, then A into
        // second place giving C, A, B. A field that is not found leaves the position as it is.
        for (int r = row; r < RowCount(); ++r) {
            if (ColumnRowFieldName(r) != field)
                continue;
            setRowMarked(r, visible != 0);
            setRowCaption(r, title);
            // Done after the mark and title are set, since r no longer points to this row
            // afterwards.
            swapRows(r, row);
            break;
        }
    }
}

void TSaveTableGetColumnsForm::SpeedButtonSaveClick()
{
    TTableSaverReadVarColumnsForm picker(this);
    picker.CheckList(SaverFileName);
    // When saving, a new variant name may be typed; when restoring, only a listed one can be
    // picked.
    picker.EditVar->setEditable(true);
    if (kw::widgets::execModal(&picker) != QDialog::Accepted)
        return;
    const QString file = picker.Result();
    if (!file.isEmpty())
        SaveVar(file);
}

void TSaveTableGetColumnsForm::SpeedButtonRestoreClick()
{
    TTableSaverReadVarColumnsForm picker(this);
    picker.CheckList(SaverFileName);
    picker.EditVar->setEditable(false);
    if (kw::widgets::execModal(&picker) != QDialog::Accepted)
        return;
    const QString file = picker.Result();
    // The existence test keeps a chosen variant whose file is gone from reaching RestoreVar.
    if (!file.isEmpty() && QFileInfo::exists(file))
        RestoreVar(file);
}

// ------------------------------------------------------------------------------ export

int TSaveTableGetColumnsForm::ShowModal()
{
    // Tells BitBtnOkClick that a loop is running here which can show the form again after a failed
    // export.
    FInModal = true;
    int result = QDialog::Rejected;
    for (;;) {
        // Cleared before each round, so only a failure during this showing repeats the loop;
        // cancelling leaves it.
        FShowAgain = false;
        result = kw::widgets::execModal(this);
        if (!FShowAgain)
            break;
    }
    FInModal = false;
    // A completed export gives Accepted whatever the modal call returned, since the form is hidden
    // while the export runs.
    return FExported ? int(QDialog::Accepted) : result;
}

int TSaveTableGetColumnsForm::levelFromBox() const
{
    // Asks whether the box would show if the form were visible. The form itself is hidden during
    // the export, so a plain visibility test would always fail here.
    if (!EditVersion->isVisibleTo(const_cast<TSaveTableGetColumnsForm *>(this)))
        return 0;
    bool ok = false;
    const int v = EditVersion->text().trimmed().toInt(&ok);
    // The exception leaves exportTable before it has set up a target; BitBtnOkClick deals with it
    // like any other failed export.
    if (!ok)
        throw kw::EConvertError(QStringLiteral("'%1' - неверное целое число").arg(EditVersion->text()));
    return v;
}

void TSaveTableGetColumnsForm::exportTable(int kind, int bdeType, TMyWait *wait)
{
    // The work goes in steps: choose the rows, define the target's fields from them, create and
    // open the target, copy the records, then close or save it and show the result if asked.
    TDataSet *ds = ThData;
    // The chosen rows: marked and with a field.
    std::vector<int> chosen;
    for (int r = 0; r < RowCount(); ++r)
        if (RowMarked(r) && ColumnRowField(r))
            chosen.push_back(r);

    TFieldDefs *defs = nullptr;
    TDataSet *target = nullptr;
    std::unique_ptr<TDbf> dbf;
    std::unique_ptr<TClientDataSet> cds;
    // Read before any target is set up, so a wrong entry in the box stops the export early.
    const int level = levelFromBox();
    if (kind == ekNativeDbf) {
        dbf = std::make_unique<TDbf>();
        dbf->TableName = Table->TableName;
        dbf->LanguageByte = 38;
        // Levels other than 3, 4, 7 and 25 become 7. A name without an extension starts with 5 in
        // the box, so unless the user changes it the table gets level 7.
        const int l = level > 0 ? level : 7;
        dbf->TableLevel = l == 3 || l == 4 || l == 7 || l == 25 ? l : 7;
        defs = &dbf->FieldDefs;
        target = dbf.get();
    } else if (kind == ekLocalTable) {
        Table->TableType = TTableType(bdeType);
        // Zero and negative numbers both become 0 here, unlike the native branch, which turns them
        // into 7.
        Table->TableLevel = level > 0 ? level : 0;
        defs = &Table->FieldDefs;
        target = Table;
    } else {
        cds = std::make_unique<TClientDataSet>();
        defs = &cds->FieldDefs;
        target = cds.get();
    }
    for (int r : chosen) {
        const TField *f = ColumnRowField(r);
        const TFieldType t = mappedType(f->DataType(), kind);
        int size = f->Size();
        // The size of the source belongs to its old type, so it is not carried over to a number or
        // date that replaces it.
        if (t != f->DataType() && (t == ftFloat || t == ftInteger || t == ftDateTime))
            size = 0;
        TFieldDef &d = defs->Add(RowCaption(r), t, size);
        // Precision is likewise copied only when the type is unchanged.
        if (t == f->DataType())
            d.Precision = f->Precision();
    }
    if (kind == ekNativeDbf) {
        dbf->CreateTable();
        dbf->Open();
    } else if (kind == ekLocalTable) {
        Table->CreateTable();
        Table->Open();
    } else {
        cds->CreateDataSet();
        // With the change log off, the appended rows are stored as plain data and not also
        // recorded as changes.
        cds->LogChanges = false;
    }
    // The names the table was made with (a driver may have cut them) become the captions.
    for (size_t i = 0; i < chosen.size() && int(i) < target->FieldCount(); ++i)
        setRowCaption(chosen[i], target->Fields(int(i))->FieldName());

    // Pairs each source field with its target field once, before the copying. The lookup by
    // caption works because the captions have just been set to the target's real field names; a
    // row without a match is left out.
    std::vector<std::pair<const TField *, TField *>> map;
    for (int r : chosen)
        if (TField *d = target->FindField(RowCaption(r)))
            map.emplace_back(ColumnRowField(r), d);

    if (wait) {
        wait->SetVisibleProgress(true);
        wait->SetProgressBarPosition(0);
    }
    const int count = ds->RecordCount();
    ds->First();
    int counter = 0;
    while (!ds->Eof()) {
        ++counter;
        // Skipped when the record count is not positive, which also avoids a division by zero. The
        // product is 64-bit because counter * 100 would overflow an int from 21474837 records on.
        // Record 50 of 200 gives 25.
        if (wait && count > 0)
            wait->SetProgressBarPosition(int(qint64(counter) * 100 / count));
        target->Append();
        // Values pass through their text form, which lets a field be copied into one of another
        // type.
        for (const auto &[s, d] : map)
            d->setAsString(s->AsString());
        target->Post();
        ds->Next();
    }
    if (kind == ekNativeDbf) {
        dbf->Close();
    } else if (kind == ekLocalTable) {
        BDEFlush(Table);
        Table->Close();
    } else {
        // This target lives in memory until now and reaches the disk only here: as XML for a name
        // ending in .xml in any case, otherwise in the binary form.
        const QString name = Table->TableName.trimmed();
        cds->SaveToFile(name, name.endsWith(QLatin1String(".XML"), Qt::CaseInsensitive) ? dfXML : dfBinary);
        cds->Close();
    }
    if (CheckShowResult->isChecked()) {
        // The viewer opens the finished file, so this comes after the target has been closed. It
        // has no parent and is deleted here only when it cannot take the table.
        auto *viewer = new TSeeTableForm(nullptr);
        if (!viewer->SetTable(kind == ekNativeDbf ? dbf->FileName() : kind == ekLocalTable ? Table->FileName()
                                                                                           : Table->TableName.trimmed()))
            delete viewer;
    }
}

void TSaveTableGetColumnsForm::exportTo(const QString &target, const QString &typedExt, TMyWait *wait, bool &refused)
{
    const QString ext = typedExt.toUpper();
    // The order of the tests matters: .DBF goes to the native writer when UseNativeDBF is set and
    // otherwise falls through to the local table branch below. A name without an extension takes
    // the native writer regardless of that setting.
    if (ext.isEmpty() || ext == QLatin1String(".") || (ext == QLatin1String(".DBF") && UseNativeDBF)) {
        exportTable(ekNativeDbf, 0, wait);
    } else if (ext == QLatin1String(".DB")) {
        exportTable(ekLocalTable, ttParadox, wait);
    } else if (ext == QLatin1String(".DBF")) {
        exportTable(ekLocalTable, UseFoxPro ? ttFoxPro : ttDBase, wait);
    } else if (ext == QLatin1String(".TXT") && UseTXTBDE) {
        exportTable(ekLocalTable, ttASCII, wait);
    } else if (ext == QLatin1String(".TXT")) {
        // Reached for .TXT only when UseTXTBDE is off, as the branch above takes it otherwise.
        QStringList fields;
        CollectChosenColumns(fields);
        SaveDatasetToTxt(target, ThData, &fields, false, QString(), false, wait);
        if (CheckShowResult->isChecked()) {
            auto *viewer = new TSeeDocForm(nullptr);
            viewer->setFileName(target);
            viewer->show();
            viewer->SpButtonOpenClick();
        }
    } else if (ext == QLatin1String(".CSV")) {
        QStringList fields;
        CollectChosenColumns(fields);
        SaveDatasetToTxt(target, ThData, &fields, false, QString(), false, nullptr);
        if (CheckShowResult->isChecked())
            OpenResultFile(target);
    } else if (ext == QLatin1String(".XLS")) {
        QStringList fields;
        CollectChosenColumns(fields);
        SaveDatasetToExcel(target, ThData, &fields, wait, CheckShowResult->isChecked(), false, UseXLSOle, false);
    } else if (ext == QLatin1String(".DOC")) {
        QStringList fields;
        // Here a row needs a field, and both parts are always written; CollectChosenColumns would
        // also let through a marked row that has a caption only.
        for (int r = 0; r < RowCount(); ++r)
            if (RowMarked(r) && ColumnRowField(r))
                fields << ColumnRowFieldName(r) + u'=' + RowCaption(r);
        if (wait) {
            wait->SetVisibleProgress(true);
            wait->SetProgressBarPosition(0);
        }
        SaveDatasetToDoc(target, ThData, &fields, false, wait);
        if (CheckShowResult->isChecked())
            OpenResultFile(target);
    } else if (ext == QLatin1String(".XML") || ext == QLatin1String(".CDS")) {
        exportTable(ekClientDataSet, 0, wait);
    } else {
        // An unknown extension is reported through the flag and not by an exception, so the caller
        // can give it a message of its own.
        refused = true;
    }
}

void TSaveTableGetColumnsForm::BitBtnOkClick()
{
    // Forgets an earlier success, because ShowModal turns this flag into its result.
    FExported = false;
    TDataSet *ds = ThData;
    if (!ds) {
        kwMessage(QStringLiteral("Таблица не открыта."), QStringLiteral("!"));
        return;
    }
    // Controls are enabled again at the end only if they were disabled here, so a caller that had
    // already disabled them keeps that state.
    const bool disabledHere = !ds->ControlsDisabled();
    if (disabledHere)
        ds->DisableControls();
    // The list window stays on the record the user was on.
    const TBookmark position = ds->Active() ? ds->GetBookmark() : TBookmark();
    // Processing the pending events lets the form vanish from the screen before the long export
    // begins.
    hide();
    QCoreApplication::processEvents();
    auto wait = std::make_unique<TMyWait>(QStringLiteral("Идет сохранение таблицы..."), qApp, nullptr, false, false,
                                          wpDefault, true, true);
    wait->SHOW();
    const QString target = Table->TableName.trimmed();
    const QString ext = typedExtension(target);
    bool refused = false;
    QString error;
    try {
        // A previous attempt may have left the table open or its definitions filled; exportTable
        // adds field definitions, so without the clearing they would pile up.
        Table->Close();
        Table->FieldDefs.Clear();
        Table->ClearIndexDefs();
        exportTo(target, ext, wait.get(), refused);
    } catch (const kw::Exception &e) {
        error = e.message();
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    try {
        // An export that broke off in the middle of a record leaves the table in an edit state;
        // the record is dropped before closing. Errors here are swallowed so that the first one is
        // what the user sees.
        if (Table->Active() && Table->State() != dsBrowse)
            Table->Cancel();
        Table->Close();
    } catch (const std::exception &) {
    }
    // The wait window has to go before the message boxes below appear.
    wait.reset();
    try {
        // The copying has run the dataset to its end. The return is attempted only while the
        // dataset is open and the bookmark still leads to a row.
        if (!position.isNull() && ds->Active() && ds->BookmarkValid(position) && ds->rowOfBookmark(position) >= 0)
            ds->GotoBookmark(position);
    } catch (const std::exception &) {
    }
    // Follows the return to the old record, so attached controls do not show the moves in between.
    if (disabledHere)
        ds->EnableControls();

    if (!refused && error.isEmpty()) {
        FExported = true;
        // The settings are stored only after a successful export. If that write fails, SaveVar
        // shows a hint and the export still counts as done.
        if (!SaverFileName.isEmpty())
            SaveVar(SaverFileName);
        done(QDialog::Accepted);
        return;
    }
    if (refused)
        kwMessageError(QStringLiteral("Не знаю способов сохранить в таблице указанного формата") +
                       QStringLiteral(": ") + ext);
    else
        kwMessageError(QStringLiteral("Не могу сохранить данные") + QStringLiteral("\r\r") + QStringLiteral("Сообщение") +
                       QStringLiteral(": ") + error);
    // Shown again, rows as they are, for another choice.
    if (FInModal)
        FShowAgain = true;
}
