#pragma once

#include <QByteArray>
#include <QJsonObject>

namespace kw::test {

// Parses a message with Python's email package (Debian's /usr/bin/python3, an
// independent reader) and returns what it saw; see tests/support/read_mail.py for
// the keys. Fails the current test when Python does not answer.
QJsonObject readMailWithPython(const QByteArray &message);

}  // namespace kw::test
