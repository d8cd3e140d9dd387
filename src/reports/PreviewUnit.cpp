#include "reports/PreviewUnit.h"

#include "core/SettingsFolderUnit.h"
#include "core/kwClockTimer.h"
#include "core/kwConfirmUnit.h"
#include "core/kwControls.h"
#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "grids/kwDBFilesInterfaceUnit.h"
#include "platform/os/IniFiles.h"
#include "platform/printing/QRComposite.h"
#include "platform/printing/QRExport.h"
#include "platform/printing/QROutput.h"
#include "platform/printing/QRPagePainter.h"
#include "platform/printing/QRPreview.h"
#include "platform/printing/QRPrinter.h"
#include "platform/printing/QuickRep.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Application.h"
#include "platform/widgets/Dialogs.h"

#include <QApplication>
#include <QBuffer>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

int PreviewWindowStyle = 0;

namespace {

constexpr int kDefaultStripWidth = 169;
constexpr int kSplitterWidth = 6;
const char *const kSettingsFile = "qrpreview.ini";

QPointer<TRepoEditPreview> &currentPreview()
{
    static QPointer<TRepoEditPreview> p;
    return p;
}

QPointer<QObject> &currentReport()
{
    static QPointer<QObject> r;
    return r;
}

// The prepared report files: one pages format under the names of both report engines.
bool isPagesFileExtension(const QString &upperExt)
{
    return upperExt == QLatin1String("QRP") || upperExt == QLatin1String("FP3") || upperExt == QLatin1String("FRP");
}

int roundEven(double v)
{
    return int(std::nearbyint(v));  // the default rounding mode takes halves to even
}

QString settingsFileName()
{
    return SettingsFolder() + QLatin1String(kSettingsFile);
}

QString pageInfoText(int page, int count)
{
    return QStringLiteral("Стр.  %1  из  %2").arg(page).arg(count);
}

// The page view with the matches of the last search marked.
}  // namespace

class TkwPreviewPageView : public TQRPreview
{
public:
    using TQRPreview::TQRPreview;

    void SetMarks(const QString &text, bool matchCase)
    {
        text_ = text;
        matchCase_ = matchCase;
        viewport()->update();
    }
    // The matches on the page shown, in viewport pixels.
    QList<QRect> Marks() const
    {
        QList<QRect> out;
        TQRPrinter *p = QRPrinter();
        if (!p || text_.isEmpty() || PageNumber() < 1 || PageNumber() > p->PageCount())
            return out;
        const TQRPreparedPage &page = p->Page(PageNumber() - 1);
        const QRect r = PageRect();
        const double sx = double(r.width()) / std::max(1, page.PaperWidth);
        const double sy = double(r.height()) / std::max(1, page.PaperHeight);
        const Qt::CaseSensitivity cs = matchCase_ ? Qt::CaseSensitive : Qt::CaseInsensitive;
        for (const TQRPageItem &i : page.Items)
            if (i.Kind == TQRItemKind::Text && i.Text.contains(text_, cs))
                out << QRect(r.left() + int(i.X * sx), r.top() + int(i.Y * sy), std::max(2, int(i.W * sx)),
                             std::max(2, int(i.H * sy)));
        return out;
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        TQRPreview::paintEvent(event);
        const QList<QRect> marks = Marks();
        if (marks.isEmpty())
            return;
        QPainter painter(viewport());
        painter.setPen(QPen(QColor(200, 0, 0), 2));
        for (const QRect &m : marks) {
            painter.fillRect(m, QColor(255, 230, 0, 110));
            painter.drawRect(m);
        }
    }

private:
    QString text_;
    bool matchCase_ = false;
};

namespace {

// The page number box: its up arrow goes to the previous page.
class TPageNumBox : public QSpinBox
{
public:
    using QSpinBox::QSpinBox;
    void stepBy(int steps) override { QSpinBox::stepBy(-steps); }

protected:
    StepEnabled stepEnabled() const override
    {
        StepEnabled e = StepNone;
        if (value() > minimum())
            e |= StepUpEnabled;
        if (value() < maximum())
            e |= StepDownEnabled;
        return e;
    }
};

class TThumbDelegate : public QStyledItemDelegate
{
public:
    explicit TThumbDelegate(TRepoEditPreview *form) : QStyledItemDelegate(form), form_(form) {}
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (option.state & QStyle::State_Selected)
            painter->fillRect(option.rect, option.palette.highlight());
        painter->save();
        form_->DrawThumbRow(*painter, option.rect, index.row());
        painter->restore();
    }

private:
    TRepoEditPreview *form_;
};

}  // namespace

// ---------------------------------------------------------------- creation

