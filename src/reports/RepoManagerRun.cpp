#include "reports/RepoManagerRun.h"

#include "app/RepoManagerUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwIniUnit.h"
#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "core/kwStringUtils.h"
#include "core/kwVariants.h"
#include "platform/dataset/DataSet.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Dialogs.h"
#include "reports/FR3ManagerUnit.h"
#include "reports/RepoManagerBanded.h"
#include "reports/RepoManagerFormUnit.h"
#include "reports/XLSDMUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSpinBox>
#include <QTreeWidget>

#include <vector>

namespace {

constexpr int kCodeEdit = 200;
constexpr int kCodePrint = 201;
constexpr int kCodePreview = 202;
constexpr int kCodeExport = 203;
constexpr int kCodeConvert = 210;
constexpr int kCodeNewQR = 250;
constexpr int kCodeNewXLS = 251;
constexpr int kCodeNewFR = 252;
constexpr int kCodeCancel = 2;

const QString kSection = QStringLiteral("current");
const QString kDefaultName = QStringLiteral("По умолчанию");

bool isNewCode(int code)
{
    return code >= kCodeNewQR && code <= kCodeNewFR;
}

bool isRunCode(int code)
{
    return (code >= kCodeEdit && code <= kCodeExport) || code == kCodeConvert || isNewCode(code);
}

// The datasets' controls stay disabled while an engine runs.
class ControlsOff
{
public:
    explicit ControlsOff(const TRepoManager &m)
    {
        for (TDataSet *ds : {m.DataSet.get(), m.SubDataSet.get()})
            if (ds) {
                ds->DisableControls();
                off_.push_back(ds);
            }
    }
    ~ControlsOff()
    {
        for (TDataSet *ds : off_)
            ds->EnableControls();
    }
    ControlsOff(const ControlsOff &) = delete;
    ControlsOff &operator=(const ControlsOff &) = delete;

private:
    std::vector<TDataSet *> off_;
};

// The variant files of the group in the folder, as (name, image) pairs: the
// kind's extension in any letter case, the group (and suffix) before "[", a
// name that is not empty between the brackets.
QList<QPair<QString, int>> listVariants(const TRepoManager &m)
{
    QList<QPair<QString, int>> out;
    const QDir dir(TRepoManager::VariantsFolder());
    for (const QString &file : dir.entryList(QDir::Files, QDir::Name)) {
        const QFileInfo fi(file);
        const TReportTypes kind = ReportTypeOfExt(QLatin1Char('.') + fi.suffix());
        if (kind == TReportTypes::rtNone || fi.suffix().isEmpty())
            continue;
        const QString base = fi.completeBaseName();
        const QString prefix = m.GetReportFileName(kind, QStringLiteral("*"), false);
        const QString head = prefix.left(prefix.indexOf(QLatin1Char('[')) + 1);
        if (!base.startsWith(head, Qt::CaseInsensitive) || !base.endsWith(QLatin1Char(']')))
            continue;
        const QString name = VariantOfFileName(base);
        if (!name.isEmpty())
            out.append({name, ReportTypeImageIndex(kind)});
    }
    return out;
}

QTreeWidgetItem *firstNode(QTreeWidget *tree, const QString &text, int image = -2)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *it = tree->topLevelItem(i);
        if (it->text(0) == text && (image == -2 || TkwRepoManagerForm::NodeImage(it) == image))
            return it;
    }
    return nullptr;
}

struct TRunChoice
{
    int code = 0;
    int copies = 1;
    int printerIndex = 0;
    QString printerName;
    bool inOnePaper = false;
};

