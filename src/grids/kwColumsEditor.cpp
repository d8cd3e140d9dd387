/*
 * Runs the modal editor for a grid's columns and display options. FillFromSaver copies the grid's
 * columns and the saver's options into the controls, the user edits those copies, and Accept
 * validates them and hands them back to the saver, which then restores the grid. Each table row
 * has a TMyOBJ with its fonts and colours, owned by FObjects and reached through a pointer stored
 * in the row's ID cell. Row dragging changes the visual order alone, so column order is read
 * through VisualRows. A control's enabled state also decides whether Accept saves it.
 */
#include "grids/kwColumsEditor.h"

#include "core/SettingsFolderUnit.h"
#include "core/kwFormSaver.h"
#include "core/kwGraphics.h"
#include "core/kwIniUnit.h"
#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "grids/kwColorDialogUnit.h"
#include "grids/kwFontDialogUnit.h"
#include "grids/kwNewFieldUnit.h"
#include "platform/os/IniFiles.h"
#include "platform/widgets/Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// These two words are the stored state of the tick cells as well as their text: the delegate,
// CellClicked and Accept compare against them, so a change of wording has to go through these
// constants.
const QString kYes = QStringLiteral("Да");
const QString kNo = QStringLiteral("Нет");
const QString kSection = QStringLiteral("ColumnsEditor");
// Item data role in the ID cell under which AppendRow stores the row's TMyOBJ pointer and
// RowObject reads it.
constexpr int kObjRole = Qt::UserRole + 1;

// Accepts surrounding spaces and a sign, so " 12 " gives 12, while "", "12.5" and numbers beyond
// the int range fail. On failure *value is left as it was, so callers set a starting value first.
bool wholeNumber(const QString &text, int *value = nullptr)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (ok && value)
        *value = v;
    return ok;
}

// Tick boxes in columns 4 and 6, font names drawn in their font and colours in 8 and 9.
class EditorCellDelegate : public QStyledItemDelegate
{
public:
    // The form is both the QObject parent, which deletes the delegate, and the source of the row
    // objects and table colour used while painting.
    EditorCellDelegate(TColEditForm *form) : QStyledItemDelegate(form), form_(form) {}

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const int col = index.column();
        if (col == TColEditForm::colVisible || col == TColEditForm::colReadOnly) {
            p->save();
            // The cell is painted completely here and the base class is not called, so a tick cell
            // shows no selection highlight and none of its "Да" or "Нет" text.
            p->fillRect(option.rect, TColorToQColor(form_->TableColor));
            const QRect r = option.rect;
            int side = 12;
            // The box is at most 12 pixels and at most half the cell in either direction. A cell
            // of 80 by 20 gives min(12, 40, 10) = 10, a very low row a correspondingly smaller
            // box.
            side = std::min({side, r.width() / 2, r.height() / 2});
            const QRect box(r.center().x() - side / 2, r.center().y() - side / 2, side, side);
            const QPalette &pal = option.palette;
            // Dark lines on the top and left with light ones on the bottom and right give the box
            // a sunken look.
            p->setPen(pal.color(QPalette::Dark));
            p->drawLine(box.topLeft(), box.topRight());
            p->drawLine(box.topLeft(), box.bottomLeft());
            p->setPen(pal.color(QPalette::Light));
            p->drawLine(box.bottomLeft(), box.bottomRight());
            p->drawLine(box.topRight(), box.bottomRight());
            if (index.data().toString() == kYes) {
                p->setPen(QPen(pal.color(QPalette::Text), 2));
                // The tick is drawn in a rectangle two pixels inside the frame, from the left
                // middle down to the bottom centre and up to the top right corner.
                const QRect in = box.adjusted(2, 2, -2, -2);
                p->drawLine(QPoint(in.left(), in.center().y()), QPoint(in.center().x(), in.bottom()));
                p->drawLine(QPoint(in.center().x(), in.bottom()), QPoint(in.right(), in.top()));
            }
            // The view uses one painter for many cells, so pen and font changes must be undone
            // before returning.
            p->restore();
            return;
        }
        if (col == TColEditForm::colFont || col == TColEditForm::colTitleFont) {
            // Font and colours are taken from the row object and not from the model, so a changed
            // object shows at the next repaint. The index row is the logical row, which is what
            // RowObject expects even after rows were dragged. A row without an object falls
            // through to the standard painting.
            const TMyOBJ *obj = form_->RowObject(index.row());
            if (obj) {
                const bool title = col == TColEditForm::colTitleFont;
                const TLayoutFont &f = title ? obj->TitleFont : obj->Font;
                const TColor back = title ? obj->TitleColor : obj->Color;
                p->save();
                p->fillRect(option.rect, TColorToQColor(back));
                p->setFont(f.toQFont());
                p->setPen(TColorToQColor(f.Color));
                DrawCellText(*p, option.rect, f.Name, taCenter, false, tlCenter);
                p->restore();
                return;
            }
        }
        QStyledItemDelegate::paint(p, option, index);
    }

private:
    TColEditForm *form_;
};

QCheckBox *check(const QString &text, QWidget *parent, const QString &hint = QString())
{
    auto *cb = new QCheckBox(text, parent);
    if (!hint.isEmpty())
        cb->setToolTip(hint);
    return cb;
}

// QSpinBox clamps to this range without a message: with a range of 0 to 100 a stored 150 is shown
// as 100, and Accept would then save 100.
QSpinBox *spin(int min, int max, int step, QWidget *parent)
{
    auto *s = new QSpinBox(parent);
    s->setRange(min, max);
    s->setSingleStep(step);
    return s;
}

}  // namespace

// ---- The saver's entry ---------------------------------------------------------------

void TDBGridSaver::DoEditor()
{
    // Without a grid there is nothing to edit, and the form is not created.
    IGridLayoutTarget *grid = ThisGrid();
    if (!grid)
        return;
    // The form lives on the stack, so its destructor runs when this method returns and stores the
    // editor's column widths.
    TColEditForm form(this, grid->widget());
    // Set once here, after the constructor has filled the form; UpdateDeleteButton touches the
    // other button only, so this state lasts for the whole dialog.
    form.BtnInsert->setEnabled(!CannotAddColumns);
    QCoreApplication::processEvents();
    kw::widgets::execModal(&form);
}

// ---- The form ------------------------------------------------------------------------

TColEditForm::TColEditForm(TDBGridSaver *Saver, QWidget *parent) : QDialog(parent), FSaver(Saver)
{
    setObjectName(QStringLiteral("ColEditForm"));
    setWindowTitle(QStringLiteral("Редактор таблицы"));
    BuildControls();
    FillFromSaver();
    FFormSaver = new TkwFormSaver(this);
}

// The child widgets still exist in this body, since QObject deletes them afterwards, so the table
// can still be asked for its column widths. Once FObjects is cleared the ID cells hold pointers to
// deleted objects, and RowObject must not be used any more.
TColEditForm::~TColEditForm()
{
    WriteColWidths();
    FObjects.clear();
}

