#pragma once

// Short texts (stored passwords) enciphered with a key into printable text:
// Blowfish in 8-bit cipher feedback, the initial vector being the key's encryption
// of a zero block, the result in Base64. The key is the password's Windows-1251
// bytes (1 to 56 of them); other sizes raise EkwCryptError "Invalid key size".

#include <QString>

#include "platform/rtl/Exception.h"

class EkwCryptError : public kw::Exception
{
public:
    using kw::Exception::Exception;
};

QString EncryptString(const QString &Text, const QString &Password);
// Text that is not a cipher text of this key gives meaningless text, never an error.
QString DecryptString(const QString &Text, const QString &Password);
