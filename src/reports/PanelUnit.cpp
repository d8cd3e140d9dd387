/*
 * Builds the report editor's tool panel and keeps its controls in line with the elements selected
 * in Editor. The constructor creates the strip of tool bars, the menus and the dialogs, restores
 * the saved arrangement, fills the controls and connects the commands last. SetEditorButtons
 * carries values from the selection to the controls; InButtonsSetting is above zero meanwhile,
 * which tells change handlers not to write back. The strip can stand in another window, so the
 * code that reads, deletes or saves its settings first takes it back under this panel. Closing
 * decides through CannotSave and the user's answer whether the variant is saved.
 */
#include "reports/PanelUnit.h"

#include "core/kwConfirmUnit.h"
#include "core/kwControls.h"
#include "core/kwMessageUnit.h"
#include "grids/kwColorDialogUnit.h"
#include "platform/printing/QRElements.h"
#include "platform/printing/QuickRep.h"
#include "reports/QRShapeAH.h"
#include "reports/REBarcodeUnit.h"
#include "reports/RepoEditDesign.h"
#include "reports/RepoEditUnit.h"

#include <QAction>
#include <QBoxLayout>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontDialog>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSpinBox>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>

#include <climits>

// The position in the list is the number of the shape kind, 0 to 6, so the order must not change.
const QStringList ShapeNames = {
    QStringLiteral("Прямоугольник"),        QStringLiteral("Круг"),
    QStringLiteral("Верт.Линия"),           QStringLiteral("Гориз.Линия"),
    QStringLiteral("Линии Сверху и снизу"), QStringLiteral("Линии Справа и Слева"),
    QStringLiteral("Прямоуг. со скругл. концами")};

// A kind outside the list is shown as its number: 2 gives the third name, 9 gives the text 9.
QString ShapeKindText(int Kind)
{
    return Kind >= 0 && Kind < ShapeNames.size() ? ShapeNames[Kind] : QString::number(Kind);
}

