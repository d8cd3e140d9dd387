#pragma once

// The program settings object: the one INI file of the workstation's local
// settings (settings folder + program name + ".ini").
//
// Every known key is read once, when the object is created, into a field;
// each setter stores the field and writes its key to the file at once. The
// pass-through settings (SharedDir, SMTPConnectRAS, SMTPConnectName) read
// the file at every access. Creating the object also sets the process-wide
// number and date formats from the file (separators, date formats, money,
// day and month names), so every later conversion follows the file.
//
// Windows keep their own state in the same file through the INI operations of
// TkwIniFile, each in a section named after the window.

#include "app/tmIniKeys.h"
#include "core/kwIniUnit.h"
#include "platform/widgets/TColor.h"

#include <QChar>
#include <QList>
#include <QString>
#include <QVariant>

// The largest message the mail checker fetches, in MB, when the database-kept setting
// "TolmarMail"/"MaxMessageSizeMB" is missing (0 there: no limit).
constexpr int kMailDefaultMaxMessageSizeMB = 100;

class TMyIniFile : public TkwIniFile
{
public:
    // Reads the settings of the file and applies the process formats.
    // The program reaches its one object through AppIniFile(); tests may
    // create their own over a file of their choice.
    explicit TMyIniFile(const QString &FileName);
    ~TMyIniFile() override;

#define TM_INI_B_t bool
#define TM_INI_I_t int
#define TM_INI_S_t QString
#define TM_INI_C_t TColor
#define TM_INI_DECLARE(T, P, S, K, D) \
    TM_INI_##T##_t P() const { return F##P; } \
    void Set##P(const TM_INI_##T##_t &Value);
    TM_INI_KEYS(TM_INI_DECLARE)
#undef TM_INI_DECLARE

    // Section common: the process formats.
    QChar MyDateSeparator() const { return FMyDateSeparator; }
    // Replaces the previous separator in the short date format (process and
    // field) and writes only "DateSeparator"; a null character counts as ".".
    void SetMyDateSeparator(QChar Value);
    int MyCurrencyDecimals() const { return FMyCurrencyDecimals; }
    // 0..255; anything else raises kw::EConvertError and changes nothing.
    void SetMyCurrencyDecimals(int Value);
    QString MyShortDateFormat() const { return FMyShortDateFormat; }
    void SetMyShortDateFormat(const QString &Value);
    QString MyLongDateFormat() const { return FMyLongDateFormat; }
    void SetMyLongDateFormat(const QString &Value);
    QString MyCurrencyString() const { return FMyCurrencyString; }
    void SetMyCurrencyString(const QString &Value);
    QChar MyThousandSeparator() const { return FMyThousandSeparator; }
    void SetMyThousandSeparator(QChar Value);
    QChar MyDecimalSeparator() const { return FMyDecimalSeparator; }
    void SetMyDecimalSeparator(QChar Value);

    // Section internet: robot periods in minutes; -1 is off, less reads as -1.
    int MailCheckInterval() const { return FMailCheckInterval; }
    void SetMailCheckInterval(int Value);
    int AutoPackageInterval() const { return FAutoPackageInterval; }
    void SetAutoPackageInterval(int Value);
    // Pass-through.
    bool SMTPConnectRAS();
    void SetSMTPConnectRAS(bool Value);
    QString SMTPConnectName();
    void SetSMTPConnectName(const QString &Value);

    // Section common, pass-through: the shared folder.
    QString SharedDir();
    void SetSharedDir(const QString &Value);

    // Section integration: folders keep a trailing separator.
    QString StdScanDir() const { return FStdScanDir; }
    void SetStdScanDir(const QString &Value);
    QString StdExportDir() const { return FStdExportDir; }
    void SetStdExportDir(const QString &Value);
    // A subscriber id, stored as a 64-bit decimal integer.
    qint64 StdScanSubscriber() const { return FStdScanSubscriber; }
    void SetStdScanSubscriber(qint64 Value);

    // Value with its first "$(SHAREDDIR)" (any letter case) replaced by SharedDir.
    QString CheckDirparams(const QString &Value);

private:
    void ApplyDateSeparator(QChar Value);

#define TM_INI_FIELD(T, P, S, K, D) TM_INI_##T##_t F##P{};
    TM_INI_KEYS(TM_INI_FIELD)
#undef TM_INI_FIELD

    QChar FMyDateSeparator;
    int FMyCurrencyDecimals = 2;
    QString FMyShortDateFormat, FMyLongDateFormat, FMyCurrencyString;
    QChar FMyThousandSeparator, FMyDecimalSeparator;
    int FMailCheckInterval = -1, FAutoPackageInterval = -1;
    QString FStdScanDir, FStdExportDir;
    qint64 FStdScanSubscriber = 0;
};

// The program's settings object, created over its file on the first call.
TMyIniFile *AppIniFile();
// The settings file's name: settings folder + program name + ".ini".
QString AppIniFileName();
// Frees the object (end of the run; tests start afresh with it).
void FreeAppIniFile();

// A folder with a trailing separator: "\" when the text uses backslashes
// only, else "/"; an empty text stays empty.
QString IncludeTrailingSeparator(const QString &Folder);

// The script face of the settings: the variables each script object gets,
// holding the values of the moment it is created.
struct TInicallmethodclass
{
    struct Variable
    {
        QString Name;
        QString TypeName;
        QVariant Value;  // AppIniFile: the TMyIniFile pointer as void*
    };
    static QList<Variable> Variables();
};
