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
    // Fits the window to the text, at most the screen less 100 pixels; longer lines
    // wrap between words.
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
// Natural size of a centred label's text, at least minW x minH. Text wider than maxW
// (when given) wraps between words at that width, and the label takes all of it.
QSize autoSizeLabel(QLabel *label, int minW, int minH, int maxW = 0);
// The label of a message window sized within the room the screen leaves for it: wider
// text wraps; taller text (tall set) scrolls, its scroll bar's width taken from the room.
QSize fitLabelToScreen(QLabel *label, int minW, int minH, QSize room, int scrollBar, bool &tall);
}  // namespace kw::detail
