#pragma once
// The picker of a grid's column variants: the default variant and the named ones kept
// beside it ("<export name>.<variant>.ini"); a new name may be typed when saving.

#include <QDialog>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;

class TTableSaverReadVarColumnsForm : public QDialog
{
    Q_OBJECT
public:
    explicit TTableSaverReadVarColumnsForm(QWidget *AOwner = nullptr);

    // Fills the list: the default item, then the variants found beside DefaultFileName.
    void CheckList(const QString &DefaultFileName);
    // The file of the chosen variant; a typed name is made a plain file name first (no
    // folders, no ".."), so the file always lies beside the default one. Empty when the
    // typed name has nothing left.
    QString Result() const;

    // The default item: "{По умолчанию}".
    static QString DefaultItem();

    QFrame *Bevel = nullptr;
    QLabel *LabVAR = nullptr;
    QComboBox *EditVar = nullptr;
    QPushButton *BitBtn1 = nullptr;
    QPushButton *BtnCancel = nullptr;

private:
    void FormCreate();
    QString FName;
};
