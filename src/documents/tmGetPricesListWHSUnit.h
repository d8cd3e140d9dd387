#pragma once

// "Выбор прайс-листа": the pick window of the price list element. The user
// picks a header, or none, and may create, change and delete headers here
// (changing and deleting only when the calling element allows deletion).
// Other windows and the automation server show it through the element's
// selection dialog.

#include "refbooks/kwRefInterfaceUnit.h"

#include <QDialog>

class QAction;
class QMenu;
class QPushButton;
class QToolBar;
class TDataSource;
class TDBStatusLabel;
class TFbDataSet;
class TkwDBGrid;
class TspravElementPriceWHS;

// The text of the alert shown when there are no price lists.
QString NoPricesAlertText();

class TtmGetPricesListWHSForm : public QDialog, public IkwRefControlInterface
{
    Q_OBJECT
public:
    explicit TtmGetPricesListWHSForm(QObject *Owner = nullptr);
    ~TtmGetPricesListWHSForm() override;

    TspravElementPriceWHS *Element = nullptr;

    QToolBar *ToolBar1 = nullptr;
    TDBStatusLabel *DBStatusLabel1 = nullptr;
    TkwDBGrid *GridR = nullptr;
    QMenu *PopupHeaders = nullptr;
    QPushButton *BtnSelect = nullptr;    // "Выбор"
    QPushButton *BtnNoVibor = nullptr;   // "Без выбора"
    QPushButton *BtnCancel = nullptr;    // "Закрыть"
    TFbDataSet *TableHeaders = nullptr;
    TDataSource *dsHeaders = nullptr;

    QAction *ActionRefresh = nullptr;
    QAction *ActionChangeHeader = nullptr;
    QAction *ActionNewHeader = nullptr;
    QAction *ActionDeleteHeader = nullptr;
    QAction *NSelect = nullptr, *NEdit = nullptr, *NAdd = nullptr, *NDelete = nullptr;

    // Opens the headers (again), back at the one that was current; an empty
    // list alerts the user every time.
    void OpenDoc();
    void ActionChangeHeaderExecute();
    void ActionNewHeaderExecute();
    void ActionDeleteHeaderExecute();
    void ActionSelectExecute();
    void ActionNoViborExecute();
    void UpdateActions();
    qint64 CurrentHeaderID() const;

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

protected:
    void showEvent(QShowEvent *event) override;

private:
    void Run(void (TtmGetPricesListWHSForm::*Command)());
    void EnsureOpened();
    bool FOpened = false;
};
