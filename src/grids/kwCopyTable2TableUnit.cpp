// The pairing window, the place dialog, CopyTab2Tab and GetTab2TabMapping.

#include "grids/kwCopyTable2TableForm.h"

#include "core/kwControls.h"
#include "core/kwConfirmUnit.h"
#include "core/kwCursorUnit.h"
#include "core/kwFormSaver.h"
#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "core/kwStringUtils.h"
#include "core/kwWaitUnit1.h"
#include "grids/kwBDE.h"
#include "grids/kwDBFilesInterfaceUnit.h"
#include "grids/kwDBGrid.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/os/IniFiles.h"
#include "platform/rtl/Exception.h"
#include "platform/tables/Table.h"
#include "platform/widgets/Dialogs.h"

#include <QComboBox>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// Section of a variant's ini file that holds the pairings, one key per destination caption with
// the paired source text as its value. SaveVariant and RestoreVariant have to use the same name,
// or saved variants come back without pairings.
const QString kFieldsSection = QStringLiteral("FIELDS");

// Doubles the quotes inside the text and then encloses it, so O'Neil becomes 'O''Neil' and cannot
// end the literal early. Used for filter values and for the table name in clearDestination.
QString sqlQuoted(const QString &text)
{
    QString q = text;
    q.replace(u'\'', QStringLiteral("''"));
    return u'\'' + q + u'\'';
}

// A kw::Exception hands over its QString message directly; for other exceptions the bytes of
// what() are read as UTF-8. Callers catch std::exception, so the real type is found by the cast.
QString errorText(const std::exception &e)
{
    if (const auto *k = dynamic_cast<const kw::Exception *>(&e))
        return k->message();
    return QString::fromUtf8(e.what());
}

// The name a variant gets in the lists, once its file name is made safe.
QString listedVariantName(const QString &name)
{
    TTab2TabPlace place;
    QString file = Tab2TabVariantFileName(name, &place);
    if (file.isEmpty())
        return QString();
    // QFileInfo takes a backslash for a separator only on Windows, so the path is normalised
    // first. completeBaseName then cuts just the last extension: "dir\a.b.ini" gives "a.b", to
    // which the suffix of the place is added.
    file.replace(u'\\', u'/');
    return QFileInfo(file).completeBaseName() + Tab2TabSuffix(place);
}

// The window's filter of a column whose name cannot be bracketed: the rows whose column
// holds exactly the value.
struct Tab2TabValueFilter
{
    QString column;
    QString value;
    // Compares the text of the field exactly, including case. A row is rejected when the dataset
    // has no such field, so an unknown column hides the rows instead of showing them unfiltered.
    bool operator()(TDataSet &ds) const
    {
        const TField *f = ds.FindField(column);
        return f && f->AsString() == value;
    }
};

// Keeps a dataset's open state and its controls as they were.
class Tab2TabStateKeeper
{
public:
    explicit Tab2TabStateKeeper(TDataSet *ds) : ds_(ds)
    {
        if (!ds_)
            return;
        // Must be read before the owner of the keeper opens the dataset, because the destructor
        // closes just those datasets that were closed at this moment.
        wasActive_ = ds_->Active();
        // Controls that the caller has already disabled are left alone; disabledHere_ records
        // whether the destructor owes a matching EnableControls.
        if (!ds_->ControlsDisabled()) {
            ds_->DisableControls();
            disabledHere_ = true;
        }
    }
    ~Tab2TabStateKeeper()
    {
        if (!ds_)
            return;
        // An exception leaving a destructor would end the program, so a failure to close is
        // swallowed. That also lets EnableControls below run, after the close, so that bound
        // controls do not follow the closing step by step.
        try {
            if (!wasActive_ && ds_->Active()) {
                ds_->CheckBrowseMode();
                ds_->Close();
            }
        } catch (const std::exception &) {
        }
        if (disabledHere_)
            ds_->EnableControls();
    }
    // A copy would close the dataset and enable its controls a second time, so copying is
    // forbidden.
    Tab2TabStateKeeper(const Tab2TabStateKeeper &) = delete;
    Tab2TabStateKeeper &operator=(const Tab2TabStateKeeper &) = delete;

private:
    TDataSet *ds_;
    bool wasActive_ = false;
    bool disabledHere_ = false;
};

// Pairings change through drops, the menu and the buttons, not by typing, so the cells lose their
// editable flag. The caller hands the new item to a table, which then owns it.
QTableWidgetItem *readOnlyItem(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

}  // namespace

// ---- drag object --------------------------------------------------------------------------

const QPixmap &TDragTabObject::DragImage(const QFont &font)
{
    // The picture is kept after the first call, so the font of that call counts and later fonts
    // are ignored.
    if (!image_.isNull())
        return image_;
    const QFontMetrics fm(font);
    // The text starts at 23 and so leaves 3 pixels free on the right; 3 are left above and below
    // it. A text 100 pixels wide gives a picture of 126.
    const int w = fm.horizontalAdvance(Text) + 26;
    const int h = fm.height() + 6;
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        // The inner block ends the painter before the image is converted to a pixmap.
        QPainter p(&img);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QRect(23, 3, w - 23, h - 3), Qt::AlignLeft | Qt::AlignTop, Text);
    }
    image_ = QPixmap::fromImage(img);
    // The RGB32 image has no alpha channel, so transparency comes from a mask built from the white
    // background.
    image_.setMask(image_.createMaskFromColor(Qt::white));
    return image_;
}

// ---- grids ---------------------------------------------------------------------------------

