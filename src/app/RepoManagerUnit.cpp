/*
 * Collects what a printed report needs and hands it to a replaceable back end. Variables are
 * "name=value" lines in VarList, with typed values kept beside them in FVarObjects under the
 * upper-case name; data sets are kept by index. Group and variant names are joined into a report's
 * file name and taken apart again. The back end and the list of form classes are shared by the
 * whole process, and a class id is its position in that list plus one, with 0 for none.
 */
#include "app/RepoManagerUnit.h"

#include "app/tmDBUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwMessageUnit.h"
#include "core/kwVariants.h"
#include "platform/dataset/DataSetFreeNotify.h"
#include "platform/rtl/Exception.h"

#include <QDir>
#include <QFileInfo>
#include <QWidget>

namespace {

// Created at first use, so a back end can be set from another unit's static initialiser whatever
// the order; qrForms works the same way.
TRepoManager::TBackEnd &backEnd()
{
    static TRepoManager::TBackEnd b;
    return b;
}

// The "=" belongs to the compared prefix, so "SUM" does not match the line "SUMMA=1". Case is
// ignored and the first match counts.
int varIndex(const QStringList &List, const QString &Name)
{
    const QString prefix = Name + QLatin1Char('=');
    for (int i = 0; i < List.size(); ++i)
        if (List[i].startsWith(prefix, Qt::CaseInsensitive))
            return i;
    return -1;
}

QString lineName(const QString &Line)
{
    const int eq = Line.indexOf(QLatin1Char('='));
    return eq >= 0 ? Line.left(eq) : Line;
}

struct QRFormEntry
{
    QString name;
    TQRFormFactory factory;
};

QList<QRFormEntry> &qrForms()
{
    static QList<QRFormEntry> list;
    return list;
}

}  // namespace

QString ReportTypeExt(TReportTypes Type)
{
    switch (Type) {
    case TReportTypes::rtQR: return QStringLiteral(".qrsa");
    case TReportTypes::rtFR: return QStringLiteral(".FR3");
    case TReportTypes::rtXLS: return QStringLiteral(".XLS");
    case TReportTypes::rtQRTMPL: return QStringLiteral(".dfm");
    case TReportTypes::rtNone: break;
    }
    return QString();
}

// The extension is expected with its dot. The ".dfm" of rtQRTMPL is not among those tried and
// gives rtNone.
TReportTypes ReportTypeOfExt(const QString &Ext)
{
    for (TReportTypes t : {TReportTypes::rtQR, TReportTypes::rtFR, TReportTypes::rtXLS})
        if (Ext.compare(ReportTypeExt(t), Qt::CaseInsensitive) == 0)
            return t;
    return TReportTypes::rtNone;
}

// ImageIndexReportType is the inverse, so the two switches have to change together.
int ReportTypeImageIndex(TReportTypes Type)
{
    switch (Type) {
    case TReportTypes::rtQR: return 0;
    case TReportTypes::rtFR: return 6;
    case TReportTypes::rtXLS: return 7;
    default: return -1;
    }
}

TReportTypes ImageIndexReportType(int ImageIndex)
{
    switch (ImageIndex) {
    case 0: return TReportTypes::rtQR;
    case 6: return TReportTypes::rtFR;
    case 7: return TReportTypes::rtXLS;
    default: return TReportTypes::rtNone;
    }
}

// "Invoice[Short].FR3" gives "Short". Empty brackets, or a first "]" standing before the first
// "[", give an empty string.
QString VariantOfFileName(const QString &FileName)
{
    const int open = FileName.indexOf(QLatin1Char('['));
    const int close = FileName.indexOf(QLatin1Char(']'));
    if (open < 0 || close < 0 || close <= open + 1)
        return QString();
    return FileName.mid(open + 1, close - open - 1);
}

TDataSetRef::~TDataSetRef()
{
    kw::ds::removeFreeNotification(notifyId_);
}

// The old notification is removed first; otherwise the end of the former data set would clear the
// pointer to the new one.
TDataSetRef &TDataSetRef::operator=(TDataSet *DataSet)
{
    if (DataSet == dataSet_)
        return *this;
    kw::ds::removeFreeNotification(notifyId_);
    notifyId_ = 0;
    dataSet_ = DataSet;
    if (DataSet)
        notifyId_ = kw::ds::addFreeNotification(DataSet, [this] {
            dataSet_ = nullptr;
            notifyId_ = 0;
        });
    return *this;
}

TRepoManager::TRepoManager(QObject *Owner)
    : QObject(Owner)
{
}

// The callbacks hold this, so they must not outlive the manager.
TRepoManager::~TRepoManager()
{
    for (const quint64 id : std::as_const(FDatasetNotifies))
        kw::ds::removeFreeNotification(id);
}

void TRepoManager::SetVar(const QString &Name, const QString &Value)
{
    const QString line = Name + QLatin1Char('=') + Value;
    const int i = varIndex(VarList, Name);
    if (i >= 0)
        VarList[i] = line;
    else
        VarList << line;
}

QString TRepoManager::Var(const QString &Name) const
{
    const int i = varIndex(VarList, Name);
    return i >= 0 ? VarList[i].mid(Name.size() + 1) : QString();
}

// A new name gets a line with a blank value, while an existing line keeps its text. The value
// object is created once and then updated in place, so pointers from VarObject stay valid across
// later calls.
void TRepoManager::SetVariable(const QString &Name, const kw::Variant &Value)
{
    if (varIndex(VarList, Name) < 0)
        VarList << Name + QStringLiteral("= ");
    std::shared_ptr<TVarListObject> &o = FVarObjects[Name.toUpper()];
    if (!o)
        o = std::make_shared<TVarListObject>();
    o->Value = Value;
}

