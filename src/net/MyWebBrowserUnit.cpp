#include "net/MyWebBrowserUnit.h"

#include "app/tmIniUnit.h"
#include "core/ToolbarHelperUnit.h"
#include "core/kwFormSaver.h"
#include "core/kwShellUnit.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QShowEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const int kDesignedBottomHeight = 89;
const int kMinBottomHeight = 30;

QString settingsSection() { return QStringLiteral("TMyWebBrowserForm"); }

// A typed address without a scheme is a web address, never a program or a file.
QString webAddress(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty() || t.contains(QLatin1String("://")) || t.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
        return t;
    return QStringLiteral("https://") + t;
}

}  // namespace

TMyWebBrowserForm::TMyWebBrowserForm(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("MyWebBrowserForm"));
    setWindowTitle(QStringLiteral("Встроенный веб-браузер"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(640, 420);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    auto *top = new QWidget(this);
    auto *topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    EditAddress = new QLineEdit(top);
    EditAddress->setObjectName(QStringLiteral("EditAddress"));
    ToolBarButtons = new QToolBar(top);
    ToolBarButtons->setObjectName(QStringLiteral("ToolBarButtons"));
    ToolBarButtons->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto action = [this](const char *name, const QString &caption, const QString &hint) {
        auto *a = new QAction(caption, this);
        a->setObjectName(QLatin1String(name));
        a->setToolTip(hint);
        a->setStatusTip(hint);
        ToolBarButtons->addAction(a);
        return a;
    };
    ActionExecAddress = action("ActionExecAddress", QStringLiteral("Открыть"), QStringLiteral("Открыть страницу"));
    ActionStop = action("ActionStop", QStringLiteral("Стоп"), QStringLiteral("Остановить загрузку"));
    ActionBack = action("ActionBack", QStringLiteral("Назад"), QStringLiteral("Вернуться назад"));
    ActionForward = action("ActionForward", QStringLiteral("Вперед"), QStringLiteral("Перейти вперед"));
    // Nothing is ever loaded here, so there is nothing to stop or to go back and forth in.
    for (QAction *a : {ActionStop, ActionBack, ActionForward})
        a->setEnabled(false);
    topLayout->addWidget(EditAddress, 1);
    topLayout->addWidget(ToolBarButtons);
    new TToolbarHelper(ToolBarButtons, true);
    layout->addWidget(top);

    Splitter1 = new QSplitter(Qt::Vertical, this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setChildrenCollapsible(false);
    LabelPage = new QLabel(QStringLiteral("Страницы открываются в браузере рабочего стола."), Splitter1);
    LabelPage->setAlignment(Qt::AlignCenter);
    LabelPage->setWordWrap(true);
    PanelBottom = new QWidget(Splitter1);
    PanelBottom->setObjectName(QStringLiteral("PanelBottom"));
    PanelBottom->setMinimumHeight(kMinBottomHeight);
    auto *bottomLayout = new QVBoxLayout(PanelBottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    MemoStatus = new QPlainTextEdit(PanelBottom);
    MemoStatus->setObjectName(QStringLiteral("MemoStatus"));
    MemoStatus->setReadOnly(true);
    bottomLayout->addWidget(MemoStatus);
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    layout->addWidget(Splitter1, 1);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    LabelProgressText = new QLabel(StatusBar1);
    LabelProgressText->setMinimumWidth(80);
    LabelStatusText = new QLabel(StatusBar1);
    ProgressBar1 = new QProgressBar(StatusBar1);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setFixedWidth(85);
    StatusBar1->addWidget(LabelProgressText);
    StatusBar1->addWidget(LabelStatusText, 1);
    StatusBar1->addPermanentWidget(ProgressBar1);
    layout->addWidget(StatusBar1);

    connect(ActionExecAddress, &QAction::triggered, this, [this] { ExecAddress(); });
    connect(EditAddress, &QLineEdit::returnPressed, ActionExecAddress, &QAction::trigger);

    FBottomHeight = kDesignedBottomHeight;
    if (TMyIniFile *ini = AppIniFile())
        FBottomHeight = ini->ReadInteger(settingsSection(), QStringLiteral("splitter1"), kDesignedBottomHeight);
    FBottomHeight = std::max(FBottomHeight, kMinBottomHeight);

    auto *saver = new TkwFormSaver(this);
    saver->CheckMDI = true;
    saver->Loaded();
}

TMyWebBrowserForm::~TMyWebBrowserForm()
{
    if (TMyIniFile *ini = AppIniFile())
        ini->WriteInteger(settingsSection(), QStringLiteral("splitter1"), BottomPanelHeight());
}

int TMyWebBrowserForm::BottomPanelHeight() const
{
    return FBottomApplied ? PanelBottom->height() : FBottomHeight;
}

void TMyWebBrowserForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (FBottomApplied)
        return;
    FBottomApplied = true;
    const int total = Splitter1->height() - Splitter1->handleWidth();
    const int bottom = std::min(FBottomHeight, std::max(kMinBottomHeight, total - 20));
    Splitter1->setSizes({std::max(0, total - bottom), bottom});
}

void TMyWebBrowserForm::Navigate(const QString &Address)
{
    EditAddress->setText(Address);
    ActionExecAddress->trigger();
}

void TMyWebBrowserForm::Log(const QString &Line)
{
    MemoStatus->appendPlainText(Line);
    LabelStatusText->setText(Line);
}

void TMyWebBrowserForm::ExecAddress()
{
    const QString address = webAddress(EditAddress->text());
    if (address.isEmpty())
        return;
    EditAddress->setText(address);
    const int rc = ShellRun(address, QString());
    if (rc > 32)
        Log(QStringLiteral("Открыто во внешнем браузере: ") + address);
    else
        Log(QStringLiteral("Не удалось открыть во внешнем браузере: %1 (%2)").arg(address, ShellRunErrorText(rc)));
}
