/*
 * Shows a TDataSet as a table with fixed columns, banded titles, an indicator column and fonts and
 * colours per cell. GridModel observes the dataset, follows its events and hands them to
 * dataEvent, which refits widths and puts the view's cursor back on the dataset's record. In the
 * other direction currentChanged moves the dataset to the row the user picked; FSyncing and
 * FInDataEvent keep the two directions from answering each other. Column widths live in the
 * TkwColumn objects, and applyColumnsToView pushes them into the header. The delegate and both
 * header classes paint from the grid's own state.
 */
#include "grids/kwDBGrid.h"

#include "core/kwConfirmUnit.h"
#include "core/kwMessageUnit.h"
#include "core/kwStringUtils.h"
#include "grids/kwBookMark.h"
#include "grids/kwFindUnit.h"
#include "platform/dataset/DataSetModel.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>

// ---------------------------------------------------------------------------------------------
// Colours

namespace {

// Hue, lightness and saturation as whole numbers on a scale of 0 to 240 (kHlsMax), so the
// conversions below need no floating point.
struct Hls
{
    int h = 0, l = 0, s = 0;
};

constexpr int kHlsMax = 240;
constexpr int kRgbMax = 255;
// The hue given to greys, 160. It has no effect on the way back, because hlsToRgb does not look at
// the hue when the saturation is 0.
constexpr int kUndefinedHue = kHlsMax * 2 / 3;

// Half of the divisor is added before each division, so results are rounded and not cut. Pure red
// (255, 0, 0) gives l = (255 * 240 + 255) / 510 = 120, s = 240 and h = 0.
Hls rgbToHls(int r, int g, int b)
{
    Hls out;
    const int cMax = std::max({r, g, b});
    const int cMin = std::min({r, g, b});
    out.l = ((cMax + cMin) * kHlsMax + kRgbMax) / (2 * kRgbMax);
    // Greys must leave here: the hue formulas divide by cMax - cMin, which is 0 for them, and for
    // black the saturation formula would divide by 0 as well.
    if (cMax == cMin) {
        out.s = 0;
        out.h = kUndefinedHue;
        return out;
    }
    if (out.l <= kHlsMax / 2)
        out.s = ((cMax - cMin) * kHlsMax + (cMax + cMin) / 2) / (cMax + cMin);
    else
        out.s = ((cMax - cMin) * kHlsMax + (2 * kRgbMax - cMax - cMin) / 2) / (2 * kRgbMax - cMax - cMin);
    // Each delta is a channel's distance from the strongest one, scaled to 0..40, a sixth of the
    // hue circle. The strongest channel then chooses the base (red 0, green 80, blue 160) and the
    // other two shift the hue by up to 40 either way.
    const int rDelta = ((cMax - r) * (kHlsMax / 6) + (cMax - cMin) / 2) / (cMax - cMin);
    const int gDelta = ((cMax - g) * (kHlsMax / 6) + (cMax - cMin) / 2) / (cMax - cMin);
    const int bDelta = ((cMax - b) * (kHlsMax / 6) + (cMax - cMin) / 2) / (cMax - cMin);
    if (r == cMax)
        out.h = bDelta - gDelta;
    else if (g == cMax)
        out.h = kHlsMax / 3 + rDelta - bDelta;
    else
        out.h = 2 * kHlsMax / 3 + gDelta - rDelta;
    // A red with more blue than green comes out negative and wraps around the circle: (255, 0,
    // 128) gives 20 - 40 = -20, which becomes 220.
    if (out.h < 0)
        out.h += kHlsMax;
    if (out.h > kHlsMax)
        out.h -= kHlsMax;
    return out;
}

// Level of one channel at a hue, between the bounds n1 and n2: it rises over 0..40, stays at n2 up
// to 120, falls until 160 and is n1 for the rest of the circle. Callers shift the hue by a third,
// so it can arrive up to 80 outside the scale; one wrap brings it back.
int hueToRgb(int n1, int n2, int hue)
{
    if (hue < 0)
        hue += kHlsMax;
    if (hue > kHlsMax)
        hue -= kHlsMax;
    if (hue < kHlsMax / 6)
        return n1 + ((n2 - n1) * hue + kHlsMax / 12) / (kHlsMax / 6);
    if (hue < kHlsMax / 2)
        return n2;
    if (hue < kHlsMax * 2 / 3)
        return n1 + ((n2 - n1) * (kHlsMax * 2 / 3 - hue) + kHlsMax / 12) / (kHlsMax / 6);
    return n1;
}

// Builds a TColor, which has red in the low byte. m2 and m1 are the highest and lowest channel
// levels on the 240 scale and lie at equal distances from the lightness. With l = 120 and s = 240
// they are 240 and 0, which gives a full colour.
TColor hlsToRgb(const Hls &c)
{
    int r, g, b;
    if (c.s == 0) {
        r = g = b = c.l * kRgbMax / kHlsMax;
    } else {
        const int m2 = c.l <= kHlsMax / 2 ? (c.l * (kHlsMax + c.s) + kHlsMax / 2) / kHlsMax
                                          : c.l + c.s - (c.l * c.s + kHlsMax / 2) / kHlsMax;
        const int m1 = 2 * c.l - m2;
        r = (hueToRgb(m1, m2, c.h + kHlsMax / 3) * kRgbMax + kHlsMax / 2) / kHlsMax;
        g = (hueToRgb(m1, m2, c.h) * kRgbMax + kHlsMax / 2) / kHlsMax;
        b = (hueToRgb(m1, m2, c.h - kHlsMax / 3) * kRgbMax + kHlsMax / 2) / kHlsMax;
    }
    r = std::clamp(r, 0, 255);
    g = std::clamp(g, 0, 255);
    b = std::clamp(b, 0, 255);
    return TColor(r | (g << 8) | (b << 16));
}

}  // namespace

// Shifts the lightness by n steps on the 240 scale and keeps hue and saturation; a negative n
// darkens. ColorToRGB comes first, because the channels can be taken apart only from a real RGB
// value. clNone and clDefault are markers and are returned unchanged.
TColor ColorAdjustLuma(TColor color, int n)
{
    const TColor rgb = ColorToRGB(color);
    if (rgb == clNone || rgb == clDefault)
        return color;
    const int r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
    Hls c = rgbToHls(r, g, b);
    if (c.s == 0) {
        // Greys: the same shift in plain lightness.
        const int v = std::clamp(r + n * kRgbMax / kHlsMax, 0, 255);
        return TColor(v | (v << 8) | (v << 16));
    }
    c.l = std::clamp(c.l + n, 0, kHlsMax);
    return hlsToRgb(c);
}

TColor DefaultGradientEndColor()
{
    // A grey takes the plain shift: -25 * 255 / 240 is cut to -26, so each channel goes from 240
    // to 214.
    return ColorAdjustLuma(0xF0F0F0, -25);
}

TColor DefaultGradientHighlightStartColor()
{
    return ColorAdjustLuma(clHighlight, 75);
}

TColor DefaultGradientHighlightEndColor()
{
    return ColorAdjustLuma(clHighlight, 20);
}

// ---------------------------------------------------------------------------------------------
// Columns

QString TkwColumn::DisplayCaption() const
{
    // An explicit title wins, then the bound field's display name. The bare FieldName is left for
    // a column without a field, which is the case while the dataset is closed.
    if (!Title.Caption.isEmpty())
        return Title.Caption;
    if (field_)
        return field_->DisplayName();
    return FieldName;
}

// Any change made through the list switches it to csCustomized, and LayoutChanged then stops
// rebuilding the columns from the dataset's fields. The grid is told after the column has been
// stored, since LayoutChanged walks the whole list. The returned pointer stays valid when the list
// grows, because the list holds owning pointers and not the columns themselves.
TkwColumn *TkwDBGridColumns::Add()
{
    state_ = csCustomized;
    items_.push_back(std::make_unique<TkwColumn>());
    if (grid_)
        grid_->LayoutChanged();
    return items_.back().get();
}

void TkwDBGridColumns::Delete(int i)
{
    if (i < 0 || i >= Count())
        return;
    state_ = csCustomized;
    items_.erase(items_.begin() + i);
    if (grid_)
        grid_->LayoutChanged();
}

// "to" is the index the column has afterwards, as it is taken out before it is put back: moving 0
// to 2 in A B C D gives B C A D. An index out of range, or a move to the same place, changes
// nothing, not even the state.
void TkwDBGridColumns::Move(int from, int to)
{
    if (from < 0 || from >= Count() || to < 0 || to >= Count() || from == to)
        return;
    state_ = csCustomized;
    auto item = std::move(items_[size_t(from)]);
    items_.erase(items_.begin() + from);
    items_.insert(items_.begin() + to, std::move(item));
    if (grid_)
        grid_->LayoutChanged();
}

void TkwDBGridColumns::Clear()
{
    items_.clear();
    state_ = csCustomized;
    if (grid_)
        grid_->LayoutChanged();
}

// Unlike Clear, which leaves a customized list without columns, this hands the list back to the
// dataset. The state must be csDefault before LayoutChanged runs, because only then does the grid
// fill the list from the visible fields.
void TkwDBGridColumns::RebuildColumns()
{
    items_.clear();
    state_ = csDefault;
    if (grid_)
        grid_->LayoutChanged();
}

// ---------------------------------------------------------------------------------------------
// Named colour rules

void TShowColumnProperties::setCount(int n)
{
    // The five lists run in parallel by slot and must keep the same length. Only slots beyond the
    // old size get a new field list, so existing rules keep theirs when the lists grow.
    n = std::max(0, n);
    const size_t old = FFieldLists.size();
    FNames.resize(size_t(n));
    FColors.resize(size_t(n), clNone);
    FBolds.resize(size_t(n), kwUnassigned);
    FColorBGs.resize(size_t(n), clNone);
    FFieldLists.resize(size_t(n));
    for (size_t i = old; i < size_t(n); ++i)
        FFieldLists[i] = std::make_unique<QStringList>();
}

// Overwrites the rule of that name, compared with regard to case, or adds a slot for a new one.
// The field names are stored trimmed and in upper case, the form GetValue looks up, so a part "
// qty" is kept as QTY. GetValue takes an empty list to mean every field.
void TShowColumnProperties::SetValue(const QString &Name, const QString &Fields, TColor Color, TColor ColorBG,
                                     TBoolValue BoldValue)
{
    int slot = -1;
    for (int i = 0; i < Count(); ++i)
        if (FNames[size_t(i)] == Name) {
            slot = i;
            break;
        }
    if (slot < 0) {
        slot = Count();
        setCount(slot + 1);
    }
    const size_t s = size_t(slot);
    FColors[s] = Color;
    FBolds[s] = BoldValue;
    FColorBGs[s] = ColorBG;
    FNames[s] = Name;
    QStringList &list = *FFieldLists[s];
    list.clear();
    QStringList parts;
    StringToList(Fields, parts, QStringLiteral(";,"));
    for (const QString &p : parts)
        list.append(p.trimmed().toUpper());
}

// Lays the named rule over the font and background passed in. Both stay as they are when the field
// is null, the name is unknown or the rule's list lacks the field. A bold value other than kwBold
// and kwNobold leaves the font's weight alone.
void TShowColumnProperties::GetValue(const QString &Name, const TField *Field, TkwFont &AFont, TColor &ColorBG) const
{
    if (!Field)
        return;
    for (int i = 0; i < Count(); ++i) {
        if (FNames[size_t(i)] != Name)
            continue;
        const QStringList &list = *FFieldLists[size_t(i)];
        if (!list.isEmpty() && !list.contains(Field->FieldName().toUpper()))
            return;
        ApplyCellColors(AFont.Color, ColorBG, FColors[size_t(i)], FColorBGs[size_t(i)], true, false, true, true);
        if (FBolds[size_t(i)] == kwBold)
            AFont.setBold(true);
        else if (FBolds[size_t(i)] == kwNobold)
            AFont.setBold(false);
        return;
    }
}

// Clears only the name: the slot and the other rules keep their positions, and the rule is no
// longer found under its old name.
void TShowColumnProperties::DeleteValue(const QString &Name)
{
    for (auto &n : FNames)
        if (n == Name) {
            n.clear();
            return;
        }
}

// ---------------------------------------------------------------------------------------------
// Helper registration

namespace {

// One factory per helper kind, built on first use so that registration does not depend on the
// order of static initialisation. The finder and the bookmarks are filled in here. The other kinds
// stay empty until RegisterGridHelper sets them, and the grid's constructor skips an empty one.
std::array<TkwGridHelperFactory, kGridHelperKinds> &helperFactories()
{
    static std::array<TkwGridHelperFactory, kGridHelperKinds> factories = [] {
        std::array<TkwGridHelperFactory, kGridHelperKinds> f;
        f[size_t(TkwGridHelperKind::Finder)] = [](TkwDBGrid *g) -> TkwGridHelper * { return new TkwFinder(g); };
        f[size_t(TkwGridHelperKind::BookMark)] = [](TkwDBGrid *g) -> TkwGridHelper * {
            return new TkwBookMark(g);
        };
        return f;
    }();
    return factories;
}

}  // namespace

// Reaches only grids built afterwards, because a grid calls the factories in its constructor.
// Register a helper before creating the first grid that needs it.
void RegisterGridHelper(TkwGridHelperKind kind, TkwGridHelperFactory factory)
{
    helperFactories()[size_t(kind)] = std::move(factory);
}

TkwGridHelperFactory RegisteredGridHelper(TkwGridHelperKind kind)
{
    return helperFactories()[size_t(kind)];
}

// ---------------------------------------------------------------------------------------------
// Model, delegate and headers

namespace kw::detail {

// The model over the dataset's rows and the grid's columns. The base class maps model rows to
// dataset rows and back (dataRow, modelRow). The two can differ while a record is being inserted,
// so a row number must be converted before it crosses from one side to the other.
class GridModel : public DataSetRowsModel, public TDataSetObserver
{
public:
    explicit GridModel(TkwDBGrid *grid) : DataSetRowsModel(grid), grid_(grid) {}
    // Leaves the dataset's list of observers, which would otherwise go on holding a pointer to a
    // destroyed model.
    ~GridModel() override { setDataSet(nullptr); }

