/*
 * Turns the command line into two parallel lists: FList holds NAME=value lines for lookup, FTyped
 * the same values in the user's own spelling. Check fills both without clearing them, so a second
 * call works on top of the earlier lines. Readers find a line by name and trim its value; those
 * that return script or password files also match the path against the disk. The script face at
 * the end dispatches calls by member name and registers its module during static initialisation.
 */
#include "app/AppParamStrUnit.h"
#include "app/AppScriptModules.h"

#include "core/SettingsFolderUnit.h"
#include "core/LogFileUnit.h"
#include "core/kwStringUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <chrono>
#include <thread>

namespace {

// Holder shared by SetSleepFunction and CheckSleepParam. As a function-local static it is
// constructed on first use, whatever the order of static initialisation.
std::function<void(qint64)> &sleepFunction()
{
    static std::function<void(qint64)> fn;
    return fn;
}

QString nameOf(const QString &line)
{
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? line : line.left(eq);
}

// Splits at the first "=" only, so SCRIPT=a.pas?X=1 has the value a.pas?X=1. A line without "="
// has an empty value.
QString valueOf(const QString &line)
{
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : line.mid(eq + 1);
}

// P and PASS are tested beside PASSWORD because Check expands aliases only for a switch without
// "=": -p=abc is stored as P=ABC.
bool isPasswordName(const QString &name)
{
    const QString n = name.trimmed().toUpper();
    return n == QLatin1String("PASSWORD") || n == QLatin1String("PASS") || n == QLatin1String("P");
}

// Accepts SCRIPT alone or followed by a number, as in SCRIPT12. The text after the six letters has
// to pass CheckIntegerStr, which is meant to keep names such as SCRIPTLOG out of the numbered
// scripts.
bool isScriptName(const QString &name)
{
    const QString n = name.toUpper();
    if (!n.startsWith(QLatin1String("SCRIPT")))
        return false;
    const QString rest = n.mid(6);
    return rest.isEmpty() || CheckIntegerStr(rest);
}

// A script entry may carry parameters after "?" (file.pas?X=1): only the file part is
// looked up without regard to case, starting from its spelling as typed.
QString findScriptEntry(const QString &entry, const QString &typed)
{
    // The typed spelling is used only while it is the same text apart from case; otherwise the
    // stored entry is looked up.
    const QString &source = typed.compare(entry, Qt::CaseInsensitive) == 0 ? typed : entry;
    const qsizetype q = entry.indexOf(QLatin1Char('?'));
    if (q < 0)
        return FindFileIgnoringCase(source);
    // The tail comes from the stored entry, not from the typed text. For -script=Run.pas?x=a the
    // lookup gets Run.pas, but the appended part is ?X=A, since the NAME=VALUE form was
    // upper-cased.
    return FindFileIgnoringCase(source.left(q)) + entry.mid(q);
}

QStringList programArguments()
{
    QStringList args = QCoreApplication::arguments();
    if (!args.isEmpty())
        args.removeFirst();
    return args;
}

}  // namespace

// Rebuilds the path one component at a time, listing the folder reached so far and taking the
// entry that matches. With /data/Run.pas on disk, /Data/RUN.PAS grows from / to /data to
// /data/Run.pas. A single component without a match gives up the whole lookup, so a half-corrected
// path is never returned.
QString FindFileIgnoringCase(const QString &Name)
{
    if (Name.isEmpty() || QFileInfo::exists(Name))
        return Name;
    const bool absolute = QDir::isAbsolutePath(Name);
    const QStringList parts = QDir::fromNativeSeparators(Name).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path = absolute ? QStringLiteral("/") : QString();
    for (const QString &part : parts) {
        const QDir dir(path.isEmpty() ? QStringLiteral(".") : path);
        QString found;
        // The folder listing leaves these two out, so they have to be accepted without a search.
        if (part == QLatin1String(".") || part == QLatin1String("..")) {
            found = part;
        } else {
            const QStringList entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            for (const QString &e : entries)
                if (e.compare(part, Qt::CaseInsensitive) == 0) {
                    found = e;
                    // On a case-sensitive disk several entries may match; an exact spelling wins
                    // and ends the search, otherwise the last match listed is kept.
                    if (e == part)
                        break;
                }
        }
        if (found.isEmpty())
            return Name;
        if (path.isEmpty())
            path = found;
        else if (path.endsWith(QLatin1Char('/')))
            path += found;
        else
            path += QLatin1Char('/') + found;
    }
    return path;
}

