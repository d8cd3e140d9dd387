#include "reports/PanelUnit.h"

#include "core/kwControls.h"
#include "reports/RepoEditUnit.h"

#include <QAction>
#include <QCloseEvent>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>

namespace {

QToolBar *toolBar(TControlBar *bar, const char *name, const QString &caption)
{
    auto *t = new QToolBar(caption, bar);
    t->setObjectName(QString::fromLatin1(name));
    t->setIconSize(QSize(16, 16));
    t->setFixedHeight(23);
    return t;
}

QToolButton *toolButton(QToolBar *bar, const char *name, const QString &caption,
                        const QString &hint, QStyle::StandardPixmap icon)
{
    auto *b = new QToolButton(bar);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(caption);
    b->setToolTip(hint);
    b->setIcon(bar->style()->standardIcon(icon));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->addWidget(b);
    return b;
}

QAction *menuItem(QMenu *menu, const char *name, const QString &caption)
{
    QAction *a = menu->addAction(caption);
    a->setObjectName(QString::fromLatin1(name));
    return a;
}

} // namespace

TQREditPanelForm::TQREditPanelForm(TRepoEdit *AEditor) : QWidget(nullptr), Editor(AEditor)
{
    setObjectName(QStringLiteral("QREditPanelForm"));
    setWindowTitle(QStringLiteral("Панель управления"));

    // ---- tool strip: one row of tool bars ----
    ControlBarTop11 = new TControlBar(this);
    ControlBarTop11->setObjectName(QStringLiteral("ControlBarTop11"));
    ControlBarTop11->setFixedHeight(25);

    ToolBar3 = toolBar(ControlBarTop11, "ToolBar3", QStringLiteral("Выход"));
    BtnCancel = toolButton(ToolBar3, "BtnCancel", QStringLiteral("Выход"),
                           QStringLiteral("Отвалиться"), QStyle::SP_DialogCloseButton);
    ToolBar2 = toolBar(ControlBarTop11, "ToolBar2", QStringLiteral("Компоненты"));
    BtnParam = toolButton(ToolBar2, "BtnParam", QStringLiteral("Общие"),
                          QStringLiteral("Свойства отчета"), QStyle::SP_FileDialogDetailedView);
    BtnSeeAll = toolButton(ToolBar2, "BtnSeeAll", QStringLiteral("Компоненты.."),
                           QStringLiteral("Список компонентов"), QStyle::SP_FileDialogListView);
    int x = 0;
    for (QToolBar *t : {ToolBar3, ToolBar2}) {
        t->adjustSize();
        t->move(x, 1);
        x += t->width() + 2;
    }
    connect(BtnCancel, &QToolButton::clicked, this, [this] { BtnCancelClick(); });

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
    // The clear command is reached from the report properties dialog as well.
    NClearVariant = new QAction(
        QStringLiteral("Очистить все настройки для данного варианта, не удаляя его."), this);
    NClearVariant->setObjectName(QStringLiteral("NClearVariant"));
    MenuReport->addSeparator();
    N5 = menuItem(MenuReport, "N5", QStringLiteral("Выход"));
    N5->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    connect(N6, &QAction::triggered, BtnParam, &QToolButton::click);
    connect(N5, &QAction::triggered, BtnCancel, &QToolButton::click);

    strip_ = ControlBarTop11;
    menu_ = MainMenuEditor;
    SetEditorButtons();
}

TQREditPanelForm::~TQREditPanelForm()
{
    // The strip and the menu live on the layout's window while editing (which
    // may have gone first).
    if (strip_ && strip_->parent() != this)
        delete strip_.data();
    if (menu_ && menu_->parent() != this)
        delete menu_.data();
}

void TQREditPanelForm::SetEditorButtons()
{
    ++InButtonsSetting;
    struct Lower
    {
        int &depth;
        ~Lower() { --depth; }
    } lower{InButtonsSetting};
    // The list and the properties of the report are there whatever is selected.
    BtnParam->setEnabled(Editor && Editor->ThReport());
    BtnSeeAll->setEnabled(Editor && Editor->ThReport());
}

void TQREditPanelForm::ThOnClose(QWidget *Form, bool &Accept)
{
    Q_UNUSED(Form);
    if (CannotSave)
        CannotSave = false;
    if (!Accept)
        return;
    // The window closes: its own handler comes back, without being called now.
    if (Editor)
        Editor->FormCloseHandler = OldOnClose;
    OldOnClose = nullptr;
}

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
    QWidget::closeEvent(event);
    if (event->isAccepted())
        Q_EMIT PanelClosed();
}
