// The program settings object: keys, defaults, writes at once, process formats.
#include "app/tmIniUnit.h"
#include "core/SettingsFolderUnit.h"
#include "platform/office/ExcelWorkbook.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/FormatSettings.h"
#include "support/PortableProgram.h"
#include "support/TempDir.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// Gives each test its own folder holding a portable prog.exe, with the settings in prog.ini beside
// it. Global format settings are saved and restored around each test because creating the settings
// object changes them.
class TmIniTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        // Must be copied before AppIniFile() is first called, since that call overwrites the
        // formats of the whole process.
        saved = kw::FormatSettings::global();
        SetProgramFileNameForSettings(kw::test::portableProgram(tmp.file("prog.exe")));
        // Drops an object left from before, so that the next AppIniFile() call opens the file in
        // this test's folder.
        FreeAppIniFile();
    }
    void TearDown() override
    {
        // The settings object goes first and the formats are put back last, when it can no longer
        // change them.
        FreeAppIniFile();
        SetProgramFileNameForSettings(QString());
        kw::FormatSettings::setGlobal(saved);
    }
    QString fileName() const { return tmp.file("prog.ini"); }
    // What the file holds now, read by a separate INI reader.
    QString onDisk(const QString &section, const QString &key)
    {
        TIniFile f(fileName());
        return f.ReadString(section, key, QStringLiteral("<none>"));
    }
    // Writes past the settings object. Cached keys must therefore be stored before AppIniFile()
    // creates it; settings that are read through to the file can be changed later as well.
    void store(const QString &section, const QString &key, const QString &value)
    {
        TIniFile f(fileName());
        f.WriteString(section, key, value);
    }
    kw::FormatSettings saved;
};

// Day 12 and month 4 differ, so a format that swapped them would print 04.12 and fail.
const TDateTime kApril12 = TDateTime::encodeDate(2023, 4, 12);

}  // namespace

TEST_F(TmIniTest, NoFileGivesDefaultsAndRussianFormats)
{
    TMyIniFile *ini = AppIniFile();
    EXPECT_EQ(AppIniFileName(), fileName());
    // A second call returns the same object; it lives until FreeAppIniFile().
    EXPECT_EQ(ini, AppIniFile());
    const kw::FormatSettings &fs = kw::FormatSettings::global();
    EXPECT_EQ(kw::formatDateTime(fs.shortDateFormat, kApril12), QString("12.04.2023"));  // the documented "dd.mm.yyyy"
    EXPECT_EQ(kw::formatDateTime(fs.longDateFormat, kApril12), QString("12 Апреля 2023г."));
    EXPECT_EQ(fs.currencyDecimals, 2);
    EXPECT_EQ(fs.currencyString, QString());
    // Day names start with Sunday at index 0.
    EXPECT_EQ(fs.longDayNames[0], QString("Воскресенье"));
    EXPECT_EQ(ini->MyDateSeparator(), QChar('.'));
    EXPECT_EQ(ini->MailCheckInterval(), -1);
    EXPECT_EQ(ini->CalcName(), "calc.exe");
    EXPECT_EQ(ini->ColorNullOstat(), 8421504);
    EXPECT_EQ(ini->FontTovarFormColor(), 536870911);
    EXPECT_TRUE(ini->ShowNotify());
    EXPECT_FALSE(ini->MinimizeIDE());
    // The one key written back at every start.
    EXPECT_EQ(onDisk("mail", "MailProgressMDIChild"), "0");
}

// Walks the key table TM_INI_KEYS. Each key is set to something other than its default, read back
// from the object, then from the file by a separate reader, and at last through a second settings
// object.
TEST_F(TmIniTest, EveryCachedKeyIsWrittenAtOnceAndReadBack)
{
    TMyIniFile *ini = AppIniFile();
    struct Check
    {
        QString section, key, expected;
        std::function<bool(TMyIniFile &)> readBack;
    };
    std::vector<Check> checks;
    // Derives a value that cannot be mistaken for the default: a flag is flipped, a string gets
    // "_x" added, a number grows by 7, so a default of 10 would become 17.
    auto other = [](auto d) {
        using T = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<T, bool>)
            return !d;
        else if constexpr (std::is_same_v<T, QString>)
            return QString(d + "_x");
        else
            return T(d + 7);
    };
    // Gives the form in which the value is expected in the file; flags are stored as 1 or 0.
    auto text = [](auto v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>)
            return QString(v ? "1" : "0");
        else if constexpr (std::is_same_v<T, QString>)
            return v;
        else
            return QString::number(v);
    };