TVarListObject *TRepoManager::VarObject(const QString &Name) const
{
    if (varIndex(VarList, Name) < 0)
        return nullptr;
    return FVarObjects.value(Name.toUpper()).get();
}

// Entry i belongs to line i of VarList and is null where the variable has no typed value.
QList<TVarListObject *> TRepoManager::VarObjects() const
{
    QList<TVarListObject *> out;
    out.reserve(VarList.size());
    for (const QString &line : VarList)
        out << FVarObjects.value(lineName(line).toUpper()).get();
    return out;
}

// Adding the same data set again returns its first index. A destroyed one leaves a null slot
// instead of being removed: after the second of three goes, the third still has index 2, which its
// own callback relies on.
int TRepoManager::AddDataset(TDataSet *DS)
{
    const int i = FDatasets.indexOf(DS);
    if (i >= 0)
        return i;
    const int index = FDatasets.size();
    FDatasets << DS;
    FDatasetNotifies << (DS ? kw::ds::addFreeNotification(DS, [this, index] {
        FDatasets[index] = nullptr;
        FDatasetNotifies[index] = 0;
    }) : 0);
    return index;
}

QWidget *TRepoManager::ManagerForm() const
{
    return FManagerForm.data();
}

void TRepoManager::SetManagerForm(QWidget *Form)
{
    FManagerForm = Form;
}

QString TRepoManager::QRGroupName() const
{
    const QString cls = QRFormClassName(QRFormClass);
    return cls.isEmpty() ? GroupName : cls;
}

// Group "Invoice", AdvancedName "A" and variant "Short" give "InvoiceA[Short].FR3" for rtFR; a
// template has no bracketed part. Asking for a path outside the database can create the variants
// folder, and throws if that fails.
QString TRepoManager::GetReportFileName(TReportTypes ReportType, const QString &CurrName, bool WithPaths,
                                        bool DBFile) const
{
    QString name;
    if (WithPaths)
        name = DBFile ? QStringLiteral("RepoEdit/") : VariantsFolder();
    name += ReportType == TReportTypes::rtQR ? QRGroupName() : GroupName;
    name += AdvancedName;
    if (ReportType != TReportTypes::rtQRTMPL)
        name += QLatin1Char('[') + (CurrName.isEmpty() ? CurrentReportName : CurrName) + QLatin1Char(']');
    return name + ReportTypeExt(ReportType);
}

void TRepoManager::SetReportFileName(const QString &FName)
{
    const QFileInfo fi(FName);
    const QString suffix = fi.suffix();
    // suffix() comes without the dot that ReportTypeOfExt compares with.
    CurrentReportType = ReportTypeOfExt(suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
    const QString file = fi.fileName();
    const int open = file.indexOf(QLatin1Char('['));
    if (open < 0) {
        GroupName = file;
        CurrentReportName.clear();
        return;
    }
    GroupName = file.left(open);
    const int close = file.indexOf(QLatin1Char(']'), open + 1);
    CurrentReportName = close < 0 ? file.mid(open + 1) : file.mid(open + 1, close - open - 1);
}

QString TRepoManager::VariantsFolder()
{
    const QString dir = ReportVariantsFolder();
    if (!QDir().mkpath(dir))
        throw kw::Exception(QStringLiteral("Не удалось создать папку %1").arg(QDir::toNativeSeparators(dir)));
    return dir;
}

// The back end gets this object by reference and so works on its variables and names directly.
void TRepoManager::Execute(int pRepoButton)
{
    if (!backEnd()) {
        kwMessageWarning(NotConnectedText());
        return;
    }
    backEnd()(*this, pRepoButton);
}

void TRepoManager::SetBackEnd(TBackEnd BackEnd)
{
    backEnd() = std::move(BackEnd);
}

bool TRepoManager::Connected()
{
    return bool(backEnd());
}

QString TRepoManager::NotConnectedText()
{
    return QStringLiteral("Печатные формы недоступны: менеджер отчётов не подключён.");
}

QString TRepoManager::QRFormClassName(int Id)
{
    return Id >= 1 && Id <= qrForms().size() ? qrForms()[Id - 1].name : QString();
}

// Registering a known name again, in any case, replaces its factory and keeps its id. Entries are
// never removed, so ids stay valid while the program runs.
int RegisterQRFormClass(const QString &ClassName, TQRFormFactory Factory)
{
    const int existing = QRFormClassId(ClassName);
    if (existing > 0) {
        qrForms()[existing - 1].factory = std::move(Factory);
        return existing;
    }
    qrForms() << QRFormEntry{ClassName, std::move(Factory)};
    return qrForms().size();
}

// An unknown id gives an empty function, which has to be tested before it is called.
TQRFormFactory QRFormClassFactory(int Id)
{
    return Id >= 1 && Id <= qrForms().size() ? qrForms()[Id - 1].factory : TQRFormFactory();
}

int QRFormClassId(const QString &ClassName)
{
    for (int i = 0; i < qrForms().size(); ++i)
        if (qrForms()[i].name.compare(ClassName, Qt::CaseInsensitive) == 0)
            return i + 1;
    return 0;
}

// Doubles inner quotes, so O'Neil becomes 'O''Neil'.
QString ReportQuotedStr(const QString &Value)
{
    QString v = Value;
    v.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + v + QLatin1Char('\'');
}

// A blank shared folder falls back to the settings folder. The slash is added only where missing:
// "D:/Rep" and "D:/Rep/" both give "D:/Rep/RepoEdit/".
QString ReportVariantsFolder()
{
    QString base = SharedReportsDir();
    if (base.trimmed().isEmpty())
        base = SettingsFolder();
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base + QStringLiteral("RepoEdit/");
}
