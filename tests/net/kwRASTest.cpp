// Dial-up: the existing connection as the connection, the remembered-entry rule over a
// back end that can dial.

#include "net/kwRAS.h"
#include "platform/os/NetworkState.h"

#include <gtest/gtest.h>

using kw::os::TNetInterfaceInfo;

namespace {

// Installs a source that reports a single adapter with a fixed address, so the Up flag is the sole
// difference between online and offline. The flag is captured by value because the lambda outlives
// this call.
void setOnline(bool online)
{
    kw::os::SetNetworkInterfaceSource([online] {
        TNetInterfaceInfo eth;
        eth.Name = QStringLiteral("eth0");
        eth.Up = online;
        eth.Addresses = {QStringLiteral("192.168.10.7")};
        return QList<TNetInterfaceInfo>{eth};
    });
}

// A modem with a phone book: what it was asked to do is recorded.
struct FakeModem
{
    QStringList entries;
    QList<QPair<QString, qintptr>> connections;  // entry, handle
    bool dialSucceeds = true;
    QStringList dialled;
    QList<qintptr> hungUp;
};

// Keeps a reference, not a copy, so a test can script the modem and read its records after the
// back end has been handed over. The modem must outlive the back end.
class FakeBackEnd : public kw::os::TDialUpBackEnd
{
public:
    explicit FakeBackEnd(FakeModem &m) : m_(m) {}
    bool AnyConnection() override { return !m_.connections.isEmpty(); }
    qintptr ConnectionOf(const QString &EntryName) override
    {
        // The comparison is exact, case included, and 0 stands for no such connection.
        for (const auto &c : m_.connections)
            if (c.first == EntryName)
                return c.second;
        return 0;
    }
    QStringList PhonebookEntries() override { return m_.entries; }
    bool HangUp(qintptr Connection) override
    {
        // Recorded before the search, so a request for an unknown handle also leaves a trace in
        // hungUp.
        m_.hungUp << Connection;
        for (qsizetype i = 0; i < m_.connections.size(); ++i)
            if (m_.connections[i].second == Connection) {
                m_.connections.removeAt(i);
                return true;
            }
        return false;
    }
    bool Dial(const QString &EntryName, qintptr) override
    {
        // Recorded before the outcome is known, so failed dials are listed too. The handle is 100
        // plus the number of dials so far: the first dial gives 101.
        m_.dialled << EntryName;
        if (m_.dialSucceeds)
            m_.connections << qMakePair(EntryName, qintptr(100 + m_.dialled.size()));
        return m_.dialSucceeds;
    }

private:
    FakeModem &m_;
};

class RasTest : public ::testing::Test
{
protected:
    // Disconnecting comes first, while the fake back end is still installed and can take the
    // hang-up. The back end then goes before the modem member it refers to is destroyed.
    void TearDown() override
    {
        RASDisconnect();
        kw::os::SetDialUpBackEnd(nullptr);
        kw::os::SetNetworkInterfaceSource({});
    }
    void useModem() { kw::os::SetDialUpBackEnd(std::make_unique<FakeBackEnd>(modem)); }
    FakeModem modem;
};

// Returns the message of a kw::Exception, or an empty string if nothing was raised. Other
// exception types pass through and fail the test.
QString raised(const std::function<void()> &f)
{
    try {
        f();
    } catch (const kw::Exception &e) {
        return e.message();
    }
    return QString();
}

} // namespace

// No dial-up back end is installed here, so the connected state follows the network source alone.
// Connecting succeeds quietly when online and raises when offline, and disconnecting changes
// nothing in either case.
TEST_F(RasTest, TheExistingConnectionIsTheConnection)
{
    const QString noEntries = QStringLiteral(
        "Не настроено ни одно из соединений, которыми можно воспользоваться. Нужно настроить вход в интернет");
    const struct
    {
        bool online;
        QString connectError;
    } cases[] = {{true, QString()}, {false, noEntries}};
    for (const auto &c : cases) {
        setOnline(c.online);
        EXPECT_EQ(RASCONNECTED(), c.online);
        EXPECT_EQ(raised([] { RASConnect(QStringLiteral("Мегафон"), 0); }), c.connectError) << c.online;
        EXPECT_TRUE(RASDialledEntry().isEmpty());
        EXPECT_EQ(raised([] { RASDisconnect(); }), QString());
        // Nothing was hung up: the connection is still what the network says.
        EXPECT_EQ(RASCONNECTED(), c.online);
        // Starts with a stale entry, so the check shows that the refresh empties the list even
        // with no phone book to read.
        QStringList book{QStringLiteral("old")};
        RASRefreshPhonebook(&book);
        EXPECT_TRUE(book.isEmpty());
        EXPECT_EQ(RasGetConnection(QString()), 0);
        EXPECT_FALSE(HangUp(0));
        EXPECT_FALSE(ShellRasDial(QStringLiteral("Мегафон"), 0));
    }
}