TTab2TabSourceGrid::TTab2TabSourceGrid(TCopyTab2TabForm *form) : QTableWidget(form), form_(form)
{
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void TTab2TabSourceGrid::mousePressEvent(QMouseEvent *event)
{
    // Remembers the row under the button press, since Qt calls startDrag only after the mouse has
    // moved and the pointer may then be over another row. Below the last row rowAt gives -1, which
    // GridSourceStartDrag turns into row 0.
    pressRow_ = rowAt(event->position().toPoint().y());
    QTableWidget::mousePressEvent(event);
}

// Replaces Qt's own item drag. The form creates the drag object and shows sample values, the name
// travels as mime data, and exec blocks until the button is released. Because the base method is
// not called, a move action does not remove rows from the source grid.
void TTab2TabSourceGrid::startDrag(Qt::DropActions)
{
    form_->GridSourceStartDrag(pressRow_);
    TDragTabObject *obj = form_->DragObject();
    // Null when the source grid has no rows: GridSourceStartDrag returns then without creating an
    // object.
    if (!obj)
        return;
    auto *mime = new QMimeData;
    // The private format is what the destination grid checks for; the plain text beside it serves
    // other drop targets that accept text.
    mime->setData(QLatin1String(kTab2TabMimeType), obj->Text.toUtf8());
    mime->setText(obj->Text);
    auto *drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->setPixmap(obj->DragImage(font()));
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    // Frees the object that obj points to, so nothing may use obj after this line.
    form_->EndDrag();
}

TTab2TabDestinationGrid::TTab2TabDestinationGrid(TCopyTab2TabForm *form) : QTableWidget(form), form_(form)
{
    setAcceptDrops(true);
    // Drops on a scroll area arrive at its viewport, so the viewport has to accept them too.
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void TTab2TabDestinationGrid::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasFormat(QLatin1String(kTab2TabMimeType)))
        event->acceptProposedAction();
    else
        event->ignore();
}

// Has to be overridden along with dragEnterEvent: the base view judges a drag by the formats of
// its model, which do not include the private one.
void TTab2TabDestinationGrid::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->mimeData()->hasFormat(QLatin1String(kTab2TabMimeType)))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TTab2TabDestinationGrid::dropEvent(QDropEvent *event)
{
    if (!event->mimeData()->hasFormat(QLatin1String(kTab2TabMimeType))) {
        event->ignore();
        return;
    }
    const int row = rowAt(event->position().toPoint().y());
    event->acceptProposedAction();
    // A drop below the last row is accepted but changes nothing.
    if (row < 0)
        return;
    // The row and the name go to the form, which owns the pairing logic. The base dropEvent is not
    // called, so Qt inserts no items of its own.
    form_->GridDestinationDragDrop(row, QString::fromUtf8(event->mimeData()->data(QLatin1String(kTab2TabMimeType))));
}

// ---- the window ---------------------------------------------------------------------------

TCopyTab2TabForm::TCopyTab2TabForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CopyTab2TabForm"));
    setWindowTitle(QStringLiteral("Копирование таблиц  (<--)"));
    resize(720, 480);

    GridSource = new TTab2TabSourceGrid(this);
    GridSource->setColumnCount(1);
    GridSource->horizontalHeader()->setStretchLastSection(true);
    GridSource->verticalHeader()->hide();
    GridSource->setContextMenuPolicy(Qt::CustomContextMenu);

    MemoSample = new QPlainTextEdit(this);
    MemoSample->setReadOnly(true);
    MemoSample->setMaximumHeight(120);

    GridDestination = new TTab2TabDestinationGrid(this);
    GridDestination->setColumnCount(3);
    GridDestination->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    GridDestination->setColumnWidth(0, 200);
    GridDestination->setColumnWidth(1, 200);
    GridDestination->setColumnWidth(2, 0);
    // The hidden third column keeps each pairing as last restored or saved; IsFieldMapChanged
    // compares it with the visible second column.
    GridDestination->setColumnHidden(2, true);
    GridDestination->verticalHeader()->hide();
    GridDestination->setContextMenuPolicy(Qt::CustomContextMenu);
    // Comes after both grids have their column counts, because QTableWidget ignores header labels
    // beyond the existing columns.
    RestoreDestinationTitle();

    Menu = new QMenu(this);
    NSet = Menu->addAction(QStringLiteral("Сопоставить выделенные колонки"));
    NDelete = Menu->addAction(QStringLiteral("Открепить выделенные колонки"));
    NClearAll = Menu->addAction(QStringLiteral("Очистить все"));
    connect(NSet, &QAction::triggered, this, [this] { NSetClick(); });
    connect(NDelete, &QAction::triggered, this, [this] { NDeleteClick(); });
    connect(NClearAll, &QAction::triggered, this, [this] { NClearAllClick(); });
    // For a scroll area the requested point is in viewport coordinates, so it is mapped from the
    // viewport rather than from the grid; otherwise the menu would be shifted by the header.
    connect(GridSource, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { MenuPopup(GridSource, GridSource->viewport()->mapToGlobal(p)); });
    connect(GridDestination, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { MenuPopup(GridDestination, GridDestination->viewport()->mapToGlobal(p)); });
    // A double click in either grid does the same: it pairs the current rows of both.
    connect(GridSource, &QTableWidget::cellDoubleClicked, this, [this](int, int) { GridDestinationDblClick(); });
    connect(GridDestination, &QTableWidget::cellDoubleClicked, this, [this](int, int) { GridDestinationDblClick(); });

    LabelVariant = new QLabel(QStringLiteral("Вариант:"), this);
    EditVarName = new QComboBox(this);
    EditVarName->setEditable(true);
    // Enter must not add the typed text to the list, because SaveVariant recognises a new variant
    // by its absence there.
    EditVarName->setInsertPolicy(QComboBox::NoInsert);
    EditVarName->setMinimumWidth(220);
    // activated comes from a choice by the user and not from changes made in code, so filling the
    // list does not load a variant.
    connect(EditVarName, &QComboBox::activated, this, [this](int) { EditVarNameChange(); });
    SpeedButtonGetVar = new QToolButton(this);
    SpeedButtonGetVar->setText(QStringLiteral("<"));
    SpeedButtonGetVar->setToolTip(QStringLiteral("Восстановить вариант набора полей"));
    SpeedButtonSetVar = new QToolButton(this);
    SpeedButtonSetVar->setText(QStringLiteral(">"));
    SpeedButtonSetVar->setToolTip(QStringLiteral("Сохранить вариант набора полей"));
    SpeedButtonDelete = new QToolButton(this);
    SpeedButtonDelete->setText(QStringLiteral("X"));
    SpeedButtonDelete->setToolTip(QStringLiteral("Удалить вариант набора данных"));
    connect(SpeedButtonGetVar, &QToolButton::clicked, this, [this] { SpeedButtonGetVarClick(); });
    connect(SpeedButtonSetVar, &QToolButton::clicked, this, [this] { SpeedButtonSetVarClick(); });
    connect(SpeedButtonDelete, &QToolButton::clicked, this, [this] { SpeedButtonDeleteClick(); });

    LabelFilter = new QLabel(QStringLiteral("Фильтр") + QStringLiteral(":"), this);
    EditFilterName = new QComboBox(this);
    EditFilterName->setMinimumWidth(120);
    EditFilterValue = new QComboBox(this);
    EditFilterValue->setMinimumWidth(160);
    // Unlike activated, currentIndexChanged also fires when code clears or fills the boxes;
    // updatingFilter_ holds the handlers back during such changes.
    connect(EditFilterName, &QComboBox::currentIndexChanged, this, [this](int) { EditFilterNameChange(); });
    connect(EditFilterValue, &QComboBox::currentIndexChanged, this, [this](int) { EditFilterValueChange(); });

    BtnFindEqual = new QPushButton(QStringLiteral("Сопоставить поля с одинаковыми наименованиями"), this);
    connect(BtnFindEqual, &QPushButton::clicked, this, [this] { BtnFindEqualClick(); });
    BtnOk = new QPushButton(QStringLiteral("Принять"), this);
    BtnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    BtnOk->setDefault(true);
    connect(BtnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *left = new QWidget(this);
    auto *leftLay = new QVBoxLayout(left);
    leftLay->setContentsMargins(0, 0, 0, 0);
    leftLay->addWidget(GridDestination);
    auto *right = new QWidget(this);
    auto *rightLay = new QVBoxLayout(right);
    rightLay->setContentsMargins(0, 0, 0, 0);
    rightLay->addWidget(GridSource, 1);
    rightLay->addWidget(MemoSample);
    auto *split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(left);
    split->addWidget(right);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);

    auto *top = new QHBoxLayout;
    top->addWidget(LabelVariant);
    top->addWidget(EditVarName, 1);
    top->addWidget(SpeedButtonGetVar);
    top->addWidget(SpeedButtonSetVar);
    top->addWidget(SpeedButtonDelete);
    top->addSpacing(12);
    top->addWidget(LabelFilter);
    top->addWidget(EditFilterName);
    top->addWidget(EditFilterValue);

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(BtnFindEqual);
    bottom->addStretch(1);
    bottom->addWidget(BtnOk);
    bottom->addWidget(BtnCancel);

    auto *lay = new QVBoxLayout(this);
    lay->addLayout(top);
    lay->addWidget(split, 1);
    lay->addLayout(bottom);

    // The form is its parent and deletes it, so the pointer is not kept.
    new TkwFormSaver(this);
    fillVariantList();
}

