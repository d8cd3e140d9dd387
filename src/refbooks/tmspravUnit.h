#pragma once

// TSpravForm, the list window of every reference book and of the document
// lists built on reference elements ("Справочник").
//
// It shows the rows of its element's master table in a data grid, narrows
// them as the user types into the search box, sorts them by any column,
// offers the predefined filters its columns support, colours special rows
// and follows every write of its element in place. It runs in one of two
// modes, chosen by its owner:
//   - owner none, the application or a window: a list window (an MDI child
//     of the main window when that is an MDI frame), freed when closed;
//   - owner an element (what TkwRefElement::SelectDialog passes): a modal
//     pick window with the buttons "Выбор", "Без выбора" and "Закрыть", which
//     copies the owner element's filter parameters and only hides on close.
//
// A book derives from it, passes its element class to the constructor and
// adds its own columns, controls and handlers in its own constructor:
//
//   class TCountryListForm : public TSpravForm {
//       Q_OBJECT
//   public:
//       explicit TCountryListForm(QObject *Owner)
//           : TSpravForm(Owner, kwRefElementClass<TCountryElement>()) {}
//   };
//
// The list is opened by the creation steps (AfterConstruction), which run
// once, after every constructor: when the window is first shown or first
// spoken to through IkwRefControlInterface, or when a caller runs them.
// Until then a book may set Table's select text, Grid's columns, the search
// columns and the detail list.

#include "refbooks/kwRefInterfaceUnit.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>

class QAction;
class QActionGroup;
class QButtonGroup;
class QCollator;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;
class QToolBar;
class QToolButton;
class TDataSource;
class TDBStatusLabel;
class TFbDataSet;
class TField;
class TkwDBGrid;
class TkwRefElement;
struct TkwFont;
struct TkwRefElementClass;

// QDialog::setVisible for a window that may be an MDI child: its frame is shown with it.
void SetVisibleWithMdiFrame(QDialog *Dialog, bool Visible);

class TSpravForm : public QDialog, public IkwRefControlInterface
{
    Q_OBJECT
public:
    TSpravForm(QObject *Owner, const TkwRefElementClass &ElementClass);
    ~TSpravForm() override;

    // Runs the creation steps once: the placement, the grid layout, the
    // select texts, opening the list, the sort and the search mode.
    void AfterConstruction();
    bool Created() const { return FCreated; }

    // The book's element class (what the constructor got).
    virtual TkwRefElementClass GetElementClass() const;
    // Applies a predefined filter (nullptr: the checked or the first one).
    virtual void SelectFilterItem(QAction *Item);
    // Whether the book's glossary window is open (books with a glossary).
    virtual bool GlossaryWindowOpen() const { return false; }

    // --- State ---------------------------------------------------------
    QObject *Owner() const { return FOwner.data(); }
    TkwRefElement *Element = nullptr;
    // The column the search box searches and its normalised twin.
    QString SearchField;
    QString SearchFieldIndexed;
    bool DialogWithChoice() const { return FDialogWithChoice; }
    void SetDialogWithChoice(bool Value);
    QString ID() { return GetID(); }
    qint64 IDInt() { return GetIDInt(); }
    // The text typed into the grid for the incremental search.
    QString ThSearchBuffer() const;
    void SetThSearchBuffer(const QString &Value);

    // --- IkwRefControlInterface --------------------------------------------
    QString GetID() override;
    void SetID(const QString &Value) override;
    qint64 GetIDInt() override;
    void SetIDInt(qint64 Value) override;
    void Open() override;
    bool FindRec(const QString &ID) override;
    void CheckSetIDEvent() override;
    QString GetElementClassName() override;
    qint64 GetMultiSelectIDCount() override;
    QString GetMultiSelectID(qint64 Index) override;
    QString GetFilterString() override;
    void SetFilterString(const QString &Value) override;

    // --- Components ----------------------------------------------------
    QWidget *PanelTop = nullptr;
    QFrame *Bevel2 = nullptr;
    QToolBar *ToolBar1 = nullptr;
    QToolButton *ButtonChange = nullptr;
    QToolButton *ButtonAdd = nullptr;
    QToolButton *ButtonDelete = nullptr;
    QToolButton *ButtonRefresh = nullptr;
    QToolButton *ToolButton1 = nullptr;   // fetch all
    QToolButton *ToolButton2 = nullptr;   // join
    QToolButton *ToolButton3 = nullptr;   // advanced find
    QToolButton *BtnGlossary = nullptr;
    QToolButton *ToolButtonFilter = nullptr;
    QWidget *Panel1 = nullptr;
    QWidget *PanelEdits = nullptr;
    QLineEdit *EditSubText = nullptr;
    QWidget *PanelSTatus = nullptr;
    TDBStatusLabel *DBStatusLabel1 = nullptr;
    QLabel *LabFetched = nullptr;
    QWidget *Panel224asdfasd = nullptr;
    QLabel *Image1 = nullptr;
    QComboBox *EditIndexFieldName = nullptr;
    QToolBar *ToolBar2 = nullptr;
    QToolButton *BtnDoStarting = nullptr;
    QToolButton *BtnDoContaining = nullptr;
    QWidget *PanelAllClient = nullptr;
    TkwDBGrid *Grid = nullptr;
    QWidget *PanelBottom = nullptr;
    QLabel *BufferText = nullptr;
    QWidget *PanelSelect = nullptr;
    QPushButton *Button2 = nullptr;
    QPushButton *btnNoVibor = nullptr;
    QPushButton *BitBtnCancel = nullptr;

