#include "net/kwRAS.h"

#include "core/LogFileUnit.h"
#include "platform/os/NetworkState.h"
#include "platform/script/SystemLibrary.h"
#include "platform/script/fsScript.h"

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

// --- Script functions --------------------------------------------------------------

namespace {

const char *const kCategory = "RAS(Dovral)";

struct RasDeclaration
{
    const char *declaration;
    const char *description;
};

const RasDeclaration kDeclarations[] = {
    {"Function RASCONNECTED: Boolean", "Есть ли активное подключение к сети"},
    {"Procedure RASRefreshPhonebook(Phonebook: tstrings)", "Заполняет список именами соединений телефонной книги"},
    {"Function RasGetConnection(ConStr: String): integer", "Активное подключение соединения с этим именем; 0, если его нет"},
    {"Function HangUp(Connection: integer): Boolean", "Разрывает подключение"},
    {"Function ShellRasDial(Const EntryName: String; hwndOwner:integer): Boolean",
     "Устанавливает соединение через системный диалог"},
    {"Procedure RASConnect(Const EntryName: String; hwndOwner:integer)",
     "Устанавливает соединение, если компьютер не подключен к сети"},
    {"Procedure RASDisconnect", "Разрывает соединение, установленное RASConnect"},
};

kw::Variant callRas(kw::VariantObject *, TfsClassVariable *, const QString &Name, TfsMethodHelper &Caller)
{
    if (Name == QLatin1String("RASCONNECTED"))
        return kw::Variant(RASCONNECTED());
    if (Name == QLatin1String("RASREFRESHPHONEBOOK")) {
        auto *list = Caller.asObject<kw::script::ScriptStringList>(0);
        if (!list)
            throw kw::Exception(RasNoPhonebookText);
        QStringList names;
        RASRefreshPhonebook(&names);
        list->items.clear();
        list->objects.clear();
        for (const QString &n : names)
            list->add(n);
        return kw::Variant();
    }
    if (Name == QLatin1String("RASGETCONNECTION"))
        return kw::Variant(qint64(RasGetConnection(Caller.asString(0))));
    if (Name == QLatin1String("HANGUP"))
        return kw::Variant(HangUp(qintptr(Caller.asInt(0))));
    if (Name == QLatin1String("SHELLRASDIAL"))
        return kw::Variant(ShellRasDial(Caller.asString(0), qintptr(Caller.asInt(1))));
    if (Name == QLatin1String("RASCONNECT")) {
        RASConnect(Caller.asString(0), qintptr(Caller.asInt(1)));
        return kw::Variant();
    }
    if (Name == QLatin1String("RASDISCONNECT")) {
        RASDisconnect();
        return kw::Variant();
    }
    return kw::Variant();
}

class RasScriptModule : public TfsRTTIModule
{
public:
    explicit RasScriptModule(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        for (const RasDeclaration &d : kDeclarations)
            AScript->AddMethod(QString::fromLatin1(d.declaration), TfsCallMethodNewEvent(&callRas),
                               QString::fromLatin1(kCategory), QString::fromUtf8(d.description));
    }
};

std::unique_ptr<TfsRTTIModule> createRasModule(TfsScript *AScript)
{
    return std::make_unique<RasScriptModule>(AScript);
}

} // namespace

void InstallNetwork()
{
    static const bool installed = [] {
        AddScriptModuleRegistration("TkwRASFunctions", nullptr);
        fsAddRTTIModule(&createRasModule);
        return true;
    }();
    Q_UNUSED(installed);
}
