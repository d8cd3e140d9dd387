#include "support/HttpsService.h"

#include "support/TestCertificate.h"
#include "support/TestPaths.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace kw::test {

HttpsService::HttpsService(Scheme scheme) : scheme_(scheme) {}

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