    TDataSource *DS = nullptr;
    TFbDataSet *Table = nullptr;
    TDataSource *dsDetail = nullptr;
    TFbDataSet *TableDetail = nullptr;
    QTimer *SearchTimer = nullptr;
    QMenu *FilterPopup = nullptr;
    QActionGroup *FilterGroup = nullptr;
    QTimer *ApplicationEvents123 = nullptr;  // the idle fetching of long lists

    QMenu *MainPopup = nullptr;
    QAction *N1 = nullptr, *N2 = nullptr, *NUpdate = nullptr, *N4 = nullptr, *N3 = nullptr, *NALLSEL112 = nullptr,
            *N5 = nullptr, *NSelect = nullptr, *N15 = nullptr;

    QAction *ActionAdd = nullptr;
    QAction *ActionDelete = nullptr;
    QAction *ActionRefresh = nullptr;
    QAction *ActionUpdate = nullptr;
    QAction *ActionSelect = nullptr;
    QAction *ActionCancel = nullptr;
    QAction *ActionNOVibor = nullptr;
    QAction *ActionFetchALL = nullptr;
    QAction *ActionJoin = nullptr;
    QAction *ActionAdvSearch = nullptr;
    QAction *NotVisibleActionChangeSearchOpt = nullptr;
    QAction *ActionSelectALL = nullptr;
    QAction *ActionClearExternalCodes = nullptr;
    QAction *ActionFilterClear = nullptr;
    QAction *ActionFilterButton = nullptr;

    // --- Handlers, as the window runs them ------------------------------
    void ActionAddExecute();
    void ActionDeleteExecute();
    void ActionRefreshExecute();
    void ActionUpdateExecute();
    void ActionSelectExecute();
    void ActionCancelExecute();
    void ActionNOViborExecute();
    void ActionFetchALLExecute();
    void ActionJoinExecute();
    void ActionAdvSearchExecute();
    void NotVisibleActionChangeSearchOptExecute();
    void ActionSelectALLExecute();
    void ActionClearExternalCodesExecute();
    void ActionFilterClearExecute();
    void ActionFilterButtonExecute();
    // The shared update rule of the write actions (add, delete, change, join,
    // clear codes): enabled and visible only while the book allows the action
    // and the element has an edit window. Clearing codes is off until a book
    // allows it.
    void UpdateEditActions();
    void SetEditActionAllowed(QAction *Action, bool Allowed);
    // Books with a glossary show its button.
    void SetGlossaryButtonVisible(bool Visible);

    void TableBeforeOpen();
    void TableAfterOpen();
    void TableAfterScroll();
    void TableDetailBeforeOpen();
    void TableDetailAfterOpen();

    // The search box filter of the list (FilterDataSetBySubText on Table).
    void FilterBySubText(const QString &Text);
    void SearchTimerTimer();
    // Sets (Item checked) or clears the predefined filter of the list.
    void ApplyFilterItem(QAction *Item, const QString &Condition);
    // The sort list: filled from the grid's columns, applied on change.
    void FillIndexList();
    void EditIndexFieldNameChange();
    // One idle step of the background fetching.
    void ApplicationEvents123Idle();
    // The font colour of special rows.
    void GridGetCellParams(QObject *Sender, TField *Field, TkwFont &AFont, std::int32_t &Background,
                           bool Highlight);
    // How the lists compare texts: Russian, ignoring case (-1, 0, 1).
    int TableCompareFieldValues(QStringView A, QStringView B) const;

    // The list windows still open, the most recently activated first.
    static QList<TSpravForm *> ActivatedForms();

    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void reject() override;

private:
    void CreateComponents();
    void CreateActions();
    void FormCreate();
    void FormDestroy();
    void BuildFilterMenu();
    void ReadSearchMode();
    bool GridKeyPress(const QString &Text);
    void GridKeyUp(int Key, const QString &Text);
    void SearchModeClick();
    void EditSubTextEnter();
    void BindRowFields();
    void ClearRowFields();
    void ApplySort(bool Quiet);
    void NoteActivated();
    void FollowLastWrite();
    QString TableName() const;

    // The section of the window's settings: its class name, taken once every
    // constructor has run.
    QString SectionName() const;
    QPointer<QObject> FOwner;
    mutable QString FSectionName;
    bool FDialogWithChoice = false;
    bool FCreated = false;
    bool FCreating = false;
    bool FFetchedShown = false;
    std::unique_ptr<TkwRefElementClass> FElementClass;
    std::unique_ptr<QCollator> FCollator;
    QButtonGroup *FModeGroup = nullptr;
    QAction *FGlossaryAction = nullptr;
    // The columns the row colours read, while the list is open.
    struct RowFields
    {
        TField *IsDisabled = nullptr;
        TField *TolmarID = nullptr;
        TField *TolmarIsMissed = nullptr;
        TField *IsBad = nullptr;
        TField *CanUse = nullptr;
        TField *IsEnabled = nullptr;
    };
    std::unique_ptr<RowFields> FRowFields;
};