// Codes are 0 for left, 2 for centre and 1 for right. Other codes also read as right, so a stored
// 5 is shown as "Правое" and comes back from CaptionToAlignment as 1.
QString TColEditForm::AlignmentCaption(int alignment)
{
    switch (alignment) {
    case 0: return QStringLiteral("Левое");
    case 2: return QStringLiteral("По центру");
    default: return QStringLiteral("Правое");
    }
}

// Inverse of AlignmentCaption for 0, 1 and 2. The cell text is the only place the alignment is
// kept while editing, so the captions in both methods must stay identical.
int TColEditForm::CaptionToAlignment(const QString &caption)
{
    if (caption == QStringLiteral("Левое"))
        return 0;
    if (caption == QStringLiteral("По центру"))
        return 2;
    return 1;
}

// Creates the four pages, then the bottom buttons, and makes the connections last, when the
// widgets they refer to exist. It has to run once, before anything reads a control.
void TColEditForm::BuildControls()
{
    PageControl = new QTabWidget(this);

    // Columns and content.
    auto *pageColumns = new QWidget;
    SGFields = new QTableWidget(0, colCount, pageColumns);
    // The labels are in the order of the column constants; a column added or moved there needs the
    // same change here.
    SGFields->setHorizontalHeaderLabels({QString(), QStringLiteral("Поле"), QStringLiteral("Заголовок"),
                                         QStringLiteral("Ширина"), QStringLiteral("Видимо"),
                                         QStringLiteral("Выравнивание"), QStringLiteral("Только чтение"),
                                         QStringLiteral("Выравн.заг."), QStringLiteral("Данные"),
                                         QStringLiteral("Заголовок")});
    // Dragging a row header is how the user reorders the grid's columns. It moves the header
    // section and leaves the logical row numbers alone, so the cells keep their row index.
    SGFields->verticalHeader()->setSectionsMovable(true);
    SGFields->verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    SGFields->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    SGFields->setSelectionBehavior(QAbstractItemView::SelectItems);
    SGFields->setSelectionMode(QAbstractItemView::SingleSelection);
    // The view does not take ownership of a delegate; the form passed as its parent does.
    SGFields->setItemDelegate(new EditorCellDelegate(this));
    BtnDelete = new QPushButton(QStringLiteral("Удалить"), pageColumns);
    BtnInsert = new QPushButton(QStringLiteral("Вставить"), pageColumns);
    BtnFontUp = new QPushButton(QStringLiteral("A+"), pageColumns);
    BtnFontUp->setToolTip(QStringLiteral("Увеличить шрифт"));
    BtnFontDown = new QPushButton(QStringLiteral("A-"), pageColumns);
    BtnFontDown->setToolTip(QStringLiteral("Уменьшить шрифт"));
    auto *colButtons = new QHBoxLayout;
    colButtons->addWidget(BtnDelete);
    colButtons->addWidget(BtnInsert);
    colButtons->addStretch();
    colButtons->addWidget(BtnFontUp);
    colButtons->addWidget(BtnFontDown);
    auto *colLayout = new QVBoxLayout(pageColumns);
    colLayout->addWidget(SGFields);
    colLayout->addLayout(colButtons);

    // Style.
    auto *pageStyle = new QWidget;
    EditDrawingStyle = new QComboBox(pageStyle);
    // The item index is the saved drawing style: 0 classic, 1 current theme, 2 gradient.
    // EditDrawingStyleChange tests these numbers, so the order must not change.
    EditDrawingStyle->addItems({QStringLiteral("Классический"), QStringLiteral("Текущая тема"),
                                QStringLiteral("Градиент")});
    LabelGradient = new QLabel(QStringLiteral("Градиент фиксированных колонок и заголовков:"), pageStyle);
    LabelGradientHighlight = new QLabel(QStringLiteral("Градиент выделенной ячейки:"), pageStyle);
    ColorBoxGradientStart = new TkwColorBox(pageStyle);
    ColorBoxGradientEnd = new TkwColorBox(pageStyle);
    ColorBoxGradientHighlightStart = new TkwColorBox(pageStyle);
    ColorBoxGradientHighlightEnd = new TkwColorBox(pageStyle);
    LabelClassic = new QLabel(QStringLiteral("Классический стиль:"), pageStyle);
    LabelColorLine = new QLabel(QStringLiteral("Цвет разделит.линии:"), pageStyle);
    ColorBoxLine = new TkwColorBox(pageStyle);
    LabelFixedColor = new QLabel(QStringLiteral("Цвет для колонок и фиксированных ячеек:"), pageStyle);
    ColorBoxFixed = new TkwColorBox(pageStyle);
    ColorBoxFixed->setToolTip(QStringLiteral("Цвет"));
    LabelHighlight = new QLabel(QStringLiteral("Цвет выделенной ячейки:"), pageStyle);
    ColorBoxHighlight = new TkwColorBox(pageStyle);
    ColorBoxHighlightText = new TkwColorBox(pageStyle);
    auto *style = new QGridLayout(pageStyle);
    // The counter advances with the last widget of a line, so the two gradient boxes share a row
    // with their label. It runs from 0 for the style choice to 7 for the highlight text colour,
    // and ends at 8.
    int r = 0;
    style->addWidget(new QLabel(QStringLiteral("Общий вид (стиль таблицы)"), pageStyle), r, 0);
    style->addWidget(EditDrawingStyle, r++, 1, 1, 2);
    style->addWidget(LabelGradient, r, 0);
    style->addWidget(ColorBoxGradientStart, r, 1);
    style->addWidget(ColorBoxGradientEnd, r++, 2);
    style->addWidget(LabelGradientHighlight, r, 0);
    style->addWidget(ColorBoxGradientHighlightStart, r, 1);
    style->addWidget(ColorBoxGradientHighlightEnd, r++, 2);
    style->addWidget(LabelClassic, r++, 0);
    style->addWidget(LabelColorLine, r, 0);
    style->addWidget(ColorBoxLine, r++, 1);
    style->addWidget(LabelFixedColor, r, 0);
    style->addWidget(ColorBoxFixed, r++, 1);
    style->addWidget(LabelHighlight, r, 0);
    style->addWidget(ColorBoxHighlight, r++, 1);
    style->addWidget(new QLabel(QStringLiteral("Цвет шрифта выделенной ячейки (для всех стилей):"), pageStyle), r, 0);
    style->addWidget(ColorBoxHighlightText, r++, 1);
    // The empty row after the last one takes the spare height and keeps the controls together at
    // the top.
    style->setRowStretch(r, 1);

    // Miscellaneous.
    auto *pageMisc = new QWidget;
    auto *misc = new QFormLayout(pageMisc);
    UDFixedCols = spin(0, 100, 1, pageMisc);
    LabelFixedCols = new QLabel(QStringLiteral("- закрепленных слева колонок"), pageMisc);
    misc->addRow(LabelFixedCols, UDFixedCols);
    UDLineWidth = spin(1, 100, 1, pageMisc);
    UDLineWidth->setToolTip(QStringLiteral("Ширина линии в таблице"));
    misc->addRow(new QLabel(QStringLiteral("- ширина линии"), pageMisc), UDLineWidth);
    CBIndicator = check(QStringLiteral("Отобразить индикаторы"), pageMisc, QStringLiteral("Показывать индикатор"));
    CBTitleHotTrack = check(QStringLiteral("Подсвечивать заголовок под курсором мыши"), pageMisc);
    CBTabStop = check(QStringLiteral("Кнопка \"Tab\" не переводит на другие объекты"), pageMisc,
                      QStringLiteral("Выход при табуляции"));
    CBAlwaysShowEditor = check(QStringLiteral("Всегда отображать редактор ячейки"), pageMisc,
                               QStringLiteral("Всегда показывать редактируемую ячейку"));
    CBTitles = check(QStringLiteral("Отобразить заголовки колонок"), pageMisc, QStringLiteral("Показывать заголовок"));
    for (QCheckBox *cb : {CBIndicator, CBTitleHotTrack, CBTabStop, CBAlwaysShowEditor, CBTitles})
        misc->addRow(cb);
    ColorBoxContent = new TkwColorBox(pageMisc);
    ColorBoxContent->setToolTip(QStringLiteral("Цвет"));
    misc->addRow(new QLabel(QStringLiteral("Цвет содержимого ячеек:"), pageMisc), ColorBoxContent);
    BtnFont = new QPushButton(QStringLiteral("Шрифт"), pageMisc);
    misc->addRow(new QLabel(QStringLiteral("Основной шрифт для содержимого:"), pageMisc), BtnFont);
    BtnTitleFont = new QPushButton(QStringLiteral("Шрифт"), pageMisc);
    misc->addRow(new QLabel(QStringLiteral("Основной шрифт для заголовков:"), pageMisc), BtnTitleFont);
    CBReadOnly = check(QStringLiteral("Запрещено редактирование данных в таблице"), pageMisc);
    misc->addRow(CBReadOnly);
    UDTitleMinHeight = spin(1, 1000, 5, pageMisc);
    UDTitleMinHeight->setSuffix(QStringLiteral("%"));
    misc->addRow(new QLabel(QStringLiteral("Миним. высота заголовка"), pageMisc), UDTitleMinHeight);
    UDMaxColumnWidth = spin(1, 10000, 5, pageMisc);
    misc->addRow(new QLabel(QStringLiteral("Максимальная ширина ячейки"), pageMisc), UDMaxColumnWidth);
    UDCellRows = spin(1, 1000, 5, pageMisc);
    UDCellRows->setSuffix(QStringLiteral("%"));
    misc->addRow(new QLabel(QStringLiteral("Высота ячейки"), pageMisc), UDCellRows);
    CBEnter2Tab = check(QStringLiteral("ENTER как TAB"), pageMisc, QStringLiteral("ENTER как TAB"));
    misc->addRow(CBEnter2Tab);
    // Shared by the cell and title boxes. The index is what gets saved, 0 for top, 1 for middle
    // and 2 for bottom, so the order is part of the stored value.
    const QStringList layouts = {QStringLiteral("По верхнему краю"), QStringLiteral("Середина ячейки"),
                                 QStringLiteral("По нижнему краю")};
    CmbCellLayout = new QComboBox(pageMisc);
    CmbCellLayout->addItems(layouts);
    CmbCellLayout->setToolTip(QStringLiteral("Выравнивание ячеек"));
    auto *lCell = new QLabel(QStringLiteral("Выравнивание ячеек"), pageMisc);
    lCell->setToolTip(QStringLiteral("Выравнивание ячеек"));
    misc->addRow(lCell, CmbCellLayout);
    CmbTitleLayout = new QComboBox(pageMisc);
    CmbTitleLayout->addItems(layouts);
    CmbTitleLayout->setToolTip(QStringLiteral("Выравнивание ячеек"));
    auto *lTitle = new QLabel(QStringLiteral("Выравнивание заголовков"), pageMisc);
    lTitle->setToolTip(QStringLiteral("Выравнивание ячеек"));
    misc->addRow(lTitle, CmbTitleLayout);
    CBCellHint = check(QStringLiteral("Всплывающая подсказка (когда текст не помещается в ячейке)"), pageMisc,
                       QStringLiteral("Подсказка для ячеек, в которых не помещается их содержимое"));
    misc->addRow(CBCellHint);
    // A plain text field, so it can hold anything the user types; Accept checks it with
    // wholeNumber before using it.
    EditHintInterval = new QLineEdit(pageMisc);
    misc->addRow(new QLabel(QStringLiteral("- интервал для отображения (сек)"), pageMisc), EditHintInterval);
    CBColLines = check(QStringLiteral("Отображать вертикальные линии"), pageMisc,
                       QStringLiteral("Прорисовывать вертикальные простые линии"));
    CBRowLines = check(QStringLiteral("Отображать горизонтальные линии"), pageMisc,
                       QStringLiteral("Прорисовывать горизонтальные простые линии"));
    CBRowSizing = check(QStringLiteral("Разрешено менять высоту ячеек в таблице"), pageMisc,
                        QStringLiteral("Изменение высоты ячейки"));
    CBColSizing = check(QStringLiteral("Разрешено менять ширину колонок"), pageMisc,
                        QStringLiteral("Изменение ширины ячейки"));
    CBColMoving = check(QStringLiteral("Разрeшено менять местами колонки"), pageMisc,
                        QStringLiteral("Перемещение колонок"));
    CBAutoSize = check(QStringLiteral("Автоматическая ширина колонок (на весь экран)"), pageMisc,
                       QStringLiteral("Автоматические размеры колонок"));
    for (QCheckBox *cb : {CBColLines, CBRowLines, CBRowSizing, CBColSizing, CBColMoving, CBAutoSize})
        misc->addRow(cb);

    // Row selection.
    auto *pageSelect = new QWidget;
    auto *sel = new QFormLayout(pageSelect);
    // Zero is allowed here, unlike the line width or the heights, whose ranges start at 1.
    UDStrippedRows = spin(0, 1000, 1, pageSelect);
    ColorBoxStripped = new TkwColorBox(pageSelect);
    auto *stripRow = new QHBoxLayout;
    stripRow->addWidget(UDStrippedRows);
    stripRow->addWidget(ColorBoxStripped);
    sel->addRow(new QLabel(QStringLiteral("Чересстрочное выделение строк:"), pageSelect), stripRow);
    CBSelectRows = check(QStringLiteral("Выделять строку целиком (стандартное выделение)"), pageSelect,
                         QStringLiteral("Выделять строку целиком"));
    sel->addRow(CBSelectRows);
    ColorBoxFullRow = new TkwColorBox(pageSelect);
    sel->addRow(new QLabel(QStringLiteral("Выделять текущую строку цветом (альтернативное выделение):"), pageSelect),
                ColorBoxFullRow);
    CBAlwaysShowSelection = check(QStringLiteral("Всегда отображать выделение (даже когда окно не активно)"),
                                  pageSelect, QStringLiteral("Всегда показывать выделенную ячейку"));
    CBMultiSelect = check(QStringLiteral("Выделение нескольких строк (автоматическое)"), pageSelect,
                          QStringLiteral("Выделение нескольких линий"));
    sel->addRow(CBAlwaysShowSelection);
    sel->addRow(CBMultiSelect);

    PageControl->addTab(pageColumns, QStringLiteral("Колонки и содержимое"));
    PageControl->addTab(pageStyle, QStringLiteral("Опции стиля таблицы"));
    PageControl->addTab(pageMisc, QStringLiteral("Опции - разное"));
    PageControl->addTab(pageSelect, QStringLiteral("Опции выделения строк"));

    BtnOk = new QPushButton(QStringLiteral("Принять"), this);
    BtnOk->setDefault(true);
    BtnDefault = new QPushButton(QStringLiteral("По умолчанию"), this);
    BtnCancel = new QPushButton(QStringLiteral("Отменить"), this);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(BtnOk);
    bottom->addWidget(BtnDefault);
    bottom->addWidget(BtnCancel);
    auto *main = new QVBoxLayout(this);
    main->addWidget(PageControl);
    main->addLayout(bottom);
    resize(760, 480);

    // Goes to the form's own Accept and not to QDialog::accept, so a mistyped number can keep the
    // window open.
    connect(BtnOk, &QPushButton::clicked, this, [this] { Accept(); });
    connect(BtnDefault, &QPushButton::clicked, this, &TColEditForm::SetDefault);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(BtnInsert, &QPushButton::clicked, this, &TColEditForm::InsertColumn);
    connect(BtnDelete, &QPushButton::clicked, this, &TColEditForm::DeleteColumn);
    connect(BtnFontUp, &QPushButton::clicked, this, &TColEditForm::FontUp);
    connect(BtnFontDown, &QPushButton::clicked, this, &TColEditForm::FontDown);
    connect(SGFields, &QTableWidget::cellClicked, this, &TColEditForm::CellClicked);
    // The lambda drops the four cell arguments. The delete button depends on the current row, so
    // it is checked again at each move of the current cell.
    connect(SGFields, &QTableWidget::currentCellChanged, this, [this] { UpdateDeleteButton(); });
    // This only warns at the moment of typing; the wrong text stays in the cell and Accept refuses
    // it later. Changes in other columns, such as a toggled tick, pass without a test.
    connect(SGFields, &QTableWidget::itemChanged, this, [](QTableWidgetItem *item) {
        if (item->column() == colWidth && !wholeNumber(item->text()))
            CreateHintE(QStringLiteral("Что это за число?"));
    });
    connect(EditDrawingStyle, &QComboBox::currentIndexChanged, this, &TColEditForm::EditDrawingStyleChange);
    // The gradient colours appear in the table header preview, so a new choice has to rebuild it.
    // The fixed colour reaches the same method through ChangeFixedColor.
    for (TkwColorBox *box : {ColorBoxGradientStart, ColorBoxGradientEnd, ColorBoxGradientHighlightStart,
                             ColorBoxGradientHighlightEnd})
        connect(box, &TkwColorBox::colorChanged, this, &TColEditForm::EditDrawingStyleChange);
    connect(ColorBoxContent, &TkwColorBox::colorChanged, this, &TColEditForm::ChangeContentColor);
    connect(ColorBoxFixed, &TkwColorBox::colorChanged, this, &TColEditForm::ChangeFixedColor);
    // A confirmed font becomes the table font and the default for new or reset rows. Rows that
    // exist already keep the font in their own objects.
    connect(BtnFont, &QPushButton::clicked, this, [this] {
        if (EditLayoutFont(TableFont, this)) {
            BtnFont->setText(TableFont.Name);
            SGFields->setFont(TableFont.toQFont());
            UpdateRowHeight();
        }
    });
    // The title font has no preview in the table, so the button caption is all that changes here.
    // The value is used for new rows, for resets and by Accept.
    connect(BtnTitleFont, &QPushButton::clicked, this, [this] {
        if (EditLayoutFont(TitleButtonFont, this))
            BtnTitleFont->setText(TitleButtonFont.Name);
    });
}

