#include "net/kwRAS.h"

#include "platform/os/NetworkState.h"

#include <mutex>

const QString RasNoPhonebookText = QStringLiteral("Phonebook не назначен");
const QString RasNoConnectionsText = QStringLiteral(
    "Не настроено ни одно из соединений, которыми можно воспользоваться. Нужно настроить вход в интернет");
const QString RasDialFailedText = QStringLiteral("Не могу дозвониться.");

namespace {

// Phone books list at most this many entries.
constexpr int kMaxPhonebookEntries = 50;

std::recursive_mutex &rasLock()
{
    static std::recursive_mutex m;
    return m;
}

// The entry RASConnect dialled; guarded by rasLock().
QString &dialledEntry()
{
    static QString name;
    return name;
}

kw::os::TDialUpBackEnd &backEnd() { return kw::os::DialUpBackEnd(); }

} // namespace

bool RASCONNECTED()
{
    std::lock_guard<std::recursive_mutex> g(rasLock());
    return backEnd().AnyConnection();
}

void RASRefreshPhonebook(QStringList *Phonebook)
{
    if (!Phonebook)
        throw kw::Exception(RasNoPhonebookText);
    std::lock_guard<std::recursive_mutex> g(rasLock());
    Phonebook->clear();
    const QStringList entries = backEnd().PhonebookEntries();
    for (int i = 0; i < entries.size() && i < kMaxPhonebookEntries; ++i)
        if (!entries[i].isEmpty())
            Phonebook->append(entries[i]);
}

qintptr RasGetConnection(const QString &ConStr)
{
    std::lock_guard<std::recursive_mutex> g(rasLock());
    return backEnd().ConnectionOf(ConStr);
}

bool HangUp(qintptr Connection)
{
    if (Connection == 0)
        return false;
    std::lock_guard<std::recursive_mutex> g(rasLock());
    return backEnd().HangUp(Connection);
}

bool ShellRasDial(const QString &EntryName, qintptr hwndOwner)
{
    std::lock_guard<std::recursive_mutex> g(rasLock());
    return backEnd().Dial(EntryName, hwndOwner);
}

void RASConnect(const QString &EntryName, qintptr hwndOwner)
{
    std::lock_guard<std::recursive_mutex> g(rasLock());
    if (RASCONNECTED())
        return;
    dialledEntry().clear();
    QStringList phonebook;
    RASRefreshPhonebook(&phonebook);
    if (phonebook.isEmpty())
        throw kw::Exception(RasNoConnectionsText);
    // An entry the phone book does not know is dialled as the system's default; it is
    // then not remembered, so it is never hung up by RASDisconnect either.
    QString entry;
    if (!EntryName.isEmpty())
        for (const QString &name : phonebook)
            if (name.compare(EntryName, Qt::CaseInsensitive) == 0) {
                entry = name;
                break;
            }
    dialledEntry() = entry;
    if (!ShellRasDial(entry, hwndOwner)) {
        dialledEntry().clear();
        throw EConnect(RasDialFailedText);
    }
}

void RASDisconnect()
{
    std::lock_guard<std::recursive_mutex> g(rasLock());
    if (dialledEntry().isEmpty())
        return;
    const qintptr connection = RasGetConnection(dialledEntry());
    if (connection != 0 && HangUp(connection))
        dialledEntry().clear();
}

QString RASDialledEntry()
{
    std::lock_guard<std::recursive_mutex> g(rasLock());
    return dialledEntry();
}