    void setDataSet(TDataSet *ds)
    {
        if (ds == ds_)
            return;
        if (ds_)
            ds_->removeObserver(this);
        ds_ = ds;
        if (ds_)
            ds_->addObserver(this);
    }
    TDataSet *dataSet() const { return ds_; }
    // Takes the rows and the column count inside one reset, so the view sees both change together.
    // Until the next reset cols_ can differ from the column list, which is why data, headerData
    // and flags test the column against the list first.
    void reset()
    {
        beginResetModel();
        takeRows(ds_);
        cols_ = grid_->FColumns.Count();
        endResetModel();
    }
    int rowCount(const QModelIndex &p = QModelIndex()) const override { return p.isValid() ? 0 : rows_; }
    int columnCount(const QModelIndex &p = QModelIndex()) const override { return p.isValid() ? 0 : cols_; }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.column() >= grid_->FColumns.Count())
            return QVariant();
        const TkwColumn *col = grid_->FColumns.Items(index.column());
        const TField *f = col->Field();
        const bool inserted = isInsertRow(index.row());
        switch (role) {
        case Qt::DisplayRole:
            if (!f || !ds_)
                return QString();
            return inserted ? ds_->insertText(f->Index()) : ds_->rowText(dataRow(index.row()), f->Index());
        case Qt::EditRole: {
            if (!f || !ds_)
                return QString();
            const kw::ds::RowRef s = inserted ? ds_->insertSource() : ds_->rowSource(dataRow(index.row()));
            return s ? f->textIn(s) : QString();
        }
        default:
            return QVariant();
        }
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (role != Qt::DisplayRole || o != Qt::Horizontal || section >= grid_->FColumns.Count())
            return QVariant();
        return grid_->FColumns.Items(section)->DisplayCaption();
    }
    // A cell can be edited only when the dataset, the field, the column and the grid all allow it,
    // dgEditing is set and the field is of kind fkData. setData asks these flags again, so text is
    // not written to a cell that became read-only while its editor was open.
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        Qt::ItemFlags fl = QAbstractTableModel::flags(index);
        if (!index.isValid() || index.column() >= grid_->FColumns.Count())
            return fl;
        const TkwColumn *col = grid_->FColumns.Items(index.column());
        const TField *f = col->Field();
        if (f && ds_ && ds_->CanModify() && !f->ReadOnly && !col->ReadOnly && !grid_->ReadOnly &&
            grid_->hasOption(dgEditing) && f->FieldKind() == fkData)
            fl |= Qt::ItemIsEditable;
        return fl;
    }
    // Writes the editor's text in three steps: bring the dataset to the edited row, open the
    // record, assign the field. A kw::Exception from any of them is shown to the user and the
    // write returns false.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (role != Qt::EditRole || !ds_ || !(flags(index) & Qt::ItemIsEditable))
            return false;
        TField *f = grid_->FColumns.Items(index.column())->Field();
        try {
            if (grid_->currentGridRow() != index.row()) {
                // An editor left open on a row the dataset has moved away from (its cursor
                // moved, or an insert began) is closed as the grid follows: unchanged text
                // has nothing to write and must not pull the dataset back.
                if (grid_->FSyncing && data(index, Qt::EditRole).toString() == value.toString())
                    return true;
                if (!grid_->moveToGridRow(index.row()))
                    return false;
            }
            // A record already in edit or insert state is simply continued, so several cells of
            // one record can be changed before it is posted.
            if (ds_->State() == dsBrowse)
                ds_->Edit();
            f->setAsString(value.toString());
            return true;
        } catch (const kw::Exception &e) {
            kwMessageError(e.message());
            return false;
        }
    }
    // The view asks these two methods as it nears its last row, so a long result is loaded in
    // steps while the user scrolls. A valid parent gets false, since the rows of a table have no
    // children.
    bool canFetchMore(const QModelIndex &p) const override
    {
        return !p.isValid() && ds_ && ds_->Active() && ds_->CanFetchMore();
    }
    void fetchMore(const QModelIndex &p) override
    {
        if (canFetchMore(p))
            ds_->FetchMore(256);
    }

    // The order counts: handle first makes the model's rows match the dataset, and only then may
    // the grid's dataEvent work out a cursor position from them. FInDataEvent is already lowered
    // for that second step, where syncCursorToView protects itself with FSyncing.
    void dataSetEvent(TDataSet &, DataEvent ev, int row) override
    {
        // The view follows the dataset here; its own current-index changes must not move the
        // dataset back while rows come and go.
        ++grid_->FInDataEvent;
        handle(ev, row);
        --grid_->FInDataEvent;
        grid_->dataEvent(ev, row);
    }

private:
    // followRowEvent gets the first chance to follow a change row by row. The costly full reset is
    // left for a DataSetChanged that it did not handle. For a layout change the grid's
    // LayoutChanged resets the model itself.
    void handle(DataEvent ev, int row)
    {
        if (!followRowEvent(ds_, ev, row) && ev == DataEvent::DataSetChanged)
            reset();
    }
    void resetRows() override { reset(); }

    TkwDBGrid *grid_;
    TDataSet *ds_ = nullptr;
    int cols_ = 0;
};

// The editor of a cell with a button: the text and, right of it, the "..." button.
class GridButtonEditor : public QWidget
{
public:
    explicit GridButtonEditor(QWidget *parent) : QWidget(parent)
    {
        auto *lay = new QHBoxLayout(this);
        lay->setContentsMargins(0, 0, 0, 0);
        lay->setSpacing(0);
        edit = new QLineEdit(this);
        edit->setFrame(false);
        edit->setObjectName(QStringLiteral("InplaceEdit"));
        button = new QToolButton(this);
        button->setObjectName(QStringLiteral("EditButton"));
        button->setText(QStringLiteral("..."));
        // The button must not take the focus: a click on it would make the line edit lose its
        // focus, and the editor would close before the click was handled.
        button->setFocusPolicy(Qt::NoFocus);
        button->setCursor(Qt::ArrowCursor);
        lay->addWidget(edit, 1);
        lay->addWidget(button);
        // The view gives the focus to the composite editor; the proxy passes it on, so typing goes
        // straight into the text.
        setFocusProxy(edit);
        setAutoFillBackground(true);
    }
    QLineEdit *edit = nullptr;
    QToolButton *button = nullptr;
};

// Serves the main view and the frozen one alike. It paints a cell completely, from the background
// to the grid lines, and creates the editor that the column's ButtonStyle asks for, leaving a
// pointer to it in the grid's FInplaceEditor.
class GridDelegate : public QStyledItemDelegate
{
public:
    explicit GridDelegate(TkwDBGrid *grid) : QStyledItemDelegate(grid), grid_(grid)
    {
        // Connected before the view: the grid forgets an editor as soon as it is closed.
        connect(this, &QAbstractItemDelegate::closeEditor, this, [g = grid](QWidget *editor) {
            // The comparison keeps the late closing of an old editor from making the grid forget a
            // newer one.
            if (g->FInplaceEditor == editor)
                g->FInplaceEditor = nullptr;
        });
    }