void runFR(TRepoManager &m, const TRunChoice &c)
{
    const QString file = FindVariantFile(m.GetReportFileName(TReportTypes::rtFR));
    TFR3Manager fr(&m);
    fr.DataSet = m.DataSet;
    fr.SubDataSet = m.SubDataSet;
    for (TDataSet *ds : m.ExtraDatasets())
        if (ds)
            fr.AddDataset(ds);
    fr.PrinterName = c.printerName;
    fr.Database = m.Database;
    fr.AdvancedName = m.AdvancedName;
    fr.GroupName = m.GroupName;
    fr.CurrentReportName = m.CurrentReportName;
    // The engine binds its own copy of the lines; the window writes into the
    // manager's list from OnNeedData, so the copy is taken after it.
    fr.VarList = m.VarList;
    fr.VarObjects = m.VarObjects();
    fr.OnNeedData = [&m, &fr](QObject *Sender) {
        if (m.OnNeedData)
            m.OnNeedData(Sender);
        fr.VarList = m.VarList;
        fr.VarObjects = m.VarObjects();
    };
    if (m.AfterReport)
        fr.AfterReport = m.AfterReport;
    if (m.AfterPrint)
        fr.AfterPrint = m.AfterPrint;
    switch (c.code) {
    case kCodeEdit:
    case kCodeNewFR: fr.DesignReport(file); break;
    case kCodePrint: fr.PrintReport(file, c.copies); break;
    case kCodePreview: fr.PreviewReport(file); break;
    case kCodeExport: fr.ExportReport(file, m.ExportFileName); break;
    default: break;
    }
}

void runXLS(TRepoManager &m, const TRunChoice &c, TkwIniFile &ini)
{
    const QString file = FindVariantFile(m.GetReportFileName(TReportTypes::rtXLS));
    TXLSDM x(&m);
    std::vector<const TVarListObject *> objects;
    auto takeObjects = [&] {
        objects.clear();
        for (TVarListObject *o : m.VarObjects())
            objects.push_back(o);
    };
    takeObjects();
    x.MasterDataset = m.DataSet;
    x.DetailDataset = m.SubDataSet;
    x.OnNeedData = [&m, &takeObjects](QObject *Sender) {
        if (m.OnNeedData)
            m.OnNeedData(Sender);
        takeObjects();
    };
    x.Ini = &ini;
    x.VarList = &m.VarList;
    x.VarObjects = &objects;
    x.GroupName = m.GroupName;
    x.ExportFilename = m.ExportFileName;
    QString result;
    switch (c.code) {
    case kCodeNewXLS:
        // "New" on a name that has its template already opens that one: the user hears which.
        if (QFileInfo::exists(file))
            CreateHintI(QStringLiteral("Шаблон Excel «%1» уже есть в папке «%2»: он открывается для правки.")
                            .arg(QFileInfo(file).fileName(), QDir::toNativeSeparators(QFileInfo(file).absolutePath())));
        x.DesignReport(file);
        break;
    case kCodeEdit: x.DesignReport(file); break;
    case kCodePrint:
    case kCodeExport: x.SaveReport(file, result); break;
    case kCodePreview: x.SaveAndPreviewReport(file, result); break;
    default: break;
    }
}

void runQR(TRepoManager &m, const TRunChoice &c)
{
    TBandedRun run;
    run.Code = c.code;
    run.RepoButton = c.code == kCodePrint ? 1 : c.code == kCodePreview ? 2 : c.code == kCodeConvert ? 10 : 3;
    run.ConvertToName = c.code == kCodeConvert
                            ? m.GetReportFileName(TReportTypes::rtFR, ConvertTargetName(m, m.CurrentReportName))
                            : QString();
    run.Variant = c.code == kCodeNewQR ? TkwRepoManagerForm::DefaultVariantText() : m.CurrentReportName;
    run.PrinterIndex = c.printerIndex;
    run.PrinterName = c.printerName;
    run.Copies = c.copies;
    run.InOnePaper = c.inOnePaper;
    RunBandedReport(m, run);
}

}  // namespace

QString ReportsIniFileName()
{
    return ForceSettingsFolder() + QStringLiteral("reports.ini");
}

QString ConvertTargetName(const TRepoManager &Manager, const QString &Name)
{
    QString name = Name;
    for (int guard = 0; guard < 100000; ++guard) {
        if (!QFileInfo::exists(FindVariantFile(Manager.GetReportFileName(TReportTypes::rtFR, name))))
            return name;
        const int length = int(name.size()) + 3;
        const QString next = NextStr(name, 1, length, length, lpONlyDigits);
        if (next == name)
            break;
        name = next;
    }
    throw kw::Exception(QStringLiteral("Не удалось подобрать имя для варианта ") + Name);
}

