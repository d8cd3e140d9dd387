#include "reports/RepoManagerFormUnit.h"

#include "app/RepoManagerUnit.h"
#include "core/kwConfirmUnit.h"
#include "core/kwShowHintUnit.h"
#include "platform/printing/QROutput.h"
#include "platform/widgets/Dialogs.h"
#include "reports/XLSDMUnit.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

constexpr int kCodeEdit = 200;
constexpr int kCodePrint = 201;
constexpr int kCodePreview = 202;
constexpr int kCodeExport = 203;
constexpr int kCodeConvert = 210;
constexpr int kCodeNewQR = 250;
constexpr int kCodeNewXLS = 251;
constexpr int kCodeNewFR = 252;
constexpr int kCodeCancel = 2;

// The window's images by index: 0 banded layout, 1 preview, 2 print, 3 edit,
// 5 delete, 6 report-designer document, 7 Excel template.
QIcon imageOf(int index)
{
    QStyle *s = QApplication::style();
    switch (index) {
    case 0: return s->standardIcon(QStyle::SP_FileDialogDetailedView);
    case 1: return s->standardIcon(QStyle::SP_FileDialogContentsView);
    case 2: return s->standardIcon(QStyle::SP_DialogSaveButton);
    case 3: return s->standardIcon(QStyle::SP_FileDialogInfoView);
    case 5: return s->standardIcon(QStyle::SP_TrashIcon);
    case 6: return s->standardIcon(QStyle::SP_FileIcon);
    case 7: return s->standardIcon(QStyle::SP_FileDialogListView);
    default: return QIcon();
    }
}

