/*
 * Builds and runs the modal settings window: a tree on the left chooses one page of a stack, and
 * the pages hold ordinary widgets that serve as the working copy. The constructor builds the frame
 * and pages, then fills them from the local INI object, the settings kept in the database and the
 * folder-scan list. Edits made in the widgets reach these stores through ActionSave, after the
 * confirmation and CheckFields. FDBLoaded links the two halves: it records that the database part
 * was read completely, and without it that part is neither checked nor written. Tree nodes, page
 * numbers and stack positions share one numbering, so they must change together.
 */
#include "app/tmParamProgUnit.h"

#include "app/ExchangeTypes.h"
#include "app/FrameCommandsUnit.h"
#include "app/tmDBTimersUnit.h"
#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/CheckBDEUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwAdminRight.h"
#include "core/kwConfirmUnit.h"
#include "core/kwCryptUnit.h"
#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "grids/kwDBDataSet.h"
#include "grids/kwDBGrid.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Application.h"
#include "platform/widgets/ComboEdit.h"
#include "platform/widgets/Dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGuiApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <limits>

const QString ParamProgSaveQuestion = QStringLiteral(" Сохранить изменения?");
// A prefix, not a whole message: both loading and saving the scan list append the exception's text
// after the closing \r.
const QString ParamProgScanErrorText = QStringLiteral("Ошибка при просмотре настроек параметров сканирования каталогов: \r");

// Empty unless another unit assigns it. The constructor looks at it once, so it has to be set
// before the window is created; when empty, the subscriber field becomes a plain digits-only
// input.
std::function<TSubscriberPicker(TComboEdit *)> TParamProgHooks::BindSubscriberPicker;
// The test reports failure by throwing and success by returning. BuildIntegrationPages enables the
// test button only if this is assigned at that moment, so a later assignment shows only in the
// next window.
std::function<void()> TParamProgHooks::TestTradeServer;

namespace {

const QString kMail = QStringLiteral("TolmarMail");
// One section name for two stores: in the INI file it holds auto_multiprice_open, in the database
// the day limits for the trash and for processed letters.
const QString kCommon = QStringLiteral("common");
// Field names shared by the stored scan list and the working copy behind the grid. Both data sets
// are addressed with the same constants, so a rename here must match what the data module reads
// and writes.
const QString kDirName = QStringLiteral("DirName");
const QString kAliasName = QStringLiteral("AliasName");
const QString kDirCommand = QStringLiteral("DirCommand");
const QString kDirFileName = QStringLiteral("DirFileName");
// Exists only in the working copy. It is the readable text of the DirCommand number, worked out
// again at each load, and SaveScanning leaves it out.
const QString kDirCommandName = QStringLiteral("DirCommandName");

// The filter texts also act as keys: CommandChanged passes them to selectNameFilter, which finds a
// filter by its text. OpenDialog must therefore be given these very strings.
const QString kScriptsFilter = QStringLiteral("Скрипты (VBS, JS, PAS) (*.vbs *.js *.pas)");
const QString kProgramsFilter = QStringLiteral("Программы (EXE) (*.exe *.bat)");
// Programs and scripts on Linux often have no extension.
const QString kAllFilesFilter = QStringLiteral("Все файлы (*)");

// The position in this list is the number that gets stored, both for the document kinds and in
// DirCommand of the scan list. Position 0 means nothing is done. Inserting or reordering entries
// would change the meaning of numbers already stored; a new entry belongs at the end.
QStringList documentCommands()
{
    return {QStringLiteral("Не отслеживается"), QStringLiteral("Запустить командную строку"),
            QStringLiteral("Использовать файл Active Script"), QStringLiteral("Запустить встроенный скрипт")};
}

// Positions are stored numbers here too, but they are shifted against documentCommands by the
// Velmora entry: the command line is 1 there and 2 here. A number from one list must not be looked
// up in the other.
QStringList fullIntegrationCommands()
{
    return {QStringLiteral("Не отслеживается"), QStringLiteral("Торговая программа - Velmora"),
            QStringLiteral("Запустить командную строку"), QStringLiteral("Использовать файл Active Script"),
            QStringLiteral("Запустить встроенный скрипт")};
}

QString errorText(const std::exception &e) { return QString::fromUtf8(e.what()); }

// check, spin, line and list create a control whose parent owns it and give it an object name by
// which findChild can reach it. None of them adds the control to a layout; that stays with the
// caller.
QCheckBox *check(QWidget *parent, const QString &caption, const char *name)
{
    auto *c = new QCheckBox(caption, parent);
    c->setObjectName(QString::fromLatin1(name));
    return c;
}

// QSpinBox clamps what setValue gets to this range, so a stored number outside it is shown, and
// written at the next save, as the nearest bound: with 0..255 a stored 300 becomes 255. Widen the
// range here before allowing larger stored values.
QSpinBox *spin(QWidget *parent, int min, int max, const char *name)
{
    auto *s = new QSpinBox(parent);
    s->setRange(min, max);
    s->setObjectName(QString::fromLatin1(name));
    return s;
}

QLineEdit *line(QWidget *parent, const char *name)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    return e;
}

QComboBox *list(QWidget *parent, const QStringList &items, const char *name)
{
    auto *c = new QComboBox(parent);
    c->addItems(items);
    c->setObjectName(QString::fromLatin1(name));
    return c;
}

// Nests a new horizontal row in lay, which takes ownership of it. The widgets added to the row
// later become children of the widget that carries lay.
QHBoxLayout *row(QVBoxLayout *lay)
{
    auto *h = new QHBoxLayout;
    lay->addLayout(h);
    return h;
}

// Plain text keeps Qt from guessing at rich text, so quotes, angle brackets and the \n breaks in
// the captions appear exactly as written.
QLabel *label(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// A separator text: the first character of a non-empty field.
QChar firstChar(const QString &text) { return text.isEmpty() ? QChar() : text.at(0); }

// Guards list positions read from a store: a number the list does not have falls back to entry 0.
// With 4 entries, 3 stays 3, while 4 and -1 both become 0. A later save then writes that 0.
int boundedIndex(int value, int count) { return value >= 0 && value < count ? value : 0; }

// A settings page in its scroll area, asking for the room the whole page needs (a plain
// scroll area asks for a few hundred pixels whatever it holds), so that the window opens
// wide enough for its widest page; a page taller than the screen still scrolls, beside
// its scroll bar.
class SettingsPageScroll : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;
    // QStackedWidget takes the largest hint among its pages, so this hint decides how wide the
    // whole window wants to be. It is derived from the page's current hint, which is why the
    // window asks for it only after the pages are filled.
    QSize sizeHint() const override
    {
        const QSize page = widget() ? widget()->sizeHint() : QSize();
        const int frame = 2 * frameWidth();
        // The scroll bar's width is counted even when no bar is needed, so a bar that appears
        // later does not cover part of the page. Without a frame and with a 16-pixel bar, a page
        // of 700 x 500 asks for 716 x 500.
        return page + QSize(frame + verticalScrollBar()->sizeHint().width(), frame);
    }
};

}  // namespace

// ---------------------------------------------------------------------------
TColorBox::TColorBox(QWidget *parent) : QComboBox(parent)
{
    // The colour number is kept as the item's data and the name is only its label. SetColor and
    // Color work on the data, so the order and wording of the names do not matter to them.
    for (const TColorName &n : ColorNames()) {
        QPixmap swatch(16, 12);
        const QColor c = TColorToQColor(n.Value, palette());
        // A new pixmap has undefined contents, so it has to be filled in any case; a colour that
        // cannot be turned into a valid QColor gets a transparent swatch.
        swatch.fill(c.isValid() ? c : QColor(Qt::transparent));
        {
            // The inner block ends the painter before the pixmap goes into the icon, since a
            // pixmap should not be copied while a painter is still active on it.
            QPainter p(&swatch);
            p.setPen(Qt::black);
            // With a one-pixel pen drawRect covers one pixel more than the given width and height,
            // so 15 and 11 outline the full 16 x 12 swatch.
            p.drawRect(0, 0, 15, 11);
        }
        addItem(QIcon(swatch), QString::fromLatin1(n.Name), int(n.Value));
    }
}

// A value outside the named colours is appended as a new entry without a swatch, labelled by
// ColorToString. Every stored colour can thus be shown and is saved back unchanged, and a second
// call with the same value finds the entry instead of adding another.
void TColorBox::SetColor(TColor Value)
{
    int i = findData(int(Value));
    if (i < 0) {
        addItem(ColorToString(Value), int(Value));
        // addItem appends, so the new entry is the last one.
        i = count() - 1;
    }
    setCurrentIndex(i);
}

// With no current entry currentData() is an invalid QVariant, whose toInt() is 0, so the result is
// then TColor(0).
TColor TColorBox::Color() const { return TColor(currentData().toInt()); }

void TDropDownFillBox::showPopup()
{
    // The handler runs before the base class opens the list, so entries it adds are already in the
    // popup that appears.
    if (OnDropDown)
        OnDropDown(this);
    QComboBox::showPopup();
}

// ---------------------------------------------------------------------------
// The window

TtmParamProgForm::TtmParamProgForm(QWidget *Owner) : QDialog(Owner)
{
    // Stands first so that, should the check throw, no page has been built and no setting read.
    CheckAdminRight();
    setObjectName(QStringLiteral("tmParamProgForm"));
    setWindowTitle(QStringLiteral("Установки"));
    // Borrowed, not owned: the object belongs to AppIniFile() and is freed by FreeAppIniFile().
    // All the load and save steps go through this pointer, so it must be set before the first of
    // them.
    FIni = AppIniFile();

    // The builders depend on their order. BuildFrame creates the stack and its empty page 0, and
    // the others insert their pages at fixed positions, which only works while the stack is filled
    // in ascending order.
    BuildFrame();
    BuildGeneralPages();
    BuildMailPages();
    BuildIntegrationPages();

    // 1. The standard-subscriber picker.
    if (TParamProgHooks::BindSubscriberPicker) {
        // From here on the field is read and written only through the picker's SetID and ID, so it
        // may show something other than the number, such as a name.
        FPicker = TParamProgHooks::BindSubscriberPicker(EditStdScanSubscriber);
    } else {
        // The pattern accepts an empty text too, which stands for no subscriber. The validator is
        // owned by the field it checks.
        EditStdScanSubscriber->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), EditStdScanSubscriber));
        // Without a picker the visible text is the id itself, so both functions work directly on
        // the field. This lets LoadScanning and SaveScanning treat the two cases alike.
        FPicker.SetID = [this](const QString &id) { EditStdScanSubscriber->setText(id); };
        FPicker.ID = [this] { return EditStdScanSubscriber->text(); };
    }
    // 2-3. The program-file pages, then the database-kept ones.
    LoadGeneral();
    // Puts values into widgets whose signals were connected by BuildMailPages, so toggled and
    // textChanged handlers already run during loading. textEdited handlers do not, as they answer
    // only to typing.
    LoadMail();
    LoadDatabaseSettings();
    // 4-5. Roles, integration pages.
    TreeView->expandAll();
    // The pages that the role will switch off are filled as well, because SaveIntegration writes
    // every document kind back from its widgets. The roles follow before a node is selected, since
    // TreeViewChange asks whether the page is enabled.
    LoadIntegration();
    ApplyRoles();
    // 6. The general page.
    SelectNode(0);
    // 7. The folder scanning.
    LoadScanning();
    // The tree as wide as its longest node (all of them expanded).
    TreeView->resizeColumnToContents(0);
    // The column alone leaves out the frame on both sides and the scroll bar: a 240-pixel column
    // with a 1-pixel frame and a 16-pixel bar needs 240 + 2 + 16 = 258.
    TreeView->setFixedWidth(TreeView->columnWidth(0) + 2 * TreeView->frameWidth()
                            + TreeView->verticalScrollBar()->sizeHint().width());
    // The screen of the main window is preferred, then the primary one; if there is neither, 1280
    // x 800 is assumed. The available geometry leaves out areas such as a task bar.
    QScreen *screen = kw::widgets::screenOfWidget(kw::widgets::mainForm());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    resize(DefaultSize(screen ? screen->availableGeometry().size() : QSize(1280, 800)));
}

// The order of the two calls matters: the window first grows to its hint and is then cut to the
// room, so the room wins. A hint of 900 x 1000 in a room of 1280 x 800 gives 900 x 800, and a
// small hint still gives 820 x 560.
QSize TtmParamProgForm::DefaultSize(const QSize &Room) const
{
    // As large as its widest page needs, so no text is cut, within the room.
    return QSize(820, 560).expandedTo(sizeHint()).boundedTo(Room);
}

// The grid is a child widget and is destroyed by the QWidget base, after the members of this
// class. FScanSource and FScanList are gone by then, so the grid has to let go of the source here.
TtmParamProgForm::~TtmParamProgForm()
{
    if (GridScanDir)
        GridScanDir->setDataSource(nullptr);
}

// Returns the inner widget to put controls on, while Pages and the stack hold the scroll area
// around it. Enabling, captions and selection therefore act on the scroll area, and a disabled
// scroll area disables everything inside.
QWidget *TtmParamProgForm::NewPage(int Index, const QString &Caption)
{
    auto *scroll = new SettingsPageScroll;
    // Lets the inner page grow with the window; otherwise it would keep its own size and leave the
    // stretches in its layout without effect.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *page = new QWidget;
    scroll->setWidget(page);
    // TreeViewChange reads this property for the heading above the pages.
    scroll->setProperty("Caption", Caption);
    Pages[Index] = scroll;
    // The stack position must equal Index, because TreeViewChange uses one number for both Pages
    // and the stack. An index beyond the end makes insertWidget append, so pages must be created
    // in ascending order without gaps.
    PageList->insertWidget(Index, scroll);
    return page;
}

// One edit with a button for both uses. The choice is fixed at creation: with Folder the button
// picks a directory and the result ends in a separator, otherwise it picks an existing file. Text
// typed by hand goes through neither path.
TComboEdit *TtmParamProgForm::FileEdit(QWidget *Parent, bool Folder)
{
    auto *e = new TComboEdit(Parent);
    connect(e, &TComboEdit::buttonClicked, this, [this, e, Folder] { Folder ? BrowseFolder(e) : BrowseFile(e); });
    return e;
}

