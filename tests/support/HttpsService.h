#pragma once

// A python3 HTTP(S) server on loopback for the HTTP client tests. See
// https_service.py for the paths it answers. The HTTPS server has its own
// self-signed certificate (made by the openssl tool): caFile() is the one trust
// anchor that makes it trusted, otherCaFile() a certificate of nobody. A server
// made with Scheme::Http speaks plain HTTP (and serves as a proxy for the
// absolute requests a client sends through one). The folder also holds the
// files the server serves and its request logs.
//
// Engine::Nginx runs nginx instead (the real static server: byte ranges, HEAD,
// Last-Modified from the files' dates): it serves the files put with
// serveFile() at "/<name>", and requests() reads its access log (lines
// 'GET /name 206 "bytes=10-"': method, path, status and the Range asked for);
// the python routes are not there.

#include "support/LoopbackServer.h"
#include "support/TempDir.h"

#include <QJsonObject>
#include <QList>

#include <memory>

namespace kw::test {

class HttpsService
{
public:
    enum class Scheme { Https, Http };
    enum class Engine { Python, Nginx };
    explicit HttpsService(Scheme scheme = Scheme::Https, Engine engine = Engine::Python);
    ~HttpsService();
    HttpsService(const HttpsService &) = delete;
    HttpsService &operator=(const HttpsService &) = delete;

    // Makes the certificates and starts the server; false with errorString().
    bool start();
    void stop();

    QString caFile() const;
    QString otherCaFile() const;
    // "https://127.0.0.1:<port>" (or "http://...")
    QString baseUrl() const;
    quint16 port() const;
    QString errorString() const { return error_; }

    // What /ok/ serves.
    void setSheet(const QByteArray &bytes);
    void setSheetFile(const QString &fileName);
    // The size /big/ and /bigchunked/ send.
    void setBigSize(qint64 bytes);
    // A file served at "/<name>" by nginx and by the python route /file/;
    // its full path (to change or date it).
    QString serveFile(const QString &name, const QByteArray &bytes);
    QString servedFilePath(const QString &name) const;
    // The request lines ("GET /ok/...") received so far.
    QStringList requests() const;
    // Every request received so far: "method", "path", "proxied" (sent in the
    // absolute form of a proxy), "headers" (an array of [name, value]) and
    // "body" (Base64; see recordBody).
    QList<QJsonObject> requestRecords() const;
    // The value of the first header of that name (case-insensitive) in a record.
    static QString recordHeader(const QJsonObject &record, const QString &name);
    static QByteArray recordBody(const QJsonObject &record);

private:
    bool startOnce();
    bool startNginx();
    Scheme scheme_;
    Engine engine_;
    TempDir dir_;
    std::unique_ptr<LoopbackServer> server_;
    QString error_;
};

}  // namespace kw::test
