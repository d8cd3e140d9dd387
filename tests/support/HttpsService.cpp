#include "support/HttpsService.h"

#include "support/TestPaths.h"

#include <QFile>
#include <QProcess>

namespace kw::test {

HttpsService::HttpsService() = default;

HttpsService::~HttpsService()
{
    stop();
}

bool HttpsService::makeCertificate(const QString &name, const QString &keyName)
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-nodes"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                   QStringLiteral("-keyout"), dir_.file(keyName), QStringLiteral("-out"), dir_.file(name),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1")});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
        error_ = QStringLiteral("openssl req failed: ") + QString::fromLocal8Bit(openssl.readAll());
        return false;
    }
    return true;
}

bool HttpsService::start()
{
    if (!makeCertificate(QStringLiteral("cert.pem"), QStringLiteral("key.pem")) ||
        !makeCertificate(QStringLiteral("other.pem"), QStringLiteral("other-key.pem")))
        return false;
    dir_.write(QStringLiteral("www/big_size"), "1024");
    server_ = std::make_unique<LoopbackServer>(
        QStringLiteral("/usr/bin/python3"),
        QStringList{sourceDir() + QStringLiteral("/tests/support/https_service.py"), QStringLiteral("{port}"),
                    dir_.file(QStringLiteral("cert.pem")), dir_.file(QStringLiteral("key.pem")),
                    dir_.file(QStringLiteral("www"))});
    if (!server_->start()) {
        error_ = server_->errorString() + QLatin1Char(' ') + QString::fromLocal8Bit(server_->output());
        server_.reset();
        return false;
    }
    return true;
}

void HttpsService::stop()
{
    if (server_)
        server_->stop();
    server_.reset();
}

QString HttpsService::caFile() const
{
    return dir_.file(QStringLiteral("cert.pem"));
}

QString HttpsService::otherCaFile() const
{
    return dir_.file(QStringLiteral("other.pem"));
}

quint16 HttpsService::port() const
{
    return server_ ? server_->port() : 0;
}

QString HttpsService::baseUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(port());
}

void HttpsService::setSheet(const QByteArray &bytes)
{
    dir_.write(QStringLiteral("www/sheet"), bytes);
}

void HttpsService::setSheetFile(const QString &fileName)
{
    QFile f(fileName);
    if (f.open(QIODevice::ReadOnly))
        setSheet(f.readAll());
}

void HttpsService::setBigSize(qint64 bytes)
{
    dir_.write(QStringLiteral("www/big_size"), QByteArray::number(bytes));
}

QStringList HttpsService::requests() const
{
    QFile f(dir_.file(QStringLiteral("www/requests.log")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace kw::test