// The order matters: the table-wide colours and fonts are read first, then the rows, the options
// and the colour boxes, and the saved column widths last so that they replace the widths set here.
void TColEditForm::FillFromSaver()
{
    IGridLayoutTarget *grid = FSaver ? FSaver->ThisGrid() : nullptr;
    if (!grid)
        return;
    // Lasts to the end of the method, so filling the table sets off neither the width check nor
    // currentCellChanged.
    const QSignalBlocker blockTable(SGFields);

    // The table's colours and fonts come from the grid.
    TableColor = grid->setting(TGridSetting::Color).toInt();
    TableFixedColor = grid->setting(TGridSetting::FixedColor).toInt();
    TableFont = grid->gridFont(false);
    TitleButtonFont = grid->gridFont(true);
    SGFields->setFont(TableFont.toQFont());
    {
        QPalette pal = SGFields->palette();
        pal.setColor(QPalette::Base, TColorToQColor(TableColor));
        pal.setColor(QPalette::Button, TColorToQColor(TableFixedColor));
        SGFields->setPalette(pal);
    }
    BtnFont->setText(TableFont.Name);
    BtnTitleFont->setText(TitleButtonFont.Name);

    // Rows are added in the grid's present column order, so at the start logical and visual order
    // agree.
    for (int i = 0; i < grid->columnCount(); ++i) {
        TLayoutColumn c = grid->column(i);
        // A negative width is shown, and later saved, as 0.
        if (c.Width < 0)
            c.Width = 0;
        TMyOBJ obj{c.Font, c.TitleFont, c.Color, c.TitleColor};
        AppendRow(QString::number(c.ID), c, obj);
    }

    // Options.
    const int fixedCols = FSaver->FixedCols();
    UDFixedCols->setEnabled(fixedCols >= 0);
    LabelFixedCols->setEnabled(fixedCols >= 0);
    UDFixedCols->setValue(fixedCols >= 0 ? fixedCols : 0);
    UDLineWidth->setValue(FSaver->GridLineWidth());
    CBIndicator->setChecked(FSaver->Indicator());
    CBTitleHotTrack->setChecked(FSaver->TitleHotTrack());
    CBTabStop->setChecked(FSaver->TabStop());
    CBAlwaysShowEditor->setChecked(FSaver->AlwaysShowEditor());
    CBAlwaysShowSelection->setChecked(FSaver->AlwaysShowSelection());
    CBMultiSelect->setChecked(FSaver->MultiSelect());
    CBTitles->setChecked(FSaver->CheckTitle());
    CBSelectRows->setChecked(FSaver->SelectRows());
    CBReadOnly->setChecked(FSaver->ReadOnly());
    // When the saver is read-only by default the box is disabled, which also keeps Accept from
    // changing the setting.
    CBReadOnly->setEnabled(!FSaver->DefaultReadOnly());
    UDTitleMinHeight->setValue(FSaver->TitleMinHeight());
    UDMaxColumnWidth->setValue(FSaver->MaxColumnWidth());
    UDCellRows->setValue(FSaver->CELLROWS());
    CBEnter2Tab->setChecked(FSaver->Enter2Tab());
    CBCellHint->setChecked(FSaver->CellHint());
    // The saver holds milliseconds and the field whole seconds: 3000 shows as 3 and Accept
    // multiplies by 1000 again. The division drops fractions, so 2500 shows as 2.
    EditHintInterval->setText(QString::number(FSaver->HintInterval() / 1000));
    CBColLines->setChecked(FSaver->ColLines());
    CBRowLines->setChecked(FSaver->RowLines());
    CBRowSizing->setChecked(FSaver->RowSizing());
    CBColSizing->setChecked(FSaver->ColSizing());
    CBColMoving->setChecked(FSaver->ColMoving());
    CBAutoSize->setChecked(FSaver->AutoSizeColumns());
    UDStrippedRows->setValue(FSaver->StrippedRows());

    // Colour boxes: the colour each default entry stands for, then the present value.
    struct Box
    {
        TkwColorBox *box;
        TColor defaultColor;
        TColor value;
    };
    const Box boxes[] = {
        {ColorBoxContent, grid->defaultColor(), FSaver->Color()},
        {ColorBoxFixed, clBtnFace, FSaver->FixedColor()},
        {ColorBoxGradientStart, clWhite, FSaver->GradientStartColor()},
        {ColorBoxGradientEnd, grid->defaultGradientColor(TGridSetting::GradientEndColor), FSaver->GradientEndColor()},
        {ColorBoxGradientHighlightStart, grid->defaultGradientColor(TGridSetting::GradientHighlightStartColor),
         FSaver->GradientHighlightStartColor()},
        {ColorBoxGradientHighlightEnd, grid->defaultGradientColor(TGridSetting::GradientHighlightEndColor),
         FSaver->GradientHighlightEndColor()},
        {ColorBoxStripped, TColor(16054260), FSaver->StrippedColor()},
        {ColorBoxLine, clBtnFace, FSaver->ColorLine()},
        {ColorBoxHighlight, clBtnFace, FSaver->HighlightColor()},
        {ColorBoxHighlightText, clNone, FSaver->HighlightTextColor()},
        {ColorBoxFullRow, clNone, FSaver->FullRowSelectionColor()},
    };
    for (const Box &b : boxes) {
        // Without this, selecting the present value would emit colorChanged and run
        // ChangeContentColor or ChangeFixedColor, which recolour the rows just loaded.
        const QSignalBlocker block(b.box);
        b.box->SetDefaultColorColor(b.defaultColor);
        b.box->SetSelected(b.value);
    }
    {
        const QSignalBlocker block(EditDrawingStyle);
        // A stored style outside 0 to 2 would match no entry; clamping turns -1 into 0 and 7 into
        // 2.
        EditDrawingStyle->setCurrentIndex(std::clamp(FSaver->DrawingStyle(), 0, 2));
    }
    // Called by hand because the signals were blocked; it sets the enabled states and the header
    // preview for the loaded style and colours.
    EditDrawingStyleChange();
    CmbCellLayout->setCurrentIndex(std::clamp(FSaver->CellLayout(), 0, 2));
    CmbTitleLayout->setCurrentIndex(std::clamp(FSaver->TitleLayout(), 0, 2));

    UpdateRowHeight();
    // Room for three digits and a small margin.
    SGFields->setColumnWidth(colID, QFontMetrics(SGFields->font()).horizontalAdvance(QStringLiteral("000")) + 4);
    if (SGFields->rowCount() > 0)
        SGFields->setCurrentCell(0, colField);
    // Needed although a cell was just made current, because the table's signals are still blocked
    // and the connected handler did not run.
    UpdateDeleteButton();
    PageControl->setCurrentIndex(0);
    ReadColWidths();
}

