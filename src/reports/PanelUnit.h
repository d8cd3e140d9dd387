#pragma once
// The tool panel of the layout editor. The panel window itself stays hidden:
// the editor moves its tool strip (ControlBarTop11) to the top of the layout's
// window and makes its main menu (MainMenuEditor) that window's menu.

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QFontDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QSpinBox;
class QToolBar;
class QToolButton;
class TControlBar;
class TkwColorBox;
class TQRControl;
class TRepoEdit;

// The names of the shape kinds, in the kinds' order.
extern const QStringList ShapeNames;
// The text naming a shape kind: its name, or its ordinal for a kind without one.
QString ShapeKindText(int Kind);

class TQREditPanelForm : public QWidget
{
    Q_OBJECT
public:
    // Owned by the editor (deleted with it).
    explicit TQREditPanelForm(TRepoEdit *AEditor);
    ~TQREditPanelForm() override;

    TRepoEdit *const Editor;

    // ---- tool strip: sixteen tool bars, in this order ----
    TControlBar *ControlBarTop11 = nullptr;
    QToolBar *ToolBar3 = nullptr; // "Выход"
    QToolButton *BtnCancel = nullptr;
    QToolBar *ToolBar4 = nullptr; // "Шрифт"
    QToolButton *BtnFont = nullptr;
    QComboBox *EditFont = nullptr;
    QComboBox *EditFontSize = nullptr;
    QToolButton *BtnFontBold = nullptr, *BtnFontItalic = nullptr, *BtnFontUnderline = nullptr,
                *BtnFontStrikeOut = nullptr;
    QToolButton *BtnAlignLeft = nullptr, *BtnAlignCenter = nullptr, *BtnAlignRight = nullptr;
    TkwColorBox *EditFontColor = nullptr;
    QToolBar *ToolBar5 = nullptr; // "Размеры"
    QToolButton *ImageLeft = nullptr, *ImageTop = nullptr, *ImageHeight = nullptr,
                *ImageWidth = nullptr;
    QSpinBox *EditLeft = nullptr, *EditTop = nullptr, *EditHeight = nullptr, *EditWidth = nullptr;
    QToolBar *ToolBar677 = nullptr; // "Содержимое"
    QLineEdit *EditCaption = nullptr;
    QToolButton *BtnEditCaption = nullptr;
    QToolButton *BtnDopParams = nullptr;
    QToolBar *ToolBar7 = nullptr; // frame
    QToolButton *BtnFrameLeft = nullptr, *BtnFrameRight = nullptr, *BtnFrameTop = nullptr,
                *BtnFrameBottom = nullptr;
    QSpinBox *EditFrameWidth = nullptr;
    TkwColorBox *EditFrameColor = nullptr;
    QComboBox *EditFrameStyle = nullptr;
    QToolBar *ToolBar8 = nullptr; // "Активность компонента"
    QCheckBox *EditEnabled = nullptr;
    QToolBar *ToolBar2 = nullptr; // "Компоненты"
    QToolButton *BtnParam = nullptr;
    QToolButton *BtnSeeAll = nullptr;
    QToolButton *SpButtonPlus = nullptr;
    QToolButton *BtnMinus = nullptr;
    QToolButton *EditHideDisabled = nullptr;
    QToolBar *ToolBar13 = nullptr; // "Увеличение"
    QToolButton *BtnZoomIn = nullptr, *btnZoomOut = nullptr;
    QToolBar *ToolBarFront = nullptr; // "Размещение"
    QToolButton *BtnBringToFront = nullptr, *BtnSendToBack = nullptr;
    QToolBar *ToolBarVisProp = nullptr;
    QToolButton *BtnTransparent = nullptr, *BtnWordWrap = nullptr, *BtnAutosize = nullptr,
                *BtnAutoStretch = nullptr, *BtnImageCenter = nullptr;
    QToolBar *ToolBarMask155 = nullptr; // "Маска"
    QComboBox *EditMask = nullptr;
    QToolButton *BtnResetAfterPrint = nullptr;
    QToolBar *ToolBarColor = nullptr;
    TkwColorBox *EditColor = nullptr;
    QToolBar *ToolBarBrushAndImage = nullptr;
    TkwColorBox *EditBrushColor = nullptr;
    QComboBox *EditBrushStyle = nullptr;
    QToolBar *ToolBarEditPanel = nullptr;
    QComboBox *EditBandType = nullptr;
    QToolButton *BtnForceNewColumn = nullptr, *BtnForceNewPage = nullptr,
                *BtnAlignToBottom = nullptr;
    QToolBar *ToolBarExpr = nullptr;
    QComboBox *EditSysDATA = nullptr;
    QToolBar *ToolBaralign = nullptr; // "Выравнивание"
    QToolButton *BtnAlLeft = nullptr, *BtnAlRight = nullptr, *BtnAlTop = nullptr,
                *BtnAlBottom = nullptr, *BtnAlHorSpace = nullptr, *BtnAlVertSpace = nullptr,
                *BtnAlHorCenter = nullptr, *BtnAlVertCenter = nullptr,
                *BtnAlHORWIndCENTER = nullptr, *btnAlVertWindCenter = nullptr;
    // The tool bars in strip order.
    QList<QToolBar *> ToolBars;
    // The picture number BtnAutoStretch and BtnDopParams show (29/65, 38/66).
    int AutoStretchPicture = 29;
    int DopParamsPicture = 38;

