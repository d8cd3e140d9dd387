// The script module of bar codes, date and time arithmetic and the shell:
// running programs and command lines, the environment, processes, modules and
// libraries, system error texts, key strokes and management queries.
#include "scripting/FsFuncUnit.h"

#include "app/FrameCommandsUnit.h"
#include "core/kwCommandRunner.h"
#include "core/kwShellUnit.h"
#include "core/kwStringUtils.h"
#include "platform/os/SystemInfo.h"
#include "platform/rtl/DateTime.h"
#include "platform/script/SystemLibrary.h"

#include <QDateTime>
#include <QHash>
#include <QTimeZone>

#include <cmath>
#include <curl/curl.h>

// Publishes a table of Pascal declarations to the script engine and answers the calls that come
// back. Creating the module registers the types and enumerations the declarations mention, then
// each declaration with one shared callback, callSystem. That callback finds a handler by the
// upper-case routine name; the handler reads its arguments by position, calls a date helper here
// or a function of the kw libraries, and wraps the result in a Variant. Declarations and handlers
// are joined only by name and argument order, so both must change together. Handlers that fail in
// the shell group mostly return false, and some leave an error code for GetLastError.
std::function<QString(const QString &)> ScriptEAN13TextFunction();

namespace {

using kw::TDateTime;
using kw::Variant;
using kw::fsfunc::FsDeclaration;
using kw::script::ScriptStringList;
using kw::script::vInt;

// Each row holds the Pascal declaration, the category and the description. The declared name in
// upper case must equal a key in handlers(), and the parameter order must match the indexes that
// handler reads: CorrectBarCode takes its text from argument 0 and its four flags from 1 to 4. Row
// order matters too, because the constructor adds TExecState on reaching FileExecute, and
// FileExecuteWait further down needs that type.
const FsDeclaration kSystemDeclarations[] = {
    {R"kw(function GZCodeEAN13_A(Const S : String): String)kw", R"kw(Barcodes(Dovral))kw", R"kw(Returns Code String for barcode Code EAN13)kw"},
    {R"kw(function CorrectBarCode(const BarCode: string; Trim13: boolean; Add13 :boolean; OnlyDigits: Boolean;TrimNullsBefore :boolean): string)kw", R"kw(Barcodes(Dovral))kw", R"kw(Correct barcode)kw"},
    {R"kw(function BarcodeAdd13(const Barcode :string):string)kw", R"kw(Barcodes(Dovral))kw", R"kw(Get barcode with 13-th)kw"},
    {R"kw(function HourOf(const AValue: TDateTime): Word)kw", R"kw(DateTime(Dovral))kw", R"kw(Часов)kw"},
    {R"kw(function GetTickCount :int64)kw", R"kw(DateTime(Dovral))kw", R"kw(Кол-во тиков)kw"},
    {R"kw(function MinuteOf(const AValue: TDateTime): Word)kw", R"kw(DateTime(Dovral))kw", R"kw(Минут)kw"},
    {R"kw(function SecondOf(const AValue: TDateTime): Word)kw", R"kw(DateTime(Dovral))kw", R"kw(Секунд)kw"},
    {R"kw(function MillisecondOf(const AValue: TDateTime): Word)kw", R"kw(DateTime(Dovral))kw", R"kw(Миллисекунд)kw"},
    {R"kw(function IncTime(ATime: TDateTime; Hours, Minutes, Seconds,MSecs: Integer): TDateTime)kw", R"kw(DateTime(Dovral))kw", R"kw(Изменить время)kw"},
    {R"kw(function IncDate(ADate: TDateTime; Days, Months, Years: Integer): TDateTime)kw", R"kw(DateTime(Dovral))kw", R"kw(Изменить дату)kw"},
    {R"kw(function YearsBetween(const ANow, AThen: TDateTime): Integer)kw", R"kw(DateTime(Dovral))kw", R"kw(Сколько лет между двумя датами)kw"},
    {R"kw(function MonthsBetween(const ANow, AThen: TDateTime): Integer)kw", R"kw(DateTime(Dovral))kw", R"kw(Сколько месяцев между двумя датами)kw"},
    {R"kw(function MonthsBetween1(const Date1, Date2: TDateTime): Double)kw", R"kw(DateTime(Dovral))kw", R"kw(Сколько месяцев между двумя датами (реализация Jedi))kw"},
    {R"kw(function WeeksBetween(const ANow, AThen: TDateTime): Integer;)kw", R"kw(DateTime(Dovral))kw", R"kw(Сколько лет между двумя датами)kw"},
    {R"kw(function DaysBetween(const ANow, AThen: TDateTime): Integer;)kw", R"kw(DateTime(Dovral))kw", R"kw(Сколько лет между двумя датами)kw"},
    {R"kw(function HoursBetween(const ANow, AThen: TDateTime): Integer;)kw", R"kw(DateTime(Dovral))kw", R"kw(Сколько лет между двумя датами)kw"},
    {R"kw(function MinutesBetween(const ANow, AThen: TDateTime): Integer;)kw", R"kw(DateTime(Dovral))kw", R"kw(Сколько лет между двумя датами)kw"},
    {R"kw(function SecondsBetween(const ANow, AThen: TDateTime): Integer;)kw", R"kw(DateTime(Dovral))kw", R"kw(Сколько лет между двумя датами)kw"},
    {R"kw(function MillisecondsBetween(const ANow, AThen: TDateTime): double;)kw", R"kw(DateTime(Dovral))kw", R"kw(Сколько лет между двумя датами)kw"},
    {R"kw(function FirstUpperCase(const value :String) :string)kw", R"kw(DateTime(Dovral))kw", R"kw(Перевести первую букву в большой регистр)kw"},
    {R"kw(function ReverseCase(const Value: string): string)kw", R"kw(DateTime(Dovral))kw", R"kw(Перевернуть регистр в строке)kw"},
    {R"kw(function DayOfTheWeek(const AValue: TDateTime): Word)kw", R"kw(DateTime(Dovral))kw", R"kw(День недели, где 1-Понедельник,...7-Воскресенье)kw"},
    {R"kw(function LocalDateTimeToUTC(Value :TDatetime) :TDatetime)kw", R"kw(DateTime(Dovral))kw", R"kw(Перевести локальное время во всемирное)kw"},
    {R"kw(function UTCToLocalDateTime(Value :TDatetime) :TDatetime)kw", R"kw(DateTime(Dovral))kw", R"kw(Перевести всемирное время в локальное)kw"},
    {R"kw(function LocalDateTimeOffset :tdatetime)kw", R"kw(DateTime(Dovral))kw", R"kw(Вернуть локальное смещение времени)kw"},
    {R"kw(function DateTimeToUTCString(Value :TDAteTime; UseOffset :boolean = true) :string)kw", R"kw(DateTime(Dovral))kw", R"kw(Вывести дату и время по ГОСТ Р 7.0.64—2018.)kw"},
    {R"kw(function GMTToLocalDateTime(S: string): TDateTime)kw", R"kw(DateTime(Dovral))kw", R"kw(Перевести строке даты GMT в локальную дату и время)kw"},
    {R"kw(function DoCommandLine(const CommandLine :string; const CommandType :integer = 0; const FreeOnTerminate :boolean = true):string)kw", R"kw(Shell(Dovral))kw", R"kw(Выполнить командную строку: батник, любую командную строку, открытие файла внешним редактором (Commandtype =1); Скрипт ActiveScript (2); скрипт (3); процедуру в скрипте или просто процедуру, используя знак-указатель на процедуру '?'; печатную форму (4); тип 0 или -1 - определение автоматически.)kw"},
    {R"kw(function GetLocalComputerName: string)kw", R"kw(Shell(Dovral))kw", R"kw(Вернуть локальное имя компьютера)kw"},
    {R"kw(function GetLocalUserName: string)kw", R"kw(Shell(Dovral))kw", R"kw(Вернуть локальное имя пользователя)kw"},
    {R"kw(function GetEnvironmentVariable(const Name: string): string)kw", R"kw(Shell(Dovral))kw", R"kw(Вернуть значение переменной среды)kw"},
    {R"kw(function RunningProcessesList(const List: TStrings; FullPath: Boolean = True): Boolean)kw", R"kw(Shell(Dovral))kw", R"kw(Вернуть список активных процессов)kw"},
    {R"kw(function LoadedModulesList(const List: TStrings; ProcessID: DWORD; HandlesOnly: Boolean = False): Boolean)kw", R"kw(Shell(Dovral))kw", R"kw(Вернуть список активных модулей)kw"},
    {R"kw(function GetTasksList(const List: TStrings): Boolean)kw", R"kw(Shell(Dovral))kw", R"kw(Вернуть список активных модулей)kw"},
    {R"kw(function LoadLibrary(ModuleName: PChar): longword)kw", R"kw(Shell(Dovral))kw", R"kw(Загрузить DLL-библиотеку)kw"},
    {R"kw(function FreeLibrary(Module: LongWord): LongBool)kw", R"kw(Shell(Dovral))kw", R"kw(Выгрузить DLL-библиотеку)kw"},
    {R"kw(function GetProcAddress(Module: LongWord; Proc: PChar): Pointer)kw", R"kw(Shell(Dovral))kw", R"kw(Получить адрес процедуры в DLL-модуле)kw"},
    {R"kw(function FileExecute(const CommandLine :string; InitialState :TExecState): cardinal)kw", R"kw(Shell(Dovral))kw", R"kw(Запустить процесс)kw"},
    {R"kw(function ShellExecEx(const FileName: string; const Parameters: string = ''; const Verb: string = '';  CmdShow: Integer = 1 {SW_SHOWNORMAL}): Boolean)kw", R"kw(Shell(Dovral))kw", R"kw(Запустить процесс (JclShell-версия))kw"},
    {R"kw(function FileExecuteWait(const CommandLine :string; InitialState :TExecState): cardinal)kw", R"kw(Shell(Dovral))kw", R"kw(Запустить процесс и дождаться окончания его выполнения)kw"},
    {R"kw(function ShellExecAndWait(const FileName: string; const Parameters: string = ''; const Verb: string = ''; CmdShow: Integer = 1 {SW_SHOWNORMAL}; const Directory: string = ''): Boolean)kw", R"kw(Shell(Dovral))kw", R"kw(Запустить процесс и дождаться окончания его выполнения (JclShell-версия))kw"},
    {R"kw(function SysErrorMessage(ErrCode :cardinal) :string)kw", R"kw(Shell(Dovral))kw", R"kw(Вернёт тест ошибки с кодом ErrCode (системная SysUtils.SysErrorMessage))kw"},
    {R"kw(function GetSysErrorMessage(ErrCode :cardinal) :string)kw", R"kw(Shell(Dovral))kw", R"kw(Вернёт тест ошибки с кодом ErrCode (расширенная версия системной SysUtils.SysErrorMessage))kw"},
    {R"kw(function GetLastError :cardinal)kw", R"kw(Shell(Dovral))kw", R"kw(Вернёт системный код ошибки. Текст смотреть с помощью SysErrorMessage или GetSysErrorMessage.)kw"},
    {R"kw(function SendKeys(SendKeysString : string; Wait : Boolean) : Boolean)kw", R"kw(Shell(Dovral))kw", R"kw(Эмуляция набора нескольких клавиш. Поддерживаются виртуальные клавиши)kw"},
    {R"kw(procedure SendKey(Vk :smallint; ScanCode :smallint; KeyState: TKeyState))kw", R"kw(Shell(Dovral))kw", R"kw(Эмуляция нажатия клавиши)kw"},
    {R"kw(function AppActivate(WindowName : string) : boolean)kw", R"kw(Shell(Dovral))kw", R"kw(Активировать окно с указанным именем)kw"},
    {R"kw(function MagWmiGetOneQ (const Arg, Prop: string ; var ResStr: string): integer)kw", R"kw(Shell(Dovral))kw", R"kw(Вернуть данные из WMI согласно запросу Arg в переменную ResStr. Возвращает значение >0 при успешном запросе, -1 при ошибке.)kw"},
};

using Handler = std::function<Variant(TfsMethodHelper &)>;

// The script's moment is a floating count of days whose fraction is the time of day, so 1.5 is
// noon of day 1.
TDateTime dateArg(TfsMethodHelper &h, int i)
{
    return TDateTime(h.asFloat(i));
}

// Wraps the number as a TDateTime first, so that the result is built from a date and not from a
// bare double.
Variant dateValue(double d)
{
    return Variant(TDateTime(d));
}

// The distance of two moments in whole milliseconds, regardless of their order.
qint64 msecsApart(TfsMethodHelper &h)
{
    // Both moments are turned into integers before subtracting, so the divisions made by the
    // callers work on whole milliseconds and not on rounded fractions of a day.
    const qint64 a = dateArg(h, 0).toMSecs();
    const qint64 b = dateArg(h, 1).toMSecs();
    return a > b ? a - b : b - a;
}

// Narrows to the 16 bits of a Pascal Word. The values passed here are clock parts, at most 999,
// and weekday numbers from 1 to 7, so nothing is cut off.
Variant word(int v)
{
    return Variant(quint16(v));
}

// The month must already lie in 1 to 12: QDate treats anything else as invalid and reports 0 days.
// Both callers bring the month into range first.
int daysInMonth(int year, int month)
{
    return QDate(year, month, 1).daysInMonth();
}

// Whole days are split off the hours and the rest is added as a fraction of a day. With 50 hours,
// 50 / 24 gives 2 days and the remaining 2 hours give 7,200,000 ms, or 0.0833 of a day.
TDateTime incTime(TDateTime t, qint64 hours, qint64 minutes, qint64 seconds, qint64 msecs)
{
    double r = t.value() + double(hours / 24)
        + double((hours % 24) * 3'600'000 + minutes * 60'000 + seconds * 1'000 + msecs) / double(TDateTime::MSecsPerDay);
    // Lets a bare time step back over midnight: 00:00 less one hour is -0.0417, which becomes
    // 0.9583, that is 23:00. The day is added once only.
    if (r < 0)
        r += 1;
    return TDateTime(r);
}

// Applies years and months first, then shortens the day to fit the month reached, and adds the
// days last. The order shows in the result: 31 January 2023 plus one month and one day becomes 28
// February and then 1 March.
TDateTime incDate(TDateTime d, qint64 days, qint64 months, qint64 years)
{
    int y = 0, m = 0, day = 0;
    d.decodeDate(y, m, day);
    // Division and remainder both round toward zero, so they carry the same sign as the months.
    // For -14 months from March the year drops by 1 and the month by 2, giving January of the year
    // before.
    qint64 ny = y + years + months / 12;
    qint64 nm = m + months % 12;
    // The remainder lies between -11 and 11, so the month is at most one year out of range and a
    // single correction is enough. January less one month gives 0, which becomes 12 of the
    // previous year.
    if (nm < 1) {
        nm += 12;
        --ny;
    } else if (nm > 12) {
        nm -= 12;
        ++ny;
    }
    // The year is tested while still 64 bits wide, ahead of the casts to int and the month length
    // lookup below, which need a valid year.
    if (ny < 1 || ny > 9999)
        kw::script::raiseError(QStringLiteral("Invalid argument to date encode"), QStringLiteral("EConvertError"));
    // Without this clamp a day such as 31 would be passed on for a month of 30 or fewer days.
    day = std::min(day, daysInMonth(int(ny), int(nm)));
    const TDateTime date = TDateTime::encodeDate(int(ny), int(nm), day);
    // Days are added to the encoded date as a plain number, so they run over month and year ends
    // by themselves. The time of day is taken from the original argument and stays unchanged.
    return TDateTime::compose(TDateTime(date.value() + double(days)), d.timePart());
}

// Calendar distance in months; the days left over count in quarters.
double monthsBetweenCalendar(TDateTime a, TDateTime b)
{
    // Puts the earlier moment first, so the result does not depend on argument order and the
    // borrowing below only has to deal with a later second date.
    if (a.value() > b.value())
        std::swap(a, b);
    int y1 = 0, m1 = 0, d1 = 0, y2 = 0, m2 = 0, d2 = 0;
    a.decodeDate(y1, m1, d1);
    b.decodeDate(y2, m2, d2);
    int years = y2 - y1, months = m2 - m1, days = d2 - d1;
    // Borrows the length of the month before the later date. From 15 January to 10 March 2023 the
    // raw difference is 2 months and -5 days; February lends 28, leaving 1 month and 23 days.
    if (days < 0) {
        --months;
        // For a date in January the month before is December of the previous year, so the year has
        // to step back as well.
        const int pm = m2 == 1 ? 12 : m2 - 1;
        const int py = m2 == 1 ? y2 - 1 : y2;
        days += daysInMonth(py, pm);
    }
    // Borrows a year when the later date has the smaller month number: November 2022 to February
    // 2023 starts as 1 year and -9 months and ends as 0 years and 3 months.
    if (months < 0) {
        --years;
        months += 12;
    }
    double r = years * 12.0 + months;
    // The tests run from the largest threshold down, so the first match wins. Fewer than 2 days
    // add nothing, 2 to 6 a quarter, 7 to 14 a half, 15 to 20 three quarters, and 21 or more a
    // full month. The 23 days left between 15 January and 10 March therefore give 2.0 in total.
    if (days >= 21)
        r += 1;
    else if (days >= 15)
        r += 0.75;
    else if (days >= 7)
        r += 0.5;
    else if (days >= 2)
        r += 0.25;
    return r;
}

// Attaches the system time zone to the date and time, so that the offset can be looked up for that
// very moment, with daylight saving as it applied then.
QDateTime localMoment(TDateTime t)
{
    return QDateTime(t.toQDate(), t.toQTime(), QTimeZone::systemTimeZone());
}

double localToUtc(TDateTime t)
{
    // The offset comes in seconds east of UTC and is turned into days for the subtraction. At
    // UTC+3 it is 10,800 seconds, so 0.125 of a day is taken off.
    const int offset = QTimeZone::systemTimeZone().offsetFromUtc(localMoment(t));
    return t.value() - double(offset) / 86400.0;
}

double utcToLocal(TDateTime t)
{
    // The same date and time digits are read as UTC and Qt does the conversion, so the offset used
    // is the one in force at that UTC moment.
    const QDateTime utc(t.toQDate(), t.toQTime(), QTimeZone::utc());
    return TDateTime::fromQDateTime(utc.toTimeZone(QTimeZone::systemTimeZone())).value();
}

// Returns 0 for a blank text and for one that libcurl cannot parse, so callers must treat a zero
// date as no result. A date text without a zone is read by curl_getdate as GMT.
double gmtToLocal(const QString &text)
{
    const QByteArray s = text.trimmed().toLatin1();
    if (s.isEmpty())
        return 0;
    const time_t t = curl_getdate(s.constData(), nullptr);
    if (t == time_t(-1))
        return 0;
    return TDateTime::fromQDateTime(QDateTime::fromSecsSinceEpoch(qint64(t), QTimeZone::systemTimeZone())).value();
}

// The handlers test the pointer for null and report false to the script. They only fill the list
// and never delete it.
ScriptStringList *listArg(TfsMethodHelper &h, int i)
{
    return h.asObject<ScriptStringList>(i);
}

// Replaces the whole content of the list, pairing line i with object i; lines beyond the objects
// get an empty Variant. Handlers call it only after their query has succeeded, so a failed query
// leaves the script's list as it was.
void fillList(ScriptStringList *list, const QStringList &lines, const QList<Variant> &objects = {})
{
    list->items.clear();
    list->objects.clear();
    for (qsizetype i = 0; i < lines.size(); ++i)
        list->add(lines[i], i < objects.size() ? objects[i] : Variant());
}

// The shell's verbs that mean "open it"; others are refused.
bool knownVerb(const QString &verb)
{
    // Case and surrounding spaces are ignored, so " Open " passes and "print" does not. The verb
    // goes no further than this test: an empty verb, "open" and "edit" all lead to the same run.
    const QString v = verb.trimmed().toLower();
    return v.isEmpty() || v == QLatin1String("open") || v == QLatin1String("edit");
}

// Maps upper-case routine names to their handlers. Lookup is exact, so a key written in mixed case
// would never be matched by an upper-case name.
const QHash<QString, Handler> &handlers()
{
    // A function-local static is built once, on the first call, and C++ guarantees that this
    // initialization is done by one thread. The table is const afterwards.
    static const QHash<QString, Handler> table = [] {
        QHash<QString, Handler> t;
        // bar codes
        t.insert("GZCODEEAN13_A", [](TfsMethodHelper &h) {
            // Fetched on each call and not stored in the table, because it may be empty. In that
            // case the script gets an error naming the routine instead of a call through an empty
            // std::function.
            const auto fn = ScriptEAN13TextFunction();
            if (!fn)
                kw::script::raiseError(NotAvailableText(QStringLiteral("GZCodeEAN13_A"), QStringLiteral("Отчеты")));
            return Variant(fn(h.asString(0)));
        });
        t.insert("CORRECTBARCODE", [](TfsMethodHelper &h) {
            return Variant(CorrectBarCode(h.asString(0), h.asBool(1), h.asBool(2), h.asBool(3), h.asBool(4)));
        });
        t.insert("BARCODEADD13", [](TfsMethodHelper &h) { return Variant(BarcodeAdd13(h.asString(0))); });
        // dates and times
        auto timePart = [](TfsMethodHelper &h, int which) {
            int hh = 0, mm = 0, ss = 0, ms = 0;
            dateArg(h, 0).decodeTime(hh, mm, ss, ms);
            const int parts[] = {hh, mm, ss, ms};
            return word(parts[which]);
        };
        t.insert("HOUROF", [timePart](TfsMethodHelper &h) { return timePart(h, 0); });
        t.insert("MINUTEOF", [timePart](TfsMethodHelper &h) { return timePart(h, 1); });
        t.insert("SECONDOF", [timePart](TfsMethodHelper &h) { return timePart(h, 2); });
        t.insert("MILLISECONDOF", [timePart](TfsMethodHelper &h) { return timePart(h, 3); });
        t.insert("GETTICKCOUNT", [](TfsMethodHelper &) { return vInt(qint64(kw::script::tickCount())); });
        t.insert("INCTIME", [](TfsMethodHelper &h) {
            return dateValue(incTime(dateArg(h, 0), h.asInt(1), h.asInt(2), h.asInt(3), h.asInt(4)).value());
        });
        t.insert("INCDATE", [](TfsMethodHelper &h) {
            return dateValue(incDate(dateArg(h, 0), h.asInt(1), h.asInt(2), h.asInt(3)).value());
        });
        // Makes a handler that counts whole units between two moments, dropping the remainder. The
        // unit is captured by value because the returned handler outlives this call.
        auto between32 = [](qint64 unit) {
            return [unit](TfsMethodHelper &h) { return Variant(qint32(msecsApart(h) / unit)); };
        };
        // Keeps 64 bits for the small units: the minutes between years 1 and 9999 already exceed 5
        // billion, more than 32 bits can hold.
        auto between64 = [](qint64 unit) {
            return [unit](TfsMethodHelper &h) { return Variant(qint64(msecsApart(h) / unit)); };
        };
        // Years and months use average lengths, 365.25 days and a twelfth of that, 30.4375 days.
        // From 1 January 2023 to 1 January 2024 there are 365 days, so the result is 0 full years.
        // MonthsBetween1 goes by the calendar instead.
        t.insert("YEARSBETWEEN", between32(31'557'600'000LL));
        t.insert("MONTHSBETWEEN", between32(2'629'800'000LL));
        t.insert("WEEKSBETWEEN", between32(604'800'000LL));
        t.insert("DAYSBETWEEN", between32(86'400'000LL));
        t.insert("HOURSBETWEEN", between64(3'600'000LL));
        t.insert("MINUTESBETWEEN", between64(60'000LL));
        t.insert("SECONDSBETWEEN", between64(1'000LL));
        t.insert("MILLISECONDSBETWEEN", between64(1));
        t.insert("MONTHSBETWEEN1", [](TfsMethodHelper &h) {
            return Variant(monthsBetweenCalendar(dateArg(h, 0), dateArg(h, 1)));
        });
        t.insert("FIRSTUPPERCASE", [](TfsMethodHelper &h) { return Variant(FirstUpperCase(h.asString(0))); });
        t.insert("REVERSECASE", [](TfsMethodHelper &h) { return Variant(ReverseCase(h.asString(0))); });
        // Shifts the numbering with a remainder: Sunday as 1 gives (1 + 5) % 7 + 1 = 7, and Monday
        // as 2 gives (2 + 5) % 7 + 1 = 1.
        t.insert("DAYOFTHEWEEK", [](TfsMethodHelper &h) {
            // 1 = Sunday in the engine's numbering; Monday first here.
            return word((dateArg(h, 0).dayOfWeek() + 5) % 7 + 1);
        });
        t.insert("LOCALDATETIMETOUTC", [](TfsMethodHelper &h) { return dateValue(localToUtc(dateArg(h, 0))); });
        t.insert("UTCTOLOCALDATETIME", [](TfsMethodHelper &h) { return dateValue(utcToLocal(dateArg(h, 0))); });
        t.insert("LOCALDATETIMEOFFSET", [](TfsMethodHelper &) {
            return Variant(QTimeZone::systemTimeZone().offsetFromUtc(QDateTime::currentDateTimeUtc()) / 3600.0);
        });
        t.insert("DATETIMETOUTCSTRING", [](TfsMethodHelper &h) {
            return Variant(DateTimeToUTCString(dateArg(h, 0), h.asBool(1)));
        });
        t.insert("GMTTOLOCALDATETIME", [](TfsMethodHelper &h) { return dateValue(gmtToLocal(h.asString(0))); });
        // shell
        t.insert("DOCOMMANDLINE", [](TfsMethodHelper &h) {
            return Variant(DoCommandLine(h.asString(0), int(h.asInt(1)), h.asBool(2)));
        });
        t.insert("GETLOCALCOMPUTERNAME", [](TfsMethodHelper &) { return Variant(kw::os::ComputerName()); });
        t.insert("GETLOCALUSERNAME", [](TfsMethodHelper &) { return Variant(kw::os::UserName()); });
        t.insert("GETENVIRONMENTVARIABLE", [](TfsMethodHelper &h) { return Variant(kw::os::Env(h.asString(0))); });
        t.insert("RUNNINGPROCESSESLIST", [](TfsMethodHelper &h) {
            ScriptStringList *list = listArg(h, 0);
            if (!list)
                return Variant(false);
            const bool full = h.asBool(1);
            QStringList lines;
            // A process with no known path is listed by its name even when full paths are asked
            // for, so no line is left blank for want of a path.
            for (const kw::os::ProcessEntry &p : kw::os::Processes())
                lines << (full && !p.path.isEmpty() ? p.path : p.name);
            fillList(list, lines);
            return Variant(true);
        });
        t.insert("LOADEDMODULESLIST", [](TfsMethodHelper &h) {
            ScriptStringList *list = listArg(h, 0);
            if (!list)
                return Variant(false);
            QList<kw::os::ModuleEntry> modules;
            // The module query can fail for the given process; returning here keeps the list's
            // earlier content.
            if (!kw::os::Modules(h.asInt(1), modules))
                return Variant(false);
            const bool handlesOnly = h.asBool(2);
            QStringList lines;
            QList<Variant> objects;
            for (const kw::os::ModuleEntry &m : modules) {
                // With handles only, the line is still added but empty, so the number of lines
                // matches the objects, which carry the base addresses as integers.
                lines << (handlesOnly ? QString() : m.path);
                objects << vInt(qint64(m.base));
            }
            fillList(list, lines, objects);
            return Variant(true);
        });
        t.insert("GETTASKSLIST", [](TfsMethodHelper &h) {
            ScriptStringList *list = listArg(h, 0);
            QList<kw::os::TaskWindow> tasks;
            // The list is tested first, so the windows are not queried when there is nowhere to
            // put them.
            if (!list || !kw::os::Tasks(tasks))
                return Variant(false);
            QStringList lines;
            QList<Variant> objects;
            for (const kw::os::TaskWindow &w : tasks) {
                lines << w.title;
                // The window's identifier travels as an integer in the object slot beside its
                // title.
                objects << vInt(qint64(w.window));
            }
            fillList(list, lines, objects);
            return Variant(true);
        });
        // The script holds a library as an unsigned 32-bit number, and FREELIBRARY and
        // GETPROCADDRESS narrow their argument the same way before handing it back.
        t.insert("LOADLIBRARY", [](TfsMethodHelper &h) { return Variant(quint32(kw::os::DlOpen(h.asString(0)))); });
        t.insert("FREELIBRARY", [](TfsMethodHelper &h) { return Variant(kw::os::DlClose(quint32(h.asInt(0)))); });
        t.insert("GETPROCADDRESS", [](TfsMethodHelper &h) {
            // The address is widened to 64 bits, unlike the library handle, since a pointer need
            // not fit in 32.
            return Variant(qint64(kw::os::DlSym(quint32(h.asInt(0)), h.asString(1))));
        });
        t.insert("FILEEXECUTE", [](TfsMethodHelper &h) {
            // The script's ordinal is cast straight to the C++ enumeration, without a range check.
            // The names registered for TExecState in the constructor must therefore keep the order
            // of that enumeration.
            return Variant(quint32(FileExecute(h.asString(0), TExecState(h.asInt(1)))));
        });
        t.insert("FILEEXECUTEWAIT", [](TfsMethodHelper &h) {
            return Variant(quint32(FileExecuteWait(h.asString(0), TExecState(h.asInt(1)))));
        });
        t.insert("SHELLEXECEX", [](TfsMethodHelper &h) {
            // A refused verb starts nothing and leaves EINVAL, which the script can read with
            // GetLastError and turn into text with SysErrorMessage.
            if (!knownVerb(h.asString(2))) {
                kw::os::SetLastError(EINVAL);
                return Variant(false);
            }
            const int rc = ShellRun(h.asString(0), h.asString(1));
            // Results follow the ShellExecute convention, where values above 32 mean success.
            // Failures are translated into errno codes: 2 becomes ENOENT, 5 becomes EACCES and the
            // rest ENOEXEC.
            if (rc <= 32)
                kw::os::SetLastError(rc == 2 ? ENOENT : rc == 5 ? EACCES : ENOEXEC);
            return Variant(rc > 32);
        });
        t.insert("SHELLEXECANDWAIT", [](TfsMethodHelper &h) {
            if (!knownVerb(h.asString(2))) {
                kw::os::SetLastError(EINVAL);
                return Variant(false);
            }
            // Starts as false, so a run that never sets the flag counts as a failed start. The
            // script is told whether the program started; what the program itself returned does
            // not affect the answer.
            bool started = false;
            const int rc = ShellRunAndWait(h.asString(0), h.asString(1), h.asString(4), esNormal, &started);
            if (!started)
                kw::os::SetLastError(rc == 2 ? ENOENT : rc == 5 ? EACCES : ENOEXEC);
            return Variant(started);
        });
        t.insert("SYSERRORMESSAGE", [](TfsMethodHelper &h) { return Variant(kw::os::SysErrorText(int(h.asInt(0)))); });
        t.insert("GETSYSERRORMESSAGE", [](TfsMethodHelper &h) { return Variant(kw::os::SysErrorText(int(h.asInt(0)))); });
        t.insert("GETLASTERROR", [](TfsMethodHelper &) { return Variant(quint32(kw::os::LastError())); });
        t.insert("SENDKEYS", [](TfsMethodHelper &h) { return Variant(kw::os::SendKeys(h.asString(0), h.asBool(1))); });
        t.insert("SENDKEY", [](TfsMethodHelper &h) {
            // The third argument is the ordinal of TKeyState, registered as ksDown, ksUp, so the
            // flag is true for ksUp and false for any other value.
            kw::os::SendKey(int(h.asInt(0)), int(h.asInt(1)), h.asInt(2) == 1);
            return Variant();
        });
        t.insert("APPACTIVATE", [](TfsMethodHelper &h) {
            // An error raised while activating the window becomes a plain false, so the script is
            // not interrupted by it.
            try {
                return Variant(kw::os::Activate(h.asString(0)));
            } catch (const std::exception &) {
                return Variant(false);
            }
        });
        t.insert("MAGWMIGETONEQ", [](TfsMethodHelper &h) {
            // A null argument is replaced by an empty string before any conversion is tried.
            // Capturing the helper by reference is sound because the lambda is used only within
            // this call.
            auto text = [&h](int i) { return h.Params(i).isNull() ? QString() : h.asString(i); };
            QString value;
            const int rc = kw::os::WmiOne(text(0), text(1), value);
            // Writes the var parameter back in every case, so the script's variable is overwritten
            // even when the returned code reports an error.
            h.SetParam(2, Variant(value));
            return Variant(qint32(rc));
        });
        return t;
    }();
    return table;
}

// The one callback behind every declaration of the module. It serves plain routines only, so a
// call that comes with a class gets an empty Variant. A name without a handler also gives an empty
// Variant and no error, which means a misspelt key shows up only as a missing result.
Variant callSystem(kw::VariantObject *, TfsClassVariable *ClassType, const QString &MethodName, TfsMethodHelper &Caller)
{
    if (ClassType)
        return {};
    const auto it = handlers().constFind(MethodName);
    return it == handlers().constEnd() ? Variant() : it.value()(Caller);
}

// The nineteen date and case routines the engine or an earlier module may own.
bool guarded(const QString &name)
{
    static const QSet<QString> names = {
        "HOUROF", "GETTICKCOUNT", "MINUTEOF", "SECONDOF", "MILLISECONDOF", "INCTIME", "INCDATE",
        "YEARSBETWEEN", "MONTHSBETWEEN", "MONTHSBETWEEN1", "WEEKSBETWEEN", "DAYSBETWEEN", "HOURSBETWEEN",
        "MINUTESBETWEEN", "SECONDSBETWEEN", "MILLISECONDSBETWEEN", "FIRSTUPPERCASE", "REVERSECASE", "DAYOFTHEWEEK"};
    // The declared spelling is raised to upper case first, so HourOf matches HOUROF. Names in the
    // set are registered through AddMethodGuarded, the others directly through AddMethod.
    return names.contains(name.toUpper());
}

// Does its work in the constructor and stores nothing of its own. The registered callback is a
// free function, so it does not refer back to this object.
class TcallmethodclassSystem : public TfsRTTIModule
{
public:
    explicit TcallmethodclassSystem(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        // Both types are added before the loop because later declarations use them: DWORD in
        // LoadedModulesList and LongWord in the library routines.
        AScript->AddType(QStringLiteral("DWORD"), kw::script::TypeKind::Int);
        AScript->AddType(QStringLiteral("LONGWORD"), kw::script::TypeKind::Int);
        const TfsCallMethodNewEvent call(&callSystem);
        for (const FsDeclaration &d : kSystemDeclarations) {
            const QString decl = QString::fromUtf8(d.declaration);
            const QString name = kw::fsfunc::DeclaredName(decl);
            // The enumerations are added in the same pass, just before the declaration is
            // registered, so TExecState is known when FileExecute is parsed. The comparison is
            // case-sensitive and relies on the exact spelling in the table.
            if (name == QLatin1String("FileExecute")) {
                AScript->AddEnum(QStringLiteral("ConversionTypes"),
                                 QStringLiteral("ctAnsi2OEM, ctNone, ctOem2ANSI, ctAnsi2Koi8,ctKoi82Ansi,ctAnsi2UTF8,"
                                                "ctUTF82Ansi,ctUTF82String,ctString2UTF8"));
                AScript->AddEnum(QStringLiteral("TJvValidateEditDisplayFormat"),
                                 QStringLiteral("jvedfAlphabetic, jvedfAlphaNumeric, jvedfBinary,jvedfCheckChars, "
                                                "jvedfCurrency, jvedfCustom, jvedfFloat, jvedfFloatGeneral, jvedfHex, "
                                                "jvedfInteger,jvedfNonCheckChars, jvedfNone, jvedfOctal, jvedfPercent, "
                                                "jvedfScientific, jvedfYear, jvedfDecimal"));
                AScript->AddEnum(QStringLiteral("TJvImageKind"), QStringLiteral("ikCustom, ikDefault, ikDropDown, ikEllipsis"));
                AScript->AddEnum(QStringLiteral("TExecState"), QStringLiteral("esNormal, esMinimized, esMaximized, esHidden"));
            } else if (name == QLatin1String("SendKey")) {
                // The order gives the ordinals, ksDown 0 and ksUp 1, and the SENDKEY handler
                // compares with 1.
                AScript->AddEnum(QStringLiteral("TKeyState"), QStringLiteral("ksDown, ksUp"));
            }
            const QString category = QString::fromUtf8(d.category);
            const QString description = QString::fromUtf8(d.description);
            if (guarded(name))
                kw::fsfunc::AddMethodGuarded(AScript, decl, call, category, description);
            else
                AScript->AddMethod(decl, call, category, description);
        }
    }
};

}  // namespace

// Registration is complete when this returns, and the caller owns the module. The script pointer
// is used at once by the constructor, so it must not be null.
std::unique_ptr<TfsRTTIModule> CreateSystemFunctionsModule(TfsScript *script)
{
    return std::make_unique<TcallmethodclassSystem>(script);
}
