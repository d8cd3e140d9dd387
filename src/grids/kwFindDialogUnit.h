#pragma once
// The search dialog of the grid finder: walks the dataset record by record and the grid's
// columns cell by cell from the current cell until a cell matches, then puts the grid's
// cursor on it.

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QGroupBox;
class TkwFinder;
class TkwFormSaver;

class TkwFindDialogForm : public QDialog
{
    Q_OBJECT
public:
    explicit TkwFindDialogForm(QWidget *parent = nullptr);
    ~TkwFindDialogForm() override;

    QLabel *LabTextCap = nullptr;
    QLineEdit *EditText = nullptr;
    QPushButton *BitBtnFind = nullptr;
    QPushButton *BitBtnClose = nullptr;
    QCheckBox *CheckWholeWordsOnly = nullptr;
    QCheckBox *CheckMatchCase = nullptr;
    QCheckBox *CheckOneColumn = nullptr;
    QGroupBox *EditDirection = nullptr;
    QRadioButton *DirectionUp = nullptr;    // item 0 "Вверх"
    QRadioButton *DirectionDown = nullptr;  // item 1 "Вниз"
    QLabel *LabRecno = nullptr;
    QLabel *LabCnt = nullptr;
    QLabel *LabTM = nullptr;
    TkwFormSaver *kwFormSaver1 = nullptr;

    bool InExecProc() const { return FInExecProc; }
    bool NeedDestroy = false;
    bool NeedStop = false;
    QPointer<TkwFinder> Finder;

    // Index of the chosen direction: 0 up, 1 down.
    int DirectionIndex() const;
    void setDirectionIndex(int i);

    void BitBtnFindClick();
    void BitBtnCloseClick();
    void EditTextChange();
    void ShowNotFound();
    bool CheckDataActive() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *e) override;
    void keyReleaseEvent(QKeyEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void reject() override;

private:
    void DoSearch();
    void setControlsEnabled(bool on);
    void blankLabels();

    bool FInExecProc = false;
    bool FDestroying = false;
};
