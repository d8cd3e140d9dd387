/*
 * Keeps the program's ini settings in memory and carries its date, number and currency formats
 * into the process-wide kw::FormatSettings. The constructor reads the file in a fixed order,
 * filling cached fields, global formats and the Excel and archive limits. A setter of a cached
 * value changes the field, then the global format if it has one, then writes the key, so memory
 * and file move together. AppIniFile() makes the single shared object under a lock at the first
 * request, and FreeAppIniFile() destroys it. A few of the values are also offered to scripts
 * through a module registered during static initialisation.
 */
#include "app/tmIniUnit.h"
#include "app/AppScriptModules.h"

#include "core/LogFileUnit.h"
#include "core/kwArchiveSupport.h"
#include "core/SettingsFolderUnit.h"
#include "platform/office/ExcelWorkbook.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/FormatSettings.h"

#include <QFileInfo>
#include <memory>

#include <mutex>

namespace {

std::unique_ptr<TMyIniFile> &appIni()
{
    // Stays empty until AppIniFile() fills it and becomes empty again in FreeAppIniFile(); both
    // hold appIniLock() while they touch it.
    static std::unique_ptr<TMyIniFile> ini;
    return ini;
}

std::mutex &appIniLock()
{
    static std::mutex lock;
    return lock;
}

// Sunday comes first, so index 0 is the default for key Day1 and index 6 (Saturday) for Day7.
const char16_t *const kDayNames[7] = {u"Воскресенье", u"Понедельник", u"Вторник", u"Среда",
                                      u"Четверг",     u"Пятница",     u"Суббота"};
const char16_t *const kMonthNames[12] = {u"Января", u"Февраля", u"Марта",    u"Апреля",  u"Мая",    u"Июня",
                                         u"Июля",   u"Августа", u"Сентября", u"Октября", u"Ноября", u"Декабря"};

const QString kCommon = QStringLiteral("common");
const QString kInternet = QStringLiteral("internet");
const QString kIntegration = QStringLiteral("integration");

// Changes the process-wide formats through a copy.
template <typename F>
void changeFormats(F &&change)
{
    // The copy starts from the current formats, so whatever the callback leaves alone keeps its
    // value, and setGlobal() runs once however many fields the callback changes.
    kw::FormatSettings fs = kw::FormatSettings::global();
    change(fs);
    kw::FormatSettings::setGlobal(fs);
}

int readB(TMyIniFile &ini, const QString &s, const QString &k, bool d) { return ini.ReadBool(s, k, d); }
int readI(TMyIniFile &ini, const QString &s, const QString &k, int d) { return ini.ReadInteger(s, k, d); }

// The type of the default picks the overload, which lets the key table in the constructor use one
// name for flags, numbers and texts. A bare string literal would go to the bool overload, because
// C++ prefers the pointer-to-bool conversion over building a QString; the default must therefore
// already have the right type.
bool readValue(TMyIniFile &ini, const QString &s, const QString &k, bool d) { return readB(ini, s, k, d); }
int readValue(TMyIniFile &ini, const QString &s, const QString &k, int d) { return readI(ini, s, k, d); }
QString readValue(TMyIniFile &ini, const QString &s, const QString &k, const QString &d)
{
    return ini.ReadString(s, k, d);
}

void writeValue(TMyIniFile &ini, const QString &s, const QString &k, bool v) { ini.WriteBool(s, k, v); }
void writeValue(TMyIniFile &ini, const QString &s, const QString &k, int v) { ini.WriteInteger(s, k, v); }
void writeValue(TMyIniFile &ini, const QString &s, const QString &k, const QString &v) { ini.WriteString(s, k, v); }

// Used when intervals are loaded: -5 becomes -1, while -1, 0 and 10 stay as they are.
int atLeastMinusOne(int v) { return v < -1 ? -1 : v; }

// Limits for reading Excel workbooks that come from outside (section "excel"); a
// missing or non-positive value keeps the built-in default.
void applyExcelLimits(TMyIniFile &ini)
{
    const QString section = QStringLiteral("excel");
    kw::office::ExcelReadLimits &l = kw::office::ExcelLimits();
    // A fresh object supplies the fallbacks, so they are the built-in values even when an earlier
    // load has already changed the shared limits.
    const kw::office::ExcelReadLimits defaults;
    auto read = [&](const char *key, qint64 fallback) {
        const qint64 v = ini.ReadInt64(section, QString::fromLatin1(key), fallback);
        // Zero counts as missing too, so a limit cannot be switched off by writing 0.
        return v > 0 ? v : fallback;
    };
    // The file holds megabytes and the limit bytes: 64 in the file gives 67108864. The default is
    // divided first so that it passes through the same multiplication; a part smaller than a
    // megabyte would be lost on the way.
    l.MaxPartSize = read("MaxPartSizeMB", defaults.MaxPartSize / (1024 * 1024)) * 1024 * 1024;
    // The cap is the row count of an xlsx sheet, and the next line caps the columns likewise. The
    // minimum is taken in 64 bits before narrowing to int, so 5000000000 becomes 1048576 instead
    // of overflowing.
    l.MaxRows = int(std::min<qint64>(read("MaxRows", defaults.MaxRows), 1048576));
    l.MaxColumns = int(std::min<qint64>(read("MaxColumns", defaults.MaxColumns), 16384));
    l.MaxSharedStrings = read("MaxSharedStrings", defaults.MaxSharedStrings);
    l.MaxCells = read("MaxCells", defaults.MaxCells);
}

// Limits of unpacking archives that come from outside (packages, mail attachments),
// section [archive]; a missing or non-positive value keeps the default.
void applyArchiveLimits(TMyIniFile &ini)
{
    const QString section = QStringLiteral("archive");
    TArchiveLimits &l = ArchiveLimits();
    const TArchiveLimits defaults;
    auto read = [&](const char *key, qint64 fallback) {
        const qint64 v = ini.ReadInt64(section, QString::fromLatin1(key), fallback);
        return v > 0 ? v : fallback;
    };
    l.MaxEntries = read("MaxEntries", defaults.MaxEntries);
    // Here the file's unit is the kilobyte: 2048 gives 2097152 bytes. MaxEntries above is a plain
    // count and is not scaled.
    l.MaxUnpackedSize = read("MaxUnpackedSizeKB", defaults.MaxUnpackedSize / 1024) * 1024;
    l.MaxUnpackedMemory = read("MaxUnpackedMemoryKB", defaults.MaxUnpackedMemory / 1024) * 1024;
}

// A one-character separator as stored: a blank one is quoted, because the
// INI reader trims values (and takes one pair of quotes off).
QString separatorText(QChar c)
{
    // A space becomes three characters, quote, space, quote; a comma is stored bare.
    return c.isSpace() ? QLatin1Char('"') + QString(c) + QLatin1Char('"') : QString(c);
}

}  // namespace

