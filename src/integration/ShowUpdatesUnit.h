#pragma once

// "Список обновлений в базе данных": when each kind of data (bad series, the
// producers' price registry, invoices, requests, defect lists, price lists,
// refusals) last changed here and last came from a partner, broken down by
// organisation. One execute block reads every maximum; its rows are copied into
// a client dataset and shown as a tree grouped by kind or by organisation.
// Switching the grouping rebuilds the tree from the copy without a new query.

#include "platform/rtl/DateTime.h"

#include <QString>
#include <QWidget>

#include <memory>

class QComboBox;
class QAction;
class QStatusBar;
class TClientDataSet;
class TFbDataSet;
class TVirtualStringTree;
struct TVirtualNode;

// The record of every node of the tree; 0 stands for no date.
struct TUpdateNodeData
{
    QString Name;  // up to 200 characters
    TDateTime DT;
    TDateTime DT_OTHER;
    TDateTime DT_ANSWER;
};

// The update-list statement of the wholesaler's edition: one row per kind
// (ROOT_LEVEL 0) and one per kind and organisation (ROOT_LEVEL 1).
QString UpdateListSQL();

class TShowUpdatesForm : public QWidget
{
    Q_OBJECT
public:
    explicit TShowUpdatesForm(QWidget *Owner = nullptr);
    ~TShowUpdatesForm() override;

    // Reads the statement again and fills the tree ("Открыть/обновить").
    void ActionOpenExecute();
    // Fills the tree from the copy by the grouping of EditGroup; nothing while
    // the copy is closed.
    void SetNodes();
    void EditGroupChange();

    QAction *ActionOpen = nullptr;
    QComboBox *EditGroup = nullptr;
    TVirtualStringTree *Tree = nullptr;
    QStatusBar *StatusBar = nullptr;
    std::unique_ptr<TFbDataSet> FibDS;
    std::unique_ptr<TClientDataSet> CDS;

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool FShown = false;
};

// "Список обновлений в базе данных": opens the window (an MDI child of the main window).
TShowUpdatesForm *ShowUpdates();
