#pragma once
// The run-time companion of a banded layout: it binds itself to the layout
// (TQuickRep) and its window, keeps the user's variants of the layout in
// ".qrsa" files (a zlib stream of Windows-1251 INI text) and runs a layout as
// the report manager asks: print, preview, edit or convert.
//
// A variant file has one section per component: the report first, then every
// printable element and band of the layout container, in its component order.
// Applying a file changes only what the file names; elements it adds
// ("New_..." sections) are created on the parent it names.

#include "reports/RepoEditDesign.h"

#include <QHash>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QAction;
class QEventLoop;
class QImage;
class QLabel;
class QMenu;
class QScrollArea;
class QStatusBar;
class QWidget;
class TQREditPanelForm;
class TCustomIniFile;
struct TVariantSection;
class TQRCompositeReport;
class TQRControl;
class TQuickRep;
class TVarListObject;

// An extra named parameter of an element (LINES: the text file of a memo or
// rich text; PICTURE: the picture file of an image), owned by the element.
class TDopParam : public QObject
{
    Q_OBJECT
public:
    explicit TDopParam(QObject *Owner = nullptr);
    QString ParamName;
    QString Value;
};

class TRepoEdit : public QObject
{
    Q_OBJECT
public:
    // Owner: the report, or the window (a QWidget) that holds one. Call
    // Loaded() once the owner's layout is complete.
    explicit TRepoEdit(QObject *Owner);
    ~TRepoEdit() override;

    // Binds the editor to its report and window (see the .cpp).
    void Loaded();

    // Variants are applied and saved only when set.
    bool Enabled = true;
    // Passes of one print run.
    int RepetitionCount = 1;
    using TNotifyEvent = std::function<void(TRepoEdit *Sender)>;
    TNotifyEvent OnNeedCount;
    TNotifyEvent OnNeedData;
    TNotifyEvent AfterReport;
    TNotifyEvent AfterPrint;
    using TNewRepetitionFunc = std::function<void(TRepoEdit *Sender, int pRepetition)>;
    TNewRepetitionFunc OnNewRepetition;

    // The layout, its window and the layout container (the window when it owns
    // the report, else the report). Null until Loaded bound them.
    TQuickRep *ThReport() const;
    QWidget *ThForm() const;
    QObject *MainWin() const;

    QString VariantName;
    QString ReportName;
    // Variants kept in a database store: not provided here; stays false.
    bool IsDBFile = false;
    // Report variables: "name=value" lines or a name alone; the object at the
    // same index (may be missing or null; not owned) carries a value of its own.
    QStringList VarList;
    QList<TVarListObject *> VarObjects;
    // The pass running (from 1).
    int Repetition = 0;
    // True while edit mode runs; closing the layout's window ends it.
    bool IsEditing = false;
    // The layout window's close handler (its "OnClose"): called when the window
    // is asked to close; Accept set false keeps it open. Binding installs the
    // one that ends edit mode; edit mode puts the panel's in its place.
    std::function<void(QWidget *Form, bool &Accept)> FormCloseHandler;

    // Choices of the report manager: the action (1 print, 2 preview, 3 edit,
    // 10 convert), the variant, the printer ("" or "По умолчанию": the default
    // one), copies, copies sharing sheets (-1: not set) and the target of a
    // conversion.
    int RepoButton = 0;
    QString CurrVariant;
    QString CurrPrinterName;
    int CurrCount = 0;
    int CurrInOnePaper = -1;
    QString ConvertToName;

    // QrsaFileName(ReportName, VariantName), an existing file found whatever
    // its letter case.
    QString FileName() const;

    // Writes the layout into FileName (created or overwritten); raises
    // kw::Exception when the file cannot be written.
    void SaveReport();
    // Whether the layout is as the last SaveReport of this edit run wrote it (false
    // before any save): closing then needs no question.
    bool UnchangedSinceSave();
    // Applies FileName to the layout; a missing file changes nothing; a file
    // that is not a variant raises before anything is applied.
    void RestoreReport();
    // Deletes FileName when it exists (DeleteReport), or rewrites it empty (the built-in
    // layout, which has no file, is left without one); false when that failed.
    bool DeleteSavedReport(bool DeleteReport = true);