// Adds a logical row at the end and returns its index. The object is copied into FObjects, so the
// caller's may be a local variable. Field, caption and width can be typed into; the remaining
// cells are read-only items that change through CellClicked.
int TColEditForm::AppendRow(const QString &id, const TLayoutColumn &c, const TMyOBJ &obj)
{
    // Blockers nest: when FillFromSaver has already blocked the table, leaving this method
    // restores that blocked state and does not switch signals on.
    const QSignalBlocker block(SGFields);
    const int row = SGFields->rowCount();
    SGFields->insertRow(row);
    auto item = [](const QString &text, bool editable) {
        auto *it = new QTableWidgetItem(text);
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (editable)
            f |= Qt::ItemIsEditable;
        it->setFlags(f);
        return it;
    };
    // Held through unique_ptr so the object keeps its address when FObjects grows, as the raw
    // pointer stored in the ID cell requires.
    FObjects.push_back(std::make_unique<TMyOBJ>(obj));
    QTableWidgetItem *idItem = item(id, false);
    idItem->setData(kObjRole, QVariant::fromValue<void *>(FObjects.back().get()));
    SGFields->setItem(row, colID, idItem);
    SGFields->setItem(row, colField, item(c.FieldName.trimmed(), true));
    SGFields->setItem(row, colCaption, item(c.Caption.trimmed(), true));
    SGFields->setItem(row, colWidth, item(QString::number(c.Width), true));
    SGFields->setItem(row, colVisible, item(c.Visible ? kYes : kNo, false));
    SGFields->setItem(row, colAlign, item(AlignmentCaption(c.Alignment), false));
    SGFields->setItem(row, colReadOnly, item(c.ReadOnly ? kYes : kNo, false));
    SGFields->setItem(row, colTitleAlign, item(AlignmentCaption(c.TitleAlignment), false));
    SGFields->setItem(row, colFont, item(QString(), false));
    SGFields->setItem(row, colTitleFont, item(QString(), false));
    // Must follow the setItem calls above, because it writes into the two font items without
    // testing that they exist.
    RefreshFontCells(row);
    return row;
}

