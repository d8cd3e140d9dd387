/*
 * Has the openssl tool write both files in one blocking run and turns its exit into a bool.
 */
#include "support/TestCertificate.h"

#include <QProcess>

namespace kw::test {

bool makeTestCertificate(const QString &certFile, const QString &keyFile, QString *error)
{
    QProcess openssl;
    // One stream for both channels, so that readAll() below also returns what openssl wrote to
    // standard error.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-nodes"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                   QStringLiteral("-keyout"), keyFile, QStringLiteral("-out"), certFile, QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1")});
    // The wait is also false when openssl could not be started; the text after the prefix is then
    // empty.
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("openssl req failed: ") + QString::fromLocal8Bit(openssl.readAll());
        return false;
    }
    return true;
}

}  // namespace kw::test