// Arguments are the type tag, the property name, the section, the key and the default; the
// property name yields both the getter P and the setter SetP. The stored lambda copies the value,
// because it runs long after this block has ended.
#define TM_CHECK(T, P, S, K, D) \
    { \
        const auto value = other(TM_INI_##T##_t(D)); \
        ini->Set##P(value); \
        EXPECT_EQ(ini->P(), value) << #P; \
        checks.push_back({S, K, text(value), [=](TMyIniFile &f) { return f.P() == value; }}); \
    }
    TM_INI_KEYS(TM_CHECK)
#undef TM_CHECK
    for (const Check &c : checks)
        EXPECT_EQ(onDisk(c.section, c.key), c.expected) << c.section.toStdString() << "/" << c.key.toStdString();
    FreeAppIniFile();
    // Built straight from the file after the shared object was freed, so the values can only come
    // from disk.
    TMyIniFile again(fileName());
    for (const Check &c : checks)
        EXPECT_TRUE(c.readBack(again)) << c.key.toStdString();
}

// Keys that correct what they are given. An interval of -5 reads as -1 while 0 is kept, and 300
// currency decimals in the file quietly become the default 2, whereas the setter raises on 256 and
// leaves the old value in place.
TEST_F(TmIniTest, KeysWithTheirOwnRules)
{
    store("internet", "MailCheckInterval", "-5");
    store("internet", "AutoPackageInterval", "0");
    store("integration", "stdscandir", "C:\\in");
    store("integration", "stdexportdir", "/srv/out");
    // Larger than 32 bits can hold, to show that the subscriber id is read as a 64-bit number.
    store("integration", "stdscansubscriber", "5000000000");
    store("common", "CurrencyDecimals", "300");
    TMyIniFile *ini = AppIniFile();
    EXPECT_EQ(ini->MailCheckInterval(), -1);
    EXPECT_EQ(ini->AutoPackageInterval(), 0);
    // A missing closing separator is added in the style of the path: a backslash for C:\in, a
    // slash for /srv/out. The setter does the same before it writes.
    EXPECT_EQ(ini->StdScanDir(), "C:\\in\\");
    EXPECT_EQ(ini->StdExportDir(), "/srv/out/");
    EXPECT_EQ(ini->StdScanSubscriber(), 5000000000LL);
    EXPECT_EQ(ini->MyCurrencyDecimals(), 2);

    ini->SetStdScanDir("/home/in");
    EXPECT_EQ(onDisk("integration", "stdscandir"), "/home/in/");
    ini->SetStdScanSubscriber(-7000000000LL);
    EXPECT_EQ(onDisk("integration", "stdscansubscriber"), "-7000000000");
    ini->SetMailCheckInterval(15);
    EXPECT_EQ(onDisk("internet", "MailCheckInterval"), "15");
    EXPECT_THROW(ini->SetMyCurrencyDecimals(256), kw::EConvertError);
    EXPECT_EQ(ini->MyCurrencyDecimals(), 2);
    ini->SetMyCurrencyDecimals(3);
    EXPECT_EQ(kw::FormatSettings::global().currencyDecimals, 3);
    EXPECT_EQ(onDisk("common", "CurrencyDecimals"), "3");
}

TEST_F(TmIniTest, DateSeparatorFromTheFile)
{
    // An empty separator falls back to the dot, and from a longer text such as "/x" the first
    // character is taken.
    struct Case
    {
        const char *stored;
        const char *shortDate;
    } cases[] = {{"-", "12-04-2023"}, {"", "12.04.2023"}, {"/x", "12/04/2023"}};  // four-digit years by default
    for (const Case &c : cases) {
        // The separator is taken up when the settings object is created, so each case needs a new
        // object after its value is stored.
        FreeAppIniFile();
        store("common", "DateSeparator", c.stored);
        AppIniFile();
        const kw::FormatSettings &fs = kw::FormatSettings::global();
        EXPECT_EQ(kw::formatDateTime(fs.shortDateFormat, kApril12), QString(c.shortDate)) << c.stored;
    }
}