void TtmParamProgForm::BuildFrame()
{
    TreeView = new QTreeWidget(this);
    TreeView->setObjectName(QStringLiteral("TreeView"));
    TreeView->setHeaderHidden(true);
    TreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The order in which nodes are created is the page numbering: counted from the top with
    // children after their parent, node n opens page n + 1. The transport node is the eighth, so
    // its number is 7 and it opens page 8. Adding, removing or moving a node shifts all pages
    // after it.
    auto top = [this](const QString &t) { return new QTreeWidgetItem(TreeView, QStringList{t}); };
    auto sub = [](QTreeWidgetItem *p, const QString &t) { return new QTreeWidgetItem(p, QStringList{t}); };
    top(QStringLiteral("Автоматизация"));
    QTreeWidgetItem *colors = top(QStringLiteral("Цвета"));
    sub(colors, QStringLiteral("Справочник товаров"));
    sub(colors, QStringLiteral("Прайс-листы"));
    sub(colors, QStringLiteral("Забракованные серии"));
    top(QStringLiteral("Форматы"));
    sub(top(QStringLiteral("Сеть")), QStringLiteral("Транспорт"));
    QTreeWidgetItem *autom = top(QStringLiteral("Автоматизация"));
    for (const char *t : {"Автоматизация почты", "Сканирование каталогов", "Общая интеграция с торг.программой",
                          "Интеграция - прайс-листы", "Интеграция - заявки", "Интеграция - накладные",
                          "Интеграция - отказы", "Интеграция - дефектуры",
                          "Интеграция - внутр.дефектура торговой программы", "Интеграция - картотека склада"})
        sub(autom, QString::fromUtf8(t));
    // TreeViewChange needs Pages and PageList, so no node may become current before all the pages
    // are built. The constructor makes its first selection only after the build steps.
    connect(TreeView, &QTreeWidget::currentItemChanged, this, [this] { TreeViewChange(); });

    LabPageName = new QLabel(QStringLiteral("Настройки программы"), this);
    LabPageName->setObjectName(QStringLiteral("LabPageName"));
    LabPageName->setTextFormat(Qt::PlainText);
    QFont f = LabPageName->font();
    f.setBold(true);
    LabPageName->setFont(f);
    PageList = new QStackedWidget(this);
    PageList->setObjectName(QStringLiteral("PageList"));
    // The page for no selection and for nodes the role does not allow. As the first widget added
    // it takes stack position 0, where the index -1 of an absent selection also leads, and its
    // empty caption clears the heading.
    auto *empty = new QWidget;
    empty->setProperty("Caption", QString());
    Pages[PageNULL] = empty;
    PageList->addWidget(empty);

    BtnOk = new QPushButton(QStringLiteral("Ok"), this);
    BtnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    BtnSave = new QPushButton(QStringLiteral("Сохранить"), this);
    BtnOk->setObjectName(QStringLiteral("BtnOk"));
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    BtnSave->setObjectName(QStringLiteral("BtnSave"));
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter in an input field
    // would press one of them. With this off, Enter triggers none of these three.
    BtnOk->setAutoDefault(false);
    BtnSave->setAutoDefault(false);
    BtnCancel->setAutoDefault(false);
    connect(BtnOk, &QPushButton::clicked, this, [this] { ActionSaveAndClose(); });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { ActionClose(); });
    connect(BtnSave, &QPushButton::clicked, this, [this] { ActionSave(); });

    // Both dialogs are created once and shared by all the file and folder fields and by the grid.
    // The directory and the filter left by one use stay in force until another use changes them.
    OpenDialog = new QFileDialog(this, QStringLiteral("Укажите файл:"));
    OpenDialog->setObjectName(QStringLiteral("OpenDialog"));
    OpenDialog->setOption(QFileDialog::DontUseNativeDialog);
    OpenDialog->setFileMode(QFileDialog::ExistingFile);
    OpenDialog->setNameFilters({kScriptsFilter, kProgramsFilter, kAllFilesFilter});
    FolderDialog = new QFileDialog(this, QStringLiteral("Укажите каталог:"));
    FolderDialog->setObjectName(QStringLiteral("FolderDialog"));
    FolderDialog->setOption(QFileDialog::DontUseNativeDialog);
    FolderDialog->setFileMode(QFileDialog::Directory);
    FolderDialog->setOption(QFileDialog::ShowDirsOnly);

    auto *right = new QVBoxLayout;
    right->addWidget(LabPageName);
    right->addWidget(PageList, 1);
    auto *body = new QHBoxLayout;
    body->addWidget(TreeView);
    body->addLayout(right, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancel);
    buttons->addWidget(BtnSave);
    auto *lay = new QVBoxLayout(this);
    lay->addLayout(body, 1);
    lay->addLayout(buttons);
}

void TtmParamProgForm::BuildGeneralPages()
{
    // General page.
    QWidget *p = NewPage(PageAll, QStringLiteral("Основные настройки"));
    auto *lay = new QVBoxLayout(p);
    // ApplyRoles shows at most one of these three groups, the one that fits the program's role.
    PanelWHS = new QGroupBox(QStringLiteral("Настройки WHS"), p);
    PanelWHS->setObjectName(QStringLiteral("PanelWHS"));
    PanelRTL = new QGroupBox(QStringLiteral("Настройки RTL"), p);
    PanelRTL->setObjectName(QStringLiteral("PanelRTL"));
    PanelMGR = new QGroupBox(QStringLiteral("Настройки MGR"), p);
    PanelMGR->setObjectName(QStringLiteral("PanelMGR"));
    auto *rtl = new QVBoxLayout(PanelRTL);
    cbPreqReady = check(PanelRTL, QStringLiteral("Набранная заявка сразу готова к отправке"), "cbPreqReady");
    cbMultiPriceAutoOpen = check(PanelRTL, QStringLiteral("Автоматически открывать мультипрайс при старте программы"),
                                 "cbMultiPriceAutoOpen");
    cbAddToEditablePreq = check(PanelRTL, QStringLiteral("Добавлять заказ к редактируемой заявке, если таковая имеется"),
                                "cbAddToEditablePreq");
    cbRequestToSendAfterPreq = check(PanelRTL, QStringLiteral("Предлагать отправить заявки сразу после их генерации"),
                                     "cbRequestToSendAfterPreq");
    for (QCheckBox *c : {cbPreqReady, cbMultiPriceAutoOpen, cbAddToEditablePreq, cbRequestToSendAfterPreq})
        rtl->addWidget(c);
    lay->addWidget(PanelWHS);
    lay->addWidget(PanelRTL);
    lay->addWidget(PanelMGR);
    lay->addWidget(label(QStringLiteral("Каталог общего доступа (печать, общие визуальные настройки):"), p));
    EditSharedDir = FileEdit(p, true);
    EditSharedDir->setObjectName(QStringLiteral("EditSharedDir"));
    lay->addWidget(EditSharedDir);
    cbDisableRefEdit = check(p, QStringLiteral("Для пользователей торговой программы - отключить редактирование справочников"),
                             "cbDisableRefEdit");
    cbToolbarAutoHide = check(p, QStringLiteral("Скрывать главную панель инструментов при разворачивании окна в программе"),
                              "cbToolbarAutoHide");
    // Not a setting of the INI object: it is read with UseAppDataFolder() and written by
    // ActionSave with SetUseAppDataFolder(), since it concerns where the settings folder lies.
    CheckAppDataFolder = check(p, QStringLiteral("Размещать локальные настройки в собственном каталоге пользователя"),
                               "CheckAppDataFolder");
    CheckAppDataFolder->setToolTip(QStringLiteral("Изменение вступит в силу при следующем запуске программы"));
    CheckMinimizeIDE = check(p, QStringLiteral("Режим упрощенной графики"), "CheckMinimizeIDE");
    CheckShowNotify = check(p, QStringLiteral("Отображать уведомления системы \nдля данного рабочего места"),
                            "CheckShowNotify");
    CheckAutoFetch = check(p, QStringLiteral("Автоматический добор таблицы при просмотре"), "CheckAutoFetch");
    CheckShowNotifyOnlyErrors = check(p, QStringLiteral("Отображать только уведомления об ошибках или предупреждения"),
                                      "CheckShowNotifyOnlyErrors");
    for (QCheckBox *c : {cbDisableRefEdit, cbToolbarAutoHide, CheckAppDataFolder, CheckMinimizeIDE, CheckShowNotify,
                         CheckAutoFetch, CheckShowNotifyOnlyErrors})
        lay->addWidget(c);
    lay->addStretch(1);

    // Colours.
    auto colorRow = [](QFormLayout *form, const QString &caption, TColorBox *&box, const char *name) {
        // The parent is taken from the form layout, so the layout must already be installed on its
        // page when colorRow is called. box is a reference to the member pointer, which is how the
        // member gets its value.
        box = new TColorBox(form->parentWidget());
        box->setObjectName(QString::fromLatin1(name));
        form->addRow(label(caption, form->parentWidget()), box);
    };
    p = NewPage(PageColorStandard, QStringLiteral("Настройки цветов"));
    auto *form = new QFormLayout(p);
    CheckFontTovarDivide = check(p, QStringLiteral("Товары - разделять наименования и формы шрифтами"),
                                 "CheckFontTovarDivide");
    form->addRow(CheckFontTovarDivide);
    form->addRow(label(QStringLiteral("Шрифт для части \"форма\":"), p));
    // Signed, because the number is a size relative to the font of the name: negative makes the
    // form part smaller, 0 leaves it equal.
    EditFontTovarFormSize = spin(p, -20, 20, "EditFontTovarFormSize");
    form->addRow(label(QStringLiteral("Размер относительно наименования:"), p), EditFontTovarFormSize);
    colorRow(form, QStringLiteral("Цвет:"), EditFontTovarFormColor, "EditFontTovarFormColor");
    colorRow(form, QStringLiteral("Цвет для писем, реестров, документов \nне допущенных к распространению, \nдля не импортированных накладных:"),
             EditColorNotUse, "EditColorNotUse");
    colorRow(form, QStringLiteral("Цвет для записей, \nне прошедших фильтацию по исключению кодов\n(справочник исключений):"),
             EditColorMissTovar, "EditColorMissTovar");
    colorRow(form, QStringLiteral("Цвет для записей без согласований:"), EditColorNullCode, "EditColorNullCode");
    colorRow(form, QStringLiteral("Цвет для записей с плохим ОТК:"), EditColorBadCode, "EditColorBadCode");
    colorRow(form, QStringLiteral("Превышение % наценки"), EditColorMaxPercent, "EditColorMaxPercent");
    colorRow(form, QStringLiteral("Отключенный код/компонент"), EditColorDisabledCode, "EditColorDisabledCode");
    colorRow(form, QStringLiteral("Расхождение НДС и макс.%  в справочниках"), EditColorNDSDiffer, "EditColorNDSDiffer");
    colorRow(form, QStringLiteral("Цвет для сроков годности:"), EditColorDeadline, "EditColorDeadline");
    colorRow(form, QStringLiteral("на фоне:"), EditColorDeadline2BG, "EditColorDeadline2BG");

    p = NewPage(PageColor, QStringLiteral("Цветовые настройки в справочнике товаров"));
    form = new QFormLayout(p);
    CheckDoGroupColors = check(p, QStringLiteral("Активизировать раскладку цветов по группам (цвета указываются в справочнике групп)"),
                               "CheckDoGroupColors");
    form->addRow(CheckDoGroupColors);
    // The check box takes the place of the row's label. The colour box is not tied to it and stays
    // editable when it is unticked, so a colour can be kept while its use is switched off; both
    // are saved separately.
    auto pair = [p, form](const QString &caption, QCheckBox *&c, const char *cn, TColorBox *&b, const char *bn) {
        c = check(p, caption, cn);
        b = new TColorBox(p);
        b->setObjectName(QString::fromLatin1(bn));
        form->addRow(c, b);
    };
    pair(QStringLiteral("Весовой товар (штрих коды - вес.)"), ChecDoColorFloatKol, "ChecDoColorFloatKol",
         EditColorFloatKol, "EditColorFloatKol");
    pair(QStringLiteral("Валютный товар"), CheckDoColorValute, "CheckDoColorValute", EditColorValute, "EditColorValute");
    pair(QStringLiteral("Выделить активную группу товаров"), CheckDoColorActiveGroup, "CheckDoColorActiveGroup",
         EditColorActiveGroup, "EditColorActiveGroup");
    pair(QStringLiteral("Товар отпускается по рецептам"), CheckDoColorIsREcepted, "CheckDoColorIsREcepted",
         EditColorIsREcepted, "EditColorIsREcepted");
    pair(QStringLiteral("Товар из списка жизненно важных"), CheckDoColorIsliveNeed, "CheckDoColorIsliveNeed",
         EditColorIsLiveNeed, "EditColorIsLiveNeed");

    p = NewPage(PageColorPrices, QStringLiteral("Прайс-листы"));
    form = new QFormLayout(p);
    colorRow(form, QStringLiteral("Цвет для прайс-листов, предназн. для одного пользователя:"), EditColorPriceOneClient,
             "EditColorPriceOneClient");
    colorRow(form, QStringLiteral("Цвет для прайс-листов, предназначенных для группы пользователей:"),
             EditColorPriceGroup, "EditColorPriceGroup");

    p = NewPage(PageColorInvoice, QStringLiteral("Забракованные серии"));
    form = new QFormLayout(p);
    const char *const rows[6] = {"\"Серия найдена \nв забракованных\"",
                                 "\"Серия в браке \nу одного из производителей\"",
                                 "\"Похожая серия в браке \nу данного производителя\"",
                                 "\"Похожая серия в браке \nу одного из производителей\"",
                                 "\"Все серии данного товара\nи производителя в браке\"",
                                 "\"Cерия в браке у товаров \nс похожим наименованием\""};
    // Row i edits factor i + 1: index 0 is loaded from and saved to the Factor1 settings, and i =
    // 2 gets the object names EditColorBadSeriaFactor3 and EditColorBadSeriaFactor3BG. The order
    // of rows must stay that of the factors.
    for (int i = 0; i < 6; ++i) {
        // A form row has room for one field widget, so the text colour and the background colour
        // share a container. Its margins are removed to keep the boxes level with the other rows.
        auto *w = new QWidget(p);
        auto *h = new QHBoxLayout(w);
        h->setContentsMargins(0, 0, 0, 0);
        EditBadSeria[i] = new TColorBox(w);
        EditBadSeria[i]->setObjectName(QStringLiteral("EditColorBadSeriaFactor%1").arg(i + 1));
        EditBadSeriaBG[i] = new TColorBox(w);
        EditBadSeriaBG[i]->setObjectName(QStringLiteral("EditColorBadSeriaFactor%1BG").arg(i + 1));
        h->addWidget(EditBadSeria[i]);
        h->addWidget(label(QStringLiteral("на фоне:"), w));
        h->addWidget(EditBadSeriaBG[i]);
        form->addRow(label(QString::fromUtf8(rows[i]), p), w);
    }

    // Formats.
    p = NewPage(PageFormats, QStringLiteral("Форматы"));
    form = new QFormLayout(p);
    EditShortDateFormat = line(p, "EditShortDateFormat");
    EditLongDateFormat = line(p, "EditLongDateFormat");
    // The same range that SetMyCurrencyDecimals accepts. A wider range here would let that setter
    // raise in the middle of a save.
    EditCurrDecimals = spin(p, 0, 255, "EditCurrDecimals");
    EditThousandSeparator = line(p, "EditThousandSeparator");
    EditDecimalSeparator = line(p, "EditDecimalSeparator");
    EditCurrencyString = line(p, "EditCurrencyString");
    EditDateSeparator = line(p, "EditDateSeparator");
    // These settings are single characters. An emptied field is allowed, and SaveProgramFile then
    // keeps the previous separator.
    for (QLineEdit *e : {EditThousandSeparator, EditDecimalSeparator, EditDateSeparator})
        e->setMaxLength(1);
    form->addRow(label(QStringLiteral("Малый \nформат даты:"), p), EditShortDateFormat);
    form->addRow(label(QStringLiteral("Большой \nформат даты:"), p), EditLongDateFormat);
    form->addRow(label(QStringLiteral("Число символов после запятой в денежн.единицах:"), p), EditCurrDecimals);
    form->addRow(label(QStringLiteral("Разделитель тысяч в числах:"), p), EditThousandSeparator);
    form->addRow(label(QStringLiteral("Разделитель дробной части:"), p), EditDecimalSeparator);
    form->addRow(label(QStringLiteral("Обозначение валюты:"), p), EditCurrencyString);
    form->addRow(label(QStringLiteral("Разделитель в датах:"), p), EditDateSeparator);
}

