// The XKB back end against a real X server: the fixture starts its own Xvfb
// and gives it the layouts "us,ru", so the test sees the same desktop on every
// machine whatever ran before it.
#include "platform/widgets/KeyboardLayouts.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <string>

namespace {

// Groups (layouts) of the keyboard map the server has now; -1 if it cannot say.
int serverGroupCount(const QString &display)
{
    Display *d = XOpenDisplay(display.toLocal8Bit().constData());
    if (!d)
        return -1;
    int count = -1;
    if (XkbDescPtr desc = XkbGetMap(d, 0, XkbUseCoreKbd)) {
        if (XkbGetControls(d, XkbGroupsWrapMask, desc) == Success && desc->ctrls)
            count = desc->ctrls->num_groups;
        XkbFreeKeyboard(desc, 0, True);
    }
    XCloseDisplay(d);
    return count;
}

class XkbTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char *program : {"Xvfb", "setxkbmap"})
            if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty())
                GTEST_SKIP() << program << " is not installed (packages xvfb, x11-xkb-utils)";
        // The server picks a free display itself and prints its number once it
        // accepts connections. Without -noreset it would reset when its last
        // client leaves: the layouts set below would be dropped and a client
        // connecting during the reset refused.
        server.start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                      QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-screen"),
                      QStringLiteral("0"), QStringLiteral("640x480x24")});
        QByteArray number;
        const QDeadlineTimer deadline(60000);
        while (!number.contains('\n') && server.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            server.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
            number += server.readAllStandardOutput();
        }
        if (!number.contains('\n'))
            GTEST_SKIP() << "Xvfb did not start: " << server.readAllStandardError().toStdString();
        display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());

        QProcess setmap;
        setmap.start(QStringLiteral("setxkbmap"),
                     {QStringLiteral("-display"), display, QStringLiteral("-rules"), QStringLiteral("evdev"),
                      QStringLiteral("-model"), QStringLiteral("pc105"), QStringLiteral("-layout"),
                      QStringLiteral("us,ru")});
        if (!setmap.waitForFinished(60000) || setmap.exitStatus() != QProcess::NormalExit || setmap.exitCode() != 0)
            GTEST_SKIP() << "setxkbmap could not set the layouts us,ru on " << display.toStdString() << ": "
                         << setmap.readAllStandardError().toStdString();
        const int groups = serverGroupCount(display);
        if (groups != 2)
            GTEST_SKIP() << "the X server on " << display.toStdString() << " holds " << groups
                         << " layout(s) instead of us,ru";
    }
    void TearDown() override
    {
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            if (!server.waitForFinished(10000))
                server.kill();
            server.waitForFinished(10000);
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
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].abbrev, QStringLiteral("ENG"));
    EXPECT_TRUE(list[0].fullName.contains(QStringLiteral("English"))) << list[0].fullName.toStdString();
    EXPECT_EQ(list[1].abbrev, QStringLiteral("RUS"));
    EXPECT_TRUE(list[1].fullName.contains(QStringLiteral("Russian"))) << list[1].fullName.toStdString();
    EXPECT_EQ(layouts->Current(), 0);
    EXPECT_FALSE(layouts->CapsLock());

    Display *d = XOpenDisplay(display.toLocal8Bit().constData());
    ASSERT_NE(d, nullptr);
    XkbLockModifiers(d, XkbUseCoreKbd, LockMask, LockMask);
    XSync(d, False);
    EXPECT_TRUE(layouts->CapsLock());
    XkbLockModifiers(d, XkbUseCoreKbd, LockMask, 0);
    XSync(d, False);
    EXPECT_FALSE(layouts->CapsLock());

    // A switch made by this program, then one made by another client of the
    // same desktop (the user's own keyboard shortcut).
    layouts->Activate(1);
    EXPECT_EQ(layouts->Current(), 1);
    XkbLockGroup(d, XkbUseCoreKbd, 0);
    XSync(d, False);
    EXPECT_EQ(layouts->Current(), 0);
    XCloseDisplay(d);
}

TEST(XkbLayoutNames, LanguagesOfLayoutCodes)
{
    EXPECT_EQ(kw::widgets::languageOfXkbLayout(QStringLiteral("us")), QStringLiteral("ENG"));
    EXPECT_EQ(kw::widgets::languageOfXkbLayout(QStringLiteral(" RU")), QStringLiteral("RUS"));
    EXPECT_EQ(kw::widgets::languageOfXkbLayout(QStringLiteral("fi")), QStringLiteral("FI"));
    EXPECT_EQ(kw::widgets::createXkbKeyboardLayouts(QStringLiteral(":9999")), nullptr);
}
