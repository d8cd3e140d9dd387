#pragma once
// The tool panel of the layout editor. The panel window itself stays hidden:
// the editor moves its tool strip (ControlBarTop11) to the top of the layout's
// window and makes its main menu (MainMenuEditor) that window's menu.

#include <QPointer>
#include <QWidget>
#include <functional>

class QAction;
class QMenu;
class QMenuBar;
class QToolBar;
class QToolButton;
class TControlBar;
class TRepoEdit;

class TQREditPanelForm : public QWidget
{
    Q_OBJECT
public:
    // Owned by the editor (deleted with it).
    explicit TQREditPanelForm(TRepoEdit *AEditor);
    ~TQREditPanelForm() override;

    TRepoEdit *const Editor;

    // ---- tool strip ----
    TControlBar *ControlBarTop11 = nullptr;
    QToolBar *ToolBar3 = nullptr; // "Выход"
    QToolButton *BtnCancel = nullptr;
    QToolBar *ToolBar2 = nullptr; // "Компоненты"
    QToolButton *BtnParam = nullptr;
    QToolButton *BtnSeeAll = nullptr;

    // ---- main menu ----
    QMenuBar *MainMenuEditor = nullptr;
    QMenu *MenuReport = nullptr; // "Отчет"
    QAction *N6 = nullptr;       // "Свойства"
    QAction *NSave = nullptr;
    QAction *NChangeVariantName = nullptr;
    QAction *NClearVariant = nullptr;
    QAction *N5 = nullptr; // "Выход"

    // The layout window's close handler before the editor replaced it.
    using TCloseHandler = std::function<void(QWidget *Form, bool &Accept)>;
    TCloseHandler OldOnClose;
    // Set after the variant was cleared or deleted: the next close asks nothing.
    bool CannotSave = false;
    // While above zero, values put into the controls are not written back.
    int InButtonsSetting = 0;
    bool NotSaveToolBars = false;

    // Brings the controls in line with the editor's selection.
    void SetEditorButtons();
    // The layout window's close handler while editing; Accept false keeps it open.
    void ThOnClose(QWidget *Form, bool &Accept);

Q_SIGNALS:
    // The panel window was closed: editing ends.
    void PanelClosed();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void BtnCancelClick();
    QPointer<QWidget> strip_;
    QPointer<QWidget> menu_;
};
