#pragma once

// A python3 HTTPS server on loopback with its own self-signed certificate
// (made by the openssl tool), for the HTTP client tests. See https_service.py
// for the paths it answers. The folder holds the certificate (caFile(), the
// one trust anchor that makes the server trusted), a second certificate of
// nobody (otherCaFile()) and the files the server serves.

#include "support/LoopbackServer.h"
#include "support/TempDir.h"

#include <memory>

namespace kw::test {

class HttpsService
{
public:
    HttpsService();
    ~HttpsService();
    HttpsService(const HttpsService &) = delete;
    HttpsService &operator=(const HttpsService &) = delete;

    // Makes the certificates and starts the server; false with errorString().
    bool start();
    void stop();

    QString caFile() const;
    QString otherCaFile() const;
    // "https://127.0.0.1:<port>"
    QString baseUrl() const;
    quint16 port() const;
    QString errorString() const { return error_; }

    // What /ok/ serves.
    void setSheet(const QByteArray &bytes);
    void setSheetFile(const QString &fileName);
    // The size /big/ and /bigchunked/ send.
    void setBigSize(qint64 bytes);
    // The request lines ("GET /ok/...") received so far.
    QStringList requests() const;

private:
    bool makeCertificate(const QString &name, const QString &keyName);
    TempDir dir_;
    std::unique_ptr<LoopbackServer> server_;
    QString error_;
};

}  // namespace kw::test
