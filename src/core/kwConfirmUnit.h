#pragma once
// The confirmation dialog: up to three buttons with modal results 1, 2 and 5.

#include <QDialog>
#include <QTimer>

class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;

class TConfirmForm1 : public QDialog
{
    Q_OBJECT
public:
    explicit TConfirmForm1(QWidget *parent = nullptr);

    QWidget *PanelTop = nullptr;
    QWidget *PanelLeft = nullptr;
    QLabel *Image = nullptr;
    QWidget *PanelRight = nullptr;
    QScrollArea *ScrollBox = nullptr;
    QLabel *LabelText = nullptr;
    QWidget *PanelBottom = nullptr;
    QFrame *BevelBottom = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnNo = nullptr;
    QPushButton *BtnIgnore = nullptr;
    QTimer Timer1;

    // Client height of the bottom panel (88, less without the third button).
    int PanelBottomHeight() const { return panelBottomHeight_; }
    void SetPanelBottomHeight(int h) { panelBottomHeight_ = h; }
    // Widens a button to its caption's width + 16 pixels when needed.
    void FitButton(QPushButton *button);
    void CheckSize();

public Q_SLOTS:
    void reject() override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void layoutPanels();
    int panelBottomHeight_ = 88;
};

int GetConfirm(const QString &Text, const QString &VarIgnoreText = QString(), const QString &VarOkText = QString(),
               const QString &VarCancelText = QString(), const QString &VarCaption = QString());