// Completes a folder so that a file name can be appended directly. An empty folder stays empty,
// since adding a slash would turn "not set" into the root folder.
QString IncludeTrailingSeparator(const QString &Folder)
{
    if (Folder.isEmpty() || Folder.endsWith(QLatin1Char('/')) || Folder.endsWith(QLatin1Char('\\')))
        return Folder;
    // A backslash is added only when the path has backslashes and no forward slash: "C:\Data"
    // gives "C:\Data\", while "C:/Data" and plain "scan" get "/".
    const bool backslashes = Folder.contains(QLatin1Char('\\')) && !Folder.contains(QLatin1Char('/'));
    return Folder + (backslashes ? QLatin1Char('\\') : QLatin1Char('/'));
}

TMyIniFile::TMyIniFile(const QString &FileName)
    : TkwIniFile(FileName, true)
{
    // 3. The date separator: "." unless the file says otherwise.
    changeFormats([](kw::FormatSettings &fs) { fs.dateSeparator = u'.'; });
    // An empty value must be replaced here, because step 7 takes the first character and front()
    // needs a non-empty string. Of a longer text only that character counts.
    QString dateSeparator = ReadString(kCommon, QStringLiteral("DateSeparator"), QStringLiteral("."));
    if (dateSeparator.isEmpty())
        dateSeparator = QStringLiteral(".");

    // 4. Money decimals; a stored value the formats cannot hold gives the default.
    int decimals = ReadInteger(kCommon, QStringLiteral("CurrencyDecimals"), 2);
    if (decimals < 0 || decimals > 255)
        decimals = 2;
    FMyCurrencyDecimals = decimals;
    changeFormats([decimals](kw::FormatSettings &fs) { fs.currencyDecimals = decimals; });

    // 5. Colours, goods fonts, row colours and the reconnection period (with
    // every other cached key of the table).
#define TM_INI_READ(T, P, S, K, D) F##P = readValue(*this, QStringLiteral(S), QStringLiteral(K), TM_INI_##T##_t(D));
    // Fills the fields directly instead of through the setters, so loading these keys does not
    // write them back. The cast of the default to the key's type selects the readValue overload.
    TM_INI_KEYS(TM_INI_READ)
#undef TM_INI_READ

    // 6. Date formats.
    FMyShortDateFormat = ReadString(kCommon, QStringLiteral("ShortDateFormat"), QStringLiteral("dd/mm/yyyy"));
    FMyLongDateFormat = ReadString(kCommon, QStringLiteral("LongDateFormat"), QStringLiteral("dd mmmm yyyyг."));
    changeFormats([this](kw::FormatSettings &fs) {
        fs.shortDateFormat = FMyShortDateFormat;
        fs.longDateFormat = FMyLongDateFormat;
    });

    // 7. The separator takes effect.
    ApplyDateSeparator(dateSeparator.front());

    // 8. Currency sign.
    FMyCurrencyString = ReadString(kCommon, QStringLiteral("CurrencyString"), QString());
    // Unlike the separators below, an empty sign is taken over as it is and clears the process
    // value.
    changeFormats([this](kw::FormatSettings &fs) { fs.currencyString = FMyCurrencyString; });

    // 9. Number separators; an empty value keeps the process value.
    const kw::FormatSettings &g = kw::FormatSettings::global();
    // Both fields start from the process values, so they hold a usable character even when the
    // file gives an empty one.
    FMyThousandSeparator = g.thousandSeparator;
    FMyDecimalSeparator = g.decimalSeparator;
    const QString thousand = ReadString(kCommon, QStringLiteral("ThousandSeparator"), QString(g.thousandSeparator));
    if (!thousand.isEmpty()) {
        FMyThousandSeparator = thousand.front();
        changeFormats([this](kw::FormatSettings &fs) { fs.thousandSeparator = FMyThousandSeparator; });
    }
    const QString decimal =
        ReadString(kCommon, QStringLiteral("DecimalSeparator"), QString(kw::FormatSettings::global().decimalSeparator));
    if (!decimal.isEmpty()) {
        FMyDecimalSeparator = decimal.front();
        changeFormats([this](kw::FormatSettings &fs) { fs.decimalSeparator = FMyDecimalSeparator; });
    }

    // 10. Day and month names. The month names are genitive, so that
    // "dd mmmm yyyy" reads as a Russian date.
    changeFormats([this](kw::FormatSettings &fs) {
        // The key numbers start at 1 and the arrays at 0. The reads happen inside the callback, so
        // all the names are published in one step.
        for (int i = 0; i < 7; ++i)
            fs.longDayNames[size_t(i)] =
                ReadString(kCommon, QStringLiteral("Day%1").arg(i + 1), QString::fromUtf16(kDayNames[i]));
        for (int i = 0; i < 12; ++i) {
            const QString name =
                ReadString(kCommon, QStringLiteral("Month%1").arg(i + 1), QString::fromUtf16(kMonthNames[i]));
            // The same name goes into both month tables, so a month reads alike whichever table a
            // formatter consults; without a Month3 key both hold "Марта".
            fs.longMonthNames[size_t(i)] = name;
            fs.genitiveMonthNames[size_t(i)] = name;
        }
    });

    // 11. The keys with their own rules.
    FMailCheckInterval = atLeastMinusOne(ReadInteger(kInternet, QStringLiteral("MailCheckInterval"), -1));
    FAutoPackageInterval = atLeastMinusOne(ReadInteger(kInternet, QStringLiteral("AutoPackageInterval"), -1));
    // The file may have been edited by hand, so the separator is completed on loading as well as
    // in the setters.
    FStdScanDir = IncludeTrailingSeparator(ReadString(kIntegration, QStringLiteral("stdscandir"), QString()));
    FStdExportDir = IncludeTrailingSeparator(ReadString(kIntegration, QStringLiteral("stdexportdir"), QString()));
    FStdScanSubscriber = ReadInt64(kIntegration, QStringLiteral("stdscansubscriber"), 0);
    SetMailProgressMDIChild(FMailProgressMDIChild);

    // 12. Limits of the Excel reader and of unpacking.
    applyExcelLimits(*this);
    applyArchiveLimits(*this);
}