TCopyTab2TabForm::~TCopyTab2TabForm()
{
    // Covers a window destroyed while a drag object still exists; otherwise the pointer is null
    // and delete does nothing.
    delete drag_;
}

void TCopyTab2TabForm::RestoreDestinationTitle()
{
    GridDestination->setHorizontalHeaderLabels(
        {QStringLiteral("Поля в приемнике"), QStringLiteral("Сопоставить поля:"), QString()});
    GridSource->setHorizontalHeaderLabels({QStringLiteral("Поля в источнике")});
}

// Keeps the pointer without owning it, so the dataset must outlive its use by the window. Fields
// are listed when their Visible flag is set, and null just empties the grid. Call it before
// FillFilterNames, which reads thsource.
void TCopyTab2TabForm::SetSource(TDataSet *source)
{
    thsource = source;
    GridSource->setRowCount(0);
    if (!source)
        return;
    for (int i = 0; i < source->FieldCount(); ++i) {
        const TField *f = source->Fields(i);
        if (!f->Visible)
            continue;
        const int row = GridSource->rowCount();
        GridSource->insertRow(row);
        GridSource->setItem(row, 0, readOnlyItem(f->FieldName()));
    }
    // Makes the first field current, so that pairing by menu works without a click in the source
    // grid.
    if (GridSource->rowCount() > 0)
        GridSource->setCurrentCell(0, 0);
}

// Rows and DestinationFields grow together, so index r means the same destination in both;
// copyRecordsInto relies on this. Field is not owned and may be null when the caller needs just
// the names.
void TCopyTab2TabForm::AddDestinationRow(const QString &Caption, TField *Field)
{
    const int row = GridDestination->rowCount();
    GridDestination->insertRow(row);
    GridDestination->setItem(row, 0, readOnlyItem(Caption));
    // Cells 1 and 2 get items even while empty, because SetPairing, RestoreVariant and others use
    // item(row, 1) and item(row, 2) without a null check.
    GridDestination->setItem(row, 1, readOnlyItem(QString()));
    GridDestination->setItem(row, 2, readOnlyItem(QString()));
    DestinationFields.push_back(Field);
    if (row == 0)
        GridDestination->setCurrentCell(0, 0);
}

int TCopyTab2TabForm::DestinationRowCount() const { return GridDestination->rowCount(); }

QString TCopyTab2TabForm::DestinationCaption(int row) const
{
    const QTableWidgetItem *it = GridDestination->item(row, 0);
    return it ? it->text() : QString();
}

QString TCopyTab2TabForm::Pairing(int row) const
{
    const QTableWidgetItem *it = GridDestination->item(row, 1);
    return it ? it->text() : QString();
}

void TCopyTab2TabForm::SetPairing(int row, const QString &source)
{
    // Callers may pass currentRow() as it is: -1, with no row current, ends here.
    if (row < 0 || row >= GridDestination->rowCount())
        return;
    GridDestination->item(row, 1)->setText(source);
}

QString TCopyTab2TabForm::SavedPairing(int row) const
{
    const QTableWidgetItem *it = GridDestination->item(row, 2);
    return it ? it->text() : QString();
}