// Takes a logical row and returns null if it has no ID cell. The pointer is owned by FObjects and
// is good until the row is deleted or the form closes. It has to be read as void *, the type
// AppendRow stored.
TMyOBJ *TColEditForm::RowObject(int row) const
{
    const QTableWidgetItem *it = SGFields->item(row, colID);
    return it ? static_cast<TMyOBJ *>(it->data(kObjRole).value<void *>()) : nullptr;
}

// Lists the logical rows from top to bottom as the user sees them. With three rows and the last
// one dragged to the top the result is 2, 0, 1.
QList<int> TColEditForm::VisualRows() const
{
    QList<int> rows;
    for (int v = 0; v < SGFields->rowCount(); ++v)
        rows.append(SGFields->verticalHeader()->logicalIndex(v));
    return rows;
}

void TColEditForm::RefreshFontCells(int row)
{
    const TMyOBJ *obj = RowObject(row);
    if (!obj)
        return;
    // Only the texts are brought up to date with the row object; this is not a user edit, so
    // itemChanged stays silent.
    const QSignalBlocker block(SGFields);
    SGFields->item(row, colFont)->setText(obj->Font.Name);
    SGFields->item(row, colTitleFont)->setText(obj->TitleFont.Name);
}

void TColEditForm::UpdateRowHeight()
{
    // The height follows the table font alone, so a font line of 16 pixels gives rows of 20.
    // Larger fonts in single rows or titles do not count.
    const int h = QFontMetrics(TableFont.toQFont()).height() + 4;
    SGFields->verticalHeader()->setDefaultSectionSize(h);
    // The default size serves rows added later; the loop also resets rows the user resized by
    // hand.
    for (int r = 0; r < SGFields->rowCount(); ++r)
        SGFields->setRowHeight(r, h);
}