namespace {

// Used both as the fixed height of a bar and as the distance between rows, so default rows touch
// without overlapping.
constexpr int kRowHeight = 23;
// The width at which the default arrangement starts a new row. It does not limit the strip itself.
constexpr int kStripWidth = 900;

// Creates an empty bar on the strip. The caption becomes the window title, which the constructor
// later shows as the bar's entry in the menu of panels.
QToolBar *toolBar(TControlBar *bar, const char *name, const QString &caption)
{
    auto *t = new QToolBar(caption, bar);
    t->setObjectName(QString::fromLatin1(name));
    t->setIconSize(QSize(16, 16));
    t->setFixedHeight(kRowHeight);
    return t;
}

// Creates a push button with a standard icon. The caption is set even when just the icon is shown,
// so the button still has a text of its own.
QToolButton *toolButton(QToolBar *bar, const char *name, const QString &caption,
                        const QString &hint, QStyle::StandardPixmap icon, bool withText = false)
{
    auto *b = new QToolButton(bar);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(caption);
    b->setToolTip(hint);
    b->setIcon(bar->style()->standardIcon(icon));
    b->setToolButtonStyle(withText ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    bar->addWidget(b);
    return b;
}

// Creates a button that stays down. It has no icon, so its caption is what the user sees. Its
// clicked signal carries the new state, which the property commands write directly.
QToolButton *toggle(QToolBar *bar, const char *name, const QString &caption, const QString &hint)
{
    auto *b = new QToolButton(bar);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(caption);
    b->setToolTip(hint);
    b->setCheckable(true);
    bar->addWidget(b);
    return b;
}

// Names a control, puts it on the bar and returns it with its own type, so that creating it and
// storing it in a member fit in one statement.
template <typename W> W *control(QToolBar *bar, const char *name, W *w)
{
    w->setObjectName(QString::fromLatin1(name));
    bar->addWidget(w);
    return w;
}

QSpinBox *spin(QToolBar *bar, const char *name, int step)
{
    auto *s = control(bar, name, new QSpinBox(bar));
    // The full range of int, because a refresh puts element bounds into the box with setValue,
    // which would otherwise clamp them and show a position the element does not have.
    s->setRange(INT_MIN, INT_MAX);
    s->setSingleStep(step);
    s->setFixedWidth(60);
    return s;
}

// Creates a drop-down list with nothing chosen. Boxes whose entry number is cast to an enumeration
// pass false for editable, which limits the user to the given entries.
QComboBox *list(QToolBar *bar, const char *name, const QStringList &items, bool editable)
{
    auto *c = control(bar, name, new QComboBox(bar));
    c->setEditable(editable);
    c->addItems(items);
    // An editable box gets a completer from Qt by default. It would finish a typed text by itself,
    // and that text would go to the elements through editTextChanged.
    if (editable)
        c->setCompleter(nullptr);
    // Adding items to an empty box selects the first one, so the choice has to be taken back
    // afterwards.
    c->setCurrentIndex(-1);
    return c;
}

QAction *menuItem(QMenu *menu, const char *name, const QString &caption)
{
    QAction *a = menu->addAction(caption);
    a->setObjectName(QString::fromLatin1(name));
    return a;
}

// An insert menu entry. The hint is shown as a tool tip, which the menu has to allow explicitly,
// and in a status bar.
QAction *insertItem(QMenu *menu, const char *name, const QString &caption, const QString &hint)
{
    QAction *a = menuItem(menu, name, caption);
    a->setToolTip(hint);
    a->setStatusTip(hint);
    return a;
}

// Gives the entry of EditBandType for a band, the reverse of the mapping used when a type is
// chosen. Types 0 to 9 are their own entry, the child is entry 10, and another value gives -1,
// which leaves the box empty.
int bandTypeEntry(const TQRCustomBand *b)
{
    const TQRBandType t = b->Role();
    if (t == TQRBandType::rbChild)
        return 10;
    const int i = int(t);
    return i >= 0 && i <= 9 ? i : -1;
}

} // namespace

// The order of the parts is binding. Bars need the strip as parent, the menu of panels needs the
// restored visibility, and the commands need the finished controls. AEditor is kept but not owned,
// and the methods that use it allow for null.
TQREditPanelForm::TQREditPanelForm(TRepoEdit *AEditor) : QWidget(nullptr), Editor(AEditor)
{
    setObjectName(QStringLiteral("QREditPanelForm"));
    setWindowTitle(QStringLiteral("Панель управления"));

    // Created first, since the tool bars below are made as its children.
    ControlBarTop11 = new TControlBar(this);
    ControlBarTop11->setObjectName(QStringLiteral("ControlBarTop11"));

    // ---- the sixteen tool bars ----
    ToolBar3 = toolBar(ControlBarTop11, "ToolBar3", QStringLiteral("Выход"));
    BtnCancel = toolButton(ToolBar3, "BtnCancel", QStringLiteral("Выход"),
                           QStringLiteral("Отвалиться"), QStyle::SP_DialogCloseButton, true);

    ToolBar4 = toolBar(ControlBarTop11, "ToolBar4", QStringLiteral("Шрифт"));
    BtnFont = toolButton(ToolBar4, "BtnFont", QStringLiteral("Шрифт"), QStringLiteral("Шрифт"),
                         QStyle::SP_FileDialogInfoView);
    EditFont = list(ToolBar4, "EditFont", {}, true);
    EditFont->setFixedWidth(140);
    EditFontSize = list(ToolBar4, "EditFontSize",
                        {"8", "9", "10", "11", "12", "14", "16", "18", "20", "22", "24", "26",
                         "28", "36", "48", "72"},
                        true);
    EditFontSize->setFixedWidth(50);
    BtnFontBold = toggle(ToolBar4, "BtnFontBold", QStringLiteral("Ж"), QStringLiteral("Жирный"));
    BtnFontItalic = toggle(ToolBar4, "BtnFontItalic", QStringLiteral("К"), QStringLiteral("Курсив"));
    BtnFontUnderline =
        toggle(ToolBar4, "BtnFontUnderline", QStringLiteral("Ч"), QStringLiteral("Подчеркнутый"));
    BtnFontStrikeOut =
        toggle(ToolBar4, "BtnFontStrikeOut", QStringLiteral("З"), QStringLiteral("Зачеркнутый"));
    BtnAlignLeft = toggle(ToolBar4, "BtnAlignLeft", QStringLiteral("Л"), QStringLiteral("Влево"));
    BtnAlignCenter =
        toggle(ToolBar4, "BtnAlignCenter", QStringLiteral("Ц"), QStringLiteral("По центру"));
    BtnAlignRight = toggle(ToolBar4, "BtnAlignRight", QStringLiteral("П"), QStringLiteral("Вправо"));
    // One of three: a pressed one stays down when pressed again.
    for (QToolButton *b : {BtnAlignLeft, BtnAlignCenter, BtnAlignRight})
        connect(b, &QToolButton::clicked, this, [this, b] {
            // setChecked emits no clicked signal, so setting the three buttons here does not start
            // this handler again. The property command for alignment is connected later and
            // therefore finds the final state.
            for (QToolButton *o : {BtnAlignLeft, BtnAlignCenter, BtnAlignRight})
                o->setChecked(o == b);
        });
    EditFontColor = control(ToolBar4, "EditFontColor", new TkwColorBox(ToolBar4));

    ToolBar5 = toolBar(ControlBarTop11, "ToolBar5", QStringLiteral("Размеры"));
    ImageLeft = toolButton(ToolBar5, "ImageLeft", QStringLiteral("Слева"), QStringLiteral("Слева"),
                           QStyle::SP_ArrowLeft);
    EditLeft = spin(ToolBar5, "EditLeft", 1);
    ImageTop = toolButton(ToolBar5, "ImageTop", QStringLiteral("Сверху"), QStringLiteral("Сверху"),
                          QStyle::SP_ArrowUp);
    EditTop = spin(ToolBar5, "EditTop", -1);
    ImageHeight = toolButton(ToolBar5, "ImageHeight", QStringLiteral("Высота"),
                             QStringLiteral("Высота"), QStyle::SP_ArrowDown);
    EditHeight = spin(ToolBar5, "EditHeight", -1);
    ImageWidth = toolButton(ToolBar5, "ImageWidth", QStringLiteral("Ширина"),
                            QStringLiteral("Ширина"), QStyle::SP_ArrowRight);
    EditWidth = spin(ToolBar5, "EditWidth", 1);
    // The pictures change the value by one, applied like a typed one.
    const auto nudge = [this](QToolButton *b, QSpinBox *s, int delta) {
        // Connects a picture to its box. setValue emits valueChanged, which writes the new bound;
        // editingFinished is not emitted by setValue and is therefore sent by hand.
        connect(b, &QToolButton::clicked, this, [s, delta] {
            s->setValue(s->value() + delta);
            Q_EMIT s->editingFinished();
        });
    };
    // Left and top go down by one, width and height up by one. With 40 in the left box, a click on
    // its picture gives 39.
    nudge(ImageLeft, EditLeft, -1);
    nudge(ImageTop, EditTop, -1);
    nudge(ImageWidth, EditWidth, 1);
    nudge(ImageHeight, EditHeight, 1);

    ToolBar677 = toolBar(ControlBarTop11, "ToolBar677", QStringLiteral("Содержимое"));
    EditCaption = control(ToolBar677, "EditCaption", new QLineEdit(ToolBar677));
    EditCaption->setFixedWidth(200);
    BtnEditCaption = toolButton(ToolBar677, "BtnEditCaption", QStringLiteral("..."),
                                QStringLiteral("Изменить содержимое"), QStyle::SP_FileDialogContentsView);
    BtnDopParams = toolButton(ToolBar677, "BtnDopParams", QStringLiteral("Параметры"),
                              QStringLiteral("Дополнительные параметры"), QStyle::SP_FileDialogDetailedView);

    ToolBar7 = toolBar(ControlBarTop11, "ToolBar7", QStringLiteral("Обрамление объекта, панели."));
    BtnFrameLeft = toggle(ToolBar7, "BtnFrameLeft", QStringLiteral("|<"), QStringLiteral("Рамка слева"));
    BtnFrameRight = toggle(ToolBar7, "BtnFrameRight", QStringLiteral(">|"), QStringLiteral("Рамка справа"));
    BtnFrameTop = toggle(ToolBar7, "BtnFrameTop", QStringLiteral("‾"), QStringLiteral("Рамка сверху"));
    BtnFrameBottom = toggle(ToolBar7, "BtnFrameBottom", QStringLiteral("_"), QStringLiteral("Рамка снизу"));
    EditFrameWidth = control(ToolBar7, "EditFrameWidth", new QSpinBox(ToolBar7));
    // A narrower range than the other number boxes, which is why it is not made by spin(). An
    // element value outside it is shown clamped.
    EditFrameWidth->setRange(1, 100);
    EditFrameWidth->setValue(1);
    EditFrameColor = control(ToolBar7, "EditFrameColor", new TkwColorBox(ToolBar7));
    // The position of a text is the pen style's number in both directions, so texts may be
    // translated but not reordered.
    EditFrameStyle = list(ToolBar7, "EditFrameStyle",
                          {"Solid", "Dash", "Dot", "DashDot", "DashDotDot", "Clear", "InsideFrame"},
                          false);

    ToolBar8 = toolBar(ControlBarTop11, "ToolBar8", QStringLiteral("Активность компонента"));
    EditEnabled = control(ToolBar8, "EditEnabled", new QCheckBox(QStringLiteral("Активен"), ToolBar8));

    ToolBar2 = toolBar(ControlBarTop11, "ToolBar2", QStringLiteral("Компоненты"));
    BtnParam = toolButton(ToolBar2, "BtnParam", QStringLiteral("Общие"),
                          QStringLiteral("Параметры принтера, страницы,\r\nОбщие параметры отчета."),
                          QStyle::SP_FileDialogDetailedView, true);
    BtnSeeAll = toolButton(ToolBar2, "BtnSeeAll", QStringLiteral("Компоненты.."),
                           QStringLiteral("Список всех доступных в отчете компонент"),
                           QStyle::SP_FileDialogListView, true);
    SpButtonPlus = toolButton(ToolBar2, "SpButtonPlus", QStringLiteral("+"),
                              QStringLiteral("Добавить компонент"), QStyle::SP_FileDialogNewFolder);
    BtnMinus = toolButton(ToolBar2, "BtnMinus", QStringLiteral("-"),
                          QStringLiteral("Удалить компонент"), QStyle::SP_TrashIcon);
    // Down means that switched-off elements are shown. The menu entry NShowEnabled shows the same
    // state, and ShowDisabled keeps the two together.
    EditHideDisabled = toggle(ToolBar2, "EditHideDisabled", QStringLiteral("Откл."),
                              QStringLiteral("Показать / скрыть отключенные объекты"));

    ToolBar13 = toolBar(ControlBarTop11, "ToolBar13", QStringLiteral("Увеличение"));
    BtnZoomIn = toolButton(ToolBar13, "BtnZoomIn", QStringLiteral("Увеличить масштаб"),
                           QStringLiteral("Увеличить масштаб"), QStyle::SP_ArrowUp);
    btnZoomOut = toolButton(ToolBar13, "btnZoomOut", QStringLiteral("Уменьшить масштаб"),
                            QStringLiteral("Уменьшить масштаб"), QStyle::SP_ArrowDown);

    ToolBarFront = toolBar(ControlBarTop11, "ToolBarFront", QStringLiteral("Размещение"));
    BtnBringToFront = toolButton(ToolBarFront, "BtnBringToFront", QStringLiteral("На передний план"),
                                 QStringLiteral("На передний план"), QStyle::SP_ArrowUp);
    BtnSendToBack = toolButton(ToolBarFront, "BtnSendToBack", QStringLiteral("На задний план"),
                               QStringLiteral("На задний план"), QStyle::SP_ArrowDown);

    ToolBarVisProp = toolBar(ControlBarTop11, "ToolBarVisProp", QStringLiteral("Видимость, перенос и т.д."));
    BtnTransparent = toggle(ToolBarVisProp, "BtnTransparent", QStringLiteral("Прозр."), QStringLiteral("Прозрачный"));
    BtnWordWrap = toggle(ToolBarVisProp, "BtnWordWrap", QStringLiteral("Перенос"), QStringLiteral("Перенос слов"));
    BtnAutosize = toggle(ToolBarVisProp, "BtnAutosize", QStringLiteral("Авторазмер"), QStringLiteral("Авторазмер"));
    BtnAutoStretch = toggle(ToolBarVisProp, "BtnAutoStretch", QStringLiteral("Растяг."),
                            QStringLiteral("Расширять панель при расширении текста, если нужно, и если не авторазмер"));
    BtnImageCenter = toggle(ToolBarVisProp, "BtnImageCenter", QStringLiteral("Центр"),
                            QStringLiteral("Картинка по центру"));

    ToolBarMask155 = toolBar(ControlBarTop11, "ToolBarMask155", QStringLiteral("Маска"));
    // Ready-made masks to choose from; the box is editable, so another mask can be typed. The
    // first entry is the empty mask.
    EditMask = list(ToolBarMask155, "EditMask",
                    {"", "#.00", "#.00; ; ;", "#.00;-#.00; ;", "#.#", "#.#;-#.#; ;",
                     "### ### ###.00", "dd.mm.yy", "dd.mm.yyyy"},
                    true);
    EditMask->setFixedWidth(110);
    BtnResetAfterPrint = toggle(ToolBarMask155, "BtnResetAfterPrint", QStringLiteral("Сброс"),
                                QStringLiteral("Сбрасывать после печати"));

    ToolBarColor = toolBar(ControlBarTop11, "ToolBarColor", QStringLiteral("Цвет"));
    EditColor = control(ToolBarColor, "EditColor", new TkwColorBox(ToolBarColor));
    ToolBarBrushAndImage = toolBar(ControlBarTop11, "ToolBarBrushAndImage", QStringLiteral("Цвет"));
    EditBrushColor = control(ToolBarBrushAndImage, "EditBrushColor", new TkwColorBox(ToolBarBrushAndImage));
    // The entry number is used as the brush style's number, so the order is fixed.
    EditBrushStyle = list(ToolBarBrushAndImage, "EditBrushStyle",
                          {"Solid", "Clear", "Horizontal", "Vertical", "FDiagonal", "BDiagonal",
                           "Cross", "DragCross"},
                          false);
    ToolBarEditPanel = toolBar(ControlBarTop11, "ToolBarEditPanel", QStringLiteral("Цвет"));
    // Entries 0 to 9 stand for the band types with those numbers, and the child comes last as
    // entry 10. bandTypeEntry and the command that sets the type both count on that.
    EditBandType = list(ToolBarEditPanel, "EditBandType",
                        {QStringLiteral("Заголовок (Title)"), QStringLiteral("Верхник колонтитул (Pageheader)"),
                         QStringLiteral("Детализация (Detail)"), QStringLiteral("Нижний колонтитул (PageFooter)"),
                         QStringLiteral("Конец отчета (Summary)"), QStringLiteral("Заголовок группы (Groupheader)"),
                         QStringLiteral("Конец группы (GroupFooter)"), QStringLiteral("Доп. детализация (SubDetail)"),
                         QStringLiteral("Заголовок для детализации (ColumnHeader)"), QStringLiteral("Overlay"),
                         QStringLiteral("Подчиненная (Child)")},
                        false);
    BtnForceNewColumn = toggle(ToolBarEditPanel, "BtnForceNewColumn", QStringLiteral("Колонка"),
                               QStringLiteral("С новой колонки"));
    BtnForceNewPage = toggle(ToolBarEditPanel, "BtnForceNewPage", QStringLiteral("Страница"),
                             QStringLiteral("С новой страницы"));
    BtnAlignToBottom = toggle(ToolBarEditPanel, "BtnAlignToBottom", QStringLiteral("Вниз"),
                              QStringLiteral("Прижать к низу страницы"));
    ToolBarExpr = toolBar(ControlBarTop11, "ToolBarExpr", QStringLiteral("Цвет"));
    // The entry number is the number of the data type, cast without a table.
    EditSysDATA = list(ToolBarExpr, "EditSysDATA",
                       {QStringLiteral("Время"), QStringLiteral("Дата"), QStringLiteral("Дата-Время"),
                        QStringLiteral("Номер страницы"), QStringLiteral("Заголовок отчета"),
                        QStringLiteral("Количество записей"), QStringLiteral("Номер записи")},
                       false);

    ToolBaralign = toolBar(ControlBarTop11, "ToolBaralign", QStringLiteral("Выравнивание"));
    // Makes one arrangement button; the hint doubles as the caption. ToolBaralign has to exist
    // before this is called.
    const auto al = [this](const char *name, const QString &hint) {
        return toolButton(ToolBaralign, name, hint, hint, QStyle::SP_TitleBarNormalButton);
    };
    BtnAlLeft = al("BtnAlLeft", QStringLiteral("Выровнять по левому краю"));
    BtnAlRight = al("BtnAlRight", QStringLiteral("Выровнять по правому краю"));
    BtnAlTop = al("BtnAlTop", QStringLiteral("Выровнять по верхнему краю"));
    BtnAlBottom = al("BtnAlBottom", QStringLiteral("Выровнять по нижнему краю"));
    BtnAlHorSpace = al("BtnAlHorSpace", QStringLiteral("Равные промежутки по горизонтали"));
    BtnAlVertSpace = al("BtnAlVertSpace", QStringLiteral("Равные промежутки по вертикали"));
    BtnAlHorCenter = al("BtnAlHorCenter", QStringLiteral("Центры по горизонтали"));
    BtnAlVertCenter = al("BtnAlVertCenter", QStringLiteral("Центры по вертикали"));
    BtnAlHORWIndCENTER = al("BtnAlHORWIndCENTER", QStringLiteral("По центру панели по горизонтали"));
    btnAlVertWindCenter = al("btnAlVertWindCenter", QStringLiteral("По центру панели по вертикали"));

    // The order decides the default arrangement, and the index in this list is stored in the
    // entries of the menu of panels. It has to be complete before RestoreStrip runs, because that
    // method takes the height of the strip from it.
    ToolBars = {ToolBar3,       ToolBar4,          ToolBar5,     ToolBar677,    ToolBar7,
                ToolBar8,       ToolBar2,          ToolBar13,    ToolBarFront,  ToolBarVisProp,
                ToolBarMask155, ToolBarColor,      ToolBarBrushAndImage, ToolBarEditPanel,
                ToolBarExpr,    ToolBaralign};
    // The default arrangement: rows of 23 pixels, filled left to right.
    int x = 0, y = 0;
    for (QToolBar *t : ToolBars) {
        // The bar has not been shown yet, so its width is brought to that of its contents before
        // the row is filled.
        t->adjustSize();
        // Starts a new row when the bar would pass the strip width: at x = 850 a bar of 120 would
        // end at 970, so it goes to x = 0, 23 pixels lower. A bar wider than 900 stays alone in
        // its row, because x > 0 prevents an empty one.
        if (x > 0 && x + t->width() > kStripWidth) {
            x = 0;
            y += kRowHeight;
        }
        t->move(x, y);
        // Leaves a gap of two pixels to the next bar.
        x += t->width() + 2;
    }

    // ---- dialogs ----
    FontDialog = new QFontDialog(this);
    FontDialog->setObjectName(QStringLiteral("FontDialog"));
    OpenDialog = new QFileDialog(this, QStringLiteral("Текст должен лежать в файле:"));
    OpenDialog->setObjectName(QStringLiteral("OpenDialog"));
    OpenDialog->setNameFilters({QStringLiteral("Все (*.*)"), QStringLiteral("Текстовые файлы (*.txt)"),
                                QStringLiteral("Rich Файлы (*.rtf)")});
    OpenPictureDialog = new QFileDialog(this, QStringLiteral("Выбирайте файл с картинкой"));
    OpenPictureDialog->setObjectName(QStringLiteral("OpenPictureDialog"));
    OpenPictureDialog->setDefaultSuffix(QStringLiteral("BMP"));
    OpenPictureDialog->setFileMode(QFileDialog::ExistingFile);
    OpenPictureDialog->setNameFilters(
        {QStringLiteral("Images (*.bmp *.ico *.emf *.wmf *.jpg)"), QStringLiteral("Bitmaps (*.bmp)"),
         QStringLiteral("Icons (*.ico)"), QStringLiteral("Enhanced Metafiles (*.emf)"),
         QStringLiteral("Metafiles (*.wmf)"), QStringLiteral("Jpeg Files (*.jpg)"),
         QStringLiteral("All Files (*.*)")});

    // ---- insert menu ----
    PopupMenuAddButton = new QMenu(this);
    PopupMenuAddButton->setObjectName(QStringLiteral("PopupMenuAddButton"));
    // Menus do not show the tool tips of their entries unless told to, and the hints of the insert
    // entries are set as such.
    PopupMenuAddButton->setToolTipsVisible(true);
    // Adds one insert entry. cls is the class name given to the editor, which creates the element;
    // it is turned into a QString that the handler holds by value.
    const auto add = [this](const char *name, const QString &caption, const QString &hint,
                            const char *cls) {
        QAction *a = insertItem(PopupMenuAddButton, name, caption, hint);
        const QString className = QString::fromLatin1(cls);
        connect(a, &QAction::triggered, this, [this, className] {
            if (Editor)
                Editor->CreateNewAPPENDOBJ(className);
        });
        return a;
    };
    NExpression = add("NExpression", QStringLiteral("Выражение"),
                      QStringLiteral("Универсальная компонента для вставки\r1) строки (через \"\"), \r"
                                     "2) поля таблицы (с указанием поля\r   -просто именем, или через [], "
                                     "или через ИМЯ_ТАБЛ.ИМЯ_ПОЛЯ)\r3) функции - см.список функций"),
                      "TQRExpr");
    NLabel = add("NLabel", QStringLiteral("Текст"), QStringLiteral("Вставка текста (кавычки не нужны)"),
                 "TQRLabel");
    NField = add("NField", QStringLiteral("Поле таблицы"), QStringLiteral("Вставка поля (кавычки не нужны)"),
                 "TQRDBText");
    NSysDATA = add("NSysDATA", QStringLiteral("Системные данные"),
                   QStringLiteral("Вставка системных данных (время,дата, тек.запись, тек.страница, "
                                  "кол-во записей и т.д.)"),
                   "TQRSysData");
    Nmemo = add("Nmemo", QStringLiteral("Обычный текст из файла"),
                QStringLiteral("Вставка обычного текста из файла, содержимое которого\rнаходится во "
                               "внешнем файле"),
                "TQRMemo");
    NImage = add("NImage", QStringLiteral("Картинка из файла"),
                 QStringLiteral("Вставка картинки, которая находится во внешнем файле"), "TQRImage");
    NDBImage = add("NDBImage", QStringLiteral("Картинка из таблицы"),
                   QStringLiteral("Вставка картинки, находящейся в таблице (для таблиц,\rподдерживающих "
                                  "хранение картинок)"),
                   "TQRDBImage");
    NRichText = add("NRichText", QStringLiteral("Форматированный текст"),
                    QStringLiteral("Вставка текста в Rich-формате,\rкоторый находится во внешнем файле"),
                    "TQRRichText");
    NShape = add("NShape", QStringLiteral("Фигура"), QStringLiteral("Окружность, прямоугольник, линия и др."),
                 "TQRShape");
    NShapeAH = add("NShapeAH", QStringLiteral("Вертикальная линия"),
                   QStringLiteral("Линия от верха до низу панели с целью нарисовать\rвертикальные линии в "
                                  "таблицах"),
                   "TQRShapeAH");
    NBarcode = add("NBarcode", QStringLiteral("Штрих-код"), QStringLiteral("Штрих-код"), "TREBarcode");
    PopupMenuAddButton->addSeparator();
    NPanel = add("NPanel", QStringLiteral("Панель"), QStringLiteral("Панели разных типов"), "TQRBand");
    NGroup = add("NGroup", QStringLiteral("Панель группы"), QStringLiteral("Панель групповая"), "TQRGroup");
    SpButtonPlus->setMenu(PopupMenuAddButton);
    // The button has no action of its own: a press opens the menu at once.
    SpButtonPlus->setPopupMode(QToolButton::InstantPopup);

    // ---- main menu ----
    MainMenuEditor = new QMenuBar(this);
    MainMenuEditor->setObjectName(QStringLiteral("MainMenuEditor"));
    MenuReport = MainMenuEditor->addMenu(QStringLiteral("Отчет"));
    N6 = menuItem(MenuReport, "N6", QStringLiteral("Свойства"));
    MenuReport->addSeparator();
    NSave = menuItem(MenuReport, "NSave", QStringLiteral("Сохранить вариант отчета"));
    MenuReport->addSeparator();
    NChangeVariantName =
        menuItem(MenuReport, "NChangeVariantName", QStringLiteral("Изменить имя варианта"));
    NClearVariant = menuItem(MenuReport, "NClearVariant",
                             QStringLiteral("Очистить все настройки для данного варианта, не удаляя его."));
    NDeleteVariant = menuItem(MenuReport, "NDeleteVariant", QStringLiteral("Удалить данный вариант отчета"));
    MenuReport->addSeparator();
    N5 = menuItem(MenuReport, "N5", QStringLiteral("Выход"));
    N5->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));

    MenuEdit = MainMenuEditor->addMenu(QStringLiteral("Редактирование"));
    N10 = menuItem(MenuEdit, "N10", QStringLiteral("Добавить"));
    NMinus = menuItem(MenuEdit, "NMinus", QStringLiteral("Удалить"));
    MenuEdit->addSeparator();
    N19 = menuItem(MenuEdit, "N19", QStringLiteral("Выделить все"));
    MenuEdit->addSeparator();
    N14 = menuItem(MenuEdit, "N14", QStringLiteral("Список компонентов"));
    MenuEdit->addSeparator();
    N11 = menuItem(MenuEdit, "N11", QStringLiteral("Увеличить масштаб"));
    N21 = menuItem(MenuEdit, "N21", QStringLiteral("Уменьшить масштаб"));
    MenuEdit->addSeparator();
    NShowEnabled = menuItem(MenuEdit, "NShowEnabled", QStringLiteral("Показать отлюченные компоненты"));
    NShowEnabled->setCheckable(true);

    MenuButtons = MainMenuEditor->addMenu(QStringLiteral("Панели кнопок"));
    N16 = menuItem(MenuButtons, "N16", QStringLiteral("Восстановить"));
    N15 = menuItem(MenuButtons, "N15", QStringLiteral("По-умолчанию"));
    MenuButtons->addSeparator();
    NHideButtons = menuItem(MenuButtons, "NHideButtons", QStringLiteral("Скрыть"));
    NHideButtons->setCheckable(true);
    // A submenu of check entries, one per tool bar. It is filled further down, after the saved
    // arrangement has been restored.
    NPanelsList = MenuButtons->addMenu(QStringLiteral("Панели"));
    NPanelsList->setObjectName(QStringLiteral("NPanelsList"));

    // ---- commands ----
    connect(BtnCancel, &QToolButton::clicked, this, [this] { BtnCancelClick(); });
    // Menu entries press the matching button instead of repeating its command.
    // QAbstractButton::click does nothing on a disabled button, so the entry follows the button's
    // availability even while it looks enabled itself.
    connect(N6, &QAction::triggered, BtnParam, &QToolButton::click);
    connect(N5, &QAction::triggered, BtnCancel, &QToolButton::click);
    // Opens the same menu as the plus button, at the mouse position, since the menu entry has no
    // place of its own to hang it from.
    connect(N10, &QAction::triggered, this, [this] { PopupMenuAddButton->popup(QCursor::pos()); });
    connect(NMinus, &QAction::triggered, BtnMinus, &QToolButton::click);
    connect(BtnMinus, &QToolButton::clicked, this, [this] {
        if (Editor)
            Editor->OnDeleteItemClick();
    });
    connect(N19, &QAction::triggered, this, [this] { SelectAll(); });
    connect(N14, &QAction::triggered, BtnSeeAll, &QToolButton::click);
    connect(N11, &QAction::triggered, BtnZoomIn, &QToolButton::click);
    connect(N21, &QAction::triggered, btnZoomOut, &QToolButton::click);
    // Zoom moves in steps of 10 from the present value.
    connect(BtnZoomIn, &QToolButton::clicked, this, [this] { ZoomBy(10); });
    connect(btnZoomOut, &QToolButton::clicked, this, [this] { ZoomBy(-10); });
    connect(EditHideDisabled, &QToolButton::clicked, this,
            [this] { ShowDisabled(EditHideDisabled->isChecked()); });
    connect(NShowEnabled, &QAction::triggered, this, [this] {
        // The menu entry has already changed its own check mark by now. The button holds the state
        // that counts, so it is flipped, and ShowDisabled then sets the entry's mark from it.
        EditHideDisabled->setChecked(!EditHideDisabled->isChecked());
        ShowDisabled(EditHideDisabled->isChecked());
    });
    connect(NClearVariant, &QAction::triggered, this, [this] { ClearVariant(); });
    connect(NDeleteVariant, &QAction::triggered, this, [this] { DeleteVariant(); });
    connect(N16, &QAction::triggered, this, [this] { RestoreStrip(); });
    connect(N15, &QAction::triggered, this, [this] { DefaultStrip(); });
    // Hides the strip as a whole. The visibility of the single bars is not touched and comes back
    // with it.
    connect(NHideButtons, &QAction::toggled, this,
            [this](bool hide) { ControlBarTop11->setVisible(!hide); });

    // 1. The saved arrangement (a section named after this class).
    OldOnClose = nullptr;
    // Has to come before the check entries are made: they take their marks from the visibility
    // restored here. The method's own loop over the entries finds none yet.
    RestoreStrip();
    // 2. One check item per tool bar.
    for (int i = 0; i < ToolBars.size(); ++i) {
        QToolBar *t = ToolBars[i];
        QAction *a = NPanelsList->addAction(t->windowTitle());
        a->setCheckable(true);
        // isVisibleTo asks whether the bar would show together with the strip. isVisible would be
        // false at this point, because the window has not been shown.
        a->setChecked(t->isVisibleTo(ControlBarTop11));
        // The index in ToolBars, by which RestoreStrip finds the bar of an entry again.
        a->setData(i);
        // Connected after the mark has been set, so the first setting does not run the handler.
        connect(a, &QAction::toggled, this, [this, t](bool on) {
            t->setVisible(on);
            // The strip takes the height of its lowest visible bar plus two pixels: bars at y = 0
            // and y = 23 with a height of 23 give 46 + 2 = 48. With no bar visible a height of 2
            // remains.
            ControlBarTop11->setFixedHeight(
                [&] {
                    int h = 0;
                    for (QToolBar *b : ToolBars)
                        if (b->isVisibleTo(ControlBarTop11))
                            h = std::max(h, b->y() + b->height());
                    return h + 2;
                }());
        });
    }
    // 3.
    NotSaveToolBars = false;
    // A depth counter, to be zero before the first refresh below, which raises and lowers it.
    InButtonsSetting = 0;
    // Set after a variant has been deleted or cleared; the next closing then asks nothing and
    // saves nothing.
    CannotSave = false;
    // 4. Font names: the font database's families, sorted.
    QStringList families = QFontDatabase::families();
    families.sort(Qt::CaseInsensitive);
    EditFont->addItems(families);
    // The first family became the current one when the list was filled; the box has to start
    // empty.
    EditFont->setCurrentIndex(-1);

    // The destructor looks at these two to find out whether the strip and the menu stand in
    // another window by then.
    strip_ = ControlBarTop11;
    menu_ = MainMenuEditor;
    // 6.
    SetEditorButtons();
    // Connected after the first fill, so that filling cannot start a command, and after the
    // handler that makes the alignment buttons exclusive, because Qt calls handlers in the order
    // of their connection.
    connectPropertyCommands();
    connectContentCommands();
}

