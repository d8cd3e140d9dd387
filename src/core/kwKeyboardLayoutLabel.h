#pragma once
// The current input language as two letters (upper case while Caps Lock is
// on); a click switches to the next layout, the pop-up menu lists them all.

#include "platform/widgets/KeyboardLayouts.h"

#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <memory>

class QMenu;

enum TBevelStyle { bsLowered = 0, bsRaised = 1 };

// The layouts come from the desktop (XKB on X11); tests and other desktops
// install their own back end with SetKeyboardLayouts (nullptr: the desktop's).
void SetKeyboardLayouts(std::shared_ptr<TKeyboardLayouts> layouts);
std::shared_ptr<TKeyboardLayouts> KeyboardLayouts();

class TkwKeyboardLayoutLabel : public QWidget
{
    Q_OBJECT
public:
    // Throws when the owner already has a keyboard-layout label.
    explicit TkwKeyboardLayoutLabel(QWidget *AOwner = nullptr);

    TBevelStyle InnerBorder() const { return FInnerBorder; }
    void SetInnerBorder(TBevelStyle v);
    TBevelStyle OuterBorder() const { return FOuterBorder; }
    void SetOuterBorder(TBevelStyle v);
    bool Flat() const { return FFlat; }
    void SetFlat(bool v);
    bool DrawBorders() const { return FDrawBorders; }
    void SetDrawBorders(bool v);
    QString Caption() const { return caption_; }
    QString Hint() const { return toolTip(); }
    QMenu *LayoutPopup() const { return FLayoutPopup; }

    // Looks at the current layout and Caps Lock (every 100 ms).
    void CheckLayout();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    TBevelStyle FInnerBorder = bsLowered, FOuterBorder = bsRaised;
    bool FFlat = false, FDrawBorders = true;
    int HKLValue = -1;
    int FPreviousCapsLockState = -1;
    QMenu *FLayoutPopup = nullptr;
    QTimer FChangeLayoutTimer;
    QString caption_;
};