QString hintText(const char *text)
{
    return QString::fromUtf8(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

}  // namespace

QString FindVariantFile(const QString &FileName)
{
    if (QFileInfo::exists(FileName))
        return FileName;
    const QFileInfo fi(FileName);
    const QDir dir = fi.dir();
    const QString wanted = fi.fileName();
    for (const QString &e : dir.entryList(QDir::Files | QDir::Hidden))
        if (e.compare(wanted, Qt::CaseInsensitive) == 0)
            return dir.filePath(e);
    return FileName;
}

TkwRepoManagerForm::TkwRepoManagerForm(TRepoManager *Manager, QWidget *Parent)
    : QDialog(Parent), FManager(Manager)
{
    setObjectName(QStringLiteral("kwRepoManagerForm"));
    setWindowTitle(QStringLiteral("  Диспетчер печати"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setProperty("HelpContext", 10111);

    auto *main = new QHBoxLayout(this);
    auto *left = new QVBoxLayout;
    EditCurrentVariant = new QTreeWidget(this);
    EditCurrentVariant->setObjectName(QStringLiteral("EditCurrentVariant"));
    EditCurrentVariant->setHeaderHidden(true);
    EditCurrentVariant->setRootIsDecorated(false);
    EditCurrentVariant->setSortingEnabled(true);
    EditCurrentVariant->sortByColumn(0, Qt::AscendingOrder);
    EditCurrentVariant->setEditTriggers(QAbstractItemView::NoEditTriggers);
    EditCurrentVariant->setContextMenuPolicy(Qt::CustomContextMenu);
    EditCurrentVariant->setMinimumSize(260, 220);
    left->addWidget(EditCurrentVariant);

    auto *grid = new QGridLayout;
    LabCopyes = new QLabel(QStringLiteral("Копий :"), this);
    SpinEditCount = new QSpinBox(this);
    SpinEditCount->setObjectName(QStringLiteral("SpinEditCount"));
    SpinEditCount->setRange(1, 1000);
    SpinEditCount->setValue(1);
    LabCopyes->setBuddy(SpinEditCount);
    CheckInOnePaper = new QCheckBox(QStringLiteral("на 1 листе"), this);
    CheckInOnePaper->setObjectName(QStringLiteral("CheckInOnePaper"));
    CheckInOnePaper->setToolTip(hintText("Данная опция выдаст распечатку нескольких копий\r\nодного отчета без разрыва "
                                         "листа, то есть сплошным\r\nпотоком, что даст возможность печати "
                                         "нескольких\r\nдокументов на листе, если они размером в 1/2 листа."));
    auto *printerLabel = new QLabel(QStringLiteral("Принтер:"), this);
    ListPrinters = new QComboBox(this);
    ListPrinters->setObjectName(QStringLiteral("ListPrinters"));
    printerLabel->setBuddy(ListPrinters);
    grid->addWidget(LabCopyes, 0, 0);
    grid->addWidget(SpinEditCount, 0, 1);
    grid->addWidget(CheckInOnePaper, 0, 2);
    grid->addWidget(printerLabel, 1, 0);
    grid->addWidget(ListPrinters, 1, 1, 1, 2);
    left->addLayout(grid);
    main->addLayout(left, 1);

    auto *buttons = new QVBoxLayout;
    auto button = [&](const char *name, const QString &caption, QStyle::StandardPixmap icon) {
        auto *b = new QPushButton(style()->standardIcon(icon), caption, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    BitBtnPrint = button("BitBtnPrint", QStringLiteral("Печать"), QStyle::SP_DialogSaveButton);
    BitBtnPrint->setDefault(true);
    BitBtnPreview = button("BitBtnPreview", QStringLiteral("На экран"), QStyle::SP_FileDialogContentsView);
    BitBtnEdit = button("BitBtnEdit", QStringLiteral("Редактор"), QStyle::SP_FileDialogInfoView);
    BitBtnExport = button("BitBtnExport", QStringLiteral("Экспорт"), QStyle::SP_DriveFDIcon);
    buttons->addStretch(1);
    BitBtnNo = button("BitBtnNo", QStringLiteral("Отмена"), QStyle::SP_DialogCancelButton);
    BtnStyle = button("BtnStyle", QString(), QStyle::SP_TitleBarNormalButton);
    BtnStyle->setToolTip(hintText("Настроить внешний вид \r\nпредварительного просмотра \r\nи редактора"));
    main->addLayout(buttons);

    connect(BitBtnPrint, &QPushButton::clicked, this, [this] { endWith(kCodePrint); });
    connect(BitBtnPreview, &QPushButton::clicked, this, [this] { endWith(kCodePreview); });
    connect(BitBtnEdit, &QPushButton::clicked, this, [this] { endWith(kCodeEdit); });
    connect(BitBtnExport, &QPushButton::clicked, this, [this] {
        // A dialog-chosen export always asks for its file.
        FManager->ExportFileName.clear();
        endWith(kCodeExport);
    });
    connect(BitBtnNo, &QPushButton::clicked, this, [this] { endWith(kCodeCancel); });
    connect(BtnStyle, &QPushButton::clicked, this, &TkwRepoManagerForm::BtnStyleClick);

    kwPopupMenu1 = new QMenu(this);
    kwPopupMenu1->setObjectName(QStringLiteral("kwPopupMenu1"));
    auto item = [this](const char *name, const QString &caption, int image) {
        QAction *a = kwPopupMenu1->addAction(imageOf(image), caption);
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    N1 = item("N1", QStringLiteral("На экран (предварительный просмотр)"), 1);
    kwPopupMenu1->setDefaultAction(N1);
    N2 = item("N2", QStringLiteral("Печать"), 2);
    kwPopupMenu1->addSeparator()->setObjectName(QStringLiteral("N3"));
    NEdit = item("NEdit", QStringLiteral("Редактировать"), 3);
    NDelete = item("NDelete", QStringLiteral("Удалить"), 5);
    kwPopupMenu1->addSeparator()->setObjectName(QStringLiteral("N7"));
    NCloneReport = item("NCloneReport", QStringLiteral("Создать копию выбранного отчета"), -1);
    NCloneReport->setToolTip(NCloneReport->text());
    NConverterQR2FR = item("NConverterQR2FR", QStringLiteral("Конвертировать QuickReport в FastReport"), -1);
    kwPopupMenu1->addSeparator()->setObjectName(QStringLiteral("N5"));
    NCreateFR = item("NCreateFR", QStringLiteral("Создать новый отчет FastReport"), 6);
    NCreateXLS = item("NCreateXLS", QStringLiteral("Создать новый отчет Excel"), 7);
    NCreateQR = item("NCreateQR", QStringLiteral("Создать новый отчет QuickReport"), 0);

    connect(N1, &QAction::triggered, BitBtnPreview, &QPushButton::click);
    connect(N2, &QAction::triggered, BitBtnPrint, &QPushButton::click);
    connect(NEdit, &QAction::triggered, BitBtnEdit, &QPushButton::click);
    connect(NDelete, &QAction::triggered, this, &TkwRepoManagerForm::NDeleteClick);
    connect(NCloneReport, &QAction::triggered, this, &TkwRepoManagerForm::NCloneReportClick);
    connect(NConverterQR2FR, &QAction::triggered, this, [this] { endWith(kCodeConvert); });
    connect(NCreateFR, &QAction::triggered, this, [this] { endWith(kCodeNewFR); });
    connect(NCreateXLS, &QAction::triggered, this, [this] { endWith(kCodeNewXLS); });
    connect(NCreateQR, &QAction::triggered, this, [this] { endWith(kCodeNewQR); });
    connect(kwPopupMenu1, &QMenu::aboutToShow, this, &TkwRepoManagerForm::kwPopupMenu1Popup);
    connect(EditCurrentVariant, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        // A right click selects the node under it.
        if (QTreeWidgetItem *it = EditCurrentVariant->itemAt(pos))
            EditCurrentVariant->setCurrentItem(it);
        kwPopupMenu1->popup(EditCurrentVariant->viewport()->mapToGlobal(pos));
    });
    connect(EditCurrentVariant, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem *, int) { EditCurrentVariantDblClick(); });

    FormCreate();
}

TkwRepoManagerForm::~TkwRepoManagerForm() = default;

QString TkwRepoManagerForm::DefaultVariantText()
{
    return QStringLiteral("- Вариант по умолчанию -");
}

void TkwRepoManagerForm::FormCreate()
{
    for (QAction *a : {NEdit, NDelete, NCloneReport, NCreateFR, NCreateQR, NCreateXLS})
        a->setEnabled(true);
    BitBtnEdit->setEnabled(true);

    adjustSize();
    QRect r(QPoint(0, 0), sizeHint().expandedTo(minimumSizeHint()));
    if (QScreen *screen = QGuiApplication::primaryScreen())
        r.moveCenter(screen->availableGeometry().center());
    // Every dispatcher already open moves this one down by a title bar.
    const int step = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w != this && qobject_cast<TkwRepoManagerForm *>(w) && w->isVisible())
            r.translate(0, step);
    setGeometry(r);

    ListPrinters->clear();
    ListPrinters->addItem(QStringLiteral("По умолчанию"));
    ListPrinters->addItems(QRPrinterNames());
    ListPrinters->setCurrentIndex(0);
}

void TkwRepoManagerForm::endWith(int code)
{
    done(code);
}

int TkwRepoManagerForm::GetCount() const
{
    return SpinEditCount->value();
}

QTreeWidgetItem *TkwRepoManagerForm::AddNode(const QString &Text, int ImageIndex, int Data)
{
    auto *it = new QTreeWidgetItem(EditCurrentVariant, QStringList{Text});
    it->setIcon(0, imageOf(ImageIndex));
    it->setData(0, RepoNodeImageRole, ImageIndex);
    it->setData(0, RepoNodeDataRole, Data);
    if (Data == 1) {
        QFont f = it->font(0);
        f.setBold(true);
        it->setFont(0, f);
    }
    return it;
}

QTreeWidgetItem *TkwRepoManagerForm::Selected() const
{
    const QList<QTreeWidgetItem *> sel = EditCurrentVariant->selectedItems();
    return sel.isEmpty() ? nullptr : sel.first();
}

int TkwRepoManagerForm::NodeImage(const QTreeWidgetItem *Node)
{
    return Node ? Node->data(0, RepoNodeImageRole).toInt() : -1;
}

void TkwRepoManagerForm::SelectPrinter(const QString &Name)
{
    int index = 0;
    for (int i = 0; i < ListPrinters->count(); ++i)
        if (ListPrinters->itemText(i).compare(Name, Qt::CaseInsensitive) == 0) {
            index = i;
            break;
        }
    ListPrinters->setCurrentIndex(index);
}

void TkwRepoManagerForm::kwPopupMenu1Popup()
{
    QTreeWidgetItem *node = Selected();
    const bool defaultNode = node && NodeImage(node) == 0 && node->text(0) == DefaultVariantText();
    NCloneReport->setEnabled(!defaultNode);
    NConverterQR2FR->setEnabled(node && NodeImage(node) == 0 && !defaultNode);
}

void TkwRepoManagerForm::NDeleteClick()
{
    QTreeWidgetItem *node = Selected();
    if (!node) {
        CreateHintW(QStringLiteral("Не выбран вариант, который нужно удалить"));
        return;
    }
    if (NodeImage(node) == 0 && node->text(0) == DefaultVariantText()) {
        CreateHintW(QStringLiteral("Нельзя удалить вариант QuickReport по умолчанию"));
        return;
    }
    if (GetConfirm(QStringLiteral("Удалить данный вариант?")) != mrYes)
        return;
    const QString file =
        FindVariantFile(FManager->GetReportFileName(ImageIndexReportType(NodeImage(node)), node->text(0)));
    if (QFileInfo::exists(file) && !QFile::remove(file)) {
        CreateHintW(QStringLiteral("Не удалось удалить файл ") + QDir::toNativeSeparators(file));
        return;
    }
    delete node;
}

void TkwRepoManagerForm::NCloneReportClick()
{
    QTreeWidgetItem *node = Selected();
    if (!node) {
        CreateHintW(QStringLiteral("Не выбран вариант, который нужно клонировать"));
        return;
    }
    const int image = NodeImage(node);
    const TReportTypes kind = ImageIndexReportType(image);
    TSaveDialogForm dialog(this);
    dialog.CheckUseCompression->setEnabled(image == 6);
    for (;;) {
        if (kw::widgets::execModal(&dialog) != mrOk)
            return;
        const QString name = dialog.EditName->text();
        if (name.isEmpty()) {
            CreateHintW(QStringLiteral("Не указано имя варианта"));
            continue;
        }
        // A name that is not a plain file name could reach outside the variants folder.
        if (!XLSReportNameError(name).isEmpty()) {
            CreateHintW(QStringLiteral("Недопустимые символы в имени файла"));
            continue;
        }
        if (image == 0 && name == DefaultVariantText()) {
            CreateHintW(QStringLiteral("Недопустимое имя отчета QR (по умолчанию)"));
            continue;
        }
        try {
            const QString target = FManager->GetReportFileName(kind, name);
            if (QFileInfo::exists(FindVariantFile(target))) {
                CreateHintW(QStringLiteral("Вариант с таким именем существует"));
                continue;
            }
            const QString source = FindVariantFile(FManager->GetReportFileName(kind, node->text(0)));
            if (!QFile::copy(source, target)) {
                CreateHintW(QStringLiteral("Не удалось скопировать файл ") + QDir::toNativeSeparators(source));
                continue;
            }
            EditCurrentVariant->setCurrentItem(AddNode(name, image));
            return;
        } catch (const std::exception &e) {
            CreateHintE(QString::fromUtf8(e.what()));
        }
    }
}

void TkwRepoManagerForm::BtnStyleClick()
{
    TRepoManagerFormStyleForm dialog(this);
    const bool standard = FManager->PreviewFormStyle == TFormStyle::fsNormal;
    dialog.RBSTD->setChecked(standard);
    dialog.RBMDI->setChecked(!standard);
    if (kw::widgets::execModal(&dialog) != mrOk)
        return;
    FManager->PreviewFormStyle = dialog.RBSTD->isChecked() ? TFormStyle::fsNormal : TFormStyle::fsMDIChild;
}

void TkwRepoManagerForm::EditCurrentVariantDblClick()
{
    N1->trigger();
}

namespace {

void addOkCancel(QDialog *dialog, QVBoxLayout *layout, const QString &okCaption)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *ok = new QPushButton(okCaption, dialog);
    ok->setObjectName(QStringLiteral("BtnOk"));
    ok->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("Отмена"), dialog);
    cancel->setObjectName(QStringLiteral("BtnCancel"));
    row->addWidget(ok);
    row->addWidget(cancel);
    layout->addLayout(row);
    QObject::connect(ok, &QPushButton::clicked, dialog, [dialog] { dialog->done(mrOk); });
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(mrCancel); });
}

}  // namespace