void TtmParamProgForm::BuildMailPages()
{
    // Mail.
    QWidget *p = NewPage(PageMail, QStringLiteral("Настройки почты"));
    auto *lay = new QVBoxLayout(p);
    auto *from = new QGroupBox(QStringLiteral("Поле \"От\""), p);
    auto *ff = new QFormLayout(from);
    leFromFIO = line(from, "leFromFIO");
    leFromEmail = line(from, "leFromEmail");
    leFromOrg = line(from, "leFromOrg");
    ff->addRow(QStringLiteral("ФИО:"), leFromFIO);
    ff->addRow(QStringLiteral("E-mail адрес:"), leFromEmail);
    ff->addRow(QStringLiteral("Организация:"), leFromOrg);
    auto *reply = new QGroupBox(QStringLiteral("Поле \"Обратный адрес\""), p);
    auto *rf = new QFormLayout(reply);
    leReplytoFIO = line(reply, "leReplytoFIO");
    leReplytoEmail = line(reply, "leReplytoEmail");
    rf->addRow(QStringLiteral("ФИО:"), leReplytoFIO);
    rf->addRow(QStringLiteral("E-mail адрес:"), leReplytoEmail);
    // For display only: the values belong to the workstation's own subscriber record, and
    // SaveDatabaseSettings does not read these fields.
    for (QLineEdit *e : {leFromFIO, leFromEmail, leFromOrg, leReplytoFIO, leReplytoEmail})
        e->setReadOnly(true);
    lay->addWidget(from);
    lay->addWidget(reply);
    MailEditBtn = new QPushButton(QStringLiteral("Параметры соединения с Internet"), p);
    MailEditBtn->setObjectName(QStringLiteral("MailEditBtn"));
    MailEditBtn->setToolTip(QStringLiteral("Параметры электронной почты"));
    MailEditBtn->setAutoDefault(false);
    // The dialog is reached by its registered command name, so this window does not depend on the
    // unit that provides it. A false result is answered with the not-available warning.
    connect(MailEditBtn, &QPushButton::clicked, this, [] {
        // The registered dialog edits only the dial-up group of the mail settings.
        if (!RunFrameCommand(QStringLiteral("EditMailParams")))
            kwMessageWarning(NotAvailableText(QStringLiteral("Параметры соединения с Internet"), FrameParts::Network()));
    });
    lay->addWidget(MailEditBtn, 0, Qt::AlignLeft);
    CheckDispatchMailSelectively = check(p, QStringLiteral("Доставка почты разрешена только отдельным пользователям"),
                                         "CheckDispatchMailSelectively");
    CheckCanDispatchMail = check(p, QStringLiteral("Разрешить данному рабочему месту (пользователю) доставку почты"),
                                 "CheckCanDispatchMail");
    CheckHideMailProgressOnMinimizeApp =
        check(p, QStringLiteral("Скрывать прогресс доставки почты и другие прогрессы, если приложение свернуто"),
              "CheckHideMailProgressOnMinimizeApp");
    CheckMailProgressMDIChild = check(p, QStringLiteral("Разместить прогресс доставки почты  в главном окне приложения"),
                                      "CheckMailProgressMDIChild");
    for (QCheckBox *c : {CheckDispatchMailSelectively, CheckCanDispatchMail, CheckHideMailProgressOnMinimizeApp,
                         CheckMailProgressMDIChild})
        lay->addWidget(c);
    lay->addStretch(1);

    // Transport.
    p = NewPage(PageMailTransport, QStringLiteral("Транспорт"));
    lay = new QVBoxLayout(p);
    QHBoxLayout *h = row(lay);
    h->addWidget(label(QStringLiteral("Таймаут:"), p));
    // Seconds here, milliseconds in the database. The upper bound exceeds what a signed 32-bit
    // count of milliseconds can hold, so CheckFields refuses anything above 2147483.
    EditTimeout = spin(p, 0, 9999999, "EditTimeout");
    h->addWidget(EditTimeout);
    h->addWidget(label(QStringLiteral("сек"), p));
    h->addStretch(1);
    h = row(lay);
    h->addWidget(label(QStringLiteral("Тип пакетов:"), p));
    // The position is the stored package type: 0 without an extension, 1 with one.
    EditPackageType = list(p, {QStringLiteral("Zip без расширения"), QStringLiteral("Zip-пакет с расширением")},
                           "EditPackageType");
    EditPackageType->setToolTip(QStringLiteral("Используется в случае проблем при передаче стандартных пакетов по почте."));
    h->addWidget(EditPackageType);
    h->addStretch(1);
    // Used for both servers; the position is the stored connection type, 0 plain and 1 TLS.
    // LoadDatabaseSettings passes the count 2 as a literal, which has to follow if an entry is
    // added.
    const QStringList ioTypes = {QStringLiteral("Обычное"), QStringLiteral("TLS (безопасное на спец.порт)")};
    // Keeps letters out but accepts an empty text and any number of digits, so the range 1 to
    // 65535 is left to CheckFields. One validator serves both port fields and is owned by the
    // window.
    auto *digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);

    auto *smtp = new QGroupBox(QStringLiteral("Отправка почты (SMTP)"), p);
    auto *sf = new QFormLayout(smtp);
    leSMTPserver = line(smtp, "leSMTPserver");
    leSMTPport = line(smtp, "leSMTPport");
    leSMTPusername = line(smtp, "leSMTPusername");
    leSMTPpassword = line(smtp, "leSMTPpassword");
    cbSMTPUsesPOP3Params = check(smtp, QStringLiteral("Использовать логин и пароль получения почты (POP3)"),
                                 "cbSMTPUsesPOP3Params");
    leSMTPIOHANDLERTYPE = list(smtp, ioTypes, "leSMTPIOHANDLERTYPE");
    sf->addRow(QStringLiteral("SMTP-сервер:"), leSMTPserver);
    sf->addRow(QStringLiteral("Порт:"), leSMTPport);
    sf->addRow(cbSMTPUsesPOP3Params);
    sf->addRow(QStringLiteral("Пользователь:"), leSMTPusername);
    sf->addRow(QStringLiteral("Пароль:"), leSMTPpassword);
    sf->addRow(QStringLiteral("Тип соединения:"), leSMTPIOHANDLERTYPE);
    auto *pop = new QGroupBox(QStringLiteral("Получение почты (POP3)"), p);
    auto *pf = new QFormLayout(pop);
    lePOP3server = line(pop, "lePOP3server");
    lePOP3port = line(pop, "lePOP3port");
    lePOP3username = line(pop, "lePOP3username");
    lePOP3password = line(pop, "lePOP3password");
    lePOP3IOHANDLERType = list(pop, ioTypes, "lePOP3IOHANDLERType");
    pf->addRow(QStringLiteral("Почтовый сервер:"), lePOP3server);
    pf->addRow(QStringLiteral("Порт:"), lePOP3port);
    pf->addRow(QStringLiteral("Пользователь:"), lePOP3username);
    pf->addRow(QStringLiteral("Пароль:"), lePOP3password);
    pf->addRow(QStringLiteral("Тип соединения:"), lePOP3IOHANDLERType);
    // 0 is the minimum, and a spin box shows its special value text there, so no limit is stored
    // as 0 and reads as words.
    EditMaxMessageSize = spin(pop, 0, 1024 * 1024, "EditMaxMessageSize");
    EditMaxMessageSize->setSuffix(QStringLiteral(" МБ"));
    EditMaxMessageSize->setSpecialValueText(QStringLiteral("без ограничения"));
    EditMaxMessageSize->setToolTip(QStringLiteral("Письмо больше этого размера не принимается: оно остается на сервере, "
                                                  "а в журнале почты и в уведомлениях сказано, от кого оно и какого размера."));
    pf->addRow(QStringLiteral("Наибольший размер письма:"), EditMaxMessageSize);
    for (QLineEdit *e : {leSMTPport, lePOP3port}) {
        e->setValidator(digits);
        // Five digits are enough for 65535; 65536 to 99999 can still be typed and are refused by
        // CheckFields.
        e->setMaxLength(5);
    }
    for (QLineEdit *e : {leSMTPpassword, lePOP3password})
        e->setEchoMode(QLineEdit::Password);
    lay->addWidget(smtp);
    lay->addWidget(pop);
    cbOnlyTolmarMail = check(p, QStringLiteral("Принимать почту только от подписчиков системы Kavit (блокировать СПАМ)"),
                             "cbOnlyTolmarMail");
    cbReconnectAfterMessage = check(p, QStringLiteral("Переподключиться к серверу после каждого письма (при плохой связи, когда сложно прокачать всю почту за раз)"),
                                    "cbReconnectAfterMessage");
    lay->addWidget(cbOnlyTolmarMail);
    lay->addWidget(cbReconnectAfterMessage);
    lay->addStretch(1);

    // textEdited answers to typing only. The setText that copies the name into the other field
    // does not emit it, so the two handlers cannot call each other in a loop, and loading does not
    // start them.
    connect(leSMTPserver, &QLineEdit::textEdited, this, [this] { ServerKeyReleased(leSMTPserver, lePOP3server); });
    connect(lePOP3server, &QLineEdit::textEdited, this, [this] { ServerKeyReleased(lePOP3server, leSMTPserver); });
    // toggled also fires when loading changes the box, but not when setChecked leaves its state as
    // it was. LoadDatabaseSettings therefore calls UsesPOP3Changed itself as well.
    connect(cbSMTPUsesPOP3Params, &QCheckBox::toggled, this, [this] { UsesPOP3Changed(); });
    // Marks that the user has typed a password. Only then does saving encrypt the field; otherwise
    // the stored text is kept. Text set by the program does not raise the flag, which is why
    // textEdited is used.
    connect(leSMTPpassword, &QLineEdit::textEdited, this, [this] { FSMTPPasswordTyped = true; });
    // While SMTP uses the POP3 login, each typed password is copied over. The SMTP flag has to be
    // set by hand, as setText does not emit textEdited for that field.
    connect(lePOP3password, &QLineEdit::textEdited, this, [this] {
        FPOP3PasswordTyped = true;
        if (cbSMTPUsesPOP3Params->isChecked()) {
            leSMTPpassword->setText(lePOP3password->text());
            FSMTPPasswordTyped = true;
        }
    });
    // Unlike the passwords, the user name is followed through textChanged, so a name put there by
    // the program is copied too, not just a typed one.
    connect(lePOP3username, &QLineEdit::textChanged, this, [this] {
        if (cbSMTPUsesPOP3Params->isChecked())
            leSMTPusername->setText(lePOP3username->text());
    });

    // Automation.
    p = NewPage(PageAutomatization, QStringLiteral("Автоматизация"));
    lay = new QVBoxLayout(p);
    cbAutoSend = check(p, QStringLiteral("Сразу отправлять исходящую почту после ее формирования, если есть подключение к Интернет"),
                       "cbAutoSend");
    lay->addWidget(cbAutoSend);
    // A row of check box, number and unit. Unticking disables the number, and for the two minute
    // intervals SaveProgramFile takes exactly this disabled state as off. The widget pointers come
    // back through the reference parameters.
    auto checkedSpin = [p, lay](const QString &before, QCheckBox *&c, const char *cn, QSpinBox *&s, const char *sn,
                                int max, const QString &after) {
        QHBoxLayout *h = row(lay);
        c = check(p, before, cn);
        s = spin(p, 0, max, sn);
        h->addWidget(c);
        h->addWidget(s);
        h->addWidget(label(after, p));
        h->addStretch(1);
        // toggled is emitted on a change only. A box that starts unticked and is loaded as
        // unticked sends nothing, so the load methods set the enabled state themselves.
        QObject::connect(c, &QCheckBox::toggled, s, &QWidget::setEnabled);
    };
    // Interval minutes beyond 35791 do not fit the timers' milliseconds.
    checkedSpin(QStringLiteral("Проверять почту каждые"), checkboxCheckPeriod, "checkboxCheckPeriod",
                editMailCheckInterval, "editMailCheckInterval", 35791, QStringLiteral("минут"));
    checkedSpin(QStringLiteral("Генерировать обновления каждые"), checkboxAutoGenPackages, "checkboxAutoGenPackages",
                editPackageInterval, "editPackageInterval", 35791, QStringLiteral("минут"));
    checkedSpin(QStringLiteral("Хранить письма в Корзине максимум "), cbMaxDaysInTrash, "cbMaxDaysInTrash",
                editMaxDaysInTrash, "editMaxDaysInTrash", 36500, QStringLiteral("дней"));
    checkedSpin(QStringLiteral("Хранить письма в Прочитанных максимум"), cbMaxDaysInProcessed, "cbMaxDaysInProcessed",
                editMaxDaysInProcessed, "editMaxDaysInProcessed", 36500, QStringLiteral("дней"));
    cbAutoGenerateUpdates = check(p, QStringLiteral("Автоматически генерировать все данные всем подписчикам при сеансе связи (доставке почты)"),
                                  "cbAutoGenerateUpdates");
    lay->addWidget(cbAutoGenerateUpdates);
    h = row(lay);
    h->addWidget(label(QStringLiteral("Автоматически посылать запросы \nклиенту в случае получения пакетов с \nпропущенным интервалом через"), p));
    EditMailMissInterval = spin(p, 0, 36500, "EditMailMissInterval");
    h->addWidget(EditMailMissInterval);
    h->addWidget(label(QStringLiteral("дней"), p));
    h->addStretch(1);
    cbAutoDisconnectOnParsing = check(p, QStringLiteral("Автоматически отсоединяться от Интернет после получения почты \n(до ее обработки), если используется DialUp-соединение."),
                                      "cbAutoDisconnectOnParsing");
    lay->addWidget(cbAutoDisconnectOnParsing);
    h = row(lay);
    h->addWidget(label(QStringLiteral("Сброс подключения к базе каждые:"), p));
    // The same bound as for the two robots: 35791 minutes are 2147460000 milliseconds, which still
    // fits a signed 32-bit number, while 35792 minutes would not.
    EditReconnectInterval = spin(p, 0, 35791, "EditReconnectInterval");
    h->addWidget(EditReconnectInterval);
    h->addWidget(label(QStringLiteral("минут"), p));
    h->addStretch(1);
    lay->addStretch(1);

    // Automatic mail.
    p = NewPage(PageAutoMail, QStringLiteral("Автоматизация обработки почты"));
    lay = new QVBoxLayout(p);
    lay->addWidget(label(QStringLiteral("При получении нестандартного письма от Tolmar \nвыполнять команду:"), p));
    // The position is the stored command. This list is not among FCommandLists, so choosing no
    // action leaves the file name field enabled.
    EditAutoMailCommand = list(p, {QStringLiteral("Нет действий"), QStringLiteral("Active Script"),
                                   QStringLiteral("Встроенный скрипт")},
                               "EditAutoMailCommand");
    lay->addWidget(EditAutoMailCommand);
    EditAutoMailFileName = FileEdit(p, false);
    EditAutoMailFileName->setObjectName(QStringLiteral("EditAutoMailFileName"));
    lay->addWidget(EditAutoMailFileName);
    lay->addWidget(label(QStringLiteral("Каталог экспорта\nпри приеме автопочты:"), p));
    // Sits on the mail automation page and is filled by LoadMail, but it is SaveScanning that
    // writes it, together with the scanned folder.
    EditStdExportDir = FileEdit(p, true);
    EditStdExportDir->setObjectName(QStringLiteral("EditStdExportDir"));
    lay->addWidget(EditStdExportDir);
    lay->addStretch(1);

    // Folder scanning.
    p = NewPage(PageAutoScanDir, QStringLiteral("Сканирование каталогов"));
    lay = new QVBoxLayout(p);
    lay->addWidget(label(QStringLiteral("Произвольные скрипты:"), p));
    lay->addWidget(label(QStringLiteral("Сканирование каталогов:"), p));
    // The window owns the data set and its source through smart pointers; CDSScanDir is a plain
    // alias to the same data set. LoadScanning defines the fields, fills the rows and only then
    // connects the grid.
    FScanList = std::make_unique<TClientDataSet>();
    CDSScanDir = FScanList.get();
    CDSScanDir->Name = QStringLiteral("CDSScanDir");
    FScanSource = std::make_unique<TDataSource>(CDSScanDir);
    GridScanDir = new TkwDBGrid(p);
    GridScanDir->setObjectName(QStringLiteral("GridScanDir"));
    GridScanDir->setMinimumHeight(140);
    lay->addWidget(GridScanDir, 1);
    auto *stdBox = new QGroupBox(QStringLiteral("Стандартный робот почты:"), p);
    auto *sl = new QVBoxLayout(stdBox);
    h = row(sl);
    h->addWidget(label(QStringLiteral("задержка реакции:"), stdBox));
    EditScanDirsDelay = spin(stdBox, 0, 86400, "EditScanDirsDelay");
    h->addWidget(EditScanDirsDelay);
    h->addWidget(label(QStringLiteral("секунд"), stdBox));
    h->addStretch(1);
    sl->addWidget(label(QStringLiteral("Каталог:"), stdBox));
    EditStdScanDir = FileEdit(stdBox, true);
    EditStdScanDir->setObjectName(QStringLiteral("EditStdScanDir"));
    sl->addWidget(EditStdScanDir);
    sl->addWidget(label(QStringLiteral("Подписчик по умолчанию для корневого подкаталога:"), stdBox));
    EditStdScanSubscriber = new TComboEdit(stdBox);
    EditStdScanSubscriber->setObjectName(QStringLiteral("EditStdScanSubscriber"));
    sl->addWidget(EditStdScanSubscriber);
    EditStdScanUseTolmarServer = check(stdBox, QStringLiteral("Если не указан подписчик, то посылать на сервер"),
                                       "EditStdScanUseTolmarServer");
    sl->addWidget(EditStdScanUseTolmarServer);
    lay->addWidget(stdBox);
}