// Handles the cells that are not typed into. Ticks flip at once, alignment and font cells open a
// menu at the mouse, and a click elsewhere does nothing here. The changes stay in the form until
// Accept.
void TColEditForm::CellClicked(int row, int col)
{
    if (row < 0 || row >= SGFields->rowCount())
        return;
    switch (col) {
    case colVisible:
    case colReadOnly: {
        QTableWidgetItem *it = SGFields->item(row, col);
        // Anything other than "Да" counts as off and turns on.
        it->setText(it->text() == kYes ? kNo : kYes);
        break;
    }
    case colAlign:
    case colTitleAlign: {
        QMenu menu(this);
        QAction *left = menu.addAction(QStringLiteral("По левому краю"));
        QAction *centre = menu.addAction(QStringLiteral("По центру"));
        QAction *right = menu.addAction(QStringLiteral("По правому краю"));
        QAction *chosen = menu.exec(QCursor::pos());
        // A menu closed without a choice returns null and leaves the cell alone. Otherwise the
        // action is turned into the alignment code, 0, 2 or 1, and the cell gets the short caption
        // and not the menu text, because CaptionToAlignment knows only the former.
        if (chosen)
            SetAlignmentCell(row, col, chosen == left ? 0 : chosen == centre ? 2 : 1);
        (void)right;
        break;
    }
    case colFont:
    case colTitleFont: {
        QMenu menu(this);
        QAction *font = menu.addAction(QStringLiteral("Шрифт"));
        QAction *color = menu.addAction(QStringLiteral("Цвет фона"));
        QAction *reset = menu.addAction(QStringLiteral("По-умолчанию"));
        QAction *chosen = menu.exec(QCursor::pos());
        // Passes 0 for the font, 1 for the background and 2 for the reset, the numbers
        // FontMenuAction switches on.
        if (chosen)
            FontMenuAction(row, col, chosen == font ? 0 : chosen == color ? 1 : 2);
        (void)reset;
        break;
    }
    default:
        break;
    }
}

void TColEditForm::SetAlignmentCell(int row, int col, int alignment)
{
    SGFields->item(row, col)->setText(AlignmentCaption(alignment));
}

void TColEditForm::FontMenuAction(int row, int col, int action)
{
    TMyOBJ *obj = RowObject(row);
    if (!obj)
        return;
    const bool title = col == colTitleFont;
    // References into the row object, so the font and colour dialogs work directly on the row's
    // data. ExecuteColorDialog leaves the colour as it was when cancelled.
    TLayoutFont &font = title ? obj->TitleFont : obj->Font;
    TColor &color = title ? obj->TitleColor : obj->Color;
    switch (action) {
    case 0:
        EditLayoutFont(font, this);
        break;
    case 1:
        ExecuteColorDialog(color, this);
        break;
    default:
        // A reset copies the table's current values, including font and colour changes made in
        // this dialog but not yet accepted. Title cells take the fixed colour and title font, data
        // cells the content colour and table font.
        if (title) {
            color = GetColorBoxColor(*ColorBoxFixed, true);
            font = TitleButtonFont;
        } else {
            color = GetColorBoxColor(*ColorBoxContent, true);
            font = TableFont;
        }
        break;
    }
    RefreshFontCells(row);
    // A new background changes no cell text, so the repaint has to be requested.
    SGFields->viewport()->update();
}

// Rows whose colour equals the old table colour follow the new one, others keep theirs. With a
// white table and rows in white and red, choosing silver gives silver and red. A row set to white
// on purpose cannot be told apart and follows too.
void TColEditForm::ChangeContentColor()
{
    const TColor newColor = GetColorBoxColor(*ColorBoxContent, true);
    for (int r = 0; r < SGFields->rowCount(); ++r)
        if (TMyOBJ *obj = RowObject(r); obj && obj->Color == TableColor)
            obj->Color = newColor;
    // Must come after the loop, which still needs the old colour for its comparison.
    TableColor = newColor;
    QPalette pal = SGFields->palette();
    pal.setColor(QPalette::Base, TColorToQColor(TableColor));
    SGFields->setPalette(pal);
    SGFields->viewport()->update();
}

// Does for titles what ChangeContentColor does for cells: titles still in the old fixed colour
// follow, individually coloured ones stay.
void TColEditForm::ChangeFixedColor()
{
    const TColor newColor = GetColorBoxColor(*ColorBoxFixed, true);
    for (int r = 0; r < SGFields->rowCount(); ++r)
        if (TMyOBJ *obj = RowObject(r); obj && obj->TitleColor == TableFixedColor)
            obj->TitleColor = newColor;
    TableFixedColor = newColor;
    // In the classic style the header preview is painted with the fixed colour, so it has to be
    // rebuilt.
    EditDrawingStyleChange();
    SGFields->viewport()->update();
}

// Raises the table font, the title font and both fonts of each row by one, so differences in size
// between rows are kept. The row heights are then recalculated from the new table font.
void TColEditForm::FontUp()
{
    TableFont.Size += 1;
    TitleButtonFont.Size += 1;
    for (int r = 0; r < SGFields->rowCount(); ++r)
        if (TMyOBJ *obj = RowObject(r)) {
            obj->Font.Size += 1;
            obj->TitleFont.Size += 1;
        }
    SGFields->setFont(TableFont.toQFont());
    UpdateRowHeight();
}

void TColEditForm::FontDown()
{
    // The two table-wide sizes stop at 1.
    if (TableFont.Size > 1)
        TableFont.Size -= 1;
    if (TitleButtonFont.Size > 1)
        TitleButtonFont.Size -= 1;
    for (int r = 0; r < SGFields->rowCount(); ++r)
        if (TMyOBJ *obj = RowObject(r)) {
            obj->Font.Size -= 1;
            obj->TitleFont.Size -= 1;
        }
    SGFields->setFont(TableFont.toQFont());
    UpdateRowHeight();
}

