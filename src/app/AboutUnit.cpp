/*
 * Builds the about window and fills it once, in the constructor, from the subscriber type, the
 * program's version data, the database and the workstation's owner and company. The window still
 * opens without a database, with placeholders for the values it could not read. Its two link
 * labels draw their own hover and pressed states by swapping a shadow and shifting themselves, and
 * emit clicked on release. The form's slots pass that click to ShellRun and warn when the launch
 * fails.
 */
#include "app/AboutUnit.h"

#include "app/BaseMainFormUnit.h"
#include "app/ProgramVersionUnit.h"
#include "app/TolmarLabel.h"
#include "app/tmDBUnit.h"
#include "core/kwMessageUnit.h"
#include "core/kwShellUnit.h"
#include "platform/widgets/Application.h"

#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <pwd.h>
#include <unistd.h>

// Takes the first of these that is not empty: the first comma field of the account's comment, the
// login, $USER. A comment of "Warehouse PC,12,555" gives "Warehouse PC".
QString WorkstationOwner()
{
    static const QString owner = [] {
        QString name;
        // getpwuid returns storage that a later call may overwrite, so the text is copied into a
        // QString at once. A null result, for a user id without an entry, leads to $USER.
        if (const passwd *pw = getpwuid(getuid())) {
            // The full name is the first field of the comment.
            name = QString::fromLocal8Bit(pw->pw_gecos ? pw->pw_gecos : "").section(QLatin1Char(','), 0, 0).trimmed();
            if (name.isEmpty())
                name = QString::fromLocal8Bit(pw->pw_name);
        }
        if (name.isEmpty())
            name = qEnvironmentVariable("USER");
        return name;
    }();
    return owner;
}

QString WorkstationCompany()
{
    // An unset variable gives an empty string, and the window then shows the caption with nothing
    // after it.
    static const QString company = qEnvironmentVariable("ORGANIZATION").trimmed();
    return company;
}

// ---------------------------------------------------------------------------

TLinkLabel::TLinkLabel(const QString &Text, QWidget *parent)
    : QLabel(Text, parent)
{
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, QColor(0x1f, 0x4f, 0xb0));
    setPalette(pal);
}

void TLinkLabel::setShadow(int Size, bool LowerRight)
{
    // FShadow doubles as the mouse state that the handlers test: 0 at rest, 2 hovered, 1 pressed.
    FShadow = Size;
    if (Size == 0) {
        setGraphicsEffect(nullptr);
        return;
    }
    // setGraphicsEffect deletes the effect it replaces, so a new one per call does not pile up.
    auto *effect = new QGraphicsDropShadowEffect(this);
    effect->setBlurRadius(0);
    effect->setColor(QColor(0xa0, 0xa0, 0xa0));
    // Size 2 to the lower right gives the offset (2, 2), size 1 to the upper left gives (-1, -1).
    effect->setOffset(LowerRight ? Size : -Size, LowerRight ? Size : -Size);
    setGraphicsEffect(effect);
}

void TLinkLabel::enterEvent(QEnterEvent *event)
{
    QLabel::enterEvent(event);
    setShadow(2, true);
    // All moves are relative, so each needs its opposite: enter -1, press +2, release -2 and leave
    // +1 add up to 0 on both axes.
    move(x() - 1, y() - 1);
}

void TLinkLabel::leaveEvent(QEvent *event)
{
    QLabel::leaveEvent(event);
    // Without this a leave with no enter before it would push the label one pixel off its place.
    if (FShadow == 0)
        return;
    setShadow(0, true);
    move(x() + 1, y() + 1);
}