// Compares the visible pairing with the saved one row by row. New rows have both empty, so an
// untouched window counts as unchanged.
bool TCopyTab2TabForm::IsFieldMapChanged() const
{
    for (int r = 0; r < GridDestination->rowCount(); ++r)
        if (Pairing(r) != SavedPairing(r))
            return true;
    return false;
}

// Offers the fkData fields, including ones whose Visible flag is off and which the source grid
// leaves out. The blank first entry means no filter. The flag keeps the change handlers quiet
// while both lists are rebuilt.
void TCopyTab2TabForm::FillFilterNames()
{
    updatingFilter_ = true;
    EditFilterName->clear();
    EditFilterName->addItem(QString());
    if (thsource)
        for (int i = 0; i < thsource->FieldCount(); ++i)
            if (thsource->Fields(i)->FieldKind() == fkData)
                EditFilterName->addItem(thsource->Fields(i)->FieldName());
    EditFilterValue->clear();
    EditFilterValue->addItem(QString());
    updatingFilter_ = false;
}

// Rebuilds the value list for the chosen field: its distinct non-empty texts, sorted without
// regard to case. The blank entry stays first, so a new field starts without a filter until a
// value is chosen.
void TCopyTab2TabForm::EditFilterNameChange()
{
    if (updatingFilter_)
        return;
    updatingFilter_ = true;
    EditFilterValue->clear();
    EditFilterValue->addItem(QString());
    if (thsource && thsource->Active()) {
        // The filter of the previous field has to go before the rows are read, or the list would
        // offer just the values that pass it. EditFilterValueChange cannot do this here, since
        // updatingFilter_ blocks it.
        thsource->setFiltered(false);
        const QString name = EditFilterName->currentText();
        if (const TField *f = name.isEmpty() ? nullptr : thsource->FindField(name)) {
            QStringList values;
            // The set makes the duplicate test fast on long tables, while the list keeps the
            // values for sorting. Values that differ in case count as different.
            QSet<QString> seen;
            for (int r = 0; r < thsource->rowCount(); ++r) {
                const QString v = thsource->rowText(r, f->Index());
                if (!v.isEmpty() && !seen.contains(v)) {
                    seen.insert(v);
                    values << v;
                }
            }
            values.sort(Qt::CaseInsensitive);
            EditFilterValue->addItems(values);
        }
    }
    updatingFilter_ = false;
}

// Applies the chosen field and value to the source dataset itself, not to a copy. The copy later
// walks the same dataset, so the filter also decides which records are copied.
void TCopyTab2TabForm::EditFilterValueChange()
{
    if (updatingFilter_ || !thsource || !thsource->Active())
        return;
    const QString name = EditFilterName->currentText();
    const QString value = EditFilterValue->currentText();
    // Either box on its blank entry means no filter.
    if (name.isEmpty() || value.isEmpty()) {
        thsource->setFiltered(false);
        return;
    }
    if (name.contains(u']')) {
        // A bracketed name cannot hold "]": such a column is filtered by a predicate.
        thsource->setFilter(QString());
        // The functor carries its own copies of the name and value, so it does not depend on the
        // combo boxes.
        thsource->OnFilterRecord = Tab2TabValueFilter{name, value};
        // Switched off and on again, so that a filter already running starts anew with the new
        // predicate.
        thsource->setFiltered(false);
        thsource->setFiltered(true);
        return;
    }
    // target recognises a predicate set by the branch above; it must not stay active next to the
    // text filter. A handler of another type is left in place.
    if (thsource->OnFilterRecord.target<Tab2TabValueFilter>())
        thsource->OnFilterRecord = nullptr;
    // Field NAME with value O'Neil gives [NAME]='O''Neil'.
    thsource->setFilter(u'[' + name + QStringLiteral("]=") + sqlQuoted(value));
    thsource->setFiltered(true);
}

void TCopyTab2TabForm::ShowSample(const QString &fieldName)
{
    MemoSample->clear();
    if (!thsource || !thsource->Active())
        return;
    const TField *f = thsource->FindField(fieldName);
    if (!f)
        return;
    QStringList lines;
    // Stops at ten collected lines, not ten rows, so a mostly empty column is searched further
    // down, to the last row if need be.
    for (int r = 0; r < thsource->rowCount() && lines.size() < 10; ++r) {
        const QString v = thsource->rowText(r, f->Index());
        if (!v.isEmpty())
            lines << v;
    }
    MemoSample->setPlainText(lines.join(u'\n'));
}

void TCopyTab2TabForm::BeginDrag(const QString &text)
{
    // Replaces an object left from an earlier drag; the form owns the current one.
    delete drag_;
    drag_ = new TDragTabObject(text);
}

void TCopyTab2TabForm::EndDrag()
{
    delete drag_;
    // DragObject() reports a drag by a non-null pointer, and the destructor deletes drag_ again,
    // so it must be reset here.
    drag_ = nullptr;
}

// Turns a row into a drag: an index outside the grid falls back to row 0, and an empty grid starts
// nothing, which startDrag notices by the null DragObject.
void TCopyTab2TabForm::GridSourceStartDrag(int row)
{
    if (GridSource->rowCount() == 0)
        return;
    if (row < 0 || row >= GridSource->rowCount())
        row = 0;
    const QString name = GridSource->item(row, 0)->text();
    BeginDrag(name);
    ShowSample(name);
}

void TCopyTab2TabForm::GridDestinationDragDrop(int row, const QString &text)
{
    if (row < 0 || row >= GridDestination->rowCount())
        return;
    SetPairing(row, text);
    // Makes the row current, so that the menu commands that follow act on the pairing just made.
    GridDestination->setCurrentCell(row, 0);
}

void TCopyTab2TabForm::GridDestinationDblClick() { NSetClick(); }

void TCopyTab2TabForm::MenuPopup(QWidget *over, const QPoint &globalPos)
{
    // Detaching works on the current destination row, so it is offered just when the menu opens
    // over that grid.
    NDelete->setEnabled(over == GridDestination);
    Menu->popup(globalPos);
}