TMyIniFile::~TMyIniFile() = default;

// Generates one setter per key of the table: it stores the value and writes it at once. It checks
// nothing and leaves the global formats alone, so a key that needs either has a handwritten
// setter. The field's type selects the writeValue overload.
#define TM_INI_DEFINE(T, P, S, K, D) \
    void TMyIniFile::Set##P(const TM_INI_##T##_t &Value) \
    { \
        F##P = Value; \
        writeValue(*this, QStringLiteral(S), QStringLiteral(K), F##P); \
    }
TM_INI_KEYS(TM_INI_DEFINE)
#undef TM_INI_DEFINE

void TMyIniFile::ApplyDateSeparator(QChar Value)
{
    if (Value.isNull())
        Value = u'.';
    // The old separator is needed to find what to replace in the short date format. Going from "."
    // to "-" turns "dd.mm.yyyy" into "dd-mm-yyyy", while "dd/mm/yyyy" has no "." and stays. A null
    // previous separator skips the replacement.
    const QChar previous = FMyDateSeparator;
    FMyDateSeparator = Value;
    if (!previous.isNull())
        FMyShortDateFormat.replace(previous, Value);
    // Separator and format are published together, so no reader gets the new separator with the
    // old format from this call.
    changeFormats([this](kw::FormatSettings &fs) {
        fs.dateSeparator = FMyDateSeparator;
        fs.shortDateFormat = FMyShortDateFormat;
    });
}

void TMyIniFile::SetMyDateSeparator(QChar Value)
{
    ApplyDateSeparator(Value);
    // Writes the field and not the argument, because ApplyDateSeparator() turns a null character
    // into ".".
    WriteString(kCommon, QStringLiteral("DateSeparator"), separatorText(FMyDateSeparator));
}

void TMyIniFile::SetMyCurrencyDecimals(int Value)
{
    // Loading silently replaces a bad number by 2, but a caller gets an exception, thrown before
    // the field, the formats or the file change.
    if (Value < 0 || Value > 255)
        throw kw::EConvertError(QStringLiteral("Число знаков после запятой должно быть от 0 до 255: %1").arg(Value));
    FMyCurrencyDecimals = Value;
    changeFormats([Value](kw::FormatSettings &fs) { fs.currencyDecimals = Value; });
    WriteInteger(kCommon, QStringLiteral("CurrencyDecimals"), Value);
}

void TMyIniFile::SetMyShortDateFormat(const QString &Value)
{
    FMyShortDateFormat = Value;
    changeFormats([&Value](kw::FormatSettings &fs) { fs.shortDateFormat = Value; });
    WriteString(kCommon, QStringLiteral("ShortDateFormat"), Value);
}

void TMyIniFile::SetMyLongDateFormat(const QString &Value)
{
    FMyLongDateFormat = Value;
    changeFormats([&Value](kw::FormatSettings &fs) { fs.longDateFormat = Value; });
    WriteString(kCommon, QStringLiteral("LongDateFormat"), Value);
}

void TMyIniFile::SetMyCurrencyString(const QString &Value)
{
    FMyCurrencyString = Value;
    changeFormats([&Value](kw::FormatSettings &fs) { fs.currencyString = Value; });
    WriteString(kCommon, QStringLiteral("CurrencyString"), Value);
}

void TMyIniFile::SetMyThousandSeparator(QChar Value)
{
    FMyThousandSeparator = Value;
    changeFormats([Value](kw::FormatSettings &fs) { fs.thousandSeparator = Value; });
    // The quoting matters most here, as a space is a common thousands separator: stored bare it
    // would be trimmed to nothing, and the next load would keep the process value instead.
    WriteString(kCommon, QStringLiteral("ThousandSeparator"), separatorText(Value));
}

void TMyIniFile::SetMyDecimalSeparator(QChar Value)
{
    FMyDecimalSeparator = Value;
    changeFormats([Value](kw::FormatSettings &fs) { fs.decimalSeparator = Value; });
    WriteString(kCommon, QStringLiteral("DecimalSeparator"), separatorText(Value));
}

void TMyIniFile::SetMailCheckInterval(int Value)
{
    FMailCheckInterval = Value;
    WriteInteger(kInternet, QStringLiteral("MailCheckInterval"), Value);
}

void TMyIniFile::SetAutoPackageInterval(int Value)
{
    FAutoPackageInterval = Value;
    WriteInteger(kInternet, QStringLiteral("AutoPackageInterval"), Value);
}

// This setting and the connection name below have no cached field: the getters ask the ini at each
// call, so the constructor does not load them.
bool TMyIniFile::SMTPConnectRAS() { return ReadBool(kInternet, QStringLiteral("SMTPCONNECTRAS"), false); }
void TMyIniFile::SetSMTPConnectRAS(bool Value) { WriteBool(kInternet, QStringLiteral("SMTPCONNECTRAS"), Value); }
QString TMyIniFile::SMTPConnectName() { return ReadString(kInternet, QStringLiteral("smtpconnectname"), QString()); }
void TMyIniFile::SetSMTPConnectName(const QString &Value)
{
    WriteString(kInternet, QStringLiteral("smtpconnectname"), Value);
}

QString TMyIniFile::SharedDir() { return ReadString(kCommon, QStringLiteral("shareddir"), QString()); }
void TMyIniFile::SetSharedDir(const QString &Value) { WriteString(kCommon, QStringLiteral("shareddir"), Value); }

void TMyIniFile::SetStdScanDir(const QString &Value)
{
    // The completed path is both cached and written, so the file holds the same text that callers
    // get.
    FStdScanDir = IncludeTrailingSeparator(Value);
    WriteString(kIntegration, QStringLiteral("stdscandir"), FStdScanDir);
}

void TMyIniFile::SetStdExportDir(const QString &Value)
{
    FStdExportDir = IncludeTrailingSeparator(Value);
    WriteString(kIntegration, QStringLiteral("stdexportdir"), FStdExportDir);
}

void TMyIniFile::SetStdScanSubscriber(qint64 Value)
{
    FStdScanSubscriber = Value;
    WriteInt64(kIntegration, QStringLiteral("stdscansubscriber"), Value);
}

// Puts the shared folder in place of the first $(SHAREDDIR), in any letter case; a later one stays
// as text. With the shared folder "/srv/share", "$(shareddir)/in" becomes "/srv/share/in". No
// separator is added, and an unset shared folder simply removes the macro.
QString TMyIniFile::CheckDirparams(const QString &Value)
{
    static const QString macro = QStringLiteral("$(SHAREDDIR)");
    const qsizetype at = Value.indexOf(macro, 0, Qt::CaseInsensitive);
    if (at < 0)
        return Value;
    QString out = Value;
    out.replace(at, macro.size(), SharedDir());
    return out;
}

QString AppIniFileName()
{
    // The parts are joined as they are, so SettingsFolder() has to end with a separator. Only the
    // last extension is dropped: "app.v2.exe" gives "app.v2.ini".
    return SettingsFolder() + QFileInfo(ProgramFileName()).completeBaseName() + QStringLiteral(".ini");
}

// The caller gets a borrowed pointer, valid until FreeAppIniFile(). The lock covers finding and
// making the object, not the calls made through the pointer afterwards.
TMyIniFile *AppIniFile()
{
    // Engines made on worker threads ask for it at once; it is read and made once.
    std::lock_guard guard(appIniLock());
    std::unique_ptr<TMyIniFile> &ini = appIni();
    // The constructor runs with the lock held, and std::mutex is not recursive, so nothing it
    // calls may ask for AppIniFile(). If it throws, the pointer stays empty and the next call
    // tries again.
    if (!ini)
        ini = std::make_unique<TMyIniFile>(AppIniFileName());
    return ini.get();
}

void FreeAppIniFile()
{
    std::lock_guard guard(appIniLock());
    // Pointers handed out earlier dangle from here on. A later AppIniFile() would build a new
    // object and read the file again.
    appIni().reset();
}

// Lists name, script type and value for the script engine, making the ini object if there is none
// yet. The folder and subscriber values are those of the moment of the call, while the first entry
// is a raw pointer that must not outlive the object.
QList<TInicallmethodclass::Variable> TInicallmethodclass::Variables()
{
    TMyIniFile *ini = AppIniFile();
    return {
        {QStringLiteral("AppIniFile"), QStringLiteral("TIniFile"), QVariant::fromValue(static_cast<void *>(ini))},
        {QStringLiteral("StdScanDir"), QStringLiteral("string"), ini->StdScanDir()},
        {QStringLiteral("StdExportDir"), QStringLiteral("string"), ini->StdExportDir()},
        {QStringLiteral("StdScanSubscriber"), QStringLiteral("integer"), ini->StdScanSubscriber()},
        {QStringLiteral("StdScanUseTolmarServer"), QStringLiteral("boolean"), ini->StdScanUseTolmarServer()},
    };
}

namespace {

// The constant exists so that its initialiser runs during static initialisation and registers the
// module without an explicit call. CreateIniScriptModule is passed by address and not called on
// this line.
const bool iniModuleAdded = [] {
    AddScriptModuleRegistration("TInicallmethodclass", nullptr);
    fsAddRTTIModule(&CreateIniScriptModule);
    return true;
}();

}  // namespace