    // There are three kinds of editor: cbsEllipsis gives the text with a button, cbsAuto with a
    // filled PickList an editable combo box, and everything else Qt's own editor. setEditorData
    // and setModelData tell the same kinds apart, so a new kind has to be added in all three.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override
    {
        const TkwColumn *column =
            index.column() < grid_->FColumns.Count() ? grid_->FColumns.Items(index.column()) : nullptr;
        QWidget *editor = nullptr;
        if (column && column->ButtonStyle == cbsEllipsis) {
            auto *be = new GridButtonEditor(parent);
            // The line edit holds the focus, so keys and focus losses arrive there and not at the
            // composite. eventFilter takes them from there on behalf of the whole editor. The cast
            // is needed because Qt declares createEditor const.
            be->edit->installEventFilter(const_cast<GridDelegate *>(this));
            QObject::connect(be->button, &QToolButton::clicked, grid_, [g = grid_] { g->EditButtonClick(); });
            editor = be;
        } else if (column && column->ButtonStyle == cbsAuto && !column->PickList.isEmpty()) {
            auto *cb = new QComboBox(parent);
            cb->setEditable(true);
            cb->setInsertPolicy(QComboBox::NoInsert);
            cb->setFrame(false);
            cb->addItems(column->PickList);
            editor = cb;
        } else {
            editor = QStyledItemDelegate::createEditor(parent, option, index);
        }
        grid_->FInplaceEditor = editor;
        return editor;
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        // dynamic_cast is used because GridButtonEditor has no Q_OBJECT macro, which qobject_cast
        // would need.
        if (auto *be = dynamic_cast<GridButtonEditor *>(editor)) {
            be->edit->setText(index.data(Qt::EditRole).toString());
            return;
        }
        if (auto *cb = qobject_cast<QComboBox *>(editor)) {
            cb->setEditText(index.data(Qt::EditRole).toString());
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        if (auto *be = dynamic_cast<GridButtonEditor *>(editor)) {
            model->setData(index, be->edit->text(), Qt::EditRole);
            return;
        }
        if (auto *cb = qobject_cast<QComboBox *>(editor)) {
            model->setData(index, cb->currentText(), Qt::EditRole);
            return;
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The text box inside a button editor speaks for the whole editor.
        if (auto *be = watched->parent() ? dynamic_cast<GridButtonEditor *>(watched->parent()) : nullptr;
            be && watched == be->edit) {
            // Ctrl+Enter does the same as a click on the button. It is consumed here, so the base
            // filter does not handle the Enter a second time as the end of the edit.
            if (event->type() == QEvent::KeyPress) {
                auto *ke = static_cast<QKeyEvent *>(event);
                if ((ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter) &&
                    (ke->modifiers() & Qt::ControlModifier)) {
                    grid_->EditButtonClick();
                    return true;
                }
            }
            // A closed editor losing the focus has nothing more to say.
            if (event->type() == QEvent::KeyPress ||
                (event->type() == QEvent::FocusOut && grid_->FInplaceEditor == be))
                return QStyledItemDelegate::eventFilter(be, event);
            return false;
        }
        return QStyledItemDelegate::eventFilter(watched, event);
    }

public:

    // Paints in layers: background, highlight, text, grid lines, the OnDrawColumnCell handler and
    // last the dotted frame. The handler therefore draws over the text and the lines. With
    // DefaultDrawing off, the grid leaves the highlight, the text and the frame to it.
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        TkwDBGrid *g = grid_;
        const QRect r = option.rect;
        if (!g->FIsLoaded && g->FLoading) {
            p->fillRect(r, TColorToQColor(g->FColor));
            return;
        }
        const int row = index.row();
        const int col = index.column();
        TkwColumn *column = col < g->FColumns.Count() ? g->FColumns.Items(col) : nullptr;
        if (!column)
            return;
        const bool fixed = col < g->FFixedCols;
        const bool linked = g->DataLinkActive();
        QRect cell = r;
        if (!linked) {
            p->fillRect(cell, TColorToQColor(g->FColor));
            return;
        }
        const bool highlight = !fixed && g->CellHighlighted(row, col);
        const TkwCellParams cp = g->CellParams(row, col, highlight);
        if (fixed && g->FDrawingStyle == gdsGradient) {
            QLinearGradient grad(cell.topLeft(), cell.bottomLeft());
            grad.setColorAt(0, TColorToQColor(g->GradientStartColor));
            grad.setColorAt(1, TColorToQColor(g->GradientEndColor));
            p->fillRect(cell, grad);
        } else {
            p->fillRect(cell, TColorToQColor(cp.Background));
            if (fixed && g->FDrawingStyle == gdsClassic) {
                // Fixed data cells look raised.
                p->setPen(TColorToQColor(clBtnHighlight));
                p->drawLine(cell.left(), cell.top(), cell.right(), cell.top());
                p->drawLine(cell.left(), cell.top(), cell.left(), cell.bottom());
            }
        }
        // The classic style needs nothing here, as CellParams has already made the whole
        // background FHighlightColor. The gradient style covers the cell's colour, while the
        // remaining style lays the palette's highlight over it at alpha 96 of 255, so that the
        // colour below still shows.
        if (highlight && g->DefaultDrawing && g->FDrawingStyle != gdsClassic) {
            if (g->FDrawingStyle == gdsGradient) {
                p->setPen(TColorToQColor(clHighlight));
                p->drawRect(cell.adjusted(0, 0, -1, -1));
                QLinearGradient grad(cell.topLeft(), cell.bottomLeft());
                grad.setColorAt(0, TColorToQColor(g->FGradientHighlightStartColor));
                grad.setColorAt(1, TColorToQColor(g->FGradientHighlightEndColor));
                p->fillRect(cell.adjusted(1, 1, -1, -1), grad);
            } else {
                QColor hot = option.palette.color(QPalette::Highlight);
                hot.setAlpha(96);
                p->fillRect(cell, hot);
            }
        }
        if (g->DefaultDrawing) {
            const QString text = index.data(Qt::DisplayRole).toString();
            if (!text.isEmpty()) {
                p->setFont(cp.Font.Font);
                p->setPen(TColorToQColor(cp.Font.Color));
                int align = column->Alignment;
                // A negative alignment means that the column has none of its own: numeric fields
                // go right, all others left.
                if (align < 0)
                    align = column->Field() && kw::ds::isNumericType(column->Field()->DataType()) ? taRightJustify
                                                                                               : taLeftJustify;
                DrawCellText(*p, cell.adjusted(1, 1, -1, -1), text, align, false, g->FCellLayout, lineHeight_);
            }
        }
        // Grid lines of the cell: right and bottom edges.
        const QColor line = TColorToQColor(fixed ? g->FColorFixedLine : g->FColorLine);
        // The lines are filled inside the cell, which is why QTableView's own grid is switched
        // off. With a width of 2, a cell from x = 0 to 99 has its line on 98 and 99.
        const int w = g->FGridLineWidth;
        if (g->hasOption(dgColLines) && w > 0)
            p->fillRect(QRect(cell.right() - w + 1, cell.top(), w, cell.height()), line);
        if (g->hasOption(dgRowLines) && w > 0)
            p->fillRect(QRect(cell.left(), cell.bottom() - w + 1, cell.width(), w), line);
        // FCanvas lends the painter to the handler for the length of this call only. save and
        // restore keep the handler's pen, font and clipping from leaking into the cells painted
        // next.
        if (g->OnDrawColumnCell) {
            p->save();
            g->FCanvas = p;
            g->OnDrawColumnCell(g, cell, col, column, highlight);
            g->FCanvas = nullptr;
            p->restore();
        }
        // The frame marks the single current cell, so it is dropped under dgRowSelect, where the
        // whole row is marked. As with the highlight, the grid needs the focus or
        // dgAlwaysShowSelection.
        if (g->DefaultDrawing && !fixed && g->DataSet() && row == g->currentGridRow() &&
            col == g->currentIndex().column() && !g->hasOption(dgRowSelect) &&
            (g->hasFocus() || g->hasOption(dgAlwaysShowSelection))) {
            QPen pen(TColorToQColor(cp.Font.Color));
            pen.setStyle(Qt::DotLine);
            p->setPen(pen);
            p->setBrush(Qt::NoBrush);
            p->drawRect(cell.adjusted(0, 0, -1, -1));
        }
    }

private:
    TkwDBGrid *grid_;
    mutable TCellLineHeight lineHeight_;
};

// The title row: levels split at "|", upper levels merged into bands over equal texts.
class GridTitleHeader : public QHeaderView
{
public:
    GridTitleHeader(TkwDBGrid *grid, QWidget *parent) : QHeaderView(Qt::Horizontal, parent), grid_(grid)
    {
        setSectionsClickable(true);
        setHighlightSections(false);
        // Without this, Qt's default minimum would widen a narrow section, and the header would no
        // longer agree with the column's Width.
        setMinimumSectionSize(0);
        setMouseTracking(true);
    }
    // The title under the pointer (with title hot-tracking) and the one held down (with title
    // clicks); -1 for none.
    int hotSection = -1;
    int pressedSection = -1;
    QSize sizeHint() const override
    {
        // The height comes from CheckTitleHeight, which measures the levels of all visible titles.
        // Qt's own height serves as long as FTitleHeight is not positive.
        QSize s = QHeaderView::sizeHint();
        s.setHeight(grid_->FTitleHeight > 0 ? grid_->FTitleHeight : s.height());
        return s;
    }

protected:
    // Paints the levels of one title from top to bottom. A band over several columns is painted
    // again by each of its sections, with the rectangle of the whole band but clipped to the
    // section, so the centred text is put together from matching pieces. "Sum|Net" beside
    // "Sum|Gross" shows one "Sum" above both.
    void paintSection(QPainter *p, const QRect &rect, int logical) const override
    {
        TkwDBGrid *g = grid_;
        if (logical < 0 || logical >= g->FColumns.Count()) {
            p->fillRect(rect, TColorToQColor(g->FFixedColor));
            return;
        }
        const TkwColumn *column = g->FColumns.Items(logical);
        const QStringList levels = TkwDBGrid::TitleLevels(column->DisplayCaption());
        p->save();
        p->setClipRect(rect);
        const bool colLines = g->hasOption(dgColLines);
        const bool rowLines = g->hasOption(dgRowLines);
        const int glw = g->FGridLineWidth;
        // lb and rb shrink from level to level to the band just found. A lower band cannot reach
        // beyond the one above it, so equal texts under different parents stay apart.
        int lb = 0, rb = g->FColumns.Count() - 1;
        int top = rect.top();
        const QColor fl = TColorToQColor(g->FColorFixedLine);
        for (int k = 0; k < levels.size(); ++k) {
            const bool last = k == levels.size() - 1;
            const TkwTitleBand band = g->GetTitleBand(logical, k, lb, rb);
            if (band.FirstColumn > lb)
                lb = band.FirstColumn;
            if (band.FirstColumn + band.Span - 1 < rb)
                rb = band.FirstColumn + band.Span - 1;
            QRect b;
            b.setTop(top);
            b.setBottom(last ? rect.bottom() : top + band.Height - 1);
            int left = rect.left();
            if (band.FirstColumn != logical && band.FirstColumn >= 0) {
                // A band whose first column scrolled away starts right of the fixed columns.
                const int pos = sectionViewportPosition(band.FirstColumn);
                // Only the main header has columns hidden beneath the frozen view; in the frozen
                // view's own header the limit is 0.
                const int minLeft = this == g->FTitleHeader && band.FirstColumn >= g->FFixedCols ? g->fixedWidth() : 0;
                left = std::max(pos, minLeft);
            }
            b.setLeft(left);
            int right = left + band.Width - 1;
            // The right edge is read from the section positions on screen and not from the summed
            // widths in band.Width. When the last column of the band has no usable position, the
            // computed edge stays.
            if (band.Span > 1) {
                const int lastCol = band.FirstColumn + band.Span - 1;
                const int pos = sectionViewportPosition(lastCol);
                if (pos >= 0 && !isSectionHidden(lastCol))
                    right = pos + sectionSize(lastCol) - 1;
            } else {
                right = rect.right();
            }
            b.setRight(right);
            // Background and text.
            TColor brush = g->FFixedColor;
            TkwFont font = g->FTitleFont;
            // A column's own title colour and font apply to its lowest level only. An upper level
            // may be shared by several columns and so keeps the grid's title font and colour.
            if (last) {
                if (column->Title.Color != clNone)
                    brush = column->Title.Color;
                if (column->Title.Font)
                    font = *column->Title.Font;
            }
            const bool pressed = last && pressedSection == logical;
            const bool hot = last && !pressed && hotSection == logical;
            if (g->FDrawingStyle == gdsGradient) {
                QLinearGradient grad(b.topLeft(), b.bottomLeft());
                TColor start = g->GradientStartColor, end = g->GradientEndColor;
                if (pressed)
                    std::swap(start, end);
                else if (hot) {
                    start = ColorAdjustLuma(start, 19);
                    end = ColorAdjustLuma(end, 19);
                }
                grad.setColorAt(0, TColorToQColor(start));
                grad.setColorAt(1, TColorToQColor(end));
                p->fillRect(b, grad);
            } else if (g->FDrawingStyle == gdsThemed) {
                QStyleOptionHeader opt;
                opt.initFrom(this);
                opt.rect = b;
                // initFrom copies the state of the whole header widget, which would show every
                // title as hot while the pointer is over any of them. Both flags are cleared and
                // then set for this section alone.
                opt.state &= ~(QStyle::State_MouseOver | QStyle::State_Sunken);
                if (hot)
                    opt.state |= QStyle::State_MouseOver;
                if (pressed)
                    opt.state |= QStyle::State_Sunken;
                style()->drawControl(QStyle::CE_HeaderSection, &opt, p, this);
            } else {
                if (hot)
                    brush = ColorAdjustLuma(brush, 10);
                else if (pressed)
                    brush = ColorAdjustLuma(brush, -20);
                p->fillRect(b, TColorToQColor(brush));
                p->setPen(TColorToQColor(clBtnHighlight));
                p->drawLine(b.left(), b.top(), b.left(), b.bottom());
                if (k > 0)
                    p->drawLine(b.left(), b.top(), b.right(), b.top());
            }
            p->setPen(fl);
            p->drawLine(b.right(), b.top(), b.right(), b.bottom());
            p->drawLine(b.left(), b.bottom(), b.right(), b.bottom());
            p->setFont(font.Font);
            p->setPen(TColorToQColor(font.Color));
            DrawCellText(*p, b.adjusted(1, 1, -1, -1), levels[k], last ? column->Title.Alignment : taCenter, false,
                         g->FTitleLayout, lineHeight_);
            // The next level starts below this band's bottom line, plus whatever a grid line wider
            // than one pixel still needs.
            top = b.bottom() + 1 + (rowLines ? glw - 1 : 0);
            Q_UNUSED(colLines);
        }
        p->restore();
    }

    void mouseMoveEvent(QMouseEvent *e) override
    {
        QHeaderView::mouseMoveEvent(e);
        const int now = grid_->hasOption(dgTitleHotTrack) ? logicalIndexAt(e->position().toPoint()) : -1;
        if (now != hotSection) {
            hotSection = now;
            viewport()->update();
        }
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        QHeaderView::mousePressEvent(e);
        // A press on a section border resizes; only a press inside a title presses it.
        const QPoint pt = e->position().toPoint();
        const int at = logicalIndexAt(pt);
        // Up to 3 pixels from either edge counts as the border. A section at x = 100 that is 80
        // wide can be pressed from 104 to 176.
        const bool onBorder = at >= 0 && (std::abs(sectionViewportPosition(at) + sectionSize(at) - pt.x()) <= 3 ||
                                          std::abs(sectionViewportPosition(at) - pt.x()) <= 3);
        pressedSection = grid_->hasOption(dgTitleClick) && !onBorder ? at : -1;
        viewport()->update();
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        QHeaderView::mouseReleaseEvent(e);
        pressedSection = -1;
        viewport()->update();
    }
    void leaveEvent(QEvent *e) override
    {
        QHeaderView::leaveEvent(e);
        hotSection = -1;
        viewport()->update();
    }

private:
    TkwDBGrid *grid_;
    mutable TCellLineHeight lineHeight_;
};

// The indicator column: glyphs for the current, edited, inserted and selected rows; clicks
// select rows.
class GridIndicatorHeader : public QHeaderView
{
public:
    explicit GridIndicatorHeader(TkwDBGrid *grid) : QHeaderView(Qt::Vertical, grid), grid_(grid)
    {
        setSectionsClickable(false);
        setHighlightSections(false);
        setMinimumSectionSize(1);
        // fitColumns subtracts the same 11 when it shares out the width, so the two numbers must
        // be changed together.
        setFixedWidth(11);
        setSectionResizeMode(QHeaderView::Interactive);
    }

    // Drawn once and shared by all grids. glyphOf returns indexes into this array, so the numbers
    // of the cases must stay as they are.
    static const std::array<QImage, 5> &glyphs()
    {
        static const std::array<QImage, 5> images = [] {
            std::array<QImage, 5> out;
            for (int i = 0; i < 5; ++i) {
                QImage img(6, 11, QImage::Format_ARGB32);
                img.fill(Qt::transparent);
                QPainter p(&img);
                p.setPen(Qt::black);
                p.setBrush(Qt::black);
                switch (i) {
                case 0:  // current row: an arrow
                case 4:  // current and selected: an arrow with a dot
                    p.drawPolygon(QPolygon({QPoint(1, 1), QPoint(5, 5), QPoint(1, 9)}));
                    if (i == 4) {
                        p.setPen(Qt::white);
                        p.drawPoint(2, 5);
                    }
                    break;
                case 1:  // being edited: an I-beam
                    p.drawLine(1, 1, 5, 1);
                    p.drawLine(3, 1, 3, 9);
                    p.drawLine(1, 9, 5, 9);
                    break;
                case 2:  // being inserted: an asterisk
                    p.drawLine(3, 2, 3, 8);
                    p.drawLine(0, 5, 6, 5);
                    p.drawLine(1, 3, 5, 7);
                    p.drawLine(1, 7, 5, 3);
                    break;
                case 3:  // selected: a dot
                    p.drawEllipse(QRect(1, 4, 3, 3));
                    break;
                }
                p.end();
                out[size_t(i)] = img;
            }
            return out;
        }();
        return images;
    }

    // The glyph of a grid row, or -1 for none.
    int glyphOf(int row) const
    {
        TDataSet *ds = grid_->DataSet();
        if (!ds || !grid_->DataLinkActive())
            return -1;
        const bool selected = grid_->hasOption(dgMultiSelect) && grid_->RowSelected(row);
        const bool current = row == grid_->currentGridRow();
        // A row that is not current can show nothing but the selection dot. On the current row the
        // edit and insert marks win over the selection, which is shown there only in browse state.
        if (!current)
            return selected ? 3 : -1;
        switch (ds->State()) {
        case dsBrowse:
            if (selected)
                return current ? 4 : 3;
            return 0;
        case dsEdit:
            return 1;
        case dsInsert:
            return 2;
        default:
            return 0;
        }
    }

protected:
    void paintSection(QPainter *p, const QRect &rect, int logical) const override
    {
        p->fillRect(rect, TColorToQColor(grid_->FFixedColor));
        p->setPen(TColorToQColor(grid_->FColorFixedLine));
        p->drawLine(rect.topRight(), rect.bottomRight());
        p->drawLine(rect.bottomLeft(), rect.bottomRight());
        const int g = glyphOf(logical);
        if (g < 0)
            return;
        const QImage &img = glyphs()[size_t(g)];
        // Centred, but at least 1 pixel from the left edge: a glyph 6 wide in a column of 11 gets
        // (11 - 6) / 2 = 2.
        const int x = rect.left() + std::max(1, (rect.width() - img.width()) / 2);
        const int y = (rect.top() + rect.bottom() - img.height()) / 2;
        p->drawImage(x, y, img);
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        const int row = logicalIndexAt(e->position().toPoint());
        // A press on a row border starts the row-height drag.
        const int pos = e->position().toPoint().y();
        if (row >= 0) {
            const int bottom = sectionViewportPosition(row) + sectionSize(row);
            // Only a press within 2 pixels of the row's lower edge, with FRowSizing on, reaches
            // QHeaderView and can start a drag. FUserRowDrag is raised before that, so
            // RowHeightsChanged can tell the user's drag from a size set by the program; the
            // release clears it.
            if (std::abs(bottom - pos) <= 2 && grid_->FRowSizing) {
                ++grid_->FUserRowDrag;
                QHeaderView::mousePressEvent(e);
                return;
            }
        }
        grid_->setFocus();
        grid_->HideCellHint();
        if (row >= 0)
            grid_->clickFixedArea(row);
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        QHeaderView::mouseReleaseEvent(e);
        grid_->FUserRowDrag = 0;
    }

private:
    TkwDBGrid *grid_;
};

}  // namespace kw::detail