// Saves the arrangement unless saving is switched off, and deletes the strip and the menu where
// another window is their parent. As children of the panel they are deleted by QWidget.
TQREditPanelForm::~TQREditPanelForm()
{
    // The strip's arrangement is kept under this window's class: it comes home
    // from the layout's window for saving.
    if (strip_) {
        if (!NotSaveToolBars) {
            if (strip_->parent() != this)
                strip_->setParent(this);
            // An exception must not leave a destructor, as that would end the program; a failed
            // save loses the arrangement and nothing else.
            try {
                SaveControlBar(ControlBarTop11);
            } catch (const std::exception &) {
            }
        }
        // Reached with another parent when saving was switched off, since saving brings the strip
        // back to the panel.
        if (strip_->parent() != this)
            delete strip_.data();
    }
    if (menu_ && menu_->parent() != this)
        delete menu_.data();
}

// Takes the strip from its present window, reads the saved arrangement, and puts the strip back in
// the same place with the same visibility. Afterwards the height of the strip and the marks in the
// menu of panels are brought in line with the bars.
void TQREditPanelForm::RestoreStrip()
{
    // Read under this window's class, wherever the strip stands now.
    QWidget *host = ControlBarTop11->parentWidget();
    QBoxLayout *layout = host && host != this ? qobject_cast<QBoxLayout *>(host->layout()) : nullptr;
    // Noted before the change of parent, which takes the strip out of the layout and loses its
    // place.
    const int index = layout ? layout->indexOf(ControlBarTop11) : -1;
    // Noted as well, because setParent hides a widget.
    const bool shown = ControlBarTop11->isVisibleTo(host);
    if (host != this)
        ControlBarTop11->setParent(this);
    // Without a readable arrangement the bars stay as they are: in the constructor in the default
    // rows, later as the user left them.
    try {
        RestoreControlBar(ControlBarTop11, true);
    } catch (const std::exception &) {
    }
    ControlBarTop11->AutoDrag = true;
    if (host != this) {
        if (layout && index >= 0)
            layout->insertWidget(index, ControlBarTop11);
        else
            ControlBarTop11->setParent(host);
        ControlBarTop11->setVisible(shown);
    }
    // Measured after the strip has its final parent, since the saved arrangement may have moved or
    // hidden bars.
    int h = 0;
    for (QToolBar *t : ToolBars)
        if (t->isVisibleTo(ControlBarTop11))
            h = std::max(h, t->y() + t->height());
    ControlBarTop11->setFixedHeight(h + 2);
    if (NPanelsList)
        for (QAction *a : NPanelsList->actions()) {
            const int i = a->data().toInt();
            if (i >= 0 && i < ToolBars.size()) {
                // The mark just follows the bar here. Without the blocker the entry's handler
                // would set the bar's visibility and the strip's height again for each changed
                // mark.
                const QSignalBlocker block(a);
                a->setChecked(ToolBars[i]->isVisibleTo(ControlBarTop11));
            }
        }
}