// Pairs the current rows of the two grids, replacing an earlier pairing. One source field may be
// paired with several destinations, since nothing checks for that.
void TCopyTab2TabForm::NSetClick()
{
    const int dst = GridDestination->currentRow();
    const int src = GridSource->currentRow();
    if (dst < 0 || src < 0 || src >= GridSource->rowCount())
        return;
    SetPairing(dst, GridSource->item(src, 0)->text());
}

void TCopyTab2TabForm::NDeleteClick() { SetPairing(GridDestination->currentRow(), QString()); }

void TCopyTab2TabForm::NClearAllClick()
{
    for (int r = 0; r < GridDestination->rowCount(); ++r)
        SetPairing(r, QString());
}

// Compares the destination caption, not the name of the field behind it, with the source names,
// ignoring case. The first match wins and replaces an earlier pairing; rows without a match keep
// theirs.
void TCopyTab2TabForm::BtnFindEqualClick()
{
    for (int r = 0; r < GridDestination->rowCount(); ++r) {
        const QString caption = DestinationCaption(r).toUpper();
        for (int s = 0; s < GridSource->rowCount(); ++s) {
            const QString name = GridSource->item(s, 0)->text();
            if (name.toUpper() == caption) {
                SetPairing(r, name);
                // The match is also entered as saved, so pairs found this way do not by themselves
                // raise the question about saving changes.
                GridDestination->item(r, 2)->setText(name);
                break;
            }
        }
    }
}

QString TCopyTab2TabForm::currentVariant() const { return EditVarName->currentText().trimmed(); }

// Reloads the list without losing what the user typed: clear() and index -1 both wipe the edit
// text, so it is read first and put back last.
void TCopyTab2TabForm::fillVariantList()
{
    updatingVariants_ = true;
    const QString text = EditVarName->currentText();
    QStringList items;
    ListTab2TabVariants(items);
    EditVarName->clear();
    EditVarName->addItems(items);
    EditVarName->setCurrentIndex(-1);
    EditVarName->setEditText(text);
    updatingVariants_ = false;
}

// Callers pass a remembered name that may no longer exist; then the box and the pairings stay as
// they are. On a hit RestoreVariant is called directly, because the box is changed under
// updatingVariants_. The destination rows must already be there.
void TCopyTab2TabForm::SelectVariant(const QString &name)
{
    if (name.isEmpty())
        return;
    const int idx = EditVarName->findText(name);
    if (idx < 0)
        return;
    updatingVariants_ = true;
    EditVarName->setCurrentIndex(idx);
    updatingVariants_ = false;
    RestoreVariant(name);
}

void TCopyTab2TabForm::EditVarNameChange()
{
    if (updatingVariants_)
        return;
    const QString name = currentVariant();
    // Text that matches no entry is a new name being typed, so nothing is loaded.
    if (EditVarName->findText(name) >= 0)
        RestoreVariant(name);
}

void TCopyTab2TabForm::RestoreVariant(const QString &name)
{
    if (name.trimmed().isEmpty()) {
        CreateHintW(QStringLiteral("Не указан набор полей"));
        return;
    }
    TMemIniFile ini;
    // A variant that cannot be loaded or has no pairings leaves the grid unchanged instead of
    // clearing it.
    if (!LoadTab2TabVariantIni(name, ini) || ini.ReadSectionValues(kFieldsSection).isEmpty())
        return;
    for (int r = 0; r < GridDestination->rowCount(); ++r) {
        const QString caption = DestinationCaption(r);
        // Keys are the captions shown in column 0. A row whose caption is not in the file is
        // emptied, so pairings from before do not mix with the variant.
        const QString stored = ini.ValueExists(kFieldsSection, caption)
                                   ? ini.ReadString(kFieldsSection, caption, QString())
                                   : QString();
        GridDestination->item(r, 1)->setText(stored);
        // Both columns get the same text, so the grid counts as unchanged right after loading.
        GridDestination->item(r, 2)->setText(stored);
    }
}

void TCopyTab2TabForm::SaveVariant()
{
    QString name = currentVariant();
    if (name.isEmpty())
        return;
    // Decided by the list: a listed variant is overwritten where it is, without asking, while any
    // other name first goes through the place dialog.
    const bool isNew = EditVarName->findText(name) < 0;
    if (isNew) {
        TTab2TabPlace place;
        // Splits a typed name into the bare name and a place, which presets the dialog. The suffix
        // for the place finally chosen is then added, so the new name tells where the variant
        // lives.
        const QString bare = SplitTab2TabVariantName(name, &place);
        if (!AskTab2TabPlace(place))
            return;
        name = bare + Tab2TabSuffix(place);
    }
    try {
        TMemIniFile ini;
        // The existing content is loaded first so that other sections survive the save. The result
        // is ignored, since a new variant has nothing to load.
        LoadTab2TabVariantIni(name, ini);
        // Without this, pairings the user has removed would remain in the file, because empty ones
        // are not written below.
        ini.EraseSection(kFieldsSection);
        for (int r = 0; r < GridDestination->rowCount(); ++r)
            if (!Pairing(r).isEmpty())
                ini.WriteString(kFieldsSection, DestinationCaption(r), Pairing(r));
        SaveTab2TabVariantIni(name, ini);
    } catch (const std::exception &) {
        // the variant stays as it was; nothing is reported as saved
        return;
    }
    // Reached after a successful save; from here the current pairings are the reference for
    // IsFieldMapChanged.
    for (int r = 0; r < GridDestination->rowCount(); ++r)
        GridDestination->item(r, 2)->setText(Pairing(r));
    if (isNew) {
        // Making the file name safe may change the typed name, so the box has to show the name as
        // it will be listed.
        const QString listed = listedVariantName(name);
        fillVariantList();
        SelectVariant(listed);
        EditVarName->setEditText(listed);
    }
    CreateHint(QStringLiteral("Вариант сохранен"));
}

