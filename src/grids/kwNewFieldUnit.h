#pragma once
// The field chooser of the layout editor ("Новая колонка").

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;

class TNewFieldForm : public QDialog
{
    Q_OBJECT
public:
    explicit TNewFieldForm(QWidget *parent = nullptr);

    QLabel *Label1 = nullptr;
    QComboBox *CmbFields = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnCancel = nullptr;
};