// Deletes the saved arrangement; the bars on the screen do not move. The default rows come from
// the constructor, so they appear when the panel is created the next time, which is what the
// message tells the user.
void TQREditPanelForm::DefaultStrip()
{
    QWidget *host = ControlBarTop11->parentWidget();
    QBoxLayout *layout = host && host != this ? qobject_cast<QBoxLayout *>(host->layout()) : nullptr;
    const int index = layout ? layout->indexOf(ControlBarTop11) : -1;
    const bool shown = ControlBarTop11->isVisibleTo(host);
    // The settings are found under this window's class, so the strip has to be a child of the
    // panel while they are deleted.
    if (host != this)
        ControlBarTop11->setParent(this);
    DeleteControlBarSettings(ControlBarTop11);
    if (host != this) {
        if (layout && index >= 0)
            layout->insertWidget(index, ControlBarTop11);
        else
            ControlBarTop11->setParent(host);
        ControlBarTop11->setVisible(shown);
    }
    // Otherwise the destructor would save the present arrangement and the deleted settings would
    // be back at the next start.
    NotSaveToolBars = true;
    kwMessage(QStringLiteral("Перезагрузите форму, чтобы восстановить настройки панелей по-умолчанию"),
              QStringLiteral("!"));
}

// Blanks the controls that SetEditorButtons has just disabled, so they do not keep values of an
// earlier selection. It runs after the enabling and before the filling. Its changes emit signals,
// so the caller must have raised InButtonsSetting.
void TQREditPanelForm::emptyDisabled()
{
    // Shows an empty box instead of a number, since zero would be a possible position.
    for (QSpinBox *s : {EditLeft, EditTop, EditHeight, EditWidth, EditFrameWidth})
        if (!s->isEnabled())
            s->clear();
    for (QComboBox *c : {EditFont, EditFontSize, EditFrameStyle, EditBrushStyle, EditBandType, EditSysDATA})
        if (!c->isEnabled()) {
            c->setCurrentIndex(-1);
            // A typed text that is not in the list has index -1 already, so setting the index
            // again would leave the text standing.
            if (c->isEditable())
                c->clearEditText();
        }
    for (QToolButton *b : {BtnFontBold, BtnFontItalic, BtnFontUnderline, BtnFontStrikeOut, BtnAlignLeft,
                           BtnAlignCenter, BtnAlignRight, BtnFrameLeft, BtnFrameRight, BtnFrameTop,
                           BtnFrameBottom, BtnTransparent, BtnWordWrap, BtnAutosize, BtnAutoStretch,
                           BtnImageCenter, BtnResetAfterPrint, BtnForceNewColumn, BtnForceNewPage,
                           BtnAlignToBottom})
        if (!b->isEnabled())
            b->setChecked(false);
    if (!EditEnabled->isEnabled())
        EditEnabled->setChecked(false);
    if (!EditCaption->isEnabled())
        EditCaption->clear();
    // The neutral colours differ: black for the font and the background, white for the frame and
    // the brush.
    if (!EditFontColor->isEnabled())
        EditFontColor->SetSelected(clBlack);
    if (!EditColor->isEnabled())
        EditColor->SetSelected(clBlack);
    if (!EditFrameColor->isEnabled())
        EditFrameColor->SetSelected(clWhite);
    if (!EditBrushColor->isEnabled())
        EditBrushColor->SetSelected(clWhite);
}