void TtmParamProgForm::BuildIntegrationPages()
{
    QWidget *p = NewPage(PageIntegration, QStringLiteral("Интеграция с торговой программой"));
    auto *lay = new QVBoxLayout(p);
    QHBoxLayout *h = row(lay);
    h->addWidget(label(QStringLiteral("Тип:"), p));
    EditFullIntegrationCommand = list(p, fullIntegrationCommands(), "EditFullIntegrationCommand");
    h->addWidget(EditFullIntegrationCommand, 1);
    ButtonTestTradeServer = new QPushButton(QStringLiteral("Проверить сервер"), p);
    ButtonTestTradeServer->setObjectName(QStringLiteral("ButtonTestTradeServer"));
    ButtonTestTradeServer->setToolTip(QStringLiteral("Проверить связь с сервером торговой программы"));
    // Decided once, while the window is built, by whether the hook is assigned. CommandChanged
    // leaves this button out, so the choice of integration type does not alter its state.
    ButtonTestTradeServer->setEnabled(bool(TParamProgHooks::TestTradeServer));
    connect(ButtonTestTradeServer, &QPushButton::clicked, this, &TtmParamProgForm::ButtonTestTradeServerClick);
    h->addWidget(ButtonTestTradeServer);
    lay->addWidget(label(QStringLiteral("Параметры:"), p));
    // Two parameter sets share this place. CommandChanged shows the Velmora page for position 1 of
    // the list above and the file page for the positions after it.
    PageListIntegrationParams = new QStackedWidget(p);
    PageListIntegrationParams->setObjectName(QStringLiteral("PageListIntegrationParams"));
    lay->addWidget(PageListIntegrationParams);

    PageIntegrationParamsVelmora = new QWidget;
    PageIntegrationParamsVelmora->setObjectName(QStringLiteral("PageIntegrationParamsVelmora"));
    PageIntegrationParamsVelmora->setProperty("Caption", QStringLiteral("Параметры Velmora"));
    auto *vf = new QFormLayout(PageIntegrationParamsVelmora);
    QWidget *v = PageIntegrationParamsVelmora;
    EditFullIntegrationVelmoraAlias = new TDropDownFillBox(v);
    EditFullIntegrationVelmoraAlias->setObjectName(QStringLiteral("EditFullIntegrationVelmoraAlias"));
    EditFullIntegrationVelmoraAlias->setEditable(true);
    // The aliases are fetched each time the list is opened rather than when the window is built.
    // If CheckBDE returns false, the list keeps what it had.
    EditFullIntegrationVelmoraAlias->OnDropDown = [](TDropDownFillBox *box) {
        if (!CheckBDE(true, true, QString()))
            return;
        // clear() also empties the edit line of an editable combo box, so the typed text is saved
        // first and put back afterwards. It may name an alias that is not in the list.
        const QString text = box->currentText();
        box->clear();
        box->addItems(BDEAliasNames());
        box->setEditText(text);
    };
    vf->addRow(QStringLiteral("Рабочая область:"), EditFullIntegrationVelmoraAlias);
    // The position is a yes or no: loading selects 1 for true, and saving compares the position
    // with 1. A third entry would be saved as false.
    const QStringList importItems = {QStringLiteral("НЕ импортировать"), QStringLiteral("Импортировать при синхронизации")};
    EditFullIntegrationVelmoraNDS = list(v, importItems, "EditFullIntegrationVelmoraNDS");
    EditFullIntegrationVelmoraIsRecepted = list(v, importItems, "EditFullIntegrationVelmoraIsRecepted");
    EditFullIntegrationVelmoraIsLiveneed = list(v, importItems, "EditFullIntegrationVelmoraIsLiveneed");
    EditFullIntegrationVelmoraMaxPercents = list(v, importItems, "EditFullIntegrationVelmoraMaxPercents");
    vf->addRow(QStringLiteral("Ставки НДС:"), EditFullIntegrationVelmoraNDS);
    vf->addRow(QStringLiteral("Рецептурный список:"), EditFullIntegrationVelmoraIsRecepted);
    vf->addRow(QStringLiteral("Жизненно важный список:"), EditFullIntegrationVelmoraIsLiveneed);
    vf->addRow(QStringLiteral("Импорт максимальных % наценки:"), EditFullIntegrationVelmoraMaxPercents);
    CheckFullIntegrationVelmoraNoDeleteCodes = check(v, QStringLiteral("НЕ удалять коды в Kavit, если их нет в VELMORA"),
                                                     "CheckFullIntegrationVelmoraNoDeleteCodes");
    CheckFullIntegrationVelmoraNoDeleteProducerReestr =
        check(v, QStringLiteral("НЕ удалять реестры цен в Velmora, если они созданы\n не программой Kavit"),
              "CheckFullIntegrationVelmoraNoDeleteProducerReestr");
    CheckFullIntegrationVelmoraNoExportBadSEries = check(v, QStringLiteral("Не передавать забракованные серии\nв программу"),
                                                         "CheckFullIntegrationVelmoraNoExportBadSEries");
    CheckFullIntegrationVelmoraNoExportProducerReestr = check(v, QStringLiteral("Не передавать реестр цен \nв программу"),
                                                              "CheckFullIntegrationVelmoraNoExportProducerReestr");
    for (QCheckBox *c : {CheckFullIntegrationVelmoraNoDeleteCodes, CheckFullIntegrationVelmoraNoDeleteProducerReestr,
                         CheckFullIntegrationVelmoraNoExportBadSEries, CheckFullIntegrationVelmoraNoExportProducerReestr})
        vf->addRow(c);
    EditFullIntegrationVelmoraBrakDays = spin(v, 0, 36500, "EditFullIntegrationVelmoraBrakDays");
    vf->addRow(QStringLiteral("Актуальность брака (в днях):"), EditFullIntegrationVelmoraBrakDays);

    PageIntegrationParams = new QWidget;
    PageIntegrationParams->setObjectName(QStringLiteral("PageIntegrationParams"));
    PageIntegrationParams->setProperty("Caption", QStringLiteral("Параметры"));
    auto *pl = new QVBoxLayout(PageIntegrationParams);
    pl->addWidget(label(QStringLiteral("Файл, командная строка:"), PageIntegrationParams));
    EditFullIntegrationFile = FileEdit(PageIntegrationParams, false);
    EditFullIntegrationFile->setObjectName(QStringLiteral("EditFullIntegrationFile"));
    pl->addWidget(EditFullIntegrationFile);
    pl->addStretch(1);
    PageListIntegrationParams->addWidget(PageIntegrationParamsVelmora);
    PageListIntegrationParams->addWidget(PageIntegrationParams);

    lay->addWidget(label(QStringLiteral("Расписание:"), p));
    EditFullIntegrationCheckMail = check(p, QStringLiteral("По факту получения обновлений с сервера"),
                                         "EditFullIntegrationCheckMail");
    EditFullIntegrationCheckMailBefore = check(p, QStringLiteral("В начале процедуры доставки почты"),
                                               "EditFullIntegrationCheckMailBefore");
    lay->addWidget(EditFullIntegrationCheckMail);
    lay->addWidget(EditFullIntegrationCheckMailBefore);
    h = row(lay);
    h->addWidget(label(QStringLiteral("Каждые"), p));
    EditFullIntegrationPeriod = spin(p, 0, 35791, "EditFullIntegrationPeriod");
    h->addWidget(EditFullIntegrationPeriod);
    h->addWidget(label(QStringLiteral("минут"), p));
    h->addStretch(1);
    h = row(lay);
    CheckFirstTimePeriod = check(p, QStringLiteral("Только в интервале между:"), "CheckFirstTimePeriod");
    EditFullIntegrationFirstTimePeriod = line(p, "EditFullIntegrationFirstTimePeriod");
    CheckLastTimePeriod = check(p, QStringLiteral("и"), "CheckLastTimePeriod");
    EditFullIntegrationLastTimePeriod = line(p, "EditFullIntegrationLastTimePeriod");
    for (QLineEdit *e : {EditFullIntegrationFirstTimePeriod, EditFullIntegrationLastTimePeriod}) {
        // The mask asks for two digits on each side of the colon and shows spaces for places not
        // filled. It does not limit the values, so 29:75 can be typed; CheckFields tests hours and
        // minutes.
        e->setInputMask(QStringLiteral("99:99; "));
        e->setMaximumWidth(70);
    }
    // The time fields have two switches: their own box and the chosen command. These connections
    // cover the first; CommandChanged enables the fields only when both allow it.
    connect(CheckFirstTimePeriod, &QCheckBox::toggled, EditFullIntegrationFirstTimePeriod, &QWidget::setEnabled);
    connect(CheckLastTimePeriod, &QCheckBox::toggled, EditFullIntegrationLastTimePeriod, &QWidget::setEnabled);
    h->addWidget(CheckFirstTimePeriod);
    h->addWidget(EditFullIntegrationFirstTimePeriod);
    h->addWidget(CheckLastTimePeriod);
    h->addWidget(EditFullIntegrationLastTimePeriod);
    h->addStretch(1);
    lay->addStretch(1);

    // Document kinds.
    auto kind = [this](QWidget *page, TIntegrationKind &k, const QString &prefix, const QString &trigger,
                       const QString &fileCaption) {
        // Fills a page for one document kind and records its controls in k, so loading, saving and
        // the enabling rule can treat all kinds alike. Object names come from the prefix:
        // IntegrationPrices gives EditIntegrationPricesCommand, EditIntegrationPricesPath and so
        // on.
        auto *l = new QVBoxLayout(page);
        QHBoxLayout *r = row(l);
        r->addWidget(label(QStringLiteral("Тип:"), page));
        // Kept so that ApplyRoles can bring the right variant to the front and TreeViewChange can
        // tell which of two variants is shown.
        k.Page = page;
        // The list has to be a direct child of page: CommandChanged takes the list's parent widget
        // as the area to enable or disable. The name is empty here because it is built from the
        // prefix on the next line.
        k.Command = list(page, documentCommands(), "");
        k.Command->setObjectName(QStringLiteral("Edit%1Command").arg(prefix));
        r->addWidget(k.Command, 1);
        l->addWidget(label(QStringLiteral("Расписание:"), page));
        k.CheckExists = check(page, trigger, "");
        k.CheckExists->setObjectName(QStringLiteral("Edit%1CheckExists").arg(prefix));
        l->addWidget(k.CheckExists);
        l->addWidget(label(QStringLiteral("Каталог обмена:"), page));
        k.Path = FileEdit(page, true);
        k.Path->setObjectName(QStringLiteral("Edit%1Path").arg(prefix));
        l->addWidget(k.Path);
        l->addWidget(label(fileCaption, page));
        k.FileName = FileEdit(page, false);
        k.FileName->setObjectName(QStringLiteral("Edit%1FileName").arg(prefix));
        l->addWidget(k.FileName);
        l->addStretch(1);
    };
    const QString run = QStringLiteral("Запуск программы, скрипта:");
    // From here to the end of the method this name hides the helper function line(), so calls to
    // that helper have to come before it.
    const QString line = QStringLiteral("Командная строка, скрипт");
    const QString fileTrigger = QStringLiteral("По факту обнаружения файла в каталоге");
    kind(NewPage(PageIntegrationPrices, QStringLiteral("Прайс-листы")), Prices, QStringLiteral("IntegrationPrices"),
         QStringLiteral("По факту размещения файла в каталоге"), run);
    kind(NewPage(PageIntegrationPreq, QStringLiteral("Заявки")), Preq, QStringLiteral("IntegrationPreq"),
         QStringLiteral("По факту появления заявки в базе"), run);
    auto pair = [this, &kind](int index, const QString &caption, QStackedWidget *&stack, TIntegrationKind &whs,
                              const QString &whsCaption, const QString &whsPrefix, const QString &whsTrigger,
                              TIntegrationKind &rtl, const QString &rtlCaption, const QString &rtlPrefix,
                              const QString &rtlTrigger, const QString &fileCaption) {
        // A page that exists in a WHS and an RTL variant. Both are built and both keep their
        // loaded values; the inner stack shows the one ApplyRoles selects.
        QWidget *page = NewPage(index, caption);
        auto *l = new QVBoxLayout(page);
        l->setContentsMargins(0, 0, 0, 0);
        stack = new QStackedWidget(page);
        l->addWidget(stack);
        for (auto [k, c, pre, trig] : {std::tuple{&whs, whsCaption, whsPrefix, whsTrigger},
                                       std::tuple{&rtl, rtlCaption, rtlPrefix, rtlTrigger}}) {
            // Created without a parent, as the stack adopts it in addWidget. Each variant gets its
            // own box, and that box becomes the parent of its command list, so a choice in one
            // variant does not enable or disable the controls of the other.
            auto *sub = new QGroupBox(c);
            sub->setObjectName(QStringLiteral("Page%1").arg(pre));
            stack->addWidget(sub);
            kind(sub, *k, pre, trig, fileCaption);
        }
    };
    pair(PageIntegrationInvoice, QStringLiteral("Накладные"), PageListInvoice, InvoiceWHS,
         QStringLiteral("Интеграция  WHS по накладным"), QStringLiteral("IntegrationInvoiceWHS"), fileTrigger,
         InvoiceRTL, QStringLiteral("Интеграция в Retail по накладным"), QStringLiteral("IntegrationInvoiceRTL"),
         QStringLiteral("По факту появления накладной в базе"), run);
    pair(PageIntegrationRefusal, QStringLiteral("Интеграция по отказам"), PageListRefusal, RefusalWHS,
         QStringLiteral("Интеграция  WHS по отказам"), QStringLiteral("IntegrationRefusalWHS"), fileTrigger, RefusalRTL,
         QStringLiteral("Интеграция в Retail по отказам"), QStringLiteral("IntegrationRefusalRTL"),
         QStringLiteral("По факту появления записей в базе"), run);
    pair(PageIntegrationDefect, QStringLiteral("Интеграция по дефектуре"), PageListDefect, DefectWHS,
         QStringLiteral("Интеграция в WHS по дефектурам"), QStringLiteral("IntegrationDefectWHS"),
         QStringLiteral("По факту появления записей в базе"), DefectRTL,
         QStringLiteral("Интеграция  Retail по дефектурам"), QStringLiteral("IntegrationDefectRTL"), fileTrigger, line);
    kind(NewPage(PageIntegrationExtDefect, QStringLiteral("Дефектура в торговой программе")), ExtDefect,
         QStringLiteral("IntegrationExtDefect"), QStringLiteral("По факту размещения файла в каталоге"), run);

    p = NewPage(PageIntegrationCard, QStringLiteral("Анализ картотеки"));
    lay = new QVBoxLayout(p);
    lay->addWidget(label(QStringLiteral("Импорт картотеки:"), p));
    EditCardsImportCommand = list(p, {QStringLiteral("Нет действий"), QStringLiteral("Active Script"),
                                      QStringLiteral("Встроенный скрипт"), QStringLiteral("Программа")},
                                  "EditCardsImportCommand");
    lay->addWidget(EditCardsImportCommand);
    EditCardsImportFileName = FileEdit(p, false);
    EditCardsImportFileName->setObjectName(QStringLiteral("EditCardsImportFileName"));
    lay->addWidget(EditCardsImportFileName);
    lay->addStretch(1);

    // The lists that follow the rule of CommandChanged. A new document kind has to be entered
    // here, or its controls will not react to its command; the mail and card-import lists are
    // deliberately outside the rule's reach only in the sense that they are not entered.
    FCommandLists = {EditFullIntegrationCommand, Prices.Command,     Preq.Command,      InvoiceWHS.Command,
                     InvoiceRTL.Command,         RefusalWHS.Command, RefusalRTL.Command, DefectWHS.Command,
                     DefectRTL.Command,          ExtDefect.Command};
    // activated is emitted for a choice made by the user, not for setCurrentIndex. LoadIntegration
    // therefore applies the rule to all these lists itself after filling them.
    for (QComboBox *c : FCommandLists)
        connect(c, &QComboBox::activated, this, [this, c] { CommandChanged(c); });
}

