#pragma once

// The program's command line as named parameters.
//
// Switches begin with "-" or "/". A switch NAME=VALUE is stored upper-cased as
// a whole (value included); a switch NAME followed by a separate argument
// takes that argument as its value, keeping its case and losing one pair of
// enclosing quotes. The aliases U/USERNAME, P/PASS and DB apply only to the
// separated form. Names are compared without regard to case. An argument
// that follows a pending name and looks like an absolute path ("/" with a
// further "/") is that name's value, not a "/" switch.
//
// File names (start-up scripts, their log) are looked up without regard to
// letter case when they are read, because the NAME=VALUE form upper-cases
// them and Linux file names are case-sensitive: an existing file whose name
// differs only in case is returned with its real spelling.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

class TAppParamStr
{
public:
    // Reads the program's own command line (the program path is skipped).
    TAppParamStr();
    // Reads the given arguments (without the program path).
    explicit TAppParamStr(const QStringList &arguments);

    // Reads the program's command line again, appending to the list.
    void Check();
    void Check(const QStringList &arguments);

    bool Find(const QString &ParamName) const;
    // Value of the first line with that name, trimmed; empty when absent.
    QString Values(const QString &Name) const;

    QString UserName() const { return Values(QStringLiteral("USER")); }
    QString Password() const { return Values(QStringLiteral("PASSWORD")); }
    // The file of PASSWORDFILE, with its real spelling (see FindFileIgnoringCase).
    QString PasswordFile() const;
    QString Database() const { return Values(QStringLiteral("DATABASE")); }
    QString Server() const { return Values(QStringLiteral("SERVER")); }
    QString Port() const { return Values(QStringLiteral("PORT")); }
    QString ClientLib() const { return Values(QStringLiteral("CLIENTLIB")); }
    QString MainScriptLog() const;
    bool Auto() const { return Find(QStringLiteral("AUTO")); }
    bool HasExit() const { return Find(QStringLiteral("EXIT")); }
    bool Terminate() const { return Find(QStringLiteral("TERMINATE")) || HasExit(); }
    bool NoSave() const { return Find(QStringLiteral("NOSAVE")); }
    bool NoSysTray() const { return Find(QStringLiteral("NOSYSTRAY")); }
    // Started by an automation client; register or unregister the automation server and end.
    bool Automation() const { return Find(QStringLiteral("AUTOMATION")); }
    bool RegServer() const { return Find(QStringLiteral("REGSERVER")); }
    bool UnregServer() const { return Find(QStringLiteral("UNREGSERVER")); }

    int Count() const { return int(FList.size()); }
    // Folder of the program file, with a trailing separator.
    QString AppPath() const;

    // The Index-th start-up script (SCRIPT or SCRIPT<n>) in command-line order.
    QString MainScript(int Index = 0) const;
    // "SCRIPT" + Num for Num != 0; for 0 SCRIPT, else SCRIPT0.
    QString MainScriptByNUMBER(int Num) const;
    // Every line as text; password values are blanked.
    QString GetAllParams() const;
    // Waits SLEEP seconds when the switch is given (a non-numeric value is 0).
    void CheckSleepParam() const;

    // The raw NAME=VALUE lines (passwords included) for the start-up sequence.
    const QStringList &Lines() const { return FList; }

    // Tests replace the blocking wait (milliseconds).
    static void SetSleepFunction(std::function<void(qint64 ms)> fn);

private:
    int IndexOfName(const QString &Name) const;
    void SetValue(const QString &Name, const QString &Value);
    QStringList FList;
    // The value of each line as it was typed (switch values are upper-cased in FList);
    // file lookups start from it so a missing file is reported as the user wrote it.
    QStringList FTyped;
};

// An existing file whose path matches Name without regard to letter case,
// with its real spelling; Name unchanged when there is none or it exists as is.
QString FindFileIgnoringCase(const QString &Name);

// The script face of TAppParamStr: declarations and the dispatcher of calls
// by upper-cased member name. The functions ParamStr/ParamCount are offered
// only when the script does not define them itself (the engine decides).
struct TCallMethodAppParamStr
{
    static const char *const ClassName;   // "TAppParamStr"
    static const char *const ParentName;  // "TObject"
    static const char *const Category;    // "Shell(Dovral)"
    // "function ParamStr(...)" and "function ParamCount ..." with their descriptions.
    static QList<QPair<QString, QString>> FunctionDeclarations();
    static QStringList Declarations();
    // ParamStr(i): i-th program argument (0 = the program); ParamCount: the count.
    static QVariant CallFunction(const QString &functionName, const QVariantList &params);
    // CREATE returns a new TAppParamStr (owned by the script) as a pointer;
    // the properties and methods act on instance. Unknown names give an invalid variant.
    static QVariant CallMethod(TAppParamStr *instance, const QString &methodName, const QVariantList &params);
};