using kw::detail::GridDelegate;
using kw::detail::GridIndicatorHeader;
using kw::detail::GridModel;
using kw::detail::GridTitleHeader;

// ---------------------------------------------------------------------------------------------
// The grid

namespace {
// One pair of last hint row and column for all grids.
int gLastHintRow = -1;
int gLastHintCol = -1;
}  // namespace

// The model, the delegate and the headers are created before they are attached to the view, and
// the helpers come last because their factories receive a grid that is already set up.
// QTableView's selection and grid lines are turned off: the grid keeps its own selection as
// bookmarks and the delegate paints the lines.
TkwDBGrid::TkwDBGrid(QWidget *parent) : QTableView(parent)
{
    FColumns.grid_ = this;
    FGradientHighlightStartColor = DefaultGradientHighlightStartColor();
    FGradientHighlightEndColor = DefaultGradientHighlightEndColor();
    FFont.Font = font();
    FTitleFont.Font = font();
    FThisDefaultColor = FColor;
    FShowColumnProperties = new TShowColumnProperties(this);
    setColor(FColor);

    FModel = new GridModel(this);
    FDelegate = new GridDelegate(this);
    FTitleHeader = new GridTitleHeader(this, this);
    FIndicator = new GridIndicatorHeader(this);
    setHorizontalHeader(FTitleHeader);
    setVerticalHeader(FIndicator);
    setModel(FModel);
    setItemDelegate(FDelegate);
    setShowGrid(false);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setTabKeyNavigation(true);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    FTitleHeader->setSectionsMovable(FColMoving);
    connect(FTitleHeader, &QHeaderView::sectionResized, this, &TkwDBGrid::sectionResizedByUser);
    connect(FTitleHeader, &QHeaderView::sectionMoved, this, &TkwDBGrid::sectionMovedByUser);
    connect(FIndicator, &QHeaderView::sectionResized, this, &TkwDBGrid::RowHeightsChanged);

    FCellHint = new QLabel(this, Qt::ToolTip);
    FCellHint->setWordWrap(true);
    FCellHint->setAutoFillBackground(true);
    FCellHint->hide();
    FHintTimer = new QTimer(this);
    FHintTimer->setSingleShot(true);
    connect(FHintTimer, &QTimer::timeout, this, &TkwDBGrid::HideCellHint);

    // The helpers, in their fixed order.
    for (int k = 0; k < kGridHelperKinds; ++k)
        if (auto f = helperFactories()[size_t(k)])
            FHelpers[size_t(k)] = f(this);
    applyRowHeight();
    CheckTitleHeight();
}

// The saver is told first, before anything is taken apart. The helpers are deleted by hand so that
// they go while the grid's members still exist. At the end the model leaves the dataset, so no
// later event can reach a grid that is half destroyed.
TkwDBGrid::~TkwDBGrid()
{
    if (TkwGridHelper *saver = Saver())
        saver->GridDestroying();
    // Saver, finder, bookmarks, table export, in this order.
    for (TkwGridHelperKind k : {TkwGridHelperKind::Saver, TkwGridHelperKind::Finder, TkwGridHelperKind::BookMark,
                                TkwGridHelperKind::TableSaver})
        delete FHelpers[size_t(k)].data();
    delete FCellHint;
    FCellHint = nullptr;
    FModel->setDataSet(nullptr);
}

// showEvent calls this at each show, but the body runs once. The helpers come after the row height
// has been set, and the fixed columns and title height are worked out last, so they take in
// whatever the helpers changed.
void TkwDBGrid::Loaded()
{
    if (FIsLoaded)
        return;
    FThisDefaultColor = FColor;
    FIsLoaded = true;
    applyRowHeight();
    for (int k = 0; k < kGridHelperKinds; ++k)
        if (TkwGridHelper *h = FHelpers[size_t(k)].data())
            h->Loaded();
    SetColumnAttributes();
}

void TkwDBGrid::showEvent(QShowEvent *e)
{
    Loaded();
    QTableView::showEvent(e);
    updateFrozenGeometry();
}

TkwFinder *TkwDBGrid::Finder() const
{
    return qobject_cast<TkwFinder *>(helper(TkwGridHelperKind::Finder));
}

TkwBookMark *TkwDBGrid::kwBookMark() const
{
    return qobject_cast<TkwBookMark *>(helper(TkwGridHelperKind::BookMark));
}

namespace {
// Reads a helper's setting by its Qt property name, so this unit needs no knowledge of the
// helper's class. "absent" is the answer when there is no helper or it has no such property.
bool helperBool(const TkwGridHelper *h, const char *name, bool absent)
{
    if (!h)
        return absent;
    const QVariant v = h->property(name);
    return v.isValid() ? v.toBool() : absent;
}
// Without a helper the value is dropped, and the matching getter goes on returning its default.
void setHelperBool(TkwGridHelper *h, const char *name, bool value)
{
    if (h)
        h->setProperty(name, value);
}
}  // namespace

bool TkwDBGrid::SaverEnabled() const { return helperBool(Saver(), "Enabled", false); }
void TkwDBGrid::setSaverEnabled(bool v) { setHelperBool(Saver(), "Enabled", v); }
bool TkwDBGrid::SaverAutoPopup() const { return helperBool(Saver(), "AutoPopup", true); }
void TkwDBGrid::setSaverAutoPopup(bool v) { setHelperBool(Saver(), "AutoPopup", v); }
bool TkwDBGrid::SaverWidthOnly() const { return helperBool(Saver(), "SaveWidthOnly", false); }
void TkwDBGrid::setSaverWidthOnly(bool v) { setHelperBool(Saver(), "SaveWidthOnly", v); }
bool TkwDBGrid::SaverCannotAddColumns() const { return helperBool(Saver(), "CannotAddColumns", false); }
void TkwDBGrid::setSaverCannotAddColumns(bool v) { setHelperBool(Saver(), "CannotAddColumns", v); }
bool TkwDBGrid::TableSaverAutoPopup() const { return helperBool(TableSaver(), "AutoPopup", true); }
void TkwDBGrid::setTableSaverAutoPopup(bool v) { setHelperBool(TableSaver(), "AutoPopup", v); }
bool TkwDBGrid::FinderAutoPopup() const { return helperBool(helper(TkwGridHelperKind::Finder), "AutoPopup", true); }
void TkwDBGrid::setFinderAutoPopup(bool v) { setHelperBool(helper(TkwGridHelperKind::Finder), "AutoPopup", v); }
bool TkwDBGrid::BookMarkAutoPopup() const
{
    return helperBool(helper(TkwGridHelperKind::BookMark), "AutoPopup", true);
}
void TkwDBGrid::setBookMarkAutoPopup(bool v) { setHelperBool(helper(TkwGridHelperKind::BookMark), "AutoPopup", v); }

QWidget *TkwDBGrid::InplaceEditor() const
{
    // A closed editor lingers until its deferred deletion; it no longer counts.
    return state() == QAbstractItemView::EditingState ? FInplaceEditor.data() : nullptr;
}

// Sends the two signals with which a Qt delegate ends an edit. On the first the view writes the
// text through setModelData, on the second it removes the editor, so the order must stay. Without
// an open editor nothing happens.
void TkwDBGrid::CommitEditor()
{
    QWidget *editor = InplaceEditor();
    if (!editor)
        return;
    Q_EMIT FDelegate->commitData(editor);
    Q_EMIT FDelegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
}

// Reached from the button and from Ctrl+Enter in its text box. When the open editor is of another
// kind, or none is open, the call is ignored and the handler is not run.
void TkwDBGrid::EditButtonClick()
{
    if (!dynamic_cast<kw::detail::GridButtonEditor *>(InplaceEditor()))
        return;
    // The typed text reaches the field, then the editor closes: the handler may change the
    // field and post the row without the old text coming back when the editor would close.
    CommitEditor();
    if (OnEditButtonClick)
        OnEditButtonClick(this);
}

QAbstractItemModel *TkwDBGrid::GridItemModel() const
{
    return FModel;
}

// ---- data link ------------------------------------------------------------------------------

void TkwDBGrid::setDataSource(TDataSource *ds)
{
    FDataSource = ds;
    FModel->setDataSet(ds ? ds->DataSet : nullptr);
    LayoutChanged();
}

bool TkwDBGrid::DataLinkActive() const
{
    return FDataSource && FDataSource->Enabled && FDataSource->DataSet && FDataSource->DataSet->Active();
}

void TkwDBGrid::rebuildDefaultColumns()
{
    TDataSet *ds = DataSet();
    if (!ds || !ds->Active())
        return;
    // Default columns follow the visible fields; they are kept (with what the window set on
    // them) while the fields stay the same.
    QStringList names;
    for (int i = 0; i < ds->FieldCount(); ++i)
        if (ds->Fields(i)->Visible)
            names << ds->Fields(i)->FieldName();
    QStringList have;
    for (const auto &c : FColumns.items_)
        have << c->FieldName;
    // The order is compared too, so showing, hiding or moving a field replaces all columns and
    // drops what was set on them. Columns that are kept get fresh field pointers from bindColumns,
    // which LayoutChanged calls next.
    if (names == have)
        return;
    FColumns.items_.clear();
    for (int i = 0; i < ds->FieldCount(); ++i) {
        TField *f = ds->Fields(i);
        if (!f->Visible)
            continue;
        auto c = std::make_unique<TkwColumn>();
        c->FieldName = f->FieldName();
        c->field_ = f;
        FColumns.items_.push_back(std::move(c));
        // With rows, the fit that follows a rebuild measures the new columns once; without
        // rows it leaves them alone, so they take the field's size here.
        if (ds->rowCount() == 0) {
            TkwColumn &added = *FColumns.items_.back();
            added.Width = added.fittedWidth_ = contentWidth(*ds, FColumns.Count() - 1);
        }
    }
}

// Gives each column that still fits its content the width contentWidth finds, and returns whether
// any width changed so that the caller can update the view. fittedWidth_ remembers the width set
// last; a column fitted to 80 whose Width is now 120 was set from outside, keeps its 120 and is
// not fitted again. With growOnly a column does not get narrower.
bool TkwDBGrid::fitColumnsToContent(bool growOnly)
{
    TDataSet *ds = DataSet();
    if (!ds || !ds->Active() || ds->rowCount() == 0)
        return false;
    bool changed = false;
    for (int i = 0; i < FColumns.Count(); ++i) {
        TkwColumn *c = FColumns.items_[size_t(i)].get();
        if (!c->FitToContent || !c->field_)
            continue;
        if (c->fittedWidth_ >= 0 && c->Width != c->fittedWidth_) {
            c->FitToContent = false;  // the program set its own width after the fit
            continue;
        }
        int w = contentWidth(*ds, i);
        if (growOnly)
            w = std::max(w, c->Width);
        changed |= w != c->Width;
        c->Width = c->fittedWidth_ = w;
    }
    return changed;
}

int TkwDBGrid::contentWidth(TDataSet &ds, int column) const
{
    // A column is as wide as its title and the texts of the first rows need, each in the
    // font it is drawn with (the column's, as the row's handler makes it: a bold row needs
    // more room), within 4 and 45 digits; without rows the field's size stands in for the
    // texts (at most 20).
    const TkwColumn &c = *FColumns.Items(column);
    const TField &f = *c.field_;
    const TkwFont base = c.Font ? *c.Font : FFont;
    const QFontMetrics plain(base.Font), title(FTitleFont.Font);
    const int digit = plain.horizontalAdvance(QLatin1Char('0'));
    // Only the part behind the last "|" is counted, since the upper levels may stretch over
    // several columns.
    int w = title.horizontalAdvance(c.DisplayCaption().section(QLatin1Char('|'), -1));
    const int rows = std::min(ds.rowCount(), kFitSampleRows);
    // Without rows a field of size 50 counts as 20 digits, one of size 2 as 4 and one without a
    // size as 10.
    if (rows == 0)
        w = std::max(w, digit * std::clamp(f.Size() > 0 ? f.Size() : 10, 4, 20));
    const bool handled = OnGetCellParams && column >= FFixedCols;
    QFont measured = base.Font;
    QFontMetrics metrics = plain;
    for (int r = 0; r < rows; ++r) {
        // The first line, at most 200 characters of it.
        QString text = ds.rowText(r, f.Index());
        if (const qsizetype end = text.indexOf(QLatin1Char('\n')); end >= 0)
            text.truncate(end);
        text.truncate(200);
        if (text.isEmpty())
            continue;
        // The handler chooses the font from the values of the row, so the scope makes the fields
        // answer for row r while it runs. The scope ends with the inner block, before the text is
        // measured.
        if (handled) {
            TkwFont font = base;
            TColor bg = c.Color != clNone ? c.Color : FColor;
            {
                TDataSet::ActiveRowScope scope(ds, r);
                OnGetCellParams(const_cast<TkwDBGrid *>(this), c.field_, font, bg, false);
            }
            // New metrics are made only when the font differs from the one measured last, so a run
            // of rows in the same font builds them once.
            if (font.Font != measured) {
                measured = font.Font;
                metrics = QFontMetrics(measured);
            }
        }
        w = std::max(w, metrics.horizontalAdvance(text));
    }
    // The 12 pixels leave a margin around the text. With digits 7 pixels wide the result stays
    // between 32 and 319.
    return std::clamp(w + 12, digit * 4 + 4, digit * 45 + 4);
}

