#pragma once
// The "Поиск в списке:" window: finds a text in the items of a check list or in the cells
// of a tree, one hit at a time, starting again from the top on request.

#include <QDialog>
#include <QPersistentModelIndex>
#include <QPointer>

#include <functional>

class QLineEdit;
class QPushButton;
class QAction;
class TkwFormSaver;

// The role of a tree cell's second ("static") text.
constexpr int StaticTextRole = Qt::UserRole + 0x5354;

class TSearchInListForm : public QDialog
{
    Q_OBJECT
public:
    // List: a QListWidget (check list) or a QTreeView; it owns the form.
    explicit TSearchInListForm(QWidget *List);

    QLineEdit *EditSearch = nullptr;
    QPushButton *ButtonSearch = nullptr;
    QAction *ActnESC = nullptr;
    QAction *ActionEnter = nullptr;
    TkwFormSaver *kwFormSaver1 = nullptr;
    // Called with the list when a search moved the list's selection.
    std::function<void(QWidget *List)> OnListClick;

    QWidget *List() const { return list_; }
    void ButtonSearchClick();
    bool Searching() const;
    int LastItemIndex() const { return lastItemIndex_; }

private:
    bool stopRequested() const;
    void searchList();
    void searchTree();

    QPointer<QWidget> list_;
    int lastItemIndex_ = -100;
    QPersistentModelIndex lastNode_;
};

// Creates the window for the list and shows it (not modal).
TSearchInListForm *ShowSearchInList(QWidget *List, std::function<void(QWidget *)> OnListClick = {});
