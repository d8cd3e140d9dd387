/*
 * Fills an Excel template from the manager's data and shows the result, or creates and opens the
 * template itself. SaveReport settles the output name first, then lets OnNeedData add variables,
 * copies these into the report and runs it. SaveAndPreviewReport passes the finished file to
 * DesignReport, which only opens a file that exists. The data sets, variable lists and ini file
 * are borrowed pointers: the caller sets them before a run and keeps them alive during it. The
 * rest asks for the name of a new variant and checks it.
 */
#include "reports/XLSDMUnit.h"

#include "core/CalcFileNameUnit.h"
#include "core/kwFiles.h"
#include "core/kwIniUnit.h"
#include "core/kwMessageUnit.h"
#include "core/kwShellUnit.h"
#include "core/kwShowHintUnit.h"
#include "core/kwWaitUnit1.h"
#include "core/kwVariants.h"
#include "grids/kwSaveTableToExcel8Unit.h"
#include "platform/dataset/DataSet.h"
#include "platform/office/OfficeConverter.h"
#include "platform/office/XlsxWriter.h"
#include "platform/printing/XlsxTemplateReport.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Dialogs.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const char *const kSection = "flexcel";
const char *const kLastDir = "lastdir";

// A null or closed data set gives an empty list, so the column lists can be asked for at any time.
QStringList fieldNames(TDataSet *ds)
{
    QStringList out;
    if (ds && ds->Active())
        for (int i = 0; i < ds->FieldCount(); ++i)
            out << ds->Fields(i)->FieldName();
    return out;
}

// The extension of the filter's first pattern (".xls" for "*.xls"); empty for "*".
QString filterExtension(const QString &qtFilter)
{
    // The last pair of brackets is used, so a caption may contain brackets of its own. "Файл Excel
    // (*.xls)" gives "*.xls" and then ".xls"; "Все файлы (*.*)" has a star after the dot and gives
    // nothing, as do empty brackets.
    const qsizetype open = qtFilter.lastIndexOf(u'('), close = qtFilter.lastIndexOf(u')');
    if (open < 0 || close < open)
        return QString();
    const QString first = qtFilter.mid(open + 1, close - open - 1).split(u' ', Qt::SkipEmptyParts).value(0);
    if (!first.startsWith(QLatin1String("*.")) || first.mid(2).contains(u'*'))
        return QString();
    return first.mid(1);
}

}  // namespace

TXLSDM::TXLSDM(QObject *Owner) : QObject(Owner)
{
    setObjectName(QStringLiteral("XLSDM"));
    // A plain named object that does no work itself; it only serves as the sender for OnNeedData.
    // As a child it is freed with this module.
    FlexCelReport = new QObject(this);
    FlexCelReport->setObjectName(QStringLiteral("FlexCelReport"));
}

TXLSDM::~TXLSDM() = default;

QString TXLSDM::SaveFilter()
{
    // Caption and pattern alternate between bars here; askOutputFile turns this into the ";;" form
    // that Qt expects.
    return QStringLiteral("Файл Excel (*.xls)|*.xls|Все файлы (*.*)|*.*");
}

kw::Variant TXLSDM::Current_Date()
{
    return kw::Variant(kw::TDateTime::today());
}

QStringList TXLSDM::DatasetColumns() const
{
    return fieldNames(MasterDataset);
}

QStringList TXLSDM::SubDatasetColumns() const
{
    return fieldNames(DetailDataset);
}

void TXLSDM::ReportBeginDoc()
{
    if (OnNeedData)
        OnNeedData(FlexCelReport);
}

void TXLSDM::DesignReport(const QString &ReportFileName)
{
    const QFileInfo file(ReportFileName);
    // A new workbook is made only when the file is missing, so an existing template or a finished
    // report is opened unchanged.
    if (!file.exists()) {
        // An empty reason means the workbook was saved in the XLS form. Otherwise it still exists,
        // as XLSX, so the user is warned and the file is opened all the same. The inner block ends
        // the wait notice before either message appears.
        QString reason;
        {
            // The conversion to the Excel 97 form may take half a minute.
            TMyWait wait(QStringLiteral("Создание шаблона Excel «%1»...").arg(file.fileName()));
            reason = kw::office::OfficeConverter::saveWorkbook(ReportFileName, [](const QString &xlsx) {
                kw::office::XlsxWriter book(xlsx);
                book.addSheet();
                book.close();
            });
        }
        const QString name = file.fileName(), folder = QDir::toNativeSeparators(file.absolutePath());
        if (reason.isEmpty())
            CreateHintI(QStringLiteral("Создан шаблон Excel «%1» в папке «%2».").arg(name, folder));
        else
            kwMessageWarning(QStringLiteral("Создан шаблон Excel «%1» в папке «%2», но в формате XLSX: "
                                            "преобразование в формат XLS не удалось (%3).")
                                 .arg(name, folder, reason));
    }
    // A failure found only later (the desktop has no program for the file) is said by the opener itself.
    const int code = OpenResultFile(ReportFileName);
    // The code follows the ShellExecute convention, where values above 32 mean success.
    if (code <= 32)
        kwMessageError(QStringLiteral("Не удалось открыть файл «%1»: %2.")
                           .arg(QDir::toNativeSeparators(ReportFileName), ShellRunErrorText(code)));
}