void TCopyTab2TabForm::DeleteVariant()
{
    // The position comes from the text and not from currentIndex, because the box is editable and
    // its text may differ from the entry last chosen.
    const int idx = EditVarName->findText(currentVariant());
    if (currentVariant().isEmpty() || idx < 0) {
        CreateHint(QStringLiteral("Не указан вариант, который требуется удалить"));
        return;
    }
    DeleteTab2TabVariant(EditVarName->itemText(idx));
    // Removes the entry and the text together. The pairings in the grid are kept and can be saved
    // under another name.
    updatingVariants_ = true;
    EditVarName->removeItem(idx);
    EditVarName->setCurrentIndex(-1);
    EditVarName->setEditText(QString());
    updatingVariants_ = false;
}

// ---- the place dialog ---------------------------------------------------------------------

TkwTable2TableConfirmDirTypeForm::TkwTable2TableConfirmDirTypeForm(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Запрос варианта полей:"));
    auto *box = new QGroupBox(QStringLiteral("Укажите место хранения файла настроек полей:"), this);
    RadioLocal = new QRadioButton(QStringLiteral("Локальный каталог (варианты доступны только данному пользователю)"), box);
    RadioCommon = new QRadioButton(
        QStringLiteral("Общий каталог (варианты доступны всем пользователям этой базы данных)"), box);
    RadioDatabase = new QRadioButton(
        QStringLiteral("Внутренняя файловая база (варианты доступны всем пользователям этой базы данных)"), box);
    auto *boxLay = new QVBoxLayout(box);
    boxLay->addWidget(RadioLocal);
    boxLay->addWidget(RadioCommon);
    boxLay->addWidget(RadioDatabase);
    // The database choice needs an interface to the internal file store; without one the button is
    // disabled and SetPlace falls back to local.
    RadioDatabase->setEnabled(GetDBFilesInterface(nullptr) != nullptr);
    // Without a shared settings folder there is no common place to store in.
    RadioCommon->setEnabled(!Tab2TabCommonDir.trimmed().isEmpty());
    // The local folder is never disabled here, so there is a valid choice from the start.
    RadioLocal->setChecked(true);
    BtnOk = new QPushButton(QStringLiteral("Принять"), this);
    BtnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    BtnOk->setDefault(true);
    connect(BtnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancel);
    auto *lay = new QVBoxLayout(this);
    lay->addWidget(box);
    lay->addLayout(buttons);
}

TTab2TabPlace TkwTable2TableConfirmDirTypeForm::Place() const
{
    if (RadioDatabase->isChecked())
        return t2tDatabase;
    if (RadioCommon->isChecked())
        return t2tCommon;
    return t2tLocal;
}

// A preset whose button is disabled becomes local, so the dialog does not open with a choice that
// cannot be made by hand. The buttons are enabled in the constructor, before this is called.
void TkwTable2TableConfirmDirTypeForm::SetPlace(TTab2TabPlace place)
{
    if (place == t2tDatabase && RadioDatabase->isEnabled())
        RadioDatabase->setChecked(true);
    else if (place == t2tCommon && RadioCommon->isEnabled())
        RadioCommon->setChecked(true);
    else
        RadioLocal->setChecked(true);
}

bool AskTab2TabPlace(TTab2TabPlace &Place)
{
    TkwTable2TableConfirmDirTypeForm form;
    form.SetPlace(Place);
    if (kw::widgets::execModal(&form) != QDialog::Accepted)
        return false;
    // Written after acceptance only; on cancel the caller's value is untouched.
    Place = form.Place();
    return true;
}

// ---- copying --------------------------------------------------------------------------------

namespace {

// Stores text into a destination field by the field's type; a value the field refuses
// is left out.
void storeTab2TabValue(TField *f, const QString &text)
{
    try {
        const TFieldType t = f->DataType();
        if (t == ftBoolean) {
            f->setAsBoolean(StrToBoolProtected(text));
        } else if (t == ftFloat || t == ftCurrency || t == ftBCD || t == ftFMTBcd) {
            f->setAsFloat(StrToFloatProtected(text, 0));
        } else if (t == ftDate) {
            f->setAsDateTime(StrToDateProtected(text, TDateTime(0.0)));
        } else if (kw::ds::isIntegerType(t) || kw::ds::isLargeIntType(t)) {
            // Logical words count as 1 in an integer field: " true " is trimmed and raised to TRUE
            // and stored as 1. Other text goes to the number conversion.
            const QString u = text.trimmed().toUpper();
            if (u == QLatin1String("TRUE") || u == QStringLiteral("ИСТИНА") || u == QStringLiteral("ДА"))
                f->setAsLargeInt(1);
            else
                f->setAsLargeInt(StrToInt64Protected(text, 0));
        } else {
            f->setAsString(text);
        }
    } catch (const std::exception &) {
    }
}

void askToSaveChangedPairing(TCopyTab2TabForm &form)
{
    // Asks only when there is a variant name to save under and the pairings differ from the saved
    // ones.
    if (form.EditVarName->currentText().trimmed().isEmpty() || !form.IsFieldMapChanged())
        return;
    if (GetConfirm(QStringLiteral("Сохранить изменения в настройках полей?")) == mrOk)
        form.SaveVariant();
}

void clearDestination(TDataSet *dest)
{
    if (auto *table = dynamic_cast<TTable *>(dest)) {
        // Runs in the table's own database and session, so it addresses the same table. The
        // statement bypasses the dataset, hence the Refresh afterwards.
        BDEExecSQL(QStringLiteral("delete from ") + sqlQuoted(table->TableName), {}, table->DatabaseName,
                   table->SessionName);
        table->Refresh();
    } else if (auto *cds = dynamic_cast<TClientDataSet *>(dest)) {
        cds->EmptyDataSet();
    }
}

// The destination's rows as they were before it was cleared, so that a copy that fails
// half way can put them back instead of leaving the table empty.
class DestinationSnapshot
{
public:
    // Reads the whole destination into memory, so it must be built before clearDestination. The
    // values of row i stand in the order of fields_, on which restore depends.
    explicit DestinationSnapshot(TDataSet *dest) : dest_(dest)
    {
        for (int i = 0; i < dest->FieldCount(); ++i) {
            TField *f = dest->Fields(i);
            if (f->FieldKind() == fkData)
                fields_.push_back(f);
        }
        dest->CheckBrowseMode();
        dest->First();
        while (!dest->Eof()) {
            std::vector<Variant> row;
            row.reserve(fields_.size());
            for (TField *f : fields_)
                row.push_back(f->AsVariant());
            rows_.push_back(std::move(row));
            dest->Next();
        }
    }