    // The extra parameter of an element: updated or created; its value or "".
    static void SetDopParam(QObject *Element, const QString &ParamName, const QString &Value);
    static QString GetDopParam(QObject *Element, const QString &ParamName);

    // Runs the action RepoButton and returns it. With NeedFree the layout
    // container is deleted at the end.
    int DoReportWTDialog(bool NeedFree);
    // Loads the data (OnNeedData) and defines the variables in the report.
    void CheckData();
    // Runs AfterReport; its error becomes an alert.
    void AFterREportProc();

    // The one-sheet composite of the last run (owned by the editor), or null.
    TQRCompositeReport *Composite() const { return composite_; }
    // The printable elements and bands of the layout container that a variant
    // file keeps, in the container's order (the report not among them).
    QList<TQRControl *> layoutComponents() const;
    // The defining expression of the variable of VarList's line Index.
    QString VariableValue(int Index) const;

    // ---- edit mode ----------------------------------------------------------------------

    // Runs edit mode on the layout's window and returns when it ends (the window
    // closes or hides, the panel closes, or the application quits).
    void Edit();
    // Ends edit mode (the window's or the panel's close, the window hidden).
    void EndEditing();
    // The tool panel, created by the first Edit and kept; forgotten when destroyed.
    QPointer<TQREditPanelForm> ThPanel;
    // The selected elements in selection order.
    TSELECTEDList *const SelectedList;
    // The element menu "POPUPREPORT_KW": "Активен", "-", "Удалить" (Delete).
    QMenu *ThPopupMenu = nullptr;
    QAction *ActiveItem = nullptr;
    QAction *DeleteItem = nullptr;

    // The pending new element (not placed yet), or null; setting it shows the
    // cross cursor, clearing it the default one.
    TQRControl *AppendOBJ() const;
    void SetAppendOBJ(TQRControl *Element);
    // A new pending element of a registered class, owned by the layout
    // container and named "New_" + class + the smallest free number. A memo
    // starts 100 x 100 without automatic sizing; a band or group is put on the
    // report at once (a plain band as a summary) and selected.
    TQRControl *CreateNewAPPENDOBJ(const QString &ClassName);

    // The drag state: the style of the first outline among the selected
    // elements; writing it sets up outlines or handles for every one.
    TFrameStyle FrameStyle() const;
    void SetFrameStyle(TFrameStyle Style);

    // Hooks the editor on every printable element and band below Control (the
    // report when null): group footers linked, off-markers, hints.
    void SetEvents(TQRControl *Control = nullptr);
    // Places the handles of every selected element (and the off-markers).
    void SetRectCoord();
    // Repaints the outlines of the selection.
    void PaintFrames();
    // Every selected element with an outline takes the outline's bounds.
    void ApplyFrames();
    // Selects every visible printable element the rubber band touches.
    void SelectCOmponents();
    // The three status panels for the cursor (or the last mouse position).
    void UpdateStatusBar();
    void UpdateStatusBar(const QPoint &ReportPos);
    QString StatusText(int Panel) const;
    // The element menu's states for the selection ("Активен" checked for a
    // switched-on first element; "Удалить" only when every one was added here).
    void UpdatePopupMenu();
    // "Активен": every selected element switched to the opposite of the check.
    void OnActiveItemClick();
    // "Удалить": the selected elements added in the editor are destroyed.
    void OnDeleteItemClick();

    // The element under a point in report client coordinates (a band's element
    // before the band), or null.
    TQRControl *ElementAtPos(const QPoint &ReportPos) const;
    TQRControl *ChildAtPos(TQRControl *Parent, const QPoint &ReportPos) const;
    // A control's bounds in report client coordinates.
    QRect ReportRect(const TQRControl *Control) const;
    // "Текст : QRLabel1": what SetEvents gave the element.
    static QString ElementHint(const TQRControl *Control);
    // The kind texts of the hints and of the element list.
    static QString HintKindText(const TQRControl *Control);
    static QString ListKindText(const TQRControl *Control);
    // The off-marker of an element, or null.
    tEnabledLab *EnabledMarker(const TQRControl *Element) const;