// Brings the panel in line with the selection in three passes: enable the controls that suit the
// whole selection, blank the disabled ones, then fill the rest from the first element. With
// several elements selected the boxes therefore show the first one's values, while a change goes
// to the others too.
void TQREditPanelForm::SetEditorButtons()
{
    // A counter and not a flag, so that a refresh inside another one does not open the handlers
    // too early.
    ++InButtonsSetting;
    // Lowers the counter when the method is left, by an exception as well; otherwise the panel
    // would stay deaf to the user from then on.
    struct Lower
    {
        int &depth;
        ~Lower() { --depth; }
    } lower{InButtonsSetting};

    const bool haveReport = Editor && Editor->ThReport();
    BtnParam->setEnabled(haveReport);
    BtnSeeAll->setEnabled(haveReport);
    // Without an editor the selection is empty, and the passes below disable and blank the
    // controls.
    const QList<TQRControl *> sel = Editor ? Editor->SelectedList->Elements() : QList<TQRControl *>();

    // Each group: its controls and the kinds that keep them.
    using Keep = std::function<bool(TQRControl *)>;
    const auto is = [](auto *p) { return p != nullptr; };
    const auto label = [&](TQRControl *c) { return is(qobject_cast<TQRCustomLabel *>(c)); };
    const auto rich = [&](TQRControl *c) { return is(qobject_cast<TQRRichText *>(c)); };
    const auto image = [&](TQRControl *c) { return is(qobject_cast<TQRImage *>(c)); };
    const auto dbimage = [&](TQRControl *c) { return is(qobject_cast<TQRDBImage *>(c)); };
    const auto shape = [&](TQRControl *c) { return is(qobject_cast<TQRShape *>(c)); };
    const auto barcode = [&](TQRControl *c) { return is(qobject_cast<TREBarcode *>(c)); };
    const auto band = [&](TQRControl *c) { return is(qobject_cast<TQRCustomBand *>(c)); };
    const auto report = [&](TQRControl *c) { return is(qobject_cast<TQuickRep *>(c)); };
    const auto printable = [&](TQRControl *c) { return is(qobject_cast<TQRPrintable *>(c)); };
    // A set of controls that are switched together, and the condition an element has to meet for
    // them.
    struct Group
    {
        QList<QWidget *> controls;
        Keep keep;
    };
    // The conditions hold references to the lambdas above, so the list must not outlive this call.
    // Where a property command filters elements by kind, its filter has to agree with the
    // condition here, or an enabled control would have no effect on part of the selection.
    const QList<Group> groups = {
        {{BtnMinus}, [](TQRControl *c) { return c->Name().startsWith(QLatin1String("New_")); }},
        {{EditEnabled}, [](TQRControl *) { return true; }},
        {{EditLeft, EditTop, EditWidth, EditHeight, ImageLeft, ImageTop, ImageWidth, ImageHeight},
         [](TQRControl *) { return true; }},
        {{BtnFont, EditFont, EditFontSize, BtnFontBold, BtnFontItalic, BtnFontUnderline, BtnFontStrikeOut,
          EditFontColor},
         [&](TQRControl *c) { return label(c) || rich(c) || barcode(c) || band(c) || report(c); }},
        {{BtnAlignLeft, BtnAlignCenter, BtnAlignRight}, [&](TQRControl *c) { return label(c) || rich(c); }},
        {{BtnFrameLeft, BtnFrameRight, BtnFrameTop, BtnFrameBottom, EditFrameWidth, EditFrameColor,
          EditFrameStyle},
         [&](TQRControl *c) { return printable(c) || band(c) || report(c); }},
        {{EditMask},
         [](TQRControl *c) { return qobject_cast<TQRDBText *>(c) || qobject_cast<TQRExpr *>(c); }},
        {{BtnTransparent}, printable},
        {{BtnWordWrap}, label},
        {{BtnAutosize}, [&](TQRControl *c) { return label(c) || image(c); }},
        {{BtnAutoStretch}, [&](TQRControl *c) { return label(c) || image(c) || dbimage(c) || rich(c); }},
        {{EditColor}, [&](TQRControl *c) { return label(c) || rich(c) || barcode(c) || band(c); }},
        {{EditBrushColor, EditBrushStyle}, [](TQRControl *) { return true; }},
        {{EditCaption}, [&](TQRControl *c) { return !shape(c); }},
        {{BtnEditCaption}, [&](TQRControl *c) { return !shape(c) && !image(c); }},
        {{BtnDopParams}, [&](TQRControl *c) { return barcode(c) || shape(c) || image(c); }},
        {{BtnImageCenter}, [&](TQRControl *c) { return image(c) || dbimage(c); }},
        {{EditBandType, BtnForceNewColumn, BtnForceNewPage, BtnAlignToBottom}, band},
        {{EditSysDATA}, [](TQRControl *c) { return qobject_cast<TQRSysData *>(c) != nullptr; }},
        {{BtnResetAfterPrint}, [](TQRControl *c) { return qobject_cast<TQRExpr *>(c) != nullptr; }},
        {{BtnBringToFront, BtnSendToBack}, [&](TQRControl *c) { return !report(c); }},
        {{BtnAlLeft, BtnAlRight, BtnAlTop, BtnAlBottom, BtnAlHorSpace, BtnAlVertSpace, BtnAlHorCenter,
          BtnAlVertCenter, BtnAlHORWIndCENTER, btnAlVertWindCenter},
         printable},
    };
    for (const Group &g : groups) {
        // The whole selection has to meet the condition, and an empty one meets none. With a label
        // and a picture selected, auto size stays enabled, because both kinds have it, while the
        // font controls go off because of the picture.
        bool on = !sel.isEmpty();
        for (TQRControl *c : sel)
            on = on && g.keep(c);
        for (QWidget *w : g.controls)
            w->setEnabled(on);
    }
    // The pictures follow the element walked last.
    for (TQRControl *c : sel) {
        // The same button means two things, so number and hint change with the kind. A band or a
        // shape changes neither, and what an earlier element set remains.
        if (image(c) || dbimage(c) || rich(c)) {
            AutoStretchPicture = 65;
            BtnAutoStretch->setToolTip(QStringLiteral("Автоматически сжать картинку до определенных размеров"));
        } else if (label(c)) {
            AutoStretchPicture = 29;
            BtnAutoStretch->setToolTip(
                QStringLiteral("Расширять панель при расширении текста, если нужно, и если не авторазмер"));
        }
        // The button is enabled when the selection consists of barcodes, shapes and pictures, so
        // anything but a barcode takes the second number. The groups must have been worked through
        // before this is asked.
        if (BtnDopParams->isEnabled())
            DopParamsPicture = barcode(c) ? 66 : 38;
    }
    // The menu entry for deleting is not in a group and copies the state of its button.
    NMinus->setEnabled(BtnMinus->isEnabled());

    // The first element's values.
    TQRControl *e = sel.isEmpty() ? nullptr : sel.first();
    if (e) {
        // The content text.
        QString text;
        // Stays true when one of the kinds below supplies a text, even an empty one. It is cleared
        // for kinds without content, such as a plain band or the report.
        bool hasText = true;
        if (auto *d = qobject_cast<TQRDBText *>(e))
            text = d->DataField;
        else if (auto *di = qobject_cast<TQRDBImage *>(e))
            text = di->DataField;
        else if (auto *x = qobject_cast<TQRExpr *>(e))
            text = x->Expression;
        else if (auto *s = qobject_cast<TQRSysData *>(e))
            text = s->Text;
        else if (auto *g = qobject_cast<TQRGroup *>(e))
            text = g->Expression;
        else if (qobject_cast<TQRMemo *>(e) || rich(e))
            text = TRepoEdit::GetDopParam(e, QStringLiteral("LINES"));
        else if (image(e))
            text = TRepoEdit::GetDopParam(e, QStringLiteral("PICTURE"));
        else if (auto *sh = qobject_cast<TQRShape *>(e)) {
            // A shape shows the name of its kind for reading only. Its box is disabled here, and
            // the text is set after emptyDisabled has run, so it is not wiped.
            text = ShapeKindText(int(sh->Shape));
            EditCaption->setEnabled(false);
        } else if (auto *l = qobject_cast<TQRLabel *>(e))
            text = l->Caption;
        else if (auto *b = qobject_cast<TREBarcode *>(e))
            text = b->Value;
        else
            hasText = false;
        if (!hasText) {
            // The groups judge by what a kind is not, which lets bands and the report through; the
            // two content controls are switched off for them here.
            EditCaption->setEnabled(false);
            BtnEditCaption->setEnabled(false);
        }
        // Placed between the last enabling and the first filling. Earlier it would miss the
        // content box disabled above, later it would wipe values just set.
        emptyDisabled();
        // An equal text is not set again, because setText would move the cursor to the end while
        // the user is typing in the box.
        if (hasText && EditCaption->text() != text)
            EditCaption->setText(text);

        if (EditEnabled->isEnabled())
            EditEnabled->setChecked(e->Enabled);
        // One control is asked for the four, as they share a group. The font, frame and brush
        // blocks below do the same.
        if (EditLeft->isEnabled()) {
            EditLeft->setValue(e->Left());
            EditTop->setValue(e->Top());
            EditWidth->setValue(e->Width());
            EditHeight->setValue(e->Height());
        }
        if (EditFont->isEnabled()) {
            // In an editable box this sets the text even if the family is not in the list, so a
            // font missing on this machine still shows its name.
            EditFont->setCurrentText(e->Font.Name);
            EditFontSize->setCurrentText(QString::number(e->Font.Size));
            BtnFontBold->setChecked(e->Font.Bold);
            BtnFontItalic->setChecked(e->Font.Italic);
            BtnFontUnderline->setChecked(e->Font.Underline);
            BtnFontStrikeOut->setChecked(e->Font.StrikeOut);
            EditFontColor->SetSelected(e->Font.Color);
        }
        if (BtnAlignLeft->isEnabled()) {
            TQRAlignment a = TQRAlignment::taLeftJustify;
            if (auto *l = qobject_cast<TQRCustomLabel *>(e))
                a = l->Alignment;
            else if (auto *r = qobject_cast<TQRRichText *>(e))
                a = r->Alignment;
            // The three buttons are set from one value, so exactly the matching one is down.
            BtnAlignLeft->setChecked(a == TQRAlignment::taLeftJustify);
            BtnAlignCenter->setChecked(a == TQRAlignment::taCenter);
            BtnAlignRight->setChecked(a == TQRAlignment::taRightJustify);
        }
        if (EditFrameWidth->isEnabled()) {
            BtnFrameLeft->setChecked(e->Frame.DrawLeft);
            BtnFrameRight->setChecked(e->Frame.DrawRight);
            BtnFrameTop->setChecked(e->Frame.DrawTop);
            BtnFrameBottom->setChecked(e->Frame.DrawBottom);
            EditFrameWidth->setValue(e->Frame.Width);
            EditFrameColor->SetSelected(e->Frame.Color);
            // The style's number is the entry number; the reverse cast is in the handler of this
            // box.
            EditFrameStyle->setCurrentIndex(int(e->Frame.Style));
        }
        if (EditMask->isEnabled()) {
            if (auto *d = qobject_cast<TQRDBText *>(e))
                EditMask->setCurrentText(d->Mask);
            else if (auto *x = qobject_cast<TQRExpr *>(e))
                EditMask->setCurrentText(x->Mask);
        }
        // The enabled state is asked as well as the kind: with a band among the selected elements
        // the button is disabled, and the value of the first element must not press it down again.
        if (auto *p = qobject_cast<TQRPrintable *>(e); p && BtnTransparent->isEnabled())
            BtnTransparent->setChecked(p->Transparent);
        // Each kind fills just the flags it has. The separate tests are needed because the flags
        // belong to different groups: with a label and a picture selected, auto size is filled and
        // word wrap stays blank.
        if (auto *l = qobject_cast<TQRCustomLabel *>(e)) {
            if (BtnWordWrap->isEnabled())
                BtnWordWrap->setChecked(l->WordWrap);
            if (BtnAutosize->isEnabled())
                BtnAutosize->setChecked(l->AutoSize);
            if (BtnAutoStretch->isEnabled())
                BtnAutoStretch->setChecked(l->AutoStretch);
        } else if (auto *i = qobject_cast<TQRImage *>(e)) {
            if (BtnAutosize->isEnabled())
                BtnAutosize->setChecked(i->AutoSize);
            // The picture classes keep this button's state in Stretch, the text classes in
            // AutoStretch, the same split as in the command that writes it.
            if (BtnAutoStretch->isEnabled())
                BtnAutoStretch->setChecked(i->Stretch);
            if (BtnImageCenter->isEnabled())
                BtnImageCenter->setChecked(i->Center);
        } else if (auto *di = qobject_cast<TQRDBImage *>(e)) {
            if (BtnAutoStretch->isEnabled())
                BtnAutoStretch->setChecked(di->Stretch);
            if (BtnImageCenter->isEnabled())
                BtnImageCenter->setChecked(di->Center);
        } else if (auto *r = qobject_cast<TQRRichText *>(e)) {
            if (BtnAutoStretch->isEnabled())
                BtnAutoStretch->setChecked(r->AutoStretch);
        }
        if (EditColor->isEnabled())
            EditColor->SetSelected(e->Color);
        if (EditBrushColor->isEnabled()) {
            EditBrushColor->SetSelected(e->Brush.Color);
            EditBrushStyle->setCurrentIndex(int(e->Brush.Style));
        }
        if (auto *b = qobject_cast<TQRCustomBand *>(e); b && EditBandType->isEnabled()) {
            // A band type without an entry gives -1 and leaves the box empty.
            EditBandType->setCurrentIndex(bandTypeEntry(b));
            BtnForceNewColumn->setChecked(b->ForceNewColumn);
            BtnForceNewPage->setChecked(b->ForceNewPage);
            BtnAlignToBottom->setChecked(b->AlignToBottom);
        }
        if (auto *s = qobject_cast<TQRSysData *>(e); s && EditSysDATA->isEnabled())
            EditSysDATA->setCurrentIndex(int(s->Data));
        if (auto *x = qobject_cast<TQRExpr *>(e); x && BtnResetAfterPrint->isEnabled())
            BtnResetAfterPrint->setChecked(x->ResetAfterPrint);
    } else {
        EditCaption->setEnabled(false);
        emptyDisabled();
        // Nothing selected: the mask box is emptied as well.
        EditMask->setCurrentIndex(-1);
        EditMask->clearEditText();
    }
}