// ---------------------------------------------------------------------------
// Navigation

QTreeWidgetItem *TtmParamProgForm::Node(int Index) const
{
    // Counts the nodes from the top, each parent before its children, and returns the one with
    // number Index. Number 2 is reached as first top node 0, second top node 1, its first child 2.
    // A number past the last node gives nullptr, which TreeViewChange uses to end its search.
    // Collapsed branches count as well.
    int n = 0;
    QTreeWidgetItem *found = nullptr;
    // A lambda cannot call itself by name, hence the std::function. After a hit, found stops the
    // loops and the remaining calls.
    std::function<void(QTreeWidgetItem *)> walk = [&](QTreeWidgetItem *item) {
        if (found)
            return;
        // The counter is compared first and raised afterwards, so every visited node uses up
        // exactly one number.
        if (n++ == Index) {
            found = item;
            return;
        }
        for (int i = 0; i < item->childCount() && !found; ++i)
            walk(item->child(i));
    };
    for (int i = 0; i < TreeView->topLevelItemCount() && !found; ++i)
        walk(TreeView->topLevelItem(i));
    return found;
}

void TtmParamProgForm::SelectNode(int Index)
{
    // A negative number clears the selection, which leads to the empty page.
    QTreeWidgetItem *item = Index >= 0 ? Node(Index) : nullptr;
    // currentItemChanged is not emitted when the node is already current, so the page is refreshed
    // by a direct call; in the other case the signal makes that call.
    if (TreeView->currentItem() == item)
        TreeViewChange();
    else
        TreeView->setCurrentItem(item);
}

void TtmParamProgForm::TreeViewChange()
{
    // Finds the number of the current node by asking Node for 0, 1, 2 and so on until the pointers
    // match. Each request walks the tree again, which is acceptable for the few nodes here and
    // keeps the numbering in one place.
    int index = -1;
    if (QTreeWidgetItem *current = TreeView->currentItem()) {
        for (int i = 0; QTreeWidgetItem *n = Node(i); ++i)
            if (n == current) {
                index = i;
                break;
            }
    }
    // Page 0 is the empty one, so nodes are shifted by one: node 0 gives page 1, and no selection,
    // -1, gives page 0.
    int page = index + 1;
    // A node whose page the role has switched off stays in the tree, but selecting it shows the
    // empty page and an empty heading.
    if (page < 0 || page >= PageCount || !Pages[page]->isEnabled())
        page = PageNULL;
    PageList->setCurrentIndex(page);
    LabPageName->setText(Pages[page]->property("Caption").toString());
    // A shown integration page re-applies its list's rule.
    auto shownList = [&](const TIntegrationKind &a, const TIntegrationKind &b, QStackedWidget *stack) {
        // Of the two variants on a page only the one in front counts, as its list is the one the
        // user sees.
        return stack->currentWidget() == a.Page ? a.Command : b.Command;
    };
    // The file dialog is shared, and each CommandChanged call sets its name filter. Applying the
    // rule again when a page is shown makes the filter fit that page's command and not the list
    // handled last.
    switch (page) {
    case PageIntegration: CommandChanged(EditFullIntegrationCommand); break;
    case PageIntegrationPrices: CommandChanged(Prices.Command); break;
    case PageIntegrationPreq: CommandChanged(Preq.Command); break;
    case PageIntegrationInvoice: CommandChanged(shownList(InvoiceWHS, InvoiceRTL, PageListInvoice)); break;
    case PageIntegrationRefusal: CommandChanged(shownList(RefusalWHS, RefusalRTL, PageListRefusal)); break;
    case PageIntegrationDefect: CommandChanged(shownList(DefectWHS, DefectRTL, PageListDefect)); break;
    case PageIntegrationExtDefect: CommandChanged(ExtDefect.Command); break;
    default: break;
    }
}

int TtmParamProgForm::ActivePage() const { return PageList->currentIndex(); }

QString TtmParamProgForm::HeadingText() const { return LabPageName->text(); }

// Adapts the window to the program's role. It does not change any values: pages are disabled
// rather than removed, so the numbering of nodes and pages stays the same for every role.
void TtmParamProgForm::ApplyRoles()
{
    const TSubscriberTypes role = AppSubscriberType;
    PanelWHS->setVisible(role == stWHS);
    PanelRTL->setVisible(role == stRTL);
    PanelMGR->setVisible(role == stNONE);
    // Relies on the integration pages having consecutive numbers from PageIntegration to
    // PageIntegrationCard. The card page has no case of its own and stays enabled for all roles.
    for (int i = PageIntegration; i <= PageIntegrationCard; ++i) {
        bool on = true;
        switch (i) {
        case PageIntegration:
        case PageIntegrationRefusal:
        case PageIntegrationInvoice: on = role != stNONE; break;
        case PageIntegrationPrices:
        case PageIntegrationPreq:
        case PageIntegrationDefect: on = role == stWHS; break;
        case PageIntegrationExtDefect: on = role == stRTL; break;
        default: break;
        }
        Pages[i]->setEnabled(on);
    }
    // Only stWHS selects the WHS variants; any other role gets the RTL ones, including roles for
    // which the page itself is disabled.
    const bool whs = role == stWHS;
    PageListInvoice->setCurrentWidget(whs ? InvoiceWHS.Page : InvoiceRTL.Page);
    PageListRefusal->setCurrentWidget(whs ? RefusalWHS.Page : RefusalRTL.Page);
    PageListDefect->setCurrentWidget(whs ? DefectWHS.Page : DefectRTL.Page);
}

// Entry 0, and -1 for no choice, mean the kind is not tracked, so the rest of its page is
// disabled; any other entry enables it. The texts stay in the disabled fields and are still saved.
void TtmParamProgForm::CommandChanged(QComboBox *List)
{
    const int index = List->currentIndex();
    QWidget *page = List->parentWidget();
    // findChildren goes through all levels, so labels, nested parameter pages and the fields
    // inside them are included. Descendants that are windows of their own are left alone.
    for (QWidget *w : page->findChildren<QWidget *>()) {
        // The server check does not depend on the command chosen.
        if (w != List && w != ButtonTestTradeServer && !w->isWindow())
            w->setEnabled(index > 0);
    }
    // The loop has just enabled everything on the page for a chosen command, including the two
    // time fields, so their own boxes have to be applied afterwards.
    if (List == EditFullIntegrationCommand) {
        // The time fields still follow their boxes.
        EditFullIntegrationFirstTimePeriod->setEnabled(index > 0 && CheckFirstTimePeriod->isChecked());
        EditFullIntegrationLastTimePeriod->setEnabled(index > 0 && CheckLastTimePeriod->isChecked());
    }
    // With nothing to run there is no file to pick, so the dialog's filter and the parameter page
    // stay as they were.
    if (index <= 0)
        return;
    OpenDialog->selectNameFilter(index == 1 ? kProgramsFilter : kScriptsFilter);
    // In this list entry 1 is Velmora, which has its own parameters; entries 2 to 4 all use the
    // one file or command field.
    if (List == EditFullIntegrationCommand)
        PageListIntegrationParams->setCurrentWidget(index == 1 ? PageIntegrationParamsVelmora : PageIntegrationParams);
}

void TtmParamProgForm::BrowseFile(TComboEdit *Edit)
{
    // Opens the dialog in the folder of the file already entered. With an empty field it opens
    // where the dialog was left last time.
    const QString current = Edit->text().trimmed();
    if (!current.isEmpty())
        OpenDialog->setDirectory(QFileInfo(current).absolutePath());
    // Cancelling, or accepting without a file, leaves the field untouched.
    if (kw::widgets::execModal(OpenDialog) != QDialog::Accepted || OpenDialog->selectedFiles().isEmpty())
        return;
    Edit->setText(OpenDialog->selectedFiles().constFirst());
}

void TtmParamProgForm::BrowseFolder(TComboEdit *Edit)
{
    const QString current = Edit->text().trimmed();
    // The entered folder is used as a start only if it exists, as it may be typed by hand or lie
    // on a drive that is not connected.
    if (!current.isEmpty() && QFileInfo(current).isDir())
        FolderDialog->setDirectory(current);
    if (kw::widgets::execModal(FolderDialog) != QDialog::Accepted || FolderDialog->selectedFiles().isEmpty())
        return;
    // The stored folders keep a trailing separator, while the dialog returns the path without one.
    Edit->setText(IncludeTrailingSeparator(FolderDialog->selectedFiles().constFirst()));
}

// Lets the second server name follow while the first is typed, as long as the two agree. With
// "mai" in Other, typing the next letter gives "mail"; without its last character that equals
// Other, so Other becomes "mail". Once Other holds a different name it no longer matches and is
// left alone. Deleting a character does not carry over, unless Other is empty.
void TtmParamProgForm::ServerKeyReleased(QLineEdit *Self, QLineEdit *Other)
{
    const QString text = Self->text();
    if (Other->text().isEmpty() || Other->text() == text.left(text.size() - 1))
        Other->setText(text);
}

// Applies the box that makes SMTP use the POP3 login. Ticked, the SMTP fields are locked and take
// over name, password, placeholder and typed flag, so they look and save like the POP3 ones.
// Unticked, they are only unlocked and keep the copied contents as a starting point.
void TtmParamProgForm::UsesPOP3Changed()
{
    const bool on = cbSMTPUsesPOP3Params->isChecked();
    leSMTPusername->setEnabled(!on);
    leSMTPpassword->setEnabled(!on);
    if (!on)
        return;
    leSMTPusername->setText(lePOP3username->text());
    leSMTPpassword->setText(lePOP3password->text());
    leSMTPpassword->setPlaceholderText(lePOP3password->placeholderText());
    // Copied together with the text: if the box is unticked later, saving must know whether the
    // SMTP field holds a typed password or merely the display of a stored one.
    FSMTPPasswordTyped = FPOP3PasswordTyped;
}

// ---------------------------------------------------------------------------
// Opening

void TtmParamProgForm::LoadGeneral()
{
    TMyIniFile &ini = *FIni;
    // This key and auto_multiprice_open have no property in the settings object. They are read
    // here and written in SaveProgramFile by section and key, so the names must be the same in
    // both places.
    cbPreqReady->setChecked(ini.ReadBool(QStringLiteral("RTL"), QStringLiteral("PreqReady"), true));
    cbMultiPriceAutoOpen->setChecked(ini.ReadBool(kCommon, QStringLiteral("auto_multiprice_open"), false));
    cbAddToEditablePreq->setChecked(ini.AddToEditablePreq());
    cbRequestToSendAfterPreq->setChecked(ini.RequestToSendAfterPreq());
    // Read from the file at this moment, not from a field of the settings object.
    EditSharedDir->setText(ini.SharedDir());
    cbDisableRefEdit->setChecked(ini.DisableRefEdit());
    cbToolbarAutoHide->setChecked(ini.ToolbarAutoHide());
    CheckAppDataFolder->setChecked(UseAppDataFolder());
    CheckMinimizeIDE->setChecked(ini.MinimizeIDE());
    CheckShowNotify->setChecked(ini.ShowNotify());
    CheckAutoFetch->setChecked(ini.AutoFetch());
    CheckShowNotifyOnlyErrors->setChecked(ini.ShowNotifyOnlyErrors());

    CheckFontTovarDivide->setChecked(ini.FontTovarDivide());
    EditFontTovarFormSize->setValue(ini.FontTovarFormSize());
    EditFontTovarFormColor->SetColor(ini.FontTovarFormColor());
    EditColorNotUse->SetColor(ini.ColorNotUse());
    EditColorMissTovar->SetColor(ini.ColorMissTovar());
    EditColorNullCode->SetColor(ini.ColorNullcode());
    EditColorBadCode->SetColor(ini.ColorBadCode());
    EditColorMaxPercent->SetColor(ini.ColorMaxPercent());
    EditColorDisabledCode->SetColor(ini.ColorDisabledCode());
    EditColorNDSDiffer->SetColor(ini.ColorNDSDiffer());
    EditColorDeadline->SetColor(ini.ColorDeadline());
    EditColorDeadline2BG->SetColor(ini.ColorDeadline2BG());
    CheckDoGroupColors->setChecked(ini.DoGroupColors());
    ChecDoColorFloatKol->setChecked(ini.DoColorFloatKol());
    EditColorFloatKol->SetColor(ini.ColorFloatKol());
    CheckDoColorValute->setChecked(ini.DoColorVAlute());
    EditColorValute->SetColor(ini.ColorvAlute());
    CheckDoColorActiveGroup->setChecked(ini.DoColorActiveGroup());
    EditColorActiveGroup->SetColor(ini.ColorActiveGroup());
    CheckDoColorIsREcepted->setChecked(ini.DoColorIsRecepted());
    EditColorIsREcepted->SetColor(ini.ColorIsREcepted());
    CheckDoColorIsliveNeed->setChecked(ini.DoColorIsLiveNeed());
    EditColorIsLiveNeed->SetColor(ini.ColorIsliveNeed());
    EditColorPriceOneClient->SetColor(ini.ColorPriceOneClient());
    EditColorPriceGroup->SetColor(ini.ColorPriceGroup());
    // Factor n goes to index n - 1, matching the rows built in BuildGeneralPages and the
    // assignments in SaveProgramFile.
    const TColor bad[6] = {ini.ColorBadSeriaFactor1(), ini.ColorBadSeriaFactor2(), ini.ColorBadSeriaFactor3(),
                           ini.ColorBadSeriaFactor4(), ini.ColorBadSeriaFactor5(), ini.ColorBadSeriaFactor6()};
    const TColor badBG[6] = {ini.ColorBadSeriaFactor1BG(), ini.ColorBadSeriaFactor2BG(), ini.ColorBadSeriaFactor3BG(),
                             ini.ColorBadSeriaFactor4BG(), ini.ColorBadSeriaFactor5BG(), ini.ColorBadSeriaFactor6BG()};
    for (int i = 0; i < 6; ++i) {
        EditBadSeria[i]->SetColor(bad[i]);
        EditBadSeriaBG[i]->SetColor(badBG[i]);
    }

    EditShortDateFormat->setText(ini.MyShortDateFormat());
    EditLongDateFormat->setText(ini.MyLongDateFormat());
    EditCurrDecimals->setValue(ini.MyCurrencyDecimals());
    EditThousandSeparator->setText(QString(ini.MyThousandSeparator()));
    EditDecimalSeparator->setText(QString(ini.MyDecimalSeparator()));
    EditCurrencyString->setText(ini.MyCurrencyString());
    EditDateSeparator->setText(QString(ini.MyDateSeparator()));
}

// Loads the mail and automation settings that belong to this workstation and come from the INI
// file. The mailbox itself and the day limits are in the database and follow in
// LoadDatabaseSettings.
void TtmParamProgForm::LoadMail()
{
    TMyIniFile &ini = *FIni;
    CheckCanDispatchMail->setChecked(ini.CanDispatchMail());
    CheckHideMailProgressOnMinimizeApp->setChecked(ini.HideMailProgressOnMinimizeApp());
    CheckMailProgressMDIChild->setChecked(ini.MailProgressMDIChild());
    cbAutoSend->setChecked(ini.AutoSend());
    // Interval rule: -1 is off.
    for (auto [c, s, v] : {std::tuple{checkboxCheckPeriod, editMailCheckInterval, ini.MailCheckInterval()},
                           std::tuple{checkboxAutoGenPackages, editPackageInterval, ini.AutoPackageInterval()}}) {
        c->setChecked(v != -1);
        // Set directly, because a box that was unticked before and is unticked now emits no
        // toggled signal, and the number would stay enabled and be saved as an interval.
        s->setEnabled(v != -1);
        // When off, the field is shown empty instead of with a number; saving sees it disabled and
        // writes -1 without reading its value.
        if (v != -1)
            s->setValue(v);
        else
            s->clear();
    }
    cbAutoGenerateUpdates->setChecked(ini.AutoGenerateUpdates());
    cbAutoDisconnectOnParsing->setChecked(ini.AutoDisconnectOnParsing());
    EditReconnectInterval->setValue(ini.ReconnectInterval());
    // The stored number is checked against the list, so an unknown command appears as no action.
    EditAutoMailCommand->setCurrentIndex(boundedIndex(ini.AutoMailCommand(), EditAutoMailCommand->count()));
    EditAutoMailFileName->setText(ini.AutoMailFileName());
    EditStdExportDir->setText(ini.StdExportDir());
}