TAppParamStr::TAppParamStr() { Check(); }

TAppParamStr::TAppParamStr(const QStringList &arguments) { Check(arguments); }

void TAppParamStr::Check() { Check(programArguments()); }

// Walks the arguments with one piece of state: pending, the last switch given without "=". In "-db
// /srv/a.fdb" the second argument has a further slash and becomes the value of DATABASE. In "-db
// /nosave" it has none, so NOSAVE is a new switch and DATABASE stays without a value. A bare
// argument with no pending name is ignored.
void TAppParamStr::Check(const QStringList &arguments)
{
    QString pending;
    for (const QString &arg : arguments) {
        if (arg.isEmpty())
            continue;
        const QChar first = arg.front();
        // An absolute path after a pending name is its value, not a "/" switch.
        const bool pathValue = !pending.isEmpty() && first == QLatin1Char('/') && arg.indexOf(QLatin1Char('/'), 1) > 0;
        if (!pathValue && (first == QLatin1Char('-') || first == QLatin1Char('/'))) {
            QString rest = arg.mid(1);
            if (rest.isEmpty())
                continue;
            const QString typed = rest;
            rest = rest.toUpper();
            if (rest == QLatin1String("U") || rest == QLatin1String("USERNAME"))
                rest = QStringLiteral("USER");
            else if (rest == QLatin1String("P") || rest == QLatin1String("PASS"))
                rest = QStringLiteral("PASSWORD");
            else if (rest == QLatin1String("DB"))
                rest = QStringLiteral("DATABASE");
            // This form appends even when the name is already there, and lookups take the first
            // line: -server=a -server=b reads as A. The separated form overwrites instead:
            // -server=a -server b reads as b.
            if (rest.contains(QLatin1Char('='))) {
                FList.append(rest);
                FTyped.append(valueOf(typed).trimmed());
                pending.clear();
            } else {
                // The single space marks a switch without a value. An empty string would make
                // SetValue delete the line, and Find could not see flags such as -auto.
                SetValue(rest, QStringLiteral(" "));
                pending = rest;
            }
        } else if (!pending.isEmpty()) {
            // If nothing is left after unquoting, SetValue removes the name, including the
            // placeholder line stored for it.
            SetValue(pending, UnquoteStr(arg));
            pending.clear();
        }
    }
}