QString TXLSDM::askOutputFile(const QString &ReportFileName)
{
    // Without an ini file, or before a folder was ever saved, the dialog starts in the temporary
    // folder.
    const QString lastDir = Ini ? Ini->ReadString(QString::fromLatin1(kSection), QString::fromLatin1(kLastDir), GetTempDir())
                                : GetTempDir();
    QFileDialog dialog(nullptr, QStringLiteral("Сохранить отчет Excel"));
    dialog.setObjectName(QStringLiteral("SaveDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    const QString filter = FileDialogFilter(SaveFilter());
    dialog.setNameFilters(filter.split(QStringLiteral(";;")));
    dialog.setDirectory(lastDir);
    dialog.selectFile(QFileInfo(ReportFileName).fileName());
    if (kw::widgets::execModal(&dialog) != QDialog::Accepted)
        return QString();
    QString chosen = dialog.selectedFiles().value(0);
    // An accepted dialog that names nothing or a folder counts as a cancel.
    if (chosen.isEmpty() || QFileInfo(chosen).isDir())
        return QString();
    // Any suffix the user typed is kept, even an unusual one: "report.old" stays as it is, while
    // "report" with the Excel filter becomes "report.xls".
    if (QFileInfo(chosen).suffix().isEmpty()) {
        const QString ext = filterExtension(dialog.selectedNameFilter());
        if (!ext.isEmpty())
            chosen += ext;
    }
    // The folder is remembered only after a usable choice; a cancelled dialog leaves the saved one
    // alone.
    if (Ini) {
        Ini->WriteString(QString::fromLatin1(kSection), QString::fromLatin1(kLastDir),
                         NormalizeDirName(QFileInfo(chosen).absolutePath()));
        Ini->UpdateFile();
    }
    return chosen;
}

void TXLSDM::SaveReport(const QString &ReportFileName, QString &Result)
{
    // Cleared first and set only after run has returned, so a cancel or an exception leaves it
    // empty and callers can take a non-empty Result as a finished file.
    Result.clear();
    if (!QFileInfo(ReportFileName).isFile())
        throw kw::Exception(QStringLiteral("Файл %1 не найден.").arg(ReportFileName));
    const QString output = !ExportFilename.isEmpty() ? ExportFilename : askOutputFile(ReportFileName);
    // A cancel returns before OnNeedData is called, so the window's callback has no effect then.
    if (output.isEmpty())
        return;

    kw::printing::XlsxTemplateReport report(ReportFileName);
    // Must come before VarList is read, since the callback may add lines to that very list.
    ReportBeginDoc();
    report.setValue(QStringLiteral("Current_Date"), Current_Date());
    if (VarList)
        for (int i = 0; i < VarList->size(); ++i) {
            const QString &line = VarList->at(i);
            // Only the first "=" divides the line: "Sum=a=b" gives the name Sum and the text
            // "a=b". A line without "=" is a name with empty text, and "=x" has no name and is
            // skipped.
            const qsizetype eq = line.indexOf(u'=');
            const QString name = eq < 0 ? line : line.left(eq);
            if (name.isEmpty())
                continue;
            // Objects are matched to lines by index, so both lists must keep the same order.
            // VarObjects may be null or shorter than VarList; lines past its end use their text.
            const TVarListObject *object =
                VarObjects && size_t(i) < VarObjects->size() ? (*VarObjects)[size_t(i)] : nullptr;
            report.setValue(name, object ? object->Value : kw::Variant(eq < 0 ? QString() : line.mid(eq + 1)));
        }
    report.Dataset = MasterDataset;
    report.SubDataset = DetailDataset;
    report.run(output);
    Result = output;
    CreateHintI(QStringLiteral("Файл %1 создан").arg(Result));
}

void TXLSDM::SaveAndPreviewReport(const QString &ReportFileName, QString &Result)
{
    SaveReport(ReportFileName, Result);
    if (!Result.isEmpty())
        DesignReport(Result);
}

QString XLSReportNameError(const QString &Name)
{
    if (Name.isEmpty())
        return QStringLiteral("Не указано имя отчета");
    // "." and ".." are tested apart from CorrectFilename, as they name folders. For the rest, any
    // change CorrectFilename would make means the name is not usable as typed; it is refused and
    // not silently altered.
    if (Name == QLatin1String(".") || Name == QLatin1String("..") || CorrectFilename(Name) != Name)
        return QStringLiteral("Недопустимые символы в имени файла");
    return QString();
}

QString TXLSDM::AskXLSReportName(QWidget *Parent)
{
    // One dialog serves all rounds, so after a refused name the typed text is still there to be
    // corrected. An empty name just asks again without a message.
    TGetXLSRepoNameDialogForm dialog(Parent);
    for (;;) {
        QCoreApplication::processEvents();
        dialog.EditName->setFocus();
        if (kw::widgets::execModal(&dialog) != mrOk)
            return QString();
        const QString name = dialog.EditName->text();
        if (name.isEmpty())
            continue;
        const QString error = XLSReportNameError(name);
        if (error.isEmpty())
            return name;
        kwMessageWarning(error);
    }
}

TGetXLSRepoNameDialogForm::TGetXLSRepoNameDialogForm(QWidget *Parent) : QDialog(Parent)
{
    setObjectName(QStringLiteral("GetXLSRepoNameDialogForm"));
    setWindowTitle(QStringLiteral("Выбор имени отчета"));
    auto *layout = new QVBoxLayout(this);
    Label1 = new QLabel(QStringLiteral("Укажите имя отчета:"), this);
    EditName = new QLineEdit(this);
    EditName->setObjectName(QStringLiteral("EditName"));
    Label1->setBuddy(EditName);
    layout->addWidget(Label1);
    layout->addWidget(EditName);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    BtnOk = new QPushButton(QStringLiteral("Ok"), this);
    BtnOk->setObjectName(QStringLiteral("BtnOk"));
    BtnOk->setDefault(true);
    BtnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancel);
    layout->addLayout(buttons);
    // The buttons end the dialog with the mr codes because AskXLSReportName compares the result
    // with mrOk and takes everything else as a cancel.
    connect(BtnOk, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    setMinimumWidth(320);
    EditName->setFocus();
}