// The new separator is saved under its own key, and the short format is changed in memory from
// dd.mm.yy to dd-mm-yy. The format text in the file stays as it was.
TEST_F(TmIniTest, ChangingTheSeparatorRewritesTheProcessShortFormatOnly)
{
    store("common", "ShortDateFormat", "dd.mm.yy");
    TMyIniFile *ini = AppIniFile();
    ini->SetMyDateSeparator('-');
    EXPECT_EQ(kw::FormatSettings::global().shortDateFormat, QString("dd-mm-yy"));
    EXPECT_EQ(ini->MyShortDateFormat(), "dd-mm-yy");
    EXPECT_EQ(onDisk("common", "DateSeparator"), "-");
    EXPECT_EQ(onDisk("common", "ShortDateFormat"), "dd.mm.yy");
    ini->SetMyShortDateFormat("yyyy/mm/dd");
    EXPECT_EQ(onDisk("common", "ShortDateFormat"), "yyyy/mm/dd");
    // The format was saved with slashes, but a slash in a date format stands for the current date
    // separator, which is still "-", hence 2023-04-12.
    EXPECT_EQ(kw::formatDateTime(kw::FormatSettings::global().shortDateFormat, kApril12), QString("2023-04-12"));
}

TEST_F(TmIniTest, NumberSeparatorsAndNames)
{
    // Taken before the settings object exists: an empty ThousandSeparator in the file must leave
    // the process's own separator in force.
    const QChar processThousand = kw::FormatSettings::global().thousandSeparator;
    store("common", "ThousandSeparator", "");
    store("common", "DecimalSeparator", ".");
    store("common", "CurrencyString", "руб.");
    store("common", "Month4", "апр.");
    store("common", "Day2", "Пн");
    TMyIniFile *ini = AppIniFile();
    const kw::FormatSettings &fs = kw::FormatSettings::global();
    EXPECT_EQ(fs.thousandSeparator, processThousand);
    EXPECT_EQ(ini->MyThousandSeparator(), processThousand);
    EXPECT_EQ(fs.decimalSeparator, QChar('.'));
    EXPECT_EQ(fs.currencyString, QString("руб."));
    // Month4 replaces the name that "mmmm" prints for April. The numbers in the keys start at 1,
    // so Day2 ends up at index 1 of longDayNames.
    EXPECT_EQ(kw::formatDateTime(u"d mmmm", kApril12), QString("12 апр."));
    EXPECT_EQ(fs.longDayNames[1], QString("Пн"));
    // The dot in the mask marks the place of the decimals; the character printed there is the
    // separator from the settings.
    EXPECT_EQ(kw::formatFloat(u"0.00", 2.5), QString("2.50"));
    ini->SetMyDecimalSeparator(',');
    EXPECT_EQ(onDisk("common", "DecimalSeparator"), ",");
    EXPECT_EQ(kw::FormatSettings::global().decimalSeparator, QChar(','));
}

// These settings are not cached: SharedDir is read as empty first, and the values stored behind
// the object's back are still seen by the next calls.
TEST_F(TmIniTest, PassThroughSettingsSeeOtherWriters)
{
    TMyIniFile *ini = AppIniFile();
    EXPECT_EQ(ini->SharedDir(), "");
    store("common", "shareddir", "S:\\common");
    store("internet", "SMTPCONNECTRAS", "1");
    store("internet", "smtpconnectname", "dialup");
    EXPECT_EQ(ini->SharedDir(), "S:\\common");
    EXPECT_TRUE(ini->SMTPConnectRAS());
    EXPECT_EQ(ini->SMTPConnectName(), "dialup");
    // The lower-case placeholder is replaced by the shared folder, while the upper-case one is
    // left as it stands. Text without a placeholder comes back unchanged.
    EXPECT_EQ(ini->CheckDirparams("$(shareddir)\\rep\\$(SHAREDDIR)"), "S:\\common\\rep\\$(SHAREDDIR)");
    EXPECT_EQ(ini->CheckDirparams("/plain"), "/plain");
    ini->SetSharedDir("/srv/shared/");
    EXPECT_EQ(onDisk("common", "shareddir"), "/srv/shared/");
}

