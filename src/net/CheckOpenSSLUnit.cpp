#include "net/CheckOpenSSLUnit.h"

#include "app/BaseMainFormUnit.h"
#include "core/kwControls.h"
#include "core/kwFormSaver.h"
#include "core/kwShellUnit.h"
#include "core/kwShowHintUnit.h"
#include "net/MyWebBrowserUnit.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Application.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <curl/curl.h>
#include <openssl/crypto.h>

namespace kw::net {

namespace {

std::function<TOpenSSLState()> &probeHook()
{
    static std::function<TOpenSSLState()> hook;
    return hook;
}

}  // namespace

TOpenSSLState ProbeOpenSSL()
{
    if (probeHook())
        return probeHook()();
    TOpenSSLState s;
    const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
    if (!info)
        throw kw::Exception(QStringLiteral("libcurl не сообщает сведений о себе"));
    s.TlsBackEnd = info->ssl_version ? QString::fromLatin1(info->ssl_version) : QString();
    if (!s.TlsBackEnd.startsWith(QLatin1String("OpenSSL"), Qt::CaseInsensitive))
        return s;
    const char *version = OpenSSL_version(OPENSSL_VERSION);
    s.Version = version ? QString::fromLatin1(version) : QString();
    s.Loaded = OpenSSL_version_num() != 0 && !s.Version.isEmpty();
    return s;
}

void SetOpenSSLProbe(std::function<TOpenSSLState()> Probe)
{
    probeHook() = std::move(Probe);
}

QString OpenSSLPageAddress()
{
    return SupportWebSite() + QStringLiteral("/download/utils/openssl/");
}

}  // namespace kw::net

TCheckOpenSSLForm::TCheckOpenSSLForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CheckOpenSSLForm"));
    setWindowTitle(QStringLiteral("Проверка OpenSSL на данном рабочем месте"));
    setAttribute(Qt::WA_DeleteOnClose);

    auto *layout = new QVBoxLayout(this);
    LabelStatus = new QLabel(QStringLiteral("Статус OpenSSL"), this);
    LabelStatus->setObjectName(QStringLiteral("LabelStatus"));
    LabelStatus->setWordWrap(true);
    QFont bold = LabelStatus->font();
    bold.setBold(true);
    LabelStatus->setFont(bold);
    LabelStatus->setMinimumHeight(40);
    layout->addWidget(LabelStatus);
    LabelVersion = new QLabel(this);
    LabelVersion->setObjectName(QStringLiteral("LabelVersion"));
    layout->addWidget(LabelVersion);

    ButtonCheck = new QPushButton(QStringLiteral("Проверить наличие OpenSSl"), this);
    layout->addWidget(ButtonCheck);

    LabelSite = new QLabel(QStringLiteral("Дистрибутивы библиотек OpenSSL на нашем сайте:"), this);
    layout->addWidget(LabelSite);
    ButtonDownload = new QPushButton(QStringLiteral("Скачать необходимые библиотеки с сайта в каталог программы"), this);
    layout->addWidget(ButtonDownload);
    // The libraries come from the system's packages; the choices of the
    // download stay visible but have nothing to choose.
    CheckAltLib = new QCheckBox(QStringLiteral("Скачать также альтернативную библиотеку (не обязательно)"), this);
    CheckMsvcr = new QCheckBox(QStringLiteral("Скачать также библиотеку  msvcr120.dll (потребуется, если после "
                                              "загрузки основных библиотек появится ошибка)"),
                               this);
    for (QCheckBox *c : {CheckAltLib, CheckMsvcr}) {
        c->setChecked(false);
        c->setEnabled(false);
        layout->addWidget(c);
    }

    auto *buttons = new QHBoxLayout;
    ButtonIntBrowser = new QPushButton(QStringLiteral("Внутренний браузер"), this);
    ButtonExtBrowser = new QPushButton(QStringLiteral("Внешний браузер"), this);
    ButtonClose = new QPushButton(QStringLiteral("Закрыть"), this);
    buttons->addWidget(ButtonIntBrowser);
    buttons->addWidget(ButtonExtBrowser);
    buttons->addStretch(1);
    buttons->addWidget(ButtonClose);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(ButtonCheck, &QPushButton::clicked, this, [this] {
        CheckSSL();
        CreateHint(LabelStatus->text());
    });
    connect(ButtonDownload, &QPushButton::clicked, this, [this] { DownloadClick(); });
    connect(ButtonExtBrowser, &QPushButton::clicked, this, [this] { ExtBrowserClick(); });
    connect(ButtonIntBrowser, &QPushButton::clicked, this, [this] { IntBrowserClick(); });
    connect(ButtonClose, &QPushButton::clicked, this, &QDialog::reject);

    auto *saver = new TkwFormSaver(this);
    saver->CheckMDI = true;
    saver->RestorePosOnly = true;
    saver->FormPosition = poScreenCenter;
    saver->Loaded();
    CheckSSL();
}

void TCheckOpenSSLForm::CheckSSL()
{
    QString text;
    QString colour;
    try {
        const kw::net::TOpenSSLState s = kw::net::ProbeOpenSSL();
        if (s.Loaded) {
            colour = QStringLiteral("navy");
            text = QStringLiteral("Библиотека загружена, OpenSSL доступен на этом ПК");
        } else {
            colour = QStringLiteral("maroon");
            text = QStringLiteral("Библиотека не найдена, OpenSSL пока не доступен на этом ПК");
        }
        QStringList details;
        if (!s.Version.isEmpty())
            details << s.Version;
        if (!s.TlsBackEnd.isEmpty())
            details << QStringLiteral("TLS в libcurl: ") + s.TlsBackEnd;
        LabelVersion->setText(details.join(QStringLiteral("; ")));
    } catch (const std::exception &e) {
        colour = QStringLiteral("red");
        text = QStringLiteral("Ошибка: ") + QString::fromUtf8(e.what()) + QStringLiteral("\r\n") +
               QStringLiteral("Очевидно, на этом ПК проблемы с OpenSSL");
        LabelVersion->clear();
    }
    LabelStatus->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
    LabelStatus->setText(text);
}

void TCheckOpenSSLForm::DownloadClick()
{
    CreateHintI(QStringLiteral("Библиотеки OpenSSL устанавливаются пакетами системы (libssl3); загрузка не требуется."));
}

void TCheckOpenSSLForm::ExtBrowserClick()
{
    const QString page = kw::net::OpenSSLPageAddress();
    bool started = false;
    const int rc = ShellRunAndWait(page, QString(), QString(), esNormal, &started);
    if (!started)
        CreateHintW(QStringLiteral("Не удалось открыть %1: %2").arg(page, ShellRunErrorText(rc)));
}

void TCheckOpenSSLForm::IntBrowserClick()
{
    CreateAndShowForm<TMyWebBrowserForm>()->Navigate(kw::net::OpenSSLPageAddress());
}

TCheckOpenSSLForm *ShowCheckOpenSSLForm()
{
    static QPointer<TCheckOpenSSLForm> open;
    if (!open)
        open = new TCheckOpenSSLForm(kw::widgets::mainForm());
    open->show();
    open->raise();
    open->activateWindow();
    return open;
}