void RunRepoManager(TRepoManager &m, int pRepoButton)
{
    // In a run nobody watches (a script started with -EXIT, a robot, the
    // scheduler) a call that prints nothing is a failure its caller hears of:
    // the reason comes as an exception instead of an alert or a box.
    const bool unattended = kw::widgets::unattended();
    if (m.GroupName.trimmed().isEmpty() && m.parent())
        m.GroupName = QString::fromLatin1(m.parent()->metaObject()->className());
    if (m.GroupName.trimmed().isEmpty()) {
        if (unattended)
            throw kw::Exception(QStringLiteral("Не указано имя отчета"));
        CreateHintE(QStringLiteral("Не указано имя отчета"));
        return;
    }
    QString failure;  // why an unattended call printed nothing
    auto warn = [&](const QString &text) {
        if (unattended)
            failure = text;
        else
            CreateHintW(text);
    };
    try {
        TkwRepoManagerForm form(&m);
        form.setWindowTitle(m.GroupName);
        m.SetManagerForm(&form);
        QTreeWidget *tree = form.EditCurrentVariant;

        for (const auto &[name, image] : listVariants(m))
            form.AddNode(name, image);
        if (m.QRFormClass != 0)
            form.AddNode(TkwRepoManagerForm::DefaultVariantText(), ReportTypeImageIndex(TReportTypes::rtQR));
        tree->sortItems(0, Qt::AscendingOrder);

        QTreeWidgetItem *selected = nullptr;
        // The variant the caller named (not the one remembered): a command given
        // in advance runs it or nothing, never another variant in its place.
        const QString namedVariant = m.CurrentReportName;
        const bool namedFound = namedVariant.isEmpty() || firstNode(tree, namedVariant) != nullptr;
        if (!m.CurrentReportName.isEmpty())
            selected = firstNode(tree, m.CurrentReportName);
        if (!selected && tree->topLevelItemCount() > 0)
            selected = tree->topLevelItem(0);

        TkwIniFile ini(ReportsIniFileName());
        if (m.CurrentReportName.isEmpty())
            m.CurrentReportName = ini.ReadString(kSection, m.GroupName, kDefaultName);
        if (m.CurrentReportType == TReportTypes::rtNone)
            m.CurrentReportType = ReportTypeOfExt(ini.ReadString(kSection, m.GroupName + QStringLiteral(".ext"), QString()));
        form.SpinEditCount->setValue(ini.ReadInteger(kSection, m.GroupName + QStringLiteral("_count"), 1));
        if (QTreeWidgetItem *it = firstNode(tree, m.CurrentReportName, ReportTypeImageIndex(m.CurrentReportType)))
            selected = it;
        if (selected)
            tree->setCurrentItem(selected);
        form.SelectPrinter(Coalesce2_String(m.Printername, ini.ReadString(kSection, m.GroupName + QStringLiteral("_printer"), kDefaultName)));

        const bool dialog = pRepoButton < 1 || pRepoButton > 5;
        int code = kCodeCancel;
        for (;;) {
            switch (pRepoButton) {
            case 1: code = kCodePrint; break;
            case 2: code = kCodePreview; break;
            case 3: code = kCodeEdit; break;
            case 4: code = kCodeCancel; break;
            case 5: code = kCodeExport; break;
            default: {
                const bool nobody = !kw::widgets::windowsCanBeAnswered();
                QCoreApplication::processEvents();
                code = kw::widgets::execModal(&form);
                if (unattended && nobody && !isRunCode(code))
                    failure = QStringLiteral("Диспетчер печати группы %1 не показан: отчет запущен без пользователя, "
                                             "команда печати не указана")
                                  .arg(m.GroupName);
                break;
            }
            }
            if (!isRunCode(code))
                break;
            if (!dialog && !namedFound && tree->topLevelItemCount() > 0) {
                warn(QStringLiteral("Вариант отчета %1 группы %2 не найден").arg(namedVariant, m.GroupName));
                code = kCodeCancel;
                break;
            }
            QTreeWidgetItem *node = form.Selected();
            if (!isNewCode(code) && node) {
                m.CurrentReportName = node->text(0);
                m.CurrentReportType = ImageIndexReportType(TkwRepoManagerForm::NodeImage(node));
            }
            if (m.CurrentReportName.isEmpty() && (isNewCode(code) || (code == kCodeEdit && tree->topLevelItemCount() == 0)))
                m.CurrentReportName = code == kCodeNewXLS ? TXLSDM::AskXLSReportName(&form) : kDefaultName;

            QString warning;
            if (m.CurrentReportName.isEmpty())
                warning = QStringLiteral("Не выбран вариант отчета");
            else if (tree->topLevelItemCount() == 0 && !isNewCode(code))
                warning = QStringLiteral("Нет вариантов печатных форм");
            else if (m.CurrentReportName != TkwRepoManagerForm::DefaultVariantText()
                     && !XLSReportNameError(m.CurrentReportName).isEmpty())
                // The name becomes a file name: nothing may lead outside the folder.
                warning = QStringLiteral("Недопустимые символы в имени файла");
            if (warning.isEmpty())
                break;
            if (!dialog) {
                warn(warning);
                // A preset command would meet the same warning again: it ends here.
                code = kCodeCancel;
                break;
            }
            CreateHintW(warning);
        }

        TRunChoice choice;
        choice.code = code;
        choice.copies = m.Copies != 0 ? m.Copies : form.GetCount();
        choice.printerIndex = form.ListPrinters->currentIndex();
        choice.printerName = form.ListPrinters->currentText();
        choice.inOnePaper = form.CheckInOnePaper->isChecked();
        const int image = TkwRepoManagerForm::NodeImage(form.Selected());
        const bool anyNode = form.Selected() != nullptr;
        // Nobody can answer the file dialog of an export or of an Excel result.
        const bool asksFile = m.ExportFileName.trimmed().isEmpty()
                              && ((code == kCodeExport && (image == 6 || !anyNode))
                                  || (image == 7 && (code == kCodePrint || code == kCodePreview || code == kCodeExport)));
        if (code == kCodeExport && anyNode && image != 6 && image != 7) {
            warn(QStringLiteral("Функция не предусмотрена для данного вида отчетов (только FastReport)"));
        } else if (unattended && asksFile) {
            failure = QStringLiteral("Не указан файл результата отчета %1 (ExportFileName): отчет запущен без "
                                     "пользователя")
                          .arg(m.GroupName);
        } else if (unattended && (code == kCodeEdit || isNewCode(code))) {
            failure = QStringLiteral("Редактор отчета %1 не открыт: отчет запущен без пользователя").arg(m.GroupName);
        } else if (code == kCodeNewFR || (code >= kCodeEdit && code <= kCodeExport && (image == 6 || !anyNode))) {
            ControlsOff off(m);
            runFR(m, choice);
        } else if (code == kCodeNewXLS || (code >= kCodeEdit && code <= kCodeExport && image == 7)) {
            ControlsOff off(m);
            runXLS(m, choice, ini);
        } else if (code == kCodeNewQR || (((code >= kCodeEdit && code <= kCodePreview) || code == kCodeConvert) && image == 0)) {
            ControlsOff off(m);
            runQR(m, choice);
        }

        if (QTreeWidgetItem *node = form.Selected()) {
            ini.WriteString(kSection, m.GroupName, node->text(0));
            ini.WriteString(kSection, m.GroupName + QStringLiteral(".ext"),
                            ReportTypeExt(ImageIndexReportType(TkwRepoManagerForm::NodeImage(node))));
        }
        ini.WriteInteger(kSection, m.GroupName + QStringLiteral("_count"), form.GetCount());
        ini.WriteString(kSection, m.GroupName + QStringLiteral("_printer"), form.ListPrinters->currentText());
    } catch (const std::exception &e) {
        if (unattended)
            throw;
        kwMessageError(QStringLiteral("Ошибка: ") + QString::fromUtf8(e.what()));
    }
    if (!failure.isEmpty())
        throw kw::Exception(failure);
}

void InstallRepoManager()
{
    TRepoManager::SetBackEnd(&RunRepoManager);
}
