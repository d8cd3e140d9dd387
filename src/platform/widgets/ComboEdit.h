#pragma once
// A text box with a button at its right edge (an ellipsis by default) that
// opens a picker. The owner handles the button through buttonClicked(), a
// double click in the text through doubleClicked(), and may look at every key
// before the text box does through OnKeyDown.

#include "platform/widgets/TColor.h"

#include <QKeySequence>
#include <QLineEdit>
#include <functional>

class QToolButton;

class TComboEdit : public QLineEdit
{
    Q_OBJECT
public:
    // Called with every key press before the text box handles it. Setting Key to
    // 0 swallows the key. Key is a Qt::Key value.
    using TKeyDownEvent = std::function<void(QObject *Sender, int &Key, Qt::KeyboardModifiers Shift)>;

    explicit TComboEdit(QWidget *parent = nullptr);

    QToolButton *Button() const { return button_; }
    // Clicks the button as the mouse would (buttonClicked() follows).
    void DoClick();

    // The key (with modifiers) that clicks the button; Alt+Down by default, an
    // empty sequence for none.
    void SetButtonKey(const QKeySequence &key) { buttonKey_ = key; }
    QKeySequence ButtonKey() const { return buttonKey_; }
    // Whether the user may type into the text box; without direct input the text
    // only changes through the program and the button.
    void SetDirectInput(bool on);
    bool DirectInput() const { return directInput_; }
    // A button without a raised frame.
    void SetButtonFlat(bool on);
    bool ButtonFlat() const;
    // The button keeps the colours of an active window when its window is inactive.
    void SetButtonKeepsColors(bool on);
    bool ButtonKeepsColors() const { return keepColors_; }
    // The ellipsis picture on the button (the default) or the caption text.
    void SetEllipsisGlyph();
    void SetButtonCaption(const QString &caption);

    // Look of the text: underline and colour (clDefault: the palette's text colour).
    void SetFontUnderline(bool on);
    bool FontUnderline() const { return font().underline(); }
    void SetFontColor(TColor color);
    TColor FontColor() const { return fontColor_; }

    TKeyDownEvent OnKeyDown;

Q_SIGNALS:
    void buttonClicked();
    void doubleClicked();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void placeButton();
    void applyColors();

    QToolButton *button_ = nullptr;
    QKeySequence buttonKey_;
    bool directInput_ = true;
    bool keepColors_ = false;
    TColor fontColor_ = clDefault;
};
