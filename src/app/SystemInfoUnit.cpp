/*
 * Builds a plain-text report on the workstation and shows it in a read-only dialog. SystemInfoText
 * reads two text files below the given /proc folder, picks single values out of them and adds what
 * Qt and the Firebird layer answer. A source that fails yields an empty string instead of an
 * error, and the row helper turns that into the words for "no data". The dialog caches nothing:
 * Refresh rebuilds the report and replaces the text.
 */
#include "app/SystemInfoUnit.h"

#include "app/tmDBUnit.h"
#include "platform/fb/Database.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSysInfo>
#include <QThread>
#include <QVBoxLayout>

namespace {

// Reads at most 1 MiB (1 << 20 bytes) and drops the rest. A file that cannot be opened gives a
// null string, in which no key is found later.
QString readSmall(const QString &name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.read(1 << 20));
}

// "key : value" lines; the first value of a key.
QString field(const QString &text, const QString &key)
{
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        // The line is cut at its first colon, so a value may itself hold colons. A missing colon,
        // or one at position 0, means there is no key. Trimming removes the tabs /proc/cpuinfo
        // puts before the colon.
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0 && line.left(colon).trimmed().compare(key, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return QString();
}

// Takes the number before the first space as kilobytes and drops the fraction: "16384256 kB" gives
// 16000 МБ. Text that does not start with a number comes back unchanged, so a missing key stays
// empty and is reported as no data.
QString memoryText(const QString &kb)
{
    bool ok = false;
    const qint64 v = kb.split(QLatin1Char(' ')).value(0).toLongLong(&ok);
    if (!ok)
        return kb;
    return QStringLiteral("%1 МБ").arg(v / 1024);
}

}  // namespace

QString SystemInfoText(const QString &ProcFolder)
{
    QStringList out;
    auto line = [&out](const QString &name, const QString &value) {
        out << name + QStringLiteral(": ") + (value.isEmpty() ? QStringLiteral("нет данных") : value);
    };
    out << QStringLiteral("Система");
    line(QStringLiteral("  Операционная система"), QSysInfo::prettyProductName());
    line(QStringLiteral("  Ядро"), QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion());
    line(QStringLiteral("  Архитектура"), QSysInfo::currentCpuArchitecture());
    line(QStringLiteral("  Имя компьютера"), QSysInfo::machineHostName());
    out << QString();

    const QString cpu = readSmall(ProcFolder + QStringLiteral("/cpuinfo"));
    out << QStringLiteral("Процессор");
    QString model = field(cpu, QStringLiteral("model name"));
    // Some ARM kernels list no "model name"; a "Hardware" line stands in for it.
    if (model.isEmpty())
        model = field(cpu, QStringLiteral("Hardware"));
    line(QStringLiteral("  Модель"), model);
    int cores = 0;
    // Counts the lines that open a processor's block. The match is case-sensitive, and with no
    // such line Qt's own thread count is shown instead.
    for (const QString &l : cpu.split(QLatin1Char('\n')))
        if (l.startsWith(QLatin1String("processor")))
            ++cores;
    line(QStringLiteral("  Логических процессоров"),
         QString::number(cores > 0 ? cores : QThread::idealThreadCount()));
    const QString mhz = field(cpu, QStringLiteral("cpu MHz"));
    if (!mhz.isEmpty())
        line(QStringLiteral("  Частота, МГц"), mhz);
    out << QString();

    const QString mem = readSmall(ProcFolder + QStringLiteral("/meminfo"));
    out << QStringLiteral("Память");
    line(QStringLiteral("  Всего"), memoryText(field(mem, QStringLiteral("MemTotal"))));
    line(QStringLiteral("  Доступно"), memoryText(field(mem, QStringLiteral("MemAvailable"))));
    line(QStringLiteral("  Файл подкачки"), memoryText(field(mem, QStringLiteral("SwapTotal"))));
    out << QString();

    out << QStringLiteral("Программа");
    line(QStringLiteral("  Qt"), QString::fromLatin1(qVersion()));
    QString client;
    try {
        client = kw::fb::clientLibraryVersion();
    } catch (...) {
    }
    line(QStringLiteral("  Клиент Firebird"), client);
    // Without a data module or an open connection both rows are left out. When connected but the
    // query throws, the server row stays and says no data.
    if (DM && DM->DB->connected()) {
        QString engine;
        try {
            engine = DM->QueryValue(QStringLiteral("select rdb$get_context('SYSTEM', 'ENGINE_VERSION') "
                                                   "from rdb$database"))
                         .toString();
        } catch (...) {
        }
        line(QStringLiteral("  Сервер Firebird"), engine);
        line(QStringLiteral("  База данных"), DM->DB->databaseName());
    }
    // QScreen counts device-independent pixels: a 3840 x 2160 panel scaled by 2 is listed as 1920
    // x 1080.
    if (QScreen *s = QGuiApplication::primaryScreen())
        line(QStringLiteral("  Экран"),
             QStringLiteral("%1 x %2").arg(s->geometry().width()).arg(s->geometry().height()));
    line(QStringLiteral("  Графическая платформа"), QGuiApplication::platformName());
    return out.join(QLatin1Char('\n'));
}

TSystemInfoForm::TSystemInfoForm(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("SystemInfoForm"));
    setWindowTitle(QStringLiteral("О системе"));
    auto *lay = new QVBoxLayout(this);
    Memo = new QPlainTextEdit(this);
    Memo->setReadOnly(true);
    Memo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    lay->addWidget(Memo);
    auto *buttons = new QHBoxLayout;
    BtnCopy = new QPushButton(QStringLiteral("Копировать"), this);
    BtnClose = new QPushButton(QStringLiteral("Закрыть"), this);
    buttons->addWidget(BtnCopy);
    buttons->addStretch();
    buttons->addWidget(BtnClose);
    lay->addLayout(buttons);
    connect(BtnCopy, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(Memo->toPlainText()); });
    connect(BtnClose, &QPushButton::clicked, this, &QDialog::close);
    resize(560, 460);
    // Comes last because Refresh writes into Memo, which must exist by then.
    Refresh();
}

void TSystemInfoForm::Refresh()
{
    Memo->setPlainText(SystemInfoText());
}
