#include "support/HttpsService.h"

#include "support/TestCertificate.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace kw::test {

HttpsService::HttpsService(Scheme scheme, Engine engine) : scheme_(scheme), engine_(engine) {}

HttpsService::~HttpsService()
{
    stop();
}

bool HttpsService::start()
{
    if (!makeTestCertificate(dir_.file(QStringLiteral("cert.pem")), dir_.file(QStringLiteral("key.pem")), &error_) ||
        !makeTestCertificate(dir_.file(QStringLiteral("other.pem")), dir_.file(QStringLiteral("other-key.pem")),
                             &error_))
        return false;
    dir_.write(QStringLiteral("www/big_size"), "1024");
    return startOnFreshPorts([this] { return startOnce(); }, [this] { return error_; });
}

bool HttpsService::startOnce()
{
    if (engine_ == Engine::Nginx)
        return startNginx();
    const bool tls = scheme_ == Scheme::Https;
    server_ = std::make_unique<LoopbackServer>(
        QStringLiteral("/usr/bin/python3"),
        QStringList{sourceDir() + QStringLiteral("/tests/support/https_service.py"), QStringLiteral("{port}"),
                    tls ? dir_.file(QStringLiteral("cert.pem")) : QStringLiteral("-"),
                    tls ? dir_.file(QStringLiteral("key.pem")) : QStringLiteral("-"), dir_.file(QStringLiteral("www"))});
    server_->setReadyText("ready");
    if (!server_->start()) {
        error_ = server_->errorString() + QLatin1Char(' ') + QString::fromLocal8Bit(server_->output());
        server_.reset();
        return false;
    }
    return true;
}

bool HttpsService::startNginx()
{
    const bool tls = scheme_ == Scheme::Https;
    const quint16 port = freeLoopbackPort();
    QDir().mkpath(dir_.file(QStringLiteral("nginx/tmp")));
    const QString conf =
        QStringLiteral("daemon off;\nmaster_process off;\nworker_processes 1;\npid %1/nginx.pid;\n"
                       "error_log %1/error.log;\nevents { worker_connections 64; }\n"
                       "http {\n  default_type application/octet-stream;\n"
                       "  log_format kw '$request_method $request_uri $status \"$http_range\"';\n"
                       "  access_log %2/access.log kw;\n"
                       "  client_body_temp_path %1/tmp/body; proxy_temp_path %1/tmp/proxy;\n"
                       "  fastcgi_temp_path %1/tmp/fastcgi; uwsgi_temp_path %1/tmp/uwsgi; scgi_temp_path %1/tmp/scgi;\n"
                       "  sendfile on; keepalive_timeout 5;\n"
                       "  server {\n    listen 127.0.0.1:%3%4;\n%5    root %2;\n    location / { }\n  }\n}\n")
            .arg(dir_.file(QStringLiteral("nginx")), dir_.file(QStringLiteral("www")), QString::number(port),
                 tls ? QStringLiteral(" ssl") : QString(),
                 tls ? QStringLiteral("    ssl_certificate %1;\n    ssl_certificate_key %2;\n")
                           .arg(dir_.file(QStringLiteral("cert.pem")), dir_.file(QStringLiteral("key.pem")))
                     : QString());
    dir_.write(QStringLiteral("nginx/nginx.conf"), conf.toUtf8());
    server_ = std::make_unique<LoopbackServer>(
        QStringLiteral("/usr/sbin/nginx"),
        QStringList{QStringLiteral("-p"), dir_.file(QStringLiteral("nginx")), QStringLiteral("-e"),
                    dir_.file(QStringLiteral("nginx/error.log")), QStringLiteral("-c"),
                    dir_.file(QStringLiteral("nginx/nginx.conf"))});
    server_->setPort(port);
    if (!server_->start()) {
        QFile log(dir_.file(QStringLiteral("nginx/error.log")));
        log.open(QIODevice::ReadOnly);
        error_ = server_->errorString() + QLatin1Char(' ') + QString::fromLocal8Bit(server_->output()) +
                 QString::fromLocal8Bit(log.readAll());
        server_.reset();
        return false;
    }
    return true;
}

QString HttpsService::serveFile(const QString &name, const QByteArray &bytes)
{
    dir_.write(QStringLiteral("www/") + name, bytes);
    return servedFilePath(name);
}

QString HttpsService::servedFilePath(const QString &name) const
{
    return dir_.file(QStringLiteral("www/") + name);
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
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(scheme_ == Scheme::Https ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(port());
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
    if (engine_ == Engine::Nginx) {
        QFile log(dir_.file(QStringLiteral("www/access.log")));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        QStringList out;
        for (const QString &line : QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            out << line;
        return out;
    }
    QFile f(dir_.file(QStringLiteral("www/requests.log")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QList<QJsonObject> HttpsService::requestRecords() const
{
    QList<QJsonObject> out;
    QFile f(dir_.file(QStringLiteral("www/requests.jsonl")));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            out << QJsonDocument::fromJson(line).object();
    return out;
}

QString HttpsService::recordHeader(const QJsonObject &record, const QString &name)
{
    for (const QJsonValue &h : record.value(QStringLiteral("headers")).toArray()) {
        const QJsonArray pair = h.toArray();
        if (pair.size() == 2 && pair.at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
            return pair.at(1).toString();
    }
    return {};
}

QByteArray HttpsService::recordBody(const QJsonObject &record)
{
    return QByteArray::fromBase64(record.value(QStringLiteral("body")).toString().toLatin1());
}

}  // namespace kw::test