void TtmParamProgForm::LoadDatabaseSettings()
{
    // Defaults first: they stay when the database cannot be read.
    EditTimeout->setValue(60);
    EditPackageType->setCurrentIndex(0);
    leSMTPport->setText(QStringLiteral("25"));
    lePOP3port->setText(QStringLiteral("110"));
    EditMaxMessageSize->setValue(kMailDefaultMaxMessageSizeMB);
    cbOnlyTolmarMail->setChecked(true);
    // Both limits start as active, with 20 and 14 days set below.
    for (auto [c, s] : {std::pair{cbMaxDaysInTrash, editMaxDaysInTrash}, std::pair{cbMaxDaysInProcessed, editMaxDaysInProcessed}}) {
        c->setChecked(true);
        s->setEnabled(true);
    }
    editMaxDaysInTrash->setValue(20);
    editMaxDaysInProcessed->setValue(14);
    for (QComboBox *c : {EditFullIntegrationVelmoraNDS, EditFullIntegrationVelmoraIsRecepted,
                         EditFullIntegrationVelmoraIsLiveneed, EditFullIntegrationVelmoraMaxPercents})
        c->setCurrentIndex(0);
    // Brings the SMTP fields in line with the box even if it never changes and so never emits its
    // signal.
    UsesPOP3Changed();

    // Leaves with the defaults on show and before FDBLoaded can become true, so
    // SaveDatabaseSettings will not write these defaults over the common settings.
    if (!DM || !DM->DB->connected()) {
        CreateHintE(QStringLiteral("Нет подключения к базе данных: настройки почтового ящика, хранения писем и "
                                   "интеграции, общие для всех рабочих мест, показаны по умолчанию и не будут сохранены."),
                    QStringLiteral("Установки"));
        return;
    }
    try {
        TFDBIniFile &db = *DM->IniFile();
        // Own organisation, shown only: a failure here leaves the fields empty.
        try {
            const TSubscriberProperties me = DM->FindSubscriber(DM->MyID());
            // A negative ID means the own subscriber was not found; the sender fields then stay
            // empty.
            if (me.ID >= 0) {
                leFromFIO->setText(me.Name);
                leFromEmail->setText(me.tolmar_mail);
                leReplytoFIO->setText(me.Name);
                leReplytoEmail->setText(me.tolmar_mail);
            }
        } catch (const std::exception &) {
        }
        CheckDispatchMailSelectively->setChecked(DM->DispatchMailSelectively());
        EditMailMissInterval->setValue(DM->MailMissInterval());
        // Stored in milliseconds, with one minute as the default.
        const int timeout = db.ReadInteger(kMail, QStringLiteral("Timeout"), 60000);
        // Integer division drops the part below a second: 60000 shows as 60 and 1500 as 1, which
        // the next save would store as 1000. A negative number is replaced by 60.
        EditTimeout->setValue(timeout < 0 ? 60 : timeout / 1000);
        EditPackageType->setCurrentIndex(boundedIndex(DM->PackageType(), EditPackageType->count()));
        leSMTPserver->setText(db.ReadString(kMail, QStringLiteral("SMTPServer"), QString()));
        leSMTPport->setText(QString::number(db.ReadInteger(kMail, QStringLiteral("SMTPPort"), 25)));
        leSMTPusername->setText(db.ReadString(kMail, QStringLiteral("SMTPUserName"), QString()));
        // The stored, encrypted text is kept as it is and not put into the field. Saving uses it
        // again unless the user types a new password.
        FStoredSMTPPassword = db.ReadString(kMail, QStringLiteral("SMTPPassword1"), QString());
        leSMTPIOHANDLERTYPE->setCurrentIndex(
            boundedIndex(db.ReadInteger(kMail, QStringLiteral("SMTPIOHANDLERTYPE"), 0), 2));
        lePOP3server->setText(db.ReadString(kMail, QStringLiteral("POP3Server"), QString()));
        lePOP3port->setText(QString::number(db.ReadInteger(kMail, QStringLiteral("POP3Port"), 110)));
        lePOP3username->setText(db.ReadString(kMail, QStringLiteral("POP3UserName"), QString()));
        FStoredPOP3Password = db.ReadString(kMail, QStringLiteral("POP3Password1"), QString());
        lePOP3IOHANDLERType->setCurrentIndex(
            boundedIndex(db.ReadInteger(kMail, QStringLiteral("POP3IOHANDLERTYPE"), 0), 2));
        cbOnlyTolmarMail->setChecked(db.ReadBool(kMail, QStringLiteral("OnlyTolmarMail"), true));
        cbReconnectAfterMessage->setChecked(db.ReadBool(kMail, QStringLiteral("ReconnectAfterMSG"), false));
        // A negative stored number is treated as 0, that is, as no limit.
        EditMaxMessageSize->setValue(std::max(0, db.ReadInteger(kMail, QStringLiteral("MaxMessageSizeMB"),
                                                                kMailDefaultMaxMessageSizeMB)));
        // The stored passwords are never shown; the field tells that one is kept.
        const QString kept = QStringLiteral("(пароль сохранён)");
        leSMTPpassword->setPlaceholderText(FStoredSMTPPassword.isEmpty() ? QString() : kept);
        lePOP3password->setPlaceholderText(FStoredPOP3Password.isEmpty() ? QString() : kept);
        // Comes after the POP3 name and both placeholders are set, because ticking the box copies
        // them into the SMTP fields. The call below covers the case in which the box does not
        // change.
        cbSMTPUsesPOP3Params->setChecked(db.ReadBool(kMail, QStringLiteral("SMTPUsesPOP3"), false));
        UsesPOP3Changed();
        // Day rule: -1 keeps for ever.
        for (auto [c, s, key, def] :
             {std::tuple{cbMaxDaysInTrash, editMaxDaysInTrash, QStringLiteral("max_days_in_trash"), 20},
              std::tuple{cbMaxDaysInProcessed, editMaxDaysInProcessed, QStringLiteral("max_days_in_processed"), 14}}) {
            // A limit of -1 unticks the box and leaves the number at its default of 20 or 14, so
            // ticking the box again offers a sensible value.
            const int v = db.ReadInteger(kCommon, key, def);
            c->setChecked(v != -1);
            s->setEnabled(v != -1);
            if (v != -1)
                s->setValue(v);
        }
        EditFullIntegrationVelmoraNDS->setCurrentIndex(DM->FullIntegrationVelmoraNDS() ? 1 : 0);
        EditFullIntegrationVelmoraIsRecepted->setCurrentIndex(DM->FullIntegrationVelmoraIsRecepted() ? 1 : 0);
        EditFullIntegrationVelmoraIsLiveneed->setCurrentIndex(DM->FullIntegrationVelmoraIsLiveNeed() ? 1 : 0);
        EditFullIntegrationVelmoraMaxPercents->setCurrentIndex(DM->FullIntegrationVelmoraMAXPercents() ? 1 : 0);
        CheckFullIntegrationVelmoraNoDeleteCodes->setChecked(DM->FullIntegrationVelmoraNoDeleteCodes());
        CheckFullIntegrationVelmoraNoDeleteProducerReestr->setChecked(DM->FullIntegrationVelmoraNoDeleteProducerReestr());
        CheckFullIntegrationVelmoraNoExportBadSEries->setChecked(DM->FullIntegrationVelmoraNoExportBadSeries());
        CheckFullIntegrationVelmoraNoExportProducerReestr->setChecked(DM->FullIntegrationVelmoraNoExportProducerReestr());
        EditFullIntegrationVelmoraBrakDays->setValue(DM->FullIntegrationVelmoraBrakDays());
        // Set as the very last step, so it is true only if every value above was read.
        FDBLoaded = true;
    } catch (const std::exception &e) {
        // Part of the widgets may already hold stored values and the rest defaults. Keeping the
        // flag false prevents such a mixture from being written.
        FDBLoaded = false;
        CreateHintE(QStringLiteral("Настройки, общие для всех рабочих мест, не прочитаны из базы данных и не будут "
                                   "сохранены: ") + errorText(e),
                    QStringLiteral("Установки"));
    }
}

// Fills the integration pages from the INI file, whatever the role. The Velmora options on the
// same page are common to all workstations and were loaded by LoadDatabaseSettings.
void TtmParamProgForm::LoadIntegration()
{
    TMyIniFile &ini = *FIni;
    EditFullIntegrationCommand->setCurrentIndex(boundedIndex(ini.FullIntegrationCommand(), EditFullIntegrationCommand->count()));
    EditFullIntegrationFile->setText(ini.FullIntegrationFile());
    EditFullIntegrationVelmoraAlias->setEditText(ini.FullIntegrationVelmoraAlias());
    EditFullIntegrationCheckMail->setChecked(ini.FullIntegrationCheckMail());
    EditFullIntegrationCheckMailBefore->setChecked(ini.FullIntegrationCheckMailBefore());
    EditFullIntegrationPeriod->setValue(ini.FullIntegrationPeriod());
    // An empty stored time means no bound, so there is no separate setting for the boxes: they are
    // ticked when a time is present.
    for (auto [c, e, v] : {std::tuple{CheckFirstTimePeriod, EditFullIntegrationFirstTimePeriod, ini.FullIntegrationFirstTimePeriod()},
                           std::tuple{CheckLastTimePeriod, EditFullIntegrationLastTimePeriod, ini.FullIntegrationLastTimePeriod()}}) {
        c->setChecked(!v.trimmed().isEmpty());
        e->setEnabled(c->isChecked());
        if (c->isChecked())
            e->setText(v);
    }
    // Takes all four values of a document kind in one go. The command is checked against the list,
    // the other three are shown as stored.
    auto load = [](TIntegrationKind &k, int command, bool checkExists, const QString &path, const QString &file) {
        k.Command->setCurrentIndex(boundedIndex(command, k.Command->count()));
        k.CheckExists->setChecked(checkExists);
        k.Path->setText(path);
        k.FileName->setText(file);
    };
    load(Prices, ini.IntegrationPricesCommand(), ini.IntegrationPricesCheckExists(), ini.IntegrationpricesPath(),
         ini.IntegrationPricesFileName());
    load(Preq, ini.IntegrationPreqCommand(), ini.IntegrationPreqCheckExists(), ini.IntegrationPreqPath(),
         ini.IntegrationPreqFileName());
    load(InvoiceRTL, ini.IntegrationInvoiceRTLCommand(), ini.IntegrationInvoiceRTLCheckExists(),
         ini.IntegrationInvoiceRTLPath(), ini.IntegrationInvoiceRTLFileName());
    load(InvoiceWHS, ini.IntegrationInvoiceWHSCommand(), ini.IntegrationInvoiceWHSCheckExists(),
         ini.IntegrationInvoiceWHSPath(), ini.IntegrationInvoiceWHSFileName());
    load(RefusalRTL, ini.IntegrationRefusalRTLCommand(), ini.IntegrationRefusalRTLCheckExists(),
         ini.IntegrationRefusalRTLPath(), ini.IntegrationRefusalRTLFileName());
    load(RefusalWHS, ini.IntegrationRefusalWHSCommand(), ini.IntegrationRefusalWHSCheckExists(),
         ini.IntegrationRefusalWHSPath(), ini.IntegrationRefusalWHSFileName());
    load(DefectWHS, ini.IntegrationDefectWHSCommand(), ini.IntegrationDefectWHSCheckExists(),
         ini.IntegrationDefectWHSPath(), ini.IntegrationDefectWHSFileName());
    load(DefectRTL, ini.IntegrationDefectRTLCommand(), ini.IntegrationDefectRTLCheckExists(),
         ini.IntegrationDefectRTLPath(), ini.IntegrationDefectRTLFileName());
    load(ExtDefect, ini.IntegrationExtDefectCommand(), ini.IntegrationExtDefectCheckExists(),
         ini.IntegrationExtDefectPath(), ini.IntegrationExtDefectFileName());
    EditCardsImportCommand->setCurrentIndex(boundedIndex(ini.CardsIMportCommand(), EditCardsImportCommand->count()));
    EditCardsImportFileName->setText(ini.CardsImportFileName());
    // Needed because setCurrentIndex does not emit activated. It also enables the fields only now,
    // after all the values they depend on are in place.
    for (QComboBox *c : FCommandLists)
        CommandChanged(c);
}

// Fills the scanning page, builds the working copy of the folder list and connects the grid to it.
// Trouble with the subscriber or with the list is reported as a hint, and the window still opens.
// It is meant to run once per window, since it adds the grid's columns.
void TtmParamProgForm::LoadScanning()
{
    TMyIniFile &ini = *FIni;
    EditScanDirsDelay->setValue(ini.ScanDirsDelay());
    EditStdScanDir->setText(ini.StdScanDir());
    EditStdScanUseTolmarServer->setChecked(ini.StdScanUseTolmarServer());
    // Ids are positive; 0 or less stands for no subscriber and shows as an empty field.
    const qint64 id = ini.StdScanSubscriber();
    // Looking up the id may fail in the picker, for example without a database. That must not stop
    // the folder list from loading, so it has its own guard.
    try {
        if (FPicker.SetID)
            FPicker.SetID(id > 0 ? QString::number(id) : QString());
    } catch (const std::exception &e) {
        CreateHintE(errorText(e), QStringLiteral("Ошибка в станд. слушателе каталогов"));
    }

    // The working copy shows the command's text beside its number.
    CDSScanDir->Close();
    CDSScanDir->FieldDefs.Clear();
    CDSScanDir->FieldDefs.Add(kDirName, ftString, 300);
    CDSScanDir->FieldDefs.Add(kAliasName, ftString, 100);
    CDSScanDir->FieldDefs.Add(kDirCommandName, ftString, 100);
    CDSScanDir->FieldDefs.Add(kDirFileName, ftString, 300);
    CDSScanDir->FieldDefs.Add(kDirCommand, ftInteger);
    CDSScanDir->CreateDataSet();
    // The working copy is read as a whole when saving, so a log of single changes is not needed.
    CDSScanDir->LogChanges = false;
    try {
        // The data module reads the list (a damaged file: its alert and an
        // empty list). Without the module there is no list to edit.
        TClientDataSet stored;
        if (DM)
            DM->GetAutoScanDirIni(&stored);
        else {
            // Creates the same fields as a list read from the file, but without rows, so the loop
            // below needs no special case.
            CreateAutoScanDirFields(stored);
            stored.CreateDataSet();
        }
        const QStringList names = documentCommands();
        for (stored.First(); !stored.Eof(); stored.Next()) {
            CDSScanDir->Append();
            CDSScanDir->FieldByName(kDirName).setAsString(stored.FieldByName(kDirName).AsString());
            CDSScanDir->FieldByName(kAliasName).setAsString(stored.FieldByName(kAliasName).AsString());
            CDSScanDir->FieldByName(kDirFileName).setAsString(stored.FieldByName(kDirFileName).AsString());
            TField &cmd = stored.FieldByName(kDirCommand);
            // A row without a command keeps the field null and its text empty; converting it to a
            // number would turn it into command 0.
            if (!cmd.IsNull()) {
                const int n = cmd.AsInteger();
                CDSScanDir->FieldByName(kDirCommand).setAsInteger(n);
                // A number outside the list is kept but gets no text. It is thus written back
                // unchanged if the user does not choose another command.
                if (n >= 0 && n < names.size())
                    CDSScanDir->FieldByName(kDirCommandName).setAsString(names.at(n));
            }
            CDSScanDir->Post();
        }
        CDSScanDir->First();
    } catch (const std::exception &e) {
        // Rows copied before the failure are dropped, so a half-read list is not presented as the
        // whole one.
        CDSScanDir->EmptyDataSet();
        CreateHintE(ParamProgScanErrorText + errorText(e), QString(), 0);
    }
    // A typed command text stores its position; another text is ignored.
    CDSScanDir->BeforePost = [](TDataSet &ds) {
        const int index = documentCommands().indexOf(ds.FieldByName(kDirCommandName).AsString());
        if (index >= 0)
            ds.FieldByName(kDirCommand).setAsInteger(index);
        else {
            // Restores the text that belongs to the stored number, so the two fields agree after
            // every post. If the number is 2 and the text typed is not in the list, the text
            // returns to entry 2; with a null or unknown number it becomes empty.
            const QStringList names = documentCommands();
            TField &cmd = ds.FieldByName(kDirCommand);
            const int n = cmd.IsNull() ? -1 : cmd.AsInteger();
            ds.FieldByName(kDirCommandName).setAsString(n >= 0 && n < names.size() ? names.at(n) : QString());
        }
    };

    struct Col
    {
        // A reference is enough here, as the field-name constants live as long as the program.
        const QString &field;
        const char *caption;
        int width;
    };
    for (const Col &c : {Col{kDirName, "Каталог", 180}, Col{kAliasName, "Условное обозначение", 120},
                         Col{kDirCommandName, "Тип действия", 170}, Col{kDirFileName, "Командная строка", 180}}) {
        TkwColumn *column = GridScanDir->Columns().Add();
        column->FieldName = c.field;
        column->Title.Caption = QString::fromUtf8(c.caption);
        column->Width = c.width;
    }
    // Connected only now, when the data set has its fields and rows and the grid its columns.
    GridScanDir->setDataSource(FScanSource.get());
    // Offers the command texts as a drop-down. The chosen text is turned into its number by
    // BeforePost, so the entries must come from documentCommands like the lookup there.
    if (TkwColumn *c = FindColumnByFieldName(GridScanDir, kDirCommandName)) {
        c->PickList = documentCommands();
        c->ButtonStyle = cbsAuto;
    }
    // The folder and command-line columns get a button that opens a dialog;
    // GridScanDirEditButtonClick tells them apart by the field name.
    for (const QString &f : {kDirName, kDirFileName})
        if (TkwColumn *c = FindColumnByFieldName(GridScanDir, f))
            c->ButtonStyle = cbsEllipsis;
    GridScanDir->OnEditButtonClick = [this](QObject *) { GridScanDirEditButtonClick(); };
}

