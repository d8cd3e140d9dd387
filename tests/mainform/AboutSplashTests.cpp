// The about window, the splash of the start and the system information window.
#include "MainFormFixture.h"

#include "app/AboutUnit.h"
#include "app/ProgramVersionUnit.h"
#include "app/SystemInfoUnit.h"
#include "app/TolmarLabel.h"

#include <QDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QScreen>
#include <QPushButton>

using namespace mainformtest;

namespace {

// The labels are checked straight after construction, with no refresh, so the database row has to
// be changed before the window is built. That is why the loop makes a new window for each case.
TEST_F(MainFormTest, AboutShowsTheVersionsOfProgramAndDatabase)
{
    connectDM();
    // The cases build on one another: the second leaves db_version at 7 from the first and only
    // empties my_id, which reads as "0". The third removes the row, so the database version
    // becomes "N/A". Changing their order changes the expected texts.
    struct Case
    {
        const char *sql;
        QString db, uid;
    } cases[] = {
        {"update db_vars set db_version = 7, my_id = 1234", "7", "1234"},
        {"update db_vars set my_id = null", "7", "0"},
        {"delete from db_vars", "N/A", "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        exec(*other, QString::fromLatin1(c.sql));
        TAboutForm about;
        EXPECT_EQ(about.windowTitle(), QStringLiteral("Kavit WHS"));
        EXPECT_EQ(about.LabelProgramName->text(), QStringLiteral("Программа Kavit WholeSales"));
        // For the first case the text ends in "[DB 7 UID 1234]". The four values go in with one
        // arg call, so a percent sign inside a value is not taken for a place marker.
        EXPECT_EQ(about.LabelVer->text(), QStringLiteral("Текущая версия - %1 (%2) [DB %3 UID %4]")
                                              .arg(ProgramVersion(), ProgramFileDate(), c.db, c.uid));
        EXPECT_TRUE(about.LabDop->text().isEmpty());
        // With an empty owner the next comparison would still hold on the bare prefix, so the name
        // itself is checked first.
        EXPECT_FALSE(WorkstationOwner().isEmpty());
        EXPECT_EQ(about.LabUser->text(), QStringLiteral("Владелец - ") + WorkstationOwner());
        EXPECT_EQ(about.LabCompany->text(), QStringLiteral("Компания - ") + WorkstationCompany());
        EXPECT_EQ(about.size(), QSize(367, 442));
        EXPECT_EQ(about.LabMail->toolTip(), QStringLiteral("support@kavit.example"));
    }
    EXPECT_FALSE(ProgramVersion().isEmpty());
}

TEST_F(MainFormTest, AboutNamesTheRoleAndOpensFromTheMenu)
{
    struct Case
    {
        TSubscriberTypes role;
        QString caption, program;
    } cases[] = {
        {stWHS, "Kavit WHS", "Программа Kavit WholeSales"},
        {stRTL, "Kavit RTL", "Программа Kavit Retail"},
        {stMGREM, "О программе", "Программа - Velmora Exchange Manager"},
    };
    for (const Case &c : cases) {
        // The role is a global that the window reads while it is built, so it is set before the
        // constructor runs and put back to stWHS after the loop, before the main window is made.
        AppSubscriberType = c.role;
        TAboutForm about;
        EXPECT_EQ(about.windowTitle(), c.caption);
        EXPECT_EQ(about.LabelProgramName->text(), c.program);
    }
    AppSubscriberType = stWHS;
    // Without a database the versions read "N/A" and "0".
    logIn(2);
    TTolmarWHSMainForm &w = makeWindow();
    QString version;
    // The answer is queued before the trigger because the command does not return until the dialog
    // is closed. The callback runs while the dialog is open, and its button click ends it.
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        auto *about = qobject_cast<TAboutForm *>(d);
        ASSERT_NE(about, nullptr);
        EXPECT_EQ(w.AboutForm(), about);
        // The text is copied out because the dialog no longer exists once the trigger returns. If
        // the callback never ran, the string stays empty and the check below fails.
        version = about->LabelVer->text();
        about->Button->click();
    });
    w.Action("ActionAbout")->trigger();
    EXPECT_TRUE(version.endsWith(QStringLiteral("[DB N/A UID 0]"))) << version.toStdString();
    // Freed after showing.
    EXPECT_EQ(w.AboutForm(), nullptr);
}

