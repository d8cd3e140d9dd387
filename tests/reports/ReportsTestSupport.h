#pragma once
// Helpers of the reports tests: zbarimg reads bar codes and QR codes back from pictures.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace reportstest {

// The symbols zbarimg finds in a picture, "TYPE:data" per line (UTF-8), or empty.
inline QStringList zbarRead(const QString &imageFile, const QStringList &extra = {})
{
    QProcess p;
    QStringList args{QStringLiteral("--quiet"), QStringLiteral("-Supca.enable"), QStringLiteral("-Supce.enable"),
                     QStringLiteral("-Si25.enable"), QStringLiteral("-Scodabar.enable"), QStringLiteral("-Scode93.enable")};
    args << extra << imageFile;
    p.start(QStringLiteral("zbarimg"), args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return {};
    QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    for (QString &l : lines)
        l = l.trimmed();
    return lines;
}

}  // namespace reportstest
