#pragma once
// Message boxes with the program's fixed look: information, warning, error.

#include <QDialog>
#include <QTimer>

class QLabel;
class QPushButton;
class QScrollArea;
class QWidget;

class TMessageForm : public QDialog
{
    Q_OBJECT
public:
    explicit TMessageForm(QWidget *parent = nullptr);

    QWidget *PanelTop = nullptr;
    QWidget *PanelLeft = nullptr;
    QLabel *Image = nullptr;
    QWidget *PanelRight = nullptr;
    QWidget *PanelBottom = nullptr;
    QPushButton *BtnOk = nullptr;
    QScrollArea *ScrollBox = nullptr;
    QLabel *Labmess = nullptr;
    QAction *ActionCopy = nullptr;
    QTimer Timer1;

    void SetMessage(const QString &text);
    // Fits the window to the text, at most the screen less 100 pixels.
    void CheckSize();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void layoutPanels();
};

void kwMessage(const QString &Mess, const QString &CapString = QStringLiteral("!"));
void kwMessageWarning(const QString &Mess, const QString &CapString = QStringLiteral("!"));
void kwMessageError(const QString &Mess);

namespace kw::detail {
// The screen dialogs are centred on: the main window's, else the primary one.
class QScreen *dialogScreen();
void centreOnDialogScreen(QWidget *window);
// Pumps pending events, then runs the dialog modally through the answer hook.
int showModal(QDialog *dialog);
// The text as a label shows it: "\r\n", a lone "\r" and "\n" all break the line.
QString dialogLines(const QString &text);
// Natural size of a centred label's text, at least minW x minH.
QSize autoSizeLabel(QLabel *label, int minW, int minH);
}  // namespace kw::detail
