#pragma once

#include <QString>

namespace kw::test {

// Makes a self-signed certificate for 127.0.0.1 and localhost (an EC key, two
// days valid) with the openssl tool: the certificate is its own trust anchor.
// False with the tool's output in error.
bool makeTestCertificate(const QString &certFile, const QString &keyFile, QString *error);

}  // namespace kw::test
