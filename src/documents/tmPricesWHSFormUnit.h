#pragma once

// "Прайс-листы": the wholesaler's price list headers above, the rows of the
// chosen list (or of every list) below. Headers and rows are created,
// changed and deleted through the price list element and its two editors;
// a price file is loaded into the chosen list with the price loader.
//
// A child window of the main window that frees itself when closed. Its
// filter, sort and splitter choices live in the settings section named
// after the class.

#include "refbooks/kwRefInterfaceUnit.h"

#include <QDialog>

#include <functional>

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QSplitter;
class QToolBar;
class QWidget;
class TDataSource;
class TDBStatusLabel;
class TFbDataSet;
class TkwDBGrid;
class TToolbarHelper;
class TspravElementPriceWHS;

// How "Загрузить прайс из файла" loads a file into a header (the price
// loader's dialog); unset, the window says loading is not available.
struct TPricesWHSHooks
{
    static std::function<void(qint64 IDPrice)> LoadFromDialog;
};

class TtmPricesWHSForm : public QDialog, public IkwRefControlInterface, public IkwRefControlInterfaceDetail
{
    Q_OBJECT
public:
    explicit TtmPricesWHSForm(QObject *Owner = nullptr);
    ~TtmPricesWHSForm() override;

    TspravElementPriceWHS *Element = nullptr;

    // --- Components -----------------------------------------------------------
    QToolBar *ToolBar1 = nullptr;
    TToolbarHelper *ToolbarHelper = nullptr;
    TDBStatusLabel *DBStatusLabel1 = nullptr;
    QSplitter *Splitter1 = nullptr;
    QWidget *PanelTop = nullptr;
    TkwDBGrid *GridR = nullptr;
    TkwDBGrid *GridDetail2 = nullptr;
    QComboBox *ComboSort = nullptr;       // "Сортировка:"
    QComboBox *ComboCanUse = nullptr;     // "Готовность:"
    QComboBox *ComboDetail = nullptr;     // "Фильтр по составу:"
    QComboBox *ComboActual = nullptr;     // "Фильтр по актуальности:"
    QMenu *PopupHeaders = nullptr;
    QMenu *PopupRows = nullptr;
    TFbDataSet *TableHeaders = nullptr;
    TFbDataSet *TableDetail = nullptr;
    TDataSource *dsHeaders = nullptr;
    TDataSource *dsDetail = nullptr;

    QAction *ActionRefresh = nullptr;       // "Открыть / Обновить"
    QAction *ActionLoad = nullptr;          // "Загрузить прайс из файла"
    QAction *ActionChangeHeader = nullptr;  // "Изменить параметры прайс-листа"
    QAction *ActionNewHeader = nullptr;     // "Новый прайс-лист"
    QAction *ActionDeleteHeader = nullptr;  // "Удалить прайс-лист"
    QAction *ActionChangeRow = nullptr;     // "Изменить цену"
    QAction *ActionAddRow = nullptr;        // "Новый товар (F6)"
    QAction *ActionDeleteRow = nullptr;     // "Удалить"
    // The pop-up menus' items.
    QAction *NHeaderEdit = nullptr, *NHeaderAdd = nullptr, *NHeaderDelete = nullptr;
    QAction *NRowEdit = nullptr, *NRowAdd = nullptr, *NRowDelete = nullptr;

    // --- Commands -------------------------------------------------------------
    // Opens (again) the headers under the readiness filter, back at the
    // header that was current, and the rows under the rows filter and sort.
    void OpenDoc();
    void ActionChangeHeaderExecute();
    void ActionNewHeaderExecute();
    void ActionDeleteHeaderExecute();
    void ActionChangeRowExecute();
    void ActionAddRowExecute();
    void ActionDeleteRowExecute();
    void ActionLoadExecute();
    // The enabled states of the commands from the lists' state.
    void UpdateActions();
    // The current header's and row's ids; 0 when there is none.
    qint64 CurrentHeaderID() const;
    qint64 CurrentRowID() const;

    // --- IkwRefControlInterface -----------------------------------------------
    QString GetID() override;
    void SetID(const QString &Value) override;
    qint64 GetIDInt() override;
    void SetIDInt(qint64 Value) override;
    void Open() override;
    bool FindRec(const QString &ID) override;
    void CheckSetIDEvent() override {}
    QString GetElementClassName() override;
    qint64 GetMultiSelectIDCount() override { return 1; }
    QString GetMultiSelectID(qint64 Index) override;
    QString GetFilterString() override { return QString(); }
    void SetFilterString(const QString &) override {}

    // --- IkwRefControlInterfaceDetail -----------------------------------------
    QString GetIDDetail() override;
    void SetIDDetail(const QString &Value) override;
    qint64 GetIDIntDetail() override;
    void SetIDIntDetail(qint64 Value) override;
    void OpenDetail() override;
    bool FindRecDetail(const QString &ID) override;
    void CheckSetIDEventDetail() override {}

    void setVisible(bool visible) override;

private:
    void CreateComponents();
    void CreateActions();
    void ReadSettings();
    void WriteSettings();
    void OpenRows();
    void HeadersAfterOpen();
    void HeadersAfterScroll();
    void RowsAfterOpen();
    void Reopen(bool When);
    // A header gone meanwhile: says so and opens the lists again.
    bool HeaderStillThere(qint64 ID);
    void RefreshHeaderRow();
    void Run(void (TtmPricesWHSForm::*Command)());

    int FDesignTopHeight = 220;
    bool FOpening = false;
};