// Decides whether the layout's window may close. Accept comes in as the present decision and is
// set to false when the user cancels; a closing already refused is left alone, with the handlers
// still in place.
void TQREditPanelForm::ThOnClose(QWidget *Form, bool &Accept)
{
    Q_UNUSED(Form);
    if (!Accept)
        return;
    if (CannotSave) {
        // Valid for one closing, so it is taken back as soon as it has been used.
        CannotSave = false;
    } else if (Editor && Editor->UnchangedSinceSave()) {
        // Saved, and nothing changed since: nothing to ask.
    } else {
        const int answer = GetConfirm(QStringLiteral("Сохранить изменения ?"), QStringLiteral("Отменить"),
                                      QStringLiteral("Да"), QStringLiteral("Нет"));
        // 1 saves and 2 closes without saving. Another answer, such as the cancel button or a
        // dismissed question, keeps the window open.
        if (answer == 1) {
            // Runs the menu's save command, so saving on closing and saving by hand take the same
            // path.
            NSave->trigger();
        } else if (answer != 2) {
            Accept = false;
            return;
        }
    }
    // The window closes: its own handler comes back, without being called now.
    if (Editor)
        Editor->FormCloseHandler = OldOnClose;
    OldOnClose = nullptr;
}

// Changes the zoom relative to its present value: 100 and -10 give 90. The view is fitted to the
// new size before the handles are placed, because they are placed on what the view shows.
void TQREditPanelForm::ZoomBy(int Delta)
{
    TQuickRep *r = Editor ? Editor->ThReport() : nullptr;
    if (!r)
        return;
    r->SetZoom(r->ReportZoom() + Delta);
    if (auto *v = qobject_cast<TRepoEditDesignView *>(Editor->DesignView()))
        v->FitReport();
    Editor->SetRectCoord();
    Editor->UpdateStatusBar();
}

