#include "platform/office/OfficeConverter.h"

#include "platform/rtl/Exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <mutex>

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

namespace kw::office {

namespace {

std::mutex &overrideMutex()
{
    static std::mutex m;
    return m;
}

std::optional<QString> &overrideProgram()
{
    static std::optional<QString> p;
    return p;
}

// The export filter of a target format, so the classic formats are chosen by name.
QString filterArgument(const QString &format)
{
    const QString f = format.toLower();
    if (f == QLatin1String("xls"))
        return QStringLiteral("xls:MS Excel 97");
    if (f == QLatin1String("doc"))
        return QStringLiteral("doc:MS Word 97");
    return f;
}

bool failed(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// Puts a copy of `file` at `target`, replacing what is there (a link is replaced, never
// followed). The copy is written beside the target first, so a failed copy leaves the old
// target whole, and only for as long as the copy takes.
bool putInPlace(const QString &file, const QString &target)
{
    const QString temp = target + QStringLiteral(".~kw");
    QFile::remove(temp);
    if (!QFile::copy(file, temp)) {
        QFile::remove(temp);
        return false;
    }
    if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(temp);
        return false;
    }
    return true;
}

}  // namespace

void OfficeConverter::setProgramOverride(std::optional<QString> program)
{
    std::lock_guard lock(overrideMutex());
    overrideProgram() = std::move(program);
}

QString OfficeConverter::program()
{
    {
        std::lock_guard lock(overrideMutex());
        if (overrideProgram())
            return *overrideProgram();
    }
    for (const char *name : {"soffice", "libreoffice"}) {
        const QString p = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!p.isEmpty())
            return p;
    }
    return QString();
}

bool OfficeConverter::canConvertTo(const QString &format)
{
    const QString exe = program();
    if (exe.isEmpty())
        return false;
    const QString f = format.toLower();
    QString module;
    if (f == QLatin1String("xls") || f == QLatin1String("xlsx") || f == QLatin1String("ods"))
        module = QStringLiteral("libsclo.so");
    else if (f == QLatin1String("doc") || f == QLatin1String("docx") || f == QLatin1String("rtf")
             || f == QLatin1String("odt"))
        module = QStringLiteral("libswlo.so");
    if (module.isEmpty())
        return true;
    const QDir dir = QFileInfo(QFileInfo(exe).canonicalFilePath()).absoluteDir();
    // A layout without the usual modules (another packaging): left to the conversion itself.
    if (dir.entryList({QStringLiteral("lib*lo.so")}, QDir::Files).isEmpty())
        return true;
    return dir.exists(module);
}

bool OfficeConverter::convert(const QString &source, const QString &format, const QString &target, QString *error,
                              int timeoutMs)
{
    const QString exe = program();
    if (exe.isEmpty())
        return failed(error, QStringLiteral("LibreOffice не установлен"));
    QTemporaryDir work(QDir::temp().filePath(QStringLiteral("kw-convert-XXXXXX")));
    if (!work.isValid())
        return failed(error, QStringLiteral("не удалось создать временную папку: %1").arg(work.errorString()));
    const QString profile = work.filePath(QStringLiteral("profile"));
    const QString outDir = work.filePath(QStringLiteral("out"));
    QDir().mkpath(outDir);
    // The source under a plain name, so its name never reads as an option.
    const QString input = work.filePath(QStringLiteral("source.") + QFileInfo(source).suffix());
    if (!QFile::copy(source, input))
        return failed(error, QStringLiteral("не удалось прочитать файл %1").arg(QDir::toNativeSeparators(source)));

    QProcess p;
    p.setProgram(exe);
    // Whatever the converter or the libraries it loads write beside themselves (a
    // security library's module list, lock files) lands in the work folder, which
    // goes, never in the folder the program was started from.
    p.setWorkingDirectory(work.path());
    // Its temporary files go into the work folder too: with TMPDIR set but empty the
    // converter puts its security database in the working folder and the file system's
    // root, and a caller's TMPDIR may be anything.
    const QString converterTemp = work.filePath(QStringLiteral("tmp"));
    QDir().mkpath(converterTemp);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), converterTemp);
    p.setProcessEnvironment(env);
    p.setArguments({QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile).toString(),
                    QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--nologo"),
                    QStringLiteral("--convert-to"), filterArgument(format), QStringLiteral("--outdir"), outDir, input});
    p.setProcessChannelMode(QProcess::MergedChannels);
    // A group of its own: on time-out the whole converter (it starts helpers) is killed.
    p.setChildProcessModifier([] { ::setsid(); });
    p.start();
    if (!p.waitForStarted())
        return failed(error, QStringLiteral("не удалось запустить %1: %2").arg(exe, p.errorString()));
    if (!p.waitForFinished(timeoutMs)) {
        if (p.processId() > 0)
            ::kill(-pid_t(p.processId()), SIGKILL);
        p.kill();
        p.waitForFinished(5000);
        return failed(error, QStringLiteral("LibreOffice не закончил преобразование за %1 с").arg(timeoutMs / 1000));
    }
    const QString output = QString::fromLocal8Bit(p.readAll()).trimmed();
    const QString result = QDir(outDir).filePath(QStringLiteral("source.") + format.toLower());
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || !QFileInfo(result).isFile()
        || QFileInfo(result).size() == 0)
        return failed(error, QStringLiteral("LibreOffice не преобразовал файл (код %1)%2")
                                 .arg(p.exitCode())
                                 .arg(output.isEmpty() ? QString() : QStringLiteral(": ") + output.right(400)));
    if (!putInPlace(result, target))
        return failed(error, QStringLiteral("не удалось записать %1").arg(QDir::toNativeSeparators(target)));
    return true;
}

QString OfficeConverter::saveWorkbook(const QString &target, const std::function<void(const QString &xlsxPath)> &write)
{
    if (QFileInfo(target).suffix().compare(QLatin1String("xls"), Qt::CaseInsensitive) != 0) {
        write(target);
        return QString();
    }
    QString reason;
    if (!available())
        reason = QStringLiteral("LibreOffice не установлен");
    else if (!canConvertTo(QStringLiteral("xls")))
        reason = QStringLiteral("в LibreOffice не установлен модуль электронных таблиц");
    if (!reason.isEmpty()) {
        write(target);
        return reason;
    }
    // The workbook is built and converted in a work folder of its own: a conversion takes
    // long, and nothing but the finished file is ever to be seen beside the target.
    QTemporaryDir work(QDir::temp().filePath(QStringLiteral("kw-workbook-XXXXXX")));
    if (!work.isValid())
        throw kw::Exception(QStringLiteral("Не удалось создать временную папку для книги \"%1\": %2")
                                .arg(QDir::toNativeSeparators(target), work.errorString()));
    const QString xlsx = work.filePath(QStringLiteral("book.xlsx"));
    write(xlsx);
    if (convert(xlsx, QStringLiteral("xls"), target, &reason))
        return QString();
    // The XLSX content under the target's name.
    if (!putInPlace(xlsx, target))
        throw kw::Exception(QStringLiteral("Не удалось записать файл \"%1\"").arg(QDir::toNativeSeparators(target)));
    return reason.isEmpty() ? QStringLiteral("LibreOffice не преобразовал файл") : reason;
}

QString OfficeConverter::keptAsXlsxText(const QString &target, const QString &reason)
{
    return QStringLiteral("Книга \"%1\" сохранена в формате XLSX: преобразование в формат XLS не удалось (%2)")
        .arg(QDir::toNativeSeparators(target), reason);
}

}  // namespace kw::office