    // Empties the destination again and writes the saved rows back.
    void restore()
    {
        // The copy may have stopped inside an appended record; that record is dropped before
        // clearing.
        if (dest_->State() != dsBrowse)
            dest_->Cancel();
        clearDestination(dest_);
        for (const auto &row : rows_) {
            dest_->Append();
            for (size_t i = 0; i < fields_.size(); ++i) {
                // Null values are skipped and stay as Append leaves them; read-only fields would
                // refuse the write.
                if (!row[i].isEmptyOrNull() && !fields_[i]->ReadOnly)
                    fields_[i]->setAsVariant(row[i]);
            }
            dest_->Post();
        }
        BDEFlush(dest_);
        dest_->First();
    }

private:
    TDataSet *dest_;
    std::vector<TField *> fields_;
    std::vector<std::vector<Variant>> rows_;
};

// Resolves the pairings once, then appends one destination record for each source record the
// active filter lets through. Errors from Append or Post go to copyRecords, which decides about
// restoring.
void copyRecordsInto(TCopyTab2TabForm &form, TDataSet *src, TDataSet *dest, TMyWait &wait)
{
    struct Pair
    {
        TField *dst;
        TField *src;
        // Used when no source field has the paired name: the text itself is then stored in each
        // new record as a constant.
        QString text;
    };
    std::vector<Pair> pairs;
    for (int r = 0; r < form.DestinationRowCount(); ++r) {
        TField *f = form.DestinationFields[size_t(r)];
        if (!f)
            continue;
        const QString pairing = form.Pairing(r);
        if (pairing.trimmed().isEmpty()) {
            f->Tag = 0;
            continue;
        }
        TField *s = src->FindField(pairing);
        // Tag marks how the field is fed: 0 unpaired, 1 from a source field, 2 by constant text.
        f->Tag = s ? 1 : 2;
        pairs.push_back({f, s, pairing});
    }

    wait.SetVisibleProgress(true);
    const int total = src->RecordCount();
    // Starts at a value no percentage has, so the first one is shown even if it is 0.
    int shown = -1;
    int recNo = 0;
    src->First();
    while (!src->Eof()) {
        ++recNo;
        // Widened to 64 bits because recNo * 100 passes the int range from about 21.5 million
        // records. Record 5 of 250 gives 500 / 250 = 2.
        const int percent = total > 0 ? int(qint64(recNo) * 100 / total) : 0;
        if (percent != shown) {
            shown = percent;
            // Limited to 100, in case the loop visits more records than RecordCount reported.
            wait.SetProgressBarPosition(std::min(percent, 100));
        }
        dest->Append();
        try {
            for (const Pair &p : pairs) {
                const QString text = p.src ? p.src->AsString() : p.text;
                // An empty source text is not stored, so the field keeps what Append gave it.
                if (!text.isEmpty())
                    storeTab2TabValue(p.dst, text);
            }
            dest->Post();
        } catch (...) {
            // Takes the unfinished record back before the error goes on, so the destination is not
            // left in insert state.
            dest->Cancel();
            throw;
        }
        src->Next();
    }
    BDEFlush(dest);
}

void copyRecords(TCopyTab2TabForm &form, TDataSet *src, TDataSet *dest, bool clearBefore)
{
    // The wait window lives as long as this call and disappears on leaving it, also by exception,
    // before the caller shows an error.
    TMyWait wait(QStringLiteral("Идет копирование"));
    wait.SHOW();
    UpdateVisibleForms();
    std::unique_ptr<DestinationSnapshot> before;
    if (clearBefore) {
        // The snapshot has to come before clearing; afterwards there would be nothing left to
        // save.
        before = std::make_unique<DestinationSnapshot>(dest);
        clearDestination(dest);
    }
    try {
        copyRecordsInto(form, src, dest, wait);
    } catch (const std::exception &e) {
        // Without prior clearing there is no snapshot, and the error goes on unchanged.
        if (!before)
            throw;
        try {
            before->restore();
        } catch (const std::exception &r) {
            // When restoring fails too, the user has to learn both the cause of the failed copy
            // and that the former rows are not back, so the messages are joined.
            throw kw::Exception(errorText(e) + QStringLiteral("\rНе удалось вернуть прежние строки таблицы: ") +
                                errorText(r));
        }
        // The inner handler is finished here, so this rethrows the copy's error after a successful
        // restore.
        throw;
    }
}

bool copyTab2TabImpl(TDataSet *src, TDataSet *dest, TkwDBGrid *grid, const QStringList *Mappings, bool ClearBefore,
                     QString &StoredVariant)
{
    // Both keepers are declared before the form, so the form and its field pointers are gone
    // before the datasets are closed again. They must also exist before Open, to see the original
    // state.
    Tab2TabStateKeeper keepSource(src);
    Tab2TabStateKeeper keepDest(dest);
    TCopyTab2TabForm form;
    {
        // The block ends the wait cursor before the window is shown.
        TWaitCursor cursor;
        if (!src->Active())
            src->Open();
        if (!dest->Active())
            dest->Open();
        form.SetSource(src);

        // Looks up a field in lines of the form name=caption, ignoring case and taking the first
        // hit. has separates a line with an empty value from no line: lines without "=" are
        // skipped.
        auto mappingOf = [Mappings](const QString &name, bool &has) -> QString {
            has = false;
            if (!Mappings)
                return QString();
            for (const QString &line : *Mappings) {
                const qsizetype eq = line.indexOf(u'=');
                if (eq < 0 || line.left(eq).trimmed().compare(name, Qt::CaseInsensitive) != 0)
                    continue;
                has = true;
                return line.mid(eq + 1);
            }
            return QString();
        };
        auto addRow = [&](TField *f, const QString &defaultCaption) {
            bool has = false;
            const QString mapped = mappingOf(f->FieldName(), has);
            // "PRICE=" hides the field PRICE from the window, while "PRICE=Cost" shows it under
            // the caption Cost. The value is a caption and does not preset a pairing.
            if (has && mapped.trimmed().isEmpty())
                return;
            QString caption = has ? mapped : defaultCaption;
            if (caption.isEmpty())
                caption = f->FieldName();
            form.AddDestinationRow(caption, f);
        };
        // With a grid the user gets the visible columns, in their order and with their captions;
        // without one, the fkData fields of the dataset with their labels.
        if (grid) {
            for (int i = 0; i < grid->Columns().Count(); ++i) {
                TkwColumn *c = grid->Columns()[i];
                TField *f = c->Field();
                if (f && c->Visible && f->FieldKind() == fkData)
                    addRow(f, c->DisplayCaption());
            }
        } else {
            for (int i = 0; i < dest->FieldCount(); ++i) {
                TField *f = dest->Fields(i);
                if (f->FieldKind() == fkData)
                    addRow(f, f->DisplayLabel);
            }
        }
        form.FillFilterNames();
        // Comes last, because restoring a variant writes into the destination rows and matches
        // them by caption.
        form.SelectVariant(StoredVariant);
    }

    // A failed copy shows its message and opens the same window again with the pairings intact.
    // Cancel returns false and leaves StoredVariant as it was.
    for (;;) {
        if (kw::widgets::execModal(&form) != QDialog::Accepted)
            return false;
        try {
            copyRecords(form, src, dest, ClearBefore);
            // Asked after the copy has succeeded, so a failed attempt does not bring up the
            // question. StoredVariant is read afterwards, since saving may change the name in the
            // box.
            askToSaveChangedPairing(form);
            StoredVariant = form.EditVarName->currentText();
            return true;
        } catch (const std::exception &e) {
            kwMessageError(QStringLiteral("Ошибка\r") + errorText(e));
        }
    }
}

}  // namespace