void TkwDBGrid::bindColumns()
{
    // Field pointers are looked up by name again at each layout change. They are null while the
    // dataset is closed or the column has no name, so users of Field() have to test it.
    TDataSet *ds = DataSet();
    for (auto &c : FColumns.items_)
        c->field_ = ds && ds->Active() && !c->FieldName.isEmpty() ? ds->FindField(c->FieldName) : nullptr;
}

// The full rebuild, in a fixed order: default columns, field binding and widths first, then the
// model reset, which takes over the column count, and only then the header widths and the cursor.
// The reset drops the view's current index, so its column is remembered before and set again at
// the end.
void TkwDBGrid::LayoutChanged()
{
    FModel->setDataSet(DataSet());
    if (FColumns.State() == csDefault)
        rebuildDefaultColumns();
    bindColumns();
    fitColumnsToContent();
    // What runs once the rows are open (a dataset's AfterOpen gives its fields display
    // formats and texts) changes the texts after this fit: the fitted columns follow them
    // as soon as it has run.
    if (!FRefitQueued && DataLinkActive()) {
        // The flag folds several layout changes into one refit when control returns to the event
        // loop. The grid is the timer's context object, so the call is dropped if the grid is
        // destroyed before that.
        FRefitQueued = true;
        QTimer::singleShot(0, this, [this] {
            FRefitQueued = false;
            if (fitColumnsToContent(true))
                applyColumnsToView();
        });
    }
    const int oldCol = currentIndex().column();
    FModel->reset();
    applyColumnsToView();
    SetColumnAttributes();
    if (DataLinkActive()) {
        // No current column (-1) becomes 0, a column among the fixed ones moves to the first
        // scrolling column, and one beyond the end moves to the last.
        int col = std::max(oldCol, 0);
        if (FFixedCols > 0)
            col = std::max(col, CalcLeftColumn() - IndicatorOffset());
        col = std::min(col, FColumns.Count() - 1);
        syncCursorToView();
        if (col >= 0 && currentGridRow() >= 0) {
            FSyncing = true;
            setCurrentIndex(FModel->index(currentGridRow(), col));
            FSyncing = false;
        }
    }
}

void TkwDBGrid::applyColumnsToView()
{
    // With its signals on, resizeSection would report each width to sectionResizedByUser, which
    // would take it for a drag and end FitToContent. The view misses the signals as well;
    // applyRowHeight at the end asks for the repaint.
    QSignalBlocker block(FTitleHeader);
    for (int i = 0; i < FColumns.Count(); ++i) {
        const TkwColumn *c = FColumns.Items(i);
        FTitleHeader->resizeSection(i, c->Width);
        setColumnHidden(i, !c->Visible);
    }
    applyRowHeight();
}

void TkwDBGrid::SetColumnAttributes()
{
    // Passing the present count to its own setter cuts it to the columns there are now and brings
    // the frozen view up to date.
    setFixedCols(FFixedCols);
    CheckTitleHeight();
}

// The second half of an event, after the model has followed it. What is done depends on what can
// have changed: loaded rows refit the widths, moves and single rows only set the cursor, and a
// changed record only repaints the indicator.
void TkwDBGrid::dataEvent(DataEvent ev, int row)
{
    switch (ev) {
    case DataEvent::LayoutChanged:
        LayoutChanged();
        break;
    case DataEvent::DataSetChanged:
        // Rows loaded, refreshed or filtered: a fitted column widens for a longer text but
        // never jumps narrower under the user's eyes.
        fitColumnsToContent(true);
        applyColumnsToView();
        applyFixedCols();
        syncCursorToView();
        break;
    case DataEvent::Scrolled:
    case DataEvent::RowInserted:
    case DataEvent::RowRemoved:
        syncCursorToView();
        break;
    case DataEvent::StateChanged:
        // An insert shows or drops its own row: the cursor goes to it or back.
        if (currentIndex().row() != currentGridRow())
            syncCursorToView();
        FIndicator->viewport()->update();
        break;
    case DataEvent::RecordChanged:
        FIndicator->viewport()->update();
        break;
    case DataEvent::RowsFetched:
        // Rows fetched later still belong to the sample the widths are taken from.
        if (row < kFitSampleRows && fitColumnsToContent(true))
            applyColumnsToView();
        break;
    default:
        break;
    }
}

// Moves the view's cursor to the dataset's record and keeps the column. FSyncing tells
// currentChanged that the move is the grid's own; without it the dataset would be moved in answer
// to its own event.
void TkwDBGrid::syncCursorToView()
{
    TDataSet *ds = DataSet();
    if (!ds || !DataLinkActive() || FSyncing)
        return;
    const int row = currentGridRow();
    if (row < 0 || row >= FModel->rowCount())
        return;
    // After a model reset there is no current index, so the last column currentChanged saw is
    // used. The fixed columns cannot hold the cursor; the first scrolling one takes their place.
    int col = currentIndex().isValid() ? currentIndex().column() : std::min(FLastCol, FColumns.Count() - 1);
    if (col < 0 || col < FFixedCols)
        col = std::min(std::max(0, CalcLeftColumn() - IndicatorOffset()), FColumns.Count() - 1);
    FSyncing = true;
    if (col >= 0)
        setCurrentIndex(FModel->index(row, col));
    FSyncing = false;
    viewport()->update();
    FIndicator->viewport()->update();
    if (FFrozen)
        FFrozen->viewport()->update();
}

// The model row of the current record: the insert row while there is one, otherwise the dataset's
// row converted by the model. A closed or absent dataset gives -1, which callers test before
// building an index.
int TkwDBGrid::currentGridRow() const
{
    TDataSet *ds = DataSet();
    if (!ds || !ds->Active())
        return -1;
    const int inserted = FModel->insertModelRow();
    return inserted >= 0 ? inserted : FModel->modelRow(ds->currentRow());
}

int TkwDBGrid::InsertingRow() const
{
    return FModel->insertModelRow();
}

// Brings the dataset to a model row and returns false when that row does not exist or is gone
// after the open record was ended. The insert row counts as reached, so asking for it does not end
// the insert. CheckBrowseMode can throw when the record cannot be posted; the callers catch
// kw::Exception.
bool TkwDBGrid::moveToGridRow(int row)
{
    TDataSet *ds = DataSet();
    if (!ds || !ds->Active() || FModel->isInsertRow(row))
        return ds && ds->Active();
    const int dataRow = FModel->dataRow(row);
    if (dataRow < 0 || dataRow >= ds->rowCount())
        return false;
    // Ending an insert or edit may add, drop or move rows: the record is found again by
    // its bookmark.
    const TBookmark target = ds->rowBookmark(dataRow);
    ds->CheckBrowseMode();
    const int now = ds->rowOfBookmark(target);
    if (now < 0)
        return false;
    // Rows count from 0 and RecNo from 1. Nothing is moved when the dataset already stands on the
    // record.
    if (now != ds->currentRow())
        ds->setRecNo(now + 1);
    return true;
}

// Carries the user's cursor moves to the dataset. It does nothing for moves the grid makes itself
// (FSyncing) or while rows come and go (FInDataEvent). When the open record cannot be posted, the
// error is shown and the last check takes the cursor back to the dataset's record.
void TkwDBGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    if (current.isValid())
        FLastCol = current.column();
    if (!FSyncing && FInDataEvent == 0 && current.isValid()) {
        TDataSet *ds = DataSet();
        if (ds && DataLinkActive() && current.row() != currentGridRow()) {
            FSyncing = true;
            try {
                moveToGridRow(current.row());
            } catch (const kw::Exception &e) {
                FSyncing = false;
                kwMessageError(e.message());
            }
            FSyncing = false;
            // Ending an insert adds or drops a row under the view's cursor: put it back on
            // the dataset's record.
            if (currentIndex().row() != currentGridRow())
                syncCursorToView();
        }
    }
    viewport()->update();
    FIndicator->viewport()->update();
    if (FFrozen)
        FFrozen->viewport()->update();
}

// ---- options and simple properties ------------------------------------------------------------

void TkwDBGrid::setOptions(TDBGridOptions o)
{
    // Sizes that depend on options are worked out again: the row height on dgRowLines, the title
    // height on dgTitles and both kinds of lines. The frozen view is then rebuilt to match.
    FOptions = o;
    FIndicator->setVisible(hasOption(dgIndicator));
    FTitleHeader->setVisible(hasOption(dgTitles));
    FTitleHeader->setSectionResizeMode(hasOption(dgColumnResize) ? QHeaderView::Interactive : QHeaderView::Fixed);
    setTabKeyNavigation(hasOption(dgTabs));
    applyRowHeight();
    CheckTitleHeight();
    setFixedCols(FFixedCols);
    viewport()->update();
}

void TkwDBGrid::setColor(TColor c)
{
    FColor = c;
    // The space right of and below the last cells takes the grid's colour too.
    QPalette pal = viewport()->palette();
    pal.setColor(QPalette::Base, TColorToQColor(c));
    viewport()->setPalette(pal);
    viewport()->update();
}

void TkwDBGrid::setFixedColor(TColor c)
{
    FFixedColor = c;
    viewport()->update();
}

TkwFont TkwDBGrid::GridFont() const
{
    return FFont;
}

void TkwDBGrid::setGridFont(const TkwFont &f)
{
    FFont = f;
    setFont(f.Font);
    applyRowHeight();
    CheckTitleHeight();
}

void TkwDBGrid::setTitleFont(const TkwFont &f)
{
    FTitleFont = f;
    CheckTitleHeight();
}

// Visible columns wider than the new limit are cut at once. Their former widths are not
// remembered, so raising the limit later does not bring them back.
void TkwDBGrid::SetMaxColumnWidth(int v)
{
    FMaxColumnWidth = v;
    ColWidthsChanged();
}

void TkwDBGrid::setStrippedRows(int v)
{
    // 0 turns the stripes off. 1 would colour every row, so it is taken as 2, which colours every
    // second one.
    if (v < 0)
        v = 0;
    if (v == 1)
        v = 2;
    FStrippedRows = v;
    viewport()->update();
}

void TkwDBGrid::setStrippedColor(TColor c)
{
    FStrippedColor = c;
    viewport()->update();
}

void TkwDBGrid::setFullRowSelectionColor(TColor c)
{
    FFullRowSelectionColor = c;
    viewport()->update();
}

// A percentage of the standard row height: 150 with a standard of 20 gives rows of 30. Zero and
// negative values become 1. While FLoading is set, the value is only stored here.
void TkwDBGrid::setCellHeights(int v)
{
    FCellHeights = v <= 0 ? 1 : v;
    if (!FLoading)
        applyRowHeight();
}

void TkwDBGrid::setTitleMinHeight(int v)
{
    // A percentage of the standard row height as well, but a lower bound: GetTitleBand lets each
    // title level grow above it when the text needs more.
    FTitleMinHeight = v <= 0 ? 1 : v;
    CheckTitleHeight();
}

void TkwDBGrid::SetLines3dV(Lines3dTYPE v)
{
    FLines3dV = v;
    if (isVisible())
        viewport()->update();
}

void TkwDBGrid::SetLines3dH(Lines3dTYPE v)
{
    FLines3dH = v;
    if (isVisible())
        viewport()->update();
}

void TkwDBGrid::setCellLayout(int v)
{
    FCellLayout = v;
    viewport()->update();
}

void TkwDBGrid::setTitleLayout(int v)
{
    FTitleLayout = v;
    FTitleHeader->viewport()->update();
}

void TkwDBGrid::setGridLineWidth(int v)
{
    FGridLineWidth = std::max(0, v);
    applyRowHeight();
    CheckTitleHeight();
}

void TkwDBGrid::SetColSizing(bool v)
{
    setOptions(v ? (FOptions | dgColumnResize) : (FOptions & ~TDBGridOptions(dgColumnResize)));
}

void TkwDBGrid::SEtColmoving(bool v)
{
    FColMoving = v;
    FTitleHeader->setSectionsMovable(v);
}

void TkwDBGrid::setAutoSizeColumns(bool v)
{
    FAutoSizeColumns = v;
    ColWidthsChanged();
}

void TkwDBGrid::setDrawingStyle(TGridDrawingStyle s)
{
    FDrawingStyle = s;
    viewport()->update();
}

void TkwDBGrid::setCheckTitle(bool v)
{
    FCheckTitle = v;
    if (v)
        CheckTitleHeight();
}

void TkwDBGrid::SetLinesV(bool v)
{
    setOptions(v ? (FOptions | dgColLines) : (FOptions & ~TDBGridOptions(dgColLines)));
}

void TkwDBGrid::SetLinesH(bool v)
{
    setOptions(v ? (FOptions | dgRowLines) : (FOptions & ~TDBGridOptions(dgRowLines)));
}

void TkwDBGrid::setColorLine(TColor c)
{
    FColorLine = c;
    viewport()->update();
}

void TkwDBGrid::setColorFixedLine(TColor c)
{
    FColorFixedLine = c;
    viewport()->update();
}

void TkwDBGrid::setHighlightColor(TColor c)
{
    FHighlightColor = c;
    viewport()->update();
}

void TkwDBGrid::setHighlightTextColor(TColor c)
{
    FHighlightTextColor = c;
    viewport()->update();
}

void TkwDBGrid::setGradientHighlightStartColor(TColor c)
{
    FGradientHighlightStartColor = c;
    viewport()->update();
}

void TkwDBGrid::setGradientHighlightEndColor(TColor c)
{
    FGradientHighlightEndColor = c;
    viewport()->update();
}

// This and the methods below it add FixedRows or IndicatorOffset, so their numbers include the
// title row and the indicator column. currentGridRow and SelectedIndex count data rows and columns
// from 0, and the two kinds must not be mixed.
int TkwDBGrid::CurrentRow() const
{
    return currentIndex().row() + FixedRows();
}

int TkwDBGrid::CurrentCol() const
{
    return currentIndex().column() + IndicatorOffset();
}

int TkwDBGrid::RowCount() const
{
    return FModel->rowCount() + FixedRows();
}