    // The mouse over the layout, in report client coordinates; Handle is the
    // resize handle the event came from, if any; Buttons those held during a move.
    void ReportMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Modifiers, const QPoint &Pos,
                         TRectLabel *Handle = nullptr);
    void ReportMouseMove(Qt::KeyboardModifiers Modifiers, const QPoint &Pos,
                         Qt::MouseButtons Buttons);
    void ReportMouseUp(Qt::MouseButton Button, const QPoint &Pos);

    QWidget *DesignView() const;
    QScrollArea *ScrollBox() const;
    QStatusBar *StatusBar() const;
    // The rubber band while one is drawn, else null.
    const TSelectedRegionFrame *RegionFrame() const { return region_.get(); }

    // ---- the editor's dialogs ----------------------------------------------------------------

    // "Подтвердите сохранение отчета:": save here, or under a new name.
    void SaveVariantDialog();
    // "Выбор имени:": the current variant takes a new name (its file follows).
    void RenameVariant();
    // "Список редактируемых компонентов": the chosen element becomes a moving selection.
    void ShowElementList();
    // "Редактор свойств отчета": page, printer and report options.
    void ShowReportProperties();

private:
    void applySection(const TVariantSection &Section, int Index);
    void runPasses(int Action);
    void destroyPending();
    void placeMarkers();
    void panelButtons();
    bool saveGuarded();
    // The variant file's text for the layout as it stands (what SaveReport writes).
    QByteArray variantText();
    // The caption of the layout's window in edit mode.
    QString editTitle() const;

    QPointer<TQuickRep> report_;
    QPointer<QWidget> form_;
    QPointer<QObject> mainWin_;
    QPointer<QScrollArea> scroll_;
    TQRCompositeReport *composite_ = nullptr;
    bool ownForm_ = false;

    QPointer<TQRControl> appendObj_;
    QHash<const TQRControl *, QPointer<tEnabledLab>> markers_;
    std::unique_ptr<TSelectedRegionFrame> region_;
    QPointer<QStatusBar> statusBar_;
    QList<QLabel *> statusPanels_;
    QPoint curPos_;
    QPoint lastMouse_;
    bool leftDown_ = false;
    QPointer<TRectLabel> pressedHandle_;
    QString plainTitle_;
    bool titled_ = false;
    // What the last save wrote (empty before one).
    QByteArray savedText_;
    QPointer<QEventLoop> editLoop_;
};

// Keeps a group's footer band in step with the band types: with no group the
// report's first group, with no band the first group-footer band is linked
// when the group has none; a band of group-footer type becomes the footer, the
// footer that lost that type is unlinked.
class TQRGroup;
class TQRBand;
void LinkGroupFooter(TQuickRep *Report, TQRGroup *Group, TQRBand *Band);

// The folder of the variant files, created with its parents.
void InitRepoEditFolders();
// The variant file of a report: the variants folder + ReportName + "[" +
// SafeVariantName(Variant) + "].qrsa".
QString QrsaFileName(const QString &ReportName, const QString &Variant);
// Every character that is not a letter, a digit, a blank, "`" or one of
// "~@#№;$%^&()-_+=,." becomes "_".
QString SafeVariantName(const QString &Name);

// Value encodings of the variant files.
QString BoolToIniStr(bool Value);
QString FloatToIniStr(double Value);
int IniStrToInt(const QString &Value);
bool IniStrToBool(const QString &Value);
// Reads "," and "." alike as the decimal separator.
double IniStrToFloat(const QString &Value);
QString EncodeLineBreaks(const QString &Value);
QString DecodeLineBreaks(const QString &Value);

// The process-wide preview style file "qr.ini" of the settings folder.
QString QrIniFileName();

// The contents that LINES and PICTURE name, read whole within a size cap: the
// lines of a text file (UTF-8 or Windows-1251), and a picture (BMP, ICO, JPEG,
// PNG and what else Qt reads, EMF). Both raise kw::Exception when the file
// cannot be read or, for a picture, drawn.
QStringList ReadLayoutTextLines(const QString &FileName);
QImage ReadLayoutPicture(const QString &FileName);