void TtmParamProgForm::ButtonTestTradeServerClick()
{
    // The button is disabled without a hook, but the hook may have been removed since the window
    // was built.
    if (!TParamProgHooks::TestTradeServer)
        return;
    // No exception means the server answered. The program's own exception type is caught first
    // because it carries its message as a QString; for others the bytes of what() are converted.
    try {
        TParamProgHooks::TestTradeServer();
    } catch (const kw::Exception &e) {
        kwMessageError(e.message());
        return;
    } catch (const std::exception &e) {
        kwMessageError(QString::fromLocal8Bit(e.what()));
        return;
    }
    kwMessage(QStringLiteral("Сервер торговой программы отвечает"));
}

// Lets the user pick the folder or file for the selected cell and posts the row at once, which
// also runs the BeforePost handler.
void TtmParamProgForm::GridScanDirEditButtonClick()
{
    TField *field = GridScanDir->SelectedField();
    if (!field || !CDSScanDir->Active())
        return;
    // Only the DirName column takes a folder; the other column with a button takes a file.
    const bool folder = field->FieldName().compare(kDirName, Qt::CaseInsensitive) == 0;
    QFileDialog *dialog = folder ? FolderDialog : OpenDialog;
    const QString current = field->AsString().trimmed();
    if (!current.isEmpty()) {
        const QFileInfo info(current);
        // An existing folder is opened itself. For a file, or a folder that no longer exists, the
        // dialog opens in the parent directory.
        dialog->setDirectory(folder && info.isDir() ? current : info.absolutePath());
        if (!folder)
            dialog->selectFile(current);
    }
    if (kw::widgets::execModal(dialog) != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return;
    QString chosen = dialog->selectedFiles().constFirst();
    if (folder)
        chosen = IncludeTrailingSeparator(chosen);
    // A field can be set only while the row is being edited. In browse state the current row is
    // opened for editing, or a first one appended if the list is empty; a row already being edited
    // or inserted is used as it is.
    if (CDSScanDir->State() == dsBrowse) {
        if (CDSScanDir->IsEmpty())
            CDSScanDir->Append();
        else
            CDSScanDir->Edit();
    }
    field->setAsString(chosen);
    CDSScanDir->Post();
}

// ---------------------------------------------------------------------------
// Saving

bool TtmParamProgForm::CheckFields()
{
    struct Problem
    {
        QWidget *control;
        int page;
        QString text;
    };
    QList<Problem> problems;
    // Accepts 1 to 65535 and records anything else. "25" passes; an empty text, "0" and "65536" do
    // not.
    auto port = [&](QLineEdit *e, const QString &name) {
        bool ok = false;
        const QString t = e->text().trimmed();
        const int v = t.toInt(&ok);
        // toInt alone would also accept a sign, and isDigit alone also accepts digits of other
        // scripts, so both the digit test and the limit to ASCII are needed.
        bool digitsOnly = !t.isEmpty();
        for (QChar c : t)
            digitsOnly = digitsOnly && c.isDigit() && c.unicode() < 128;
        if (!digitsOnly || !ok || v < 1 || v > 65535)
            problems << Problem{e, PageMailTransport,
                                QStringLiteral("%1: укажите число от 1 до 65535 (сейчас \"%2\")").arg(name, e->text())};
    };
    // These fields belong to the database settings. If those were not loaded they will not be
    // saved either, and must not block saving the rest.
    if (FDBLoaded) {
        port(leSMTPport, QStringLiteral("Порт SMTP-сервера"));
        port(lePOP3port, QStringLiteral("Порт POP3-сервера"));
        // Computed in 64 bits, because the product could overflow an int before it is compared.
        // 2147483 seconds give 2147483000 and pass; 2147484 do not.
        if (qint64(EditTimeout->value()) * 1000 > std::numeric_limits<qint32>::max())
            problems << Problem{EditTimeout, PageMailTransport,
                                QStringLiteral("Таймаут: не больше %1 сек").arg(std::numeric_limits<qint32>::max() / 1000)};
    }
    for (auto [c, e, name] : {std::tuple{CheckFirstTimePeriod, EditFullIntegrationFirstTimePeriod, QStringLiteral("начало")},
                              std::tuple{CheckLastTimePeriod, EditFullIntegrationLastTimePeriod, QStringLiteral("конец")}}) {
        if (!c->isChecked())
            continue;
        // value() returns an empty text for a part that is not there, which then fails as a number
        // instead of reading past the list. "7:5" counts as 07:05, while "24:00" and "12:60" are
        // refused.
        const QStringList parts = e->text().split(QLatin1Char(':'));
        bool okH = false, okM = false;
        const int hh = parts.value(0).trimmed().toInt(&okH), mm = parts.value(1).trimmed().toInt(&okM);
        if (parts.size() != 2 || !okH || !okM || hh < 0 || hh > 23 || mm < 0 || mm > 59)
            problems << Problem{e, PageIntegration,
                                QStringLiteral("Интервал синхронизации (%1): укажите время ЧЧ:ММ").arg(name)};
    }
    if (problems.isEmpty())
        return true;
    const Problem &first = problems.constFirst();
    // Selecting a page the role has switched off would show the empty page, so the window then
    // stays where it is. The node number is one less than the page number.
    if (Pages[first.page]->isEnabled()) {
        SelectNode(first.page - 1);
    }
    first.control->setFocus();
    QStringList lines;
    for (const Problem &p : problems)
        lines << p.text;
    kwMessageWarning(QStringLiteral("Настройки не сохранены:\n") + lines.join(QLatin1Char('\n')));
    return false;
}

// Runs all the save steps in a fixed order and returns whether the save went through. False means
// the user declined or a field was refused, and nothing has been written then. An exception from a
// step other than the scanning one leaves the method, with the earlier steps already stored.
bool TtmParamProgForm::ActionSave()
{
    if (GetConfirm(ParamProgSaveQuestion) != mrOk)
        return false;
    // Takes over the text of a cell still being edited in the grid, which otherwise would not be
    // in the data set when the rows are saved.
    GridScanDir->CommitEditor();
    if (!CheckFields())
        return false;
    // 2. The settings folder's location.
    SetUseAppDataFolder(CheckAppDataFolder->isChecked());
    // 3. The program file.
    SaveProgramFile();
    // 4. The database.
    SaveDatabaseSettings();
    // 5. Integration.
    SaveIntegration();
    // 6. Folder scanning, guarded.
    try {
        // Only this step is guarded: its failure is shown as a hint, the remaining steps still run
        // and the result is still true.
        SaveScanning();
    } catch (const std::exception &e) {
        CreateHintE(ParamProgScanErrorText + errorText(e), QString(), 0);
    }
    // 7. Automatic mail and the goods-card pair.
    TMyIniFile &ini = *FIni;
    ini.SetAutoMailCommand(EditAutoMailCommand->currentIndex());
    ini.SetAutoMailFileName(EditAutoMailFileName->text());
    ini.SetCardsIMportCommand(EditCardsImportCommand->currentIndex());
    ini.SetCardsImportFileName(EditCardsImportFileName->text());
    ini.UpdateFile();
    // 8. The shared folder, then let the running parts follow.
    ini.SetSharedDir(EditSharedDir->text());
    ini.UpdateFile();
    if (DM) {
        // Both calls come after the setters, so they find the new values stored. The database
        // object is used only while connected; the timers are refreshed in either case if their
        // hook is assigned.
        if (DM->DB->connected())
            DM->IniFile()->CheckSharedDirs();
        if (TDMHooks::CheckTimerProperties)
            TDMHooks::CheckTimerProperties(DM);
    }
    return true;
}

// Writes the workstation's own settings to the INI file. Most setters are called whether or not
// the value changed; the formats are compared first, because their setters also act on the formats
// of the running process.
void TtmParamProgForm::SaveProgramFile()
{
    TMyIniFile &ini = *FIni;
    // Colours.
    ini.SetFontTovarDivide(CheckFontTovarDivide->isChecked());
    ini.SetFontTovarFormSize(EditFontTovarFormSize->value());
    ini.SetFontTovarFormColor(EditFontTovarFormColor->Color());
    ini.SetColorNotUse(EditColorNotUse->Color());
    ini.SetColorMissTovar(EditColorMissTovar->Color());
    ini.SetColorNullcode(EditColorNullCode->Color());
    ini.SetColorBadCode(EditColorBadCode->Color());
    ini.SetColorMaxPercent(EditColorMaxPercent->Color());
    ini.SetColorDisabledCode(EditColorDisabledCode->Color());
    ini.SetColorNDSDiffer(EditColorNDSDiffer->Color());
    ini.SetColorDeadline(EditColorDeadline->Color());
    ini.SetColorDeadline2BG(EditColorDeadline2BG->Color());
    ini.SetDoGroupColors(CheckDoGroupColors->isChecked());
    ini.SetDoColorFloatKol(ChecDoColorFloatKol->isChecked());
    ini.SetColorFloatKol(EditColorFloatKol->Color());
    ini.SetDoColorVAlute(CheckDoColorValute->isChecked());
    ini.SetColorvAlute(EditColorValute->Color());
    ini.SetDoColorActiveGroup(CheckDoColorActiveGroup->isChecked());
    ini.SetColorActiveGroup(EditColorActiveGroup->Color());
    ini.SetDoColorIsRecepted(CheckDoColorIsREcepted->isChecked());
    ini.SetColorIsREcepted(EditColorIsREcepted->Color());
    ini.SetDoColorIsLiveNeed(CheckDoColorIsliveNeed->isChecked());
    ini.SetColorIsliveNeed(EditColorIsLiveNeed->Color());
    ini.SetColorPriceOneClient(EditColorPriceOneClient->Color());
    ini.SetColorPriceGroup(EditColorPriceGroup->Color());
    // Index 0 belongs to factor 1, as in LoadGeneral. Text colour and background are separate
    // settings.
    ini.SetColorBadSeriaFactor1(EditBadSeria[0]->Color());
    ini.SetColorBadSeriaFactor1BG(EditBadSeriaBG[0]->Color());
    ini.SetColorBadSeriaFactor2(EditBadSeria[1]->Color());
    ini.SetColorBadSeriaFactor2BG(EditBadSeriaBG[1]->Color());
    ini.SetColorBadSeriaFactor3(EditBadSeria[2]->Color());
    ini.SetColorBadSeriaFactor3BG(EditBadSeriaBG[2]->Color());
    ini.SetColorBadSeriaFactor4(EditBadSeria[3]->Color());
    ini.SetColorBadSeriaFactor4BG(EditBadSeriaBG[3]->Color());
    ini.SetColorBadSeriaFactor5(EditBadSeria[4]->Color());
    ini.SetColorBadSeriaFactor5BG(EditBadSeriaBG[4]->Color());
    ini.SetColorBadSeriaFactor6(EditBadSeria[5]->Color());
    ini.SetColorBadSeriaFactor6BG(EditBadSeriaBG[5]->Color());
    // Mail flags.
    ini.SetCanDispatchMail(CheckCanDispatchMail->isChecked());
    ini.SetHideMailProgressOnMinimizeApp(CheckHideMailProgressOnMinimizeApp->isChecked());
    ini.SetMailProgressMDIChild(CheckMailProgressMDIChild->isChecked());
    // Formats: only what changed; an empty separator keeps the old one.
    if (EditShortDateFormat->text() != ini.MyShortDateFormat())
        ini.SetMyShortDateFormat(EditShortDateFormat->text());
    if (EditLongDateFormat->text() != ini.MyLongDateFormat())
        ini.SetMyLongDateFormat(EditLongDateFormat->text());
    if (EditCurrDecimals->value() != ini.MyCurrencyDecimals())
        ini.SetMyCurrencyDecimals(EditCurrDecimals->value());
    // firstChar gives a null character for an empty field, and the test below then skips the
    // setter.
    const QChar thousand = firstChar(EditThousandSeparator->text());
    if (!thousand.isNull() && thousand != ini.MyThousandSeparator())
        ini.SetMyThousandSeparator(thousand);
    const QChar decimal = firstChar(EditDecimalSeparator->text());
    if (!decimal.isNull() && decimal != ini.MyDecimalSeparator())
        ini.SetMyDecimalSeparator(decimal);
    if (EditCurrencyString->text() != ini.MyCurrencyString())
        ini.SetMyCurrencyString(EditCurrencyString->text());
    // The date separator must come after the short date format, since its setter replaces the old
    // separator inside that format. In the reverse order, changing "." to "/" would first give
    // "dd/MM/yyyy", and the unchanged text "dd.MM.yyyy" in the field would then differ and put the
    // dots back.
    const QChar date = firstChar(EditDateSeparator->text());
    if (!date.isNull() && date != ini.MyDateSeparator())
        ini.SetMyDateSeparator(date);
    // Automation.
    ini.SetAutoSend(cbAutoSend->isChecked());
    // An unticked box disables its number, and disabled is stored as -1, off. isEnabled() is also
    // false while a parent is disabled, so disabling this whole page would switch both intervals
    // off at the next save.
    ini.SetMailCheckInterval(editMailCheckInterval->isEnabled() ? editMailCheckInterval->value() : -1);
    ini.SetAutoPackageInterval(editPackageInterval->isEnabled() ? editPackageInterval->value() : -1);
    ini.SetAutoGenerateUpdates(cbAutoGenerateUpdates->isChecked());
    ini.SetAutoDisconnectOnParsing(cbAutoDisconnectOnParsing->isChecked());
    ini.SetReconnectInterval(EditReconnectInterval->value());
    // General page.
    ini.WriteBool(QStringLiteral("RTL"), QStringLiteral("PreqReady"), cbPreqReady->isChecked());
    ini.WriteBool(kCommon, QStringLiteral("auto_multiprice_open"), cbMultiPriceAutoOpen->isChecked());
    ini.SetAddToEditablePreq(cbAddToEditablePreq->isChecked());
    ini.SetRequestToSendAfterPreq(cbRequestToSendAfterPreq->isChecked());
    ini.SetDisableRefEdit(cbDisableRefEdit->isChecked());
    ini.SetToolbarAutoHide(cbToolbarAutoHide->isChecked());
    ini.SetMinimizeIDE(CheckMinimizeIDE->isChecked());
    ini.SetShowNotify(CheckShowNotify->isChecked());
    ini.SetAutoFetch(CheckAutoFetch->isChecked());
    ini.SetShowNotifyOnlyErrors(CheckShowNotifyOnlyErrors->isChecked());
    ini.UpdateFile();
}

// Writes the settings common to all workstations: mailbox, transport and day limits. It expects
// CheckFields to have passed, since the ports and the timeout are converted here without a further
// check.
void TtmParamProgForm::SaveDatabaseSettings()
{
    // The widgets hold defaults or a partly read state, so writing them would replace the common
    // settings for everyone. The user is told, and the save goes on with the local parts.
    if (!FDBLoaded) {
        CreateHintE(QStringLiteral("Настройки, общие для всех рабочих мест (почтовый ящик, хранение писем, "
                                   "параметры Velmora), не сохранены: при открытии окна база данных была недоступна. "
                                   "Остальные настройки сохранены."),
                    QStringLiteral("Установки"));
        return;
    }
    // The settings were read when the window opened, but the connection is gone now. The exception
    // ends ActionSave: the program file is already written, the integration and scanning steps are
    // not reached.
    if (!DM || !DM->DB->connected())
        throw kw::Exception(QStringLiteral("Нет подключения к базе данных: настройки, общие для всех рабочих мест, "
                                           "не сохранены."));
    TFDBIniFile &db = *DM->IniFile();
    const bool usesPOP3 = cbSMTPUsesPOP3Params->isChecked();
    const QString key = MailPasswordKey();
    // Starts from the stored encrypted text and replaces it only if a password was typed. A typed
    // and then emptied field clears the password; it is stored as an empty text and not encrypted.
    QString pop3 = FStoredPOP3Password;
    if (FPOP3PasswordTyped)
        pop3 = lePOP3password->text().isEmpty() ? QString() : EncryptString(lePOP3password->text(), key);
    // With a shared login the SMTP password is the very text chosen for POP3, so both keys hold
    // the same value. Otherwise it follows the same rule as above with its own typed flag.
    QString smtp = FStoredSMTPPassword;
    if (usesPOP3)
        smtp = pop3;
    else if (FSMTPPasswordTyped)
        smtp = leSMTPpassword->text().isEmpty() ? QString() : EncryptString(leSMTPpassword->text(), key);

    db.WriteInteger(kMail, QStringLiteral("SMTPPort"), leSMTPport->text().trimmed().toInt());
    db.WriteString(kMail, QStringLiteral("SMTPServer"), leSMTPserver->text().trimmed());
    // The name is stored under the SMTP key even when shared, so a reader of that key finds the
    // name in use without looking at the POP3 settings.
    db.WriteString(kMail, QStringLiteral("SMTPUserName"),
                   usesPOP3 ? lePOP3username->text() : leSMTPusername->text());
    // Written only when it changed or the key does not exist yet; an untouched password causes no
    // write.
    if (smtp != FStoredSMTPPassword || !db.ValueExists(kMail, QStringLiteral("SMTPPassword1")))
        db.WriteString(kMail, QStringLiteral("SMTPPassword1"), smtp);
    db.WriteBool(kMail, QStringLiteral("SMTPUsesPOP3"), usesPOP3);
    db.WriteInteger(kMail, QStringLiteral("SMTPIOHANDLERTYPE"), leSMTPIOHANDLERTYPE->currentIndex());
    db.WriteString(kMail, QStringLiteral("POP3Server"), lePOP3server->text().trimmed());
    db.WriteString(kMail, QStringLiteral("POP3UserName"), lePOP3username->text());
    if (pop3 != FStoredPOP3Password || !db.ValueExists(kMail, QStringLiteral("POP3Password1")))
        db.WriteString(kMail, QStringLiteral("POP3Password1"), pop3);
    db.WriteInteger(kMail, QStringLiteral("POP3Port"), lePOP3port->text().trimmed().toInt());
    db.WriteInteger(kMail, QStringLiteral("POP3IOHANDLERTYPE"), lePOP3IOHANDLERType->currentIndex());
    db.WriteBool(kMail, QStringLiteral("OnlyTolmarMail"), cbOnlyTolmarMail->isChecked());
    db.WriteBool(kMail, QStringLiteral("ReconnectAfterMSG"), cbReconnectAfterMessage->isChecked());
    db.WriteInteger(kMail, QStringLiteral("MaxMessageSizeMB"), EditMaxMessageSize->value());
    // Back to milliseconds. CheckFields has limited the seconds, so the product fits an int: at
    // most 2147483 * 1000.
    db.WriteInteger(kMail, QStringLiteral("Timeout"), EditTimeout->value() * 1000);
    // The window may stay open after saving. Remembering what was written and clearing the flags
    // makes the next save treat these passwords as the stored ones.
    FStoredPOP3Password = pop3;
    FStoredSMTPPassword = smtp;
    FPOP3PasswordTyped = FSMTPPasswordTyped = false;

    DM->SetPackageType(EditPackageType->currentIndex());
    DM->SetDispatchMailSelectively(CheckDispatchMailSelectively->isChecked());
    DM->SetMailMissInterval(EditMailMissInterval->value());
    // An unticked box is stored as -1, and so is a ticked one with 0 days, so 0 never means
    // deleting at once. Ticked with 20 gives 20.
    for (auto [c, s, k] : {std::tuple{cbMaxDaysInTrash, editMaxDaysInTrash, QStringLiteral("max_days_in_trash")},
                           std::tuple{cbMaxDaysInProcessed, editMaxDaysInProcessed, QStringLiteral("max_days_in_processed")}})
        db.WriteInteger(kCommon, k, c->isChecked() && s->value() != 0 ? s->value() : -1);
}

// Writes all document kinds, including those on pages the role has disabled; their widgets still
// hold what LoadIntegration put there.
void TtmParamProgForm::SaveIntegration()
{
    TMyIniFile &ini = *FIni;
    ini.SetFullIntegrationCommand(EditFullIntegrationCommand->currentIndex());
    ini.SetFullIntegrationFile(EditFullIntegrationFile->text());
    ini.SetFullIntegrationVelmoraAlias(EditFullIntegrationVelmoraAlias->currentText());
    // The Velmora options live in the database and follow the same condition as the other common
    // settings. There is no message here, because SaveDatabaseSettings has already given it.
    if (FDBLoaded && DM && DM->DB->connected()) {
        DM->SetFullIntegrationVelmoraNDS(EditFullIntegrationVelmoraNDS->currentIndex() == 1);
        DM->SetFullIntegrationVelmoraIsRecepted(EditFullIntegrationVelmoraIsRecepted->currentIndex() == 1);
        DM->SetFullIntegrationVelmoraIsLiveNeed(EditFullIntegrationVelmoraIsLiveneed->currentIndex() == 1);
        DM->SetFullIntegrationVelmoraMAXPercents(EditFullIntegrationVelmoraMaxPercents->currentIndex() == 1);
        DM->SetFullIntegrationVelmoraNoDeleteCodes(CheckFullIntegrationVelmoraNoDeleteCodes->isChecked());
        DM->SetFullIntegrationVelmoraNoDeleteProducerReestr(CheckFullIntegrationVelmoraNoDeleteProducerReestr->isChecked());
        DM->SetFullIntegrationVelmoraNoExportBadSeries(CheckFullIntegrationVelmoraNoExportBadSEries->isChecked());
        DM->SetFullIntegrationVelmoraNoExportProducerReestr(CheckFullIntegrationVelmoraNoExportProducerReestr->isChecked());
        DM->SetFullIntegrationVelmoraBrakDays(EditFullIntegrationVelmoraBrakDays->value());
    }
    ini.SetFullIntegrationCheckMail(EditFullIntegrationCheckMail->isChecked());
    ini.SetFullIntegrationCheckMailBefore(EditFullIntegrationCheckMailBefore->isChecked());
    ini.SetFullIntegrationPeriod(EditFullIntegrationPeriod->value());
    // An unused field with this mask still returns its colon, so the text cannot show that the
    // bound is off. The box decides, and an empty string is stored, which LoadIntegration reads as
    // unticked.
    ini.SetFullIntegrationFirstTimePeriod(CheckFirstTimePeriod->isChecked() ? EditFullIntegrationFirstTimePeriod->text()
                                                                           : QString());
    ini.SetFullIntegrationLastTimePeriod(CheckLastTimePeriod->isChecked() ? EditFullIntegrationLastTimePeriod->text()
                                                                         : QString());
    ini.SetIntegrationPricesCommand(Prices.Command->currentIndex());
    ini.SetIntegrationPricesCheckExists(Prices.CheckExists->isChecked());
    ini.SetIntegrationpricesPath(Prices.Path->text());
    ini.SetIntegrationPricesFileName(Prices.FileName->text());
    ini.SetIntegrationPreqCommand(Preq.Command->currentIndex());
    ini.SetIntegrationPreqCheckExists(Preq.CheckExists->isChecked());
    ini.SetIntegrationPreqPath(Preq.Path->text());
    ini.SetIntegrationPreqFileName(Preq.FileName->text());
    ini.SetIntegrationInvoiceRTLCommand(InvoiceRTL.Command->currentIndex());
    ini.SetIntegrationInvoiceRTLCheckExists(InvoiceRTL.CheckExists->isChecked());
    ini.SetIntegrationInvoiceRTLPath(InvoiceRTL.Path->text());
    ini.SetIntegrationInvoiceRTLFileName(InvoiceRTL.FileName->text());
    ini.SetIntegrationInvoiceWHSCommand(InvoiceWHS.Command->currentIndex());
    ini.SetIntegrationInvoiceWHSCheckExists(InvoiceWHS.CheckExists->isChecked());
    ini.SetIntegrationInvoiceWHSPath(InvoiceWHS.Path->text());
    ini.SetIntegrationInvoiceWHSFileName(InvoiceWHS.FileName->text());
    ini.SetIntegrationRefusalRTLCommand(RefusalRTL.Command->currentIndex());
    ini.SetIntegrationRefusalRTLCheckExists(RefusalRTL.CheckExists->isChecked());
    ini.SetIntegrationRefusalRTLPath(RefusalRTL.Path->text());
    ini.SetIntegrationRefusalRTLFileName(RefusalRTL.FileName->text());
    ini.SetIntegrationRefusalWHSCommand(RefusalWHS.Command->currentIndex());
    ini.SetIntegrationRefusalWHSCheckExists(RefusalWHS.CheckExists->isChecked());
    ini.SetIntegrationRefusalWHSPath(RefusalWHS.Path->text());
    ini.SetIntegrationRefusalWHSFileName(RefusalWHS.FileName->text());
    ini.SetIntegrationDefectWHSCommand(DefectWHS.Command->currentIndex());
    ini.SetIntegrationDefectWHSCheckExists(DefectWHS.CheckExists->isChecked());
    ini.SetIntegrationDefectWHSPath(DefectWHS.Path->text());
    ini.SetIntegrationDefectWHSFileName(DefectWHS.FileName->text());
    ini.SetIntegrationDefectRTLCommand(DefectRTL.Command->currentIndex());
    ini.SetIntegrationDefectRTLCheckExists(DefectRTL.CheckExists->isChecked());
    ini.SetIntegrationDefectRTLPath(DefectRTL.Path->text());
    ini.SetIntegrationDefectRTLFileName(DefectRTL.FileName->text());
    ini.SetIntegrationExtDefectCommand(ExtDefect.Command->currentIndex());
    ini.SetIntegrationExtDefectCheckExists(ExtDefect.CheckExists->isChecked());
    ini.SetIntegrationExtDefectPath(ExtDefect.Path->text());
    ini.SetIntegrationExtDefectFileName(ExtDefect.FileName->text());
    // The card-import choice is kept under two pairs of settings: this one and the pair ActionSave
    // writes through SetCardsIMportCommand and SetCardsImportFileName. LoadIntegration reads the
    // latter, so both must be written from the same widgets.
    ini.SetIntegrationCardsImportCommand(EditCardsImportCommand->currentIndex());
    ini.SetIntegrationCardsImportFileName(EditCardsImportFileName->text());
    ini.UpdateFile();
}

// Stores the scan list and the settings of the standard robot, then has the data module check its
// scanning. An exception on the way skips the lines after it and is reported by ActionSave.
void TtmParamProgForm::SaveScanning()
{
    TMyIniFile &ini = *FIni;
    ini.SetScanDirsDelay(EditScanDirsDelay->value());
    // Ends a row that is still being edited or inserted, so the loop below reads finished rows
    // whose command number matches the text.
    CDSScanDir->CheckBrowseMode();
    // Without the data module the list was not read, so it is not written either.
    if (DM) {
        // The list is copied into a data set with exactly the stored fields, which leaves the
        // readable command text out of the file.
        TClientDataSet out;
        CreateAutoScanDirFields(out);
        out.CreateDataSet();
        out.LogChanges = false;
        for (int row = 0; row < CDSScanDir->rowCount(); ++row) {
            // Makes the given row the one FieldByName reads for the length of this block, so the
            // rows can be visited without moving the grid's cursor.
            TDataSet::ActiveRowScope scope(*CDSScanDir, row);
            out.Append();
            out.FieldByName(kDirName).setAsString(CDSScanDir->FieldByName(kDirName).AsString());
            out.FieldByName(kAliasName).setAsString(CDSScanDir->FieldByName(kAliasName).AsString());
            out.FieldByName(kDirFileName).setAsString(CDSScanDir->FieldByName(kDirFileName).AsString());
            TField &cmd = CDSScanDir->FieldByName(kDirCommand);
            // A row without a command stays null in the stored list, the counterpart of the test
            // in LoadScanning.
            if (!cmd.IsNull())
                out.FieldByName(kDirCommand).setAsInteger(cmd.AsInteger());
            out.Post();
        }
        DM->SaveAutoScanDirIni(&out);
    }
    ini.SetStdScanDir(EditStdScanDir->text());
    ini.SetStdExportDir(EditStdExportDir->text());
    bool ok = false;
    // Without an ID function, or with an empty or non-numeric text, ok stays false and 0, no
    // subscriber, is stored. The text " 42 " gives 42.
    const qint64 id = FPicker.ID ? FPicker.ID().trimmed().toLongLong(&ok) : 0;
    ini.SetStdScanSubscriber(ok ? id : 0);
    ini.SetStdScanUseTolmarServer(EditStdScanUseTolmarServer->isChecked());
    // Last, when the list and the robot's settings are stored, so the check works with the new
    // values.
    if (DM)
        DM->CheckAutoScanDir();
}

// Closes the window only after a completed save. If the user declines the question or a field is
// refused, it stays open with the edits intact.
void TtmParamProgForm::ActionSaveAndClose()
{
    if (ActionSave())
        accept();
}

// There is nothing to undo: edits not yet saved exist only in the widgets and vanish with the
// window. What an earlier press of the save button wrote remains.
void TtmParamProgForm::ActionClose() { reject(); }

// ---------------------------------------------------------------------------

void ShowParamProgForm()
{
    // Remembers the open window between calls, so a call made while it is shown uses the same one.
    // QPointer resets itself to null when the window is destroyed, for instance together with its
    // owner.
    static QPointer<TtmParamProgForm> form;
    if (!form)
        form = new TtmParamProgForm(QApplication::activeWindow());
    kw::widgets::execModal(form);
    // A new window is built for every call, so it shows the settings as they are then. If the
    // window was destroyed while it ran, data() is null and the delete does nothing.
    delete form.data();
}

// Makes the window available under a command name, so the caller needs no link to this form. It
// has to run before that command is first used.
void InstallParamProg() { RegisterFrameCommand(QStringLiteral("ActionAdmin"), [] { ShowParamProgForm(); }); }
