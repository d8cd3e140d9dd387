#pragma once

// "Подтвердите замену": asked before each replacement of the script editor's
// replace pass, placed beside the found text. There is one at a time: the
// editor makes it on the first replacement that needs confirming and frees it
// when the pass ends; ConfirmReplaceDialog points to it while it exists.

#include <QDialog>

class QLabel;
class QPushButton;
class QRect;

class TConfirmReplaceDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TConfirmReplaceDialog(QWidget *AOwner = nullptr);
    ~TConfirmReplaceDialog() override;

    QLabel *Image = nullptr;            // the question icon
    QLabel *lblConfirmation = nullptr;
    QPushButton *btnReplace = nullptr;     // "Да": mrYes
    QPushButton *btnSkip = nullptr;        // "Нет": mrNo
    QPushButton *btnCancel = nullptr;      // "Отмена" (Esc): mrCancel
    QPushButton *btnReplaceAll = nullptr;  // "Да для всех": mrYesToAll

    // Sets the question for AReplaceText and places the dialog: AEditorRect is
    // the editor's client area on the screen, X the found text's left, Y1 the
    // top of its line and Y2 the bottom (Y1 plus the line height), all on the
    // screen. Beside the text horizontally (centred on the area when the dialog
    // is not narrower), above the line when the text is in the lowest third of
    // the area, else below it. The size stays.
    void PrepareShow(const QRect &AEditorRect, int X, int Y1, int Y2, const QString &AReplaceText);

    void reject() override;
};

// The dialog while one exists, else nullptr.
extern TConfirmReplaceDialog *ConfirmReplaceDialog;
// The dialog, made (without an owner) when none exists.
TConfirmReplaceDialog *GetConfirmReplaceDialog();
// Frees the dialog when one exists.
void FreeConfirmReplaceDialog();
