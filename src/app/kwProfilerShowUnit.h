#pragma once
// The profiler's results window "Show Profiler Results": the points and the
// groups with their times, counts and shares, and the totals line. A click on
// a column header sorts that list by the column.

#include <QDialog>
#include <QPointer>

class QLabel;
class QTreeWidget;
class TkwProfiler;

class TShowPointsForm : public QDialog
{
    Q_OBJECT
public:
    explicit TShowPointsForm(TkwProfiler *Owner, QWidget *parent = nullptr);
    ~TShowPointsForm() override;

    // Fills both lists and the totals from the profiler's last results.
    void Fill();
    // Sorts a list (ListView or ListViewGroups) by one of its columns.
    void SortList(QTreeWidget *List, int Column);
    // Runs Init on the profiler and empties both lists.
    void InitClick();

    QTreeWidget *ListView = nullptr;
    QTreeWidget *ListViewGroups = nullptr;
    QLabel *LabItog = nullptr;

private:
    QPointer<TkwProfiler> FProfiler;
};
