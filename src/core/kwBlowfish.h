#pragma once

// The Blowfish block cipher (64-bit blocks, keys of 1 to 56 bytes), big-endian
// block layout as in the published test vectors.

#include <QByteArrayView>

#include <array>
#include <cstdint>

namespace kw {

class Blowfish
{
public:
    // The key must hold 1 to 56 bytes; the caller checks the size.
    explicit Blowfish(QByteArrayView key);

    void encryptBlock(std::uint8_t block[8]) const;
    void decryptBlock(std::uint8_t block[8]) const;
    void encrypt(std::uint32_t &left, std::uint32_t &right) const;
    void decrypt(std::uint32_t &left, std::uint32_t &right) const;

    static constexpr int MaxKeyBytes = 56;

private:
    std::uint32_t f(std::uint32_t x) const;

    std::array<std::uint32_t, 18> p_;
    std::array<std::array<std::uint32_t, 256>, 4> s_;
};

} // namespace kw