TRepoEditPreview::TRepoEditPreview(QWidget *AOwner, TQRPrinter *AQRPrinter) : QWidget(AOwner, Qt::Window)
{
    setObjectName(QStringLiteral("RepoEditPreview"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    FToolBar = new QToolBar(this);
    layout->addWidget(FToolBar);

    FSplitter = new QSplitter(Qt::Horizontal, this);
    FSplitter->setObjectName(QStringLiteral("Splitter"));
    FSplitter->setHandleWidth(kSplitterWidth);
    FSplitter->setChildrenCollapsible(false);
    FThumbGrid = new QTableWidget(0, 1, FSplitter);
    FThumbGrid->setObjectName(QStringLiteral("ThumbGrid"));
    FThumbGrid->horizontalHeader()->hide();
    FThumbGrid->verticalHeader()->hide();
    FThumbGrid->verticalHeader()->setMinimumSectionSize(1);
    FThumbGrid->setShowGrid(false);
    FThumbGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    FThumbGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    FThumbGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FThumbGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FThumbGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    FThumbGrid->setMinimumWidth(1);
    FThumbGrid->setItemDelegate(new TThumbDelegate(this));
    FPreview = new TkwPreviewPageView(FSplitter);
    FPreview->setObjectName(QStringLiteral("QRPreview"));
    FSplitter->addWidget(FThumbGrid);
    FSplitter->addWidget(FPreview);
    FSplitter->setStretchFactor(1, 1);
    layout->addWidget(FSplitter, 1);

    FStatusBar = new QStatusBar(this);
    FStatusBar->setSizeGripEnabled(false);
    const int widths[3] = {150, 40, 50};
    for (int i = 0; i < 3; ++i) {
        FPanels[i] = new QLabel(FStatusBar);
        if (i == 2)
            FPanels[i]->setMinimumWidth(widths[i]);
        else
            FPanels[i]->setFixedWidth(widths[i]);
        FStatusBar->addWidget(FPanels[i]);
    }
    FPanels[0]->setText(QStringLiteral("Kavit-WHS"));
    FPanels[1]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    FPanels[1]->setText(QStringLiteral("0%"));
    FPanels[2]->setText(QStringLiteral("Стр.:"));
    layout->addWidget(FStatusBar);
    Gauge = new QProgressBar(FPanels[0]);
    Gauge->setRange(0, 100);
    Gauge->setTextVisible(false);

    buildToolBar();

    FTimer = new TClockTimer(this);
    FTimer->OnTimer = [this] { onTimer(); };

    connect(FPreview, &TQRPreview::PageAvailable, this, &TRepoEditPreview::onPageAvailable);
    connect(FPreview, &TQRPreview::ProgressUpdate, this, &TRepoEditPreview::onProgress);
    connect(FPreview, &TQRPreview::PageChanged, this, [this] { UpdateInfo(); });
    connect(FPreview, &TQRPreview::ZoomChanged, this, [this] { zoomChanged(); });
    connect(FPreview, &TQRPreview::Clicked, this, [this] { FPreview->setFocus(); });
    connect(FThumbGrid, &QTableWidget::currentCellChanged, this, [this](int row) { thumbClicked(row); });
    connect(FThumbGrid, &QTableWidget::cellClicked, this, [this](int row) { thumbClicked(row); });
    FThumbGrid->installEventFilter(this);
    FPreview->viewport()->installEventFilter(this);
    qApp->installEventFilter(this);

    FormCreate();

    // CreatePreview's part.
    CurrBtn = nullptr;
    FPreview->SetQRPrinter(AQRPrinter);
    QObject *owner = AQRPrinter ? AQRPrinter->parent() : nullptr;
    TQROrientation orientation = TQROrientation::poPortrait;
    if (auto *report = qobject_cast<TQuickRep *>(owner)) {
        FReport = report;
        orientation = report->Page.Orientation;
        if (!report->ReportTitle.isEmpty())
            AQRPrinter->Title = report->ReportTitle;
    } else if (auto *composite = qobject_cast<TQRCompositeReport *>(owner)) {
        FReport = composite;
    }
    currentReport() = FReport;
    Q_UNUSED(orientation);
    setWindowTitle(QStringLiteral("Предварительный просмотр") +
                   (AQRPrinter && !AQRPrinter->Title.isEmpty() ? QStringLiteral(": ") + AQRPrinter->Title : QString()));

    Gauge->setGeometry(0, 2, FPanels[0]->width(), std::max(4, FStatusBar->sizeHint().height() - 2));
    LastProgress = 0;
    FFinished = false;

    setWindowState(windowState() | Qt::WindowMaximized);
    FPreview->SetZoom(100);
    zoomChanged();
    if (!currentPreview())
        currentPreview() = this;

    const bool finished = AQRPrinter && AQRPrinter->Status() == TQRPrinterStatus::mpFinished;
    onPageAvailable(AQRPrinter ? AQRPrinter->PageCount() : 0);
    if (!finished)
        CheckFinished();
}

TRepoEditPreview *TRepoEditPreview::CreatePreview(QWidget *AOwner, TQRPrinter *AQRPrinter)
{
    return new TRepoEditPreview(AOwner, AQRPrinter);
}

void TRepoEditPreview::FormCreate()
{
    int strip = kDefaultStripWidth;
    try {
        TIniFile ini(settingsFileName());
        strip = ini.ReadInteger(QStringLiteral("common"), QStringLiteral("splitter"), kDefaultStripWidth);
    } catch (const std::exception &) {
        strip = kDefaultStripWidth;
    }
    strip = std::max(strip, FThumbGrid->minimumWidth());
    FThumbGrid->resize(strip, FThumbGrid->height());
    FSplitter->setSizes({strip, 10000});
    FTimer->SetInterval(500);
    if (PreviewWindowStyle == 1 && IsMainFormMDI())
        AdjustMDIChildStyle(this);
    ResizeThumb();
}

TRepoEditPreview::~TRepoEditPreview()
{
    qApp->removeEventFilter(this);
    try {
        QDir().mkpath(SettingsFolder());
        TIniFile ini(settingsFileName());
        const QList<int> sizes = FSplitter->sizes();
        ini.WriteInteger(QStringLiteral("common"), QStringLiteral("splitter"),
                         sizes.isEmpty() ? FThumbGrid->width() : sizes.first());
    } catch (const std::exception &) {
        // the width is only a convenience
    }
    if (currentPreview() == this)
        currentPreview() = nullptr;
}

QToolButton *TRepoEditPreview::addButton(const QString &name, const QString &hint, const QString &text,
                                         void (TRepoEditPreview::*slot)())
{
    auto *b = new QToolButton(FToolBar);
    b->setObjectName(name);
    b->setToolTip(hint);
    b->setText(text);
    b->setAutoRaise(true);
    FToolBar->addWidget(b);
    connect(b, &QToolButton::clicked, this, [this, slot] {
        if (FIgnoreClick) {
            FIgnoreClick = false;
            return;
        }
        (this->*slot)();
    });
    return b;
}

void TRepoEditPreview::buildToolBar()
{
    FZoomGroup = new QButtonGroup(this);
    FZoomGroup->setExclusive(true);
    for (auto *b : {addButton(QStringLiteral("ZoomFit"), QStringLiteral("Выровнять пропорционально по границам окна"),
                              QStringLiteral("▣"), &TRepoEditPreview::ZoomFitClick),
                    addButton(QStringLiteral("ZoomToWidth"), QStringLiteral("Выровнять по ширине окна"),
                              QStringLiteral("↔"), &TRepoEditPreview::ZoomToWidthClick),
                    addButton(QStringLiteral("Zoom100"), QStringLiteral("100% просмотр"), QStringLiteral("1:1"),
                              &TRepoEditPreview::Zoom100Click)}) {
        b->setCheckable(true);
        FZoomGroup->addButton(b);
    }
    Button(QStringLiteral("ZoomToWidth"))->setChecked(true);
    FToolBar->addSeparator();
    addButton(QStringLiteral("BtnFind"), QStringLiteral("Поиск"), QStringLiteral("Поиск"),
              &TRepoEditPreview::BtnFindClick);
    FToolBar->addSeparator();
    QList<QToolButton *> repeat;
    repeat << addButton(QStringLiteral("ButtonZoomOut"), QStringLiteral("Увеличить"), QStringLiteral("+"),
                        &TRepoEditPreview::ZoomOutClick);
    repeat << addButton(QStringLiteral("ButtonZoomIn"), QStringLiteral("Уменьшить"), QStringLiteral("−"),
                        &TRepoEditPreview::ZoomInClick);
    FCheckZoom = new QComboBox(FToolBar);
    FCheckZoom->setObjectName(QStringLiteral("CheckZoom"));
    FCheckZoom->setToolTip(QStringLiteral("% ?"));
    FCheckZoom->setEditable(true);
    FCheckZoom->setInsertPolicy(QComboBox::NoInsert);
    for (const char *z : {"10", "25", "50", "75", "90", "100", "120", "150", "175", "200", "250", "300"})
        FCheckZoom->addItem(QString::fromLatin1(z));
    FCheckZoom->setEditText(QStringLiteral("100"));
    FToolBar->addWidget(FCheckZoom);
    // An entry chosen, or a number typed and Enter.
    auto applyZoomText = [this](const QString &text) {
        bool ok = false;
        const int z = text.trimmed().toInt(&ok);
        if (!ok)
            return;
        releaseZoomModes();
        FPreview->SetZoom(z);
        FPreview->UpdateZoom();
    };
    connect(FCheckZoom, &QComboBox::textActivated, this, applyZoomText);
    connect(FCheckZoom->lineEdit(), &QLineEdit::returnPressed, this,
            [this, applyZoomText] { applyZoomText(FCheckZoom->lineEdit()->text()); });
    FToolBar->addSeparator();
    addButton(QStringLiteral("ButtonFirstPage"), QStringLiteral("Первая страница"), QStringLiteral("|◀"),
              &TRepoEditPreview::FirstPageClick);
    repeat << addButton(QStringLiteral("ButtonPreviousPage"), QStringLiteral("Предыдущая страница"),
                        QStringLiteral("◀"), &TRepoEditPreview::PreviousPageClick);
    repeat << addButton(QStringLiteral("ButtonNextPage"), QStringLiteral("Следующая страница"), QStringLiteral("▶"),
                        &TRepoEditPreview::NextPageClick);
    addButton(QStringLiteral("ButtonLastPage"), QStringLiteral("Последняя страница"), QStringLiteral("▶|"),
              &TRepoEditPreview::LastPageClick);
    FEditPageNum = new TPageNumBox(FToolBar);
    FEditPageNum->setObjectName(QStringLiteral("EditPageNum"));
    FEditPageNum->setToolTip(QStringLiteral("Тек. страница"));
    FEditPageNum->setRange(0, 0);
    FEditPageNum->setValue(1);
    FEditPageNum->findChild<QLineEdit *>()->setMaxLength(3);
    FToolBar->addWidget(FEditPageNum);
    connect(FEditPageNum, &QSpinBox::valueChanged, this, [this](int v) {
        if (v != FPreview->PageNumber() && v >= 1)
            SelectPage(v);
    });
    FToolBar->addSeparator();
    addButton(QStringLiteral("btnPrintSetup"), QStringLiteral("Установки принтера"), QStringLiteral("Принтер"),
              &TRepoEditPreview::PrintSetupClick);
    addButton(QStringLiteral("BtnPrint"), QStringLiteral("Печать"), QStringLiteral("Печать"),
              &TRepoEditPreview::PrintClick);
    FToolBar->addSeparator();
    addButton(QStringLiteral("SaveReport"), QStringLiteral("Сохранить отчет в файле.."), QStringLiteral("Сохранить"),
              &TRepoEditPreview::SaveReportClick);
    addButton(QStringLiteral("LoadReport"), QStringLiteral("Загрузить из файла.."), QStringLiteral("Загрузить"),
              &TRepoEditPreview::LoadReportClick);
    FToolBar->addSeparator();
    addButton(QStringLiteral("ExitButton"), QStringLiteral("Выход"), QStringLiteral("Выход"),
              &TRepoEditPreview::ExitClick);
    for (QToolButton *b : repeat) {
        b->setProperty("kwRepeat", true);
        b->installEventFilter(this);
    }
}

QToolButton *TRepoEditPreview::Button(const QString &name) const
{
    return FToolBar->findChild<QToolButton *>(name);
}

TQRPrinter *TRepoEditPreview::QRPrinter() const
{
    return FPreview->QRPrinter();
}

TQRPreview *TRepoEditPreview::PageView() const
{
    return FPreview;
}

QLabel *TRepoEditPreview::StatusPanel(int index) const
{
    return index >= 0 && index < 3 ? FPanels[index] : nullptr;
}

// ---------------------------------------------------------------- page information and generation

void TRepoEditPreview::UpdateInfo()
{
    TQRPrinter *p = QRPrinter();
    const int count = p ? p->PageCount() : 0;
    const int page = FPreview->PageNumber();
    FPanels[2]->setText(pageInfoText(page, count));
    CheckFinished();
    FPreview->UpdateZoom();
    QSignalBlocker block(FEditPageNum);
    if (FEditPageNum->maximum() != count)
        FEditPageNum->setRange(count > 0 ? 1 : 0, count);
    if (FEditPageNum->value() != page)
        FEditPageNum->setValue(page);
}

void TRepoEditPreview::setBusyButtons(bool enabled)
{
    for (const char *name : {"btnPrintSetup", "BtnPrint", "SaveReport", "LoadReport", "BtnFind", "ButtonFirstPage",
                             "ButtonNextPage", "ButtonPreviousPage", "ButtonLastPage"})
        if (QToolButton *b = Button(QString::fromLatin1(name)))
            b->setEnabled(enabled);
}

void TRepoEditPreview::onPageAvailable(int pageCount)
{
    UpdateInfo();
    TQRPrinter *p = QRPrinter();
    const bool finished = p && p->Status() == TQRPrinterStatus::mpFinished;
    FThumbGrid->setRowCount(finished ? pageCount : std::max(0, pageCount - 1));
    FThumbGrid->viewport()->update();
    setBusyButtons(finished);
}

void TRepoEditPreview::onProgress(int percent)
{
    if (percent >= LastProgress + 5) {
        FPanels[1]->setText(QString::number(percent) + QLatin1Char('%'));
        LastProgress = percent;
    }
    Gauge->setValue(percent);
    if (percent == 0 || percent == 100) {
        FPanels[1]->clear();
        LastProgress = 0;
    }
    CheckFinished();
}

void TRepoEditPreview::CheckFinished()
{
    TQRPrinter *p = QRPrinter();
    const bool finished = p && p->Status() == TQRPrinterStatus::mpFinished;
    if (!finished) {
        FFinished = false;
        Gauge->setVisible(true);
        FPanels[0]->setFrameStyle(QFrame::NoFrame);
        return;
    }
    if (FFinished)
        return;
    FFinished = true;
    FThumbGrid->setRowCount(p->PageCount());
    FThumbGrid->viewport()->update();
    Gauge->setVisible(false);
    FPanels[0]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    FPanels[1]->clear();
    LastProgress = 0;
    Button(QStringLiteral("BtnPrint"))->setEnabled(true);
    Button(QStringLiteral("btnPrintSetup"))->setEnabled(true);
    if (FPreview->ZoomState() == TQRZoomState::qrZoomOther && FPreview->Zoom() == 100 && FPreview->PageNumber() == 1) {
        Button(QStringLiteral("ZoomToWidth"))->setChecked(true);
        ZoomToWidthClick();
    }
}

// ---------------------------------------------------------------- zoom

void TRepoEditPreview::zoomChanged()
{
    QSignalBlocker block(FCheckZoom);
    FCheckZoom->setEditText(QString::number(FPreview->Zoom()));
}

void TRepoEditPreview::releaseZoomModes()
{
    FZoomGroup->setExclusive(false);
    for (QAbstractButton *b : FZoomGroup->buttons())
        b->setChecked(false);
    FZoomGroup->setExclusive(true);
}

void TRepoEditPreview::focusView()
{
    FPreview->setFocus();
}

void TRepoEditPreview::ZoomFitClick()
{
    Button(QStringLiteral("ZoomFit"))->setChecked(true);
    FPreview->ZoomToFit();
    zoomChanged();
    focusView();
}

void TRepoEditPreview::ZoomToWidthClick()
{
    Button(QStringLiteral("ZoomToWidth"))->setChecked(true);
    FPreview->ZoomToWidth();
    zoomChanged();
    focusView();
}

void TRepoEditPreview::Zoom100Click()
{
    Button(QStringLiteral("Zoom100"))->setChecked(true);
    FPreview->SetZoom(100);
    zoomChanged();
    focusView();
}

void TRepoEditPreview::ZoomOutClick()
{
    releaseZoomModes();
    FPreview->SetZoom(FPreview->Zoom() + 5);
    FPreview->UpdateZoom();
    zoomChanged();
    focusView();
}

void TRepoEditPreview::ZoomInClick()
{
    releaseZoomModes();
    FPreview->SetZoom(FPreview->Zoom() - 5);
    FPreview->UpdateZoom();
    zoomChanged();
    focusView();
}

// ---------------------------------------------------------------- pages

void TRepoEditPreview::SelectPage(int aPageNumber)
{
    ++FSelecting;
    FPreview->SetPageNumber(aPageNumber);
    UpdateInfo();
    TQRPrinter *p = QRPrinter();
    if (p && aPageNumber >= 1 && aPageNumber <= p->PageCount() && FThumbGrid->rowCount() >= aPageNumber)
        FThumbGrid->setCurrentCell(aPageNumber - 1, 0);
    --FSelecting;
}

void TRepoEditPreview::showPageTop()
{
    FPreview->verticalScrollBar()->setValue(FPreview->verticalScrollBar()->minimum());
    FPreview->horizontalScrollBar()->setValue(FPreview->horizontalScrollBar()->minimum());
}

void TRepoEditPreview::turnPage(int page)
{
    SelectPage(page);
    focusView();
}

void TRepoEditPreview::FirstPageClick()
{
    turnPage(1);
}

void TRepoEditPreview::PreviousPageClick()
{
    turnPage(FPreview->PageNumber() - 1);
}

void TRepoEditPreview::NextPageClick()
{
    turnPage(FPreview->PageNumber() + 1);
}

void TRepoEditPreview::LastPageClick()
{
    TQRPrinter *p = QRPrinter();
    if (!p)
        return;
    turnPage(p->Status() == TQRPrinterStatus::mpFinished ? p->PageCount() : p->PageCount() - 1);
}

void TRepoEditPreview::thumbClicked(int row)
{
    if (FSelecting > 0 || row < 0)
        return;
    ++FSelecting;
    FPreview->SetPageNumber(row + 1);
    UpdateInfo();
    --FSelecting;
}

void TRepoEditPreview::keyUp()
{
    QScrollBar *bar = FPreview->verticalScrollBar();
    const int step = bar->singleStep();
    if (bar->value() - step >= 1) {
        bar->setValue(bar->value() - step);
        return;
    }
    const int before = FPreview->PageNumber();
    ++FSelecting;
    PreviousPageClick();
    --FSelecting;
    if (before <= 1)
        bar->setValue(0);
    else
        bar->setValue(bar->maximum() - step);
}

void TRepoEditPreview::keyDown()
{
    QScrollBar *bar = FPreview->verticalScrollBar();
    const int step = bar->singleStep();
    if (bar->value() + step < bar->maximum()) {
        bar->setValue(bar->value() + step);
        return;
    }
    ++FSelecting;
    NextPageClick();
    --FSelecting;
}

bool TRepoEditPreview::handleKey(int key, Qt::KeyboardModifiers modifiers)
{
    const bool ctrlAlone = (modifiers & ~Qt::KeypadModifier) == Qt::ControlModifier;
    try {
        switch (key) {
        case Qt::Key_Escape:
            ExitClick();
            return true;
        case Qt::Key_PageUp:
            ctrlAlone ? FirstPageClick() : PreviousPageClick();
            return true;
        case Qt::Key_PageDown:
            ctrlAlone ? LastPageClick() : NextPageClick();
            return true;
        case Qt::Key_Home:
            FirstPageClick();
            return true;
        case Qt::Key_End:
            LastPageClick();
            return true;
        case Qt::Key_Up:
            keyUp();
            return true;
        case Qt::Key_Down:
            keyDown();
            return true;
        default:
            return false;
        }
    } catch (const std::exception &) {
        return true;  // a failed page turn changes nothing
    }
}

// ---------------------------------------------------------------- repeat buttons

void TRepoEditPreview::onTimer()
{
    if (FTicking > 0 || !CurrBtn)
        return;
    ++FTicking;
    FFiredInPress = true;
    QPointer<TRepoEditPreview> guard(this);
    const QString name = CurrBtn->objectName();
    if (name == QLatin1String("ButtonZoomOut"))
        ZoomOutClick();
    else if (name == QLatin1String("ButtonZoomIn"))
        ZoomInClick();
    else if (name == QLatin1String("ButtonPreviousPage"))
        PreviousPageClick();
    else if (name == QLatin1String("ButtonNextPage"))
        NextPageClick();
    QCoreApplication::processEvents();
    if (!guard)
        return;
    FTimer->SetInterval(FTimer->Interval() > 200 ? FTimer->Interval() - 200 : 100);
    --FTicking;
}

bool TRepoEditPreview::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        // Keys of this window's own controls, not of dialogs it opened.
        auto *w = qobject_cast<QWidget *>(watched);
        while (w && w != this && !w->isWindow())
            w = w->parentWidget();
        if (w != this)
            break;
        auto *k = static_cast<QKeyEvent *>(event);
        if (handleKey(k->key(), k->modifiers()))
            return true;
        break;
    }
    case QEvent::Wheel:
        if (watched == FPreview->viewport()) {
            const int dy = static_cast<QWheelEvent *>(event)->angleDelta().y();
            if (dy > 0)
                keyUp();
            else if (dy < 0)
                keyDown();
            return true;
        }
        break;
    case QEvent::Resize:
        if (watched == FThumbGrid)
            ResizeThumb();
        break;
    case QEvent::MouseButtonPress:
        if (auto *b = qobject_cast<QToolButton *>(watched); b && b->property("kwRepeat").toBool() &&
                                                         static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton &&
                                                         b->isEnabled()) {
            CurrBtn = b;
            FFiredInPress = false;
            FIgnoreClick = false;
            FTimer->SetInterval(500);
            FTimer->SetEnabled(true);
        }
        break;
    case QEvent::MouseButtonRelease:
        if (auto *b = qobject_cast<QToolButton *>(watched); b && b == CurrBtn) {
            FTimer->SetEnabled(false);
            FIgnoreClick = FFiredInPress;
            FFiredInPress = false;
            CurrBtn = nullptr;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- thumbnails

void TRepoEditPreview::ResizeThumb()
{
    ThumbFontHeight = QFontMetrics(FThumbGrid->font()).height();
    const int column = std::max(1, FThumbGrid->width() - 4);
    FThumbGrid->setColumnWidth(0, column);
    double paperW = 21000, paperH = 29700;
    if (TQRPrinter *p = QRPrinter(); p && p->PageCount() > 0) {
        paperW = std::max(1, p->Page(0).PaperWidth);
        paperH = std::max(1, p->Page(0).PaperHeight);
    }
    ThumbDrawWidth = column - 10;
    ThumbDrawHeight = std::max(1, roundEven(ThumbDrawWidth / paperW * paperH - ThumbFontHeight));
    FThumbGrid->verticalHeader()->setDefaultSectionSize(ThumbDrawHeight);
    ThumbLeftMargin = roundEven((column - ThumbDrawWidth) / 2.0);
    ThumbTopMargin = roundEven((ThumbDrawHeight - ThumbDrawHeight) / 2.0);
    FThumbGrid->viewport()->update();
}

void TRepoEditPreview::DrawThumbRow(QPainter &canvas, const QRect &cell, int row) const
{
    const int width = FThumbGrid->width();
    if (width > 50) {
        const QRect r(QPoint(cell.left() + ThumbLeftMargin, cell.top() + 5),
                      QPoint(cell.left() + cell.width() - 20, cell.top() + cell.height() - 2));
        DrawPageThumb(row + 1, canvas, r);
    } else if (width >= 6) {
        canvas.setPen(Qt::black);
        canvas.setFont(FThumbGrid->font());
        const QFontMetrics fm(FThumbGrid->font());
        canvas.drawText(cell.left() + 1, cell.top() + 1 + fm.ascent(), QString::number(row + 1));
    }
}

void TRepoEditPreview::DrawPageThumb(int page, QPainter &canvas, const QRect &rect) const
{
    TQRPrinter *p = QRPrinter();
    const int L = rect.left(), T = rect.top(), R = rect.left() + rect.width(), B = rect.top() + rect.height();
    if (R - L < 6 || B - T < 6)
        return;
    canvas.fillRect(QRect(QPoint(L + 1, T + 1), QPoint(R - 3, B - 3)), Qt::white);
    if (p && page >= 1 && page <= p->PageCount()) {
        canvas.save();
        canvas.setClipRect(QRect(QPoint(L, T), QPoint(R - 3, B - 3)));
        PaintQRPage(canvas, *p, page - 1, QRectF(L, T, R - 3 - L, B - 3 - T));
        canvas.restore();
    }
    canvas.setPen(QPen(Qt::black, 1));
    canvas.setBrush(Qt::NoBrush);
    canvas.drawPolygon(QPolygon({QPoint(L, T), QPoint(L, B - 3), QPoint(R - 3, B - 3), QPoint(R - 3, T)}));
    canvas.fillRect(QRect(QPoint(R - 2, T + 2), QPoint(R, B)), Qt::black);
    canvas.fillRect(QRect(QPoint(L + 2, B - 2), QPoint(R, B)), Qt::black);
}

// ---------------------------------------------------------------- search

bool TRepoEditPreview::GetTextSearch(bool &MatchCase, QString &AText)
{
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("QuickReport Preview : Text Search"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *edit = new QLineEdit(&dialog);
    edit->setObjectName(QStringLiteral("SearchText"));
    edit->setText(AText);
    // The last text is offered selected: typing replaces it.
    edit->selectAll();
    auto *matchCase = new QCheckBox(QStringLiteral("Match Case"), &dialog);
    matchCase->setChecked(MatchCase);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(edit);
    layout->addWidget(matchCase);
    layout->addWidget(buttons);
    kw::widgets::describeDialog(&dialog, mtCustom, dialog.windowTitle(), QDialog::Rejected);
    if (kw::widgets::execModal(&dialog) != QDialog::Accepted || edit->text().isEmpty())
        return false;
    AText = edit->text();
    MatchCase = matchCase->isChecked();
    return true;
}

bool TRepoEditPreview::FindText(const QString &AText, bool MatchCase)
{
    TQRPrinter *p = QRPrinter();
    const int count = p ? p->PageCount() : 0;
    const Qt::CaseSensitivity cs = MatchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const int current = std::max(1, FPreview->PageNumber());
    for (int i = 1; i <= count; ++i) {
        const int page = (current - 1 + i) % count + 1;
        const QStringList texts = p->PageTexts(page - 1);
        if (std::any_of(texts.begin(), texts.end(), [&](const QString &t) { return t.contains(AText, cs); })) {
            FPreview->SetMarks(AText, MatchCase);
            SelectPage(page);
            // Bring the first match into view.
            const QList<QRect> marks = FPreview->Marks();
            if (!marks.isEmpty()) {
                QScrollBar *bar = FPreview->verticalScrollBar();
                bar->setValue(bar->value() + marks.first().top() - FPreview->viewport()->height() / 3);
            }
            return true;
        }
    }
    FPreview->SetMarks(QString(), false);
    return false;
}

void TRepoEditPreview::BtnFindClick()
{
    TQRPrinter *p = QRPrinter();
    if (!p || p->Status() == TQRPrinterStatus::mpBusy)
        return;
    static QString lastText;
    static bool lastMatchCase = false;
    if (!GetTextSearch(lastMatchCase, lastText))
        return;
    if (!FindText(lastText, lastMatchCase))
        kwMessage(QStringLiteral("Текст не найден"));
}

// ---------------------------------------------------------------- printing

bool TRepoEditPreview::PrintPages()
{
    TQRPrinter *p = QRPrinter();
    if (!p)
        return false;
    try {
        if (!p->LoadedFromFile() && qobject_cast<TQuickRep *>(FReport)) {
            auto *report = static_cast<TQuickRep *>(FReport.data());
            report->Print();
            if (!FPreview->QRPrinter())
                FPreview->SetQRPrinter(report->QRPrinter());
        } else if (!p->LoadedFromFile() && qobject_cast<TQRCompositeReport *>(FReport)) {
            static_cast<TQRCompositeReport *>(FReport.data())->Print();
        } else {
            PrintQRPages(*p, p->PrinterSettings);
        }
    } catch (const std::exception &e) {
        kwMessageError(QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

void TRepoEditPreview::PrintClick()
{
    PrintPages();
}

void TRepoEditPreview::ApplyPrinterSetup(const QPrinter &Chosen)
{
    TQRPrinter *p = QRPrinter();
    if (!p)
        return;
    TQRPrinterSettings s = p->PrinterSettings;
    s.PrinterIndex = QRPrinterIndexOf(Chosen.printerName());
    s.Copies = std::max(1, Chosen.copyCount());
    s.Collate = Chosen.collateCopies();
    s.Duplex = Chosen.duplex() != QPrinter::DuplexNone;
    s.Color = Chosen.colorMode() == QPrinter::Color;
    if (Chosen.printRange() == QPrinter::PageRange) {
        s.FirstPage = Chosen.fromPage();
        s.LastPage = Chosen.toPage();
    } else {
        s.FirstPage = s.LastPage = 0;
    }
    const int source = int(Chosen.paperSource());
    if (source >= int(QPrinter::Lower) && source <= int(QPrinter::Cassette))
        s.OutputBin = TQRBin(source + 1);
    else if (source == int(QPrinter::OnlyOne))
        s.OutputBin = TQRBin::First;
    p->PrinterSettings = s;
    if (qobject_cast<TQRCompositeReport *>(FReport))
        static_cast<TQRCompositeReport *>(FReport.data())->PrinterSettings = s;
    else if (qobject_cast<TQuickRep *>(FReport) && !p->LoadedFromFile())
        static_cast<TQuickRep *>(FReport.data())->PrinterSettings = s;
}

void TRepoEditPreview::PrintSetupClick()
{
    TQRPrinter *p = QRPrinter();
    if (!p)
        return;
    const QStringList names = QRPrinterNames();
    if (names.isEmpty()) {
        kwMessageError(QRNoPrintersText());
        return;
    }
    QPrinter printer;
    const TQRPrinterSettings &s = p->PrinterSettings;
    try {
        printer.setPrinterName(QRPrinterForIndex(s.PrinterIndex));
    } catch (const std::exception &) {
    }
    printer.setCopyCount(std::max(1, s.Copies));
    printer.setCollateCopies(s.Collate);
    printer.setDuplex(s.Duplex ? QPrinter::DuplexLongSide : QPrinter::DuplexNone);
    printer.setColorMode(s.Color ? QPrinter::Color : QPrinter::GrayScale);
    if (s.FirstPage > 0 || s.LastPage > 0) {
        printer.setPrintRange(QPrinter::PageRange);
        printer.setFromTo(std::max(1, s.FirstPage), std::max(std::max(1, s.FirstPage), s.LastPage));
    }
    QPrintDialog dialog(&printer, this);
    dialog.setMinMax(1, std::max(1, p->PageCount()));
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
    dialog.setOption(QAbstractPrintDialog::PrintCollateCopies, true);
    if (kw::widgets::execModal(&dialog) == QDialog::Accepted)
        ApplyPrinterSetup(printer);
}

// ---------------------------------------------------------------- saving and loading

namespace {
const QString kDefaultSaveExt = QStringLiteral(".QRP");

QString dialogFilter(const QString &pairs)
{
    // "desc|*.EXT|desc|*.EXT" to Qt's "desc (*.EXT);;...".
    const QStringList parts = pairs.split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString desc = parts[i];
        if (!desc.contains(QLatin1Char('(')))
            desc += QStringLiteral(" (") + parts[i + 1] + QLatin1Char(')');
        out << desc;
    }
    return out.join(QStringLiteral(";;"));
}
}  // namespace

QStringList TRepoEditPreview::SaveFilters() const
{
    const QString pairs = kDefaultSaveExt + QStringLiteral("|*") + kDefaultSaveExt + QLatin1Char('|') +
                          QRExportDialogFilters();
    return dialogFilter(pairs).split(QStringLiteral(";;"));
}

bool TRepoEditPreview::SaveReportFile(const QString &FileName, int FilterIndex)
{
    TQRPrinter *p = QRPrinter();
    if (!p || FileName.isEmpty())
        return false;
    QString fileName = FileName;
    const QString typed = QFileInfo(fileName).suffix();
    QString ext = typed.toUpper();
    if (ext.isEmpty()) {
        // The file type chosen decides the format: the first is the pages file, each
        // next one the export format at its place; its extension is added.
        const QStringList exports = QRExportExtensions();
        ext = FilterIndex >= 2 && FilterIndex - 2 < exports.size() ? exports.at(FilterIndex - 2)
                                                                   : kDefaultSaveExt.mid(1);
        if (fileName.endsWith(QLatin1Char('.')))
            fileName.chop(1);
        fileName += QLatin1Char('.') + ext;
    }
    const bool pagesFile = ext == kDefaultSaveExt.mid(1);
    std::unique_ptr<TQRExportFilter> filter;
    if (!pagesFile) {
        filter = QRExportFilterByExt(ext);
        if (!filter) {
            kwMessageWarning(QStringLiteral("Нет формата сохранения для расширения .") + (typed.isEmpty() ? ext : typed));
            return false;
        }
    }
    if (QFileInfo::exists(fileName) &&
        GetConfirm(QStringLiteral("Файл ") + QDir::toNativeSeparators(fileName) +
                   QStringLiteral(" уже существует.\rЗаменить его?")) != mrOk)
        return false;
    try {
        if (pagesFile) {
            p->SaveToFile(fileName);
            return true;
        }
        filter->Export(*p, fileName);
        if (!filter->Warning().isEmpty())
            kwMessageWarning(filter->Warning());
    } catch (const std::exception &e) {
        kwMessageError(QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

void TRepoEditPreview::SaveReportClick()
{
    QFileDialog dialog(this, QStringLiteral("Сохранить отчет"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // The name gets its extension only after the dialog: the question before
    // replacing a file is asked then, of the name that is written.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    const QStringList filters = SaveFilters();
    dialog.setNameFilters(filters);
    dialog.selectFile(QStringLiteral("*") + kDefaultSaveExt);
    if (kw::widgets::execModal(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    SaveReportFile(dialog.selectedFiles().first(), int(filters.indexOf(dialog.selectedNameFilter())) + 1);
}

namespace {
// Reads a prepared report file into the pages; raises on failure.
void loadPagesFile(const QString &fileName, const QByteArray *storeBytes, TQRPrinter &pages)
{
    if (storeBytes)
        pages.LoadFromBytes(*storeBytes, fileName);
    else
        pages.LoadFromFile(fileName);
}
}  // namespace

bool TRepoEditPreview::LoadReportFile(const QString &FileName)
{
    TQRPrinter *p = QRPrinter();
    if (!p)
        return false;
    if (!QFileInfo::exists(FileName)) {
        kwMessageError(QStringLiteral("Файл не найден!"));
        return false;
    }
    try {
        p->LoadFromFile(FileName);
    } catch (const std::exception &e) {
        kwMessageError(QString::fromUtf8(e.what()));
        return false;
    }
    FPreview->SetMarks(QString(), false);
    SelectPage(1);
    if (p->PageCount() > 0) {
        if (auto *report = qobject_cast<TQuickRep *>(FReport)) {
            report->Page.Orientation = p->Page(0).Orientation;
            report->Page.PaperSize = p->Page(0).PaperSize;
        }
    }
    FPreview->UpdateZoom();
    ResizeThumb();
    onPageAvailable(p->PageCount());
    SelectPage(1);
    showPageTop();
    Button(QStringLiteral("BtnPrint"))->setEnabled(true);
    return true;
}

void TRepoEditPreview::LoadReportClick()
{
    QFileDialog dialog(this, QStringLiteral("Загрузить отчет из:"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setNameFilter(QStringLiteral("Готовый отчет (*.QRP *.qrp)"));
    if (kw::widgets::execModal(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    LoadReportFile(dialog.selectedFiles().first());
}

void TRepoEditPreview::LoadFile(const QString &FileName)
{
    QByteArray storeBytes;
    bool fromStore = false;
    bool accepted = false;
    if (QDir::isRelativePath(FileName) || FileName.isEmpty()) {
        IDBFilesInterface *store = GetDBFilesInterface();
        if (store && !FileName.isEmpty() && store->FileExists(FileName)) {
            QBuffer buffer(&storeBytes);
            buffer.open(QIODevice::WriteOnly);
            store->LoadToStream(FileName, &buffer);
            fromStore = accepted = true;
        }
    } else {
        accepted = QFileInfo::exists(FileName);
    }
    if (!accepted) {
        CreateHintE(QStringLiteral("Файл не найден!"));
        return;
    }
    TQRPrinter *p = QRPrinter();
    if (!p)
        return;
    if (QWidget *main = kw::widgets::mainForm())
        main->update();
    const int zoomBefore = FPreview->Zoom();
    const TQRZoomState stateBefore = FPreview->ZoomState();
    FPreview->SetZoom(5);
    try {
        loadPagesFile(FileName, fromStore ? &storeBytes : nullptr, *p);
    } catch (const std::exception &e) {
        // The pages on show stay.
        if (stateBefore == TQRZoomState::qrZoomOther)
            FPreview->SetZoom(zoomBefore);
        else
            stateBefore == TQRZoomState::qrZoomToFit ? FPreview->ZoomToFit() : FPreview->ZoomToWidth();
        CreateHintE(QString::fromUtf8(e.what()));
        return;
    }
    FPreview->SetMarks(QString(), false);
    ResizeThumb();
    SelectPage(1);
    onPageAvailable(p->PageCount());
    SelectPage(1);
    ZoomFitClick();
    showPageTop();
    UpdateInfo();
    Gauge->setVisible(false);
    FPanels[0]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setWindowTitle(QStringLiteral("Предварительный просмотр: ") + FileName);
}

// ---------------------------------------------------------------- closing

void TRepoEditPreview::ExitClick()
{
    if (auto *sub = qobject_cast<QMdiSubWindow *>(parentWidget()))
        sub->close();
    else
        close();
}

void TRepoEditPreview::closeEvent(QCloseEvent *event)
{
    if (!FClosing) {
        FClosing = true;
        FTimer->SetEnabled(false);
        QCoreApplication::processEvents();
        if (TQRPrinter *p = QRPrinter()) {
            FPreview->SetQRPrinter(nullptr);
            try {
                p->ClosePreview();
            } catch (const std::exception &e) {
                CreateHintE(QStringLiteral("Ошибка при закрытии предварительного просмотра"), QString::fromUtf8(e.what()),
                            -1);
            }
        }
    }
    QWidget::closeEvent(event);
}

// ---------------------------------------------------------------- unit functions

TRepoEditPreview *CurrentPreview()
{
    return currentPreview();
}

QObject *CurrentPreviewReport()
{
    return currentReport();
}

namespace {

void showWindow(TRepoEditPreview *w)
{
    if (auto *sub = qobject_cast<QMdiSubWindow *>(w->parentWidget())) {
        sub->showMaximized();
        return;
    }
    // The whole work area also where no window manager maximizes windows.
    if (QScreen *screen = w->screen())
        w->setGeometry(screen->availableGeometry());
    w->showMaximized();
}

// Waits until the window is gone.
void waitClosed(TRepoEditPreview *w)
{
    QPointer<TRepoEditPreview> guard(w);
    QEventLoop loop;
    QObject::connect(w, &QObject::destroyed, &loop, &QEventLoop::quit);
    if (guard)
        loop.exec();
}

void refuseUnseen()
{
    if (!kw::widgets::windowsCanBeAnswered())
        throw kw::Exception(QStringLiteral("Предварительный просмотр недоступен: экран программы никто не видит"));
}

class TkwPreviewInterface : public TQRPreviewInterface
{
public:
    QWidget *Show(TQRPrinter *printer) override
    {
        TRepoEditPreview *w = TRepoEditPreview::CreatePreview(nullptr, printer);
        QCoreApplication::processEvents();
        showWindow(w);
        w->UpdateInfo();
        QCoreApplication::processEvents();
        return w;
    }

    void ShowModal(TQRPrinter *printer) override
    {
        refuseUnseen();
        // No events before the window shows: the report's run waits for them and
        // should fill a window the user sees.
        TRepoEditPreview *w = TRepoEditPreview::CreatePreview(nullptr, printer);
        if (!qobject_cast<QMdiSubWindow *>(w->parentWidget()))
            w->setWindowModality(Qt::ApplicationModal);
        showWindow(w);
        w->UpdateInfo();
        waitClosed(w);
    }
};

}  // namespace

void InstallPreviewWindow()
{
    RegisterQRPreviewInterface(std::make_unique<TkwPreviewInterface>());
}

void ShowPreviewForm(const QString &FileName)
{
    QString fileName = FileName;
    if (fileName.isEmpty()) {
        QFileDialog dialog(kw::widgets::mainForm(), QStringLiteral("Просмотр готовых печатных форм"));
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setNameFilters({QStringLiteral("Report files (*.fp3 *.frp *.qrp)"),
                               QStringLiteral("Fast Report files (*.fp3 *.frp)"),
                               QStringLiteral("Quick Report files (*.qrp)"), QStringLiteral("All files (*)")});
        if (kw::widgets::execModal(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return;
        fileName = dialog.selectedFiles().first();
    }
    const QString ext = QFileInfo(fileName).suffix().toUpper();
    if (!isPagesFileExtension(ext))
        throw kw::Exception(QStringLiteral("Неизвестный тип отчета"));
    refuseUnseen();
    TQuickRep report;
    report.SetName(QStringLiteral("QuickRep"));
    TRepoEditPreview *w = TRepoEditPreview::CreatePreview(nullptr, report.QRPrinter());
    w->LoadFile(fileName);
    showWindow(w);
    waitClosed(w);
}
