/*
 * Settles the file name for a report's prepared pages, asking with a save dialog when the caller
 * gave none, then has the report write them, so an exception from the writing reaches the caller.
 */
#include "scripting/ReportSaveUnit.h"

#include "platform/widgets/Dialogs.h"

#include <QFileDialog>

namespace {

// The name with its extension replaced by ".fp3" (added when it has none).
QString withFp3(const QString &name)
{
    // A dot counts only after the last separator: "a.b/rep" has its dot at 1 and its separator at
    // 3, so it becomes "a.b/rep.fp3".
    const qsizetype sep = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    const qsizetype dot = name.lastIndexOf(u'.');
    return (dot > sep ? name.left(dot) : name) + QStringLiteral(".fp3");
}

} // namespace

QString SaveFRXReport(IScriptPreparedReport *Report, const QString &FileName)
{
    if (!Report || Report->PreparedPageCount() <= 0)
        return QString();
    QString name = FileName;
    if (name.isEmpty()) {
        QFileDialog dialog;
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setNameFilter(Report->PreparedFilesText() + QStringLiteral(" (*.fp3)"));
        if (kw::widgets::execModal(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        name = withFp3(dialog.selectedFiles().first());
    }
    Report->SavePreparedPages(name);
    return name;
}
