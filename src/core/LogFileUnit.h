#pragma once

// Time-stamped text logs, kept by default in the folder "logs" of the
// settings folder. A log whose file has grown past a limit is moved aside to
// the first free numbered name when it is opened, and a new file starts with
// the next line. An entry can be built in steps (CreateStr, AddToStr) before
// CloseStr writes it as one line. A log is not written through another user's
// link (kw::os::openForWriting).

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <mutex>

class TLogFile
{
public:
    explicit TLogFile(const QString &FileName, bool CreateNew = false, qint64 MaxFileSize = 0);
    TLogFile(const TLogFile &) = delete;
    TLogFile &operator=(const TLogFile &) = delete;

    const QString &Filename() const { return FFilename; }

    // The log takes no lock itself; callers sharing one log between threads
    // bracket their calls with these.
    void Lock() { FCS.lock(); }
    void UnLock() { FCS.unlock(); }

    // Starts a new entry: time stamp, two blanks, Mess.
    QString CreateStr(const QString &Mess);
    // Appends a blank and Mess to the entry.
    QString AddToStr(const QString &Mess);
    // Appends a blank and Mess and writes the entry as one line (CR LF). A
    // file that cannot be opened loses the line without an error (NotWritten
    // tells why); an error while writing raises kw::EOsError.
    QString CloseStr(const QString &Mess);
    // Why the last CloseStr (AddStr) could not open the file ("" when it wrote):
    // for the program's own logs, whose callers say it.
    const QString &NotWritten() const { return FNotWritten; }
    // CreateStr(Mess) then CloseStr("").
    QString AddStr(const QString &Mess);
    // Writes one entry per message (time stamp, two blanks, the message), all in one
    // write. Unlike CloseStr it loses nothing silently: a log that cannot be opened or
    // written raises kw::EOsError naming the file.
    void WriteLines(const QStringList &Messages);

    // The folder "logs" of the settings folder, with "/".
    static QString GetLogFilesDir();

    // The time stamp of an entry: "yyyy/mm/dd hh:nn:ss.zzz" with the program's
    // date and time separators.
    static QString TimeStamp();

private:
    QString FFilename;
    QString FStr;
    QString FNotWritten;
    std::recursive_mutex FCS;
};

// The script face of TLogFile: the declarations offered to scripts and the
// dispatcher of calls by upper-cased member name.
struct TCallMethodLogFile
{
    static const char *const ClassName;
    static const char *const ParentName;
    static const char *const Category;
    static const char *const Description;
    // Constructor, methods and the free function, as declared to scripts.
    static QStringList Declarations();
    // CREATE returns a new TLogFile (owned by the script) as a pointer in the
    // variant; CREATESTR, ADDTOSTR, ADDSTR, CLOSESTR act on `instance`;
    // GETLOGFILESDIR needs none. Unknown names give an invalid variant.
    static QVariant CallMethod(TLogFile *instance, const QString &methodName, const QVariantList &params);
};

// Registration of script modules: the script engine installs the hook when
// it starts; until then modules are only collected.
using TScriptModuleRegistration = void (*)();
void AddScriptModuleRegistration(const char *name, TScriptModuleRegistration registration);
// Names of the collected modules, in the order they were added.
QStringList ScriptModuleRegistrationNames();
// Runs every collected registration (called by the script engine).
void RunScriptModuleRegistrations();