// Enables the controls that belong to the chosen style and previews it in the header. Gradient
// opens the first group, classic the second, and the theme style disables both. This also affects
// saving: with the gradient style the line and fixed colour boxes are disabled, so Accept leaves
// those stored settings alone. The highlight text colour is in neither group and stays available.
void TColEditForm::EditDrawingStyleChange()
{
    const int style = EditDrawingStyle->currentIndex();
    const bool gradient = style == 2;
    const bool classic = style == 0;
    for (QWidget *w : std::initializer_list<QWidget *>{LabelGradient, LabelGradientHighlight, ColorBoxGradientStart,
                                                       ColorBoxGradientEnd, ColorBoxGradientHighlightStart,
                                                       ColorBoxGradientHighlightEnd})
        w->setEnabled(gradient);
    for (QWidget *w : std::initializer_list<QWidget *>{LabelClassic, LabelColorLine, ColorBoxLine, LabelFixedColor,
                                                       ColorBoxFixed, LabelHighlight, ColorBoxHighlight})
        w->setEnabled(classic);
    // The table's titles preview the chosen style.
    QString sheet;
    if (gradient) {
        // The gradient runs from top to bottom. Both colours are inserted in one arg call as
        // #rrggbb names, the form a style sheet accepts.
        sheet = QStringLiteral("QHeaderView::section { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
                               "stop:0 %1, stop:1 %2); }")
                    .arg(TColorToQColor(GetColorBoxColor(*ColorBoxGradientStart, true)).name(),
                         TColorToQColor(GetColorBoxColor(*ColorBoxGradientEnd, true)).name());
    } else if (classic) {
        sheet = QStringLiteral("QHeaderView::section { background: %1; }")
                    .arg(TColorToQColor(GetColorBoxColor(*ColorBoxFixed, true)).name());
    }
    // For the theme style the sheet is empty, which removes an earlier preview and gives the
    // header back its normal look.
    SGFields->horizontalHeader()->setStyleSheet(sheet);
}

// A row counts as inserted if it was added in this dialog, marked by the ID "-1", or if the saver
// lists its ID as inserted. The marker is tested first, so new rows are recognised without asking
// the saver.
bool TColEditForm::IsInsertedRow(int row) const
{
    const QTableWidgetItem *it = SGFields->item(row, colID);
    if (!it)
        return false;
    if (it->text() == QLatin1String("-1"))
        return true;
    int id = 0;
    return FSaver && wholeNumber(it->text(), &id) && FSaver->IsInserted(id);
}

void TColEditForm::UpdateDeleteButton()
{
    const int row = SGFields->currentRow();
    // Columns that belong to the grid itself cannot be deleted here; for them the button stays
    // off. The current row is -1 when no cell is current.
    BtnDelete->setEnabled(row >= 0 && IsInsertedRow(row));
}

void TColEditForm::InsertColumn()
{
    IGridLayoutTarget *grid = FSaver ? FSaver->ThisGrid() : nullptr;
    TNewFieldForm form(this);
    if (grid)
        form.CmbFields->addItems(grid->fieldNames());
    // Starts with no field chosen, so confirming without a choice gives an empty name and ends the
    // method below.
    form.CmbFields->setCurrentIndex(-1);
    if (kw::widgets::execModal(&form) != QDialog::Accepted)
        return;
    const QString field = form.CmbFields->currentText();
    if (field.isEmpty())
        return;
    // Starting values for the new row; the caption repeats the field name until the user changes
    // it.
    TLayoutColumn c;
    c.FieldName = field;
    c.Caption = field;
    c.Width = 50;
    c.Visible = true;
    c.Alignment = 0;
    c.ReadOnly = false;
    c.TitleAlignment = 0;
    TMyOBJ obj{TableFont, TitleButtonFont, GetColorBoxColor(*ColorBoxContent, true),
               GetColorBoxColor(*ColorBoxFixed, true)};
    // The ID "-1" marks the row as new for IsInsertedRow and Accept. The grid itself is not
    // touched until Accept.
    const int row = AppendRow(QStringLiteral("-1"), c, obj);
    // Gives the new row the same height as the others.
    UpdateRowHeight();
    SGFields->setCurrentCell(row, colField);
    UpdateDeleteButton();
}

void TColEditForm::DeleteColumn()
{
    const int row = SGFields->currentRow();
    // The same conditions that enable the button are tested again, so a direct call cannot remove
    // one of the grid's own columns.
    if (row < 0 || SGFields->rowCount() < 1 || !IsInsertedRow(row))
        return;
    // Read before the row goes, because the pointer is stored in one of its cells. The object is
    // freed after the row, so no visible cell refers to a deleted object.
    TMyOBJ *obj = RowObject(row);
    SGFields->removeRow(row);
    for (auto it = FObjects.begin(); it != FObjects.end(); ++it)
        if (it->get() == obj) {
            FObjects.erase(it);
            break;
        }
    UpdateDeleteButton();
}

