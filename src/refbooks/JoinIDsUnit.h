#pragma once

// The join window of the books ("Объединение кодов"): the row a list shows
// is merged into the row whose code the user types; every reference to the
// merged row then points to the row that stays, and the merged row is gone.

#include "refbooks/kwRefElementUnit.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class TSpravForm;

class TJoinIDsForm : public QDialog
{
    Q_OBJECT
public:
    // Owner: the element of the list window; ElementClass: the book's element
    // class, of which the window makes its own element to look names up.
    TJoinIDsForm(QObject *Owner, const TkwRefElementClass &ElementClass);
    ~TJoinIDsForm() override;

    QLabel *Label1 = nullptr;
    QLineEdit *EditID = nullptr;
    QLineEdit *EditName = nullptr;
    QLabel *Label2 = nullptr;
    QLineEdit *EditNewID = nullptr;
    QLineEdit *EditNewName = nullptr;
    QPushButton *BitBtn1 = nullptr;
    QPushButton *BitBtn2 = nullptr;

    // The element that looks the names up.
    TkwRefElement *EL = nullptr;
    // Whether the book's ids are numbers (a typed code that is not one names no row).
    bool NumericID() const { return FNumericID; }

private:
    void ShowName(const QString &ID, QLineEdit *Target);
    bool FNumericID = true;
};

// The list window's "Объединить с другим кодом": asks for the code that stays
// and joins the list's current row into it, until it succeeds or the user
// cancels. The merged row leaves the list; the row that stays becomes current.
void ExecuteJoinIDs(TSpravForm *List);
