#pragma once

// The splash window of the start: a borderless white window of 280 by 132
// pixels with rounded corners in the middle of the screen, the program's
// picture and its version ("Ver. " + version). It fades in: every 100 ms its opacity rises by
// 10/255 until it is opaque (where a compositor draws window opacity; else it
// simply appears).

#include <QIcon>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

class QLabel;

// The program's picture (the splash shows it, the about window copies it).
QPixmap TolmarPicture();
// The program's icon, in the picture's colours, for every window's title bar.
QIcon ProgramIcon();

class TTolmarLabelForm : public QWidget
{
    Q_OBJECT
public:
    explicit TTolmarLabelForm(QWidget *parent = nullptr);

    QLabel *Image = nullptr;
    QLabel *RxLabel1 = nullptr;
    QTimer *Timer = nullptr;

    // The opacity the window has reached (0..255).
    int AlphaBlendValue() const { return FAlpha; }
    void TimerTimer();

private:
    int FAlpha = 0;
    bool FFirstTick = true;
};
