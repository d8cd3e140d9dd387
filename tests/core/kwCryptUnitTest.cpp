/*
 * Checks the Blowfish block cipher and the string encryption built on it. The cipher is compared
 * with known vectors and with OpenSSL, and the string functions with cipher text assembled from
 * single OpenSSL blocks. Text and password are turned into Windows-1251 bytes first, and the
 * result is Base64, so its length follows from the number of 1251 bytes. Tests that need OpenSSL's
 * legacy provider are skipped where it cannot be loaded.
 */
#include "core/kwBlowfish.h"
#include "core/kwCryptUnit.h"
#include "platform/rtl/CodePages.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>

namespace {

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(QByteArray(h));
}

// Encrypts one block of 8 bytes without chaining or padding. encryptBlock works in place, so it is
// given a copy.
QByteArray ecb(const QByteArray &key, const QByteArray &block)
{
    kw::Blowfish bf(key);
    QByteArray b = block;
    bf.encryptBlock(reinterpret_cast<std::uint8_t *>(b.data()));
    return b;
}

// OpenSSL's Blowfish (legacy provider) as a second, independent implementation.
QByteArray opensslEcb(const QByteArray &key, const QByteArray &block)
{
    // OpenSSL 3 keeps Blowfish in the legacy provider. Loading a provider explicitly stops the
    // default one from loading by itself, so both are requested. Being static, they are loaded
    // once and stay loaded.
    static OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER *deflt = OSSL_PROVIDER_load(nullptr, "default");
    // The empty result tells callers to skip rather than fail.
    if (!legacy || !deflt)
        return {};
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "BF-ECB", nullptr);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // The first call only selects the cipher. The key length has to be set before the second call
    // hands over the key, since that call reads as many bytes as the length says.
    EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_set_key_length(ctx, int(key.size()));
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.data()),
                       nullptr);
    QByteArray out(8, 0);
    int len = 0;
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &len,
                      reinterpret_cast<const unsigned char *>(block.data()), 8);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    return out;
}

} // namespace

TEST(Blowfish, PublishedVectors)
{
    struct Vec {
        const char *key, *plain, *cipher;
    };
    // Besides 8-byte keys, the table has keys of 1, 2, 3 and 24 bytes.
    const Vec vectors[] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
        {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
        {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
        {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
        // keys of other lengths
        {"F0", "FEDCBA9876543210", "F9AD597C49DB005E"},
        {"F0E1", "FEDCBA9876543210", "E91D21C1D961A6D6"},
        {"F0E1D2", "FEDCBA9876543210", "E9C2B70A1BC65CF3"},
        {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210",
         "05044B62FA52D080"},
    };
    for (const Vec &v : vectors) {
        const QByteArray c = ecb(hex(v.key), hex(v.plain));
        EXPECT_EQ(c.toHex().toUpper(), QByteArray(v.cipher)) << v.key;
        // Decryption uses a fresh object, so it depends on nothing but the key.
        kw::Blowfish bf(hex(v.key));
        QByteArray back = c;
        bf.decryptBlock(reinterpret_cast<std::uint8_t *>(back.data()));
        EXPECT_EQ(back, hex(v.plain)) << v.key;
    }
}

TEST(Blowfish, AgreesWithOpenSslForEveryKeyLength)
{
    QByteArray key;
    for (int n = 1; n <= kw::Blowfish::MaxKeyBytes; ++n) {
        // The key grows by one byte per round, so every length up to MaxKeyBytes is tried. The
        // first byte is 5A ^ 25 = 7F.
        key.append(char(0x5A ^ (n * 37)));
        // The number in hex is filled up with x to one block: n = 1 gives 12d687xx.
        const QByteArray block = QByteArray::number(n * 1234567, 16).leftJustified(8, 'x');
        const QByteArray theirs = opensslEcb(key, block);
        if (theirs.isEmpty())
            GTEST_SKIP() << "OpenSSL legacy provider not available";
        EXPECT_EQ(ecb(key, block), theirs) << n;
    }
}

TEST(CryptString, CipherTextMatchesTheCfb8Definition)
{
    // Build the expected cipher text from single ECB blocks of OpenSSL: IV = E(0^8),
    // then per byte: c = p ^ E(reg)[0], reg = reg << 8 | c.
    const QString password = QStringLiteral("Ключ-2024");
    const QString text = QStringLiteral("Пароль почты: p@ss");
    const QByteArray key = kw::toWin1251(password);
    QByteArray reg = opensslEcb(key, QByteArray(8, 0));
    if (reg.isEmpty())
        GTEST_SKIP() << "OpenSSL legacy provider not available";
    QByteArray expected;
    for (char p : kw::toWin1251(text)) {
        // Only the first byte of the encrypted register is used, so each text byte costs one block
        // encryption and the length does not change.
        const char c = char(p ^ opensslEcb(key, reg)[0]);
        expected.append(c);
        // The register drops its oldest byte and takes in the new cipher byte, so later output
        // depends on earlier output.
        reg = reg.mid(1) + c;
    }
    // The starting value comes from the password alone and is not part of the output, so the
    // expected text is fixed.
    EXPECT_EQ(EncryptString(text, password), QString::fromLatin1(expected.toBase64()));
}

TEST(CryptString, RoundTripsAndLengths)
{
    const QString texts[] = {QString(), QStringLiteral("a"), QStringLiteral("12345"),
                             QStringLiteral("Съешь же ещё этих мягких французских булок, да выпей чаю"),
                             QStringLiteral("ЁёЪъ№€ «кавычки» \t\r\n")};
    // 56 letters Ж are 56 bytes in 1251, the longest key accepted; 57 characters are refused in
    // the next test.
    const QString keys[] = {QStringLiteral("k"), QStringLiteral("пароль"), QString(56, QChar(u'Ж'))};
    for (const QString &key : keys)
        for (const QString &t : texts) {
            const QString c = EncryptString(t, key);
            const qsizetype n = kw::toWin1251(t).size();
            // Base64 writes 4 characters for every 3 bytes begun: 5 bytes give 4 * (7 / 3) = 8,
            // and empty text gives 0.
            EXPECT_EQ(c.size(), 4 * ((n + 2) / 3));
            EXPECT_EQ(DecryptString(c, key), t);
            // Empty text decrypts to empty text under any key, so the check with another key would
            // fail for it.
            if (!t.isEmpty()) {
                const QString otherKey = QStringLiteral("Z") + key.mid(1);
                EXPECT_NE(DecryptString(c, otherKey), t);
            }
        }
    EXPECT_EQ(EncryptString(QString(), QStringLiteral("key")), QString());
    EXPECT_EQ(EncryptString(QStringLiteral("abcde"), QStringLiteral("key")).size(), 8);
}

TEST(CryptString, KeySizeAndBadCipherText)
{
    EXPECT_THROW(EncryptString(QStringLiteral("x"), QString()), EkwCryptError);
    EXPECT_THROW(DecryptString(QStringLiteral("x"), QString(57, QChar(u'a'))), EkwCryptError);
    try {
        // The check above already proves that this call throws, so the message comparison cannot
        // be silently passed over.
        EncryptString(QStringLiteral("x"), QString());
    } catch (const EkwCryptError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Invalid key size"));
    }
    // Not Base64, truncated Base64, binary garbage: some text, no failure.
    for (const char *bad : {"!!!", "QUJ", "%%%===", "\x01\x02"})
        EXPECT_NO_THROW(DecryptString(QString::fromLatin1(bad), QStringLiteral("key")));
}