TEST_F(RasTest, ANullPhonebookListIsRefused)
{
    EXPECT_EQ(raised([] { RASRefreshPhonebook(nullptr); }), QStringLiteral("Phonebook не назначен"));
}

TEST_F(RasTest, OnlyWhatWasDialledIsHungUp)
{
    useModem();
    modem.entries = {QStringLiteral("Мегафон"), QStringLiteral("Билайн")};

    // A connection that was up before: nothing dialled, nothing remembered, never hung up.
    modem.connections << qMakePair(QStringLiteral("Билайн"), qintptr(7));
    RASConnect(QStringLiteral("Билайн"), 0);
    RASDisconnect();
    EXPECT_TRUE(modem.dialled.isEmpty());
    EXPECT_TRUE(modem.hungUp.isEmpty());
    // Takes away the earlier connection, so the next connect has to dial.
    modem.connections.clear();

    // Offline: the entry is dialled (under the phone book's spelling), then hung up.
    RASConnect(QStringLiteral("мегафон"), 0);
    EXPECT_EQ(modem.dialled, QStringList{QStringLiteral("Мегафон")});
    EXPECT_EQ(RASDialledEntry(), QStringLiteral("Мегафон"));
    EXPECT_TRUE(RASCONNECTED());
    RASDisconnect();
    EXPECT_EQ(modem.hungUp, QList<qintptr>{101});
    EXPECT_TRUE(RASDialledEntry().isEmpty());
    EXPECT_FALSE(RASCONNECTED());
}

TEST_F(RasTest, AnUnknownEntryDialsTheDefaultAndAFailedDialSaysSo)
{
    useModem();
    modem.entries = {QStringLiteral("Мегафон")};
    modem.dialSucceeds = false;
    EXPECT_EQ(raised([] { RASConnect(QStringLiteral("Нет такого"), 0); }), QStringLiteral("Не могу дозвониться."));
    // The unknown name is not passed on: the back end is asked to dial an empty entry name.
    EXPECT_EQ(modem.dialled, QStringList{QString()});
    EXPECT_TRUE(RASDialledEntry().isEmpty());
    // Caught by hand because raised() accepts the base class, while here the exact type EConnect
    // matters.
    try {
        RASConnect(QStringLiteral("Мегафон"), 0);
        FAIL() << "a failed dial must raise";
    } catch (const EConnect &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Не могу дозвониться."));
    }
    EXPECT_TRUE(RASDialledEntry().isEmpty());
}

TEST_F(RasTest, ConnectionsAreFoundByTheExactNameAndTheBookListsFifty)
{
    useModem();
    // Sixty entries, with number 3 empty. The limit counts the empty one: positions 0 to 49 are
    // read and one is dropped, leaving 49 names that end with Entry 49.
    for (int i = 0; i < 60; ++i)
        modem.entries << (i == 3 ? QString() : QStringLiteral("Entry %1").arg(i));
    modem.connections << qMakePair(QStringLiteral("Entry 1"), qintptr(42));
    EXPECT_EQ(RasGetConnection(QStringLiteral("Entry 1")), 42);
    // Unlike RASConnect, which found the entry from a lower-case spelling, this lookup respects
    // case.
    EXPECT_EQ(RasGetConnection(QStringLiteral("ENTRY 1")), 0);

    QStringList book;
    RASRefreshPhonebook(&book);
    // The first fifty entries, the empty one among them left out.
    ASSERT_EQ(book.size(), 49);
    EXPECT_EQ(book.first(), QStringLiteral("Entry 0"));
    EXPECT_EQ(book.last(), QStringLiteral("Entry 49"));
    EXPECT_FALSE(book.contains(QStringLiteral("Entry 3")));
}