TEST_F(TmIniTest, ScriptVariablesHoldTheValuesOfTheMoment)
{
    TMyIniFile *ini = AppIniFile();
    ini->SetStdScanDir("/in");
    ini->SetStdScanSubscriber(42);
    // The list is taken after both setters ran, so it must hold their values, including the slash
    // added to /in. Entries are addressed by position, which makes their order part of what is
    // checked.
    const auto vars = TInicallmethodclass::Variables();
    ASSERT_EQ(vars.size(), 5);
    EXPECT_EQ(vars[0].Name, "AppIniFile");
    EXPECT_EQ(vars[0].TypeName, "TIniFile");
    // The script variable points to the very object AppIniFile() returned, not to a copy.
    EXPECT_EQ(vars[0].Value.value<void *>(), static_cast<void *>(ini));
    EXPECT_EQ(vars[1].Value.toString(), "/in/");
    EXPECT_EQ(vars[3].Value.toLongLong(), 42);
    EXPECT_EQ(vars[4].Value.toBool(), false);
}

// Sets values that differ from the defaults, checks the text in the file, then frees the object
// and reads them through a new one, so that neither the cache nor a default can make the check
// pass.
TEST_F(TmIniTest, SettersWithTheirOwnRulesRoundTrip)
{
    TMyIniFile *ini = AppIniFile();
    ini->SetMyLongDateFormat("d mmmm yyyy");
    ini->SetMyCurrencyString("р.");
    ini->SetMyThousandSeparator(' ');
    ini->SetAutoPackageInterval(30);
    ini->SetStdExportDir("C:\\out");
    ini->SetSMTPConnectRAS(true);
    ini->SetSMTPConnectName("line");
    struct Case
    {
        const char *section, *key, *stored;
    } cases[] = {{"common", "LongDateFormat", "d mmmm yyyy"},
                 {"common", "CurrencyString", "р."},
                 {"common", "ThousandSeparator", " "},  // stored quoted, read without the quotes
                 {"internet", "AutoPackageInterval", "30"},
                 {"integration", "stdexportdir", "C:\\out\\"},
                 {"internet", "SMTPCONNECTRAS", "1"},
                 {"internet", "smtpconnectname", "line"}};
    for (const Case &c : cases)
        EXPECT_EQ(onDisk(c.section, c.key), QString(c.stored)) << c.key;
    EXPECT_EQ(kw::FormatSettings::global().longDateFormat, QString("d mmmm yyyy"));
    EXPECT_EQ(kw::FormatSettings::global().currencyString, QString("р."));
    FreeAppIniFile();
    TMyIniFile *again = AppIniFile();
    EXPECT_EQ(again->MyLongDateFormat(), "d mmmm yyyy");
    EXPECT_EQ(again->MyCurrencyString(), "р.");
    EXPECT_EQ(again->MyThousandSeparator(), QChar(' '));
    EXPECT_EQ(again->AutoPackageInterval(), 30);
    EXPECT_EQ(again->StdExportDir(), "C:\\out\\");
    // The format now comes from the reloaded file, while the month name still comes from the
    // program's Russian names.
    EXPECT_EQ(kw::formatDateTime(kw::FormatSettings::global().longDateFormat, kApril12), QString("12 Апреля 2023"));
}

TEST_F(TmIniTest, ExcelReaderLimitsFromTheSettings)
{
    // A copy, because the limits are shared by the whole process and ExcelLimits() returns a
    // reference to them.
    const kw::office::ExcelReadLimits before = kw::office::ExcelLimits();
    store(QStringLiteral("excel"), QStringLiteral("MaxPartSizeMB"), QStringLiteral("16"));
    store(QStringLiteral("excel"), QStringLiteral("MaxRows"), QStringLiteral("70000"));
    store(QStringLiteral("excel"), QStringLiteral("MaxColumns"), QStringLiteral("99999"));  // above the sheet's own
    store(QStringLiteral("excel"), QStringLiteral("MaxCells"), QStringLiteral("0"));        // keeps the default
    AppIniFile();
    const kw::office::ExcelReadLimits &l = kw::office::ExcelLimits();
    // The setting is in megabytes and the limit in bytes: 16 becomes 16777216.
    EXPECT_EQ(l.MaxPartSize, 16LL * 1024 * 1024);
    EXPECT_EQ(l.MaxRows, 70000);
    // 99999 is cut to 16384, the number of columns an xlsx sheet can have, whereas the 0 stored
    // for MaxCells is ignored.
    EXPECT_EQ(l.MaxColumns, 16384);
    EXPECT_EQ(l.MaxSharedStrings, kw::office::ExcelReadLimits().MaxSharedStrings);
    EXPECT_EQ(l.MaxCells, kw::office::ExcelReadLimits().MaxCells);
    // Puts the limits back for later tests. A failed EXPECT does not leave the function, so this
    // is reached after one too.
    kw::office::ExcelLimits() = before;
}
