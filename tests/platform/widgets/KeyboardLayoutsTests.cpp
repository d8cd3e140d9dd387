// The XKB back end against a real X server (Xvfb started by the test with the
// layouts "us,ru").
#include "platform/widgets/KeyboardLayouts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace {

class XkbTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("setxkbmap")).isEmpty())
            GTEST_SKIP() << "Xvfb and setxkbmap are needed";
        // A display number nobody uses.
        for (int n = 90 + int(QCoreApplication::applicationPid() % 300);; ++n) {
            if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))
                && !QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))) {
                display = QStringLiteral(":%1").arg(n);
                break;
            }
        }
        server.start(QStringLiteral("Xvfb"), {display, QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                               QStringLiteral("-screen"), QStringLiteral("0"),
                                               QStringLiteral("640x480x24")});
        ASSERT_TRUE(server.waitForStarted(5000));
        const QString socket = QStringLiteral("/tmp/.X11-unix/X") + display.mid(1);
        for (int i = 0; i < 100 && !QFileInfo::exists(socket); ++i)
            QThread::msleep(50);
        ASSERT_TRUE(QFileInfo::exists(socket));
        QProcess setmap;
        setmap.start(QStringLiteral("setxkbmap"),
                     {QStringLiteral("-display"), display, QStringLiteral("-layout"), QStringLiteral("us,ru")});
        ASSERT_TRUE(setmap.waitForFinished(10000));
        ASSERT_EQ(setmap.exitCode(), 0) << setmap.readAllStandardError().toStdString();
    }
    void TearDown() override
    {
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            server.waitForFinished(5000);
        }
    }
    QString display;
    QProcess server;
};

}  // namespace

TEST_F(XkbTest, ListsSwitchesAndSeesCapsLock)
{
    auto layouts = kw::widgets::createXkbKeyboardLayouts(display);
    ASSERT_NE(layouts, nullptr);
    const auto list = layouts->List();
    ASSERT_GE(list.size(), 1);
    EXPECT_EQ(list[0].abbrev, QStringLiteral("ENG"));
    EXPECT_TRUE(list[0].fullName.contains(QStringLiteral("English"))) << list[0].fullName.toStdString();
    EXPECT_EQ(layouts->Current(), 0);
    EXPECT_FALSE(layouts->CapsLock());

    Display *d = XOpenDisplay(display.toLocal8Bit().constData());
    ASSERT_NE(d, nullptr);
    XkbLockModifiers(d, XkbUseCoreKbd, LockMask, LockMask);
    XSync(d, False);
    EXPECT_TRUE(layouts->CapsLock());
    XkbLockModifiers(d, XkbUseCoreKbd, LockMask, 0);
    XSync(d, False);
    XCloseDisplay(d);
    EXPECT_FALSE(layouts->CapsLock());

    // Some X servers keep their built-in single-layout keymap whatever
    // setxkbmap asks; switching can only be checked where the second layout exists.
    if (list.size() < 2)
        GTEST_SKIP() << "the X server did not take the second layout";
    EXPECT_EQ(list[1].abbrev, QStringLiteral("RUS"));
    layouts->Activate(1);
    EXPECT_EQ(layouts->Current(), 1);
}

TEST(XkbLayoutNames, LanguagesOfLayoutCodes)
{
    EXPECT_EQ(kw::widgets::languageOfXkbLayout(QStringLiteral("us")), QStringLiteral("ENG"));
    EXPECT_EQ(kw::widgets::languageOfXkbLayout(QStringLiteral(" RU")), QStringLiteral("RUS"));
    EXPECT_EQ(kw::widgets::languageOfXkbLayout(QStringLiteral("fi")), QStringLiteral("FI"));
    EXPECT_EQ(kw::widgets::createXkbKeyboardLayouts(QStringLiteral(":9999")), nullptr);
}
