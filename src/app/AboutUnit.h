#pragma once

// The about window: borderless, on top, centred, white, 367 by 442 pixels.
// It names the program by the workstation's role, its version and file date,
// the database version and the workstation's id ("Текущая версия - %s (%s)
// [DB %s UID %s]"), the owner (the user's full name from the password
// database, else the login) and the company ($ORGANIZATION), and links to the
// maker's support mailbox and web site.

#include <QDialog>
#include <QLabel>
#include <QString>

class QPushButton;

// A label that acts as a link: a shadow follows the mouse, a click runs it.
class TLinkLabel : public QLabel
{
    Q_OBJECT
public:
    explicit TLinkLabel(const QString &Text, QWidget *parent = nullptr);
    // The shadow's size and side: 0 none, 2 lower right, 1 upper left (pressed).
    int ShadowSize() const { return FShadow; }

Q_SIGNALS:
    void clicked();

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void setShadow(int Size, bool LowerRight);
    int FShadow = 0;
};

class TAboutForm : public QDialog
{
    Q_OBJECT
public:
    explicit TAboutForm(QWidget *parent = nullptr);

    QLabel *Image = nullptr;
    QLabel *LabelProgramName = nullptr;
    QLabel *LabelVer = nullptr;
    QLabel *LabDop = nullptr;
    QLabel *LabUser = nullptr;
    QLabel *LabCompany = nullptr;
    QLabel *LabRegister = nullptr;
    QLabel *Label11 = nullptr;
    TLinkLabel *LabMail = nullptr;
    TLinkLabel *LabHomePage = nullptr;
    QPushButton *Button = nullptr;

    void LabMailClick();
    void LabHomePageClick();
};

// The registered owner and organisation of this workstation (read once per run).
QString WorkstationOwner();
QString WorkstationCompany();