// The main window's child windows (and dialogs) carry the program's icon, not
// the toolkit's logo.
TEST_F(MainFormTest, ChildWindowsShowTheProgramsIcon)
{
    logIn(2);
    TTolmarWHSMainForm &w = makeWindow();
    // The child gets no icon of its own, so what it shows is what it takes over from the program.
    QMdiSubWindow *sub = w.MdiArea->addSubWindow(new QWidget);
    sub->show();
    // QIcon has no comparison operator, so the icons are compared as images drawn at 32 pixels.
    // Two null images would be equal, hence the null check first.
    const QImage expected = ProgramIcon().pixmap(32).toImage();
    ASSERT_FALSE(expected.isNull());
    EXPECT_EQ(sub->windowIcon().pixmap(32).toImage(), expected);
    EXPECT_EQ(w.windowIcon().pixmap(32).toImage(), expected);
    QDialog dialog(&w);
    EXPECT_EQ(dialog.windowIcon().pixmap(32).toImage(), expected);
    delete sub;
}

TEST(SplashTest, FadesInCentredWithTheVersion)
{
    TTolmarLabelForm splash;
    EXPECT_EQ(splash.size(), QSize(280, 132));
    // Centred as the login window that follows it.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint off = splash.geometry().center() - screen.center();
    // Integer halves may round differently for window and screen, so one pixel of difference is
    // accepted.
    EXPECT_LE(std::abs(off.x()), 1) << splash.x();
    EXPECT_LE(std::abs(off.y()), 1) << splash.y();
    EXPECT_EQ(splash.RxLabel1->text(), QStringLiteral("Ver. ") + ProgramVersion());
    EXPECT_EQ(splash.Timer->interval(), 100);
    EXPECT_TRUE(splash.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
    // Rounded corners: the corner pixel is outside the window's shape.
    EXPECT_FALSE(splash.mask().contains(QPoint(0, 0)));
    // Half of 280 by 132: the middle of the splash must lie inside the shape.
    EXPECT_TRUE(splash.mask().contains(QPoint(140, 66)));
    EXPECT_FALSE(splash.isVisible());
    // The timer's handler is called by hand, so the fade runs without waiting for the 100 ms
    // ticks. The first call both shows the window and sets the opacity to 10.
    splash.TimerTimer();
    EXPECT_TRUE(splash.isVisible());
    EXPECT_EQ(splash.AlphaBlendValue(), 10);
    // With the first call this makes 31. At 10 a step that would come to 310, so the value must
    // stop at 255, and the timer must stop with it.
    for (int i = 0; i < 30; ++i)
        splash.TimerTimer();
    EXPECT_EQ(splash.AlphaBlendValue(), 255);
    EXPECT_FALSE(splash.Timer->isActive());
}

TEST_F(MainFormTest, SystemInformationDescribesTheWorkstation)
{
    // The folder is a parameter, so made-up machine data can be used. Two processor entries give 2
    // logical processors; 8388608 kB divided by 1024 is 8192 MB, and 4194304 kB is 4096 MB.
    tmp.write("proc/cpuinfo", "processor\t: 0\nmodel name\t: Тестовый процессор 3000\ncpu MHz\t\t: 2400.000\n\n"
                              "processor\t: 1\nmodel name\t: Тестовый процессор 3000\n");
    tmp.write("proc/meminfo", "MemTotal:        8388608 kB\nMemAvailable:    4194304 kB\nSwapTotal:       0 kB\n");
    const QString text = SystemInfoText(tmp.file("proc"));
    for (const QString &part : QStringList
         {QStringLiteral("Модель: Тестовый процессор 3000"), QStringLiteral("Логических процессоров: 2"),
          QStringLiteral("Всего: 8192 МБ"), QStringLiteral("Доступно: 4096 МБ"),
          QString(QStringLiteral("Qt: ") + QString::fromLatin1(qVersion())), QStringLiteral("Клиент Firebird: 3.")})
        EXPECT_TRUE(text.contains(part)) << part.toStdString() << "\n" << text.toStdString();
    // Connected: the server's version and the database.
    connectDM();
    const QString connected = SystemInfoText(tmp.file("proc"));
    EXPECT_TRUE(connected.contains(QStringLiteral("Сервер Firebird: 3."))) << connected.toStdString();
    EXPECT_TRUE(connected.contains(base->path()));
    // The command opens the window with the real machine's data.
    logIn(2);
    TTolmarWHSMainForm &w = makeWindow();
    w.Action("ActionSeeSys")->trigger();
    // This window is not modal: the trigger returns while it is open, so it is found among the
    // top-level windows and needs no queued answer.
    TSystemInfoForm *form = nullptr;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *f = qobject_cast<TSystemInfoForm *>(top); f && f->isVisible())
            form = f;
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->Memo->isReadOnly());
    EXPECT_TRUE(form->Memo->toPlainText().contains(QStringLiteral("Память")));
    form->close();
}

}  // namespace