int TkwDBGrid::LeftCol() const
{
    // Probes one pixel right of the fixed columns, because the scrolling ones pass beneath them
    // and the view's own left edge would give a covered column.
    const int first = columnAt(fixedWidth() + 1);
    return (first < 0 ? 0 : first) + IndicatorOffset();
}

int TkwDBGrid::SelectedIndex() const
{
    return currentIndex().column();
}

void TkwDBGrid::setSelectedIndex(int i)
{
    // A fixed column cannot be selected, so a smaller index is raised to the first column behind
    // the fixed ones; an index beyond the end is ignored. Only the column changes: the row is the
    // dataset's, and FSyncing keeps currentChanged from moving the record.
    if (i < FFixedCols)
        i = FFixedCols;
    if (i < 0 || i >= FColumns.Count())
        return;
    const int row = DataSet() && DataLinkActive() ? currentGridRow() : currentIndex().row();
    if (row < 0)
        return;
    FSyncing = true;
    setCurrentIndex(FModel->index(row, i));
    FSyncing = false;
}

TField *TkwDBGrid::SelectedField() const
{
    const int c = currentIndex().column();
    return c >= 0 && c < FColumns.Count() ? FColumns.Items(c)->Field() : nullptr;
}

// ---- fixed columns -------------------------------------------------------------------------

int TkwDBGrid::FixedCols() const
{
    return FFixedCols;
}

// At least one column has to go on scrolling. With an indicator, 3 data columns and n = 5, the
// wanted 6 is cut to ColCount() - 1 = 3, and FFixedCols becomes 2. While the data is closed the
// number is kept as given; the next layout change with open data cuts it.
void TkwDBGrid::setFixedCols(int n)
{
    if (n < 0)
        n = 0;
    const int off = IndicatorOffset();
    const int wanted = n + off;
    if (DataLinkActive() && !FLoading && ColCount() > off + 1) {
        const int base = std::min(wanted, ColCount() - 1);
        FFixedCols = base - off;
    } else {
        FFixedCols = n;
    }
    applyFixedCols();
}

int TkwDBGrid::fixedWidth() const
{
    if (!FFrozen)
        return 0;
    int w = 0;
    for (int i = 0; i < FFixedCols && i < FColumns.Count(); ++i)
        if (!isColumnHidden(i))
            w += columnWidth(i);
    return w;
}

// The fixed columns are a second QTableView laid over the left edge. It shares the model, the
// delegate and the selection model but shows only the first n columns, takes no focus and opens no
// editors. The main view scrolls beneath it. It exists only while columns are fixed and the data
// is open, so FFrozen must be tested before use.
void TkwDBGrid::applyFixedCols()
{
    const int n = DataLinkActive() ? std::min(FFixedCols, FColumns.Count()) : 0;
    if (n <= 0) {
        delete FFrozen;
        FFrozen = nullptr;
        FFrozenHeader = nullptr;
        return;
    }
    if (!FFrozen) {
        FFrozen = new QTableView(this);
        FFrozenHeader = new GridTitleHeader(this, FFrozen);
        FFrozen->setHorizontalHeader(FFrozenHeader);
        FFrozen->setModel(FModel);
        FFrozen->setItemDelegate(FDelegate);
        FFrozen->setSelectionModel(selectionModel());
        FFrozen->setFocusPolicy(Qt::NoFocus);
        FFrozen->verticalHeader()->hide();
        FFrozen->setShowGrid(false);
        FFrozen->setSelectionMode(QAbstractItemView::NoSelection);
        FFrozen->setEditTriggers(QAbstractItemView::NoEditTriggers);
        FFrozen->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        FFrozen->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        FFrozen->setFrameShape(QFrame::NoFrame);
        FFrozen->setVerticalScrollMode(verticalScrollMode());
        FFrozenHeader->setSectionResizeMode(QHeaderView::Fixed);
        FFrozen->viewport()->installEventFilter(this);
        // The frozen view's own scroll bars are hidden, so it follows the main bar through this
        // connection.
        connect(verticalScrollBar(), &QScrollBar::valueChanged, FFrozen->verticalScrollBar(), &QScrollBar::setValue);
        FFrozen->show();
    }
    FFrozen->verticalHeader()->setDefaultSectionSize(FIndicator->defaultSectionSize());
    FFrozen->verticalHeader()->setMinimumSectionSize(1);
    for (int i = 0; i < FColumns.Count(); ++i) {
        FFrozen->setColumnHidden(i, i >= n || !FColumns.Items(i)->Visible);
        FFrozenHeader->resizeSection(i, FColumns.Items(i)->Width);
    }
    FFrozen->horizontalHeader()->setVisible(hasOption(dgTitles));
    FFrozen->verticalScrollBar()->setValue(verticalScrollBar()->value());
    updateFrozenGeometry();
}

void TkwDBGrid::updateFrozenGeometry()
{
    if (!FFrozen)
        return;
    // No layout holds the frozen view, so it has to be placed again after each change of widths or
    // title height. With a frame of 1 and the indicator of 11 it starts at x = 12 and reaches down
    // over titles and rows.
    const int x = frameWidth() + (FIndicator->isVisible() ? FIndicator->width() : 0);
    const int h = viewport()->height() + (FTitleHeader->isVisible() ? FTitleHeader->height() : 0);
    FFrozen->setGeometry(x, frameWidth(), fixedWidth(), h);
    FFrozenHeader->setFixedHeight(FTitleHeader->height());
}

void TkwDBGrid::scrollContentsBy(int dx, int dy)
{
    QTableView::scrollContentsBy(dx, dy);
    // The hint lies over the former place of a cell that has just moved.
    HideCellHint();
    if (FFrozen)
        FFrozen->verticalScrollBar()->setValue(verticalScrollBar()->value());
}

// For a fixed column the first scrolling one stands in, so that the row comes into sight; the main
// view's own copy of a fixed column lies hidden beneath the frozen view.
void TkwDBGrid::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!FFrozen || index.column() >= FFixedCols)
        QTableView::scrollTo(index, hint);
    else
        QTableView::scrollTo(FModel->index(index.row(), std::max(0, CalcLeftColumn() - IndicatorOffset())), hint);
    if (FFrozen && index.column() >= FFixedCols) {
        // Columns scroll under the fixed ones: keep the target right of them.
        const int left = columnViewportPosition(index.column());
        const int fw = fixedWidth();
        if (left < fw)
            horizontalScrollBar()->setValue(horizontalScrollBar()->value() - (fw - left));
    }
}

// Keeps the cursor keys out of the fixed columns: a step that would land there goes to the first
// scrolling column of the same row. When no scrolling column is visible, the step is left as Qt
// made it.
QModelIndex TkwDBGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    QModelIndex next = QTableView::moveCursor(action, modifiers);
    if (FFixedCols > 0 && next.isValid() && next.column() < FFixedCols) {
        const int first = CalcLeftColumn() - IndicatorOffset();
        if (first < FColumns.Count())
            next = FModel->index(next.row(), first);
    }
    return next;
}

// The result includes the indicator column, so subtract IndicatorOffset() before using it on
// FColumns. ColCount() means that no scrolling column is visible, and the index made from it is
// then past the end.
int TkwDBGrid::CalcLeftColumn() const
{
    const int off = IndicatorOffset();
    for (int i = FFixedCols + off; i < ColCount(); ++i) {
        const TkwColumn *c = FColumns.Items(i - off);
        if (c->Visible && c->Width > 0)
            return i;
    }
    return ColCount();
}

// ---- row heights, column widths, titles ---------------------------------------------------

int TkwDBGrid::GetSTDdefaultRowHeight() const
{
    const QFontMetrics fm(FFont.Font);
    return fm.height() + 3 + (hasOption(dgRowLines) ? FGridLineWidth : 0);
}

int TkwDBGrid::GetRowHeights(int Index) const
{
    if (Index == 0 && hasOption(dgTitles))
        return FTitleHeight;
    return FIndicator->defaultSectionSize();
}

// Sets one height for all rows of both views. A standard height of 18 with FCellHeights at 125
// gives 22.5, rounded to 23. The blocked signals and the counter keep RowHeightsChanged from
// treating this as a new change.
void TkwDBGrid::applyRowHeight()
{
    const int h = std::max(1, int(std::lround(GetSTDdefaultRowHeight() * FCellHeights / 100.0)));
    ++FInRowHeightChangedFunc;
    {
        QSignalBlocker block(FIndicator);
        FIndicator->setMinimumSectionSize(1);
        if (FIndicator->defaultSectionSize() != h)
            FIndicator->setDefaultSectionSize(h);
    }
    if (FFrozen) {
        QSignalBlocker block(FFrozen->verticalHeader());
        FFrozen->verticalHeader()->setMinimumSectionSize(1);
        if (FFrozen->verticalHeader()->defaultSectionSize() != h)
            FFrozen->verticalHeader()->setDefaultSectionSize(h);
    }
    --FInRowHeightChangedFunc;
    viewport()->update();
}

// Turns the height of one dragged row into the percentage for all of them: with a standard height
// of 18, a row dragged to 27 sets FCellHeights to 150. Without a drag by the user the percentage
// stays, and the rows go back to it.
void TkwDBGrid::RowHeightsChanged(int logical, int oldSize, int newSize)
{
    Q_UNUSED(oldSize);
    if (FInRowHeightChangedFunc > 0)
        return;
    ++FInRowHeightChangedFunc;
    if (FUserRowDrag > 0 && newSize > 0) {
        const int std = std::max(1, GetSTDdefaultRowHeight());
        FCellHeights = std::max(1, int(std::lround(newSize * 100.0 / std)));
    }
    --FInRowHeightChangedFunc;
    applyRowHeight();
    // All rows share one height: a row dragged to a size that rounds to the same percentage
    // goes back to it.
    if (logical >= 0 && FIndicator->sectionSize(logical) != FIndicator->defaultSectionSize()) {
        QSignalBlocker block(FIndicator);
        FIndicator->resizeSection(logical, FIndicator->defaultSectionSize());
    }
    CheckTitleHeight();
}

// A width dragged by the user is final: FitToContent ends, and later refits leave the column
// alone. ColWidthsChanged is not entered again when a round of width changes is already running.
void TkwDBGrid::sectionResizedByUser(int logical, int, int newSize)
{
    if (logical < 0 || logical >= FColumns.Count())
        return;
    FColumns.Items(logical)->Width = newSize;
    FColumns.Items(logical)->FitToContent = false;
    if (FInColWidthChangedFunc == 0)
        ColWidthsChanged();
    CheckTitleHeight();
    updateFrozenGeometry();
}

// Undoes the header's own reordering and moves the column in FColumns instead. Visual and logical
// positions thus stay equal, which the painting and width code needs, as it uses a section number
// directly as a column index. The blocker keeps the move back from arriving here as another move.
void TkwDBGrid::sectionMovedByUser(int, int oldVisual, int newVisual)
{
    {
        QSignalBlocker block(FTitleHeader);
        FTitleHeader->moveSection(newVisual, oldVisual);
    }
    FColumns.Move(oldVisual, newVisual);
}

void TkwDBGrid::StartLayout()
{
    ++FLayoutLock;
}

// Calls can be nested, and only the last one brings the widths, the frozen view and the title
// height up to date. A call without a matching StartLayout does nothing.
void TkwDBGrid::StopLayout()
{
    if (FLayoutLock > 0 && --FLayoutLock == 0) {
        applyColumnsToView();
        applyFixedCols();
        CheckTitleHeight();
    }
}

// Cuts visible columns to FMaxColumnWidth and, with FAutoSizeColumns, spreads them over the view.
// The counter lets only the outermost call run fitColumns, and the layout lock holds back the
// update of the view until all widths are set.
void TkwDBGrid::ColWidthsChanged()
{
    ++FInColWidthChangedFunc;
    StartLayout();
    for (int i = 0; i < FColumns.Count(); ++i) {
        TkwColumn *c = FColumns.Items(i);
        if (c->Visible && c->Width > FMaxColumnWidth)
            c->Width = FMaxColumnWidth;
    }
    if (FAutoSizeColumns && FInColWidthChangedFunc == 1)
        fitColumns();
    StopLayout();
    --FInColWidthChangedFunc;
}

// Scales all visible columns by one factor so that together they fill the view. With 300 pixels to
// share, widths of 100, 50 and 50 get a factor of 1.5 and become 150, 75 and 75.
void TkwDBGrid::fitColumns()
{
    const int count = FColumns.Count();
    if (count == 0)
        return;
    int client = viewport()->width() + (FIndicator->isVisible() ? FIndicator->width() : 0);
    int avail = client - (hasOption(dgIndicator) ? 11 : 0) - (hasOption(dgColLines) ? count * FGridLineWidth : 0);
    const int start = 0;
    const int rest = avail;
    long long sum = 0;
    for (int i = start; i < count; ++i) {
        const TkwColumn *c = FColumns.Items(i);
        if (c->Visible && c->Width > 0)
            sum += c->Width;
    }
    // Without a visible column that has a width there is nothing to scale, and the factor below
    // would divide by zero.
    if (sum == 0)
        return;
    const double factor = double(rest) / double(sum);
    if (factor == 1.0)
        return;
    long long newSum = 0;
    for (int i = start; i < count; ++i) {
        TkwColumn *c = FColumns.Items(i);
        if (!c->Visible || c->Width <= 0)
            continue;
        const int w = std::clamp(int(std::lround(c->Width * factor)), 1, FMaxColumnWidth);
        if (w != c->Width)
            c->Width = w;
        newSum += c->Width;
    }
    // Rounding seldom adds up exactly, so the first visible column takes the difference. Three
    // columns of 10 in 100 pixels become 33 each, and the missing pixel makes the first one 34.
    for (int i = start; i < count; ++i) {
        TkwColumn *c = FColumns.Items(i);
        if (c->Visible && c->Width > 0) {
            c->Width = std::max(1, int(c->Width + (rest - newSum)));
            break;
        }
    }
}