int TAppParamStr::IndexOfName(const QString &Name) const
{
    for (int i = 0; i < FList.size(); ++i)
        if (nameOf(FList[i]).compare(Name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// An empty Value deletes the first line of that name; otherwise that line is replaced in place or
// a new one is appended. Both lists must change together, because readers use an index found in
// FList to address FTyped.
void TAppParamStr::SetValue(const QString &Name, const QString &Value)
{
    const int i = IndexOfName(Name);
    if (Value.isEmpty()) {
        if (i >= 0) {
            FList.removeAt(i);
            FTyped.removeAt(i);
        }
        return;
    }
    if (i >= 0) {
        FList[i] = Name + QLatin1Char('=') + Value;
        FTyped[i] = Value.trimmed();
    } else {
        FList.append(Name + QLatin1Char('=') + Value);
        FTyped.append(Value.trimmed());
    }
}

bool TAppParamStr::Find(const QString &ParamName) const { return IndexOfName(ParamName) >= 0; }

// Trimming turns the one-space placeholder into an empty string, so a switch without a value and
// an absent one look alike here; Find tells them apart.
QString TAppParamStr::Values(const QString &Name) const
{
    const int i = IndexOfName(Name);
    return i < 0 ? QString() : valueOf(FList[i]).trimmed();
}

QString TAppParamStr::MainScriptLog() const
{
    const int i = IndexOfName(QStringLiteral("SCRIPTLOG"));
    return i < 0 ? QString() : findScriptEntry(valueOf(FList[i]).trimmed(), FTyped[i]);
}

QString TAppParamStr::PasswordFile() const
{
    const int i = IndexOfName(QStringLiteral("PASSWORDFILE"));
    // Reads FTyped because FList may hold the name in capitals. There is no "?" handling here: the
    // whole value is the file name.
    return i < 0 ? QString() : FindFileIgnoringCase(FTyped[i]);
}

QString TAppParamStr::AppPath() const { return ProgramFolder(); }

// Index counts script lines by position, not by their number. With -script2=b.pas -script1=a.pas,
// MainScript(0) yields b.pas, while MainScriptByNUMBER(1) yields a.pas. An index out of range
// gives an empty string.
QString TAppParamStr::MainScript(int Index) const
{
    int n = 0;
    for (int i = 0; i < FList.size(); ++i) {
        if (!isScriptName(nameOf(FList[i])))
            continue;
        if (n == Index)
            return findScriptEntry(valueOf(FList[i]).trimmed(), FTyped[i]);
        ++n;
    }
    return QString();
}

QString TAppParamStr::MainScriptByNUMBER(int Num) const
{
    int i = -1;
    if (Num != 0) {
        i = IndexOfName(QStringLiteral("SCRIPT") + QString::number(Num));
    } else {
        i = IndexOfName(QStringLiteral("SCRIPT"));
        // A bare -script holds only the placeholder space, so it counts as missing and SCRIPT0
        // gets its turn.
        if (i < 0 || valueOf(FList[i]).trimmed().isEmpty())
            i = IndexOfName(QStringLiteral("SCRIPT0"));
    }
    return i < 0 ? QString() : findScriptEntry(valueOf(FList[i]).trimmed(), FTyped[i]);
}

// A password line keeps its name and "=" but loses the value. PASSWORDFILE is not a password name,
// so its path is shown. Each line ends with a line feed, the last one too; an empty list gives an
// empty string.
QString TAppParamStr::GetAllParams() const
{
    QStringList out;
    for (const QString &line : FList)
        out << (isPasswordName(nameOf(line)) ? nameOf(line) + QLatin1Char('=') : line);
    QString text = out.join(QLatin1Char('\n'));
    if (!out.isEmpty())
        text += QLatin1Char('\n');
    return text;
}

// Blocks the calling thread unless a replacement is set. SLEEP=2 waits 2000 ms; zero, negative or
// non-numeric values return at once.
void TAppParamStr::CheckSleepParam() const
{
    if (!Find(QStringLiteral("SLEEP")))
        return;
    const qint64 seconds = StrToInt64Protected(Values(QStringLiteral("SLEEP")), 0);
    if (seconds <= 0)
        return;
    const qint64 ms = seconds * 1000;
    if (sleepFunction())
        sleepFunction()(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Applies to the whole program, not to one object. Passing an empty function brings the real wait
// back.
void TAppParamStr::SetSleepFunction(std::function<void(qint64)> fn) { sleepFunction() = std::move(fn); }

// ---------------------------------------------------------------------------
// Script face

const char *const TCallMethodAppParamStr::ClassName = "TAppParamStr";
const char *const TCallMethodAppParamStr::ParentName = "TObject";
const char *const TCallMethodAppParamStr::Category = "Shell(Dovral)";

// The module cuts the name out of each declaration, from the first space to the next space, "(" or
// ":". Keep exactly one space after the keyword.
QList<QPair<QString, QString>> TCallMethodAppParamStr::FunctionDeclarations()
{
    return {
        {QStringLiteral("function ParamStr(Index: Integer): string"),
         QStringLiteral("Возвращает параметр командной строки под номером Index")},
        {QStringLiteral("function ParamCount :integer"),
         QStringLiteral("Возвращает количество параметров командной строки приложения")},
    };
}

// The first word decides how the module registers a line: constructor, property, or method for the
// rest. A new member also needs a branch in CallMethod, or it will yield an invalid variant.
QStringList TCallMethodAppParamStr::Declarations()
{
    return {
        QStringLiteral("constructor Create"),
        QStringLiteral("property UserName :String"),
        QStringLiteral("property Password :String"),
        QStringLiteral("property Database :String"),
        QStringLiteral("property Server :String"),
        QStringLiteral("property ClientLib :String"),
        QStringLiteral("property Port :String"),
        QStringLiteral("property MainScriptLog :String"),
        QStringLiteral("property Terminate :boolean"),
        QStringLiteral("property NoSave :boolean"),
        QStringLiteral("property Count :integer"),
        QStringLiteral("property AppPath :String"),
        QStringLiteral("function Values(Index :String) :String"),
        QStringLiteral("function MainScript(Index :integer=0) :String"),
        QStringLiteral("function MainScriptByNumber(Num :integer) :String"),
        QStringLiteral("function Find(ParamName :String) :Boolean"),
        QStringLiteral("function GetAllParams :string"),
        QStringLiteral("procedure Check"),
    };
}

// Reads the process arguments directly, not a TAppParamStr. With two arguments the list has three
// items: ParamCount is 2, ParamStr(2) is the last one and ParamStr(3) is empty.
QVariant TCallMethodAppParamStr::CallFunction(const QString &functionName, const QVariantList &params)
{
    const QString name = functionName.toUpper();
    const QStringList args = QCoreApplication::arguments();
    if (name == QLatin1String("PARAMCOUNT"))
        return int(qMax<qsizetype>(0, args.size() - 1));
    if (name == QLatin1String("PARAMSTR")) {
        const int i = params.isEmpty() ? 0 : params[0].toInt();
        if (i == 0)
            return ProgramFileName();
        return i > 0 && i < args.size() ? args[i] : QString();
    }
    return {};
}

// CREATE is handled before the null check because it needs no instance. Properties and methods
// share one chain of names, and a missing parameter arrives as an invalid variant, which
// MainScript treats as index 0.
QVariant TCallMethodAppParamStr::CallMethod(TAppParamStr *instance, const QString &methodName,
                                            const QVariantList &params)
{
    const QString name = methodName.toUpper();
    auto arg = [&params](int i) { return i < params.size() ? params[i] : QVariant(); };
    if (name == QLatin1String("CREATE"))
        return QVariant::fromValue(static_cast<void *>(new TAppParamStr));
    if (!instance)
        return {};
    if (name == QLatin1String("USERNAME")) return instance->UserName();
    if (name == QLatin1String("PASSWORD")) return instance->Password();
    if (name == QLatin1String("DATABASE")) return instance->Database();
    if (name == QLatin1String("SERVER")) return instance->Server();
    if (name == QLatin1String("CLIENTLIB")) return instance->ClientLib();
    if (name == QLatin1String("PORT")) return instance->Port();
    if (name == QLatin1String("MAINSCRIPTLOG")) return instance->MainScriptLog();
    if (name == QLatin1String("TERMINATE")) return instance->Terminate();
    if (name == QLatin1String("NOSAVE")) return instance->NoSave();
    if (name == QLatin1String("COUNT")) return instance->Count();
    if (name == QLatin1String("APPPATH")) return instance->AppPath();
    if (name == QLatin1String("VALUES")) return instance->Values(arg(0).toString());
    if (name == QLatin1String("MAINSCRIPT")) return instance->MainScript(arg(0).isValid() ? arg(0).toInt() : 0);
    if (name == QLatin1String("MAINSCRIPTBYNUMBER")) return instance->MainScriptByNUMBER(arg(0).toInt());
    if (name == QLatin1String("FIND")) return instance->Find(arg(0).toString());
    if (name == QLatin1String("GETALLPARAMS")) return instance->GetAllParams();
    if (name == QLatin1String("CHECK")) {
        instance->Check();
        return {};
    }
    return {};
}

namespace {

// The constant exists only so that its initialiser runs at program start. It hands over the
// address of the factory; no module is built here.
const bool appParamModuleAdded = [] {
    AddScriptModuleRegistration("TCallMethodAppParamStr", nullptr);
    fsAddRTTIModule(&CreateAppParamStrScriptModule);
    return true;
}();

}  // namespace
