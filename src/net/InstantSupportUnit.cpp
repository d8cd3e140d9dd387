#include "net/InstantSupportUnit.h"

#include "app/FrameCommandsUnit.h"
#include "app/tmIniUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwControls.h"
#include "core/kwFormSaver.h"
#include "core/kwHTTPSend.h"
#include "core/kwShellUnit.h"
#include "core/kwShowHintUnit.h"
#include "core/kwWaitUnit1.h"
#include "core/kwWebEncode.h"
#include "net/CheckOpenSSLUnit.h"
#include "net/MyWebBrowserUnit.h"
#include "platform/os/IniFiles.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exception.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdlib>

namespace kw::net {

namespace {

QList<SupRec> &toolsOverride()
{
    static QList<SupRec> tools;
    return tools;
}

QList<SupRec> programTools()
{
    return {
        {QStringLiteral("TeamViewer (QS)"), QStringLiteral("TeamViewerQS.exe"),
         QStringLiteral("https://download.teamviewer.com/download/TeamViewerQS.exe"), QString()},
        {QStringLiteral("Ammyy Admin"), QStringLiteral("AA_v3.exe"), QStringLiteral("https://www.ammyy.com/AA_v3.php?v=3"),
         QStringLiteral("MSIE Compatible (Synapse)")},
        {QStringLiteral("AnyDesk"), QStringLiteral("AnyDesk.exe"), QStringLiteral("https://download.anydesk.com/AnyDesk.exe"),
         QString()},
        {QStringLiteral("Supremo"), QStringLiteral("Supremo.exe"),
         QStringLiteral("https://www.nanosystems.it/public/download/Supremo.exe"), QString()},
        {QStringLiteral("Aero Admin"), QStringLiteral("AeroAdmin.exe"),
         QStringLiteral("https://download.aeroadmin.com/AeroAdmin.exe"), QString()},
        {QStringLiteral("Mikogo"), QStringLiteral("mikogo-starter.exe"),
         QStringLiteral("https://download.mikogo.com/mikogo-starter.exe"), QString()},
        {QStringLiteral("Ассистент"), QStringLiteral("assistant_fs.exe"),
         QStringLiteral("https://мойассистент.рф/скачать/Download/598"), QString()},
    };
}

}  // namespace

QList<SupRec> SupportTools()
{
    return toolsOverride().isEmpty() ? programTools() : toolsOverride();
}

void SetSupportTools(const QList<SupRec> &Tools)
{
    toolsOverride() = Tools;
}

QByteArray EncodeSupportURL(const QString &URL)
{
    static const QByteArray kept = QByteArrayLiteral("$-_@.&+!*\"'(),;/#?:");
    const QByteArray bytes = toWin1251(URL);
    QByteArray out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || kept.contains(c)) {
            out.append(c);
        } else if (b == ' ') {
            out.append('+');
        } else {
            out.append('%');
            out.append(QByteArray::number(b, 16).rightJustified(2, '0').toUpper());
        }
    }
    return out;
}

}  // namespace kw::net

namespace {

const qint64 kSuspiciousSize = 100000;

QString supDateText(const QDateTime &d)
{
    return d.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
}

QString trustedCertificates()
{
    TMyIniFile *ini = AppIniFile();
    return ini ? ini->ReadString(QStringLiteral("security"), QStringLiteral("MailCAFile"), QString()).trimmed()
               : QString();
}

void setComment(QLabel *label, const QString &colour, const QString &text)
{
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
    label->setText(text);
}

}  // namespace

