/*
 * Both calls turn the password into a Blowfish key schedule and run one shared byte-by-byte pass:
 * encryption goes from Windows-1251 bytes through the cipher to Base64, and decryption goes the
 * same way back.
 */
#include "core/kwCryptUnit.h"

#include "core/kwBlowfish.h"
#include "platform/rtl/CodePages.h"

#include <cstring>

namespace {

QByteArray keyOf(const QString &password)
{
    QByteArray key = kw::toWin1251(password);
    if (key.isEmpty() || key.size() > kw::Blowfish::MaxKeyBytes)
        throw EkwCryptError(QStringLiteral("Invalid key size"));
    return key;
}

// CFB-8 over the bytes in place; the register starts as E_K(0^8).
void cfb8(const kw::Blowfish &bf, QByteArray &data, bool encrypt)
{
    std::uint8_t reg[8] = {};
    bf.encryptBlock(reg);
    auto *p = reinterpret_cast<std::uint8_t *>(data.data());
    for (qsizetype i = 0; i < data.size(); ++i) {
        std::uint8_t out[8];
        std::memcpy(out, reg, 8);
        bf.encryptBlock(out);
        const std::uint8_t in = p[i];
        const std::uint8_t res = in ^ out[0];
        // The register must take the cipher byte in both directions, the result when encrypting
        // and the input when decrypting; both sides then see the same register, which is why
        // decryption also uses encryptBlock.
        const std::uint8_t cipherByte = encrypt ? res : in;
        std::memmove(reg, reg + 1, 7);
        reg[7] = cipherByte;
        p[i] = res;
    }
}

} // namespace

QString EncryptString(const QString &Text, const QString &Password)
{
    const kw::Blowfish bf(keyOf(Password));
    QByteArray data = kw::toWin1251(Text);
    cfb8(bf, data, true);
    return QString::fromLatin1(data.toBase64());
}

QString DecryptString(const QString &Text, const QString &Password)
{
    const kw::Blowfish bf(keyOf(Password));
    QByteArray data = QByteArray::fromBase64(Text.toLatin1());
    cfb8(bf, data, false);
    return kw::fromWin1251(data);
}