// Extends the selection by the neighbours of what is selected. A selected band or report adds what
// stands directly on it, another element adds the others on its band, and with nothing selected
// the report is the start. It goes one level deep: from the report it reaches the bands, not the
// elements on them.
void TQREditPanelForm::SelectAll()
{
    TQuickRep *r = Editor ? Editor->ThReport() : nullptr;
    if (!r)
        return;
    TSELECTEDList *list = Editor->SelectedList;
    // The starting selection is kept apart from the list that grows in the loop, so added elements
    // do not bring in their own neighbours.
    QList<TQRControl *> start = list->Elements();
    if (start.isEmpty())
        start << r;
    const auto addChildren = [&](TQRControl *parent) {
        for (TQRControl *c : parent->Controls()) {
            // Bands are taken whether visible or not. Printable elements must be visible, which
            // leaves out switched-off ones that are hidden at the moment.
            const bool take = qobject_cast<TQRCustomBand *>(c)
                              || (qobject_cast<TQRPrintable *>(c) && c->Visible);
            // Several starting elements on one band offer the same neighbours, so an element may
            // come up more than once.
            if (take && !list->Contains(c))
                list->Add(c);
        }
    };
    for (int i = start.size() - 1; i >= 0; --i) {
        TQRControl *c = start[i];
        if (c->IsPanel())
            addChildren(c);
        else if (qobject_cast<TQRPrintable *>(c) && c->Parent() && c->Parent()->IsPanel())
            addChildren(c->Parent());
    }
    // The report may have been the starting point or part of the old selection; it does not stay
    // selected together with its contents.
    list->Remove(r);
    Editor->SetFrameStyle(TFrameStyle::fsNone);
    Editor->SetRectCoord();
    SetEditorButtons();
}

