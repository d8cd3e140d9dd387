#pragma once

// The subscribers' requests ("Заявки"): the request element and the window in
// which the wholesaler lists the requests with their rows, marks a request as
// handled, hands requests to the trade program and prints them.
//
// Opened from the main window the list is a child window of the main window;
// created by the element's selection dialog it is a modal pick window with
// "Выбор", "Без выбора" and "Закрыть".

#include "refbooks/kwRefElementUnit.h"
#include "refbooks/kwRefInterfaceUnit.h"

#include <QDialog>
#include <QPointer>

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QSplitter;
class QToolBar;
class QToolButton;
class TComboEdit;
class TDataSource;
class TDBStatusLabel;
class TFbDataSet;
class TField;
class TkwDBGrid;
class TNullableDateEdit;
class TRepoManager;
class TSpravElementSubscriberCl;

// A request (PREQ) with its rows (PREQ_ROWS). No edit windows: requests come
// from the exchange; only the handling mark is written.
class TSpravElementPReqWHS : public TkwRefElement
{
    Q_OBJECT
public:
    explicit TSpravElementPReqWHS(QObject *Owner = nullptr);
    QString TableName() const override { return QStringLiteral("PREQ"); }
    QString TableNameDetail() const override { return QStringLiteral("PREQ_ROWS"); }
    QString SQLText() const override;
    QString SQLTextDetail() const override;
    TkwFormClass GetSelectFormClass() const override;
};

// The shown text of a discounted amount next to its undiscounted twin: the
// value's text, a blank and the difference in percent, "(-10%)"; empty when the
// twin is 0 or the two are equal.
QString DiscountText(double Value, double Twin, const QString &ValueText);

class TtmSpravPReqsWHSForm : public QDialog, public IkwRefControlInterface, public IkwRefControlInterfaceDetail
{
    Q_OBJECT
public:
    explicit TtmSpravPReqsWHSForm(QObject *Owner);
    ~TtmSpravPReqsWHSForm() override;

    TSpravElementPReqWHS *Element = nullptr;
    bool IsDialog() const { return FIsDialog; }

    // --- Components ---------------------------------------------------------
    QToolBar *ToolBar1 = nullptr;
    QToolButton *ButtonPrint = nullptr;
    TDBStatusLabel *DBStatusLabel1 = nullptr;
    TNullableDateEdit *EditDateFrom = nullptr;
    TNullableDateEdit *EditDateTo = nullptr;
    QComboBox *ComboStorno = nullptr;
    QComboBox *ComboUsedTrade = nullptr;
    TComboEdit *EditOrg = nullptr;
    TSpravElementSubscriberCl *OrgElement = nullptr;
    QComboBox *ComboSort = nullptr;
    QSplitter *Splitter1 = nullptr;
    QWidget *PanelTop = nullptr;
    TkwDBGrid *GridPReqs = nullptr;
    TkwDBGrid *GridDetail = nullptr;
    QMenu *PopupPReqs = nullptr;
    QWidget *PanelSelect = nullptr;
    QPushButton *BtnSelect = nullptr;
    QPushButton *BtnNoVibor = nullptr;
    QPushButton *BtnCancel = nullptr;
    TFbDataSet *TablePReqs = nullptr;
    TFbDataSet *TableDetail = nullptr;
    TDataSource *dsPReqs = nullptr;
    TDataSource *dsDetail = nullptr;
    TRepoManager *RepoList = nullptr;
    TRepoManager *RepoOne = nullptr;

    QAction *ActionOpen = nullptr;
    QAction *ActionUsedTrade = nullptr;
    QAction *ActionSyncAll = nullptr;
    QAction *ActionSyncOne = nullptr;
    QAction *ActionPrint = nullptr;
    QAction *ActionPrintOne = nullptr;
    QAction *ActionSelect = nullptr;

    // --- Commands -----------------------------------------------------------
    // (Re)reads the requests and their rows under the filters in force.
    void OpenDoc();
    void ActionUsedTradeExecute();
    void ActionSyncAllExecute();
    void ActionSyncOneExecute();
    void ActionPrintExecute();
    void ActionPrintOneExecute();
    void ActionSelectExecute();
    void ActionNoViborExecute();
    // The id of the current request; 0 when the list is closed or empty.
    qint64 CurrentID() const;

    // --- IkwRefControlInterface ---------------------------------------------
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

    // --- IkwRefControlInterfaceDetail ---------------------------------------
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
    void DefineConditions();
    void ReadSettings();
    void WriteSettings();
    void OpenHeaders();
    void OpenRows();
    void HeadersAfterScroll();
    void HeadersAfterOpen();
    void RowsAfterOpen();
    void UpdateMarkAction();
    void FillListVars(TRepoManager *Manager);

    QPointer<QObject> FOwner;
    bool FIsDialog = false;
    int FDesignTopHeight = 260;
};