    // ---- dialogs ----
    QFontDialog *FontDialog = nullptr;
    QFileDialog *OpenDialog = nullptr;
    QFileDialog *OpenPictureDialog = nullptr;

    // ---- main menu ----
    QMenuBar *MainMenuEditor = nullptr;
    QMenu *MenuReport = nullptr; // "Отчет"
    QAction *N6 = nullptr;       // "Свойства"
    QAction *NSave = nullptr;
    QAction *NChangeVariantName = nullptr;
    QAction *NClearVariant = nullptr;
    QAction *NDeleteVariant = nullptr;
    QAction *N5 = nullptr; // "Выход"
    QMenu *MenuEdit = nullptr; // "Редактирование"
    QAction *N10 = nullptr, *NMinus = nullptr, *N19 = nullptr, *N14 = nullptr, *N11 = nullptr,
            *N21 = nullptr, *NShowEnabled = nullptr;
    QMenu *MenuButtons = nullptr; // "Панели кнопок"
    QAction *N16 = nullptr, *N15 = nullptr, *NHideButtons = nullptr;
    QMenu *NPanelsList = nullptr; // "Панели"

    // ---- insert menu ----
    QMenu *PopupMenuAddButton = nullptr;
    QAction *NExpression = nullptr, *NLabel = nullptr, *NField = nullptr, *NSysDATA = nullptr,
            *Nmemo = nullptr, *NImage = nullptr, *NDBImage = nullptr, *NRichText = nullptr,
            *NShape = nullptr, *NShapeAH = nullptr, *NBarcode = nullptr, *NPanel = nullptr,
            *NGroup = nullptr;

    // The layout window's close handler before the editor replaced it.
    using TCloseHandler = std::function<void(QWidget *Form, bool &Accept)>;
    TCloseHandler OldOnClose;
    // Set after the variant was cleared or deleted: the next close asks nothing.
    bool CannotSave = false;
    // While above zero, values put into the controls are not written back.
    int InButtonsSetting = 0;
    // Set by "По-умолчанию": the strip's layout is not saved on destruction.
    bool NotSaveToolBars = false;

    // Brings the controls in line with the editor's selection.
    void SetEditorButtons();
    // The layout window's close handler while editing; Accept false keeps it open.
    void ThOnClose(QWidget *Form, bool &Accept);

    // Commands.
    void ZoomBy(int Delta);
    void SelectAll();
    void ClearVariant();
    void DeleteVariant();
    void ShowDisabled(bool Show);
    void RestoreStrip();
    void DefaultStrip();
    // Property, band and arrangement commands.
    // Hooks the font, size, frame, flag, colour, mask, band, z-order and
    // arrangement controls to the selected elements (called once by the constructor).
    void connectPropertyCommands();
    // The text alignment the three buttons choose: left 0, right 1, centre 2.
    int ChosenTextAlignment() const;
    // The font dialog started from the first selected element's font.
    void BtnFontClick();
    // The font size box's text as a whole number into every element with a font;
    // another text raises the conversion error and changes nothing.
    void SetFontSizeText(const QString &Text);
    // The band type of EditBandType's entry for every selected band, by the rule
    // that a group stays a group header and only a group may be one.
    void SetBandTypeEntry(int Entry);
    // Each selected element in selection order to the front (or back) of its siblings.
    void MoveSelectionInZOrder(bool ToFront);
    // The ten arrangement commands: the first selected element is the reference.
    enum class TArrangeCommand {
        AlLeft, AlRight, AlTop, AlBottom, AlHorCenter, AlVertCenter, AlHorSpace, AlVertSpace,
        AlHorWindCenter, AlVertWindCenter
    };
    void ArrangeSelection(TArrangeCommand Command);

    // Content commands.
    // Wires EditCaption, BtnEditCaption and BtnDopParams (the constructor's last step).
    void connectContentCommands();
    // EditCaption changed: its text becomes the content of every selected
    // element of exactly the first one's class (files named are loaded).
    void EditCaptionChange();
    // BtnEditCaption: the content editor of the first selected element's kind;
    // a confirmed result goes into EditCaption.
    void BtnEditCaptionClick();
    // BtnDopParams: the picture, shape or bar-code editor of the first selected element.
    void BtnDopParamsClick();
    // The field names the content editors offer: every field of every data set
    // the layout's owner holds, in order.
    QStringList OwnerFieldNames() const;

Q_SIGNALS:
    // The panel window was closed: editing ends.
    void PanelClosed();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void BtnCancelClick();
    void variantCommand(bool Delete);
    void emptyDisabled();
    QPointer<QWidget> strip_;
    QPointer<QWidget> menu_;
};