TRepoManagerFormStyleForm::TRepoManagerFormStyleForm(QWidget *Parent) : QDialog(Parent)
{
    setObjectName(QStringLiteral("RepoManagerFormStyleForm"));
    setWindowTitle(QStringLiteral("Стиль окна просмотра"));
    auto *layout = new QVBoxLayout(this);
    RBSTD = new QRadioButton(QStringLiteral("Стандартное окно"), this);
    RBSTD->setObjectName(QStringLiteral("RBSTD"));
    RBSTD->setChecked(true);
    RBMDI = new QRadioButton(QStringLiteral("Внутри главного окна приложения"), this);
    RBMDI->setObjectName(QStringLiteral("RBMDI"));
    layout->addWidget(RBSTD);
    layout->addWidget(RBMDI);
    addOkCancel(this, layout, QStringLiteral("Принять"));
}

TSaveDialogForm::TSaveDialogForm(QWidget *Parent) : QDialog(Parent)
{
    setObjectName(QStringLiteral("SaveDialogForm"));
    setWindowTitle(QStringLiteral("Сохранение отчета"));
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(QStringLiteral("Укажите имя:"), this);
    EditName = new QLineEdit(this);
    EditName->setObjectName(QStringLiteral("EditName"));
    EditName->setToolTip(hintText("Имя варианта участвует в названии файла, хранящего этот вариант,\r\nпоэтому не "
                                  "должно содержать запрещенных с точки зрения наименования\r\nфайла символов, "
                                  "таких как '?', '!', '*' и др."));
    label->setBuddy(EditName);
    CheckUseCompression = new QCheckBox(QStringLiteral("Использовать сжатие файла"), this);
    CheckUseCompression->setObjectName(QStringLiteral("CheckUseCompression"));
    CheckUseCompression->setChecked(true);
    CheckUseCompression->setToolTip(hintText("Сжатие файла используется для уменьшения дискового "
                                             "пространства,\r\nзанимаемого отчетами. Отключение этой опции даст "
                                             "возможность\r\nизучать и редактировать содержимое файла настроек, "
                                             "сохраняемого\r\n в XML-формате."));
    layout->addWidget(label);
    layout->addWidget(EditName);
    layout->addWidget(CheckUseCompression);
    addOkCancel(this, layout, QStringLiteral("ОК"));
}