void TkwDBGrid::resizeEvent(QResizeEvent *e)
{
    QTableView::resizeEvent(e);
    // Applying new widths can itself resize the viewport, so a resize that arrives in the middle
    // of such a round does not start another.
    if (FInColWidthChangedFunc == 0)
        ColWidthsChanged();
    updateFrozenGeometry();
}

QStringList TkwDBGrid::TitleLevels(const QString &caption)
{
    // An empty caption still gives one empty level, so each column has a lowest level to paint and
    // measure.
    return caption.split(QLatin1Char('|'));
}

int TkwDBGrid::TitleLevelCount(int column) const
{
    if (column < 0 || column >= FColumns.Count())
        return 0;
    return int(TitleLevels(FColumns.Items(column)->DisplayCaption()).size());
}

// Finds the run of neighbouring columns, within lb and rb, that share the text of an upper level,
// and how high that level must be. The search stops at a hidden column, a different text or a
// column whose lowest level this is. With "A|x", "A|y" and "B|z", column 1 at level 0 gives first
// column 0 and span 2. The lowest level is not shared even when the texts are equal. A hidden
// column or a level it lacks gives the default band.
TkwTitleBand TkwDBGrid::GetTitleBand(int column, int level, int lb, int rb) const
{
    TkwTitleBand band;
    if (!hasOption(dgTitles) || column < 0 || column >= FColumns.Count())
        return band;
    const TkwColumn *c = FColumns.Items(column);
    const QStringList levels = TitleLevels(c->DisplayCaption());
    if (!c->Visible || levels.size() < level + 1)
        return band;
    band.Width = c->Width;
    band.Span = 1;
    band.FirstColumn = column;
    const bool upper = level < levels.size() - 1;
    const int extra = hasOption(dgColLines) ? FGridLineWidth : 0;
    if (upper) {
        auto joins = [&](int j) {
            const TkwColumn *o = FColumns.Items(j);
            if (!o->Visible)
                return false;
            const QStringList ol = TitleLevels(o->DisplayCaption());
            if (ol.size() - 1 <= level)
                return false;
            return ol[level] == levels[level];
        };
        for (int j = column - 1; j >= lb && j >= 0; --j) {
            if (!joins(j))
                break;
            band.Width += FColumns.Items(j)->Width + extra;
            ++band.Span;
            band.FirstColumn = j;
        }
        for (int j = column + 1; j <= rb && j < FColumns.Count(); ++j) {
            if (!joins(j))
                break;
            band.Width += FColumns.Items(j)->Width + extra;
            ++band.Span;
        }
    }
    QFont font = FTitleFont.Font;
    if (!upper && c->Title.Font)
        font = c->Title.Font->Font;
    // The 2 pixels taken from the width and added to the height are the margin of 1 on each side
    // that paintSection leaves around the text.
    QRect r;
    CalcTextRect(QFontMetrics(font), levels[level], band.Width - 2, upper ? taCenter : c->Title.Alignment, false, r);
    band.Height = std::max(r.height() + 2, GetSTDdefaultRowHeight() * FTitleMinHeight / 100);
    return band;
}

void TkwDBGrid::CheckTitleHeight()
{
    // Switched off while a layout is being restored; switching it on again re-checks.
    if (!FCheckTitle)
        return;
    // The tallest title among the visible columns decides. lb and rb are narrowed just as in
    // paintSection; if the two differed, the measured height would not suit the bands that are
    // painted.
    int height = 0;
    if (hasOption(dgTitles)) {
        for (int c = 0; c < FColumns.Count(); ++c) {
            if (!FColumns.Items(c)->Visible)
                continue;
            int lb = 0, rb = FColumns.Count() - 1;
            int sum = 0;
            const int levels = TitleLevelCount(c);
            for (int k = 0; k < levels; ++k) {
                const TkwTitleBand b = GetTitleBand(c, k, lb, rb);
                if (b.FirstColumn > lb)
                    lb = b.FirstColumn;
                if (b.FirstColumn + b.Span - 1 < rb)
                    rb = b.FirstColumn + b.Span - 1;
                sum += b.Height;
                if (k > 0 && hasOption(dgRowLines))
                    sum += FGridLineWidth;
            }
            height = std::max(height, sum);
        }
        if (height == 0)
            height = std::max(1, FIndicator->defaultSectionSize());
    } else {
        height = FIndicator->defaultSectionSize();
    }
    // The new height is stored before the geometry is updated, because updateGeometries can lead
    // through a resize back into this method; the second call then finds nothing to change and
    // ends.
    if (height != FTitleHeight) {
        FTitleHeight = height;
        FTitleHeader->updateGeometry();
        updateGeometries();
        updateFrozenGeometry();
    }
}

// ---- painting decisions ------------------------------------------------------------------

bool TkwDBGrid::RowSelected(int row) const
{
    // Painting asks this for each cell of a grid with dgMultiSelect, so it looks in the key set
    // FSelectedKeys. FSelected holds the same bookmarks in the order they were picked.
    if (FSelected.empty())
        return false;
    TDataSet *ds = DataSet();
    if (!ds)
        return false;
    const TBookmark b = ds->rowBookmark(FModel->dataRow(row));
    return !b.isNull() && FSelectedKeys.count(selectionKey(b)) > 0;
}

// Selected rows stay highlighted when the grid loses the focus. The current row or cell does so
// only with dgAlwaysShowSelection.
bool TkwDBGrid::CellHighlighted(int row, int column) const
{
    TDataSet *ds = DataSet();
    if (!ds || !DataLinkActive())
        return false;
    if (hasOption(dgMultiSelect) && RowSelected(row))
        return true;
    if (!(hasFocus() || hasOption(dgAlwaysShowSelection)))
        return false;
    if (row != currentGridRow())
        return false;
    return hasOption(dgRowSelect) || column == currentIndex().column();
}

// Decides font and background for painting and also for the hint, which must measure the same
// font. Highlight, full-row colour and stripes exclude one another, in this order. OnGetCellParams
// comes last, so it sees the result and may overrule it; fixed cells are not offered to it.
TkwCellParams TkwDBGrid::CellParams(int row, int column, bool highlight) const
{
    TkwCellParams cp;
    cp.Highlight = highlight;
    const TkwColumn *c = column >= 0 && column < FColumns.Count() ? FColumns.Items(column) : nullptr;
    const bool fixed = column < FFixedCols;
    cp.Font = c && c->Font ? *c->Font : FFont;
    cp.Background = fixed ? FFixedColor : (c && c->Color != clNone ? c->Color : FColor);
    TField *f = c ? c->Field() : nullptr;
    TDataSet *ds = DataSet();
    if (highlight && DefaultDrawing && !fixed) {
        if (FDrawingStyle == gdsClassic)
            cp.Background = FHighlightColor;
        if (FHighlightTextColor != clNone)
            cp.Font.Color = FHighlightTextColor;
    } else if (FFullRowSelectionColor != clNone && !fixed && f && ds && row == currentGridRow()) {
        cp.Background = FFullRowSelectionColor;
    } else if (FStrippedRows >= 2 && FStrippedColor != clNone && !fixed && f && ds) {
        // With FStrippedRows at 3 the rows 2, 5 and 8, counted from 0, take the stripe colour.
        if ((row + 1) % FStrippedRows == 0)
            cp.Background = FStrippedColor;
    }
    if (!isEnabled())
        cp.Font.Color = clGrayText;
    if (OnGetCellParams && !fixed && ds) {
        TColor bg = cp.Background;
        // The record being inserted has no dataset row: the fields read it without a scope.
        TDataSet::ActiveRowScope scope(*ds, FModel->dataRow(row));
        OnGetCellParams(const_cast<TkwDBGrid *>(this), f, cp.Font, bg, highlight);
        if (bg != cp.Background)
            cp.Background = bg;
    }
    return cp;
}

void TkwDBGrid::changeEvent(QEvent *e)
{
    QTableView::changeEvent(e);
    if (e->type() == QEvent::EnabledChange)
        viewport()->update();
}

// ---- colour rules --------------------------------------------------------------------------

void TkwDBGrid::SetShowColumnProperty(const QString &Name, const QString &Fields, TColor Color, TColor ColorBG,
                                      TBoolValue BoldValue)
{
    FShowColumnProperties->SetValue(Name, Fields, Color, ColorBG, BoldValue);
}

void TkwDBGrid::SetShowColumnProperty(const QString &Name, const QString &Fields, TColor Color, TColor ColorBG,
                                      bool IsBold)
{
    // false means that the rule leaves the weight alone. To take bold away, use the overload above
    // with kwNobold.
    FShowColumnProperties->SetValue(Name, Fields, Color, ColorBG, IsBold ? kwBold : kwUnassigned);
}

void TkwDBGrid::GetShowColumnProperty(const QString &Name, const TField *Field, TkwFont &AFont,
                                      TColor &ColorBG) const
{
    FShowColumnProperties->GetValue(Name, Field, AFont, ColorBG);
}

void TkwDBGrid::DeleteShowColumnProperty(const QString &Name)
{
    FShowColumnProperties->DeleteValue(Name);
}

// ---- selection -------------------------------------------------------------------------------

void TkwDBGrid::ToggleRowSelection(int row)
{
    TDataSet *ds = DataSet();
    // The row comes in as a model row and is used as a dataset row from here on; one that is not
    // among the dataset's rows is ignored.
    row = FModel->dataRow(row);
    if (!ds || row < 0 || row >= ds->rowCount())
        return;
    const TBookmark b = ds->rowBookmark(row);
    // Erasing the key also answers whether the row was selected. List and set are changed together
    // in both branches, as RowSelected reads one and the actions on the selection read the other.
    if (FSelectedKeys.erase(selectionKey(b)) > 0) {
        FSelected.erase(std::find(FSelected.begin(), FSelected.end(), b));
    } else {
        FSelected.push_back(b);
        FSelectedKeys.insert(selectionKey(b));
    }
    viewport()->update();
    FIndicator->viewport()->update();
}

void TkwDBGrid::SelectAll()
{
    TDataSet *ds = DataSet();
    if (!hasOption(dgMultiSelect) || !ds || !ds->Active() || ds->IsEmpty())
        return;
    // Visits each record with the controls disabled, so the view does not follow the walk, and
    // then returns to the record it started from. insert reports false for a row already picked,
    // which keeps it from being listed twice.
    ds->DisableControls();
    const TBookmark here = ds->GetBookmark();
    ds->First();
    while (!ds->Eof()) {
        const TBookmark b = ds->GetBookmark();
        if (FSelectedKeys.insert(selectionKey(b)).second)
            FSelected.push_back(b);
        ds->Next();
    }
    // A failure to return to the old record is swallowed, so that EnableControls below still runs.
    try {
        if (ds->BookmarkValid(here))
            ds->GotoBookmark(here);
    } catch (...) {
    }
    ds->EnableControls();
    viewport()->update();
    FIndicator->viewport()->update();
}

void TkwDBGrid::UnselectAll()
{
    if (!hasOption(dgMultiSelect))
        return;
    clearSelection_();
    viewport()->update();
    FIndicator->viewport()->update();
}

void TkwDBGrid::GotoSelection(int Index)
{
    TDataSet *ds = DataSet();
    if (!hasOption(dgMultiSelect) || !ds || !ds->Active() || Index < 0 || Index >= int(FSelected.size()))
        return;
    // A picked row that was deleted or filtered out since is skipped quietly.
    if (ds->rowOfBookmark(FSelected[size_t(Index)]) >= 0)
        ds->GotoBookmark(FSelected[size_t(Index)]);
}

QRect TkwDBGrid::SelectedCoord() const
{
    return visualRect(currentIndex());
}

void TkwDBGrid::ClickDefaultPopup()
{
    if (!FPopupMenu)
        return;
    // Runs the first visible and enabled action that is the menu's default or has a true "Default"
    // property. A double click ends here when no OnDblClick handler is set.
    for (QAction *a : FPopupMenu->actions())
        if (a->isVisible() && a->isEnabled() && (a == FPopupMenu->defaultAction() || a->property("Default").toBool())) {
            a->trigger();
            return;
        }
}

// ---- keyboard --------------------------------------------------------------------------------

void TkwDBGrid::keyPressEvent(QKeyEvent *e)
{
    // The key passes three stages: Enter may become Tab, OnKeyDown may replace the key or swallow
    // it by setting it to 0, and then the grid's own rules are tried. What remains goes to
    // QTableView, in a new event if the key was changed, because the key of an existing event
    // cannot be set.
    int key = e->key();
    const Qt::KeyboardModifiers mods = e->modifiers();
    HideCellHint();
    if (FENTER2Tab && (key == Qt::Key_Return || key == Qt::Key_Enter))
        key = Qt::Key_Tab;
    if (OnKeyDown) {
        OnKeyDown(this, key, mods);
        if (key == 0)
            return;
    }
    if (handleKey(key, mods))
        return;
    if (key == e->key()) {
        QTableView::keyPressEvent(e);
    } else {
        QKeyEvent changed(e->type(), key, mods, key == Qt::Key_Tab ? QStringLiteral("\t") : e->text());
        QTableView::keyPressEvent(&changed);
    }
}