TInstantSupportForm::TInstantSupportForm(QWidget *parent) : QDialog(parent), FTools(kw::net::SupportTools())
{
    setObjectName(QStringLiteral("InstantSupportForm"));
    setWindowTitle(QStringLiteral("Запрос удаленного управления"));
    setAttribute(Qt::WA_DeleteOnClose);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(
        QStringLiteral("Вы запрашиваете помощь техподдержки с использованием \r\nпрограммы удаленного администрирования:"),
        this));
    auto *grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Имя \r\nпрограммы:"), this), 0, 0);
    EditVar = new QComboBox(this);
    EditVar->setObjectName(QStringLiteral("EditVar"));
    for (const SupRec &r : FTools)
        EditVar->addItem(r.Name);
    grid->addWidget(EditVar, 0, 1);
    ButtonCheckLink = new QPushButton(QStringLiteral("?"), this);
    ButtonCheckLink->setToolTip(QStringLiteral("Проверить ссылку"));
    ButtonCheckLink->setFixedWidth(30);
    grid->addWidget(ButtonCheckLink, 0, 2);
    layout->addLayout(grid);

    LabelComment1 = new QLabel(this);
    LabelComment1->setObjectName(QStringLiteral("LabelComment1"));
    LabelComment2 = new QLabel(this);
    LabelComment2->setObjectName(QStringLiteral("LabelComment2"));
    for (QLabel *l : {LabelComment1, LabelComment2}) {
        l->setWordWrap(true);
        l->setMinimumWidth(420);
        layout->addWidget(l);
    }

    auto *actions = new QHBoxLayout;
    ButtonStart = new QPushButton(QStringLiteral("Запустить \r\nпрограмму"), this);
    ButtonUpdate = new QPushButton(QStringLiteral("Обновить программу"), this);
    actions->addWidget(ButtonStart);
    actions->addWidget(ButtonUpdate);
    layout->addLayout(actions);

    layout->addWidget(new QLabel(QStringLiteral("На случай, если наблюдаются проблемы с загрузкой файла с ресурса:"), this));
    auto *browsers = new QHBoxLayout;
    ButtonExtBrowser = new QPushButton(QStringLiteral("Открыть ссылку на файл \r\nвнешним браузером"), this);
    ButtonIntBrowser = new QPushButton(QStringLiteral("Открыть ссылку на файл \r\nвнутренним браузером"), this);
    browsers->addWidget(ButtonExtBrowser);
    browsers->addWidget(ButtonIntBrowser);
    layout->addLayout(browsers);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    ButtonExit = new QPushButton(QStringLiteral("Выход"), this);
    bottom->addWidget(ButtonExit);
    layout->addLayout(bottom);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    TIniFile ini(SettingsFileName());
    const int saved = ini.ReadInteger(QStringLiteral("common"), QStringLiteral("EditVar"), 0);
    EditVar->setCurrentIndex(saved >= 0 && saved < EditVar->count() ? saved : -1);

    connect(EditVar, &QComboBox::currentIndexChanged, this, [this] {
        if (isVisible())
            RunChecks();
    });
    connect(ButtonCheckLink, &QPushButton::clicked, this, [this] { RunChecks(); });
    connect(ButtonStart, &QPushButton::clicked, this, [this] { StartProgram(); });
    connect(ButtonUpdate, &QPushButton::clicked, this, [this] { UpdateProgram(); });
    connect(ButtonExtBrowser, &QPushButton::clicked, this, [this] { ExtBrowserClick(); });
    connect(ButtonIntBrowser, &QPushButton::clicked, this, [this] { IntBrowserClick(); });
    connect(ButtonExit, &QPushButton::clicked, this, &QWidget::close);

    auto *saver = new TkwFormSaver(this);
    saver->RestorePosOnly = true;
    saver->FormPosition = poScreenCenter;
    saver->Loaded();
}

TInstantSupportForm::~TInstantSupportForm()
{
    if (!FSaveChoice)
        return;
    TIniFile ini(SettingsFileName());
    ini.WriteInteger(QStringLiteral("common"), QStringLiteral("EditVar"), EditVar->currentIndex());
}

QString TInstantSupportForm::SettingsFileName()
{
    return SettingsFolder() + QStringLiteral("InstantSupport.ini");
}

