/*
 * Paints the program's picture and icon with QPainter, so neither needs an image file, and shows
 * the picture in a start window that fades in. The constructor places everything at fixed pixel
 * positions, makes the window transparent and starts a timer; TimerTimer then shows the window if
 * it is still hidden and raises the opacity step by step. The fade advances only while timer
 * events are processed, so a start-up step that blocks the event loop holds it still.
 */
#include "app/TolmarLabel.h"

#include "app/ProgramVersionUnit.h"

#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>

QPixmap TolmarPicture()
{
    QPixmap p(280, 132);
    p.fill(Qt::white);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    // The gradient spans the full 280 pixels while the band covers x from 14 to 266, so the band's
    // ends stop just short of the two end colours.
    QLinearGradient band(0, 0, 280, 0);
    band.setColorAt(0, QColor(0x1f, 0x5f, 0xa8));
    band.setColorAt(1, QColor(0x4f, 0xa8, 0xd8));
    g.setPen(Qt::NoPen);
    g.setBrush(band);
    g.drawRoundedRect(QRectF(14, 18, 252, 64), 12, 12);
    QFont title(QStringLiteral("Sans"));
    title.setPixelSize(40);
    title.setBold(true);
    g.setFont(title);
    g.setPen(Qt::white);
    g.drawText(QRectF(14, 18, 252, 64), Qt::AlignCenter, QStringLiteral("Kavit"));
    QFont sub(QStringLiteral("Sans"));
    sub.setPixelSize(12);
    g.setFont(sub);
    g.setPen(QColor(0x1f, 0x5f, 0xa8));
    g.drawText(QRectF(14, 84, 252, 18), Qt::AlignCenter, QStringLiteral("Поставщик прайс-листов"));
    return p;
}

QIcon ProgramIcon()
{
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap p(size, size);
        p.fill(Qt::transparent);
        QPainter g(&p);
        g.setRenderHint(QPainter::Antialiasing);
        QLinearGradient band(0, 0, size, size);
        band.setColorAt(0, QColor(0x1f, 0x5f, 0xa8));
        band.setColorAt(1, QColor(0x4f, 0xa8, 0xd8));
        g.setPen(Qt::NoPen);
        g.setBrush(band);
        // Corner radius and letter grow with the icon: 3.2 and 12 pixels at size 16, 51.2 and 192
        // at size 256.
        const qreal radius = size * 0.2;
        g.drawRoundedRect(QRectF(0, 0, size, size), radius, radius);
        QFont letter(QStringLiteral("Sans"));
        letter.setPixelSize(qMax(10, size * 3 / 4));
        letter.setBold(true);
        g.setFont(letter);
        g.setPen(Qt::white);
        g.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, QStringLiteral("K"));
        // Painting ends before the pixmap is handed over, because a pixmap should not be copied
        // while a painter is active on it.
        g.end();
        icon.addPixmap(p);
    }
    return icon;
}

TTolmarLabelForm::TTolmarLabelForm(QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus)
{
    setObjectName(QStringLiteral("TolmarLabelForm"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    // Must precede the move below, which takes half the width and height (140 and 66) off the
    // screen's centre.
    setFixedSize(280, 132);
    // In the middle of the screen, where the login window follows it.
    if (QScreen *s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - QPoint(width() / 2, height() / 2));

    Image = new QLabel(this);
    Image->setObjectName(QStringLiteral("Image"));
    Image->setPixmap(TolmarPicture());
    Image->setGeometry(0, 0, 280, 132);
    RxLabel1 = new QLabel(this);
    RxLabel1->setObjectName(QStringLiteral("RxLabel1"));
    RxLabel1->setTextFormat(Qt::PlainText);
    RxLabel1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    RxLabel1->setGeometry(20, 104, 240, 20);
    const QString version = ProgramVersion();
    RxLabel1->setText(QStringLiteral("Ver. ") + (version.isEmpty() ? QStringLiteral("x.x.x.") : version));

    // Rounded corners: ellipses of 50 by 50.
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, 280, 132), 25, 25);
    // A mask works in whole pixels, so the corners get hard edges.
    setMask(QRegion(path.toFillPolygon().toPolygon()));

    // Set before the first show, so that the window does not flash up opaque.
    setWindowOpacity(0.0);
    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(100);
    connect(Timer, &QTimer::timeout, this, &TTolmarLabelForm::TimerTimer);
    Timer->start();
}

void TTolmarLabelForm::TimerTimer()
{
    if (FFirstTick) {
        FFirstTick = false;
        if (!isVisible())
            show();
    }
    if (FAlpha < 255) {
        // The steps run 10, 20 ... 250, then qMin cuts the 26th from 260 to 255, about 2.6 seconds
        // after the start. The next tick finds 255 and stops the timer.
        FAlpha = qMin(255, FAlpha + 10);
        setWindowOpacity(FAlpha / 255.0);
        return;
    }
    Timer->stop();
}