// True when the key was consumed by the grid's own rules.
bool TkwDBGrid::handleKey(int &key, Qt::KeyboardModifiers mods)
{
    TDataSet *ds = DataSet();
    if (!DataLinkActive() || !ds)
        return false;
    const bool ctrl = mods & Qt::ControlModifier;
    // The repaint sits in a destructor so that it happens on each of the many returns below. Only
    // Up and Down with FFullRefresh on ask for it.
    struct RefreshAfter
    {
        TkwDBGrid *g;
        int key;
        ~RefreshAfter()
        {
            if (g->FFullRefresh && (key == Qt::Key_Up || key == Qt::Key_Down) && g->DataSet() &&
                g->DataSet()->Active())
                g->refreshAll();
        }
    } refresh{this, key};

    const bool canEdit = !ReadOnly && hasOption(dgEditing) && ds->CanModify();
    if (key == Qt::Key_Insert) {
        // With inserting switched off the key is swallowed. In a grid that merely cannot be edited
        // it is passed on.
        if (!FCanInsert)
            return true;
        if (canEdit) {
            ds->Insert();
            return true;
        }
        return false;
    }
    if (key == Qt::Key_Down && !ctrl) {
        const bool atEnd = ds->Eof() || ds->RecNo() == ds->RecordCount();
        // Down on the last record adds a new one. While more rows can be fetched, the last loaded
        // row is not the real end, so the view moves on and loads them instead. A record that is
        // already being edited or inserted does not lead to another append.
        if (atEnd && !ds->CanFetchMore()) {
            if (!FCanInsert)
                return true;
            if (canEdit && ds->State() == dsBrowse) {
                ds->Append();
                return true;
            }
        }
        // Shift with Down adds both the row being left and the row reached. Rows already selected
        // are skipped, since toggling would drop them. Shift with Up below works the same way.
        if (hasOption(dgMultiSelect) && (mods & Qt::ShiftModifier)) {
            const int row = currentGridRow();
            if (!RowSelected(row))
                ToggleRowSelection(row);
            ds->Next();
            if (!RowSelected(currentGridRow()))
                ToggleRowSelection(currentGridRow());
            return true;
        }
    }
    if (key == Qt::Key_Up && hasOption(dgMultiSelect) && (mods & Qt::ShiftModifier)) {
        const int row = currentGridRow();
        if (!RowSelected(row))
            ToggleRowSelection(row);
        ds->Prior();
        if (!RowSelected(currentGridRow()))
            ToggleRowSelection(currentGridRow());
        return true;
    }
    // In edit state a plain Delete is left to the edit, and Ctrl is needed to delete the record.
    // The key is consumed even when deleting is not allowed.
    if (key == Qt::Key_Delete && (ctrl || ds->State() != dsEdit)) {
        if (FCanDelete && !ReadOnly && !ds->IsEmpty() && ds->CanModify())
            deleteRecords();
        return true;
    }
    // While an in-place editor is open, Escape is left to it; the record is cancelled once no
    // editor is open.
    if (key == Qt::Key_Escape && (ds->State() == dsEdit || ds->State() == dsInsert) && state() != EditingState) {
        ds->Cancel();
        return true;
    }
    const int firstScrolling = CalcLeftColumn() - IndicatorOffset();
    // With fixed columns, Home goes to the first scrolling column, Left stops there and Ctrl+Left
    // jumps there. Without fixed columns these keys keep QTableView's behaviour.
    if (key == Qt::Key_Home && !ctrl && FFixedCols > 0 && ColCount() - IndicatorOffset() > 1 &&
        !hasOption(dgRowSelect)) {
        setSelectedIndex(firstScrolling);
        return true;
    }
    if (key == Qt::Key_Left && !ctrl && FFixedCols > 0 && !hasOption(dgRowSelect)) {
        if (currentIndex().column() <= firstScrolling)
            return true;
    }
    if (key == Qt::Key_Left && ctrl && FFixedCols > 0) {
        setSelectedIndex(firstScrolling);
        return true;
    }
    return false;
}

// Deletes the selected records or, when none is selected, the current one. With dgConfirmDelete it
// asks once for all of them, and any answer but 1 leaves everything as it is.
void TkwDBGrid::deleteRecords()
{
    TDataSet *ds = DataSet();
    const bool many = hasOption(dgMultiSelect) && !FSelected.empty();
    if (hasOption(dgConfirmDelete)) {
        const QString q = many ? QStringLiteral("Вы хотите удалить выделенные записи?")
                               : QStringLiteral("Вы хотите удалить запись?");
        if (GetConfirm(q) != 1)
            return;
    }
    try {
        if (many) {
            ds->DisableControls();
            // Works on a copy and empties the selection first, so the grid no longer refers to
            // records that are about to go. A bookmark whose row has disappeared since it was
            // picked is skipped.
            const std::vector<TBookmark> marks = FSelected;
            clearSelection_();
            for (const TBookmark &b : marks)
                if (ds->rowOfBookmark(b) >= 0) {
                    ds->GotoBookmark(b);
                    ds->Delete();
                }
            ds->EnableControls();
        } else {
            // A record still being inserted is not stored yet, so cancelling it is all the
            // deletion it needs.
            if (ds->State() == dsInsert) {
                ds->Cancel();
                return;
            }
            ds->Delete();
        }
    } catch (const kw::Exception &e) {
        // The exception may have skipped the EnableControls above. The loop undoes each level
        // still open, otherwise the dataset would stay cut off from its controls.
        while (ds->ControlsDisabled())
            ds->EnableControls();
        kwMessageError(e.message());
    }
}

void TkwDBGrid::refreshAll()
{
    viewport()->update();
    FIndicator->viewport()->update();
    if (FFrozen)
        FFrozen->viewport()->update();
}

// ---- mouse -------------------------------------------------------------------------------------

void TkwDBGrid::clickFixedArea(int row)
{
    // Handles a press in the indicator or in a fixed column; row is a model row. With
    // dgMultiSelect a plain press selects only this row, Ctrl toggles it and Shift adds a range.
    // In each case the dataset then goes to the row.
    TDataSet *ds = DataSet();
    if (!ds || !DataLinkActive() || row < 0 || row >= FModel->rowCount())
        return;
    if (FModel->insertModelRow() >= 0) {
        // A click ends the insert (posting a typed record) unless it is on the new row; the
        // rows are the dataset's again then.
        if (FModel->isInsertRow(row)) {
            refreshAll();
            return;
        }
        try {
            if (!moveToGridRow(row))
                return;
        } catch (const kw::Exception &e) {
            kwMessageError(e.message());
            return;
        }
        row = ds->currentRow();
    }
    const Qt::KeyboardModifiers mods = QApplication::keyboardModifiers();
    if (hasOption(dgIndicator)) {
        if (hasOption(dgMultiSelect)) {
            if (mods & Qt::ControlModifier) {
                ToggleRowSelection(row);
            } else if (mods & Qt::ShiftModifier) {
                // The range starts at the dataset's current record: with the record on row 4, a
                // Shift press on row 7 adds rows 4 to 7.
                const int from = std::min(row, ds->currentRow()), to = std::max(row, ds->currentRow());
                for (int r = from; r <= to; ++r)
                    if (!RowSelected(r))
                        ToggleRowSelection(r);
            } else {
                clearSelection_();
                ToggleRowSelection(row);
            }
        }
        // The dataset moves only after the selection is done, because the Shift range needs the
        // record that was current before the press. The open record has to be ended before the
        // position is set.
        ds->CheckBrowseMode();
        ds->setRecNo(row + 1);
    } else {
        ds->MoveBy(row - ds->currentRow());
    }
    refreshAll();
}

// The frozen view shares the selection model, so a press it handled itself would put the current
// cell into a fixed column. Presses, double clicks and menu requests are therefore dealt with here
// and consumed, while its other events go through.
bool TkwDBGrid::eventFilter(QObject *watched, QEvent *event)
{
    if (FFrozen && watched == FFrozen->viewport()) {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
            auto *me = static_cast<QMouseEvent *>(event);
            if (focusPolicy() != Qt::NoFocus)
                setFocus();
            HideCellHint();
            const int row = FFrozen->rowAt(me->position().toPoint().y());
            if (row >= 0)
                clickFixedArea(row);
            if (event->type() == QEvent::MouseButtonDblClick) {
                if (OnDblClick)
                    OnDblClick(this);
                else if (FPopupMenu)
                    ClickDefaultPopup();
            }
            return true;
        }
        if (event->type() == QEvent::ContextMenu) {
            auto *ce = static_cast<QContextMenuEvent *>(event);
            if (FPopupMenu)
                FPopupMenu->popup(ce->globalPos());
            return true;
        }
    }
    return QTableView::eventFilter(watched, event);
}

void TkwDBGrid::mouseReleaseEvent(QMouseEvent *e)
{
    QTableView::mouseReleaseEvent(e);
    if (OnMouseUp) {
        // Qt gives positions within the viewport. The handlers receive them relative to the whole
        // grid, with titles and indicator included.
        const QPoint p = viewport()->mapTo(this, e->position().toPoint());
        OnMouseUp(this, e->button(), e->modifiers(), p.x(), p.y());
    }
}

// OnMouseDown runs before the grid acts on the press, so the handler still finds the record and
// the selection as they were.
void TkwDBGrid::mousePressEvent(QMouseEvent *e)
{
    if (focusPolicy() != Qt::NoFocus)
        setFocus();
    HideCellHint();
    if (OnMouseDown) {
        const QPoint p = viewport()->mapTo(this, e->position().toPoint());
        OnMouseDown(this, e->button(), e->modifiers(), p.x(), p.y());
    }
    const QModelIndex idx = indexAt(e->position().toPoint());
    TDataSet *ds = DataSet();
    if (idx.isValid() && idx.column() < FFixedCols && DataLinkActive()) {
        clickFixedArea(idx.row());
        return;
    }
    // Ctrl toggles the row and a plain left press drops the selection, both before QTableView
    // moves the cursor. A Shift press leaves the selection alone.
    if (idx.isValid() && ds && DataLinkActive() && hasOption(dgMultiSelect) && e->button() == Qt::LeftButton) {
        if (e->modifiers() & Qt::ControlModifier)
            ToggleRowSelection(idx.row());
        else if (!(e->modifiers() & Qt::ShiftModifier) && !FSelected.empty()) {
            clearSelection_();
            refreshAll();
        }
    }
    QTableView::mousePressEvent(e);
}

void TkwDBGrid::mouseDoubleClickEvent(QMouseEvent *e)
{
    QTableView::mouseDoubleClickEvent(e);
    if (OnDblClick)
        OnDblClick(this);
    else if (FPopupMenu)
        ClickDefaultPopup();
}

void TkwDBGrid::wheelEvent(QWheelEvent *e)
{
    QTableView::wheelEvent(e);
    HideCellHint();
    if (FFullRefresh && DataSet() && DataSet()->Active())
        refreshAll();
}

void TkwDBGrid::contextMenuEvent(QContextMenuEvent *e)
{
    if (FPopupMenu) {
        FPopupMenu->popup(e->globalPos());
        e->accept();
    }
}

void TkwDBGrid::leaveEvent(QEvent *e)
{
    QTableView::leaveEvent(e);
    HideCellHint();
}

bool TkwDBGrid::CellHintVisible() const
{
    return FCellHint && FCellHint->isVisible();
}

void TkwDBGrid::HideCellHint()
{
    if (FCellHint && FCellHint->isVisible())
        FCellHint->hide();
    if (FHintTimer)
        FHintTimer->stop();
}

bool TkwDBGrid::CellNeedsHint(int row, int column) const
{
    TDataSet *ds = DataSet();
    if (!ds || column < 0 || column >= FColumns.Count())
        return false;
    const TkwColumn *c = FColumns.Items(column);
    if (!c->Field())
        return false;
    const QString text = FModel->index(row, column).data(Qt::DisplayRole).toString();
    if (text.isEmpty())
        return false;
    // The font the cell is drawn with (a row's handler may make it bold).
    const QFontMetrics fm(CellParams(row, column, false).Font.Font);
    const int w = fm.horizontalAdvance(text);
    const int h = fm.boundingRect(QStringLiteral("Hg")).height();
    const int cellW = columnWidth(column);
    const int cellH = rowHeight(row) > 0 ? rowHeight(row) : FIndicator->defaultSectionSize();
    bool need = w > cellW - 5 || cellH < h;
    if (cellH >= 2 * h) {
        const QRect block = fm.boundingRect(QRect(0, 0, std::max(1, cellW - 5), 100000),
                                            Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
        need = block.height() > cellH - 2 || block.width() > cellW - 2;
    }
    return need;
}

void TkwDBGrid::mouseMoveEvent(QMouseEvent *e)
{
    QTableView::mouseMoveEvent(e);
    if (OnMouseMove) {
        const QPoint p = viewport()->mapTo(this, e->position().toPoint());
        OnMouseMove(this, e->modifiers(), p.x(), p.y());
    }
    if (!FHintCells || !DataSet() || !DataSet()->Active())
        return;
    try {
        const QModelIndex idx = indexAt(e->position().toPoint());
        if (!idx.isValid())
            return;
        // Remembering the last cell visited keeps the hint from being built again at each pixel of
        // movement. It also keeps a hint that the timer has hidden from coming back while the
        // pointer stays in the cell.
        if (idx.row() == gLastHintRow && idx.column() == gLastHintCol)
            return;
        gLastHintRow = idx.row();
        gLastHintCol = idx.column();
        HideCellHint();
        showCellHint(idx.row(), idx.column());
    } catch (...) {
    }
}

void TkwDBGrid::showCellHint(int row, int column)
{
    if (!CellNeedsHint(row, column))
        return;
    const QString text = FModel->index(row, column).data(Qt::DisplayRole).toString();
    FCellHint->setFont(CellParams(row, column, false).Font.Font);
    FCellHint->setText(text);
    // The text may run to twice the column's width, and to at least 500 pixels, before it wraps.
    // The limit has to be set before adjustSize, which works out the label's size from it.
    const int wrap = std::max(2 * columnWidth(column), 500);
    FCellHint->setMaximumWidth(wrap);
    FCellHint->adjustSize();
    const QRect cell = visualRect(FModel->index(row, column));
    FCellHint->move(viewport()->mapToGlobal(cell.topLeft()));
    FCellHint->show();
    // The single-shot timer hides the hint after FHintInterval; HideCellHint also stops it, so an
    // old timer cannot cut a new hint short.
    FHintTimer->start(FHintInterval);
}

// The list and the key set describe the same rows and must be emptied together. Nothing is
// repainted here; that is left to the callers.
void TkwDBGrid::clearSelection_()
{
    FSelected.clear();
    FSelectedKeys.clear();
}