// Works in two stages: checks first, then the transfer to the saver. The result is true only when
// the settings were handed over and the dialog was accepted. A wrong number returns false with the
// window open, and a missing grid closes it as a rejection.
bool TColEditForm::Accept()
{
    IGridLayoutTarget *grid = FSaver ? FSaver->ThisGrid() : nullptr;
    if (!grid) {
        reject();
        return false;
    }
    // Every typed number is checked before anything is applied.
    const QList<int> rows = VisualRows();
    for (int r : rows) {
        if (!wholeNumber(SGFields->item(r, colWidth)->text())) {
            // The page is brought to the front and the cell made current, so the user sees which
            // value the hint is about.
            PageControl->setCurrentIndex(0);
            SGFields->setCurrentCell(r, colWidth);
            CreateHintE(QStringLiteral("Что это за число?"));
            return false;
        }
    }
    int hintSeconds = 0;
    if (!wholeNumber(EditHintInterval->text(), &hintSeconds)) {
        // The field's parent is the page it was created on, so this finds the right tab without a
        // fixed page number.
        PageControl->setCurrentWidget(EditHintInterval->parentWidget());
        EditHintInterval->setFocus();
        CreateHintE(QStringLiteral("Что это за число?"));
        return false;
    }

    TDBGridSaver &s = *FSaver;
    // Disabled controls are skipped, so settings that do not apply keep their stored value.
    // Enabled and not visible is the right test, because controls on the tabs in the background
    // are hidden but still count.
    auto on = [](QWidget *w) { return w->isEnabled(); };
    if (on(UDFixedCols)) s.SetFixedCols(UDFixedCols->value());
    if (on(UDLineWidth)) s.SetGridLineWidth(UDLineWidth->value());
    if (on(CBIndicator)) s.SetIndicator(CBIndicator->isChecked());
    if (on(CBTitleHotTrack)) s.SetTitleHotTrack(CBTitleHotTrack->isChecked());
    if (on(CBTabStop)) s.SetTabStop(CBTabStop->isChecked());
    if (on(CBAlwaysShowEditor)) s.SetAlwaysShowEditor(CBAlwaysShowEditor->isChecked());
    if (on(CBAlwaysShowSelection)) s.SetAlwaysShowSelection(CBAlwaysShowSelection->isChecked());
    if (on(CBMultiSelect)) s.SetMultiSelect(CBMultiSelect->isChecked());
    if (on(CBTitles)) s.SetCheckTitle(CBTitles->isChecked());
    if (on(CBSelectRows)) s.SetSelectRows(CBSelectRows->isChecked());

    if (on(ColorBoxFixed)) s.SetFixedColor(GetColorBoxColor(*ColorBoxFixed, true));
    if (on(ColorBoxContent)) s.SetColor(GetColorBoxColor(*ColorBoxContent, true));
    if (on(BtnFont)) s.SetFont(TableFont);
    if (on(BtnTitleFont)) s.SetTitleFont(TitleButtonFont);

    if (on(UDStrippedRows)) s.SetStrippedRows(UDStrippedRows->value());
    if (on(EditDrawingStyle)) s.SetDrawingStyle(EditDrawingStyle->currentIndex());
    if (on(ColorBoxGradientStart)) s.SetGradientStartColor(GetColorBoxColor(*ColorBoxGradientStart, true));
    if (on(ColorBoxGradientHighlightStart))
        s.SetGradientHighlightStartColor(GetColorBoxColor(*ColorBoxGradientHighlightStart, true));
    if (on(ColorBoxGradientEnd)) s.SetGradientEndColor(GetColorBoxColor(*ColorBoxGradientEnd, true));
    if (on(ColorBoxGradientHighlightEnd))
        s.SetGradientHighlightEndColor(GetColorBoxColor(*ColorBoxGradientHighlightEnd, true));
    if (on(ColorBoxStripped)) s.SetStrippedColor(GetColorBoxColor(*ColorBoxStripped, false));
    // Takes the entry as selected, so the none and default values reach the saver unchanged and
    // are not passed through GetColorBoxColor.
    if (on(ColorBoxFullRow)) s.SetFullRowSelectionColor(ColorBoxFullRow->Selected());
    if (on(ColorBoxLine)) s.SetColorLine(GetColorBoxColor(*ColorBoxLine, true));
    if (on(ColorBoxHighlight)) s.SetHighlightColor(GetColorBoxColor(*ColorBoxHighlight, true));
    if (on(ColorBoxHighlightText)) s.SetHighlightTextColor(GetColorBoxColor(*ColorBoxHighlightText, true));

    if (on(UDTitleMinHeight)) s.SetTitleMinHeight(UDTitleMinHeight->value());
    if (on(UDMaxColumnWidth)) s.SetMaxColumnWidth(UDMaxColumnWidth->value());
    if (on(UDCellRows)) s.SetCELLROWS(UDCellRows->value());
    if (on(CBEnter2Tab)) s.SetEnter2Tab(CBEnter2Tab->isChecked());
    if (on(CmbCellLayout)) s.SetCellLayout(CmbCellLayout->currentIndex());
    if (on(CmbTitleLayout)) s.SetTitleLayout(CmbTitleLayout->currentIndex());
    if (on(CBCellHint)) s.SetCellHint(CBCellHint->isChecked());
    if (on(CBColLines)) s.SetColLines(CBColLines->isChecked());
    if (on(CBRowLines)) s.SetRowLines(CBRowLines->isChecked());
    if (on(CBRowSizing)) s.SetRowSizing(CBRowSizing->isChecked());
    if (on(CBColSizing)) s.SetColSizing(CBColSizing->isChecked());
    if (on(CBColMoving)) s.SetColMoving(CBColMoving->isChecked());
    if (on(CBAutoSize)) s.SetAutoSizeColumns(CBAutoSize->isChecked());
    // Uses the seconds already parsed by the check above; 3 is stored as 3000 milliseconds.
    if (on(EditHintInterval)) s.SetHintInterval(hintSeconds * 1000);
    if (on(CBReadOnly)) s.SetReadOnly(CBReadOnly->isChecked());

    // The options are in the saver by now; from here on the column list is loaded, given one
    // SetValues call per row and closed by EndValues with the row count.
    s.LoadLayoutList();
    // Read even when the box is disabled, since the title colour of each row is passed together
    // with the table's.
    const TColor parentTitleColor = GetColorBoxColor(*ColorBoxFixed, true);
    // Position of the column in the new order. With visual rows 2, 0, 1 logical row 2 gets
    // position 0, row 0 gets 1 and row 1 gets 2.
    int nomer = 0;
    for (int r : rows) {
        const TMyOBJ *obj = RowObject(r);
        const QString idText = SGFields->item(r, colID)->text();
        int id = 0;
        wholeNumber(idText, &id);
        int width = 0;
        // Cannot fail here, since the widths passed the same test before anything was applied.
        wholeNumber(SGFields->item(r, colWidth)->text(), &width);
        // Covers rows added in this dialog, which all carry the ID -1, and columns the saver
        // inserted earlier.
        const bool inserted = idText == QLatin1String("-1") || s.IsInserted(id);
        s.SetValues(id, nomer++, SGFields->item(r, colField)->text(), SGFields->item(r, colCaption)->text(), width,
                    SGFields->item(r, colVisible)->text() != kNo,
                    CaptionToAlignment(SGFields->item(r, colAlign)->text()),
                    SGFields->item(r, colReadOnly)->text() == kYes,
                    CaptionToAlignment(SGFields->item(r, colTitleAlign)->text()), obj->Color, TableColor, obj->Font,
                    obj->TitleColor, parentTitleColor, obj->TitleFont, inserted);
    }
    s.EndValues(int(rows.size()));

    // The previously inserted columns are taken out of the grid and the list is emptied before
    // RestoreGrid runs. A row the user deleted was not among the values passed above.
    for (int id : std::as_const(s.Inserted))
        grid->removeColumnByID(id);
    s.Inserted.clear();
    s.RestoreGrid();
    accept();
    return true;
}

// Resets through the saver and closes as a rejection, so the values still standing in the controls
// are not applied. The message tells the user that the change shows after the form is reloaded.
void TColEditForm::SetDefault()
{
    if (FSaver)
        FSaver->SetDefault();
    kwMessage(QStringLiteral("Данные изменения придут в действие только после перезагрузки формы"),
              QStringLiteral("!"));
    reject();
}

// ---- Table column widths -------------------------------------------------------------

void TColEditForm::ReadColWidths()
{
    auto apply = [this](TCustomIniFile &ini) {
        for (int c = 0; c < colCount; ++c) {
            // The default of -1 marks a missing key, and such a column keeps its present width. A
            // stored 0 is a real value and is applied.
            const int w = ini.ReadInteger(kSection, QStringLiteral("ColWidth%1").arg(c), -1);
            if (w >= 0)
                SGFields->setColumnWidth(c, w);
        }
    };
    if (DefaultIniFile) {
        apply(*DefaultIniFile);
        return;
    }
    TIniFile ini(SettingsFolder() + QStringLiteral("GridSaver.ini"));
    apply(ini);
}

// Called from the destructor, so the widths are stored however the dialog was closed, by cancel as
// well.
void TColEditForm::WriteColWidths()
{
    auto store = [this](TCustomIniFile &ini) {
        for (int c = 0; c < colCount; ++c)
            ini.WriteInteger(kSection, QStringLiteral("ColWidth%1").arg(c), SGFields->columnWidth(c));
        // Asks the ini object to write its values out now, inside the try block that can catch a
        // failure.
        ini.UpdateFile();
    };
    // An exception leaving a destructor would end the program, so standard exceptions have to be
    // caught before they reach the caller.
    try {
        if (DefaultIniFile) {
            store(*DefaultIniFile);
            return;
        }
        TIniFile ini(SettingsFolder() + QStringLiteral("GridSaver.ini"));
        store(ini);
    } catch (const std::exception &) {
        // Column widths of the editor are a convenience; a settings file that
        // cannot be written must not stop the window from closing.
    }
}
