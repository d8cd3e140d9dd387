#pragma once

// "Уведомления:": the notifications of the program's background work, which
// the user reads, filters by state and kind, and marks as read or closed.
// Below the list the current row's message is shown whole, its lines broken
// to the window's width (the list's column shows only its beginning).
// Opened from the main window it is a child window of the main window; the
// element's selection dialog opens it as a modal dialog.

#include "refbooks/kwRefInterfaceUnit.h"

#include <QDialog>
#include <QPointer>

#include <memory>

class QAction;
class QComboBox;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRect;
class QSplitter;
class TDataSource;
class TDBStatusLabel;
class TFbDataSet;
class TkwColumn;
class TkwDBGrid;
class TSpravElementNotify;

class TtmSpravNotifyForm : public QDialog, public IkwRefControlInterface
{
    Q_OBJECT
public:
    explicit TtmSpravNotifyForm(QObject *Owner = nullptr);
    ~TtmSpravNotifyForm() override;

    TSpravElementNotify *Element = nullptr;
    QString ID() { return GetID(); }
    void SetIDValue(const QString &Value) { SetID(Value); }
    // True when the window's owner is not the application.
    bool IsDialog() const { return FIsDialog; }

    QComboBox *ComboFilter = nullptr;
    QComboBox *ComboFilterType = nullptr;
    TkwDBGrid *Grid = nullptr;
    // The current row's message, whole (read-only; its text can be selected
    // and copied).
    QPlainTextEdit *MessageView = nullptr;
    QSplitter *Splitter = nullptr;
    TDBStatusLabel *DBStatusLabel1 = nullptr;
    TFbDataSet *Table = nullptr;
    TDataSource *DS = nullptr;
    QMenu *GridPopup = nullptr;
    QWidget *PanelSelect = nullptr;
    QPushButton *BtnSelect = nullptr;
    QPushButton *BtnNoVibor = nullptr;
    QPushButton *BtnCancel = nullptr;
    QAction *ActionRefresh = nullptr;
    QAction *ActionFetchAll = nullptr;
    QAction *ActionToggle = nullptr;
    QAction *ActionMarkAllRead = nullptr;
    QAction *ActionMarkAllClosed = nullptr;

    // "Обновить": reopens the list and returns to the row.
    void ActionRefreshExecute();
    void ActionFetchAllExecute();
    // "Пометить/снять пометку" in the current cell of regdt_read or regdt_close.
    void ActionToggleExecute();
    // Marks every row under the filters in force with one time, in one
    // statement: all of them or, on an error, none.
    void MarkAll(const QString &Column);
    // The grid layout's name: the table, with ".dialog" in the dialog.
    QString LayoutName() const;

    // --- IkwRefControlInterface ---------------------------------------------
    QString GetID() override;
    void SetID(const QString &Value) override;
    qint64 GetIDInt() override;
    void SetIDInt(qint64 Value) override;
    void Open() override;
    bool FindRec(const QString &ID) override;
    void CheckSetIDEvent() override {}
    QString GetElementClassName() override;
    qint64 GetMultiSelectIDCount() override;
    QString GetMultiSelectID(qint64 Index) override;
    QString GetFilterString() override { return QString(); }
    void SetFilterString(const QString &) override {}

    void setVisible(bool visible) override;

private:
    void OpenList();
    void ApplyFilters();
    void TableAfterOpen();
    void DrawCheckCell(const QRect &Rect, TkwColumn *Column);
    // Puts the current row's message into MessageView.
    void ShowCurrentMessage();
    QPointer<QObject> FOwner;
    bool FIsDialog = false;
    class TMessageFollower;
    std::unique_ptr<TMessageFollower> FMessageFollower;
};