const SupRec *TInstantSupportForm::Chosen() const
{
    const int i = EditVar->currentIndex();
    return i >= 0 && i < FTools.size() ? &FTools[i] : nullptr;
}

QString TInstantSupportForm::LocalFileName() const
{
    const SupRec *r = Chosen();
    if (!r || r->ExeName.isEmpty())
        return QString();
    return SettingsFolder() + r->ExeName;
}

QString TInstantSupportForm::URLFileName() const
{
    const SupRec *r = Chosen();
    return r ? URLToIDNA(r->URL) : QString();
}

void TInstantSupportForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    RunChecks();
}

void TInstantSupportForm::closeEvent(QCloseEvent *event)
{
    // A download still running is told to stop; the window closes once it has.
    if (!StopFormWaits(this)) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TInstantSupportForm::RunChecks()
{
    LocalCheck();
    SiteCheck();
}

void TInstantSupportForm::LocalCheck()
{
    if (!isVisible())
        return;
    const QString name = LocalFileName();
    const QFileInfo fi(name);
    if (!name.isEmpty() && fi.isFile()) {
        const qint64 size = fi.size();
        if (size < kSuspiciousSize)
            setComment(LabelComment1, QStringLiteral("maroon"),
                       QStringLiteral("Файл загружен, но размер подозрительный (%1 байт). Вероятно, это не исполняемый файл")
                           .arg(size));
        else
            setComment(LabelComment1, QStringLiteral("navy"),
                       QStringLiteral("Файл загружен (размер: %1 байт), можно стартовать").arg(size));
        return;
    }
    setComment(LabelComment1, QStringLiteral("maroon"), QStringLiteral("Файл не найден на диске, требуется загрузка"));
}

void TInstantSupportForm::SiteCheck()
{
    try {
        const QString name = LocalFileName();
        const QFileInfo fi(name);
        const bool haveLocal = !name.isEmpty() && fi.isFile();
        const QDateTime localDate = haveLocal ? fi.lastModified() : QDateTime();
        const qint64 localSize = haveLocal ? fi.size() : 0;

        const QString url = URLFileName();
        if (url.isEmpty())
            throw kw::Exception(QStringLiteral("Не могу считать данные по указанной ссылке"));
        TkwHTTPSend http;
        http.ShowWaitForm = false;
        http.CAFile = trustedCertificates();
        if (const SupRec *r = Chosen(); r && !r->UserAgent.isEmpty())
            http.UserAgent = r->UserAgent;
        // An error page's size says nothing about the client.
        if (!http.HTTPMethod(QStringLiteral("HEAD"), url) || http.ResultCode() < 200 || http.ResultCode() > 299)
            throw kw::Exception(QStringLiteral("Не могу считать данные по указанной ссылке"));
        const qint64 siteSize = http.HeaderContentLength();
        const kw::TDateTime modified = http.HeaderLastModified();
        const QDateTime siteDate = modified.value() == 0 ? QDateTime() : modified.toQDateTime();
        const QString siteDateText = siteDate.isValid() ? supDateText(siteDate) : QStringLiteral("не определена");
        if (siteSize <= 0)
            return;
        if (localSize > 0 && localDate.isValid()) {
            const qint64 apart = siteDate.isValid() ? std::llabs(localDate.secsTo(siteDate)) : -1;
            if (localSize == siteSize && apart >= 0 && apart < 60) {
                setComment(LabelComment2, QStringLiteral("navy"), QStringLiteral("Файлы на сайте и загруженный совпадают"));
                return;
            }
            QStringList lines;
            if (apart != 0)
                lines << QStringLiteral("Различаются даты файлов: загруженный: %1, на сайте: %2")
                             .arg(supDateText(localDate), siteDateText);
            if (localSize != siteSize)
                lines << QStringLiteral("Различаются размеры файлов: загруженный: %1, на сайте: %2")
                             .arg(localSize)
                             .arg(siteSize);
            setComment(LabelComment2, QStringLiteral("green"), lines.join(QStringLiteral("\r")));
            return;
        }
        setComment(LabelComment2, QStringLiteral("navy"),
                   QStringLiteral("Размер файла: %1, дата: %2").arg(siteSize).arg(siteDateText));
    } catch (const std::exception &e) {
        setComment(LabelComment2, QStringLiteral("maroon"), QStringLiteral("Ошибка:") + QString::fromUtf8(e.what()));
    }
}

bool TInstantSupportForm::UpdateProgram()
{
    FSaveChoice = true;
    try {
        const QString local = LocalFileName();
        const QString url = URLFileName();
        // Clients come only over https; nothing is saved without a place for it.
        if (local.isEmpty() || !url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
            CreateHintE(QStringLiteral("Не могу получить файл"));
            return false;
        }
        const QString part = local + QStringLiteral(".download");
        TkwHTTPSend http;
        if (const SupRec *r = Chosen(); r && !r->UserAgent.isEmpty())
            http.UserAgent = r->UserAgent;
        http.CAFile = trustedCertificates();
        http.SetWaitForm(new TMyWait(url, nullptr, this, true));
        http.FreeWaitForm = true;
        http.ResultFileName = part;
        http.UseContentSize = true;
        http.CanRedirect = true;
        const bool ok = http.HTTPMethod(QStringLiteral("GET"), QString::fromLatin1(kw::net::EncodeSupportURL(url)));
        // An error page never takes the place of the client kept so far.
        if (!ok || http.ResultCode() < 200 || http.ResultCode() > 299) {
            QFile::remove(part);
            CreateHintE(QStringLiteral("Не могу получить файл"));
            return false;
        }
        // Kept for the user alone and never made executable.
        QFile::setPermissions(part, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (QFile::exists(local) && !QFile::remove(local)) {
            QFile::remove(part);
            throw kw::Exception(QStringLiteral("Не могу заменить файл %1").arg(local));
        }
        if (!QFile::rename(part, local)) {
            QFile::remove(part);
            throw kw::Exception(QStringLiteral("Не могу сохранить файл %1").arg(local));
        }
        RunChecks();
        return true;
    } catch (const std::exception &e) {
        CreateHintE(QString::fromUtf8(e.what()));
        return false;
    }
}

void TInstantSupportForm::StartProgram()
{
    FSaveChoice = true;
    const SupRec *r = Chosen();
    if (LocalFileName().isEmpty() || !r) {
        CreateHintW(QStringLiteral("Файл не указан\rОбратитесь в техподдержку"));
        return;
    }
    // The clients are Windows programs; nothing is started on this system.
    CreateHintW(QStringLiteral("Программа ") + r->Name +
                QStringLiteral(" работает только в Windows и на этом компьютере не запускается."));
}

void TInstantSupportForm::ExtBrowserClick()
{
    const QString url = URLFileName();
    if (url.isEmpty())
        return;
    bool started = false;
    const int rc = ShellRunAndWait(url, QString(), QString(), esNormal, &started);
    if (!started)
        CreateHintW(QStringLiteral("Не удалось открыть %1: %2").arg(url, ShellRunErrorText(rc)));
}

void TInstantSupportForm::IntBrowserClick()
{
    const QString url = URLFileName();
    if (url.isEmpty())
        return;
    auto *browser = CreateAndShowForm<TMyWebBrowserForm>();
    browser->Navigate(url);
}

TInstantSupportForm *ShowInstantSupportForm()
{
    auto *form = new TInstantSupportForm(nullptr);
    form->show();
    return form;
}

void InstallSupportWindows()
{
    RegisterFrameCommand(QStringLiteral("ActionCheckOpenSSL"), [] { ShowCheckOpenSSLForm(); });
    RegisterFrameCommand(QStringLiteral("ActionInstantSupport"), [] { ShowInstantSupportForm(); });
}
