#pragma once

// The dialog of one user-menu item: name, file to run, procedure or
// parameters, access groups and whether the script's objects are freed.

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TComboEdit;

class TEditUSRMenuItemForm : public QDialog
{
    Q_OBJECT
public:
    explicit TEditUSRMenuItemForm(QWidget *parent = nullptr);

    QLineEdit *EditName = nullptr;
    TComboEdit *EditScriptName = nullptr;  // the button picks a file
    QLineEdit *EditProcName = nullptr;
    QLineEdit *EditAccessGroups = nullptr;
    QCheckBox *EditFreeScript = nullptr;
    QLabel *LabelSeparator = nullptr;      // "'-' - разделитель"
    QPushButton *BtnOk = nullptr;          // "Принять"
    QPushButton *BtnCancel = nullptr;      // "Отмена"

    // The file dialog's filters in Qt's form (one entry per kind).
    static QStringList FileFilters();

    // Picks a file for EditScriptName (the name is taken without quotes).
    void ChooseScriptFile();
};
