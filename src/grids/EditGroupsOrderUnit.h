#pragma once
// "Сортировка групп": chooses which grouping levels of a tree are used and in
// what order. One line per level; checked lines are in use, top to bottom.

#include <QDialog>
#include <QList>
#include <QStringList>

class QListWidget;
class QPushButton;
class QToolBar;
class QToolButton;

class TEditGroupsOrderForm : public QDialog
{
    Q_OBJECT
public:
    explicit TEditGroupsOrderForm(QWidget *parent = nullptr);

    QListWidget *EditGroups = nullptr;
    QPushButton *Button1 = nullptr;  // "Принять"
    QPushButton *Button2 = nullptr;  // "Отмена"
    QToolBar *ToolBar1 = nullptr;
    QToolButton *ToolButton1 = nullptr;  // down
    QToolButton *ToolButton2 = nullptr;  // up

    // One line per level name (index attached), in definition order; the
    // levels of Order are checked and brought to the top in that order.
    void SetLevels(const QStringList &Names, const QList<int> &Order);
    // The indexes of the checked lines from top to bottom.
    QList<int> CheckedOrder() const;
    // Moving the selected line one place up or down (nothing at the ends).
    void MoveUp();
    void MoveDown();

private:
    void exchange(int a, int b);
};
