// When the machine counts as online, with the interfaces given by the test.

#include "platform/os/NetworkState.h"

#include <gtest/gtest.h>

using kw::os::TNetInterfaceInfo;

namespace {

// Checks the online verdict against interface lists made up by the test, then checks that the
// existing-connection back end gives the same verdict. Both tests install a lambda as the
// interface source, which the code under test reads in place of the machine's own interfaces. That
// source outlives the call that sets it, so each test holds a guard that clears it at the end.
TNetInterfaceInfo iface(const char *name, bool up, bool loopback, QStringList addresses)
{
    TNetInterfaceInfo i;
    i.Name = QString::fromLatin1(name);
    i.Up = up;
    i.Loopback = loopback;
    i.Addresses = std::move(addresses);
    return i;
}

struct SourceGuard
{
    // Runs also when a failed ASSERT leaves the test early, so one test's list does not reach the
    // next.
    ~SourceGuard() { kw::os::SetNetworkInterfaceSource({}); }
};

} // namespace

TEST(NetworkState, OnlineOnlyWithAnUpInterfaceThatHasARealAddress)
{
    SourceGuard guard;
    const TNetInterfaceInfo lo = iface("lo", true, true, {QStringLiteral("127.0.0.1"), QStringLiteral("::1")});
    const struct
    {
        const char *what;
        QList<TNetInterfaceInfo> interfaces;
        bool online;
    } cases[] = {
        {"nothing at all", {}, false},
        {"loopback only", {lo}, false},
        {"a loopback-flagged interface with another address", {iface("lo2", true, true, {QStringLiteral("10.1.1.1")})}, false},
        {"ethernet up with an address", {lo, iface("eth0", true, false, {QStringLiteral("192.168.1.5")})}, true},
        {"ethernet down with an address", {lo, iface("eth0", false, false, {QStringLiteral("192.168.1.5")})}, false},
        {"ethernet up without addresses", {lo, iface("eth0", true, false, {})}, false},
        {"ethernet up with empty address texts", {iface("eth0", true, false, {QString(), QStringLiteral("  ")})}, false},
        {"ethernet up carrying only 127.0.0.1 and ::1",
         {iface("eth0", true, false, {QStringLiteral("127.0.0.1"), QStringLiteral("::1")})}, false},
        {"ethernet up with IPv6 only", {iface("eth0", true, false, {QStringLiteral("2001:db8::5")})}, true},
        {"a second interface makes it", {iface("eth0", false, false, {QStringLiteral("10.0.0.2")}),
                                          iface("wlan0", true, false, {QStringLiteral("10.0.0.3")})}, true},
    };
    for (const auto &c : cases) {
        // The lambda keeps its own copy: the guard, declared first, is destroyed last, so the
        // source is still installed when the table is gone.
        const QList<TNetInterfaceInfo> list = c.interfaces;
        kw::os::SetNetworkInterfaceSource([list] { return list; });
        EXPECT_EQ(IsNetworkOnline(), c.online) << c.what;
    }
}

TEST(NetworkState, TheExistingConnectionBackEndFollowsTheNetworkAndDialsNothing)
{
    SourceGuard guard;
    // With null set, the next call must hand out the existing-connection back end, which the cast
    // below confirms.
    kw::os::SetDialUpBackEnd(nullptr);
    kw::os::TDialUpBackEnd &b = kw::os::DialUpBackEnd();
    ASSERT_NE(dynamic_cast<kw::os::TExistingConnectionBackEnd *>(&b), nullptr);

    kw::os::SetNetworkInterfaceSource([] { return QList<TNetInterfaceInfo>{iface("eth0", true, false, {QStringLiteral("10.0.0.2")})}; });
    EXPECT_TRUE(b.AnyConnection());
    // The same back end object is asked again, so an answer remembered from the first call would
    // fail here.
    kw::os::SetNetworkInterfaceSource([] { return QList<TNetInterfaceInfo>{}; });
    EXPECT_FALSE(b.AnyConnection());
    EXPECT_TRUE(b.PhonebookEntries().isEmpty());
    EXPECT_EQ(b.ConnectionOf(QString()), 0);
    EXPECT_FALSE(b.Dial(QStringLiteral("any"), 0));
    EXPECT_FALSE(b.HangUp(1));
}