void TLinkLabel::mousePressEvent(QMouseEvent *event)
{
    QLabel::mousePressEvent(event);
    // Only a hovered label can go down; a press in another state would add a shift that release
    // does not expect.
    if (event->button() != Qt::LeftButton || FShadow != 2)
        return;
    move(x() + 2, y() + 2);
    setShadow(1, false);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent *event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    // Undoes the shift only if the press made it, and before the signal, so the label is back in
    // its hover state while a slot shows a message.
    if (FShadow == 1) {
        setShadow(2, true);
        move(x() - 2, y() - 2);
    }
    // Releasing outside the label cancels the click. The position is the one stored in the event,
    // so the move above does not change it.
    if (rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}

// ---------------------------------------------------------------------------

TAboutForm::TAboutForm(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("О программе"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setFixedSize(367, 442);

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(16, 12, 16, 12);
    // Adds each label to the layout as it is created, so the order of calls is the order from top
    // to bottom. Plain text keeps database and account values from being read as markup.
    auto label = [this, lay](const char *name, const QString &text = QString()) {
        auto *l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        l->setTextFormat(Qt::PlainText);
        l->setWordWrap(true);
        l->setAlignment(Qt::AlignHCenter);
        lay->addWidget(l);
        return l;
    };
    Image = label("Image");
    // The splash's picture.
    Image->setPixmap(TolmarPicture());
    LabelProgramName = label("LabelProgramName", QStringLiteral("Программа - Velmora Exchange Manager"));
    QFont big = LabelProgramName->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.2);
    LabelProgramName->setFont(big);
    LabelVer = label("LabelVer");
    LabDop = label("LabDop", QStringLiteral("Дополнительные модули"));
    LabUser = label("LabUser");
    LabCompany = label("LabCompany");
    // Takes up the spare height, which holds the labels above at the top and the rest at the
    // bottom.
    lay->addStretch();
    LabRegister = label("LabRegister", QStringLiteral("Программа рабочего места поставщика прайс-листов в обмене "
                                                      "Kavit. Все права на программу принадлежат ее разработчику."));
    Label11 = label("Label11");
    LabMail = new TLinkLabel(SupportEmail(), this);
    LabMail->setObjectName(QStringLiteral("LabMail"));
    LabMail->setToolTip(SupportEmail());
    LabMail->setAlignment(Qt::AlignHCenter);
    LabHomePage = new TLinkLabel(QStringLiteral("Домашняя страница"), this);
    LabHomePage->setObjectName(QStringLiteral("LabHomePage"));
    LabHomePage->setToolTip(SupportWebSite());
    LabHomePage->setAlignment(Qt::AlignHCenter);
    lay->addWidget(LabMail);
    lay->addWidget(LabHomePage);
    Button = new QPushButton(QStringLiteral("Ok"), this);
    Button->setObjectName(QStringLiteral("Button"));
    Button->setDefault(true);
    lay->addWidget(Button, 0, Qt::AlignHCenter);
    connect(Button, &QPushButton::clicked, this, &QDialog::accept);
    connect(LabMail, &TLinkLabel::clicked, this, &TAboutForm::LabMailClick);
    connect(LabHomePage, &TLinkLabel::clicked, this, &TAboutForm::LabHomePageClick);

    // Creation.
    switch (AppSubscriberType) {
    // Replaces the title and name set above; other types keep them.
    case stWHS:
        setWindowTitle(QStringLiteral("Kavit WHS"));
        LabelProgramName->setText(QStringLiteral("Программа Kavit WholeSales"));
        break;
    case stRTL:
        setWindowTitle(QStringLiteral("Kavit RTL"));
        LabelProgramName->setText(QStringLiteral("Программа Kavit Retail"));
        break;
    default:
        break;
    }
    LabDop->clear();

    // These stay when there is no connection, the value is null or the read throws.
    QString dbVersion = QStringLiteral("N/A");
    QString myId = QStringLiteral("0");
    if (DM && DM->DB->connected()) {
        try {
            const kw::Variant v = DM->GET_DB_VARS(QStringLiteral("db_version"));
            if (!v.isNull())
                dbVersion = v.toString();
        } catch (const std::exception &e) {
            qWarning("about: %s", e.what());
        }
        // A separate try, so a failure to read db_version does not cost the id as well.
        try {
            const kw::Variant v = DM->GET_DB_VARS(QStringLiteral("my_id"));
            if (!v.isNull())
                myId = v.toString();
        } catch (const std::exception &e) {
            qWarning("about: %s", e.what());
        }
    }
    const QString version = ProgramVersion().isEmpty() ? QStringLiteral("x.x.x.") : ProgramVersion();
    // The arg overload with several strings fills all markers in one pass, so a "%1" inside a
    // value is left as it is.
    LabelVer->setText(QStringLiteral("Текущая версия - %1 (%2) [DB %3 UID %4]")
                          .arg(version, ProgramFileDate(), dbVersion, myId));
    LabUser->setText(QStringLiteral("Владелец - ") + WorkstationOwner());
    LabCompany->setText(QStringLiteral("Компания - ") + WorkstationCompany());
    Label11->setText(QStringLiteral("Дата сборки: ") + ProgramFileDate());

    // The fixed size is already set, so rect() is final: its centre is (183, 220), and a free area
    // of 1920 by 1040 at the origin puts the corner at (776, 299). Without a screen the placement
    // is left to the system.
    if (QScreen *s = kw::widgets::screenOfWidget(kw::widgets::mainForm()))
        move(s->availableGeometry().center() - rect().center());
}

void TAboutForm::LabMailClick()
{
    // Results up to 32 count as failure, the convention of ShellExecute on Windows.
    if (ShellRun(QStringLiteral("mailto:") + SupportEmail(), QString()) <= 32)
        kwMessageWarning(QStringLiteral("Не удалось открыть почтовую программу для адреса %1.").arg(SupportEmail()));
}

void TAboutForm::LabHomePageClick()
{
    if (ShellRun(SupportWebSite(), QString()) <= 32)
        kwMessageWarning(QStringLiteral("Не удалось открыть страницу %1.").arg(SupportWebSite()));
}