// Rows come from the destination's fkData fields. Null datasets are refused here, before
// copyTab2TabImpl, which uses both without checking.
bool CopyTab2Tab(TDataSet *pSource, TDataSet *pDestination, const QStringList *Mappings, bool ClearBefore,
                 QString &StoredVariant)
{
    if (!pSource)
        throw kw::Exception(QStringLiteral("Неподходящий источник данных"));
    if (!pDestination)
        throw kw::Exception(QStringLiteral("Неподходящий приемник данных"));
    return copyTab2TabImpl(pSource, pDestination, nullptr, Mappings, ClearBefore, StoredVariant);
}

bool CopyTab2Tab(TDataSet *pSource, TkwDBGrid *pDestination, const QStringList *Mappings, bool ClearBefore,
                 QString &StoredVariant)
{
    if (!pSource)
        throw kw::Exception(QStringLiteral("Неподходящий источник данных"));
    TDataSet *dest = pDestination ? pDestination->DataSet() : nullptr;
    // The cast gives null for other kinds of dataset, so the ReadOnly test applies to a TTable. A
    // missing grid and a grid without a dataset end in the same error.
    const auto *table = dynamic_cast<const TTable *>(dest);
    if (!dest || (table && table->ReadOnly))
        throw kw::Exception(QStringLiteral("Неподходящий приемник данных"));
    return copyTab2TabImpl(pSource, dest, pDestination, Mappings, ClearBefore, StoredVariant);
}

// Copies no data: the window pairs plain names with source fields, and the result is handed back
// as destination=source lines. Returns false on cancel.
bool GetTab2TabMapping(TDataSet *Source, const QStringList *DestFields, QStringList *Mapping, QString &FilterField,
                       QString &FilterValue, QString &VariantName)
{
    if (!Source || !DestFields)
        throw kw::Exception(QStringLiteral("Неподходящий источник данных"));
    if (!Mapping)
        throw kw::Exception(QStringLiteral("Неподходящий приемник данных"));
    // The results are emptied before the window opens, so after a cancel the caller finds them
    // empty. VariantName is kept, because it selects the variant to start with.
    Mapping->clear();
    FilterField.clear();
    FilterValue.clear();

    Tab2TabStateKeeper keepSource(Source);
    TCopyTab2TabForm form;
    // Parallel to the destination rows: the grid shows captions, while the result needs the real
    // names at the same index.
    QStringList names;
    {
        TWaitCursor cursor;
        if (!Source->Active())
            Source->Open();
        form.SetSource(Source);
        for (const QString &line : *DestFields) {
            const qsizetype eq = line.indexOf(u'=');
            // "PRICE=Cost" gives the name PRICE with the caption Cost; "PRICE" or "PRICE=" shows
            // the name itself.
            const QString name = eq < 0 ? line : line.left(eq);
            const QString caption = eq < 0 ? QString() : line.mid(eq + 1);
            names << name;
            form.AddDestinationRow(caption.trimmed().isEmpty() ? name : caption);
        }
        form.FillFilterNames();
        form.SelectVariant(VariantName);
    }

    for (;;) {
        if (kw::widgets::execModal(&form) != QDialog::Accepted)
            return false;
        try {
            QStringList out;
            // Unpaired rows are left out. PRICE paired with AMOUNT gives "PRICE=AMOUNT". Built in
            // a local list, so Mapping stays empty if an exception comes before the assignment.
            for (int r = 0; r < form.DestinationRowCount(); ++r)
                if (!form.Pairing(r).trimmed().isEmpty())
                    out << names[r] + u'=' + form.Pairing(r);
            askToSaveChangedPairing(form);
            *Mapping = out;
            const QString field = form.EditFilterName->currentText();
            const QString value = form.EditFilterValue->currentText();
            // The filter is reported only as a complete pair; with one box blank both results stay
            // empty.
            if (!field.isEmpty() && !value.isEmpty()) {
                FilterField = field;
                FilterValue = value;
            }
            VariantName = form.EditVarName->currentText();
            return true;
        } catch (const std::exception &e) {
            kwMessageError(QStringLiteral("Ошибка\r") + errorText(e));
        }
    }
}