// Shows or hides the switched-off elements of the layout. Bands and the report are passed over,
// since hiding them would take their contents along.
void TQREditPanelForm::ShowDisabled(bool Show)
{
    if (Editor && Editor->MainWin())
        for (TQRControl *c : Editor->MainWin()->findChildren<TQRControl *>())
            if (!c->IsPanel() && !c->Enabled)
                c->Visible = Show;
    // setChecked does not emit triggered, so the entry's command is not started again from here.
    NShowEnabled->setChecked(Show);
    if (Editor) {
        if (QWidget *v = Editor->DesignView())
            v->update();
        // Placed again because selected elements may just have appeared or disappeared.
        Editor->SetRectCoord();
    }
}

// Empties the saved settings; the variant itself remains.
void TQREditPanelForm::ClearVariant()
{
    variantCommand(false);
}

void TQREditPanelForm::DeleteVariant()
{
    variantCommand(true);
}

// The common path of clearing and deleting: ask, carry out, report the result, close the panel. An
// answer other than 1 leaves everything as it is.
void TQREditPanelForm::variantCommand(bool Delete)
{
    if (!Editor)
        return;
    const QString question = Delete ? QStringLiteral("Вы хотите удалить данный вариант?")
                                     : QStringLiteral("Вы хотите очистить данный вариант, не удаляя его?");
    if (GetConfirm(question) != 1)
        return;
    // Taken before the deletion, because the message about a failure names the file.
    const QString fileName = Editor->FileName();
    if (!Editor->DeleteSavedReport(Delete))
        kwMessageError((Delete ? QStringLiteral("Не удалось удалить файл ")
                               : QStringLiteral("Не удалось очистить файл "))
                       + fileName);
    else
        kwMessage(Delete ? QStringLiteral("Данный вариант удален")
                         : QStringLiteral("Все индивидуальные настройки данного варианта устранены!"),
                  QStringLiteral("!"));
    // Set before close() and after a failure too. Otherwise the closing would ask about changes,
    // and a yes would save the variant the user wanted gone.
    CannotSave = true;
    close();
}

// Closes the layout's window, not the panel. In an MDI area the form sits inside a sub-window, and
// that is what gets closed. Without a form the button does nothing.
void TQREditPanelForm::BtnCancelClick()
{
    QWidget *form = Editor ? Editor->ThForm() : nullptr;
    if (!form)
        return;
    if (auto *sub = qobject_cast<QMdiSubWindow *>(form->parentWidget()))
        sub->close();
    else
        form->close();
}

void TQREditPanelForm::closeEvent(QCloseEvent *event)
{
    // The base class handles the event first, so the test below sees whether the closing stands.
    QWidget::closeEvent(event);
    // Sent for an accepted closing, so listeners can take it that the panel is going away.
    if (event->isAccepted())
        Q_EMIT PanelClosed();
}
